// The ASF packer's objects and packets read back: the fixed-size header and
// what it declares, packet padding, the index, and the stream flavour's wait
// for its audio.
#include <gtest/gtest.h>

#include <vector>

#include "PackageTestUtil.h"

using namespace PackageTest;

namespace {

uint32_t Le16(const std::vector<uint8_t>& b, size_t i)
{
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8;
}
uint32_t Le32(const std::vector<uint8_t>& b, size_t i)
{
    return Le16(b, i) | Le16(b, i + 2) << 16;
}
uint64_t Le64(const std::vector<uint8_t>& b, size_t i)
{
    return Le32(b, i) | uint64_t(Le32(b, i + 4)) << 32;
}

const uint8_t kAudioMedia[16] = {0x40, 0x9E, 0x69, 0xF8, 0x4D, 0x5B, 0xCF, 0x11,
                                 0xA8, 0xFD, 0x00, 0x80, 0x5F, 0x5C, 0x44, 0x2B};

// Offset of the first 16 bytes equal to the GUID, or npos.
size_t FindGuid(const std::vector<uint8_t>& b, const uint8_t* pGuid, size_t nEnd)
{
    for (size_t i = 0; i + 16 <= nEnd; ++i)
        if (std::equal(pGuid, pGuid + 16, b.begin() + long(i)))
            return i;
    return std::string::npos;
}

// One data packet's payload as a reader sees it.
struct Payload {
    uint8_t nStream; // with the key-frame bit
    uint32_t nSendMs;
    uint32_t nMs;          // replicated data's presentation time
    bool bTiming;          // carries the timing extension
    uint64_t nStart, nEnd; // the extension's span, 100 ns
};

std::vector<Payload> Payloads(const std::vector<uint8_t>& b)
{
    std::vector<Payload> out;
    if (b.size() < 818)
        return out;
    // The stream flavour's header leaves the count open: its packets run to the end.
    const uint64_t nPackets = Le64(b, 768 + 40) ? Le64(b, 768 + 40) : (b.size() - 818) / 2076;
    for (uint64_t i = 0; i < nPackets && 818 + (i + 1) * 2076 <= b.size(); ++i) {
        const size_t p = size_t(818 + i * 2076);
        Payload pl = {b[p + 13], Le32(b, p + 7), Le32(b, p + 24), b[p + 19] == 32, 0, 0};
        if (pl.bTiming) {
            pl.nStart = Le64(b, p + 36);
            pl.nEnd = Le64(b, p + 44);
        }
        out.push_back(pl);
    }
    return out;
}

// A frame with its own clocks (90 kHz).
PackageFrame Timed(PackageFrame f, int64_t nPts, int64_t nDts)
{
    f.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
    f.nPts = nPts;
    f.nDts = nDts;
    f.nTimeStamp = uint32_t(nPts / 90);
    return f;
}

const uint8_t kTimingExtension[16] = {0x2A, 0xC0, 0x3C, 0xFD, 0xDB, 0x06, 0xFA, 0x4C,
                                      0x80, 0x1C, 0x72, 0x12, 0xD3, 0x87, 0x45, 0xE4};

struct Asf {
    Sink sink;
    PackageHandle h = nullptr;
    explicit Asf(int nType = PACKAGE_TYPE_ASF)
    {
        PackageCreateParam param = sink.Param();
        h = PackageCreate(nType, &param);
        PackageOpen(h, nullptr);
    }
    ~Asf() { PackageDestroy(h); }
    int Put(const PackageFrame& f) { return PackageInputFrame(h, &f); }
};

} // namespace

// Video frames of 2024 and 2025 bytes (a video packet holds 2024 behind its
// timing extension): one full packet, then two of which the second carries
// 2023 bytes of padding. The header stays 768 bytes with or without audio and
// counts its objects.
TEST(AsfPacketTest, PacketsHeaderAndIndex)
{
    for (bool bAudio : {false, true}) {
        SCOPED_TRACE(bAudio);
        Asf asf;
        std::vector<uint8_t> full(2024, 0x11), over(2025, 0x22);
        std::vector<uint8_t> pcm(640, 0);
        ASSERT_EQ(asf.Put(VideoFrame(full, 0, 1000)), 0);
        if (bAudio) {
            ASSERT_EQ(asf.Put(AudioFrame(pcm, 0, 16, 16000)), 0);
        }
        ASSERT_EQ(asf.Put(VideoFrame(over, 1, 1040)), 0);
        ASSERT_EQ(PackageFinish(asf.h, 0), 0);
        const std::vector<uint8_t>& b = asf.sink.bytes;
        size_t nPackets = bAudio ? 4 : 3;
        ASSERT_EQ(b.size(), 818 + 2076 * nPackets + 56 + 6);
        EXPECT_EQ(Le64(b, 16), 768u);
        EXPECT_EQ(Le32(b, 24), bAudio ? 4u : 3u);
        EXPECT_EQ(FindGuid(b, kAudioMedia, 768) != std::string::npos, bAudio);
        EXPECT_EQ(Le64(b, 768 + 16), 50 + 2076 * nPackets); // Data Object size
        EXPECT_EQ(Le64(b, 768 + 40), nPackets);
        // File Properties: final size, packet count, duration of two frames.
        EXPECT_EQ(Le64(b, 30 + 40), b.size());
        EXPECT_EQ(Le64(b, 30 + 56), nPackets);
        EXPECT_EQ(Le64(b, 30 + 64), 80u * 10000);
        size_t first = 818, second = 818 + 2076 * (bAudio ? 2 : 1), third = second + 2076;
        EXPECT_EQ(Le16(b, first + 5), 0u);
        EXPECT_EQ(b[first + 13], 0x81);
        EXPECT_EQ(Le16(b, second + 5), 0u);
        EXPECT_EQ(Le16(b, third + 5), 2023u);
        EXPECT_EQ(b[third + 13], 0x01);
        EXPECT_EQ(Le32(b, third + 15), 2024u); // offset into the frame
        EXPECT_EQ(b[third + 19], 32u);         // replicated data with the extension
        EXPECT_EQ(Le32(b, third + 20), 2025u); // frame size
        EXPECT_EQ(Le32(b, third + 24), 40u);   // presentation time
        if (bAudio) {
            EXPECT_EQ(b[818 + 2076 + 13], 0x82);
            EXPECT_EQ(b[818 + 2076 + 19], 8u);
            EXPECT_EQ(Le32(b, 818 + 2076 + 24), 0u);
        }
        // One index entry (the second frame), pointing at the key frame's packet.
        size_t index = b.size() - 62;
        EXPECT_EQ(Le32(b, index + 52), 1u);
        EXPECT_EQ(Le32(b, index + 56), 0u);
        EXPECT_EQ(Le16(b, index + 60), 1u);
    }
}

// Time stamps that stand still advance the video by one frame interval.
TEST(AsfPacketTest, StalledTimeStampsUseTheFrameRate)
{
    for (int nRate : {25, 0}) {
        Asf asf;
        std::vector<uint8_t> data(100, 1);
        for (int i = 0; i < 3; ++i) {
            PackageFrame f = VideoFrame(data, i == 0 ? 0 : 1, 500);
            f.nFrameRate = nRate;
            ASSERT_EQ(asf.Put(f), 0);
        }
        ASSERT_EQ(PackageFinish(asf.h, 0), 0);
        const std::vector<uint8_t>& b = asf.sink.bytes;
        ASSERT_GE(b.size(), 818 + 3 * 2076u);
        EXPECT_EQ(Le64(b, 768 + 40), 3u);
        EXPECT_EQ(Le32(b, 818 + 2 * 2076 + 24), 80u)
            << nRate; // 40 ms steps at 25 fps and without a rate
    }
}

// The stream flavour holds the first video until audio shows its format, and
// after a short wait without audio writes a header without an audio stream.
TEST(AsfPacketTest, StreamWaitsForAudioBriefly)
{
    std::vector<uint8_t> data(100, 1);
    std::vector<uint8_t> alaw(160, 0xD5);
    {
        Asf asf(PACKAGE_TYPE_ASF_STREAM);
        ASSERT_EQ(asf.Put(VideoFrame(data, 0, 0)), 0);
        ASSERT_EQ(asf.Put(VideoFrame(data, 1, 40)), 0);
        EXPECT_TRUE(asf.sink.bytes.empty());
        ASSERT_EQ(asf.Put(AudioFrame(alaw, 0, 14, 8000)), 0);
        const std::vector<uint8_t>& b = asf.sink.bytes;
        // The sound at 0 ms goes beside the first picture; the picture at
        // 40 ms waits for sound that reaches it, or the end.
        ASSERT_EQ(b.size(), 818 + 2 * 2076u);
        EXPECT_EQ(Le32(b, 30 + 88), 3u); // flags: broadcast, seekable
        size_t audio = FindGuid(b, kAudioMedia, 768);
        ASSERT_NE(audio, std::string::npos);
        size_t fmt = audio + 16 + 16 + 8 + 4 + 4 + 2 + 4;
        EXPECT_EQ(Le16(b, fmt), 6u);        // A-law
        EXPECT_EQ(Le32(b, fmt + 4), 8000u); // rate
        EXPECT_EQ(Le16(b, fmt + 12), 1u);   // block align
        EXPECT_EQ(Le16(b, fmt + 14), 8u);   // bits
        EXPECT_EQ(b[818 + 13], 0x81);
        EXPECT_EQ(b[818 + 2076 + 13], 0x82);
        ASSERT_EQ(PackageFinish(asf.h, 0), 0);
        ASSERT_EQ(b.size(), 818 + 3 * 2076u);
        EXPECT_EQ(b[818 + 2 * 2076 + 13], 0x01);
    }
    {
        Asf asf(PACKAGE_TYPE_ASF_STREAM);
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(asf.Put(VideoFrame(data, i == 0 ? 0 : 1, uint32_t(i * 40))), 0);
        const std::vector<uint8_t>& b = asf.sink.bytes;
        ASSERT_EQ(b.size(), 818 + 50 * 2076u);
        EXPECT_EQ(FindGuid(b, kAudioMedia, 768), std::string::npos);
        EXPECT_EQ(asf.Put(AudioFrame(alaw, 0, 14, 8000)), PACKAGE_ERR_FRAME);
    }
}

// Video before the first key frame is refused and gives an empty output call.
TEST(AsfPacketTest, NothingBeforeTheFirstKeyFrame)
{
    Asf asf;
    std::vector<uint8_t> data(100, 1);
    ASSERT_EQ(asf.Put(VideoFrame(data, 1, 0)), PACKAGE_ERR_FRAME);
    ASSERT_EQ(asf.sink.calls.size(), 1u);
    EXPECT_EQ(asf.sink.calls[0].nDataLen, 0u);
    ASSERT_EQ(PackageFinish(asf.h, 0), 0);
    EXPECT_TRUE(asf.sink.bytes.empty());
}

// Pictures stored in decode order keep their presentation times, from the
// first one's decode time: B frames, a picture stamped late and a gap. Both
// the replicated data (ms) and its timing extension (100 ns) carry it; the
// extension is declared with the video stream; send times never go back.
TEST(AsfPacketTest, PicturesKeepTheirPresentationTimes)
{
    const int64_t kBase = 900000, kStep = 1800; // 10 s on; half a picture at 25 a second
    // (pts, dts) in half pictures, in decode order: I P B B P B B, a P
    // stamped half a second late, and a P after a gap of five pictures.
    const struct {
        int64_t nPts, nDts;
    } kFrames[] = {{4, 0},   {10, 2},  {6, 4},        {8, 6},  {16, 8},
                   {12, 10}, {14, 12}, {18 + 25, 14}, {30, 26}};
    Asf asf;
    std::vector<uint8_t> data(100, 1);
    for (size_t i = 0; i < std::size(kFrames); ++i) {
        PackageFrame f = VideoFrame(data, i == 0 ? 0 : 1, 0);
        f.nFrameRate = 25;
        ASSERT_EQ(asf.Put(Timed(f, kBase + kFrames[i].nPts * kStep,
                                kBase + kFrames[i].nDts * kStep)),
                  0);
    }
    ASSERT_EQ(PackageFinish(asf.h, 0), 0);
    const std::vector<uint8_t>& b = asf.sink.bytes;
    const size_t nExtension = FindGuid(b, kTimingExtension, 768);
    ASSERT_NE(nExtension, std::string::npos);
    EXPECT_EQ(Le16(b, nExtension + 16), 24u); // data size of each payload's extension
    const std::vector<Payload> payloads = Payloads(b);
    ASSERT_EQ(payloads.size(), std::size(kFrames));
    for (size_t i = 0; i < payloads.size(); ++i) {
        SCOPED_TRACE(i);
        const uint64_t n100ns = uint64_t(kFrames[i].nPts * kStep) * 1000 / 9;
        EXPECT_TRUE(payloads[i].bTiming);
        EXPECT_EQ(payloads[i].nMs, n100ns / 10000);
        EXPECT_EQ(payloads[i].nStart, n100ns);
        EXPECT_EQ(payloads[i].nEnd, n100ns + 40 * 10000);
        if (i > 0) {
            EXPECT_GE(payloads[i].nSendMs, payloads[i - 1].nSendMs);
        }
    }
    // The play duration covers the latest picture and its length.
    EXPECT_EQ(Le64(b, 30 + 64), (43u * 20 + 40) * 10000);
}

// Sound that starts before the first picture (it may come a few pictures
// later) starts the file, and the pictures keep their distance to it, also
// when the lead is longer than the pictures wait for; a lead longer than any
// gap kept moves nothing (sound wholly before the first picture is then left
// out). The stream flavour too.
TEST(AsfPacketTest, SoundBeforeTheFirstPictureKeepsItsPlace)
{
    const int64_t kBase = 900000, kStep = 3600;
    const struct {
        const char* name;
        int nType;
        int64_t nLead;        // ticks the sound starts before the first picture
        int nPicturesBefore;  // pictures given before the first sound
        uint32_t nPictureMs;  // where the first picture is
        bool bSoundKept;
    } kCases[] = {
        {"file, 0.4 s", PACKAGE_TYPE_ASF, 36000, 1, 400, true},
        {"file, 0.4 s, after 3 pictures", PACKAGE_TYPE_ASF, 36000, 3, 400, true},
        {"file, sound after the picture", PACKAGE_TYPE_ASF, -7200, 1, 0, true},
        {"file, 6 s", PACKAGE_TYPE_ASF, 6 * 90000, 1, 6000, true},
        {"file, 10 min", PACKAGE_TYPE_ASF, 600 * 90000, 1, 0, false},
        {"stream, 0.4 s", PACKAGE_TYPE_ASF_STREAM, 36000, 2, 400, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Asf asf(c.nType);
        std::vector<uint8_t> data(100, 1), pcm(640, 0); // 20 ms of 16 kHz PCM
        for (int i = 0; i < c.nPicturesBefore; ++i)
            ASSERT_EQ(asf.Put(Timed(VideoFrame(data, i == 0 ? 0 : 1, 0), kBase + i * kStep,
                                    kBase + i * kStep)),
                      0);
        for (int i = 0; i < 3; ++i) {
            const int64_t nAt = kBase - c.nLead + i * 1800;
            ASSERT_EQ(asf.Put(Timed(AudioFrame(pcm, 0, 16, 16000), nAt, nAt)), 0);
        }
        ASSERT_EQ(PackageFinish(asf.h, 0), 0);
        const std::vector<Payload> payloads = Payloads(asf.sink.bytes);
        std::vector<uint32_t> video, audio;
        for (const Payload& p : payloads)
            ((p.nStream & 0x7F) == 1 ? video : audio).push_back(p.nMs);
        ASSERT_EQ(video.size(), size_t(c.nPicturesBefore));
        EXPECT_EQ(video[0], c.nPictureMs);
        ASSERT_EQ(audio.size(), c.bSoundKept ? 3u : 0u);
        if (c.bSoundKept) {
            EXPECT_EQ(int64_t(audio[0]), int64_t(c.nPictureMs) - c.nLead / 90);
        }
    }
}

// The file's first pictures wait for the sound no longer than five seconds
// of them: then they are written without it.
TEST(AsfPacketTest, FirstPicturesWaitForTheSoundAWhile)
{
    Asf asf;
    std::vector<uint8_t> data(100, 1);
    for (int i = 0; i < 125; ++i)
        ASSERT_EQ(asf.Put(Timed(VideoFrame(data, i == 0 ? 0 : 1, 0), i * 3600, i * 3600)), 0);
    EXPECT_TRUE(asf.sink.bytes.empty());
    ASSERT_EQ(asf.Put(Timed(VideoFrame(data, 1, 0), 125 * 3600, 125 * 3600)), 0);
    EXPECT_EQ(asf.sink.bytes.size(), 818 + 126 * 2076u);
}

// G.711 placed by its stamps: a stamp more than half a frame after the
// samples counted is sound lost, and the frame keeps its own time; stamps
// within a few ms of the count are jitter and the frames follow the count.
TEST(AsfPacketTest, LostSoundLeavesItsGapJitterMovesNothing)
{
    const int64_t kBase = 900000;
    const struct {
        const char* name;
        std::vector<int> ms; // each 20 ms frame's stamp after the picture
        std::vector<uint32_t> want;
    } kCases[] = {
        {"one frame lost", {0, 20, 60, 80}, {0, 20, 60, 80}},
        {"two frames lost", {0, 20, 80, 100}, {0, 20, 80, 100}},
        {"jitter", {0, 24, 36, 66, 80}, {0, 20, 40, 60, 80}},
        {"8 ms late from the second", {0, 28, 48, 68}, {0, 20, 40, 60}},
        {"30 ms early from the third", {0, 20, 10, 30}, {0, 20, 40, 60}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Asf asf;
        std::vector<uint8_t> data(100, 1), alaw(160, 0xD5); // 20 ms of A-law
        ASSERT_EQ(asf.Put(Timed(VideoFrame(data, 0, 0), kBase, kBase)), 0);
        for (int nMs : c.ms) {
            const int64_t nAt = kBase + nMs * 90;
            ASSERT_EQ(asf.Put(Timed(AudioFrame(alaw, 0, 14, 8000), nAt, nAt)), 0);
        }
        ASSERT_EQ(PackageFinish(asf.h, 0), 0);
        std::vector<uint32_t> audio;
        for (const Payload& p : Payloads(asf.sink.bytes))
            if ((p.nStream & 0x7F) != 1)
                audio.push_back(p.nMs);
        EXPECT_EQ(c.want, audio);
    }
}
