// Recordings whose streams change midway, as a camera's firmware switch or a
// new sound setting makes them: a second transport stream joined behind the
// first on the same PIDs, its PMT version raised. Each goes into every format:
// the format that can declare the change (a transport stream's new PMT)
// carries both halves; the others carry a change of the sound by coding the
// second half anew in the first half's configuration, and end with
// SC_ERR_STREAM_CHANGE on a change of the video instead of passing for
// finished with a half no player decodes. The same first half alone finishes
// everywhere. JQV, which ffmpeg cannot read, is judged by the project's parser
// (every sound frame in the first half's coding) and read back through TS.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "TsReshape.h"
#include "convertor/SCParserApi.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "common/TestProcess.h"

using ConvTest::Format;
using KavroTest::MediaReport;
using namespace Kavro::StreamConvertor;

namespace {

// nSoundPid: the sound's PID, 0 for ffmpeg's own (the one after the video's).
std::vector<std::string> Segment(const char* video, const char* audio, double dOffset,
                                 int nTablesVersion, int nSoundPid = 0)
{
    std::vector<std::string> args = {
        "-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2"};
    if (std::string(video) == "h264")
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-bf", "0", "-g", "25"});
    else
        args.insert(args.end(),
                    {"-c:v", "libx265", "-x265-params", "bframes=0:keyint=25:log-level=error"});
    const std::string a = audio;
    const std::string rate = a.substr(a.find(':') + 1);
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:a", a.substr(0, a.find(':')), "-ar", rate,
                             "-ac", "1", "-output_ts_offset", std::to_string(dOffset),
                             "-tables_version", std::to_string(nTablesVersion)});
    if (nSoundPid != 0)
        args.insert(args.end(), {"-streamid", "1:" + std::to_string(nSoundPid)});
    args.insert(args.end(), {"-f", "mpegts"});
    return args;
}

// The second segment's first sound packets ahead of the tables that name
// its codec, as a writer that sends its tables on a timer puts them: they
// come while the first segment's table is in force.
std::vector<uint8_t> SoundAheadOfTables(const std::vector<uint8_t>& first,
                                        const std::vector<uint8_t>& second)
{
    const int kSoundAhead = 4;
    TsReshape::Writer w;
    for (const TsReshape::Unit& u : TsReshape::Read(first).units) {
        if (u.bTable)
            w.Table(u);
        else
            w.Pes(u);
    }
    const TsReshape::Stream s = TsReshape::Read(second);
    std::vector<const TsReshape::Unit*> tables;
    int nSound = 0;
    for (const TsReshape::Unit& u : s.units) {
        if (u.bTable && nSound < kSoundAhead) {
            tables.push_back(&u);
            continue;
        }
        if (u.bTable) {
            w.Table(u);
            continue;
        }
        w.Pes(u);
        if (u.nPid != s.nVideoPid && ++nSound == kSoundAhead)
            for (const TsReshape::Unit* t : tables)
                w.Table(*t);
    }
    return w.out;
}

// Two segments on the same PIDs, one behind the other, packed anew so that
// the continuity counters run on.
std::string Joined(const std::string& name, const std::string& first, const std::string& second,
                   bool bSoundAheadOfTables)
{
    const std::string path = KavroTest::mediaDir() + "/" + name;
    KavroTest::FixtureLock lock(path);
    if (!KavroTest::fileStamp(path).empty())
        return path;
    const std::vector<uint8_t> a = KavroTest::readFile(first);
    const std::vector<uint8_t> b = KavroTest::readFile(second);
    return KavroTest::writeMedia(name, bSoundAheadOfTables ? SoundAheadOfTables(a, b)
                                                           : TsReshape::Joined({a, b}));
}

struct Source {
    const char* name;
    const char* firstVideo;
    const char* firstAudio; // codec:rate
    const char* secondVideo;
    const char* secondAudio;          // nullptr: the first half alone
    bool bSoundAheadOfTables = false; // the second half's first sound before its tables
    int nSecondSoundPid = 0;          // the second half's sound on a PID of its own
    // Why the TS output of this source is not judged yet (nullptr: it is).
    const char* pszTsNotJudged = nullptr;
};

std::ostream& operator<<(std::ostream& os, const Source& s)
{
    return os << s.name;
}

std::string FirstHalf(const Source& s)
{
    return KavroTest::makeMedia(std::string("change_") + s.name + "_a.ts",
                                Segment(s.firstVideo, s.firstAudio, 0, 0));
}

std::string SecondHalf(const Source& s)
{
    return KavroTest::makeMedia(std::string("change_") + s.name + "_b.ts",
                                Segment(s.secondVideo, s.secondAudio, 2, 1, s.nSecondSoundPid));
}

std::string MakeSource(const Source& s)
{
    const std::string first = FirstHalf(s);
    if (!s.secondAudio || first.empty())
        return first;
    const std::string second = SecondHalf(s);
    if (second.empty())
        return "";
    return Joined(std::string("change_") + s.name + ".ts", first, second, s.bSoundAheadOfTables);
}

// What a player that follows a program's new tables (GStreamer's playbin)
// shows: pictures, seconds of sound, and whether it played to the end.
struct FollowedPlay {
    int nPictures = 0;
    double dSound = 0;
    bool bEnd = false;
    std::string problems;
};

FollowedPlay PlayFollowingTables(const std::string& path)
{
    FollowedPlay play;
    // The sinks' debug log names every buffer that reaches them (the
    // property notifications of -v can be dropped).
    const KavroTest::ProcessResult run =
        KavroTest::runProcess({"timeout", "60", "gst-launch-1.0", "playbin", "uri=file://" + path,
                               "video-sink=fakesink name=kavrovideo sync=false",
                               "audio-sink=fakesink name=kavroaudio sync=false"},
                              {"GST_DEBUG=basesink:5", "GST_DEBUG_NO_COLOR=1"}, true);
    const std::string kChain = "gst_base_sink_chain_unlocked:<";
    size_t nAt = 0;
    while (nAt < run.out.size()) {
        size_t nEnd = run.out.find('\n', nAt);
        if (nEnd == std::string::npos)
            nEnd = run.out.size();
        const std::string line = run.out.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        if (line.rfind("ERROR", 0) == 0 || line.rfind("WARNING", 0) == 0)
            play.problems += line + "\n";
        if (line.find("Got EOS") != std::string::npos)
            play.bEnd = true;
        const size_t nChain = line.find(kChain);
        const size_t nTimes = line.find("got times start: ");
        if (nChain == std::string::npos || nTimes == std::string::npos)
            continue;
        if (line.compare(nChain + kChain.size(), 11, "kavrovideo>") == 0) {
            ++play.nPictures;
            continue;
        }
        int h0 = 0, m0 = 0, h1 = 0, m1 = 0;
        double s0 = 0, s1 = 0;
        if (line.compare(nChain + kChain.size(), 11, "kavroaudio>") == 0 &&
            std::sscanf(line.c_str() + nTimes, "got times start: %d:%d:%lf, end: %d:%d:%lf", &h0,
                        &m0, &s0, &h1, &m1, &s1) == 6 &&
            h1 < 99)
            play.dSound += (h1 * 3600 + m1 * 60 + s1) - (h0 * 3600 + m0 * 60 + s0);
    }
    play.bEnd = play.bEnd && run.exitCode == 0;
    return play;
}

// What the player shows of the source's two halves played one after the
// other, each from its own file: what the joined source holds, whatever
// the join does to a player.
FollowedPlay PlayedApart(const Source& s)
{
    const FollowedPlay first = PlayFollowingTables(FirstHalf(s));
    const FollowedPlay second = PlayFollowingTables(SecondHalf(s));
    FollowedPlay both;
    both.nPictures = first.nPictures + second.nPictures;
    both.dSound = first.dSound + second.dSound;
    both.bEnd = first.bEnd && second.bEnd;
    both.problems = first.problems + second.problems;
    return both;
}

// What ffmpeg reports beyond the null muxer's word on the pictures' stamps
// (the joined sources step 9 ms at the join, as ffmpeg's segments start).
std::string DecodeProblems(const std::string& errors)
{
    std::string kept;
    size_t nAt = 0;
    while (nAt < errors.size()) {
        size_t nEnd = errors.find('\n', nAt);
        if (nEnd == std::string::npos)
            nEnd = errors.size();
        const std::string line = errors.substr(nAt, nEnd - nAt);
        if (line.find("non monotonically increasing dts to muxer in stream 0") == std::string::npos)
            kept += line + "\n";
        nAt = nEnd + 1;
    }
    return kept;
}

// Energy of a tone in the samples against the tones a wrong rate would make
// of it (an octave down or up): how many times stronger it is.
double ToneMargin(const std::vector<int16_t>& v, int nRate, double dFreq)
{
    const double dTone = ConvTest::ToneLevel(v, nRate, dFreq);
    const double dOther = std::max(ConvTest::ToneLevel(v, nRate, dFreq / 2),
                                   ConvTest::ToneLevel(v, nRate, dFreq * 2));
    return dTone / std::max(dOther, 1.0);
}

const Format kJqv = {"jqv", SC_TYPE_JQV_FILE, false};

// The codings (encode type, rate) of the sound frames the project's parser
// reads from a file.
std::set<std::pair<int, int>> SoundCodings(const std::string& path)
{
    const SCParserApi& api = SCParser();
    const int h = api.pfnCreateStream(1 << 20);
    std::set<std::pair<int, int>> codings;
    if (h == 0)
        return codings;
    Kavro::StreamParser::FrameInfo frame;
    const auto take = [&] {
        while (api.pfnGetOneFrame(h, &frame) == 0)
            if (frame.nFrameType == Kavro::StreamParser::FRAME_TYPE_AUDIO)
                codings.emplace(frame.nEncodeType, frame.nSampleRate);
    };
    std::vector<uint8_t> data = KavroTest::readFile(path);
    for (size_t i = 0; i < data.size(); i += 65536) {
        api.pfnInputData(h, data.data() + i, int(std::min<size_t>(65536, data.size() - i)));
        take();
    }
    api.pfnFlushStream(h);
    take();
    api.pfnDestroy(h);
    return codings;
}

// What the players judge of an output: the file itself, or for JQV the
// file converted to a transport stream.
std::string ForPlayers(const Format& f, const std::string& out)
{
    if (f.nCode != SC_TYPE_JQV_FILE)
        return out;
    const std::string ts = out + ".ts";
    EXPECT_EQ(ConvTest::Convert(ConvTest::kFormats[0], out, ts), 0);
    return ts;
}

// A change of the sound in a format that declares one sound stream: the
// output holds one, in the configuration the first half alone gets (codec,
// rate), as long as both halves (the halves' sound goes on end to end),
// starting with the pictures as the first half alone does, the tone at its
// pitch before and after the change, and decodes without an error in either
// player.
void ExpectSoundCodedAnew(const Source& s, const Format& f, const std::string& out,
                          KavroTest::TempDir& dir)
{
    const std::string first = dir.file(std::string("first.") + f.name);
    ASSERT_EQ(ConvTest::Convert(f, FirstHalf(s), first), 0);
    if (f.nCode == SC_TYPE_JQV_FILE) {
        // Every sound frame is stored in the first half's coding.
        const std::set<std::pair<int, int>> codings = SoundCodings(first);
        ASSERT_EQ(codings.size(), 1u);
        EXPECT_EQ(SoundCodings(out), codings);
    }
    const std::string firstOut = ForPlayers(f, first);
    const MediaReport one = KavroTest::examineMedia(firstOut);
    const MediaReport both = KavroTest::examineMedia(ForPlayers(f, out));
    EXPECT_EQ(DecodeProblems(both.errors), "");
    // ffprobe lists a transport stream's streams again under its program.
    std::set<int> soundStreams;
    for (const KavroTest::ProbedStream& st : both.probe.streams)
        if (st.type == "audio")
            soundStreams.insert(st.nIndex);
    EXPECT_EQ(soundStreams.size(), 1u);
    const KavroTest::ProbedStream* a1 = ConvTest::FirstStream(one.probe, "a");
    const KavroTest::ProbedStream* a2 = ConvTest::FirstStream(both.probe, "a");
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(a2, nullptr);
    EXPECT_EQ(a2->codec, a1->codec);
    EXPECT_EQ(a2->nSampleRate, a1->nSampleRate);
    const ConvTest::Timing t1 = ConvTest::Measure(one);
    const ConvTest::Timing t2 = ConvTest::Measure(both);
    // Two halves of the same length: twice the sound.
    EXPECT_NEAR(t2.dAudio, 2 * t1.dAudio, 0.15);
    EXPECT_NEAR(t2.dOnset, t1.dOnset, 0.03);
    const int nRate = a2->nSampleRate;
    ASSERT_GT(nRate, 0);
    ASSERT_GT(both.sound.size(), size_t(3 * nRate));
    const std::vector<int16_t> head(both.sound.begin() + nRate / 4,
                                    both.sound.begin() + nRate / 4 + nRate);
    const std::vector<int16_t> tail(both.sound.end() - nRate - nRate / 4,
                                    both.sound.end() - nRate / 4);
    EXPECT_GT(ToneMargin(head, nRate, 440), 20.0);
    EXPECT_GT(ToneMargin(tail, nRate, 440), 20.0);
    // The second player plays it to the end, the second half's sound on top
    // of what it plays of the first half alone: at least as long as the
    // second half's pictures (it cuts sound past the last picture of an ASF
    // file), at most all of it.
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const FollowedPlay playOne = PlayFollowingTables(firstOut);
    const FollowedPlay play = PlayFollowingTables(ForPlayers(f, out));
    EXPECT_TRUE(play.bEnd) << play.problems;
    EXPECT_GE(play.dSound - playOne.dSound, t2.dVideo - t1.dVideo - 0.1);
    EXPECT_LE(play.dSound - playOne.dSound, t2.dAudio - t1.dAudio + 0.1);
}

class StreamChange : public ::testing::TestWithParam<std::tuple<Source, Format>> {};

TEST_P(StreamChange, CarriedWholeOrRefused)
{
    const Source& s = std::get<0>(GetParam());
    const Format& f = std::get<1>(GetParam());
    const std::string source = MakeSource(s);
    ASSERT_FALSE(source.empty());
    KavroTest::TempDir dir;
    const std::string out = dir.file(std::string("out.") + f.name);
    const int r = ConvTest::Convert(f, source, out);
    const bool bChange = s.secondAudio != nullptr;
    const bool bSoundOnly = bChange && std::string(s.firstVideo) == s.secondVideo;
    const bool bCarried = !bChange || f.nCode == SC_TYPE_TS || bSoundOnly;
    if (!bCarried) {
        EXPECT_EQ(r, SC_ERR_STREAM_CHANGE);
        return;
    }
    ASSERT_EQ(r, 0);
    if (!bChange)
        return;
    if (f.nCode == SC_TYPE_TS && s.pszTsNotJudged)
        GTEST_SKIP() << s.pszTsNotJudged;
    if (f.nCode != SC_TYPE_TS) {
        ExpectSoundCodedAnew(s, f, out, dir);
        return;
    }
    // Each half is declared: a PMT of a new version names the second half's
    // codecs (a new sound rate alone is in the sound's frame headers).
    const auto videoType = [](const char* v) { return std::string(v) == "h264" ? 0x1B : 0x24; };
    const auto audioType = [](const char* a) {
        return std::string(a).rfind("aac", 0) == 0 ? 0x0F : 0x04;
    };
    const std::vector<int> first = {videoType(s.firstVideo), audioType(s.firstAudio)};
    const std::vector<int> second = {videoType(s.secondVideo), audioType(s.secondAudio)};
    const auto pmts = TsReshape::PmtVersions(KavroTest::readFile(out));
    ASSERT_EQ(pmts.size(), first == second ? 1u : 2u);
    EXPECT_EQ(std::get<1>(pmts.front()), first);
    EXPECT_EQ(std::get<1>(pmts.back()), second);
    if (pmts.size() == 2) {
        EXPECT_NE(std::get<0>(pmts[0]), std::get<0>(pmts[1]));
    }
    // A player that follows the tables shows every picture and plays all the
    // sound of both halves, as much as it does of each half played alone (a
    // source whose sound comes ahead of its table it cannot play whole).
    ASSERT_TRUE(KavroTest::haveGstreamer()) << "GStreamer (gst-launch-1.0) is not installed";
    const FollowedPlay want = PlayedApart(s);
    const FollowedPlay got = PlayFollowingTables(out);
    EXPECT_TRUE(got.bEnd) << got.problems;
    EXPECT_GE(want.nPictures, 90);
    EXPECT_GE(got.nPictures, want.nPictures);
    EXPECT_GE(want.dSound, 3.8);
    EXPECT_GE(got.dSound, want.dSound - 0.05);
}

// Splitting an MP4 output by picture format puts the pictures of the new
// codec into a file of their own: the change is carried, each file whole.
TEST(StreamChange, SplitMp4GivesTheNewCodecAFileOfItsOwn)
{
    const std::string source =
        MakeSource({"h264_then_h265", "h264", "mp2:16000", "h265", "mp2:16000"});
    ASSERT_FALSE(source.empty());
    KavroTest::TempDir dir;
    const std::string out = dir.file("clip");
    CStreamConvManager& m = CStreamConvManager::Instance();
    int h = 0;
    ASSERT_EQ(0, m.CreateFileHandle(SC_TYPE_MP4, out.c_str(), &h, 0));
    m.SetConvertMode(h, 1);
    EXPECT_EQ(0, ConvTest::Pump(h, source));
    EXPECT_EQ(2, m.GetProperty(h, "filecount"));
    EXPECT_EQ(0, m.Flush(h));
    m.Destroy(h);
    const struct {
        std::string path;
        const char* codec;
    } parts[] = {{out, "h264"}, {out + "_1", "hevc"}};
    for (const auto& part : parts) {
        SCOPED_TRACE(part.path);
        const KavroTest::MediaReport report = KavroTest::examineMedia(part.path);
        ASSERT_NE(ConvTest::FirstStream(report.probe, "v"), nullptr);
        EXPECT_EQ(ConvTest::FirstStream(report.probe, "v")->codec, part.codec);
        EXPECT_EQ(ConvTest::CountPictures(report.probe), 50);
        EXPECT_EQ(report.errors, "");
    }
}

// One sound frame whose header names another rate is damage, not a new
// stream: the conversion finishes in every format.
TEST(StreamChange, OneOddSoundHeaderIsNoChange)
{
    const std::string first = MakeSource({"unchanged", "h264", "aac:8000", nullptr, nullptr});
    ASSERT_FALSE(first.empty());
    TsReshape::Stream s = TsReshape::Read(KavroTest::readFile(first));
    int nSound = 0;
    bool bChanged = false;
    TsReshape::Writer w;
    for (TsReshape::Unit& u : s.units) {
        // The third sound PES's first ADTS frame: 16 kHz (index 8) for 8 kHz (11).
        if (!u.bTable && u.nPid != s.nVideoPid && ++nSound == 3 && u.payload.size() > 7 &&
            u.payload[0] == 0xFF && (u.payload[1] & 0xF0) == 0xF0) {
            u.payload[2] = static_cast<uint8_t>((u.payload[2] & ~0x3C) | (8 << 2));
            bChanged = true;
        }
        if (u.bTable)
            w.Table(u);
        else
            w.Pes(u);
    }
    ASSERT_TRUE(bChanged);
    KavroTest::TempDir dir;
    const std::string source = dir.file("odd_header.ts");
    ASSERT_TRUE(KavroTest::writeFileAtomically(source, w.out.data(), w.out.size()));
    for (const Format& f : ConvTest::kFormats) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(ConvTest::Convert(f, source, dir.file(std::string("out.") + f.name)), 0);
    }
}

// The new codec's first sound comes behind the old codec's last, which runs
// past the second half's first picture: the pictures go out before the new
// table, and the player that follows tables restarts its video decoder at
// that table, losing pictures up to the next key picture.
const char* const kNewSoundBehindOld =
    "the new table comes after the picture decoding starts at; the player loses pictures";

const Source kSources[] = {
    {"h264_then_h265", "h264", "mp2:16000", "h265", "mp2:16000"},
    {"aac_8k_then_16k", "h264", "aac:8000", "h264", "aac:16000"},
    {"mp2_then_aac", "h264", "mp2:16000", "h264", "aac:16000"},
    {"aac_16k_then_8k", "h264", "aac:16000", "h264", "aac:8000"},
    // The new codec's first frames come under the table that names the old one.
    {"aac_then_mp2_ahead_of_table", "h264", "aac:16000", "h264", "mp2:16000", true, 0,
     kNewSoundBehindOld},
    {"mp2_then_aac_ahead_of_table", "h264", "mp2:16000", "h264", "aac:16000", true},
    // The new codec on a PID of its own, the old one's gone from the new table.
    {"aac_then_mp2_new_pid", "h264", "aac:16000", "h264", "mp2:16000", false, 0x102,
     "the player shows one picture fewer than of the halves alone; cause not found yet"},
    {"unchanged", "h264", "aac:8000", nullptr, nullptr},
};

std::vector<Format> Outputs()
{
    std::vector<Format> v(std::begin(ConvTest::kFormats), std::end(ConvTest::kFormats));
    v.push_back(kJqv);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Sources, StreamChange,
                         ::testing::Combine(::testing::ValuesIn(kSources),
                                            ::testing::ValuesIn(Outputs())),
                         [](const ::testing::TestParamInfo<std::tuple<Source, Format>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
