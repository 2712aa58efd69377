// What a whole-file source states about its recording reaches the outputs:
// sources written by ffmpeg, mkvmerge and GStreamer converted into every
// format and read back by ffprobe. MP4 keeps the pictures' turn and the
// tracks' languages as ffmpeg's own remux into MP4 has them, MP4 and ASF
// the recording's date as the source states it (ffmpeg's remux drops it);
// the other formats have no place for a turn, which the conversion reports.
// A Matroska view from behind (a yaw of 180) is a mirror before the turn:
// MP4 keeps it in its matrix as ffmpeg reads the source, GStreamer shows it
// as it shows ffmpeg's own remux; the other formats report it lost.
// H.264 coded past the picture the container shows comes out at the shown
// size in every format.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvertRun.h"
#include "SourceRewrite.h"
#include "WholeFileRun.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"
#include "convertor/SCParserApi.h"
#include "StreamAnalzyer/QJAVFixture.h"

namespace StatementTest {

using namespace Kavro::StreamConvertor;
using ComponentsTest::Exists;

const std::string kDate = "2025-03-04T05:06:07";

// One second of 25 pictures of the size and a 48 kHz tone, H.264 and AAC.
std::vector<std::string> Av(const std::string& size, const std::vector<std::string>& tail)
{
    std::vector<std::string> args = {
        "-f",       "lavfi",   "-i",   "testsrc2=size=" + size + ":rate=25:duration=1",
        "-f",       "lavfi",   "-i",   "sine=frequency=440:sample_rate=48000:d=1",
        "-c:v",     "libx264", "-g",   "25",
        "-pix_fmt", "yuv420p", "-c:a", "aac"};
    args.insert(args.end(), tail.begin(), tail.end());
    return args;
}

// An ffmpeg MP4 whose video tkhd is rewritten (turn, stated size).
std::string TkhdRewritten(const std::string& name, const std::vector<std::string>& args, int nTurn,
                          int nWidth = 0, int nHeight = 0)
{
    const std::string base = KavroTest::makeMedia("ss_base_" + name, args);
    if (base.empty())
        return "";
    SourceRewrite::Bytes b = KavroTest::readFile(base);
    if (!SourceRewrite::RewriteVideoTkhd(b, nTurn, nWidth, nHeight))
        return "";
    return KavroTest::writeMedia("ss_" + name, b);
}

// mkvmerge over an ffmpeg Matroska file, with its options.
std::string Mkvmerged(const std::string& name, const std::vector<std::string>& args,
                      const std::vector<std::string>& options)
{
    const std::string base = KavroTest::makeMedia("ss_base_" + name, args);
    const std::string out = KavroTest::mediaDir() + "/ss_" + name;
    KavroTest::FixtureLock lock(out);
    if (base.empty() || Exists(out))
        return base.empty() ? "" : out;
    std::vector<std::string> argv = {"mkvmerge", "-q", "-o", out + ".tmp"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(base);
    if (KavroTest::runProcess(argv).exitCode != 0 || rename((out + ".tmp").c_str(), out.c_str()))
        return "";
    return out;
}

// GStreamer's mp4mux with the sound's language tag (its creation time is the
// writing's: GStreamer takes no date tag there, nor a turn).
std::string GstMuxed(const std::string& name)
{
    const std::string out = KavroTest::mediaDir() + "/ss_" + name;
    KavroTest::FixtureLock lock(out);
    if (Exists(out))
        return out;
    const std::vector<std::string> argv = {"gst-launch-1.0",
                                           "-q",
                                           "videotestsrc",
                                           "num-buffers=25",
                                           "!",
                                           "video/x-raw,width=160,height=120,framerate=25/1",
                                           "!",
                                           "x264enc",
                                           "!",
                                           "h264parse",
                                           "!",
                                           "mp4mux",
                                           "name=m",
                                           "!",
                                           "filesink",
                                           "location=" + out + ".tmp",
                                           "audiotestsrc",
                                           "num-buffers=47",
                                           "!",
                                           "audio/x-raw,rate=48000",
                                           "!",
                                           "audioconvert",
                                           "!",
                                           "avenc_aac",
                                           "!",
                                           "aacparse",
                                           "!",
                                           "taginject",
                                           "tags=language-code=deu",
                                           "!",
                                           "m."};
    if (KavroTest::runProcess(argv).exitCode != 0 || rename((out + ".tmp").c_str(), out.c_str()))
        return "";
    return out;
}

struct Row {
    const char* name;
    std::function<std::string()> make;
    int nTurn;            // clockwise, as the source states it
    const char* szDate;   // the creation time the source states, "" none, null: as ffprobe reads it
    int nWidth, nHeight;  // the shown size
    bool bMirror = false; // shown mirrored left to right before the turn
};

std::vector<Row> Rows()
{
    const std::vector<std::string> kDated = {"-metadata", "creation_time=" + kDate + "Z",
                                             "-metadata:s:a:0", "language=deu"};
    return {
        {"ffmpeg MP4 turned 90, dated, sound deu",
         [=] { return TkhdRewritten("turn90.mp4", Av("160x120", kDated), 90); }, 90, kDate.c_str(),
         160, 120},
        {"ffmpeg MP4 turned 270",
         [] { return TkhdRewritten("turn270.mp4", Av("160x120", {}), 270); }, 270, "", 160, 120},
        // The opposite: nothing stated (no turn, no date, language absent).
        {"ffmpeg MP4 stating nothing",
         [] { return KavroTest::makeMedia("ss_plain.mp4", Av("160x120", {})); }, 0, "", 160, 120},
        {"ffmpeg Matroska dated, sound deu",
         [=] { return KavroTest::makeMedia("ss_dated.mkv", Av("160x120", kDated)); }, 0,
         kDate.c_str(), 160, 120},
        {"ffmpeg ASF dated, sound deu",
         [=] {
             std::vector<std::string> args = Av("160x120", kDated);
             args.insert(args.end(), {"-f", "asf"});
             return KavroTest::makeMedia("ss_dated.asf", args);
         },
         0, kDate.c_str(), 160, 120},
        // mkvmerge writes its own date, Language only where it is not the
        // default "eng" (here: absent) and LanguageBCP47 "en"; the picture
        // shown 320x180 of H.264 coded 320x192.
        {"mkvmerge Matroska, language absent, shown 320x180",
         [] {
             return Mkvmerged("display.mkv", Av("320x192", {"-f", "matroska"}),
                              {"--language", "1:eng", "--display-dimensions", "0:320x180"});
         },
         0, nullptr, 320, 180},
        {"mkvmerge Matroska, sound ger",
         [] {
             return Mkvmerged("ger.mkv", Av("160x120", {"-f", "matroska"}),
                              {"--language", "1:ger"});
         },
         0, nullptr, 160, 120},
        // A rectangular Projection rolled by a quarter, as ffmpeg reads it.
        // (A yaw of 180 mirrors the picture, which no output keeps, as an
        // MP4 matrix with a mirror.)
        // The roll turns counter-clockwise.
        {"mkvmerge Matroska rolled 90",
         [] {
             return Mkvmerged("roll90.mkv", Av("160x120", {"-f", "matroska"}),
                              {"--projection-type", "0:0", "--projection-pose-roll", "0:90"});
         },
         270, nullptr, 160, 120},
        {"mkvmerge Matroska rolled -90",
         [] {
             return Mkvmerged("roll270.mkv", Av("160x120", {"-f", "matroska"}),
                              {"--projection-type", "0:0", "--projection-pose-roll", "0:-90"});
         },
         90, nullptr, 160, 120},
        // Seen from behind: mirrored, then turned by the roll (as a
        // camera's recording in Matroska states it).
        {"mkvmerge Matroska from behind rolled 90",
         [] {
             return Mkvmerged("behind_rolled90.mkv", Av("160x120", {"-f", "matroska"}),
                              {"--projection-type", "0:0", "--projection-pose-yaw", "0:-180",
                               "--projection-pose-roll", "0:90"});
         },
         270, nullptr, 160, 120, true},
        {"mkvmerge Matroska from behind",
         [] {
             return Mkvmerged("behind.mkv", Av("160x120", {"-f", "matroska"}),
                              {"--projection-type", "0:0", "--projection-pose-yaw", "0:180"});
         },
         0, nullptr, 160, 120, true},
        {"GStreamer mp4mux, sound deu", [] { return GstMuxed("gst.mp4"); }, 0, nullptr, 160, 120},
        // H.264 coded 320x192, its tkhd stating 320x180 as a camcorder's does.
        {"ffmpeg MP4 shown 320x180",
         [] { return TkhdRewritten("shown180.mp4", Av("320x192", {}), -1, 320, 180); }, 0, "", 320,
         180},
    };
}

using WholeFileRun::ConvertWhole;
using WholeFileRun::kOutputs;
using WholeFileRun::Output;
using WholeFileRun::WholeRun;

std::string Probe(const std::string& path, const std::string& entries,
                  const std::string& streams = "", const std::string& format = "default=nw=1:nk=1")
{
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    if (!streams.empty())
        argv.insert(argv.end(), {"-select_streams", streams});
    argv.insert(argv.end(), {"-show_entries", entries, "-of", format, path});
    std::string out = KavroTest::runProcess(argv).out;
    // A transport stream names its streams under its program too.
    if (out.find('\n') != std::string::npos && out.find('\n') + 1 < out.size())
        out = out.substr(0, out.find('\n'));
    // Nor does the side data of a turned picture add a field.
    while (format.find("s=x") != std::string::npos && !out.empty() && out.back() == 'x')
        out.pop_back();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The turn ffprobe reads from the video's display matrix ("" for none).
std::string Rotation(const std::string& path)
{
    return Probe(path, "stream_side_data=rotation", "v:0");
}

// a, b, c and d of the video's display matrix as ffprobe reads it (16.16;
// the translation only places the picture); empty for none.
std::vector<int64_t> TurnMatrix(const std::string& path)
{
    const std::string out =
        KavroTest::runProcess({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                               "stream_side_data=displaymatrix", "-of", "default=nw=1:nk=1", path})
            .out;
    // Rows "0000000N: x y z".
    std::vector<int64_t> all;
    for (size_t at = out.find(": "); at != std::string::npos; at = out.find(": ", at + 1)) {
        long long a = 0, b = 0, c = 0;
        if (sscanf(out.c_str() + at + 2, "%lld %lld %lld", &a, &b, &c) == 3)
            all.insert(all.end(), {a, b, c});
    }
    if (all.size() != 9)
        return {};
    return {all[0], all[1], all[3], all[4]};
}

// The orientation GStreamer's MP4 reader tags the video with ("" none).
std::string GstOrientation(const std::string& path)
{
    const std::string out = KavroTest::runProcess({"timeout", "60", "gst-launch-1.0", "-t",
                                                   "filesrc", "location=" + path, "!", "qtdemux",
                                                   "name=d", "d.video_0", "!", "fakesink"})
                                .out;
    const std::string key = "image orientation: ";
    const size_t at = out.find(key);
    if (at == std::string::npos)
        return "";
    const size_t end = out.find_first_of("\r\n", at);
    return out.substr(at + key.size(), end == std::string::npos ? end : end - at - key.size());
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS" (UTC); -1 when it is none.
int64_t Utc(const std::string& text)
{
    struct tm t = {};
    if (text.size() < 19 || !strptime(text.substr(0, 19).c_str(), "%Y-%m-%dT%H:%M:%S", &t))
        return -1;
    return int64_t(timegm(&t));
}

// The creation date of an ASF file's File Properties, seconds since 1970.
int64_t AsfCreation(const std::string& path)
{
    const std::vector<uint8_t> b = KavroTest::readFile(path);
    static const uint8_t kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                                0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
    const auto at = std::search(b.begin(), b.end(), kFileProperties, kFileProperties + 16);
    if (b.end() - at < 56)
        return -1;
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i)
        n = n << 8 | *(at + 48 + i);
    return int64_t(n / 10000000u) - 11644473600LL;
}

class SourceStatement : public ::testing::TestWithParam<size_t> {};

TEST_P(SourceStatement, OutputsKeepWhatTheirFormatHasAPlaceFor)
{
    const Row row = Rows()[GetParam()];
    SCOPED_TRACE(row.name);
    if (std::string(row.name).find("GStreamer") != std::string::npos &&
        !KavroTest::haveProgram("gst-launch-1.0"))
        GTEST_SKIP() << "no GStreamer";
    const std::string src = row.make();
    ASSERT_FALSE(src.empty());
    // The fixture states what the row says, as ffprobe reads it.
    const std::string sourceTurn = Rotation(src);
    EXPECT_EQ(row.nTurn != 0 || row.bMirror, !sourceTurn.empty()) << sourceTurn;
    const std::vector<int64_t> sourceMatrix = TurnMatrix(src);
    // A mirror makes the matrix's determinant -1, a turn alone +1.
    if (!sourceMatrix.empty())
        EXPECT_EQ(row.bMirror ? -65536LL * 65536 : 65536LL * 65536,
                  sourceMatrix[0] * sourceMatrix[3] - sourceMatrix[1] * sourceMatrix[2]);
    const std::string sourceDate = Probe(src, "format_tags=creation_time");
    const std::string date = row.szDate ? row.szDate : sourceDate.substr(0, 19);
    if (row.szDate && *row.szDate && src.find(".asf") == std::string::npos)
        EXPECT_EQ(0u, sourceDate.find(row.szDate)) << sourceDate;
    // What ffmpeg's own remux into MP4 keeps.
    KavroTest::TempDir dir("statement");
    const std::string remux = dir.file("remux.mp4");
    ASSERT_EQ(0, KavroTest::runProcess(
                     {"ffmpeg", "-v", "error", "-nostdin", "-i", src, "-c", "copy", remux})
                     .exitCode);
    const std::string remuxTurn = Rotation(remux);
    const std::string remuxOrientation = GstOrientation(remux);
    EXPECT_EQ(sourceMatrix, TurnMatrix(remux));
    // ffmpeg keeps a bibliographic code as the source names it; MP4 wants
    // the terminology form, as ours writes.
    std::string remuxLanguage = Probe(remux, "stream_tags=language", "a:0");
    if (remuxLanguage == "ger")
        remuxLanguage = "deu";

    for (const Output& o : kOutputs) {
        SCOPED_TRACE(o.name);
        const std::string out = dir.file(std::string("out.") + o.ext);
        const int64_t nStart = int64_t(time(nullptr));
        const WholeRun run = ConvertWhole(o.name, src, out);
        ASSERT_TRUE(run.bStopped);
        // The picture at the size the source shows, in every format.
        EXPECT_EQ(std::to_string(row.nWidth) + "x" + std::to_string(row.nHeight),
                  Probe(out, "stream=width,height", "v:0", "csv=p=0:s=x"));
        EXPECT_EQ("", KavroTest::decodeErrors(out));
        const bool bMp4 = std::string(o.ext) == "mp4";
        // A turn the format cannot keep is reported; MP4 keeps it.
        EXPECT_EQ(bMp4 ? 0 : row.nTurn, run.nTurnLost);
        EXPECT_EQ(bMp4 ? 0 : int64_t(row.bMirror), run.nMirrorLost);
        if (bMp4) {
            EXPECT_EQ(remuxTurn, Rotation(out));
            EXPECT_EQ(sourceMatrix, TurnMatrix(out));
            EXPECT_EQ(remuxOrientation, GstOrientation(out));
            EXPECT_EQ(remuxLanguage, Probe(out, "stream_tags=language", "a:0"));
        }
        // The date the source states, else the conversion's (as before).
        const int64_t nStated = Utc(date);
        int64_t nWritten = -1;
        if (bMp4)
            nWritten = Utc(Probe(out, "format_tags=creation_time"));
        else if (std::string(o.ext) == "asf")
            nWritten = AsfCreation(out);
        if (nWritten == -1)
            continue;
        if (nStated > 0)
            EXPECT_EQ(nStated, nWritten) << date;
        else
            EXPECT_TRUE(nWritten >= nStart - 1 && nWritten <= int64_t(time(nullptr)) + 1)
                << nWritten << " " << nStart;
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceStatement, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return ConvTest::TestName(Rows()[info.param].name);
                         });

// A recorder's stream states no date of its own: its frames' wall clock
// (local time, as the recorders keep it) dates MP4 and ASF outputs, from the
// first frame. A stream without a wall clock is dated at the conversion, as
// before; no stream source states a turn.
TEST(SourceStatementStream, RecorderWallClockDatesTheOutputs)
{
    SCSetParserApi(nullptr);
    // The clock is read in the zone the recorder kept: 8 hours east here.
    const char* szOldZone = getenv("TZ");
    const std::string oldZone = szOldZone ? szOldZone : "";
    setenv("TZ", "CST-8", 1);
    tzset();
    const std::vector<KavroTest::AccessUnit> video =
        KavroTest::SplitH264AccessUnits(KavroTest::readFile(KavroTest::MakeH264Source()));
    const std::vector<KavroTest::Bytes> audio =
        KavroTest::SplitAudioBlocks(KavroTest::readFile(KavroTest::MakeAlawSource()));
    const std::string qjav = KavroTest::writeMedia(
        "ss_clock.qjav",
        KavroTest::BuildAVStream(video, audio, KavroTest::AVStreamOptions()).bytes);
    const std::string ts = KavroTest::makeSmallTs("ss_noclock.ts", "1");
    KavroTest::TempDir dir("statement_stream");
    struct Case {
        std::string src;
        int64_t nDate; // 0: the conversion's
    } const cases[] = {{qjav, Utc("2021-06-15T02:20:30")}, {ts, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        ASSERT_FALSE(c.src.empty());
        for (const ConvTest::Format& f : ConvTest::kFormats) {
            SCOPED_TRACE(f.name);
            const std::string out =
                dir.file(std::string(c.nDate > 0 ? "clock." : "noclock.") + f.name);
            const int64_t nStart = int64_t(time(nullptr));
            int64_t nTurnLost = -1;
            ASSERT_EQ(0, ConvTest::Convert(f, c.src, out, [&](int h) {
                          nTurnLost = CStreamConvManager::Instance().GetProperty(h, "turnlost");
                      }));
            EXPECT_EQ(0, nTurnLost);
            int64_t nWritten = -1;
            if (std::string(f.name) == "mp4")
                nWritten = Utc(Probe(out, "format_tags=creation_time"));
            else if (std::string(f.name) == "asf")
                nWritten = AsfCreation(out);
            if (nWritten == -1)
                continue;
            if (c.nDate > 0)
                EXPECT_EQ(c.nDate, nWritten);
            else
                EXPECT_TRUE(nWritten >= nStart - 1 && nWritten <= int64_t(time(nullptr)) + 1)
                    << nWritten;
        }
    }
    if (szOldZone)
        setenv("TZ", oldZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace StatementTest
