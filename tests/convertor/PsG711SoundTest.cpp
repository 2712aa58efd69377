// G.711 in program streams (stream type 0x90, which ffmpeg neither writes nor
// reads) through every output format: the streams are muxed here from an
// ffmpeg-made H.264 stream and A-law packets of 40 ms of a tone with a click
// at every whole second of sound, then their stamps are edited. Each output
// is decoded by ffmpeg and held against the sound as muxed: every click at
// its time against the first picture within one picture time, no sample
// lost, no silence the source lacks, the source's own gap kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"
#include "convertor/G711.h"

namespace {

using ConvTest::Format;

const int kRate = 8000;
const int kPacketSamples = 320;    // 40 ms
const int64_t kPacketTicks = 3600; // 40 ms of 90 kHz
const int64_t kSecond = 90000;
const double kPictureTime = 0.04; // 25 pictures a second

// The H.264 pictures, one access unit each (the encoder's delimiters cut it).
std::vector<std::vector<uint8_t>> Pictures(int nPictures)
{
    const std::string h264 = KavroTest::makeMedia("psg711_" + std::to_string(nPictures) + ".h264",
                                                  {"-f",           "lavfi",
                                                   "-i",           "testsrc2=size=160x120:rate=25",
                                                   "-frames:v",    std::to_string(nPictures),
                                                   "-c:v",         "libx264",
                                                   "-preset",      "veryfast",
                                                   "-profile:v",   "baseline",
                                                   "-g",           "25",
                                                   "-x264-params", "aud=1",
                                                   "-pix_fmt",     "yuv420p",
                                                   "-f",           "h264"});
    const std::vector<uint8_t> es = KavroTest::readFile(h264);
    std::vector<std::vector<uint8_t>> units;
    for (size_t i = 0; i + 4 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 &&
            (es[i + 4] & 0x1F) == 9)
            units.emplace_back();
        if (!units.empty())
            units.back().push_back(es[i]);
    }
    if (!units.empty())
        units.back().insert(units.back().end(), es.end() - 4, es.end());
    return units;
}

// The sound: a 440 Hz tone at a quarter of full scale, and a 5 ms click near
// full scale at every whole second.
std::vector<int16_t> Sound(int nSamples)
{
    std::vector<int16_t> v(size_t(nSamples), 0);
    for (int i = 0; i < nSamples; ++i) {
        const bool bClick = i % kRate < kRate / 200;
        v[size_t(i)] = int16_t(std::lround((bClick ? 30000 : 8000) *
                                           std::sin(2 * M_PI * (bClick ? 1000 : 440) * i / kRate)));
    }
    return v;
}

void Put(std::vector<uint8_t>* p, std::initializer_list<uint8_t> bytes)
{
    p->insert(p->end(), bytes);
}

void PutStamp(std::vector<uint8_t>* p, uint8_t byPrefix, int64_t n)
{
    Put(p, {uint8_t(byPrefix << 4 | (n >> 29 & 0x0E) | 1), uint8_t(n >> 22),
            uint8_t((n >> 14 & 0xFE) | 1), uint8_t(n >> 7), uint8_t((n << 1 & 0xFE) | 1)});
}

// One pack: its header, the map when asked, one PES with a PTS.
void PutPack(std::vector<uint8_t>* p, bool bMap, uint8_t byStream, int64_t nPts,
             const uint8_t* pPayload, size_t nPayload)
{
    Put(p, {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8});
    if (bMap)
        Put(p, {0x00, 0x00, 0x01, 0xBC, 0x00, 0x12, 0xE0, 0xFF, 0x00, 0x00, 0x00, 0x08,
                0x1B, 0xE0, 0x00, 0x00, 0x90, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    const size_t nLen = 3 + 5 + nPayload;
    Put(p, {0x00, 0x00, 0x01, byStream, uint8_t(nLen >> 8), uint8_t(nLen), 0x80, 0x80, 0x05});
    PutStamp(p, 2, nPts);
    p->insert(p->end(), pPayload, pPayload + nPayload);
}

struct Source {
    const char* name;
    double dLead;                     // s the sound starts before the first picture
    int nPackets;                     // of 40 ms
    std::function<int64_t(int)> edit; // ticks packet k is stamped off its place
    int nGapFrom; // the first packet behind a real gap (its stamps confirm it); -1 none
    std::function<bool(int)> keep = nullptr; // packets not lost (all when empty)
};

const Source kSources[] = {
    // The sound starts half a second before the first picture; the map comes
    // in front of each key frame only, so none before the first picture.
    {"lead", 0.5, 75, [](int) { return int64_t(0); }, -1},
    // Packet 20 of 50 stamped 3 s late, or 1 s early: nothing else moves.
    {"late", 0, 50, [](int k) { return k == 20 ? 3 * kSecond : 0; }, -1},
    {"early", 0, 50, [](int k) { return k == 20 ? -kSecond : 0; }, -1},
    // The opposite input: a second without sound from packet 20 on.
    {"gap", 0, 50, [](int k) { return k >= 20 ? kSecond : int64_t(0); }, 20},
};

const int64_t kGapTicks = kSecond;

// The program stream of the source, pictures and sound in time order.
std::vector<uint8_t> Mux(const Source& s, const std::vector<std::vector<uint8_t>>& pictures,
                         const std::vector<uint8_t>& alaw)
{
    const int64_t nFirstPicture = kSecond;
    const int64_t nFirstSound = nFirstPicture - int64_t(std::lround(s.dLead * kSecond));
    std::vector<uint8_t> ps;
    size_t v = 0;
    int k = 0;
    while (v < pictures.size() || k < s.nPackets) {
        const int64_t nVideo = nFirstPicture + int64_t(v) * kPacketTicks;
        const int64_t nAudio = nFirstSound + int64_t(k) * kPacketTicks +
                               (s.nGapFrom >= 0 && k >= s.nGapFrom ? kGapTicks : 0);
        if (k >= s.nPackets || (v < pictures.size() && nVideo <= nAudio)) {
            PutPack(&ps, v % 25 == 0, 0xE0, nVideo, pictures[v].data(), pictures[v].size());
            ++v;
        } else {
            if (!s.keep || s.keep(k))
                PutPack(&ps, false, 0xC0, nFirstSound + int64_t(k) * kPacketTicks + s.edit(k),
                        alaw.data() + size_t(k) * kPacketSamples, kPacketSamples);
            ++k;
        }
    }
    return ps;
}

// The decoded samples placed at their frames' times, from the first picture.
struct Placed {
    std::vector<double> times;
    std::vector<int16_t> samples;
    double dFrame = 0; // longest audio frame, s
};

Placed Place(const KavroTest::MediaReport& report)
{
    Placed p;
    const KavroTest::ProbedStream* a = report.probe.first("audio");
    std::vector<double> video = ConvTest::FrameTimes(report.probe, "v");
    if (!a || a->nSampleRate <= 0 || video.empty())
        return p;
    const double dOrigin = *std::min_element(video.begin(), video.end());
    size_t nAt = 0;
    for (const KavroTest::ProbedFrame& f : report.probe.frames) {
        if (f.nStream != a->nIndex || std::isnan(f.dTime))
            continue;
        p.dFrame = std::max(p.dFrame, double(f.nSamples) / a->nSampleRate);
        for (int i = 0; i < f.nSamples && nAt < report.sound.size(); ++i, ++nAt) {
            p.times.push_back(f.dTime - dOrigin + double(i) / a->nSampleRate);
            p.samples.push_back(report.sound[nAt]);
        }
    }
    return p;
}

// Converts src into out in format f and places the decoded sound: the output
// decodes cleanly, holds nPictures pictures (where not negative) and sound.
void ConvertAndPlace(const Format& f, const std::string& src, const std::string& out, int nPictures,
                     Placed* pGot)
{
    ASSERT_EQ(0, ConvTest::Convert(f, src, out));
    const KavroTest::MediaReport report = KavroTest::examineMedia(out);
    EXPECT_EQ("", report.errors);
    if (nPictures >= 0) {
        EXPECT_EQ(nPictures, ConvTest::CountPictures(report.probe));
    }
    *pGot = Place(report);
    ASSERT_FALSE(pGot->samples.empty()) << "no sound";
}

struct Row {
    const Source* pSource;
    const Format* pFormat;
};

class PsG711Sound : public ::testing::TestWithParam<Row> {};

TEST_P(PsG711Sound, KeepsEverySampleAtItsTime)
{
    const Source& s = *GetParam().pSource;
    const Format& f = *GetParam().pFormat;
    const int nPictures = 50;
    const std::vector<std::vector<uint8_t>> pictures = Pictures(nPictures);
    ASSERT_EQ(size_t(nPictures), pictures.size());
    for (const std::vector<uint8_t>& picture : pictures)
        ASSERT_LT(picture.size(), 60000u); // one PES each
    const int nSamples = s.nPackets * kPacketSamples;
    const std::vector<int16_t> pcm = Sound(nSamples);
    std::vector<uint8_t> alaw(pcm.size());
    int nCodes = 0;
    ASSERT_EQ(1, G711AlawEncode(pcm.data(), alaw.data(), 2 * nSamples, &nCodes));
    ASSERT_EQ(nSamples, nCodes);

    KavroTest::TempDir dir("psg711");
    const std::string src = dir.file(std::string(s.name) + ".mpg");
    ASSERT_TRUE(ConvTest::WriteFile(src, Mux(s, pictures, alaw)));
    const std::string out = dir.file(std::string("out.") + f.name);
    Placed got;
    ASSERT_NO_FATAL_FAILURE(ConvertAndPlace(f, src, out, nPictures, &got));

    // Where the source puts its sound against the first picture.
    const double dGap = s.nGapFrom >= 0 ? double(kGapTicks) / kSecond : 0;
    const double dGapAt = s.nGapFrom >= 0 ? -s.dLead + s.nGapFrom * 0.04 : 1e9;
    auto sourceTime = [&](double dSound) {
        const double t = -s.dLead + dSound;
        return t >= dGapAt ? t + dGap : t;
    };
    const double dStart = sourceTime(0);
    const double dEnd = sourceTime(double(nSamples) / kRate);

    // Every click (one at every whole second of sound, the first sample's
    // too) at its time within one picture time.
    std::vector<double> clicks;
    for (size_t i = 0; i < got.samples.size(); ++i)
        if (std::abs(got.samples[i]) > 20000 &&
            (clicks.empty() || got.times[i] - clicks.back() > 0.1))
            clicks.push_back(got.times[i]);
    const int nClicks = (nSamples + kRate - 1) / kRate;
    ASSERT_EQ(size_t(nClicks), clicks.size()) << "clicks lost or added";
    for (int c = 0; c < nClicks; ++c)
        EXPECT_NEAR(sourceTime(c), clicks[size_t(c)], kPictureTime) << "click " << c;

    // Every sample kept: the encoder's priming and the padding of its last
    // frame at most added, and silence for the source's own gap where a
    // format fills it.
    const int64_t nGot = int64_t(got.samples.size());
    EXPECT_GE(nGot, nSamples);
    EXPECT_LE(nGot, nSamples + int64_t(dGap * kRate) + 2 * 1024);
    // The sound ends with the source's.
    EXPECT_NEAR(dEnd, got.times.back() + 1.0 / kRate, got.dFrame + kPictureTime);

    // No silence the source lacks, in 10 ms windows from its start to its end
    // (the codec's edges aside); inside the source's gap, no sound.
    const size_t nWindow = kRate / 100;
    for (size_t i = 0; i + nWindow <= got.samples.size(); i += nWindow) {
        const double t = got.times[i];
        int nPeak = 0;
        for (size_t k = i; k < i + nWindow; ++k)
            nPeak = std::max(nPeak, std::abs(int(got.samples[k])));
        const bool bInGap = t > dGapAt - 0.03 && t < dGapAt + dGap + 0.03;
        if (t > dStart + 0.05 && t < dEnd - 0.05 && !bInGap && nPeak < 2000) {
            ADD_FAILURE() << "silence at " << t << " s";
            break;
        }
        if (bInGap && t > dGapAt + 0.05 && t < dGapAt + dGap - 0.05 && nPeak >= 2000) {
            ADD_FAILURE() << "sound at " << t << " s in the gap";
            break;
        }
    }
}

// From packet 10 on every other packet is lost, each kept one stamped true:
// no kept packet is pulled onto the count of the samples before it, so the
// sound ends with the source's in every format, within a few ms and the
// last frame's padding.
TEST(PsG711LostPackets, KeptPacketsKeepTheirTimes)
{
    const auto keep = [](int k) { return k < 10 || k % 2 == 0; };
    const Source s = {"lost", 0, 50, [](int) { return int64_t(0); }, -1, keep};
    const int nPictures = 50;
    const std::vector<std::vector<uint8_t>> pictures = Pictures(nPictures);
    ASSERT_EQ(size_t(nPictures), pictures.size());
    const int nSamples = s.nPackets * kPacketSamples;
    const std::vector<int16_t> pcm = Sound(nSamples);
    std::vector<uint8_t> alaw(pcm.size());
    int nCodes = 0;
    ASSERT_EQ(1, G711AlawEncode(pcm.data(), alaw.data(), 2 * nSamples, &nCodes));
    int nKept = 0;
    for (int k = 0; k < s.nPackets; ++k)
        nKept += keep(k) ? 1 : 0;
    KavroTest::TempDir dir("psg711lost");
    const std::string src = dir.file("lost.mpg");
    ASSERT_TRUE(ConvTest::WriteFile(src, Mux(s, pictures, alaw)));
    const double dWritersJitter = 0.01;
    for (const Format& f : ConvTest::kFormats) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        Placed got;
        ASSERT_NO_FATAL_FAILURE(ConvertAndPlace(f, src, out, nPictures, &got));
        EXPECT_GE(int64_t(got.samples.size()), int64_t(nKept) * kPacketSamples);
        const double dEnd = got.times.back() + 1.0 / kRate;
        // The last kept packet, 48, ends at 1.96 s.
        const double dSourceEnd = 49 * kPacketTicks / double(kSecond);
        EXPECT_NEAR(dSourceEnd, dEnd, dWritersJitter + got.dFrame);
        EXPECT_LE(dEnd, dSourceEnd + got.dFrame + kPictureTime);
    }
}

// The sound with a 5 ms click at the start of every packet, so that each
// packet's place can be read back; the tone between them.
std::vector<int16_t> ClickedPackets(int nPackets)
{
    std::vector<int16_t> v(size_t(nPackets) * kPacketSamples, 0);
    for (size_t i = 0; i < v.size(); ++i) {
        const int nIn = int(i % kPacketSamples);
        const bool bClick = nIn < kRate / 200;
        v[i] = int16_t(std::lround(bClick ? 30000 * std::sin(2 * M_PI * 1000 * nIn / kRate)
                                          : 8000 * std::sin(2 * M_PI * 440 * double(i) / kRate)));
    }
    return v;
}

// Each kept packet sounds at its own time in every format, within a quarter
// of a packet: a lost packet's gap stays silence of its length, while stamps
// within a few ms of the sample count (and one packet stamped seconds late,
// which the stamp check places) move nothing and add nothing. Every packet's
// click is there once.
TEST(PsG711LostPackets, EachKeptPacketSoundsAtItsTime)
{
    struct Case {
        const char* name;
        std::function<int64_t(int)> edit;
        std::function<bool(int)> keep;
    };
    const Case cases[] = {
        {"lost", [](int) { return int64_t(0); }, [](int k) { return k < 10 || k % 2 == 0; }},
        {"jitter",
         [](int k) {
             return int64_t(k % 4 == 1 ? 450 : k % 4 == 3 ? -720 : k % 7 == 2 ? 630 : 0);
         },
         nullptr},
        {"late", [](int k) { return k == 20 ? 3 * kSecond : 0; }, nullptr},
        // Sound that runs ahead of its stamps (by less than an encoder's
        // frame) stays back to back: nothing dropped, nothing moved.
        {"ahead", [](int k) { return k >= 20 ? int64_t(-2700) : 0; }, nullptr},
    };
    const int nPackets = 50;
    const std::vector<std::vector<uint8_t>> pictures = Pictures(50);
    ASSERT_EQ(50u, pictures.size());
    const std::vector<int16_t> pcm = ClickedPackets(nPackets);
    std::vector<uint8_t> alaw(pcm.size());
    int nCodes = 0;
    ASSERT_EQ(1, G711AlawEncode(pcm.data(), alaw.data(), int(2 * pcm.size()), &nCodes));
    const double dTolerance = 0.01;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Source s = {c.name, 0, nPackets, c.edit, -1, c.keep};
        std::vector<int> kept;
        for (int k = 0; k < nPackets; ++k)
            if (!c.keep || c.keep(k))
                kept.push_back(k);
        KavroTest::TempDir dir("psg711each");
        const std::string src = dir.file(std::string(c.name) + ".mpg");
        ASSERT_TRUE(ConvTest::WriteFile(src, Mux(s, pictures, alaw)));
        for (const Format& f : ConvTest::kFormats) {
            SCOPED_TRACE(f.name);
            const std::string out = dir.file(std::string("out.") + f.name);
            Placed got;
            ASSERT_NO_FATAL_FAILURE(ConvertAndPlace(f, src, out, -1, &got));
            std::vector<double> clicks;
            for (size_t i = 0; i < got.samples.size(); ++i)
                if (std::abs(got.samples[i]) > 20000 &&
                    (clicks.empty() || got.times[i] - clicks.back() > 0.02))
                    clicks.push_back(got.times[i]);
            ASSERT_EQ(kept.size(), clicks.size()) << "clicks lost or added";
            double dWorst = 0;
            int nWorst = 0;
            for (size_t i = 0; i < kept.size(); ++i) {
                const double dOff = clicks[i] - kept[i] * double(kPacketTicks) / kSecond;
                if (std::abs(dOff) > std::abs(dWorst)) {
                    dWorst = dOff;
                    nWorst = kept[i];
                }
            }
            EXPECT_LE(std::abs(dWorst), dTolerance) << "packet " << nWorst << " off by " << dWorst;
        }
    }
}

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    for (const Source& s : kSources)
        for (const Format& f : ConvTest::kFormats)
            rows.push_back({&s, &f});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Sources, PsG711Sound, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.pSource->name) + "_" +
                                    info.param.pFormat->name;
                         });

} // namespace
