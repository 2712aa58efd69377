// CSectionGather: the PSI sections of one PID put together from its transport
// packets, for the PAT and PMT of the TS demultiplexer.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace Kavro {
namespace StreamParser {

// A section may run on over the packets behind the one it starts in (a PAT
// of many programs, a PMT of many streams). The bytes of one under way are
// kept until the section is whole, up to the longest section a PAT or PMT may
// state; a packet that starts a new section ends the one under way, whole or
// not. Sections are handed on as they are (the caller checks their CRC_32):
// a lost or repeated packet inside one leaves it damaged, not out of step.
class CSectionGather {
public:
    enum {
        kMaxSectionLength = 1021,                 // section_length of a PAT or PMT
        kMaxSectionBytes = 3 + kMaxSectionLength, // with table_id and section_length
    };
    // A whole section, from table_id to its last byte.
    using OnSection = std::function<void(const uint8_t* pSection, int nLen)>;

    CSectionGather();

    // The payload of one packet of the PID; bUnitStart is its
    // payload_unit_start_indicator (a pointer_field comes first).
    void Take(const uint8_t* pPayload, int nLen, bool bUnitStart, const OnSection& onSection);
    // True while a section waits for the packets behind.
    bool IsUnderWay() const { return m_bUnderWay; }

private:
    // Adds bytes to the section under way; hands it on once whole. The bytes
    // used, or -1 when its length is beyond what a section may state (it is
    // dropped).
    int Continue(const uint8_t* pData, int nLen, const OnSection& onSection);
    void Drop();

    bool m_bUnderWay;
    std::vector<uint8_t> m_vecSection;
};

} // namespace StreamParser
} // namespace Kavro
