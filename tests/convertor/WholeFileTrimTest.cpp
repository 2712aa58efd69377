// MP4 sources whose edit lists trim or move a track, as phones and remuxes
// write them (ffmpeg -ss ... -c copy keeps whole samples from the key
// picture before and says in the edit list what to show), converted by the
// file component into every format. The pictures the players show from the
// source come out at their times; MP4 keeps the pictures that only lead into
// them off its time line (its own edit list), the formats without such a
// place carry them in front, where players show them. The sound is the
// source's as the players give it (the encoder's priming and what lies
// outside the edits left out) and in step with the pictures by content.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "SourceRewrite.h"
#include "WholeFileRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestProcess.h"

namespace TrimTest {

using namespace Kavro::StreamConvertor;
using SourceRewrite::Bytes;

const double kPicture = 1.0 / 25;

// 2.4 s of pictures at 25 a second, white from 1.2 s, over a 1 kHz tone
// from 1.2 s, in H.264 (a key picture a second) and AAC.
std::string FullSource(const char* name, const char* bframes)
{
    return KavroTest::makeMedia(
        name, {"-f",       "lavfi",
               "-i",       "testsrc2=size=160x120:rate=25:duration=2.4",
               "-f",       "lavfi",
               "-i",       "aevalsrc=if(gte(t\\,1.2)\\,0.5*sin(2*PI*1000*t)\\,0):s=48000:d=2.4",
               "-vf",      "drawbox=c=white:t=fill:enable='gte(t,1.2)'",
               "-pix_fmt", "yuv420p",
               "-c:v",     "libx264",
               "-preset",  "veryfast",
               "-bf",      bframes,
               "-g",       "25",
               "-c:a",     "aac",
               "-f",       "mp4"});
}

// The first video edit's media time set to nMediaTime (a damaged file).
Bytes VideoMediaTime(const Bytes& b, int32_t nMediaTime)
{
    Bytes out = b;
    for (size_t i = 4; i + 24 <= out.size(); ++i) {
        if (memcmp(&out[i], "elst", 4) != 0)
            continue;
        // The first track ffmpeg writes is the video.
        for (int k = 0; k < 4; ++k)
            out[i + 16 + k] = uint8_t(uint32_t(nMediaTime) >> (8 * (3 - k)));
        return out;
    }
    return {};
}

struct TrimShape {
    const char* name;
    const char* bframes;
    // ffmpeg's arguments around "-i FULL" that make the shape from the full source.
    std::vector<std::string> before, after;
    int32_t nDamagedMediaTime = 0; // else 0: the video edit's media time rewritten
};

std::vector<TrimShape> Shapes()
{
    const std::vector<std::string> copy = {"-c", "copy", "-f", "mp4"};
    return {
        // Shown from 0.6 s to 2.0 s; the 15 pictures from the key picture
        // at 0 lead into the first one shown.
        {"trim_ipp.mp4", "0", {"-ss", "0.6"}, {"-t", "1.4", "-c", "copy", "-f", "mp4"}},
        {"trim_bframes.mp4", "2", {"-ss", "0.6"}, {"-t", "1.4", "-c", "copy", "-f", "mp4"}},
        // The opposite: edits that trim nothing of the pictures (the sound's
        // only the encoder's priming).
        {"trim_none.mp4", "0", {}, copy},
        // An empty edit: the pictures 0.5 s after the sound.
        {"trim_delayed_video.mp4",
         "2",
         {"-itsoffset", "0.5"},
         {"-map", "1:v", "-map", "0:a", "-c", "copy", "-f", "mp4"}},
        // Damage: a negative media time other than -1, which players read
        // as the media's start, not as a delay.
        {"trim_negative_media_time.mp4", "0", {}, copy, -2},
    };
}

std::string MakeShape(const TrimShape& s)
{
    const std::string full =
        FullSource(s.bframes[0] == '0' ? "trim_full_ipp.mp4" : "trim_full_bframes.mp4", s.bframes);
    if (full.empty())
        return "";
    std::vector<std::string> args = s.before;
    args.insert(args.end(), {"-i", full});
    if (std::string(s.name) == "trim_delayed_video.mp4")
        args = {"-i", full, "-itsoffset", "0.5", "-i", full};
    args.insert(args.end(), s.after.begin(), s.after.end());
    if (s.nDamagedMediaTime == 0)
        return KavroTest::makeMedia(s.name, args);
    const std::string from = KavroTest::makeMedia(std::string("from_") + s.name, args);
    if (from.empty())
        return "";
    const Bytes b = VideoMediaTime(KavroTest::readFile(from), s.nDamagedMediaTime);
    return b.empty() ? "" : KavroTest::writeMedia(s.name, b);
}

using WholeFileRun::kOutputs;
using WholeFileRun::Output;

bool Convert(const char* dest, const std::string& src, const std::string& out)
{
    auto f2f = ComponentsTest::Make<IFileToFile>("UNKNOWN", dest);
    if (!f2f || !f2f->openToFile(src.c_str(), out.c_str()))
        return false;
    f2f->start(ConvertStatusProc());
    // Until the run says it is complete, or failed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int32_t percent = 0;
    while (std::chrono::steady_clock::now() < end && f2f->getProgress(percent) && percent < 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return f2f->stop();
}

int VideoPackets(const KavroTest::MediaProbe& probe)
{
    const KavroTest::ProbedStream* v = ConvTest::FirstStream(probe, "v");
    return v ? int(std::count_if(
                   probe.packets.begin(), probe.packets.end(),
                   [v](const KavroTest::ProbedPacket& p) { return p.nStream == v->nIndex; }))
             : 0;
}

class WholeFileTrims : public ::testing::TestWithParam<size_t> {};

TEST_P(WholeFileTrims, ShowWhatPlayersShowFromTheSource)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const TrimShape shape = Shapes()[GetParam()];
    SCOPED_TRACE(shape.name);
    const std::string src = MakeShape(shape);
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("trim");

    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(src);
    const std::vector<double> srcShown = ConvTest::FrameTimes(ffIn.probe, "v");
    const int nShown = ConvTest::CountPictures(ffIn.probe);
    // Pictures that only lead into the shown ones: ffmpeg -ss keeps them
    // from the key picture before, none after.
    const int nLeadIn = VideoPackets(ffIn.probe) - nShown;
    ASSERT_GT(nShown, 0);
    ASSERT_GE(nLeadIn, 0);
    const ConvTest::FlashAndTone srcStep =
        ConvTest::FindFlashAndTone(ffIn, ConvTest::PictureLuma(src, dir.file("in.gray")));
    ASSERT_GE(srcStep.dFlash, 0);
    ASSERT_GE(srcStep.dTone, 0);
    const int nRate = std::max(1, ConvTest::FirstStream(ffIn.probe, "a")->nSampleRate);
    const double dSrcSound = double(ConvTest::AudioSamples(ffIn.probe)) / nRate;
    const KavroTest::GstContent gstIn = KavroTest::gstPlayContent(src, dir.path());
    ASSERT_TRUE(gstIn.bFinished) << gstIn.problems;
    // Where the two players place the source differently (the damaged edit,
    // which GStreamer reads as a media time near 2^32), the output keeps
    // ffmpeg's reading, and GStreamer plays the output so.
    double dGstSrcStep = gstIn.firstSoundAbove(4000) - gstIn.firstPictureAbove(128);
    if (std::fabs(dGstSrcStep - (srcStep.dTone - srcStep.dFlash)) > kPicture)
        dGstSrcStep = srcStep.dTone - srcStep.dFlash;

    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.name);
        const std::string out = dir.file(std::string("out.") + o.ext);
        ASSERT_TRUE(Convert(o.name, src, out));
        const bool bMp4 = std::string(o.ext) == "mp4";
        const bool bAvi = std::string(o.ext) == "avi";
        // MP4 hides the lead-in pictures as the source does; elsewhere they
        // come first and are shown.
        const int nLead = bMp4 ? 0 : nLeadIn;

        const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
        EXPECT_EQ("", ffOut.errors);
        EXPECT_EQ(nShown + nLead, ConvTest::CountPictures(ffOut.probe));
        // The shown pictures at the source's times, from the first shown.
        const std::vector<double> pictures = ConvTest::FrameTimes(ffOut.probe, "v");
        if (!bAvi && pictures.size() >= size_t(nLead) + srcShown.size()) {
            for (size_t i = 1; i < srcShown.size(); ++i)
                EXPECT_NEAR(srcShown[i] - srcShown[0], pictures[nLead + i] - pictures[nLead],
                            kPicture / 2)
                    << "picture " << i;
        }
        // The sound: the source's samples, the edits' cut sample-exact in
        // MP4, elsewhere to the AAC frame; AVI fills the time before its
        // first sound (the lead-in pictures') with silence.
        const KavroTest::ProbedStream* a = ConvTest::FirstStream(ffOut.probe, "a");
        ASSERT_NE(nullptr, a);
        const double dSound = double(ConvTest::AudioSamples(ffOut.probe)) / nRate;
        const double dLeadIn = bAvi ? nLeadIn * kPicture : 0;
        EXPECT_NEAR(dSrcSound + dLeadIn, dSound,
                    bMp4 ? 64.0 / nRate : 2 * 1024.0 / nRate + (bAvi ? kPicture : 0))
            << "s of sound";
        const ConvTest::FlashAndTone step =
            ConvTest::FindFlashAndTone(ffOut, ConvTest::PictureLuma(out, dir.file("out.gray")));
        ASSERT_GE(step.dFlash, 0);
        ASSERT_GE(step.dTone, 0);
        const double dTolerance = kPicture + (bAvi ? kPicture / 2 : 0);
        EXPECT_NEAR(srcStep.dTone - srcStep.dFlash, step.dTone - step.dFlash, dTolerance)
            << "ffmpeg: tone against flash";

        const KavroTest::GstContent gst = KavroTest::gstPlayContent(out, dir.path());
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        EXPECT_EQ(size_t(nShown + nLead), gst.video.size());
        EXPECT_NEAR(dGstSrcStep, gst.firstSoundAbove(4000) - gst.firstPictureAbove(128), dTolerance)
            << "GStreamer: tone against flash";
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, WholeFileTrims, ::testing::Range<size_t>(0, Shapes().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return ConvTest::TestName(Shapes()[info.param].name);
                         });

} // namespace TrimTest

namespace EditRunTest {

using SourceRewrite::Bytes;
using WholeFileRun::kOutputs;
using WholeFileRun::Output;

// A picture as ffmpeg shows it: its time (s) and its content's hash.
struct Shown {
    double dTime;
    std::string hash;
};

std::vector<Shown> ShownPictures(const std::string& path)
{
    const KavroTest::ProcessResult r = KavroTest::runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-map", "0:v:0",
         "-fps_mode", "passthrough", "-f", "framemd5", "-"});
    std::vector<Shown> shown;
    if (r.exitCode != 0)
        return shown;
    double dTick = 0;
    size_t nAt = 0;
    while (nAt < r.out.size()) {
        size_t nEnd = r.out.find('\n', nAt);
        if (nEnd == std::string::npos)
            nEnd = r.out.size();
        const std::string line = r.out.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        long long nNum = 0, nDen = 0;
        if (sscanf(line.c_str(), "#tb 0: %lld/%lld", &nNum, &nDen) == 2 && nDen > 0)
            dTick = double(nNum) / double(nDen);
        if (line.empty() || line[0] == '#')
            continue;
        long long nStream = 0, nDts = 0, nPts = 0;
        if (sscanf(line.c_str(), "%lld, %lld, %lld", &nStream, &nDts, &nPts) == 3)
            shown.push_back({double(nPts) * dTick, line.substr(line.rfind(',') + 2)});
    }
    return shown;
}

// Two edits over H.264 with B-frames (two between references): nFirstMs
// of the media from its start, then nSecondMs from the key picture at 1 s.
std::string TwoEdits(const char* name, int nFirstMs, int nSecondMs)
{
    const std::string from = KavroTest::makeMedia(
        "edits_from_bframes.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-pix_fmt", "yuv420p",
         "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-x264-params",
         "b-adapt=0:scenecut=0:b-pyramid=none", "-an", "-f", "mp4"});
    if (from.empty())
        return "";
    Bytes b = KavroTest::readFile(from);
    SourceRewrite::Mp4Box moov, trak, edts;
    if (!SourceRewrite::FindMp4Box(b, 0, b.size(), {"moov"}, &moov) ||
        !SourceRewrite::FindMp4Box(b, 0, b.size(), {"moov", "trak"}, &trak) ||
        !SourceRewrite::FindMp4Box(b, 0, b.size(), {"moov", "trak", "edts"}, &edts))
        return "";
    // ffmpeg's one edit starts at the first picture's composition time.
    const int32_t nMediaTime = int32_t(SourceRewrite::ReadBE(&b[edts.at + 8 + 20], 4));
    const uint32_t nScale = 12800; // ffmpeg's video timescale at 25 pictures a second
    Bytes elst;
    SourceRewrite::PutBE(elst, 0, 4); // version, flags
    SourceRewrite::PutBE(elst, 2, 4);
    for (const auto& e : {std::make_pair(nFirstMs, nMediaTime),
                          std::make_pair(nSecondMs, int32_t(nMediaTime + nScale))}) {
        SourceRewrite::PutBE(elst, uint64_t(e.first), 4);
        SourceRewrite::PutBE(elst, uint32_t(e.second), 4);
        SourceRewrite::PutBE(elst, 0x00010000, 4); // rate 1.0
    }
    const Bytes newEdts = SourceRewrite::Mp4BoxOf("edts", SourceRewrite::Mp4BoxOf("elst", elst));
    const int64_t nGrow = int64_t(newEdts.size()) - int64_t(edts.size);
    b.erase(b.begin() + edts.at, b.begin() + edts.at + edts.size);
    b.insert(b.begin() + edts.at, newEdts.begin(), newEdts.end());
    // The boxes around it grow; ffmpeg writes the data in front of the
    // movie box, so no chunk offset moves.
    for (const SourceRewrite::Mp4Box* p : {&moov, &trak})
        SourceRewrite::PatchBE(b, p->at, uint64_t(int64_t(p->size) + nGrow), 4);
    return KavroTest::writeMedia(name, b);
}

struct EditCase {
    const char* name;
    int nFirstMs, nSecondMs;
    int nTrailing; // pictures the first edit leaves out that its shown ones need
};

class EditsEndingInReorderRun : public ::testing::TestWithParam<EditCase> {};

// The first edit ends on a B picture whose later reference it leaves out: the
// formats that cannot hide a picture carry that reference at the edit's end,
// shown a few ms before the second edit's first picture, never among the
// shown ones' times. The opposite: an edit that ends on a reference.
TEST_P(EditsEndingInReorderRun, ShownPicturesKeepTheirTimesAndOrder)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const EditCase c = GetParam();
    const std::string src = TwoEdits(c.name, c.nFirstMs, c.nSecondMs);
    ASSERT_FALSE(src.empty());
    const std::vector<Shown> srcShown = ShownPictures(src);
    ASSERT_EQ(size_t((c.nFirstMs + c.nSecondMs) / 40), srcShown.size());
    KavroTest::TempDir dir("editrun");
    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.name);
        const std::string out = dir.file(std::string("out.") + o.ext);
        ASSERT_TRUE(WholeFileRun::ConvertWhole(o.name, src, out).bStopped);
        const KavroTest::MediaReport ff = KavroTest::examineMedia(out);
        // ffmpeg's decoder keeps a picture interval between the pictures it
        // passes on: the carried reference so close to the next picture is
        // noted as out of order there, and decodes whole.
        EXPECT_EQ("", c.nTrailing > 0 ? ConvTest::WithoutOrderNotes(ff.errors) : ff.errors);
        const std::vector<Shown> shown = ShownPictures(out);
        const std::vector<double> times = ConvTest::FrameTimes(ff.probe, "v");
        ASSERT_EQ(srcShown.size() + size_t(c.nTrailing), shown.size());
        // Each shown picture of the source, in order, at its time from the
        // first; whatever else is shown lies just before the next picture.
        // AVI has no times: its pictures take one slot each.
        const bool bTimed = std::string(o.ext) != "avi";
        if (bTimed)
            ASSERT_EQ(shown.size(), times.size());
        size_t nSrc = 0;
        for (size_t i = 0; i < shown.size(); ++i) {
            if (bTimed && i > 0)
                EXPECT_LT(times[i - 1], times[i]) << "picture " << i;
            if (nSrc < srcShown.size() && shown[i].hash == srcShown[nSrc].hash) {
                if (bTimed)
                    EXPECT_NEAR(srcShown[nSrc].dTime - srcShown[0].dTime, times[i] - times[0],
                                0.002)
                        << "picture " << i;
                ++nSrc;
            } else if (bTimed && i + 1 < shown.size()) {
                EXPECT_LT(times[i + 1] - times[i], 0.005) << "extra picture " << i;
            }
        }
        EXPECT_EQ(srcShown.size(), nSrc) << "source pictures found in order";
        const KavroTest::GstPlayback gst = KavroTest::gstPlay(out, false);
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        EXPECT_EQ(shown.size(), gst.video.size());
        if (bTimed)
            for (size_t i = 1; i < gst.video.size(); ++i)
                EXPECT_LT(gst.video[i - 1], gst.video[i]) << "GStreamer picture " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, EditsEndingInReorderRun,
                         ::testing::Values(EditCase{"edits_480_520_end_on_b.mp4", 480, 520, 1},
                                           EditCase{"edits_520_400_end_on_p.mp4", 520, 400, 0}),
                         [](const ::testing::TestParamInfo<EditCase>& info) {
                             return ConvTest::TestName(info.param.name);
                         });

} // namespace EditRunTest
