// Which audio stream is the sound, packet by packet: a stray packet or two is
// no sound, the sound goes on from another stream when it stops, and two
// streams are never laid over one another. Packets of each track are sent in
// the order of their times, tracks interleaved as a muxer interleaves them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "StreamAnalzyer/MPEG-2/SoundFollow.h"

using Kavro::StreamParser::CSoundFollow;
using Kavro::StreamParser::HeldAudioPacket;

namespace {

const int64_t kStep = 24; // ms of one MPEG audio frame at 48 kHz

struct Track {
    int32_t nStream;
    int32_t nRank;
    int64_t nFrom; // ms of the first packet
    int64_t nTo;   // ms where the last packet ends
    int64_t nStep = kStep;
};

// The packets of a stream whose start lies in [nFrom, nTo) go on, and only those.
struct Span {
    int32_t nStream;
    int64_t nFrom;
    int64_t nTo;
};

struct FollowCase {
    const char* name;
    std::vector<Track> tracks;
    std::vector<Span> sound;
    int32_t nExpectedRank = INT32_MAX;
};

std::ostream& operator<<(std::ostream& os, const FollowCase& c)
{
    return os << c.name;
}

struct Sent {
    int32_t nStream;
    int64_t nStart;
    int64_t nStep;
};

std::vector<Sent> Packets(const std::vector<Track>& tracks)
{
    std::vector<Sent> sent;
    for (const Track& t : tracks)
        for (int64_t n = t.nFrom; n + t.nStep <= t.nTo; n += t.nStep)
            sent.push_back({t.nStream, n, t.nStep});
    std::stable_sort(sent.begin(), sent.end(),
                     [](const Sent& a, const Sent& b) { return a.nStart < b.nStart; });
    return sent;
}

int32_t RankOf(const std::vector<Track>& tracks, int32_t nStream)
{
    for (const Track& t : tracks)
        if (t.nStream == nStream)
            return t.nRank;
    return 0;
}

// What goes on as the sound, in the order it goes.
std::vector<Sent> Follow(const FollowCase& c)
{
    CSoundFollow follow;
    follow.SetExpectedRank(c.nExpectedRank);
    std::vector<Sent> got;
    const CSoundFollow::Deliver deliver = [&got](HeldAudioPacket& h) {
        got.push_back({static_cast<int32_t>(h.nCode), h.nPts, h.stFrame.nTimeStamp});
    };
    for (const Sent& s : Packets(c.tracks)) {
        CSoundFollow::Packet p;
        p.nStream = s.nStream;
        p.nRank = RankOf(c.tracks, s.nStream);
        p.bTimed = true;
        p.nStartMs = s.nStart;
        p.nDurationMs = s.nStep;
        const auto copy = [&s]() {
            HeldAudioPacket h = HeldAudioPacket();
            h.nCode = static_cast<uint32_t>(s.nStream);
            h.nPts = s.nStart;
            h.stFrame.nTimeStamp = static_cast<int32_t>(s.nStep);
            return h;
        };
        if (follow.Put(p, false, copy, deliver) == CSoundFollow::kPass)
            got.push_back(s);
    }
    follow.Flush(deliver);
    EXPECT_EQ(follow.GetHeldPackets(), 0u);
    return got;
}

class SoundFollow : public ::testing::TestWithParam<FollowCase> {};

} // namespace

TEST_P(SoundFollow, OneStreamAtATimeWhereItSounds)
{
    const FollowCase& c = GetParam();
    const std::vector<Sent> got = Follow(c);
    // In time order, one packet after the other: never two at once.
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_GE(got[i].nStart, got[i - 1].nStart + got[i - 1].nStep)
            << "packet " << i << " of stream " << got[i].nStream << " at " << got[i].nStart;
    const auto inSound = [&c](const Sent& s) {
        for (const Span& span : c.sound)
            if (span.nStream == s.nStream && s.nStart >= span.nFrom && s.nStart < span.nTo)
                return true;
        return false;
    };
    for (const Sent& s : got)
        EXPECT_TRUE(inSound(s)) << "stream " << s.nStream << " at " << s.nStart;
    size_t nWanted = 0;
    for (const Sent& s : Packets(c.tracks))
        nWanted += inSound(s);
    EXPECT_EQ(got.size(), nWanted);
}

const FollowCase kCases[] = {
    {"one_stream", {{0xC0, 0, 0, 2000}}, {{0xC0, 0, 2000}}},
    {"one_stray_packet_first", {{0xC0, 0, 0, 24}, {0xC1, 1, 0, 4000}}, {{0xC1, 0, 4000}}},
    {"two_stray_packets_first", {{0xC0, 0, 0, 48}, {0xC1, 1, 0, 4000}}, {{0xC1, 0, 4000}}},
    // LPCM packets of 10 ms: five of them are still a stray.
    {"stray_of_small_packets", {{0xBDA0, 0, 0, 50, 10}, {0xC1, 1, 0, 4000}}, {{0xC1, 0, 4000}}},
    {"stream_of_small_packets", {{0xBDA0, 0, 0, 4000, 10}}, {{0xBDA0, 0, 4000}}},
    {"first_stops_at_3s",
     {{0xC0, 0, 0, 3000}, {0xC1, 1, 0, 10000}},
     {{0xC0, 0, 3000}, {0xC1, 3000, 10000}}},
    // The opposite inputs: the first stream stays the sound.
    {"both_whole", {{0xC0, 0, 0, 4000}, {0xC1, 1, 0, 4000}}, {{0xC0, 0, 4000}}},
    {"sound_silent_less_than_a_second",
     {{0xC0, 0, 0, 1000}, {0xC0, 0, 1600, 4000}, {0xC1, 1, 0, 4000}},
     {{0xC0, 0, 1000}, {0xC0, 1600, 4000}}},
    {"ragged_end", {{0xC0, 0, 0, 4000}, {0xC1, 1, 0, 4100}}, {{0xC0, 0, 4000}}},
    {"other_goes_on_past_the_end",
     {{0xC0, 0, 0, 4000}, {0xC1, 1, 0, 4600}},
     {{0xC0, 0, 4000}, {0xC1, 3984, 4600}}},
    // The declared preferred stream begins later: it is the sound from there.
    {"preferred_comes_late", {{0xC1, 1, 0, 4000}, {0xC0, 0, 300, 4000}}, {{0xC0, 300, 4000}}, 0},
    // Without a declaration the first to stream is the sound.
    {"undeclared_comes_late", {{0xC1, 1, 0, 4000}, {0xC0, 0, 300, 4000}}, {{0xC1, 0, 4000}}},
    // A preferred stream is declared but never sends: the other is the
    // sound from its beginning.
    {"declared_preferred_never_sends", {{0xC1, 1, 0, 4000}}, {{0xC1, 0, 4000}}, 0},
    {"short_recording_of_two_packets", {{0xC0, 0, 0, 48}}, {{0xC0, 0, 48}}},
};

INSTANTIATE_TEST_SUITE_P(Streams, SoundFollow, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FollowCase>& i) {
                             return std::string(i.param.name);
                         });

// The only stream there can be goes on at once, nothing held.
TEST(SoundFollowAlone, PassesAtOnce)
{
    CSoundFollow follow;
    CSoundFollow::Packet p;
    p.nStream = 7;
    p.bTimed = true;
    int nCopies = 0;
    const auto copy = [&nCopies]() {
        ++nCopies;
        return HeldAudioPacket();
    };
    const auto deliver = [](HeldAudioPacket&) { FAIL() << "nothing was held"; };
    for (int i = 0; i < 3; ++i) {
        p.nStartMs = i * kStep;
        EXPECT_EQ(follow.Put(p, true, copy, deliver), CSoundFollow::kPass);
    }
    EXPECT_EQ(nCopies, 0);
    EXPECT_EQ(follow.GetSound(), 7);
}

// Whatever the streams send, what is held stays bounded.
TEST(SoundFollowBounds, HeldPacketsStayBounded)
{
    CSoundFollow follow;
    const auto copy = []() { return HeldAudioPacket::Of({}, false, 0); };
    const auto deliver = [](HeldAudioPacket&) {};
    // Many streams that each send two packets, all at one time: none proves.
    for (int32_t s = 0; s < 1000; ++s)
        for (int k = 0; k < 2; ++k) {
            CSoundFollow::Packet p;
            p.nStream = s;
            p.nRank = s;
            p.bTimed = true;
            follow.Put(p, false, copy, deliver);
        }
    EXPECT_LE(follow.GetHeldPackets(),
              size_t(CSoundFollow::kMaxStreams) * CSoundFollow::kMaxHeldPackets);
    // One stream whose packets never advance in time.
    CSoundFollow one;
    for (int k = 0; k < 10000; ++k) {
        CSoundFollow::Packet p;
        p.nStream = 1;
        p.bTimed = false;
        one.Put(p, false, copy, deliver);
    }
    EXPECT_LE(one.GetHeldPackets(), size_t(CSoundFollow::kMaxHeldPackets));
}
