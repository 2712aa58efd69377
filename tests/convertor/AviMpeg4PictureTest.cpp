// MPEG-4 Part 2 pictures of a phone recording (3GP, no encoder named in the
// stream) converted into AVI decode to the very same pixels as the source's,
// picture for picture, in ffmpeg and in GStreamer: the AVI's codec tag must
// not make a decoder apply another encoder's workarounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WholeFileRun.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

namespace {

using PictureBytes = std::vector<uint8_t>;

const int kWidth = 176, kHeight = 144;
const size_t kPictureBytes = kWidth * kHeight * 3 / 2;

// The pictures as ffmpeg decodes them, in display order (planar 4:2:0).
PictureBytes FfmpegPictures(const std::string& path, const std::string& raw)
{
    if (KavroTest::runProcess({"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", path, "-map",
                               "0:v:0", "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                               "yuv420p", raw})
            .exitCode != 0)
        return {};
    return KavroTest::readFile(raw);
}

// The same through GStreamer's own demuxers.
PictureBytes GstPictures(const std::string& path, const std::string& raw)
{
    if (KavroTest::runProcess({"gst-launch-1.0", "-q", "filesrc", "location=" + path, "!",
                               "decodebin", "!", "video/x-raw,format=I420", "!", "filesink",
                               "location=" + raw})
            .exitCode != 0)
        return {};
    return KavroTest::readFile(raw);
}

// Index of the first picture that differs, -1 when all are the same.
int FirstDifferentPicture(const PictureBytes& a, const PictureBytes& b)
{
    const size_t nCount = std::max(a.size(), b.size()) / kPictureBytes;
    for (size_t i = 0; i < nCount; ++i) {
        const size_t nAt = i * kPictureBytes;
        if (nAt + kPictureBytes > a.size() || nAt + kPictureBytes > b.size() ||
            !std::equal(a.begin() + nAt, a.begin() + nAt + kPictureBytes, b.begin() + nAt))
            return static_cast<int>(i);
    }
    return -1;
}

TEST(AviMpeg4Pictures, PhoneRecordingDecodesBitExactInBothPlayers)
{
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    // -bitexact: no encoder name in the stream's user data, as phones write it.
    const std::string src = KavroTest::makeMedia(
        "phone_mpeg4_aac.3gp", {"-f",
                                "lavfi",
                                "-i",
                                "testsrc2=size=" + std::to_string(kWidth) + "x" +
                                    std::to_string(kHeight) + ":rate=15:duration=4",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=f=1000:r=8000:d=4",
                                "-pix_fmt",
                                "yuv420p",
                                "-c:v",
                                "mpeg4",
                                "-q:v",
                                "5",
                                "-bitexact",
                                "-c:a",
                                "aac",
                                "-ar",
                                "8000",
                                "-ac",
                                "1",
                                "-f",
                                "3gp"});
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("avimpeg4");
    const std::string out = dir.file("out.avi");
    const WholeFileRun::WholeRun run = WholeFileRun::ConvertWhole("avi", src, out);
    ASSERT_TRUE(run.bStopped) << "error " << run.nError;

    const PictureBytes srcPictures = FfmpegPictures(src, dir.file("src.yuv"));
    ASSERT_EQ(60u, srcPictures.size() / kPictureBytes);
    EXPECT_EQ(-1, FirstDifferentPicture(srcPictures, FfmpegPictures(out, dir.file("ff.yuv"))))
        << "ffmpeg";
    EXPECT_EQ(-1, FirstDifferentPicture(GstPictures(src, dir.file("gsrc.yuv")),
                                        GstPictures(out, dir.file("gout.yuv"))))
        << "GStreamer";
    EXPECT_EQ(-1, FirstDifferentPicture(srcPictures, GstPictures(out, dir.file("gout2.yuv"))))
        << "GStreamer against ffmpeg";
}

} // namespace
