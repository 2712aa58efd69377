// The parser's C interface in stream mode: handles, error and type-support
// tables, RTP parameters, and whole recordings made by ffmpeg fed in pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "FileAnalzyer/SPModule.h"
#include "QJAVFixture.h"
#include "StreamAnalyzerSpy.h"
#include "StreamAnalzyer/HandleMgr.h"
#include "StreamAnalzyer/StreamParser.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using KavroTest::CSpyAnalyzer;
using KavroTest::SpyLog;

namespace {

// ------------------------------------------------------------------ tables

TEST(ParserErrorTextTest, EveryCodeHasItsText)
{
    struct Row {
        int nCode;
        const char* pszText;
    };
    // The texts run from 0 to 17. 18 is the first code past them, and it shares one text with the
    // negative and extreme codes, so an index taken without a range check on both sides would show
    // up here.
    const Row rows[] = {
        {0, "Success!"},
        {1, "Invalid handle!"},
        {2, "File type no supported!"},
        {3, "Stream type no supported!"},
        {4, "Create thread failed!"},
        {5, "Close thread failed!"},
        {6, "Null parameters"},
        {7, "Index out of range"},
        {8, "File size is 0"},
        {9, "File bad formatted!"},
        {10, "File read error!"},
        {11, "File open error!"},
        {12, "Buffer inside dll is overflow!"},
        {13, "System is out of memory!"},
        {14, "list is empty"},
        {15, "IVS version is wrong!"},
        {16, "IVS object count out of range!"},
        {17, "IVS parse type is not supported!"},
        {18, "Unknown error!"},
        {-1, "Unknown error!"},
        {INT_MAX, "Unknown error!"},
        {INT_MIN, "Unknown error!"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.nCode);
        // Cleared for each row, so a call that returns 0 without storing a text cannot pass with
        // the pointer left by the row before.
        const char* pszText = nullptr;
        // Returns 0 even for a code it does not know; only the text tells the caller that the code
        // is unknown.
        EXPECT_EQ(0, ParserGetErrorText(row.nCode, &pszText));
        ASSERT_NE(nullptr, pszText);
        EXPECT_STREQ(row.pszText, pszText);
    }
    // 6 is the code whose text above is "Null parameters". The other tests expect it as well when
    // a required pointer is null.
    EXPECT_EQ(6, ParserGetErrorText(0, nullptr));
}

TEST(ParserTypeSupportTest, ModesOfEveryType)
{
    // The promised modes; every type not listed answers 0.
    std::vector<int> expected(300, 0);
    // Each row is {type, modes}. {5, 1} puts 1 into expected[5], while type 2 has no row and keeps
    // the 0 it was filled with. A new type needs a row here, or the loop below expects 0 for it.
    const int rows[][2] = {
        {1, 3},   {3, 3},   {4, 3},   {5, 1},   {6, 3},   {7, 1},   {8, 3},   {9, 2},   {10, 2},
        {11, 3},  {12, 1},  {13, 3},  {14, 3},  {15, 2},  {16, 3},  {17, 3},  {18, 3},  {19, 2},
        {20, 1},  {21, 3},  {22, 3},  {23, 3},  {24, 3},  {25, 3},  {26, 3},  {27, 2},  {28, 1},
        {29, 3},  {30, 1},  {31, 3},  {129, 3}, {130, 3}, {131, 3}, {132, 3}, {133, 3}, {134, 3},
        {135, 1}, {137, 3}, {138, 3}, {139, 3}, {140, 3}, {141, 3}, {142, 3}, {143, 3}, {144, 3},
        {145, 1}, {146, 3}, {147, 1}, {149, 1}, {150, 3}, {151, 1},
    };
    for (const auto& row : rows)
        expected[row[0]] = row[1];
    // Starts below zero to cover negative types and stops at 300, the size of the expected vector.
    // A type outside the table is no error: the call still returns 0 and reports no modes.
    for (int nType = -2; nType < 300; ++nType) {
        SCOPED_TRACE(nType);
        // 0 is a valid answer, so the start value must be something else; a call that stored
        // nothing would leave -1 and fail.
        int nModes = -1;
        EXPECT_EQ(0, ParserGetTypeSupport(nType, &nModes));
        EXPECT_EQ(nType >= 0 ? expected[nType] : 0, nModes);
    }
    EXPECT_EQ(6, ParserGetTypeSupport(20, nullptr));
}

// ------------------------------------------------------------------ handles

// Every stream-mode function called on one handle; the result of each.
std::vector<std::pair<const char*, int>> CallEveryStreamFunction(int h)
{
    FrameInfo frame;
    int n = 0;
    // The size passed to ParserGetRtpParam is input and output: it must say how large the caller's
    // record is before the call, and the call writes it back.
    unsigned nSize = sizeof(RtpParserParam);
    const uint8_t* p = nullptr;
    RtpParserParam param = {};
    uint8_t bytes[4] = {};
    // The elements of a braced list are evaluated from left to right, so the calls run in the
    // order written. ParserDestroy has to stay last: on a valid handle it would make the calls
    // after it fail for the wrong reason.
    return {
        {"ParserInputData", ParserInputData(h, bytes, sizeof(bytes))},
        {"ParserGetOneFrame", ParserGetOneFrame(h, &frame)},
        {"ParserGetStreamType", ParserGetStreamType(h, &n)},
        {"ParserSetKey", ParserSetKey(h, 1, bytes, sizeof(bytes))},
        {"ParserGetRemainData", ParserGetRemainData(h, &p, &n)},
        {"ParserFlushStream", ParserFlushStream(h)},
        {"ParserClearStream", ParserClearStream(h)},
        {"ParserSetRtpParam", ParserSetRtpParam(h, 0, &param, sizeof(param))},
        {"ParserGetRtpParam", ParserGetRtpParam(h, 0, &param, &nSize)},
        {"ParserGetLastError", ParserGetLastError(h)},
        {"ParserDestroy", ParserDestroy(h)},
    };
}

TEST(ParserHandleTest, InvalidHandlesGiveOneEverywhere)
{
    // A number that was a real handle a moment ago. No stream is created between here and the
    // loop, so the test itself does not bring the number back into use.
    const int hDestroyed = ParserCreateStream(1 << 20);
    ASSERT_GT(hDestroyed, 0);
    ASSERT_EQ(0, ParserDestroy(hDestroyed));
    // 0 is what a refused creation returns, and 4096 lies one past the highest handle, 4095. The
    // last entry has the form of a good handle, so a range check alone would let it through.
    for (int h : {0, -1, 4096, INT_MIN, INT_MAX, hDestroyed}) {
        SCOPED_TRACE(h);
        for (const auto& call : CallEveryStreamFunction(h))
            EXPECT_EQ(1, call.second) << call.first;
        // The output is set to 0 even though the handle is refused, so a caller that ignores the
        // result reads "unknown type" and not its own old value.
        int nType = 99;
        EXPECT_EQ(1, ParserGetStreamType(h, &nType));
        EXPECT_EQ(0, nType);
    }
}

TEST(ParserHandleTest, DestroyTwiceGivesZeroThenOne)
{
    const int h = ParserCreateStream(1 << 20);
    ASSERT_GT(h, 0);
    EXPECT_EQ(0, ParserDestroy(h));
    EXPECT_EQ(1, ParserDestroy(h));
}

// Fills the shared handle table to its limit, checks that both ways of creating a stream are
// refused with 0, then empties it again. The counts before and after show whether a refused
// creation kept a slot.
TEST(ParserHandleTest, FullTableRefusesTheNextStreamWithoutLeaking)
{
    CHandleMgr& table = CHandleMgr::Instance();
    // The table is one instance for the process, so handles held elsewhere count too. The checks
    // below add this number and do not assume an empty table.
    const int nBefore = table.GetCount();
    std::vector<int> handles;
    for (;;) {
        const int h = ParserCreateStream(1 << 20);
        if (h == 0)
            break;
        handles.push_back(h);
        // Ends the loop if creation is never refused: the 4096th handle fails here, where the loop
        // would otherwise run on.
        ASSERT_LE(handles.size(), 4095u);
    }
    EXPECT_EQ(4095, nBefore + static_cast<int>(handles.size()));
    EXPECT_EQ(4095, table.GetCount());
    EXPECT_EQ(0, ParserCreateStreamByType(STREAM_TYPE_RAW_H264, 1 << 20));
    EXPECT_EQ(4095, table.GetCount());

    // The highest handle is a usable one.
    int nType = -1;
    // With 4095 entries in the table the handle numbered 4095 must be in use, which checks the
    // upper edge of the accepted range. The type is 0 because the stream has had no input.
    EXPECT_EQ(0, ParserGetStreamType(4095, &nType));
    EXPECT_EQ(0, nType);
    // The slots must be given back, or tests that run later in the same process could not create a
    // stream.
    for (int h : handles)
        EXPECT_EQ(0, ParserDestroy(h));
    EXPECT_EQ(nBefore, table.GetCount());
}

// Two promises fix the order across the threads: the worker locks the stream, the main thread
// destroys the handle, and only then does the worker use the stream. The handle must be dead for
// new callers at once, while the object lives on until the worker's Release.
TEST(ParserHandleTest, CallOnAnotherThreadKeepsTheStreamAliveAcrossDestroy)
{
    const int h = ParserCreateStreamByType(STREAM_TYPE_RAW_H264, 1 << 20);
    ASSERT_GT(h, 0);
    std::promise<void> inCall;
    std::promise<void> destroyed;
    std::shared_future<void> destroyedDone = destroyed.get_future().share();
    // Stays at -1 if LockStream gives null, so the check for 0 after the join also fails when the
    // lock was not obtained.
    std::atomic<int> nResult{-1};
    std::thread call([&] {
        // What every interface function does around its work.
        CStreamAnalyzer* pStream = CHandleMgr::Instance().LockStream(h);
        // Signalled before the null check on purpose: the main thread waits for it, and a failed
        // lock would otherwise leave the test hanging.
        inCall.set_value();
        destroyedDone.wait();
        if (pStream != nullptr) {
            // A four-byte start code and 0x67, the header byte of an H.264 sequence parameter set;
            // the other 59 bytes are zero. It gives InputData real work on a stream whose handle
            // is already gone.
            uint8_t bytes[64] = {0, 0, 0, 1, 0x67};
            nResult = pStream->InputData(bytes, sizeof(bytes));
            // Pairs with LockStream and belongs inside the null check, since a failed lock leaves
            // nothing to release. The pointer must not be used after this call.
            CHandleMgr::Instance().Release(h);
        }
    });
    // Without this wait the destroy could run before the worker holds its lock, and the worker
    // would then find no stream.
    inCall.get_future().wait();
    // Destroy succeeds without waiting for the call in progress. If it did wait, this would
    // deadlock, because the worker goes on only after destroyed is set below.
    EXPECT_EQ(0, ParserDestroy(h));
    EXPECT_EQ(1, ParserDestroy(h));
    int nType = 0;
    EXPECT_EQ(1, ParserGetStreamType(h, &nType));
    destroyed.set_value();
    call.join();
    EXPECT_EQ(0, nResult.load());
    EXPECT_EQ(1, ParserGetLastError(h));
}

TEST(ParserHandleTest, NullOutputsGiveSix)
{
    const int h = ParserCreateStream(1 << 20);
    ASSERT_GT(h, 0);
    EXPECT_EQ(6, ParserGetOneFrame(h, nullptr));
    EXPECT_EQ(6, ParserGetStreamType(h, nullptr));
    const uint8_t* p = nullptr;
    int n = 0;
    EXPECT_EQ(6, ParserGetRemainData(h, nullptr, &n));
    // The refused call above left its code in the stream, so a caller can ask for it afterwards.
    EXPECT_EQ(6, ParserGetLastError(h));
    EXPECT_EQ(6, ParserGetRemainData(h, &p, nullptr));
    // 48 is the accepted record size, so the null pointer is the only reason left for the refusal.
    EXPECT_EQ(6, ParserSetRtpParam(h, 0, nullptr, 48));
    RtpParserParam param = {};
    unsigned nSize = 48;
    EXPECT_EQ(6, ParserGetRtpParam(h, 0, nullptr, &nSize));
    EXPECT_EQ(6, ParserGetRtpParam(h, 0, &param, nullptr));
    EXPECT_EQ(0, ParserDestroy(h));
}

// An input that ends before the detector's minimum (a small file read whole)
// is judged by the rules once its end is known (the flush); bytes no rule
// names stay unknown.
TEST(ParserHandleTest, ShortInputIsJudgedAtItsEnd)
{
    // Builds an MP4 box: a four-byte big-endian size that counts its own 8-byte header, the
    // four-letter type, then a zero body. box("mdat", 100) starts with 0, 0, 0, 108. Only the
    // lowest size byte is filled, so nBody must not exceed 247.
    auto box = [](const char* pszType, size_t nBody) {
        std::vector<uint8_t> b = {0, 0, 0, uint8_t(8 + nBody)};
        b.insert(b.end(), pszType, pszType + 4);
        b.resize(8 + nBody, 0);
        return b;
    };
    // The three boxes are 20, 108 and 68 bytes long, 196 in all, which is too short for a verdict
    // before the flush.
    std::vector<uint8_t> mp4 = box("ftyp", 12);
    for (const auto& more : {box("mdat", 100), box("moov", 60)})
        mp4.insert(mp4.end(), more.begin(), more.end());
    // The EBML magic number followed by a one-byte length: the top bit 0x80 marks a length of one
    // byte, and the low bits say that 20 bytes of header follow. The rest is zero padding up to
    // 300 bytes.
    std::vector<uint8_t> mkv = {0x1A, 0x45, 0xDF, 0xA3, 0x80 | 20};
    mkv.resize(300, 0);
    struct Case {
        const char* pszName;
        std::vector<uint8_t> bytes;
        int nType;
    };
    const Case cases[] = {
        {"MP4", mp4, STREAM_TYPE_MP4},
        {"Matroska", mkv, STREAM_TYPE_MKV},
        {"zeros", std::vector<uint8_t>(300, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const int h = ParserCreateStream(1 << 20);
        ASSERT_GT(h, 0);
        std::vector<uint8_t> bytes = c.bytes;
        ParserInputData(h, bytes.data(), static_cast<int>(bytes.size()));
        int nType = -1;
        EXPECT_EQ(0, ParserGetStreamType(h, &nType));
        EXPECT_EQ(0, nType) << "before the end";
        // The flush is what tells the detector that no more bytes will come. The same query gives
        // 0 before it and the final type after it.
        ParserFlushStream(h);
        EXPECT_EQ(0, ParserGetStreamType(h, &nType));
        EXPECT_EQ(c.nType, nType);
        ParserDestroy(h);
    }
}

TEST(ParserHandleTest, FreshStreamAnswersBeforeAnyFrame)
{
    const int h = ParserCreateStream(1 << 20);
    ASSERT_GT(h, 0);
    int nType = -1;
    EXPECT_EQ(0, ParserGetStreamType(h, &nType));
    EXPECT_EQ(0, nType);
    uint8_t bytes[100] = {};
    // A hundred zero bytes do not settle the type. The call reports 15 while that is so, the code
    // stays readable through ParserGetLastError, and a flush at this point gives 15 as well.
    EXPECT_EQ(15, ParserInputData(h, bytes, sizeof(bytes)));
    EXPECT_EQ(0, ParserGetStreamType(h, &nType));
    EXPECT_EQ(0, nType);
    EXPECT_EQ(15, ParserGetLastError(h));
    FrameInfo frame;
    // 14 means that no frame is waiting. It is the normal end of a fetch loop, not a failure of
    // the stream.
    EXPECT_EQ(14, ParserGetOneFrame(h, &frame));
    EXPECT_EQ(15, ParserFlushStream(h));
    // Null input with a length gives 13, unlike the null outputs, which give 6.
    EXPECT_EQ(13, ParserInputData(h, nullptr, 10));
    const uint8_t* p = nullptr;
    int n = -1;
    // Clearing drops the bytes taken so far, so the remaining data is reported as 0 and the handle
    // can still be used.
    EXPECT_EQ(0, ParserClearStream(h));
    EXPECT_EQ(0, ParserGetRemainData(h, &p, &n));
    EXPECT_EQ(0, n);
    // A key may be set before the type is known.
    EXPECT_EQ(0, ParserSetKey(h, 1, bytes, 16));
    EXPECT_EQ(0, ParserDestroy(h));
}

TEST(ParserInitTest, KeepsTheModuleHandle)
{
    int nModule = 0;
    ParserInitParam param = {0, &nModule};
    EXPECT_EQ(0, ParserInit(&param));
    EXPECT_EQ(&nModule, SPGetModuleHandle());
    // A null record is accepted and leaves the stored module handle alone, while a record whose
    // hModule is null, as below, does clear it.
    EXPECT_EQ(0, ParserInit(nullptr));
    EXPECT_EQ(&nModule, SPGetModuleHandle());
    // Clearing it also matters for what follows: nModule is a local variable, and its address must
    // not stay stored after this test returns.
    param.hModule = nullptr;
    EXPECT_EQ(0, ParserInit(&param));
    EXPECT_EQ(nullptr, SPGetModuleHandle());
    EXPECT_EQ(0, ParserCleanup());
}

// ------------------------------------------------------------------ RTP parameters

class ParserRtpParamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The spy is put into the handle table directly, so the interface functions reach it as
        // they would reach a real stream and its calls end up in log. The fixture does not delete
        // it; from AddHandle on it is reached through h, which TearDown hands to ParserDestroy.
        CSpyAnalyzer* pSpy = new CSpyAnalyzer(&log);
        ASSERT_EQ(0, pSpy->SetStreamType(STREAM_TYPE_RTP));
        h = CHandleMgr::Instance().AddHandle(pSpy, HANDLE_KIND_STREAM);
        ASSERT_GT(h, 0);
    }
    // Runs before the fixture's members are destroyed, so log, to which the spy has a pointer, is
    // still there when the handle goes.
    void TearDown() override { EXPECT_EQ(0, ParserDestroy(h)); }

    // Holds the keys set and asked for, in order, and the values the spy is to know. Each test
    // gets a new fixture and with it an empty log.
    SpyLog log;
    int h = 0;
};

TEST_F(ParserRtpParamTest, SetHandsTheElevenKeysInOrder)
{
    RtpParserParam param;
    // Treats the record as twelve 32-bit words, 48 bytes, and gives word i the value 100 + i. The
    // value that arrives under a key thus tells which word it was read from.
    int32_t* pFields = reinterpret_cast<int32_t*>(&param);
    for (int i = 0; i < 12; ++i)
        pFields[i] = 100 + i;
    EXPECT_EQ(0, ParserSetRtpParam(h, 0, &param, sizeof(param)));
    // Word 0 is not passed on. The payload type, word 2, comes before the encode type, word 1;
    // from word 3 on the keys follow the order in memory.
    const std::vector<std::pair<std::string, int>> expected = {
        {"rtp_payload_type", 102},      {"rtp_encode_type", 101},
        {"rtp_audio_sample", 103},      {"rtp_audio_channels", 104},
        {"rtp_channel_count", 105},     {"rtp_channel_id", 106},
        {"rtp_discard_flag", 107},      {"rtp_audio_payload_type", 108},
        {"rtp_audio_encode_type", 109}, {"rtp_deinter_lace", 110},
        {"rtp_frame_rate", 111},
    };
    EXPECT_EQ(expected, log.setParams);

    // Another flag sets nothing; a short record is refused and the handle stays usable.
    log.setParams.clear();
    EXPECT_EQ(0, ParserSetRtpParam(h, 1, &param, sizeof(param)));
    EXPECT_EQ(6, ParserSetRtpParam(h, 0, &param, 47));
    EXPECT_TRUE(log.setParams.empty());
    int nType = 0;
    EXPECT_EQ(0, ParserGetStreamType(h, &nType));
    EXPECT_EQ(STREAM_TYPE_RTP, nType);
}

TEST_F(ParserRtpParamTest, GetReadsEachKeyThroughOneValueSlot)
{
    log.known["rtp_payload_type"] = 96;
    log.known["rtp_audio_sample"] = 8000;
    log.known["rtp_channel_id"] = (int64_t(1) << 32) | 5; // only the first 32-bit word is stored
    RtpParserParam param;
    // Fills the record with a pattern, so that a field the call does not write can be told from
    // one it sets to 0.
    std::memset(&param, 0x7F, sizeof(param));
    // Larger than the record on purpose: the call accepts it and writes back 48, the size it
    // filled.
    unsigned nSize = 64;
    EXPECT_EQ(0, ParserGetRtpParam(h, 0, &param, &nSize));
    EXPECT_EQ(48u, nSize);
    EXPECT_EQ(0x7F7F7F7F, param.nReserved);
    EXPECT_EQ(96, param.nPayloadType);
    EXPECT_EQ(96, param.nEncodeType); // not known: the previous key's value stays
    EXPECT_EQ(8000, param.nAudioSample);
    // One value slot serves the whole run of keys. 8000 was read for the sample rate, and the two
    // keys after it are unknown, so they repeat it until the channel id puts 5 into the slot.
    EXPECT_EQ(8000, param.nAudioChannels);
    EXPECT_EQ(8000, param.nChannelCount);
    EXPECT_EQ(5, param.nChannelId);
    EXPECT_EQ(5, param.nFrameRate);
    // An unknown key does not end the run: eleven are asked for although the log knows three.
    EXPECT_EQ(11u, log.getParams.size());
    EXPECT_EQ("rtp_payload_type", log.getParams[0]);
    EXPECT_EQ("rtp_encode_type", log.getParams[1]);

    nSize = 47;
    EXPECT_EQ(6, ParserGetRtpParam(h, 0, &param, &nSize));
    // Another flag is no error, but nothing is delivered, and the size of 0 is how the caller
    // learns it.
    nSize = 48;
    EXPECT_EQ(0, ParserGetRtpParam(h, 1, &param, &nSize));
    EXPECT_EQ(0u, nSize);
}

TEST(ParserRtpParamNoParserTest, ValuesStayZeroWithoutAParser)
{
    const int h = ParserCreateStream(1 << 20);
    ASSERT_GT(h, 0);
    RtpParserParam param;
    std::memset(&param, 0x7F, sizeof(param));
    unsigned nSize = 48;
    // The value slot starts at 0 and no parser changes it, so the fields lose their 0x7F pattern
    // and become 0. The call itself returns 0; that there was no parser shows only in the last
    // error, 15.
    EXPECT_EQ(0, ParserGetRtpParam(h, 0, &param, &nSize));
    EXPECT_EQ(0, param.nPayloadType);
    EXPECT_EQ(0, param.nFrameRate);
    EXPECT_EQ(15, ParserGetLastError(h));
    EXPECT_EQ(0, ParserDestroy(h));
}

// ------------------------------------------------------------------ keys

// A key the cipher or the parser refuses used to be taken without a word, and
// the encrypted frames came out still encrypted.
TEST(ParserKeyTest, RefusedKeyIsReported)
{
    using KavroTest::kTestKey16;
    const std::vector<uint8_t> clear(64, 'c');
    std::vector<uint8_t> stored = clear;
    // Encrypts the 64 bytes in place, four AES blocks, so the size does not change and the body
    // can be compared directly with either stored or clear.
    KavroTest::EncryptRegion(&stored, 0, stored.size(), kTestKey16, 16);
    KavroTest::FrameParts parts;
    parts.payload = stored;
    parts.ext = KavroTest::ItemEncrypted(0, 0, static_cast<uint32_t>(stored.size()));
    const std::vector<uint8_t> frame = KavroTest::BuildFrame(parts);
    // The body of the one frame an input gives (the parser decrypts in place).
    const auto body = [&frame](int h, int* pnResult) {
        // Each call needs its own copy of the frame, because decrypting in place would leave the
        // next call with clear input. The body is copied out on return, while this buffer still
        // exists.
        std::vector<uint8_t> bytes = frame;
        *pnResult = ParserInputData(h, bytes.data(), static_cast<int>(bytes.size()));
        FrameInfo info;
        EXPECT_EQ(0, ParserGetOneFrame(h, &info));
        return std::vector<uint8_t>(info.pFrameBody, info.pFrameBody + info.nFrameBodyLen);
    };

    const int h = ParserCreateStreamByType(STREAM_TYPE_QJAV, 1 << 20);
    ASSERT_GT(h, 0);
    uint8_t abyLong[20] = {};
    EXPECT_EQ(6, ParserSetKey(h, 1, abyLong, sizeof(abyLong))); // no AES key length
    EXPECT_EQ(6, ParserGetLastError(h));
    int nResult = -1;
    EXPECT_EQ(stored, body(h, &nResult)); // nothing was kept
    EXPECT_EQ(0, nResult);

    // Setting this key succeeds and its refusal shows only at the next input, which gives 6 but
    // still delivers the frame, undecrypted. A caller has to look at the input result too.
    EXPECT_EQ(0, ParserSetKey(h, 2, kTestKey16, 16)); // a kind only the parser can judge
    EXPECT_EQ(stored, body(h, &nResult));
    EXPECT_EQ(6, nResult);
    EXPECT_EQ(6, ParserGetLastError(h));

    // A good key takes over from the refused one on the same handle, without creating the stream
    // again.
    EXPECT_EQ(0, ParserSetKey(h, 1, kTestKey16, 16));
    EXPECT_EQ(clear, body(h, &nResult));
    EXPECT_EQ(0, nResult);
    EXPECT_EQ(6, ParserSetKey(h, 1, kTestKey16, 15)); // refused: the good key stays
    EXPECT_EQ(clear, body(h, &nResult));
    EXPECT_EQ(0, nResult);
    EXPECT_EQ(0, ParserDestroy(h));
}

// ------------------------------------------------------------------ recordings

struct Fed {
    int nType = -1;
    int nVideoFrames = 0;
    int nFrames = 0;
    // Overwritten with every piece, so it holds the result of the last one. Early pieces may
    // report an error while the type is still open.
    int nLastInputResult = 0;
    uint32_t nSum = 0; // touches every byte of every frame (their pointers must be valid)
};

void Drain(int h, Fed& fed)
{
    FrameInfo frame;
    // Fetches until the call gives anything but 0. This has to happen while the input buffer still
    // exists, since the frames may point into it.
    while (ParserGetOneFrame(h, &frame) == 0) {
        ++fed.nFrames;
        if (frame.nFrameType == FRAME_TYPE_VIDEO)
            ++fed.nVideoFrames;
        // A failing ASSERT leaves this function only, not the test that called it, and it needs a
        // function returning void. That is why the totals go through a reference.
        ASSERT_GT(frame.nFrameLen, 0);
        ASSERT_NE(nullptr, frame.pFrame);
        for (int i = 0; i < frame.nFrameLen; ++i)
            fed.nSum += frame.pFrame[i];
    }
}

// Feeds the file in pieces of nPiece bytes (each its own buffer, freed after
// the frames of that piece were fetched), then flushes.
Fed FeedFile(int h, const std::string& path, size_t nPiece = 1000)
{
    Fed fed;
    bool ok = false;
    const std::vector<uint8_t> data = KavroTest::readFile(path, &ok);
    EXPECT_TRUE(ok) << path;
    // The last piece is cut at the end of the data: 2500 bytes in pieces of 1000 give 1000, 1000
    // and 500. An empty file skips the loop and goes straight to the flush.
    for (size_t pos = 0; pos < data.size(); pos += nPiece) {
        std::vector<uint8_t> piece(data.begin() + pos,
                                   data.begin() + std::min(data.size(), pos + nPiece));
        fed.nLastInputResult = ParserInputData(h, piece.data(), static_cast<int>(piece.size()));
        Drain(h, fed);
    }
    // A raw stream shows the end of a frame only by the start of the next, so the last frame can
    // come out only after the flush. The second Drain fetches it; without it the frame counts
    // would fall short.
    ParserFlushStream(h);
    Drain(h, fed);
    ParserGetStreamType(h, &fed.nType);
    return fed;
}

std::vector<std::string> Clip(const std::string& size = "176x144")
{
    // One second at 25 pictures per second, so 25 pictures go into the encoder.
    return {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=1"};
}

std::vector<std::string> Args(std::vector<std::string> input,
                              const std::vector<std::string>& output)
{
    // ffmpeg applies options to the file named after them, so the input part must stay in front of
    // the output options. input is a copy, and the caller's list is not changed.
    input.insert(input.end(), output.begin(), output.end());
    return input;
}

struct MediaCase {
    const char* pszName;
    std::vector<std::string> args;
    int nType;
};

std::vector<MediaCase> DetectionCases()
{
    const std::vector<std::string> sine = {"-f", "lavfi", "-i", "sine=duration=0.5"};
    return {
        {"capi_ts.ts", Args(Clip(), {"-c:v", "mpeg2video", "-f", "mpegts"}), 12},
        {"capi_ps.vob", Args(Clip(), {"-c:v", "mpeg2video", "-f", "vob"}), 7},
        {"capi.avi", Args(Clip(), {"-c:v", "mpeg4"}), 14},
        {"capi.wav", Args(sine, {"-f", "wav"}), 17},
        {"capi.flv", Args(Clip(), {"-c:v", "flv"}), 18},
        {"capi.mp4", Args(Clip(), {"-c:v", "mpeg4"}), 15},
        {"capi.mkv", Args(Clip(), {"-c:v", "mpeg4"}), 19},
        {"capi.asf", Args(Clip(), {"-c:v", "wmv2", "-f", "asf"}), 9},
        {"capi.rm", Args(Clip(), {"-c:v", "rv10", "-f", "rm"}), 30},
        {"capi.h264", Args(Clip(), {"-c:v", "libx264", "-f", "h264"}), 22},
        {"capi.h265",
         Args(Clip(), {"-c:v", "libx265", "-x265-params", "log-level=error", "-f", "hevc"}), 23},
        {"capi_176x112.m2v", Args(Clip("176x112"), {"-c:v", "mpeg2video", "-f", "mpeg2video"}), 25},
        {"capi.m4v", Args(Clip(), {"-c:v", "mpeg4", "-f", "m4v"}), 21},
    };
}

TEST(ParserRecordingTest, TypeIsDetectedFromPiecesOfEveryFormat)
{
    for (const MediaCase& c : DetectionCases()) {
        SCOPED_TRACE(c.pszName);
        const std::string path = KavroTest::makeMedia(c.pszName, c.args);
        ASSERT_FALSE(path.empty());
        const int h = ParserCreateStream(1 << 20);
        ASSERT_GT(h, 0);
        const Fed fed = FeedFile(h, path);
        EXPECT_EQ(c.nType, fed.nType);
        // By the last piece the type must be settled and the data accepted. Errors from earlier
        // pieces are not looked at.
        EXPECT_EQ(0, fed.nLastInputResult);
        EXPECT_EQ(0, ParserDestroy(h));
    }
}

int FfprobeFrameCount(const std::string& path)
{
    const std::vector<std::string> lines =
        KavroTest::ffprobeLines(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                       "stream=nb_read_frames"});
    // -1 stands for no output from ffprobe; the callers stop on it with ASSERT_GT before they
    // compare any counts.
    return lines.empty() ? -1 : std::stoi(lines[0]);
}

TEST(ParserRecordingTest, RawElementaryStreamsGiveEveryFrame)
{
    struct Case {
        MediaCase media;
        int nCreateType; // 0: detect
    };
    const std::vector<Case> cases = {
        {{"capi.h264", Args(Clip(), {"-c:v", "libx264", "-f", "h264"}), 22}, 0},
        {{"capi.h265",
          Args(Clip(), {"-c:v", "libx265", "-x265-params", "log-level=error", "-f", "hevc"}), 23},
         0},
        {{"capi_176x112.m2v", Args(Clip("176x112"), {"-c:v", "mpeg2video", "-f", "mpeg2video"}),
          25},
         0},
        {{"capi_352x288.m2v", Args(Clip("352x288"), {"-c:v", "mpeg2video", "-f", "mpeg2video"}),
          25},
         0},
        {{"capi.m4v", Args(Clip(), {"-c:v", "mpeg4", "-f", "m4v"}), 21}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media.pszName);
        const std::string path = KavroTest::makeMedia(c.media.pszName, c.media.args);
        ASSERT_FALSE(path.empty());
        // The expected count comes from decoding the same file with ffprobe and not from a fixed
        // 25, so it stays right whatever the encoder wrote.
        const int nExpected = FfprobeFrameCount(path);
        ASSERT_GT(nExpected, 0);
        const int h = c.nCreateType != 0 ? ParserCreateStreamByType(c.nCreateType, 1 << 20)
                                         : ParserCreateStream(1 << 20);
        ASSERT_GT(h, 0);
        const Fed fed = FeedFile(h, path);
        EXPECT_EQ(c.media.nType, fed.nType);
        EXPECT_EQ(nExpected, fed.nVideoFrames);
        EXPECT_EQ(0, ParserDestroy(h));
    }
}

// What a caller fetched: per frame its type, length and byte sum.
struct FrameDigest {
    // Plain values only, so a digest stays valid after the buffers behind the frame are gone, and
    // the lists of two separate runs can be compared.
    int nType;
    int nLen;
    uint32_t nSum;
    bool operator==(const FrameDigest& o) const
    {
        return nType == o.nType && nLen == o.nLen && nSum == o.nSum;
    }
};

void DrainDigests(int h, std::vector<FrameDigest>* pOut)
{
    FrameInfo frame;
    while (ParserGetOneFrame(h, &frame) == 0) {
        FrameDigest d = {frame.nFrameType, frame.nFrameLen, 0};
        // A null pointer adds nothing to the sum and does not fail the test, unlike in Drain; here
        // only the equality of two runs counts.
        for (int i = 0; frame.pFrame != nullptr && i < frame.nFrameLen; ++i)
            d.nSum += frame.pFrame[i];
        // The body is added on top with weight 3, so a changed body pointer or length shows even
        // if the whole frame is the same. A frame {2, 5} with body {5} gives 7 + 15 = 22, with
        // body {2} it gives 7 + 6 = 13.
        for (int i = 0; frame.pFrameBody != nullptr && i < frame.nFrameBodyLen; ++i)
            d.nSum += frame.pFrameBody[i] * 3u;
        pOut->push_back(d);
    }
}

// Feeds the pieces, fetching after each but (unless bFetchLast) the last,
// then flushes and fetches. The pieces live until the end, as a caller's
// buffer does until its frames were fetched.
std::vector<FrameDigest> FeedAndFlush(std::vector<std::vector<uint8_t>> pieces, bool bFetchLast,
                                      int* pnType)
{
    std::vector<FrameDigest> digests;
    const int h = ParserCreateStream(1 << 20);
    EXPECT_GT(h, 0);
    for (size_t i = 0; i < pieces.size(); ++i) {
        ParserInputData(h, pieces[i].data(), static_cast<int>(pieces[i].size()));
        // With three pieces and bFetchLast false, frames are fetched after the first two; those of
        // the third are still queued when the flush comes, which is the case under test.
        if (i + 1 < pieces.size() || bFetchLast)
            DrainDigests(h, &digests);
    }
    EXPECT_EQ(0, ParserFlushStream(h));
    DrainDigests(h, &digests);
    ParserGetStreamType(h, pnType);
    EXPECT_EQ(0, ParserDestroy(h));
    return digests;
}

// Flushing before fetching the frames of the last input used to drop them.
// Input, flush, fetch must give what input, fetch, flush, fetch gives.
TEST(ParserRecordingTest, FlushKeepsTheFramesNotFetchedYet)
{
    const std::vector<MediaCase> cases = {
        {"capi.h264", Args(Clip(), {"-c:v", "libx264", "-f", "h264"}), 22},
        {"capi_176x112.m2v", Args(Clip("176x112"), {"-c:v", "mpeg2video", "-f", "mpeg2video"}), 25},
        {"capi.m4v", Args(Clip(), {"-c:v", "mpeg4", "-f", "m4v"}), 21},
        {"capi_ts.ts", Args(Clip(), {"-c:v", "mpeg2video", "-f", "mpegts"}), 12},
        {"capi_ps.vob", Args(Clip(), {"-c:v", "mpeg2video", "-f", "vob"}), 7},
    };
    for (const MediaCase& c : cases) {
        const std::string path = KavroTest::makeMedia(c.pszName, c.args);
        ASSERT_FALSE(path.empty());
        bool ok = false;
        const std::vector<uint8_t> data = KavroTest::readFile(path, &ok);
        ASSERT_TRUE(ok);
        for (size_t nPiece : {size_t(700), size_t(8000)}) {
            SCOPED_TRACE(std::string(c.pszName) + " in pieces of " + std::to_string(nPiece));
            std::vector<std::vector<uint8_t>> pieces;
            for (size_t pos = 0; pos < data.size(); pos += nPiece)
                pieces.emplace_back(data.begin() + pos,
                                    data.begin() + std::min(data.size(), pos + nPiece));
            int nTypeFetched = 0;
            int nTypeFlushed = 0;
            // Both runs get the same bytes and differ only in bFetchLast. FeedAndFlush takes the
            // pieces by value, so a parser that changes its input in place cannot affect the
            // second run.
            const std::vector<FrameDigest> fetched = FeedAndFlush(pieces, true, &nTypeFetched);
            const std::vector<FrameDigest> flushed = FeedAndFlush(pieces, false, &nTypeFlushed);
            EXPECT_EQ(c.nType, nTypeFetched);
            EXPECT_EQ(c.nType, nTypeFlushed);
            // Two empty lists would compare equal, so without this check a parser that gave no
            // frames would pass.
            EXPECT_FALSE(fetched.empty());
            EXPECT_EQ(fetched.size(), flushed.size());
            EXPECT_TRUE(fetched == flushed);
        }
    }
}

// Raw MPEG-2 slice codes look like H.264 and SVAC units to the start-code
// vote; the type (and with it every frame) must not depend on how the input
// is cut. Piece size 1 only for the small picture (it costs a call a byte).
TEST(ParserRecordingTest, RawMpeg2IsDetectedWhateverThePieceSize)
{
    // -bf 2 allows B-pictures, so the coded order can differ from the display order. At 25
    // pictures per second, 0.6 seconds is 15 pictures and 2 seconds is 50.
    const auto mpeg2 = [](const std::string& size, const char* seconds) {
        return std::vector<std::string>{"-f",  "lavfi", "-i",   "testsrc=size=" + size + ":rate=25",
                                        "-t",  seconds, "-c:v", "mpeg2video",
                                        "-bf", "2",     "-f",   "mpeg2video"};
    };
    struct Case {
        const char* pszName;
        std::vector<std::string> args;
        std::vector<size_t> pieces;
    };
    // From 188 bytes, the size of a transport stream packet, up to 1 MiB, the same number the
    // streams are created with.
    const std::vector<size_t> pieces = {188, 4096, 65536, 1 << 20};
    const Case cases[] = {
        {"cut_352x288.m2v", mpeg2("352x288", "0.6"), {1, 188, 4096, 65536, 1 << 20}},
        {"cut_720x576.m2v", mpeg2("720x576", "2"), pieces},
        {"cut_1280x720.m2v", mpeg2("1280x720", "2"), pieces},
    };
    for (const Case& c : cases) {
        const std::string path = KavroTest::makeMedia(c.pszName, c.args);
        ASSERT_FALSE(path.empty());
        const int nExpected = FfprobeFrameCount(path);
        ASSERT_GT(nExpected, 0);
        for (size_t nPiece : c.pieces) {
            SCOPED_TRACE(std::string(c.pszName) + " in pieces of " + std::to_string(nPiece));
            // A new stream for each piece size, so the type found for one cut cannot help the
            // next.
            const int h = ParserCreateStream(1 << 20);
            ASSERT_GT(h, 0);
            const Fed fed = FeedFile(h, path, nPiece);
            EXPECT_EQ(STREAM_TYPE_RAW_MPEG2, fed.nType);
            // The count is checked along with the type: a type settled late or wrongly at first
            // could still end up right while the first pictures were lost.
            EXPECT_EQ(nExpected, fed.nVideoFrames);
            EXPECT_EQ(0, ParserDestroy(h));
        }
    }
}

} // namespace
