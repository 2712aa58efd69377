// Addresses of the outside store and files served through the storage
// adapter (a test stand-in built beside the test program).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "FileAnalzyer/FileManipulate.h"
#include "FileAnalzyer/SPModule.h"
#include "FileAnalzyer/YXFFile.h"
#include "FileTestSupport.h"
#include "common/TempDir.h"

using namespace Kavro::StreamParser;
using FileModeTest::Adapter;
using KavroTest::TempDir;

TEST(YXFAddress, SplitsIntoItsFiveParts)
{
    struct Case {
        const char* pszUrl;
        bool bOk;
        const char *pszUser, *pszPassword, *pszHost;
        int nPort;
        const char* pszPath;
    };
    const Case cases[] = {
        {"yxf://user:secret@store.example:9000/rec/a.jqv", true, "user", "secret", "store.example",
         9000, "rec/a.jqv"},
        // The password may hold "@" and ":" (the last "@" ends it).
        {"yxf://u:p@ss:w@h:1/x", true, "u", "p@ss:w", "h", 1, "x"},
        {"yxf://u:p@h:12ab/x", true, "u", "p", "h", 12, "x"}, // the port is read as a C number
        {"yxf://user@host:9000/rec/a.jqv", false, "", "", "", 0, ""}, // no ":" before the "@"
        {"yxf://user:pw@host:9000", false, "", "", "", 0, ""},        // no "/" after the port
        {"yxf://user:pw@host:9000/", false, "", "", "", 0, ""},       // empty path
        {"yxf://:pw@host:9000/a", false, "", "", "", 0, ""},          // empty user
        {"yxf://user:@host:9000/a", false, "", "", "", 0, ""},        // empty password
        {"yxf://user:pw@:9000/a", false, "", "", "", 0, ""},          // empty host
        {"yxf://user:pw@host:/a", false, "", "", "", 0, ""},          // empty port
        {"YXF://user:pw@host:9000/a", false, "", "", "", 0, ""},
        {"/local/file", false, "", "", "", 0, ""},
        {"", false, "", "", "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszUrl);
        YXFAddress address;
        ASSERT_EQ(c.bOk, ParseYXFUrl(c.pszUrl, &address));
        if (!c.bOk) {
            EXPECT_EQ("", address.strHost);
            continue;
        }
        EXPECT_EQ(c.pszUser, address.strUser);
        EXPECT_EQ(c.pszPassword, address.strPassword);
        EXPECT_EQ(c.pszHost, address.strHost);
        EXPECT_EQ(c.nPort, address.nPort);
        EXPECT_EQ(c.pszPath, address.strPath);
    }
    YXFAddress address;
    EXPECT_FALSE(ParseYXFUrl(nullptr, &address));
    EXPECT_FALSE(ParseYXFUrl("yxf://u:p@h:1/x", nullptr));
}

TEST(YXFAddress, LogTextMasksThePassword)
{
    struct Case {
        const char* pszIn;
        const char* pszOut;
    };
    const Case cases[] = {
        {"yxf://user:secret@host:9000/rec/a.jqv", "yxf://user:***@host:9000/rec/a.jqv"},
        {"yxf://u:p@ss@h:1/x", "yxf://u:***@h:1/x"},
        {"yxf://u:secret@h", "yxf://u:***@h"}, // malformed, still masked
        {"yxf://user@host:1/x", "yxf://user@host:1/x"},
        {"/home/a:b@c/file.h264", "/home/a:b@c/file.h264"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.pszOut, MaskYXFUrl(c.pszIn));
}

class YXFFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_adapter.Load()) << "test adapter missing: " << Adapter::Path();
        m_adapter.pfnConfigure(m_dir.path().c_str(), "alice", "s3cret");
        m_data.resize(10000);
        for (size_t i = 0; i < m_data.size(); ++i)
            m_data[i] = static_cast<uint8_t>(i * 7 + i / 256);
        std::ofstream(m_dir.file("clip.bin"), std::ios::binary)
            .write(reinterpret_cast<const char*>(m_data.data()),
                   static_cast<std::streamsize>(m_data.size()));
    }
    void TearDown() override
    {
        // Every connection and file the tests opened was closed again.
        if (m_adapter.pfnStats != nullptr) {
            const Adapter::Stats stats = m_adapter.GetStats();
            EXPECT_EQ(0, stats.connections);
            EXPECT_EQ(0, stats.files);
        }
    }
    static std::string Url(const char* pszPassword, const char* pszPath)
    {
        return std::string("yxf://alice:") + pszPassword + "@store.local:9000/" + pszPath;
    }

    TempDir m_dir;
    Adapter m_adapter;
    std::vector<uint8_t> m_data;
};

TEST_F(YXFFileTest, ServesAFileThroughTheOpener)
{
    const std::string url = Url("s3cret", "clip.bin");
    CSPSmartPtr<IFileManipulate> file = CreateFileManip(url.c_str(), FILE_MANIP_READ);
    ASSERT_TRUE(file->IsOpen());
    const Adapter::Stats stats = m_adapter.GetStats();
    EXPECT_EQ("store.local", stats.host);
    EXPECT_EQ(9000, stats.port);
    EXPECT_EQ(url, file->GetFileName());
    EXPECT_EQ(10000, file->GetSize());
    EXPECT_EQ(0, file->Write("x", 1));

    std::vector<uint8_t> buf(4000);
    EXPECT_EQ(4000, file->Read(buf.data(), 4000));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), m_data.begin()));
    ASSERT_TRUE(file->Seek(9000, 0));
    EXPECT_EQ(10000, file->GetSize()); // measured once, position kept
    // Reading past the end: the adapter answers -1, the file is closed.
    EXPECT_EQ(1000, file->Read(buf.data(), 4000));
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 1000, m_data.begin() + 9000));
    EXPECT_FALSE(file->IsOpen());
    EXPECT_EQ(0, file->Read(buf.data(), 1));
    EXPECT_FALSE(file->Seek(0, 0));
}

TEST_F(YXFFileTest, OpenFailuresGiveTheNullFile)
{
    struct Case {
        const char* pszName;
        std::string url;
    };
    const Case cases[] = {
        {"wrong password", Url("nope", "clip.bin")},
        {"missing file", Url("s3cret", "none.bin")},
        {"malformed address", "yxf://alice@store.local:9000/clip.bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CSPSmartPtr<IFileManipulate> file = CreateFileManip(c.url.c_str(), FILE_MANIP_READ);
        EXPECT_FALSE(file->IsOpen());
        EXPECT_EQ("Null", file->GetFileName());
    }

    // Without the adapter in the module's folder nothing opens.
    SPSetModuleHandle(reinterpret_cast<void*>(&getpid));
    CSPSmartPtr<IFileManipulate> file =
        CreateFileManip(Url("s3cret", "clip.bin").c_str(), FILE_MANIP_READ);
    SPSetModuleHandle(nullptr);
    EXPECT_FALSE(file->IsOpen());
    YXFCreateParam param;
    memset(&param, 0, sizeof(param));
    SPSetModuleHandle(reinterpret_cast<void*>(&getpid));
    CYXFFile absent(&param);
    SPSetModuleHandle(nullptr);
    EXPECT_FALSE(absent.IsReady());
    EXPECT_FALSE(absent.Open(Url("s3cret", "clip.bin").c_str(), 0));
    EXPECT_EQ(-1, absent.GetSize());
    EXPECT_FALSE(absent.Close());
}

TEST_F(YXFFileTest, ReadWaitsOutEmptyAnswersButNotForever)
{
    struct Case {
        const char* pszName;
        std::vector<int> script;
        int64_t nExpected;
        int nEmpty; // empty answers the adapter gave
        bool bOpenAfter;
    };
    const Case cases[] = {
        {"two waits", {0, 0, 4096}, 4096, 2, true},
        {"pieces", {100, 0, 1000, 2996}, 4096, 1, true},
        {"end answer closes", {100, -1}, 100, 0, false},
        {"stop answer", {100, -2}, 100, 0, true},
        {"other negative", {-7}, 0, 0, true},
        // An adapter claiming more than it was asked for is not believed.
        {"too much", {100, 100000}, 100, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CSPSmartPtr<IFileManipulate> file =
            CreateFileManip(Url("s3cret", "clip.bin").c_str(), FILE_MANIP_READ);
        ASSERT_TRUE(file->IsOpen());
        m_adapter.pfnConfigure(m_dir.path().c_str(), "alice", "s3cret");
        m_adapter.pfnScript(c.script.data(), static_cast<int>(c.script.size()));
        std::vector<uint8_t> buf(4096);
        EXPECT_EQ(c.nExpected, file->Read(buf.data(), 4096));
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + c.nExpected, m_data.begin()));
        EXPECT_EQ(c.nEmpty, m_adapter.GetStats().empty);
        EXPECT_EQ(c.bOpenAfter, file->IsOpen());
    }

    // A store that never answers ends the read after a bounded wait.
    CSPSmartPtr<IFileManipulate> file =
        CreateFileManip(Url("s3cret", "clip.bin").c_str(), FILE_MANIP_READ);
    ASSERT_TRUE(file->IsOpen());
    std::vector<int> zeros(CYXFFile::kMaxEmptyReads + 10, 0);
    m_adapter.pfnConfigure(m_dir.path().c_str(), "alice", "s3cret");
    m_adapter.pfnScript(zeros.data(), static_cast<int>(zeros.size()));
    char ch = 0;
    EXPECT_EQ(0, file->Read(&ch, 1));
    EXPECT_EQ(CYXFFile::kMaxEmptyReads + 1, m_adapter.GetStats().empty);
    m_adapter.pfnScript(nullptr, 0);
}
