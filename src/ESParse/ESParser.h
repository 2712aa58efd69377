// CESParser: the interface of the elementary-stream parsers that tell a
// container what it does not say about a video frame (kind, size, rate, fields).
#pragma once

#include <cstdint>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

// Contract shared by every codec's parser:
// - Push-style, no I/O, no locks. The owner (a demultiplexer) holds one parser by
//   value per video stream; values a parser caches (last SPS, last I picture's
//   size and rate) therefore belong to that stream. There is no reset.
// - pData/nLen is the caller's buffer; a parser only reads inside it (never past
//   nLen) and keeps no pointer into it after the call returns. Null data or a
//   zero length is valid input and yields the operation's "nothing found" answer.
// - Parse writes only nFrameSubType, nFrameRate (with nFrameRateNum and
//   nFrameRateDen where the stream states a fraction), nWidth, nHeight and
//   nPictureStructure (as far as the codec knows them); every other field,
//   nEncodeType included, is the caller's (set it from GetEncodeType).
// - Damaged or truncated data never fails an operation beyond its return code:
//   values are whatever the bits give.
// What one Parse pass gathers over the NAL units of a frame before it fills the
// FrameInfo; zeroed (H.265: kind -1) at the start of every pass.
struct EsPictureState {
    int32_t nKind; // 0 I, 1 P, 2 B, -1 unknown
    int32_t nFrameRate;
    uint32_t nFrameRateNum; // the rate as a fraction, 0/0 when not stated
    uint32_t nFrameRateDen;
    int32_t nWidth;
    int32_t nHeight;
    int32_t nPictureStructure; // OR of the slices' structures: 1 top, 2 bottom, 3 frame
};

class CESParser {
public:
    virtual ~CESParser();

    // Describes one frame's payload (one access unit, possibly several units
    // with 3- or 4-byte start codes) into *pFrame. 0 when done; the codec's own
    // failure code otherwise (the fields written so far stay).
    virtual int Parse(const uint8_t* pData, uint32_t nLen, FrameInfo* pFrame) = 0;

    // Picture kind of the data: 0 I, 1 P, 2 B, -1 unknown or no picture.
    virtual int GetSubType(const uint8_t* pData, uint32_t nLen) = 0;

    // The codec's EncodeType number (H.264 4, H.265 12, MPEG-4 1, MPEG-2 9, ...).
    virtual int GetEncodeType() = 0;

    // True when the data holds coded picture data (a slice, a VOP, ...).
    virtual bool HasPicture(const uint8_t* pData, uint32_t nLen) = 0;

    // True when the data begins a new picture (frame cutters split before it).
    virtual bool IsFrameStart(const uint8_t* pData, uint32_t nLen) = 0;
};

} // namespace StreamParser
} // namespace Kavro
