// The file component over damaged whole-file sources (sizes and counts past
// what the file holds, zero durations, absurd edits, a movie box never
// written): each run ends, in bounded time, with a reason or with what the
// index holds; and reaching the end of a source is never logged as a read
// failure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "Infra3/Error.h"
#include "Infra3/Print.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "convertor/StreamConvManager.h"

namespace {

using namespace Kavro::StreamConvertor;

// One second of H.264 and AAC in MP4, the movie box at the end.
std::string SmallMp4()
{
    return KavroTest::makeMedia(
        "wf_damage_src.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=8000:duration=1", "-c:v", "libx264", "-preset",
         "ultrafast", "-bf", "2", "-g", "5", "-pix_fmt", "yuv420p", "-c:a", "aac", "-f", "mp4"});
}

size_t FindType(const std::vector<uint8_t>& b, const char* type)
{
    for (size_t i = 4; i + 4 <= b.size(); ++i)
        if (memcmp(&b[i], type, 4) == 0)
            return i;
    return std::string::npos;
}

void PutBE32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    if (at + 4 > b.size())
        return;
    b[at] = uint8_t(v >> 24);
    b[at + 1] = uint8_t(v >> 16);
    b[at + 2] = uint8_t(v >> 8);
    b[at + 3] = uint8_t(v);
}

struct Result {
    bool bEnded = false;
    bool bStopped = false;
    int nError = 0;
};

Result ConvertDamaged(const char* dest, const std::string& src, const std::string& out)
{
    Result r;
    auto f2f = ComponentsTest::Make<IFileToFile>("UNKNOWN", dest);
    if (!f2f || !f2f->openToFile(src.c_str(), out.c_str()))
        return r;
    f2f->start(ConvertStatusProc());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        int32_t percent = 0;
        if (!f2f->getProgress(percent) || percent == 100) {
            r.bEnded = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Kavro::Infra::setLastError(0);
    r.bStopped = f2f->stop();
    r.nError = Kavro::Infra::getLastError();
    return r;
}

struct Damage {
    const char* name;
    void (*apply)(std::vector<uint8_t>& b);
    // What the run may answer: success with what the index holds, or a reason.
    bool bMayConvert;
};

const Damage kDamages[] = {
    {"sample count of 2^32-1",
     [](std::vector<uint8_t>& b) { PutBE32(b, FindType(b, "stsz") + 12, 0xFFFFFFFF); }, true},
    {"time entries of 2^32-1 samples lasting 0",
     [](std::vector<uint8_t>& b) {
         const size_t at = FindType(b, "stts");
         PutBE32(b, at + 12, 0xFFFFFFFF);
         PutBE32(b, at + 16, 0);
     },
     true},
    {"an empty edit of 2^32-1",
     [](std::vector<uint8_t>& b) {
         const size_t at = FindType(b, "elst");
         PutBE32(b, at + 12, 0xFFFFFFFF);
         PutBE32(b, at + 16, 0xFFFFFFFF);
     },
     true},
    {"chunk offsets past the end",
     [](std::vector<uint8_t>& b) {
         const size_t at = FindType(b, "stco");
         PutBE32(b, at + 12, 0x7FFFFFF0);
     },
     true},
    {"a movie box larger than the file",
     [](std::vector<uint8_t>& b) { PutBE32(b, FindType(b, "moov") - 4, 0xFFFFFFF0); }, true},
};

TEST(WholeFileDamage, EndsInBoundedTimeWithAReasonOrWhatTheIndexHolds)
{
    const std::string src = SmallMp4();
    ASSERT_FALSE(src.empty());
    const std::vector<uint8_t> whole = KavroTest::readFile(src);
    KavroTest::TempDir dir("wholedamage");
    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.name);
        std::vector<uint8_t> bytes = whole;
        d.apply(bytes);
        ASSERT_NE(bytes, whole) << "the damage was applied";
        const std::string path = dir.file("damaged.mp4");
        ASSERT_TRUE(ConvTest::WriteFile(path, bytes));
        for (const char* dest : {"avi", "ts"}) {
            SCOPED_TRACE(dest);
            const std::string out = dir.file(std::string("out.") + dest);
            remove(out.c_str());
            const Result r = ConvertDamaged(dest, path, out);
            EXPECT_TRUE(r.bEnded);
            if (!r.bStopped)
                EXPECT_NE(0, r.nError);
            EXPECT_TRUE(r.bStopped || !d.bMayConvert || r.nError != 0);
        }
    }
}

TEST(WholeFileDamage, MovieBoxNeverWrittenIsNamed)
{
    const std::string src = SmallMp4();
    ASSERT_FALSE(src.empty());
    std::vector<uint8_t> bytes = KavroTest::readFile(src);
    const size_t moov = FindType(bytes, "moov");
    ASSERT_NE(std::string::npos, moov);
    bytes.resize(moov - 4); // cut where the recorder would have written it
    KavroTest::TempDir dir("wholedamage");
    const std::string path = dir.file("cut.mp4");
    ASSERT_TRUE(ConvTest::WriteFile(path, bytes));
    const Result r = ConvertDamaged("avi", path, dir.file("cut.avi"));
    EXPECT_TRUE(r.bEnded);
    EXPECT_FALSE(r.bStopped);
    EXPECT_EQ(SC_ERR_SOURCE_NO_INDEX, r.nError);
    EXPECT_FALSE(ComponentsTest::Exists(dir.file("cut.avi")));
}

// What the library prints while alive.
class PrintCapture {
public:
    PrintCapture()
    {
        s_text.clear();
        Kavro::Infra::setPrintLevel(3);
        Kavro::Infra::setPrintFunction(Kavro::Infra::PrintProc(&PrintCapture::collect));
    }
    ~PrintCapture() { Kavro::Infra::setPrintFunction(Kavro::Infra::PrintProc()); }
    const std::string& text() const { return s_text; }

private:
    static void collect(const char* text) { s_text += text; }
    static std::string s_text;
};
std::string PrintCapture::s_text;

TEST(WholeFileDamage, ReachingTheEndOfASourceIsNoReadError)
{
    const std::string ts = KavroTest::makeSmallTs("wf_end_src.ts", "1");
    const std::string mp4 = SmallMp4();
    ASSERT_FALSE(ts.empty() || mp4.empty());
    KavroTest::TempDir dir("wholeend");
    for (const std::string& src : {ts, mp4}) {
        SCOPED_TRACE(src);
        PrintCapture capture;
        const std::string out = dir.file("out.avi");
        remove(out.c_str());
        const Result r = ConvertDamaged("avi", src, out);
        EXPECT_TRUE(r.bStopped) << r.nError;
        EXPECT_EQ(std::string::npos, capture.text().find("fread get error")) << capture.text();
    }
}

} // namespace
