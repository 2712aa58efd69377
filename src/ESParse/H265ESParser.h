// CH265ESParser: reads just enough of an H.265 access unit (VPS, SPS, PPS,
// slice headers, picture-timing SEI) to report picture kind, size (inside the
// SPS's conformance window) and rate.
#pragma once

#include <cstdint>

#include "ESParse/ESParser.h"

namespace Kavro {
namespace StreamParser {

class CBitReader;

// The values of the last parameter set of each kind are used whatever ids the
// slices name: one set of values per parser (one parser per video stream).
//
// Bounds: every header is read from a copy of at most 256 bytes (the whole SEI
// payload for ParseSEI, the whole SPS through Utils::ReadHevcSps) with a
// bounds-checked bit reader. A header that runs out
// of its bytes before a needed field, or holds a value H.265 forbids, is damaged:
// the reader returns -1 and the pass over the access unit ends there; a damaged
// SPS changes nothing, so the size and slice-address length stay those of the
// last usable one. A header cut by the 256-byte copy only loses the fields past
// the copy.
// What an H.265 SPS says of picture order, for the readers that derive
// presentation times from it.
struct H265SpsOrder {
    uint32_t nSpsId;
    int32_t nLog2MaxPocLsb;
    int32_t bSeparateColourPlane;
    // sps_max_num_reorder_pics of the highest sub-layer.
    int32_t nReorderDepth;
};

class CH265ESParser : public CESParser {
public:
    CH265ESParser();
    ~CH265ESParser() override;

    // 0, or -1 for null or empty data or a NAL unit that ends the pass (the
    // fields are filled from what was read before it either way).
    int Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame) override;
    // Kind of the data's slices (B before P before I), -1 without a slice. The
    // parameter sets in the data are taken in as by Parse.
    int GetSubType(const uint8_t* pData, uint32_t nLen) override;
    int GetEncodeType() override;
    bool HasPicture(const uint8_t* pData, uint32_t nLen) override;
    // A unit that begins an access unit (BeginsAccessUnit) or any slice
    // segment (first of its picture or not).
    bool IsFrameStart(const uint8_t* pData, uint32_t nLen) override;

    // Types 0..9 and 16..21.
    static bool IsSliceNalu(int nType);
    // Non-slice types that begin the access unit of the picture after them:
    // VPS, SPS, PPS, access unit delimiter, prefix SEI and the reserved and
    // unspecified types H.265 places with them. End of sequence or bitstream,
    // filler data and suffix SEI end the access unit before them.
    static bool BeginsAccessUnit(int nType);
    // Copies the source without the 03 of every 00 00 03, at most nCapacity
    // bytes; returns the bytes written.
    static int RemoveEmulationPrevention(const uint8_t* pSrc, int nSrcLen, uint8_t* pDst,
                                         int nCapacity);

    // The steps of Parse; exposed for the owners that cut frames themselves.
    int Parse_SP(const uint8_t* pData, uint32_t nLen, EsPictureState* pState);
    // pNal points at the two-byte NAL header.
    int ParseNalu(const uint8_t* pNal, int nLen, EsPictureState* pState);
    // pPayload points behind the NAL header.
    int ParseVPS(const uint8_t* pPayload, int nLen, EsPictureState* pState);
    int ParseSPS(const uint8_t* pPayload, int nLen, EsPictureState* pState);
    int ParsePPS(const uint8_t* pPayload, int nLen, EsPictureState* pState);
    // The order fields of an SPS (pPayload behind the NAL header); false when
    // the SPS is damaged before them or they are out of range (a reorder
    // depth above its DPB size, a DPB of more than 16 pictures). Changes no
    // state of the parser.
    bool ReadSpsOrder(const uint8_t* pPayload, int nLen, H265SpsOrder* pOrder);
    int ParseSlice(const uint8_t* pPayload, int nLen, int nNalType, EsPictureState* pState);
    // Picture timing of a prefix SEI (type 39) sets the state's structure bits
    // when the last SPS's VUI carries frame_field_info_present_flag.
    int ParseSEI(const uint8_t* pPayload, int nLen, int nNalType, EsPictureState* pState);
    void ParseProfileTierLevel(CBitReader* pReader, int bProfilePresent,
                               int nMaxNumSubLayersMinus1);
    void SkipScalingListData(CBitReader* pReader);

    int32_t GetVideoParameterSetId() const { return m_nSpsVideoParameterSetId; }
    int32_t GetSeqParameterSetId() const { return m_nSpsSeqParameterSetId; }
    // The coded size of the last usable SPS (slice addresses count its CTBs);
    // Parse reports the size inside its conformance window.
    int32_t GetPicWidth() const { return m_nPicWidthInLumaSamples; }
    int32_t GetPicHeight() const { return m_nPicHeightInLumaSamples; }
    int32_t GetFrameFieldInfoPresentFlag() const { return m_nFrameFieldInfoPresentFlag; }
    int32_t GetPpsPicParameterSetId() const { return m_nPpsPicParameterSetId; }
    int32_t GetPpsSeqParameterSetId() const { return m_nPpsSeqParameterSetId; }
    int32_t GetDependentSliceSegmentsEnabledFlag() const
    {
        return m_nDependentSliceSegmentsEnabledFlag;
    }
    int32_t GetNumExtraSliceHeaderBits() const { return m_nNumExtraSliceHeaderBits; }

private:
    struct SpsValues;
    // Reads an SPS (behind its NAL header) into *pValues; false when it is
    // damaged or no decoder takes it (the values read before stay in *pValues).
    bool ReadSPS(const uint8_t* pPayload, int nLen, SpsValues* pValues);

    int32_t m_nCachedKind;
    int32_t m_nCachedFrameRate;
    uint32_t m_nCachedRateNum;
    uint32_t m_nCachedRateDen;
    int32_t m_nCachedWidth;
    int32_t m_nCachedHeight;
    int32_t m_nCachedStructure;
    int32_t m_nSpsVideoParameterSetId;
    int32_t m_nSpsSeqParameterSetId;
    int32_t m_nPicWidthInLumaSamples;
    int32_t m_nPicHeightInLumaSamples;
    int32_t m_nLog2MinLumaCodingBlockSizeMinus3;
    int32_t m_nLog2DiffMaxMinLumaCodingBlockSize;
    int32_t m_nFrameFieldInfoPresentFlag;
    int32_t m_nPpsPicParameterSetId;
    int32_t m_nPpsSeqParameterSetId;
    int32_t m_nDependentSliceSegmentsEnabledFlag;
    int32_t m_nNumExtraSliceHeaderBits;
};

} // namespace StreamParser
} // namespace Kavro
