/*
 * Tests whether 24 bytes can be a frame header by type byte, total length and checksum, and keeps
 * no state.
 */
#include "StreamAnalzyer/QJAV/QJAVFrame.h"

#include <cstring>

namespace Kavro {
namespace StreamParser {

bool IsValidHeader(const uint8_t* pHeader)
{
    if (pHeader == nullptr)
        return false;
    QJAVFrameHeader stHeader;
    memcpy(&stHeader, pHeader, sizeof(stHeader));

    switch (stHeader.byFrameType) {
    case 0x80:
    case 0xF0:
    case 0xF1:
    case 0xFB:
    case 0xFC:
    case 0xFD:
    case 0xFE:
        break;
    default:
        return false;
    }
    // The length is signed, so a stored value from 0x80000000 on is negative and is refused here.
    if (stHeader.nTotalLen < 0 || stHeader.nTotalLen > QJAV_DETECT_MAX_LEN)
        return false;

    uint8_t bySum = 0;
    for (int i = 0; i < QJAV_HEADER_LEN - 1; ++i)
        bySum = static_cast<uint8_t>(bySum + pHeader[i]);
    return bySum == stHeader.byCheckSum;
}

} // namespace StreamParser
} // namespace Kavro
