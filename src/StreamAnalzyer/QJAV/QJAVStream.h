// CQJAVStream: the stream parser of the maker's QJAV recordings (stream type 8).
#pragma once

#include <cstdint>

#include "StreamAnalzyer/QJAV/QJAVFrameParser.h"

namespace Kavro {
namespace StreamParser {

class CQJAVStream : public CQJAVFrameParser {
public:
    CQJAVStream();
    ~CQJAVStream() override;

    // The detector's header test of a "QJAV" frame (the magic is checked by
    // the caller): type byte, total length 0..0xA00000, checksum byte.
    static bool IsValidHeader(const uint8_t* pHeader);
};

} // namespace StreamParser
} // namespace Kavro
