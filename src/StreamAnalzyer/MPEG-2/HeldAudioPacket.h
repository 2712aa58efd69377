// HeldAudioPacket: an audio packet of a program stream or a file's track held
// back with a copy of its payload (or, for a file, where it lies), until the
// reader knows how to deliver it.
#pragma once

#include <cstdint>
#include <cstring>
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

    // A file track's packet held without its bytes, which the reader reads
    // back from nOffset when it goes on; timed by the frame's own stamp.
    static HeldAudioPacket InFile(const FrameInfo& stFrame, uint64_t nOffset, uint32_t nCode = 0)
    {
        HeldAudioPacket stHeld;
        stHeld.stFrame = stFrame;
        stHeld.stFrame.pFrame = stHeld.stFrame.pFrameBody = nullptr;
        stHeld.nCode = nCode;
        stHeld.bHasPts = true;
        stHeld.nPts = stFrame.nPts;
        stHeld.nOffset = nOffset;
        return stHeld;
    }

    // The index entry a file reader gives the packet when it goes on: its
    // frame and body at nOffset.
    IndexInfo IndexAtOffset() const
    {
        IndexInfo stIndex;
        memset(&stIndex, 0, sizeof(stIndex));
        stIndex.nFrameOffset = nOffset;
        stIndex.nBodyOffset = nOffset;
        return stIndex;
    }
};

} // namespace StreamParser
} // namespace Kavro
