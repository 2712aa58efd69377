#include "StreamAnalzyer/MpegPictureOrder.h"

#include <algorithm>

#include "StreamAnalzyer/BitReader.h"

namespace Kavro {
namespace StreamParser {

namespace {

// Seconds a VOP time may count to: far beyond any recording, far below
// where seconds times ticks could overflow.
const int64_t kMaxVopSeconds = int64_t(1) << 36;

// Position behind the next 00 00 01 at or after nPos, -1 without one.
int NextCode(const uint8_t* p, int nLen, int nPos)
{
    for (int i = std::max(nPos, 0); i + 3 < nLen; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)
            return i + 3;
    }
    return -1;
}

// nTicks of nResolution a second in 90 kHz ticks.
int64_t ToClock(int64_t nTicks, uint32_t nResolution)
{
    return static_cast<int64_t>(static_cast<__int128>(nTicks) * 90000 / nResolution);
}

} // namespace

bool CMpegOrderReader::Read(const uint8_t* pData, int nLen, MpegPictureOrder* pOrder)
{
    *pOrder = MpegPictureOrder();
    if (pData == nullptr || nLen < 4)
        return false;
    return m_bMpeg4 ? ReadMpeg4(pData, nLen, pOrder) : ReadMpeg2(pData, nLen, pOrder);
}

bool CMpegOrderReader::ReadMpeg2(const uint8_t* pData, int nLen, MpegPictureOrder* pOrder)
{
    bool bGroup = false;
    for (int nPos = NextCode(pData, nLen, 0); nPos >= 0 && nPos < nLen;
         nPos = NextCode(pData, nLen, nPos)) {
        const uint8_t byCode = pData[nPos];
        if (byCode == 0xB5 && nPos + 1 < nLen && (pData[nPos + 1] >> 4) == 1) {
            // Sequence extension: low_delay behind profile, progressive,
            // chroma, size extensions, bit rate extension, marker and buffer size.
            CBitReader r;
            r.Init(pData + nPos + 1, nLen - nPos - 1);
            r.SkipBits(4 + 8 + 1 + 2 + 2 + 2 + 12 + 1 + 8);
            const bool bLowDelay = r.ReadBit() != 0;
            if (!r.HasError())
                m_bLowDelay = bLowDelay;
        } else if (byCode == 0xB8) {
            bGroup = true;
        } else if (byCode == 0x00) {
            if (nPos + 2 >= nLen)
                return false;
            const int64_t nTemporal = (int64_t(pData[nPos + 1]) << 2) | (pData[nPos + 2] >> 6);
            const int nType = (pData[nPos + 2] >> 3) & 7;
            if (nType < 1 || nType > 4)
                return false;
            const int64_t n = m_nPictures++;
            if (bGroup)
                m_nGroupStart = n;
            else if (n == 0)
                m_nGroupStart = -nTemporal; // the count starts at the first picture
            int64_t nAhead = m_nGroupStart + nTemporal - n;
            // Without group headers temporal_reference counts on modulo 1024:
            // past the wrap, or (a B picture) from before it.
            if (!bGroup && nAhead < -kMaxAhead && nAhead + 1024 <= kMaxAhead) {
                m_nGroupStart += 1024;
                nAhead += 1024;
            } else if (!bGroup && nAhead > kMaxAhead && nAhead - 1024 >= -kMaxAhead) {
                nAhead -= 1024;
            }
            if (nAhead < -kMaxAhead || nAhead > kMaxAhead) {
                // A count that cannot be right: it starts afresh here.
                m_nGroupStart = n - nTemporal;
                nAhead = 0;
            }
            pOrder->bKnown = true;
            pOrder->nKind = nType == 2 ? 1 : nType == 3 ? 2 : 0;
            pOrder->nAhead = nAhead;
            return true;
        }
    }
    return false;
}

bool CMpegOrderReader::ReadMpeg4(const uint8_t* pData, int nLen, MpegPictureOrder* pOrder)
{
    FrameInfo stLayer = {};
    Mpeg4LayerTiming layer = {};
    m_mpeg4.ParseLayer(pData, static_cast<uint32_t>(nLen), &stLayer, &layer);
    if (layer.nIncrementWidth != 0 && layer.nResolution != 0) {
        if (layer.nResolution != m_layer.nResolution) {
            m_nTimeBase = 0;
            m_nLastTimeBase = 0;
        }
        m_layer = layer;
        m_bDelayStated = layer.bDelayStated;
        m_bLowDelay = layer.bDelayStated && layer.bLowDelay;
    }
    for (int nPos = NextCode(pData, nLen, 0); nPos >= 0 && nPos < nLen;
         nPos = NextCode(pData, nLen, nPos)) {
        const uint8_t byCode = pData[nPos];
        if (byCode == 0xB3 && nPos + 3 < nLen) {
            // Group of VOP: hours, minutes, marker, seconds.
            const uint8_t b0 = pData[nPos + 1], b1 = pData[nPos + 2], b2 = pData[nPos + 3];
            const int64_t nHour = b0 >> 3;
            const int64_t nMinute = ((b0 & 0x07) << 3) | (b1 >> 5);
            const int64_t nSecond = ((b1 & 0x0F) << 2) | (b2 >> 6);
            m_nTimeBase = (nHour * 60 + nMinute) * 60 + nSecond;
        } else if (byCode == 0xB6) {
            Mpeg4VopTiming vop = {0, 0, 0};
            const bool bTimed = m_layer.nResolution != 0 &&
                                CMPEG4ESParser::ReadVopTiming(pData + nPos + 1, nLen - nPos - 1,
                                                              m_layer.nIncrementWidth, &vop);
            if (!bTimed) {
                if (nPos + 1 >= nLen)
                    return false;
                const int nType = pData[nPos + 1] >> 6;
                vop.nKind = nType == 0 ? 0 : nType == 2 ? 2 : 1;
            }
            ++m_nPictures;
            pOrder->bKnown = true;
            pOrder->nKind = vop.nKind;
            if (!bTimed || vop.nIncrement >= m_layer.nResolution)
                return true;
            const int64_t nModulo = std::min<int64_t>(vop.nModuloSeconds, kMaxVopSeconds);
            int64_t nSecond;
            if (vop.nKind == 2) {
                nSecond = std::min(m_nLastTimeBase + nModulo, kMaxVopSeconds);
            } else {
                m_nLastTimeBase = m_nTimeBase;
                m_nTimeBase = std::min(m_nTimeBase + nModulo, kMaxVopSeconds);
                nSecond = m_nTimeBase;
            }
            pOrder->bTimed = true;
            pOrder->nResolution = m_layer.nResolution;
            pOrder->nVopTicks = nSecond * m_layer.nResolution + vop.nIncrement;
            return true;
        }
    }
    return false;
}

void CMpegPictureTimes::Stamp(FrameInfo* pFrame, const uint8_t* pData, int nLen, int64_t nDuration,
                              bool bOwnPts)
{
    MpegPictureOrder order;
    const bool bPicture = m_reader.Read(pData, nLen, &order);
    Time(pFrame, bPicture, order, nDuration, bOwnPts);
}

void CMpegPictureTimes::Time(FrameInfo* pFrame, bool bPicture, const MpegPictureOrder& order,
                             int64_t nDuration, bool bOwnPts)
{
    pFrame->nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
    const bool bAnchor = bPicture && order.nKind != 2;
    // The last I or P VOP's time, for the distance to the next.
    const bool bHadAnchor = m_bAnchor && m_bAnchorShown;
    const int64_t nPrevTicks = m_nAnchorTicks;
    const uint32_t nPrevResolution = m_nAnchorResolution;
    if (m_bMpeg4 && bAnchor) {
        m_bAnchor = order.bTimed;
        m_nAnchorTicks = order.nVopTicks;
        m_nAnchorResolution = order.nResolution;
    }
    if (m_bMpeg4 && bPicture && order.nKind == 2)
        m_bReorder = true;
    if (!bOwnPts) {
        const int64_t nDts = pFrame->nDts;
        pFrame->nPts = nDts;
        if (bPicture && nDuration > 0) {
            int64_t nPictures = 0; // shown this many pictures after its decode time
            if (!m_bMpeg4) {
                nPictures = order.nAhead + (m_reader.LowDelay() ? 0 : 1);
            } else if (bAnchor && (m_bReorder || !m_reader.LowDelay())) {
                const bool bReorder = m_bReorder || m_reader.DelayStated();
                m_bReorder = bReorder;
                nPictures = bReorder ? 1 : 0;
                if (order.bTimed && bHadAnchor && nPrevResolution == order.nResolution &&
                    order.nVopTicks > nPrevTicks) {
                    // Where the VOP times put it: the previous I or P picture's
                    // presentation plus the distance, which a gap of empty
                    // chunks already in the decode time does not move.
                    const __int128 nAhead =
                        static_cast<__int128>(m_nAnchorShown) - nDts +
                        ToClock(order.nVopTicks - nPrevTicks, order.nResolution);
                    const __int128 nLimit = static_cast<__int128>(kMaxAnchorPictures + 1) * nDuration;
                    if (nAhead > nLimit)
                        nPictures = kMaxAnchorPictures;
                    else if (nAhead > 0)
                        nPictures = static_cast<int64_t>((nAhead + nDuration / 2) / nDuration);
                    if (!bReorder && nPictures > 0) {
                        // B pictures come between the two; the ones before
                        // are shown one picture late from here on.
                        m_bReorder = true;
                        ++nPictures;
                    }
                }
                nPictures = std::max<int64_t>(nPictures, m_bReorder ? 1 : 0);
            }
            nPictures = std::min<int64_t>(std::max<int64_t>(nPictures, 0), kMaxAnchorPictures);
            pFrame->nPts = nDts + nPictures * nDuration;
        }
    }
    if (m_bMpeg4 && bAnchor) {
        m_bAnchorShown = true;
        m_nAnchorShown = pFrame->nPts;
    }
}

void CMpegPictureTimes::StampInOrder(FrameInfo* pFrame, const uint8_t* pData, int nLen)
{
    int64_t nDuration = 0;
    pFrame->nDts = m_rateClock.Next(CPictureRateClock::RateOf(*pFrame), &nDuration);
    Stamp(pFrame, pData, nLen, nDuration, false);
}

void CMpegPictureTimes::StampVopTime(FrameInfo* pFrame, int64_t nVopTicks, uint32_t nResolution)
{
    if (nResolution == 0 || nVopTicks < 0)
        return;
    const int64_t nStep = std::max<int64_t>(CPictureRateClock::RateOf(*pFrame).TimeOf(1), 1);
    int64_t nPts = ToClock(nVopTicks, nResolution);
    int64_t nDts = nPts;
    if (pFrame->nFrameSubType != FRAME_SUBTYPE_B) {
        // Decoded when the I or P picture before it is shown, unless a gap
        // lies between them: the gap is then in both clocks.
        nDts = m_bAnchor && m_nAnchorPts < nPts && nPts - m_nAnchorPts <= kMaxAnchorPictures * nStep
                   ? m_nAnchorPts
                   : nPts - nStep;
        m_bAnchor = true;
        m_nAnchorPts = nPts;
    }
    if (m_bAnyDts && nDts <= m_nLastDts)
        nDts = m_nLastDts + 1;
    nPts = std::max(nPts, nDts);
    m_bAnyDts = true;
    m_nLastDts = nDts;
    pFrame->nDts = nDts;
    pFrame->nPts = nPts;
    pFrame->nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
}

} // namespace StreamParser
} // namespace Kavro
