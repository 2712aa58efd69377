// The test machinery every suite relies on: fixtures made by ffmpeg shared
// between the names that ask for the same command line, and, when several
// tests share a process, the time limit of a single test and the environment
// of the programs a test starts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "common/TestMedia.h"
#include "common/TestTimeLimit.h"

namespace {

ino_t inodeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Two names with one command line are one file made once; another command
// line is a file of its own; a name that exists is left as it is.
TEST(TestFixtureMedia, SameCommandLineMakesOneFileForEveryName)
{
    // A tag of this run's own, so that the shared file starts absent.
    const std::string tag = "comment=" + std::to_string(getpid()) + "_" +
                            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=32x32:rate=5",
                                           "-t", "0.4", "-metadata", tag, "-c:v", "mpeg4"};
    const std::vector<std::string> other = [&] {
        std::vector<std::string> changed = args;
        changed.back() = "mjpeg";
        return changed;
    }();
    const std::string stem = "shared_check_" + std::to_string(getpid());
    const std::string first = stem + "_a.avi", second = stem + "_b.avi", third = stem + "_c.avi";
    const std::string shared = KavroTest::sharedMediaPath(first, args);
    ASSERT_EQ(shared, KavroTest::sharedMediaPath(second, args));
    ASSERT_NE(shared, KavroTest::sharedMediaPath(third, other));
    // The extension picks ffmpeg's muxer, so it is part of the file's identity.
    ASSERT_NE(shared, KavroTest::sharedMediaPath(stem + ".mkv", args));
    ASSERT_EQ(0, inodeOf(shared));

    const std::string a = KavroTest::makeMedia(first, args);
    const std::string b = KavroTest::makeMedia(second, args);
    const std::string c = KavroTest::makeMedia(third, other);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    ASSERT_FALSE(c.empty());
    EXPECT_NE(0, inodeOf(a));
    EXPECT_EQ(inodeOf(shared), inodeOf(a));
    EXPECT_EQ(inodeOf(a), inodeOf(b));
    EXPECT_NE(inodeOf(a), inodeOf(c));
    EXPECT_EQ("mpeg4", KavroTest::probeMedia(b).first("video")->codec);
    EXPECT_EQ("mjpeg", KavroTest::probeMedia(c).first("video")->codec);
    EXPECT_EQ("", KavroTest::decodeErrors(b));

    // A name that is there already is not replaced by another command's file.
    EXPECT_EQ(c, KavroTest::makeMedia(third, args));
    EXPECT_NE(inodeOf(a), inodeOf(c));

    for (const std::vector<std::string>* used : {&args, &other})
        for (const std::string& name : {first, third}) {
            const std::string path = KavroTest::sharedMediaPath(name, *used);
            unlink(path.c_str());
            unlink((path + ".lock").c_str());
        }
    for (const std::string& path : {a, b, c})
        unlink(path.c_str());
}

// What the watchdog reports after a sequence of test starts and ends: only a
// test still running at its deadline, named as the last start named it.
TEST(TestTimeLimit, NamesOnlyATestStillRunningAtItsDeadline)
{
    struct Row {
        std::vector<std::string> starts; // each start but the last one ends first when bEnd
        bool bEnd;
        std::string expected;
    };
    const Row rows[] = {
        {{"Suite.Alone"}, false, "Suite.Alone"},
        {{"Suite.Ended", "Suite.Next"}, true, "Suite.Next"},
        // A start without an end (a test that stopped short) gives way to the next.
        {{"Suite.Replaced", "Suite.Last"}, false, "Suite.Last"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        auto reported = std::make_shared<std::promise<std::string>>();
        auto count = std::make_shared<int>(0);
        // The watching thread outlives the test: the watchdog is never freed.
        static std::vector<KavroTest::TestWatchdog*> keep;
        keep.push_back(new KavroTest::TestWatchdog(
            std::chrono::milliseconds(200), [reported, count](const std::string& test) {
                if ((*count)++ == 0)
                    reported->set_value(test);
            }));
        KavroTest::TestWatchdog& dog = *keep.back();
        for (size_t i = 0; i < row.starts.size(); ++i) {
            dog.Start(row.starts[i]);
            if (row.bEnd && i + 1 < row.starts.size())
                dog.End();
        }
        std::future<std::string> name = reported->get_future();
        ASSERT_EQ(std::future_status::ready, name.wait_for(std::chrono::seconds(60)));
        EXPECT_EQ(row.expected, name.get());
    }
}

// A test that ends in time is not reported, while the next one that overruns
// is, its deadline measured from its own start.
TEST(TestTimeLimit, EndedTestIsNotReported)
{
    static std::promise<std::string>* reported = nullptr;
    reported = new std::promise<std::string>;
    std::future<std::string> name = reported->get_future();
    static KavroTest::TestWatchdog* dog = nullptr;
    dog = new KavroTest::TestWatchdog(std::chrono::milliseconds(300),
                                      [](const std::string& test) { reported->set_value(test); });
    dog->Start("Suite.InTime");
    dog->End();
    EXPECT_EQ(std::future_status::timeout, name.wait_for(std::chrono::milliseconds(900)));
    const auto started = std::chrono::steady_clock::now();
    dog->Start("Suite.Late");
    ASSERT_EQ(std::future_status::ready, name.wait_for(std::chrono::seconds(60)));
    EXPECT_EQ("Suite.Late", name.get());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
}

// A test that runs its own program again for one named test gets that test:
// the shard its process runs is not passed on.
TEST(TestShardEnvironment, ShardIsNotPassedOnToStartedPrograms)
{
    EXPECT_EQ(nullptr, getenv("GTEST_TOTAL_SHARDS"));
    EXPECT_EQ(nullptr, getenv("GTEST_SHARD_INDEX"));
}

} // namespace
