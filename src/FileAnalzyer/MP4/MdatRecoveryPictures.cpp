// Pictures: units gathered into pictures (a picture ends where a unit begins
// the next), how well a slice follows the pictures taken (H.264 frame_num,
// H.265 order count), where the pictures resume after bytes nothing reads,
// and the recording's cut tail. Assumes the units room: a unit read and
// checked, the parameter sets it brought already taken.
#include "FileAnalzyer/MP4/MdatRecoveryParts.h"

#include <cstring>

#include "FileAnalzyer/MP4/LostSoundPlacement.h"
#include "StreamAnalzyer/MediaHelper.h"

namespace Kavro {
namespace StreamParser {

using MdatParts::IsPcm;
using MdatParts::kStartCode;
using MdatParts::ReadLength;

namespace {

// A unit found after bytes the walk could not read is far longer than its
// neighbours past this many times the longest slice taken, plus kLongSlack.
const uint64_t kLongFactor = 4;
const uint64_t kLongSlack = 4096;
// How far past a slice that does not follow the pictures taken a better
// one is looked for.
const uint64_t kFarOffLook = 256u << 10;

} // namespace

bool CMdatRecovery::UnitHere(CWindow& window, const RegionWalk& walk, Unit* pUnit)
{
    Unit slice;
    // After bytes that were not pictures, a slice far longer than its
    // neighbours or far off the pictures taken is weighed against what
    // starts inside it.
    if (!TakeUnit(window, walk.nPos, walk.nEnd, walk.bRunStart, pUnit, nullptr, &slice) ||
        !(!walk.bRunStart || walk.nPos == walk.nChosen ||
          (!FarLonger(slice) && Continuity(slice) < 2)))
        return false;
    // Reference pictures a resume passed over keep their slots.
    m_nRunLost = walk.bRunStart ? LostBefore(slice) : 0;
    return true;
}

int CMdatRecovery::GatherUnit(const Unit& unit, RegionWalk* pWalk, const IndexFn& fnIndex)
{
    m_bAnyUnit = true;
    pWalk->bRunStart = false;
    if (pWalk->bSkipping && IsPcm(m_streams.nAudioEncode) == false &&
        pWalk->nPos > pWalk->nSkipStart)
        m_bSoundLeftOut = true;
    pWalk->bSkipping = false;
    // A picture's units never gather without end: past the most a picture
    // has (slices, or units that never start a new picture), what was
    // gathered ends as a picture of its own.
    const bool bFull = m_bPicture && (m_nPictureUnits >= kMaxPictureUnits ||
                                      pWalk->nPos - m_nPictureStart >= kMaxUnit);
    if (bFull && !m_bPictureHasSlice)
        m_bPicture = false;
    if (m_bPicture && m_bPictureHasSlice && (unit.bStartsAu || unit.bFirstOfPicture || bFull)) {
        const int nResult = FinishPicture(fnIndex);
        if (nResult != PARSER_OK)
            return nResult;
    }
    if (!m_bPicture) {
        // How far the sound ran ahead of the picture stored after it (PCM
        // moves by single samples: its frames are the walk's own cuts).
        if (m_bSoundLast && m_pSoundPlace)
            m_pSoundPlace->OnSoundThenPicture(pWalk->nPos, m_nSoundSamples,
                                              IsPcm(m_streams.nAudioEncode) ? 1
                                                                            : m_nLastSoundSamples);
        m_bPicture = true;
        m_bPictureHasSps = false;
        m_bPictureKey = false;
        m_bPictureRecovery = false;
        m_nPictureStart = pWalk->nPos;
        m_nPictureUnits = 0;
        m_nPictureLost = 0;
        m_heads.clear();
    }
    if (m_nRunLost > 0)
        m_nPictureLost = m_nRunLost;
    m_nRunLost = 0;
    // A slice before any picture start of its own is the rest of a picture
    // cut at the front: it goes with the picture.
    m_bPictureHasSlice |= unit.bVcl;
    if (unit.bVcl) {
        m_bPictureKey |= unit.bKey;
        m_nLongestSlice = std::max(m_nLongestSlice, unit.nLen);
        if (unit.bFirstOfPicture || m_streams.nVideoEncode != ENCODE_VIDEO_H265)
            m_nLastFrameNum = unit.nFrameNum;
        m_bLastRef = unit.bRef;
    }
    m_bPictureHasSps |= unit.bSps;
    m_bPictureRecovery |= unit.bRecoveryPoint;
    m_bSoundLast = false;
    ++m_nPictureUnits;
    pWalk->nPos += static_cast<uint64_t>(m_streams.nLengthSize) + unit.nLen;
    m_nPictureEnd = pWalk->nPos;
    try {
        m_heads.insert(m_heads.end(), unit.abyHead, unit.abyHead + unit.nHead);
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    return PARSER_OK;
}

bool CMdatRecovery::FarLonger(const Unit& unit) const
{
    return m_nLongestSlice > 0 &&
           unit.nLen > kLongFactor * static_cast<uint64_t>(m_nLongestSlice) + kLongSlack;
}

int CMdatRecovery::Continuity(const Unit& unit) const
{
    if (!unit.bVcl || (unit.bKey && unit.bFirstOfPicture))
        return 0;
    if (m_streams.nVideoEncode == ENCODE_VIDEO_H265) {
        // The order count of the next picture decoded lies near the last's
        // (B pictures and the picture they lean on a few steps either way).
        if (!unit.bFirstOfPicture || unit.nFrameNum < 0 || m_nLastFrameNum < 0 ||
            unit.nLog2MaxFrameNum <= 0)
            return 1;
        const int nMax = 1 << unit.nLog2MaxFrameNum;
        int nStep = ((unit.nFrameNum - m_nLastFrameNum) % nMax + nMax) % nMax;
        if (nStep > nMax / 2)
            nStep = nMax - nStep;
        return nStep == 0 ? 2 : nStep <= 8 ? 0 : nStep <= 32 ? 1 : 2;
    }
    if (unit.nFrameNum < 0 || m_nLastFrameNum < 0 || unit.nLog2MaxFrameNum <= 0)
        return 1;
    // A picture's later slice: of the picture taken last.
    if (!unit.bFirstOfPicture)
        return unit.nFrameNum == m_nLastFrameNum ? 0 : 2;
    const int nMax = 1 << unit.nLog2MaxFrameNum;
    const int nGap =
        ((unit.nFrameNum - m_nLastFrameNum - (m_bLastRef ? 1 : 0)) % nMax + nMax) % nMax;
    // A few reference pictures lost on the way still follow; an I picture
    // decodes by itself, whatever a loss that wrapped frame_num took.
    return nGap == 0 ? 0 : nGap <= 4 || unit.bIntra ? 1 : 2;
}

int CMdatRecovery::LostBefore(const Unit& slice) const
{
    if (m_streams.nVideoEncode == ENCODE_VIDEO_H265 || !slice.bVcl || !slice.bFirstOfPicture ||
        slice.bKey || slice.nFrameNum < 0 || m_nLastFrameNum < 0 || slice.nLog2MaxFrameNum <= 0)
        return 0;
    // frame_num goes one on after each reference picture: the numbers
    // between the last one taken and this one were lost.
    const int nMax = 1 << slice.nLog2MaxFrameNum;
    const int nGap =
        ((slice.nFrameNum - m_nLastFrameNum - (m_bLastRef ? 1 : 0)) % nMax + nMax) % nMax;
    // (A step back, or past half the numbers, counts nothing.)
    return nGap < nMax / 2 ? nGap : 0;
}

bool CMdatRecovery::RunsToCut(CWindow& window, uint64_t nPos, uint64_t nEnd, Unit* pCut)
{
    const bool bHevc = m_streams.nVideoEncode == ENCODE_VIDEO_H265;
    const int nSize = m_streams.nLengthSize;
    // The parameter sets are kept aside only once one is read (this runs at
    // every offset near the end).
    std::unique_ptr<Params> pSaved;
    bool bCut = false;
    for (int i = 0; i < kChain && nPos < nEnd; ++i) {
        int nGot = 0;
        // (Read from the unit's length on, as ReadUnit reads it: a window
        // begun at its header would be read again from its length.)
        const uint8_t* pHead = window.GetUpTo(nPos, nSize + 1, &nGot);
        if (pHead == nullptr || nGot < nSize + 1)
            break;
        const uint8_t* pPeek = pHead + nSize;
        const int nType = bHevc ? (pPeek[0] >> 1) & 0x3F : pPeek[0] & 0x1F;
        if (!pSaved && (bHevc ? nType == 33 || nType == 34 : nType == 7 || nType == 8)) {
            pSaved.reset(new (std::nothrow) Params(*m_pParams));
            if (!pSaved)
                break;
        }
        Unit unit;
        if (ReadUnit(window, nPos, nEnd, &unit, false)) {
            // Units before the cut one lead to a picture.
            if ((i == 0 && !unit.bStartsAu) || unit.bVcl)
                break;
            nPos += static_cast<uint64_t>(nSize) + unit.nLen;
            continue;
        }
        bCut = ReadUnit(window, nPos, nEnd, pCut, false, true) && !FarLonger(*pCut) &&
               (pCut->bVcl ? Continuity(*pCut) < 2 : pCut->bStartsAu);
        break;
    }
    // What was read of the tail's parameter sets serves no later picture.
    RestoreParams(std::move(pSaved));
    return bCut;
}

uint64_t CMdatRecovery::FindResume(CWindow& window, uint64_t nPos, uint64_t nEnd, int nBlock,
                                   const std::atomic<bool>& bStop, uint64_t* pnCut)
{
    *pnCut = nEnd;
    // A cut unit no longer than its neighbours begins this near the end.
    const uint64_t nTail = CutTailReach();
    bool bPending = false;
    uint64_t nPendingAt = 0, nPendingEnd = 0;
    int nPendingRank = 0;
    const uint64_t nStep = static_cast<uint64_t>(nBlock);
    uint64_t nNext = nPos;
    for (; nNext < nEnd && !bStop; nNext += nStep) {
        if (bPending && nNext >= nPendingEnd)
            return nPendingAt;
        Unit next, slice;
        bool bChained = false;
        if (TakeUnit(window, nNext, nEnd, true, &next, &bChained, &slice)) {
            const bool bLong = FarLonger(slice);
            const int nContinuity = Continuity(slice);
            if (bChained && !bLong && nContinuity < 2)
                return nNext;
            // A length far past its neighbours' is trusted only where what
            // follows it reads.
            if (bLong && !bChained)
                continue;
            // Far off first, then far longer, then alone: lower is better.
            const int nRank = nContinuity * 4 + (bLong ? 2 : 0) + (bChained ? 0 : 1);
            if (!bPending || nRank < nPendingRank) {
                bPending = true;
                nPendingAt = nNext;
                nPendingRank = nRank;
                nPendingEnd = nNext + static_cast<uint64_t>(m_streams.nLengthSize) + next.nLen;
                // One far off the pictures taken waits for a better one a
                // run of sound further on too.
                if (nContinuity == 2)
                    nPendingEnd = std::max(nPendingEnd, nNext + nTail + kFarOffLook);
            }
            continue;
        }
        if (!bPending && *pnCut == nEnd && nEnd - nNext <= nTail) {
            Unit cut;
            if (RunsToCut(window, nNext, nEnd, &cut))
                *pnCut = nNext;
        }
    }
    if (bPending)
        return nPendingAt;
    return std::min(nNext, nEnd);
}

uint64_t CMdatRecovery::CutTailReach() const
{
    // A cut unit no longer than its neighbours begins this near the end.
    return kLongFactor * static_cast<uint64_t>(m_nLongestSlice) + kLongSlack +
           static_cast<uint64_t>(kChain) * 64;
}

bool CMdatRecovery::EndsInCutTail(CWindow& window, const RegionWalk& walk)
{
    Unit cut;
    if (walk.nEnd - walk.nPos > CutTailReach() || !RunsToCut(window, walk.nPos, walk.nEnd, &cut))
        return false;
    // The recording's cut tail: a picture whose later slices it took is no
    // whole picture.
    if (m_bPicture && cut.bVcl && !cut.bFirstOfPicture)
        m_bPicture = m_bPictureHasSlice = false;
    return true;
}

int CMdatRecovery::FinishPicture(const IndexFn& fnIndex)
{
    const bool bSlice = m_bPictureHasSlice;
    m_bPicture = false;
    m_bPictureHasSlice = false;
    if (!bSlice)
        return PARSER_OK;
    const bool bHevc = m_streams.nVideoEncode == ENCODE_VIDEO_H265;
    // The picture-order reader learns the given parameter sets with the
    // first picture that lacks its own.
    // (Until a key picture has them: the rate of their SPS is kept from a
    // key picture on.)
    if (!m_bSetsGiven && !m_bPictureHasSps && !m_streams.paramSets.empty()) {
        m_bSetsGiven = m_bPictureKey;
        try {
            m_heads.insert(m_heads.begin(), m_streams.paramSets.begin(), m_streams.paramSets.end());
        } catch (const std::bad_alloc&) {
            return PARSER_ERR_NO_MEMORY;
        }
    }
    FrameInfo frame;
    memset(&frame, 0, sizeof(frame));
    frame.nFrameType = FRAME_TYPE_VIDEO;
    frame.nEncodeType = m_streams.nVideoEncode;
    CESParser& parser =
        bHevc ? static_cast<CESParser&>(m_pParams->h265) : static_cast<CESParser&>(m_pParams->h264);
    parser.Parse(m_heads.data(), static_cast<uint32_t>(m_heads.size()), &frame);
    if (frame.nFrameSubType < 0)
        frame.nFrameSubType = FRAME_SUBTYPE_P;
    const uint64_t nStored = m_nPictureEnd - m_nPictureStart;
    uint64_t nDelivered = nStored + static_cast<uint64_t>(m_nPictureUnits) *
                                        static_cast<uint64_t>(4 - m_streams.nLengthSize);
    if (frame.nFrameSubType == FRAME_SUBTYPE_I && !m_bPictureHasSps)
        nDelivered += m_streams.paramSets.size();
    return TimePicture(&frame, nStored, nDelivered, fnIndex);
}

bool CMdatRecovery::DeliverPicture(const FrameInfo& entry, const uint8_t* pStored, int nStoredLen,
                                   std::vector<uint8_t>* pOut) const
{
    // The parameter sets go in front of a key picture that lacks them:
    // the units are looked over first, then copied once.
    const int nSize = m_streams.nLengthSize;
    const bool bHevc = entry.nEncodeType == ENCODE_VIDEO_H265;
    int nPos = 0;
    bool bSps = false;
    while (nPos + nSize <= nStoredLen) {
        const uint32_t nLen = ReadLength(pStored + nPos, nSize);
        nPos += nSize;
        if (nLen > static_cast<uint32_t>(nStoredLen - nPos) || nLen == 0)
            return false;
        bSps |= bHevc ? ((pStored[nPos] >> 1) & 0x3F) == 33 : (pStored[nPos] & 0x1F) == 7;
        nPos += static_cast<int>(nLen);
    }
    if (entry.nFrameSubType == FRAME_SUBTYPE_I && !bSps)
        pOut->insert(pOut->end(), m_streams.paramSets.begin(), m_streams.paramSets.end());
    nPos = 0;
    while (nPos + nSize <= nStoredLen) {
        const uint32_t nLen = ReadLength(pStored + nPos, nSize);
        nPos += nSize;
        pOut->insert(pOut->end(), kStartCode, kStartCode + 4);
        pOut->insert(pOut->end(), pStored + nPos, pStored + nPos + nLen);
        nPos += static_cast<int>(nLen);
    }
    return true;
}

} // namespace StreamParser
} // namespace Kavro
