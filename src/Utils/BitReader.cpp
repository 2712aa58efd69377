/*
 * Reads big-endian bit fields through a window of two 32-bit words: the one holding the position
 * and the one after it, so a read of up to 32 bits from any offset finds all its bits in the
 * window. Reads peek first and then skip. Once Init has run, each move goes through SeekTo, which
 * refills the window, stops at the end of the data and raises the error flag, which stays set
 * until the next Init.
 */
#include "Utils/BitReader.h"

namespace Kavro {
namespace Utils {

namespace {
// Largest byte count whose bit count still fits an int: 268435455 x 8 = 2147483640.
const int kMaxLength = 0x7FFFFFFF / 8;
}

CBitReader::CBitReader()
    : m_dwCurWord(0), m_dwNextWord(0), m_nBitPos(0), m_nWordOffset(0), m_pStart(nullptr),
      m_nLength(0), m_bError(false)
{
}

void CBitReader::Init(const uint8_t* pData, int nLen)
{
    m_pStart = pData;
    m_nLength = (pData && nLen > 0) ? nLen : 0;
    // Bit positions are ints; nothing read bit by bit comes near this size.
    if (m_nLength > kMaxLength)
        m_nLength = kMaxLength;
    m_nBitPos = 0;
    m_nWordOffset = 0;
    m_bError = false;
    m_dwCurWord = LoadWord(0);
    m_dwNextWord = LoadWord(4);
}

// Bytes at or past the end read as zero.
uint32_t CBitReader::LoadWord(uint32_t nOffset) const
{
    uint32_t w = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        uint32_t pos = nOffset + i;
        uint32_t b = pos < static_cast<uint32_t>(m_nLength) ? m_pStart[pos] : 0;
        w = (w << 8) | b;
    }
    return w;
}

uint32_t CBitReader::PeekBits(int n) const
{
    if (n < 1 || n > 32)
        return 0;
    // At bit 30 with n = 4, the left shift drops the 30 consumed bits and the right shift by 60
    // keeps two bits of each word. Position and count reach at most 31 + 32 = 63 bits, so two
    // words suffice.
    uint64_t both = (static_cast<uint64_t>(m_dwCurWord) << 32) | m_dwNextWord;
    return static_cast<uint32_t>((both << m_nBitPos) >> (64 - n));
}

void CBitReader::SeekTo(int64_t nBit)
{
    int64_t nEnd = static_cast<int64_t>(m_nLength) * 8;
    if (nBit > nEnd) {
        m_bError = true;
        nBit = nEnd;
    }
    uint32_t nOffset = static_cast<uint32_t>(nBit / 32) * 4;
    m_nBitPos = static_cast<int>(nBit % 32);
    if (nOffset == m_nWordOffset)
        return;
    // Reading forward moves one word at a time, so the second word is reused and one load is
    // enough.
    if (nOffset == m_nWordOffset + 4) {
        m_dwCurWord = m_dwNextWord;
        m_dwNextWord = LoadWord(nOffset + 4);
    } else {
        m_dwCurWord = LoadWord(nOffset);
        m_dwNextWord = LoadWord(nOffset + 4);
    }
    m_nWordOffset = nOffset;
}

void CBitReader::SkipBits(int n)
{
    if (n <= 0)
        return;
    SeekTo(static_cast<int64_t>(GetBitPos()) + n);
}

uint32_t CBitReader::ReadBits(int n)
{
    if (n < 1 || n > 32)
        return 0;
    uint32_t v = PeekBits(n);
    SkipBits(n);
    return v;
}

uint32_t CBitReader::ReadUE()
{
    int nZeros = 0;
    for (;;) {
        // Bits past the end read as 0, so the end has to be tested here or missing data would
        // count as leading zeros.
        if (GetBitsLeft() <= 0 || nZeros >= 32) {
            m_bError = true;
            SeekTo(static_cast<int64_t>(m_nLength) * 8);
            return 0xFFFFFFFFu;
        }
        if (ReadBits(1))
            break;
        ++nZeros;
    }
    if (nZeros == 0)
        return 0;
    if (GetBitsLeft() < nZeros) {
        m_bError = true;
        SeekTo(static_cast<int64_t>(m_nLength) * 8);
        return 0xFFFFFFFFu;
    }
    // For 00101, nZeros is 2 and the last two bits are 01, giving 3 + 1 = 4. With 31 zeros the
    // largest value is 0xFFFFFFFE, so the failure value stays distinct.
    return ((1u << nZeros) - 1) + ReadBits(nZeros);
}

int32_t CBitReader::ReadSE()
{
    uint32_t u = ReadUE();
    if (u == 0xFFFFFFFFu)
        return 0;
    // Odd codes are positive and even ones negative or zero: 3 gives 2, 4 gives -2.
    if (u & 1)
        return static_cast<int32_t>((u >> 1) + 1);
    return -static_cast<int32_t>(u >> 1);
}

void CBitReader::ByteAlign()
{
    int nPos = GetBitPos();
    if (nPos % 8)
        SkipBits(8 - nPos % 8);
}

} // namespace Utils
} // namespace Kavro
