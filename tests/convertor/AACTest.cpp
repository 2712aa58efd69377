// AAC encoding: the encoder functions' checks and framing, and CAudioToAAC
// output read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "common/TempDir.h"
#include "convertor/AudioToAAC.h"
#include "convertor/G711.h"
#include "convertor/StreamConvBase.h"

using namespace Kavro::StreamConvertor;
using ConvTest::AudioFrame;

namespace {

struct Encoder {
    AACEncoderContext* p = nullptr;
    explicit Encoder(int nRate = 8000, int nChannels = 1, int nBitRate = 16000)
    {
        AACEncoderCreate(&p);
        AACEncoderParam param = {nRate, nChannels, nBitRate, 0};
        nInit = AACEncoderInit(&param, p);
    }
    ~Encoder() { AACEncoderDestroy(p); }
    int Encode(std::vector<uint8_t>& pcm, int nChannels, int nBlockAlign, int* pnLen)
    {
        PcmBuffer b = {pcm.data(), 0, int32_t(pcm.size()), 16, nBlockAlign, nChannels};
        out.assign(64 * 1024, 0);
        return AACEncoderEncode(p, &b, out.data(), pnLen);
    }
    int nInit;
    std::vector<uint8_t> out;
};

int CountAdts(const uint8_t* p, int n)
{
    return CStreamConvBase::SplitAdts(p, n, [](const uint8_t*, int) {});
}

} // namespace

TEST(AACEncoderTest, InitChecksAndSettings)
{
    AACEncoderContext* c = nullptr;
    EXPECT_EQ(AACEncoderCreate(nullptr), -2);
    ASSERT_EQ(AACEncoderCreate(&c), 0);
    AACEncoderParam none = {8000, 0, 16000, 0};
    EXPECT_EQ(AACEncoderInit(&none, c), -8);
    EXPECT_EQ(AACEncoderInit(nullptr, c), -2);
    AACEncoderParam stereo = {16000, 2, 64000, 0};
    ASSERT_EQ(AACEncoderInit(&stereo, c), 0);
    EXPECT_EQ(AACEncoderGetChannelBitRate(c), 32000);
    EXPECT_EQ(AACEncoderDestroy(c), 0);
    EXPECT_EQ(AACEncoderDestroy(nullptr), -2);

    AACEncoderContext* d = nullptr;
    ASSERT_EQ(AACEncoderCreate(&d), 0);
    AACEncoderParam oddRate = {8001, 1, 16000, 0};
    EXPECT_EQ(AACEncoderInit(&oddRate, d), -1);
    AACEncoderDestroy(d);
}

TEST(AACEncoderTest, EncodeRefusals)
{
    Encoder e(16000, 2, 64000);
    ASSERT_EQ(e.nInit, 0);
    std::vector<uint8_t> pcm(4096);
    int n = 0;
    EXPECT_EQ(e.Encode(pcm, 2, 2, &n), -7); // two channels need 4 bytes a block
    EXPECT_EQ(e.Encode(pcm, 2, 0, &n), -7);
    EXPECT_EQ(e.Encode(pcm, 1, 2, &n), -8);
    std::vector<uint8_t> odd(3);
    EXPECT_EQ(e.Encode(odd, 2, 4, &n), -3);
    std::vector<uint8_t> empty;
    PcmBuffer b = {nullptr, 0, 4, 16, 4, 2};
    EXPECT_EQ(AACEncoderEncode(e.p, &b, pcm.data(), &n), -2);
    b.pData = pcm.data();
    b.nDataLen = 0;
    EXPECT_EQ(AACEncoderEncode(e.p, &b, pcm.data(), &n), -3);
}

TEST(AACEncoderTest, FramesOf1024SamplesPerChannel)
{
    Encoder e;
    ASSERT_EQ(e.nInit, 0);
    std::vector<uint8_t> frame = ConvTest::BytesOf(ConvTest::Sine(8000, 1000, 1024));
    int n = 0;
    // The encoder's look-ahead: the first frames may give nothing.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(e.Encode(frame, 1, 2, &n), 0);
    ASSERT_EQ(e.Encode(frame, 1, 2, &n), 0);
    EXPECT_EQ(CountAdts(e.out.data(), n), 1);
    EXPECT_EQ(e.out[0], 0xFF);
    EXPECT_EQ(e.out[1], 0xF1);
    std::vector<uint8_t> half(frame.begin(), frame.begin() + 1024);
    ASSERT_EQ(e.Encode(half, 1, 2, &n), 0);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(e.Encode(half, 1, 2, &n), 0);
    EXPECT_EQ(CountAdts(e.out.data(), n), 1);
    // Blocks of 4 bytes with one channel: the first sample of each.
    std::vector<uint8_t> wide(4096);
    ASSERT_EQ(e.Encode(wide, 1, 4, &n), 0);
    EXPECT_EQ(CountAdts(e.out.data(), n), 1);
}

// Every sample put in comes out: the frames held for look-ahead and the last
// short frame appear at the flush, after which the encoder takes nothing.
TEST(AACEncoderTest, FlushGivesUpEverySampleHeldBack)
{
    Encoder e;
    ASSERT_EQ(e.nInit, 0);
    const int nSamples = 1024 * 5 + 300;
    std::vector<uint8_t> pcm = ConvTest::BytesOf(ConvTest::Sine(8000, 1000, nSamples));
    int n = 0;
    ASSERT_EQ(e.Encode(pcm, 1, 2, &n), 0);
    int nFrames = CountAdts(e.out.data(), n);
    EXPECT_LT(nFrames, 5);
    std::vector<uint8_t> tail(8 * AAC_ENCODER_MAX_FRAME(1));
    int nTail = 0;
    ASSERT_EQ(AACEncoderFlush(e.p, tail.data(), int(tail.size()), &nTail), 0);
    nFrames += CountAdts(tail.data(), nTail);
    // The input rounded up to whole frames, plus the encoder's one frame of delay.
    EXPECT_EQ((nSamples + 1023) / 1024 + 1, nFrames);
    EXPECT_EQ(AACEncoderFlush(e.p, tail.data(), int(tail.size()), &nTail), -8);
    EXPECT_EQ(nTail, 0);
    EXPECT_EQ(e.Encode(pcm, 1, 2, &n), -8);
    EXPECT_EQ(AACEncoderFlush(nullptr, tail.data(), 1, &nTail), -2);

    Encoder unset(8001); // refused at init: nothing to flush
    EXPECT_EQ(AACEncoderFlush(unset.p, tail.data(), int(tail.size()), &nTail), -8);
}

TEST(AACEncoderTest, BoundedOutputDropsWhatDoesNotFit)
{
    Encoder e;
    ASSERT_EQ(e.nInit, 0);
    std::vector<uint8_t> pcm = ConvTest::BytesOf(ConvTest::Sine(8000, 1000, 1024 * 6));
    PcmBuffer b = {pcm.data(), 8000, int32_t(pcm.size()), 16, 2, 1};
    std::vector<uint8_t> out(40, 0xEE);
    int n = -1;
    EXPECT_EQ(AACEncoderEncodeBounded(e.p, &b, out.data(), 20, &n), -9);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(out[20], 0xEE);
}

TEST(AudioToAACTest, AacPassesThroughAndOtherCodecsNeedADecoder)
{
    CAudioToAAC conv;
    std::vector<uint8_t> adts = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC, 0x21};
    FrameInfo aac = AudioFrame(adts, 26, 8000, 1);
    std::vector<uint8_t> out(16);
    int n = 0;
    EXPECT_EQ(conv.Convert(&aac, out.data(), &n, 16), -1);
    ASSERT_EQ(conv.Open(), 0);
    EXPECT_EQ(conv.Open(), -1);
    ASSERT_EQ(conv.Convert(&aac, out.data(), &n, 16), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), adts);
    EXPECT_EQ(conv.Convert(&aac, out.data(), &n, 4), -1);
    FrameInfo mp3 = AudioFrame(adts, 33, 8000, 1);
    EXPECT_EQ(conv.Convert(&mp3, out.data(), &n, 16), -1);
}

TEST(AudioToAACTest, ChannelCountFixedBySetFormat)
{
    CAudioToAAC conv;
    ASSERT_EQ(conv.Open(), 0);
    AACEncoderParam p = {8000, 1, 16000, 0};
    ASSERT_EQ(conv.SetFormat(&p), 0);
    std::vector<uint8_t> pcm(2048);
    FrameInfo stereo = AudioFrame(pcm, 16, 8000, 2);
    std::vector<uint8_t> out(4096);
    int n = 0;
    EXPECT_EQ(conv.Convert(&stereo, out.data(), &n, int(out.size())), -8);
    std::vector<uint8_t> odd(3);
    FrameInfo oddPcm = AudioFrame(odd, 16, 8000, 1);
    EXPECT_EQ(conv.Convert(&oddPcm, out.data(), &n, int(out.size())), -3);
}

namespace {

// Two seconds of a 1 kHz tone through CAudioToAAC, in frames of 20 ms; the
// ADTS output is written to a file and read back with ffprobe and ffmpeg.
void EncodeToneAndCheck(int nRate, int nChannels, int nEncodeType, const std::string& expectProbe)
{
    KavroTest::TempDir dir("aac");
    CAudioToAAC conv;
    ASSERT_EQ(conv.Open(), 0);
    AACEncoderParam p = {nRate, nChannels, 2 * nRate, 0};
    ASSERT_EQ(conv.SetFormat(&p), 0);
    const int nPiece = nRate / 50;
    std::vector<int16_t> tone = ConvTest::Sine(nRate, 1000, 2 * nRate, nChannels);
    std::vector<uint8_t> adts, out(2048);
    for (size_t at = 0; at < tone.size(); at += size_t(nPiece) * nChannels) {
        std::vector<int16_t> piece(tone.begin() + at,
                                   tone.begin() + at + size_t(nPiece) * nChannels);
        std::vector<uint8_t> payload;
        if (nEncodeType == 16) {
            payload = ConvTest::BytesOf(piece);
        } else {
            payload.resize(piece.size());
            int n = 0;
            ASSERT_EQ(G711UlawEncode(piece.data(), payload.data(), int(piece.size() * 2), &n), 1);
        }
        FrameInfo f = AudioFrame(payload, nEncodeType, nRate, nChannels);
        int n = 0;
        ASSERT_EQ(conv.Convert(&f, out.data(), &n, int(out.size())), 0);
        adts.insert(adts.end(), out.begin(), out.begin() + n);
    }
    int nFrames = CountAdts(adts.data(), int(adts.size()));
    EXPECT_GE(nFrames, 2 * nRate / 1024 - 2);
    EXPECT_LE(nFrames, 2 * nRate / 1024);

    std::string path = dir.file("tone.aac");
    ASSERT_TRUE(ConvTest::WriteFile(path, adts));
    EXPECT_EQ(KavroTest::ffprobeLines(path, {"-f", "aac", "-show_entries",
                                             "stream=codec_name,profile,sample_rate,channels"}),
              std::vector<std::string>{expectProbe});
    EXPECT_EQ(ConvTest::DecodeErrors(path, {"-f", "aac"}), "");
    std::vector<int16_t> pcm = ConvTest::DecodeMono(path, dir.file("tone.raw"), {"-f", "aac"});
    ASSERT_GT(pcm.size(), size_t(nRate));
    std::vector<int16_t> middle(pcm.begin() + nRate / 4, pcm.end() - nRate / 4);
    double dTone = ConvTest::ToneLevel(middle, nRate, 1000);
    for (double dOther : {250.0, 500.0, 1500.0, 2000.0, 3000.0})
        EXPECT_GT(dTone, 50 * ConvTest::ToneLevel(middle, nRate, dOther)) << dOther << " Hz";
}

} // namespace

TEST(AudioToAACTest, ToneAt8kHzMonoFromG711)
{
    EncodeToneAndCheck(8000, 1, 22, "aac,LC,8000,1");
}

TEST(AudioToAACTest, ToneAt16kHzStereoFromPcm)
{
    EncodeToneAndCheck(16000, 2, 16, "aac,LC,16000,2");
}

namespace {

// Two seconds at 24 kHz mono through the encoder at its usual rate (twice
// the sample rate), decoded by ffmpeg: the signal-to-noise ratio in dB of
// the middle second and a half against the input, the priming taken off.
double CodedSnr(const std::vector<int16_t>& input, const std::string& name)
{
    KavroTest::TempDir dir("aacsnr");
    const int nRate = 24000;
    Encoder enc(nRate, 1, 2 * nRate);
    EXPECT_EQ(enc.nInit, 0);
    std::vector<uint8_t> pcm = ConvTest::BytesOf(input);
    int nLen = 0;
    EXPECT_EQ(enc.Encode(pcm, 1, 2, &nLen), 0);
    std::vector<uint8_t> adts(enc.out.begin(), enc.out.begin() + nLen);
    std::vector<uint8_t> tail(8 * AAC_ENCODER_MAX_FRAME(1));
    int nTail = 0;
    EXPECT_EQ(AACEncoderFlush(enc.p, tail.data(), int(tail.size()), &nTail), 0);
    adts.insert(adts.end(), tail.begin(), tail.begin() + nTail);
    const std::string path = dir.file(name + ".aac");
    EXPECT_TRUE(ConvTest::WriteFile(path, adts));
    const std::vector<int16_t> out =
        ConvTest::DecodeMono(path, dir.file(name + ".raw"), {"-f", "aac"});
    const size_t nDelay = size_t(AACEncoderGetDelay(enc.p));
    EXPECT_GE(out.size(), input.size() + nDelay);
    if (out.size() < input.size() + nDelay)
        return 0;
    double dSignal = 0, dNoise = 0;
    for (size_t i = nRate / 4; i < input.size() - nRate / 4; ++i) {
        const double d = double(input[i]) - out[i + nDelay];
        dSignal += double(input[i]) * input[i];
        dNoise += d * d;
    }
    return 10 * std::log10(dSignal / std::max(dNoise, 1.0));
}

} // namespace

// The coding keeps a tone and noise close to the input, each sample in its
// place: a fault in the samples' scale, order or time (or a coder much
// worse than the one chosen) falls well below.
TEST(AACEncoderTest, ToneAndNoiseComeBackCloseToTheInput)
{
    const int nRate = 24000;
    EXPECT_GT(CodedSnr(ConvTest::Sine(nRate, 440, 2 * nRate), "tone"), 30.0);
    // Noise with most of its power low, as sound from a microphone has.
    std::vector<int16_t> noise(size_t(2 * nRate));
    uint32_t nSeed = 12345;
    double dLow = 0;
    for (int16_t& s : noise) {
        nSeed = nSeed * 1664525u + 1013904223u;
        dLow = 0.9 * dLow + 0.1 * (int32_t(nSeed >> 16) - 32768);
        s = int16_t(std::lround(dLow * 1.5));
    }
    EXPECT_GT(CodedSnr(noise, "noise"), 8.0);
}
