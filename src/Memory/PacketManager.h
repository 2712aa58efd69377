// Process-wide packet manager: where packet bodies get their memory (system
// heap, a buddy pool of fixed-size chunks, or none), configured once before use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Infra3/Function.h"

namespace Kavro {
namespace Memory {

class PacketManagerInternal;

class CPacketManager {
public:
    // 0 passed to config keeps the configured policy.
    enum Policy {
        policySystem = 1,   // system heap (the default)
        policyPool = 2,     // packets wholly from the pool
        policyPoolData = 3, // packet data from the pool, records on the system heap
        policyNone = 4,     // no memory: packet creation fails
    };

    // The memory operations the manager builds on.
    struct MemoryOperator {
        Infra::TFunction1<void*, size_t> malloc = &std::malloc;
        Infra::TFunction1<void, void*> free = &std::free;
        Infra::TFunction3<void*, void*, const void*, size_t> memcpy = &std::memcpy;
    };

    // chunkSize >= 1024 and a power of two, totalSize a multiple of it,
    // alignSize >= 4.
    struct PoolParameter {
        uint32_t totalSize = 2097152;
        uint32_t chunkSize = 1024;
        uint32_t alignSize = 4;
    };

    // Configures the manager; refused (with a warning) once it was created.
    // Null memop or param keeps the configured values.
    static void config(int policy, const MemoryOperator* memop, const PoolParameter* param);

    // The one manager, created on first use with the configuration of then.
    static CPacketManager* instance();

    // The pool's area as allocated; null without pool.
    uint8_t* getPoolBuffer() const;
    // Pool size and its free bytes under the pool policies, else 0.
    size_t poolSize() const;
    size_t freeSize() const;
    // Prints the policy or the pool's free lists.
    void dump() const;

private:
    CPacketManager();
    ~CPacketManager() = default;
    CPacketManager(const CPacketManager&) = delete;
    CPacketManager& operator=(const CPacketManager&) = delete;
    static void deleteInstance();

    PacketManagerInternal* m_internal;
};

static_assert(sizeof(CPacketManager::PoolParameter) == 12,
              "pool parameters are three 32-bit words");

} // namespace Memory
} // namespace Kavro
