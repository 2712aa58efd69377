/*
 * Turns PCM and G.711 payloads into 16-bit samples, checking the output size before anything is
 * written.
 */
#include "convertor/AudioDecode.h"

#include <cstring>

#include "convertor/G711.h"

namespace Kavro {
namespace StreamConvertor {

// No output size is passed, so the caller must have made room for two bytes per code, as
// CG711Decode::Decode checks.
int DecodeG711(int nEncodeType, const uint8_t* pCodes, int nLen, uint8_t* pOut, int* pnOutLen)
{
    int16_t* pSamples = reinterpret_cast<int16_t*>(pOut);
    if (nEncodeType == AUDIO_G711A)
        return G711AlawDecode(pCodes, pSamples, nLen, pnOutLen);
    if (nEncodeType == AUDIO_G711U || nEncodeType == AUDIO_G711U_ASF)
        return G711UlawDecode(pCodes, pSamples, nLen, pnOutLen);
    return -1;
}

int CPCMDecode::Decode(const FrameInfo* pFrame, uint8_t* pOut, int nOutSize, int* pnOutLen)
{
    if (!pFrame || !pOut || !pnOutLen)
        return -1;
    int nLen = pFrame->nFrameBodyLen;
    if (nLen < 0 || nLen > nOutSize || (nLen > 0 && !pFrame->pFrameBody))
        return -1;
    // An empty payload may come with a null body, which must not reach memcpy; it succeeds with
    // length 0.
    if (nLen > 0)
        memcpy(pOut, pFrame->pFrameBody, size_t(nLen));
    *pnOutLen = nLen;
    return 0;
}

int CG711Decode::Decode(const FrameInfo* pFrame, uint8_t* pOut, int nOutSize, int* pnOutLen)
{
    if (!pFrame || !pOut || !pnOutLen || !IsG711(pFrame->nEncodeType))
        return -1;
    int nLen = pFrame->nFrameBodyLen;
    // Widened to 64 bits so that doubling a huge length cannot overflow; 160 codes need 320 bytes.
    if (int64_t(nLen) * 2 > nOutSize)
        return -1;
    return DecodeG711(pFrame->nEncodeType, pFrame->pFrameBody, nLen, pOut, pnOutLen);
}

} // namespace StreamConvertor
} // namespace Kavro
