#include "StreamAnalzyer/Checksum.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;

namespace {

const uint8_t* bytesOf(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

}  // namespace

TEST(ChecksumTest, Crc32KnownValues) {
    EXPECT_EQ(CalcCrc32(bytesOf("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(CalcCrc32(bytesOf(""), 0), 0u);
    EXPECT_EQ(CalcCrc32(nullptr, 5), 0u);
    EXPECT_EQ(CalcCrc32(bytesOf("a"), 1), 0xE8B7BE43u);
}

// Python's zlib.crc32 is the same CRC; compare on random data of odd sizes.
TEST(ChecksumTest, Crc32MatchesPythonZlib) {
    if (!KavroTest::haveProgram("python3")) GTEST_SKIP() << "python3 not found";
    std::mt19937 rng(12345);
    const int lengths[] = {1, 3, 255, 4096, 70001};
    std::vector<std::vector<uint8_t>> data;
    std::vector<std::string> argv = {
        "python3", "-c",
        "import sys,zlib\nfor p in sys.argv[1:]: print(zlib.crc32(open(p,'rb').read()))"};
    for (int nLen : lengths) {
        data.emplace_back(static_cast<size_t>(nLen));
        for (auto& b : data.back()) b = static_cast<uint8_t>(rng());
        std::string path = KavroTest::mediaDir() + "/crc_" + std::to_string(getpid()) + "_" +
                           std::to_string(nLen) + ".bin";
        FILE* f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(data.back().data(), 1, data.back().size(), f);
        fclose(f);
        argv.push_back(path);
    }
    auto r = KavroTest::runProcess(argv);
    for (size_t i = 3; i < argv.size(); ++i) unlink(argv[i].c_str());
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.out);
    for (const auto& d : data) {
        unsigned long expect = 0;
        ASSERT_TRUE(lines >> expect);
        EXPECT_EQ(CalcCrc32(d.data(), static_cast<int>(d.size())), expect) << "length " << d.size();
    }
}

TEST(ChecksumTest, WordSumByteSumXor) {
    const uint8_t five[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(CalcWordSum(five, 5), 0x04030201u + 0x05u);
    EXPECT_EQ(CalcWordSum(five, 4), 0x04030201u);
    const uint8_t wrap[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(CalcWordSum(wrap, 11), 0x00030201u + 1u);  // modulo 2^32, 3-byte tail
    EXPECT_EQ(CalcWordSum(nullptr, 4), 0u);

    const uint8_t sum[] = {0x80, 0x80, 0x05};
    EXPECT_EQ(CalcByteSum(sum, 3), 0x05);
    EXPECT_EQ(CalcByteSum(sum, 0), 0);

    const uint8_t x[] = {0x0F, 0xF0, 0x33};
    EXPECT_EQ(CalcByteXor(x, 3), 0xCC);
    EXPECT_EQ(CalcByteXor(x, 2), 0xFF);
    EXPECT_EQ(CalcByteXor(x, 1), 0);  // a single byte gives 0
    EXPECT_EQ(CalcByteXor(nullptr, 3), 0);
}

TEST(ChecksumTest, BitExtractors) {
    EXPECT_EQ(GetBits8(0xB4, 2, 5), 6u);
    EXPECT_EQ(GetBits8(0xB4, 0, 8), 0xB4u);
    EXPECT_EQ(GetBits8(0xB4, 0, 1), 1u);
    EXPECT_EQ(GetBits8(0xB4, 7, 8), 0u);

    // PES bytes 6 and 7 (0x80 0xC0) loaded as a native 16-bit value: the
    // PTS_DTS_flags are bits 8..9.
    const uint8_t pes67[] = {0x80, 0xC0};
    uint16_t w;
    memcpy(&w, pes67, 2);
    EXPECT_EQ(GetBitsBE16(w, 8, 10), 3u);
    EXPECT_EQ(GetBitsBE16(w, 0, 2), 2u);
    EXPECT_EQ(GetBitsBE16(w, 0, 16), 0x80C0u);

    const uint8_t be[] = {0x12, 0x34, 0x56, 0x78};
    uint32_t d;
    memcpy(&d, be, 4);
    EXPECT_EQ(GetBitsBE32(d, 0, 32), 0x12345678u);
    EXPECT_EQ(GetBitsBE32(d, 4, 12), 0x23u);
    EXPECT_EQ(GetBitsBE32(d, 28, 32), 0x8u);

    // Ranges that do not fit the field give 0 rather than shifting by too much.
    EXPECT_EQ(GetBits8(0xFF, 5, 9), 0u);
    EXPECT_EQ(GetBits8(0xFF, 4, 4), 0u);
    EXPECT_EQ(GetBitsBE16(0xFFFF, -1, 3), 0u);
    EXPECT_EQ(GetBitsBE32(0xFFFFFFFF, 0, 33), 0u);
}
