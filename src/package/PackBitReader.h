// CBitReader: reads bits most significant first from a byte buffer, and the
// Exp-Golomb codes of the H.265 parameter sets. Reads past the end give zero
// bits; the reader never touches memory beyond the buffer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kavro {
namespace StreamPackage {

class CBitReader {
public:
    void Init(const uint8_t* pData, size_t nLen);
    // 1 <= nBits <= 32; other counts read nothing and give 0.
    uint32_t ReadBits(int nBits);
    uint32_t ReadBit() { return ReadBits(1); }
    // ue(v); a code of more than 31 leading zeros gives 0xFFFFFFFF.
    uint32_t ReadUE();
    // Skips any number of bits.
    void SkipBits(size_t nBits);
    // True once a read went past the end of the buffer.
    bool Overrun() const { return m_bOverrun; }
    // Bits read or skipped so far.
    size_t Position() const { return m_nBitPos; }

private:
    const uint8_t* m_pData = nullptr;
    size_t m_nLen = 0;
    size_t m_nBitPos = 0;
    bool m_bOverrun = false;
};

} // namespace StreamPackage
} // namespace Kavro
