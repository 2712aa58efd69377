// Presentation times where the source stores few or none: streams that open at
// a picture other than an IDR (with leading pictures decoders skip), IDRs
// followed by leading pictures decoders show, program
// streams whose first picture has no stamp, unstamped pictures next to a gap
// in the recording, a transport stream whose first PES has no PTS, one whose
// first PES has no DTS and whose stamps step back at a splice. Each into
// every format that takes its codec, read back by ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "TsReshape.h"
#include "common/TempDir.h"

using ConvTest::Convert;
using ConvTest::Format;
using ConvTest::kFormats;

namespace {

const double kPicture = 0.04; // every source here runs at 25 pictures a second

std::vector<uint8_t> Pictures(const std::string& name, std::vector<std::string> codec)
{
    std::vector<std::string> args = {"-f", "lavfi", "-i",       "testsrc2=size=160x120:rate=25",
                                     "-t", "3",     "-pix_fmt", "yuv420p"};
    args.insert(args.end(), codec.begin(), codec.end());
    return KavroTest::readFile(KavroTest::makeMedia(name, args));
}

// The stream from its second parameter set of type nType on (start code
// included): it opens at the key picture behind it.
std::vector<uint8_t> FromSecondParamSet(const std::vector<uint8_t>& data, bool bHevc, int nType)
{
    int nSeen = 0;
    for (size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const int t = bHevc ? (data[i + 3] >> 1) & 0x3F : data[i + 3] & 0x1F;
        if (t == nType && ++nSeen == 2)
            return std::vector<uint8_t>(data.begin() + long(i), data.end());
    }
    return {};
}

// x265's open GOPs: the cut opens at a CRA with a leading picture.
std::string RawH265FromCra()
{
    return KavroTest::writeMedia(
        "clock_h265_from_cra.hevc",
        FromSecondParamSet(Pictures("clock_h265_open_gop.hevc",
                                    {"-c:v", "libx265", "-x265-params",
                                     "keyint=25:repeat-headers=1:log-level=error", "-f", "hevc"}),
                           true, 32));
}

// x265's open GOPs with four B pictures in a row: the cut opens at a CRA
// whose RASL pictures (decoders skip them) take four decode times.
std::string RawH265FromCraWithRasl()
{
    return KavroTest::writeMedia(
        "clock_h265_from_cra_rasl.hevc",
        FromSecondParamSet(
            Pictures("clock_h265_open_gop_bframes4.hevc",
                     {"-c:v", "libx265", "-x265-params",
                      "keyint=25:bframes=4:b-adapt=0:repeat-headers=1:log-level=error", "-f",
                      "hevc"}),
            true, 32));
}

// Closed GOPs whose IDRs are each followed by two leading pictures that
// decoders show (RADL): shown after the pictures before the IDR, before it.
std::string RawH265Radl()
{
    return KavroTest::writeMedia(
        "clock_h265_radl.hevc",
        Pictures("clock_h265_radl_src.hevc",
                 {"-c:v", "libx265", "-x265-params",
                  "keyint=12:min-keyint=12:scenecut=0:open-gop=0:radl=2:log-level=error", "-f",
                  "hevc"}));
}

// x264's open GOPs: the cut opens at an I picture that is no IDR.
std::string RawH264FromI()
{
    return KavroTest::writeMedia(
        "clock_h264_from_i.h264",
        FromSecondParamSet(Pictures("clock_h264_open_gop.h264",
                                    {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g",
                                     "25", "-x264-params", "open-gop=1", "-f", "h264"}),
                           false, 7));
}

// x264's B pyramid in a TS whose stamps are right except that the first PES
// has no decode time (its field made stuffing), and from the second IDR on
// both stamps step back 0.6 s (a splice).
std::string TsSpliceFirstPesWithoutDts()
{
    const std::string made = KavroTest::makeMedia(
        "clock_ts_h264_pyramid.ts",
        {"-f",        "lavfi",   "-i",           "testsrc2=size=160x120:rate=25",
         "-frames:v", "50",      "-pix_fmt",     "yuv420p",
         "-c:v",      "libx264", "-preset",      "veryfast",
         "-bf",       "3",       "-b-pyramid",   "normal",
         "-g",        "25",      "-x264-params", "scenecut=0",
         "-f",        "mpegts"});
    std::vector<uint8_t> ts = KavroTest::readFile(made);
    // The TS packet that starts the second key picture's PES.
    int nKeys = 0;
    size_t nSplice = 0;
    for (const std::string& line : KavroTest::ffprobeLines(
             made, {"-select_streams", "v:0", "-show_entries", "packet=pos,flags"})) {
        if (line.find('K') != std::string::npos && ++nKeys == 2)
            nSplice = size_t(atoll(line.c_str()));
    }
    if (nSplice == 0)
        return "";
    bool bFirst = true;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        uint8_t* p = ts.data() + at;
        if (p[0] != 0x47 || !(p[1] & 0x40))
            continue; // not a payload start
        size_t nPayload = 4;
        if (p[3] & 0x20)
            nPayload += 1 + p[4];
        uint8_t* pes = p + nPayload;
        if (nPayload + 19 > 188 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || pes[3] != 0xE0 ||
            !(pes[7] & 0x80))
            continue;
        const bool bDts = (pes[7] & 0x40) != 0;
        if (bFirst) {
            bFirst = false;
            if (!bDts)
                return ""; // the encoder's first picture is reordered: it has both
            pes[7] = uint8_t((pes[7] & 0x3F) | 0x80);
            pes[9] = uint8_t(0x20 | (pes[9] & 0x0F)); // the prefix of a PTS alone
            std::fill(pes + 14, pes + 19, uint8_t(0xFF));
        } else if (at >= nSplice) {
            TsReshape::WriteStamp(pes + 9, TsReshape::ReadStamp(pes + 9) - 54000);
            if (bDts)
                TsReshape::WriteStamp(pes + 14, TsReshape::ReadStamp(pes + 14) - 54000);
        }
    }
    return KavroTest::writeMedia("clock_ts_splice_first_pes_without_dts.ts", ts);
}

std::string Data(const char* name)
{
    // A copy in the media folder: the probe caches its findings beside the file.
    return KavroTest::writeMedia(
        name, KavroTest::readFile(std::string(KAVRO_SOURCE_DIR) + "/tests/convertor/data/" + name));
}

struct Source {
    const char* name;
    std::string (*make)();
    bool bHevc;
};

const Source kSources[] = {
    {"raw_h265_from_cra", &RawH265FromCra, true},
    {"raw_h265_from_cra_rasl", &RawH265FromCraWithRasl, true},
    {"raw_h265_radl", &RawH265Radl, true},
    {"raw_h264_from_i", &RawH264FromI, false},
    {"ps_h265_bframes_no_psm", [] { return Data("ps_h265_bframes_no_psm_partial_pts.ps"); }, true},
    {"ps_h265_no_bframes_no_psm", [] { return Data("ps_h265_no_bframes_no_psm_partial_pts.ps"); },
     true},
    {"ps_h264_gap", [] { return Data("ps_h264_bframes_gap_partial_pts.ps"); }, false},
    {"ts_h264_gap", [] { return Data("ts_h264_gap_half_pts_removed.ts"); }, false},
    {"ts_first_pes_unstamped", [] { return Data("ts_h264_first_pes_without_pts.ts"); }, false},
    {"ts_splice_first_pes_without_dts", &TsSpliceFirstPesWithoutDts, false},
    // After each IDR the counts start from 100.
    {"raw_h264_count_offset", [] { return Data("h264_poc_offset_100_after_idr.h264"); }, false},
    {"raw_h265_count_offset", [] { return Data("h265_poc_offset_100_after_idr.hevc"); }, true},
};

// Presentation times of the decoded pictures in the order the decoder gives
// them: the container's own where it has them (not a guess from the decode
// times), else the one time it has.
std::vector<double> ShownTimes(const std::string& path)
{
    std::vector<double> times;
    for (const std::string& line : KavroTest::ffprobeLines(
             path, {"-threads", "1", "-select_streams", "v:0", "-show_entries",
                    "frame=pts_time,best_effort_timestamp_time", "-of", "csv=p=0"})) {
        const size_t nComma = line.find(',');
        const std::string pts = line.substr(0, nComma);
        const std::string guess = nComma == std::string::npos ? "" : line.substr(nComma + 1);
        const std::string& t = pts != "N/A" && !pts.empty() ? pts : guess;
        if (!t.empty() && t != "N/A")
            times.push_back(atof(t.c_str()));
    }
    return times;
}

int StepsBack(const std::vector<double>& times)
{
    int n = 0;
    for (size_t i = 1; i < times.size(); ++i)
        n += times[i] <= times[i - 1] ? 1 : 0;
    return n;
}

// First to last shown picture plus one picture.
double Span(const std::vector<double>& times)
{
    if (times.empty())
        return 0;
    return *std::max_element(times.begin(), times.end()) -
           *std::min_element(times.begin(), times.end()) + kPicture;
}

int Lines(const std::string& text)
{
    return static_cast<int>(std::count(text.begin(), text.end(), '\n')) +
           (!text.empty() && text.back() != '\n' ? 1 : 0);
}

class PictureClockSources : public ::testing::TestWithParam<Source> {};

// Every picture reaches each output, shown in rising order over the source's
// own span, and the decoder finds no more fault than in the source.
TEST_P(PictureClockSources, EveryPictureRisesOverTheSourceSpan)
{
    const Source& s = GetParam();
    const std::string src = s.make();
    ASSERT_FALSE(src.empty());
    const KavroTest::MediaReport source = KavroTest::examineMedia(src);
    const int nSource = ConvTest::CountPictures(source.probe);
    ASSERT_GT(nSource, 20);
    // A gap in the recording stays in the span; raw streams span their pictures.
    const double dSpan = std::max(nSource * kPicture, Span(ShownTimes(src)));
    KavroTest::TempDir dir("pictureclock");
    for (const Format& f : kFormats) {
        if (s.bHevc &&
            (f.nCode == ConvTest::SC_TYPE_FLV_FILE || f.nCode == ConvTest::SC_TYPE_ASF_FILE))
            continue; // no H.265 in these
        SCOPED_TRACE(std::string(s.name) + " to " + f.name);
        const std::string out = dir.path() + "/" + s.name + "." + f.name;
        EXPECT_EQ(0, Convert(f, src, out));
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_LE(Lines(report.errors), Lines(source.errors)) << report.errors;
        EXPECT_EQ(nSource, ConvTest::CountPictures(report.probe));
        const std::vector<double> times = ShownTimes(out);
        EXPECT_EQ(0, StepsBack(times));
        // AVI stores no presentation times: ffmpeg guesses them from the
        // decode order and starts its B-picture delay a picture late.
        const double dSlack = f.nCode == ConvTest::SC_TYPE_AVI ? 2 * kPicture : kPicture;
        EXPECT_NEAR(dSpan, Span(times), dSlack + 0.001);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, PictureClockSources, ::testing::ValuesIn(kSources),
                         [](const ::testing::TestParamInfo<Source>& info) {
                             return std::string(info.param.name);
                         });

// The checks above can fail: decode order shown as is steps back, and a
// picture placed late stretches the span.
TEST(PictureClockSourcesCheck, FaultsShow)
{
    EXPECT_EQ(2, StepsBack({0.0, 0.12, 0.04, 0.08, 0.24, 0.16}));
    EXPECT_NEAR(0.28, Span({0.0, 0.12, 0.04, 0.08, 0.24, 0.16}), 1e-9);
    EXPECT_EQ(2, Lines("a\nb\n"));
}

} // namespace
