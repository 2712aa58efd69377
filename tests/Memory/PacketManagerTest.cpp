// The packet manager's buddy pool (on managers made for each test) and the
// process-wide configuration (in fresh processes).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Memory/Packet.h"
#include "Memory/PacketManager.h"
#include "Memory/PacketManagerInternal.h"
#include "MemoryTestSupport.h"

using Kavro::Memory::CPacket;
using Kavro::Memory::CPacketManager;
using Kavro::Memory::PacketManagerInternal;
using Kavro::Memory::PoolNode;
using MemoryTest::PrintCapture;

namespace {

typedef CPacketManager::PoolParameter PoolParameter;
typedef CPacketManager::MemoryOperator MemoryOperator;

// These counters are shared by the whole process, so a test reads them only for the managers it
// built since the last countingOperator call.
std::atomic<int> g_mallocCalls{0};
std::atomic<int> g_freeCalls{0};
std::atomic<int> g_copyCalls{0};

void* countingMalloc(size_t size)
{
    ++g_mallocCalls;
    return std::malloc(size);
}
// Freeing null is passed on but not counted, so that the number of frees can be compared directly
// with the number of mallocs.
void countingFree(void* p)
{
    if (p != nullptr) {
        ++g_freeCalls;
    }
    std::free(p);
}
void* countingCopy(void* dest, const void* src, size_t count)
{
    ++g_copyCalls;
    return std::memcpy(dest, src, count);
}

// Sets the counters back to zero before handing out the operator. Call it once per case, before
// the manager is built, or the allocation of the pool area is missed.
MemoryOperator countingOperator()
{
    g_mallocCalls = 0;
    g_freeCalls = 0;
    g_copyCalls = 0;
    MemoryOperator op;
    op.malloc = &countingMalloc;
    op.free = &countingFree;
    op.memcpy = &countingCopy;
    return op;
}

PoolParameter pool(uint32_t total, uint32_t chunk = 1024, uint32_t align = 4)
{
    PoolParameter p;
    p.totalSize = total;
    p.chunkSize = chunk;
    p.alignSize = align;
    return p;
}

// Entry k is the number of free blocks of 2^k chunks. Comparing the whole list shows how the free
// space is split, which freeSize alone cannot: {0, 0, 1} and {4, 0, 0} hold the same number of
// bytes.
std::vector<int> freeLists(PacketManagerInternal& m)
{
    std::vector<int> lists;
    for (int k = 0; k < m.orderCount(); ++k) {
        lists.push_back(m.freeBlocks(k));
    }
    return lists;
}

} // namespace

// Pointer-holding records are pointer-sized on this platform.
static_assert(sizeof(PoolNode) == 2 * sizeof(int) + 3 * sizeof(void*),
              "pool node: two ints and three pointers");

TEST(PacketPoolTest, DefaultPoolIsOneFreeBlockOfOrderEleven)
{
    PacketManagerInternal m(CPacketManager::policyPool, MemoryOperator(), PoolParameter());
    // 2097152 bytes in chunks of 1024 make 2048 = 2^11 chunks, so block orders 0 to 11 are needed,
    // twelve lists in all.
    EXPECT_EQ(2048, m.blockCount());
    EXPECT_EQ(12, m.orderCount());
    EXPECT_EQ(1024u, m.chunkSize());
    std::vector<int> expected(12, 0);
    expected[11] = 1;
    EXPECT_EQ(expected, freeLists(m));
    EXPECT_EQ(2097152u, m.poolSize());
    EXPECT_EQ(2097152u, m.freeSize());
    // The base is the first chunk boundary inside the area as allocated.
    uintptr_t origin = reinterpret_cast<uintptr_t>(m.getPoolBuffer());
    uintptr_t base = reinterpret_cast<uintptr_t>(m.poolBase());
    EXPECT_EQ(0u, base % 1024);
    EXPECT_GE(base, origin);
    EXPECT_LT(base, origin + 1024);
}

TEST(PacketPoolTest, RequestSizesRoundUpToPowerOfTwoBlocks)
{
    struct Case {
        size_t asked;
        size_t granted;
    };
    const Case cases[] = {
        {1, 1024},    {1024, 1024}, {1025, 2048},       {2048, 2048},       {2049, 4096},
        {3000, 4096}, {4097, 8192}, {1048576, 1048576}, {2097152, 2097152},
    };
    PacketManagerInternal m(CPacketManager::policyPool, MemoryOperator(), PoolParameter());
    for (const Case& c : cases) {
        // Pool_Allocate takes the size by reference and writes the granted size back, so it works
        // on a copy and the table entry stays as the expected input.
        size_t size = c.asked;
        void* p = m.Pool_Allocate(size);
        ASSERT_NE(nullptr, p) << c.asked;
        EXPECT_EQ(c.granted, size) << c.asked;
        // Blocks are aligned to their own size within the pool.
        EXPECT_EQ(0u, (static_cast<uint8_t*>(p) - m.poolBase()) % c.granted) << c.asked;
        // Fills the granted size, not just the size asked for, since a caller may use all of it.
        std::memset(p, 0x5A, size);
        m.Pool_Free(p);
        // With nothing else in use, the free space must return to the full pool after each case.
        EXPECT_EQ(2097152u, m.freeSize()) << c.asked;
    }
}

TEST(PacketPoolTest, FirstChunkComesFromTheTopAndFreeingJoinsEverything)
{
    PacketManagerInternal m(CPacketManager::policyPool, MemoryOperator(), PoolParameter());
    size_t size = 1;
    void* p = m.Pool_Allocate(size);
    EXPECT_EQ(1024u, size);
    // Each split keeps the lower half free and goes on with the upper one, so a single chunk ends
    // up at the highest index, 2047.
    EXPECT_EQ(m.poolBase() + 2047 * 1024, p);
    // Eleven splits take the block from order 11 down to order 0, and each leaves one half behind
    // in the list below it. Lists 0 to 10 hold one block each and list 11 is empty.
    std::vector<int> split(12, 1);
    split[11] = 0;
    EXPECT_EQ(split, freeLists(m));
    EXPECT_EQ(2096128u, m.freeSize());

    // Lists are last in, first out: the next chunk is the one just below.
    size_t second = 1024;
    void* q = m.Pool_Allocate(second);
    EXPECT_EQ(m.poolBase() + 2046 * 1024, q);
    // List 0 is empty now: the two-chunk block below is split in turn.
    size_t third = 100;
    // The free pair is chunks 2044 and 2045. Its upper half is handed out and 2044 goes to list 0,
    // so list 1 is left empty.
    void* r = m.Pool_Allocate(third);
    EXPECT_EQ(m.poolBase() + 2045 * 1024, r);
    EXPECT_EQ(1, m.freeBlocks(0));
    EXPECT_EQ(0, m.freeBlocks(1));

    // The order covers both outcomes of a free. Chunk 2046 cannot join while its buddy 2047 is in
    // use; freeing 2047 joins those two; freeing 2045 then joins with 2044 and sets off the joins
    // all the way up to order 11.
    m.Pool_Free(q);
    m.Pool_Free(p);
    m.Pool_Free(r);
    std::vector<int> whole(12, 0);
    whole[11] = 1;
    EXPECT_EQ(whole, freeLists(m));
    EXPECT_EQ(2097152u, m.freeSize());
}

TEST(PacketPoolTest, ExhaustedPoolReportsNoFreeSpace)
{
    PrintCapture capture(4);
    PacketManagerInternal m(CPacketManager::policyPool, MemoryOperator(), pool(4096));
    EXPECT_EQ(4, m.blockCount());
    EXPECT_EQ(3, m.orderCount());
    std::vector<void*> chunks;
    for (int i = 0; i < 4; ++i) {
        size_t size = 1000;
        void* p = m.Pool_Allocate(size);
        ASSERT_NE(nullptr, p);
        chunks.push_back(p);
    }
    // Sorting puts equal addresses side by side, so unique finds a chunk that was handed out
    // twice.
    std::sort(chunks.begin(), chunks.end());
    EXPECT_EQ(chunks.end(), std::unique(chunks.begin(), chunks.end()));
    EXPECT_EQ(0u, m.freeSize());

    // Drops what building the pool printed, so the search below sees only the text of the failed
    // request.
    capture.clear();
    size_t size = 1;
    EXPECT_EQ(nullptr, m.Pool_Allocate(size));
    EXPECT_TRUE(capture.contains("CPacket No Free Space\n"));

    for (void* p : chunks) {
        m.Pool_Free(p);
    }
    EXPECT_EQ((std::vector<int>{0, 0, 1}), freeLists(m));
    // Bigger than the whole pool: no order can hold it.
    size_t huge = 5000;
    EXPECT_EQ(nullptr, m.Pool_Allocate(huge));
}

TEST(PacketPoolTest, BlockCountThatIsNoPowerOfTwo)
{
    // Three chunks: a two-chunk block and a single one; the single one has no
    // buddy inside the pool and must never be joined past the end.
    PacketManagerInternal m(CPacketManager::policyPool, MemoryOperator(), pool(3 * 1024));
    EXPECT_EQ(3, m.blockCount());
    // The largest block that fits into three chunks has two of them, order 1, so there are two
    // lists.
    EXPECT_EQ(2, m.orderCount());
    EXPECT_EQ((std::vector<int>{1, 1}), freeLists(m));

    size_t one = 1;
    void* a = m.Pool_Allocate(one);
    // The single chunk at index 2 already fits, so it is taken and the pair at the start is not
    // split.
    EXPECT_EQ(m.poolBase() + 2 * 1024, a);
    size_t two = 2048;
    void* b = m.Pool_Allocate(two);
    EXPECT_EQ(m.poolBase(), b);
    EXPECT_EQ(0u, m.freeSize());
    m.Pool_Free(a);
    // By index, chunk 2 would pair with chunk 3, which lies outside the pool, so it goes back to
    // list 0 alone.
    EXPECT_EQ((std::vector<int>{1, 0}), freeLists(m));
    m.Pool_Free(b);
    EXPECT_EQ((std::vector<int>{1, 1}), freeLists(m));
    EXPECT_EQ(3u * 1024, m.freeSize());
}

TEST(PacketPoolTest, LargerChunksAndEmptyPool)
{
    PacketManagerInternal big(CPacketManager::policyPool, MemoryOperator(), pool(64 * 4096, 4096));
    EXPECT_EQ(64, big.blockCount());
    EXPECT_EQ(7, big.orderCount());
    size_t size = 4097;
    void* p = big.Pool_Allocate(size);
    EXPECT_EQ(8192u, size);
    // 4097 bytes take two chunks of 4096, and the topmost pair of the 64 chunks starts at index
    // 62.
    EXPECT_EQ(big.poolBase() + 62 * 4096, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(big.poolBase()) % 4096);
    big.Pool_Free(p);
    EXPECT_EQ(64u * 4096, big.freeSize());

    PrintCapture capture(4);
    PacketManagerInternal empty(CPacketManager::policyPool, MemoryOperator(), pool(0));
    EXPECT_EQ(0, empty.blockCount());
    size_t one = 1;
    EXPECT_EQ(nullptr, empty.Pool_Allocate(one));
    EXPECT_EQ(0u, empty.freeSize());
    // Without a pool at all there is nothing to hand out either.
    PacketManagerInternal none(CPacketManager::policyNone, MemoryOperator(), PoolParameter());
    EXPECT_EQ(nullptr, none.Pool_Allocate(one));
    // Freeing null has to be accepted even by a manager that has no pool.
    none.Pool_Free(nullptr);
}

// Random allocations and frees in random order: live blocks never overlap,
// their bytes survive, and freeing everything restores the single block.
TEST(PacketPoolTest, RandomWorkloadKeepsBlocksApartAndJoinsBack)
{
    PrintCapture quiet(3);
    PacketManagerInternal m(CPacketManager::policyPool, MemoryOperator(), pool(256 * 1024));
    // The fixed seed gives the same sequence of requests on each run, so a failure can be
    // repeated.
    std::mt19937 rng(12345);
    struct Live {
        uint8_t* p;
        size_t size;
        uint8_t fill;
    };
    std::vector<Live> live;
    size_t liveBytes = 0;
    for (int step = 0; step < 3000; ++step) {
        // About two steps in three allocate, so the pool tends to fill up and the failing path is
        // reached as well.
        bool doAlloc = live.empty() || (rng() % 3 != 0);
        if (doAlloc) {
            size_t size = 1 + rng() % (20 * 1024);
            void* p = m.Pool_Allocate(size);
            if (p == nullptr) {
                // A request that finds no room turns into a free in the same step, so a full pool
                // drains again instead of stalling.
                doAlloc = false;
            } else {
                uint8_t fill = static_cast<uint8_t>(step);
                std::memset(p, fill, size);
                // size now holds the granted size, which is what leaves the pool. With the size
                // asked for, the free space check at the end of the step would not add up.
                live.push_back({static_cast<uint8_t*>(p), size, fill});
                liveBytes += size;
            }
        }
        if (!doAlloc && !live.empty()) {
            size_t i = rng() % live.size();
            Live l = live[i];
            // The first and last byte are where a block reaching into its neighbour would show.
            ASSERT_EQ(l.fill, l.p[0]);
            ASSERT_EQ(l.fill, l.p[l.size - 1]);
            m.Pool_Free(l.p);
            liveBytes -= l.size;
            live.erase(live.begin() + static_cast<long>(i));
        }
        ASSERT_EQ(256u * 1024 - liveBytes, m.freeSize());
    }
    // Once the blocks are sorted by address, comparing each with the one before it is enough to
    // rule out an overlap between any two.
    std::sort(live.begin(), live.end(), [](const Live& a, const Live& b) { return a.p < b.p; });
    for (size_t i = 1; i < live.size(); ++i) {
        EXPECT_LE(live[i - 1].p + live[i - 1].size, live[i].p);
    }
    for (const Live& l : live) {
        EXPECT_EQ(l.fill, l.p[l.size / 2]);
        m.Pool_Free(l.p);
    }
    // 256 chunks are 2^8, so the orders run from 0 to 8 and the joined pool is one block in list
    // 8.
    std::vector<int> whole(9, 0);
    whole[8] = 1;
    EXPECT_EQ(whole, freeLists(m));
}

TEST(PacketPoolTest, ThreadsShareThePoolSafely)
{
    PrintCapture quiet(3);
    PacketManagerInternal m(CPacketManager::policyPool, MemoryOperator(), pool(512 * 1024));
    std::vector<std::thread> threads;
    std::atomic<int> corrupt{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&m, &corrupt, t]() {
            // Each thread has its own generator, since a shared one would need a lock and would
            // tie the threads together.
            std::mt19937 rng(t);
            for (int i = 0; i < 2000; ++i) {
                size_t size = 1 + rng() % 8192;
                uint8_t* p = static_cast<uint8_t*>(m.Pool_Allocate(size));
                if (p == nullptr) {
                    continue;
                }
                // The fill values 1 to 4 differ per thread, so a block given to two threads at
                // once can be noticed by its contents.
                std::memset(p, t + 1, size);
                // Gives the other threads a chance to run while this block is held and filled.
                std::this_thread::yield();
                if (p[0] != t + 1 || p[size - 1] != t + 1) {
                    ++corrupt;
                }
                m.Pool_Free(p);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(0, corrupt.load());
    // The threads have freed all they took, so a lost update in the pool's accounting would show
    // here as missing or surplus space.
    EXPECT_EQ(512u * 1024, m.freeSize());
}

TEST(PacketPoolTest, CopyUsesTheOperatorOnlyInsideThePool)
{
    PacketManagerInternal m(CPacketManager::policyPool, countingOperator(), pool(8192));
    size_t a = 10, b = 10;
    uint8_t* p = static_cast<uint8_t*>(m.Pool_Allocate(a));
    uint8_t* q = static_cast<uint8_t*>(m.Pool_Allocate(b));
    uint8_t stack[16] = "pool copy test";

    // 15 bytes are the 14 characters and the closing zero, which the string comparison further
    // down relies on.
    m.Pool_Copy(p, stack, 15); // into the pool from the stack: C run-time copy
    EXPECT_EQ(0, g_copyCalls.load());
    m.Pool_Copy(q, p, 15); // both ends in the pool: the operator's copy
    EXPECT_EQ(1, g_copyCalls.load());
    uint8_t back[16] = {};
    m.Pool_Copy(back, q, 15); // out of the pool
    EXPECT_EQ(1, g_copyCalls.load());
    EXPECT_STREQ("pool copy test", reinterpret_cast<char*>(back));

    // The manager's copy operation is the pool's under the pool policies.
    m.copy(p, q, 4);
    EXPECT_EQ(2, g_copyCalls.load());
    m.Pool_Free(p);
    m.Pool_Free(q);
}

TEST(PacketPoolTest, OperationsFollowThePolicy)
{
    // poolBuilt tells whether the area is allocated, poolOps whether requests are served from it.
    // They differ for the unknown policy.
    struct Case {
        int policy;
        bool poolBuilt;
        bool poolOps;
    };
    const Case cases[] = {
        {CPacketManager::policySystem, false, false},
        {CPacketManager::policyPool, true, true},
        {CPacketManager::policyPoolData, true, true},
        {CPacketManager::policyNone, false, false},
        {7, true, false}, // an unknown policy still builds the pool, unused
    };
    PrintCapture quiet(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        // Kept outside the inner scope, because the frees can be compared only after the manager's
        // destructor has given its area back.
        int mallocsAfterBuild = 0;
        {
            PacketManagerInternal m(c.policy, countingOperator(), pool(16 * 1024));
            EXPECT_EQ(c.poolBuilt, m.getPoolBuffer() != nullptr);
            // The area as allocated has one spare chunk for the alignment.
            EXPECT_EQ(c.poolBuilt ? 1 : 0, g_mallocCalls.load());
            bool poolPolicy = c.policy == CPacketManager::policyPool ||
                              c.policy == CPacketManager::policyPoolData;
            // The sizes follow the policy and not the area: policy 7 has an area but still reports
            // 0.
            EXPECT_EQ(poolPolicy ? 16u * 1024 : 0u, m.poolSize());
            EXPECT_EQ(poolPolicy ? 16u * 1024 : 0u, m.freeSize());

            size_t size = 100;
            void* p = m.allocate(size);
            ASSERT_NE(nullptr, p);
            // A pool request of 100 bytes is granted a whole chunk, while the other policies leave
            // the size as asked.
            EXPECT_EQ(c.poolOps ? 1024u : 100u, size);
            // Pool policies serve the request from the area, so the count stays at 1. Policy 7 has
            // the area and a separate block, 2. The system and none policies have just the block,
            // 1.
            EXPECT_EQ(c.poolOps ? (c.poolBuilt ? 1 : 0) : (c.poolBuilt ? 2 : 1),
                      g_mallocCalls.load());
            m.copy(p, p, 0);
            m.free(p);
            mallocsAfterBuild = g_mallocCalls.load();
        }
        // Everything the operator handed out went back through it.
        EXPECT_EQ(mallocsAfterBuild, g_freeCalls.load());
    }
}

TEST(PacketPoolTest, AlignmentIsRoundedDownToAPowerOfTwo)
{
    // 7 drops to 4, 12 to 8 and 100 to 64, while powers of two stay as they are.
    const struct {
        uint32_t asked;
        size_t used;
    } cases[] = {{4, 4}, {7, 4}, {8, 8}, {12, 8}, {64, 64}, {100, 64}};
    for (const auto& c : cases) {
        PacketManagerInternal m(CPacketManager::policySystem, MemoryOperator(),
                                pool(4096, 1024, c.asked));
        EXPECT_EQ(c.used, m.alignment()) << c.asked;
    }
}

TEST(PacketPoolTest, BuildingAndDumpPrintThePoolAndLists)
{
    PrintCapture capture(4);
    {
        PacketManagerInternal m(CPacketManager::policyPool, MemoryOperator(), pool(4096));
        EXPECT_TRUE(
            capture.contains("CPacketManager: malloc total(4096) pagesize(1024)blockCount (4) "
                             "ManagermentSize("));
        EXPECT_TRUE(capture.contains("AddrRange("));
        size_t size = 1;
        void* p = m.Pool_Allocate(size);
        // The text of the build was checked above; clearing it leaves only what dump prints.
        capture.clear();
        m.dump();
        std::string text = capture.text();
        EXPECT_NE(std::string::npos, text.find("CPacketManager: dump FreeList\n"));
        // The printed order is one higher than the list id, so id 0 shows order 1 and id 2 shows
        // order 3.
        EXPECT_NE(std::string::npos, text.find("BufferList id:0, order(1) head("));
        EXPECT_NE(std::string::npos, text.find("BufferList id:2, order(3) head("));
        // Lists 0 and 1 hold one block each after the split: node 2 (order 1), node 0 (order 2).
        EXPECT_NE(std::string::npos, text.find("bufflist(0)id: 0, realIdx(2)self("));
        EXPECT_NE(std::string::npos, text.find("bufflist(1)id: 0, realIdx(0)self("));
        EXPECT_EQ(std::string::npos, text.find("bufflist(2)"));
        m.Pool_Free(p);
    }
    const struct {
        int policy;
        const char* text;
    } cases[] = {
        {CPacketManager::policySystem, "CPacketManager dump: SYS Policy\n"},
        {CPacketManager::policyPoolData, "CPacketManager dump: SYS Policy\n"},
        {CPacketManager::policyNone, ""},
    };
    for (const auto& c : cases) {
        PacketManagerInternal m(c.policy, MemoryOperator(), pool(4096));
        capture.clear();
        m.dump();
        // Searching for an empty text would succeed on any output, so the silent policy needs an
        // exact comparison.
        if (*c.text == '\0') {
            EXPECT_EQ("", capture.text()) << c.policy;
        } else {
            EXPECT_TRUE(capture.contains(c.text)) << c.policy;
        }
    }
    capture.clear();
    PacketManagerInternal sys(CPacketManager::policySystem, MemoryOperator(), pool(4096));
    EXPECT_TRUE(capture.contains("CPacketManager: System Policy\n"));
}

TEST(PacketPoolDeathTest, FreeingWhatThePoolDidNotHandOutStops)
{
    // In this style the child process runs the test binary afresh up to the statement, rather than
    // going on from a plain fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One byte below the base lies before chunk 0, so it has no valid index.
    EXPECT_DEATH(
        {
            PacketManagerInternal m(CPacketManager::policyPool, MemoryOperator(), pool(4096));
            m.Pool_Free(reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(m.poolBase()) - 1));
        },
        "assertion \\(id >= 0\\) failed");
    // The first free is valid and joins the four chunks into one block; the second names a chunk
    // that is no longer in use.
    EXPECT_DEATH(
        {
            PacketManagerInternal m(CPacketManager::policyPool, MemoryOperator(), pool(4096));
            size_t size = 1;
            void* p = m.Pool_Allocate(size);
            m.Pool_Free(p);
            m.Pool_Free(p);
        },
        "assertion .* failed");
}

// ---------------------------------------------------------------------------
// Process-wide configuration

TEST(PacketManagerConfigDeathTest, InvalidParametersStopAtTheAssertions)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is a regular expression, so the parentheses of the printed condition have
    // to be escaped.
    const char* chunkText = "assertion \\(param->chunkSize >= 1024 && param->chunkSize > 0 && "
                            "param->totalSize % param->chunkSize == 0\\) failed";
    // 4096 is a multiple of 512, so only the lower limit of 1024 can stop this one.
    PoolParameter smallChunk = pool(4096, 512);
    EXPECT_DEATH(CPacketManager::config(2, nullptr, &smallChunk), chunkText);
    // The chunk size is fine here, but 3000 leaves a remainder of 952.
    PoolParameter ragged = pool(3000, 1024);
    EXPECT_DEATH(CPacketManager::config(2, nullptr, &ragged), chunkText);
    PoolParameter tinyAlign = pool(4096, 1024, 2);
    EXPECT_DEATH(CPacketManager::config(2, nullptr, &tinyAlign),
                 "assertion \\(param->alignSize >= 4\\) failed");
    // 1536 is above the minimum and divides the total, so it passes the first check and is stopped
    // only for not being a power of two.
    PoolParameter notPowerOfTwo = pool(3 * 1536, 1536);
    EXPECT_DEATH(CPacketManager::config(2, nullptr, &notPowerOfTwo),
                 "assertion .*chunkSize - 1.* failed");
    // Clearing one of the three operations is enough, since the assertion wants all of them set.
    MemoryOperator noFree;
    noFree.free.clear();
    EXPECT_DEATH(CPacketManager::config(0, &noFree, nullptr),
                 "assertion \\(!memop->malloc.empty\\(\\) && !memop->free.empty\\(\\) && "
                 "!memop->memcpy.empty\\(\\)\\) failed");
}

TEST(PacketManagerConfigTest, ConfigurationTakesEffectAtCreationOnly)
{
    // The manager exists once per process and takes its configuration when it is created, so this
    // needs a process where nothing has created it yet.
    MemoryTest::runInFreshProcess([]() {
        PoolParameter param = pool(64 * 1024, 2048, 16);
        CPacketManager::config(CPacketManager::policyPool, nullptr, &param);
        CPacketManager::config(0, nullptr, nullptr); // 0 keeps the policy
        // The first instance() call creates the manager from the settings stored so far. From here
        // on config only prints a refusal and changes nothing.
        CPacketManager* mgr = CPacketManager::instance();
        EXPECT_EQ(mgr, CPacketManager::instance());
        EXPECT_EQ(64u * 1024, mgr->poolSize());
        EXPECT_EQ(64u * 1024, mgr->freeSize());
        EXPECT_NE(nullptr, mgr->getPoolBuffer());
        EXPECT_EQ(16u, PacketManagerInternal::instance()->alignment());
        EXPECT_EQ(2048u, PacketManagerInternal::instance()->chunkSize());

        PrintCapture capture(3);
        PoolParameter other = pool(4096);
        CPacketManager::config(CPacketManager::policySystem, nullptr, &other);
        EXPECT_TRUE(
            capture.contains("PacketManagerInternal::config() failured: Packet Manager has been "
                             "configured!\n"));
        EXPECT_TRUE(capture.contains("tid:"));
        EXPECT_EQ(CPacketManager::policyPool, PacketManagerInternal::instance()->policy());
        EXPECT_EQ(64u * 1024, mgr->poolSize());
    });
}

TEST(PacketManagerConfigTest, ConfigAfterTheFirstPacketIsRefused)
{
    MemoryTest::runInFreshProcess([]() {
        // Making a packet creates the manager with its default settings, so the later config call
        // comes too late even though instance() was not called here.
        CPacket first(100);
        EXPECT_TRUE(first.valid());
        PrintCapture capture(3);
        PoolParameter param = pool(8192);
        CPacketManager::config(CPacketManager::policyPool, nullptr, &param);
        EXPECT_TRUE(capture.contains("has been configured!"));
        EXPECT_EQ(0u, CPacketManager::instance()->poolSize());
        EXPECT_EQ(nullptr, CPacketManager::instance()->getPoolBuffer());
        EXPECT_EQ(CPacketManager::policySystem, PacketManagerInternal::instance()->policy());
    });
}

TEST(PacketManagerConfigTest, CustomOperatorServesTheSystemPolicy)
{
    MemoryTest::runInFreshProcess([]() {
        MemoryOperator op = countingOperator();
        // Policy 0 and a null pool parameter leave those settings alone, so only the operator
        // changes and packets stay on the system policy.
        CPacketManager::config(0, &op, nullptr);
        {
            CPacket p(64, 8);
            ASSERT_TRUE(p.valid());
            // The packet is served by one call of the operator's malloc.
            EXPECT_EQ(1, g_mallocCalls.load());
            // Emptied first, so that the append starts at the front of the packet.
            EXPECT_TRUE(p.setSize(0));
            EXPECT_EQ(10u, p.append("0123456789", 10));
            EXPECT_EQ(1, g_copyCalls.load());
        }
        // Read after the inner scope, because the packet's destructor is what gives the block
        // back.
        EXPECT_EQ(1, g_freeCalls.load());
        EXPECT_EQ(0u, CPacketManager::instance()->poolSize());
    });
}
