#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>
#include <thread>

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

TEST(FlexString, KeepsShortAndLongTexts)
{
    Infra::flex_string shortText("abc");
    Infra::flex_string longText(std::string(100, 'x').c_str());
    shortText += "def";
    EXPECT_STREQ(shortText.c_str(), "abcdef");
    EXPECT_EQ(longText.size(), 100u);
}
