/*
 * Finds room for a packed frame, trying the caller's packet, then the owner's Room, then a block
 * of its own that goes back to the owner at the end, so the owner must outlive this object.
 */
#include "package/WorkBuffer.h"

#include "Memory/Packet.h"
#include "package/Package.h"

namespace Kavro {
namespace StreamPackage {

CWorkBuffer::~CWorkBuffer()
{
    m_owner.Free(m_pData, m_nCapacity);
}

bool CWorkBuffer::Reserve(size_t nSize)
{
    if (m_pData && nSize <= m_nCapacity)
        return true;
    // The old contents are not kept: the block is filled anew for each frame.
    uint8_t* pNew = static_cast<uint8_t*>(m_owner.Alloc(nSize));
    // The old block is freed only once the new one exists, so a failure leaves pointer and
    // capacity matching.
    if (!pNew)
        return false;
    m_owner.Free(m_pData, m_nCapacity);
    m_pData = pNew;
    m_nCapacity = nSize;
    return true;
}

uint8_t* CWorkBuffer::Target(Memory::CPacket* pPacket, size_t nNeed, size_t* pnCapacity)
{
    if (pPacket && pPacket->getBuffer() && pPacket->size() >= nNeed) {
        *pnCapacity = pPacket->size();
        return pPacket->getBuffer();
    }
    if (uint8_t* pRoom = m_owner.Room(nNeed, pnCapacity))
        return pRoom;
    if (!Reserve(nNeed))
        return nullptr;
    *pnCapacity = m_nCapacity;
    // Valid until a later Reserve has to grow the block.
    return m_pData;
}

} // namespace StreamPackage
} // namespace Kavro
