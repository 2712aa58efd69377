// CMPEG4ESParser: reads the headers of MPEG-4 visual data (ISO/IEC 14496-2:
// visual object, video object layer, VOP) to report size, rate and kind.
#pragma once

#include <cstdint>
#include <vector>

#include "ESParse/ESParser.h"

namespace Kavro {
namespace StreamParser {

// Timing fields of a video object layer header.
struct Mpeg4LayerTiming {
    uint32_t nResolution;     // vop_time_increment_resolution: ticks per second
    uint32_t nFixedIncrement; // fixed_vop_time_increment; 0 when fixed_vop_rate is not set
    int32_t nIncrementWidth;  // bits of vop_time_increment
    bool bDelayStated;        // the layer carries vol_control_parameters
    bool bLowDelay;           // and says it has no B-VOPs
};

// Timing fields of a VOP header.
struct Mpeg4VopTiming {
    int32_t nKind;           // 0 I, 1 P (and S), 2 B
    uint32_t nModuloSeconds; // modulo_time_base: whole seconds past the reference second
    uint32_t nIncrement;     // vop_time_increment, in ticks
};

// Keeps nothing between calls: what a call does not find in its data is left
// as the caller put it in the FrameInfo. The bit reader runs over the caller's
// bytes directly and never reads past nLen.
class CMPEG4ESParser : public CESParser {
public:
    CMPEG4ESParser();
    ~CMPEG4ESParser() override;

    // Rate, width and height from a video object layer header: 0 once a
    // rectangular layer was read; -1 for a non-video visual object, a
    // non-rectangular layer, a VOP met first, or data that ends before a
    // layer was read whole (nothing of that layer is written then).
    int Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame) override;
    // Parse that also hands out the layer's timing fields (left untouched
    // when no layer header was read that far).
    int ParseLayer(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame,
                   Mpeg4LayerTiming* pTiming);
    // Reads the timing fields of the VOP header whose bytes behind the start
    // code 00 00 01 B6 are at p; nIncrementWidth from the layer. False when
    // the nLen bytes end first.
    static bool ReadVopTiming(const uint8_t* p, int nLen, int nIncrementWidth,
                              Mpeg4VopTiming* pTiming);
    // Bits of vop_time_increment for a resolution: those of resolution - 1,
    // at least 1.
    static int IncrementWidth(uint32_t nResolution);
    // A layer that states vop_time_increment_resolution 0, which the
    // standard forbids and decoders refuse (no picture of it is shown): a
    // copy of the data into *pOut with a resolution in its place in every
    // such layer header. It keeps the increment width the VOP behind the
    // layer is written with (the rate's when that fits, else the single bit
    // a resolution of 0 is read with) and is the one of that width nearest
    // nRate. False, and nothing written, when no layer states 0.
    static bool RepairZeroResolution(const uint8_t* pData, int nLen, uint32_t nRate,
                                     std::vector<uint8_t>* pOut);
    // Kind of the first VOP: 0 I, 1 P (and S), 2 B; -1 without one.
    int GetSubType(const uint8_t* pData, uint32_t nLen) override;
    int GetEncodeType() override; // 1
    // The data holds a VOP start code 00 00 01 B6.
    bool HasPicture(const uint8_t* pData, uint32_t nLen) override;
    // A VOP start code whose next byte is below 0xC0.
    bool IsFrameStart(const uint8_t* pData, uint32_t nLen) override;

    // The frame rate of four fixed layouts of the bytes behind a VOL start
    // code (00 00 01 20) that some encoders write; p holds nLen such bytes
    // (at least 8 are needed, else nothing is read). The fourth layout sets
    // *pFlag to 1 (its user data then carries no rate). Writes nFrameRate
    // only when a layout matches. Returns 0.
    int ParseVOLFrameRate(const uint8_t* p, int nLen, FrameInfo* pFrame, uint8_t* pFlag);
};

} // namespace StreamParser
} // namespace Kavro
