/*
 * Decodes EBML ids, sizes and values from raw bytes and walks two element lists with them.
 * ReadEbmlElement joins an id and a size into one head, and both Parse methods step from head to
 * head by head length plus content, cutting a child that claims too much to the bytes left. A
 * length of 0 or a false from a reader ends the walk, so both parsers return 0 even then and keep
 * what they found before it.
 */
#include "FileAnalzyer/MKVEbml.h"

#include <cstring>

namespace Kavro {
namespace StreamParser {

int EbmlVintLength(uint8_t byFirst)
{
    if (byFirst == 0)
        return 0;
    // The byte is widened to 32 bits, so 24 of the counted zeros are not its own: 0x40 gives 25 -
    // 24 + 1 = 2. Zero is caught above because __builtin_clz is undefined for it.
    return __builtin_clz(static_cast<unsigned>(byFirst)) - 24 + 1;
}

uint32_t ReadEbmlId(const uint8_t* p, size_t nAvail, int* pnLen)
{
    if (pnLen != nullptr)
        *pnLen = 0;
    if (p == nullptr || nAvail == 0)
        return 0;
    const int n = EbmlVintLength(p[0]);
    if (n == 0 || n > 4 || static_cast<size_t>(n) > nAvail)
        return 0;
    uint32_t nId = 0;
    for (int i = 0; i < n; ++i)
        nId = nId << 8 | p[i];
    if (pnLen != nullptr)
        *pnLen = n;
    return nId;
}

int ReadEbmlVint(const uint8_t* p, size_t nAvail, uint64_t* pValue)
{
    if (p == nullptr || nAvail == 0)
        return 0;
    const int n = EbmlVintLength(p[0]);
    if (n == 0 || static_cast<size_t>(n) > nAvail)
        return 0;
    // The mask drops the marker: 0x40 0x02 has n = 2, mask 0x3F, value 2. With n = 8 the first
    // byte adds no value bits.
    uint64_t nValue = p[0] & (0xFF >> n);
    for (int i = 1; i < n; ++i)
        nValue = nValue << 8 | p[i];
    if (pValue != nullptr)
        *pValue = nValue;
    return n;
}

int ReadEbmlSignedVint(const uint8_t* p, size_t nAvail, int64_t* pValue)
{
    uint64_t nValue = 0;
    const int n = ReadEbmlVint(p, nAvail, &nValue);
    // For one byte the bias is 63: 0xBF holds 63 and gives 0, 0xC0 gives 1.
    if (n > 0 && pValue != nullptr)
        *pValue = static_cast<int64_t>(nValue) - ((int64_t(1) << (7 * n - 1)) - 1);
    return n;
}

uint64_t ReadEbmlUInt(const uint8_t* p, size_t nLen)
{
    uint64_t nValue = 0;
    for (size_t i = 0; i < nLen; ++i)
        nValue = nValue << 8 | p[i];
    return nValue;
}

bool ReadEbmlElement(const uint8_t* p, size_t nAvail, EbmlElement* pElement)
{
    int nIdLen = 0;
    pElement->nId = ReadEbmlId(p, nAvail, &nIdLen);
    if (nIdLen == 0)
        return false;
    uint64_t nSize = 0;
    const int nSizeLen = ReadEbmlVint(p + nIdLen, nAvail - static_cast<size_t>(nIdLen), &nSize);
    if (nSizeLen == 0)
        return false;
    pElement->nHeadLen = nIdLen + nSizeLen;
    // The width matters: 0xFF is unknown, but 0x40 0x7F is a real size of 127. A known size may
    // exceed nAvail, so callers must check it.
    pElement->bUnknownSize = nSize == (uint64_t(1) << (7 * nSizeLen)) - 1;
    pElement->nSize =
        pElement->bUnknownSize ? nAvail - static_cast<size_t>(pElement->nHeadLen) : nSize;
    return true;
}

CMKVEbmlHeader::CMKVEbmlHeader()
{
    memset(m_szDocType, 0, sizeof(m_szDocType));
}

int CMKVEbmlHeader::Parse(const uint8_t* pContent, size_t nLen)
{
    size_t nPos = 0;
    EbmlElement e;
    while (nPos < nLen && ReadEbmlElement(pContent + nPos, nLen - nPos, &e)) {
        const size_t nRest = nLen - nPos - static_cast<size_t>(e.nHeadLen);
        const size_t nSize = e.nSize < nRest ? static_cast<size_t>(e.nSize) : nRest;
        if (e.nId == MKV_ID_DOCTYPE) {
            memset(m_szDocType, 0, sizeof(m_szDocType));
            // At most 9 bytes are copied, so the cleared last byte stays as terminator.
            const size_t nCopy = nSize < sizeof(m_szDocType) - 1 ? nSize : sizeof(m_szDocType) - 1;
            memcpy(m_szDocType, pContent + nPos + e.nHeadLen, nCopy);
        }
        nPos += static_cast<size_t>(e.nHeadLen) + nSize;
    }
    return 0;
}

// Entries add up over calls, since nothing here clears the list.
int CMKVSeekHead::Parse(const uint8_t* pContent, size_t nLen)
{
    size_t nPos = 0;
    EbmlElement seek;
    while (nPos < nLen && ReadEbmlElement(pContent + nPos, nLen - nPos, &seek)) {
        // Every child is taken as a Seek.
        const size_t nRest = nLen - nPos - static_cast<size_t>(seek.nHeadLen);
        const size_t nSeekLen = seek.nSize < nRest ? static_cast<size_t>(seek.nSize) : nRest;
        const uint8_t* pSeek = pContent + nPos + seek.nHeadLen;
        size_t nIn = 0;
        EbmlElement e;
        while (nIn < nSeekLen && ReadEbmlElement(pSeek + nIn, nSeekLen - nIn, &e)) {
            const size_t nValueRest = nSeekLen - nIn - static_cast<size_t>(e.nHeadLen);
            const size_t nSize = e.nSize < nValueRest ? static_cast<size_t>(e.nSize) : nValueRest;
            const uint8_t* pValue = pSeek + nIn + e.nHeadLen;
            // An id over 4 bytes is skipped and the previous one stays current.
            if (e.nId == MKV_ID_SEEKID && nSize <= 4) {
                m_nCurId = static_cast<uint32_t>(ReadEbmlUInt(pValue, nSize));
            } else if (e.nId == MKV_ID_SEEKPOSITION && nSize <= 8 &&
                       m_entries.size() < kMaxEntries) {
                m_entries.push_back({ReadEbmlUInt(pValue, nSize), m_nCurId});
            }
            nIn += static_cast<size_t>(e.nHeadLen) + nSize;
        }
        nPos += static_cast<size_t>(seek.nHeadLen) + nSeekLen;
    }
    return 0;
}

int64_t CMKVSeekHead::FindPosition(uint32_t nId) const
{
    for (const Entry& e : m_entries) {
        // The first match decides: if its position does not fit int64_t the answer is -1, without
        // trying later entries.
        if (e.nId == nId)
            return e.nPosition > static_cast<uint64_t>(INT64_MAX)
                       ? -1
                       : static_cast<int64_t>(e.nPosition);
    }
    return -1;
}

} // namespace StreamParser
} // namespace Kavro
