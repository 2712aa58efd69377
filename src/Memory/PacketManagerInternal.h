// State of the packet manager: the configured policy and memory operations and,
// for the pool policies, a buddy allocator over chunks of one big area.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Infra3/Mutex.h"
#include "Memory/PacketManager.h"

namespace Kavro {
namespace Memory {

// One per chunk, and one per order as the head of that order's circular free
// list. order: k + 1 heads a free block of 2^k chunks, -(k + 1) heads an
// allocated one, 0 lies inside a block (a list head carries k + 1).
struct PoolNode {
    int id;
    int order;
    uint8_t* address;
    PoolNode* pre;
    PoolNode* next;
};
typedef PoolNode BufferList;

class PacketManagerInternal {
public:
    typedef CPacketManager::MemoryOperator MemoryOperator;
    typedef CPacketManager::PoolParameter PoolParameter;

    static void config(int policy, const MemoryOperator* memop, const PoolParameter* param);
    // The process's manager, created on first use from the configuration
    // (configuration is refused from then on) and deleted at exit.
    static PacketManagerInternal* instance();

    // A manager with the given configuration; the pool is built for every
    // policy but 1 and 4.
    PacketManagerInternal(int policy, const MemoryOperator& memop, const PoolParameter& param);
    ~PacketManagerInternal();

    PacketManagerInternal(const PacketManagerInternal&) = delete;
    PacketManagerInternal& operator=(const PacketManagerInternal&) = delete;

    // The operations packet bodies use: the pool's under policies 2 and 3,
    // else the memory operator's (size is then left as asked).
    void* allocate(size_t& size);
    void free(void* p);
    void copy(void* dest, const void* src, size_t count);

    // Serves size bytes (rounded up to whole power-of-two blocks of chunks;
    // size returns the granted amount) from the top of the smallest fitting
    // free block; null when the pool has none.
    void* Pool_Allocate(size_t& size);
    // Gives back a block from Pool_Allocate and joins it with free buddies.
    void Pool_Free(void* p);
    // memop's copy when both ends lie in the pool, else the C run-time's.
    void Pool_Copy(void* dest, const void* src, size_t count);

    int policy() const { return m_nPolicy; }
    // Alignment of packet layouts: the configured one rounded down to a power of two.
    size_t alignment() const { return m_nAlign; }
    uint8_t* getPoolBuffer() const { return m_pOriginBuffer; }
    size_t poolSize() const;
    size_t freeSize();
    void dump();

    // Pool geometry, for diagnostics and tests.
    uint8_t* poolBase() const { return m_pBase; }
    int blockCount() const { return m_nBlockCount; }
    int orderCount() const { return m_nOrderCount; }
    uint32_t chunkSize() const { return m_nChunkSize; }
    // Free blocks listed in order k.
    int freeBlocks(int k);

private:
    void buildPool();
    PoolNode* splitBlock(int j, int k);
    void mergeBlock(int id);
    static void insertNode(BufferList* head, PoolNode* node);
    static void unlinkNode(PoolNode* node);
    static void deleteInstance();

    int m_nPolicy;
    MemoryOperator m_memop;
    bool m_bPoolOps;
    uint32_t m_nTotalSize;
    uint32_t m_nChunkSize;
    size_t m_nAlign;

    uint8_t* m_pOriginBuffer;
    uint8_t* m_pBase;
    PoolNode* m_pNodes;
    uint32_t m_nChunkMask;
    int m_nChunkShift;
    BufferList* m_pLists;
    int m_nBlockCount;
    int m_nOrderCount;
    Infra::CMutex m_lock;
};

} // namespace Memory
} // namespace Kavro
