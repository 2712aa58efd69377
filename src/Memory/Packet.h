// Reference-counted packets: CPacket is a cheap handle sharing a PacketInternal
// body (data area, optional extra-data area, and how the memory is owned).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Infra3/Function.h"

namespace Kavro {
namespace Memory {

class CPacket;

// Called with (buffer, size) when a packet wrapping a caller's buffer goes.
typedef Infra::TFunction2<void, uint8_t*, size_t> PacketFreeProc;
// Called with (user data, capacity) when an external packet whose buffer was
// supplied goes.
typedef Infra::TFunction2<void, void*, size_t> PacketReleaseProc;

// How a body owns its memory.
enum PacketKind : uint8_t {
    packetAllocated = 0, // made by create through the packet manager
    packetSub = 1,       // a window into a parent packet, which it keeps alive
    packetWrapped = 2,   // a caller's buffer, released by the free callback
};

// The packet body interface. Each create overload returns a body holding one
// reference, or null.
class PacketInternal {
public:
    virtual void destroy() = 0;
    virtual int addRef() = 0;
    virtual int release() = 0;
    virtual size_t append(const void* data, size_t length) = 0;
    virtual uint8_t* getBuffer() = 0;
    virtual size_t size() = 0;
    virtual bool setSize(size_t size) = 0;
    virtual size_t capacity() = 0;
    virtual uint8_t* getExtData() = 0;
    virtual size_t getExtSize() = 0;

    // Data of size bytes (reported as the size from the start) and an
    // extra-data area of extSize bytes (at most 255), through the packet manager.
    static PacketInternal* create(size_t size, size_t extSize);
    // A window of size bytes at offset into the parent's data.
    static PacketInternal* create(const CPacket& parent, size_t offset, size_t size,
                                  size_t extSize);
    // Wraps a caller's buffer; size and capacity are size.
    static PacketInternal* create(uint8_t* buffer, size_t size, const PacketFreeProc& freeProc);
    // External packet: its buffer comes with each append.
    static PacketInternal* create(size_t capacity, size_t extSize,
                                  const PacketReleaseProc& releaseProc, void* userData);

protected:
    PacketInternal() = default;
    ~PacketInternal() = default;
};

class CPacket {
public:
    CPacket();
    CPacket(const CPacket& other);
    // Allocated packet (see PacketInternal::create); empty when creation fails.
    explicit CPacket(size_t size, size_t extSize = 0);
    // Sub-packet of parent; empty when the window does not lie inside it.
    CPacket(const CPacket& parent, size_t offset, size_t size, size_t extSize = 0);
    // Wraps buffer; freeProc (when set) gets it back when the last handle goes.
    CPacket(uint8_t* buffer, size_t size, const PacketFreeProc& freeProc);
    // External packet; releaseProc (when set) gets (userData, capacity) back.
    CPacket(size_t capacity, const PacketReleaseProc& releaseProc, void* userData,
            size_t extSize = 0);
    virtual ~CPacket();

    CPacket& operator=(const CPacket& other);

    size_t size() const;
    size_t capacity() const;
    uint8_t* getBuffer() const;
    uint8_t* getExtData() const;
    size_t getExtSize() const;
    // Copies up to the free room; returns the bytes taken (0 for an empty handle).
    size_t append(const void* data, size_t length);
    // False when n exceeds the capacity or the handle is empty.
    bool setSize(size_t n);
    // Drops this handle's reference; the handle is then empty.
    void reset();
    bool valid() const;

private:
    PacketInternal* m_pInternal;
};

} // namespace Memory
} // namespace Kavro
