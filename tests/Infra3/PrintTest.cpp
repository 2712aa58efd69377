// Printing: line prefix and levels, outputs and hooks, "logfilter", log file, hex dump.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Infra3/Print.h"
#include "Infra3/PrintInternal.h"
#include "StreamAnalzyer/SPLog.h"
#include "common/TempDir.h"
#include "platform/Platform.h"

using namespace Kavro::Infra;

namespace {

// Receives text through &Capture::onText, as the print function or as a hook, and stores one entry
// for each delivery, so tests can check content and number of texts. The lock covers onText, all
// and clear; tests read texts directly when no other thread is printing into it.
struct Capture {
    std::mutex lock;
    std::vector<std::string> texts;

    void onText(const char* text)
    {
        std::lock_guard<std::mutex> guard(lock);
        // Stores a copy, so the entry does not depend on the caller's buffer after the call
        // returns.
        texts.push_back(text);
    }
    // Joining hides where one text ended and the next began; a test that cares about the number of
    // deliveries looks at texts instead.
    std::string all()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::string joined;
        for (const std::string& t : texts)
            joined += t;
        return joined;
    }
    void clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        texts.clear();
    }
};

// Calls logfilter the way main would receive arguments: writable strings, a count, and a null
// pointer after the last one. The strings are copied first because logfilter takes char pointers,
// while the literals are const.
int filter(std::initializer_list<const char*> args)
{
    std::vector<std::string> owned(args.begin(), args.end());
    std::vector<char*> argv;
    // owned is complete before pointers into it are taken and does not grow afterwards, so they
    // stay valid. For "" the pointer leads to the terminating zero, which makes a proper empty
    // argument.
    for (std::string& a : owned)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    // The count comes from owned, not argv, because argv also holds the closing null.
    return logfilter(static_cast<int>(owned.size()), argv.data());
}

// True when the text begins with the time field "HH:MM:SS|".
bool startsWithTime(const std::string& text)
{
    // Six digits, two colons and the bar make 9 characters; a shorter text would be indexed past
    // its end below.
    if (text.size() < 9)
        return false;
    for (int i : {0, 1, 3, 4, 6, 7}) {
        // The cast is needed because isdigit is undefined for negative values, which a plain char
        // above 0x7F can have. Digits are checked but not their range, so "99:99:99|" passes.
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return text[2] == ':' && text[5] == ':' && text[8] == '|';
}

std::string withoutTime(const std::string& text)
{
    // A text without the time field gets a marker in front, so that a comparison with the expected
    // line fails and the message shows the reason.
    return startsWithTime(text) ? text.substr(9) : "(no time field) " + text;
}

// Uses the id of the thread that calls this function, so the result fits lines which the test's
// own thread prints.
std::string tidField()
{
    return "tid:" + std::to_string(Kavro::Platform::currentThreadId()) + " ";
}

// Reads in binary mode so that line ends are compared as written. A file that cannot be opened
// gives an empty string, the same as an empty file.
std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Returns -1 when stat fails, which keeps an absent file apart from one of 0 bytes.
long fileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Puts the process-wide print settings back to what the tests assume: level 3, every field shown,
// modules on, no log file, no print function and the repeat limit of 1000 ms and 10 lines. It does
// not clear single module switches; "-logmodule on" merely overrides them.
void resetPrintState()
{
    // Comes first so that held-back repeat counts are printed while the old outputs are still set.
    // Later they would turn up in the next test's output.
    flushLogRepeats();
    setLogRepeatLimit(1000, 10);
    setPrintLevel(3);
    setPrintOptions(PrintOptions{});
    filter({"-logmodule", "on"});
    // The path is emptied before closeLogFile below, so that a later print does not open the old
    // file again.
    filter({"-logpath", ""});
    filter({"-logsize", "0"});
    setPrintFunction(PrintProc());
    closeLogFile();
    PrintInternal::resetLogFileState();
}

// Turns off all nine prefix fields, so the delivered text is the bare message and the return value
// is its length. Tests use it when they compare content and not layout.
const PrintOptions kNoPrefix = {true, true, true, true, true, true, true, true, true};

// Print settings are shared by the whole process, so the fixture resets them before and after a
// test. In between, the print function leads to capture, and tempPath supplies files for tests
// that write logs.
class PrintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The reset must come first: it also clears the print function and would undo the line
        // after it.
        resetPrintState();
        setPrintFunction(PrintProc(&Capture::onText, &capture));
    }
    void TearDown() override
    {
        // Runs before capture is destroyed, because the print function points at it, and before
        // the folder goes, because the log file in it may still be open.
        resetPrintState();
        tempDir.reset();
    }

    // A file in a folder made on first use and removed after the test.
    std::string tempPath(const char* name)
    {
        if (!tempDir) {
            // Made on the first call and then kept, so several names in one test share a folder.
            // Code that uses tempDir directly must call tempPath before.
            tempDir.reset(new KavroTest::TempDir("printtest"));
            EXPECT_FALSE(tempDir->path().empty());
        }
        return tempDir->file(name);
    }

    Capture capture;
    std::unique_ptr<KavroTest::TempDir> tempDir;
};

// One pointer type for the six printf-style printers, so a table can hold them with their levels.
typedef int (*FixedPrinter)(const char*, ...);

} // namespace

// A message appears when the print level is at least its own and vanishes one level lower, where
// the printer returns 0 and delivers nothing. Otherwise the return value counts the whole text,
// prefix included.
TEST_F(PrintTest, FixedPrintersLineFormatAndLevels)
{
    struct Case {
        FixedPrinter printer;
        int level;
        const char* word;
    };
    const Case cases[] = {
        {&printFatal, 1, "fatal "}, {&printError, 2, "error "}, {&printWarn, 3, "warn  "},
        {&printInfo, 4, "info  "},  {&printTrace, 5, "trace "}, {&printDebug, 6, "debug "},
    };
    for (const Case& c : cases) {
        setPrintLevel(c.level);
        capture.clear();
        const int n = c.printer("x %d\n", 5);
        ASSERT_EQ(capture.texts.size(), 1u) << c.word;
        const std::string text = capture.texts[0];
        // The level words in the table are padded to six characters and one more space follows,
        // which gives "warn" three spaces here. printAtLevel and printLog use words without this
        // padding.
        EXPECT_EQ(withoutTime(text),
                  std::string("[] [ver:] ") + c.word + " " + tidField() + "x 5\n");
        EXPECT_EQ(n, static_cast<int>(text.size()));

        setPrintLevel(c.level - 1);
        capture.clear();
        EXPECT_EQ(c.printer("hidden\n"), 0) << c.word;
        EXPECT_TRUE(capture.texts.empty()) << c.word;
    }
}

// The starting level is the 3 that resetPrintState sets in SetUp, so warn (3) passes and info (4)
// does not.
TEST_F(PrintTest, InitialLevelShowsWarnNotInfo)
{
    EXPECT_GT(printWarn("x\n"), 0);
    EXPECT_EQ(printInfo("y\n"), 0);
    ASSERT_EQ(capture.texts.size(), 1u);
    EXPECT_EQ(withoutTime(capture.texts[0]), "[] [ver:] warn   " + tidField() + "x\n");
}

TEST_F(PrintTest, PrintAtLevelUsesLevelTableAndModule)
{
    setPrintLevel(6);
    // Indexed by level, so the empty entry at 0 fills a place that the loop from 1 does not read.
    const char* words[] = {"", "fatal ", "error ", "warn ", "info ", "trace ", "debug "};
    for (int level = 1; level <= 6; ++level) {
        capture.clear();
        EXPECT_GT(printAtLevel(level, "Mod", "m\n"), 0);
        ASSERT_EQ(capture.texts.size(), 1u);
        EXPECT_EQ(withoutTime(capture.texts[0]),
                  std::string("[Mod] [ver:] ") + words[level] + " " + tidField() + "m\n");
    }
    capture.clear();
    // With the print level at 100, the comparison with the message level cannot reject 7 or 100,
    // so the zeros below show a range check of 1 to 6. printLog differs: it accepts level 0.
    setPrintLevel(100);
    for (int level : {0, 7, -1, 100})
        EXPECT_EQ(printAtLevel(level, "Mod", "m\n"), 0) << level;
    setPrintLevel(2);
    EXPECT_EQ(printAtLevel(3, "Mod", "m\n"), 0);
    EXPECT_TRUE(capture.texts.empty());
}

TEST_F(PrintTest, PrintLogFieldsAndLevels)
{
    setPrintLevel(6);
    struct Case {
        int level;
        const char* file;
        int line;
        const char* version;
        std::string expected; // after the time field and before the message
    };
    const std::string tid = tidField();
    const Case cases[] = {
        {2, "D:\\work\\src\\StreamAnalzyer\\PSStream.cpp", 26, "Unknown",
         "[Unknown] [ver:Unknown] error PSStream.cpp CPs::Parse 26 " + tid},
        {3, "D:\\work\\src\\PSStream.cpp", 0, "Unknown",
         "[Unknown] [ver:Unknown] warn CPs::Parse " + tid},
        {4, "/work/src/PSStream.cpp", 5, "Unknown",
         "[Unknown] [ver:Unknown] info /work/src/PSStream.cpp CPs::Parse 5 " + tid},
        {6, "a.cpp", 1, nullptr, "[Unknown] [ver:] debug a.cpp CPs::Parse 1 " + tid},
        {0, "a.cpp", 1, "v", "[Unknown] [ver:v] a.cpp CPs::Parse 1 " + tid},
    };
    for (const Case& c : cases) {
        capture.clear();
        const int n = printLog(c.level, "Unknown", c.file, "CPs::Parse", c.line, c.version,
                               "[%s:%d] msg\n", "f", 9);
        ASSERT_EQ(capture.texts.size(), 1u) << c.expected;
        EXPECT_EQ(withoutTime(capture.texts[0]), c.expected + "[f:9] msg\n");
        EXPECT_EQ(n, static_cast<int>(capture.texts[0].size()));
    }

    capture.clear();
    // These levels are outside 0 to 6 and are refused although the print level is 6, which would
    // let -1 through on a plain comparison.
    for (int level : {-1, 7, 1000})
        EXPECT_EQ(printLog(level, "Unknown", "a.cpp", "f", 1, "v", "m\n"), 0) << level;
    setPrintLevel(3);
    EXPECT_EQ(printLog(4, "Unknown", "a.cpp", "f", 1, "v", "m\n"), 0);
    EXPECT_TRUE(capture.texts.empty());
}

TEST_F(PrintTest, ContinuationGetsNoSecondPrefix)
{
    // "abc" has no line feed, so the line stays open and the next call adds to it without a
    // prefix.
    EXPECT_GT(printWarn("abc"), 0);
    // Exactly 4 characters are reported because no prefix was added. The call after it starts a
    // new line, so its count must exceed the 2 characters of "g\n".
    EXPECT_EQ(printWarn("def\n"), 4);
    EXPECT_GT(printWarn("g\n"), 2);
    ASSERT_EQ(capture.texts.size(), 3u);
    EXPECT_EQ(withoutTime(capture.texts[0]), "[] [ver:] warn   " + tidField() + "abc");
    EXPECT_EQ(capture.texts[1], "def\n");
    EXPECT_EQ(withoutTime(capture.texts[2]), "[] [ver:] warn   " + tidField() + "g\n");
}

TEST_F(PrintTest, EachOptionLeavesItsFieldOut)
{
    setPrintLevel(6);
    struct Case {
        // A pointer to member lets one loop set a different flag for each row while the other
        // flags stay false.
        bool PrintOptions::*option;
        std::string expected; // without the time field
    };
    const std::string tid = tidField();
    const Case cases[] = {
        {&PrintOptions::bNoColor, "[Mod] [ver:V] warn f.cpp Fn 7 " + tid},
        {&PrintOptions::bNoModule, "[ver:V] warn f.cpp Fn 7 " + tid},
        {&PrintOptions::bNoLevel, "[Mod] [ver:V] f.cpp Fn 7 " + tid},
        {&PrintOptions::bNoThreadId, "[Mod] [ver:V] warn f.cpp Fn 7 "},
        {&PrintOptions::bNoVersion, "[Mod] warn f.cpp Fn 7 " + tid},
        {&PrintOptions::bNoFunction, "[Mod] [ver:V] warn f.cpp 7 " + tid},
        {&PrintOptions::bNoFile, "[Mod] [ver:V] warn Fn 7 " + tid},
        {&PrintOptions::bNoLine, "[Mod] [ver:V] warn f.cpp Fn " + tid},
    };
    for (const Case& c : cases) {
        PrintOptions options{};
        options.*(c.option) = true;
        setPrintOptions(options);
        capture.clear();
        printLog(3, "Mod", "x\\f.cpp", "Fn", 7, "V", "m\n");
        ASSERT_EQ(capture.texts.size(), 1u);
        EXPECT_EQ(withoutTime(capture.texts[0]), c.expected + "m\n");
    }

    // Tested apart from the table because the table's check uses withoutTime, which expects the
    // time field to be there.
    PrintOptions noTime{};
    noTime.bNoTime = true;
    setPrintOptions(noTime);
    capture.clear();
    printLog(3, "Mod", "x\\f.cpp", "Fn", 7, "V", "m\n");
    ASSERT_EQ(capture.texts.size(), 1u);
    EXPECT_EQ(capture.texts[0], "[Mod] [ver:V] warn f.cpp Fn 7 " + tid + "m\n");

    setPrintOptions(kNoPrefix);
    capture.clear();
    // With no prefix fields left, the count is just the two characters of "m\n".
    EXPECT_EQ(printLog(3, "Mod", "x\\f.cpp", "Fn", 7, "V", "m\n"), 2);
    EXPECT_EQ(capture.all(), "m\n");
}

TEST_F(PrintTest, LongMessageIsCutAndEndsTheLine)
{
    const std::string huge(10000, 'a');
    // Prefix and message share the limit of 8191 characters, so fewer than 8191 of the letters
    // arrive. The return value is the length after the cut.
    EXPECT_EQ(printWarn("%s", huge.c_str()), 8191);
    ASSERT_EQ(capture.texts.size(), 1u);
    EXPECT_EQ(capture.texts[0].size(), 8191u);
    // The cut text ends in a letter, with no line feed added. The next message still gets its own
    // prefix.
    EXPECT_EQ(capture.texts[0].back(), 'a');

    printWarn("next\n");
    ASSERT_EQ(capture.texts.size(), 2u);
    EXPECT_TRUE(startsWithTime(capture.texts[1])) << "the cut message ended its line";
}

namespace {

// Shared by both hooks so that the order between them is recorded, which two separate lists could
// not show.
std::vector<std::string> g_hookOrder;

void hookA(const char* text)
{
    g_hookOrder.push_back(std::string("A:") + text);
}

void hookB(const char* text)
{
    g_hookOrder.push_back(std::string("B:") + text);
}

} // namespace

// Attaching a record equal to an attached one returns false. Since a member record also compares
// its object, the same member on another Capture counts as a new hook.
TEST_F(PrintTest, HooksAttachOnceDetachAndRunInOrder)
{
    setPrintOptions(kNoPrefix);
    g_hookOrder.clear();
    EXPECT_TRUE(attachPrintProc(PrintProc(&hookA)));
    EXPECT_FALSE(attachPrintProc(PrintProc(&hookA)));
    EXPECT_TRUE(attachPrintProc(PrintProc(&hookB)));

    Capture other;
    EXPECT_TRUE(attachPrintProc(PrintProc(&Capture::onText, &other)));
    Capture third;
    EXPECT_TRUE(attachPrintProc(PrintProc(&Capture::onText, &third)))
        << "same member, other object";

    printWarn("one\n");
    EXPECT_EQ(g_hookOrder, (std::vector<std::string>{"A:one\n", "B:one\n"}));
    EXPECT_EQ(capture.all(), "one\n") << "the print function still gets the text";
    EXPECT_EQ(other.all(), "one\n");
    EXPECT_EQ(third.all(), "one\n");

    // A freshly built record is enough to detach, because it equals the attached one; the second
    // try finds nothing and returns false.
    EXPECT_TRUE(detachPrintProc(PrintProc(&hookA)));
    EXPECT_FALSE(detachPrintProc(PrintProc(&hookA)));
    // other and third live on this function's stack, so they must be detached before it returns.
    // Otherwise later prints would call into dead objects.
    EXPECT_TRUE(detachPrintProc(PrintProc(&Capture::onText, &other)));
    EXPECT_TRUE(detachPrintProc(PrintProc(&Capture::onText, &third)));
    g_hookOrder.clear();
    printWarn("two\n");
    // Hook B stays attached and keeps working after its neighbour was removed.
    EXPECT_EQ(g_hookOrder, (std::vector<std::string>{"B:two\n"}));
    EXPECT_EQ(other.all(), "one\n");
    EXPECT_TRUE(detachPrintProc(PrintProc(&hookB)));
}

namespace {

int g_reentries = 0;

void printingHook(const char* text)
{
    (void)text;
    // Prints on the first call only. Without the counter, a nested print that reaches the hook
    // again would recurse without end.
    if (g_reentries++ == 0)
        printWarn("from hook\n");
}

} // namespace

// A print made inside a hook must neither deadlock nor get lost. The expected order also shows
// that the print function received the outer text before the nested one.
TEST_F(PrintTest, HookMayPrintAgain)
{
    setPrintOptions(kNoPrefix);
    g_reentries = 0;
    ASSERT_TRUE(attachPrintProc(PrintProc(&printingHook)));
    printWarn("outer\n");
    detachPrintProc(PrintProc(&printingHook));
    EXPECT_EQ(capture.all(), "outer\nfrom hook\n");
}

TEST_F(PrintTest, DefaultOutputsAreDebuggerThenStandardOutput)
{
    // An empty record removes the capture set in SetUp, so text goes to the default outputs and
    // capture stays empty.
    EXPECT_EQ(setPrintFunction(PrintProc()), 0);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    printWarn("to default\n");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(withoutTime(out), "[] [ver:] warn   " + tidField() + "to default\n");
    EXPECT_EQ(err, out);
    EXPECT_EQ(out.find('\033'), std::string::npos) << "no colour codes off a terminal";
    EXPECT_TRUE(capture.texts.empty());
}

// On a terminal (or with "2>&1") standard error is standard output: the
// debugger output stand-in must not print each line a second time there.
TEST_F(PrintTest, DefaultOutputsShowALineOnceWhereBothLeadToTheSameFile)
{
    EXPECT_EQ(setPrintFunction(PrintProc()), 0);
    const std::string path = tempPath("both.txt");
    // Flush before the descriptors are switched; text still buffered from earlier output would
    // otherwise land in the file and spoil the comparison.
    std::fflush(stdout);
    std::fflush(stderr);
    // Copies of descriptors 1 and 2 are kept so that the real outputs can be restored after the
    // print.
    const int savedOut = ::dup(1);
    const int savedErr = ::dup(2);
    const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before descriptors 1 and 2 are replaced, so a failed open leaves the test program's
    // own output untouched.
    ASSERT_GE(file, 0);
    ::dup2(file, 1);
    ::dup2(file, 2);
    ::close(file);
    printWarn("only once\n");
    // Pushes the printed text into the file while descriptors 1 and 2 still lead there; after the
    // restore it would go to the real outputs.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(savedOut, 1);
    ::dup2(savedErr, 2);
    ::close(savedOut);
    ::close(savedErr);
    const std::string text = readWholeFile(path);
    EXPECT_EQ(withoutTime(text), "[] [ver:] warn   " + tidField() + "only once\n");
}

TEST_F(PrintTest, LogfilterUsage)
{
    const std::string usage =
        "logfilter command usage:\n"
        "logfilter -loglevel [levelnum](0-no printlevel, 1-fatal, 2-error, 3-warn, 4-info, "
        "5-trace, 6-debug): set "
        "log level\n"
        "logfilter -logmodule [modulename] [on/off] #turn module's log on/off\n"
        "logfilter -logmodule [on/off] #turn ALL module's log on/off\n"
        "logfilter -logpath [logpath/] #logger module's log to logpath or cancel logger(by set "
        "path to )\n"
        "logfiter -logsize [logsize] #log file max size limited to logsize Kbytes\n";

    ::testing::internal::CaptureStdout();
    logfilter(0, nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), usage);

    ::testing::internal::CaptureStdout();
    filter({"-h"});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), usage);

    // Anything else prints nothing and changes nothing.
    ::testing::internal::CaptureStdout();
    filter({"-h", "x"});
    filter({"-bogus", "6"});
    filter({"-loglevel"});
    filter({"-logmodule"});
    // Command names are case-sensitive, unlike the values on and off, so this does not raise the
    // level.
    filter({"-LOGLEVEL", "6"});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    // Still hidden at level 3, which shows that neither "-bogus 6" nor "-LOGLEVEL 6" changed the
    // level to 6.
    EXPECT_EQ(printInfo("still hidden\n"), 0);
    EXPECT_TRUE(capture.texts.empty());
}

TEST_F(PrintTest, LogfilterLevelAndFieldSwitches)
{
    filter({"-loglevel", "5"});
    EXPECT_GT(printTrace("t\n"), 0);
    EXPECT_EQ(printDebug("d\n"), 0);

    struct Case {
        std::vector<const char*> args;
        bool timeShown;
        std::string rest; // the line without the time field
    };
    const std::string tid = tidField();
    const Case cases[] = {
        {{"-logtime", "ON"}, true, "[M] [ver:V] warn Fn " + tid + "m\n"},
        {{"-logtime", "yes"}, false, "[M] [ver:V] warn Fn " + tid + "m\n"},
        {{"-logthread", "off"}, true, "[M] [ver:V] warn Fn m\n"},
        {{"-logthread", "On"}, true, "[M] [ver:V] warn Fn " + tid + "m\n"},
        {{"-logversion", "0"}, true, "[M] warn Fn " + tid + "m\n"},
        {{"-logfunction", "off"}, true, "[M] [ver:V] warn " + tid + "m\n"},
    };
    for (const Case& c : cases) {
        // Resets on each pass so that a field hidden by one row does not stay hidden in the next.
        // The reset clears the print function, so capture is set again.
        resetPrintState();
        setPrintFunction(PrintProc(&Capture::onText, &capture));
        capture.clear();
        std::vector<std::string> owned(c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& a : owned)
            argv.push_back(&a[0]);
        logfilter(static_cast<int>(argv.size()), argv.data());
        printLog(3, "M", "f.cpp", "Fn", 0, "V", "m\n");
        ASSERT_EQ(capture.texts.size(), 1u) << c.args[0] << " " << c.args[1];
        const std::string text = capture.texts[0];
        EXPECT_EQ(startsWithTime(text), c.timeShown) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(c.timeShown ? text.substr(9) : text, c.rest) << c.args[0] << " " << c.args[1];
    }
}

TEST_F(PrintTest, LogfilterModuleSwitches)
{
    setPrintOptions(kNoPrefix);
    // The message is the module name itself, so the joined capture at the end shows which modules
    // got through and in what order.
    auto log = [](const char* module) {
        return printLog(3, module, "f.cpp", "Fn", 1, "v", "%s\n", module);
    };

    filter({"-logmodule", "Unknown", "off"});
    EXPECT_EQ(log("Unknown"), 0);
    EXPECT_GT(log("Other"), 0);

    filter({"-logmodule", "Other", "bogus"}); // any value but on counts as off
    EXPECT_EQ(log("Other"), 0);
    filter({"-logmodule", "Other", "ON"});
    EXPECT_GT(log("Other"), 0);

    // Without a module name the switch covers all modules and takes precedence over single
    // entries: "Unknown" prints although it was turned off above.
    filter({"-logmodule", "on"});
    EXPECT_GT(log("Unknown"), 0) << "every module prints though the table still holds off";

    filter({"-logmodule", "OFF"});
    EXPECT_EQ(log("Unknown"), 0);
    EXPECT_EQ(log("Other"), 0);
    EXPECT_GT(printWarn("fixed\n"), 0) << "fixed-level printers ignore module switches";
    EXPECT_GT(printAtLevel(3, "Unknown", "at level\n"), 0);

    // Naming a module ends the all-off mode, after which the single entries count again.
    filter({"-logmodule", "Unknown", "on"}); // back to per-module mode
    EXPECT_GT(log("Unknown"), 0);
    EXPECT_EQ(capture.all(), "Other\nOther\nUnknown\nfixed\nat level\nUnknown\n");
}

TEST_F(PrintTest, LogFileAppendsAndFollowsPathChanges)
{
    setPrintOptions(kNoPrefix);
    const std::string first = tempPath("first.log");
    const std::string second = tempPath("second.log");
    EXPECT_EQ(closeLogFile(), 0) << "no file open";

    // Sets a path but no size, so the limit stays at the 0 set by the reset.
    filter({"-logpath", first.c_str()});
    printWarn("one\n");
    // The line is printed in two pieces, and the file must join them without anything in between.
    printWarn("two");
    printWarn("\n");
    EXPECT_EQ(readWholeFile(first), "one\ntwo\n") << "a limit of 0 keeps everything";

    filter({"-logpath", second.c_str()});
    // The new path takes effect at the next open. The first file is still open, so "three" goes
    // there; after closeLogFile, "four" opens the second.
    printWarn("three\n");
    EXPECT_EQ(readWholeFile(first), "one\ntwo\nthree\n") << "the open file is kept until closed";
    EXPECT_EQ(closeLogFile(), 0);
    printWarn("four\n");
    EXPECT_EQ(readWholeFile(second), "four\n");

    // An empty path stops file output at once, even though the second file was not closed. The
    // print function still receives the text.
    filter({"-logpath", ""});
    printWarn("five\n");
    EXPECT_EQ(readWholeFile(second), "four\n");
    EXPECT_EQ(readWholeFile(first), "one\ntwo\nthree\n");
    EXPECT_EQ(capture.all(), "one\ntwo\nthree\nfour\nfive\n");
}

TEST_F(PrintTest, LogFileSizeLimit)
{
    setPrintOptions(kNoPrefix);
    const std::string path = tempPath("limited.log");
    {
        std::ofstream out(path, std::ios::binary);
        // 70000 bytes exceed the limit of 64 * 1024 = 65536, so the file is already too large when
        // logging starts.
        out << std::string(70000, 'o');
    }
    filter({"-logsize", "64"});
    filter({"-logpath", path.c_str()});

    const std::string line(100, 'L');
    printWarn("%s\n", line.c_str());
    // 100 letters and the line feed make 101 bytes, so nothing of the old content is left.
    EXPECT_EQ(fileSize(path), 101) << "a file over the limit is emptied before the first write";

    long previous = fileSize(path);
    int writes = 1;
    while (true) {
        printWarn("%s\n", line.c_str());
        ++writes;
        const long now = fileSize(path);
        // A shrinking file means it was emptied and the new line written. 648 lines hold 65448
        // bytes, still under 65536; 649 hold 65549, so the 650th write finds the limit reached and
        // leaves 101 bytes.
        if (now < previous) {
            EXPECT_EQ(now, 101);
            EXPECT_GE(previous, 65536);
            // The overshoot stays below one line, because size is checked at each write and a
            // single line passes the limit.
            EXPECT_LT(previous, 65536 + 101);
            break;
        }
        previous = now;
        // Bounds the loop if the file is never emptied; the expected count of 650 writes stays
        // well below.
        ASSERT_LT(writes, 1000) << "never emptied";
    }

    // 0 and -5 mean no limit. 2097152 Kbytes are 2^31 bytes, one more than a signed 32-bit int can
    // hold, and must also end as no limit instead of a wrapped number.
    for (const char* size : {"0", "-5", "2097152"}) {
        resetPrintState();
        setPrintFunction(PrintProc(&Capture::onText, &capture));
        setPrintOptions(kNoPrefix);
        filter({"-logpath", path.c_str()});
        // First sets a real limit of 1024 bytes. If the next call failed to remove it, the 21
        // lines of 101 bytes would empty the file on the way and the final size would not match.
        filter({"-logsize", "1"});
        filter({"-logsize", size});
        printWarn("%s\n", line.c_str());
        const long before = fileSize(path);
        for (int i = 0; i < 20; ++i)
            printWarn("%s\n", line.c_str());
        EXPECT_EQ(fileSize(path), before + 20 * 101) << "-logsize " << size << " sets no limit";
    }
}

TEST_F(PrintTest, LogFileOpenFailureStillPrints)
{
    setPrintOptions(kNoPrefix);
    const std::string good = tempPath("good.log");
    // Uses tempDir directly, which works because the tempPath call above has created it. The
    // folder in this path does not exist, so opening the file fails.
    const std::string bad = tempDir->file("missing-folder/x.log");
    filter({"-logpath", bad.c_str()});

    ::testing::internal::CaptureStderr();
    printWarn("lost from file\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "fopen:No such file or directory\n");
    EXPECT_EQ(capture.all(), "lost from file\n");
    ::testing::internal::CaptureStderr();
    // Calling the writer directly shows the failure code that printWarn does not pass on. Standard
    // error is captured again to keep the repeated message out of the test output.
    EXPECT_EQ(PrintInternal::writeLogFile("x", 1), -1);
    ::testing::internal::GetCapturedStderr();

    filter({"-logpath", good.c_str()});
    printWarn("kept\n");
    EXPECT_EQ(readWholeFile(good), "kept\n") << "the next write tries again";
}

TEST_F(PrintTest, HexDump)
{
    setPrintOptions(kNoPrefix);
    unsigned char bytes[32];
    const char* text = "0123456789abcdef";
    for (int i = 0; i < 16; ++i)
        bytes[i] = static_cast<unsigned char>(text[i]);
    // Values around the edges of what the text column shows: 0x20 and 0x7A appear as characters,
    // while 0x1F, 0x7B, 0x7E and 0x80 become dots.
    const unsigned char tail[16] = {0x7B, 0x7A, 0x20, 0x1F, 0x00, 0xFF, 'A',  'z',
                                    0x7E, 0x80, '!',  '~',  'Z',  0x21, 0x0A, 0x41};
    for (int i = 0; i < 16; ++i)
        bytes[16 + i] = tail[i];

    char address0[32];
    char address16[32];
    // A row begins with the address of its first byte, which changes from run to run, so the
    // expected text is built from the real pointer in the same "%p" form.
    std::snprintf(address0, sizeof(address0), "%p: ", static_cast<void*>(bytes));
    std::snprintf(address16, sizeof(address16), "%p: ", static_cast<void*>(bytes + 16));

    // The dump is a trace message: level 4 hides it and level 5 shows it.
    setPrintLevel(4);
    EXPECT_EQ(printHex(bytes, 32), 0);
    EXPECT_TRUE(capture.texts.empty());

    setPrintLevel(5);
    const int n = printHex(bytes, 32);
    const std::string expected =
        std::string(address0) +
        "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66   0123456789abcdef\n\n" + address16 +
        "7b 7a 20 1f 00 ff 41 7a 7e 80 21 7e 5a 21 0a 41   .z ...Az..!.Z!.A\n";
    EXPECT_EQ(capture.all(), expected);
    EXPECT_EQ(n, static_cast<int>(expected.size()));

    capture.clear();
    // 20 bytes make one full row and one of 4. The 12 absent bytes are filled with 3 spaces each
    // in the hex column and 1 each in the text column, so the columns stay aligned.
    printHex(bytes + 12, 20);
    char address12[32];
    char address28[32];
    std::snprintf(address12, sizeof(address12), "%p: ", static_cast<void*>(bytes + 12));
    std::snprintf(address28, sizeof(address28), "%p: ", static_cast<void*>(bytes + 28));
    EXPECT_EQ(capture.all(),
              std::string(address12) +
                  "63 64 65 66 7b 7a 20 1f 00 ff 41 7a 7e 80 21 7e   cdef.z ...Az..!.\n\n" +
                  address28 + "5a 21 0a 41 " + std::string(12 * 3, ' ') + "  Z!.A            \n");

    capture.clear();
    // Zero and negative lengths print nothing and return 0.
    EXPECT_EQ(printHex(bytes, 0), 0);
    EXPECT_EQ(printHex(bytes, -3), 0);
    EXPECT_TRUE(capture.texts.empty());
}

TEST_F(PrintTest, HexDumpLinesGetOnePrefixEach)
{
    setPrintLevel(5);
    unsigned char bytes[32] = {0};
    printHex(bytes, 32);
    const std::string all = capture.all();
    size_t prefixes = 0;
    // The bytes are all 0 and show as dots in the text column, so "tid:" can come just from
    // prefixes and each hit is one prefix.
    for (size_t at = all.find("tid:"); at != std::string::npos; at = all.find("tid:", at + 1))
        ++prefixes;
    EXPECT_EQ(prefixes, 3u) << "two lines and the empty line after offset 0";
    // One text a line: outputs that end each text with a line feed keep the dump's lines.
    EXPECT_EQ(capture.texts.size(), 3u);
}

TEST(FormatModuleTagTest, CutsNameAndWritesNoTerminator)
{
    struct Case {
        const char* name;
        int maxLen;
        std::string expected;
    };
    const Case cases[] = {
        {"abc", 10, "[abc] "}, {"abcdef", 3, "[abc] "}, {"", 5, "[] "},
        {nullptr, 5, "[] "},   {"abc", 0, "[] "},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // Filled with '#' so that a terminator written after the tag would show: buffer[n] must
        // still be '#'. The caller therefore has to use the returned length, as the string built
        // below does.
        std::memset(buffer, '#', sizeof(buffer));
        const int n = PrintInternal::formatModuleTag(c.name, buffer, c.maxLen);
        EXPECT_EQ(std::string(buffer, n), c.expected);
        EXPECT_EQ(buffer[n], '#');
    }
}

// Four printers share the outputs while another thread attaches and detaches a hook, closes the
// log file and changes the module table. No line may get lost or torn: 4 * 200 = 800 are expected
// in both capture and file.
TEST_F(PrintTest, ConcurrentPrintersHooksAndLogFile)
{
    setPrintLevel(6);
    const std::string path = tempPath("shared.log");
    filter({"-logpath", path.c_str()});
    const int threads = 4;
    const int lines = 200;

    std::atomic<bool> stop{false};
    std::thread churn([&] {
        Capture hook;
        while (!stop.load()) {
            // Attach and detach stay paired inside one pass, so the hook is not left attached when
            // the loop ends and its Capture goes away.
            attachPrintProc(PrintProc(&Capture::onText, &hook));
            detachPrintProc(PrintProc(&Capture::onText, &hook));
            // Closing in the middle forces a later print to open the file again, which must
            // append; an open that emptied it would lose lines and fail the count below.
            closeLogFile();
            filter({"-logmodule", "Busy", "on"});
        }
    });
    std::vector<std::thread> printers;
    for (int t = 0; t < threads; ++t) {
        printers.emplace_back([t] {
            for (int i = 0; i < lines; ++i) {
                // Alternates between printLog, which looks up the module switch, and printInfo,
                // which does not, so both paths run against the changing table.
                if (i % 2)
                    printLog(3, "Busy", "a\\b.cpp", "Fn", i, "v", "thread %d line %d\n", t, i);
                else
                    printInfo("thread %d line %d\n", t, i);
            }
        });
    }
    for (std::thread& p : printers)
        p.join();
    // Stops the churn after the printers have finished, so it overlaps with their work. The joins
    // also make the direct reads of capture.texts below free of races.
    stop = true;
    churn.join();
    closeLogFile();

    EXPECT_EQ(capture.texts.size(), static_cast<size_t>(threads * lines));
    for (const std::string& text : capture.texts) {
        ASSERT_TRUE(startsWithTime(text)) << text;
        ASSERT_EQ(text.back(), '\n');
    }
    const std::string file = readWholeFile(path);
    size_t fileLines = 0;
    for (char c : file)
        fileLines += c == '\n';
    EXPECT_EQ(fileLines, static_cast<size_t>(threads * lines));
}

namespace {

int floodSite(int n)
{
    return printLogThrottled(3, "Unknown", "PSStream.cpp", "CPs::Parse", 40, "Unknown",
                             "[%s:%d] bad pack header at %d\n", "PSStream.cpp", 40, n);
}

int otherSite(int n)
{
    return printLogThrottled(3, "Unknown", "PSStream.cpp", "CPs::Parse", 41, "Unknown",
                             "[%s:%d] bad pack header at %d\n", "PSStream.cpp", 41, n);
}

size_t countLines(const std::vector<std::string>& texts)
{
    size_t lines = 0;
    for (const std::string& text : texts)
        lines += static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    return lines;
}

} // namespace

// Garbage input makes a parser warn at every byte: one place prints once a
// window and a count of what it left out.
TEST_F(PrintTest, FloodOfOneWarningIsSummarised)
{
    flushLogRepeats();
    // The window is one hour, so it cannot end during the test, and the burst is one line.
    setLogRepeatLimit(3600 * 1000, 1);
    for (int i = 0; i < 10000; ++i)
        floodSite(i);
    for (int i = 0; i < 5; ++i)
        otherSite(i);
    ASSERT_EQ(capture.texts.size(), 2u);
    EXPECT_NE(capture.texts[0].find("PSStream.cpp CPs::Parse 40 "), std::string::npos)
        << capture.texts[0];
    EXPECT_NE(capture.texts[0].find("[PSStream.cpp:40] bad pack header at 0\n"), std::string::npos);
    EXPECT_NE(capture.texts[1].find("bad pack header at 0\n"), std::string::npos);

    EXPECT_GT(flushLogRepeats(), 0);
    ASSERT_EQ(capture.texts.size(), 4u);
    EXPECT_NE(capture.texts[2].find("[PSStream.cpp:40] last message repeated 9999 times\n"),
              std::string::npos)
        << capture.texts[2];
    EXPECT_NE(capture.texts[3].find("[PSStream.cpp:41] last message repeated 4 times\n"),
              std::string::npos)
        << capture.texts[3];
    EXPECT_EQ(flushLogRepeats(), 0) << "counts are printed once";
    EXPECT_EQ(countLines(capture.texts), 4u);

    // After a flush the place prints at once again.
    floodSite(7);
    EXPECT_EQ(capture.texts.size(), 5u);
    flushLogRepeats();

    // A burst of lines prints before the counting starts.
    setLogRepeatLimit(3600 * 1000, 3);
    capture.clear();
    for (int i = 0; i < 10; ++i)
        floodSite(i);
    // Three of ten calls print with n = 0, 1 and 2, and the flush reports the other 7.
    ASSERT_EQ(capture.texts.size(), 3u);
    EXPECT_NE(capture.texts[2].find("bad pack header at 2\n"), std::string::npos)
        << capture.texts[2];
    flushLogRepeats();
    ASSERT_EQ(capture.texts.size(), 4u);
    EXPECT_NE(capture.texts[3].find("last message repeated 7 times\n"), std::string::npos)
        << capture.texts[3];
}

TEST_F(PrintTest, RepeatWindowEndsWithTheCountThenTheMessage)
{
    flushLogRepeats();
    const uint64_t windowMs = 500;
    setLogRepeatLimit(static_cast<int>(windowMs), 1);
    // Taken before the first message, so the window cannot have begun earlier than start.
    const uint64_t start = Kavro::Platform::tickCountMs();
    floodSite(1);
    floodSite(2);
    floodSite(3);
    const uint64_t elapsed = Kavro::Platform::tickCountMs() - start;
    // If three calls took longer than the window, a new one may have begun between them and the
    // counts would be uncertain, so these checks are skipped.
    if (elapsed < windowMs) {
        EXPECT_EQ(capture.texts.size(), 1u);
        // Wait until the window surely ended, whenever within [start, start + elapsed] it began.
        while (Kavro::Platform::tickCountMs() <= start + elapsed + windowMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The first message after the window brings out the count of the two held back, then
        // prints itself, which makes three texts with the first one.
        floodSite(4);
        ASSERT_EQ(capture.texts.size(), 3u);
        EXPECT_NE(capture.texts[1].find("[PSStream.cpp:40] last message repeated 2 times\n"),
                  std::string::npos)
            << capture.texts[1];
        EXPECT_NE(capture.texts[2].find("bad pack header at 4\n"), std::string::npos);
    }

    // Window 0: every message prints; partial lines are never held back.
    setLogRepeatLimit(0, 1);
    capture.clear();
    for (int i = 0; i < 3; ++i)
        floodSite(i);
    EXPECT_EQ(capture.texts.size(), 3u);
    setLogRepeatLimit(3600 * 1000, 1);
    capture.clear();
    for (int i = 0; i < 3; ++i) {
        // The text has no line feed and printWarn finishes the line. Holding back the first part
        // would leave a lone "end", so three rounds of two pieces must give 6 texts despite the
        // burst of 1.
        printLogThrottled(3, "Unknown", "a.cpp", "Fn", 9, "v", "part %d ", i);
        printWarn("end\n");
    }
    EXPECT_EQ(capture.texts.size(), 6u);
    flushLogRepeats();
    setLogRepeatLimit(1000, 10);
}

// A message filtered by level or module is neither printed nor counted.
TEST_F(PrintTest, FilteredMessagesAreNotCounted)
{
    flushLogRepeats();
    setLogRepeatLimit(3600 * 1000, 1);
    // floodSite prints at level 3, so level 2 filters it. The flush then returns 0, which shows
    // that filtered calls left no count behind.
    setPrintLevel(2);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(floodSite(i), 0);
    EXPECT_EQ(flushLogRepeats(), 0);
    EXPECT_TRUE(capture.texts.empty());
    setPrintLevel(3);
    setLogRepeatLimit(1000, 10);
}

// The parsers' macro: a flood from one line prints once, naming the source
// file without the build machine's folders.
TEST_F(PrintTest, ParserLogFloodPrintsOnceWithTheFileName)
{
    flushLogRepeats();
    setLogRepeatLimit(3600 * 1000, 1);
    // The macro stands on one source line, so the loop is a single place for the throttle: 1
    // message printed and 999 counted.
    for (int i = 0; i < 1000; ++i)
        SP_LOG(SP_LOG_WARN, "bad sync byte at %d\n", i);
    ASSERT_EQ(capture.texts.size(), 1u);
    const std::string& text = capture.texts[0];
    EXPECT_NE(text.find(" PrintTest.cpp "), std::string::npos) << text;
    EXPECT_NE(text.find("[PrintTest.cpp:"), std::string::npos) << text;
    // A slash anywhere would mean that part of the source path got into the line, through the file
    // field or the bracketed name in the message.
    EXPECT_EQ(text.find('/'), std::string::npos) << text;
    EXPECT_NE(text.find("bad sync byte at 0\n"), std::string::npos) << text;
    flushLogRepeats();
    ASSERT_EQ(capture.texts.size(), 2u);
    EXPECT_NE(capture.texts[1].find("last message repeated 999 times\n"), std::string::npos)
        << capture.texts[1];
    setLogRepeatLimit(1000, 10);
}
