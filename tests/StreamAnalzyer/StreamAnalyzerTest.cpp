// The stream analyser: buffering while the type is unknown, making the parser,
// handing it the key, and the frame queue. Parsers are spies (see
// StreamAnalyzerSpy.h) except where the real factory's answer matters.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "StreamAnalyzerSpy.h"
#include "StreamAnalzyer/StreamAnalyzer.h"

using namespace Kavro::StreamParser;
using KavroTest::CSpyAnalyzer;
using KavroTest::SpyLog;

namespace {

// Bytes the detector takes for a transport stream (a 0x47 every 188 bytes).
std::vector<uint8_t> TsLike(size_t nLen)
{
    std::vector<uint8_t> v(nLen, 0xFF);
    for (size_t i = 0; i < nLen; i += 188)
        v[i] = 0x47;
    return v;
}

// Bytes the detector takes for MP4 (two of "ftyp", "moov", "mdat").
std::vector<uint8_t> Mp4Like(size_t nLen)
{
    std::vector<uint8_t> v(nLen, 0x11);
    std::memcpy(&v[4], "ftyp", 4);
    std::memcpy(&v[1000], "moov", 4);
    return v;
}

std::vector<int> Drain(CStreamAnalyzer& a)
{
    std::vector<int> seq;
    FrameInfo frame;
    while (a.GetOneFrame(&frame) == PARSER_OK)
        seq.push_back(frame.nSequence);
    return seq;
}

std::vector<uint8_t> Remain(CStreamAnalyzer& a)
{
    uint8_t* p = nullptr;
    int n = -1;
    EXPECT_EQ(PARSER_OK, a.GetRemainData(&p, &n));
    return std::vector<uint8_t>(p, p + (p != nullptr ? n : 0));
}

class StreamAnalyzerTest : public ::testing::Test {
protected:
    SpyLog log;
    CSpyAnalyzer spy{&log};
};

TEST_F(StreamAnalyzerTest, TypeIsDetectedOnceEnoughBytesArrivedAndParsedFromTheFirstByte)
{
    ASSERT_EQ(PARSER_OK, spy.Init());
    std::vector<uint8_t> ts = TsLike(4096);
    EXPECT_EQ(PARSER_ERR_TYPE_UNKNOWN, spy.InputData(ts.data(), 4095));
    EXPECT_EQ(STREAM_TYPE_UNKNOWN, spy.GetStreamType());
    EXPECT_EQ(PARSER_ERR_TYPE_UNKNOWN, spy.GetLastError());
    EXPECT_EQ(0, log.nMade);

    EXPECT_EQ(PARSER_OK, spy.InputData(ts.data() + 4095, 1));
    EXPECT_EQ(STREAM_TYPE_TS, spy.GetStreamType());
    EXPECT_EQ(std::vector<int>{STREAM_TYPE_TS}, log.madeTypes);
    ASSERT_EQ(1u, log.passes.size());
    EXPECT_EQ(ts, log.passes[0]);
}

TEST_F(StreamAnalyzerTest, AboveOneMebibyteUndetectedOnlyTheLastFourBytesStay)
{
    ASSERT_EQ(PARSER_OK, spy.Init());
    std::vector<uint8_t> junk(CStreamAnalyzer::MAX_UNDETECTED + 1, 0x11);
    junk[junk.size() - 1] = 0x22;
    EXPECT_EQ(PARSER_ERR_TYPE_UNKNOWN, spy.InputData(junk.data(), static_cast<int>(junk.size())));
    EXPECT_EQ((std::vector<uint8_t>{0x11, 0x11, 0x11, 0x22}), Remain(spy));

    // Detection goes on with what follows; the parser sees the kept bytes first.
    std::vector<uint8_t> ts = TsLike(4096);
    EXPECT_EQ(PARSER_OK, spy.InputData(ts.data(), static_cast<int>(ts.size())));
    EXPECT_EQ(STREAM_TYPE_TS, spy.GetStreamType());
    ASSERT_EQ(1u, log.passes.size());
    EXPECT_EQ(4u + ts.size(), log.passes[0].size());
}

TEST(StreamAnalyzerFactoryTest, TypeWithoutStreamParserAcceptsAndDropsInput)
{
    CStreamAnalyzer a(1 << 20);
    ASSERT_EQ(PARSER_OK, a.Init());
    std::vector<uint8_t> mp4 = Mp4Like(5000);
    EXPECT_EQ(PARSER_OK, a.InputData(mp4.data(), static_cast<int>(mp4.size())));
    EXPECT_EQ(STREAM_TYPE_MP4, a.GetStreamType());
    EXPECT_FALSE(a.HasParser());
    EXPECT_EQ(PARSER_OK, a.InputData(mp4.data(), 1000));
    FrameInfo frame;
    EXPECT_EQ(PARSER_ERR_LIST_EMPTY, a.GetOneFrame(&frame));
    EXPECT_EQ(PARSER_ERR_TYPE_UNKNOWN, a.Flush());
    EXPECT_TRUE(Remain(a).empty());
    EXPECT_FALSE(a.SetParam("rtp_payload_type", 96, 0));
}

TEST_F(StreamAnalyzerTest, PresetTypeMakesTheParserAtTheFirstInputWithoutDetection)
{
    ASSERT_EQ(PARSER_OK, spy.SetStreamType(STREAM_TYPE_RTP));
    uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    EXPECT_EQ(PARSER_OK, spy.InputData(bytes, sizeof(bytes)));
    EXPECT_EQ(STREAM_TYPE_RTP, spy.GetStreamType());
    EXPECT_EQ(std::vector<int>{STREAM_TYPE_RTP}, log.madeTypes);
    ASSERT_EQ(1u, log.passes.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 10), log.passes[0]);
    EXPECT_EQ(PARSER_OK, spy.InputData(bytes, 3));
    EXPECT_EQ(1, log.nMade);
}

TEST_F(StreamAnalyzerTest, KeyIsHandedToTheParserBeforeEveryPass)
{
    ASSERT_EQ(PARSER_OK, spy.SetStreamType(STREAM_TYPE_QJAV));
    uint8_t bytes[8] = {};
    spy.InputData(bytes, sizeof(bytes));
    const std::vector<uint8_t> key = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_EQ(PARSER_OK, spy.SetKey(1, key.data(), static_cast<int>(key.size())));
    spy.InputData(bytes, sizeof(bytes));
    spy.InputData(bytes, sizeof(bytes));
    // A key with missing bytes is refused and the kept one stays.
    EXPECT_EQ(PARSER_ERR_PARAM, spy.SetKey(2, nullptr, 16));
    EXPECT_EQ(PARSER_ERR_PARAM, spy.SetKey(2, key.data(), -1));
    spy.InputData(bytes, sizeof(bytes));
    // An empty key clears it.
    EXPECT_EQ(PARSER_OK, spy.SetKey(0, nullptr, 0));
    spy.InputData(bytes, sizeof(bytes));

    ASSERT_EQ(5u, log.keys.size());
    EXPECT_EQ(0, log.keys[0].first);
    EXPECT_TRUE(log.keys[0].second.empty());
    for (int i = 1; i <= 3; ++i) {
        EXPECT_EQ(1, log.keys[i].first);
        EXPECT_EQ(key, log.keys[i].second);
    }
    EXPECT_EQ(0, log.keys[4].first);
    EXPECT_TRUE(log.keys[4].second.empty());
}

// A key the parser refuses used to be ignored; it is reported after the pass
// (whose frames are queued all the same). Clearing the key is no refusal.
TEST_F(StreamAnalyzerTest, KeyTheParserRefusesIsReportedAfterThePass)
{
    log.nFramesPerPass = 1;
    log.nKeyResult = PARSER_ERR_PARAM;
    ASSERT_EQ(PARSER_OK, spy.SetStreamType(STREAM_TYPE_QJAV));
    uint8_t bytes[8] = {};
    EXPECT_EQ(PARSER_OK, spy.InputData(bytes, sizeof(bytes))); // no key set
    const uint8_t key[16] = {1};
    ASSERT_EQ(PARSER_OK, spy.SetKey(2, key, sizeof(key)));
    EXPECT_EQ(PARSER_ERR_PARAM, spy.InputData(bytes, sizeof(bytes)));
    EXPECT_EQ(PARSER_ERR_PARAM, spy.GetLastError());
    EXPECT_EQ(1, spy.GetQueuedCount());
    for (int nType : {0, 1}) {
        ASSERT_EQ(PARSER_OK, spy.SetKey(nType, nullptr, 0)); // no bytes: no key of any type
        EXPECT_EQ(PARSER_OK, spy.InputData(bytes, sizeof(bytes)));
    }

    // An AES key of a length the cipher refuses is refused when set.
    log.nKeyResult = PARSER_OK;
    ASSERT_EQ(PARSER_OK, spy.SetKey(1, key, 16));
    for (int nLen : {1, 8, 15, 17, 20, 31, 33, 64}) {
        std::vector<uint8_t> bad(static_cast<size_t>(nLen), 7);
        EXPECT_EQ(PARSER_ERR_PARAM, spy.SetKey(1, bad.data(), nLen)) << nLen;
    }
    EXPECT_EQ(PARSER_OK, spy.InputData(bytes, sizeof(bytes)));
    EXPECT_EQ(std::vector<uint8_t>(key, key + 16), log.keys.back().second); // the good key stayed
}

TEST_F(StreamAnalyzerTest, QueueHoldsTheFramesOfTheLastInputOnly)
{
    log.nFramesPerPass = 3;
    log.nFlushFrames = 2;
    ASSERT_EQ(PARSER_OK, spy.SetStreamType(STREAM_TYPE_RAW_H264));
    uint8_t bytes[16] = {};

    spy.InputData(bytes, sizeof(bytes)); // frames 1..3, never fetched
    spy.InputData(bytes, sizeof(bytes)); // frames 4..6
    EXPECT_EQ(3, spy.GetQueuedCount());
    EXPECT_EQ((std::vector<int>{4, 5, 6}), Drain(spy));
    FrameInfo frame;
    EXPECT_EQ(PARSER_ERR_LIST_EMPTY, spy.GetOneFrame(&frame));
    EXPECT_EQ(PARSER_ERR_PARAM, spy.GetOneFrame(nullptr));

    // A flush keeps the frames not fetched yet and queues its own behind them.
    spy.InputData(bytes, sizeof(bytes)); // frames 7..9
    ASSERT_EQ(PARSER_OK, spy.GetOneFrame(&frame));
    EXPECT_EQ(7, frame.nSequence);
    EXPECT_EQ(PARSER_OK, spy.Flush());
    EXPECT_EQ((std::vector<int>{8, 9, 10, 11}), Drain(spy));
}

// Flush used to drop the frames not fetched yet, because the parser's flush
// pass frees or refills what they point into. They stay, with their bytes.
TEST_F(StreamAnalyzerTest, FlushKeepsTheBytesOfTheFramesNotFetchedYet)
{
    log.nFramesPerPass = 2;
    log.nFlushFrames = 1;
    log.bOwnCopies = true;
    ASSERT_EQ(PARSER_OK, spy.SetStreamType(STREAM_TYPE_RAW_H264));
    uint8_t bytes[16] = {};
    spy.InputData(bytes, sizeof(bytes)); // frames 1 and 2
    ASSERT_EQ(PARSER_OK, spy.Flush());   // frame 3
    ASSERT_EQ(PARSER_OK, spy.Flush());   // frame 4; 1 and 2 are not copied twice
    FrameInfo frame;
    for (int nSequence = 1; nSequence <= 4; ++nSequence) {
        ASSERT_EQ(PARSER_OK, spy.GetOneFrame(&frame));
        EXPECT_EQ(nSequence, frame.nSequence);
        ASSERT_EQ(8, frame.nFrameLen);
        EXPECT_EQ(std::vector<uint8_t>(8, static_cast<uint8_t>(nSequence)),
                  std::vector<uint8_t>(frame.pFrame, frame.pFrame + 8));
        EXPECT_EQ(frame.pFrame + 2, frame.pFrameBody); // the body stays inside the frame
        EXPECT_EQ(4, frame.nFrameBodyLen);
        if (nSequence == 1)
            spy.Flush(); // a flush between fetches keeps the rest as well
    }
    EXPECT_EQ(PARSER_OK, spy.GetOneFrame(&frame)); // the flush between fetches gave frame 5
    EXPECT_EQ(5, frame.nSequence);
    EXPECT_EQ(PARSER_ERR_LIST_EMPTY, spy.GetOneFrame(&frame));
}

TEST_F(StreamAnalyzerTest, ClearDropsQueueAndBufferedBytesButKeepsParserAndType)
{
    log.nFramesPerPass = 2;
    log.nKeep = 5;
    ASSERT_EQ(PARSER_OK, spy.SetStreamType(STREAM_TYPE_RAW_H264));
    uint8_t bytes[16] = {};
    spy.InputData(bytes, sizeof(bytes));
    EXPECT_EQ(5u, Remain(spy).size());
    EXPECT_EQ(PARSER_OK, spy.Clear());
    EXPECT_EQ(0, spy.GetQueuedCount());
    EXPECT_TRUE(Remain(spy).empty());
    EXPECT_TRUE(spy.HasParser());
    EXPECT_EQ(STREAM_TYPE_RAW_H264, spy.GetStreamType());
    spy.InputData(bytes, 4);
    ASSERT_EQ(2u, log.passes.size());
    EXPECT_EQ(4u, log.passes[1].size()); // the 5 kept bytes are gone
    EXPECT_EQ(1, log.nMade);
}

TEST_F(StreamAnalyzerTest, FailedParserInitIsRetriedOverTheSameBytes)
{
    log.nFailInits = 1;
    ASSERT_EQ(PARSER_OK, spy.SetStreamType(STREAM_TYPE_RAW_H264));
    uint8_t first[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    uint8_t second[5] = {2, 2, 2, 2, 2};
    EXPECT_EQ(PARSER_ERR_NO_MEMORY, spy.InputData(first, sizeof(first)));
    EXPECT_EQ(PARSER_ERR_NO_MEMORY, spy.GetLastError());
    EXPECT_FALSE(spy.HasParser());
    EXPECT_EQ(PARSER_OK, spy.InputData(second, sizeof(second)));
    EXPECT_EQ(2, log.nInits);
    ASSERT_EQ(1u, log.passes.size());
    EXPECT_EQ(15u, log.passes[0].size());
}

TEST_F(StreamAnalyzerTest, FailuresAreReturnedAndRecorded)
{
    log.nParseResult = PARSER_ERR_PARAM;
    ASSERT_EQ(PARSER_OK, spy.SetStreamType(STREAM_TYPE_RAW_H264));
    EXPECT_EQ(PARSER_ERR_NO_MEMORY, spy.InputData(nullptr, 5));
    EXPECT_EQ(PARSER_ERR_NO_MEMORY, spy.GetLastError());
    EXPECT_TRUE(log.passes.empty());

    uint8_t bytes[4] = {};
    EXPECT_EQ(PARSER_ERR_PARAM, spy.InputData(bytes, sizeof(bytes)));
    EXPECT_EQ(PARSER_ERR_PARAM, spy.GetLastError());

    int n = 0;
    EXPECT_EQ(PARSER_OK, spy.Clear());
    EXPECT_EQ(PARSER_ERR_PARAM, spy.GetRemainData(nullptr, &n));
    EXPECT_EQ(PARSER_ERR_PARAM, spy.GetLastError());
}

TEST_F(StreamAnalyzerTest, ParamsMakeTheParserWhenNoneExistsYet)
{
    log.known["rtp_frame_rate"] = 25;
    ASSERT_EQ(PARSER_OK, spy.SetStreamType(STREAM_TYPE_RTP));
    EXPECT_TRUE(spy.SetParam("rtp_payload_type", 96, 0));
    EXPECT_EQ(std::vector<int>{STREAM_TYPE_RTP}, log.madeTypes);
    int64_t nValue = 0;
    EXPECT_TRUE(spy.GetParam("rtp_frame_rate", &nValue));
    EXPECT_EQ(25, nValue);
    EXPECT_FALSE(spy.GetParam("rtp_channel_id", &nValue));
    EXPECT_EQ(1, log.nMade);
    ASSERT_EQ(1u, log.setParams.size());
    EXPECT_EQ("rtp_payload_type", log.setParams[0].first);
    EXPECT_EQ(96, log.setParams[0].second);

    // The parser made here is the one the input goes to.
    uint8_t bytes[4] = {};
    EXPECT_EQ(PARSER_OK, spy.InputData(bytes, sizeof(bytes)));
    EXPECT_EQ(1, log.nMade);
}

TEST_F(StreamAnalyzerTest, ParamsWhileTheTypeIsUnknownFailWithFifteen)
{
    ASSERT_EQ(PARSER_OK, spy.Init());
    EXPECT_FALSE(spy.SetParam("rtp_payload_type", 96, 0));
    EXPECT_EQ(PARSER_ERR_TYPE_UNKNOWN, spy.GetLastError());
    int64_t nValue = 7;
    EXPECT_FALSE(spy.GetParam("rtp_payload_type", &nValue));
    EXPECT_EQ(7, nValue);

    // Asking again does not scan the same bytes twice: a rule counting
    // sightings ("ftyp"/"moov"/"mdat", second sighting) must not fire on one.
    std::vector<uint8_t> once(5000, 0x11);
    std::memcpy(&once[100], "ftyp", 4);
    EXPECT_EQ(PARSER_ERR_TYPE_UNKNOWN, spy.InputData(once.data(), static_cast<int>(once.size())));
    EXPECT_FALSE(spy.SetParam("rtp_payload_type", 96, 0));
    EXPECT_EQ(STREAM_TYPE_UNKNOWN, spy.GetStreamType());
    EXPECT_EQ(0, log.nMade);
}

} // namespace
