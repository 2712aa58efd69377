// The EBML readers of the Matroska file parser: variable-length integers,
// element heads, the EBML header's DocType and the SeekHead list. They read
// bytes already in memory and never past the length they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kavro {
namespace StreamParser {

// Element ids the parser looks for (with their length-marker bits).
enum MKVElementId : uint32_t {
    MKV_ID_EBML = 0x1A45DFA3,
    MKV_ID_DOCTYPE = 0x4282,
    MKV_ID_SEGMENT = 0x18538067,
    MKV_ID_SEEKHEAD = 0x114D9B74,
    MKV_ID_SEEK = 0x4DBB,
    MKV_ID_SEEKID = 0x53AB,
    MKV_ID_SEEKPOSITION = 0x53AC,
    MKV_ID_INFO = 0x1549A966,
    MKV_ID_TIMECODESCALE = 0x2AD7B1,
    MKV_ID_TRACKS = 0x1654AE6B,
    MKV_ID_CLUSTER = 0x1F43B675,
    MKV_ID_CUES = 0x1C53BB6B,
    MKV_ID_ATTACHMENTS = 0x1941A469,
    MKV_ID_CHAPTERS = 0x1043A770,
    MKV_ID_TAGS = 0x1254C367,
};

// Length of the vint that begins with this byte (1 + its leading zero bits),
// 0 for a zero byte, which has no marker bit.
int EbmlVintLength(uint8_t byFirst);
// The element id at p (marker bits kept, 1 to 4 bytes): the id, 0 when
// nAvail holds none. *pnLen gets its length when given.
uint32_t ReadEbmlId(const uint8_t* p, size_t nAvail, int* pnLen = nullptr);
// The unsigned vint at p (marker bit cleared): its length 1 to 8, 0 when
// nAvail holds none or the first byte is 0.
int ReadEbmlVint(const uint8_t* p, size_t nAvail, uint64_t* pValue);
// The signed vint of EBML lacing: the unsigned value minus 2^(7n-1) - 1.
// Its length, 0 as above (the output then stays).
int ReadEbmlSignedVint(const uint8_t* p, size_t nAvail, int64_t* pValue);
// A big-endian unsigned value of nLen bytes (at most the last 8 count).
uint64_t ReadEbmlUInt(const uint8_t* p, size_t nLen);

// The head of one element.
struct EbmlElement {
    uint32_t nId;
    int nHeadLen;      // id and size
    uint64_t nSize;    // content; for an unknown size, what is left of nAvail
    bool bUnknownSize; // all size bits set
};
// False when the head does not fit in nAvail or is damaged.
bool ReadEbmlElement(const uint8_t* p, size_t nAvail, EbmlElement* pElement);

class CMKVEbmlHeader {
public:
    CMKVEbmlHeader();
    virtual ~CMKVEbmlHeader() {}
    // The EBML header's content. 0.
    int Parse(const uint8_t* pContent, size_t nLen);
    // Terminated; a longer DocType is cut to the field.
    const char* GetDocType() const { return m_szDocType; }

private:
    char m_szDocType[10];
};

// The (SeekPosition, SeekID) pairs of a SeekHead, in file order.
class CMKVSeekHead {
public:
    enum { kMaxEntries = 4096 };

    // The SeekHead's content; a SeekID stays in force until the next one.
    int Parse(const uint8_t* pContent, size_t nLen);
    // The position of the first pair naming the id, or -1.
    int64_t FindPosition(uint32_t nId) const;
    size_t GetCount() const { return m_entries.size(); }

private:
    struct Entry {
        uint64_t nPosition;
        uint32_t nId;
    };
    std::vector<Entry> m_entries;
    uint32_t m_nCurId = 0;
};

} // namespace StreamParser
} // namespace Kavro
