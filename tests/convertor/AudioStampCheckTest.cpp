// CAudioStampCheck over hand-made frames: 40 ms A-law packets (320 bytes at
// 8 kHz) whose stamps are edited or which are lost. One odd stamp whose next
// stamp follows the count is placed by the samples counted and moves nothing
// else; any other jump (a gap, a step back of joined recordings, sound lost,
// the last packet) and stamps within their jitter pass as they are; every frame comes out once,
// in its order, with its own bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "convertor/AudioStampCheck.h"

using Kavro::StreamConvertor::CAudioStampCheck;
using Kavro::StreamParser::FrameInfo;
namespace SP = Kavro::StreamParser;

namespace {

const int64_t kPacket = 3600; // 40 ms of 90 kHz ticks
const int64_t kSecond = 90000;
const int64_t kStart = 10 * kSecond;

struct Out {
    int nType;
    int nMark; // the first payload byte: which frame it is
    int64_t nPts;
    int nTimeStamp;
};

struct Frames {
    std::vector<std::vector<uint8_t>> payloads; // kept alive while the check holds copies
    std::vector<FrameInfo> frames;

    // An A-law packet (or another audio coding), stamped with a PTS or in ms.
    void Audio(int64_t nPts, int nEncodeType = SP::ENCODE_AUDIO_G711A, bool bPts = true,
               int nBytes = 320)
    {
        payloads.emplace_back(size_t(nBytes), uint8_t(frames.size()));
        FrameInfo f;
        memset(&f, 0, sizeof(f));
        f.nFrameType = SP::FRAME_TYPE_AUDIO;
        f.nEncodeType = nEncodeType;
        f.nSampleRate = 8000;
        f.nChannels = 1;
        f.nBitsPerSample = 16;
        f.pFrame = f.pFrameBody = payloads.back().data();
        f.nFrameLen = f.nFrameBodyLen = nBytes;
        f.nTimeStamp = int32_t(nPts / 90);
        if (bPts) {
            f.nTimeFlags = SP::FRAME_TIME_PTS;
            f.nPts = nPts;
        }
        frames.push_back(f);
    }
    void Video(int64_t nPts)
    {
        payloads.emplace_back(size_t(8), uint8_t(frames.size()));
        FrameInfo f;
        memset(&f, 0, sizeof(f));
        f.nFrameType = SP::FRAME_TYPE_VIDEO;
        f.nEncodeType = SP::ENCODE_VIDEO_H264;
        f.pFrame = f.pFrameBody = payloads.back().data();
        f.nFrameLen = f.nFrameBodyLen = 8;
        f.nTimeFlags = SP::FRAME_TIME_PTS | SP::FRAME_TIME_DTS;
        f.nPts = f.nDts = nPts;
        f.nTimeStamp = int32_t(nPts / 90);
        frames.push_back(f);
    }
};

// The frames through a check, as the converter receives them.
std::vector<Out> Check(const Frames& in)
{
    CAudioStampCheck check;
    std::vector<Out> out;
    const CAudioStampCheck::Sink sink = [&](FrameInfo* p) {
        out.push_back({p->nFrameType, p->pFrameBody[0], p->nPts, p->nTimeStamp});
        EXPECT_EQ(p->pFrame, p->pFrameBody);
        return 0;
    };
    for (const FrameInfo& f : in.frames)
        EXPECT_EQ(0, check.Input(f, sink));
    EXPECT_EQ(0, check.Flush(sink));
    EXPECT_EQ(0u, check.HeldFrames());
    return out;
}

// 50 packets, 40 ms apart, with packet k's stamp moved by the edit; those
// the keep function refuses are lost.
Frames Packets(const std::function<int64_t(int)>& edit, int nPackets = 50,
               const std::function<bool(int)>& keep = nullptr)
{
    Frames in;
    for (int k = 0; k < nPackets; ++k)
        if (!keep || keep(k))
            in.Audio(kStart + k * kPacket + edit(k));
    return in;
}

struct Case {
    const char* name;
    std::function<int64_t(int)> edit; // ticks packet k is stamped off its place
    // ticks packet k comes out off its place
    std::function<int64_t(int)> expected;
    std::function<bool(int)> keep = nullptr; // packets not lost (all when empty)
};

TEST(AudioStampCheck, OneOddStampMovesNothingElseAndConfirmedJumpsStay)
{
    const auto none = [](int) { return int64_t(0); };
    const Case cases[] = {
        {"steady", none, none},
        {"one packet 3 s late", [](int k) { return k == 20 ? 3 * kSecond : 0; }, none},
        {"one packet 1 s early", [](int k) { return k == 20 ? -kSecond : 0; }, none},
        // No stamp after it says the count holds.
        {"the last packet 3 s late", [](int k) { return k == 49 ? 3 * kSecond : 0; },
         [](int k) { return k == 49 ? 3 * kSecond : 0; }},
        {"a second packet 3 s late farther on",
         [](int k) { return k == 20 || k == 30 ? 3 * kSecond : 0; }, none},
        // The opposite inputs: the stamps after the jump follow it.
        {"a gap of 1 s", [](int k) { return k >= 20 ? kSecond : int64_t(0); },
         [](int k) { return k >= 20 ? kSecond : int64_t(0); }},
        {"a gap before the last packet", [](int k) { return k >= 48 ? kSecond : int64_t(0); },
         [](int k) { return k >= 48 ? kSecond : int64_t(0); }},
        {"a step back of 10 s (joined recordings)",
         [](int k) { return k >= 20 ? -10 * kSecond : int64_t(0); },
         [](int k) { return k >= 20 ? -10 * kSecond : int64_t(0); }},
        // Packets lost around a kept one: the stamp after it follows neither
        // the count nor the kept packet, and each keeps its own.
        {"every other packet lost from packet 10", none, none,
         [](int k) { return k < 10 || k % 2 == 0; }},
        {"one packet between two drop-outs of 1 s",
         [](int k) { return k == 20  ? kSecond
                            : k > 20 ? 2 * kSecond
                                     : int64_t(0); },
         [](int k) { return k == 20  ? kSecond
                            : k > 20 ? 2 * kSecond
                                     : int64_t(0); }},
        {"jitter within half a packet", [](int k) { return k % 3 == 1 ? int64_t(900) : 0; },
         [](int k) { return k % 3 == 1 ? int64_t(900) : 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> kept;
        for (int k = 0; k < 50; ++k)
            if (!c.keep || c.keep(k))
                kept.push_back(k);
        const std::vector<Out> out = Check(Packets(c.edit, 50, c.keep));
        ASSERT_EQ(kept.size(), out.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            const int k = kept[i];
            EXPECT_EQ(int(i), out[i].nMark);
            const int64_t nWanted = kStart + k * kPacket + c.expected(k);
            EXPECT_EQ(nWanted, out[i].nPts) << k;
            EXPECT_EQ(int(nWanted / 90), out[i].nTimeStamp) << k;
        }
    }
}

// A lone packet after the odd one: it can confirm nothing when it follows
// the count. Stamps in ms only (no PTS) are checked the same way.
TEST(AudioStampCheck, StampsInMillisecondsAndPacketsCutInFrames)
{
    Frames ms;
    for (int k = 0; k < 10; ++k)
        ms.Audio(kStart + k * kPacket + (k == 4 ? 3 * kSecond : 0), SP::ENCODE_AUDIO_G711U, false);
    std::vector<Out> out = Check(ms);
    ASSERT_EQ(10u, out.size());
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(int((kStart + k * kPacket) / 90), out[size_t(k)].nTimeStamp) << k;

    // One packet stamped late, cut into two frames that share its stamp:
    // both go where the count puts them, one after the other.
    Frames cut;
    for (int k = 0; k < 6; ++k) {
        const int64_t nAt = kStart + k * kPacket;
        if (k == 3) {
            cut.Audio(nAt + 3 * kSecond, SP::ENCODE_AUDIO_G711A, true, 160);
            cut.Audio(nAt + 3 * kSecond, SP::ENCODE_AUDIO_G711A, true, 160);
        } else {
            cut.Audio(nAt);
        }
    }
    out = Check(cut);
    const int64_t times[] = {
        0, kPacket, 2 * kPacket, 3 * kPacket, 3 * kPacket + kPacket / 2, 4 * kPacket, 5 * kPacket};
    ASSERT_EQ(std::size(times), out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(int(i), out[i].nMark);
        EXPECT_EQ(kStart + times[i], out[i].nPts) << i;
    }
}

// Pictures never wait for the sound held; sound the check cannot measure
// (AAC) passes as it comes, and what is held before it goes out first,
// placed by the count.
TEST(AudioStampCheck, PicturesAndUncheckedSoundPassAtOnce)
{
    Frames in;
    in.Audio(kStart);
    in.Audio(kStart + kPacket + 3 * kSecond); // odd: held
    in.Video(kStart);
    in.Audio(kStart + 2 * kPacket, SP::ENCODE_AUDIO_AAC, true, 200);
    in.Audio(kStart + 5 * kSecond, SP::ENCODE_AUDIO_AAC, true, 200);
    const std::vector<Out> out = Check(in);
    ASSERT_EQ(5u, out.size());
    const int marks[] = {0, 2, 1, 3, 4};
    const int64_t times[] = {kStart, kStart, kStart + kPacket, kStart + 2 * kPacket,
                             kStart + 5 * kSecond};
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(marks[i], out[i].nMark) << i;
        EXPECT_EQ(times[i], out[i].nPts) << i;
    }
    EXPECT_EQ(SP::FRAME_TYPE_VIDEO, out[1].nType);
}

// A stop asked for by the converter reaches the caller, from a frame held
// before as from the frame itself.
TEST(AudioStampCheck, TheConvertersStopReachesTheCaller)
{
    Frames in;
    in.Audio(kStart);
    in.Audio(kStart + kPacket + 3 * kSecond);
    in.Audio(kStart + 2 * kPacket);
    CAudioStampCheck check;
    int nTaken = 0;
    const CAudioStampCheck::Sink refuse = [&](FrameInfo*) { return ++nTaken >= 2 ? 7 : 0; };
    EXPECT_EQ(0, check.Input(in.frames[0], refuse));
    EXPECT_EQ(0, check.Input(in.frames[1], refuse)); // held
    EXPECT_EQ(7, check.Input(in.frames[2], refuse)); // the held one is refused
    EXPECT_EQ(2, nTaken);
    EXPECT_EQ(0u, check.HeldFrames());
}

} // namespace
