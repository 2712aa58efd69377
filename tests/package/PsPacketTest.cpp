// The PS packer and its four writers on hand-made frames: pack layout, maps,
// clocks, PES cutting, and the byte layout of the GAYS and GD variants.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "Memory/Packet.h"
#include "PackageTestUtil.h"
#include "package/PackTime.h"
#include "package/PackUtils.h"
#include "package/PsPacket.h"

using namespace PackageTest;
using Kavro::StreamPackage::PutPesTimeStamp;

namespace {

class PsRun {
public:
    explicit PsRun(int nType, const PackageStreamInfo* pInfo = nullptr)
    {
        PackageCreateParam param = sink.Param();
        h = PackageCreate(nType, &param);
        EXPECT_EQ(PackageOpen(h, pInfo), 0);
    }
    ~PsRun() { PackageDestroy(h); }

    int Input(const PackageFrame& f) { return PackageInputFrame(h, &f); }
    // Sends out every frame still held.
    int Finish() { return PackageFinish(h, 0); }
    std::vector<uint8_t> LastCall() const { return Call(sink.calls.size() - 1); }
    std::vector<uint8_t> Call(size_t i) const
    {
        EXPECT_LT(i, sink.calls.size());
        if (i >= sink.calls.size())
            return {};
        const PackageOutputData& c = sink.calls[i];
        return std::vector<uint8_t>(sink.bytes.begin() + static_cast<long>(c.nPosition64),
                                    sink.bytes.begin() +
                                        static_cast<long>(c.nPosition64 + c.nDataLen));
    }
    void Read(std::vector<PesView>* pPes, std::vector<std::vector<uint8_t>>* pMaps = nullptr,
              std::vector<uint64_t>* pScrs = nullptr) const
    {
        EXPECT_TRUE(ReadPs(sink.bytes, pPes, pMaps, pScrs));
    }

    Sink sink;
    PackageHandle h = nullptr;
};

void Append(std::vector<uint8_t>* pOut, std::initializer_list<uint8_t> bytes)
{
    pOut->insert(pOut->end(), bytes.begin(), bytes.end());
}

void AppendTimeStamp(std::vector<uint8_t>* pOut, int nPrefix, uint32_t nValue)
{
    uint8_t ts[5];
    PutPesTimeStamp(ts, nPrefix, nValue);
    pOut->insert(pOut->end(), ts, ts + 5);
}

const std::vector<uint8_t> kSystemHeader = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0xA1, 0x9A, 0xC9,
                                            0x04, 0x21, 0xFF, 0xE0, 0xE0, 0xE6, 0xC0, 0xC0, 0x20};

} // namespace

TEST(PsPacketTest, FirstKeyFramePack)
{
    PsRun run(PACKAGE_TYPE_PS);
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 100);
    ASSERT_EQ(run.Input(VideoFrame(key, 0, 5000)), 0);
    EXPECT_TRUE(run.sink.calls.empty()) << "held until its order is known";
    ASSERT_EQ(run.Finish(), 0);
    ASSERT_EQ(run.sink.calls.size(), 1u);
    std::vector<uint8_t> out = run.LastCall();
    ASSERT_GT(out.size(), 14 + 18u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4),
              (std::vector<uint8_t>{0, 0, 1, 0xBA}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 10, out.begin() + 14),
              (std::vector<uint8_t>{0x00, 0x60, 0x1B, 0xF8}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 14, out.begin() + 32), kSystemHeader);
    // The standard map: one video entry, version 0, zero CRC.
    const std::vector<uint8_t> map = {0,    0,    1,    0xBC, 0x00, 0x0E, 0xE0, 0xFF, 0, 0,
                                      0x00, 0x04, 0x1B, 0xE0, 0,    0,    0,    0,    0, 0};
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 32, out.begin() + 52), map);
    // That opening pack holds no PES: the frame's PES follows the header of
    // a pack of its own.
    ASSERT_GT(out.size(), 52 + 14 + 4u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 52, out.begin() + 56),
              (std::vector<uint8_t>{0, 0, 1, 0xBA}));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 66, out.begin() + 70),
              (std::vector<uint8_t>{0, 0, 1, 0xE0}));

    std::vector<PesView> pes;
    std::vector<uint64_t> scr;
    run.Read(&pes, nullptr, &scr);
    // Three NAL units, one PES each, each starting with its start code; only the first has time stamps.
    ASSERT_EQ(pes.size(), 3u);
    for (size_t i = 0; i < pes.size(); ++i) {
        EXPECT_EQ(std::vector<uint8_t>(pes[i].payload.begin(), pes[i].payload.begin() + 4),
                  (std::vector<uint8_t>{0, 0, 0, 1}));
        EXPECT_EQ(pes[i].bHasPts, i == 0);
    }
    EXPECT_EQ(Concat({pes[0].payload, pes[1].payload, pes[2].payload}), key);
    // The clocks start one second in: 5000 ms + 1000 ms. Without its own
    // decode time a frame is decoded when it is shown; the clock reference
    // leads by 100 ms and the frame's time at the mux rate.
    EXPECT_EQ(pes[0].nPts, 540000u);
    EXPECT_EQ(pes[0].nDts, 540000u);
    ASSERT_EQ(scr.size(), 2u);
    EXPECT_EQ(scr[0], 540000u - 9000 - key.size() * 90000 / 307500);
    EXPECT_EQ(scr[1], scr[0]);
}

TEST(PsPacketTest, LongUnitsAreCutInto61440BytePes)
{
    for (int nType : {PACKAGE_TYPE_PS, PACKAGE_TYPE_QJPS, PACKAGE_TYPE_GDPS}) {
        PsRun run(nType);
        std::vector<uint8_t> key = NalFrame({0x65}, 200000 - 5);
        ASSERT_EQ(key.size(), 200000u);
        ASSERT_EQ(run.Input(VideoFrame(key, 0, 0)), 0);
        ASSERT_EQ(run.Finish(), 0);
        std::vector<PesView> pes;
        run.Read(&pes);
        ASSERT_EQ(pes.size(), 4u) << nType;
        const size_t sizes[] = {61440, 61440, 61440, 15680};
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(pes[i].payload.size(), sizes[i]) << nType;
            EXPECT_EQ(pes[i].bHasPts, i == 0) << nType;
        }
        EXPECT_EQ(pes[0].bHasDts, nType != PACKAGE_TYPE_GDPS);
        EXPECT_EQ(Concat({pes[0].payload, pes[1].payload, pes[2].payload, pes[3].payload}), key);
    }
}

TEST(PsPacketTest, VideoClock)
{
    PsRun run(PACKAGE_TYPE_PS);
    std::vector<uint8_t> key = NalFrame({0x65}, 50);
    std::vector<uint8_t> p = NalFrame({0x41}, 50);
    ASSERT_EQ(run.Input(VideoFrame(key, 0, 0)), 0);
    ASSERT_EQ(run.Input(VideoFrame(p, 1, 40)), 0);
    ASSERT_EQ(run.Input(VideoFrame(p, 19, 20)), 0); // backwards: one frame interval on
    PackageFrame same = VideoFrame(p, 2, 20);       // same time stamp: by sequence numbers
    same.nFrameSeq = 2;
    ASSERT_EQ(run.Input(same), 0);
    ASSERT_EQ(run.Finish(), 0);
    std::vector<PesView> pes;
    run.Read(&pes);
    std::vector<uint64_t> pts;
    for (const auto& v : pes)
        pts.push_back(v.nPts);
    EXPECT_EQ(pts, (std::vector<uint64_t>{90000, 93600, 97200, 104400}));
    PackageFrame odd = VideoFrame(p, 5, 200);
    EXPECT_EQ(run.Input(odd), 5) << "unknown subtype";
}

// A big first frame would put the clock reference below 0: it stays at 0.
TEST(PsPacketTest, FirstScrNeverBelowZero)
{
    PsRun run(PACKAGE_TYPE_PS);
    std::vector<uint8_t> big = NalFrame({0x65}, 1000000);
    ASSERT_EQ(run.Input(VideoFrame(big, 0, 0)), 0);
    ASSERT_EQ(run.Finish(), 0);
    std::vector<PesView> pes;
    std::vector<uint64_t> scr;
    run.Read(&pes, nullptr, &scr);
    EXPECT_EQ(scr, (std::vector<uint64_t>{0, 0}));
}

TEST(PsPacketTest, AudioMapEvery25Frames)
{
    PsRun run(PACKAGE_TYPE_PS);
    std::vector<uint8_t> aac = AdtsFrames(1, 200);
    for (int i = 0; i < 51; ++i)
        ASSERT_EQ(run.Input(AudioFrame(aac, static_cast<uint32_t>(i * 21))), 0);
    ASSERT_EQ(run.Finish(), 0);
    ASSERT_EQ(run.sink.calls.size(), 51u);
    std::vector<size_t> mapAt;
    for (size_t i = 0; i < run.sink.calls.size(); ++i) {
        std::vector<PesView> pes;
        std::vector<std::vector<uint8_t>> maps;
        const PackageOutputData& c = run.sink.calls[i];
        std::vector<uint8_t> call(run.sink.bytes.begin() + static_cast<long>(c.nPosition64),
                                  run.sink.bytes.begin() +
                                      static_cast<long>(c.nPosition64 + c.nDataLen));
        ASSERT_TRUE(ReadPs(call, &pes, &maps, nullptr));
        if (!maps.empty())
            mapAt.push_back(i);
    }
    EXPECT_EQ(mapAt, (std::vector<size_t>{0, 25, 50}));
}

// Audio frames too long for one PES length field go on in further PES packets.
TEST(PsPacketTest, LongAudioFrameSpansSeveralPes)
{
    for (int nType : {PACKAGE_TYPE_PS, PACKAGE_TYPE_GDPS}) {
        PsRun run(nType);
        int nCodec = nType == PACKAGE_TYPE_PS ? 26 : 14;
        std::vector<uint8_t> audio = AdtsFrames(20, 8000);
        ASSERT_EQ(run.Input(AudioFrame(audio, 0, nCodec, 8000)), 0);
        ASSERT_EQ(run.Finish(), 0);
        std::vector<PesView> pes;
        run.Read(&pes);
        ASSERT_EQ(pes.size(), 3u) << nType;
        std::vector<uint8_t> payload;
        for (size_t i = 0; i < pes.size(); ++i) {
            EXPECT_EQ(pes[i].bHasPts, i == 0);
            if (nType == PACKAGE_TYPE_GDPS) {
                EXPECT_EQ(pes[i].nTotal % 4, 0u);
            }
            payload.insert(payload.end(), pes[i].payload.begin(), pes[i].payload.end());
        }
        EXPECT_EQ(payload, audio) << nType;
    }
}

// The pack of a frame larger than the 3 MiB buffer, or than the caller's
// packet, comes out whole; the caller's packet is never overrun.
TEST(PsPacketTest, LargeFramesAndCallerPackets)
{
    Kavro::StreamPackage::CPsPacket ps(PACKAGE_TYPE_PS, nullptr);
    Sink sink;
    ps.SetOutputCallback(&Sink::Callback, &sink);
    std::vector<uint8_t> key = NalFrame({0x65}, 5000);
    std::vector<uint8_t> big = NalFrame({0x67, 0x65}, 2500000);
    // Sound due after every picture: each picture is due as it comes.
    const std::vector<uint8_t> aac = AdtsFrames(1, 100);
    PackageFrame sound = AudioFrame(aac, 1000);
    ASSERT_EQ(ps.InputFrame(&sound, 0), 0);
    const struct {
        size_t nPacketSize;
        const std::vector<uint8_t>* pFrame;
        bool bIntoPacket;
    } cases[] = {
        {1000, &key, false}, {100000, &key, true}, {1048576, &big, false}, {0, &big, false}};
    uint32_t nTs = 40;
    for (const auto& c : cases) {
        std::vector<uint8_t> store(c.nPacketSize, 0xEE);
        Kavro::Memory::CPacket packet(store.data(), store.size(), Kavro::Memory::PacketFreeProc());
        PackageFrame f = VideoFrame(*c.pFrame, 0, nTs);
        nTs += 40;
        ASSERT_EQ(c.nPacketSize ? ps.InputFramePacket(&f, packet) : ps.InputFrame(&f, 0), 0);
        const PackageOutputData& out = sink.calls.back();
        std::vector<uint8_t> written(sink.bytes.begin() + static_cast<long>(out.nPosition64),
                                     sink.bytes.end());
        std::vector<PesView> pes;
        ASSERT_TRUE(ReadPs(written, &pes, nullptr, nullptr));
        std::vector<uint8_t> payload;
        for (const auto& v : pes)
            payload.insert(payload.end(), v.payload.begin(), v.payload.end());
        EXPECT_EQ(payload, *c.pFrame) << c.nPacketSize;
        bool bInPacket = !store.empty() && memcmp(store.data(), written.data(),
                                                  std::min(store.size(), written.size())) == 0;
        EXPECT_EQ(bInPacket, c.bIntoPacket) << c.nPacketSize;
    }
}

TEST(PsPacketTest, GaysLayout)
{
    PsRun run(PACKAGE_TYPE_GAYSPS);
    std::vector<uint8_t> alaw(160, 0xD5);
    EXPECT_EQ(run.Input(AudioFrame(alaw, 0, 14, 16000)), 5) << "speech only at 8000 Hz";
    EXPECT_EQ(run.Input(AudioFrame(alaw, 0, 22, 8000)), 5) << "no u-law";
    EXPECT_EQ(run.Input(AudioFrame(AdtsFrames(1, 100), 0, 26, 8000)), 5);
    std::vector<uint8_t> mpeg2(100, 0);
    EXPECT_EQ(run.Input(VideoFrame(mpeg2, 0, 0, 9)), 5);
    EXPECT_TRUE(run.sink.calls.empty());

    std::vector<uint8_t> key = NalFrame({0x65}, 4);
    ASSERT_EQ(run.Input(VideoFrame(key, 0, 0)), 0);
    EXPECT_TRUE(run.sink.calls.empty());
    ASSERT_EQ(run.Input(AudioFrame(alaw, 0, 14, 8000)), 0);
    // Both streams came: the picture, at the sound's time, goes first.
    ASSERT_EQ(run.sink.calls.size(), 1u);
    std::vector<uint8_t> out = run.LastCall();
    std::vector<PesView> pes;
    std::vector<uint64_t> scr;
    ASSERT_TRUE(ReadPs(out, &pes, nullptr, &scr));
    // DTS less 100 ms and the 9 bytes at the mux rate, for the opening pack
    // and the picture's.
    EXPECT_EQ(scr, (std::vector<uint64_t>{90000u - 9000 - 2, 90000u - 9000 - 2}));
    ASSERT_GT(out.size(), 10u);
    // The opening pack: system header and a map naming both streams.
    std::vector<uint8_t> expect = {0, 0, 1, 0xBA};
    expect.insert(expect.end(), out.begin() + 4, out.begin() + 10);
    Append(&expect, {0x00, 0x60, 0x1B, 0xF8});
    expect.insert(expect.end(), kSystemHeader.begin(), kSystemHeader.end());
    const std::vector<uint8_t> map = {0,    0,    1, 0xBC, 0x00, 0x12, 0xE0, 0xFF, 0, 0, 0x00, 0x08,
                                      0x1B, 0xE0, 0, 0,    0x90, 0xC0, 0,    0,    0, 0, 0,    0};
    expect.insert(expect.end(), map.begin(), map.end());
    Append(&expect, {0, 0, 1, 0xBA});
    expect.insert(expect.end(), out.begin() + 4, out.begin() + 10);
    Append(&expect, {0x00, 0x60, 0x1B, 0xF8});
    Append(&expect, {0, 0, 1, 0xE0, 0x00, 0x16, 0x80, 0xC0, 0x0A});
    AppendTimeStamp(&expect, 3, 90000);
    AppendTimeStamp(&expect, 1, 90000);
    expect.insert(expect.end(), key.begin(), key.end());
    EXPECT_EQ(out, expect);

    ASSERT_EQ(run.Finish(), 0);
    ASSERT_EQ(run.sink.calls.size(), 2u);
    out = run.LastCall();
    scr.clear();
    pes.clear();
    ASSERT_TRUE(ReadPs(out, &pes, nullptr, &scr));
    // The audio's own lead would put it below the video pack's: it stays.
    EXPECT_EQ(scr[0], 90000u - 9000 - 2);
    expect.assign({0, 0, 1, 0xBA});
    expect.insert(expect.end(), out.begin() + 4, out.begin() + 10);
    Append(&expect, {0x00, 0x60, 0x1B, 0xF8});
    // The first audio pack repeats the map; its version stays.
    expect.insert(expect.end(), map.begin(), map.end());
    Append(&expect, {0, 0, 1, 0xC0, 0x00, 0xA8, 0x80, 0x80, 0x05});
    AppendTimeStamp(&expect, 2, 90000);
    expect.insert(expect.end(), alaw.begin(), alaw.end());
    EXPECT_EQ(out, expect);
}

TEST(PsPacketTest, GdLayout)
{
    PsRun run(PACKAGE_TYPE_GDPS);
    std::vector<uint8_t> key = NalFrame({0x65}, 4);
    ASSERT_EQ(run.Input(VideoFrame(key, 0, 0)), 0);
    std::vector<uint8_t> alaw(160, 0xD5);
    ASSERT_EQ(run.Input(AudioFrame(alaw, 0, 14, 8000)), 0);
    // Its clock puts the sound (1800) before the picture (3600): the sound
    // goes first, in a pack that carries the map; the picture waits for
    // the next sound.
    ASSERT_EQ(run.sink.calls.size(), 1u);
    const std::vector<uint8_t> pack = {0,    0,    1,    0xBA, 0x44, 0x00, 0x04, 0x00,
                                       0x04, 0x01, 0x00, 0x60, 0x1B, 0xFA, 0xFF, 0xFF};
    // No system header; the fixed map with the half-frame time (1800) and
    // size / 8, naming both streams from the start.
    const std::vector<uint8_t> map = {
        0,    0,    1,    0xBC, 0x00, 0x1E, 0xE1, 0xFF, 0,    0,    0x00, 0x18,
        0x1B, 0xE0, 0x00, 0x0C, 0x2A, 0x0A, 0x7F, 0xFF, 0x00, 0x00, 0x07, 0x08,
        0x1F, 0xFE, 88,   72,   0x90, 0xC0, 0,    0,    0,    0,    0,    0};
    std::vector<uint8_t> expect = pack;
    expect.insert(expect.end(), map.begin(), map.end());
    Append(&expect, {0, 0, 1, 0xC0, 0x00, 0xAA, 0x80, 0x80, 0x07});
    AppendTimeStamp(&expect, 2, 1800); // 160 samples at 8000 Hz
    Append(&expect, {0xFF, 0xFF});
    expect.insert(expect.end(), alaw.begin(), alaw.end());
    EXPECT_EQ(run.LastCall(), expect);

    // Clocks from the frame rate alone; every PES a multiple of 4 bytes.
    std::vector<uint8_t> p = NalFrame({0x41, 0x01}, 7);
    for (uint32_t ts : {5u, 900u, 20u, 0u})
        ASSERT_EQ(run.Input(VideoFrame(p, 1, ts)), 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(run.Input(AudioFrame(std::vector<uint8_t>(161 + i, 0xD5), 0, 22, 8000)), 0);
    ASSERT_EQ(run.Finish(), 0);
    // The picture's pack: the map in the pack of its frame, as GD lays it out.
    expect = pack;
    expect.insert(expect.end(), map.begin(), map.end());
    Append(&expect, {0, 0, 1, 0xE0, 0x00, 0x12, 0x80, 0x80, 0x06});
    AppendTimeStamp(&expect, 2, 3600);
    Append(&expect, {0xFF});
    expect.insert(expect.end(), key.begin(), key.end());
    EXPECT_EQ(run.Call(1), expect);
    std::vector<PesView> pes;
    std::vector<uint64_t> scr;
    run.Read(&pes, nullptr, &scr);
    std::vector<uint64_t> video, audio;
    for (const auto& v : pes) {
        EXPECT_EQ(v.nTotal % 4, 0u);
        if (v.bHasPts)
            (v.nStreamId == 0xE0 ? video : audio).push_back(v.nPts);
    }
    EXPECT_EQ(video, (std::vector<uint64_t>{3600, 7200, 10800, 14400, 18000}));
    // Each audio frame moves the clock by what it holds.
    EXPECT_EQ(audio, (std::vector<uint64_t>{1800, 3611, 5433, 7266}));
}

TEST(PsPacketTest, QjMapDescriptors)
{
    PsRun run(PACKAGE_TYPE_QJPS);
    std::vector<uint8_t> key = NalFrame({0x65}, 10);
    PackageFrame f = VideoFrame(key, 0, 0);
    f.nUtcTime = 1471861230;
    ASSERT_EQ(run.Input(f), 0);
    // The codec changes to H.265 on the next picture.
    f.nEncodeType = 12;
    f.nTimeStamp = 40;
    ASSERT_EQ(run.Input(f), 0);
    std::vector<uint8_t> aac = AdtsFrames(1, 100);
    PackageFrame a = AudioFrame(aac, 60, 26, 48000);
    a.nChannels = 2;
    ASSERT_EQ(run.Input(a), 0);
    ASSERT_EQ(run.Finish(), 0);
    ASSERT_EQ(run.sink.calls.size(), 3u);

    // The first map names both streams, each with its descriptor.
    std::vector<PesView> pes;
    std::vector<std::vector<uint8_t>> maps;
    ASSERT_TRUE(ReadPs(run.Call(0), &pes, &maps, nullptr));
    ASSERT_EQ(maps.size(), 1u);
    ASSERT_EQ(maps[0].size(), 64u);
    uint32_t nDate = Kavro::StreamPackage::PackDateTime(1471861230);
    std::vector<uint8_t> expect = {0,    0,    1,    0xBC, 0x00, 0x3A, 0xE0, 0xFF, 0,    0,    0x00,
                                   0x30, 0x1B, 0xE0, 0x00, 0x14, 'Q',  'J',  'E',  'S',  0x00, 0x01,
                                   0x00, 0x08, 0x14, 0xF4, 0x14, 0x74, 0x00, 0xFA, 0x00, 0x0A};
    Append(&expect, {static_cast<uint8_t>(nDate), static_cast<uint8_t>(nDate >> 8),
                     static_cast<uint8_t>(nDate >> 16), static_cast<uint8_t>(nDate >> 24)});
    EXPECT_EQ(std::vector<uint8_t>(maps[0].begin(), maps[0].begin() + 36), expect);
    // The audio descriptor carries the masked rate, bits and channels.
    const std::vector<uint8_t> audioEntry = {0x0F, 0xC0, 0x00, 0x14, 'Q',  'J',  'E',
                                             'S',  0x00, 0x01, 0x00, 26,   0x00, 0x00,
                                             0xCD, 0xB4, 0x12, 0x44, 0x12, 0x36};
    EXPECT_EQ(std::vector<uint8_t>(maps[0].begin() + 36, maps[0].begin() + 56), audioEntry);
    EXPECT_EQ(std::vector<uint8_t>(maps[0].end() - 4, maps[0].end()),
              (std::vector<uint8_t>{0, 0, 0, 0}));

    // H.265: version 1 (in bits 3-4), stream type 0x24, codec code 12.
    maps.clear();
    pes.clear();
    ASSERT_TRUE(ReadPs(run.Call(1), &pes, &maps, nullptr));
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0][6], 0xE8);
    EXPECT_EQ(maps[0][12], 0x24);
    EXPECT_EQ(maps[0][23], 12);

    // The audio pack repeats the map; the streams did not change, nor does
    // the version.
    maps.clear();
    pes.clear();
    ASSERT_TRUE(ReadPs(run.Call(2), &pes, &maps, nullptr));
    ASSERT_EQ(maps.size(), 1u);
    ASSERT_EQ(maps[0].size(), 64u);
    EXPECT_EQ(maps[0][6], 0xE8);
    EXPECT_EQ(std::vector<uint8_t>(maps[0].begin() + 36, maps[0].begin() + 56), audioEntry);
}

namespace {

// The time a player takes as the file's start: the PTS of the first PES that
// follows a pack header (and a system header) directly; a pack that opens
// with a map is passed over. -1 when there is none.
int64_t StartAsAPlayerSeesIt(const std::vector<uint8_t>& ps)
{
    for (size_t i = 0; i + 14 <= ps.size(); ++i) {
        if (ps[i] != 0 || ps[i + 1] != 0 || ps[i + 2] != 1 || ps[i + 3] != 0xBA)
            continue;
        size_t p = i + 14 + (ps[i + 13] & 7);
        if (p + 6 <= ps.size() && ps[p + 3] == 0xBB)
            p += 6 + (size_t(ps[p + 4]) << 8 | ps[p + 5]);
        if (p + 14 > ps.size() || ps[p] != 0 || ps[p + 1] != 0 || ps[p + 2] != 1)
            continue;
        if ((ps[p + 3] == 0xE0 || ps[p + 3] == 0xC0) && (ps[p + 7] & 0x80))
            return static_cast<int64_t>(ReadTimeStamp(ps.data() + p + 9));
    }
    return -1;
}

struct OrderCase {
    const char* name;
    uint32_t nVideoMs;  // first picture
    uint32_t nAudioMs;  // first sound
    bool bAudioFirst;   // the sound is given before the pictures, else after all of them
};

void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

// Sources carry sound before or after the pictures it plays with; the output
// holds every frame, in decode time order, opens with a pack of the system
// header and a map naming both streams, and its first frame's PES follows a
// pack header, so that a player starts at the earliest frame.
class PsOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(PsOrder, PacksInTimeOrderFromTheEarliestFrame)
{
    const OrderCase& c = GetParam();
    PsRun run(PACKAGE_TYPE_PS);
    const std::vector<uint8_t> key = NalFrame({0x65}, 300);
    const std::vector<uint8_t> p = NalFrame({0x41}, 100);
    const std::vector<uint8_t> aac = AdtsFrames(1, 120);
    const int kPictures = 15, kSounds = 30; // 600 ms and 640 ms
    auto pictures = [&] {
        for (int i = 0; i < kPictures; ++i)
            ASSERT_EQ(run.Input(VideoFrame(i % 10 ? p : key, i % 10 ? 1 : 0,
                                           c.nVideoMs + uint32_t(i) * 40)),
                      0);
    };
    auto sounds = [&] {
        for (int i = 0; i < kSounds; ++i)
            ASSERT_EQ(run.Input(AudioFrame(aac, c.nAudioMs + uint32_t(i * 64) / 3)), 0);
    };
    if (c.bAudioFirst) {
        sounds();
        pictures();
    } else {
        pictures();
        sounds();
    }
    ASSERT_EQ(run.Finish(), 0);
    const std::vector<uint8_t>& out = run.sink.bytes;

    std::vector<PesView> pes;
    std::vector<std::vector<uint8_t>> maps;
    std::vector<uint64_t> scr;
    run.Read(&pes, &maps, &scr);
    ASSERT_GE(out.size(), 56u);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 14, out.begin() + 32), kSystemHeader);
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.front(), (std::vector<uint8_t>{0,    0,    1, 0xBC, 0x00, 0x12, 0xE0, 0xFF,
                                                  0,    0,    0, 0x08, 0x1B, 0xE0, 0,    0,
                                                  0x0F, 0xC0, 0, 0,    0,    0,    0,    0}))
        << "the first map names both streams";
    for (const auto& m : maps)
        EXPECT_EQ(m, maps.front()) << "the map never changes";

    int nVideo = 0, nAudio = 0;
    uint64_t nLast = 0, nEarliest = UINT64_MAX;
    for (const auto& v : pes) {
        if (!v.bHasPts)
            continue;
        (v.nStreamId == 0xE0 ? nVideo : nAudio)++;
        const uint64_t nDecode = v.bHasDts ? v.nDts : v.nPts;
        EXPECT_GE(nDecode, nLast) << "PES at " << v.nOffset;
        nLast = nDecode;
        nEarliest = std::min<uint64_t>(nEarliest, v.nPts);
    }
    EXPECT_EQ(nVideo, kPictures);
    EXPECT_EQ(nAudio, kSounds);
    EXPECT_EQ(StartAsAPlayerSeesIt(out), int64_t(nEarliest));
    EXPECT_EQ(nEarliest, 90000u + 90u * std::min(c.nVideoMs, c.nAudioMs));
    for (size_t i = 1; i < scr.size(); ++i)
        EXPECT_GE(scr[i], scr[i - 1]) << "pack " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PsOrder,
    ::testing::Values(OrderCase{"SoundAfterItsPictures", 1000, 1000, false},
                      OrderCase{"SoundFirst", 1000, 1000, true},
                      OrderCase{"LeadingSound", 1400, 1000, true},
                      OrderCase{"LeadingSoundAfterThePictures", 1400, 1000, false},
                      OrderCase{"LateSound", 1000, 1200, false}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

} // namespace

// The hold has bounds: with one stream only, or one stream stopped, frames
// go out once they span the time bound, or once the held bytes pass theirs.
TEST(PsPacketTest, HoldIsBoundedByTimeAndBytes)
{
    using Kavro::StreamPackage::CPSPackaging;
    const struct {
        const char* name;
        size_t nPictureBytes;
        bool bSoundStops; // a second of sound, then only pictures
        size_t nMostHeld; // frames held at most
    } cases[] = {
        {"pictures only", 200, false, CPSPackaging::kMaxHeldTicks / 3600 + 2},
        {"sound stops", 200, true, CPSPackaging::kMaxHeldTicks / 3600 + 2},
        {"large pictures", 1 << 20, false, CPSPackaging::kMaxHeldBytes / (1 << 20) + 1},
    };
    for (const auto& c : cases) {
        PsRun run(PACKAGE_TYPE_PS);
        const std::vector<uint8_t> key = NalFrame({0x65}, c.nPictureBytes);
        const std::vector<uint8_t> aac = AdtsFrames(1, 120);
        size_t nIn = 0;
        for (uint32_t ms = 1000; ms < 9000; ms += 40) {
            ASSERT_EQ(run.Input(VideoFrame(key, 0, ms)), 0) << c.name;
            ++nIn;
            if (c.bSoundStops && ms < 2000) {
                ASSERT_EQ(run.Input(AudioFrame(aac, ms)), 0) << c.name;
                ++nIn;
            }
            // One output call per frame, the first with the opening pack.
            ASSERT_LE(nIn - run.sink.calls.size(), c.nMostHeld) << c.name << " at " << ms;
        }
        ASSERT_EQ(run.Finish(), 0);
        EXPECT_EQ(run.sink.calls.size(), nIn) << c.name;
    }
}

// Sound that leads the first picture: a source whose tables name a video
// that comes well after its sound holds the sound until the pictures come,
// so the first map names both. When the held sound leads the first picture
// by 2 s or more, the first sound frame's pack announces the video: an
// empty video PES without time stamps, last in its pack, before the sound,
// and after the sound a video PES of one zero byte stamped with the first
// picture's times; every frame keeps its time and decode time order.
// Without the declaration the sound waits for the pictures only up to the
// time bound; when the pictures never come, or the sound leads by less, the
// bytes are those of a plain source.
TEST(PsPacketTest, DeclaredVideoThatComesLate)
{
    using Kavro::StreamPackage::CPSPackaging;
    const uint32_t nAnnounceMs = uint32_t(CPSPackaging::kAnnounceLead / 90);
    const struct {
        const char* name;
        bool bDeclared;
        uint32_t nLeadMs;  // sound before the first picture
        bool bPictures;    // the pictures come
        bool bBothInFirst; // the first map names both
        bool bAnnounced;   // the first sound frame's pack announces the video
    } cases[] = {
        {"declared, just under the lead that announces", true, nAnnounceMs - 10, true, true, false},
        {"declared, the lead that announces", true, nAnnounceMs, true, true, true},
        {"declared, 3 s", true, 3000, true, true, true},
        {"declared, 8 s", true, 8000, true, true, true},
        {"declared, 100 s", true, 100000, true, true, true},
        {"declared, 300 s", true, 300000, true, true, true},
        {"not declared, 3 s", false, 3000, true, true, true},
        {"not declared, 8 s", false, 8000, true, false, false},
        {"declared, never comes", true, 8000, false, false, false},
    };
    const std::vector<uint8_t> key = NalFrame({0x65}, 300);
    const std::vector<uint8_t> p = NalFrame({0x41}, 100);
    const std::vector<uint8_t> aac = AdtsFrames(1, 120);
    for (const auto& c : cases) {
        // The same frames, as a source read block by block gives them.
        uint32_t nPicture = 0;
        auto feed = [&](PsRun& run) {
            const uint32_t nVideoMs = 1000 + c.nLeadMs;
            nPicture = 0;
            for (uint32_t i = 0;; ++i) {
                const uint32_t ms = 1000 + i * 64 / 3;
                if (ms > nVideoMs + 1000)
                    break;
                for (; c.bPictures && nVideoMs + nPicture * 40 <= ms; ++nPicture)
                    ASSERT_EQ(run.Input(VideoFrame(nPicture % 10 ? p : key, nPicture % 10 ? 1 : 0,
                                                   nVideoMs + nPicture * 40)),
                              0);
                ASSERT_EQ(run.Input(AudioFrame(aac, ms)), 0);
            }
            ASSERT_EQ(run.Finish(), 0);
        };
        PackageStreamInfo info;
        memset(&info, 0, sizeof(info));
        info.bVideoDeclared = c.bDeclared ? 1 : 0;
        PsRun run(PACKAGE_TYPE_PS, &info);
        ASSERT_NO_FATAL_FAILURE(feed(run)) << c.name;
        PsRun plain(PACKAGE_TYPE_PS);
        ASSERT_NO_FATAL_FAILURE(feed(plain)) << c.name;

        std::vector<PesView> pes;
        std::vector<std::vector<uint8_t>> maps;
        std::vector<uint64_t> scr;
        run.Read(&pes, &maps, &scr);
        ASSERT_FALSE(maps.empty()) << c.name;
        ASSERT_GE(maps.front().size(), 12u) << c.name;
        EXPECT_EQ(maps.front()[11], c.bBothInFirst ? 8 : 4) << c.name << ": the first map";
        if (c.bDeclared && !c.bAnnounced)
            EXPECT_EQ(run.sink.bytes, plain.sink.bytes) << c.name;
        // Apart from the announcing ones, every video PES carries picture
        // data from its start code on.
        const uint64_t nFirstPicture = 90000u + 90u * (1000 + c.nLeadMs);
        size_t nFirst = 0;
        if (c.bAnnounced) {
            ASSERT_GE(pes.size(), 3u) << c.name;
            EXPECT_EQ(pes[0].nStreamId, 0xE0) << c.name << ": the video announced first";
            EXPECT_TRUE(pes[0].payload.empty()) << c.name;
            EXPECT_FALSE(pes[0].bHasPts) << c.name;
            const size_t nAfter = pes[0].nOffset + pes[0].nTotal;
            ASSERT_GE(run.sink.bytes.size(), nAfter + 4) << c.name;
            EXPECT_EQ(std::vector<uint8_t>(run.sink.bytes.begin() + long(nAfter),
                                           run.sink.bytes.begin() + long(nAfter) + 4),
                      (std::vector<uint8_t>{0, 0, 1, 0xBA}))
                << c.name << ": the empty PES ends its pack";
            EXPECT_EQ(pes[1].nStreamId, 0xC0) << c.name;
            EXPECT_EQ(pes[2].nStreamId, 0xE0) << c.name;
            EXPECT_EQ(pes[2].payload, std::vector<uint8_t>{0}) << c.name;
            EXPECT_TRUE(pes[2].bHasPts && pes[2].bHasDts) << c.name;
            EXPECT_EQ(pes[2].nPts, nFirstPicture) << c.name << ": the first picture's time";
            EXPECT_EQ(pes[2].nDts, nFirstPicture) << c.name;
            nFirst = 3;
        }
        for (size_t i = nFirst; i < pes.size(); ++i)
            if (pes[i].nStreamId == 0xE0)
                ASSERT_TRUE(pes[i].payload.size() > 4 && pes[i].payload[0] == 0 &&
                            pes[i].payload[1] == 0)
                    << c.name << ": PES at " << pes[i].nOffset;
        if (!c.bPictures)
            continue;
        std::vector<const PesView*> stamped;
        for (size_t i = nFirst; i < pes.size(); ++i)
            if (pes[i].bHasPts)
                stamped.push_back(&pes[i]);
        ASSERT_GE(stamped.size(), 2u) << c.name;
        // Each keeps its time: the sound from 1 s, the pictures from the lead on.
        const PesView& firstSound = c.bAnnounced ? pes[1] : *stamped[0];
        EXPECT_EQ(firstSound.nStreamId, 0xC0) << c.name << ": the sound starts the file";
        EXPECT_EQ(firstSound.nPts, 90000u + 90u * 1000) << c.name;
        const auto firstPicture = std::find_if(
            stamped.begin(), stamped.end(), [](const PesView* v) { return v->nStreamId == 0xE0; });
        ASSERT_NE(firstPicture, stamped.end()) << c.name;
        EXPECT_EQ((*firstPicture)->nPts, nFirstPicture) << c.name;
        // Each PES is decoded no earlier than the one before; the clock
        // references never step back.
        uint64_t nLast = 0;
        int nVideo = 0;
        for (const PesView* v : stamped) {
            const uint64_t nDecode = v->bHasDts ? v->nDts : v->nPts;
            nVideo += v->nStreamId == 0xE0;
            EXPECT_GE(nDecode, nLast) << c.name << ": PES at " << v->nOffset;
            nLast = nDecode;
        }
        EXPECT_EQ(nVideo, int(nPicture)) << c.name;
        for (size_t i = 1; i < scr.size(); ++i)
            EXPECT_GE(scr[i], scr[i - 1]) << c.name << ": pack " << i;
    }
}
