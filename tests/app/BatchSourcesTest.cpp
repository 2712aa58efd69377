// The command line's sources: folders walked once however their links lead
// back, and standard input read by lines of bounded length.
#include "app/cli/BatchSources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/TempDir.h"

namespace {

// A second of 8 kHz 16-bit mono PCM in a WAV file: a recording detection names.
void WriteWav(const std::string& path)
{
    const uint32_t nData = 16000;
    std::vector<uint8_t> b;
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    auto put16 = [&](uint16_t v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    };
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(36 + nData);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(16);
    put16(1);
    put16(1);
    put32(8000);
    put32(16000);
    put16(2);
    put16(16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(nData);
    for (uint32_t i = 0; i < nData / 2; ++i)
        put16(uint16_t((i % 40) * 800));
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    ASSERT_EQ(b.size(), std::fwrite(b.data(), 1, b.size(), f));
    std::fclose(f);
}

} // namespace

TEST(BatchSources, LinksBackIntoAFolderAreWalkedOnce)
{
    KavroTest::TempDir dir("batchsrc");
    const std::string sub = dir.file("sub");
    ASSERT_EQ(0, ::mkdir(sub.c_str(), 0755));
    WriteWav(sub + "/a.wav");
    // Two links back into the top: without a memory of the folders entered
    // the walk doubles at every level.
    ASSERT_EQ(0, ::symlink(dir.path().c_str(), (sub + "/up1").c_str()));
    ASSERT_EQ(0, ::symlink(dir.path().c_str(), (sub + "/up2").c_str()));
    ASSERT_EQ(0, ::symlink(".", dir.file("self").c_str()));
    std::vector<std::string> sources;
    std::string strError;
    ASSERT_TRUE(CollectBatchSources({dir.path()}, true, -1, nullptr, sources, strError))
        << strError;
    ASSERT_EQ(1u, sources.size());
    EXPECT_EQ(sub + "/a.wav", sources[0]);
}

TEST(BatchSources, StandardInputLinesAreBounded)
{
    KavroTest::TempDir dir("batchsrc");
    WriteWav(dir.file("a.wav"));
    struct Case {
        std::string input;
        bool bOk;
    } cases[] = {
        {dir.file("a.wav") + "\n", true},
        {dir.file("a.wav"), true}, // the last line needs no newline
        {std::string(5000, 'x'), false},
        {std::string(5000, 'x') + "\n" + dir.file("a.wav") + "\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.substr(0, 40));
        int fds[2];
        ASSERT_EQ(0, ::pipe(fds));
        ASSERT_EQ(ssize_t(c.input.size()), ::write(fds[1], c.input.data(), c.input.size()));
        ::close(fds[1]);
        std::vector<std::string> sources;
        std::string strError;
        EXPECT_EQ(c.bOk, CollectBatchSources({"-"}, false, fds[0], nullptr, sources, strError))
            << strError;
        ::close(fds[0]);
        if (c.bOk)
            EXPECT_EQ(1u, sources.size());
        else
            EXPECT_NE(std::string::npos, strError.find("longer than")) << strError;
    }
}
