// HeldAudioPacket: an audio packet of a program stream or a file's track held
// back with a copy of its payload, until the reader knows how to deliver it.
#pragma once

#include <cstdint>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

struct HeldAudioPacket {
    FrameInfo stFrame;  // its payload pointers are null: the bytes are in abyBody
    uint32_t nCode = 0; // 0x100 | stream_id, where the holder keeps it
    bool bHasPts = false;
    int64_t nPts = 0; // 90 kHz, on the stream's time line
    uint64_t nOffset = 0; // in the file, where the holder reads it back
    std::vector<uint8_t> abyBody;

    // A copy of the packet; throws std::bad_alloc.
    static HeldAudioPacket Of(const FrameInfo& stFrame, bool bHasPts, int64_t nPts)
    {
        HeldAudioPacket stHeld;
        stHeld.stFrame = stFrame;
        stHeld.stFrame.pFrame = stHeld.stFrame.pFrameBody = nullptr;
        stHeld.bHasPts = bHasPts;
        stHeld.nPts = nPts;
        if (stFrame.pFrameBody != nullptr && stFrame.nFrameBodyLen > 0)
            stHeld.abyBody.assign(stFrame.pFrameBody, stFrame.pFrameBody + stFrame.nFrameBodyLen);
        return stHeld;
    }
};

} // namespace StreamParser
} // namespace Kavro
