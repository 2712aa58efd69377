// A conversion's outputs are its own: claimed and locked for the whole
// conversion (split parts too), never taken over by a second conversion,
// never removed unless the conversion made them, and pipes and devices are
// written in order or refused at the open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "convertor/FileComponentOps.h"
#include "convertor/SCFile.h"
#include "convertor/StreamConvManager.h"
#include "convertor/StreamConvertorInit.h"

using namespace Kavro::StreamConvertor;
using ComponentsTest::CountFrames;
using ComponentsTest::Exists;

namespace {

CStreamConvManager& M()
{
    StreamConvertorInit();
    return CStreamConvManager::Instance();
}

std::string ReadText(const std::string& path)
{
    std::vector<uint8_t> bytes = KavroTest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Feeds the whole source to the handle in blocks; the first refusal's code.
int Feed(int h, std::vector<uint8_t>& data)
{
    const size_t kBlock = 65536;
    for (size_t i = 0; i < data.size(); i += kBlock) {
        int n = M().Input(h, data.data() + i, int(std::min(kBlock, data.size() - i)));
        if (n != SC_OK)
            return n;
    }
    return SC_OK;
}

// One second of small H.264 with AAC in TS.
std::string ShortTs()
{
    return KavroTest::makeSmallTs("claim_src_1s.ts", "1");
}

} // namespace

// Two claims of a new path at once: one wins, and the loser, whatever the
// order of creating and locking, leaves the winner's file where it is.
TEST(OutputClaim, RaceHasOneWinnerWhoseFileStays)
{
    KavroTest::TempDir dir("claimrace");
    for (int nRound = 0; nRound < 2000; ++nRound) {
        const std::string path = dir.file("race_" + std::to_string(nRound) + ".bin");
        CSCFile files[2];
        bool won[2] = {false, false};
        std::atomic<int> nReady{0};
        auto racer = [&](int i) {
            ++nReady;
            while (nReady.load() < 2)
                std::this_thread::yield();
            won[i] = files[i].claim(path.c_str());
            if (won[i])
                files[i].write(i == 0 ? "first" : "second", i == 0 ? 5 : 6);
        };
        std::thread a(racer, 0), b(racer, 1);
        a.join();
        b.join();
        ASSERT_EQ(1, int(won[0]) + int(won[1])) << "round " << nRound;
        ASSERT_EQ(won[0] ? "first" : "second", ReadText(path)) << "round " << nRound;
        for (CSCFile& f : files)
            f.close();
        ::unlink(path.c_str());
    }
}

// A failed conversion removes the file it made, never a file that was there
// before it (an empty one the user made, or reserved).
TEST(OutputClaim, FailedConversionRemovesOnlyAFileItMade)
{
    KavroTest::TempDir dir("claimremove");
    std::vector<uint8_t> noise(300000, 0x5a);
    struct Case {
        const char* pszName;
        bool bExistsBefore;
        bool bStaysAfter;
    };
    const Case cases[] = {{"made by the conversion", false, false},
                          {"the user's empty file", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = dir.file(std::string(c.pszName) + ".ts");
        if (c.bExistsBefore) {
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(f);
            std::fclose(f);
        }
        int h = 0;
        ASSERT_EQ(SC_OK, M().CreateFileHandle(SC_TYPE_TS, path.c_str(), &h, 0));
        Feed(h, noise);
        const int nResult = M().Flush(h);
        ASSERT_TRUE(nResult == SC_ERR_NO_FRAME || nResult == SC_ERR_UNSUPPORTED_SOURCE) << nResult;
        FileComponentOps::DropEmptyOutput(nResult, h);
        M().Destroy(h);
        EXPECT_EQ(c.bStaysAfter, Exists(path));
    }
}

// The parts of a split MP4 conversion are held by it from their making to
// its end: a second conversion asking for one is refused, and every part
// keeps what the first one wrote.
TEST(OutputClaimMedia, SplitPartsStayTheConversionsOwn)
{
    std::vector<uint8_t> data;
    for (const char* size : {"160x120", "176x144"}) {
        std::string src = KavroTest::makeMedia(
            std::string("claim_split_") + size + ".ts",
            {"-f", "lavfi", "-i", std::string("testsrc2=size=") + size + ":rate=25", "-t", "1",
             "-c:v", "libx264", "-profile:v", "baseline", "-g", "25", "-pix_fmt", "yuv420p", "-f",
             "mpegts"});
        ASSERT_FALSE(src.empty());
        std::vector<uint8_t> part = KavroTest::readFile(src);
        data.insert(data.end(), part.begin(), part.end());
    }
    KavroTest::TempDir dir("claimsplit");
    const std::string first = dir.file("clip.mp4"), second = dir.file("clip_1.mp4");
    int h = 0;
    ASSERT_EQ(SC_OK, M().CreateFileHandle(SC_TYPE_MP4, first.c_str(), &h, 0));
    ASSERT_EQ(SC_OK, M().SetConvertMode(h, 1));
    ASSERT_EQ(SC_OK, Feed(h, data));
    ASSERT_TRUE(Exists(second));
    auto expectRefused = [&](const char* pszWhen) {
        SCOPED_TRACE(pszWhen);
        int hOther = 0;
        EXPECT_NE(SC_OK, M().CreateFileHandle(SC_TYPE_MP4, second.c_str(), &hOther, 0));
        if (hOther != 0)
            M().Destroy(hOther);
        CSCFile other;
        EXPECT_FALSE(other.claim(second.c_str()));
    };
    expectRefused("while converting");
    EXPECT_EQ(SC_OK, M().Flush(h));
    expectRefused("after the end, before the handle goes");
    EXPECT_EQ(2, M().GetProperty(h, "filecount"));
    M().Destroy(h);
    for (const std::string& path : {first, second}) {
        SCOPED_TRACE(path);
        EXPECT_EQ("", ConvTest::DecodeErrors(path));
        EXPECT_GT(CountFrames(path, "v"), 0);
    }
}

namespace {

struct PipeCase {
    const char* pszName;
    int nDest;
    const char* pszDecodeAs; // ffmpeg's demuxer; null: compared with a file output read back
    bool bRefused;           // the format must go back into what it wrote
};

void PrintTo(const PipeCase& c, std::ostream* os)
{
    *os << c.pszName;
}

const PipeCase kPipeCases[] = {
    {"ts", SC_TYPE_TS, "mpegts", false},
    {"ps", SC_TYPE_PS, "mpeg", false},
    {"flv", SC_TYPE_FLV_FILE, "flv", false},
    {"jqv", SC_TYPE_JQV_FILE, nullptr, false},
    {"mp4noseek", SC_TYPE_MP4_NOSEEK, "mp4", false},
    {"mp4", SC_TYPE_MP4, nullptr, true},
    {"mov", SC_TYPE_MOV, nullptr, true},
    {"avi", SC_TYPE_AVI, nullptr, true},
    {"asf", SC_TYPE_ASF_FILE, nullptr, true},
    {"wav", SC_TYPE_WAV, nullptr, true},
};

// Converts the source into the path: the create's code, else the flush's.
int ConvertTo(int nDest, const std::string& path, std::vector<uint8_t>& data)
{
    int h = 0;
    int nCreate = M().CreateFileHandle(nDest, path.c_str(), &h, 0);
    if (nCreate != SC_OK)
        return nCreate;
    int nResult = Feed(h, data);
    int nFlush = M().Flush(h);
    M().Destroy(h);
    return nResult != SC_OK ? nResult : nFlush;
}

} // namespace

class PipeOutput : public ::testing::TestWithParam<PipeCase> {};

// Into a pipe (a reader collects the bytes) the stream formats go in order
// and decode; formats that go back into their output are refused at the open.
TEST_P(PipeOutput, BytesArriveInOrderOrTheOpenIsRefused)
{
    const PipeCase& c = GetParam();
    const std::string src = ShortTs();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> data = KavroTest::readFile(src);
    KavroTest::TempDir dir("claimpipe");
    const std::string fifo = dir.file("out.fifo");
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    // The reader end first; a write end of the test's own keeps the pipe from
    // ending before the conversion has opened it.
    int fdRead = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fdRead, 0);
    int fdKeep = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fdKeep, 0);
    ASSERT_EQ(0, ::fcntl(fdRead, F_SETFL, 0));
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t buf[65536];
        for (;;) {
            ssize_t n = ::read(fdRead, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
    });
    const int nResult = ConvertTo(c.nDest, fifo, data);
    ::close(fdKeep);
    reader.join();
    ::close(fdRead);
    if (c.bRefused) {
        EXPECT_EQ(SC_ERR_OUTPUT_NOT_SEEKABLE, nResult);
        EXPECT_TRUE(got.empty());
        return;
    }
    ASSERT_EQ(SC_OK, nResult);
    ASSERT_FALSE(got.empty());
    const std::string copy = dir.file(std::string("piped.") + c.pszName);
    ASSERT_TRUE(ConvTest::WriteFile(copy, got));
    if (c.pszDecodeAs) {
        EXPECT_EQ("", ConvTest::DecodeErrors(copy, {"-f", c.pszDecodeAs}));
        EXPECT_GT(CountFrames(copy, "v"), 0);
    } else {
        const std::string file = dir.file(std::string("file.") + c.pszName);
        ASSERT_EQ(SC_OK, ConvertTo(c.nDest, file, data));
        // JQV dates frames that have no date of the source's by the time its
        // conversion started, so two conversions may differ there: each is
        // compared as a reader gets it, read back into a TS.
        std::vector<uint8_t> back[2];
        const std::string jqv[2] = {copy, file};
        for (int i = 0; i < 2; ++i) {
            std::vector<uint8_t> bytes = KavroTest::readFile(jqv[i]);
            const std::string ts = jqv[i] + ".ts";
            ASSERT_EQ(SC_OK, ConvertTo(SC_TYPE_TS, ts, bytes));
            back[i] = KavroTest::readFile(ts);
        }
        EXPECT_FALSE(back[0].empty());
        EXPECT_TRUE(back[0] == back[1]);
    }
}

// /dev/null takes every stream format whole; the others are refused at the
// open, as for a pipe.
TEST_P(PipeOutput, DevNullTakesStreamFormats)
{
    const PipeCase& c = GetParam();
    struct stat st;
    if (::stat("/dev/null", &st) != 0 || !S_ISCHR(st.st_mode))
        GTEST_SKIP() << "no /dev/null device";
    const std::string src = ShortTs();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> data = KavroTest::readFile(src);
    EXPECT_EQ(c.bRefused ? SC_ERR_OUTPUT_NOT_SEEKABLE : SC_OK,
              ConvertTo(c.nDest, "/dev/null", data));
}

INSTANTIATE_TEST_SUITE_P(Formats, PipeOutput, ::testing::ValuesIn(kPipeCases),
                         [](const ::testing::TestParamInfo<PipeCase>& info) {
                             return std::string(info.param.pszName);
                         });
