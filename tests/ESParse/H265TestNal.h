// Builders of small H.265 NAL units (VPS, SPS, PPS, slice segments, SEI) for
// the H.265 parser tests: bit-exact headers with only the fields asked for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ESParse/TestBitWriter.h"

namespace H265Test {

typedef std::vector<uint8_t> Bytes;

using EsTest::BitWriter;

inline void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Start code, two-byte NAL header, the RBSP with emulation prevention.
inline Bytes nal(int nType, const Bytes& rbsp, bool bFourByteCode = true)
{
    Bytes out;
    if (bFourByteCode)
        out.push_back(0);
    out.insert(out.end(), {0, 0, 1, static_cast<uint8_t>(nType << 1), 1});
    EsTest::appendEscaped(out, rbsp);
    return out;
}

inline void profileTierLevel(BitWriter& w, int nMaxSubLayersMinus1)
{
    w.u(8, 0x01);        // profile space, tier, Main profile
    w.u(32, 0x60000000); // compatibility flags
    w.u(16, 0x9000);     // constraint flags (48 bits)
    w.u(32, 0);
    w.u(8, 93); // general_level_idc
    for (int i = 0; i < nMaxSubLayersMinus1; ++i) {
        w.u(1, i % 2 == 0); // sub_layer_profile_present_flag
        w.u(1, 1);          // sub_layer_level_present_flag
    }
    if (nMaxSubLayersMinus1 > 0)
        w.u(2 * (8 - nMaxSubLayersMinus1), 0);
    for (int i = 0; i < nMaxSubLayersMinus1; ++i) {
        if (i % 2 == 0) {
            w.u(8, 0x01);
            w.u(32, 0x60000000);
            w.u(32, 0);
            w.u(16, 0);
        }
        w.u(8, 90);
    }
}

// VPS; nUnitsInTick 0 leaves the timing information out.
inline Bytes vps(uint32_t nUnitsInTick, uint32_t nTimeScale, int nMaxSubLayersMinus1 = 0)
{
    BitWriter w;
    w.u(4, 0);
    w.u(2, 3);
    w.u(6, 0);
    w.u(3, nMaxSubLayersMinus1);
    w.u(1, 1);
    w.u(16, 0xFFFF);
    profileTierLevel(w, nMaxSubLayersMinus1);
    w.u(1, 1); // vps_sub_layer_ordering_info_present_flag
    for (int i = 0; i <= nMaxSubLayersMinus1; ++i) {
        w.ue(4);
        w.ue(2);
        w.ue(0);
    }
    w.u(6, 0); // vps_max_layer_id
    w.ue(0);   // vps_num_layer_sets_minus1
    w.u(1, nUnitsInTick != 0);
    if (nUnitsInTick != 0) {
        w.u(32, nUnitsInTick);
        w.u(32, nTimeScale);
        w.u(1, 0); // vps_poc_proportional_to_timing_flag
        w.ue(0);   // vps_num_hrd_parameters
    }
    w.u(1, 0); // vps_extension_flag
    w.trailing();
    return nal(32, w.Bytes());
}

struct SpsOptions {
    uint32_t nWidth = 1920;
    uint32_t nHeight = 1080;
    bool bConformanceWindow = false; // the window below, in chroma samples
    uint32_t nConfRight = 0;
    uint32_t nConfBottom = 4;      // 8 luma rows in 4:2:0
    uint32_t nChromaFormatIdc = 1; // 4:2:0
    uint32_t nUnitsInTick = 0;     // VUI timing when not 0
    uint32_t nTimeScale = 0;
    bool bVui = false;
    bool bFullVui = false; // every optional VUI part before the timing
    bool bFrameFieldInfo = false;
    int nMaxSubLayersMinus1 = 0;
    uint32_t nLog2MinCbMinus3 = 0;
    uint32_t nLog2DiffMaxMinCb = 3; // 64x64 CTBs
    bool bScalingList = false;
    bool bPcm = false;
    bool bPredictedRefPicSets = false; // four sets, three of them predicted
    bool bLongTerm = false;
};

inline Bytes sps(const SpsOptions& o)
{
    BitWriter w;
    w.u(4, 0);
    w.u(3, o.nMaxSubLayersMinus1);
    w.u(1, 1);
    profileTierLevel(w, o.nMaxSubLayersMinus1);
    w.ue(0); // sps_seq_parameter_set_id
    w.ue(o.nChromaFormatIdc);
    if (o.nChromaFormatIdc == 3)
        w.u(1, 0); // separate_colour_plane_flag
    w.ue(o.nWidth);
    w.ue(o.nHeight);
    w.u(1, o.bConformanceWindow);
    if (o.bConformanceWindow) {
        w.ue(0);
        w.ue(o.nConfRight);
        w.ue(0);
        w.ue(o.nConfBottom);
    }
    w.ue(0); // bit depths
    w.ue(0);
    w.ue(4); // log2_max_pic_order_cnt_lsb_minus4
    w.u(1, 1);
    for (int i = 0; i <= o.nMaxSubLayersMinus1; ++i) {
        w.ue(4);
        w.ue(2);
        w.ue(0);
    }
    w.ue(o.nLog2MinCbMinus3);
    w.ue(o.nLog2DiffMaxMinCb);
    w.ue(0);
    w.ue(3);
    w.ue(1);
    w.ue(1);
    w.u(1, o.bScalingList);
    if (o.bScalingList) {
        w.u(1, 1); // sps_scaling_list_data_present_flag
        for (int nSizeId = 0; nSizeId < 4; ++nSizeId) {
            for (int nMatrixId = 0; nMatrixId < 6; nMatrixId += nSizeId == 3 ? 3 : 1) {
                const bool bExplicit = (nSizeId + nMatrixId) % 2 == 0;
                w.u(1, bExplicit);
                if (!bExplicit) {
                    w.ue(nMatrixId > 0 ? 1 : 0);
                    continue;
                }
                const int nCoefNum = std::min(64, 1 << (4 + 2 * nSizeId));
                if (nSizeId > 1)
                    w.se(8);
                for (int i = 0; i < nCoefNum; ++i)
                    w.se(i % 3 - 1);
            }
        }
    }
    w.u(1, 1); // amp_enabled_flag
    w.u(1, 1); // sample_adaptive_offset_enabled_flag
    w.u(1, o.bPcm);
    if (o.bPcm) {
        w.u(4, 7);
        w.u(4, 7);
        w.ue(0);
        w.ue(1);
        w.u(1, 1);
    }
    w.ue(o.bPredictedRefPicSets ? 4 : 1); // short-term sets
    // Set 0: two negative pictures, delta POCs -1, -3.
    w.ue(2);
    w.ue(0);
    w.ue(0);
    w.u(1, 1);
    w.ue(1);
    w.u(1, 1);
    if (o.bPredictedRefPicSets) {
        // A set predicted from a set of two delta POCs with deltaRps -1,
        // using all three candidates (the two delta POCs plus deltaRps).
        auto predictedFromTwo = [&w] {
            w.u(1, 1); // inter_ref_pic_set_prediction_flag
            w.u(1, 1); // delta_rps_sign
            w.ue(0);   // abs_delta_rps_minus1
            w.u(1, 1);
            w.u(1, 1);
            w.u(1, 1);
        };
        // Set 1 from set 0: -1, -2, -4 (three delta POCs).
        predictedFromTwo();
        // Set 2 from set 1, deltaRps +2: of the four candidates one is dropped
        // by its flag and one because its delta POC is 0, leaving 1 and 2.
        w.u(1, 1);
        w.u(1, 0);
        w.ue(1);
        w.u(1, 1);            // j 0: -1 + 2 = 1, used
        w.u(1, 0), w.u(1, 1); // j 1: -2 + 2 = 0, use_delta but never a reference
        w.u(1, 0), w.u(1, 0); // j 2: -4 + 2 = -2, dropped
        w.u(1, 1);            // j 3: deltaRps itself
        // Set 3 from set 2 (delta POCs 1 and 2).
        predictedFromTwo();
    }
    w.u(1, o.bLongTerm);
    if (o.bLongTerm) {
        w.ue(2);
        w.u(8, 5); // lt_ref_pic_poc_lsb_sps, log2_max_pic_order_cnt_lsb_minus4 + 4 bits
        w.u(1, 1);
        w.u(8, 9);
        w.u(1, 0);
    }
    w.u(1, 1); // sps_temporal_mvp_enabled_flag
    w.u(1, 1); // strong_intra_smoothing_enabled_flag
    const bool bVui = o.bVui || o.bFullVui || o.nUnitsInTick != 0 || o.bFrameFieldInfo;
    w.u(1, bVui);
    if (bVui) {
        w.u(1, o.bFullVui); // sample ratio (SAR) information present
        if (o.bFullVui) {
            w.u(8, 255);
            w.u(16, 4);
            w.u(16, 3);
        }
        w.u(1, o.bFullVui); // overscan_info_present_flag
        if (o.bFullVui)
            w.u(1, 1);
        w.u(1, o.bFullVui); // video_signal_type_present_flag
        if (o.bFullVui) {
            w.u(3, 5);
            w.u(1, 0);
            w.u(1, 1);
            w.u(8, 1);
            w.u(8, 1);
            w.u(8, 1);
        }
        w.u(1, o.bFullVui); // chroma_loc_info_present_flag
        if (o.bFullVui) {
            w.ue(1);
            w.ue(2);
        }
        w.u(1, 0); // neutral_chroma_indication_flag
        w.u(1, 0); // field_seq_flag
        w.u(1, o.bFrameFieldInfo);
        w.u(1, o.bFullVui); // default_display_window_flag
        if (o.bFullVui) {
            w.ue(2);
            w.ue(2);
            w.ue(0);
            w.ue(6);
        }
        w.u(1, o.nUnitsInTick != 0);
        if (o.nUnitsInTick != 0) {
            w.u(32, o.nUnitsInTick);
            w.u(32, o.nTimeScale);
            w.u(1, 0); // vui_poc_proportional_to_timing_flag
            w.u(1, 0); // vui_hrd_parameters_present_flag
        }
        w.u(1, 0); // bitstream_restriction_flag
    }
    w.u(1, 0); // sps_extension_present_flag
    w.trailing();
    return nal(33, w.Bytes());
}

inline Bytes pps(bool bDependentSlices = false, int nExtraBits = 0)
{
    BitWriter w;
    w.ue(0);
    w.ue(0);
    w.u(1, bDependentSlices);
    w.u(1, 0);
    w.u(3, nExtraBits);
    w.u(1, 1); // sign_data_hiding_enabled_flag
    w.u(1, 0);
    w.ue(0);
    w.ue(0);
    w.se(0);
    w.trailing();
    return nal(34, w.Bytes());
}

// Slice segment header up to slice_type, then a few payload bytes.
struct SliceOptions {
    int nNalType = 1; // TRAIL_R; 19 IDR_W_RADL, 21 CRA
    bool bFirst = true;
    int nSliceType = 2; // 0 B, 1 P, 2 I
    bool bDependentEnabled = false;
    bool bDependent = false;
    int nAddressBits = 0; // Ceil(Log2(PicSizeInCtbsY)) of the active SPS
    uint32_t nAddress = 0;
    int nExtraBits = 0;
    bool bFourByteCode = true;
};

inline Bytes slice(const SliceOptions& o)
{
    BitWriter w;
    w.u(1, o.bFirst);
    if (o.nNalType >= 16 && o.nNalType <= 23)
        w.u(1, 0);
    w.ue(0);
    if (!o.bFirst) {
        if (o.bDependentEnabled)
            w.u(1, o.bDependent);
        w.u(o.nAddressBits, o.nAddress);
    }
    if (!o.bDependent) {
        w.u(o.nExtraBits, 0);
        w.ue(static_cast<uint32_t>(o.nSliceType));
    }
    w.u(16, 0x5A5A); // stands for the rest of the header and the slice data
    w.trailing();
    return nal(o.nNalType, w.Bytes(), o.bFourByteCode);
}

inline Bytes slice(int nNalType, int nSliceType, bool bFirst = true)
{
    SliceOptions o;
    o.nNalType = nNalType;
    o.nSliceType = nSliceType;
    o.bFirst = bFirst;
    return slice(o);
}

// Prefix SEI holding one user-data message and then a picture-timing message.
inline Bytes seiPictureTiming(int nPicStruct, int nSourceScanType, int nNalType = 39)
{
    BitWriter w;
    w.u(8, 5); // user_data_unregistered
    w.u(8, 18);
    for (int i = 0; i < 18; ++i)
        w.u(8, 0xA0 + i);
    w.u(8, 1); // pic_timing
    w.u(8, 1);
    w.u(4, nPicStruct);
    w.u(2, nSourceScanType);
    w.u(1, 0);
    w.u(1, 0);
    w.trailing();
    return nal(nNalType, w.Bytes());
}

} // namespace H265Test
