// Recordings whose sound (or whose packets) the readers once took wrongly,
// converted into every format and decoded: each output holds the source's
// sound, ending where the source's ends within one audio frame and with its
// click in place against the pictures within one picture time; everything
// decodes without a word, and where a reader once lost or doubled pictures
// they are counted against the source's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"

using namespace Kavro::StreamConvertor;

namespace {

std::string DataFile(const std::string& name)
{
    return std::string(KAVRO_SOURCE_DIR) + "/tests/convertor/data/sound/" + name;
}

// The clicks of the sources (one every whole second, well above the sweep
// under them): the first one at least half a second into the sound, in
// seconds from the first sample; -1 without.
double ClickAfterHalfASecond(const std::vector<int16_t>& samples, int nRate)
{
    for (size_t i = size_t(nRate / 2); i < samples.size(); ++i)
        if (std::abs(int(samples[i])) > 20000)
            return double(i) / nRate;
    return -1;
}

// Sound and pictures of a file as ffmpeg reads them.
struct Reading {
    int nPictures = -1;
    double dFirstPicture = NAN; // s
    double dFirstSound = NAN;   // s, the time of the first audio frame or packet
    int nRate = 0;
    double dSound = 0;      // s of decoded sound
    double dAudioFrame = 0; // s of the longest decoded audio frame
    double dClick = -1;     // s from the first picture to the click
    std::string errors;

    // s from the first picture to the end of the sound.
    double SoundEnd() const { return dFirstSound + dSound - dFirstPicture; }
};

Reading Read(const std::string& path, const std::string& refWav = "")
{
    Reading r;
    KavroTest::MediaReport report = KavroTest::examineMedia(path);
    r.errors = report.errors;
    const KavroTest::MediaProbe& probe = report.probe;
    r.nPictures = ConvTest::CountPictures(probe);
    const std::vector<double> video = ConvTest::FrameTimes(probe, "v");
    if (!video.empty())
        r.dFirstPicture = *std::min_element(video.begin(), video.end());
    std::vector<int16_t> sound = report.sound;
    if (refWav.empty()) {
        const KavroTest::ProbedStream* a = probe.first("audio");
        if (!a || a->nSampleRate <= 0)
            return r;
        r.nRate = a->nSampleRate;
        const std::vector<double> audio = ConvTest::FrameTimes(probe, "a");
        if (!audio.empty())
            r.dFirstSound = audio.front();
        for (const KavroTest::ProbedFrame& f : probe.frames)
            if (f.nStream == a->nIndex)
                r.dAudioFrame = std::max(r.dAudioFrame, double(f.nSamples) / r.nRate);
        r.dSound = double(ConvTest::AudioSamples(probe)) / r.nRate;
    } else {
        // A source whose G.711 ffmpeg cannot decode: its sound from the raw
        // bytes, its place from the audio packets' stamps.
        const std::vector<double> packets = ConvTest::PacketTimes(probe, "a");
        if (!packets.empty())
            r.dFirstSound = *std::min_element(packets.begin(), packets.end());
        KavroTest::MediaReport ref = KavroTest::examineMedia(refWav);
        const KavroTest::ProbedStream* a = ref.probe.first("audio");
        if (!a || a->nSampleRate <= 0)
            return r;
        r.nRate = a->nSampleRate;
        sound = ref.sound;
        r.dSound = double(sound.size()) / r.nRate;
    }
    const double dClick = ClickAfterHalfASecond(sound, r.nRate);
    if (dClick >= 0)
        r.dClick = r.dFirstSound + dClick - r.dFirstPicture;
    return r;
}

struct SoundCase {
    const char* name;
    const char* file;
    const char* refWav; // "" when ffmpeg decodes the source's sound
    bool bCountPictures;
};

const SoundCase kSoundCases[] = {
    {"Ts192BytePackets", "m2ts_aac_48k.m2ts", "", true},
    {"TsTwoPrograms", "ts_2prog_aac.ts", "", true},
    {"FlvALaw", "flv_alaw_8k.flv", "", false},
    {"FlvMuLaw", "flv_mulaw_8k.flv", "", false},
    {"Ps16kHzG711", "ps_alaw16k_90.ps", "ps_alaw16k_90.ref.wav", false},
    {"AviMp2", "avi_mp2_48000.avi", "", false},
};

void PrintTo(const SoundCase& c, std::ostream* os)
{
    *os << c.file;
}

class SourceSound : public ::testing::TestWithParam<SoundCase> {};

TEST_P(SourceSound, EveryFormatKeepsTheSoundInPlace)
{
    const SoundCase& c = GetParam();
    const std::string source = DataFile(c.file);
    const Reading src = Read(source, *c.refWav ? DataFile(c.refWav) : "");
    ASSERT_GT(src.nPictures, 0);
    ASSERT_GT(src.dSound, 1.0);
    ASSERT_GE(src.dClick, 0.0);
    const double dPictureTime = 0.04; // 25 pictures a second
    KavroTest::TempDir dir("srcsound");
    for (const ConvTest::Format& f : ConvTest::kFormats) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        ASSERT_EQ(ConvTest::Convert(f, source, out), 0);
        const Reading r = Read(out);
        EXPECT_EQ(r.errors, "");
        if (c.bCountPictures)
            EXPECT_EQ(r.nPictures, src.nPictures);
        else
            EXPECT_GT(r.nPictures, 0);
        ASSERT_GT(r.nRate, 0) << "no sound";
        // The sound ends where the source's does, against the pictures (an
        // encoder's priming, placed before the first sample, is not counted).
        // AVI leads its pictures by whole picture times only, so a priming
        // frame shorter than one may still delay its sound by that frame.
        const double dSlack = (std::string(f.name) == "avi" ? 2 : 1) * r.dAudioFrame + 1e-3;
        EXPECT_NEAR(r.SoundEnd(), src.SoundEnd(), dSlack)
            << r.dSound << " s at " << r.nRate << " Hz in frames of " << r.dAudioFrame
            << " s; the source's " << src.dSound << " s";
        EXPECT_NEAR(r.dClick, src.dClick, dPictureTime);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceSound, ::testing::ValuesIn(kSoundCases),
                         [](const ::testing::TestParamInfo<SoundCase>& i) {
                             return std::string(i.param.name);
                         });

// Sound whose coding no converter decodes: the pictures are converted, the
// sound is left out, and what is reported says that its coding is the cause
// (bit 4 with bit 2), never the output format.
class UndecodedSound : public ::testing::TestWithParam<const char*> {};

TEST_P(UndecodedSound, IsLeftOutForItsCoding)
{
    const std::string source = DataFile(GetParam());
    KavroTest::TempDir dir("undecoded");
    for (const ConvTest::Format& f : ConvTest::kFormats) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        int nLeftOut = -1;
        int nVideoFrames = -1;
        ASSERT_EQ(ConvTest::Convert(f, source, out,
                                    [&](int h) {
                                        CStreamConvManager& m = CStreamConvManager::Instance();
                                        nLeftOut = m.GetProperty(h, "leftout");
                                        nVideoFrames = m.GetProperty(h, "videoframes");
                                    }),
                  0);
        EXPECT_EQ(nLeftOut, 6);
        EXPECT_GT(nVideoFrames, 0);
        EXPECT_EQ(ConvTest::DecodeErrors(out), "");
        EXPECT_GT(ConvTest::CountPictures(out), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, UndecodedSound,
                         ::testing::Values("avi_ima_8k.avi", "avi_g726_32.avi", "flv_nelly_8k.flv"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             std::string name = i.param;
                             return name.substr(0, name.find('.'));
                         });

} // namespace
