// CMKVCluster: the blocks of one Matroska Cluster cut into frames (no lacing,
// Xiph, fixed-size and EBML lacing), each with its track, size, offset and
// time code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kavro {
namespace StreamParser {

struct MKVBlockRecord {
    int32_t nRelativeTimecode; // the block's signed 16-bit time code
    uint32_t nTrackNumber;
    uint32_t nFrameSize;
    uint64_t nFrameOffset; // from the first byte of the Cluster's content
    bool bKeyFlag;         // SimpleBlock key-frame flag
    uint32_t nLaceIndex;   // the frame's number inside a laced block, 0 without lacing
};

class CMKVCluster {
public:
    // Walks the Cluster's content, or with bContinue the next piece of it
    // (the time code stays). The Cluster ends at the first element of the
    // Segment's level (a Cluster whose size runs over the next one ends
    // there too, whatever its size says). Returns the bytes of content taken;
    // the walk stops in front of a child that runs past the bytes given.
    // *pbEnded: the Cluster ended inside the bytes (a top-level element or
    // damage); *pbDamaged: at damage (a head that cannot be read, a block
    // that does not parse), in front of which the walk stopped.
    size_t Parse(const uint8_t* pContent, size_t nLen, bool bUnknownSize = false,
                 bool bContinue = false, bool* pbEnded = nullptr, bool* pbDamaged = nullptr);
    // The block (a SimpleBlock's content, or a Block's) at nOffset from the
    // Cluster's content; appends one record per frame. 0, or 9 for a block
    // too short for its head or whose lacing does not fit it (nothing
    // appended).
    int ParseBlock(const uint8_t* pBlock, size_t nSize, uint64_t nOffset, bool bSimple);
    // 0, or 9 when a Block in it is too short for its head (damage; the
    // records before it stay).
    int ParseBlockGroup(const uint8_t* pContent, size_t nSize, uint64_t nOffset);

    int64_t GetTimecode() const { return m_nTimecode; }
    const std::vector<MKVBlockRecord>& GetRecords() const { return m_records; }

private:
    int64_t m_nTimecode = 0;
    std::vector<MKVBlockRecord> m_records;
};

} // namespace StreamParser
} // namespace Kavro
