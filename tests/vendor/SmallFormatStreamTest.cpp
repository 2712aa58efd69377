// The small recorder formats: each fixture is found by the detector, cut into
// the expected records whatever the input pieces, and indexed and read back by
// its file class; then each format's own rules and damaged headers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

#include "SmallFormatFixture.h"
#include "vendor/DaliStream.h"
#include "vendor/DvrStream.h"
#include "vendor/H3cStream.h"
#include "vendor/HengYiStream.h"
#include "vendor/HikPrivateStream.h"
#include "vendor/HuangHeStream.h"
#include "vendor/LangChiStream.h"
#include "vendor/LvffStream.h"
#include "vendor/MdvrxStream.h"
#include "vendor/Pu8000Stream.h"
#include "vendor/SanliStream.h"
#include "vendor/TdwyStream.h"
#include "vendor/ZwsjStream.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;
using namespace KavroTest::Vendor;

namespace {

// One format's row, shared by the parsing and the damage test. The factories let every run start
// with a new parser.
struct FormatCase {
    const char* name;
    // Holds both the input and the records it must give, so the tests need no format knowledge of
    // their own.
    SmallFixture fixture;
    int nType;
    std::function<IStreamAnalzyer*()> makeStream;
    std::function<IFileAnalzyer*()> makeFile; // null: no file class
    // The format's own codes, handed to the damage check. Codes with zero bytes are built with an
    // explicit length, because a plain literal would end at the first zero.
    std::vector<std::string> markers;
};

// Builds all fixtures anew on each call. A new format needs only a row here to be covered by both
// tests, provided its fixture has at least 4096 bytes and 8 records.
std::vector<FormatCase> AllFormats()
{
    const std::vector<AccessUnit> video = SourceVideo(10);
    const std::vector<Bytes> audio = SourceAudio(10);
    // The detector needs more sightings of these codes than 4096 bytes of
    // ten pictures hold.
    const std::vector<AccessUnit> moreVideo = SourceVideo(24);
    // Zwsj, Dvr and HengYi take the longer video for the detector's sake. H3c has no file class,
    // so its null factory ends its checks after the stream part.
    return {
        {"Sanli",
         BuildSanli(video),
         STREAM_TYPE_SANLI,
         [] { return new CSanliStream(); },
         [] { return new CSanliFile(); },
         {"\x0D"
          "ST"}},
        {"Zwsj",
         BuildZwsj(moreVideo),
         STREAM_TYPE_ZWSJ,
         [] { return new CZwsjStream(); },
         [] { return new CZwsjFile(); },
         {"JVS"}},
        {"Dvr",
         BuildDvr(moreVideo),
         STREAM_TYPE_DVR,
         [] { return new CDvrStream(); },
         [] { return new CDvrFile(); },
         {std::string("\x10\x00\x09\x02", 4), std::string("\x90\x00\x09\x02", 4)}},
        {"Pu8000",
         BuildPu8000(video, audio),
         STREAM_TYPE_PU8000,
         [] { return new CPu8000Stream(); },
         [] { return new CPu8000File(); },
         {std::string("\x01\x00\x00\x00", 4)}},
        {"Mdvrx",
         BuildMdvrx(video, audio),
         STREAM_TYPE_MDVRX,
         [] { return new CMdvrxStream(); },
         [] { return new CMdvrxFile(); },
         {"00dc", "01dc", "03wb"}},
        {"H3c",
         BuildH3c(video, audio),
         STREAM_TYPE_H3C,
         [] { return new CH3cStream(); },
         nullptr,
         {std::string("\x57\x13\x00\x00", 4)}},
        {"Lvff",
         BuildLvff(video),
         STREAM_TYPE_LVFF,
         [] { return new CLvffStream(); },
         [] { return new CLvffFile(); },
         {"00dc"}},
        {"Dali",
         BuildDali(video),
         STREAM_TYPE_DALI,
         [] { return new CDaliStream(); },
         [] { return new CDaliFile(); },
         {"\x55\xAA\xAA\x55", "DALI"}},
        {"Tdwy",
         BuildTdwy(video, audio),
         STREAM_TYPE_TDWY,
         [] { return new CTdwyStream(); },
         [] { return new CTdwyFile(); },
         {std::string("\x00\x00\x00\x02", 4), std::string("\x00\x01\xA0\x00", 4)}},
        {"LangChi",
         BuildLangChi(video, audio),
         STREAM_TYPE_LANGCHI,
         [] { return new CLangChiStream(); },
         [] { return new CLangChiFile(); },
         {std::string("\x00\x00\x01\xB3", 4), "LAUNCH"}},
        {"HuangHe",
         BuildHuangHe(video),
         STREAM_TYPE_HUANGHE,
         [] { return new CHuangHeStream(); },
         [] { return new CHuangHeFile(); },
         {std::string("\x00\x00\x01\x0B", 4), std::string("\x00\x00\x01\x0E", 4)}},
        {"HengYi",
         BuildHengYi(moreVideo, audio, true),
         STREAM_TYPE_HENGYI,
         [] { return new CHengYiStream(); },
         [] { return new CHengYiFile(); },
         {std::string("\x00\x00\x01\xC7", 4), std::string("\x00\x00\x01\xC6", 4)}},
    };
}

// Compares every parsed frame with the fixture's list, bodies included. It returns nothing because
// ASSERT macros work only in void functions.
void ExpectRecords(const std::vector<SmallRecord>& expected, const std::vector<ParsedFrame>& frames,
                   int nType)
{
    // A wrong count leaves only this helper; the calling test goes on with its next step. Without
    // the stop, the loop could index past the end of the expected list.
    ASSERT_EQ(expected.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(PARSE_STATE_OK, frames[k].info.nParseState);
        EXPECT_EQ(nType, frames[k].info.nStreamType);
        EXPECT_EQ(expected[k].nFrameType, frames[k].info.nFrameType);
        EXPECT_EQ(expected[k].nSequence, frames[k].info.nSequence);
        EXPECT_EQ(expected[k].body, frames[k].body);
        // Audio and other records carry no picture fields to compare.
        if (expected[k].nFrameType == FRAME_TYPE_VIDEO) {
            EXPECT_EQ(2, frames[k].info.nDeinterlace);
            EXPECT_EQ(2, frames[k].info.nEncodeType) << "H.264 as the family numbers it";
        }
    }
}

// Reads records 0 to nCount - 1 in two steps, as the file classes need: GetFrameByIndex fills the
// index entry, and ReadFrame takes that entry to load the data. Failures are only noted, since a
// function with a result cannot use ASSERT. One entry is added per index even then, so positions
// still match the expected list.
std::vector<ParsedFrame> ReadBackAll(IFileAnalzyer* pFile, int nCount)
{
    std::vector<ParsedFrame> read;
    for (int i = 0; i < nCount; ++i) {
        // Cleared for each record, so a failed read cannot show the previous record's body.
        IndexInfo index = {};
        FrameInfo frame = {};
        EXPECT_EQ(0, pFile->GetFrameByIndex(i, &index, &frame));
        EXPECT_EQ(0, pFile->ReadFrame(&index, &frame)) << i;
        ParsedFrame p;
        p.info = frame;
        // The body is copied before the next read. Callers should compare p.body and not follow
        // the pointer left in p.info.
        if (frame.pFrameBody != nullptr && frame.nFrameBodyLen > 0)
            p.body.assign(frame.pFrameBody, frame.pFrameBody + frame.nFrameBodyLen);
        read.push_back(p);
    }
    return read;
}

} // namespace

TEST(SmallFormatStreamTest, DetectedParsedAndIndexed)
{
    for (const FormatCase& c : AllFormats()) {
        SCOPED_TRACE(c.name);
        // Guards the test's own input: the fixture must fill at least one 4096-byte piece for the
        // detector, and too few records would prove little.
        ASSERT_GE(c.fixture.bytes.size(), 4096u);
        ASSERT_GE(c.fixture.records.size(), 8u);
        // The whole fixture at once, in large pieces, and in pieces of 333 bytes, whose cuts fall
        // at changing places in the records. All three must give the same list.
        for (int nPiece : {static_cast<int>(c.fixture.bytes.size()), 4096, 333}) {
            SCOPED_TRACE(nPiece);
            std::unique_ptr<IStreamAnalzyer> pParser(c.makeStream());
            EXPECT_EQ(c.nType, pParser->GetStreamType());
            ExpectRecords(c.fixture.records, Parse(pParser.get(), c.fixture.bytes, nPiece),
                          c.nType);
        }
        int nType = 0;
        // This time the type is not given: the detector has to find it from the bytes, and the
        // parser it leads to must give the same records as the direct one.
        const std::vector<ParsedFrame> detected = ParseDetected(c.fixture.bytes, 4096, &nType);
        EXPECT_EQ(c.nType, nType);
        ExpectRecords(c.fixture.records, detected, c.nType);
        if (!c.makeFile)
            continue;
        // The third way to the same records: write the fixture to disk, index it, and read each
        // body back. The format's name in the file name keeps the rows apart.
        std::unique_ptr<IFileAnalzyer> pFile(c.makeFile());
        CStatisticsSink sink;
        ASSERT_EQ(0,
                  IndexFile(pFile.get(),
                            WriteTempFile(std::string("small_") + c.name + ".bin", c.fixture.bytes),
                            &sink));
        int nCount = 0;
        ASSERT_EQ(0, pFile->GetIndexCount(-1, &nCount));
        // The index must hold every record, audio and skip records included, for position k to
        // mean the same record in both lists.
        ASSERT_EQ(c.fixture.records.size(), static_cast<size_t>(nCount));
        const std::vector<ParsedFrame> read = ReadBackAll(pFile.get(), nCount);
        for (size_t k = 0; k < read.size(); ++k)
            EXPECT_EQ(c.fixture.records[k].body, read[k].body) << k;
    }
}

TEST(SmallFormatStreamTest, HikPrivateFileIndexes)
{
    // This format has no list of expected records, so a direct parse of the same bytes serves as
    // the reference for the file class.
    const HikStream hik = BuildHikPrivate(SourceVideo(6), SourceAudio(6), true);
    CHikPrivateStream direct;
    const std::vector<ParsedFrame> expected = Parse(&direct, hik.bytes, 4096);
    // Without this an empty parse and an empty index would agree and the test would pass without
    // checking anything.
    ASSERT_FALSE(expected.empty());
    CHikPrivateFile file;
    CStatisticsSink sink;
    ASSERT_EQ(0, IndexFile(&file, WriteTempFile("small_hik_private.bin", hik.bytes), &sink));
    int nCount = 0;
    ASSERT_EQ(0, file.GetIndexCount(-1, &nCount));
    ASSERT_EQ(expected.size(), static_cast<size_t>(nCount));
    const std::vector<ParsedFrame> read = ReadBackAll(&file, nCount);
    for (size_t k = 0; k < read.size(); ++k)
        EXPECT_EQ(expected[k].info.nFrameType, read[k].info.nFrameType) << k;
    // The sink must be told of the end of indexing exactly once.
    EXPECT_EQ(1, sink.nFinishCalls);
}

TEST(SmallFormatStreamTest, SurvivesDamage)
{
    for (const FormatCase& c : AllFormats()) {
        SCOPED_TRACE(c.name);
        // Passes the factory, not a parser, so the check can make its own. Only stream parsers are
        // tried, so H3c takes part as well.
        CheckSurvivesDamage(c.makeStream, c.fixture.bytes, c.markers);
    }
}
