// The stream-type detection rules: the window codes each rule reacts to and
// its test, kept as one table in the order the rules are tried.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamTypeDetector.h"

namespace Kavro {
namespace StreamParser {

const int DETECT_MIN_SIZE = 4096;     // no rule looks at fewer buffered bytes
const int DETECT_TO_FINAL_RULES = -1; // a test's answer: skip to the final rules
// A test's answer: the structure at the window runs past the buffered bytes
// and cannot be told yet; the detector stops there and looks again with more.
const int DETECT_NEED_MORE = -2;

// The 32-bit window at one logical position P (the window's first byte) and
// bounds-checked reads around it. Every read checks that all its bytes are
// buffered; positions are 64-bit so lengths read from the data cannot wrap.
class CDetectWindow {
public:
    // *pnWork counts every byte a rule reads (and the detector's scan adds
    // its own), so the cost of detection can be checked by tests.
    CDetectWindow(CLogicData* pData, int32_t* pnCounters, int64_t* pnWork);

    void MoveTo(uint32_t nCode, int nPos)
    {
        m_nCode = nCode;
        m_nPos = nPos;
    }
    uint32_t Code() const { return m_nCode; }
    int64_t Pos() const { return m_nPos; }
    int64_t Size() const { return m_nSize; }
    int32_t& Counter(DetectCounter eCounter) { return m_pnCounters[eCounter]; }

    // nLen bytes at an absolute logical position, or null when they are not
    // all buffered. Valid until the next read.
    const uint8_t* BytesAt(int64_t nPos, int nLen);
    bool ByteAt(int64_t nPos, uint8_t* pbyValue);
    bool BE32At(int64_t nPos, uint32_t* pnValue);
    // The be32 at position 0, read once per window (it does not change
    // while the window slides).
    bool BE32AtStart(uint32_t* pnValue);

    // The same relative to P.
    const uint8_t* Bytes(int64_t nOff, int nLen) { return BytesAt(m_nPos + nOff, nLen); }
    bool Byte(int64_t nOff, uint8_t* pbyValue) { return ByteAt(m_nPos + nOff, pbyValue); }
    bool BE32(int64_t nOff, uint32_t* pnValue) { return BE32At(m_nPos + nOff, pnValue); }
    bool U32LE(int64_t nOff, uint32_t* pnValue);
    bool U16LE(int64_t nOff, uint16_t* pwValue);

    // The byte at a position already known to be buffered (scan loops).
    uint8_t RawByte(int64_t nPos) const
    {
        ++*m_pnWork;
        return m_pData->GetByte(static_cast<int>(nPos));
    }

private:
    CLogicData* m_pData;
    int32_t* m_pnCounters;
    int64_t* m_pnWork;
    int64_t m_nSize;
    uint32_t m_nCode = 0xFFFFFFFF;
    int64_t m_nPos = 0;
    int m_nStartState = -1; // -1 not read yet, 0 not buffered, 1 read
    uint32_t m_nStartValue = 0;
};

// Applies the rules in order to the window: the first type a rule gives, or 0.
int ApplyDetectRules(CDetectWindow& window);

} // namespace StreamParser
} // namespace Kavro
