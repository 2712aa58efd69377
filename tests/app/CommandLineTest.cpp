// The command-line converter run as a user runs it: its usage errors, its
// outputs against the application's own outputs of the same sources (the
// same bytes with the dates pinned), its exit statuses, its JSON events, what
// it prints on a terminal and elsewhere, and an interrupt while tasks run.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "ConvertTestSupport.h"

using namespace CliTest;
using namespace ConvertTest;

namespace {

const std::vector<const char*> kCliFormats = {"flv", "avi", "asf", "jqv", "ps", "ts", "mp4"};

// Dates written into outputs follow this, in the test's process and the program's.
const char kCliEpoch[] = "1700000000";

bool CliWriteText(const std::string& strPath, const std::string& strText)
{
    FILE* f = std::fopen(strPath.c_str(), "wb");
    if (!f)
        return false;
    const bool bOk = std::fwrite(strText.data(), 1, strText.size(), f) == strText.size();
    return std::fclose(f) == 0 && bOk;
}

bool haveSha256Sum()
{
    return KavroTest::haveProgram("sha256sum");
}

bool CliExists(const std::string& strPath)
{
    struct stat st;
    return ::stat(strPath.c_str(), &st) == 0;
}

std::string CliSmallMp4()
{
    return KavroTest::makeMedia("cli_src.mp4", With(VideoArgs("20"), {"-c:a", "aac", "-f", "mp4"}));
}

std::string CliSmallMkv()
{
    return KavroTest::makeMedia("cli_src.mkv",
                                With(VideoArgs("20"), {"-c:a", "aac", "-f", "matroska"}));
}

// The events of one kind, by task number.
std::map<int, std::map<std::string, std::string>>
CliEventsByTask(const std::vector<std::map<std::string, std::string>>& events, const char* szEvent)
{
    std::map<int, std::map<std::string, std::string>> byTask;
    for (const auto& event : events)
        if (event.count("event") && event.at("event") == szEvent)
            byTask[std::atoi(event.at("task").c_str())] = event;
    return byTask;
}

// Whether task nTask has told, in a progress event, at least nPercent.
bool CliTaskReached(const std::string& strOut, int nTask, int nPercent)
{
    for (const auto& event : JsonEvents(strOut))
        if (event.at("event") == "progress" && std::atoi(event.at("task").c_str()) == nTask &&
            std::atoi(event.at("percent").c_str()) >= nPercent)
            return true;
    return false;
}

// The percentage a task of the source has told once it holds at the byte.
int CliHoldPercent(const std::string& strSource, uint64_t nHold)
{
    struct stat st;
    if (::stat(strSource.c_str(), &st) != 0 || st.st_size <= 0)
        return 100;
    return int(nHold * 100 / uint64_t(st.st_size));
}

} // namespace

class CommandLine : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(CliPath().empty()) << "the program was not built"; }
    KavroTest::TempDir m_dir{"cli"};
};

TEST_F(CommandLine, HelpAndVersionInTheGnuForm)
{
    CliResult help = RunCli({"--help"});
    EXPECT_EQ(0, help.nStatus);
    EXPECT_EQ(0u, help.out.find("Usage: videoconvert -f FORMAT")) << help.out;
    for (const char* szFormat : kCliFormats)
        EXPECT_NE(std::string::npos, help.out.find(szFormat)) << szFormat;
    CliResult version = RunCli({"--version"});
    EXPECT_EQ(0, version.nStatus);
    EXPECT_EQ("videoconvert 1.0.0\n", version.out);
}

TEST_F(CommandLine, UsageErrorsSayWhatAndEndWithStatusTwo)
{
    const std::string strEmpty = m_dir.file("empty");
    const std::string strOthers = m_dir.file("others");
    const std::string strFile = m_dir.file("plain.txt");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strEmpty)));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strOthers + "/sub")));
    ASSERT_TRUE(CliWriteText(strFile, "not a recording\n"));
    ASSERT_TRUE(CliWriteText(strOthers + "/notes.txt", "not a recording either\n"));
    // A recording deeper down is not taken without -r.
    ASSERT_TRUE(CopyFile(KavroTest::makeSmallTs("cli_tiny.ts", "1"), strOthers + "/sub/a.ts"));
    const std::string strOut = m_dir.file("out");
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-f", "mkv", "-o", strOut, strFile}, "unknown format 'mkv'"},
        {{"-o", strOut, strFile}, "no output format"},
        {{"-f", "ts", "-o", strOut}, "no source"},
        {{"-f", "ts", "-o", strOut, m_dir.file("missing.ts")}, "cannot find source"},
        {{"-f", "ts", "-o", strOut, strEmpty}, "holds no recording"},
        {{"-f", "ts", "-o", strOut, strOthers}, "holds no recording"},
        // A folder under a file can never be made.
        {{"-f", "ts", "-o", strFile + "/out", strOthers + "/sub"}, "cannot write to output folder"},
        {{"-f", "ts", "-j", "0", "-o", strOut, strFile}, "from 1 to 10"},
        {{"-f", "ts", "-j", "11", "-o", strOut, strFile}, "from 1 to 10"},
        {{"-f", "ts", "-j", "two", "-o", strOut, strFile}, "from 1 to 10"},
        {{"-f", "ts", "--bogus", strFile}, "unknown option '--bogus'"},
        {{"-f", "ts", "-o"}, "needs a value"},
    };
    for (const Case& c : cases) {
        std::string strArgs;
        for (const std::string& a : c.args)
            strArgs += " " + a;
        SCOPED_TRACE(strArgs);
        CliResult r = RunCli(c.args);
        EXPECT_EQ(2, r.nStatus);
        EXPECT_EQ(0u, r.err.find("videoconvert: ")) << r.err;
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
        EXPECT_NE(std::string::npos, r.err.find("--help")) << r.err;
        EXPECT_EQ("", r.out);
    }
    // Nothing was converted by any of them.
    EXPECT_FALSE(CliExists(strOut + "/a.ts"));
}

// The default output folder is the application's setting, read from the
// settings file beside the program as the application reads it; "-" takes
// the sources from standard input.
TEST_F(CommandLine, DefaultFolderIsTheApplicationsSettingAndSourcesComeFromStandardInput)
{
    const std::string strProgramDir = m_dir.file("program");
    const std::string strProgram = strProgramDir + "/videoconvert";
    const std::string strSetting = m_dir.file("from settings");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strProgramDir)));
    ASSERT_TRUE(CopyFile(CliPath(), strProgram));
    ASSERT_EQ(0, ::chmod(strProgram.c_str(), 0755));
    ASSERT_TRUE(CliWriteText(strProgramDir + "/config.xml",
                             "<Setting>\n    <UIConfig>\n        <General_Directory value=\"" +
                                 strSetting + "/\" />\n    </UIConfig>\n</Setting>\n"));
    const std::string strA = m_dir.file("a.ts");
    const std::string strB = m_dir.file("b b.ts");
    ASSERT_TRUE(CopyFile(KavroTest::makeSmallTs("cli_tiny.ts", "1"), strA));
    ASSERT_TRUE(CopyFile(KavroTest::makeSmallTs("cli_tiny.ts", "1"), strB));
    CliCall call;
    call.strProgram = strProgram;
    call.args = {"-f", "flv", "-"};
    call.strStdin = strA + "\n\n" + strB + "\n";
    CliResult r = RunCli(call);
    EXPECT_EQ(0, r.nStatus) << r.err;
    EXPECT_TRUE(CliExists(strSetting + "/a.flv")) << r.err;
    EXPECT_TRUE(CliExists(strSetting + "/b b.flv")) << r.err;

    // A name that exists is never written over: the next run takes (1).
    struct stat before;
    ASSERT_EQ(0, ::stat((strSetting + "/a.flv").c_str(), &before));
    call.strStdin = strA + "\n";
    r = RunCli(call);
    EXPECT_EQ(0, r.nStatus) << r.err;
    EXPECT_TRUE(CliExists(strSetting + "/a(1).flv"));
    struct stat after;
    ASSERT_EQ(0, ::stat((strSetting + "/a.flv").c_str(), &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

// A folder of recordings of several formats into every format, four at once:
// each output is the one the application makes of the same source, byte for
// byte (its dates pinned in both), and each task ends as the application's.
class CommandLineMatchesApplication : public MainFrameFixture {
protected:
    void SetUp() override
    {
        ::setenv("SOURCE_DATE_EPOCH", kCliEpoch, 1);
        MainFrameFixture::SetUp();
    }
    void TearDown() override
    {
        MainFrameFixture::TearDown();
        ::unsetenv("SOURCE_DATE_EPOCH");
    }
};

TEST_F(CommandLineMatchesApplication, FolderIntoEveryFormatGivesTheApplicationsOutputs)
{
    ASSERT_FALSE(CliPath().empty());
    const std::string strSources = m_dir.file("sources");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strSources)));
    const std::vector<std::pair<std::string, std::string>> sources = {
        {"a.ts", SourceTs()},     {"b.ps", SourcePs()},     {"c.flv", SourceFlv()},
        {"d.mp4", CliSmallMp4()}, {"e.mkv", CliSmallMkv()},
    };
    for (const auto& s : sources) {
        ASSERT_FALSE(s.second.empty()) << s.first;
        ASSERT_TRUE(CopyFile(s.second, strSources + "/" + s.first)) << s.first;
    }
    // Not a recording: a folder's other files are no tasks.
    ASSERT_TRUE(CliWriteText(strSources + "/readme.txt", "notes\n"));

    // The application's outputs.
    m_pManager->SetMaxTask(4);
    std::vector<std::shared_ptr<ConvertFile>> items;
    for (const char* szFormat : kCliFormats) {
        const std::string strOut = m_dir.file(std::string("app/") + szFormat);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strOut)));
        for (const auto& s : sources) {
            items.push_back(Add(strSources + "/" + s.first, strOut, szFormat));
            ASSERT_TRUE(items.back());
        }
    }
    ASSERT_TRUE(WaitEnded(items));

    size_t nItem = 0;
    int nFinished = 0;
    for (const char* szFormat : kCliFormats) {
        SCOPED_TRACE(szFormat);
        const std::string strOut = m_dir.file(std::string("cli/") + szFormat);
        CliResult r = RunCli({"-f", szFormat, "-o", strOut, "-j", "4", "--json", strSources},
                             {std::string("SOURCE_DATE_EPOCH=") + kCliEpoch});
        const auto ended = CliEventsByTask(JsonEvents(r.out), "ended");
        ASSERT_EQ(sources.size(), ended.size()) << r.out << r.err;
        bool bAnyFailed = false;
        for (size_t i = 0; i < sources.size(); ++i, ++nItem) {
            const auto& pItem = items[nItem];
            SCOPED_TRACE(sources[i].first);
            // Tasks are numbered in the folder's name order.
            const auto& event = ended.at(int(i) + 1);
            EXPECT_NE(std::string::npos, event.at("source").find(sources[i].first));
            const bool bFinished = pItem->GetState() == ConvertFile::kFinished;
            bAnyFailed |= !bFinished;
            EXPECT_EQ(bFinished ? "finished" : "failed", event.at("state")) << event.at("reason");
            EXPECT_EQ(pItem->m_strReason, event.at("reasonKey"));
            if (!bFinished)
                continue;
            ++nFinished;
            const std::string strName = QFileInfo(pItem->m_szOutputPath).fileName().toStdString();
            EXPECT_EQ(strOut + "/" + strName, event.at("output"));
            bool bRead = false, bReadApp = false;
            const std::vector<uint8_t> cli = KavroTest::readFile(event.at("output"), &bRead);
            const std::vector<uint8_t> app = KavroTest::readFile(pItem->m_szOutputPath, &bReadApp);
            ASSERT_TRUE(bRead && bReadApp);
            EXPECT_TRUE(cli == app)
                << "the outputs differ: " << cli.size() << " and " << app.size() << " bytes";
            EXPECT_EQ(std::to_string(pItem->m_nVideoFrames), event.at("pictures"));
        }
        EXPECT_EQ(bAnyFailed ? 1 : 0, r.nStatus) << r.err;
    }
    // Every kind of source converts somewhere.
    EXPECT_GE(nFinished, int(sources.size()));
}

// A damaged program stream makes the parser note what it passes over: those
// notes go to standard error, never among the JSON events on standard output.
TEST_F(CommandLine, LibraryNotesNeverReachTheJsonEvents)
{
    const std::string strMade = KavroTest::makeMedia(
        "cli_mpeg2.mpg", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v",
                          "mpeg2video", "-f", "mpeg"});
    ASSERT_FALSE(strMade.empty());
    bool bRead = false;
    std::vector<uint8_t> bytes = KavroTest::readFile(strMade, &bRead);
    ASSERT_TRUE(bRead);
    // 50 bytes cut from a packet: the next start code is not where its length says.
    bytes.erase(bytes.begin() + long(bytes.size() / 3), bytes.begin() + long(bytes.size() / 3 + 50));
    const std::string strCut = m_dir.file("cut.mpg");
    ASSERT_TRUE(CliWriteText(strCut, std::string(bytes.begin(), bytes.end())));
    CliResult r = RunCli({"-f", "mp4", "-o", m_dir.file("out"), "--json", strCut});
    EXPECT_EQ(0, r.nStatus) << r.err;
    // Every line of standard output is an event (JsonEvents checks each).
    const auto ended = CliEventsByTask(JsonEvents(r.out), "ended");
    ASSERT_EQ(1u, ended.size()) << r.out;
    EXPECT_EQ("finished", ended.at(1).at("state"));
}

// Exit statuses and the JSON account: a batch with a task that fails still
// converts the others and ends with status 1.
TEST_F(CommandLine, SomeFailedEndsWithStatusOneAndJsonTellsEachTask)
{
    const std::string strGood = m_dir.file("good.ts");
    const std::string strBad = m_dir.file("bad.ts");
    ASSERT_TRUE(CopyFile(KavroTest::makeSmallTs("cli_small.ts", "2"), strGood));
    ASSERT_TRUE(CliWriteText(strBad, std::string(300000, 'x')));
    const std::string strOut = m_dir.file("out");
    CliResult r = RunCli({"-f", "mp4", "-o", strOut, "-j", "2", "--json", strBad, strGood});
    EXPECT_EQ(1, r.nStatus) << r.err;
    const auto events = JsonEvents(r.out);
    ASSERT_FALSE(events.empty());
    const auto started = CliEventsByTask(events, "started");
    const auto ended = CliEventsByTask(events, "ended");
    ASSERT_EQ(2u, ended.size()) << r.out;
    EXPECT_EQ(2u, started.size()) << r.out;
    const auto& bad = ended.at(1);
    const auto& good = ended.at(2);
    EXPECT_EQ(strBad, bad.at("source"));
    EXPECT_EQ("failed", bad.at("state"));
    EXPECT_FALSE(bad.at("reason").empty());
    EXPECT_EQ("null", bad.at("output"));
    EXPECT_FALSE(CliExists(strOut + "/bad.mp4"));
    EXPECT_EQ("finished", good.at("state"));
    EXPECT_EQ(strOut + "/good.mp4", good.at("output"));
    EXPECT_EQ(std::to_string(ProbeVideoFrames(strGood)), good.at("pictures"));
    EXPECT_NE("0", good.at("soundFrames"));
    // Two seconds of sound, give or take a frame and the encoder's priming.
    EXPECT_NEAR(2.0, std::atof(good.at("soundSeconds").c_str()), 0.1) << good.at("soundSeconds");
    EXPECT_EQ("[]", good.at("leftOut"));
    // The batch's last event, after every task's.
    const auto& last = events.back();
    EXPECT_EQ("batch", last.at("event"));
    EXPECT_EQ("1", last.at("done"));
    EXPECT_EQ("1", last.at("failed"));
    EXPECT_EQ("2", last.at("total"));
    EXPECT_EQ("1", last.at("status"));
    // Standard error is a file here: one plain line per task, no bars.
    EXPECT_EQ(std::string::npos, r.err.find('\033')) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("good.ts: Conversion finished. -> " + strOut)) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("bad.ts: " + bad.at("reason"))) << r.err;
    EXPECT_NE(std::string::npos, r.err.find("1 done, 1 failed, 2 total")) << r.err;

    // Quiet: the failure alone.
    r = RunCli({"-f", "mp4", "-o", strOut, "--quiet", strBad, strGood});
    EXPECT_EQ(1, r.nStatus);
    EXPECT_EQ("bad.ts: " + bad.at("reason") + "\n", r.err);
    r = RunCli({"-f", "ts", "-o", strOut, "-q", strGood});
    EXPECT_EQ(0, r.nStatus);
    EXPECT_EQ("", r.err);
}

// On a terminal: bars redrawn in place, then one permanent line per task
// and the batch's line.
TEST_F(CommandLine, BarsOnATerminal)
{
    const std::string strA = m_dir.file("a.ts");
    const std::string strB = m_dir.file("b.ts");
    ASSERT_TRUE(CopyFile(KavroTest::makeSmallTs("cli_small.ts", "2"), strA));
    ASSERT_TRUE(CopyFile(KavroTest::makeSmallTs("cli_small.ts", "2"), strB));
    const std::string strOut = m_dir.file("out");
    // Each conversion is held once it has read its first bytes until the
    // bars show both, then interrupted: the bars are seen whatever the speed.
    CliCall call;
    call.args = {"-f", "mp4", "-o", strOut, "-j", "2", "--json", strA, strB};
    call.env = {"KAVRO_TEST_HOLD_AT_BYTE=1"};
    call.bTerminal = true;
    call.nKillAfterMs = 60000; // bars never drawn: a failure, not a hang
    call.onTerminal = [](pid_t pid, const std::string& err) {
        // A frame of two bars and the batch line, drawn over the last one.
        if (err.find("\033[3A") == std::string::npos)
            return false;
        ::kill(pid, SIGINT);
        return true;
    };
    CliResult r = RunCli(call);
    EXPECT_EQ(130, r.nStatus);
    const std::string& t = r.err;
    EXPECT_EQ(2u, CliEventsByTask(JsonEvents(r.out), "started").size()) << r.out;
    // Bar lines: name, bar, percentage, time left; redrawn by moving up.
    EXPECT_NE(std::string::npos, t.find("a.ts")) << t;
    EXPECT_NE(std::string::npos, t.find("] ")) << t;
    EXPECT_NE(std::string::npos, t.find("% ")) << t;
    EXPECT_NE(std::string::npos, t.find(" left")) << t;
    EXPECT_NE(std::string::npos, t.find("0 done, 0 failed, 2 total\033[K")) << t;
    EXPECT_NE(std::string::npos, t.find("\033[3A")) << "two bars and the batch line redrawn: " << t;
    // The interrupted tasks' permanent lines and the last line.
    EXPECT_NE(std::string::npos, t.find("a.ts: Interrupted")) << t;
    EXPECT_NE(std::string::npos, t.find("b.ts: Interrupted")) << t;
    EXPECT_NE(std::string::npos, t.find("0 done, 0 failed, 2 total, interrupted\r\n")) << t;
    // No line is wider than the terminal's 100 columns.
    size_t nAt = 0;
    while (nAt < t.size()) {
        size_t nEnd = t.find('\n', nAt);
        if (nEnd == std::string::npos)
            nEnd = t.size();
        std::string strLine = t.substr(nAt, nEnd - nAt);
        nAt = nEnd + 1;
        // Without the control sequences.
        std::string strShown;
        for (size_t i = 0; i < strLine.size(); ++i) {
            if (strLine[i] == '\033') {
                while (i < strLine.size() && !std::isalpha(static_cast<unsigned char>(strLine[i])))
                    ++i;
                continue;
            }
            if (strLine[i] != '\r')
                strShown += strLine[i];
        }
        if (strShown.find(": Interrupted") == std::string::npos) {
            EXPECT_LT(strShown.size(), 100u) << strShown;
        }
    }

    // A finished batch on a terminal leaves its permanent lines and no bar.
    call.env.clear();
    call.onTerminal = nullptr;
    call.args = {"-f", "ts", "-o", strOut, strA};
    r = RunCli(call);
    EXPECT_EQ(0, r.nStatus);
    EXPECT_NE(std::string::npos, r.err.find("a.ts: Conversion finished. -> " + strOut + "/a.ts"))
        << r.err;
    EXPECT_NE(std::string::npos, r.err.find("1 done, 0 failed, 1 total\r\n")) << r.err;
}

// An interrupt (SIGINT, SIGTERM) while tasks run: they pause as the
// application's close pauses them, each output ends on its last whole frame
// and plays, and the program ends with status 130.
TEST_F(CommandLine, InterruptLeavesPlayableOutputsAndStatus130)
{
    const std::string strSource = SourceLargeTs();
    ASSERT_FALSE(strSource.empty());
    const int nSourceFrames = ProbeVideoFrames(strSource);
    for (int nSignal : {SIGINT, SIGTERM}) {
        for (const char* szFormat : {"mp4", "ts"}) {
            SCOPED_TRACE(std::string(szFormat) + " " + std::to_string(nSignal));
            const std::string strOut = m_dir.file("out_" + std::to_string(nSignal));
            CliCall call;
            call.args = {"-f", szFormat, "-o", strOut, "--json", strSource};
            call.env = {"KAVRO_TEST_HOLD_AT_BYTE=1000000"};
            // Sent once the task holds at the byte: frames have reached its output.
            const int nHeld = CliHoldPercent(strSource, 1000000);
            call.onOutput = [nSignal, nHeld](pid_t pid, const std::string& out) {
                if (!CliTaskReached(out, 1, nHeld))
                    return false;
                ::kill(pid, nSignal);
                return true;
            };
            CliResult r = RunCli(call);
            EXPECT_EQ(130, r.nStatus) << r.err;
            const auto events = JsonEvents(r.out);
            const auto ended = CliEventsByTask(events, "ended");
            ASSERT_EQ(1u, ended.size()) << r.out;
            const auto& event = ended.at(1);
            EXPECT_EQ("interrupted", event.at("state"));
            const std::string strOutput =
                strOut + "/" +
                QFileInfo(QString::fromStdString(strSource)).completeBaseName().toStdString() +
                "." + szFormat;
            EXPECT_EQ(strOutput, event.at("output"));
            EXPECT_EQ("", KavroTest::decodeErrors(strOutput));
            const int nFrames = ProbeVideoFrames(strOutput);
            EXPECT_GT(nFrames, 0);
            EXPECT_LT(nFrames, nSourceFrames);
            EXPECT_EQ("130", events.back().at("status"));
        }
    }
}

namespace {

// The report's tasks, by the source's path.
std::map<std::string, CliTest::JsonView> CliReportTasks(const CliTest::JsonDoc& report)
{
    std::map<std::string, CliTest::JsonView> tasks;
    for (const CliTest::JsonView& task : report["tasks"].items())
        tasks[task["source"]["path"].text()] = task;
    return tasks;
}

std::unique_ptr<CliTest::JsonDoc> CliReadReport(const std::string& strPath)
{
    std::string strError;
    auto pReport = CliTest::ParseJsonDoc(ReadWhole(strPath), strError);
    EXPECT_TRUE(pReport) << strError;
    return pReport;
}

// What sha256sum says of the file.
std::string CliSha256Sum(const std::string& strPath)
{
    KavroTest::ProcessResult r = KavroTest::runProcess({"sha256sum", strPath});
    return r.exitCode == 0 ? r.out.substr(0, 64) : std::string("sha256sum failed");
}

} // namespace

// The report: every task's source and output with their sizes and SHA-256
// (checked with sha256sum), the detected format, state and times; a report
// that is damaged or another batch's is refused.
TEST_F(CommandLine, ReportAccountsForEveryTaskWithItsHashes)
{
    ASSERT_TRUE(haveSha256Sum());
    const std::string strSources = m_dir.file("sources");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strSources)));
    // A source read in blocks and one read only as a whole file; a stream
    // format (hashed as written) and a file format (hashed once closed).
    ASSERT_TRUE(CopyFile(KavroTest::makeSmallTs("cli_small.ts", "2"), strSources + "/a.ts"));
    ASSERT_TRUE(CopyFile(CliSmallMp4(), strSources + "/b.mp4"));
    ASSERT_TRUE(CliWriteText(strSources + "/c.ts", std::string(200000, 'x')));
    for (const char* szFormat : {"ts", "mp4"}) {
        SCOPED_TRACE(szFormat);
        const std::string strOut = m_dir.file(std::string("out_") + szFormat);
        const std::string strReport = m_dir.file(std::string("report_") + szFormat + ".json");
        CliResult r = RunCli({"-f", szFormat, "-o", strOut, "--report", strReport,
                              strSources + "/a.ts", strSources + "/b.mp4", strSources + "/c.ts"});
        EXPECT_EQ(1, r.nStatus) << r.err;
        auto pReport = CliReadReport(strReport);
        ASSERT_TRUE(pReport);
        const CliTest::JsonDoc& report = *pReport;
        EXPECT_EQ("1", report["status"].text());
        EXPECT_EQ(szFormat, report["format"].text());
        EXPECT_EQ(strOut, report["outputFolder"].text());
        auto tasks = CliReportTasks(report);
        ASSERT_EQ(3u, tasks.size());
        struct Expected {
            const char* name;
            const char* detected;
            const char* state;
        } expected[] = {
            {"a.ts", "TS", "finished"}, {"b.mp4", "MP4", "finished"}, {"c.ts", nullptr, "failed"}};
        for (const Expected& e : expected) {
            SCOPED_TRACE(e.name);
            const std::string strSource = strSources + "/" + e.name;
            ASSERT_TRUE(tasks.count(strSource));
            const CliTest::JsonView task = tasks[strSource];
            EXPECT_EQ(e.state, task["state"].text());
            EXPECT_EQ(CliSha256Sum(strSource), task["source"]["sha256"].text());
            EXPECT_EQ(std::to_string(ReadWhole(strSource).size()), task["source"]["size"].text());
            EXPECT_FALSE(task["started"].text().empty());
            EXPECT_LE(task["started"].text(), task["ended"].text());
            if (e.detected) {
                EXPECT_EQ(e.detected, task["detected"].text());
            } else {
                EXPECT_TRUE(task["detected"].isNull());
            }
            if (std::string(e.state) == "failed") {
                EXPECT_TRUE(task["output"].isNull());
                EXPECT_FALSE(task["reason"].text().empty());
                continue;
            }
            const std::string strOutput = task["output"]["path"].text();
            EXPECT_EQ(0u, strOutput.find(strOut + "/"));
            EXPECT_EQ(CliSha256Sum(strOutput), task["output"]["sha256"].text());
            EXPECT_EQ(std::to_string(ReadWhole(strOutput).size()), task["output"]["size"].text());
            EXPECT_EQ(std::to_string(ProbeVideoFrames(strSource)), task["pictures"].text());
        }
    }

    // A report that is damaged, is no report, or belongs to another batch.
    const std::string strReport = m_dir.file("report_ts.json");
    const std::string strOut = m_dir.file("out_ts");
    std::string strWhole = ReadWhole(strReport);
    const std::string strDamaged = m_dir.file("damaged.json");
    ASSERT_TRUE(CliWriteText(strDamaged, strWhole.substr(0, strWhole.size() / 2)));
    const std::string strOther = m_dir.file("other.json");
    ASSERT_TRUE(CliWriteText(strOther, "{\"tasks\":[]}"));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"-f", "ts", "-o", strOut, "--report", strDamaged, strSources + "/a.ts",
          strSources + "/b.mp4", strSources + "/c.ts"},
         "is damaged"},
        {{"-f", "ts", "-o", strOut, "--report", strOther, strSources + "/a.ts"}, "is damaged"},
        {{"-f", "mp4", "-o", strOut, "--report", strReport, strSources + "/a.ts",
          strSources + "/b.mp4", strSources + "/c.ts"},
         "belongs to another batch"},
        {{"-f", "ts", "-o", strOut, "--report", strReport, strSources + "/a.ts"},
         "belongs to another batch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CliResult r = RunCli(c.args);
        EXPECT_EQ(2, r.nStatus);
        EXPECT_NE(std::string::npos, r.err.find(c.message)) << r.err;
    }
    EXPECT_EQ(strWhole, ReadWhole(strReport));
}

// An interrupted batch run again with its report: the finished tasks are
// not converted again, the interrupted ones are, to outputs equal to an
// uninterrupted run's; a source replaced between the runs is converted again
// into a new output, the old one untouched.
TEST_F(CommandLine, SecondRunWithTheReportCompletesTheBatch)
{
    const std::string strSources = m_dir.file("sources");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strSources)));
    ASSERT_TRUE(CopyFile(KavroTest::makeSmallTs("cli_small.ts", "2"), strSources + "/a.ts"));
    ASSERT_TRUE(CopyFile(SourceLargeTs(), strSources + "/b.ts"));
    const std::string strEpoch = std::string("SOURCE_DATE_EPOCH=") + kCliEpoch;
    for (const char* szFormat : {"ps", "mp4"}) {
        SCOPED_TRACE(szFormat);
        const std::string strOut = m_dir.file(std::string("out_") + szFormat);
        const std::string strWhole = m_dir.file(std::string("whole_") + szFormat);
        const std::string strReport = m_dir.file(std::string("report_") + szFormat + ".json");
        const std::string strA = strOut + "/a." + szFormat;
        const std::string strB = strOut + "/b." + szFormat;

        // The reference: the batch uninterrupted.
        ASSERT_EQ(0, RunCli({"-f", szFormat, "-o", strWhole, strSources}, {strEpoch}).nStatus);

        // a.ts (small, first) finishes; b.ts is held after its first megabyte,
        // then the batch is interrupted.
        CliCall first;
        first.args = {"-f", szFormat, "-o",       strOut,    "-j",
                      "1",  "--json", "--report", strReport, strSources};
        first.env = {strEpoch, "KAVRO_TEST_HOLD_AT_BYTE=1000000"};
        const int nHeld = CliHoldPercent(strSources + "/b.ts", 1000000);
        first.onOutput = [nHeld](pid_t pid, const std::string& out) {
            if (!CliTaskReached(out, 2, nHeld))
                return false;
            ::kill(pid, SIGINT);
            return true;
        };
        CliResult r = RunCli(first);
        ASSERT_EQ(130, r.nStatus) << r.err;
        auto pReport = CliReadReport(strReport);
        ASSERT_TRUE(pReport);
        EXPECT_EQ("130", (*pReport)["status"].text());
        auto tasks = CliReportTasks(*pReport);
        ASSERT_EQ(2u, tasks.size());
        EXPECT_EQ("finished", tasks[strSources + "/a.ts"]["state"].text());
        const CliTest::JsonView interrupted = tasks[strSources + "/b.ts"];
        EXPECT_EQ("interrupted", interrupted["state"].text());
        EXPECT_EQ(CliSha256Sum(strB), interrupted["output"]["sha256"].text());
        EXPECT_EQ("", KavroTest::decodeErrors(strB));
        struct stat a1;
        ASSERT_EQ(0, ::stat(strA.c_str(), &a1));
        // What the report says of the finished task's files, as written.
        auto filesOf = [](const CliTest::JsonView& task) {
            return task["source"].text() + task["detected"].text() + task["output"].text();
        };
        const std::string strAFiles = filesOf(tasks[strSources + "/a.ts"]);
        EXPECT_EQ("TS", tasks[strSources + "/a.ts"]["detected"].text());

        // The same command again: a.ts is not converted again, b.ts is.
        CliCall second = first;
        second.env = {strEpoch};
        second.onOutput = nullptr;
        r = RunCli(second);
        EXPECT_EQ(0, r.nStatus) << r.err;
        const auto ended = CliEventsByTask(JsonEvents(r.out), "ended");
        ASSERT_EQ(2u, ended.size()) << r.out;
        EXPECT_EQ("true", ended.at(1).at("skipped"));
        EXPECT_EQ("false", ended.at(2).at("skipped"));
        EXPECT_EQ("finished", ended.at(2).at("state"));
        struct stat a2;
        ASSERT_EQ(0, ::stat(strA.c_str(), &a2));
        EXPECT_EQ(a1.st_ino, a2.st_ino);
        EXPECT_EQ(a1.st_mtim.tv_nsec, a2.st_mtim.tv_nsec);
        EXPECT_TRUE(ReadWhole(strA) == ReadWhole(strWhole + "/a." + szFormat));
        EXPECT_TRUE(ReadWhole(strB) == ReadWhole(strWhole + "/b." + szFormat))
            << "the resumed output differs from the uninterrupted run's";
        pReport = CliReadReport(strReport);
        ASSERT_TRUE(pReport);
        EXPECT_EQ("0", (*pReport)["status"].text());
        tasks = CliReportTasks(*pReport);
        EXPECT_EQ(CliSha256Sum(strB), tasks[strSources + "/b.ts"]["output"]["sha256"].text());
        // The task not converted again is told as the first run told it.
        EXPECT_EQ(strAFiles, filesOf(tasks[strSources + "/a.ts"]));
    }

    // A source replaced between the runs is converted again, into a new name.
    const std::string strOut = m_dir.file("out_ps");
    const std::string strReport = m_dir.file("report_ps.json");
    const std::string strOld = ReadWhole(strOut + "/a.ps");
    ASSERT_TRUE(CopyFile(KavroTest::makeSmallTs("cli_tiny.ts", "1"), strSources + "/a.ts.new"));
    ASSERT_EQ(0, ::rename((strSources + "/a.ts.new").c_str(), (strSources + "/a.ts").c_str()));
    CliResult r =
        RunCli({"-f", "ps", "-o", strOut, "-j", "1", "--json", "--report", strReport, strSources});
    EXPECT_EQ(0, r.nStatus) << r.err;
    const auto ended = CliEventsByTask(JsonEvents(r.out), "ended");
    ASSERT_EQ(2u, ended.size()) << r.out;
    EXPECT_EQ("false", ended.at(1).at("skipped"));
    EXPECT_EQ(strOut + "/a(1).ps", ended.at(1).at("output"));
    EXPECT_EQ("true", ended.at(2).at("skipped"));
    EXPECT_EQ(strOld, ReadWhole(strOut + "/a.ps"));
}

namespace {

// One run of the batch, interrupted by nSignal once task nTask has told at
// least nPercent (a task held there by the hold variable, which stays until
// it is paused).
CliResult CliRunInterrupted(std::vector<std::string> args, std::vector<std::string> env, int nTask,
                            int nPercent, int nSignal)
{
    CliCall call;
    call.args = std::move(args);
    call.env = std::move(env);
    call.onOutput = [nTask, nPercent, nSignal](pid_t pid, const std::string& out) {
        if (!CliTaskReached(out, nTask, nPercent))
            return false;
        ::kill(pid, nSignal);
        return true;
    };
    return RunCli(call);
}

size_t CliCommonPrefix(const std::string& a, const std::string& b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

ino_t CliInode(const std::string& strPath)
{
    struct stat st;
    return ::stat(strPath.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string CliLargeMp4()
{
    return KavroTest::makeMedia(
        "cli_large.mp4",
        {"-f",         "lavfi",    "-i",      "testsrc2=size=640x480:rate=25,noise=alls=40:allf=t",
         "-f",         "lavfi",    "-i",      "sine=frequency=440:sample_rate=48000",
         "-t",         "2",        "-c:v",    "libx264",
         "-profile:v", "baseline", "-preset", "ultrafast",
         "-g",         "25",       "-qp",     "16",
         "-pix_fmt",   "yuv420p",  "-c:a",    "aac",
         "-f",         "mp4"});
}

} // namespace

// Conversions of sources of megabytes, interrupted and resumed (in the
// optimised tree).
class CommandLineResume : public CommandLine {};

// An interrupted task of a stream format goes on in the output it left. The
// next run makes the output's bytes again from the start and compares them
// with the file's: interrupted again while it does, the file still holds the
// first run's whole output, unchanged; run to the end, the output is the
// uninterrupted run's byte for byte, in the same file, with every byte the
// two share kept as the first run wrote it (outputKept).
TEST_F(CommandLineResume, InterruptedTaskGoesOnInTheOutputItLeft)
{
    const std::string strEpoch = std::string("SOURCE_DATE_EPOCH=") + kCliEpoch;
    struct Row {
        const char* szFormat;
        int nSignal;
        bool bWholeFile; // a source read as a whole file (MP4), held at a frame
    } rows[] = {
        {"ts", SIGINT, false}, {"ps", SIGTERM, false}, {"jqv", SIGINT, false},
        {"ts", SIGTERM, true}, {"jqv", SIGTERM, true},
    };
    for (const Row& row : rows) {
        const std::string strName = std::string(row.szFormat) + "_" + std::to_string(row.nSignal) +
                                    (row.bWholeFile ? "_mp4" : "");
        SCOPED_TRACE(strName);
        const std::string strSources = m_dir.file("sources_" + strName);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strSources)));
        const std::string strSource = strSources + (row.bWholeFile ? "/b.mp4" : "/b.ts");
        ASSERT_TRUE(CopyFile(row.bWholeFile ? CliLargeMp4() : SourceLargeTs(), strSource));
        const std::string strOut = m_dir.file("out_" + strName);
        const std::string strReport = m_dir.file("report_" + strName + ".json");
        const std::string strOutput = strOut + "/b." + row.szFormat;
        const std::vector<std::string> args = {"-f",       row.szFormat, "-o",     strOut,
                                               "--report", strReport,    "--json", strSource};
        // Held after 6 of its 16 MB (the TS writer has written its tables for
        // both streams and frames of each), or 70 of the MP4's about 144 frames
        // (both streams'); the second time earlier than that.
        const std::string strHold =
            row.bWholeFile ? "KAVRO_TEST_HOLD_AT_FRAME=70" : "KAVRO_TEST_HOLD_AT_BYTE=6000000";
        const std::string strEarlyHold =
            row.bWholeFile ? "KAVRO_TEST_HOLD_AT_FRAME=20" : "KAVRO_TEST_HOLD_AT_BYTE=2000000";
        const int nHeld = row.bWholeFile ? 30 : CliHoldPercent(strSource, 6000000);
        const int nEarlyHeld = row.bWholeFile ? 8 : CliHoldPercent(strSource, 2000000);

        // The reference: the source uninterrupted.
        ASSERT_EQ(0, RunCli({"-f", row.szFormat, "-o", m_dir.file("whole_" + strName), strSource},
                            {strEpoch})
                         .nStatus);
        const std::string strReference =
            ReadWhole(m_dir.file("whole_" + strName) + "/b." + row.szFormat);
        ASSERT_FALSE(strReference.empty());

        CliResult r = CliRunInterrupted(args, {strEpoch, strHold}, 1, nHeld, row.nSignal);
        ASSERT_EQ(130, r.nStatus) << r.err;
        const std::string strFirst = ReadWhole(strOutput);
        ASSERT_FALSE(strFirst.empty());
        EXPECT_LT(strFirst.size(), strReference.size());
        const ino_t nInode = CliInode(strOutput);
        auto pReport = CliReadReport(strReport);
        ASSERT_TRUE(pReport);
        EXPECT_TRUE((*pReport)["tasks"].items().at(0)["resume"].isObject());

        // Interrupted again while the bytes are made again: nothing was written.
        r = CliRunInterrupted(args, {strEpoch, strEarlyHold}, 1, nEarlyHeld, row.nSignal);
        ASSERT_EQ(130, r.nStatus) << r.err;
        const auto started = CliEventsByTask(JsonEvents(r.out), "started");
        ASSERT_EQ(1u, started.size()) << r.out;
        EXPECT_EQ("true", started.at(1).at("resumed"));
        EXPECT_TRUE(ReadWhole(strOutput) == strFirst) << "the output was rewritten";
        EXPECT_EQ(nInode, CliInode(strOutput));

        // To the end: the uninterrupted run's bytes, in the same file.
        r = RunCli(args, {strEpoch});
        ASSERT_EQ(0, r.nStatus) << r.err;
        const auto ended = CliEventsByTask(JsonEvents(r.out), "ended");
        ASSERT_EQ(1u, ended.size()) << r.out;
        EXPECT_EQ("finished", ended.at(1).at("state"));
        EXPECT_EQ("true", ended.at(1).at("resumed"));
        EXPECT_EQ(strOutput, ended.at(1).at("output"));
        const std::string strLast = ReadWhole(strOutput);
        EXPECT_TRUE(strLast == strReference) << "the resumed output differs from the reference";
        EXPECT_EQ(nInode, CliInode(strOutput));
        // What the first run wrote before its close ended the output stays
        // (megabytes of it: the writers had written frames of both streams);
        // only what that close added is made anew.
        const size_t nShared = CliCommonPrefix(strFirst, strReference);
        EXPECT_EQ(std::to_string(nShared), ended.at(1).at("outputKept"));
        EXPECT_GT(nShared, 1000000u);
        pReport = CliReadReport(strReport);
        ASSERT_TRUE(pReport);
        EXPECT_EQ(CliSha256Sum(strOutput),
                  (*pReport)["tasks"].items().at(0)["output"]["sha256"].text());
    }
}

// The output an interrupted task left is appended to only as that task left
// it: one changed meanwhile, or one made from a source replaced since, is
// left as it is and the task converts anew into a new name.
TEST_F(CommandLineResume, OutputChangedOrSourceReplacedIsNeverAppendedTo)
{
    const std::string strEpoch = std::string("SOURCE_DATE_EPOCH=") + kCliEpoch;
    const std::string strLarge = SourceLargeTs();
    const std::string strOther = KavroTest::makeSmallTs("cli_small.ts", "2");
    ASSERT_FALSE(strLarge.empty());
    ASSERT_FALSE(strOther.empty());
    enum Change { kOutputAppended, kOutputByteChanged, kSourceReplaced };
    for (Change change : {kOutputAppended, kOutputByteChanged, kSourceReplaced}) {
        SCOPED_TRACE(change);
        const std::string strTag = std::to_string(int(change));
        const std::string strSources = m_dir.file("sources_" + strTag);
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strSources)));
        const std::string strSource = strSources + "/b.ts";
        ASSERT_TRUE(CopyFile(strLarge, strSource));
        const std::string strOut = m_dir.file("out_" + strTag);
        const std::string strOutput = strOut + "/b.ts";
        const std::vector<std::string> args = {
            "-f",     "ts",     "-o", strOut, "--report", m_dir.file("report_" + strTag + ".json"),
            "--json", strSource};
        CliResult r = CliRunInterrupted(args, {strEpoch, "KAVRO_TEST_HOLD_AT_BYTE=1000000"}, 1,
                                        CliHoldPercent(strSource, 1000000), SIGINT);
        ASSERT_EQ(130, r.nStatus) << r.err;
        std::string strLeft = ReadWhole(strOutput);
        ASSERT_FALSE(strLeft.empty());
        if (change == kOutputAppended) {
            strLeft += std::string(188, 'x');
        } else if (change == kOutputByteChanged) {
            strLeft[strLeft.size() - 100] ^= 1;
        } else {
            ASSERT_TRUE(CopyFile(strOther, strSources + "/new.ts"));
            ASSERT_EQ(0, ::rename((strSources + "/new.ts").c_str(), strSource.c_str()));
        }
        if (change != kSourceReplaced) {
            // Written in place: the same file, changed.
            FILE* f = std::fopen(strOutput.c_str(), "r+b");
            ASSERT_TRUE(f);
            EXPECT_EQ(strLeft.size(), std::fwrite(strLeft.data(), 1, strLeft.size(), f));
            std::fclose(f);
        }
        r = RunCli(args, {strEpoch});
        ASSERT_EQ(0, r.nStatus) << r.err;
        const auto ended = CliEventsByTask(JsonEvents(r.out), "ended");
        ASSERT_EQ(1u, ended.size()) << r.out;
        EXPECT_EQ("false", ended.at(1).at("resumed"));
        EXPECT_EQ(strOut + "/b(1).ts", ended.at(1).at("output"));
        EXPECT_TRUE(ReadWhole(strOutput) == strLeft) << "the earlier output was touched";
        ASSERT_EQ(0,
                  RunCli({"-f", "ts", "-o", m_dir.file("whole_" + strTag), strSource}, {strEpoch})
                      .nStatus);
        EXPECT_TRUE(ReadWhole(strOut + "/b(1).ts") ==
                    ReadWhole(m_dir.file("whole_" + strTag) + "/b.ts"));
    }
}

// Conversions into every format, hashed as they run (in the optimised tree).
class CommandLineHashes : public CommandLine {};

// The report's hashes equal sha256sum's for sources read in blocks and read
// as a whole file (an MP4 with its moov at the end and at the start,
// Matroska, ASF) into every format. A whole-file source is hashed as the
// parser reads it: what the hashing reads itself is a small part of it. An
// output appended through the task's handle (TS, PS, JQV) is never read to
// hash it; one its writer patches near its start is read once.
TEST_F(CommandLineHashes, ReportHashesRideTheReadsAndWrites)
{
    ASSERT_TRUE(haveSha256Sum());
    const std::string strSources = m_dir.file("sources");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(strSources)));
    const std::vector<std::string> av = With(VideoArgs("20"), {"-t", "4"});
    struct Source {
        const char* szName;
        std::vector<std::string> args;
    } sources[] = {
        {"a.ts", With(av, {"-c:a", "aac", "-f", "mpegts"})},
        {"b.mp4", With(av, {"-c:a", "aac", "-f", "mp4"})},
        {"c.mp4", With(av, {"-c:a", "aac", "-movflags", "+faststart", "-f", "mp4"})},
        {"d.mkv", With(av, {"-c:a", "aac", "-f", "matroska"})},
        {"e.asf", With(av, {"-c:a", "wmav2", "-f", "asf"})},
    };
    std::map<std::string, std::string> sourceSums;
    for (const Source& source : sources) {
        const std::string strPath = strSources + "/" + source.szName;
        ASSERT_TRUE(CopyFile(
            KavroTest::makeMedia(std::string("cli_hash_") + source.szName, source.args), strPath));
        sourceSums[strPath] = CliSha256Sum(strPath);
    }
    // The MP4 with its moov at the end has it there (the hashing meets it first).
    const std::string strEnd = ReadWhole(strSources + "/b.mp4");
    const std::string strStart = ReadWhole(strSources + "/c.mp4");
    ASSERT_GT(strEnd.rfind("moov"), strEnd.rfind("mdat"));
    ASSERT_LT(strStart.find("moov"), strStart.find("mdat"));

    for (const char* szFormat : kCliFormats) {
        SCOPED_TRACE(szFormat);
        const std::string strReport = m_dir.file(std::string("report_") + szFormat + ".json");
        CliResult r = RunCli({"-f", szFormat, "-o", m_dir.file(std::string("out_") + szFormat),
                              "--report", strReport, strSources});
        ASSERT_EQ(0, r.nStatus) << r.err;
        auto pReport = CliReadReport(strReport);
        ASSERT_TRUE(pReport);
        auto tasks = CliReportTasks(*pReport);
        ASSERT_EQ(sourceSums.size(), tasks.size());
        const bool bStreamFormat = std::string("ts ps jqv").find(szFormat) != std::string::npos;
        for (const auto& sum : sourceSums) {
            SCOPED_TRACE(sum.first);
            ASSERT_TRUE(tasks.count(sum.first));
            const CliTest::JsonView task = tasks[sum.first];
            EXPECT_EQ("finished", task["state"].text());
            EXPECT_EQ(sum.second, task["source"]["sha256"].text());
            const std::string strOutput = task["output"]["path"].text();
            EXPECT_EQ(CliSha256Sum(strOutput), task["output"]["sha256"].text());
            const long long nSize = task["source"]["size"].Integer();
            const long long nSourceBack = task["hashReadBack"]["source"].Integer();
            EXPECT_LT(nSourceBack * 10, nSize) << nSourceBack << " of " << nSize << " read back";
            const long long nOutputBack = task["hashReadBack"]["output"].Integer();
            if (bStreamFormat)
                EXPECT_EQ(0, nOutputBack);
            else
                EXPECT_EQ(task["output"]["size"].Integer(), nOutputBack);
        }
    }
}
