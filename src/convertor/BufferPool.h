// CBufferPool: byte buffers given back for reuse. Frames that are copied and
// let go again and again (held behind a key picture, kept while the decode
// times are judged) take their copies from it, so the same memory serves each
// round instead of the heap growing and being trimmed back for every one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kavro {
namespace StreamConvertor {

class CBufferPool {
public:
    // What the pool keeps at most between rounds: buffers and their capacity.
    enum : size_t { kMaxBuffers = 64, kMaxBytes = 8u << 20 };

    CBufferPool() = default;
    CBufferPool(const CBufferPool&) = delete;
    CBufferPool& operator=(const CBufferPool&) = delete;

    // A buffer holding a copy of the nLen bytes at p (empty for none), in the
    // smallest kept buffer that fits when one does. Throws std::bad_alloc as a
    // vector does.
    std::vector<uint8_t> Copy(const uint8_t* p, size_t nLen);
    // Takes the buffer back, or lets it go when the pool is full.
    void Give(std::vector<uint8_t>&& buffer);

    size_t Buffers() const { return m_free.size(); }
    size_t Bytes() const { return m_nBytes; }

private:
    std::vector<std::vector<uint8_t>> m_free;
    size_t m_nBytes = 0; // capacity of the buffers kept
};

} // namespace StreamConvertor
} // namespace Kavro
