// CAVIStream and CAVIFile over damaged AVI files: an index inside the movie
// list, index bytes copied into a picture, a JUNK chunk whose size runs past
// the data, a header list without RIFF in front. Every picture ffmpeg reads
// must come out, whole and with its size, in stream mode (any piece size)
// and in file mode alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "StreamAnalzyer/AVIStream/AVIFile.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/ContainerTestSupport.h"
#include "StreamAnalzyer/StreamAnalyzer.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

typedef std::vector<uint8_t> Bytes;

std::string DamagedAvi(const char* pszName)
{
    return std::string(KAVRO_SOURCE_DIR) + "/tests/StreamAnalzyer/AVIStream/data/" + pszName;
}

const char* const kDamagedFiles[] = {
    "avi_h264_idx1_inside_movi.avi",
    "avi_h264_index_bytes_in_first_chunk.avi",
    "avi_h264_junk_size_past_end.avi",
    "avi_h264_header_list_without_riff.avi",
};

// Pictures: whole video chunks with a body and a picture size.
struct PictureCount {
    size_t nPictures = 0;
    size_t nWithoutSize = 0; // whole video frames lacking width/height or body
};

PictureCount CountPictures(const std::vector<CopiedFrame>& frames)
{
    PictureCount count;
    for (const CopiedFrame& f : frames) {
        if (f.info.nFrameType != FRAME_TYPE_VIDEO || f.info.nParseState != PARSE_STATE_OK)
            continue;
        if (f.info.nFrameBodyLen > 0 && f.info.nWidth > 0 && f.info.nHeight > 0)
            ++count.nPictures;
        else
            ++count.nWithoutSize;
    }
    return count;
}

// The stream path the convertor takes: the analyser detects the type.
std::vector<CopiedFrame> DetectAndParse(Bytes bytes, int nPiece, int* pnType)
{
    CStreamAnalyzer analyzer(0);
    EXPECT_EQ(0, analyzer.Init());
    std::vector<CopiedFrame> frames;
    const auto fetch = [&]() { TakeReadyFrames(analyzer, frames); };
    for (size_t nAt = 0; nAt < bytes.size(); nAt += static_cast<size_t>(nPiece)) {
        const int nLen = static_cast<int>(std::min<size_t>(nPiece, bytes.size() - nAt));
        analyzer.InputData(bytes.data() + nAt, nLen);
        fetch();
    }
    analyzer.Flush();
    fetch();
    *pnType = analyzer.GetStreamType();
    return frames;
}

int FfmpegPictures(const std::string& path)
{
    const std::vector<std::string> lines =
        ffprobeLines(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames"});
    return lines.empty() ? -1 : std::atoi(lines[0].c_str());
}

} // namespace

TEST(AVIDamagedInput, EveryPictureFfmpegReadsComesOutInStreamAndFileMode)
{
    for (const char* pszName : kDamagedFiles) {
        SCOPED_TRACE(pszName);
        const std::string path = DamagedAvi(pszName);
        const Bytes bytes = readFile(path);
        ASSERT_FALSE(bytes.empty());
        const int nExpected = FfmpegPictures(path);
        ASSERT_GT(nExpected, 0);
        for (int nPiece : {1, 7, 4093, 1 << 20}) {
            SCOPED_TRACE(nPiece);
            CAVIStream parser;
            const PictureCount count = CountPictures(FeedInPieces(&parser, bytes, nPiece));
            EXPECT_EQ(static_cast<size_t>(nExpected), count.nPictures);
            EXPECT_EQ(0u, count.nWithoutSize);
        }
        for (int nPiece : {1000, 65536}) {
            SCOPED_TRACE(nPiece);
            int nType = 0;
            const PictureCount count = CountPictures(DetectAndParse(bytes, nPiece, &nType));
            EXPECT_EQ(STREAM_TYPE_AVI, nType) << "detected";
            EXPECT_EQ(static_cast<size_t>(nExpected), count.nPictures) << "detected";
            EXPECT_EQ(0u, count.nWithoutSize) << "detected";
        }
        CAVIFile file;
        const FileModeResult result = IndexAndReadBack(&file, path);
        const PictureCount count = CountPictures(result.frames);
        EXPECT_EQ(static_cast<size_t>(nExpected), count.nPictures) << "file mode";
        EXPECT_EQ(0u, count.nWithoutSize) << "file mode";
    }
}
