#include "StreamAnalzyer/StreamTypeDetector.h"

#include "StreamAnalzyer/StreamTypeRules.h"

namespace Kavro {
namespace StreamParser {

CStreamTypeDetector::CStreamTypeDetector() : m_anCounters() {}

std::vector<uint8_t> CStreamTypeDetector::GetStartCodes() const
{
    return std::vector<uint8_t>(m_startCodes.begin(), m_startCodes.end());
}

StreamType CStreamTypeDetector::Detect(CLogicData* pData)
{
    if (pData == nullptr)
        return STREAM_TYPE_UNKNOWN;
    const int nSize = pData->GetSize();
    if (m_bGivenUp) {
        pData->Consume(nSize);
        return STREAM_TYPE_UNKNOWN;
    }
    if (nSize < DETECT_MIN_SIZE) {
        pData->Consume(0);
        return STREAM_TYPE_UNKNOWN;
    }

    CDetectWindow window(pData, m_anCounters, &m_nExamined);
    uint32_t nCode = 0xFFFFFFFF;
    int nResult = 0;
    int i = 0;
    for (; i < nSize; ++i) {
        ++m_nExamined;
        nCode = (nCode << 8) | pData->GetByte(i);
        window.MoveTo(nCode, i - 3);
        nResult = ApplyDetectRules(window);
        if (nResult != 0)
            break;
        if ((nCode & 0xFFFFFF00u) == 0x100u)
            VoteCode(static_cast<uint8_t>(nCode));
    }
    if (nResult == DETECT_NEED_MORE) {
        // A rule needs bytes behind the buffer: the scan goes on from this
        // window's first byte once more input came, and nothing is decided
        // before (as when the whole input had been there).
        const int nConsumed = i - 3 > 0 ? i - 3 : 0;
        pData->Consume(nConsumed);
        m_nScanned += nConsumed;
        return STREAM_TYPE_UNKNOWN;
    }
    if (nResult == 0)
        nResult = VoteResult();

    // The last three bytes stay, so a code split across two pieces is still
    // seen. (A rule may answer before the fourth byte: then keep everything.)
    const int nConsumed = i - 3 > 0 ? i - 3 : 0;
    pData->Consume(nConsumed);
    m_nScanned += nConsumed;
    if (nResult == 0 && m_nScanned >= kGiveUpBytes)
        m_bGivenUp = true;
    return static_cast<StreamType>(nResult);
}

StreamType CStreamTypeDetector::DetectAtEnd(CLogicData* pData)
{
    // Longer inputs were scanned by Detect already.
    if (pData == nullptr || m_bGivenUp || pData->GetSize() >= DETECT_MIN_SIZE)
        return STREAM_TYPE_UNKNOWN;
    const int nSize = pData->GetSize();
    CDetectWindow window(pData, m_anCounters, &m_nExamined);
    uint32_t nCode = 0xFFFFFFFF;
    for (int i = 0; i < nSize; ++i) {
        ++m_nExamined;
        nCode = (nCode << 8) | pData->GetByte(i);
        window.MoveTo(nCode, i - 3);
        const int nResult = ApplyDetectRules(window);
        if (nResult == DETECT_NEED_MORE)
            return STREAM_TYPE_UNKNOWN;
        if (nResult != 0)
            return static_cast<StreamType>(nResult);
    }
    return STREAM_TYPE_UNKNOWN;
}

// Each test is a running count or flag over the start-code bytes in order, so
// a byte is voted on once, when it is met.
void CStreamTypeDetector::VoteCode(uint8_t by)
{
    m_startCodes.push_back(by);
    if (m_startCodes.size() > static_cast<size_t>(kStartCodeWindow))
        m_startCodes.pop_front();

    VoteState& v = m_vote;
    ++v.nCodes;

    // MPEG-4: video object planes.
    if (by == 0xB6)
        ++v.nMpeg4Vops;

    // MPEG-2: sequence header, extension, GOP and picture codes in the
    // order a sequence carries them.
    const uint8_t byPrev = v.byMpeg2Prev;
    if ((byPrev == 0xB3 && (by == 0xB5 || by == 0xB8)) ||
        (byPrev == 0xB8 && (by == 0xB5 || by == 0x00)) ||
        (byPrev == 0x00 && (by == 0xB5 || by == 0x01))) {
        if (v.nMpeg2Pairs++ == 0)
            v.nFirstMpeg2Pair = v.nCodes;
    }
    v.byMpeg2Prev = by;

    // H.264: SPS then PPS, and slices.
    const int n = by & 0x1F;
    if (v.nH264Prev == 7 && n == 8) {
        v.bH264ParamSets = true;
        ++v.nH264Count;
    } else if (n == 1 || n == 5) {
        ++v.nH264Count;
    }
    v.nH264Prev = n;
    if (v.bH264ParamSets && v.nH264Count > 5)
        v.bH264 = true;

    // H.265: VPS, SPS and PPS without another unit between them.
    const int t = (by & 0x7E) >> 1;
    if (t == 32)
        v.bVps = true;
    else if (t == 33)
        v.bSps = true;
    else if (t == 34)
        v.bPps = true;
    else
        v.bVps = v.bSps = v.bPps = false;
    if (v.bVps && v.bSps && v.bPps)
        v.bH265 = true;

    // SVAC: sequence then picture parameter set, and slices.
    const int s = (by >> 2) & 0x0F;
    if (v.nSvacPrev == 7 && s == 8) {
        v.bSvacParamSets = true;
        ++v.nSvacCount;
    } else if (s >= 1 && s <= 4) {
        ++v.nSvacCount;
    }
    v.nSvacPrev = s;
    if (v.bSvacParamSets && v.nSvacCount > 5)
        v.bSvac = true;
}

// The first test that holds over everything recorded decides.
StreamType CStreamTypeDetector::VoteResult() const
{
    const VoteState& v = m_vote;
    if (v.nMpeg4Vops > 2)
        return STREAM_TYPE_RAW_MPEG4;
    if (v.nMpeg2Pairs > 9)
        return STREAM_TYPE_RAW_MPEG2;
    // MPEG-2 slice codes (01 to AF) pass for H.264, H.265 and SVAC units: a
    // picture of 720 lines already makes the H.264 and SVAC tests hold. Once
    // MPEG-2's own codes were seen, those tests wait until MPEG-2 has had
    // its chance, so the answer does not depend on how the input was cut.
    if (v.nMpeg2Pairs > 0 && v.nCodes - v.nFirstMpeg2Pair < kMpeg2Patience)
        return STREAM_TYPE_UNKNOWN;
    if (v.bH264)
        return STREAM_TYPE_RAW_H264;
    if (v.bH265)
        return STREAM_TYPE_RAW_H265;
    if (v.bSvac)
        return STREAM_TYPE_RAW_SVAC;
    return STREAM_TYPE_UNKNOWN;
}

} // namespace StreamParser
} // namespace Kavro
