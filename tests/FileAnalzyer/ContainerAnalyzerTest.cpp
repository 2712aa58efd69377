// MP4 and Matroska files through the file analyser: the detector names the
// type, the factory makes the container's parser, the pass indexes every
// packet ffprobe lists and frames come back by index.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ContainerTestSupport.h"
#include "FileAnalzyer/FileAnalyzer.h"

using namespace Kavro::StreamParser;

namespace {

// Builds the same two-second clip as MP4 and as Matroska and checks the index made for each. Open
// is given OnIndex and a Done; the callback sets bEnded under the lock at the end of the pass, and
// the test thread waits on cond for it. Counts and frames are queried only after that, when the
// index is complete.
struct Done {
    std::mutex lock;
    std::condition_variable cond;
    bool bEnded = false;
};

int OnIndex(void*, FrameInfo* pFrame, IndexInfo*, int, void* pUser)
{
    Done* done = static_cast<Done*>(pUser);
    // A null frame marks the end of the pass; calls that carry a frame change nothing here.
    if (pFrame == nullptr) {
        std::lock_guard<std::mutex> guard(done->lock);
        done->bEnded = true;
        done->cond.notify_all();
    }
    return 0;
}

} // namespace

TEST(ContainerAnalyzer, DetectedContainersAreIndexedByTheirParsers)
{
    const std::vector<std::string> src = {
        "-f",       "lavfi",   "-i",   "testsrc2=size=320x240:rate=25",
        "-f",       "lavfi",   "-i",   "sine=frequency=440:sample_rate=44100",
        "-t",       "2",       "-c:v", "libx264",
        "-bf",      "2",       "-g",   "10",
        "-pix_fmt", "yuv420p", "-c:a", "aac",
        "-b:a",     "64k"};
    struct Case {
        const char* pszName;
        int nType;
    };
    for (const Case& c : {Case{"analyzer_h264_aac.mp4", STREAM_TYPE_MP4},
                          Case{"analyzer_h264_aac.mkv", STREAM_TYPE_MKV}}) {
        SCOPED_TRACE(c.pszName);
        const std::string path = KavroTest::makeMedia(c.pszName, src);
        ASSERT_FALSE(path.empty());
        // Declared before the analyzer and so destroyed after it, because the callback is handed
        // this address.
        Done done;
        CFileAnalyzer analyzer;
        ASSERT_EQ(0, analyzer.Open(0, path.c_str(), &OnIndex, nullptr, &done));
        EXPECT_EQ(c.nType, analyzer.GetStreamType());
        {
            std::unique_lock<std::mutex> guard(done.lock);
            // The predicate is checked before sleeping, so an end signalled earlier is not missed.
            ASSERT_TRUE(
                done.cond.wait_for(guard, std::chrono::seconds(120), [&] { return done.bEnded; }));
        }
        int nCount = 0;
        ASSERT_EQ(0, analyzer.GetIndexCount(-1, &nCount));
        EXPECT_EQ(static_cast<int>(ContainerTest::ProbePackets(path).size()), nCount);
        int nKeys = 0;
        ASSERT_EQ(0, analyzer.GetIndexCount(INDEX_FLAG_VIDEO_I, &nKeys));
        // Two seconds at 25 frames a second give 50 frames; with a group length of 10, frames 0,
        // 10, 20, 30 and 40 are keys.
        EXPECT_EQ(5, nKeys);
        for (int i = 0; i < nCount; ++i) {
            IndexInfo index;
            FrameInfo frame;
            ASSERT_EQ(0, analyzer.GetFrameByIndex(i, &index, &frame)) << i;
            EXPECT_EQ(c.nType, frame.nStreamType);
            EXPECT_NE(nullptr, frame.pFrame);
        }
    }
}
