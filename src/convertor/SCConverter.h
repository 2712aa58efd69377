// CSCConverter: the operations the conversion manager needs beyond
// IStreamConv: attaching a converter to a file path, a data callback or a
// stream callback, and its end of stream.
#pragma once
#include <cstdint>

#include "convertor/StreamConvBase.h"

namespace Kavro {
namespace StreamConvertor {

class CSCConverter : public CStreamConvBase {
public:
    // File output: a non-null path opens the converter's own output file
    // (-1 when that fails), then the packer is opened. nFlag is the
    // converter's own (MP4: the reserve size).
    virtual int OpenPath(const char* pszPath, int64_t nFlag)
    {
        (void)nFlag;
        return OpenFile(pszPath);
    }
    // Stream output through the callback.
    virtual int OpenContext(ConvertStreamCallback pfnStream, void* pUser)
    {
        return OpenStream(pfnStream, pUser);
    }
    // 0, or the converter's error: 7 when its output could not be written.
    int Flush() override
    {
        int nResult = CStreamConvBase::Flush();
        if (m_bWriteFailed || m_nStatus == SC_CONVERT_WRITE_FAILED ||
            nResult == SC_CONVERT_WRITE_FAILED)
            return SC_CONVERT_WRITE_FAILED;
        return nResult == 0 ? 0 : -1;
    }

protected:
    CSCConverter(int nCode, OutputKind kind, bool bKeepStatus)
        : CStreamConvBase(nCode, kind, bKeepStatus)
    {
    }

    // Base routing, remembering a failed write for Flush even where the
    // format keeps no status.
    void OnOutput(const PackageOutputData& data) override
    {
        if (m_kind == OutputFile && !m_pfnData && m_file.isOpen()) {
            if (!m_file.seek(int64_t(data.nPosition64), data.nSeekOrigin))
                return;
            if (m_file.write(data.pData, data.nDataLen) < int64_t(data.nDataLen)) {
                m_bWriteFailed = true;
                if (m_bKeepStatus)
                    m_nStatus = SC_CONVERT_WRITE_FAILED;
            }
            return;
        }
        CStreamConvBase::OnOutput(data);
    }

    bool m_bWriteFailed = false;
};

} // namespace StreamConvertor
} // namespace Kavro
