/*
 * Walks Star data group by group: a header and its table announce the frames, which follow back to
 * back and are cut by the table's lengths alone. ParseData drives the work: ParseHeader queues the
 * entries, BuildFrame turns the front entry into a frame, and CallBackFrame unwraps embedded
 * formats and delivers. The queue and the count of frames left, kept in the stored header, outlive
 * a ParseData call, so a group that arrives in pieces resumes at its next frame. CStarFile uses a
 * CStarStream as its parser and unwraps video frames again when they are read back.
 */
#include "vendor/StarStream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "vendor/LiyuanStream.h"

namespace Kavro {
namespace StreamParser {

namespace {

uint32_t ReadU32LE(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t ReadU16LE(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool IsVideoKind(uint16_t wKind)
{
    return wKind == 2 || wKind == 3 || wKind == 10 || wKind == 11;
}

bool FourCCIs(const uint8_t* p, const char* s)
{
    return std::memcmp(p, s, 4) == 0;
}

// The frame bytes followed by the NAL units unpacked from them, in one block:
// frame pointer at the block, payload behind the frame's own bytes.
bool UnpackLiyuanFrame(FrameInfo* pFrame, CDynamicBuffer* pBuffer, CBlockList* pBlocks, bool bCopy)
{
    pBuffer->Clear();
    if (pFrame->pFrame == nullptr || pFrame->nFrameLen <= 0 ||
        pBuffer->Append(pFrame->pFrame, pFrame->nFrameLen) != PARSER_OK)
        return false;
    CopyLiyuanNalUnits(pFrame->pFrame, pFrame->nFrameLen, pBuffer);
    // The base pointer is taken only after the unpacking, when the buffer has stopped growing.
    uint8_t* pBase = pBuffer->GetData();
    // With bCopy the result moves to pBlocks, so that the next frame can reuse pBuffer. Without it
    // the frame points into pBuffer and holds only until that buffer is used again; pBlocks may
    // then be null.
    if (bCopy) {
        pBase = pBlocks->AddBlock(pBuffer->GetData(), pBuffer->GetSize());
        if (pBase == nullptr)
            return false;
    }
    pFrame->pFrame = pBase;
    // nFrameLen still counts the original bytes only. A frame of 100 bytes with 60 unpacked bytes
    // gives a block of 160, the body at offset 100 and a body length of 60.
    pFrame->pFrameBody = pBase + pFrame->nFrameLen;
    pFrame->nFrameBodyLen = pBuffer->GetSize() - pFrame->nFrameLen;
    pFrame->nStreamType = STREAM_TYPE_LIYUAN;
    pFrame->nEncodeType = ENCODE_VIDEO_H264;
    return true;
}

} // namespace

// ------------------------------------------------------------------ stream

CStarStream::CStarStream() : m_nFrameRate(0), m_nVideoSequence(1)
{
    // A zeroed header means an entry count of 0, which makes the first ParseData look for a group
    // code.
    std::memset(m_abyHeader, 0, sizeof(m_abyHeader));
    std::memset(&m_stKeyFrame, 0, sizeof(m_stKeyFrame));
    std::memset(&m_stCurrent, 0, sizeof(m_stCurrent));
}

CStarStream::~CStarStream() = default;

int CStarStream::GetStreamType()
{
    return STREAM_TYPE_STAR;
}

bool CStarStream::IsStartCode(uint32_t nCode)
{
    return nCode == kGroupCode;
}

bool CStarStream::IsSyncCode(uint32_t nCode)
{
    return nCode == kGroupCode;
}

void CStarStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

void CStarStream::BeginParse()
{
    // Ends the life of the copies made for Liyuan and Hik PS frames during the previous pass.
    m_blocks.Clear();
}

// Bytes 16 and 17 of the stored header, little-endian. ParseData lowers this value for each frame
// built, so it tells how many frames of the group are left, not how many the group had.
int16_t CStarStream::EntryCount() const
{
    return static_cast<int16_t>(ReadU16LE(m_abyHeader + 16));
}

void CStarStream::SetEntryCount(int16_t nCount)
{
    const uint16_t w = static_cast<uint16_t>(nCount);
    m_abyHeader[16] = static_cast<uint8_t>(w);
    m_abyHeader[17] = static_cast<uint8_t>(w >> 8);
}

// The object and *pnPos stay untouched until the whole table is buffered and checked, so after
// HEADER_WAIT the same header can be read again from the start.
CStarStream::HeaderResult CStarStream::ParseHeader(CLogicData* pData, int* pnPos)
{
    if (pData == nullptr)
        return HEADER_WAIT;
    const uint8_t* pHeader = pData->GetData(*pnPos, kHeaderLen);
    if (pHeader == nullptr)
        return HEADER_WAIT;
    const int16_t nCount = static_cast<int16_t>(ReadU16LE(pHeader + 16));
    // An empty group stores nothing and leaves *pnPos alone; the count stays 0 and ParseData goes
    // on scanning behind the code.
    if (nCount == 0)
        return HEADER_OK;
    if (nCount < 0)
        return HEADER_REFUSED;
    // The count is at most 32767, so the table length is at most 655340 and fits an int.
    const int nTableLen = nCount * kEntryLen;
    if (static_cast<int64_t>(*pnPos) + kHeaderLen + nTableLen > pData->GetSize())
        return HEADER_WAIT;
    const uint8_t* pTable = pData->GetData(*pnPos + kHeaderLen, nTableLen);
    if (pTable == nullptr)
        return HEADER_WAIT;
    // All lengths are checked before the first entry is queued, so a refused header leaves no
    // entries behind.
    for (int i = 0; i < nCount; ++i)
        if (ReadU32LE(pTable + i * kEntryLen) > kMaxEntryLen)
            return HEADER_REFUSED;

    int nVideo = 0;
    uint32_t nFirst = 0;
    uint32_t nLast = 0;
    for (int i = 0; i < nCount; ++i) {
        const uint8_t* e = pTable + i * kEntryLen;
        StarFrameEntry stEntry;
        stEntry.nLength = ReadU32LE(e);
        stEntry.nTime = ReadU32LE(e + 4);
        // Letters a to z are raised to capitals, so "h264" matches the "H264" that BuildFrame
        // compares with.
        for (int k = 0; k < 4; ++k)
            stEntry.abyFourCC[k] =
                static_cast<uint8_t>(e[8 + k] >= 'a' && e[8 + k] <= 'z' ? e[8 + k] - 32 : e[8 + k]);
        stEntry.wReserved = ReadU16LE(e + 12);
        stEntry.wWidth = ReadU16LE(e + 14);
        stEntry.wHeight = ReadU16LE(e + 16);
        stEntry.wKind = ReadU16LE(e + 18);
        if (IsVideoKind(stEntry.wKind)) {
            if (nVideo == 0)
                nFirst = stEntry.nTime;
            nLast = stEntry.nTime;
            ++nVideo;
        }
        // An entry of length 0 is not queued but still counts in the header. With 5 entries, one
        // of them empty, BuildFrame finds four queued and returns an empty record for the fifth
        // call.
        if (stEntry.nLength != 0) {
            try {
                m_entries.push_back(stEntry);
            } catch (const std::bad_alloc&) {
                return HEADER_OK;
            }
        }
    }
    const int64_t nSpan = static_cast<int64_t>(nLast) - nFirst;
    // N frames span N - 1 intervals: 26 video entries from 0 to 1000 ms give (26000 - 1000) / 1000
    // = 25. With a single video entry, or times that don't rise, the earlier rate stays.
    if (nSpan >= 1)
        m_nFrameRate = static_cast<int32_t>((static_cast<int64_t>(nVideo) * 1000 - 1000) / nSpan);
    // Storing the header starts the group: ParseData's inner loop runs on its count, and
    // BuildFrame takes the base time from it.
    std::memcpy(m_abyHeader, pHeader, kHeaderLen);
    *pnPos += kHeaderLen + nTableLen;
    return HEADER_OK;
}

int CStarStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    BeginParse();
    const int nSize = pData->GetSize();
    // When a group is still open from the last call, its next frame is expected at offset 0. This
    // rests on the earlier Consume(f) having removed everything before that frame.
    int f = 0;
    int nDelivered = 0; // end of the last frame delivered
    uint32_t nCode = 0xFFFFFFFFu;
    for (int p = 0; p < nSize; ++p) {
        if (EntryCount() == 0) {
            nCode = (nCode << 8) | pData->GetByte(p);
            if (nCode == kGroupCode && IsStartCode(nCode)) {
                // p is at the last byte of the code, so the header starts three bytes earlier.
                f = p - 3;
                const HeaderResult eResult = ParseHeader(pData, &f);
                if (eResult == HEADER_WAIT) {
                    EndParse();
                    return pData->Consume(f);
                }
                // Clearing the window keeps bytes already seen from taking part in another match.
                nCode = 0xFFFFFFFFu;
                if (eResult == HEADER_REFUSED)
                    continue; // a false hit: the scan goes on
            }
        }
        // Delivers the frames of the group in a row. When one is not fully buffered, the call ends
        // at f, with the count and the queue kept for the next call.
        while (EntryCount() >= 1) {
            FrameInfo stFrame;
            std::memset(&stFrame, 0, sizeof(stFrame));
            if (!BuildFrame(pData, f, &stFrame)) {
                EndParse();
                return pData->Consume(f);
            }
            pData->SetFramePos(f, f);
            SetEntryCount(static_cast<int16_t>(EntryCount() - 1));
            f += stFrame.nFrameLen;
            nDelivered = f;
            // The outer loop adds 1, so scanning goes on right behind the frame: f = 120 with 80
            // bytes gives f = 200 and p = 199, and the next byte read is 200.
            p = f - 1;
            nCode = 0xFFFFFFFFu;
            CallBackFrame(&stFrame);
        }
    }
    EndParse();
    // The last three bytes stay, since they may begin a code split between two calls, unless they
    // belong to a delivered frame. With 1000 bytes, frames ending at 900 give 997, and frames
    // ending at 998 give 998.
    return pData->Consume(std::max(std::max(nSize - 3, 0), nDelivered));
}

// Returning false leaves the entry queued and the sequence number unused, so the same frame can be
// tried again once more data is there.
bool CStarStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_entries.empty()) {
        // One empty record for each entry of length 0.
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        return true;
    }
    const StarFrameEntry& e = m_entries.front();
    pFrame->nStreamType = STREAM_TYPE_STAR;
    if (static_cast<int64_t>(nStart) + e.nLength > pData->GetSize())
        return false;
    uint8_t* pBytes = pData->GetData(nStart, static_cast<int>(e.nLength));
    if (pBytes == nullptr)
        return false;
    pFrame->pFrame = pFrame->pFrameBody = pBytes;
    pFrame->nFrameLen = pFrame->nFrameBodyLen = static_cast<int>(e.nLength);
    if (IsVideoKind(e.wKind)) {
        pFrame->nFrameType = FRAME_TYPE_VIDEO;
        pFrame->nFrameSubType = (e.wKind == 3 || e.wKind == 11) ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P;
        pFrame->nWidth = e.wWidth;
        pFrame->nHeight = e.wHeight;
        pFrame->nFrameRate = m_nFrameRate;
        // The group's base time plus the entry's offset: 60000 and 40 give 60040.
        pFrame->nTimeStamp = static_cast<int32_t>(ReadU32LE(m_abyHeader + 8) + e.nTime);
        pFrame->nSequence = m_nVideoSequence++;
        pFrame->nDeinterlace = 2;
        const uint8_t* c = e.abyFourCC;
        if (FourCCIs(c, "X264") || FourCCIs(c, "H264")) {
            pFrame->nEncodeType = ENCODE_VIDEO_H264;
        } else if (FourCCIs(c, "SVM4") || FourCCIs(c, "M4S2")) {
            pFrame->nEncodeType = ENCODE_VIDEO_MPEG4;
        } else if (FourCCIs(c, "HKH4")) {
            static const uint8_t s_abyPack[4] = {0, 0, 1, 0xBA};
            static const uint8_t s_abyGroup[4] = {1, 0, 0, 0};
            // HKH4 alone does not tell the wrapping, so the first four bytes of the frame decide.
            // If neither pattern fits, or the frame is shorter than 4 bytes, the type stays 0 and
            // CallBackFrame delivers the frame as it is.
            pFrame->nStreamType = 0;
            if (e.nLength >= 4 && std::memcmp(pBytes, s_abyPack, 4) == 0)
                pFrame->nStreamType = STREAM_TYPE_HIK_PS;
            else if (e.nLength >= 4 && std::memcmp(pBytes, s_abyGroup, 4) == 0)
                pFrame->nStreamType = STREAM_TYPE_HIK_PRIVATE;
        } else if (FourCCIs(c, "QJM4") || FourCCIs(c, "QJH4")) {
            pFrame->nStreamType = STREAM_TYPE_QJAV;
        } else if (FourCCIs(c, "SVH4")) {
            pFrame->nEncodeType = ENCODE_VIDEO_N264;
            pFrame->nStreamType = STREAM_TYPE_LIYUAN;
        }
    } else {
        pFrame->nFrameType = FRAME_TYPE_AUDIO;
    }
    // e refers to the front entry, so it may be removed only after its last use.
    m_entries.pop_front();
    return true;
}

void CStarStream::CallBackFrame(FrameInfo* pFrame)
{
    if (m_pCallBack == nullptr)
        return;
    // OnFrame needs the frame as it was before unwrapping, so it is saved before an embedded
    // parser sees it.
    std::memcpy(&m_stCurrent, pFrame, sizeof(m_stCurrent));
    if (pFrame->nParseState == PARSE_STATE_OK) {
        IndexInfo stIndex;
        std::memset(&stIndex, 0, sizeof(stIndex));
        switch (pFrame->nStreamType) {
        case STREAM_TYPE_HIK_PS:
            if (!m_pHikPs)
                m_pHikPs.reset(new (std::nothrow) CHikPsStream());
            if (m_pHikPs) {
                m_pHikPs->ParseOneFrame(pFrame, this);
                // The embedded parser delivers through OnFrame; going on to the call at the end
                // would hand out the frame a second time.
                return;
            }
            break;
        case STREAM_TYPE_HIK_PRIVATE:
            if (!m_pHikPrivate)
                m_pHikPrivate.reset(new (std::nothrow) CHikPrivateStream());
            if (!m_pHikPrivate || m_pHikPrivate->ParseOneFrame(&stIndex, pFrame) != PARSER_OK)
                pFrame->nParseState = PARSE_STATE_BAD_HEADER;
            break;
        case STREAM_TYPE_QJAV:
            if (!m_pQJAV)
                m_pQJAV.reset(new (std::nothrow) CQJAVStream());
            if (!m_pQJAV || m_pQJAV->ParseOneFrame(&stIndex, pFrame) != PARSER_OK) {
                pFrame->nParseState = PARSE_STATE_BAD_HEADER;
                break;
            }
            if (pFrame->nFrameType == FRAME_TYPE_VIDEO &&
                pFrame->nFrameSubType == FRAME_SUBTYPE_I) {
                std::memcpy(&m_stKeyFrame, pFrame, sizeof(m_stKeyFrame));
            } else {
                pFrame->nEncodeType = m_stKeyFrame.nEncodeType;
                pFrame->nDeinterlace = m_stKeyFrame.nDeinterlace;
                pFrame->nWidth = m_stKeyFrame.nWidth;
                pFrame->nHeight = m_stKeyFrame.nHeight;
                pFrame->nCodecSubType = m_stKeyFrame.nCodecSubType;
                pFrame->nFrameRate = m_stKeyFrame.nFrameRate;
            }
            break;
        case STREAM_TYPE_LIYUAN:
            if (!UnpackLiyuanFrame(pFrame, &m_buffer, &m_blocks, true))
                pFrame->nParseState = PARSE_STATE_BAD_HEADER;
            break;
        default:
            break;
        }
    }
    m_pCallBack->OnFrame(pFrame);
}

// Joins the saved outer frame and the body the embedded parser found in one block: 500 outer bytes
// and a 420-byte body give 920 bytes with the body at offset 500. Each call makes its own block,
// because m_buffer is reused.
int CStarStream::OnFrame(FrameInfo* pFrame)
{
    m_buffer.Clear();
    if (m_stCurrent.pFrame == nullptr || m_stCurrent.nFrameLen <= 0 ||
        m_buffer.Append(m_stCurrent.pFrame, m_stCurrent.nFrameLen) != PARSER_OK)
        return 0;
    if (pFrame->pFrameBody != nullptr && pFrame->nFrameBodyLen > 0 &&
        m_buffer.Append(pFrame->pFrameBody, pFrame->nFrameBodyLen) != PARSER_OK)
        return 0;
    uint8_t* pBlock = m_blocks.AddBlock(m_buffer.GetData(), m_buffer.GetSize());
    if (pBlock == nullptr)
        return 0;
    pFrame->nFrameLen = m_stCurrent.nFrameLen;
    // The outer type is restored here, and CStarFile::OnFrame tests it to recognize Hik PS frames.
    pFrame->nStreamType = m_stCurrent.nStreamType;
    pFrame->pFrame = pBlock;
    pFrame->pFrameBody = pBlock + m_stCurrent.nFrameLen;
    if (m_pCallBack != nullptr)
        m_pCallBack->OnFrame(pFrame);
    return 0;
}

// -------------------------------------------------------------------- file

CStarFile::CStarFile()
{
    std::memset(&m_stLastRead, 0, sizeof(m_stLastRead));
    m_pStreamParser = new (std::nothrow) CStarStream();
}

CStarFile::~CStarFile() = default;

int CStarFile::OnFrame(FrameInfo* pFrame)
{
    if (pFrame == nullptr)
        return PARSER_ERR_PARAM;
    // Only the first Hik PS frame is parsed for its index data, and the existing parser marks that
    // as done. The parser works on a copy, so the base class receives the frame unchanged; the
    // result arrives in OnIndex.
    if (pFrame->nStreamType == STREAM_TYPE_HIK_PS && !m_pHikPs) {
        m_pHikPs.reset(new (std::nothrow) CHikPsStream());
        if (m_pHikPs) {
            IndexInfo stIndex;
            std::memset(&stIndex, 0, sizeof(stIndex));
            FrameInfo stCopy = *pFrame;
            m_pHikPs->ParseIndexFrame(&stIndex, &stCopy, this);
        }
    }
    return CFileParseBase::OnFrame(pFrame);
}

int CStarFile::OnIndex(IndexInfo* /*pIndex*/, FrameInfo* pFrame)
{
    m_stLastRead.pFrameBody = pFrame->pFrameBody;
    m_stLastRead.nFrameBodyLen = pFrame->nFrameBodyLen;
    m_stLastRead.nDeinterlace = pFrame->nDeinterlace;
    return 0;
}

int CStarFile::OnFinish(ParseStatistics* /*pStatistics*/)
{
    return 0;
}

int CStarFile::ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    const int nResult = CFileParseBase::ReadFrame(pIndex, pFrame);
    if (nResult != PARSER_OK)
        return nResult;
    // Keeps the frame as read; the QJAV case below restores from it.
    std::memcpy(&m_stLastRead, pFrame, sizeof(m_stLastRead));
    if (pFrame->nFrameType != FRAME_TYPE_VIDEO)
        return PARSER_OK;
    IndexInfo stIndex;
    std::memset(&stIndex, 0, sizeof(stIndex));
    switch (pFrame->nStreamType) {
    case STREAM_TYPE_HIK_PS:
        m_buffer.Clear();
        if (m_buffer.Append(pFrame->pFrame, pFrame->nFrameLen) != PARSER_OK)
            return PARSER_ERR_NO_MEMORY;
        // The frame's own pointer is the source here, so it is redirected into m_buffer only
        // afterwards. The pointers then hold until the next read that refills m_buffer.
        CollectPESPayloads(pFrame->pFrame, pFrame->nFrameLen, &m_buffer);
        pFrame->pFrame = m_buffer.GetData();
        pFrame->pFrameBody = m_buffer.GetData() + pFrame->nFrameLen;
        pFrame->nFrameBodyLen = m_buffer.GetSize() - pFrame->nFrameLen;
        break;
    case STREAM_TYPE_HIK_PRIVATE:
        if (!m_pHikPrivate)
            m_pHikPrivate.reset(new (std::nothrow) CHikPrivateStream());
        if (m_pHikPrivate)
            m_pHikPrivate->ParseOneFrame(&stIndex, pFrame);
        break;
    case STREAM_TYPE_QJAV:
        if (!m_pQJAV)
            m_pQJAV.reset(new (std::nothrow) CQJAVStream());
        if (m_pQJAV && m_pQJAV->ParseOneFrame(&stIndex, pFrame) == PARSER_OK) {
            // Only the body found by the parser is kept. The copy puts back all other fields as
            // they were read, so the body must be saved first.
            uint8_t* pBody = pFrame->pFrameBody;
            const int nBodyLen = pFrame->nFrameBodyLen;
            std::memcpy(pFrame, &m_stLastRead, sizeof(*pFrame));
            pFrame->pFrameBody = pBody;
            pFrame->nFrameBodyLen = nBodyLen;
        }
        break;
    case STREAM_TYPE_LIYUAN:
        // No block list is needed, as the frame may point into m_buffer until the next read. If
        // unpacking fails, the frame stays as read.
        UnpackLiyuanFrame(pFrame, &m_buffer, nullptr, false);
        break;
    default:
        break;
    }
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
