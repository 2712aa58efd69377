/*
 * Re-encodes raw audio as G.711 A-law or MPEG Layer II, both by way of 16-bit PCM from
 * DecodeToPcm16 and a resampler. The A-law path folds the channels to mono first and finishes each
 * input within its call. The MPEG path keeps the channels and carries resampled samples over
 * between calls, because its encoder takes whole frames only. Both need Open, then SetFormat, then
 * Convert, and both hand out pointers into their own memory, which a later Convert overwrites and
 * Close releases.
 */
#include "convertor/AudioTranscode.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "convertor/AudioDecode.h"
#include "convertor/AudioToPCM.h"
#include "convertor/G711.h"

namespace Kavro {
namespace StreamConvertor {

int DecodeToPcm16(int nType, const uint8_t* pData, int nLength, uint8_t* pOut, int nOutSize)
{
    if (!pData || !pOut || nLength <= 0)
        return -1;
    if (IsG711(nType)) {
        int nOut = 0;
        // DecodeG711 takes no output size, so the room must be checked first; each code byte
        // becomes one 2-byte sample.
        if (int64_t(nLength) * 2 > nOutSize || DecodeG711(nType, pData, nLength, pOut, &nOut) < 0)
            return -1;
        return nOut;
    }
    if (nType == AUDIO_PCM8) {
        int nOut = 0;
        return WidenPcm8(pData, nLength, pOut, nOutSize, &nOut) == 0 ? nOut : -1;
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
// One allocation split into three equal parts: 3 x 131072 = 393216 bytes.
const int kBlockSize = 3 * CAudioToMpeg2::BufferSize;

// Averages every group of nChannels 16-bit samples into one, in place; the
// new byte count.
int FoldToMono(uint8_t* p, int nLength, int nChannels)
{
    if (nChannels <= 1)
        return nLength;
    // An incomplete group at the end is dropped: 10 stereo bytes make 2 groups of 4 and give 4
    // bytes of mono.
    const int nBlocks = nLength / (2 * nChannels);
    for (int i = 0; i < nBlocks; ++i) {
        int32_t nSum = 0;
        for (int c = 0; c < nChannels; ++c) {
            int16_t v;
            // Folding in place works because group i is read from sample i x nChannels onward and
            // written at sample i, so a write never reaches a group still to be read.
            memcpy(&v, p + 2 * (int64_t(i) * nChannels + c), 2);
            nSum += v;
        }
        // Floor division keeps the mean within the inputs' range.
        int32_t nMean = nSum >= 0 ? nSum / nChannels : -((-nSum + nChannels - 1) / nChannels);
        // Negative sums round downward: -3 and -4 add up to -7, and -((7 + 1) / 2) gives -4.
        int16_t m = int16_t(nMean);
        memcpy(p + 2 * int64_t(i), &m, 2);
    }
    return nBlocks * 2;
}
} // namespace

CAudioToG711A::CAudioToG711A()
    : m_pResampler(nullptr), m_nType(0), m_nRate(0), m_nBits(0), m_nChannels(0), m_nOutRate(0)
{
}

CAudioToG711A::~CAudioToG711A()
{
    Close();
}

int CAudioToG711A::Open()
{
    // Closing first lets an open object be opened again without leaking its resampler; SetFormat
    // is then needed anew.
    Close();
    if (ResamplerCreate(&m_pResampler) != 0) {
        m_pResampler = nullptr;
        return -1;
    }
    return 1;
}

int CAudioToG711A::SetFormat(int nType, int nRate, int nBits, int nChannels, int nOutRate)
{
    if (!m_pResampler)
        return -1;
    // The type is stored as AudioCoding resolves it from type and width, and Convert chooses the
    // decoding by this stored value.
    m_nType = AudioCoding(nType, nBits);
    m_nRate = nRate;
    m_nBits = nBits;
    m_nChannels = nChannels;
    m_nOutRate = nOutRate;
    // Mono 16-bit samples reach the resampler, whatever the source's width.
    ResamplerFormat rf = {nRate, nOutRate, 2};
    return ResamplerSetFormat(m_pResampler, &rf) == 0 ? 1 : -1;
}

int CAudioToG711A::Convert(const uint8_t* pData, int nLength, uint8_t** ppOutput, int* pnOutLen)
{
    if (!m_pResampler || !ppOutput || !pnOutLen || !pData || nLength <= 0)
        return -1;
    if (!IsG711(m_nType) && m_nType != AUDIO_PCM8 && m_nType != AUDIO_PCM16)
        return -1;
    const int64_t nDecodedSize = m_nType == AUDIO_PCM16 ? nLength : int64_t(nLength) * 2;
    // Keeps the sizes well inside int before they are narrowed for the calls below.
    if (nDecodedSize > INT32_MAX / 2)
        return -1;
    m_decoded.resize(size_t(nDecodedSize));
    int nDecoded = DecodeToPcm16(m_nType, pData, nLength, m_decoded.data(), int(nDecodedSize));
    if (nDecoded < 0)
        return -1;
    nDecoded = FoldToMono(m_decoded.data(), nDecoded, m_nChannels);
    // Less than one 16-bit sample is left, for example from a single PCM16 byte. That gets -2 to
    // tell it apart from the -1 of an error.
    if (nDecoded < 2)
        return -2;
    PcmBuffer in = {m_decoded.data(), m_nRate, nDecoded, 16, 2, 1};
    // The buffer is sized from the resampler's own bound, so the output fits whatever the ratio of
    // the rates.
    const int64_t nBound = ResamplerOutputBound(m_pResampler, &in);
    if (nBound <= 0 || nBound > INT32_MAX / 2)
        return -1;
    m_resampled.resize(size_t(nBound));
    PcmBuffer out = {m_resampled.data(), m_nOutRate, 0, 16, 2, 1};
    if (ResamplerProcess(m_pResampler, &in, &out) != 0)
        return -1;
    if (out.nDataLen <= 0)
        return -2;
    // One code per 2-byte sample: 320 bytes give 160 codes. The pointer is taken after the resize,
    // which may move the storage.
    m_codes.resize(size_t(out.nDataLen / 2));
    *ppOutput = m_codes.data();
    return G711AlawEncode(reinterpret_cast<const int16_t*>(m_resampled.data()), m_codes.data(),
                          out.nDataLen, pnOutLen);
}

int CAudioToG711A::Close()
{
    if (m_pResampler)
        ResamplerDestroy(m_pResampler);
    m_pResampler = nullptr;
    m_decoded.clear();
    m_resampled.clear();
    m_codes.clear();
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
    // The block is allocated only when there is an encoder, so the one test below covers both. A
    // missing resampler is left for SetFormat to refuse.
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
    m_nType = AudioCoding(nType, nBits);
    m_nRate = nRate;
    m_nBits = nBits;
    m_nChannels = nChannels;
    m_nOutRate = nOutRate;
    // Decoded samples are 16-bit whatever the source's width (G.711 reports 8).
    ResamplerFormat rf = {nRate, nOutRate, 2 * nChannels};
    if (ResamplerSetFormat(m_pResampler, &rf) != 0)
        return -1;
    MP2EncoderParam mp = {nOutRate, BitRate, nChannels};
    return MP2EncoderInit(m_pEncoder, &mp) == 0 ? 1 : -1;
}

int CAudioToMpeg2::Convert(const uint8_t* pData, int nLength, uint8_t** ppOutput, int* pnOutLen)
{
    if (!ppOutput || !pnOutLen)
        return -1;
    // Nothing is copied here: the output pointer is the caller's own input and lives only as long
    // as that does.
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
    const int nAlign = 2 * m_nChannels;
    PcmBuffer in = {pDecoded, m_nRate, nDecoded, 16, nAlign, m_nChannels};
    PcmBuffer out = {pWaiting + m_nWaiting, m_nOutRate, 0, 16, nAlign, m_nChannels};
    // Tested before the resampler runs, so a refusal here leaves the waiting samples and their
    // count unchanged. The room is what remains behind those samples.
    if (ResamplerOutputBound(m_pResampler, &in) > BufferSize - m_nWaiting)
        return -1;
    if (ResamplerProcess(m_pResampler, &in, &out) != 0)
        return -1;
    m_nWaiting += out.nDataLen;

    // A frame is encoded only when more samples follow it; the rest waits.
    const int nFrame = m_nChannels * MP2_SAMPLES_PER_FRAME * 2;
    int nDone = 0;
    int nOut = 0;
    // The strict comparison holds back the last full frame. With Layer II's 1152 samples, a stereo
    // frame is 4608 bytes, so 9216 waiting bytes give one frame and keep 4608. The nFrame test
    // prevents an endless loop at 0 channels, and the last test stops while a largest frame still
    // fits.
    while (nFrame > 0 && nDone + nFrame < m_nWaiting && nOut + MP2_MAX_FRAME_BYTES <= BufferSize) {
        int nLen = 0;
        if (EncodeFrame(pWaiting + nDone, nFrame, pFrames + nOut, &nLen) == 1)
            nOut += nLen;
        nDone += nFrame;
    }
    // The rest moves to the front, where the next call appends at m_nWaiting. The two ranges can
    // overlap, which memmove allows and memcpy does not.
    memmove(pWaiting, pWaiting + nDone, size_t(m_nWaiting - nDone));
    m_nWaiting -= nDone;
    *ppOutput = pFrames;
    *pnOutLen = nOut;
    return 1;
}

int CAudioToMpeg2::EncodeFrame(const uint8_t* pData, int nLength, uint8_t* pOut, int* pnOutLen)
{
    // nLength should be one whole frame, as Convert passes it. The samples are described at the
    // output rate because they have already been resampled.
    PcmBuffer pcm = {
        const_cast<uint8_t*>(pData), m_nOutRate, nLength, 16, 2 * m_nChannels, m_nChannels};
    return MP2EncoderEncode(m_pEncoder, &pcm, pOut, pnOutLen) == 0 ? 1 : -1;
}

// Copes with a partly opened object, as Open calls it after a failure. Samples still waiting are
// discarded without being encoded.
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
