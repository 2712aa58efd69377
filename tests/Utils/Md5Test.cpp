/*
 * Checks CMd5 against the published MD5 test digests, against itself with the same data cut
 * differently, and against the md5sum program. A message goes in through one or more input()
 * calls, and final() gives its 16 raw bytes or hex() its 32 digits. Asking again repeats the
 * digest, while input() after that begins a new message. The small helpers turn either form into a
 * string that can be compared.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/TempDir.h"
#include "common/TestProcess.h"
#include "Utils/Md5.h"

using Kavro::Utils::CMd5;

namespace {

// hex() writes 32 characters and no terminator, so the string is built with an explicit length.
std::string hexOf(CMd5& md5)
{
    char buf[33];
    md5.hex(buf);
    return std::string(buf, 32);
}

std::string digestToHex(const unsigned char d[16])
{
    char buf[33];
    // Each snprintf writes two digits and a terminator that the next one overwrites; the last
    // terminator lands in buf[32], hence the 33 bytes.
    for (int i = 0; i < 16; ++i)
        snprintf(buf + 2 * i, 3, "%02x", d[i]);
    return std::string(buf, 32);
}

std::string md5Of(const std::string& text)
{
    CMd5 md5;
    md5.input(text.data(), text.size());
    return hexOf(md5);
}

} // namespace

TEST(Md5, Rfc1321TestSuite)
{
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(md5Of(c.text), c.digest) << '"' << c.text << '"';
}

TEST(Md5, FreshObjectGivesEmptyDigestAndWritesNoTerminator)
{
    CMd5 md5;
    char buf[40];
    memset(buf, '#', sizeof buf);
    md5.hex(buf);
    EXPECT_EQ(std::string(buf, 32), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(buf[32], '#');
}

TEST(Md5, FinalIsRepeatableAndNextInputStartsANewMessage)
{
    CMd5 md5;
    unsigned char d1[16], d2[16], d3[16];
    md5.input("abc", 3);
    md5.final(d1);
    md5.final(d2);
    EXPECT_EQ(digestToHex(d1), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(digestToHex(d2), digestToHex(d1));
    EXPECT_EQ(hexOf(md5), digestToHex(d1));

    // Had this input been added to the earlier message, d3 would be the digest of "abcabc".
    md5.input("abc", 3);
    md5.final(d3);
    EXPECT_EQ(digestToHex(d3), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, NullOrEmptyInputIsIgnoredAndResetForgetsInput)
{
    CMd5 md5;
    md5.input("ab", 2);
    md5.input(nullptr, 5);
    md5.input("zzz", 0);
    md5.input("c", 1);
    EXPECT_EQ(hexOf(md5), "900150983cd24fb0d6963f7d28e17f72");

    md5.input("something else", 14);
    md5.reset();
    md5.input("abc", 3);
    EXPECT_EQ(hexOf(md5), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, NullOutputsAreInternalErrors)
{
    CMd5 md5;
    // EXPECT_DEATH runs the call in a child process, so md5 is still usable here for the second
    // check.
    EXPECT_DEATH(md5.final(nullptr), "assertion \\(digest != NULL\\) failed");
    EXPECT_DEATH(md5.hex(nullptr), "assertion \\(hash != NULL\\) failed");
}

TEST(Md5, PiecesAroundBlockBoundariesMatchWholeInput)
{
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data.push_back(static_cast<char>(i * 7 + 3));
    const std::string whole = md5Of(data);
    // Each split is repeated until the 1000 bytes are used up. With {1, 63, 64}, the 1 and 63
    // bytes fill one 64-byte block together and the next piece is a whole block by itself.
    const std::vector<std::vector<size_t>> splits = {
        {1, 63, 64}, {63, 1, 64}, {64, 64, 1}, {55, 1, 8}, {56, 8}, {1, 1, 1, 61}, {127, 2}};
    for (const auto& split : splits) {
        CMd5 md5;
        size_t pos = 0;
        for (size_t i = 0; pos < data.size(); ++i) {
            size_t n = std::min(split[i % split.size()], data.size() - pos);
            md5.input(data.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(hexOf(md5), whole) << "first piece " << split[0];
    }
}

TEST(Md5, RandomFilesInRandomChunksMatchMd5sum)
{
    if (!KavroTest::haveProgram("md5sum"))
        GTEST_SKIP() << "md5sum not installed";
    KavroTest::TempDir tempDir("kavro_md5");
    ASSERT_FALSE(tempDir.path().empty());
    const std::string& dir = tempDir.path();

    // The fixed seed gives the same sizes, contents and chunks in every run.
    std::mt19937 rng(12345);
    // Sizes around the padding boundaries, then larger random ones.
    std::vector<size_t> sizes = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 128, 4095};
    for (int i = 0; i < 8; ++i)
        sizes.push_back(rng() % 300000);

    std::vector<std::string> argv = {"md5sum"};
    std::vector<std::string> ours;
    for (size_t f = 0; f < sizes.size(); ++f) {
        std::string data(sizes[f], '\0');
        for (auto& ch : data)
            ch = static_cast<char>(rng());
        std::string path = dir + "/f" + std::to_string(f);
        FILE* fp = fopen(path.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        fwrite(data.data(), 1, data.size(), fp);
        fclose(fp);
        argv.push_back(path);

        CMd5 md5;
        size_t pos = 0;
        while (pos < data.size()) {
            // At least 1 and at most 200 bytes, so the loop always advances; the empty file gets
            // no input() call at all.
            size_t n = std::min<size_t>(1 + rng() % 200, data.size() - pos);
            md5.input(data.data() + pos, n);
            pos += n;
        }
        ours.push_back(hexOf(md5));
    }

    KavroTest::ProcessResult r = KavroTest::runProcess(argv);
    ASSERT_EQ(r.exitCode, 0);

    std::istringstream lines(r.out);
    std::string sum, name;
    for (size_t f = 0; f < sizes.size(); ++f) {
        // md5sum prints one line per file in argument order, so line f belongs to ours[f]; name is
        // read only to get past it.
        ASSERT_TRUE(lines >> sum >> name);
        EXPECT_EQ(ours[f], sum) << "file of " << sizes[f] << " bytes";
    }
}
