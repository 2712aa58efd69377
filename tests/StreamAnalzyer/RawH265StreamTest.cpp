#include "StreamAnalzyer/RawH265Stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ESParse/H265TestNal.h"
#include "Infra3/Print.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace H265Test;

namespace {

struct Frame {
    FrameInfo info;
    Bytes bytes;
    uint64_t nOffset;
};

class Collector : public IFrameCallBack {
public:
    explicit Collector(CLogicData* pData) : m_pData(pData) {}
    int OnFrame(FrameInfo* pFrame) override
    {
        Frame f;
        f.info = *pFrame;
        if (pFrame->pFrame != nullptr && pFrame->nFrameLen > 0)
            f.bytes.assign(pFrame->pFrame, pFrame->pFrame + pFrame->nFrameLen);
        uint64_t nBody = 0;
        m_pData->GetFrameOffset(&nBody, &f.nOffset);
        frames.push_back(f);
        return 0;
    }
    std::vector<Frame> frames;
    CLogicData* m_pData;
};

// Feeds the data in pieces of nPiece bytes (each piece its own heap block, so
// a read past it is caught), then flushes when asked. With bFreshParser every
// piece goes to a new parser, which must scan the kept bytes from the start;
// the pictures the parser it replaces still keeps (to learn their display
// order) go out at that parser's flush, over no bytes of its own.
std::vector<Frame> feed(const Bytes& data, size_t nPiece, bool bFlush = true,
                        bool bFreshParser = false)
{
    CLogicData logic;
    logic.Init();
    std::unique_ptr<CRawH265Stream> pParser(new CRawH265Stream);
    Collector sink(&logic);
    std::vector<std::unique_ptr<uint8_t[]>> pieces; // valid until the next SetData
    for (size_t pos = 0; pos < data.size(); pos += nPiece) {
        const size_t n = std::min(nPiece, data.size() - pos);
        std::unique_ptr<uint8_t[]> piece(new uint8_t[n]);
        std::memcpy(piece.get(), data.data() + pos, n);
        EXPECT_EQ(logic.SetData(piece.get(), static_cast<int>(n)), 0);
        if (bFreshParser) {
            CLogicData none;
            none.Init();
            sink.m_pData = &none;
            EXPECT_EQ(pParser->Flush(&none, &sink), 0);
            sink.m_pData = &logic;
            pParser.reset(new CRawH265Stream);
        }
        EXPECT_EQ(pParser->ParseData(&logic, &sink), 0);
        pieces.clear();
        pieces.push_back(std::move(piece));
    }
    if (bFlush) {
        EXPECT_EQ(pParser->Flush(&logic, &sink), 0);
    }
    return sink.frames;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        append(out, p);
    return out;
}

SpsOptions spsWithRate()
{
    SpsOptions o;
    o.nWidth = 640;
    o.nHeight = 368;
    o.bConformanceWindow = true;
    o.nUnitsInTick = 1;
    o.nTimeScale = 25;
    return o;
}

std::vector<std::string> splitCsv(const std::string& line)
{
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, ','))
        fields.push_back(field);
    return fields;
}

// What ffprobe finds in the file, frame by frame in decode order: the
// demuxer's packets come in decode order (with their byte position and key
// flag), and each decoded frame names the position of its packet, which
// joins its picture type to the packet.
struct ProbeFrame {
    uint64_t nPos;
    bool bKey;
    int nKind; // 0 I, 1 P, 2 B
};

std::vector<ProbeFrame> probeDecodeOrder(const std::string& path)
{
    std::map<uint64_t, int> kindAt;
    for (const auto& line :
         KavroTest::ffprobeLines(path, {"-show_entries", "frame=pkt_pos,pict_type"})) {
        const auto f = splitCsv(line);
        if (f.size() >= 2 && !f[0].empty() && !f[1].empty())
            kindAt[std::stoull(f[0])] = f[1] == "I" ? 0 : f[1] == "P" ? 1 : f[1] == "B" ? 2 : -1;
    }
    std::vector<ProbeFrame> frames;
    for (const auto& line : KavroTest::ffprobeLines(path, {"-show_entries", "packet=pos,flags"})) {
        const auto f = splitCsv(line);
        if (f.size() < 2 || f[0].empty())
            continue;
        const uint64_t nPos = std::stoull(f[0]);
        frames.push_back(
            {nPos, f[1].find('K') != std::string::npos, kindAt.count(nPos) ? kindAt[nPos] : -9});
    }
    return frames;
}

// ffprobe places a packet at the 00 00 01 of a four-byte start code; a frame
// here begins with the whole code, one zero byte earlier.
uint64_t codeStart(const Bytes& data, uint64_t nPos)
{
    if (nPos >= 1 && nPos + 3 <= data.size() && data[nPos - 1] == 0 && data[nPos] == 0 &&
        data[nPos + 1] == 0 && data[nPos + 2] == 1)
        return nPos - 1;
    return nPos;
}

// nb_read_frames, width, height as ffprobe counts them.
std::vector<std::string> probeStream(const std::string& path)
{
    const auto lines =
        KavroTest::ffprobeLines(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                       "stream=nb_read_frames,width,height"});
    return lines.empty() ? std::vector<std::string>() : splitCsv(lines[0]);
}

std::string makeClip(const std::string& name, const std::string& size, const std::string& seconds,
                     const std::string& keyint, const std::string& extra = "")
{
    return KavroTest::makeMedia(name, {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25",
                                       "-t", seconds, "-c:v", "libx265", "-x265-params",
                                       "log-level=error:bframes=2:keyint=" + keyint + extra, "-f",
                                       "hevc"});
}

// The byte ranges of ffprobe's packets, in file order. This ffprobe leaves
// the zero_byte of a four-byte start code at the end of the packet before;
// here each range begins with its whole start code.
std::vector<std::pair<size_t, size_t>> probePackets(const std::string& path, const Bytes& data)
{
    std::vector<size_t> starts;
    size_t nEnd = 0;
    for (const auto& line : KavroTest::ffprobeLines(path, {"-show_entries", "packet=pos,size"})) {
        const auto f = splitCsv(line);
        if (f.size() < 2 || f[0].empty())
            continue;
        const size_t nSize = std::stoul(f[0]);
        const size_t nPos = std::stoul(f[1]);
        EXPECT_EQ(nPos, nEnd); // the packets cover the file without gaps
        nEnd = nPos + nSize;
        starts.push_back(codeStart(data, nPos));
    }
    EXPECT_EQ(nEnd, data.size());
    std::vector<std::pair<size_t, size_t>> ranges;
    for (size_t i = 0; i < starts.size(); ++i)
        ranges.emplace_back(starts[i],
                            (i + 1 < starts.size() ? starts[i + 1] : data.size()) - starts[i]);
    return ranges;
}

// NAL units of the type in the data.
int countNals(const Bytes& data, int nType)
{
    int n = 0;
    for (size_t i = 0; i + 3 < data.size(); ++i)
        n += data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 &&
             ((data[i + 3] >> 1) & 0x3F) == nType;
    return n;
}

// Keeps parser warnings about damaged data off the test output.
class QuietLog {
public:
    QuietLog() { Kavro::Infra::setPrintLevel(1); }
    ~QuietLog() { Kavro::Infra::setPrintLevel(3); }
};

} // namespace

TEST(RawH265StreamTest, PicturesAreCutAtFirstSlicesAndParameterSets)
{
    const Bytes params = concat({vps(0, 0), sps(spsWithRate()), pps()});
    const Bytes idr = slice(19, 2);
    SliceOptions second;
    second.nNalType = 19;
    second.bFirst = false;
    second.nAddressBits = 6; // 10 x 6 CTBs of 64
    second.nAddress = 30;
    const Bytes idr2 = slice(second);
    const Bytes suffixSei = nal(40, {0x05, 0x01, 0x00, 0x80});
    const Bytes prefixSei = nal(39, {0x05, 0x01, 0x00, 0x80});
    const Bytes aud = nal(35, {0x30});
    const Bytes eos = nal(36, {});
    const Bytes trail = slice(1, 1);
    const Bytes trailB = slice(0, 0);
    const Bytes cra = slice(21, 2);
    const Bytes data = concat(
        {params, idr, idr2, suffixSei, aud, prefixSei, trail, trailB, params, cra, eos, trail});

    for (size_t nPiece : {data.size(), size_t(7), size_t(1)}) {
        SCOPED_TRACE(nPiece);
        // Without a flush the last picture waits for what follows it.
        std::vector<Frame> frames = feed(data, nPiece, false);
        ASSERT_EQ(frames.size(), 4u);
        frames = feed(data, nPiece, true);
        ASSERT_EQ(frames.size(), 5u);

        const struct {
            Bytes bytes;
            int nKind;
        } expected[] = {
            {concat({params, idr, idr2, suffixSei}),
             0}, // the second slice segment and the suffix SEI stay in
            {concat({aud, prefixSei, trail}), 1}, // a delimiter and prefix SEI begin the picture
            {trailB, 2},                          // ended by the parameter sets
            {concat({params, cra, eos}), 0},      // end of sequence ends its picture
            {trail, 1},                           // delivered by the flush
        };
        uint64_t nOffset = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            const FrameInfo& f = frames[i].info;
            EXPECT_EQ(frames[i].bytes, expected[i].bytes) << i;
            EXPECT_EQ(frames[i].nOffset, nOffset) << i;
            nOffset += expected[i].bytes.size();
            EXPECT_EQ(f.nFrameSubType, expected[i].nKind) << i;
            EXPECT_EQ(f.nFrameType, 1);
            EXPECT_EQ(f.nStreamType, 23);
            EXPECT_EQ(f.nEncodeType, 12);
            EXPECT_EQ(f.nDeinterlace, 2);
            EXPECT_EQ(f.nSequence, static_cast<int>(i + 1));
            EXPECT_EQ(f.pFrameBody, f.pFrame);
            EXPECT_EQ(f.nFrameBodyLen, f.nFrameLen);
            EXPECT_EQ(f.nParseState, 0);
            EXPECT_EQ(f.nWidth, 640); // 640x368 coded, 8 rows cropped
            EXPECT_EQ(f.nHeight, 360);
            EXPECT_EQ(f.nFrameRate, 25);
        }
    }
}

TEST(RawH265StreamTest, StartCodesOfThreeAndFourBytes)
{
    SliceOptions three;
    three.bFourByteCode = false;
    three.nSliceType = 1;
    const Bytes p3 = slice(three);
    three.nSliceType = 0;
    three.nNalType = 0; // TRAIL_N: header byte 00
    const Bytes b3 = slice(three);
    const Bytes key = concat({vps(1, 30), sps(SpsOptions()), pps(), slice(19, 2)});
    Bytes garbage = {0x12, 0x34, 0x00, 0x00}; // before the first start code: never delivered
    const Bytes data = concat({garbage, key, p3, b3, p3});
    const std::vector<Frame> frames = feed(data, 3);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].bytes, key);
    EXPECT_EQ(frames[0].nOffset, garbage.size());
    EXPECT_EQ(frames[1].bytes, p3);
    EXPECT_EQ(frames[2].bytes, b3);
    EXPECT_EQ(frames[3].bytes, p3);
    const int kinds[] = {0, 1, 2, 1};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].info.nFrameSubType, kinds[i]);
        EXPECT_EQ(frames[i].info.nWidth, 1920);
        EXPECT_EQ(frames[i].info.nFrameRate, 30);
    }
}

TEST(RawH265StreamTest, EdgesOfTheInput)
{
    CRawH265Stream parser;
    EXPECT_EQ(parser.GetStreamType(), 23);
    EXPECT_TRUE(parser.IsStartCode(0x00000001u));
    EXPECT_TRUE(parser.IsStartCode(0x00000140u));
    EXPECT_FALSE(parser.IsStartCode(0x01000001u));
    EXPECT_TRUE(parser.IsSyncCode(0x12000001u));
    EXPECT_FALSE(parser.IsSyncCode(0x00000100u));

    CLogicData logic;
    logic.Init();
    Collector sink(&logic);
    EXPECT_EQ(parser.ParseData(nullptr, &sink), 6);
    EXPECT_EQ(parser.ParseData(&logic, nullptr), 6);
    EXPECT_EQ(parser.Flush(nullptr, &sink), 6);

    // Bytes without a start code: only the last three are kept.
    Bytes noise(5000, 0x5A);
    noise[4998] = 0;
    noise[4999] = 0;
    ASSERT_EQ(logic.SetData(noise.data(), static_cast<int>(noise.size())), 0);
    EXPECT_EQ(parser.ParseData(&logic, &sink), 0);
    uint8_t* pRemain = nullptr;
    int nRemain = 0;
    logic.GetRemainData(&pRemain, &nRemain);
    EXPECT_EQ(nRemain, 3);
    // ... so a start code split over two pieces is still found.
    const Bytes fullVps = vps(0, 0);
    Bytes rest = concat(
        {{0x01, 0x40, 0x01}, Bytes(fullVps.begin() + 6, fullVps.end()), slice(19, 2), slice(1, 1)});
    ASSERT_EQ(logic.SetData(rest.data(), static_cast<int>(rest.size())), 0);
    EXPECT_EQ(parser.ParseData(&logic, &sink), 0);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].nOffset, 4998u); // the first zero of 00 00 01
    EXPECT_EQ(sink.frames[0].info.nFrameSubType, 0);
    EXPECT_EQ(parser.Flush(&logic, &sink), 0);
    EXPECT_EQ(sink.frames.size(), 2u);
    // A second flush has nothing left to deliver.
    EXPECT_EQ(parser.Flush(&logic, &sink), 0);
    EXPECT_EQ(sink.frames.size(), 2u);

    // Parameter sets with no picture after them are not a frame.
    EXPECT_TRUE(feed(concat({vps(0, 0), sps(SpsOptions()), pps()}), 100).empty());
    EXPECT_TRUE(feed({}, 100).empty());
}

TEST(RawH265StreamTest, DamagedNalUnitMarksItsFrame)
{
    const Bytes key = concat({vps(0, 0), sps(SpsOptions()), pps(), slice(19, 2)});
    // The forbidden bit set on a later slice segment of the P picture, then
    // a B picture with a slice segment that is a header alone.
    const Bytes forbidden = {0x00, 0x00, 0x01, 0x82, 0x01, 0x00, 0x11};
    const Bytes headerOnly = {0x00, 0x00, 0x01, 0x02, 0x01};
    const Bytes data = concat({key, slice(1, 1), forbidden, slice(1, 0), headerOnly, slice(1, 1)});
    QuietLog quiet;
    const std::vector<Frame> frames = feed(data, 10);
    ASSERT_EQ(frames.size(), 4u);
    const int states[] = {0, 11, 11, 0};
    const int kinds[] = {0, 1, 2, 1};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].info.nParseState, states[i]) << i;
        EXPECT_EQ(frames[i].info.nFrameSubType, kinds[i]) << i;
        EXPECT_EQ(frames[i].info.nWidth, 1920) << i;
    }
    EXPECT_EQ(frames[1].bytes, concat({slice(1, 1), forbidden}));
}

TEST(RawH265StreamTest, EncodedClipMatchesTheProbe)
{
    const std::string path = makeClip("es265_640x360.hevc", "640x360", "4", "50");
    ASSERT_FALSE(path.empty());
    const Bytes data = KavroTest::readFile(path);
    const auto stream = probeStream(path);
    ASSERT_EQ(stream.size(), 3u);
    const auto probe = probeDecodeOrder(path);
    ASSERT_EQ(probe.size(), std::stoul(stream[2]));

    const std::vector<Frame> frames = feed(data, 1000);
    ASSERT_EQ(frames.size(), probe.size());
    int nKeys = 0;
    int nBFrames = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameInfo& f = frames[i].info;
        EXPECT_EQ(frames[i].nOffset, codeStart(data, probe[i].nPos))
            << i; // the same cuts, in decode order
        EXPECT_EQ(f.nFrameSubType, probe[i].nKind) << i;
        if (probe[i].bKey) {
            EXPECT_EQ(f.nFrameSubType, 0) << i;
            ++nKeys;
        }
        nBFrames += f.nFrameSubType == 2;
        EXPECT_EQ(f.nParseState, 0) << i;
        EXPECT_EQ(f.nSequence, static_cast<int>(i + 1));
        EXPECT_EQ(f.nWidth, 640) << i; // 360 is a multiple of the 8-row coding block: no cropping
        EXPECT_EQ(f.nHeight, 360) << i;
        EXPECT_EQ(f.nFrameRate, 25) << i;
    }
    EXPECT_EQ(nKeys, 2);
    EXPECT_GT(nBFrames, 0);
    EXPECT_EQ(std::stoi(stream[0]), 640);
    EXPECT_EQ(std::stoi(stream[1]), 360);
}

// 90 rows are coded as 96 with a conformance window: the shown size is reported.
TEST(RawH265StreamTest, ShortClipWholeAndByteByByte)
{
    const std::string path = makeClip("es265_160x90.hevc", "160x90", "0.6", "6");
    ASSERT_FALSE(path.empty());
    const Bytes data = KavroTest::readFile(path);
    const auto stream = probeStream(path);
    ASSERT_EQ(stream.size(), 3u);
    EXPECT_EQ(stream[1], "90");
    const auto probe = probeDecodeOrder(path);

    const std::vector<Frame> whole = feed(data, data.size());
    const std::vector<Frame> bytes = feed(data, 1);
    ASSERT_EQ(whole.size(), std::stoul(stream[2]));
    ASSERT_EQ(bytes.size(), whole.size());
    ASSERT_EQ(probe.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(bytes[i].bytes, whole[i].bytes) << i;
        EXPECT_EQ(bytes[i].nOffset, whole[i].nOffset) << i;
        EXPECT_EQ(whole[i].nOffset, codeStart(data, probe[i].nPos)) << i;
        EXPECT_EQ(whole[i].info.nFrameSubType, probe[i].nKind) << i;
        EXPECT_EQ(bytes[i].info.nFrameSubType, probe[i].nKind) << i;
        for (const auto* f : {&whole[i].info, &bytes[i].info}) {
            EXPECT_EQ(f->nWidth, 160) << i;
            EXPECT_EQ(f->nHeight, 90) << i;
            EXPECT_EQ(f->nFrameRate, 25) << i;
            EXPECT_EQ(f->nSequence, static_cast<int>(i + 1));
        }
    }
    // Parsers that cannot take up an earlier scan cut the same frames.
    const std::vector<Frame> fresh = feed(data, 37, true, true);
    ASSERT_EQ(fresh.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(fresh[i].bytes, whole[i].bytes) << i;
        EXPECT_EQ(fresh[i].nOffset, whole[i].nOffset) << i;
        EXPECT_EQ(fresh[i].info.nFrameSubType, whole[i].info.nFrameSubType) << i;
    }
    // Everything from the first start code to the end is in some frame.
    size_t nTotal = 0;
    for (const auto& f : whole)
        nTotal += f.bytes.size();
    EXPECT_EQ(nTotal, data.size());
}

TEST(RawH265StreamTest, TruncatedAndBitFlippedCopies)
{
    const std::string path = makeClip("es265_160x90.hevc", "160x90", "0.6", "6");
    ASSERT_FALSE(path.empty());
    const Bytes data = KavroTest::readFile(path);
    ASSERT_GT(data.size(), 1000u);
    QuietLog quiet;
    auto check = [](const Bytes& copy, size_t nPiece) {
        const std::vector<Frame> frames = feed(copy, nPiece);
        size_t nTotal = 0;
        for (const auto& f : frames) {
            EXPECT_GT(f.info.nFrameLen, 0);
            EXPECT_EQ(f.bytes.size(), static_cast<size_t>(f.info.nFrameLen));
            EXPECT_GE(f.info.nFrameSubType, -1);
            EXPECT_LE(f.info.nFrameSubType, 2);
            EXPECT_TRUE(f.info.nParseState == 0 || f.info.nParseState == 11);
            nTotal += f.bytes.size();
        }
        EXPECT_LE(nTotal, copy.size());
        return frames.size();
    };
    const size_t nFull = check(data, 1000);
    for (int k = 1; k <= 16; ++k) {
        const size_t nCut = data.size() * static_cast<size_t>(k) / 17;
        EXPECT_LE(check(Bytes(data.begin(), data.begin() + static_cast<long>(nCut)), 777), nFull);
    }
    std::mt19937 rng(23);
    for (int round = 0; round < 24; ++round) {
        Bytes copy = data;
        for (int i = 0; i < 12; ++i)
            copy[rng() % copy.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        check(copy, 500 + rng() % 1500);
    }
}

// A delimiter or prefix SEI in front of a picture belongs to that picture:
// each frame is one of ffprobe's packets, not the picture before with the
// next one's delimiter or SEI at its end.
TEST(RawH265StreamTest, DelimitersAndSeiBeginTheirPicture)
{
    const std::string hrd =
        ":hrd=1:vbv-bufsize=400:vbv-maxrate=400"; // buffering and timing SEI per picture
    const struct {
        const char* name;
        std::string params;
        int nAud, nPrefixSei; // the clip must hold such units in front of its pictures
    } clips[] = {
        {"es265_aud.hevc", ":aud=1", 35, -1},
        {"es265_sei.hevc", hrd + ":hash=1", -1, 39}, // hash: a suffix SEI behind each picture
        {"es265_aud_sei.hevc", ":aud=1:repeat-headers=1" + hrd, 35, 39},
    };
    for (const auto& c : clips) {
        SCOPED_TRACE(c.name);
        const std::string path = makeClip(c.name, "160x90", "0.8", "8", c.params);
        ASSERT_FALSE(path.empty());
        const Bytes data = KavroTest::readFile(path);
        const auto packets = probePackets(path, data);
        ASSERT_GT(packets.size(), 10u);
        for (int nType : {c.nAud, c.nPrefixSei}) {
            if (nType >= 0) {
                EXPECT_GE(countNals(data, nType), static_cast<int>(packets.size())) << nType;
            }
        }
        for (size_t nPiece : {data.size(), size_t(333)}) {
            const std::vector<Frame> frames = feed(data, nPiece);
            ASSERT_EQ(frames.size(), packets.size()) << nPiece;
            for (size_t i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i].nOffset, packets[i].first) << i;
                const auto from = data.begin() + static_cast<long>(packets[i].first);
                EXPECT_EQ(frames[i].bytes, Bytes(from, from + static_cast<long>(packets[i].second)))
                    << i;
                EXPECT_EQ(frames[i].info.nParseState, 0) << i;
                EXPECT_EQ(frames[i].info.nHeight, 90) << i;
            }
        }
    }
}

// 1080 rows are coded as 1088: the record says 1080.
TEST(RawH265StreamTest, FullHdClipReports1080Rows)
{
    const std::string path = KavroTest::makeMedia(
        "es265_1080p.hevc",
        {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "3", "-c:v",
         "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-f", "hevc"});
    ASSERT_FALSE(path.empty());
    const std::vector<Frame> frames = feed(KavroTest::readFile(path), 4096);
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.info.nWidth, 1920);
        EXPECT_EQ(f.info.nHeight, 1080);
    }
}

namespace {

// The NAL type of the frame's first slice, -1 without one.
int firstSliceType(const Bytes& bytes)
{
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1)
            continue;
        const int nType = (bytes[i + 3] >> 1) & 0x3F;
        if (nType <= 21)
            return nType;
    }
    return -1;
}

} // namespace

// Closed GOPs whose IDR is followed by two leading pictures that decoders
// show (RADL, counts below the IDR's): they are shown after the pictures
// before the IDR and before it, every picture one frame after the one before.
TEST(RawH265StreamTest, ShownLeadingPicturesPrecedeTheirIdr)
{
    const std::string path = makeClip("es265_radl.hevc", "160x90", "1.2", "12",
                                      ":min-keyint=12:scenecut=0:open-gop=0:radl=2");
    ASSERT_FALSE(path.empty());
    const Bytes data = KavroTest::readFile(path);
    for (size_t nPiece : {data.size(), size_t(333)}) {
        SCOPED_TRACE(nPiece);
        const std::vector<Frame> frames = feed(data, nPiece);
        ASSERT_EQ(frames.size(), 30u);
        int nIdrWithLeading = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            if (firstSliceType(frames[i].bytes) != 19)
                continue;
            ++nIdrWithLeading;
            ASSERT_LT(i + 2, frames.size());
            for (size_t k : {i + 1, i + 2}) {
                EXPECT_TRUE(firstSliceType(frames[k].bytes) == 6 ||
                            firstSliceType(frames[k].bytes) == 7)
                    << k;
                EXPECT_LT(frames[k].info.nPts, frames[i].info.nPts) << k;
            }
        }
        EXPECT_EQ(nIdrWithLeading, 2);
        std::vector<int64_t> shown;
        for (const Frame& f : frames) {
            EXPECT_GE(f.info.nPts, f.info.nDts);
            shown.push_back(f.info.nPts);
        }
        std::sort(shown.begin(), shown.end());
        const int64_t nFrame = frames[1].info.nDts - frames[0].info.nDts;
        ASSERT_GT(nFrame, 0);
        for (size_t i = 1; i < shown.size(); ++i)
            EXPECT_EQ(shown[i] - shown[i - 1], nFrame) << "picture " << i << " in display order";
    }
}
