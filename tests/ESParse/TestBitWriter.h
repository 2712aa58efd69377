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

// Bits (0 or 1, first bit first) as bytes, the last filled up with zeros.
inline std::vector<uint8_t> packBits(const std::vector<int>& bits)
{
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        out[i / 8] = uint8_t(out[i / 8] | bits[i] << (7 - i % 8));
    return out;
}

// The unit behind its start code, with the last nBits bits before its stop
// bit taken out (emulation prevention redone); nHeader header bytes kept.
inline std::vector<uint8_t> cutUnitBits(const std::vector<uint8_t>& unit, size_t nHeader,
                                        size_t nBits)
{
    size_t nStart = 0;
    while (nStart < unit.size() && unit[nStart] == 0)
        ++nStart;
    ++nStart; // the 01 of the start code
    std::vector<int> bits;
    int nZeros = 0;
    for (size_t i = nStart + nHeader; i < unit.size(); ++i) {
        if (nZeros >= 2 && unit[i] == 3) {
            nZeros = 0;
            continue;
        }
        nZeros = unit[i] == 0 ? nZeros + 1 : 0;
        for (int b = 7; b >= 0; --b)
            bits.push_back((unit[i] >> b) & 1);
    }
    while (!bits.empty() && bits.back() == 0)
        bits.pop_back();
    bits.resize(bits.size() > nBits ? bits.size() - 1 - nBits : 0);
    bits.push_back(1);
    const std::vector<uint8_t> rbsp = packBits(bits);
    std::vector<uint8_t> out(unit.begin() + long(nStart), unit.begin() + long(nStart + nHeader));
    appendEscaped(out, rbsp);
    return out;
}

} // namespace EsTest
