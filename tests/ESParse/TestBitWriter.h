// The bit writer and the emulation prevention behind the hand-made headers
// and NAL units of the elementary-stream and raw-stream parser tests.
#pragma once

#include <cstdint>
#include <vector>

namespace EsTest {

// MSB-first bit writer with the u(n), ue(v) and se(v) codes; Bytes() pads
// the last byte with zero bits.
class BitWriter {
public:
    BitWriter& u(int n, uint64_t v)
    {
        for (int i = n - 1; i >= 0; --i)
            bit(static_cast<int>((v >> i) & 1));
        return *this;
    }
    BitWriter& ue(uint64_t v)
    {
        const uint64_t x = v + 1;
        int nBits = 0;
        while ((x >> nBits) > 1)
            ++nBits;
        u(nBits, 0);
        return u(nBits + 1, x);
    }
    BitWriter& se(int64_t v)
    {
        return ue(v > 0 ? static_cast<uint64_t>(2 * v - 1) : static_cast<uint64_t>(-2 * v));
    }
    BitWriter& bytes(const std::vector<uint8_t>& b)
    {
        for (uint8_t by : b)
            u(8, by);
        return *this;
    }
    // A stop bit, then zero bits up to the byte end (rbsp_trailing_bits).
    BitWriter& trailing()
    {
        bit(1);
        while (m_nBits % 8 != 0)
            bit(0);
        return *this;
    }
    std::vector<uint8_t> Bytes() const { return m_bytes; }

private:
    void bit(int b)
    {
        if (m_nBits % 8 == 0)
            m_bytes.push_back(0);
        if (b)
            m_bytes.back() |= static_cast<uint8_t>(0x80 >> (m_nBits % 8));
        ++m_nBits;
    }
    std::vector<uint8_t> m_bytes;
    int m_nBits = 0;
};

// Appends the payload with emulation prevention: a 03 byte in front of every
// byte of 00 to 03 that follows two zero bytes. Returns the 03 bytes added.
inline int appendEscaped(std::vector<uint8_t>& out, const std::vector<uint8_t>& payload)
{
    int nZeros = 0;
    int nInserted = 0;
    for (uint8_t b : payload) {
        if (nZeros >= 2 && b <= 3) {
            out.push_back(3);
            nZeros = 0;
            ++nInserted;
        }
        out.push_back(b);
        nZeros = b == 0 ? nZeros + 1 : 0;
    }
    return nInserted;
}

} // namespace EsTest
