// Walks the NAL units of an Annex-B buffer: each unit runs from its 3- or
// 4-byte start code to the next start code or the end of the buffer.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Kavro {
namespace StreamPackage {

struct NalUnitSpan {
    size_t nStart;   // offset of the start code
    size_t nPayload; // offset of the NAL header byte
    size_t nEnd;     // one past the unit's last byte
};

class CNalUnitReader {
public:
    CNalUnitReader(const uint8_t* pData, size_t nLen);
    // The next unit; false when there is none. Bytes before the first start
    // code are skipped.
    bool Next(NalUnitSpan* pUnit);

private:
    // Offset of the next start code (its first zero) at or after nFrom, and
    // the start code's length; nLen when there is none.
    size_t FindStartCode(size_t nFrom, size_t* pnCodeLen) const;

    const uint8_t* m_pData;
    size_t m_nLen;
    size_t m_nNext; // start code of the next unit, or m_nLen
    size_t m_nNextCodeLen;
};

} // namespace StreamPackage
} // namespace Kavro
