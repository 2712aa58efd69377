// Whole conversions through the components as the application drives them:
// an ffmpeg-made TS fed in 102,400-byte blocks, every output read back by
// ffprobe (or the project's parser for JQV) and decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "Infra3/Error.h"
#include "StreamAnalzyer/StreamParser.h"
#include "convertor/StreamConvManager.h"
#include "common/TempDir.h"

using namespace ComponentsTest;
using Kavro::Infra::getLastError;
using Kavro::Infra::setLastError;
using Kavro::Memory::TSharedPtr;

namespace {

const size_t kBlock = 102400;

// Video frames the project's parser finds in the bytes.
int ParsedVideoFrames(std::vector<uint8_t> bytes)
{
    int h = ParserCreateStream(1048576);
    if (h == 0)
        return -1;
    int count = 0;
    Kavro::StreamParser::FrameInfo frame;
    auto drain = [&] {
        while (ParserGetOneFrame(h, &frame) == 0)
            if (frame.nFrameType == Kavro::StreamParser::FRAME_TYPE_VIDEO &&
                frame.nParseState == Kavro::StreamParser::PARSE_STATE_OK)
                ++count;
    };
    for (size_t i = 0; i < bytes.size(); i += 65536) {
        ParserInputData(h, bytes.data() + i, int(std::min<size_t>(65536, bytes.size() - i)));
        drain();
    }
    ParserFlushStream(h);
    drain();
    ParserDestroy(h);
    return count;
}

// --- stream component ----------------------------------------------------

struct StreamCase {
    const char* dest;
    const char* ext;
    bool probe; // ffprobe reads it; otherwise the project's parser
};

class StreamOutput : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamOutput, PacketsMakeAStreamWithEveryFrame)
{
    const StreamCase& c = GetParam();
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> data = KavroTest::readFile(src);
    auto s2s = Make<IStreamToStream>("UNKNOWN", c.dest);
    ASSERT_TRUE(s2s);

    std::vector<uint8_t> out;
    TSharedPtr<IStreamConvertorData> packet;
    auto take = [&] {
        while (s2s->getPacket(packet))
            out.insert(out.end(), packet->getData(), packet->getData() + packet->getSize());
    };
    for (size_t i = 0; i < data.size(); i += kBlock) {
        s2s->input(data.data() + i, int32_t(std::min(kBlock, data.size() - i)));
        take();
    }
    size_t beforeFlush = out.size();
    ASSERT_TRUE(s2s->flush());
    take();
    EXPECT_GT(out.size(), beforeFlush); // the frames held back at the end

    KavroTest::TempDir dir("comp");
    std::string path = dir.file(std::string("out.") + c.ext);
    ASSERT_TRUE(ConvTest::WriteFile(path, out));
    // The source's reading is kept beside it; an output is read in one
    // ffprobe pass and one ffmpeg decode.
    const int nSource = CountFrames(KavroTest::examineFixture(src).probe, "v");
    if (c.probe) {
        const KavroTest::MediaReport report = KavroTest::examineMedia(path);
        EXPECT_EQ(nSource, CountFrames(report.probe, "v"));
        EXPECT_EQ("", report.errors);
    } else {
        EXPECT_EQ(nSource, ParsedVideoFrames(out));
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamOutput,
                         ::testing::Values(StreamCase{"ts", "ts", true},
                                           StreamCase{"ps", "mpg", true},
                                           StreamCase{"jqv", "jqv", false}),
                         [](const ::testing::TestParamInfo<StreamCase>& i) {
                             return std::string(i.param.ext);
                         });

// --- stream-to-file component --------------------------------------------

struct FileCase {
    const char* dest;
    const char* ext;
};

class FileOutput : public ::testing::TestWithParam<FileCase> {};

void Feed(IStreamToFile* s2f, std::vector<uint8_t>& data)
{
    for (size_t i = 0; i < data.size(); i += kBlock)
        s2f->input(data.data() + i, int32_t(std::min(kBlock, data.size() - i)));
}

TEST_P(FileOutput, FileWrittenToAPathIsValid)
{
    const FileCase& c = GetParam();
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> data = KavroTest::readFile(src);
    KavroTest::TempDir dir("comp");
    std::string path = dir.file(std::string("out.") + c.ext);

    auto s2f = Make<IStreamToFile>("UNKNOWN", c.dest);
    ASSERT_TRUE(s2f);
    ASSERT_TRUE(s2f->openToFile(path.c_str()));
    Feed(s2f.operator->(), data);
    EXPECT_TRUE(s2f->close());
    const KavroTest::MediaProbe source = KavroTest::examineFixture(src).probe;
    const KavroTest::MediaReport report = KavroTest::examineMedia(path);
    EXPECT_EQ(CountFrames(source, "v"), CountFrames(report.probe, "v"));
    EXPECT_LE(CountFrames(source, "a") - 2, CountFrames(report.probe, "a"));
    EXPECT_EQ("", report.errors);
}

// Pieces written where the callback says they belong.
struct PlacedFile {
    std::vector<uint8_t> bytes;
    int pieces = 0;
    bool badOrigin = false;
    void on(const ConvertPropertyMap& info, IStreamConvertorData& data)
    {
        ++pieces;
        auto offset = info.find(Kavro::Infra::flex_string("fileoffset"));
        auto origin = info.find(Kavro::Infra::flex_string("offsettype"));
        if (offset == info.end() || origin == info.end() || origin->second != 0 ||
            offset->second < 0) {
            badOrigin = true;
            return;
        }
        size_t at = size_t(offset->second);
        if (bytes.size() < at + size_t(data.getSize()))
            bytes.resize(at + size_t(data.getSize()));
        if (data.getSize() > 0)
            memcpy(bytes.data() + at, data.getData(), size_t(data.getSize()));
    }
};

TEST_P(FileOutput, PiecesHandedToTheCallbackMakeTheSameFile)
{
    const FileCase& c = GetParam();
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> data = KavroTest::readFile(src);
    KavroTest::TempDir dir("comp");

    auto s2f = Make<IStreamToFile>("UNKNOWN", c.dest);
    ASSERT_TRUE(s2f);
    PlacedFile placed;
    ASSERT_TRUE(s2f->openToCallback(ConvertDataProc(&PlacedFile::on, &placed)));
    Feed(s2f.operator->(), data);
    EXPECT_TRUE(s2f->close());
    EXPECT_FALSE(placed.badOrigin);
    EXPECT_GT(placed.pieces, 1);
    std::string path = dir.file(std::string("placed.") + c.ext);
    ASSERT_TRUE(ConvTest::WriteFile(path, placed.bytes));
    const KavroTest::MediaReport report = KavroTest::examineMedia(path);
    EXPECT_EQ(CountFrames(KavroTest::examineFixture(src).probe, "v"),
              CountFrames(report.probe, "v"));
    EXPECT_EQ("", report.errors);
}

// A conversion stopped mid-source (a pause that is never resumed) is
// finished without the frame the stop cut: the parser's held bytes stay out.
TEST_P(FileOutput, StoppedMidSourceEndsOnTheLastWholeFrame)
{
    const FileCase& c = GetParam();
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> data = KavroTest::readFile(src);
    ASSERT_GT(data.size(), 4 * kBlock);
    KavroTest::TempDir dir("comp");
    std::string path = dir.file(std::string("stopped.") + c.ext);

    auto s2f = Make<IStreamToFile>("UNKNOWN", c.dest);
    ASSERT_TRUE(s2f);
    ASSERT_TRUE(s2f->openToFile(path.c_str()));
    // Whole blocks up to about the middle: the cut falls inside a frame.
    std::vector<uint8_t> half(data.begin(), data.begin() + (data.size() / 2 / kBlock) * kBlock);
    Feed(s2f.operator->(), half);
    EXPECT_FALSE(s2f->setOption("stopped", 2));
    ASSERT_TRUE(s2f->setOption("stopped", 1));
    EXPECT_TRUE(s2f->close());
    const KavroTest::MediaReport report = KavroTest::examineMedia(path);
    int nFrames = CountFrames(report.probe, "v");
    EXPECT_GT(nFrames, 0);
    EXPECT_LT(nFrames, CountFrames(KavroTest::examineFixture(src).probe, "v"));
    EXPECT_EQ("", report.errors);
}

INSTANTIATE_TEST_SUITE_P(Formats, FileOutput,
                         ::testing::Values(FileCase{"MP464", "mp4"}, FileCase{"avi", "avi"},
                                           FileCase{"flv", "flv"}, FileCase{"asf", "asf"}),
                         [](const ::testing::TestParamInfo<FileCase>& i) {
                             return std::string(i.param.ext);
                         });

TEST(StreamToFileIndex, OnlyTheMp4OutputHasAnIndexBlock)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> data = KavroTest::readFile(src);
    for (const char* dest : {"mp4", "avi"}) {
        SCOPED_TRACE(dest);
        auto s2f = Make<IStreamToFile>("UNKNOWN", dest);
        ASSERT_TRUE(s2f);
        PlacedFile placed;
        ASSERT_TRUE(s2f->openToCallback(ConvertDataProc(&PlacedFile::on, &placed)));
        Feed(s2f.operator->(), data);
        TSharedPtr<IStreamConvertorData> block;
        ConvertPropertyMap info;
        bool mp4 = std::string(dest) == "mp4";
        ASSERT_EQ(mp4, s2f->getIndexBlock(block, info));
        if (mp4) {
            ASSERT_TRUE(block.get());
            ASSERT_GT(block->getSize(), 8);
            // The block holds the "moov" box built so far.
            std::string bytes(reinterpret_cast<const char*>(block->getData()),
                              size_t(block->getSize()));
            EXPECT_NE(std::string::npos, bytes.find("moov"));
            EXPECT_EQ(1u, info.count(Kavro::Infra::flex_string("seekpos")));
            EXPECT_EQ(0, info[Kavro::Infra::flex_string("seektype")]);
            EXPECT_GT(info[Kavro::Infra::flex_string("seekpos")], 0);
        } else {
            EXPECT_TRUE(info.empty());
            EXPECT_FALSE(block.get());
        }
        EXPECT_TRUE(s2f->close());
    }
}

// --- file-to-file component ----------------------------------------------

// Waits (generously) until the worker reports the output complete.
bool WaitForComplete(IFileToFile* f2f)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int32_t percent = 0;
    while (std::chrono::steady_clock::now() < end) {
        if (f2f->getProgress(percent) && percent == 100)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits (generously) until the worker reports a failure; the progress then.
bool WaitForFailure(IFileToFile* f2f, int32_t& percent)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < end) {
        if (!f2f->getProgress(percent))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Records the progress the worker had reached each time output came out.
struct ProgressSink {
    IFileToFile* f2f = nullptr;
    std::vector<int32_t> seen;
    PlacedFile placed;
    void on(const ConvertPropertyMap& info, IStreamConvertorData& data)
    {
        int32_t percent = -1;
        f2f->getProgress(percent);
        seen.push_back(percent);
        placed.on(info, data);
    }
};

TEST(FileToFile, ProgressStaysBelowFullUntilTheOutputIsComplete)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> data = KavroTest::readFile(src);
    data.resize(20480); // two blocks of the worker
    KavroTest::TempDir dir("comp");
    std::string path = dir.file("head.ts");
    ASSERT_TRUE(ConvTest::WriteFile(path, data));

    // JQV sends each frame on as it comes (the other formats hold their
    // first pictures until they know where the sound starts).
    auto f2f = Make<IFileToFile>("UNKNOWN", "jqv");
    ASSERT_TRUE(f2f);
    ProgressSink sink;
    sink.f2f = f2f.operator->();
    ASSERT_TRUE(f2f->openToCallback(path.c_str(), ConvertDataProc(&ProgressSink::on, &sink)));
    int32_t percent = -1;
    EXPECT_TRUE(f2f->getProgress(percent));
    EXPECT_EQ(0, percent);
    ASSERT_TRUE(f2f->start(ConvertStatusProc()));
    ASSERT_TRUE(WaitForComplete(f2f.operator->()));
    // Output came while the second block was converted (after the first: 50)
    // and while the end was written (after the second: 99), never at 100.
    std::vector<int32_t> seen = sink.seen;
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), 50));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(99, seen.back());
    size_t pieces = seen.size();
    EXPECT_TRUE(f2f->stop());
    EXPECT_EQ(pieces, sink.seen.size()); // no second flush
    EXPECT_FALSE(f2f->stop());           // nothing held any more
    int64_t count = -1;
    EXPECT_TRUE(f2f->getProperty("filecount", count));
    EXPECT_EQ(0, count);
}

TEST(FileToFile, EmptySourceAndStopsWithoutAWorker)
{
    KavroTest::TempDir dir("comp");
    std::string empty = dir.file("empty.ts");
    FILE* f = fopen(empty.c_str(), "wb");
    ASSERT_NE(nullptr, f);
    fclose(f);

    auto f2f = Make<IFileToFile>("UNKNOWN", "avi");
    ASSERT_TRUE(f2f);
    EXPECT_FALSE(f2f->stop());                    // never opened
    EXPECT_TRUE(f2f->start(ConvertStatusProc())); // no handle: the worker ends at once
    EXPECT_FALSE(f2f->openToFile(nullptr, dir.file("x.avi").c_str()));
    EXPECT_FALSE(f2f->openToFile(dir.file("missing.ts").c_str(), dir.file("x.avi").c_str()));
    EXPECT_FALSE(f2f->openToCallback(empty.c_str(), ConvertDataProc()));

    // A source of 0 bytes: nothing to convert is a failure, and no file is left.
    auto zero = Make<IFileToFile>("UNKNOWN", "avi");
    ASSERT_TRUE(zero);
    ASSERT_TRUE(zero->openToFile(empty.c_str(), dir.file("zero.avi").c_str()));
    ASSERT_TRUE(zero->start(ConvertStatusProc()));
    int32_t percent = -1;
    ASSERT_TRUE(WaitForFailure(zero.operator->(), percent));
    EXPECT_EQ(0, percent);
    setLastError(0);
    EXPECT_FALSE(zero->stop());
    EXPECT_EQ(SC_ERR_NO_FRAME, getLastError());
    EXPECT_FALSE(Exists(dir.file("zero.avi")));

    // Opened, never started: stop ends the empty output as a failure.
    auto idle = Make<IFileToFile>("UNKNOWN", "avi");
    ASSERT_TRUE(idle);
    ASSERT_TRUE(idle->openToFile(empty.c_str(), dir.file("idle.avi").c_str()));
    setLastError(0);
    EXPECT_FALSE(idle->stop());
    EXPECT_EQ(SC_ERR_NO_FRAME, getLastError());
    EXPECT_FALSE(Exists(dir.file("idle.avi")));
    EXPECT_FALSE(idle->getProgress(percent));
    EXPECT_EQ(0, percent);

    // A component released while its worker runs ends the worker first.
    auto dropped = Make<IFileToFile>("UNKNOWN", "avi");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->openToFile(empty.c_str(), dir.file("dropped.avi").c_str()));
    ASSERT_TRUE(dropped->start(ConvertStatusProc()));
}

TEST(FileToFile, ConvertsARecordingFile)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("comp");
    for (const char* dest : {"mp4", "flv"}) {
        SCOPED_TRACE(dest);
        std::string path = dir.file(std::string("whole.") + dest);
        auto f2f = Make<IFileToFile>("UNKNOWN", dest);
        ASSERT_TRUE(f2f);
        ASSERT_TRUE(f2f->openToFile(src.c_str(), path.c_str()));
        ASSERT_TRUE(f2f->start(ConvertStatusProc()));
        ASSERT_TRUE(WaitForComplete(f2f.operator->()));
        EXPECT_TRUE(f2f->stop());
        int64_t count = -1;
        EXPECT_TRUE(f2f->getProperty("filecount", count));
        EXPECT_EQ(std::string(dest) == "mp4" ? 1 : 0, count);
        int64_t video = -1, leftOut = -1;
        EXPECT_TRUE(f2f->getProperty("videoframes", video));
        EXPECT_TRUE(f2f->getProperty("leftout", leftOut));
        EXPECT_EQ(CountFrames(src, "v"), video);
        EXPECT_EQ(0, leftOut);
        EXPECT_EQ(CountFrames(src, "v"), CountFrames(path, "v"));
        EXPECT_EQ("", ConvTest::DecodeErrors(path));
    }
}

TEST(FileToFile, StopBeforeTheEndFinishesWhatWasConverted)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("comp");
    std::string path = dir.file("early.flv");
    auto f2f = Make<IFileToFile>("UNKNOWN", "flv");
    ASSERT_TRUE(f2f);
    ASSERT_TRUE(f2f->openToFile(src.c_str(), path.c_str()));
    ASSERT_TRUE(f2f->start(ConvertStatusProc()));
    // Wherever the worker was: a stop before the first frame is a conversion
    // without frames.
    setLastError(0);
    bool stopped = f2f->stop();
    int32_t percent = 0;
    EXPECT_EQ(stopped, f2f->getProgress(percent));
    if (!stopped) {
        EXPECT_EQ(SC_ERR_NO_FRAME, getLastError());
        EXPECT_FALSE(Exists(path));
        return;
    }
    EXPECT_EQ(100, percent);
    // Whatever was converted is a finished file of its own.
    int frames = CountFrames(path, "v");
    EXPECT_GT(frames, 0);
    EXPECT_LE(frames, CountFrames(src, "v"));
    EXPECT_EQ("", ConvTest::DecodeErrors(path));
}

} // namespace

namespace {

struct StatusCodes {
    std::vector<int> codes;
    void on(int code) { codes.push_back(code); }
};

// Outputs never harm data: not the source, not a user's file, not another
// conversion's output; every failure to write or read ends the run as one.
TEST(OutputSafety, FileComponentsNeverWriteOverData)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("safe");
    std::string copy = dir.file("src.ts");
    const std::vector<uint8_t> original = KavroTest::readFile(src);
    ASSERT_TRUE(ConvTest::WriteFile(copy, original));
    std::string link = dir.file("link.ts");
    ASSERT_EQ(0, ::link(copy.c_str(), link.c_str()));

    // Onto its own source, under its name or another one.
    for (const std::string& dest : {copy, link}) {
        auto f2f = Make<IFileToFile>("UNKNOWN", "flv");
        ASSERT_TRUE(f2f);
        EXPECT_FALSE(f2f->openToFile(copy.c_str(), dest.c_str())) << dest;
        auto s2f = Make<IStreamToFile>("UNKNOWN", "flv");
        ASSERT_TRUE(s2f);
        EXPECT_FALSE(s2f->openToFile(dest.c_str())) << dest;
    }
    EXPECT_EQ(original, KavroTest::readFile(copy));

    // Two conversions onto one path: the second is refused.
    std::string shared = dir.file("shared.flv");
    auto first = Make<IStreamToFile>("UNKNOWN", "flv");
    auto second = Make<IStreamToFile>("UNKNOWN", "flv");
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->openToFile(shared.c_str()));
    EXPECT_FALSE(second->openToFile(shared.c_str()));
    std::vector<uint8_t> data = original;
    Feed(first.operator->(), data);
    EXPECT_TRUE(first->close());
    EXPECT_EQ(CountFrames(src, "v"), CountFrames(shared, "v"));

    // An empty file the caller reserved is taken.
    std::string reserved = dir.file("reserved.flv");
    FILE* made = fopen(reserved.c_str(), "wb");
    ASSERT_NE(nullptr, made);
    fclose(made);
    auto third = Make<IStreamToFile>("UNKNOWN", "flv");
    ASSERT_TRUE(third);
    ASSERT_TRUE(third->openToFile(reserved.c_str()));
    Feed(third.operator->(), data);
    EXPECT_TRUE(third->close());
    EXPECT_EQ(CountFrames(src, "v"), CountFrames(reserved, "v"));
}

TEST(OutputSafety, FileToFileReportsWriteAndReadFailures)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    const char* kFull = "/dev/full";
    if (Exists(kFull)) {
        auto f2f = Make<IFileToFile>("UNKNOWN", "flv");
        ASSERT_TRUE(f2f);
        StatusCodes log;
        ASSERT_TRUE(f2f->openToFile(src.c_str(), kFull));
        ASSERT_TRUE(f2f->start(ConvertStatusProc(&StatusCodes::on, &log)));
        int32_t percent = -1;
        ASSERT_TRUE(WaitForFailure(f2f.operator->(), percent));
        EXPECT_LT(percent, 100);
        setLastError(0);
        EXPECT_FALSE(f2f->stop());
        EXPECT_EQ(SC_ERR_WRITE, getLastError());
        EXPECT_EQ(std::vector<int>{SC_ERR_WRITE}, log.codes);
        EXPECT_TRUE(Exists(kFull));
    }

    // A source cut short after the open: its end is not where its size said.
    KavroTest::TempDir dir("safe");
    std::string cut = dir.file("cut.ts");
    std::vector<uint8_t> bytes = KavroTest::readFile(src);
    ASSERT_TRUE(ConvTest::WriteFile(cut, bytes));
    std::string out = dir.file("cut.flv");
    auto f2f = Make<IFileToFile>("UNKNOWN", "flv");
    ASSERT_TRUE(f2f);
    ASSERT_TRUE(f2f->openToFile(cut.c_str(), out.c_str()));
    ASSERT_EQ(0, ::truncate(cut.c_str(), off_t(bytes.size() / 2)));
    ASSERT_TRUE(f2f->start(ConvertStatusProc()));
    int32_t percent = -1;
    ASSERT_TRUE(WaitForFailure(f2f.operator->(), percent));
    EXPECT_LT(percent, 100);
    setLastError(0);
    EXPECT_FALSE(f2f->stop());
    EXPECT_EQ(SC_ERR_ARGUMENT, getLastError());
}

} // namespace

namespace {

// The JQV file form handed to a data callback: every byte arrives, and the
// pieces parse back into every video frame.
TEST(JqvToCallback, EveryFrameReachesTheCallback)
{
    std::string src = SourceTs();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> data = KavroTest::readFile(src);
    auto s2f = Make<IStreamToFile>("UNKNOWN", "jqv");
    ASSERT_TRUE(s2f);
    std::vector<uint8_t> appended;
    struct Appender {
        std::vector<uint8_t>* out;
        void on(const ConvertPropertyMap&, IStreamConvertorData& d)
        {
            out->insert(out->end(), d.getData(), d.getData() + d.getSize());
        }
    } appender{&appended};
    ASSERT_TRUE(s2f->openToCallback(ConvertDataProc(&Appender::on, &appender)));
    Feed(s2f.operator->(), data);
    EXPECT_TRUE(s2f->close());
    int64_t video = 0;
    EXPECT_TRUE(s2f->getProperty("videoframes", video));
    EXPECT_EQ(CountFrames(src, "v"), video);
    ASSERT_FALSE(appended.empty());
    EXPECT_EQ(CountFrames(src, "v"), ParsedVideoFrames(appended));
}

} // namespace
