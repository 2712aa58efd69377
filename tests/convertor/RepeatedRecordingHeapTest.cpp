// A recording joined to itself again and again (H.264 720p with MPEG audio in
// a program stream, into a TS stream), as recorders hand them over: each copy
// steps the stamps back, which starts the decode-time judgement afresh, and
// each key picture is held until the sound reaches it. Both copy some 65 KB
// pictures and let them go; done with fresh heap memory each time, the heap
// grew and was trimmed back for every round, and page faults took three times
// the conversion's own time. Once the first copies went through, the rest
// must touch next to no new memory.
#include <gtest/gtest.h>

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/TestMedia.h"
#include "common/TestProcess.h"
#include "convertor/SCParserApi.h"
#include "convertor/StreamConvManager.h"

namespace {

using namespace Kavro::StreamConvertor;

const int kCopies = 10;
const int kWarmCopies = 3; // the heap and the kept buffers find their size
const size_t kPiece = 65536;

std::string Recording()
{
    return KavroTest::makeMedia(
        "repeated_720p_mp2.mpg",
        {"-f",      "lavfi",     "-i",       "testsrc2=size=1280x720:rate=25",
         "-f",      "lavfi",     "-i",       "sine=frequency=440:sample_rate=48000",
         "-t",      "2",         "-c:v",     "libx264",
         "-preset", "ultrafast", "-b:v",     "14M",
         "-g",      "25",        "-pix_fmt", "yuv420p",
         "-c:a",    "mp2",       "-b:a",     "192k",
         "-f",      "mpeg"});
}

struct Counts {
    int nResult = -1;
    long nWarmFaults = 0; // minor faults while the first copies went through
    long nLaterFaults = 0; // and while the others did
    int64_t nOutBytes = 0;
};

void CountBytes(const uint8_t*, int n, void* pUser)
{
    *static_cast<int64_t*>(pUser) += n;
}

long MinorFaults()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

Counts Convert(const std::vector<uint8_t>& copy)
{
    Counts counts;
    CStreamConvManager& m = CStreamConvManager::Instance();
    int h = 0;
    if (m.CreateStreamHandleNoSource(SC_TYPE_TS, &CountBytes, &counts.nOutBytes, &h) != 0)
        return counts;
    std::vector<uint8_t> piece(kPiece);
    int r = 0;
    long nMark = MinorFaults();
    for (int k = 0; k < kCopies && (r == 0 || r == SC_ERR_ARGUMENT); ++k) {
        if (k == kWarmCopies) {
            const long nNow = MinorFaults();
            counts.nWarmFaults = nNow - nMark;
            nMark = nNow;
        }
        for (size_t i = 0; i < copy.size() && (r == 0 || r == SC_ERR_ARGUMENT); i += kPiece) {
            const size_t n = std::min(kPiece, copy.size() - i);
            std::copy(copy.begin() + long(i), copy.begin() + long(i + n), piece.begin());
            r = m.Input(h, piece.data(), int(n));
        }
    }
    counts.nLaterFaults = MinorFaults() - nMark;
    const int fl = m.Flush(h);
    m.Destroy(h);
    counts.nResult = r != 0 && r != SC_ERR_ARGUMENT ? r : fl;
    return counts;
}

const char kCountsMark[] = "counts: ";

// In a new process: what this one holds and did before does not count. It
// tells the counts on a line of its output.
[[noreturn]] void ConvertAsPart(const std::vector<uint8_t>& copy)
{
    // glibc's heap thresholds as a fresh process has them, whatever the
    // settings: the dynamic ones rise once a large block was freed, which
    // reading the source may have done, and would hide the heap's churn.
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    SCSetParserApi(nullptr);
    const Counts c = Convert(copy);
    printf("\n%s%d %ld %ld %lld\n", kCountsMark, c.nResult, c.nWarmFaults, c.nLaterFaults,
           static_cast<long long>(c.nOutBytes));
    fflush(stdout);
    _exit(0);
}

Counts ConvertInNewProcess()
{
    Counts counts;
    const KavroTest::ProcessResult r = KavroTest::runTestPart("convert");
    const size_t at = r.out.find(kCountsMark);
    long long nOut = 0;
    if (r.exitCode != 0 || at == std::string::npos ||
        sscanf(r.out.c_str() + at + strlen(kCountsMark), "%d %ld %ld %lld", &counts.nResult,
               &counts.nWarmFaults, &counts.nLaterFaults, &nOut) != 4) {
        ADD_FAILURE() << r.out;
        return Counts();
    }
    counts.nOutBytes = nOut;
    return counts;
}

TEST(RepeatedRecordingHeap, LaterCopiesTouchNoNewMemory)
{
    const std::string src = Recording();
    ASSERT_FALSE(src.empty());
    const std::vector<uint8_t> copy = KavroTest::readFile(src);
    ASSERT_GT(copy.size(), 1000000u);
    if (KavroTest::currentTestPart().name == "convert")
        ConvertAsPart(copy);
    const Counts counts = ConvertInNewProcess();
    ASSERT_EQ(0, counts.nResult);
    EXPECT_GT(counts.nOutBytes, int64_t(copy.size()) * kCopies * 9 / 10);
    // Seven copies of 2 s, some 3.5 MB each: a page fault for every 64 KB
    // of them (a picture) would be about 400.
    const int nLater = kCopies - kWarmCopies;
    EXPECT_LT(counts.nLaterFaults, 40L * nLater)
        << "warm-up " << counts.nWarmFaults << " faults, later " << counts.nLaterFaults;
}

} // namespace
