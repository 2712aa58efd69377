#include "StreamAnalzyer/WXAV/WXAVFrame.h"

namespace Kavro {
namespace StreamParser {

bool IsValidWXAVHeader(const uint8_t* pHeader)
{
    return IsValidHeader(pHeader);
}

} // namespace StreamParser
} // namespace Kavro
