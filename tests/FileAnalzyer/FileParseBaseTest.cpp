// The file parse base with a scripted stream parser: offsets, statistics,
// progress, stopping, and reading frames back from the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "FileAnalzyer/FileParseBase.h"
#include "FileTestSupport.h"
#include "common/TempDir.h"

using namespace Kavro::StreamParser;
using KavroTest::TempDir;

namespace {

struct ScriptFrame {
    int nPos, nBodySkip, nLen, nType, nSubType, nState, nRate;
};

// Delivers the scripted frames whose positions lie in the bytes of each pass.
class CScriptedStream : public IStreamAnalzyer {
public:
    explicit CScriptedStream(std::vector<ScriptFrame> frames, int nInitResult = 0)
        : m_frames(std::move(frames)), m_nInitResult(nInitResult)
    {
    }
    int Init() override { return m_nInitResult; }
    int GetStreamType() override { return 99; }
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override
    {
        ++m_nPasses;
        const int64_t nBase = static_cast<int64_t>(pData->GetStreamOffset());
        for (const ScriptFrame& s : m_frames) {
            if (s.nPos < nBase || s.nPos >= nBase + pData->GetSize())
                continue;
            const int nPos = static_cast<int>(s.nPos - nBase);
            pData->SetFramePos(nPos + s.nBodySkip, nPos);
            FrameInfo frame;
            memset(&frame, 0, sizeof(frame));
            frame.nFrameType = s.nType;
            frame.nFrameSubType = s.nSubType;
            frame.nParseState = s.nState;
            frame.nFrameRate = s.nRate;
            frame.nFrameLen = s.nLen;
            frame.nFrameBodyLen = s.nLen - s.nBodySkip;
            pSink->OnFrame(&frame);
        }
        return pData->Consume(pData->GetSize());
    }
    int Flush(CLogicData*, IFrameCallBack*) override
    {
        ++m_nFlushes;
        return 0;
    }

    std::vector<ScriptFrame> m_frames;
    int m_nInitResult;
    int m_nPasses = 0;
    int m_nFlushes = 0;
};

class CTestFileParser : public CFileParseBase {
public:
    explicit CTestFileParser(CScriptedStream* pStream) { m_pStreamParser = pStream; }
};

class CSink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* pIndex, FrameInfo* pFrame) override
    {
        m_indexes.push_back(*pIndex);
        EXPECT_EQ(0, pFrame->nParseState == 0 || pFrame->nParseState == 4 ? 0 : 1);
        return 0;
    }
    int OnFinish(ParseStatistics* pStatistics) override
    {
        m_statistics = *pStatistics;
        ++m_nFinish;
        return 0;
    }
    std::vector<IndexInfo> m_indexes;
    ParseStatistics m_statistics{};
    int m_nFinish = 0;
};

const std::vector<ScriptFrame> kScript = {
    // pos, body skip, len, type, subtype, state, rate
    {0, 4, 100, 1, 0, 0, 25},   // I at 25/s: 40 ms from here on
    {100, 0, 50, 1, 1, 0, 0},   // P
    {150, 0, 900, 1, 1, 11, 0}, // damaged: not indexed, still the largest
    {1050, 8, 30, 2, 0, 0, 0},  // audio
    {1080, 0, 70, 1, 0, 0, 10}, // I at 10/s: 100 ms
    {1150, 0, 20, 3, 4, 4, 0},  // data with state 4: indexed, not counted
    {1170, 0, 60, 1, 2, 0, 0},  // B
};

std::string MakeFile(const TempDir& dir, size_t nSize)
{
    const std::string path = dir.file("script.bin");
    std::vector<char> bytes(nSize);
    for (size_t i = 0; i < nSize; ++i)
        bytes[i] = static_cast<char>(i * 13 + (i >> 8));
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(nSize));
    return path;
}

} // namespace

TEST(FileParseBase, IndexesDeliveredFramesWithStatistics)
{
    TempDir dir;
    const std::string path = MakeFile(dir, 4000);
    const std::vector<uint8_t> bytes = KavroTest::readFile(path);
    CScriptedStream* pStream = new CScriptedStream(kScript);
    CTestFileParser parser(pStream);
    CSink sink;
    int nPercent = -1;
    EXPECT_EQ(0, parser.GetProgress(&nPercent));
    EXPECT_EQ(0, nPercent);
    EXPECT_EQ(6, parser.GetProgress(nullptr));

    CSPSmartPtr<IFileManipulate> file = CreateFileManip(path.c_str(), 0);
    ASSERT_EQ(0, parser.ParseFile(&file, &sink));
    EXPECT_EQ(1, pStream->m_nFlushes);
    ASSERT_EQ(0, parser.GetProgress(&nPercent));
    EXPECT_EQ(100, nPercent);

    const std::vector<uint64_t> offsets = {0, 100, 1050, 1080, 1150, 1170};
    ASSERT_EQ(offsets.size(), sink.m_indexes.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        EXPECT_EQ(offsets[i], sink.m_indexes[i].nFrameOffset);
        EXPECT_EQ(static_cast<int>(i), sink.m_indexes[i].nIndex);
    }
    EXPECT_EQ(4u, sink.m_indexes[0].nBodyOffset);
    EXPECT_EQ(1058u, sink.m_indexes[2].nBodyOffset);

    ASSERT_EQ(1, sink.m_nFinish);
    const ParseStatistics& s = sink.m_statistics;
    EXPECT_EQ(4000u, s.nFileSize);
    EXPECT_EQ(5u, s.nFrameCount); // state 0 only
    EXPECT_EQ(4u, s.nVideoCount);
    EXPECT_EQ(1u, s.nAudioCount);
    EXPECT_EQ(2u, s.nKeyFrameCount);
    EXPECT_EQ(900u, s.nMaxFrameLen);
    EXPECT_EQ((40u + 40u + 100u + 100u) / 1000u, s.nDuration);
    EXPECT_EQ(0u, s.nCreationTime);

    // Frames read back: the entry's records with the file's bytes.
    IndexInfo index;
    FrameInfo frame;
    memset(&index, 0, sizeof(index));
    index.nIndex = 2;
    ASSERT_EQ(0, parser.ReadFrame(&index, &frame));
    EXPECT_EQ(1050u, index.nFrameOffset);
    EXPECT_EQ(2, frame.nFrameType);
    ASSERT_EQ(30, frame.nFrameLen);
    EXPECT_EQ(0, memcmp(frame.pFrame, bytes.data() + 1050, 30));
    EXPECT_EQ(frame.pFrame + 8, frame.pFrameBody);
    ASSERT_EQ(0, parser.GetFrameByIndex(5, &index, &frame));
    EXPECT_EQ(0, memcmp(frame.pFrame, bytes.data() + 1170, 60));
    EXPECT_EQ(17, parser.GetFrameByIndex(6, &index, &frame));
    EXPECT_EQ(6, parser.ReadFrame(nullptr, &frame));
    int nCount = 0;
    ASSERT_EQ(0, parser.GetIndexCount(1 | 8, &nCount));
    EXPECT_EQ(3, nCount);
}

TEST(FileParseBase, ShortReadBackIsAnError)
{
    TempDir dir;
    const std::string path = MakeFile(dir, 4000);
    CTestFileParser parser(new CScriptedStream(kScript));
    CSink sink;
    CSPSmartPtr<IFileManipulate> file = CreateFileManip(path.c_str(), 0);
    ASSERT_EQ(0, parser.ParseFile(&file, &sink));
    // The file lost its tail after indexing: the read comes short and says so.
    ASSERT_EQ(0, truncate(path.c_str(), 1100));
    IndexInfo index;
    FrameInfo frame;
    memset(&index, 0, sizeof(index));
    index.nIndex = 5;
    EXPECT_EQ(10, parser.ReadFrame(&index, &frame));
    index.nIndex = 0;
    EXPECT_EQ(0, parser.ReadFrame(&index, &frame));
    EXPECT_EQ(100, frame.nFrameLen);
}

TEST(FileParseBase, RangesShiftOffsetsAndSendNoFinish)
{
    TempDir dir;
    const std::string path = MakeFile(dir, 4000);
    struct Case {
        int64_t nStart, nLength;
        std::vector<uint64_t> offsets;
    };
    // The script's positions count from the range start.
    const Case cases[] = {
        {1000, 2000, {1000, 1100, 2050, 2080, 2150, 2170}},
        {3000, 1100, {3000, 3100}}, // runs past the end of the file: reads to it
        {3990, 10, {3990}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nStart);
        CTestFileParser parser(new CScriptedStream(kScript));
        CSink sink;
        CSPSmartPtr<IFileManipulate> file = CreateFileManip(path.c_str(), 0);
        ASSERT_EQ(0, parser.ParseFileRange(&file, &sink, c.nStart, c.nLength));
        EXPECT_EQ(0, sink.m_nFinish);
        ASSERT_EQ(c.offsets.size(), sink.m_indexes.size());
        for (size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(c.offsets[i], sink.m_indexes[i].nFrameOffset);
        int nPercent = 0;
        parser.GetProgress(&nPercent);
        EXPECT_EQ(100, nPercent);
        EXPECT_EQ(0u, parser.GetStatistics().nFileSize);
    }
}

TEST(FileParseBase, RefusesMissingFilesAndStopsBeforeReading)
{
    TempDir dir;
    const std::string path = MakeFile(dir, 4000);
    CSink sink;
    {
        CTestFileParser parser(new CScriptedStream(kScript));
        CSPSmartPtr<IFileManipulate> none;
        EXPECT_EQ(6, parser.ParseFile(nullptr, &sink));
        EXPECT_EQ(6, parser.ParseFile(&none, &sink));
        IndexInfo index{};
        FrameInfo frame;
        EXPECT_EQ(14, parser.ReadFrame(&index, &frame));
    }
    {
        CTestFileParser parser(new CScriptedStream(kScript, 3));
        CSPSmartPtr<IFileManipulate> file = CreateFileManip(path.c_str(), 0);
        EXPECT_EQ(13, parser.ParseFile(&file, &sink));
    }
    {
        CScriptedStream* pStream = new CScriptedStream(kScript);
        CTestFileParser parser(pStream);
        parser.Stop();
        CSPSmartPtr<IFileManipulate> file = CreateFileManip(path.c_str(), 0);
        EXPECT_EQ(0, parser.ParseFile(&file, &sink));
        EXPECT_EQ(0, pStream->m_nPasses);
        int nCount = -1;
        parser.GetIndexCount(-1, &nCount);
        EXPECT_EQ(0, nCount);
    }
    {
        // No stream parser: the file is read, nothing is indexed.
        CTestFileParser parser(nullptr);
        CSPSmartPtr<IFileManipulate> file = CreateFileManip(path.c_str(), 0);
        CSink quiet;
        EXPECT_EQ(0, parser.ParseFile(&file, &quiet));
        EXPECT_TRUE(quiet.m_indexes.empty());
        EXPECT_EQ(1, quiet.m_nFinish);
    }
}
