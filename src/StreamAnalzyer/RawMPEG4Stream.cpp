/*
 * Cuts a raw MPEG-4 elementary stream into video and audio frames and works out size, time and
 * rate for them. The start code recorded by IsStartCode decides which builder BuildFrame calls and
 * whether CheckFrame has an audio length to verify. Video frames run to the next frame code, while
 * audio blocks state their own length. The timing state moves on a local copy that becomes m_clock
 * only once the frame's bytes are taken, so a frame that waits for more input can be read again
 * from its start. CRawMPEG4StreamEx reuses all of this with another audio header length and no
 * check of the code behind the block.
 */
#include "StreamAnalzyer/RawMPEG4Stream.h"

#include <algorithm>
#include <cstdint>

#include "StreamAnalzyer/MediaHelper.h"

namespace Kavro {
namespace StreamParser {

namespace {

const uint32_t kVideoObjectFirst = 0x100;
const uint32_t kVideoObjectSecond = 0x101;
const uint32_t kVideoObjectLayer = 0x120;
const uint32_t kVisualObjectSequence = 0x1B0;
const uint32_t kUserData = 0x1B2;
const uint32_t kGroupOfVop = 0x1B3;
const uint32_t kVop = 0x1B6;
const uint32_t kAudio = 0x1F0;

// Bytes behind a VOL start code that ParseVOLFrameRate looks at.
const int kVolRateBytes = 11;
// Bytes behind a VOP start code read for its timing fields.
const int kVopTimingBytes = 8;
// How far behind a layer's first frame VOPs are looked for, and how many:
// with B VOPs the next one in decode order may be frames away, the one
// after it is next to one of the two.
const int kLookAheadBytes = 1024 * 1024;
const int kLookAheadVops = 3;

// Layer, user data and group codes are left out on purpose: BuildVideoFrame reads them as headers
// inside a frame, so they must not count as frame starts.
bool IsFrameCode(uint32_t nCode)
{
    return nCode == kVideoObjectFirst || nCode == kVideoObjectSecond ||
           nCode == kVisualObjectSequence || nCode == kVop || nCode == kAudio;
}

// Seconds of a group of VOP time code (hours, minutes, marker, seconds).
int64_t GovSeconds(uint8_t b0, uint8_t b1, uint8_t b2)
{
    // Five bits of hours, six of minutes, a marker bit that is masked away, six of seconds. Bytes
    // 0A 71 40 give 1 h, (2 << 3) | 3 = 19 min and (1 << 2) | 1 = 5 s, together 4745.
    const int nHour = b0 >> 3;
    const int nMinute = ((b0 & 0x07) << 3) | (b1 >> 5);
    const int nSecond = ((b1 & 0x0F) << 2) | (b2 >> 6);
    return (static_cast<int64_t>(nHour) * 60 + nMinute) * 60 + nSecond;
}

int UserDataRate(uint8_t byValue)
{
    // 255 is tested first, since the range check below would turn it into 25. Values 1 to 100 are
    // the rate itself; 0 and 101 to 254 give 25.
    if (byValue == 255)
        return 1;
    if (byValue > 100 || byValue < 1)
        return 25;
    return byValue;
}

} // namespace

CRawMPEG4Stream::CRawMPEG4Stream() : m_nWidth(0), m_nHeight(0), m_nFrameRate(0) {}

CRawMPEG4Stream::~CRawMPEG4Stream() = default;

int CRawMPEG4Stream::GetStreamType()
{
    return STREAM_TYPE_RAW_MPEG4;
}

int CRawMPEG4Stream::SampleRateOfIndex(int nIndex)
{
    static const int kRates[14] = {8000,  4000,  8000,  11025, 16000,  20000,  22050,
                                   32000, 44100, 48000, 96000, 128000, 192000, 64000};
    // The index is a raw stream byte, so values above 13 do occur in damaged data and get 8000
    // instead of reading past the table.
    return nIndex >= 0 && nIndex <= 13 ? kRates[nIndex] : 8000;
}

bool CRawMPEG4Stream::IsStartCode(uint32_t nCode)
{
    if (!IsFrameCode(nCode))
        return false;
    // Kept only for accepted codes: BuildFrame and CheckFrame choose between audio and video by
    // it.
    m_nStartCode = nCode;
    return true;
}

bool CRawMPEG4Stream::IsSyncCode(uint32_t nCode)
{
    // Leaves m_nStartCode alone, so CheckAudioFrameEnd can test the code behind a block without
    // changing the kind of the current frame.
    return IsFrameCode(nCode);
}

int CRawMPEG4Stream::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    // The appended code ends the last video frame.
    static const uint8_t kCode[4] = {0, 0, 1, 0xF0};
    // The code also supplies the four bytes that BuildAudioBlock wants behind a payload, so a
    // complete last audio block gets through as well.
    return FlushWith(pData, pSink, kCode, sizeof(kCode));
}

bool CRawMPEG4Stream::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_nStartCode == kAudio)
        return BuildAudioFrame(pData, nStart, pFrame);
    if (m_nStartCode == kVideoObjectFirst || m_nStartCode == kVideoObjectSecond ||
        m_nStartCode == kVisualObjectSequence || m_nStartCode == kVop)
        return BuildVideoFrame(pData, nStart, pFrame);
    return false;
}

void CRawMPEG4Stream::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_nStartCode != kAudio)
        return;
    if (!CheckAudioFrameEnd(pData, nStart, pFrame)) {
        // No frame code follows the stated length, so the length is not believed: only the four
        // start code bytes stay in the frame.
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        pFrame->nFrameLen = 4;
    }
}

// Enters one VOP, in decode order, into the clock and returns its time in ticks. A B VOP counts
// its seconds from the previous time base; other VOPs move the base on. With 25 ticks a second and
// base 10, a P VOP with modulo 1 and increment 5 sets the base to 11 and gives 280; a B VOP after
// it with modulo 0 and increment 20 gives 10 * 25 + 20 = 270, which is before it.
int64_t CRawMPEG4Stream::ApplyVop(Clock* pClock, const Mpeg4VopTiming& vop)
{
    int64_t nSecond;
    if (vop.nKind == FRAME_SUBTYPE_B) {
        nSecond = pClock->nLastTimeBase + vop.nModuloSeconds;
    } else {
        pClock->nLastTimeBase = pClock->nTimeBase;
        pClock->nTimeBase += vop.nModuloSeconds;
        nSecond = pClock->nTimeBase;
    }
    const int64_t nTicks = nSecond * pClock->nResolution + vop.nIncrement;
    // In decode order B VOPs go back between their reference VOPs: the
    // smallest distance to one of the last few VOPs is one frame.
    for (int i = 0; i < pClock->nRecent; ++i) {
        const int64_t nStep = nTicks > pClock->anRecent[i] ? nTicks - pClock->anRecent[i]
                                                           : pClock->anRecent[i] - nTicks;
        // Equal times say nothing about the step and are skipped. Ticks 0, 3, 1 give step 3 first,
        // then 1 from the distance between 1 and 0. The step only shrinks here; BuildVideoFrame
        // clears it when the resolution changes.
        if (nStep != 0 && (pClock->nStep == 0 || nStep < pClock->nStep))
            pClock->nStep = nStep;
    }
    const int nKeep = static_cast<int>(sizeof(pClock->anRecent) / sizeof(pClock->anRecent[0]));
    // Shifts from the back so no entry is overwritten before it is copied; when the list is full
    // the oldest falls out.
    for (int i = std::min(pClock->nRecent, nKeep - 1); i > 0; --i)
        pClock->anRecent[i] = pClock->anRecent[i - 1];
    pClock->anRecent[0] = nTicks;
    pClock->nRecent = std::min(pClock->nRecent + 1, nKeep);
    return nTicks;
}

// Returns -1 when the timing bytes are not buffered yet, 0 when the VOP has no usable timing, 1
// when pVop is filled. nCodeEnd is the position of the start code's last byte.
int CRawMPEG4Stream::ReadVopAt(CLogicData* pData, int nCodeEnd, const Clock& clock,
                               Mpeg4VopTiming* pVop)
{
    const int nSize = pData->GetSize();
    const int nLen = std::min(kVopTimingBytes, nSize - 1 - nCodeEnd);
    if (nLen < kVopTimingBytes && !m_bFlushing)
        return -1;
    // Without a layer's resolution the increment has no meaning. Callers use the timing only on 1,
    // which also keeps their divisions by nResolution away from zero.
    if (nLen <= 0 || clock.nResolution == 0)
        return 0;
    const uint8_t* p = pData->GetData(nCodeEnd + 1, nLen);
    return p != nullptr && CMPEG4ESParser::ReadVopTiming(p, nLen, clock.nIncrementWidth, pVop) ? 1
                                                                                               : 0;
}

// Estimates the frame step from the VOPs behind a layer's first frame, on a private clock that
// already holds that first VOP. Returns -1 to wait for more input, else 0 with the step found,
// which is 0 when no two times differed.
int CRawMPEG4Stream::LookAhead(CLogicData* pData, int nStart, int nEnd, const Clock& clock,
                               int64_t* pStep)
{
    const int nSize = pData->GetSize();
    const uint64_t nBase = pData->GetStreamOffset();
    LookAheadState& la = m_look;
    int nPos = nEnd;
    // A stopped scan goes on only for the same frame, from a position inside the buffered bytes,
    // and with the bytes before it unchanged. Otherwise the saved window, clock and VOP count
    // would belong to other data, so everything starts afresh.
    if (la.bValid && la.nFrameAbs == nBase + static_cast<uint64_t>(nStart) &&
        la.nNextAbs >= nBase + static_cast<uint64_t>(nEnd) &&
        la.nNextAbs - nBase <= static_cast<uint64_t>(nSize) &&
        la.tail.Matches(pData, static_cast<int>(la.nNextAbs - nBase))) {
        nPos = static_cast<int>(la.nNextAbs - nBase);
    } else {
        la = LookAheadState();
        la.nFrameAbs = nBase + static_cast<uint64_t>(nStart);
        la.clock = clock;
    }
    const int nLimit = std::min(nSize, nEnd + kLookAheadBytes);
    // A code near the end of the bytes waits for the fields behind it.
    const int nScanTo = m_bFlushing ? nLimit : std::min(nLimit, nSize - kVopTimingBytes - 1);
    bool bDone = false;
    for (; nPos < nScanTo && !bDone; ++nPos) {
        la.nCode = (la.nCode << 8) | pData->GetByte(nPos);
        if (la.nCode == kGroupOfVop && nPos + 3 < nSize) {
            // Only the time base jumps; nLastTimeBase follows at the next VOP that is not a B VOP.
            la.clock.nTimeBase = GovSeconds(pData->GetByte(nPos + 1), pData->GetByte(nPos + 2),
                                            pData->GetByte(nPos + 3));
        } else if (la.nCode == kVop) {
            Mpeg4VopTiming vop;
            if (ReadVopAt(pData, nPos, la.clock, &vop) > 0) {
                ApplyVop(&la.clock, vop);
                ++la.nVops;
            }
            bDone = la.nVops >= kLookAheadVops;
        }
    }
    // Stopped by the end of the buffer, not by the limit: the state is saved so the next call need
    // not rescan up to 1 MiB. Once nLimit is reached, the step found so far has to do.
    if (!bDone && nPos < nLimit && !m_bFlushing) {
        la.bValid = true;
        la.nNextAbs = nBase + static_cast<uint64_t>(nPos);
        la.tail.Save(pData, nStart, nPos);
        return -1;
    }
    la.bValid = false;
    *pStep = la.clock.nStep;
    return 0;
}

// Reads the headers up to the VOP, finds the frame's end, then settles time and rate. Every return
// before m_clock is assigned leaves the clock untouched, so a retry does not apply the same VOP
// twice.
bool CRawMPEG4Stream::BuildVideoFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const int nSize = pData->GetSize();
    const int nAvail = nSize - nStart;
    if (nAvail < kMinFrameBytes && !m_bFlushing)
        return false;
    if (const int nNoEnd = GivenUpAgain(pData, nStart))
        return NoEndAnswer(nNoEnd, pFrame);
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nFrameSubType = FRAME_SUBTYPE_I;
    pFrame->nEncodeType = ENCODE_VIDEO_MPEG4;

    // The clock moves on a copy, kept once the frame is delivered: a frame
    // that waits for more bytes is read again from its start.
    Clock clock = m_clock;
    const int nHeadLen = std::min(nAvail, static_cast<int>(kMinFrameBytes));
    const uint8_t* pHead = pData->GetData(nStart, nHeadLen);
    if (pHead == nullptr)
        return false;
    Mpeg4LayerTiming layer = {};
    // Size is remembered in members because frames without a layer header carry none and take the
    // last known one.
    if (m_esParser.ParseLayer(pHead, static_cast<uint32_t>(nHeadLen), pFrame, &layer) == 0) {
        m_nWidth = pFrame->nWidth;
        m_nHeight = pFrame->nHeight;
    }
    if (layer.nIncrementWidth != 0) {
        if (layer.nResolution != clock.nResolution) {
            clock.nRecent = 0; // ticks of another length: steps start afresh
            clock.nStep = 0;
        }
        clock.nResolution = layer.nResolution;
        clock.nIncrementWidth = layer.nIncrementWidth;
        // The whole-number rate is cut off while the fraction keeps the exact value: 30000 ticks
        // with an increment of 1001 give 29 here and 30000/1001 below. 0 means the layer states no
        // fixed rate.
        clock.nLayerRate = layer.nFixedIncrement != 0
                               ? static_cast<int32_t>(layer.nResolution / layer.nFixedIncrement)
                               : 0;
        clock.layerRate = layer.nFixedIncrement != 0
                              ? RateFraction::Of(layer.nResolution, layer.nFixedIncrement)
                              : RateFraction();
    }

    // Headers up to the VOP (or the first 100 bytes). A field whose bytes
    // are not buffered yet waits for them; at the end of data it is left out.
    uint8_t byVolFlag = 0;
    int32_t nUserRate = 0;
    bool bVop = false;
    Mpeg4VopTiming vop = {FRAME_SUBTYPE_I, 0, 0};
    bool bVopTimed = false;
    uint32_t nCode = 0xFFFFFFFFu;
    int nPos = nStart;
    for (; nPos < nSize && !bVop && nPos - nStart <= kMinFrameBytes - 1; ++nPos) {
        nCode = (nCode << 8) | pData->GetByte(nPos);
        int nSkip = 0;
        if (nCode == kVideoObjectLayer) {
            const int nLen = std::min(kVolRateBytes, nSize - 1 - nPos);
            if (nLen < kVolRateBytes && !m_bFlushing)
                return false;
            FrameInfo stLayout;
            stLayout.nFrameRate = 0;
            if (const uint8_t* p = nLen > 0 ? pData->GetData(nPos + 1, nLen) : nullptr)
                m_esParser.ParseVOLFrameRate(p, nLen, &stLayout, &byVolFlag);
            // The maker's fixed layer layouts say where its encoders put the rate.
            if (stLayout.nFrameRate > 0) {
                // Replaces the rate from the layer's fixed increment, so the fraction that went
                // with that one is cleared too.
                clock.nLayerRate = stLayout.nFrameRate;
                clock.layerRate = RateFraction();
            }
        } else if (nCode == kUserData && byVolFlag == 0) {
            nSkip = 7;
            if (nPos + nSkip >= nSize) {
                if (!m_bFlushing)
                    return false;
                break;
            }
            // Only a fallback: it is used when neither the layer nor the VOP times give a rate.
            nUserRate = UserDataRate(pData->GetByte(nPos + 7));
        } else if (nCode == kGroupOfVop) {
            nSkip = 3;
            if (nPos + nSkip >= nSize) {
                if (!m_bFlushing)
                    return false;
                break;
            }
            const uint8_t b0 = pData->GetByte(nPos + 1);
            const uint8_t b1 = pData->GetByte(nPos + 2);
            const uint8_t b2 = pData->GetByte(nPos + 3);
            pFrame->stDateTime.nHour = b0 >> 3;
            pFrame->stDateTime.nMinute = ((b0 & 0x07) << 3) | (b1 >> 5);
            pFrame->stDateTime.nSecond = ((b1 & 0x0F) << 2) | (b2 >> 6); // behind a marker bit
            // Later VOPs count their modulo seconds from this absolute time, so it must be set
            // before the VOP of this frame is applied.
            clock.nTimeBase = GovSeconds(b0, b1, b2);
        } else if (nCode == kVop) {
            nSkip = 2;
            if (nPos + 1 >= nSize) {
                if (!m_bFlushing)
                    return false;
                break;
            }
            // The top two bits are the coding type: 0 is I, 2 is B, and both 1 and 3 count as P.
            switch (pData->GetByte(nPos + 1) >> 6) {
            case 0:
                pFrame->nFrameSubType = FRAME_SUBTYPE_I;
                break;
            case 2:
                pFrame->nFrameSubType = FRAME_SUBTYPE_B;
                break;
            default:
                pFrame->nFrameSubType = FRAME_SUBTYPE_P;
                break;
            }
            const int nRead = ReadVopAt(pData, nPos, clock, &vop);
            if (nRead < 0)
                return false;
            bVopTimed = nRead > 0;
            bVop = true;
        }
        if (nSkip != 0) {
            nPos += nSkip;
            // The skipped field bytes never entered the window; clearing it keeps bytes from
            // before and after the gap from joining into a false start code.
            nCode = 0xFFFFFFFFu;
        }
    }

    // The first frame code behind the headers ends the frame (no picture
    // code is waited for).
    const int nEnd = FindEnd(pData, nStart, nPos, true, kVop, false);
    if (nEnd < 0)
        return NoEndAnswer(nEnd, pFrame);

    pFrame->nTimeStamp = 0;
    int64_t nStep = 0;
    int64_t nTicks = 0;
    if (bVopTimed) {
        // Must be asked before ApplyVop, which puts this VOP into the recent list.
        const bool bFirstOfLayer = clock.nRecent == 0;
        nTicks = ApplyVop(&clock, vop);
        const int64_t nMs = nTicks * 1000 / clock.nResolution;
        // Masked to 31 bits so the time never turns negative; it wraps after about 24.8 days. 280
        // ticks at 25 a second give 11200 ms.
        pFrame->nTimeStamp = static_cast<int32_t>(nMs & 0x7FFFFFFF);
        nStep = clock.nStep;
        if (bFirstOfLayer && clock.nLayerRate == 0 &&
            LookAhead(pData, nStart, nEnd, clock, &nStep) < 0) {
            // The first VOP's rate comes from the VOPs behind it.
            if (nEnd >= nPos)
                HoldEnd(pData, nStart, nEnd);
            return false;
        }
    }

    if (TakeVideoFrame(pData, nStart, nEnd, STREAM_TYPE_RAW_MPEG4, pFrame) == nullptr)
        return false;
    // From here on the frame counts as delivered, so the clock may move on.
    m_clock = clock;
    pFrame->nWidth = m_nWidth;
    pFrame->nHeight = m_nHeight;
    // Order of trust: the layer's rate, the step between VOPs, the user data byte, then the last
    // known rate. A resolution of 30000 with a step of 1001 gives 29.
    int32_t nRate = clock.nLayerRate;
    RateFraction rate = clock.layerRate;
    if (nRate == 0 && nStep > 0)
        rate = RateFraction::Of(clock.nResolution, static_cast<uint64_t>(nStep));
    if (nRate == 0 && nStep > 0)
        nRate = static_cast<int32_t>(std::min<int64_t>(clock.nResolution / nStep, INT32_MAX));
    if (nRate == 0)
        nRate = nUserRate;
    // A frame without a rate of its own keeps the last known one.
    if (nRate != 0) {
        // Number and fraction are replaced together, so a frame without a rate inherits a matching
        // pair.
        m_nFrameRate = nRate;
        m_rate = rate;
    }
    pFrame->nFrameRate = m_nFrameRate;
    pFrame->nFrameRateNum = m_rate.nNum;
    pFrame->nFrameRateDen = m_rate.nDen;
    FillVideoInfo(pFrame);
    if (bVopTimed)
        m_times.StampVopTime(pFrame, nTicks, clock.nResolution);
    return true;
}

bool CRawMPEG4Stream::BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    return BuildAudioBlock(pData, nStart, pFrame, kAudioHeaderLen);
}

// Shared by both classes, which differ in nHeaderLen. Behind the start code come the codec at byte
// 4, the sample rate index at 5 and the payload length at 6 and 7, low byte first: 40 01 means 320
// bytes.
bool CRawMPEG4Stream::BuildAudioBlock(CLogicData* pData, int nStart, FrameInfo* pFrame,
                                      int nHeaderLen)
{
    const int nAvail = pData->GetSize() - nStart;
    if (nAvail < nHeaderLen)
        return false;
    const int nPayload = pData->GetByte(nStart + 6) | (pData->GetByte(nStart + 7) << 8);
    // Waits for four bytes more than the block itself, because CheckAudioFrameEnd reads the code
    // behind it; without them a good block at the buffer's end would be marked bad.
    if (nAvail < nPayload + nHeaderLen + 4)
        return false;
    const uint8_t byCodec = pData->GetByte(nStart + 4);
    uint8_t* pBytes = pData->GetData(nStart, nPayload + nHeaderLen);
    if (pBytes == nullptr)
        return false;
    pFrame->nFrameType = FRAME_TYPE_AUDIO;
    pFrame->nStreamType = STREAM_TYPE_OLD_KIND_LAST;
    pFrame->nFrameBodyLen = nPayload;
    pFrame->nFrameLen = nPayload + nHeaderLen;
    pFrame->nSampleRate = SampleRateOfIndex(pData->GetByte(nStart + 5));
    pFrame->nEncodeType = byCodec;
    pFrame->nChannels = 1;
    // Counted only after every check has passed, so a block that had to wait does not use up
    // several numbers.
    pFrame->nSequence = ++m_nAudioCount;
    pFrame->nBitsPerSample =
        (byCodec == ENCODE_AUDIO_PCM8 || byCodec == ENCODE_AUDIO_MAKER48) ? 8 : 16;
    pFrame->pFrame = pBytes;
    pFrame->pFrameBody = pBytes + nHeaderLen;
    return true;
}

bool CRawMPEG4Stream::CheckAudioFrameEnd(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    const int nPos = nStart + pFrame->nFrameLen;
    if (nPos + 4 > pData->GetSize())
        return false;
    // Put together high byte first, the form in which the frame codes are compared.
    const uint32_t nCode = static_cast<uint32_t>(pData->GetByte(nPos)) << 24 |
                           pData->GetByte(nPos + 1) << 16 | pData->GetByte(nPos + 2) << 8 |
                           pData->GetByte(nPos + 3);
    return IsSyncCode(nCode);
}

// ------------------------------------------------------- CRawMPEG4StreamEx

CRawMPEG4StreamEx::CRawMPEG4StreamEx() = default;

CRawMPEG4StreamEx::~CRawMPEG4StreamEx() = default;

bool CRawMPEG4StreamEx::BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    return BuildAudioBlock(pData, nStart, pFrame, kAudioHeaderLenEx);
}

bool CRawMPEG4StreamEx::CheckAudioFrameEnd(CLogicData* /*pData*/, int /*nStart*/,
                                           FrameInfo* /*pFrame*/)
{
    // With the check always passing, CheckFrame keeps the length stated in the header, whatever
    // follows the block.
    return true;
}

} // namespace StreamParser
} // namespace Kavro
