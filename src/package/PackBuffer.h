// CPackBuffer: growable byte block in which packers assemble headers and index
// tables. It grows geometrically up to 256000 bytes and then in 64 KiB steps.
#pragma once
#include <cstdint>

namespace Kavro {
namespace StreamPackage {

class CPackBuffer {
public:
    enum { kOk = 0, kNoMemory = 4, kNullSource = 6 };

    CPackBuffer() = default;
    ~CPackBuffer() { Free(); }
    CPackBuffer(const CPackBuffer&) = delete;
    CPackBuffer& operator=(const CPackBuffer&) = delete;

    // Frees any old block and allocates nSize zeroed bytes (used = 0).
    int Alloc(int32_t nSize);
    // Copies at the used end without growing; kNoMemory when it does not fit.
    int AppendNoGrow(const void* pSrc, uint32_t nLen);
    // Doubles the capacity up to 256000 bytes, then adds 65536; 16384 at first.
    int Grow();
    // Grows as needed and copies at the used end.
    int Append(const void* pSrc, uint32_t nLen);
    void Reset() { m_nLength = 0; }
    void Free();

    uint8_t* Data() const { return m_pData; }
    int32_t Length() const { return m_nLength; }
    int32_t Capacity() const { return m_nCapacity; }

private:
    uint8_t* m_pData = nullptr;
    int32_t m_nCapacity = 0;
    int32_t m_nLength = 0;
};

} // namespace StreamPackage
} // namespace Kavro
