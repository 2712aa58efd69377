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
const int kMaxCycle = 255;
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

// Frames the level's DPB holds at the picture size (H.264 Table A-1).
int H264LevelDpbFrames(int nLevel, bool bLevel1b, int64_t nFrameMbs)
{
    static const struct {
        int nLevel;
        int64_t nMaxDpbMbs;
    } kLevels[] = {{9, 396},      {10, 396},     {11, 900},     {12, 2376},    {13, 2376},
                   {20, 2376},    {21, 4752},    {22, 8100},    {30, 8100},    {31, 18000},
                   {32, 20480},   {40, 32768},   {41, 32768},   {42, 34816},   {50, 110400},
                   {51, 184320},  {52, 184320},  {60, 696320},  {61, 696320},  {62, 696320}};
    if (bLevel1b)
        nLevel = 9;
    for (const auto& l : kLevels) {
        if (l.nLevel == nLevel && nFrameMbs > 0)
            return static_cast<int>(std::min<int64_t>(l.nMaxDpbMbs / nFrameMbs, kMaxDepth));
    }
    return kMaxDepth;
}

void SkipH264ScalingList(CBitReader& r, int nSize)
{
    int nLast = 8;
    int nNext = 8;
    for (int j = 0; j < nSize && !r.HasError(); ++j) {
        if (nNext != 0) {
            const int nDelta = r.ReadSE();
            nNext = (nLast + nDelta + 256) % 256;
        }
        nLast = nNext == 0 ? nLast : nNext;
    }
}

void SkipH264Hrd(CBitReader& r)
{
    const uint32_t nCount = r.ReadUE() + 1;
    if (nCount > 32) {
        r.SkipBits(1 << 20); // out of range: the reader reports the overrun
        return;
    }
    r.SkipBits(8);
    for (uint32_t i = 0; i < nCount && !r.HasError(); ++i) {
        r.ReadUE();
        r.ReadUE();
        r.SkipBits(1);
    }
    r.SkipBits(20);
}

} // namespace

struct CPictureOrderReader::H264Sps {
    bool bValid = false;
    int nLog2MaxFrameNum = 0;
    int nPocType = 0;
    int nLog2MaxPocLsb = 0;
    bool bDeltaAlwaysZero = false;
    int64_t nOffsetNonRef = 0;
    int64_t nOffsetTopToBottom = 0;
    int nCycle = 0;
    int64_t anCycleSum[kMaxCycle + 1] = {}; // offsets of the cycle's first k + 1 frames
    bool bFrameMbsOnly = true;
    bool bSeparateColourPlane = false;
    int nDepth = 0;
};

struct CPictureOrderReader::H264Pps {
    bool bValid = false;
    int nSps = 0;
    bool bBottomFieldPocPresent = false;
};

struct CPictureOrderReader::HevcSps {
    bool bValid = false;
    int nLog2MaxPocLsb = 0;
    bool bSeparateColourPlane = false;
    int nDepth = 0;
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
        m_pH264Sps = new (std::nothrow) H264Sps[kH264SpsCount];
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
        if (nEnd > nNal && !OnNal(pData + nNal, nEnd - nNal, pOrder, &bSlice))
            return pOrder->bKnown;
        if (bSlice)
            return pOrder->bKnown; // the picture's first slice decides
        nCode = nEnd < nLen ? nEnd : FindStartCode(pData, nEnd, nLen);
    }
    return false;
}

bool CPictureOrderReader::OnNal(const uint8_t* pNal, int nLen, PictureOrder* pOrder, bool* pbSlice)
{
    const int nHeader = m_bHevc ? 2 : 1;
    if (nLen <= nHeader || (pNal[0] & 0x80) != 0)
        return true;
    uint8_t abyRbsp[kMaxHeader];
    const int nRbsp = CH265ESParser::RemoveEmulationPrevention(pNal + nHeader, nLen - nHeader,
                                                               abyRbsp, kMaxHeader);
    if (m_bHevc) {
        const int nType = (pNal[0] >> 1) & 0x3F;
        const int nLayer = ((pNal[0] & 1) << 5) | (pNal[1] >> 3);
        const int nTemporalId = (pNal[1] & 7) - 1;
        if (nLayer != 0 || nTemporalId < 0)
            return true;
        if (nType == 33)
            ReadHevcSps(abyRbsp, nRbsp);
        else if (nType == 34)
            ReadHevcPps(abyRbsp, nRbsp);
        else if (nType == 36 || nType == 37)
            m_bEndOfSequence = true;
        else if (CH265ESParser::IsSliceNalu(nType)) {
            *pbSlice = true;
            ReadHevcSlice(abyRbsp, nRbsp, nType, nTemporalId, pOrder);
        }
        return true;
    }
    const int nType = pNal[0] & 0x1F;
    if (nType == 7)
        ReadH264Sps(abyRbsp, nRbsp);
    else if (nType == 8)
        ReadH264Pps(abyRbsp, nRbsp);
    else if (nType == 1 || nType == 5) {
        *pbSlice = true;
        ReadH264Slice(abyRbsp, nRbsp, nType, (pNal[0] >> 5) & 3, pOrder);
    }
    return true;
}

void CPictureOrderReader::ReadH264Sps(const uint8_t* pRbsp, int nLen)
{
    CBitReader r;
    r.Init(pRbsp, nLen);
    H264Sps s;
    const int nProfile = static_cast<int>(r.ReadBits(8));
    const uint32_t nConstraints = r.ReadBits(8);
    const int nLevel = static_cast<int>(r.ReadBits(8));
    const uint32_t nId = r.ReadUE();
    if (r.HasError() || nId >= kH264SpsCount)
        return;
    static const int kHighProfiles[] = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(kHighProfiles), std::end(kHighProfiles), nProfile) !=
        std::end(kHighProfiles)) {
        const uint32_t nChroma = r.ReadUE();
        if (nChroma > 3)
            return;
        if (nChroma == 3)
            s.bSeparateColourPlane = r.ReadBit() != 0;
        r.ReadUE(); // bit depths
        r.ReadUE();
        r.SkipBits(1);
        if (r.ReadBit()) {
            for (int i = 0; i < (nChroma == 3 ? 12 : 8) && !r.HasError(); ++i) {
                if (r.ReadBit())
                    SkipH264ScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    const uint32_t nLog2FrameNum = r.ReadUE();
    const uint32_t nPocType = r.ReadUE();
    if (nLog2FrameNum > 12 || nPocType > 2)
        return;
    s.nLog2MaxFrameNum = static_cast<int>(nLog2FrameNum) + 4;
    s.nPocType = static_cast<int>(nPocType);
    if (nPocType == 0) {
        const uint32_t nLog2Lsb = r.ReadUE();
        if (nLog2Lsb > 12)
            return;
        s.nLog2MaxPocLsb = static_cast<int>(nLog2Lsb) + 4;
    } else if (nPocType == 1) {
        s.bDeltaAlwaysZero = r.ReadBit() != 0;
        s.nOffsetNonRef = r.ReadSE();
        s.nOffsetTopToBottom = r.ReadSE();
        const uint32_t nCycle = r.ReadUE();
        if (nCycle > kMaxCycle)
            return;
        s.nCycle = static_cast<int>(nCycle);
        int64_t nSum = 0;
        for (int i = 0; i < s.nCycle; ++i) {
            nSum += r.ReadSE();
            s.anCycleSum[i] = nSum;
        }
    }
    const uint32_t nRefFrames = r.ReadUE();
    r.SkipBits(1); // gaps_in_frame_num_value_allowed_flag
    const int64_t nWidthMbs = int64_t(r.ReadUE()) + 1;
    const int64_t nMapUnits = int64_t(r.ReadUE()) + 1;
    s.bFrameMbsOnly = r.ReadBit() != 0;
    if (r.HasError())
        return;
    const int64_t nFrameMbs = nWidthMbs * nMapUnits * (s.bFrameMbsOnly ? 1 : 2);
    // Without a stated reorder depth: what the level's DPB holds, but no
    // more than the reference frames (the pictures a B picture waits behind
    // are references), and none for profiles or orders that cannot reorder.
    if (nProfile == 66 || nPocType == 2 || nRefFrames <= 1)
        s.nDepth = 0;
    else
        s.nDepth = std::min(H264LevelDpbFrames(nLevel, nLevel == 11 && (nConstraints & 0x10) != 0,
                                               nFrameMbs),
                            static_cast<int>(std::min<uint32_t>(nRefFrames, kMaxDepth)));
    if (!s.bFrameMbsOnly)
        r.SkipBits(1);
    r.SkipBits(1); // direct_8x8_inference_flag
    if (r.ReadBit()) {
        for (int i = 0; i < 4; ++i)
            r.ReadUE();
    }
    if (r.ReadBit() && !r.HasError()) {
        // VUI, up to the bitstream restriction that states the depth.
        if (r.ReadBit() && r.ReadBits(8) == 255)
            r.SkipBits(32);
        if (r.ReadBit())
            r.SkipBits(1);
        if (r.ReadBit()) {
            r.SkipBits(4);
            if (r.ReadBit())
                r.SkipBits(24);
        }
        if (r.ReadBit()) {
            r.ReadUE();
            r.ReadUE();
        }
        if (r.ReadBit())
            r.SkipBits(65);
        const bool bNalHrd = r.ReadBit() != 0;
        if (bNalHrd)
            SkipH264Hrd(r);
        const bool bVclHrd = r.ReadBit() != 0;
        if (bVclHrd)
            SkipH264Hrd(r);
        if (bNalHrd || bVclHrd)
            r.SkipBits(1);
        r.SkipBits(1); // pic_struct_present_flag
        if (r.ReadBit()) {
            r.SkipBits(1);
            for (int i = 0; i < 4; ++i)
                r.ReadUE();
            const uint32_t nReorder = r.ReadUE();
            const uint32_t nDecBuffering = r.ReadUE();
            if (!r.HasError() && nReorder <= nDecBuffering && nDecBuffering <= kMaxDepth)
                s.nDepth = static_cast<int>(nReorder);
        }
    }
    // A VUI cut by the header copy still leaves the order fields usable.
    s.bValid = true;
    m_pH264Sps[nId] = s;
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
    const H264Sps& s = m_pH264Sps[p.nSps];
    if (!s.bValid)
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
    } else if (s.nPocType == 1 && !s.bDeltaAlwaysZero) {
        anDelta[0] = r.ReadSE();
        if (p.bBottomFieldPocPresent && !bField)
            anDelta[1] = r.ReadSE();
    }
    if (r.HasError())
        return false;
    const bool bRef = nRefIdc != 0;
    // Without an IDR before it, the count cannot be placed.
    if (!bIdr && !m_bAny)
        return false;

    int64_t nTop = 0;
    int64_t nBottomPoc = 0;
    if (s.nPocType == 0) {
        if (bIdr) {
            m_nPrevMsb = 0;
            m_nPrevLsb = 0;
        }
        const int64_t nMax = int64_t(1) << s.nLog2MaxPocLsb;
        int64_t nMsb = m_nPrevMsb;
        if (nLsb < m_nPrevLsb && m_nPrevLsb - nLsb >= nMax / 2)
            nMsb = m_nPrevMsb + nMax;
        else if (nLsb > m_nPrevLsb && nLsb - m_nPrevLsb > nMax / 2)
            nMsb = m_nPrevMsb - nMax;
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
                nExpected += s.nOffsetNonRef;
            if (!bField) {
                nTop = nExpected + anDelta[0];
                nBottomPoc = nTop + s.nOffsetTopToBottom + anDelta[1];
            } else if (!bBottom) {
                nTop = nBottomPoc = nExpected + anDelta[0];
            } else {
                nTop = nBottomPoc = nExpected + s.nOffsetTopToBottom + anDelta[0];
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
    pOrder->nDepth = s.nDepth;
    pOrder->nStepHint = 2;
    return true;
}

void CPictureOrderReader::ReadHevcSps(const uint8_t* pRbsp, int nLen)
{
    CBitReader r;
    r.Init(pRbsp, nLen);
    r.SkipBits(4); // sps_video_parameter_set_id
    const int nSubLayersMinus1 = static_cast<int>(r.ReadBits(3));
    r.SkipBits(1);
    // profile_tier_level(1, sps_max_sub_layers_minus1)
    r.SkipBits(88 + 8);
    if (nSubLayersMinus1 > 0) {
        bool abProfile[8] = {};
        bool abLevel[8] = {};
        for (int i = 0; i < nSubLayersMinus1; ++i) {
            abProfile[i] = r.ReadBit() != 0;
            abLevel[i] = r.ReadBit() != 0;
        }
        r.SkipBits(2 * (8 - nSubLayersMinus1));
        for (int i = 0; i < nSubLayersMinus1; ++i)
            r.SkipBits((abProfile[i] ? 88 : 0) + (abLevel[i] ? 8 : 0));
    }
    const uint32_t nId = r.ReadUE();
    if (r.HasError() || nId >= kHevcSpsCount)
        return;
    HevcSps s;
    const uint32_t nChroma = r.ReadUE();
    if (nChroma > 3)
        return;
    if (nChroma == 3)
        s.bSeparateColourPlane = r.ReadBit() != 0;
    r.ReadUE(); // size
    r.ReadUE();
    if (r.ReadBit()) {
        for (int i = 0; i < 4; ++i)
            r.ReadUE();
    }
    r.ReadUE(); // bit depths
    r.ReadUE();
    const uint32_t nLog2Lsb = r.ReadUE();
    if (nLog2Lsb > 12)
        return;
    s.nLog2MaxPocLsb = static_cast<int>(nLog2Lsb) + 4;
    const bool bAllLayers = r.ReadBit() != 0;
    uint32_t nReorder = 0;
    uint32_t nBuffering = 0;
    for (int i = bAllLayers ? 0 : nSubLayersMinus1; i <= nSubLayersMinus1; ++i) {
        nBuffering = r.ReadUE();
        nReorder = r.ReadUE();
        r.ReadUE();
    }
    if (r.HasError() || nReorder > nBuffering || nBuffering >= kMaxDepth)
        return;
    s.nDepth = static_cast<int>(nReorder);
    s.bValid = true;
    m_pHevcSps[nId] = s;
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
    if (s.bSeparateColourPlane)
        r.SkipBits(2);
    const bool bIdr = nNalType == 19 || nNalType == 20;
    int64_t nLsb = 0;
    if (!bIdr)
        nLsb = r.ReadBits(s.nLog2MaxPocLsb);
    if (r.HasError())
        return false;
    // IDR and BLA pictures restart the count; so does a CRA that opens the
    // stream or follows an end of sequence (its leading pictures cannot be
    // decoded and are skipped by players).
    const bool bRestart = bIdr || (nNalType >= 16 && nNalType <= 18) ||
                          (nNalType == 21 && (!m_bAny || m_bEndOfSequence));
    if (!bRestart && !m_bAny)
        return false;
    int64_t nMsb = 0;
    if (!bRestart) {
        const int64_t nMax = int64_t(1) << s.nLog2MaxPocLsb;
        nMsb = m_nPrevMsb;
        if (nLsb < m_nPrevLsb && m_nPrevLsb - nLsb >= nMax / 2)
            nMsb = m_nPrevMsb + nMax;
        else if (nLsb > m_nPrevLsb && nLsb - m_nPrevLsb > nMax / 2)
            nMsb = m_nPrevMsb - nMax;
    }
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
    pOrder->nDepth = s.nDepth;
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

void CPictureOrderClock::NotePoc(int64_t nPoc, int /*nStepHint*/)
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
            NotePoc(order.nPoc, order.nStepHint);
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
    NotePoc(order.nPoc, order.nStepHint);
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
