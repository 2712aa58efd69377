// Recordings with unsteady clocks through every output format: one picture
// stamped late, a gap in the pictures, a drop-out in the sound, a pause of
// both, and decode times a muxer bent. Sources are ffmpeg-made transport streams whose PES stamps are
// then rewritten; each output is read back with ffprobe and ffmpeg and
// compared with its source: every picture at its time, the sound's end and
// the tone's onset where the source has them, and no sound lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "TsReshape.h"
#include "common/TempDir.h"

using namespace ConvTest;

namespace {

const int64_t kSecond = 90000;

// 4 s of 25 pictures a second and a 440 Hz tone from 1 s, H.264 and AAC.
std::string BaseSource(bool bBFrames, int nSeconds)
{
    const std::string tone = "aevalsrc=if(gte(t\\,1)\\,0.5*sin(2*PI*440*t)\\,0):s=48000";
    std::vector<std::string> args = {"-f",      "lavfi",    "-i",     "testsrc2=size=160x120:rate=25",
                                     "-f",      "lavfi",    "-i",     tone,
                                     "-t",      std::to_string(nSeconds), "-c:v", "libx264",
                                     "-preset", "veryfast", "-g",     "25",
                                     "-pix_fmt", "yuv420p"};
    if (bBFrames)
        args.insert(args.end(), {"-bf", "2"});
    else
        args.insert(args.end(), {"-profile:v", "baseline"});
    args.insert(args.end(), {"-c:a", "aac", "-f", "mpegts"});
    return KavroTest::makeMedia(std::string(bBFrames ? "unsteady_bframes" : "unsteady") +
                                    (nSeconds == 4 ? "" : "_" + std::to_string(nSeconds)) + ".ts",
                                args);
}

// One PES header of the source: its kind, its place among the PES of its
// kind, and its times from the source's first stamp.
struct Pes {
    bool bVideo;
    int nIndex;
    int64_t nPts;
    int64_t nDts; // the PTS where the header has none
};
// How many ticks a PES's stamps move (both of them, the PTS only or the DTS
// only).
struct Shift {
    int64_t nTicks = 0;
    bool bPtsOnly = false;
    bool bDtsOnly = false;
};
using Editor = std::function<Shift(const Pes&)>;

// The transport stream with its PES stamps moved by the editor; once a
// stamp has moved, the clock references after it move as far. Empty when the
// input is no transport stream.
std::vector<uint8_t> EditStamps(const std::string& in, const Editor& edit)
{
    std::vector<uint8_t> ts = KavroTest::readFile(in);
    if (ts.empty() || ts.size() % 188)
        return {};
    int anCount[2] = {0, 0};
    bool bFirst = true;
    int64_t nFirst = 0;
    int64_t nPcrShift = 0;
    for (size_t pos = 0; pos < ts.size(); pos += 188) {
        uint8_t* p = ts.data() + pos;
        if (p[0] != 0x47)
            return {};
        size_t nPayload = 4;
        if (p[3] & 0x20) {
            // Adaptation field: a clock reference moves with the stamps.
            if (p[4] >= 7 && (p[5] & 0x10) && nPcrShift)
                TsReshape::WritePcrBase(p + 6, TsReshape::ReadPcrBase(p + 6) + nPcrShift);
            nPayload = 5 + size_t(p[4]);
        }
        if (!(p[1] & 0x40) || !(p[3] & 0x10) || nPayload + 19 > 188)
            continue;
        uint8_t* h = p + nPayload;
        if (h[0] || h[1] || h[2] != 1 || !(h[7] & 0x80))
            continue;
        const bool bVideo = (h[3] & 0xF0) == 0xE0;
        if (!bVideo && (h[3] & 0xE0) != 0xC0)
            continue;
        const int64_t nPts = TsReshape::ReadStamp(h + 9);
        const int64_t nDts = (h[7] & 0x40) ? TsReshape::ReadStamp(h + 14) : nPts;
        if (bFirst) {
            nFirst = nPts;
            bFirst = false;
        }
        Shift s = edit({bVideo, anCount[bVideo ? 0 : 1]++, nPts - nFirst, nDts - nFirst});
        if (!s.nTicks)
            continue;
        if (!s.bDtsOnly)
            TsReshape::WriteStamp(h + 9, nPts + s.nTicks);
        if ((h[7] & 0x40) && !s.bPtsOnly)
            TsReshape::WriteStamp(h + 14, nDts + s.nTicks);
        if (!s.bPtsOnly && !s.bDtsOnly)
            nPcrShift = std::max(nPcrShift, s.nTicks);
    }
    return ts;
}

struct Source {
    const char* name;
    bool bBFrames;
    Editor edit;
    int nSeconds = 4; // of the source before the edit
    // Seconds each picture's stamp lies off its time at most: AVI must keep
    // it within half a picture and that; -1 for the looser rows.
    double dJitter = -1;
};

// A fixed pseudo-random table of offsets within ±10 ms, by picture.
int64_t Jitter10ms(int nIndex)
{
    uint32_t n = uint32_t(nIndex) * 2654435761u + 12345u;
    n ^= n >> 15;
    return int64_t(n % 1801) - 900;
}

const Source kSources[] = {
    // Picture 50 (in decode order) half a second late.
    {"late", false, [](const Pes& p) { return p.bVideo && p.nIndex == 50 ? Shift{45000, false} : Shift{}; }},
    {"late_b", true, [](const Pes& p) { return p.bVideo && p.nIndex == 50 ? Shift{45000, true} : Shift{}; }},
    // Five pictures' time without pictures from picture 50 on.
    {"gap", false, [](const Pes& p) { return p.bVideo && p.nIndex >= 50 ? Shift{5 * 3600, false} : Shift{}; }},
    {"gap_b", true, [](const Pes& p) { return p.bVideo && p.nIndex >= 50 ? Shift{5 * 3600, false} : Shift{}; }},
    // Two seconds without sound from 1.5 s on.
    {"dropout", false, [](const Pes& p) { return !p.bVideo && p.nPts >= 135000 ? Shift{2 * kSecond, false} : Shift{}; }},
    {"dropout_b", true, [](const Pes& p) { return !p.bVideo && p.nPts >= 135000 ? Shift{2 * kSecond, false} : Shift{}; }},
    // A minute's pause of both between two 10 s stretches, as motion recording
    // makes them.
    {"pause", false, [](const Pes& p) { return p.nPts >= 10 * kSecond ? Shift{60 * kSecond, false} : Shift{}; }, 20},
    {"pause_b", true, [](const Pes& p) { return p.nPts >= 10 * kSecond ? Shift{60 * kSecond, false} : Shift{}; }, 20},
    // A muxer's bent decode times, the presentation times right: the first
    // two pictures' clamped to the third's (they stand still), or at their
    // presentation (the third steps back).
    {"dts_clamped_b", true, [](const Pes& p) { return p.bVideo && p.nIndex < 2 ? Shift{(2 - p.nIndex) * 3600, false, true} : Shift{}; }},
    {"dts_at_pts_b", true, [](const Pes& p) { return p.bVideo && p.nIndex < 2 ? Shift{p.nPts - p.nDts, false, true} : Shift{}; }},
    // A recorder stamping at arrival: each picture within ±10 ms of its time.
    {"jitter", false, [](const Pes& p) { return p.bVideo ? Shift{Jitter10ms(p.nIndex), false} : Shift{}; }, 20, 0.01},
    {"jitter_b", true, [](const Pes& p) { return p.bVideo ? Shift{Jitter10ms(p.nIndex), false} : Shift{}; }, 20, 0.01},
    // 25 pictures a second, 12.5 for pictures 90 to 134, then 25 again.
    {"rate_25_12_25", false, [](const Pes& p) { return p.bVideo ? Shift{(std::min(std::max(p.nIndex, 90), 135) - 90) * 3600, false} : Shift{}; }, 20, 0},
    // 12.5 pictures a second for the first 50 pictures, then 25: more
    // pictures a second than the first ones had.
    {"rate_12_5_then_25", false, [](const Pes& p) { return p.bVideo ? Shift{std::min(p.nIndex, 50) * 3600, false} : Shift{}; }, 20, 0},
    // A camera clock a fiftieth fast, and one a fiftieth slow: the pictures
    // 25.5 or 24.5 a second while the stream states 25.
    {"stamps_2pct_fast", false, [](const Pes& p) { return p.bVideo ? Shift{-p.nIndex * 72, false} : Shift{}; }, 20, 0},
    {"stamps_2pct_slow", false, [](const Pes& p) { return p.bVideo ? Shift{p.nIndex * 72, false} : Shift{}; }, 20, 0},
};

// The edited source, made once beside the base source and shared by the rows.
std::string EditedSource(const Source& s)
{
    const std::string base = BaseSource(s.bBFrames, s.nSeconds);
    if (base.empty())
        return "";
    return KavroTest::writeMedia(std::string("unsteady_edit_") + s.name + ".ts",
                                 EditStamps(base, s.edit));
}

const Format kOutputs[] = {{"ts", SC_TYPE_TS, true},          {"mpg", SC_TYPE_PS, true},
                           {"mp4", SC_TYPE_MP4, false},       {"mp464", SC_TYPE_MP4_64, false},
                           {"mov", SC_TYPE_MOV, false},       {"flv", SC_TYPE_FLV_FILE, false},
                           {"asf", SC_TYPE_ASF_FILE, false},  {"avi", SC_TYPE_AVI, false},
                           {"jqv", SC_TYPE_JQV_FILE, false}};

// Times of the video packets from the earliest, sorted: presentation times
// where the container has them, else the one time it has.
std::vector<double> PictureTimes(const MediaProbe& probe)
{
    std::vector<double> times = PacketTimes(probe, "v");
    std::sort(times.begin(), times.end());
    for (size_t i = times.size(); i-- > 0;)
        times[i] -= times[0];
    return times;
}

// Where the last sound ends, from the end of the last picture (one picture
// long), in seconds.
double SoundEndAfterPictures(const MediaProbe& probe)
{
    const KavroTest::ProbedStream* a = FirstStream(probe, "a");
    if (!a || a->nSampleRate <= 0)
        return 1e9;
    double dSoundEnd = -1e9;
    for (const KavroTest::ProbedFrame& f : probe.frames)
        if (f.nStream == a->nIndex && !std::isnan(f.dTime))
            dSoundEnd = std::max(dSoundEnd, f.dTime + double(f.nSamples) / a->nSampleRate);
    const std::vector<double> video = FrameTimes(probe, "v");
    if (video.empty())
        return 1e9;
    return dSoundEnd - (*std::max_element(video.begin(), video.end()) + 0.04);
}

struct Row {
    size_t nSource;
    size_t nOutput;
};

class UnsteadySource : public ::testing::TestWithParam<Row> {};

TEST_P(UnsteadySource, KeepsItsTimes)
{
    const Source& s = kSources[GetParam().nSource];
    const Format& f = kOutputs[GetParam().nOutput];
    const std::string name = f.name;
    KavroTest::TempDir dir("unsteady");
    const std::string src = EditedSource(s);
    ASSERT_FALSE(src.empty());

    std::string out = dir.file(std::string("out.") + f.name);
    ASSERT_EQ(0, Convert(f, src, out));
    if (f.nCode == SC_TYPE_JQV_FILE) {
        // ffmpeg cannot read JQV: it is read back through a TS.
        ASSERT_EQ(0, Convert(kOutputs[0], out, out + ".ts"));
        out += ".ts";
    }
    // Each file is read once by ffprobe and decoded once by ffmpeg (the
    // source's reading is kept beside it for the other rows).
    const MediaReport srcReport = KavroTest::examineFixture(src);
    const MediaReport outReport = KavroTest::examineMedia(out);
    // A picture stamped late is shown out of order in the source too: the
    // decoder's complaint about it is the source's own.
    EXPECT_EQ(WithoutOrderNotes(srcReport.errors), WithoutOrderNotes(outReport.errors));

    const Timing source = Measure(srcReport);
    const Timing t = Measure(outReport);
    ASSERT_GT(t.dAudioFrame, 0);
    const double dAudioFrame = std::max(t.dAudioFrame, source.dAudioFrame);
    // AVI holds pictures in decode order only: a decoder times B frames by
    // that order, two pictures late here.
    const bool bDecodeOrder = s.bBFrames && name == "avi";
    // AVI has one rate: each picture is in the nearest frame's place, gaps
    // held by empty chunks.
    const double dAvi = s.dJitter >= 0 ? 0.02 + s.dJitter + 0.001 : 0.04 + 0.001;
    const double dPictureTolerance = (name == "avi" ? dAvi : 0.0015) + (bDecodeOrder ? 0.08 : 0);
    const std::vector<double> sourceTimes = PictureTimes(srcReport.probe);
    const std::vector<double> times = PictureTimes(outReport.probe);
    ASSERT_EQ(sourceTimes.size(), times.size());
    for (size_t i = 0; i < times.size(); ++i)
        ASSERT_NEAR(sourceTimes[i], times[i], dPictureTolerance) << "picture " << i;

    // The first and last pictures, which the sound is measured from, may
    // lie off their times by the source's jitter.
    const double dJitter = std::max(s.dJitter, 0.0);
    EXPECT_NEAR(SoundEndAfterPictures(srcReport.probe), SoundEndAfterPictures(outReport.probe),
                dAudioFrame + 0.001 + dJitter + (bDecodeOrder ? 0.08 : 0));
    // Sound encoded anew starts with the source's frame that holds the
    // first picture's time.
    const double dReencoded = t.codec != source.codec ? source.dAudioFrame : 0;
    EXPECT_NEAR(source.dOnset, t.dOnset,
                dAudioFrame + dReencoded + 0.001 + dJitter + (bDecodeOrder ? 0.08 : 0));
    // No sound lost (AVI fills gaps with silence, so may hold more).
    EXPECT_GE(t.dAudio, source.dAudio - dAudioFrame - dReencoded);
    if (name != "avi") {
        EXPECT_LE(t.dAudio, source.dAudio + dAudioFrame);
    }
}

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (size_t s = 0; s < std::size(kSources); ++s)
        for (size_t o = 0; o < std::size(kOutputs); ++o)
            rows.push_back({s, o});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(AllFormats, UnsteadySource, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(kSources[info.param.nSource].name) + "_" +
                                    kOutputs[info.param.nOutput].name;
                         });

} // namespace
