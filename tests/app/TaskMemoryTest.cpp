// What a run of many short tasks leaves behind: the rows stay, the memory of
// their conversions does not.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ConvertTestSupport.h"

using namespace ConvertTest;

namespace {

// The process's resident bytes once the allocator has given back what it can.
long long ResidentBytesTrimmed()
{
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long long nPages = 0, nResident = 0;
    statm >> nPages >> nResident;
    return nResident * sysconf(_SC_PAGESIZE);
}

// A few hundred milliseconds of small H.264 and AAC: many tasks in little time.
std::string TinySourceTs()
{
    return KavroTest::makeSmallTs("app_tiny.ts", "0.4");
}

} // namespace

class TaskMemory : public MainFrameFixture {};

TEST_F(TaskMemory, ThreeHundredEndedTasksGiveTheirMemoryBack)
{
    const std::string src = TinySourceTs();
    ASSERT_FALSE(src.empty());
    const std::string out = m_dir.file("out");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(out)));
    // The stream formats hold the most; each format is in the mix.
    const char* const kFormats[] = {"ts",  "ps", "ts",  "mp4", "ts",
                                    "flv", "ps", "avi", "jqv", "asf"};
    m_pManager->SetMaxTask(4);
    int nSources = 0;
    auto run = [&](int nTasks, std::vector<std::shared_ptr<ConvertFile>>* pItems) {
        for (int i = 0; i < nTasks; ++i) {
            // A source of its own for each task (one source gives one task
            // per format).
            const std::string one = m_dir.file("s" + std::to_string(nSources++) + ".ts");
            ASSERT_EQ(0, ::link(src.c_str(), one.c_str())) << one;
            pItems->push_back(Add(one, out, kFormats[i % 10]));
            ASSERT_TRUE(pItems->back()) << i;
        }
        ASSERT_TRUE(WaitEnded(*pItems));
    };
    // A first round sets up what the program keeps for good (codecs, caches).
    std::vector<std::shared_ptr<ConvertFile>> warm;
    ASSERT_NO_FATAL_FAILURE(run(20, &warm));
    const long long nBefore = ResidentBytesTrimmed();

    std::vector<std::shared_ptr<ConvertFile>> items;
    ASSERT_NO_FATAL_FAILURE(run(300, &items));
    QCoreApplication::processEvents();
    const long long nAfter = ResidentBytesTrimmed();

    int nFinished = 0;
    for (const auto& pItem : items) {
        nFinished += pItem->GetState() == ConvertFile::kFinished;
        EXPECT_GE(m_pFrame->FindTaskRow(pItem.get()), 0);
    }
    EXPECT_EQ(300, nFinished);
    // The rows themselves cost a few kilobytes each; a converter kept per
    // task would be hundreds.
    const long long nGrowth = nAfter - nBefore;
    RecordProperty("growth_kb", std::to_string(nGrowth / 1024));
    std::printf("resident before %lld KB, after 300 tasks %lld KB\n", nBefore / 1024,
                nAfter / 1024);
    EXPECT_LT(nGrowth, 12ll << 20) << nGrowth / 1024 << " KB more after 300 tasks";
}
