// The WAV packer: its fixed 16-bit 8 kHz mono header, the sizes it rewrites,
// and what it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "PackageTestUtil.h"

using namespace PackageTest;

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t i)
{
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
           uint32_t(b[i + 3]) << 24;
}

} // namespace

// The header's sizes count exactly the bytes written, the first frame's too,
// and its format stays 8000 Hz, 16-bit, mono whatever the frames say.
TEST(WavPacketTest, SizesAndFixedFormat)
{
    const struct {
        std::vector<size_t> frames;
    } cases[] = {{{}}, {{320}}, {{320, 100, 7}}};
    for (const auto& c : cases) {
        Sink sink;
        PackageCreateParam param = sink.Param();
        PackageHandle h = PackageCreate(PACKAGE_TYPE_WAV, &param);
        ASSERT_EQ(PackageOpen(h, nullptr), 0);
        // Before any frame the sizes read as for a byte count of 0.
        ASSERT_EQ(sink.bytes.size(), 44u);
        EXPECT_EQ(Le32(sink.bytes, 4), 0xFFFFFFF8u);
        EXPECT_EQ(Le32(sink.bytes, 40), 0xFFFFFFD4u);
        std::vector<uint8_t> expected;
        uint8_t nFill = 1;
        for (size_t n : c.frames) {
            std::vector<uint8_t> data(n, nFill++);
            PackageFrame f = AudioFrame(data, 0, 16, 44100);
            f.nChannels = 2;
            ASSERT_EQ(PackageInputFrame(h, &f), 0);
            expected.insert(expected.end(), data.begin(), data.end());
        }
        ASSERT_EQ(PackageFinish(h, 0), 0);
        PackageDestroy(h);
        const std::vector<uint8_t>& b = sink.bytes;
        ASSERT_EQ(b.size(), 44 + expected.size());
        EXPECT_EQ(memcmp(b.data(), "RIFF", 4), 0);
        EXPECT_EQ(Le32(b, 4), 36 + expected.size());
        EXPECT_EQ(memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(Le32(b, 24), 8000u);
        EXPECT_EQ(Le32(b, 28), 16000u);
        EXPECT_EQ(b[22], 1);
        EXPECT_EQ(b[34], 16);
        EXPECT_EQ(Le32(b, 40), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), b.begin() + 44));
    }
}

TEST(WavPacketTest, Refusals)
{
    Sink sink;
    PackageCreateParam param = sink.Param();
    PackageHandle h = PackageCreate(PACKAGE_TYPE_WAV, &param);
    std::vector<uint8_t> data(160, 0);
    PackageFrame pcm = AudioFrame(data, 0, 16, 8000);
    // Not started: nothing is written.
    EXPECT_EQ(PackageInputFrame(h, &pcm), PACKAGE_ERR_ARGUMENT);
    EXPECT_EQ(PackageFinish(h, 0), PACKAGE_ERR_ARGUMENT);
    EXPECT_TRUE(sink.calls.empty());
    ASSERT_EQ(PackageOpen(h, nullptr), 0);
    PackageFrame video = VideoFrame(data, 0, 0);
    PackageFrame aac = AudioFrame(data, 0, 26, 8000);
    EXPECT_EQ(PackageInputFrame(h, &video), PACKAGE_ERR_FRAME);
    EXPECT_EQ(PackageInputFrame(h, &aac), PACKAGE_ERR_FRAME);
    EXPECT_EQ(sink.calls.size(), 1u);
    PackageDestroy(h);
}
