// CMpegStampSpans: times of MPEG-2 pictures in a container that stamps only
// some of them (several pictures cut from one PES packet), from the stamps on
// either side of them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/KeptFrame.h"
#include "StreamAnalzyer/MpegPictureOrder.h"

namespace Kavro {
namespace StreamParser {

// A stamped picture keeps its stamps. The unstamped pictures behind it are
// kept (copied) until the next stamped picture comes, then spread between
// the two in display order (temporal_reference): the picture shown e
// pictures after the first stamped one is at the first stamp plus e/n of
// the distance to the next, where the next is shown n pictures after it. So
// none lands on or past the next stamp, whatever rate the sequence header
// states. Their decode times are spread evenly between the two decode times.
// A distance of more than twice the picture step the reader holds to is a
// gap in the recording: the pictures keep that step behind the first stamp
// and the gap stays in front of the next.
//
// Pictures no next stamp dates (the end of the stream, the bounds reached,
// another codec or a frame without times coming first) keep the decode
// times the reader gave them and are shown their display distance from the
// last stamped picture at that step. Pictures before any stamp are timed as
// CMpegPictureTimes times them. At most kMaxKept pictures (a little over a
// second at the usual rates, so the pictures do not fall far behind the
// sound in the output) and kMaxKeptBytes are kept; copies handed on stay
// valid until BeginPass.
class CMpegStampSpans {
public:
    enum { kMaxKept = 32, kMaxKeptBytes = 8 * 1024 * 1024 };
    // Takes a frame and whether its PTS is its own stamp; returns the first
    // non-zero result (the frames after it are dropped).
    using Deliver = std::function<int(FrameInfo*, bool)>;

    // An MPEG-2 frame in decode order, pData/nLen its access unit. With both
    // time flags set pFrame->nDts is its decode time (with bOwnPts both its
    // stamps are its own); a frame without them goes on untimed. nDuration:
    // one picture's length as the reader steps unstamped pictures on.
    int Put(FrameInfo* pFrame, const uint8_t* pData, int nLen, int64_t nDuration, bool bOwnPts,
            const Deliver& fn);
    // Hands on the frames kept (the end of the stream, another codec).
    int Drain(const Deliver& fn);
    bool Empty() const { return m_kept.empty(); }
    // Frees the copies handed on before.
    void BeginPass() { m_handed.clear(); }
    // Moves the copies handed on, with their lifetime, to *pTo.
    void TakeHanded(std::vector<std::vector<uint8_t>>* pTo);

private:
    // Where a picture lies in decode and display order (pictures read).
    struct Place {
        int64_t nDecode = 0;
        int64_t nDisplay = 0;
    };
    struct Kept : CKeptFrame {
        Place place;
        int64_t nDuration = 0;
    };
    struct Stamped {
        int64_t nPts = 0;
        int64_t nDts = 0;
        Place place;
        int64_t nDuration = 0;
    };

    bool Keep(const FrameInfo& frame, const Place& place, int64_t nDuration);
    // Times the kept pictures, between the last stamped picture and pNext
    // (null: none dates them), and hands them on.
    int HandOn(const Stamped* pNext, const Deliver& fn);
    // A picture behind the last stamped one that no next stamp dates.
    void TimeFromLast(FrameInfo* pFrame, const Place& place, int64_t nDuration) const;

    CMpegPictureTimes m_times{false};
    int64_t m_nPictures = 0; // pictures read: the decode index of the next
    bool m_bLast = false;    // a stamped picture was read
    Stamped m_last;
    bool m_bKeeping = false; // pictures behind it are kept for the next stamp
    std::vector<Kept> m_kept;
    int64_t m_nKeptBytes = 0;
    std::vector<std::vector<uint8_t>> m_handed;
};

} // namespace StreamParser
} // namespace Kavro
