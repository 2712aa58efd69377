#include "StreamAnalzyer/MPEG-2/TsChnStream.h"

#include <algorithm>
#include <cstring>

#include "ESParse/ESParser.h"
#include "ESParse/StartCodeScan.h"
#include "StreamAnalzyer/MPEG-2/AudioHeaderProbe.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"
#include "StreamAnalzyer/MPEG-2/VideoESParser.h"
#include "StreamAnalzyer/SPLog.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

CTsChnStream::CTsChnStream(int nProgramNumber, int nPid, int nStreamIndex)
    : m_bPesStarted(0), m_nPid(nPid), m_nStreamIndex(nStreamIndex),
      m_nProgramNumber(nProgramNumber), m_nPtsFrameRate(0), m_nKind(FRAME_TYPE_NONE),
      m_nEncodeType(ENCODE_UNKNOWN), m_pESParser(nullptr), m_pSink(nullptr), m_nHeaderSkip(0),
      m_nNoPictureLen(0), m_nAudioRate(0), m_nAudioChannels(0), m_nCurMs(0), m_bAudioEnd(false),
      m_nAudioEndMs(0), m_pClockLine(&m_ownLine), m_bCurPts(false), m_bCurDts(false), m_nCurPts(0),
      m_nCurDts(0)
{
    std::memset(&m_stCurPes, 0, sizeof(m_stCurPes));
    std::memset(&m_stNextPes, 0, sizeof(m_stNextPes));
}

CTsChnStream::~CTsChnStream()
{
    DeleteESParser();
}

int CTsChnStream::MakeESParser()
{
    if (m_nKind != FRAME_TYPE_VIDEO || m_pESParser != nullptr)
        return PARSER_OK;
    // No transport stream type maps to SVAC: a channel makes no SVAC parser.
    if (m_nEncodeType == ENCODE_VIDEO_SVAC || !NewVideoESParser(m_nEncodeType, &m_pESParser))
        return PARSER_OK; // no parser for this codec
    return m_pESParser != nullptr ? PARSER_OK : PARSER_ERR_NO_MEMORY;
}

void CTsChnStream::DeleteESParser()
{
    delete m_pESParser;
    m_pESParser = nullptr;
}

int CTsChnStream::Init(int nKind, int nEncodeType, IFrameCallBack* pSink)
{
    m_nKind = nKind;
    m_nEncodeType = nEncodeType;
    m_pSink = pSink;
    return MakeESParser();
}

int CTsChnStream::DeliverIfWhole(const FrameDateTime* pDateTime)
{
    const int nLen = m_frameBuffer.GetSize();
    if (nLen <= 0 || m_nHeaderSkip > 0 || m_stCurPes.nPESLen == 0 || m_stCurPes.nPayloadLen != nLen)
        return PARSER_OK;
    return Deliver(kRateFromPts, CurrentTimeStamp(), pDateTime, true);
}

int CTsChnStream::Update(int nKind, int nEncodeType, const FrameDateTime* pDateTime)
{
    if (nKind != m_nKind || nEncodeType != m_nEncodeType)
        DeliverIfWhole(pDateTime);
    // A new table may come between the packets of a PES: the PES under way
    // still belongs to the codec before it.
    if (m_frameBuffer.GetSize() > 0 && (nKind != m_nKind || nEncodeType != m_nEncodeType)) {
        m_bUpdatePending = true;
        m_nPendingKind = nKind;
        m_nPendingEncodeType = nEncodeType;
        return PARSER_OK;
    }
    m_bUpdatePending = false;
    return ApplyUpdate(nKind, nEncodeType);
}

int CTsChnStream::ApplyUpdate(int nKind, int nEncodeType)
{
    if (nKind == m_nKind) {
        if (nKind == FRAME_TYPE_VIDEO && nEncodeType != m_nEncodeType) {
            SP_LOG(SP_LOG_WARN, "Video EncodeType %d changed to %d\n", m_nEncodeType, nEncodeType);
            ClearFrame();
            DeleteESParser();
            m_nEncodeType = nEncodeType;
            // The new codec's pictures describe themselves, not by the old
            // codec's key frame.
            std::memset(&m_stLastIFrame, 0, sizeof(m_stLastIFrame));
        } else if (nKind == FRAME_TYPE_AUDIO &&
                   (nEncodeType >= 0 || m_nEncodeType < 0 || m_nEncodeType == ENCODE_UNKNOWN)) {
            // A codec the payload told stays.
            m_nEncodeType = nEncodeType;
        }
    } else if (m_bVideoFromPayload && nEncodeType == kEncodeFromPayload) {
        // The private data again: the video its payload showed stays.
        return PARSER_OK;
    } else {
        SP_LOG(SP_LOG_WARN, "Video FrameType %d changed to %d\n", m_nKind, nKind);
        m_bVideoFromPayload = false;
        ClearFrame();
        if (nKind == FRAME_TYPE_AUDIO) {
            DeleteESParser();
            m_nKind = nKind;
            m_nEncodeType = nEncodeType;
        } else if (nKind == FRAME_TYPE_VIDEO) {
            m_nKind = nKind;
            m_nEncodeType = nEncodeType;
        }
    }
    return MakeESParser();
}

bool CTsChnStream::GetPacketPayload(const uint8_t* pPacket, const uint8_t** ppPayload, int* pnLen)
{
    *ppPayload = nullptr;
    *pnLen = 0;
    const int nControl = (pPacket[3] >> 4) & 3;
    if (nControl == 1) {
        *ppPayload = pPacket + 4;
        *pnLen = kPacketSize - 4;
        return true;
    }
    if (nControl == 3) {
        const int nAdaptLen = pPacket[4];
        if (nAdaptLen >= 183)
            return false;
        *ppPayload = pPacket + 5 + nAdaptLen;
        *pnLen = 183 - nAdaptLen;
        return true;
    }
    return false;
}

void CTsChnStream::TellVideoFromPayload(const uint8_t* pData, int nLen)
{
    int nZeros = 0;
    while (nZeros < nLen && pData[nZeros] == 0)
        ++nZeros;
    if (nZeros < 2 || nZeros >= nLen || pData[nZeros] != 0x01)
        return;
    int nEncode = ENCODE_UNKNOWN;
    switch (ProbeVideoCodec(pData, nLen)) {
    case 0:
        nEncode = ENCODE_VIDEO_MPEG4;
        break;
    case 1:
        nEncode = ENCODE_VIDEO_H264;
        break;
    case 2:
        nEncode = ENCODE_VIDEO_H265;
        break;
    case 3:
        nEncode = ENCODE_VIDEO_MPEG2;
        break;
    default: {
        uint8_t abyCode[4];
        std::memcpy(abyCode, &m_stCurPes.dwStartCode, sizeof(abyCode));
        if ((abyCode[3] & 0xF0) != 0xE0)
            return;
        break;
    }
    }
    SP_LOG(SP_LOG_INFO, "TS private data of PID %d carries video, EncodeType %d\n", m_nPid,
           nEncode);
    m_nKind = FRAME_TYPE_VIDEO;
    m_nEncodeType = nEncode;
    m_bVideoFromPayload = true;
    MakeESParser();
}

void CTsChnStream::ClearFrame()
{
    m_frameBuffer.Clear();
    m_nNoPictureLen = 0;
    m_pesMarks.clear();
    m_nScanPos = 0;
    m_bPictureSeen = false;
    m_nFields = 0;
}

void CTsChnStream::ConsumeFront(int nLen)
{
    const int nSize = m_frameBuffer.GetSize();
    if (nLen >= nSize) {
        ClearFrame();
        return;
    }
    if (nLen <= 0)
        return;
    m_frameBuffer.DropFront(nLen);
    m_nNoPictureLen = 0;
    m_nScanPos = 0;
    m_bPictureSeen = false;
    m_nFields = 0;
    // The picture now first began after the PES whose stamps dated the one
    // before, so only a PES begun within the bytes dropped can date it.
    m_bCurPts = m_bCurDts = false;
    size_t k = 0;
    for (; k < m_pesMarks.size() && m_pesMarks[k].nPos <= nLen; ++k) {
        const PesMark& mark = m_pesMarks[k];
        m_bCurPts = mark.bPts;
        m_bCurDts = mark.bDts;
        m_nCurPts = mark.nPts;
        m_nCurDts = mark.nDts;
        if (mark.bPts)
            m_nCurMs = mark.nMs;
    }
    m_pesMarks.erase(m_pesMarks.begin(), m_pesMarks.begin() + static_cast<std::ptrdiff_t>(k));
    for (PesMark& mark : m_pesMarks)
        mark.nPos -= nLen;
}

void CTsChnStream::NotePesStart(bool bPts, int64_t nPts, bool bDts, int64_t nDts, int32_t nMs)
{
    if (m_frameBuffer.GetSize() == 0) {
        m_bCurPts = bPts;
        m_bCurDts = bDts;
        m_nCurPts = nPts;
        m_nCurDts = nDts;
        if (bPts)
            m_nCurMs = nMs;
        return;
    }
    PesMark mark = {m_frameBuffer.GetSize(), bPts, bDts, nPts, nDts, nMs};
    if (bPts && !m_bCurPts && !m_bPictureSeen) {
        // The picture's opening units came unstamped: the stamps are those
        // of the PES that carries on to its start code. Used up here.
        m_bCurPts = true;
        m_bCurDts = bDts;
        m_nCurPts = nPts;
        m_nCurDts = nDts;
        m_nCurMs = nMs;
        mark.bPts = mark.bDts = false;
    }
    // Only the last mark before a cut counts: the oldest go first when a
    // picture spans very many PES.
    if (m_pesMarks.size() >= static_cast<size_t>(kMaxPesMarks))
        m_pesMarks.erase(m_pesMarks.begin(), m_pesMarks.begin() + kMaxPesMarks / 2);
    m_pesMarks.push_back(mark);
}

int CTsChnStream::CutPictures(const FrameDateTime* pDateTime, bool bFinal)
{
    int nResult = PARSER_OK;
    for (;;) {
        const uint8_t* pData = m_frameBuffer.GetData();
        const int nSize = m_frameBuffer.GetSize();
        const int p = FindStartCode3(pData, m_nScanPos, nSize);
        if (p < 0) {
            m_nScanPos = std::max(m_nScanPos, nSize - 2);
            break;
        }
        if (p + 3 >= nSize) {
            m_nScanPos = p; // the code byte is still to come
            break;
        }
        const uint8_t byCode = pData[p + 3];
        const bool bFrameCode = byCode == 0x00 || byCode == 0xB3 || byCode == 0xB8;
        if (bFrameCode && m_bPictureSeen && !(byCode == 0x00 && m_nFields == 1)) {
            const int nDelivered =
                Deliver(kRateFromPts, CurrentTimeStamp(), pDateTime, false, p, true);
            if (nResult == PARSER_OK)
                nResult = nDelivered;
            continue; // the buffer now begins with this code
        }
        if (byCode == 0x00) {
            if (m_bPictureSeen)
                m_nFields = 2;
            m_bPictureSeen = true;
        } else if (byCode == 0xB5 && m_bPictureSeen && m_nFields == 0) {
            // The picture coding extension tells a field picture.
            if (p + 6 >= nSize && !bFinal) {
                m_nScanPos = p;
                break;
            }
            if (p + 6 < nSize && (pData[p + 4] >> 4) == 8) {
                const int nStructure = pData[p + 6] & 3;
                if (nStructure == 1 || nStructure == 2)
                    m_nFields = 1;
            }
        }
        m_nScanPos = p + 3;
    }
    return nResult;
}

int CTsChnStream::AppendPayload(const uint8_t* pData, int nLen)
{
    if (nLen <= 0)
        return PARSER_OK;
    if (nLen > kMaxFrameBytes - m_frameBuffer.GetSize()) {
        SP_LOG(SP_LOG_WARN, "TS frame of PID %d above %d bytes dropped\n", m_nPid,
               static_cast<int>(kMaxFrameBytes));
        ClearFrame();
        m_bPesStarted = 0; // wait for the next PES start
        return PARSER_ERR_NO_MEMORY;
    }
    if (m_frameBuffer.Append(pData, nLen) != PARSER_OK) {
        ClearFrame();
        m_bPesStarted = 0;
        return PARSER_ERR_NO_MEMORY;
    }
    return PARSER_OK;
}

int CTsChnStream::InputPacket(int nPid, const uint8_t* pPacket, int nLen,
                              const FrameDateTime* pDateTime)
{
    if (pPacket == nullptr || nLen != kPacketSize || nPid != m_nPid)
        return PARSER_ERR_PARAM;

    const uint8_t* pPayload = nullptr;
    int nPayloadLen = 0;
    if (!GetPacketPayload(pPacket, &pPayload, &nPayloadLen))
        return PARSER_OK;

    const bool bUnitStart = (pPacket[1] & 0x40) != 0;
    if (bUnitStart && ParsePESHeader(pPayload, nPayloadLen, &m_stNextPes) == PARSER_OK) {
        m_bPesStarted = 1;
        uint64_t nNextPts = 0;
        // The 64-bit clocks, DTS first: it runs in stream order, so the time
        // line sees the wrap where it happens.
        uint64_t nDts33 = 0;
        const bool bNextDts =
            m_stNextPes.bHasPTS && CPESParser::GetDTS(pPayload, nPayloadLen, &nDts33);
        const int64_t nNextDts = bNextDts ? m_pClockLine->Extend(nDts33) : 0;
        const int64_t nNextPts64 = m_stNextPes.bHasPTS ? m_pClockLine->Extend(m_stNextPes.nPTS) : 0;
        // On the program's line, as the 64-bit clocks: sound stamped just
        // before a picture at the wrap is just before it here too.
        const int32_t nNextMs =
            static_cast<int32_t>(std::clamp<int64_t>(nNextPts64 / 90, 0, INT32_MAX));
        if (m_stNextPes.bHasPTS && !m_pProgramStart->bSeen) {
            m_pProgramStart->bSeen = true;
            m_pProgramStart->nPts = nNextPts64;
        }
        if (m_stNextPes.bHasPTS) {
            nNextPts = m_timeLine.Extend(m_stNextPes.nPTS);
            m_rate.Add(nNextPts);
            m_bRateStale = true;
        }
        if (m_bUpdatePending) {
            // The last frame of the old codec goes out whole, with the
            // pictures kept for their order, before the new codec starts.
            m_bUpdatePending = false;
            if (CutsByStartCodes() && m_frameBuffer.GetSize() > 0)
                CutPictures(pDateTime, true);
            if (m_frameBuffer.GetSize() > 0)
                Deliver(kRateFromPts, CurrentTimeStamp(), pDateTime, true);
            else if (!m_held.Empty())
                ReleaseHeld(false, 0, 0);
            m_pictureTimes.Drain(nullptr, DeliverVideoFn());
            ClearFrame();
            ApplyUpdate(m_nPendingKind, m_nPendingEncodeType);
        }
        if (CutsByStartCodes()) {
            NotePesStart(m_stNextPes.bHasPTS != 0, nNextPts64, bNextDts, nNextDts, nNextMs);
            const int nHeaderLen = m_stNextPes.nHeaderLen;
            m_nHeaderSkip = nHeaderLen > nPayloadLen ? nHeaderLen - nPayloadLen : 0;
            m_stCurPes = m_stNextPes;
            if (nHeaderLen >= nPayloadLen)
                return PARSER_OK;
            const int nAppended = AppendPayload(pPayload + nHeaderLen, nPayloadLen - nHeaderLen);
            return nAppended != PARSER_OK ? nAppended : CutPictures(pDateTime, false);
        }
        if (m_frameBuffer.GetSize() > 0) {
            Deliver(kRateFromPts, CurrentTimeStamp(), pDateTime, false);
        }
        // Video still gathering its access unit (the picture is yet to come)
        // keeps the stamps of the PES that opened it: writers that give each
        // NAL unit a PES of its own stamp the later ones with other times, or
        // not at all.
        if (m_frameBuffer.GetSize() == 0 || !m_bCurPts) {
            m_bCurPts = m_stNextPes.bHasPTS != 0;
            m_bCurDts = bNextDts;
            m_nCurPts = nNextPts64;
            m_nCurDts = nNextDts;
            if (m_stNextPes.bHasPTS)
                m_nCurMs = nNextMs;
        }
        // Only the bytes behind the PES header within this packet are frame
        // data; a header longer than the packet's payload runs on.
        const int nHeaderLen = m_stNextPes.nHeaderLen;
        m_nHeaderSkip = nHeaderLen > nPayloadLen ? nHeaderLen - nPayloadLen : 0;
        m_stCurPes = m_stNextPes;
        if (nHeaderLen < nPayloadLen)
            return AppendPayload(pPayload + nHeaderLen, nPayloadLen - nHeaderLen);
        return PARSER_OK;
    }

    if (!m_bPesStarted)
        return PARSER_OK;
    if (m_nHeaderSkip > 0) {
        const int nSkip = m_nHeaderSkip < nPayloadLen ? m_nHeaderSkip : nPayloadLen;
        m_nHeaderSkip -= nSkip;
        pPayload += nSkip;
        nPayloadLen -= nSkip;
    }
    const int nAppended = AppendPayload(pPayload, nPayloadLen);
    if (nAppended != PARSER_OK || !CutsByStartCodes())
        return nAppended;
    return CutPictures(pDateTime, false);
}

int CTsChnStream::CurrentTimeStamp() const
{
    if (m_bCurPts)
        return m_nCurMs;
    return (m_nKind == FRAME_TYPE_AUDIO && m_bAudioEnd) ? m_nAudioEndMs : 0;
}

void CTsChnStream::FillAudioInfo(FrameInfo* pFrame)
{
    pFrame->nFrameType = FRAME_TYPE_AUDIO;
    pFrame->nEncodeType = m_nEncodeType;
    const uint8_t* p = m_frameBuffer.GetData();
    const int nLen = m_frameBuffer.GetSize();
    switch (m_nEncodeType) {
    case ENCODE_AUDIO_G711A:
    case ENCODE_AUDIO_G711U:
        pFrame->nChannels = 1;
        pFrame->nBitsPerSample = 16;
        pFrame->nSampleRate = 8000;
        pFrame->nBitRate = 16000;
        return;
    case ENCODE_AUDIO_MAKER92:
        pFrame->nChannels = 1;
        pFrame->nBitsPerSample = 16;
        pFrame->nSampleRate = 16000;
        pFrame->nBitRate = 16000;
        return;
    case ENCODE_AUDIO_AAC:
    case ENCODE_AUDIO_MPEG: {
        // The headers tell the coding where they disagree with the table: a
        // writer may send the first frames of a new codec on the same PID
        // before the PMT that names it. A payload with neither header keeps
        // the coding its stream last showed.
        const bool bAdts = CAudioHeaderProbe::ReadAdts(p, nLen, &m_nAudioRate, &m_nAudioChannels);
        if (bAdts)
            m_nPayloadCoding = ENCODE_AUDIO_AAC;
        else if (CAudioHeaderProbe::ReadMpegAudio(p, nLen, &m_nAudioRate, &m_nAudioChannels))
            m_nPayloadCoding = ENCODE_AUDIO_MPEG;
        if (m_nPayloadCoding != 0)
            pFrame->nEncodeType = m_nPayloadCoding;
        break;
    }
    case kEncodeFromPayload:
    case kSoundFromPayload:
        if (CAudioHeaderProbe::ReadAdts(p, nLen, &m_nAudioRate, &m_nAudioChannels))
            m_nEncodeType = ENCODE_AUDIO_AAC;
        else if (CAudioHeaderProbe::ReadMpegAudio(p, nLen, &m_nAudioRate, &m_nAudioChannels))
            m_nEncodeType = ENCODE_AUDIO_MPEG;
        else
            pFrame->nFrameType = FRAME_TYPE_NONE;
        pFrame->nEncodeType = m_nEncodeType;
        break;
    default:
        // A codec the system does not know: its format is not known either.
        return;
    }
    // Until a frame header was read the format is unknown (0).
    if (m_nAudioRate > 0) {
        pFrame->nBitsPerSample = 16;
        pFrame->nSampleRate = m_nAudioRate;
        pFrame->nChannels = m_nAudioChannels;
    }
}

int CTsChnStream::Deliver(int nPtsFrameRate, int nTimeStamp, const FrameDateTime* pDateTime,
                          bool bFlush, int nFrontLen, bool bCut)
{
    uint8_t* pData = m_frameBuffer.GetData();
    const int nLen =
        nFrontLen >= 0 && nFrontLen < m_frameBuffer.GetSize() ? nFrontLen : m_frameBuffer.GetSize();

    FrameInfo stFrame;
    std::memset(&stFrame, 0, sizeof(stFrame));
    stFrame.nStreamType = STREAM_TYPE_TS;
    stFrame.pFrameBody = stFrame.pFrame = pData;
    stFrame.nFrameBodyLen = stFrame.nFrameLen = nLen;
    stFrame.nTimeStamp = nTimeStamp;
    stFrame.wProgramNumber = static_cast<uint16_t>(m_nProgramNumber);
    if (pDateTime != nullptr)
        stFrame.stDateTime = *pDateTime;

    if (m_nEncodeType == kEncodeFromPayload)
        TellVideoFromPayload(pData, nLen);
    if (m_nKind == FRAME_TYPE_AUDIO) {
        FillAudioInfo(&stFrame);
        stFrame.byStreamIndex = static_cast<uint8_t>(m_nStreamIndex);
        const int nResult =
            stFrame.nFrameType == FRAME_TYPE_AUDIO ? DeliverAudio(&stFrame) : PARSER_OK;
        ClearFrame();
        return nResult;
    } else if (m_nKind == FRAME_TYPE_VIDEO) {
        stFrame.nFrameType = FRAME_TYPE_VIDEO;
        stFrame.nDeinterlace = 2;
        stFrame.nEncodeType = m_nEncodeType;
        if (m_pESParser != nullptr) {
            const uint32_t nUnsignedLen = static_cast<uint32_t>(nLen);
            // Parameter sets in a PES of their own wait for the picture.
            if (!bFlush && !bCut) {
                // A start code may straddle the part searched before.
                const int nFrom = m_nNoPictureLen > 8 ? m_nNoPictureLen - 8 : 0;
                if (!m_pESParser->HasPicture(pData + nFrom, static_cast<uint32_t>(nLen - nFrom))) {
                    m_nNoPictureLen = nLen;
                    return PARSER_OK;
                }
            }
            m_pESParser->Parse(pData, nUnsignedLen, &stFrame);
            stFrame.nFrameSubType = m_pESParser->GetSubType(pData, nUnsignedLen);
            stFrame.nEncodeType = m_pESParser->GetEncodeType();
            // The rate the elementary stream states wins; steps between
            // time stamps are a fallback (decode order hides the frame
            // step behind B pictures, see CPtsRateEstimator).
            if (stFrame.nFrameRate < 1) {
                const int nRate = nPtsFrameRate == kRateFromPts ? GetPtsFrameRate() : nPtsFrameRate;
                stFrame.nFrameRate = nRate >= 1 ? nRate : 25;
            }
        }
        FillVideoInfo(&stFrame);
        // The rate the stream states, with its fraction, steps unstamped
        // pictures on (a whole rate of 29 would run 1/29 s a picture).
        const RateFraction rate = CPictureRateClock::RateOf(stFrame);
        m_videoClock.Stamp(&stFrame, m_bCurPts, m_nCurPts, m_bCurDts, m_nCurDts, rate);
        bool bDated = (stFrame.nTimeFlags & FRAME_TIME_DTS) != 0;
        if (!bDated && !bFlush && m_held.Hold(stFrame)) {
            ConsumeFront(nLen);
            return PARSER_OK;
        }
        if (!bDated) {
            // No stamp dates the pictures so far: they are timed as a raw
            // stream's, from where the program's time begins.
            m_videoClock.StartUnstamped(UnstampedStart());
            if (!m_held.Empty()) {
                const int nHeld = ReleaseHeld(false, 0, 0);
                if (nHeld != PARSER_OK) {
                    ConsumeFront(nLen);
                    return nHeld;
                }
            }
            m_videoClock.Stamp(&stFrame, false, 0, false, 0, rate);
            bDated = (stFrame.nTimeFlags & FRAME_TIME_DTS) != 0;
        }
        if (!m_held.Empty()) {
            const int nHeld = ReleaseHeld(bDated, stFrame.nDts, m_videoClock.Step(rate));
            if (nHeld != PARSER_OK) {
                ConsumeFront(nLen);
                return nHeld;
            }
        }
        m_held.Stop();
        // A bounded PES announces its payload length; an unbounded one
        // (length 0, usual for video) cannot be compared.
        if (!bFlush && !bCut && m_stCurPes.nPESLen != 0 && m_stCurPes.nPayloadLen != nLen)
            SP_LOG(SP_LOG_WARN, "TS PES error len, payload %d, frame %d\n", m_stCurPes.nPayloadLen,
                   nLen);
        stFrame.byStreamIndex = static_cast<uint8_t>(m_nStreamIndex);
        // H.264 and H.265 pictures without a stamp are shown as their picture
        // order count places them against the stamped ones.
        const int nResult =
            m_pictureTimes.Put(&stFrame, stFrame.pFrameBody, stFrame.nFrameBodyLen,
                               m_videoClock.Step(rate), m_bCurPts, nullptr, DeliverVideoFn());
        ConsumeFront(nLen);
        return nResult;
    }
    stFrame.byStreamIndex = static_cast<uint8_t>(m_nStreamIndex);
    stFrame.nSequence = ++m_nVideoCount;
    int nResult = PARSER_OK;
    if (m_pSink != nullptr)
        nResult = m_pSink->OnFrame(&stFrame);
    ClearFrame();
    return nResult;
}

CPictureTimes::Deliver CTsChnStream::DeliverVideoFn()
{
    return [this](FrameInfo* pFrame, bool bOwnPts) { return DeliverVideo(pFrame, bOwnPts); };
}

int CTsChnStream::DeliverVideo(FrameInfo* pFrame, bool bOwnPts)
{
    // A frame without a stamp of its own follows the one before.
    if (!bOwnPts && (pFrame->nTimeFlags & FRAME_TIME_PTS) != 0)
        pFrame->nTimeStamp = static_cast<int32_t>(
            std::max<int64_t>(0, std::min<int64_t>(pFrame->nPts / 90, INT32_MAX)));
    pFrame->nSequence = ++m_nVideoCount;
    return m_pSink != nullptr ? m_pSink->OnFrame(pFrame) : PARSER_OK;
}

int CTsChnStream::DeliverAudio(FrameInfo* pFrame)
{
    m_audioClock.BeginPes(m_bCurPts, m_nCurPts);
    const bool bAdts = m_nEncodeType == ENCODE_AUDIO_AAC;
    const bool bSplit = bAdts || m_nEncodeType == ENCODE_AUDIO_MPEG;
    uint8_t* pData = pFrame->pFrame;
    const int nLen = pFrame->nFrameLen;
    const int nCount = bSplit ? CAudioHeaderProbe::CountWholeFrames(pData, nLen, bAdts) : 0;
    const int nBaseMs = pFrame->nTimeStamp;
    int64_t nSamples = 0;
    int nResult = PARSER_OK;
    int nPos = 0;
    for (int k = 0; k < std::max(nCount, 1); ++k) {
        FrameInfo stPiece = *pFrame;
        int nPieceSamples = 0;
        int nRate = 0;
        int nPieceLen = nLen;
        if (nCount > 0)
            nPieceLen = CAudioHeaderProbe::FrameAt(pData + nPos, nLen - nPos, bAdts, &nPieceSamples,
                                                   &nRate);
        else if (bSplit)
            CAudioHeaderProbe::FrameAt(pData, nLen, bAdts, &nPieceSamples, &nRate);
        if (nCount > 1) {
            stPiece.pFrame = stPiece.pFrameBody = pData + nPos;
            stPiece.nFrameLen = stPiece.nFrameBodyLen = nPieceLen;
            if (nRate > 0)
                stPiece.nTimeStamp = static_cast<int32_t>(
                    std::min<int64_t>(nBaseMs + nSamples * 1000 / nRate, INT32_MAX));
        }
        // Without whole frames the samples are not known: the payload lasts
        // what its bytes say in ms.
        if (nCount > 0)
            m_audioClock.Stamp(&stPiece, nPieceSamples, nRate);
        else
            m_audioClock.Stamp(&stPiece, GetAudioFrameDuration(&stPiece), 1000);
        // A PES stamped below 0 had its ms time held at 0: each frame takes
        // its own, so that they do not step back.
        if (m_bCurPts && m_nCurPts < 0 && (stPiece.nTimeFlags & FRAME_TIME_PTS) != 0)
            stPiece.nTimeStamp =
                static_cast<int32_t>(std::clamp<int64_t>(stPiece.nPts / 90, 0, INT32_MAX));
        nSamples += nPieceSamples;
        nPos += nPieceLen;
        m_bAudioEnd = true;
        m_nAudioEndMs = GetAudioFrameEnd(&stPiece);
        stPiece.nSequence = ++m_nVideoCount;
        if (m_pSink != nullptr)
            nResult = m_pSink->OnFrame(&stPiece);
    }
    return nResult;
}

int CTsChnStream::ReleaseHeld(bool bDated, int64_t nDts, int64_t nStep)
{
    const auto put = [&](FrameInfo* pFrame, int64_t nBefore) {
        int64_t nPictureStep = nStep;
        if (bDated) {
            CHeldPictures::Date(pFrame, bDated, nDts, nBefore, nStep);
        } else {
            const RateFraction rate = CPictureRateClock::RateOf(*pFrame);
            m_videoClock.StartUnstamped(UnstampedStart());
            m_videoClock.Stamp(pFrame, false, 0, false, 0, rate);
            nPictureStep = m_videoClock.Step(rate);
        }
        return m_pictureTimes.Put(pFrame, pFrame->pFrameBody, pFrame->nFrameBodyLen, nPictureStep,
                                  false, nullptr, DeliverVideoFn());
    };
    // The copies stay with the channel: the frames handed on are read until
    // the next pass.
    return m_held.Release(put, &m_heldHanded);
}

int CTsChnStream::BuildFrame(int nPtsFrameRate, int nTimeStamp, const FrameDateTime* pDateTime)
{
    if (m_frameBuffer.GetSize() <= 0)
        return PARSER_OK;
    return Deliver(nPtsFrameRate, nTimeStamp, pDateTime, false);
}

int CTsChnStream::Flush(const FrameDateTime* pDateTime)
{
    int nResult = PARSER_OK;
    if (CutsByStartCodes() && m_frameBuffer.GetSize() > 0)
        nResult = CutPictures(pDateTime, true);
    int nLast = PARSER_OK;
    if (m_frameBuffer.GetSize() > 0)
        nLast = Deliver(kRateFromPts, CurrentTimeStamp(), pDateTime, true);
    else if (!m_held.Empty())
        nLast = ReleaseHeld(false, 0, 0);
    if (nResult == PARSER_OK)
        nResult = nLast;
    // Pictures kept to learn which is shown next go out now.
    const int nDrained = m_pictureTimes.Drain(nullptr, DeliverVideoFn());
    return nResult != PARSER_OK ? nResult : nDrained;
}

} // namespace StreamParser
} // namespace Kavro
