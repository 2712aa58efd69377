// Readers of H.264 sequence and picture parameter sets: the fields the
// elementary-stream parser, the picture-order reader and the writers use,
// and where a set ran out. Decoders read an SPS strictly up to its VUI and
// take a VUI that runs out as far as it goes, so such a set is usable.
#pragma once
#include <cstddef>
#include <cstdint>

#include "Utils/RbspReader.h"

namespace Kavro {
namespace Utils {

struct AvcSps {
    enum { kMaxCycle = 255 }; // offsets of a pic_order_cnt cycle H.264 allows

    int nEnd = PARAM_SET_CUT; // a ParamSetEnd
    uint32_t nProfile = 0;
    uint32_t nConstraints = 0; // constraint_set0..5_flag and the reserved bits
    uint32_t nLevel = 0;
    uint32_t nId = 0;
    uint32_t nChromaFormat = 1; // 4:2:0 unless the profile says otherwise
    bool bSeparateColourPlane = false;
    uint32_t nBitDepthLumaMinus8 = 0;
    uint32_t nBitDepthChromaMinus8 = 0;
    uint32_t nLog2MaxFrameNum = 4;
    uint32_t nPocType = 0;
    uint32_t nLog2MaxPocLsb = 4; // POC type 0
    // POC type 1.
    bool bDeltaPocAlwaysZero = false;
    int64_t nOffsetForNonRefPic = 0;
    int64_t nOffsetForTopToBottomField = 0;
    uint32_t nCycle = 0;
    int64_t anCycleSum[kMaxCycle] = {}; // offsets of the cycle's first k + 1 frames
    uint32_t nMaxRefFrames = 0;
    uint32_t nWidthMbs = 0;       // pic_width_in_mbs_minus1 + 1
    uint32_t nHeightMapUnits = 0; // pic_height_in_map_units_minus1 + 1
    bool bFrameMbsOnly = false;
    bool bCropping = false;
    uint32_t anCrop[4] = {0, 0, 0, 0}; // left, right, top, bottom
    // Where frame_cropping_flag lies: bits of the unit before it, header
    // included and emulation prevention taken out (0 until read).
    size_t nCropFlagBit = 0;
    // Fields read before the end of the bytes: up to frame_mbs_only_flag
    // (what slice headers and picture order need), and up to the VUI flag.
    bool bOrderRead = false;
    bool bSizeRead = false;
    bool bVui = false;
    // VUI parts, each set only when read whole.
    bool bTiming = false;
    uint32_t nUnitsInTick = 0;
    uint32_t nTimeScale = 0;
    bool bFixedFrameRate = false;
    bool bRestriction = false;
    uint32_t nMaxNumReorderFrames = 0;
    uint32_t nMaxDecFrameBuffering = 0;
    // Of a VUI that runs out (PARAM_SET_VUI_CUT): the bits of the unit, header
    // included and emulation prevention taken out, before the first VUI part
    // that runs out, and the presence flags that, all 0, end the VUI there.
    size_t nVuiWholeBits = 0;
    uint32_t nVuiEndFlags = 0;
};

// Reads an SPS NAL unit (header byte included, emulation prevention in
// place); bWholeUnit as for CRbspReader. True when decoders take the set:
// nEnd is PARAM_SET_WHOLE or PARAM_SET_VUI_CUT. False for null data or
// another unit (nEnd PARAM_SET_CUT).
bool ReadAvcSps(const uint8_t* pNal, size_t nLen, AvcSps* pSps, bool bWholeUnit = true);

struct AvcPps {
    int nEnd = PARAM_SET_CUT; // PARAM_SET_WHOLE, PARAM_SET_CUT or PARAM_SET_BAD
    uint32_t nId = 0;
    uint32_t nSpsId = 0;
    bool bEntropyCodingMode = false;
    bool bBottomFieldPicOrderInFramePresent = false;
    bool bIdsRead = false; // up to the flag above
};

// Reads a PPS NAL unit; nChromaFormat is the chroma_format_idc of the SPS it
// names (its count of scaling lists hangs on it; 1 when not known). True
// when whole.
bool ReadAvcPps(const uint8_t* pNal, size_t nLen, int nChromaFormat, AvcPps* pPps);

} // namespace Utils
} // namespace Kavro
