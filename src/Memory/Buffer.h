// Growable byte buffer owning one heap block; the block grows by a configurable
// step (0 = exactly as much as needed).
#pragma once

#include <cstdint>

namespace Kavro {
namespace Memory {

struct BufferBlock;

class CBuffer {
public:
    CBuffer();
    ~CBuffer();

    CBuffer(const CBuffer&) = delete;
    CBuffer& operator=(const CBuffer&) = delete;

    // Appends length bytes after the used ones; returns length, or 0 when the
    // block could not grow (the buffer is then unchanged).
    uint32_t putbuffer(const void* data, uint32_t length);
    // Start of the data; null without block or while the size is 0.
    uint8_t* getBuffer() const;
    uint32_t size() const;
    uint32_t capacity() const;
    // Sets the used size, growing (by the step) when needed; new bytes are not
    // initialised.
    void resize(uint32_t length);
    // Makes the capacity at least length (no step rounding); the size stays.
    void reserve(uint32_t length);
    // Sets the growth step; without block one of capacity step is made first.
    void setIncreasedSize(uint32_t step);
    // Frees the block; the buffer is empty again.
    void clear();

private:
    bool regrow(uint64_t newCapacity);

    BufferBlock* m_pBlock;
};

} // namespace Memory
} // namespace Kavro
