// What the engine reports at a conversion's end: a task is finished only when
// frames reached its output, the source's video among them when it has any; a
// source read only as a whole file (MP4, Matroska) converts into every format
// with every picture, and no failed task leaves a file.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <string>
#include <vector>

#include "ConvertTestSupport.h"
#include "app/CarriageReason.h"
#include "convertor/TsReshape.h"

using namespace ConvertTest;

namespace {

const std::vector<const char*> kFormats = {"flv", "avi", "asf", "jqv", "ps", "ts", "mp4"};

// Several megabytes of H.264 with AAC in the given container.
std::string LargeSource(const char* szName, const char* szContainer)
{
    return KavroTest::makeMedia(
        szName,
        {"-f",      "lavfi",     "-i",       "testsrc2=size=640x480:rate=25,noise=alls=40:allf=t",
         "-f",      "lavfi",     "-i",       "sine=frequency=440:sample_rate=48000",
         "-t",      "2",         "-c:v",     "libx264",
         "-preset", "ultrafast", "-g",       "25",
         "-qp",     "16",        "-pix_fmt", "yuv420p",
         "-c:a",    "aac",       "-f",       szContainer});
}

bool Exists(const std::string& path)
{
    return QFileInfo::exists(QString::fromStdString(path));
}

} // namespace

struct WholeFileCase {
    const char* name;
    std::string (*make)();
};

class WholeFileSourceEveryFormat : public MainFrameFixture,
                                   public ::testing::WithParamInterface<WholeFileCase> {};

TEST_P(WholeFileSourceEveryFormat, FinishesInEveryFormatWithEveryPicture)
{
    std::string src = GetParam().make();
    ASSERT_FALSE(src.empty());
    const uint64_t nSize = uint64_t(QFileInfo(QString::fromStdString(src)).size());
    ASSERT_GT(nSize, 20 * ConvertManager::kBlockSize);
    const int nSourceFrames = ProbeVideoFrames(src);
    ASSERT_GT(nSourceFrames, 0);
    std::vector<std::shared_ptr<ConvertFile>> items;
    ASSERT_NO_FATAL_FAILURE(ConvertInEveryFormat(src, kFormats, &items));
    for (const auto& pItem : items) {
        SCOPED_TRACE(pItem->m_szFormat);
        EXPECT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
        EXPECT_EQ(100, pItem->m_nShownPercent);
        EXPECT_EQ(nSourceFrames, OutputVideoFrames(pItem->m_szOutputPath, pItem->m_szFormat));
    }
    EXPECT_EQ(int(kFormats.size()), m_pFrame->GetCompleteCount());
}

INSTANTIATE_TEST_SUITE_P(
    Containers, WholeFileSourceEveryFormat,
    ::testing::Values(WholeFileCase{"mp4", [] { return LargeSource("engine_src.mp4", "mp4"); }},
                      WholeFileCase{"matroska",
                                    [] { return LargeSource("engine_src.mkv", "matroska"); }}),
    [](const ::testing::TestParamInfo<WholeFileCase>& i) { return std::string(i.param.name); });

// A source with audio only: whatever a format makes of it, a task is finished
// only with frames in a readable output, and a failed one has a reason and no file.
TEST_F(MainFrameFixture, AudioOnlySourceEndsHonestlyInEveryFormat)
{
    std::string src = KavroTest::makeMedia(
        "engine_audio_only.ts", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                                 "2", "-c:a", "aac", "-f", "mpegts"});
    ASSERT_FALSE(src.empty());
    std::vector<std::shared_ptr<ConvertFile>> items;
    ASSERT_NO_FATAL_FAILURE(ConvertInEveryFormat(src, kFormats, &items));
    for (const auto& pItem : items) {
        SCOPED_TRACE(pItem->m_szFormat);
        if (pItem->GetState() == ConvertFile::kFinished) {
            EXPECT_EQ(100, pItem->m_nShownPercent);
            if (std::string(pItem->m_szFormat) == "jqv")
                EXPECT_GT(ParsedVideoFrames(pItem->m_szOutputPath, true), 0);
            else
                EXPECT_FALSE(KavroTest::ffprobeLines(pItem->m_szOutputPath,
                                                     {"-show_entries", "stream=codec_type"})
                                 .empty());
        } else {
            EXPECT_EQ(ConvertFile::kFailed, pItem->GetState());
            EXPECT_FALSE(pItem->m_strShownReason.empty());
            EXPECT_FALSE(Exists(pItem->m_szOutputPath));
        }
    }
}

// A stream that cannot be converted is left out: the task still finishes, and
// its row and the status line say what is missing (no converter decodes AC-3).
TEST_F(MainFrameFixture, StreamLeftOutFinishesWithAWarning)
{
    std::string src = KavroTest::makeMedia(
        "engine_ac3.ts", With(VideoArgs("20"), {"-c:a", "ac3", "-ar", "48000", "-f", "mpegts"}));
    ASSERT_FALSE(src.empty());
    auto pItem = Add(src, m_dir.path(), "avi");
    ASSERT_TRUE(pItem);
    ASSERT_TRUE(WaitEnded({pItem}));
    EXPECT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
    EXPECT_EQ(kReasonAudioCodingLeftOut, pItem->m_strShownReason);
    EXPECT_GT(ProbeVideoFrames(pItem->m_szOutputPath), 0);
    EXPECT_NE(std::wstring::npos, m_pFrame->GetLastNote().find(L"audio"));
}

// A whole-file source with more tracks of a kind than the one converted
// finishes, and its row names the others, on a line of its own after the
// sound's own warning where there is one; into a file format and a stream one.
TEST_F(MainFrameFixture, OtherTracksOfAKindAreNamedInTheRow)
{
    struct Case {
        const char* file;
        std::vector<std::string> tail;
        const char* format;
        std::string reason;
    } const cases[] = {
        {"engine_two_of_each.mkv",
         {"-map", "0:v", "-map", "0:v", "-map", "1:a", "-map", "1:a", "-c:a", "aac", "-f",
          "matroska"},
         "avi",
         OtherTracksReason(1, 1)},
        {"engine_two_sound.mp4",
         {"-map", "0:v", "-map", "1:a", "-map", "1:a", "-c:a", "aac"},
         "ts",
         OtherTracksReason(0, 1)},
        {"engine_two_ac3.mkv",
         {"-map", "0:v", "-map", "1:a", "-map", "1:a", "-c:a", "ac3", "-f", "matroska"},
         "avi",
         std::string(kReasonAudioCodingLeftOut) + "\n" + OtherTracksReason(0, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string src = KavroTest::makeMedia(c.file, With(VideoArgs("20"), c.tail));
        ASSERT_FALSE(src.empty());
        auto pItem = Add(src, m_dir.path(), c.format);
        ASSERT_TRUE(pItem);
        ASSERT_TRUE(WaitEnded({pItem}));
        EXPECT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
        EXPECT_EQ(c.reason, pItem->m_strShownReason);
        EXPECT_GT(ProbeVideoFrames(pItem->m_szOutputPath), 0);
    }
}

// A DVD-style program stream whose sound is AC-3 or DTS in private stream 1:
// that sound is reported left out for its coding, as it is from a TS, both
// beside pictures (the task finishes) and alone (it fails, leaving no file).
TEST_F(MainFrameFixture, PrivateStreamSoundLeftOutIsTheReason)
{
    const std::vector<std::string> sound = {
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "2"};
    struct Case {
        const char* file;
        std::vector<std::string> args;
        const char* format;
        int state;
    } cases[] = {
        {"engine_ac3.vob", With(VideoArgs("20"), {"-c:a", "ac3", "-f", "vob"}), "avi",
         ConvertFile::kFinished},
        {"engine_dts.vob", With(VideoArgs("20"), {"-c:a", "dca", "-strict", "-2", "-f", "vob"}),
         "ts", ConvertFile::kFinished},
        {"engine_ac3_alone.vob", With(sound, {"-c:a", "ac3", "-f", "vob"}), "ps",
         ConvertFile::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string src = KavroTest::makeMedia(c.file, c.args);
        ASSERT_FALSE(src.empty());
        auto pItem = Add(src, m_dir.path(), c.format);
        ASSERT_TRUE(pItem);
        ASSERT_TRUE(WaitEnded({pItem}));
        EXPECT_EQ(c.state, pItem->GetState()) << pItem->m_strShownReason;
        EXPECT_EQ(kReasonAudioCodingLeftOut, pItem->m_strShownReason);
        if (c.state == ConvertFile::kFinished)
            EXPECT_GT(ProbeVideoFrames(pItem->m_szOutputPath), 0);
        else
            EXPECT_FALSE(Exists(pItem->m_szOutputPath));
    }
}

// A source whose video gives pictures none of which can be carried (H.264
// whose parameter sets never come, beside sound; video under a tag no
// reader knows, beside sound): its sound alone is no conversion. Every
// format fails with a reason that says the video could not be carried, and
// leaves no file.
TEST_F(MainFrameFixture, LostVideoFailsInEveryFormat)
{
    const std::string sources[] = {
        KavroTest::makeMedia("engine_h264_nosets_aac.ts",
                             {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2", "-f",
                              "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2",
                              "-c:v", "libx264", "-bsf:v", "filter_units=remove_types=7|8", "-c:a",
                              "aac", "-f", "mpegts"}),
        KavroTest::makeMedia("engine_unknown_tag_pcm.avi",
                             {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-f",
                              "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=1",
                              "-c:v", "ffv1", "-c:a", "pcm_s16le", "-f", "avi"}),
    };
    int nItems = 0;
    for (const std::string& src : sources) {
        SCOPED_TRACE(src);
        ASSERT_FALSE(src.empty());
        std::vector<std::shared_ptr<ConvertFile>> items;
        ASSERT_NO_FATAL_FAILURE(ConvertInEveryFormat(src, kFormats, &items));
        for (const auto& pItem : items) {
            SCOPED_TRACE(pItem->m_szFormat);
            EXPECT_EQ(ConvertFile::kFailed, pItem->GetState());
            EXPECT_EQ(kReasonVideoLost, pItem->m_strShownReason);
            EXPECT_FALSE(Exists(pItem->m_szOutputPath));
        }
        nItems += int(items.size());
    }
    EXPECT_GT(nItems, 0);
    EXPECT_EQ(0, m_pFrame->GetCompleteCount());
}

// A recording whose video changes codec midway (H.264, then H.265 on the
// same PID under a new PMT version): a transport stream declares the new
// codec and finishes; every other format fails with the reason that says so
// instead of finishing with a half no player decodes, and leaves no file.
TEST_F(MainFrameFixture, CodecChangeMidwayFinishesOnlyWhereCarried)
{
    const auto segment = [](const char* szName, const char* szCodec, const char* szOffset,
                            const char* szVersion) {
        return KavroTest::makeMedia(
            szName, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v",
                     szCodec, "-g", "25", "-bf", "0", "-pix_fmt", "yuv420p", "-output_ts_offset",
                     szOffset, "-tables_version", szVersion, "-f", "mpegts"});
    };
    const std::string first = segment("engine_change_h264.ts", "libx264", "0", "0");
    const std::string second = segment("engine_change_h265.ts", "libx265", "1", "1");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(second.empty());
    const std::vector<uint8_t> joined =
        TsReshape::Joined({KavroTest::readFile(first), KavroTest::readFile(second)});
    const std::string src = m_dir.file("h264_then_h265.ts");
    ASSERT_TRUE(KavroTest::writeFileAtomically(src, joined.data(), joined.size()));
    std::vector<std::shared_ptr<ConvertFile>> items;
    ASSERT_NO_FATAL_FAILURE(ConvertInEveryFormat(src, kFormats, &items));
    for (const auto& pItem : items) {
        SCOPED_TRACE(pItem->m_szFormat);
        if (std::string(pItem->m_szFormat) == "ts") {
            EXPECT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strShownReason;
            continue;
        }
        EXPECT_EQ(ConvertFile::kFailed, pItem->GetState());
        EXPECT_EQ(ConvertManager::kReasonStreamChange, pItem->m_strShownReason);
        EXPECT_FALSE(Exists(pItem->m_szOutputPath));
    }
}
