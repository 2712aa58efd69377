// MP4/MOV recordings cut before their index in the shapes the walk of their
// media data must read past (sound it cannot frame, many media data boxes,
// noise and zeros inside, a cut inside a picture of several slices, sound a
// byte a sample up to a cut picture), and the same recordings as written,
// converted into every format: every picture stored before the cut, each the
// recording's own (decoded as the whole file decodes it) at its time, no
// other, the sound up to the cut with no sample the recording does not hold,
// and the run's words on what it used or missed; in ffmpeg and GStreamer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "WholeFileRun.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "common/CutShapes.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestProcess.h"

// A namespace of its own: the unity build joins the test files.
namespace CutRecordingWalkTest {

using namespace CutShapes;
using WholeFileRun::ConvertWhole;
using WholeFileRun::kOutputs;
using WholeFileRun::Output;
using WholeFileRun::WholeRun;

const double kPicture = 1.0 / 25;
// Sound coded anew overshoots the tone a little; bytes that are no sound
// play at full scale, eight times the tone.
const double kLouder = 2;

// Each picture ffmpeg decodes as 16x16 grey, in the order it gives them.
std::vector<std::vector<uint8_t>> Thumbnails(const std::string& path, const std::string& raw)
{
    const size_t kBytes = 16 * 16;
    std::vector<std::vector<uint8_t>> pictures;
    if (KavroTest::runProcess({"ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", "1", "-i",
                               path, "-map", "0:v:0", "-vf", "scale=16:16,format=gray",
                               "-fps_mode", "passthrough", "-f", "rawvideo", raw})
            .exitCode != 0)
        return pictures;
    const std::vector<uint8_t> b = KavroTest::readFile(raw);
    for (size_t i = 0; i + kBytes <= b.size(); i += kBytes)
        pictures.emplace_back(b.begin() + long(i), b.begin() + long(i + kBytes));
    return pictures;
}

double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 255;
    double d = 0;
    for (size_t i = 0; i < a.size(); ++i)
        d += std::abs(int(a[i]) - int(b[i]));
    return d / double(a.size());
}

// The times a decoder gives in order: a picture it hands on after a later
// one (one it held back over damage) carries its guess of a time, not the
// file's, and is left out.
std::vector<double> InOrder(const std::vector<double>& times)
{
    std::vector<double> kept;
    for (double t : times)
        if (kept.empty() || t > kept.back())
            kept.push_back(t);
    return kept;
}

int Loudest(const std::vector<int16_t>& samples)
{
    int n = 0;
    for (int16_t s : samples)
        n = std::max(n, std::abs(int(s)));
    return n;
}

// The picture of the whole recording shown at dPts (from its first), or -1.
int ShownAt(const std::vector<double>& wholeTimes, double dPts)
{
    for (size_t i = 0; i < wholeTimes.size(); ++i)
        if (std::fabs(wholeTimes[i] - dPts) < kPicture / 2)
            return int(i);
    return -1;
}

class CutRecordingWalk : public ::testing::TestWithParam<size_t> {};

TEST_P(CutRecordingWalk, EveryFormatHoldsTheRecordingsOwnUpToTheCut)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const ShapeRow row = ShapeRows()[GetParam()];
    const bool bHevc = std::string(row.fixture).find("x265") != std::string::npos;
    const std::string ext = std::string(row.fixture).substr(std::string(row.fixture).rfind('.'));
    const std::string whole = MakeWhole(row.fixture, row.codecs);
    ASSERT_FALSE(whole.empty());
    const std::vector<uint8_t> wholeBytes = KavroTest::readFile(whole);
    Made made;
    ASSERT_TRUE(MakeShape(row, wholeBytes, ShapePackets(whole), &made));

    KavroTest::TempDir dir("cutwalk");
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(0, mkdir(dir.file("src").c_str(), 0700));
    const std::string src = dir.file("src/cut" + ext);
    ASSERT_TRUE(KavroTest::writeFileAtomically(src, made.bytes.data(), made.bytes.size()));
    // The whole recording beside the cut one lends the sound's configuration.
    const std::string beside = dir.file("src/whole" + ext);
    if (row.bReference)
        ASSERT_TRUE(
            KavroTest::writeFileAtomically(beside, wholeBytes.data(), wholeBytes.size()));

    // The whole recording as the players decode it.
    std::vector<double> want;
    for (const ShapePacket& p : made.pictures)
        want.push_back(p.dPts);
    std::sort(want.begin(), want.end());
    const std::vector<double> wholeTimes =
        ConvTest::FromFirst(ConvTest::FrameTimes(KavroTest::probeMedia(whole), "v"));
    const auto wholeThumbs = Thumbnails(whole, dir.file("whole.gray"));
    ASSERT_EQ(wholeTimes.size(), wholeThumbs.size());
    const int nWholeLoudest =
        Loudest(ConvTest::DecodeMono(whole, dir.file("whole.pcm")));
    ASSERT_GT(nWholeLoudest, 1000);
    // (The first picture recovered need not be the recording's first.)
    double dWholeFirst = 1e9;
    for (const ShapePacket& p : ShapePackets(whole))
        if (p.bVideo)
            dWholeFirst = std::min(dWholeFirst, p.dPts);
    std::vector<int> wantShown; // the whole recording's picture of each wanted
    for (double t : want) {
        wantShown.push_back(ShownAt(wholeTimes, t - dWholeFirst + wholeTimes.front()));
        ASSERT_GE(wantShown.back(), 0);
    }

    // Where damage took pictures, the players decode of the pictures
    // after it what they decode of the damaged recording itself (ffmpeg
    // shows an open group's first pictures after a frame_num gap only from
    // where the pictures it leans on were read again): the same pictures
    // at the same times are wanted of every output.
    // ffmpeg hands on a picture or two out of order there, timed by its
    // guess from the decode times around: those are left out on both sides.
    std::vector<double> ffWant = want, gstWant = want;
    size_t nFfWant = want.size();
    if (!made.damagedWhole.empty()) {
        const std::string damaged = dir.file("damaged" + ext);
        ASSERT_TRUE(KavroTest::writeFileAtomically(damaged, made.damagedWhole.data(),
                                                   made.damagedWhole.size()));
        const KavroTest::MediaProbe probe = KavroTest::probeMedia(damaged);
        nFfWant = size_t(ConvTest::CountPictures(probe));
        std::vector<double> times = InOrder(ConvTest::FrameTimes(probe, "v"));
        ffWant.clear();
        for (double t : times)
            ffWant.push_back(t - times.front() + want.front());
        times = KavroTest::gstPlay(damaged, false).video;
        std::sort(times.begin(), times.end());
        gstWant.clear();
        for (double t : times)
            gstWant.push_back(t - times.front() + want.front());
        // (Never more than were stored.)
        ASSERT_GE(want.size(), nFfWant);
        ASSERT_GE(want.size(), gstWant.size());
    }

    for (const Output& o : kOutputs) {
        SCOPED_TRACE(std::string(row.name) + " into " + o.name);
        const std::string out = dir.file(std::string("out.") + o.ext);
        const WholeRun run = ConvertWhole(o.name, src, out);
        ASSERT_TRUE(run.bOpened);
        ASSERT_TRUE(run.bCompleted);
        EXPECT_EQ(1, run.nRecovered);
        EXPECT_EQ(row.bReference ? beside : std::string(), run.reference);
        if (bHevc && WholeFileRun::Refuses("flv asf", o)) {
            EXPECT_FALSE(run.bStopped);
            continue;
        }
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(row.bReference ? 0 : int(Kavro::StreamParser::RECOVERY_MISSING_SOUND_CONFIG),
                  run.nRecoveryMissing);
        // The sound is left out for want of its configuration, and said so.
        EXPECT_EQ(row.bReference ? 0 : 2, run.nLeftOut & 2);

        // Sound coded anew (PCM into AAC) keeps the time damage took as
        // silence, as an AVI does.
        bool bCodedAnew = false;
        for (const std::string& arg : row.codecs)
            bCodedAnew |= arg.rfind("pcm_", 0) == 0;
        // ffmpeg: every picture stored before the cut, the recording's own,
        // at its time.
        const bool bAvi = std::string(o.ext) == "avi";
        const KavroTest::MediaReport ff = KavroTest::examineMedia(out);
        // A damaged run leaves pictures that refer to what it took.
        const bool bLoss = made.dLostFrom < 1e8;
        if (!bLoss)
            EXPECT_EQ("", ff.errors);
        EXPECT_EQ(int(nFfWant), ConvTest::CountPictures(ff.probe));
        std::vector<double> times = ConvTest::FromFirst(ConvTest::FrameTimes(ff.probe, "v"));
        if (!made.damagedWhole.empty())
            times = InOrder(times);
        // (ffmpeg gives the pictures an AVI's B-frames hold back at the end
        // without a time.)
        EXPECT_LE(ffWant.size() - (bAvi ? 2 : 0), times.size());
        int nOff = 0, nForeign = 0;
        for (size_t i = 0; i < times.size() && i < ffWant.size(); ++i)
            nOff += std::fabs(times[i] - (ffWant[i] - want.front())) > kPicture / 2;
        const auto thumbs = Thumbnails(out, dir.file("out.gray"));
        EXPECT_EQ(nFfWant, thumbs.size());
        // (Pictures near a damaged run decode without what they refer to.)
        for (size_t i = 0; i < thumbs.size() && i < want.size(); ++i)
            nForeign += want[i] - want.front() < made.dLostFrom - 3 * kPicture &&
                        MeanDifference(thumbs[i], wholeThumbs[size_t(wantShown[i])]) > 1.0;
        const std::string unjudged = std::string(" ") + row.pszTimesUnjudged + " ";
        const auto exempt = [&](const char* pszPlayer) {
            return unjudged.find(std::string(" ") + pszPlayer + o.ext + " ") != std::string::npos;
        };
        const bool bFfJudged = !exempt("") && !exempt("ff:");
        const bool bGstJudged = !exempt("") && !exempt("gst:");
        if (!bFfJudged)
            nOff = 0;
        EXPECT_EQ(0, nOff) << "pictures off their time; want " << ConvTest::TimesText(ffWant)
                           << "\ngot " << ConvTest::TimesText(times);
        EXPECT_EQ(0, nForeign) << "pictures not the recording's own at their place";

        // The sound up to the cut and nothing the recording does not hold.
        const KavroTest::ProbedStream* a = ConvTest::FirstStream(ff.probe, "a");
        if (!row.bReference) {
            EXPECT_EQ(nullptr, a);
        } else {
            ASSERT_NE(nullptr, a);
            const double dSound =
                double(ConvTest::AudioSamples(ff.probe)) / std::max(1, a->nSampleRate);
            const double dSlack =
                0.01 + (bAvi ? kPicture : 0) + 2 * 1024.0 / std::max(1, a->nSampleRate);
            EXPECT_LE(made.dSoundLow - dSlack, dSound) << "s of sound";
            const double dLost = bAvi || bCodedAnew ? made.dSoundLost : 0;
            EXPECT_GE(made.dSoundHigh + dLost + dSlack, dSound) << "s of sound";
            EXPECT_GE(nWholeLoudest * kLouder, Loudest(ConvTest::DecodeMono(out, dir.file("out.pcm"))))
                << "samples louder than the recording's tone";
        }

        // GStreamer: the same pictures and sound.
        KavroTest::GstContent gst;
        if (row.bReference)
            gst = KavroTest::gstPlayContent(out, dir.path());
        else
            static_cast<KavroTest::GstPlayback&>(gst) = KavroTest::gstPlay(out, false);
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        EXPECT_EQ(gstWant.size(), gst.video.size());
        // An AVI gives a picture no time of its own: ffmpeg shows each at
        // the chunk its decoder's delay brings it out at, GStreamer at the
        // earliest chunk not yet given out. Where the display times have a
        // hole (pictures lost in the middle of a group, the last B pictures
        // the cut took) no layout suits both, and the chunks follow
        // ffmpeg's reading; GStreamer then shows the pictures after the hole
        // up to the next key picture off by up to the hole's length (left
        // undone).
        double dLostTo = 1e9; // the next key picture's, from the first
        for (const ShapePacket& p : made.pictures)
            if (p.bKey && p.dPts - want.front() > made.dLostFrom)
                dLostTo = std::min(dLostTo, p.dPts - want.front());
        double dLostHoles = 0;
        for (size_t i = 1; i < want.size(); ++i) {
            const double t = want[i] - want.front();
            if (t > made.dLostFrom && t < dLostTo && want[i] - want[i - 1] > 1.5 * kPicture)
                dLostHoles += want[i] - want[i - 1] - kPicture;
        }
        const double dEndHole =
            want.size() >= 2 ? std::max(0.0, want.back() - want[want.size() - 2] - kPicture) : 0;
        int nGstOff = 0;
        for (size_t i = 0; i < gst.video.size() && i < gstWant.size(); ++i) {
            const double t = gstWant[i] - want.front();
            double dSlack = 0;
            if (bAvi && t >= made.dLostFrom - kPicture / 2 && t < dLostTo - kPicture / 2)
                dSlack += dLostHoles;
            if (bAvi && i + 1 == gstWant.size())
                dSlack += dEndHole;
            nGstOff += std::fabs((gst.video[i] - gst.video.front()) - t) > kPicture / 2 + dSlack;
        }
        EXPECT_TRUE(std::is_sorted(gst.video.begin(), gst.video.end()));
        if (!bGstJudged)
            nGstOff = 0;
        EXPECT_EQ(0, nGstOff) << "GStreamer: pictures off their time; want "
                              << ConvTest::TimesText(gstWant) << "\ngot "
                              << ConvTest::TimesText(gst.video);
        if (row.bReference) {
            ASSERT_GT(gst.nSampleRate, 0);
            const double dSound = double(gst.sound.size()) / gst.nSampleRate;
            const double dSlack = 0.01 + (bAvi ? kPicture : 0) + 2 * 1024.0 / gst.nSampleRate;
            const double dLost = bAvi || bCodedAnew ? made.dSoundLost : 0;
            EXPECT_GE(made.dSoundHigh + dLost + dSlack, dSound) << "GStreamer: s of sound";
            EXPECT_GE(nWholeLoudest * kLouder, Loudest(gst.sound))
                << "GStreamer: samples louder than the recording's tone";
        }
        unlink(out.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CutRecordingWalk,
                         ::testing::Range<size_t>(0, ShapeRows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(ShapeRows()[info.param].name);
                         });

} // namespace CutRecordingWalkTest
