// Conversions that cannot put a single frame into the output end as failures
// with a code that says why, and leave no file behind; streams the format
// cannot carry are reported as left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "Infra3/Error.h"
#include "common/TempDir.h"
#include "convertor/StreamConvManager.h"

using namespace ComponentsTest;
using Kavro::Infra::getLastError;
using Kavro::Infra::setLastError;

namespace {

const size_t kBlock = 102400;

std::string VideoArgsSource(const char* name, const char* format)
{
    return KavroTest::makeMedia(name,
                                {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1",
                                 "-c:v", "libx264", "-pix_fmt", "yuv420p", "-f", format});
}

std::string Mp4Source()
{
    return VideoArgsSource("empty_src.mp4", "mp4");
}

std::string FastStartMp4Source()
{
    return KavroTest::makeMedia("empty_src_faststart.mp4",
                                {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1",
                                 "-c:v", "libx264", "-pix_fmt", "yuv420p", "-movflags",
                                 "+faststart", "-f", "mp4"});
}

std::string MkvSource()
{
    return VideoArgsSource("empty_src.mkv", "matroska");
}

std::string AsfSource()
{
    return KavroTest::makeMedia("empty_src.asf",
                                {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1",
                                 "-c:v", "wmv2", "-f", "asf"});
}

std::string AudioOnlyTs()
{
    return KavroTest::makeMedia("empty_src_audio.ts",
                                {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                                 "2", "-c:a", "aac", "-f", "mpegts"});
}

std::string Mpeg2Ts()
{
    return KavroTest::makeMedia("empty_src_mpeg2.ts",
                                {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25", "-t", "1",
                                 "-c:v", "mpeg2video", "-f", "mpegts"});
}

struct Outcome {
    bool anyInputRefused = false;
    int inputError = 0; // the last error of the first refused input
    bool closed = false;
    int closeError = 0;
    int64_t leftOut = -1;
    int64_t video = -1;
    int64_t audio = -1;
};

Outcome Convert(const std::string& src, const char* dest, const std::string& out)
{
    Outcome o;
    std::vector<uint8_t> data = KavroTest::readFile(src);
    auto s2f = Make<IStreamToFile>("UNKNOWN", dest);
    if (!s2f || !s2f->openToFile(out.c_str()))
        return o;
    for (size_t i = 0; i < data.size(); i += kBlock) {
        setLastError(0);
        if (!s2f->input(data.data() + i, int32_t(std::min(kBlock, data.size() - i))) &&
            !o.anyInputRefused) {
            o.anyInputRefused = true;
            o.inputError = getLastError();
        }
    }
    setLastError(0);
    o.closed = s2f->close();
    o.closeError = o.closed ? 0 : getLastError();
    s2f->getProperty("leftout", o.leftOut);
    s2f->getProperty("videoframes", o.video);
    s2f->getProperty("audioframes", o.audio);
    return o;
}

const char* const kFileFormats[] = {"mp4", "avi", "flv", "asf", "MP464", "mov", "wav"};

// Containers stream mode has no parser for: refused at the input that showed
// the format, and the output removed.
TEST(EmptyOutput, FileOnlySourceFormatsAreRefusedAsUnsupported)
{
    KavroTest::TempDir dir("empty");
    const struct {
        const char* name;
        std::string (*make)();
    } sources[] = {{"mp4", &Mp4Source},
                   {"faststart", &FastStartMp4Source},
                   {"mkv", &MkvSource},
                   {"asf", &AsfSource}};
    for (const auto& source : sources) {
        std::string src = source.make();
        ASSERT_FALSE(src.empty()) << source.name;
        for (const char* dest : kFileFormats) {
            SCOPED_TRACE(std::string(source.name) + " -> " + dest);
            std::string out = dir.file(std::string(source.name) + "_out." + dest);
            Outcome o = Convert(src, dest, out);
            EXPECT_TRUE(o.anyInputRefused);
            EXPECT_EQ(SC_ERR_UNSUPPORTED_SOURCE, o.inputError);
            EXPECT_FALSE(o.closed);
            EXPECT_EQ(SC_ERR_UNSUPPORTED_SOURCE, o.closeError);
            EXPECT_FALSE(Exists(out));
            EXPECT_EQ(0, o.video);
            EXPECT_EQ(0, o.audio);
        }
    }
}

// The stream component says so at the input and at the flush as well.
TEST(EmptyOutput, StreamComponentRefusesAFileOnlySource)
{
    std::string src = Mp4Source();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> data = KavroTest::readFile(src);
    auto s2s = Make<IStreamToStream>("UNKNOWN", "ts");
    ASSERT_TRUE(s2s);
    setLastError(0);
    EXPECT_FALSE(s2s->input(data.data(), int32_t(std::min(kBlock, data.size()))));
    EXPECT_EQ(SC_ERR_UNSUPPORTED_SOURCE, getLastError());
    setLastError(0);
    EXPECT_FALSE(s2s->flush());
    EXPECT_EQ(SC_ERR_UNSUPPORTED_SOURCE, getLastError());
    Kavro::Memory::TSharedPtr<IStreamConvertorData> packet;
    EXPECT_FALSE(s2s->getPacket(packet));
}

// A source whose streams the chosen format cannot carry: every input is
// taken (the first blocks may hold no frame yet), the close fails with "no
// frame", no file is left and the streams are named as left out.
TEST(EmptyOutput, SourceTheFormatCannotCarryEndsWithoutAFrame)
{
    KavroTest::TempDir dir("empty");
    // MPEG-2 video goes into neither FLV nor WAV, AAC alone into no file
    // format (they start with video).
    const struct {
        const char* name;
        std::string (*make)();
        int64_t leftOut;
        std::vector<const char*> dests;
    } cases[] = {
        {"mpeg2", &Mpeg2Ts, 1, {"flv", "wav"}},
        {"audio", &AudioOnlyTs, 2, {"mp4", "avi", "flv", "asf", "MP464", "mov"}},
    };
    for (const auto& c : cases) {
        std::string src = c.make();
        ASSERT_FALSE(src.empty()) << c.name;
        for (const char* dest : c.dests) {
            SCOPED_TRACE(std::string(c.name) + " -> " + dest);
            std::string out = dir.file(std::string(c.name) + "_out." + dest);
            Outcome o = Convert(src, dest, out);
            EXPECT_FALSE(o.anyInputRefused) << o.inputError;
            EXPECT_FALSE(o.closed);
            EXPECT_EQ(SC_ERR_NO_FRAME, o.closeError);
            EXPECT_FALSE(Exists(out));
            EXPECT_EQ(c.leftOut, o.leftOut);
        }
    }
}

// Bytes no detector recognises: every input is taken, nothing comes out.
TEST(EmptyOutput, UnrecognisedBytesLeaveNoFile)
{
    KavroTest::TempDir dir("empty");
    std::string src = dir.file("noise.bin");
    std::vector<uint8_t> noise(300000);
    uint32_t x = 12345;
    for (auto& b : noise) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 24);
    }
    ASSERT_TRUE(ConvTest::WriteFile(src, noise));
    for (const char* dest : {"avi", "mp4", "flv"}) {
        SCOPED_TRACE(dest);
        std::string out = dir.file(std::string("noise.") + dest);
        Outcome o = Convert(src, dest, out);
        EXPECT_FALSE(o.closed);
        EXPECT_EQ(SC_ERR_NO_FRAME, o.closeError);
        EXPECT_FALSE(Exists(out));
    }
}

// A complete conversion counts what it wrote and leaves nothing out.
TEST(EmptyOutput, FullConversionCountsItsFrames)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("empty");
    std::string out = dir.file("full.flv");
    Outcome o = Convert(src, "flv", out);
    EXPECT_TRUE(o.closed) << o.closeError;
    EXPECT_EQ(0, o.leftOut);
    EXPECT_EQ(CountFrames(src, "v"), o.video);
    EXPECT_GT(o.audio, 0); // blocks of audio frames as the parser cut them
}

} // namespace
