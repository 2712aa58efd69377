// The converter's judgement of a source's decode times: B-frame streams whose
// muxer clamped, left out or misplaced the first decode times, and streams
// whose decode times are right, each with sound between the pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ESParse/H264TestStreams.h"
#include "ESParse/H265TestNal.h"
#include "convertor/DecodeTimes.h"

using Kavro::StreamConvertor::CDecodeTimes;
using Kavro::StreamParser::FrameInfo;

namespace {

const int64_t kFrame = 3600; // 25 pictures a second in 90 kHz ticks
const int64_t kBase = 900000;

struct Stamp {
    int64_t nPts = 0;
    int64_t nDts = 0;
    bool bDts = true;
};

// Display index of the picture decoded at nDecode: I, then P B B groups.
int64_t DisplayIndex(int nDecode)
{
    if (nDecode == 0)
        return 0;
    const int nGroup = (nDecode - 1) / 3;
    const int nPlace = (nDecode - 1) % 3;
    return nPlace == 0 ? 3 * nGroup + 3 : 3 * nGroup + nPlace;
}

// A muxer's times of such a stream: decoded two pictures before shown.
std::vector<Stamp> RightTimes(int nCount)
{
    std::vector<Stamp> v;
    for (int i = 0; i < nCount; ++i) {
        Stamp s;
        s.nPts = kBase + DisplayIndex(i) * kFrame;
        s.nDts = kBase + (i - 2) * kFrame;
        v.push_back(s);
    }
    return v;
}

using Bend = std::function<void(std::vector<Stamp>*)>;

struct Source {
    const char* name;
    Bend bend;
    bool bRight; // the decode times stay as they are
};

const Source kSources[] = {
    {"right", [](std::vector<Stamp>*) {}, true},
    // The muxer clamps the decode times before the first presentation to it.
    {"clamped at the start",
     [](std::vector<Stamp>* v) {
         for (Stamp& s : *v)
             s.nDts = std::max(s.nDts, kBase);
     },
     false},
    // The first two pictures carry their presentation time only.
    {"references without a decode time",
     [](std::vector<Stamp>* v) {
         (*v)[0].bDts = (*v)[1].bDts = false;
     },
     false},
    {"zero at the start",
     [](std::vector<Stamp>* v) {
         (*v)[0].nDts = (*v)[1].nDts = 0;
     },
     false},
    {"past the presentation",
     [](std::vector<Stamp>* v) {
         (*v)[5].nDts = (*v)[5].nPts + kFrame;
     },
     false},
    // Without B frames decode and presentation are one.
    {"in display order",
     [](std::vector<Stamp>* v) {
         for (size_t i = 0; i < v->size(); ++i)
             (*v)[i].nPts = (*v)[i].nDts = kBase + int64_t(i) * kFrame;
     },
     true},
    {"in display order, presentation only",
     [](std::vector<Stamp>* v) {
         for (size_t i = 0; i < v->size(); ++i) {
             (*v)[i].nPts = kBase + int64_t(i) * kFrame;
             (*v)[i].bDts = false;
         }
     },
     true},
    // Stamps gone wrong with both clocks (a reader's or a muxer's slip): the
    // presentation times are not to be derived from; the writers' clocks
    // take the decode times as before.
    {"two pictures at one time",
     [](std::vector<Stamp>* v) {
         (*v)[5] = (*v)[4];
     },
     true},
    // The same at the start: the first decode time is not mended either.
    {"two pictures at one time at the start",
     [](std::vector<Stamp>* v) {
         (*v)[1] = (*v)[0];
     },
     true},
    {"one picture off the pace",
     [](std::vector<Stamp>* v) {
         (*v)[4].nPts += kFrame / 3;
         (*v)[4].nDts = (*v)[6].nDts + kFrame / 3;
     },
     true},
    // Joined recordings: from picture 7 on both clocks restart 20 s back.
    {"new clock",
     [](std::vector<Stamp>* v) {
         for (size_t i = 7; i < v->size(); ++i) {
             (*v)[i].nPts -= 20 * 90000;
             (*v)[i].nDts -= 20 * 90000;
         }
     },
     true},
};

struct Delivered {
    PackageFrame frame;
    std::vector<uint8_t> data;
    bool bSource = false;
    int64_t nSourcePts = 0;
};

struct Sink {
    std::vector<Delivered> frames;
    CDecodeTimes::Deliver Recorder()
    {
        return [this](const PackageFrame& f, const FrameInfo* pSource) {
            Delivered d;
            d.frame = f;
            // Large payloads (the byte bound) are not compared.
            if (f.pData && f.nDataLen <= 64)
                d.data.assign(f.pData, f.pData + f.nDataLen);
            d.bSource = pSource != nullptr;
            d.nSourcePts = pSource ? pSource->nPts : 0;
            frames.push_back(d);
            return 0;
        };
    }
};

PackageFrame Picture(const Stamp& s, const std::vector<uint8_t>& data)
{
    PackageFrame f;
    memset(&f, 0, sizeof(f));
    f.nStructSize = PACKAGE_FRAME_SIZE;
    f.nFrameType = PACKAGE_FRAME_VIDEO;
    f.pData = data.data();
    f.nDataLen = uint32_t(data.size());
    f.nTimeFlags = PACKAGE_TIME_PTS | (s.bDts ? PACKAGE_TIME_DTS : 0);
    f.nPts = s.nPts;
    f.nDts = s.bDts ? s.nDts : 0;
    return f;
}

PackageFrame Sound(int64_t nPts, const std::vector<uint8_t>& data)
{
    PackageFrame f;
    memset(&f, 0, sizeof(f));
    f.nStructSize = PACKAGE_FRAME_SIZE;
    f.nFrameType = PACKAGE_FRAME_AUDIO;
    f.pData = data.data();
    f.nDataLen = uint32_t(data.size());
    f.nTimeFlags = PACKAGE_TIME_PTS;
    f.nPts = nPts;
    return f;
}

// Each picture followed by a sound frame; payloads name the frame (a scratch
// buffer overwritten after each call: kept frames must hold copies).
void PutAll(CDecodeTimes* pTimes, const std::vector<Stamp>& stamps, Sink* pSink)
{
    std::vector<uint8_t> scratch(8);
    for (size_t i = 0; i < stamps.size(); ++i) {
        std::fill(scratch.begin(), scratch.end(), uint8_t(2 * i));
        EXPECT_EQ(0, pTimes->Put(Picture(stamps[i], scratch), nullptr, pSink->Recorder()));
        std::fill(scratch.begin(), scratch.end(), uint8_t(2 * i + 1));
        FrameInfo source;
        memset(&source, 0, sizeof(source));
        source.nPts = stamps[i].nPts;
        EXPECT_EQ(0, pTimes->Put(Sound(stamps[i].nPts, scratch), &source, pSink->Recorder()));
        std::fill(scratch.begin(), scratch.end(), uint8_t(0xEE));
    }
}

// Every stamp through a fresh CDecodeTimes, then what it holds back drained.
void PutAllAndDrain(const std::vector<Stamp>& stamps, Sink* pSink)
{
    CDecodeTimes times;
    PutAll(&times, stamps, pSink);
    times.Drain(pSink->Recorder());
}

// Every source, shorter than the window and longer: the frames come out
// whole and in order, each picture at its presentation time; decode times
// the muxer bent are derived as a muxer derives them (the n-th presentation
// time in display order, one picture back: the depth these B frames show),
// right ones stay.
TEST(DecodeTimes, PicturesKeepTheirPresentationTimes)
{
    for (int nCount : {10, 40}) {
        for (const Source& src : kSources) {
            SCOPED_TRACE(std::string(src.name) + ", " + std::to_string(nCount) + " pictures");
            std::vector<Stamp> stamps = RightTimes(nCount);
            src.bend(&stamps);
            Sink sink;
            PutAllAndDrain(stamps, &sink);
            ASSERT_EQ(sink.frames.size(), 2 * stamps.size());
            std::vector<int64_t> display;
            for (const Stamp& s : stamps)
                display.push_back(s.nPts);
            std::sort(display.begin(), display.end());
            for (size_t i = 0; i < stamps.size(); ++i) {
                const Delivered& pic = sink.frames[2 * i];
                const Delivered& snd = sink.frames[2 * i + 1];
                ASSERT_EQ(pic.frame.nFrameType, PACKAGE_FRAME_VIDEO) << "frame " << 2 * i;
                EXPECT_EQ(pic.data, std::vector<uint8_t>(8, uint8_t(2 * i))) << "picture " << i;
                EXPECT_EQ(snd.data, std::vector<uint8_t>(8, uint8_t(2 * i + 1))) << "sound " << i;
                EXPECT_TRUE(snd.bSource);
                EXPECT_EQ(snd.nSourcePts, stamps[i].nPts);
                EXPECT_EQ(snd.frame.nPts, stamps[i].nPts);
                EXPECT_EQ(pic.frame.nPts, stamps[i].nPts) << "picture " << i;
                if (src.bRight) {
                    EXPECT_EQ(pic.frame.nTimeFlags & PACKAGE_TIME_DTS,
                              stamps[i].bDts ? uint32_t(PACKAGE_TIME_DTS) : 0u);
                    if (stamps[i].bDts) {
                        EXPECT_EQ(pic.frame.nDts, stamps[i].nDts) << "picture " << i;
                    }
                    continue;
                }
                ASSERT_TRUE(pic.frame.nTimeFlags & PACKAGE_TIME_DTS);
                EXPECT_EQ(pic.frame.nDts, display[i] - kFrame) << "picture " << i;
            }
        }
    }
}

// Right decode times but for one odd start (the first picture without one,
// or decoded at its presentation), and stamps that step back 0.6 s at a
// splice: the source's decode times are kept wherever they hold, and the
// first picture is decoded a step before the second. The opposite inputs
// (decode times bent on more pictures) are derived, as in the test above.
TEST(DecodeTimes, OneOddStartAndASpliceKeepTheSourceTimes)
{
    const int nSplice = 19;
    const int64_t nBack = 15 * kFrame;
    const Bend none = [](std::vector<Stamp>*) {};
    const Bend noDts = [](std::vector<Stamp>* v) { (*v)[0].bDts = false; };
    const Bend atPts = [](std::vector<Stamp>* v) { (*v)[0].nDts = (*v)[0].nPts; };
    const struct {
        const char* name;
        bool bSplice; // both clocks step back from picture nSplice on
        Bend start;
    } cases[] = {
        {"first picture without a decode time", false, noDts},
        {"first picture decoded at its presentation", false, atPts},
        {"a splice 0.6 s back", true, none},
        {"a splice after a first picture without a decode time", true, noDts},
        {"a splice after a first picture decoded at its presentation", true, atPts},
    };
    for (const auto& c : cases) {
        for (int nCount : {10, 40}) {
            if (c.bSplice && nCount <= nSplice)
                continue;
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(nCount) + " pictures");
            std::vector<Stamp> right = RightTimes(nCount);
            for (size_t i = nSplice; c.bSplice && i < right.size(); ++i) {
                right[i].nPts -= nBack;
                right[i].nDts -= nBack;
            }
            std::vector<Stamp> stamps = right;
            c.start(&stamps);
            Sink sink;
            PutAllAndDrain(stamps, &sink);
            ASSERT_EQ(sink.frames.size(), 2 * stamps.size());
            for (size_t i = 0; i < stamps.size(); ++i) {
                const PackageFrame& pic = sink.frames[2 * i].frame;
                EXPECT_EQ(pic.nPts, right[i].nPts) << "picture " << i;
                ASSERT_TRUE(pic.nTimeFlags & PACKAGE_TIME_DTS) << "picture " << i;
                EXPECT_EQ(pic.nDts, right[i].nDts) << "picture " << i;
            }
        }
    }
}

// The frames wait only while the decode times are judged: frames before the
// first picture with a presentation time go on at once, the others until
// kWindowPictures pictures are in, then each as it comes.
TEST(DecodeTimes, FramesWaitOnlyForTheJudgement)
{
    std::vector<uint8_t> data(4, 7);
    CDecodeTimes times;
    Sink sink;
    ASSERT_EQ(0, times.Put(Sound(kBase - 9000, data), nullptr, sink.Recorder()));
    PackageFrame untimed = Picture(Stamp(), data);
    untimed.nTimeFlags = 0;
    ASSERT_EQ(0, times.Put(untimed, nullptr, sink.Recorder()));
    EXPECT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(times.Kept(), 0u);

    const std::vector<Stamp> stamps = RightTimes(CDecodeTimes::kWindowPictures + 1);
    for (int i = 0; i + 1 < CDecodeTimes::kWindowPictures; ++i)
        ASSERT_EQ(0, times.Put(Picture(stamps[size_t(i)], data), nullptr, sink.Recorder()));
    EXPECT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(times.Kept(), size_t(CDecodeTimes::kWindowPictures - 1));
    ASSERT_EQ(0, times.Put(Picture(stamps[CDecodeTimes::kWindowPictures - 1], data), nullptr,
                           sink.Recorder()));
    EXPECT_EQ(sink.frames.size(), size_t(2 + CDecodeTimes::kWindowPictures));
    EXPECT_EQ(times.Kept(), 0u);
    ASSERT_EQ(0, times.Put(Picture(stamps.back(), data), nullptr, sink.Recorder()));
    EXPECT_EQ(sink.frames.size(), size_t(3 + CDecodeTimes::kWindowPictures));
}

// What is kept is bounded: pictures far apart (a low rate) are not waited
// for beyond the span, nor sound beyond the count of records, nor bytes
// beyond their bound; the frame that finds the window full follows the kept
// ones, and the decode times are judged on what was kept.
TEST(DecodeTimes, WhatIsKeptIsBounded)
{
    struct Case {
        const char* name;
        std::function<void(CDecodeTimes*, Sink*)> put;
        size_t nDelivered; // once the window let go
    };
    static std::vector<uint8_t> small(4, 1);
    static std::vector<uint8_t> big(CDecodeTimes::kWindowBytes / 2 + 1, 2);
    const Case cases[] = {
        {"low rate",
         [](CDecodeTimes* t, Sink* s) {
             // Shown 0, 2 and 5 s in, the second decode time clamped to the
             // first: the third picture lies beyond the span.
             for (int64_t nSecond : {0, 2, 5}) {
                 Stamp st;
                 st.nPts = kBase + nSecond * 90000;
                 st.nDts = nSecond == 2 ? kBase : st.nPts;
                 t->Put(Picture(st, small), nullptr, s->Recorder());
             }
         },
         3},
        {"records",
         [](CDecodeTimes* t, Sink* s) {
             Stamp st;
             st.nPts = st.nDts = kBase;
             t->Put(Picture(st, small), nullptr, s->Recorder());
             for (int i = 0; i < CDecodeTimes::kWindowRecords; ++i)
                 t->Put(Sound(kBase + i * 1920, small), nullptr, s->Recorder());
         },
         size_t(CDecodeTimes::kWindowRecords) + 1},
        {"bytes",
         [](CDecodeTimes* t, Sink* s) {
             Stamp st;
             st.nPts = st.nDts = kBase;
             for (int i = 0; i < 3; ++i) {
                 t->Put(Picture(st, big), nullptr, s->Recorder());
                 st.nPts = st.nDts = st.nPts + kFrame;
             }
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDecodeTimes times;
        Sink sink;
        c.put(&times, &sink);
        EXPECT_EQ(sink.frames.size(), c.nDelivered);
        EXPECT_EQ(times.Kept(), 0u);
        for (size_t i = 1; i < sink.frames.size(); ++i)
            if (sink.frames[i].frame.nFrameType == PACKAGE_FRAME_VIDEO &&
                sink.frames[i - 1].frame.nFrameType == PACKAGE_FRAME_VIDEO) {
                EXPECT_GT(sink.frames[i].frame.nDts, sink.frames[i - 1].frame.nDts) << i;
                EXPECT_LE(sink.frames[i].frame.nDts, sink.frames[i].frame.nPts) << i;
            }
    }
}

// Stamps at the ends of the 64-bit range (damaged input) go on as they are,
// for the writers' clocks to bound, without overflowing the judgement.
TEST(DecodeTimes, StampsAtTheEndsOfTheRangeGoOnAsTheyAre)
{
    std::vector<uint8_t> data(4, 5);
    const int64_t anStamps[] = {INT64_MAX, INT64_MIN, 0, INT64_MAX - 1, -1, INT64_MIN + 1};
    CDecodeTimes times;
    Sink sink;
    for (int64_t nStamp : anStamps) {
        Stamp s;
        s.nPts = nStamp;
        s.nDts = -(nStamp / 2);
        times.Put(Picture(s, data), nullptr, sink.Recorder());
    }
    times.Drain(sink.Recorder());
    ASSERT_EQ(sink.frames.size(), std::size(anStamps));
    for (size_t i = 0; i < std::size(anStamps); ++i)
        EXPECT_EQ(sink.frames[i].frame.nPts, anStamps[i]);
}

// Display index of the picture decoded at nDecode in groups of nGroup
// pictures after the first: the reference, then the B-frames in the order
// given (display places within the group, 1-based).
int64_t GroupDisplayIndex(int nDecode, int nGroup, const std::vector<int>& bOrder)
{
    if (nDecode == 0)
        return 0;
    const int nAt = (nDecode - 1) / nGroup;
    const int nPlace = (nDecode - 1) % nGroup;
    return int64_t(nAt) * nGroup + (nPlace == 0 ? nGroup : bOrder[size_t(nPlace - 1)]);
}

// Pictures with their presentation times only (as Matroska stores them):
// the decode times are derived, as many pictures back as a decoder holds
// them: what the pictures' order shows (I0 P4 B2 b1 b3, a B-pyramid: 2;
// I0 P3 b1 b2: 1), or the reorder count the stream's SPS states where that
// is more (x264 states 2 for its pyramid with two B-frames, which reorder
// by 1). An SPS that states less, or none, or pictures in display order
// leave the depth to the order.
TEST(DecodeTimes, DerivedTimesFollowTheReorderDepthAndTheStatedCount)
{
    using Kavro::StreamParser::ENCODE_VIDEO_H264;
    using Kavro::StreamParser::ENCODE_VIDEO_H264_ALT;
    using Kavro::StreamParser::ENCODE_VIDEO_H265;
    enum Sets { kNone, kAvcStates0, kAvcStates1, kAvcStates2, kAvcUnstated, kHevcStates2 };
    // The SPS, start code first; none for kNone.
    const auto spsOf = [](Sets sets) {
        if (sets == kNone)
            return std::vector<uint8_t>();
        if (sets == kHevcStates2)
            return H265Test::sps(H265Test::SpsOptions()); // sps_max_num_reorder_pics 2
        H264Test::Sps sps;
        sps.profile = 100;
        sps.pocType = 0;
        sps.refFrames = 4;
        sps.vui = true;
        sps.maxReorder = sets == kAvcStates0   ? 0
                         : sets == kAvcStates1 ? 1
                         : sets == kAvcStates2 ? 2
                                               : -1;
        return H264Test::sps(sps);
    };
    const struct {
        const char* name;
        int nGroup;
        std::vector<int> bOrder;
        Sets sets;
        bool bCodecData; // the sets come as codec data, not in the first picture
        int nEncodeType;
        int nDepth;
    } cases[] = {
        {"B-pyramid, nothing stated", 4, {2, 1, 3}, kNone, false, ENCODE_VIDEO_H264, 2},
        {"B-pyramid, SPS states 1", 4, {2, 1, 3}, kAvcStates1, false, ENCODE_VIDEO_H264, 2},
        {"two B-frames, nothing stated", 3, {1, 2}, kNone, false, ENCODE_VIDEO_H264, 1},
        {"two B-frames, SPS states 2", 3, {1, 2}, kAvcStates2, false, ENCODE_VIDEO_H264, 2},
        {"two B-frames, SPS states 2 in the codec data",
         3,
         {1, 2},
         kAvcStates2,
         true,
         ENCODE_VIDEO_H264,
         2},
        {"two B-frames, SPS states 2 (H.264 as AVI names it)",
         3,
         {1, 2},
         kAvcStates2,
         false,
         ENCODE_VIDEO_H264_ALT,
         2},
        {"two B-frames, H.265 SPS states 2", 3, {1, 2}, kHevcStates2, false, ENCODE_VIDEO_H265, 2},
        {"two B-frames, SPS states 0", 3, {1, 2}, kAvcStates0, false, ENCODE_VIDEO_H264, 1},
        {"two B-frames, SPS without a restriction",
         3,
         {1, 2},
         kAvcUnstated,
         false,
         ENCODE_VIDEO_H264,
         1},
        {"no B-frames, SPS states 2", 1, {}, kAvcStates2, false, ENCODE_VIDEO_H264, 0},
    };
    for (const auto& c : cases) {
        for (int nCount : {10, 40}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(nCount) + " pictures");
            CDecodeTimes times;
            const bool bHevc = c.nEncodeType == ENCODE_VIDEO_H265;
            const std::vector<uint8_t> sps = spsOf(c.sets);
            // An IDR slice's first bytes, after its sets.
            const std::vector<uint8_t> slice =
                bHevc ? std::vector<uint8_t>{0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x00}
                      : std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
            std::vector<uint8_t> sets = sps;
            if (!bHevc && !sps.empty()) {
                const std::vector<uint8_t> pps = H264Test::pps();
                sets.insert(sets.end(), pps.begin(), pps.end());
            }
            if (c.bCodecData) {
                // The unit without its start code, as the converter hands it on.
                times.NoteParamSet(bHevc, sps.data() + 4, sps.size() - 4);
            }
            Sink sink;
            std::vector<int64_t> display;
            for (int i = 0; i < nCount; ++i) {
                Stamp s;
                s.nPts = kBase + GroupDisplayIndex(i, c.nGroup, c.bOrder) * kFrame;
                s.bDts = false;
                display.push_back(s.nPts);
                std::vector<uint8_t> data = i == 0 && !c.bCodecData ? sets : std::vector<uint8_t>();
                data.insert(data.end(), slice.begin(), slice.end());
                PackageFrame f = Picture(s, data);
                f.nEncodeType = c.nEncodeType;
                ASSERT_EQ(0, times.Put(f, nullptr, sink.Recorder()));
            }
            times.Drain(sink.Recorder());
            ASSERT_EQ(sink.frames.size(), size_t(nCount));
            std::vector<int64_t> sorted = display;
            std::sort(sorted.begin(), sorted.end());
            for (int i = 0; i < nCount; ++i) {
                const PackageFrame& pic = sink.frames[size_t(i)].frame;
                EXPECT_EQ(pic.nPts, display[size_t(i)]) << "picture " << i;
                const int64_t nDts = pic.nTimeFlags & PACKAGE_TIME_DTS ? pic.nDts : pic.nPts;
                EXPECT_LE(nDts, pic.nPts) << "picture " << i;
                if (i > 0) {
                    const PackageFrame& before = sink.frames[size_t(i - 1)].frame;
                    EXPECT_LT(before.nTimeFlags & PACKAGE_TIME_DTS ? before.nDts : before.nPts,
                              nDts)
                        << "picture " << i;
                }
                // The first pictures decode a picture apart before the first shown.
                const int64_t nWant = i >= c.nDepth ? sorted[size_t(i - c.nDepth)]
                                                    : sorted[0] - (c.nDepth - i) * kFrame;
                EXPECT_EQ(nDts, nWant) << "picture " << i;
            }
        }
    }
}

// A packer without decode times takes every frame at once, as it is.
TEST(DecodeTimes, SourceTimesKeptWhenAsked)
{
    std::vector<uint8_t> data(4, 3);
    std::vector<Stamp> stamps = RightTimes(5);
    stamps[1].nDts = stamps[0].nDts;
    CDecodeTimes times;
    times.KeepSourceTimes();
    Sink sink;
    for (const Stamp& s : stamps)
        ASSERT_EQ(0, times.Put(Picture(s, data), nullptr, sink.Recorder()));
    ASSERT_EQ(sink.frames.size(), stamps.size());
    EXPECT_EQ(sink.frames[1].frame.nDts, stamps[0].nDts);
}

} // namespace
