// NewVideoESParser: the elementary-stream parser that cuts and describes the
// frames of a video encode type for the MPEG-2 demultiplexers.
#pragma once

namespace Kavro {
namespace StreamParser {

class CESParser;

// MPEG-4, H.264, MPEG-2, SVAC and H.265 have a parser: true, and *ppParser is
// the new parser (null when memory ran out). False for other encode types,
// *ppParser untouched.
bool NewVideoESParser(int nEncodeType, CESParser** ppParser);

} // namespace StreamParser
} // namespace Kavro
