/*
 * Cuts a DVD program stream into packs, sends their audio on as frames and collects their video
 * payloads into an elementary stream for the embedded parser. BuildFrame finds a pack's end and
 * has ParseVobPack fill the record, which then reaches OnFrame. From there audio goes straight to
 * the callback, while video is appended to m_videoData with a PTS mark. The embedded parser hands
 * finished pictures back to the same OnFrame, where they are matched to the marks by stream
 * offset. ParseVobPack leaves the video times in members, so each record must be delivered before
 * the next pack is parsed.
 */
#include "StreamAnalzyer/VOBStream.h"

#include <algorithm>
#include <cstring>

#include "StreamAnalzyer/MPEG-2/AudioHeaderProbe.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"
#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/SPLog.h"

namespace Kavro {
namespace StreamParser {

namespace {

const uint32_t kPackStart = 0x1BA;
const uint32_t kSystemHeader = 0x1BB;
const uint32_t kPrivateStream1 = 0x1BD;
const uint32_t kPaddingStream = 0x1BE;
const uint32_t kAudioStream = 0x1C0;
const uint32_t kVideoStream = 0x1E0;

// Packets the pack cutter steps over by their length field.
bool IsSkippedPacket(uint32_t nCode)
{
    // Only these ids are stepped over; the bytes of other packets are scanned one by one.
    return nCode == kSystemHeader || nCode == kPrivateStream1 || nCode == kPaddingStream ||
           nCode == kAudioStream || nCode == kVideoStream;
}

// The top two bits of byte 7 are 2 for a PTS alone and 3 for PTS and DTS. The 14 bytes are 9 of
// fixed header plus 5 of PTS.
bool HasPts(const uint8_t* pPes, int nAvail)
{
    return nAvail >= 14 && (pPes[7] >> 6) >= 2;
}

} // namespace

CVOBStream::CVOBStream()
    : m_nAudioSequence(1), m_nVideoPTS(0), m_nScanOffset(0), m_nScanCode(0xFFFFFFFFu),
      m_nScanPack(0), m_pVideoParser(new CRawMPEG2Stream()), m_bPackHasPts(false), m_nPackPts(0),
      m_bPackHasDts(false), m_nPackDts(0), m_bLastFramePts(false), m_nLastFramePts(0),
      m_nAudioRate(0), m_nAudioChannels(0), m_bAudioEnd(false),
      m_nAudioEndMs(0), m_abyFlushCode{0x00, 0x00, 0x01, 0xBA}
{
    m_videoData.Init();
}

CVOBStream::~CVOBStream() = default;

int CVOBStream::GetStreamType()
{
    return STREAM_TYPE_VOB;
}

bool CVOBStream::IsStartCode(uint32_t nCode)
{
    if (nCode != kPackStart)
        return false;
    m_nStartCode = nCode;
    return true;
}

bool CVOBStream::IsSyncCode(uint32_t nCode)
{
    return nCode == kPackStart;
}

void CVOBStream::CheckFrame(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/) {}

// Records go to this object's own OnFrame, not directly to m_pCallBack, so that video can take the
// way through the embedded parser.
void CVOBStream::CallBackFrame(FrameInfo* pFrame)
{
    if (pFrame != nullptr)
        OnFrame(pFrame);
}

// The block list holds the copies OnVideoFrame hands out, so a receiver must not count on a video
// frame's pointers beyond the next BeginParse.
void CVOBStream::BeginParse()
{
    m_blockList.Clear();
}

int CVOBStream::Reset()
{
    m_blockList.Clear();
    m_videoData.Reset();
    m_videoData.Init();
    // The embedded parser's state refers to stream offsets of the old buffer.
    m_pVideoParser.reset(new CRawMPEG2Stream());
    // Marks are offsets in the old video stream and would be matched to the wrong pictures.
    m_ptsMarks.clear();
    m_bLastFramePts = false;
    m_nLastFramePts = 0;
    m_clockLine.Reset();
    m_videoClock.Reset();
    m_audioClock.Reset();
    m_bAudioEnd = false;
    m_nAudioEndMs = 0;
    ClearScan();
    return PARSER_OK;
}

void CVOBStream::ClearScan()
{
    m_nScanOffset = 0;
    // All ones cannot match a start code until four real bytes have been shifted in.
    m_nScanCode = 0xFFFFFFFFu;
    m_nScanPack = 0;
}

// True means pFrame->nFrameLen tells how far to move on, also for a skipped pack, which gets no
// payload. False asks for more data.
bool CVOBStream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const int nSize = pData->GetSize();
    if (nSize - nStart < kMinPackBytes)
        return false;

    // Walk the pack's packets by their lengths up to the next pack code.
    const uint64_t nPackOffset = pData->GetStreamOffset() + static_cast<uint64_t>(nStart);
    // Starting behind the header keeps the pack's own start code from being taken for the next
    // one.
    int nPos = nStart + kPackHeaderLen;
    uint32_t nCode = 0xFFFFFFFFu;
    // The saved scan is resumed only for the same pack. It is known by its stream offset, because
    // nStart changes when the buffer is consumed.
    if (m_nScanOffset > 0 && m_nScanPack == nPackOffset) {
        nPos = nStart + m_nScanOffset;
        nCode = m_nScanCode;
    }
    // The next pack code takes bytes 2048 to 2051 from the start, so a scan beyond 2051 has missed
    // it.
    const int nLastCodeByte = nStart + kPackSize + 3;
    int nPackLen = -1;
    bool bOverrun = false;
    while (nPos < nSize) {
        if (nPos > nLastCodeByte) {
            bOverrun = true;
            break;
        }
        nCode = (nCode << 8) | pData->GetByte(nPos);
        if (nCode == kPackStart) {
            // nPos is on the code's last byte: with nStart 0 and nPos 2051 the length is 2048.
            nPackLen = nPos - 3 - nStart;
            break;
        }
        if (IsSkippedPacket(nCode)) {
            if (nPos + 2 >= nSize) {
                // Length not buffered yet: read the code again next time.
                nPos -= 3;
                nCode = 0xFFFFFFFFu;
                break;
            }
            // The length counts the bytes behind its own field. A packet code ending at 17 with
            // length 2028 gives 17 + 3 + 2028 = 2048, which just fits the pack.
            const int nNext =
                nPos + 3 + ((pData->GetByte(nPos + 1) << 8) | pData->GetByte(nPos + 2));
            if (nNext > nStart + kPackSize) {
                bOverrun = true;
                break;
            }
            nPos = nNext;
            nCode = 0xFFFFFFFFu;
            continue;
        }
        ++nPos;
    }
    if (!bOverrun && nPackLen < 0) {
        // The offset may lie beyond the buffered bytes after a step over a packet; the loop then
        // does nothing until that much has arrived.
        m_nScanOffset = nPos - nStart;
        m_nScanCode = nCode;
        m_nScanPack = nPackOffset;
        return false;
    }
    ClearScan();

    if (bOverrun || nPackLen != kPackSize) {
        // Not a pack of this format: go on at the next pack code (behind a
        // short pack, or one byte on when the pack runs past 2048 bytes).
        SP_LOG(SP_LOG_WARN, "VOB pack at %d is not %d bytes, skipped\n", nStart,
               static_cast<int>(kPackSize));
        pFrame->nFrameLen = nPackLen > 0 ? nPackLen : 1;
        return true;
    }

    uint8_t* pPack = pData->GetData(nStart, kPackSize);
    if (pPack == nullptr)
        return false;
    pFrame->nStreamType = STREAM_TYPE_VOB;
    pFrame->nFrameLen = kPackSize;
    pFrame->pFrame = pFrame->pFrameBody = pPack;
    ParseVobPack(pFrame);
    return true;
}

// Each PES overwrites the body and type set by the one before it, so the last one stays in the
// record. Video times are left in the m_bPack and m_nPack members for OnVobPack.
int CVOBStream::ParseVobPack(FrameInfo* pFrame)
{
    if (pFrame == nullptr || pFrame->pFrame == nullptr || pFrame->nFrameLen < kPackHeaderLen)
        return PARSER_ERR_PARAM;
    const uint8_t* p = pFrame->pFrame;
    const int nLen = pFrame->nFrameLen;
    m_bPackHasPts = false;
    m_nPackPts = 0;
    uint32_t nCode = 0xFFFFFFFFu;
    int nPos = kPackHeaderLen;
    while (nPos < nLen) {
        nCode = (nCode << 8) | p[nPos];
        // These two carry no elementary data and are passed by their length.
        if (nCode == kSystemHeader || nCode == kPaddingStream) {
            if (nPos + 2 >= nLen)
                break;
            nPos += 3 + ((p[nPos + 1] << 8) | p[nPos + 2]);
            nCode = 0xFFFFFFFFu;
            continue;
        }
        if (nCode != kVideoStream && nCode != kAudioStream && nCode != kPrivateStream1) {
            ++nPos;
            continue;
        }
        const int nPes = nPos - 3;
        const int nAvail = nLen - nPes;
        PESPayload payload;
        GetPESPayload(p + nPes, nAvail, &payload);
        // An empty payload ends the walk; the record keeps what earlier packets gave it.
        if (payload.pData == nullptr || payload.nLen <= 0)
            break;
        PESHeaderInfo header;
        std::memset(&header, 0, sizeof(header));
        const bool bPts =
            HasPts(p + nPes, nAvail) && ParsePESHeader(p + nPes, nAvail, &header) == PARSER_OK;
        pFrame->pFrameBody = payload.pData;
        pFrame->nFrameBodyLen = payload.nLen;
        if (nCode == kVideoStream) {
            pFrame->nFrameType = FRAME_TYPE_VIDEO;
            pFrame->nEncodeType = ENCODE_VIDEO_MPEG2;
            m_bPackHasPts = bPts;
            // DTS first: it runs in stream order, so the line sees the wrap
            // where it happens.
            uint64_t nDts = 0;
            m_bPackHasDts = bPts && CPESParser::GetDTS(p + nPes, nAvail, &nDts);
            if (m_bPackHasDts)
                m_nPackDts = m_clockLine.Extend(nDts);
            if (bPts)
                m_nVideoPTS = m_nPackPts = m_clockLine.Extend(header.nPTS);
        } else if (nCode == kAudioStream) {
            pFrame->nFrameType = FRAME_TYPE_AUDIO;
            pFrame->nEncodeType = ENCODE_AUDIO_MPEG;
            // These values stand until a first audio header has been read; after that the
            // remembered format is used.
            pFrame->nChannels = 1;
            pFrame->nSampleRate = 16000;
            pFrame->nBitsPerSample = 16;
            CAudioHeaderProbe::ReadMpegAudio(payload.pData, payload.nLen, &m_nAudioRate,
                                             &m_nAudioChannels);
            if (m_nAudioRate > 0) {
                pFrame->nSampleRate = m_nAudioRate;
                pFrame->nChannels = m_nAudioChannels;
            }
            // Without a PTS the frame follows the audio before it.
            int64_t nPts64 = 0;
            if (bPts) {
                nPts64 = m_clockLine.Extend(header.nPTS);
                // 90 ticks make a millisecond: 450000 becomes 5000.
                pFrame->nTimeStamp =
                    static_cast<int32_t>(std::clamp<int64_t>(nPts64 / 90, 0, INT32_MAX));
            } else {
                pFrame->nTimeStamp = m_bAudioEnd ? m_nAudioEndMs : 0;
            }
            m_audioClock.BeginPes(bPts, nPts64);
            m_audioClock.Stamp(pFrame, GetAudioFrameDuration(pFrame), 1000);
            m_bAudioEnd = true;
            m_nAudioEndMs = GetAudioFrameEnd(pFrame);
            pFrame->nSequence = m_nAudioSequence++;
        } else {
            pFrame->nFrameType = FRAME_TYPE_NONE;
        }
        // Going on behind the payload keeps payload bytes from being read as packet codes.
        nPos = static_cast<int>(payload.pData - p) + payload.nLen;
        nCode = 0xFFFFFFFFu;
    }
    return PARSER_OK;
}

// Called for packs and, from within OnVobPack's ParseData call, for pictures; the stream type
// tells them apart.
int CVOBStream::OnFrame(FrameInfo* pFrame)
{
    if (pFrame == nullptr)
        return PARSER_ERR_PARAM;
    if (pFrame->nStreamType == STREAM_TYPE_VOB)
        return OnVobPack(pFrame);
    if (pFrame->nStreamType == STREAM_TYPE_RAW_MPEG2)
        return OnVideoFrame(pFrame);
    return PARSER_OK;
}

int CVOBStream::OnVobPack(FrameInfo* pFrame)
{
    if (pFrame->nFrameType == FRAME_TYPE_AUDIO) {
        if (m_pCallBack != nullptr)
            m_pCallBack->OnFrame(pFrame);
        return PARSER_OK;
    }
    if (pFrame->nFrameType != FRAME_TYPE_VIDEO || pFrame->pFrameBody == nullptr ||
        pFrame->nFrameBodyLen <= 0)
        return PARSER_OK; // navigation and private streams

    if (m_videoData.SetData(pFrame->pFrameBody, pFrame->nFrameBodyLen) != PARSER_OK)
        return PARSER_ERR_NO_MEMORY;
    PtsMark mark;
    // The payload was just appended, so it starts its own length before the buffer's end: offset
    // 10000, size 5000 and payload 2000 give 13000.
    mark.nOffset = m_videoData.GetStreamOffset() +
                   static_cast<uint64_t>(m_videoData.GetSize() - pFrame->nFrameBodyLen);
    mark.bHasPts = m_bPackHasPts;
    mark.bUsed = false;
    mark.nPts = m_nPackPts;
    // ParseVobPack clears only the PTS flag at its start, so the DTS flag counts only together
    // with it.
    mark.bHasDts = m_bPackHasPts && m_bPackHasDts;
    mark.nDts = m_nPackDts;
    m_ptsMarks.push_back(mark);
    if (m_ptsMarks.size() > kMaxPtsMarks)
        m_ptsMarks.pop_front();
    // The mark must be in place by now, since pictures delivered during this call look up their
    // PTS.
    m_pVideoParser->ParseData(&m_videoData, this);
    return PARSER_OK;
}

// Finds the picture start code in the frame, then the PES marks that hold its first and last byte,
// and takes a PTS from one of them or continues from the last frame.
uint64_t CVOBStream::PtsOfFrame(const FrameInfo* pFrame, bool* pbOwn, bool* pbHasDts,
                                uint64_t* pnDts)
{
    *pbOwn = false;
    *pbHasDts = false;
    *pnDts = 0;
    uint64_t nBodyOffset = 0;
    uint64_t nFrameOffset = 0;
    m_videoData.GetFrameOffset(&nBodyOffset, &nFrameOffset);
    int nPicture = 0;
    const uint8_t* p = pFrame->pFrame;
    // Other headers may precede the picture; without a picture code the frame's start is used.
    for (int i = 0; p != nullptr && i + 4 <= pFrame->nFrameLen; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == 0) {
            nPicture = i;
            break;
        }
    }
    // A PES's PTS belongs to the first picture that starts in it. Muxers
    // differ on a picture start code split between two PES packets: the PES
    // with its first byte counts when its PTS is still free, else the PES
    // with its last byte, unless a later picture starts in that one and owns
    // its PTS.
    const uint64_t nFirst = nFrameOffset + static_cast<uint64_t>(nPicture);
    // Gives the last mark at or before the offset, or end() if there is none. With marks at 0,
    // 2000 and 4000, offset 2500 gives 2000.
    auto holder = [this](uint64_t nOffset) {
        auto it =
            std::upper_bound(m_ptsMarks.begin(), m_ptsMarks.end(), nOffset,
                             [](uint64_t n, const PtsMark& mark) { return n < mark.nOffset; });
        return it == m_ptsMarks.begin() ? m_ptsMarks.end() : it - 1;
    };
    auto first = holder(nFirst);
    // A picture code at 1998 with marks at 0 and 2000 has its first byte in one PES and its last
    // in the other.
    auto last = holder(nFirst + 3);
    // Without a PTS of its own a frame follows the last one by a frame
    // period (decode order is display order without B pictures).
    uint64_t nPts = m_nVideoPTS;
    // At 25 frames per second the step is 3600 ticks.
    if (m_bLastFramePts && pFrame->nFrameRate > 0)
        nPts = m_nLastFramePts + static_cast<uint64_t>(90000 / pFrame->nFrameRate);
    auto take = [&](PtsMark& mark) {
        mark.bUsed = true;
        nPts = mark.nPts;
        *pbOwn = true;
        *pbHasDts = mark.bHasDts;
        *pnDts = mark.nDts;
    };
    if (first != m_ptsMarks.end() && first->bHasPts && !first->bUsed)
        take(*first);
    else if (last != m_ptsMarks.end() && last != first && last->bHasPts && !last->bUsed &&
             !PictureStartsIn(last))
        take(*last);
    // Later pictures cannot start before this mark. It stays itself, with bUsed set, so a second
    // picture in the same PES does not take its PTS again.
    if (first != m_ptsMarks.end())
        m_ptsMarks.erase(m_ptsMarks.begin(), first);
    m_bLastFramePts = true;
    m_nLastFramePts = nPts;
    return nPts;
}

// The payload runs to the next mark, or to the buffer's end for the newest one, and its already
// consumed part is left out.
bool CVOBStream::PictureStartsIn(std::deque<PtsMark>::const_iterator mark) const
{
    const uint64_t nBase = m_videoData.GetStreamOffset();
    const uint64_t nBufferEnd = nBase + static_cast<uint64_t>(m_videoData.GetSize());
    const auto next = mark + 1;
    const uint64_t nEnd = next != m_ptsMarks.end() ? next->nOffset : nBufferEnd;
    // A code whose first byte is the payload's last byte still starts in it.
    for (uint64_t n = std::max(mark->nOffset, nBase); n < nEnd && n + 4 <= nBufferEnd; ++n) {
        const int nPos = static_cast<int>(n - nBase);
        if (m_videoData.GetByte(nPos) == 0 && m_videoData.GetByte(nPos + 1) == 0 &&
            m_videoData.GetByte(nPos + 2) == 1 && m_videoData.GetByte(nPos + 3) == 0)
            return true;
    }
    return false;
}

int CVOBStream::OnVideoFrame(FrameInfo* pFrame)
{
    if (pFrame->pFrame == nullptr || pFrame->nFrameLen <= 0)
        return PARSER_OK;
    bool bOwn = false;
    bool bHasDts = false;
    uint64_t nDts = 0;
    const uint64_t nPts = PtsOfFrame(pFrame, &bOwn, &bHasDts, &nDts);
    m_videoClock.Stamp(pFrame, bOwn, static_cast<int64_t>(nPts), bHasDts,
                       static_cast<int64_t>(nDts), pFrame->nFrameRate);
    uint8_t* pCopy = m_blockList.AddBlock(pFrame->pFrame, pFrame->nFrameLen);
    if (pCopy == nullptr)
        return PARSER_ERR_NO_MEMORY;
    // The body keeps its distance from the frame start in the copy; a body outside the frame falls
    // back to the start.
    const ptrdiff_t nBodyAt = pFrame->pFrameBody - pFrame->pFrame;
    pFrame->pFrameBody = (nBodyAt >= 0 && nBodyAt <= pFrame->nFrameLen) ? pCopy + nBodyAt : pCopy;
    pFrame->pFrame = pCopy;
    pFrame->nStreamType = STREAM_TYPE_VOB;
    pFrame->nDeinterlace = 2;
    // Below 0 for a picture stamped before the line's first wrap.
    pFrame->nTimeStamp =
        static_cast<int32_t>(std::clamp<int64_t>(static_cast<int64_t>(nPts) / 90, 0, INT32_MAX));
    if (m_pCallBack != nullptr)
        m_pCallBack->OnFrame(pFrame);
    return PARSER_OK;
}

// Packs are finished first, because the last one may still add video that the embedded parser has
// to see before its own flush.
int CVOBStream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    // The embedded parser reports to this object, and OnVideoFrame passes its pictures on through
    // this member.
    m_pCallBack = pSink;
    // A pack code behind the last pack lets the cutter find its end.
    if (pData->SetData(m_abyFlushCode, sizeof(m_abyFlushCode)) == PARSER_OK) {
        CStreamParseBase::ParseData(pData, pSink);
        pData->Consume(pData->GetSize());
    }
    m_pVideoParser->Flush(&m_videoData, this);
    return PARSER_OK;
}

} // namespace StreamParser
} // namespace Kavro
