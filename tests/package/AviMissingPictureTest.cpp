// H.264 with B pictures written into AVI where the last B pictures of the
// last run in decode order never arrived (a recording cut there): ffmpeg and
// GStreamer show every picture that is there in display order at its time,
// each within half a step (a missing picture's place stays empty, beside it
// a picture may be off by no more than the hole), and ffmpeg gives no time
// only to the pictures its decoder still holds at the end. Their opposites:
// the whole last run, and a last run after a pause, whose gap stays.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "PackageTestUtil.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

// A namespace of its own: the unity build joins the test files.
namespace AviMissingPictureTest {

using namespace PackageTest;

const int64_t kStep = 3600; // 25 a second
const double kStepS = 0.04;
const int64_t kBase = 900000;
// The pictures are shown this many steps after they are decoded.
const int64_t kDelaySteps = 2;

// One picture of the source in decode order.
struct Picture {
    std::vector<uint8_t> data;
    bool bKey = false;
    int nDecode = 0;  // index in decode order
    int nDisplay = 0; // index in display order
};

// x264 with two B pictures in each run (P B B in decode order), one group.
std::vector<Picture> SourcePictures()
{
    const std::string h264 = KavroTest::makeMedia(
        "avi_missing_b.h264",
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=2", "-c:v", "libx264",
         "-preset", "veryfast", "-bf", "2", "-g", "50", "-x264-params", "b-adapt=0:scenecut=0",
         "-pix_fmt", "yuv420p", "-f", "h264"});
    if (h264.empty())
        return {};
    const std::vector<uint8_t> es = KavroTest::readFile(h264);
    // Where each picture starts, in decode order, and the same in display order.
    const KavroTest::ProcessResult packets = KavroTest::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "packet=pos", "-of", "csv=p=0", h264});
    const KavroTest::ProcessResult frames = KavroTest::runProcess(
        {"ffprobe", "-v", "error", "-show_entries", "frame=pkt_pos", "-of", "csv=p=0", h264});
    auto numbers = [](const std::string& text) {
        std::vector<size_t> v;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            if (end > at)
                v.push_back(strtoull(text.substr(at, end - at).c_str(), nullptr, 10));
            at = end + 1;
        }
        return v;
    };
    const std::vector<size_t> starts = numbers(packets.out);
    const std::vector<size_t> shown = numbers(frames.out);
    if (starts.empty() || starts.size() != shown.size() || starts.back() >= es.size())
        return {};
    std::vector<Picture> pictures;
    for (size_t i = 0; i < starts.size(); ++i) {
        Picture p;
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : es.size();
        p.data.assign(es.begin() + long(starts[i]), es.begin() + long(end));
        p.bKey = i == 0;
        p.nDecode = int(i);
        p.nDisplay = int(std::find(shown.begin(), shown.end(), starts[i]) - shown.begin());
        pictures.push_back(p);
    }
    return pictures;
}

// A run: a P picture and the B pictures decoded after it, shown before it.
// Runs are counted from 1 after the first picture.
std::vector<size_t> RunStarts(const std::vector<Picture>& pictures)
{
    std::vector<size_t> starts;
    int nLatest = pictures.empty() ? 0 : pictures[0].nDisplay;
    for (size_t i = 1; i < pictures.size(); ++i) {
        if (pictures[i].nDisplay > nLatest)
            starts.push_back(i);
        nLatest = std::max(nLatest, pictures[i].nDisplay);
    }
    return starts;
}

struct Missing {
    int nRun;
    int nB; // 0: the run's first B picture, 1: its second
};

struct Row {
    const char* name;
    int nRuns; // the source ends after this run, in decode order
    std::vector<Missing> missing;
    int nPause; // steps the last run comes later than its place
};

// (The first B picture of a run is the second's reference.)
const Row kRows[] = {
    {"every picture", 12, {}, 0},
    {"the last B picture missing", 12, {{12, 1}}, 0},
    {"both B pictures of the last run missing", 12, {{12, 0}, {12, 1}}, 0},
    // A pause before the last run is a gap, which stays. (ffmpeg times each
    // picture by the chunk its decoder's delay later, so whatever the chunks
    // the pictures just before a gap take times after it: GStreamer judges
    // these rows.)
    {"the last run after a pause", 12, {}, 10},
    {"the last run after a pause, its last B picture missing", 12, {{12, 1}}, 10},
};

std::vector<uint8_t> Pack(const std::vector<const Picture*>& pictures, size_t nPausedFrom,
                          int nPause)
{
    Sink sink;
    PackageCreateParam param = sink.Param();
    PackageHandle h = PackageCreate(PACKAGE_TYPE_AVI, &param);
    if (!h)
        return {};
    PackageStreamInfo info = {};
    info.bHasVideo = 1;
    info.nVideoEncodeType = 4;
    info.nVideoFrameRate = 25;
    int nResult = PackageOpen(h, &info);
    // Decode times as the source's: each picture keeps its place in decode
    // order, the missing ones' places too.
    for (size_t i = 0; i < pictures.size() && nResult == 0; ++i) {
        const Picture& p = *pictures[i];
        const int64_t nLater = size_t(p.nDecode) >= nPausedFrom ? nPause * kStep : 0;
        PackageFrame f = VideoFrame(p.data, p.bKey ? 0 : 1, 0);
        f.nFrameRate = 25;
        f.nWidth = 64;
        f.nHeight = 48;
        f.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
        f.nPts = kBase + (p.nDisplay + kDelaySteps) * kStep + nLater;
        f.nDts = kBase + p.nDecode * kStep + nLater;
        nResult = PackageInputFrame(h, &f);
    }
    if (nResult == 0)
        nResult = PackageFinish(h, 0);
    PackageDestroy(h);
    return nResult == 0 ? sink.bytes : std::vector<uint8_t>();
}

// Checks the times a player gives the pictures (NaN: none) against their
// own: each within half a step, but for one picture beside each hole, which
// may be off by the hole's length. Returns what was wrong, "" when nothing.
std::string Judge(const std::vector<double>& times, const std::vector<double>& expected,
                  const std::vector<std::pair<double, double>>& holes, size_t nUntimedAtEnd)
{
    std::string wrong;
    if (times.size() != expected.size())
        return "pictures: " + std::to_string(times.size()) + " for " +
               std::to_string(expected.size());
    double dFirst = NAN;
    for (double t : times)
        if (!std::isnan(t)) {
            dFirst = t;
            break;
        }
    std::vector<int> used(holes.size(), 0);
    double dPrevious = -1e9;
    for (size_t i = 0; i < times.size(); ++i) {
        if (std::isnan(times[i])) {
            if (i + nUntimedAtEnd < times.size())
                wrong += "picture " + std::to_string(i) + " without a time; ";
            continue;
        }
        const double t = times[i] - dFirst;
        if (t <= dPrevious)
            wrong += "picture " + std::to_string(i) + " not after the one before; ";
        dPrevious = t;
        const double dOff = std::fabs(t - expected[i]);
        if (dOff <= kStepS / 2 + 1e-6)
            continue;
        // Beside a hole: the picture just before it or just after it.
        bool bExcused = false;
        for (size_t k = 0; k < holes.size() && !bExcused; ++k) {
            const double dLength = holes[k].second - holes[k].first + kStepS;
            const bool bBeside = std::fabs(expected[i] + kStepS - holes[k].first) < 1e-6 ||
                                 std::fabs(expected[i] - kStepS - holes[k].second) < 1e-6;
            if (bBeside && used[k] == 0 && dOff <= dLength + kStepS / 2 + 1e-6) {
                used[k] = 1;
                bExcused = true;
            }
        }
        if (!bExcused)
            wrong += "picture " + std::to_string(i) + " at " + std::to_string(t) + " for " +
                     std::to_string(expected[i]) + "; ";
    }
    return wrong;
}

class AviMissingPictures : public ::testing::TestWithParam<Row> {};

TEST_P(AviMissingPictures, EveryPictureThereAtItsTimeInBothReaders)
{
    if (!KavroTest::haveProgram("ffmpeg") || !KavroTest::haveProgram("ffprobe"))
        GTEST_SKIP() << "no ffmpeg";
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const Row& row = GetParam();
    const std::vector<Picture> source = SourcePictures();
    const std::vector<size_t> runs = RunStarts(source);
    ASSERT_GT(runs.size(), size_t(row.nRuns));
    // The pictures up to the row's last run in decode order, less the missing.
    std::set<size_t> left;
    for (const Missing& m : row.missing) {
        const size_t nAt = runs[size_t(m.nRun - 1)] + 1 + size_t(m.nB);
        ASSERT_LT(nAt, runs[size_t(m.nRun)]);
        ASSERT_LT(source[nAt].nDisplay, source[runs[size_t(m.nRun - 1)]].nDisplay) << "a B picture";
        left.insert(nAt);
    }
    std::vector<const Picture*> kept;
    for (size_t i = 0; i < runs[size_t(row.nRuns)]; ++i)
        if (!left.count(i))
            kept.push_back(&source[i]);
    // The kept pictures' times in display order from the first, and the
    // holes the missing ones leave.
    const size_t nPausedFrom = runs[size_t(row.nRuns - 1)];
    auto shownAt = [&](size_t nDecode) {
        return source[nDecode].nDisplay + (nDecode >= nPausedFrom ? row.nPause : 0);
    };
    std::vector<int> shown, gone;
    for (const Picture* p : kept)
        shown.push_back(shownAt(size_t(p->nDecode)));
    for (size_t n : left)
        gone.push_back(shownAt(n));
    std::sort(shown.begin(), shown.end());
    std::sort(gone.begin(), gone.end());
    std::vector<double> expected;
    for (int n : shown)
        expected.push_back((n - shown[0]) * kStepS);
    std::vector<std::pair<double, double>> holes;
    for (size_t i = 0; i < gone.size(); ++i) {
        const double t = (gone[i] - shown[0]) * kStepS;
        if (i > 0 && gone[i] == gone[i - 1] + 1)
            holes.back().second = t;
        else
            holes.push_back({t, t});
    }

    const std::vector<uint8_t> avi = Pack(kept, nPausedFrom, row.nPause);
    ASSERT_FALSE(avi.empty());
    KavroTest::TempDir dir("avimissing");
    ASSERT_FALSE(dir.path().empty());
    const std::string out = dir.file("out.avi");
    ASSERT_TRUE(KavroTest::writeFileAtomically(out, avi.data(), avi.size()));

    const KavroTest::MediaReport ff = KavroTest::examineMedia(out);
    const KavroTest::GstPlayback gst = KavroTest::gstPlay(out, false);
    EXPECT_EQ("", ff.errors);
    std::vector<double> ffTimes;
    const KavroTest::ProbedStream* v = ff.probe.first("video");
    ASSERT_NE(nullptr, v);
    for (const KavroTest::ProbedFrame& f : ff.probe.frames)
        if (f.nStream == v->nIndex)
            ffTimes.push_back(f.dTime);
    // (ffmpeg gives the pictures its decoder still holds at the end no time.)
    if (row.nPause == 0) {
        EXPECT_EQ("", Judge(ffTimes, expected, holes, size_t(kDelaySteps))) << "ffmpeg";
    }

    EXPECT_TRUE(gst.bFinished) << gst.problems;
    EXPECT_EQ("", Judge(gst.video, expected, holes, 0)) << "GStreamer";
}

INSTANTIATE_TEST_SUITE_P(Rows, AviMissingPictures, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

} // namespace AviMissingPictureTest
