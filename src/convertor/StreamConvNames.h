// The convertor's type names: which destination code a name selects in the
// stream component and in the file components, and the source codes.
#pragma once
#include <cstdint>

#include "Infra3/FlexString.h"

namespace Kavro {
namespace StreamConvertor {

// Names match exactly: only the all-lower-case and all-upper-case forms are
// known. -1 (SC_TYPE_NONE) for a name outside the component's column.
int32_t StreamDestCodeOf(const Infra::flex_string& name);
int32_t FileDestCodeOf(const Infra::flex_string& name);
// Source code of the stream component: 12 for "ts", 20 for "rtp", else 0
// (the parser detects the stream type).
int32_t StreamSourceCodeOf(const Infra::flex_string& name);

// What the output formats the program offers ("flv", "avi", "asf", "jqv",
// "ps", "ts", "mp4") can carry, as their writers take it.
// The codec's name for a user ("MPEG-2"), or null for a codec without one.
const char* VideoCodecName(int nEncodeType);
// Whether the format writes video of that encode type.
bool FormatCarriesVideo(const char* pszFormat, int nEncodeType);
// The same for a destination code of the components; true for codes whose
// writers have no such table.
bool DestCarriesVideo(int32_t nDestCode, int nEncodeType);
// Whether the format writes a source's sound when there is no video.
bool FormatTakesAudioAlone(const char* pszFormat);
// The offered formats in the order they are suggested to a user.
const char* const* OfferedFormats(int* pnCount);

} // namespace StreamConvertor
} // namespace Kavro
