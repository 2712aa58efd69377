// Sound that changes codec or rate midway, coded anew in the configuration
// of the first half: every kind of sound the converters decode comes out as
// frames of the first half's coding, rate and channel count, stamped on from
// the first frame's time, as long as it went in and at its pitch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "convertor/AACEncoder.h"
#include "convertor/AacDecode.h"
#include "convertor/G711.h"
#include "convertor/MP2Encoder.h"
#include "convertor/MpegAudioDecode.h"
#include "convertor/SoundRecode.h"
#include "convertor/StreamConvBase.h"

using namespace Kavro::StreamConvertor;
using Kavro::StreamParser::FrameInfo;

namespace {

// The pitch that goes into each source and has to come out again. The lowest rate in the cases is
// 8 kHz, so the highest wrong pitch looked for, 6 * 440 = 2640 Hz, still lies below half that rate
// and can be measured.
const double kTone = 440;
const int64_t kStart = 900000; // 10 s on the 90 kHz clock

// A stream of sound frames with their own payloads, stamped from kStart.
struct SoundStream {
    int nEncodeType = 0;
    int nRate = 0;
    int nChannels = 1;
    int nBits = 16;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<int> samples; // per channel, of each payload
    double dSeconds = 0;      // of sound the payloads hold

    // The stamps come from the running count of samples, not from summed frame lengths, so
    // rounding cannot add up. At 16 kHz an AAC frame of 1024 samples lasts 5760 ticks, which puts
    // frame 2 at 900000 + 11520. nGapAfter is the index of the last frame before the gap: with 9,
    // frame 10 and those after it move by nGapTicks. The default of -1 leaves the line unbroken.
    std::vector<FrameInfo> Frames(int64_t nGapAfter = -1, int64_t nGapTicks = 0)
    {
        std::vector<FrameInfo> frames;
        int64_t nCount = 0;
        for (size_t i = 0; i < payloads.size(); ++i) {
            FrameInfo f = ConvTest::AudioFrame(payloads[i], nEncodeType, nRate, nChannels, nBits);
            f.nTimeFlags = Kavro::StreamParser::FRAME_TIME_PTS;
            f.nPts = kStart + nCount * 90000 / nRate;
            if (nGapAfter >= 0 && int64_t(i) > nGapAfter)
                f.nPts += nGapTicks;
            f.nTimeStamp = int32_t(f.nPts / 90);
            frames.push_back(f);
            nCount += samples[i];
        }
        return frames;
    }
};

std::vector<int16_t> Tone(int nRate, int nChannels, double dSeconds)
{
    return ConvTest::Sine(nRate, kTone, int(nRate * dSeconds), nChannels);
}

// Encodes the tone in one call and cuts the resulting ADTS bytes into frames. Each payload keeps
// its header, which the IsTarget test below edits.
SoundStream Aac(int nRate, int nChannels, double dSeconds)
{
    SoundStream s;
    s.nEncodeType = AUDIO_AAC;
    s.nRate = nRate;
    s.nChannels = nChannels;
    AACEncoderContext* pEnc = nullptr;
    AACEncoderCreate(&pEnc);
    AACEncoderParam param = {nRate, nChannels, 32000 * nChannels, 0};
    AACEncoderInit(&param, pEnc);
    std::vector<int16_t> pcm = Tone(nRate, nChannels, dSeconds);
    PcmBuffer in = {reinterpret_cast<uint8_t*>(pcm.data()),
                    nRate,
                    int32_t(pcm.size() * 2),
                    16,
                    2 * nChannels,
                    nChannels};
    // Room for one largest frame per 1024 samples, and eight more for what the encoder adds at the
    // start and in the flush: 32000 mono samples give 31 + 8 frames. pcm.size() counts the samples
    // of both channels, so stereo gets more room than it needs.
    std::vector<uint8_t> out(size_t(pcm.size() / 1024 + 8) * AAC_ENCODER_MAX_FRAME(nChannels));
    int nLen = 0, nTail = 0;
    AACEncoderEncodeBounded(pEnc, &in, out.data(), int(out.size()), &nLen);
    // The flush writes behind the nLen bytes already there, so that both parts are split as one
    // run. Without it the end of the tone, still held in the encoder, would be missing.
    AACEncoderFlush(pEnc, out.data() + nLen, int(out.size()) - nLen, &nTail);
    AACEncoderDestroy(pEnc);
    CStreamConvBase::SplitAdts(out.data(), nLen + nTail, [&](const uint8_t* p, int n) {
        s.payloads.emplace_back(p, p + n);
        s.samples.push_back(1024);
    });
    // Taken from the frames that came out, not from the length asked for: the encoder's priming
    // and padding count too, and the length check compares with what the recoder is really given.
    s.dSeconds = s.payloads.size() * 1024.0 / nRate;
    return s;
}

SoundStream Mp2(int nRate, int nChannels, double dSeconds)
{
    SoundStream s;
    s.nEncodeType = AUDIO_MPEG;
    s.nRate = nRate;
    s.nChannels = nChannels;
    MP2EncoderContext* pEnc = nullptr;
    MP2EncoderCreate(&pEnc);
    MP2EncoderParam param = {nRate, 64000 * nChannels, nChannels};
    MP2EncoderInit(pEnc, &param);
    std::vector<int16_t> pcm = Tone(nRate, nChannels, dSeconds);
    const size_t nFrame = size_t(MP2_SAMPLES_PER_FRAME) * nChannels;
    // Only whole frames are encoded and a rest is dropped. Two seconds at 16 kHz are 32000
    // samples, that is 27 frames of 1152 with 896 left over, so dSeconds becomes 1.944 and not 2.
    for (size_t at = 0; at + nFrame <= pcm.size(); at += nFrame) {
        PcmBuffer in = {reinterpret_cast<uint8_t*>(pcm.data() + at),
                        nRate,
                        int32_t(nFrame * 2),
                        16,
                        2 * nChannels,
                        nChannels};
        std::vector<uint8_t> out(MP2_MAX_FRAME_BYTES);
        int nLen = 0;
        MP2EncoderEncode(pEnc, &in, out.data(), &nLen);
        out.resize(size_t(nLen));
        s.payloads.push_back(out);
        s.samples.push_back(MP2_SAMPLES_PER_FRAME);
    }
    MP2EncoderDestroy(pEnc);
    s.dSeconds = s.payloads.size() * double(MP2_SAMPLES_PER_FRAME) / nRate;
    return s;
}

// PCM (or G.711 A-law with bAlaw) in frames of 20 ms.
SoundStream Linear(int nRate, int nChannels, double dSeconds, bool bAlaw = false)
{
    SoundStream s;
    s.nEncodeType = bAlaw ? AUDIO_G711A : AUDIO_PCM16;
    s.nRate = nRate;
    s.nChannels = nChannels;
    s.nBits = bAlaw ? 8 : 16;
    std::vector<int16_t> pcm = Tone(nRate, nChannels, dSeconds);
    // 20 ms is a fiftieth of a second: 160 samples per channel at 8 kHz, 960 at 48 kHz. nFrame
    // counts the samples of both channels together, as they lie in pcm.
    const size_t nFrame = size_t(nRate / 50) * nChannels;
    for (size_t at = 0; at + nFrame <= pcm.size(); at += nFrame) {
        std::vector<uint8_t> bytes(nFrame * 2);
        memcpy(bytes.data(), pcm.data() + at, bytes.size());
        if (bAlaw) {
            std::vector<uint8_t> codes(nFrame);
            int nLen = 0;
            // The input length is given in bytes, the output has one byte per sample: 160 mono
            // samples go in as 320 bytes and come out as 160 codes.
            G711AlawEncode(pcm.data() + at, codes.data(), int(nFrame * 2), &nLen);
            codes.resize(size_t(nLen));
            bytes = codes;
        }
        s.payloads.push_back(bytes);
        // Per channel, without the channel count: Frames() turns this into time, and a stereo
        // frame lasts no longer than a mono one.
        s.samples.push_back(nRate / 50);
    }
    s.dSeconds = s.payloads.size() * 0.02;
    return s;
}

// The format of the first half's frames: one frame of that coding.
FrameInfo TargetFormat(SoundStream& first)
{
    FrameInfo f = first.Frames()[0];
    // A number other than zero, so that the test can tell numbering that goes on from the target
    // (8, 9, ...) from numbering that starts afresh.
    f.nSequence = 7;
    return f;
}

// What the sink received; the two lists run in parallel by index. The bytes are copied because
// pFrameBody in infos points into memory the test does not own, so read the body from frames.
struct Made {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<FrameInfo> infos;
};

// Runs one whole recoding: Start with the target format, Input for each frame in order, then
// Flush. nNotBefore is the earliest time the new sound may start; its default of 0 has no effect
// here, as the stamps begin at kStart.
Made Recode(const FrameInfo& target, SoundStream& second, int64_t nGapAfter = -1,
            int64_t nGapTicks = 0, int64_t nNotBefore = 0)
{
    Made made;
    CSoundRecode recode;
    EXPECT_TRUE(recode.Start(target, nNotBefore));
    const CSoundRecode::Sink sink = [&](FrameInfo* p) {
        made.frames.emplace_back(p->pFrameBody, p->pFrameBody + p->nFrameBodyLen);
        made.infos.push_back(*p);
        return 0;
    };
    for (FrameInfo& f : second.Frames(nGapAfter, nGapTicks))
        EXPECT_EQ(recode.Input(f, sink), 0);
    // Sound that does not fill a frame may still wait inside after the last Input, so leaving this
    // out could make the output too short for the length check.
    EXPECT_EQ(recode.Flush(sink), 0);
    return made;
}

// The made frames decoded as the target's coding, first channel.
std::vector<int16_t> DecodeMade(const FrameInfo& target, Made& made)
{
    std::vector<int16_t> mono;
    // One decoder serves the whole run: AAC and layer II carry state from frame to frame, and a
    // new decoder for each frame would spoil the tone at every join.
    CAacDecode aac;
    CMpegAudioDecode mpeg;
    std::vector<uint8_t> buf(65536);
    for (size_t i = 0; i < made.frames.size(); ++i) {
        // A copy of the info, pointed at the bytes kept in made.frames, since the body the sink
        // saw need not outlive its call.
        FrameInfo f = made.infos[i];
        f.pFrameBody = made.frames[i].data();
        int nLen = 0;
        if (IsG711(target.nEncodeType)) {
            EXPECT_EQ(
                DecodeG711(target.nEncodeType, f.pFrameBody, f.nFrameBodyLen, buf.data(), &nLen),
                1);
        } else if (target.nEncodeType == AUDIO_PCM16) {
            nLen = std::min<int>(f.nFrameBodyLen, int(buf.size()));
            memcpy(buf.data(), f.pFrameBody, size_t(nLen));
        } else {
            // The cast gives both arms of the conditional the common base type; two unrelated
            // decoder classes would not compile here.
            IDecode& decoder = target.nEncodeType == AUDIO_AAC ? static_cast<IDecode&>(aac) : mpeg;
            EXPECT_EQ(decoder.Decode(&f, buf.data(), int(buf.size()), &nLen), 0);
        }
        // Steps over one 16-bit sample per channel at a time, 4 bytes for stereo, and keeps the
        // first. A group cut short at the end is left out.
        for (int k = 0; k + 2 * target.nChannels <= nLen; k += 2 * target.nChannels) {
            int16_t v;
            memcpy(&v, buf.data() + k, 2);
            mono.push_back(v);
        }
    }
    return mono;
}

// The rate, channels and coding a frame's header names: (rate, channels,
// true for AAC-LC or layer II).
struct Header {
    int nRate = 0;
    int nChannels = 0;
    bool bCoding = false;
};

// Reads the raw header bits apart from the recoder's own FrameInfo, so that a frame whose bytes
// disagree with its info is noticed. A body that is too short or has no sync byte gives zeros and
// false, which fail the comparisons.
Header ReadHeader(int nEncodeType, const std::vector<uint8_t>& p)
{
    Header h;
    if (p.size() < 4 || p[0] != 0xFF)
        return h;
    if (nEncodeType == AUDIO_AAC) {
        static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                     22050, 16000, 12000, 11025, 8000,  7350};
        // The rate index is bits 2 to 5 of the third byte. 0x6C gives 11, which is 8000 Hz, and
        // its top two bits are 01, the profile value of AAC-LC.
        const int nIndex = (p[2] >> 2) & 0xF;
        h.nRate = nIndex < 13 ? kRates[nIndex] : 0;
        // The three channel bits straddle two bytes: the lowest bit of the third is the high one,
        // the top two of the fourth are the low ones. Mono has 0x40 in those top bits, stereo
        // 0x80.
        h.nChannels = ((p[2] & 1) << 2) | (p[3] >> 6);
        // The mask 0xF6 checks the rest of the sync word and the layer bits, which are zero in
        // ADTS. It ignores the MPEG version and the checksum flag, so 0xF1 and 0xF9 both pass.
        h.bCoding = (p[1] & 0xF6) == 0xF0 && (p[2] >> 6) == 1;
        return h;
    }
    static const int kMpegRates[3][3] = {
        {11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    const int nVersion = (p[1] >> 3) & 3; // 0 2.5, 2 MPEG-2, 3 MPEG-1
    const int nIndex = (p[2] >> 2) & 3;
    // Version 1 and rate index 3 are reserved and leave the rate at 0. The rows skip that version:
    // a second byte of 0xF5 has version 2, hence row 1, and index 2 there is 16000 Hz.
    if (nIndex < 3 && nVersion != 1)
        h.nRate = kMpegRates[nVersion == 0 ? 0 : nVersion - 1][nIndex];
    h.nChannels = (p[3] >> 6) == 3 ? 1 : 2;
    // The layer bits count backwards: 3 is layer I, 2 is layer II, 1 is layer III.
    h.bCoding = ((p[1] >> 1) & 3) == 2;
    return h;
}

// Holds functions instead of streams, so the encoding runs inside the test that needs it and not
// while the table is set up. The first stream supplies just the format, the second is the sound to
// recode.
struct RecodeCase {
    const char* name;
    SoundStream (*first)();
    SoundStream (*second)();
};

// Named target_from_source. Between them the cases halve and double the rate, divide it by 3 and
// by 6, keep it, and go from mono to stereo and back.
const RecodeCase kCases[] = {
    {"aac8k_from_aac16k", [] { return Aac(8000, 1, 0.5); }, [] { return Aac(16000, 1, 2); }},
    {"aac16k_from_aac8k", [] { return Aac(16000, 1, 0.5); }, [] { return Aac(8000, 1, 2); }},
    {"aac8k_from_mp2_16k", [] { return Aac(8000, 1, 0.5); }, [] { return Mp2(16000, 1, 2); }},
    {"aac16k_stereo_from_pcm48k_mono", [] { return Aac(16000, 2, 0.5); },
     [] { return Linear(48000, 1, 2); }},
    {"aac8k_from_pcm48k_stereo", [] { return Aac(8000, 1, 0.5); },
     [] { return Linear(48000, 2, 2); }},
    {"aac16k_from_alaw8k", [] { return Aac(16000, 1, 0.5); },
     [] { return Linear(8000, 1, 2, true); }},
    {"mp2_16k_from_aac8k", [] { return Mp2(16000, 1, 0.5); }, [] { return Aac(8000, 1, 2); }},
    {"pcm8k_from_pcm16k", [] { return Linear(8000, 1, 0.5); }, [] { return Linear(16000, 1, 2); }},
    {"alaw8k_from_aac16k", [] { return Linear(8000, 1, 0.5, true); },
     [] { return Aac(16000, 1, 2); }},
    {"pcm16k_stereo_from_mp2_16k", [] { return Linear(16000, 2, 0.5); },
     [] { return Mp2(16000, 1, 2); }},
    {"mp2_32k_stereo_from_aac16k", [] { return Mp2(32000, 2, 0.5); },
     [] { return Aac(16000, 1, 2); }},
};

class SoundRecode : public ::testing::TestWithParam<RecodeCase> {};

TEST_P(SoundRecode, FirstHalfsCodingRateAndChannelsFromTheFirstStampOn)
{
    SoundStream first = GetParam().first();
    SoundStream second = GetParam().second();
    ASSERT_FALSE(first.payloads.empty());
    ASSERT_FALSE(second.payloads.empty());
    const FrameInfo target = TargetFormat(first);
    ASSERT_TRUE(CSoundRecode::IsTarget(target));
    Made made = Recode(target, second);
    ASSERT_FALSE(made.frames.empty());
    const bool bAac = target.nEncodeType == AUDIO_AAC;
    // True for PCM and G.711, which have no header to read and no fixed frame length; their
    // samples are counted from the body size.
    const bool bLinear = !bAac && !IsMpegAudio(target.nEncodeType);
    const int nFrameSamples = bAac ? 1024 : MP2_SAMPLES_PER_FRAME;
    const int nBytesPerSample = IsG711(target.nEncodeType) ? 1 : 2;
    int64_t nSamples = 0; // per channel, in the frames before
    for (size_t i = 0; i < made.frames.size(); ++i) {
        SCOPED_TRACE(i);
        if (!bLinear) {
            const Header h = ReadHeader(target.nEncodeType, made.frames[i]);
            EXPECT_TRUE(h.bCoding);
            EXPECT_EQ(h.nRate, target.nSampleRate);
            EXPECT_EQ(h.nChannels, target.nChannels);
        }
        const FrameInfo& f = made.infos[i];
        EXPECT_EQ(f.nEncodeType, target.nEncodeType);
        EXPECT_EQ(f.nSampleRate, target.nSampleRate);
        EXPECT_EQ(f.nChannels, target.nChannels);
        EXPECT_EQ(f.nBitsPerSample, target.nBitsPerSample);
        EXPECT_EQ(f.nSequence, target.nSequence + 1 + int(i));
        // On from the first frame's time, one frame after the other: the
        // encoder's priming is not put before it.
        EXPECT_NEAR(double(f.nPts), double(kStart + nSamples * 90000 / target.nSampleRate), 2.0);
        EXPECT_EQ(f.nTimeStamp, int32_t(f.nPts / 90));
        // Added after the stamp check, so that nSamples there is the sound before this frame. A
        // mono PCM16 body of 320 bytes adds 160, the same sound in A-law has 160 bytes and adds
        // 160 too.
        nSamples +=
            bLinear ? f.nFrameBodyLen / (nBytesPerSample * target.nChannels) : nFrameSamples;
    }
    // As long as the sound that went in, up to the last frame filled up.
    const double dOut = double(nSamples) / target.nSampleRate;
    // Two frames of slack either way, for the encoder's delay and the filled-up last frame: 2 *
    // 1024 / 8000 = 0.256 s for AAC at 8 kHz. Linear targets use the layer II frame length here,
    // merely as a tolerance.
    EXPECT_GE(dOut, second.dSeconds - 2.0 * nFrameSamples / target.nSampleRate);
    EXPECT_LE(dOut, second.dSeconds + 2.0 * nFrameSamples / target.nSampleRate);
    // At its pitch: a rate taken wrong moves it by the rates' ratio.
    const std::vector<int16_t> mono = DecodeMade(target, made);
    const int nRate = target.nSampleRate;
    // The pitch is measured over one second after the first quarter, clear of the codec's start.
    // At 8 kHz that is samples 2000 to 9999, so 10000 are needed.
    ASSERT_GE(mono.size(), size_t(nRate / 4 + nRate));
    const std::vector<int16_t> mid(mono.begin() + nRate / 4, mono.begin() + nRate / 4 + nRate);
    const double dTone = ConvTest::ToneLevel(mid, nRate, kTone);
    // These are the pitches a mistaken rate would give: 16 kHz sound taken as 8 kHz drops to 220
    // Hz, 48 kHz sound taken as 8 kHz falls by 6, and the reverse raises it.
    for (double dOther : {kTone / 3, kTone / 2, kTone * 2, kTone * 3, kTone * 6})
        EXPECT_GT(dTone, 20 * ConvTest::ToneLevel(mid, nRate, dOther)) << dOther;
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundRecode, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<RecodeCase>& info) {
                             return std::string(info.param.name);
                         });

// A gap in the new sound stays a gap: the frames after it take its time.
TEST(SoundRecodeTimes, GapStaysAGap)
{
    SoundStream first = Aac(8000, 1, 0.5);
    SoundStream second = Aac(16000, 1, 2);
    const FrameInfo target = TargetFormat(first);
    const int64_t nGap = 90000; // a second after the tenth frame
    Made made = Recode(target, second, 9, nGap);
    ASSERT_GT(made.infos.size(), 12u);
    int64_t nLargest = 0;
    for (size_t i = 1; i < made.infos.size(); ++i)
        nLargest = std::max(nLargest, made.infos[i].nPts - made.infos[i - 1].nPts);
    // The largest step is the gap plus the one frame before it: 90000 + 11520 = 101520 ticks, give
    // or take a frame. Were the gap closed, no step would exceed about 11520.
    EXPECT_NEAR(double(nLargest), double(nGap + 1024 * 90000 / 8000), 1024 * 90000 / 8000);
    const int64_t nSpan = made.infos.back().nPts - made.infos.front().nPts;
    // Checks the whole line too, since a gap that is kept but paid for with lost sound would pass
    // the step check. The tolerance is two frames, 23040 ticks.
    EXPECT_NEAR(double(nSpan), second.dSeconds * 90000 + nGap, 2 * 1024 * 90000 / 8000);
}

// New sound stamped back over the end of the sound before the change (each
// half's encoder priming and padding overlap at a join) starts where that
// sound ends, all of it, the frames one after the other: two sounds at one
// time are cut by players.
TEST(SoundRecodeTimes, SoundReachingBackOverTheFirstHalfStartsWhereItEnds)
{
    SoundStream first = Aac(8000, 1, 0.5);
    SoundStream second = Aac(16000, 1, 2);
    const FrameInfo target = TargetFormat(first);
    const int64_t nEnd = kStart + 18000; // the first half ends 0.2 s into the new sound
    const int64_t nFrameTicks = 1024 * 90000 / 8000;
    Made made = Recode(target, second, -1, 0, nEnd);
    // The same sound without the limit, as a measure: an equal number of frames shows that nothing
    // was cut off to make it fit behind nEnd.
    const Made free = Recode(target, second);
    ASSERT_FALSE(made.infos.empty());
    EXPECT_EQ(made.infos.size(), free.infos.size());
    for (size_t i = 0; i < made.infos.size(); ++i) {
        SCOPED_TRACE(i);
        // Frame 0 belongs at 918000 and frame 1 at 929520: the whole run moves by 18000 ticks, not
        // just the frames that overlapped.
        EXPECT_NEAR(double(made.infos[i].nPts), double(nEnd + int64_t(i) * nFrameTicks), 2.0);
    }
}

// Sound whose coding cannot be made again stays a change the output cannot
// carry.
TEST(SoundRecodeTimes, TargetsAreCodingsMadeAgainOfOneOrTwoChannels)
{
    SoundStream aac = Aac(8000, 1, 0.2);
    SoundStream mp2 = Mp2(16000, 1, 0.2);
    SoundStream pcm = Linear(8000, 1, 0.2);
    FrameInfo pcm8 = pcm.Frames()[0];
    pcm8.nBitsPerSample = 8;
    FrameInfo pcmSix = pcm.Frames()[0];
    pcmSix.nChannels = 6;
    SoundStream alaw = Linear(8000, 1, 0.2, true);
    FrameInfo lc = aac.Frames()[0];
    FrameInfo main = lc;
    // Edited in a copy that must live until the loop at the end, because main.pFrameBody points
    // into it. layer3Body below is kept for the same reason.
    std::vector<uint8_t> mainBody = aac.payloads[0];
    mainBody[2] = uint8_t(mainBody[2] & 0x3F); // object type 1: AAC Main
    main.pFrameBody = mainBody.data();
    FrameInfo six = lc;
    // Only the info changes while the header still says mono, so the refusal has to come from
    // nChannels.
    six.nChannels = 6;
    FrameInfo layer2 = mp2.Frames()[0];
    FrameInfo layer3 = layer2;
    std::vector<uint8_t> layer3Body = mp2.payloads[0];
    // Clears the two layer bits and sets them to 01, layer III: 0xF5 becomes 0xF3. Version and
    // rate stay as they were, so the layer alone decides.
    layer3Body[1] = uint8_t((layer3Body[1] & ~0x06) | 0x02);
    layer3.pFrameBody = layer3Body.data();
    // Each refused row differs from an accepted one in a single property, so a wrong answer points
    // at the check that failed.
    const struct {
        const char* name;
        FrameInfo format;
        bool bTarget;
    } rows[] = {{"aac_lc", lc, true},
                {"aac_main", main, false},
                {"six_channels", six, false},
                {"layer_2", layer2, true},
                {"layer_3", layer3, false},
                {"pcm16", pcm.Frames()[0], true},
                {"pcm8", pcm8, false},
                {"pcm_six_channels", pcmSix, false},
                {"alaw", alaw.Frames()[0], true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(CSoundRecode::IsTarget(row.format), row.bTarget);
    }
}

} // namespace
