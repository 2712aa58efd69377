// The writers' clocks on hand-made frames that carry both clocks: B frames in
// decode order, times near the 32- and 33-bit limits, frames without stamps,
// steps back, and the program stream's clock reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Mp4TestUtil.h"
#include "PackageTestUtil.h"

using namespace PackageTest;

namespace {

const int64_t kFrame = 3600; // 25 pictures a second in 90 kHz ticks

struct Stamp {
    int nSubType;
    int64_t nDts, nPts; // in frames
};
// I P B B P B B in decode order: two B frames between the references.
const Stamp kBFrames[] = {{0, 0, 2}, {1, 1, 5}, {2, 2, 3}, {2, 3, 4},
                          {1, 4, 8}, {2, 5, 6}, {2, 6, 7}};

struct Writer {
    Sink sink;
    PackageHandle h = nullptr;
    explicit Writer(int nType, const PackageStreamInfo* pInfo = nullptr)
    {
        PackageCreateParam param = sink.Param();
        h = PackageCreate(nType, &param);
        EXPECT_EQ(PackageOpen(h, pInfo), 0);
    }
    ~Writer() { PackageDestroy(h); }
    int Put(const PackageFrame& f) { return PackageInputFrame(h, &f); }
    int Finish() { return PackageFinish(h, 0); }
};

PackageFrame Timed(const std::vector<uint8_t>& data, int nSubType, int64_t nDts, int64_t nPts)
{
    PackageFrame f = VideoFrame(data, nSubType, static_cast<uint32_t>(nPts / 90));
    f.nFrameRate = 25;
    f.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
    f.nDts = nDts;
    f.nPts = nPts;
    return f;
}

// Feeds kBFrames starting at nBase ticks.
void PutBFrames(Writer* w, int64_t nBase)
{
    std::vector<uint8_t> key = NalFrame({0x65}, 40);
    std::vector<uint8_t> other = NalFrame({0x41}, 40);
    for (const Stamp& s : kBFrames)
        ASSERT_EQ(0, w->Put(Timed(s.nSubType == 0 ? key : other, s.nSubType,
                                  nBase + s.nDts * kFrame, nBase + s.nPts * kFrame)));
}

const uint64_t kClock33 = uint64_t(1) << 33;

// Video PES stamps of a transport stream: PTS and DTS pairs.
std::vector<std::pair<uint64_t, uint64_t>> TsVideoStamps(const Sink& sink)
{
    std::vector<TsPacketView> packets;
    EXPECT_TRUE(ReadTsPackets(sink.bytes, &packets));
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& pes : TsPesOf(packets, 0x12)) {
        if (pes.size() < 19 || (pes[7] & 0xC0) != 0xC0)
            continue;
        out.push_back({ReadTimeStamp(pes.data() + 9), ReadTimeStamp(pes.data() + 14)});
    }
    return out;
}

// PES packets carry each frame's own PTS and DTS, all 33 bits of them, also
// where the source's clock passes 2^32 and wraps at 2^33.
TEST(WriterClock, TsCarriesBothClocksOfBFrames)
{
    for (int64_t nBase : {int64_t(126000), int64_t(1) << 32, int64_t(kClock33) - 3 * kFrame}) {
        SCOPED_TRACE(nBase);
        Writer w(PACKAGE_TYPE_TS);
        PutBFrames(&w, nBase);
        ASSERT_EQ(0, w.Finish()); // sends on what waited for a sound stream
        auto stamps = TsVideoStamps(w.sink);
        ASSERT_EQ(stamps.size(), std::size(kBFrames));
        for (size_t i = 0; i < stamps.size(); ++i) {
            EXPECT_EQ(stamps[i].first, uint64_t(nBase + kBFrames[i].nPts * kFrame) % kClock33);
            EXPECT_EQ(stamps[i].second, uint64_t(nBase + kBFrames[i].nDts * kFrame) % kClock33);
        }
    }
}

TEST(WriterClock, PsCarriesBothClocksOfBFramesOneSecondIn)
{
    Writer w(PACKAGE_TYPE_PS);
    const int64_t nBase = int64_t(1) << 32;
    PutBFrames(&w, nBase);
    ASSERT_EQ(0, w.Finish());
    std::vector<PesView> pes;
    std::vector<uint64_t> scr;
    ASSERT_TRUE(ReadPs(w.sink.bytes, &pes, nullptr, &scr));
    std::vector<PesView> stamped;
    for (const auto& v : pes)
        if (v.bHasPts)
            stamped.push_back(v);
    ASSERT_EQ(stamped.size(), std::size(kBFrames));
    for (size_t i = 0; i < stamped.size(); ++i) {
        ASSERT_TRUE(stamped[i].bHasDts);
        EXPECT_EQ(stamped[i].nPts, uint64_t(nBase + 90000 + kBFrames[i].nPts * kFrame) % kClock33);
        EXPECT_EQ(stamped[i].nDts, uint64_t(nBase + 90000 + kBFrames[i].nDts * kFrame) % kClock33);
    }
    // The opening pack (system header and map) and then one pack per frame.
    ASSERT_EQ(scr.size(), stamped.size() + 1);
    EXPECT_EQ(scr[0], scr[1]);
    for (size_t i = 0; i < stamped.size(); ++i)
        EXPECT_LT(scr[i + 1], stamped[i].nDts);
}

// Frames without a stamp, or with the same one, come one frame after the
// previous: never twice at the same time.
TEST(WriterClock, FramesWithoutStampsNeverShareATime)
{
    for (int nType : {PACKAGE_TYPE_TS, PACKAGE_TYPE_PS}) {
        SCOPED_TRACE(nType);
        Writer w(nType);
        std::vector<uint8_t> key = NalFrame({0x65}, 40);
        std::vector<uint8_t> other = NalFrame({0x41}, 40);
        PackageFrame f = Timed(key, 0, 90000, 90000);
        f.nFrameSeq = 7;
        ASSERT_EQ(0, w.Put(f));
        for (int i = 0; i < 4; ++i) {
            PackageFrame g = VideoFrame(other, 1, 0);
            g.nFrameRate = 25;
            g.nFrameSeq = 7; // the sequence number does not move either
            ASSERT_EQ(0, w.Put(g));
        }
        ASSERT_EQ(0, w.Finish());
        std::vector<uint64_t> pts;
        if (nType == PACKAGE_TYPE_TS) {
            for (const auto& s : TsVideoStamps(w.sink))
                pts.push_back(s.first);
        } else {
            std::vector<PesView> pes;
            ASSERT_TRUE(ReadPs(w.sink.bytes, &pes, nullptr, nullptr));
            for (const auto& v : pes)
                if (v.bHasPts)
                    pts.push_back(v.nPts);
        }
        ASSERT_EQ(pts.size(), 5u);
        for (size_t i = 1; i < pts.size(); ++i)
            EXPECT_EQ(pts[i] - pts[i - 1], uint64_t(kFrame));
    }
}

// Audio whose stamps lag the video's: the pack clock reference still never
// steps back.
TEST(WriterClock, PsClockReferenceNeverStepsBack)
{
    for (int nType : {PACKAGE_TYPE_PS, PACKAGE_TYPE_GAYSPS, PACKAGE_TYPE_GDPS}) {
        SCOPED_TRACE(nType);
        Writer w(nType);
        std::vector<uint8_t> key = NalFrame({0x65}, 4000);
        std::vector<uint8_t> other = NalFrame({0x41}, 400);
        std::vector<uint8_t> alaw(320, 0xD5);
        std::vector<uint8_t> aac = AdtsFrames(1, 200);
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(0,
                      w.Put(Timed(i % 25 ? other : key, i % 25 ? 1 : 0, i * kFrame, i * kFrame)));
            PackageFrame a = nType == PACKAGE_TYPE_PS ? AudioFrame(aac, 0, 26, 8000)
                                                      : AudioFrame(alaw, 0, 14, 8000);
            a.nTimeFlags = PACKAGE_TIME_PTS;
            a.nPts = i * kFrame - 20000; // behind the video
            ASSERT_EQ(0, w.Put(a));
        }
        ASSERT_EQ(0, w.Finish());
        std::vector<PesView> pes;
        std::vector<uint64_t> scr;
        ASSERT_TRUE(ReadPs(w.sink.bytes, &pes, nullptr, &scr));
        // GD keeps its map in the pack of a frame; the others open with a
        // pack of their own.
        ASSERT_EQ(scr.size(), nType == PACKAGE_TYPE_GDPS ? 100u : 101u);
        for (size_t i = 1; i < scr.size(); ++i)
            EXPECT_GE(scr[i], scr[i - 1]) << "pack " << i;
    }
}

// The GD variant's audio clock moves by what each frame holds.
TEST(WriterClock, GdAudioClockFollowsTheFrameLength)
{
    Writer w(PACKAGE_TYPE_GDPS);
    ASSERT_EQ(0, w.Put(VideoFrame(NalFrame({0x65}, 40), 0, 0)));
    for (size_t nLen : {320u, 320u, 160u}) { // 40, 40 and 20 ms of G.711
        std::vector<uint8_t> alaw(nLen, 0xD5);
        ASSERT_EQ(0, w.Put(AudioFrame(alaw, 0, 14, 8000)));
    }
    ASSERT_EQ(0, w.Finish());
    std::vector<PesView> pes;
    ASSERT_TRUE(ReadPs(w.sink.bytes, &pes, nullptr, nullptr));
    std::vector<uint64_t> audio;
    for (const auto& v : pes)
        if (v.nStreamId == 0xC0 && v.bHasPts)
            audio.push_back(v.nPts);
    EXPECT_EQ(audio, (std::vector<uint64_t>{3600, 7200, 9000}));
}

std::vector<uint32_t> Words(const std::vector<uint8_t>& payload)
{
    std::vector<uint32_t> out;
    for (size_t i = 0; i + 4 <= payload.size(); i += 4)
        out.push_back(Be32(payload.data() + i));
    return out;
}

// MP4: decode times from the stamps (not the stated 25 a second), B frames
// shown at their time through composition offsets, only the key frame a sync
// sample.
TEST(WriterClock, Mp4WritesDecodeTimesAndCompositionOffsets)
{
    Writer w(PACKAGE_TYPE_MP4);
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 40);
    std::vector<uint8_t> other = NalFrame({0x41}, 40);
    // 20 pictures a second labelled 25: 50 ms apart.
    const int64_t nStep = 4500;
    for (const Stamp& s : kBFrames)
        ASSERT_EQ(0, w.Put(Timed(s.nSubType == 0 ? key : other, s.nSubType, 126000 + s.nDts * nStep,
                                 126000 + s.nPts * nStep)));
    ASSERT_EQ(0, w.Finish());
    const std::vector<uint8_t>& file = w.sink.bytes;
    BoxView stts = FindBox(file, "moov/trak/mdia/minf/stbl/stts");
    BoxView ctts = FindBox(file, "moov/trak/mdia/minf/stbl/ctts");
    BoxView stss = FindBox(file, "moov/trak/mdia/minf/stbl/stss");
    ASSERT_TRUE(stts.bValid);
    ASSERT_TRUE(ctts.bValid);
    ASSERT_TRUE(stss.bValid);
    EXPECT_EQ(Words(Payload(file, stts)), (std::vector<uint32_t>{0, 1, 7, 50}));
    // Offsets in ms: 100, 200, 50, 50, 200, 50, 50.
    EXPECT_EQ(Words(Payload(file, ctts)),
              (std::vector<uint32_t>{0, 5, 1, 100, 1, 200, 2, 50, 1, 200, 2, 50}));
    EXPECT_EQ(Words(Payload(file, stss)), (std::vector<uint32_t>{0, 1, 1}));
}

// A joined recording whose clock starts again: decode times keep going.
TEST(WriterClock, Mp4StepBackGoesOnOneFrameLater)
{
    Writer w(PACKAGE_TYPE_MP4);
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 40);
    for (int64_t nTime : {900000, 903600, 907200, 90000, 93600})
        ASSERT_EQ(0, w.Put(Timed(key, 0, nTime, nTime)));
    ASSERT_EQ(0, w.Finish());
    BoxView stts = FindBox(w.sink.bytes, "moov/trak/mdia/minf/stbl/stts");
    ASSERT_TRUE(stts.bValid);
    EXPECT_EQ(Words(Payload(w.sink.bytes, stts)), (std::vector<uint32_t>{0, 1, 5, 40}));
    EXPECT_FALSE(FindBox(w.sink.bytes, "moov/trak/mdia/minf/stbl/ctts").bValid)
        << "no offsets: no table";
}

// FLV: tags in decode order at their decode time, each with its composition
// time.
TEST(WriterClock, FlvWritesCompositionTimes)
{
    Writer w(PACKAGE_TYPE_FLV);
    PutBFrames(&w, 126000);
    ASSERT_EQ(0, w.Finish());
    const std::vector<uint8_t>& flv = w.sink.bytes;
    std::vector<uint32_t> times;
    std::vector<uint32_t> composition;
    for (size_t pos = 13; pos + 11 <= flv.size();) {
        const uint8_t* p = flv.data() + pos;
        size_t nSize = size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        ASSERT_LE(pos + 11 + nSize + 4, flv.size());
        // Video tags of coded pictures (AVC packet type 1).
        if (p[0] == 9 && nSize >= 5 && p[12] == 1) {
            times.push_back(uint32_t(p[7]) << 24 | uint32_t(p[4]) << 16 | uint32_t(p[5]) << 8 |
                            p[6]);
            composition.push_back(uint32_t(p[13]) << 16 | uint32_t(p[14]) << 8 | p[15]);
        }
        pos += 11 + nSize + 4;
    }
    EXPECT_EQ(times, (std::vector<uint32_t>{0, 40, 80, 120, 160, 200, 240}));
    EXPECT_EQ(composition, (std::vector<uint32_t>{80, 160, 40, 40, 160, 40, 40}));
}

} // namespace

namespace {

// Stamps at the ends of the 64-bit range (damaged input) neither overflow
// the writers' arithmetic nor stop the frames.
TEST(WriterClock, ExtremeStampsAreHarmless)
{
    const int anTypes[] = {PACKAGE_TYPE_TS,  PACKAGE_TYPE_PS,  PACKAGE_TYPE_GDPS, PACKAGE_TYPE_MP4,
                           PACKAGE_TYPE_FLV, PACKAGE_TYPE_ASF, PACKAGE_TYPE_MKV,  PACKAGE_TYPE_AVI};
    const int64_t anStamps[] = {INT64_MAX, INT64_MIN, 0, INT64_MAX - 1, -1, INT64_MIN + 1};
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 40);
    std::vector<uint8_t> aac = AdtsFrames(2, 100);
    for (int nType : anTypes) {
        SCOPED_TRACE(nType);
        Writer w(nType);
        for (int64_t nStamp : anStamps) {
            PackageFrame v = Timed(key, 0, nStamp, nStamp);
            w.Put(v);
            PackageFrame a = AudioFrame(aac, 0, 26, 48000);
            a.nTimeFlags = PACKAGE_TIME_PTS;
            a.nPts = nStamp;
            w.Put(a);
        }
        EXPECT_EQ(0, w.Finish());
        EXPECT_FALSE(w.sink.bytes.empty());
    }
}

} // namespace

namespace {

// PTS and DTS of each video PES of a transport stream (DTS = PTS where the
// header has only the one).
std::vector<std::pair<uint64_t, uint64_t>> TsVideoClocks(const Sink& sink)
{
    std::vector<TsPacketView> packets;
    EXPECT_TRUE(ReadTsPackets(sink.bytes, &packets));
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& pes : TsPesOf(packets, 0x12)) {
        if (pes.size() < 14 || !(pes[7] & 0x80))
            continue;
        uint64_t nPts = ReadTimeStamp(pes.data() + 9);
        uint64_t nDts = (pes[7] & 0x40) && pes.size() >= 19 ? ReadTimeStamp(pes.data() + 14) : nPts;
        out.push_back({nPts, nDts});
    }
    return out;
}

// One picture stamped late, or a few pictures lost: every stamped picture is
// shown at its own time, pictures without a stamp follow the usual step, and
// decode times still go forward.
TEST(WriterClock, OddStampMovesNoOtherPicture)
{
    struct Case {
        const char* name;
        std::vector<int64_t> stamps; // ticks; -1: no stamp
        std::vector<int64_t> shown;  // expected presentation times
        size_t nOdd;                 // the one picture decoded before it is shown
    };
    std::vector<Case> cases;
    {
        Case late{"late", {}, {}, 20};
        for (int i = 0; i < 40; ++i)
            late.stamps.push_back(126000 + i * kFrame + (i == 20 ? 45000 : 0));
        late.shown = late.stamps;
        cases.push_back(late);
        Case lost{"lost", {}, {}, 20};
        for (int i = 0; i < 40; ++i)
            if (i < 20 || i >= 25)
                lost.stamps.push_back(126000 + i * kFrame);
        lost.shown = lost.stamps;
        cases.push_back(lost);
        // Pictures without stamps after the late one come a usual step apart.
        Case unstamped{"late then unstamped", {}, {}, 10};
        for (int i = 0; i < 10; ++i)
            unstamped.stamps.push_back(126000 + i * kFrame);
        unstamped.stamps.push_back(126000 + 10 * kFrame + 45000);
        unstamped.shown = unstamped.stamps;
        for (int i = 11; i < 15; ++i) {
            unstamped.stamps.push_back(-1);
            unstamped.shown.push_back(126000 + i * kFrame);
        }
        cases.push_back(unstamped);
    }
    std::vector<uint8_t> key = NalFrame({0x65}, 40);
    std::vector<uint8_t> other = NalFrame({0x41}, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w(PACKAGE_TYPE_TS);
        for (size_t i = 0; i < c.stamps.size(); ++i) {
            PackageFrame f = c.stamps[i] < 0 ? VideoFrame(other, 1, 0)
                                             : Timed(i ? other : key, i ? 1 : 0, c.stamps[i],
                                                     c.stamps[i]);
            f.nFrameRate = 25;
            if (c.stamps[i] < 0)
                f.nTimeFlags = 0;
            ASSERT_EQ(0, w.Put(f));
        }
        ASSERT_EQ(0, w.Finish()); // sends on what waited for a sound stream
        auto clocks = TsVideoClocks(w.sink);
        ASSERT_EQ(clocks.size(), c.shown.size());
        for (size_t i = 0; i < clocks.size(); ++i) {
            EXPECT_EQ(clocks[i].first, uint64_t(c.shown[i])) << "picture " << i;
            EXPECT_LE(clocks[i].second, clocks[i].first) << "picture " << i;
            if (i != c.nOdd) {
                EXPECT_EQ(clocks[i].second, clocks[i].first) << "picture " << i;
            }
            if (i) {
                EXPECT_GT(clocks[i].second, clocks[i - 1].second) << "picture " << i;
            }
        }
    }
}

// Stamps that swing between the ends of the 64-bit range, and sound whose
// first stamp is the lowest: no signed overflow (the sanitizer build checks).
TEST(WriterClock, StampsSwingingBetweenTheEnds)
{
    const int anTypes[] = {PACKAGE_TYPE_TS,  PACKAGE_TYPE_PS,  PACKAGE_TYPE_MP4, PACKAGE_TYPE_FLV,
                           PACKAGE_TYPE_ASF, PACKAGE_TYPE_MKV, PACKAGE_TYPE_AVI};
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 40);
    std::vector<uint8_t> aac = AdtsFrames(2, 100);
    for (int nType : anTypes) {
        SCOPED_TRACE(nType);
        Writer w(nType);
        for (int i = 0; i < 12; ++i) {
            const int64_t nStamp = i % 2 ? INT64_MIN : INT64_MAX;
            w.Put(Timed(key, 0, nStamp, nStamp));
            PackageFrame a = AudioFrame(aac, 0, 26, 48000);
            a.nTimeFlags = PACKAGE_TIME_PTS;
            a.nPts = i % 2 ? INT64_MAX : INT64_MIN;
            w.Put(a);
        }
        EXPECT_EQ(0, w.Finish());
        EXPECT_FALSE(w.sink.bytes.empty());
    }
}

} // namespace

namespace {

// Sound with a two-second drop-out: in every MP4 type the sample before the
// gap lasts until the next one starts, so the sound after it plays at its
// own time; stamps a little off do not move the samples.
TEST(WriterClock, Mp4SoundKeepsItsGaps)
{
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 40);
    std::vector<uint8_t> aac = AdtsFrames(1, 100);
    for (int nType : {int(PACKAGE_TYPE_MP4), 6, 14, 15}) {
        SCOPED_TRACE(nType);
        Writer w(nType);
        ASSERT_EQ(0, w.Put(Timed(key, 0, 90000, 90000)));
        // 1024 samples at 48 kHz are 1920 ticks; the fourth frame is 10
        // ticks late, then two seconds of nothing.
        int64_t nAt = 90000;
        for (int i = 0; i < 8; ++i) {
            PackageFrame a = AudioFrame(aac, 0, 26, 48000);
            a.nTimeFlags = PACKAGE_TIME_PTS;
            a.nPts = nAt + (i == 3 ? 10 : 0);
            ASSERT_EQ(0, w.Put(a));
            nAt += 1920 + (i == 4 ? 2 * 90000 : 0);
        }
        ASSERT_EQ(0, w.Finish());
        BoxView stts = FindBox(w.sink.bytes, "moov/trak#2/mdia/minf/stbl/stts");
        ASSERT_TRUE(stts.bValid);
        EXPECT_EQ(Words(Payload(w.sink.bytes, stts)),
                  (std::vector<uint32_t>{0, 3, 4, 1024, 1, 1024 + 96000, 3, 1024}));
    }
}

} // namespace

namespace {

// MPEG audio frames of every version and layer with their samples per frame
// and their length in bytes at the chosen bit rate (mono, no CRC).
struct MpegAudioKind {
    const char* name;
    uint8_t nVersionBits, nLayerBits, nBitRateIndex, nRateIndex;
    int nRate;
    uint32_t nSamples;
    size_t nFrameLen;
};
const MpegAudioKind kMpegAudioKinds[] = {
    {"MPEG-1 Layer I", 3, 3, 4, 0, 44100, 384, 136},     // 128 kbit/s
    {"MPEG-1 Layer II", 3, 2, 8, 0, 44100, 1152, 417},   // 128 kbit/s
    {"MPEG-1 Layer III", 3, 1, 9, 0, 44100, 1152, 417},  // 128 kbit/s
    {"MPEG-2 Layer I", 2, 3, 4, 0, 22050, 384, 136},     // 64 kbit/s
    {"MPEG-2 Layer II", 2, 2, 8, 0, 22050, 1152, 417},   // 64 kbit/s
    {"MPEG-2 Layer III", 2, 1, 8, 0, 22050, 576, 208},   // 64 kbit/s
    {"MPEG-2.5 Layer I", 0, 3, 4, 2, 8000, 384, 384},    // 64 kbit/s
    {"MPEG-2.5 Layer II", 0, 2, 8, 2, 8000, 1152, 1152}, // 64 kbit/s
    {"MPEG-2.5 Layer III", 0, 1, 8, 2, 8000, 576, 576},  // 64 kbit/s
};

std::vector<uint8_t> MpegAudioFrames(const MpegAudioKind& k, int nCount)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < nCount; ++i) {
        std::vector<uint8_t> frame(k.nFrameLen, 0);
        frame[0] = 0xFF;
        frame[1] = uint8_t(0xE1 | k.nVersionBits << 3 | k.nLayerBits << 1);
        frame[2] = uint8_t(k.nBitRateIndex << 4 | k.nRateIndex << 2);
        frame[3] = 0xC0;
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// Blocks of one, two and one frames, each after a picture of its own (so
// that every block starts a PES of its own), without stamps: each lasts what
// its frames' headers say.
const int kMpegBlocks[] = {1, 2, 1};

void PutMpegAudio(Writer* w, const MpegAudioKind& k)
{
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 40);
    std::vector<uint8_t> other = NalFrame({0x41}, 40);
    std::vector<std::vector<uint8_t>> blocks;
    for (int n : kMpegBlocks)
        blocks.push_back(MpegAudioFrames(k, n));
    for (size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(0, w->Put(VideoFrame(i == 0 ? key : other, i == 0 ? 0 : 1, uint32_t(i * 40))));
        PackageFrame a = AudioFrame(blocks[i], 0, 31, k.nRate);
        a.nChannels = 1;
        a.nBitsPerSample = 16;
        ASSERT_EQ(0, w->Put(a));
    }
    ASSERT_EQ(0, w->Finish());
}

// Start of each block in 90 kHz ticks from the first: the blocks before it,
// each in whole ticks.
std::vector<uint64_t> MpegBlockStarts(const MpegAudioKind& k)
{
    std::vector<uint64_t> out;
    uint64_t nAt = 0;
    for (int n : kMpegBlocks) {
        out.push_back(nAt);
        nAt += uint64_t(n) * k.nSamples * 90000 / uint64_t(k.nRate);
    }
    return out;
}

std::vector<uint64_t> FromFirst(std::vector<uint64_t> v)
{
    for (size_t i = v.size(); i-- > 0;)
        v[i] -= v[0];
    return v;
}

} // namespace

// Samples per MPEG audio frame follow each frame's version and layer: Layer I
// 384, Layer II 1152, Layer III 1152 in MPEG-1 and 576 in MPEG-2 and 2.5.
// MP4 and MOV sample durations, and the TS and PS audio clocks.
TEST(WriterClock, MpegAudioFramesLastWhatTheirHeadersSay)
{
    for (const MpegAudioKind& k : kMpegAudioKinds) {
        SCOPED_TRACE(k.name);
        for (int nType : {int(PACKAGE_TYPE_MP4), 6, 12, 14, 15}) {
            SCOPED_TRACE(nType);
            Writer w(nType);
            PutMpegAudio(&w, k);
            BoxView stts = FindBox(w.sink.bytes, "moov/trak#2/mdia/minf/stbl/stts");
            ASSERT_TRUE(stts.bValid);
            EXPECT_EQ(
                Words(Payload(w.sink.bytes, stts)),
                (std::vector<uint32_t>{0, 3, 1, k.nSamples, 1, 2 * k.nSamples, 1, k.nSamples}));
        }
        PackageStreamInfo info;
        memset(&info, 0, sizeof(info));
        info.bHasVideo = 1;
        info.nVideoEncodeType = 4;
        info.bHasAudio = 1;
        info.nAudioEncodeType = 31;
        {
            SCOPED_TRACE("TS");
            Writer w(PACKAGE_TYPE_TS, &info);
            PutMpegAudio(&w, k);
            std::vector<TsPacketView> packets;
            ASSERT_TRUE(ReadTsPackets(w.sink.bytes, &packets));
            std::vector<uint64_t> starts;
            for (const auto& pes : TsPesOf(packets, 0x13))
                if (pes.size() >= 14 && (pes[7] & 0x80))
                    starts.push_back(ReadTimeStamp(pes.data() + 9));
            EXPECT_EQ(FromFirst(starts), MpegBlockStarts(k));
        }
        for (int nType : {PACKAGE_TYPE_PS, PACKAGE_TYPE_QJPS}) {
            SCOPED_TRACE(nType);
            Writer w(nType, &info);
            PutMpegAudio(&w, k);
            std::vector<PesView> pes;
            ASSERT_TRUE(ReadPs(w.sink.bytes, &pes, nullptr, nullptr));
            std::vector<uint64_t> starts;
            for (const auto& v : pes)
                if (v.nStreamId == 0xC0 && v.bHasPts)
                    starts.push_back(v.nPts);
            EXPECT_EQ(FromFirst(starts), MpegBlockStarts(k));
        }
    }
}

namespace {

// Presentation and decode time of each picture an output holds, in decode
// order: 90 kHz ticks (TS, PS) or ms (MP4, FLV), as the container counts.
std::vector<std::pair<int64_t, int64_t>> PictureClocks(int nType, const std::vector<uint8_t>& b)
{
    std::vector<std::pair<int64_t, int64_t>> out;
    if (nType == PACKAGE_TYPE_TS) {
        Sink sink;
        sink.bytes = b;
        for (const auto& c : TsVideoClocks(sink))
            out.push_back({int64_t(c.first), int64_t(c.second)});
    } else if (nType == PACKAGE_TYPE_PS) {
        std::vector<PesView> pes;
        EXPECT_TRUE(ReadPs(b, &pes, nullptr, nullptr));
        for (const auto& v : pes)
            if (v.nStreamId == 0xE0 && v.bHasPts)
                out.push_back({int64_t(v.nPts), int64_t(v.bHasDts ? v.nDts : v.nPts)});
    } else if (nType == PACKAGE_TYPE_MP4) {
        // Decode times from the sample durations, each shown its offset later.
        const std::vector<uint32_t> stts =
            Words(Payload(b, FindBox(b, "moov/trak/mdia/minf/stbl/stts")));
        const BoxView cttsBox = FindBox(b, "moov/trak/mdia/minf/stbl/ctts");
        const std::vector<uint32_t> ctts = cttsBox.bValid ? Words(Payload(b, cttsBox))
                                                          : std::vector<uint32_t>{0, 0};
        std::vector<int64_t> offsets;
        for (size_t i = 2; i + 1 < ctts.size(); i += 2)
            offsets.insert(offsets.end(), ctts[i], int32_t(ctts[i + 1]));
        int64_t nDts = 0;
        for (size_t i = 2; i + 1 < stts.size(); i += 2)
            for (uint32_t n = 0; n < stts[i]; ++n) {
                const size_t k = out.size();
                out.push_back({nDts + (k < offsets.size() ? offsets[k] : 0), nDts});
                nDts += stts[i + 1];
            }
    } else if (nType == PACKAGE_TYPE_FLV) {
        for (size_t pos = 13; pos + 11 <= b.size();) {
            const uint8_t* p = b.data() + pos;
            const size_t nSize = size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
            if (pos + 11 + nSize + 4 > b.size())
                break;
            if (p[0] == 9 && nSize >= 5 && p[12] == 1) {
                const int64_t nTime =
                    int64_t(p[7]) << 24 | int64_t(p[4]) << 16 | int64_t(p[5]) << 8 | p[6];
                int32_t nCts = int32_t(p[13]) << 16 | int32_t(p[14]) << 8 | p[15];
                if (nCts & 0x800000)
                    nCts -= 0x1000000;
                out.push_back({nTime + nCts, nTime});
            }
            pos += 11 + nSize + 4;
        }
    }
    return out;
}

// A muxer that bends a B-frame stream's decode times (clamps the first ones
// to the first presentation, repeats one, puts one past its presentation)
// moves no picture: every picture is shown at its own time, decode times
// rise and none lies past its presentation.
TEST(WriterClock, DecodeTimeThatDoesNotRiseMovesNoPicture)
{
    // I, then P B B groups in decode order, decoded two pictures before shown.
    const int kCount = 13;
    auto display = [](int i) { return i == 0 ? 0 : (i - 1) % 3 == 0 ? i + 2 : i - 1; };
    struct Case {
        const char* name;
        std::function<int64_t(int)> dts; // in ticks from the first presentation, of picture i
    };
    const Case cases[] = {
        {"first clamped", [](int i) { return std::max(i - 2, 0) * kFrame; }},
        {"one repeated", [](int i) { return (i == 7 ? 4 : i - 2) * kFrame; }},
        {"past the presentation",
         [&](int i) { return i == 1 ? display(1) * kFrame + kFrame / 4 : (i - 2) * kFrame; }},
    };
    const int anTypes[] = {PACKAGE_TYPE_TS, PACKAGE_TYPE_PS, PACKAGE_TYPE_MP4, PACKAGE_TYPE_FLV};
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 40);
    std::vector<uint8_t> other = NalFrame({0x41}, 40);
    const int64_t nBase = 900000;
    for (const Case& c : cases) {
        for (int nType : anTypes) {
            SCOPED_TRACE(std::string(c.name) + ", type " + std::to_string(nType));
            Writer w(nType);
            for (int i = 0; i < kCount; ++i)
                ASSERT_EQ(0, w.Put(Timed(i ? other : key, i == 0 ? 0 : (i - 1) % 3 ? 2 : 1,
                                         nBase + c.dts(i), nBase + display(i) * kFrame)));
            ASSERT_EQ(0, w.Finish());
            const auto clocks = PictureClocks(nType, w.sink.bytes);
            ASSERT_EQ(clocks.size(), size_t(kCount));
            const bool bMs = nType == PACKAGE_TYPE_MP4 || nType == PACKAGE_TYPE_FLV;
            const int64_t nUnit = bMs ? kFrame / 90 : kFrame;
            for (int i = 0; i < kCount; ++i) {
                EXPECT_EQ(clocks[size_t(i)].first - clocks[0].first, display(i) * nUnit)
                    << "picture " << i;
                EXPECT_LE(clocks[size_t(i)].second, clocks[size_t(i)].first) << "picture " << i;
                if (i) {
                    EXPECT_GT(clocks[size_t(i)].second, clocks[size_t(i) - 1].second)
                        << "picture " << i;
                }
            }
        }
    }
}

} // namespace

namespace {

// A B-frame stream whose pictures from a key picture on were stored nGap
// pictures later than the ones before (pictures lost up to it): groups of
// I P B B P B B in decode order, each picture decoded two before it is shown.
std::vector<PackageFrame> GroupsAroundGap(const std::vector<uint8_t>& key,
                                          const std::vector<uint8_t>& other, int64_t nGap)
{
    std::vector<PackageFrame> frames;
    const int64_t nBase = 900000;
    for (int nGroup = 0; nGroup < 4; ++nGroup) {
        const int64_t nAt = nBase + nGroup * 7 * kFrame + (nGroup >= 2 ? nGap * kFrame : 0);
        for (const Stamp& s : kBFrames)
            frames.push_back(Timed(s.nSubType == 0 ? key : other, s.nSubType,
                                   nAt + s.nDts * kFrame, nAt + s.nPts * kFrame));
    }
    return frames;
}

} // namespace

// Pictures lost up to a key picture of a B-frame stream: every picture keeps
// both of its clocks (the key picture after the gap is decoded its reorder
// delay before it is shown, not right after the pictures before the gap),
// and a transport stream's clock references run on across the gap at most
// 100 ms apart, so that players read it as time. A gap past 10 s is a new
// clock: no references across it.
TEST(WriterClock, PicturesAfterAGapKeepBothClocks)
{
    const std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 40);
    const std::vector<uint8_t> other = NalFrame({0x41}, 40);
    struct Case {
        int64_t nGap; // pictures
        bool bBridged;
    };
    for (const Case c : {Case{18, true}, Case{2, true}, Case{300, false}}) {
        SCOPED_TRACE("gap of " + std::to_string(c.nGap) + " pictures");
        const std::vector<PackageFrame> frames = GroupsAroundGap(key, other, c.nGap);
        Writer w(PACKAGE_TYPE_TS);
        for (const PackageFrame& f : frames)
            ASSERT_EQ(0, w.Put(f));
        ASSERT_EQ(0, w.Finish());
        const auto clocks = TsVideoClocks(w.sink);
        ASSERT_EQ(frames.size(), clocks.size());
        const int64_t nOffset = int64_t(clocks[0].first) - frames[0].nPts;
        for (size_t i = 0; i < clocks.size(); ++i) {
            EXPECT_EQ(frames[i].nPts + nOffset, int64_t(clocks[i].first)) << "picture " << i;
            EXPECT_EQ(frames[i].nDts + nOffset, int64_t(clocks[i].second)) << "picture " << i;
        }
        std::vector<TsPacketView> packets;
        ASSERT_TRUE(ReadTsPackets(w.sink.bytes, &packets));
        int64_t nLongest = 0, nLast = -1;
        for (const TsPacketView& p : packets) {
            if (!p.bHasPcr)
                continue;
            if (nLast >= 0)
                nLongest = std::max(nLongest, int64_t(p.nPcr) - nLast);
            nLast = int64_t(p.nPcr);
        }
        if (c.bBridged) {
            EXPECT_LE(nLongest, 9000) << "ticks between clock references";
        } else {
            EXPECT_GT(nLongest, 10 * 90000) << "ticks between clock references";
        }
    }
}
