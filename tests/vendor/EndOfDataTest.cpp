// The last frames of a recording: whatever the format and however the input
// was cut, the frame that ends the data is delivered at the flush, in stream
// mode (direct and through the C interface) and in file mode.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "SmallFormatFixture.h"
#include "vendor/HikPsStream.h"
#include "vendor/IfvStream.h"
#include "vendor/LangChiStream.h"
#include "vendor/SsavStream.h"
#include "vendor/TdwyStream.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;
using namespace KavroTest::Vendor;

namespace {

// Builds short recordings that stop right after a frame, feeds them to the parsers in several
// piece sizes and checks that the closing frame comes out. Where the fixture has a record list,
// ExpectBodies compares type and payload in order, for the stream class and, through IndexAll, for
// the file class. The other formats are compared by number: Count reduces the frames to good video
// and good audio, so a lost last frame shows as a total one short. A new parser is made for each
// piece size, so no state passes from one run to the next.
struct Counts {
    size_t nVideo = 0;
    size_t nAudio = 0;
};

Counts Count(const std::vector<ParsedFrame>& frames)
{
    Counts c;
    for (const ParsedFrame& f : frames) {
        // A damaged frame adds to neither total, so a last frame delivered in a bad state fails
        // the comparison just as a missing one does.
        if (f.info.nParseState != PARSE_STATE_OK)
            continue;
        if (f.info.nFrameType == FRAME_TYPE_VIDEO)
            ++c.nVideo;
        else if (f.info.nFrameType == FRAME_TYPE_AUDIO)
            ++c.nAudio;
    }
    return c;
}

// The records' frames and bodies as the parser gave them, in order.
void ExpectBodies(const std::vector<SmallRecord>& expected, const std::vector<ParsedFrame>& got)
{
    // The fatal check leaves this helper on a mismatch, which keeps the loop from reading past the
    // end of expected. The calling test goes on.
    ASSERT_EQ(expected.size(), got.size());
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(PARSE_STATE_OK, got[k].info.nParseState);
        EXPECT_EQ(expected[k].nFrameType, got[k].info.nFrameType);
        EXPECT_EQ(expected[k].body, got[k].body);
    }
}

std::vector<ParsedFrame> IndexAll(IFileAnalzyer* pFile, const std::string& name, const Bytes& bytes)
{
    // Non-fatal checks are used here because a googletest ASSERT cannot stand in a function that
    // returns a value; after a failure the loop goes on with what it has.
    std::vector<ParsedFrame> read;
    CStatisticsSink sink;
    EXPECT_EQ(0, IndexFile(pFile, WriteTempFile(name, bytes), &sink));
    int nCount = 0;
    EXPECT_EQ(0, pFile->GetIndexCount(-1, &nCount));
    for (int i = 0; i < nCount; ++i) {
        IndexInfo index = {};
        FrameInfo frame = {};
        EXPECT_EQ(0, pFile->GetFrameByIndex(i, &index, &frame));
        EXPECT_EQ(0, pFile->ReadFrame(&index, &frame)) << i;
        ParsedFrame p;
        p.info = frame;
        // A null or empty payload leaves the body empty. p.info still holds the raw pointers of
        // this read, so later checks must use the copied body.
        if (frame.pFrameBody != nullptr && frame.nFrameBodyLen > 0)
            p.body.assign(frame.pFrameBody, frame.pFrameBody + frame.nFrameBodyLen);
        read.push_back(p);
    }
    return read;
}

// 0 is a mark that PieceOf replaces by the input's own length, which differs per fixture. Pieces
// of 7 bytes spread even a 28-byte frame header over at least four calls.
const int kPieces[] = {0 /* whole */, 4096, 1000, 333, 7};

int PieceOf(int nPiece, const Bytes& bytes)
{
    return nPiece == 0 ? static_cast<int>(bytes.size()) : nPiece;
}

} // namespace

TEST(EndOfDataTest, SmallFormatsEndingInTheirLastFrame)
{
    const std::vector<AccessUnit> video = SourceVideo(30);
    const std::vector<Bytes> audio = SourceAudio(30);
    struct Case {
        const char* name;
        SmallFixture fixture;
        std::function<IStreamAnalzyer*()> makeStream;
        std::function<IFileAnalzyer*()> makeFile;
    };
    // Tdwy's writer puts a skip block at the end: taking it off leaves the
    // last picture (29 pictures: no audio behind the last) or the last audio
    // block (30 pictures) at the end.
    auto tdwyWithoutTrailer = [&](size_t nPictures) {
        SmallFixture f = BuildTdwy(std::vector<AccessUnit>(video.begin(), video.begin() + nPictures),
                                   audio);
        // Bytes and records are shortened together: the skip block has a record of its own, which
        // would otherwise be expected as a frame.
        f.bytes.resize(f.bytes.size() - CTdwyStream::kSkipLen);
        f.records.pop_back();
        return f;
    };
    // LangChi with a last audio frame shorter than the long header.
    SmallFixture langChi = BuildLangChi(video, audio);
    {
        const Bytes tail = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        // The header is seven 32-bit fields, the first big-endian and the rest little-endian,
        // ending in the payload length: 28 bytes plus 12 of payload make a 40-byte frame.
        PutBE32(&langChi.bytes, 0x000001B3);
        PutLE32(&langChi.bytes, 40 * 30);
        PutLE32(&langChi.bytes, 0);
        PutLE32(&langChi.bytes, 16);
        PutLE32(&langChi.bytes, 0);
        PutLE32(&langChi.bytes, 0);
        PutLE32(&langChi.bytes, static_cast<uint32_t>(tail.size()));
        Append(&langChi.bytes, tail);
        langChi.records.push_back({FRAME_TYPE_AUDIO, 0, tail});
    }
    const Case cases[] = {
        {"Tdwy ending in a picture", tdwyWithoutTrailer(29), [] { return new CTdwyStream(); },
         [] { return new CTdwyFile(); }},
        {"Tdwy ending in audio", tdwyWithoutTrailer(30), [] { return new CTdwyStream(); },
         [] { return new CTdwyFile(); }},
        {"LangChi ending in a short audio frame", langChi, [] { return new CLangChiStream(); },
         [] { return new CLangChiFile(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int nPiece : kPieces) {
            SCOPED_TRACE(nPiece);
            std::unique_ptr<IStreamAnalzyer> pParser(c.makeStream());
            ExpectBodies(c.fixture.records,
                         Parse(pParser.get(), c.fixture.bytes, PieceOf(nPiece, c.fixture.bytes)));
        }
        // The file class reads the whole file by itself, so one run per case is enough.
        std::unique_ptr<IFileAnalzyer> pFile(c.makeFile());
        ExpectBodies(c.fixture.records, IndexAll(pFile.get(), "end_of_data.bin", c.fixture.bytes));
    }
}

TEST(EndOfDataTest, IfvStreamGivesTheLastPicture)
{
    const std::vector<AccessUnit> video = SourceVideo(30);
    Bytes es;
    for (const AccessUnit& au : video)
        Append(&es, au.bytes);
    for (int nPiece : kPieces) {
        SCOPED_TRACE(nPiece);
        CIfvStream parser;
        // The pictures stand back to back and nothing follows the last one, so no next start code
        // marks its end.
        EXPECT_EQ(video.size(), Count(Parse(&parser, es, PieceOf(nPiece, es))).nVideo);
    }
}

TEST(EndOfDataTest, HikPsAndSsavGiveTheLastAudioBlock)
{
    const std::vector<AccessUnit> video = SourceVideo(30);
    const std::vector<Bytes> audio = SourceAudio(30);
    const HikPsStream ps = BuildHikPs(video, audio);
    const Bytes header(ps.bytes.begin(), ps.bytes.begin() + 40);
    // The same stream is cut at byte 40 into header and data for the wrapper, so both parsers must
    // reach the same totals.
    const Bytes ssav = BuildSsav(header, Bytes(ps.bytes.begin() + 40, ps.bytes.end()), 777);
    for (int nPiece : kPieces) {
        SCOPED_TRACE(nPiece);
        CHikPsStream hik;
        const Counts direct = Count(Parse(&hik, ps.bytes, PieceOf(nPiece, ps.bytes)));
        EXPECT_EQ(video.size(), direct.nVideo);
        EXPECT_EQ(audio.size(), direct.nAudio);
        CSsavStream wrapped;
        const Counts inSsav = Count(Parse(&wrapped, ssav, PieceOf(nPiece, ssav)));
        EXPECT_EQ(video.size(), inSsav.nVideo);
        EXPECT_EQ(audio.size(), inSsav.nAudio);
    }
    // No parser class is named here; ParseDetected gets just the bytes, and the frame totals are
    // what is compared.
    for (const Bytes* pBytes : {&ps.bytes, &ssav}) {
        int nType = 0;
        const Counts detected = Count(ParseDetected(*pBytes, 4096, &nType));
        EXPECT_EQ(video.size(), detected.nVideo);
        EXPECT_EQ(audio.size(), detected.nAudio);
    }
}
