// IFV recordings: the file parser's index, statistics and read-back of a
// synthetic file, its refusals (GUIDs, sizes, counts), and the stream parser.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "SmallFormatFixture.h"
#include "vendor/IfvStream.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;
using namespace KavroTest::Vendor;

namespace {

// Notes for each index entry whether the frame arrived with its bytes, then answers with nResult,
// so a test can play a sink that refuses. Only the pointer is tested; nothing is kept of the data
// behind it.
class CIndexSink : public CStatisticsSink {
public:
    int OnIndex(IndexInfo* /*pIndex*/, FrameInfo* pFrame) override
    {
        withBytes.push_back(pFrame->pFrame != nullptr);
        return nResult;
    }
    int nResult = 0;
    std::vector<bool> withBytes;
};

// nResult starts at -1 so that a run that never reached ParseFile cannot pass for a success. The
// sink is declared before the parser and is therefore destroyed after it.
struct IfvRun {
    int nResult = -1;
    int nCount = 0;
    CIndexSink sink;
    std::unique_ptr<CIfvFile> file;
};

// Indexes the bytes through a real temporary file and leaves the parser in pRun for further
// queries. A failed ASSERT here leaves only this function; the caller goes on with what pRun holds
// by then. Progress has to read 100 after a refused file too.
void RunIfv(const Bytes& bytes, const char* name, IfvRun* pRun, int nSinkResult = 0)
{
    pRun->file.reset(new CIfvFile());
    pRun->sink.nResult = nSinkResult;
    const std::string path = WriteTempFile(name, bytes);
    CSPSmartPtr<IFileManipulate> file = CreateFileManip(path.c_str(), FILE_MANIP_READ);
    ASSERT_TRUE(file->IsOpen());
    pRun->nResult = pRun->file->ParseFile(&file, &pRun->sink);
    // The count is taken whatever ParseFile answered, because a refused file can keep the entries
    // of the objects ahead of the damage.
    ASSERT_EQ(0, pRun->file->GetIndexCount(-1, &pRun->nCount));
    int nProgress = 0;
    EXPECT_EQ(0, pRun->file->GetProgress(&nProgress));
    EXPECT_EQ(100, nProgress);
}

// Overwrites four bytes in place, low byte first, so the file keeps its length. nAt + 4 must not
// exceed the size, as the vector is not grown.
void PutU32At(Bytes* p, size_t nAt, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        (*p)[nAt + k] = static_cast<uint8_t>(v >> (8 * k));
}

} // namespace

TEST(IfvStreamTest, IndexStatisticsAndReadBack)
{
    const std::vector<AccessUnit> video = SourceVideo(10);
    const Bytes bytes = BuildIfv(video);
    IfvRun run;
    RunIfv(bytes, "ifv_good.ifv", &run);
    ASSERT_EQ(0, run.nResult);
    ASSERT_EQ(10, run.nCount);
    EXPECT_EQ(1, run.sink.nFinishCalls);
    const ParseStatistics& s = run.sink.statistics;
    EXPECT_EQ(bytes.size(), s.nFileSize);
    EXPECT_EQ(10u, s.nVideoCount);
    EXPECT_EQ(10u, s.nFrameCount);
    EXPECT_EQ(1u, s.nKeyFrameCount);
    EXPECT_EQ(video[0].bytes.size(), s.nMaxFrameLen);
    for (int i = 0; i < run.nCount; ++i) {
        SCOPED_TRACE(i);
        IndexInfo index = {};
        FrameInfo frame = {};
        ASSERT_EQ(0, run.file->GetFrameByIndex(i, &index, &frame));
        EXPECT_EQ(nullptr, frame.pFrame) << "the stored record reads nothing";
        EXPECT_EQ(video[i].bKey ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P, frame.nFrameSubType);
        EXPECT_EQ(i + 1, frame.nSequence);
        EXPECT_EQ(40 * i, frame.nTimeStamp) << "time 3600 i over the divisor 90";
        EXPECT_EQ(ENCODE_VIDEO_H264, frame.nEncodeType);
        EXPECT_EQ(STREAM_TYPE_IFV, frame.nStreamType);
        EXPECT_EQ(320, frame.nWidth);
        ASSERT_EQ(0, run.file->ReadFrame(&index, &frame));
        EXPECT_EQ(video[i].bytes, Bytes(frame.pFrameBody, frame.pFrameBody + frame.nFrameBodyLen));
    }
    EXPECT_EQ(std::vector<bool>(10, true), run.sink.withBytes);
    IndexInfo index = {};
    // The ten entries run from 0 to 9, so 99 is a well-formed request for an unknown entry, a
    // different error from the null index below.
    index.nIndex = 99;
    FrameInfo frame = {};
    EXPECT_EQ(PARSER_ERR_INDEX_NOT_FOUND, run.file->ReadFrame(&index, &frame));
    EXPECT_EQ(PARSER_ERR_PARAM, run.file->ReadFrame(nullptr, &frame));
}

TEST(IfvStreamTest, RefusedAndCutFiles)
{
    const std::vector<AccessUnit> video = SourceVideo(8);
    const Bytes good = BuildIfv(video);
    // Start of the second data object: behind the first one's 48-byte header, four table entries
    // of 28 bytes and four pictures. This holds only while the default options put four pictures
    // in an object.
    const size_t nSecondData = kIfvFirstDataAt + 48 + 28 * 4 + [&] {
        size_t n = 0;
        for (size_t i = 0; i < 4; ++i)
            n += video[i].bytes.size();
        return n;
    }();
    struct Case {
        const char* name;
        std::function<void(Bytes*)> damage;
        int nResult;
        int nCount;
    };
    // Offsets from a data object's start: 16 is its size, 28 its entry count, 48 the first entry,
    // whose length is 4 bytes in. An expected count of 4 means that the first object stays indexed
    // when the second is refused. 0x9249250 entries of 28 bytes make 4294967488, which is 192
    // above 2^32, so a 32-bit product would wrap to 192 and seem to fit.
    const Case cases[] = {
        {"wrong video GUID", [](Bytes* p) { (*p)[kIfvVideoObjectAt] ^= 1; }, PARSER_ERR_FILE_FORMAT,
         0},
        {"wrong GUID of the second data object", [&](Bytes* p) { (*p)[nSecondData] ^= 1; },
         PARSER_ERR_FILE_FORMAT, 4},
        {"data object of size 0", [&](Bytes* p) { PutU32At(p, nSecondData + 16, 0); },
         PARSER_ERR_FILE_FORMAT, 4},
        {"entry count beyond the file",
         [](Bytes* p) { PutU32At(p, kIfvFirstDataAt + 28, 0x7FFFFFFF); }, PARSER_ERR_FILE_FORMAT,
         0},
        {"entry count whose table needs almost 4 GiB",
         [](Bytes* p) { PutU32At(p, kIfvFirstDataAt + 28, 0x9249250); }, PARSER_ERR_FILE_FORMAT, 0},
        {"frame past the end of the file is dropped",
         [](Bytes* p) { PutU32At(p, kIfvFirstDataAt + 48 + 4, 0x7FFFFFF0); }, 0, 7},
        {"total size before the first data object",
         [](Bytes* p) { PutU32At(p, 60, kIfvFirstDataAt - 1); }, 0, 0},
        {"cut inside the second table", [&](Bytes* p) { p->resize(nSecondData + 60); },
         PARSER_ERR_FILE_FORMAT, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = good;
        c.damage(&bytes);
        IfvRun run;
        RunIfv(bytes, "ifv_damaged.ifv", &run);
        EXPECT_EQ(c.nResult, run.nResult);
        EXPECT_EQ(c.nCount, run.nCount);
    }
}

TEST(IfvStreamTest, CodecsAndSinkRefusal)
{
    const std::vector<AccessUnit> video = SourceVideo(3);
    struct Case {
        const char* fourCC;
        int nEncodeType;
    };
    // H264 is matched by case, while m4s2 is accepted both ways. An unmatched code gives encode
    // type 0 and does not refuse the file.
    for (const Case& c : {Case{"H264", ENCODE_VIDEO_H264}, Case{"X264", ENCODE_VIDEO_H264},
                          Case{"h264", 0}, Case{"m4s2", ENCODE_VIDEO_MPEG4},
                          Case{"M4S2", ENCODE_VIDEO_MPEG4}, Case{"MP4S", ENCODE_VIDEO_MPEG4}}) {
        SCOPED_TRACE(c.fourCC);
        IfvOptions options;
        options.fourCC = c.fourCC;
        IfvRun run;
        RunIfv(BuildIfv(video, options), "ifv_codec.ifv", &run);
        EXPECT_EQ(0, run.nResult);
        EXPECT_EQ(c.nEncodeType, run.file->GetVideoEncodeType());
    }
    // A sink that answers negatively stops the reads, not the index.
    IfvRun run;
    RunIfv(BuildIfv(video), "ifv_sink.ifv", &run, -1);
    EXPECT_EQ(0, run.nResult);
    EXPECT_EQ(3, run.nCount);
    // The first call still carries bytes, since the sink's answer comes only after it.
    EXPECT_EQ(std::vector<bool>({true, false, false}), run.sink.withBytes);
}

TEST(IfvStreamTest, StreamReadsRawH264)
{
    const std::vector<AccessUnit> video = SourceVideo(4);
    Bytes es;
    for (const AccessUnit& au : video)
        Append(&es, au.bytes);
    CIfvStream parser;
    EXPECT_EQ(STREAM_TYPE_IFV, parser.GetStreamType());
    size_t nVideo = 0;
    for (const ParsedFrame& f : Parse(&parser, es, 4096))
        if (f.info.nFrameType == FRAME_TYPE_VIDEO)
            ++nVideo;
    EXPECT_EQ(video.size(), nVideo) << "the last picture comes at the flush";
}

TEST(IfvStreamTest, SurvivesDamage)
{
    // Mutations of the objects and tables, and cuts: every run ends, and
    // every frame read back lies inside the file.
    const Bytes good = BuildIfv(SourceVideo(6), IfvOptions());
    // A fixed seed gives the same mutations on each run, so a failure at some k can be repeated.
    std::mt19937 rng(11);
    // Everything ahead of the first picture: the objects and the first table, again for four
    // entries. The overwrites stay below this offset, so they hit structure and not picture data.
    const size_t nTables = kIfvFirstDataAt + 48 + 28 * 4;
    for (int k = 0; k < 60; ++k) {
        SCOPED_TRACE(k);
        Bytes bytes = good;
        if (k % 4 == 3) {
            bytes.resize(rng() % good.size());
        } else {
            for (int j = 0; j < 3; ++j)
                bytes[rng() % nTables] = static_cast<uint8_t>(rng());
        }
        IfvRun run;
        RunIfv(bytes, "ifv_mutated.ifv", &run);
        for (int i = 0; i < run.nCount; ++i) {
            IndexInfo index = {};
            FrameInfo frame = {};
            ASSERT_EQ(0, run.file->GetFrameByIndex(i, &index, &frame));
            // The cast makes the sum 64 bits wide; with a huge damaged length a 32-bit sum could
            // wrap and pass.
            EXPECT_LE(index.nFrameOffset + static_cast<uint64_t>(frame.nFrameLen), bytes.size());
            if (run.file->ReadFrame(&index, &frame) == 0) {
                EXPECT_NE(nullptr, frame.pFrameBody);
            }
        }
    }
}
