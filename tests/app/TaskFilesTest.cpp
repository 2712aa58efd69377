// What a paused task knows of its two files: a resume goes on only in the
// source it began with and only in the output it made, whatever was done to
// either name while it was paused; a task deleted before anything reached
// its output leaves no empty file, and never removes a file that is not its own.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ConvertTestSupport.h"

using namespace ConvertTest;

namespace {

bool WriteBytes(const std::string& path, const std::string& text, bool bAppend = false)
{
    std::ofstream out(path, std::ios::binary | (bAppend ? std::ios::app : std::ios::trunc));
    out << text;
    return bool(out);
}

std::string ReadBytes(const std::string& path)
{
    std::vector<uint8_t> bytes = KavroTest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Another recording of the same kind as SourceTs, with other bytes.
std::string OtherSourceTs()
{
    return KavroTest::makeMedia("app_src_other.ts",
                                With(VideoArgs("30"), {"-c:a", "aac", "-f", "mpegts"}));
}

bool IsStream(const std::string& format)
{
    return format == "ts" || format == "ps";
}

// What is done while the task is paused.
enum class Change {
    None,            // the control: the task finishes and its output decodes
    OutputRemade,    // output removed, a new file made under its name
    OutputGrown,     // the task's own file, written to in place (other size)
    OutputTouched,   // the task's own file, same bytes, other modification time
    OutputMovedAway, // output moved away, a stranger's file put under its name
    OutputRemoved,   // output removed, nothing under its name
    SourceReplaced,  // another recording put under the source's name
};

struct FilesCase {
    const char* format;
    const char* name;
    Change change;
};

std::vector<FilesCase> AllFilesCases()
{
    struct Named {
        const char* name;
        Change change;
    };
    const Named changes[] = {
        {"Untouched", Change::None},
        {"OutputRemade", Change::OutputRemade},
        {"OutputGrown", Change::OutputGrown},
        {"OutputTouched", Change::OutputTouched},
        {"OutputMovedAway", Change::OutputMovedAway},
        {"OutputRemoved", Change::OutputRemoved},
        {"SourceReplaced", Change::SourceReplaced},
    };
    std::vector<FilesCase> cases;
    for (const char* format : {"ts", "ps", "mp4", "flv", "avi", "asf"})
        for (const Named& n : changes) {
            // A file format's writer keeps its own descriptor and positions
            // through the pause: its output is judged by that descriptor's
            // file (device and inode), which an edit in place keeps.
            if (!IsStream(format) &&
                (n.change == Change::OutputGrown || n.change == Change::OutputTouched))
                continue;
            cases.push_back({format, n.name, n.change});
        }
    return cases;
}

class PausedTaskFiles : public MainFrameFixture, public ::testing::WithParamInterface<FilesCase> {};

TEST_P(PausedTaskFiles, ResumeGoesOnOnlyInTheTasksOwnFiles)
{
    const FilesCase& c = GetParam();
    const std::string strSource = SourceTs();
    const std::string strOther = OtherSourceTs();
    ASSERT_FALSE(strSource.empty());
    ASSERT_FALSE(strOther.empty());
    const std::string src = m_dir.file("source.ts");
    ASSERT_TRUE(CopyFile(strSource, src));
    const int nSourceFrames = ProbeVideoFrames(src);
    ASSERT_GT(nSourceFrames, 0);

    // Held after its first block: the rest of the source is still to come.
    std::shared_ptr<ConvertFile> pItem;
    ASSERT_NO_FATAL_FAILURE(AddPausedAt(src, c.format, 0, &pItem));
    ASSERT_LT(pItem->m_nPosition, uint64_t(QFileInfo(QString::fromStdString(src)).size()));
    const std::string output = pItem->m_szOutputPath;
    const std::string moved = m_dir.file("moved.out");
    const std::string strStranger = "someone else's file\n";

    struct stat st;
    ASSERT_EQ(0, ::lstat(output.c_str(), &st));
    switch (c.change) {
    case Change::None:
        break;
    case Change::OutputRemade:
        // ext4 hands the freed inode number to the next file made.
        ASSERT_EQ(0, ::unlink(output.c_str()));
        ASSERT_TRUE(WriteBytes(output, strStranger));
        break;
    case Change::OutputGrown:
        ASSERT_TRUE(WriteBytes(output, strStranger, true));
        break;
    case Change::OutputTouched: {
        const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(0, ::utimensat(AT_FDCWD, output.c_str(), times, 0));
        break;
    }
    case Change::OutputMovedAway:
        ASSERT_EQ(0, std::rename(output.c_str(), moved.c_str()));
        ASSERT_TRUE(WriteBytes(output, strStranger));
        break;
    case Change::OutputRemoved:
        ASSERT_EQ(0, ::unlink(output.c_str()));
        break;
    case Change::SourceReplaced: {
        const std::string copy = m_dir.file("other.ts");
        ASSERT_TRUE(CopyFile(strOther, copy));
        ASSERT_EQ(0, std::rename(copy.c_str(), src.c_str()));
        break;
    }
    }
    // What the names hold once the change is made: nothing may write there.
    const std::string strNameHolds =
        c.change == Change::OutputRemoved ? std::string() : ReadBytes(output);
    const std::string strMoved =
        c.change == Change::OutputMovedAway ? ReadBytes(moved) : std::string();

    m_gate.Open();
    m_pFrame->OnStart();
    ASSERT_TRUE(WaitEnded({pItem}));

    if (c.change == Change::None) {
        EXPECT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strReason;
        const Decoded decoded = DecodeWholeFile(output);
        EXPECT_EQ("", decoded.errors);
        EXPECT_EQ(nSourceFrames, decoded.nVideoFrames);
        return;
    }
    const std::string strReason = c.change == Change::SourceReplaced
                                      ? ConvertManager::kReasonSourceChanged
                                      : ConvertManager::kReasonOutputReplaced;
    EXPECT_EQ(ConvertFile::kFailed, pItem->GetState());
    EXPECT_EQ(strReason, pItem->m_strShownReason);
    if (c.change == Change::SourceReplaced || c.change == Change::OutputRemoved) {
        // Source replaced: a failed task takes its partial output with it.
        // Output removed: nothing is made in its place.
        EXPECT_NE(0, ::lstat(output.c_str(), &st))
            << "a file of " << uint64_t(st.st_size) << " bytes is under the output's name";
        return;
    }
    if (c.change == Change::OutputMovedAway) {
        const std::string strNow = ReadBytes(moved);
        EXPECT_TRUE(strNow == strMoved)
            << int64_t(strNow.size()) - int64_t(strMoved.size()) << " bytes more in the moved file";
    }
    const std::string strNow = ReadBytes(output);
    EXPECT_TRUE(strNow == strNameHolds) << int64_t(strNow.size()) - int64_t(strNameHolds.size())
                                        << " bytes appended to the file under the output's name";
}

INSTANTIATE_TEST_SUITE_P(Formats, PausedTaskFiles, ::testing::ValuesIn(AllFilesCases()),
                         [](const ::testing::TestParamInfo<FilesCase>& i) {
                             return std::string(i.param.format) + "_" + i.param.name;
                         });

// --- deleting a task that wrote nothing -----------------------------------

struct DeleteCase {
    const char* format;
    bool bStranger; // the output was replaced by an empty file of someone else's
};

class DeletedTask : public MainFrameFixture, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeletedTask, RemovesOnlyItsOwnEmptyOutput)
{
    const DeleteCase& c = GetParam();
    // Its first I-frame is larger than a block: after one block no whole
    // frame has reached any writer.
    const std::string src = SourceLargeTs();
    ASSERT_FALSE(src.empty());
    std::shared_ptr<ConvertFile> pItem;
    ASSERT_NO_FATAL_FAILURE(AddPausedAt(src, c.format, 0, &pItem));
    const std::string output = pItem->m_szOutputPath;
    struct stat st;
    ASSERT_EQ(0, ::lstat(output.c_str(), &st));
    if (c.bStranger) {
        ASSERT_EQ(0, ::unlink(output.c_str()));
        ASSERT_TRUE(WriteBytes(output, ""));
    }
    EXPECT_TRUE(m_pManager->RemoveFile(pItem.get()));
    if (c.bStranger) {
        ASSERT_EQ(0, ::lstat(output.c_str(), &st)) << "the stranger's file was removed";
        EXPECT_EQ(0, st.st_size);
    } else {
        EXPECT_NE(0, ::lstat(output.c_str(), &st))
            << "a file of " << uint64_t(st.st_size) << " bytes stayed behind";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DeletedTask,
                         ::testing::Values(DeleteCase{"ts", false}, DeleteCase{"ps", false},
                                           DeleteCase{"mp4", false}, DeleteCase{"avi", false},
                                           DeleteCase{"ts", true}, DeleteCase{"mp4", true}),
                         [](const ::testing::TestParamInfo<DeleteCase>& i) {
                             return std::string(i.param.format) +
                                    (i.param.bStranger ? "_Stranger" : "_Own");
                         });

// --- closing a paused file format whose output was moved away -------------

class PausedFileFormatClose : public MainFrameFixture,
                              public ::testing::WithParamInterface<const char*> {};

// The writer still holds the moved file open: it is not finished there, nor
// is anything written under the name, and the task ends failed.
TEST_P(PausedFileFormatClose, WritesNothingWhenTheOutputWasMovedAway)
{
    const std::string src = m_dir.file("source.ts");
    ASSERT_TRUE(CopyFile(SourceTs(), src));
    std::shared_ptr<ConvertFile> pItem;
    ASSERT_NO_FATAL_FAILURE(AddPausedAt(src, GetParam(), 0, &pItem));
    const std::string output = pItem->m_szOutputPath;
    const std::string moved = m_dir.file("moved.out");
    const std::string strStranger = "someone else's file\n";
    ASSERT_EQ(0, std::rename(output.c_str(), moved.c_str()));
    ASSERT_TRUE(WriteBytes(output, strStranger));
    const std::string strMoved = ReadBytes(moved);

    EXPECT_TRUE(m_pManager->RemoveFile(pItem.get()));
    EXPECT_EQ(ConvertFile::kFailed, pItem->GetState());
    EXPECT_EQ(ConvertManager::kReasonOutputReplaced, pItem->m_strReason);
    const std::string strNow = ReadBytes(moved);
    EXPECT_TRUE(strNow == strMoved)
        << int64_t(strNow.size()) - int64_t(strMoved.size()) << " bytes more in the moved file";
    EXPECT_EQ(strStranger, ReadBytes(output));
}

INSTANTIATE_TEST_SUITE_P(Formats, PausedFileFormatClose,
                         ::testing::Values("mp4", "flv", "avi", "asf"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param);
                         });

} // namespace
