/*
 * Checks the block cipher class against published AES vectors, against the openssl tool and
 * against its own rules for bad input. A test loads a key with SetKey and then calls Encrypt or
 * Decrypt, which fail until a key is set. The last argument of those calls carries the output
 * capacity in and the byte count out, so the tests set it again before a call that depends on it.
 * Blocks are handled independently with no padding, and the hex helpers turn vectors into bytes
 * and results back into comparable text.
 */
#include "StreamAnalzyer/SPAes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;

namespace {

std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    // Testing i + 1 rather than size() - 1 keeps an empty string from wrapping round, and a
    // trailing odd digit is dropped: "abc" gives the single byte 0xab.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const std::vector<uint8_t>& v)
{
    std::string s;
    // Two hex digits and the terminating zero.
    char buf[3];
    for (uint8_t b : v) {
        snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

const char* kPlain = "00112233445566778899aabbccddeeff";

struct Fips197Case {
    const char* key;
    const char* cipher;
};

// FIPS-197 appendix C.1 to C.3.
const Fips197Case kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "8ea2b7ca516745bfeafc49904b496089"},
};

} // namespace

TEST(AesTest, Fips197Vectors)
{
    for (const auto& c : kFips197) {
        SCOPED_TRACE(c.key);
        CSPAes aes;
        auto key = fromHex(c.key);
        ASSERT_TRUE(aes.SetKey(key.data(), static_cast<int>(key.size())));
        auto plain = fromHex(kPlain);
        std::vector<uint8_t> out(16);
        int nCap = 16;
        ASSERT_TRUE(aes.Encrypt(plain.data(), 16, out.data(), &nCap));
        EXPECT_EQ(nCap, 16);
        EXPECT_EQ(toHex(out), c.cipher);
        std::vector<uint8_t> back(16);
        // The previous call wrote its byte count here, so the capacity is restored first.
        nCap = 16;
        ASSERT_TRUE(aes.Decrypt(out.data(), 16, back.data(), &nCap));
        EXPECT_EQ(toHex(back), kPlain);
        // In place, as the frame parsers decrypt.
        nCap = 16;
        ASSERT_TRUE(aes.Decrypt(out.data(), 16, out.data(), &nCap));
        EXPECT_EQ(toHex(out), kPlain);
    }
}

// The command-line tool's ECB without padding must give the same bytes.
TEST(AesTest, MatchesOpensslOnRandomBlocks)
{
    if (!KavroTest::haveProgram("openssl"))
        GTEST_SKIP() << "openssl not found";
    // A fixed seed gives the same keys and data on every run, so a failure can be repeated.
    std::mt19937 rng(2024);
    // The process id keeps test processes running at the same time from sharing files.
    std::string base = KavroTest::mediaDir() + "/aes_" + std::to_string(getpid());
    for (int nKeyLen : {16, 24, 32}) {
        SCOPED_TRACE(nKeyLen);
        // 4096 bytes are exactly 256 blocks; with -nopad openssl rejects input that is not a whole
        // number of blocks.
        std::vector<uint8_t> key(static_cast<size_t>(nKeyLen)), data(4096);
        for (auto& b : key)
            b = static_cast<uint8_t>(rng());
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        std::string in = base + "_in.bin", out = base + "_out.bin";
        FILE* f = fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(data.data(), 1, data.size(), f);
        fclose(f);
        // The tool names ciphers by key bits, so 16 bytes become -aes-128-ecb.
        std::string cipherName = "-aes-" + std::to_string(nKeyLen * 8) + "-ecb";
        auto r = KavroTest::runProcess(
            {"openssl", "enc", cipherName, "-nopad", "-K", toHex(key), "-in", in, "-out", out});
        ASSERT_EQ(r.exitCode, 0);
        auto expect = KavroTest::readFile(out);
        unlink(in.c_str());
        unlink(out.c_str());
        ASSERT_EQ(expect.size(), data.size());

        CSPAes aes;
        ASSERT_TRUE(aes.SetKey(key.data(), nKeyLen));
        std::vector<uint8_t> enc(4096);
        int nCap = 4096;
        ASSERT_TRUE(aes.Encrypt(data.data(), 4096, enc.data(), &nCap));
        EXPECT_EQ(nCap, 4096);
        EXPECT_TRUE(enc == expect);
        std::vector<uint8_t> dec(4096);
        nCap = 4096;
        // Decrypting the tool's output rather than enc keeps an encryption mistake from being
        // cancelled by a matching one in decryption.
        ASSERT_TRUE(aes.Decrypt(expect.data(), 4096, dec.data(), &nCap));
        EXPECT_TRUE(dec == data);
    }
}

TEST(AesTest, PartialBlocksAndCapacity)
{
    CSPAes aes;
    auto key = fromHex(kFips197[0].key);
    ASSERT_TRUE(aes.SetKey(key.data(), 16));
    // 40 bytes are two whole blocks and 8 left over. The 0xEE fill shows whether anything is
    // written beyond byte 32.
    std::vector<uint8_t> src(40, 0x11), dst(40, 0xEE);
    int nCap = 40;
    ASSERT_TRUE(aes.Encrypt(src.data(), 40, dst.data(), &nCap));
    EXPECT_EQ(nCap, 32);
    for (int i = 32; i < 40; ++i)
        EXPECT_EQ(dst[i], 0xEE) << i; // tail untouched

    // A refused call leaves the capacity as it was, not zero.
    nCap = 31; // below the 32 whole-block bytes
    EXPECT_FALSE(aes.Encrypt(src.data(), 40, dst.data(), &nCap));
    EXPECT_EQ(nCap, 31);
    nCap = 31;
    EXPECT_FALSE(aes.Decrypt(src.data(), 40, dst.data(), &nCap));

    nCap = 100;
    EXPECT_FALSE(aes.Encrypt(src.data(), 10, dst.data(), &nCap)); // under one block
    nCap = 100;
    // Input shorter than a block is treated differently by the two directions: Encrypt fails,
    // while Decrypt succeeds, reports 0 bytes and leaves the output alone.
    std::vector<uint8_t> before = dst;
    EXPECT_TRUE(aes.Decrypt(src.data(), 10, dst.data(), &nCap));
    EXPECT_EQ(nCap, 0);
    EXPECT_TRUE(dst == before);

    // 40 is enough for the 32 output bytes, so the null pointer is what makes these calls fail.
    nCap = 40;
    EXPECT_FALSE(aes.Encrypt(nullptr, 40, dst.data(), &nCap));
    EXPECT_FALSE(aes.Encrypt(src.data(), 40, nullptr, &nCap));
    EXPECT_FALSE(aes.Decrypt(nullptr, 40, dst.data(), &nCap));
    EXPECT_FALSE(aes.Decrypt(src.data(), 40, dst.data(), nullptr));
}

TEST(AesTest, SetKeyRules)
{
    std::vector<uint8_t> key(64, 0x42);
    CSPAes aes;
    EXPECT_FALSE(aes.HasKey());
    int nCap = 16;
    std::vector<uint8_t> buf(16);
    EXPECT_FALSE(aes.Encrypt(buf.data(), 16, buf.data(), &nCap));
    EXPECT_FALSE(aes.Decrypt(buf.data(), 16, buf.data(), &nCap));

    // A rejected SetKey can end in two ways, and callers can see the difference through HasKey.
    struct Case {
        int nLen;
        bool bNull;
        bool bKeepsOldKey; // after a good key: does the failed call keep it?
    };
    // Length 17 keeps the old key but 20 drops it, so a failed call does not tell whether a key is
    // still loaded. Length 100 is more than the 64-byte buffer holds and must be refused before
    // that much is read.
    const Case bad[] = {
        {0, false, true},   {17, false, true}, {64, false, true}, {100, false, true},
        {-2, false, true},  {16, true, true}, // null key
        {20, false, false}, {2, false, false}, {1, false, false}, {48, false, false},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.nLen);
        // Reloaded each round, because some cases leave the object without a key.
        ASSERT_TRUE(aes.SetKey(key.data(), 16));
        EXPECT_FALSE(aes.SetKey(c.bNull ? nullptr : key.data(), c.nLen));
        EXPECT_EQ(aes.HasKey(), c.bKeepsOldKey);
    }
    // The last bad case dropped the key, so the first pass also shows that the object recovers.
    for (int nLen : {16, 24, 32}) {
        EXPECT_TRUE(aes.SetKey(key.data(), nLen));
        EXPECT_TRUE(aes.HasKey());
    }
}

// Ciphers made on several threads at once share the tables built once.
TEST(AesTest, ConcurrentConstruction)
{
    auto key = fromHex(kFips197[2].key);
    auto plain = fromHex(kPlain);
    // Sized before the threads start, so each one writes its own element and no lock is needed.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it; the rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            CSPAes aes;
            aes.SetKey(key.data(), 32);
            std::vector<uint8_t> out(16);
            int nCap = 16;
            aes.Encrypt(plain.data(), 16, out.data(), &nCap);
            results[static_cast<size_t>(t)] = toHex(out);
        });
    }
    for (auto& th : threads)
        th.join();
    // Results are compared after the joins, when no thread can still be writing them.
    for (const auto& r : results)
        EXPECT_EQ(r, kFips197[2].cipher);
}
