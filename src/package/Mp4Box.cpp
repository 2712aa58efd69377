/*
 * Serialises a tree of MP4 boxes, either into one buffer or through a bounded one that is flushed
 * as it fills. A box's size must be current before it is written, because the header goes out
 * ahead of the payload and is not patched here. Stream asks CMp4Out for room and falls back to a
 * temporary buffer, while StreamHeaderAndData passes the payload on in pieces. CMp4VarStore packs
 * table numbers into fixed blocks, where Prepare must precede Put.
 */
#include "package/Mp4Box.h"

#include <cstdio>
#include <cstring>

#include "package/PackUtils.h"

namespace Kavro {
namespace StreamPackage {

const char BoxTypeTable[BOX_TYPE_COUNT][5] = {
    "free", "ftyp", "mdat", "moov", "free", "skip", "mvhd", "trak", "tkhd", "mdia",
    "mdhd", "hdlr", "minf", "vmhd", "smhd", "dinf", "stbl", "stsd", "stts", "stsz",
    "stsc", "stss", "stco", "dref", "url ", "urn ", "avc1", "avcC", "mp4v", "mp4a",
    "esds", "QJAV", "jpeg", "wave", "frma", "co64", "hev1", "hvcC", "ctts"};

CBox::CBox(int nType, const Mp4BoxParams& params) : m_params(params)
{
    m_header.nType = nType;
}

CBox::~CBox() = default;

void CBox::Configure(uint32_t, const void*)
{
    UpdateSize();
}

bool CBox::AddSample(uint32_t, Mp4SampleInfo*)
{
    return true;
}

void CBox::UpdateSize()
{
    // The 8 bytes are the size field and the type code, so a payload of 24 gives a box of 32.
    m_header.nSize = m_nPayload + 8;
}

uint32_t CBox::Write(uint8_t* pBuffer)
{
    if (!pBuffer)
        return 0;
    uint32_t n = WriteHeader(pBuffer);
    return n + WriteData(pBuffer + n);
}

uint32_t CBox::GetSize()
{
    return m_header.nSize;
}

uint32_t CBox::WriteHeader(uint8_t* pBuffer)
{
    if (!pBuffer)
        return 0;
    PutBE32(pBuffer, m_header.nSize);
    memcpy(pBuffer + 4, BoxTypeTable[m_header.nType], 4);
    return 8;
}

uint32_t CBox::WriteData(uint8_t*)
{
    return 0;
}

void CBox::CheckWritten(const char* pText, uint32_t nWritten) const
{
    // A mismatch is only printed; writing goes on and the size in the header stays as it was.
    if (nWritten != m_nPayload)
        printf("%s\n", pText);
}

bool CBox::Stream(CMp4Out& out)
{
    // GetSize comes first because a derived box may recompute its size there, and Write then
    // relies on it.
    uint32_t n = GetSize();
    if (uint8_t* p = out.Room(n)) {
        out.Commit(Write(p));
        return out.Ok();
    }
    // Larger than the buffer: written apart, then passed through it.
    std::unique_ptr<uint8_t[]> tmp(new (std::nothrow) uint8_t[n]);
    if (!tmp)
        return false;
    return out.Put(tmp.get(), Write(tmp.get()));
}

bool CBox::StreamHeaderAndData(CMp4Out& out)
{
    uint8_t abyHeader[8];
    if (!out.Put(abyHeader, WriteHeader(abyHeader)))
        return false;
    // Taken after the header, so the difference below is payload alone and comparable with
    // m_nPayload.
    uint64_t nStart = out.Total();
    if (!StreamData(out))
        return false;
    CheckWritten(BoxTypeTable[m_header.nType], static_cast<uint32_t>(out.Total() - nStart));
    return out.Ok();
}

bool CMp4VarStore::Prepare(uint32_t nNumbers)
{
    // Reserves the worst case of 10 bytes a number, rounded up to whole blocks: in an empty store
    // 1638 numbers need one block, 1639 need two.
    size_t nNeed = (m_nUsed + size_t(nNumbers) * kMaxNumberBytes + kBlockBytes - 1) / kBlockBytes;
    while (m_blocks.size() < nNeed) {
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[kBlockBytes]);
        if (!block)
            return false;
        try {
            m_blocks.push_back(std::move(block));
        } catch (...) {
            return false;
        }
    }
    return true;
}

void CMp4VarStore::Put(uint64_t nValue)
{
    // Low 7 bits go first: 300 is stored as 0xAC 0x02. Zero still takes one byte, hence the test
    // at the end.
    do {
        uint8_t b = static_cast<uint8_t>(nValue & 0x7F);
        nValue >>= 7;
        if (nValue)
            b |= 0x80;
        m_blocks[m_nUsed / kBlockBytes][m_nUsed % kBlockBytes] = b;
        ++m_nUsed;
    } while (nValue);
}

uint64_t CMp4VarStore::Reader::Next()
{
    uint64_t n = 0;
    // Reading past the last number yields 0, and the shift limit stops after ten bytes.
    for (unsigned nShift = 0; m_nPos < m_store.m_nUsed && nShift < 64; nShift += 7) {
        uint8_t b = m_store.m_blocks[m_nPos / kBlockBytes][m_nPos % kBlockBytes];
        ++m_nPos;
        n |= uint64_t(b & 0x7F) << nShift;
        if (!(b & 0x80))
            break;
    }
    return n;
}

uint8_t* CMp4Out::Room(size_t n)
{
    if (!m_bOk || !m_pBuffer)
        return nullptr;
    // Flushing empties the buffer, so null afterwards means n exceeds the whole capacity or the
    // flush failed.
    if (m_nCapacity - m_nUsed < n && !Flush())
        return nullptr;
    return m_nCapacity - m_nUsed < n ? nullptr : m_pBuffer + m_nUsed;
}

bool CMp4Out::Put(const uint8_t* pData, size_t n)
{
    while (n > 0 && m_bOk && m_pBuffer) {
        if (m_nUsed == m_nCapacity && !Flush())
            return false;
        // Data larger than the buffer is split over several flushes.
        size_t nPart = m_nCapacity - m_nUsed < n ? m_nCapacity - m_nUsed : n;
        memcpy(m_pBuffer + m_nUsed, pData, nPart);
        m_nUsed += nPart;
        pData += nPart;
        n -= nPart;
    }
    return n == 0 && m_bOk;
}

bool CMp4Out::Put32(uint32_t n)
{
    uint8_t* p = Room(4);
    if (!p)
        return false;
    PutBE32(p, n);
    m_nUsed += 4;
    return true;
}

bool CMp4Out::Flush()
{
    if (!m_pfnFlush)
        return m_bOk; // one buffer: nothing to hand on
    if (m_bOk && m_nUsed > 0) {
        // A refusal is permanent: m_bOk stays false and later Room and Put calls fail.
        m_bOk = m_pfnFlush(m_pBuffer, m_nUsed, m_pUser);
        m_nFlushed += m_nUsed;
        m_nUsed = 0;
    }
    return m_bOk;
}

} // namespace StreamPackage
} // namespace Kavro
