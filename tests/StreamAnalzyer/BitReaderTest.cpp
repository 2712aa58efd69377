/*
 * Tests the MSB-first bit reader on fixed-width fields, Exp-Golomb codes, skipping and alignment,
 * and on data that runs out. Fixtures are either hand-written bytes or the output of a small bit
 * writer whose encoding mirrors what the reader decodes. Init attaches a buffer and its length in
 * bytes, and later reads advance one shared bit position, while peeking leaves it alone. Running
 * past the end sets an error flag that stays up until the next Init, and the position stops at the
 * end of the data.
 */
#include "StreamAnalzyer/BitReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace Kavro::StreamParser;

namespace {

// Packs bits MSB first, for building small fixtures.
struct BitWriter {
    std::vector<uint8_t> bytes;
    // Bits written so far; modulo 8 it gives the place in the last byte, and 0 means a new byte is
    // due.
    int nBits = 0;
    // Writes the low n bits of v, highest first, so put(5, 3) appends 101. A count of 0 writes
    // nothing.
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (nBits % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= static_cast<uint8_t>(0x80 >> (nBits % 8));
            ++nBits;
        }
    }
    // Writes v + 1 in binary after as many zeros as it has bits below its top one. For 7, x is 8
    // and len is 3, giving 000 1 000.
    void putUE(uint32_t v)
    {
        // 64 bits wide so that adding 1 to 0xFFFFFFFF does not wrap to 0.
        uint64_t x = static_cast<uint64_t>(v) + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        put(0, len);
        put(1, 1);
        // The mask removes the top 1, which has already been written.
        if (len)
            put(static_cast<uint32_t>(x & ((uint64_t(1) << len) - 1)), len);
    }
};

} // namespace

TEST(BitReaderTest, FreshReaderIsEmpty)
{
    CBitReader r;
    EXPECT_EQ(r.GetLength(), 0);
    EXPECT_EQ(r.GetBitPos(), 0);
    EXPECT_EQ(r.PeekBits(8), 0u);
}

TEST(BitReaderTest, ExpGolombCodes)
{
    // 1, 010, 011, 00100
    const uint8_t data[] = {0xA6, 0x40};
    CBitReader r;
    r.Init(data, 2);
    EXPECT_EQ(r.ReadUE(), 0u);
    EXPECT_EQ(r.ReadUE(), 1u);
    EXPECT_EQ(r.ReadUE(), 2u);
    EXPECT_EQ(r.ReadUE(), 3u);
    EXPECT_EQ(r.GetBitPos(), 12);
    // The same four codes read as signed: odd values k map to (k + 1) / 2 and even ones to -k / 2,
    // so 1, 2, 3 become 1, -1, 2.
    r.Init(data, 2);
    EXPECT_EQ(r.ReadSE(), 0);
    EXPECT_EQ(r.ReadSE(), 1);
    EXPECT_EQ(r.ReadSE(), -1);
    EXPECT_EQ(r.ReadSE(), 2);
    EXPECT_FALSE(r.HasError());
}

TEST(BitReaderTest, RoundTripAcrossWordBoundaries)
{
    BitWriter w;
    // 0xFFFFFFFE is the largest value tested because ReadUE returns 0xFFFFFFFF on failure.
    const uint32_t ues[] = {0, 7, 255, 65535, 1000000, 0x7FFFFFFF, 0xFFFFFFFE};
    const int32_t ses[] = {0, 5, -5, 1 << 20, -(1 << 20), 0x7FFFFFFF, -0x7FFFFFFF};
    for (uint32_t u : ues)
        w.putUE(u);
    // The inverse of the signed mapping: 5 is written as 9 and -5 as 10.
    for (int32_t s : ses)
        w.putUE(s > 0 ? 2u * static_cast<uint32_t>(s) - 1 : 2u * static_cast<uint32_t>(-s));
    w.put(0x5, 3);
    w.put(0xDEADBEEF, 32);
    w.put(1, 1);
    CBitReader r;
    r.Init(w.bytes.data(), static_cast<int>(w.bytes.size()));
    for (uint32_t u : ues)
        EXPECT_EQ(r.ReadUE(), u);
    for (int32_t s : ses)
        EXPECT_EQ(r.ReadSE(), s);
    EXPECT_EQ(r.ReadBits(3), 5u);
    EXPECT_EQ(r.PeekBits(32), 0xDEADBEEFu);
    EXPECT_EQ(r.ReadBits(32), 0xDEADBEEFu);
    EXPECT_EQ(r.ReadBit(), 1u);
    EXPECT_EQ(r.GetBitPos(), w.nBits);
    EXPECT_FALSE(r.HasError());
}

TEST(BitReaderTest, ReadBits32AtOffset5)
{
    const uint8_t data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11};
    CBitReader r;
    r.Init(data, 9);
    r.SkipBits(5);
    // Bits 5 to 36 are the low 27 bits of the first word followed by the top 5 of the second:
    // 0x468ACF00 | 0x13.
    uint32_t expect = (0x12345678u << 5) | (0x9ABCDEF0u >> 27);
    EXPECT_EQ(r.PeekBits(32), expect);
    EXPECT_EQ(r.ReadBits(32), expect);
    EXPECT_EQ(r.GetBitPos(), 37);
    // These 27 bits end the second word at bit 64, so the next read takes the ninth byte alone.
    EXPECT_EQ(r.ReadBits(27), 0x9ABCDEF0u & 0x07FFFFFFu);
    EXPECT_EQ(r.ReadBits(8), 0x11u);
    EXPECT_FALSE(r.HasError());
}

TEST(BitReaderTest, SkipAndByteAlign)
{
    const uint8_t data[] = {0xFF, 0x00, 0xAB, 0xCD, 0xEF, 0x01};
    CBitReader r;
    r.Init(data, 6);
    r.SkipBits(0);
    EXPECT_EQ(r.GetBitPos(), 0);
    // On a byte boundary this does not move; from bit 3 it goes on to bit 8.
    r.ByteAlign();
    EXPECT_EQ(r.GetBitPos(), 0);
    r.SkipBits(3);
    r.ByteAlign();
    EXPECT_EQ(r.GetBitPos(), 8);
    r.SkipBits(8);
    EXPECT_EQ(r.ReadBits(16), 0xABCDu);
    r.SkipBits(32); // only 16 bits left: stops at the end
    EXPECT_TRUE(r.HasError());
    EXPECT_EQ(r.GetBitPos(), 48);
}

// Each reader gets an exact-size heap copy so ASan sees any read past it.
TEST(BitReaderTest, NeverReadsPastItsData)
{
    struct Case {
        std::vector<uint8_t> bytes;
        const char* what;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00}, "zeros shorter than a word"},
        {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "zeros over two words"},
        {{0x00, 0x01}, "ue prefix longer than the suffix left"},
        {{0xFF}, "one byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<uint8_t[]> copy(new uint8_t[c.bytes.size()]);
        memcpy(copy.get(), c.bytes.data(), c.bytes.size());
        int nLen = static_cast<int>(c.bytes.size());
        CBitReader r;
        r.Init(copy.get(), nLen);
        // Each round asks for well over 64 bits, so even the 72-bit case is soon used up and the
        // remaining rounds call a reader already at its end.
        for (int i = 0; i < 100; ++i) {
            r.PeekBits(32);
            r.ReadUE();
            r.ReadSE();
            r.ReadBits(32);
            r.SkipBits(32);
            r.ByteAlign();
        }
        EXPECT_TRUE(r.HasError());
        EXPECT_EQ(r.GetBitPos(), 8 * nLen);
        EXPECT_EQ(r.ReadBits(32), 0u); // past the end reads zeros
    }
}

TEST(BitReaderTest, MalformedExpGolombFails)
{
    // 32 zero bits then a 1: no 32-bit ue(v) has such a code.
    const uint8_t tooLong[] = {0, 0, 0, 0, 0x80, 0, 0, 0, 0};
    CBitReader r;
    r.Init(tooLong, 9);
    EXPECT_EQ(r.ReadUE(), 0xFFFFFFFFu);
    EXPECT_TRUE(r.HasError());

    // 0001 001 gives 8; the last bit and then the end of the data.
    const uint8_t cut[] = {0x12};
    // Init on a used reader also clears the error left by the previous case, as the check after
    // the next two reads shows.
    r.Init(cut, 1);
    EXPECT_EQ(r.ReadUE(), 8u);
    EXPECT_EQ(r.ReadBits(1), 0u);
    EXPECT_FALSE(r.HasError());
    // A failed ReadSE returns 0, which is also a valid value, so HasError is what tells them
    // apart.
    EXPECT_EQ(r.ReadSE(), 0);
    EXPECT_TRUE(r.HasError());

    // 0000 0001 then 7 suffix bits that are not there.
    const uint8_t shortSuffix[] = {0x01};
    r.Init(shortSuffix, 1);
    EXPECT_EQ(r.ReadUE(), 0xFFFFFFFFu);
    EXPECT_TRUE(r.HasError());
    EXPECT_EQ(r.GetBitPos(), 8);

    r.Init(nullptr, 10); // null data behaves as empty
    EXPECT_EQ(r.GetLength(), 0);
    EXPECT_EQ(r.ReadUE(), 0xFFFFFFFFu);
    EXPECT_TRUE(r.HasError());
}
