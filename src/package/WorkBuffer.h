// Output buffer of the TS and PS packers, taken from and given back to the
// caller's memory functions. It grows for a frame whose packets need more room
// than it has, so large key frames are never refused or cut.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kavro {
namespace Memory {
class CPacket;
}
namespace StreamPackage {

class CPackage;

class CWorkBuffer {
public:
    explicit CWorkBuffer(const CPackage& owner) : m_owner(owner) {}
    ~CWorkBuffer();
    CWorkBuffer(const CWorkBuffer&) = delete;
    CWorkBuffer& operator=(const CWorkBuffer&) = delete;

    // Makes the block hold at least nSize bytes (it never shrinks); false when
    // the allocation fails, the old block then stays.
    bool Reserve(size_t nSize);
    // Where a frame of at most nNeed bytes is written: the caller's packet when
    // it has the room, else the end of the caller's output buffer when it
    // offers room (the output callback then takes the bytes in place), else
    // this block grown to nNeed; null when that fails.
    uint8_t* Target(Memory::CPacket* pPacket, size_t nNeed, size_t* pnCapacity);
    uint8_t* Data() const { return m_pData; }
    size_t Capacity() const { return m_nCapacity; }

private:
    const CPackage& m_owner;
    uint8_t* m_pData = nullptr;
    size_t m_nCapacity = 0;
};

} // namespace StreamPackage
} // namespace Kavro
