// WXAV recordings use the QJAV frame layout with the magics "WXAV"/"wxav":
// the header and trailer records and the header test the detector uses.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/QJAV/QJAVFrame.h"

namespace Kavro {
namespace StreamParser {

typedef QJAVFrameHeader WXAVFrameHeader;   // magic "WXAV"
typedef QJAVFrameTrailer WXAVFrameTrailer; // magic "wxav"

// The QJAV header test unchanged (type byte, length 0..0xA00000, checksum);
// the caller has checked the "WXAV" magic. False for null.
bool IsValidWXAVHeader(const uint8_t* pHeader);

} // namespace StreamParser
} // namespace Kavro
