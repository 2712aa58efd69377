// The command-line converter over batches as users run them at scale and
// side by side: thousands of tasks in one batch, two batches writing into one
// folder, two runs sharing one report, a recursive batch whose output folder
// lies among its sources, and reruns after an interrupt or a kill that leave
// one output per source (in the optimised tree).
#include <gtest/gtest.h>

#include <QDir>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "ConvertTestSupport.h"

using namespace CliTest;
using namespace ConvertTest;

namespace {

// A transport stream of one picture: the cheapest task there is.
std::string OnePictureTs()
{
    return KavroTest::makeMedia("cli_one_picture.ts",
                                {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t",
                                 "0.04", "-c:v", "libx264", "-g", "25", "-preset", "veryfast",
                                 "-pix_fmt", "yuv420p", "-an", "-f", "mpegts"});
}

// nCount hard links to strFile named <prefix>N.ts in strFolder (made).
bool LinkCopies(const std::string& strFile, const std::string& strFolder, const std::string& strPrefix,
                int nCount)
{
    if (!QDir().mkpath(QString::fromStdString(strFolder)))
        return false;
    for (int i = 1; i <= nCount; ++i)
        if (::link(strFile.c_str(), (strFolder + "/" + strPrefix + std::to_string(i) + ".ts").c_str()) != 0)
            return false;
    return true;
}

// The names in a folder.
std::set<std::string> Names(const std::string& strFolder)
{
    std::set<std::string> names;
    if (DIR* pDir = ::opendir(strFolder.c_str())) {
        while (dirent* pEntry = ::readdir(pDir)) {
            const std::string strName = pEntry->d_name;
            if (strName != "." && strName != "..")
                names.insert(strName);
        }
        ::closedir(pDir);
    }
    return names;
}

// The ended events of a run, by task number.
std::map<int, std::map<std::string, std::string>> Ended(const std::string& strOut)
{
    std::map<int, std::map<std::string, std::string>> ended;
    for (const auto& event : JsonEvents(strOut))
        if (event.count("event") && event.at("event") == "ended")
            ended[std::atoi(event.at("task").c_str())] = event;
    return ended;
}

// Whether the run told task nTask's progress at nPercent or more.
bool Reached(const std::string& strOut, int nTask, int nPercent)
{
    for (const auto& event : JsonEvents(strOut))
        if (event.at("event") == "progress" && std::atoi(event.at("task").c_str()) == nTask &&
            std::atoi(event.at("percent").c_str()) >= nPercent)
            return true;
    return false;
}

// Whether the report at strReport names strOutput as an output.
bool ReportNames(const std::string& strReport, const std::string& strOutput)
{
    return ReadWhole(strReport).find("\"" + strOutput + "\"") != std::string::npos;
}

int PercentAt(const std::string& strSource, uint64_t nByte)
{
    struct stat st;
    return ::stat(strSource.c_str(), &st) == 0 && st.st_size > 0
               ? int(nByte * 100 / uint64_t(st.st_size))
               : 100;
}

} // namespace

class CommandLineBatches : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(CliPath().empty()) << "the program was not built"; }
    KavroTest::TempDir m_dir{"cli_batches"};
};

// Every task converts however long the batch: a task holds its converter
// (and the convertor's handle) only while it runs.
TEST_F(CommandLineBatches, FiveThousandTasksAllFinish)
{
    const std::string strTiny = OnePictureTs();
    ASSERT_FALSE(strTiny.empty());
    const int nTasks = 5000;
    const std::string strSources = m_dir.file("sources");
    ASSERT_TRUE(LinkCopies(strTiny, strSources, "t", nTasks));
    const std::string strOut = m_dir.file("out");
    CliResult r = RunCli({"-q", "-f", "ts", "-o", strOut, "-j", "4", "--json", strSources});
    EXPECT_EQ(0, r.nStatus) << r.err.substr(0, 2000);
    const auto ended = Ended(r.out);
    EXPECT_EQ(size_t(nTasks), ended.size());
    int nFinished = 0;
    for (const auto& task : ended)
        nFinished += task.second.at("state") == "finished";
    EXPECT_EQ(nTasks, nFinished);
    EXPECT_EQ(size_t(nTasks), Names(strOut).size());
}

// A long batch's report lists every task once, in the batch's order,
// whatever order the tasks end in: each ended one as it ended, each one not
// begun as waiting, also when an interrupt stops the batch midway (the
// sources recognised by then); a rerun reads that report and completes the
// batch without converting again what was finished.
TEST_F(CommandLineBatches, ReportListsEveryTaskOnceInTheBatchOrder)
{
    const std::string strTiny = OnePictureTs();
    ASSERT_FALSE(strTiny.empty());
    const int nTasks = 1500;
    const std::string strSources = m_dir.file("sources");
    ASSERT_TRUE(LinkCopies(strTiny, strSources, "t", nTasks));
    for (bool bInterrupt : {false, true}) {
        SCOPED_TRACE(bInterrupt ? "interrupted" : "whole");
        const std::string strOut = m_dir.file(bInterrupt ? "out_interrupted" : "out_whole");
        const std::string strReport = m_dir.file(bInterrupt ? "interrupted.json" : "whole.json");
        CliCall call;
        call.args = {"-q",          "-f",      "ts",     "-o",      strOut, "-j", "4",
                     "--json", "--report", strReport, strSources};
        if (bInterrupt)
            call.onOutput = [](pid_t pid, const std::string& out) {
                size_t nEnded = 0;
                for (size_t n = out.find("\"event\":\"ended\""); n != std::string::npos;
                     n = out.find("\"event\":\"ended\"", n + 1))
                    ++nEnded;
                if (nEnded < 100)
                    return false;
                ::kill(pid, SIGINT);
                return true;
            };
        CliResult r = RunCli(call);
        EXPECT_EQ(bInterrupt ? 130 : 0, r.nStatus) << r.err.substr(0, 2000);
        const auto ended = Ended(r.out);
        std::string strError;
        auto pReport = ParseJsonDoc(ReadWhole(strReport), strError);
        ASSERT_TRUE(pReport) << strError;
        const std::vector<JsonView> tasks = (*pReport)["tasks"].items();
        if (bInterrupt) {
            ASSERT_GT(tasks.size(), ended.size());
            ASSERT_LE(tasks.size(), size_t(nTasks));
        } else {
            ASSERT_EQ(size_t(nTasks), tasks.size());
        }
        std::set<std::string> sources;
        size_t nWaiting = 0;
        for (size_t i = 0; i < tasks.size(); ++i) {
            const JsonView& task = tasks[i];
            ASSERT_EQ(std::to_string(i + 1), task["task"].text());
            sources.insert(task["source"]["path"].text());
            const std::string strState = task["state"].text();
            auto it = ended.find(int(i + 1));
            if (it == ended.end()) {
                // Not begun: nothing known of it beyond its source.
                EXPECT_EQ("waiting", strState) << i + 1;
                EXPECT_TRUE(task["output"].isNull());
                EXPECT_TRUE(task["source"]["sha256"].isNull());
                EXPECT_TRUE(task["started"].isNull());
                EXPECT_EQ("0", task["hashReadBack"]["source"].text());
                ++nWaiting;
                continue;
            }
            EXPECT_EQ(it->second.at("state"), strState) << i + 1;
            if (strState == "finished") {
                EXPECT_EQ(64u, task["output"]["sha256"].text().size()) << i + 1;
                EXPECT_EQ(it->second.at("output"), task["output"]["path"].text());
            }
        }
        EXPECT_EQ(tasks.size(), sources.size());
        if (!bInterrupt) {
            EXPECT_EQ(size_t(nTasks), ended.size());
            continue;
        }
        EXPECT_GT(nWaiting, 0u);
        size_t nFinished = 0;
        for (const auto& task : ended)
            nFinished += task.second.at("state") == "finished";
        // The rerun: what was finished is told finished again, unconverted.
        call.onOutput = nullptr;
        CliResult again = RunCli(call);
        EXPECT_EQ(0, again.nStatus) << again.err.substr(0, 2000);
        const auto endedAgain = Ended(again.out);
        EXPECT_EQ(size_t(nTasks), endedAgain.size());
        size_t nSkipped = 0;
        for (const auto& task : endedAgain) {
            EXPECT_EQ("finished", task.second.at("state")) << task.first;
            nSkipped += task.second.at("skipped") == "true";
        }
        EXPECT_EQ(nFinished, nSkipped);
    }
}

// Two batches into one folder, their sources named alike (two cameras
// naming by date): a name the other batch took meanwhile sends the task to
// the next free name, and every task of both finishes into a file of its own.
TEST_F(CommandLineBatches, TwoBatchesIntoOneFolderKeepEveryOutput)
{
    const std::string strTiny = OnePictureTs();
    ASSERT_FALSE(strTiny.empty());
    const int nTasks = 40;
    const std::string strOut = m_dir.file("shared");
    ASSERT_TRUE(LinkCopies(strTiny, m_dir.file("camera1"), "d", nTasks));
    ASSERT_TRUE(LinkCopies(strTiny, m_dir.file("camera2"), "d", nTasks));
    auto run = [&](const std::string& strCamera) {
        return RunCli({"-f", "ts", "-o", strOut, "-j", "4", "--json", m_dir.file(strCamera)});
    };
    auto first = std::async(std::launch::async, run, "camera1");
    auto second = std::async(std::launch::async, run, "camera2");
    std::set<std::string> outputs;
    for (CliResult r : {first.get(), second.get()}) {
        EXPECT_EQ(0, r.nStatus) << r.err;
        const auto ended = Ended(r.out);
        EXPECT_EQ(size_t(nTasks), ended.size());
        for (const auto& task : ended) {
            EXPECT_EQ("finished", task.second.at("state")) << task.second.at("reason");
            EXPECT_TRUE(outputs.insert(task.second.at("output")).second)
                << "two tasks told one output: " << task.second.at("output");
        }
    }
    EXPECT_EQ(size_t(2 * nTasks), Names(strOut).size());
}

// One report, two runs: the second refuses while the first runs (a usage
// error), and the first's account stays whole; sources read from standard
// input make a batch of their own, whose report another list cannot take.
TEST_F(CommandLineBatches, ReportIsOneRunsAtATime)
{
    const std::string strLarge = SourceLargeTs();
    const std::string strTiny = OnePictureTs();
    ASSERT_FALSE(strLarge.empty());
    ASSERT_FALSE(strTiny.empty());
    const std::string strSources = m_dir.file("sources");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strSources)));
    ASSERT_TRUE(CopyFile(strLarge, strSources + "/a.ts"));
    const std::string strOut = m_dir.file("out");
    const std::string strReport = m_dir.file("report.json");
    const std::vector<std::string> args = {"-f",       "ts",      "-o",     strOut, "-j", "1",
                                           "--report", strReport, "--json", strSources};
    CliCall first;
    first.args = args;
    first.env = {"KAVRO_TEST_HOLD_AT_BYTE=1000000"};
    CliResult second;
    const int nHeld = PercentAt(strSources + "/a.ts", 1000000);
    first.onOutput = [&](pid_t pid, const std::string& out) {
        if (!Reached(out, 1, nHeld))
            return false;
        second = RunCli(args);
        ::kill(pid, SIGINT);
        return true;
    };
    CliResult r = RunCli(first);
    EXPECT_EQ(130, r.nStatus) << r.err;
    EXPECT_EQ(2, second.nStatus) << second.err;
    EXPECT_NE(std::string::npos, second.err.find("in use by another run")) << second.err;
    EXPECT_TRUE(ReportNames(strReport, strOut + "/a.ts"));

    // Taken in turn: the rerun goes on in the first run's output.
    r = RunCli(args);
    EXPECT_EQ(0, r.nStatus) << r.err;
    auto ended = Ended(r.out);
    ASSERT_EQ(1u, ended.size()) << r.out;
    EXPECT_EQ("true", ended.at(1).at("resumed"));
    EXPECT_EQ(std::set<std::string>{"a.ts"}, Names(strOut));

    // Two lists on standard input are two batches.
    const std::string strListed = m_dir.file("listed");
    ASSERT_TRUE(LinkCopies(strTiny, strListed, "s", 2));
    const std::string strListReport = m_dir.file("listed.json");
    CliCall listOne;
    listOne.args = {"-f", "ts", "-o", m_dir.file("listed_out"), "--report", strListReport, "-"};
    listOne.strStdin = strListed + "/s1.ts\n";
    EXPECT_EQ(0, RunCli(listOne).nStatus);
    const std::string strAccount = ReadWhole(strListReport);
    CliCall listTwo = listOne;
    listTwo.strStdin = strListed + "/s2.ts\n";
    r = RunCli(listTwo);
    EXPECT_EQ(2, r.nStatus) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("belongs to another batch")) << r.err;
    EXPECT_EQ(strAccount, ReadWhole(strListReport));
    // The same list again is the same batch: nothing converts again.
    r = RunCli(listOne);
    EXPECT_EQ(0, r.nStatus) << r.err;
    EXPECT_EQ(std::set<std::string>{"s1.ts"}, Names(m_dir.file("listed_out")));
}

// -r over a tree that holds the batch's own output folder: the outputs are
// never sources, run after run.
TEST_F(CommandLineBatches, RecursiveBatchNeverConvertsItsOwnOutputs)
{
    const std::string strTiny = OnePictureTs();
    ASSERT_FALSE(strTiny.empty());
    const std::string strTree = m_dir.file("tree");
    ASSERT_TRUE(LinkCopies(strTiny, strTree + "/camera", "tiny", 1));
    const std::string strOut = strTree + "/out";
    const std::string strReport = m_dir.file("report.json");
    for (bool bReport : {false, true}) {
        SCOPED_TRACE(bReport ? "with a report" : "without one");
        for (int nRun = 0; nRun < 3; ++nRun) {
            std::vector<std::string> args = {"-r", "-f", "ts", "-o", strOut, "--json", strTree};
            if (bReport)
                args.insert(args.begin(), {"--report", strReport});
            CliResult r = RunCli(args);
            EXPECT_EQ(0, r.nStatus) << r.err;
            const auto ended = Ended(r.out);
            ASSERT_EQ(1u, ended.size()) << r.out;
            EXPECT_EQ(strTree + "/camera/tiny1.ts", ended.at(1).at("source"));
        }
        for (const std::string& strName : Names(strOut))
            EXPECT_EQ(std::string::npos, strName.find(")(")) << strName;
    }
    // Without the report each run made one new output; with it, none.
    EXPECT_EQ((std::set<std::string>{"tiny1.ts", "tiny1(1).ts", "tiny1(2).ts", "tiny1(3).ts"}),
              Names(strOut));
}

// A rerun after any end leaves one output per source: a resumed task
// interrupted while it still waited for its turn, and a batch killed while a
// task converted, go on in (TS) or replace (MP4) their own files.
TEST_F(CommandLineBatches, RerunAfterAnInterruptOrAKillKeepsOneOutputPerSource)
{
    const std::string strLarge = SourceLargeTs();
    ASSERT_FALSE(strLarge.empty());
    const std::string strEpoch = "SOURCE_DATE_EPOCH=1700000000";
    const int nHeld = PercentAt(strLarge, 1000000);

    // Interrupted while a resumed task waits: a1 and a2 both left cut, then
    // a1 resumed and interrupted again while a2 waits behind it.
    {
        const std::string strSources = m_dir.file("waiting");
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strSources)));
        ASSERT_TRUE(CopyFile(strLarge, strSources + "/a1.ts"));
        ASSERT_TRUE(CopyFile(strLarge, strSources + "/a2.ts"));
        const std::string strOut = m_dir.file("waiting_out");
        const std::string strReport = m_dir.file("waiting.json");
        auto args = [&](const char* szJobs) {
            return std::vector<std::string>{"-f",       "ts",      "-o",     strOut, "-j", szJobs,
                                            "--report", strReport, "--json", strSources};
        };
        CliCall call;
        call.env = {strEpoch, "KAVRO_TEST_HOLD_AT_BYTE=1000000"};
        call.args = args("2");
        call.onOutput = [&](pid_t pid, const std::string& out) {
            if (!Reached(out, 1, nHeld) || !Reached(out, 2, nHeld))
                return false;
            ::kill(pid, SIGINT);
            return true;
        };
        ASSERT_EQ(130, RunCli(call).nStatus);
        call.args = args("1");
        call.onOutput = [&](pid_t pid, const std::string& out) {
            if (!Reached(out, 1, nHeld))
                return false;
            ::kill(pid, SIGINT);
            return true;
        };
        CliResult r = RunCli(call);
        ASSERT_EQ(130, r.nStatus) << r.err;
        EXPECT_TRUE(ReportNames(strReport, strOut + "/a2.ts")) << ReadWhole(strReport);
        r = RunCli(args("1"), {strEpoch});
        EXPECT_EQ(0, r.nStatus) << r.err;
        const auto ended = Ended(r.out);
        ASSERT_EQ(2u, ended.size()) << r.out;
        for (const auto& task : ended) {
            EXPECT_EQ("finished", task.second.at("state"));
            EXPECT_EQ("true", task.second.at("resumed"));
        }
        EXPECT_EQ((std::set<std::string>{"a1.ts", "a2.ts"}), Names(strOut));
        ASSERT_EQ(0, RunCli({"-f", "ts", "-o", m_dir.file("whole"), strLarge}, {strEpoch}).nStatus);
        const std::string strWhole = ReadWhole(m_dir.file("whole") + "/" +
                                               strLarge.substr(strLarge.rfind('/') + 1));
        ASSERT_FALSE(strWhole.empty());
        EXPECT_TRUE(ReadWhole(strOut + "/a2.ts") == strWhole);
    }

    // Killed while the first task converts: the rerun goes on in the TS, and makes the MP4 again under
    // its own name.
    for (const char* szFormat : {"ts", "mp4"}) {
        SCOPED_TRACE(szFormat);
        const std::string strSources = m_dir.file(std::string("killed_") + szFormat);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strSources)));
        ASSERT_TRUE(CopyFile(strLarge, strSources + "/a.ts"));
        ASSERT_TRUE(CopyFile(strLarge, strSources + "/b.ts"));
        const std::string strOut = m_dir.file(std::string("killed_out_") + szFormat);
        const std::string strReport = m_dir.file(std::string("killed_") + szFormat + ".json");
        const std::string strOutput = strOut + "/a." + szFormat;
        const std::vector<std::string> args = {"-f",       szFormat,  "-o",     strOut, "-j", "1",
                                               "--report", strReport, "--json", strSources};
        CliCall call;
        call.args = args;
        // Held after 6 of its 16 MB: the writers have written frames of both streams.
        call.env = {strEpoch, "KAVRO_TEST_HOLD_AT_BYTE=6000000"};
        const int nLate = PercentAt(strLarge, 6000000);
        call.onOutput = [&](pid_t pid, const std::string& out) {
            if (!Reached(out, 1, nLate))
                return false;
            ::kill(pid, SIGKILL);
            return true;
        };
        CliResult r = RunCli(call);
        ASSERT_EQ(128 + SIGKILL, r.nStatus) << r.err;
        // Named as it was made, long before the kill.
        EXPECT_TRUE(ReportNames(strReport, strOutput)) << ReadWhole(strReport);
        struct stat cut;
        ASSERT_EQ(0, ::stat(strOutput.c_str(), &cut));
        EXPECT_GT(cut.st_size, 0);
        r = RunCli(args, {strEpoch});
        EXPECT_EQ(0, r.nStatus) << r.err;
        const auto ended = Ended(r.out);
        ASSERT_EQ(2u, ended.size()) << r.out;
        EXPECT_EQ("finished", ended.at(1).at("state"));
        EXPECT_EQ(strOutput, ended.at(1).at("output"));
        if (std::string(szFormat) == "ts") {
            EXPECT_EQ("true", ended.at(1).at("resumed"));
            EXPECT_NE("0", ended.at(1).at("outputKept"));
        }
        EXPECT_EQ((std::set<std::string>{std::string("a.") + szFormat, std::string("b.") + szFormat}),
                  Names(strOut));
        EXPECT_EQ(ProbeVideoFrames(strLarge), ProbeVideoFrames(strOutput));
        EXPECT_EQ("", KavroTest::decodeErrors(strOutput));
    }
}
