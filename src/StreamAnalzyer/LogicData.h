// Parse buffers: CLogicData (the carried-over bytes joined with the new input
// into one logical run) and the small utilities the parsers share: CByteBuffer,
// CBlockList, SafeDeleteArray, CError, CSPMutex and CSPAutoMutexLock.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "StreamAnalzyer/DynamicBuffer.h"

namespace Kavro {
namespace Infra {
class CReentrantMutex;
}

namespace StreamParser {

// Logical view of the bytes kept from earlier input followed by the piece just
// given. Positions run from 0 to GetSize() - 1: first the carry, then the input.
// The input is referenced, not copied; only bytes of a range that straddles the
// seam are moved into the carry (a "join"), and Consume copies the input's part
// of the kept tail once, behind the carry.
//
// Cycle of one piece: SetData (the tail kept by the last Consume becomes the
// carry, the running offset advances by what was consumed), any number of
// reads, then exactly one Consume (position of the first byte still needed).
//
// Pointers from GetData point into the carry or into the caller's input and stay
// valid until the next SetData or Reset, including across later joins and the
// Consume of the same pass. Parsers may modify the bytes in place (decryption),
// so the input is taken as writable memory.
//
// Cost: the carry lives in one block with a start offset. A pass appends behind
// the live bytes (a block that is too small is replaced, the old one living to
// the end of the pass); dead bytes in front are squeezed out at SetData once they
// are at least as many as the live ones. Feeding a frame in small pieces thus
// copies each byte a bounded number of times instead of once per piece.
//
// Lengths, positions and sizes are int32; a read outside the buffered bytes
// gives null or 0, never an error code.
class CLogicData {
public:
    CLogicData();
    virtual ~CLogicData();
    CLogicData(const CLogicData&) = delete;
    CLogicData& operator=(const CLogicData&) = delete;

    // Reserves 16384 bytes for the carry (emptying the carry and the kept
    // tail); the size argument is not used. 0 or 13.
    int Init(int nSize = 0);
    // 13 for a null pointer (nothing changes), 6 for a negative length;
    // otherwise ShiftRemain, then the piece becomes the input. 0 or 13.
    int SetData(uint8_t* pData, int nLen);
    // The kept tail becomes the carry; frees the blocks of the previous pass.
    int ShiftRemain();
    // Keeps the bytes from nPos to the end for the next SetData; the bytes
    // before are gone then. nPos == GetSize() keeps nothing. 13 without
    // input or on allocation failure; 6 outside [0, size] (nothing kept). A
    // second call in the same pass replaces the first one's tail.
    int Consume(int nPos);

    int GetSize() const { return m_nCarry + m_nInputLen; }
    // Carry capacity + input length: a frame length above it is impossible.
    // The carry capacity is that of a growable buffer (16384, doubling, then
    // 65536 steps) that has held the largest carry so far, whatever the
    // block behind it.
    int GetCapacity() const;
    // The byte at nPos; 0 without input or outside [0, size).
    uint8_t GetByte(int nPos) const
    {
        if (m_pInput == nullptr || !IsValidPos(nPos))
            return 0;
        return nPos < m_nCarry ? Carry()[nPos] : m_pInput[nPos - m_nCarry];
    }
    // Pointer to nLen contiguous bytes from nPos; null when they are not all
    // buffered (or on allocation failure). May join across the seam.
    uint8_t* GetData(int nPos, int nLen)
    {
        if (m_pInput == nullptr || !IsValidRange(nPos, nLen))
            return nullptr;
        if (nPos >= m_nCarry)
            return m_pInput + (nPos - m_nCarry);
        if (nPos + nLen <= m_nCarry)
            return Carry() + nPos;
        return JoinAcrossSeam(nPos, nLen);
    }
    // The two bytes at nPos read big-endian; false when not both buffered.
    bool GetWordBE(int nPos, uint16_t* pwValue);
    // Empties everything (carry, kept tail, input, offsets, positions). 0.
    int Reset();

    bool IsValidPos(int64_t nPos) const { return nPos >= 0 && nPos < GetSize(); }
    bool IsValidEnd(int64_t nPos) const { return nPos >= 0 && nPos <= GetSize(); }
    bool IsValidRange(int64_t nPos, int64_t nLen) const
    {
        return IsValidPos(nPos) && IsValidEnd(nLen) && nPos + nLen <= GetSize();
    }

    // The tail kept by the last Consume (what the next SetData carries over),
    // contiguous; the pointer is valid until the next SetData, Consume, join
    // or Reset. 6 when an output is null, else 0.
    int GetRemainData(uint8_t** ppData, int* pnLen) const;
    // Logical positions of the current frame's body and start. 0.
    int SetFramePos(int64_t nBodyPos, int64_t nFramePos)
    {
        m_nBodyPos = nBodyPos;
        m_nFramePos = nFramePos;
        return 0;
    }
    // Absolute stream offsets of the current frame's body and start (running
    // offset of position 0 plus the positions). 6 for a null output, else 0.
    int GetFrameOffset(uint64_t* pnBodyOffset, uint64_t* pnFrameOffset) const;
    // Absolute stream offset of logical position 0.
    uint64_t GetStreamOffset() const { return m_nOffset; }

private:
    friend class CLogicDataProbe; // tests read the copy count

    // Room for nExtra bytes behind the carry; a block too small is replaced
    // (the carry moves to its front) and kept alive until the pass ends.
    bool MakeRoom(int64_t nExtra);
    // Copies the input's part of the tail from nPos behind the carry and
    // records where the tail lies in the block. 0 or 13.
    int KeepTail(int nPos);
    uint8_t* Carry() const { return m_block.get() + m_nStart; }
    // GetData of a range that straddles the seam: moves the input bytes it
    // needs into the carry.
    uint8_t* JoinAcrossSeam(int nPos, int nLen);

    uint8_t* m_pInput = nullptr;        // rest of the piece given by SetData
    int32_t m_nInputLen = 0;            // bytes of the input not moved into the carry
    std::unique_ptr<uint8_t[]> m_block; // holds the carry at m_nStart
    int64_t m_nBlockSize = 0;
    int32_t m_nStart = 0;         // first carry byte in the block
    int32_t m_nCarry = 0;         // carry bytes (logical positions 0 .. m_nCarry - 1)
    int32_t m_nCarryCapacity = 0; // the carry capacity GetCapacity reports
    int32_t m_nKeptStart = 0;     // the kept tail in the block
    int32_t m_nKeptLen = 0;
    int32_t m_nConsumed = 0;       // position given to the last Consume of the pass
    bool m_bConsumeCalled = false; // a Consume succeeded in this pass
    int64_t m_nBodyPos = 0;
    int64_t m_nFramePos = 0;
    uint64_t m_nOffset = 0; // absolute stream offset of position 0
    uint64_t m_nCopied = 0; // bytes written into the blocks so far
    // Blocks replaced in this pass; pointers into them were possibly handed
    // out, so they live until the next SetData or Reset.
    std::vector<std::unique_ptr<uint8_t[]>> m_retired;
};

// A fixed byte block with its length (keys, codec headers).
class CByteBuffer {
public:
    CByteBuffer() = default;
    ~CByteBuffer();
    CByteBuffer(const CByteBuffer& other);
    CByteBuffer& operator=(const CByteBuffer& other);

    // Frees the block and allocates one of nLen bytes (zeroed). 13 on failure
    // (no block then), else 0.
    int Alloc(int nLen);
    // Allocates a block of nLen bytes when there is none (13 on failure); 6
    // when nLen exceeds the block's length (or the source is null / nLen < 0);
    // else copies the bytes and the length becomes nLen. 0.
    int Assign(const void* pSrc, int nLen);

    uint8_t* GetData() const { return m_pData; }
    int GetLength() const { return m_nLen; }

private:
    uint8_t* m_pData = nullptr;
    int32_t m_nLen = 0;
};

// Owned heap copies of byte runs; each stays valid until Clear or destruction.
// Clear keeps a few of the buffers for the next copies: the parsers copy every
// frame and clear once per pass, so allocating each copy anew costs.
class CBlockList {
public:
    CBlockList() = default;
    ~CBlockList();
    CBlockList(const CBlockList&) = delete;
    CBlockList& operator=(const CBlockList&) = delete;

    // A new copy of the bytes appended to the list; null for a null source,
    // a length <= 0 or no memory.
    uint8_t* AddBlock(const void* pSrc, int nLen);
    void Clear();
    int GetCount() const { return static_cast<int>(m_nUsed); }

private:
    struct Block {
        std::unique_ptr<uint8_t[]> pData;
        size_t nCapacity;
    };
    // Buffers kept over a Clear: at most this many, each at most this large.
    enum : size_t { kKeepBlocks = 64, kKeepBytes = 4u << 20 };

    // m_blocks[0, m_nUsed) hold the copies; the rest are spare buffers.
    std::vector<Block> m_blocks;
    size_t m_nUsed = 0;
};

// Frees the array the variable points to, if any, and sets the variable to null.
template <typename T>
inline void SafeDeleteArray(T*& p)
{
    delete[] p;
    p = nullptr;
}

// The last error code of the object that holds it (0 = none).
class CError {
public:
    virtual ~CError() {}
    void SetErrorCode(int nCode) { m_nCode = nCode; }
    int GetErrorCode() const { return m_nCode; }

private:
    int32_t m_nCode = 0;
};

// A lock that its holder may take again (as often as it releases it).
class CSPMutex {
public:
    CSPMutex();
    virtual ~CSPMutex();
    CSPMutex(const CSPMutex&) = delete;
    CSPMutex& operator=(const CSPMutex&) = delete;

    // Nothing happens when the lock could not be made.
    void Lock();
    void Unlock();

private:
    Kavro::Infra::CReentrantMutex* m_pMutex;
};

// Holds a CSPMutex from construction to Unlock or destruction.
class CSPAutoMutexLock {
public:
    explicit CSPAutoMutexLock(CSPMutex* pMutex);
    explicit CSPAutoMutexLock(CSPMutex& mutex) : CSPAutoMutexLock(&mutex) {}
    virtual ~CSPAutoMutexLock();
    CSPAutoMutexLock(const CSPAutoMutexLock&) = delete;
    CSPAutoMutexLock& operator=(const CSPAutoMutexLock&) = delete;

    void Unlock();

private:
    CSPMutex* m_pMutex;
    bool m_bLocked;
};

} // namespace StreamParser
} // namespace Kavro
