// Checksums of the recording formats' frame checks (CRC-32, word, byte sum and
// XOR) and the bit-range extractors used on big-endian header fields.
#pragma once
#include <cstdint>

namespace Kavro {
namespace StreamParser {

// CRC-32 (reflected 0xEDB88320, init and final XOR 0xFFFFFFFF); 0 for no bytes.
uint32_t CalcCrc32(const uint8_t* pData, int nLen);

// Sum modulo 2^32 of the little-endian 32-bit words; a 1-3 byte tail counts as
// one more word with zero high bytes.
uint32_t CalcWordSum(const uint8_t* pData, int nLen);

// Sum of all bytes modulo 256.
uint8_t CalcByteSum(const uint8_t* pData, int nLen);

// XOR of all bytes; 0 for null data or fewer than 2 bytes.
uint8_t CalcByteXor(const uint8_t* pData, int nLen);

// Bits nFirst .. nLast-1 of a big-endian field, bit 0 being the most
// significant, shifted down. The 16- and 32-bit forms take the value as it was
// loaded from memory on this (little-endian) machine. A range that does not fit
// the field gives 0.
uint32_t GetBits8(uint8_t byValue, int nFirst, int nLast);
uint32_t GetBitsBE16(uint16_t wValue, int nFirst, int nLast);
uint32_t GetBitsBE32(uint32_t dwValue, int nFirst, int nLast);

} // namespace StreamParser
} // namespace Kavro
