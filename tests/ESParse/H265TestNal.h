// Builders of small H.265 NAL units (VPS, SPS, PPS, slice segments, SEI) for
// the H.265 parser tests: bit-exact headers with only the fields asked for.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace H265Test {

typedef std::vector<uint8_t> Bytes;

// Packs bits MSB first.
struct BitWriter {
    Bytes bytes;
    int nBits = 0;

    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (nBits % 8 == 0)
                bytes.push_back(0);
            if ((v >> i) & 1)
                bytes.back() |= static_cast<uint8_t>(0x80 >> (nBits % 8));
            ++nBits;
        }
    }
    void putUE(uint32_t v)
    {
        const uint64_t x = static_cast<uint64_t>(v) + 1;
        int len = 0;
        while ((x >> len) > 1)
            ++len;
        put(0, len);
        put(1, 1);
        if (len)
            put(static_cast<uint32_t>(x & ((uint64_t(1) << len) - 1)), len);
    }
    void putSE(int32_t v) { putUE(v > 0 ? static_cast<uint32_t>(2 * v - 1) : static_cast<uint32_t>(-2 * v)); }
    // rbsp_trailing_bits
    void trailing()
    {
        put(1, 1);
        while (nBits % 8)
            put(0, 1);
    }
};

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
    int nZeros = 0;
    for (uint8_t b : rbsp) {
        if (nZeros >= 2 && b <= 3) {
            out.push_back(3);
            nZeros = 0;
        }
        out.push_back(b);
        nZeros = b == 0 ? nZeros + 1 : 0;
    }
    return out;
}

inline void profileTierLevel(BitWriter& w, int nMaxSubLayersMinus1)
{
    w.put(0x01, 8);          // profile space, tier, Main profile
    w.put(0x60000000, 32);   // compatibility flags
    w.put(0x9000, 16);       // constraint flags (48 bits)
    w.put(0, 32);
    w.put(93, 8);            // general_level_idc
    for (int i = 0; i < nMaxSubLayersMinus1; ++i) {
        w.put(i % 2 == 0, 1);  // sub_layer_profile_present_flag
        w.put(1, 1);           // sub_layer_level_present_flag
    }
    if (nMaxSubLayersMinus1 > 0)
        w.put(0, 2 * (8 - nMaxSubLayersMinus1));
    for (int i = 0; i < nMaxSubLayersMinus1; ++i) {
        if (i % 2 == 0) {
            w.put(0x01, 8);
            w.put(0x60000000, 32);
            w.put(0, 32);
            w.put(0, 16);
        }
        w.put(90, 8);
    }
}

// VPS; nUnitsInTick 0 leaves the timing information out.
inline Bytes vps(uint32_t nUnitsInTick, uint32_t nTimeScale, int nMaxSubLayersMinus1 = 0)
{
    BitWriter w;
    w.put(0, 4);
    w.put(3, 2);
    w.put(0, 6);
    w.put(nMaxSubLayersMinus1, 3);
    w.put(1, 1);
    w.put(0xFFFF, 16);
    profileTierLevel(w, nMaxSubLayersMinus1);
    w.put(1, 1);  // vps_sub_layer_ordering_info_present_flag
    for (int i = 0; i <= nMaxSubLayersMinus1; ++i) {
        w.putUE(4);
        w.putUE(2);
        w.putUE(0);
    }
    w.put(0, 6);   // vps_max_layer_id
    w.putUE(0);    // vps_num_layer_sets_minus1
    w.put(nUnitsInTick != 0, 1);
    if (nUnitsInTick != 0) {
        w.put(nUnitsInTick, 32);
        w.put(nTimeScale, 32);
        w.put(0, 1);  // vps_poc_proportional_to_timing_flag
        w.putUE(0);   // vps_num_hrd_parameters
    }
    w.put(0, 1);  // vps_extension_flag
    w.trailing();
    return nal(32, w.bytes);
}

struct SpsOptions {
    uint32_t nWidth = 1920;
    uint32_t nHeight = 1080;
    bool bConformanceWindow = false;   // crops the height by the window's bottom offset
    uint32_t nUnitsInTick = 0;         // VUI timing when not 0
    uint32_t nTimeScale = 0;
    bool bVui = false;
    bool bFullVui = false;             // every optional VUI part before the timing
    bool bFrameFieldInfo = false;
    int nMaxSubLayersMinus1 = 0;
    uint32_t nLog2MinCbMinus3 = 0;
    uint32_t nLog2DiffMaxMinCb = 3;    // 64x64 CTBs
    bool bScalingList = false;
    bool bPcm = false;
    bool bPredictedRefPicSets = false; // four sets, three of them predicted
    bool bLongTerm = false;
};

inline Bytes sps(const SpsOptions& o)
{
    BitWriter w;
    w.put(0, 4);
    w.put(o.nMaxSubLayersMinus1, 3);
    w.put(1, 1);
    profileTierLevel(w, o.nMaxSubLayersMinus1);
    w.putUE(0);  // sps_seq_parameter_set_id
    w.putUE(1);  // chroma_format_idc 4:2:0
    w.putUE(o.nWidth);
    w.putUE(o.nHeight);
    w.put(o.bConformanceWindow, 1);
    if (o.bConformanceWindow) {
        w.putUE(0);
        w.putUE(0);
        w.putUE(0);
        w.putUE(4);  // bottom: 8 luma rows
    }
    w.putUE(0);  // bit depths
    w.putUE(0);
    w.putUE(4);  // log2_max_pic_order_cnt_lsb_minus4
    w.put(1, 1);
    for (int i = 0; i <= o.nMaxSubLayersMinus1; ++i) {
        w.putUE(4);
        w.putUE(2);
        w.putUE(0);
    }
    w.putUE(o.nLog2MinCbMinus3);
    w.putUE(o.nLog2DiffMaxMinCb);
    w.putUE(0);
    w.putUE(3);
    w.putUE(1);
    w.putUE(1);
    w.put(o.bScalingList, 1);
    if (o.bScalingList) {
        w.put(1, 1);  // sps_scaling_list_data_present_flag
        for (int nSizeId = 0; nSizeId < 4; ++nSizeId) {
            for (int nMatrixId = 0; nMatrixId < 6; nMatrixId += nSizeId == 3 ? 3 : 1) {
                const bool bExplicit = (nSizeId + nMatrixId) % 2 == 0;
                w.put(bExplicit, 1);
                if (!bExplicit) {
                    w.putUE(nMatrixId > 0 ? 1 : 0);
                    continue;
                }
                const int nCoefNum = std::min(64, 1 << (4 + 2 * nSizeId));
                if (nSizeId > 1)
                    w.putSE(8);
                for (int i = 0; i < nCoefNum; ++i)
                    w.putSE(i % 3 - 1);
            }
        }
    }
    w.put(1, 1);  // amp_enabled_flag
    w.put(1, 1);  // sample_adaptive_offset_enabled_flag
    w.put(o.bPcm, 1);
    if (o.bPcm) {
        w.put(7, 4);
        w.put(7, 4);
        w.putUE(0);
        w.putUE(1);
        w.put(1, 1);
    }
    if (!o.bPredictedRefPicSets) {
        w.putUE(1);  // one set: two negative pictures
        w.putUE(2);
        w.putUE(0);
        w.putUE(0);
        w.put(1, 1);
        w.putUE(1);
        w.put(1, 1);
    } else {
        w.putUE(4);
        // Set 0: delta POCs -1, -3.
        w.putUE(2);
        w.putUE(0);
        w.putUE(0);
        w.put(1, 1);
        w.putUE(1);
        w.put(1, 1);
        // Set 1 from set 0, deltaRps -1: -1, -2, -4 (three delta POCs).
        w.put(1, 1);
        w.put(1, 1);
        w.putUE(0);
        w.put(1, 1);
        w.put(1, 1);
        w.put(1, 1);
        // Set 2 from set 1, deltaRps +2: of the four candidates one is dropped
        // by its flag and one because its delta POC is 0, leaving 1 and 2.
        w.put(1, 1);
        w.put(0, 1);
        w.putUE(1);
        w.put(1, 1);              // j 0: -1 + 2 = 1, used
        w.put(0, 1), w.put(1, 1); // j 1: -2 + 2 = 0, use_delta but never a reference
        w.put(0, 1), w.put(0, 1); // j 2: -4 + 2 = -2, dropped
        w.put(1, 1);              // j 3: deltaRps itself
        // Set 3 from set 2: three flags (two delta POCs plus deltaRps).
        w.put(1, 1);
        w.put(1, 1);
        w.putUE(0);
        w.put(1, 1);
        w.put(1, 1);
        w.put(1, 1);
    }
    w.put(o.bLongTerm, 1);
    if (o.bLongTerm) {
        w.putUE(2);
        w.put(5, 8);  // lt_ref_pic_poc_lsb_sps, log2_max_pic_order_cnt_lsb_minus4 + 4 bits
        w.put(1, 1);
        w.put(9, 8);
        w.put(0, 1);
    }
    w.put(1, 1);  // sps_temporal_mvp_enabled_flag
    w.put(1, 1);  // strong_intra_smoothing_enabled_flag
    const bool bVui = o.bVui || o.bFullVui || o.nUnitsInTick != 0 || o.bFrameFieldInfo;
    w.put(bVui, 1);
    if (bVui) {
        w.put(o.bFullVui, 1);  // sample ratio (SAR) information present
        if (o.bFullVui) {
            w.put(255, 8);
            w.put(4, 16);
            w.put(3, 16);
        }
        w.put(o.bFullVui, 1);  // overscan_info_present_flag
        if (o.bFullVui)
            w.put(1, 1);
        w.put(o.bFullVui, 1);  // video_signal_type_present_flag
        if (o.bFullVui) {
            w.put(5, 3);
            w.put(0, 1);
            w.put(1, 1);
            w.put(1, 8);
            w.put(1, 8);
            w.put(1, 8);
        }
        w.put(o.bFullVui, 1);  // chroma_loc_info_present_flag
        if (o.bFullVui) {
            w.putUE(1);
            w.putUE(2);
        }
        w.put(0, 1);  // neutral_chroma_indication_flag
        w.put(0, 1);  // field_seq_flag
        w.put(o.bFrameFieldInfo, 1);
        w.put(o.bFullVui, 1);  // default_display_window_flag
        if (o.bFullVui) {
            w.putUE(2);
            w.putUE(2);
            w.putUE(0);
            w.putUE(6);
        }
        w.put(o.nUnitsInTick != 0, 1);
        if (o.nUnitsInTick != 0) {
            w.put(o.nUnitsInTick, 32);
            w.put(o.nTimeScale, 32);
            w.put(0, 1);  // vui_poc_proportional_to_timing_flag
            w.put(0, 1);  // vui_hrd_parameters_present_flag
        }
        w.put(0, 1);  // bitstream_restriction_flag
    }
    w.put(0, 1);  // sps_extension_present_flag
    w.trailing();
    return nal(33, w.bytes);
}

inline Bytes pps(bool bDependentSlices = false, int nExtraBits = 0)
{
    BitWriter w;
    w.putUE(0);
    w.putUE(0);
    w.put(bDependentSlices, 1);
    w.put(0, 1);
    w.put(nExtraBits, 3);
    w.put(1, 1);  // sign_data_hiding_enabled_flag
    w.put(0, 1);
    w.putUE(0);
    w.putUE(0);
    w.putSE(0);
    w.trailing();
    return nal(34, w.bytes);
}

// Slice segment header up to slice_type, then a few payload bytes.
struct SliceOptions {
    int nNalType = 1;          // TRAIL_R; 19 IDR_W_RADL, 21 CRA
    bool bFirst = true;
    int nSliceType = 2;        // 0 B, 1 P, 2 I
    bool bDependentEnabled = false;
    bool bDependent = false;
    int nAddressBits = 0;      // Ceil(Log2(PicSizeInCtbsY)) of the active SPS
    uint32_t nAddress = 0;
    int nExtraBits = 0;
    bool bFourByteCode = true;
};

inline Bytes slice(const SliceOptions& o)
{
    BitWriter w;
    w.put(o.bFirst, 1);
    if (o.nNalType >= 16 && o.nNalType <= 23)
        w.put(0, 1);
    w.putUE(0);
    if (!o.bFirst) {
        if (o.bDependentEnabled)
            w.put(o.bDependent, 1);
        w.put(o.nAddress, o.nAddressBits);
    }
    if (!o.bDependent) {
        w.put(0, o.nExtraBits);
        w.putUE(static_cast<uint32_t>(o.nSliceType));
    }
    w.put(0x5A5A, 16);  // stands for the rest of the header and the slice data
    w.trailing();
    return nal(o.nNalType, w.bytes, o.bFourByteCode);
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
    w.put(5, 8);   // user_data_unregistered
    w.put(18, 8);
    for (int i = 0; i < 18; ++i)
        w.put(0xA0 + i, 8);
    w.put(1, 8);   // pic_timing
    w.put(1, 8);
    w.put(nPicStruct, 4);
    w.put(nSourceScanType, 2);
    w.put(0, 1);
    w.put(0, 1);
    w.trailing();
    return nal(nNalType, w.bytes);
}

}  // namespace H265Test
