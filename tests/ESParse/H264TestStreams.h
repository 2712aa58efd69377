// Builders of small H.264 NAL units (SPS, PPS, slice headers) for the tests of
// the H.264 elementary-stream parser and the raw H.264 stream parser.
#pragma once

#include <cstdint>
#include <vector>

#include "ESParse/TestBitWriter.h"

namespace H264Test {

using EsTest::BitWriter;

// Start code (4 bytes, or 3), NAL header and the payload with emulation
// prevention inserted.
inline std::vector<uint8_t> nal(int nType, const std::vector<uint8_t>& rbsp, bool bFourByte = true,
                                int nRefIdc = 3)
{
    std::vector<uint8_t> out;
    if (bFourByte)
        out.push_back(0);
    out.insert(out.end(), {0, 0, 1, static_cast<uint8_t>((nRefIdc << 5) | nType)});
    EsTest::appendEscaped(out, rbsp);
    return out;
}

struct Sps {
    int profile = 66;
    int chromaFormat = 1;       // High profiles only
    bool scalingMatrix = false; // High profiles only: every list present, all deltas +1
    int log2MaxFrameNumMinus4 = 0;
    int pocType = 2;
    int pocCycle = 0;        // pic_order_cnt_type 1
    int64_t cycleOffset = 1; // each offset_for_ref_frame
    int widthMbs = 20;       // 320
    int heightMapUnits = 15; // 240 with frame_mbs_only_flag 1
    int frameMbsOnly = 1;
    int cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    bool vui = false;
    uint32_t unitsInTick = 0; // timing info when not 0
    uint32_t timeScale = 0;
    int log2MaxPocLsbMinus4 = 2; // pic_order_cnt_type 0
    int refFrames = 1;           // max_num_ref_frames
    int maxReorder = -1;         // VUI bitstream restriction when 0 or more
};

inline bool isHighProfile(int nProfile)
{
    for (int p : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135, 144})
        if (p == nProfile)
            return true;
    return false;
}

inline std::vector<uint8_t> spsRbsp(const Sps& s)
{
    BitWriter w;
    w.u(8, s.profile);
    w.u(8, 0);  // constraint flags, reserved
    w.u(8, 40); // level_idc
    w.ue(0);    // seq_parameter_set_id
    if (isHighProfile(s.profile)) {
        w.ue(s.chromaFormat);
        if (s.chromaFormat == 3)
            w.u(1, 0);
        w.ue(0);
        w.ue(0);
        w.u(1, 0);
        w.u(1, s.scalingMatrix ? 1 : 0);
        if (s.scalingMatrix) {
            const int nLists = s.chromaFormat == 3 ? 12 : 8;
            for (int i = 0; i < nLists; ++i) {
                w.u(1, 1);
                for (int j = 0; j < (i < 6 ? 16 : 64); ++j)
                    w.se(1);
            }
        }
    }
    w.ue(s.log2MaxFrameNumMinus4);
    w.ue(s.pocType);
    if (s.pocType == 0) {
        w.ue(s.log2MaxPocLsbMinus4);
    } else if (s.pocType == 1) {
        w.u(1, 0);
        w.se(0);
        w.se(0);
        w.ue(s.pocCycle);
        for (int i = 0; i < s.pocCycle; ++i)
            w.se(s.cycleOffset);
    }
    w.ue(s.refFrames); // max_num_ref_frames
    w.u(1, 0);
    w.ue(s.widthMbs - 1);
    w.ue(s.heightMapUnits - 1);
    w.u(1, s.frameMbsOnly);
    if (!s.frameMbsOnly)
        w.u(1, 0);
    w.u(1, 1); // direct_8x8_inference_flag
    const bool bCrop = s.cropLeft || s.cropRight || s.cropTop || s.cropBottom;
    w.u(1, bCrop ? 1 : 0);
    if (bCrop) {
        w.ue(s.cropLeft);
        w.ue(s.cropRight);
        w.ue(s.cropTop);
        w.ue(s.cropBottom);
    }
    w.u(1, s.vui ? 1 : 0);
    if (s.vui) {
        w.u(1, 1); // sample ratio info present, Extended_SAR 1:1
        w.u(8, 255);
        w.u(16, 1);
        w.u(16, 1);
        w.u(1, 0); // overscan
        w.u(1, 1); // video_signal_type_present_flag
        w.u(3, 5);
        w.u(1, 0);
        w.u(1, 1);
        w.u(24, 0x010101);
        w.u(1, 1); // chroma_loc_info_present_flag
        w.ue(0);
        w.ue(0);
        w.u(1, s.unitsInTick != 0 ? 1 : 0);
        if (s.unitsInTick != 0) {
            w.u(32, s.unitsInTick);
            w.u(32, s.timeScale);
            w.u(1, 1);
        }
        w.u(1, 0); // nal_hrd_parameters_present_flag
        w.u(1, 0); // vcl_hrd_parameters_present_flag
        w.u(1, 0); // pic_struct_present_flag
        w.u(1, s.maxReorder >= 0 ? 1 : 0);
        if (s.maxReorder >= 0) {
            w.u(1, 1); // motion_vectors_over_pic_boundaries_flag
            w.ue(2);   // max_bytes_per_pic_denom
            w.ue(1);   // max_bits_per_mb_denom
            w.ue(16);  // log2_max_mv_length_horizontal
            w.ue(16);  // log2_max_mv_length_vertical
            w.ue(s.maxReorder);
            w.ue(s.refFrames); // max_dec_frame_buffering
        }
    }
    return w.trailing().Bytes();
}

inline std::vector<uint8_t> sps(const Sps& s, bool bFourByte = true)
{
    return nal(7, spsRbsp(s), bFourByte);
}

inline std::vector<uint8_t> pps()
{
    BitWriter w;
    w.ue(0);
    w.ue(0);
    w.u(1, 0);
    w.u(1, 0);
    w.ue(0);
    w.ue(0);
    w.ue(0);
    w.u(1, 0);
    w.u(2, 0);
    w.se(0);
    w.se(0);
    w.se(0);
    w.u(1, 0);
    w.u(1, 0);
    w.u(1, 0);
    return nal(8, w.trailing().Bytes());
}

// Field of a slice header: 0 frame, 1 top field, 2 bottom field (written
// only when frame_mbs_only_flag is 0).
struct Slice {
    int firstMb = 0;
    int sliceType = 7; // I
    int frameNum = 0;
    int field = 0;
    int log2MaxFrameNumMinus4 = 0;
    int frameMbsOnly = 1;
    int payloadBytes = 20; // filler standing for the slice data
    bool idr = false;
    int pocLsbBits = 0; // pic_order_cnt_type 0: width of the lsb written, 0: none
    int pocLsb = 0;
};

inline std::vector<uint8_t> slice(const Slice& s, bool bFourByte = true)
{
    BitWriter w;
    w.ue(s.firstMb);
    w.ue(s.sliceType);
    w.ue(0); // pic_parameter_set_id
    w.u(s.log2MaxFrameNumMinus4 + 4, s.frameNum);
    if (!s.frameMbsOnly) {
        w.u(1, s.field != 0 ? 1 : 0);
        if (s.field != 0)
            w.u(1, s.field == 2 ? 1 : 0);
    }
    if (s.pocLsbBits > 0) {
        if (s.idr)
            w.ue(0); // idr_pic_id
        w.u(s.pocLsbBits, s.pocLsb);
    }
    for (int i = 0; i < s.payloadBytes; ++i)
        w.u(8, 0xA5);
    return nal(s.idr ? 5 : 1, w.trailing().Bytes(), bFourByte,
               s.idr || s.sliceType % 5 != 1 ? 3 : 0);
}

inline std::vector<uint8_t> aud()
{
    return nal(9, {0x10}, true, 0);
}

inline std::vector<uint8_t> sei()
{
    return nal(6, {0x05, 0x02, 0x11, 0x22, 0x80}, true, 0);
}

inline void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& part)
{
    out.insert(out.end(), part.begin(), part.end());
}

} // namespace H264Test
