// Parameter sets of real encoders, made at test time: every VPS, SPS and PPS
// reads whole, and the whole-set check takes each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/TestMedia.h"
#include "package/NalUnits.h"
#include "package/ParamSets.h"
#include "Utils/AvcParamSets.h"
#include "Utils/HevcParamSets.h"

using namespace Kavro;

namespace {

// One encoder set-up. The name serves as test suffix and as part of the media file's name, so two
// rows must not share one.
struct EncoderCase {
    const char* name;
    bool bHevc;
    std::vector<std::string> codec; // ffmpeg's codec arguments
};

// gtest finds this overload by argument-dependent lookup and prints the case's name instead of a
// dump of the struct's bytes.
void PrintTo(const EncoderCase& c, std::ostream* pOut)
{
    *pOut << c.name;
}

// The plain rows cover the usual profiles; the others turn on optional syntax (HRD, scaling lists,
// colour and aspect fields in the VUI), which a reader must step through correctly to reach the
// end of the set.
const EncoderCase kEncoderCases[] = {
    {"X264Baseline", false, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "baseline"}},
    {"X264Main", false, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "main"}},
    {"X264High", false, {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "high"}},
    {"X264VuiHrdScalingLists",
     false,
     {"-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "high", "-x264-params",
      "nal-hrd=vbr:vbv-maxrate=400:vbv-bufsize=800:cqm=jvt:colorprim=bt709:transfer=bt709:"
      "colormatrix=bt709:sar=4/3"}},
    {"X265Default", true, {"-c:v", "libx265", "-x265-params", "log-level=error"}},
    {"X265Hrd",
     true,
     {"-c:v", "libx265", "-x265-params",
      "log-level=error:hrd=1:vbv-bufsize=1000:vbv-maxrate=1000"}},
    {"X265ScalingLists",
     true,
     {"-c:v", "libx265", "-x265-params", "log-level=error:scaling-list=default"}},
};

class EncoderParamSets : public ::testing::TestWithParam<EncoderCase> {};

TEST_P(EncoderParamSets, ReadWhole)
{
    const EncoderCase& c = GetParam();
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1"};
    args.insert(args.end(), c.codec.begin(), c.codec.end());
    // Raw elementary stream output keeps the parameter sets in-band as NAL units, so the reader
    // can walk the file with no container to unpack.
    args.insert(args.end(), {"-f", c.bHevc ? "hevc" : "h264"});
    const std::string file =
        KavroTest::makeMedia(std::string("sets_") + c.name + (c.bHevc ? ".hevc" : ".h264"), args);
    ASSERT_FALSE(file.empty());
    const std::vector<uint8_t> data = KavroTest::readFile(file);
    StreamPackage::CNalUnitReader reader(data.data(), data.size());
    StreamPackage::NalUnitSpan unit;
    int nSets = 0;
    // Starts at 4:2:0 and is replaced by each AVC SPS. A PPS needs it because the number of 8x8
    // scaling lists depends on the chroma format, so the SPS has to come first in the stream. HEVC
    // cases leave it at 1.
    int nChroma = 1;
    while (reader.Next(&unit)) {
        const uint8_t* p = data.data() + unit.nPayload;
        const size_t n = unit.nEnd - unit.nPayload;
        if (n == 0)
            continue;
        // HEVC keeps the type in bits 1 to 6 of the first header byte, AVC in the low five: 0x40
        // gives 32 (VPS), 0x67 gives 7 (SPS).
        const int nType = c.bHevc ? (p[0] >> 1) & 0x3F : p[0] & 0x1F;
        int nEnd = -1;
        if (c.bHevc && nType == 32) {
            Utils::HevcVps vps;
            EXPECT_TRUE(Utils::ReadHevcVps(p, n, 2, &vps));
            nEnd = vps.nEnd;
        } else if (c.bHevc && nType == 33) {
            Utils::HevcSps sps;
            EXPECT_TRUE(Utils::ReadHevcSps(p, n, 2, &sps));
            EXPECT_EQ(sps.nWidth, 160u);
            EXPECT_FALSE(sps.bVuiRetried);
            nEnd = sps.nEnd;
        } else if (c.bHevc && nType == 34) {
            Utils::HevcPps pps;
            EXPECT_TRUE(Utils::ReadHevcPps(p, n, 2, &pps));
            nEnd = pps.nEnd;
        } else if (!c.bHevc && nType == 7) {
            Utils::AvcSps sps;
            EXPECT_TRUE(Utils::ReadAvcSps(p, n, &sps));
            // Width in 16-pixel macroblocks: 160 / 16 = 10.
            EXPECT_EQ(sps.nWidthMbs, 10u);
            EXPECT_TRUE(sps.bTiming); // x264 writes its VUI with timing
            nChroma = int(sps.nChromaFormat);
            nEnd = sps.nEnd;
        } else if (!c.bHevc && nType == 8) {
            Utils::AvcPps pps;
            EXPECT_TRUE(Utils::ReadAvcPps(p, n, nChroma, &pps));
            nEnd = pps.nEnd;
        } else {
            // Slices, SEI and other units must not reach the count or the checks below.
            continue;
        }
        ++nSets;
        EXPECT_EQ(nEnd, Utils::PARAM_SET_WHOLE) << "type " << nType;
        EXPECT_TRUE(StreamPackage::ParamSetIsWhole(c.bHevc, p, n, nChroma)) << "type " << nType;
    }
    // Without this floor, a stream in which no sets were found would pass. It is a minimum because
    // an encoder may repeat its sets.
    EXPECT_GE(nSets, c.bHevc ? 3 : 2);
}

INSTANTIATE_TEST_SUITE_P(Encoders, EncoderParamSets, ::testing::ValuesIn(kEncoderCases),
                         [](const ::testing::TestParamInfo<EncoderCase>& i) {
                             // gtest accepts only letters, digits and underscores here, so a case
                             // name can't hold a dash or a space.
                             return std::string(i.param.name);
                         });

} // namespace
