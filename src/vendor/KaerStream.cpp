/*
 * Walks the buffered bytes for packets and joins those with one frame id into a frame. Whole
 * packets gather in m_frame and their payloads in m_payload; BuildFrame lays both into one block,
 * packets first and payloads behind. A frame goes out when a packet with another id arrives, when
 * it grows too long, or on Flush. Between passes an unfinished frame stays in the members, its
 * positions counted anew from the bytes that were kept. The file class indexes a frame by its span
 * and repeats the same walk when reading it back.
 */
#include "vendor/KaerStream.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace Kavro {
namespace StreamParser {

namespace {

const uint8_t kPacketMark[4] = {0, 0, 0, 1};

// Little-endian, so the bytes 0x34 0x12 give 0x1234 = 4660. The result lies between 0 and 65535
// and counts the four mark bytes.
int PayloadLen(const uint8_t* pHeader)
{
    return pHeader[10] | (pHeader[11] << 8);
}

int FrameId(const uint8_t* pHeader)
{
    return pHeader[0] | (pHeader[1] << 8);
}

// Four or more payload bytes and the mark: anything else is no packet.
bool IsPacket(const uint8_t* pHeader)
{
    // This reads up to offset 15, so callers need kPeekLen bytes at hand. The minimum of 4 keeps
    // nLen - 4 in AppendKaerPayload from going negative.
    return std::memcmp(pHeader + 12, kPacketMark, 4) == 0 && PayloadLen(pHeader) >= 4;
}

} // namespace

namespace {

// Turns a failed allocation into false; the buffer then still holds what it held before.
bool AppendBytes(std::vector<uint8_t>* pBuffer, const uint8_t* p, int nLen)
{
    try {
        pBuffer->insert(pBuffer->end(), p, p + nLen);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

int AppendKaerPayload(const uint8_t* pPacket, std::vector<uint8_t>* pBuffer)
{
    const int nLen = PayloadLen(pPacket);
    const bool bSkipMark = pPacket[9] == CKaerStream::kAudioKind || (pPacket[9] & 0x80) != 0;
    bool bOk = true;
    // With a length of 100 and bit 7 set, the 96 bytes from offset 16 follow directly on the
    // payload before. A video packet without the bit gives all 100 bytes from offset 12, and its
    // mark serves as the H.264 start code.
    if (bSkipMark) {
        if (nLen > 4)
            bOk = AppendBytes(pBuffer, pPacket + 16, nLen - 4);
    } else {
        bOk = AppendBytes(pBuffer, pPacket + 12, nLen);
    }
    return bOk ? PARSER_OK : PARSER_ERR_NO_MEMORY;
}

CKaerStream::CKaerStream()
    : m_bStarted(false), m_nFrameStart(0), m_nFrameEnd(0), m_nResume(0), m_nExamined(0),
      m_nFrameSpan(0), m_nRateFrames(0),
      m_nRateTicks(0), m_nFrameRate(0), m_bEndOfData(false), m_byNoInput(0)
{
    std::memset(m_abyCurrent, 0, sizeof(m_abyCurrent));
    std::memset(m_abyPrevious, 0, sizeof(m_abyPrevious));
    std::memset(m_abyLastFrame, 0, sizeof(m_abyLastFrame));
    std::memset(m_abyThisFrame, 0, sizeof(m_abyThisFrame));
    std::memset(m_abyKeptStart, 0, sizeof(m_abyKeptStart));
    m_frame.reserve(kFrameReserve);
}

CKaerStream::~CKaerStream() = default;

int CKaerStream::GetStreamType()
{
    return STREAM_TYPE_KAER;
}

// ParseData finds packets through IsPacket and not through a start code, so no code matches here.
bool CKaerStream::IsStartCode(uint32_t /*nCode*/)
{
    return false;
}

bool CKaerStream::IsSyncCode(uint32_t /*nCode*/)
{
    return false;
}

void CKaerStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

// clear() keeps the capacity, so the next frame fills memory that is already there.
void CKaerStream::EmptyBuffers()
{
    m_payload.clear();
    m_frame.clear();
}

int CKaerStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    if (pData->SetData(&m_byNoInput, 0) != PARSER_OK)
        return PARSER_OK;
    // Set for this one pass only: ParseData then sends out the last frame instead of waiting, and
    // later passes wait for input again.
    m_bEndOfData = true;
    const int nResult = ParseData(pData, pSink);
    m_bEndOfData = false;
    return nResult;
}

void CKaerStream::CollectPacket(int nPos, const uint8_t* pPacket)
{
    AppendKaerPayload(pPacket, &m_payload);
    AppendBytes(&m_frame, pPacket, kHeaderLen + PayloadLen(pPacket));
    m_nExamined += kHeaderLen + PayloadLen(pPacket);
    // The end is a position in the current buffer: a packet at 100 with 50 payload bytes ends at
    // 100 + 12 + 50 = 162.
    m_nFrameEnd = nPos + kHeaderLen + PayloadLen(pPacket);
}

// Sends out a frame that ends without a packet of another id behind it. The buffers are emptied
// even when BuildFrame fails, so the next frame starts without old packets.
void CKaerStream::Deliver(CLogicData* pData, int nStart, int nParseState)
{
    FrameInfo stFrame;
    std::memset(&stFrame, 0, sizeof(stFrame));
    if (BuildFrame(pData, nStart, &stFrame)) {
        stFrame.nParseState = nParseState;
        // Set before the callback, because CKaerFile::OnFrame reads it through GetFrameSpan.
        m_nFrameSpan = m_nFrameEnd - nStart;
        pData->SetFramePos(nStart, nStart);
        CallBackFrame(&stFrame);
    }
    EmptyBuffers();
}

bool CKaerStream::AddPacket(CLogicData* pData, int nPos, const uint8_t* pCurrent,
                            const uint8_t* pPrevious)
{
    // The whole new packet must be there before the old frame goes out. If it is not, nothing has
    // changed yet and the next pass can try the same packet again.
    const uint8_t* pPacket = pData->GetData(nPos, kHeaderLen + PayloadLen(pCurrent));
    if (pPacket == nullptr || pData->GetData(nPos, kPeekLen) == nullptr)
        return false;
    if (FrameId(pCurrent) != FrameId(pPrevious)) {
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        if (!BuildFrame(pData, m_nFrameStart, &stFrame))
            return false;
        CheckFrame(pData, m_nFrameStart, &stFrame);
        // Measured to the end of the last packet collected, not to nPos: packets covering 0 to 62
        // and a new one at 70 give a span of 62.
        m_nFrameSpan = m_nFrameEnd - m_nFrameStart;
        CallBackFrame(&stFrame);
        EmptyBuffers();
        m_nFrameStart = nPos;
        pData->SetFramePos(nPos, nPos);
    }
    // Pointers from GetData may move with a later join: fetch the packet again.
    pPacket = pData->GetData(nPos, kHeaderLen + PayloadLen(pCurrent));
    if (pPacket == nullptr)
        return false;
    CollectPacket(nPos, pPacket);
    return true;
}

int CKaerStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    // Delivered frames point into these blocks, so a sink cannot keep their pointers beyond the
    // next pass.
    m_blocks.Clear();
    BeginParse();
    const int nSize = pData->GetSize();
    int p = 0;
    if (m_bStarted) {
        // The frame kept from the last pass starts the buffered bytes, unless
        // the caller dropped them in between: then it starts again.
        const uint8_t* pKept = pData->GetData(0, kPeekLen);
        if (pKept != nullptr && m_nResume <= nSize &&
            std::memcmp(pKept, m_abyKeptStart, kPeekLen) == 0) {
            // The last pass consumed everything before the frame, so its first packet is now at 0
            // and m_nResume counts from there.
            m_nFrameStart = 0;
            p = m_nResume;
            pData->SetFramePos(0, 0);
        } else {
            EmptyBuffers();
            m_bStarted = false;
        }
    }
    // The frame waits for more input: it keeps its packets and its bytes,
    // and the next pass goes on at p.
    auto wait = [&]() {
        const uint8_t* pStart = pData->GetData(m_nFrameStart, kPeekLen);
        if (pStart == nullptr) {
            EmptyBuffers();
            m_bStarted = false;
            return pData->Consume(m_nFrameStart);
        }
        std::memcpy(m_abyKeptStart, pStart, kPeekLen);
        // Both values become relative to the frame's start, as the bytes before it are about to
        // go. With a start of 40, p at 300 and an end of 290, the resume point is 260 and the end
        // 250.
        m_nResume = p - m_nFrameStart;
        m_nFrameEnd -= m_nFrameStart;
        return pData->Consume(m_nFrameStart);
    };
    while (static_cast<int64_t>(p) + kPeekLen <= nSize) {
        ++m_nExamined;
        if (m_bStarted && p - m_nFrameStart > kMaxFrameBytes) {
            // A frame that never ends: what it collected goes out damaged.
            Deliver(pData, m_nFrameStart, PARSE_STATE_BAD_HEADER);
            // The next packet opens a new frame, even if it has the same frame id.
            m_bStarted = false;
        }
        const uint8_t* pPeek = pData->GetData(p, kPeekLen);
        if (pPeek == nullptr)
            break;
        if (!IsPacket(pPeek)) {
            ++p;
            continue;
        }
        std::memcpy(m_abyCurrent, pPeek, kPeekLen);
        if (!m_bStarted) {
            m_bStarted = true;
            // A first packet is compared with itself, so AddPacket sees no change of id and
            // delivers nothing.
            std::memcpy(m_abyPrevious, m_abyCurrent, kPeekLen);
            m_nFrameStart = p;
            pData->SetFramePos(p, p);
        }
        if (!AddPacket(pData, p, m_abyCurrent, m_abyPrevious)) {
            if (m_bEndOfData && !m_frame.empty()) {
                // The last packet is cut short: what was collected goes out.
                Deliver(pData, m_nFrameStart, PARSE_STATE_OK);
                m_bStarted = false;
                EndParse();
                return pData->Consume(nSize);
            }
            EndParse();
            return wait();
        }
        // Updated only after the packet was taken. When the pass has to wait, the older header
        // stays and the resumed pass compares frame ids against it again.
        std::memcpy(m_abyPrevious, m_abyCurrent, kPeekLen);
        // Steps over the payload as well, so a mark inside it is not taken for a packet.
        p += kHeaderLen + PayloadLen(m_abyCurrent);
    }
    EndParse();
    // Up to 15 bytes stay behind, since a packet may begin in them: 100 bytes without a packet end
    // the loop at p = 85.
    if (!m_bStarted)
        return pData->Consume(std::min(p, nSize));
    if (m_bEndOfData) {
        Deliver(pData, m_nFrameStart, PARSE_STATE_OK);
        m_bStarted = false;
        return pData->Consume(nSize);
    }
    return wait();
}

bool CKaerStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const uint8_t* pFirst = pData->GetData(nStart, kPeekLen);
    if (pFirst == nullptr)
        return false;
    uint8_t abyFirst[kPeekLen];
    std::memcpy(abyFirst, pFirst, kPeekLen);
    const int nFrameLen = static_cast<int>(m_frame.size());
    const int nPayloadLen = static_cast<int>(m_payload.size());
    // Two video packets with lengths 100 and 60, the second with bit 7 set, give 112 + 72 = 184
    // packet bytes and 100 + 56 = 156 payload bytes, so the body starts at 184. The extra byte
    // keeps the size above 0.
    std::unique_ptr<uint8_t[]> joined(
        new (std::nothrow) uint8_t[static_cast<size_t>(nFrameLen) + nPayloadLen + 1]);
    if (!joined)
        return false;
    if (nFrameLen > 0)
        std::memcpy(joined.get(), m_frame.data(), nFrameLen);
    if (nPayloadLen > 0)
        std::memcpy(joined.get() + nFrameLen, m_payload.data(), nPayloadLen);
    m_nExamined += nFrameLen + nPayloadLen;
    uint8_t* pBlock = m_blocks.AddBlock(joined.get(), nFrameLen + nPayloadLen);
    if (pBlock == nullptr)
        return false;
    pFrame->pFrame = pBlock;
    pFrame->nFrameLen = nFrameLen;
    pFrame->pFrameBody = pBlock + nFrameLen;
    pFrame->nFrameBodyLen = nPayloadLen;
    pFrame->nTimeStamp = abyFirst[8];

    // Audio returns before the rate count below, so its ticks do not disturb the video frame rate.
    if (abyFirst[9] == kAudioKind) {
        pFrame->nFrameType = FRAME_TYPE_AUDIO;
        pFrame->nEncodeType = ENCODE_AUDIO_G711A;
        pFrame->nSequence = ++m_nAudioCount;
        pFrame->nSampleRate = 8000;
        pFrame->nBitsPerSample = 8;
        pFrame->nChannels = 1;
        return true;
    }
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nEncodeType = ENCODE_VIDEO_H264;
    pFrame->nDeinterlace = 2;
    m_esParser.Parse(pFrame->pFrameBody, static_cast<uint32_t>(nPayloadLen), pFrame);
    pFrame->nSequence = ++m_nVideoCount;
    std::memcpy(m_abyThisFrame, abyFirst, kPeekLen);
    if (m_nVideoCount == 1) {
        m_nRateTicks = 0;
    } else {
        int nStep = m_abyThisFrame[8] - m_abyLastFrame[8];
        // The tick starts over after 99: from 96 to 4 is -92 + 100 = 8.
        if (m_abyThisFrame[8] < m_abyLastFrame[8])
            nStep += 100;
        m_nRateTicks += nStep;
        ++m_nRateFrames;
        // The frames counted while the ticks add up to 100 become the rate: 25 steps of 4 ticks
        // give 25.
        if (m_nRateTicks >= 100) {
            m_nFrameRate = m_nRateFrames;
            m_nRateTicks = 0;
            m_nRateFrames = 0;
        }
    }
    FillVideoInfo(pFrame);
    // Written after Parse and FillVideoInfo, so this value stands. Until the first 100 ticks are
    // full it is 25.
    pFrame->nFrameRate = m_nFrameRate != 0 ? m_nFrameRate : 25;
    std::memcpy(m_abyLastFrame, m_abyThisFrame, kPeekLen);
    return true;
}

CKaerFile::CKaerFile() : m_pKaer(new (std::nothrow) CKaerStream())
{
    // The base works through its own pointer; m_pKaer keeps the derived type for GetFrameSpan. It
    // is null when the allocation failed, which OnFrame checks.
    m_pStreamParser = m_pKaer;
}

CKaerFile::~CKaerFile() = default;

int CKaerFile::OnFrame(FrameInfo* pFrame)
{
    if (pFrame == nullptr || m_pKaer == nullptr)
        return PARSER_ERR_PARAM;
    const int nSpan = m_pKaer->GetFrameSpan();
    // Two packets of 62 bytes with 10 foreign bytes between them have a length of 124 and a span
    // of 134, so 134 is passed. Without a gap the two are equal and 0 is passed.
    return IndexFrame(pFrame, nSpan > pFrame->nFrameLen ? nSpan : 0);
}

int CKaerFile::ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    m_blocks.Clear();
    if (pIndex == nullptr || pFrame == nullptr)
        return PARSER_ERR_PARAM;
    std::unique_ptr<uint8_t[]> bytes;
    const int nResult = ReadEntryBytes(pIndex, pFrame, &bytes);
    if (nResult != PARSER_OK)
        return nResult;
    const int nLen = pFrame->nFrameLen;
    if (nLen <= 0 || !bytes)
        return PARSER_ERR_PARAM;
    m_output.clear();
    m_payload.clear();
    // The pass's walk over the span: bytes that form no packet are skipped
    // one at a time, a packet of another frame id or one running past the
    // span ends it. The frame is the packets joined, without those bytes.
    const uint8_t* pRead = bytes.get();
    // Frame ids run from 0 to 65535, so -1 can stand for none yet.
    int nFirstId = -1;
    for (int nOff = 0; nOff + CKaerStream::kPeekLen <= nLen;) {
        const uint8_t* pPacket = pRead + nOff;
        if (!IsPacket(pPacket)) {
            ++nOff;
            continue;
        }
        const int nPacketLen = CKaerStream::kHeaderLen + PayloadLen(pPacket);
        if (nOff + nPacketLen > nLen)
            break;
        if (nFirstId < 0)
            nFirstId = FrameId(pPacket);
        else if (FrameId(pPacket) != nFirstId)
            break;
        if (!AppendBytes(&m_output, pPacket, nPacketLen) ||
            AppendKaerPayload(pPacket, &m_payload) != PARSER_OK)
            return PARSER_ERR_NO_MEMORY;
        nOff += nPacketLen;
    }
    // Taken before the payloads are appended to the same buffer, as it is also the offset at which
    // the body begins.
    const int nFrameLen = static_cast<int>(m_output.size());
    if (nFrameLen <= 0)
        return PARSER_ERR_FILE_FORMAT;
    if (!m_payload.empty() &&
        !AppendBytes(&m_output, m_payload.data(), static_cast<int>(m_payload.size())))
        return PARSER_ERR_NO_MEMORY;
    uint8_t* pBlock = m_blocks.AddBlock(m_output.data(), static_cast<int>(m_output.size()));
    if (pBlock == nullptr)
        return PARSER_ERR_NO_MEMORY;
    pFrame->pFrame = pBlock;
    pFrame->nFrameLen = nFrameLen;
    pFrame->pFrameBody = pBlock + nFrameLen;
    // Keeps the body length from reaching past the payload bytes actually joined.
    pFrame->nFrameBodyLen = std::min(pFrame->nFrameBodyLen, static_cast<int>(m_payload.size()));
    m_output.clear();
    m_payload.clear();
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
