// Reads the fixed part of an ADTS header and derives the two-byte
// AudioSpecificConfig that FLV, ASF and AVI store for AAC.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kavro {
namespace StreamPackage {

struct AdtsHeader {
    int nProfile;     // ADTS profile field (object type - 1)
    int nSampleIndex; // sampling frequency index
    int nSampleRate;  // 0 for a reserved index
    int nChannelConfig;
    size_t nHeaderLen; // 7, or 9 with a CRC
    size_t nFrameLen;  // whole frame, header included
};

// False unless pData starts with a sync word and a frame length that covers
// its header and lies within nLen.
bool ReadAdtsHeader(const uint8_t* pData, size_t nLen, AdtsHeader* pHeader);
// Object type (profile + 1) in 5 bits, sampling index in 4, channel
// configuration in 4, then three zero bits.
void AdtsToAudioSpecificConfig(const AdtsHeader& header, uint8_t abyConfig[2]);

} // namespace StreamPackage
} // namespace Kavro
