// CDynamicBuffer, CPassBuffer, CLogicData and the small parse-buffer utilities.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/PassBuffer.h"

using namespace Kavro::StreamParser;

namespace {

std::vector<uint8_t> counting(size_t n, int from = 0)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(from + static_cast<int>(i));
    return bytes;
}

// A CLogicData whose carry holds `carry` and whose input is `input`.
void fill(CLogicData& data, std::vector<uint8_t>& carry, std::vector<uint8_t>& input)
{
    ASSERT_EQ(0, data.Init());
    ASSERT_EQ(0, data.SetData(carry.data(), static_cast<int>(carry.size())));
    ASSERT_EQ(0, data.Consume(0));
    ASSERT_EQ(0, data.SetData(input.data(), static_cast<int>(input.size())));
}

} // namespace

// ------------------------------------------------------------ CDynamicBuffer

TEST(DynamicBufferTest, GrowthSteps)
{
    CDynamicBuffer buf;
    const int expected[] = {16384, 32768, 65536, 131072, 262144, 327680, 393216, 458752};
    for (int capacity : expected) {
        ASSERT_EQ(0, buf.Grow(false));
        EXPECT_EQ(capacity, buf.GetCapacity());
    }
}

TEST(DynamicBufferTest, AppendGrowsAsNeeded)
{
    struct Case {
        std::vector<int> appends;
        int capacity;
    };
    const Case cases[] = {
        {{20000}, 32768},      {{16384}, 16384},   {{16384, 1}, 32768},
        {{100, 0, -5}, 16384}, {{300000}, 327680}, {{262144, 1}, 327680},
    };
    for (const Case& c : cases) {
        CDynamicBuffer buf;
        std::vector<uint8_t> all;
        for (int n : c.appends) {
            std::vector<uint8_t> bytes = counting(n > 0 ? n : 1, static_cast<int>(all.size()));
            ASSERT_EQ(0, buf.Append(bytes.data(), n));
            bytes.resize(n > 0 ? n : 0);
            all.insert(all.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(c.capacity, buf.GetCapacity()) << c.appends[0];
        ASSERT_EQ(static_cast<int>(all.size()), buf.GetSize());
        EXPECT_EQ(0, std::memcmp(all.data(), buf.GetData(), all.size()));
    }
}

// A long frame gathered a transport packet at a time: the capacity still
// steps by 64 KiB past the doubling limit, but the bytes move only when the
// block itself is full, and the block grows geometrically, so 16 MiB costs a
// few moves instead of one whole copy every 64 KiB.
TEST(DynamicBufferTest, LongAppendsMoveTheBytesAFewTimes)
{
    for (bool bKeepOld : {false, true}) {
        SCOPED_TRACE(bKeepOld);
        CDynamicBuffer buf;
        const std::vector<uint8_t> piece = counting(184, 5);
        const int nPieces = (16 << 20) / 184;
        int nMoves = 0;
        const uint8_t* pLast = nullptr;
        for (int i = 0; i < nPieces; ++i) {
            ASSERT_EQ(0, buf.Append(piece.data(), 184, bKeepOld));
            if (buf.GetData() != pLast) {
                ++nMoves;
                pLast = buf.GetData();
            }
            ASSERT_LE(buf.GetSize(), buf.GetCapacity());
        }
        const int64_t nBytes = static_cast<int64_t>(nPieces) * 184;
        // The capacity is the stepped one: the first step at or above the size.
        EXPECT_GE(buf.GetCapacity(), nBytes);
        EXPECT_LT(buf.GetCapacity() - nBytes, CDynamicBuffer::kLinearStep);
        EXPECT_LE(nMoves, 20);
        EXPECT_EQ(0, std::memcmp(buf.GetData() + (nBytes - 184), piece.data(), 184));
        EXPECT_EQ(0, std::memcmp(buf.GetData(), piece.data(), 184));
    }

    // A keep-old growth that stays in its block keeps no old block: the
    // pointers handed out before still point into the block in use.
    CDynamicBuffer buf;
    const std::vector<uint8_t> big = counting(300000, 2);
    ASSERT_EQ(0, buf.Append(big.data(), static_cast<int>(big.size()), true));
    ASSERT_EQ(0, buf.Grow(true)); // 393216: a new block, 1.5 times the last
    const uint8_t* pBlock = buf.GetData();
    EXPECT_NE(nullptr, buf.m_pOldData);
    ASSERT_EQ(0, buf.Grow(true)); // 458752 fits the block
    EXPECT_EQ(458752, buf.GetCapacity());
    EXPECT_EQ(pBlock, buf.GetData());
    EXPECT_EQ(nullptr, buf.m_pOldData);
    EXPECT_EQ(0, std::memcmp(buf.GetData(), big.data(), big.size()));
    // Reserve past the capacity but within the block gives zeroed bytes.
    ASSERT_EQ(0, buf.Reserve(470000));
    EXPECT_EQ(470000, buf.GetCapacity());
    EXPECT_EQ(0, buf.GetData()[0]);
    EXPECT_EQ(0, buf.GetData()[469999]);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUFFERS_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BUFFERS_TEST_ASAN 1
#endif
#ifdef BUFFERS_TEST_ASAN
// The spare bytes of a block past its capacity stay out of bounds for the
// address sanitizer.
TEST(DynamicBufferDeathTest, WritingPastTheCapacityIsCaught)
{
    CDynamicBuffer buf;
    const std::vector<uint8_t> big = counting(300000, 2);
    ASSERT_EQ(0, buf.Append(big.data(), static_cast<int>(big.size())));
    ASSERT_EQ(0, buf.Grow(false));
    ASSERT_EQ(393216, buf.GetCapacity());
    ASSERT_GT(buf.m_nAllocated, buf.GetCapacity());
    uint8_t* volatile pData = buf.GetData();
    pData[393215] = 1;
    EXPECT_DEATH(pData[393216] = 1, "use-after-poison");
}
#endif

TEST(DynamicBufferTest, ResultCodes)
{
    CDynamicBuffer buf;
    const uint8_t byte = 1;
    EXPECT_EQ(PARSER_ERR_PARAM, buf.Append(nullptr, 4));
    EXPECT_EQ(PARSER_ERR_PARAM, buf.TryAppend(nullptr, 4));
    EXPECT_EQ(PARSER_ERR_CAPACITY, buf.TryAppend(&byte, 1)); // no capacity yet
    ASSERT_EQ(0, buf.Reserve(4));
    std::vector<uint8_t> four = counting(4);
    EXPECT_EQ(0, buf.TryAppend(four.data(), 4));
    EXPECT_EQ(PARSER_ERR_CAPACITY, buf.TryAppend(&byte, 1));
    EXPECT_EQ(4, buf.GetSize());
}

TEST(DynamicBufferTest, ReserveAndClearEmptyWithoutShrinking)
{
    CDynamicBuffer buf;
    ASSERT_EQ(0, buf.Reserve(100));
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(0, buf.GetData()[i]);
    std::vector<uint8_t> bytes = counting(50, 1);
    ASSERT_EQ(0, buf.Append(bytes.data(), 50));
    uint8_t* block = buf.GetData();

    // A length within the capacity empties the buffer and leaves the bytes.
    ASSERT_EQ(0, buf.Reserve(60));
    EXPECT_EQ(0, buf.GetSize());
    EXPECT_EQ(100, buf.GetCapacity());
    EXPECT_EQ(block, buf.GetData());
    EXPECT_EQ(0, std::memcmp(bytes.data(), buf.GetData(), 50));

    ASSERT_EQ(0, buf.Append(bytes.data(), 50));
    ASSERT_EQ(0, buf.Clear());
    EXPECT_EQ(0, buf.GetSize());
    EXPECT_EQ(100, buf.GetCapacity());

    // A longer length gives a new zeroed block.
    ASSERT_EQ(0, buf.Reserve(200));
    EXPECT_EQ(200, buf.GetCapacity());
    EXPECT_EQ(0, buf.GetData()[0]);
}

TEST(DynamicBufferTest, KeepOldKeepsTheReplacedBlockReadable)
{
    CDynamicBuffer buf;
    std::vector<uint8_t> bytes = counting(1000, 3);
    ASSERT_EQ(0, buf.Append(bytes.data(), 1000));
    const uint8_t* before = buf.GetData();

    ASSERT_EQ(0, buf.Grow(true));
    EXPECT_EQ(before, buf.m_pOldData);
    EXPECT_EQ(1000, buf.m_nOldSize);
    EXPECT_EQ(0, std::memcmp(before, bytes.data(), 1000)); // still readable
    EXPECT_EQ(0, std::memcmp(buf.GetData(), bytes.data(), 1000));

    // An append that needs several steps keeps the block the bytes were in
    // before the call, not an intermediate one.
    const uint8_t* second = buf.GetData();
    std::vector<uint8_t> big = counting(200000, 9);
    ASSERT_EQ(0, buf.Append(big.data(), static_cast<int>(big.size()), true));
    EXPECT_EQ(second, buf.m_pOldData);
    EXPECT_EQ(0, std::memcmp(second, bytes.data(), 1000));
    EXPECT_EQ(262144, buf.GetCapacity());

    ASSERT_EQ(0, buf.Clear());
    EXPECT_EQ(nullptr, buf.m_pOldData);
    EXPECT_EQ(0, buf.m_nOldSize);

    // Without keep-old nothing is kept.
    ASSERT_EQ(0, buf.Append(big.data(), 100));
    ASSERT_EQ(0, buf.Grow(false));
    EXPECT_EQ(nullptr, buf.m_pOldData);
    EXPECT_EQ(0, std::memcmp(buf.GetData(), big.data(), 100));
}

// ---------------------------------------------------------------- CLogicData

TEST(LogicDataTest, ReadsAcrossTheSeam)
{
    std::vector<uint8_t> carry = counting(10, 0);
    std::vector<uint8_t> input = counting(100, 10);
    CLogicData data;
    fill(data, carry, input);
    ASSERT_EQ(110, data.GetSize());
    const int capacity = data.GetCapacity();

    // Straddling read: joined into the carry, the input shrinks by 2.
    const uint8_t* p = data.GetData(8, 4);
    ASSERT_NE(nullptr, p);
    EXPECT_FALSE(p >= input.data() && p < input.data() + input.size());
    EXPECT_EQ(0, std::memcmp(p, counting(4, 8).data(), 4));
    EXPECT_EQ(110, data.GetSize());
    EXPECT_EQ(capacity - 2, data.GetCapacity());

    // Reads behind the seam point into the input itself.
    EXPECT_EQ(input.data() + 50, data.GetData(60, 10));
    for (int i : {0, 9, 10, 11, 12, 109})
        EXPECT_EQ(i, data.GetByte(i)) << i;
    EXPECT_EQ(0, data.GetByte(110));
    EXPECT_EQ(0, data.GetByte(-1));

    uint16_t word = 0;
    EXPECT_TRUE(data.GetWordBE(10, &word)); // in the moved bytes
    EXPECT_EQ(0x0A0B, word);
    EXPECT_TRUE(data.GetWordBE(11, &word)); // across the new seam
    EXPECT_EQ(0x0B0C, word);
    EXPECT_FALSE(data.GetWordBE(109, &word));

    struct Range {
        int pos, len;
        bool ok;
    };
    const Range ranges[] = {{109, 1, true},  {109, 2, false}, {-1, 1, false}, {0, 110, true},
                            {0, 111, false}, {110, 0, false}, {5, -1, false}, {0, 0, true}};
    for (const Range& r : ranges)
        EXPECT_EQ(r.ok, data.GetData(r.pos, r.len) != nullptr) << r.pos << "," << r.len;
}

TEST(LogicDataTest, EarlierPointersSurviveLaterJoinsOfThePass)
{
    std::vector<uint8_t> carry = counting(10, 0);
    std::vector<uint8_t> input = counting(200000, 10);
    CLogicData data;
    fill(data, carry, input);

    const uint8_t* first = data.GetData(5, 10);     // small join, carry does not grow
    const uint8_t* second = data.GetData(5, 50000); // carry grows twice
    const uint8_t* third = data.GetData(0, 150000); // and again
    ASSERT_TRUE(first && second && third);
    for (const uint8_t* p : {first, second, third + 5})
        for (int i = 0; i < 10; ++i)
            ASSERT_EQ(static_cast<uint8_t>(5 + i), p[i]);
    EXPECT_EQ(static_cast<uint8_t>(50004), second[49999]);
}

TEST(LogicDataTest, ConsumeKeepsTheTailForTheNextPiece)
{
    struct Case {
        int consume;
        int result;
        int kept;
    };
    // carry 10 + input 100
    const Case cases[] = {{0, 0, 110},
                          {109, 0, 1},
                          {5, 0, 105},
                          {30, 0, 80},
                          {110, 0, 0},
                          {111, PARSER_ERR_PARAM, 0},
                          {-1, PARSER_ERR_PARAM, 0}};
    for (const Case& c : cases) {
        std::vector<uint8_t> carry = counting(10, 0);
        std::vector<uint8_t> input = counting(100, 10);
        CLogicData data;
        fill(data, carry, input);
        EXPECT_EQ(c.result, data.Consume(c.consume)) << c.consume;
        uint8_t* remain = nullptr;
        int remainLen = -1;
        ASSERT_EQ(0, data.GetRemainData(&remain, &remainLen));
        EXPECT_EQ(c.kept, remainLen) << c.consume;
        if (c.kept > 0) {
            EXPECT_EQ(0, std::memcmp(remain, counting(c.kept, 110 - c.kept).data(), c.kept));
        }

        // The next piece follows the kept bytes; offsets count what was dropped.
        std::vector<uint8_t> next = counting(5, 110);
        ASSERT_EQ(0, data.SetData(next.data(), 5));
        ASSERT_EQ(c.kept + 5, data.GetSize()) << c.consume;
        EXPECT_EQ(110 - c.kept, static_cast<int>(data.GetStreamOffset()));
        for (int i = 0; i < data.GetSize(); ++i)
            ASSERT_EQ(static_cast<uint8_t>(110 - c.kept + i), data.GetByte(i));
        data.SetFramePos(3, 2);
        uint64_t body = 0, frame = 0;
        ASSERT_EQ(0, data.GetFrameOffset(&body, &frame));
        EXPECT_EQ(113u - c.kept, body);
        EXPECT_EQ(112u - c.kept, frame);
    }
}

TEST(LogicDataTest, PassWithoutConsumeDropsEverythingAndCountsIt)
{
    std::vector<uint8_t> a = counting(30), b = counting(20, 30);
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    ASSERT_EQ(0, data.SetData(a.data(), 30));
    ASSERT_EQ(0, data.SetData(b.data(), 20));
    EXPECT_EQ(20, data.GetSize());
    EXPECT_EQ(30u, data.GetStreamOffset());
    EXPECT_EQ(30, data.GetByte(0));
}

TEST(LogicDataTest, SecondConsumeOfAPassReplacesTheFirst)
{
    std::vector<uint8_t> a = counting(30);
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    ASSERT_EQ(0, data.SetData(a.data(), 30));
    ASSERT_EQ(0, data.Consume(10));
    ASSERT_EQ(0, data.Consume(25));
    uint8_t* remain = nullptr;
    int remainLen = 0;
    ASSERT_EQ(0, data.GetRemainData(&remain, &remainLen));
    EXPECT_EQ(5, remainLen);
    std::vector<uint8_t> b = counting(1, 30);
    ASSERT_EQ(0, data.SetData(b.data(), 1));
    EXPECT_EQ(6, data.GetSize());
    EXPECT_EQ(25, data.GetByte(0));
    EXPECT_EQ(25u, data.GetStreamOffset());
}

TEST(LogicDataTest, ErrorsAndReset)
{
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    EXPECT_EQ(PARSER_ERR_NO_MEMORY, data.Consume(0)); // no input yet
    EXPECT_EQ(nullptr, data.GetData(0, 0));
    EXPECT_EQ(PARSER_ERR_PARAM, data.GetRemainData(nullptr, nullptr));
    EXPECT_EQ(PARSER_ERR_PARAM, data.GetFrameOffset(nullptr, nullptr));

    std::vector<uint8_t> a = counting(8);
    ASSERT_EQ(0, data.SetData(a.data(), 8));
    ASSERT_EQ(0, data.Consume(2));
    // A null piece changes nothing.
    EXPECT_EQ(PARSER_ERR_NO_MEMORY, data.SetData(nullptr, 4));
    EXPECT_EQ(8, data.GetSize());
    EXPECT_EQ(a.data(), data.GetData(0, 8));
    EXPECT_EQ(PARSER_ERR_PARAM, data.SetData(a.data(), -1));

    // Empty pieces are fine.
    ASSERT_EQ(0, data.SetData(a.data(), 0));
    EXPECT_EQ(6, data.GetSize());
    EXPECT_EQ(0, data.Consume(6));

    ASSERT_EQ(0, data.Reset());
    EXPECT_EQ(0, data.GetSize());
    EXPECT_EQ(0u, data.GetStreamOffset());
    ASSERT_EQ(0, data.SetData(a.data(), 8));
    EXPECT_EQ(8, data.GetSize());
    EXPECT_EQ(0u, data.GetStreamOffset());
}

// ------------------------------------------------------ small utilities

TEST(ByteBufferTest, AllocAssignAndCopies)
{
    CByteBuffer buf;
    EXPECT_EQ(nullptr, buf.GetData());
    const uint8_t key[4] = {1, 2, 3, 4};
    ASSERT_EQ(0, buf.Assign(key, 4)); // allocates when there is no block
    EXPECT_EQ(4, buf.GetLength());
    EXPECT_EQ(PARSER_ERR_PARAM, buf.Assign(key, 5));
    EXPECT_EQ(PARSER_ERR_PARAM, buf.Assign(nullptr, 2));
    ASSERT_EQ(0, buf.Assign(key + 2, 2));
    EXPECT_EQ(2, buf.GetLength());
    EXPECT_EQ(3, buf.GetData()[0]);

    CByteBuffer copy(buf);
    ASSERT_NE(buf.GetData(), copy.GetData());
    EXPECT_EQ(2, copy.GetLength());
    EXPECT_EQ(0, std::memcmp(copy.GetData(), buf.GetData(), 2));
    CByteBuffer assigned;
    assigned = buf;
    assigned = assigned;
    EXPECT_EQ(2, assigned.GetLength());
    EXPECT_EQ(4, assigned.GetData()[1]);

    ASSERT_EQ(0, buf.Alloc(16));
    EXPECT_EQ(16, buf.GetLength());
    EXPECT_EQ(0, buf.GetData()[15]);
}

TEST(BlockListTest, OwnsCopiesUntilClear)
{
    CBlockList list;
    const char text[] = "frame";
    EXPECT_EQ(nullptr, list.AddBlock(nullptr, 3));
    EXPECT_EQ(nullptr, list.AddBlock(text, 0));
    uint8_t* a = list.AddBlock(text, 5);
    uint8_t* b = list.AddBlock(text + 1, 3);
    ASSERT_TRUE(a && b);
    EXPECT_NE(reinterpret_cast<const uint8_t*>(text), a);
    EXPECT_EQ(0, std::memcmp(a, "frame", 5));
    EXPECT_EQ(0, std::memcmp(b, "ram", 3));
    EXPECT_EQ(2, list.GetCount());
    list.Clear();
    EXPECT_EQ(0, list.GetCount());
}

// Buffers kept over Clear are reused: every pass's copies must still be whole,
// distinct and unchanged by later copies of the same pass, whatever the sizes
// (larger than any kept buffer, a mix, more copies than before, a block too
// large to be kept).
TEST(BlockListTest, PassesReuseBuffersWithoutMixingCopies)
{
    const std::vector<std::vector<int>> passes = {
        {100, 5000, 1},       {6000, 100, 4096, 4097}, {1, 1, 1, 1, 1, 9000},
        {5 << 20, 300},       {300, 5 << 20, 20},      {70000, 3, 70000},
    };
    CBlockList list;
    int nSeed = 0;
    for (const std::vector<int>& sizes : passes) {
        list.Clear();
        std::vector<std::vector<uint8_t>> sources;
        std::vector<uint8_t*> copies;
        for (int n : sizes) {
            sources.push_back(counting(static_cast<size_t>(n), ++nSeed));
            copies.push_back(list.AddBlock(sources.back().data(), n));
            ASSERT_NE(nullptr, copies.back());
        }
        EXPECT_EQ(static_cast<int>(sizes.size()), list.GetCount());
        for (size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_EQ(0, std::memcmp(sources[i].data(), copies[i], sources[i].size()))
                << "pass of " << sizes.size() << " blocks, copy " << i;
            for (size_t j = 0; j < i; ++j)
                EXPECT_NE(copies[i], copies[j]);
        }
    }
}

// ------------------------------------------------------------ CPassBuffer

namespace {

// The byte at position k of an endless stream; frames at different places
// differ.
uint8_t streamByte(int64_t k)
{
    return static_cast<uint8_t>(k * 131 + k / 251);
}

bool holdsStream(const uint8_t* p, int64_t nFrom, int nLen)
{
    for (int i = 0; i < nLen; ++i)
        if (p[i] != streamByte(nFrom + i))
            return false;
    return true;
}

} // namespace

// A demultiplexer's use: chunks appended, frames dropped from the front as
// they go out. From the first BeginPass on, every frame dropped in a pass is
// still there, unchanged, when the pass ends, while the live bytes stay
// right; the block stops growing once it holds a pass (it wraps in front of
// the frames lent instead), so memory follows the pass, not the stream.
TEST(PassBufferTest, FramesDroppedInAPassStayUntilTheNext)
{
    struct Case {
        const char* pszName;
        int nChunk;
        std::vector<int> frames; // sizes, in turn
        int nPassBytes;
    } const cases[] = {
        {"transport packets, small frames", 184, {100, 3000, 700, 12000, 40}, 100 * 1024},
        {"frames spanning passes", 4096, {50000, 200000, 90000}, 100 * 1024},
        {"a chunk a frame", 8000, {8000}, 64 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CPassBuffer buf;
        int64_t nWritten = 0; // stream position of the next byte appended
        int64_t nFront = 0;   // stream position of the first live byte
        size_t nNextFrame = 0;
        std::vector<uint8_t> chunk(static_cast<size_t>(c.nChunk));
        int nCapacityAt20 = 0;
        for (int nPass = 0; nPass < 60; ++nPass) {
            buf.BeginPass();
            std::vector<std::pair<const uint8_t*, int64_t>> lent; // pointer, stream position
            std::vector<int> lentLen;
            for (int nDone = 0; nDone < c.nPassBytes; nDone += c.nChunk) {
                for (int i = 0; i < c.nChunk; ++i)
                    chunk[static_cast<size_t>(i)] = streamByte(nWritten + i);
                ASSERT_EQ(0, buf.Append(chunk.data(), c.nChunk));
                nWritten += c.nChunk;
                const int nFrame = c.frames[nNextFrame % c.frames.size()];
                if (buf.GetSize() >= nFrame) {
                    lent.push_back({buf.GetData(), nFront});
                    lentLen.push_back(nFrame);
                    buf.DropFront(nFrame);
                    nFront += nFrame;
                    ++nNextFrame;
                }
            }
            ASSERT_EQ(nWritten - nFront, buf.GetSize());
            EXPECT_TRUE(holdsStream(buf.GetData(), nFront, buf.GetSize())) << "pass " << nPass;
            for (size_t k = 0; k < lent.size(); ++k)
                EXPECT_TRUE(holdsStream(lent[k].first, lent[k].second, lentLen[k]))
                    << "pass " << nPass << ", frame " << k << " of it";
            if (nPass == 20)
                nCapacityAt20 = buf.GetCapacity();
        }
        const int nLargest = *std::max_element(c.frames.begin(), c.frames.end());
        EXPECT_EQ(nCapacityAt20, buf.GetCapacity());
        EXPECT_LE(buf.GetCapacity(), 4 * (c.nPassBytes + nLargest + c.nChunk));
    }
}

// Without a pass the dropped bytes are not lent beyond the moment: the block
// is written over and stays the size of a frame and a chunk.
TEST(PassBufferTest, WithoutAPassTheBlockIsReused)
{
    CPassBuffer buf;
    std::vector<uint8_t> chunk(184);
    int64_t nWritten = 0;
    int64_t nFront = 0;
    for (int n = 0; n < 50000; ++n) {
        for (size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = streamByte(nWritten + static_cast<int64_t>(i));
        ASSERT_EQ(0, buf.Append(chunk.data(), static_cast<int>(chunk.size())));
        nWritten += static_cast<int64_t>(chunk.size());
        if (buf.GetSize() >= 3000) {
            ASSERT_TRUE(holdsStream(buf.GetData(), nFront, buf.GetSize()));
            buf.DropFront(3000);
            nFront += 3000;
        }
    }
    EXPECT_EQ(static_cast<int>(CPassBuffer::kFirstBlock), buf.GetCapacity());
}

TEST(PassBufferTest, ResultCodesAndEdges)
{
    CPassBuffer buf;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(PARSER_ERR_PARAM, buf.Append(nullptr, 1));
    EXPECT_EQ(PARSER_ERR_PARAM, buf.Append(bytes, -1));
    EXPECT_EQ(PARSER_OK, buf.Append(bytes, 0));
    EXPECT_EQ(0, buf.GetCapacity()); // nothing came: no block
    EXPECT_EQ(nullptr, buf.GetData());
    EXPECT_EQ(PARSER_OK, buf.Reserve(64));
    EXPECT_EQ(64, buf.GetCapacity());
    EXPECT_EQ(PARSER_OK, buf.Append(bytes, 4));
    buf.DropFront(-3);
    buf.DropFront(1);
    ASSERT_EQ(3, buf.GetSize());
    EXPECT_EQ(2, buf.GetData()[0]);
    buf.DropFront(100); // more than there is: all of it
    EXPECT_EQ(0, buf.GetSize());
    EXPECT_EQ(PARSER_OK, buf.Append(bytes, 4));
    buf.Clear();
    EXPECT_EQ(0, buf.GetSize());
}

TEST(SPMutexTest, ReentrantAndExclusive)
{
    CSPMutex mutex;
    {
        CSPAutoMutexLock outer(mutex);
        CSPAutoMutexLock inner(&mutex); // the holder may lock again
        inner.Unlock();
        inner.Unlock(); // a second early unlock does nothing
    }
    CSPAutoMutexLock none(nullptr);

    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CSPAutoMutexLock lock(mutex);
            ++counter;
        }
    };
    std::thread t1(work), t2(work);
    t1.join();
    t2.join();
    EXPECT_EQ(40000, counter);
}

TEST(ParseUtilitiesTest, ErrorHolderAndSafeDeleteArray)
{
    CError error;
    EXPECT_EQ(0, error.GetErrorCode());
    error.SetErrorCode(PARSER_ERR_TYPE_UNKNOWN);
    EXPECT_EQ(15, error.GetErrorCode());

    int* array = new int[4];
    SafeDeleteArray(array);
    EXPECT_EQ(nullptr, array);
    SafeDeleteArray(array); // harmless on null
}
