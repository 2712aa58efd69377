// The packager's shared routines: buffer growth, integer writers, time,
// checksums, bit readers, audio frame durations, Annex-B conversion, the lock.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "PackageTestUtil.h"
#include "package/AudioFrame.h"
#include "package/AvcConvert.h"
#include "package/PackBuffer.h"
#include "package/PackTime.h"
#include "package/PackUtils.h"
#include "package/SGMutex.h"

using namespace Kavro::StreamPackage;

namespace {
// The cast lets a string literal feed the byte routines. Callers pass the length themselves, so
// the closing NUL is not counted.
const uint8_t* bytesOf(const char* s)
{
    return reinterpret_cast<const uint8_t*>(s);
}
} // namespace

TEST(PackBufferTest, DoublesThenGrowsByHalfIn64KiBSteps)
{
    CPackBuffer b;
    EXPECT_EQ(b.Capacity(), 0);
    // 10 bytes bring the first 16384-byte block. The next 20000 make 20010, which no longer fits,
    // so the capacity doubles once to 32768.
    std::vector<uint8_t> data(20000, 0xAB);
    ASSERT_EQ(b.Append(data.data(), 10), 0);
    EXPECT_EQ(b.Capacity(), 16384);
    ASSERT_EQ(b.Append(data.data(), 20000), 0);
    EXPECT_EQ(b.Capacity(), 32768);
    EXPECT_EQ(b.Length(), 20010);
    EXPECT_EQ(b.Data()[20009], 0xAB);

    // Below 256 KiB (262144) a step doubles, so 256000 still becomes 512000. From there on it adds
    // half and rounds up to a multiple of 65536: 300000 gives 450000, rounded to 7 * 65536 =
    // 458752.
    const struct {
        int32_t nFrom, nTo;
    } cases[] = {{131072, 262144}, {262144, 393216}, {256000, 512000}, {300000, 458752}};
    for (const auto& c : cases) {
        CPackBuffer g;
        ASSERT_EQ(g.Alloc(c.nFrom), 0);
        // Three known bytes go in first, so that Grow is seen to carry over both the contents and
        // the length.
        ASSERT_EQ(g.AppendNoGrow("abc", 3), 0);
        ASSERT_EQ(g.Grow(), 0);
        EXPECT_EQ(g.Capacity(), c.nTo) << c.nFrom;
        EXPECT_EQ(g.Length(), 3);
        EXPECT_EQ(memcmp(g.Data(), "abc", 3), 0);
    }
}

TEST(PackBufferTest, LargeContentsAreAppendedInLinearTime)
{
    // 16 MiB in 4 KiB pieces, as a large frame or index table arrives: the
    // bytes moved by all growths together stay a small multiple of the size.
    const int32_t nTotal = 16 << 20;
    std::vector<uint8_t> piece(4096);
    CPackBuffer b;
    int nGrowths = 0;
    int64_t nMoved = 0;
    for (int32_t nDone = 0; nDone < nTotal; nDone += int32_t(piece.size())) {
        // Each piece is filled with its own index modulo 256, so a piece that is lost or misplaced
        // shows up in the byte checks at the end.
        for (size_t i = 0; i < piece.size(); ++i)
            piece[i] = static_cast<uint8_t>((nDone + int32_t(i)) / 4096);
        const int32_t nBefore = b.Capacity();
        ASSERT_EQ(b.Append(piece.data(), uint32_t(piece.size())), 0);
        // A change of capacity is taken as one growth. It is charged with nDone bytes, the
        // contents held before this append and so the most it had to copy.
        if (b.Capacity() != nBefore) {
            ++nGrowths;
            nMoved += nDone;
        }
    }
    EXPECT_EQ(b.Length(), nTotal);
    // Growing by a fixed 64 KiB would take about 256 growths for 16 MiB. Only steps that scale
    // with the size stay within these limits.
    EXPECT_LE(nGrowths, 20);
    EXPECT_LE(nMoved, 4 * int64_t(nTotal));
    EXPECT_LT(b.Capacity(), 2 * nTotal);
    EXPECT_EQ(b.Data()[nTotal - 1], static_cast<uint8_t>((nTotal - 1) / 4096));
    // Piece 5 arrives while the buffer is still small, so its bytes have survived the later moves.
    EXPECT_EQ(b.Data()[5 * 4096], 5);

    // One append larger than many steps moves the old bytes once.
    CPackBuffer one;
    ASSERT_EQ(one.Append("ab", 2), 0);
    std::vector<uint8_t> big(nTotal, 0x5C);
    ASSERT_EQ(one.Append(big.data(), uint32_t(big.size())), 0);
    EXPECT_EQ(one.Length(), nTotal + 2);
    EXPECT_GE(one.Capacity(), nTotal + 2);
    EXPECT_EQ(memcmp(one.Data(), "ab", 2), 0);
    EXPECT_EQ(one.Data()[nTotal + 1], 0x5C);

    // The cap: no step past INT32_MAX.
    EXPECT_EQ(CPackBuffer::NextCapacity(2000000000), INT32_MAX);
    // At INT32_MAX there is no larger size to step to, so the result is -1. From 2000000000, half
    // more would be 3000000000, which is cut to INT32_MAX instead.
    EXPECT_EQ(CPackBuffer::NextCapacity(INT32_MAX), -1);
}

TEST(PackBufferTest, ErrorsLeaveTheBufferAsItWas)
{
    CPackBuffer b;
    EXPECT_EQ(b.AppendNoGrow("x", 1), 4); // no block yet
    ASSERT_EQ(b.Alloc(4), 0);
    EXPECT_EQ(b.Data()[3], 0); // zeroed
    ASSERT_EQ(b.AppendNoGrow("abc", 3), 0);
    // 3 + 2 bytes exceed the 4 allocated. The append is refused whole, with no part of it copied,
    // and the length stays 3.
    EXPECT_EQ(b.AppendNoGrow("de", 2), 4);
    EXPECT_EQ(b.Length(), 3);
    // One byte would still fit here, so code 6 reports the null source and not a lack of room,
    // which is 4.
    EXPECT_EQ(b.AppendNoGrow(nullptr, 1), 6);
    EXPECT_EQ(b.Append(nullptr, 1), 6);
    EXPECT_EQ(b.Append("z", 0), 0);
    // Reset drops the contents but keeps the block for reuse, while Free gives up the block too.
    b.Reset();
    EXPECT_EQ(b.Length(), 0);
    EXPECT_EQ(b.Capacity(), 4);
    b.Free();
    EXPECT_EQ(b.Data(), nullptr);
}

TEST(PackUtilsTest, IntegerWriters)
{
    // The longest output is 16 bytes, which leaves room for the guard byte checked after each
    // write.
    uint8_t buf[20];
    const struct {
        int nWritten;
        std::vector<uint8_t> expect;
        // The lambdas capture nothing, so they convert to a plain function pointer and writers
        // with different parameters fit one table. The 64-bit writers take the low half first.
        // Descriptor sizes carry 7 bits per byte with the top bit set on all but the last, so 128
        // becomes 0x81 0x00.
        int (*write)(uint8_t*);
    } cases[] = {
        {1, {0x12}, [](uint8_t* p) { return PutU8(p, 0x3412); }},
        {2, {0x12, 0x34}, [](uint8_t* p) { return PutBE16(p, 0x1234); }},
        {3, {0x12, 0x34, 0x56}, [](uint8_t* p) { return PutBE24(p, 0x123456); }},
        {4, {0x12, 0x34, 0x56, 0x78}, [](uint8_t* p) { return PutBE32(p, 0x12345678); }},
        {8,
         {1, 2, 3, 4, 5, 6, 7, 8},
         [](uint8_t* p) { return PutBE64(p, 0x05060708, 0x01020304); }},
        {2, {0x34, 0x12}, [](uint8_t* p) { return PutLE16(p, 0x1234); }},
        {4, {0x78, 0x56, 0x34, 0x12}, [](uint8_t* p) { return PutLE32(p, 0x12345678); }},
        {8,
         {8, 7, 6, 5, 4, 3, 2, 1},
         [](uint8_t* p) { return PutLE64(p, 0x05060708, 0x01020304); }},
        {16,
         {4, 3, 2, 1, 8, 7, 6, 5, 0xC, 0xB, 0xA, 9, 0x10, 0xF, 0xE, 0xD},
         [](uint8_t* p) { return PutGuid(p, 0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10); }},
        {1, {0x7F}, [](uint8_t* p) { return PutDescriptorSize(p, 127); }},
        {2, {0x81, 0x00}, [](uint8_t* p) { return PutDescriptorSize(p, 128); }},
        {3, {0x81, 0x80, 0x00}, [](uint8_t* p) { return PutDescriptorSize(p, 16384); }},
        {4, {0x81, 0x80, 0x80, 0x00}, [](uint8_t* p) { return PutDescriptorSize(p, 2097152); }},
        {5, {0x31, 0x00, 0x01, 0x00, 0x01}, [](uint8_t* p) { return PutPesTimeStamp(p, 3, 0); }},
        {5,
         {0x27, 0xFF, 0xFF, 0xFF, 0xFF},
         [](uint8_t* p) { return PutPesTimeStamp(p, 2, 0xFFFFFFFF); }},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
        // The 0xEE fill exposes a writer that runs past its stated length, since the byte after
        // the expected ones must still hold it.
        memset(buf, 0xEE, sizeof(buf));
        EXPECT_EQ(cases[i].write(buf), cases[i].nWritten) << "case " << i;
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + cases[i].expect.size()), cases[i].expect)
            << "case " << i;
        EXPECT_EQ(buf[cases[i].expect.size()], 0xEE) << "case " << i;
    }
    // A null destination writes nothing and returns 0, so a caller adding up the returned sizes
    // does not advance.
    EXPECT_EQ(PutBE32(nullptr, 1), 0);
    EXPECT_EQ(PutLE64(nullptr, 1, 2), 0);
    EXPECT_EQ(PutDescriptorSize(nullptr, 1), 0);
}

TEST(PackUtilsTest, ChecksumsAndBits)
{
    EXPECT_EQ(Crc32(bytesOf("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(MpegCrc32(bytesOf("123456789"), 9), 0x0376E6E7u); // CRC-32/MPEG-2 check value
    EXPECT_EQ(Crc32(nullptr, 9), 0u);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    // The first four bytes form one little-endian word, and the leftover byte 5 is added as a word
    // of its own.
    EXPECT_EQ(SumLE32(five, 5), 0x04030201u + 5);
    EXPECT_EQ(SumBytes(five, 5), 15);
    EXPECT_EQ(XorBytes(five, 5), 1 ^ 2 ^ 3 ^ 4 ^ 5);
    // A single byte gives 0, not the byte's own value of 1.
    EXPECT_EQ(XorBytes(five, 1), 0);
    EXPECT_EQ(SumLE32(nullptr, 4), 0u);

    // Bits count from the most significant one, and the last argument is an exclusive end, not a
    // count. 0xB4 is 10110100, so bits 0 to 2 are 101, which is 5, and the range 3 to 3 is empty.
    EXPECT_EQ(GetBits8(0xB4, 0, 3), 5u);
    EXPECT_EQ(GetBits8(0xB4, 3, 3), 0u);
    EXPECT_EQ(GetBits8(0xB4, 4, 9), 0u); // past the width
    uint16_t w;
    // Copying keeps the bytes in stream order, and bit 0 is the top bit of the first byte in
    // memory. On a little-endian host w holds 0x3412, yet the full range reads as 0x1234.
    memcpy(&w, "\x12\x34", 2);
    EXPECT_EQ(GetBits16(w, 0, 16), 0x1234u);
    EXPECT_EQ(GetBits16(w, 4, 8), 0x2u);
    uint32_t d;
    memcpy(&d, "\x12\x34\x56\x78", 4);
    EXPECT_EQ(GetBits32(d, 24, 32), 0x78u);
    EXPECT_EQ(GetBits32(d, 0, 33), 0u);
    EXPECT_EQ(Swap16(0x1234), 0x3412);
    EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
    EXPECT_EQ(ReadBE16(bytesOf("\x12\x34")), 0x1234);

    EXPECT_EQ(EncodeTypeToWaveFormat(14), 6);
    EXPECT_EQ(EncodeTypeToWaveFormat(26), 255);
    EXPECT_EQ(EncodeTypeToWaveFormat(15), 16897);
    // Type 31 has no wave format here, although the audio duration test accepts it.
    EXPECT_EQ(EncodeTypeToWaveFormat(31), 0);
    EXPECT_EQ(EncodeTypeToWaveFormat(-1), 0);
}

TEST(PackTimeTest, PackedDateTimeAndEpochs)
{
    struct tm local = {};
    // tm_year counts from 1900 and tm_mon from 0, so 7 is August and comes back from the packed
    // value as 8.
    local.tm_year = 2016 - 1900;
    local.tm_mon = 7;
    local.tm_mday = 24;
    local.tm_hour = 10;
    local.tm_min = 20;
    local.tm_sec = 30;
    // With -1, mktime works out daylight saving itself, so the hour reads back as 10 in the local
    // time zone.
    local.tm_isdst = -1;
    uint32_t v = PackDateTime(static_cast<int64_t>(mktime(&local)));
    // The 32 bits hold, from the top, 6 for the year since 2000, 4 for the month, 5 for the day, 5
    // for the hour, and 6 each for minutes and seconds.
    EXPECT_EQ(v >> 26, 16u);
    EXPECT_EQ((v >> 22) & 0xF, 8u);
    EXPECT_EQ((v >> 17) & 0x1F, 24u);
    EXPECT_EQ((v >> 12) & 0x1F, 10u);
    EXPECT_EQ((v >> 6) & 0x3F, 20u);
    EXPECT_EQ(v & 0x3F, 30u);

    // The 1970 time must be read first. In the other order a second ticking over between the calls
    // would make the unsigned difference below wrap to a huge value.
    int64_t t1970 = GetTime1970();
    uint32_t t1904 = GetTime1904();
    EXPECT_LE(static_cast<uint32_t>(t1904 - static_cast<uint32_t>(t1970 + 2082844800LL)), 2u);
    EXPECT_NE(PackDateTime(0), 0u); // now
}

TEST(AudioFrameTest, Durations)
{
    std::vector<uint8_t> alaw(320, 0xD5);
    std::vector<uint8_t> adts = PackageTest::AdtsFrames(2, 200);
    // Two MPEG-1 Layer II frames at 128 kbit/s, 48 kHz: 384 bytes each.
    std::vector<uint8_t> mp2(768, 0);
    // Only the headers are filled in. The second must start exactly one frame length after the
    // first for the frame walk to find it.
    for (size_t off : {size_t(0), size_t(384)}) {
        mp2[off] = 0xFF;
        mp2[off + 1] = 0xFD; // MPEG-1, Layer II, no CRC
        mp2[off + 2] = 0x84; // index 8 (128 kbit/s), 48 kHz
    }
    // Two MPEG-2 Layer III frames at 64 kbit/s, 22.05 kHz: 576 samples and
    // 208 bytes each.
    std::vector<uint8_t> mp3(416, 0);
    for (size_t off : {size_t(0), size_t(208)}) {
        mp3[off] = 0xFF;
        mp3[off + 1] = 0xF3; // MPEG-2, Layer III, no CRC
        mp3[off + 2] = 0x80; // index 8 (64 kbit/s), 22.05 kHz
    }
    // Durations are whole milliseconds, rounded down. 320 bytes at 8000 Hz last 40 ms at one byte
    // per sample and 20 ms at two. Two ADTS frames hold 2 * 1024 samples, 42.67 ms at 48 kHz,
    // giving 42. A rate of 0 or an unknown type gives 0.
    const struct {
        int nEncodeType, nRate;
        const std::vector<uint8_t>* pData;
        int nExpect;
    } cases[] = {
        {14, 8000, &alaw, 40}, {22, 8000, &alaw, 40}, {16, 8000, &alaw, 20}, {26, 48000, &adts, 42},
        {31, 48000, &mp2, 48}, {31, 22050, &mp3, 52}, {26, 0, &adts, 0},     {99, 8000, &alaw, 0},
    };
    for (const auto& c : cases) {
        PackageFrame f = PackageTest::AudioFrame(*c.pData, 0, c.nEncodeType, c.nRate);
        EXPECT_EQ(GetAudioFrameDuration(&f), c.nExpect) << c.nEncodeType << " at " << c.nRate;
    }
    EXPECT_EQ(CountAdtsFrames(adts.data(), adts.size()), 2);
    // Five bytes are fewer than an ADTS header's seven, so no frame is counted.
    EXPECT_EQ(CountAdtsFrames(adts.data(), 5), 0);
    EXPECT_EQ(CountMpegAudioFrames(mp2.data(), mp2.size(), 48000), 2);
    EXPECT_EQ(CountMpegAudioFrames(mp3.data(), mp3.size(), 22050), 2);
    // The arguments are the raw header fields: version 3 is MPEG-1 and 2 is MPEG-2, while layer 1
    // is Layer III and 3 is Layer I. Version 1 is reserved and gives 0.
    EXPECT_EQ(MpegAudioSamplesPerFrame(3, 1), 1152);
    EXPECT_EQ(MpegAudioSamplesPerFrame(2, 1), 576);
    EXPECT_EQ(MpegAudioSamplesPerFrame(1, 2), 0);
    EXPECT_EQ(MpegAudioSamplesPerFrame(2, 3), 384);
    // Here the version is 1 for MPEG-1 or 25 for MPEG-2.5, not the raw header field, and the
    // result is in kbit/s.
    EXPECT_EQ(MpegAudioBitRate(1, 2, 14), 384);
    EXPECT_EQ(MpegAudioBitRate(25, 2, 1), 8);
    EXPECT_EQ(MpegAudioBitRate(1, 3, 5), 0);
    EXPECT_EQ(MpegAudioBitRate(1, 2, 15), 0);
}

TEST(AvcConvertTest, AnnexBToLengthPrefixed)
{
    CAvcConvert c;
    // One start code has four bytes and the other three, but both become a four-byte length. The
    // 11 input bytes therefore turn into 12, so the output can need more room than the input.
    const std::vector<uint8_t> in = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB};
    uint8_t out[32];
    ASSERT_EQ(c.AnnexBToAvcc(in.data(), in.size(), out, sizeof(out)), 12);
    const uint8_t expect[] = {0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 2, 0x68, 0xBB};
    EXPECT_EQ(memcmp(out, expect, 12), 0);
    EXPECT_EQ(c.AnnexBToAvcc(in.data(), in.size(), out, 11), 6); // the second unit does not fit
    EXPECT_EQ(c.AnnexBToAvcc(in.data(), in.size(), nullptr, 10), -1);
    EXPECT_EQ(c.AnnexBToAvcc(in.data(), in.size(), out, 0), -1);

    // The unit type is the low five bits of its first byte: 0x67 gives 7, 0x68 gives 8. The unit
    // is copied without start code or length.
    ASSERT_EQ(c.GetSps(in.data(), in.size(), out, sizeof(out)), 2);
    EXPECT_EQ(out[0], 0x67);
    ASSERT_EQ(c.GetPps(in.data(), in.size(), out, sizeof(out)), 2);
    EXPECT_EQ(out[1], 0xBB);
    EXPECT_EQ(c.GetPps(in.data(), in.size(), out, 1), 0); // does not fit
    const std::vector<uint8_t> noSps = {0, 0, 1, 0x65, 1, 2, 3};
    // A stream without the wanted unit gives 0, while a null output gives -1.
    EXPECT_EQ(c.GetSps(noSps.data(), noSps.size(), out, sizeof(out)), 0);
    EXPECT_EQ(c.GetSps(noSps.data(), noSps.size(), nullptr, 4), -1);
}

TEST(SGMutexTest, ScopedLockReleasesOnlyWhatItHolds)
{
    CSGMutex m;
    int nCounter = 0;
    auto work = [&] {
        for (int i = 0; i < 1000; ++i) {
            CSGAutoMutexLock lock(m);
            // The counter is a plain int, so the final 2000 depends on the lock keeping the two
            // threads apart.
            ++nCounter;
            lock.Unlock();
            lock.Unlock(); // a second leave does nothing
            lock.Lock();
            // The mutex itself counts repeated entries. If this call entered again, the single
            // release at the end of the scope would leave it held and the other thread would wait
            // forever.
            lock.Lock(); // a second enter does nothing
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(nCounter, 2000);
    m.Lock();
    m.Lock(); // the holder may enter again
    m.Unlock();
    m.Unlock();
}
