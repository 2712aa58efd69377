/*
 * Turns audio frames into 16-bit PCM at a chosen rate and channel count. Convert decodes into a
 * reused buffer, mixes the channels there and resamples the result into the caller's memory. Open
 * must come first, then SetFormat, whose output rate and channel count Convert reads for each
 * frame. The decoder is made from the first frame and kept until Close, while the resampler lives
 * from Open to Close.
 */
#include "convertor/AudioToPCM.h"
#include "convertor/MpegAudioDecode.h"

#include <cstring>
#include <new>

namespace Kavro {
namespace StreamConvertor {

// Each byte gives two, so 0 becomes -32768, 128 becomes 0 and 255 becomes 32512. On refusal
// *pnOutLen is not written.
int WidenPcm8(const uint8_t* pIn, int nLen, uint8_t* pOut, int nOutSize, int* pnOutLen)
{
    if (!pIn || !pOut || !pnOutLen || nLen < 0 || int64_t(nLen) * 2 > nOutSize)
        return -1;
    for (int i = 0; i < nLen; ++i) {
        // Unsigned 8-bit centres on 128.
        int16_t v = int16_t((int(pIn[i]) - 128) * 256);
        // Copied bytewise because pOut need not be aligned for 16-bit access.
        memcpy(pOut + 2 * i, &v, 2);
    }
    *pnOutLen = 2 * nLen;
    return 0;
}

CAudioToPCM::CAudioToPCM()
    : m_bOpened(false), m_pDecoder(nullptr), m_pResampler(nullptr), m_nInSampleRate(0),
      m_nOutSampleRate(0), m_nBitsPerSample(0), m_nChannels(0)
{
    m_decodeBuffer.allocate(DecodeBufferSize);
}

CAudioToPCM::~CAudioToPCM()
{
    Close();
}

int CAudioToPCM::Open()
{
    if (m_bOpened)
        return -1;
    m_bOpened = true;
    return ResamplerCreate(&m_pResampler);
}

int CAudioToPCM::SetFormat(const AudioConvertFormat& format)
{
    if (!m_bOpened)
        return -1;
    m_nInSampleRate = format.nInSampleRate;
    m_nOutSampleRate = format.nOutSampleRate;
    m_nBitsPerSample = format.nBitsPerSample;
    m_nChannels = format.nChannels;
    // The block align uses the output's channel count because Convert mixes the channels before it
    // resamples.
    ResamplerFormat rf = {format.nInSampleRate, format.nOutSampleRate, 2 * format.nChannels};
    if (!m_pResampler)
        return -1;
    return ResamplerSetFormat(m_pResampler, &rf);
}

int CAudioToPCM::MakeDecoder(const FrameInfo* pFrame)
{
    if (!pFrame)
        return -1;
    if (IsG711(pFrame->nEncodeType))
        m_pDecoder = new (std::nothrow) CG711Decode;
    else if (IsPcm(pFrame->nEncodeType))
        m_pDecoder = new (std::nothrow) CPCMDecode;
    else if (IsMpegAudio(pFrame->nEncodeType))
        m_pDecoder = new (std::nothrow) CMpegAudioDecode;
    return m_pDecoder ? 0 : -1;
}

int CAudioToPCM::Convert(const FrameInfo* pFrame, uint8_t* pOut, int* pnOutLen, int nOutSize)
{
    if (!m_bOpened || !pFrame || !pOut || !pnOutLen)
        return -1;
    if (!m_pDecoder && MakeDecoder(pFrame) != 0)
        return -1;
    uint8_t* pBuf = m_decodeBuffer.data();
    if (!pBuf) {
        *pnOutLen = 0;
        return -1;
    }
    const int nBufSize = m_decodeBuffer.size();

    int nLen = 0;
    int nResult;
    const int nCoding = AudioCoding(*pFrame);
    if (nCoding == AUDIO_PCM16) {
        int nBody = pFrame->nFrameBodyLen;
        // An empty body passes this test but is refused below, where no samples means -1.
        nResult = (nBody >= 0 && nBody <= nBufSize && (nBody == 0 || pFrame->pFrameBody)) ? 0 : -1;
        if (nResult == 0 && nBody > 0)
            memcpy(pBuf, pFrame->pFrameBody, size_t(nBody));
        nLen = nResult == 0 ? nBody : 0;
    } else if (nCoding == AUDIO_PCM8) {
        nResult = WidenPcm8(pFrame->pFrameBody, pFrame->nFrameBodyLen, pBuf, nBufSize, &nLen);
    } else {
        nResult = m_pDecoder->Decode(pFrame, pBuf, nBufSize, &nLen);
    }
    // Mono to stereo needs twice the room.
    if (nResult < 0 || nLen <= 0 ||
        (pFrame->nChannels == 1 && m_nChannels == 2 && int64_t(nLen) * 2 > nBufSize)) {
        *pnOutLen = 0;
        return -1;
    }
    // Mixing happens inside pBuf, hence the room check before it: 600000 mono bytes would need
    // 1200000 as stereo, more than a 1048576-byte buffer holds.
    nLen = MixChannels(pBuf, nLen, pFrame->nChannels, m_nChannels);
    if (nLen <= 0) {
        *pnOutLen = 0;
        return -1;
    }

    PcmBuffer in = {pBuf, pFrame->nSampleRate, nLen, 16, 2 * m_nChannels, m_nChannels};
    PcmBuffer out = {pOut, m_nOutSampleRate, *pnOutLen, 16, 2 * m_nChannels, m_nChannels};
    // ResamplerProcess is not told nOutSize, so the largest possible output has to be compared
    // with it beforehand.
    if (ResamplerOutputBound(m_pResampler, &in) > nOutSize) {
        *pnOutLen = 0;
        return -1;
    }
    if (ResamplerProcess(m_pResampler, &in, &out) == 0)
        *pnOutLen = out.nDataLen;
    return 0;
}

int CAudioToPCM::Close()
{
    // Done before the open check, so the decoder is freed on every path; clearing the pointer
    // makes a second Close harmless to it.
    delete m_pDecoder;
    m_pDecoder = nullptr;
    if (!m_bOpened)
        return -1;
    m_bOpened = false;
    int nResult = ResamplerDestroy(m_pResampler);
    m_pResampler = nullptr;
    return nResult;
}

} // namespace StreamConvertor
} // namespace Kavro
