// The container parsers reached through the C interface with detection: the
// detected type is the container's, and the frames are those its parser
// gives when called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "StreamAnalzyer/ContainerTestSupport.h"
#include "StreamAnalzyer/StreamParser.h"
#include "StreamAnalzyer/StreamTypeDetector.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

// The direct parser's frames serve as the reference, so a case fails both when detection picks
// another type and when the handle's path loses, adds or alters a frame.
TEST(ContainerDetection, DetectedStreamsGiveTheParsersFrames)
{
    const std::vector<std::string> av = {
        "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
        "-t", "1"};
    // Copies the shared inputs and puts the case's options behind them, because ffmpeg applies
    // codec and format options to the output only when they follow the last -i.
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = av;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    struct Case {
        const char* pszName;
        std::vector<std::string> args;
        int nType;
    };
    const Case cases[] = {
        {"detect_avi.avi", with({"-c:v", "mpeg4", "-c:a", "pcm_s16le", "-f", "avi"}),
         STREAM_TYPE_AVI},
        {"detect_flv.flv", with({"-c:v", "libx264", "-c:a", "aac", "-f", "flv"}), STREAM_TYPE_FLV},
        {"detect_wav.wav",
         {"-f", "lavfi", "-i", "sine=sample_rate=8000", "-t", "2", "-c:a", "pcm_s16le", "-f",
          "wav"},
         STREAM_TYPE_WAV},
        {"detect_rm.rm", with({"-c:v", "rv20", "-c:a", "ac3", "-f", "rm"}), STREAM_TYPE_RM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = makeMedia(c.pszName, c.args);
        ASSERT_FALSE(path.empty());
        std::vector<uint8_t> bytes = readFile(path);
        std::unique_ptr<IStreamAnalzyer> direct(CStreamTypeDetector::CreateStreamParser(c.nType));
        ASSERT_NE(nullptr, direct);
        // The same 65536-byte cuts are used for the handle below, so a difference in frames cannot
        // come from different piece sizes.
        const std::vector<CopiedFrame> expected = FeedInPieces(direct.get(), bytes, 65536);
        // Keeps the comparison from passing on two empty or nearly empty lists.
        ASSERT_GT(expected.size(), 5u);

        const int h = ParserCreateStream(0);
        ASSERT_GT(h, 0);
        CCopySink sink;
        for (size_t at = 0; at < bytes.size(); at += 65536) {
            // The last piece is shorter: 150000 bytes go in as 65536, 65536 and 18928.
            const int n = static_cast<int>(std::min<size_t>(65536, bytes.size() - at));
            ParserInputData(h, bytes.data() + at, n);
            FrameInfo frame;
            // Takes out every ready frame before the next piece goes in. No flush follows the last
            // piece, so the comparison covers the frames given out by then.
            while (ParserGetOneFrame(h, &frame) == 0)
                sink.OnFrame(&frame);
        }
        int nType = 0;
        // The type is asked for while the handle still exists.
        EXPECT_EQ(0, ParserGetStreamType(h, &nType));
        EXPECT_EQ(c.nType, nType);
        EXPECT_EQ(0, ParserDestroy(h));
        // Stops here on a differing count, since the loop below indexes both lists with the same
        // i.
        ASSERT_EQ(expected.size(), sink.frames.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(expected[i].body, sink.frames[i].body) << i;
    }
}

namespace {

// MPEG-1 system streams (12-byte pack headers) with MP2 sound, the video
// MPEG-1 or H.264.
struct SystemStreamCase {
    const char* pszName;
    // The ffmpeg encoder name. It also begins the generated test name, so it may hold only
    // letters, digits and underscores.
    const char* pszVideo;
};

const SystemStreamCase kSystemStreams[] = {
    {"detect_mpeg1_system.mpg", "mpeg1video"},
    {"detect_mpeg1_system_h264.mpg", "libx264"},
};

std::string MakeSystemStream(const SystemStreamCase& c)
{
    // 1.2 seconds at 25 pictures a second makes about 30 pictures.
    return makeMedia(c.pszName, {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-f",
                                 "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                                 "1.2", "-c:v", c.pszVideo, "-c:a", "mp2", "-f", "mpeg"});
}

struct Detected {
    int nType = -1;
    int nVideo = 0;
    int nAudio = 0;
};

// The stream through the C interface in pieces of nPiece bytes (0: whole).
Detected DetectInPieces(const std::vector<uint8_t>& bytes, size_t nPiece)
{
    Detected d;
    const int h = ParserCreateStream(0);
    // Without a handle the defaults go back: type -1 and no frames.
    if (h <= 0)
        return d;
    std::vector<uint8_t> copy = bytes;
    // Empty input with nPiece 0 gives a step of 0, but the feeding loop then never starts, so it
    // cannot spin.
    const size_t nStep = nPiece == 0 ? copy.size() : nPiece;
    auto drain = [&]() {
        FrameInfo frame;
        while (ParserGetOneFrame(h, &frame) == 0) {
            // Frames in another parse state are taken out, so the loop moves on, but not counted.
            if (frame.nParseState != PARSE_STATE_OK)
                continue;
            d.nVideo += frame.nFrameType == FRAME_TYPE_VIDEO ? 1 : 0;
            d.nAudio += frame.nFrameType == FRAME_TYPE_AUDIO ? 1 : 0;
        }
    };
    for (size_t at = 0; at < copy.size(); at += nStep) {
        ParserInputData(h, copy.data() + at, static_cast<int>(std::min(nStep, copy.size() - at)));
        drain();
    }
    // The flush marks the end of the input; the second drain counts frames that come out only
    // then.
    ParserFlushStream(h);
    drain();
    ParserGetStreamType(h, &d.nType);
    ParserDestroy(h);
    return d;
}

class SystemStreamDetection
    : public ::testing::TestWithParam<std::tuple<SystemStreamCase, size_t>> {};

} // namespace

// However the bytes are cut, a system stream is a program stream with its
// pictures and its sound, not raw video.
TEST_P(SystemStreamDetection, TypeAndFramesDoNotDependOnThePieces)
{
    const SystemStreamCase& c = std::get<0>(GetParam());
    const std::string path = MakeSystemStream(c);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> bytes = readFile(path);
    // The uncut run is checked against the probe first, then serves as the reference for the cut
    // run.
    const Detected whole = DetectInPieces(bytes, 0);
    EXPECT_EQ(STREAM_TYPE_PS, whole.nType);
    const std::vector<ProbePacket> packets = ProbePackets(path);
    // One picture fewer than probed is accepted: with 30 packets, 29 frames pass.
    EXPECT_GE(whole.nVideo, CountPackets(packets, "video") - 1);
    EXPECT_GT(whole.nAudio, 0);

    const Detected cut = DetectInPieces(bytes, std::get<1>(GetParam()));
    EXPECT_EQ(whole.nType, cut.nType);
    EXPECT_EQ(whole.nVideo, cut.nVideo);
    EXPECT_EQ(whole.nAudio, cut.nAudio);
}

// Two streams times four piece sizes give eight tests.
INSTANTIATE_TEST_SUITE_P(Pieces, SystemStreamDetection,
                         ::testing::Combine(::testing::ValuesIn(kSystemStreams),
                                            ::testing::Values(size_t(188), size_t(1000),
                                                              size_t(4096), size_t(8192))),
                         [](const auto& info) {
                             // Gives names such as mpeg1video_188. They must be unique within the
                             // suite, hence both parts; pszName would not do, as googletest allows
                             // no dot.
                             return std::string(std::get<0>(info.param).pszVideo) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });
