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
    if (nWritten != m_nPayload)
        printf("%s\n", pText);
}

bool CMp4EntryTable::Prepare(uint32_t nMore)
{
    uint64_t nNeed = (uint64_t(m_nCount) + nMore + kBlockEntries - 1) / kBlockEntries;
    if (uint64_t(m_nCount) + nMore > 0xFFFFFFFFu)
        return false;
    while (m_blocks.size() < nNeed) {
        std::unique_ptr<uint32_t[]> block(new (std::nothrow) uint32_t[kBlockEntries]);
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

void CMp4EntryTable::Append(uint32_t nValue)
{
    uint8_t* p =
        reinterpret_cast<uint8_t*>(&m_blocks[m_nCount / kBlockEntries][m_nCount % kBlockEntries]);
    PutBE32(p, nValue);
    ++m_nCount;
}

uint32_t CMp4EntryTable::At(uint32_t nIndex) const
{
    const uint8_t* p =
        reinterpret_cast<const uint8_t*>(&m_blocks[nIndex / kBlockEntries][nIndex % kBlockEntries]);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

size_t CMp4EntryTable::WriteTo(uint8_t* pBuffer) const
{
    size_t nOut = 0;
    for (uint32_t nDone = 0; nDone < m_nCount;) {
        uint32_t n = m_nCount - nDone < kBlockEntries ? m_nCount - nDone : uint32_t(kBlockEntries);
        memcpy(pBuffer + nOut, m_blocks[nDone / kBlockEntries].get(), size_t(n) * 4);
        nOut += size_t(n) * 4;
        nDone += n;
    }
    return nOut;
}

} // namespace StreamPackage
} // namespace Kavro
