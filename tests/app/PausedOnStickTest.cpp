// A paused task whose files lie on a USB stick (FAT, exFAT) or a share: there
// the kernel makes inode numbers up anew each time it reads an entry back, so
// a resume must know the task's files without them, still catch a file that
// was replaced or removed, and wait (paused, its output kept) while the stick
// is out. Run on a stand-in file system that renumbers every file not held
// open, and, where the machine allows it, on a real exFAT image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ConvertTestSupport.h"

using namespace ConvertTest;
using Kavro::Platform::FileIdentity;

namespace {

// --- a file system that forgets inode numbers ------------------------------

// Reports every file as on exFAT; after Forget, a file not open in this
// process at that moment comes back with another device and inode number, as
// after the kernel dropped a stick's entries or a remount.
class Renumbering {
public:
    static void Install()
    {
        std::lock_guard<std::mutex> guard(s_lock);
        s_nForgotten = 0;
        s_held.clear();
        Kavro::Platform::replaceFileIdentityFilter(&Filter);
    }
    static void Remove()
    {
        Kavro::Platform::replaceFileIdentityFilter(nullptr);
    }
    static void Forget()
    {
        std::lock_guard<std::mutex> guard(s_lock);
        ++s_nForgotten;
        s_held.clear();
        DIR* pDir = ::opendir("/proc/self/fd");
        if (!pDir)
            return;
        while (dirent* pEntry = ::readdir(pDir)) {
            struct stat st;
            const std::string link = std::string("/proc/self/fd/") + pEntry->d_name;
            if (pEntry->d_name[0] != '.' && ::stat(link.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                s_held.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)});
        }
        ::closedir(pDir);
    }

private:
    static void Filter(FileIdentity& identity)
    {
        std::lock_guard<std::mutex> guard(s_lock);
        identity.fileSystem = 0x2011bab0; // exFAT
        if (s_nForgotten == 0 || s_held.count({identity.device, identity.inode}))
            return;
        identity.device ^= s_nForgotten << 32;
        identity.inode ^= s_nForgotten << 40;
    }

    static std::mutex s_lock;
    static uint64_t s_nForgotten;
    static std::set<std::pair<uint64_t, uint64_t>> s_held;
};

std::mutex Renumbering::s_lock;
uint64_t Renumbering::s_nForgotten = 0;
std::set<std::pair<uint64_t, uint64_t>> Renumbering::s_held;

// --- a real exFAT stick ------------------------------------------------------

// An exFAT image on a loop device, mounted through FUSE, for the whole test
// program (made on first use, unmounted and freed when the program ends).
class ExfatStick {
public:
    static ExfatStick& Get()
    {
        static ExfatStick s_stick;
        return s_stick;
    }
    // Empty when ready, else why the machine cannot have it.
    const std::string& Unavailable() const { return m_strWhy; }
    const std::string& MountPoint() const { return m_strMount; }
    bool Mounted() const { return m_bMounted; }

    // Takes the stick out; false with errno (EBUSY while a file on it is open).
    bool Unmount()
    {
        ::sync();
        if (::umount2(m_strMount.c_str(), 0) != 0)
            return false;
        m_bMounted = false;
        return true;
    }
    // Puts it back. The daemon of the last mount may still hold the device a
    // moment after the unmount.
    bool Mount()
    {
        for (int i = 0; i < 200 && !m_bMounted; ++i) {
            KavroTest::ProcessResult r =
                KavroTest::runProcess({"mount.exfat-fuse", m_strLoop, m_strMount}, {}, true);
            m_bMounted = r.exitCode == 0;
            if (!m_bMounted)
                m_strMountError = r.out;
        }
        return m_bMounted;
    }
    const std::string& MountError() const { return m_strMountError; }

    // The kernel drops its entries (and inodes) of every file not open.
    static bool DropEntries()
    {
        ::sync();
        std::ofstream drop("/proc/sys/vm/drop_caches");
        drop << "2\n";
        drop.flush();
        return bool(drop);
    }

private:
    ExfatStick()
    {
        if (::geteuid() != 0) {
            m_strWhy = "mounting an exFAT image needs root";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            m_strWhy = "no /dev/fuse";
            return;
        }
        if (!KavroTest::haveProgram("mount.exfat-fuse") || !KavroTest::haveProgram("mkfs.exfat")) {
            m_strWhy = "exfat-fuse or exfatprogs is not installed";
            return;
        }
        if (::access("/proc/sys/vm/drop_caches", W_OK) != 0) {
            m_strWhy = "/proc/sys/vm/drop_caches cannot be written";
            return;
        }
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kavro_exfat_XXXXXX").string();
        if (!::mkdtemp(&pattern[0])) {
            m_strWhy = "no temporary folder";
            return;
        }
        m_strDir = pattern;
        m_strMount = m_strDir + "/mnt";
        const std::string image = m_strDir + "/stick.img";
        std::ofstream(image).close();
        if (::mkdir(m_strMount.c_str(), 0700) != 0 || ::truncate(image.c_str(), 48 << 20) != 0 ||
            KavroTest::runProcess({"mkfs.exfat", image}).exitCode != 0) {
            m_strWhy = "mkfs.exfat failed";
            return;
        }
        if (!AttachLoop(image)) {
            m_strWhy = "no loop device: " + m_strWhy;
            return;
        }
        if (!Mount())
            m_strWhy = "mount.exfat-fuse failed: " + m_strMountError;
    }
    ~ExfatStick()
    {
        if (m_bMounted && ::umount2(m_strMount.c_str(), 0) != 0)
            ::umount2(m_strMount.c_str(), MNT_DETACH);
        // Freed by the kernel once the daemon lets go of it (autoclear).
        if (m_nLoopFd >= 0)
            ::close(m_nLoopFd);
        std::error_code ec;
        if (!m_strDir.empty())
            std::filesystem::remove_all(m_strDir, ec);
    }

    // A free loop device on the image, cleared by the kernel when its last
    // user closes it: nothing stays behind however the program ends.
    bool AttachLoop(const std::string& image)
    {
        int nImage = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        int nControl = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        for (int nTry = 0; nImage >= 0 && nControl >= 0 && nTry < 20; ++nTry) {
            int n = ::ioctl(nControl, LOOP_CTL_GET_FREE);
            if (n < 0)
                break;
            const std::string dev = "/dev/loop" + std::to_string(n);
            int fd = ::open(dev.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                break;
            // Another program may take the same device first.
            if (::ioctl(fd, LOOP_SET_FD, nImage) != 0) {
                ::close(fd);
                continue;
            }
            struct loop_info64 info;
            std::memset(&info, 0, sizeof info);
            info.lo_flags = LO_FLAGS_AUTOCLEAR;
            ::ioctl(fd, LOOP_SET_STATUS64, &info);
            m_nLoopFd = fd;
            m_strLoop = dev;
            break;
        }
        if (m_nLoopFd < 0)
            m_strWhy = std::strerror(errno);
        if (nImage >= 0)
            ::close(nImage);
        if (nControl >= 0)
            ::close(nControl);
        return m_nLoopFd >= 0;
    }

    std::string m_strWhy;
    std::string m_strDir;
    std::string m_strMount;
    std::string m_strLoop;
    std::string m_strMountError;
    int m_nLoopFd = -1;
    bool m_bMounted = false;
};

// --- the table ---------------------------------------------------------------

enum class Medium { Renumbering, Exfat };

enum class Case {
    Untouched,       // the control
    InodesForgotten, // the file system forgot the numbers (and the exFAT stick was remounted)
    OutputDeleted,   // the output removed: nothing under its name
    OutputReplaced,  // another file of the same size and time, other last bytes
    SourceReplaced,  // another file of the same size and time, other bytes before the resume
    StickGone,       // the stick with both files is out at the resume, then back
    SourceStickGone, // the stick with the source only is out at the resume, then back
    OutputStickGone, // the stick with the output only is out at the resume, then back
};

struct StickCase {
    Medium medium;
    const char* format;
    const char* name;
    Case change;
};

std::vector<StickCase> AllStickCases()
{
    const std::pair<const char*, Case> changes[] = {
        {"Untouched", Case::Untouched},
        {"InodesForgotten", Case::InodesForgotten},
        {"OutputDeleted", Case::OutputDeleted},
        {"OutputReplaced", Case::OutputReplaced},
        {"SourceReplaced", Case::SourceReplaced},
        {"StickGone", Case::StickGone},
        {"SourceStickGone", Case::SourceStickGone},
        {"OutputStickGone", Case::OutputStickGone},
    };
    std::vector<StickCase> cases;
    for (Medium medium : {Medium::Renumbering, Medium::Exfat})
        for (const char* format : {"ts", "ps", "jqv", "mp4", "flv", "avi", "asf"})
            for (const auto& change : changes)
                cases.push_back({medium, format, change.first, change.second});
    return cases;
}

std::string ReadBytes(const std::string& path)
{
    std::vector<uint8_t> bytes = KavroTest::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

// Puts bytes under path as a new file with the modification time of model.
bool MakeLookAlike(const std::string& path, const std::string& bytes, const struct stat& model)
{
    const std::string made = path + ".new";
    {
        std::ofstream out(made, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out)
            return false;
    }
    const struct timespec times[2] = {model.st_atim, model.st_mtim};
    return ::utimensat(AT_FDCWD, made.c_str(), times, 0) == 0 &&
           std::rename(made.c_str(), path.c_str()) == 0;
}

class PausedOnStick : public MainFrameFixture, public ::testing::WithParamInterface<StickCase> {
protected:
    void SetUp() override
    {
        MainFrameFixture::SetUp();
        if (HasFatalFailure())
            return;
        const StickCase& c = GetParam();
        if (c.medium == Medium::Renumbering) {
            m_strStick = m_dir.file("stick");
            ASSERT_EQ(0, ::mkdir(m_strStick.c_str(), 0700));
            Renumbering::Install();
            return;
        }
        ExfatStick& stick = ExfatStick::Get();
        if (!stick.Unavailable().empty())
            GTEST_SKIP() << "no exFAT stick here: " << stick.Unavailable();
        ASSERT_TRUE(stick.Mounted() || stick.Mount()) << stick.MountError();
        std::string pattern = stick.MountPoint() + "/task_XXXXXX";
        ASSERT_TRUE(::mkdtemp(&pattern[0])) << std::strerror(errno);
        m_strStick = pattern;
    }
    void TearDown() override
    {
        MainFrameFixture::TearDown();
        Renumbering::Remove();
        if (GetParam().medium == Medium::Exfat && !m_strStick.empty()) {
            ExfatStick& stick = ExfatStick::Get();
            if (!stick.Mounted())
                stick.Mount();
            std::error_code ec;
            std::filesystem::remove_all(m_strStick, ec);
        }
    }

    // The file system forgets what it knew of the files not open.
    void Forget()
    {
        if (GetParam().medium == Medium::Renumbering) {
            Renumbering::Forget();
            return;
        }
        ASSERT_TRUE(ExfatStick::DropEntries());
    }
    // Takes the stick out (false when a file on it is open: it cannot be).
    bool TakeOut()
    {
        if (GetParam().medium == Medium::Renumbering)
            return std::rename(m_strStick.c_str(), (m_strStick + ".out").c_str()) == 0;
        return ExfatStick::Get().Unmount();
    }
    void PutBack()
    {
        if (GetParam().medium == Medium::Renumbering) {
            ASSERT_EQ(0, std::rename((m_strStick + ".out").c_str(), m_strStick.c_str()));
            return;
        }
        ASSERT_TRUE(ExfatStick::Get().Mount()) << ExfatStick::Get().MountError();
    }
    std::string OnStick(const std::string& name) const { return m_strStick + "/" + name; }

    bool WaitEndedAfterStart(const std::shared_ptr<ConvertFile>& pItem)
    {
        m_gate.Open();
        m_pFrame->OnStart();
        return WaitEnded({pItem});
    }
    // Resumes the task; true once it shows an end state or is paused again
    // for the reason given.
    bool Resume(const std::shared_ptr<ConvertFile>& pItem, const char* szPausedFor)
    {
        m_gate.Open();
        m_pFrame->OnStart();
        return KavroTest::runEventsUntil([&] {
            return Ended(pItem) ||
                   (!pItem->m_bWorkerActive && pItem->GetState() == ConvertFile::kPaused &&
                    pItem->m_nShownState == ConvertFile::kPaused &&
                    pItem->m_strShownReason == szPausedFor);
        });
    }

    void ExpectWhole(const std::shared_ptr<ConvertFile>& pItem, int nSourceFrames)
    {
        const std::string format = pItem->m_szFormat;
        EXPECT_EQ(ConvertFile::kFinished, pItem->GetState()) << pItem->m_strReason;
        EXPECT_EQ(nSourceFrames, OutputVideoFrames(pItem->m_szOutputPath, format));
        if (format != "jqv") {
            EXPECT_EQ("", DecodeWholeFile(pItem->m_szOutputPath).errors);
        }
    }

    std::string m_strStick;
};

TEST_P(PausedOnStick, ResumesInItsOwnFilesWhateverTheStickDid)
{
    const StickCase& c = GetParam();
    const std::string strSource = SourceTs();
    ASSERT_FALSE(strSource.empty());
    // With the output alone on the stick, the source stays on the disk.
    const std::string src =
        c.change == Case::OutputStickGone ? m_dir.file("source.ts") : OnStick("source.ts");
    ASSERT_TRUE(CopyFile(strSource, src));
    const int nSourceFrames = ProbeVideoFrames(src);
    ASSERT_GT(nSourceFrames, 0);

    std::shared_ptr<ConvertFile> pItem;
    ASSERT_NO_FATAL_FAILURE(AddPausedAt(src, c.format, 0, &pItem,
                                        c.change == Case::SourceStickGone ? m_dir.path()
                                                                          : m_strStick));
    const uint64_t nResumeAt = pItem->m_nPosition;
    ASSERT_GT(nResumeAt, 0u);
    const std::string output = pItem->m_szOutputPath;
    struct stat stOutput, stSource;
    ASSERT_EQ(0, ::lstat(output.c_str(), &stOutput));
    ASSERT_EQ(0, ::stat(src.c_str(), &stSource));
    ASSERT_LT(nResumeAt, uint64_t(stSource.st_size));

    if (c.change != Case::Untouched) {
        ASSERT_NO_FATAL_FAILURE(Forget());
    }
    std::string strNameHolds;
    switch (c.change) {
    case Case::Untouched:
    case Case::InodesForgotten:
        // A stick taken out and put back: possible only while nothing on it
        // is open (the file formats' writers keep their output open).
        if (c.change == Case::InodesForgotten && c.medium == Medium::Exfat && TakeOut()) {
            ASSERT_NO_FATAL_FAILURE(PutBack());
        }
        ASSERT_TRUE(WaitEndedAfterStart(pItem));
        ExpectWhole(pItem, nSourceFrames);
        return;
    case Case::OutputDeleted:
        ASSERT_EQ(0, ::unlink(output.c_str()));
        break;
    case Case::OutputReplaced: {
        // Alike but for its last byte (a writer that holds its output open
        // may have written nothing yet): size and time tell nothing here.
        std::string bytes = ReadBytes(output);
        if (!bytes.empty())
            bytes.back() = char(bytes.back() ^ 0x5a);
        ASSERT_TRUE(MakeLookAlike(output, bytes, stOutput));
        strNameHolds = bytes;
        break;
    }
    case Case::SourceReplaced: {
        std::string bytes = ReadBytes(src);
        bytes[nResumeAt - 1000] = char(bytes[nResumeAt - 1000] ^ 0x5a);
        ASSERT_TRUE(MakeLookAlike(src, bytes, stSource));
        break;
    }
    case Case::StickGone:
    case Case::SourceStickGone:
    case Case::OutputStickGone: {
        if (!TakeOut()) {
            ASSERT_EQ(EBUSY, errno);
            GTEST_SKIP() << "the writer keeps the output open through a pause: the stick "
                            "cannot be taken out";
        }
        const char* szReason = c.change == Case::OutputStickGone
                                   ? ConvertManager::kReasonOutputUnreadable
                                   : ConvertManager::kReasonSourceUnreadable;
        ASSERT_TRUE(Resume(pItem, szReason));
        EXPECT_EQ(ConvertFile::kPaused, pItem->GetState()) << pItem->m_strReason;
        EXPECT_EQ(szReason, pItem->m_strShownReason);
        ASSERT_NO_FATAL_FAILURE(PutBack());
        ASSERT_EQ(0, ::lstat(output.c_str(), &stOutput)) << "the partial output is gone";
        ASSERT_TRUE(Resume(pItem, ""));
        ExpectWhole(pItem, nSourceFrames);
        return;
    }
    }
    ASSERT_TRUE(WaitEndedAfterStart(pItem));
    EXPECT_EQ(ConvertFile::kFailed, pItem->GetState());
    const std::string strReason = c.change == Case::SourceReplaced
                                      ? ConvertManager::kReasonSourceChanged
                                      : ConvertManager::kReasonOutputReplaced;
    EXPECT_EQ(strReason, pItem->m_strShownReason);
    struct stat st;
    if (c.change == Case::OutputReplaced) {
        EXPECT_TRUE(ReadBytes(output) == strNameHolds)
            << "the file under the output's name was written to";
    } else {
        // Removed by the user; or the partial output of a failed task.
        EXPECT_NE(0, ::lstat(output.c_str(), &st))
            << "a file of " << uint64_t(st.st_size) << " bytes is under the output's name";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, PausedOnStick, ::testing::ValuesIn(AllStickCases()),
                         [](const ::testing::TestParamInfo<StickCase>& i) {
                             return std::string(i.param.medium == Medium::Exfat ? "Exfat_"
                                                                                : "Renumbering_") +
                                    i.param.format + "_" + i.param.name;
                         });

} // namespace
