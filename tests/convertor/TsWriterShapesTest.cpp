// Transport streams as other writers shape them, rewritten from files ffmpeg
// made: each video NAL unit in a PES of its own with the access unit's stamps
// on the first (H.264 with the decode time on the later PES, H.265 with
// none), sound that starts half a second before the first picture, ahead
// of the tables, pictures without stamps (MPEG-2 and H.264 with B pictures,
// each start-code unit in a PES of its own) and H.264 at 30000/1001 whose
// first picture alone is stamped; H.264 and H.265 with a NAL unit a PES,
// no delimiters and the zero byte of each picture's four-byte start code
// ending the PES before it (stamped on the first, every or every other
// picture). Each goes through the stream path into every format that takes
// its codec and is read back by ffprobe and ffmpeg, and played by
// GStreamer, against the file ffmpeg made.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "TsReshape.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"

using ConvTest::Format;

namespace {

const double kPictureTime = 0.04;

std::vector<std::string> Source(const char* video, const char* audio,
                                std::vector<std::string> codec)
{
    std::vector<std::string> args = {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio};
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts"});
    return args;
}

const char* const kPictures = "testsrc2=size=160x120:rate=25:duration=1";
const char* const kSound = "sine=frequency=440:sample_rate=48000:duration=1.5";

struct Shape {
    const char* name;
    std::string (*original)();
    std::vector<uint8_t> (*reshape)(const std::vector<uint8_t>&);
    bool bSound = true;  // the original has sound
    int nMinFormats = 4; // formats that take the codec
};

// Pictures alone.
std::vector<std::string> VideoOnly(const char* video, std::vector<std::string> codec)
{
    std::vector<std::string> args = {"-f", "lavfi", "-i", video};
    args.insert(args.end(), codec.begin(), codec.end());
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-f", "mpegts"});
    return args;
}

std::string H264BFrames()
{
    return KavroTest::makeMedia(
        "tsshape_h264_aac.ts",
        Source(kPictures, kSound,
               {"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "25"}));
}

std::string H265BFrames()
{
    return KavroTest::makeMedia(
        "tsshape_h265_aac.ts",
        Source(kPictures, kSound,
               {"-c:v", "libx265", "-x265-params", "bframes=3:keyint=25:log-level=error"}));
}

// The pictures from 0.5 s, the sound from 0.
std::string SoundFirst()
{
    return KavroTest::makeMedia("tsshape_sound_first.ts",
                                Source("testsrc2=size=160x120:rate=25:duration=1", kSound,
                                       {"-vf", "setpts=PTS+0.5/TB", "-c:v", "libx264", "-preset",
                                        "veryfast", "-bf", "0", "-g", "25"}));
}

std::string Mpeg2BFramesAlone()
{
    return KavroTest::makeMedia(
        "tsshape_mpeg2_alone.ts",
        VideoOnly(kPictures, {"-c:v", "mpeg2video", "-bf", "2", "-g", "12"}));
}

std::string H264BFramesAlone()
{
    return KavroTest::makeMedia(
        "tsshape_h264_alone.ts",
        VideoOnly(kPictures, {"-c:v", "libx264", "-preset", "veryfast", "-bf", "3", "-g", "25"}));
}

// 30000/1001 pictures a second, two seconds.
std::string H264At2997()
{
    return KavroTest::makeMedia(
        "tsshape_h264_2997_aac.ts",
        Source("testsrc2=size=160x120:rate=30000/1001:duration=2", kSound,
               {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "30"}));
}

std::vector<uint8_t> DecodeTimeOnLaterPes(const std::vector<uint8_t>& ts)
{
    return TsReshape::NalUnitPerPes(ts, true);
}

std::vector<uint8_t> NothingOnLaterPes(const std::vector<uint8_t>& ts)
{
    return TsReshape::NalUnitPerPes(ts, false);
}

std::vector<uint8_t> FirstStampedZeroBehind(const std::vector<uint8_t>& ts)
{
    return TsReshape::NalUnitPerPesZeroBehind(ts, 0, false);
}

std::vector<uint8_t> EveryOtherStampedZeroBehind(const std::vector<uint8_t>& ts)
{
    return TsReshape::NalUnitPerPesZeroBehind(ts, 2, false);
}

std::vector<uint8_t> StampedZeroBehind(const std::vector<uint8_t>& ts)
{
    return TsReshape::NalUnitPerPesZeroBehind(ts, 1, false);
}

std::vector<uint8_t> H265StampedZeroBehind(const std::vector<uint8_t>& ts)
{
    return TsReshape::NalUnitPerPesZeroBehind(ts, 1, true);
}

const Shape kShapes[] = {
    {"h264_nal_per_pes", &H264BFrames, &DecodeTimeOnLaterPes},
    {"h265_nal_per_pes", &H265BFrames, &NothingOnLaterPes},
    {"sound_before_tables", &SoundFirst, &TsReshape::TablesWithTheFirstPicture},
    {"mpeg2_unit_per_pes_unstamped", &Mpeg2BFramesAlone, &TsReshape::UnitPerPesUnstamped, false, 2},
    {"h264_nal_per_pes_unstamped", &H264BFramesAlone, &TsReshape::UnitPerPesUnstamped, false},
    {"h264_2997_first_picture_stamped", &H264At2997, &TsReshape::FirstPictureStampedOnly},
    {"h264_2997_first_stamped_zero_behind", &H264At2997, &FirstStampedZeroBehind},
    {"h264_2997_every_other_stamped_zero_behind", &H264At2997, &EveryOtherStampedZeroBehind},
    {"h264_2997_stamped_zero_behind", &H264At2997, &StampedZeroBehind},
    {"h264_nal_per_pes_zero_behind", &H264BFrames, &StampedZeroBehind},
    {"h265_nal_per_pes_zero_behind", &H265BFrames, &H265StampedZeroBehind},
};

void PrintTo(const Shape& s, std::ostream* os)
{
    *os << s.name;
}

// Pictures, in the order the decoder shows them, whose time is not above the
// one shown before.
int StepsBack(const std::vector<double>& times)
{
    int n = 0;
    for (size_t i = 1; i < times.size(); ++i)
        n += times[i] <= times[i - 1] ? 1 : 0;
    return n;
}

// The first picture GStreamer shows away from its time in the reference
// playback (each against the first picture), -1 for none. ASF keeps
// milliseconds: the slack holds that rounding, far below a picture step.
int FirstPictureOffItsTime(const std::vector<double>& ref, const std::vector<double>& got)
{
    const double kSlack = 0.0015;
    for (size_t i = 0; i < ref.size() && i < got.size(); ++i)
        if (std::fabs((got[i] - got.front()) - (ref[i] - ref.front())) > kSlack)
            return int(i);
    return -1;
}

class TsWriterShapes : public ::testing::TestWithParam<Shape> {};

// Every picture at the source's time against the first, none stepping back,
// every sound frame, the sound's start in place against the pictures.
TEST_P(TsWriterShapes, PicturesAndSoundKeepTheSourceTimes)
{
    const Shape& s = GetParam();
    const std::string original = s.original();
    ASSERT_FALSE(original.empty());
    const std::string src = KavroTest::writeMedia("tsshape_" + std::string(s.name) + ".ts",
                                                  s.reshape(KavroTest::readFile(original)));
    ASSERT_FALSE(src.empty());
    const KavroTest::MediaReport ref = KavroTest::examineFixture(original);
    const int nPictures = ConvTest::CountPictures(ref.probe);
    const std::vector<double> refVideo = ConvTest::FrameTimes(ref.probe, "v");
    const std::vector<double> refAudio = ConvTest::FrameTimes(ref.probe, "a");
    ASSERT_GT(nPictures, 20);
    ASSERT_EQ(static_cast<int>(refVideo.size()), nPictures);
    ASSERT_EQ(s.bSound, !refAudio.empty());
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const KavroTest::GstPlayback gstRef = KavroTest::gstPlayFixture(original, false);
    ASSERT_TRUE(gstRef.bFinished) << gstRef.problems;
    ASSERT_EQ(size_t(nPictures), gstRef.video.size());

    KavroTest::TempDir dir("tsshapes");
    int nWritten = 0;
    for (const Format& f : ConvTest::kFormats) {
        SCOPED_TRACE(std::string(s.name) + " to " + f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        const int nResult = ConvTest::Convert(f, src, out);
        if (nResult == 16)
            continue; // the format does not take the codec
        ASSERT_EQ(0, nResult);
        ++nWritten;
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ("", report.errors);
        EXPECT_EQ(nPictures, ConvTest::CountPictures(report.probe));
        const std::vector<double> video = ConvTest::FrameTimes(report.probe, "v");
        const std::vector<double> audio = ConvTest::FrameTimes(report.probe, "a");
        ASSERT_FALSE(video.empty());
        ASSERT_LE(video.size(), refVideo.size());
        EXPECT_EQ(0, StepsBack(video));
        for (size_t i = 0; i < video.size(); ++i)
            EXPECT_NEAR(refVideo[i] - refVideo.front(), video[i] - video.front(), 0.005)
                << "picture " << i;
        // GStreamer starts a picture at the zero byte of its four-byte start
        // code and dates it by the PES or chunk that byte lies in.
        const KavroTest::GstPlayback gst = KavroTest::gstPlay(out, false);
        EXPECT_TRUE(gst.bFinished) << gst.problems;
        EXPECT_EQ(gstRef.video.size(), gst.video.size()) << "pictures GStreamer shows";
        EXPECT_EQ(-1, FirstPictureOffItsTime(gstRef.video, gst.video))
            << "the first picture GStreamer shows away from its time";
        if (!s.bSound) {
            EXPECT_TRUE(audio.empty());
            continue;
        }
        // AVI's reader shows the pictures of a reordered stream as many
        // pictures late as it reorders, and starts the sound where the audio
        // stream's start says, which holds that delay.
        EXPECT_EQ(refAudio.size(), audio.size()) << "audio frames";
        ASSERT_FALSE(audio.empty());
        EXPECT_NEAR(refAudio.front() - refVideo.front(), audio.front() - video.front(),
                    kPictureTime)
            << "sound against the first picture";
    }
    EXPECT_GE(nWritten, s.nMinFormats);
}

INSTANTIATE_TEST_SUITE_P(Shapes, TsWriterShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
