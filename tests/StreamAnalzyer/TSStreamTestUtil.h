// Helpers of the TS and VOB parser tests: a sink that keeps copies of the
// frames, one that checks they last their pass, feeding a parser in pieces as
// the stream analyser does, the packet
// list ffprobe reports for a file, byte builders, and the checks that the
// frames do not depend on the pieces and that damaged copies parse.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ESParse/H264TestStreams.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "common/TestMedia.h"

namespace TsTest {

using namespace Kavro::StreamParser;

struct Frame {
    FrameInfo info;
    std::vector<uint8_t> body;
    std::vector<uint8_t> whole;
};

// Copies every frame while it is lent (the record's pointers die later).
class CCollector : public IFrameCallBack {
public:
    std::vector<Frame> frames;
    int OnFrame(FrameInfo* pFrame) override
    {
        Frame f;
        f.info = *pFrame;
        if (pFrame->pFrameBody != nullptr && pFrame->nFrameBodyLen > 0)
            f.body.assign(pFrame->pFrameBody, pFrame->pFrameBody + pFrame->nFrameBodyLen);
        if (pFrame->pFrame != nullptr && pFrame->nFrameLen > 0)
            f.whole.assign(pFrame->pFrame, pFrame->pFrame + pFrame->nFrameLen);
        f.info.pFrameBody = f.info.pFrame = nullptr;
        frames.push_back(std::move(f));
        return 0;
    }
    std::vector<Frame> OfType(int nFrameType) const
    {
        std::vector<Frame> out;
        for (const Frame& f : frames)
            if (f.info.nFrameType == nFrameType)
                out.push_back(f);
        return out;
    }
};

// Each piece lives in a buffer of its own that is freed after its pass, so a
// parser that keeps a pointer into old input shows under the sanitizer.
inline void Feed(IStreamAnalzyer& parser, const std::vector<uint8_t>& data, size_t nPiece,
                 IFrameCallBack* pSink, bool bFlush = true)
{
    CLogicData logic;
    logic.Init();
    for (size_t nOff = 0; nOff < data.size(); nOff += nPiece) {
        const size_t n = std::min(nPiece, data.size() - nOff);
        std::vector<uint8_t> piece(data.begin() + nOff, data.begin() + nOff + n);
        logic.SetData(piece.data(), static_cast<int>(n));
        parser.ParseData(&logic, pSink);
    }
    if (bFlush)
        parser.Flush(&logic, pSink);
}

// Keeps each frame of a pass as the parser handed it (its pointers, beside a
// copy taken in OnFrame) and compares the two when the pass is over: a frame
// must stay readable and unchanged until the parser's next pass, as its
// consumers read it after the pass that made it. Bytes that moved on show
// as a difference, bytes that were freed under the sanitizer.
class CPassHolder : public IFrameCallBack {
public:
    int OnFrame(FrameInfo* pFrame) override
    {
        Held h;
        h.info = *pFrame;
        if (pFrame->pFrame != nullptr && pFrame->nFrameLen > 0)
            h.copy.assign(pFrame->pFrame, pFrame->pFrame + pFrame->nFrameLen);
        m_held.push_back(std::move(h));
        ++nFrames[pFrame->nFrameType == FRAME_TYPE_VIDEO ? 1 : 0];
        return 0;
    }
    // The pass is over: every frame it gave is compared, then let go.
    void EndPass()
    {
        for (const Held& h : m_held) {
            const uint8_t* p = h.info.pFrame;
            const bool bSame =
                h.copy.empty() || std::equal(h.copy.begin(), h.copy.end(), p, p + h.info.nFrameLen);
            EXPECT_TRUE(bSame) << "frame " << h.info.nSequence << " of type " << h.info.nFrameType
                               << " changed before the next pass";
            nChanged += bSame ? 0 : 1;
        }
        m_held.clear();
    }
    int nFrames[2] = {0, 0}; // others, video
    int nChanged = 0;

private:
    struct Held {
        FrameInfo info;
        std::vector<uint8_t> copy;
    };
    std::vector<Held> m_held;
};

// An H.264 picture of about nBytes (led by its parameter sets when bIdr)
// whose filler is its own: no two pictures of a stream have the same bytes.
inline std::vector<uint8_t> MarkedPicture(int nIndex, int nBytes, bool bIdr)
{
    H264Test::Slice slice;
    slice.idr = bIdr;
    slice.sliceType = bIdr ? 7 : 5;
    slice.frameNum = nIndex % 16;
    slice.payloadBytes = nBytes;
    std::vector<uint8_t> s = H264Test::slice(slice);
    // Past the slice header, before the trailing bits; never a zero byte.
    for (size_t i = 10; i + 2 < s.size(); ++i)
        s[i] = static_cast<uint8_t>(0x20 + (static_cast<size_t>(nIndex) * 31 + i) % 0xC0);
    if (!bIdr)
        return s;
    std::vector<uint8_t> v = H264Test::sps(H264Test::Sps());
    const std::vector<uint8_t> pps = H264Test::pps();
    v.insert(v.end(), pps.begin(), pps.end());
    v.insert(v.end(), s.begin(), s.end());
    return v;
}

// Feed with a CPassHolder that checks each pass (the flush's too).
inline void FeedHolding(IStreamAnalzyer& parser, const std::vector<uint8_t>& data, size_t nPiece,
                        CPassHolder* pSink)
{
    CLogicData logic;
    logic.Init();
    for (size_t nOff = 0; nOff < data.size(); nOff += nPiece) {
        const size_t n = std::min(nPiece, data.size() - nOff);
        std::vector<uint8_t> piece(data.begin() + nOff, data.begin() + nOff + n);
        logic.SetData(piece.data(), static_cast<int>(n));
        parser.ParseData(&logic, pSink);
        pSink->EndPass();
    }
    parser.Flush(&logic, pSink);
    pSink->EndPass();
}

// Every frame of the data fed to a new TParser in pieces of nPiece bytes.
template <typename TParser>
std::vector<Frame> ParseAll(const std::vector<uint8_t>& data, size_t nPiece, bool bFlush)
{
    TParser parser;
    CCollector sink;
    Feed(parser, data, nPiece, &sink, bFlush);
    return sink.frames;
}

struct ProbePacket {
    int64_t pts; // INT64_MIN when ffprobe has none
    bool key;
    int size;
};

// Packets of the first stream of a kind ("v" or "a"), in file order.
inline std::vector<ProbePacket> ProbePackets(const std::string& path, const std::string& kind,
                                             const std::vector<std::string>& extra = {})
{
    std::vector<std::string> args = extra;
    args.insert(args.end(),
                {"-select_streams", kind + ":0", "-show_entries", "packet=pts,size,flags"});
    std::vector<ProbePacket> out;
    for (const std::string& line : KavroTest::ffprobeLines(path, args)) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ','))
            fields.push_back(field);
        if (fields.size() < 3)
            continue;
        ProbePacket p;
        p.pts = fields[0] == "N/A" ? INT64_MIN : std::strtoll(fields[0].c_str(), nullptr, 10);
        p.size = std::atoi(fields[1].c_str());
        p.key = !fields[2].empty() && fields[2][0] == 'K';
        out.push_back(p);
    }
    return out;
}

// A copy of the data cut at a random point with random bytes changed.
inline std::vector<uint8_t> Damage(const std::vector<uint8_t>& data, std::mt19937& rng)
{
    std::vector<uint8_t> out(data.begin(),
                             data.begin() + static_cast<long>(rng() % (data.size() + 1)));
    if (out.empty())
        return out;
    const int nFlips = 1 + static_cast<int>(rng() % 64);
    for (int i = 0; i < nFlips; ++i)
        out[rng() % out.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    return out;
}

// The data fed in each piece size gives the frames (times and bodies) it
// gives fed whole. parseAll(data, nPiece) parses with a new parser.
template <typename TParseAll>
void ExpectSameFramesWhateverThePieces(const std::vector<uint8_t>& data,
                                       std::initializer_list<size_t> pieces, TParseAll parseAll)
{
    const std::vector<Frame> ref = parseAll(data, data.size());
    for (size_t nPiece : pieces) {
        const std::vector<Frame> got = parseAll(data, nPiece);
        ASSERT_EQ(got.size(), ref.size()) << "piece " << nPiece;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].info.nTimeStamp, ref[i].info.nTimeStamp);
            EXPECT_TRUE(got[i].body == ref[i].body) << "frame " << i << ", piece " << nPiece;
        }
    }
}

// nCopies damaged copies (see Damage) fed in random pieces of 1 to nMaxPiece
// bytes parse (the sanitizer watches) into frames whose bodies match their
// lengths.
template <typename TParseAll>
void ExpectDamagedCopiesParse(const std::vector<uint8_t>& data, uint32_t nSeed, int nCopies,
                              uint32_t nMaxPiece, TParseAll parseAll)
{
    std::mt19937 rng(nSeed);
    for (int i = 0; i < nCopies; ++i) {
        const std::vector<uint8_t> damaged = Damage(data, rng);
        for (const Frame& f : parseAll(damaged, 1 + rng() % nMaxPiece))
            EXPECT_EQ(static_cast<int>(f.body.size()), f.info.nFrameBodyLen);
    }
}

inline std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The five PES header bytes of a 33-bit time stamp, marker bits set; the
// prefix is '0010' for a PTS alone, '0011' for a PTS with a DTS behind it and
// '0001' for that DTS.
inline std::vector<uint8_t> PtsField(uint64_t nPts, int nPrefix = 2)
{
    return {static_cast<uint8_t>((nPrefix << 4) | 0x01 | ((nPts >> 29) & 0x0E)),
            static_cast<uint8_t>(nPts >> 22), static_cast<uint8_t>(0x01 | ((nPts >> 14) & 0xFE)),
            static_cast<uint8_t>(nPts >> 7), static_cast<uint8_t>(0x01 | ((nPts << 1) & 0xFE))};
}

// Sound and pictures around the 33-bit wrap of the stamps, each stream's
// first stamp, with the place the sound must have from the first picture
// on their one line, and whichever stream's packet comes first.
struct WrapCase {
    const char* name;
    int64_t nPicture; // first picture's stamp
    int64_t nSound;   // first sound's stamp
    int64_t nApart;   // the sound's place from the first picture
    bool bSoundFirst;
};

inline std::vector<WrapCase> SoundAndPictureWrapCases()
{
    const int64_t kWrap = int64_t(1) << 33;
    return {
        {"sound 30 ms before a picture at 0, sound first", 0, kWrap - 2700, -2700, true},
        {"sound 30 ms before a picture at 0, picture first", 0, kWrap - 2700, -2700, false},
        {"sound just after the wrap, pictures before it, sound first", kWrap - 9000, 1800, 10800,
         true},
        {"sound just after the wrap, pictures before it, picture first", kWrap - 9000, 1800, 10800,
         false},
    };
}

} // namespace TsTest
