// CDecodeTimes: the decode times of the pictures a converter hands its packer,
// judged against their presentation times.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/QJAV/QJAVDecodeClock.h"
#include "convertor/BufferPool.h"
#include "package/StreamPackage.h"

namespace Kavro {
namespace StreamConvertor {

// Presentation times are the truth; some muxers bend the decode times (clamp
// the first ones to 0, leave them out on some pictures, so that they stand
// still or step back, or put them past the picture's presentation). The
// writers' clocks keep decode times rising and before presentation: where no
// decode time is left between the previous picture's and its presentation, a
// picture whose decode time breaks that is moved.
//
// The source's decode times are judged on its first pictures: the frames from
// the first picture with a presentation time on (sound and pictures, in the
// order they came) are kept (copied) until kWindowPictures such pictures are
// in, a bound on what is kept (records, bytes, a span of kWindowSpan 90 kHz
// ticks from the first picture) is reached, or the frames end. Where each of
// those pictures decodes after the one before it (or more than a second
// before it: a new clock, which the writers' clocks take as such) and not
// after its presentation, the decode times stay as they are, then and later;
// where only the first picture breaks that (a first packet without a decode
// time of its own), it alone is given one, a step before the next.
// Otherwise every picture's decode time is derived from the presentation
// times as a muxer derives it (the n-th decode time is the n-th presentation
// time in display order, the reorder depth back, CQJAVDecodeClock), the kept
// ones with the window's look-ahead, unless those presentation times are not
// steady themselves (two pictures at one time, one off the others' pace:
// stamps gone wrong, which a derivation would spread): then the decode times
// stay as they are too, for the writers' clocks to deal with as before. A
// picture without a decode time decodes at its presentation. Presentation
// times, payloads and the order of the frames never change; frames without a
// presentation time (or with stamps beyond 2^60 ticks) keep what they have.
// A picture shown before the last one handed on was decoded (the stamps
// stepped back: a splice, joined recordings) starts the judgement afresh, as
// at the first picture.
//
// Decoders hold H.264 and H.265 pictures back by the reorder count the
// sequence parameter set states (H.264's VUI max_num_reorder_frames, H.265's
// sps_max_num_reorder_pics), more where the pictures reorder further. Derived
// decode times are that many pictures back at least (x264's B-pyramid states
// 2 where two B-frames between references reorder by 1): a writer that places
// the first picture by its decode time (AVI) then shows it where a decoder
// does. The count is taken from the sets in the pictures and from those
// handed in by NoteParamSet (codec data).
class CDecodeTimes {
public:
    enum {
        kWindowPictures = 16,
        kWindowRecords = 256,
        kWindowBytes = 32 << 20,
        kWindowSpan = 4 * 90000
    };
    // Takes a frame and its source (or null) and returns the packer's result.
    using Deliver = std::function<int(const PackageFrame&, const StreamParser::FrameInfo*)>;

    CDecodeTimes() = default;
    CDecodeTimes(const CDecodeTimes&) = delete;
    CDecodeTimes& operator=(const CDecodeTimes&) = delete;

    // The next frame, in the order the reader gave it: handed to fn now, or
    // kept (PACKAGE_OK) and handed on in order when the judgement is made.
    // Returns fn's result for the frame when it went on in this call.
    int Put(const PackageFrame& frame, const StreamParser::FrameInfo* pSource, const Deliver& fn);
    // End of the frames: the kept ones go on, judged on what came.
    void Drain(const Deliver& fn);
    // Before the first frame: every frame goes on at once as it is (for a
    // packer that keeps presentation times only).
    void KeepSourceTimes() { m_bKeepSource = true; }
    // Frames kept while the judgement is pending.
    size_t Kept() const { return m_kept.size(); }
    // A parameter set NAL unit (header included) of the pictures to come; an
    // SPS that states a reorder count sets the least depth of derived times.
    void NoteParamSet(bool bHevc, const uint8_t* pNal, size_t nLen);

private:
    enum Mode { kWaiting, kLearning, kSource, kDerived };
    struct Record {
        PackageFrame frame;
        std::vector<uint8_t> data;
        std::vector<uint8_t> items; // the frame's pTag99Items
        bool bSource = false;
        StreamParser::FrameInfo source; // its pointers cleared
    };

    static bool IsPicture(const PackageFrame& frame);
    // The source's decode times of the kept pictures hold (those after the
    // first one, with bSkipFirst).
    static bool SourceTimesHold(const std::vector<Record>& kept, bool bSkipFirst);
    // Gives the first kept picture a decode time one step (the smallest
    // between the others') before the second's, not after its presentation;
    // false where the others tell no step or one of them decodes more than a
    // second before its presentation.
    static bool MendFirst(std::vector<Record>* pKept);
    // The decode time of a picture handed on.
    void NoteOut(const PackageFrame& frame);
    // The kept pictures' presentation times, in display order, are distinct
    // and a usual step apart (or whole multiples of it: pictures left out).
    static bool PresentationSteady(const std::vector<Record>& kept);
    bool Keep(const PackageFrame& frame, const StreamParser::FrameInfo* pSource);
    // Judges, times and hands on the kept frames; the last one's result.
    int Release(const Deliver& fn);
    void Derive(PackageFrame* pFrame, int64_t nAhead);
    // The SPS in front of a picture's first slice, if any, noted.
    void NoteParamSets(const PackageFrame& frame);

    Mode m_mode = kWaiting;
    bool m_bKeepSource = false;
    bool m_bAnyOut = false; // a picture went on since the last judgement
    int64_t m_nLastOut = 0; // its decode time
    std::vector<Record> m_kept;
    // The kept payloads' buffers, used again at each judgement (a splice
    // starts one): no heap grown and trimmed for every window.
    CBufferPool m_buffers;
    size_t m_nKeptBytes = 0;
    int m_nKeptPictures = 0;
    int64_t m_nWindowStart = 0;
    int m_nStatedDepth = 0; // the reorder count of the last SPS that states one
    StreamParser::CQJAVDecodeClock m_clock;
};

} // namespace StreamConvertor
} // namespace Kavro
