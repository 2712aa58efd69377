// CAudioHeaderProbe: sample rate and channels from the ADTS or MPEG audio
// frame headers in a payload, for the TS, PS and VOB demultiplexers.
#pragma once

#include <cstdint>

namespace Kavro {
namespace StreamParser {

// A payload need not start on a frame (a PES may begin inside one), so a
// header found further in counts only when the next frame's header follows
// it where its length says, or its frame ends with the data; a header at the
// start is taken as it is when its successor is not in the data.
class CAudioHeaderProbe {
public:
    // ADTS (sync 0xFFF, layer 0, rate index below 12); the channels are
    // channel_configuration. False when no header counts.
    static bool ReadAdts(const uint8_t* pData, int nLen, int* pnSampleRate, int* pnChannels);
    // MPEG audio layers I to III, MPEG-1, 2 and 2.5; mono mode is 1 channel,
    // every other mode 2. False when no header counts.
    static bool ReadMpegAudio(const uint8_t* pData, int nLen, int* pnSampleRate, int* pnChannels);
    // Bytes of the MPEG audio frame whose header is at p (4 bytes); 0 for a
    // reserved value or a free-format bit rate.
    static int MpegAudioFrameLength(const uint8_t* p);
    // The frame whose header begins the data (ADTS when bAdts, else MPEG
    // audio): its bytes, or 0 when no usable header is there or the frame
    // runs past the data; its samples and sample rate.
    static int FrameAt(const uint8_t* p, int nLen, bool bAdts, int* pnSamples, int* pnRate);
    // Frames that fill the data exactly, one behind the other from its
    // start; 0 when the data is not such a run.
    static int CountWholeFrames(const uint8_t* p, int nLen, bool bAdts);
};

} // namespace StreamParser
} // namespace Kavro
