// Where the sound lands against the pictures in every output: sources with a
// click at every whole second (a sweep between them) are converted, decoded
// by ffmpeg and the clicks found on the time line the decoder gives. Sound
// before a gap stays before it, sound before the first picture keeps its
// lead, the first samples of re-encoded sound are heard at their own time,
// and nothing is lost at either end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"

namespace {

using ConvTest::Format;

// A click peaks near full scale; the sweep stays below a third of it.
const int kClickLevel = 18000;
const int kQuietLevel = 1000;

struct Sound {
    std::vector<double> clicks; // s from the first picture
    // Spans of at least 0.3 s where the sound is silent, s from the first picture.
    std::vector<std::pair<double, double>> silences;
    double dEnd = 0;   // end of the last sample, s from the first picture
    double dFrame = 0; // longest audio frame, s
    int64_t nSamples = 0;
    // Decoded samples with their times, in decoder order.
    std::vector<std::pair<double, int16_t>> placed;
};

// The samples placed at their decoded frames' times; dOrigin is the first
// picture's time.
Sound Place(const KavroTest::MediaReport& report, double dOrigin)
{
    Sound s;
    const KavroTest::ProbedStream* a = report.probe.first("audio");
    if (!a || a->nSampleRate <= 0)
        return s;
    const double dRate = a->nSampleRate;
    size_t nAt = 0;
    for (const KavroTest::ProbedFrame& f : report.probe.frames) {
        if (f.nStream != a->nIndex || std::isnan(f.dTime))
            continue;
        for (int i = 0; i < f.nSamples && nAt < report.sound.size(); ++i, ++nAt)
            s.placed.emplace_back(f.dTime - dOrigin + i / dRate, report.sound[nAt]);
        s.dEnd = std::max(s.dEnd, f.dTime - dOrigin + f.nSamples / dRate);
        s.dFrame = std::max(s.dFrame, f.nSamples / dRate);
        s.nSamples += f.nSamples;
    }
    for (size_t i = 0; i < s.placed.size(); ++i) {
        if (std::abs(s.placed[i].second) < kClickLevel)
            continue;
        if (s.clicks.empty() || s.placed[i].first - s.clicks.back() > 0.1)
            s.clicks.push_back(s.placed[i].first);
    }
    return s;
}

// Silent spans of the reference, read in 10 ms windows.
void FindSilences(Sound* pSound, double dRate)
{
    const size_t nWindow = size_t(dRate / 100);
    double dStart = -1;
    for (size_t i = 0; i + nWindow <= pSound->placed.size(); i += nWindow) {
        int nPeak = 0;
        for (size_t k = i; k < i + nWindow; ++k)
            nPeak = std::max(nPeak, std::abs(int(pSound->placed[k].second)));
        const double t = pSound->placed[i].first;
        if (nPeak < 100 && dStart < 0)
            dStart = t;
        if (nPeak >= 100 && dStart >= 0) {
            if (t - dStart >= 0.3)
                pSound->silences.emplace_back(dStart, t);
            dStart = -1;
        }
    }
}

double FirstPicture(const KavroTest::MediaProbe& probe)
{
    std::vector<double> video = ConvTest::FrameTimes(probe, "v");
    return video.empty() ? NAN : *std::min_element(video.begin(), video.end());
}

struct Case {
    const char* file;
    // The sound as a WAV on the time line of the pictures (a gap as
    // silence, time 0 at the first picture), where ffmpeg cannot read the
    // source's sound; else the source as ffmpeg reads it.
    const char* timeline;
};

const Case kCases[] = {
    {"ps_alaw_gap.ps", "ps_alaw_gap.reftl.wav"}, // G.711 with a second missing
    {"ts_aac_early.ts", nullptr},                // AAC from 0.66 s before the first picture
    {"ts_aac_8000_m.ts", nullptr},               // AAC at 8 kHz with its priming
    {"avi_alaw8k.avi", nullptr},                 // G.711 from the first picture, a click at 0
};

struct Row {
    const Case* pCase;
    const Format* pFormat;
};

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (const Case& c : kCases)
        for (const Format& f : ConvTest::kFormats)
            rows.push_back({&c, &f});
    return rows;
}

std::string DataFile(const char* pszName)
{
    return std::string(KAVRO_SOURCE_DIR) + "/tests/convertor/data/" + pszName;
}

class SoundPlacement : public ::testing::TestWithParam<Row> {};

TEST_P(SoundPlacement, ClicksGapsAndEndsStayInPlace)
{
    const Case& c = *GetParam().pCase;
    const Format& f = *GetParam().pFormat;
    KavroTest::TempDir dir("soundplace");
    // The readings are written beside the files read: copies, not the tree's own.
    const std::string src = dir.file(c.file);
    std::filesystem::copy_file(DataFile(c.file), src);

    Sound ref;
    double dPictureTime = 0.04;
    const KavroTest::MediaReport source = KavroTest::examineMedia(src);
    {
        std::vector<double> video = ConvTest::FrameTimes(source.probe, "v");
        std::sort(video.begin(), video.end());
        ASSERT_GE(video.size(), 2u);
        dPictureTime = video[1] - video[0];
    }
    if (c.timeline) {
        const std::string wav = dir.file(c.timeline);
        std::filesystem::copy_file(DataFile(c.timeline), wav);
        const KavroTest::MediaReport report = KavroTest::examineMedia(wav);
        ref = Place(report, 0);
        FindSilences(&ref, report.probe.first("audio")->nSampleRate);
    } else {
        ref = Place(source, FirstPicture(source.probe));
    }
    ASSERT_GE(ref.clicks.size(), 3u);

    const std::string out = dir.file(std::string("out.") + f.name);
    ASSERT_EQ(0, ConvTest::Convert(f, src, out));
    const KavroTest::MediaReport report = KavroTest::examineMedia(out);
    EXPECT_EQ("", report.errors);
    ASSERT_NE(nullptr, report.probe.first("audio")) << "no sound";
    const Sound got = Place(report, FirstPicture(report.probe));
    ASSERT_GT(got.nSamples, 0);

    // Every click, the one at the first sample too, at its time against the
    // pictures.
    ASSERT_EQ(ref.clicks.size(), got.clicks.size()) << "clicks lost or added";
    for (size_t i = 0; i < ref.clicks.size(); ++i)
        EXPECT_NEAR(ref.clicks[i], got.clicks[i], dPictureTime) << "click " << i;
    // Nothing sounds inside a gap of the source (the codec's smear at its
    // edges aside).
    for (const auto& gap : ref.silences) {
        for (const auto& sample : got.placed) {
            if (sample.first > gap.first + 0.03 && sample.first < gap.second - 0.03 &&
                std::abs(sample.second) >= kQuietLevel) {
                ADD_FAILURE() << "sound at " << sample.first << " s in the gap " << gap.first
                              << "-" << gap.second;
                break;
            }
        }
    }
    // The sound ends with the source's: its last samples are there, padded to
    // at most one frame. AVI has no stamps: its first picture sits in the
    // picture slot nearest its time, up to half a picture either way, and
    // the sound's end is read against it.
    const double dSlot = std::string(f.name) == "avi" ? dPictureTime / 2 : 0.0;
    EXPECT_GE(got.dEnd, ref.dEnd - 0.005 - dSlot) << "samples lost at the end";
    EXPECT_LE(got.dEnd, ref.dEnd + got.dFrame + 0.005 + dSlot);
}

INSTANTIATE_TEST_SUITE_P(Sources, SoundPlacement, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name = info.param.pCase->file;
                             for (char& ch : name)
                                 if (!isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name + "_" + info.param.pFormat->name;
                         });

} // namespace
