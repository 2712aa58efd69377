/*
 * Indexes IFV files and reads their frames back. ParseFile checks four header objects in fixed
 * order, picks an elementary stream parser from the video header, then walks the data objects,
 * whose table entries AddEntry turns into index records and sink calls. Objects and tables are
 * read through the caller's file, frame bytes through a second one reopened by name and guarded by
 * m_readLock. ReadFrame later uses the stored offset and length to load a frame again. The stream
 * class simply passes its bytes to a raw H.264 parser.
 */
#include "vendor/IfvStream.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "ESParse/H264ESParser.h"
#include "ESParse/MPEG4ESParser.h"

namespace Kavro {
namespace StreamParser {

namespace {

// GUIDs in their stored byte order.
const uint8_t kFileGuid[16] = {0x11, 0xD2, 0xD3, 0xAB, 0xBA, 0xA9, 0xCF, 0x11,
                               0x8E, 0xE6, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
const uint8_t kVideoGuid[16] = {0x41, 0x52, 0xD1, 0x86, 0x1D, 0x31, 0xD0, 0x11,
                                0xA3, 0xA4, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
const uint8_t kAudioGuid[16] = {0xE3, 0xCB, 0x1A, 0x4B, 0x0B, 0x10, 0xD0, 0x11,
                                0xA3, 0x9B, 0x00, 0xA0, 0xC9, 0x03, 0x48, 0xF6};
const uint8_t kFourthGuid[16] = {0x20, 0xDB, 0xFE, 0x4C, 0xF6, 0x75, 0xCF, 0x11,
                                 0x9C, 0x0F, 0x00, 0xA0, 0xC9, 0x03, 0x49, 0xCB};
const uint8_t kDataGuid[16] = {0x74, 0xD4, 0x06, 0x18, 0xDF, 0xCA, 0x09, 0x45,
                               0xA4, 0xBA, 0x9A, 0xAB, 0xCB, 0x96, 0xAA, 0xE8};

// Builds the value byte by byte, so neither the alignment of p nor the host's byte order matters.
uint32_t U32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

int CIfvStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    return m_h264.ParseData(pData, pSink);
}

int CIfvStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    return m_h264.Flush(pData, pSink);
}

int CIfvStream::GetStreamType()
{
    return STREAM_TYPE_IFV;
}

CIfvFile::CIfvFile()
    : m_pIndexSink(nullptr), m_nFileSize(0), m_nPosition(0), m_nProgress(0), m_nFrameRate(0),
      m_nVideoEncodeType(0), m_nAudioEncodeType(0), m_nVideoCount(1), m_nAudioCount(1),
      m_bReadWhileIndexing(true), m_bStop(false)
{
    std::memset(m_abyFileHeader, 0, sizeof(m_abyFileHeader));
    std::memset(m_abyVideoHeader, 0, sizeof(m_abyVideoHeader));
    std::memset(m_abyAudioHeader, 0, sizeof(m_abyAudioHeader));
    std::memset(m_abyFourthHeader, 0, sizeof(m_abyFourthHeader));
    std::memset(&m_statistics, 0, sizeof(m_statistics));
}

CIfvFile::~CIfvFile()
{
    // Waits for a frame read in progress before closing the reopened file. The caller's file is
    // not closed here.
    std::lock_guard<std::mutex> guard(m_readLock);
    if (m_ownFile)
        m_ownFile->Close();
}

bool CIfvFile::ReadAt(uint64_t nPos, void* pBuffer, int nLen)
{
    if (!m_file || !m_file->Seek(static_cast<int64_t>(nPos), 0))
        return false;
    return m_file->Read(pBuffer, nLen) == nLen;
}

// The position advances by the size stored in the object, not by the bytes read, and only on
// success. A 56-byte read at position 68 of an object of size 100 moves on to 168, skipping the
// tail.
bool CIfvFile::ReadHeaderObject(const uint8_t* pGuid, uint8_t* pCopy, int nLen)
{
    if (!ReadAt(m_nPosition, pCopy, nLen) || std::memcmp(pCopy, pGuid, 16) != 0)
        return false;
    const uint32_t nSize = U32(pCopy + 16);
    // A size that does not cover what was read would not move past the object.
    if (nSize < static_cast<uint32_t>(nLen))
        return false;
    m_nPosition += nSize;
    return true;
}

void CIfvFile::UpdateProgress()
{
    // Position 250 of 1000 gives 25. A position past the end, or an unknown file size, leaves the
    // last value in place.
    if (m_nFileSize != 0 && m_nPosition <= m_nFileSize)
        m_nProgress = static_cast<int32_t>(m_nPosition * 100 / m_nFileSize);
}

int CIfvFile::ParseFileRange(CSPSmartPtr<IFileManipulate>* /*pFile*/, IIndexCallBack* /*pSink*/,
                             int64_t /*nStart*/, int64_t /*nLength*/)
{
    return PARSER_OK;
}

int CIfvFile::ParseFile(CSPSmartPtr<IFileManipulate>* pFile, IIndexCallBack* pSink)
{
    if (pSink == nullptr || pFile == nullptr || !*pFile)
        return PARSER_ERR_NO_MEMORY;
    m_nProgress = 0;
    m_nPosition = 0;
    m_pIndexSink = pSink;
    {
        // A separate file has its own seek position, so frame reads do not disturb the reads of
        // objects and tables.
        CSPSmartPtr<IFileManipulate> reopened =
            CreateFileManip((*pFile)->GetFileName().c_str(), FILE_MANIP_READ);
        std::lock_guard<std::mutex> guard(m_readLock);
        m_ownFile = reopened;
    }
    if (!m_ownFile || !m_ownFile->IsOpen())
        return PARSER_ERR_FILE_OPEN;
    const int64_t nSize = m_ownFile->GetSize();
    m_nFileSize = nSize > 0 ? static_cast<uint64_t>(nSize) : 0;
    m_statistics.nFileSize = static_cast<uint32_t>(m_nFileSize);
    m_file = *pFile;

    if (!ReadHeaderObject(kFileGuid, m_abyFileHeader, kFileHeaderLen) ||
        !ReadHeaderObject(kVideoGuid, m_abyVideoHeader, kVideoHeaderLen) ||
        !ReadHeaderObject(kAudioGuid, m_abyAudioHeader, kAudioHeaderLen) ||
        !ReadHeaderObject(kFourthGuid, m_abyFourthHeader, kFourthHeaderLen)) {
        m_nProgress = 100;
        return PARSER_ERR_FILE_FORMAT;
    }
    // Without a size from the file system, the header's own total, which also bounds the object
    // walk, takes its place.
    if (m_nFileSize == 0)
        m_nFileSize = U32(m_abyFileHeader + 60);
    const uint8_t* pFourCC = m_abyVideoHeader + 36;
    // A parser from an earlier call is kept. An unlisted code leaves the pointer null, and
    // AddEntry then indexes frames without parsing their payload.
    if (!m_pESParser) {
        if (std::memcmp(pFourCC, "X264", 4) == 0 || std::memcmp(pFourCC, "H264", 4) == 0) {
            m_nVideoEncodeType = ENCODE_VIDEO_H264;
            m_pESParser.reset(new (std::nothrow) CH264ESParser());
        } else if (std::memcmp(pFourCC, "MP4S", 4) == 0 || std::memcmp(pFourCC, "m4s2", 4) == 0 ||
                   std::memcmp(pFourCC, "M4S2", 4) == 0) {
            m_nVideoEncodeType = ENCODE_VIDEO_MPEG4;
            m_pESParser.reset(new (std::nothrow) CMPEG4ESParser());
        }
    }
    UpdateProgress();
    const int nResult = ParseDataObjects();
    // Also reached when the walk stops on an error, so the sink gets the totals so far; a failed
    // header check returns before this.
    m_pIndexSink->OnFinish(&m_statistics);
    m_nProgress = 100;
    return nResult;
}

// Each object is a 48-byte header followed by its entry table. At position 200 with 100 entries,
// the table runs from 248 to 3048, but the next object is found by adding the stored object size.
// The walk ends normally at the end of the file, past the header's total, at 4 GiB, or on Stop.
int CIfvFile::ParseDataObjects()
{
    const uint64_t nTotal = U32(m_abyFileHeader + 60);
    std::vector<uint8_t> table;
    // At the end of the file the objects are done: nothing more to read is no
    // read failure.
    while (!m_bStop && (m_nPosition >> 32) == 0 && m_nPosition <= nTotal &&
           m_nPosition < m_nFileSize) {
        uint8_t abyHeader[kDataHeaderLen];
        if (!ReadAt(m_nPosition, abyHeader, kDataHeaderLen))
            return PARSER_ERR_FILE_READ;
        if (std::memcmp(abyHeader, kDataGuid, 16) != 0)
            return PARSER_ERR_FILE_FORMAT;
        const uint64_t nObjectSize = U32(abyHeader + 16);
        const uint64_t nCount = U32(abyHeader + 28);
        // Size 0 would read the same object forever; a table longer than the
        // rest of the file is damage.
        if (nObjectSize == 0)
            return PARSER_ERR_FILE_FORMAT;
        const uint64_t nTableStart = m_nPosition + kDataHeaderLen;
        // The first test keeps the subtraction from wrapping, and a 32-bit count times 28 fits
        // easily in 64 bits.
        if (nTableStart > m_nFileSize || nCount * kEntryLen > m_nFileSize - nTableStart)
            return PARSER_ERR_FILE_FORMAT;
        for (uint64_t nDone = 0; nDone < nCount && !m_bStop;) {
            // A table of 10000 entries is read as 4096, 4096 and 1808.
            const uint64_t nChunk = std::min<uint64_t>(kEntriesPerRead, nCount - nDone);
            table.resize(static_cast<size_t>(nChunk * kEntryLen));
            if (!ReadAt(nTableStart + nDone * kEntryLen, table.data(),
                        static_cast<int>(table.size())))
                return PARSER_ERR_FILE_READ;
            for (uint64_t i = 0; i < nChunk; ++i)
                AddEntry(table.data() + i * kEntryLen);
            nDone += nChunk;
        }
        m_nPosition += nObjectSize;
        UpdateProgress();
        // Both counters start at 1 because they double as the next sequence number; the
        // subtractions take those starting values out again.
        m_statistics.nVideoCount = m_nVideoCount - 1;
        m_statistics.nFrameCount = m_nVideoCount + m_nAudioCount - 2;
        // Whole units only: 250 frames at rate 25 give 10. A rate of 0 gives 0 and avoids the
        // division.
        m_statistics.nDuration =
            m_nFrameRate > 0 ? m_statistics.nVideoCount / static_cast<uint32_t>(m_nFrameRate) : 0;
    }
    return PARSER_OK;
}

// The caller must hold m_readLock, since seek and read have to stay together and the block list is
// shared. The temporary buffer is freed on return, so only the pointer from AddBlock may be used.
uint8_t* CIfvFile::ReadFrameBytes(uint64_t nOffset, int nLen, CBlockList* pBlocks)
{
    if (!m_ownFile || !m_ownFile->IsOpen() || nLen <= 0 ||
        !m_ownFile->Seek(static_cast<int64_t>(nOffset), 0))
        return nullptr;
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(nLen)]);
    if (!bytes || m_ownFile->Read(bytes.get(), nLen) != nLen)
        return nullptr;
    return pBlocks->AddBlock(bytes.get(), nLen);
}

// An entry holds the offset at 0, length at 4, time at 8 and frame kind at 20, where 3 marks a key
// frame. Rejected or unreadable entries are skipped without ending the walk or using a sequence
// number.
void CIfvFile::AddEntry(const uint8_t* pEntry)
{
    // Held in 64 bits so the range check cannot wrap: 0xFFFFFF00 plus 0x200 stays 0x100000100.
    const uint64_t nOffset = U32(pEntry);
    const uint32_t nLen = U32(pEntry + 4);
    // A frame outside the file is no frame: checked before anything is allocated.
    if (nLen == 0 || nLen > static_cast<uint32_t>(INT32_MAX) || nOffset + nLen > m_nFileSize)
        return;
    IndexInfo stIndex;
    std::memset(&stIndex, 0, sizeof(stIndex));
    stIndex.nBodyOffset = nOffset;
    stIndex.nFrameOffset = nOffset;
    FrameInfo stFrame;
    std::memset(&stFrame, 0, sizeof(stFrame));
    stFrame.nFrameType = FRAME_TYPE_VIDEO;
    stFrame.nFrameSubType = U32(pEntry + 20) == 3 ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P;
    stFrame.nEncodeType = m_nVideoEncodeType;
    stFrame.nStreamType = STREAM_TYPE_IFV;
    stFrame.nFrameLen = stFrame.nFrameBodyLen = static_cast<int32_t>(nLen);
    // Once the sink has returned a negative value, later entries are indexed from the table alone,
    // with null frame pointers and no payload parsing.
    if (m_bReadWhileIndexing) {
        std::lock_guard<std::mutex> guard(m_readLock);
        m_indexBlocks.Clear();
        uint8_t* pBlock = ReadFrameBytes(nOffset, static_cast<int>(nLen), &m_indexBlocks);
        if (pBlock == nullptr)
            return;
        stFrame.pFrame = stFrame.pFrameBody = pBlock;
    }
    const uint32_t nDivisor = U32(m_abyVideoHeader + 20);
    // The video header supplies the divisor: an entry time of 4000000 with divisor 10000 becomes
    // 400. A divisor of 0 gives timestamp 0.
    stFrame.nTimeStamp = nDivisor != 0 ? static_cast<int32_t>(U32(pEntry + 8) / nDivisor) : 0;
    stFrame.nSequence = static_cast<int32_t>(m_nVideoCount++);
    if (m_pESParser && stFrame.pFrameBody != nullptr)
        m_pESParser->Parse(stFrame.pFrameBody, nLen, &stFrame);
    stFrame.nDeinterlace = 2;
    m_nFrameRate = stFrame.nFrameRate;
    m_statistics.nMaxFrameLen = std::max(m_statistics.nMaxFrameLen, nLen);
    if (stFrame.nFrameSubType == FRAME_SUBTYPE_I)
        ++m_statistics.nKeyFrameCount;
    // The stored record must not point into the block freed by the next entry.
    FrameInfo stStored = stFrame;
    stStored.pFrame = stStored.pFrameBody = nullptr;
    // The sink hears only of entries the index accepted, and gets the record that still points to
    // the frame bytes.
    if (m_index.AddIndex(&stIndex, &stStored) == PARSER_OK &&
        m_pIndexSink->OnIndex(&stIndex, &stFrame) < 0)
        m_bReadWhileIndexing = false;
}

int CIfvFile::GetProgress(int* pnPercent)
{
    if (pnPercent == nullptr)
        return PARSER_ERR_PARAM;
    *pnPercent = m_nProgress;
    return PARSER_OK;
}

int CIfvFile::ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    if (pIndex == nullptr || pFrame == nullptr)
        return PARSER_ERR_PARAM;
    // The number is taken from pIndex, and the same record then receives the stored entry.
    const int nResult = m_index.GetIndex(pIndex->nIndex, pIndex, pFrame);
    if (nResult != PARSER_OK)
        return nResult;
    std::lock_guard<std::mutex> guard(m_readLock);
    // The returned pointer holds until the next ReadFrame. Indexing uses its own block list, so it
    // does not free a frame handed out here.
    m_readBlocks.Clear();
    uint8_t* pBlock = ReadFrameBytes(pIndex->nFrameOffset, pFrame->nFrameLen, &m_readBlocks);
    pFrame->pFrame = pFrame->pFrameBody = pBlock;
    return pBlock != nullptr ? PARSER_OK : PARSER_ERR_NO_MEMORY;
}

void CIfvFile::Stop()
{
    // Seen before the next object or table chunk; entries of a chunk already read are still added,
    // and the walk returns PARSER_OK.
    m_bStop = true;
}

int CIfvFile::GetFrameByIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame)
{
    // Queries go to the m_index member, which AddEntry fills, and not to the inherited CIndexList.
    return m_index.GetIndex(nIndex, pIndex, pFrame);
}

int CIfvFile::GetIndexCount(int nFrameFlags, int* pnCount)
{
    return m_index.GetIndexCount(nFrameFlags, pnCount);
}

int CIfvFile::GetIndexList(int nFrameFlags, IndexInfo* pIndexes, FrameInfo* pFrames, int nMax,
                           int* pnCount)
{
    return m_index.GetIndexList(nFrameFlags, pIndexes, pFrames, nMax, pnCount);
}

} // namespace StreamParser
} // namespace Kavro
