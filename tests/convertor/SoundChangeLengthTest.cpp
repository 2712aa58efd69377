// Sound whose codec or rate changes back and forth on one PID (AAC, MPEG
// audio layer II, AAC, ...: segments a camera's settings change joined in one
// transport stream): the outputs that code the later segments anew keep the
// sound as long as the source's, however many changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "TsReshape.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"

using ConvTest::Format;

namespace {

// One segment of the join, dSeconds of pictures and sound from nIndex *
// dSeconds on; codec:rate.
std::string Segment(const std::string& codec, int nIndex, double dSeconds)
{
    const std::string c = codec.substr(0, codec.find(':'));
    const std::string rate = codec.substr(codec.find(':') + 1);
    const std::string length = std::to_string(int(dSeconds * 1000));
    const std::string name =
        "soundlen_" + std::to_string(nIndex) + "_" + c + "_" + rate + "_" + length + "ms.ts";
    return KavroTest::makeMedia(
        name, {"-f",
               "lavfi",
               "-i",
               "testsrc2=size=64x48:rate=25:duration=" + length + "ms",
               "-f",
               "lavfi",
               "-i",
               "sine=frequency=440:sample_rate=" + rate + ":duration=" + length + "ms",
               "-c:v",
               "libx264",
               "-preset",
               "veryfast",
               "-bf",
               "0",
               "-g",
               "25",
               "-pix_fmt",
               "yuv420p",
               "-c:a",
               c,
               "-ar",
               rate,
               "-ac",
               "1",
               "-output_ts_offset",
               std::to_string(nIndex * dSeconds),
               "-tables_version",
               std::to_string(nIndex % 32),
               "-f",
               "mpegts"});
}

struct Join {
    std::vector<std::string> codecs; // codec:rate of each segment
    double dSeconds;                 // each segment's length
};

std::string Joined(const Join& join)
{
    const std::string& a = join.codecs[0];
    const std::string& b = join.codecs[1];
    const std::string name = "soundlen_" + a.substr(0, 3) + a.substr(a.find(':') + 1, 2) + "_" +
                             b.substr(0, 3) + b.substr(b.find(':') + 1, 2) + "_x" +
                             std::to_string(join.codecs.size()) + "_" +
                             std::to_string(int(join.dSeconds * 1000)) + "ms.ts";
    const std::string path = KavroTest::mediaDir() + "/" + name;
    KavroTest::FixtureLock lock(path);
    if (!KavroTest::fileStamp(path).empty())
        return path;
    std::vector<std::vector<uint8_t>> parts;
    for (size_t i = 0; i < join.codecs.size(); ++i) {
        const std::string seg = Segment(join.codecs[i], int(i), join.dSeconds);
        if (seg.empty())
            return "";
        parts.push_back(KavroTest::readFile(seg));
    }
    return KavroTest::writeMedia(name, TsReshape::Joined(parts));
}

// Seconds of sound ffmpeg decodes from the file's first sound stream, and
// where the first of it stands (-1 for none). A fixture's reading is shared
// by the rows that run side by side.
struct Sound {
    double dSeconds = -1;
    double dStart = -1;
};

Sound SoundOf(const std::string& path, bool bFixture = false)
{
    const KavroTest::MediaReport r =
        bFixture ? KavroTest::examineFixture(path) : KavroTest::examineMedia(path);
    const KavroTest::ProbedStream* a = r.probe.first("audio");
    Sound s;
    if (!a || a->nSampleRate <= 0)
        return s;
    s.dSeconds = double(r.sound.size()) / a->nSampleRate;
    for (const KavroTest::ProbedFrame& f : r.probe.frames)
        if (f.nStream == a->nIndex && !std::isnan(f.dTime)) {
            s.dStart = f.dTime;
            break;
        }
    return s;
}

// The source's sound as its presentation times lay it: each segment's sound
// (as ffmpeg decodes it alone) from its first stamp on, up to where the next
// segment's starts. Each coder's priming laps over the segment before; it
// is not sound of its own.
double SoundByItsTimes(const Join& join)
{
    std::vector<Sound> parts;
    for (size_t i = 0; i < join.codecs.size(); ++i)
        parts.push_back(SoundOf(Segment(join.codecs[i], int(i), join.dSeconds), true));
    double dTotal = 0;
    for (size_t i = 0; i < parts.size(); ++i)
        dTotal += i + 1 < parts.size()
                      ? std::min(parts[i].dSeconds, parts[i + 1].dStart - parts[i].dStart)
                      : parts[i].dSeconds;
    return dTotal;
}

std::vector<std::string> ByTurns(const std::string& a, const std::string& b, size_t nCount)
{
    std::vector<std::string> codecs;
    for (size_t i = 0; i < nCount; ++i)
        codecs.push_back(i % 2 ? b : a);
    return codecs;
}

const Join kJoins[] = {
    {ByTurns("aac:48000", "mp2:48000", 9), 2.0},
    {ByTurns("mp2:48000", "aac:48000", 9), 2.0},
    {ByTurns("aac:48000", "aac:32000", 9), 2.0},
    {ByTurns("aac:48000", "aac:44100", 40), 0.5},
    {ByTurns("mp2:48000", "mp2:32000", 9), 2.0},
    {ByTurns("mp2:48000", "aac:48000", 40), 0.5},
    {ByTurns("aac:48000", "mp2:48000", 40), 0.5},
};

std::string JoinName(const Join& join)
{
    std::string name = join.codecs[0] + "_and_" + join.codecs[1] + "_" +
                       std::to_string(join.codecs.size()) + "_segments";
    for (char& c : name)
        if (c == ':')
            c = '_';
    return name;
}

} // namespace

// Changes back and forth: the sound each output holds, beyond what it
// holds of the first segment alone, is the rest of the source's sound as
// its presentation times lay it, within two frames (a coder's tail is the
// format's, and the last frame made anew is filled up, not the changes'): every segment's sound stands at its own
// time, however many changes, so the sound stays in step with the pictures.
// Eight changes two seconds apart, and forty half a second apart, where the
// segments' coder primings (some 2 % of the sound) would add up; the codec
// changes, or AAC's rate alone (its first segment made anew laps over the
// sound before by a priming and a tail frame). TS is left
// out: it declares each change and keeps the sound as it came.
class SoundChangeLength : public ::testing::TestWithParam<size_t> {};

TEST_P(SoundChangeLength, TheSoundStaysAsLongAsTheSource)
{
    KavroTest::TempDir dir("soundlen");
    const Join& join = kJoins[GetParam()];
    const std::string src = Joined(join);
    ASSERT_FALSE(src.empty());
    const double dSrc = SoundByItsTimes(join);
    const std::string first = Segment(join.codecs[0], 0, join.dSeconds);
    const double dFirst = SoundOf(first, true).dSeconds;
    // A frame of the first segment's coding at its rate: the sound made anew
    // may end with one more, its last filled up with silence.
    const std::string& c = join.codecs[0];
    const int nRate = std::stoi(c.substr(c.find(':') + 1));
    const double dFrame = (c.compare(0, 3, "aac") == 0 ? 1024.0 : 1152.0) / nRate;
    for (const Format& f : ConvTest::kFormats) {
        if (f.nCode == Kavro::StreamConvertor::SC_TYPE_TS)
            continue;
        SCOPED_TRACE(f.name);
        const std::string tag = std::string(".") + f.name;
        const std::string one = dir.file("one" + tag);
        const std::string all = dir.file("all" + tag);
        ASSERT_EQ(ConvTest::Convert(f, first, one), 0);
        ASSERT_EQ(ConvTest::Convert(f, src, all), 0);
        const double dTail = SoundOf(one).dSeconds - dFirst;
        EXPECT_NEAR(SoundOf(all).dSeconds - dSrc, dTail, 2 * dFrame)
            << "the source's " << dSrc << " s, the first segment's tail " << dTail << " s";
    }
}

INSTANTIATE_TEST_SUITE_P(Joins, SoundChangeLength,
                         ::testing::Range<size_t>(0, sizeof(kJoins) / sizeof(kJoins[0])),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return JoinName(kJoins[info.param]);
                         });
