// The PCM resampler: its filter design, sample counts both ways, state carried
// across calls, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "convertor/Resampler.h"

namespace {

// Feeds 16-bit mono PCM made in memory to the resampler and compares what comes out with exact
// values, sample counts or tone levels. The context keeps state from one call to the next, so Ctx
// ties its life to a scope, and runs that must not influence each other each take their own. A
// format is set before anything is processed. Most signals go through Resample, which appends to a
// byte vector and returns only the samples of that call, so a test can look at one call or at the
// joined output of several.
struct Ctx {
    ResamplerContext* p = nullptr;
    Ctx() { ResamplerCreate(&p); }
    ~Ctx() { ResamplerDestroy(p); }
};

// The buffer points into the vector without copying it, so the vector must stay alive and keep its
// size while the buffer is in use. The length counts bytes, not samples.
PcmBuffer Mono(std::vector<uint8_t>& data, int nRate)
{
    return PcmBuffer{data.data(), nRate, int32_t(data.size()), 16, 2, 1};
}

// The input is taken by value because Mono needs a vector it can modify, which also lets callers
// pass temporaries.
std::vector<int16_t> Resample(ResamplerContext* c, std::vector<uint8_t> in, int nRate,
                              std::vector<uint8_t>* pOut)
{
    PcmBuffer pin = Mono(in, nRate);
    size_t nOld = pOut->size();
    pOut->resize(nOld + size_t(ResamplerOutputBound(c, &pin)));
    // The pointer is taken only after the resize, which may move the storage. The record carries
    // no capacity, so the room from ResamplerOutputBound must be there beforehand; the surplus is
    // cut off below.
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
    // The null case matters to Ctx too: its destructor passes on whatever pointer it holds, even
    // if creation left it null.
    EXPECT_EQ(ResamplerDestroy(nullptr), -1);
}

TEST(ResamplerTest, FilterForDoublingTheRate)
{
    Ctx c;
    ResamplerFormat f = {8000, 16000, 2};
    ASSERT_EQ(ResamplerSetFormat(c.p, &f), 0);
    // 14151.496 less 0.5 is 14150.996, which is cut to 14150; rounding to nearest would give
    // 14151.
    EXPECT_EQ(c.p->coef[31], 14150); // 14151.496 moved half a step towards zero
    EXPECT_EQ(c.p->coef[32], 14150);
    EXPECT_EQ(c.p->coef[3], -7);
    EXPECT_EQ(c.p->coef[60], -7);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.p->coef[i], 0) << i;
    // Pairs 0 to 31 with 63 down to 32, so the whole filter is checked for symmetry.
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(c.p->coef[i], c.p->coef[63 - i]) << i;
}

TEST(ResamplerTest, LoweringTheRateLeavesTheUpsamplingFilterAlone)
{
    Ctx c;
    ResamplerFormat f = {16000, 8000, 2};
    ASSERT_EQ(ResamplerSetFormat(c.p, &f), 0);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(c.p->coef[i], 0);
}

TEST(ResamplerTest, SampleCounts)
{
    // The lengths divide evenly, so no rounding is involved: 441 x 8000 / 11025 is exactly 320,
    // and 320 x 11025 / 8000 is 441.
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

// Lowering the rate low-passes first: a tone above the new Nyquist frequency
// would otherwise fold back at full level; a tone below it keeps its level.
TEST(ResamplerTest, LoweringTheRateKeepsTheToneAndRemovesAliases)
{
    const struct {
        int nIn, nOut;
        double dAlias; // source frequency above nOut / 2
    } cases[] = {{48000, 8000, 6000}, {48000, 16000, 12000}, {16000, 8000, 6000},
                 {44100, 8000, 5000}, {32000, 8000, 7000},   {48000, 8000, 20000}};
    for (const auto& t : cases) {
        SCOPED_TRACE(std::to_string(t.nIn) + " to " + std::to_string(t.nOut) + " at " +
                     std::to_string(t.dAlias));
        const double dAmp = 23000; // -3 dBFS
        auto run = [&](double dFreq) {
            Ctx c;
            ResamplerFormat f = {t.nIn, t.nOut, 2};
            EXPECT_EQ(ResamplerSetFormat(c.p, &f), 0);
            std::vector<uint8_t> out;
            // Half a second of input: at 8000 Hz out that is about 4000 samples, of which the
            // first 400 are dropped below.
            auto v =
                Resample(c.p, ConvTest::BytesOf(ConvTest::Sine(t.nIn, dFreq, t.nIn / 2, 1, dAmp)),
                         t.nIn, &out);
            // Past the filter's start-up.
            return std::vector<int16_t>(v.begin() + t.nOut / 20, v.end());
        };
        std::vector<int16_t> tone = run(1000), alias = run(t.dAlias);
        // Where the alias would land: 6000 Hz at a rate of 8000 gives -2000, so 2000 Hz; 20000 Hz
        // lands on 4000, the new Nyquist frequency itself.
        const double dFolded = std::fabs(std::remainder(t.dAlias, double(t.nOut)));
        const double dTone = ConvTest::ToneLevel(tone, t.nOut, 1000);
        // A full-level tone of n samples has a Goertzel power of (amp x n / 2)^2.
        const double dFull = std::pow(dAmp * tone.size() / 2, 2);
        EXPECT_NEAR(10 * std::log10(dTone / dFull), 0, 0.5);
        // These are powers, so -50 dB means 1/100000 of the tone's power, or about 1/316 of its
        // amplitude.
        EXPECT_LT(10 * std::log10(ConvTest::ToneLevel(alias, t.nOut, dFolded) / dTone), -50);
    }
}

TEST(ResamplerTest, LoweringTheRateHasNoDcOffsetAndKeepsSilenceSilent)
{
    Ctx c;
    ResamplerFormat f = {48000, 8000, 2};
    ASSERT_EQ(ResamplerSetFormat(c.p, &f), 0);
    std::vector<uint8_t> out;
    // 9600 bytes are 4800 samples, and a sixth of them is 800.
    auto v = Resample(c.p, std::vector<uint8_t>(9600, 0), 48000, &out);
    ASSERT_EQ(v.size(), 800u);
    for (int16_t x : v)
        ASSERT_EQ(x, 0);
    // The same context runs on after the silence. The sum below covers this call alone, over a
    // whole number of the tone's periods, so a clean sine adds up to nearly zero.
    auto tone = Resample(c.p, ConvTest::BytesOf(ConvTest::Sine(48000, 1000, 48000)), 48000, &out);
    double dSum = 0;
    for (int16_t x : tone)
        dSum += x;
    EXPECT_LT(std::fabs(dSum / tone.size()), 32.768); // 0.1 % of full scale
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
    // The third harmonic, where clipping of the tone would show.
    EXPECT_GT(dTone, 100 * ConvTest::ToneLevel(tail, 16000, 3000));
}

TEST(ResamplerTest, BlocksOfAnySizeGiveTheSameSamples)
{
    std::vector<uint8_t> in = ConvTest::BytesOf(ConvTest::Sine(8000, 700, 160));
    const struct {
        int nIn, nOut;
    } rates[] = {{8000, 16000}, {8000, 11025}, {16000, 8000}, {8000, 6000}};
    for (const auto& r : rates) {
        Ctx whole, pieces;
        ResamplerFormat f = {r.nIn, r.nOut, 2};
        ResamplerSetFormat(whole.p, &f);
        ResamplerSetFormat(pieces.p, &f);
        std::vector<uint8_t> a, b;
        Resample(whole.p, in, r.nIn, &a);
        // Cuts the 160 samples into 80, 1 and 79, always on a sample boundary. At 16000 to 8000
        // the single sample is worth half an output sample, so the position between samples must
        // survive the call.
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
    // Every field but the pointer starts out wrong, so the checks below prove that the call fills
    // in the record.
    PcmBuffer pout = {out.data(), 0, 999, 8, 1, 2};
    ASSERT_EQ(ResamplerProcess(c.p, &pin, &pout), 0);
    // The length includes the gaps: three samples at a step of 4 bytes. The two bytes after each
    // sample keep their old content.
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
    // A step of 1 byte cannot hold a 16-bit sample. The checks after it show that a refused format
    // leaves the earlier one in force.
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
        // Filled with distinct values so that a refusal that touched the length would show.
        PcmBuffer pout = {out.data(), 1, 2, 3, 4, 5};
        EXPECT_EQ(ResamplerProcess(c.p, &t.in, &pout), t.nExpect);
        EXPECT_EQ(pout.nDataLen, 2);
        EXPECT_EQ(out[0], 0xEE);
    }
    // This input alone would give -2 for its zero length, so -1 shows that the null check comes
    // first.
    EXPECT_EQ(ResamplerProcess(nullptr, &cases[0].in, nullptr), -1);
}
