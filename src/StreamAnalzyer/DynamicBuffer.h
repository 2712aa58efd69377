// CDynamicBuffer: the parser's growable byte buffer (behind the frame assembly
// of the demultiplexers; CLogicData reports its capacity in the same steps).
// Grows by doubling, then by fixed steps.
#pragma once

#include <cstdint>
#include <cstring>

namespace Kavro {
namespace StreamParser {

// Results are ParserError codes: 0, 6 null source (or negative length),
// 12 the bytes do not fit the capacity, 13 no block or no memory.
//
// Growth: 16384 at the first growth, then doubling while the capacity is below
// 256001 bytes and +65536 bytes from there on (16384, 32768, ..., 262144,
// 327680, 393216, ...). With keep-old set, a growth keeps the block it replaces
// (m_pOldData, m_nOldSize) alive until the next growth, Clear or destruction,
// so pointers handed out into it stay readable (a growth that stays in its
// block replaces none and frees the one kept before).
//
// Past the doubling limit the block itself grows geometrically: a growth
// whose capacity still fits the block only widens the capacity, without
// moving a byte, so a long frame costs linear copying, not one copy of all of
// it every 64 KiB. The spare bytes past the capacity are poisoned under
// AddressSanitizer, so writing there is caught as before.
//
// Invariants: m_nSize <= m_nCapacity <= m_nAllocated; m_pData == nullptr
// implies m_nCapacity == m_nAllocated == 0.
struct CDynamicBuffer {
    uint8_t* m_pData = nullptr;    // current block, owned
    uint8_t* m_pOldData = nullptr; // block replaced by the last keep-old growth, owned
    int32_t m_nOldSize = 0;        // bytes used in m_pOldData
    int32_t m_nCapacity = 0;       // size of m_pData
    int32_t m_nSize = 0;           // bytes used in m_pData
    int32_t m_nAllocated = 0;      // size of the block m_pData points to (>= m_nCapacity)

    enum { kFirstCapacity = 16384, kDoublingLimit = 256001, kLinearStep = 65536 };

    CDynamicBuffer() = default;
    ~CDynamicBuffer();
    CDynamicBuffer(const CDynamicBuffer&) = delete;
    CDynamicBuffer& operator=(const CDynamicBuffer&) = delete;
    CDynamicBuffer(CDynamicBuffer&& other) noexcept;
    CDynamicBuffer& operator=(CDynamicBuffer&& other) noexcept;

    // Empties the buffer (size 0). A length above the capacity replaces the
    // block by a zeroed one of that length (13 when that fails: no block
    // then); otherwise the block and its bytes stay.
    int Reserve(int nLen);
    // Copies the bytes behind the used ones without growing: 6, 12, 13 or 0.
    int TryAppend(const void* pSrc, int nLen);
    // One growth step (the first one is Reserve(16384)); the used bytes move
    // to the new block. 13 when the allocation fails: no block then, and the
    // replaced block is kept only with keep-old.
    int Grow(bool bKeepOld);
    // Copies the bytes behind the used ones, growing as many steps as needed
    // (the capacity ends where repeated Grow would leave it, but the bytes are
    // moved once and the block kept with keep-old is the one that held them
    // before the call). 0 for nLen <= 0; 6 null source; 13 no memory.
    int Append(const void* pSrc, int nLen, bool bKeepOld = false)
    {
        // Inline for the usual case (a transport packet's payload that fits):
        // it runs once per packet.
        if (pSrc != nullptr && nLen > 0 && m_pData != nullptr && nLen <= m_nCapacity - m_nSize) {
            std::memcpy(m_pData + m_nSize, pSrc, static_cast<size_t>(nLen));
            m_nSize += nLen;
            return 0;
        }
        return AppendGrowing(pSrc, nLen, bKeepOld);
    }
    // Size 0 and the kept old block freed; the block and capacity stay.
    int Clear();

    // Append when the bytes do not fit (or the arguments are bad).
    int AppendGrowing(const void* pSrc, int nLen, bool bKeepOld);

    // Hands the kept old block to the caller (who frees it with delete[]);
    // the buffer then keeps none. Null when there is none.
    uint8_t* ReleaseOld();

    uint8_t* GetData() const { return m_pData; }
    int GetSize() const { return m_nSize; }
    int GetCapacity() const { return m_nCapacity; }

    // The capacity one growth step after nCapacity (16384 from 0); -1 when it
    // would not fit an int32.
    static int64_t NextCapacity(int64_t nCapacity);
};

} // namespace StreamParser
} // namespace Kavro
