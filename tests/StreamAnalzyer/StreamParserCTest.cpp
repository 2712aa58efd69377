// The parser's interface header used from C: StreamParserC.c is compiled as
// C11 into this program and runs a stream session through the functions.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "StreamAnalzyer/StreamParser.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;

extern "C" {
// Repeats the struct in StreamParserC.c, since the two files share no header for it. Fields must
// keep the same order and types: the compiler can't compare the two, and a mismatch would make the
// C side write to wrong offsets.
struct KavroCSession {
    int nCreated;
    int nInputResult;
    int nType;
    int nVideoFrames;
    uint32_t nSum;
    int nFlushResult;
    int nTypeSupport;
    int nNoFile;
};
// Writes at most nMax values but returns the full count, so a list that has grown on one side
// shows up in the return value.
int KavroCRecordLayout(size_t* pnValues, int nMax);
// nPiece must be above zero, or the feeding loop never advances.
void KavroCStreamSession(uint8_t* pData, int nLen, int nPiece, KavroCSession* pSession);
}

// A record laid out differently in C would hand C callers garbage.
TEST(ParserCInterfaceTest, RecordsHaveTheSameLayoutInC)
{
    // Compared by position, so a new entry goes at the same place in the C array.
    const std::vector<size_t> expected = {
        sizeof(FrameInfo),
        offsetof(FrameInfo, stDateTime),
        offsetof(FrameInfo, nTimeStamp),
        offsetof(FrameInfo, nEncryptType),
        offsetof(FrameInfo, pExt9CData),
        offsetof(FrameInfo, pExtB0Data),
        offsetof(FrameInfo, pCodecData),
        offsetof(FrameInfo, pExtB1Data),
        offsetof(FrameInfo, nFrameRateNum),
        offsetof(FrameInfo, nFrameRateDen),
        sizeof(FrameDateTime),
        sizeof(IndexInfo),
        offsetof(IndexInfo, nIndex),
        sizeof(ParseStatistics),
        offsetof(ParseStatistics, nMaxFrameLen),
        sizeof(RtpParserParam),
        offsetof(RtpParserParam, nFrameRate),
        sizeof(ParserInitParam),
        offsetof(ParserInitParam, hModule),
    };
    std::vector<size_t> fromC(expected.size() + 1, 0);
    ASSERT_EQ(static_cast<int>(expected.size()),
              KavroCRecordLayout(fromC.data(), static_cast<int>(fromC.size())));
    // With 19 entries the buffer has 20 slots; the unused last one must go before whole vectors
    // are compared.
    fromC.resize(expected.size());
    EXPECT_EQ(expected, fromC);
}

// A C program drives a whole raw H.264 recording through the functions.
TEST(ParserCInterfaceTest, CCallerGetsEveryFrame)
{
    const std::string path = KavroTest::makeMedia(
        "capi_c.h264", {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=1", "-c:v",
                        "libx264", "-f", "h264"});
    ASSERT_FALSE(path.empty());
    bool ok = false;
    std::vector<uint8_t> bytes = KavroTest::readFile(path, &ok);
    ASSERT_TRUE(ok);
    const std::vector<std::string> lines =
        KavroTest::ffprobeLines(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                       "stream=nb_read_frames"});
    ASSERT_FALSE(lines.empty());

    // Zeroed because the C side adds to nVideoFrames and nSum without resetting them.
    KavroCSession session = {};
    KavroCStreamSession(bytes.data(), static_cast<int>(bytes.size()), 4096, &session);
    // Also 0 when the error text lookup at the end of the session fails.
    EXPECT_EQ(1, session.nCreated);
    EXPECT_EQ(0, session.nNoFile);
    EXPECT_EQ(PARSER_OK, session.nInputResult);
    EXPECT_EQ(PARSER_OK, session.nFlushResult);
    EXPECT_EQ(STREAM_TYPE_RAW_H264, session.nType);
    EXPECT_EQ(TYPE_SUPPORT_BOTH, session.nTypeSupport);
    // The reference is ffprobe's count of decoded frames.
    EXPECT_EQ(std::stoi(lines[0]), session.nVideoFrames);
    // Stays 0 if every frame pointer was null.
    EXPECT_NE(0u, session.nSum);
}
