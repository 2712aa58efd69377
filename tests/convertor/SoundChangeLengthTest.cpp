// Sound whose codec or rate changes back and forth on one PID (AAC, MPEG
// audio layer II, AAC, ...: segments a camera's settings change joined in one
// transport stream): the outputs that code the later segments anew keep the
// sound as long as the source's, however many changes.
#include <gtest/gtest.h>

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

const double kSegmentS = 2.0;

// One segment of the join: 0.5 s pictures-and-sound units; codec:rate.
std::string Segment(const std::string& codec, int nIndex)
{
    const std::string c = codec.substr(0, codec.find(':'));
    const std::string rate = codec.substr(codec.find(':') + 1);
    const std::string name = "soundlen_" + std::to_string(nIndex) + "_" + c + "_" + rate + ".ts";
    return KavroTest::makeMedia(name, {"-f",
                                       "lavfi",
                                       "-i",
                                       "testsrc2=size=64x48:rate=25:duration=2",
                                       "-f",
                                       "lavfi",
                                       "-i",
                                       "sine=frequency=440:sample_rate=" + rate + ":duration=2",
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
                                       std::to_string(nIndex * kSegmentS),
                                       "-tables_version",
                                       std::to_string(nIndex % 32),
                                       "-f",
                                       "mpegts"});
}

std::string Joined(const std::vector<std::string>& codecs)
{
    std::string name = "soundlen";
    for (const std::string& c : codecs)
        name += "_" + c.substr(0, 3) + c.substr(c.find(':') + 1, 2);
    name += ".ts";
    const std::string path = KavroTest::mediaDir() + "/" + name;
    KavroTest::FixtureLock lock(path);
    if (!KavroTest::fileStamp(path).empty())
        return path;
    std::vector<std::vector<uint8_t>> parts;
    for (size_t i = 0; i < codecs.size(); ++i) {
        const std::string seg = Segment(codecs[i], int(i));
        if (seg.empty())
            return "";
        parts.push_back(KavroTest::readFile(seg));
    }
    return KavroTest::writeMedia(name, TsReshape::Joined(parts));
}

// Seconds of sound ffmpeg decodes from the file's first sound stream.
double SoundSeconds(const std::string& path)
{
    const KavroTest::MediaReport r = KavroTest::examineMedia(path);
    const KavroTest::ProbedStream* a = r.probe.first("audio");
    if (!a || a->nSampleRate <= 0)
        return -1;
    return double(r.sound.size()) / a->nSampleRate;
}

} // namespace

// Eight changes back and forth: the sound each output holds grows by no
// more than a frame over what it holds of the first segment alone beyond
// that segment's sound (a coder's tail is the format's, not the changes').
// Sources: the segments' sound as ffmpeg decodes each on its own. TS is left
// out: it declares each change and keeps the sound as it came.
TEST(SoundChangeLength, TheSoundStaysAsLongAsTheSource)
{
    const std::vector<std::vector<std::string>> joins = {
        {"aac:48000", "mp2:48000", "aac:48000", "mp2:48000", "aac:48000", "mp2:48000", "aac:48000",
         "mp2:48000", "aac:48000"},
        {"mp2:48000", "aac:48000", "mp2:48000", "aac:48000", "mp2:48000", "aac:48000", "mp2:48000",
         "aac:48000", "mp2:48000"},
        {"aac:48000", "aac:32000", "aac:48000", "aac:32000", "aac:48000", "aac:32000", "aac:48000",
         "aac:32000", "aac:48000"},
        {"mp2:48000", "mp2:32000", "mp2:48000", "mp2:32000", "mp2:48000", "mp2:32000", "mp2:48000",
         "mp2:32000", "mp2:48000"},
    };
    KavroTest::TempDir dir("soundlen");
    for (const auto& join : joins) {
        SCOPED_TRACE(join[0] + " and " + join[1] + " by turns");
        const std::string src = Joined(join);
        ASSERT_FALSE(src.empty());
        double dSrc = 0;
        for (size_t i = 0; i < join.size(); ++i)
            dSrc += SoundSeconds(Segment(join[i], int(i)));
        const std::string first = Segment(join[0], 0);
        const double dFirst = SoundSeconds(first);
        // A frame of the first segment's coding at its rate.
        const int nRate = std::stoi(join[0].substr(join[0].find(':') + 1));
        const double dFrame = (join[0].compare(0, 3, "aac") == 0 ? 1024.0 : 1152.0) / nRate;
        for (const Format& f : ConvTest::kFormats) {
            if (f.nCode == Kavro::StreamConvertor::SC_TYPE_TS)
                continue;
            SCOPED_TRACE(f.name);
            const std::string tag = std::to_string(&join - joins.data()) + "." + f.name;
            const std::string one = dir.file("one" + tag);
            const std::string all = dir.file("all" + tag);
            ASSERT_EQ(ConvTest::Convert(f, first, one), 0);
            ASSERT_EQ(ConvTest::Convert(f, src, all), 0);
            const double dTail = SoundSeconds(one) - dFirst;
            EXPECT_NEAR(SoundSeconds(all) - dSrc, dTail, dFrame)
                << "the source's " << dSrc << " s, the first segment's tail " << dTail << " s";
        }
    }
}
