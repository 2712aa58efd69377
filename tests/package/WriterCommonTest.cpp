// What the FLV, ASF, AVI and WAV packers share: their codec lists, audio
// without video, and frames larger than their initial output buffer.
#include <gtest/gtest.h>

#include <vector>

#include "PackageTestUtil.h"
#include "package/Package.h"

using namespace PackageTest;

// The lists are compared in order, not as sets, so a packer that gives the same codecs in another
// order fails. WAV takes no video, and its empty video lists must still be answered with 0, as a
// success with nothing in it.
TEST(WriterCommonTest, CodecLists)
{
    const struct {
        int nType;
        std::vector<int> video, audio, videoEncode, audioEncode;
    } cases[] = {
        {PACKAGE_TYPE_FLV, {4}, {26, 7, 16}, {2}, {33, 21, 30}},
        {PACKAGE_TYPE_FLV_STREAM, {4}, {26, 7, 16}, {2}, {33, 21, 30}},
        {PACKAGE_TYPE_ASF, {4, 1, 3}, {14, 22, 26, 16, 10}, {2, 1, 3}, {28, 31, 33, 30, 24}},
        {PACKAGE_TYPE_ASF_STREAM, {4, 1, 3}, {14, 22, 26, 16, 10}, {2, 1, 3}, {28, 31, 33, 30, 24}},
        {PACKAGE_TYPE_AVI, {4, 1, 12, 3}, {14, 22, 26, 16, 10}, {2, 1, 5, 3}, {28, 31, 33, 30, 24}},
        {PACKAGE_TYPE_WAV, {}, {14, 16}, {}, {28, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nType);
        PackageHandle h = PackageCreate(c.nType, nullptr);
        ASSERT_NE(h, nullptr);
        // Copies out the codec numbers alone, in list order, so that one vector comparison checks
        // both the length and the order. A count of 0 or below gives an empty vector without
        // touching the pointer.
        auto codes = [](const PackageCodecEntry* p, int n) {
            std::vector<int> out;
            for (int i = 0; i < n; ++i)
                out.push_back(p[i].nCodec);
            return out;
        };
        const PackageCodecEntry* p = nullptr;
        int n = -1;
        ASSERT_EQ(PackageGetCodecList(h, PACKAGE_CODEC_VIDEO, &p, &n), 0);
        EXPECT_EQ(codes(p, n), c.video);
        ASSERT_EQ(PackageGetCodecList(h, PACKAGE_CODEC_AUDIO, &p, &n), 0);
        EXPECT_EQ(codes(p, n), c.audio);
        // A kind that is neither video nor audio is refused with 3.
        EXPECT_EQ(PackageGetCodecList(h, 2, &p, &n), 3);
        // The encode-type lists have no plain function: ask the packer.
        auto* pPacker = static_cast<Kavro::StreamPackage::CPackage*>(h);
        ASSERT_EQ(pPacker->GetEncodeTypeList(PACKAGE_CODEC_VIDEO, &p, &n), 0);
        EXPECT_EQ(codes(p, n), c.videoEncode);
        ASSERT_EQ(pPacker->GetEncodeTypeList(PACKAGE_CODEC_AUDIO, &p, &n), 0);
        EXPECT_EQ(codes(p, n), c.audioEncode);
        // The kind is valid here, so the 3 comes from the missing place for the list.
        EXPECT_EQ(pPacker->GetEncodeTypeList(PACKAGE_CODEC_AUDIO, nullptr, &n), 3);
        PackageDestroy(h);
    }
}

// Audio alone cannot make a file of these types: it is refused, not taken
// for a successful recording with nothing in it.
TEST(WriterCommonTest, AudioWithoutVideoIsRefused)
{
    std::vector<uint8_t> adts = AdtsFrames(1, 200);
    // 160 A-law bytes, one a sample, make 20 ms at 8000 Hz.
    std::vector<uint8_t> alaw(160, 0xD5);
    // The cases point at the two buffers above, which must outlive the loop. AVI stands twice,
    // since it has to refuse both G.711 and AAC.
    const struct {
        int nType;
        const std::vector<uint8_t>* pData;
        int nEncodeType, nRate;
    } cases[] = {{PACKAGE_TYPE_FLV, &adts, 26, 48000}, {PACKAGE_TYPE_FLV_STREAM, &adts, 26, 48000},
                 {PACKAGE_TYPE_ASF, &alaw, 14, 8000},  {PACKAGE_TYPE_ASF_STREAM, &alaw, 14, 8000},
                 {PACKAGE_TYPE_AVI, &alaw, 14, 8000},  {PACKAGE_TYPE_AVI, &adts, 26, 48000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nType);
        Sink sink;
        PackageCreateParam param = sink.Param();
        PackageHandle h = PackageCreate(c.nType, &param);
        ASSERT_NE(h, nullptr);
        // No stream information is given, so the packer has not been told whether video will come.
        ASSERT_EQ(PackageOpen(h, nullptr), 0);
        PackageFrame f = AudioFrame(*c.pData, 0, c.nEncodeType, c.nRate);
        // The refusal has to show at the frame itself, because the finish after it still returns 0
        // and would not tell the caller.
        EXPECT_EQ(PackageInputFrame(h, &f), PACKAGE_ERR_FRAME);
        EXPECT_EQ(PackageFinish(h, 0), 0);
        PackageDestroy(h);
    }
}

// A key frame bigger than the 2 MiB output buffer is written whole.
TEST(WriterCommonTest, FramesLargerThanTheBufferAreWritten)
{
    // SPS, PPS and an IDR slice with a 3 MiB payload, 1 MiB more than the buffer holds at first.
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 3 * 1024 * 1024);
    for (int nType : {PACKAGE_TYPE_FLV, PACKAGE_TYPE_ASF, PACKAGE_TYPE_AVI}) {
        SCOPED_TRACE(nType);
        Sink sink;
        PackageCreateParam param = sink.Param();
        PackageHandle h = PackageCreate(nType, &param);
        ASSERT_EQ(PackageOpen(h, nullptr), 0);
        PackageFrame f = VideoFrame(key, 0, 0);
        EXPECT_EQ(PackageInputFrame(h, &f), 0);
        EXPECT_EQ(PackageFinish(h, 0), 0);
        PackageDestroy(h);
        // The container adds headers of its own, so a whole file is longer than its one frame.
        // Output cut at 2 MiB would fall short of the 3 MiB put in.
        EXPECT_GT(sink.bytes.size(), key.size());
    }
}
