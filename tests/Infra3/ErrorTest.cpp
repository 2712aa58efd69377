// Last error, error texts, version records and failed assertions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Infra3/Assert.h"
#include "Infra3/Error.h"
#include "Infra3/ModuleVersion.h"
#include "Infra3/Print.h"

using namespace Kavro::Infra;

TEST(LastErrorTest, IsPerThread)
{
    EXPECT_TRUE(setLastError(0x1000000E));
    EXPECT_EQ(getLastError(), 0x1000000E);

    // Both start at -1, which neither check below expects, so a lambda that failed to store its
    // results could not pass unnoticed.
    int fresh = -1;
    int own = -1;
    // The lambda writes to this function's variables by reference. Joining at once keeps them
    // alive for the thread and makes its writes visible before the checks read them.
    std::thread([&] {
        fresh = getLastError();
        setLastError(0x10030010);
        own = getLastError();
    }).join();
    EXPECT_EQ(fresh, 0);
    EXPECT_EQ(own, 0x10030010);
    EXPECT_EQ(getLastError(), 0x1000000E) << "another thread's error does not leak here";

    setLastError(-1);
    EXPECT_EQ(getLastError(), -1);
    setLastError(0);
    EXPECT_EQ(getLastError(), 0);
}

TEST(ErrorMessageTest, RegisterReplaceAndLookup)
{
    EXPECT_TRUE(registerErrorMessage(0x7A000001, "first"));
    EXPECT_STREQ(lookupErrorMessage(0x7A000001), "first");
    EXPECT_TRUE(registerErrorMessage(0x7A000001, "second"));
    EXPECT_STREQ(lookupErrorMessage(0x7A000001), "second");

    // The cast gives the null a definite type, as the function is also called with a flex_string
    // below. A null text is kept as an empty one, so the lookup yields "" and not a null pointer,
    // just as for a code that was not registered.
    EXPECT_TRUE(registerErrorMessage(0x7A000002, static_cast<const char*>(nullptr)));
    ASSERT_NE(lookupErrorMessage(0x7A000002), nullptr);
    EXPECT_STREQ(lookupErrorMessage(0x7A000002), "");

    ASSERT_NE(lookupErrorMessage(0x7A0000FF), nullptr);
    EXPECT_STREQ(lookupErrorMessage(0x7A0000FF), "");

    const Kavro::Infra::flex_string longText(
        "Component error: a text well beyond the small-string buffer");
    EXPECT_TRUE(registerErrorMessage(0x7A000003, longText));
    // Starting from "stale" shows that the lookup overwrites its output. The later lookup of an
    // unknown code must likewise clear the long text left in copy.
    Kavro::Infra::flex_string copy("stale");
    lookupErrorMessage(0x7A000003, copy);
    EXPECT_TRUE(copy == longText);
    lookupErrorMessage(0x7A0000FF, copy);
    EXPECT_TRUE(copy.empty());
}

TEST(ErrorMessageTest, SafeFromManyThreads)
{
    std::vector<std::thread> threads;
    // One counter per thread, sized before the first thread starts. The threads touch separate
    // elements and the vector does not grow, so no lock is needed.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < 300; ++i) {
                // The code ranges do not overlap: thread 1 uses offsets 1000 to 1299, thread 2
                // uses 2000 to 2299. A mismatch therefore cannot come from another thread
                // replacing the same text.
                const int code = 0x7B000000 + t * 1000 + i;
                const std::string text = "text " + std::to_string(code);
                registerErrorMessage(code, text.c_str());
                Kavro::Infra::flex_string back;
                lookupErrorMessage(code, back);
                if (std::string(back.c_str()) != text)
                    ++mismatches[t];
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    for (int m : mismatches)
        EXPECT_EQ(m, 0);
    EXPECT_EQ(std::string(lookupErrorMessage(0x7B000000 + 3 * 1000 + 299)),
              "text " + std::to_string(0x7B000000 + 3299));
}

TEST(ModuleVersionTest, RevisionTexts)
{
    struct Case {
        const char* text;
        int revision;
    };
    // The number is found inside the surrounding keyword text, with or without a space before it.
    // Text without digits, empty text and null all give revision 0.
    const Case cases[] = {
        {"4711", 4711}, {"$Rev: 23572 $", 23572}, {"$Revision:12$", 12}, {"letters", 0}, {"", 0},
        {nullptr, 0},
    };
    for (const Case& c : cases) {
        CModuleVersion v("m", 1, 2, 3, c.text, "Jan  1 2020");
        EXPECT_EQ(v.nRevision, c.revision) << (c.text ? c.text : "(null)");
    }
}

TEST(ModuleVersionTest, DateTexts)
{
    struct Case {
        const char* text;
        int year, month, day;
    };
    // Month names are matched by exact case, and an unknown name gives month 13 while the day and
    // year are still read: "dec 31 1999" becomes 1999, 13, 31. Parts that the text lacks stay 0,
    // as the year does in "Mar 7".
    const Case cases[] = {
        {"Dec 31 1999", 1999, 12, 31},
        {"Feb  2 2024", 2024, 2, 2},
        {"dec 31 1999", 1999, 13, 31},
        {"Xyz", 0, 13, 0},
        {"Mar 7", 0, 3, 7},
    };
    for (const Case& c : cases) {
        CModuleVersion v("m", 1, 2, 3, "1", c.text);
        EXPECT_EQ(v.nYear, c.year) << c.text;
        EXPECT_EQ(v.nMonth, c.month) << c.text;
        EXPECT_EQ(v.nDay, c.day) << c.text;
    }
}

TEST(ModuleVersionTest, NameIsCutAndReservedZero)
{
    const std::string forty(40, 'n');
    CModuleVersion v(forty.c_str(), 1, 2, 3, "4", "Jan  1 2020");
    EXPECT_EQ(std::string(v.szName), forty.substr(0, 31));
    for (int r : v.nReserved)
        EXPECT_EQ(r, 0);
    EXPECT_EQ(v.nMajor, 1);
    EXPECT_EQ(v.nMinor, 2);
    EXPECT_EQ(v.nPatch, 3);
}

namespace {
std::string g_versionLine;
void captureVersionLine(const char* text)
{
    // Appending keeps the whole text even if one print arrives in several calls, so the test has
    // to clear the string before it prints.
    g_versionLine += text;
}
} // namespace

TEST(ModuleVersionTest, PrintLine)
{
    CModuleVersion v("Application", 1, 0, 0, "$Rev: 23572 $", "Feb  2 2024");
    // With all nine options true, the output must still equal the version line exactly, with
    // nothing added around it.
    setPrintOptions(PrintOptions{true, true, true, true, true, true, true, true, true});
    setPrintFunction(PrintProc(&captureVersionLine));
    setPrintLevel(3);
    g_versionLine.clear();
    EXPECT_EQ(v.print(), 0) << "info does not show at the warn level";
    setPrintLevel(4);
    const int n = v.print();
    // Level, function and options outlive this test, so they are put back here. The captured text
    // stays in g_versionLine for the checks below.
    setPrintLevel(3);
    setPrintFunction(PrintProc());
    setPrintOptions(PrintOptions{});
    // The parsed revision becomes the fourth version number. Month and day are padded with a space
    // to two places, so February 2 prints as "/ 2/ 2".
    EXPECT_EQ(g_versionLine, "[*] Application 1.0.0.23572 Built in 2024/ 2/ 2 [*]\n");
    EXPECT_EQ(n, static_cast<int>(g_versionLine.size()));
}

TEST(ModuleVersionTest, ApplicationBuildDate)
{
    // The default date holds until setBuildDate is called, and the new date then stays set, so
    // nothing in the process may set one before this point.
    CModuleVersion::BuildDate date = CModuleVersion::buildDate();
    EXPECT_EQ(date.nYear, 2000);
    EXPECT_EQ(date.nMonth, 1);
    EXPECT_EQ(date.nDay, 1);
    CModuleVersion::setBuildDate("Jul 14 2023");
    date = CModuleVersion::buildDate();
    EXPECT_EQ(date.nYear, 2023);
    EXPECT_EQ(date.nMonth, 7);
    EXPECT_EQ(date.nDay, 14);
}

namespace {

std::string expectedLine(const char* expression, const char* function, int line)
{
    char text[512];
    std::snprintf(text, sizeof(text),
                  "***** Internal Program Error - assertion (%s) failed in %s: %s(%d)\n",
                  expression, function, __FILE__, line);
    return text;
}

// pName, when given, receives the function's name as the compiler spells it
// in the assertion's line.
void failingCheck(int value, const char** pName = nullptr)
{
    // __PRETTY_FUNCTION__ has to be read inside the function it names. Returning before the
    // assertion lets a test ask for the name without aborting.
    if (pName) {
        *pName = __PRETTY_FUNCTION__;
        return;
    }
    errno = ENOENT;
    // kFailingLine finds this line by counting back three from its own, so the distance between
    // the two must not change. The value of errno set above supplies the "No such file or
    // directory" text.
    KAVRO_ASSERT(value > 10);
}

const int kFailingLine = __LINE__ - 3;

void failingCheckWithMessage(const char* text, const char** pName = nullptr)
{
    if (pName) {
        *pName = __PRETTY_FUNCTION__;
        return;
    }
    errno = 0;
    // kFailingMsgLine counts back three lines to this one in the same way, so nothing may be
    // inserted between them.
    KAVRO_ASSERT_MSG(text == nullptr, "text must be absent");
}

const int kFailingMsgLine = __LINE__ - 3;

} // namespace

TEST(AssertDeathTest, FailedCheckPrintsLineThenErrnoThenAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave threads running
    const char* pName = "";
    failingCheck(0, &pName);
    const std::string line = expectedLine("value > 10", pName, kFailingLine);
    // The threadsafe style runs this test again from its start in a new process, so the name is
    // fetched there too. The joined string demands that the errno line directly follows the
    // assertion line.
    EXPECT_EXIT(failingCheck(3), ::testing::KilledBySignal(SIGABRT),
                ::testing::HasSubstr(line + "value > 10: No such file or directory\n"));
}

TEST(AssertDeathTest, CustomAbortSaysSoAtInfoLevel)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave threads running
    // The level is raised inside the statement, which runs in the child process, so the parent's
    // print level stays as it was.
    EXPECT_EXIT(
        {
            setPrintLevel(4);
            failingCheck(1);
        },
        ::testing::KilledBySignal(SIGABRT), ::testing::HasSubstr("custom_abort, line : 31\n"));
}

TEST(AssertDeathTest, FailedCheckWithMessage)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe"); // other tests leave threads running
    const char* pName = "";
    failingCheckWithMessage(nullptr, &pName);
    char text[512];
    // Here the message follows the position on the same line, whereas expectedLine ends its text
    // with a newline right there, so the line is built by hand.
    std::snprintf(text, sizeof(text),
                  "***** Internal Program Error - assertion (text == nullptr) failed in "
                  "%s: %s(%d): text must be absent\n",
                  pName, __FILE__, kFailingMsgLine);
    EXPECT_EXIT(failingCheckWithMessage("x"), ::testing::KilledBySignal(SIGABRT),
                ::testing::HasSubstr(text));
}

TEST(AssertTest, PassingCheckDoesNothing)
{
    int evaluated = 0;
    // The side effect is deliberate: a macro that evaluated its expression twice would leave
    // evaluated at 2, and one that skipped it would leave 0.
    KAVRO_ASSERT(++evaluated == 1);
    EXPECT_EQ(evaluated, 1);
}
