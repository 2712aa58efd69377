// What the frame index of a long recording costs: H.264 (with B frames where
// the container takes them) in MP4, Matroska and ASF (small pictures at a
// high rate, so that many frames are quick to make), and FLV through the
// stream parser's file mode. Each frame keeps its own clocks, and the
// index stays small per frame.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ContainerTestSupport.h"
#include "FileAnalzyer/ASFFile.h"
#include "FileAnalzyer/MKVFile.h"
#include "FileAnalzyer/MP4/MP4File.h"
#include "StreamAnalzyer/StreamTypeDetector.h"

using namespace Kavro::StreamParser;
using namespace ContainerTest;

namespace {

struct IndexMemoryCase {
    const char* pszFormat; // the file's extension
    int nFrames;
};

std::string MakeRecording(const IndexMemoryCase& c)
{
    const int nRate = 1000;
    const std::string seconds = std::to_string(c.nFrames / nRate);
    const std::string format = c.pszFormat;
    std::vector<std::string> args = {
        "-f",       "lavfi",    "-i",   "testsrc2=size=64x64:rate=" + std::to_string(nRate),
        "-t",       seconds,    "-c:v", "libx264",
        "-preset",  "veryfast", "-g",   "250",
        "-pix_fmt", "yuv420p"};
    if (format == "asf")
        args.insert(args.end(), {"-bf", "0", "-vtag", "H264", "-f", "asf"});
    else if (format == "flv")
        args.insert(args.end(), {"-bf", "2", "-f", "flv"});
    else
        args.insert(args.end(), {"-bf", "2", "-f", format == "mkv" ? "matroska" : "mp4"});
    return KavroTest::makeMedia("index_memory_" + std::to_string(c.nFrames) + "." + format, args);
}

// ffprobe's video packets in file order: place and presentation time in
// seconds (the decode time where it gives no presentation time).
std::vector<std::pair<uint64_t, double>> ProbeTimes(const std::string& path)
{
    std::vector<std::pair<uint64_t, double>> packets;
    for (const std::string& line : KavroTest::ffprobeLines(
             path, {"-select_streams", "v:0", "-show_entries", "packet=pts_time,dts_time,pos"})) {
        std::stringstream ss(line);
        std::string pts, dts, pos;
        if (!std::getline(ss, pts, ',') || !std::getline(ss, dts, ',') ||
            !std::getline(ss, pos, ','))
            continue;
        const std::string& time = pts != "N/A" ? pts : dts;
        if (time != "N/A")
            packets.emplace_back(std::stoull(pos), std::stod(time));
    }
    return packets;
}

class IndexMemory : public ::testing::TestWithParam<IndexMemoryCase> {};

} // namespace

TEST_P(IndexMemory, UnderFiftyTwoBytesAFrameWithEveryFramesClocks)
{
    const IndexMemoryCase& c = GetParam();
    const std::string path = MakeRecording(c);
    ASSERT_FALSE(path.empty());
    const std::string format = c.pszFormat;
    std::unique_ptr<CFileParseBase> parser;
    if (format == "mp4")
        parser.reset(new CMP4File);
    else if (format == "mkv")
        parser.reset(new CMKVFile);
    else if (format == "asf")
        parser.reset(new CASFFile);
    else // the stream parser's file mode
        parser.reset(
            dynamic_cast<CFileParseBase*>(CStreamTypeDetector::CreateFileParser(STREAM_TYPE_FLV)));
    ASSERT_NE(nullptr, parser);
    CCollectSink sink;
    sink.nAnswer = -1; // the bytes are not needed
    ASSERT_EQ(0, IndexFile(parser.get(), path, &sink));
    int nCount = 0;
    ASSERT_EQ(0, parser->GetIndexCount(-1, &nCount));
    ASSERT_EQ(c.nFrames, nCount);
    EXPECT_LT(parser->GetIndexMemoryBytes() / static_cast<size_t>(nCount), 52u);

    // The clocks the index hands back are ffprobe's, frame by frame.
    const std::vector<std::pair<uint64_t, double>> probed = ProbeTimes(path);
    ASSERT_EQ(static_cast<size_t>(nCount), probed.size());
    std::vector<IndexInfo> indexes(static_cast<size_t>(nCount));
    std::vector<FrameInfo> frames(static_cast<size_t>(nCount));
    int nListed = 0;
    ASSERT_EQ(0, parser->GetIndexList(-1, indexes.data(), frames.data(), nCount, &nListed));
    ASSERT_EQ(nCount, nListed);
    // In file order; a Matroska entry starts behind its block's header, ASF
    // packets hold several frames (ffprobe gives the packet's place), an FLV
    // entry is its tag.
    const uint64_t nSlack = format == "mp4" ? 0 : format == "mkv" ? 16 : UINT64_MAX / 2;
    int nMismatches = 0;
    auto it = probed.begin();
    for (size_t i = 0; i < indexes.size(); ++i, ++it) {
        const uint64_t nOffset = indexes[i].nFrameOffset;
        const bool bPlace = nOffset >= it->first && nOffset - it->first <= nSlack;
        if (!bPlace ||
            std::fabs(it->second * 90000.0 - static_cast<double>(frames[i].nPts)) > 1.0) {
            if (++nMismatches <= 5)
                ADD_FAILURE() << "frame " << i << " at " << nOffset << ": pts " << frames[i].nPts
                              << ", ffprobe " << it->second << " at " << it->first;
        }
    }
    EXPECT_EQ(0, nMismatches);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, IndexMemory,
    ::testing::Values(IndexMemoryCase{"mp4", 15000}, IndexMemoryCase{"mp4", 60000},
                      IndexMemoryCase{"mkv", 15000}, IndexMemoryCase{"mkv", 60000},
                      IndexMemoryCase{"asf", 15000}, IndexMemoryCase{"flv", 15000}),
    [](const auto& info) {
        return std::string(info.param.pszFormat) + "_" + std::to_string(info.param.nFrames);
    });
