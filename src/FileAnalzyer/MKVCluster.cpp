#include "FileAnalzyer/MKVCluster.h"

#include "FileAnalzyer/MKVEbml.h"
#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

namespace {

enum : uint32_t { kTimecode = 0xE7, kBlockGroup = 0xA0, kBlock = 0xA1, kSimpleBlock = 0xA3 };

bool IsLevel1(uint32_t nId)
{
    switch (nId) {
    case MKV_ID_SEEKHEAD:
    case MKV_ID_INFO:
    case MKV_ID_CLUSTER:
    case MKV_ID_TRACKS:
    case MKV_ID_CUES:
    case MKV_ID_ATTACHMENTS:
    case MKV_ID_CHAPTERS:
    case MKV_ID_TAGS:
    case MKV_ID_EBML:
    case MKV_ID_SEGMENT:
        return true;
    default:
        return false;
    }
}

// A block holds its head (track number, time code, flags): one that does not
// is a block whose size was damaged, and so is what follows it.
bool BlockHeadFits(const uint8_t* pBlock, size_t nSize)
{
    uint64_t nTrack = 0;
    const int nTrackLen = ReadEbmlVint(pBlock, nSize, &nTrack);
    return nTrackLen > 0 && nSize >= static_cast<size_t>(nTrackLen) + 3;
}

} // namespace

size_t CMKVCluster::Parse(const uint8_t* pContent, size_t nLen, bool bUnknownSize, bool bContinue,
                          bool* pbEnded, bool* pbDamaged)
{
    m_records.clear();
    if (!bContinue)
        m_nTimecode = 0;
    (void)bUnknownSize; // a Cluster of any size ends at the Segment's next element
    bool bEnded = false;
    bool bDamaged = false;
    size_t nPos = 0;
    EbmlElement e;
    while (nPos < nLen) {
        if (!ReadEbmlElement(pContent + nPos, nLen - nPos, &e)) {
            // A head that cannot be read although the bytes would hold any
            // head is damage; a shorter rest is only the end of the window.
            bEnded = bDamaged = nLen - nPos >= 12;
            break;
        }
        // An element of the Segment's level ends the Cluster: one of unknown
        // size always does, and one whose size runs over the next Cluster is
        // taken to end where the next one starts, as players read it.
        if (IsLevel1(e.nId) || e.bUnknownSize) {
            bEnded = true;
            break;
        }
        const size_t nRest = nLen - nPos - static_cast<size_t>(e.nHeadLen);
        // A child cut by the end of the bytes is left to the caller, which
        // reads on or ends the Cluster.
        if (e.nSize > nRest)
            break;
        const size_t nSize = static_cast<size_t>(e.nSize);
        const uint8_t* p = pContent + nPos + e.nHeadLen;
        const uint64_t nOffset = nPos + static_cast<size_t>(e.nHeadLen);
        int nResult = 0;
        if (e.nId == kTimecode && nSize <= 8)
            m_nTimecode = static_cast<int64_t>(ReadEbmlUInt(p, nSize));
        else if (e.nId == kBlockGroup)
            nResult = ParseBlockGroup(p, nSize, nOffset);
        else if (e.nId == kSimpleBlock)
            nResult = BlockHeadFits(p, nSize) ? 0 : PARSER_ERR_FILE_FORMAT;
        // (Other children are passed over by their size, as players do.)
        if (nResult != 0) {
            // The block's size is wrong: what follows it cannot be trusted.
            bEnded = bDamaged = true;
            break;
        }
        // (A block whose lacing does not fit it is left out alone.)
        if (e.nId == kSimpleBlock)
            ParseBlock(p, nSize, nOffset, true);
        nPos += static_cast<size_t>(e.nHeadLen) + nSize;
    }
    if (pbEnded != nullptr)
        *pbEnded = bEnded;
    if (pbDamaged != nullptr)
        *pbDamaged = bDamaged;
    return nPos;
}

int CMKVCluster::ParseBlockGroup(const uint8_t* pContent, size_t nSize, uint64_t nOffset)
{
    size_t nPos = 0;
    EbmlElement e;
    while (nPos < nSize && ReadEbmlElement(pContent + nPos, nSize - nPos, &e)) {
        const size_t nRest = nSize - nPos - static_cast<size_t>(e.nHeadLen);
        if (e.bUnknownSize || e.nSize > nRest)
            break;
        if (e.nId == kBlock) {
            const uint8_t* pBlock = pContent + nPos + e.nHeadLen;
            if (!BlockHeadFits(pBlock, static_cast<size_t>(e.nSize)))
                return PARSER_ERR_FILE_FORMAT;
            ParseBlock(pBlock, static_cast<size_t>(e.nSize),
                       nOffset + nPos + static_cast<size_t>(e.nHeadLen), false);
        }
        nPos += static_cast<size_t>(e.nHeadLen) + static_cast<size_t>(e.nSize);
    }
    return 0;
}

int CMKVCluster::ParseBlock(const uint8_t* pBlock, size_t nSize, uint64_t nOffset, bool bSimple)
{
    uint64_t nTrack = 0;
    const int nTrackLen = ReadEbmlVint(pBlock, nSize, &nTrack);
    if (nTrackLen == 0 || nSize < static_cast<size_t>(nTrackLen) + 3 || nTrack > UINT32_MAX)
        return PARSER_ERR_FILE_FORMAT;
    const size_t nHead = static_cast<size_t>(nTrackLen) + 3;
    MKVBlockRecord record;
    record.nRelativeTimecode = static_cast<int16_t>(pBlock[nTrackLen] << 8 | pBlock[nTrackLen + 1]);
    record.nTrackNumber = static_cast<uint32_t>(nTrack);
    const uint8_t byFlags = pBlock[nTrackLen + 2];
    record.bKeyFlag = bSimple && (byFlags & 0x80) != 0;
    record.nLaceIndex = 0;
    const int nLacing = byFlags & 0x06;
    if (nLacing == 0) {
        record.nFrameSize = static_cast<uint32_t>(nSize - nHead);
        record.nFrameOffset = nOffset + nHead;
        m_records.push_back(record);
        return 0;
    }
    if (nSize < nHead + 1)
        return PARSER_ERR_FILE_FORMAT;
    const size_t nCount = static_cast<size_t>(pBlock[nHead]) + 1;
    size_t nPos = nHead + 1;
    std::vector<uint64_t> sizes;
    sizes.reserve(nCount);
    uint64_t nSum = 0;
    if (nLacing == 2) {
        // Xiph: each size is a run of 255s ended by a byte below 255.
        for (size_t i = 0; i + 1 < nCount; ++i) {
            uint64_t nFrame = 0;
            uint8_t b = 255;
            while (b == 255) {
                if (nPos >= nSize)
                    return PARSER_ERR_FILE_FORMAT;
                b = pBlock[nPos++];
                nFrame += b;
            }
            sizes.push_back(nFrame);
            nSum += nFrame;
        }
    } else if (nLacing == 6 && nCount > 1) {
        // EBML: the first size, then signed differences to the previous one.
        uint64_t nFirst = 0;
        const int n = ReadEbmlVint(pBlock + nPos, nSize - nPos, &nFirst);
        if (n == 0)
            return PARSER_ERR_FILE_FORMAT;
        nPos += static_cast<size_t>(n);
        sizes.push_back(nFirst);
        nSum = nFirst;
        int64_t nPrev = static_cast<int64_t>(nFirst);
        for (size_t i = 1; i + 1 < nCount; ++i) {
            int64_t nDiff = 0;
            const int m = ReadEbmlSignedVint(pBlock + nPos, nSize - nPos, &nDiff);
            if (m == 0 || nPrev + nDiff < 0)
                return PARSER_ERR_FILE_FORMAT;
            nPos += static_cast<size_t>(m);
            nPrev += nDiff;
            sizes.push_back(static_cast<uint64_t>(nPrev));
            nSum += static_cast<uint64_t>(nPrev);
            if (nSum > nSize)
                return PARSER_ERR_FILE_FORMAT;
        }
    } else if (nLacing == 4) {
        // Fixed: the rest shared evenly.
        const uint64_t nEach = (nSize - nPos) / nCount;
        for (size_t i = 0; i + 1 < nCount; ++i) {
            sizes.push_back(nEach);
            nSum += nEach;
        }
        sizes.push_back(nEach);
        nSum += nEach;
    }
    if (nSum > nSize - nPos)
        return PARSER_ERR_FILE_FORMAT;
    if (sizes.size() < nCount)
        sizes.push_back(nSize - nPos - nSum); // the last frame takes the rest
    uint64_t nAt = nOffset + nPos;
    for (uint64_t nFrame : sizes) {
        record.nFrameSize = static_cast<uint32_t>(nFrame);
        record.nFrameOffset = nAt;
        m_records.push_back(record);
        ++record.nLaceIndex;
        nAt += nFrame;
    }
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
