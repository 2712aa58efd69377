// The container parsers reached through the C interface with detection: the
// detected type is the container's, and the frames are those its parser
// gives when called directly.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "StreamAnalzyer/ContainerTestSupport.h"
#include "StreamAnalzyer/StreamParser.h"
#include "StreamAnalzyer/StreamTypeDetector.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

TEST(ContainerDetection, DetectedStreamsGiveTheParsersFrames)
{
    const std::vector<std::string> av = {
        "-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
        "-t", "1"};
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
        const std::vector<CopiedFrame> expected = FeedInPieces(direct.get(), bytes, 65536);
        ASSERT_GT(expected.size(), 5u);

        const int h = ParserCreateStream(0);
        ASSERT_GT(h, 0);
        CCopySink sink;
        for (size_t at = 0; at < bytes.size(); at += 65536) {
            const int n = static_cast<int>(std::min<size_t>(65536, bytes.size() - at));
            ParserInputData(h, bytes.data() + at, n);
            FrameInfo frame;
            while (ParserGetOneFrame(h, &frame) == 0)
                sink.OnFrame(&frame);
        }
        int nType = 0;
        EXPECT_EQ(0, ParserGetStreamType(h, &nType));
        EXPECT_EQ(c.nType, nType);
        EXPECT_EQ(0, ParserDestroy(h));
        ASSERT_EQ(expected.size(), sink.frames.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(expected[i].body, sink.frames[i].body) << i;
    }
}
