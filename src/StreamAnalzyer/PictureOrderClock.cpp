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
// Order counts of valid streams fit 32 bits; larger ones are not placed.
// With frames of at most kMaxDuration ticks (50 minutes at 90 kHz) a count
// distance times a duration stays far inside 64 bits.
const int64_t kMaxPoc = (int64_t(1) << 31) - 1;
const int64_t kMaxDuration = int64_t(1) << 28;

bool PocInRange(int64_t nPoc)
{
    return nPoc >= -kMaxPoc - 1 && nPoc <= kMaxPoc;
}

bool Add(int64_t a, int64_t b, int64_t* pSum)
{
    return !__builtin_add_overflow(a, b, pSum);
}

bool Mul(int64_t a, int64_t b, int64_t* pProduct)
{
    return !__builtin_mul_overflow(a, b, pProduct);
}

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
        const int nType =
            nNal < nLen ? (m_bHevc ? (pData[nNal] >> 1) & 0x3F : pData[nNal] & 0x1F) : -1;
        const bool bSliceType =
            m_bHevc ? CH265ESParser::IsSliceNalu(nType) : (nType == 1 || nType == 5);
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
    // The first picture read starts the count whatever its type: its own
    // low part and frame number are the base the next pictures count from.
    const bool bStart = bIdr || !m_bAny;
    if (!bIdr && !m_bAny) {
        m_nPrevMsb = 0;
        m_nPrevLsb = nLsb;
        m_nPrevFrameNumOffset = 0;
        m_nPrevFrameNum = nFrameNum;
    }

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
            bool bFits = true;
            if (nAbs > 0) {
                const int64_t nCycleCount = (nAbs - 1) / s.nCycle;
                const int nInCycle = static_cast<int>((nAbs - 1) % s.nCycle);
                bFits = Mul(nCycleCount, s.anCycleSum[s.nCycle - 1], &nExpected) &&
                        Add(nExpected, s.anCycleSum[nInCycle], &nExpected);
            }
            if (!bRef)
                bFits = bFits && Add(nExpected, s.nOffsetForNonRefPic, &nExpected);
            if (!bField) {
                bFits = bFits && Add(nExpected, anDelta[0], &nTop) &&
                        Add(nTop, s.nOffsetForTopToBottomField, &nBottomPoc) &&
                        Add(nBottomPoc, anDelta[1], &nBottomPoc);
            } else if (!bBottom) {
                bFits = bFits && Add(nExpected, anDelta[0], &nTop);
                nBottomPoc = nTop;
            } else {
                bFits = bFits && Add(nExpected, s.nOffsetForTopToBottomField, &nTop) &&
                        Add(nTop, anDelta[0], &nTop);
                nBottomPoc = nTop;
            }
            m_nPrevFrameNumOffset = nOffset;
            m_nPrevFrameNum = nFrameNum;
            // A count that does not fit is not placed; the state moves on.
            if (!bFits)
                return false;
        } else {
            nTop = nBottomPoc = bIdr ? 0 : 2 * (nOffset + nFrameNum) - (bRef ? 0 : 1);
            pOrder->bDecodeOrder = true;
            m_nPrevFrameNumOffset = nOffset;
            m_nPrevFrameNum = nFrameNum;
        }
    }
    m_bAny = true;
    const bool bForced = m_bForcedRestart;
    m_bForcedRestart = false;
    const int64_t nPoc = std::min(nTop, nBottomPoc);
    if (!PocInRange(nPoc))
        return false;
    pOrder->bKnown = true;
    pOrder->bNewSequence = bStart;
    // (A restart its reader asked for, at a picture decoders start at, has
    // its leading pictures read right after it, as an IDR picture has.)
    pOrder->bMayLead = bStart && !bIdr && !bForced;
    pOrder->nPoc = nPoc;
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
    // The RASL pictures of an IRAP that restarts the count refer to pictures
    // before it: decoders skip them.
    if (bIrap)
        m_bRaslSkipped = bRestart;
    if (nTemporalId == 0 && !bSubLayerNonRef && !bLeading) {
        m_nPrevMsb = nMsb;
        m_nPrevLsb = nLsb;
    }
    m_bEndOfSequence = false;
    m_bAny = true;
    if (!PocInRange(nMsb + nLsb))
        return false;
    pOrder->bKnown = true;
    pOrder->bNewSequence = bRestart;
    pOrder->bMayLead = bRestart && !bIdr;
    pOrder->bUnshown = (nNalType == 8 || nNalType == 9) && m_bRaslSkipped;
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
    m_bLeading = false;
    m_nLeadRoom = 0;
    m_bFirstAfterRestart = false;
    m_nRestartPoc = 0;
    m_bNextKnown = false;
    m_nNextPoc = 0;
    m_bOffset = false;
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

void CPictureOrderClock::CheckOffset(const PictureOrder& order)
{
    m_bFirstAfterRestart = false;
    // No run of reordered pictures puts the first picture after a restart
    // this far from it: the counts start from an offset. Which picture is
    // shown next to the restart is not known yet; this one is taken to end
    // a full run of B pictures (the reorder depth plus one).
    if ((order.nPoc - m_nRestartPoc) / m_nStep <= kMaxDepth + 1)
        return;
    const int64_t nDepth = std::min(std::max(order.nDepth, 0), kMaxDepth);
    const int64_t nAnchorPoc = order.nPoc - (nDepth + 2) * m_nStep;
    if (!PocInRange(nAnchorPoc))
        return;
    m_bOffset = true;
    m_nAnchorPoc = nAnchorPoc;
}

void CPictureOrderClock::PlaceNext(int64_t nNextPoc)
{
    m_bFirstAfterRestart = false;
    // Counts that leave a gap behind the restart's start from an offset.
    if (nNextPoc - m_nRestartPoc <= m_nStep)
        return;
    const int64_t nAnchorPoc = nNextPoc - m_nStep;
    if (!PocInRange(nAnchorPoc))
        return;
    m_bOffset = true;
    m_nAnchorPoc = nAnchorPoc;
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
        m_bLeading = false;
        m_bFirstAfterRestart = false;
        // A stamp of its own is kept, and places the pictures after it.
        if (order.bKnown && !order.bDecodeOrder && PocInRange(order.nPoc)) {
            if (order.bNewSequence || !m_bActive) {
                StartSequence(order);
                m_bOffset = false;
            }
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
    const auto decodeOrder = [&]() {
        // The time its reader gave it: the decode time, or that moved on by
        // what the stamped pictures before it showed.
        const int64_t nGiven = std::max(nDts, nOwnPts);
        const int64_t nPts = m_bActive ? Unrepeated(nGiven) : nGiven;
        if (m_bActive)
            NotePts(nPts);
        return nPts;
    };
    if (!order.bKnown || order.bDecodeOrder || !PocInRange(order.nPoc) || nDuration <= 0 ||
        nDuration > kMaxDuration)
        return decodeOrder();
    if (order.bNewSequence || !m_bActive) {
        // A restart that leading pictures may follow leaves room for one, or
        // for as many as were read after it; those decoders skip hold the
        // pictures behind them back.
        const int nLeadRoom =
            std::max(order.bMayLead ? 1 : 0,
                     std::min(order.nShownLeading, static_cast<int>(CPictureTimes::kMaxKept)));
        const int nDepth =
            std::min(std::max(order.nDepth, 0), kMaxDepth) + nLeadRoom +
            std::min(std::max(order.nUnshownLeading, 0), static_cast<int>(CPictureTimes::kMaxKept));
        int64_t nAnchor = 0;
        if (!Add(nDts, nDepth * nDuration, &nAnchor))
            return decodeOrder();
        // A sequence that counted from an offset may have been placed late.
        if (m_bActive && m_bOffset && nAnchor <= m_nMaxPocPts &&
            !Add(m_nMaxPocPts, nDuration, &nAnchor))
            return decodeOrder();
        StartSequence(order);
        m_nAnchorPoc = order.nPoc;
        m_nAnchorPts = nAnchor;
        m_nMaxPocPts = m_nAnchorPts;
        m_bLeading = true;
        m_nLeadRoom = nLeadRoom;
        m_bFirstAfterRestart = true;
        m_nRestartPoc = order.nPoc;
        m_bNextKnown = order.bNextKnown && order.nNextPoc > order.nPoc;
        m_nNextPoc = order.nNextPoc;
        m_bOffset = false;
        // Pictures lost behind it leave a gap in the counts, no offset.
        m_bFirstAfterRestart =
            !order.bLossFollows && !(order.bAfterLoss && order.bMayLead);
    } else {
        if (m_bLeading && order.nPoc >= m_nAnchorPoc)
            m_bLeading = false;
        if (order.bAfterLoss)
            m_bFirstAfterRestart = false;
        if (m_bFirstAfterRestart && order.nPoc > m_nRestartPoc) {
            // Without reordering the first picture after is the next shown.
            if (m_bNextKnown || order.nDepth <= 0)
                PlaceNext(m_bNextKnown ? m_nNextPoc : order.nPoc);
            else
                CheckOffset(order);
        }
    }
    NotePoc(order.nPoc);
    if (m_nMinDiff > 0 && m_nMinDiff < m_nStep) {
        // A finer step than assumed: the pictures given so far keep their
        // times, the later ones are placed from the latest shown of them.
        m_nStep = m_nMinDiff;
        m_nAnchorPoc = m_nMaxPoc;
        m_nAnchorPts = m_nMaxPocPts;
    }
    // Both counts lie within kMaxPoc and the duration within kMaxDuration,
    // so the product fits; the sum with the anchor may not.
    int64_t nPts = 0;
    if (!Add(m_nAnchorPts, (order.nPoc - m_nAnchorPoc) * nDuration / m_nStep, &nPts))
        return decodeOrder();
    nPts = std::max(nPts, nDts);
    if (m_bLeading && order.nPoc < m_nAnchorPoc && order.bUnshown)
        return nPts; // skipped by decoders: takes no time from the others
    nPts = Unrepeated(nPts);
    if (m_bLeading && order.nPoc < m_nAnchorPoc && m_nLeadRoom > 0) {
        --m_nLeadRoom;
    } else if (m_bLeading && order.nPoc < m_nAnchorPoc) {
        // Shown before the restart picture, though its time was given as if
        // it came first: the pictures after it move on by one frame.
        m_nAnchorPts += nDuration;
        m_nMaxPocPts += m_nMaxPoc == m_nAnchorPoc ? nDuration : 0;
    }
    if (order.nPoc >= m_nMaxPoc) {
        m_nMaxPoc = order.nPoc;
        m_nMaxPocPts = nPts;
    }
    NotePts(nPts);
    return nPts;
}

void CPictureTimes::Time(FrameInfo* pFrame, const PictureOrder& order, int64_t nDuration, bool bOwn)
{
    pFrame->nPts = m_clock.Next(order, pFrame->nDts, nDuration, bOwn, pFrame->nPts);
    pFrame->nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
}

bool CPictureTimes::Keep(const FrameInfo& frame, const PictureOrder& order, int64_t nDuration,
                         bool bOwn, bool bTimed, CLogicData* pPlace)
{
    if (m_kept.size() >= static_cast<size_t>(kMaxKept))
        return false;
    Kept k;
    if (!k.Take(frame, kMaxKeptBytes - m_nKeptBytes))
        return false;
    k.order = order;
    k.nDuration = nDuration;
    k.bOwn = bOwn;
    k.bTimed = bTimed;
    if (pPlace != nullptr) {
        k.bPlaced = true;
        pPlace->GetFrameOffset(&k.nBodyOffset, &k.nFrameOffset);
    }
    m_nKeptBytes += k.Size();
    m_kept.push_back(std::move(k));
    return true;
}

int CPictureTimes::HandOn(bool bWhole, CLogicData* pPlace, const Deliver& fn)
{
    if (m_kept.empty())
        return 0;
    PictureOrder& restart = m_kept.front().order;
    restart.bLossFollows |= restart.bAfterLoss && restart.bMayLead;
    for (size_t i = 1; i < m_kept.size(); ++i)
        restart.bLossFollows |= m_kept[i].order.bAfterLoss;
    // (After a loss the lowest count read need not be the next one shown.)
    if (bWhole && m_nAfter > 0 && !restart.bLossFollows) {
        restart.bNextKnown = true;
        restart.nNextPoc = m_nLowest;
    }
    for (const Kept& k : m_kept) {
        if (restart.bNewSequence && k.order.nPoc < restart.nPoc && &k != &m_kept.front())
            ++(k.order.bUnshown ? restart.nUnshownLeading : restart.nShownLeading);
    }
    for (Kept& k : m_kept) {
        if (k.bTimed)
            Time(&k.frame, k.order, k.nDuration, k.bOwn);
    }
    return HandOnFront(m_kept.size(), pPlace, fn);
}

int CPictureTimes::HandOnFront(size_t nCount, CLogicData* pPlace, const Deliver& fn)
{
    nCount = std::min(nCount, m_kept.size());
    if (nCount == 0)
        return 0;
    std::vector<Kept> kept(std::make_move_iterator(m_kept.begin()),
                           std::make_move_iterator(m_kept.begin() + static_cast<long>(nCount)));
    m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<long>(nCount));
    for (const Kept& k : kept)
        m_nKeptBytes -= k.Size();
    m_nKeptBytes = m_kept.empty() ? 0 : std::max<int64_t>(m_nKeptBytes, 0);
    uint64_t nBodyNow = 0;
    uint64_t nFrameNow = 0;
    if (pPlace != nullptr)
        pPlace->GetFrameOffset(&nBodyNow, &nFrameNow);
    int nResult = 0;
    for (Kept& k : kept) {
        if (nResult != 0)
            break; // no longer handed on
        FrameInfo* pFrame = k.Restore();
        if (pPlace != nullptr && k.bPlaced) {
            // Offsets on the stream's absolute line, as positions from its
            // current start (wrapping back in the sum GetFrameOffset makes).
            const uint64_t nBase = pPlace->GetStreamOffset();
            pPlace->SetFramePos(static_cast<int64_t>(k.nBodyOffset - nBase),
                                static_cast<int64_t>(k.nFrameOffset - nBase));
        }
        nResult = fn(pFrame, k.bOwn);
        k.HandOver(m_handed);
    }
    if (pPlace != nullptr) {
        const uint64_t nBase = pPlace->GetStreamOffset();
        pPlace->SetFramePos(static_cast<int64_t>(nBodyNow - nBase),
                            static_cast<int64_t>(nFrameNow - nBase));
    }
    return nResult;
}

int CPictureTimes::NextShown() const
{
    int nNext = -1;
    for (size_t i = 0; i < m_kept.size(); ++i) {
        const Kept& k = m_kept[i];
        if (k.bShown)
            continue;
        if (nNext < 0) {
            nNext = static_cast<int>(i);
            continue;
        }
        const Kept& n = m_kept[static_cast<size_t>(nNext)];
        if (k.nSequence < n.nSequence ||
            (k.nSequence == n.nSequence && k.order.nPoc < n.order.nPoc))
            nNext = static_cast<int>(i);
    }
    return nNext;
}

int CPictureTimes::Waiting() const
{
    int n = 0;
    for (const Kept& k : m_kept)
        n += k.bShown ? 0 : 1;
    return n;
}

void CPictureTimes::ShowNext(int64_t nPts)
{
    const int nNext = NextShown();
    if (nNext < 0)
        return;
    Kept& k = m_kept[static_cast<size_t>(nNext)];
    // Never shown before it is decoded, nor with or before the picture
    // shown before it (a stream that reorders deeper than it says).
    nPts = std::max(nPts, k.frame.nDts);
    if (m_bAnyShown && nPts <= m_nLastPts)
        nPts = m_nLastPts + std::max<int64_t>(k.nDuration, 1);
    k.frame.nPts = nPts;
    k.frame.nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
    k.bShown = true;
    m_bAnyShown = true;
    m_nLastPts = nPts;
    if (m_bShownPoc && k.nSequence == m_nShownSequence) {
        const int64_t nStep = k.order.nPoc - m_nShownPoc;
        if (nStep <= 0 || (m_nPocStep != 0 && nStep != m_nPocStep))
            m_bSteadySteps = false;
        else
            m_nPocStep = nStep;
    }
    m_bShownPoc = true;
    m_nShownPoc = k.order.nPoc;
    m_nShownSequence = k.nSequence;
}

void CPictureTimes::ShowAll(EndSpacing end)
{
    // The picture shown next would take the decode time of the one read the
    // depth after it: those to come are taken a picture apart.
    int64_t nStep = std::max(m_nDepth - Waiting(), 0);
    // The steps before the end (the slots left here are no unsteady step).
    const bool bByCounts = end == kEndByCounts && m_bSteadySteps && m_nPocStep > 0;
    for (int nNext = NextShown(); nNext >= 0; nNext = NextShown()) {
        ++nStep;
        const Kept& k = m_kept[static_cast<size_t>(nNext)];
        if (bByCounts && m_bShownPoc && k.nSequence == m_nShownSequence &&
            k.order.nPoc > m_nShownPoc) {
            // Steps missing between this count and the last shown: pictures
            // decoded after the last one read, whose slots stay theirs.
            const int64_t nDistance = k.order.nPoc - m_nShownPoc;
            const int64_t nMissing = nDistance / m_nPocStep - 1;
            if (nDistance % m_nPocStep == 0 && nMissing <= kMaxDepth + 1)
                nStep += nMissing;
        }
        ShowNext(m_nLastDts + nStep * m_nLastDuration);
    }
}

int CPictureTimes::HandOnShown(CLogicData* pPlace, const Deliver& fn)
{
    size_t n = 0;
    while (n < m_kept.size() && m_kept[n].bShown)
        ++n;
    return HandOnFront(n, pPlace, fn);
}

int CPictureTimes::PutInDecodeClock(FrameInfo* pFrame, const PictureOrder& order, int64_t nDuration,
                                    CLogicData* pPlace, const Deliver& fn)
{
    if (!order.bKnown || order.bDecodeOrder || nDuration <= 0 || nDuration > kMaxDuration) {
        // Shown when decoded: no picture, a header that cannot be read, or
        // pictures that are not reordered. It goes on behind those kept. Its
        // place among the counts is not known: they no longer space the end.
        m_bSteadySteps = false;
        if (m_kept.empty())
            return fn(pFrame, false);
        if (Keep(*pFrame, order, nDuration, false, true, pPlace)) {
            m_kept.back().bShown = true;
            return 0;
        }
        ShowAll();
        const int nResult = HandOnShown(pPlace, fn);
        return nResult != 0 ? nResult : fn(pFrame, false);
    }
    const int nDepth = std::min(std::max(order.nDepth, 0), kMaxDepth);
    if (order.bNewSequence) {
        // A decoder outputs what waits before a restart's pictures; a depth
        // that changes is taken from here on.
        if (m_bAnyRead)
            ++m_nSequence;
        if (nDepth != m_nDepth)
            ShowAll();
        m_nDepth = nDepth;
    }
    m_bAnyRead = true;
    m_nLastDts = pFrame->nDts;
    m_nLastDuration = nDuration;
    if (m_kept.empty() && m_nDepth == 0) {
        // Nothing reordered: shown when decoded, without a copy.
        int64_t nPts = pFrame->nDts;
        if (m_bAnyShown && nPts <= m_nLastPts)
            nPts = m_nLastPts + nDuration;
        pFrame->nPts = nPts;
        pFrame->nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
        m_bAnyShown = true;
        m_nLastPts = nPts;
        return fn(pFrame, false);
    }
    if (!Keep(*pFrame, order, nDuration, false, true, pPlace)) {
        // Beyond what may be kept: the pictures kept go out, this one is
        // shown as the next.
        m_bSteadySteps = false;
        ShowAll();
        const int nResult = HandOnShown(pPlace, fn);
        if (nResult != 0)
            return nResult;
        int64_t nPts = pFrame->nDts + m_nDepth * nDuration;
        if (m_bAnyShown && nPts <= m_nLastPts)
            nPts = m_nLastPts + nDuration;
        pFrame->nPts = nPts;
        m_bAnyShown = true;
        m_nLastPts = nPts;
        return fn(pFrame, false);
    }
    m_kept.back().nSequence = m_nSequence;
    while (Waiting() > m_nDepth)
        ShowNext(pFrame->nDts);
    return HandOnShown(pPlace, fn);
}

int CPictureTimes::Put(FrameInfo* pFrame, const uint8_t* pData, int nLen, int64_t nDuration,
                       bool bOwnPts, CLogicData* pPlace, const Deliver& fn)
{
    PictureOrder order;
    m_reader.Read(pData, nLen, &order);
    order.bAfterLoss = m_bLoss;
    m_bLoss = false;
    // Pictures shown in decode order take their times from the decode clock:
    // the slots of those lost stay empty. (Order counts place the others.)
    if (m_nLostSlots > 0 && order.bDecodeOrder) {
        const RateFraction rate = CPictureRateClock::RateOf(*pFrame);
        for (int i = 0; i < m_nLostSlots; ++i)
            pFrame->nDts = m_rateClock.Next(rate, &nDuration);
    }
    m_nLostSlots = 0;
    const bool bTimed = (pFrame->nTimeFlags & (FRAME_TIME_PTS | FRAME_TIME_DTS)) ==
                        (FRAME_TIME_PTS | FRAME_TIME_DTS);
    if (m_bDecodeClock) {
        if (bTimed && !bOwnPts)
            return PutInDecodeClock(pFrame, order, nDuration, pPlace, fn);
        // A frame with times of its own, or none, goes on as it came, after
        // the pictures kept.
        ShowAll();
        const int nResult = HandOnShown(pPlace, fn);
        return nResult != 0 ? nResult : fn(pFrame, bOwnPts);
    }
    const bool bOrdered = bTimed && order.bKnown && !order.bDecodeOrder;
    if (!m_kept.empty()) {
        const PictureOrder restart = m_kept.front().order; // Keep may move it
        if (bOrdered && !order.bNewSequence &&
            Keep(*pFrame, order, nDuration, bOwnPts, bTimed, pPlace)) {
            if (order.nPoc > restart.nPoc) {
                m_nLowest = m_nAfter == 0 ? order.nPoc : std::min(m_nLowest, order.nPoc);
                ++m_nAfter;
            }
            // No count lies between the restart's and the next one's.
            const bool bDone = m_nAfter > std::min(restart.nDepth, kMaxDepth) ||
                               (m_nAfter > 0 && m_nLowest == restart.nPoc + 1);
            return bDone ? HandOn(true, pPlace, fn) : 0;
        }
        // A new sequence ends this one; anything else leaves it unsure.
        const int nResult = HandOn(bOrdered && order.bNewSequence, pPlace, fn);
        if (nResult != 0)
            return nResult;
    }
    if (bOrdered && order.bNewSequence && !bOwnPts && order.nDepth > 0 &&
        Keep(*pFrame, order, nDuration, bOwnPts, bTimed, pPlace)) {
        m_nAfter = 0;
        m_nLowest = 0;
        return 0;
    }
    if (bTimed)
        Time(pFrame, order, nDuration, bOwnPts);
    return fn(pFrame, bOwnPts);
}

int CPictureTimes::PutInOrder(FrameInfo* pFrame, const uint8_t* pData, int nLen, CLogicData* pPlace,
                              const Deliver& fn, int nLost)
{
    int64_t nDuration = 0;
    pFrame->nDts = m_rateClock.Next(CPictureRateClock::RateOf(*pFrame), &nDuration);
    m_bLoss |= nLost != 0;
    m_nLostSlots = std::max(nLost, 0);
    pFrame->nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
    return Put(pFrame, pData, nLen, nDuration, false, pPlace, fn);
}

int CPictureTimes::Drain(CLogicData* pPlace, const Deliver& fn, EndSpacing end)
{
    if (m_bDecodeClock) {
        ShowAll(end);
        return HandOnFront(m_kept.size(), pPlace, fn);
    }
    return HandOn(true, pPlace, fn);
}

void CPictureTimes::TakeHanded(std::vector<std::vector<uint8_t>>* pTo)
{
    for (std::vector<uint8_t>& bytes : m_handed)
        pTo->push_back(std::move(bytes));
    m_handed.clear();
}

int CVideoPictureTimes::Put(FrameInfo* pFrame, const uint8_t* pData, int nLen, int64_t nDuration,
                            bool bOwnPts, CLogicData* pPlace, const CPictureTimes::Deliver& fn)
{
    const int32_t nType = pFrame->nEncodeType;
    const bool bHevc = nType == ENCODE_VIDEO_H265;
    const bool bMpeg = nType == ENCODE_VIDEO_MPEG2 || nType == ENCODE_VIDEO_MPEG4;
    const bool bNal = bHevc || nType == ENCODE_VIDEO_H264 || nType == ENCODE_VIDEO_H264_ALT;
    const bool bTimed = (pFrame->nTimeFlags & (FRAME_TIME_PTS | FRAME_TIME_DTS)) ==
                        (FRAME_TIME_PTS | FRAME_TIME_DTS);
    // Frames kept go first. Another codec that takes over ends the reader;
    // a frame of no known codec leaves its parameter sets and counts alone.
    if (m_pTimes && (!bNal || nType != m_nEncodeType)) {
        const int nResult = m_pTimes->Drain(pPlace, fn);
        if (bMpeg || bNal) {
            m_pTimes->TakeHanded(&m_handed);
            m_pTimes.reset();
        }
        if (nResult != 0)
            return nResult;
    }
    // MPEG-2 pictures kept for the next stamp go first; another codec that
    // takes over ends their reader.
    const bool bSpans = nType == ENCODE_VIDEO_MPEG2 && !m_bDecodeClock;
    if (m_pSpans && !bSpans) {
        const int nResult = m_pSpans->Drain(fn);
        if (bMpeg || bNal) {
            m_pSpans->TakeHanded(&m_handed);
            m_pSpans.reset();
        }
        if (nResult != 0)
            return nResult;
    }
    if (bSpans) {
        // Stamped now and then (several pictures to a PES): spread between
        // the stamps in display order.
        if (bTimed && !m_pSpans)
            m_pSpans.reset(new (std::nothrow) CMpegStampSpans());
        m_pMpegTimes.reset();
        m_nEncodeType = nType;
        if (!m_pSpans)
            return fn(pFrame, bOwnPts);
        return m_pSpans->Put(pFrame, pData, nLen, nDuration, bOwnPts, fn);
    }
    if (bMpeg) {
        // MPEG-2 and MPEG-4 Part 2 pictures follow their headers' display order.
        if (bTimed) {
            if (!m_pMpegTimes || nType != m_nEncodeType)
                m_pMpegTimes.reset(new (std::nothrow)
                                       CMpegPictureTimes(nType == ENCODE_VIDEO_MPEG4));
            m_nEncodeType = nType;
            if (m_pMpegTimes)
                m_pMpegTimes->Stamp(pFrame, pData, nLen, nDuration, bOwnPts);
        }
        return fn(pFrame, bOwnPts);
    }
    if (!bNal)
        return fn(pFrame, bOwnPts);
    m_pMpegTimes.reset();
    if (!m_pTimes) {
        m_pTimes.reset(new (std::nothrow) CPictureTimes(bHevc, m_bDecodeClock));
        m_nEncodeType = nType;
    }
    if (!m_pTimes)
        return fn(pFrame, bOwnPts);
    // A picture without times is still read: its parameter sets and order
    // count place the pictures after it.
    return m_pTimes->Put(pFrame, pData, nLen, nDuration, bOwnPts, pPlace, fn);
}

int CVideoPictureTimes::Drain(CLogicData* pPlace, const CPictureTimes::Deliver& fn)
{
    if (m_pSpans)
        return m_pSpans->Drain(fn);
    return m_pTimes ? m_pTimes->Drain(pPlace, fn) : 0;
}

void CVideoPictureTimes::BeginPass()
{
    m_handed.clear();
    if (m_pTimes)
        m_pTimes->BeginPass();
    if (m_pSpans)
        m_pSpans->BeginPass();
}

} // namespace StreamParser
} // namespace Kavro
