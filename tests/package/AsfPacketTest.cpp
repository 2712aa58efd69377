// The ASF packer's objects and packets read back: the fixed-size header and
// what it declares, packet padding, the index, and the stream flavour's wait
// for its audio.
#include <gtest/gtest.h>

#include <vector>

#include "PackageTestUtil.h"

using namespace PackageTest;

namespace {

uint32_t Le16(const std::vector<uint8_t>& b, size_t i)
{
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8;
}
uint32_t Le32(const std::vector<uint8_t>& b, size_t i)
{
    return Le16(b, i) | Le16(b, i + 2) << 16;
}
uint64_t Le64(const std::vector<uint8_t>& b, size_t i)
{
    return Le32(b, i) | uint64_t(Le32(b, i + 4)) << 32;
}

const uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// Offset of the first 16 bytes equal to the GUID, or npos.
size_t FindGuid(const std::vector<uint8_t>& b, const uint8_t* pGuid, size_t nEnd)
{
    for (size_t i = 0; i + 16 <= nEnd; ++i)
        if (std::equal(pGuid, pGuid + 16, b.begin() + long(i)))
            return i;
    return std::string::npos;
}

struct Asf {
    Sink sink;
    PackageHandle h = nullptr;
    explicit Asf(int nType = PACKAGE_TYPE_ASF)
    {
        PackageCreateParam param = sink.Param();
        h = PackageCreate(nType, &param);
        PackageOpen(h, nullptr);
    }
    ~Asf() { PackageDestroy(h); }
    int Put(const PackageFrame& f) { return PackageInputFrame(h, &f); }
};

} // namespace

// Frames of 2048 and 2049 bytes: one full packet, then two of which the second
// carries 2047 bytes of padding. The header stays 768 bytes with or without
// audio and counts its objects.
TEST(AsfPacketTest, PacketsHeaderAndIndex)
{
    for (bool bAudio : {false, true}) {
        SCOPED_TRACE(bAudio);
        Asf asf;
        std::vector<uint8_t> full(2048, 0x11), over(2049, 0x22);
        std::vector<uint8_t> pcm(640, 0);
        ASSERT_EQ(asf.Put(VideoFrame(full, 0, 1000)), 0);
        if (bAudio) {
            ASSERT_EQ(asf.Put(AudioFrame(pcm, 0, 16, 16000)), 0);
        }
        ASSERT_EQ(asf.Put(VideoFrame(over, 1, 1040)), 0);
        ASSERT_EQ(PackageFinish(asf.h, 0), 0);
        const std::vector<uint8_t>& b = asf.sink.bytes;
        size_t nPackets = bAudio ? 4 : 3;
        ASSERT_EQ(b.size(), 818 + 2076 * nPackets + 56 + 6);
        EXPECT_EQ(Le64(b, 16), 768u);
        EXPECT_EQ(Le32(b, 24), bAudio ? 4u : 3u);
        EXPECT_EQ(FindGuid(b, kAudioMedia, 768) != std::string::npos, bAudio);
        EXPECT_EQ(Le64(b, 768 + 16), 50 + 2076 * nPackets); // Data Object size
        EXPECT_EQ(Le64(b, 768 + 40), nPackets);
        // File Properties: final size, packet count, duration of two frames.
        EXPECT_EQ(Le64(b, 30 + 40), b.size());
        EXPECT_EQ(Le64(b, 30 + 56), nPackets);
        EXPECT_EQ(Le64(b, 30 + 64), 80u * 10000);
        size_t first = 818, second = 818 + 2076 * (bAudio ? 2 : 1), third = second + 2076;
        EXPECT_EQ(Le16(b, first + 5), 0u);
        EXPECT_EQ(b[first + 13], 0x81);
        EXPECT_EQ(Le16(b, second + 5), 0u);
        EXPECT_EQ(Le16(b, third + 5), 2047u);
        EXPECT_EQ(b[third + 13], 0x01);
        EXPECT_EQ(Le32(b, third + 15), 2048u); // offset into the frame
        EXPECT_EQ(Le32(b, third + 20), 2049u); // frame size
        EXPECT_EQ(Le32(b, third + 24), 40u);   // presentation time
        if (bAudio) {
            EXPECT_EQ(b[818 + 2076 + 13], 0x82);
            EXPECT_EQ(Le32(b, 818 + 2076 + 24), 0u);
        }
        // One index entry (the second frame), pointing at the key frame's packet.
        size_t index = b.size() - 62;
        EXPECT_EQ(Le32(b, index + 52), 1u);
        EXPECT_EQ(Le32(b, index + 56), 0u);
        EXPECT_EQ(Le16(b, index + 60), 1u);
    }
}

// Time stamps that stand still advance the video by one frame interval.
TEST(AsfPacketTest, StalledTimeStampsUseTheFrameRate)
{
    for (int nRate : {25, 0}) {
        Asf asf;
        std::vector<uint8_t> data(100, 1);
        for (int i = 0; i < 3; ++i) {
            PackageFrame f = VideoFrame(data, i == 0 ? 0 : 1, 500);
            f.nFrameRate = nRate;
            ASSERT_EQ(asf.Put(f), 0);
        }
        const std::vector<uint8_t>& b = asf.sink.bytes;
        ASSERT_EQ(b.size(), 818 + 3 * 2076u);
        EXPECT_EQ(Le32(b, 818 + 2 * 2076 + 24), 80u)
            << nRate; // 40 ms steps at 25 fps and without a rate
    }
}

// The stream flavour holds the first video until audio shows its format, and
// after a short wait without audio writes a header without an audio stream.
TEST(AsfPacketTest, StreamWaitsForAudioBriefly)
{
    std::vector<uint8_t> data(100, 1);
    std::vector<uint8_t> alaw(160, 0xD5);
    {
        Asf asf(PACKAGE_TYPE_ASF_STREAM);
        ASSERT_EQ(asf.Put(VideoFrame(data, 0, 0)), 0);
        ASSERT_EQ(asf.Put(VideoFrame(data, 1, 40)), 0);
        EXPECT_TRUE(asf.sink.bytes.empty());
        ASSERT_EQ(asf.Put(AudioFrame(alaw, 0, 14, 8000)), 0);
        const std::vector<uint8_t>& b = asf.sink.bytes;
        ASSERT_EQ(b.size(), 818 + 3 * 2076u);
        EXPECT_EQ(Le32(b, 30 + 88), 3u); // flags: broadcast, seekable
        size_t audio = FindGuid(b, kAudioMedia, 768);
        ASSERT_NE(audio, std::string::npos);
        size_t fmt = audio + 16 + 16 + 8 + 4 + 4 + 2 + 4;
        EXPECT_EQ(Le16(b, fmt), 6u);        // A-law
        EXPECT_EQ(Le32(b, fmt + 4), 8000u); // rate
        EXPECT_EQ(Le16(b, fmt + 12), 1u);   // block align
        EXPECT_EQ(Le16(b, fmt + 14), 8u);   // bits
        EXPECT_EQ(b[818 + 13], 0x81);
        EXPECT_EQ(b[818 + 2 * 2076 + 13], 0x82);
    }
    {
        Asf asf(PACKAGE_TYPE_ASF_STREAM);
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(asf.Put(VideoFrame(data, i == 0 ? 0 : 1, uint32_t(i * 40))), 0);
        const std::vector<uint8_t>& b = asf.sink.bytes;
        ASSERT_EQ(b.size(), 818 + 50 * 2076u);
        EXPECT_EQ(FindGuid(b, kAudioMedia, 768), std::string::npos);
        EXPECT_EQ(asf.Put(AudioFrame(alaw, 0, 14, 8000)), PACKAGE_ERR_FRAME);
    }
}

// Video before the first key frame is refused and gives an empty output call.
TEST(AsfPacketTest, NothingBeforeTheFirstKeyFrame)
{
    Asf asf;
    std::vector<uint8_t> data(100, 1);
    ASSERT_EQ(asf.Put(VideoFrame(data, 1, 0)), PACKAGE_ERR_FRAME);
    ASSERT_EQ(asf.sink.calls.size(), 1u);
    EXPECT_EQ(asf.sink.calls[0].nDataLen, 0u);
    ASSERT_EQ(PackageFinish(asf.h, 0), 0);
    EXPECT_TRUE(asf.sink.bytes.empty());
}
