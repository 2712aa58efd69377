// Audio frame counting and durations: ADTS and MPEG audio frame counters, the
// MPEG audio header tables, and the duration of an audio PackageFrame.
#pragma once
#include <cstddef>
#include <cstdint>

#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamPackage {

// Samples per frame from the raw version and layer bits of an MPEG audio
// header; 0 for the reserved values.
int MpegAudioSamplesPerFrame(int nVersionBits, int nLayerBits);
// Length in bytes of the MPEG audio frame whose header starts at p (of any
// version and layer); 0 when fewer than 4 bytes are there, the header is not
// valid, or the bit rate is free.
int MpegAudioFrameLength(const uint8_t* p, size_t nLen);
// Sample rate the MPEG audio header at p names; 0 when it is not valid.
int MpegAudioSampleRate(const uint8_t* p, size_t nLen);
// Samples per channel in the consecutive MPEG audio frames from the start of
// the bytes, each counted by its own header's version and layer. A frame of
// unknown length (free bit rate) ends the count after its own samples.
int64_t MpegAudioBlockSamples(const uint8_t* pData, size_t nLen);
// Layer II bit rate in kbit/s: version 1 (MPEG-1), 2 (MPEG-2) or 25
// (MPEG-2.5), index 1 to 14; 0 for every other combination.
int MpegAudioBitRate(int nVersion, int nLayer, int nIndex);
// Consecutive ADTS frames (0xFF 0xF1) from the start of the bytes.
int CountAdtsFrames(const uint8_t* pData, size_t nLen);
// Consecutive MPEG audio frames from the start of the bytes.
int CountMpegAudioFrames(const uint8_t* pData, size_t nLen, int nSampleRate);
// Duration in ms of an audio frame by its codec; 0 when unknown.
int GetAudioFrameDuration(const PackageFrame* pFrame);
// The same in 90 kHz ticks, without the rounding to whole ms.
int64_t GetAudioFrameTicks(const PackageFrame* pFrame);

} // namespace StreamPackage
} // namespace Kavro
