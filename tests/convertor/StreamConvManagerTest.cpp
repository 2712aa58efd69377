// The conversion manager over a scripted parser: handle table limits, create
// failures, the input loop's skipping and stopping, the key check, flush,
// options and the MP4 converter's status reports.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "convertor/SCParserApi.h"
#include "convertor/StreamConvManager.h"
#include "package/PackUtils.h"

using namespace Kavro::StreamConvertor;
using Kavro::StreamParser::FrameInfo;

namespace {

// A parser stand-in: frames queued by the test come out after the next input;
// held frames only after a flush.
struct Script {
    // Both maps are keyed by the parser's handle, not the manager's, so a test must go through
    // Parser(h) to queue frames for its stream.
    std::map<int, std::deque<FrameInfo>> ready, held;
    // Starts at 1 because 0 is the value StubCreate gives for a failed create. It rises by one per
    // successful create, so its difference between two moments also tells how many parsers were
    // made.
    int nNextHandle = 1;
    // Returned by every StubInput call until a test changes it; a nonzero value plays a parser
    // that refuses the data.
    int nInputResult = 0;
    int nInputs = 0;
    std::vector<uint8_t> key;
    bool bFailCreate = false;
    std::function<void()> onInput; // called inside each input, under the handle's lock
};
// The parser interface is a table of plain functions with no user pointer, so the stubs can only
// share state through a global. SetUp replaces the whole object to keep tests independent.
Script g_script;

// The source type is ignored. A failed create uses up no number, so handles stay consecutive
// across failures.
int StubCreate(int)
{
    return g_script.bFailCreate ? 0 : g_script.nNextHandle++;
}
int StubCreateByType(int, int n)
{
    return StubCreate(n);
}
// Both queues go, so frames that were never fetched cannot turn up after the handle has been
// released.
int StubDestroy(int h)
{
    g_script.ready.erase(h);
    g_script.held.erase(h);
    return 0;
}
// The bytes are never parsed: what comes out after an input is whatever the test put in ready
// beforehand. The hook runs before the result is read, so it may block the call or change the
// result.
int StubInput(int, uint8_t*, int)
{
    ++g_script.nInputs;
    if (g_script.onInput)
        g_script.onInput();
    return g_script.nInputResult;
}
// Hands out one frame per call, oldest first, and signals the end with PARSER_ERR_LIST_EMPTY. Only
// the FrameInfo is copied; pFrameBody still points at the test's buffer, which must outlive the
// conversion.
int StubGetOneFrame(int h, FrameInfo* pFrame)
{
    auto& q = g_script.ready[h];
    if (q.empty())
        return Kavro::StreamParser::PARSER_ERR_LIST_EMPTY;
    *pFrame = q.front();
    q.pop_front();
    return 0;
}
// Produces no frame itself. Held frames move to the back of the ready queue, and the caller has to
// fetch them through StubGetOneFrame afterwards.
int StubFlush(int h)
{
    auto& held = g_script.held[h];
    for (const FrameInfo& f : held)
        g_script.ready[h].push_back(f);
    held.clear();
    return 0;
}
// Keeps the last key set, whatever the handle, so a test can compare it byte for byte with what it
// passed in.
int StubSetKey(int, int, const uint8_t* p, int n)
{
    g_script.key.assign(p, p + n);
    return 0;
}
// One record serves all handles. Each set replaces it whole, so a caller that wants to change one
// field has to read the record first and write the others back.
Kavro::StreamParser::RtpParserParam g_rtp;
int StubSetRtp(int, int, const Kavro::StreamParser::RtpParserParam* p, unsigned)
{
    g_rtp = *p;
    return 0;
}
int StubGetRtp(int, int, Kavro::StreamParser::RtpParserParam* p, unsigned*)
{
    *p = g_rtp;
    return 0;
}
// The entries are matched to the members of SCParserApi by position, so their order must follow
// that struct; the last slot is left null.
const SCParserApi kStub = {
    &StubCreate, &StubCreateByType, &StubDestroy, &StubInput,  &StubGetOneFrame,
    &StubFlush,  &StubSetKey,       &StubSetRtp,  &StubGetRtp, nullptr};

// Bytes of a stream handle's output.
struct Sink {
    std::vector<uint8_t> bytes;
    int nCalls = 0;
    static void OnStream(const uint8_t* p, int n, void* pUser)
    {
        Sink* s = static_cast<Sink*>(pUser);
        s->bytes.insert(s->bytes.end(), p, p + n);
        ++s->nCalls;
    }
    // The two 64-bit arguments are dropped so that data and stream callbacks fill the same buffer
    // and the same call count.
    static void OnData(const uint8_t* p, int n, int64_t, int64_t, void* pUser)
    {
        OnStream(p, n, pUser);
    }
};

struct Statuses {
    std::vector<int> codes;
    static void On(int nStatus, void* pUser)
    {
        static_cast<Statuses*>(pUser)->codes.push_back(nStatus);
    }
};

// A small H.264 access unit: SPS (160x120, whole to its stop bit), PPS and
// an IDR slice header.
const std::vector<uint8_t> kIdr = {0,    0,    0,    1,    0x67, 0x42, 0xC0, 0x0D, 0xDA, 0x0A, 0x11,
                                   0xF9, 0x50, 0,    0,    0,    1,    0x68, 0xCE, 0x3C, 0x80, 0,
                                   0,    0,    1,    0x65, 0x88, 0x84, 0x00, 0x33, 0xFF, 0xFE, 0xF6,
                                   0xF0, 0xFE, 0x05, 0x36, 0x56, 0x04, 0x50, 0x96};

// The same sets before a P slice (non-IDR, slice_type 5): no picture a
// decoder can start at.
const std::vector<uint8_t> kPSlice = {0,    0,    0,    1,    0x67, 0x42, 0xC0, 0x0D, 0xDA, 0x0A,
                                      0x11, 0xF9, 0x50, 0,    0,    0,    1,    0x68, 0xCE, 0x3C,
                                      0x80, 0,    0,    0,    1,    0x41, 0x9A, 0x02, 0x33, 0xFF};

// The zeroed record is the neutral case: no parse error, no encryption, no key-check word and time
// stamp 0. Tests then set just the field they are about. The body is always kIdr, so Video(1)
// changes the sub type but still carries IDR bytes.
FrameInfo Video(int nSubType = 0, int nEncode = Kavro::StreamParser::ENCODE_VIDEO_H264,
                int nWidth = 160, int nHeight = 120)
{
    FrameInfo f;
    memset(&f, 0, sizeof(f));
    f.nFrameType = Kavro::StreamParser::FRAME_TYPE_VIDEO;
    f.nFrameSubType = nSubType;
    f.nEncodeType = nEncode;
    // The cast is needed because the field is a non-const pointer. kIdr has static lifetime, so
    // the pointer stays valid even if a converter keeps the frame for later.
    f.pFrameBody = const_cast<uint8_t*>(kIdr.data());
    f.nFrameBodyLen = int(kIdr.size());
    f.nFrameRate = 25;
    f.nWidth = nWidth;
    f.nHeight = nHeight;
    return f;
}

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_script = Script();
        memset(&g_rtp, 0, sizeof(g_rtp));
        // Must come before any handle is made, since creating a handle also creates its parser
        // through this table.
        SCSetParserApi(&kStub);
    }
    void TearDown() override
    {
        // The manager is a singleton that outlives each test, so a handle left open would shift
        // the numbers the next test gets. Destroying comes before the stubs are removed, because
        // parsers made by the stubs must be released by them too.
        for (int h : m_handles)
            m().Destroy(h);
        SCSetParserApi(nullptr);
        // The constant belongs to the class and not to a handle, so a value set by one test would
        // otherwise carry over into the next.
        const uint8_t zero[4] = {0, 0, 0, 0};
        CStreamConvManager::SetKeyCheckConstant(zero);
    }
    static CStreamConvManager& m() { return CStreamConvManager::Instance(); }
    // Uses EXPECT because ASSERT macros need a function returning void. If the create fails, h
    // stays 0; pushing it is harmless, as Destroy(0) just returns an error code.
    int Stream(int nDest, Sink* pSink)
    {
        int h = 0;
        EXPECT_EQ(0, m().CreateStreamHandleNoSource(nDest, &Sink::OnStream, pSink, &h));
        m_handles.push_back(h);
        return h;
    }
    // Dereferences the context unchecked, so h must be an open handle; GetContext gives null for
    // others such as 0.
    int Parser(int h) { return m().GetContext(h)->m_hParser; }
    // The frame has to be queued before Input, which fetches frames right after handing the block
    // to the parser. The one-byte block is there because length 0 is refused before the parser is
    // called. Returns Input's own code.
    int Feed(int h, const FrameInfo& f)
    {
        g_script.ready[Parser(h)].push_back(f);
        uint8_t b = 0;
        return m().Input(h, &b, 1);
    }
    std::vector<int> m_handles;
};

// Valid handles run from 1 to 4095. The exact numbers are checked, so this test relies on an empty
// table, which TearDown provides after the tests that leave handles open.
TEST_F(ManagerTest, HandleTableHoldsAtMost4095AndReusesTheLowestFreeEntry)
{
    Sink sink;
    std::vector<int> handles;
    for (int i = 0; i < 4095; ++i) {
        int h = 0;
        ASSERT_EQ(0, m().CreateStreamHandleNoSource(SC_TYPE_RTP, &Sink::OnStream, &sink, &h)) << i;
        ASSERT_EQ(i + 1, h);
        handles.push_back(h);
    }
    int nParsers = g_script.nNextHandle;
    int h = 0;
    EXPECT_EQ(1, m().CreateStreamHandleNoSource(SC_TYPE_RTP, &Sink::OnStream, &sink, &h));
    EXPECT_EQ(0, h);
    EXPECT_EQ(nParsers + 1, g_script.nNextHandle); // the failed create made and released a parser
    // With the table full, 77 becomes the only free entry, so the next create can succeed only by
    // reusing it.
    EXPECT_EQ(0, m().Destroy(77));
    EXPECT_EQ(0, m().CreateStreamHandleNoSource(SC_TYPE_RTP, &Sink::OnStream, &sink, &h));
    EXPECT_EQ(77, h);
    // These handles bypass m_handles and must be released here. The list still contains 77, which
    // now names the handle made last, so the loop empties the table.
    for (int x : handles)
        EXPECT_EQ(0, m().Destroy(x));
}

// A task starting while others convert gets its handle at once: the table
// passes over an entry whose handle is inside a call rather than wait for
// that call to end.
TEST_F(ManagerTest, HandleIsMadeWhileAnotherHandlesInputRuns)
{
    Sink sink;
    const int hBusy = Stream(SC_TYPE_PS, &sink);
    std::mutex lock;
    std::condition_variable changed;
    bool bInInput = false, bRelease = false;
    // Runs on the busy thread inside StubInput. The wait gives up the mutex while it sleeps, which
    // lets the main thread take it to set bRelease; the predicate covers both spurious wake-ups
    // and a release that came first.
    g_script.onInput = [&] {
        std::unique_lock<std::mutex> guard(lock);
        bInInput = true;
        changed.notify_all();
        changed.wait(guard, [&] { return bRelease; });
    };
    std::thread busy([&] {
        uint8_t b = 0;
        m().Input(hBusy, &b, 1);
    });
    {
        // Waits until the busy handle is really inside its input. Without this the create below
        // could finish before the handle was in use, and the test would pass without showing
        // anything.
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return bInInput; });
    }
    // The launch policy matters: a deferred task would not start until get(), and wait_for would
    // never report it ready.
    auto made = std::async(std::launch::async, [&] {
        int h = 0;
        const int nResult = m().CreateStreamHandleNoSource(SC_TYPE_PS, &Sink::OnStream, &sink, &h);
        return std::make_pair(nResult, h);
    });
    // Bounded only so that a table that waits fails rather than hangs.
    const bool bMadeAtOnce = made.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    {
        // The release comes before any check, so that the join and the get below can finish even
        // when the create was stuck behind the busy handle.
        std::lock_guard<std::mutex> guard(lock);
        bRelease = true;
        changed.notify_all();
    }
    busy.join();
    const std::pair<int, int> result = made.get();
    // Registered here and not inside the task, because m_handles has no lock of its own.
    if (result.second > 0)
        m_handles.push_back(result.second);
    EXPECT_TRUE(bMadeAtOnce) << "the new handle waited for another handle's input to end";
    EXPECT_EQ(0, result.first);
    EXPECT_GT(result.second, 0);
    EXPECT_NE(hBusy, result.second);
}

// Handle 0 is an error for Destroy, while an empty entry and numbers beyond either end count as
// already gone and give 0. 4096 is the first number past the table's last entry, 4095.
TEST_F(ManagerTest, DestroyAndLookupOfHandlesOutsideTheTable)
{
    EXPECT_EQ(1, m().Destroy(0));
    EXPECT_EQ(0, m().Destroy(5));
    EXPECT_EQ(0, m().Destroy(4096));
    EXPECT_EQ(0, m().Destroy(-3));
    EXPECT_EQ(nullptr, m().GetContext(0));
    EXPECT_EQ(nullptr, m().GetContext(4096));
    EXPECT_FALSE(m().RemoveHandle(0));
    uint8_t b = 0;
    // Two different refusals: 0 is rejected as a bad argument with 4, while 9 is a possible handle
    // that is not open and gives 1.
    EXPECT_EQ(4, m().Input(0, &b, 1));
    EXPECT_EQ(1, m().Input(9, &b, 1));
    EXPECT_EQ(1, m().Flush(9));
    EXPECT_EQ(1, m().GetProperty(9, "filecount"));
}

TEST_F(ManagerTest, CreateFailures)
{
    KavroTest::TempDir dir("mgr");
    int h = 0;
    Sink sink;
    // An unknown code gives 4 for a file or a stream but 2 for a data callback. The check on the
    // next line shows that the refusal leaves no file behind.
    EXPECT_EQ(4, m().CreateFileHandle(23, (dir.path() + "/x").c_str(), &h, 0));
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/x"));
    EXPECT_EQ(2, m().CreateCallbackHandle(23, &Sink::OnData, &sink, &h, 0));
    EXPECT_EQ(4, m().CreateStreamHandleNoSource(23, &Sink::OnStream, &sink, &h));
    EXPECT_EQ(4, m().CreateFileHandle(SC_TYPE_MP4, nullptr, &h, 0));
    EXPECT_EQ(4, m().CreateStreamHandleNoSource(SC_TYPE_TS, nullptr, &sink, &h));
    // The parent directory does not exist, so the output cannot be opened. For these codes that
    // must surface at creation and not at the first frame.
    for (int code : {0, 1, 3, 6, 7, 13, 20})
        EXPECT_EQ(4, m().CreateFileHandle(code, (dir.path() + "/no/such/dir/out").c_str(), &h, 0))
            << code;
    // StubCreate now returns 0, which has to fail the whole create and leave the caller's handle
    // at 0.
    g_script.bFailCreate = true;
    EXPECT_EQ(4, m().CreateCallbackHandle(SC_TYPE_MP4, &Sink::OnData, &sink, &h, 0));
    EXPECT_EQ(0, h);
}

// A code whose writer gives only a stream is refused for a file (before the
// path is touched) and for a data callback; every other code that passes a
// conversion has written something.
TEST_F(ManagerTest, StreamOnlyCodesMakeNoFileNorDataCallback)
{
    const std::set<int> kStreamOnly = {SC_TYPE_RTP,        SC_TYPE_ASF_STREAM, SC_TYPE_FLV_STREAM,
                                       SC_TYPE_JQV_STREAM, SC_TYPE_AVI_STREAM, SC_TYPE_TS_NEW,
                                       SC_TYPE_PS_NEW,     SC_TYPE_QJPS_STREAM};
    KavroTest::TempDir dir("streamonly");
    // Feeds one frame of sub type 0 and two of sub type 1, then judges the conversion by Flush
    // alone. The results of Feed are ignored because the callers only ask whether the whole run
    // succeeded.
    auto convert = [&](int h) {
        for (int k = 0; k < 3; ++k)
            Feed(h, Video(k == 0 ? 0 : 1));
        return m().Flush(h);
    };
    for (int code = 0; code < SC_TYPE_COUNT; ++code) {
        SCOPED_TRACE(code);
        const bool bStreamOnly = kStreamOnly.count(code) != 0;
        const std::string path = dir.file("out" + std::to_string(code));
        int h = 0;
        const int nFile = m().CreateFileHandle(code, path.c_str(), &h, 0);
        if (bStreamOnly) {
            EXPECT_EQ(SC_ERR_STREAM_ONLY, nFile);
            EXPECT_EQ(0, h);
            EXPECT_FALSE(std::filesystem::exists(path));
        } else {
            ASSERT_EQ(SC_OK, nFile);
            m_handles.push_back(h);
            // Output is demanded only after a successful flush; a code whose flush reports an
            // error may leave the file empty.
            if (convert(h) == SC_OK) {
                EXPECT_GT(std::filesystem::file_size(path), 0u);
            }
        }
        Sink sink;
        // Cleared because it still holds the file handle just made; a refused callback create
        // would otherwise be compared with that old number.
        h = 0;
        const int nCallback = m().CreateCallbackHandle(code, &Sink::OnData, &sink, &h, 0);
        if (bStreamOnly) {
            EXPECT_EQ(SC_ERR_STREAM_ONLY, nCallback);
            EXPECT_EQ(0, h);
        } else {
            ASSERT_EQ(SC_OK, nCallback);
            m_handles.push_back(h);
            if (convert(h) == SC_OK) {
                EXPECT_FALSE(sink.bytes.empty());
            }
        }
    }
}

// Covers three outcomes: a frame with a bad body checksum is dropped though Input still returns 0,
// a frame with a bad header is converted all the same, and an error from the parser ends the input
// with 4.
TEST_F(ManagerTest, InputSkipsDamagedFramesAndStopsOnRefusedInput)
{
    Sink sink;
    int h = Stream(SC_TYPE_PS, &sink);
    // The pictures the packer took (it may hold them a while before output).
    auto taken = [&] {
        return m().GetContext(h)->m_pConverter->WrittenFrames(PACKAGE_FRAME_VIDEO);
    };
    uint8_t b = 0;
    EXPECT_EQ(4, m().Input(h, &b, 0));
    EXPECT_EQ(0, g_script.nInputs); // length 0 never reaches the parser
    FrameInfo bad = Video();
    bad.nParseState = Kavro::StreamParser::PARSE_STATE_BODY_CHECKSUM;
    EXPECT_EQ(0, Feed(h, bad));
    EXPECT_EQ(0, taken());
    FrameInfo kept = Video();
    kept.nParseState = Kavro::StreamParser::PARSE_STATE_BAD_HEADER;
    EXPECT_EQ(0, Feed(h, kept));
    EXPECT_EQ(1, taken());
    g_script.nInputResult = Kavro::StreamParser::PARSER_ERR_TYPE_UNKNOWN;
    EXPECT_EQ(4, m().Input(h, &b, 1));
}

TEST_F(ManagerTest, FlushConvertsTheFramesTheParserHeldBack)
{
    Sink sink;
    int h = Stream(SC_TYPE_TS, &sink);
    // Put in held, the frame cannot be fetched by an ordinary input. Output can appear only if
    // Flush first flushes the parser and then drains its queue.
    g_script.held[Parser(h)].push_back(Video());
    EXPECT_EQ(0, m().Flush(h));
    EXPECT_GT(sink.nCalls, 0);
}

// The key-check word a recorder writes: CRC-32 over the key's MD5 digest in
// upper-case hex, the 4-byte constant and the tag, low byte first.
uint32_t KeyCheckWord(const std::string& digestHex, const uint8_t constant[4], uint16_t nTag)
{
    std::vector<uint8_t> block(digestHex.begin(), digestHex.end());
    block.insert(block.end(), constant, constant + 4);
    block.push_back(uint8_t(nTag & 0xFF));
    block.push_back(uint8_t(nTag >> 8));
    return Kavro::StreamPackage::Crc32(block.data(), block.size());
}

TEST_F(ManagerTest, KeyCheckAgainstTheRecordingsCheckWords)
{
    const uint8_t constant[4] = {0x11, 0x22, 0x33, 0x44};
    CStreamConvManager::SetKeyCheckConstant(constant);
    FrameInfo checked = Video();
    // MD5("abc"); a lower-case key would give another digest.
    checked.nExtB3Value = KeyCheckWord("900150983CD24FB0D6963F7D28E17F72", constant, 0x1234);
    // The tag travels in the frame low byte first and must equal the 0x1234 hashed into the word
    // above, or even the right key would fail.
    checked.abyExtB3[0] = 0x34;
    checked.abyExtB3[1] = 0x12;
    // Carries no check word, so it has to pass with any key, including the wrong ones.
    FrameInfo plain = Video();

    struct Case {
        const char* key; // null: no key set
        int nChecked, nPlain;
    } cases[] = {{nullptr, 0, 0}, {"abc", 0, 0}, {"ABC", 14, 0}, {"abd", 14, 0}};
    // With no key there is nothing to compare and both frames pass. "abc" matches the digest;
    // "ABC" and "abd" do not, so the checked frame gives 14. Each case uses a fresh handle, so no
    // key is left from the case before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key ? c.key : "(none)");
        Sink sink;
        Statuses st;
        int h = Stream(SC_TYPE_TS, &sink);
        EXPECT_EQ(0, m().SetStatusCallback(&Statuses::On, &st, h));
        if (c.key) {
            EXPECT_EQ(0, m().SetDecryptKey(h, 1, reinterpret_cast<const uint8_t*>(c.key),
                                           int(strlen(c.key))));
            EXPECT_EQ(std::string(c.key), std::string(g_script.key.begin(), g_script.key.end()));
        }
        EXPECT_EQ(c.nPlain, Feed(h, plain));
        EXPECT_EQ(c.nChecked, Feed(h, checked));
        // A mismatch reaches the caller twice, as Input's result and as exactly one status call;
        // the plain frame fed before it must add none.
        EXPECT_EQ(c.nChecked == 14 ? std::vector<int>{14} : std::vector<int>{}, st.codes);
    }
}

// Each bad argument has its own code: 1 for handle 0, 4 for a null or empty key, and 9 for a
// handle that is not open, where Flush and Input would give 1.
TEST_F(ManagerTest, SetDecryptKeyArguments)
{
    Sink sink;
    int h = Stream(SC_TYPE_TS, &sink);
    const uint8_t key[2] = {1, 2};
    EXPECT_EQ(1, m().SetDecryptKey(0, 1, key, 2));
    EXPECT_EQ(4, m().SetDecryptKey(h, 1, nullptr, 2));
    EXPECT_EQ(4, m().SetDecryptKey(h, 1, key, 0));
    EXPECT_EQ(9, m().SetDecryptKey(h + 1, 1, key, 2));
    EXPECT_EQ(0, m().SetDecryptKey(h, 1, key, 2));
}

TEST_F(ManagerTest, EncryptedPayloadWithoutAKeyIsRefused)
{
    Sink sink;
    Statuses st;
    int h = Stream(SC_TYPE_PS, &sink);
    auto taken = [&] {
        return m().GetContext(h)->m_pConverter->WrittenFrames(PACKAGE_FRAME_VIDEO);
    };
    m().SetStatusCallback(&Statuses::On, &st, h);
    FrameInfo f = Video();
    // Marks the payload as encrypted. The stub parser decrypts nothing, so the outcome depends
    // only on whether the handle has been given a key.
    f.nEncryptType = 1;
    EXPECT_EQ(SC_ERR_ENCRYPTED_NO_KEY, Feed(h, f));
    EXPECT_EQ(0, taken());
    EXPECT_EQ(std::vector<int>{SC_ERR_ENCRYPTED_NO_KEY}, st.codes);
    const uint8_t key[3] = {'k', 'e', 'y'};
    m().SetDecryptKey(h, 1, key, 3);
    // The same frame on the same handle now passes, which shows that the earlier refusal did not
    // leave the handle unusable.
    EXPECT_EQ(0, Feed(h, f));
    EXPECT_EQ(1, taken());
}

// Frames queued behind one that stops the input point into the caller's
// block; none may be left for a later flush to read after the block is gone.
TEST_F(ManagerTest, InputThatStopsEarlyLeavesNoFrameQueued)
{
    Sink sink;
    int h = Stream(SC_TYPE_TS, &sink);
    FrameInfo encrypted = Video();
    encrypted.nEncryptType = 1;
    // Queued ahead of the frame Feed adds, so the input stops at the first of two. The second must
    // be taken off the parser's queue too, though it is not converted.
    g_script.ready[Parser(h)].push_back(encrypted);
    EXPECT_EQ(SC_ERR_ENCRYPTED_NO_KEY, Feed(h, Video()));
    EXPECT_TRUE(g_script.ready[Parser(h)].empty());
    EXPECT_EQ(0, sink.nCalls);
}

// A format that takes a new sound codec with a table holds the frames behind
// a key picture while sound is under way; a frame whose stamp lies far away on
// the 32-bit clock (wrapped, or negative) ends the hold like any other far one.
TEST_F(ManagerTest, KeyPictureHoldEndsOnStampsAcrossTheWholeClock)
{
    // In the first two rows the stamps differ by 4294966000 as plain numbers, more than an int32_t
    // can hold, though they are 1296 apart around the 32-bit clock. In the last two they are 4000
    // apart. The difference must therefore be taken without signed overflow, and all four must end
    // the hold.
    const struct {
        const char* name;
        int32_t nPicture, nNext;
    } cases[] = {
        {"clock wraps", 2147483000, -2147483000},
        {"clock wraps back", -2147483000, 2147483000},
        {"far behind a negative stamp", -2147483000, -2147479000},
        {"far ahead", 1000, 5000},
    };
    // 160 bytes of G.711 are 20 ms of sound at 8000 Hz, one byte per sample.
    std::vector<uint8_t> sound(160, 0xD5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sink sink;
        int h = Stream(SC_TYPE_TS, &sink);
        FrameInfo audio;
        memset(&audio, 0, sizeof(audio));
        audio.nFrameType = Kavro::StreamParser::FRAME_TYPE_AUDIO;
        audio.nEncodeType = Kavro::StreamParser::ENCODE_AUDIO_G711A;
        audio.pFrameBody = sound.data();
        audio.nFrameBodyLen = int(sound.size());
        audio.nSampleRate = 8000;
        audio.nChannels = 1;
        audio.nBitsPerSample = 8;
        audio.nTimeStamp = c.nPicture;
        // Sound has to come first: the key picture is held only while audio is under way on the
        // handle.
        ASSERT_EQ(0, Feed(h, audio));
        FrameInfo key = Video();
        key.nTimeStamp = c.nPicture;
        ASSERT_EQ(0, Feed(h, key));
        // Makes sure that the hold really began; otherwise the empty check at the end would pass
        // for a handle that never held anything.
        ASSERT_EQ(1u, m().GetContext(h)->m_keyHold.size());
        FrameInfo next = Video(1);
        next.nTimeStamp = c.nNext;
        ASSERT_EQ(0, Feed(h, next));
        EXPECT_TRUE(m().GetContext(h)->m_keyHold.empty());
    }
}

TEST_F(ManagerTest, TimestampBaseOptionOfTheTsConverter)
{
    Sink sink;
    int h = Stream(SC_TYPE_TS, &sink);
    // Set to 5 so that the -1 read back must come from the converter, where it means that no base
    // has been set yet.
    int64_t v = 5;
    EXPECT_EQ(0, m().GetOption(h, "package_ts_timestamp_base", &v));
    EXPECT_EQ(-1, v);
    EXPECT_EQ(0, m().SetOption(h, "package_ts_timestamp_base", 1000));
    EXPECT_EQ(0, m().GetOption(h, "package_ts_timestamp_base", &v));
    EXPECT_EQ(1000, v);
    // RTP keys on a TS handle change nothing.
    v = 7;
    // Both calls return 0, so success does not mean that the option was known. The 7 left in v is
    // the only sign that nothing was read.
    EXPECT_EQ(0, m().SetOption(h, "package_rtp_ssrc", 99));
    EXPECT_EQ(0, m().GetOption(h, "package_rtp_ssrc", &v));
    EXPECT_EQ(7, v);
    EXPECT_EQ(1, m().SetOption(h, nullptr, 1));
    EXPECT_EQ(1, m().GetOption(h, "x", nullptr));
    EXPECT_EQ(1, m().SetOption(h + 1, "package_ts_timestamp_base", 1));
}

// The option names reach the RTP packer's record and read back from it; the
// record holds pointers, so it goes over with its real size (not 72).
TEST_F(ManagerTest, RtpPackerOptionsAndData)
{
    Sink sink;
    int h = Stream(SC_TYPE_RTP, &sink);
    // The converter exists even when it has no packer behind it, and then there is no record for
    // the options to reach.
    if (!m().GetContext(h)->m_pConverter->GetPacker())
        GTEST_SKIP() << "no RTP packer in this build";
    const struct {
        const char* name;
        int64_t value;
    } keys[] = {{"package_rtp_ssrc", 0x12345678},
                {"package_rtp_payload_type", 96},
                {"package_rtp_max_packet_length", 600},
                {"package_rtp_audio_ssrc", 0xABCDEF01}};
    // 0xABCDEF01 is above the int32_t range and must come back as 2882400001; a sign-extended read
    // would return a negative number.
    for (const auto& k : keys) {
        int64_t v = -1;
        EXPECT_EQ(0, m().SetOption(h, k.name, k.value)) << k.name;
        EXPECT_EQ(0, m().GetOption(h, k.name, &v)) << k.name;
        EXPECT_EQ(k.value, v) << k.name;
    }
    const uint8_t ext[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(0, m().SetOptionData(h, "package_rtp_extension_data", ext, 8));
    uint8_t out[8] = {};
    // The count goes in as the buffer's capacity and comes back as the number of bytes copied.
    // With 4 for an 8-byte value the call still returns 0, so a caller must look at the count.
    int n = 4;
    EXPECT_EQ(0, m().GetOptionData(h, "package_rtp_extension_data", out, &n));
    EXPECT_EQ(0, n); // too small: nothing copied
    EXPECT_EQ(0, out[0]);
    n = 8;
    EXPECT_EQ(0, m().GetOptionData(h, "package_rtp_extension_data", out, &n));
    EXPECT_EQ(8, n);
    EXPECT_EQ(0, memcmp(out, ext, 8));
    EXPECT_EQ(1, m().SetOptionData(h, "package_rtp_custom_data", nullptr, 2));
    // Setting options feeds no frame, so the flush has nothing to convert and says so.
    EXPECT_EQ(SC_ERR_NO_FRAME, m().Flush(h));
}

TEST_F(ManagerTest, ParserRtpOptionsOfAJqvStreamHandle)
{
    Sink sink;
    int h = 0;
    ASSERT_EQ(0, m().CreateStreamHandle(20, SC_TYPE_JQV_STREAM, &Sink::OnStream, &sink, &h));
    m_handles.push_back(h);
    EXPECT_EQ(0, m().SetOption(h, "parser_rtp_frame_rate", 30));
    EXPECT_EQ(0, m().SetOption(h, "parser_rtp_payload_type", 98));
    // The frame rate survives the later payload type call although StubSetRtp overwrites the whole
    // record, so each option is merged into what is already there.
    EXPECT_EQ(30, g_rtp.nFrameRate);
    EXPECT_EQ(98, g_rtp.nPayloadType);
    EXPECT_EQ(48, g_rtp.nReserved);
    int64_t v = 0;
    EXPECT_EQ(0, m().GetOption(h, "parser_rtp_frame_rate", &v));
    EXPECT_EQ(30, v);
}

TEST_F(ManagerTest, Mp4ReportsUnsupportedCodecsAndKeepsGoing)
{
    KavroTest::TempDir dir("mgr");
    int h = 0;
    ASSERT_EQ(0, m().CreateFileHandle(SC_TYPE_MP4, (dir.path() + "/a.mp4").c_str(), &h, 0));
    m_handles.push_back(h);
    Statuses st;
    m().SetStatusCallback(&Statuses::On, &st, h);
    // An unsupported codec is reported through the status callback with 2, while Input returns 0
    // so that the caller goes on feeding.
    EXPECT_EQ(0, Feed(h, Video(0, Kavro::StreamParser::ENCODE_VIDEO_SVAC)));
    FrameInfo ac3;
    memset(&ac3, 0, sizeof(ac3));
    ac3.nFrameType = Kavro::StreamParser::FRAME_TYPE_AUDIO;
    ac3.nEncodeType = Kavro::StreamParser::ENCODE_AUDIO_AC3;
    EXPECT_EQ(0, Feed(h, ac3));
    EXPECT_EQ((std::vector<int>{2, 2}), st.codes);
    // After two refused frames the H.264 picture still opens the file, which is why filecount is
    // 1. An unknown property name gives 0, unlike an unknown handle, which gives 1.
    EXPECT_EQ(0, Feed(h, Video()));
    EXPECT_EQ(1, m().GetProperty(h, "filecount"));
    EXPECT_EQ(0, m().GetProperty(h, "other"));
}

TEST_F(ManagerTest, CallbackHandleOfPsCodesDeliversPacksThoughOpenFails)
{
    for (int code : {SC_TYPE_PS, SC_TYPE_GDPS, SC_TYPE_GAYSPS, SC_TYPE_QJPS_FILE}) {
        SCOPED_TRACE(code);
        Sink sink;
        int h = 0;
        ASSERT_EQ(0, m().CreateCallbackHandle(code, &Sink::OnData, &sink, &h, 0));
        m_handles.push_back(h);
        EXPECT_EQ(0, Feed(h, Video()));
        // The packer may still hold the picture, so the output is looked at only after the flush.
        // The size is asserted before byte 3 is read.
        EXPECT_EQ(0, m().Flush(h));
        ASSERT_GE(sink.bytes.size(), 4u);
        // An MPEG start code is 00 00 01 followed by an id, so the id sits at index 3.
        EXPECT_EQ(0xBA, sink.bytes[3]); // a pack header
    }
}

// The handle can be made and takes input without error; the lack of a writer shows only at the
// flush, as SC_ERR_NO_FRAME.
TEST_F(ManagerTest, PsCodeWithoutWriterProducesNothing)
{
    Sink sink;
    int h = Stream(SC_TYPE_PS_NEW, &sink);
    EXPECT_EQ(0, Feed(h, Video()));
    EXPECT_EQ(SC_ERR_NO_FRAME, m().Flush(h));
    EXPECT_EQ(0, sink.nCalls);
}

} // namespace

namespace {

// Audio a format cannot carry (codec 0 of recordings without audio codec,
// MP3 where the file has no tag for it) is counted as left out, never
// dropped unsaid; the video beside it still makes the conversion a success.
class LeftOutTest : public ManagerTest {};

TEST_F(LeftOutTest, AudioTheFormatRefusesIsReported)
{
    KavroTest::TempDir dir("left");
    std::vector<uint8_t> payload(400, 0x55);
    // The expected value is a set of bits: 6 is 2 + 4 for codec 0, while MP3 into AVI gives 2
    // alone because its coding can be decoded.
    const struct {
        const char* name;
        int nDest;
        int nAudioEncode;
        int nLeftOut; // 2 left out, with 4 when no converter decodes its coding
    } cases[] = {
        {"codec 0 into avi", SC_TYPE_AVI, 0, 6},
        {"codec 0 into asf", SC_TYPE_ASF_FILE, 0, 6},
        {"codec 0 into flv", SC_TYPE_FLV_FILE, 0, 6},
        {"codec 0 into mp4", SC_TYPE_MP4, 0, 6},
        {"mp3 into avi", SC_TYPE_AVI, Kavro::StreamParser::ENCODE_AUDIO_MP3, 2},
    };
    int i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int h = 0;
        // Two rows write AVI, so the names are numbered by row and not by format.
        std::string path = dir.file("out" + std::to_string(i++));
        ASSERT_EQ(0, m().CreateFileHandle(c.nDest, path.c_str(), &h, 0));
        m_handles.push_back(h);
        FrameInfo audio;
        memset(&audio, 0, sizeof(audio));
        audio.nFrameType = Kavro::StreamParser::FRAME_TYPE_AUDIO;
        audio.nEncodeType = c.nAudioEncode;
        audio.pFrameBody = payload.data();
        audio.nFrameBodyLen = int(payload.size());
        audio.nSampleRate = 8000;
        audio.nChannels = 1;
        audio.nBitsPerSample = 16;
        // Sound and pictures alternate, so the refusal of each audio frame falls between pictures
        // that must still be written. All three pictures are counted and none of the audio.
        for (int k = 0; k < 3; ++k) {
            Feed(h, Video(k == 0 ? 0 : 1));
            Feed(h, audio);
        }
        EXPECT_EQ(0, m().Flush(h));
        EXPECT_EQ(c.nLeftOut, m().GetProperty(h, "leftout"));
        EXPECT_EQ(3, m().GetProperty(h, "videoframes"));
        EXPECT_EQ(0, m().GetProperty(h, "audioframes"));
    }
}

TEST_F(LeftOutTest, VideoOnlyBeforeAKeyFrameIsNoConversion)
{
    KavroTest::TempDir dir("left");
    for (int nDest : {SC_TYPE_AVI, SC_TYPE_ASF_FILE, SC_TYPE_FLV_FILE, SC_TYPE_MP4}) {
        SCOPED_TRACE(nDest);
        int h = 0;
        std::string path = dir.file("p" + std::to_string(nDest));
        ASSERT_EQ(0, m().CreateFileHandle(nDest, path.c_str(), &h, 0));
        m_handles.push_back(h);
        FrameInfo p = Video(1);
        // Setting sub type 1 is not enough, because Video() carries IDR bytes. The P slice
        // replaces them so that the stream truly has no picture to start from.
        p.pFrameBody = const_cast<uint8_t*>(kPSlice.data());
        p.nFrameBodyLen = int(kPSlice.size());
        for (int k = 0; k < 3; ++k)
            Feed(h, p);
        EXPECT_EQ(SC_ERR_NO_FRAME, m().Flush(h));
        // Video left out is bit 1, apart from the audio bits 2 and 4. Together with the failed
        // flush it tells a caller that pictures came in but none could be used.
        EXPECT_EQ(1, m().GetProperty(h, "leftout"));
    }
}

} // namespace
