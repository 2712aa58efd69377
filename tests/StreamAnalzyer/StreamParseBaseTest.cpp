// The scan loop of CStreamParseBase, driven by a small test format:
// a frame is the start code 00 00 01 F0, a big-endian 16-bit payload length
// and the payload. Length FFFF marks a damaged header; a payload starting with
// EE fails the frame check.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "StreamAnalzyer/StreamParseBase.h"

using namespace Kavro::StreamParser;

namespace {

// Four bytes read as one big-endian window. CBoxStream uses this value both for the code that
// begins a frame and for the one that ends a damaged frame.
const uint32_t kCode = 0x000001F0;
// Four code bytes plus two length bytes, so a payload starts at nStart + 6 and an empty frame is 6
// bytes long.
const int kHeader = 6;

// The base class's ParseData drives the scan and calls these overrides for everything that depends
// on the format. The counters and the fault switch let a test see how often the hooks ran and make
// BuildFrame misreport a length.
class CBoxStream : public CStreamParseBase {
public:
    // ZERO_LENGTH makes BuildFrame report a finished frame of length 0, OVERLONG one that is 100
    // bytes longer than the header says. A header with length FFFF is handled first and is not
    // affected by either.
    enum Fault { NONE, ZERO_LENGTH, OVERLONG };
    Fault fault = NONE;
    int begins = 0;
    int ends = 0;

    int GetStreamType() override { return STREAM_TYPE_UNKNOWN; }
    bool IsStartCode(uint32_t nCode) override
    {
        if (nCode != kCode)
            return false;
        // Stored only on a match, so a window that is no start code leaves the earlier value in
        // place.
        m_nStartCode = nCode;
        return true;
    }
    bool IsSyncCode(uint32_t nCode) override
    {
        // Counted here and not in IsStartCode, so the number shows the cost of looking for a
        // damaged frame's end, apart from the search for frame starts.
        ++syncTests;
        return nCode == kCode;
    }
    long long syncTests = 0; // windows the end search looked at
    // False means the frame is not complete yet and the pass has to keep its bytes; true means the
    // record can be used. nStart and GetSize both count from the start of the buffered bytes, not
    // of the stream.
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override
    {
        uint16_t wLen = 0;
        // Fails while one or both length bytes are still to come, as with 07 00 00 01 F0 00, where
        // the code starts at 1 and the length would need bytes 5 and 6.
        if (!pData->GetWordBE(nStart + 4, &wLen))
            return false;
        pFrame->nFrameType = FRAME_TYPE_DATA;
        if (wLen == 0xFFFF) {
            // No length is set, because the header gives none that can be used. The base class
            // finds the end by searching for the next sync code.
            pFrame->nParseState = PARSE_STATE_BAD_HEADER;
            return true;
        }
        const int nWhole = kHeader + wLen;
        if (fault == ZERO_LENGTH) {
            pFrame->nFrameLen = 0;
            return true;
        }
        if (fault == OVERLONG) {
            pFrame->nFrameLen = nWhole + 100; // claims complete though it is not
            return true;
        }
        // With nStart 15, 23 bytes buffered and a payload length of 4, the frame needs 10 bytes
        // but only 8 are there, so it waits.
        if (nWhole > pData->GetSize() - nStart)
            return false;
        pFrame->pFrame = pData->GetData(nStart, nWhole);
        if (pFrame->pFrame == nullptr)
            return false;
        pFrame->pFrameBody = pFrame->pFrame + kHeader;
        pFrame->nFrameBodyLen = wLen;
        pFrame->nFrameLen = nWhole;
        return true;
    }
    void CheckFrame(CLogicData*, int, FrameInfo* pFrame) override
    {
        // The length test has to come first: with an empty payload pFrameBody points just past the
        // frame, at a byte that belongs to something else or is not there.
        if (pFrame->nFrameBodyLen > 0 && pFrame->pFrameBody[0] == 0xEE)
            pFrame->nParseState = PARSE_STATE_BODY_CHECKSUM;
    }
    void BeginParse() override { ++begins; }
    void EndParse() override { ++ends; }
};

// One frame as the sink saw it, with its bytes copied out, so it can be compared after the
// parser's buffer has changed. Both offsets count from the start of the stream.
struct Delivered {
    int state;
    uint64_t frameOffset;
    uint64_t bodyOffset;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> body;
};

bool operator==(const Delivered& a, const Delivered& b)
{
    return a.state == b.state && a.frameOffset == b.frameOffset && a.bodyOffset == b.bodyOffset &&
           a.frame == b.frame && a.body == b.body;
}

// Lets gtest print a short summary when a comparison fails, instead of a dump of the raw object.
std::ostream& operator<<(std::ostream& os, const Delivered& d)
{
    return os << "{state " << d.state << ", frame @" << d.frameOffset << " len " << d.frame.size()
              << ", body @" << d.bodyOffset << " len " << d.body.size() << "}";
}

// Copies every frame out and keeps the records of the current pass as they
// came (the stream analyser queues such copies with their pointers).
class CRecordingSink : public IFrameCallBack {
public:
    // Must be the buffer that is also passed to ParseData, since OnFrame asks it for the offsets
    // of the frame being delivered.
    explicit CRecordingSink(CLogicData* pData) : m_pData(pData) {}
    int OnFrame(FrameInfo* pFrame) override
    {
        Delivered d;
        d.state = pFrame->nParseState;
        // The body offset is the first argument and the frame offset the second. It is read inside
        // the callback, while the buffer still stands at this frame.
        m_pData->GetFrameOffset(&d.bodyOffset, &d.frameOffset);
        if (pFrame->pFrame)
            d.frame.assign(pFrame->pFrame, pFrame->pFrame + pFrame->nFrameLen);
        if (pFrame->pFrameBody)
            d.body.assign(pFrame->pFrameBody, pFrame->pFrameBody + pFrame->nFrameBodyLen);
        frames.push_back(d);
        // A shallow copy: the pointers still lead into the parser's memory. That is what
        // parseInPieces checks once the pass is over.
        pass.push_back(*pFrame);
        return 0;
    }
    std::vector<Delivered> frames;
    std::vector<FrameInfo> pass;

private:
    CLogicData* m_pData;
};

// Feeds the stream in pieces of the given sizes (the last repeats) and returns
// what was delivered. After every pass the records of that pass must still
// point at the right bytes.
std::vector<Delivered> parseInPieces(const std::vector<uint8_t>& stream,
                                     const std::vector<size_t>& sizes, CBoxStream& parser)
{
    CLogicData data;
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot stand
    // in a function that has a result.
    EXPECT_EQ(0, data.Init());
    CRecordingSink sink(&data);
    size_t pos = 0;
    size_t k = 0;
    size_t first = 0;
    while (pos < stream.size()) {
        // With sizes {5, 3} and a stream of 12 bytes the pieces are 5, 3, 3 and 1: the index stops
        // at the last size, and the last piece is cut to what is left.
        const size_t n = std::min(sizes[std::min(k++, sizes.size() - 1)], stream.size() - pos);
        // Each piece gets its own vector, which is gone at the end of the round. Bytes carried
        // over to the next pass must therefore be held by data and not by the caller.
        std::vector<uint8_t> piece(stream.begin() + pos, stream.begin() + pos + n);
        pos += n;
        EXPECT_EQ(0, data.SetData(piece.data(), static_cast<int>(n)));
        // Records of the earlier pass are dropped before the buffer is parsed again, since their
        // pointers need to hold only until then.
        sink.pass.clear();
        // Links the two lists: pass[i] is the same frame as frames[first + i].
        first = sink.frames.size();
        EXPECT_EQ(0, parser.ParseData(&data, &sink));
        for (size_t i = 0; i < sink.pass.size(); ++i) {
            const FrameInfo& f = sink.pass[i];
            const Delivered& d = sink.frames[first + i];
            if (f.pFrame != nullptr && f.nFrameLen > 0) {
                // Comparing with the stream at the recorded offset tests pointer and offset
                // together. It runs after the whole pass, so a later frame that moved or overwrote
                // an earlier one's bytes would show.
                EXPECT_EQ(0, std::memcmp(f.pFrame, stream.data() + d.frameOffset, f.nFrameLen))
                    << d;
            }
        }
    }
    return sink.frames;
}

// A stream of frames, damaged headers and junk, with what a parser must find.
struct TestStream {
    std::vector<uint8_t> bytes;
    std::vector<Delivered> expected;
};

// Builds the stream item by item and notes what should be delivered for each. Damaged frames are
// noted without their bytes, because their end is known only when the next header has been placed;
// the loop at the end fills them in.
TestStream makeStream(unsigned seed, int items, int bigFrame)
{
    // The engine gives the same numbers everywhere, but uniform_int_distribution may map them
    // differently in another standard library. A failing seed is sure to repeat only with the same
    // one.
    std::mt19937 rng(seed);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    TestStream s;
    std::vector<size_t> codeStarts;
    std::vector<int> damagedAt; // index into expected, waiting for the next code
    auto header = [&](int len) {
        // Positions go in as the stream grows, so the list is in rising order. The search for a
        // damaged frame's end relies on that.
        codeStarts.push_back(s.bytes.size());
        for (uint8_t b : {0x00, 0x00, 0x01, 0xF0})
            s.bytes.push_back(b);
        // High byte first, as BuildFrame reads it: 17000 is written as 42 68, and FFFF as the mark
        // of a damaged header.
        s.bytes.push_back(static_cast<uint8_t>(len >> 8));
        s.bytes.push_back(static_cast<uint8_t>(len));
    };
    // The values 0 and 1 are left out, so junk cannot contain a start code or complete the first
    // three bytes of one. Only a leading F0, asked for after a trap, can look like the end of a
    // code.
    auto junk = [&](int n, bool startWithF0) {
        for (int i = 0; i < n; ++i)
            s.bytes.push_back(i == 0 && startWithF0 ? 0xF0 : static_cast<uint8_t>(pick(2, 255)));
    };
    for (int item = 0; item < items; ++item) {
        // The middle item is the one big frame, so every stream has it. Of the other draws 0 to 4
        // give a frame, 5 and 6 junk, 7 and 8 a damaged header.
        const int kind = item == items / 2 ? 9 : pick(0, 8);
        if (kind <= 4 || kind == 9) {
            // A frame; some end in 00 00 01 and are followed by F0 junk, a
            // start code only if the scan wrongly looked back into the frame.
            const int len = kind == 9 ? bigFrame : pick(0, 300);
            const bool trap = len >= 3 && pick(0, 3) == 0;
            const size_t start = s.bytes.size();
            header(len);
            for (int i = 0; i < len; ++i)
                s.bytes.push_back(static_cast<uint8_t>(pick(0, 255)));
            if (len > 0 && pick(0, 4) == 0)
                s.bytes[start + kHeader] = 0xEE;
            if (trap) {
                s.bytes[s.bytes.size() - 3] = 0;
                s.bytes[s.bytes.size() - 2] = 0;
                s.bytes[s.bytes.size() - 1] = 1;
            }
            Delivered d;
            d.frameOffset = start;
            d.bodyOffset = start + kHeader;
            d.frame.assign(s.bytes.begin() + start, s.bytes.end());
            d.body.assign(s.bytes.begin() + start + kHeader, s.bytes.end());
            // Read back from the bytes and not remembered from the draw above: a random first byte
            // can be EE by chance, and with a length of 3 the trap overwrites an EE with 0.
            d.state = len > 0 && s.bytes[start + kHeader] == 0xEE ? PARSE_STATE_BODY_CHECKSUM
                                                                  : PARSE_STATE_OK;
            s.expected.push_back(d);
            if (trap)
                junk(pick(1, 4), true);
        } else if (kind <= 6) {
            junk(pick(1, 20), false);
        } else {
            const size_t start = s.bytes.size();
            header(0xFFFF);
            junk(pick(0, 10), false);
            Delivered d;
            d.state = PARSE_STATE_BAD_HEADER;
            // BuildFrame returns before it sets a body, so the body offset expected here is that
            // of the frame itself.
            d.frameOffset = d.bodyOffset = start;
            damagedAt.push_back(static_cast<int>(s.expected.size()));
            s.expected.push_back(d);
        }
    }
    // A damaged frame runs to the next start code; without one it waits.
    std::vector<Delivered> expected;
    for (size_t i = 0; i < s.expected.size(); ++i) {
        Delivered d = s.expected[i];
        if (d.state == PARSE_STATE_BAD_HEADER) {
            // Zero can stand for "none", because a code behind this frame cannot be at offset 0.
            size_t next = 0;
            for (size_t c : codeStarts)
                if (c > d.frameOffset) {
                    next = c;
                    break;
                }
            if (next == 0)
                continue;
            d.frame.assign(s.bytes.begin() + d.frameOffset, s.bytes.begin() + next);
        }
        expected.push_back(d);
    }
    s.expected = expected;
    return s;
}

// About one size in ten is up to 5000 bytes, the rest up to 64. Each is at least 1, so a count
// equal to the stream's length is enough to feed all of it.
std::vector<size_t> randomSizes(unsigned seed, size_t count)
{
    std::mt19937 rng(seed);
    std::vector<size_t> sizes;
    for (size_t i = 0; i < count; ++i)
        sizes.push_back(rng() % 10 == 0 ? 1 + rng() % 5000 : 1 + rng() % 64);
    return sizes;
}

std::vector<uint8_t> bytesOf(std::initializer_list<int> list)
{
    std::vector<uint8_t> v;
    for (int b : list)
        v.push_back(static_cast<uint8_t>(b));
    return v;
}

// Runs one pass over the piece; returns the pass's result.
int pass(CLogicData& data, CBoxStream& parser, CRecordingSink& sink, std::vector<uint8_t>& piece)
{
    EXPECT_EQ(0, data.SetData(piece.data(), static_cast<int>(piece.size())));
    return parser.ParseData(&data, &sink);
}

// The count starts at -1, which matches no expected size, so a call that leaves it unset fails the
// comparison.
int remain(const CLogicData& data)
{
    uint8_t* p = nullptr;
    int n = -1;
    data.GetRemainData(&p, &n);
    return n;
}

} // namespace

TEST(StreamParseBaseTest, SameFramesHoweverTheInputIsCut)
{
    for (unsigned seed : {1u, 2u, 3u}) {
        const TestStream s = makeStream(seed, 60, 17000);
        // Makes sure the generator gave enough frames for the comparisons below to mean something.
        ASSERT_GT(s.expected.size(), 20u);
        {
            // A new parser for each run, since it carries state from one pass to the next. The
            // braces make a list with one size, not a vector of that many elements.
            CBoxStream parser;
            EXPECT_EQ(s.expected, parseInPieces(s.bytes, {s.bytes.size()}, parser))
                << "whole, seed " << seed;
        }
        for (unsigned cut = 0; cut < 4; ++cut) {
            CBoxStream parser;
            EXPECT_EQ(s.expected,
                      parseInPieces(s.bytes, randomSizes(seed * 10 + cut, s.bytes.size()), parser))
                << "random pieces " << cut << ", seed " << seed;
        }
    }
    // One shorter stream is used here, because single bytes mean a full pass for every byte of it.
    const TestStream s = makeStream(7, 40, 17000);
    CBoxStream parser;
    EXPECT_EQ(s.expected, parseInPieces(s.bytes, {1}, parser)) << "1-byte pieces";
}

TEST(StreamParseBaseTest, FramesOfOnePieceAndOneCutAcrossPieces)
{
    std::vector<uint8_t> first = bytesOf({0, 0, 1, 0xF0, 0, 2, 0xA1, 0xA2,   // frame 1
                                          0, 0, 1, 0xF0, 0, 1, 0xB1,         // frame 2
                                          0, 0, 1, 0xF0, 0, 4, 0xC1, 0xC2}); // frame 3, cut
    std::vector<uint8_t> second = bytesOf({0xC3, 0xC4, 0x55});
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    CBoxStream parser;
    CRecordingSink sink(&data);
    EXPECT_EQ(0, pass(data, parser, sink, first));
    ASSERT_EQ(2u, sink.frames.size());
    EXPECT_EQ(bytesOf({0xA1, 0xA2}), sink.frames[0].body);
    EXPECT_EQ(bytesOf({0xB1}), sink.frames[1].body);
    EXPECT_EQ(8u, sink.frames[1].frameOffset);
    EXPECT_EQ(8, remain(data)); // from frame 3's start code

    EXPECT_EQ(0, pass(data, parser, sink, second));
    ASSERT_EQ(3u, sink.frames.size());
    EXPECT_EQ(bytesOf({0xC1, 0xC2, 0xC3, 0xC4}), sink.frames[2].body);
    // Frames 1 and 2 take 8 and 7 bytes, so frame 3 starts at 15 and its body at 21. The offsets
    // go on counting although the earlier bytes have already left the buffer.
    EXPECT_EQ(15u, sink.frames[2].frameOffset);
    EXPECT_EQ(21u, sink.frames[2].bodyOffset);
    EXPECT_EQ(1, remain(data)); // the byte behind the frame, not the frame's tail
    EXPECT_EQ(2, parser.begins);
    EXPECT_EQ(2, parser.ends);
}

TEST(StreamParseBaseTest, WhatAPassKeeps)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int kept;
    };
    // Without a code the last four bytes stay, which covers a code that is cut at the end.
    // Otherwise everything from the start code of the unfinished frame stays: the damaged case has
    // 13 bytes with the code at 1, so 12 are kept.
    const Case cases[] = {
        {"empty", {}, 0},
        {"fewer than four bytes", bytesOf({0, 0, 1}), 3},
        {"no start code", bytesOf({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 4},
        {"start code split", bytesOf({9, 9, 0, 0}), 4},
        {"header incomplete", bytesOf({7, 0, 0, 1, 0xF0, 0}), 5},
        {"frame ends at the end", bytesOf({0, 0, 1, 0xF0, 0, 1, 0x42}), 0},
        {"frame then two bytes", bytesOf({0, 0, 1, 0xF0, 0, 0, 0, 0}), 2},
        {"damaged, no sync yet", bytesOf({5, 0, 0, 1, 0xF0, 0xFF, 0xFF, 1, 2, 3, 0, 0, 1}), 12},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = c.bytes;
        // data() of an empty vector may be null. The dummy gives SetData a real address with
        // length 0, so this case tests an empty piece and not a null pointer.
        uint8_t dummy = 0;
        CLogicData data;
        ASSERT_EQ(0, data.Init());
        CBoxStream parser;
        CRecordingSink sink(&data);
        ASSERT_EQ(
            0, data.SetData(bytes.empty() ? &dummy : bytes.data(), static_cast<int>(bytes.size())));
        EXPECT_EQ(0, parser.ParseData(&data, &sink)) << c.name;
        EXPECT_EQ(c.kept, remain(data)) << c.name;
    }
}

TEST(StreamParseBaseTest, PiecesSmallerThanACodeAreKept)
{
    std::vector<uint8_t> a = bytesOf({0, 0}), b = bytesOf({1}), c = bytesOf({0xF0, 0, 1, 0x33});
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    CBoxStream parser;
    CRecordingSink sink(&data);
    // The first two pieces leave 2 and then 3 bytes, too few for a code. The third makes 00 00 01
    // F0 00 01 33, a whole frame at offset 0.
    EXPECT_EQ(0, pass(data, parser, sink, a));
    EXPECT_EQ(0, pass(data, parser, sink, b));
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(0, pass(data, parser, sink, c));
    ASSERT_EQ(1u, sink.frames.size());
    EXPECT_EQ(0u, sink.frames[0].frameOffset);
    EXPECT_EQ(bytesOf({0x33}), sink.frames[0].body);
}

TEST(StreamParseBaseTest, DamagedFrameRunsToTheNextSyncCode)
{
    std::vector<uint8_t> first = bytesOf({0, 0, 1, 0xF0, 0xFF, 0xFF, 1, 2, 3, 0, 0});
    std::vector<uint8_t> second = bytesOf({1, 0xF0, 0, 1, 0x77});
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    CBoxStream parser;
    CRecordingSink sink(&data);
    EXPECT_EQ(0, pass(data, parser, sink, first));
    EXPECT_TRUE(sink.frames.empty());
    EXPECT_EQ(11, remain(data));
    EXPECT_EQ(0, pass(data, parser, sink, second));
    // The good frame's code starts at 9, two bytes before the seam. Its completion ends the
    // damaged frame at 9 bytes, and the same pass goes on to deliver the good one.
    ASSERT_EQ(2u, sink.frames.size());
    EXPECT_EQ(PARSE_STATE_BAD_HEADER, sink.frames[0].state);
    EXPECT_EQ(bytesOf({0, 0, 1, 0xF0, 0xFF, 0xFF, 1, 2, 3}), sink.frames[0].frame);
    EXPECT_TRUE(sink.frames[0].body.empty()); // the body length BuildFrame left (0)
    EXPECT_EQ(PARSE_STATE_OK, sink.frames[1].state);
    EXPECT_EQ(9u, sink.frames[1].frameOffset);
}

TEST(StreamParseBaseTest, FaultyDerivedLengthsNeitherHangNorOverread)
{
    std::vector<uint8_t> bytes = bytesOf({0, 0, 1, 0xF0, 0, 1, 0x42, 0, 0, 1, 0xF0, 0, 0});
    {
        CLogicData data;
        ASSERT_EQ(0, data.Init());
        CBoxStream parser;
        // A length of 0 taken as it stands would not move the scan forward. The pass has to come
        // to an end and deliver nothing.
        parser.fault = CBoxStream::ZERO_LENGTH;
        CRecordingSink sink(&data);
        EXPECT_EQ(0, pass(data, parser, sink, bytes));
        EXPECT_TRUE(sink.frames.empty());
    }
    {
        CLogicData data;
        ASSERT_EQ(0, data.Init());
        CBoxStream parser;
        // The first frame is 7 bytes but is reported as 107, while only 13 are buffered. The base
        // class has to treat it as incomplete instead of handing out a length that runs past the
        // data.
        parser.fault = CBoxStream::OVERLONG;
        CRecordingSink sink(&data);
        EXPECT_EQ(0, pass(data, parser, sink, bytes));
        EXPECT_TRUE(sink.frames.empty());
        EXPECT_EQ(13, remain(data)); // waits from the frame's start
    }
}

TEST(StreamParseBaseTest, NullArgumentsAndInterfaceDefaults)
{
    CBoxStream parser;
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    CRecordingSink sink(&data);
    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseData(nullptr, &sink));
    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseData(&data, nullptr));
    // The null checks come before BeginParse, so a refused call does not open a pass.
    EXPECT_EQ(0, parser.begins);

    IStreamAnalzyer& analyzer = parser;
    int64_t value = 1234;
    // The default answers true but leaves the value alone; 1234 is there to show that. A true
    // result alone does not tell the caller that a value was written.
    EXPECT_TRUE(analyzer.GetParam("rtp_frame_rate", &value));
    EXPECT_EQ(1234, value);
    EXPECT_TRUE(analyzer.SetParam("anything", 1, 2));
    EXPECT_EQ(0, analyzer.Init());
    const uint8_t key[16] = {};
    EXPECT_EQ(0, analyzer.SetKey(1, key, 16));

    // Flush delivers nothing by default, even with a complete frame waiting.
    std::vector<uint8_t> bytes = bytesOf({0, 0, 1, 0xF0, 0xFF, 0xFF, 1});
    // The bytes are a damaged header with no sync code behind it, so the pass delivers nothing and
    // Flush finds a frame still waiting for its end.
    EXPECT_EQ(0, pass(data, parser, sink, bytes));
    EXPECT_EQ(0, analyzer.Flush(&data, &sink));
    EXPECT_TRUE(sink.frames.empty());
}

// ------------------------------------------------ end search of a waiting frame

namespace {

// A damaged header followed by nBody bytes without a sync code, though with
// near misses: codes one byte off, and 00 00 01 / F0 pairs that only form
// the code across their gap.
std::vector<uint8_t> damagedFrame(size_t nBody)
{
    const uint8_t decoys[] = {0, 0, 1, 0xF1, 0x40, 0, 1, 0xF0, 0, 0, 1, 0x41, 0xF0};
    // The decoys repeat every 97 bytes and the filler every 176. The two lengths share no factor,
    // so the pattern as a whole repeats after 97 * 176 = 17072 bytes and one period can be copied
    // over and over. The filler runs from 40 to EF and so adds no 00, 01 or F0.
    const size_t kPeriod = 97 * 0xB0;
    std::vector<uint8_t> period;
    for (size_t i = 0; i < kPeriod; ++i)
        period.push_back(i % 97 < sizeof(decoys) ? decoys[i % 97]
                                                 : static_cast<uint8_t>(0x40 + i % 0xB0));
    std::vector<uint8_t> bytes = bytesOf({0, 0, 1, 0xF0, 0xFF, 0xFF});
    bytes.reserve(6 + nBody);
    for (size_t done = 0; done < nBody; done += kPeriod)
        bytes.insert(bytes.end(), period.begin(), period.begin() + std::min(kPeriod, nBody - done));
    return bytes;
}

void append(std::vector<uint8_t>& to, std::initializer_list<int> bytes)
{
    for (int b : bytes)
        to.push_back(static_cast<uint8_t>(b));
}

// The body is the frame without its first nHeader bytes. With nHeader 0 the body offset is right
// for a damaged frame but the body holds the whole frame, so callers clear it or compare only the
// frame bytes.
Delivered frameAt(const std::vector<uint8_t>& stream, size_t nStart, size_t nLen, int nState,
                  size_t nHeader)
{
    Delivered d;
    d.state = nState;
    d.frameOffset = nStart;
    d.bodyOffset = nStart + nHeader;
    d.frame.assign(stream.begin() + nStart, stream.begin() + nStart + nLen);
    d.body.assign(stream.begin() + nStart + nHeader, stream.begin() + nStart + nLen);
    return d;
}

} // namespace

TEST(StreamParseBaseTest, WaitingDamagedFrameIsScannedOnce)
{
    // 1 MiB in 64-byte pieces: scanning the frame again from its start on
    // every pass would look at some eight billion windows.
    std::vector<uint8_t> stream = damagedFrame(1 << 20);
    const size_t nGood = stream.size();
    append(stream, {0, 0, 1, 0xF0, 0, 2, 0xA1, 0xA2, 0x55});
    CLogicData data;
    ASSERT_EQ(0, data.Init());
    CBoxStream parser;
    CRecordingSink sink(&data);
    for (size_t pos = 0; pos < stream.size(); pos += 64) {
        std::vector<uint8_t> piece(stream.begin() + pos,
                                   stream.begin() + std::min(stream.size(), pos + 64));
        ASSERT_EQ(0, pass(data, parser, sink, piece));
        // At most one window for each byte fed so far, checked after every piece, so a search that
        // starts over fails early and not only at the end.
        ASSERT_LE(parser.syncTests, static_cast<long long>(pos + piece.size()))
            << "after the piece at " << pos;
        // As long as the fed bytes end before nGood, no byte of the next code has arrived and the
        // damaged frame must still be waiting.
        if (pos + 64 < nGood) {
            ASSERT_TRUE(sink.frames.empty());
        }
    }
    ASSERT_EQ(2u, sink.frames.size());
    EXPECT_EQ(frameAt(stream, 0, nGood, PARSE_STATE_BAD_HEADER, 0).frame, sink.frames[0].frame);
    EXPECT_EQ(PARSE_STATE_BAD_HEADER, sink.frames[0].state);
    EXPECT_EQ(frameAt(stream, nGood, 8, PARSE_STATE_OK, kHeader), sink.frames[1]);
}

TEST(StreamParseBaseTest, SyncCodeSplitAcrossPiecesEndsTheWaitingFrame)
{
    // Two damaged frames (the second ends the first), then two good ones.
    std::vector<uint8_t> stream = damagedFrame(40);
    // The first frame is 6 + 40 = 46 bytes and the second 6 + 30 = 36, so the codes that end them
    // are at 46 and 82. The good frames of 7 and 6 bytes follow, and the last three bytes belong
    // to no frame.
    const size_t nSecond = stream.size();
    const std::vector<uint8_t> second = damagedFrame(30);
    stream.insert(stream.end(), second.begin(), second.end());
    const size_t nGood = stream.size();
    append(stream, {0, 0, 1, 0xF0, 0, 1, 0xB1, 0, 0, 1, 0xF0, 0, 0, 0x66, 0, 0});
    const std::vector<Delivered> expected = {
        frameAt(stream, 0, nSecond, PARSE_STATE_BAD_HEADER, 0),
        frameAt(stream, nSecond, nGood - nSecond, PARSE_STATE_BAD_HEADER, 0),
        frameAt(stream, nGood, 7, PARSE_STATE_OK, kHeader),
        frameAt(stream, nGood + 7, 6, PARSE_STATE_OK, kHeader),
    };
    std::vector<Delivered> wanted = expected;
    for (size_t i : {0, 1})
        wanted[i].body.clear(); // a damaged frame's body is what BuildFrame left
    {
        CBoxStream parser;
        ASSERT_EQ(wanted, parseInPieces(stream, {stream.size()}, parser)) << "one piece";
    }
    // The first piece ends anywhere; the rest comes whole or in small pieces,
    // so each code is split in every way.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        // The whole stream length serves as "all the rest", since parseInPieces cuts a piece to
        // what is left.
        for (size_t rest : {stream.size(), size_t(1), size_t(3)}) {
            CBoxStream parser;
            EXPECT_EQ(wanted, parseInPieces(stream, {cut, rest}, parser))
                << "cut " << cut << ", then " << rest;
        }
    }
}

TEST(StreamParseBaseTest, RefilledBufferIsScannedAfresh)
{
    // A frame waits after 120 bytes; then other bytes come from offset 0
    // again, with a damaged frame there too that ends early: taking the old
    // search's end for theirs would miss that end.
    std::vector<uint8_t> first = damagedFrame(114);
    std::vector<uint8_t> second = damagedFrame(20);
    append(second, {0, 0, 1, 0xF0, 0, 1, 0x77});
    // The fill makes this piece longer than the 120 bytes of the first. A search position left
    // over from there would lie inside the new data, beyond the sync code at 26, and so would miss
    // it.
    second.resize(130, 0x33);
    for (bool bReset : {true, false}) {
        SCOPED_TRACE(bReset ? "buffer reset" : "another buffer");
        // The same parser takes both inputs, because what it remembers of the waiting frame is
        // what is tested here.
        CBoxStream parser;
        CLogicData data;
        ASSERT_EQ(0, data.Init());
        CRecordingSink sink(&data);
        EXPECT_EQ(0, pass(data, parser, sink, first));
        EXPECT_TRUE(sink.frames.empty());

        CLogicData other;
        ASSERT_EQ(0, other.Init());
        CLogicData& refilled = bReset ? data : other;
        if (bReset) {
            ASSERT_EQ(0, data.Reset());
        }
        CRecordingSink sink2(&refilled);
        EXPECT_EQ(0, pass(refilled, parser, sink2, second));
        ASSERT_EQ(2u, sink2.frames.size());
        EXPECT_EQ(26u, sink2.frames[0].frame.size());
        EXPECT_EQ(26u, sink2.frames[1].frameOffset);
    }
}

TEST(StreamParseBaseTest, DamagedFrameWaitsNoLongerThanTheLimit)
{
    // In 1 MiB pieces the frame is cut while the good frame's code is split
    // by the seam: cut any later, the good frame would be lost.
    const size_t kLimit = CStreamParseBase::kMaxPendingBytes;
    const size_t kPiece = 1 << 20;
    // Two bytes of the good frame's code end the 17th piece and the other two begin the 18th.
    const size_t goodAt = 17 * kPiece - 2;
    // damagedFrame adds its own 6 header bytes, so taking 6 off puts the good frame exactly at
    // goodAt.
    std::vector<uint8_t> stream = damagedFrame(goodAt - 6);
    append(stream, {0, 0, 1, 0xF0, 0, 3, 1, 2, 3});
    stream.resize(stream.size() + 1000, 0x55);
    // The frame is cut at the limit; the junk behind it is skipped.
    std::vector<Delivered> expected = {frameAt(stream, 0, kLimit, PARSE_STATE_BAD_HEADER, 0),
                                       frameAt(stream, goodAt, 9, PARSE_STATE_OK, kHeader)};
    expected[0].body.clear();
    {
        CLogicData data;
        ASSERT_EQ(0, data.Init());
        CBoxStream parser;
        CRecordingSink sink(&data);
        int maxCapacity = 0;
        for (size_t pos = 0; pos < stream.size(); pos += kPiece) {
            std::vector<uint8_t> piece(stream.begin() + pos,
                                       stream.begin() + std::min(stream.size(), pos + kPiece));
            ASSERT_EQ(0, pass(data, parser, sink, piece));
            // The piece just fed is taken off, so the figure shows what the buffer holds room for
            // beyond the current input. It must stay bounded however long the damaged frame goes
            // on.
            maxCapacity =
                std::max(maxCapacity, data.GetCapacity() - static_cast<int>(piece.size()));
            // Three bytes over the limit are allowed, as many as a code can have in before its
            // last byte arrives.
            ASSERT_LE(remain(data), static_cast<int>(kLimit + 3)) << "after the piece at " << pos;
        }
        EXPECT_LE(maxCapacity, static_cast<int>(kLimit + kPiece + 65536));
        // The end search must stop at the limit. The junk between the cut and the good frame is
        // passed over by the start code search, which this counter leaves out.
        EXPECT_LE(parser.syncTests, static_cast<long long>(kLimit + 4));
        EXPECT_EQ(expected, sink.frames);
    }
    CBoxStream whole;
    // Fed at once, the sync code is already in the buffer behind the limit, yet the frame must be
    // cut at the same place. The limit goes by the frame's length and not by the number of passes.
    EXPECT_EQ(expected, parseInPieces(stream, {stream.size()}, whole)) << "one piece";
}
