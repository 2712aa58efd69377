// CheckPicturesDecode: whether a recording's first pictures decode cleanly
// with the parameter sets put in front of them. Slice headers read alike
// whatever the picture size the sets state (one slice a picture starts at
// macroblock 0), so only a decoder tells a reference recording of another
// size: its macroblocks run out of data or leave some behind, and intra
// prediction asks for neighbours that are not there. Used before a reference
// lends its parameter sets to a recording cut before its index.
#pragma once

#include <cstdint>
#include <vector>

namespace Kavro {
namespace StreamParser {

enum PictureDecodeResult {
    PICTURES_DECODE_CLEANLY = 0,
    PICTURES_DO_NOT_DECODE = 1,
    PICTURES_DECODE_UNKNOWN = 2, // no decoder built in (or it would not open)
};

// nVideoEncode: ENCODE_VIDEO_H264 or _H265. pictures: access units in
// decode order as start-code units, the first a key picture led by its
// parameter sets. Every picture must decode without an error or a concealed
// macroblock, and at least one must come out.
int CheckPicturesDecode(int nVideoEncode, const std::vector<std::vector<uint8_t>>& pictures);

} // namespace StreamParser
} // namespace Kavro
