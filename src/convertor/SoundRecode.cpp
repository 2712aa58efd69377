#include "convertor/SoundRecode.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "convertor/AacDecode.h"
#include "convertor/AudioBuffer.h"
#include "convertor/AudioToPCM.h"
#include "convertor/G711.h"
#include "convertor/MpegAudioDecode.h"
#include "convertor/Resampler.h"
#include "convertor/StreamConvBase.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
const int kBufferSize = 1048576;
const int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                          22050, 16000, 12000, 11025, 8000,  7350};

bool IsAdtsRate(int nRate)
{
    return std::find(std::begin(kAdtsRates), std::end(kAdtsRates), nRate) != std::end(kAdtsRates);
}
} // namespace

CSoundRecode::CSoundRecode()
{
    memset(&m_format, 0, sizeof(m_format));
}

CSoundRecode::~CSoundRecode()
{
    if (m_pEncoder)
        AACEncoderDestroy(m_pEncoder);
    if (m_pMp2)
        MP2EncoderDestroy(m_pMp2);
    for (ResamplerContext* p : m_apResampler)
        if (p)
            ResamplerDestroy(p);
}

bool CSoundRecode::IsTarget(const FrameInfo& format)
{
    if (format.nChannels < 1 || format.nChannels > 2 || format.nSampleRate <= 0)
        return false;
    // Linear sound and G.711 are made again as they were (8-bit PCM not).
    const int nCoding = AudioCoding(format);
    if (nCoding == AUDIO_PCM16 || IsG711(nCoding))
        return true;
    const uint8_t* p = format.pFrameBody;
    if (!p || format.nFrameBodyLen < 7)
        return false;
    // The ADTS header's profile: 1 is AAC-LC, what the encoder writes.
    if (format.nEncodeType == AUDIO_AAC)
        return IsAdtsRate(format.nSampleRate) && p[0] == 0xFF && (p[1] & 0xF6) == 0xF0 &&
               (p[2] >> 6) == 1;
    // The frame header's layer bits: 2 is layer II.
    return IsMpegAudio(format.nEncodeType) && p[0] == 0xFF && (p[1] & 0xE0) == 0xE0 &&
           ((p[1] >> 1) & 3) == 2;
}

bool CSoundRecode::Start(const FrameInfo& format, int64_t nNotBefore)
{
    if (m_pEncoder || format.nSampleRate <= 0 || format.nChannels < 1 || format.nChannels > 2)
        return false;
    m_format = format;
    m_format.pFrame = nullptr;
    m_format.pFrameBody = nullptr;
    m_format.nFrameLen = 0;
    m_format.nFrameBodyLen = 0;
    m_format.pCodecData = nullptr;
    m_format.nCodecDataLen = 0;
    m_format.pExt9CData = nullptr;
    m_format.pExtB0Data = nullptr;
    m_format.pExtB1Data = nullptr;
    m_nRate = format.nSampleRate;
    m_nChannels = format.nChannels;
    m_nNotBefore = nNotBefore;
    m_nSequence = uint32_t(format.nSequence);
    const int nCoding = AudioCoding(format);
    if (nCoding == AUDIO_PCM16 || IsG711(nCoding)) {
        m_nLinear = nCoding;
        if (nCoding == AUDIO_PCM16)
            m_format.nBitsPerSample = 16;
    } else if (format.nEncodeType == AUDIO_AAC) {
        // The source's own bit rate where it names one; else as much as the
        // encoder spends on speech at that rate.
        const int nBitRate =
            format.nBitRate > 0 ? format.nBitRate : std::min(4 * m_nRate, 64000) * m_nChannels;
        AACEncoderParam param = {m_nRate, m_nChannels, nBitRate, 0};
        if (AACEncoderCreate(&m_pEncoder) != 0 || AACEncoderInit(&param, m_pEncoder) != 0) {
            if (m_pEncoder)
                AACEncoderDestroy(m_pEncoder);
            m_pEncoder = nullptr;
            return false;
        }
    } else {
        if (MP2EncoderCreate(&m_pMp2) != 0) {
            m_pMp2 = nullptr;
            return false;
        }
        // The source's bit rate where the tables take it, else a common one.
        const int anBitRates[] = {format.nBitRate, 64000 * m_nChannels, 32000 * m_nChannels};
        bool bInit = false;
        for (int nBitRate : anBitRates) {
            MP2EncoderParam param = {m_nRate, nBitRate, m_nChannels};
            if (nBitRate > 0 && MP2EncoderInit(m_pMp2, &param) == 0) {
                bInit = true;
                break;
            }
        }
        if (!bInit)
            return false;
        m_nFrameSamples = MP2_SAMPLES_PER_FRAME;
    }
    for (ResamplerContext*& p : m_apResampler) {
        if (ResamplerCreate(&p) != 0)
            return false;
    }
    try {
        m_decoded.resize(kBufferSize);
        m_channel.resize(kBufferSize / 2);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CSoundRecode::Decode(const FrameInfo& frame, int* pnRate, int* pnLen)
{
    *pnRate = frame.nSampleRate;
    *pnLen = 0;
    const int nCoding = AudioCoding(frame);
    int nFrom = frame.nChannels > 0 ? frame.nChannels : 1;
    uint8_t* pBuf = m_decoded.data();
    // Half the block: mono to stereo doubles in place.
    const int nRoom = int(m_decoded.size() / 2);
    int nLen = 0;
    int nResult = -1;
    if (nCoding == AUDIO_AAC || IsMpegAudio(nCoding)) {
        // The decoders give the channels asked for: at most two.
        FrameInfo asked = frame;
        nFrom = std::min(nFrom, 2);
        asked.nChannels = nFrom;
        if (nCoding == AUDIO_AAC) {
            if (!m_pAac)
                m_pAac.reset(new (std::nothrow) CAacDecode);
            nResult = m_pAac ? m_pAac->Decode(&asked, pBuf, nRoom, &nLen) : -1;
            if (m_pAac && m_pAac->LastRate() > 0)
                *pnRate = m_pAac->LastRate();
        } else {
            if (!m_pMpeg)
                m_pMpeg.reset(new (std::nothrow) CMpegAudioDecode);
            nResult = m_pMpeg ? m_pMpeg->Decode(&asked, pBuf, nRoom, &nLen) : -1;
        }
    } else if (nCoding == AUDIO_PCM16) {
        nLen = frame.nFrameBodyLen;
        nResult = frame.pFrameBody && nLen > 0 && nLen <= nRoom ? 0 : -1;
        if (nResult == 0)
            memcpy(pBuf, frame.pFrameBody, size_t(nLen));
    } else if (nCoding == AUDIO_PCM8) {
        nResult = WidenPcm8(frame.pFrameBody, frame.nFrameBodyLen, pBuf, nRoom, &nLen);
    } else if (IsG711(nCoding)) {
        nResult = frame.nFrameBodyLen * 2 <= nRoom
                      ? DecodeG711(nCoding, frame.pFrameBody, frame.nFrameBodyLen, pBuf, &nLen)
                      : -1;
    }
    if (nResult < 0 || nLen <= 0 || *pnRate <= 0 || nFrom > 2)
        return false;
    nLen = MixChannels(pBuf, nLen - nLen % (2 * nFrom), nFrom, m_nChannels);
    *pnLen = nLen;
    return nLen > 0;
}

bool CSoundRecode::Resample(int nRate, int nLen, int* pnOutLen)
{
    const int nCount = nLen / (2 * m_nChannels);
    // Each channel on its own: the resampler takes one.
    const int64_t nBound = (int64_t(nCount) * m_nRate / nRate + 2) * 2;
    try {
        m_channelOut.resize(size_t(nBound));
        m_resampled.resize(size_t(nBound) * m_nChannels);
    } catch (const std::bad_alloc&) {
        return false;
    }
    int nOutCount = -1;
    for (int c = 0; c < m_nChannels; ++c) {
        const int16_t* pIn = reinterpret_cast<const int16_t*>(m_decoded.data());
        int16_t* pMono = reinterpret_cast<int16_t*>(m_channel.data());
        for (int i = 0; i < nCount; ++i)
            pMono[i] = pIn[i * m_nChannels + c];
        // Set for every frame: the filter that raises the rate is designed here.
        ResamplerFormat rf = {nRate, m_nRate, 2};
        if (ResamplerSetFormat(m_apResampler[c], &rf) != 0)
            return false;
        PcmBuffer in = {m_channel.data(), nRate, nCount * 2, 16, 2, 1};
        PcmBuffer out = {m_channelOut.data(), m_nRate, 0, 16, 2, 1};
        if (ResamplerOutputBound(m_apResampler[c], &in) > nBound ||
            ResamplerProcess(m_apResampler[c], &in, &out) != 0)
            return false;
        const int n = out.nDataLen / 2;
        if (nOutCount >= 0 && n != nOutCount)
            return false;
        nOutCount = n;
        const int16_t* pOut = reinterpret_cast<const int16_t*>(m_channelOut.data());
        int16_t* pInter = reinterpret_cast<int16_t*>(m_resampled.data());
        for (int i = 0; i < n; ++i)
            pInter[i * m_nChannels + c] = pOut[i];
    }
    *pnOutLen = std::max(nOutCount, 0) * 2 * m_nChannels;
    return true;
}

int CSoundRecode::Input(const FrameInfo& frame, const Sink& sink)
{
    if ((!m_pEncoder && !m_pMp2 && !m_nLinear) || m_bFlushed)
        return 0;
    // A segment of another coding starts here: its first sound is placed by
    // its stamp.
    if (!m_bAnchored || frame.nEncodeType != m_nLastEncodeType ||
        frame.nSampleRate != m_nLastSampleRate)
        m_bPlacing = true;
    m_nLastEncodeType = frame.nEncodeType;
    m_nLastSampleRate = frame.nSampleRate;
    int nRate = 0, nLen = 0, nOutLen = 0;
    if (!Decode(frame, &nRate, &nLen) || !Resample(nRate, nLen, &nOutLen) || nOutLen <= 0)
        return 0;
    const int nSampleBytes = 2 * m_nChannels;
    const int64_t nOutCount = nOutLen / nSampleBytes;
    // The frame's time; frames cut from one packet share its stamp, and only
    // the first is placed by it (the others follow it by the samples since).
    const bool bPts = (frame.nTimeFlags & StreamParser::FRAME_TIME_PTS) != 0;
    const int64_t nSource = bPts ? frame.nPts : int64_t(frame.nTimeStamp) * 90;
    if (!m_bAnchored || nSource != m_nLastSource)
        m_nSinceStamp = 0;
    const int64_t nHere = nSource + m_nSinceStamp * 90000 / m_nRate;
    m_nSinceStamp += nOutCount;
    // How far back over the sound laid already a frame may start and still
    // have its head cut: a coder's priming and the padding of the segment
    // before (a few of its frames); a step back beyond is the source's clock.
    const int64_t nMaxLap = 3 * (int64_t(nLen) / nSampleBytes) * 90000 / nRate;
    int64_t nLap = 0; // ticks of this frame's head under the sound laid
    if (!m_bAnchored) {
        // The sound before the change went out as it came, its last frame
        // whole: the first segment made here follows it. An AAC segment's
        // head under that sound (its coder's priming, and the padding of the
        // sound before) is cut, else it would stand late, and each segment
        // after it too, their laps over the one before growing past what is
        // cut; MPEG audio has no priming, its head is sound.
        m_nAnchor = std::max(nSource, m_nNotBefore);
        if (AudioCoding(frame) == AUDIO_AAC && nSource < m_nNotBefore &&
            m_nNotBefore - nSource <= nMaxLap)
            nLap = m_nNotBefore - nSource;
        m_nMsOffset = int64_t(frame.nTimeStamp) * 90 - nSource;
        m_bAnchored = true;
    } else {
        const int64_t nJump = nHere - (m_nAnchor + m_nSamplesIn * 90000 / m_nRate);
        if (m_bPlacing && nJump < 0 && -nJump <= nMaxLap)
            nLap = -nJump;
        else if (nSource != m_nLastSource &&
                 std::llabs(nJump) > int64_t(m_nFrameSamples) * 90000 / m_nRate)
            // A stamp more than a frame from the count is a gap (or lost
            // sound): the samples after it keep their time, never reaching
            // back over the sound before the change.
            m_nAnchor = std::max(m_nAnchor + nJump, m_nNotBefore);
    }
    m_nLastSource = nSource;
    // Presentation times are the truth: a new segment's head that laps over
    // the sound before it (its coder's priming) is cut, not appended, so
    // each segment's sound stands at its own time however many changes.
    if (nLap > 0) {
        const int64_t nDrop = (nLap * m_nRate + 45000) / 90000;
        if (nDrop >= nOutCount)
            return 0;
        memmove(m_resampled.data(), m_resampled.data() + nDrop * nSampleBytes,
                size_t((nOutCount - nDrop) * nSampleBytes));
        nOutLen = int((nOutCount - nDrop) * nSampleBytes);
    }
    m_bPlacing = false;
    if (m_nLinear)
        return EmitLinear(nOutLen, sink);
    if (m_pMp2) {
        m_nSamplesIn += nOutLen / (2 * m_nChannels);
        return EncodeMp2(nOutLen, sink);
    }
    PcmBuffer pcm = {m_resampled.data(), m_nRate, nOutLen, 16, 2 * m_nChannels, m_nChannels};
    const int64_t nFrames = int64_t(nOutLen) / (2 * m_nChannels) / 1024 + 3;
    try {
        m_encoded.resize(size_t(nFrames * AAC_ENCODER_MAX_FRAME(m_nChannels)));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    int nEncoded = 0;
    const int nResult = AACEncoderEncodeBounded(m_pEncoder, &pcm, m_encoded.data(),
                                                int(m_encoded.size()), &nEncoded);
    m_nSamplesIn += nOutLen / (2 * m_nChannels);
    if (nResult != 0 && nResult != -9)
        return 0;
    return EmitAdts(nEncoded, sink);
}

int CSoundRecode::EmitLinear(int nLen, const Sink& sink)
{
    const int64_t nAt = m_nAnchor + m_nSamplesIn * 90000 / m_nRate;
    m_nSamplesIn += nLen / (2 * m_nChannels);
    const uint8_t* pData = m_resampled.data();
    if (IsG711(m_nLinear)) {
        try {
            m_encoded.resize(size_t(nLen / 2));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        const int16_t* pSamples = reinterpret_cast<const int16_t*>(m_resampled.data());
        int nCodes = 0;
        const int nDone = m_nLinear == AUDIO_G711A
                              ? G711AlawEncode(pSamples, m_encoded.data(), nLen, &nCodes)
                              : G711UlawEncode(pSamples, m_encoded.data(), nLen, &nCodes);
        if (nDone != 1 || nCodes <= 0)
            return 0;
        pData = m_encoded.data();
        nLen = nCodes;
    }
    return Deliver(pData, nLen, nAt, sink);
}

int CSoundRecode::EncodeMp2(int nLen, const Sink& sink)
{
    try {
        m_mp2Waiting.insert(m_mp2Waiting.end(), m_resampled.begin(), m_resampled.begin() + nLen);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    // One frame a call, so that each comes out on its own.
    const size_t nFrameBytes = size_t(MP2_SAMPLES_PER_FRAME) * 2 * size_t(m_nChannels);
    size_t nDone = 0;
    int nResult = 0;
    uint8_t frame[MP2_MAX_FRAME_BYTES];
    while (nResult == 0 && m_mp2Waiting.size() - nDone >= nFrameBytes) {
        PcmBuffer pcm = {m_mp2Waiting.data() + nDone,
                         m_nRate,
                         int32_t(nFrameBytes),
                         16,
                         2 * m_nChannels,
                         m_nChannels};
        int nOut = 0;
        nDone += nFrameBytes;
        if (MP2EncoderEncode(m_pMp2, &pcm, frame, &nOut) == 0 && nOut > 0)
            nResult = EmitOne(frame, nOut, sink);
        else
            ++m_nPacketsOut; // its time stays a gap
    }
    m_mp2Waiting.erase(m_mp2Waiting.begin(), m_mp2Waiting.begin() + long(nDone));
    return nResult;
}

int CSoundRecode::Flush(const Sink& sink)
{
    if ((!m_pEncoder && !m_pMp2) || m_bFlushed || !m_bAnchored)
        return 0; // linear sound holds nothing back
    m_bFlushed = true;
    if (m_pMp2) {
        // The last samples go out in a frame filled up with silence.
        if (m_mp2Waiting.empty())
            return 0;
        const size_t nFrameBytes = size_t(MP2_SAMPLES_PER_FRAME) * 2 * size_t(m_nChannels);
        const int nPad = int(nFrameBytes - m_mp2Waiting.size() % nFrameBytes);
        m_resampled.assign(size_t(nPad), 0);
        return EncodeMp2(nPad, sink);
    }
    m_encoded.resize(size_t(4) * AAC_ENCODER_MAX_FRAME(m_nChannels));
    int nEncoded = 0;
    AACEncoderFlush(m_pEncoder, m_encoded.data(), int(m_encoded.size()), &nEncoded);
    return EmitAdts(nEncoded, sink);
}

int CSoundRecode::EmitAdts(int nLen, const Sink& sink)
{
    int nResult = 0;
    CStreamConvBase::SplitAdts(m_encoded.data(), nLen, [&](const uint8_t* p, int n) {
        if (nResult == 0)
            nResult = EmitOne(p, n, sink);
    });
    return nResult;
}

int CSoundRecode::EmitOne(const uint8_t* p, int n, const Sink& sink)
{
    const int64_t nDelay = m_pEncoder ? AACEncoderGetDelay(m_pEncoder) : 0;
    const int64_t nStart = m_nPacketsOut++ * m_nFrameSamples - nDelay;
    // The encoder's priming: the first half's last frames sound there.
    if (nStart + m_nFrameSamples <= 0)
        return 0;
    return Deliver(p, n, m_nAnchor + nStart * 90000 / m_nRate, sink);
}

int CSoundRecode::Deliver(const uint8_t* p, int n, int64_t nAt, const Sink& sink)
{
    FrameInfo out = m_format;
    out.pFrame = const_cast<uint8_t*>(p);
    out.nFrameLen = n;
    out.pFrameBody = out.pFrame;
    out.nFrameBodyLen = n;
    out.nTimeFlags = StreamParser::FRAME_TIME_PTS | StreamParser::FRAME_TIME_DTS;
    out.nPts = nAt;
    out.nDts = nAt;
    out.nTimeStamp = int32_t((nAt + m_nMsOffset) / 90);
    out.nSequence = int32_t(++m_nSequence);
    out.nParseState = StreamParser::PARSE_STATE_OK;
    return sink(&out);
}

} // namespace StreamConvertor
} // namespace Kavro
