/*
 * Checks the platform layer against the kernel's own answers: thread ids, the counter, the
 * program's path and, for the most part, how a file is recognised again later. A look at a name, a
 * descriptor or a folder fills a FileIdentity; isUnchanged compares two looks, and
 * openSameFileToAppend opens a name only if it still matches an earlier one. Failures are told
 * apart by errno, which must be read before another call changes it. The identity filter is state
 * shared by all looks, so the test that sets it takes it out again. A short check of flex_string
 * closes the file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/TempDir.h"
#include "platform/Platform.h"
#include "Infra3/FlexString.h"

using namespace Kavro;

TEST(Platform, ThreadIdsAreKernelIdsAndDifferPerThread)
{
    EXPECT_EQ(Platform::currentThreadId(), static_cast<int>(syscall(SYS_gettid)));
    int other = 0;
    std::thread t([&] { other = Platform::currentThreadId(); });
    // The join makes the other thread's write to the variable visible, so it may be read without a
    // lock.
    t.join();
    EXPECT_NE(other, 0);
    // This thread is still running, so the kernel can't have given its id to the other one.
    EXPECT_NE(other, Platform::currentThreadId());
}

TEST(Platform, CounterIsMonotonic)
{
    int64_t a = Platform::performanceCounter();
    usleep(2000);
    int64_t b = Platform::performanceCounter();
    // A thousandth of the frequency is one millisecond in counter steps. The sleep lasts at least
    // two, which leaves room for coarse steps.
    EXPECT_GE(b - a, Platform::performanceFrequency() / 1000);
}

TEST(Platform, ProgramFolderHoldsTheProgram)
{
    std::string path = Platform::programPath();
    ASSERT_FALSE(path.empty());
    // The folder must be a literal prefix of the path, so both have to spell it the same way.
    EXPECT_EQ(path.substr(0, Platform::programFolder().size()), Platform::programFolder());
    EXPECT_EQ(access(path.c_str(), X_OK), 0);
}

namespace {

// A missing file reads as an empty text, the same as an empty one, so a test that must tell them
// apart has to look at the name itself.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is a temporary and closes at the end of the statement,
// so the bytes are in the file before the next call looks at its size or time.
void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// The open for appending takes the name only while it holds the very file it
// was given, as it was noted; whatever else is there now is neither opened,
// written nor made.
TEST(Platform, AppendOpenTakesOnlyTheSameFileUnchanged)
{
    // What stands at the name when the append open is tried.
    enum Holds {
        Same,
        HardLinkOfSame,
        Other,
        LinkToSame,
        Nothing,
        Pipe,
        Folder,
        SameGrown,
        SameTouched,
        RemadeAfterRemove
    };
    struct Case {
        const char* name;
        Holds holds;
        bool bOpens;
    } cases[] = {
        {"the same file", Same, true},
        {"a second name of the same file", HardLinkOfSame, true},
        {"another file", Other, false},
        {"a link to the same file", LinkToSame, false},
        {"nothing", Nothing, false},
        {"a pipe without a reader", Pipe, false},
        {"a folder", Folder, false},
        {"the same file with more bytes", SameGrown, false},
        {"the same file with another modification time", SameTouched, false},
        // The freed inode number may well go to the new file.
        {"a file made after the noted one was removed", RemadeAfterRemove, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so nothing left by the one before can stand at the
        // name.
        KavroTest::TempDir dir("platform_append");
        // The file is noted under the first name and opened under the second; the switch decides
        // how the two relate.
        const std::string own = dir.file("own.ts");
        const std::string name = dir.file("out.ts");
        WriteAll(own, "own");
        // Noted long ago: a file made now has another time.
        const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        // Has to come after the write, which sets the time to now, and before the look that notes
        // it.
        ASSERT_EQ(0, utimensat(AT_FDCWD, own.c_str(), past, 0));
        Platform::FileIdentity noted;
        ASSERT_TRUE(Platform::identityOfName(own.c_str(), noted));
        std::string strExpected = "own";
        switch (c.holds) {
        case Same:
            // A rename keeps the inode, size and modification time, so the noted file is still
            // recognised under its new name.
            ASSERT_EQ(0, rename(own.c_str(), name.c_str()));
            break;
        case HardLinkOfSame:
            ASSERT_EQ(0, link(own.c_str(), name.c_str()));
            break;
        case Other:
            WriteAll(name, "other");
            break;
        case LinkToSame:
            ASSERT_EQ(0, symlink(own.c_str(), name.c_str()));
            break;
        case Nothing:
            break;
        case Pipe:
            // Opening a pipe for writing can wait for a reader. The call has to come back at once
            // and refuse it like any other wrong file.
            ASSERT_EQ(0, mkfifo(name.c_str(), 0600));
            break;
        case Folder:
            ASSERT_EQ(0, mkdir(name.c_str(), 0700));
            break;
        case SameGrown: {
            // Putting the old time back leaves the size, 4 bytes instead of 3, as what gives the
            // change away.
            std::ofstream(own, std::ios::binary | std::ios::app) << "+";
            ASSERT_EQ(0, utimensat(AT_FDCWD, own.c_str(), past, 0));
            ASSERT_EQ(0, rename(own.c_str(), name.c_str()));
            strExpected = "own+";
            break;
        }
        case SameTouched: {
            // One second more, with the bytes and the inode as they were: the time alone must be
            // enough to refuse.
            const struct timespec later[2] = {{1000000001, 0}, {1000000001, 0}};
            ASSERT_EQ(0, utimensat(AT_FDCWD, own.c_str(), later, 0));
            ASSERT_EQ(0, rename(own.c_str(), name.c_str()));
            break;
        }
        case RemadeAfterRemove:
            // The new file has the same three bytes. If it also gets the old inode number, its
            // present-day modification time still differs from the noted one.
            ASSERT_EQ(0, unlink(own.c_str()));
            WriteAll(name, "own");
            break;
        }
        // Cleared so that a value left by the setup can't pass for the one the open sets.
        errno = 0;
        int fd = Platform::openSameFileToAppend(name.c_str(), noted);
        if (!c.bOpens) {
            EXPECT_EQ(-1, fd);
            // An empty name is reported as missing; anything else that isn't the noted file is
            // reported as stale.
            EXPECT_EQ(c.holds == Nothing ? ENOENT : ESTALE, errno);
            if (fd >= 0)
                close(fd);
            struct stat now;
            if (c.holds == Nothing) {
                // Looks at the name without following it, so even a dangling link left there would
                // be noticed.
                EXPECT_NE(0, lstat(name.c_str(), &now)) << "a file was made";
            }
            if (c.holds == Other) {
                EXPECT_EQ("other", ReadAll(name));
            }
            // In these three cases the first name is gone, renamed or removed, so the bytes are
            // read at the second. In the others the noted file is still under its first name and
            // must be untouched.
            if (c.holds == SameGrown || c.holds == SameTouched || c.holds == RemadeAfterRemove) {
                EXPECT_EQ(strExpected, ReadAll(name));
            } else {
                EXPECT_EQ(strExpected, ReadAll(own));
            }
            continue;
        }
        ASSERT_GE(fd, 0) << strerror(errno);
        // Appends, and writes block as usual.
        EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
        // Nothing seeks first: without append mode these three bytes would land at the start and
        // leave "end" instead of "ownend".
        ASSERT_EQ(3, write(fd, "end", 3));
        close(fd);
        EXPECT_EQ("ownend", ReadAll(name));
    }
}

// A file's identity through its descriptor and through its name agree, and a
// name is never followed.
TEST(Platform, FileIdentityOfDescriptorAndName)
{
    KavroTest::TempDir dir("platform_identity");
    const std::string path = dir.file("a.bin");
    WriteAll(path, "12345");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Platform::FileIdentity byFd, byName;
    ASSERT_TRUE(Platform::identityOfDescriptor(fd, byFd));
    ASSERT_TRUE(Platform::identityOfName(path.c_str(), byName));
    struct stat st;
    ASSERT_EQ(0, fstat(fd, &st));
    EXPECT_EQ(uint64_t(st.st_dev), byFd.device);
    EXPECT_EQ(uint64_t(st.st_ino), byFd.inode);
    EXPECT_EQ(5, byFd.size);
    EXPECT_TRUE(Platform::isUnchanged(byFd, byName));
    close(fd);

    const std::string link = dir.file("link");
    ASSERT_EQ(0, symlink(path.c_str(), link.c_str()));
    Platform::FileIdentity none;
    errno = 0;
    EXPECT_FALSE(Platform::identityOfName(link.c_str(), none));
    EXPECT_EQ(ESTALE, errno);
    // The errno left by the link was ESTALE, so ENOENT here can only come from this call.
    EXPECT_FALSE(Platform::identityOfName(dir.file("missing").c_str(), none));
    EXPECT_EQ(ENOENT, errno);
    EXPECT_FALSE(Platform::identityOfDescriptor(-1, none));

    // Another birth time tells a file apart even with every other field alike.
    Platform::FileIdentity reborn = byFd;
    // Set on both sides because the file system under the test may give no birth times, and the
    // comparison needs one from each.
    reborn.bHasBirth = byFd.bHasBirth = true;
    reborn.bornNsec = byFd.bornNsec + 1;
    // isSameFile lets a differing birth time pass, where isUnchanged does not.
    EXPECT_TRUE(Platform::isSameFile(byFd, reborn));
    EXPECT_FALSE(Platform::isUnchanged(byFd, reborn));
    // With a birth time on one side only there is nothing to compare, so it is left out and does
    // not count as a change.
    reborn.bHasBirth = false; // a file system without birth times
    EXPECT_TRUE(Platform::isUnchanged(byFd, reborn));
}

// What two looks at a file compare depends on what its file system keeps:
// numbers where they stay with the file, times to the file system's step.
TEST(Platform, UnchangedComparesWhatTheFileSystemKeeps)
{
    // These are the type values statfs gives for each file system.
    const uint64_t kExt4 = 0xef53, kExfat = 0x2011bab0, kFat = 0x4d44, kFuse = 0x65735546,
                   kOverlay = 0x794c7630;
    // Each row changes the second look in one or more ways. Times may differ by less than the file
    // system's step: under 10 ms on exFAT, so 9 passes and 11 fails, and under 2 s on FAT. Device
    // and inode count on ext4 and overlay but not on exFAT, FAT or FUSE; birth times count on ext4
    // but not on FUSE or overlay. The size counts wherever it is tried. When the looks come from
    // different file systems, the looser rule for numbers holds.
    struct Case {
        const char* name;
        uint64_t fileSystem;    // of both looks
        uint64_t laterSystem;   // of the second look when not 0
        bool bRenumbered;       // another device and inode
        int64_t nLaterNs;       // the second look's time, after the first's
        bool bWholeSeconds;     // the second look's time cut to whole seconds
        int64_t nGrown;         // bytes more at the second look
        bool bReborn;           // another birth time
        bool bUnchanged;
    } cases[] = {
        {"ext4, as it was", kExt4, 0, false, 0, false, 0, false, true},
        {"ext4, renumbered", kExt4, 0, true, 0, false, 0, false, false},
        {"ext4, 1 ns later", kExt4, 0, false, 1, false, 0, false, false},
        {"ext4, another birth time", kExt4, 0, false, 0, false, 0, true, false},
        {"ext4, time cut to whole seconds", kExt4, 0, false, 0, true, 0, false, true},
        {"ext4, grown", kExt4, 0, false, 0, false, 1, false, false},
        {"exFAT, renumbered", kExfat, 0, true, 0, false, 0, false, true},
        {"exFAT, renumbered, 9 ms later", kExfat, 0, true, 9000000, false, 0, false, true},
        {"exFAT, renumbered, 11 ms later", kExfat, 0, true, 11000000, false, 0, false, false},
        {"exFAT, renumbered, grown", kExfat, 0, true, 0, false, 1, false, false},
        {"FAT, renumbered, 1.9 s later", kFat, 0, true, 1900000000, false, 0, false, true},
        {"FAT, renumbered, 2.1 s later", kFat, 0, true, 2100000000, false, 0, false, false},
        {"FUSE, renumbered, another birth time", kFuse, 0, true, 0, false, 0, true, true},
        {"FUSE, renumbered, a day later", kFuse, 0, true, 86400000000000, false, 0, false,
         false},
        {"overlay, another birth time", kOverlay, 0, false, 0, false, 0, true, true},
        {"overlay, renumbered", kOverlay, 0, true, 0, false, 0, false, false},
        {"noted on exFAT, looked at on ext4", kExfat, kExt4, true, 0, false, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::FileIdentity a;
        a.device = 7;
        a.inode = 11;
        a.fileSystem = c.fileSystem;
        a.size = 1000;
        a.modifiedSec = 1700000000;
        a.modifiedNsec = 123456789;
        a.bHasBirth = true;
        a.bornSec = 1600000000;
        Platform::FileIdentity b = a;
        if (c.laterSystem)
            b.fileSystem = c.laterSystem;
        if (c.bRenumbered) {
            b.device = 8;
            b.inode = 12;
        }
        // Carries into the seconds, so the nanoseconds stay below one second. For 1.9 s later,
        // 123456789 + 1900000000 = 2023456789, which gives 2 s more and 23456789 ns.
        const int64_t nAt = a.modifiedNsec + c.nLaterNs;
        b.modifiedSec = a.modifiedSec + nAt / 1000000000;
        b.modifiedNsec = nAt % 1000000000;
        // Comes after the shift, as it stands for a file system that kept the time but dropped its
        // fraction.
        if (c.bWholeSeconds)
            b.modifiedNsec = 0;
        b.size += c.nGrown;
        if (c.bReborn)
            b.bornNsec = 1;
        EXPECT_EQ(c.bUnchanged, Platform::isUnchanged(a, b));
        // The order of the two looks must not matter, which the row with two file systems puts to
        // the test.
        EXPECT_EQ(c.bUnchanged, Platform::isUnchanged(b, a));
    }
}

namespace {

// Makes a look appear to come from exFAT with another inode, and leaves size and times as they
// were found.
void MarkFiltered(Platform::FileIdentity& identity)
{
    identity.inode = 4242;
    identity.fileSystem = 0x2011bab0;
}

} // namespace

// The looks give the file system's type, and a test can stand in for the
// file system.
TEST(Platform, IdentityGivesTheFileSystemAndCanBeFiltered)
{
    KavroTest::TempDir dir("platform_fs");
    const std::string path = dir.file("a.bin");
    WriteAll(path, "12345");
    struct statfs sf;
    ASSERT_EQ(0, statfs(dir.path().c_str(), &sf));
    Platform::FileIdentity byName, folder;
    ASSERT_TRUE(Platform::identityOfName(path.c_str(), byName));
    EXPECT_EQ(uint64_t(sf.f_type), byName.fileSystem);
    // Takes the path of a file and describes the folder that holds it, as the inode check below
    // shows. That folder must exist: for "gone/a.bin" the call fails with ENOENT.
    ASSERT_TRUE(Platform::identityOfFolder(path.c_str(), folder));
    struct stat st;
    ASSERT_EQ(0, stat(dir.path().c_str(), &st));
    EXPECT_EQ(uint64_t(st.st_ino), folder.inode);
    EXPECT_EQ(uint64_t(sf.f_type), folder.fileSystem);
    EXPECT_FALSE(Platform::identityOfFolder(dir.file("gone/a.bin").c_str(), folder));
    EXPECT_EQ(ENOENT, errno);

    // Replacing returns the filter that was set before, so null here shows that none was left over
    // from another test.
    EXPECT_EQ(nullptr, Platform::replaceFileIdentityFilter(&MarkFiltered));
    Platform::FileIdentity filtered;
    ASSERT_TRUE(Platform::identityOfName(path.c_str(), filtered));
    // Takes the filter out before the append open below, which has to see the file's real numbers
    // to match the earlier look.
    EXPECT_EQ(&MarkFiltered, Platform::replaceFileIdentityFilter(nullptr));
    EXPECT_EQ(4242u, filtered.inode);
    EXPECT_EQ(byName.size, filtered.size);
    EXPECT_FALSE(Platform::fileSystemKind(filtered.fileSystem).bStableNumbers);
    // Without numbers, the same size and time is all a look can tell.
    EXPECT_TRUE(Platform::isUnchanged(byName, filtered));
    // One byte more is a change even where the numbers count for nothing.
    filtered.size += 1;
    EXPECT_FALSE(Platform::isUnchanged(byName, filtered));

    // The append open reads too: the caller checks the bytes it knows.
    int fd = Platform::openSameFileToAppend(path.c_str(), byName);
    ASSERT_GE(fd, 0);
    char buf[5];
    EXPECT_EQ(5, pread(fd, buf, 5, 0));
    close(fd);
}

TEST(FlexString, KeepsShortAndLongTexts)
{
    Infra::flex_string shortText("abc");
    Infra::flex_string longText(std::string(100, 'x').c_str());
    // Three characters and three more; the comparison below also needs the text to end in a zero
    // after the append.
    shortText += "def";
    EXPECT_STREQ(shortText.c_str(), "abcdef");
    EXPECT_EQ(longText.size(), 100u);
}
