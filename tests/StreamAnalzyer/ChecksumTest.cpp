#include "StreamAnalzyer/Checksum.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Kavro::StreamParser;

namespace {

const uint8_t* bytesOf(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}

} // namespace

TEST(ChecksumTest, Crc32KnownValues)
{
    EXPECT_EQ(CalcCrc32(bytesOf("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(CalcCrc32(bytesOf(""), 0), 0u);
    EXPECT_EQ(CalcCrc32(nullptr, 5), 0u);
    EXPECT_EQ(CalcCrc32(bytesOf("a"), 1), 0xE8B7BE43u);
}

// The reflected CRC-32 (polynomial 0xEDB88320) worked out bit by bit, as
// zlib's crc32 defines it; no table shared with the code under test.
uint32_t bitwiseCrc32(const std::vector<uint8_t>& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    return crc ^ 0xFFFFFFFFu;
}

TEST(ChecksumTest, Crc32MatchesBitwiseReference)
{
    std::mt19937 rng(12345);
    for (int nLen : {1, 3, 4, 7, 8, 255, 4096, 70001}) {
        std::vector<uint8_t> data(static_cast<size_t>(nLen));
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        EXPECT_EQ(CalcCrc32(data.data(), nLen), bitwiseCrc32(data)) << "length " << nLen;
    }
    // The reference itself agrees with the published check value.
    EXPECT_EQ(bitwiseCrc32(std::vector<uint8_t>{'1', '2', '3', '4', '5', '6', '7', '8', '9'}),
              0xCBF43926u);
}

TEST(ChecksumTest, WordSumByteSumXor)
{
    const uint8_t five[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(CalcWordSum(five, 5), 0x04030201u + 0x05u);
    EXPECT_EQ(CalcWordSum(five, 4), 0x04030201u);
    const uint8_t wrap[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(CalcWordSum(wrap, 11), 0x00030201u + 1u); // modulo 2^32, 3-byte tail
    EXPECT_EQ(CalcWordSum(nullptr, 4), 0u);

    const uint8_t sum[] = {0x80, 0x80, 0x05};
    EXPECT_EQ(CalcByteSum(sum, 3), 0x05);
    EXPECT_EQ(CalcByteSum(sum, 0), 0);

    const uint8_t x[] = {0x0F, 0xF0, 0x33};
    EXPECT_EQ(CalcByteXor(x, 3), 0xCC);
    EXPECT_EQ(CalcByteXor(x, 2), 0xFF);
    EXPECT_EQ(CalcByteXor(x, 1), 0); // a single byte gives 0
    EXPECT_EQ(CalcByteXor(nullptr, 3), 0);
}

TEST(ChecksumTest, BitExtractors)
{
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
