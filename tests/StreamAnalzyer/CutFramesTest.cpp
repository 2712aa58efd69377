// CCutFrames: codec detection from PES payloads, frames cut wherever the
// payloads split them (with the PTS each frame owns), field pairing, the
// maker's private flags, and the flush operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ESParse/H264TestStreams.h"
#include "ESParse/H265TestNal.h"
#include "ESParse/MpegTestSupport.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/MPEG-2/CutFrames.h"
#include "StreamAnalzyer/RawH264Stream.h"
#include "StreamAnalzyer/StreamParseBase.h"

using namespace Kavro::StreamParser;
using Bytes = std::vector<uint8_t>;

namespace {

// Flat copy of one delivered frame, together with the times the cutter reports for it. It holds no
// pointers into the cutter's buffer, so it can be checked after later input or a flush.
struct Cut {
    int subType = 0, encodeType = 0, streamType = 0, frameType = 0, deinterlace = 0, state = 0;
    int width = 0, height = 0;
    bool hasPts = false;
    uint64_t pts = 0;
    bool own = false; // GetOwnTimes
    uint64_t ownPts = 0;
    bool ownHasDts = false;
    uint64_t ownDts = 0;
    Bytes bytes;
};

// Registers itself with the cutter on construction, so the cutter has to exist first and the sink
// has to live as long as input or a flush may still deliver frames.
class Sink : public IFrameCallBack {
public:
    explicit Sink(CCutFrames* pCutter) : m_pCutter(pCutter) { pCutter->SetCallBack(this); }
    int OnFrame(FrameInfo* p) override
    {
        Cut c;
        c.subType = p->nFrameSubType;
        c.encodeType = p->nEncodeType;
        c.streamType = p->nStreamType;
        c.frameType = p->nFrameType;
        c.deinterlace = p->nDeinterlace;
        c.state = p->nParseState;
        c.width = p->nWidth;
        c.height = p->nHeight;
        // A frame cut from PES payloads has no container header of its own, so frame and body must
        // be the same bytes.
        EXPECT_EQ(p->pFrame, p->pFrameBody);
        EXPECT_EQ(p->nFrameLen, p->nFrameBodyLen);
        c.bytes.assign(p->pFrame, p->pFrame + p->nFrameLen);
        // Both times are asked for inside the callback, while the cutter still stands at this
        // frame. The tests expect GetFramePTS to fall back to an earlier stamp, and GetOwnTimes to
        // answer only when the frame has a stamp of its own.
        c.hasPts = m_pCutter->GetFramePTS(&c.pts);
        c.own = m_pCutter->GetOwnTimes(&c.ownPts, &c.ownHasDts, &c.ownDts);
        cuts.push_back(std::move(c));
        return 0;
    }
    std::vector<Cut> cuts;

private:
    CCutFrames* m_pCutter;
};

// One PES packet as the tests write it. A time of -1 means no stamp, because 0 is a valid PTS and
// splitStream does use it.
struct Payload {
    Bytes bytes;
    int64_t pts = -1;
    uint8_t flags = 0;
    uint8_t priority = 1;
    int64_t dts = -1; // with a PTS only
};

// Passes the payload from a local copy that is gone on return, so a cutter that kept the pointer
// instead of the bytes would read freed memory in a later call.
int input(CCutFrames& cutter, const Payload& p)
{
    Bytes copy = p.bytes;
    PESPayloadInfo info = {};
    info.pPayload = copy.empty() ? nullptr : copy.data();
    info.nPayloadLen = static_cast<int>(copy.size());
    info.byPrivateFlags = p.flags;
    info.byPriority = p.priority;
    info.byHasPTS = p.pts >= 0 ? 1 : 0;
    info.nPTS = p.pts >= 0 ? static_cast<uint64_t>(p.pts) : 0;
    // A DTS counts only beside a PTS, as in a PES header, which has no form with a DTS alone.
    info.byHasDTS = p.pts >= 0 && p.dts >= 0 ? 1 : 0;
    info.nDTS = info.byHasDTS != 0 ? static_cast<uint64_t>(p.dts) : 0;
    return cutter.InputPESPayload(info);
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// ---------------------------------------------------------------- H.264

Bytes h264Slice(int sliceType, bool idr, int firstMb = 0, int payloadBytes = 30, int field = 0,
                int frameMbsOnly = 1)
{
    // A firstMb of 0 opens a new picture, and a higher one continues it. At 320x240 a picture has
    // 20 x 15 = 300 macroblocks, so the 150 used below starts the second slice half way down.
    H264Test::Slice s;
    s.sliceType = sliceType;
    s.idr = idr;
    s.firstMb = firstMb;
    s.payloadBytes = payloadBytes;
    s.field = field;
    s.frameMbsOnly = frameMbsOnly;
    return H264Test::slice(s, firstMb == 0);
}

// Access units of a small progressive H.264 stream: an IDR with its
// parameter sets, P frames of two slices, a B frame behind an SEI, another IDR.
std::vector<Bytes> h264AccessUnits()
{
    H264Test::Sps sps;
    const Bytes params = join({H264Test::sps(sps), H264Test::pps()});
    // Slice types 5, 6 and 7 are P, B and I. The SEI and the access unit delimiter stand in front
    // of their slices, so the cutter has to give them to the frame that follows, not to the one
    // before.
    return {
        join({params, h264Slice(7, true, 0, 200)}),
        join({h264Slice(5, false, 0, 60), h264Slice(5, false, 150, 40)}),
        join({H264Test::sei(), h264Slice(6, false, 0, 25)}),
        join({H264Test::aud(), h264Slice(5, false, 0, 70)}),
        join({params, h264Slice(7, true, 0, 90)}),
        join({h264Slice(5, false, 0, 33)}),
    };
}

// The stream cut into payloads of the given sizes (repeated); every
// payload whose index is a multiple of ptsEvery carries PTS 1000 x index.
std::vector<Payload> splitStream(const Bytes& stream, std::vector<size_t> sizes, int ptsEvery)
{
    // Needs at least one size, no size of 0 and a ptsEvery above 0: an empty piece would leave pos
    // where it is and the loop would not end.
    std::vector<Payload> out;
    size_t pos = 0;
    for (size_t k = 0; pos < stream.size(); ++k) {
        // The last piece shrinks to what is left, so one size larger than the stream gives a
        // single payload.
        const size_t n = std::min(sizes[k % sizes.size()], stream.size() - pos);
        Payload p;
        p.bytes.assign(stream.begin() + static_cast<long>(pos),
                       stream.begin() + static_cast<long>(pos + n));
        // out.size() is still this payload's index here. With ptsEvery 3, payloads 0, 3 and 6
        // carry 0, 3000 and 6000, and those between carry none.
        if (static_cast<int>(out.size()) % ptsEvery == 0)
            p.pts = 1000 * static_cast<int64_t>(out.size());
        out.push_back(p);
        pos += n;
    }
    return out;
}

// What each frame must carry: the PTS of the payload it begins in when it is
// the first frame to begin there, else the last PTS of a payload that began
// before it.
std::vector<int64_t> expectedPts(const std::vector<Bytes>& frames,
                                 const std::vector<Payload>& payloads)
{
    // Works out the expected stamps from byte positions alone, independently of the cutter. With
    // 7-byte payloads stamped every third time, a frame at byte 30 begins in payload 4 (bytes 28
    // to 34), which has no stamp, so it takes 3000 from payload 3.
    std::vector<int64_t> out;
    std::vector<size_t> payloadStart;
    size_t pos = 0;
    for (const Payload& p : payloads) {
        payloadStart.push_back(pos);
        pos += p.bytes.size();
    }
    size_t frameStart = 0;
    // SIZE_MAX is no payload index, so the first frame is taken as the first to begin in its
    // payload.
    size_t lastOwner = SIZE_MAX;
    for (const Bytes& f : frames) {
        size_t j = 0;
        // Moves to the last payload that starts at or before the frame; a frame that begins
        // exactly on a boundary belongs to the later payload.
        while (j + 1 < payloads.size() && payloadStart[j + 1] <= frameStart)
            ++j;
        int64_t pts = -1;
        if (j != lastOwner && payloads[j].pts >= 0) {
            pts = payloads[j].pts;
        } else {
            // The range includes payload j itself, so when the whole stream is one payload, each
            // frame expects that payload's PTS of 0. Without any stamp so far the result stays -1.
            for (size_t i = 0; i <= j; ++i)
                if (payloads[i].pts >= 0)
                    pts = payloads[i].pts;
        }
        lastOwner = j;
        out.push_back(pts);
        frameStart += f.size();
    }
    return out;
}

} // namespace

TEST(CutFrames, H264FramesWhereverThePayloadsSplitThem)
{
    const std::vector<Bytes> units = h264AccessUnits();
    Bytes stream;
    std::vector<size_t> perFrame;
    for (const Bytes& u : units) {
        stream.insert(stream.end(), u.begin(), u.end());
        perFrame.push_back(u.size());
    }
    struct Split {
        const char* name;
        std::vector<size_t> sizes;
        int ptsEvery;
    };
    // The small sizes split start codes and headers at every possible place, while the last row
    // puts all frames into one call. The frames must come out the same each time.
    const Split splits[] = {
        {"one payload per frame", perFrame, 1},
        {"7 bytes", {7}, 3},
        {"single bytes", {1}, 5},
        {"mixed", {100, 3, 41, 260, 2}, 2},
        {"all in one", {100000}, 1},
    };
    // Subtypes in the order of h264AccessUnits: 0 for the IDR pictures, 1 for P and 2 for B.
    const int kinds[] = {0, 1, 2, 1, 0, 1};
    for (const Split& s : splits) {
        SCOPED_TRACE(s.name);
        CCutFrames cutter;
        // The codec is set beforehand, so this test covers the cutting alone and detection plays
        // no part.
        cutter.SetEncodeType(ENCODE_VIDEO_H264);
        Sink sink(&cutter);
        const std::vector<Payload> payloads = splitStream(stream, s.sizes, s.ptsEvery);
        for (const Payload& p : payloads)
            EXPECT_EQ(0, input(cutter, p));
        // A frame ends when the next one begins, so the last unit needs the flush to come out.
        // Nothing may stay buffered after it.
        cutter.FlushFrame();
        EXPECT_EQ(0, cutter.GetBufferedSize());
        ASSERT_EQ(units.size(), sink.cuts.size());
        const std::vector<int64_t> pts = expectedPts(units, payloads);
        for (size_t i = 0; i < units.size(); ++i) {
            SCOPED_TRACE(i);
            const Cut& c = sink.cuts[i];
            EXPECT_TRUE(units[i] == c.bytes);
            EXPECT_EQ(kinds[i], c.subType);
            EXPECT_EQ(ENCODE_VIDEO_H264, c.encodeType);
            EXPECT_EQ(FRAME_TYPE_VIDEO, c.frameType);
            EXPECT_EQ(STREAM_TYPE_PS_CUT, c.streamType);
            EXPECT_EQ(2, c.deinterlace);
            EXPECT_EQ(320, c.width);
            EXPECT_EQ(240, c.height);
            // Payload 0 is stamped in each split, so even a frame without a stamp of its own has
            // an earlier one to fall back to.
            ASSERT_TRUE(c.hasPts);
            EXPECT_EQ(pts[i], static_cast<int64_t>(c.pts));
        }
    }
}

TEST(CutFrames, DetectsTheCodecFromTheBytes)
{
    H264Test::Sps spsOpt;
    const Bytes sps = H264Test::sps(spsOpt);
    const Bytes pps = H264Test::pps();
    const Bytes idr = h264Slice(7, true, 0, 200); // above 128 bytes
    const Bytes p = h264Slice(5, false, 0, 40);

    {
        SCOPED_TRACE("parameter sets in small packets, kept until the picture comes");
        CCutFrames cutter;
        Sink sink(&cutter);
        const Bytes junk = {0x12, 0x34, 0x56}; // before the SPS: not kept
        EXPECT_EQ(0, input(cutter, {join({junk, sps}), 100}));
        EXPECT_EQ(0, input(cutter, {pps, 200}));
        // SPS and PPS alone do not settle the codec. The picture in the next packet does, and the
        // two packets kept until then must become the start of its frame.
        EXPECT_EQ(0, cutter.GetEncodeType());
        EXPECT_EQ(0, input(cutter, {idr, 300}));
        EXPECT_EQ(ENCODE_VIDEO_H264, cutter.GetEncodeType());
        EXPECT_EQ(ENCODE_VIDEO_H264, cutter.GetESEncodeType());
        EXPECT_EQ(0, input(cutter, {p, 400}));
        cutter.FlushFrame();
        ASSERT_EQ(2u, sink.cuts.size());
        EXPECT_TRUE(join({sps, pps, idr}) ==
                    sink.cuts[0].bytes); // the four-byte start code kept whole
        EXPECT_EQ(100u, sink.cuts[0].pts); // the packet the frame began in
        EXPECT_TRUE(p == sink.cuts[1].bytes);
        EXPECT_EQ(400u, sink.cuts[1].pts);
    }
    {
        SCOPED_TRACE("a large packet without a decision empties the history");
        // Without parameter sets seen, a packet above 128 bytes drops what was
        // kept: the IDR's mark is gone and SPS and PPS alone decide nothing.
        const Bytes smallIdr = h264Slice(7, true, 0, 40);
        // The run without the large packet is the control: IDR, SPS and PPS then decide for H.264
        // although the picture came first, so the order in which the marks arrive does not matter.
        for (bool bLarge : {false, true}) {
            CCutFrames cutter;
            Sink sink(&cutter);
            EXPECT_EQ(0, input(cutter, {smallIdr}));
            if (bLarge) {
                EXPECT_EQ(0, input(cutter, {Bytes(200, 0x55)}));
            }
            EXPECT_EQ(0, input(cutter, {sps}));
            EXPECT_EQ(0, input(cutter, {pps}));
            EXPECT_EQ(bLarge ? 0 : ENCODE_VIDEO_H264, cutter.GetEncodeType());
        }
    }
    {
        SCOPED_TRACE("a large packet that carries parameter sets is kept from them on");
        CCutFrames cutter;
        Sink sink(&cutter);
        const Bytes bigSei = H264Test::nal(6, Bytes(300, 0x41), true, 0);
        const Bytes lead = h264Slice(5, false, 0, 20); // the tail of an earlier frame
        EXPECT_EQ(0, input(cutter, {join({lead, sps, pps, bigSei})}));
        // This packet is above 128 bytes and settles nothing, yet it must not empty the history,
        // because parameter sets have been kept. If it did, the first frame would lose its sets.
        EXPECT_EQ(0, input(cutter, {Bytes(150, 0x66)})); // the SEI goes on
        EXPECT_EQ(0, input(cutter, {idr}));
        EXPECT_EQ(ENCODE_VIDEO_H264, cutter.GetEncodeType());
        cutter.FlushFrame();
        ASSERT_EQ(1u, sink.cuts.size());
        EXPECT_TRUE(join({sps, pps, bigSei, Bytes(150, 0x66), idr}) == sink.cuts[0].bytes);
    }

    // The last three values are bit masks, one for each codec family, that collect which units of
    // its set were seen. H.264 is complete at 7 and H.265 at 15.
    struct Sig {
        const char* name;
        Bytes bytes;
        int encodeType;
        uint8_t svac, h264, h265;
    };
    // The families share byte values, so some rows mark two masks. In the SVAC row 0x20 also reads
    // as H.265 type 16 (0x20 >> 1), an IRAP picture, which gives the 8. Its 0x08 has the H.264 PPS
    // type but nal_ref_idc 0, so the H.264 mask stays 0.
    const Sig sigs[] = {
        {"MPEG-4 VOS", {0, 0, 1, 0xB0, 0x01}, ENCODE_VIDEO_MPEG4, 0, 0, 0},
        {"MPEG-4 VOP", {0, 0, 1, 0xB6, 0x10}, ENCODE_VIDEO_MPEG4, 0, 0, 0},
        {"MPEG-2 sequence header", {0, 0, 1, 0xB3, 0x14}, ENCODE_VIDEO_MPEG2, 0, 0, 0},
        {"MPEG-2 GOP", {0, 0, 1, 0xB8, 0x00}, ENCODE_VIDEO_MPEG2, 0, 0, 0},
        {"H.264 set", {0, 0, 1, 0x67, 0, 0, 1, 0x68, 0, 0, 1, 0x65}, ENCODE_VIDEO_H264, 0, 7, 0},
        // A stream need not hold an IDR: any picture after the sets tells.
        {"H.264 set and a non-IDR picture",
         {0, 0, 1, 0x67, 0, 0, 1, 0x68, 0, 0, 1, 0x41},
         ENCODE_VIDEO_H264,
         0,
         7,
         0},
        // nal_ref_idc 0 makes an SPS or IDR not count
        {"H.264 without ref idc", {0, 0, 1, 0x07, 0, 0, 1, 0x68, 0, 0, 1, 0x05}, 0, 0, 2, 0},
        {"H.265 set",
         {0, 0, 1, 0x40, 1, 0, 0, 1, 0x42, 1, 0, 0, 1, 0x44, 1, 0, 0, 1, 0x26, 1},
         ENCODE_VIDEO_H265,
         0,
         0,
         15},
        {"SVAC set", {0, 0, 1, 0x1C, 0, 0, 1, 0x20, 0, 0, 1, 0x08}, ENCODE_VIDEO_SVAC, 7, 0, 8},
        {"codes from 0x80 tell nothing", {0, 0, 1, 0xC0, 0, 0, 1, 0xE7}, 0, 0, 0, 0},
    };
    for (const Sig& s : sigs) {
        SCOPED_TRACE(s.name);
        CCutFrames cutter;
        uint8_t m1 = 0, m2 = 0, m3 = 0;
        cutter.ScanCodecSignatures(s.bytes.data(), static_cast<int>(s.bytes.size()), &m1, &m2, &m3);
        EXPECT_EQ(s.encodeType, cutter.GetEncodeType());
        EXPECT_EQ(s.svac, m1);
        EXPECT_EQ(s.h264, m2);
        // Only the low four bits are compared, one each for VPS, SPS, PPS and an IRAP picture.
        EXPECT_EQ(s.h265, m3 & 0x0F);
    }
}

// Until the codec shows, the bytes wait in a history; each frame cut from it
// keeps the stamps of the packet it began in, not those of the packet that
// completed the detection (a recording that stamps only the packet where a
// key picture's sets begin lost that stamp).
TEST(CutFrames, DetectedFramesKeepTheStampsOfThePacketsTheyBeganIn)
{
    const H265Test::SpsOptions spsOpt;
    const Bytes params = join({H265Test::vps(0, 0), H265Test::sps(spsOpt), H265Test::pps()});
    const Bytes sei = H265Test::nal(39, Bytes(300, 0x41)); // a long SEI, as x265 writes
    // At over 300 bytes the SEI makes the first packet a large one, so the history has to survive
    // on the parameter sets it holds.
    const Bytes idr = join({H265Test::slice(19, 2, true), Bytes(200, 0x5A)}); // slice data
    const Bytes trailA = H265Test::slice(1, 1, true);
    const Bytes trailB = H265Test::slice(1, 0, true);
    const Bytes cra = H265Test::slice(21, 2, true);
    // Cutting the slice in two makes the second packet begin inside a NAL unit, without a start
    // code to recognise.
    const size_t nHalf = idr.size() / 2;
    const Bytes idrHead(idr.begin(), idr.begin() + static_cast<long>(nHalf));
    const Bytes idrTail(idr.begin() + static_cast<long>(nHalf), idr.end());
    struct Own {
        bool own;
        int64_t pts, dts; // dts -1: none
    };
    struct Case {
        const char* name;
        std::vector<Payload> payloads;
        std::vector<Bytes> frames;
        std::vector<Own> own;
    };
    // In the first case detection completes in the unstamped idrHead packet, yet the frame owns
    // 52200 and 45000 from the packet with its sets. In the other two the CRA at 3000 completes
    // it, since a trailing picture is no IRAP, and the history then yields several frames at once.
    // The unstamped trailB must not borrow 1000 from the frame before it.
    const Case cases[] = {
        {"sets and SEI stamped, the key picture in unstamped packets",
         {{join({params, sei}), 52200, 0, 1, 45000}, {idrHead}, {idrTail}, {trailA}},
         {join({params, sei, idr}), trailA},
         {{true, 52200, 45000}, {false, 0, -1}}},
        {"pictures before the first key picture, each packet stamped",
         {{join({params, trailA}), 1000}, {trailB, 2000}, {cra, 3000}},
         {join({params, trailA}), trailB, cra},
         {{true, 1000, -1}, {true, 2000, -1}, {true, 3000, -1}}},
        {"an unstamped packet between stamped ones",
         {{join({params, trailA}), 1000}, {trailB}, {cra, 3000}},
         {join({params, trailA}), trailB, cra},
         {{true, 1000, -1}, {false, 0, -1}, {true, 3000, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCutFrames cutter;
        Sink sink(&cutter);
        for (const Payload& p : c.payloads)
            EXPECT_EQ(0, input(cutter, p));
        cutter.FlushFrame();
        EXPECT_EQ(ENCODE_VIDEO_H265, cutter.GetEncodeType());
        ASSERT_EQ(c.frames.size(), sink.cuts.size());
        for (size_t i = 0; i < c.frames.size(); ++i) {
            SCOPED_TRACE(i);
            const Cut& cut = sink.cuts[i];
            EXPECT_TRUE(c.frames[i] == cut.bytes);
            EXPECT_EQ(c.own[i].own, cut.own);
            // Without an own stamp the time values carry no meaning, so they are not compared.
            if (!c.own[i].own)
                continue;
            EXPECT_EQ(c.own[i].pts, static_cast<int64_t>(cut.ownPts));
            EXPECT_EQ(c.own[i].dts >= 0, cut.ownHasDts);
            if (c.own[i].dts >= 0)
                EXPECT_EQ(c.own[i].dts, static_cast<int64_t>(cut.ownDts));
        }
    }
}

TEST(CutFrames, ParameterSetStartAndSvacFrameStart)
{
    struct Case {
        Bytes bytes;
        int codec;
        int pos;
    };
    // The result is the offset of the start code, including the leading zero of a four-byte one,
    // which is why the first row gives 1 and not 2. In the third row the IDR at 0 is passed over
    // and the access unit delimiter at 4 counts as a start. 0x42 is an SPS in H.265 (0x42 >> 1 =
    // 33) but not in H.264, and the last row finds nothing because MPEG-2 has no such sets.
    const Case cases[] = {
        {{0x11, 0, 0, 0, 1, 0x67, 0x42, 0, 0, 0}, ENCODE_VIDEO_H264, 1},    // four-byte code
        {{0x11, 0x22, 0, 0, 1, 0x68, 0x42, 0, 0, 0}, ENCODE_VIDEO_H264, 2}, // three-byte code
        {{0, 0, 1, 0x65, 0, 0, 1, 0x09, 0x10, 0, 0, 0}, ENCODE_VIDEO_H264, 4},
        {{0, 0, 1, 0x41, 0x42, 0, 0, 0}, ENCODE_VIDEO_H264, -1},
        {{0, 0, 0, 1, 0x42, 1, 0, 0, 0}, ENCODE_VIDEO_H265, 0},
        {{0, 0, 1, 0x20, 0, 0, 0, 0}, ENCODE_VIDEO_SVAC, 0},
        {{0, 0, 1, 0x67, 0, 0, 0, 0}, ENCODE_VIDEO_MPEG2, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.pos, CCutFrames::FindParamSetStart(c.bytes.data(),
                                                       static_cast<int>(c.bytes.size()), c.codec));

    struct Svac {
        Bytes bytes;
        bool start;
    };
    // The type sits in bits 2 to 5 of the byte after the start code: 0x08 >> 2 is 2, 0x1C >> 2 is
    // 7 and 0x18 >> 2 is 6. 0x88 would also be type 2, but its top bit is set, so it must be
    // refused.
    const Svac svac[] = {
        {{0, 0, 1, 0x08, 0x11}, true},    // type 2
        {{0, 0, 0, 1, 0x1C, 0x11}, true}, // type 7, four-byte code
        {{0, 0, 1, 0x18, 0x11}, false},   // type 6
        {{0, 0, 1, 0x88, 0x11}, false},   // forbidden bit
        {{0, 0, 1, 0x08}, false},         // too short
        {{0, 1, 1, 0x08, 0x11}, false},
    };
    for (const Svac& s : svac)
        EXPECT_EQ(s.start,
                  CCutFrames::IsSvacFrameStart(s.bytes.data(), static_cast<int>(s.bytes.size())));
}

TEST(CutFrames, FieldsArePairedIntoOneFrame)
{
    // H.264 field pictures in packets of their own: top and bottom field go out
    // together at the next frame start.
    H264Test::Sps spsOpt;
    // H.264 allows field pictures only with frame_mbs_only_flag 0. The slices are written for the
    // same setting, hence the final 0 in each h264Slice call, as the flag decides whether a slice
    // header has field bits at all.
    spsOpt.frameMbsOnly = 0;
    spsOpt.heightMapUnits = 9;
    const Bytes params = join({H264Test::sps(spsOpt), H264Test::pps()});
    const Bytes top = join({params, h264Slice(7, true, 0, 40, 1, 0)});
    const Bytes bottom = h264Slice(5, false, 0, 40, 2, 0);
    const Bytes nextTop = h264Slice(5, false, 0, 40, 1, 0);
    const Bytes nextBottom = h264Slice(5, false, 0, 40, 2, 0);
    {
        CCutFrames cutter;
        cutter.SetEncodeType(ENCODE_VIDEO_H264);
        Sink sink(&cutter);
        for (const Bytes* b : {&top, &bottom, &nextTop, &nextBottom})
            EXPECT_EQ(0, input(cutter, {*b}));
        // The third field shows that the first pair is finished. The second pair is complete as
        // well, but it waits, because no further frame start has come.
        ASSERT_EQ(1u, sink.cuts.size());
        EXPECT_TRUE(join({top, bottom}) == sink.cuts[0].bytes);
        // A complete pair is delivered by FlushCompleteFrame; a lone field is dropped.
        cutter.FlushCompleteFrame();
        ASSERT_EQ(2u, sink.cuts.size());
        EXPECT_TRUE(join({nextTop, nextBottom}) == sink.cuts[1].bytes);
        // Here the same top field has no partner, so the count stays at 2, and the buffer must be
        // empty so that the field cannot join later input.
        EXPECT_EQ(0, input(cutter, {nextTop}));
        cutter.FlushCompleteFrame();
        EXPECT_EQ(2u, sink.cuts.size());
        EXPECT_EQ(0, cutter.GetBufferedSize());
    }

    // MPEG-2 field pictures (picture coding extension structure 1 then 2).
    // Picture header, picture coding extension (f_codes 15 where unused) and a slice.
    auto picture = [](int type, int structure) {
        // The four f_codes are 15 where a picture type has no such vectors: all of them for I, the
        // backward pair for P, none for B. The bytes are thus 8F FF Fx, 81 1F Fx and 81 11 1x,
        // where x is the picture structure.
        const uint8_t f0 = type == 1 ? 0x8F : 0x81;
        const uint8_t f1 = type == 1 ? 0xFF : (type == 2 ? 0x1F : 0x11);
        const uint8_t f2 = static_cast<uint8_t>((type == 3 ? 0x10 : 0xF0) | structure);
        return Bytes{0,    0,    1,    0x00, 0x00, static_cast<uint8_t>(type << 3 | 0x07),
                     0xFF, 0xF8, 0,    0,    1,    0xB5,
                     f0,   f1,   f2,   0x80, 0,    0,
                     1,    0x01, 0x55, 0x66, 0x77, 0x88,
                     0x99, 0x00};
    };
    // The sequence header states 320x240 (0x140 and 0x0F0), and a GOP header follows it. Both
    // belong to the frame behind them.
    const Bytes sequence = {0,    0,    1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0xFF, 0xFF,
                            0xE0, 0x18, 0, 0,    1,    0xB8, 0x00, 0x08, 0x00, 0x40};
    const Bytes frame1 = join({sequence, picture(1, 1), picture(2, 2)});
    const Bytes frame2 = picture(2, 3);
    const Bytes frame3 = picture(3, 3);
    CCutFrames cutter;
    cutter.SetEncodeType(ENCODE_VIDEO_MPEG2);
    Sink sink(&cutter);
    const Bytes all = join({frame1, frame2, frame3});
    for (const Payload& p : splitStream(all, {5}, 1))
        EXPECT_EQ(0, input(cutter, p));
    cutter.FlushFrame();
    ASSERT_EQ(3u, sink.cuts.size());
    EXPECT_TRUE(frame1 == sink.cuts[0].bytes); // zeros before a code stay with the unit before
    EXPECT_TRUE(frame2 == sink.cuts[1].bytes);
    EXPECT_TRUE(frame3 == sink.cuts[2].bytes);
    EXPECT_EQ(FRAME_SUBTYPE_I, sink.cuts[0].subType);
    EXPECT_EQ(FRAME_SUBTYPE_P, sink.cuts[1].subType);
    EXPECT_EQ(FRAME_SUBTYPE_B, sink.cuts[2].subType);
}

// What the raw H.264 parser makes of an elementary stream: bytes and parse
// state per frame.
std::vector<std::pair<Bytes, int>> rawH264Frames(const Bytes& es)
{
    // Copies the bytes within the callback, since the frame pointers belong to the parser.
    struct RawSink : IFrameCallBack {
        std::vector<std::pair<Bytes, int>> frames;
        int OnFrame(FrameInfo* p) override
        {
            frames.push_back({Bytes(p->pFrame, p->pFrame + p->nFrameLen), p->nParseState});
            return 0;
        }
    } sink;
    CRawH264Stream parser;
    CLogicData logic;
    logic.Init();
    Bytes copy = es;
    logic.SetData(copy.data(), static_cast<int>(copy.size()));
    parser.ParseData(&logic, &sink);
    // Without the flush the last picture would be missing, as no later start code ends it.
    parser.Flush(&logic, &sink);
    return sink.frames;
}

// Unpaired fields were held for ever, re-parsed whole at every cut (quadratic
// time) and glued into one frame. A field without its partner now goes out
// alone, marked 11, as the raw parser delivers it.
TEST(CutFrames, UnpairedFieldsGoOutAloneAsInTheRawParser)
{
    H264Test::Sps spsOpt;
    spsOpt.frameMbsOnly = 0;
    spsOpt.heightMapUnits = 9;
    const Bytes params = join({H264Test::sps(spsOpt), H264Test::pps()});
    const Bytes topI = h264Slice(7, true, 0, 40, 1, 0);
    const Bytes top = h264Slice(5, false, 0, 40, 1, 0);
    const Bytes bottom = h264Slice(5, false, 0, 40, 2, 0);
    const Bytes frameP = h264Slice(5, false, 0, 40, 0, 0);
    // Each list is a sequence of field or frame pictures with at least one partner missing or out
    // of order. A bottom field that comes first, for example, leaves open which top field it
    // belongs to.
    const struct {
        const char* name;
        std::vector<Bytes> pictures; // the first one follows the parameter sets
    } cases[] = {
        {"top fields only", {topI, top, top, top, top}},
        {"bottom field first", {h264Slice(7, true, 0, 40, 2, 0), top, bottom, top}},
        {"top, top, bottom", {topI, top, bottom, top, bottom}},
        {"a frame joins a waiting top field", {topI, frameP, top, bottom}},
        {"pairs and a lone field at the end", {topI, bottom, top, bottom, top}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Payload> payloads = {{join({params, c.pictures[0]})}};
        for (size_t i = 1; i < c.pictures.size(); ++i)
            payloads.push_back({c.pictures[i]});
        Bytes es;
        for (const Payload& p : payloads)
            es.insert(es.end(), p.bytes.begin(), p.bytes.end());
        // The expected frames are not written by hand: the raw parser reads the same bytes in one
        // piece, and the cutter must match it in bytes and in parse state, frame by frame.
        const auto raw = rawH264Frames(es);

        CCutFrames cutter;
        cutter.SetEncodeType(ENCODE_VIDEO_H264);
        Sink sink(&cutter);
        for (const Payload& p : payloads)
            EXPECT_EQ(0, input(cutter, p));
        cutter.FlushFrame();
        ASSERT_EQ(raw.size(), sink.cuts.size());
        for (size_t i = 0; i < raw.size(); ++i) {
            EXPECT_TRUE(raw[i].first == sink.cuts[i].bytes) << "frame " << i;
            EXPECT_EQ(raw[i].second, sink.cuts[i].state) << "frame " << i;
        }
    }

    // Many top fields: each goes out on its own while the buffer stays small.
    CCutFrames cutter;
    cutter.SetEncodeType(ENCODE_VIDEO_H264);
    Sink sink(&cutter);
    EXPECT_EQ(0, input(cutter, {join({params, topI})}));
    int nMaxBuffered = 0;
    // The number of fields is high so that a buffer which keeps unpaired fields would show, both
    // in its size and in the running time.
    for (int i = 0; i < 20000; ++i) {
        EXPECT_EQ(0, input(cutter, {top}));
        nMaxBuffered = std::max(nMaxBuffered, cutter.GetBufferedSize());
    }
    cutter.FlushFrame();
    // The 20000 fields of the loop and the first one with its parameter sets, each a frame of its
    // own.
    EXPECT_EQ(20001u, sink.cuts.size());
    // The limit depends on the first and largest picture and the cutter's window, not on how many
    // fields went in.
    EXPECT_LE(nMaxBuffered,
              2 * static_cast<int>(join({params, topI}).size()) + CCutFrames::kUnitWindow);
    for (const Cut& c : sink.cuts)
        EXPECT_EQ(PARSE_STATE_BAD_TRAILER, c.state);
}

TEST(CutFrames, H265SliceSegmentsStayInTheirPicture)
{
    H265Test::SpsOptions spsOpt; // 1920x1080 in 64x64 blocks: 9-bit segment addresses
    // Builds a later slice segment of a picture. bFirst is false, so the cutter must add it to the
    // current picture instead of starting a new frame.
    auto segment = [](int nalType, int sliceType) {
        H265Test::SliceOptions o;
        o.nNalType = nalType;
        o.nSliceType = sliceType;
        o.bFirst = false;
        // 1920x1080 takes 30 x 17 = 510 blocks of 64x64, so addresses need 9 bits. Address 255
        // starts the segment half way through the picture. A wrong width would shift all later
        // fields of the slice header.
        o.nAddressBits = 9;
        o.nAddress = 255;
        o.bFourByteCode = false;
        return H265Test::slice(o);
    };
    const Bytes params = join({H265Test::vps(0, 0), H265Test::sps(spsOpt), H265Test::pps()});
    // NAL type 19 is an IDR and type 1 a trailing picture. H.265 numbers its slice types B 0, P 1
    // and I 2, unlike H.264, so the expected subtypes below do not follow these numbers.
    const Bytes frame1 = join({params, H265Test::slice(19, 2, true), segment(19, 2)});
    const Bytes frame2 = join({H265Test::slice(1, 1, true), segment(1, 1)});
    const Bytes frame3 = H265Test::slice(1, 0, true);
    CCutFrames cutter;
    Sink sink(&cutter);
    // Detected from the bytes: VPS, SPS, PPS and an IRAP picture in one payload.
    for (const Payload& p : splitStream(join({frame1, frame2, frame3}), {11, 50}, 1))
        EXPECT_EQ(0, input(cutter, p));
    cutter.FlushFrame();
    EXPECT_EQ(ENCODE_VIDEO_H265, cutter.GetEncodeType());
    ASSERT_EQ(3u, sink.cuts.size());
    EXPECT_TRUE(frame1 == sink.cuts[0].bytes);
    EXPECT_TRUE(frame2 == sink.cuts[1].bytes);
    EXPECT_TRUE(frame3 == sink.cuts[2].bytes);
    EXPECT_EQ(FRAME_SUBTYPE_I, sink.cuts[0].subType);
    EXPECT_EQ(FRAME_SUBTYPE_P, sink.cuts[1].subType);
    EXPECT_EQ(FRAME_SUBTYPE_B, sink.cuts[2].subType);
}

TEST(CutFrames, Mpeg4AndSvacFrames)
{
    // MPEG-4: headers in front of an I-VOP begin its frame; no picture
    // structure is reported, so each VOP is delivered at the next frame start.
    const Bytes headers = {0, 0, 1,    0xB0, 0x01, 0, 0,    1,    0xB5, 0x09, 0,
                           0, 1, 0x00, 0,    0,    1, 0x20, 0x08, 0xC8, 0x88};
    // The top two bits after the VOP start code give the coding type: 0x10 is 00 for I, and 0x50
    // is 01 for P.
    const Bytes iVop = {0, 0, 1, 0xB6, 0x10, 0x22, 0x33, 0x44, 0x00};
    const Bytes pVop = {0, 0, 1, 0xB6, 0x50, 0x22, 0x33, 0x44, 0x00};
    {
        CCutFrames cutter;
        Sink sink(&cutter);
        // The repeated headers must end the P frame and open the third frame. Left with the P-VOP,
        // they would make the second comparison fail.
        const Bytes all = join({headers, iVop, pVop, headers, iVop});
        for (const Payload& p : splitStream(all, {4}, 1))
            EXPECT_EQ(0, input(cutter, p));
        cutter.FlushFrame();
        // No codec was set: the 0xB0 code at the start is enough by itself, whereas H.264 and
        // H.265 need a whole set of units.
        EXPECT_EQ(ENCODE_VIDEO_MPEG4, cutter.GetEncodeType());
        ASSERT_EQ(3u, sink.cuts.size());
        EXPECT_TRUE(join({headers, iVop}) == sink.cuts[0].bytes);
        EXPECT_TRUE(pVop == sink.cuts[1].bytes);
        EXPECT_TRUE(join({headers, iVop}) == sink.cuts[2].bytes);
    }
    {
        // The default picture follows the sequence unit as the first frame, and p is changed into
        // a different type for the frames after it. Both are written with the sequence's field
        // flag so that their headers agree with it.
        MpegTest::SvacSeq seq;
        MpegTest::SvacPic i;
        MpegTest::SvacPic p;
        p.nType = 1;
        p.nPicType = 0;
        const Bytes frame1 =
            join({MpegTest::SvacSeqNal(seq), MpegTest::SvacPicNal(i, seq.nFieldFlag)});
        const Bytes frame2 = MpegTest::SvacPicNal(p, seq.nFieldFlag);
        CCutFrames cutter;
        cutter.SetEncodeType(ENCODE_VIDEO_SVAC);
        Sink sink(&cutter);
        // frame2 goes in twice, so the cutter also has to separate two identical pictures with no
        // sequence unit between them.
        for (const Payload& pl : splitStream(join({frame1, frame2, frame2}), {9}, 1))
            EXPECT_EQ(0, input(cutter, pl));
        cutter.FlushFrame();
        ASSERT_EQ(3u, sink.cuts.size());
        EXPECT_TRUE(frame1 == sink.cuts[0].bytes);
        EXPECT_TRUE(frame2 == sink.cuts[1].bytes);
        EXPECT_EQ(ENCODE_VIDEO_SVAC, sink.cuts[0].encodeType);
    }
}

TEST(CutFrames, CodecsWithoutParserYieldNothing)
{
    // These values can be set, but no elementary stream parser exists for them. The input must
    // then fail instead of buffering bytes that could never be cut.
    const int types[] = {ENCODE_VIDEO_H264_ALT, ENCODE_VIDEO_MJPEG, 5, 8, 10, 13, 36};
    for (int type : types) {
        CCutFrames cutter;
        cutter.SetEncodeType(type);
        Sink sink(&cutter);
        EXPECT_EQ(PARSER_ERR_NO_MEMORY, input(cutter, {{0, 0, 1, 0x65, 0x88}})) << type;
        // The second call shows that the failure repeats and that the first one left no half-made
        // parser behind.
        EXPECT_EQ(PARSER_ERR_NO_MEMORY, input(cutter, {{0, 0, 1, 0x41, 0x88}})) << type;
        EXPECT_FALSE(cutter.HasESParser());
        cutter.FlushFrame();
        EXPECT_TRUE(sink.cuts.empty()) << type;
    }
    // The counterpart: for these codecs a parser can be created straight from the set type, before
    // any payload has arrived.
    for (int type : {ENCODE_VIDEO_MPEG4, ENCODE_VIDEO_H264, ENCODE_VIDEO_MPEG2, ENCODE_VIDEO_SVAC,
                     ENCODE_VIDEO_H265}) {
        CCutFrames cutter;
        cutter.SetEncodeType(type);
        EXPECT_TRUE(cutter.CreateESParser()) << type;
        EXPECT_EQ(type, cutter.GetESEncodeType());
    }
}

TEST(CutFrames, PrivateCodecsAreCutByTheirFlags)
{
    CCutFrames cutter;
    // Frames of this codec are cut by the packets' private flags alone, so the payload bytes can
    // be arbitrary and need no start codes.
    cutter.SetEncodeType(ENCODE_VIDEO_MAKER129);
    Sink sink(&cutter);
    // 0x80 present, 0x02 continues the previous packet's frame, 0x01 more follow.
    EXPECT_EQ(0, input(cutter, {{1, 2, 3}, 9000, 0x81}));
    EXPECT_EQ(0, input(cutter, {{4, 5}, -1, 0x83}));
    // The ignored packet arrives in the middle of a frame. Neither its bytes nor its PTS of 9100
    // may reach the frame that is still open.
    EXPECT_EQ(0, input(cutter, {{9, 9}, 9100, 0x00})); // no flags: ignored
    EXPECT_TRUE(sink.cuts.empty());
    // 0x82 continues the frame and lacks 0x01, so the frame is complete and goes out within this
    // call, without waiting for a next start or a flush.
    EXPECT_EQ(0, input(cutter, {{6}, -1, 0x82}));
    ASSERT_EQ(1u, sink.cuts.size());
    EXPECT_TRUE((Bytes{1, 2, 3, 4, 5, 6}) == sink.cuts[0].bytes);
    EXPECT_EQ(ENCODE_VIDEO_MAKER129, sink.cuts[0].encodeType);
    EXPECT_EQ(0, sink.cuts[0].subType);
    EXPECT_EQ(0, sink.cuts[0].deinterlace);
    EXPECT_EQ(STREAM_TYPE_PS_CUT, sink.cuts[0].streamType);
    // The PTS comes from the packet that opened the frame; the later parts carried none.
    EXPECT_EQ(9000u, sink.cuts[0].pts);
    // 0x80 alone neither continues a frame nor announces more, so this single packet is a whole
    // frame and is delivered at once.
    EXPECT_EQ(0, input(cutter, {{7, 8}, 9200, 0x80}));
    ASSERT_EQ(2u, sink.cuts.size());
    EXPECT_TRUE((Bytes{7, 8}) == sink.cuts[1].bytes);
    EXPECT_EQ(9200u, sink.cuts[1].pts);
    cutter.FlushFrame(); // already delivered: not again
    EXPECT_EQ(2u, sink.cuts.size());
}
