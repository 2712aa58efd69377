// Liyuan recordings and the NAL-unit unpacking shared with Star and ASF.
#include <gtest/gtest.h>

#include "VendorFixture.h"
#include "vendor/LiyuanStream.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;
using namespace KavroTest::Vendor;

// Each payload goes through CopyLiyuanNalUnits alone. The answer is 0 even where nothing is
// copied: units passed over are no error, null pointers are.
TEST(LiyuanStreamTest, CopyLiyuanNalUnits)
{
    struct Case {
        const char* name;
        Bytes payload;
        Bytes expected;
    };
    // 18 bytes, two more than the fixed 16 that an SPS takes, so the trailing 9 and 10 must be
    // missing from the output.
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    Bytes spsPps = sps;
    // PPS of 6 bytes from its start code, length in the u16 four bytes before.
    const Bytes pps = {6, 0, 0xAA, 0xAA, 0, 0, 0, 1, 0x68, 0xCE};
    Append(&spsPps, pps);
    // Bytes behind the PPS show that its copy stops at the stored length and not at the payload's
    // end.
    Append(&spsPps, {0xAA, 0xAA});
    Bytes expectedSpsPps(sps.begin(), sps.begin() + 16);
    Append(&expectedSpsPps, {0, 0, 0, 1, 0x68, 0xCE});
    // The slice case traced: the start code is at 4, the u16 three bytes before it, at 1, holds 7,
    // and 7 + 1 = 8 bytes counted from the start code end just before 0xEE. In the cut case 0xFFFF
    // yields only the 7 bytes left up to the end.
    const Case cases[] = {
        {"SPS takes 16 bytes, PPS its stored length", spsPps, expectedSpsPps},
        {"slice with byte 5 at most 0x80: u16 three bytes before, plus one",
         {0xAA, 7, 0, 0xAA, 0, 0, 0, 1, 0x65, 0x80, 1, 2, 0xEE},
         {0, 0, 0, 1, 0x65, 0x80, 1, 2}},
        {"length 0 does not stall", {0, 0, 0xAA, 0xAA, 0, 0, 0, 1, 0x68, 0xCE, 0xEE, 0xEE}, {}},
        {"length past the payload is cut",
         {0xFF, 0xFF, 0xAA, 0xAA, 0, 0, 0, 1, 0x68, 0xCE, 0xEE},
         {0, 0, 0, 1, 0x68, 0xCE, 0xEE}},
        {"start code at 0 has no length bytes", {0, 0, 0, 1, 0x68, 0xCE, 0xEE, 0xEE}, {}},
        {"other NAL types are passed over",
         {0xAA, 0xAA, 0xAA, 0xAA, 0, 0, 0, 1, 0x06, 5, 5, 5},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CDynamicBuffer buffer;
        ASSERT_EQ(
            0, CopyLiyuanNalUnits(c.payload.data(), static_cast<int>(c.payload.size()), &buffer));
        EXPECT_EQ(c.expected, Bytes(buffer.GetData(), buffer.GetData() + buffer.GetSize()));
    }
    CDynamicBuffer buffer;
    EXPECT_EQ(-1, CopyLiyuanNalUnits(nullptr, 4, &buffer));
    EXPECT_EQ(-1, CopyLiyuanNalUnits(sps.data(), 4, nullptr));
}

// Seven frames go in and six come out: four pictures, one frame of another kind, and one bad frame
// that swallows the good one behind it.
TEST(LiyuanStreamTest, FramesWithTheirNalUnits)
{
    const std::vector<AccessUnit> video = SourceVideo(4);
    Bytes bytes;
    std::vector<Bytes> expected;
    std::vector<Bytes> frameBytes;
    for (const AccessUnit& au : video) {
        // Receives the bytes that unpacking should yield, which differ from the payload as stored.
        Bytes nal;
        const Bytes frame = LiyuanFrame(0x40, LiyuanPayload(au.bytes, &nal));
        expected.push_back(nal);
        frameBytes.push_back(frame);
        Append(&bytes, frame);
    }
    const Bytes other = LiyuanFrame(0x41, Bytes(30, 7));
    Append(&bytes, other);
    // A frame whose trailer is wrong runs to the next trailer (the end of
    // the frame behind it) as one bad frame.
    const Bytes broken = LiyuanFrame(0x40, Bytes(20, 9), false);
    Append(&bytes, broken);
    const Bytes next = LiyuanFrame(0x41, Bytes(10, 8));
    Append(&bytes, next);
    // The bad span stops 4 bytes short of the end of the swallowed frame.
    Bytes badSpan = broken;
    Append(&badSpan, Bytes(next.begin(), next.end() - 4));

    // One-byte pieces split every header and trailer across calls; the frames must not depend on
    // how the data is cut.
    for (int nPiece : {static_cast<int>(bytes.size()), 1, 4096}) {
        SCOPED_TRACE(nPiece);
        CLiyuanStream parser;
        const std::vector<ParsedFrame> frames = Parse(&parser, bytes, nPiece);
        ASSERT_EQ(video.size() + 2, frames.size());
        for (size_t i = 0; i < video.size(); ++i) {
            SCOPED_TRACE(i);
            const ParsedFrame& f = frames[i];
            EXPECT_EQ(FRAME_TYPE_VIDEO, f.info.nFrameType);
            EXPECT_EQ(ENCODE_VIDEO_H264, f.info.nEncodeType);
            EXPECT_EQ(0, f.info.nStreamType);
            EXPECT_EQ(video[i].bKey ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P, f.info.nFrameSubType);
            EXPECT_EQ(static_cast<int>(i) + 1, f.info.nSequence);
            EXPECT_EQ(2, f.info.nDeinterlace);
            // nFrameLen stays the length of the frame as stored, although the body holds the
            // unpacked bytes.
            EXPECT_EQ(frameBytes[i].size(), static_cast<size_t>(f.info.nFrameLen));
            EXPECT_EQ(expected[i], f.body) << "the unpacked NAL units follow the frame's own bytes";
        }
        const ParsedFrame& o = frames[video.size()];
        EXPECT_EQ(0, o.info.nFrameType);
        EXPECT_EQ(Bytes(30, 7), o.body) << "another kind keeps its payload 16 bytes in";
        const ParsedFrame& b = frames[video.size() + 1];
        EXPECT_EQ(PARSE_STATE_BAD_HEADER, b.info.nParseState);
        EXPECT_EQ(badSpan, b.whole);
    }
}

TEST(LiyuanStreamTest, SurvivesDamage)
{
    Bytes bytes;
    for (const AccessUnit& au : SourceVideo(3)) {
        Bytes nal;
        Append(&bytes, LiyuanFrame(0x40, LiyuanPayload(au.bytes, &nal)));
    }
    CheckSurvivesDamage([] { return new CLiyuanStream(); }, bytes, {"NWJK", "nwjk"});
}
