// CSCBuffer, the growable byte buffer behind IStreamToStream::getPacket, and
// CSCDataList, the owned copies handed out with it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace Kavro {
namespace StreamConvertor {

// Result codes of CSCBuffer.
enum SCBufferResult { SCBUF_OK = 0, SCBUF_NULL = 1, SCBUF_NO_ROOM = 10 };

class CSCBuffer {
public:
    CSCBuffer();
    ~CSCBuffer();
    CSCBuffer(const CSCBuffer&) = delete;
    CSCBuffer& operator=(const CSCBuffer&) = delete;

    // Frees the present block and allocates a zeroed one of nCapacity bytes.
    int allocate(int nCapacity);
    // Appends without growing.
    int tryAppend(const uint8_t* pData, int nLength);
    // Doubles the capacity (up to the largest an int holds); 16384 from
    // nothing. The content is kept also when no larger block can be had
    // (result 1).
    int grow();
    // Grows as far as needed in one step, so that one run of appends costs
    // time and memory in proportion to its bytes; pointers into the buffer
    // are stale afterwards.
    // Bytes that room() gave and were written in place are taken without a
    // copy.
    int append(const uint8_t* pData, int nLength);
    // The free end of the buffer, grown as append grows it to hold at least
    // nNeed more bytes (all free bytes in *pnRoom); null when it cannot grow.
    // What is written there counts once it is appended from there.
    uint8_t* room(int nNeed, int* pnRoom);
    void clear() { m_nLength = 0; }
    // Exchanges the blocks and contents of the two.
    void swap(CSCBuffer& other)
    {
        std::swap(m_pData, other.m_pData);
        std::swap(m_nCapacity, other.m_nCapacity);
        std::swap(m_nLength, other.m_nLength);
    }

    uint8_t* getData() const { return m_pData; }
    int getLength() const { return m_nLength; }
    int getCapacity() const { return m_nCapacity; }

private:
    // Makes room for nLength more bytes as append would.
    int growFor(int nLength);
    // Moves the content into a block of nCapacity bytes (past the content).
    int reallocate(int32_t nCapacity);

    uint8_t* m_pData;
    int32_t m_nCapacity;
    int32_t m_nLength;
};

class CSCDataList {
public:
    CSCDataList() = default;
    ~CSCDataList() { freeAll(); }
    CSCDataList(const CSCDataList&) = delete;
    CSCDataList& operator=(const CSCDataList&) = delete;

    // A kept copy of the bytes, owned by the list; null for null data, a
    // length of 0 or less, or no memory.
    uint8_t* copyAndKeep(const uint8_t* pData, int nLength);
    void freeAll();
    size_t count() const { return m_blocks.size(); }

private:
    std::vector<uint8_t*> m_blocks;
};

} // namespace StreamConvertor
} // namespace Kavro
