#include "StreamAnalzyer/Checksum.h"

namespace Kavro {
namespace StreamParser {

namespace {

struct Crc32Table {
    uint32_t a[256];
    Crc32Table() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            a[i] = c;
        }
    }
};

// Made on first use (thread-safe), so static initialisers may use it too.
const Crc32Table& crcTable() {
    static const Crc32Table table;
    return table;
}

uint32_t bitRange(uint32_t dwValue, int nWidth, int nFirst, int nLast) {
    if (nFirst < 0 || nLast > nWidth || nFirst >= nLast) return 0;
    int nCount = nLast - nFirst;
    uint64_t v = static_cast<uint64_t>(dwValue) >> (nWidth - nLast);
    return static_cast<uint32_t>(v & ((uint64_t(1) << nCount) - 1));
}

}  // namespace

uint32_t CalcCrc32(const uint8_t* pData, int nLen) {
    uint32_t crc = 0xFFFFFFFFu;
    if (pData) {
        const uint32_t* t = crcTable().a;
        for (int i = 0; i < nLen; ++i) crc = (crc >> 8) ^ t[(crc ^ pData[i]) & 0xFF];
    }
    return ~crc;
}

uint32_t CalcWordSum(const uint8_t* pData, int nLen) {
    if (!pData || nLen <= 0) return 0;
    uint32_t sum = 0;
    int i = 0;
    for (; i + 4 <= nLen; i += 4) {
        sum += static_cast<uint32_t>(pData[i]) | static_cast<uint32_t>(pData[i + 1]) << 8 |
               static_cast<uint32_t>(pData[i + 2]) << 16 | static_cast<uint32_t>(pData[i + 3]) << 24;
    }
    uint32_t tail = 0;
    for (int k = 0; i + k < nLen; ++k) tail |= static_cast<uint32_t>(pData[i + k]) << (8 * k);
    return sum + tail;
}

uint8_t CalcByteSum(const uint8_t* pData, int nLen) {
    if (!pData) return 0;
    uint8_t sum = 0;
    for (int i = 0; i < nLen; ++i) sum = static_cast<uint8_t>(sum + pData[i]);
    return sum;
}

uint8_t CalcByteXor(const uint8_t* pData, int nLen) {
    if (!pData || nLen < 2) return 0;
    uint8_t x = 0;
    for (int i = 0; i < nLen; ++i) x ^= pData[i];
    return x;
}

uint32_t GetBits8(uint8_t byValue, int nFirst, int nLast) {
    return bitRange(byValue, 8, nFirst, nLast);
}

uint32_t GetBitsBE16(uint16_t wValue, int nFirst, int nLast) {
    uint16_t be = static_cast<uint16_t>((wValue >> 8) | (wValue << 8));
    return bitRange(be, 16, nFirst, nLast);
}

uint32_t GetBitsBE32(uint32_t dwValue, int nFirst, int nLast) {
    return bitRange(__builtin_bswap32(dwValue), 32, nFirst, nLast);
}

}  // namespace StreamParser
}  // namespace Kavro
