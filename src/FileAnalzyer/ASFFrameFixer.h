// CASFFrameFixer: completes a video frame gathered from ASF payloads so that
// it decodes on its own: H.264 streams whose parameter sets came as a small
// frame of their own get them in front of every I frame, MPEG-4 I frames get
// the stream's configuration headers.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"

namespace Kavro {
namespace StreamParser {

class CASFHeaderObject;

class CASFFrameFixer {
public:
    enum { kMaxParameterSetFrame = 99 };

    explicit CASFFrameFixer(const CASFHeaderObject* pHeader) : m_pHeader(pHeader) {}

    int Reserve(int nLen) { return m_buffer.Reserve(nLen); }
    // The bytes to use for the frame (pBytes itself, changed in place, or the
    // fixer's buffer); the lengths of *pFrame follow. Null when the buffer
    // cannot grow.
    uint8_t* CompleteVideoFrame(uint8_t* pBytes, FrameInfo* pFrame);
    // A video I frame of H.264 small enough to be only the parameter sets.
    static bool IsParameterSetFrame(const FrameInfo* pFrame);

private:
    CDynamicBuffer m_buffer;
    CByteBuffer m_parameterSets; // the kept parameter-set frame
    const CASFHeaderObject* m_pHeader;
};

} // namespace StreamParser
} // namespace Kavro
