// MP4/MOV recordings cut before their index (the movie box never written,
// the media data's size left at what the writer had put there) converted by
// the file component into every format: every picture that reached the file
// before the cut in display order at its time, the sound up to the cut in
// step with the pictures by content (a flash against a tone), as ffmpeg and
// GStreamer read the output. The parameter sets and the sound's
// configuration come from the stream or from a whole recording beside it;
// without them the run fails and says what was missing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "SourceRewrite.h"
#include "WholeFileRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestProcess.h"
#include "convertor/StreamConvManager.h"
#include "StreamAnalzyer/FrameInfo.h"

// A namespace of its own: the unity build joins the test files.
namespace CutRecordingTest {

using namespace Kavro::StreamConvertor;
using Bytes = SourceRewrite::Bytes;
using ConvTest::FilePacket;
using ConvTest::Join;
using WholeFileRun::ConvertWhole;
using WholeFileRun::kOutputs;
using WholeFileRun::Output;
using WholeFileRun::WholeRun;

// Where the recording was cut.
enum class CutAt {
    kBeforeIndex, // all the media data, the movie box not begun
    kInSample,    // inside the first picture stored of those shown from 1.9 s
    // inside the last B picture of the first run of them shown from 1.7 s:
    // the picture shown after them is whole, the B before it too
    kInLastB,
};

// What the media data's size says after the cut.
enum class MdatSize {
    kKept,        // what the writer wrote (past the end after a cut inside)
    kZero,        // 0: to the end of the file
    kPlaceholder, // 8: the header alone, as a writer leaves it before the end
    kLarge,       // 1 with a 64-bit size of 0 (the "free"/"wide" box before it taken in)
    kTooLong,     // far past the end
};

struct CutRow {
    const char* name;      // of the whole recording
    const char* rate;      // of the pictures
    const char* soundRate; // of the sound
    // ffmpeg's codecs and container; empty for a GStreamer row.
    std::vector<std::string> ffmpegTail;
    // GStreamer's video encoder, muxer and sound chain for a GStreamer row.
    const char* gstVideo;
    const char* gstMux;
    std::vector<std::string> gstSound;
    CutAt cut;
    MdatSize size;
    const char* refusedBy; // formats that cannot hold the video
};

const std::vector<std::string> kX264 = {"-c:v", "libx264", "-preset", "veryfast", "-g", "25"};
const char* const kRepeat[] = {"-x264-params", "repeat-headers=1"};

std::vector<std::string> X264(bool bBFrames, bool bRepeat, const std::vector<std::string>& tail)
{
    std::vector<std::string> args = Join(kX264, {"-bf", bBFrames ? "2" : "0"});
    if (bRepeat)
        args.insert(args.end(), std::begin(kRepeat), std::end(kRepeat));
    return Join(args, tail);
}

std::vector<CutRow> Rows()
{
    return {
        {"cut_h264_b_aac.mp4",
         "25",
         "48000",
         X264(true, true, {"-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kBeforeIndex,
         MdatSize::kKept,
         ""},
        // No parameter sets in the stream: the reference's serve.
        {"cut_h264_b_aac_sets_outside.mp4",
         "25",
         "48000",
         X264(true, false, {"-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kZero,
         ""},
        {"cut_h265_aac.mp4",
         "25",
         "48000",
         {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
          "log-level=none:bframes=2:repeat-headers=1", "-tag:v", "hvc1", "-c:a", "aac", "-f",
          "mp4"},
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kTooLong,
         "flv asf"},
        {"cut_h264_s16le.mov",
         "25",
         "16000",
         X264(false, true, {"-c:a", "pcm_s16le", "-f", "mov"}),
         nullptr,
         nullptr,
         {},
         CutAt::kBeforeIndex,
         MdatSize::kPlaceholder,
         ""},
        {"cut_h264_s16be_2997.mov",
         "30000/1001",
         "16000",
         X264(true, true, {"-c:a", "pcm_s16be", "-f", "mov"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kLarge,
         ""},
        {"cut_h264_alaw.mov",
         "25",
         "8000",
         X264(true, true, {"-c:a", "pcm_alaw", "-f", "mov"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kZero,
         ""},
        {"cut_h264_mulaw_2997.mov",
         "30000/1001",
         "8000",
         X264(false, true, {"-c:a", "pcm_mulaw", "-f", "mov"}),
         nullptr,
         nullptr,
         {},
         CutAt::kBeforeIndex,
         MdatSize::kTooLong,
         ""},
        {"cut_h264_mp3.mp4",
         "25",
         "44100",
         X264(true, true, {"-c:a", "libmp3lame", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInSample,
         MdatSize::kPlaceholder,
         ""},
        // GStreamer's muxers: parameter sets repeated by x264 (mp4mux), and
        // only in the sample description (qtmux).
        {"cut_gst_h264_aac.mp4",
         "25",
         "48000",
         {},
         "option-string=repeat-headers=1",
         "mp4mux",
         {"avenc_aac", "!", "aacparse"},
         CutAt::kInSample,
         MdatSize::kKept,
         ""},
        {"cut_gst_h264_s16be.mov",
         "25",
         "16000",
         {},
         nullptr,
         "qtmux",
         {"audio/x-raw,format=S16BE"},
         CutAt::kBeforeIndex,
         MdatSize::kZero,
         ""},
        // The second row's recording cut in the last B picture of a run: its place in decode
        // order stays empty.
        {"cut_h264_b_aac_sets_outside.mp4",
         "25",
         "48000",
         X264(true, false, {"-c:a", "aac", "-f", "mp4"}),
         nullptr,
         nullptr,
         {},
         CutAt::kInLastB,
         MdatSize::kZero,
         ""},
    };
}

double PictureSeconds(const CutRow& row)
{
    return std::string(row.rate) == "25" ? 1.0 / 25 : 1001.0 / 30000;
}

// Pictures at the row's rate, white from 1.2 s, over a 1 kHz tone from 1.2 s.
std::vector<std::string> VideoInput(const CutRow& row)
{
    return {"-f", "lavfi", "-i",
            std::string("testsrc2=size=160x120:duration=2.4:rate=") + row.rate};
}

const std::vector<std::string> kVideoFilter = {"-vf", "drawbox=c=white:t=fill:enable='gte(t,1.2)'",
                                               "-pix_fmt", "yuv420p"};

std::vector<std::string> SoundInput(const CutRow& row)
{
    return {"-f", "lavfi", "-i",
            std::string("aevalsrc=if(gte(t\\,1.2)\\,0.5*sin(2*PI*1000*t)\\,0):s=") + row.soundRate +
                ":d=2.4"};
}

// The whole recording: by ffmpeg, or by GStreamer from ffmpeg's raw pictures
// and sound.
std::string MakeWhole(const CutRow& row)
{
    if (!row.ffmpegTail.empty())
        return KavroTest::makeMedia(
            row.name,
            Join(Join(Join(VideoInput(row), SoundInput(row)), kVideoFilter), row.ffmpegTail));
    const std::string y4m =
        KavroTest::makeMedia(std::string(row.name) + ".y4m",
                             Join(Join(VideoInput(row), kVideoFilter), {"-f", "yuv4mpegpipe"}));
    const std::string wav =
        KavroTest::makeMedia(std::string(row.name) + ".wav", Join(SoundInput(row), {"-f", "wav"}));
    if (y4m.empty() || wav.empty())
        return "";
    const std::string out = KavroTest::mediaDir() + "/" + row.name;
    KavroTest::FixtureLock lock(out);
    if (ComponentsTest::Exists(out))
        return out;
    std::vector<std::string> argv = {
        "gst-launch-1.0", "-q", "filesrc", "location=" + y4m, "!", "y4mdec", "!",
        "videoconvert",   "!",  "x264enc"};
    if (row.gstVideo)
        argv.push_back(row.gstVideo);
    argv = Join(argv, {"!", "h264parse", "!", row.gstMux, "name=m", "!", "filesink",
                       "location=" + out + ".tmp", "filesrc", "location=" + wav, "!", "wavparse",
                       "!", "audioconvert", "!"});
    argv = Join(argv, row.gstSound);
    argv = Join(argv, {"!", "m."});
    if (KavroTest::runProcess(argv).exitCode != 0 || rename((out + ".tmp").c_str(), out.c_str()))
        return "";
    return out;
}

// The cut recording's bytes, and what of the whole one lies before the cut.
struct CutSource {
    Bytes bytes;
    std::vector<double> pictures; // display times from the first
    double dSoundLow = 0;         // s of sound in samples wholly before the cut
    double dSoundHigh = 0;        // with the sample the cut runs through
};

bool MakeCut(const CutRow& row, const Bytes& whole, const std::vector<FilePacket>& packets,
             CutSource* pCut)
{
    const std::vector<SourceRewrite::Mp4Box> boxes =
        SourceRewrite::Mp4Boxes(whole, 0, whole.size());
    size_t nMdat = 0, nMoov = 0, nFree = SIZE_MAX;
    for (const SourceRewrite::Mp4Box& box : boxes) {
        if (box.type == "mdat")
            nMdat = box.at;
        else if (box.type == "moov")
            nMoov = box.at;
        else if ((box.type == "free" || box.type == "wide") && nMdat == 0)
            nFree = box.at;
    }
    if (nMdat == 0 || nMoov < nMdat)
        return false; // the index must follow the media data
    int64_t nCut = int64_t(nMoov);
    if (row.cut == CutAt::kInSample) {
        double dFirst = 1e9;
        for (const FilePacket& p : packets)
            if (p.bVideo)
                dFirst = std::min(dFirst, p.dPts);
        for (const FilePacket& p : packets) {
            if (p.bVideo && p.dPts - dFirst >= 1.9 && p.nSize >= 4) {
                nCut = p.nPos + p.nSize / 2;
                break;
            }
        }
        if (nCut == int64_t(nMoov))
            return false;
    } else if (row.cut == CutAt::kInLastB) {
        // A B picture is shown before a picture stored ahead of it; the last
        // of a run is followed by one shown after every picture before it.
        double dFirst = 1e9;
        for (const FilePacket& p : packets)
            if (p.bVideo)
                dFirst = std::min(dFirst, p.dPts);
        double dLatest = -1e9;
        const FilePacket* pLast = nullptr;
        for (const FilePacket& p : packets) {
            if (!p.bVideo)
                continue;
            const bool bB = p.dPts < dLatest;
            if (pLast && !bB)
                break;
            if (bB && p.dPts - dFirst >= 1.7 && p.nSize >= 4)
                pLast = &p;
            dLatest = std::max(dLatest, p.dPts);
        }
        if (!pLast)
            return false;
        nCut = pLast->nPos + pLast->nSize / 2;
    }
    pCut->bytes.assign(whole.begin(), whole.begin() + long(nCut));
    Bytes& b = pCut->bytes;
    switch (row.size) {
    case MdatSize::kKept:
        break;
    case MdatSize::kZero:
        SourceRewrite::PatchBE(b, nMdat, 0, 4);
        break;
    case MdatSize::kPlaceholder:
        SourceRewrite::PatchBE(b, nMdat, 8, 4);
        break;
    case MdatSize::kTooLong:
        SourceRewrite::PatchBE(b, nMdat, 0x7FFFFFF0u, 4);
        break;
    case MdatSize::kLarge:
        // The 8-byte "free" box in front becomes the 64-bit header's start.
        if (nFree + 8 != nMdat)
            return false;
        SourceRewrite::PatchBE(b, nFree, 1, 4);
        memcpy(&b[nFree + 4], "mdat", 4);
        SourceRewrite::PatchBE(b, nMdat, 0, 8);
        break;
    }
    std::vector<double> pts;
    for (const FilePacket& p : packets) {
        const bool bWhole = p.nPos + p.nSize <= nCut;
        if (p.bVideo && bWhole)
            pts.push_back(p.dPts);
        if (!p.bVideo && p.nPos < nCut) {
            pCut->dSoundHigh += p.dDuration;
            if (bWhole)
                pCut->dSoundLow += p.dDuration;
        }
    }
    std::sort(pts.begin(), pts.end());
    for (double t : pts)
        pCut->pictures.push_back(t - pts.front());
    return !pts.empty();
}

std::string Extension(const CutRow& row)
{
    const std::string name = row.name;
    return name.substr(name.rfind('.'));
}

class CutRecordings : public ::testing::TestWithParam<size_t> {};

// The cut recording beside its whole one (as a camera's folder holds them):
// converted into every format with every picture and the sound up to the cut.
TEST_P(CutRecordings, ConvertIntoEveryFormatUpToTheCut)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const CutRow row = Rows()[GetParam()];
    SCOPED_TRACE(row.name);
    const double dPicture = PictureSeconds(row);
    const std::string whole = MakeWhole(row);
    ASSERT_FALSE(whole.empty());
    const Bytes wholeBytes = KavroTest::readFile(whole);
    CutSource cut;
    ASSERT_TRUE(MakeCut(row, wholeBytes, ConvTest::FilePackets(whole), &cut));
    ASSERT_GT(cut.pictures.size(), size_t(1.5 / dPicture)) << "the flash before the cut";

    KavroTest::TempDir dir("cutrec");
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(0, mkdir(dir.file("src").c_str(), 0700));
    const std::string src = dir.file("src/cut" + Extension(row));
    const std::string beside = dir.file("src/whole" + Extension(row));
    ASSERT_TRUE(KavroTest::writeFileAtomically(src, cut.bytes.data(), cut.bytes.size()));
    ASSERT_TRUE(KavroTest::writeFileAtomically(beside, wholeBytes.data(), wholeBytes.size()));

    // The players' reading of the whole recording: its step of tone against flash.
    const KavroTest::MediaReport ffIn = KavroTest::examineFixture(whole);
    const ConvTest::FlashAndTone srcStep =
        ConvTest::FindFlashAndTone(ffIn, ConvTest::PictureLuma(whole, dir.file("in.gray")));
    ASSERT_GE(srcStep.dFlash, 0);
    ASSERT_GE(srcStep.dTone, 0);
    const KavroTest::GstContent gstIn = KavroTest::gstPlayContent(whole, dir.path());
    ASSERT_TRUE(gstIn.bFinished) << gstIn.problems;
    const double dGstSrcStep = gstIn.firstSoundAbove(4000) - gstIn.firstPictureAbove(128);

    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.name);
        const std::string out = dir.file(std::string("out.") + o.ext);
        const WholeRun run = ConvertWhole(o.name, src, out);
        ASSERT_TRUE(run.bOpened);
        ASSERT_TRUE(run.bCompleted);
        EXPECT_EQ(1, run.nRecovered);
        EXPECT_EQ(beside, run.reference);
        if (WholeFileRun::Refuses(row.refusedBy, o)) {
            EXPECT_FALSE(run.bStopped);
            EXPECT_EQ(1, run.nLeftOut & 1);
            continue;
        }
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(0, run.nLeftOut);
        EXPECT_EQ(0, run.nRecoveryMissing);
        EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
        EXPECT_EQ(100, run.progress.back());

        // ffmpeg: every picture before the cut in display order, at its time.
        const bool bAvi = std::string(o.ext) == "avi";
        const KavroTest::MediaReport ffOut = KavroTest::examineMedia(out);
        EXPECT_EQ("", ffOut.errors);
        ASSERT_EQ(int(cut.pictures.size()), ConvTest::CountPictures(ffOut.probe));
        const std::vector<double> pictures =
            ConvTest::FromFirst(ConvTest::FrameTimes(ffOut.probe, "v"));
        SCOPED_TRACE("pictures expected " + ConvTest::TimesText(cut.pictures) + "\ngot " +
                     ConvTest::TimesText(pictures));
        // (ffmpeg gives the pictures an AVI's B-frames hold back at the end
        // without a time.)
        EXPECT_LE(cut.pictures.size() - (bAvi ? 2 : 0), pictures.size());
        for (size_t i = 0; i < pictures.size() && i < cut.pictures.size(); ++i) {
            EXPECT_NEAR(cut.pictures[i], pictures[i], dPicture / 2) << "picture " << i;
            if (i > 0)
                EXPECT_LT(pictures[i - 1], pictures[i]) << "picture " << i;
        }
        // The sound up to the cut (a sample cut through is dropped; PCM
        // keeps its whole sample frames), in step by content.
        const KavroTest::ProbedStream* a = ConvTest::FirstStream(ffOut.probe, "a");
        ASSERT_NE(nullptr, a);
        const double dSound =
            double(ConvTest::AudioSamples(ffOut.probe)) / std::max(1, a->nSampleRate);
        // Sound coded anew gains its encoder's priming and last frame; AVI
        // places sound by picture slots.
        const double dSlack =
            0.01 + (bAvi ? dPicture : 0) + 2 * 1024.0 / std::max(1, a->nSampleRate);
        EXPECT_LE(cut.dSoundLow - dSlack, dSound) << "s of sound";
        EXPECT_GE(cut.dSoundHigh + dSlack, dSound) << "s of sound";
        const double dStepTolerance = dPicture + (bAvi ? dPicture / 2 : 0);
        const ConvTest::FlashAndTone step =
            ConvTest::FindFlashAndTone(ffOut, ConvTest::PictureLuma(out, dir.file("out.gray")));
        ASSERT_GE(step.dFlash, 0);
        ASSERT_GE(step.dTone, 0);
        EXPECT_NEAR(srcStep.dTone - srcStep.dFlash, step.dTone - step.dFlash, dStepTolerance)
            << "ffmpeg: tone against flash";

        // GStreamer: the same pictures, and the same step.
        const KavroTest::GstContent gst = KavroTest::gstPlayContent(out, dir.path());
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        EXPECT_EQ(cut.pictures.size(), gst.video.size());
        const double dFlash = gst.firstPictureAbove(128), dTone = gst.firstSoundAbove(4000);
        ASSERT_GE(dFlash, 0);
        ASSERT_GE(dTone, 0);
        EXPECT_NEAR(dGstSrcStep, dTone - dFlash, dStepTolerance) << "GStreamer: tone against flash";
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CutRecordings, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             const CutRow row = Rows()[info.param];
                             return ConvTest::TestName(row.cut == CutAt::kInLastB
                                                           ? std::string(row.name) + "_last_b"
                                                           : std::string(row.name));
                         });

// What the run says of a cut recording by where its parameter sets and
// sound configuration are: in the stream alone (the pictures converted, the
// sound left out for want of its configuration), nowhere (no output, the
// sets named as missing), in a reference given from elsewhere (used and
// named), in a reference of another codec (refused, and named so).
TEST(CutRecordingSources, TheRunSaysWhatItUsedOrMissed)
{
    const std::vector<CutRow> rows = Rows();
    const CutRow& own = rows[0];   // sets in the stream
    const CutRow& none = rows[1];  // sets only in the whole recording's index
    const CutRow& other = rows[2]; // H.265
    KavroTest::TempDir dir("cutsources");
    ASSERT_FALSE(dir.path().empty());
    auto cutInto = [&](const CutRow& row, const std::string& folder, std::string* pWhole) {
        const std::string whole = MakeWhole(row);
        if (whole.empty())
            return std::string();
        CutSource cut;
        if (!MakeCut(row, KavroTest::readFile(whole), ConvTest::FilePackets(whole), &cut))
            return std::string();
        mkdir(dir.file(folder).c_str(), 0700);
        const std::string path = dir.file(folder + "/cut" + Extension(row));
        if (!KavroTest::writeFileAtomically(path, cut.bytes.data(), cut.bytes.size()))
            return std::string();
        *pWhole = whole;
        return path;
    };
    std::string ownWhole, noneWhole, otherWhole;
    const std::string ownCut = cutInto(own, "own", &ownWhole);
    const std::string noneCut = cutInto(none, "none", &noneWhole);
    ASSERT_FALSE(ownCut.empty() || noneCut.empty() || MakeWhole(other).empty());
    otherWhole = MakeWhole(other);
    const std::string out = dir.file("out.ts");

    {
        SCOPED_TRACE("sets in the stream, nothing beside");
        const WholeRun run = ConvertWhole("ts", ownCut, out);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(1, run.nRecovered);
        EXPECT_EQ(Kavro::StreamParser::RECOVERY_MISSING_SOUND_CONFIG, run.nRecoveryMissing);
        EXPECT_EQ(2, run.nLeftOut & 2);
        EXPECT_EQ("", run.reference);
        const KavroTest::MediaProbe probe = KavroTest::probeMedia(out);
        EXPECT_LT(50, ConvTest::CountPictures(probe));
        EXPECT_EQ(nullptr, ConvTest::FirstStream(probe, "a"));
        unlink(out.c_str());
    }
    {
        SCOPED_TRACE("no sets anywhere");
        const WholeRun run = ConvertWhole("ts", noneCut, out);
        EXPECT_TRUE(run.bCompleted);
        EXPECT_FALSE(run.bStopped);
        EXPECT_EQ(SC_ERR_SOURCE_NO_PARAMETER_SETS, run.nError);
        EXPECT_EQ(Kavro::StreamParser::RECOVERY_MISSING_PARAMETER_SETS,
                  run.nRecoveryMissing & Kavro::StreamParser::RECOVERY_MISSING_PARAMETER_SETS);
        EXPECT_FALSE(ComponentsTest::Exists(out));
    }
    {
        SCOPED_TRACE("the reference given");
        const WholeRun run = ConvertWhole("ts", noneCut, out, noneWhole);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(1, run.nRecovered);
        EXPECT_EQ(0, run.nRecoveryMissing);
        EXPECT_EQ(noneWhole, run.reference);
        EXPECT_EQ(0, run.nLeftOut);
        unlink(out.c_str());
    }
    {
        SCOPED_TRACE("a reference of another codec given");
        const WholeRun run = ConvertWhole("ts", noneCut, out, otherWhole);
        EXPECT_FALSE(run.bStopped);
        EXPECT_EQ(SC_ERR_SOURCE_NO_PARAMETER_SETS, run.nError);
        EXPECT_EQ(Kavro::StreamParser::RECOVERY_MISSING_PARAMETER_SETS |
                      Kavro::StreamParser::RECOVERY_REFERENCE_REFUSED,
                  run.nRecoveryMissing);
        EXPECT_EQ("", run.reference);
        EXPECT_FALSE(ComponentsTest::Exists(out));
    }
    {
        SCOPED_TRACE("a reference of another picture size given");
        const std::string larger = KavroTest::makeMedia(
            "cut_h264_b_aac_320x240.mp4",
            Join({"-f", "lavfi", "-i", "testsrc2=size=320x240:duration=2.4:rate=25", "-f", "lavfi",
                  "-i", "sine=f=1000:r=48000:d=2.4", "-pix_fmt", "yuv420p"},
                 own.ffmpegTail));
        ASSERT_FALSE(larger.empty());
        // Its own parameter sets serve the pictures; the sound, whose
        // configuration only the refused reference held, is left out.
        const WholeRun run = ConvertWhole("ts", ownCut, out, larger);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(1, run.nRecovered);
        EXPECT_EQ(Kavro::StreamParser::RECOVERY_MISSING_SOUND_CONFIG |
                      Kavro::StreamParser::RECOVERY_REFERENCE_REFUSED,
                  run.nRecoveryMissing);
        EXPECT_EQ("", run.reference);
        EXPECT_EQ(2, run.nLeftOut & 2);
        unlink(out.c_str());
    }
    {
        SCOPED_TRACE("a whole recording: no recovery");
        const WholeRun run = ConvertWhole("ts", ownWhole, out, otherWhole);
        ASSERT_TRUE(run.bStopped) << "error " << run.nError;
        EXPECT_EQ(0, run.nRecovered);
        EXPECT_EQ(0, run.nRecoveryMissing);
        EXPECT_EQ("", run.reference);
    }
}

} // namespace CutRecordingTest
