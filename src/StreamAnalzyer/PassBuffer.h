// CPassBuffer: the byte buffer a demultiplexer gathers frames in when it
// hands them on without a copy of their own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Kavro {
namespace StreamParser {

// Live bytes are appended at the back and dropped from the front once a frame
// went out. Before the first BeginPass a dropped byte may be written over by
// the next Append (the frame was lent for its OnFrame call only). From the
// first BeginPass on, the bytes dropped in a pass stay where they were,
// unchanged, until the next BeginPass: the owner hands its frames on as they
// lie here, readable until its next pass, as the copies it made before were.
//
// Cost: appending behind frames still lent writes on behind them; at the end
// of the block the live bytes (the frame not yet complete) move to the
// block's start when the bytes before the pass's first lent one leave room
// for them, and to a larger block otherwise, the replaced block living to the
// end of the pass. The block thus grows to hold about one pass of data, and a
// byte is moved again only when a wrap or a growth finds it live.
//
// Sizes are int32; the block never exceeds kMaxBlock.
class CPassBuffer {
public:
    enum { kFirstBlock = 16384, kMaxBlock = 0x40000000 };

    CPassBuffer() = default;
    CPassBuffer(const CPassBuffer&) = delete;
    CPassBuffer& operator=(const CPassBuffer&) = delete;

    // Copies the bytes behind the live ones: 0; 6 for a null source or a
    // negative length; 13 when the block cannot grow (nothing changes then).
    int Append(const void* pSrc, int nLen);
    // Drops the first nLen live bytes (all of them when nLen is larger).
    void DropFront(int nLen);
    // Drops every live byte.
    void Clear() { DropFront(GetSize()); }
    // An empty buffer without a block gets one of nLen bytes. 0 or 13.
    int Reserve(int nLen);
    // The frames handed on before are no longer read; the bytes dropped
    // from here on stay until the next call.
    void BeginPass();

    uint8_t* GetData() const { return m_pBlock ? m_pBlock.get() + m_nFront : nullptr; }
    int GetSize() const { return m_nEnd - m_nFront; }
    int GetCapacity() const { return m_nCapacity; }

private:
    // Room for nLen bytes behind the live ones, by a wrap or a new block.
    bool MakeRoom(int nLen);
    // The block holds bytes lent in this pass.
    bool HoldsLent() const { return m_bKeep && (m_bWrapped || m_nPassStart != m_nFront); }

    std::unique_ptr<uint8_t[]> m_pBlock;
    int32_t m_nCapacity = 0;
    int32_t m_nFront = 0;
    int32_t m_nEnd = 0;
    // Writes stop here: the capacity, or after a wrap the first byte lent in
    // this pass before it.
    int32_t m_nLimit = 0;
    int32_t m_nPassStart = 0; // the front when the pass began (or the block came)
    bool m_bKeep = false;     // a pass began: dropped bytes stay until the next
    bool m_bWrapped = false;  // the live bytes moved in front of lent ones this pass
    std::vector<std::unique_ptr<uint8_t[]>> m_retired; // blocks replaced this pass
};

} // namespace StreamParser
} // namespace Kavro
