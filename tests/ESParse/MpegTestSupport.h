// Helpers of the MPEG-2, MPEG-4, SVAC and FLV1 parser tests: the bit writer
// for hand-made headers, SVAC NAL unit builders, a frame collector that feeds
// a stream parser in pieces, and readers of what ffprobe says about a file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ESParse/TestBitWriter.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "common/TestMedia.h"

namespace MpegTest {

using Kavro::StreamParser::CLogicData;
using Kavro::StreamParser::FrameInfo;
using Kavro::StreamParser::IFrameCallBack;
using Kavro::StreamParser::IStreamAnalzyer;

using EsTest::BitWriter;

inline void Append(std::vector<uint8_t>& dst, const std::vector<uint8_t>& src)
{
    dst.insert(dst.end(), src.begin(), src.end());
}

// A NAL unit: 00 00 00 01, the payload with emulation prevention inserted.
// *pnInserted counts the 03 bytes added.
inline std::vector<uint8_t> Nal(const std::vector<uint8_t>& payload, int* pnInserted = nullptr)
{
    std::vector<uint8_t> out = {0, 0, 0, 1};
    const int nInserted = EsTest::appendEscaped(out, payload);
    if (pnInserted != nullptr)
        *pnInserted = nInserted;
    return out;
}

// SVAC sequence header NAL unit (type 7, one header byte).
struct SvacSeq {
    int nWidth = 352;
    int nHeight = 288;
    int nFieldFlag = 1; // 1: progressive, no field bits in picture headers
    int nDouble = 0;
    bool bTiming = true;
    uint32_t nNum = 0x01010101; // rate = den / num
    uint32_t nDen = 0x19191919; // 25 x num
};

inline std::vector<uint8_t> SvacSeqPayload(const SvacSeq& s)
{
    BitWriter w;
    w.u(8, 7 << 2); // NAL header, type 7
    w.u(8, 0x20).u(8, 0x11).ue(0).u(2, 1);
    w.ue(static_cast<uint32_t>(s.nWidth / 16 - 1)).ue(static_cast<uint32_t>(s.nHeight / 16 - 1));
    w.u(1, static_cast<uint64_t>(s.nFieldFlag)).u(1, 0).u(1, static_cast<uint64_t>(s.nDouble));
    if (s.bTiming)
        w.u(1, 1).u(1, 1).u(32, s.nNum).u(32, s.nDen).u(1, 1);
    else
        w.u(1, 0);
    w.trailing();
    return w.Bytes();
}

inline std::vector<uint8_t> SvacSeqNal(const SvacSeq& s, int* pnInserted = nullptr)
{
    return Nal(SvacSeqPayload(s), pnInserted);
}

// SVAC picture NAL unit. nType: 2 I (IDR), 1 P/B; nPicType 2 I, 0 P, 1 B.
// nField: 0 frame picture, 1 top field, 2 bottom field (written only when
// the sequence's field flag is 0).
struct SvacPic {
    int nType = 2;
    int nPicType = 2;
    int nFirstMb = 0;
    int nField = 0;
    int nFrameNum = 0;
    int nBodyLen = 40;
};

inline std::vector<uint8_t> SvacPicNal(const SvacPic& p, int nSeqFieldFlag)
{
    BitWriter w;
    w.u(8, static_cast<uint64_t>(p.nType) << 2);
    w.ue(0).u(8, static_cast<uint64_t>(p.nFrameNum));
    if (p.nType == 2 || p.nType == 4)
        w.ue(0);
    if (nSeqFieldFlag == 0) {
        w.u(1, p.nField != 0 ? 1 : 0);
        if (p.nField != 0)
            w.u(1, p.nField == 2 ? 1 : 0);
    }
    w.ue(static_cast<uint32_t>(p.nFirstMb)).ue(static_cast<uint32_t>(p.nPicType));
    for (int i = 0; i < p.nBodyLen; ++i)
        w.u(8, 0xA5 ^ static_cast<uint64_t>(i));
    w.trailing();
    return Nal(w.Bytes());
}

// One delivered frame: the record, a copy of its bytes and its absolute offset.
struct Frame {
    FrameInfo info;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> body;
    uint64_t nOffset = 0;
};

class Collector : public IFrameCallBack {
public:
    explicit Collector(CLogicData* pData) : m_pData(pData) {}
    int OnFrame(FrameInfo* p) override
    {
        Frame f;
        std::memcpy(&f.info, p, sizeof(FrameInfo));
        // Copying the bytes lets the sanitizer check the ranges handed out.
        if (p->pFrame != nullptr && p->nFrameLen > 0)
            f.bytes.assign(p->pFrame, p->pFrame + p->nFrameLen);
        if (p->pFrameBody != nullptr && p->nFrameBodyLen > 0)
            f.body.assign(p->pFrameBody, p->pFrameBody + p->nFrameBodyLen);
        uint64_t nBody = 0;
        m_pData->GetFrameOffset(&nBody, &f.nOffset);
        frames.push_back(std::move(f));
        return 0;
    }
    std::vector<Frame> frames;

private:
    CLogicData* m_pData;
};

// Feeds the data in pieces of nPiece bytes (each piece in its own heap block,
// so reads past a piece are caught), then flushes when asked.
inline std::vector<Frame> Feed(IStreamAnalzyer& parser, const std::vector<uint8_t>& data,
                               size_t nPiece, bool bFlush = true)
{
    CLogicData logic;
    logic.Init();
    Collector sink(&logic);
    std::vector<std::vector<uint8_t>> pieces; // live until the end of the feed
    for (size_t nPos = 0; nPos < data.size(); nPos += nPiece) {
        const size_t n = std::min(nPiece, data.size() - nPos);
        pieces.emplace_back(data.begin() + static_cast<long>(nPos),
                            data.begin() + static_cast<long>(nPos + n));
        logic.SetData(pieces.back().data(), static_cast<int>(n));
        parser.ParseData(&logic, &sink);
    }
    if (bFlush)
        parser.Flush(&logic, &sink);
    return sink.frames;
}

// Feeds large data in pieces of nPiece bytes straight from the vector (no
// copies), then flushes; *pnMaxBuffered: the most bytes buffered at a pass.
inline std::vector<Frame> FeedLarge(IStreamAnalzyer& parser, std::vector<uint8_t>& data,
                                    size_t nPiece, int* pnMaxBuffered)
{
    CLogicData logic;
    logic.Init();
    Collector sink(&logic);
    *pnMaxBuffered = 0;
    for (size_t nPos = 0; nPos < data.size(); nPos += nPiece) {
        logic.SetData(data.data() + nPos, static_cast<int>(std::min(nPiece, data.size() - nPos)));
        *pnMaxBuffered = std::max(*pnMaxBuffered, logic.GetSize());
        parser.ParseData(&logic, &sink);
    }
    parser.Flush(&logic, &sink);
    return sink.frames;
}

// ffprobe output with "key=value" fields, one map per line.
inline std::vector<std::map<std::string, std::string>>
ProbeEntries(const std::string& path, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"-of", "csv=p=0:nk=0"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::map<std::string, std::string>> out;
    for (const std::string& line : KavroTest::ffprobeLines(path, all)) {
        std::map<std::string, std::string> m;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ',')) {
            const size_t eq = field.find('=');
            if (eq != std::string::npos)
                m[field.substr(0, eq)] = field.substr(eq + 1);
        }
        if (!m.empty())
            out.push_back(m);
    }
    return out;
}

// What ffprobe reports about the first video stream of a file.
struct Probe {
    int nWidth = 0;
    int nHeight = 0;
    int nRate = 0;   // r_frame_rate rounded
    int nFrames = 0; // nb_read_frames
    // Per picture in decode order: 'I', 'P' or 'B', and the key-frame flag.
    std::string kinds;
    std::vector<bool> keys;
    std::vector<uint64_t> packetPos; // packet positions in decode order
    std::vector<int> packetSize;
};

inline Probe ProbeVideo(const std::string& path)
{
    Probe p;
    auto streams = ProbeEntries(path, {"-count_frames", "-select_streams", "v:0", "-show_entries",
                                       "stream=width,height,r_frame_rate,nb_read_frames"});
    if (!streams.empty()) {
        auto& s = streams[0];
        p.nWidth = std::atoi(s["width"].c_str());
        p.nHeight = std::atoi(s["height"].c_str());
        p.nFrames = std::atoi(s["nb_read_frames"].c_str());
        const std::string r = s["r_frame_rate"];
        const size_t slash = r.find('/');
        const double num = std::atof(r.substr(0, slash).c_str());
        const double den =
            slash == std::string::npos ? 1.0 : std::atof(r.substr(slash + 1).c_str());
        p.nRate = den > 0 ? static_cast<int>(num / den + 0.5) : 0;
    }
    // Frames come out in presentation order; their packet positions give the
    // decode order (the file stores packets in decode order).
    auto frames = ProbeEntries(
        path, {"-select_streams", "v:0", "-show_entries", "frame=key_frame,pkt_pos,pict_type"});
    std::multimap<uint64_t, std::pair<char, bool>> byPos;
    for (auto& f : frames)
        byPos.emplace(std::strtoull(f["pkt_pos"].c_str(), nullptr, 10),
                      std::make_pair(f["pict_type"].empty() ? '?' : f["pict_type"][0],
                                     f["key_frame"] == "1"));
    for (auto& e : byPos) {
        p.kinds.push_back(e.second.first);
        p.keys.push_back(e.second.second);
    }
    auto packets =
        ProbeEntries(path, {"-select_streams", "v:0", "-show_entries", "packet=pos,size"});
    for (auto& pk : packets) {
        p.packetPos.push_back(std::strtoull(pk["pos"].c_str(), nullptr, 10));
        p.packetSize.push_back(std::atoi(pk["size"].c_str()));
    }
    return p;
}

inline char KindLetter(int nSubType)
{
    switch (nSubType) {
    case 0:
        return 'I';
    case 1:
        return 'P';
    case 2:
        return 'B';
    default:
        return '?';
    }
}

// Deterministic damage: a copy with one bit flipped every nStep bytes.
inline std::vector<uint8_t> FlipBits(std::vector<uint8_t> data, size_t nStep, uint32_t nSeed)
{
    uint32_t x = nSeed;
    for (size_t i = nStep / 2; i < data.size(); i += nStep) {
        x = x * 1664525u + 1013904223u;
        data[i] ^= static_cast<uint8_t>(1u << (x >> 29));
    }
    return data;
}

// Frames a raw-stream parser cut from a whole file against ffprobe: one per
// picture in decode order with ffprobe's kind, key flag, size and rate; each
// frame is the file's packet at the same position, numbered from 1.
inline void ExpectMatchesProbe(const std::vector<Frame>& frames, const Probe& probe,
                               const std::vector<uint8_t>& file, int nEncodeType, int nStreamType)
{
    ASSERT_GT(probe.nFrames, 0);
    ASSERT_EQ(static_cast<size_t>(probe.nFrames), frames.size());
    ASSERT_EQ(frames.size(), probe.kinds.size());
    std::string kinds;
    for (const Frame& f : frames)
        kinds.push_back(KindLetter(f.info.nFrameSubType));
    EXPECT_EQ(probe.kinds, kinds);
    const bool bPackets = probe.packetPos.size() == frames.size();
    EXPECT_TRUE(bPackets);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        const FrameInfo& f = frames[i].info;
        EXPECT_EQ(probe.keys[i], f.nFrameSubType == 0);
        EXPECT_EQ(1, f.nFrameType);
        EXPECT_EQ(nEncodeType, f.nEncodeType);
        EXPECT_EQ(nStreamType, f.nStreamType);
        EXPECT_EQ(2, f.nDeinterlace);
        EXPECT_EQ(0, f.nParseState);
        EXPECT_EQ(static_cast<int>(i) + 1, f.nSequence);
        EXPECT_EQ(probe.nWidth, f.nWidth);
        EXPECT_EQ(probe.nHeight, f.nHeight);
        EXPECT_EQ(probe.nRate, f.nFrameRate);
        EXPECT_EQ(frames[i].bytes, frames[i].body);
        if (bPackets) {
            EXPECT_EQ(probe.packetPos[i], frames[i].nOffset);
            EXPECT_EQ(static_cast<size_t>(probe.packetSize[i]), frames[i].bytes.size());
        }
        ASSERT_LE(frames[i].nOffset + frames[i].bytes.size(), file.size());
        EXPECT_TRUE(std::equal(frames[i].bytes.begin(), frames[i].bytes.end(),
                               file.begin() + static_cast<long>(frames[i].nOffset)));
    }
}

// Two runs gave the same frames (records up to the pointers, bytes, offsets).
inline void ExpectSameFrames(const std::vector<Frame>& a, const std::vector<Frame>& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(a[i].nOffset, b[i].nOffset);
        EXPECT_EQ(a[i].bytes, b[i].bytes);
        EXPECT_EQ(a[i].body, b[i].body);
        EXPECT_EQ(a[i].info.nFrameType, b[i].info.nFrameType);
        EXPECT_EQ(a[i].info.nFrameSubType, b[i].info.nFrameSubType);
        EXPECT_EQ(a[i].info.nParseState, b[i].info.nParseState);
        EXPECT_EQ(a[i].info.nSequence, b[i].info.nSequence);
        EXPECT_EQ(a[i].info.nWidth, b[i].info.nWidth);
        EXPECT_EQ(a[i].info.nHeight, b[i].info.nHeight);
        EXPECT_EQ(a[i].info.nFrameRate, b[i].info.nFrameRate);
        EXPECT_EQ(a[i].info.nTimeStamp, b[i].info.nTimeStamp);
    }
}

// A file made by ffmpeg through a new Parser in pieces of 1000 bytes: the
// frames (*pFrames) match ffprobe, the whole file at once gives the same, and
// without the end of data the last frame still waits for its end code.
template <class Parser>
void ExpectClipFrames(const std::string& path, int nEncodeType, int nStreamType,
                      std::vector<Frame>* pFrames)
{
    const std::vector<uint8_t> file = KavroTest::readFile(path);
    const Probe probe = ProbeVideo(path);

    Parser parser;
    *pFrames = Feed(parser, file, 1000);
    ExpectMatchesProbe(*pFrames, probe, file, nEncodeType, nStreamType);

    Parser whole;
    ExpectSameFrames(*pFrames, Feed(whole, file, file.size()));

    Parser open;
    const std::vector<Frame> unflushed = Feed(open, file, 1000, false);
    ASSERT_EQ(pFrames->size() - 1, unflushed.size());
    ExpectSameFrames(std::vector<Frame>(pFrames->begin(), pFrames->end() - 1), unflushed);
}

// A new Parser cuts the same frames from the data in pieces of each size as
// from the whole data at once.
template <class Parser>
void ExpectSameFramesInPieces(const std::vector<uint8_t>& data,
                              std::initializer_list<size_t> pieceSizes)
{
    Parser whole;
    const std::vector<Frame> expected = Feed(whole, data, data.size());
    for (size_t nPiece : pieceSizes) {
        SCOPED_TRACE(nPiece);
        Parser parser;
        ExpectSameFrames(expected, Feed(parser, data, nPiece));
    }
}

// Damaged input: frames are parts of the data, in order, without overlap.
inline void ExpectFramesInsideData(const std::vector<Frame>& frames,
                                   const std::vector<uint8_t>& data)
{
    uint64_t nEnd = 0;
    for (const Frame& f : frames) {
        ASSERT_GE(f.info.nFrameLen, 1);
        ASSERT_GE(f.nOffset, nEnd);
        ASSERT_LE(f.nOffset + f.bytes.size(), data.size());
        ASSERT_TRUE(std::equal(f.bytes.begin(), f.bytes.end(),
                               data.begin() + static_cast<long>(f.nOffset)));
        nEnd = f.nOffset + f.bytes.size();
    }
}

} // namespace MpegTest
