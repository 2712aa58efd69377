// The formats found by the detector through the parser's C interface, giving
// the records their parsers give when made directly.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "StreamAnalzyer/StreamParser.h"
#include "VendorFixture.h"
#include "vendor/HikPrivateStream.h"
#include "vendor/HikPsStream.h"
#include "vendor/LiyuanStream.h"
#include "vendor/SsavStream.h"
#include "vendor/StarStream.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;
using namespace KavroTest::Vendor;

// Runs each format twice, through a parser made by hand and through the C interface that has to
// find the format itself. Equal records show that the detector loses nothing of the data it looked
// at before choosing.
TEST(VendorDetectionTest, DetectedStreamsGiveTheDirectRecords)
{
    // Long enough for the detector to see two Star groups past its first 4096 bytes.
    const std::vector<AccessUnit> video = SourceVideo(12);
    const std::vector<Bytes> audio = SourceAudio(12);
    Bytes liyuan;
    // The expected units written to nal are not needed, because the directly made parser supplies
    // the reference.
    for (const AccessUnit& au : video) {
        Bytes nal;
        Append(&liyuan, LiyuanFrame(0x40, LiyuanPayload(au.bytes, &nal)));
    }
    Bytes star;
    // Each group takes two pictures and one audio block. The last one uses video[10] and
    // video[11], so all 12 units are needed.
    for (int g = 0; g < 6; ++g)
        Append(&star, StarGroup(1000 * g, {{"H264", 3, 0, video[2 * g].bytes},
                                           {"H264", 2, 40, video[2 * g + 1].bytes},
                                           {"G711", 5, 40, audio[g]}}));
    const Bytes hikPrivate = BuildHikPrivate(video, audio, false).bytes;

    // make returns a new parser that the caller owns; the loop below hands it to a unique_ptr.
    struct Case {
        const char* name;
        Bytes bytes;
        int nType;
        std::function<IStreamAnalzyer*()> make;
    };
    const Case cases[] = {
        {"Hik private with a file header", BuildHikPrivate(video, audio, true).bytes,
         STREAM_TYPE_HIK_PRIVATE, [] { return new CHikPrivateStream(); }},
        {"Hik private groups alone", hikPrivate, STREAM_TYPE_HIK_PRIVATE,
         [] { return new CHikPrivateStream(); }},
        {"SSAV", BuildSsav(HikMediaHeader(1), hikPrivate, 900), STREAM_TYPE_SSAV,
         [] { return new CSsavStream(); }},
        {"Liyuan", liyuan, STREAM_TYPE_LIYUAN, [] { return new CLiyuanStream(); }},
        {"Star", star, STREAM_TYPE_STAR, [] { return new CStarStream(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A shorter stream would not fill the detector's first 4096 bytes, and the case would test
        // something else.
        ASSERT_GE(c.bytes.size(), 4096u);
        std::unique_ptr<IStreamAnalzyer> pDirect(c.make());
        const std::vector<ParsedFrame> expected = Parse(pDirect.get(), c.bytes, 4096);
        // Without this check two empty lists would compare as equal.
        ASSERT_FALSE(expected.empty());
        // A first piece of exactly 4096 bytes, pieces that reach that amount only with the fifth
        // call, and pieces that go far beyond it.
        for (int nPiece : {4096, 1000, 65536}) {
            SCOPED_TRACE(nPiece);
            int nType = 0;
            const std::vector<ParsedFrame> frames = ParseDetected(c.bytes, nPiece, &nType);
            // For SSAV this is the type of the wrapper, although its records come from the Hik
            // parser inside.
            EXPECT_EQ(c.nType, nType);
            ASSERT_EQ(expected.size(), frames.size());
            for (size_t k = 0; k < frames.size(); ++k) {
                EXPECT_EQ(expected[k].body, frames[k].body);
                EXPECT_EQ(expected[k].info.nFrameType, frames[k].info.nFrameType);
                EXPECT_EQ(expected[k].info.nSequence, frames[k].info.nSequence);
            }
        }
    }
}

// Compares only the number of video records of both ways.
TEST(VendorDetectionTest, HikProgramStream)
{
    const HikPsStream ps = BuildHikPs(SourceVideo(6), SourceAudio(6));
    CHikPsStream direct;
    size_t nDirectVideo = 0;
    for (const ParsedFrame& f : Parse(&direct, ps.bytes, 4096))
        if (f.info.nFrameType == FRAME_TYPE_VIDEO)
            ++nDirectVideo;
    int nType = 0;
    size_t nVideo = 0;
    for (const ParsedFrame& f : ParseDetected(ps.bytes, 4096, &nType))
        if (f.info.nFrameType == FRAME_TYPE_VIDEO)
            ++nVideo;
    // The fixed number keeps the comparison below from passing when both parsers find nothing.
    EXPECT_EQ(6u, nDirectVideo);
    EXPECT_EQ(nDirectVideo, nVideo);
    EXPECT_EQ(STREAM_TYPE_HIK_PS, nType) << "the media header's system format decides";
}
