// CRbspReader: the payload of an H.264 or H.265 parameter set with emulation
// prevention removed, read up to its stop bit; what the codecs' set readers
// (AvcParamSets, HevcParamSets) share.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Utils/BitReader.h"

namespace Kavro {
namespace Utils {

// Where a parameter set ran out.
enum ParamSetEnd {
    PARAM_SET_WHOLE = 0,   // every field lies before the stop bit
    PARAM_SET_VUI_CUT = 1, // the fields before the VUI are whole, the VUI runs out
    PARAM_SET_CUT = 2,     // runs out before its VUI (a set without one: before its end)
    PARAM_SET_BAD = 3,     // holds a value its codec forbids
};

class CRbspReader {
public:
    // pNal: the unit from its header on, emulation prevention in place;
    // nHeader header bytes are skipped. bWholeUnit false: the bytes are only
    // the start of a longer unit, so its stop bit is not among them and the
    // reads may run to their end.
    CRbspReader(const uint8_t* pNal, size_t nLen, size_t nHeader, bool bWholeUnit = true);

    uint32_t U(int nBits) { return m_br.ReadBits(nBits); }
    bool Flag() { return m_br.ReadBit() != 0; }
    void Skip(size_t nBits);
    uint32_t UE() { return m_br.ReadUE(); }
    // A ue(v) within [0, nMax]; a larger one read whole marks the set bad
    // and gives 0.
    uint32_t UE(uint32_t nMax);
    // se(v) as a 64-bit value (every 32-bit code fits).
    int64_t SE();
    // An se(v) within [nMin, nMax], else bad and 0.
    int64_t SE(int64_t nMin, int64_t nMax);
    void Bad() { m_bBad = true; }

    // Every field read so far lies before the stop bit.
    bool InBits() const;
    // In bits and no value out of range.
    bool Ok() const { return !m_bBad && InBits(); }
    bool IsBad() const { return m_bBad; }
    // more_rbsp_data(): bits left before the stop bit.
    bool MoreData() const { return Ok() && Position() < m_nStop; }
    size_t BitsLeft() const { return InBits() ? m_nStop - Position() : 0; }
    bool WholeUnit() const { return m_bWholeUnit; }

    // For a read that starts again from an earlier place.
    struct Mark {
        size_t nPos;
        bool bBad;
    };
    Mark Save() const { return {Position(), m_bBad}; }
    void Restore(const Mark& mark);

private:
    size_t Position() const { return size_t(m_br.GetBitPos()); }

    std::vector<uint8_t> m_rbsp;
    CBitReader m_br;
    size_t m_nBytes = 0; // up to the stop bit's
    size_t m_nStop = 0; // bit position of the stop bit, or the end of the bytes
    bool m_bWholeUnit;
    bool m_bStop = false;
    bool m_bBad = false;
};

// H.264 scaling_list() of nSize entries.
void SkipAvcScalingList(CRbspReader& r, int nSize);

// The fields both codecs' VUI open with: aspect ratio, overscan, video
// signal type and chroma sample location. onPart(k) is called before the
// presence flag of each of the four parts (k 0 to 3).
template <class Fn>
void SkipVuiOpening(CRbspReader& r, Fn onPart)
{
    onPart(0);
    if (r.Flag() && r.U(8) == 255) // aspect_ratio_idc Extended_SAR: two u(16)
        r.Skip(32);
    onPart(1);
    if (r.Flag()) // overscan_info_present_flag
        r.Flag();
    onPart(2);
    if (r.Flag()) { // video_signal_type_present_flag
        r.Skip(4);  // video_format, video_full_range_flag
        if (r.Flag())
            r.Skip(24); // colour primaries, transfer, matrix
    }
    onPart(3);
    if (r.Flag()) { // chroma_loc_info_present_flag
        r.UE();
        r.UE();
    }
}
void SkipVuiOpening(CRbspReader& r);

} // namespace Utils
} // namespace Kavro
