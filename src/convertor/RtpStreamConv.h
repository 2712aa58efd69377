// CRtpStreamConv: packs the parser's frames into RTP packets, one stream
// callback call per packet (code 2).
#pragma once
#include "convertor/SCConverter.h"

namespace Kavro {
namespace StreamConvertor {

class CRtpStreamConv : public CSCConverter {
public:
    CRtpStreamConv();
    int Convert(uint8_t* pWorkBuffer, int* pnOutLen, FrameInfo* pFrame) override;
    void SetStreamCallback(ConvertStreamCallback pfnStream, void* pUser)
    {
        m_pfnStream = pfnStream;
        m_pUser = pUser;
    }
    int SetRtpParam(const PackageRtpParam* pParam);
    int GetRtpParam(PackageRtpParam* pParam);
};

} // namespace StreamConvertor
} // namespace Kavro
