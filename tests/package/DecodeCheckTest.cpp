// The decode check every output test relies on must see ffmpeg's complaints:
// a clean file passes, a damaged one and a missing one do not.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "common/TestMedia.h"
#include "common/TestProcess.h"

namespace {

TEST(DecodeCheck, CleanPassesDamagedAndMissingFail)
{
    if (!KavroTest::haveProgram("ffmpeg"))
        GTEST_SKIP() << "no ffmpeg";
    const std::string clean = KavroTest::makeMedia(
        "decodecheck_h264.ts", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2",
                                "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-f",
                                "mpegts"});
    ASSERT_FALSE(clean.empty());
    EXPECT_EQ(KavroTest::decodeErrors(clean), "");

    // Scramble the payload of every fifth TS packet, keeping the sync bytes, so
    // that the demuxer still reads the file and the decoder meets broken slices.
    std::vector<uint8_t> bytes = KavroTest::readFile(clean);
    ASSERT_GT(bytes.size(), 188u * 40);
    for (size_t pos = 188 * 10; pos + 188 <= bytes.size(); pos += 188 * 5)
        for (size_t k = 8; k < 188; ++k)
            bytes[pos + k] = static_cast<uint8_t>(bytes[pos + k] * 37 + k);
    const std::string damaged = KavroTest::mediaDir() + "/decodecheck_damaged.ts";
    {
        std::ofstream out(damaged, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    EXPECT_NE(KavroTest::decodeErrors(damaged), "");
    std::remove(damaged.c_str());

    EXPECT_NE(KavroTest::decodeErrors(KavroTest::mediaDir() + "/decodecheck_missing.ts"), "");
}

} // namespace
