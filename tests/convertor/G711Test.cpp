// G.711: expansion against ffmpeg's for every code, compression over every
// 16-bit input against the decision intervals of a truncating quantiser.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ConvTestSupport.h"
#include "common/TempDir.h"
#include "convertor/G711.h"

namespace {

// Both laws go through the same tests by way of this table row. The step and top code are stated
// here apart from the converter, so the tests can judge its codes without asking it for the
// intervals.
struct Law {
    const char* pszFfmpegFormat;
    // The length passed in and the length given back both count bytes: 65536 samples go in as
    // 131072 and come out as 65536 codes. A return of 1 means success.
    int (*pfnEncode)(const int16_t*, uint8_t*, int, int*);
    // Lengths are bytes here too, so 256 codes give 512.
    int (*pfnDecode)(const uint8_t*, int16_t*, int, int*);
    // Width of the decision interval of the code's level.
    int (*pfnStep)(uint8_t);
    // Code of the largest positive level, whose interval takes every louder input.
    uint8_t nTopCode;
};

const Law kLaws[] = {
    {"alaw", G711AlawEncode, G711AlawDecode,
     [](uint8_t c) {
         // A-law sends alternate bits inverted; the XOR with 0x55 undoes that before the three
         // segment bits are read.
         int nSeg = ((c ^ 0x55) & 0x70) >> 4;
         // Segments 0 and 1 share the step 16, then it doubles per segment. Code 0xAA becomes
         // 0xFF, segment 7, step 1 << 10 = 1024.
         return nSeg == 0 ? 16 : 1 << (nSeg + 3);
     },
     0xAA},
    {"mulaw", G711UlawEncode, G711UlawDecode,
     [](uint8_t c) { return 8 << ((uint8_t(~c) & 0x70) >> 4); }, 0x80},
};

// The decoder's status is dropped; a decoder that failed without writing would show up as level 0.
int16_t DecodeOne(const Law& law, uint8_t c)
{
    int16_t s = 0;
    int n = 0;
    law.pfnDecode(&c, &s, 1, &n);
    return s;
}

} // namespace

TEST(G711Test, ExpansionEqualsFfmpegForEveryCode)
{
    KavroTest::TempDir dir("g711");
    std::vector<uint8_t> codes(256);
    for (int i = 0; i < 256; ++i)
        codes[i] = uint8_t(i);
    for (const Law& law : kLaws) {
        SCOPED_TRACE(law.pszFfmpegFormat);
        std::string in = dir.file("codes"), out = dir.file("pcm");
        ASSERT_TRUE(ConvTest::WriteFile(in, codes));
        // Both laws reuse the same two file names, so ffmpeg needs -y to replace the first law's
        // output.
        auto r = KavroTest::runProcess({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f",
                                        law.pszFfmpegFormat, "-ar", "8000", "-ac", "1", "-i", in,
                                        "-f", "s16le", out});
        ASSERT_EQ(r.exitCode, 0);
        std::vector<uint8_t> ref = KavroTest::readFile(out);
        ASSERT_EQ(ref.size(), 512u);
        std::vector<int16_t> mine(256);
        int nOut = 0;
        ASSERT_EQ(law.pfnDecode(codes.data(), mine.data(), 256, &nOut), 1);
        EXPECT_EQ(nOut, 512);
        EXPECT_EQ(mine, ConvTest::SamplesOf(ref.data(), ref.size()));
    }
}

TEST(G711Test, CompressionTruncatesIntoTheLevelsDecisionInterval)
{
    std::vector<int16_t> all(65536);
    // The inputs rise from -32768 to 32767; the check that levels never fall relies on this order.
    for (int i = 0; i < 65536; ++i)
        all[i] = int16_t(i - 32768);
    for (const Law& law : kLaws) {
        SCOPED_TRACE(law.pszFfmpegFormat);
        std::vector<uint8_t> codes(65536);
        int nOut = 0;
        ASSERT_EQ(law.pfnEncode(all.data(), codes.data(), 131072, &nOut), 1);
        ASSERT_EQ(nOut, 65536);
        // Stops a law after five failures, so a broken encoder does not print thousands of lines.
        int nBad = 0;
        int16_t nLastLevel = -32768;
        for (int i = 0; i < 65536 && nBad < 5; ++i) {
            int x = all[i];
            uint8_t c = codes[i];
            int d = DecodeOne(law, c);
            // The sign bit follows the input; negative inputs are measured as ~x.
            int nMag = x >= 0 ? x : -x - 1;
            int nStep = law.pfnStep(c);
            // A-law input 1000 decodes to 1008 with step 32, and 992 <= 1000 < 1024 holds.
            // Mu-law's top level 32124 has an interval ending at 32636, so 32767 passes only
            // through the top code exception; masking with 0x7F gives the negative top code.
            bool bOk = ((c & 0x80) != 0) == (x >= 0) && nMag >= std::abs(d) - nStep / 2 &&
                       (nMag < std::abs(d) + nStep / 2 || c == law.nTopCode ||
                        c == (law.nTopCode & 0x7F)) &&
                       d >= nLastLevel;
            if (!bOk) {
                ++nBad;
                ADD_FAILURE() << "input " << x << " code 0x" << std::hex << int(c) << std::dec
                              << " level " << d;
            }
            nLastLevel = int16_t(d);
        }
    }
}

TEST(G711Test, CompressionDiffersFromFfmpegsRoundingOnlyByOneLevel)
{
    KavroTest::TempDir dir("g711");
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i)
        all[i] = int16_t(i - 32768);
    std::string in = dir.file("pcm");
    ASSERT_TRUE(ConvTest::WriteFile(in, ConvTest::BytesOf(all)));
    for (const Law& law : kLaws) {
        SCOPED_TRACE(law.pszFfmpegFormat);
        std::string out = dir.file(law.pszFfmpegFormat);
        auto r =
            KavroTest::runProcess({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "s16le", "-ar",
                                   "8000", "-ac", "1", "-i", in, "-f", law.pszFfmpegFormat, out});
        ASSERT_EQ(r.exitCode, 0);
        std::vector<uint8_t> ref = KavroTest::readFile(out);
        ASSERT_EQ(ref.size(), 65536u);
        std::vector<uint8_t> codes(65536);
        int nOut = 0;
        ASSERT_EQ(law.pfnEncode(all.data(), codes.data(), 131072, &nOut), 1);
        int nDiffer = 0;
        for (int i = 0; i < 65536; ++i) {
            if (codes[i] == ref[i])
                continue;
            ++nDiffer;
            int d1 = DecodeOne(law, codes[i]), d2 = DecodeOne(law, ref[i]);
            // Codes on either side of a segment border have different steps, and the larger one
            // bounds the gap: A-law levels 504 (step 16) and 528 (step 32) lie 24 apart.
            int nStep = std::max(law.pfnStep(codes[i]), law.pfnStep(ref[i]));
            ASSERT_LE(std::abs(d1 - d2), nStep) << "input " << all[i];
        }
        // No difference at all would mean the encoder rounds as ffmpeg does instead of truncating.
        EXPECT_GT(nDiffer, 0);
        EXPECT_LT(nDiffer, 65536 / 2);
    }
}

TEST(G711Test, EdgeCodesAndLengthChecks)
{
    // 0 and -1 differ only in the sign bit, as do the two extremes, because negative input is
    // measured as ~x.
    const struct {
        int16_t nSample;
        uint8_t nAlaw, nUlaw;
    } cases[] = {{0, 0xD5, 0xFF}, {-1, 0x55, 0x7F}, {32767, 0xAA, 0x80}, {-32768, 0x2A, 0x00}};
    for (const auto& c : cases) {
        uint8_t a = 0, u = 0;
        int n = 0;
        ASSERT_EQ(G711AlawEncode(&c.nSample, &a, 2, &n), 1);
        ASSERT_EQ(G711UlawEncode(&c.nSample, &u, 2, &n), 1);
        EXPECT_EQ(a, c.nAlaw) << c.nSample;
        EXPECT_EQ(u, c.nUlaw) << c.nSample;
    }

    int16_t s[2] = {100, 200};
    uint8_t codes[2] = {0x11, 0x11};
    // A value no call would give back, so the check below proves that refused calls leave the
    // count alone.
    int n = -5;
    // A-law refuses an odd byte count as well as an empty one.
    EXPECT_EQ(G711AlawEncode(s, codes, 3, &n), -2);
    EXPECT_EQ(G711AlawEncode(s, codes, 0, &n), -2);
    EXPECT_EQ(G711AlawEncode(nullptr, codes, 2, &n), -1);
    EXPECT_EQ(n, -5);
    // mu-law ignores an odd last byte.
    EXPECT_EQ(G711UlawEncode(s, codes, 3, &n), 1);
    EXPECT_EQ(n, 1);
    // The second code keeps its filler, so only one sample was written.
    EXPECT_EQ(codes[1], 0x11);
    EXPECT_EQ(G711UlawEncode(s, codes, 0, &n), -2);
    EXPECT_EQ(G711AlawDecode(codes, s, 0, &n), -2);
    EXPECT_EQ(G711UlawDecode(codes, nullptr, 1, &n), -1);
}

// C linkage keeps the symbol unmangled; it must match the definition or the test program does not
// link.
extern "C" int AudioApiFromC(void);

TEST(AudioApiTest, PlainFunctionHeadersServeCCallers)
{
    EXPECT_EQ(AudioApiFromC(), 1);
}
