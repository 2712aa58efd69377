// CFLV1ESParser over hand-made picture headers and over the video tags of
// FLV files made by ffmpeg, checked against ffprobe.
#include <gtest/gtest.h>

#include "ESParse/Flv1ESParser.h"
#include "ESParse/MpegTestSupport.h"

using namespace Kavro::StreamParser;
using MpegTest::BitWriter;

namespace {

// Writes a picture header bit by bit: a 17-bit start code, two fixed fields, the 3-bit size code,
// the size if there is one, the 2-bit type, a flag bit and a 5-bit quantizer, then the extra bytes
// and some data.
std::vector<uint8_t> PictureHeader(int nSizeCode, int nWidth, int nHeight, int nType,
                                   int nExtraBytes = 0)
{
    BitWriter w;
    w.u(17, 1).u(5, 0).u(8, 7).u(3, static_cast<uint64_t>(nSizeCode));
    // Code 0 stores the two sizes in 8 bits each and code 1 in 16 bits each. The other codes carry
    // no size, so nWidth and nHeight are ignored for them.
    if (nSizeCode == 0)
        w.u(8, static_cast<uint64_t>(nWidth)).u(8, static_cast<uint64_t>(nHeight));
    else if (nSizeCode == 1)
        w.u(16, static_cast<uint64_t>(nWidth)).u(16, static_cast<uint64_t>(nHeight));
    w.u(2, static_cast<uint64_t>(nType)).u(1, 1).u(5, 4);
    // A 1 bit announces an extra byte and a 0 bit ends the list, so with no extra bytes just the 0
    // bit is written.
    for (int i = 0; i < nExtraBytes; ++i)
        w.u(1, 1).u(8, 0x55);
    w.u(1, 0);
    w.bytes({0x12, 0x34, 0x56, 0x78});
    return w.Bytes();
}

// With the struct zeroed, a field the parser does not touch still reads 0, which the tests use to
// notice that nothing was written.
FrameInfo Zeroed()
{
    FrameInfo f;
    std::memset(&f, 0, sizeof(f));
    return f;
}

TEST(FLV1ESParser, PictureHeaderSizesAndTypes)
{
    struct Case {
        // The first line holds what goes into the header, the second what the parser should
        // report. For codes 2 to 6 the size comes from the code alone, and code 7 is expected to
        // give 0 by 0.
        int nSizeCode, nWidth, nHeight, nType;
        int nExpectWidth, nExpectHeight;
    } cases[] = {
        {0, 200, 150, 0, 200, 150}, {1, 1280, 720, 1, 1280, 720}, {2, 0, 0, 0, 352, 288},
        {3, 0, 0, 1, 176, 144},     {4, 0, 0, 2, 128, 96},        {5, 0, 0, 0, 320, 240},
        {6, 0, 0, 1, 160, 120},     {7, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nSizeCode);
        // The remainder gives odd size codes one extra byte and even codes none, so both forms of
        // the header are covered.
        const std::vector<uint8_t> data =
            PictureHeader(c.nSizeCode, c.nWidth, c.nHeight, c.nType, c.nSizeCode % 2);
        CFLV1ESParser parser;
        EXPECT_EQ(-1, parser.GetSubType(nullptr, 0)); // before any Parse
        FrameInfo f = Zeroed();
        // None of the cases expects 9, so a correct type afterwards must have been written by
        // Parse.
        f.nFrameSubType = 9;
        // Parse returns -1 for a good header too, so its result does not tell success from
        // failure. The outcome is read from the frame info and from GetSubType.
        EXPECT_EQ(-1, parser.Parse(data.data(), static_cast<uint32_t>(data.size()), &f));
        EXPECT_EQ(c.nExpectWidth, f.nWidth);
        EXPECT_EQ(c.nExpectHeight, f.nHeight);
        EXPECT_EQ(c.nType, f.nFrameSubType); // 2: disposable inter, reported as it is
        EXPECT_EQ(25, f.nFrameRate);
        // The arguments are null and zero: the answer is the type remembered from the last header
        // that was parsed.
        EXPECT_EQ(c.nType, parser.GetSubType(nullptr, 0));
        EXPECT_TRUE(parser.HasPicture(data.data(), static_cast<uint32_t>(data.size())));
    }
}

TEST(FLV1ESParser, DataWithoutHeaderLeavesEverything)
{
    CFLV1ESParser parser;
    // Parsing a good header of type 1 first gives the parser something to remember. The bad data
    // below must leave that value in place.
    const std::vector<uint8_t> good = PictureHeader(2, 0, 0, 1);
    FrameInfo f = Zeroed();
    parser.Parse(good.data(), static_cast<uint32_t>(good.size()), &f);
    ASSERT_EQ(1, parser.GetSubType(nullptr, 0));

    // No picture start code, and a header cut before its quantizer.
    const std::vector<uint8_t> noCode = {0x00, 0x00, 0x04, 0x00, 0x00, 0x00};
    std::vector<uint8_t> cut = PictureHeader(1, 1280, 720, 0);
    // Seven bytes are 56 bits. With size code 1 the width ends at bit 49 and the height at bit 65,
    // so the cut falls inside the height.
    cut.resize(7);
    for (const std::vector<uint8_t>* data :
         {&noCode, static_cast<const std::vector<uint8_t>*>(&cut)}) {
        FrameInfo g = Zeroed();
        // A marker: 3 must survive, because a header that cannot be read in full may not change
        // the frame info.
        g.nWidth = 3;
        EXPECT_EQ(-1, parser.Parse(data->data(), static_cast<uint32_t>(data->size()), &g));
        EXPECT_EQ(3, g.nWidth);
        EXPECT_EQ(0, g.nFrameRate);
        EXPECT_EQ(1, parser.GetSubType(nullptr, 0));
    }
    EXPECT_FALSE(parser.HasPicture(noCode.data(), static_cast<uint32_t>(noCode.size())));
    // A null pointer must give false even when the length claims four bytes.
    EXPECT_FALSE(parser.HasPicture(nullptr, 4));
    EXPECT_TRUE(parser.IsFrameStart(nullptr, 0));
    EXPECT_EQ(46, parser.GetEncodeType());

    const std::vector<uint8_t> whole = PictureHeader(1, 1280, 720, 2, 3);
    for (size_t n = 1; n < whole.size(); ++n) {
        // The copy holds exactly n bytes, so a memory checker can notice a read past the end.
        // Passing a shorter length over the whole buffer would hide it. The results are not
        // checked, since the point is which bytes are read.
        std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<long>(n));
        FrameInfo g = Zeroed();
        parser.Parse(part.data(), static_cast<uint32_t>(part.size()), &g);
        parser.HasPicture(part.data(), static_cast<uint32_t>(part.size()));
    }
}

// Video tags (codec 2) of an FLV file: the frame-type nibble and the payload.
struct FlvVideoTag {
    int nFrameType; // 1 key frame, 2 inter frame, 3 disposable inter frame
    std::vector<uint8_t> payload;
};

std::vector<FlvVideoTag> ReadFlvVideoTags(const std::vector<uint8_t>& file)
{
    std::vector<FlvVideoTag> tags;
    if (file.size() < 9 || file[0] != 'F' || file[1] != 'L' || file[2] != 'V')
        return tags;
    // Bytes 5 to 8 hold the header length, high byte first, and 4 more bytes precede the first
    // tag. A usual header of 9 bytes puts that tag at 13.
    size_t nPos = (static_cast<size_t>(file[5]) << 24 | file[6] << 16 | file[7] << 8 | file[8]) + 4;
    while (nPos + 11 <= file.size()) {
        const int nType = file[nPos] & 0x1F;
        const size_t nSize =
            static_cast<size_t>(file[nPos + 1]) << 16 | file[nPos + 2] << 8 | file[nPos + 3];
        const size_t nData = nPos + 11;
        // A tag that runs past the end of the file stops the walk, and the tags collected so far
        // are returned.
        if (nData + nSize > file.size())
            break;
        // The first data byte holds the frame type in its high half and the codec in its low half:
        // 0x12 is a key frame of codec 2. It is not part of the payload, so a size above 1 is
        // needed to leave at least one byte.
        if (nType == 9 && nSize > 1 && (file[nData] & 0x0F) == 2)
            tags.push_back({file[nData] >> 4,
                            std::vector<uint8_t>(file.begin() + static_cast<long>(nData + 1),
                                                 file.begin() + static_cast<long>(nData + nSize))});
        // Four bytes repeating the tag size follow the data. A tag at 13 with 100 data bytes has
        // its data at 24 and the next tag at 128.
        nPos = nData + nSize + 4;
    }
    return tags;
}

// The parameter is a size text such as "200x150", used both in the file name and in the ffmpeg
// source.
class FLV1ESParserFile : public testing::TestWithParam<const char*> {};

TEST_P(FLV1ESParserFile, FramesMatchFfprobe)
{
    const std::string size = GetParam();
    const std::string path =
        KavroTest::makeMedia("esmpeg_flv1_" + size + ".flv",
                             {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-frames:v",
                              "12", "-g", "5", "-c:v", "flv1", "-f", "flv"});
    ASSERT_FALSE(path.empty());
    const MpegTest::Probe probe = MpegTest::ProbeVideo(path);
    ASSERT_GT(probe.nFrames, 0);
    const std::vector<FlvVideoTag> tags = ReadFlvVideoTags(KavroTest::readFile(path));
    ASSERT_EQ(static_cast<size_t>(probe.nFrames), tags.size());
    // The loop uses one index for tags and probe.kinds, so their lengths must agree before it
    // starts.
    ASSERT_EQ(tags.size(), probe.kinds.size());

    CFLV1ESParser parser;
    for (size_t i = 0; i < tags.size(); ++i) {
        SCOPED_TRACE(i);
        FrameInfo f = Zeroed();
        const auto& payload = tags[i].payload;
        ASSERT_TRUE(parser.HasPicture(payload.data(), static_cast<uint32_t>(payload.size())));
        parser.Parse(payload.data(), static_cast<uint32_t>(payload.size()), &f);
        // The type is checked against two sources: the kind and key flag from ffprobe, and the
        // frame type stored in the FLV tag. Type 0 has to coincide with a key frame in both.
        EXPECT_EQ(probe.kinds[i], MpegTest::KindLetter(f.nFrameSubType));
        EXPECT_EQ(probe.keys[i], f.nFrameSubType == 0);
        EXPECT_EQ(tags[i].nFrameType == 1, f.nFrameSubType == 0);
        EXPECT_EQ(probe.nWidth, f.nWidth);
        EXPECT_EQ(probe.nHeight, f.nHeight);
        EXPECT_EQ(probe.nRate, f.nFrameRate);

        // Cut and damaged copies of the first frames stay inside their bytes.
        if (i < 2) {
            // Tries lengths from 1 up to 23, or up to one byte less than a shorter payload.
            for (size_t n = 1; n < std::min<size_t>(payload.size(), 24); ++n) {
                std::vector<uint8_t> part(payload.begin(), payload.begin() + static_cast<long>(n));
                FrameInfo g = Zeroed();
                parser.Parse(part.data(), static_cast<uint32_t>(part.size()), &g);
            }
            // Only the first 16 bytes are damaged, so the flipped bits fall in or near the header
            // and not deep in the picture data.
            std::vector<uint8_t> head(payload.begin(),
                                      payload.begin() + std::min<long>(16, payload.size()));
            for (uint32_t nSeed = 1; nSeed <= 32; ++nSeed) {
                std::vector<uint8_t> damaged = MpegTest::FlipBits(head, 2, nSeed);
                FrameInfo g = Zeroed();
                // The damaged copies go through the same parser as the real frames, so the checks
                // on the next frame also show that bad input left nothing harmful behind.
                parser.Parse(damaged.data(), static_cast<uint32_t>(damaged.size()), &g);
            }
        }
    }
}

// 352x288 uses a standard size code, 200x150 the 8-bit and 400x300 the
// 16-bit custom size.
INSTANTIATE_TEST_SUITE_P(Sizes, FLV1ESParserFile, testing::Values("352x288", "200x150", "400x300"));

} // namespace
