// CLeadSound: sound frames held as they came (their bytes copied) until the
// output can take them; while no picture has come, the front goes once it
// lies further ahead of the newest frame than any output keeps before its
// first picture, and at that picture what ends before the lead it keeps, so
// that a long lead is not coded anew only to be cut.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamConvertor {

class CLeadSound {
public:
    struct Held {
        StreamParser::FrameInfo frame; // pFrameBody points into body once handed out
        std::vector<uint8_t> body;
    };

    // The span kept while the front may go: the 300 s an output keeps ahead
    // of its first picture, and 2 s for the sound a source gives ahead of a
    // picture of the same time. The bytes the holder lets it grow to: as
    // many as the sound held after coding may take.
    enum : int64_t {
        kMaxLeadTicks = int64_t(302) * 90000,
        kMaxBytes = int64_t(64) * 1024 * 1024,
        // How far the frames before may still have run past a frame's stamp
        // (their stamps' jitter) once they went by the span above, which
        // lets the frames of one packet, sharing its stamp, go together.
        kJitterTicks = 90000 / 10
    };

    // Copies the frame in (no pointer into the caller's buffers kept); with
    // bTrim, lets go of the frames that start more than the span before it.
    void Put(const StreamParser::FrameInfo& frame, bool bTrim);
    // Once the first picture tells where the kept lead starts: lets go of
    // the frames, oldest first, that end by nFrom less the jitter (each
    // starts at its stamp or where the one before ends, if later; pfnTicks
    // gives its length). A frame of unknown length ends the walk.
    void KeepFrom(int64_t nFrom,
                  const std::function<int64_t(const StreamParser::FrameInfo&)>& pfnTicks);
    bool Empty() const { return m_held.empty(); }
    size_t Count() const { return m_held.size(); }
    size_t Bytes() const { return m_nBytes; }
    // The frames held, oldest first, their bodies in place; the hold is empty
    // after.
    std::deque<Held> Take();

private:
    static int64_t TimeOf(const StreamParser::FrameInfo& frame);

    std::deque<Held> m_held;
    size_t m_nBytes = 0;
};

} // namespace StreamConvertor
} // namespace Kavro
