// CAudioStampCheck: the stamps of the sound a reader gives, checked against
// the samples counted before them on the way to a converter. One stamp that
// leaves the count (a packet stamped seconds late or early) is a gap or a
// step unless the next stamp agrees with the count before the odd one: then
// the odd frame is placed by the count and nothing after it moves. Otherwise
// (sound lost around it, a gap, a step, the end) it keeps its own stamp.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamConvertor {

using StreamParser::FrameInfo;

// Sound whose length its bytes tell (G.711 and PCM, rate known, not
// encrypted) is checked; everything else passes as it comes. A frame whose
// stamp leaves the count waits for the next stamped frame of the sound (the
// frames sharing its stamp with it): at most one stamp's frames are held, and
// other frames pass them meanwhile.
class CAudioStampCheck {
public:
    // Takes a frame to convert; its result, when not 0, stops the input.
    using Sink = std::function<int(FrameInfo*)>;

    // Hands the frame on now, or holds it; frames held before go out first
    // once this one tells where they belong. The first result not 0.
    int Input(const FrameInfo& frame, const Sink& sink);
    // End of the sound: frames still held have no later stamp that follows
    // the count and go out at their own stamp.
    int Flush(const Sink& sink);
    size_t HeldFrames() const { return m_held.size(); }

    // Stamps within this of the count are its jitter: half a frame, at
    // least 2 ms of 90 kHz ticks (stamps rounded to milliseconds).
    static int64_t Tolerance(int64_t nFrameTicks);

private:
    struct Held {
        FrameInfo frame; // its payload points into body
        std::vector<uint8_t> body;
        int64_t nTicks;
    };
    // The frame's stamp and length in 90 kHz ticks; false for frames that
    // are not checked.
    bool Measure(const FrameInfo& frame, int64_t* pnStamp, int64_t* pnTicks) const;
    bool SameFormat(const FrameInfo& frame) const;
    void StartLine(const FrameInfo& frame, int64_t nStamp, int64_t nTicks);
    bool Hold(const FrameInfo& frame, int64_t nTicks);
    // Hands the held frames on: at their own stamps when confirmed, else
    // one after the other from where the count put the first.
    int Release(bool bConfirmed, const Sink& sink);

    bool m_bLine = false; // a count to check against
    int m_nCoding = 0;
    int m_nRate = 0;
    int m_nChannels = 0;
    int64_t m_nNext = 0;      // where the next frame starts by the count
    int64_t m_nLastStamp = 0; // the last stamp seen on the line
    std::vector<Held> m_held;
    int64_t m_nHeldStamp = 0; // their stamp
    int64_t m_nHeldAt = 0;    // where the count put the first of them
    int64_t m_nHeldTicks = 0; // how long they sound together
    size_t m_nHeldBytes = 0;
    // Bounds on the frames that share a held stamp; past them the stamp stands.
    enum { kMaxHeldFrames = 64, kMaxHeldBytes = 1024 * 1024 };
};

} // namespace StreamConvertor
} // namespace Kavro
