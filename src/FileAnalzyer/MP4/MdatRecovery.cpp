// The walk of a cut recording's media data, in rooms as the whole-file
// reader is: where the data is (MdatRecoveryData), the units
// (MdatRecoveryUnits) and the pictures they make (MdatRecoveryPictures), the
// sound between them (MdatRecoverySound), the clock (MdatRecoveryClock), and
// the reference's judge (MdatRecoveryReference). Here: the walk's steps, each
// region place by place, and the bytes handed out.
#include "FileAnalzyer/MP4/MdatRecoveryParts.h"

#include <cmath>

#include "FileAnalzyer/MP4/AacFrameLength.h"
#include "FileAnalzyer/MP4/LostSoundPlacement.h"
#include "FileAnalzyer/MP4/Mp4Box.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/PictureOrderClock.h"

namespace Kavro {
namespace StreamParser {

using MdatParts::IsPcm;

CMdatRecovery::CMdatRecovery(const RecoveryStreams& streams) : m_streams(streams) {}

CMdatRecovery::~CMdatRecovery() = default;

int CMdatRecovery::Walk(const ReadFn& read, const std::vector<Region>& regions,
                        const IndexFn& fnIndex, const std::atomic<bool>& bStop,
                        std::atomic<int32_t>* pnProgress)
{
    int nResult = BeginWalk();
    if (nResult != PARSER_OK)
        return nResult;
    uint64_t nTotal = 0;
    for (const Region& r : regions)
        nTotal += r.nEnd - r.nStart;
    uint64_t nDone = 0;
    CWindow window(read, 0);
    if (!window.Init())
        return PARSER_ERR_NO_MEMORY;
    for (const Region& region : regions) {
        window.SetEnd(region.nEnd);
        if (!OpenRegion(read, region, &nResult)) {
            if (nResult != PARSER_OK)
                return nResult;
            break;
        }
        RegionWalk walk;
        walk.nStart = walk.nPos = region.nStart;
        walk.nEnd = region.nEnd;
        walk.pnProgress = pnProgress;
        walk.nDone = nDone;
        walk.nTotal = nTotal;
        nResult = WalkRegion(window, fnIndex, bStop, &walk);
        if (nResult != PARSER_OK)
            return nResult;
        nDone += region.nEnd - region.nStart;
    }
    return EndWalk(read, regions, nTotal, fnIndex);
}

int CMdatRecovery::BeginWalk()
{
    if (m_streams.nLengthSize != 1 && m_streams.nLengthSize != 2 && m_streams.nLengthSize != 4)
        m_streams.nLengthSize = 4;
    m_pParams.reset(new (std::nothrow) Params);
    m_pPlace.reset(new (std::nothrow) CLogicData);
    if (!m_pParams || !m_pPlace)
        return PARSER_ERR_NO_MEMORY;
    OpenSound();
    return PARSER_OK;
}

bool CMdatRecovery::OpenRegion(const ReadFn& read, const Region& region, int* pnResult)
{
    *pnResult = PARSER_OK;
    if (m_streams.nVideoEncode == 0)
        GuessCodec(read, region);
    if (m_pTimes)
        return true;
    if (m_streams.nVideoEncode == 0)
        return false;
    m_pTimes.reset(new (std::nothrow) CPictureTimes(m_streams.nVideoEncode == ENCODE_VIDEO_H265));
    if (!m_pTimes) {
        *pnResult = PARSER_ERR_NO_MEMORY;
        return false;
    }
    // The given parameter sets are taken in before the first unit.
    TakeParamSets();
    return true;
}

int CMdatRecovery::WalkRegion(CWindow& window, const IndexFn& fnIndex,
                              const std::atomic<bool>& bStop, RegionWalk* pWalk)
{
    while (pWalk->nPos < pWalk->nEnd && !bStop) {
        TellProgress(pWalk);
        Unit unit;
        if (UnitHere(window, *pWalk, &unit)) {
            const int nResult = GatherUnit(unit, pWalk, fnIndex);
            if (nResult != PARSER_OK)
                return nResult;
            continue;
        }
        // Not a picture's unit: the picture ends, sound (or damage) follows.
        pWalk->bRunStart = true;
        if (EndsInCutTail(window, *pWalk))
            break;
        if (m_bPicture) {
            const int nResult = FinishPicture(fnIndex);
            if (nResult != PARSER_OK)
                return nResult;
        }
        // A box header inside the data (a writer's "wide" and "mdat" at
        // its start): no sound, nothing lost.
        const uint64_t nBox = BoxHeaderAt(window, pWalk->nPos, pWalk->nEnd);
        if (nBox > 0) {
            pWalk->nPos += nBox;
            continue;
        }
        bool bSound = false;
        int nResult = TakeSoundFrame(window, pWalk, fnIndex, &bSound);
        if (nResult == PARSER_OK && !bSound)
            nResult = PassUnread(window, pWalk, fnIndex, bStop);
        if (nResult != PARSER_OK)
            return nResult;
    }
    return m_bPicture ? FinishPicture(fnIndex) : PARSER_OK;
}

void CMdatRecovery::TellProgress(RegionWalk* pWalk)
{
    if (pWalk->pnProgress == nullptr || pWalk->nTotal == 0 ||
        pWalk->nPos - pWalk->nLastProgress <= (1u << 20))
        return;
    pWalk->nLastProgress = pWalk->nPos;
    const uint64_t nPercent = (pWalk->nDone + pWalk->nPos - pWalk->nStart) * 100 / pWalk->nTotal;
    *pWalk->pnProgress = static_cast<int32_t>(nPercent > 99 ? 99 : nPercent);
}

int CMdatRecovery::PassUnread(CWindow& window, RegionWalk* pWalk, const IndexFn& fnIndex,
                              const std::atomic<bool>& bStop)
{
    // PCM, or bytes nothing reads: up to where the next unit starts.
    const int nBlock = SoundBlock();
    uint64_t nCut = pWalk->nEnd;
    const uint64_t nNext = FindResume(window, pWalk->nPos, pWalk->nEnd, nBlock, bStop, &nCut);
    pWalk->nChosen = nNext;
    // The bytes of a picture cut by the end are no sound.
    const uint64_t nSoundEnd = std::min(nNext, nCut);
    const bool bPcm =
        IsPcm(m_streams.nAudioEncode) && PcmRunHolds(window, *pWalk, nNext, nSoundEnd);
    if (bPcm) {
        const int nResult = PutPcm(pWalk->nPos, nSoundEnd, nBlock, fnIndex);
        if (nResult != PARSER_OK)
            return nResult;
    } else {
        // The sound stored whole before damaged bytes stays (its part that
        // is surely sound).
        const uint64_t nSound = IsPcm(m_streams.nAudioEncode) && !pWalk->bSkipping
                                    ? PcmBeforeDamage(nSoundEnd - pWalk->nPos, nBlock)
                                    : 0;
        if (nSound > 0) {
            const int nResult = PutPcm(pWalk->nPos, pWalk->nPos + nSound, nBlock, fnIndex);
            if (nResult != PARSER_OK)
                return nResult;
            pWalk->nPos += nSound;
        }
        m_nUnreadBytes += nNext - pWalk->nPos;
    }
    if (!bPcm && !pWalk->bSkipping) {
        pWalk->bSkipping = true;
        pWalk->nSkipStart = pWalk->nPos;
        // What the bytes held is lost: the sound after them takes its place
        // from the pictures stored after it.
        m_bSoundLast = false;
        if (m_pSoundPlace && nNext > pWalk->nPos)
            m_pSoundPlace->OnLoss(nNext);
        // Bytes between pictures that nothing reads: sound without a
        // configuration (or of a codec not walked), or damage.
        if (m_bAnyUnit && m_streams.nAudioEncode == 0)
            m_bSoundLeftOut = true;
    }
    pWalk->nPos = nNext;
    return PARSER_OK;
}

bool CMdatRecovery::PcmRunHolds(CWindow& window, const RegionWalk& walk, uint64_t nNext,
                                uint64_t nSoundEnd)
{
    // Sound before the first picture, or after the last: nothing to weigh
    // it against.
    if (!m_bAnyUnit || nNext >= walk.nEnd)
        return true;
    const uint64_t nRun = nSoundEnd - walk.nPos;
    // A writer stores its sound between the pictures in runs of one length
    // (a few at most): one far longer holds the data of pictures the walk
    // could not read (damage), whose bytes are no sound.
    uint64_t nTypical = 0;
    if (m_nPcmRuns >= kPcmRunsLearnt) {
        uint64_t an[kPcmRunsKept];
        const int nKept = static_cast<int>(std::min<int64_t>(m_nPcmRuns, kPcmRunsKept));
        std::copy(m_anPcmRuns, m_anPcmRuns + nKept, an);
        std::nth_element(an, an + nKept / 2, an + nKept);
        nTypical = an[nKept / 2];
    }
    const bool bHolds = nTypical == 0 || nRun <= nTypical + nTypical / 2;
    // Runs the pictures on both sides show whole (the picture after follows
    // the one before) teach the length.
    Unit next, slice;
    if (nRun > 0 && TakeUnit(window, nNext, walk.nEnd, true, &next, nullptr, &slice) &&
        slice.bVcl && Continuity(slice) == 0) {
        const int64_t nBlock = SoundBlock();
        const double dSamplesPerPicture =
            m_nPictureRateNum != 0 ? static_cast<double>(std::max(m_streams.nSampleRate, 1)) *
                                         m_nPictureRateDen / m_nPictureRateNum
                                   : 0;
        m_adPcmEnds[m_nPcmRuns % kPcmRunsKept] =
            static_cast<double>(m_nSoundSamples + static_cast<int64_t>(nRun) / nBlock) -
            static_cast<double>(m_nDecoded) * dSamplesPerPicture;
        m_anPcmRuns[m_nPcmRuns % kPcmRunsKept] = nRun;
        ++m_nPcmRuns;
    }
    return bHolds;
}

uint64_t CMdatRecovery::PcmBeforeDamage(uint64_t nRun, int nBlock) const
{
    if (m_nPcmRuns < kPcmRunsLearnt || m_nPictureRateNum == 0 || m_nPictureRateDen == 0 ||
        m_streams.nSampleRate <= 0 || nBlock <= 0)
        return 0;
    const int nKept = static_cast<int>(std::min<int64_t>(m_nPcmRuns, kPcmRunsKept));
    double dEarliest = m_adPcmEnds[0], dLatest = m_adPcmEnds[0];
    uint64_t nLongest = 0;
    for (int i = 0; i < nKept; ++i) {
        dEarliest = std::min(dEarliest, m_adPcmEnds[i]);
        dLatest = std::max(dLatest, m_adPcmEnds[i]);
        nLongest = std::max(nLongest, m_anPcmRuns[i]);
    }
    // (The pictures' rate and the sound's may drift apart a little: the
    // runs learnt are the last few.)
    const double dSamplesPerPicture =
        static_cast<double>(m_streams.nSampleRate) * m_nPictureRateDen / m_nPictureRateNum;
    const double dPlace = static_cast<double>(m_nDecoded) * dSamplesPerPicture -
                          static_cast<double>(m_nSoundSamples);
    const double dSamples = std::floor(dPlace + dEarliest);
    if (!(dSamples > 0))
        return 0;
    // Never more than the longest run read whole, nor the run itself.
    uint64_t nBytes = std::min<uint64_t>(static_cast<uint64_t>(std::min(dSamples, 1e12)) *
                                             static_cast<uint64_t>(nBlock),
                                         std::min(nLongest, nRun));
    // The writer stores its runs in a few lengths: the run is the shortest
    // of those learnt that ends no earlier than that, and no later than the
    // runs learnt ended (one ending later is longer than the run, unless
    // the run ends later still).
    uint64_t nShortest = UINT64_MAX;
    for (int i = 0; i < nKept; ++i) {
        const uint64_t nLength = m_anPcmRuns[i];
        const double dLength = static_cast<double>(nLength / static_cast<uint64_t>(nBlock));
        if (nLength <= nRun && dLength >= dSamples && dLength <= dPlace + dLatest)
            nShortest = std::min(nShortest, nLength);
    }
    if (nShortest != UINT64_MAX)
        nBytes = std::max(nBytes, nShortest);
    return nBytes / static_cast<uint64_t>(nBlock) * static_cast<uint64_t>(nBlock);
}

uint64_t CMdatRecovery::BoxHeaderAt(CWindow& window, uint64_t nPos, uint64_t nEnd)
{
    int nGot = 0;
    const uint8_t* p = window.GetUpTo(nPos, 16, &nGot);
    if (p == nullptr || nGot < 8)
        return 0;
    const uint64_t nSize = ReadBE32(p);
    const uint32_t nType = ReadBE32(p + 4);
    const uint64_t nLeft = nEnd - nPos;
    if (nType == Mp4Code("mdat")) {
        // Its samples follow, whatever its size says (0: to the end, as a
        // writer leaves it before it knows).
        const uint64_t nHeader = nSize == 1 ? 16 : 8;
        return nHeader <= nLeft && (nSize == 0 || nSize >= nHeader) ? nHeader : 0;
    }
    if (nType == Mp4Code("wide") || nType == Mp4Code("free") || nType == Mp4Code("skip"))
        return nSize >= 8 && nSize <= nLeft ? nSize : 0;
    return 0;
}

int CMdatRecovery::EndWalk(const ReadFn& read, const std::vector<Region>& regions, uint64_t nTotal,
                           const IndexFn& fnIndex)
{
    int nResult = DrainClock(fnIndex);
    if (nResult != PARSER_OK)
        return nResult;
    if (m_nPictures == 0) {
        // Sound without one picture is no recording of the camera's: what
        // is held goes no further, and the recovery fails. Units that chain
        // are pictures wanting their parameter sets; data where none chain
        // (noise, sound alone, no byte at all) holds no pictures to want any.
        m_bUnitsWithoutPictures =
            nTotal > 0 && HoldsUnits(read, regions, m_streams.nVideoEncode, m_streams.nLengthSize);
        if (m_streams.paramSets.empty() && m_bUnitsWithoutPictures)
            m_nMissing |= RECOVERY_MISSING_PARAMETER_SETS;
        return PARSER_ERR_FILE_FORMAT;
    }
    nResult = ReleaseSound(true, fnIndex);
    if (nResult != PARSER_OK)
        return nResult;
    if (m_bSoundLeftOut && m_streams.nAudioEncode == 0)
        m_nMissing |= RECOVERY_MISSING_SOUND_CONFIG;
    return PARSER_OK;
}

bool CMdatRecovery::Deliver(const FrameInfo& entry, const uint8_t* pStored, int nStoredLen,
                            std::vector<uint8_t>* pOut) const
{
    const int nDelivered = entry.nFrameBodyLen;
    if (nStoredLen < 0 || nDelivered < 0)
        return false;
    try {
        pOut->clear();
        pOut->reserve(static_cast<size_t>(nDelivered));
        if (!(entry.nFrameType == FRAME_TYPE_AUDIO
                  ? DeliverSound(entry, pStored, nStoredLen, pOut)
                  : DeliverPicture(entry, pStored, nStoredLen, pOut)))
            return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return static_cast<int>(pOut->size()) == nDelivered;
}

} // namespace StreamParser
} // namespace Kavro
