#include "StreamAnalzyer/PictureOrderClock.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "ESParse/H265ESParser.h"
#include "StreamAnalzyer/BitReader.h"

namespace Kavro {
namespace StreamParser {

namespace {

const int kH264SpsCount = 32;
const int kH264PpsCount = 256;
const int kHevcSpsCount = 16;
const int kHevcPpsCount = 64;
const int kMaxDepth = 16;
// Bytes of a slice looked at for its end: the header lies in the first ones.
const int kSliceWindow = 2 * CPictureOrderReader::kMaxHeader;

// Position of the next 00 00 01 at or after nFrom, nLen when there is none.
int FindStartCode(const uint8_t* p, int nFrom, int nLen)
{
    int i = nFrom;
    while (i + 2 < nLen) {
        const void* pZero = std::memchr(p + i, 0, static_cast<size_t>(nLen - 2 - i));
        if (pZero == nullptr)
            return nLen;
        i = static_cast<int>(static_cast<const uint8_t*>(pZero) - p);
        if (p[i + 1] == 0 && p[i + 2] == 1)
            return i;
        ++i;
    }
    return nLen;
}

} // namespace

struct CPictureOrderReader::H264Pps {
    bool bValid = false;
    int nSps = 0;
    bool bBottomFieldPocPresent = false;
};

struct CPictureOrderReader::HevcSps {
    bool bValid = false;
    H265SpsOrder order;
};

struct CPictureOrderReader::HevcPps {
    bool bValid = false;
    int nSps = 0;
    bool bOutputFlagPresent = false;
    int nExtraBits = 0;
};

CPictureOrderReader::CPictureOrderReader(bool bHevc)
    : m_bHevc(bHevc), m_pH264Sps(nullptr), m_pH264Pps(nullptr), m_pHevcSps(nullptr),
      m_pHevcPps(nullptr)
{
    if (bHevc) {
        m_pHevcSps = new (std::nothrow) HevcSps[kHevcSpsCount];
        m_pHevcPps = new (std::nothrow) HevcPps[kHevcPpsCount];
    } else {
        m_pH264Sps = new (std::nothrow) H264SpsOrder[kH264SpsCount]();
        m_pH264Pps = new (std::nothrow) H264Pps[kH264PpsCount];
    }
}

CPictureOrderReader::~CPictureOrderReader()
{
    delete[] m_pH264Sps;
    delete[] m_pH264Pps;
    delete[] m_pHevcSps;
    delete[] m_pHevcPps;
}

bool CPictureOrderReader::Read(const uint8_t* pData, int nLen, PictureOrder* pOrder)
{
    *pOrder = PictureOrder();
    if (pData == nullptr || nLen <= 0)
        return false;
    if (m_bHevc ? (m_pHevcSps == nullptr || m_pHevcPps == nullptr)
                : (m_pH264Sps == nullptr || m_pH264Pps == nullptr))
        return false;
    int nCode = FindStartCode(pData, 0, nLen);
    while (nCode < nLen) {
        const int nNal = nCode + 3;
        bool bSlice = false;
        // Parameter sets are read whole (up to the header copy); a slice only
        // needs its header, which lies in its first bytes.
        const int nLimit = nLen - nNal > kSliceWindow ? nNal + kSliceWindow : nLen;
        int nEnd = FindStartCode(pData, nNal, nLimit);
        const int nType = nNal < nLen ? (m_bHevc ? (pData[nNal] >> 1) & 0x3F : pData[nNal] & 0x1F)
                                      : -1;
        const bool bSliceType = m_bHevc ? CH265ESParser::IsSliceNalu(nType)
                                        : (nType == 1 || nType == 5);
        if (!bSliceType && nEnd == nLimit && nLimit < nLen)
            nEnd = FindStartCode(pData, nLimit - 2, nLen);
        if (nEnd > nNal)
            OnNal(pData + nNal, nEnd - nNal, pOrder, &bSlice);
        if (bSlice)
            return pOrder->bKnown; // the picture's first slice decides
        nCode = nEnd < nLen ? nEnd : FindStartCode(pData, nEnd, nLen);
    }
    return false;
}

void CPictureOrderReader::OnNal(const uint8_t* pNal, int nLen, PictureOrder* pOrder, bool* pbSlice)
{
    const int nHeader = m_bHevc ? 2 : 1;
    if (nLen <= nHeader || (pNal[0] & 0x80) != 0)
        return;
    // The SPS readers take the unit as it is stored; the rest reads a copy
    // of its first bytes without emulation prevention.
    uint8_t abyRbsp[kMaxHeader];
    const auto rbsp = [&]() {
        return CH265ESParser::RemoveEmulationPrevention(pNal + nHeader, nLen - nHeader, abyRbsp,
                                                        kMaxHeader);
    };
    if (m_bHevc) {
        const int nType = (pNal[0] >> 1) & 0x3F;
        const int nLayer = ((pNal[0] & 1) << 5) | (pNal[1] >> 3);
        const int nTemporalId = (pNal[1] & 7) - 1;
        if (nLayer != 0 || nTemporalId < 0)
            return;
        if (nType == 33) {
            ReadHevcSps(pNal + nHeader, nLen - nHeader);
        } else if (nType == 34) {
            ReadHevcPps(abyRbsp, rbsp());
        } else if (nType == 36 || nType == 37) {
            m_bEndOfSequence = true;
        } else if (CH265ESParser::IsSliceNalu(nType)) {
            *pbSlice = true;
            ReadHevcSlice(abyRbsp, rbsp(), nType, nTemporalId, pOrder);
        }
        return;
    }
    const int nType = pNal[0] & 0x1F;
    if (nType == 7) {
        ReadH264Sps(pNal - 3, nLen + 3); // from its start code
    } else if (nType == 8) {
        ReadH264Pps(abyRbsp, rbsp());
    } else if (nType == 1 || nType == 5) {
        *pbSlice = true;
        ReadH264Slice(abyRbsp, rbsp(), nType, (pNal[0] >> 5) & 3, pOrder);
    }
}

int64_t CPictureOrderReader::PocMsb(int64_t nLsb, int nLog2MaxLsb) const
{
    // The count's high part moves on when the low part wraps: a jump of
    // half the range or more is taken as a wrap.
    const int64_t nMax = int64_t(1) << nLog2MaxLsb;
    if (nLsb < m_nPrevLsb && m_nPrevLsb - nLsb >= nMax / 2)
        return m_nPrevMsb + nMax;
    if (nLsb > m_nPrevLsb && nLsb - m_nPrevLsb > nMax / 2)
        return m_nPrevMsb - nMax;
    return m_nPrevMsb;
}

void CPictureOrderReader::ReadH264Sps(const uint8_t* pCode, int nLen)
{
    H264SpsInfo info;
    if (m_h264Sps.ParseSPS(pCode, nLen, &info) == 0 && info.order.bKnown)
        m_pH264Sps[info.order.nSpsId] = info.order;
}

void CPictureOrderReader::ReadH264Pps(const uint8_t* pRbsp, int nLen)
{
    CBitReader r;
    r.Init(pRbsp, nLen);
    const uint32_t nId = r.ReadUE();
    const uint32_t nSps = r.ReadUE();
    r.SkipBits(1); // entropy_coding_mode_flag
    const bool bBottom = r.ReadBit() != 0;
    if (r.HasError() || nId >= kH264PpsCount || nSps >= kH264SpsCount)
        return;
    H264Pps& p = m_pH264Pps[nId];
    p.bValid = true;
    p.nSps = static_cast<int>(nSps);
    p.bBottomFieldPocPresent = bBottom;
}

bool CPictureOrderReader::ReadH264Slice(const uint8_t* pRbsp, int nLen, int nNalType, int nRefIdc,
                                        PictureOrder* pOrder)
{
    CBitReader r;
    r.Init(pRbsp, nLen);
    r.ReadUE(); // first_mb_in_slice
    const uint32_t nSliceType = r.ReadUE();
    const uint32_t nPps = r.ReadUE();
    if (r.HasError() || nSliceType > 9 || nPps >= kH264PpsCount || !m_pH264Pps[nPps].bValid)
        return false;
    const H264Pps& p = m_pH264Pps[nPps];
    const H264SpsOrder& s = m_pH264Sps[p.nSps];
    if (!s.bKnown)
        return false;
    if (s.bSeparateColourPlane)
        r.SkipBits(2);
    const int64_t nFrameNum = r.ReadBits(s.nLog2MaxFrameNum);
    bool bField = false;
    bool bBottom = false;
    if (!s.bFrameMbsOnly) {
        bField = r.ReadBit() != 0;
        if (bField)
            bBottom = r.ReadBit() != 0;
    }
    const bool bIdr = nNalType == 5;
    if (bIdr)
        r.ReadUE(); // idr_pic_id
    int64_t nLsb = 0;
    int64_t nDeltaBottom = 0;
    int64_t anDelta[2] = {0, 0};
    if (s.nPocType == 0) {
        nLsb = r.ReadBits(s.nLog2MaxPocLsb);
        if (p.bBottomFieldPocPresent && !bField)
            nDeltaBottom = r.ReadSE();
    } else if (s.nPocType == 1 && !s.bDeltaPocAlwaysZero) {
        anDelta[0] = r.ReadSE();
        if (p.bBottomFieldPocPresent && !bField)
            anDelta[1] = r.ReadSE();
    }
    if (r.HasError())
        return false;
    const bool bRef = nRefIdc != 0;
    // Without an IDR before it, the count starts from zero as a decoder's
    // does: a stream may begin at a recovery point or a non-IDR I picture.

    int64_t nTop = 0;
    int64_t nBottomPoc = 0;
    if (s.nPocType == 0) {
        if (bIdr) {
            m_nPrevMsb = 0;
            m_nPrevLsb = 0;
        }
        const int64_t nMsb = PocMsb(nLsb, s.nLog2MaxPocLsb);
        nTop = nBottomPoc = nMsb + nLsb;
        if (!bField)
            nBottomPoc = nTop + nDeltaBottom;
        if (bRef) {
            m_nPrevMsb = nMsb;
            m_nPrevLsb = nLsb;
        }
    } else {
        const int64_t nMaxFrameNum = int64_t(1) << s.nLog2MaxFrameNum;
        int64_t nOffset = 0;
        if (!bIdr)
            nOffset = m_nPrevFrameNum > nFrameNum ? m_nPrevFrameNumOffset + nMaxFrameNum
                                                  : m_nPrevFrameNumOffset;
        if (s.nPocType == 1) {
            int64_t nAbs = s.nCycle != 0 ? nOffset + nFrameNum : 0;
            if (!bRef && nAbs > 0)
                --nAbs;
            int64_t nExpected = 0;
            if (nAbs > 0) {
                const int64_t nCycleCount = (nAbs - 1) / s.nCycle;
                const int nInCycle = static_cast<int>((nAbs - 1) % s.nCycle);
                nExpected = nCycleCount * s.anCycleSum[s.nCycle - 1] + s.anCycleSum[nInCycle];
            }
            if (!bRef)
                nExpected += s.nOffsetForNonRefPic;
            if (!bField) {
                nTop = nExpected + anDelta[0];
                nBottomPoc = nTop + s.nOffsetForTopToBottomField + anDelta[1];
            } else if (!bBottom) {
                nTop = nBottomPoc = nExpected + anDelta[0];
            } else {
                nTop = nBottomPoc = nExpected + s.nOffsetForTopToBottomField + anDelta[0];
            }
        } else {
            nTop = nBottomPoc = bIdr ? 0 : 2 * (nOffset + nFrameNum) - (bRef ? 0 : 1);
            pOrder->bDecodeOrder = true;
        }
        m_nPrevFrameNumOffset = nOffset;
        m_nPrevFrameNum = nFrameNum;
    }
    m_bAny = true;
    pOrder->bKnown = true;
    pOrder->bNewSequence = bIdr;
    pOrder->nPoc = std::min(nTop, nBottomPoc);
    pOrder->nDepth = s.nReorderDepth;
    pOrder->nStepHint = 2;
    return true;
}

void CPictureOrderReader::ReadHevcSps(const uint8_t* pPayload, int nLen)
{
    HevcSps s;
    if (m_hevcSps.ReadSpsOrder(pPayload, nLen, &s.order) && s.order.nSpsId < kHevcSpsCount) {
        s.bValid = true;
        m_pHevcSps[s.order.nSpsId] = s;
    }
}

void CPictureOrderReader::ReadHevcPps(const uint8_t* pRbsp, int nLen)
{
    CBitReader r;
    r.Init(pRbsp, nLen);
    const uint32_t nId = r.ReadUE();
    const uint32_t nSps = r.ReadUE();
    r.SkipBits(1); // dependent_slice_segments_enabled_flag
    const bool bOutputFlag = r.ReadBit() != 0;
    const int nExtraBits = static_cast<int>(r.ReadBits(3));
    if (r.HasError() || nId >= kHevcPpsCount || nSps >= kHevcSpsCount)
        return;
    HevcPps& p = m_pHevcPps[nId];
    p.bValid = true;
    p.nSps = static_cast<int>(nSps);
    p.bOutputFlagPresent = bOutputFlag;
    p.nExtraBits = nExtraBits;
}

bool CPictureOrderReader::ReadHevcSlice(const uint8_t* pRbsp, int nLen, int nNalType,
                                        int nTemporalId, PictureOrder* pOrder)
{
    CBitReader r;
    r.Init(pRbsp, nLen);
    if (r.ReadBit() == 0)
        return false; // not the picture's first segment
    const bool bIrap = nNalType >= 16 && nNalType <= 23;
    if (bIrap)
        r.SkipBits(1); // no_output_of_prior_pics_flag
    const uint32_t nPps = r.ReadUE();
    if (r.HasError() || nPps >= kHevcPpsCount || !m_pHevcPps[nPps].bValid)
        return false;
    const HevcPps& p = m_pHevcPps[nPps];
    const HevcSps& s = m_pHevcSps[p.nSps];
    if (!s.bValid)
        return false;
    r.SkipBits(p.nExtraBits);
    if (r.ReadUE() > 2)
        return false; // slice_type
    if (p.bOutputFlagPresent)
        r.SkipBits(1);
    if (s.order.bSeparateColourPlane)
        r.SkipBits(2);
    const bool bIdr = nNalType == 19 || nNalType == 20;
    int64_t nLsb = 0;
    if (!bIdr)
        nLsb = r.ReadBits(s.order.nLog2MaxPocLsb);
    if (r.HasError())
        return false;
    // IDR and BLA pictures restart the count; so does a CRA that opens the
    // stream or follows an end of sequence (its leading pictures cannot be
    // decoded and are skipped by players).
    const bool bRestart = bIdr || (nNalType >= 16 && nNalType <= 18) ||
                          (nNalType == 21 && (!m_bAny || m_bEndOfSequence));
    if (!bRestart && !m_bAny)
        return false;
    const int64_t nMsb = bRestart ? 0 : PocMsb(nLsb, s.order.nLog2MaxPocLsb);
    // The next picture's count is placed from the last picture of temporal
    // layer 0 that others may refer to (not RASL, RADL or sub-layer non-reference).
    const bool bSubLayerNonRef = nNalType <= 14 && nNalType % 2 == 0;
    const bool bLeading = nNalType >= 6 && nNalType <= 9;
    if (nTemporalId == 0 && !bSubLayerNonRef && !bLeading) {
        m_nPrevMsb = nMsb;
        m_nPrevLsb = nLsb;
    }
    m_bEndOfSequence = false;
    m_bAny = true;
    pOrder->bKnown = true;
    pOrder->bNewSequence = bRestart;
    pOrder->nPoc = nMsb + nLsb;
    pOrder->nDepth = s.order.nReorderDepth;
    pOrder->nStepHint = 1;
    return true;
}

CPictureOrderClock::CPictureOrderClock()
{
    Reset();
}

void CPictureOrderClock::Reset()
{
    m_bActive = false;
    m_nAnchorPoc = 0;
    m_nAnchorPts = 0;
    m_nStep = 0;
    m_nMinDiff = 0;
    m_nNextStep = 0;
    m_nSequencePictures = 0;
    m_nMaxPoc = 0;
    m_nMaxPocPts = 0;
    m_nPoc = 0;
    m_nPocPos = 0;
    m_nPts = 0;
    m_nPtsPos = 0;
}

void CPictureOrderClock::StartSequence(const PictureOrder& order)
{
    // A step larger than the codec's usual one, seen all through the last
    // sequence, is taken from here on; a smaller one shows by itself.
    const int64_t nHint = order.nStepHint > 0 ? order.nStepHint : 1;
    if (m_bActive && m_nSequencePictures >= 8 && m_nMinDiff > nHint)
        m_nNextStep = m_nMinDiff;
    m_nStep = m_nNextStep > 0 ? m_nNextStep : nHint;
    m_nMinDiff = 0;
    m_nSequencePictures = 0;
    m_nPoc = 0;
    m_nPocPos = 0;
    m_nPts = 0;
    m_nPtsPos = 0;
    m_bActive = true;
    m_nMaxPoc = order.nPoc;
}

void CPictureOrderClock::NotePoc(int64_t nPoc)
{
    for (int i = 0; i < m_nPoc; ++i) {
        const int64_t nDiff = nPoc > m_anPoc[i] ? nPoc - m_anPoc[i] : m_anPoc[i] - nPoc;
        if (nDiff > 0 && (m_nMinDiff == 0 || nDiff < m_nMinDiff))
            m_nMinDiff = nDiff;
    }
    m_anPoc[m_nPocPos] = nPoc;
    m_nPocPos = (m_nPocPos + 1) % kRecent;
    m_nPoc = std::min(m_nPoc + 1, static_cast<int>(kRecent));
    ++m_nSequencePictures;
}

int64_t CPictureOrderClock::Unrepeated(int64_t nPts) const
{
    for (bool bMoved = true; bMoved;) {
        bMoved = false;
        for (int i = 0; i < m_nPts; ++i) {
            if (m_anPts[i] == nPts) {
                ++nPts;
                bMoved = true;
            }
        }
    }
    return nPts;
}

void CPictureOrderClock::NotePts(int64_t nPts)
{
    m_anPts[m_nPtsPos] = nPts;
    m_nPtsPos = (m_nPtsPos + 1) % kRecent;
    m_nPts = std::min(m_nPts + 1, static_cast<int>(kRecent));
}

int64_t CPictureOrderClock::Next(const PictureOrder& order, int64_t nDts, int64_t nDuration,
                                 bool bOwn, int64_t nOwnPts)
{
    if (bOwn) {
        // A stamp of its own is kept, and places the pictures after it.
        if (order.bKnown && !order.bDecodeOrder) {
            if (order.bNewSequence || !m_bActive)
                StartSequence(order);
            NotePoc(order.nPoc);
            m_nAnchorPoc = order.nPoc;
            m_nAnchorPts = nOwnPts;
            if (order.nPoc >= m_nMaxPoc) {
                m_nMaxPoc = order.nPoc;
                m_nMaxPocPts = nOwnPts;
            }
            NotePts(nOwnPts);
        }
        return nOwnPts;
    }
    if (!order.bKnown || order.bDecodeOrder || nDuration <= 0) {
        const int64_t nPts = m_bActive ? Unrepeated(nDts) : nDts;
        if (m_bActive)
            NotePts(nPts);
        return nPts;
    }
    if (order.bNewSequence || !m_bActive) {
        StartSequence(order);
        m_nAnchorPoc = order.nPoc;
        m_nAnchorPts = nDts + std::min(std::max(order.nDepth, 0), kMaxDepth) * nDuration;
        m_nMaxPocPts = m_nAnchorPts;
    }
    NotePoc(order.nPoc);
    if (m_nMinDiff > 0 && m_nMinDiff < m_nStep) {
        // A finer step than assumed: the pictures given so far keep their
        // times, the later ones are placed from the latest shown of them.
        m_nStep = m_nMinDiff;
        m_nAnchorPoc = m_nMaxPoc;
        m_nAnchorPts = m_nMaxPocPts;
    }
    int64_t nPts = m_nAnchorPts + (order.nPoc - m_nAnchorPoc) * nDuration / m_nStep;
    nPts = Unrepeated(std::max(nPts, nDts));
    if (order.nPoc >= m_nMaxPoc) {
        m_nMaxPoc = order.nPoc;
        m_nMaxPocPts = nPts;
    }
    NotePts(nPts);
    return nPts;
}

void CPictureTimes::Stamp(FrameInfo* pFrame, const uint8_t* pData, int nLen, int64_t nDuration,
                          bool bOwnPts)
{
    PictureOrder order;
    m_reader.Read(pData, nLen, &order);
    pFrame->nPts = m_clock.Next(order, pFrame->nDts, nDuration, bOwnPts, pFrame->nPts);
    pFrame->nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
}

void CPictureTimes::StampInOrder(FrameInfo* pFrame, const uint8_t* pData, int nLen, int nFrameRate)
{
    const int64_t nRate = nFrameRate >= 1 && nFrameRate <= 1000 ? nFrameRate : 25;
    // Whole ticks per frame, the fraction carried so the line keeps the rate.
    const int64_t nTotal = 90000 + m_nRateCarry;
    const int64_t nDuration = nTotal / nRate;
    pFrame->nDts = m_nNextDts;
    Stamp(pFrame, pData, nLen, nDuration, false);
    m_nRateCarry = nTotal % nRate;
    m_nNextDts += nDuration;
}

void CVideoPictureTimes::Stamp(FrameInfo* pFrame, const uint8_t* pData, int nLen,
                               int64_t nDuration, bool bOwnPts)
{
    const int32_t nType = pFrame->nEncodeType;
    const bool bHevc = nType == ENCODE_VIDEO_H265;
    if (!bHevc && nType != ENCODE_VIDEO_H264 && nType != ENCODE_VIDEO_H264_ALT)
        return;
    if ((pFrame->nTimeFlags & (FRAME_TIME_PTS | FRAME_TIME_DTS)) !=
        (FRAME_TIME_PTS | FRAME_TIME_DTS))
        return;
    if (!m_pTimes || nType != m_nEncodeType) {
        m_pTimes.reset(new (std::nothrow) CPictureTimes(bHevc));
        m_nEncodeType = nType;
    }
    if (m_pTimes)
        m_pTimes->Stamp(pFrame, pData, nLen, nDuration, bOwnPts);
}

} // namespace StreamParser
} // namespace Kavro
