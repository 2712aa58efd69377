// CMP4StreamConv: converts the parser's frames to MP4 or MOV files, reports
// unsupported codecs and write failures, and in convert mode 1 starts a new
// numbered file whenever the video format changes.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "convertor/MpegAudioFramer.h"
#include "convertor/SCConverter.h"

namespace Kavro {
namespace StreamConvertor {

class CMP4StreamConv : public CSCConverter {
public:
    // nPackageType: 0 MP4, 12 MP4 without seeking, 6 MOV, 14 and 15 their
    // 64-bit offset forms. Answers SC_TYPE_MP4 to GetType.
    explicit CMP4StreamConv(int nPackageType);

    int Convert(uint8_t* pWorkBuffer, int* pnOutLen, FrameInfo* pFrame) override;
    // It takes AAC and MPEG audio as a source gives them, so sound coded anew
    // in the first half's coding goes on in the same stream.
    bool RecodesSoundChange() const override { return true; }
    // The video track's matrix holds the turn.
    bool KeepsRotation() const override { return true; }
    // nFlag: the bytes kept free after the file head for the index.
    int OpenPath(const char* pszPath, int64_t nFlag) override;
    int Flush() override;
    int SetStatusCallback(ConvertStatusCallback pfnStatus, void* pUser);
    int SetConvertMode(int64_t nMode);
    int GetFileCount() const { return m_nFileCount; }
    // Splitting by picture format (mode 1, file output) puts pictures of a
    // new codec into a file of their own; otherwise nothing changes midway.
    bool CarriesStreamChange(const FrameInfo& before, const FrameInfo& after) override
    {
        (void)before;
        return m_nConvertMode == 1 && m_bHasStem &&
               after.nFrameType == StreamParser::FRAME_TYPE_VIDEO;
    }

protected:
    void OnOutput(const PackageOutputData& data) override;

private:
    bool MatchesReference(const FrameInfo& frame) const;
    void StartNextFile();
    // Makes the packer of the next file and opens it.
    void OpenPacker(int64_t nFlag);
    void Report(int nStatus);

    int m_nPackageType;
    std::string m_strStem;
    std::string m_strExt;
    bool m_bHasStem = false;
    ConvertStatusCallback m_pfnStatus = nullptr;
    void* m_pStatusUser = nullptr;
    int64_t m_nConvertMode = 0;
    FrameInfo m_reference;
    int m_nFileCount = 0;
    int m_nNextNumber = 1; // the number the next split file tries first
    uint32_t m_nReserveSize = 0;
    CMpegAudioFramer m_mpegFramer;
    std::vector<std::unique_ptr<CSCFile>> m_heldParts; // finished split parts, locked
};

} // namespace StreamConvertor
} // namespace Kavro
