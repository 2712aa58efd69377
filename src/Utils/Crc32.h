// Checksums of the recording formats' frame checks (CRC-32, word sum, byte sum,
// XOR), the CRC of MPEG-2 sections, and the bit-range readers of big-endian
// header fields; shared by the parser and the packager.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kavro {
namespace Utils {

// CRC-32 of ISO 3309 / IEEE 802.3 (reflected 0xEDB88320, start 0xFFFFFFFF,
// result inverted); 0 for null data.
uint32_t crc32(const uint8_t* data, size_t len);

// CRC-32 of ISO/IEC 13818-1 sections (0x04C11DB7, most significant bit first,
// start 0xFFFFFFFF, no final inversion); 0xFFFFFFFF for null data.
uint32_t mpegCrc32(const uint8_t* data, size_t len);

// Sum modulo 2^32 of the little-endian 32-bit words; a 1-3 byte tail counts as
// one more word with zero high bytes. 0 for null data.
uint32_t wordSumLE32(const uint8_t* data, size_t len);

// Sum of all bytes modulo 256; 0 for null data.
uint8_t byteSum(const uint8_t* data, size_t len);

// XOR of all bytes; 0 for null data or fewer than 2 bytes.
uint8_t byteXor(const uint8_t* data, size_t len);

// Bits first .. last-1 of a big-endian field of the given width (8, 16 or 32),
// bit 0 being the most significant, shifted down. A range that does not lie
// inside the field gives 0.
uint32_t bitRange(uint32_t value, int width, int first, int last);

} // namespace Utils
} // namespace Kavro
