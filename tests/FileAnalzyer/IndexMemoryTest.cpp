// What the frame index of a long recording costs: H.264 with B frames in MP4
// and Matroska (small pictures at a high rate, so that many frames are quick
// to make), indexed in file mode. Each frame keeps its own clocks, and the
// index stays small per frame.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "ContainerTestSupport.h"
#include "FileAnalzyer/MKVFile.h"
#include "FileAnalzyer/MP4/MP4File.h"

using namespace Kavro::StreamParser;
using namespace ContainerTest;

namespace {

struct IndexMemoryCase {
    const char* pszFormat; // ffmpeg's muxer, also the file's extension
    int nFrames;
};

std::string MakeRecording(const IndexMemoryCase& c)
{
    const int nRate = 1000;
    const std::string seconds = std::to_string(c.nFrames / nRate);
    return KavroTest::makeMedia(
        "index_memory_" + std::to_string(c.nFrames) + "." + c.pszFormat,
        {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=" + std::to_string(nRate), "-t", seconds,
         "-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "250", "-pix_fmt", "yuv420p",
         "-f", c.pszFormat == std::string("mkv") ? "matroska" : c.pszFormat});
}

// ffprobe's presentation time (seconds) of each video packet by file position.
std::map<uint64_t, double> ProbePtsByPos(const std::string& path)
{
    std::map<uint64_t, double> byPos;
    for (const std::string& line :
         KavroTest::ffprobeLines(path, {"-select_streams", "v:0", "-show_entries",
                                        "packet=pts_time,pos"})) {
        std::stringstream ss(line);
        std::string pts, pos;
        if (std::getline(ss, pts, ',') && std::getline(ss, pos, ',') && pts != "N/A")
            byPos[std::stoull(pos)] = std::stod(pts);
    }
    return byPos;
}

class IndexMemory : public ::testing::TestWithParam<IndexMemoryCase> {};

} // namespace

TEST_P(IndexMemory, UnderSixtyFourBytesAFrameWithEveryFramesClocks)
{
    const IndexMemoryCase& c = GetParam();
    const std::string path = MakeRecording(c);
    ASSERT_FALSE(path.empty());
    std::unique_ptr<CFileParseBase> parser;
    if (std::string(c.pszFormat) == "mp4")
        parser.reset(new CMP4File);
    else
        parser.reset(new CMKVFile);
    CCollectSink sink;
    sink.nAnswer = -1; // the bytes are not needed
    ASSERT_EQ(0, IndexFile(parser.get(), path, &sink));
    int nCount = 0;
    ASSERT_EQ(0, parser->GetIndexCount(-1, &nCount));
    ASSERT_EQ(c.nFrames, nCount);
    EXPECT_LT(parser->GetIndexMemoryBytes() / static_cast<size_t>(nCount), 64u);

    // The clocks the index hands back are ffprobe's, frame by frame.
    const std::map<uint64_t, double> ptsByPos = ProbePtsByPos(path);
    ASSERT_EQ(static_cast<size_t>(nCount), ptsByPos.size());
    std::vector<IndexInfo> indexes(static_cast<size_t>(nCount));
    std::vector<FrameInfo> frames(static_cast<size_t>(nCount));
    int nListed = 0;
    ASSERT_EQ(0, parser->GetIndexList(-1, indexes.data(), frames.data(), nCount, &nListed));
    ASSERT_EQ(nCount, nListed);
    // In file order; a Matroska entry starts behind its block's header.
    int nMismatches = 0;
    auto it = ptsByPos.begin();
    for (size_t i = 0; i < indexes.size(); ++i, ++it) {
        const uint64_t nOffset = indexes[i].nFrameOffset;
        const bool bPlace = nOffset >= it->first && nOffset <= it->first + 16;
        if (!bPlace || std::fabs(it->second * 90000.0 - static_cast<double>(frames[i].nPts)) > 1.0) {
            if (++nMismatches <= 5)
                ADD_FAILURE() << "frame " << i << " at " << nOffset << ": pts " << frames[i].nPts
                              << ", ffprobe " << it->second << " at " << it->first;
        }
    }
    EXPECT_EQ(0, nMismatches);
}

INSTANTIATE_TEST_SUITE_P(Recordings, IndexMemory,
                         ::testing::Values(IndexMemoryCase{"mp4", 15000},
                                           IndexMemoryCase{"mp4", 60000},
                                           IndexMemoryCase{"mkv", 15000},
                                           IndexMemoryCase{"mkv", 60000}),
                         [](const auto& info) {
                             return std::string(info.param.pszFormat) + "_" +
                                    std::to_string(info.param.nFrames);
                         });
