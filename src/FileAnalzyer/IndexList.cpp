#include "FileAnalzyer/IndexList.h"

#include <cstring>
#include <new>

#include "FileAnalzyer/IFileAnalzyer.h"

namespace Kavro {
namespace StreamParser {

CIndexList::CIndexList() : m_pEntries(nullptr), m_nCount(0), m_nCapacity(kInitialCapacity) {}

CIndexList::~CIndexList()
{
    delete[] m_pEntries;
}

int CIndexList::AddIndex(IndexInfo* pIndex, FrameInfo* pFrame)
{
    if (pIndex == nullptr || pFrame == nullptr)
        return PARSER_ERR_PARAM;
    const int nState = pFrame->nParseState;
    if (nState != PARSE_STATE_OK && nState != PARSE_STATE_BODY_CHECKSUM && nState != PARSE_STATE_BAD_INNER_BLOCK)
        return PARSER_ERR_PARAM;

    CSPAutoMutexLock guard(m_mutex);
    if (m_pEntries == nullptr) {
        m_pEntries = new (std::nothrow) IndexEntry[m_nCapacity];
        if (m_pEntries == nullptr)
            return PARSER_ERR_NO_MEMORY;
    }
    if (m_nCount >= m_nCapacity) {
        if (m_nCapacity > INT32_MAX / 2)
            return PARSER_ERR_NO_MEMORY;
        const int nNewCapacity = m_nCapacity * 2;
        IndexEntry* pNew = new (std::nothrow) IndexEntry[nNewCapacity];
        if (pNew == nullptr)
            return PARSER_ERR_NO_MEMORY;
        memcpy(static_cast<void*>(pNew), m_pEntries, sizeof(IndexEntry) * static_cast<size_t>(m_nCount));
        delete[] m_pEntries;
        m_pEntries = pNew;
        m_nCapacity = nNewCapacity;
    }
    pIndex->nIndex = m_nCount;
    IndexEntry& entry = m_pEntries[m_nCount];
    memcpy(&entry.stIndex, pIndex, sizeof(IndexInfo));
    memcpy(&entry.stFrame, pFrame, sizeof(FrameInfo));
    entry.stFrame.pFrame = nullptr;
    entry.stFrame.pFrameBody = nullptr;
    // Item and codec data belong to the stream parser and go with its next pass.
    entry.stFrame.pExt9CData = nullptr;
    entry.stFrame.pExtB0Data = nullptr;
    entry.stFrame.pExtB1Data = nullptr;
    entry.stFrame.pCodecData = nullptr;
    m_mapOffsets[pIndex->nFrameOffset] = m_nCount;
    ++m_nCount;
    return PARSER_OK;
}

int CIndexList::FindIndex(uint64_t nFrameOffset, IndexEntry* pEntry)
{
    CSPAutoMutexLock guard(m_mutex);
    if (pEntry == nullptr)
        return PARSER_ERR_PARAM;
    if (m_nCount == 0)
        return PARSER_ERR_LIST_EMPTY;
    auto it = m_mapOffsets.find(nFrameOffset);
    if (it == m_mapOffsets.end())
        return PARSER_ERR_INDEX_NOT_FOUND;
    memcpy(static_cast<void*>(pEntry), &m_pEntries[it->second], sizeof(IndexEntry));
    return PARSER_OK;
}

int CIndexList::GetIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame)
{
    CSPAutoMutexLock guard(m_mutex);
    if (pIndex == nullptr || pFrame == nullptr)
        return PARSER_ERR_PARAM;
    if (m_pEntries == nullptr)
        return PARSER_ERR_LIST_EMPTY;
    if (nIndex < 0 || nIndex >= m_nCount)
        return PARSER_ERR_INDEX_NOT_FOUND;
    memcpy(pIndex, &m_pEntries[nIndex].stIndex, sizeof(IndexInfo));
    memcpy(pFrame, &m_pEntries[nIndex].stFrame, sizeof(FrameInfo));
    return PARSER_OK;
}

int CIndexList::GetIndexCount(int nFrameFlags, int* pnCount)
{
    if (pnCount == nullptr)
        return PARSER_ERR_PARAM;
    CSPAutoMutexLock guard(m_mutex);
    *pnCount = CountMatching(nFrameFlags);
    return PARSER_OK;
}

int CIndexList::GetIndexList(int nFrameFlags, IndexInfo* pIndexes, FrameInfo* pFrames, int nMax, int* pnCount)
{
    if (pnCount == nullptr)
        return PARSER_ERR_PARAM;
    CSPAutoMutexLock guard(m_mutex);
    const int nMatched = CountMatching(nFrameFlags);
    const int nWanted = nMatched < nMax ? nMatched : (nMax > 0 ? nMax : 0);
    *pnCount = nWanted;
    int nCopied = 0;
    for (int i = 0; i < m_nCount && nCopied < nWanted; ++i) {
        const IndexEntry& entry = m_pEntries[i];
        if (!MatchFrameFlags(entry, nFrameFlags))
            continue;
        if (pIndexes != nullptr)
            memcpy(&pIndexes[nCopied], &entry.stIndex, sizeof(IndexInfo));
        if (pFrames != nullptr)
            memcpy(&pFrames[nCopied], &entry.stFrame, sizeof(FrameInfo));
        ++nCopied;
    }
    return nCopied < nWanted ? PARSER_ERR_PARAM : PARSER_OK;
}

int CIndexList::CountMatching(int nFrameFlags) const
{
    int nMatched = 0;
    for (int i = 0; i < m_nCount; ++i) {
        if (MatchFrameFlags(m_pEntries[i], nFrameFlags))
            ++nMatched;
    }
    return nMatched;
}

bool CIndexList::MatchFrameFlags(const IndexEntry& entry, int nFrameFlags)
{
    if (nFrameFlags == INDEX_FLAG_ALL)
        return true;
    const FrameInfo& frame = entry.stFrame;
    switch (frame.nFrameType) {
    case FRAME_TYPE_VIDEO:
        switch (frame.nFrameSubType) {
        case FRAME_SUBTYPE_I:
            return (nFrameFlags & INDEX_FLAG_VIDEO_I) != 0;
        case FRAME_SUBTYPE_P:
            return (nFrameFlags & INDEX_FLAG_VIDEO_P) != 0;
        case FRAME_SUBTYPE_B:
            return (nFrameFlags & INDEX_FLAG_VIDEO_B) != 0;
        default:
            return false;
        }
    case FRAME_TYPE_AUDIO:
        return (nFrameFlags & INDEX_FLAG_AUDIO) != 0;
    case FRAME_TYPE_DATA:
        return (nFrameFlags & INDEX_FLAG_DATA) != 0;
    default:
        return false;
    }
}

int CIndexList::GetCount()
{
    CSPAutoMutexLock guard(m_mutex);
    return m_nCount;
}

int CIndexList::GetCapacity()
{
    CSPAutoMutexLock guard(m_mutex);
    return m_nCapacity;
}

}  // namespace StreamParser
}  // namespace Kavro
