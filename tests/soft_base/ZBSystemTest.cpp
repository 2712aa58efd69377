// Static system helpers: libraries, module folders, opening documents, text calls.
#include "soft_base/ZBSystem.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/TempDir.h"
#include "platform/Platform.h"

using namespace ZB_SOFT_BASE;
namespace fs = std::filesystem;

namespace {

using KavroTest::TempDir;

// The file of the C maths library this program already uses.
std::string mathLibraryPath()
{
    Dl_info info;
    // The declared pointer type selects the double version among the overloads of cos.
    double (*cosine)(double) = &::cos;
    if (dladdr(reinterpret_cast<void*>(cosine), &info) == 0 || !info.dli_fname)
        return std::string();
    return info.dli_fname;
}

} // namespace

TEST(ZBSystem, LoadDllNamesAndSymbols)
{
    TempDir dir;
    std::string lib = mathLibraryPath();
    ASSERT_FALSE(lib.empty());
    // The copy gives the test a real library under a name of its own. Asking for "zbtest.dll" is
    // expected to open "libzbtest.so" in the same folder.
    fs::copy_file(lib, dir.path() + "/libzbtest.so");

    EXPECT_EQ(CZBSystem::LoadDll(nullptr), nullptr);
    EXPECT_EQ(CZBSystem::LoadDll("dll"), nullptr);
    EXPECT_EQ(CZBSystem::LoadDll(".dll"), nullptr);
    // The library for the stem "zbtest" does exist here, so null results from the ending: only
    // lower-case ".dll" is accepted.
    EXPECT_EQ(CZBSystem::LoadDll((dir.path() + "/zbtest.DLL").c_str()), nullptr);
    EXPECT_EQ(CZBSystem::LoadDll((dir.path() + "/zbtest.Dll").c_str()), nullptr);
    EXPECT_EQ(CZBSystem::LoadDll((dir.path() + "/zbtest.so").c_str()), nullptr);
    EXPECT_EQ(CZBSystem::LoadDll((dir.path() + "/absent.dll").c_str()), nullptr);
    // A bare name is looked for in the program's folder only.
    EXPECT_EQ(CZBSystem::LoadDll("zbtest.dll"), nullptr);

    void* module = CZBSystem::LoadDll((dir.path() + "/zbtest.dll").c_str());
    ASSERT_NE(module, nullptr) << dlerror();
    // GetProcAddr gives an untyped address, so the cast must match the real signature of sqrt. The
    // pointer is valid only while the module stays loaded.
    auto sqrtProc = reinterpret_cast<double (*)(double)>(CZBSystem::GetProcAddr(module, "sqrt"));
    ASSERT_NE(sqrtProc, nullptr);
    EXPECT_DOUBLE_EQ(sqrtProc(16.0), 4.0);
    EXPECT_EQ(CZBSystem::GetProcAddr(module, "no_such_symbol_here"), nullptr);

    char folder[4096];
    EXPECT_GT(CZBSystem::GetModuleDir(module, folder, sizeof(folder)), 0);
    EXPECT_EQ(std::string(folder), dir.path() + "/");
    EXPECT_NE(CZBSystem::FreeDll(module), 0);
    EXPECT_EQ(CZBSystem::FreeDll(nullptr), 0);
}

TEST(ZBSystem, ModuleDirOfTheProgram)
{
    std::string expected = Kavro::Platform::programFolder() + "/";
    char folder[4096];
    // The fill makes it visible that GetModuleDir clears the rest of the buffer, which the loop
    // below checks byte by byte.
    std::memset(folder, 'x', sizeof(folder));
    // The returned length includes the final slash but not the terminator.
    EXPECT_EQ(CZBSystem::GetModuleDir(nullptr, folder, sizeof(folder)),
              static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(folder), expected);
    for (size_t i = expected.size(); i < sizeof(folder); ++i)
        ASSERT_EQ(folder[i], '\0') << i;

    // A buffer too small for the whole path keeps what fits up to its last slash.
    char small[8];
    CZBSystem::GetModuleDir(nullptr, small, sizeof(small));
    EXPECT_LT(std::strlen(small), sizeof(small));
    // The program's folder differs between machines, so the check only asks for a terminated
    // beginning of the full path.
    EXPECT_EQ(expected.compare(0, std::strlen(small), small), 0);
    EXPECT_EQ(CZBSystem::GetModuleDir(nullptr, nullptr, 10), 0);
}

TEST(ZBSystem, ShellOpenStartsTheOpenerWithThePathAsOneArgument)
{
    TempDir dir;
    std::string log = dir.path() + "/args.txt";
    std::string opener = dir.path() + "/xdg-open";
    {
        // The inner block closes the script before it is started, since a file still open for
        // writing can't be executed on Linux.
        std::ofstream script(opener);
        // Each argument is printed on its own line, so a path split at a space would show as two
        // lines. Writing to a .tmp file and renaming it means that the log appears only when
        // complete, which the waiting loop relies on.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << log
               << ".tmp\"\nmv \"" << log << ".tmp\" \"" << log << "\"\n";
    }
    chmod(opener.c_str(), 0700);
    const char* oldPath = getenv("PATH");
    // The old value is copied because setenv may invalidate the pointer from getenv.
    std::string saved = oldPath ? oldPath : "";
    // The test folder comes first in PATH, so this script is found before an installed xdg-open.
    setenv("PATH", (dir.path() + ":" + saved).c_str(), 1);

    // The cases cover spaces, characters special to a shell, which must arrive unchanged, and a
    // leading dash, which gets "./" in front so that the opener doesn't read it as an option.
    struct Case {
        const char* file;
        const char* expected;
    } cases[] = {
        {"/data/Operation Manual.pdf", "/data/Operation Manual.pdf\n"},
        {"a;b $(x) `y`", "a;b $(x) `y`\n"},
        {"-help.pdf", "./-help.pdf\n"},
    };
    for (const Case& c : cases) {
        // The old log must go first, because its existence is the sign that the opener has run for
        // this case.
        fs::remove(log);
        // Values above 32 mean success, as with ShellExecute on Windows. The opener may still be
        // running on return, hence the wait of up to 6000 * 10 ms.
        EXPECT_GT(CZBSystem::ShellOpen(c.file), 32) << c.file;
        for (int i = 0; i < 6000 && !fs::exists(log); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream in(log);
        std::stringstream got;
        got << in.rdbuf();
        EXPECT_EQ(got.str(), c.expected) << c.file;
    }
    EXPECT_EQ(CZBSystem::ShellOpen(nullptr), 0);
    EXPECT_EQ(CZBSystem::ShellOpen(""), 0);

    // PATH now holds only the test folder, and the opener is removed from it, so there is nothing
    // left to start.
    setenv("PATH", dir.path().c_str(), 1);
    fs::remove(opener);
    EXPECT_EQ(CZBSystem::ShellOpen("/x"), 0);
    setenv("PATH", saved.c_str(), 1);
}

TEST(ZBSystem, BoundedTextCalls)
{
    struct CopyCase {
        const char* src;
        size_t size;
        const char* expected;
    } copies[] = {
        {"hello", 16, "hello"}, {"hello", 6, "hello"}, {"hello", 5, "hell"},
        {"hello", 1, ""},       {nullptr, 4, ""},
    };
    for (const CopyCase& c : copies) {
        // One byte more than the largest capacity of 16, so buf[c.size] is a valid guard byte in
        // every case.
        char buf[17];
        std::memset(buf, 'z', sizeof(buf));
        EXPECT_EQ(CZBSystem::StrCopy(buf, c.size, c.src), buf);
        EXPECT_STREQ(buf, c.expected) << c.size;
        EXPECT_EQ(buf[c.size], 'z') << "wrote past the capacity";
    }

    char buf[8];
    std::memset(buf, 'z', sizeof(buf));
    // "12-ab" needs six bytes with its terminator. A capacity of 4 keeps "12-", and the result is
    // the 3 characters stored, not the 5 that snprintf would report.
    EXPECT_EQ(CZBSystem::SPrintf(buf, 4, "%d-%s", 12, "ab"), 3);
    EXPECT_STREQ(buf, "12-");
    EXPECT_EQ(buf[4], 'z');
    EXPECT_EQ(CZBSystem::SPrintf(buf, sizeof(buf), "%d", 42), 2);
    EXPECT_STREQ(buf, "42");
    EXPECT_EQ(CZBSystem::SPrintf(buf, 0, "x"), -1);

    // Results are exactly -1, 0 or 1, and bytes compare as unsigned: 0x80 ranks above 'a' (0x61),
    // even where char is signed.
    struct CompareCase {
        const char* a;
        const char* b;
        int expected;
    } compares[] = {
        {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1}, {"ab", "abc", -1},
        {"abc", "ab", 1},  {"\x80", "a", 1},   {"a", "\xFF", -1}, {"", "", 0},
    };
    for (const CompareCase& c : compares)
        EXPECT_EQ(CZBSystem::StrCompare(c.a, c.b), c.expected) << c.a << " " << c.b;

    EXPECT_EQ(CZBSystem::StrLength("four"), 4u);
    EXPECT_EQ(CZBSystem::StrLength(nullptr), 0u);
    char mem[6] = "abcde";
    EXPECT_EQ(CZBSystem::MemSet(mem, '-', 2), mem);
    EXPECT_STREQ(mem, "--cde");
    // Source and target overlap. The first three bytes "--c" move one place on and give "---ce",
    // whereas a plain forward byte copy would give "----e".
    EXPECT_EQ(CZBSystem::MemCopy(mem + 1, mem, 3), mem + 1);
    EXPECT_STREQ(mem, "---ce");
}

TEST(ZBSystem, SleepMs)
{
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CZBSystem::SleepMs(30), 0);
    // The limit is one millisecond below the requested 30 to allow for rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(29));
    EXPECT_EQ(CZBSystem::SleepMs(0), 0);
}
