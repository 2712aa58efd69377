// The raw elementary-stream file parsers over files made by ffmpeg: one index
// entry per picture, as ffprobe counts them, each read back byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FileAnalzyer/FileAnalyzer.h"
#include "FileAnalzyer/RawESFile.h"
#include "FileTestSupport.h"
#include "StreamAnalzyer/StreamTypeDetector.h"

using namespace Kavro::StreamParser;

namespace {

struct Done {
    std::mutex lock;
    std::condition_variable cond;
    bool bEnded = false;
};

int OnIndex(void*, FrameInfo* pFrame, IndexInfo*, int, void* pUser)
{
    Done* done = static_cast<Done*>(pUser);
    if (pFrame == nullptr) {
        std::lock_guard<std::mutex> guard(done->lock);
        done->bEnded = true;
        done->cond.notify_all();
    }
    return 0;
}

}  // namespace

TEST(RawESFile, EachKindIndexesItsPictures)
{
    struct Case {
        const char* pszName;
        std::vector<std::string> args;
        int nType;
        int nEncodeType;
    };
    const std::vector<std::string> src = {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=25", "-t", "2"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = src;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const Case cases[] = {
        {"filemode_es.h264", with({"-c:v", "libx264", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p", "-f", "h264"}),
         STREAM_TYPE_RAW_H264, ENCODE_VIDEO_H264},
        {"filemode_es.h265",
         with({"-c:v", "libx265", "-x265-params", "log-level=error:bframes=2:keyint=12", "-pix_fmt", "yuv420p", "-f",
               "hevc"}),
         STREAM_TYPE_RAW_H265, ENCODE_VIDEO_H265},
        {"filemode_es.m2v", with({"-c:v", "mpeg2video", "-bf", "2", "-g", "12", "-f", "mpeg2video"}),
         STREAM_TYPE_RAW_MPEG2, ENCODE_VIDEO_MPEG2},
        {"filemode_es.m4v", with({"-c:v", "mpeg4", "-bf", "0", "-g", "12", "-f", "m4v"}), STREAM_TYPE_RAW_MPEG4,
         ENCODE_VIDEO_MPEG4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = KavroTest::makeMedia(c.pszName, c.args);
        ASSERT_FALSE(path.empty());
        const std::vector<uint8_t> bytes = KavroTest::readFile(path);
        Done done;
        CFileAnalyzer analyzer;
        ASSERT_EQ(0, analyzer.Open(0, path.c_str(), &OnIndex, nullptr, &done));
        EXPECT_EQ(c.nType, analyzer.GetStreamType());
        {
            std::unique_lock<std::mutex> guard(done.lock);
            ASSERT_TRUE(done.cond.wait_for(guard, std::chrono::seconds(60), [&] { return done.bEnded; }));
        }
        int nCount = 0;
        ASSERT_EQ(0, analyzer.GetIndexCount(-1, &nCount));
        EXPECT_EQ(FileModeTest::ProbeFrameCount(path), nCount);
        for (int i = 0; i < nCount; ++i) {
            IndexInfo index;
            FrameInfo frame;
            ASSERT_EQ(0, analyzer.GetFrameByIndex(i, &index, &frame));
            EXPECT_EQ(c.nEncodeType, frame.nEncodeType);
            ASSERT_LE(index.nFrameOffset + static_cast<uint64_t>(frame.nFrameLen), bytes.size());
            ASSERT_EQ(0, memcmp(frame.pFrame, bytes.data() + index.nFrameOffset, static_cast<size_t>(frame.nFrameLen)));
        }
        EXPECT_EQ(0, analyzer.GetLastError());
    }
}

TEST(RawESFile, FactoryMakesTheFileParsers)
{
    for (int nType : {1, 21, 22, 23, 25, 26}) {
        SCOPED_TRACE(nType);
        std::unique_ptr<IFileAnalzyer> parser(CStreamTypeDetector::CreateFileParser(nType));
        ASSERT_NE(nullptr, parser);
        EXPECT_NE(nullptr, dynamic_cast<CFileParseBase*>(parser.get()));
    }
    std::unique_ptr<IFileAnalzyer> svac(CStreamTypeDetector::CreateFileParser(STREAM_TYPE_RAW_SVAC));
    EXPECT_NE(nullptr, dynamic_cast<CRawSvacFile*>(svac.get()));
    std::unique_ptr<IFileAnalzyer> mpeg4(CStreamTypeDetector::CreateFileParser(STREAM_TYPE_RAW_MPEG4_SET));
    EXPECT_NE(nullptr, dynamic_cast<CRawMPEG4File*>(mpeg4.get()));
}
