// One input block whose output is a thousand times its size: an AVI whose
// configuration record holds a 60 KB SPS, with 4,000 tiny IDR pictures in
// 212 KB (and the same pictures in FLV). The sets go in front of every
// picture, so the first 100 KB block alone comes out as some 110 MB. The
// same pictures as a raw stream, the sets once at its start, guard the
// readers that keep no sets apart from the stream: they must not repeat them.
// Converted as the application does it (blocks of 102,400 bytes; stream
// formats handed to the writer as they grow), the process must stay small
// and the output whole.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ConvertRun.h"
#include "PaddedSets.h"
#include "common/TempDir.h"
#include "common/TestProcess.h"
#include "convertor/StreamToFile.h"
#include "convertor/StreamToStream.h"

namespace {

using namespace Kavro::StreamConvertor;

const int kPictures = 4000;
const int kPadPairs = 30000; // a 60 KB SPS
const size_t kBlock = 102400;
const long kMaxPeakKiB = 128 * 1024;

struct FileWriter {
    FILE* pOut;
    bool write(IStreamConvertorData& piece)
    {
        return fwrite(piece.getData(), 1, size_t(piece.getSize()), pOut) == size_t(piece.getSize());
    }
};

// The worker's loop for a stream format: each block's output is fetched
// after it, and what grows large within a block goes to the writer first.
bool ToStream(const char* pszDest, PaddedSets::Bytes& source, const std::string& out)
{
    CStreamToStream conv("UNKNOWN", pszDest);
    FILE* pOut = fopen(out.c_str(), "wb");
    if (!pOut || !conv.hasHandle())
        return false;
    FileWriter writer{pOut};
    conv.setWriter(ConvertWriteProc(&FileWriter::write, &writer));
    bool bOk = true;
    Kavro::Memory::TSharedPtr<IStreamConvertorData> packet;
    auto drain = [&] {
        while (conv.getPacket(packet))
            if (packet.get() && !writer.write(*packet.get()))
                bOk = false;
    };
    for (size_t i = 0; bOk && i < source.size(); i += kBlock) {
        bOk = conv.input(source.data() + i, int32_t(std::min(kBlock, source.size() - i)));
        drain();
    }
    bOk = bOk && conv.flush();
    drain();
    return fclose(pOut) == 0 && bOk;
}

bool ToFile(const char* pszDest, PaddedSets::Bytes& source, const std::string& out)
{
    CStreamToFile conv{Kavro::Infra::flex_string(pszDest)};
    if (!conv.openToFile(out.c_str()))
        return false;
    bool bOk = true;
    for (size_t i = 0; bOk && i < source.size(); i += kBlock)
        bOk = conv.input(source.data() + i, int32_t(std::min(kBlock, source.size() - i)));
    return conv.close() && bOk;
}

struct PartRun {
    bool bConverted = false;
    long nPeakKiB = -1; // the largest resident size of the process that converted
};

const char kPeakMark[] = "peak KiB: ";

// Converts in the part's own process, where the conversion's peak is its
// own; tells it on a line of its output.
[[noreturn]] void ConvertAsPart(PaddedSets::Bytes& source, const std::vector<std::string>& args)
{
    const bool bConverted = args.size() == 3 && (args[0] == "stream"
                                                     ? ToStream(args[1].c_str(), source, args[2])
                                                     : ToFile(args[1].c_str(), source, args[2]));
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    printf("\n%s%ld\n", kPeakMark, long(usage.ru_maxrss));
    fflush(stdout);
    _exit(bConverted ? 0 : 1);
}

PartRun ConvertInNewProcess(const char* pszSource, bool bStream, const char* pszDest,
                            const std::string& out)
{
    const KavroTest::ProcessResult r = KavroTest::runTestPart(
        pszSource, {bStream ? "stream" : "file", pszDest, out});
    PartRun run;
    run.bConverted = r.exitCode == 0;
    const size_t at = r.out.find(kPeakMark);
    if (at != std::string::npos)
        run.nPeakKiB = strtol(r.out.c_str() + at + strlen(kPeakMark), nullptr, 10);
    if (!run.bConverted)
        ADD_FAILURE() << r.out;
    return run;
}

TEST(ExpandingBlockMemory, StaysBoundedAndTheOutputKeepsEveryPicture)
{
    struct {
        const char* name;
        PaddedSets::Bytes source;
    } kSources[] = {{"avi", PaddedSets::Avi(kPictures, kPadPairs)},
                    {"flv", PaddedSets::Flv(kPictures, kPadPairs)},
                    {"raw h264", PaddedSets::RawH264(kPictures, kPadPairs)}};
    const KavroTest::TestPart& part = KavroTest::currentTestPart();
    for (auto& s : kSources)
        if (part.name == s.name)
            ConvertAsPart(s.source, part.args);
    const struct {
        const char* name;
        bool bStream;
        const char* dest;
    } kOutputs[] = {{"ts", true, "ts"}, {"mp4", false, "MP464"}};
    for (const auto& s : kSources)
        for (const auto& c : kOutputs) {
            SCOPED_TRACE(std::string(s.name) + " to " + c.name);
            KavroTest::TempDir dir("expanding");
            const std::string out = dir.file(std::string("out.") + c.name);
            const PartRun run = ConvertInNewProcess(s.name, c.bStream, c.dest, out);
            ASSERT_TRUE(run.bConverted);
            EXPECT_LT(run.nPeakKiB, kMaxPeakKiB) << "peak " << run.nPeakKiB / 1024 << " MiB";
            EXPECT_EQ(kPictures, ConvTest::CountPictures(out));
        }
}

} // namespace
