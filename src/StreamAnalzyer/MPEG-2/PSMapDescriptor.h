// Layouts of the descriptors a program stream map carries: the maker's 20-byte
// "QJES" descriptors and the Hik descriptors, with their readers.
#pragma once

#include <cstdint>
#include <cstring>

namespace Kavro {
namespace StreamParser {

// The maker's descriptors: "QJES", then big-endian fields; biased fields are
// stored as value + kQJESBias; the date-time is the maker's packed 32-bit
// date-time, little-endian.
enum {
    kQJESDescriptorLen = 20,
    kQJESBias = 0x1234,
    kQJESVersion = 1,
};

#pragma pack(push, 1)
// Host order, bias removed.
struct QJVideoDescriptor {
    uint8_t abyTag[4]; // "QJES"
    uint16_t wVersion; // 1
    uint16_t wCodec;   // the maker's video codec code
    uint16_t wWidth;   // biased
    uint16_t wHeight;  // biased
    uint16_t wFrameRateNum;
    uint16_t wFrameRateDen; // the maker's writer puts 10 here
    uint32_t dwDateTime;    // packed date-time
};

struct QJAudioDescriptor {
    uint8_t abyTag[4];       // "QJES"
    uint16_t wVersion;       // 1
    uint16_t wEncodeType;    // audio EncodeType (26 AAC, 31 MPEG audio)
    uint32_t dwSampleRate;   // biased
    uint16_t wBitsPerSample; // biased
    uint16_t wChannels;      // biased
    uint32_t dwDateTime;     // packed date-time
};

// Values kept from the Hik descriptors (tag byte, length byte L, L bytes).
struct HIKVideoDescriptorInfo {
    uint16_t wWidth;          // bytes 6-7
    uint16_t wHeight;         // bytes 8-9
    uint8_t byInterlace;      // byte 10 bit 7
    uint8_t byValue2;         // byte 10 bits 6-5
    uint8_t byFlag;           // byte 10 bit 3
    uint8_t byValue3;         // byte 10 bits 2-0
    uint32_t dwFrameInterval; // 90 kHz ticks
    uint8_t byIntervalFlag;   // byte 15 bit 0
};

struct HIKAudioDescriptorInfo {
    uint16_t wCodec;       // bytes 2-3
    uint8_t byChannelFlag; // byte 4 bit 0
    uint32_t dwSampleRate;
    uint32_t dwBitRate;
};

// The audio part of the 40-byte Hik media header (little-endian).
struct HIKMediaAudioInfo {
    uint8_t abyHead[10];
    uint16_t wValue10;
    uint16_t wValue12;
    uint8_t byChannels;
    uint8_t byBitsPerSample;
    uint32_t dwSampleRate;
    uint32_t dwBitRate;
    uint8_t abyTail[16];
};
#pragma pack(pop)

static_assert(sizeof(QJVideoDescriptor) == 20, "QJES video descriptor is 20 bytes");
static_assert(sizeof(QJAudioDescriptor) == 20, "QJES audio descriptor is 20 bytes");
static_assert(sizeof(HIKVideoDescriptorInfo) == 13, "kept Hik video values are 13 bytes");
static_assert(sizeof(HIKAudioDescriptorInfo) == 11, "kept Hik audio values are 11 bytes");
static_assert(sizeof(HIKMediaAudioInfo) == 40, "Hik media header is 40 bytes");

enum {
    kHIKStreamDescriptorTag = 0x40,
    kHIKDeviceDescriptorTag = 0x41,
    kHIKVideoDescriptorTag = 0x42,
    kHIKAudioDescriptorTag = 0x43,
    kHIKVideoClipDescriptorTag = 0x44,
    // Smallest total sizes (tag and length byte included).
    kHIKStreamDescriptorMin = 12,
    kHIKDeviceDescriptorMin = 20,
    kHIKVideoDescriptorMin = 16,
    kHIKAudioDescriptorMin = 11,
    kHIKVideoClipDescriptorMin = 10,
    kHIKDeviceInfoLen = 16, // bytes 4-19 of the device descriptor
};

inline bool IsQJESTag(const uint8_t* p)
{
    return p[0] == 'Q' && p[1] == 'J' && p[2] == 'E' && p[3] == 'S';
}

// Byte readers of the descriptor layouts.
namespace PSMapBytes {

inline uint16_t ReadBE16(const uint8_t* p)
{
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline uint32_t ReadBE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

inline uint32_t ReadLE32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[3]) << 24) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[1]) << 8) | p[0];
}

} // namespace PSMapBytes

// 20 descriptor bytes to host order with the bias removed.
inline void ReadQJVideoDescriptor(const uint8_t* p, QJVideoDescriptor* pOut)
{
    using namespace PSMapBytes;
    std::memcpy(pOut->abyTag, p, 4);
    pOut->wVersion = ReadBE16(p + 4);
    pOut->wCodec = ReadBE16(p + 6);
    pOut->wWidth = static_cast<uint16_t>(ReadBE16(p + 8) - kQJESBias);
    pOut->wHeight = static_cast<uint16_t>(ReadBE16(p + 10) - kQJESBias);
    pOut->wFrameRateNum = ReadBE16(p + 12);
    pOut->wFrameRateDen = ReadBE16(p + 14);
    pOut->dwDateTime = ReadLE32(p + 16);
}

inline void ReadQJAudioDescriptor(const uint8_t* p, QJAudioDescriptor* pOut)
{
    using namespace PSMapBytes;
    std::memcpy(pOut->abyTag, p, 4);
    pOut->wVersion = ReadBE16(p + 4);
    pOut->wEncodeType = ReadBE16(p + 6);
    pOut->dwSampleRate = ReadBE32(p + 8) - kQJESBias;
    pOut->wBitsPerSample = static_cast<uint16_t>(ReadBE16(p + 12) - kQJESBias);
    pOut->wChannels = static_cast<uint16_t>(ReadBE16(p + 14) - kQJESBias);
    pOut->dwDateTime = ReadLE32(p + 16);
}

} // namespace StreamParser
} // namespace Kavro
