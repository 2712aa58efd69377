// Kaer recordings: packets joined into frames by their ids, the frame rate
// measured from the ticks, detection, and the file class's read-back.
#include <gtest/gtest.h>

#include <memory>

#include "SmallFormatFixture.h"
#include "vendor/KaerStream.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;
using namespace KavroTest::Vendor;

TEST(KaerStreamTest, PacketsJoinedIntoFrames)
{
    const std::vector<AccessUnit> video = SourceVideo(24);
    const SmallFixture f = BuildKaer(video, SourceAudio(12));
    ASSERT_GE(f.bytes.size(), 4096u);
    for (int nPiece : {static_cast<int>(f.bytes.size()), 4096, 333}) {
        SCOPED_TRACE(nPiece);
        CKaerStream parser;
        const std::vector<ParsedFrame> frames = Parse(&parser, f.bytes, nPiece);
        ASSERT_EQ(f.records.size(), frames.size())
            << "the last frame comes with the end of the data";
        int nVideo = 0;
        for (size_t k = 0; k < frames.size(); ++k) {
            SCOPED_TRACE(k);
            const FrameInfo& info = frames[k].info;
            EXPECT_EQ(f.records[k].nFrameType, info.nFrameType);
            EXPECT_EQ(f.records[k].nSequence, info.nSequence);
            EXPECT_EQ(f.records[k].body, frames[k].body);
            EXPECT_EQ(0, info.nStreamType);
            if (info.nFrameType == FRAME_TYPE_AUDIO) {
                EXPECT_EQ(ENCODE_AUDIO_G711A, info.nEncodeType);
                EXPECT_EQ(8000, info.nSampleRate);
                EXPECT_EQ(8, info.nBitsPerSample);
                continue;
            }
            ++nVideo;
            EXPECT_EQ(ENCODE_VIDEO_H264, info.nEncodeType);
            EXPECT_EQ(320, info.nWidth);
            EXPECT_EQ(static_cast<int>((90 + 5 * (nVideo - 1)) % 100), info.nTimeStamp);
            // Ticks 5 apart (95 to 0 counts 5): 100 are summed by the 21st picture.
            EXPECT_EQ(nVideo <= 20 ? 25 : 20, info.nFrameRate) << nVideo;
        }
    }
    int nType = 0;
    const std::vector<ParsedFrame> detected = ParseDetected(f.bytes, 4096, &nType);
    EXPECT_EQ(STREAM_TYPE_KAER, nType);
    ASSERT_EQ(f.records.size(), detected.size());
    for (size_t k = 0; k < detected.size(); ++k)
        EXPECT_EQ(f.records[k].body, detected[k].body) << k;
}

TEST(KaerStreamTest, FileIndexesAndJoinsOnReading)
{
    const SmallFixture f = BuildKaer(SourceVideo(10), SourceAudio(5));
    CKaerFile file;
    CStatisticsSink sink;
    ASSERT_EQ(0, IndexFile(&file, WriteTempFile("kaer_fixture.bin", f.bytes), &sink));
    int nCount = 0;
    ASSERT_EQ(0, file.GetIndexCount(-1, &nCount));
    ASSERT_EQ(f.records.size(), static_cast<size_t>(nCount));
    for (int i = 0; i < nCount; ++i) {
        IndexInfo index = {};
        FrameInfo frame = {};
        ASSERT_EQ(0, file.GetFrameByIndex(i, &index, &frame));
        ASSERT_EQ(0, file.ReadFrame(&index, &frame)) << i;
        EXPECT_EQ(f.records[i].body,
                  Bytes(frame.pFrameBody, frame.pFrameBody + frame.nFrameBodyLen))
            << i;
    }
    EXPECT_EQ(PARSER_ERR_PARAM, file.ReadFrame(nullptr, nullptr));
}

TEST(KaerStreamTest, ShortPayloadsAreNoPackets)
{
    // A header announcing fewer than 4 payload bytes is passed over, so the
    // walk neither stalls nor reads behind the packet.
    Bytes bytes = KaerPacket(1, 0, 0x60, {0, 0, 0, 1, 0x09, 0x10});
    Bytes bogus = KaerPacket(1, 0, 0x60, {0, 0, 0, 1});
    bogus[10] = 2;
    Append(&bytes, bogus);
    Append(&bytes, KaerPacket(2, 4, 0x60, {0, 0, 0, 1, 0x09, 0x30}));
    CKaerStream parser;
    const std::vector<ParsedFrame> frames = Parse(&parser, bytes, 5);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(Bytes({0, 0, 0, 1, 0x09, 0x10}), frames[0].body);
    EXPECT_EQ(Bytes({0, 0, 0, 1, 0x09, 0x30}), frames[1].body);
}

TEST(KaerStreamTest, SurvivesDamage)
{
    const SmallFixture f = BuildKaer(SourceVideo(4), SourceAudio(2));
    CheckSurvivesDamage([] { return new CKaerStream(); }, f.bytes,
                        {std::string("\x00\x00\x00\x01", 4)});
}

TEST(KaerStreamTest, OneLongFrameCostsInStepWithItsSize)
{
    // Packets of one frame id without end, with bytes that form no packet
    // between some of them, fed in 4 KiB pieces: the frame comes at the end
    // whole, and the work does not grow with the square of its length.
    auto build = [](size_t nSize, Bytes* pPayload) {
        Bytes bytes;
        uint8_t byFill = 0;
        while (bytes.size() < nSize) {
            Bytes payload = {0, 0, 0, 1};
            for (int i = 0; i < 996; ++i)
                payload.push_back(++byFill);
            Append(&bytes, KaerPacket(7, 10, 0x01, payload));
            Append(pPayload, payload);
            if (bytes.size() % 3 == 0)
                Append(&bytes, Bytes(5, 0xEE));
        }
        return bytes;
    };
    const size_t kMiB = 1024 * 1024;
    int64_t nFirst = 0;
    for (size_t nMiB : {1, 2, 4}) {
        SCOPED_TRACE(nMiB);
        Bytes payload;
        const Bytes bytes = build(nMiB * kMiB, &payload);
        CKaerStream parser;
        const std::vector<ParsedFrame> frames = Parse(&parser, bytes, 4096);
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(PARSE_STATE_OK, frames[0].info.nParseState);
        EXPECT_EQ(payload, frames[0].body);
        const int64_t nWork = parser.GetExaminedBytes();
        EXPECT_LE(nWork, 4 * static_cast<int64_t>(bytes.size()));
        if (nMiB == 1)
            nFirst = nWork;
        else
            EXPECT_LE(nWork, nFirst * static_cast<int64_t>(nMiB) * 11 / 10);
    }
}

TEST(KaerStreamTest, FrameBeyondTheCapGoesOutDamaged)
{
    // One frame id over more than the cap: what was collected goes out
    // damaged at the cap, the rest forms the next frame.
    Bytes payload = {0, 0, 0, 1};
    payload.resize(60000, 0x55);
    const Bytes packet = KaerPacket(3, 10, 0x01, payload);
    Bytes bytes;
    while (bytes.size() <= static_cast<size_t>(CKaerStream::kMaxFrameBytes) + 4 * packet.size())
        Append(&bytes, packet);
    CKaerStream parser;
    const std::vector<ParsedFrame> frames = Parse(&parser, bytes, 65536);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(PARSE_STATE_BAD_HEADER, frames[0].info.nParseState);
    EXPECT_EQ(PARSE_STATE_OK, frames[1].info.nParseState);
    EXPECT_LE(frames[0].whole.size(), static_cast<size_t>(CKaerStream::kMaxFrameBytes) + packet.size());
    EXPECT_EQ(bytes.size(), frames[0].whole.size() + frames[1].whole.size());
}
