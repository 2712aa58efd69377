// CH264ESParser: reads just enough of an H.264 access unit (SPS and slice
// headers) to report picture kind, size, rate and field structure.
#pragma once

#include <cstdint>

#include "ESParse/ESParser.h"

namespace Kavro {
namespace StreamParser {

// Picture state of one H.264 Parse pass: the shared record plus what the
// pass has seen, so a frame of P or B fields keeps its kind and an I frame
// without an SPS keeps the cached size and rate.
struct H264PictureState : EsPictureState {
    int32_t nSliceCount; // slices read in this pass
    int32_t nSpsCount;   // usable sequence parameter sets read in this pass
};

// What an SPS says of picture order, for the readers that derive
// presentation times from it. Filled only with bKnown.
struct H264SpsOrder {
    enum { kMaxCycle = 255 }; // the longest pic_order_cnt cycle H.264 allows
    int32_t bKnown;
    int32_t nSpsId;
    int32_t nLog2MaxFrameNum;
    int32_t nPocType;
    int32_t nLog2MaxPocLsb; // POC type 0
    // POC type 1.
    int32_t bDeltaPocAlwaysZero;
    int64_t nOffsetForNonRefPic;
    int64_t nOffsetForTopToBottomField;
    int32_t nCycle;
    int64_t anCycleSum[kMaxCycle]; // offsets of the cycle's first k + 1 frames (|sum| < 2^39)
    int32_t bFrameMbsOnly;
    int32_t bSeparateColourPlane;
    // Pictures one picture may be shown after at most: the VUI's
    // max_num_reorder_frames, else what the level's DPB holds at the picture
    // size, no more than the reference frames, and none for profiles or
    // orders that cannot reorder (at most 16).
    int32_t nReorderDepth;
};

struct H264SpsInfo {
    int32_t nWidth;
    int32_t nHeight;
    int32_t nFrameRate;
    // The VUI's rate as a fraction, time_scale / (2 x num_units_in_tick)
    // reduced; 0/0 without timing or with an unusable one.
    uint32_t nFrameRateNum;
    uint32_t nFrameRateDen;
    int32_t nInterlaced; // 1 when frame_mbs_only_flag is 0
    H264SpsOrder order;
};

struct H264SliceInfo {
    int32_t nKind; // 0 I, 1 P, 2 B, -1 SP, SI or out of range
    int32_t nFirstMbInSlice;
    int32_t nSliceType;
    int32_t nFrameNum;
    int32_t nPictureStructure; // 1 top field, 2 bottom field, 3 frame
};

// Headers are read from a cleaned copy of at most the first 256 bytes of a
// NAL unit (start code and NAL header removed, emulation prevention undone)
// with a bounds-checked bit reader, so only the start of a long header is seen.
class CH264ESParser : public CESParser {
public:
    enum { kHeaderCopyLen = 256 };

    CH264ESParser();
    ~CH264ESParser() override;

    // Always 0.
    int Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame) override;
    // Kind of the first slice, -1 without one.
    int GetSubType(const uint8_t* pData, uint32_t nLen) override;
    int GetEncodeType() override; // 4
    // A slice NAL unit (type 1 or 5) follows a start code.
    bool HasPicture(const uint8_t* pData, uint32_t nLen) override;
    // An SEI, SPS, PPS or delimiter, or a slice with first_mb_in_slice 0.
    bool IsFrameStart(const uint8_t* pData, uint32_t nLen) override;

    // The steps of Parse. pNal points at the unit's start code. -1 for null
    // data, else 0.
    virtual int ParseNalu(const uint8_t* pNal, int nLen, int nNalType, H264PictureState* pState);
    // 0, or -1 when the SPS is damaged: it runs out before its VUI or holds
    // a value H.264 forbids (then the stored frame_num length and frame_mbs_only
    // flag keep what a usable SPS gave, and the output is not to be used).
    // A VUI that runs out is no damage; when it runs out before its timing
    // the rate is 0 (not stated). A set whose frame_mbs_only_flag lies beyond
    // the copy has its pictures taken as frames. The fields come from
    // Utils::ReadAvcSps.
    virtual int ParseSPS(const uint8_t* pNal, int nLen, H264SpsInfo* pSps);
    // 0, or -1 when the header runs out of its bytes or slice_type or
    // pic_parameter_set_id is out of range (the output is then unusable).
    virtual int ParseSlice(const uint8_t* pNal, int nLen, H264SliceInfo* pSlice);
    // Structure of the last slice in the data (1 top, 2 bottom, 3 frame), 0
    // without a slice.
    virtual int GetPictureStructure(const uint8_t* pData, int nLen);

    // Calls ParseNalu for every NAL unit (3- or 4-byte start code) in the data.
    void SplitNalUnits(const uint8_t* pData, int nLen, H264PictureState* pState);
    // Parse of data whose start codes were found already: pnStarts holds, in
    // ascending order, the position of every 00 00 01 that begins in
    // [0, nLen - 3] (positions behind are ignored). Same result as Parse,
    // without searching the data again.
    int ParseWithStarts(const uint8_t* pData, int nLen, const int32_t* pnStarts, size_t nStarts,
                        FrameInfo* pFrame);

    // Copies at most the first 256 bytes of the unit at pNal without its first
    // start code (and what precedes it: a 4-byte code's zero_byte), its NAL
    // header byte and the emulation-prevention bytes; returns the cleaned
    // length. pDst holds kHeaderCopyLen bytes. ParseSPS and ParseSlice read
    // nothing else: pNal needs to hold only min(nLen, 256) bytes.
    static int CopyHeader(const uint8_t* pNal, int nLen, uint8_t* pDst);

    int32_t GetFrameMbsOnlyFlag() const { return m_nFrameMbsOnlyFlag; }
    int32_t GetLog2MaxFrameNumMinus4() const { return m_nLog2MaxFrameNumMinus4; }

private:
    // What Parse reports from the units' summary (and the kept I-picture values).
    int FinishParse(const H264PictureState& stState, FrameInfo* pFrame);

    int32_t m_nCachedKind;
    int32_t m_nCachedFrameRate;
    uint32_t m_nCachedRateNum;
    uint32_t m_nCachedRateDen;
    int32_t m_nCachedWidth;
    int32_t m_nCachedHeight;
    int32_t m_nCachedStructure;
    int32_t m_nFrameMbsOnlyFlag;
    int32_t m_nLog2MaxFrameNumMinus4;
};

} // namespace StreamParser
} // namespace Kavro
