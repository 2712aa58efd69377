// Sources the parser reads only as a whole file (MP4 here) in the
// application: a task indexes the file and feeds its frames; its progress
// moves with the frames fed, a pause keeps the output and a resume goes on
// from the next frame, so that the resumed output is frame for frame the
// uninterrupted one. A file cut before its index whose pictures' parameter
// sets were only in that index (and with no whole recording beside it) fails
// with a reason that says so, and leaves no file; one cut after it converts
// what it still holds. RecoveredSourceTest.cpp has the recoveries.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "ConvertTestSupport.h"
#include "app/RecoveryReason.h"
#include "convertor/WholeFileSource.h"

using namespace ConvertTest;

namespace {

// Two seconds of H.264 with B pictures and AAC, the index (moov) at the end
// as a camera's export writes it, or (bIndexFirst) at the start.
std::string SourceMp4(bool bIndexFirst = false)
{
    std::vector<std::string> args = {
        "-f",   "lavfi", "-i",       "testsrc2=size=320x240:rate=25",
        "-f",   "lavfi", "-i",       "sine=frequency=440:sample_rate=48000",
        "-t",   "2",     "-c:v",     "libx264",
        "-bf",  "2",     "-g",       "25",
        "-qp",  "20",    "-pix_fmt", "yuv420p",
        "-c:a", "aac",   "-f",       "mp4"};
    if (bIndexFirst)
        args.insert(args.end() - 2, {"-movflags", "+faststart"});
    return KavroTest::makeMedia(bIndexFirst ? "app_whole_src_faststart.mp4" : "app_whole_src.mp4",
                                args);
}

bool Exists(const std::string& path)
{
    return QFileInfo::exists(QString::fromStdString(path));
}

// The first nBytes of the file at from, written to to.
bool CopyHead(const std::string& from, const std::string& to, size_t nBytes)
{
    std::vector<uint8_t> bytes = KavroTest::readFile(from);
    if (bytes.size() < nBytes)
        return false;
    FILE* pOut = std::fopen(to.c_str(), "wb");
    if (!pOut)
        return false;
    bool bOk = std::fwrite(bytes.data(), 1, nBytes, pOut) == nBytes;
    return std::fclose(pOut) == 0 && bOk;
}

} // namespace

// A task reads a source as a whole file when its head names a format read
// only in file mode; the opposite inputs (streams the parser reads in blocks)
// stay on the block path.
TEST(WholeFileDetection, NamesOnlyTheFormatsReadAsWholeFiles)
{
    struct Case {
        std::string path;
        bool bWhole;
    } cases[] = {
        {SourceMp4(), true},
        {KavroTest::makeMedia("app_whole_src.mkv",
                              With(VideoArgs("20"), {"-c:a", "aac", "-f", "matroska"})),
         true},
        {SourceTs(), false},
        {SourcePs(), false},
        {SourceFlv(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_FALSE(c.path.empty());
        EXPECT_EQ(c.bWhole, Kavro::StreamConvertor::WholeFileSourceType(c.path.c_str()) != 0);
    }
}

// Tasks of a whole-file source that cannot be converted.
class WholeFileFailure : public MainFrameFixture {
protected:
    // One task of src for each format, run at once: each fails with the
    // reason (any, where empty) and leaves no output, and none completes.
    void ExpectEveryTaskFails(const std::string& src, std::initializer_list<const char*> formats,
                              const std::string& reason)
    {
        std::vector<std::shared_ptr<ConvertFile>> items;
        for (const char* szFormat : formats) {
            items.push_back(Add(src, m_dir.path(), szFormat));
            ASSERT_TRUE(items.back()) << szFormat;
        }
        m_pManager->SetMaxTask(int(items.size()));
        ASSERT_TRUE(WaitEnded(items));
        for (const auto& pItem : items) {
            SCOPED_TRACE(pItem->m_szFormat);
            EXPECT_EQ(ConvertFile::kFailed, pItem->GetState());
            if (reason.empty())
                EXPECT_NE("", pItem->m_strShownReason);
            else
                EXPECT_EQ(reason, pItem->m_strShownReason);
            EXPECT_FALSE(Exists(pItem->m_szOutputPath));
        }
        EXPECT_EQ(0, m_pFrame->GetCompleteCount());
    }
};

TEST_F(WholeFileFailure, CutBeforeItsIndexFailsWithItsReason)
{
    const std::string src = SourceMp4();
    ASSERT_FALSE(src.empty());
    const size_t nSize = size_t(QFileInfo(QString::fromStdString(src)).size());
    // The moov is at the end: half the file holds pictures and no index, and
    // their parameter sets were in the index.
    const std::string cut = m_dir.file("cut.mp4");
    ASSERT_TRUE(CopyHead(src, cut, nSize / 2));
    ExpectEveryTaskFails(cut, {"ts", "avi"}, kReasonNoParameterSets);
}

// The opposite: a whole-file source cut inside its header (an ASF's) holds no
// index, and its reason says so, not that parameter sets are missing.
TEST_F(WholeFileFailure, CutInsideItsHeaderFailsWithoutAnIndex)
{
    const std::string src = KavroTest::makeMedia(
        "app_whole_src.asf", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1",
                              "-c:v", "wmv2", "-f", "asf"});
    ASSERT_FALSE(src.empty());
    const std::string cut = m_dir.file("cut.asf");
    ASSERT_TRUE(CopyHead(src, cut, 300));
    ExpectEveryTaskFails(cut, {"ts", "avi"}, ConvertManager::kReasonSourceNoIndex);
}

// Pictures of a codec the reader does not take beside sound every format
// takes: the task fails with a reason, in a file format (TS) and a stream
// format alike, and never ends "finished" with the sound alone.
TEST_F(WholeFileFailure, PicturesNoReaderTakesFail)
{
    const std::string src = KavroTest::makeMedia(
        "app_whole_vp9_aac.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000", "-t", "1", "-c:v", "libvpx-vp9", "-deadline",
         "realtime", "-c:a", "aac", "-f", "matroska"});
    ASSERT_FALSE(src.empty());
    ExpectEveryTaskFails(src, {"ts", "mp4"}, "");
}

// The index at the start, the file cut in half: the index names samples
// past the end. The parser indexes the samples the file still holds, and
// those are converted: an output that decodes, with the pictures before the cut.
TEST_F(MainFrameFixture, WholeFileCutAfterItsIndexConvertsWhatItHolds)
{
    const std::string src = SourceMp4(true);
    ASSERT_FALSE(src.empty());
    const int nSourceFrames = ProbeVideoFrames(src);
    const size_t nSize = size_t(QFileInfo(QString::fromStdString(src)).size());
    const std::string cut = m_dir.file("cut.mp4");
    ASSERT_TRUE(CopyHead(src, cut, nSize / 2));
    auto pItem = Add(cut, m_dir.path(), "ts");
    ASSERT_TRUE(pItem);
    ASSERT_TRUE(WaitEnded({pItem}));
    ASSERT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
    const int nFrames = ProbeVideoFrames(pItem->m_szOutputPath);
    EXPECT_GT(nFrames, nSourceFrames / 4);
    EXPECT_LT(nFrames, nSourceFrames);
    EXPECT_EQ("", KavroTest::decodeErrors(pItem->m_szOutputPath));
}

class WholeFileSource : public MainFrameFixture, public ::testing::WithParamInterface<const char*> {
};

TEST_P(WholeFileSource, PausedAndResumedGivesTheUninterruptedOutput)
{
    const std::string format = GetParam();
    const std::string src = SourceMp4();
    ASSERT_FALSE(src.empty());
    const int nSourceFrames = ProbeVideoFrames(src);
    ASSERT_GT(nSourceFrames, 0);

    // Held after 60 frames (of about 150: pictures and sound), paused there.
    std::shared_ptr<ConvertFile> pItem;
    ASSERT_NO_FATAL_FAILURE(AddPausedAt(src, format.c_str(), 60, &pItem));
    const uint64_t nSaved = pItem->m_nPosition;
    EXPECT_GE(nSaved, 60u);
    // The progress moved with the frames fed, short of the end.
    EXPECT_GT(pItem->m_nShownPercent, 0);
    EXPECT_LT(pItem->m_nShownPercent, 100);
    EXPECT_TRUE(Exists(pItem->m_szOutputPath));

    m_gate.Open();
    m_pFrame->OnStart();
    ASSERT_NE(ConvertFile::kPaused, pItem->GetState());
    ASSERT_TRUE(WaitEnded({pItem}));
    ASSERT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
    EXPECT_EQ(100, pItem->m_nShownPercent);
    EXPECT_GT(pItem->m_nPosition, nSaved);
    // The same conversion uninterrupted, into a folder of its own.
    const std::string whole = m_dir.file("whole");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(whole)));
    auto pWhole = Add(src, whole, format.c_str());
    ASSERT_TRUE(pWhole);
    ASSERT_TRUE(WaitEnded({pWhole}));
    ASSERT_EQ(ConvertFile::kFinished, pWhole->GetState()) << pWhole->m_strShownReason;
    EXPECT_EQ(100, pWhole->m_nShownPercent);
    EXPECT_EQ(nSourceFrames, ProbeVideoFrames(pWhole->m_szOutputPath));
    EXPECT_EQ("", KavroTest::decodeErrors(pWhole->m_szOutputPath));

    // A restart from the first frame would repeat pictures, a gap lose some.
    const std::string wholeFrames = DecodedFrames(pWhole->m_szOutputPath);
    EXPECT_GT(std::count(wholeFrames.begin(), wholeFrames.end(), '\n'), nSourceFrames);
    EXPECT_EQ(wholeFrames, DecodedFrames(pItem->m_szOutputPath));
    EXPECT_EQ(2, m_pFrame->GetCompleteCount());
}

INSTANTIATE_TEST_SUITE_P(Formats, WholeFileSource, ::testing::Values("ts", "avi"));
