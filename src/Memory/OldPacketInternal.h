// The packet body: one record placed at the end of the block that holds its
// data or extra-data area, or alone on the heap, by how the packet was made.
#pragma once

#include <atomic>

#include "Memory/Packet.h"

namespace Kavro {
namespace Memory {

class OldPacketInternal final : public PacketInternal {
public:
    void destroy() override;
    int addRef() override;
    int release() override;
    size_t append(const void* data, size_t length) override;
    uint8_t* getBuffer() override { return m_pBuffer; }
    size_t size() override { return m_nSize; }
    bool setSize(size_t size) override;
    size_t capacity() override { return m_nCapacity; }
    uint8_t* getExtData() override { return m_nExtSize != 0 ? m_pExtData : nullptr; }
    size_t getExtSize() override { return m_nExtSize; }

    // Bytes behind a packet's data: the extra-data area followed by the record,
    // rounded up to the layout alignment.
    static size_t tailSize(size_t extSize, size_t align);
    // Layout alignment for a manager alignment: never below the record's own.
    static size_t layoutAlign(size_t managerAlign);

private:
    friend class PacketInternal;
    OldPacketInternal();
    ~OldPacketInternal() = default;

    std::atomic<int32_t> m_nRef;
    uint8_t* m_pBuffer;
    uint32_t m_nSize;
    uint32_t m_nCapacity;
    uint8_t* m_pExtData; // the extra-data area; the tail block's start where there is one
    uint8_t m_nExtSize;
    PacketKind m_kind;
    CPacket* m_pParent;
    PacketFreeProc m_freeProc;
    bool m_bExternal;
    PacketReleaseProc m_releaseProc;
    void* m_pUserData;
};

} // namespace Memory
} // namespace Kavro
