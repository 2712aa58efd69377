// The carry of CLogicData when input comes in small pieces: bytes are copied a
// bounded number of times (not once per piece), every observable value matches
// a plain model of the logical stream, and pointers handed out in a pass stay
// readable until the next SetData, whatever the pass's joins, Consume and the
// squeezing of the block at SetData do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {
class CLogicDataProbe {
public:
    static uint64_t Copied(const CLogicData& data) { return data.m_nCopied; }
    static int Start(const CLogicData& data) { return data.m_nStart; }
};
} // namespace StreamParser
} // namespace Kavro

using namespace Kavro::StreamParser;

namespace {

// Byte of the logical stream at an absolute offset.
uint8_t streamByte(uint64_t nOffset)
{
    return static_cast<uint8_t>((nOffset * 131u) ^ (nOffset >> 9));
}

std::vector<uint8_t> streamBytes(uint64_t nFrom, size_t nLen)
{
    std::vector<uint8_t> bytes(nLen);
    for (size_t i = 0; i < nLen; ++i)
        bytes[i] = streamByte(nFrom + i);
    return bytes;
}

bool holdsStream(const uint8_t* p, uint64_t nFrom, int nLen)
{
    for (int i = 0; i < nLen; ++i)
        if (p[i] != streamByte(nFrom + static_cast<uint64_t>(i)))
            return false;
    return true;
}

// The carry capacity a growable buffer reaches for a carry of nNeeded bytes.
int64_t steppedCapacity(int64_t nCapacity, int64_t nNeeded)
{
    while (nCapacity < nNeeded)
        nCapacity = CDynamicBuffer::NextCapacity(nCapacity);
    return nCapacity;
}

} // namespace

// --------------------------------------------------------------- copy cost

TEST(LogicDataCarryTest, CopiesEachByteABoundedNumberOfTimes)
{
    enum Keep { KEEP_ALL, FRAMES, SMALL_TAIL };
    struct Case {
        const char* name;
        int total;
        int piece;
        Keep keep;
        int frame; // FRAMES: frame length, read whole across the seam and then dropped
    };
    const Case cases[] = {
        {"1 MiB pending in 16-byte pieces", 1 << 20, 16, KEEP_ALL, 0},
        {"64 KiB pending in 64-byte pieces", 64 << 10, 64, KEEP_ALL, 0},
        {"200 KB frames in 1000-byte pieces", 1 << 21, 1000, FRAMES, 200000},
        {"40 KB frames in 100 KiB pieces", 1 << 22, 100 << 10, FRAMES, 40000},
        {"300 KB frames in 100 KiB pieces", 1 << 22, 100 << 10, FRAMES, 300000},
        {"3-byte tail in 7-byte pieces", 1 << 18, 7, SMALL_TAIL, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> stream = streamBytes(0, static_cast<size_t>(c.total));
        CLogicData data;
        ASSERT_EQ(0, data.Init());
        uint64_t nFrameStart = 0; // absolute offset of the frame being collected
        for (int pos = 0; pos < c.total; pos += c.piece) {
            const int n = std::min(c.piece, c.total - pos);
            ASSERT_EQ(0, data.SetData(const_cast<uint8_t*>(stream.data()) + pos, n));
            const int nSize = data.GetSize();
            int nKeep = 0;
            if (c.keep == SMALL_TAIL) {
                nKeep = std::max(nSize - 3, 0);
            } else if (c.keep == FRAMES) {
                for (;;) {
                    const int nRel = static_cast<int>(nFrameStart - data.GetStreamOffset());
                    if (nRel + c.frame > nSize)
                        break;
                    const uint8_t* p = data.GetData(nRel, c.frame);
                    ASSERT_NE(nullptr, p);
                    ASSERT_TRUE(holdsStream(p, nFrameStart, c.frame));
                    nFrameStart += static_cast<uint64_t>(c.frame);
                }
                nKeep = static_cast<int>(nFrameStart - data.GetStreamOffset());
            }
            ASSERT_EQ(0, data.Consume(nKeep));
        }
        if (c.keep == KEEP_ALL) {
            ASSERT_EQ(0, data.SetData(const_cast<uint8_t*>(stream.data()), 0));
            const uint8_t* p = data.GetData(0, c.total);
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(0, std::memcmp(p, stream.data(), stream.size()));
        }
        // Once per piece would be total * total / piece bytes.
        const uint64_t nCopied = CLogicDataProbe::Copied(data);
        EXPECT_LE(nCopied, 4u * static_cast<uint64_t>(c.total)) << nCopied;
    }
}

// ------------------------------------------------ a parser fed in small pieces

namespace {

// Test format: start code 00 00 01 F1, 32-bit big-endian payload length, payload.
class CLongBoxStream : public CStreamParseBase {
public:
    int GetStreamType() override { return STREAM_TYPE_UNKNOWN; }
    bool IsStartCode(uint32_t nCode) override { return nCode == 0x000001F1; }
    bool IsSyncCode(uint32_t nCode) override { return nCode == 0x000001F1; }
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override
    {
        const uint8_t* pLen = pData->GetData(nStart + 4, 4);
        if (pLen == nullptr)
            return false;
        const int64_t nWhole =
            8 + ((int64_t{pLen[0]} << 24) | (pLen[1] << 16) | (pLen[2] << 8) | pLen[3]);
        if (nWhole > pData->GetSize() - nStart)
            return false;
        pFrame->pFrame = pData->GetData(nStart, static_cast<int>(nWhole));
        if (pFrame->pFrame == nullptr)
            return false;
        pFrame->nFrameType = FRAME_TYPE_DATA;
        pFrame->nFrameLen = static_cast<int>(nWhole);
        pFrame->pFrameBody = pFrame->pFrame + 8;
        pFrame->nFrameBodyLen = static_cast<int>(nWhole - 8);
        return true;
    }
    void CheckFrame(CLogicData*, int, FrameInfo*) override {}
};

// Keeps the records of a pass with copies of their bytes, to check after the
// pass that the pointers still show them.
class CPassSink : public IFrameCallBack {
public:
    int OnFrame(FrameInfo* pFrame) override
    {
        records.push_back(*pFrame);
        copies.emplace_back(pFrame->pFrame, pFrame->pFrame + pFrame->nFrameLen);
        return 0;
    }
    std::vector<FrameInfo> records;
    std::vector<std::vector<uint8_t>> copies;
};

void appendBox(std::vector<uint8_t>& stream, uint32_t nPayload, uint8_t byFill)
{
    const uint8_t header[8] = {0,
                               0,
                               1,
                               0xF1,
                               static_cast<uint8_t>(nPayload >> 24),
                               static_cast<uint8_t>(nPayload >> 16),
                               static_cast<uint8_t>(nPayload >> 8),
                               static_cast<uint8_t>(nPayload)};
    stream.insert(stream.end(), header, header + 8);
    for (uint32_t i = 0; i < nPayload; ++i)
        stream.push_back(static_cast<uint8_t>(byFill + (i % 7) * 16)); // never 00 00 01
}

} // namespace

TEST(LogicDataCarryTest, ParserGetsAOneMegabyteFrameFedIn16BytePieces)
{
    std::vector<uint8_t> stream;
    appendBox(stream, 100, 0x11);
    appendBox(stream, 1 << 20, 0x22);
    appendBox(stream, 3000, 0x33);
    appendBox(stream, 5, 0x44);
    appendBox(stream, 8, 0x55);

    CLongBoxStream parser;
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    std::vector<size_t> lengths;
    size_t nAt = 0; // where the next frame lies in the stream
    for (size_t pos = 0; pos < stream.size(); pos += 16) {
        const size_t n = std::min<size_t>(16, stream.size() - pos);
        std::vector<uint8_t> piece(stream.begin() + pos, stream.begin() + pos + n);
        ASSERT_EQ(0, data.SetData(piece.data(), static_cast<int>(n)));
        CPassSink sink;
        ASSERT_EQ(0, parser.ParseData(&data, &sink));
        // After the pass's Consume the records still show their bytes.
        for (size_t k = 0; k < sink.records.size(); ++k) {
            const FrameInfo& f = sink.records[k];
            ASSERT_EQ(0, std::memcmp(f.pFrame, sink.copies[k].data(), sink.copies[k].size()));
            ASSERT_EQ(0, std::memcmp(stream.data() + nAt, f.pFrame, f.nFrameLen));
            nAt += static_cast<size_t>(f.nFrameLen);
            lengths.push_back(static_cast<size_t>(f.nFrameLen));
        }
    }
    EXPECT_EQ((std::vector<size_t>{108, (1u << 20) + 8, 3008, 13, 16}), lengths);
    EXPECT_LE(CLogicDataProbe::Copied(data), 4u * stream.size());
}

// ------------------------------------------- pointers and compaction in detail

TEST(LogicDataCarryTest, PointersOfAPassOutliveItsJoinsAndConsume)
{
    struct Held {
        const uint8_t* p;
        uint64_t offset; // of its first byte in the stream
        int len;
    };
    std::vector<Held> held;
    CLogicData data;
    auto take = [&](int pos, int len) {
        const uint8_t* p = data.GetData(pos, len);
        ASSERT_NE(nullptr, p);
        ASSERT_TRUE(holdsStream(p, data.GetStreamOffset() + pos, len));
        held.push_back({p, data.GetStreamOffset() + pos, len});
    };
    // The caller may reuse its piece once the pass is over: what the pass
    // handed out of the carry must still show the stream.
    auto checkAfterPass = [&](std::vector<uint8_t>& piece) {
        std::memset(piece.data(), 0xAB, piece.size());
        for (const Held& h : held)
            EXPECT_TRUE(holdsStream(h.p, h.offset, h.len)) << h.offset;
        held.clear();
    };
    auto remainIs = [&](uint64_t offset, int len) {
        uint8_t* remain = nullptr;
        int remainLen = 0;
        ASSERT_EQ(0, data.GetRemainData(&remain, &remainLen));
        ASSERT_EQ(len, remainLen);
        EXPECT_TRUE(holdsStream(remain, offset, len));
    };

    ASSERT_EQ(0, data.Init());
    std::vector<uint8_t> a = streamBytes(0, 10000);
    ASSERT_EQ(0, data.SetData(a.data(), 10000));
    ASSERT_EQ(0, data.Consume(1000)); // carry: 9000 bytes from offset 1000

    // Joins first fit the block, then move the carry to a bigger one.
    std::vector<uint8_t> b = streamBytes(10000, 30000);
    ASSERT_EQ(0, data.SetData(b.data(), 30000));
    ASSERT_EQ(1000u, data.GetStreamOffset());
    take(0, 9000);
    take(8000, 4000);
    take(5000, 20000);
    EXPECT_EQ(b.data() + 21000, data.GetData(30000, 9000)); // input only
    ASSERT_EQ(0, data.Consume(38000)); // 1000-byte tail copied behind the carry
    remainIs(39000, 1000);
    checkAfterPass(b);

    // The tail sits behind 25000 dead bytes: SetData moves it to the front.
    std::vector<uint8_t> c = streamBytes(40000, 70000);
    ASSERT_EQ(0, data.SetData(c.data(), 70000));
    EXPECT_EQ(0, CLogicDataProbe::Start(data));
    EXPECT_EQ(39000u, data.GetStreamOffset());
    ASSERT_EQ(71000, data.GetSize());
    take(0, 1000);
    take(500, 2000);
    // The tail does not fit behind the carry: Consume moves to a bigger block.
    ASSERT_EQ(0, data.Consume(2000));
    remainIs(41000, 69000);
    checkAfterPass(c);

    std::vector<uint8_t> d = streamBytes(110000, 10);
    ASSERT_EQ(0, data.SetData(d.data(), 10));
    ASSERT_EQ(69010, data.GetSize());
    const uint8_t* p = data.GetData(0, 69010);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(holdsStream(p, 41000, 69010));
}

TEST(LogicDataCarryTest, CarryBehindADeadFrontIsNotMovedDuringThePass)
{
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    std::vector<uint8_t> a = streamBytes(0, 10000);
    ASSERT_EQ(0, data.SetData(a.data(), 10000));
    ASSERT_EQ(0, data.Consume(0));
    std::vector<uint8_t> b = streamBytes(10000, 4000);
    ASSERT_EQ(0, data.SetData(b.data(), 4000));
    ASSERT_EQ(0, data.Consume(3000));

    // 3000 dead bytes stay in front of the 11000 carried ones (fewer dead
    // than live). A join then needs more room than is left behind them.
    std::vector<uint8_t> c = streamBytes(14000, 6000);
    ASSERT_EQ(0, data.SetData(c.data(), 6000));
    ASSERT_EQ(3000, CLogicDataProbe::Start(data));
    const uint8_t* carry = data.GetData(0, 11000);
    ASSERT_NE(nullptr, carry);
    const uint8_t* joined = data.GetData(10000, 4000);
    ASSERT_NE(nullptr, joined);
    EXPECT_TRUE(holdsStream(joined, 13000, 4000));
    ASSERT_EQ(0, data.Consume(17000));
    std::memset(c.data(), 0, c.size());
    EXPECT_TRUE(holdsStream(carry, 3000, 11000));
}

// Random passes against a model of the logical stream: sizes, offsets,
// capacity, bytes, the kept tail, and every pointer of a pass read back after
// its Consume with the caller's piece already overwritten.
TEST(LogicDataCarryTest, MatchesAModelOverRandomPasses)
{
    std::mt19937 rng(20240601);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };

    CLogicData data;
    ASSERT_EQ(0, data.Init());
    uint64_t nOffset = 0;      // absolute offset of logical position 0
    int nCarry = 0;            // bytes carried into the pass
    int64_t nCapacity = 16384; // carry capacity as a growable buffer would have it
    uint64_t nFed = 0;
    bool bKeepAll = false;
    for (int pass = 0; pass < 400; ++pass) {
        if (pass % 40 == 0)
            bKeepAll = !bKeepAll && pass > 0; // streaks that grow the carry past 256 KiB
        const int nPiece = pick(0, 4) == 0 ? pick(0, 16) : pick(1, 12000);
        // One byte more, so that an empty piece still has an address.
        std::vector<uint8_t> piece =
            streamBytes(nOffset + static_cast<uint64_t>(nCarry), static_cast<size_t>(nPiece) + 1);
        ASSERT_EQ(0, data.SetData(piece.data(), nPiece));
        nFed += static_cast<uint64_t>(nPiece);
        const int nSize = nCarry + nPiece;
        ASSERT_EQ(nSize, data.GetSize());
        ASSERT_EQ(nOffset, data.GetStreamOffset());
        ASSERT_EQ(nCapacity + nPiece, data.GetCapacity());

        struct Held {
            const uint8_t* p;
            int pos;
            int len;
        };
        std::vector<Held> held;
        int nSeam = nCarry; // joins move it right
        auto read = [&]() {
            const int pos = pick(0, nSize - 1);
            const int len = pick(1, nSize - pos);
            if (pick(0, 3) == 0) {
                ASSERT_EQ(streamByte(nOffset + pos), data.GetByte(pos));
                return;
            }
            const uint8_t* p = data.GetData(pos, len);
            ASSERT_NE(nullptr, p);
            ASSERT_TRUE(holdsStream(p, nOffset + pos, len));
            const bool bIntoInput = pos >= nSeam;
            EXPECT_EQ(bIntoInput, p >= piece.data() && p < piece.data() + nPiece);
            if (!bIntoInput) {
                if (pos + len > nSeam) {
                    nSeam = pos + len;
                    nCapacity = steppedCapacity(nCapacity, nSeam);
                }
                held.push_back({p, pos, len});
            }
            ASSERT_EQ(nCapacity + (nSize - nSeam), data.GetCapacity());
        };
        const int nReads = nSize > 0 ? pick(0, 6) : 0;
        for (int r = 0; r < nReads; ++r)
            ASSERT_NO_FATAL_FAILURE(read());

        // Where the pass ends: keep all, a tail, nothing, an invalid position,
        // no Consume at all, or a first Consume replaced by a second.
        int nKeep = nSize;
        bool bKept = true;
        const int how = pick(0, 9);
        if (bKeepAll || how <= 3) {
            nKeep = bKeepAll ? 0 : pick(std::max(nSize - 8, 0), nSize);
            ASSERT_EQ(0, data.Consume(nKeep));
        } else if (how <= 6) {
            nKeep = pick(0, nSize);
            ASSERT_EQ(0, data.Consume(nKeep));
        } else if (how == 7) {
            ASSERT_EQ(PARSER_ERR_PARAM, data.Consume(nSize + 1));
            bKept = false;
        } else if (how == 8) {
            bKept = false;
        } else {
            ASSERT_EQ(0, data.Consume(pick(0, nSize)));
            nKeep = pick(0, nSize);
            ASSERT_EQ(0, data.Consume(nKeep));
        }
        // Reads after Consume (joins among them) leave the kept tail as it was.
        if (nSize > 0 && pick(0, 3) == 0) {
            ASSERT_NO_FATAL_FAILURE(read());
            ASSERT_NO_FATAL_FAILURE(read());
        }
        std::memset(piece.data(), 0xA5, piece.size());
        for (const Held& h : held)
            ASSERT_TRUE(holdsStream(h.p, nOffset + h.pos, h.len))
                << "pass " << pass << " pos " << h.pos;
        uint8_t* remain = nullptr;
        int remainLen = -1;
        ASSERT_EQ(0, data.GetRemainData(&remain, &remainLen));
        ASSERT_EQ(bKept ? nSize - nKeep : 0, remainLen);
        if (remainLen > 0) {
            ASSERT_TRUE(holdsStream(remain, nOffset + nKeep, remainLen));
        }

        const int nDropped = bKept ? nKeep : nSize;
        nOffset += static_cast<uint64_t>(nDropped);
        nCarry = nSize - nDropped;
        if (nCarry > 0)
            nCapacity = steppedCapacity(nCapacity, nCarry);
    }
    EXPECT_LE(CLogicDataProbe::Copied(data), 4 * nFed);

    ASSERT_EQ(0, data.Reset());
    EXPECT_EQ(0, data.GetSize());
    EXPECT_EQ(0u, data.GetStreamOffset());
    EXPECT_EQ(nCapacity, data.GetCapacity()); // Reset empties without shrinking
}
