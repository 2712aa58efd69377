/*
 * Cuts Liyuan recordings into frames by header and trailer. For video, BuildFrame puts the raw
 * frame and behind it the unpacked NAL units into one block, which the H.264 parser then reads.
 * Each pass first clears the blocks of the pass before, so frame pointers do not outlast it.
 */
#include "vendor/LiyuanStream.h"

#include <cstring>

namespace Kavro {
namespace StreamParser {

namespace {

uint32_t ReadU32LE(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int ReadU16LE(const uint8_t* p)
{
    return p[0] | (p[1] << 8);
}

} // namespace

int CopyLiyuanNalUnits(const uint8_t* pPayload, int nLen, CDynamicBuffer* pBuffer)
{
    if (pPayload == nullptr || pBuffer == nullptr)
        return -1;
    int p = 0;
    // Stops early enough for the byte at p + 5 to be readable.
    while (p < nLen - 5) {
        if (pPayload[p] != 0 || pPayload[p + 1] != 0 || pPayload[p + 2] != 0 ||
            pPayload[p + 3] != 1) {
            ++p;
            continue;
        }
        const int nType = pPayload[p + 4] & 0x1F;
        int nCount = 0;
        // Type 7 is a sequence parameter set and is taken with a fixed 16 bytes, start code
        // included.
        if (nType == 7) {
            nCount = 16;
        } else if (nType == 8 || ((nType == 1 || nType == 5) && pPayload[p + 5] > 0x80)) {
            // The length also counts the start code, as copying begins at p. Bytes 0x20 0x03 four
            // before it give 0x320 = 800 bytes; in the branch below, 0x1F 0x03 three before it
            // give 799 + 1 = 800.
            if (p >= 4)
                nCount = ReadU16LE(pPayload + p - 4);
        } else if (nType == 1 || nType == 5) {
            if (p >= 3)
                nCount = ReadU16LE(pPayload + p - 3) + 1;
        }
        if (nCount <= 0) {
            ++p;
            continue;
        }
        if (nCount > nLen - p)
            nCount = nLen - p;
        // A failed append ends the copy, and the units already appended stay in the buffer.
        if (pBuffer->Append(pPayload + p, nCount) != PARSER_OK)
            return 0;
        p += nCount;
    }
    return 0;
}

CLiyuanStream::CLiyuanStream() = default;

CLiyuanStream::~CLiyuanStream() = default;

int CLiyuanStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    m_blocks.Clear();
    return CStreamParseBase::ParseData(pData, pSink);
}

int CLiyuanStream::GetStreamType()
{
    return STREAM_TYPE_LIYUAN;
}

bool CLiyuanStream::IsStartCode(uint32_t nCode)
{
    return nCode == kFrameCode;
}

bool CLiyuanStream::IsSyncCode(uint32_t nCode)
{
    return nCode == kTrailerCode;
}

void CLiyuanStream::CallBackFrame(FrameInfo* pFrame)
{
    if (m_pCallBack != nullptr)
        m_pCallBack->OnFrame(pFrame);
}

bool CLiyuanStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (static_cast<int64_t>(pData->GetSize()) - nStart <= kHeaderLen - 1)
        return false;
    const uint8_t* pHeader = pData->GetData(nStart, kHeaderLen);
    if (pHeader == nullptr)
        return false;
    const uint32_t nPayloadLen = ReadU32LE(pHeader + 4);
    // The limit also keeps the int sum below from overflowing.
    if (nPayloadLen > kMaxPayload) {
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        return true;
    }
    const int nFrameLen = static_cast<int>(nPayloadLen) + kHeaderLen + kTrailerLen;
    if (static_cast<int64_t>(nStart) + nFrameLen > pData->GetSize())
        return false;
    const uint8_t byKind = pHeader[11];
    uint8_t* pBytes = pData->GetData(nStart, nFrameLen);
    if (pBytes == nullptr)
        return false;
    pFrame->pFrame = pBytes;
    pFrame->nFrameLen = nFrameLen;
    pFrame->pFrameBody = pBytes + kHeaderLen;
    pFrame->nFrameBodyLen = static_cast<int>(nPayloadLen);
    // Other kinds go out as raw bytes, without a frame type or sequence number.
    if (byKind != 0x40)
        return true;

    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nEncodeType = ENCODE_VIDEO_H264;
    m_buffer.Clear();
    // With 1000 payload bytes the raw frame takes 1020 bytes, so the units start at offset 1020.
    // If the buffer or block cannot be had, the body stays the raw payload.
    if (m_buffer.Append(pBytes, nFrameLen) == PARSER_OK) {
        CopyLiyuanNalUnits(pBytes + kHeaderLen, static_cast<int>(nPayloadLen), &m_buffer);
        uint8_t* pBlock = m_blocks.AddBlock(m_buffer.GetData(), m_buffer.GetSize());
        if (pBlock != nullptr) {
            pFrame->pFrame = pBlock;
            pFrame->pFrameBody = pBlock + nFrameLen;
            pFrame->nFrameBodyLen = m_buffer.GetSize() - nFrameLen;
        }
    }
    m_esParser.Parse(pFrame->pFrameBody, static_cast<uint32_t>(pFrame->nFrameBodyLen), pFrame);
    pFrame->nDeinterlace = 2;
    pFrame->nSequence = ++m_nVideoCount;
    FillVideoInfo(pFrame);
    return true;
}

// The four bytes at the end given by BuildFrame decide. Without the trailer the stored length is
// not believed: the pointers are dropped and the length falls back to 4.
void CLiyuanStream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pTail = pData->GetData(nStart + pFrame->nFrameLen - kTrailerLen, kTrailerLen);
    if (pTail == nullptr || std::memcmp(pTail, "nwjk", kTrailerLen) == 0)
        return;
    pFrame->pFrame = nullptr;
    pFrame->pFrameBody = nullptr;
    pFrame->nFrameBodyLen = 0;
    pFrame->nFrameLen = kTrailerLen;
    pFrame->nParseState = PARSE_STATE_BAD_HEADER;
}

} // namespace StreamParser
} // namespace Kavro
