// AAC taken from a source into AVI: every frame the source holds reaches the
// file, the last one too. Sound that starts after the first picture's chunk
// (its decode time, B frames shown later) follows the writer's silence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"

namespace {

int AudioPackets(const std::string& path)
{
    const std::vector<std::string> lines =
        KavroTest::ffprobeLines(path, {"-count_packets", "-select_streams", "a:0", "-show_entries",
                                       "stream=nb_read_packets"});
    return lines.empty() ? -1 : atoi(lines[0].c_str());
}

// The audio packets after the leading ones of no more than 7 bytes: the
// silent frames the AVI writer puts before sound that starts late.
int AudioPacketsAfterSilence(const std::string& path)
{
    const std::vector<std::string> sizes =
        KavroTest::ffprobeLines(path, {"-select_streams", "a:0", "-show_entries", "packet=size"});
    size_t nSilent = 0;
    while (nSilent < sizes.size() && atoi(sizes[nSilent].c_str()) <= 7)
        ++nSilent;
    return int(sizes.size() - nSilent);
}

TEST(AviAacSource, KeepsEveryFrame)
{
    const std::vector<std::string> sources[] = {
        {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f", "lavfi", "-i",
         "sine=frequency=1000:sample_rate=44100:duration=2", "-c:v", "libx264", "-c:a", "aac", "-f",
         "mpegts"},
    };
    const char* names[] = {"avi_aac_h264.ts"};
    KavroTest::TempDir dir("aviaac");
    for (size_t i = 0; i < 1; ++i) {
        SCOPED_TRACE(names[i]);
        const std::string source = KavroTest::makeMedia(names[i], sources[i]);
        ASSERT_FALSE(source.empty());
        const std::string out = dir.file(std::string(names[i]) + ".avi");
        ASSERT_EQ(ConvTest::Convert(ConvTest::kFormats[5], source, out), 0);
        EXPECT_EQ(ConvTest::DecodeErrors(out), "");
        const int nSource = AudioPackets(source);
        EXPECT_GT(nSource, 0);
        EXPECT_EQ(AudioPacketsAfterSilence(out), nSource);
    }
}

} // namespace
