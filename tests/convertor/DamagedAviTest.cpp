// Damaged AVI recordings (an index inside the movie list, index bytes copied
// into the first picture, a JUNK size past the end, a header list without
// RIFF) converted into every format through the stream path: a conversion
// that ends well holds every picture ffmpeg reads from the source, and ffmpeg
// decodes it with no complaint it does not have about the source itself
// (two sources carry damaged pictures).
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "convertor/SCParserApi.h"

using namespace Kavro::StreamConvertor;

namespace {

struct Source {
    const char* name;
    int nPictures;   // ffmpeg's count of the source
    bool bBitstream; // the pictures themselves are damaged: ffmpeg complains about the source
    bool bFlvHolds;  // FLV has no code for MPEG-4 Part 2 video
};

std::string SourcePath(const char* pszName)
{
    return std::string(KAVRO_SOURCE_DIR) + "/tests/StreamAnalzyer/AVIStream/data/" + pszName +
           ".avi";
}

// ffmpeg's messages without the decoder instance in front ("[h264 @ 0x..] "),
// the exit note and the numbers: the kinds of damage they name, whichever
// demuxer or parser stage met it first.
std::set<std::string> Messages(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, 12, "ffmpeg exit ") == 0)
            line = line.substr(std::min(line.size(), line.find(": ") + 2));
        const size_t nAt = line.find(" @ 0x");
        if (!line.empty() && line[0] == '[' && nAt != std::string::npos)
            line = line.substr(std::min(line.size(), line.find("] ", nAt) + 2));
        // Byte positions shift with the container's framing of a picture.
        std::string kind;
        for (char c : line) {
            if (c < '0' || c > '9')
                kind += c;
            else if (kind.empty() || kind.back() != '#')
                kind += '#';
        }
        if (!kind.empty() && kind.find("Last message repeated") == std::string::npos)
            out.insert(kind);
    }
    return out;
}

// "" when ffmpeg decodes the output with no complaint the source does not
// give too, and finds as many pictures; what is wrong otherwise.
std::string CheckOutput(const std::string& out, int nPictures, const std::string& sourceErrors)
{
    const KavroTest::MediaReport report = KavroTest::examineMedia(out);
    std::ostringstream problem;
    const std::set<std::string> source = Messages(sourceErrors);
    for (const std::string& m : Messages(report.errors)) {
        if (source.count(m) == 0)
            problem << "new message: " << m << "\n";
    }
    const int nGot = report.probe.framesOfFirst("video");
    if (nGot != nPictures)
        problem << nGot << " pictures, the source has " << nPictures << ". ";
    return problem.str();
}

const Source kSources[] = {
    {"avi_h264_idx1_inside_movi", 20, false, true},
    {"avi_h264_index_bytes_in_first_chunk", 30, true, true},
    {"avi_h264_junk_size_past_end", 20, false, true},
    {"avi_h264_header_list_without_riff", 20, true, false},
};

struct Case {
    Source src;
    ConvTest::Format fmt;
};

std::vector<Case> Cases()
{
    std::vector<Case> v;
    for (const Source& s : kSources)
        for (const ConvTest::Format& f : ConvTest::kFormats)
            v.push_back({s, f});
    return v;
}

class DamagedAvi : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { SCSetParserApi(nullptr); }
};

TEST_P(DamagedAvi, ConversionKeepsEveryPictureFfmpegReads)
{
    const Case& c = GetParam();
    const std::string src = SourcePath(c.src.name);
    KavroTest::TempDir dir("damagedavi");
    const std::string out = dir.file(std::string(c.src.name) + "." + c.fmt.name);
    if (!c.src.bFlvHolds && c.fmt.nCode == SC_TYPE_FLV_FILE) {
        // Nothing the format can hold: a failure, and no output left behind.
        EXPECT_EQ(SC_ERR_NO_FRAME, ConvTest::Convert(c.fmt, src, out));
        EXPECT_TRUE(KavroTest::readFile(out).empty());
        return;
    }
    ASSERT_EQ(0, ConvTest::Convert(c.fmt, src, out));
    EXPECT_EQ("", CheckOutput(out, c.src.nPictures, KavroTest::decodeErrors(src)));
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedAvi, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.src.name) + "_to_" + info.param.fmt.name;
                         });

// The counts in the table are ffmpeg's own reading of the sources, and the
// output check notices an output that lost pictures or decodes badly.
TEST(DamagedAviCheck, TableMatchesTheSourcesAndTheCheckCanFail)
{
    for (const Source& s : kSources) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.nPictures, ConvTest::CountPictures(SourcePath(s.name)));
        EXPECT_EQ(s.bBitstream, KavroTest::decodeErrors(SourcePath(s.name)) != "");
    }
    KavroTest::TempDir dir("damagedavicheck");
    const std::string out = dir.file("clean.ts");
    ASSERT_EQ(
        0, ConvTest::Convert(ConvTest::kFormats[0], SourcePath("avi_h264_idx1_inside_movi"), out));
    std::vector<uint8_t> bytes = KavroTest::readFile(out);
    ASSERT_GT(bytes.size(), 2000u);
    // The first picture's packets overwritten, and the last ones cut off.
    for (size_t i = 400; i < 1500; ++i)
        bytes[i] = static_cast<uint8_t>(i * 37);
    bytes.resize(bytes.size() / 2);
    const std::string broken = dir.file("broken.ts");
    ASSERT_TRUE(ConvTest::WriteFile(broken, bytes));
    EXPECT_NE("", CheckOutput(broken, 20, ""));
}

// MPEG-4 Part 2 whose layer states a time resolution of 0 (its VOPs carry
// the one-bit increment such a layer is read with): no decoder shows a
// picture of the layer as it is, so each output carries a usable one and
// every picture decodes. The source: ffmpeg's MPEG-4 at 2 pictures a second
// (a resolution of 2, one bit) with the field of every layer zeroed.
std::string ZeroResolutionSource()
{
    const std::string made =
        KavroTest::makeMedia("avi_mpeg4_resolution_2.avi",
                             {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=2:duration=6", "-c:v",
                              "mpeg4", "-g", "4", "-vtag", "XVID", "-f", "avi"});
    if (made.empty())
        return made;
    std::vector<uint8_t> bytes = KavroTest::readFile(made);
    int nZeroed = 0;
    for (size_t i = 0; i + 16 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1 || bytes[i + 3] != 0x20)
            continue;
        // The layer's bits up to vop_time_increment_resolution.
        const size_t nBase = (i + 4) * 8;
        size_t p = nBase;
        const auto bit = [&](size_t n) { return (bytes[n / 8] >> (7 - n % 8)) & 1; };
        const auto read = [&](int n) {
            uint32_t v = 0;
            for (int k = 0; k < n; ++k)
                v = (v << 1) | bit(p++);
            return v;
        };
        read(9);
        if (read(1))
            read(7);
        if (read(4) == 15)
            read(16);
        if (read(1)) {
            read(3);
            if (read(1))
                read(79);
        }
        read(3); // shape, marker
        for (int k = 0; k < 16; ++k, ++p)
            bytes[p / 8] = static_cast<uint8_t>(bytes[p / 8] & ~(0x80u >> (p % 8)));
        ++nZeroed;
    }
    if (nZeroed == 0)
        return std::string();
    return KavroTest::writeMedia("avi_mpeg4_resolution_0.avi", bytes);
}

TEST(AviTimeResolution, ZeroResolutionLayerDecodesInEveryFormat)
{
    SCSetParserApi(nullptr);
    const std::string src = ZeroResolutionSource();
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("avitimeres");
    for (const ConvTest::Format& f : ConvTest::kFormats) {
        if (f.nCode == SC_TYPE_FLV_FILE)
            continue; // no code for MPEG-4 Part 2
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("out.") + f.name);
        ASSERT_EQ(0, ConvTest::Convert(f, src, out));
        EXPECT_EQ("", KavroTest::decodeErrors(out));
        EXPECT_EQ(12, ConvTest::CountPictures(out));
    }
}

} // namespace
