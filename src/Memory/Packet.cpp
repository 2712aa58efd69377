/*
 * Builds, shares and frees packet bodies. A handle's constructor calls one of four create
 * overloads, which return a record holding one reference; copying a handle adds a reference, and
 * the release that brings the count to zero calls destroy. Each create places data, extra data and
 * record in its own way, and destroy has to undo exactly that placement, choosing by the external
 * flag, the kind and the manager's policy. The policy is asked again at that moment, so it must
 * still be the one the packet was made under. The count is atomic; sizes and pointers are not.
 */
#include "Memory/Packet.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "Infra3/Assert.h"
#include "Infra3/Print.h"
#include "Memory/OldPacketInternal.h"
#include "Memory/PacketManagerInternal.h"
#include "platform/Platform.h"

namespace Kavro {
namespace Memory {

namespace {

// The source path the diagnostic lines name, with their fixed line numbers.
const char* const kSourceFile = ".\\Src\\Memory\\Packet.cpp";

// align must be a power of two for the mask to work: for n 13 and align 8, 20 with its low three
// bits cleared gives 16.
inline size_t roundUp(size_t n, size_t align)
{
    return (n + align - 1) & ~(align - 1);
}

// The record keeps sizes in 32 bits and the extra-data length in 8.
const size_t kMaxPacketSize = UINT32_MAX;
const size_t kMaxExtSize = 255;

} // namespace

// ---------------------------------------------------------------------------
// OldPacketInternal

OldPacketInternal::OldPacketInternal()
    : m_nRef(1), m_pBuffer(nullptr), m_nSize(0), m_nCapacity(0), m_pExtData(nullptr), m_nExtSize(0),
      m_kind(packetAllocated), m_pParent(nullptr), m_bExternal(false), m_pUserData(nullptr)
{
}

size_t OldPacketInternal::layoutAlign(size_t managerAlign)
{
    return managerAlign > alignof(OldPacketInternal) ? managerAlign : alignof(OldPacketInternal);
}

// A 96-byte record with 10 extra bytes at alignment 16 would need 106 bytes and get 112. The slack
// lies between the two, as the callers put the record at the very end.
size_t OldPacketInternal::tailSize(size_t extSize, size_t align)
{
    return roundUp(extSize + sizeof(OldPacketInternal), align);
}

int OldPacketInternal::addRef()
{
    return m_nRef.fetch_add(1, std::memory_order_relaxed) + 1;
}

int OldPacketInternal::release()
{
    // acq_rel makes the other owners' earlier writes visible to the thread that destroys. The
    // count goes into a local because the record no longer exists after destroy.
    int n = m_nRef.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0) {
        destroy();
    }
    return n;
}

size_t OldPacketInternal::append(const void* data, size_t length)
{
    // An external packet takes over the pointer without copying, and its size is replaced, not
    // added to, so the caller's bytes must stay in place while they are used.
    if (m_bExternal) {
        if (length > kMaxPacketSize) {
            return 0;
        }
        m_pBuffer = static_cast<uint8_t*>(const_cast<void*>(data));
        m_nSize = static_cast<uint32_t>(length);
        return length;
    }
    // An allocated packet already reports its full size when new, so just the rounding slack is
    // free until setSize lowers it. With capacity 112 and size 100, appending 20 bytes copies and
    // returns 12.
    size_t room = m_nCapacity > m_nSize ? m_nCapacity - m_nSize : 0;
    size_t n = length < room ? length : room;
    if (n > 0) {
        if (data == nullptr) {
            return 0;
        }
        PacketManagerInternal::instance()->copy(m_pBuffer + m_nSize, data, n);
        m_nSize += static_cast<uint32_t>(n);
    }
    return n;
}

bool OldPacketInternal::setSize(size_t size)
{
    if (size > m_nCapacity) {
        return false;
    }
    m_nSize = static_cast<uint32_t>(size);
    return true;
}

// Gives the memory back the way the packet got it. Fields are read before the
// record ends, since several kinds live inside the memory they free.
void OldPacketInternal::destroy()
{
    // Tested before the kind, because external records keep the constructor's default kind,
    // packetAllocated. A null buffer means append supplied no memory, so there is nothing to hand
    // back.
    if (m_bExternal) {
        std::free(m_pExtData);
        if (m_pBuffer != nullptr && m_releaseProc.type() != 0) {
            m_releaseProc(m_pUserData, m_nCapacity);
        }
        delete this;
        return;
    }
    switch (m_kind) {
    case packetAllocated: {
        PacketManagerInternal* mgr = PacketManagerInternal::instance();
        uint8_t* data = m_pBuffer;
        if (mgr->policy() == CPacketManager::policyPoolData) {
            uint8_t* tail = m_pExtData;
            // The record was built by placement new inside tail, so its destructor is called by
            // hand and the memory is freed afterwards.
            this->~OldPacketInternal();
            mgr->free(data);
            std::free(tail);
        } else {
            // The record lies at the end of the data block and goes with it.
            this->~OldPacketInternal();
            mgr->free(data);
        }
        return;
    }
    case packetSub: {
        CPacket* parent = m_pParent;
        uint8_t* tail = m_pExtData;
        this->~OldPacketInternal();
        delete parent;
        std::free(tail);
        return;
    }
    case packetWrapped:
        if (m_freeProc.type() != 0) {
            m_freeProc(m_pBuffer, m_nSize);
        }
        delete this;
        return;
    default:
        KAVRO_ASSERT_MSG(false, "PacketInternal::destroy(): unreachable!\n");
    }
}

// ---------------------------------------------------------------------------
// PacketInternal::create

PacketInternal* PacketInternal::create(size_t size, size_t extSize)
{
    PacketManagerInternal* mgr = PacketManagerInternal::instance();
    const int policy = mgr->policy();
    const size_t align = OldPacketInternal::layoutAlign(mgr->alignment());
    const size_t recordSize = sizeof(OldPacketInternal);
    // The alignment is subtracted so that the rounded data area still fits 32 bits: at 16 the
    // largest size, 4294967279, rounds up to 4294967280.
    if (size > kMaxPacketSize - align || extSize > kMaxExtSize) {
        return nullptr;
    }
    const size_t tail = OldPacketInternal::tailSize(extSize, align);

    if (policy == CPacketManager::policySystem || policy == CPacketManager::policyPool) {
        // One block: data, then the extra data, then the record.
        size_t total = roundUp(size, align) + tail;
        uint8_t* block = static_cast<uint8_t*>(mgr->allocate(total));
        if (block == nullptr) {
            Infra::printInfo("PacketInternal::create(): NO enough, need size(%zu) ext(%zu)\n", size,
                             extSize);
            return nullptr;
        }
        OldPacketInternal* rec = new (block + total - recordSize) OldPacketInternal();
        rec->m_pBuffer = block;
        rec->m_nSize = static_cast<uint32_t>(size);
        // The data room is what lies in front of the tail: a size of 100 at alignment 16 asks for
        // 112 bytes, so the packet can hold more than its reported size.
        rec->m_nCapacity = static_cast<uint32_t>(total - tail);
        rec->m_pExtData = block + (total - tail);
        rec->m_nExtSize = static_cast<uint8_t>(extSize);
        return rec;
    }

    if (policy == CPacketManager::policyPoolData) {
        // Data from the pool; extra data and record in a block of their own.
        uint8_t* data = nullptr;
        size_t granted = 0;
        // With size 0 nothing comes from the pool; the packet has a null buffer and capacity 0, so
        // append takes nothing.
        if (size != 0) {
            granted = size;
            data = static_cast<uint8_t*>(mgr->allocate(granted));
            if (data == nullptr) {
                Infra::printInfo("PacketInternal::create(): 2 NO enough, need size(%zu) ext(%zu)\n",
                                 size, extSize);
                return nullptr;
            }
        }
        uint8_t* tailBlock = static_cast<uint8_t*>(std::malloc(tail));
        if (tailBlock == nullptr) {
            mgr->free(data);
            Infra::printError(
                "[%s:%d] tid:%d, PacketInternal::create(): malloc failured! size(%zu)\n",
                kSourceFile, 123, Platform::currentThreadId(), tail);
            return nullptr;
        }
        OldPacketInternal* rec = new (tailBlock + tail - recordSize) OldPacketInternal();
        rec->m_pBuffer = data;
        rec->m_nSize = static_cast<uint32_t>(size);
        rec->m_nCapacity = static_cast<uint32_t>(granted);
        // Stored even when extSize is 0, because destroy frees the tail block through it;
        // getExtData then returns null anyway.
        rec->m_pExtData = tailBlock;
        rec->m_nExtSize = static_cast<uint8_t>(extSize);
        return rec;
    }

    Infra::printDebug("tracepoint: %s, %d.\n", kSourceFile, 132);
    return nullptr;
}

PacketInternal* PacketInternal::create(const CPacket& parent, size_t offset, size_t size,
                                       size_t extSize)
{
    // The tests below run left to right, so parentSize - offset cannot wrap, and no sum is formed
    // that could overflow. With a parent of 100 and offset 40, size 60 passes and 61 fails; size 0
    // is accepted.
    const size_t parentSize = parent.valid() ? parent.size() : 0;
    // A parent whose data was not supplied yet (an external packet) has no
    // bytes to look into either.
    if (!parent.valid() || offset >= parentSize || size > parentSize - offset ||
        parent.getBuffer() == nullptr) {
        Infra::printWarn(
            "[%s:%d] tid:%d, PacketInternal::create() offset or size is invalid!! huge_size(%zu), "
            "offset(%zu), size(%zu)\n",
            kSourceFile, 150, Platform::currentThreadId(), parentSize, offset, size);
        return nullptr;
    }
    if (extSize > kMaxExtSize) {
        return nullptr;
    }
    const size_t align =
        OldPacketInternal::layoutAlign(PacketManagerInternal::instance()->alignment());
    const size_t tail = OldPacketInternal::tailSize(extSize, align);
    uint8_t* tailBlock = static_cast<uint8_t*>(std::malloc(tail));
    if (tailBlock == nullptr) {
        Infra::printError("[%s:%d] tid:%d, PacketInternal::create(): malloc failured! size(%zu)\n",
                          kSourceFile, 159, Platform::currentThreadId(), tail);
        return nullptr;
    }
    // A handle of its own keeps the parent's body alive for as long as the window exists, even
    // after the caller's handles are gone.
    CPacket* parentHandle = new (std::nothrow) CPacket(parent);
    if (parentHandle == nullptr) {
        std::free(tailBlock);
        return nullptr;
    }
    OldPacketInternal* rec = new (tailBlock + tail - sizeof(OldPacketInternal)) OldPacketInternal();
    // No bytes are copied, so writes through the window show in the parent. Capacity equals size,
    // which keeps setSize and append inside the window.
    rec->m_pBuffer = parent.getBuffer() + offset;
    rec->m_nSize = static_cast<uint32_t>(size);
    rec->m_nCapacity = static_cast<uint32_t>(size);
    rec->m_pExtData = tailBlock;
    rec->m_nExtSize = static_cast<uint8_t>(extSize);
    rec->m_kind = packetSub;
    rec->m_pParent = parentHandle;
    return rec;
}

// Only the record is allocated here. When null is returned freeProc has not been called, so the
// buffer is still the caller's to free.
PacketInternal* PacketInternal::create(uint8_t* buffer, size_t size, const PacketFreeProc& freeProc)
{
    if (size > kMaxPacketSize) {
        return nullptr;
    }
    OldPacketInternal* rec = new (std::nothrow) OldPacketInternal();
    if (rec == nullptr) {
        return nullptr;
    }
    rec->m_pBuffer = buffer;
    rec->m_nSize = static_cast<uint32_t>(size);
    rec->m_nCapacity = static_cast<uint32_t>(size);
    rec->m_kind = packetWrapped;
    rec->m_freeProc = freeProc;
    return rec;
}

PacketInternal* PacketInternal::create(size_t capacity, size_t extSize,
                                       const PacketReleaseProc& releaseProc, void* userData)
{
    if (capacity > kMaxPacketSize || extSize > kMaxExtSize) {
        return nullptr;
    }
    OldPacketInternal* rec = new (std::nothrow) OldPacketInternal();
    if (rec == nullptr) {
        return nullptr;
    }
    // There is no tail block here, so the extra data gets its own allocation, which destroy frees
    // apart from the record.
    if (extSize > 0) {
        rec->m_pExtData = static_cast<uint8_t*>(std::malloc(extSize));
        if (rec->m_pExtData == nullptr) {
            delete rec;
            return nullptr;
        }
    }
    rec->m_nSize = static_cast<uint32_t>(capacity);
    rec->m_nCapacity = static_cast<uint32_t>(capacity);
    rec->m_nExtSize = static_cast<uint8_t>(extSize);
    rec->m_bExternal = true;
    rec->m_releaseProc = releaseProc;
    rec->m_pUserData = userData;
    return rec;
}

// ---------------------------------------------------------------------------
// CPacket

CPacket::CPacket() : m_pInternal(nullptr) {}

CPacket::CPacket(const CPacket& other) : m_pInternal(other.m_pInternal)
{
    if (m_pInternal != nullptr) {
        m_pInternal->addRef();
    }
}

// create returns a body that already counts this handle, so no addRef follows; on failure the
// pointer is null and valid returns false.
CPacket::CPacket(size_t size, size_t extSize) : m_pInternal(PacketInternal::create(size, extSize))
{
}

CPacket::CPacket(const CPacket& parent, size_t offset, size_t size, size_t extSize)
    : m_pInternal(PacketInternal::create(parent, offset, size, extSize))
{
}

CPacket::CPacket(uint8_t* buffer, size_t size, const PacketFreeProc& freeProc)
    : m_pInternal(PacketInternal::create(buffer, size, freeProc))
{
}

CPacket::CPacket(size_t capacity, const PacketReleaseProc& releaseProc, void* userData,
                 size_t extSize)
    : m_pInternal(PacketInternal::create(capacity, extSize, releaseProc, userData))
{
}

CPacket::~CPacket()
{
    if (m_pInternal != nullptr) {
        m_pInternal->release();
    }
}

CPacket& CPacket::operator=(const CPacket& other)
{
    if (m_pInternal == other.m_pInternal) {
        return *this;
    }
    // Take the new reference first: dropping the old body may end the last
    // owner of the new one's memory.
    PacketInternal* old = m_pInternal;
    m_pInternal = other.m_pInternal;
    if (m_pInternal != nullptr) {
        m_pInternal->addRef();
    }
    if (old != nullptr) {
        old->release();
    }
    return *this;
}

// Handles forward to the shared body, so a size set through one is seen by its copies too. An
// empty handle answers 0 here, and null or false in the methods below that return a pointer or
// bool.
size_t CPacket::size() const
{
    return m_pInternal ? m_pInternal->size() : 0;
}

size_t CPacket::capacity() const
{
    return m_pInternal ? m_pInternal->capacity() : 0;
}

uint8_t* CPacket::getBuffer() const
{
    return m_pInternal ? m_pInternal->getBuffer() : nullptr;
}

uint8_t* CPacket::getExtData() const
{
    return m_pInternal ? m_pInternal->getExtData() : nullptr;
}

size_t CPacket::getExtSize() const
{
    return m_pInternal ? m_pInternal->getExtSize() : 0;
}

size_t CPacket::append(const void* data, size_t length)
{
    return m_pInternal ? m_pInternal->append(data, length) : 0;
}

bool CPacket::setSize(size_t n)
{
    return m_pInternal ? m_pInternal->setSize(n) : false;
}

void CPacket::reset()
{
    if (m_pInternal != nullptr) {
        // The handle is emptied before the release, so a callback run by destroy that looks at
        // this handle finds it empty.
        PacketInternal* old = m_pInternal;
        m_pInternal = nullptr;
        old->release();
    }
}

bool CPacket::valid() const
{
    return m_pInternal != nullptr;
}

} // namespace Memory
} // namespace Kavro
