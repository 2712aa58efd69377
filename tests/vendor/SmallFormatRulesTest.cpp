// The small recorder formats' own rules: damaged headers and lengths that
// must not stall or reach a codec parser, Dali's layouts and dates, HengYi's
// file header, Tdwy's and H3c's audio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

#include "SmallFormatFixture.h"
#include "vendor/DaliStream.h"
#include "vendor/H3cStream.h"
#include "vendor/HengYiStream.h"
#include "vendor/HuangHeStream.h"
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

// Lays out one Sanli frame: code at byte 0, payload length at byte 4, flag at byte 15, payload
// from byte 32. A negative nLen stores the true length; any other value is stored as given, so a
// test can make the header disagree with the bytes behind it. A 40-byte payload makes a 72-byte
// frame.
Bytes SanliFrame(const Bytes& payload, uint8_t byFlag = 1, int64_t nLen = -1)
{
    Bytes b;
    PutBE32(&b, 0x000D5354);
    PutLE32(&b, static_cast<uint32_t>(nLen < 0 ? static_cast<int64_t>(payload.size()) : nLen));
    b.resize(15, 0);
    b.push_back(byFlag);
    b.resize(32, 0);
    Append(&b, payload);
    return b;
}

// The size field at byte 4 counts everything behind itself: the last 8 bytes of the 16-byte header
// and the payload. For 40 payload bytes it holds 48 and the frame has 56. A negative nSize again
// means the true value.
Bytes LvffFrame(const Bytes& payload, int64_t nSize = -1)
{
    Bytes b = {'0', '0', 'd', 'c'};
    PutLE32(&b,
            static_cast<uint32_t>(nSize < 0 ? static_cast<int64_t>(payload.size()) + 8 : nSize));
    b.resize(16, 0);
    Append(&b, payload);
    return b;
}

// The size field is 12 less than the whole frame, since it covers the payload and 32 of the 44
// header bytes. For 40 payload bytes it holds 72 and the frame has 84.
Bytes HuangHeFrame(const Bytes& payload, int64_t nSize = -1)
{
    Bytes b;
    PutBE32(&b, 0x0000010B);
    PutLE32(&b,
            static_cast<uint32_t>(nSize < 0 ? static_cast<int64_t>(payload.size()) + 32 : nSize));
    b.resize(44, 0);
    Append(&b, payload);
    return b;
}

// The kind follows the code at byte 4. The length at byte 14 counts the 4 header bytes behind it
// and the payload, so 40 payload bytes store 44 in a 62-byte frame.
Bytes HengYiFrame(uint8_t byKind, const Bytes& payload, int64_t nRest = -1)
{
    Bytes b;
    PutBE32(&b, 0x000001C7);
    b.push_back(byKind);
    b.resize(14, 0);
    PutLE32(&b,
            static_cast<uint32_t>(nRest < 0 ? static_cast<int64_t>(payload.size()) + 4 : nRest));
    b.resize(22, 0);
    Append(&b, payload);
    return b;
}

// nOne is the second header word, which must be 1 for the parser to accept the frame. The length
// at byte 16 counts the payload alone, so 40 bytes behind the 24-byte header make 64.
Bytes Pu8000Frame(uint32_t nOne, const Bytes& payload)
{
    Bytes b;
    PutLE32(&b, 1);
    PutLE32(&b, nOne);
    b.resize(16, 0);
    PutLE32(&b, static_cast<uint32_t>(payload.size()));
    b.push_back(0);
    b.push_back(5);
    b.resize(24, 0);
    Append(&b, payload);
    return b;
}

// Puts the parts end to end with nothing between them, so an expected record length can be checked
// by adding up part sizes.
Bytes Join(const std::vector<Bytes>& parts)
{
    Bytes b;
    for (const Bytes& p : parts)
        Append(&b, p);
    return b;
}

// What one record must report. For a bad record nFrameLen is the stretch of bytes reported as
// damaged, which can span more than one built frame.
struct Expected {
    int nState;
    int nFrameLen;
};

} // namespace

TEST(SmallFormatRulesTest, DamagedHeadersAndLengths)
{
    // The filler byte occurs in none of the frame codes used here, so a parser that searches for
    // the next code can find it only where a builder put one.
    const Bytes payload(40, 0x11);
    const Bytes good = SanliFrame(payload);
    Bytes brokenCode = SanliFrame(payload);
    Bytes second = SanliFrame(payload);
    second[1] = 0x0E; // the second frame's code is damaged
    const Bytes mdvrxShort =
        Join({{'0', '0', 'd', 'c'}, Bytes(116, 0), {'0', '1', 'd', 'c'}, Bytes(200, 0x22)});
    struct Case {
        const char* name;
        // A factory rather than a parser, because a parser keeps state between inputs and each
        // piece size has to start with a new one.
        std::function<IStreamAnalzyer*()> make;
        Bytes bytes;
        std::vector<Expected> records;
    };
    const int nGood = static_cast<int>(good.size());
    // Most bad records run up to the next intact code. With the second Sanli code damaged, the
    // first frame's length no longer leads to a code, so both frames become one bad record of 2 *
    // 72 = 144 bytes. In the Zwsj row the bad record takes in the SKIP block: 8 + 40 + 12 = 60.
    // Pu8000 differs: only the 8 bytes of the two words are reported, and the 56 bytes left before
    // the next frame give no record.
    const Case cases[] = {
        {"Sanli flag 2 runs to the next code",
         [] { return new CSanliStream(); },
         Join({SanliFrame(payload, 2), good}),
         {{PARSE_STATE_BAD_HEADER, nGood}, {PARSE_STATE_OK, nGood}}},
        {"Sanli damaged next code: bad up to the next intact code",
         [] { return new CSanliStream(); },
         Join({good, second, good}),
         {{PARSE_STATE_BAD_HEADER, 2 * nGood}, {PARSE_STATE_OK, nGood}}},
        {"Sanli length beyond any frame does not wait",
         [] { return new CSanliStream(); },
         Join({SanliFrame(payload, 1, 0x7FFFFFF0), good}),
         {{PARSE_STATE_BAD_HEADER, nGood}, {PARSE_STATE_OK, nGood}}},
        {"Lvff size under 8",
         [] { return new CLvffStream(); },
         Join({LvffFrame(payload, 4), LvffFrame(payload)}),
         {{PARSE_STATE_BAD_HEADER, 56}, {PARSE_STATE_OK, 56}}},
        {"HuangHe size under 32",
         [] { return new CHuangHeStream(); },
         Join({HuangHeFrame(payload, 10), HuangHeFrame(payload)}),
         {{PARSE_STATE_BAD_HEADER, 84}, {PARSE_STATE_OK, 84}}},
        {"HengYi rest under 4",
         [] { return new CHengYiStream(); },
         Join({HengYiFrame(1, payload, 2), HengYiFrame(1, payload)}),
         {{PARSE_STATE_BAD_HEADER, 62}, {PARSE_STATE_OK, 62}}},
        {"HengYi unknown kind",
         [] { return new CHengYiStream(); },
         Join({HengYiFrame(3, payload), HengYiFrame(8, payload)}),
         {{PARSE_STATE_BAD_HEADER, 62}, {PARSE_STATE_OK, 62}}},
        {"Mdvrx I frame ending inside its header",
         [] { return new CMdvrxStream(); },
         mdvrxShort,
         {{PARSE_STATE_BAD_HEADER, 120}, {PARSE_STATE_OK, 204}}},
        {"Pu8000 second word 2 passes 8 bytes",
         [] { return new CPu8000Stream(); },
         Join({Pu8000Frame(2, payload), Pu8000Frame(1, payload)}),
         {{PARSE_STATE_BAD_HEADER, 8}, {PARSE_STATE_OK, 64}}},
        {"Zwsj frame ended by SKIP",
         [] { return new CZwsjStream(); },
         Join({{'J', 'V', 'S', 1},
               Bytes(4, 0),
               payload,
               {'S', 'K', 'I', 'P'},
               Bytes(8, 0),
               {'J', 'V', 'S', 2},
               Bytes(4, 0),
               payload}),
         {{PARSE_STATE_BAD_HEADER, 60}, {PARSE_STATE_OK, 48}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Once in one piece, then in pieces of 7 bytes, shorter than any header here, so each
        // header arrives split. Both runs must give the same records, which shows that the result
        // does not depend on the input cuts.
        for (int nPiece : {static_cast<int>(c.bytes.size()), 7}) {
            SCOPED_TRACE(nPiece);
            std::unique_ptr<IStreamAnalzyer> pParser(c.make());
            const std::vector<ParsedFrame> frames = Parse(pParser.get(), c.bytes, nPiece);
            // Must be an ASSERT: the loop below indexes c.records by the parsed frame's number.
            ASSERT_EQ(c.records.size(), frames.size());
            for (size_t k = 0; k < frames.size(); ++k) {
                EXPECT_EQ(c.records[k].nState, frames[k].info.nParseState) << k;
                EXPECT_EQ(c.records[k].nFrameLen, frames[k].info.nFrameLen) << k;
                // The width is filled in from the elementary stream, so 0 means that the damaged
                // bytes were not decoded.
                if (c.records[k].nState != PARSE_STATE_OK) {
                    EXPECT_EQ(0, frames[k].info.nWidth) << "no codec parser saw a damaged frame";
                }
            }
        }
    }
}

TEST(SmallFormatRulesTest, DaliLayoutsAndDates)
{
    // The expected calendar fields below are UTC. With another zone in the environment a
    // conversion to local time would shift the hour and perhaps the day. The setting stays in
    // force for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    const std::vector<AccessUnit> video = SourceVideo(3);
    const SmallFixture h264 = BuildDali(video);
    // Drops the 7 characters of "DALI264", so the layout has to be recognised from the first frame
    // header alone.
    const Bytes noMarker(h264.bytes.begin() + 7, h264.bytes.end());
    // The filler payloads are no real MPEG-4, so the encode type expected below has to come from
    // the layout. Flags 0 and 1 are both valid.
    const Bytes mpeg4 = Join({{'D', 'A', 'L', 'I', 'M', 'P', '4'},
                              DaliMpeg4Header(0, 20),
                              Bytes(20, 0x33),
                              DaliMpeg4Header(1, 10),
                              Bytes(10, 0x44)});
    // Pieces of 1 and 3 bytes split the file marker and every frame header.
    for (int nPiece : {1, 3, 4096}) {
        SCOPED_TRACE(nPiece);
        for (const Bytes* pBytes : {&h264.bytes, &noMarker}) {
            CDaliStream parser;
            const std::vector<ParsedFrame> frames = Parse(&parser, *pBytes, nPiece);
            ASSERT_EQ(3u, frames.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                const FrameInfo& f = frames[i].info;
                EXPECT_EQ(2, f.nEncodeType);
                // The time stamp comes from the fraction alone, at 10 per unit: picture 2 has 20,
                // while its two whole seconds show only in the date, as second 32.
                EXPECT_EQ(static_cast<int>(i) * 10, f.nTimeStamp);
                EXPECT_EQ(2021, f.stDateTime.nYear);
                EXPECT_EQ(6, f.stDateTime.nMonth);
                EXPECT_EQ(15, f.stDateTime.nDay);
                EXPECT_EQ(10, f.stDateTime.nHour);
                EXPECT_EQ(20, f.stDateTime.nMinute);
                EXPECT_EQ(30 + static_cast<int>(i), f.stDateTime.nSecond);
                // The 24 bytes are the H.264 layout's frame header. The file marker is not counted
                // in the first frame, so both inputs give the same lengths.
                EXPECT_EQ(video[i].bytes.size() + 24, static_cast<size_t>(f.nFrameLen));
            }
            EXPECT_EQ(320, frames[0].info.nWidth);
        }
        CDaliStream parser;
        const std::vector<ParsedFrame> frames = Parse(&parser, mpeg4, nPiece);
        EXPECT_EQ(CDaliStream::LAYOUT_MPEG4, parser.GetLayout());
        ASSERT_EQ(2u, frames.size());
        EXPECT_EQ(1, frames[0].info.nEncodeType);
        EXPECT_EQ(Bytes(20, 0x33), frames[0].body) << "16-byte header";
        EXPECT_EQ(Bytes(10, 0x44), frames[1].body);
    }
    // A flag above 1 makes a bad frame whose payload is the rest behind the header.
    const Bytes bad = Join(
        {DaliH264Header(5, 0, 0, 8), Bytes(30, 0x55), DaliH264Header(0, 0, 0, 4), Bytes(4, 0)});
    CDaliStream parser;
    const std::vector<ParsedFrame> frames = Parse(&parser, bad, 4096);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(PARSE_STATE_BAD_HEADER, frames[0].info.nParseState);
    // The stated length of 8 is ignored once the flag is bad. The frame runs to the next header
    // instead: 24 + 30 = 54 bytes.
    EXPECT_EQ(54, frames[0].info.nFrameLen);
    EXPECT_EQ(30, frames[0].info.nFrameBodyLen);
}

TEST(SmallFormatRulesTest, HengYiFileHeader)
{
    const std::vector<AccessUnit> video = SourceVideo(4);
    const std::vector<Bytes> audio = SourceAudio(2);
    // The same stream with and without its file header shows which values come from that header
    // and which the parser supplies itself.
    for (bool bHeader : {true, false}) {
        SCOPED_TRACE(bHeader);
        const SmallFixture f = BuildHengYi(video, audio, bHeader);
        for (int nPiece : {5, 4096}) {
            CHengYiStream parser;
            const std::vector<ParsedFrame> frames = Parse(&parser, f.bytes, nPiece);
            ASSERT_EQ(f.records.size(), frames.size());
            for (const ParsedFrame& p : frames) {
                if (p.info.nFrameType == FRAME_TYPE_VIDEO) {
                    // Compares two truth values: with the file header the rate must be 30, without
                    // it any rate but 30 passes.
                    EXPECT_EQ(bHeader, p.info.nFrameRate == 30)
                        << "else the rate of the elementary stream";
                } else {
                    // The sample rate is known only from the file header and stays 0 without it.
                    // Channels and bits per sample are the same either way.
                    EXPECT_EQ(bHeader ? 8000 : 0, p.info.nSampleRate);
                    EXPECT_EQ(1, p.info.nChannels);
                    EXPECT_EQ(16, p.info.nBitsPerSample);
                }
            }
        }
    }
}

TEST(SmallFormatRulesTest, AudioOfTdwyAndH3c)
{
    const std::vector<AccessUnit> video = SourceVideo(4);
    const std::vector<Bytes> audio = SourceAudio(2);
    CTdwyStream tdwy;
    int nAudio = 0;
    int nSkip = 0;
    // Four pictures give two audio blocks, one behind every second picture. An audio record counts
    // its 4-byte header: 320 + 4 = 324.
    for (const ParsedFrame& p : Parse(&tdwy, BuildTdwy(video, audio).bytes, 4096)) {
        if (p.info.nFrameType == FRAME_TYPE_AUDIO) {
            ++nAudio;
            EXPECT_EQ(ENCODE_AUDIO_G711A, p.info.nEncodeType);
            EXPECT_EQ(8000, p.info.nSampleRate);
            EXPECT_EQ(320, p.info.nFrameBodyLen);
            EXPECT_EQ(324, p.info.nFrameLen);
        } else if (p.info.nFrameType == FRAME_TYPE_NONE) {
            ++nSkip;
            EXPECT_EQ(48, p.info.nFrameLen);
        }
    }
    EXPECT_EQ(2, nAudio);
    // One skip record for each picture; the additional block that the fixture puts at its end must
    // not raise the count.
    EXPECT_EQ(4, nSkip);

    CH3cStream h3c;
    nAudio = 0;
    // Only audio is checked here; the pictures, which arrive in pieces, are passed over.
    for (const ParsedFrame& p : Parse(&h3c, BuildH3c(video, audio).bytes, 4096)) {
        if (p.info.nFrameType != FRAME_TYPE_AUDIO)
            continue;
        ++nAudio;
        EXPECT_EQ(8000, p.info.nSampleRate);
        EXPECT_EQ(16, p.info.nBitsPerSample);
        EXPECT_EQ(1, p.info.nChannels);
        EXPECT_EQ(320, p.info.nFrameLen) << "the record is the payload alone";
    }
    EXPECT_EQ(2, nAudio);
}
