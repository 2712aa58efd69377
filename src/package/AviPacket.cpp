#include "package/AviPacket.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "package/AdtsHeader.h"
#include "package/AudioFrame.h"
#include "package/PackUtils.h"
#include "package/ParamSets.h"

namespace Kavro {
namespace StreamPackage {

namespace {

const PackageCodecEntry kVideoCodecs[] = {{4, 0, 0, 0, {0, 0, 0, 0}},
                                          {1, 0, 0, 0, {0, 0, 0, 0}},
                                          {12, 0, 0, 0, {0, 0, 0, 0}},
                                          {3, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kAudioCodecs[] = {{14, 0, 0, 0, {0, 0, 0, 0}},
                                          {22, 0, 0, 0, {0, 0, 0, 0}},
                                          {26, 0, 0, 0, {0, 0, 0, 0}},
                                          {16, 0, 0, 0, {0, 0, 0, 0}},
                                          {10, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kVideoEncodeTypes[] = {{2, 0, 0, 0, {0, 0, 0, 0}},
                                               {1, 0, 0, 0, {0, 0, 0, 0}},
                                               {5, 0, 0, 0, {0, 0, 0, 0}},
                                               {3, 0, 0, 0, {0, 0, 0, 0}}};
const PackageCodecEntry kAudioEncodeTypes[] = {{28, 0, 0, 0, {0, 0, 0, 0}},
                                               {31, 0, 0, 0, {0, 0, 0, 0}},
                                               {33, 0, 0, 0, {0, 0, 0, 0}},
                                               {30, 0, 0, 0, {0, 0, 0, 0}},
                                               {24, 0, 0, 0, {0, 0, 0, 0}}};

const uint8_t kSequenceEnd[] = {0x00, 0x00, 0x01, 0xB7};
// A chunk size is 32-bit and a RIFF must stay below 4 GiB after its last frame.
const uint32_t kMaxFrameLen = 0x20000000;
// What the pictures wait for the first sound, and the longest reorder delay
// of a first picture taken as one.
const int64_t kMaxLead = 5 * 90000;
const size_t kMaxHeldPictures = 250;
const size_t kMaxHeldBytes = 64 << 20;
const size_t kMaxHeldFrames = 20000;
// Gaps up to this are kept by empty chunks or silence; longer ones are
// joins, which go on without a gap.
const int64_t kMaxGap = 300 * 90000;
const int64_t kMaxEmptyChunks = 30000;
// The picture grid is chosen from the pictures held up to this many, or up
// to this span.
const size_t kGridPictures = 25;
const int64_t kGridSpan = 90000;
// A change of rate is looked for over the pictures held up to this span (as
// long as they stay within the holding limits): a grid that both rates fall
// on, no finer than this many chunks a second, holds every picture at its
// time where one grid of either rate could not (AVI has one rate).
const int64_t kRateSpan = 4 * 90000;
const int64_t kMaxCommonRate = 300;
const int kSteadyRun = 8;
// A stated rate up to this many pictures a second is a grid for pictures that
// come slower than it; without one the grid is no coarser than this step
// (25 a second), within a twentieth.
const int64_t kMaxFinerRate = 60;
const int64_t kFinestUnstated = 3600;
// Late pictures in a row, at the least, before the grid follows them.
const int kLateRun = 4;
const int kLateSums = 1024;
// The most pictures a decoder holds back to reorder them.
const int64_t kMaxReorderDepth = 16;

// a / b rounded to the nearest, for b > 0 and a of either sign.
int64_t RoundedDiv(__int128 a, __int128 b)
{
    const __int128 n = a >= 0 ? (2 * a + b) / (2 * b) : -((-2 * a + b) / (2 * b));
    return n > INT64_MAX ? INT64_MAX : n < -INT64_MAX ? -INT64_MAX : static_cast<int64_t>(n);
}

// The pictures' typical step from their decode times, as the fraction
// *pNum / *pDen ticks; false without two rising times. Steady stamps (nine
// steps in ten or more within a thousandth of the median one, *pSteady)
// give the mean of those steps exactly, so that a rate a little off the
// stated one is measured whole; others give the slope of a line through the
// times over their places on a grid of the median step, which no single
// step, gap or change of rate moves far.
bool TypicalStep(const std::vector<int64_t>& times, int64_t* pNum, int64_t* pDen, bool* pSteady)
{
    *pSteady = false;
    std::vector<int64_t> steps;
    for (size_t i = 1; i < times.size(); ++i)
        if (times[i] > times[i - 1])
            steps.push_back(times[i] - times[i - 1]);
    if (steps.empty())
        return false;
    std::vector<int64_t> sorted(steps);
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const int64_t nMedian = sorted[sorted.size() / 2];
    const int64_t nClose = std::max<int64_t>(nMedian / 1000, 1);
    int64_t nSum = 0, nCount = 0;
    for (int64_t n : steps)
        if (n >= nMedian - nClose && n <= nMedian + nClose) {
            nSum += n;
            ++nCount;
        }
    if (10 * nCount >= 9 * int64_t(steps.size())) {
        *pNum = nSum;
        *pDen = nCount;
        *pSteady = true;
        return true;
    }
    // Least squares over the (place, time) pairs whose places rise.
    __int128 nPairs = 0, nK = 0, nT = 0, nKK = 0, nKT = 0;
    int64_t nLastPlace = -1;
    for (int64_t t : times) {
        const __int128 d = __int128(t) - times.front();
        const int64_t k = RoundedDiv(d, nMedian);
        if (k <= nLastPlace)
            continue;
        nLastPlace = k;
        ++nPairs;
        nK += k;
        nT += d;
        nKK += __int128(k) * k;
        nKT += __int128(k) * d;
    }
    const __int128 nVar = nPairs * nKK - nK * nK;
    const __int128 nCov = nPairs * nKT - nK * nT;
    *pNum = nVar > 0 && nCov > 0 ? RoundedDiv(nCov, nVar) : nMedian;
    *pDen = 1;
    return *pNum > 0;
}

// Where the pictures' decode times run steadily at one step and then at
// another (a camera that changes its rate), the longest step that both
// steps are whole multiples of, and on which every picture lies within a
// tenth of it: *pStep; false for one rate, unsteady times or a grid finer
// than kMaxCommonRate a second.
bool CommonStep(const std::vector<int64_t>& times, int64_t* pStep)
{
    std::vector<int64_t> rates; // the steps of runs of kSteadyRun equal steps
    size_t nRun = 0;
    for (size_t i = 1; i < times.size(); ++i) {
        const int64_t nStep = times[i] - times[i - 1];
        const int64_t nBefore = i >= 2 ? times[i - 1] - times[i - 2] : -1;
        nRun = nStep == nBefore ? nRun + 1 : 1;
        if (nStep > 0 && nRun == size_t(kSteadyRun) &&
            std::find(rates.begin(), rates.end(), nStep) == rates.end())
            rates.push_back(nStep);
    }
    if (rates.size() < 2)
        return false;
    int64_t g = 0;
    for (int64_t n : rates) {
        int64_t a = n, b = g;
        while (b != 0) {
            const int64_t t = a % b;
            a = b;
            b = t;
        }
        g = a;
    }
    if (g <= 0 || g * kMaxCommonRate < 90000)
        return false;
    for (int64_t t : times) {
        const int64_t nOff = (t - times.front()) % g;
        if (std::min(nOff, g - nOff) * 10 > g)
            return false;
    }
    *pStep = g;
    return true;
}

} // namespace

CAviPacket::CAviPacket(int nType, const PackageCreateParam* pParam)
    : CPackage(nType, pParam), m_writer(*this)
{
}

CAviPacket::~CAviPacket() = default;

int CAviPacket::Open()
{
    return PACKAGE_OK;
}

int CAviPacket::Close()
{
    return PACKAGE_OK;
}

void CAviPacket::WriteAt(const uint8_t* pData, uint32_t nLen, uint64_t nPosition)
{
    Emit(pData, nLen, nPosition);
}

bool CAviPacket::IsFrameSupported(const PackageFrame* pFrame)
{
    if (!pFrame)
        return false;
    switch (pFrame->nFrameType) {
    case PACKAGE_FRAME_VIDEO: {
        int t = pFrame->nEncodeType;
        return t == 4 || t == 2 || t == 1 || t == 12 || t == 3 || t == 9;
    }
    case PACKAGE_FRAME_AUDIO: {
        int t = pFrame->nEncodeType;
        return t == 14 || t == 22 || t == 26 || t == 16 || t == 10;
    }
    default:
        return false;
    }
}

int CAviPacket::GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoCodecs, 4, kAudioCodecs, 5, ppList, pnCount);
}

int CAviPacket::GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount)
{
    return AnswerCodecList(nKind, kVideoEncodeTypes, 4, kAudioEncodeTypes, 5, ppList, pnCount);
}

int CAviPacket::Start(const PackageStreamInfo* pInfo, int)
{
    if (m_bStarted)
        return PACKAGE_ERR_ARGUMENT;
    m_writer.Start(pInfo);
    m_bExpectAudio = !pInfo || pInfo->bHasAudio;
    m_bStarted = true;
    return PACKAGE_OK;
}

bool CAviPacket::NeedsNewRiff(const CAviRiffBase& riff) const
{
    return riff.Occupied() > m_nRiffLimit || riff.IndexFull();
}

void CAviPacket::StartNextRiff(const CAviRiffBase& closed)
{
    CAviHeaderList& header = m_writer.HeaderList();
    for (int s = 0; s < 2; ++s)
        if (closed.IndexLength(s) > 0)
            header.AddIndex(s, closed.IndexPosition(s), closed.IndexLength(s),
                            closed.IndexEntries(s));
    m_nNextRiffPos = closed.Base() + closed.Occupied();
    m_bAvixStarted = true;
    m_pAvix.reset();
    // The super indexes hold 62 RIFFs (about 62 GiB): a RIFF beyond them could
    // not be found, so later frames are refused.
    if (header.SuperIndexFull()) {
        m_bFull = true;
        return;
    }
    m_pAvix.reset(new (std::nothrow) CAvixWriter(*this, m_nNextRiffPos));
    if (m_pAvix)
        m_pAvix->Start();
}

int CAviPacket::InputFrame(const PackageFrame* pFrame, int)
{
    if (!IsFrameSupported(pFrame))
        return PACKAGE_ERR_FRAME;
    if (!m_bStarted)
        return PACKAGE_ERR_ARGUMENT;
    if (!pFrame->pData || pFrame->nDataLen == 0)
        return PACKAGE_OK;
    if (pFrame->nDataLen > kMaxFrameLen || m_bFull)
        return PACKAGE_ERR_FRAME;
    if (pFrame->nFrameType == PACKAGE_FRAME_AUDIO)
        return InputAudio(pFrame);
    return InputVideo(pFrame);
}

int64_t CAviPacket::SlotTime(int64_t nSlot) const
{
    return RoundedDiv(__int128(nSlot) * m_nGridNum, m_nGridDen);
}

int64_t CAviPacket::SlotOf(int64_t nTicks) const
{
    return RoundedDiv(__int128(nTicks) * m_nGridDen, m_nGridNum);
}

void CAviPacket::ChooseGrid()
{
    std::vector<int64_t> all;
    RateFraction stated;
    for (const Held& held : m_held) {
        if (held.frame.nFrameType != PACKAGE_FRAME_VIDEO)
            continue;
        if (all.empty())
            stated = StatedFrameRate(held.frame);
        all.push_back(held.nDts);
    }
    int64_t nCommon = 0;
    if (CommonStep(all, &nCommon)) {
        m_nGridNum = nCommon;
        m_nGridDen = 1;
        return;
    }
    // The first pictures tell the grid of one rate. A first picture with a
    // hole as long as that span behind it tells only the hole: the pictures
    // after it tell the rate (a slow steady stream has the same step there).
    size_t nFrom = 0;
    if (all.size() > 2 && all[1] - all[0] >= kGridSpan)
        nFrom = 1;
    std::vector<int64_t> times;
    for (size_t i = nFrom; i < all.size(); ++i) {
        if (times.size() >= kGridPictures || (!times.empty() && times.back() - times.front() >= kGridSpan))
            break;
        times.push_back(all[i]);
    }
    int64_t nNum = 0, nDen = 1;
    bool bSteady = false;
    if (!TypicalStep(times, &nNum, &nDen, &bSteady)) {
        nNum = m_clock.LastStep(PACKAGE_FRAME_VIDEO);
        nDen = 1;
    }
    if (nNum <= 0 || nNum > kMaxGap * nDen) {
        nNum = 0;
        nDen = 1;
    }
    if (stated.Known()) {
        // The stated rate, exactly, where the stamps keep it within a
        // twentieth, unless steady stamps keep a step of their own off it by
        // more than their rounding (a camera whose clock runs fast or slow);
        // and where the pictures come slower than it (a camera idle or at a
        // lower rate for a while) as long as it is an ordinary rate, so that
        // the pictures still fit when they rise to it.
        const __int128 nStated = __int128(90000) * stated.nDen * nDen;
        const __int128 nDiff = __int128(nNum) * stated.nNum - nStated;
        const __int128 nAbs = nDiff < 0 ? -nDiff : nDiff;
        const bool bNear = nAbs * 20 <= nStated;
        const bool bOwnStep = bSteady && bNear && nAbs * 2000 > nStated;
        if (nNum <= 0 || (bNear && !bOwnStep) ||
            (!bNear && nDiff > 0 && stated.nNum <= uint64_t(kMaxFinerRate) * stated.nDen)) {
            m_nGridNum = 90000 * int64_t(stated.nDen);
            m_nGridDen = stated.nNum;
            return;
        }
    } else if (nNum > 0 && 20 * nNum > 21 * kFinestUnstated * nDen) {
        // Nothing stated and the pictures come slower than 25 a second: the
        // grid is a whole fraction of their step near 40 ms, which holds them
        // at 25 a second too when they rise to that later.
        const int64_t nWhole = RoundedDiv(nNum, kFinestUnstated * nDen);
        const __int128 nOff = __int128(nNum) - __int128(nWhole) * kFinestUnstated * nDen;
        if ((nOff < 0 ? -nOff : nOff) * 20 <= nNum) {
            m_nGridNum = kFinestUnstated;
            m_nGridDen = 1;
            return;
        }
        nDen *= (nNum + kFinestUnstated * nDen - 1) / (kFinestUnstated * nDen);
    }
    if (nNum > 0) {
        m_nGridNum = nNum;
        m_nGridDen = nDen;
        return;
    }
    m_nGridNum = 90000 / 25;
    m_nGridDen = 1;
}

void CAviPacket::FollowStamps(int64_t nAt, int64_t nSlot)
{
    // A picture that goes later than its own chunk, because the ones before
    // took the chunks up to it, is late. Jitter near half a step pushes a
    // row of pictures a chunk on now and then, each less than a step and a
    // half late; stamps that come faster than the grid make each picture a
    // little later than the one before, without end. Once a run of late
    // pictures that began less than a step and a half late (more at once is
    // a jump back of the stamps, not a rate) passes that, the grid's step
    // becomes the one that puts the run's pictures at their own times on
    // average, counted from the file's time 0, and the later pictures go
    // into their own chunks again. The stream's rate is the grid's, so the
    // chunks written before are shown on the new step too: the past moves a
    // little so that the rest does not run later and later.
    const int64_t nStep = SlotTime(1);
    const int64_t nLate = SlotTime(nSlot) - (nAt - m_nOrigin);
    const bool bFar = 2 * nLate > 3 * nStep;
    if (2 * nLate <= nStep || nAt - m_nOrigin <= 0 || (m_nLateRun == 0 && bFar)) {
        m_nLateRun = 0;
        return;
    }
    // The sums cover the run's last pictures only, so they stay small
    // however long it lasts.
    if (m_nLateRun % kLateSums == 0) {
        m_nLateTicks = 0;
        m_nLateSlots = 0;
    }
    if (++m_nLateRun == 2 * kLateSums)
        m_nLateRun = kLateSums;
    m_nLateTicks += nAt - m_nOrigin;
    m_nLateSlots += nSlot;
    if (!bFar || m_nLateRun < kLateRun)
        return;
    m_nGridNum = m_nLateTicks;
    m_nGridDen = m_nLateSlots;
    ReduceGrid();
    m_nLateRun = 0;
    // A clock fast throughout puts this picture, and those before, back at
    // their times; a rate that changed later moves those of the old rate.
    // (Its time in the file stays where a join moves the clock's origin.)
    if (m_nRefitSlot < 0) {
        m_nRefitSlot = nSlot;
        m_nRefitTicks = nAt - m_nOrigin;
    }
    if (2 * std::llabs(SlotTime(m_nRefitSlot) - m_nRefitTicks) > SlotTime(1))
        m_bRateChanged = true;
}

void CAviPacket::ReduceGrid()
{
    int64_t a = m_nGridNum, b = m_nGridDen;
    while (b != 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    if (a > 1) {
        m_nGridNum /= a;
        m_nGridDen /= a;
    }
}

int64_t CAviPacket::FrameStep() const
{
    if (m_bPlaced)
        return std::max<int64_t>(SlotTime(1), 1);
    int64_t nStep = m_clock.LastStep(PACKAGE_FRAME_VIDEO);
    if (nStep > 0)
        return nStep;
    for (const Held& held : m_held) {
        const int32_t nRate = UsableFrameRate(held.frame.nFrameRate);
        if (held.frame.nFrameType == PACKAGE_FRAME_VIDEO && nRate > 0)
            return 90000 / nRate;
    }
    return 90000 / 25;
}

int CAviPacket::Hold(const PackageFrame* pFrame, CFrameClock::Times t)
{
    Held held;
    try {
        held.data.assign(pFrame->pData, pFrame->pData + pFrame->nDataLen);
        held.frame = *pFrame;
        held.nDts = t.nDts;
        held.nPts = t.nPts;
        m_held.push_back(std::move(held));
    } catch (const std::bad_alloc&) {
        return PACKAGE_ERR_MEMORY;
    }
    m_held.back().frame.pData = m_held.back().data.data();
    m_nHeldBytes += pFrame->nDataLen;
    if (pFrame->nFrameType == PACKAGE_FRAME_VIDEO) {
        ++m_nHeldPictures;
        m_nLastHeldPicture = t.nDts;
        // A stamp far past its decode time waits no longer than a lead.
        m_shown.insert(std::min(t.nPts, t.nDts + kMaxLead));
    }
    return PACKAGE_OK;
}

int CAviPacket::InputVideo(const PackageFrame* pFrame)
{
    if (!m_writer.AcceptVideo(pFrame))
        return PACKAGE_ERR_FRAME;
    int nResult = Hold(pFrame, m_clock.Next(pFrame, 0));
    return nResult != PACKAGE_OK ? nResult : Drain(false);
}

int CAviPacket::InputAudio(const PackageFrame* pFrame)
{
    // Audio is written only beside video, in the codec it started with.
    if (!m_writer.AcceptAudio(pFrame))
        return PACKAGE_ERR_FRAME;
    CFrameClock::Times t = m_clock.Next(pFrame, GetAudioFrameTicks(pFrame));
    if (!m_bAudioSeen) {
        // The pictures are placed against it once the grid is known.
        m_bAudioSeen = true;
        m_nFirstAudioAt = t.nPts;
    }
    int nResult = Hold(pFrame, t);
    return nResult != PACKAGE_OK ? nResult : Drain(false);
}

int CAviPacket::PlacePictures(bool bAudio, int64_t nAudioAt)
{
    if (m_held.empty())
        return PACKAGE_OK;
    ChooseGrid();
    m_bPlaced = true;
    // The first picture's chunk is its decode time. Some readers show it
    // that much later as the stream reorders its pictures, and they honour
    // the sound stream's start, which holds that delay; the others show it
    // at its chunk and start the sound there. So the sound is laid against
    // the picture as shown, and only sound before it needs chunks in front.
    const Held& first = m_held.front();
    int64_t nFirst = first.nDts;
    const int64_t nDelay = first.nPts - first.nDts;
    m_nPictureDelay = nDelay > 0 && nDelay <= kMaxLead ? nDelay : 0;
    const int64_t nHeld = DecoderHeldStep();
    if (nHeld > 0) {
        // The first chunk is the first picture shown, one picture early.
        m_nPictureDelay = nHeld;
        nFirst = *m_shown.begin() - nHeld;
        m_bEndSequence = true;
    }
    // The sound is laid against the first picture as shown. Sound that
    // starts within the reorder delay (no earlier than the first picture's
    // decode time) takes no chunks in front: the sound stream's start holds
    // its lead for the readers that show the picture after the delay (see
    // SetSoundStart), and the others show the first picture at its chunk
    // with the first sound, as an AVI of that layout and ffmpeg's own remux
    // into AVI play. Empty chunks in front would move every picture from
    // its time in both. MPEG-2's held picture is no reorder delay: sound
    // ahead of the picture shown takes chunks there, as ever.
    const int64_t nLaid =
        bAudio && nAudioAt >= nFirst && nHeld <= 0 ? nFirst : nFirst + m_nPictureDelay;
    const int64_t nStep = FrameStep();
    int64_t nLead = 0;
    // Whole steps only: a lead shorter than a picture is the encoder's
    // priming at the sound's start, which players take off. A lead is kept
    // by empty chunks as a gap is; one too long for that is cut to the
    // longest they fill, and the sound before the cut has no place (see
    // WriteSound): the sound kept stays in step with the pictures.
    m_bLeadCut = false;
    const int64_t nMaxLeadSlots = std::min(kMaxGap, kMaxEmptyChunks * nStep) / nStep;
    if (bAudio && nAudioAt < nLaid) {
        const int64_t nMaxLead = std::min(kMaxGap, kMaxEmptyChunks * nStep);
        m_bLeadCut = nLaid - nAudioAt > nMaxLead;
        if (m_bLeadCut) {
            // The lead starts with the first sound held within it.
            int64_t nKept = nLaid;
            for (const Held& held : m_held)
                if (held.frame.nFrameType == PACKAGE_FRAME_AUDIO && held.nPts >= nLaid - nMaxLead)
                    nKept = std::min(nKept, held.nPts);
            nAudioAt = nKept;
        }
        nLead = std::min(nLaid - nAudioAt, nMaxLead) / nStep;
    }
    while (nLead > 0 && SlotTime(nLead) > nLaid - nAudioAt)
        --nLead;
    // The first picture goes in the slot nearest its time: a lead of whole
    // steps and more than half a step takes one more slot (the sound then
    // starts less than half a picture before the first chunk, and goes in
    // there as the priming does).
    if (nLead > 0 && !m_bLeadCut &&
        SlotTime(nLead + 1) - (nLaid - nAudioAt) < (nLaid - nAudioAt) - SlotTime(nLead))
        ++nLead;
    // The grid lies where the held pictures' times lie on it (the median of
    // their offsets from it), not where the first one's jitter put it.
    std::vector<int64_t> offsets;
    for (const Held& held : m_held)
        if (held.frame.nFrameType == PACKAGE_FRAME_VIDEO)
            offsets.push_back(held.nDts - nFirst - SlotTime(SlotOf(held.nDts - nFirst)));
    std::nth_element(offsets.begin(), offsets.begin() + long(offsets.size() / 2), offsets.end());
    const int64_t nPhase = offsets[offsets.size() / 2];
    if (bAudio && !m_bLeadCut && m_nPictureDelay > 0)
        nLead =
            LeadForSoundStart(nLead, nFirst + m_nPictureDelay - nAudioAt + nPhase, nMaxLeadSlots);
    m_nOrigin = nFirst - SlotTime(nLead) + nPhase;
    m_nNextSlot = nLead;
    int nResult = WriteEmptyVideo(nLead);
    return nResult;
}

int CAviPacket::Drain(bool bAll)
{
    if (!m_bPlaced) {
        // The pictures wait a while for the first sound, and for enough of
        // them to tell the grid.
        const int64_t nWaited = m_held.empty() ? 0 : m_nLastHeldPicture - m_held.front().nDts;
        const bool bFull = m_nHeldPictures >= kMaxHeldPictures || m_nHeldBytes >= kMaxHeldBytes ||
                           m_held.size() >= kMaxHeldFrames;
        const bool bSoundAwaited = m_bExpectAudio && !m_bAudioSeen && nWaited < kMaxLead;
        const bool bGridAwaited = m_nHeldPictures < kMaxHeldPictures && nWaited < kRateSpan;
        if (!bAll && !bFull && (bSoundAwaited || bGridAwaited))
            return PACKAGE_OK;
        int nResult = PlacePictures(m_bAudioSeen, m_nFirstAudioAt);
        if (nResult != PACKAGE_OK)
            return nResult;
    }
    while (!m_held.empty()) {
        const Held& front = m_held.front();
        const Held* pNext = nullptr;
        int nResult;
        if (front.frame.nFrameType == PACKAGE_FRAME_VIDEO) {
            // Sound held behind a lone picture is not searched through for
            // each frame that comes: the cost stays linear.
            for (size_t i = 1; i < m_held.size() && !pNext && m_nHeldPictures > 1; ++i)
                if (m_held[i].frame.nFrameType == PACKAGE_FRAME_VIDEO)
                    pNext = &m_held[i];
            // Without the next picture it waits, unless too much is held;
            // with reordering also for the pictures that are shown next.
            const bool bSettled = pNext && (m_nPictureDelay <= 0 || ShownTimesSettled());
            if (!bSettled && !bAll && m_nHeldBytes < kMaxHeldBytes &&
                m_held.size() < kMaxHeldFrames)
                break;
            nResult = WritePicture(front, pNext);
            --m_nHeldPictures;
        } else {
            nResult = WriteSound(front);
        }
        m_nHeldBytes -= front.data.size();
        m_held.pop_front();
        if (nResult != PACKAGE_OK)
            return nResult;
    }
    return PACKAGE_OK;
}

int64_t CAviPacket::DecoderHeldStep() const
{
    // MPEG-2 decoders without low_delay give out each picture once the next
    // one arrives, B pictures or not; readers time pictures by that, so the
    // delay is one picture whatever the first picture's stamps say.
    const Held& first = m_held.front();
    if (first.frame.nEncodeType != 9 || Mpeg2LowDelay(first.frame.pData, first.frame.nDataLen) != 0)
        return 0;
    // The typical step between the pictures shown first.
    std::vector<int64_t> steps;
    for (auto it = m_shown.begin(); it != m_shown.end() && steps.size() < kGridPictures; ++it) {
        const auto next = std::next(it);
        if (next != m_shown.end() && *next > *it)
            steps.push_back(*next - *it);
    }
    if (steps.empty())
        return 0;
    std::nth_element(steps.begin(), steps.begin() + long(steps.size() / 2), steps.end());
    const int64_t nStep = steps[steps.size() / 2];
    return nStep <= kMaxLead ? nStep : 0;
}

bool CAviPacket::ShownTimesSettled() const
{
    // Every picture to come is decoded after the last one held and shown
    // no earlier than it is decoded.
    if (m_shown.size() < 2)
        return false;
    return *std::next(m_shown.begin()) <= m_nLastHeldPicture;
}

int64_t CAviPacket::ReorderedChunkTime(int64_t nEarlier, int64_t nOwn, const Held& held)
{
    // A pause (the source's decode times jump with its presentation times)
    // keeps the pictures after it at their own times, as before it: only
    // the pictures the decoder still holds from before it come out a pause
    // late in the readers that time them by the chunk they come out at.
    // Pictures lost from a run whose decode times go on without a gap are
    // no pause. The clock moves a decode time that jumps to one step after
    // the last, so the source's own is taken against the presentation time.
    const PackageFrame& f = held.frame;
    if (!(f.nTimeFlags & PACKAGE_TIME_PTS) || !(f.nTimeFlags & PACKAGE_TIME_DTS))
        return nEarlier;
    const __int128 nDts = __int128(held.nPts) - (__int128(f.nPts) - f.nDts);
    return std::max(nEarlier, nDts < nOwn ? static_cast<int64_t>(nDts) : nOwn);
}

int CAviPacket::WritePicture(const Held& held, const Held* pNext)
{
    const int64_t nStep = FrameStep();
    // Without reordering a picture belongs at its decode time, or at its
    // presentation time when it follows a gap (the next picture comes a
    // step after it); one stamped late (the next comes before it) stays one
    // step on. The next picture's own time is its presentation time: the
    // clock decodes a picture later than its usual step one step on, which
    // would count a change of rate in steps of the old one.
    // With reordering a decoder holds back as many pictures as the first
    // picture's delay is steps, and gives out the earliest one held as
    // each chunk after them comes: the readers that time a picture by the
    // chunk it comes out at show it at that chunk's time. So each chunk
    // takes the presentation time given out that many chunks before it
    // (the first ones: their own, less the delay). Where pictures were lost
    // in the middle of a group, or the last B pictures never arrived, the
    // chunks before the hole keep the pictures shown before it at their
    // times, and the hole's empty chunks follow them; the times running
    // ahead of the pictures left would put those pictures late by the
    // hole. A picture's own presentation time, or a decode time that the
    // clock bent, would put a B picture's chunk apart from the grid its
    // neighbours are on.
    const bool bOwnPts = m_nPictureDelay == 0;
    const Held* pDecodedNext = pNext;
    int64_t nAt = bOwnPts ? held.nPts : held.nDts;
    int64_t nNextAt = 0;
    if (!bOwnPts && !m_shown.empty()) {
        const size_t nDepth = static_cast<size_t>(std::clamp<int64_t>(
            RoundedDiv(m_nPictureDelay, std::max<int64_t>(nStep, 1)), 1, kMaxReorderDepth));
        auto it = m_shown.begin();
        m_givenOut.push_back(*it);
        m_shown.erase(it);
        const int64_t nOwn = m_givenOut.back() - m_nPictureDelay;
        if (m_givenOut.size() > nDepth) {
            nAt = ReorderedChunkTime(m_givenOut.front(), nOwn, held);
            m_givenOut.pop_front();
        } else {
            nAt = nOwn;
        }
        if (pNext && !m_shown.empty()) {
            const int64_t nNextOwn = *m_shown.begin() - m_nPictureDelay;
            nNextAt = m_givenOut.size() == nDepth
                          ? ReorderedChunkTime(m_givenOut.front(), nNextOwn, *pNext)
                          : nNextOwn;
        } else {
            pNext = nullptr;
        }
    } else {
        if (!m_shown.empty())
            m_shown.erase(m_shown.begin());
        if (pNext) {
            nNextAt = bOwnPts ? pNext->nPts : pNext->nDts;
            nAt = std::max(held.nDts, std::min(held.nPts, nNextAt - nStep));
        }
    }
    // Each picture goes into the chunk of its own time on the grid, never
    // counted on from the one before, so that jitter and a change of rate
    // move no picture further than half a step. Where the next picture's
    // time falls into the same chunk, this one takes the chunk before when
    // it is free, so that the pictures after do not all go a chunk late;
    // one whose chunk is taken goes into the next.
    int64_t nSlot = SlotOf(nAt - m_nOrigin);
    if (pNext && m_bAnyPicture) {
        const int64_t nNextSlot = SlotOf(nNextAt - m_nOrigin);
        if (nNextSlot == nSlot && nSlot - 1 >= m_nNextSlot)
            --nSlot;
    }
    if (m_bAnyPicture)
        FollowStamps(nAt, std::max(nSlot, m_nNextSlot));
    int64_t nEmpty = std::max<int64_t>(nSlot - m_nNextSlot, 0);
    if (m_bAnyPicture && nEmpty > 0 &&
        (nAt - m_nOrigin - SlotTime(m_nNextSlot - 1) > kMaxGap || nEmpty > kMaxEmptyChunks)) {
        // Too long for filling: a joined recording, which goes on one
        // frame later; the sound's time 0 moves with it.
        m_nOrigin = nAt - SlotTime(m_nNextSlot);
        nEmpty = 0;
    }
    if (!m_bAnyPicture)
        nEmpty = 0; // the first picture's chunk follows the lead
    int nResult = WriteEmptyVideo(nEmpty);
    if (nResult != PACKAGE_OK)
        return nResult;
    m_nNextSlot += nEmpty;
    // An I picture that opens its group with pictures shown before it (an
    // open group: MPEG-2, H.264 recovery points, H.265 CRA) lies in a chunk
    // before its place in display order. A reader that times key frames by
    // their chunks would show it, and the pictures after, that many pictures
    // early, so it is not marked a key frame; closed groups still are.
    PackageFrame frame = held.frame;
    // The file's own end of sequence follows the last picture (see
    // EndSequence); one in a picture's chunk would end it twice.
    if (m_bEndSequence && frame.nDataLen >= 4 &&
        memcmp(frame.pData + frame.nDataLen - 4, kSequenceEnd, 4) == 0)
        frame.nDataLen -= 4;
    if (m_bAnyPicture && m_nPictureDelay > 0 && IsAviKeyFrame(&frame) &&
        pDecodedNext && pDecodedNext->nPts < held.nPts)
        frame.nFrameSubType = 1;
    nResult = WriteFrame(&frame);
    if (nResult != PACKAGE_OK)
        return nResult;
    m_bAnyPicture = true;
    ++m_nNextSlot;
    // The chunks from the first cover the grid's steps: the stream's rate
    // is the grid's, empty chunks among them.
    const int64_t nSlots = std::min<int64_t>(m_nNextSlot - 1, UINT32_MAX);
    m_writer.HeaderList().SetVideoSpan(SlotTime(nSlots), static_cast<uint32_t>(nSlots));
    return PACKAGE_OK;
}

int CAviPacket::EndSequence()
{
    // A decoder that holds a picture gives out the last one when the stream
    // ends; readers that time a picture by the chunk it comes out at have
    // none after the last, so an end of sequence takes the next chunk.
    PackageFrame end = {};
    end.nFrameType = PACKAGE_FRAME_VIDEO;
    end.nFrameSubType = 1;
    end.nEncodeType = 9;
    end.pData = kSequenceEnd;
    end.nDataLen = sizeof kSequenceEnd;
    int nResult = WriteFrame(&end);
    if (nResult != PACKAGE_OK)
        return nResult;
    ++m_nNextSlot;
    const int64_t nSlots = std::min<int64_t>(m_nNextSlot - 1, UINT32_MAX);
    m_writer.HeaderList().SetVideoSpan(SlotTime(nSlots), static_cast<uint32_t>(nSlots));
    return PACKAGE_OK;
}

int CAviPacket::WriteEmptyVideo(int64_t nCount)
{
    static const uint8_t kNone = 0;
    PackageFrame empty = {};
    empty.nFrameType = PACKAGE_FRAME_VIDEO;
    empty.nFrameSubType = 1;
    empty.pData = &kNone;
    empty.nDataLen = 0;
    for (int64_t i = 0; i < nCount; ++i) {
        int nResult = WriteFrame(&empty);
        if (nResult != PACKAGE_OK)
            return nResult;
    }
    return PACKAGE_OK;
}

int CAviPacket::WriteSilence(const PackageFrame* pLike, int64_t nSamples)
{
    CAviHeaderList& header = m_writer.HeaderList();
    const int nTag = header.AudioWaveFormat();
    std::vector<uint8_t> bytes;
    PackageFrame silence = *pLike;
    silence.nTimeFlags = 0;
    if (nTag == 0xFF) {
        AdtsHeader adts;
        if (!ReadAdtsHeader(pLike->pData, pLike->nDataLen, &adts))
            return PACKAGE_OK;
        // A raw frame of one element without spectral data, then the end.
        static const uint8_t kMono[] = {0x00, 0x00, 0x00, 0x07};
        static const uint8_t kStereo[] = {0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0E};
        const uint8_t* pRaw = adts.nChannelConfig == 1 ? kMono : kStereo;
        const size_t nRaw = adts.nChannelConfig == 1 ? sizeof(kMono) : sizeof(kStereo);
        if (adts.nChannelConfig != 1 && adts.nChannelConfig != 2)
            return PACKAGE_OK; // no silence at hand: the gap closes
        const size_t nFrame = 7 + nRaw;
        uint8_t abyHead[7] = {
            0xFF,
            0xF1,
            uint8_t(adts.nProfile << 6 | adts.nSampleIndex << 2 | (adts.nChannelConfig >> 2 & 1)),
            uint8_t((adts.nChannelConfig & 3) << 6 | (nFrame >> 11 & 3)),
            uint8_t(nFrame >> 3),
            uint8_t((nFrame & 7) << 5 | 0x1F),
            0xFC};
        const int64_t nFrames = (nSamples + 512) / 1024;
        if (nFrames <= 0)
            return PACKAGE_OK;
        for (int64_t i = 0; i < nFrames; ++i) {
            bytes.insert(bytes.end(), abyHead, abyHead + 7);
            bytes.insert(bytes.end(), pRaw, pRaw + nRaw);
        }
        silence.pData = bytes.data();
        silence.nDataLen = static_cast<uint32_t>(bytes.size());
        return WriteFrame(&silence);
    }
    const uint32_t nBlock = header.AudioBlock();
    if (nBlock == 0 || nSamples <= 0 || (nTag != 1 && nTag != 6 && nTag != 7))
        return PACKAGE_OK;
    // A-law and u-law silence, unsigned 8-bit and signed 16-bit PCM, in
    // chunks of about the size of the frame that follows.
    const uint8_t bySilence = nTag == 6                          ? 0xD5
                              : nTag == 7                        ? 0xFF
                              : header.AudioBitsPerSample() == 8 ? 0x80
                                                                 : 0;
    const uint64_t nPerChunk = std::max<uint64_t>(pLike->nDataLen / nBlock, 1);
    bytes.assign(static_cast<size_t>(nPerChunk) * nBlock, bySilence);
    for (uint64_t nLeft = static_cast<uint64_t>(nSamples); nLeft > 0;) {
        const uint64_t n = std::min(nLeft, nPerChunk);
        silence.pData = bytes.data();
        silence.nDataLen = static_cast<uint32_t>(n * nBlock);
        int nResult = WriteFrame(&silence);
        if (nResult != PACKAGE_OK)
            return nResult;
        nLeft -= n;
    }
    return PACKAGE_OK;
}

namespace {
// Samples after the count at which sound counts as lost and its gap stays.
// G.711 is written sample by sample: a stamp more than half a frame late
// (10 ms at least) is a lost packet; a closer one is jitter. Other sound
// closes gaps of up to a frame.
int64_t SoundLostAfter(int nTag, int64_t nFrame, int64_t nRate)
{
    if (nTag == 6 || nTag == 7)
        return std::max<int64_t>(nFrame / 2, nRate / 100);
    return std::max<int64_t>(nFrame, 1);
}

// The same for the first sound, which has no count before it: a start later
// than half a picture (the grid places the first picture that near its time)
// is the sound's own, such as a stream header's start in front of chunks as
// long as it. AAC's silence comes in whole frames: half of one at least.
int64_t StartLostAfter(int nTag, int64_t nFrame, int64_t nRate, int64_t nStepSamples)
{
    const int64_t nFloor = nTag == 0xFF ? nFrame / 2 : 0;
    return std::min(SoundLostAfter(nTag, nFrame, nRate),
                    std::max<int64_t>({nStepSamples / 2, nFloor, 1}));
}
} // namespace

int CAviPacket::WriteSound(const Held& held)
{
    const PackageFrame* pFrame = &held.frame;
    CAviHeaderList& header = m_writer.HeaderList();
    const int64_t nRate = pFrame->nSamplesPerSec > 0 ? pFrame->nSamplesPerSec : 0;
    if (header.HasAudio() && nRate > 0) {
        // Where the frame belongs against the pictures, in samples of the
        // stream, and where the sound written so far ends.
        int64_t nWanted = static_cast<int64_t>(
            (__int128(held.nPts) - m_nOrigin - m_nPictureDelay) * nRate / 90000 - m_nAudioShift);
        const int64_t nEnd = header.AudioSamples();
        // Where the first chunk lies: the sound up to the reorder delay
        // ahead of the first picture shown starts there.
        const int64_t nDelaySamples = m_nPictureDelay * nRate / 90000;
        // Sound before a lead's cut.
        if (nEnd == 0 && m_bLeadCut && nWanted + nDelaySamples < 0)
            return PACKAGE_OK;
        const int64_t nFrame = GetAudioFrameTicks(pFrame) * nRate / 90000;
        // Sound less than a picture before the first chunk is the encoder's
        // priming that the whole-step lead left out: it goes in, for players
        // take it off. Only what ends earlier still has no place.
        const int64_t nStepSamples = FrameStep() * nRate / 90000;
        if (nEnd == 0 && nWanted + nDelaySamples + nFrame <= -nStepSamples)
            return PACKAGE_OK;
        const int64_t nGap = nWanted - nEnd;
        const int64_t nMaxGap = kMaxGap * nRate / 90000;
        int64_t nShifted = 0;
        if (nGap > nMaxGap) {
            m_nAudioShift += nGap; // a joined recording: the sound goes on
            nShifted = nGap;
        } else if (nGap > (nEnd == 0 ? StartLostAfter(header.AudioWaveFormat(), nFrame, nRate,
                                                      nStepSamples)
                                      : SoundLostAfter(header.AudioWaveFormat(), nFrame, nRate))) {
            int nResult = WriteSilence(pFrame, nGap);
            if (nResult != PACKAGE_OK)
                return nResult;
        }
        if (nEnd == 0) {
            SetSoundStart(nWanted - nShifted - header.AudioSamples(), nRate);
            // Sound laid ahead of the first picture shown, in the reorder
            // delay: the count goes on from where it starts, so that later
            // gaps are measured from there.
            if (m_nPictureDelay > 0 && nWanted < 0 && header.AudioSamples() == 0)
                m_nAudioShift += nWanted;
        }
    }
    return WriteFrame(pFrame);
}

int64_t CAviPacket::LeadForSoundStart(int64_t nLead, int64_t nAhead, int64_t nMaxSlots)
{
    // With B pictures the readers part: one shows the first picture at its
    // chunk and plays the sound from the first chunk on (the empty chunks in
    // front place the sound), the other shows it the reorder delay later and
    // starts the sound at the stream's start, which counts in the codec's
    // units (see SetSoundStart). Where a unit is a long AAC frame (128 ms at
    // 8 kHz), the start rounded to it can put the sound of that reader
    // further off than a lead of whole pictures puts the other's; a lead a
    // picture or more longer (with a silent frame in front where it passes
    // the sound's lead by half a frame) may put both nearer: the lead whose
    // worse reader is nearest wins, the shortest of those. With units no
    // longer than a picture (AAC from 32 kHz up, PCM), or the sound within
    // half a step in both, the lead stays, so that the pictures keep their
    // times.
    CAviHeaderList& header = m_writer.HeaderList();
    const Held* pSound = nullptr;
    for (const Held& held : m_held)
        if (held.frame.nFrameType == PACKAGE_FRAME_AUDIO) {
            pSound = &held;
            break;
        }
    const int64_t nRate = pSound ? pSound->frame.nSamplesPerSec : 0;
    const int64_t nUnit = header.AudioUnitSamples();
    const int64_t nStep = FrameStep();
    if (!pSound || !header.HasAudio() || nRate <= 0 || nUnit <= 1)
        return nLead;
    const int nTag = header.AudioWaveFormat();
    const int64_t nFrame = GetAudioFrameTicks(&pSound->frame) * nRate / 90000;
    const int64_t nStepSamples = nStep * nRate / 90000;
    const int64_t nDelaySamples = (m_nPictureDelay * nRate + 45000) / 90000;
    // How far the sound lies off in the worse reader with a lead of n
    // chunks, as WriteSound and SetSoundStart will lay it, in samples; -1
    // where the first sound would find no place.
    const auto worst = [&](int64_t n) -> int64_t {
        const int64_t nWanted =
            static_cast<int64_t>((__int128(SlotTime(n)) - nAhead) * nRate / 90000);
        if (nWanted + nDelaySamples + nFrame <= -nStepSamples)
            return -1;
        int64_t nSilence = 0;
        if (nWanted > StartLostAfter(nTag, nFrame, nRate, nStepSamples))
            nSilence = nTag == 0xFF ? (nWanted + 512) / 1024 * 1024 : nWanted;
        const int64_t nOff = nWanted - nSilence;
        const int64_t nStart = nDelaySamples + nOff;
        const int64_t nUnits = nStart > 0 ? (nStart + nUnit / 2) / nUnit : 0;
        return std::max(std::llabs(nOff), std::llabs(nUnits * nUnit - nStart));
    };
    const int64_t nNow = worst(nLead);
    if (nUnit <= nStepSamples || (nNow >= 0 && 2 * nNow <= nStepSamples))
        return nLead;
    int64_t nBest = nLead, nBestOff = nNow < 0 ? INT64_MAX : nNow;
    const int64_t nTries = nUnit * 90000 / nRate / std::max<int64_t>(nStep, 1) + 2;
    for (int64_t n = std::max<int64_t>(nLead - 1, 0); n <= std::min(nLead + nTries, nMaxSlots);
         ++n) {
        const int64_t nOff = worst(n);
        if (nOff >= 0 && nOff < nBestOff) {
            nBest = n;
            nBestOff = nOff;
        }
    }
    return nBest;
}

void CAviPacket::SetSoundStart(int64_t nOff, int64_t nRate)
{
    // Without B frames the start stays 0, as every reader takes it.
    if (m_nPictureDelay <= 0)
        return;
    CAviHeaderList& header = m_writer.HeaderList();
    const int64_t nUnit = header.AudioUnitSamples();
    const int64_t nSamples = (m_nPictureDelay * nRate + 45000) / 90000 + nOff;
    const int64_t nUnits = nSamples > 0 ? (nSamples + nUnit / 2) / nUnit : 0;
    header.SetAudioStart(static_cast<uint32_t>(std::min<int64_t>(nUnits, UINT32_MAX)));
}

int CAviPacket::WriteFrame(const PackageFrame* pFrame)
{
    if (!m_bAvixStarted) {
        int nResult = m_writer.InputFrame(pFrame);
        if (nResult != PACKAGE_OK)
            return nResult;
        if (NeedsNewRiff(m_writer)) {
            m_writer.Close(true);
            StartNextRiff(m_writer);
        }
        return PACKAGE_OK;
    }
    if (!m_pAvix)
        return 6; // no continuation RIFF could be made
    int nResult = m_pAvix->InputFrame(pFrame, m_writer.HeaderList());
    if (nResult != PACKAGE_OK)
        return nResult;
    if (NeedsNewRiff(*m_pAvix)) {
        m_pAvix->Close();
        std::unique_ptr<CAvixWriter> pClosed = std::move(m_pAvix);
        StartNextRiff(*pClosed);
    }
    return PACKAGE_OK;
}

int CAviPacket::Finish(int, int)
{
    if (!m_bStarted)
        return PACKAGE_ERR_ARGUMENT;
    Drain(true);
    if (m_bEndSequence && m_bAnyPicture && !m_bFull)
        EndSequence();
    if (!m_bAvixStarted) {
        m_writer.Close(false);
    } else if (m_pAvix && !m_pAvix->IsClosed()) {
        m_pAvix->Close();
        CAviHeaderList& header = m_writer.HeaderList();
        for (int s = 0; s < 2; ++s)
            if (m_pAvix->IndexLength(s) > 0)
                header.AddIndex(s, m_pAvix->IndexPosition(s), m_pAvix->IndexLength(s),
                                m_pAvix->IndexEntries(s));
    }
    m_writer.WriteHeaderList();
    return PACKAGE_OK;
}

} // namespace StreamPackage
} // namespace Kavro
