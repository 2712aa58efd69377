// The elementary-stream parsers' bit reader: the base library's, under the
// parser's name.
#pragma once
#include "Utils/BitReader.h"

namespace Kavro {
namespace StreamParser {

class CBitReader : public Utils::CBitReader {
};

} // namespace StreamParser
} // namespace Kavro
