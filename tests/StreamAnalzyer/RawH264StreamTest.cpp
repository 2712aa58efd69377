// CRawH264Stream: picture assembly over built NAL units (frames, fields,
// damaged units, any cut of the input), then whole files made by ffmpeg
// checked against what ffprobe finds in them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ESParse/H264TestStreams.h"
#include "StreamAnalzyer/RawH264Stream.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace H264Test;

namespace {

struct Frame {
    int subType = 0;
    int state = 0;
    int width = 0, height = 0, rate = 0;
    int sequence = 0;
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
    int64_t pts = 0, dts = 0; // not compared

    bool operator==(const Frame& o) const
    {
        return subType == o.subType && state == o.state && width == o.width && height == o.height &&
               rate == o.rate && sequence == o.sequence && offset == o.offset && bytes == o.bytes;
    }
};

std::ostream& operator<<(std::ostream& os, const Frame& f)
{
    return os << "{kind " << f.subType << " state " << f.state << " " << f.width << "x" << f.height
              << "@" << f.rate << " seq " << f.sequence << " at " << f.offset << " len "
              << f.bytes.size() << "}";
}

class Collector : public IFrameCallBack {
public:
    explicit Collector(CLogicData* pData) : m_pData(pData) {}
    int OnFrame(FrameInfo* p) override
    {
        // Fixed fields of every frame of this parser.
        EXPECT_EQ(FRAME_TYPE_VIDEO, p->nFrameType);
        EXPECT_EQ(ENCODE_VIDEO_H264, p->nEncodeType);
        EXPECT_EQ(STREAM_TYPE_RAW_H264, p->nStreamType);
        EXPECT_EQ(2, p->nDeinterlace);
        EXPECT_EQ(p->pFrame, p->pFrameBody);
        EXPECT_EQ(p->nFrameLen, p->nFrameBodyLen);
        EXPECT_GT(p->nFrameLen, 0);
        Frame f;
        f.subType = p->nFrameSubType;
        f.state = p->nParseState;
        f.width = p->nWidth;
        f.height = p->nHeight;
        f.rate = p->nFrameRate;
        f.sequence = p->nSequence;
        f.pts = p->nPts;
        f.dts = p->nDts;
        uint64_t body = 0;
        m_pData->GetFrameOffset(&body, &f.offset);
        EXPECT_EQ(body, f.offset);
        f.bytes.assign(p->pFrame, p->pFrame + p->nFrameLen);
        frames.push_back(std::move(f));
        return 0;
    }
    std::vector<Frame> frames;

private:
    CLogicData* m_pData;
};

// Feeds the bytes in pieces (a list of piece sizes, repeated; 0 = all at
// once) and flushes at the end when asked.
std::vector<Frame> parseStream(const std::vector<uint8_t>& data, std::vector<size_t> pieces,
                               bool bFlush = true)
{
    CRawH264Stream parser;
    CLogicData logic;
    EXPECT_EQ(0, logic.Init());
    Collector sink(&logic);
    std::vector<uint8_t> copy(data); // the parser may write into its input
    size_t pos = 0;
    size_t k = 0;
    while (pos < copy.size()) {
        size_t n = pieces[k++ % pieces.size()];
        if (n == 0 || n > copy.size() - pos)
            n = copy.size() - pos;
        EXPECT_EQ(0, logic.SetData(copy.data() + pos, static_cast<int>(n)));
        EXPECT_EQ(0, parser.ParseData(&logic, &sink));
        pos += n;
    }
    if (bFlush) {
        EXPECT_EQ(0, parser.Flush(&logic, &sink));
    }
    return sink.frames;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        append(out, p);
    return out;
}

Sps progressive(int widthMbs, int heightMbs)
{
    Sps s;
    s.widthMbs = widthMbs;
    s.heightMapUnits = heightMbs;
    s.vui = true;
    s.unitsInTick = 1;
    s.timeScale = 50;
    return s;
}

Sps interlaced()
{
    Sps s;
    s.widthMbs = 45;
    s.heightMapUnits = 18;
    s.frameMbsOnly = 0;
    return s;
}

std::vector<uint8_t> frameSlice(int sliceType, bool idr = false, int firstMb = 0)
{
    Slice s;
    s.sliceType = sliceType;
    s.idr = idr;
    s.firstMb = firstMb;
    return slice(s);
}

std::vector<uint8_t> fieldSlice(int sliceType, int parity, int firstMb = 0)
{
    Slice s;
    s.sliceType = sliceType;
    s.field = parity;
    s.frameMbsOnly = 0;
    s.firstMb = firstMb;
    return slice(s, false);
}

const int I = 7, P = 5, B = 6;

// A built stream and the frames it must give: their bytes, kinds and parse
// states (all 0 when none are listed).
struct FrameCase {
    const char* name;
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> frames;
    std::vector<int> kinds;
    std::vector<int> states = {};
};

// Parses the case's stream at once, with the end of data; *pFrames: what came.
void expectCaseFrames(const FrameCase& c, std::vector<Frame>* pFrames)
{
    SCOPED_TRACE(c.name);
    *pFrames = parseStream(c.data, {0});
    const std::vector<Frame>& frames = *pFrames;
    ASSERT_EQ(c.frames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(c.frames[i], frames[i].bytes) << i;
        EXPECT_EQ(c.kinds[i], frames[i].subType) << i;
        EXPECT_EQ(c.states.empty() ? 0 : c.states[i], frames[i].state) << i;
    }
}

} // namespace

TEST(RawH264Stream, PicturesWithTheirParameterSets)
{
    const std::vector<uint8_t> sps1 = sps(progressive(20, 15));
    const std::vector<uint8_t> sps2 = sps(progressive(40, 30));
    const std::vector<uint8_t> idr = frameSlice(I, true);
    const std::vector<uint8_t> p1 = frameSlice(P);
    const std::vector<uint8_t> p2 = frameSlice(P);
    const std::vector<uint8_t> data = concat({sps1, pps(), idr, p1, p2, sps2, pps(), idr});

    // The second SPS closes three frames; the last picture waits for more.
    std::vector<Frame> frames = parseStream(data, {0}, false);
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(concat({sps1, pps(), idr}), frames[0].bytes);
    EXPECT_EQ(p1, frames[1].bytes);
    EXPECT_EQ(p2, frames[2].bytes);
    const int kinds[] = {0, 1, 1};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kinds[i], frames[i].subType);
        EXPECT_EQ(0, frames[i].state);
        EXPECT_EQ(320, frames[i].width);
        EXPECT_EQ(240, frames[i].height);
        EXPECT_EQ(25, frames[i].rate);
        EXPECT_EQ(i + 1, frames[i].sequence);
    }
    EXPECT_EQ(0u, frames[0].offset);
    EXPECT_EQ(frames[0].bytes.size(), frames[1].offset);

    // End of data delivers the last picture with the new SPS's size.
    frames = parseStream(data, {0}, true);
    ASSERT_EQ(4u, frames.size());
    EXPECT_EQ(concat({sps2, pps(), idr}), frames[3].bytes);
    EXPECT_EQ(0, frames[3].subType);
    EXPECT_EQ(640, frames[3].width);
    EXPECT_EQ(480, frames[3].height);
    EXPECT_EQ(4, frames[3].sequence);
    EXPECT_EQ(data.size() - frames[3].bytes.size(), frames[3].offset);
}

TEST(RawH264Stream, FrameBoundaries)
{
    const std::vector<uint8_t> head = concat({sps(progressive(20, 15)), pps()});
    const std::vector<uint8_t> idr = frameSlice(I, true);
    const std::vector<uint8_t> idr2 = frameSlice(I, true, 40);
    const std::vector<uint8_t> b = frameSlice(B);
    const std::vector<uint8_t> b2 = frameSlice(B, false, 60);
    const std::vector<uint8_t> junk = {0x12, 0x34, 0x00, 0x00, 0x56};

    const FrameCase cases[] = {
        {"bytes before the first start code are dropped",
         concat({junk, head, idr, b}),
         {concat({head, idr}), b},
         {0, 2}},
        {"later slices stay with their picture",
         concat({head, idr, idr2, b, b2}),
         {concat({head, idr, idr2}), concat({b, b2})},
         {0, 2}},
        {"delimiters and SEI open the next frame",
         concat({aud(), head, idr, aud(), sei(), b, sei()}),
         {concat({aud(), head, idr}), concat({aud(), sei(), b})},
         {0, 2}},
        {"a slice of an unknown kind",
         concat({head, frameSlice(3), b}),
         {concat({head, frameSlice(3)}), b},
         {-1, 2}},
        {"parameter sets without a picture are not a frame",
         concat({head, idr, head}),
         {concat({head, idr})},
         {0}},
        {"no start code at all", junk, {}, {}},
    };
    for (const FrameCase& c : cases) {
        std::vector<Frame> frames;
        expectCaseFrames(c, &frames);
    }
}

TEST(RawH264Stream, FieldPairs)
{
    const std::vector<uint8_t> head = concat({sps(interlaced()), pps()});
    const std::vector<uint8_t> top = fieldSlice(I, 1);
    const std::vector<uint8_t> bottom = fieldSlice(P, 2);
    const std::vector<uint8_t> topP = fieldSlice(P, 1);
    const std::vector<uint8_t> topB = fieldSlice(B, 1);
    const std::vector<uint8_t> bottomB = fieldSlice(B, 2);
    const std::vector<uint8_t> frameP = fieldSlice(P, 0);

    const FrameCase cases[] = {
        {"top, bottom, top, bottom",
         concat({head, top, bottom, topB, bottomB}),
         {concat({head, top, bottom}), concat({topB, bottomB})},
         {0, 2},
         {0, 0}},
        {"top, top: the first is unpaired",
         concat({head, top, topP, bottom}),
         {concat({head, top}), concat({topP, bottom})},
         {0, 1},
         {11, 0}},
        {"a bottom field first is unpaired",
         concat({head, bottom, topB, bottomB}),
         {concat({head, bottom}), concat({topB, bottomB})},
         {1, 2},
         {11, 0}},
        {"a frame joins a waiting top field",
         concat({head, top, frameP, topB, bottomB}),
         {concat({head, top, frameP}), concat({topB, bottomB})},
         {0, 2},
         {0, 0}},
        {"a lone field at the end is unpaired",
         concat({head, top, bottom, topP}),
         {concat({head, top, bottom}), topP},
         {0, 1},
         {0, 11}},
        {"a second slice of a field stays in it",
         concat({head, top, fieldSlice(I, 1, 30), bottom, topB}),
         {concat({head, top, fieldSlice(I, 1, 30), bottom}), topB},
         {0, 2},
         {0, 11}},
    };
    for (const FrameCase& c : cases) {
        std::vector<Frame> frames;
        expectCaseFrames(c, &frames);
        for (const Frame& f : frames) {
            EXPECT_EQ(720, f.width) << c.name;
            EXPECT_EQ(576, f.height) << c.name;
        }
    }
}

TEST(RawH264Stream, DamagedUnitsMarkTheirFrame)
{
    const std::vector<uint8_t> head = concat({sps(progressive(20, 15)), pps()});
    const std::vector<uint8_t> idr = frameSlice(I, true);
    const std::vector<uint8_t> p = frameSlice(P);
    const std::vector<uint8_t> cutSlice = {0, 0, 1, 0x41, 0x00}; // header runs out
    const std::vector<uint8_t> badType = frameSlice(12);         // slice_type beyond 9
    std::vector<uint8_t> cutSps(head.begin(), head.begin() + 9); // SPS cut after 4 bytes of payload
    const std::vector<uint8_t> bigSps = sps(progressive(40, 30));

    // A damaged slice stays in the picture before it and marks that frame.
    std::vector<Frame> frames = parseStream(concat({head, idr, cutSlice, p, badType, p}), {0});
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(concat({head, idr, cutSlice}), frames[0].bytes);
    EXPECT_EQ(11, frames[0].state);
    EXPECT_EQ(concat({p, badType}), frames[1].bytes);
    EXPECT_EQ(11, frames[1].state);
    EXPECT_EQ(0, frames[2].state);

    // A damaged SPS marks the frame it opens and its values are not used.
    frames = parseStream(concat({head, idr, cutSps, pps(), idr, bigSps, pps(), idr}), {0});
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(0, frames[0].state);
    EXPECT_EQ(concat({cutSps, pps(), idr}), frames[1].bytes);
    EXPECT_EQ(11, frames[1].state);
    EXPECT_EQ(320, frames[1].width);
    EXPECT_EQ(240, frames[1].height);
    EXPECT_EQ(0, frames[2].state);
    EXPECT_EQ(640, frames[2].width);
}

TEST(RawH264Stream, SameFramesWhateverThePieces)
{
    // A stream with every kind of unit, both code lengths, emulation
    // prevention, fields and damage, cut in every way.
    std::vector<uint8_t> data = {0xAA, 0x00, 0x00};
    append(data, concat({aud(), sps(progressive(80, 45)), pps(), sei(), frameSlice(I, true),
                         frameSlice(I, true, 99)}));
    for (int i = 0; i < 4; ++i)
        append(data, concat({frameSlice(P), frameSlice(B), frameSlice(B, false, 7)}));
    append(data, {0, 0, 1, 0x41, 0x00});
    append(data, concat({sps(interlaced()), pps(), fieldSlice(I, 1), fieldSlice(P, 2),
                         fieldSlice(B, 1), fieldSlice(B, 1), fieldSlice(P, 2)}));
    append(data, {0, 0, 0, 0, 0, 1, 0x09, 0x10, 0, 0, 1}); // extra zeros, a code without a header
    append(data, concat({sps(progressive(20, 15)), pps(), frameSlice(I, true), frameSlice(P)}));
    append(data, {0, 0});

    const std::vector<Frame> whole = parseStream(data, {0});
    ASSERT_EQ(14u, whole.size());
    size_t total = 0;
    for (const Frame& f : whole)
        total += f.bytes.size();
    EXPECT_EQ(data.size() - 3, total); // everything but the junk before the first code
    for (size_t n = 1; n <= 48; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(whole, parseStream(data, {n}));
    }
    std::mt19937 rng(22);
    for (int round = 0; round < 20; ++round) {
        std::vector<size_t> pieces;
        for (int i = 0; i < 16; ++i)
            pieces.push_back(1 + rng() % 64);
        ASSERT_EQ(whole, parseStream(data, pieces));
    }
}

TEST(RawH264Stream, KeptStateFollowsTheBuffer)
{
    const std::vector<uint8_t> a =
        concat({sps(progressive(40, 30)), pps(), frameSlice(I, true), frameSlice(P)});
    const std::vector<uint8_t> b =
        concat({sps(progressive(20, 15)), pps(), frameSlice(I, true), frameSlice(B)});
    std::vector<Frame> alone = parseStream(b, {0});
    ASSERT_EQ(2u, alone.size());

    // The buffer is emptied between passes: the next pass starts afresh.
    CRawH264Stream parser;
    CLogicData logic;
    ASSERT_EQ(0, logic.Init());
    Collector sink(&logic);
    // The IDR picture comes out when the P slice ends; the P picture waits.
    std::vector<uint8_t> first = concat({a, std::vector<uint8_t>(b.begin(), b.begin() + 9)});
    ASSERT_EQ(0, logic.SetData(first.data(), static_cast<int>(first.size())));
    ASSERT_EQ(0, parser.ParseData(&logic, &sink));
    ASSERT_EQ(1u, sink.frames.size());
    logic.Reset();
    sink.frames.clear();
    std::vector<uint8_t> second(b);
    ASSERT_EQ(0, logic.SetData(second.data(), static_cast<int>(second.size())));
    ASSERT_EQ(0, parser.ParseData(&logic, &sink));
    ASSERT_EQ(0, parser.Flush(&logic, &sink));
    ASSERT_EQ(2u, sink.frames.size());
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(alone[i].bytes, sink.frames[i].bytes);
        EXPECT_EQ(alone[i].subType, sink.frames[i].subType);
        EXPECT_EQ(alone[i].width, sink.frames[i].width);
        EXPECT_EQ(alone[i].offset, sink.frames[i].offset);
    }
    EXPECT_EQ(2, sink.frames[0].sequence); // numbering goes on

    // Nothing pending: flushing again delivers nothing.
    sink.frames.clear();
    EXPECT_EQ(0, parser.Flush(&logic, &sink));
    EXPECT_TRUE(sink.frames.empty());
}

TEST(RawH264Stream, InterfaceOperations)
{
    CRawH264Stream parser;
    CLogicData logic;
    ASSERT_EQ(0, logic.Init());
    Collector sink(&logic);
    EXPECT_EQ(STREAM_TYPE_RAW_H264, parser.GetStreamType());
    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseData(nullptr, &sink));
    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseData(&logic, nullptr));
    EXPECT_EQ(PARSER_ERR_PARAM, parser.Flush(nullptr, &sink));
    EXPECT_TRUE(parser.IsStartCode(1));
    EXPECT_FALSE(parser.IsStartCode(0x000001E0));
    EXPECT_TRUE(parser.IsSyncCode(1));
    EXPECT_FALSE(parser.IsSyncCode(0x00000100));
    EXPECT_EQ(0, parser.Flush(&logic, &sink)); // flush before any data
    EXPECT_TRUE(sink.frames.empty());

    std::vector<uint8_t> bytes = {0x55, 0, 0, 1, 0x67, 0x42, 0, 0x01};
    ASSERT_EQ(0, logic.SetData(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(0x67, parser.FindNalHeader(&logic, 0));
    EXPECT_EQ(0x01, parser.FindNalHeader(&logic, 5)); // 01 is the last byte
    EXPECT_EQ(0x00, parser.FindNalHeader(&logic, 100));
    EXPECT_EQ(0, parser.FindNalHeader(nullptr, 0));
}

namespace {

// Sequences of an IDR and pictures in runs of a P then B pictures (run 3:
// P B B, reorder depth 2), whose counts after each IDR start from an
// offset: the picture shown after the IDR has count 2 + offset.
struct OffsetCase {
    const char* name;
    int nOffset;
    int nRun;
    int nDepth;    // stated in the VUI
    size_t nPiece; // input piece size, 0: all at once
};

// Access units in decode order, with each one's place in display order.
std::vector<uint8_t> offsetStream(const OffsetCase& c, std::vector<int>* pDisplay)
{
    const int kSequences = 3;
    const int kAfter = 11; // pictures after each IDR
    Sps s;
    s.profile = 77;
    s.pocType = 0;
    s.log2MaxPocLsbMinus4 = 4; // 8-bit lsb: no wrap in these counts
    s.refFrames = 4;
    s.vui = true;
    s.unitsInTick = 1;
    s.timeScale = 50;
    s.maxReorder = c.nDepth;
    std::vector<uint8_t> out;
    const auto picture = [&](bool bIdr, int nType, int nPoc, int nDisplay) {
        if (bIdr) {
            append(out, sps(s));
            append(out, pps());
        }
        Slice sl;
        sl.idr = bIdr;
        sl.sliceType = nType;
        sl.pocLsbBits = 8;
        sl.pocLsb = nPoc & 0xFF;
        append(out, slice(sl));
        pDisplay->push_back(nDisplay);
    };
    int nBase = 0;
    for (int q = 0; q < kSequences; ++q) {
        picture(true, I, 0, nBase);
        for (int a = 1; a <= kAfter; a += c.nRun) {
            const int b = std::min(a + c.nRun - 1, kAfter);
            picture(false, P, c.nOffset + 2 * b, nBase + b);
            for (int k = a; k < b; ++k)
                picture(false, B, c.nOffset + 2 * k, nBase + k);
        }
        nBase += kAfter + 1;
    }
    return out;
}

const OffsetCase kOffsetCases[] = {
    {"FromTheIdr", 0, 3, 2, 0},           {"Offset8", 8, 3, 2, 0},
    {"Offset8InPieces", 8, 3, 2, 97},     {"Offset100", 100, 3, 2, 0},
    {"Offset100ShortRuns", 100, 2, 1, 0}, {"Offset100DepthStatedLarger", 100, 3, 4, 333},
    {"Offset8NoReorder", 8, 1, 0, 0},
};

class RawH264CountOffset : public ::testing::TestWithParam<OffsetCase> {};

// Every picture is handed on once, in decode order, with its own bytes and
// offset, and shown one frame after the one before it in display order.
TEST_P(RawH264CountOffset, PicturesFollowEachOtherInDisplayOrder)
{
    const OffsetCase& c = GetParam();
    std::vector<int> display;
    const std::vector<uint8_t> data = offsetStream(c, &display);
    const std::vector<Frame> frames = parseStream(data, {c.nPiece});
    ASSERT_EQ(display.size(), frames.size());
    std::vector<int64_t> shown(frames.size());
    uint64_t nAt = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int>(i) + 1, frames[i].sequence);
        EXPECT_EQ(nAt, frames[i].offset);
        EXPECT_TRUE(std::equal(frames[i].bytes.begin(), frames[i].bytes.end(), data.begin() + nAt));
        nAt += frames[i].bytes.size();
        EXPECT_EQ(static_cast<int64_t>(i) * 3600, frames[i].dts);
        shown[display[i]] = frames[i].pts;
    }
    for (size_t k = 0; k < shown.size(); ++k)
        EXPECT_EQ(static_cast<int64_t>(c.nDepth + k) * 3600, shown[k]) << "display " << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, RawH264CountOffset, ::testing::ValuesIn(kOffsetCases),
                         [](const ::testing::TestParamInfo<OffsetCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

TEST(RawH264Stream, EndlessUnitIsGivenUp)
{
    // A start code followed by far more than a frame may hold, then a real
    // stream: the buffer stays bounded and the real frames come through.
    CRawH264Stream parser;
    CLogicData logic;
    ASSERT_EQ(0, logic.Init());
    Collector sink(&logic);
    std::vector<uint8_t> piece(4 * 1024 * 1024, 0x5A);
    piece[0] = 0;
    piece[1] = 0;
    piece[2] = 1;
    piece[3] = 0x41;
    int maxKept = 0;
    for (int i = 0; i < 6; ++i) {
        std::vector<uint8_t> copy(piece);
        if (i > 0) {
            copy[2] = 0x5A;
        }
        ASSERT_EQ(0, logic.SetData(copy.data(), static_cast<int>(copy.size())));
        ASSERT_EQ(0, parser.ParseData(&logic, &sink));
        uint8_t* pKept = nullptr;
        int nKept = 0;
        logic.GetRemainData(&pKept, &nKept);
        maxKept = std::max(maxKept, nKept);
    }
    EXPECT_LE(maxKept, static_cast<int>(CRawH264Stream::kMaxPendingBytes));
    std::vector<uint8_t> real =
        concat({sps(progressive(20, 15)), pps(), frameSlice(I, true), frameSlice(P)});
    ASSERT_EQ(0, logic.SetData(real.data(), static_cast<int>(real.size())));
    ASSERT_EQ(0, parser.ParseData(&logic, &sink));
    ASSERT_EQ(0, parser.Flush(&logic, &sink));
    ASSERT_EQ(2u, sink.frames.size());
    EXPECT_EQ(0, sink.frames[0].subType);
    EXPECT_EQ(320, sink.frames[0].width);
    EXPECT_EQ(1, sink.frames[1].subType);
}

// ------------------------------------------------------------ ffmpeg files

namespace {

struct ProbeFrame {
    uint64_t pos;
    int size;
    bool key;
    char pictType;
};

std::vector<std::string> splitCsv(const std::string& line)
{
    std::vector<std::string> out;
    std::stringstream ss(line);
    std::string item;
    while (std::getline(ss, item, ','))
        out.push_back(item);
    return out;
}

// Packets in file order, that is decode order, each with the picture type of
// the frame decoded from it: -show_frames lists frames in presentation order,
// but each names the file position of its packet.
std::vector<ProbeFrame> probeDecodeOrder(const std::string& path)
{
    std::vector<ProbeFrame> packets;
    for (const std::string& line :
         KavroTest::ffprobeLines(path, {"-show_entries", "packet=pos,size,flags"})) {
        const std::vector<std::string> f = splitCsv(line);
        if (f.size() < 3)
            continue;
        packets.push_back(
            {std::stoull(f[1]), std::stoi(f[0]), f[2].find('K') != std::string::npos, '?'});
    }
    std::map<uint64_t, char> typeAt;
    for (const std::string& line :
         KavroTest::ffprobeLines(path, {"-show_entries", "frame=pkt_pos,pict_type"})) {
        const std::vector<std::string> f = splitCsv(line);
        if (f.size() >= 2 && !f[0].empty() && !f[1].empty())
            typeAt[std::stoull(f[0])] = f[1][0];
    }
    for (ProbeFrame& p : packets) {
        auto it = typeAt.find(p.pos);
        if (it != typeAt.end())
            p.pictType = it->second;
    }
    return packets;
}

// A short clip with B pictures, checked whole and also damaged (one recipe
// for the one cached file).
const char* const kSmallClip = "es264_small.h264";
const std::vector<std::string> kSmallClipArgs = {
    "-f",       "lavfi",   "-i",   "testsrc2=size=176x144:rate=30",
    "-t",       "1",       "-c:v", "libx264",
    "-bf",      "2",       "-g",   "12",
    "-pix_fmt", "yuv420p", "-f",   "h264"};

int countFrames(const std::string& path)
{
    const std::vector<std::string> lines =
        KavroTest::ffprobeLines(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                       "stream=nb_read_frames"});
    return lines.empty() ? -1 : std::stoi(lines[0]);
}

void expectMatchesProbe(const std::vector<Frame>& frames, const std::vector<ProbeFrame>& probe,
                        int nFrames, int width, int height, int rate)
{
    ASSERT_EQ(static_cast<size_t>(nFrames), frames.size());
    ASSERT_EQ(probe.size(), frames.size());
    const char kKind[] = {'I', 'P', 'B'};
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Frame& f = frames[i];
        ASSERT_TRUE(f.subType >= 0 && f.subType <= 2) << f;
        EXPECT_EQ(probe[i].pictType, kKind[f.subType]) << f;
        EXPECT_EQ(probe[i].key, f.subType == 0) << f;
        EXPECT_EQ(probe[i].pos, f.offset) << f;
        EXPECT_EQ(probe[i].size, static_cast<int>(f.bytes.size())) << f;
        EXPECT_EQ(width, f.width);
        EXPECT_EQ(height, f.height);
        EXPECT_EQ(rate, f.rate);
        EXPECT_EQ(0, f.state);
        EXPECT_EQ(static_cast<int>(i + 1), f.sequence);
    }
}

} // namespace

TEST(RawH264Stream, MatchesFfprobeOnEncodedFiles)
{
    const std::string path = KavroTest::makeMedia(
        "es264_720p.h264",
        {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "4", "-c:v", "libx264", "-bf",
         "2", "-g", "50", "-pix_fmt", "yuv420p", "-f", "h264"});
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> data = KavroTest::readFile(path);
    const std::vector<ProbeFrame> probe = probeDecodeOrder(path);
    const int nFrames = countFrames(path);
    ASSERT_EQ(100, nFrames);

    const std::vector<Frame> pieces = parseStream(data, {1000});
    expectMatchesProbe(pieces, probe, nFrames, 1280, 720, 25);
    EXPECT_EQ(pieces, parseStream(data, {0}));
}

TEST(RawH264Stream, MatchesFfprobeBytewiseAndInterlaced)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int width, height, rate;
        size_t piece;
    };
    const Case cases[] = {
        {kSmallClip, kSmallClipArgs, 176, 144, 30, 1},
        {"es264_mbaff.h264",
         {"-f",       "lavfi",       "-i",           "testsrc2=size=720x576:rate=25",
          "-t",       "1",           "-c:v",         "libx264",
          "-flags",   "+ildct+ilme", "-x264-params", "tff=1",
          "-bf",      "2",           "-g",           "10",
          "-pix_fmt", "yuv420p",     "-f",           "h264"},
         720,
         576,
         25,
         777},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = KavroTest::makeMedia(c.name, c.args);
        ASSERT_FALSE(path.empty());
        const std::vector<uint8_t> data = KavroTest::readFile(path);
        expectMatchesProbe(parseStream(data, {c.piece}), probeDecodeOrder(path), countFrames(path),
                           c.width, c.height, c.rate);
    }
}

TEST(RawH264Stream, DamagedFilesParseSafely)
{
    const std::string path = KavroTest::makeMedia(kSmallClip, kSmallClipArgs);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> data = KavroTest::readFile(path);
    ASSERT_GT(data.size(), 1000u);
    std::mt19937 rng(2024);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<uint8_t> copy(data.begin(),
                                  data.begin() + static_cast<long>(rng() % data.size()));
        const int nFlips = round < 4 ? 0 : 1 + static_cast<int>(rng() % 200);
        for (int i = 0; i < nFlips && !copy.empty(); ++i)
            copy[rng() % copy.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        std::vector<size_t> pieces = {1 + rng() % 3000, 1 + rng() % 50, 1, 1 + rng() % 5000};
        size_t total = 0;
        for (const Frame& f : parseStream(copy, pieces)) {
            total += f.bytes.size();
            EXPECT_TRUE(f.subType >= -1 && f.subType <= 2);
        }
        EXPECT_LE(total, copy.size());
    }
}

// 1080 rows are coded as 1088 with frame cropping: the record says 1080.
TEST(RawH264Stream, FullHdClipReports1080Rows)
{
    const std::string path = KavroTest::makeMedia(
        "es264_1080p.h264", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v",
                             "3", "-c:v", "libx264", "-preset", "ultrafast", "-f", "h264"});
    ASSERT_FALSE(path.empty());
    const std::vector<Frame> frames = parseStream(KavroTest::readFile(path), {4096});
    ASSERT_EQ(3u, frames.size());
    for (const Frame& f : frames) {
        EXPECT_EQ(1920, f.width);
        EXPECT_EQ(1080, f.height);
    }
}
