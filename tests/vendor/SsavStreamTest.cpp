// SSAV recordings: the block data joined and parsed by the Hik parser the
// media header names.
#include <gtest/gtest.h>

#include "VendorFixture.h"
#include "vendor/HikPrivateStream.h"
#include "vendor/HikPsStream.h"
#include "vendor/SsavStream.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;
using namespace KavroTest::Vendor;

// Wrapping must not change the records: the Hik stream is parsed once directly, then again from
// inside SSAV blocks, and the two lists are compared one by one. Five pictures with one audio
// block each give the 10 records asserted below.
TEST(SsavStreamTest, GivesTheRecordsOfTheWrappedHikStream)
{
    const HikStream hik = BuildHikPrivate(SourceVideo(5), SourceAudio(5), false);
    CHikPrivateStream direct;
    const std::vector<ParsedFrame> expected = Parse(&direct, hik.bytes, 4096);
    ASSERT_EQ(10u, expected.size());

    // Blocks of 1000 bytes split groups between blocks.
    const Bytes ssav = BuildSsav(HikMediaHeader(1, 1, 0x7111, 1, 16, 8000, 64000), hik.bytes, 1000);
    // One byte at a time and 13 bytes both cut the 25-byte block headers, so the parser has to
    // keep partial headers between calls.
    for (int nPiece : {1, 13, 4096}) {
        SCOPED_TRACE(nPiece);
        CSsavStream parser;
        const std::vector<ParsedFrame> frames = Parse(&parser, ssav, nPiece);
        ASSERT_EQ(expected.size(), frames.size());
        for (size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(expected[k].whole, frames[k].whole);
            EXPECT_EQ(expected[k].body, frames[k].body);
            EXPECT_EQ(expected[k].info.nFrameType, frames[k].info.nFrameType);
            EXPECT_EQ(expected[k].info.nSequence, frames[k].info.nSequence);
            // The records carry the type of the inner stream, not STREAM_TYPE_SSAV.
            EXPECT_EQ(STREAM_TYPE_HIK_PRIVATE, frames[k].info.nStreamType);
            if (frames[k].info.nFrameType == FRAME_TYPE_AUDIO) {
                // The media header's audio values.
                EXPECT_EQ(ENCODE_AUDIO_G711A, frames[k].info.nEncodeType);
                EXPECT_EQ(64000, frames[k].info.nBitRate);
            }
        }
    }
}

TEST(SsavStreamTest, HikPsAndPlainBlocks)
{
    const std::vector<AccessUnit> video = SourceVideo(4);
    const HikPsStream ps = BuildHikPs(video, SourceAudio(4));
    // BuildHikPs puts a 40-byte media header in front; it is cut off here so that it reaches the
    // parser once, as the data of the kind-1 block.
    const Bytes psBody(ps.bytes.begin() + 40,
                       ps.bytes.end()); // the media header goes in the kind-1 block
    CSsavStream parser;
    const std::vector<ParsedFrame> frames = Parse(
        &parser, BuildSsav(Bytes(ps.bytes.begin(), ps.bytes.begin() + 40), psBody, 777), 4096);
    size_t nVideo = 0;
    for (const ParsedFrame& f : frames)
        if (f.info.nFrameType == FRAME_TYPE_VIDEO)
            ++nVideo;
    EXPECT_EQ(video.size(), nVideo);

    // nStreamType is compared for each record delivered, so it has no effect in the case that
    // expects none.
    struct Case {
        const char* name;
        Bytes bytes;
        size_t nFrames;
        int nStreamType;
    };
    Bytes kindZero = SsavBlock(0, Bytes(100, 1));
    Append(&kindZero, SsavBlock(0, Bytes(100, 2)));
    // These 50 bytes lack the IMKH marker of a media header. The kind-1 block is then delivered
    // like the two kind-2 blocks, which makes three records.
    Bytes noHeader = SsavBlock(1, Bytes(50, 3));
    Append(&noHeader, SsavBlock(2, Bytes(60, 4)));
    Append(&noHeader, SsavBlock(2, Bytes(70, 5)));
    // With 10 of the 40 header bytes no format can be read; both blocks still come out, but with
    // stream type -1.
    Bytes shortHeader = SsavBlock(1, Bytes(10, 3));
    Append(&shortHeader, SsavBlock(2, Bytes(60, 4)));
    const Case cases[] = {
        {"only kind-0 blocks deliver nothing", kindZero, 0, 0},
        {"no media header: blocks go out as they are", noHeader, 3, STREAM_TYPE_SSAV},
        {"kind-1 data shorter than a header", shortHeader, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSsavStream plain;
        // Pieces of 9 bytes spread each 25-byte block header over at least three calls.
        const std::vector<ParsedFrame> got = Parse(&plain, c.bytes, 9);
        ASSERT_EQ(c.nFrames, got.size());
        for (const ParsedFrame& f : got)
            EXPECT_EQ(c.nStreamType, f.info.nStreamType);
    }
    // A null pointer or fewer than 40 bytes gives -1, while a complete header with the unknown
    // system format 7 gives 0. Callers can tell the two apart.
    EXPECT_EQ(-1, CSsavStream::DetectSystemFormat(nullptr, 40));
    const Bytes media = HikMediaHeader(2);
    EXPECT_EQ(STREAM_TYPE_HIK_PS, CSsavStream::DetectSystemFormat(media.data(), 40));
    EXPECT_EQ(-1, CSsavStream::DetectSystemFormat(media.data(), 39));
    EXPECT_EQ(0, CSsavStream::DetectSystemFormat(HikMediaHeader(7).data(), 40));
}

TEST(SsavStreamTest, HugeBlockLengthIsNotWaitedOn)
{
    const Bytes payload = {0, 0, 0, 1, 0x65, 0x88, 1, 2};
    const Bytes group = HikGroup(0x1000, 320 | (240u << 16), 25, 0, {{0x1003, 0, payload}});
    Bytes bytes = SsavBlock(1, HikMediaHeader(1));
    // The length field takes bytes 21 to 24 of a block, after the marker, the kind and the zero
    // padding; the 8 data bytes start at 25.
    Bytes bad = SsavBlock(2, Bytes(8, 0));
    bad[21] = bad[22] = bad[23] = bad[24] = 0xFF; // 4 GiB of data announced
    Append(&bytes, bad);
    Append(&bytes, SsavBlock(2, group));
    Append(&bytes, SsavBlock(2, group));
    CSsavStream parser;
    std::vector<ParsedFrame> frames = Parse(&parser, bytes, 100);
    // Only Hik private video counts, so whatever the bad block itself yields does not matter. Both
    // groups behind it must be found.
    size_t nGood = 0;
    for (const ParsedFrame& f : frames)
        if (f.info.nStreamType == STREAM_TYPE_HIK_PRIVATE && f.info.nFrameType == FRAME_TYPE_VIDEO)
            ++nGood;
    EXPECT_EQ(2u, nGood);
}

TEST(SsavStreamTest, SurvivesDamage)
{
    const HikStream hik = BuildHikPrivate(SourceVideo(3), SourceAudio(3), false);
    // The marker steers half of the damage to the block headers and the first data bytes after
    // them.
    CheckSurvivesDamage([] { return new CSsavStream(); },
                        BuildSsav(HikMediaHeader(1), hik.bytes, 700), {"SSAV"});
}
