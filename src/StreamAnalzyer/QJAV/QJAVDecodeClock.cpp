/*
 * Derives decode times for pictures that come with presentation times only. Observe learns the
 * picture step and the reorder depth from those times; SetLeastDepth can raise the depth too, for
 * instance to what StatedDepth reads from a sequence parameter set. Next keeps as many times
 * waiting as the depth says and gives out the lowest as decode time. The depth never shrinks,
 * while a jump in the times clears the state of Observe and of Next separately.
 */
#include "StreamAnalzyer/QJAV/QJAVDecodeClock.h"

#include <algorithm>

#include "Utils/AvcParamSets.h"
#include "Utils/HevcParamSets.h"

namespace Kavro {
namespace StreamParser {

namespace {
const int64_t kSecond = 90000;
// Longer gaps between neighbours are pauses, not a picture's length.
const int64_t kMaxStep = 10 * kSecond;

int64_t Distance(int64_t a, int64_t b)
{
    return a > b ? a - b : b - a;
}
} // namespace

// The smallest distance counts, since a picture's neighbour in display order may be read later:
// times 0, 9000, 3000 give a step of 9000, then 3000.
int64_t CQJAVDecodeClock::Step() const
{
    int64_t nStep = 0;
    for (int i = 0; i < m_nRecent; ++i) {
        const int64_t n = m_aRecent[i].nNearest;
        if (n > 0 && (nStep == 0 || n < nStep))
            nStep = n;
    }
    return nStep > 0 ? nStep : m_nFormerStep;
}

bool CQJAVDecodeClock::IsJump(int64_t nFrom, int64_t nTo) const
{
    // Reordering moves a picture by at most the depth limit's pictures.
    const int64_t nLimit = std::max(kSecond, (kMaxDepth + 1) * Step());
    return Distance(nFrom, nTo) > nLimit;
}

void CQJAVDecodeClock::Observe(int64_t nPts)
{
    if (m_nRecent > 0 && IsJump(m_nLastObserved, nPts)) {
        m_nFormerStep = Step(); // the pictures' pace goes on across the jump
        m_nRecent = m_nRecentPos = 0;
    }
    Recent r = {nPts, 0, 0, m_nRecent > 0 && nPts < m_nLastObserved};
    for (int i = 0; i < m_nRecent; ++i) {
        if (m_aRecent[i].nPts > nPts)
            ++r.nShownLater;
        const int64_t nDistance = Distance(m_aRecent[i].nPts, nPts);
        if (nDistance > 0 && (r.nNearest == 0 || nDistance < r.nNearest))
            r.nNearest = nDistance;
    }
    // Zero means no usable distance; Step passes over it.
    if (r.nNearest > kMaxStep)
        r.nNearest = 0;
    m_aRecent[m_nRecentPos] = r;
    m_nRecentPos = (m_nRecentPos + 1) % kHistory;
    m_nRecent = std::min(m_nRecent + 1, static_cast<int>(kHistory));
    m_nLastObserved = nPts;

    int nStepsBack = 0;
    int nDeepest = 0;
    for (int i = 0; i < m_nRecent; ++i) {
        nStepsBack += m_aRecent[i].bStepBack ? 1 : 0;
        nDeepest = std::max(nDeepest, m_aRecent[i].nShownLater);
    }
    // One step back in the history leaves the depth alone; from two on, the largest number of
    // later-shown pictures read earlier raises it.
    if (nStepsBack >= 2)
        m_nDepth = std::max(m_nDepth, std::min(nDeepest, static_cast<int>(kMaxDepth)));
}

void CQJAVDecodeClock::SetLeastDepth(int nDepth)
{
    m_nDepth = std::max(m_nDepth, std::min(nDepth, static_cast<int>(kMaxDepth)));
}

int CQJAVDecodeClock::StatedDepth(bool bHevc, const uint8_t* pNal, size_t nLen)
{
    const int kMaxBuffer = 16; // pictures either codec's buffer holds at most
    if (!pNal || nLen < 2)
        return -1;
    if (bHevc) {
        Utils::HevcSps sps;
        if (((pNal[0] >> 1) & 0x3F) != 33)
            return -1;
        Utils::ReadHevcSps(pNal, nLen, 2, &sps);
        // Block sizes follow the reorder fields in an H.265 SPS, so having read them shows that
        // those fields were reached.
        if (!sps.bBlockSizesRead || sps.nMaxDecPicBufferingMinus1 >= uint32_t(kMaxBuffer) ||
            sps.nMaxNumReorderPics > sps.nMaxDecPicBufferingMinus1)
            return -1;
        return int(sps.nMaxNumReorderPics);
    }
    Utils::AvcSps sps;
    if ((pNal[0] & 0x1F) != 7 || !Utils::ReadAvcSps(pNal, nLen, &sps) || !sps.bRestriction ||
        sps.nMaxDecFrameBuffering > uint32_t(kMaxBuffer) ||
        sps.nMaxNumReorderFrames > sps.nMaxDecFrameBuffering)
        return -1;
    return int(sps.nMaxNumReorderFrames);
}

int64_t CQJAVDecodeClock::Next(int64_t nPts, int64_t nAhead)
{
    // Times waiting from before the jump are dropped, and clearing m_bAny lets decode times go
    // backwards here.
    if (m_bAny && IsJump(m_nLastPts, nPts)) {
        m_nPending = 0;
        m_bAny = false;
    }
    int i = m_nPending++;
    for (; i > 0 && m_anPending[i - 1] > nPts; --i)
        m_anPending[i] = m_anPending[i - 1];
    m_anPending[i] = nPts;

    int64_t nDts;
    if (m_nPending > m_nDepth) {
        nDts = m_anPending[0];
        std::copy(m_anPending + 1, m_anPending + m_nPending, m_anPending);
        --m_nPending;
    } else {
        // The first pictures of a clock: the places below the lowest time
        // known, one picture apart.
        int64_t nBase = m_anPending[0];
        if (nAhead < nBase && !IsJump(nPts, nAhead))
            nBase = nAhead;
        // With depth 2, step 3000 and nothing lower ahead, times 0, 9000, 3000, 6000 give -6000
        // and -3000 here, then 0 and 3000 from the sorted list.
        nDts = nBase - (m_nDepth - m_nPending + 1) * Step();
    }
    // Staying at or before nPts takes precedence over rising decode times.
    if (m_bAny && nDts <= m_nLastDts)
        nDts = nPts > m_nLastDts ? m_nLastDts + 1 : nPts;
    m_bAny = true;
    m_nLastDts = nDts;
    m_nLastPts = nPts;
    return nDts;
}

} // namespace StreamParser
} // namespace Kavro
