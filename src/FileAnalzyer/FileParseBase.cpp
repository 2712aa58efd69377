/*
 * Runs the indexing pass over a file or a byte range of it and reads frames back afterwards by
 * index entry. ParseInternal feeds blocks through m_data to the stream parser; IndexFrame turns a
 * frame into an entry with absolute file offsets, which goes into m_index and then to the sink.
 * Reading back uses a second file object behind m_ownFileLock, so it does not disturb the position
 * of the pass. Stop only raises a flag that the pass tests between blocks.
 */
#include "FileAnalzyer/FileParseBase.h"

#include <cstring>
#include <memory>
#include <new>

namespace Kavro {
namespace StreamParser {

CFileParseBase::CFileParseBase()
    : m_pStreamParser(nullptr), m_pIndexSink(nullptr), m_nSize(0), m_nBytesRead(0), m_nProgress(0),
      m_nRangeStart(0), m_nRangeLength(0), m_nCurFrameRate(0), m_bStop(false), m_nDurationMs(0)
{
    memset(&m_statistics, 0, sizeof(m_statistics));
}

CFileParseBase::~CFileParseBase()
{
    delete m_pStreamParser;
    m_pStreamParser = nullptr;
    // The same lock ReadEntryBytes holds while it seeks and reads, so the file is not closed in
    // the middle of a read.
    std::lock_guard<std::mutex> guard(m_ownFileLock);
    if (m_ownFile)
        m_ownFile->Close();
    m_ownFile.Reset();
}

int CFileParseBase::ParseFile(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink)
{
    return ParseInternal(pFile, pSink, false, 0, 0);
}

int CFileParseBase::ParseFileRange(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink,
                                   int64_t nStart, int64_t nLength)
{
    return ParseInternal(pFile, pSink, true, nStart, nLength);
}

// Shared body of both passes. The parameter checks, buffers and parser set-up come first, so a
// failure there returns before the sink, sizes or range are touched. Once reading has begun, the
// end of the file, a failed read and a stop all leave the loop the same way and still reach the
// closing steps.
int CFileParseBase::ParseInternal(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink,
                                  bool bRange, int64_t nStart, int64_t nLength)
{
    if (pFile == nullptr || !*pFile)
        return PARSER_ERR_PARAM;
    if (bRange && (nStart < 0 || nLength < 0))
        return PARSER_ERR_PARAM;
    IFileManipulate* pInput = pFile->Get();

    std::unique_ptr<uint8_t[]> pBuffer(new (std::nothrow) uint8_t[kReadSize]);
    if (!pBuffer || m_data.Init(kReadSize) != PARSER_OK)
        return PARSER_ERR_NO_MEMORY;
    if (m_pStreamParser != nullptr && m_pStreamParser->Init() != PARSER_OK)
        return PARSER_ERR_NO_MEMORY;

    // Without a range m_nRangeStart keeps the 0 of the constructor, and IndexFrame adds nothing to
    // the offsets.
    if (bRange) {
        m_nRangeStart = static_cast<uint64_t>(nStart);
        m_nRangeLength = static_cast<uint64_t>(nLength);
    }
    m_pIndexSink = pSink;
    const int64_t nFileSize = pInput->GetSize();
    const uint64_t nKnownSize = nFileSize > 0 ? static_cast<uint64_t>(nFileSize) : 0;
    if (bRange) {
        // The smaller of the two: a range of 500 bytes on a 300 byte file gives 300.
        m_nSize = m_nRangeLength < nKnownSize ? m_nRangeLength : nKnownSize;
    } else {
        m_nSize = nKnownSize;
        m_statistics.nFileSize = static_cast<uint32_t>(nKnownSize);
    }
    m_nBytesRead = 0;
    m_nProgress = 0;

    // A second file object for ReadFrame, so reads by index never move the
    // position of the pass.
    if (pInput->IsOpen()) {
        const std::string name = pInput->GetFileName();
        CSPSmartPtr<IFileManipulate> reopened = CreateFileManip(name.c_str(), FILE_MANIP_READ);
        // The file is opened before the lock is taken, so readers wait only for the swap of the
        // pointer.
        std::lock_guard<std::mutex> guard(m_ownFileLock);
        m_ownFile = reopened;
    }

    if (bRange && !pInput->Seek(nStart, 0))
        return PARSER_ERR_FILE_READ;

    // Progress divides by the range length, as callers of ranges expect.
    const uint64_t nProgressBase = bRange ? m_nRangeLength : m_nSize;
    uint64_t nRemaining = m_nRangeLength;
    int nResult = PARSER_OK;
    while (!m_bStop) {
        int64_t nWant = kReadSize;
        if (bRange) {
            // A range is used up exactly: the last request shrinks to what remains, so no byte
            // behind the range reaches the parser. A range of length 0 ends here before any read.
            if (nRemaining == 0)
                break;
            if (nRemaining < static_cast<uint64_t>(kReadSize))
                nWant = static_cast<int64_t>(nRemaining);
        }
        const int64_t nRead = pInput->Read(pBuffer.get(), nWant);
        if (nRead <= 0 || nRead > nWant)
            break;
        if (bRange)
            nRemaining -= static_cast<uint64_t>(nRead);
        m_data.SetData(pBuffer.get(), static_cast<int>(nRead));
        // Only the latest block's result is kept, and an error code does not end the loop.
        if (m_pStreamParser != nullptr)
            nResult = m_pStreamParser->ParseData(&m_data, this);
        m_nBytesRead += static_cast<uint64_t>(nRead);
        if (nProgressBase != 0) {
            // nBytesRead is at least 1 here, so the subtraction cannot wrap. With a base of 1000,
            // 500 bytes read give 499 * 100 / 1000 = 49, and all 1000 give 99. The cap covers a
            // file that grows during the pass; 100 is set only after the final steps, so it means
            // the pass is done.
            const uint64_t nPercent = (m_nBytesRead - 1) * 100 / nProgressBase;
            m_nProgress = static_cast<int32_t>(nPercent > 99 ? 99 : nPercent);
        }
    }
    // Lets the parser deal with data it still holds once no more input comes; a stopped pass skips
    // this.
    if (m_pStreamParser != nullptr && !m_bStop)
        m_pStreamParser->Flush(&m_data, this);

    // Only a whole-file pass reports statistics, also when it was stopped. The duration is cut to
    // whole seconds: 2960 ms becomes 2.
    if (!bRange && m_pIndexSink != nullptr) {
        m_statistics.nDuration = static_cast<uint32_t>(m_nDurationMs / 1000);
        m_pIndexSink->OnFinish(&m_statistics);
    }
    m_nBytesRead = m_nSize;
    m_nProgress = 100;
    return nResult;
}

// Offsets from m_data count from the first byte fed in, so the range start is added: with a range
// at 1000, a frame at 24 is indexed at 1024. A positive nStoredLen becomes the length in the
// index, which is how many bytes ReadFrame fetches later, while the sink still sees the caller's
// frame with its own length.
int CFileParseBase::IndexFrame(FrameInfo* pFrame, int32_t nStoredLen)
{
    if (pFrame == nullptr)
        return PARSER_ERR_PARAM;
    IndexInfo stIndex;
    memset(&stIndex, 0, sizeof(stIndex));
    uint64_t nBody = 0;
    uint64_t nFrame = 0;
    m_data.GetFrameOffset(&nBody, &nFrame);
    stIndex.nBodyOffset = nBody + m_nRangeStart;
    stIndex.nFrameOffset = nFrame + m_nRangeStart;
    UpdateStatistics(pFrame);
    if (nStoredLen <= 0)
        return AddIndexEntry(&stIndex, pFrame);
    FrameInfo stEntry = *pFrame;
    stEntry.nFrameLen = nStoredLen;
    return AddIndexEntry(&stIndex, &stEntry, pFrame);
}

// The entry is in the index before the sink hears of it, and an entry the index refuses is not
// reported. The sink's result does not affect the pass.
int CFileParseBase::AddIndexEntry(IndexInfo* pIndex, FrameInfo* pFrame, FrameInfo* pReported)
{
    const int nResult = m_index.AddIndex(pIndex, pFrame);
    if (nResult != PARSER_OK)
        return nResult;
    if (m_pIndexSink != nullptr)
        m_pIndexSink->OnIndex(pIndex, pReported != nullptr ? pReported : pFrame);
    return PARSER_OK;
}

void CFileParseBase::UpdateStatistics(const FrameInfo* pFrame)
{
    // Taken before the state test, so frames that did not parse well count towards the maximum
    // length but towards nothing else.
    if (pFrame->nFrameLen > 0 &&
        static_cast<uint32_t>(pFrame->nFrameLen) > m_statistics.nMaxFrameLen)
        m_statistics.nMaxFrameLen = static_cast<uint32_t>(pFrame->nFrameLen);
    if (pFrame->nParseState != PARSE_STATE_OK)
        return;
    ++m_statistics.nFrameCount;
    if (pFrame->nFrameType == FRAME_TYPE_AUDIO) {
        ++m_statistics.nAudioCount;
    } else if (pFrame->nFrameType == FRAME_TYPE_VIDEO) {
        ++m_statistics.nVideoCount;
        if (pFrame->nFrameSubType == FRAME_SUBTYPE_I) {
            ++m_statistics.nKeyFrameCount;
            m_nCurFrameRate = pFrame->nFrameRate;
        }
        if (m_nCurFrameRate > 0)
            m_nDurationMs += static_cast<uint64_t>(1000 / m_nCurFrameRate);
    }
}

int CFileParseBase::GetProgress(int* pnPercent)
{
    if (pnPercent == nullptr)
        return PARSER_ERR_PARAM;
    *pnPercent = m_nProgress;
    return PARSER_OK;
}

// Returns at once without waiting for the pass, which finishes its current block first.
// ParseInternal does not clear the flag, so a later pass on this object reads nothing.
void CFileParseBase::Stop()
{
    m_bStop = true;
}

// Looks the entry up by pIndex->nIndex alone and overwrites both structures with the index's copy,
// so the caller need fill in nothing else. The blocks of the previous read are cleared first, even
// if this call then fails, so its frame pointers must no longer be used.
int CFileParseBase::ReadEntryBytes(IndexInfo* pIndex, FrameInfo* pFrame,
                                   std::unique_ptr<uint8_t[]>* pBytes)
{
    m_blocks.Clear();
    if (pIndex == nullptr || pFrame == nullptr)
        return PARSER_ERR_PARAM;
    const int nResult = m_index.GetIndex(pIndex->nIndex, pIndex, pFrame);
    if (nResult != PARSER_OK)
        return nResult;
    const int nLen = pFrame->nFrameLen;
    if (nLen < 1)
        return PARSER_ERR_PARAM;
    pBytes->reset(new (std::nothrow) uint8_t[static_cast<size_t>(nLen)]);
    if (!*pBytes)
        return PARSER_ERR_NO_MEMORY;
    // Seek and read stay under one lock, since concurrent readers share this file's position. A
    // short read counts as failure, so a partial frame is not returned.
    std::lock_guard<std::mutex> guard(m_ownFileLock);
    if (!m_ownFile || !m_ownFile->IsOpen())
        return PARSER_ERR_FILE_READ;
    if (!m_ownFile->Seek(static_cast<int64_t>(pIndex->nFrameOffset), 0) ||
        m_ownFile->Read(pBytes->get(), nLen) != nLen)
        return PARSER_ERR_FILE_READ;
    return PARSER_OK;
}

int CFileParseBase::ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    std::unique_ptr<uint8_t[]> pBytes;
    const int nResult = ReadEntryBytes(pIndex, pFrame, &pBytes);
    if (nResult != PARSER_OK)
        return nResult;
    const int nLen = pFrame->nFrameLen;
    uint8_t* pBlock = m_blocks.AddBlock(pBytes.get(), nLen);
    if (pBlock == nullptr)
        return PARSER_ERR_NO_MEMORY;
    pFrame->pFrame = pBlock;
    // The body pointer is placed by the distance between the offsets: frame at 1000 and body at
    // 1040 give pBlock + 40. If the body lies before the frame or beyond its length, the
    // subtraction's result is not used and the body starts with the frame.
    const uint64_t nBodyDelta = pIndex->nBodyOffset - pIndex->nFrameOffset;
    pFrame->pFrameBody =
        pIndex->nBodyOffset >= pIndex->nFrameOffset && nBodyDelta <= static_cast<uint64_t>(nLen)
            ? pBlock + nBodyDelta
            : pBlock;
    return PARSER_OK;
}

// ReadFrame looks the entry up again through pIndex->nIndex, so the first lookup has to have
// filled that in.
int CFileParseBase::GetFrameByIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame)
{
    const int nResult = m_index.GetIndex(nIndex, pIndex, pFrame);
    if (nResult != PARSER_OK)
        return nResult;
    return ReadFrame(pIndex, pFrame);
}

int CFileParseBase::GetIndexCount(int nFrameFlags, int* pnCount)
{
    return m_index.GetIndexCount(nFrameFlags, pnCount);
}

int CFileParseBase::GetIndexList(int nFrameFlags, IndexInfo* pIndexes, FrameInfo* pFrames, int nMax,
                                 int* pnCount)
{
    return m_index.GetIndexList(nFrameFlags, pIndexes, pFrames, nMax, pnCount);
}

} // namespace StreamParser
} // namespace Kavro
