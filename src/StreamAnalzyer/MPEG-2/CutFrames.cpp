#include "StreamAnalzyer/MPEG-2/CutFrames.h"

#include <algorithm>
#include <cstring>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/StartCodeScan.h"
#include "StreamAnalzyer/MPEG-2/VideoESParser.h"
#include "StreamAnalzyer/SPLog.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

namespace {

// First i in [nFrom, nLimit - 3] where 00 00 01 begins; -1 when none.
int FindStartCode(const uint8_t* pData, int nFrom, int nLimit)
{
    return FindStartCode3(pData, nFrom, nLimit);
}

// The byte behind the first start code (3 or 4 bytes) at the start of the
// data, -1 when the data does not begin with one or ends there.
int UnitCode(const uint8_t* pData, int nLen, int* pnHeaderPos = nullptr)
{
    int nPos = -1;
    if (nLen >= 4 && pData[0] == 0 && pData[1] == 0 && pData[2] == 1)
        nPos = 3;
    else if (nLen >= 5 && pData[0] == 0 && pData[1] == 0 && pData[2] == 0 && pData[3] == 1)
        nPos = 4;
    if (nPos < 0)
        return -1;
    if (pnHeaderPos != nullptr)
        *pnHeaderPos = nPos;
    return pData[nPos];
}

// H.264 nal_ref_idc rule: some NAL types require it set, others require it clear.
bool H264NalCounts(int nType, int nRef)
{
    switch (nType) {
    case 5:
    case 7:
    case 8:
    case 13:
        return nRef > 0;
    case 6:
    case 9:
    case 10:
    case 11:
    case 12:
        return nRef == 0;
    default:
        return true;
    }
}

// Masks of ScanCodecSignatures that name a parameter set (not a slice).
bool HasParamSetBits(uint8_t bySvac, uint8_t byH264, uint8_t byH265)
{
    return (bySvac & 3) != 0 || (byH264 & 3) != 0 || (byH265 & 7) != 0;
}

// Earliest parameter set of a codec whose parameter sets the masks saw.
int FindAnyParamSetStart(const uint8_t* pData, int nLen, uint8_t bySvac, uint8_t byH264,
                         uint8_t byH265)
{
    int nFirst = -1;
    const struct {
        bool bSeen;
        int nCodec;
    } kinds[] = {{(bySvac & 3) != 0, ENCODE_VIDEO_SVAC},
                 {(byH264 & 3) != 0, ENCODE_VIDEO_H264},
                 {(byH265 & 7) != 0, ENCODE_VIDEO_H265}};
    for (const auto& k : kinds) {
        if (!k.bSeen)
            continue;
        const int p = CCutFrames::FindParamSetStart(pData, nLen, k.nCodec);
        if (p >= 0 && (nFirst < 0 || p < nFirst))
            nFirst = p;
    }
    return nFirst;
}

} // namespace

CCutFrames::CCutFrames()
    : m_pESParser(nullptr), m_nEncodeType(0), m_pSink(nullptr), m_nStructure(0), m_bySvacMask(0),
      m_byH264Mask(0), m_byH265Mask(0), m_bHasPicture(0), m_nScanPos(0), m_nPictureStart(0),
      m_bFrameHasPTS(false), m_nFramePTS(0), m_bFrameHasDTS(false), m_nFrameDTS(0), m_nFrameTag(0), m_nPosTag(0), m_bLastPTS(false), m_nLastPTS(0),
      m_bPrivateDelivered(false)
{
    m_frame.Reserve(kFrameReserve);
    m_history.Reserve(kHistoryReserve);
}

CCutFrames::~CCutFrames()
{
    delete m_pESParser;
}

int CCutFrames::GetESEncodeType()
{
    return m_pESParser != nullptr ? m_pESParser->GetEncodeType() : 0;
}

bool CCutFrames::GetFramePTS(uint64_t* pPTS) const
{
    if (pPTS == nullptr)
        return false;
    if (m_bFrameHasPTS) {
        *pPTS = m_nFramePTS;
        return true;
    }
    if (m_bLastPTS) {
        *pPTS = m_nLastPTS;
        return true;
    }
    return false;
}

bool CCutFrames::GetOwnTimes(uint64_t* pPTS, bool* pbHasDTS, uint64_t* pDTS) const
{
    if (!m_bFrameHasPTS || pPTS == nullptr || pbHasDTS == nullptr || pDTS == nullptr)
        return false;
    *pPTS = m_nFramePTS;
    *pbHasDTS = m_bFrameHasDTS;
    *pDTS = m_nFrameDTS;
    return true;
}

bool CCutFrames::CreateESParser()
{
    if (m_pESParser == nullptr)
        NewVideoESParser(m_nEncodeType, &m_pESParser);
    return m_pESParser != nullptr;
}

// ------------------------------------------------------------ codec detection

void CCutFrames::ScanCodecSignatures(const uint8_t* pData, int nLen, uint8_t* pSvacMask,
                                     uint8_t* pH264Mask, uint8_t* pH265Mask)
{
    if (pData == nullptr || pSvacMask == nullptr || pH264Mask == nullptr || pH265Mask == nullptr)
        return;
    uint32_t nCode = 0xFFFFFFFFu;
    for (int i = 0; i < nLen; ++i) {
        nCode = (nCode << 8) | pData[i];
        if ((nCode >> 8) != 0x000001u)
            continue;
        const int b = static_cast<int>(nCode & 0xFF);
        if (b == 0xB0 || b == 0xB6) {
            m_nEncodeType = ENCODE_VIDEO_MPEG4;
            return;
        }
        if (b == 0xB3 || b == 0xB5 || b == 0xB8) {
            m_nEncodeType = ENCODE_VIDEO_MPEG2;
            return;
        }
        if ((b & 0x80) != 0)
            continue; // no codec below uses such a header byte

        const int k = (b >> 2) & 0x0F;
        if (k == 7)
            *pSvacMask |= 1;
        else if (k == 8)
            *pSvacMask |= 2;
        else if (k == 2 || k == 4)
            *pSvacMask |= 4;
        if ((m_bySvacMask | *pSvacMask) == 7) {
            m_nEncodeType = ENCODE_VIDEO_SVAC;
            return;
        }

        const int t = b & 0x1F;
        if (H264NalCounts(t, (b >> 5) & 3)) {
            if (t == 7)
                *pH264Mask |= 1;
            else if (t == 8)
                *pH264Mask |= 2;
            // Any picture after the sets (a stream need not hold an IDR); a
            // non-IDR slice before them is the tail of a frame begun earlier.
            else if (t == 5 || (t == 1 && ((m_byH264Mask | *pH264Mask) & 3) == 3))
                *pH264Mask |= 4;
        }
        if ((m_byH264Mask | *pH264Mask) == 7) {
            m_nEncodeType = ENCODE_VIDEO_H264;
            return;
        }

        const int u = (b >> 1) & 0x3F;
        if (u == 32)
            *pH265Mask |= 1;
        else if (u == 33)
            *pH265Mask |= 2;
        else if (u == 34)
            *pH265Mask |= 4;
        else if (u >= 16 && u <= 21)
            *pH265Mask |= 8;
        else if (u == 39 || u == 40)
            *pH265Mask |= 16;
        if (((m_byH265Mask | *pH265Mask) & 0x0F) == 0x0F) {
            m_nEncodeType = ENCODE_VIDEO_H265;
            return;
        }
    }
}

int CCutFrames::FindParamSetStart(const uint8_t* pData, int nLen, int nEncodeType)
{
    if (pData == nullptr)
        return -1;
    if (nEncodeType != ENCODE_VIDEO_H264 && nEncodeType != ENCODE_VIDEO_SVAC &&
        nEncodeType != ENCODE_VIDEO_H265)
        return -1;
    uint32_t nCode = 0xFFFFFFFFu;
    for (int i = 0; i < nLen - 4; ++i) {
        nCode = (nCode << 8) | pData[i];
        if ((nCode >> 8) != 0x000001u)
            continue;
        const int b = static_cast<int>(nCode & 0xFF);
        bool bParamSet = false;
        if (nEncodeType == ENCODE_VIDEO_H264) {
            const int t = b & 0x1F;
            bParamSet = t == 7 || t == 8 || t == 9;
        } else if (nEncodeType == ENCODE_VIDEO_SVAC) {
            const int k = (b >> 2) & 0x0F;
            bParamSet = k == 7 || k == 8;
        } else {
            const int u = (b >> 1) & 0x3F;
            bParamSet = u >= 32 && u <= 35;
        }
        if (bParamSet)
            return (i >= 4 && pData[i - 4] == 0) ? i - 4 : i - 3;
    }
    return -1;
}

bool CCutFrames::DetectEncodeType(const uint8_t* pData, int nLen, const PESPayloadInfo& stTimes)
{
    if (pData == nullptr || nLen <= 0)
        return false;
    uint8_t m1 = 0;
    uint8_t m2 = 0;
    uint8_t m3 = 0;
    ScanCodecSignatures(pData, nLen, &m1, &m2, &m3);
    const int nOldSize = m_frame.GetSize();
    switch (m_nEncodeType) {
    case ENCODE_VIDEO_MPEG4:
    case ENCODE_VIDEO_MPEG2:
        if (m_frame.Append(pData, nLen) != 0)
            SP_LOG(SP_LOG_ERROR, "Dynamic Buffer append buffer error.\n");
        NoteTimes(MarkOf(nOldSize, stTimes));
        return true;
    case ENCODE_VIDEO_H264:
    case ENCODE_VIDEO_SVAC:
    case ENCODE_VIDEO_H265: {
        if (m1 == 7 || m2 == 7 || (m3 & 0x0F) == 0x0F) {
            if (m_frame.Append(pData, nLen) != 0)
                SP_LOG(SP_LOG_ERROR, "Dynamic Buffer append buffer error.\n");
            NoteTimes(MarkOf(nOldSize, stTimes));
            return true;
        }
        // The parameter sets came in earlier small packets: the bytes from
        // there on keep the stamps of the packets they came in.
        const int p = FindParamSetStart(m_history.GetData(), m_history.GetSize(), m_nEncodeType);
        if (p < 0)
            return false;
        const int nHistoryLen = m_history.GetSize() - p;
        if (m_frame.Append(m_history.GetData() + p, nHistoryLen) != 0 ||
            m_frame.Append(pData, nLen) != 0)
            SP_LOG(SP_LOG_ERROR, "Dynamic Buffer append buffer error.\n");
        PayloadMark stFirst = {nOldSize, false, 0, false, 0, stTimes.nTag};
        for (const PayloadMark& stMark : m_historyMarks)
            if (stMark.nPos <= p)
                stFirst = stMark;
        stFirst.nPos = nOldSize;
        NoteTimes(stFirst);
        for (const PayloadMark& stMark : m_historyMarks) {
            if (stMark.nPos <= p)
                continue;
            PayloadMark stMoved = stMark;
            stMoved.nPos = nOldSize + stMark.nPos - p;
            NoteTimes(stMoved);
        }
        NoteTimes(MarkOf(nOldSize + nHistoryLen, stTimes));
        m_historyMarks.clear();
        return true;
    }
    case 0:
        break;
    default:
        return false;
    }
    if (m_history.GetSize() > kHistoryLimit) {
        ClearHistory();
        return false;
    }
    // Parameter sets travel in small packets, so only those are remembered,
    // unless parameter sets were seen: then the packets behind them (a large
    // SEI, say) are kept too, and a large packet is kept from its first
    // parameter set on.
    int nKeepFrom = 0;
    if (nLen > kHistoryPacketLimit && !HasParamSetBits(m_bySvacMask, m_byH264Mask, m_byH265Mask)) {
        nKeepFrom =
            HasParamSetBits(m1, m2, m3) ? FindAnyParamSetStart(pData, nLen, m1, m2, m3) : -1;
        if (nKeepFrom < 0) {
            ClearHistory();
            return false;
        }
    }
    NoteHistoryTimes(m_history.GetSize(), stTimes);
    if (m_history.Append(pData + nKeepFrom, nLen - nKeepFrom) != 0)
        SP_LOG(SP_LOG_ERROR, "Dynamic Buffer append buffer error.\n");
    m_bySvacMask |= m1;
    m_byH264Mask |= m2;
    m_byH265Mask |= m3;
    return false;
}

bool CCutFrames::IsSvacFrameStart(const uint8_t* pData, int nLen)
{
    if (pData == nullptr || nLen < 5)
        return false;
    const int h = UnitCode(pData, nLen);
    if (h < 0 || (h & 0x80) != 0)
        return false;
    const int k = (h >> 2) & 0x0F;
    return k == 1 || k == 2 || k == 3 || k == 4 || k == 5 || k == 7 || k == 8;
}

// ------------------------------------------------------------ unit classes

bool CCutFrames::HasPicture(const uint8_t* pData, int nLen)
{
    if (m_pESParser == nullptr || pData == nullptr || nLen <= 0)
        return false;
    switch (m_nEncodeType) {
    case ENCODE_VIDEO_MPEG2: {
        // A picture header or a slice; the sequence and GOP headers that
        // precede a picture do not count.
        const int c = UnitCode(pData, nLen);
        return c >= 0x00 && c <= 0xAF;
    }
    case ENCODE_VIDEO_MPEG4:
    case ENCODE_VIDEO_H264:
    case ENCODE_VIDEO_SVAC:
    case ENCODE_VIDEO_H265:
        return m_pESParser->HasPicture(pData, static_cast<uint32_t>(nLen));
    default:
        return false;
    }
}

bool CCutFrames::IsFrameStart(const uint8_t* pData, int nLen)
{
    if (m_pESParser == nullptr || pData == nullptr || nLen <= 0)
        return false;
    switch (m_nEncodeType) {
    case ENCODE_VIDEO_MPEG2: {
        // Sequence header, GOP header or picture header.
        const int c = UnitCode(pData, nLen);
        return c == 0xB3 || c == 0xB8 || c == 0x00;
    }
    case ENCODE_VIDEO_MPEG4: {
        // Visual object sequence, visual object, VO/VOL, GOV or VOP.
        const int c = UnitCode(pData, nLen);
        return (c >= 0x00 && c <= 0x2F) || c == 0xB0 || c == 0xB3 || c == 0xB5 || c == 0xB6;
    }
    case ENCODE_VIDEO_H264:
        return m_pESParser->IsFrameStart(pData, static_cast<uint32_t>(nLen));
    case ENCODE_VIDEO_H265: {
        if (!m_pESParser->IsFrameStart(pData, static_cast<uint32_t>(nLen)))
            return false;
        // A slice segment other than the first of its picture continues it.
        int nHeader = 0;
        const int c = UnitCode(pData, nLen, &nHeader);
        if (c < 0 || !CH265ESParser::IsSliceNalu((c >> 1) & 0x3F))
            return true;
        return nHeader + 2 < nLen && (pData[nHeader + 2] & 0x80) != 0;
    }
    case ENCODE_VIDEO_SVAC:
        return IsSvacFrameStart(pData, nLen);
    default:
        return false;
    }
}

// ------------------------------------------------------------ frame buffer

void CCutFrames::BeginFrame(const PESPayloadInfo& stTimes)
{
    BeginFrame(MarkOf(0, stTimes));
}

void CCutFrames::BeginFrame(const PayloadMark& stMark)
{
    m_bFrameHasPTS = stMark.bHasPTS;
    m_nFramePTS = stMark.nPTS;
    m_bFrameHasDTS = stMark.bHasPTS && stMark.bHasDTS;
    m_nFrameDTS = m_bFrameHasDTS ? stMark.nDTS : 0;
    m_nFrameTag = m_nPosTag = stMark.nTag;
    if (stMark.bHasPTS) {
        m_bLastPTS = true;
        m_nLastPTS = stMark.nPTS;
    }
}

CCutFrames::PayloadMark CCutFrames::MarkOf(int32_t nPos, const PESPayloadInfo& stTimes)
{
    PayloadMark stMark = {nPos, false, 0, false, 0, stTimes.nTag};
    stMark.bHasPTS = stTimes.byHasPTS != 0;
    stMark.nPTS = stMark.bHasPTS ? stTimes.nPTS : 0;
    stMark.bHasDTS = stMark.bHasPTS && stTimes.byHasDTS != 0;
    stMark.nDTS = stMark.bHasDTS ? stTimes.nDTS : 0;
    return stMark;
}

void CCutFrames::NoteTimes(const PayloadMark& stMark)
{
    if (stMark.nPos == 0)
        BeginFrame(stMark);
    else
        m_marks.push_back(stMark);
}

void CCutFrames::NoteHistoryTimes(int32_t nPos, const PESPayloadInfo& stTimes)
{
    const PayloadMark stMark = MarkOf(nPos, stTimes);
    if (!stMark.bHasPTS && !m_historyMarks.empty() && !m_historyMarks.back().bHasPTS &&
        m_historyMarks.back().nTag == stMark.nTag)
        return;
    if (m_historyMarks.size() >= static_cast<size_t>(kMaxHistoryMarks)) {
        // So many stamped packets without a picture: their stamps are not kept.
        m_historyMarks.clear();
        m_historyMarks.push_back({0, false, 0, false, 0, stMark.nTag});
        if (stMark.bHasPTS)
            m_historyMarks.push_back(stMark);
        return;
    }
    m_historyMarks.push_back(stMark);
}

void CCutFrames::ClearHistory()
{
    m_history.Clear();
    m_historyMarks.clear();
    m_bySvacMask = m_byH264Mask = m_byH265Mask = 0;
}

void CCutFrames::ClearFrame()
{
    m_frame.Clear();
    m_bHasPicture = 0;
    m_nStructure = 0;
    m_nScanPos = 0;
    m_units.clear();
    m_nPictureStart = 0;
    m_marks.clear();
}

int CCutFrames::AppendPayload(const uint8_t* pData, int nLen, const PESPayloadInfo& stTimes)
{
    if (pData == nullptr || nLen <= 0)
        return 0;
    if (m_frame.GetSize() > kMaxFrameSize - nLen) {
        SP_LOG(SP_LOG_ERROR, "Video frame above %d bytes without a frame start, dropped.\n",
               kMaxFrameSize);
        ClearFrame();
    }
    const int nOldSize = m_frame.GetSize();
    if (m_frame.Append(pData, nLen) != 0)
        return PARSER_ERR_NO_MEMORY;
    NoteTimes(MarkOf(nOldSize, stTimes));
    return 0;
}

void CCutFrames::ConsumeMarks(int nPos, bool bTake)
{
    size_t k = 0;
    bool bFound = false;
    PayloadMark stLast = {0, false, 0, false, 0, 0};
    for (; k < m_marks.size() && m_marks[k].nPos <= nPos; ++k) {
        stLast = m_marks[k];
        bFound = true;
        if (stLast.bHasPTS) {
            m_bLastPTS = true;
            m_nLastPTS = stLast.nPTS;
        }
    }
    m_marks.erase(m_marks.begin(), m_marks.begin() + static_cast<std::ptrdiff_t>(k));
    if (bFound)
        m_nPosTag = stLast.nTag;
    if (bTake) {
        m_nFrameTag = m_nPosTag;
        m_bFrameHasPTS = bFound && stLast.bHasPTS;
        m_nFramePTS = m_bFrameHasPTS ? stLast.nPTS : 0;
        m_bFrameHasDTS = m_bFrameHasPTS && stLast.bHasDTS;
        m_nFrameDTS = m_bFrameHasDTS ? stLast.nDTS : 0;
    }
}

void CCutFrames::RemoveFront(int nLen)
{
    const int nSize = m_frame.GetSize();
    if (nLen <= 0 || nLen > nSize)
        return;
    m_frame.DropFront(nLen);
    m_nScanPos = std::max(m_nScanPos - nLen, 0);
    // The codes of the removed bytes go; the rest move with their bytes.
    size_t nGone = 0;
    while (nGone < m_units.size() && m_units[nGone] < nLen)
        ++nGone;
    m_units.erase(m_units.begin(), m_units.begin() + static_cast<std::ptrdiff_t>(nGone));
    for (int32_t& nUnit : m_units)
        nUnit -= nLen;
    m_nPictureStart = 0;
    ConsumeMarks(nLen, true);
    for (PayloadMark& stMark : m_marks)
        stMark.nPos -= nLen;
}

void CCutFrames::DeliverRecord(FrameInfo* pFrame, int nLen, int nDeinterlace)
{
    pFrame->nFrameType = FRAME_TYPE_VIDEO;
    pFrame->nStreamType = STREAM_TYPE_PS_CUT;
    pFrame->pFrameBody = m_frame.GetData();
    pFrame->pFrame = m_frame.GetData();
    pFrame->nFrameBodyLen = nLen;
    pFrame->nFrameLen = nLen;
    pFrame->nDeinterlace = nDeinterlace;
    if (m_pSink != nullptr)
        m_pSink->OnFrame(pFrame);
}

void CCutFrames::ParseScanned(int nLen, FrameInfo* pFrame)
{
    if (m_nEncodeType == ENCODE_VIDEO_H264 && m_pESParser->GetEncodeType() == ENCODE_VIDEO_H264)
        static_cast<CH264ESParser*>(m_pESParser)
            ->ParseWithStarts(m_frame.GetData(), nLen, m_units.data(), m_units.size(), pFrame);
    else
        m_pESParser->Parse(m_frame.GetData(), static_cast<uint32_t>(nLen), pFrame);
}

void CCutFrames::ParseRecord(int nLen, FrameInfo* pFrame)
{
    std::memset(pFrame, 0, sizeof(*pFrame));
    pFrame->nEncodeType = m_nEncodeType;
    ParseScanned(nLen, pFrame);
    pFrame->nFrameSubType = m_pESParser->GetSubType(m_frame.GetData(), static_cast<uint32_t>(nLen));
}

int CCutFrames::PictureStructure(int nStart, int nEnd, FrameInfo* pWhole, bool* pbWholeParsed)
{
    // Only the picture from nStart counts: the MPEG-2 parser describes the
    // first picture of its data, and the H.264 parser gives P and B pictures
    // the last I picture's structure, so H.264 asks the slices.
    *pbWholeParsed = false;
    const uint8_t* pData = m_frame.GetData() + nStart;
    const int nLen = nEnd - nStart;
    if (nStart == 0) {
        // Also lets the parser read the parameter sets in front of the slices.
        ParseRecord(nEnd, pWhole);
        *pbWholeParsed = true;
    }
    if (m_nEncodeType == ENCODE_VIDEO_H264) {
        // The first slice tells (all slices of a picture agree); reading
        // only its header keeps this from scanning the whole picture.
        for (int p = FindStartCode(pData, 0, nLen); p >= 0; p = FindStartCode(pData, p + 3, nLen)) {
            const int t = p + 3 < nLen ? (pData[p + 3] & 0x1F) : 0;
            if (t == 1 || t == 5)
                return static_cast<CH264ESParser*>(m_pESParser)
                    ->GetPictureStructure(pData + p,
                                          std::min(nLen - p, static_cast<int>(kUnitWindow)));
        }
        return 0;
    }
    if (nStart == 0)
        return pWhole->nPictureStructure;
    FrameInfo stPicture;
    std::memset(&stPicture, 0, sizeof(stPicture));
    m_pESParser->Parse(pData, static_cast<uint32_t>(nLen), &stPicture);
    return stPicture.nPictureStructure;
}

int CCutFrames::DeliverFront(int nLen, int nParseState, FrameInfo* pParsed)
{
    FrameInfo stFrame;
    if (pParsed != nullptr)
        stFrame = *pParsed;
    else
        ParseRecord(nLen, &stFrame);
    stFrame.nParseState = nParseState;
    DeliverRecord(&stFrame, nLen);
    m_nStructure = 0;
    m_bHasPicture = 0;
    RemoveFront(nLen);
    return nLen;
}

int CCutFrames::CutAt(int nEnd)
{
    // Pairs fields as the raw H.264 parser does: a top field waits for the
    // bottom field (or a frame) behind it; a field that finds no partner goes
    // out alone, marked, so the buffer never holds more than two pictures.
    FrameInfo stWhole;
    bool bWholeParsed = false;
    const int s = PictureStructure(m_nPictureStart, nEnd, &stWhole, &bWholeParsed);
    FrameInfo* pWhole = bWholeParsed ? &stWhole : nullptr;
    if (m_nPictureStart == 0) {
        if (s == 1) {
            m_nStructure = 1;
            ConsumeMarks(nEnd, false);
            m_nPictureStart = nEnd;
            return 0;
        }
        // A bottom field with no top field before it is unpaired.
        return DeliverFront(nEnd, s == 2 ? PARSE_STATE_BAD_TRAILER : PARSE_STATE_OK, pWhole);
    }
    if (s == 2 || s == 3)
        return DeliverFront(nEnd, PARSE_STATE_OK, pWhole);
    if (s == 1) {
        // A top field again: the waiting one is unpaired; the new one waits.
        const int nFirst = m_nPictureStart;
        DeliverFront(nFirst, PARSE_STATE_BAD_TRAILER, nullptr);
        m_nStructure = 1;
        m_bHasPicture = 1;
        m_nPictureStart = nEnd - nFirst;
        ConsumeMarks(m_nPictureStart, false);
        return nFirst;
    }
    // A picture of unknown structure cannot complete the field.
    return DeliverFront(nEnd, PARSE_STATE_BAD_TRAILER, pWhole);
}

void CCutFrames::ScanUnits(bool bFinal)
{
    if (m_pESParser == nullptr)
        return;
    for (;;) {
        const int nSize = m_frame.GetSize();
        const uint8_t* pData = m_frame.GetData();
        int p = FindStartCode(pData, m_nScanPos, nSize);
        if (p < 0) {
            m_nScanPos = std::max(m_nScanPos, nSize - 2);
            return;
        }
        // Classify the unit only once its first bytes (or all of it) are here.
        const int nLimit = std::min(nSize, p + kUnitWindow);
        const int nNext = FindStartCode(pData, p + 3, nLimit);
        if (!bFinal && (p + 3 >= nSize || (nNext < 0 && nSize - p < kUnitWindow))) {
            m_nScanPos = p;
            return;
        }
        // A zero_byte in front of a NAL unit's start code belongs to that unit;
        // zeros in front of an MPEG-2 or MPEG-4 code are stuffing of the unit before.
        int nBegin = p;
        if (p > 0 && pData[p - 1] == 0 && m_nEncodeType != ENCODE_VIDEO_MPEG2 &&
            m_nEncodeType != ENCODE_VIDEO_MPEG4)
            nBegin = p - 1;
        int nEnd = nNext >= 0 ? nNext : nLimit;
        if (nBegin > 0 && m_bHasPicture && IsFrameStart(pData + nBegin, nEnd - nBegin)) {
            const int nRemoved = CutAt(nBegin);
            p -= nRemoved;
            nEnd -= nRemoved;
            nBegin -= nRemoved;
            pData = m_frame.GetData();
        }
        if (!m_bHasPicture && HasPicture(pData + nBegin, nEnd - nBegin))
            m_bHasPicture = 1;
        m_units.push_back(p);
        m_nScanPos = p + 3;
    }
}

// ------------------------------------------------------------ input and flush

int CCutFrames::InputPrivatePayload(const PESPayloadInfo& stPayload)
{
    const uint8_t byFlags = stPayload.byPrivateFlags;
    if ((byFlags & 0x80) == 0)
        return 0;
    if ((byFlags & 0x02) == 0 || m_frame.GetSize() == 0) {
        ClearFrame();
        m_bPrivateDelivered = false;
        BeginFrame(stPayload);
    }
    if (stPayload.pPayload != nullptr && stPayload.nPayloadLen > 0) {
        if (m_frame.GetSize() > kMaxFrameSize - stPayload.nPayloadLen) {
            SP_LOG(SP_LOG_ERROR, "Video frame above %d bytes without a frame start, dropped.\n",
                   kMaxFrameSize);
            ClearFrame();
        }
        if (m_frame.Append(stPayload.pPayload, stPayload.nPayloadLen) != 0)
            return PARSER_ERR_NO_MEMORY;
    }
    if ((byFlags & 0x01) == 0 && m_frame.GetSize() > 0) {
        // The buffer stays until the next packet that does not continue it.
        FrameInfo stFrame;
        std::memset(&stFrame, 0, sizeof(stFrame));
        stFrame.nEncodeType = m_nEncodeType;
        DeliverRecord(&stFrame, m_frame.GetSize(), 0);
        m_bPrivateDelivered = true;
    }
    return 0;
}

int CCutFrames::InputPESPayload(const PESPayloadInfo& stPayload)
{
    if (m_nEncodeType >= kPrivateEncodeType)
        return InputPrivatePayload(stPayload);
    const uint8_t* pData = stPayload.pPayload;
    const int nLen = stPayload.nPayloadLen;

    if (m_pESParser == nullptr) {
        if (m_nEncodeType == 0) {
            // Detection takes the bytes, with their stamps, into the frame buffer.
            if (!DetectEncodeType(pData, nLen, stPayload))
                return 0;
            if (!CreateESParser())
                return PARSER_ERR_NO_MEMORY;
            ScanUnits(false);
            return 0;
        }
        if (!CreateESParser())
            return PARSER_ERR_NO_MEMORY;
    }
    if (AppendPayload(pData, nLen, stPayload) != 0)
        return PARSER_ERR_NO_MEMORY;
    ScanUnits(false);
    return 0;
}

void CCutFrames::FlushCompleteFrame()
{
    if (m_frame.GetSize() == 0)
        return;
    if (m_pESParser != nullptr && m_nEncodeType < kPrivateEncodeType) {
        ScanUnits(true);
        const int nSize = m_frame.GetSize();
        if (m_bHasPicture && nSize > 0) {
            FrameInfo stWhole;
            bool bWholeParsed = false;
            const int s = PictureStructure(m_nPictureStart, nSize, &stWhole, &bWholeParsed);
            // Complete: a frame, or a waiting top field with its partner.
            const bool bComplete = m_nPictureStart == 0 ? (s == 3 || s == 0) : (s == 2 || s == 3);
            if (bComplete)
                DeliverFront(nSize, PARSE_STATE_OK, bWholeParsed ? &stWhole : nullptr);
        }
    }
    ClearFrame();
}

void CCutFrames::FlushFrame()
{
    const bool bParsed = m_pESParser != nullptr && m_nEncodeType < kPrivateEncodeType;
    if (bParsed)
        ScanUnits(true);
    const int nSize = m_frame.GetSize();
    if (nSize == 0)
        return;
    if (m_nEncodeType >= kPrivateEncodeType && m_bPrivateDelivered) {
        // Already delivered when its last packet came.
        ClearFrame();
        return;
    }
    int nParseState = PARSE_STATE_OK;
    if (bParsed && m_bHasPicture) {
        // The last picture pairs as at a cut: a field without its partner
        // is delivered marked.
        FrameInfo stWhole;
        bool bWholeParsed = false;
        const int s = PictureStructure(m_nPictureStart, nSize, &stWhole, &bWholeParsed);
        if (m_nPictureStart > 0 && s == 1) {
            const int nFirst = m_nPictureStart;
            DeliverFront(nFirst, PARSE_STATE_BAD_TRAILER, nullptr);
            nParseState = PARSE_STATE_BAD_TRAILER;
            FlushRest(nParseState);
            return;
        }
        if (m_nPictureStart > 0 ? (s != 2 && s != 3) : (s == 1 || s == 2))
            nParseState = PARSE_STATE_BAD_TRAILER;
    }
    FlushRest(nParseState);
}

void CCutFrames::FlushRest(int nParseState)
{
    const int nSize = m_frame.GetSize();
    FrameInfo stFrame;
    std::memset(&stFrame, 0, sizeof(stFrame));
    if (m_pESParser != nullptr) {
        stFrame.nEncodeType = m_pESParser->GetEncodeType();
        ParseScanned(nSize, &stFrame);
        stFrame.nFrameSubType =
            m_pESParser->GetSubType(m_frame.GetData(), static_cast<uint32_t>(nSize));
    }
    stFrame.nParseState = nParseState;
    DeliverRecord(&stFrame, nSize);
    ClearFrame();
}

} // namespace StreamParser
} // namespace Kavro
