// What the recovery's rooms share and no caller sees: the window of the file
// (where the data is), a unit as the unit readers leave it, a picture the
// clock holds, the parameter sets read, one region's walk, and the few
// helpers each room needs. Only the MdatRecovery*.cpp files include it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "FileAnalzyer/MP4/MdatRecovery.h"

namespace Kavro {
namespace StreamParser {

namespace MdatParts {

const uint8_t kStartCode[4] = {0, 0, 0, 1};
// Bytes of a unit's head copied for the header readers.
const int kHeadCopy = 320;

inline uint32_t ReadLength(const uint8_t* p, int nSize)
{
    uint32_t n = 0;
    for (int i = 0; i < nSize; ++i)
        n = (n << 8) | p[i];
    return n;
}

inline bool IsPcm(int nEncode)
{
    return nEncode == ENCODE_AUDIO_PCM16 || nEncode == ENCODE_AUDIO_PCM8 ||
           nEncode == ENCODE_AUDIO_G711A || nEncode == ENCODE_AUDIO_G711U;
}

} // namespace MdatParts

// A window of the file: the bytes around the walk, read once.
class CMdatRecovery::CWindow {
public:
    CWindow(const ReadFn& read, uint64_t nEnd) : m_read(read), m_nEnd(nEnd) {}
    // The next region's end: the bytes held are read anew.
    void SetEnd(uint64_t nEnd)
    {
        m_nEnd = nEnd;
        m_nBase = 0;
        m_nHave = 0;
    }
    bool Init()
    {
        // Left unset: each byte is read before it is looked at.
        m_bytes.reset(new (std::nothrow) uint8_t[kWindow]);
        return m_bytes != nullptr;
    }
    // nLen bytes at nOffset (nLen at most half the window), or null when the
    // region ends before them.
    const uint8_t* Get(uint64_t nOffset, int nLen)
    {
        if (nLen <= 0 || nLen > kWindow / 2 || nOffset > m_nEnd ||
            static_cast<uint64_t>(nLen) > m_nEnd - nOffset)
            return nullptr;
        if (nOffset < m_nBase || nOffset + static_cast<uint64_t>(nLen) > m_nBase + m_nHave) {
            if (m_bKeep && m_nHave > 0) {
                // A look away from the bytes held, the window kept for the
                // looks that come back to them.
                try {
                    m_side.resize(static_cast<size_t>(nLen));
                } catch (const std::bad_alloc&) {
                    return nullptr;
                }
                return m_read(nOffset, m_side.data(), nLen) ? m_side.data() : nullptr;
            }
            const uint64_t nWant = std::min<uint64_t>(kWindow, m_nEnd - nOffset);
            m_nBase = nOffset;
            m_nHave = 0;
            if (!m_read(nOffset, m_bytes.get(), static_cast<int>(nWant)))
                return nullptr;
            m_nHave = nWant;
        }
        return m_bytes.get() + (nOffset - m_nBase);
    }
    // As many bytes as there are up to nLen (at least one).
    const uint8_t* GetUpTo(uint64_t nOffset, int nLen, int* pnGot)
    {
        if (nOffset >= m_nEnd)
            return nullptr;
        *pnGot =
            static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(nLen), m_nEnd - nOffset));
        return Get(nOffset, *pnGot);
    }
    uint64_t End() const { return m_nEnd; }
    // Whether the window stays where it was first read: for a scan of its
    // start whose units' lengths lead far ahead and back again.
    void KeepPlace(bool bKeep) { m_bKeep = bKeep; }
    // Bytes held from nOffset on, up to nLen: what can be looked at without
    // a read (none read again).
    int HeldFrom(uint64_t nOffset, int nLen) const
    {
        if (nOffset < m_nBase || nOffset >= m_nBase + m_nHave)
            return 0;
        return static_cast<int>(
            std::min<uint64_t>(static_cast<uint64_t>(nLen), m_nBase + m_nHave - nOffset));
    }

private:
    const ReadFn& m_read;
    uint64_t m_nEnd;
    uint64_t m_nBase = 0;
    uint64_t m_nHave = 0;
    bool m_bKeep = false;
    std::unique_ptr<uint8_t[]> m_bytes;
    std::vector<uint8_t> m_side; // the bytes of the last look away
};

struct CMdatRecovery::Unit {
    uint64_t nPos = 0; // of its length prefix
    uint32_t nLen = 0; // of the unit behind the prefix
    int nType = 0;
    bool bVcl = false;
    bool bFirstOfPicture = false; // a slice that begins its picture
    bool bStartsAu = false;       // a unit that begins the next access unit
    bool bSps = false;
    bool bKey = false;   // an IDR (H.264) or IRAP (H.265) slice
    bool bRef = false;   // H.264: a reference picture's slice
    bool bIntra = false; // H.264: an I (or SI) slice
    // H.264: SEI whose first messages (those in its head) hold a recovery
    // point: the I picture it goes with opens a group decoders can start at.
    bool bRecoveryPoint = false;
    // A picture's first slice: H.264 frame_num, H.265 POC lsb; -1 unknown.
    int nFrameNum = -1;
    int nLog2MaxFrameNum = 0;                  // bits of that number
    uint8_t abyHead[4 + MdatParts::kHeadCopy]; // start code and the unit's first bytes
    int nHead = 0;
};

struct CMdatRecovery::Pending {
    uint64_t nOffset;
    uint32_t nStored;
    uint32_t nDelivered;
    bool bKey; // an IDR or IRAP picture: the pictures before it are shown before it
    // A picture that starts a group (a key picture, or an H.264 I picture
    // with a recovery point): the groups' spacing is measured between them.
    bool bGroup;
    // A key picture after bytes the walk could not read: the picture slots
    // from the key picture before it (lost ones among them, as the bytes
    // lost and the groups' length tell), 0 unknown.
    int64_t nSlotsFromKey;
    // Those slots the bytes lost alone told: the sound stored after the key
    // picture may show them wrong by a few.
    bool bSlotsGuessed;
};

struct CMdatRecovery::HeldPicture {
    FrameInfo frame;
    Pending pending;
};

struct CMdatRecovery::Params {
    CH264ESParser h264;
    CH265ESParser h265;
    int32_t anSpsMbs[32]; // H.264: macroblocks of each SPS's frame, 0 unknown
    int8_t anLog2MaxFrameNum[32];
    int16_t anPpsSps[256]; // the SPS of each PPS, -1 unknown
    bool abHevcSps[16];
    int16_t anHevcPpsSps[64];
    // H.265: what a slice header holds before its POC.
    int8_t anHevcLog2MaxPocLsb[16];
    bool abHevcSeparatePlanes[16];
    int8_t anHevcExtraBits[64]; // num_extra_slice_header_bits, +8 with output_flag_present
    int nWidth = 0;             // of the last SPS read
    int nHeight = 0;
    Params()
    {
        std::fill(std::begin(anSpsMbs), std::end(anSpsMbs), 0);
        std::fill(std::begin(anLog2MaxFrameNum), std::end(anLog2MaxFrameNum), int8_t(0));
        std::fill(std::begin(anPpsSps), std::end(anPpsSps), int16_t(-1));
        std::fill(std::begin(abHevcSps), std::end(abHevcSps), false);
        std::fill(std::begin(anHevcPpsSps), std::end(anHevcPpsSps), int16_t(-1));
        std::fill(std::begin(anHevcLog2MaxPocLsb), std::end(anHevcLog2MaxPocLsb), int8_t(0));
        std::fill(std::begin(abHevcSeparatePlanes), std::end(abHevcSeparatePlanes), false);
        std::fill(std::begin(anHevcExtraBits), std::end(anHevcExtraBits), int8_t(0));
    }
};

// One region's walk: where it is, and what the bytes before were.
struct CMdatRecovery::RegionWalk {
    uint64_t nStart = 0; // of the region
    uint64_t nEnd = 0;
    uint64_t nPos = 0;
    uint64_t nSkipStart = 0; // where the bytes nothing reads began
    bool bSkipping = false;
    bool bRunStart = true;         // the next unit opens a run of pictures
    uint64_t nChosen = UINT64_MAX; // where FindResume found the pictures resume
    // Progress told: over all regions, the bytes before this one.
    std::atomic<int32_t>* pnProgress = nullptr;
    uint64_t nDone = 0;
    uint64_t nTotal = 0;
    uint64_t nLastProgress = 0;
};

} // namespace StreamParser
} // namespace Kavro
