// Layout of the maker's QJAV frame header and trailer, and the header test the
// format detector applies after it has matched the magic.
#pragma once

#include <cstdint>

namespace Kavro {
namespace StreamParser {

// A frame is header (24 bytes), extension (E bytes), payload, trailer (8
// bytes); all fields little-endian. Read the header out of a byte buffer with
// memcpy (the buffer need not be aligned); this build runs on little-endian
// hosts only.
struct QJAVFrameHeader {
    uint8_t abyMagic[4]; // "QJAV" ("WXAV" in WXAV recordings)
    uint8_t
        byFrameType; // 0xFD I, 0xFC P, 0xFE B, 0xFB JPEG, 0xF0 audio, 0xF1 data, 0x55 other data
    uint8_t bySubType;
    uint8_t abyReserved[2]; // the writer stores 1, 0
    uint32_t nSequence;
    int32_t nTotalLen;   // N: header + extension + payload + trailer
    uint32_t nDateTime;  // packed local date and time
    uint16_t wTimeStamp; // milliseconds, wraps at 65536
    uint8_t byExtLen;    // E
    uint8_t byCheckSum;  // low 8 bits of the sum of bytes 0..22
};
static_assert(sizeof(QJAVFrameHeader) == 24, "QJAV frame header is 24 bytes");

struct QJAVFrameTrailer {
    uint8_t abyMagic[4]; // "qjav" ("wxav")
    int32_t nTotalLen;   // equal to the header's N
};
static_assert(sizeof(QJAVFrameTrailer) == 8, "QJAV frame trailer is 8 bytes");

enum {
    QJAV_HEADER_LEN = 24,
    QJAV_TRAILER_LEN = 8,
    QJAV_DETECT_MAX_LEN = 0xA00000, // largest N the header test accepts
};

// The 24 bytes at pHeader look like a frame header: a known type byte (0x80,
// 0xF0, 0xF1, 0xFB, 0xFC, 0xFD, 0xFE), a total length in 0..0xA00000 and a
// matching checksum byte. The magic is not looked at. False for null.
bool IsValidHeader(const uint8_t* pHeader);

} // namespace StreamParser
} // namespace Kavro
