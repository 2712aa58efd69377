// The task trace: the trace fill, the four line kinds byte for byte, their
// conditions, the loop names and the cost texts.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/AppUtils.h"
#include "app/task/ZBConcreteTask.h"

using namespace TamborixBase;

namespace {

// Target of the traced tasks. It keeps the sum of both arguments, so 40 and 2 show up as 42 once a
// task has really run.
struct Window {
    void SetPos(int percent, int extra) { last = percent + extra; }
    int last = 0;
};

// Each bracket is three bytes long, which counts wherever a line's length is checked in bytes.
const char kOpen[] = "\xE3\x80\x90"; // the corner brackets around the two name columns
const char kClose[] = "\xE3\x80\x91";

// Builds the part that starts each trace line. The task pointer is only printed, never followed,
// so this may be called after the task is gone.
std::string Head(const void* task, const char* loop, const char* label)
{
    char address[64];
    snprintf(address, sizeof(address), "%p", task);
    char column[2][32];
    // Pads or cuts to exactly 15 characters: "ML_MAIN" gets eight blanks behind it.
    snprintf(column[0], sizeof(column[0]), "%-15.15s", loop);
    snprintf(column[1], sizeof(column[1]), "%-15.15s", label);
    return std::string("[TaskInfo--") + address + "]--|" + kOpen + column[0] + kClose + "|" +
           kOpen + column[1] + kClose + "|";
}

// The fill itself writes the PostMessage line, before any Run, so a TraceCapture must exist before
// this is called. Loop id 1 is what puts "ML_MAIN" in the lines.
std::shared_ptr<CZBTask> MakeLabelled(const std::shared_ptr<Window>& window, int nLevel,
                                      const char* szFunction)
{
    std::shared_ptr<CZBTask> task = MakeTask(&Window::SetPos, window, 40, 2);
    SetTaskTrace(task, 1, "Convert.cpp", 321, szFunction, "VOZEZuvarad", nLevel);
    return task;
}

} // namespace

TEST(TaskTraceTest, SwitchedOffTheFillLeavesTheTaskAndNothingIsWritten)
{
    SetTaskTraceEnabled(0);
    auto window = std::make_shared<Window>();
    std::shared_ptr<CZBTask> task = MakeTask(&Window::SetPos, window, 1, 2);
    SetTaskTrace(task, 1, "file", 7, "fn", "module", 1);
    EXPECT_EQ(0, task->GetLine());
    EXPECT_EQ("", task->GetFunction());
    EXPECT_EQ("UNKNOWN", std::string(task->GetLoopName()));
    EXPECT_EQ(1, task->GetLevel());
}

TEST(TaskTraceTest, LevelOneWritesPostMessageAndExecuteCostLinesExactly)
{
    KavroTest::TraceCapture capture(1);
    auto window = std::make_shared<Window>();
    std::shared_ptr<CZBTask> task = MakeLabelled(window, 1, "&CMainFrameEventImp::SetPos");
    const void* address = task.get();
    task->Run();
    // Dropping the last reference before the lines are read would bring a Destroy line into the
    // capture; at level 1 there must be none.
    task.reset();
    EXPECT_EQ(42, window->last);

    auto lines = capture.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(Head(address, "ML_MAIN", "PostMessage") +
                  "             |<&CMainFrameEventImp::SetPos> called by <VOZEZuvarad> at file "
                  "Convert.cpp, line 321.\n",
              lines[0]);
    // The time differs from run to run, so only its shape is checked: 13 characters, ten for the
    // number and three for " ms". The size is asserted first because substr throws when it starts
    // past the end.
    std::string head = Head(address, "ML_MAIN", "Execute Cost");
    ASSERT_EQ(head.size() + 13 + std::string("|<&CMainFrameEventImp::SetPos>.\n").size(),
              lines[1].size());
    EXPECT_EQ(head, lines[1].substr(0, head.size()));
    std::string cost = lines[1].substr(head.size(), 13);
    EXPECT_EQ(" ms", cost.substr(10));
    EXPECT_NE(std::string::npos, cost.find('.'));
    EXPECT_EQ("|<&CMainFrameEventImp::SetPos>.\n", lines[1].substr(head.size() + 13));
}

TEST(TaskTraceTest, LevelTwoAddsQueueCostAndDestroyLines)
{
    KavroTest::TraceCapture capture(2);
    auto window = std::make_shared<Window>();
    std::shared_ptr<CZBTask> task = MakeLabelled(window, 2, "fn");
    const void* address = task.get();
    task->Run();
    task.reset();

    auto lines = capture.lines();
    ASSERT_EQ(4u, lines.size());
    // Only the heads are compared here, which fixes the order of the lines: Run writes the queue
    // cost before the execute cost.
    EXPECT_EQ(Head(address, "ML_MAIN", "PostMessage"),
              lines[0].substr(0, Head(address, "ML_MAIN", "PostMessage").size()));
    EXPECT_EQ(Head(address, "ML_MAIN", "Queue Cost"),
              lines[1].substr(0, Head(address, "ML_MAIN", "Queue Cost").size()));
    EXPECT_EQ(Head(address, "ML_MAIN", "Execute Cost"),
              lines[2].substr(0, Head(address, "ML_MAIN", "Execute Cost").size()));
    // Destroy has no cost to show, so blanks fill that column.
    EXPECT_EQ(Head(address, "ML_MAIN", "Destroy") + "             |<fn>.\n", lines[3]);
}

TEST(TaskTraceTest, TaskAboveTheTraceLevelWritesNothing)
{
    KavroTest::TraceCapture capture(1);
    auto window = std::make_shared<Window>();
    // A task's level must not exceed the trace level: 2 against 1 silences even the line written
    // by the fill.
    std::shared_ptr<CZBTask> task = MakeLabelled(window, 2, "fn");
    task->Run();
    task.reset();
    EXPECT_TRUE(capture.lines().empty());
}

TEST(TaskTraceTest, OverlongLineIsCutToItsBuffer)
{
    KavroTest::TraceCapture capture(1);
    auto window = std::make_shared<Window>();
    std::string longName(400, 'f');
    std::shared_ptr<CZBTask> task = MakeLabelled(window, 1, longName.c_str());
    const void* address = task.get();
    auto lines = capture.lines();
    ASSERT_EQ(1u, lines.size());
    std::string full =
        Head(address, "ML_MAIN", "PostMessage") + "             |<" + longName + "> called by";
    // The cut falls inside the name and takes the closing newline with it. With a 14-character
    // address the head is 73 bytes and the blanks with "|<" 15 more, leaving room for 167 of the
    // 400 letters.
    EXPECT_EQ(255u, lines[0].size());
    EXPECT_EQ(full.substr(0, 255), lines[0]);
}

TEST(TaskTraceTest, LoopNamesByIdAndCostTexts)
{
    // Only ids 1 to 4 have names; 0 and the ids above 4 fall back to "UNKNOWN".
    struct Case {
        int id;
        const char* name;
    } cases[] = {{0, "UNKNOWN"}, {1, "ML_MAIN"}, {2, "ML_HELPER"}, {3, "ML_SDK"},
                 {4, "ML_LOG"},  {5, "UNKNOWN"}, {6, "UNKNOWN"},   {7, "UNKNOWN"}};
    auto window = std::make_shared<Window>();
    std::shared_ptr<CZBTask> task = MakeTask(&Window::SetPos, window, 0, 0);
    for (const Case& c : cases) {
        task->SetLoopId(c.id);
        EXPECT_STREQ(c.name, task->GetLoopName()) << c.id;
    }

    char text[32];
    // Costs are given in clock ticks: 0.003456 seconds' worth is 3.456 ms, rounded to two decimals
    // as 3.46.
    detail::FormatTaskCost(static_cast<int64_t>(0.003456 * CTaskBase::Frequency()), text);
    EXPECT_STREQ("3.46 ms", text);
    detail::FormatTaskCost(0, text);
    EXPECT_STREQ("0.00 ms", text);
}
