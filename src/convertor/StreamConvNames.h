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

} // namespace StreamConvertor
} // namespace Kavro
