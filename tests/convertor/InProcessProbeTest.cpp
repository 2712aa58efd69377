// The probes read in the test process must give what ffprobe itself prints
// for the same arguments: every media check reads its files through them.
#include "common/InProcessProbe.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using ProbeArgs = std::vector<std::string>;

// The name is both the media file's name and, with its other characters replaced, the name of the
// test that reads it, so it must be unique in the table.
struct ProbeSourceShape {
    const char* name;
    ProbeArgs ffmpegArgs;
};

// Shapes whose reading differs: B-frames, programs, side data, edit lists,
// late and missing streams, damage.
const ProbeSourceShape kProbeSources[] = {
    {"probe_h264b_aac.ts",
     {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "libx264", "-bf", "2", "-g", "25",
      "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mpegts"}},
    {"probe_mpeg2_mp2.mpg",
     {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=48000", "-t", "2", "-c:v", "mpeg2video", "-bf", "2", "-c:a",
      "mp2", "-f", "vob"}},
    {"probe_h264_late_sound.mp4",
     {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=16000", "-t", "2", "-af", "adelay=500", "-c:v", "libx264",
      "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"}},
    {"probe_mpeg4_pcm.avi",
     {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=8000", "-t", "2", "-c:v", "mpeg4", "-c:a", "pcm_s16le", "-f",
      "avi"}},
    {"probe_h264_mp3.flv",
     {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=44100", "-t", "2", "-c:v", "libx264", "-pix_fmt", "yuv420p",
      "-c:a", "libmp3lame", "-f", "flv"}},
    {"probe_h264_alaw.mkv",
     {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
      "sine=frequency=440:sample_rate=8000", "-t", "2", "-c:v", "libx264", "-bf", "2", "-pix_fmt",
      "yuv420p", "-c:a", "pcm_alaw", "-f", "matroska"}},
    {"probe_sound_only.ts",
     {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:a", "aac", "-f",
      "mpegts"}},
};

// Each list goes unchanged to probeCsvInProcess, which has to accept it: a shape it refuses fails
// the comparison instead of being skipped.
const ProbeArgs kProbeCsvShapes[] = {
    {"-show_entries", "packet=codec_type,pts,size"},
    {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames"},
    {"-select_streams", "v:0", "-show_entries", "frame=pts_time"},
};

// The caller's arguments go between the fixed options and the path, so a list must not name an
// input itself.
KavroTest::ProcessResult RunFfprobe(const ProbeArgs& args, const std::string& path)
{
    ProbeArgs argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    return KavroTest::runProcess(argv);
}

// The output is compared as one whole string, so these entries have to match what
// probeCompactInProcess writes. An entry added here alone makes every file differ.
const ProbeArgs kProbeCompactArgs = {"-threads", "1", "-of", "compact", "-show_entries",
                       "stream=index,codec_type,codec_name,sample_rate:packet=stream_index,"
                       "pts_time,dts_time:frame=stream_index,best_effort_timestamp_time,nb_samples"};

// The in-process reading of every shape against ffprobe's.
void ExpectProbedAsFfprobe(const std::string& path)
{
    // Both readings are taken before anything is compared, and a failing exit code is no error in
    // itself: for a damaged file the two only have to agree.
    const KavroTest::ProcessResult own = KavroTest::probeCompactInProcess(path);
    const KavroTest::ProcessResult tool = RunFfprobe(kProbeCompactArgs, path);
    EXPECT_EQ(tool.exitCode, own.exitCode) << path;
    EXPECT_EQ(tool.out, own.out) << path;
    for (const ProbeArgs& shape : kProbeCsvShapes) {
        KavroTest::ProcessResult csv;
        // A failed assertion leaves this helper only; the calling test goes on with its next file.
        ASSERT_TRUE(KavroTest::probeCsvInProcess(shape, path, csv));
        ProbeArgs args = {"-of", "csv=p=0"};
        args.insert(args.end(), shape.begin(), shape.end());
        const KavroTest::ProcessResult expected = RunFfprobe(args, path);
        EXPECT_EQ(expected.exitCode, csv.exitCode) << path << " " << shape.back();
        EXPECT_EQ(expected.out, csv.out) << path << " " << shape.back();
    }
}

bool WriteProbeBytes(const std::string& path, const std::vector<uint8_t>& data)
{
    // Binary mode keeps the bytes as they are, where text mode on Windows would expand each 0x0A.
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    // Buffered bytes may fail to reach the disk only at the close, so its result counts too. It
    // stands first in the condition so that a short write still closes the file.
    return (fclose(f) == 0) && ok;
}

} // namespace

class InProcessProbe : public ::testing::TestWithParam<ProbeSourceShape> {
};

TEST_P(InProcessProbe, ReadsTheSourceAsFfprobeDoes)
{
    const std::string path = KavroTest::makeMedia(GetParam().name, GetParam().ffmpegArgs);
    ASSERT_FALSE(path.empty());
    ExpectProbedAsFfprobe(path);
}

INSTANTIATE_TEST_SUITE_P(Sources, InProcessProbe, ::testing::ValuesIn(kProbeSources),
                         [](const ::testing::TestParamInfo<ProbeSourceShape>& info) {
                             // GoogleTest takes only letters, digits and underscores here, so
                             // "probe_h264b_aac.ts" becomes "probe_h264b_aac_ts".
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name;
                         });

TEST(InProcessProbeFiles, DamagedAndUnreadableFilesAsFfprobe)
{
    // The name is spelled out while the arguments come from entry 0, so that entry has to stay the
    // transport stream of this name.
    const std::string ts = KavroTest::makeMedia("probe_h264b_aac.ts", kProbeSources[0].ffmpegArgs);
    ASSERT_FALSE(ts.empty());
    const std::vector<uint8_t> whole = KavroTest::readFile(ts);
    // More than 7520 bytes, so the hole below, which ends at byte 5640, lies inside the file with
    // packets behind it.
    ASSERT_GT(whole.size(), 188u * 40);
    KavroTest::TempDir dir;

    // Cut mid-packet, and with packets in its middle overwritten.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + whole.size() / 2 + 77);
    std::vector<uint8_t> holed = whole;
    // Packets 20 to 29, bytes 3760 to 5639. Each packet starts at a multiple of 4, so the value
    // written there is one too and is never the sync byte 0x47; packet 20 starts with 0xD0.
    for (size_t i = 188 * 20; i < 188 * 30; ++i)
        holed[i] = uint8_t(i * 7);
    const std::vector<uint8_t> garbage(4096, 0x5a);
    // The rows hold references, so the three vectors must outlive the table.
    const struct {
        const char* name;
        const std::vector<uint8_t>& data;
    } cases[] = {{"probe_cut.ts", cut}, {"probe_holed.ts", holed}, {"probe_garbage.bin", garbage}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(WriteProbeBytes(path, c.data));
        ExpectProbedAsFfprobe(path);
    }
    // No file at all: both fail.
    const std::string missing = dir.file("no_such_file.ts");
    // Only failure is asked of both; the two codes may differ.
    EXPECT_NE(0, KavroTest::probeCompactInProcess(missing).exitCode);
    EXPECT_NE(0, RunFfprobe(kProbeCompactArgs, missing).exitCode);
}

TEST(InProcessProbeFiles, OtherArgumentsAreLeftToFfprobe)
{
    // The marker text shows that a refused call leaves the result alone. The second list differs
    // from an accepted shape only in a:0 for v:0.
    KavroTest::ProcessResult r;
    r.out = "untouched";
    EXPECT_FALSE(KavroTest::probeCsvInProcess({"-show_entries", "stream=codec_name"}, "x.ts", r));
    EXPECT_FALSE(KavroTest::probeCsvInProcess(
        {"-select_streams", "a:0", "-show_entries", "frame=pts_time"}, "x.ts", r));
    EXPECT_EQ("untouched", r.out);
}
