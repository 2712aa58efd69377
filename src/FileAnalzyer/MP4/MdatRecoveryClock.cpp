// The clock: pictures timed by their picture order counts (or a
// reference's rate, or its durations' cycle), a key picture after lost ones
// kept after the pictures before it, sound timed by its sample count and
// held behind the pictures decoded before it; and a reference track's
// timing read for that. Assumes the pictures and sound rooms: whole pictures
// in decode order, sound frames with their sample counts.
#include "FileAnalzyer/MP4/MdatRecoveryParts.h"

#include <cmath>
#include <cstring>

#include "FileAnalzyer/MP4/LostSoundPlacement.h"
#include "FileAnalzyer/MP4/TrackBox.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/PictureOrderClock.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Pictures an open group's first picture may be stored ahead of in decode
// order and shown after (a run of B pictures): its group counts as many
// more or fewer pictures read than it shows.
const int64_t kLeadingRun = 4;

// Sample durations read for the reference's timing, and the longest cycle
// they are taken to repeat in.
const uint32_t kTimingSamples = 4096;
const size_t kMaxCycle = 64;

uint64_t Gcd(uint64_t a, uint64_t b)
{
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

} // namespace

int CMdatRecovery::TimePicture(FrameInfo* pFrame, uint64_t nStored, uint64_t nDelivered,
                               const IndexFn& fnIndex)
{
    FrameInfo& frame = *pFrame;
    // Where the stream states no timing of its own, the reference's.
    const bool bOwnRate = frame.nFrameRateNum != 0;
    if (m_streams.nRateNum != 0 && m_streams.nRateDen != 0 && !bOwnRate) {
        frame.nFrameRateNum = m_streams.nRateNum;
        frame.nFrameRateDen = m_streams.nRateDen;
        frame.nFrameRate = static_cast<int32_t>((m_streams.nRateNum + m_streams.nRateDen / 2) /
                                                m_streams.nRateDen);
    }
    if (frame.nFrameRateNum != 0 && frame.nFrameRateDen != 0) {
        m_nPictureRateNum = frame.nFrameRateNum;
        m_nPictureRateDen = frame.nFrameRateDen;
    }
    const bool bKey = m_bPictureKey;
    const bool bDurations = !bOwnRate && !m_streams.durations.empty() && m_streams.nTimescale > 0;
    // (Pictures ahead of the first key picture are not handed on: the
    // timing they took is not the recording's.)
    m_bKeyFinished |= m_bPictureKey || frame.nFrameSubType == FRAME_SUBTYPE_I;
    m_bTookGivenTiming |= m_bKeyFinished && !bOwnRate && (bDurations || m_streams.nRateNum != 0);
    if (nStored > INT32_MAX || nDelivered > INT32_MAX)
        return PARSER_OK;
    // A key picture after a loss (an H.264 IDR picture, which starts
    // frame_num and the order count again; an H.265 one that counts its
    // order from 0 again) says nothing of how long the loss lasted; the
    // bytes lost and the groups' length do.
    // An open group's I picture (H.264, a recovery point) runs frame_num
    // and the count on, but a loss before it that wrapped them leaves them
    // telling nothing either: after a loss its count starts again and it is
    // placed as a key picture is. Its groups' length is told by their
    // first pictures' display times (leading B pictures are stored after
    // it), a group within a run of them as long as the one before.
    const bool bOpenGroup = !bKey && m_streams.nVideoEncode != ENCODE_VIDEO_H265 &&
                            m_bPictureRecovery && frame.nFrameSubType == FRAME_SUBTYPE_I;
    const bool bGroup = bKey || bOpenGroup;
    int64_t nSlots = 0;
    bool bGuessed = false;
    if (bGroup) {
        if (m_nUnreadBytes > 0 && m_nLastKeyAt >= 0)
            nSlots = bKey ? SlotsAfterLoss(m_nDecoded - m_nLastKeyAt, m_nGop, m_bGopRepeats, 0,
                                           &bGuessed)
                          : SlotsAfterLoss(m_nDecoded - m_nLastKeyAt, m_nShownGop,
                                           m_bShownGopRepeats, kLeadingRun, &bGuessed);
        if (m_nLastKeyAt >= 0) {
            const int64_t nSpacing = m_nDecoded - m_nLastKeyAt;
            m_bGopRepeats = nSpacing == m_nGop;
            m_nGop = nSpacing;
        }
        m_nLastKeyAt = m_nDecoded;
    }
    if (!bKey) {
        m_nPlainBytes += nStored;
        ++m_nPlainPictures;
    }
    const bool bRestart = bOpenGroup && nSlots > 0;
    if (!bGroup && m_nPictureLost == 0)
        m_nLongestUnread = std::max(m_nLongestUnread, m_nUnreadBytes);
    ++m_nDecoded;
    m_nUnreadBefore += m_nUnreadBytes;
    m_nUnreadBytes = 0;
    try {
        m_pending.push_back({m_nPictureStart, static_cast<uint32_t>(nStored),
                             static_cast<uint32_t>(nDelivered), bKey || bRestart, bGroup, nSlots,
                             bGuessed && nSlots > 0});
    } catch (const std::bad_alloc&) {
        return PARSER_ERR_NO_MEMORY;
    }
    m_pPlace->SetFramePos(static_cast<int64_t>(m_nPictureStart),
                          static_cast<int64_t>(m_nPictureStart));
    int nResult = PARSER_OK;
    // The pictures handed on before were indexed (copied): the clock need
    // not keep them for the length of the recording.
    m_pTimes->BeginPass();
    const auto onTimed = [&](FrameInfo* pTimed, bool) {
        nResult = OnTimedPicture(pTimed, fnIndex);
        return nResult;
    };
    // (With the reference's durations, the clock runs at their mean rate and
    // each picture's slot is moved onto their cycle as it leaves.)
    m_bOnCycle = bDurations;
    // Data that opens with no key picture opens inside a group: pictures
    // before it are lost, how many is not known.
    int nLost =
        !m_bPictureOpened && !bKey && frame.nFrameSubType != FRAME_SUBTYPE_I ? -1 : m_nPictureLost;
    if (bRestart) {
        // How many were lost the wrapped frame_num cannot tell.
        m_pTimes->RestartCount();
        nLost = -1;
    } else if (nLost < 0 && !m_streams.bOpensInGroup) {
        // Its start was lost (recordings beside it open with a key
        // picture): the sound here is not the recording's first, an
        // encoder's priming before it no part of it.
        m_bOpensInGroup = true;
        m_streams.nSoundStart = 0;
        if (m_pSoundPlace) {
            m_pSoundPlace->SetStart(0);
            for (size_t i = 0; i < m_heldSound.size(); ++i) {
                FrameInfo& held = m_heldSound[i];
                held.nPts = held.nDts =
                    m_pSoundPlace->TimeOf(m_heldOffsets[i].nGeneration, m_heldOffsets[i].nSamples);
                held.nTimeStamp = static_cast<int32_t>(held.nPts / 90);
            }
        }
    }
    m_bPictureOpened = true;
    m_nPictureLost = 0;
    m_pTimes->PutInOrder(pFrame, m_heads.data(), static_cast<int>(m_heads.size()), m_pPlace.get(),
                         onTimed, nLost);
    return nResult;
}

int64_t CMdatRecovery::OnCycle(int64_t nTime) const
{
    // The slot at the mean rate (cycle length over cycle sum), then the time
    // the cycle's durations give that slot.
    const std::vector<uint32_t>& d = m_streams.durations;
    const int64_t nCycle = static_cast<int64_t>(d.size());
    int64_t nSum = 0;
    for (uint32_t n : d)
        nSum += n;
    const int64_t nScale = m_streams.nTimescale;
    if (nSum <= 0 || nScale <= 0)
        return nTime;
    const double dSlot = static_cast<double>(nTime) * static_cast<double>(nCycle * nScale) /
                         (static_cast<double>(nSum) * 90000.0);
    const int64_t nSlot = static_cast<int64_t>(std::llround(dSlot));
    int64_t nCycles = nSlot / nCycle;
    int64_t nIn = nSlot % nCycle;
    if (nIn < 0) {
        nIn += nCycle;
        --nCycles;
    }
    int64_t nTicks = nCycles * nSum;
    for (int64_t i = 0; i < nIn; ++i)
        nTicks += d[static_cast<size_t>(i)];
    const int64_t nWhole = nTicks / nScale;
    return nWhole * 90000 + (nTicks - nWhole * nScale) * 90000 / nScale;
}

int64_t CMdatRecovery::SlotsAfterLoss(int64_t nFound, int64_t nGop, bool bRepeats,
                                      int64_t nSame, bool* pbGuessed) const
{
    *pbGuessed = false;
    // The slots the lost bytes held: a picture other than a key picture
    // and the sound beside it each (read, or passed over as the walk could
    // not frame it). 0: nothing known lost.
    if (m_nPlainPictures <= 0 || m_nDecoded <= 0)
        return 0;
    // A group as long as the one before it lost no picture: the bytes
    // passed over were no pictures of it (bytes put in, or whole groups
    // lost, which nothing tells from them).
    if (nGop > 0 && nFound >= nGop - nSame && nFound <= nGop + nSame)
        return 0;
    const double dUnreadPerPicture = static_cast<double>(m_nUnreadBefore) / m_nDecoded;
    const double dSlot = static_cast<double>(m_nPlainBytes) / m_nPlainPictures +
                         static_cast<double>(m_nSoundBytes) / m_nDecoded + dUnreadPerPicture;
    if (dSlot <= 0)
        return 0;
    // (What the walk passes over between two pictures that follow one
    // another, unread sound, is no loss. Bounded: a length of bytes no
    // recording reaches.)
    const double dLost =
        std::max(0.0, static_cast<double>(m_nUnreadBytes) -
                          std::max(dUnreadPerPicture, static_cast<double>(m_nLongestUnread)));
    const double dSlots = std::min(1e9, static_cast<double>(nFound) + dLost / dSlot);
    // Groups of one length: the key picture starts one of them, the
    // nearest the bytes say (never before the pictures read).
    if (bRepeats && nGop > 0) {
        int64_t nGroups = std::max<int64_t>(1, std::llround(dSlots / nGop));
        while (nGroups * nGop <= nFound)
            ++nGroups;
        return nGroups * nGop;
    }
    const int64_t nSlots = std::llround(dSlots);
    *pbGuessed = true;
    return nSlots > nFound ? nSlots : 0;
}

int CMdatRecovery::OnTimedPicture(FrameInfo* pFrame, const IndexFn& fnIndex)
{
    if (m_pending.empty())
        return PARSER_OK;
    const Pending pending = m_pending.front();
    m_pending.pop_front();
    // A guess held before goes on with what the sound showed so far.
    if (pending.bSlotsGuessed && m_guess.bOn) {
        const int nResult = SettleGuess(fnIndex);
        if (nResult != PARSER_OK)
            return nResult;
    }
    // One picture's length (90 kHz).
    int64_t nPicture = 3600;
    if (pFrame->nFrameRateNum != 0 && pFrame->nFrameRateDen != 0)
        nPicture =
            std::max<int64_t>(1, int64_t(90000) * pFrame->nFrameRateDen / pFrame->nFrameRateNum);
    // The first picture shown starts the recording, as the writers' edits
    // place it.
    if (!m_bFirstShown) {
        m_bFirstShown = true;
        m_nShift = pFrame->nPts;
        // (Data that opens inside a group: the sound stored after the
        // first picture runs from its decode time.)
        m_nFirstDts = pFrame->nDts;
        if (m_bOpensInGroup)
            m_nShift = pFrame->nDts;
    }
    const bool bOpens = !m_bKeySeen && (pending.bKey || pFrame->nFrameSubType == FRAME_SUBTYPE_I);
    if (!m_bKeySeen && !bOpens) {
        m_nBeforeKeyFirst = m_bBeforeKey ? std::min(m_nBeforeKeyFirst, pFrame->nPts) : pFrame->nPts;
        m_nBeforeKeyLast = m_bBeforeKey ? std::max(m_nBeforeKeyLast, pFrame->nPts) : pFrame->nPts;
        m_bBeforeKey = true;
    } else if (bOpens && m_bBeforeKey) {
        // Pictures before the first key picture (data that opens inside a
        // group) keep their distances from one another, not from it: the
        // key picture is shown one picture after the last of them, and the
        // first of them decoded starts the recording (its sound runs from
        // there). None is handed on.
        m_nShift =
            (m_bOpensInGroup ? std::min(m_nFirstDts, m_nBeforeKeyFirst) : m_nBeforeKeyFirst) +
            (pFrame->nPts - m_nBeforeKeyLast - nPicture);
        m_bAnyShown = false;
    }
    pFrame->nPts -= m_nShift;
    pFrame->nDts -= m_nShift;
    if (m_bOnCycle) {
        pFrame->nPts = OnCycle(pFrame->nPts);
        pFrame->nDts = OnCycle(pFrame->nDts);
    }
    // Pictures lost on the way leave the decode clock behind: a key picture
    // counted from it would be shown among the pictures before it. It is
    // shown after them, and the pictures after it keep that distance.
    if (pending.bKey && m_bAnyShown && pFrame->nPts + m_nLost <= m_nLatestPts)
        m_nLost = m_nLatestPts + nPicture - pFrame->nPts;
    const int64_t nLostNone = m_nLost;
    // Where the loss's extent is known, the pictures after it keep their
    // time: not moved up into the hole (nor left where the decode clock,
    // which counted none of the lost, put them just after it).
    if (pending.bKey && m_bAnyShown && pending.nSlotsFromKey > 0 && m_bKeyShown)
        m_nLost =
            std::max(m_nLost, m_nLastKeyPts + pending.nSlotsFromKey * nPicture - pFrame->nPts);
    // The bytes alone told the loss's extent: this picture and those after
    // wait for the sound stored after them, which may tell it better.
    if (pending.bSlotsGuessed && m_nLost > nLostNone && m_pSoundPlace) {
        m_guess = Guess();
        m_guess.bOn = true;
        m_guess.nNone = nLostNone - m_nLost;
        m_guess.nPicture = nPicture;
        m_guess.nKeyPtsBefore = m_nLastKeyPts;
        m_guess.nShownGopBefore = m_nShownGop;
    } else if (m_guess.bOn && pending.bGroup) {
        m_guess.bLaterGroup = true;
    }
    pFrame->nPts += m_nLost;
    pFrame->nDts += m_nLost;
    if (pending.bGroup) {
        if (m_bKeyShown) {
            const int64_t nSpacing = (pFrame->nPts - m_nLastKeyPts + nPicture / 2) / nPicture;
            m_bShownGopRepeats = nSpacing == m_nShownGop;
            m_nShownGop = nSpacing;
        }
        m_bKeyShown = true;
        m_nLastKeyPts = pFrame->nPts;
    }
    m_nLatestPts = m_bAnyShown ? std::max(m_nLatestPts, pFrame->nPts) : pFrame->nPts;
    m_bAnyShown = true;
    pFrame->nTimeStamp = static_cast<int32_t>(pFrame->nPts / 90);
    pFrame->nStreamType = STREAM_TYPE_MP4;
    pFrame->nParseState = PARSE_STATE_OK;
    if (m_guess.bOn) {
        try {
            m_guessHeld.push_back({*pFrame, pending});
        } catch (const std::bad_alloc&) {
            return PARSER_ERR_NO_MEMORY;
        }
        return m_guessHeld.size() >= kGuessPictures ? SettleGuess(fnIndex) : PARSER_OK;
    }
    return HandOnPicture(pFrame, pending, fnIndex);
}

int64_t CMdatRecovery::GuessMove() const
{
    std::vector<CLostSoundPlacement::Picture> pictures;
    try {
        pictures.reserve(m_guessHeld.size());
    } catch (const std::bad_alloc&) {
        return 0;
    }
    for (const HeldPicture& held : m_guessHeld)
        pictures.push_back({held.pending.nOffset, held.frame.nDts});
    const auto admits = [&](int64_t nMove, bool bNoneLost, int nLeastRuns) {
        int nRuns = 0;
        return m_pSoundPlace->Admits(pictures.data(), pictures.size(), nMove, bNoneLost,
                                     &nRuns) &&
               nRuns >= nLeastRuns;
    };
    // The sound ran on unbroken, the pictures straight on: the bytes passed
    // over held none of either (bytes put in, or whole cycles of both lost,
    // which nothing tells from them). Many runs show it: a cycle of sound
    // against the pictures seldom lasts more.
    if (admits(m_guess.nNone, true, kGuessSureRuns))
        return m_guess.nNone;
    // Else the fewest slots from the guess the runs admit, either way (at
    // least one slot lost); where both ways fit, nothing tells which.
    const int64_t nP = m_guess.nPicture;
    const int64_t nReach = std::min<int64_t>(kGuessReach, -m_guess.nNone / nP / 4 + 1);
    for (int64_t d = 0; d <= nReach; ++d) {
        const bool bEarlier = d > 0 && -d * nP >= m_guess.nNone + nP && admits(-d * nP, false, 1);
        const bool bLater = admits(d * nP, false, 1);
        if (bEarlier && bLater)
            return 0;
        if (bEarlier || bLater)
            return bEarlier ? -d * nP : d * nP;
    }
    return 0;
}

int CMdatRecovery::SettleGuess(const IndexFn& fnIndex)
{
    if (!m_guess.bOn)
        return PARSER_OK;
    m_guess.bOn = false;
    const int64_t nMove = m_guessHeld.empty() ? 0 : GuessMove();
    if (nMove != 0) {
        for (HeldPicture& held : m_guessHeld) {
            held.frame.nPts += nMove;
            held.frame.nDts += nMove;
            held.frame.nTimeStamp = static_cast<int32_t>(held.frame.nPts / 90);
        }
        // The first held is the key picture the guess placed, shown after
        // every picture before it.
        m_nLost += nMove;
        m_nLatestPts += nMove;
        m_nLastKeyPts += nMove;
        if (!m_guess.bLaterGroup) {
            const int64_t nP = m_guess.nPicture;
            const int64_t nSpacing =
                (m_guessHeld.front().frame.nPts - m_guess.nKeyPtsBefore + nP / 2) / nP;
            m_bShownGopRepeats = nSpacing == m_guess.nShownGopBefore;
            m_nShownGop = nSpacing;
        }
    }
    while (!m_guessHeld.empty()) {
        HeldPicture held = m_guessHeld.front();
        m_guessHeld.pop_front();
        const int nResult = HandOnPicture(&held.frame, held.pending, fnIndex);
        if (nResult != PARSER_OK)
            return nResult;
    }
    return PARSER_OK;
}

int CMdatRecovery::HandOnPicture(FrameInfo* pFrame, const Pending& pending,
                                 const IndexFn& fnIndex)
{
    m_nLastVideoDts = pFrame->nDts;
    // The sound after a loss takes its place from the pictures stored after it.
    if (m_pSoundPlace) {
        m_pSoundPlace->OnTimedPicture(pending.nOffset, pending.bKey, pFrame->nPts, pFrame->nDts);
        PlaceHeldSound();
    }
    // Sound up to this picture's decode time goes first.
    int nResult = ReleaseSound(false, fnIndex);
    if (nResult != PARSER_OK)
        return nResult;
    // Pictures ahead of the first key picture refer to pictures the file
    // never held: they keep their slot on the clock, and no decoder gets them.
    if (!m_bKeySeen && !pending.bKey && pFrame->nFrameSubType != FRAME_SUBTYPE_I)
        return PARSER_OK;
    m_bKeySeen = true;
    // Each stream counts its own frames from 1, as the whole file's reader does.
    pFrame->nSequence = ++m_nPictureSequence;
    IndexInfo index;
    memset(&index, 0, sizeof(index));
    index.nFrameOffset = pending.nOffset;
    index.nBodyOffset = pending.nOffset;
    FrameInfo entry = *pFrame;
    entry.pFrame = entry.pFrameBody = nullptr;
    entry.nFrameLen = static_cast<int32_t>(pending.nStored);
    entry.nFrameBodyLen = static_cast<int32_t>(pending.nDelivered);
    FrameInfo reported = entry;
    reported.nFrameLen = reported.nFrameBodyLen;
    ++m_nPictures;
    return fnIndex(&index, &entry, &reported);
}

int CMdatRecovery::ReleaseSound(bool bAll, const IndexFn& fnIndex)
{
    // All of it: what still waits for its place runs on.
    if (bAll && m_pSoundPlace) {
        m_pSoundPlace->Settle();
        PlaceHeldSound();
    }
    while (!m_heldSound.empty()) {
        FrameInfo& frame = m_heldSound.front();
        // Sound waits for the pictures decoded before it (the clock may
        // still hold them), and for its place after a loss.
        if (!bAll && (m_nLastVideoDts == INT64_MIN || frame.nDts > m_nLastVideoDts ||
                      !m_heldOffsets.front().bPlaced))
            break;
        IndexInfo index;
        memset(&index, 0, sizeof(index));
        index.nFrameOffset = index.nBodyOffset = m_heldOffsets.front().nOffset;
        FrameInfo entry = frame;
        entry.nSequence = ++m_nSoundSequence;
        FrameInfo reported = entry;
        reported.nFrameLen = reported.nFrameBodyLen;
        m_heldSound.pop_front();
        m_heldOffsets.pop_front();
        ++m_nSoundFrames;
        const int nResult = fnIndex(&index, &entry, &reported);
        if (nResult != PARSER_OK)
            return nResult;
    }
    return PARSER_OK;
}

int CMdatRecovery::DrainClock(const IndexFn& fnIndex)
{
    if (!m_pTimes)
        return PARSER_OK;
    int nResult = PARSER_OK;
    m_pTimes->Drain(m_pPlace.get(), [&](FrameInfo* pTimed, bool) {
        nResult = OnTimedPicture(pTimed, fnIndex);
        return nResult;
    });
    if (nResult != PARSER_OK)
        return nResult;
    return SettleGuess(fnIndex);
}

void CMdatRecovery::TimingOfTrack(CTrackBox& track, RecoveryStreams* pStreams)
{
    const uint32_t nScale = track.GetTimescale();
    if (nScale == 0 || track.GetFrameCount() < 2)
        return;
    const uint32_t nSamples =
        std::min<uint32_t>(kTimingSamples, static_cast<uint32_t>(track.GetFrameCount()) - 1);
    std::vector<uint32_t> durations;
    durations.reserve(nSamples);
    uint64_t nTotal = 0;
    for (uint32_t i = 1; i <= nSamples; ++i) {
        const int64_t nDuration = track.GetSampleDuration(i);
        if (nDuration <= 0 || nDuration > UINT32_MAX)
            break;
        durations.push_back(static_cast<uint32_t>(nDuration));
        nTotal += static_cast<uint64_t>(nDuration);
    }
    if (durations.empty())
        return;
    for (size_t nCycle = 1; nCycle <= kMaxCycle && nCycle <= durations.size(); ++nCycle) {
        bool bRepeats = true;
        for (size_t i = nCycle; i < durations.size() && bRepeats; ++i)
            bRepeats = durations[i] == durations[i - nCycle];
        // A cycle seen once is no cycle.
        if (bRepeats && (nCycle == 1 || durations.size() >= 2 * nCycle)) {
            pStreams->durations.assign(durations.begin(),
                                       durations.begin() + static_cast<long>(nCycle));
            pStreams->nTimescale = nScale;
            nTotal = 0;
            for (size_t i = 0; i < nCycle; ++i)
                nTotal += durations[i];
            durations.resize(nCycle);
            break;
        }
    }
    uint64_t nNum = static_cast<uint64_t>(nScale) * durations.size();
    uint64_t nDen = nTotal;
    const uint64_t nGcd = Gcd(nNum, nDen);
    nNum /= nGcd;
    nDen /= nGcd;
    while (nNum > UINT32_MAX || nDen > UINT32_MAX) {
        nNum = (nNum + 1) / 2;
        nDen = (nDen + 1) / 2;
    }
    if (nNum != 0 && nDen != 0) {
        pStreams->nRateNum = static_cast<uint32_t>(nNum);
        pStreams->nRateDen = static_cast<uint32_t>(nDen);
    }
}

} // namespace StreamParser
} // namespace Kavro
