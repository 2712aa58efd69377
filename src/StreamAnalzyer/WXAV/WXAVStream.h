// CWXAVStream: the stream parser of WXAV recordings (stream type 150), QJAV
// frames with the magics "WXAV"/"wxav" and a few items read differently.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/QJAV/QJAVFrameParser.h"

namespace Kavro {
namespace StreamParser {

class CWXAVStream : public CQJAVFrameParser {
public:
    CWXAVStream();
    ~CWXAVStream() override;

    // The QJAV header test unchanged; the caller has checked "WXAV".
    static bool IsValidHeader(const uint8_t* pHeader);
};

} // namespace StreamParser
} // namespace Kavro
