// CTimeInterleave: puts the units a writer makes of its pictures and sound
// (tags, frames) into time order before they go into the file, for formats
// that players read front to back by time (FLV, ASF). A source may give one
// kind far ahead of the other (sound that an edit list starts 70 s into the
// pictures comes with the first picture); written as it came, the first
// times a reader sees are far apart and it takes the earlier ones for
// wrapped clocks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace Kavro {
namespace StreamPackage {

class CTimeInterleave {
public:
    enum { kVideo = 0, kAudio = 1, kKinds = 2 };
    // A unit goes out once nothing of the other kind can come before it:
    // that kind reached its time, or it sends nothing (never came, or the
    // stall count of this kind came since its last: kStallUnits in a file,
    // kLiveStallUnits, a second or so, where a live stream must not wait
    // long). Bounded: units held beyond kMaxHeldBytes, or kMaxSpanMs behind
    // the newest of their kind, go out as they are.
    enum : int64_t {
        kMaxSpanMs = 300 * 1000,
        kMaxHeldBytes = int64_t(64) * 1024 * 1024,
        kStallUnits = 250,
        kLiveStallUnits = 30
    };
    explicit CTimeInterleave(int64_t nStallUnits = kStallUnits) : m_nStallUnits(nStallUnits) {}
    // The writer of one unit: its kind, bytes and the caller's tag (a
    // number it gave with Push). False stops the release.
    using Writer = std::function<bool(int nKind, const uint8_t* pData, size_t nLen, int64_t nTag)>;

    // A kind that will come (the file declared it), though none did yet:
    // the other kind waits for it as for one that came.
    void Expect(int nKind);
    // Takes a unit of kind at nMs (a kind's times do not go back: an earlier
    // one counts as the last one's), then writes what may go. False when
    // the writer failed or the copy could not be made.
    bool Push(int nKind, int64_t nMs, const uint8_t* pData, size_t nLen, int64_t nTag,
              const Writer& write);
    // Writes every unit held, in time order.
    bool Flush(const Writer& write);
    bool Empty() const { return m_held[0].empty() && m_held[1].empty(); }
    size_t HeldBytes() const { return m_nHeldBytes; }

private:
    struct Unit {
        int64_t nMs;
        uint64_t nOrder; // pushes before it: equal times keep the order they came in
        int64_t nTag;
        std::vector<uint8_t> data;
    };
    bool Release(const Writer& write, bool bAll);
    // Whether a unit of nKind at nMs, ahead of all held of its kind, may go
    // now.
    bool MayGo(int nKind, int64_t nMs) const;
    int64_t m_nStallUnits;
    std::deque<Unit> m_held[kKinds];
    size_t m_nHeldBytes = 0;
    uint64_t m_nPushes = 0;
    bool m_bSeen[kKinds] = {false, false};
    int64_t m_nLast[kKinds] = {0, 0};  // the newest time pushed of each kind
    int64_t m_nSince[kKinds] = {0, 0}; // units of the other kind since its last
};

} // namespace StreamPackage
} // namespace Kavro
