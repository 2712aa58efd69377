// The PCM resampler: its filter design, sample counts both ways, state carried
// across calls, and its refusals.
#include <gtest/gtest.h>

#include <vector>

#include "ConvTestSupport.h"
#include "convertor/Resampler.h"

namespace {

struct Ctx {
    ResamplerContext* p = nullptr;
    Ctx() { ResamplerCreate(&p); }
    ~Ctx() { ResamplerDestroy(p); }
};

PcmBuffer Mono(std::vector<uint8_t>& data, int nRate)
{
    return PcmBuffer{data.data(), nRate, int32_t(data.size()), 16, 2, 1};
}

std::vector<int16_t> Resample(ResamplerContext* c, std::vector<uint8_t> in, int nRate,
                              std::vector<uint8_t>* pOut)
{
    PcmBuffer pin = Mono(in, nRate);
    size_t nOld = pOut->size();
    pOut->resize(nOld + size_t(ResamplerOutputBound(c, &pin)));
    PcmBuffer pout = {pOut->data() + nOld, 0, 0, 0, 0, 0};
    EXPECT_EQ(ResamplerProcess(c, &pin, &pout), 0);
    pOut->resize(nOld + size_t(pout.nDataLen));
    return ConvTest::SamplesOf(pOut->data() + nOld, size_t(pout.nDataLen));
}

} // namespace

TEST(ResamplerTest, CreatedAtEightKilohertzBothWays)
{
    Ctx c;
    ASSERT_NE(c.p, nullptr);
    EXPECT_EQ(c.p->inRate, 8000);
    EXPECT_EQ(c.p->outRate, 8000);
    EXPECT_EQ(c.p->blockAlign, 0);
    EXPECT_EQ(ResamplerDestroy(nullptr), -1);
}

TEST(ResamplerTest, FilterForDoublingTheRate)
{
    Ctx c;
    ResamplerFormat f = {8000, 16000, 2};
    ASSERT_EQ(ResamplerSetFormat(c.p, &f), 0);
    EXPECT_EQ(c.p->coef[31], 14150); // 14151.496 moved half a step towards zero
    EXPECT_EQ(c.p->coef[32], 14150);
    EXPECT_EQ(c.p->coef[3], -7);
    EXPECT_EQ(c.p->coef[60], -7);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.p->coef[i], 0) << i;
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(c.p->coef[i], c.p->coef[63 - i]) << i;
}

TEST(ResamplerTest, NoFilterWhenTheRateGoesDown)
{
    Ctx c;
    ResamplerFormat f = {16000, 8000, 2};
    ASSERT_EQ(ResamplerSetFormat(c.p, &f), 0);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(c.p->coef[i], 0);
}

TEST(ResamplerTest, SampleCounts)
{
    const struct {
        int nIn, nOut, nSamples, nExpect;
    } cases[] = {{8000, 16000, 160, 320},
                 {16000, 8000, 320, 160},
                 {8000, 8000, 100, 100},
                 {11025, 8000, 441, 320},
                 {8000, 11025, 320, 441}};
    for (const auto& t : cases) {
        Ctx c;
        ResamplerFormat f = {t.nIn, t.nOut, 2};
        ASSERT_EQ(ResamplerSetFormat(c.p, &f), 0);
        std::vector<uint8_t> out;
        auto v =
            Resample(c.p, ConvTest::BytesOf(ConvTest::Sine(t.nIn, 400, t.nSamples)), t.nIn, &out);
        EXPECT_EQ(int(v.size()), t.nExpect) << t.nIn << " to " << t.nOut;
    }
}

TEST(ResamplerTest, HalvingInterpolatesAtPhaseZeroSoKeepsEverySecondPreviousSample)
{
    Ctx c;
    ResamplerFormat f = {16000, 8000, 2};
    ASSERT_EQ(ResamplerSetFormat(c.p, &f), 0);
    std::vector<int16_t> in = ConvTest::Sine(16000, 1000, 320);
    std::vector<uint8_t> out;
    auto v = Resample(c.p, ConvTest::BytesOf(in), 16000, &out);
    ASSERT_EQ(v.size(), 160u);
    // At phase 0 the quadratic gives prev1: the sample before the one read.
    EXPECT_EQ(v[0], 0);
    for (size_t i = 1; i < v.size(); ++i)
        ASSERT_EQ(v[i], in[2 * i - 1]) << i;
    EXPECT_EQ(c.p->prev1, in.back());
}

TEST(ResamplerTest, DoublingKeepsTheToneAndPassesItThroughTheFilter)
{
    Ctx c;
    ResamplerFormat f = {8000, 16000, 2};
    ASSERT_EQ(ResamplerSetFormat(c.p, &f), 0);
    std::vector<uint8_t> out;
    auto v = Resample(c.p, ConvTest::BytesOf(ConvTest::Sine(8000, 1000, 1600)), 8000, &out);
    ASSERT_EQ(v.size(), 3200u);
    std::vector<int16_t> tail(v.begin() + 200, v.end());
    double dTone = ConvTest::ToneLevel(tail, 16000, 1000);
    // The image of the tone above the input's Nyquist frequency is filtered away.
    EXPECT_GT(dTone, 100 * ConvTest::ToneLevel(tail, 16000, 7000));
    EXPECT_GT(dTone, 100 * ConvTest::ToneLevel(tail, 16000, 3000));
}

TEST(ResamplerTest, BlocksOfAnySizeGiveTheSameSamples)
{
    std::vector<uint8_t> in = ConvTest::BytesOf(ConvTest::Sine(8000, 700, 160));
    const struct {
        int nIn, nOut;
    } rates[] = {{8000, 16000}, {8000, 11025}, {16000, 8000}};
    for (const auto& r : rates) {
        Ctx whole, pieces;
        ResamplerFormat f = {r.nIn, r.nOut, 2};
        ResamplerSetFormat(whole.p, &f);
        ResamplerSetFormat(pieces.p, &f);
        std::vector<uint8_t> a, b;
        Resample(whole.p, in, r.nIn, &a);
        Resample(pieces.p, std::vector<uint8_t>(in.begin(), in.begin() + 160), r.nIn, &b);
        Resample(pieces.p, std::vector<uint8_t>(in.begin() + 160, in.begin() + 162), r.nIn, &b);
        Resample(pieces.p, std::vector<uint8_t>(in.begin() + 162, in.end()), r.nIn, &b);
        EXPECT_EQ(a, b) << r.nIn << " to " << r.nOut;
    }
}

TEST(ResamplerTest, OutputStepAndRecord)
{
    Ctx c;
    ResamplerFormat f = {8000, 8000, 4};
    ASSERT_EQ(ResamplerSetFormat(c.p, &f), 0);
    std::vector<uint8_t> in = ConvTest::BytesOf({1, 2, 3});
    std::vector<uint8_t> out(12, 0xEE);
    PcmBuffer pin = Mono(in, 8000);
    PcmBuffer pout = {out.data(), 0, 999, 8, 1, 2};
    ASSERT_EQ(ResamplerProcess(c.p, &pin, &pout), 0);
    EXPECT_EQ(pout.nDataLen, 12);
    EXPECT_EQ(pout.nSampleRate, 8000);
    EXPECT_EQ(pout.nBitsPerSample, 16);
    EXPECT_EQ(pout.nChannels, 1);
    EXPECT_EQ(pout.nBlockAlign, 4);
    EXPECT_EQ(out, (std::vector<uint8_t>{1, 0, 0xEE, 0xEE, 2, 0, 0xEE, 0xEE, 3, 0, 0xEE, 0xEE}));
    // Equal rates clear the interpolation history.
    EXPECT_EQ(c.p->prev1, 0);
}

TEST(ResamplerTest, Refusals)
{
    Ctx c;
    ResamplerFormat good = {8000, 16000, 2};
    ASSERT_EQ(ResamplerSetFormat(c.p, &good), 0);
    ResamplerFormat bad[] = {{-1, 8000, 2}, {8000, -1, 2}};
    for (auto& f : bad)
        EXPECT_EQ(ResamplerSetFormat(c.p, &f), -1);
    ResamplerFormat narrow = {16000, 8000, 1};
    EXPECT_EQ(ResamplerSetFormat(c.p, &narrow), -2);
    EXPECT_EQ(c.p->blockAlign, 2);
    EXPECT_EQ(c.p->outRate, 16000);

    std::vector<uint8_t> in = ConvTest::BytesOf({5, 6, 7, 8});
    std::vector<uint8_t> out(64, 0xEE);
    const struct {
        PcmBuffer in;
        int nExpect;
    } cases[] = {
        {{in.data(), 8000, 0, 16, 2, 1}, -2},
        {{in.data(), 8000, 8, 16, 1, 1}, -3},
        {{in.data(), 8000, 8, 16, 4, 2}, -4},
        {{in.data(), 0, 8, 16, 2, 1}, -5}, // would never move the accumulator
        {{nullptr, 8000, 8, 16, 2, 1}, -1},
    };
    for (const auto& t : cases) {
        PcmBuffer pout = {out.data(), 1, 2, 3, 4, 5};
        EXPECT_EQ(ResamplerProcess(c.p, &t.in, &pout), t.nExpect);
        EXPECT_EQ(pout.nDataLen, 2);
        EXPECT_EQ(out[0], 0xEE);
    }
    EXPECT_EQ(ResamplerProcess(nullptr, &cases[0].in, nullptr), -1);
}
