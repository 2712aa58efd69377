// Packets of every ownership kind: sharing, windows into parents, wrapped and
// external buffers, and allocation under each packet manager policy. Leaks,
// double frees and use after free show up under AddressSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Memory/OldPacketInternal.h"
#include "Memory/Packet.h"
#include "Memory/PacketManager.h"
#include "Memory/PacketManagerInternal.h"
#include "MemoryTestSupport.h"

using Kavro::Memory::CPacket;
using Kavro::Memory::CPacketManager;
using Kavro::Memory::OldPacketInternal;
using Kavro::Memory::PacketFreeProc;
using Kavro::Memory::PacketInternal;
using Kavro::Memory::PacketManagerInternal;
using Kavro::Memory::PacketReleaseProc;
using MemoryTest::PrintCapture;

// A handle is its table pointer and one body pointer.
static_assert(sizeof(CPacket) == 2 * sizeof(void*), "packet handle: vtable and body pointer");

namespace {

// Records the calls of free and release callbacks; owns the buffers it frees.
struct BufferOwner {
    // Both callbacks bump this one counter, and the last handle may be dropped on a worker thread,
    // so it has to be atomic.
    std::atomic<int> freeCalls{0};
    uint8_t* lastBuffer = nullptr;
    size_t lastSize = 0;
    void* lastUser = nullptr;

    void onFree(uint8_t* buffer, size_t size)
    {
        ++freeCalls;
        lastBuffer = buffer;
        lastSize = size;
        // Only arrays made with new[] may be wrapped with this callback. Afterwards lastBuffer
        // dangles and is good for comparing addresses only.
        delete[] buffer;
    }
    // Unlike onFree this deletes nothing, because the external packets here point at string data
    // that was never allocated.
    void onRelease(void* user, size_t capacity)
    {
        ++freeCalls;
        lastUser = user;
        lastSize = capacity;
    }
};

// Copies size() bytes rather than the capacity, so a test sees exactly what the packet claims to
// hold. A packet without a buffer gives an empty string.
std::string bytesOf(const CPacket& p)
{
    return p.getBuffer() ? std::string(reinterpret_cast<const char*>(p.getBuffer()), p.size())
                         : std::string();
}

// Rounds n up to a multiple of a, which must not be zero: 100 with 16 gives 115 / 16 * 16 = 112,
// while 0 stays 0.
size_t roundUp(size_t n, size_t a)
{
    return (n + a - 1) / a * a;
}

// Fills the whole data and extra-data areas and reads them back: an area that
// overlapped the record or another packet would corrupt it or trip the sanitizer.
void fillAndCheck(CPacket& p, uint8_t value)
{
    if (p.capacity() > 0) {
        std::memset(p.getBuffer(), value, p.capacity());
    }
    if (p.getExtSize() > 0) {
        // The inverted pattern (0x3C becomes 0xC3) makes the two areas differ in every bit, so an
        // overlap between them shows up in the read-back below.
        std::memset(p.getExtData(), value ^ 0xFF, p.getExtSize());
    }
    for (size_t i = 0; i < p.capacity(); ++i) {
        // A failed ASSERT leaves only this helper; the calling test carries on with its next line.
        ASSERT_EQ(value, p.getBuffer()[i]);
    }
    for (size_t i = 0; i < p.getExtSize(); ++i) {
        ASSERT_EQ(value ^ 0xFF, p.getExtData()[i]);
    }
}

} // namespace

TEST(PacketTest, EmptyHandleAnswersNothing)
{
    CPacket p;
    EXPECT_FALSE(p.valid());
    EXPECT_EQ(0u, p.size());
    EXPECT_EQ(0u, p.capacity());
    EXPECT_EQ(nullptr, p.getBuffer());
    EXPECT_EQ(nullptr, p.getExtData());
    EXPECT_EQ(0u, p.getExtSize());
    EXPECT_EQ(0u, p.append("abc", 3));
    // Zero would fit any packet, yet it is refused here because there is no body to hold a size.
    EXPECT_FALSE(p.setSize(0));
    p.reset();
    CPacket q(p);
    EXPECT_FALSE(q.valid());
}

TEST(PacketTest, AllocatedPacketsUnderTheSystemPolicy)
{
    // 255 is the largest extra length accepted, and the zero-size case must still give a valid
    // packet.
    const struct {
        size_t size;
        size_t ext;
    } cases[] = {{0, 0}, {1, 0}, {16, 0}, {100, 7}, {4096, 255}, {65537, 1}};
    // The alignment is asked from the layout code instead of being written as a number, so the
    // expected capacities follow the manager's setting.
    const size_t align =
        OldPacketInternal::layoutAlign(PacketManagerInternal::instance()->alignment());
    EXPECT_EQ(0u, align % sizeof(void*));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        CPacket p(c.size, c.ext);
        ASSERT_TRUE(p.valid());
        EXPECT_EQ(c.size, p.size()); // the requested size from the start
        EXPECT_EQ(roundUp(c.size, align), p.capacity());
        EXPECT_EQ(c.ext, p.getExtSize());
        EXPECT_EQ(c.ext != 0, p.getExtData() != nullptr);
        if (c.ext != 0) {
            // The extra data follows the data area in the same block.
            EXPECT_EQ(p.getBuffer() + p.capacity(), p.getExtData());
        }
        fillAndCheck(p, 0x3C);
    }
    // Extra data beyond what its 8-bit length can tell is refused.
    EXPECT_FALSE(CPacket(10, 256).valid());
    // The system policy sets up no pool, so both figures stay zero however many packets were made.
    EXPECT_EQ(0u, CPacketManager::instance()->poolSize());
    EXPECT_EQ(0u, CPacketManager::instance()->freeSize());
}

TEST(PacketTest, AppendTakesWhatFitsAndSetSizeStaysWithinCapacity)
{
    CPacket p(40);
    // Leaves exactly ten free bytes whatever the rounding did. The capacity is at least 40, so the
    // subtraction cannot wrap.
    ASSERT_TRUE(p.setSize(p.capacity() - 10));
    const size_t before = p.size();
    // Sixteen bytes are offered and ten fit: append copies the part that fits and returns that
    // count instead of failing as a whole.
    EXPECT_EQ(10u, p.append("0123456789abcdef", 16));
    EXPECT_EQ(p.capacity(), p.size());
    EXPECT_EQ(0, std::memcmp(p.getBuffer() + before, "0123456789", 10));
    EXPECT_EQ(0u, p.append("x", 1));

    EXPECT_FALSE(p.setSize(p.capacity() + 1));
    EXPECT_EQ(p.capacity(), p.size());
    EXPECT_TRUE(p.setSize(0));
    EXPECT_EQ(3u, p.append("abc", 3));
    EXPECT_EQ(3u, p.append("def", 3));
    EXPECT_EQ("abcdef", bytesOf(p));
    EXPECT_EQ(0u, p.append(nullptr, 4)); // nothing to copy from
    EXPECT_EQ(6u, p.size());
}

TEST(PacketTest, CopiesShareOneBody)
{
    CPacket a(8);
    std::memcpy(a.getBuffer(), "shared!!", 8);
    CPacket b(a);
    CPacket c;
    c = b;
    EXPECT_EQ(a.getBuffer(), c.getBuffer());
    c.getBuffer()[0] = 'S';
    EXPECT_EQ("Shared!!", bytesOf(a));
    // The size is kept in the shared body, not in the handle, so shrinking through a is seen
    // through b, and b reads just "Sha" further down.
    EXPECT_TRUE(a.setSize(3));
    EXPECT_EQ(3u, b.size());

    CPacket other(4);
    c = other; // c leaves the shared body for the other one
    EXPECT_EQ(other.getBuffer(), c.getBuffer());
    // Self-assignment must keep the handle on its body with the reference count unchanged; one
    // release too many would surface when c and other are destroyed.
    c = c;
    EXPECT_TRUE(c.valid());
    a.reset();
    EXPECT_FALSE(a.valid());
    EXPECT_EQ("Sha", bytesOf(b)); // b still holds the body
    b = CPacket();
    EXPECT_FALSE(b.valid());
}

TEST(PacketTest, SubPacketIsAWindowIntoItsParent)
{
    CPacket parent(10, 0);
    std::memcpy(parent.getBuffer(), "0123456789", 10);
    // Offset 2 and length 5 cover parent bytes 2 to 6. The 3 extra bytes belong to the window
    // itself, as the parent was made with none.
    CPacket sub(parent, 2, 5, 3);
    ASSERT_TRUE(sub.valid());
    EXPECT_EQ(parent.getBuffer() + 2, sub.getBuffer());
    EXPECT_EQ(5u, sub.size());
    EXPECT_EQ(5u, sub.capacity());
    EXPECT_EQ("23456", bytesOf(sub));
    EXPECT_EQ(3u, sub.getExtSize());
    std::memset(sub.getExtData(), 0xEE, 3);
    sub.getBuffer()[0] = 'x';
    EXPECT_EQ('x', parent.getBuffer()[2]);
    // The window is full: append takes nothing until its size drops.
    EXPECT_EQ(0u, sub.append("y", 1));
    // One byte is now free at window offset 4, which is parent byte 2 + 4 = 6. The 'y' lands there
    // and the 'z' is dropped.
    ASSERT_TRUE(sub.setSize(4));
    EXPECT_EQ(1u, sub.append("yz", 2));
    EXPECT_EQ('y', parent.getBuffer()[6]);

    // Windows of windows, and a zero-length window at the last byte.
    CPacket subsub(sub, 1, 2);
    // Offsets count from the direct parent: byte 1 of sub is byte 3 of the outermost packet, so
    // two bytes from there read "34".
    EXPECT_EQ("34", bytesOf(subsub));
    // Offset 9 is the highest a 10-byte parent accepts, even for an empty window; offset 10 is
    // refused in InvalidWindowsAreRefused.
    CPacket last(parent, 9, 0);
    EXPECT_TRUE(last.valid());
    EXPECT_EQ(0u, last.size());
}

TEST(PacketTest, SubPacketKeepsTheParentAlive)
{
    CPacket sub;
    {
        CPacket parent(64);
        std::memset(parent.getBuffer(), 'p', 64);
        // The window ends exactly at the parent's end (60 + 4 = 64), so it also covers the upper
        // edge of the range check.
        sub = CPacket(parent, 60, 4);
    }
    // The parent's last outside handle is gone; its bytes must still be valid.
    EXPECT_EQ("pppp", bytesOf(sub));
    CPacket copy(sub);
    sub.reset();
    EXPECT_EQ("pppp", bytesOf(copy));
}

TEST(PacketTest, InvalidWindowsAreRefused)
{
    // Windows are checked against the parent's size, not its capacity. Ten bytes are rounded up to
    // a larger data area, yet a window ending at 11 is still refused.
    CPacket parent(10);
    CPacket empty;
    const struct {
        const CPacket* parent;
        size_t offset;
        // With SIZE_MAX a plain offset + size would wrap to 4 and look as if it fitted into 10
        // bytes, so the check must not rely on that sum.
        size_t size;
        const char* message;
    } cases[] = {
        {&parent, 10, 0, "huge_size(10), offset(10), size(0)"}, // offset at the end
        {&parent, 8, 3, "huge_size(10), offset(8), size(3)"},   // end passes the parent
        {&parent, 0, 11, "huge_size(10), offset(0), size(11)"},
        {&parent, 5, SIZE_MAX, "offset(5)"}, // end would wrap around
        {&empty, 0, 0, "huge_size(0), offset(0), size(0)"},
    };
    PrintCapture capture(3);
    for (const auto& c : cases) {
        // Without clearing, a message left by an earlier case could satisfy the checks of this
        // one.
        capture.clear();
        CPacket sub(*c.parent, c.offset, c.size);
        EXPECT_FALSE(sub.valid()) << c.message;
        EXPECT_TRUE(capture.contains("PacketInternal::create() offset or size is invalid!! "))
            << c.message;
        EXPECT_TRUE(capture.contains(c.message)) << capture.text();
    }
    // An external packet whose buffer has not come yet has no bytes to look into.
    CPacket external(16, PacketReleaseProc(), nullptr);
    // The packet already reports 16 bytes, so a range check alone would let 0 + 4 through; the
    // missing buffer has to be tested too.
    EXPECT_FALSE(CPacket(external, 0, 4).valid());
}

TEST(PacketTest, WrappedBufferGoesBackThroughTheCallbackOnce)
{
    BufferOwner owner;
    uint8_t* buffer = new uint8_t[32];
    {
        // The callback keeps a pointer to owner, so owner is declared outside this block and
        // outlives the last handle.
        CPacket p(buffer, 32, PacketFreeProc(&BufferOwner::onFree, &owner));
        ASSERT_TRUE(p.valid());
        EXPECT_EQ(buffer, p.getBuffer());
        EXPECT_EQ(32u, p.size());
        EXPECT_EQ(32u, p.capacity());
        EXPECT_EQ(nullptr, p.getExtData());
        // A wrapped buffer counts as full from the start (size equals capacity), so append finds
        // no room until the size is lowered.
        EXPECT_EQ(0u, p.append("full", 4));
        CPacket copy(p);
        CPacket window(p, 4, 8);
        p.reset();
        copy.reset();
        EXPECT_EQ(0, owner.freeCalls.load()); // the window still holds it
        ASSERT_TRUE(window.setSize(8));
        EXPECT_TRUE(window.valid());
    }
    EXPECT_EQ(1, owner.freeCalls.load());
    EXPECT_EQ(buffer, owner.lastBuffer);
    EXPECT_EQ(32u, owner.lastSize);

    // The size at the end is what the callback gets; an empty callback is not called.
    uint8_t* second = new uint8_t[16];
    {
        CPacket p(second, 16, PacketFreeProc(&BufferOwner::onFree, &owner));
        // Shrinking changes what the callback is told: 5 instead of the 16 bytes allocated. A free
        // callback must therefore not treat its size argument as the allocation length.
        p.setSize(5);
    }
    EXPECT_EQ(2, owner.freeCalls.load());
    EXPECT_EQ(5u, owner.lastSize);
    uint8_t stack[4];
    {
        // With an empty callback the memory stays the caller's, which is what allows a stack array
        // to be wrapped. It must outlive every handle on it.
        CPacket p(stack, sizeof(stack), PacketFreeProc());
        EXPECT_TRUE(p.valid());
    }
    EXPECT_EQ(2, owner.freeCalls.load());
}

namespace {
// A plain function has no object to count in, hence a global; the test resets it so that a
// repeated run starts from zero.
std::atomic<int> g_plainFrees{0};
void plainFree(uint8_t* buffer, size_t)
{
    ++g_plainFrees;
    std::free(buffer);
}
} // namespace

TEST(PacketTest, WrappedBufferWithAPlainFunction)
{
    g_plainFrees = 0;
    {
        CPacket p(static_cast<uint8_t*>(std::malloc(10)), 10, PacketFreeProc(&plainFree));
        std::memset(p.getBuffer(), 0, 10);
    }
    EXPECT_EQ(1, g_plainFrees.load());
}

TEST(PacketTest, ExternalPacketTakesItsBufferFromAppend)
{
    BufferOwner owner;
    int user = 0;
    {
        CPacket p(1000, PacketReleaseProc(&BufferOwner::onRelease, &owner), &user, 12);
        ASSERT_TRUE(p.valid());
        EXPECT_EQ(nullptr, p.getBuffer());
        EXPECT_EQ(1000u, p.size());
        EXPECT_EQ(1000u, p.capacity());
        EXPECT_EQ(12u, p.getExtSize());
        std::memset(p.getExtData(), 1, 12);

        static const char data[] = "external bytes";
        // The first append on an external packet copies nothing: it adopts the caller's pointer
        // and sets the size to the given length, 8. The data must therefore outlive the packet,
        // which is why it is static.
        EXPECT_EQ(8u, p.append(data, 8));
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(data), p.getBuffer());
        EXPECT_EQ(8u, p.size());
        EXPECT_EQ(1000u, p.capacity());
        CPacket window(p, 0, 8);
        EXPECT_EQ("external", bytesOf(window));
    }
    EXPECT_EQ(1, owner.freeCalls.load());
    EXPECT_EQ(&user, owner.lastUser);
    // The release callback gets the declared capacity of 1000, not the current size of 8. The free
    // callback of a wrapped buffer gets the size instead.
    EXPECT_EQ(1000u, owner.lastSize);

    // No buffer ever supplied: the callback is not called.
    {
        CPacket p(50, PacketReleaseProc(&BufferOwner::onRelease, &owner), &user);
        EXPECT_EQ(nullptr, p.getExtData());
    }
    EXPECT_EQ(1, owner.freeCalls.load());
    // Buffer supplied but no callback: nothing to call, nothing leaks.
    {
        CPacket p(50, PacketReleaseProc(), nullptr, 3);
        p.append("abc", 3);
    }
    EXPECT_FALSE(CPacket(10, PacketReleaseProc(), nullptr, 300).valid());
}

TEST(PacketTest, HandlesOnManyThreadsReleaseTheBodyOnce)
{
    BufferOwner owner;
    {
        CPacket root(new uint8_t[64], 64, PacketFreeProc(&BufferOwner::onFree, &owner));
        CPacket pooled(256);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // Capturing by value gives each thread its own handles, so the reference counts are
            // raised and dropped concurrently without two threads sharing one handle object.
            threads.emplace_back([root, pooled]() {
                for (int i = 0; i < 5000; ++i) {
                    CPacket a(root);
                    CPacket b;
                    b = a;
                    // The modulo keeps the offset within 0 to 255, valid for a 256-byte parent.
                    // Each window also takes and drops a reference on that parent.
                    CPacket w(pooled, i % 256, 0);
                    CPacket c(w);
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        // root is still alive here, so no release made by a thread can have been the last one.
        EXPECT_EQ(0, owner.freeCalls.load());
    }
    EXPECT_EQ(1, owner.freeCalls.load());
}

// ---------------------------------------------------------------------------
// Packets under the other policies (each in a fresh process)

TEST(PacketPolicyTest, PoolPolicyServesWholePacketsFromThePool)
{
    MemoryTest::runInFreshProcess([]() {
        // The policy is chosen before the first instance() call or packet, since the manager is
        // shared by the whole process.
        CPacketManager::config(CPacketManager::policyPool, nullptr, nullptr);
        CPacketManager* mgr = CPacketManager::instance();
        PacketManagerInternal* internal = PacketManagerInternal::instance();
        uint8_t* base = internal->poolBase();
        const size_t align = OldPacketInternal::layoutAlign(internal->alignment());
        // The tail is what a block loses at its end to the record and the extra data, here with no
        // extra data.
        const size_t tail = OldPacketInternal::tailSize(0, align);
        EXPECT_EQ(2097152u, mgr->poolSize());
        {
            CPacket p(1);
            ASSERT_TRUE(p.valid());
            // The first one-chunk block is the last chunk; the record takes its tail.
            EXPECT_EQ(base + 2047 * 1024, p.getBuffer());
            EXPECT_EQ(1u, p.size());
            EXPECT_EQ(1024u - tail, p.capacity());
            // One byte of data costs a whole 1024-byte chunk: 2097152 - 1024 = 2096128.
            EXPECT_EQ(2096128u, mgr->freeSize());
            fillAndCheck(p, 0x11);

            // 1500 data bytes, 16 extra and the record need two chunks.
            CPacket q(1500, 16);
            ASSERT_TRUE(q.valid());
            EXPECT_EQ(2048u - OldPacketInternal::tailSize(16, align), q.capacity());
            EXPECT_EQ(q.getBuffer() + q.capacity(), q.getExtData());
            fillAndCheck(q, 0x22);
            // Filling q to its full capacity must leave p's block alone.
            EXPECT_EQ(0x11, p.getBuffer()[0]);

            CPacket window(q, 100, 50);
            EXPECT_EQ(q.getBuffer() + 100, window.getBuffer());
            q.reset();
            // Only p's chunk and q's two are missing from the free size, so the window's own
            // record takes no pool space.
            EXPECT_EQ(2096128u - 2048, mgr->freeSize()); // the window keeps q's block
            window.reset();
            EXPECT_EQ(2096128u, mgr->freeSize());
        }
        EXPECT_EQ(2097152u, mgr->freeSize());
    });
}

TEST(PacketPolicyTest, ExhaustedPoolGivesEmptyHandles)
{
    MemoryTest::runInFreshProcess([]() {
        CPacketManager::PoolParameter param;
        // Room for eight chunks of 1024 bytes. Each 100-byte packet uses up one, so the ninth
        // request fails although most of the bytes are unused.
        param.totalSize = 8 * 1024;
        CPacketManager::config(CPacketManager::policyPool, nullptr, &param);
        PrintCapture capture(4);
        std::vector<CPacket> packets;
        for (int i = 0; i < 8; ++i) {
            packets.emplace_back(100);
            EXPECT_TRUE(packets.back().valid());
        }
        CPacket refused(100, 4);
        EXPECT_FALSE(refused.valid());
        EXPECT_TRUE(capture.contains("CPacket No Free Space\n"));
        EXPECT_TRUE(
            capture.contains("PacketInternal::create(): NO enough, need size(100) ext(4)\n"));
        // Appends inside the pool go through the pool's copy.
        EXPECT_TRUE(packets[0].setSize(0));
        EXPECT_EQ(100u, packets[1].size());
        EXPECT_EQ(50u, packets[0].append(packets[1].getBuffer(), 50));
        // The handles in the vector are the only ones on these blocks, as refused holds nothing,
        // so clearing it gives back the entire pool.
        packets.clear();
        EXPECT_EQ(8u * 1024, CPacketManager::instance()->freeSize());
        EXPECT_TRUE(CPacket(100).valid());
    });
}

TEST(PacketPolicyTest, PoolDataPolicyKeepsRecordsOnTheHeap)
{
    MemoryTest::runInFreshProcess([]() {
        CPacketManager::config(CPacketManager::policyPoolData, nullptr, nullptr);
        CPacketManager* mgr = CPacketManager::instance();
        uint8_t* base = PacketManagerInternal::instance()->poolBase();
        {
            CPacket p(1, 20);
            ASSERT_TRUE(p.valid());
            EXPECT_EQ(base + 2047 * 1024, p.getBuffer());
            EXPECT_EQ(1u, p.size());
            EXPECT_EQ(1024u, p.capacity()); // the whole granted block
            EXPECT_EQ(20u, p.getExtSize());
            fillAndCheck(p, 0x44);
            // Addresses are compared as integers because ordering pointers from separate
            // allocations is not defined for plain pointers. The extra data must lie outside the
            // pool's 2097152 bytes.
            uintptr_t ext = reinterpret_cast<uintptr_t>(p.getExtData());
            uintptr_t lo = reinterpret_cast<uintptr_t>(base);
            EXPECT_TRUE(ext < lo || ext >= lo + 2097152u);

            CPacket q(1025);
            EXPECT_EQ(2048u, q.capacity());
            // With no data bytes no pool block is taken: the packet is valid and has extra data,
            // but no buffer and no room to append.
            CPacket none(0, 2);
            ASSERT_TRUE(none.valid());
            EXPECT_EQ(nullptr, none.getBuffer());
            EXPECT_EQ(0u, none.capacity());
            EXPECT_EQ(0u, none.append("a", 1));
            // p takes one chunk and q two (1025 bytes round up to 2048), while none adds nothing.
            EXPECT_EQ(2097152u - 1024 - 2048, mgr->freeSize());
            // 1000 + 25 reaches exactly q's size of 1025; the rest of its 2048-byte capacity is
            // out of reach for windows.
            CPacket window(q, 1000, 25);
            q.reset();
            EXPECT_EQ(25u, window.size());
        }
        EXPECT_EQ(2097152u, mgr->freeSize());
        PrintCapture capture(4);
        mgr->dump();
        EXPECT_TRUE(capture.contains("CPacketManager dump: SYS Policy\n"));
    });
}

TEST(PacketPolicyTest, NoMemoryPolicyRefusesAllocatedPacketsOnly)
{
    MemoryTest::runInFreshProcess([]() {
        CPacketManager::config(CPacketManager::policyNone, nullptr, nullptr);
        PrintCapture capture(6);
        CPacket p(10, 2);
        EXPECT_FALSE(p.valid());
        EXPECT_TRUE(capture.contains("tracepoint: ")) << capture.text();
        EXPECT_TRUE(capture.contains("Packet.cpp, ")) << capture.text();
        // Even a request for zero bytes is refused under this policy, whereas the system policy
        // gives a valid empty packet for it.
        EXPECT_EQ(nullptr, PacketInternal::create(0, 0));
        EXPECT_EQ(0u, CPacketManager::instance()->poolSize());
        EXPECT_EQ(nullptr, CPacketManager::instance()->getPoolBuffer());

        // Packets over memory the caller brings still work.
        BufferOwner owner;
        {
            CPacket wrapped(new uint8_t[8], 8, PacketFreeProc(&BufferOwner::onFree, &owner));
            CPacket window(wrapped, 2, 2);
            EXPECT_TRUE(window.valid());
            CPacket external(8, PacketReleaseProc(&BufferOwner::onRelease, &owner), nullptr);
            external.append("ab", 2);
        }
        // One call comes from onFree for the wrapped array and one from onRelease for the external
        // packet; the window adds none of its own.
        EXPECT_EQ(2, owner.freeCalls.load());
    });
}
