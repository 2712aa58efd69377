/*
 * Turns audio frames into AAC: AAC bodies are copied unchanged, other supported types are decoded
 * to 16-bit samples in one reused buffer and then encoded. Open creates the encoder and SetFormat
 * must prepare it before Convert feeds it; Flush drains what it still holds, and Close releases
 * it. The decoder is picked from the first frame and stays until Close, so one object serves one
 * kind of input. Silence goes through the same encoder, which keeps its output in sequence with
 * the frames.
 */
#include "convertor/AudioToAAC.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "convertor/AudioToPCM.h"
#include "convertor/MpegAudioDecode.h"

namespace Kavro {
namespace StreamConvertor {

// Mono gives the most frames per decoded byte; three frames of slack cover the
// short frame carried over and the encoder's look-ahead.
static_assert((CAudioToAAC::DecodeBufferSize / 2 / 1024 + 3) * int64_t(AAC_ENCODER_MAX_FRAME(1)) <=
                  CAudioToAAC::OutputBlockSize,
              "AAC output block too small for a full decode buffer");

CAudioToAAC::CAudioToAAC() : m_bOpened(false), m_pDecoder(nullptr), m_pEncoder(nullptr), m_pcm()
{
    // Allocated once for the object's life. A constructor returns no result, so Convert tests the
    // buffer's pointer before each decode.
    m_decodeBuffer.allocate(DecodeBufferSize);
}

CAudioToAAC::~CAudioToAAC()
{
    Close();
}

int CAudioToAAC::Open()
{
    if (m_bOpened)
        return -1;
    m_bOpened = true;
    return AACEncoderCreate(&m_pEncoder);
}

int CAudioToAAC::SetFormat(const AACEncoderParam* pParam)
{
    if (!m_bOpened || !pParam)
        return -1;
    return AACEncoderInit(pParam, m_pEncoder);
}

// Gives 0 even when no decoder was made, because AAC needs none. Convert therefore tests
// m_pDecoder itself once the AAC case is done.
int CAudioToAAC::MakeDecoder(const FrameInfo* pFrame)
{
    if (!pFrame)
        return 0;
    if (IsG711(pFrame->nEncodeType))
        m_pDecoder = new (std::nothrow) CG711Decode;
    else if (IsPcm(pFrame->nEncodeType))
        m_pDecoder = new (std::nothrow) CPCMDecode;
    else if (IsMpegAudio(pFrame->nEncodeType))
        m_pDecoder = new (std::nothrow) CMpegAudioDecode;
    return 0;
}

int CAudioToAAC::Convert(const FrameInfo* pFrame, uint8_t* pOut, int* pnOutLen, int nOutSize,
                         int nLeadSilence)
{
    // Cleared ahead of every check, so a refused call or an AAC frame reports 0 and not the counts
    // of the frame before.
    m_nLastInputSamples = 0;
    m_nLastSkippedSamples = 0;
    if (!m_bOpened || !pFrame || !pOut || !pnOutLen)
        return -1;
    if (!m_pDecoder)
        MakeDecoder(pFrame);
    if (pFrame->nEncodeType == AUDIO_AAC) {
        int nLen = pFrame->nFrameBodyLen;
        if (nLen < 0 || nLen > nOutSize || (nLen > 0 && !pFrame->pFrameBody))
            return -1;
        if (nLen > 0)
            memcpy(pOut, pFrame->pFrameBody, size_t(nLen));
        *pnOutLen = nLen;
        return 0;
    }
    if (!m_pDecoder)
        return -1;
    uint8_t* pBuf = m_decodeBuffer.data();
    if (!pBuf)
        return -1;
    int nLen = 0;
    // 8-bit PCM is widened here and bypasses the decoder: 160 bytes become 320.
    int nResult = AudioCoding(*pFrame) == AUDIO_PCM8
                      ? WidenPcm8(pFrame->pFrameBody, pFrame->nFrameBodyLen, pBuf,
                                  m_decodeBuffer.size(), &nLen)
                      : m_pDecoder->Decode(pFrame, pBuf, m_decodeBuffer.size(), &nLen);
    if (nResult < 0 || nLen <= 0)
        return -1;

    m_pcm.pData = pBuf;
    m_pcm.nDataLen = nLen;
    m_pcm.nBlockAlign = 2 * pFrame->nChannels;
    m_pcm.nChannels = pFrame->nChannels;
    // Samples let go from the front: none of them reach the encoder.
    if (nLeadSilence < 0 && m_pcm.nBlockAlign > 0) {
        // The cut stops at the frame's end. For 960 stereo bytes (240 samples), -100 drops 400
        // bytes and encodes 560; -300 drops all 240 and returns 0 with no output, leaving 60 for
        // the caller to work out from GetLastSkippedSamples.
        const int nSkip = std::min(-nLeadSilence, nLen / m_pcm.nBlockAlign);
        m_nLastSkippedSamples = nSkip;
        m_pcm.pData += nSkip * m_pcm.nBlockAlign;
        m_pcm.nDataLen -= nSkip * m_pcm.nBlockAlign;
        nLen = m_pcm.nDataLen;
        if (nLen <= 0) {
            *pnOutLen = 0;
            return 0;
        }
    }
    // The silence ahead of the frame's samples.
    int nSilenceLen = 0;
    if (nLeadSilence > 0 && m_pcm.nBlockAlign > 0) {
        // The input counter is passed in directly, so silence taken before an error is still
        // counted.
        const int nSilence =
            EncodeZeros(m_pcm, nLeadSilence, pOut, nOutSize, &nSilenceLen, &m_nLastInputSamples);
        if (nSilence != 0) {
            *pnOutLen = nSilenceLen;
            return nSilence;
        }
    }
    if (m_pcm.nBlockAlign > 0)
        m_nLastInputSamples += nLen / m_pcm.nBlockAlign;
    nResult = AACEncoderEncodeBounded(m_pEncoder, &m_pcm, pOut + nSilenceLen,
                                      nOutSize - nSilenceLen, pnOutLen);
    *pnOutLen += nSilenceLen;
    return nResult;
}

int CAudioToAAC::EncodeSilence(int nSamples, int nChannels, uint8_t* pOut, int* pnOutLen,
                               int nOutSize)
{
    // The product is taken in 64 bits so that it cannot overflow. A decode buffer of 1048576 bytes
    // allows 262144 stereo samples.
    if (!m_bOpened || !pOut || !pnOutLen || nSamples <= 0 || nChannels <= 0 ||
        int64_t(nSamples) * 2 * nChannels > m_decodeBuffer.size())
        return -1;
    // Works on a copy, so the layout in m_pcm stays as the last Convert left it.
    PcmBuffer format = m_pcm;
    format.nBlockAlign = 2 * nChannels;
    format.nChannels = nChannels;
    *pnOutLen = 0;
    int nFed = 0;
    return EncodeZeros(format, nSamples, pOut, nOutSize, pnOutLen, &nFed);
}

// Callers must pass a block align above 0, since it divides the block size. Stereo fits 2048
// samples in a piece, so 5000 go in as 2048, 2048 and 904. The first error ends the loop: *pnDone
// then includes that piece's bytes, *pnFed does not include its samples.
int CAudioToAAC::EncodeZeros(const PcmBuffer& format, int nSamples, uint8_t* pOut, int nOutSize,
                             int* pnDone, int* pnFed)
{
    // In pieces from one block of zeros.
    static const uint8_t kZeros[8192] = {};
    PcmBuffer silence = format;
    silence.pData = const_cast<uint8_t*>(kZeros);
    const int nPerPiece = int(sizeof(kZeros)) / format.nBlockAlign;
    for (int nLeft = nSamples; nLeft > 0 && nPerPiece > 0;) {
        const int n = std::min(nLeft, nPerPiece);
        silence.nDataLen = n * format.nBlockAlign;
        int nPiece = 0;
        const int nResult = AACEncoderEncodeBounded(m_pEncoder, &silence, pOut + *pnDone,
                                                    nOutSize - *pnDone, &nPiece);
        *pnDone += nPiece;
        if (nResult != 0)
            return nResult;
        *pnFed += n;
        nLeft -= n;
    }
    return 0;
}

int CAudioToAAC::Flush(uint8_t* pOut, int* pnOutLen, int nOutSize)
{
    if (!m_bOpened || !pOut || !pnOutLen)
        return -1;
    return AACEncoderFlush(m_pEncoder, pOut, nOutSize, pnOutLen);
}

// The decoder goes even when the object is not open; the next first frame after a reopen picks a
// new one.
int CAudioToAAC::Close()
{
    delete m_pDecoder;
    m_pDecoder = nullptr;
    if (!m_bOpened)
        return -1;
    m_bOpened = false;
    int nResult = AACEncoderDestroy(m_pEncoder);
    m_pEncoder = nullptr;
    return nResult;
}

} // namespace StreamConvertor
} // namespace Kavro
