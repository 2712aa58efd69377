#include "convertor/MpegAudioDecode.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace Kavro {
namespace StreamConvertor {

bool CMpegAudioDecode::Open(const uint8_t* p)
{
    // Header bits 18-17: 3 layer I, 2 layer II, 1 layer III.
    const int nLayer = 4 - ((p[1] >> 1) & 3);
    // A layer tried before stays as it went; a new one is opened afresh.
    if (nLayer == m_nLayer)
        return m_decoder.IsOpen();
    m_nLayer = nLayer;
    // The layer II decoder reads layers I and II; layer III has its own.
    return m_decoder.Open(nLayer == 3 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_MP2);
}

int CMpegAudioDecode::Decode(const FrameInfo* pFrame, uint8_t* pOut, int nOutSize, int* pnOutLen)
{
    if (!pFrame || !pOut || !pnOutLen)
        return -1;
    *pnOutLen = 0;
    const int nChannels = pFrame->nChannels > 0 ? pFrame->nChannels : 1;
    bool bFits = true;
    bool bOpened = true;
    m_framer.Push(pFrame->pFrameBody, pFrame->nFrameBodyLen, [&](const uint8_t* p, int n) {
        if (!bFits)
            return;
        if (!Open(p)) {
            bOpened = false;
            return;
        }
        bFits = m_decoder.DecodeFrame(p, n, nChannels, pOut, nOutSize, pnOutLen);
    });
    return bFits && bOpened ? 0 : -1;
}

} // namespace StreamConvertor
} // namespace Kavro
