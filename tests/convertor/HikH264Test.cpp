// Recordings of the maker's private family carry video as codec 129: where
// its payload is plain H.264 it reaches every output format whole; where it
// is not, the video is reported as left out instead of the task passing for
// complete.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "Infra3/Error.h"
#include "StreamAnalzyer/StreamParser.h"
#include "convertor/StreamConvBase.h"
#include "convertor/StreamConvManager.h"
#include "vendor/VendorFixture.h"

using namespace ComponentsTest;
namespace V = KavroTest::Vendor;

namespace {

const size_t kBlock = 65536;

// Video frames the project's parser finds, with the encode type it gives.
int ParsedVideo(const std::vector<uint8_t>& bytes, int* pnEncodeType)
{
    int h = ParserCreateStream(1048576);
    if (h == 0)
        return -1;
    int count = 0;
    Kavro::StreamParser::FrameInfo frame;
    auto drain = [&] {
        while (ParserGetOneFrame(h, &frame) == 0)
            if (frame.nFrameType == Kavro::StreamParser::FRAME_TYPE_VIDEO &&
                frame.nParseState == Kavro::StreamParser::PARSE_STATE_OK) {
                ++count;
                *pnEncodeType = frame.nEncodeType;
            }
    };
    std::vector<uint8_t> copy = bytes;
    for (size_t i = 0; i < copy.size(); i += kBlock) {
        ParserInputData(h, copy.data() + i, int(std::min(kBlock, copy.size() - i)));
        drain();
    }
    ParserFlushStream(h);
    drain();
    ParserDestroy(h);
    return count;
}

std::vector<uint8_t> HikRecording(bool bPlainH264)
{
    std::vector<KavroTest::AccessUnit> video = V::SourceVideo(50);
    if (!bPlainH264)
        for (auto& unit : video)
            std::fill(unit.bytes.begin(), unit.bytes.end(), 0x5A); // no start code anywhere
    return V::BuildHikPrivate(video, V::SourceAudio(50), true).bytes;
}

struct Result {
    bool closed = false;
    int64_t leftOut = -1;
    int64_t video = -1;
};

Result ToFile(const std::vector<uint8_t>& bytes, const char* dest, const std::string& out)
{
    Result r;
    auto s2f = Make<IStreamToFile>("UNKNOWN", dest);
    if (!s2f || !s2f->openToFile(out.c_str()))
        return r;
    std::vector<uint8_t> copy = bytes;
    for (size_t i = 0; i < copy.size(); i += kBlock)
        s2f->input(copy.data() + i, int32_t(std::min(kBlock, copy.size() - i)));
    r.closed = s2f->close();
    s2f->getProperty("leftout", r.leftOut);
    s2f->getProperty("videoframes", r.video);
    return r;
}

Result ToStream(const std::vector<uint8_t>& bytes, const char* dest, const std::string& out)
{
    Result r;
    auto s2s = Make<IStreamToStream>("UNKNOWN", dest);
    if (!s2s)
        return r;
    std::vector<uint8_t> copy = bytes, written;
    Kavro::Memory::TSharedPtr<IStreamConvertorData> packet;
    auto take = [&] {
        while (s2s->getPacket(packet))
            written.insert(written.end(), packet->getData(), packet->getData() + packet->getSize());
    };
    for (size_t i = 0; i < copy.size(); i += kBlock) {
        s2s->input(copy.data() + i, int32_t(std::min(kBlock, copy.size() - i)));
        take();
    }
    r.closed = s2s->flush();
    take();
    s2s->getOption("leftout", r.leftOut);
    s2s->getOption("videoframes", r.video);
    if (!ConvTest::WriteFile(out, written))
        r.closed = false;
    return r;
}

TEST(HikH264, PlainH264PayloadIsCarriedToEveryFormat)
{
    std::vector<uint8_t> bytes = HikRecording(true);
    int nEncode = 0;
    int nParsed = ParsedVideo(bytes, &nEncode);
    ASSERT_GT(nParsed, 40);
    ASSERT_EQ(Kavro::StreamParser::ENCODE_VIDEO_MAKER129, nEncode);
    KavroTest::TempDir dir("hik");
    const struct {
        const char* dest;
        const char* ext;
        bool stream;
    } cases[] = {{"mp4", "mp4", false}, {"MP464", "mp4", false}, {"mov", "mov", false},
                 {"avi", "avi", false}, {"flv", "flv", false},   {"asf", "asf", false},
                 {"ts", "ts", true},    {"ps", "mpg", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dest);
        std::string out = dir.file(std::string("hik_") + c.dest + "." + c.ext);
        Result r = c.stream ? ToStream(bytes, c.dest, out) : ToFile(bytes, c.dest, out);
        EXPECT_TRUE(r.closed);
        EXPECT_EQ(0, r.leftOut & 1);
        EXPECT_EQ(nParsed, r.video);
        const KavroTest::MediaReport report = KavroTest::examineMedia(out);
        EXPECT_EQ(nParsed, CountFrames(report.probe, "v"));
        EXPECT_EQ("", report.errors);
    }
}

// The maker's PS stream, bare and wrapped in SSAV, puts an A-law block behind
// each picture; the reader gives the first block before it has the whole
// first picture. Every block reaches every output, the containers that write
// audio only beside video included: A-law kept as it is gives back each
// sample, AAC each sample and no more than the encoder's last frame and its
// priming frame (kept where the stream carries no word of it).
TEST(HikH264, PsAudioReachesEveryFormatWhole)
{
    namespace V = KavroTest::Vendor;
    const std::vector<std::vector<uint8_t>> audio = V::SourceAudio(30);
    ASSERT_EQ(30u, audio.size());
    int64_t nSource = 0; // one byte an A-law sample, mono
    for (const auto& block : audio)
        nSource += int64_t(block.size());
    const V::HikPsStream ps = V::BuildHikPs(V::SourceVideo(30), audio);
    const std::vector<uint8_t> header(ps.bytes.begin(), ps.bytes.begin() + 40);
    const std::vector<uint8_t> ssav =
        V::BuildSsav(header, std::vector<uint8_t>(ps.bytes.begin() + 40, ps.bytes.end()), 777);
    const struct {
        const char* dest;
        const char* ext;
        bool stream;
        bool alaw; // the A-law blocks kept as they are
    } cases[] = {{"avi", "avi", false, true}, {"asf", "asf", false, true},
                 {"mp4", "mp4", false, false}, {"flv", "flv", false, false},
                 {"ts", "ts", true, false},    {"ps", "mpg", true, false}};
    KavroTest::TempDir dir("hik");
    for (const auto* pSource : {&ps.bytes, &ssav}) {
        const char* source = pSource == &ssav ? "ssav" : "ps";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(source) + " to " + c.dest);
            std::string out = dir.file(std::string("audio_") + source + "_" + c.dest + "." + c.ext);
            Result r = c.stream ? ToStream(*pSource, c.dest, out) : ToFile(*pSource, c.dest, out);
            EXPECT_TRUE(r.closed);
            // One ffprobe pass and one ffmpeg decode.
            const KavroTest::MediaReport report = KavroTest::examineMedia(out);
            EXPECT_EQ("", report.errors);
            int64_t nOut = 0;
            const KavroTest::ProbedStream* pAudio = report.probe.first("audio");
            for (const KavroTest::ProbedFrame& f : report.probe.frames)
                nOut += pAudio && f.nStream == pAudio->nIndex ? f.nSamples : 0;
            if (c.alaw) {
                EXPECT_EQ(nSource, nOut);
                EXPECT_EQ(int(audio.size()), CountFrames(report.probe, "a"));
            } else {
                EXPECT_GE(nOut, nSource);
                EXPECT_LE(nOut, nSource + 2 * 1024);
            }
        }
    }
}

TEST(HikH264, OtherPayloadIsReportedLeftOut)
{
    std::vector<uint8_t> bytes = HikRecording(false);
    KavroTest::TempDir dir("hik");
    std::string out = dir.file("junk.avi");
    Result r = ToFile(bytes, "avi", out);
    EXPECT_EQ(0, r.video);
    EXPECT_EQ(1, r.leftOut & 1);
}

TEST(HikH264, PlainH264Recognition)
{
    using B = std::vector<uint8_t>;
    const struct {
        const char* name;
        B bytes;
        bool h264;
    } cases[] = {
        {"SPS, PPS, IDR", {0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x65, 3}, true},
        {"slice alone, 3-byte code", {0, 0, 1, 0x41, 9, 9}, true},
        {"no slice", {0, 0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2}, false},
        {"forbidden bit", {0, 0, 1, 0xE5, 1}, false},
        {"reserved type", {0, 0, 1, 0x65, 1, 0, 0, 1, 0x0E, 2}, false},
        {"no leading start code", {9, 0, 0, 1, 0x65, 1}, false},
        {"empty unit", {0, 0, 1, 0, 0, 1, 0x65}, false},
        {"too short", {0, 0, 1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.h264, CStreamConvBase::IsAnnexBH264(c.bytes.data(), int(c.bytes.size())))
            << c.name;
    EXPECT_FALSE(CStreamConvBase::IsAnnexBH264(nullptr, 10));
}

} // namespace
