#include "Utils/AvcParamSets.h"

#include <algorithm>
#include <iterator>

namespace Kavro {
namespace Utils {

namespace {

// profile_idc values whose SPS carries chroma format, bit depths and scaling lists.
bool HasChromaInfo(uint32_t nProfile)
{
    static const uint32_t kHigh[] = {100, 110, 122, 244, 44,  83,  86,
                                     118, 128, 138, 139, 134, 135, 144};
    return std::find(std::begin(kHigh), std::end(kHigh), nProfile) != std::end(kHigh);
}

// hrd_parameters() of the VUI.
void SkipHrd(CRbspReader& r)
{
    const uint32_t nCpb = r.UE(31) + 1;
    r.Skip(8); // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < nCpb && r.Ok(); ++i) {
        r.UE();
        r.UE();
        r.Flag();
    }
    r.Skip(20); // four delay and offset lengths
}

void ReadVui(CRbspReader& r, AvcSps& s)
{
    // Before each part that may be absent, while every field so far is
    // whole: where the VUI could end, and the flags, each 0, that end it.
    const auto part = [&](uint32_t nEndFlags) {
        if (r.Ok()) {
            s.nVuiWholeBits = r.Save().nPos;
            s.nVuiEndFlags = nEndFlags;
        }
    };
    // Aspect ratio, overscan, signal type and chroma location, timing, two
    // HRD parameter sets, picture structure and bitstream restriction flags.
    SkipVuiOpening(r, [&](int k) { part(9 - uint32_t(k)); });
    part(5);
    if (r.Flag()) { // timing_info_present_flag
        const uint32_t nUnits = r.U(32);
        const uint32_t nScale = r.U(32);
        const bool bFixed = r.Flag();
        if (r.Ok()) {
            s.bTiming = true;
            s.nUnitsInTick = nUnits;
            s.nTimeScale = nScale;
            s.bFixedFrameRate = bFixed;
        }
    }
    part(4);
    const bool bNalHrd = r.Flag();
    if (bNalHrd)
        SkipHrd(r);
    // Without VCL parameters after NAL ones, low_delay_hrd_flag (0) follows.
    part(bNalHrd ? 4 : 3);
    const bool bVclHrd = r.Flag();
    if (bVclHrd)
        SkipHrd(r);
    if (bNalHrd || bVclHrd) {
        part(3);
        r.Flag(); // low_delay_hrd_flag
    }
    part(2);
    r.Flag(); // pic_struct_present_flag
    part(1);
    if (r.Flag()) { // bitstream_restriction_flag
        r.Flag();   // motion_vectors_over_pic_boundaries_flag
        for (int i = 0; i < 4; ++i)
            r.UE(); // bytes and bits per unit, mv lengths
        const uint32_t nReorder = r.UE(16);
        const uint32_t nBuffering = r.UE();
        if (r.Ok()) {
            s.bRestriction = true;
            s.nMaxNumReorderFrames = nReorder;
            s.nMaxDecFrameBuffering = nBuffering;
        }
    }
}

} // namespace

bool ReadAvcSps(const uint8_t* pNal, size_t nLen, AvcSps* pSps, bool bWholeUnit)
{
    if (!pSps)
        return false;
    *pSps = AvcSps();
    AvcSps& s = *pSps;
    if (!pNal || nLen == 0 || (pNal[0] & 0x9F) != 7)
        return false;
    CRbspReader r(pNal, nLen, 1, bWholeUnit);
    s.nProfile = r.U(8);
    s.nConstraints = r.U(8);
    s.nLevel = r.U(8);
    s.nId = r.UE(31);
    if (HasChromaInfo(s.nProfile)) {
        s.nChromaFormat = r.UE(3);
        if (s.nChromaFormat == 3)
            s.bSeparateColourPlane = r.Flag();
        s.nBitDepthLumaMinus8 = r.UE(6);
        s.nBitDepthChromaMinus8 = r.UE(6);
        r.Flag();     // qpprime_y_zero_transform_bypass_flag
        if (r.Flag()) // seq_scaling_matrix_present_flag
            for (int i = 0; i < (s.nChromaFormat != 3 ? 8 : 12) && r.Ok(); ++i)
                if (r.Flag())
                    SkipAvcScalingList(r, i < 6 ? 16 : 64);
    }
    s.nLog2MaxFrameNum = r.UE(12) + 4;
    s.nPocType = r.UE(2);
    if (s.nPocType == 0) {
        s.nLog2MaxPocLsb = r.UE(12) + 4;
    } else if (s.nPocType == 1) {
        s.bDeltaPocAlwaysZero = r.Flag();
        s.nOffsetForNonRefPic = r.SE(-INT32_MAX, INT32_MAX);
        s.nOffsetForTopToBottomField = r.SE(-INT32_MAX, INT32_MAX);
        s.nCycle = r.UE(AvcSps::kMaxCycle);
        // 255 offsets of 31 bits each: the sums stay far inside 64 bits.
        int64_t nSum = 0;
        for (uint32_t i = 0; i < s.nCycle && r.Ok(); ++i) {
            nSum += r.SE(-INT32_MAX, INT32_MAX); // offset_for_ref_frame
            s.anCycleSum[i] = nSum;
        }
    }
    s.nMaxRefFrames = r.UE();
    r.Flag(); // gaps_in_frame_num_value_allowed_flag
    s.nWidthMbs = r.UE() + 1;
    s.nHeightMapUnits = r.UE() + 1;
    s.bFrameMbsOnly = r.Flag();
    s.bOrderRead = r.Ok();
    if (!s.bFrameMbsOnly)
        r.Flag(); // mb_adaptive_frame_field_flag
    r.Flag();     // direct_8x8_inference_flag
    s.nCropFlagBit = r.Save().nPos;
    s.bCropping = r.Flag();
    if (s.bCropping)
        for (uint32_t& n : s.anCrop)
            n = r.UE();
    s.bVui = r.Flag();
    s.bSizeRead = r.Ok();
    if (!r.Ok()) {
        s.nEnd = r.IsBad() ? PARAM_SET_BAD : PARAM_SET_CUT;
        return false;
    }
    if (!s.bVui) {
        s.nEnd = PARAM_SET_WHOLE;
        return true;
    }
    ReadVui(r, s);
    s.nEnd = r.IsBad() ? PARAM_SET_BAD : r.Ok() ? PARAM_SET_WHOLE : PARAM_SET_VUI_CUT;
    return s.nEnd != PARAM_SET_BAD;
}

bool ReadAvcPps(const uint8_t* pNal, size_t nLen, int nChromaFormat, AvcPps* pPps)
{
    if (!pPps)
        return false;
    *pPps = AvcPps();
    AvcPps& p = *pPps;
    if (!pNal || nLen == 0 || (pNal[0] & 0x9F) != 8)
        return false;
    CRbspReader r(pNal, nLen, 1);
    p.nId = r.UE(255);
    p.nSpsId = r.UE(31);
    p.bEntropyCodingMode = r.Flag();
    p.bBottomFieldPicOrderInFramePresent = r.Flag();
    p.bIdsRead = r.Ok();
    const uint32_t nGroups = r.UE(7) + 1;
    if (nGroups > 1) {
        switch (r.UE(6)) {
        case 0:
            for (uint32_t i = 0; i < nGroups; ++i)
                r.UE();
            break;
        case 2:
            for (uint32_t i = 0; i + 1 < nGroups; ++i) {
                r.UE();
                r.UE();
            }
            break;
        case 3:
        case 4:
        case 5:
            r.Flag();
            r.UE();
            break;
        case 6: {
            const uint32_t nUnits = r.UE();
            int nBits = 0;
            while ((1u << nBits) < nGroups)
                ++nBits;
            // The map is checked against what is left before it is skipped.
            if (nUnits == 0xFFFFFFFFu || size_t(nUnits + 1) * size_t(nBits) > r.BitsLeft()) {
                p.nEnd = r.IsBad() ? PARAM_SET_BAD : PARAM_SET_CUT;
                return false;
            }
            r.Skip(size_t(nUnits + 1) * size_t(nBits));
            break;
        }
        }
    }
    r.UE(31); // num_ref_idx_l0/l1_default_active_minus1
    r.UE(31);
    r.Skip(3); // weighted_pred_flag, weighted_bipred_idc
    r.SE();    // pic_init_qp_minus26, pic_init_qs_minus26, chroma_qp_index_offset
    r.SE();
    r.SE();
    r.Skip(3); // deblocking, constrained intra, redundant_pic_cnt_present
    if (r.MoreData()) {
        const bool b8x8 = r.Flag();
        if (r.Flag()) // pic_scaling_matrix_present_flag
            for (int i = 0; i < 6 + (b8x8 ? (nChromaFormat != 3 ? 2 : 6) : 0) && r.Ok(); ++i)
                if (r.Flag())
                    SkipAvcScalingList(r, i < 6 ? 16 : 64);
        r.SE(); // second_chroma_qp_index_offset
    }
    p.nEnd = r.IsBad() ? PARAM_SET_BAD : r.Ok() ? PARAM_SET_WHOLE : PARAM_SET_CUT;
    return p.nEnd == PARAM_SET_WHOLE;
}

} // namespace Utils
} // namespace Kavro
