/*
 * Hands out packet memory either through a configurable set of malloc, free and memcpy operations
 * or from a buddy pool, one large area cut into power-of-two blocks of chunks. Settings are
 * collected first; creating the internal manager freezes them and, for the pool policies, lays out
 * the area and its free lists. An allocation then takes the smallest free block that fits and
 * splits it, and a free joins the block with its buddies again. The node table and the lists are
 * shared state, guarded by one mutex once the pool is built. The public manager forwards to the
 * internal one.
 */
#include "Memory/PacketManager.h"

#include <assert.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Infra3/Assert.h"
#include "Infra3/LazyInstance.h"
#include "Infra3/Mutex.h"
#include "Infra3/Print.h"
#include "Memory/PacketManagerInternal.h"
#include "platform/Platform.h"

namespace Kavro {
namespace Memory {

namespace {

// The source path the diagnostic lines name, with their fixed line numbers.
const char* const kSourceFile = ".\\Src\\Memory\\PacketManager.cpp";

// floor(log2 v), with 0 for v = 0.
inline int floorLog2(uint64_t v)
{
    return v == 0 ? 0 : 63 - __builtin_clzll(v);
}

// What the process configured; read once, when the manager is created.
struct Settings {
    int policy = CPacketManager::policySystem;
    CPacketManager::PoolParameter param;
    CPacketManager::MemoryOperator memop;
    std::atomic<bool> configurable{true};
};

Settings& settings()
{
    static Settings s;
    return s;
}

std::atomic<PacketManagerInternal*> s_pInternal{nullptr};
std::atomic<CPacketManager*> s_pManager{nullptr};

inline bool isPoolPolicy(int policy)
{
    return policy == CPacketManager::policyPool || policy == CPacketManager::policyPoolData;
}

} // namespace

// ---------------------------------------------------------------------------
// Configuration and the process's instance

void PacketManagerInternal::config(int policy, const MemoryOperator* memop,
                                   const PoolParameter* param)
{
    Settings& s = settings();
    if (!s.configurable.load()) {
        Infra::printWarn(
            "[%s:%d] tid:%d, PacketManagerInternal::config() failured: Packet Manager has been "
            "configured!\n",
            kSourceFile, 327, Platform::currentThreadId());
        return;
    }
    if (policy != 0) {
        s.policy = policy;
    }
    if (param != nullptr) {
        KAVRO_ASSERT(param->chunkSize >= 1024 && param->chunkSize > 0 &&
                     param->totalSize % param->chunkSize == 0);
        KAVRO_ASSERT(param->alignSize >= 4);
        // The pool finds a chunk by shifting with the chunk size's highest bit.
        KAVRO_ASSERT((param->chunkSize & (param->chunkSize - 1)) == 0);
        s.param = *param;
    }
    if (memop != nullptr) {
        if (memop->malloc.type() == 0 || memop->free.type() == 0 || memop->memcpy.type() == 0) {
            Infra::assertionFailed(
                "!memop->malloc.empty() && !memop->free.empty() && !memop->memcpy.empty()",
                __PRETTY_FUNCTION__, __FILE__, __LINE__);
        }
        s.memop = *memop;
    }
}

PacketManagerInternal* PacketManagerInternal::instance()
{
    auto lock = []() -> Infra::CMutex& {
        static Infra::CMutex creationLock;
        return creationLock;
    };
    // The settings are fixed from here on.
    auto make = [] {
        Settings& s = settings();
        s.configurable.store(false);
        return new PacketManagerInternal(s.policy, s.memop, s.param);
    };
    return Infra::lazyInstance(s_pInternal, lock, make, &PacketManagerInternal::deleteInstance,
                               kSourceFile, "Kavro::Memory::PacketManagerInternal::instance", 162);
}

void PacketManagerInternal::deleteInstance()
{
    delete s_pInternal.exchange(nullptr);
}

// ---------------------------------------------------------------------------
// Construction and the pool

PacketManagerInternal::PacketManagerInternal(int policy, const MemoryOperator& memop,
                                             const PoolParameter& param)
    : m_nPolicy(policy), m_memop(memop), m_bPoolOps(isPoolPolicy(policy)),
      m_nTotalSize(param.totalSize), m_nChunkSize(param.chunkSize),
      m_nAlign(size_t(1) << floorLog2(param.alignSize)), m_pOriginBuffer(nullptr), m_pBase(nullptr),
      m_pNodes(nullptr), m_nChunkMask(0), m_nChunkShift(0), m_pLists(nullptr), m_nBlockCount(0),
      m_nOrderCount(0)
{
    // m_nAlign above keeps only the highest bit of alignSize, so 12 becomes 8. Without a pool
    // m_pLists stays null, and Pool_Allocate() and freeBlocks() test for that.
    if (policy == CPacketManager::policySystem) {
        Infra::printInfo("CPacketManager: System Policy\n");
    } else if (policy != CPacketManager::policyNone) {
        buildPool();
    }
}

PacketManagerInternal::~PacketManagerInternal()
{
    if (m_nPolicy != CPacketManager::policySystem) {
        // The area goes back through the operation set that supplied it, the tables through the C
        // run-time that supplied them; mixing the two would hand memory to the wrong heap. Blocks
        // still in use lose their memory here.
        m_memop.free(m_pOriginBuffer);
        std::free(m_pNodes);
        std::free(m_pLists);
    }
}

void PacketManagerInternal::buildPool()
{
    // With the default sizes 2097152 / 1024 gives 2048 chunks, a shift of 10 and floorLog2(2048) +
    // 1 = 12 orders, for blocks of 1 to 2048 chunks.
    m_nBlockCount = static_cast<int>(m_nTotalSize / m_nChunkSize);
    m_pOriginBuffer = static_cast<uint8_t*>(
        m_memop.malloc((static_cast<size_t>(m_nBlockCount) + 1) * m_nChunkSize));
    KAVRO_ASSERT(NULL != m_pOriginBuffer);
    m_nChunkMask = m_nChunkSize - 1;
    m_nChunkShift = floorLog2(m_nChunkSize);
    m_nOrderCount = floorLog2(static_cast<uint64_t>(m_nBlockCount)) + 1;
    // The extra chunk leaves room to start the pool on a chunk boundary.
    m_pBase = m_pOriginBuffer +
              ((m_nChunkSize - (reinterpret_cast<uintptr_t>(m_pOriginBuffer) & m_nChunkMask)) &
               m_nChunkMask);

    m_pNodes = static_cast<PoolNode*>(
        std::malloc(sizeof(PoolNode) * (m_nBlockCount > 0 ? m_nBlockCount : 1)));
    m_pLists = static_cast<BufferList*>(std::malloc(sizeof(BufferList) * m_nOrderCount));
    KAVRO_ASSERT(m_pNodes != nullptr && m_pLists != nullptr);
    for (int i = 0; i < m_nBlockCount; ++i) {
        PoolNode& node = m_pNodes[i];
        node.id = i;
        node.order = 0;
        node.address = m_pBase + static_cast<size_t>(i) * m_nChunkSize;
        node.pre = nullptr;
        node.next = nullptr;
    }

    // Cover the chunks with free blocks, largest first.
    int remaining = m_nBlockCount;
    // Going from the largest order down puts each block at a chunk number that is a multiple of
    // its size, which the buddy arithmetic in mergeBlock() relies on. Five chunks give one block
    // of 4 at chunk 0 and one of 1 at chunk 4.
    int nextChunk = 0;
    for (int k = m_nOrderCount - 1; k >= 0; --k) {
        BufferList* head = &m_pLists[k];
        head->id = 0;
        head->order = k + 1;
        head->address = nullptr;
        // An empty list is a head linked to itself, so inserting and unlinking need no null tests.
        head->pre = head;
        head->next = head;
        int n = remaining >> k;
        remaining -= n << k;
        for (int b = 0; b < n; ++b) {
            m_pNodes[nextChunk].order = k + 1;
            insertNode(head, &m_pNodes[nextChunk]);
            nextChunk += 1 << k;
        }
    }

    Infra::printInfo(
        "CPacketManager: malloc total(%zu) pagesize(%zu)blockCount (%d) ManagermentSize(%zu)\n",
        static_cast<size_t>(m_nTotalSize), static_cast<size_t>(m_nChunkSize), m_nBlockCount,
        static_cast<size_t>(m_nOrderCount + m_nBlockCount) * sizeof(PoolNode));
    Infra::printInfo("                AddrRange(%p-%p)\n", static_cast<void*>(m_pBase),
                     static_cast<void*>(m_pBase + m_nTotalSize));
}

// Lists are last in, first out: a node always goes right after the head.
void PacketManagerInternal::insertNode(BufferList* head, PoolNode* node)
{
    node->pre = head;
    node->next = head->next;
    // The old first node must be re-linked before head->next changes; afterwards it could no
    // longer be reached from the head. In an empty list that node is the head itself.
    head->next->pre = node;
    head->next = node;
}

void PacketManagerInternal::unlinkNode(PoolNode* node)
{
    node->pre->next = node->next;
    node->next->pre = node->pre;
    node->pre = nullptr;
    node->next = nullptr;
}

// Takes the first free block of order j and halves it down to order k; the
// lower halves go back to their lists and the caller gets the top block.
PoolNode* PacketManagerInternal::splitBlock(int j, int k)
{
    // The caller holds m_lock and has checked that list j is not empty; otherwise next would be
    // the head itself and unlinking would take the head out.
    PoolNode* node = m_pLists[j].next;
    unlinkNode(node);
    node->order = 0;
    int index = node->id;
    while (j > k) {
        --j;
        // Splitting an 8-chunk block at chunk 0 for k = 1 lists chunks 0-3 (order 3) and 4-5
        // (order 2) and leaves index at 6.
        m_pNodes[index].order = j + 1;
        insertNode(&m_pLists[j], &m_pNodes[index]);
        index += 1 << j;
    }
    // ~k equals -(k + 1): the negative sign marks the block as allocated, and the size stays
    // readable for mergeBlock().
    m_pNodes[index].order = ~k;
    return &m_pNodes[index];
}

// Frees the allocated block headed by node id, joining it with its buddy for
// as long as the buddy is a free block of the same size.
void PacketManagerInternal::mergeBlock(int id)
{
    // Needs m_lock held and an allocated head, whose negative order turns into the list order
    // here: -2 becomes 2, a block of 2 chunks.
    int o = -m_pNodes[id].order;
    m_pNodes[id].order = 0;
    while (o < m_nOrderCount) {
        // Flipping the size bit gives the neighbour this block can join. Freeing chunk 6 at order
        // 2 checks chunk 6 ^ 2 = 4; if that is free at order 2, the block becomes chunks 4-7 and
        // the next buddy is 4 ^ 4 = 0.
        int buddy = id ^ (1 << (o - 1));
        // A buddy past the end occurs when the chunk count is no power of two. One that is split
        // or partly in use carries another order and stops the joining.
        if (buddy >= m_nBlockCount || m_pNodes[buddy].order != o) {
            break;
        }
        unlinkNode(&m_pNodes[buddy]);
        m_pNodes[buddy].order = 0;
        id &= ~(1 << (o - 1));
        ++o;
    }
    m_pNodes[id].order = o;
    insertNode(&m_pLists[o - 1], &m_pNodes[id]);
}

void* PacketManagerInternal::Pool_Allocate(size_t& size)
{
    if (m_pLists == nullptr) {
        Infra::printInfo("CPacket No Free Space\n");
        return nullptr;
    }
    // Smallest order whose block of 2^k chunks holds size bytes.
    int k = size == 0 ? 0 : floorLog2((static_cast<uint64_t>(size) - 1) >> (m_nChunkShift - 1));
    // With 1024-byte chunks, 1024 bytes give 1023 >> 9 = 1 and k = 0; 1025 give 1024 >> 9 = 2 and
    // k = 1; 3000 give 2999 >> 9 = 5 and k = 2, a block of 4096. A k beyond the last order skips
    // the loop and ends in the null return.
    PoolNode* node = nullptr;
    m_lock.enter();
    for (int j = k; j < m_nOrderCount; ++j) {
        if (m_pLists[j].next != &m_pLists[j]) {
            node = splitBlock(j, k);
            break;
        }
    }
    m_lock.leave();
    if (node == nullptr) {
        Infra::printInfo("CPacket No Free Space\n");
        return nullptr;
    }
    size = static_cast<size_t>(m_nChunkSize) << k;
    return node->address;
}

void PacketManagerInternal::Pool_Free(void* p)
{
    if (p == nullptr) {
        return;
    }
    intptr_t offset = reinterpret_cast<intptr_t>(p) - reinterpret_cast<intptr_t>(m_pBase);
    // The shift drops the offset inside a chunk, so byte 2500 of the pool belongs to chunk 2 with
    // 1024-byte chunks. A pointer below the pool becomes -1 and fails the check that follows.
    long id = offset < 0 ? -1 : static_cast<long>(offset >> m_nChunkShift);
    KAVRO_ASSERT(id >= 0);
    // Only the head of an allocated block may come back: anything else would
    // corrupt the free lists.
    KAVRO_ASSERT(id < m_nBlockCount);
    m_lock.enter();
    KAVRO_ASSERT(m_pNodes[id].order < 0);
    mergeBlock(static_cast<int>(id));
    m_lock.leave();
}

void PacketManagerInternal::Pool_Copy(void* dest, const void* src, size_t count)
{
    uintptr_t lo = reinterpret_cast<uintptr_t>(m_pBase);
    uintptr_t hi = lo + m_nTotalSize;
    uintptr_t d = reinterpret_cast<uintptr_t>(dest);
    uintptr_t s = reinterpret_cast<uintptr_t>(src);
    if (d >= lo && d < hi && s >= lo && s < hi) {
        m_memop.memcpy(dest, src, count);
    } else {
        std::memcpy(dest, src, count);
    }
}

// ---------------------------------------------------------------------------
// The operations packet bodies use

void* PacketManagerInternal::allocate(size_t& size)
{
    return m_bPoolOps ? Pool_Allocate(size) : m_memop.malloc(size);
}

void PacketManagerInternal::free(void* p)
{
    // m_bPoolOps is fixed at construction, so a block returns to the same source allocate() took
    // it from.
    if (m_bPoolOps) {
        Pool_Free(p);
    } else {
        m_memop.free(p);
    }
}

void PacketManagerInternal::copy(void* dest, const void* src, size_t count)
{
    if (m_bPoolOps) {
        Pool_Copy(dest, src, count);
    } else {
        m_memop.memcpy(dest, src, count);
    }
}

// ---------------------------------------------------------------------------
// Statistics and dump

size_t PacketManagerInternal::poolSize() const
{
    return isPoolPolicy(m_nPolicy) ? m_nTotalSize : 0;
}

size_t PacketManagerInternal::freeSize()
{
    if (!isPoolPolicy(m_nPolicy)) {
        return 0;
    }
    // A block in list k counts 2^k chunks: one in list 2 and one in list 0 make 5 chunks, or 5120
    // bytes at 1024 each. The sum may be spread over several blocks, so one request of that size
    // can still fail.
    size_t chunks = 0;
    m_lock.enter();
    for (int k = 0; k < m_nOrderCount; ++k) {
        for (PoolNode* n = m_pLists[k].next; n != &m_pLists[k]; n = n->next) {
            chunks += size_t(1) << k;
        }
    }
    m_lock.leave();
    return chunks * m_nChunkSize;
}

int PacketManagerInternal::freeBlocks(int k)
{
    if (m_pLists == nullptr || k < 0 || k >= m_nOrderCount) {
        return 0;
    }
    int count = 0;
    m_lock.enter();
    for (PoolNode* n = m_pLists[k].next; n != &m_pLists[k]; n = n->next) {
        ++count;
    }
    m_lock.leave();
    return count;
}

void PacketManagerInternal::dump()
{
    if (m_nPolicy == CPacketManager::policySystem || m_nPolicy == CPacketManager::policyPoolData) {
        Infra::printInfo("CPacketManager dump: SYS Policy\n");
        return;
    }
    if (m_nPolicy == CPacketManager::policyNone) {
        return;
    }
    Infra::printInfo("CPacketManager: dump FreeList\n");
    // Held while printing, so allocations and frees wait until the whole list is out.
    m_lock.enter();
    for (int k = 0; k < m_nOrderCount; ++k) {
        BufferList* head = &m_pLists[k];
        Infra::printInfo("BufferList id:%d, order(%d) head(%p), headpre(%p)next(%p)\n", k,
                         head->order, static_cast<void*>(head), static_cast<void*>(head->pre),
                         static_cast<void*>(head->next));
        for (PoolNode* n = head->next; n != head; n = n->next) {
            Infra::printInfo("bufflist(%d)id: %d, realIdx(%d)self(%p)order(%d) pre(%p), next(%p)\n",
                             k, 0, n->id, static_cast<void*>(n), n->order,
                             static_cast<void*>(n->pre), static_cast<void*>(n->next));
        }
    }
    m_lock.leave();
}

// ---------------------------------------------------------------------------
// CPacketManager

void CPacketManager::config(int policy, const MemoryOperator* memop, const PoolParameter* param)
{
    PacketManagerInternal::config(policy, memop, param);
}

// Creating this object also creates the internal manager if there is none yet, which closes the
// configuration.
CPacketManager::CPacketManager() : m_internal(PacketManagerInternal::instance()) {}

CPacketManager* CPacketManager::instance()
{
    auto lock = []() -> Infra::CMutex& {
        static Infra::CMutex creationLock;
        return creationLock;
    };
    return Infra::lazyInstance(
        s_pManager, lock, [] { return new CPacketManager(); }, &CPacketManager::deleteInstance,
        kSourceFile, "Kavro::Memory::CPacketManager::instance", 608);
}

void CPacketManager::deleteInstance()
{
    delete s_pManager.exchange(nullptr);
}

// This address can lie up to one chunk less a byte below the first chunk, so chunk numbers are
// counted from m_pBase instead.
uint8_t* CPacketManager::getPoolBuffer() const
{
    return m_internal->getPoolBuffer();
}

size_t CPacketManager::poolSize() const
{
    return m_internal->poolSize();
}

size_t CPacketManager::freeSize() const
{
    return m_internal->freeSize();
}

void CPacketManager::dump() const
{
    m_internal->dump();
}

} // namespace Memory
} // namespace Kavro
