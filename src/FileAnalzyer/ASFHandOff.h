// Stand-ins for the other makers' parsers that the ASF file parser hands
// frames to (Hik PS and Hik private video inside ASF, N264 to H.264). They
// live in their own namespace so the ASF parser can be pointed at the
// makers' own parsers by changing one alias in ASFFile.h.
#pragma once

#include <cstdint>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "StreamAnalzyer/DynamicBuffer.h"

namespace Kavro {
namespace StreamParser {
namespace AsfHandOff {

// Demultiplexes a whole Hik PS frame and reports what it finds to the sink.
// Not available yet: answers 6 and reports nothing.
class CHikPsStream {
public:
    virtual ~CHikPsStream() {}
    virtual int ParseIndexFrame(IndexInfo* pIndex, FrameInfo* pFrame, IIndexCallBack* pSink);
};

// Describes one Hik private frame. Not available yet: answers 6 and leaves
// the records as they are.
class CHikPrivateStream {
public:
    virtual ~CHikPrivateStream() {}
    virtual int ParseOneFrame(IndexInfo* pIndex, FrameInfo* pFrame);
};

// Appends the H.264 NAL units of an N264 frame to the buffer, each behind a
// four-byte start code: SPS 16 bytes, PPS and slices with the lengths the
// frame stores in front of their start codes; other units are passed over.
// Lengths are cut to the bytes the frame has. -1 for a missing argument,
// 13 when the buffer cannot grow, else 0.
int CopyLiyuanNalUnits(const uint8_t* pData, int nLen, CDynamicBuffer* pBuffer);

}  // namespace AsfHandOff
}  // namespace StreamParser
}  // namespace Kavro
