/*
 * Rebuilds media frames from RTP packets, with one container class for each kind of payload.
 * InputPacket checks the RTP header through StartPacket, undoes the payload format and appends the
 * result to m_pBuffer; EndFrame, or OutputFrame for audio, describes the collected bytes in a
 * FrameInfo and passes it to the sink through Deliver. A delivered buffer is not emptied at once:
 * m_bNewBuffer makes the next accepted packet do that, so the sink's pointers last until then.
 * With m_bDiscard set, a gap in the sequence numbers sets m_bLost, which costs the frame being
 * ended.
 */
#include "StreamAnalzyer/RTP/RTPMediaContainer.h"

#include "StreamAnalzyer/MPEG-2/AudioHeaderProbe.h"

#include <algorithm>
#include <cstring>

namespace Kavro {
namespace StreamParser {

namespace {

// Put before each NAL unit, since RTP payloads carry the units without start codes.
const uint8_t kStartCode[4] = {0, 0, 0, 1};

uint16_t ReadBE16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t ReadBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

} // namespace

// ------------------------------------------------------------ base

CRTPMediaContainer::CRTPMediaContainer()
    : m_bPerPacket(0), m_nExtensionLen(0), m_nPaddingLen(0), m_nPayloadOffset(0), m_nPayloadLen(0),
      m_nSequence(0), m_nPrevSequence(0), m_bLost(0), m_pSink(nullptr), m_nFrameCount(0),
      m_nTimeStamp(0), m_nSampleRate(0), m_nChannelCount(0), m_nChannelId(0), m_nDeinterlace(0),
      m_nFrameRate(0), m_bDiscard(0)
{
}

CRTPMediaContainer::~CRTPMediaContainer() = default;

// The base version stores the packet as it comes, RTP header included, and only when a buffer
// already exists.
void CRTPMediaContainer::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (m_pBuffer)
        Append(pPacket, nLen);
}

// A do-nothing default: the audio container delivers here, while the video containers and the data
// container deliver in EndFrame.
bool CRTPMediaContainer::OutputFrame(int /*nSampleRate*/, int /*nChannels*/)
{
    return true;
}

bool CRTPMediaContainer::EndFrame()
{
    return true;
}

void CRTPMediaContainer::SetChannels(int /*nChannels*/) {}

int CRTPMediaContainer::GetChannels()
{
    return 0;
}

// Fills the payload offset and length that Payload and the callers rely on, so it must succeed
// before a payload is touched. The sequence numbers change only once the lengths have passed their
// checks.
bool CRTPMediaContainer::ParseRTPHeader(const uint8_t* p, int nLen)
{
    if (p == nullptr || nLen < 12 || (p[0] >> 6) != 2)
        return false;
    const int nCsrc = p[0] & 0x0F;
    m_nExtensionLen = 0;
    if ((p[0] & 0x10) != 0) {
        const int nAt = 12 + 4 * nCsrc;
        if (nLen < nAt + 4)
            return false;
        // The extension counts 32-bit words after its own 4 bytes: a count of 2 gives 12 bytes.
        // With one CSRC entry the payload then starts at 12 + 4 + 12 = 28.
        m_nExtensionLen = 4 + 4 * ReadBE16(p + nAt + 2);
    }
    // The last byte of a padded packet gives the padding length, that byte included.
    m_nPaddingLen = (p[0] & 0x20) != 0 ? p[nLen - 1] : 0;
    m_nTimeStamp = ReadBE32(p + 4);
    m_nPayloadOffset = 12 + 4 * nCsrc + m_nExtensionLen;
    m_nPayloadLen = nLen - m_nPayloadOffset - m_nPaddingLen;
    // An extension or padding larger than the packet also ends here. After success there is at
    // least one payload byte, which lets callers read the first one without a test.
    if (m_nPayloadLen <= 0)
        return false;
    m_nPrevSequence = m_nSequence;
    m_nSequence = ReadBE16(p + 2);
    // The mask keeps the difference right across the wrap: 65535 followed by 0 gives 1. A previous
    // number of 0 stands for no packet yet, so the first packet is not a gap.
    if (m_bDiscard != 0 && m_nPrevSequence != 0 && ((m_nSequence - m_nPrevSequence) & 0xFFFF) != 1)
        m_bLost = 1;
    return true;
}

// Empties an existing buffer instead of replacing it, which keeps its allocation for the next
// frame. OnBufferEmptied is called whenever the bytes go, so that state describing them can
// follow.
void CRTPMediaContainer::NewBuffer()
{
    if (m_pBuffer)
        m_pBuffer->clear();
    else
        m_pBuffer.reset(new std::vector<uint8_t>());
    OnBufferEmptied();
}

// Leaves no buffer at all, which the end-of-frame methods take as nothing to deliver; Append makes
// a new one on demand.
void CRTPMediaContainer::DropBuffer()
{
    m_pBuffer.reset();
    OnBufferEmptied();
}

// Adds bytes behind those collected. pData must not point into m_pBuffer itself, because the
// insertion may move its storage.
void CRTPMediaContainer::Append(const void* pData, int nLen)
{
    if (nLen <= 0)
        return;
    if (!m_pBuffer)
        m_pBuffer.reset(new std::vector<uint8_t>());
    // At the limit the collected bytes are thrown away, not the new ones. A single piece above the
    // limit is not stored either, so the buffer never grows past kMaxFrameBytes here.
    if (static_cast<int64_t>(m_pBuffer->size()) + nLen > kMaxFrameBytes) {
        m_pBuffer->clear();
        OnBufferEmptied();
    }
    if (nLen <= kMaxFrameBytes) {
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        m_pBuffer->insert(m_pBuffer->end(), p, p + nLen);
    }
}

// The common start of the containers' InputPacket. A bad header drops the bytes collected so far
// and leaves *pbNewBuffer as it was; a good one first empties the buffer if the previous frame has
// been ended.
bool CRTPMediaContainer::StartPacket(const uint8_t* pPacket, int nLen, bool* pbNewBuffer)
{
    if (!ParseRTPHeader(pPacket, nLen)) {
        DropBuffer();
        return false;
    }
    if (*pbNewBuffer) {
        NewBuffer();
        *pbNewBuffer = false;
    }
    return true;
}

bool CRTPMediaContainer::DropForLoss()
{
    if (m_bDiscard == 0 || m_bLost == 0)
        return false;
    // Cleared with the drop, so one gap costs one frame and the next starts with a clean mark.
    m_bLost = 0;
    DropBuffer();
    return true;
}

// Sets the fields common to all containers and calls the sink, so it comes last, after the caller
// has filled in the rest. The frame points into m_pBuffer without a copy.
void CRTPMediaContainer::Deliver(FrameInfo* pFrame)
{
    pFrame->nStreamType = STREAM_TYPE_RTP;
    pFrame->pFrameBody = pFrame->pFrame = m_pBuffer ? m_pBuffer->data() : nullptr;
    pFrame->nFrameBodyLen = pFrame->nFrameLen = m_pBuffer ? static_cast<int>(m_pBuffer->size()) : 0;
    pFrame->byStreamIndex = static_cast<uint8_t>(m_nChannelId);
    if (m_pSink != nullptr)
        m_pSink->OnFrame(pFrame);
}

// ------------------------------------------------------------ MPEG-4

void CRTPVideoMpeg4Container::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (!StartPacket(pPacket, nLen, &m_bNewBuffer))
        return;
    Append(Payload(pPacket), m_nPayloadLen);
}

bool CRTPVideoMpeg4Container::EndFrame()
{
    if (!m_pBuffer)
        return true;
    // Counted before the loss test, so a dropped frame leaves a hole in the sequence numbers the
    // sink sees.
    ++m_nFrameCount;
    // DropForLoss has to stand first: when it returns true m_pBuffer is null, and the short
    // circuit keeps empty() from being called on it.
    if (!DropForLoss() && !m_pBuffer->empty()) {
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        const uint8_t* pData = m_pBuffer->data();
        const uint32_t nLen = static_cast<uint32_t>(m_pBuffer->size());
        stFrame.nFrameType = FRAME_TYPE_VIDEO;
        m_parser.Parse(pData, nLen, &stFrame);
        stFrame.nFrameSubType = m_parser.GetSubType(pData, nLen);
        stFrame.nEncodeType = m_parser.GetEncodeType();
        stFrame.nSequence = m_nFrameCount;
        stFrame.nDeinterlace = m_nDeinterlace;
        Deliver(&stFrame);
    }
    m_bNewBuffer = true;
    return true;
}

// ------------------------------------------------------------ H.264

void CRTPVideoH264Container::AppendNal(const uint8_t* pNal, int nLen)
{
    // Types 1 and 5 are coded slices. Parameter sets and the like do not set the mark, so
    // EndNalFrame does not take them for a picture. The caller must pass at least one byte.
    const int nType = pNal[0] & 0x1F;
    if (nType == 1 || nType == 5)
        m_bPictureSeen = true;
    Append(kStartCode, 4);
    Append(pNal, nLen);
}

// Turns the three payload forms, fragments, aggregates and single units, into one byte stream with
// start codes. Only the first fragment of a unit writes a start code; the later ones just continue
// its bytes.
void CRTPVideoH264Container::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (!StartPacket(pPacket, nLen, &m_bNewBuffer))
        return;
    const uint8_t* pPayload = Payload(pPacket);
    const int nPayloadLen = m_nPayloadLen;
    const int nType = pPayload[0] & 0x1F;
    if (nType == 28) {
        // FU-A: indicator and header, then the fragment.
        if (nPayloadLen < 2)
            return;
        if ((pPayload[1] & 0x80) != 0) {
            // The NAL header is not sent with a fragmented unit, so it is put together from the
            // upper three bits of the indicator and the type in the FU header: 7C and 85 give 65,
            // an IDR slice.
            const uint8_t byNal = static_cast<uint8_t>((pPayload[0] & 0xE0) | (pPayload[1] & 0x1F));
            if ((byNal & 0x1F) == 1 || (byNal & 0x1F) == 5)
                m_bPictureSeen = true;
            Append(kStartCode, 4);
            Append(&byNal, 1);
        }
        Append(pPayload + 2, nPayloadLen - 2);
    } else if (nType == 24) {
        // STAP-A: 16-bit sizes, each followed by one NAL unit.
        int nPos = 1;
        while (nPos + 2 <= nPayloadLen) {
            const int nUnit = ReadBE16(pPayload + nPos);
            nPos += 2;
            // A size that does not fit ends the walk, since the next unit's position depends on
            // it. Units already appended stay.
            if (nUnit < 1 || nUnit > nPayloadLen - nPos)
                break;
            AppendNal(pPayload + nPos, nUnit);
            nPos += nUnit;
        }
    } else {
        AppendNal(pPayload, nPayloadLen);
    }
}

bool CRTPVideoNalContainer::EndNalFrame(CESParser& parser, int nEncodeType)
{
    // Nothing is reset here, so parameter sets that arrive under a marker of their own stay in the
    // buffer and go out in front of the next picture.
    if (!m_bPictureSeen)
        return true;
    ++m_nFrameCount;
    if (!DropForLoss() && m_pBuffer && !m_pBuffer->empty()) {
        // The first frame delivered sets the zero point of the time stamps; a frame dropped before
        // it does not.
        if (!m_bHaveFirst) {
            m_nFirstTimeStamp = m_nTimeStamp;
            m_bHaveFirst = true;
        }
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        const uint8_t* pData = m_pBuffer->data();
        const uint32_t nLen = static_cast<uint32_t>(m_pBuffer->size());
        // The parser runs before the fields below are set, so the type, encoding and sequence
        // given here stand over anything it writes.
        parser.Parse(pData, nLen, &stFrame);
        stFrame.nFrameType = FRAME_TYPE_VIDEO;
        stFrame.nFrameSubType = parser.GetSubType(pData, nLen);
        stFrame.nEncodeType = nEncodeType;
        stFrame.nSequence = m_nFrameCount;
        // From the 90 kHz RTP clock to milliseconds: 3600 ticks after the first frame give 40.
        stFrame.nTimeStamp = static_cast<int32_t>((m_nTimeStamp - m_nFirstTimeStamp) / 90);
        stFrame.nDeinterlace = m_nDeinterlace;
        Deliver(&stFrame);
    }
    // Done for a dropped frame as well, so the next picture has to show a slice of its own.
    m_bPictureSeen = false;
    m_bNewBuffer = true;
    return true;
}

bool CRTPVideoH264Container::EndFrame()
{
    return EndNalFrame(m_parser, m_parser.GetEncodeType());
}

// ------------------------------------------------------------ H.265

void CRTPVideoH265Container::AppendNal(const uint8_t* pNal, int nLen)
{
    // An H.265 NAL header has two bytes; a shorter unit has no complete header.
    if (nLen < 2)
        return;
    // The type sits in bits 1 to 6 of the first byte: 0x26 gives 19.
    if (CH265ESParser::IsSliceNalu((pNal[0] >> 1) & 0x3F))
        m_bPictureSeen = true;
    Append(kStartCode, 4);
    Append(pNal, nLen);
}

void CRTPVideoH265Container::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (!StartPacket(pPacket, nLen, &m_bNewBuffer))
        return;
    const uint8_t* pPayload = Payload(pPacket);
    const int nPayloadLen = m_nPayloadLen;
    // The packet type and the unit's second header byte are both needed below.
    if (nPayloadLen < 2)
        return;
    const int nType = (pPayload[0] >> 1) & 0x3F;
    if (nType == 49) {
        // FU: payload header, FU header (start, end, type), then the fragment.
        if (nPayloadLen < 3)
            return;
        const uint8_t byFu = pPayload[2];
        if ((byFu & 0x80) != 0) {
            const int nNalType = byFu & 0x3F;
            // Keeps the outer bits of the first header byte and puts the real type between them:
            // 62 with FU header 93 gives type 19 and a first byte of 26. The second byte is taken
            // over unchanged.
            const uint8_t abyNal[2] = {
                static_cast<uint8_t>((pPayload[0] & 0x81) | (nNalType << 1)), pPayload[1]};
            if (CH265ESParser::IsSliceNalu(nNalType))
                m_bPictureSeen = true;
            Append(kStartCode, 4);
            Append(abyNal, 2);
        }
        Append(pPayload + 3, nPayloadLen - 3);
    } else if (nType == 48) {
        // AP: 16-bit sizes, each followed by one NAL unit.
        int nPos = 2;
        while (nPos + 2 <= nPayloadLen) {
            const int nUnit = ReadBE16(pPayload + nPos);
            nPos += 2;
            // A unit below two bytes cannot hold its header, so it ends the walk just as a size
            // past the payload does.
            if (nUnit < 2 || nUnit > nPayloadLen - nPos)
                break;
            AppendNal(pPayload + nPos, nUnit);
            nPos += nUnit;
        }
    } else if (nType != 50) { // PACI packets carry nothing to keep
        AppendNal(pPayload, nPayloadLen);
    }
}

bool CRTPVideoH265Container::EndFrame()
{
    return EndNalFrame(m_parser, ENCODE_VIDEO_H265);
}

// ------------------------------------------------------------ JPEG

namespace {

// The example tables of the JPEG standard (natural order), which RFC 2435
// scales by Q, and its Huffman tables.
const uint8_t kLumaQuant[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kChromaQuant[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Entry i is the natural-order index of the i-th zigzag coefficient: entry 2 is 8, the first value
// of the second row.
const uint8_t kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The Bits arrays count the codes of each length from 1 to 16. Their sum must equal the number of
// symbols written with them: 1 + 5 + 6 * 1 = 12 here, and 162 for the AC tables.
const uint8_t kLumaDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const uint8_t kChromaDcBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
const uint8_t kDcSymbols[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const uint8_t kLumaAcBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
const uint8_t kLumaAcSymbols[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
    0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
    0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
    0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};
const uint8_t kChromaAcBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
const uint8_t kChromaAcSymbols[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
    0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xA1, 0xB1, 0xC1, 0x09, 0x23, 0x33,
    0x52, 0xF0, 0x15, 0x62, 0x72, 0xD1, 0x0A, 0x16, 0x24, 0x34, 0xE1, 0x25, 0xF1, 0x17, 0x18,
    0x19, 0x1A, 0x26, 0x27, 0x28, 0x29, 0x2A, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44,
    0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63,
    0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4,
    0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA,
    0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7,
    0xE8, 0xE9, 0xEA, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

void PutBE16(std::vector<uint8_t>* p, int v)
{
    p->push_back(static_cast<uint8_t>(v >> 8));
    p->push_back(static_cast<uint8_t>(v));
}

// Writes one DHT segment. The upper half of nClassId is the class, 0 for DC and 1 for AC, and the
// lower half is the table number that the scan header refers to.
void PutHuffman(std::vector<uint8_t>* p, int nClassId, const uint8_t* pBits, const uint8_t* pSymbols,
                int nSymbols)
{
    p->insert(p->end(), {0xFF, 0xC4});
    // The segment length counts itself but not the marker: 12 symbols give 31.
    PutBE16(p, 2 + 1 + 16 + nSymbols);
    p->push_back(static_cast<uint8_t>(nClassId));
    p->insert(p->end(), pBits, pBits + 16);
    p->insert(p->end(), pSymbols, pSymbols + nSymbols);
}

// RFC 2435 types: 0 and 1 (64 and 65 with restart markers).
bool IsKnownJpegType(int nType)
{
    return (nType & ~0x40) == 0 || (nType & ~0x40) == 1;
}

uint32_t ReadBE24(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

} // namespace

// Makes both tables from a Q below 128, in zigzag order as a DQT segment stores them.
// MakeJpegHeaders can therefore copy them without reordering, just like tables received in a
// packet.
void CRTPVideoJpegContainer::MakeQuantTables(int nQ, uint8_t* pLuma, uint8_t* pChroma)
{
    // Held to 1..99, which also prevents a division by zero. Q 25 gives a scale of 200 and turns
    // the first luma value 16 into 32; Q 75 gives 50 and turns it into 8.
    const int nFactor = nQ < 1 ? 1 : (nQ > 99 ? 99 : nQ);
    const int nScale = nFactor < 50 ? 5000 / nFactor : 200 - nFactor * 2;
    for (int i = 0; i < 64; ++i) {
        const int nLuma = (kLumaQuant[kZigZag[i]] * nScale + 50) / 100;
        const int nChroma = (kChromaQuant[kZigZag[i]] * nScale + 50) / 100;
        // A divisor must fit a byte and must not be 0: at Q 99 the value 16 scales to 82 / 100 = 0
        // and is raised to 1.
        pLuma[i] = static_cast<uint8_t>(nLuma < 1 ? 1 : (nLuma > 255 ? 255 : nLuma));
        pChroma[i] = static_cast<uint8_t>(nChroma < 1 ? 1 : (nChroma > 255 ? 255 : nChroma));
    }
}

// Writes everything that comes before the scan data, since RFC 2435 packets leave the JPEG headers
// out. The scan header is last, so the fragments can be appended directly behind the result.
std::vector<uint8_t> CRTPVideoJpegContainer::MakeJpegHeaders(int nType, int nWidth, int nHeight,
                                                             const uint8_t* pLumaTable,
                                                             const uint8_t* pChromaTable,
                                                             int nRestartInterval)
{
    std::vector<uint8_t> h = {0xFF, 0xD8};
    const uint8_t* apTables[2] = {pLumaTable, pChromaTable};
    for (int t = 0; t < 2; ++t) {
        // Length 67 is 2 for itself, 1 for precision and table number, and 64 values.
        h.insert(h.end(), {0xFF, 0xDB, 0, 67, static_cast<uint8_t>(t)});
        h.insert(h.end(), apTables[t], apTables[t] + 64);
    }
    // Length 17 is 2 + 6 + 3 * 3 for three components; the 8 is the sample precision.
    h.insert(h.end(), {0xFF, 0xC0, 0, 17, 8});
    PutBE16(&h, nHeight);
    PutBE16(&h, nWidth);
    // Luma 2x1 (type 0, 4:2:2) or 2x2 (type 1, 4:2:0); chroma 1x1 on table 1.
    h.insert(h.end(), {3, 1, static_cast<uint8_t>((nType & 1) != 0 ? 0x22 : 0x21), 0, 2, 0x11, 1,
                       3, 0x11, 1});
    PutHuffman(&h, 0x00, kLumaDcBits, kDcSymbols, 12);
    PutHuffman(&h, 0x10, kLumaAcBits, kLumaAcSymbols, 162);
    PutHuffman(&h, 0x01, kChromaDcBits, kDcSymbols, 12);
    PutHuffman(&h, 0x11, kChromaAcBits, kChromaAcSymbols, 162);
    // The restart segment is written only when an interval is in use.
    if (nRestartInterval != 0) {
        h.insert(h.end(), {0xFF, 0xDD, 0, 4});
        PutBE16(&h, nRestartInterval);
    }
    // Length 12 is 2 + 1 + 3 * 2 + 3. Component 1 uses the Huffman tables numbered 0, components 2
    // and 3 those numbered 1.
    h.insert(h.end(), {0xFF, 0xDA, 0, 12, 3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});
    return h;
}

// Handles one RFC 2435 payload: the first fragment builds the JPEG headers, and each fragment then
// adds its scan data. False means that the picture cannot be completed, and the caller drops it.
bool CRTPVideoJpegContainer::InputRfc2435(const uint8_t* p, int nLen)
{
    if (nLen < 8)
        return false;
    const uint32_t nOffset = ReadBE24(p + 1);
    const int nType = p[4];
    const int nQ = p[5];
    int nAt = 8;
    int nRestartInterval = 0;
    if (!IsKnownJpegType(nType))
        return false;
    if (nType >= 64) {
        if (nLen < nAt + 4)
            return false;
        // The restart header has four bytes; the interval is in the first two, and the other two
        // are not used.
        nRestartInterval = ReadBE16(p + nAt);
        nAt += 4;
    }
    if (nOffset == 0) {
        uint8_t abyLuma[64];
        uint8_t abyChroma[64];
        if (nQ >= 128) {
            if (nLen < nAt + 4)
                return false;
            const int nPrecision = p[nAt + 1];
            const int nTablesLen = ReadBE16(p + nAt + 2);
            nAt += 4;
            if (nTablesLen > nLen - nAt)
                return false;
            if (nTablesLen == 0) {
                // Tables sent with an earlier picture of the same Q (not 255).
                if (nQ == 255 || m_nTablesQ != nQ)
                    return false;
            } else {
                // 8-bit tables, luma then chroma; a single table serves both.
                if (nPrecision != 0 || nTablesLen < 64)
                    return false;
                // Kept together with their Q, so that a later picture can send a table length of 0
                // and use them again.
                std::memcpy(m_abyTables, p + nAt, 64);
                std::memcpy(m_abyTables + 64, p + nAt + (nTablesLen >= 128 ? 64 : 0), 64);
                m_nTablesQ = nQ;
                nAt += nTablesLen;
            }
            std::memcpy(abyLuma, m_abyTables, 64);
            std::memcpy(abyChroma, m_abyTables + 64, 64);
        } else {
            MakeQuantTables(nQ, abyLuma, abyChroma);
        }
        // The header gives the size in units of 8 pixels: 240 stands for 1920.
        m_nWidth = p[6] * 8;
        m_nHeight = p[7] * 8;
        if (m_nWidth == 0 || m_nHeight == 0)
            return false;
        const std::vector<uint8_t> headers =
            MakeJpegHeaders(nType, m_nWidth, m_nHeight, abyLuma, abyChroma, nRestartInterval);
        NewBuffer();
        Append(headers.data(), static_cast<int>(headers.size()));
        // Fragment offsets count scan data only, so the header length has to be subtracted.
        // Without a restart interval it is 605: a buffer of 1605 bytes then accepts only a
        // fragment with offset 1000.
        m_nHeaderLen = static_cast<int>(headers.size());
    }
    // A fragment must continue the scan data exactly: a gap is a lost packet.
    if (!m_pBuffer || m_pBuffer->size() < static_cast<size_t>(m_nHeaderLen) ||
        m_pBuffer->size() - m_nHeaderLen != nOffset)
        return false;
    // Tested before Append, which on overflow would throw away the JPEG headers and keep the
    // fragment. The 2 leaves room for the end marker that EndFrame may add.
    if (static_cast<int64_t>(m_pBuffer->size()) + (nLen - nAt) + 2 > kMaxFrameBytes)
        return false;
    Append(p + nAt, nLen - nAt);
    return true;
}

void CRTPVideoJpegContainer::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (!StartPacket(pPacket, nLen, &m_bNewBuffer))
        return;
    const uint8_t* pPayload = Payload(pPacket);
    if (!m_bInFrame) {
        // A frame's first packet: JPEG data begins FF D8; an RFC 2435
        // header begins with fragment offset 0 and a type it defines. Once
        // a stream showed RFC 2435 it stays so: a frame whose first packet
        // was lost is then dropped, not taken as JPEG data.
        m_bRfc2435 = m_bRfc2435Stream ||
                     (m_nPayloadLen >= 8 && !(pPayload[0] == 0xFF && pPayload[1] == 0xD8) &&
                      ReadBE24(pPayload + 1) == 0 && IsKnownJpegType(pPayload[4]));
        m_bRfc2435Stream = m_bRfc2435;
        m_bSkipFrame = false;
        m_bInFrame = true;
    }
    // Plain JPEG data needs no unpacking; the payloads are simply joined.
    if (!m_bRfc2435) {
        Append(pPayload, m_nPayloadLen);
        return;
    }
    // A first fragment ends the skipping: the marker of the dropped frame
    // may have been lost with it.
    if (m_bSkipFrame && (m_nPayloadLen < 8 || ReadBE24(pPayload + 1) != 0))
        return;
    m_bSkipFrame = false;
    if (!InputRfc2435(pPayload, m_nPayloadLen)) {
        // The remaining fragments of this picture are now ignored, until a first fragment or
        // EndFrame clears the mark.
        m_bSkipFrame = true;
        DropBuffer();
    }
}

// Walks the JPEG segments to the baseline frame header. *pnResume carries the position between
// calls, so bytes already walked are not read again; it holds only as long as the same buffer just
// grows.
bool CRTPVideoJpegContainer::FindFrameSize(const uint8_t* p, int nLen, int* pnWidth, int* pnHeight,
                                           int* pnResume)
{
    int i = *pnResume;
    while (i < nLen) {
        *pnResume = i;
        while (i < nLen && p[i] != 0xFF)
            ++i;
        // Either no marker was found or the 0xFF is the last byte, whose marker code has yet to
        // arrive.
        if (i + 1 >= nLen) {
            *pnResume = i;
            return false;
        }
        const uint8_t byMarker = p[i + 1];
        // The start and end markers have no length field, so only their two bytes are passed.
        if (byMarker == 0xD8 || byMarker == 0xD9) {
            i += 2;
        } else if (byMarker == 0xFF) {
            ++i; // fill byte
        } else if (byMarker == 0xC0) {
            // Nine bytes reach the end of the width: marker 2, length 2, precision 1, height 2,
            // width 2.
            if (i + 9 > nLen) {
                *pnResume = i;
                return false;
            }
            *pnHeight = ReadBE16(p + i + 5);
            *pnWidth = ReadBE16(p + i + 7);
            return true;
        } else {
            if (i + 4 > nLen) {
                *pnResume = i;
                return false;
            }
            // The length includes its own two bytes but not the marker: 67 moves on 69.
            i += ReadBE16(p + i + 2) + 2;
        }
    }
    // A segment reached past the bytes: the walk goes on there.
    *pnResume = i;
    return false;
}

// Has two paths. An RFC 2435 picture is delivered only if no fragment was missed, and its state is
// reset either way; plain JPEG data is delivered once its size can be read, and otherwise goes on
// collecting.
bool CRTPVideoJpegContainer::EndFrame()
{
    if (m_bRfc2435) {
        // DropForLoss stands last because it frees the buffer that the other tests look at. It is
        // skipped when one of them fails, which is why m_bLost is cleared again below.
        const bool bWhole = !m_bSkipFrame && m_pBuffer &&
                            m_pBuffer->size() > static_cast<size_t>(m_nHeaderLen) && !DropForLoss();
        if (bWhole) {
            const size_t n = m_pBuffer->size();
            // The end marker is added only when the scan data does not already bring it. This may
            // move the storage, so Deliver must fetch the data pointer afterwards.
            if (n < 2 || (*m_pBuffer)[n - 2] != 0xFF || (*m_pBuffer)[n - 1] != 0xD9)
                m_pBuffer->insert(m_pBuffer->end(), {0xFF, 0xD9});
            FrameInfo stFrame;
            std::memset(&stFrame, 0, sizeof(stFrame));
            stFrame.nFrameType = FRAME_TYPE_VIDEO;
            stFrame.nFrameSubType = FRAME_SUBTYPE_JPEG;
            stFrame.nEncodeType = ENCODE_VIDEO_MJPEG;
            stFrame.nWidth = m_nWidth;
            stFrame.nHeight = m_nHeight;
            stFrame.nDeinterlace = m_nDeinterlace;
            stFrame.nFrameRate = m_nFrameRate;
            // Counted only for a picture that goes out, so here a dropped one leaves no hole in
            // the sequence.
            ++m_nFrameCount;
            stFrame.nSequence = m_nFrameCount;
            Deliver(&stFrame);
        }
        m_bLost = 0;
        m_bSkipFrame = false;
        // Only the mark of this frame is cleared; m_bRfc2435Stream stays and decides the next
        // frame's form.
        m_bRfc2435 = false;
        m_bInFrame = false;
        // The delivered bytes stay until the next packet (the caller may
        // still hold them).
        m_bNewBuffer = true;
        return true;
    }
    if (!m_pBuffer)
        return true;
    int nWidth = 0;
    int nHeight = 0;
    // While this fails, m_bNewBuffer stays false and m_bInFrame stays true, so later packets add
    // to the same bytes.
    if (!FindFrameSize(m_pBuffer->data(), static_cast<int>(m_pBuffer->size()), &nWidth, &nHeight,
                       &m_nWalkPos))
        return true; // the bytes wait for the rest of the picture
    FrameInfo stFrame;
    std::memset(&stFrame, 0, sizeof(stFrame));
    stFrame.nFrameType = FRAME_TYPE_VIDEO;
    stFrame.nFrameSubType = FRAME_SUBTYPE_JPEG;
    stFrame.nEncodeType = ENCODE_VIDEO_MJPEG;
    stFrame.nWidth = nWidth;
    stFrame.nHeight = nHeight;
    stFrame.nDeinterlace = m_nDeinterlace;
    stFrame.nFrameRate = m_nFrameRate;
    Deliver(&stFrame);
    m_bNewBuffer = true;
    m_bInFrame = false;
    return true;
}

// ------------------------------------------------------------ audio

CRTPAudioContainer::CRTPAudioContainer(int nEncodeType) : m_nEncodeType(nEncodeType)
{
    m_bPerPacket = 1;
}

// The position in the list is the sampling index of an ADTS header: 44100 gives 4. A rate not in
// the list gets 11, the index of 8000.
int CRTPAudioContainer::SampleRateToIndex(int nSampleRate)
{
    static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                   22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < 13; ++i) {
        if (kRates[i] == nSampleRate)
            return i;
    }
    return 11;
}

// Puts a 7-byte ADTS header without checksum before the unit. The length field counts the header
// and has 13 bits, so callers keep nUnit + 7 within 0x1FFF. A 200-byte unit at 48000 Hz with two
// channels gets FF F1 4C 80 19 FF FC.
void CRTPAudioContainer::AppendAdts(const uint8_t* pUnit, int nUnit)
{
    const int nFrameLen = nUnit + 7;
    const uint8_t abyAdts[7] = {
        0xFF,
        0xF1,
        static_cast<uint8_t>(0x40 | (SampleRateToIndex(m_nSampleRate) << 2) |
                             ((GetChannels() >> 2) & 1)),
        static_cast<uint8_t>(((GetChannels() & 3) << 6) | ((nFrameLen >> 11) & 3)),
        static_cast<uint8_t>((nFrameLen >> 3) & 0xFF),
        static_cast<uint8_t>(((nFrameLen & 7) << 5) | 0x1F),
        0xFC,
    };
    Append(abyAdts, 7);
    Append(pUnit, nUnit);
}

// True when this packet directly follows the last fragment and has the same time stamp. The mask
// lets number 0 follow 65535.
bool CRTPAudioContainer::ContinuesFragment() const
{
    return !m_fragment.empty() && m_nTimeStamp == m_nFragmentTime &&
           ((m_nSequence - m_nFragmentSequence) & 0xFFFF) == 1;
}

void CRTPAudioContainer::InputAac(const uint8_t* pPayload, int nPayloadLen)
{
    // RFC 3640 AU-header section (16-bit headers: 13-bit size, 3-bit
    // index), then the access units; each gets its ADTS header.
    if (nPayloadLen < 4)
        return;
    const int nHeaderBits = ReadBE16(pPayload);
    // Bits are rounded up to bytes: 32 header bits are 4 bytes, so two units are listed and the
    // data starts at 6.
    const int nHeaderBytes = (nHeaderBits + 7) / 8;
    int nData = 2 + nHeaderBytes;
    if (nHeaderBits < 16 || nData > nPayloadLen)
        return;
    // The size is in the upper 13 bits: 0x0640 gives 200.
    const int nFirstUnit = ReadBE16(pPayload + 2) >> 3;
    // A collection still open brings the packet here even if its unit fits. If it does not
    // continue that collection, the old bytes are cleared and the whole unit is taken in one go.
    if (nHeaderBytes == 2 && (nFirstUnit > nPayloadLen - nData || !m_fragment.empty())) {
        // One AU header whose access unit runs past the packet: a fragment.
        // The fragments of one unit all give its whole size.
        if (nFirstUnit < 1 || nFirstUnit + 7 > 0x1FFF)
            return;
        if (!ContinuesFragment() || nFirstUnit != m_nFragmentSize) {
            m_fragment.clear();
            m_nFragmentSize = nFirstUnit;
        }
        m_nFragmentTime = m_nTimeStamp;
        m_nFragmentSequence = m_nSequence;
        // Held to the bytes still wanted, so m_fragment cannot outgrow the unit. For a size of
        // 1500, a packet with 1000 bytes and one with 500 complete it.
        const int nTake = std::min(nPayloadLen - nData,
                                   m_nFragmentSize - static_cast<int>(m_fragment.size()));
        m_fragment.insert(m_fragment.end(), pPayload + nData, pPayload + nData + nTake);
        if (static_cast<int>(m_fragment.size()) == m_nFragmentSize) {
            AppendAdts(m_fragment.data(), m_nFragmentSize);
            m_fragment.clear();
        }
        return;
    }
    // Headers and data advance together. A bad size stops the loop, because the position of each
    // later unit depends on it.
    for (int h = 0; h + 2 <= nHeaderBytes; h += 2) {
        const int nUnit = ReadBE16(pPayload + 2 + h) >> 3;
        if (nUnit < 1 || nUnit > nPayloadLen - nData || nUnit + 7 > 0x1FFF)
            break;
        AppendAdts(pPayload + nData, nUnit);
        nData += nUnit;
    }
}

// Frames that fit go straight to m_pBuffer. A frame larger than its packet is put together in
// m_fragment first and moves to m_pBuffer only when complete, so OutputFrame does not see half a
// frame.
void CRTPAudioContainer::InputMpeg(const uint8_t* pPayload, int nPayloadLen)
{
    // RFC 2250: MBZ and the fragment offset, then the frame bytes.
    if (nPayloadLen <= 4)
        return;
    const int nOffset = ReadBE16(pPayload + 2);
    const uint8_t* pData = pPayload + 4;
    const int nLen = nPayloadLen - 4;
    if (nOffset == 0) {
        // The frame header takes four bytes; with fewer there is nothing to measure, and the bytes
        // pass as they are.
        const int nFrameLen = nLen >= 4 ? CAudioHeaderProbe::MpegAudioFrameLength(pData) : 0;
        m_fragment.clear();
        if (nFrameLen == 0 || nFrameLen <= nLen) {
            // Whole frames (or bytes without a frame header to measure).
            Append(pData, nLen);
            return;
        }
        m_nFragmentSize = nFrameLen;
        m_fragment.assign(pData, pData + nLen);
        m_nFragmentTime = m_nTimeStamp;
        m_nFragmentSequence = m_nSequence;
        return;
    }
    // A fragment continues the frame only at the offset reached.
    if (!ContinuesFragment() || nOffset != static_cast<int>(m_fragment.size())) {
        m_fragment.clear();
        return;
    }
    // The time needs no update, since ContinuesFragment has just found it equal.
    m_nFragmentSequence = m_nSequence;
    m_fragment.insert(m_fragment.end(), pData, pData + nLen);
    // A 768-byte frame split into 500 and 268 bytes is complete after the second packet, which
    // must give offset 500.
    if (static_cast<int>(m_fragment.size()) >= m_nFragmentSize) {
        Append(m_fragment.data(), static_cast<int>(m_fragment.size()));
        m_fragment.clear();
    } else if (m_fragment.size() > static_cast<size_t>(kMaxFrameBytes)) {
        m_fragment.clear();
    }
}

// AAC and MPEG audio need their payload headers taken off; other encodings are appended unchanged.
void CRTPAudioContainer::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (!StartPacket(pPacket, nLen, &m_bNewBuffer))
        return;
    const uint8_t* pPayload = Payload(pPacket);
    const int nPayloadLen = m_nPayloadLen;
    if (m_nEncodeType == ENCODE_AUDIO_AAC)
        InputAac(pPayload, nPayloadLen);
    else if (m_nEncodeType == ENCODE_AUDIO_MPEG)
        InputMpeg(pPayload, nPayloadLen);
    else
        Append(pPayload, nPayloadLen);
}

// Delivers what the packets so far have put into m_pBuffer. The rate and channel count come from
// the caller and also set the scale of the time stamp.
bool CRTPAudioContainer::OutputFrame(int nSampleRate, int nChannels)
{
    if (!m_pBuffer)
        return true;
    if (m_pBuffer->empty() && !m_fragment.empty()) {
        // A fragment of a frame still being collected: nothing goes out.
        m_bNewBuffer = true;
        return true;
    }
    ++m_nFrameCount;
    if (!DropForLoss() && !m_pBuffer->empty()) {
        if (!m_bHaveFirst) {
            m_nFirstTimeStamp = m_nTimeStamp;
            m_bHaveFirst = true;
        }
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        stFrame.nFrameType = FRAME_TYPE_AUDIO;
        stFrame.nEncodeType = m_nEncodeType;
        stFrame.byStreamCount = static_cast<uint8_t>(m_nChannelCount);
        stFrame.nChannels = nChannels;
        stFrame.nSampleRate = nSampleRate;
        stFrame.nSequence = m_nFrameCount;
        // The 32-bit difference stays right when the RTP time wraps: from 0xFFFFFFF0 to 0x10 is 32
        // ticks. Keeping it in 64 bits leaves room for the factor 1000; 160 ticks at 8000 Hz give
        // 20 ms.
        const uint64_t nTicks = static_cast<uint32_t>(m_nTimeStamp - m_nFirstTimeStamp);
        stFrame.nTimeStamp =
            nSampleRate > 0
                ? static_cast<int32_t>(nTicks * 1000 / static_cast<uint64_t>(nSampleRate))
                : 0;
        Deliver(&stFrame);
    }
    m_bNewBuffer = true;
    return true;
}

// ------------------------------------------------------------ others

void CRTPOthersContainer::InputPacket(const uint8_t* pPacket, int nLen)
{
    if (!StartPacket(pPacket, nLen, &m_bNewBuffer))
        return;
    Append(Payload(pPacket), m_nPayloadLen);
}

// Sends the joined payloads as one data frame without looking into them. No time is set, so
// nTimeStamp keeps the 0 from the memset.
bool CRTPOthersContainer::EndFrame()
{
    if (!m_pBuffer)
        return true;
    ++m_nFrameCount;
    if (!DropForLoss() && !m_pBuffer->empty()) {
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        stFrame.nFrameType = FRAME_TYPE_DATA;
        stFrame.nSequence = m_nFrameCount;
        Deliver(&stFrame);
    }
    // Set for a dropped or empty frame too, so the next packet starts afresh.
    m_bNewBuffer = true;
    return true;
}

} // namespace StreamParser
} // namespace Kavro
