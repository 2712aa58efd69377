/*
 * Computes checksums over byte buffers and cuts bit ranges out of header fields. Both CRCs take
 * one byte per step through 256-entry tables that are built once and shared by later calls, while
 * the sums and the XOR work on the data directly. Each call starts from its fixed initial value,
 * so a checksum cannot be continued from one buffer to the next.
 */
#include "Utils/Crc32.h"

namespace Kavro {
namespace Utils {

namespace {

// Entry i is what eight single-bit steps make of byte i, so one lookup replaces eight shifts.
struct CrcTables {
    uint32_t reflected[256];
    uint32_t mpeg[256];
    CrcTables()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
            reflected[i] = c;
            // This register shifts left, so the byte enters at the top; the reflected one takes it
            // at the bottom.
            uint32_t m = i << 24;
            for (int k = 0; k < 8; ++k)
                m = (m & 0x80000000u) ? ((m << 1) ^ 0x04C11DB7u) : (m << 1);
            mpeg[i] = m;
        }
    }
};

// Made on first use (thread-safe), so static initialisers may use it too.
const CrcTables& tables()
{
    static const CrcTables t;
    return t;
}

} // namespace

uint32_t crc32(const uint8_t* data, size_t len)
{
    uint32_t crc = 0xFFFFFFFFu;
    if (data) {
        const uint32_t* t = tables().reflected;
        for (size_t i = 0; i < len; ++i)
            crc = (crc >> 8) ^ t[(crc ^ data[i]) & 0xFF];
    }
    return ~crc;
}

uint32_t mpegCrc32(const uint8_t* data, size_t len)
{
    uint32_t crc = 0xFFFFFFFFu;
    if (data) {
        const uint32_t* t = tables().mpeg;
        for (size_t i = 0; i < len; ++i)
            crc = (crc << 8) ^ t[((crc >> 24) ^ data[i]) & 0xFF];
    }
    return crc;
}

uint32_t wordSumLE32(const uint8_t* data, size_t len)
{
    if (!data)
        return 0;
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        sum += static_cast<uint32_t>(data[i]) | static_cast<uint32_t>(data[i + 1]) << 8 |
               static_cast<uint32_t>(data[i + 2]) << 16 | static_cast<uint32_t>(data[i + 3]) << 24;
    }
    // A tail of 01 02 adds 0x0201; with no tail this adds 0.
    uint32_t tail = 0;
    for (size_t k = 0; i + k < len; ++k)
        tail |= static_cast<uint32_t>(data[i + k]) << (8 * k);
    return sum + tail;
}

uint8_t byteSum(const uint8_t* data, size_t len)
{
    if (!data)
        return 0;
    uint8_t sum = 0;
    for (size_t i = 0; i < len; ++i)
        sum = static_cast<uint8_t>(sum + data[i]);
    return sum;
}

uint8_t byteXor(const uint8_t* data, size_t len)
{
    if (!data || len < 2)
        return 0;
    uint8_t x = 0;
    for (size_t i = 0; i < len; ++i)
        x ^= data[i];
    return x;
}

uint32_t bitRange(uint32_t value, int width, int first, int last)
{
    if (width <= 0 || width > 32 || first < 0 || last > width || first >= last)
        return 0;
    int count = last - first;
    // For value 0xB4, width 8, bits 2 to 4: the shift by 8 - 5 = 3 gives 0x16, and the 3-bit mask
    // leaves 6.
    uint64_t v = static_cast<uint64_t>(value) >> (width - last);
    // The mask is built in 64 bits because count can be 32, too wide a shift for a 32-bit value.
    return static_cast<uint32_t>(v & ((uint64_t(1) << count) - 1));
}

} // namespace Utils
} // namespace Kavro
