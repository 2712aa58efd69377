#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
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
    t.join();
    EXPECT_NE(other, 0);
    EXPECT_NE(other, Platform::currentThreadId());
}

TEST(Platform, CounterIsMonotonic)
{
    int64_t a = Platform::performanceCounter();
    usleep(2000);
    int64_t b = Platform::performanceCounter();
    EXPECT_GE(b - a, Platform::performanceFrequency() / 1000);
}

TEST(Platform, ProgramFolderHoldsTheProgram)
{
    std::string path = Platform::programPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path.substr(0, Platform::programFolder().size()), Platform::programFolder());
    EXPECT_EQ(access(path.c_str(), X_OK), 0);
}

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// The open for appending takes the name only while it holds the very file it
// was given; whatever else is there now is neither opened, written nor made.
TEST(Platform, AppendOpenTakesOnlyTheSameFile)
{
    enum Holds { Same, HardLinkOfSame, Other, LinkToSame, Nothing, Pipe, Folder };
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KavroTest::TempDir dir("platform_append");
        const std::string own = dir.file("own.ts");
        const std::string name = dir.file("out.ts");
        WriteAll(own, "own");
        struct stat st;
        ASSERT_EQ(0, stat(own.c_str(), &st));
        switch (c.holds) {
        case Same:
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
            ASSERT_EQ(0, mkfifo(name.c_str(), 0600));
            break;
        case Folder:
            ASSERT_EQ(0, mkdir(name.c_str(), 0700));
            break;
        }
        errno = 0;
        int fd = Platform::openSameFileToAppend(name.c_str(), st.st_dev, st.st_ino);
        if (!c.bOpens) {
            EXPECT_EQ(-1, fd);
            EXPECT_EQ(c.holds == Nothing ? ENOENT : ESTALE, errno);
            if (fd >= 0)
                close(fd);
            struct stat now;
            if (c.holds == Nothing) {
                EXPECT_NE(0, lstat(name.c_str(), &now)) << "a file was made";
            }
            if (c.holds == Other) {
                EXPECT_EQ("other", ReadAll(name));
            }
            EXPECT_EQ("own", ReadAll(own));
            continue;
        }
        ASSERT_GE(fd, 0) << strerror(errno);
        // Appends, and writes block as usual.
        EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
        ASSERT_EQ(3, write(fd, "end", 3));
        close(fd);
        EXPECT_EQ("ownend", ReadAll(name));
    }
}

TEST(FlexString, KeepsShortAndLongTexts)
{
    Infra::flex_string shortText("abc");
    Infra::flex_string longText(std::string(100, 'x').c_str());
    shortText += "def";
    EXPECT_STREQ(shortText.c_str(), "abcdef");
    EXPECT_EQ(longText.size(), 100u);
}
