/*
 * Forwards the checksum and bit-range calls to the base library, turning int lengths into size_t
 * and values loaded on a little-endian machine into big-endian order first.
 */
#include "StreamAnalzyer/Checksum.h"

#include "Utils/Crc32.h"

// The routines live in the base library, where the packager shares them.
namespace Kavro {
namespace StreamParser {

namespace {
// A negative length becomes 0, since a plain cast would turn it into a huge size_t.
size_t lengthOf(int nLen)
{
    return nLen > 0 ? static_cast<size_t>(nLen) : 0;
}
} // namespace

uint32_t CalcCrc32(const uint8_t* pData, int nLen)
{
    return Utils::crc32(pData, lengthOf(nLen));
}

uint32_t CalcWordSum(const uint8_t* pData, int nLen)
{
    return Utils::wordSumLE32(pData, lengthOf(nLen));
}

uint8_t CalcByteSum(const uint8_t* pData, int nLen)
{
    return Utils::byteSum(pData, lengthOf(nLen));
}

uint8_t CalcByteXor(const uint8_t* pData, int nLen)
{
    return Utils::byteXor(pData, lengthOf(nLen));
}

uint32_t GetBits8(uint8_t byValue, int nFirst, int nLast)
{
    return Utils::bitRange(byValue, 8, nFirst, nLast);
}

uint32_t GetBitsBE16(uint16_t wValue, int nFirst, int nLast)
{
    // Bytes 12 34 load as 0x3412 and swap to 0x1234, so the range 0 to 4 gives 1.
    uint16_t be = static_cast<uint16_t>((wValue >> 8) | (wValue << 8));
    return Utils::bitRange(be, 16, nFirst, nLast);
}

uint32_t GetBitsBE32(uint32_t dwValue, int nFirst, int nLast)
{
    return Utils::bitRange(__builtin_bswap32(dwValue), 32, nFirst, nLast);
}

} // namespace StreamParser
} // namespace Kavro
