/*
 * Feeds container parsers bytes in pieces or whole files and keeps deep copies of what they
 * deliver, so tests can compare frames after the parser has reused its memory. Frames pass through
 * CCopySink::OnFrame both when FeedInPieces streams them and when IndexAndReadBack fetches them by
 * index. CheckSurvivesDamage reruns FeedInPieces on cut and altered inputs, while the ffprobe and
 * ffmpeg helpers supply reference values to compare with.
 */
#include "ContainerTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>

#include "FileAnalzyer/FileManipulate.h"
#include "FileAnalzyer/SPSmartPtr.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;

namespace KavroTest {

int CCopySink::OnFrame(FrameInfo* pFrame)
{
    CopiedFrame copy;
    // The copied info still holds the parser's own pointers; tests should read whole and body
    // instead.
    copy.info = *pFrame;
    EXPECT_GE(pFrame->nFrameLen, 0);
    EXPECT_GE(pFrame->nFrameBodyLen, 0);
    if (pFrame->pFrame != nullptr && pFrame->nFrameLen > 0)
        copy.whole.assign(pFrame->pFrame, pFrame->pFrame + pFrame->nFrameLen);
    if (pFrame->pFrameBody != nullptr && pFrame->nFrameBodyLen > 0)
        copy.body.assign(pFrame->pFrameBody, pFrame->pFrameBody + pFrame->nFrameBodyLen);
    // A positive length with a null body would be skipped silently by the copy above, so it is
    // reported here.
    if (pFrame->nFrameBodyLen > 0) {
        EXPECT_NE(nullptr, pFrame->pFrameBody);
    }
    frames.push_back(std::move(copy));
    return 0;
}

std::vector<CopiedFrame> FeedInPieces(IStreamAnalzyer* pParser, const std::vector<uint8_t>& bytes,
                                      int nPiece)
{
    std::vector<uint8_t> input = bytes;
    CLogicData data;
    EXPECT_EQ(0, data.Init());
    CCopySink sink;
    // nPiece must be positive, or the loop never advances. Ten bytes in pieces of 4 go in as 4, 4
    // and 2.
    for (size_t nAt = 0; nAt < input.size(); nAt += static_cast<size_t>(nPiece)) {
        const int nLen =
            static_cast<int>(std::min<size_t>(static_cast<size_t>(nPiece), input.size() - nAt));
        // A refused piece ends the feeding, but the flush below still runs and the frames
        // collected so far are returned.
        if (data.SetData(input.data() + nAt, nLen) != 0)
            break;
        pParser->ParseData(&data, &sink);
    }
    pParser->Flush(&data, &sink);
    return std::move(sink.frames);
}

// The result points into frames, so that vector must outlive it and must not grow meanwhile; a
// temporary argument would leave dangling pointers.
std::vector<const CopiedFrame*> Complete(const std::vector<CopiedFrame>& frames, int nFrameType)
{
    std::vector<const CopiedFrame*> out;
    for (const CopiedFrame& f : frames) {
        if (f.info.nFrameType == nFrameType && f.info.nParseState == PARSE_STATE_OK)
            out.push_back(&f);
    }
    return out;
}

std::vector<ProbePacket> ProbePackets(const std::string& path)
{
    std::vector<ProbePacket> packets;
    for (const std::string& line :
         ffprobeLines(path, {"-show_entries", "packet=codec_type,size,flags"})) {
        // codec_type,size,flags
        ProbePacket p;
        // For "video,1234,K__" a is 5 and b is 10, so the size is the 4 characters from 6 and the
        // key flag stands at 11. Without a comma, a + 1 wraps to 0 and both searches fail.
        const size_t a = line.find(',');
        const size_t b = line.find(',', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        p.codecType = line.substr(0, a);
        p.nSize = std::stoi(line.substr(a + 1, b - a - 1));
        p.bKey = line.size() > b + 1 && line[b + 1] == 'K';
        packets.push_back(p);
    }
    return packets;
}

int CountPackets(const std::vector<ProbePacket>& packets, const std::string& codecType,
                 bool bNonEmptyOnly)
{
    return static_cast<int>(
        std::count_if(packets.begin(), packets.end(), [&](const ProbePacket& p) {
            return p.codecType == codecType && (!bNonEmptyOnly || p.nSize > 0);
        }));
}

void CheckSurvivesDamage(const std::function<IStreamAnalzyer*()>& make,
                         const std::vector<uint8_t>& bytes, const std::vector<size_t>& hotSpots)
{
    // A new parser for each run keeps damage from leaking into the next one. The ASSERT leaves
    // just this lambda, not the whole check.
    auto run = [&](const std::vector<uint8_t>& data, int nPiece) {
        std::unique_ptr<IStreamAnalzyer> pParser(make());
        ASSERT_TRUE(pParser != nullptr);
        FeedInPieces(pParser.get(), data, nPiece);
    };
    // 4000 bytes give a step of 100 and cuts at 0, 100, 202 and 308: the remainder moves them off
    // round offsets. The minimum of 1 keeps short inputs advancing.
    const size_t nStep = std::max<size_t>(1, bytes.size() / 40);
    for (size_t nCut = 0; nCut < bytes.size(); nCut += nStep + (nCut % 7)) {
        SCOPED_TRACE("cut at " + std::to_string(nCut));
        run(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<long>(nCut)), 4093);
    }
    // The fixed seed repeats the same damage, so a failing run number can be reproduced.
    std::mt19937 rng(20261214);
    for (int nRun = 0; nRun < 40; ++nRun) {
        std::vector<uint8_t> damaged = bytes;
        const int nFlips = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < nFlips && !damaged.empty(); ++k) {
            size_t nAt = rng() % damaged.size();
            // Even runs hit within 48 bytes from a hot spot, held to the last byte; odd runs hit
            // anywhere.
            if (nRun % 2 == 0 && !hotSpots.empty())
                nAt = std::min(damaged.size() - 1, hotSpots[rng() % hotSpots.size()] + rng() % 48);
            damaged[nAt] = static_cast<uint8_t>(rng());
        }
        SCOPED_TRACE("damage run " + std::to_string(nRun));
        run(damaged, nRun % 3 == 0 ? 777 : 65536);
    }
}

std::string WriteMediaFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    // The process id keeps test processes running side by side from overwriting each other's
    // files.
    const std::string path = mediaDir() + "/tmp" + std::to_string(getpid()) + "_" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string DecodedMd5(const std::string& path, const std::vector<std::string>& inputOptions,
                       const std::vector<std::string>& outputOptions)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
    argv.insert(argv.end(), inputOptions.begin(), inputOptions.end());
    argv.push_back("-i");
    argv.push_back(path);
    argv.insert(argv.end(), outputOptions.begin(), outputOptions.end());
    argv.push_back("-");
    const ProcessResult result = runProcess(argv);
    // Nothing here asks for a checksum, so outputOptions must select it. Two failed runs compare
    // equal, so callers should also check for an empty result.
    return result.exitCode == 0 ? result.out : "";
}

namespace {

class CFinishSink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo*, FrameInfo*) override { return 0; }
    int OnFinish(ParseStatistics* pStatistics) override
    {
        statistics = *pStatistics;
        return 0;
    }
    ParseStatistics statistics = {};
};

} // namespace

FileModeResult IndexAndReadBack(IFileAnalzyer* pParser, const std::string& path)
{
    FileModeResult result;
    CFinishSink finish;
    {
        CSPSmartPtr<IFileManipulate> file = CreateFileManip(path.c_str(), FILE_MANIP_READ);
        EXPECT_TRUE(static_cast<bool>(file));
        result.nResult = pParser->ParseFile(&file, &finish);
    }
    result.statistics = finish.statistics;
    int nCount = 0;
    EXPECT_EQ(0, pParser->GetIndexCount(-1, &nCount));
    CCopySink copies;
    for (int i = 0; i < nCount; ++i) {
        IndexInfo index = {};
        FrameInfo frame = {};
        EXPECT_EQ(0, pParser->GetFrameByIndex(i, &index, &frame)) << i;
        // Pushed even after a failed read, so indexes and frames stay the same length and share
        // positions.
        result.indexes.push_back(index);
        copies.OnFrame(&frame);
    }
    result.frames = std::move(copies.frames);
    return result;
}

} // namespace KavroTest
