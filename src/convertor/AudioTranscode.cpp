#include "convertor/AudioTranscode.h"

#include <cstring>
#include <new>

#include "convertor/AudioDecode.h"
#include "convertor/G711.h"

namespace Kavro {
namespace StreamConvertor {

int DecodeToPcm16(int nType, const uint8_t* pData, int nLength, uint8_t* pOut, int nOutSize)
{
    if (!pData || !pOut || nLength <= 0)
        return -1;
    if (IsG711(nType)) {
        int nOut = 0;
        if (int64_t(nLength) * 2 > nOutSize || DecodeG711(nType, pData, nLength, pOut, &nOut) < 0)
            return -1;
        return nOut;
    }
    if (nType == AUDIO_PCM16) {
        if (nLength > nOutSize)
            return -1;
        memcpy(pOut, pData, size_t(nLength));
        return nLength;
    }
    return -1;
}

namespace {
const int kBlockSize = 3 * CAudioToG711A::BufferSize;
}

CAudioToG711A::CAudioToG711A()
    : m_pResampler(nullptr), m_nType(0), m_nRate(0), m_nBits(0), m_nChannels(0), m_nOutRate(0),
      m_pBlock(nullptr)
{
}

CAudioToG711A::~CAudioToG711A()
{
    Close();
}

int CAudioToG711A::Open()
{
    Close();
    if (ResamplerCreate(&m_pResampler) != 0)
        m_pResampler = nullptr;
    m_pBlock = new (std::nothrow) uint8_t[kBlockSize]();
    if (!m_pBlock) {
        Close();
        return -1;
    }
    return 1;
}

int CAudioToG711A::SetFormat(int nType, int nRate, int nBits, int nChannels, int nOutRate)
{
    if (!m_pResampler)
        return -1;
    m_nType = nType;
    m_nRate = nRate;
    m_nBits = nBits;
    m_nChannels = nChannels;
    m_nOutRate = nOutRate;
    ResamplerFormat rf = {nRate, nOutRate, nBits * nChannels / 8};
    return ResamplerSetFormat(m_pResampler, &rf) == 0 ? 1 : -1;
}

int CAudioToG711A::Convert(const uint8_t* pData, int nLength, uint8_t** ppOutput, int* pnOutLen)
{
    if (!m_pBlock || !ppOutput || !pnOutLen)
        return -1;
    uint8_t* pDecoded = m_pBlock;
    uint8_t* pResampled = m_pBlock + BufferSize;
    uint8_t* pCodes = m_pBlock + 2 * BufferSize;
    int nDecoded = DecodeToPcm16(m_nType, pData, nLength, pDecoded, BufferSize);
    if (nDecoded < 0)
        return -1;
    const int nAlign = m_nBits * m_nChannels / 8;
    PcmBuffer in = {pDecoded, m_nRate, nDecoded, m_nBits, nAlign, m_nChannels};
    PcmBuffer out = {pResampled, m_nOutRate, 0, m_nBits, nAlign, m_nChannels};
    if (ResamplerOutputBound(m_pResampler, &in) > BufferSize)
        return -1;
    if (ResamplerProcess(m_pResampler, &in, &out) != 0)
        return -1;
    *ppOutput = pCodes;
    return G711AlawEncode(reinterpret_cast<const int16_t*>(pResampled), pCodes, out.nDataLen,
                          pnOutLen);
}

int CAudioToG711A::Close()
{
    if (m_pResampler)
        ResamplerDestroy(m_pResampler);
    m_pResampler = nullptr;
    delete[] m_pBlock;
    m_pBlock = nullptr;
    m_nType = m_nRate = m_nBits = m_nChannels = m_nOutRate = 0;
    return 1;
}

CAudioToMpeg2::CAudioToMpeg2()
    : m_pResampler(nullptr), m_pEncoder(nullptr), m_nType(0), m_nRate(0), m_nBits(0),
      m_nChannels(0), m_nOutRate(0), m_pBlock(nullptr), m_nWaiting(0)
{
}

CAudioToMpeg2::~CAudioToMpeg2()
{
    Close();
}

int CAudioToMpeg2::Open()
{
    Close();
    if (ResamplerCreate(&m_pResampler) != 0)
        m_pResampler = nullptr;
    if (MP2EncoderCreate(&m_pEncoder) != 0)
        m_pEncoder = nullptr;
    m_pBlock = m_pEncoder ? new (std::nothrow) uint8_t[kBlockSize]() : nullptr;
    m_nWaiting = 0;
    if (!m_pBlock) {
        Close();
        return -1;
    }
    return 1;
}

int CAudioToMpeg2::SetFormat(int nType, int nRate, int nBits, int nChannels, int nOutRate)
{
    if (!m_pResampler || !m_pEncoder)
        return -1;
    m_nType = nType;
    m_nRate = nRate;
    m_nBits = nBits;
    m_nChannels = nChannels;
    m_nOutRate = nOutRate;
    ResamplerFormat rf = {nRate, nOutRate, nBits * nChannels / 8};
    if (ResamplerSetFormat(m_pResampler, &rf) != 0)
        return -1;
    MP2EncoderParam mp = {nOutRate, BitRate, nChannels};
    return MP2EncoderInit(m_pEncoder, &mp) == 0 ? 1 : -1;
}

int CAudioToMpeg2::Convert(const uint8_t* pData, int nLength, uint8_t** ppOutput, int* pnOutLen)
{
    if (!ppOutput || !pnOutLen)
        return -1;
    if (m_nType == AUDIO_MPEG) {
        *ppOutput = const_cast<uint8_t*>(pData);
        *pnOutLen = nLength;
        return -1;
    }
    if (!m_pBlock)
        return -1;
    uint8_t* pDecoded = m_pBlock;
    uint8_t* pWaiting = m_pBlock + BufferSize;
    uint8_t* pFrames = m_pBlock + 2 * BufferSize;
    // Another type decodes nothing, which the resampler refuses.
    int nDecoded = DecodeToPcm16(m_nType, pData, nLength, pDecoded, BufferSize);
    if (nDecoded < 0)
        nDecoded = 0;
    const int nAlign = m_nBits * m_nChannels / 8;
    PcmBuffer in = {pDecoded, m_nRate, nDecoded, m_nBits, nAlign, m_nChannels};
    PcmBuffer out = {pWaiting + m_nWaiting, m_nOutRate, 0, m_nBits, nAlign, m_nChannels};
    if (ResamplerOutputBound(m_pResampler, &in) > BufferSize - m_nWaiting)
        return -1;
    if (ResamplerProcess(m_pResampler, &in, &out) != 0)
        return -1;
    m_nWaiting += out.nDataLen;

    // A frame is encoded only when more samples follow it; the rest waits.
    const int nFrame = m_nChannels * MP2_SAMPLES_PER_FRAME * 2;
    int nDone = 0;
    int nOut = 0;
    while (nFrame > 0 && nDone + nFrame < m_nWaiting && nOut + MP2_MAX_FRAME_BYTES <= BufferSize) {
        int nLen = 0;
        if (EncodeFrame(pWaiting + nDone, nFrame, pFrames + nOut, &nLen) == 1)
            nOut += nLen;
        nDone += nFrame;
    }
    memmove(pWaiting, pWaiting + nDone, size_t(m_nWaiting - nDone));
    m_nWaiting -= nDone;
    *ppOutput = pFrames;
    *pnOutLen = nOut;
    return 1;
}

int CAudioToMpeg2::EncodeFrame(const uint8_t* pData, int nLength, uint8_t* pOut, int* pnOutLen)
{
    PcmBuffer pcm = {const_cast<uint8_t*>(pData), m_nOutRate, nLength, m_nBits,
                     m_nChannels * m_nBits / 8,   m_nChannels};
    return MP2EncoderEncode(m_pEncoder, &pcm, pOut, pnOutLen) == 0 ? 1 : -1;
}

int CAudioToMpeg2::Close()
{
    if (m_pEncoder)
        MP2EncoderDestroy(m_pEncoder);
    m_pEncoder = nullptr;
    if (m_pResampler)
        ResamplerDestroy(m_pResampler);
    m_pResampler = nullptr;
    delete[] m_pBlock;
    m_pBlock = nullptr;
    m_nType = m_nRate = m_nBits = m_nChannels = m_nOutRate = m_nWaiting = 0;
    return 1;
}

} // namespace StreamConvertor
} // namespace Kavro
