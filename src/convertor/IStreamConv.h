// IStreamConv: one converter per output format, turning the parser's frames
// into the packager's; the conversion manager holds them through it.
#pragma once
#include <cstdint>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamConvertor {

// Results of IStreamConv::Convert.
enum StreamConvResult {
    SC_CONVERT_FAILED = -1,
    SC_CONVERT_OK = 0,           // also when the frame was ignored
    SC_CONVERT_UNSUPPORTED = 2,  // the frame's codec is not supported
    SC_CONVERT_WRITE_FAILED = 7, // output can no longer be written
};

class IStreamConv {
public:
    virtual ~IStreamConv() {}
    virtual int Convert(uint8_t* pWorkBuffer, int* pnOutLen, StreamParser::FrameInfo* pFrame) = 0;
    // The converter's StreamConvType.
    virtual int GetType() = 0;
};

} // namespace StreamConvertor
} // namespace Kavro
