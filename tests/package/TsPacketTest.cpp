// The TS packer on hand-made frames: packet layout, tables, clocks and the
// cases where frames are too large for one PES or one buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "Memory/Packet.h"
#include "PackageTestUtil.h"
#include "package/PackUtils.h"
#include "package/TsPacket.h"

using namespace PackageTest;
using Kavro::StreamPackage::MpegCrc32;

namespace {

// Stream information naming the given streams.
PackageStreamInfo Streams(bool bVideo, bool bAudio)
{
    PackageStreamInfo info;
    memset(&info, 0, sizeof(info));
    info.bHasVideo = bVideo;
    info.nVideoEncodeType = bVideo ? 4 : 0;
    info.bHasAudio = bAudio;
    info.nAudioEncodeType = bAudio ? 26 : 0;
    return info;
}

// A packer opened with the given stream information, by default naming video
// as the only stream (each frame is then sent on as it comes).
class TsRun {
public:
    explicit TsRun(const PackageStreamInfo* pInfo = nullptr, bool bNoInfo = false)
    {
        PackageCreateParam param = sink.Param();
        h = PackageCreate(PACKAGE_TYPE_TS, &param);
        const PackageStreamInfo videoOnly = Streams(true, false);
        EXPECT_EQ(PackageOpen(h, bNoInfo ? nullptr : pInfo ? pInfo : &videoOnly), 0);
    }
    ~TsRun() { PackageDestroy(h); }

    int Input(const PackageFrame& f) { return PackageInputFrame(h, &f); }
    // Packets of everything written so far.
    std::vector<TsPacketView> Packets() const
    {
        std::vector<TsPacketView> out;
        EXPECT_TRUE(ReadTsPackets(sink.bytes, &out));
        return out;
    }
    // Bytes of the last output call.
    std::vector<uint8_t> LastCall() const
    {
        const PackageOutputData& c = sink.calls.back();
        return std::vector<uint8_t>(sink.bytes.begin() + static_cast<long>(c.nPosition64),
                                    sink.bytes.begin() +
                                        static_cast<long>(c.nPosition64 + c.nDataLen));
    }
    // PTS of each PES of a PID.
    std::vector<uint64_t> Pts(uint16_t nPid) const
    {
        std::vector<uint64_t> out;
        for (const auto& pes : TsPesOf(Packets(), nPid))
            if (pes.size() >= 14 && (pes[7] & 0x80))
                out.push_back(ReadTimeStamp(pes.data() + 9));
        return out;
    }

    Sink sink;
    PackageHandle h = nullptr;
};

// The section of a PSI packet (from the table id through the CRC).
std::vector<uint8_t> SectionOf(const TsPacketView& p)
{
    size_t nLen = (size_t(p.payload[2] & 0x0F) << 8 | p.payload[3]) + 3;
    return std::vector<uint8_t>(p.payload.begin() + 1,
                                p.payload.begin() + 1 + static_cast<long>(nLen));
}

} // namespace

TEST(TsPacketTest, FirstKeyFrameIsPatPmtAndPesInOneCall)
{
    TsRun run;
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 300);
    ASSERT_EQ(run.Input(VideoFrame(key, 0, 0)), 0);
    ASSERT_EQ(run.sink.calls.size(), 1u);
    std::vector<TsPacketView> packets = run.Packets();
    ASSERT_GE(packets.size(), 4u);
    EXPECT_EQ(packets[0].nPid, 0);
    EXPECT_EQ(packets[1].nPid, 0x10);
    EXPECT_EQ(packets[2].nPid, 0x12);

    const std::vector<uint8_t> pat = SectionOf(packets[0]);
    const std::vector<uint8_t> patHead = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1,
                                          0x00, 0x00, 0x00, 0x01, 0xE0, 0x10};
    EXPECT_EQ(std::vector<uint8_t>(pat.begin(), pat.begin() + 12), patHead);
    EXPECT_EQ(MpegCrc32(pat.data(), pat.size()), 0u) << "a section with its CRC checks to 0";

    const std::vector<uint8_t> pmt = SectionOf(packets[1]);
    const std::vector<uint8_t> pmtBody = {0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE0,
                                          0x12, 0xF0, 0x00, 0x1B, 0xE0, 0x12, 0xF0, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(pmt.begin(), pmt.end() - 4), pmtBody);
    EXPECT_EQ(MpegCrc32(pmt.data(), pmt.size()), 0u);

    // The PES: header, access unit delimiter, then the frame unchanged.
    std::vector<std::vector<uint8_t>> pes = TsPesOf(packets, 0x12);
    ASSERT_EQ(pes.size(), 1u);
    const std::vector<uint8_t>& p = pes[0];
    ASSERT_EQ(p.size(), 19 + 6 + key.size());
    EXPECT_EQ(size_t(p[4]) << 8 | p[5], p.size() - 6);
    EXPECT_EQ(p[6], 0x84);
    EXPECT_EQ(p[7], 0xC0);
    EXPECT_EQ(p[8], 10);
    const std::vector<uint8_t> aud = {0, 0, 0, 1, 0x09, 0xF0};
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 19, p.begin() + 25), aud);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 25, p.end()), key);
    EXPECT_TRUE(packets[2].bHasPcr);
    EXPECT_FALSE(packets[3].bHasPcr);

    // A frame that brings its own delimiter gets none added; a P frame is the PES alone.
    std::vector<uint8_t> withAud = NalFrame({0x09, 0x41}, 10);
    ASSERT_EQ(run.Input(VideoFrame(withAud, 1, 40)), 0);
    std::vector<TsPacketView> last;
    ASSERT_TRUE(ReadTsPackets(run.LastCall(), &last));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].nPid, 0x12);
    EXPECT_EQ(std::vector<uint8_t>(last[0].payload.begin() + 19, last[0].payload.end()), withAud);
}

// A PES of 176 bytes fills the first packet; shorter ones are stuffed.
TEST(TsPacketTest, PacketStuffing)
{
    const struct {
        size_t nPesLen, nPackets, nLastStuffing;
    } cases[] = {{176, 1, 0}, {175, 1, 1}, {177, 2, 181}, {176 + 182, 2, 0}, {176 + 183, 3, 181}};
    for (const auto& c : cases) {
        TsRun run;
        // MPEG-4 video gets no delimiter: the PES is the 19-byte header and the frame.
        std::vector<uint8_t> data(c.nPesLen - 19, 0x5A);
        ASSERT_EQ(run.Input(VideoFrame(data, 0, 0, 1)), 0);
        std::vector<TsPacketView> packets;
        ASSERT_TRUE(ReadTsPackets(run.LastCall(), &packets));
        ASSERT_EQ(packets.size(), 2 + c.nPackets) << c.nPesLen;
        EXPECT_EQ(packets.back().nStuffing, c.nLastStuffing) << c.nPesLen;
        EXPECT_EQ(Concat(TsPesOf(packets, 0x12)).size(), c.nPesLen);
    }
}

TEST(TsPacketTest, VideoClockFromTimeStamps)
{
    TsRun run;
    std::vector<uint8_t> key = NalFrame({0x65}, 50);
    std::vector<uint8_t> p = NalFrame({0x41}, 50);
    ASSERT_EQ(run.Input(VideoFrame(key, 0, 0)), 0);
    ASSERT_EQ(run.Input(VideoFrame(p, 1, 40)), 0);
    ASSERT_EQ(run.Input(VideoFrame(p, 2, 80)), 0);
    ASSERT_EQ(run.Input(VideoFrame(p, 1, 60)), 0); // backwards: one frame interval on
    EXPECT_EQ(run.Pts(0x12), (std::vector<uint64_t>{0, 3600, 7200, 10800}));
    std::vector<uint64_t> pcr;
    for (const auto& pk : run.Packets())
        if (pk.bHasPcr)
            pcr.push_back(pk.nPcr);
    // 10 ms below the PTS, but never below 0 at the start.
    EXPECT_EQ(pcr, (std::vector<uint64_t>{0, 2700, 6300, 9900}));
    // DTS equals PTS.
    for (const auto& pes : TsPesOf(run.Packets(), 0x12))
        EXPECT_EQ(ReadTimeStamp(pes.data() + 14), ReadTimeStamp(pes.data() + 9));
}

// Frames without time stamps advance by the frame interval, carrying the
// fraction of a tick.
TEST(TsPacketTest, VideoClockFromFrameRate)
{
    const struct {
        int nRate;
        std::vector<uint64_t> steps;
    } cases[] = {
        {25, {3600, 3600, 3600, 3600, 3600, 3600, 3600, 3600}},
        // 90000/7 carries 1/7 of a tick per frame: whole at the seventh step.
        {7, {12857, 12857, 12857, 12857, 12857, 12857, 12858, 12857, 12857}},
    };
    for (const auto& c : cases) {
        TsRun run;
        std::vector<uint8_t> key = NalFrame({0x65}, 20);
        for (size_t i = 0; i <= c.steps.size(); ++i) {
            PackageFrame f = VideoFrame(key, i == 0 ? 0 : 1, 0);
            f.nFrameRate = c.nRate;
            f.nFrameSeq = static_cast<uint32_t>(i);
            ASSERT_EQ(run.Input(f), 0);
        }
        std::vector<uint64_t> pts = run.Pts(0x12);
        std::vector<uint64_t> steps;
        for (size_t i = 1; i < pts.size(); ++i)
            steps.push_back(pts[i] - pts[i - 1]);
        EXPECT_EQ(steps, c.steps) << c.nRate << " fps";
    }
}

TEST(TsPacketTest, StreamInformationGivesTheTimeBase)
{
    PackageStreamInfo info = Streams(true, false);
    info.nTimeStampBase = 1000;
    TsRun run(&info);
    std::vector<uint8_t> key = NalFrame({0x65}, 20);
    ASSERT_EQ(run.Input(VideoFrame(key, 0, 123456)), 0);
    EXPECT_EQ(run.Pts(0x12), (std::vector<uint64_t>{90000}));
}

// Stream information may name the streams without a time base: the first
// PMT lists both though the sound leads the first picture by more than the
// output is held, its version never changes, and every frame keeps the time
// it has without stream information.
TEST(TsPacketTest, StreamsNamedWithoutATimeBase)
{
    PackageStreamInfo info = Streams(true, true);
    info.bNoTimeStampBase = 1;
    TsRun named(&info);
    TsRun unnamed(nullptr, true);
    std::vector<uint8_t> key = NalFrame({0x65}, 20);
    std::vector<uint8_t> aac = AdtsFrames(1, 100);
    for (TsRun* run : {&named, &unnamed}) {
        // 10 s of sound (a frame every 100 ms) before the first picture.
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(run->Input(AudioFrame(aac, uint32_t(5000 + i * 100))), 0);
        ASSERT_EQ(run->Input(VideoFrame(key, 0, 15000)), 0);
        ASSERT_EQ(PackageFinish(run->h, 0), 0);
    }
    std::vector<std::vector<uint8_t>> pmts;
    for (const auto& p : named.Packets())
        if (p.nPid == 0x10) {
            std::vector<uint8_t> section = SectionOf(p);
            if (pmts.empty() || pmts.back() != section)
                pmts.push_back(section);
        }
    ASSERT_EQ(1u, pmts.size()) << "PMTs of another version or list";
    const std::vector<uint8_t> both = {0x02, 0xB0, 0x17, 0x00, 0x01, 0xC1, 0x00, 0x00,
                                       0xE0, 0x12, 0xF0, 0x00, 0x1B, 0xE0, 0x12, 0xF0,
                                       0x00, 0x0F, 0xE0, 0x13, 0xF0, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(pmts[0].begin(), pmts[0].end() - 4), both);
    EXPECT_EQ(unnamed.Pts(0x12), named.Pts(0x12));
    EXPECT_EQ(unnamed.Pts(0x13), named.Pts(0x13));
    EXPECT_EQ(1u, named.Pts(0x12).size());
}

// After an audio discontinuity the audio clock restarts at the next key frame's.
TEST(TsPacketTest, AudioDiscontinuityResyncsOnKeyFrame)
{
    TsRun run;
    std::vector<uint8_t> key = NalFrame({0x65}, 20);
    std::vector<uint8_t> aac = AdtsFrames(1, 100);
    ASSERT_EQ(run.Input(VideoFrame(key, 0, 0)), 0);
    ASSERT_EQ(run.Input(AudioFrame(aac, 10)), 0);
    PackageFrame lost = AudioFrame(aac, 50);
    lost.bDiscontinuity = 1;
    ASSERT_EQ(run.Input(lost), 0);
    ASSERT_EQ(run.Input(VideoFrame(key, 0, 2000)), 0);
    ASSERT_EQ(run.Input(AudioFrame(aac, 70)), 0);
    ASSERT_EQ(PackageFinish(run.h, 0), 0);
    std::vector<uint64_t> video = run.Pts(0x12);
    std::vector<uint64_t> audio = run.Pts(0x13);
    ASSERT_EQ(video.size(), 2u);
    ASSERT_EQ(audio.size(), 3u);
    EXPECT_EQ(audio[0], 900u);
    EXPECT_EQ(audio[1], 4500u);
    EXPECT_EQ(audio[2], video[1]);
    EXPECT_EQ(video[1], 180000u);
}

TEST(TsPacketTest, PmtFollowsTheStreams)
{
    const PackageStreamInfo audioOnly = Streams(false, true);
    TsRun run(&audioOnly);
    std::vector<uint8_t> aac = AdtsFrames(1, 100);
    // Frames apart in time: one PES each.
    for (int i = 0; i < 21; ++i)
        ASSERT_EQ(run.Input(AudioFrame(aac, static_cast<uint32_t>(i * 100))), 0);
    ASSERT_EQ(PackageFinish(run.h, 0), 0);
    // Audio alone: PAT and PMT before frames 1, 11 and 21.
    std::vector<TsPacketView> packets = run.Packets();
    std::vector<size_t> patAt;
    size_t nAudioPes = 0;
    for (const auto& p : packets) {
        if (p.nPid == 0)
            patAt.push_back(nAudioPes);
        if (p.nPid == 0x13 && p.bStart)
            ++nAudioPes;
    }
    EXPECT_EQ(patAt, (std::vector<size_t>{0, 10, 20}));
    std::vector<uint8_t> pmt;
    for (const auto& p : packets)
        if (p.nPid == 0x10)
            pmt = SectionOf(p);
    const std::vector<uint8_t> audioPmt = {0x02, 0xB0, 0x12, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE0,
                                            0x13, 0xF0, 0x00, 0x0F, 0xE0, 0x13, 0xF0, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(pmt.begin(), pmt.end() - 4), audioPmt);

    // Video joins: the next PMT lists both, version 1, PCR on the video PID.
    std::vector<uint8_t> key = NalFrame({0x65}, 20);
    ASSERT_EQ(run.Input(VideoFrame(key, 0, 2100)), 0);
    std::vector<TsPacketView> last;
    ASSERT_TRUE(ReadTsPackets(run.LastCall(), &last));
    pmt = SectionOf(last[1]);
    const std::vector<uint8_t> both = {0x02, 0xB0, 0x17, 0x00, 0x01, 0xC3, 0x00, 0x00,
                                       0xE0, 0x12, 0xF0, 0x00, 0x1B, 0xE0, 0x12, 0xF0,
                                       0x00, 0x0F, 0xE0, 0x13, 0xF0, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(pmt.begin(), pmt.end() - 4), both);
    EXPECT_EQ(MpegCrc32(pmt.data(), pmt.size()), 0u);
}

// Without stream information the output waits (a bounded time) until it has
// seen every stream, so the first PMT lists them all and keeps its version;
// held frames go out in the order of their clocks (sound that came after
// pictures it is due before goes ahead of them); clock references are on
// the PCR PID only.
TEST(TsPacketTest, FirstPmtWaitsForEveryStream)
{
    struct Case {
        const char* name;
        bool bAudio;      // a sound frame follows the pictures, then one more picture
        int nPictures;    // 40 ms apart
        size_t nCallsBeforeFinish;
    };
    // The sound is written (and the held output sent on) with the next picture.
    const Case cases[] = {{"video then sound", true, 3, 2},
                          // Held up to 5 s of clock: sent on at picture 126.
                          {"video alone for more than 5 s", false, 130, 5},
                          {"video alone, finished early", false, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TsRun run(nullptr, true);
        std::vector<uint8_t> key = NalFrame({0x65}, 20);
        std::vector<uint8_t> aac = AdtsFrames(1, 100);
        for (int i = 0; i < c.nPictures; ++i)
            ASSERT_EQ(run.Input(VideoFrame(key, i % 25 == 0 ? 0 : 1, uint32_t(1000 + i * 40))),
                      0);
        if (c.bAudio) {
            ASSERT_EQ(run.Input(AudioFrame(aac, 1020)), 0); // between pictures 1 and 2
            ASSERT_EQ(run.Input(VideoFrame(key, 1, 1000 + c.nPictures * 40)), 0);
        }
        EXPECT_EQ(run.sink.calls.size(), c.nCallsBeforeFinish);
        ASSERT_EQ(PackageFinish(run.h, 0), 0);
        const std::vector<TsPacketView> packets = run.Packets();
        ASSERT_GE(packets.size(), 3u);
        EXPECT_EQ(packets[0].nPid, 0);
        ASSERT_EQ(packets[1].nPid, 0x10);
        const std::vector<uint8_t> first = SectionOf(packets[1]);
        EXPECT_EQ(first[5], 0xC1) << "version 0";
        EXPECT_EQ(size_t(first[2]), c.bAudio ? 0x17u : 0x12u) << "every stream listed";
        for (const auto& p : packets) {
            if (p.nPid == 0x10)
                EXPECT_EQ(SectionOf(p), first);
            if (p.bHasPcr)
                EXPECT_EQ(p.nPid, 0x12);
        }
        if (c.bAudio) {
            std::vector<uint16_t> starts; // PIDs of the PES starts in file order
            for (const auto& p : packets)
                if (p.bStart && p.nPid >= 0x12)
                    starts.push_back(p.nPid);
            EXPECT_EQ(starts, (std::vector<uint16_t>{0x12, 0x13, 0x12, 0x12, 0x12}));
        }
    }
}

// Continuity counters of every PID step by one modulo 16.
TEST(TsPacketTest, ContinuityCountersStepPerPid)
{
    TsRun run;
    std::vector<uint8_t> key = NalFrame({0x67, 0x65}, 3000);
    std::vector<uint8_t> aac = AdtsFrames(3, 400);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(run.Input(VideoFrame(key, i % 10 == 0 ? 0 : 1, static_cast<uint32_t>(i * 40))),
                  0);
        ASSERT_EQ(run.Input(AudioFrame(aac, static_cast<uint32_t>(i * 64))), 0);
    }
    int last[0x2000];
    memset(last, -1, sizeof(last));
    for (const auto& p : run.Packets()) {
        if (last[p.nPid] >= 0) {
            EXPECT_EQ(p.nCounter, (last[p.nPid] + 1) & 0x0F) << "PID " << p.nPid;
        }
        last[p.nPid] = p.nCounter;
    }
}

// Audio frames too long for one PES length field go on in further PES packets.
TEST(TsPacketTest, LongAudioFrameSpansSeveralPes)
{
    for (size_t nLen : {size_t(65527), size_t(65528), size_t(200000)}) {
        TsRun run;
        std::vector<uint8_t> aac = AdtsFrames(static_cast<int>((nLen + 7999) / 8000), 8000);
        aac.resize(nLen);
        ASSERT_EQ(run.Input(AudioFrame(aac, 0)), 0) << nLen;
        std::vector<std::vector<uint8_t>> pes = TsPesOf(run.Packets(), 0x13);
        ASSERT_EQ(pes.size(), (nLen <= 65527 ? 1 : 1 + (nLen - 65527 + 65531) / 65532)) << nLen;
        std::vector<uint8_t> payload;
        for (size_t i = 0; i < pes.size(); ++i) {
            const std::vector<uint8_t>& p = pes[i];
            EXPECT_EQ(size_t(p[4]) << 8 | p[5], p.size() - 6) << nLen;
            EXPECT_EQ((p[7] & 0x80) != 0, i == 0) << "only the first carries the PTS";
            payload.insert(payload.end(), p.begin() + 9 + p[8], p.end());
        }
        EXPECT_EQ(payload, aac) << nLen;
    }
}

// A frame larger than the 3 MiB output buffer comes out whole; the packet
// path never writes past the caller's packet.
TEST(TsPacketTest, LargeFramesAndCallerPackets)
{
    std::vector<uint8_t> big = NalFrame({0x65}, 5 * 1024 * 1024);
    TsRun run;
    ASSERT_EQ(run.Input(VideoFrame(big, 0, 0)), 0);
    std::vector<std::vector<uint8_t>> pes = TsPesOf(run.Packets(), 0x12);
    ASSERT_EQ(pes.size(), 1u);
    EXPECT_EQ(pes[0][4], 0); // too long for the length field
    EXPECT_EQ(pes[0][5], 0);
    EXPECT_EQ(std::vector<uint8_t>(pes[0].begin() + 25, pes[0].end()), big);

    Kavro::StreamPackage::CTsPacket direct(PACKAGE_TYPE_TS, nullptr);
    Sink sink;
    direct.SetOutputCallback(&Sink::Callback, &sink);
    ASSERT_EQ(direct.Open(), 0);
    const PackageStreamInfo videoOnly = Streams(true, false);
    ASSERT_EQ(direct.Start(&videoOnly, 0), 0);
    std::vector<uint8_t> key = NalFrame({0x65}, 5000);
    const struct {
        size_t nPacketSize;
        const std::vector<uint8_t>* pFrame;
        bool bIntoPacket;
    } cases[] = {{1000, &key, false}, {100000, &key, true}, {1048576, &big, false}};
    uint32_t nTs = 0;
    for (const auto& c : cases) {
        std::vector<uint8_t> store(c.nPacketSize, 0xEE); // exact size: ASan sees any overrun
        Kavro::Memory::CPacket packet(store.data(), store.size(), Kavro::Memory::PacketFreeProc());
        size_t nBefore = sink.calls.size();
        PackageFrame f = VideoFrame(*c.pFrame, 0, nTs);
        ASSERT_EQ(direct.InputFramePacket(&f, packet), 0);
        nTs += 40;
        ASSERT_EQ(sink.calls.size(), nBefore + 1);
        const PackageOutputData& out = sink.calls.back();
        std::vector<uint8_t> written(sink.bytes.begin() + static_cast<long>(out.nPosition64),
                                     sink.bytes.end());
        std::vector<TsPacketView> packets;
        ASSERT_TRUE(ReadTsPackets(written, &packets));
        std::vector<std::vector<uint8_t>> frames = TsPesOf(packets, 0x12);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(std::vector<uint8_t>(frames[0].begin() + 25, frames[0].end()), *c.pFrame);
        bool bInPacket =
            memcmp(store.data(), written.data(), std::min(store.size(), written.size())) == 0;
        EXPECT_EQ(bInPacket, c.bIntoPacket) << c.nPacketSize;
    }
}

// AAC and MPEG audio frames that follow on share a PES (stamped with the
// first one's time) up to 2,930 bytes and 350 ms; a break in time, a lost
// stretch, a picture or another codec starts the next.
TEST(TsPacketTest, FollowingAudioFramesShareAPes)
{
    struct In {
        bool bVideo;
        uint32_t nMs;
        size_t nLen = 100; // bytes of the ADTS frame (or G.711 payload)
        bool bLost = false;
        int nEncode = 26;
    };
    struct Out {
        uint16_t nPid;
        uint64_t nPts; // 90 kHz from the first frame's
        size_t nPayload;
    };
    struct Case {
        const char* name;
        std::vector<In> in;
        std::vector<Out> out; // PES in file order
    };
    // 48 kHz AAC frames last 1920 ticks (21.3 ms); stamps are whole ms, and
    // each PES keeps its first frame's.
    std::vector<In> long20, big5;
    std::vector<Out> long20Out = {{0x13, 0, 16 * 100}, {0x13, 341 * 90, 4 * 100}};
    for (int i = 0; i < 20; ++i)
        long20.push_back({false, uint32_t(i * 64 / 3)});
    for (int i = 0; i < 5; ++i)
        big5.push_back({false, uint32_t(i * 64 / 3), 1000});
    const Case cases[] = {
        {"frames that follow on",
         {{false, 0}, {false, 21}, {false, 43}, {false, 64}},
         {{0x13, 0, 400}}},
        {"a gap", {{false, 0}, {false, 21}, {false, 100}}, {{0x13, 0, 200}, {0x13, 9000, 100}}},
        {"at most 350 ms", long20, long20Out},
        {"at most 2930 bytes",
         big5,
         {{0x13, 0, 2000}, {0x13, 42 * 90, 2000}, {0x13, 85 * 90, 1000}}},
        {"a lost stretch",
         {{false, 0}, {false, 21, 100, true}},
         {{0x13, 0, 100}, {0x13, 1890, 100}}},
        {"a picture between",
         {{false, 0}, {false, 21}, {true, 40}, {false, 43}},
         {{0x13, 0, 200}, {0x12, 3600, 0}, {0x13, 3870, 100}}},
        {"G.711 frames",
         {{false, 0, 160, false, 14}, {false, 20, 160, false, 14}},
         {{0x13, 0, 160}, {0x13, 1800, 160}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PackageStreamInfo both = Streams(true, true);
        TsRun run(&both);
        std::vector<uint8_t> key = NalFrame({0x65}, 20);
        for (const In& in : c.in) {
            std::vector<uint8_t> audio =
                in.nEncode == 26 ? AdtsFrames(1, in.nLen) : std::vector<uint8_t>(in.nLen, 0xD5);
            PackageFrame f =
                in.bVideo ? VideoFrame(key, 0, in.nMs)
                          : AudioFrame(audio, in.nMs, in.nEncode, in.nEncode == 26 ? 48000 : 8000);
            f.bDiscontinuity = in.bLost ? 1 : 0;
            ASSERT_EQ(run.Input(f), 0);
        }
        ASSERT_EQ(PackageFinish(run.h, 0), 0);
        std::vector<Out> got;
        const std::vector<TsPacketView> packets = run.Packets();
        std::vector<std::vector<uint8_t>> pes[2] = {TsPesOf(packets, 0x12), TsPesOf(packets, 0x13)};
        size_t next[2] = {0, 0};
        uint64_t nFirst = 0;
        for (const auto& p : packets) {
            if (!p.bStart || (p.nPid != 0x12 && p.nPid != 0x13))
                continue;
            const int k = p.nPid == 0x13;
            ASSERT_LT(next[k], pes[k].size());
            const std::vector<uint8_t>& one = pes[k][next[k]++];
            const uint64_t nPts = ReadTimeStamp(one.data() + 9);
            if (got.empty())
                nFirst = nPts;
            got.push_back({p.nPid, nPts - nFirst, k ? one.size() - 9 - one[8] : 0});
        }
        ASSERT_EQ(got.size(), c.out.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].nPid, c.out[i].nPid) << i;
            EXPECT_EQ(got[i].nPts, c.out[i].nPts) << i;
            EXPECT_EQ(got[i].nPayload, c.out[i].nPayload) << i;
        }
    }
}
