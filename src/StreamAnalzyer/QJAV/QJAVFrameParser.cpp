/*
 * Cuts a byte stream into QJAV or WXAV frames and gives their records presentation and decode
 * times before the sink gets them. IsStartCode leaves the matched code for BuildFrame, which fills
 * and stamps a record; CheckFrame judges it with the extension state BuildFrame left in m_stExt.
 * CallBackFrame at first holds records, with copies of their bytes, while the decode clock learns
 * the reorder depth; ReleaseWindow then sends them out in order, and later records pass straight
 * through. Flush must end the input, or held records and an incomplete last frame stay inside.
 */
#include "StreamAnalzyer/QJAV/QJAVFrameParser.h"

#include <cstring>
#include <limits>

#include "StreamAnalzyer/MediaHelper.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Seconds of a packed date and time counted from a fixed day (no time zone:
// only differences are used); false for fields out of range.
bool PackedSeconds(uint32_t nPacked, int64_t* pSeconds)
{
    // From the top: 6 bits year since 2000, 4 month, 5 day, 5 hour, 6 minute, 6 second.
    int64_t y = 2000 + (nPacked >> 26);
    const int64_t m = (nPacked >> 22) & 0x0F, d = (nPacked >> 17) & 0x1F;
    const int64_t h = (nPacked >> 12) & 0x1F, mi = (nPacked >> 6) & 0x3F, s = nPacked & 0x3F;
    if (m < 1 || m > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return false;
    // Days from 1 March of year 0 (years from March on, so that the leap
    // day ends a year).
    y -= m <= 2 ? 1 : 0;
    // With March as month 0, (153 * month + 2) / 5 is the number of days before the month: 0 for
    // March, 31 for April, 61 for May.
    const int64_t nDayOfYear = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t nDays = y * 365 + y / 4 - y / 100 + y / 400 + nDayOfYear;
    *pSeconds = ((nDays * 24 + h) * 60 + mi) * 60 + s;
    return true;
}

// Floor of a / b for b > 0.
int64_t FloorDiv(int64_t a, int64_t b)
{
    // Plain division rounds toward zero and would turn -1 / 65536 into 0; the floor is -1.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// Whether [p, p + nLen) lies inside [pOuter, pOuter + nOuterLen).
bool Inside(const uint8_t* p, int64_t nLen, const uint8_t* pOuter, int64_t nOuterLen)
{
    // Compared as integers because the pointers may belong to different buffers. The lengths are
    // compared by subtraction, so no end address is formed that could wrap.
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t b = reinterpret_cast<uintptr_t>(pOuter);
    return nLen >= 0 && nOuterLen >= 0 && a >= b && a - b <= static_cast<uintptr_t>(nOuterLen) &&
           static_cast<uintptr_t>(nLen) <= static_cast<uintptr_t>(nOuterLen) - (a - b);
}

} // namespace

// A last sequence of -1 means that no video frame was seen yet, so the first one cannot count as a
// gap.
CQJAVFrameParser::CQJAVFrameParser(const QJAVDialect& dialect)
    : m_nLastVideoSeq(-1), m_bLearning(true), m_nWindowPictures(0), m_nWindowBytes(0),
      m_nWindowStart(0), m_pData(nullptr), m_dialect(dialect), m_bEndOfData(false), m_byNoInput(0)
{
    std::memset(&m_stLastIFrame, 0, sizeof(m_stLastIFrame));
    std::memset(&m_stExt, 0, sizeof(m_stExt));
}

CQJAVFrameParser::~CQJAVFrameParser() = default;

int CQJAVFrameParser::ParseData(CLogicData* pData, IFrameCallBack* pSink)
{
    // Item data pointers handed out during the last input end here; a sink that needs the data
    // longer must copy it.
    m_copies.Clear();
    // Records released from the window were lent until this input.
    if (!m_bLearning)
        m_windowCopies.Clear();
    // Kept for HoldFrame and DeliverAt, which need the frame offsets but are not passed the
    // buffer.
    m_pData = pData;
    return CStreamParseBase::ParseData(pData, pSink);
}

int CQJAVFrameParser::GetStreamType()
{
    return m_dialect.nStreamType;
}

int CQJAVFrameParser::Flush(CLogicData* pData, IFrameCallBack* pSink)
{
    if (pData == nullptr || pSink == nullptr)
        return PARSER_ERR_PARAM;
    // No new bytes: what the last pass kept becomes the whole buffer.
    int nResult = PARSER_OK;
    if (pData->SetData(&m_byNoInput, 0) == PARSER_OK) {
        // Set for this one pass: NeedMore then gives up an incomplete frame instead of waiting for
        // bytes that will not come.
        m_bEndOfData = true;
        nResult = ParseData(pData, pSink);
        m_bEndOfData = false;
    }
    // A short stream may end before the window is full. There is no current record at this point,
    // hence the null.
    if (m_bLearning && !m_window.empty()) {
        m_pCallBack = pSink;
        ReleaseWindow(nullptr);
    }
    return nResult;
}

int CQJAVFrameParser::SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen)
{
    if (nKeyType == 1 && m_aes.SetKey(pKey, nKeyLen))
        return PARSER_OK;
    return PARSER_ERR_PARAM;
}

bool CQJAVFrameParser::IsStartCode(uint32_t nCode)
{
    if (!IsSyncCode(nCode))
        return false;
    // BuildFrame tells a frame from a lone trailer by this value alone.
    m_nStartCode = nCode;
    return true;
}

bool CQJAVFrameParser::IsSyncCode(uint32_t nCode)
{
    // The trailer magic counts as well, so a trailer without its frame is reported as a unit of
    // its own.
    return nCode == m_dialect.nFrameCode || nCode == m_dialect.nTrailerCode;
}

// For a trailer code the length runs from the start through the code's last byte (+ 1) and the 4
// length bytes: a start at 0 and a code at 92 to 95 give 95 + 5 = 100.
void CQJAVFrameParser::SetFrameLength(int nStart, uint32_t nCode, int nCodeLastPos,
                                      FrameInfo* pFrame)
{
    if (nCode == m_dialect.nFrameCode)
        CStreamParseBase::SetFrameLength(nStart, nCode, nCodeLastPos, pFrame);
    else if (nCode == m_dialect.nTrailerCode)
        pFrame->nFrameLen = nCodeLastPos - nStart + 5; // the frame ends behind the trailer's length
}

bool CQJAVFrameParser::FindFrameEnd(CLogicData* /*pData*/, int /*nStart*/, FrameInfo* /*pFrame*/)
{
    // No search is needed: BuildFrame takes the length from the header.
    return true;
}

bool CQJAVFrameParser::BadHeader(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    pFrame->nParseState = PARSE_STATE_BAD_HEADER;
    // Claims just the magic, whatever length the header states, so that frames inside a false
    // length are not given up with it.
    pFrame->nFrameLen = 4;
    pFrame->pFrame = pFrame->pFrameBody = pData->GetData(nStart, 4);
    pFrame->nFrameBodyLen = 0;
    return true;
}

bool CQJAVFrameParser::NeedMore(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    // False asks for more input and leaves the record unbuilt. At the end of the data the start is
    // given up as a bad header instead.
    if (!m_bEndOfData)
        return false;
    return BadHeader(pData, nStart, pFrame);
}

bool CQJAVFrameParser::BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    if (m_nStartCode == m_dialect.nTrailerCode) {
        // A trailer where a frame should begin.
        pFrame->nParseState = PARSE_STATE_LONE_TRAILER;
        pFrame->nFrameLen = 4;
        pFrame->pFrame = pFrame->pFrameBody = pData->GetData(nStart, 4);
        return true;
    }
    if (m_nStartCode != m_dialect.nFrameCode)
        return false;

    const int nAvail = pData->GetSize() - nStart;
    // A frame of 32 to 47 bytes at the very end of the input is thus built only during Flush.
    if (nAvail < QJAV_MIN_BUFFERED && !m_bEndOfData)
        return false;
    const uint8_t* pHeader = pData->GetData(nStart, QJAV_HEADER_LEN);
    if (pHeader == nullptr)
        return NeedMore(pData, nStart, pFrame);
    QJAVFrameHeader stHeader;
    std::memcpy(&stHeader, pHeader, sizeof(stHeader));
    const int nTotalLen = stHeader.nTotalLen;
    const int nExtLen = stHeader.byExtLen;
    // The checksum comes first, as the lengths mean nothing in a damaged header. An extension of
    // 20 bytes needs a total of at least 52, which also keeps the body length below from going
    // negative.
    if (!CheckHeaderSum(pHeader) || nTotalLen < 1 || nTotalLen > QJAV_MAX_FRAME_LEN ||
        nTotalLen < QJAV_MIN_FRAME_LEN + nExtLen)
        return BadHeader(pData, nStart, pFrame);
    if (nAvail < nTotalLen)
        return NeedMore(pData, nStart, pFrame);
    uint8_t* pBytes = pData->GetData(nStart, nTotalLen);
    if (pBytes == nullptr)
        return NeedMore(pData, nStart, pFrame);
    // A dialect without this test gets its trailer looked at in CheckFrame, where a bad one costs
    // the whole claimed length and not 4 bytes.
    if (m_dialect.bTrailerInBuild &&
        !CheckTrailer(pBytes + nTotalLen - QJAV_TRAILER_LEN, m_dialect.nTrailerCode, nTotalLen))
        return BadHeader(pData, nStart, pFrame);

    SetFrameKind(pFrame, stHeader.byFrameType, stHeader.bySubType);
    // Must come before ParseExtension, which subtracts item 0xB2's distance from it.
    pFrame->nSequence = static_cast<int32_t>(stHeader.nSequence);
    pFrame->nTimeStamp = stHeader.wTimeStamp;
    PackedTimeToDateTime(&pFrame->stDateTime, &stHeader.nDateTime);
    pFrame->stDateTime.nMilliSecond = 0;
    pFrame->nTimeFlags = 0;
    ParseExtension(m_dialect, pBytes + QJAV_HEADER_LEN, nExtLen, pFrame, &m_stExt, &m_copies);
    pFrame->nStreamType = m_stExt.bHas94 ? STREAM_TYPE_QJAV_EXT94 : m_dialect.nStreamType;

    pFrame->nFrameLen = nTotalLen;
    pFrame->pFrame = pBytes;
    pFrame->pFrameBody = pBytes + QJAV_HEADER_LEN + nExtLen;
    // The minimum length is header plus trailer: a total of 1000 with 20 extension bytes leaves a
    // body of 948.
    pFrame->nFrameBodyLen = nTotalLen - nExtLen - QJAV_MIN_FRAME_LEN;

    FillFromIFrame(&m_stLastIFrame, pFrame);
    StampFrame(stHeader.nDateTime, pFrame);
    // Item 0x89 states no length, so the whole body counts as encrypted. This needs the body
    // length set above and replaces a length from item 0x95 in the same frame.
    if (m_stExt.bHas89)
        pFrame->nEncryptLen = static_cast<uint32_t>(pFrame->nFrameBodyLen);
    // The bytes are decrypted in place in the parse buffer. The result is not needed: without a
    // key the frame goes on still encrypted.
    if (m_stExt.bHas95 && pFrame->nEncryptType == 1 && pFrame->nEncryptLen != 0)
        Kavro::StreamParser::DecryptPayload(&m_aes, pFrame);
    return true;
}

void CQJAVFrameParser::CheckSequence(FrameInfo* pFrame)
{
    // Frames of a recording with several streams are left out, as are audio and data frames.
    if (pFrame->nFrameType != FRAME_TYPE_VIDEO || pFrame->byStreamCount != 0)
        return;
    const uint32_t nSeq = static_cast<uint32_t>(pFrame->nSequence);
    const uint32_t nLast = static_cast<uint32_t>(m_nLastVideoSeq);
    // Unsigned arithmetic lets the number run past 0x7FFFFFFF and wrap to 0 without signed
    // overflow.
    if (m_nLastVideoSeq == -1 || nSeq == nLast + 1) {
        m_nLastVideoSeq = static_cast<int32_t>(nSeq);
        return;
    }
    if (nSeq == nLast)
        return;
    m_nLastVideoSeq = static_cast<int32_t>(nSeq);

    FrameInfo stLost;
    std::memset(&stLost, 0, sizeof(stLost));
    stLost.nFrameType = pFrame->nFrameType;
    // One record stands for the whole gap and carries the last missing number: 10 followed by 14
    // reports 13. It passes through CallBackFrame, so it keeps its place among held records.
    stLost.nSequence = static_cast<int32_t>(nSeq - 1);
    stLost.nParseState = PARSE_STATE_LOST_FRAMES;
    CallBackFrame(&stLost);
}

void CQJAVFrameParser::StampFrame(uint32_t nPackedDate, FrameInfo* pFrame)
{
    const bool bVideo = pFrame->nFrameType == FRAME_TYPE_VIDEO;
    // A stamp of 0 counts as none: the time flags stay 0 and the track is left as it was.
    if ((!bVideo && pFrame->nFrameType != FRAME_TYPE_AUDIO) || pFrame->nTimeStamp == 0)
        return;
    StampTrack& t = m_stamps[bVideo ? 0 : 1];
    const StampTrack& other = m_stamps[bVideo ? 1 : 0];
    // A kind's first stamp goes beside the other kind's last one.
    const StampTrack* pRef = t.bAny ? &t : (other.bAny ? &other : nullptr);
    const uint16_t wRaw = static_cast<uint16_t>(pFrame->nTimeStamp);
    int64_t nDate = 0;
    const bool bDate = PackedSeconds(nPackedDate, &nDate);
    int64_t nMs = wRaw;
    if (pRef != nullptr) {
        // The stamp turns every 65.536 s: the step is known only up to whole
        // turns. The dates (whole seconds) tell how many turns passed, so a
        // pause of a minute or more keeps its length; without dates the
        // nearest time is taken, a step back staying a step back.
        const int64_t kTurn = 65536;
        // The mask gives the step forward within one turn: 100 after 65500 is 136. A step back
        // shows up as nearly a whole turn: 900 after 1000 is 65436.
        const int64_t nStep = (int64_t(wRaw) - pRef->wRaw) & (kTurn - 1);
        const int64_t nExpected = bDate && pRef->bDate ? (nDate - pRef->nDate) * 1000 : 0;
        // Rounds to the turn count nearest to the dates. A step of 136 with dates 131 s apart
        // gives (131000 - 136 + 32768) / 65536 = 2 turns, so 131208 ms. Without dates a step of
        // 65436 gives -1 turn, so -100 ms.
        const int64_t nTurns = FloorDiv(nExpected - nStep + kTurn / 2, kTurn);
        nMs = pRef->nMs + nStep + nTurns * kTurn;
    }
    t.bAny = true;
    t.wRaw = wRaw;
    t.nMs = nMs;
    t.bDate = bDate;
    t.nDate = nDate;
    pFrame->nTimeFlags = bVideo ? FRAME_TIME_PTS | FRAME_TIME_DTS : FRAME_TIME_PTS;
    // One millisecond is 90 ticks of the 90 kHz clock. For pictures nDts is provisional: the
    // decode clock replaces it before delivery.
    pFrame->nPts = pFrame->nDts = nMs * 90;
}

bool CQJAVFrameParser::IsStampedPicture(const FrameInfo& frame)
{
    // The DTS flag is set by StampFrame for video alone. Records of lost frames are video without
    // it, so they do not disturb the clock.
    return frame.nFrameType == FRAME_TYPE_VIDEO && (frame.nTimeFlags & FRAME_TIME_DTS) != 0;
}

void CQJAVFrameParser::CallBackFrame(FrameInfo* pFrame)
{
    const bool bPicture = IsStampedPicture(*pFrame);
    if (!m_bLearning) {
        if (bPicture) {
            // Observe goes first because Next expects its picture to be known already. Nothing is
            // held any more, so there is no look-ahead to pass.
            m_decodeClock.Observe(pFrame->nPts);
            pFrame->nDts = m_decodeClock.Next(pFrame->nPts, std::numeric_limits<int64_t>::max());
        }
        CStreamParseBase::CallBackFrame(pFrame);
        return;
    }
    if (m_window.empty() && !bPicture) {
        CStreamParseBase::CallBackFrame(pFrame); // nothing to keep in order with yet
        return;
    }
    // The window opens with a stamped picture, whose time is the base for measuring the span.
    if (m_window.empty())
        m_nWindowStart = pFrame->nPts;
    if (bPicture)
        ++m_nWindowPictures;
    // Pictures at a low rate are not held for long: a live stream would wait.
    const bool bLong = (pFrame->nTimeFlags & FRAME_TIME_PTS) != 0 &&
                       (pFrame->nPts - m_nWindowStart > kWindowSpan ||
                        m_nWindowStart - pFrame->nPts > kWindowSpan);
    // HoldFrame stands last because it copies the record into the window. If an earlier test ends
    // the learning, or the hold fails, the current record goes out uncopied behind the held ones.
    if (m_nWindowPictures >= kWindowPictures || bLong || !HoldFrame(*pFrame))
        ReleaseWindow(pFrame);
}

bool CQJAVFrameParser::HoldFrame(const FrameInfo& frame)
{
    if (m_window.size() >= kWindowRecords || m_pData == nullptr)
        return false;
    HeldFrame held;
    held.stFrame = frame;
    // The buffer moves on while the record waits, so its offsets are noted now and put back by
    // DeliverAt.
    m_pData->GetFrameOffset(&held.nBodyOffset, &held.nFrameOffset);
    FrameInfo& f = held.stFrame;
    bool bOk = true;
    int64_t nBytes = 0;
    const auto copy = [&](uint8_t*& p, int64_t nLen) {
        if (p == nullptr)
            return;
        // A pointer without a length would dangle once the input is gone, so it is dropped.
        if (nLen <= 0) {
            p = nullptr;
            return;
        }
        nBytes += nLen;
        // Tested before the copy is made, counting both the window so far and the earlier parts of
        // this record.
        if (m_nWindowBytes + nBytes > kWindowBytes) {
            bOk = false;
            return;
        }
        p = m_windowCopies.AddBlock(p, static_cast<int>(nLen));
        bOk = bOk && p != nullptr;
    };
    const bool bBodyInFrame = f.pFrame != nullptr && f.pFrameBody != nullptr &&
                              Inside(f.pFrameBody, f.nFrameBodyLen, f.pFrame, f.nFrameLen);
    // Worked out before the copying, which replaces f.pFrame and would make the difference
    // meaningless.
    const ptrdiff_t nBodyOffset = bBodyInFrame ? f.pFrameBody - f.pFrame : 0;
    copy(f.pFrame, f.nFrameLen);
    // A body inside its frame shares the frame's copy, which saves memory and keeps the two
    // pointers in step.
    if (bBodyInFrame)
        f.pFrameBody = f.pFrame != nullptr ? f.pFrame + nBodyOffset : nullptr;
    else
        copy(f.pFrameBody, f.nFrameBodyLen);
    copy(f.pExt9CData, f.wExt9CLen);
    copy(f.pExtB0Data, f.byExtB0Len);
    copy(f.pExtB1Data, f.byExtB1Len);
    copy(f.pCodecData, f.nCodecDataLen);
    // A failed hold leaves its copies behind until the next input: the
    // record itself goes out from the parse buffer.
    if (!bOk)
        return false;
    // Counted only when the whole record was held.
    m_nWindowBytes += nBytes;
    m_window.push_back(held);
    return true;
}

void CQJAVFrameParser::ReleaseWindow(FrameInfo* pCurrent)
{
    m_bLearning = false;
    std::vector<HeldFrame> window;
    // The records move to a local first, so the member is already empty when the sink is called.
    window.swap(m_window);
    const auto at = [&](size_t i) -> FrameInfo& {
        return i < window.size() ? window[i].stFrame : *pCurrent;
    };
    const size_t nCount = window.size() + (pCurrent != nullptr ? 1 : 0);
    // The lowest presentation time of the pictures behind each one.
    std::vector<int64_t> ahead(nCount + 1, std::numeric_limits<int64_t>::max());
    // Runs backwards to carry the minimum along: times 0, 120, 40, 80 give 0, 40, 40, 80. An entry
    // includes its own picture, so the call of Next below takes the entry behind it.
    for (size_t i = nCount; i-- > 0;) {
        ahead[i] = ahead[i + 1];
        if (IsStampedPicture(at(i)) && at(i).nPts < ahead[i])
            ahead[i] = at(i).nPts;
    }
    // A pass of its own: the whole window is observed before the first decode time is given, so
    // even the first pictures use the depth learned from it.
    for (size_t i = 0; i < nCount; ++i)
        if (IsStampedPicture(at(i)))
            m_decodeClock.Observe(at(i).nPts);
    for (size_t i = 0; i < nCount; ++i)
        if (IsStampedPicture(at(i)))
            at(i).nDts = m_decodeClock.Next(at(i).nPts, ahead[i + 1]);

    // Read before the held records go out, since DeliverAt moves the buffer's frame position.
    uint64_t nBody = 0, nFrame = 0;
    if (m_pData != nullptr)
        m_pData->GetFrameOffset(&nBody, &nFrame);
    for (HeldFrame& held : window)
        DeliverAt(&held.stFrame, held.nBodyOffset, held.nFrameOffset);
    if (pCurrent != nullptr)
        DeliverAt(pCurrent, nBody, nFrame);
    // The byte copies stay until ParseData runs again, as the sink may still use them.
    m_nWindowPictures = 0;
    m_nWindowBytes = 0;
}

void CQJAVFrameParser::DeliverAt(FrameInfo* pFrame, uint64_t nBodyOffset, uint64_t nFrameOffset)
{
    // The sink asks the buffer for the frame's offsets; positions before the
    // buffer's start are negative and give the same offsets back.
    if (m_pData != nullptr) {
        // A frame at offset 1000 with the buffer now starting at 5000 gets position -4000; adding
        // the base gives 1000 again.
        const uint64_t nBase = m_pData->GetStreamOffset();
        m_pData->SetFramePos(static_cast<int64_t>(nBodyOffset - nBase),
                             static_cast<int64_t>(nFrameOffset - nBase));
    }
    CStreamParseBase::CallBackFrame(pFrame);
}

void CQJAVFrameParser::CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame)
{
    // Comes before the checks that return early, so a gap is reported even when the frame behind
    // it is damaged.
    CheckSequence(pFrame);

    const uint8_t* pHeader = pData->GetData(nStart, QJAV_HEADER_LEN);
    if (pHeader == nullptr)
        return;
    const int nTotalLen = pFrame->nFrameLen;
    // A length below 32 has no room for a trailer; the code is then 0, which matches neither
    // dialect.
    const uint8_t* pTrailer =
        nTotalLen >= QJAV_MIN_FRAME_LEN
            ? pData->GetData(nStart + nTotalLen - QJAV_TRAILER_LEN, QJAV_TRAILER_LEN)
            : nullptr;
    const uint32_t nTrailerCode = pTrailer == nullptr
                                      ? 0
                                      : (static_cast<uint32_t>(pTrailer[0]) << 24) |
                                            (pTrailer[1] << 16) | (pTrailer[2] << 8) | pTrailer[3];
    if (nTrailerCode != m_dialect.nTrailerCode) {
        // The whole claimed length is given up; the body covers all of it.
        pFrame->nParseState = PARSE_STATE_BAD_HEADER;
        pFrame->nFrameBodyLen = nTotalLen > 0 ? nTotalLen : 0;
        return;
    }
    if (!CheckHeaderSum(pHeader)) {
        pFrame->nParseState = PARSE_STATE_HEADER_CHECKSUM;
        return;
    }
    // The magic has matched above, so a failure here means that the trailer's length differs from
    // the frame's.
    if (!CheckTrailer(pTrailer, m_dialect.nTrailerCode, nTotalLen)) {
        pFrame->nParseState = PARSE_STATE_BAD_TRAILER;
        return;
    }
    // The sum is taken over the payload as it stands, so frames marked encrypted are left out. It
    // must run before ParseInnerBlock, which moves and shortens the body.
    if (m_stExt.bHas88 && pFrame->nEncryptType == 0 &&
        !CheckPayloadSum(m_stExt, pFrame->pFrameBody, pFrame->nFrameBodyLen)) {
        pFrame->nParseState = PARSE_STATE_BODY_CHECKSUM;
        return;
    }
    if (pHeader[5] == 6 && !ParseInnerBlock(pFrame))
        pFrame->nParseState = PARSE_STATE_BAD_INNER_BLOCK;
}

int CQJAVFrameParser::ParseOneFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    if (pIndex == nullptr || pFrame == nullptr || pFrame->pFrame == nullptr)
        return PARSER_ERR_PARAM;
    const int nLen = pFrame->nFrameLen;
    if (nLen < QJAV_HEADER_LEN)
        return PARSER_ERR_PARAM;
    uint8_t* pBytes = pFrame->pFrame;
    QJAVFrameHeader stHeader;
    std::memcpy(&stHeader, pBytes, sizeof(stHeader));
    const uint32_t nMagic =
        (static_cast<uint32_t>(pBytes[0]) << 24) | (pBytes[1] << 16) | (pBytes[2] << 8) | pBytes[3];
    const int nExtLen = stHeader.byExtLen;
    if (nMagic != m_dialect.nFrameCode || nLen - QJAV_HEADER_LEN < nExtLen)
        return PARSER_ERR_PARAM;
    // The room includes the trailer. With 500 bytes and a 20-byte extension it is 456, and the
    // body is 448.
    const int64_t nRoom = static_cast<int64_t>(nLen) - QJAV_HEADER_LEN - nExtLen;
    int64_t nBodyLen = nRoom - QJAV_TRAILER_LEN;
    // If the header states another length, its claim decides, up to the room: 400 gives 400 - 20 -
    // 32 = 348, while 1000 claims 948 and is cut to 456.
    if (stHeader.nTotalLen != nLen) {
        const int64_t nClaimed =
            static_cast<int64_t>(stHeader.nTotalLen) - nExtLen - QJAV_MIN_FRAME_LEN;
        nBodyLen = nClaimed < nRoom ? nClaimed : nRoom;
    }
    // A length that leaves no room for the trailer (or claims less than
    // nothing) is a damaged frame, never a body reaching past the bytes.
    if (nBodyLen < 0)
        return PARSER_ERR_PARAM;

    // Ends the item data pointers of records parsed before this call.
    m_copies.Clear();
    SetFrameKind(pFrame, stHeader.byFrameType, stHeader.bySubType);
    ParseExtension(m_dialect, pBytes + QJAV_HEADER_LEN, nExtLen, pFrame, &m_stExt, &m_copies);
    pFrame->pFrameBody = pBytes + QJAV_HEADER_LEN + nExtLen;
    pFrame->nFrameBodyLen = static_cast<int32_t>(nBodyLen);
    return PARSER_OK;
}

bool CQJAVFrameParser::DecryptPayload(FrameInfo* pFrame)
{
    // The qualified name picks the free function; a plain call would find this method first.
    return Kavro::StreamParser::DecryptPayload(&m_aes, pFrame);
}

} // namespace StreamParser
} // namespace Kavro
