// The picture clock of CAVIStream over chunk rates that are not the picture
// rate (a doubled rate with an empty chunk behind each picture).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/ContainerTestSupport.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

typedef std::vector<uint8_t> Bytes;

std::string StoredPath(const char* pszName)
{
    return std::string(KAVRO_SOURCE_DIR) + "/tests/StreamAnalzyer/AVIStream/data/" + pszName;
}

// A chunk rate that is not the picture rate: ffmpeg's copy of B pictures at
// 50 chunks a second with an empty chunk behind each picture. Pictures in
// display order are one picture time (40 ms) apart.
TEST(AVIStoredUnits, PicturesLastTheirOwnTimeNotTheChunkRate)
{
    struct Case {
        const char* pszName;
        size_t nPictures;
        int nFrameRate;
        int nMissing; // pictures the source lacks (their time stays free)
    } cases[] = {{"avi_h264_bframes_ffmpeg_copy.avi", 25, 25, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Bytes bytes = readFile(StoredPath(c.pszName));
        ASSERT_FALSE(bytes.empty());
        for (int nPiece : {700, 65536}) {
            SCOPED_TRACE(nPiece);
            CAVIStream parser;
            const std::vector<CopiedFrame> frames = FeedInPieces(&parser, bytes, nPiece);
            const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
            ASSERT_EQ(c.nPictures, video.size());
            std::vector<int64_t> pts;
            for (const CopiedFrame* f : video) {
                EXPECT_GE(f->info.nPts, f->info.nDts);
                EXPECT_EQ(c.nFrameRate, f->info.nFrameRate);
                pts.push_back(f->info.nPts);
            }
            std::sort(pts.begin(), pts.end());
            int nMissing = 0;
            for (size_t i = 1; i < pts.size(); ++i) {
                const int64_t nStep = pts[i] - pts[i - 1];
                nMissing += nStep == 7200 ? 1 : 0;
                EXPECT_TRUE(nStep == 3600 || nStep == 7200) << i << ": " << nStep;
            }
            EXPECT_EQ(c.nMissing, nMissing);
        }
    }
}

} // namespace
