// CPackBuffer: growable byte block in which packers assemble headers and index
// tables. It doubles up to 256000 bytes and then grows by half in 64 KiB steps,
// so appending stays linear in time however large the contents get.
#pragma once
#include <cstdint>

namespace Kavro {
namespace StreamPackage {

class CPackBuffer {
public:
    enum { kOk = 0, kNoMemory = 4, kNullSource = 6 };
    enum { kFirstCapacity = 16384, kDoublingLimit = 256000, kStep = 65536 };

    CPackBuffer() = default;
    ~CPackBuffer() { Free(); }
    CPackBuffer(const CPackBuffer&) = delete;
    CPackBuffer& operator=(const CPackBuffer&) = delete;

    // Frees any old block and allocates nSize zeroed bytes (used = 0).
    int Alloc(int32_t nSize);
    // Copies at the used end without growing; kNoMemory when it does not fit.
    int AppendNoGrow(const void* pSrc, uint32_t nLen);
    // One growth step (see NextCapacity); 16384 at first.
    int Grow();
    // Grows as needed (in one move) and copies at the used end.
    int Append(const void* pSrc, uint32_t nLen);
    // The capacity one step after nCapacity: 16384 from 0, twice up to 256000,
    // then half as much again rounded up to 64 KiB, at most INT32_MAX; -1 at
    // the cap.
    static int64_t NextCapacity(int64_t nCapacity);
    void Reset() { m_nLength = 0; }
    void Free();

    uint8_t* Data() const { return m_pData; }
    int32_t Length() const { return m_nLength; }
    int32_t Capacity() const { return m_nCapacity; }

private:
    int Regrow(int64_t nNew);

    uint8_t* m_pData = nullptr;
    int32_t m_nCapacity = 0;
    int32_t m_nLength = 0;
};

} // namespace StreamPackage
} // namespace Kavro
