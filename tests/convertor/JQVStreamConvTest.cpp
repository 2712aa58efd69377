// The JQV converter's stamps: a picture's one stamp is its presentation time,
// whatever the source reader's millisecond stamp holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "StreamAnalzyer/QJAV/QJAVStream.h"
#include "StreamAnalzyer/QJAVFixture.h"
#include "convertor/JQVStreamConv.h"

using namespace Kavro::StreamConvertor;
namespace SP = Kavro::StreamParser;

namespace {

void OnStream(const uint8_t* p, int n, void* pUser)
{
    auto* pOut = static_cast<std::vector<uint8_t>*>(pUser);
    pOut->insert(pOut->end(), p, p + n);
}

// The stored 16-bit stamps of the frames written, in order.
std::vector<int> StoredStamps(const std::vector<uint8_t>& bytes)
{
    std::vector<int> stamps;
    for (size_t at = 0; at + 24 <= bytes.size();) {
        EXPECT_EQ(0, std::memcmp(bytes.data() + at, "QJAV", 4));
        const uint32_t nLen = bytes[at + 12] | bytes[at + 13] << 8 | bytes[at + 14] << 16 |
                              uint32_t(bytes[at + 15]) << 24;
        stamps.push_back(bytes[at + 20] | bytes[at + 21] << 8);
        if (nLen < 32)
            break;
        at += nLen;
    }
    return stamps;
}

// Pictures of an FLV source with two B frames: the reader's millisecond
// stamp is the tag's decode time, the clocks give both times.
TEST(JQVStreamConvTest, PicturesAreStampedWithTheirPresentationTime)
{
    std::vector<uint8_t> out;
    CJQVStreamConv conv(SC_TYPE_JQV_STREAM);
    ASSERT_EQ(0, conv.OpenStream(&OnStream, &out));
    // Decode order I P B B P B B ...: the offset of each picture's
    // presentation from its decode time, in pictures.
    const int kShown[] = {1, 3, 0, 0, 3, 0, 0, 3, 0, 0};
    std::vector<uint8_t> payload(40, 0x11);
    std::vector<int> expected;
    for (int n = 0; n < 10; ++n) {
        SP::FrameInfo f;
        std::memset(&f, 0, sizeof(f));
        f.nFrameType = SP::FRAME_TYPE_VIDEO;
        f.nFrameSubType = n == 0 ? SP::FRAME_SUBTYPE_I : SP::FRAME_SUBTYPE_P;
        f.nEncodeType = SP::ENCODE_VIDEO_MPEG4;
        f.pFrameBody = f.pFrame = payload.data();
        f.nFrameBodyLen = f.nFrameLen = int32_t(payload.size());
        f.nFrameRate = 25;
        f.nWidth = 320;
        f.nHeight = 240;
        f.nSequence = n + 1;
        const int nDecodeMs = 1000 + 40 * n;
        f.nTimeStamp = nDecodeMs;
        f.nTimeFlags = SP::FRAME_TIME_PTS | SP::FRAME_TIME_DTS;
        f.nDts = int64_t(nDecodeMs) * 90;
        f.nPts = f.nDts + int64_t(kShown[n]) * 40 * 90;
        expected.push_back(nDecodeMs + 40 * kShown[n]);
        ASSERT_EQ(0, conv.Convert(nullptr, nullptr, &f));
    }
    // Sound keeps its stamp, and so does a picture without clocks.
    std::vector<uint8_t> sound(32, 0x22);
    SP::FrameInfo a;
    std::memset(&a, 0, sizeof(a));
    a.nFrameType = SP::FRAME_TYPE_AUDIO;
    a.nEncodeType = SP::ENCODE_AUDIO_G711A;
    a.pFrameBody = sound.data();
    a.nFrameBodyLen = int32_t(sound.size());
    a.nSampleRate = 8000;
    a.nChannels = 1;
    a.nBitsPerSample = 16;
    a.nTimeStamp = 1400;
    a.nTimeFlags = SP::FRAME_TIME_PTS;
    a.nPts = a.nDts = 1400 * 90;
    ASSERT_EQ(0, conv.Convert(nullptr, nullptr, &a));
    expected.push_back(1400);
    SP::FrameInfo plain;
    std::memset(&plain, 0, sizeof(plain));
    plain.nFrameType = SP::FRAME_TYPE_VIDEO;
    plain.nFrameSubType = SP::FRAME_SUBTYPE_P;
    plain.nEncodeType = SP::ENCODE_VIDEO_MPEG4;
    plain.pFrameBody = payload.data();
    plain.nFrameBodyLen = int32_t(payload.size());
    plain.nFrameRate = 25;
    plain.nSequence = 11;
    plain.nTimeStamp = 1440;
    ASSERT_EQ(0, conv.Convert(nullptr, nullptr, &plain));
    expected.push_back(1440);
    conv.Flush();
    EXPECT_EQ(expected, StoredStamps(out));

    // Read back, the pictures are shown at the source's times and decoded
    // in order.
    SP::CQJAVStream parser;
    const std::vector<KavroTest::ParsedFrame> frames =
        KavroTest::ParseInPieces(&parser, out, 1000, true);
    ASSERT_EQ(expected.size(), frames.size());
    int64_t nLastDts = INT64_MIN;
    for (size_t i = 0; i < 10; ++i) {
        const SP::FrameInfo& f = frames[i].info;
        EXPECT_EQ(int64_t(expected[i]) * 90, f.nPts) << i;
        EXPECT_GT(f.nDts, nLastDts) << i;
        EXPECT_LE(f.nDts, f.nPts) << i;
        nLastDts = f.nDts;
    }
}

} // namespace
