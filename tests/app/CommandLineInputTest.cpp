// The command-line converter given awkward things as a user may give them: a
// report that is a pipe, a device or damaged (refused at once, in bounded
// memory), names that are not UTF-8 or hold control characters (kept exactly
// in the report, shown escaped on the terminal), files that are no
// recording, and a folder of many sources (the first task starts while the
// rest are still read). The timing tables run in the Release tree.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "app/cli/BatchJson.h"
#include "ConvertTestSupport.h"

using namespace CliTest;

namespace {

bool InputWriteBytes(const std::string& strPath, const std::string& strBytes, size_t nRepeat = 1)
{
    FILE* f = std::fopen(strPath.c_str(), "wb");
    if (!f)
        return false;
    bool bOk = true;
    for (size_t i = 0; i < nRepeat && bOk; ++i)
        bOk = std::fwrite(strBytes.data(), 1, strBytes.size(), f) == strBytes.size();
    return std::fclose(f) == 0 && bOk;
}

// Bytes no reader takes for a recording (a fixed pseudo-random run).
std::string InputNoiseBytes(size_t nBytes)
{
    std::string bytes(nBytes, '\0');
    uint32_t n = 2463534242u;
    for (char& c : bytes) {
        n ^= n << 13;
        n ^= n >> 17;
        n ^= n << 5;
        c = char(n >> 24);
    }
    return bytes;
}

// A copy under a name that need not be text (Qt's copy takes text names).
bool InputCopyBytes(const std::string& strFrom, const std::string& strTo)
{
    std::error_code error;
    return std::filesystem::copy_file(strFrom, strTo, error);
}

double InputSecondsOf(const CliResult& r)
{
    return std::chrono::duration<double>(r.ended - r.started).count();
}

std::string InputSmallTs()
{
    return KavroTest::makeSmallTs("cli_small.ts", "2");
}

// The events of one kind, by task number.
std::map<int, std::map<std::string, std::string>>
InputEventsByTask(const std::vector<std::map<std::string, std::string>>& events,
                  const char* szEvent)
{
    std::map<int, std::map<std::string, std::string>> byTask;
    for (const auto& event : events)
        if (event.count("event") && event.at("event") == szEvent)
            byTask[std::atoi(event.at("task").c_str())] = event;
    return byTask;
}

size_t InputFilesIn(const std::string& strFolder)
{
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(strFolder))
        n += entry.is_regular_file() ? 1 : 0;
    return n;
}

} // namespace

class CommandLineInput : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(CliPath().empty()) << "the program was not built"; }
    KavroTest::TempDir m_dir{"cli_input"};
};

// Timings of the optimised program, as a person meets them.
class CommandLineTiming : public CommandLineInput {};

// A report that is a pipe, a device or a large damaged file is a usage error
// at once: never waited on, never read whole, never held in memory.
TEST_F(CommandLineTiming, ReportThatIsNoFileOrIsDamagedIsRefusedAtOnce)
{
    const std::string strSource = m_dir.file("a.ts");
    ASSERT_TRUE(InputCopyBytes(InputSmallTs(), strSource));
    const std::string strFifo = m_dir.file("fifo.json");
    ASSERT_EQ(0, ::mkfifo(strFifo.c_str(), 0600));
    const std::string strDamaged = m_dir.file("damaged.json");
    const std::string head = "{\"kind\":\"videoconvert report\",\"batch\":\"x\",\"tasks\":[";
    const size_t kMiB = 1024 * 1024;
    struct Case {
        const char* name;
        std::string path;
        std::string block; // the damaged file: head, then this block 128 times
        const char* says;
    } const cases[] = {
        {"a pipe", strFifo, "", "is no regular file"},
        {"an endless device", "/dev/zero", "", "is no regular file"},
        {"an empty device", "/dev/null", "", "is no regular file"},
        {"random bytes", strDamaged, InputNoiseBytes(kMiB), "damaged"},
        {"one endless string", strDamaged, std::string(kMiB, 'x'), "damaged"},
        {"endless nesting", strDamaged, std::string(kMiB, '['), "damaged"},
        {"endless numbers", strDamaged, std::string(kMiB / 2, '1') + std::string(kMiB / 2, ','),
         "damaged"},
    };
    // What the program takes with a report that is damaged at its first byte.
    ASSERT_TRUE(InputWriteBytes(strDamaged, "}"));
    CliCall call;
    call.args = {"-f", "ts", "-o", m_dir.file("out"), "--report", strDamaged, strSource};
    call.nKillAfterMs = 20000;
    const CliResult small = RunCli(call);
    ASSERT_EQ(2, small.nStatus) << small.err;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.block.empty()) {
            const std::string strStart =
                c.block[0] == '[' || c.block[0] == '1' || c.block[0] == 'x' ? head : "";
            ASSERT_TRUE(InputWriteBytes(strDamaged, strStart + (c.block[0] == 'x' ? "\"" : "")));
            FILE* f = std::fopen(strDamaged.c_str(), "ab");
            ASSERT_NE(nullptr, f);
            for (int i = 0; i < 128; ++i)
                ASSERT_EQ(c.block.size(), std::fwrite(c.block.data(), 1, c.block.size(), f));
            std::fclose(f);
        }
        call.args = {"-f", "ts", "-o", m_dir.file("out"), "--report", c.path, strSource};
        const CliResult r = RunCli(call);
        EXPECT_EQ(2, r.nStatus) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.says)) << r.err;
        // Processor time, which the machine's other work does not stretch; a
        // pipe waited on costs none, but would be killed and fail the status.
        EXPECT_LT(r.dCpuSeconds, 1.0) << InputSecondsOf(r) << " s in all";
        // Bounded: no more than the small case's, give or take a few megabytes.
        EXPECT_LT(r.nMaxRssKiB, small.nMaxRssKiB + 16 * 1024)
            << "small report " << small.nMaxRssKiB << " KiB";
        // Nothing was converted, and the pipe or device is left as it was.
        EXPECT_FALSE(std::filesystem::exists(m_dir.file("out/a.ts")));
    }
    struct stat st;
    ASSERT_EQ(0, ::stat(strFifo.c_str(), &st));
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A name that is not UTF-8 (a file from another system) is kept byte for
// byte in the report: a rerun finds its task finished and skips it rather
// than converting it again under another name.
TEST_F(CommandLineInput, NameThatIsNotUtf8IsConvertedOnceAcrossReruns)
{
    const std::string strSources = m_dir.file("src");
    std::filesystem::create_directories(strSources);
    const std::string strName = "caf\xE9 \\x41";
    const std::string strSource = strSources + "/" + strName + ".ts";
    ASSERT_TRUE(InputCopyBytes(InputSmallTs(), strSource));
    const std::string strOut = m_dir.file("out");
    const std::string strReport = m_dir.file("report.json");
    // The first run converts it; the same command again finds its task finished.
    for (const char* szSkipped : {"false", "true"}) {
        SCOPED_TRACE(szSkipped);
        const CliResult r =
            RunCli({"-f", "ts", "-o", strOut, "--json", "--report", strReport, strSource});
        ASSERT_EQ(0, r.nStatus) << r.err;
        const auto ended = InputEventsByTask(JsonEvents(r.out), "ended");
        ASSERT_EQ(1u, ended.size()) << r.out;
        EXPECT_EQ("finished", ended.at(1).at("state"));
        EXPECT_EQ(szSkipped, ended.at(1).at("skipped"));
        std::string strBack;
        ASSERT_TRUE(ended.at(1).count("sourceEscaped")) << r.out;
        ASSERT_TRUE(UnescapedPath(ended.at(1).at("sourceEscaped"), strBack));
        EXPECT_EQ(strSource, strBack);
        EXPECT_EQ(1u, InputFilesIn(strOut)) << "converted again under another name";
        EXPECT_TRUE(std::filesystem::exists(strOut + "/" + strName + ".ts"));
    }
    // The report holds the exact bytes, escaped, beside the text form.
    std::string strError;
    auto pReport = ParseJsonDoc(ReadWhole(strReport), strError);
    ASSERT_TRUE(pReport) << strError;
    const auto tasks = (*pReport)["tasks"].items();
    ASSERT_EQ(1u, tasks.size());
    EXPECT_EQ("true", tasks[0]["skipped"].text());
    EXPECT_EQ(strSources + "/caf\\xe9 \\\\x41.ts", tasks[0]["source"]["pathEscaped"].text());
    EXPECT_EQ(strOut + "/caf\\xe9 \\\\x41.ts", tasks[0]["output"]["pathEscaped"].text());
}

// Control characters in a name (escape sequences, a line break, a bell) reach
// neither the terminal nor a log raw: they are shown escaped.
TEST_F(CommandLineInput, ControlCharactersInNamesAreShownEscaped)
{
    const std::string strName = "red\x1B[31mX\nnext\x07\xC2\x9B"
                                "2J\xFF.ts";
    const std::string strShown = "red\\x1b[31mX\\nnext\\x07\\u009b2J\\xff.ts";
    const std::string strSource = m_dir.file(strName);
    ASSERT_TRUE(InputCopyBytes(InputSmallTs(), strSource));
    for (bool bTerminal : {true, false}) {
        SCOPED_TRACE(bTerminal ? "terminal" : "file");
        CliCall call;
        call.args = {"-f", "ts", "-o", m_dir.file(bTerminal ? "out_t" : "out_f"), strSource};
        call.bTerminal = bTerminal;
        const CliResult r = RunCli(call);
        ASSERT_EQ(0, r.nStatus) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(strShown + ": Conversion finished.")) << r.err;
        for (const char* szRaw : {"\x1B[31m", "X\nnext", "\x07", "\xC2\x9B", "\xFF"})
            EXPECT_EQ(std::string::npos, r.err.find(szRaw)) << r.err;
    }
    // A usage error naming such a file escapes it too.
    const CliResult r = RunCli({"-f", "ts", "-o", m_dir.file("out"), m_dir.file("gone\x1B[2J")});
    EXPECT_EQ(2, r.nStatus);
    EXPECT_NE(std::string::npos, r.err.find("gone\\x1b[2J")) << r.err;
    EXPECT_EQ(std::string::npos, r.err.find("\x1B[2J")) << r.err;
}

// A text file or random bytes given by name: the reason says it is no
// recording this program reads, not what the conversion did.
TEST_F(CommandLineInput, FileThatIsNoRecordingSaysSo)
{
    const std::string strText = m_dir.file("notes.txt");
    const std::string strNoise = m_dir.file("noise.ts");
    ASSERT_TRUE(InputWriteBytes(strText, "Camera 3 was moved on Tuesday.\n", 2000));
    ASSERT_TRUE(InputWriteBytes(strNoise, InputNoiseBytes(300000)));
    for (const std::string& strSource : {strText, strNoise}) {
        SCOPED_TRACE(strSource);
        const CliResult r = RunCli({"-f", "mp4", "-o", m_dir.file("out"), "--json", strSource});
        EXPECT_EQ(1, r.nStatus) << r.err;
        const auto ended = InputEventsByTask(JsonEvents(r.out), "ended");
        ASSERT_EQ(1u, ended.size()) << r.out;
        EXPECT_EQ("failed", ended.at(1).at("state"));
        EXPECT_EQ("The file is not a recording this program reads.", ended.at(1).at("reason"));
        EXPECT_NE(std::string::npos,
                  r.err.find(": The file is not a recording this program reads."))
            << r.err;
    }
}

// A folder of many sources: the first task starts while the rest are still
// being read, not after all of them. Each task is held at its first bytes and
// the batch interrupted as the first starts: by then few tasks exist.
TEST_F(CommandLineInput, FirstTaskStartsWhileTheRestAreScanned)
{
    const std::string strSources = m_dir.file("many");
    std::filesystem::create_directories(strSources);
    const std::string strFirst = strSources + "/a0000.ts";
    ASSERT_TRUE(InputCopyBytes(InputSmallTs(), strFirst));
    const int kMore = 1500;
    for (int i = 0; i < kMore; ++i) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "/b%04d.ts", i);
        ASSERT_EQ(0, ::link(strFirst.c_str(), (strSources + szName).c_str()));
    }
    CliCall call;
    call.args = {"-f", "ts", "-o", m_dir.file("out"), "-j", "1", "--json", strSources};
    call.env = {"KAVRO_TEST_HOLD_AT_BYTE=1"};
    call.onOutput = [](pid_t pid, const std::string& out) {
        if (InputEventsByTask(JsonEvents(out), "started").empty())
            return false;
        ::kill(pid, SIGINT);
        return true;
    };
    const CliResult r = RunCli(call);
    EXPECT_EQ(130, r.nStatus) << r.err;
    const auto events = JsonEvents(r.out);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ("batch", events.back().at("event"));
    EXPECT_LT(std::atoi(events.back().at("total").c_str()), kMore + 1)
        << "every source was read before the first task started";
    EXPECT_EQ("/a0000.ts",
              InputEventsByTask(events, "started").at(1).at("source").substr(strSources.size()));
}

// A report of a million tasks (as a large batch leaves) is read on a rerun
// in a couple of seconds and a bounded share of memory: only the tasks of
// the run's own sources are kept.
TEST_F(CommandLineTiming, ReportOfAMillionTasksIsReadQuickly)
{
    const std::string strSource = m_dir.file("a.ts");
    ASSERT_TRUE(InputCopyBytes(InputSmallTs(), strSource));
    const std::string strReport = m_dir.file("report.json");
    const std::vector<std::string> args = {"-f",       "ts",      "-o",     m_dir.file("out"),
                                           "--report", strReport, "--json", strSource};
    CliResult r = RunCli(args);
    ASSERT_EQ(0, r.nStatus) << r.err;
    // The same batch's report with a million tasks before its own.
    const std::string strText = ReadWhole(strReport);
    const size_t nTasks = strText.find("\"tasks\":[\n");
    ASSERT_NE(std::string::npos, nTasks);
    const size_t nFirst = nTasks + std::strlen("\"tasks\":[\n");
    FILE* f = std::fopen(strReport.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    std::fwrite(strText.data(), 1, nFirst, f);
    const int kTasks = 1000000;
    std::string block;
    for (int i = 1; i < kTasks; ++i) {
        char szTask[200];
        std::snprintf(szTask, sizeof szTask,
                      "{\"task\":%d,\"source\":{\"path\":\"/elsewhere/%07d.ts\",\"size\":null,"
                      "\"sha256\":null},\"output\":null,\"state\":\"failed\",\"pictures\":0},\n",
                      i, i);
        block += szTask;
        if (block.size() > (1 << 20) || i + 1 == kTasks) {
            ASSERT_EQ(block.size(), std::fwrite(block.data(), 1, block.size(), f));
            block.clear();
        }
    }
    std::fwrite(strText.data() + nFirst, 1, strText.size() - nFirst, f);
    ASSERT_EQ(0, std::fclose(f));
    ASSERT_GT(std::filesystem::file_size(strReport), 100u * 1024 * 1024);
    // The rerun rewrites the report with its own task alone: each try reads
    // a copy of the long one. The fastest of up to five tries counts, and
    // the bound leaves room for a loaded machine (at a load of 25 on 8
    // cores the best of three read 2.0-2.2 s, where 1.3-1.8 s is usual):
    // a reader of the old kind took 67 s, and the goal is a tenth of these
    // tasks in 2 s.
    const double kCpuBound = 3.0;
    const std::string strLong = m_dir.file("long.json");
    std::filesystem::copy_file(strReport, strLong);
    double dFastest = 1e9;
    for (int nTry = 0; nTry < 5 && dFastest >= kCpuBound; ++nTry) {
        std::filesystem::copy_file(strLong, strReport,
                                   std::filesystem::copy_options::overwrite_existing);
        r = RunCli(args);
        ASSERT_EQ(0, r.nStatus) << r.err;
        const auto ended = InputEventsByTask(JsonEvents(r.out), "ended");
        ASSERT_EQ(1u, ended.size()) << r.out;
        EXPECT_EQ("true", ended.at(1).at("skipped"));
        EXPECT_LT(r.nMaxRssKiB, 256 * 1024);
        dFastest = std::min(dFastest, r.dCpuSeconds);
    }
    EXPECT_LT(dFastest, kCpuBound) << "CPU seconds of the fastest read";
}

// A batch ends as soon as its last task does: the program is told of each
// task's start and end, and of the sources the scan finds, rather than
// looking at them on a clock. A batch of one short task takes little more
// than the program's start (--version), the fastest of three runs counting.
TEST_F(CommandLineTiming, ShortBatchEndsWithItsTask)
{
    const std::string strSource = m_dir.file("a.ts");
    ASSERT_TRUE(InputCopyBytes(InputSmallTs(), strSource));
    double dFastest = 1e9;
    double dBareRun = 1e9;
    for (int nRun = 0; nRun < 3; ++nRun) {
        dBareRun = std::min(dBareRun, InputSecondsOf(RunCli({"--version"})));
        const std::string strOut = m_dir.file("out_" + std::to_string(nRun));
        const CliResult r =
            RunCli({"-f", "ts", "-o", strOut, "--json", "--report", strOut + ".json", strSource});
        ASSERT_EQ(0, r.nStatus) << r.err;
        ASSERT_EQ(1u, InputEventsByTask(JsonEvents(r.out), "ended").size()) << r.out;
        dFastest = std::min(dFastest, InputSecondsOf(r));
    }
    EXPECT_LT(dFastest, dBareRun + 0.06) << dBareRun << " s to start and end";
}

// An interrupt is answered at once: within 0.2 s the running tasks have
// paused, their outputs are closed on a whole frame, the report is written
// and the program has ended; so too while a large folder is still being read.
TEST_F(CommandLineTiming, InterruptIsAnsweredAtOnce)
{
    const std::string strSource = ConvertTest::SourceLargeTs();
    ASSERT_FALSE(strSource.empty());
    const std::string strMany = m_dir.file("many");
    std::filesystem::create_directories(strMany);
    ASSERT_TRUE(InputCopyBytes(InputSmallTs(), strMany + "/a0000.ts"));
    for (int i = 0; i < 1500; ++i) {
        char szName[32];
        std::snprintf(szName, sizeof szName, "/b%04d.ts", i);
        ASSERT_EQ(0, ::link((strMany + "/a0000.ts").c_str(), (strMany + szName).c_str()));
    }
    struct Case {
        const char* format;
        std::string source;
        const char* hold;  // the byte each task holds at
        const char* event; // the event the interrupt follows
    } const cases[] = {
        {"mp4", strSource, "1000000", "progress"},
        {"ts", strSource, "1000000", "progress"},
        {"ts", strMany, "1", "started"},
    };
    // Each case three times, the fastest counting: a busy machine may slow
    // one run, while a program that waits on its own work is slow every time.
    // On a machine so busy that the program cannot even start and end within
    // a fifth of that time (--version, which loads no codec and writes no
    // file), the answer may take three times as long as that, no longer: the
    // answer joins the worker and finishes the output as well.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.source);
        double dFastest = 1e9;
        double dBareRun = 1e9;
        for (int nRun = 0; nRun < 3; ++nRun) {
            const CliResult bare = RunCli({"--version"});
            dBareRun = std::min(dBareRun, InputSecondsOf(bare));
            const std::string strOut =
                m_dir.file(std::string("out_") + c.format + c.hold + "_" + std::to_string(nRun));
            CliCall call;
            call.args = {"-f",       c.format,         "-o", strOut, "--json",
                         "--report", strOut + ".json", "-j", "1",    c.source};
            call.env = {std::string("KAVRO_TEST_HOLD_AT_BYTE=") + c.hold};
            // A progress event tells the task held (frames have reached its
            // output) once it gives the held byte's percentage; an earlier
            // one may come before the task got there.
            struct stat st;
            const int nHeld = ::stat(c.source.c_str(), &st) == 0 && S_ISREG(st.st_mode)
                                  ? int(std::atoll(c.hold) * 100 / st.st_size)
                                  : 0;
            std::chrono::steady_clock::time_point sent;
            call.onOutput = [&sent, &c, nHeld](pid_t pid, const std::string& out) {
                for (const auto& event : JsonEvents(out)) {
                    if (event.at("event") == c.event &&
                        (c.event != std::string("progress") ||
                         std::atoi(event.at("percent").c_str()) >= nHeld)) {
                        sent = std::chrono::steady_clock::now();
                        ::kill(pid, SIGINT);
                        return true;
                    }
                }
                return false;
            };
            const CliResult r = RunCli(call);
            EXPECT_EQ(130, r.nStatus) << r.err;
            dFastest = std::min(dFastest, std::chrono::duration<double>(r.ended - sent).count());
            const auto ended = InputEventsByTask(JsonEvents(r.out), "ended");
            ASSERT_EQ(1u, ended.size()) << r.out;
            EXPECT_EQ("interrupted", ended.at(1).at("state"));
            if (c.event == std::string("progress"))
                EXPECT_EQ("", KavroTest::decodeErrors(ended.at(1).at("output"))) << r.out;
            // The answer reads no source back to hash it: the report knows a
            // source read in part by its size, time and first bytes' hash,
            // as a later run that goes on in its output looks at it.
            std::string strError;
            auto pReport = CliTest::ParseJsonDoc(ReadWhole(strOut + ".json"), strError);
            ASSERT_TRUE(pReport) << strError;
            const CliTest::JsonView task = (*pReport)["tasks"].items().at(0);
            EXPECT_EQ("interrupted", task["state"].text());
            EXPECT_EQ("0", task["hashReadBack"]["source"].text());
            if (!task["resume"].isNull())
                EXPECT_EQ(64u, task["source"]["headSha256"].text().size());
        }
        EXPECT_LT(dFastest, std::max(0.2, 3 * dBareRun)) << dBareRun << " s to start and end";
    }
}
