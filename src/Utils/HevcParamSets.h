// Readers of H.265 video, sequence and picture parameter sets: the fields
// the elementary-stream parser, the picture-order reader and the writers
// use, and where a set ran out. A VPS or PPS is usable only whole; an SPS
// whose VUI runs out is read again as decoders do (see ReadHevcSps).
#pragma once
#include <cstddef>
#include <cstdint>

#include "Utils/RbspReader.h"

namespace Kavro {
namespace Utils {

// The general part of profile_tier_level.
struct HevcProfile {
    uint8_t nProfileByte = 0; // profile space, tier flag, profile idc
    uint32_t nCompatibility = 0;
    uint16_t anConstraint[3] = {0, 0, 0}; // the 48 flag bits behind the compatibility flags
    uint8_t nLevel = 0;
};

struct HevcVps {
    int nEnd = PARAM_SET_CUT; // PARAM_SET_WHOLE, PARAM_SET_CUT or PARAM_SET_BAD
    uint32_t nId = 0;
    uint32_t nMaxSubLayersMinus1 = 0;
    HevcProfile profile;
    // Timing, set only when read whole.
    bool bTiming = false;
    uint32_t nUnitsInTick = 0;
    uint32_t nTimeScale = 0;
};

struct HevcSps {
    int nEnd = PARAM_SET_CUT; // a ParamSetEnd
    uint32_t nVpsId = 0;
    uint32_t nMaxSubLayersMinus1 = 0;
    HevcProfile profile;
    uint32_t nId = 0;
    uint32_t nChromaFormat = 1;
    bool bSeparateColourPlane = false;
    uint32_t nWidth = 0; // coded luma samples
    uint32_t nHeight = 0;
    bool bConformanceWindow = false;
    uint32_t anConformance[4] = {0, 0, 0, 0}; // left, right, top, bottom, in chroma samples
    uint32_t nBitDepthLumaMinus8 = 0;
    uint32_t nBitDepthChromaMinus8 = 0;
    uint32_t nLog2MaxPocLsb = 4;
    // Of the highest sub-layer.
    uint32_t nMaxDecPicBufferingMinus1 = 0;
    uint32_t nMaxNumReorderPics = 0;
    uint32_t nLog2MinCbMinus3 = 0;
    uint32_t nLog2DiffMaxMinCb = 0;
    // Fields read before the end of the bits: up to the bit depths, and up
    // to the coding block sizes.
    bool bDepthsRead = false;
    bool bBlockSizesRead = false;
    bool bVui = false;
    bool bVuiRetried = false; // the VUI was read in the older layout
    bool bFrameFieldInfo = false;
    // VUI timing, set only when read whole.
    bool bTiming = false;
    uint32_t nUnitsInTick = 0;
    uint32_t nTimeScale = 0;
};

// Reads a VPS. pData holds the unit; its first nHeader bytes (2 for a unit
// from its NAL header on, 0 for the payload alone) are not read. True when
// whole.
bool ReadHevcVps(const uint8_t* pData, size_t nLen, size_t nHeader, HevcVps* pVps);

// Reads an SPS as ReadHevcVps. True when decoders take it: whole, or its VUI
// ran out (PARAM_SET_VUI_CUT) and the VUI read again in the older layout
// (the timing flag where the default display window flag is, no window)
// ends with the set.
bool ReadHevcSps(const uint8_t* pData, size_t nLen, size_t nHeader, HevcSps* pSps);

struct HevcPps {
    int nEnd = PARAM_SET_CUT; // PARAM_SET_WHOLE, PARAM_SET_CUT or PARAM_SET_BAD
    uint32_t nId = 0;
    uint32_t nSpsId = 0;
    bool bDependentSliceSegments = false;
    bool bOutputFlagPresent = false;
    uint32_t nExtraSliceHeaderBits = 0;
};

// Reads a PPS as ReadHevcVps. True when whole.
bool ReadHevcPps(const uint8_t* pData, size_t nLen, size_t nHeader, HevcPps* pPps);

} // namespace Utils
} // namespace Kavro
