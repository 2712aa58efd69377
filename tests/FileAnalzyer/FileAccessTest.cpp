// Local files, the null file, the opener, the shared file pointer and the
// library loader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "FileAnalzyer/FileManipulate.h"
#include "FileAnalzyer/SPFile.h"
#include "FileAnalzyer/SPModule.h"
#include "FileAnalzyer/SPSmartPtr.h"
#include "FileTestSupport.h"
#include "common/TempDir.h"

using namespace Kavro::StreamParser;
using KavroTest::TempDir;

namespace {

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Counts live objects so the tests see when the table deletes one.
class CCounted : public IFileManipulate {
public:
    explicit CCounted(int* pnLive) : m_pnLive(pnLive) { ++*m_pnLive; }
    ~CCounted() override { --*m_pnLive; }
    bool Open(const char*, int) override { return false; }
    bool Close() override { return false; }
    bool IsOpen() override { return false; }
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Read(void*, int64_t) override { return 0; }
    int64_t GetSize() override { return 0; }
    bool Seek(int64_t, int) override { return false; }
    std::string GetFileName() override { return ""; }

private:
    int* m_pnLive;
};

} // namespace

TEST(SPSmartPtr, CountsLiveInOneTableAcrossHolders)
{
    int nLive = 0;
    CCounted* pObject = new CCounted(&nLive);
    {
        CSPSmartPtr<IFileManipulate> first(pObject);
        // A second wrapper of the same raw pointer shares the count.
        CSPSmartPtr<IFileManipulate> second(pObject);
        EXPECT_EQ(2, SPRefTable::GetCount(pObject));
        {
            CSPSmartPtr<IFileManipulate> copy(first);
            const CSPSmartPtr<IFileManipulate>& self = copy;
            copy = self;   // self-assignment keeps the count
            copy = second; // same object: nothing changes
            EXPECT_EQ(3, SPRefTable::GetCount(pObject));
        }
        first.Reset();
        EXPECT_EQ(1, nLive);
        EXPECT_EQ(1, SPRefTable::GetCount(pObject));

        // Assigning another object releases the held one.
        CSPSmartPtr<IFileManipulate> other(new CCounted(&nLive));
        EXPECT_EQ(2, nLive);
        second = other;
        EXPECT_EQ(1, nLive);
        EXPECT_EQ(0, SPRefTable::GetCount(pObject));
        EXPECT_EQ(2, SPRefTable::GetCount(other.Get()));
    }
    EXPECT_EQ(0, nLive);
    CSPSmartPtr<IFileManipulate> empty;
    EXPECT_FALSE(empty);
    CSPSmartPtr<IFileManipulate>::Release(nullptr);
}

TEST(SPFile, ReadsWritesAndSeeksLocalFiles)
{
    TempDir dir;
    const std::string path = dir.file("a.bin");
    CSPFile file;
    ASSERT_TRUE(file.Open(path.c_str(), FILE_MANIP_WRITE));
    EXPECT_EQ(10, file.Write("0123456789", 10));
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Close());
    EXPECT_EQ("", file.GetFileName());

    ASSERT_TRUE(file.Open(path.c_str(), FILE_MANIP_READ));
    EXPECT_EQ(path, file.GetFileName());
    EXPECT_EQ(10, file.GetSize());
    EXPECT_EQ(0, file.Write("x", 1));
    char buf[16] = {0};
    EXPECT_EQ(4, file.Read(buf, 4));
    EXPECT_EQ(0, memcmp(buf, "0123", 4));

    struct SeekCase {
        int64_t nOffset;
        int nWhence;
        bool bResult;
        char cNext; // byte read after the seek
    };
    const SeekCase cases[] = {
        {2, 0, true, '2'},    {3, 1, true, '6'},   {-1, 2, true, '9'},
        {0, 0, true, '0'},    {-5, 0, false, '1'}, // before the start: refused, position stays
        {1, 7, false, '2'},                        // unknown whence seeks nothing and says so
        {-20, 1, false, '3'},
    };
    for (const SeekCase& c : cases) {
        SCOPED_TRACE(c.nOffset);
        SCOPED_TRACE(c.nWhence);
        EXPECT_EQ(c.bResult, file.Seek(c.nOffset, c.nWhence));
        char ch = 0;
        ASSERT_EQ(1, file.Read(&ch, 1));
        EXPECT_EQ(c.cNext, ch);
    }
    // At the end a read yields 0, quietly.
    EXPECT_TRUE(file.Seek(0, 2));
    EXPECT_EQ(0, file.Read(buf, sizeof(buf)));

    // Reopening closes the first file; other modes.
    ASSERT_TRUE(file.Open(path.c_str(), FILE_MANIP_READ_WRITE));
    EXPECT_EQ(1, file.Write("A", 1));
    ASSERT_TRUE(file.Open(path.c_str(), FILE_MANIP_READ));
    EXPECT_EQ(1, file.Read(buf, 1));
    EXPECT_EQ('A', buf[0]);
    EXPECT_FALSE(file.Open(path.c_str(), 5));
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(0, file.Read(buf, 1));
    EXPECT_EQ(0, file.GetSize());
    EXPECT_FALSE(file.Seek(0, 0));
    ASSERT_TRUE(file.Open(path.c_str(), FILE_MANIP_READ_WRITE_NEW));
    EXPECT_EQ(0, file.GetSize());
    ASSERT_TRUE(file.Open(path.c_str(), FILE_MANIP_WRITE_NEW));
    EXPECT_EQ(2, file.Write("xy", 2));
    file.Close();
    EXPECT_EQ(2u, KavroTest::readFile(path).size());
}

// A read on a thread with a hold waits while the hold is held. Let go, it
// reads; closed (the pass is to end), it reads nothing, also when it was
// already waiting, so that a held pass stops where it was held.
TEST(ReadHold, HeldReadGoesOnWhenLetGoAndReadsNothingOnceClosed)
{
    TempDir dir;
    const std::string path = dir.file("held.bin");
    WriteText(path, "0123456789");
    for (bool bClose : {false, true}) {
        SCOPED_TRACE(bClose ? "closed" : "let go");
        CReadHold hold;
        hold.Hold(true);
        int64_t nRead = -1;
        char buf[16] = {0};
        std::thread reader([&] {
            SetThreadReadHold(&hold);
            CSPFile file;
            if (file.Open(path.c_str(), FILE_MANIP_READ))
                nRead = file.Read(buf, 4);
            SetThreadReadHold(nullptr);
        });
        // Whether the reader waits already or not: the outcome is the same.
        if (bClose)
            hold.Close();
        else
            hold.Hold(false);
        reader.join();
        EXPECT_EQ(bClose ? 0 : 4, nRead);
        EXPECT_EQ(bClose ? std::string(4, '\0') : "0123", std::string(buf, 4));
    }
    // Without a hold on the thread a read never waits.
    CSPFile file;
    ASSERT_TRUE(file.Open(path.c_str(), FILE_MANIP_READ));
    char buf[4];
    EXPECT_EQ(4, file.Read(buf, 4));
}

TEST(SPFile, OpenerPicksTheFileKind)
{
    TempDir dir;
    const std::string path = dir.file("b.bin");
    WriteText(path, "abc");
    struct Case {
        const char* pszName;
        std::string path;
        int nMode;
        bool bOpen;
    };
    const Case cases[] = {
        {"local file", path, FILE_MANIP_READ, true},
        {"missing file", dir.file("none.bin"), FILE_MANIP_READ, false},
        {"directory", dir.path(), FILE_MANIP_READ, false},
        {"store address, write mode", "yxf://u:p@h:1/a.bin", FILE_MANIP_WRITE, false},
        {"bad mode", path, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CSPSmartPtr<IFileManipulate> file = CreateFileManip(c.path.c_str(), c.nMode);
        ASSERT_TRUE(file);
        EXPECT_EQ(c.bOpen, file->IsOpen());
        if (!c.bOpen) {
            // The null file: reads nothing, size 1, named "Null".
            EXPECT_EQ(1, file->GetSize());
            EXPECT_EQ("Null", file->GetFileName());
            char ch = 0;
            EXPECT_EQ(0, file->Read(&ch, 1));
            EXPECT_EQ(0, file->Write(&ch, 1));
            EXPECT_FALSE(file->Seek(0, 0));
            EXPECT_FALSE(file->Open(path.c_str(), 0));
            EXPECT_FALSE(file->Close());
        }
    }
    CSPSmartPtr<IFileManipulate> none = CreateFileManip(nullptr, 0);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->IsOpen());
}

TEST(SPModule, LoaderTakesOnlyAbsoluteSharedLibraryNames)
{
    const std::string adapter = FileModeTest::Adapter::Path();
    struct Case {
        std::string path;
        bool bLoads;
    };
    const Case cases[] = {
        {adapter, true},
        {"", false},
        {".so", false},                                        // shorter than four characters
        {adapter.substr(0, adapter.size() - 2) + "SO", false}, // upper-case ending
        {"libYXFAdapter.so", false},                           // not an absolute path
        {"/nonexistent/libX.so", false},
        {adapter + ".dll", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        void* h = SPLoadLibrary(c.path.c_str());
        EXPECT_EQ(c.bLoads, h != nullptr);
        if (h != nullptr) {
            EXPECT_NE(nullptr, SPGetProcAddress(h, "yxfCreate"));
            EXPECT_EQ(nullptr, SPGetProcAddress(h, "noSuchExport"));
            EXPECT_TRUE(SPFreeLibrary(h));
        }
    }
    EXPECT_EQ(nullptr, SPLoadLibrary(nullptr));
    EXPECT_FALSE(SPFreeLibrary(nullptr));
    EXPECT_TRUE(SPIsModuleReady());
}

TEST(SPModule, ModuleFolderFollowsTheKeptModule)
{
    char szDir[1024];
    SPGetModuleDir(nullptr, szDir, sizeof(szDir));
    EXPECT_EQ(Kavro::Platform::programFolder() + "/", szDir);
    // An address inside a shared library names that library's folder (a C
    // library function that no sanitizer replaces inside the program).
    SPGetModuleDir(reinterpret_cast<void*>(&getpid), szDir, sizeof(szDir));
    EXPECT_EQ('/', szDir[0]);
    EXPECT_NE(Kavro::Platform::programFolder() + "/", szDir);
    // A small buffer is cut with a terminator.
    char szSmall[4];
    SPGetModuleDir(nullptr, szSmall, sizeof(szSmall));
    EXPECT_EQ(3u, strlen(szSmall));

    // The library comes from the kept module's folder.
    void* h = SPLoadLibraryFromModuleDir("libYXFAdapter.so");
    EXPECT_NE(nullptr, h);
    SPFreeLibrary(h);
    SPSetModuleHandle(reinterpret_cast<void*>(&getpid));
    EXPECT_EQ(nullptr, SPLoadLibraryFromModuleDir("libYXFAdapter.so"));
    SPSetModuleHandle(nullptr);
}
