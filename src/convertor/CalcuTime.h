// CCalcuTime: the whole seconds of audio in a buffer of ADTS or MPEG audio
// frames, counted by their sync words.
#pragma once
#include <cstdint>

#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamConvertor {

class CCalcuTime {
public:
    // MPEG audio (31) and AAC (26) frames times their samples, divided by
    // nSamplesPerSec; 0 for other types or a rate of 0.
    static uint32_t GetDuration(const PackageFrame* pFrame);
    // version: 0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1; layer: 1 III, 2 II, 3 I.
    static int SamplesPerFrame(int nVersion, int nLayer);
    // Sync words only (0xFF, then a byte with its top four bits set); after
    // each the scan moves 4 bytes on. Frame lengths are not read.
    static int CountAdtsFrames(const uint8_t* pData, uint32_t nLength);
    // As CountAdtsFrames with the top three bits of the second byte.
    static int CountMpegAudioFrames(const uint8_t* pData, uint32_t nLength);
};

} // namespace StreamConvertor
} // namespace Kavro
