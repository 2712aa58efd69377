#include "ESParse/ESParser.h"

namespace Kavro {
namespace StreamParser {

// Out of line so the interface's vtable has one home.
CESParser::~CESParser() = default;

} // namespace StreamParser
} // namespace Kavro
