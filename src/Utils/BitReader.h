// Big-endian bit reader with the u(n), ue(v) and se(v) reads of the video
// standards; used by the elementary-stream parsers and the parameter-set
// readers on header bytes.
#pragma once
#include <cstdint>

namespace Kavro {
namespace Utils {

// Reads never touch memory past the length given to Init: bits beyond it read
// as 0, consuming reads stop at the end, and HasError() reports the overrun.
class CBitReader {
public:
    CBitReader();
    ~CBitReader() {}

    void Init(const uint8_t* pData, int nLen);

    // Next n bits (1..32), position unchanged; 0 for n outside 1..32.
    uint32_t PeekBits(int n) const;
    // Skips n bits (0..32; larger counts are accepted as well).
    void SkipBits(int n);
    // u(n), n 1..32.
    uint32_t ReadBits(int n);
    uint32_t ReadBit() { return ReadBits(1); }
    // ue(v); 0xFFFFFFFF with HasError() set when the code runs past the data or
    // has 32 or more leading zeros.
    uint32_t ReadUE();
    // se(v): 0, 1, -1, 2, -2 ...; 0 when the ue(v) under it fails.
    int32_t ReadSE();
    void ByteAlign();

    // Bits consumed since Init (never more than 8 x length).
    int GetBitPos() const { return static_cast<int>(m_nWordOffset) * 8 + m_nBitPos; }
    int GetLength() const { return m_nLength; }
    // Bits not yet consumed.
    int GetBitsLeft() const { return m_nLength * 8 - GetBitPos(); }
    // True once a read or skip went past the data or an ue(v) was malformed.
    bool HasError() const { return m_bError; }

private:
    uint32_t LoadWord(uint32_t nOffset) const;
    void SeekTo(int64_t nBit);

    uint32_t m_dwCurWord;   // big-endian word holding the position
    uint32_t m_dwNextWord;  // the word after it
    int m_nBitPos;          // 0..31 inside m_dwCurWord
    uint32_t m_nWordOffset; // byte offset of m_dwCurWord from m_pStart
    const uint8_t* m_pStart;
    int m_nLength;
    bool m_bError;
};

} // namespace Utils
} // namespace Kavro
