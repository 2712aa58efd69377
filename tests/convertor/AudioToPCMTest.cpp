// The PCM path: decoders, channel mixing and CAudioToPCM.
#include <gtest/gtest.h>

#include <vector>

#include "ConvTestSupport.h"
#include "convertor/AudioToPCM.h"
#include "convertor/G711.h"

using namespace Kavro::StreamConvertor;
using ConvTest::AudioFrame;

// Averaging: a loud pair never clips and a one-sided signal halves.
TEST(MixChannelsTest, StereoToMonoAverages)
{
    // 30000 + 10000 is 40000, past the 16-bit range, so the sum has to be taken in a wider type
    // before it is halved to 20000; the two extremes check the same at both ends.
    const struct {
        int16_t l, r, m;
    } cases[] = {{30000, 10000, 20000},    {32767, 32767, 32767}, {-32768, -32768, -32768},
                 {-20000, -20000, -20000}, {100, -300, -100},     {1000, 0, 500}};
    for (const auto& c : cases) {
        std::vector<int16_t> v = {c.l, c.r};
        // The mix works in place and returns the new length in bytes: 4 bytes, one stereo pair,
        // become 2.
        EXPECT_EQ(MixChannels(reinterpret_cast<uint8_t*>(v.data()), 4, 2, 1), 2);
        EXPECT_EQ(v[0], c.m) << c.l << " + " << c.r;
    }
}

TEST(MixChannelsTest, MonoToStereoDoublesEverySample)
{
    // The two trailing zeros are room for the result, not input: the length passed is 4 bytes, and
    // 8 come back. Working in place, a plain front-to-back copy would overwrite -22 with the
    // second 11 before reading it.
    std::vector<int16_t> v = {11, -22, 0, 0};
    EXPECT_EQ(MixChannels(reinterpret_cast<uint8_t*>(v.data()), 4, 1, 2), 8);
    EXPECT_EQ(v, (std::vector<int16_t>{11, 11, -22, -22}));
}

TEST(MixChannelsTest, OtherPairsAndPartSamplesChangeNothing)
{
    // Only the pairs 1 to 2 and 2 to 1 are mixed; for other channel counts, zero included, the
    // length comes back as given and the samples stay untouched.
    std::vector<int16_t> v = {1, 2, 3};
    uint8_t* p = reinterpret_cast<uint8_t*>(v.data());
    EXPECT_EQ(MixChannels(p, 6, 2, 2), 6);
    EXPECT_EQ(MixChannels(p, 6, 3, 1), 6);
    EXPECT_EQ(MixChannels(p, 6, 0, 1), 6);
    EXPECT_EQ(v, (std::vector<int16_t>{1, 2, 3}));
    // Three samples make one whole pair; the odd one is not half a pair.
    EXPECT_EQ(MixChannels(p, 6, 2, 1), 2);
    // The mean of 1 and 2 is 1.5, which drops to 1 in whole numbers.
    EXPECT_EQ(v[0], 1);
}

TEST(AudioDecodeTest, DecodersByCodec)
{
    std::vector<uint8_t> codes = {0xD5, 0x55, 0xFF};
    std::vector<uint8_t> out(6, 0xEE);
    int n = 0;
    CG711Decode g711;
    // Each codec number is paired with the plain G711 function that must give the same samples,
    // called here one code at a time.
    const struct {
        int nType;
        int16_t (*pfnRef)(uint8_t);
    } laws[] = {
        {14,
         [](uint8_t c) {
             int16_t s;
             int k;
             G711AlawDecode(&c, &s, 1, &k);
             return s;
         }},
        {22,
         [](uint8_t c) {
             int16_t s;
             int k;
             G711UlawDecode(&c, &s, 1, &k);
             return s;
         }},
        {10,
         [](uint8_t c) {
             int16_t s;
             int k;
             G711UlawDecode(&c, &s, 1, &k);
             return s;
         }}, // ASF's mu-law code
    };
    for (const auto& law : laws) {
        FrameInfo f = AudioFrame(codes, law.nType, 8000, 1);
        // Success is 1 from the G.711 decoder but 0 from the PCM one below, so callers can't test
        // both the same way. The length is in bytes: 3 codes give 3 samples, 6 bytes.
        ASSERT_EQ(g711.Decode(&f, out.data(), int(out.size()), &n), 1) << law.nType;
        EXPECT_EQ(n, 6);
        auto s = ConvTest::SamplesOf(out.data(), 6);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(s[i], law.pfnRef(codes[i])) << law.nType;
    }
    FrameInfo other = AudioFrame(codes, 16, 8000, 1);
    EXPECT_EQ(g711.Decode(&other, out.data(), int(out.size()), &n), -1);
    // No room for the samples: refused, nothing written.
    FrameInfo alaw = AudioFrame(codes, 14, 8000, 1);
    // The fill makes any write visible: 5 bytes of room is one short of the 6 needed, and the
    // first byte must still be 0xEE.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(g711.Decode(&alaw, out.data(), 5, &n), -1);
    EXPECT_EQ(out[0], 0xEE);

    CPCMDecode pcm;
    FrameInfo p = AudioFrame(codes, 16, 8000, 1);
    // PCM passes through byte for byte, so even an odd length of 3 is kept; room for only 2 bytes
    // is refused.
    ASSERT_EQ(pcm.Decode(&p, out.data(), int(out.size()), &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(out[2], 0xFF);
    EXPECT_EQ(pcm.Decode(&p, out.data(), 2, &n), -1);
}

TEST(AudioBufferTest, AllocatesOnce)
{
    // A size of zero is refused and leaves the buffer free to be allocated; after one success a
    // second call fails, even for the same size. The memory starts zeroed.
    CAudioBuffer b;
    EXPECT_EQ(b.allocate(0), -1);
    ASSERT_EQ(b.allocate(16), 0);
    EXPECT_EQ(b.data()[15], 0);
    EXPECT_EQ(b.allocate(16), -1);
}

namespace {
// A converter with 1 MiB of output room. The caller must open conv first; Convert then takes the
// source rate and sample width from the frame itself and asks for mono.
struct PcmConverter {
    CAudioToPCM conv;
    std::vector<uint8_t> out = std::vector<uint8_t>(1 << 20);
    int Convert(FrameInfo& f, int nOutRate, int* pnLen)
    {
        conv.SetFormat(AudioConvertFormat{f.nSampleRate, nOutRate, f.nBitsPerSample, 1});
        *pnLen = 0;
        return conv.Convert(&f, out.data(), pnLen, int(out.size()));
    }
};
} // namespace

TEST(AudioToPCMTest, OpensOnce)
{
    // SetFormat and Convert fail until Open has succeeded, and a second Open or Close is an error
    // rather than a no-op.
    CAudioToPCM conv;
    std::vector<uint8_t> data(4);
    FrameInfo f = AudioFrame(data, 16, 8000, 1);
    int n = 0;
    EXPECT_EQ(conv.SetFormat(AudioConvertFormat{8000, 8000, 16, 1}), -1);
    EXPECT_EQ(conv.Convert(&f, data.data(), &n, 4), -1);
    EXPECT_EQ(conv.Open(), 0);
    EXPECT_EQ(conv.Open(), -1);
    EXPECT_EQ(conv.SetFormat(AudioConvertFormat{8000, 8000, 16, 1}), 0);
    EXPECT_EQ(conv.Close(), 0);
    EXPECT_EQ(conv.Close(), -1);
}

TEST(AudioToPCMTest, G711FrameDecodesThenResamples)
{
    std::vector<int16_t> sine = ConvTest::Sine(8000, 1000, 160);
    std::vector<uint8_t> codes(160);
    int n = 0;
    // The encoder takes its input length in bytes, 320 for 160 samples, while the decoder below
    // takes the number of codes.
    ASSERT_EQ(G711AlawEncode(sine.data(), codes.data(), 320, &n), 1);
    std::vector<int16_t> expanded(160);
    G711AlawDecode(codes.data(), expanded.data(), 160, &n);

    PcmConverter same, up;
    ASSERT_EQ(same.conv.Open(), 0);
    ASSERT_EQ(up.conv.Open(), 0);
    FrameInfo f = AudioFrame(codes, 14, 8000, 1);
    ASSERT_EQ(same.Convert(f, 8000, &n), 0);
    ASSERT_EQ(n, 320);
    // With equal rates the output is exactly the decoded samples, with no filtering on the way.
    EXPECT_EQ(ConvTest::SamplesOf(same.out.data(), 320), expanded);
    ASSERT_EQ(up.Convert(f, 16000, &n), 0);
    // 160 samples at 8000 Hz become 320 at 16000 Hz, 2 bytes each.
    EXPECT_EQ(n, 640);
}

TEST(AudioToPCMTest, Pcm8IsUnsignedAndStereoFoldsToItsMean)
{
    PcmConverter c;
    ASSERT_EQ(c.conv.Open(), 0);
    // 8-bit PCM is centred on 128 and scaled by 256: 200 gives (200 - 128) * 256 = 18432, 0 gives
    // -32768 and 128 gives silence.
    std::vector<uint8_t> pcm8 = {200, 0, 255, 128, 127};
    FrameInfo f8 = AudioFrame(pcm8, 7, 8000, 1, 8);
    int n = 0;
    ASSERT_EQ(c.Convert(f8, 8000, &n), 0);
    EXPECT_EQ(ConvTest::SamplesOf(c.out.data(), size_t(n)),
              (std::vector<int16_t>{72 * 256, -32768, 127 * 256, 0, -256}));

    PcmConverter s;
    ASSERT_EQ(s.conv.Open(), 0);
    // Three stereo pairs for a mono output: each folds to its mean, so 1000 and 2000 give 1500.
    std::vector<uint8_t> stereo = ConvTest::BytesOf({1000, 2000, -5, 5, 30000, 30000});
    FrameInfo fs = AudioFrame(stereo, 16, 8000, 2);
    ASSERT_EQ(s.Convert(fs, 8000, &n), 0);
    EXPECT_EQ(ConvTest::SamplesOf(s.out.data(), size_t(n)), (std::vector<int16_t>{1500, 0, 30000}));
}

TEST(AudioToPCMTest, UnusableFramesAreRefused)
{
    PcmConverter c;
    ASSERT_EQ(c.conv.Open(), 0);
    std::vector<uint8_t> data(8, 1);
    int n = 0;
    FrameInfo aac = AudioFrame(data, 26, 8000, 1);
    EXPECT_EQ(c.Convert(aac, 8000, &n), -1); // no decoder, tried again each frame
    EXPECT_EQ(c.Convert(aac, 8000, &n), -1);
    std::vector<uint8_t> empty;
    FrameInfo none = AudioFrame(empty, 14, 8000, 1);
    n = 7;
    EXPECT_EQ(c.Convert(none, 8000, &n), -1);
    EXPECT_EQ(n, 0);

    // A resampler refusal leaves the length as it was and is no failure.
    FrameInfo zeroRate = AudioFrame(data, 14, 0, 1);
    // The format is set directly because the helper would copy the frame's rate of 0 into it; here
    // only the frame carries the bad rate.
    c.conv.SetFormat(AudioConvertFormat{8000, 8000, 16, 1});
    n = 0;
    EXPECT_EQ(c.conv.Convert(&zeroRate, c.out.data(), &n, int(c.out.size())), 0);
    EXPECT_EQ(n, 0);
}

TEST(AudioToPCMTest, FramesLargerThanTheBuffersAreRefused)
{
    CAudioToPCM conv;
    ASSERT_EQ(conv.Open(), 0);
    // 600000 G.711 codes decode to 1200000 bytes: more than the decode buffer.
    std::vector<uint8_t> big(600000, 0xD5);
    FrameInfo f = AudioFrame(big, 14, 8000, 1);
    std::vector<uint8_t> out(1 << 20);
    // The preset 5 shows that a refused Convert clears the length itself.
    int n = 5;
    conv.SetFormat(AudioConvertFormat{8000, 8000, 16, 1});
    EXPECT_EQ(conv.Convert(&f, out.data(), &n, int(out.size())), -1);
    EXPECT_EQ(n, 0);

    // Fits the decode buffer, but upsampled it would not fit the output block.
    std::vector<uint8_t> codes(4000, 0xD5);
    FrameInfo g = AudioFrame(codes, 14, 8000, 1);
    conv.SetFormat(AudioConvertFormat{8000, 16000, 16, 1});
    n = 5;
    // 4000 codes are 8000 bytes decoded and 16000 at twice the rate, so 15000 bytes of room is too
    // little.
    EXPECT_EQ(conv.Convert(&g, out.data(), &n, 15000), -1);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(conv.Convert(&g, out.data(), &n, 16004), 0);
    EXPECT_EQ(n, 16000);

    // Mono to stereo needs twice the decoded room.
    std::vector<uint8_t> pcm(600000, 1);
    FrameInfo h = AudioFrame(pcm, 16, 8000, 1);
    // 600000 bytes of mono become 1200000 in stereo, more than the 1048576 the output holds.
    conv.SetFormat(AudioConvertFormat{8000, 8000, 16, 2});
    EXPECT_EQ(conv.Convert(&h, out.data(), &n, int(out.size())), -1);
}
