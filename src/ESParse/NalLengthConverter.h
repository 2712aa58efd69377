// CNalLengthConverter: H.264 and H.265 access units stored with a length in
// front of each NAL unit (as MP4 keeps them, and AVI or Matroska copied from
// it) turned into start-code units, with the parameter sets of the stream's
// decoder configuration record ("avcC", "hvcC") in front of the pictures a
// decoder can start at.
#pragma once

#include <cstdint>
#include <vector>

namespace Kavro {
namespace StreamParser {

class CNalLengthConverter {
public:
    enum Result {
        kConverted = 0,   // every unit converted
        kCut = 1,         // a length ran past the unit: the units before it are kept
        kNotPrefixed = 2, // no unit could be read; the data starts with a start code
    };

    // Reads an "avcC" (bHevc false) or "hvcC" record: the size of the length
    // fields and the parameter sets, each set's length checked against the
    // record. False when the record is not one (no fixed part, an unknown
    // version, a length size of 3) or was cut short: the sets that were
    // whole are kept, so is the length size once its field was read.
    bool SetConfig(const uint8_t* pRecord, int nLen, bool bHevc);
    // A length size was read: Convert can be used.
    bool IsActive() const { return m_nLengthSize != 0; }
    int GetLengthSize() const { return m_nLengthSize; }
    // The record's sets, each behind 00 00 00 01.
    const std::vector<uint8_t>& GetParamSets() const { return m_sets; }

    // Appends the access unit [pData, pData + nLen) to *pOut as start-code
    // units. The sets go in front of a picture a decoder can start at (an
    // H.264 IDR, an H.265 IRAP) and of the first unit converted, unless the
    // unit carries a sequence parameter set of its own. A zero length is an
    // empty unit and skipped; a length that runs past the data ends the
    // conversion there (kCut). Data that holds no length-prefixed unit but
    // starts with a start code is appended as it is (kNotPrefixed).
    Result Convert(const uint8_t* pData, int nLen, std::vector<uint8_t>* pOut);

    // True when pRecord looks like a configuration record (version 1)
    // rather than start-code parameter sets.
    static bool IsConfigRecord(const uint8_t* pRecord, int nLen);

private:
    bool ReadAvcSets(const uint8_t* p, int nLen);
    bool ReadHevcSets(const uint8_t* p, int nLen);
    void AddSet(const uint8_t* p, int nLen);
    bool IsStartPicture(const uint8_t* pNal) const;
    bool IsSequenceSet(const uint8_t* pNal) const;

    bool m_bHevc = false;
    int m_nLengthSize = 0; // 1, 2 or 4; 0 without a record
    bool m_bFirst = true;  // nothing converted yet
    std::vector<uint8_t> m_sets;
};

} // namespace StreamParser
} // namespace Kavro
