/*
 * Cuts a payload into whole ADTS frames and hands them in order to one libavcodec decoder, opened
 * on first use and kept between calls. A failed open is remembered and not tried again.
 */
#include "convertor/AacDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Kavro {
namespace StreamConvertor {

namespace {
const int kAdtsHeader = 7;

// Calls pfnFrame for each whole ADTS frame (either MPEG version, with or
// without CRC); other bytes are stepped over, a cut last frame is dropped.
template <class Fn>
void EachAdtsFrame(const uint8_t* pData, int nLength, Fn pfnFrame)
{
    if (!pData || nLength <= 0)
        return;
    int i = 0;
    while (nLength - i >= kAdtsHeader) {
        if (pData[i] == 0xFF && (pData[i + 1] & 0xF6) == 0xF0) {
            // The length is 13 bits over three bytes, header included: 0x80, 0x2E, 0x7F give 0 +
            // 368 + 3 = 371.
            const int nFrameLen =
                ((pData[i + 3] & 3) << 11) | (pData[i + 4] << 3) | (pData[i + 5] >> 5);
            // A shorter length means a false sync; taking a 0 would leave i in place and loop
            // forever.
            if (nFrameLen >= kAdtsHeader) {
                if (nLength - i < nFrameLen)
                    return;
                pfnFrame(pData + i, nFrameLen);
                i += nFrameLen;
                continue;
            }
        }
        ++i;
    }
}
} // namespace

bool CAacDecode::Open()
{
    if (m_decoder.IsOpen())
        return true;
    if (m_bFailed)
        return false;
    m_bFailed = !m_decoder.Open(AV_CODEC_ID_AAC);
    return !m_bFailed;
}

int CAacDecode::Decode(const FrameInfo* pFrame, uint8_t* pOut, int nOutSize, int* pnOutLen)
{
    if (!pFrame || !pOut || !pnOutLen)
        return -1;
    *pnOutLen = 0;
    if (!Open())
        return -1;
    const int nChannels = pFrame->nChannels > 0 ? pFrame->nChannels : 1;
    bool bFits = true;
    EachAdtsFrame(pFrame->pFrameBody, pFrame->nFrameBodyLen, [&](const uint8_t* p, int n) {
        // After the first frame that does not fit, later ones are skipped, so no gap opens in the
        // samples.
        if (bFits)
            bFits = m_decoder.DecodeFrame(p, n, nChannels, pOut, nOutSize, pnOutLen);
    });
    return bFits ? 0 : -1;
}

} // namespace StreamConvertor
} // namespace Kavro
