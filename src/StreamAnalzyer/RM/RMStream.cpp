/*
 * Reads a RealMedia stream in two stages that may spread over many ParseData calls. ReadHeader
 * first walks the header chunks and stores the stream properties; once "DATA" is met, the packet
 * loop routes each packet by its stream number to VideoPacket or AudioPacket. Video parts gather
 * in m_frame, which outlives a call, while an audio packet goes out at once as one frame. Each
 * call consumes what it has parsed, and an incomplete chunk or packet stays buffered for the next
 * one. A packet length below the header size ends the stream for good.
 */
#include "StreamAnalzyer/RM/RMStream.h"

#include <algorithm>
#include <cstring>

#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

namespace {

uint16_t ReadBE16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t ReadBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

bool Is(const uint8_t* p, const char* pszCode)
{
    return std::memcmp(p, pszCode, 4) == 0;
}

const int kPacketHeader = 12;

} // namespace

CRMStream::CRMStream()
    : m_bDataReached(false), m_nPacketPos(0), m_bEnded(false), m_nAudioEncodeType(0),
      m_nAudioSampleRate(0), m_nAudioBits(0), m_nAudioChannels(0), m_nVideoEncodeType(0),
      m_nVideoWidth(0), m_nVideoHeight(0), m_nVideoFrameRate(0), m_nFrameTotal(0),
      m_nVideoStream(0), m_nAudioStream(1), m_bVideoDeclared(false), m_bAudioDeclared(false)
{
}

CRMStream::~CRMStream() = default;

// Codes are compared as four exact bytes, case included, so the caller must have four bytes at p.
// An unlisted code gives ENCODE_UNKNOWN, and its frames are still delivered.
int CRMStream::VideoEncodeType(const uint8_t* p)
{
    if (Is(p, "RV10") || Is(p, "RV13"))
        return ENCODE_VIDEO_RV10;
    if (Is(p, "RV20") || Is(p, "RVTR"))
        return ENCODE_VIDEO_RV20;
    if (Is(p, "RV30") || Is(p, "RVT2"))
        return ENCODE_VIDEO_RV30;
    if (Is(p, "RV40"))
        return ENCODE_VIDEO_RV40;
    return ENCODE_UNKNOWN;
}

int CRMStream::AudioEncodeType(const uint8_t* p)
{
    if (Is(p, "dnet"))
        return ENCODE_AUDIO_AC3;
    if (Is(p, "raac") || Is(p, "racp"))
        return ENCODE_AUDIO_AAC;
    return ENCODE_UNKNOWN;
}

// The stream number is stored before the type-specific data is checked, so packets of a stream are
// routed even when its codec description is too short to use.
void CRMStream::ReadMediaProperties(const uint8_t* c, int nLen)
{
    // 10 stream number ... 40 name length, name, MIME length, MIME,
    // type-specific length and data; every length is held to the chunk.
    if (nLen < 42)
        return;
    // The MIME length follows the name, whose own length is the byte at 40: a 12-byte name puts it
    // at 53.
    int nPos = 41 + c[40];
    if (nPos + 1 > nLen)
        return;
    const int nMimeLen = c[nPos];
    const uint8_t* pMime = c + nPos + 1;
    nPos += 1 + nMimeLen;
    if (nPos + 4 > nLen)
        return;
    const int64_t nDeclared = ReadBE32(c + nPos);
    const uint8_t* t = c + nPos + 4;
    // The smaller of the declared length and the bytes left in the chunk. The 64-bit compare keeps
    // a declared length such as 0xFFFFFFFF from turning negative.
    const int n = static_cast<int>(std::min<int64_t>(nDeclared, nLen - nPos - 4));
    auto mimeIs = [&](const char* pszMime) {
        return nMimeLen == static_cast<int>(std::strlen(pszMime)) &&
               std::memcmp(pMime, pszMime, nMimeLen) == 0;
    };

    // Packets name their stream by the number the chunk gives it; a number
    // one kind takes is no longer the other kind's default.
    const int nStream = ReadBE16(c + 10);
    if (mimeIs("audio/x-pn-realaudio")) {
        m_nAudioStream = nStream;
        // If audio declares stream 0 before any video chunk was seen, the video default 0 becomes
        // -1, which no 16-bit packet number can equal.
        if (!m_bVideoDeclared && m_nVideoStream == nStream)
            m_nVideoStream = -1;
        m_bAudioDeclared = true;
    } else if (mimeIs("video/x-pn-realvideo")) {
        m_nVideoStream = nStream;
        if (!m_bAudioDeclared && m_nAudioStream == nStream)
            m_nAudioStream = -1;
        m_bVideoDeclared = true;
    }

    if (mimeIs("audio/x-pn-realaudio")) {
        if (n < 6 || std::memcmp(t, ".ra\xFD", 4) != 0)
            return;
        int nCodecAt = 0;
        int nDataLenAt = 0;
        switch (ReadBE16(t + 4)) {
        // This version takes fixed sound properties; no fields are read from the data.
        case 3:
            m_nAudioEncodeType = ENCODE_UNKNOWN;
            m_nAudioSampleRate = 8000;
            m_nAudioBits = 16;
            m_nAudioChannels = 1;
            return;
        case 4:
            if (n < 0x49)
                return;
            m_nAudioSampleRate = ReadBE16(t + 0x30);
            m_nAudioBits = ReadBE16(t + 0x34);
            m_nAudioChannels = ReadBE16(t + 0x36);
            nCodecAt = 0x3E;
            nDataLenAt = 0x45;
            break;
        case 5:
            // Version 5 names the interleaver at 0x3E and the codec at 0x42.
            if (n < 0x4E)
                return;
            m_nAudioSampleRate = ReadBE16(t + 0x36);
            m_nAudioBits = ReadBE16(t + 0x3A);
            m_nAudioChannels = ReadBE16(t + 0x3C);
            nCodecAt = 0x42;
            nDataLenAt = 0x4A;
            break;
        default:
            return;
        }
        m_nAudioEncodeType = AudioEncodeType(t + nCodecAt);
        // The size tests above cover exactly this position (0x45 + 4 = 0x49, 0x4A + 4 = 0x4E), so
        // n - nDataAt cannot be negative and the length field can be read whole.
        const int nDataAt = nDataLenAt + 4;
        const int nCodecLen =
            static_cast<int>(std::min<int64_t>(ReadBE32(t + nDataLenAt), n - nDataAt));
        // Cleared first, so a second audio chunk replaces the codec data instead of adding to it.
        m_audioCodecData.Clear();
        m_audioCodecData.Append(t + nDataAt, nCodecLen);
    } else if (mimeIs("video/x-pn-realvideo")) {
        // The last field read is the 16-bit rate at 22, hence 24 bytes.
        if (n < 24)
            return;
        m_nVideoEncodeType = VideoEncodeType(t + 8);
        m_nVideoWidth = ReadBE16(t + 12);
        m_nVideoHeight = ReadBE16(t + 14);
        m_nVideoFrameRate = ReadBE16(t + 22);
    }
}

// The walk starts at the buffer's beginning in each call. A result of 0 or more is the number of
// bytes the caller may consume, so a chunk that is not complete yet ends up at the front for the
// next call.
int CRMStream::ReadHeader(CLogicData* pData)
{
    const int nSize = pData->GetSize();
    int nPos = 0;
    while (nPos + 4 <= nSize) {
        const uint8_t* pCode = pData->GetData(nPos, 4);
        const bool bRmf = Is(pCode, ".RMF");
        const bool bProp = Is(pCode, "PROP");
        const bool bMdpr = Is(pCode, "MDPR");
        const bool bWhole = Is(pCode, "CONT") || Is(pCode, "INDX");
        if (Is(pCode, "DATA")) {
            // The whole 18-byte "DATA" header has to be present, because the first packet position
            // is set right behind it.
            if (nSize - nPos < 18)
                return nPos;
            m_bDataReached = true;
            m_nPacketPos = nPos + 18;
            return -1;
        }
        if (!bRmf && !bProp && !bMdpr && !bWhole) {
            // Unknown bytes are passed one at a time until a known code lines up.
            ++nPos;
            continue;
        }
        if (nSize - nPos < 10)
            return nPos;
        const uint8_t* pHead = pData->GetData(nPos, 10);
        const int64_t nChunk = ReadBE32(pHead + 4);
        const int nVersion = ReadBE16(pHead + 8);
        // Chunks skipped by their size: a version 0 "MDPR" of 200 bytes moves on 200. With another
        // version, or a size of 5, it moves on only 10 and the search for a code resumes.
        const bool bSkipWhole = (bRmf && nVersion == 1) || (bProp && nVersion == 0) ||
                                (bMdpr && nVersion == 0) || bWhole;
        // A size no header chunk has is not trusted: 10 bytes are passed.
        int64_t nSkip = (bSkipWhole && nChunk >= 10 && nChunk <= kMaxHeaderChunk) ? nChunk : 10;
        if (nSize - nPos < nSkip)
            return nPos;
        // nSkip equal to nChunk shows that the size was accepted, and the test above that all of
        // its bytes are buffered, as ReadMediaProperties requires.
        if (bMdpr && nVersion == 0 && nSkip == nChunk)
            ReadMediaProperties(pData->GetData(nPos, static_cast<int>(nChunk)),
                                static_cast<int>(nChunk));
        nPos += static_cast<int>(nSkip);
    }
    // Up to three bytes stay, as they may be the start of a code whose rest comes with the next
    // input.
    return std::max(nPos, nSize - 3);
}

// Strips the part header and adds the payload to m_frame. The frame goes out when a packet type
// with its upper bit set closes it; until then the bytes wait for further packets.
void CRMStream::VideoPacket(const uint8_t* pl, int n, uint32_t nTime, bool bKey)
{
    if (n < 1)
        return;
    const int nType = pl[0] >> 6;
    int i = 1;
    if (nType != 3)
        ++i;
    int64_t nTotal = m_nFrameTotal;
    if (nType != 1) {
        // Frame length, then the offset of this part: 14 or 30 bits each.
        for (int k = 0; k < 2; ++k) {
            if (i + 2 > n)
                return;
            // The top bit is masked off; the next bit chooses the width. 41 2C gives 0x412C -
            // 0x4000 = 300 in two bytes, while 00 01 11 70 gives 70000 in four.
            const uint16_t v = ReadBE16(pl + i) & 0x7FFF;
            int64_t nValue = 0;
            if (v < 0x4000) {
                if (i + 4 > n)
                    return;
                nValue = (static_cast<int64_t>(v) << 16) | ReadBE16(pl + i + 2);
                i += 4;
            } else {
                nValue = v - 0x4000;
                i += 2;
            }
            // The first value is the frame length; the second, the offset, is only stepped over.
            if (k == 0)
                nTotal = nValue;
        }
        ++i;
    }
    if (i > n)
        return;
    // Stored only after the part header proved complete, so a cut packet leaves both the announced
    // length and the collected bytes as they were.
    m_nFrameTotal = nTotal;
    if (static_cast<int64_t>(m_frame.GetSize()) + (n - i) > kMaxVideoFrame)
        m_frame.Clear(); // parts that never close into a frame
    m_frame.Append(pl + i, n - i);
    if ((nType & 2) == 0)
        return;

    FrameInfo stFrame;
    std::memset(&stFrame, 0, sizeof(stFrame));
    stFrame.nFrameType = FRAME_TYPE_VIDEO;
    stFrame.nFrameSubType = bKey ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P;
    // The frame goes out as a copy because m_frame is cleared below and may be refilled within the
    // same pass. If no copy is made, the length is set to 0 with the null pointer.
    stFrame.pFrame = stFrame.pFrameBody = m_blocks.AddBlock(m_frame.GetData(), m_frame.GetSize());
    stFrame.nFrameLen = stFrame.nFrameBodyLen = stFrame.pFrame != nullptr ? m_frame.GetSize() : 0;
    // A frame whose parts do not add up still goes out, but marked: 300 bytes announced and 250
    // joined is damaged.
    if (m_frame.GetSize() != m_nFrameTotal)
        stFrame.nParseState = PARSE_STATE_BAD_HEADER;
    stFrame.nEncodeType = m_nVideoEncodeType;
    stFrame.nWidth = m_nVideoWidth;
    stFrame.nHeight = m_nVideoHeight;
    stFrame.nFrameRate = m_nVideoFrameRate;
    stFrame.pCodecData = m_videoCodecData.GetData();
    stFrame.nCodecDataLen = m_videoCodecData.GetSize();
    stFrame.nTimeStamp = static_cast<int32_t>(nTime);
    stFrame.nTimeFlags = FRAME_TIME_PTS;
    // Widened before the multiplication, since a large 32-bit time times 90 would overflow. A time
    // of 40 gives 3600.
    stFrame.nPts = static_cast<int64_t>(nTime) * 90;
    stFrame.nDts = stFrame.nPts;
    stFrame.nSequence = ++m_nVideoCount;
    FillVideoInfo(&stFrame);
    CallBackFrame(&stFrame);
    m_frame.Clear();
}

// The frame points straight into the parse buffer, without the copy made for video, so it must
// reach the sink before ParseData consumes the packet. An empty payload is still delivered and
// counted, with null pointers and length 0.
void CRMStream::AudioPacket(uint8_t* pPayload, int nLen, uint32_t nTime)
{
    FrameInfo stFrame;
    std::memset(&stFrame, 0, sizeof(stFrame));
    stFrame.nFrameType = FRAME_TYPE_AUDIO;
    stFrame.pFrame = stFrame.pFrameBody = nLen > 0 ? pPayload : nullptr;
    stFrame.nFrameLen = stFrame.nFrameBodyLen = nLen;
    stFrame.nEncodeType = m_nAudioEncodeType;
    stFrame.nSampleRate = m_nAudioSampleRate;
    stFrame.nBitsPerSample = m_nAudioBits;
    stFrame.nChannels = m_nAudioChannels;
    stFrame.pCodecData = m_audioCodecData.GetData();
    stFrame.nCodecDataLen = m_audioCodecData.GetSize();
    stFrame.nTimeStamp = static_cast<int32_t>(nTime);
    stFrame.nTimeFlags = FRAME_TIME_PTS;
    stFrame.nPts = static_cast<int64_t>(nTime) * 90;
    stFrame.nDts = stFrame.nPts;
    stFrame.nSequence = ++m_nAudioCount;
    if (m_pCallBack != nullptr)
        m_pCallBack->OnFrame(&stFrame);
}

int CRMStream::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    m_pCallBack = pSink;
    // Frees the video copies of the previous call; frame pointers handed out then end here.
    m_blocks.Clear();
    const int nSize = pData->GetSize();
    // After the end, input is consumed unread so that the buffer does not fill up.
    if (m_bEnded)
        return pData->Consume(nSize);
    if (!m_bDataReached) {
        const int nKeep = ReadHeader(pData);
        if (nKeep >= 0)
            return pData->Consume(nKeep);
    }

    // Nonzero only in the call that met "DATA", where packets may already follow in the same
    // buffer.
    int p = m_nPacketPos;
    while (nSize - p >= kPacketHeader) {
        uint8_t* pHead = pData->GetData(p, kPacketHeader);
        const int nVersion = ReadBE16(pHead);
        const int nLen = ReadBE16(pHead + 2);
        // The length counts the 12 header bytes. Without this test a length of 0 would leave p
        // unchanged and the loop would never end.
        if (nLen < kPacketHeader) {
            // The stream cannot be followed past this packet: a frame being
            // joined goes out damaged, and nothing after it is read.
            SP_LOG(SP_LOG_INFO, "packet length %d below its header: stream ends\n", nLen);
            if (m_frame.GetSize() > 0) {
                FrameInfo stFrame;
                std::memset(&stFrame, 0, sizeof(stFrame));
                stFrame.nFrameType = FRAME_TYPE_VIDEO;
                stFrame.nParseState = PARSE_STATE_BAD_HEADER;
                stFrame.nEncodeType = m_nVideoEncodeType;
                stFrame.pFrame = stFrame.pFrameBody =
                    m_blocks.AddBlock(m_frame.GetData(), m_frame.GetSize());
                stFrame.nFrameLen = stFrame.nFrameBodyLen =
                    stFrame.pFrame != nullptr ? m_frame.GetSize() : 0;
                stFrame.nSequence = ++m_nVideoCount;
                CallBackFrame(&stFrame);
                m_frame.Clear();
            }
            m_bEnded = true;
            return pData->Consume(nSize);
        }
        // The packet is not all here yet; it stays in the buffer and is read again from its
        // header.
        if (nSize - p < nLen)
            break;
        uint8_t* pPacket = pData->GetData(p, nLen);
        if (pPacket == nullptr)
            break;
        // Packets of another version are passed over by their length, without delivery.
        if (nVersion == 0) {
            const int nStream = ReadBE16(pPacket + 4);
            const uint32_t nTime = ReadBE32(pPacket + 6);
            pData->SetFramePos(p + kPacketHeader, p);
            // Bit 1 of byte 11 marks a key packet. For a frame in several parts, the flag of the
            // packet that closes it decides the picture kind.
            if (nStream == m_nVideoStream)
                VideoPacket(pPacket + kPacketHeader, nLen - kPacketHeader, nTime,
                            (pPacket[11] & 2) != 0);
            else if (nStream == m_nAudioStream)
                AudioPacket(pPacket + kPacketHeader, nLen - kPacketHeader, nTime);
        }
        p += nLen;
    }
    // Positions count from the buffer's start, and after consuming p bytes the next unread packet
    // begins at 0.
    m_nPacketPos = 0;
    return pData->Consume(p);
}

} // namespace StreamParser
} // namespace Kavro
