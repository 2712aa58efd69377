// The RTP packer: packet headers, clocks and sequence numbers, the payload
// formats, packing into a caller's packet, and H.264 and JPEG sent over
// loopback UDP to ffmpeg.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EsSplit.h"
#include "PackageTestUtil.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"
#include "Memory/Packet.h"
#include "package/RtpPacket.h"

using namespace PackageTest;

namespace {

typedef std::vector<uint8_t> Bytes;

// Every output call kept apart.
struct CallSink {
    std::vector<Bytes> calls;
    static void Callback(PackageOutputData* pData, void* pUser)
    {
        // The bytes are copied per call, so a test can check the boundaries between calls as well
        // as the content.
        static_cast<CallSink*>(pUser)->calls.emplace_back(pData->pData,
                                                          pData->pData + pData->nDataLen);
        EXPECT_EQ(pData->nSeekOrigin, 1);
    }
};

// The payload is all that follows the RTP header, including the headers of the payload format,
// such as FU or JPEG.
struct RtpView {
    bool bMarker;
    int nPayloadType;
    uint16_t nSeq;
    uint32_t nTime, nSsrc;
    Bytes payload;
};

// Reads one packet after nSkip leading bytes, which may be custom bytes, the length prefix or
// both. CSRC entries and padding are not handled, so it suits packets that have neither.
RtpView ParseRtp(const Bytes& b, size_t nSkip)
{
    RtpView v = {};
    EXPECT_GE(b.size(), nSkip + 12);
    // EXPECT_GE records the failure but goes on, so this test is what stops the reads below from
    // passing the end. The caller then gets a zeroed view.
    if (b.size() < nSkip + 12)
        return v;
    const uint8_t* p = b.data() + nSkip;
    EXPECT_EQ(p[0] & 0xC0, 0x80);
    // With the extension bit set the length word at bytes 14 and 15 counts 32-bit words: a value
    // of 2 makes the header 12 + 4 + 8 = 24 bytes.
    size_t nHeader = 12;
    if (p[0] & 0x10)
        nHeader += 4 + 4 * size_t(p[14] << 8 | p[15]);
    v.bMarker = p[1] & 0x80;
    v.nPayloadType = p[1] & 0x7F;
    v.nSeq = static_cast<uint16_t>(p[2] << 8 | p[3]);
    // The cast comes before the shift because a first byte of 0x80 or more, shifted by 24 as an
    // int, would run into the sign bit.
    v.nTime = uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
    v.nSsrc = uint32_t(p[8]) << 24 | p[9] << 16 | p[10] << 8 | p[11];
    v.payload.assign(b.begin() + long(nSkip + nHeader), b.end());
    return v;
}

class RtpTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body but still run TearDown, which is why
    // TearDown checks the handle for null.
    void SetUp() override
    {
        PackageCreateParam param = {};
        // The packer writes to this member through a raw pointer. TearDown destroys the handle
        // before the fixture's members go, so the pointer stays valid for as long as the handle
        // lives.
        param.pUserData = &sink;
        param.pfnOutput = &CallSink::Callback;
        h = PackageCreate(PACKAGE_TYPE_RTP, &param);
        ASSERT_NE(h, nullptr);
        // The size goes in by pointer and has to be set before the call.
        int n = sizeof rtp;
        ASSERT_EQ(PackageGetRtpParam(h, 0, &rtp, &n), 0);
    }
    void TearDown() override
    {
        if (h)
            PackageDestroy(h);
    }
    // Sends the whole struct, which SetUp filled with the defaults. Tests change fields in rtp and
    // call this; a changed field has no effect on the packer until then.
    void Apply() { ASSERT_EQ(PackageSetRtpParam(h, 0, &rtp, sizeof rtp), 0); }
    // Output calls as packets, the 2-byte length checked and removed.
    std::vector<RtpView> Packets(size_t nCustom = 0, bool bPrefix = true)
    {
        std::vector<RtpView> out;
        for (const Bytes& c : sink.calls) {
            // The big-endian prefix sits after the custom bytes and counts the RTP header and
            // payload, but neither itself nor the custom bytes. A call of 514 bytes carries 512.
            if (bPrefix) {
                EXPECT_EQ(size_t(c[nCustom] << 8 | c[nCustom + 1]), c.size() - nCustom - 2);
            }
            out.push_back(ParseRtp(c, nCustom + (bPrefix ? 2 : 0)));
        }
        return out;
    }
    CallSink sink;
    PackageHandle h = nullptr;
    PackageRtpParam rtp = {};
};

// nLen counts the header byte but not the start code, so the result is nLen + 4 bytes long.
Bytes Nal(uint8_t byHeader, size_t nLen)
{
    Bytes b = {0, 0, 0, 1, byHeader};
    // Neighbouring bytes differ by 7 modulo 256, so two zeros never meet and the body cannot
    // contain a start code that would split the unit.
    for (size_t i = 1; i < nLen; ++i)
        b.push_back(static_cast<uint8_t>(i * 7 + 1));
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A small JPEG header set: DQT with two 8-bit tables, SOF0 320x240, optional DRI, SOS, scan, EOI.
Bytes Jpeg(bool bRestart, size_t nScan)
{
    // The DQT length 0x84 is 132: 2 bytes for the length itself and two tables of 1 + 64 bytes.
    // The fills 0x10 and 0x11 let a test tell the tables apart.
    Bytes j = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x84, 0x00};
    j.resize(j.size() + 64, 0x10);
    j.push_back(0x01);
    j.resize(j.size() + 64, 0x11);
    // Height 0x00F0 is 240 and width 0x0140 is 320. The first component has sampling 0x22 and the
    // others 0x11, which is 4:2:0.
    Bytes sof = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0xF0, 0x01, 0x40, 0x03,
                 1,    0x22, 0,    2,    0x11, 1,    3,    0x11, 1};
    j.insert(j.end(), sof.begin(), sof.end());
    if (bRestart)
        j.insert(j.end(), {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x0A});
    Bytes sos = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 1, 0x00, 2, 0x11, 3, 0x11, 0x00, 0x3F, 0x00};
    j.insert(j.end(), sos.begin(), sos.end());
    // The values stay below 200, so no 0xFF occurs in the scan and nothing in it can be taken for
    // a marker.
    for (size_t i = 0; i < nScan; ++i)
        j.push_back(static_cast<uint8_t>(i % 200));
    j.insert(j.end(), {0xFF, 0xD9});
    return j;
}

} // namespace

TEST_F(RtpTest, H264SingleUnitsAndFuA)
{
    EXPECT_EQ(rtp.nMaxPacketLen, 1000);
    rtp.nSequence = 100;
    rtp.nPayloadType = 96;
    rtp.nSsrc = 0x12345678;
    Apply();
    const Bytes single = Nal(0x41, 500);
    PackageFrame f = VideoFrame(single, 1, 40);
    ASSERT_EQ(PackageInputFrame(h, &f), 0);
    ASSERT_EQ(sink.calls.size(), 1u);
    // 2 bytes of length prefix + 12 of RTP header + 500 of NAL unit; the prefix itself reads
    // 0x0200 = 512.
    EXPECT_EQ(sink.calls[0].size(), 514u);
    EXPECT_EQ(sink.calls[0][0], 0x02);
    EXPECT_EQ(sink.calls[0][1], 0x00);

    sink.calls.clear();
    const Bytes au = Cat({Nal(0x67, 20), Nal(0x68, 5), Nal(0x65, 5000)});
    f = VideoFrame(au, 0, 80);
    ASSERT_EQ(PackageInputFrame(h, &f), 0);
    std::vector<RtpView> packets = Packets();
    // The SPS and PPS take one packet each. The 4999 bytes after the IDR header do not fit in five
    // packets of at most 1000 bytes with their headers, so at least six follow.
    ASSERT_GE(packets.size(), 8u);
    EXPECT_EQ(packets[0].payload, Bytes(au.begin() + 4, au.begin() + 24)); // SPS alone
    Bytes idr;
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[i].nSeq, 102 + i); // the first packet carried 101
        EXPECT_EQ(packets[i].nPayloadType, 96);
        EXPECT_EQ(packets[i].nSsrc, 0x12345678u);
        // The marker closes the access unit, not the NAL unit, so the SPS and PPS packets go
        // without it.
        EXPECT_EQ(packets[i].bMarker, i + 1 == packets.size());
        if (i < 2)
            continue;
        // The FU indicator keeps the upper bits of the NAL header and puts in type 28: 0x65 gives
        // 0x60 | 28 = 0x7C.
        EXPECT_EQ(packets[i].payload[0], 0x7C);
        // The FU header carries the NAL type 5, with 0x80 added on the first fragment and 0x40 on
        // the last.
        uint8_t byFu = i == 2 ? 0x85 : i + 1 == packets.size() ? 0x45 : 0x05;
        EXPECT_EQ(packets[i].payload[1], byFu);
        idr.insert(idr.end(), packets[i].payload.begin() + 2, packets[i].payload.end());
    }
    // The IDR header byte, the final 1 in the offset, is not among the fragments' data: a receiver
    // rebuilds it from the indicator and the FU header.
    EXPECT_EQ(idr, Bytes(au.begin() + 4 + 20 + 4 + 5 + 4 + 1, au.end()));
}

TEST_F(RtpTest, H265FuJpegAndAudioPayloads)
{
    rtp.nAudioSample = 48000;
    rtp.nAudioPayloadType = 97;
    rtp.nAudioSsrc = 0x0A0B0C0D;
    Apply();
    // H.265 IDR (26 01) in FU packets; no length prefix without custom bytes.
    Bytes hevc = {0, 0, 0, 1, 0x26, 0x01};
    hevc.resize(3000, 0x5A);
    PackageFrame f = VideoFrame(hevc, 0, 40, 12);
    ASSERT_EQ(PackageInputFrame(h, &f), 0);
    std::vector<RtpView> packets = Packets(0, false);
    ASSERT_GE(packets.size(), 3u);
    for (size_t i = 0; i < packets.size(); ++i) {
        // Type 49 for a fragment, shifted left by one, gives 0x62; the second header byte stays as
        // it was in the unit.
        EXPECT_EQ(packets[i].payload[0], 0x62);
        EXPECT_EQ(packets[i].payload[1], 0x01);
        // The unit type is 0x26 >> 1 = 19, or 0x13. The start bit makes it 0x93 and the end bit
        // 0x53.
        EXPECT_EQ(packets[i].payload[2], i == 0 ? 0x93 : i + 1 == packets.size() ? 0x53 : 0x13);
    }

    // AAC: AU header section in front of the raw frame, audio stream fields.
    sink.calls.clear();
    Bytes aac(200, 0x33);
    // FF F1 marks an ADTS header without CRC, which is 7 bytes long. The packer drops it, so 193
    // of the 200 bytes are sent.
    aac[0] = 0xFF;
    aac[1] = 0xF1;
    PackageFrame a = AudioFrame(aac, 40, 26, 48000);
    ASSERT_EQ(PackageInputFrame(h, &a), 0);
    packets = Packets();
    ASSERT_EQ(packets.size(), 1u);
    // The first two bytes say that 16 bits of AU headers follow. The AU header holds the size in
    // its upper 13 bits: 193 << 3 = 0x0608.
    EXPECT_EQ(Bytes(packets[0].payload.begin(), packets[0].payload.begin() + 4),
              (Bytes{0x00, 0x10, 0x06, 0x08}));
    EXPECT_EQ(packets[0].payload.size(), 4u + 193);
    EXPECT_EQ(packets[0].nPayloadType, 97);
    EXPECT_EQ(packets[0].nSsrc, 0x0A0B0C0Du);
    EXPECT_TRUE(packets[0].bMarker);
    // Unlike video, an audio frame is not cut up: 1500 bytes exceed the 1000-byte packet limit,
    // and the input returns 4.
    Bytes big(1500, 0x33);
    a = AudioFrame(big, 80, 26, 48000);
    EXPECT_EQ(PackageInputFrame(h, &a), 4);
    // A codec outside the audio list goes with the video stream's fields.
    sink.calls.clear();
    a = AudioFrame(aac, 120, 10, 8000);
    ASSERT_EQ(PackageInputFrame(h, &a), 0);
    packets = Packets();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_NE(packets[0].nSsrc, 0x0A0B0C0Du);

    // JPEG: Q 128 with the tables in the first packet only; DRI gives type 65 and a restart header each time.
    for (bool bRestart : {false, true}) {
        SCOPED_TRACE(bRestart);
        sink.calls.clear();
        Bytes jpeg = Jpeg(bRestart, 2500);
        f = VideoFrame(jpeg, 0, 200, 3);
        ASSERT_EQ(PackageInputFrame(h, &f), 0);
        packets = Packets(0, false);
        ASSERT_GE(packets.size(), 3u);
        Bytes scan;
        for (size_t i = 0; i < packets.size(); ++i) {
            const Bytes& p = packets[i].payload;
            // The 24-bit offset counts scan bytes alone, so it must equal what the earlier packets
            // delivered, without their headers and tables.
            uint32_t nOffset = uint32_t(p[1]) << 16 | p[2] << 8 | p[3];
            EXPECT_EQ(nOffset, scan.size());
            EXPECT_EQ(p[4], bRestart ? 65 : 1);
            EXPECT_EQ(p[5], 128);
            // The size is sent in blocks of 8 pixels: 320 / 8 = 40 and 240 / 8 = 30.
            EXPECT_EQ(p[6], 40);
            EXPECT_EQ(p[7], 30);
            // The headers add up differently by packet: with restart markers the first has 8 + 4 +
            // 4 + 128 = 144 bytes before the scan, the later ones 12.
            size_t nHead = 8;
            if (bRestart) {
                // The restart interval from the DRI segment, 10, followed by FF FF.
                EXPECT_EQ(Bytes(p.begin() + 8, p.begin() + 12), (Bytes{0x00, 0x0A, 0xFF, 0xFF}));
                nHead += 4;
            }
            if (i == 0) {
                // The table header ends in the length 0x0080 = 128, the two 64-byte tables without
                // their DQT id bytes.
                EXPECT_EQ(Bytes(p.begin() + long(nHead), p.begin() + long(nHead) + 4),
                          (Bytes{0, 0, 0, 0x80}));
                EXPECT_EQ(p[nHead + 4], 0x10);
                EXPECT_EQ(p[nHead + 4 + 64], 0x11);
                nHead += 4 + 128;
            }
            scan.insert(scan.end(), p.begin() + long(nHead), p.end());
            EXPECT_EQ(packets[i].bMarker, i + 1 == packets.size());
        }
        EXPECT_EQ(scan.size(), 2500u);
    }
    // The data ends in the middle of the DQT length, so the headers cannot be read and the input
    // returns 3.
    Bytes broken = {0xFF, 0xD8, 0xFF, 0xDB, 0x00};
    f = VideoFrame(broken, 0, 240, 3);
    EXPECT_EQ(PackageInputFrame(h, &f), 3);
}

TEST_F(RtpTest, ClocksCustomBytesAndOutputCalls)
{
    rtp.nTimeStamp = 1000;
    rtp.nAudioSample = 8000;
    uint8_t custom[128] = {0xC1, 0xC2};
    rtp.pCustomData = custom;
    rtp.nCustomLen = 128; // too long: ignored
    Apply();
    const Bytes unit = Nal(0x41, 100);
    for (uint32_t t : {40u, 80u, 120u}) {
        PackageFrame f = VideoFrame(unit, 1, t);
        ASSERT_EQ(PackageInputFrame(h, &f), 0);
    }
    PackageFrame late = VideoFrame(unit, 1, 5120);
    ASSERT_EQ(PackageInputFrame(h, &late), 0); // 5000 ms jump: counted as 40 ms
    // The step for a gap is added after the packet has been stamped, so it shows one packet later.
    // The frame is sent again to make the step of the jump visible.
    ASSERT_EQ(PackageInputFrame(h, &late), 0);
    std::vector<RtpView> packets = Packets();
    ASSERT_EQ(packets.size(), 5u);
    // 40 ms at 90 kHz is 3600. The first two packets share 1000, and the last value, 11800, is
    // 8200 plus the one step allowed for the 5000 ms jump.
    const uint32_t expect[] = {1000, 1000, 4600, 8200, 11800};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(packets[i].nTime, expect[i]) << i;

    // Audio clock: 20 ms at 8000 Hz is 160.
    sink.calls.clear();
    Bytes g711(160, 0xD5);
    for (uint32_t t : {20u, 40u, 60u}) {
        PackageFrame a = AudioFrame(g711, t, 14, 8000);
        ASSERT_EQ(PackageInputFrame(h, &a), 0);
    }
    packets = Packets();
    ASSERT_EQ(packets.size(), 3u);
    // The audio clock lags by one frame as the video clock does, so the first 20 ms step appears
    // in the third packet.
    EXPECT_EQ(packets[1].nTime - packets[0].nTime, 0u);
    EXPECT_EQ(packets[2].nTime - packets[1].nTime, 160u);

    // Two custom bytes before every video packet; one call per frame with the all-output flag.
    rtp.nCustomLen = 2;
    rtp.nAllOutputFlag = 1;
    Apply();
    sink.calls.clear();
    const Bytes big = Nal(0x65, 4000);
    PackageFrame f = VideoFrame(big, 0, 200);
    ASSERT_EQ(PackageInputFrame(h, &f), 0);
    ASSERT_EQ(sink.calls.size(), 1u);
    const Bytes& all = sink.calls[0];
    size_t pos = 0, nPackets = 0;
    // Walks the joined packets by their prefixes: 2 custom bytes, 2 bytes of length, then n bytes.
    // A wrong length would make the next custom bytes mismatch or the end be missed.
    while (pos < all.size()) {
        ASSERT_LE(pos + 4, all.size());
        EXPECT_EQ(all[pos], 0xC1);
        EXPECT_EQ(all[pos + 1], 0xC2);
        size_t n = size_t(all[pos + 2] << 8 | all[pos + 3]);
        // The packet limit takes in the custom bytes and the prefix, not just the RTP packet.
        EXPECT_LE(n + 4, 1000u);
        pos += 4 + n;
        ++nPackets;
    }
    EXPECT_EQ(pos, all.size());
    // A packet has room for 1000 - 4 - 12 - 2 = 982 bytes of the unit. Four hold 3928 of the 3999
    // bytes after the NAL header, so a fifth is needed.
    EXPECT_EQ(nPackets, 5u);
}

namespace {

using Kavro::StreamPackage::CRtpPacket;

// A packer with fixed SSRCs, so two of them write the same bytes.
std::unique_ptr<CRtpPacket> MakePacker(CallSink* pSink, int nAllOutput, const Bytes& custom)
{
    PackageCreateParam param = {};
    param.pUserData = pSink;
    param.pfnOutput = &CallSink::Callback;
    auto p = std::make_unique<CRtpPacket>(PACKAGE_TYPE_RTP, &param);
    PackageRtpParam rtp = {};
    p->GetParam(&rtp);
    rtp.nSequence = 500;
    rtp.nSsrc = 0x11111111;
    rtp.nAudioSsrc = 0x22222222;
    rtp.nTimeStamp = 7000;
    rtp.nAudioSample = 44100;
    rtp.nPayloadType = 96;
    rtp.nAudioPayloadType = 97;
    rtp.nAllOutputFlag = nAllOutput;
    // An empty vector becomes a null pointer with length 0, so a caller may pass {} without
    // leaving a pointer to a temporary behind.
    rtp.pCustomData = custom.empty() ? nullptr : custom.data();
    rtp.nCustomLen = int32_t(custom.size());
    p->SetParam(rtp);
    return p;
}

} // namespace

TEST(RtpDirectTest, WritesTheCallersPacketAsInputFrameEmitsOrRefusesWhenTooSmall)
{
    Bytes aac(200, 0x33);
    aac[0] = 0xFF;
    aac[1] = 0xF1;
    Bytes mp3(400, 0x44);
    mp3[0] = 0xFF;
    mp3[1] = 0xFB;
    Bytes hevc = {0, 0, 0, 1, 0x26, 0x01};
    hevc.resize(3000, 0x5A);
    const Bytes h264 = Cat({Nal(0x67, 20), Nal(0x65, 5000)});
    const Bytes jpeg = Jpeg(true, 2500);
    const struct {
        const char* pName;
        PackageFrame frame;
        int nAllOutput;
        Bytes custom;
    } cases[] = {
        {"h264 fu-a", VideoFrame(h264, 0, 40, 4), 0, {}},
        {"h264 one call with custom bytes", VideoFrame(h264, 0, 40, 4), 1, {0xC1, 0xC2}},
        {"h265 fu", VideoFrame(hevc, 0, 40, 12), 0, {}},
        {"jpeg with restart header", VideoFrame(jpeg, 0, 40, 3), 0, {}},
        {"jpeg with custom bytes", VideoFrame(jpeg, 0, 40, 3), 0, {0xC1, 0xC2}},
        {"aac", AudioFrame(aac, 40, 26, 44100), 0, {}},
        {"mpeg audio", AudioFrame(mp3, 40, 31, 44100), 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        CallSink ref, sink;
        // Two packers with equal state: a sets the expected bytes through InputFrame, and b has to
        // produce the same through InputFramePacket.
        auto a = MakePacker(&ref, c.nAllOutput, c.custom);
        auto b = MakePacker(&sink, c.nAllOutput, c.custom);
        ASSERT_EQ(a->InputFrame(&c.frame, 0), 0);
        Bytes all;
        for (const Bytes& call : ref.calls)
            all.insert(all.end(), call.begin(), call.end());
        ASSERT_GT(ref.calls.size(), 0u);
        // The caller's memory, with a guard after the room it offers.
        Bytes mem(all.size() + 16, 0xEE);
        {
            // One byte less than needed. The vector owns the memory, so the packet gets an empty
            // free procedure.
            Kavro::Memory::CPacket small(mem.data(), all.size() - 1,
                                         Kavro::Memory::PacketFreeProc());
            EXPECT_EQ(b->InputFramePacket(&c.frame, small), 3);
            EXPECT_EQ(small.size(), all.size() - 1);
        }
        EXPECT_TRUE(sink.calls.empty());
        // 17 bytes are the one withheld from the packet and the 16 of the guard.
        EXPECT_EQ(Bytes(mem.begin() + long(all.size() - 1), mem.end()), Bytes(17, 0xEE));
        // Exactly the room: the same bytes and calls; the refusal spent no sequence number.
        Kavro::Memory::CPacket packet(mem.data(), all.size(), Kavro::Memory::PacketFreeProc());
        ASSERT_EQ(b->InputFramePacket(&c.frame, packet), 0);
        EXPECT_EQ(packet.size(), all.size());
        EXPECT_EQ(Bytes(mem.begin(), mem.begin() + long(all.size())), all);
        // Comparing the lists of calls also checks their boundaries: packing into the caller's
        // packet still reports the output through the callback, in the same portions.
        EXPECT_EQ(sink.calls, ref.calls);
        EXPECT_EQ(mem[all.size()], 0xEE);
    }
}

TEST(RtpDirectTest, RefusalsAndClockAdvance)
{
    CallSink sink;
    auto p = MakePacker(&sink, 0, {});
    const Bytes unit = Nal(0x41, 100);
    PackageFrame f = VideoFrame(unit, 1, 40);
    Kavro::Memory::CPacket packet(4096);
    Kavro::Memory::CPacket empty;
    // A packet without room and a null frame both return 3, while a codec that cannot be packed
    // this way returns 5.
    EXPECT_EQ(p->InputFramePacket(&f, empty), 3);
    EXPECT_EQ(p->InputFramePacket(nullptr, packet), 3);
    PackageFrame odd = VideoFrame(unit, 1, 40, 10);
    EXPECT_EQ(p->InputFramePacket(&odd, packet), 5);
    EXPECT_TRUE(sink.calls.empty());

    // Packed into the caller's packet the clocks skip the large-gap check, and
    // audio multiplies by the clock before dividing: 20 ms at 44100 Hz is 882.
    const Bytes pcm(160, 0xD5);
    const struct {
        // The third gap, 5000 ms, is worth 450000 ticks when taken in full and 3600 when counted
        // as 40 ms. For audio, InputFrame divides first: 44100 / 1000 = 44, times 20 is 880.
        bool bDirect;
        std::vector<uint32_t> video, audio;
    } cases[] = {
        {false, {7000, 7000, 7000 + 3600, 7000 + 2 * 3600}, {0, 0, 880}},
        {true, {7000, 7000, 7000 + 3600, 7000 + 3600 + 450000}, {0, 0, 882}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bDirect);
        CallSink out;
        auto packer = MakePacker(&out, 0, {});
        auto input = [&](const PackageFrame& frame) {
            // One packet serves all the frames, so its size is set back to the full capacity
            // before each input, whatever the last call left.
            packet.setSize(packet.capacity());
            return c.bDirect ? packer->InputFramePacket(&frame, packet)
                             : packer->InputFrame(&frame, 0);
        };
        for (uint32_t t : {40u, 80u, 5080u, 5120u}) {
            PackageFrame v = VideoFrame(unit, 1, t);
            ASSERT_EQ(input(v), 0);
        }
        for (uint32_t t : {20u, 40u, 60u}) {
            PackageFrame a = AudioFrame(pcm, t, 14, 44100);
            ASSERT_EQ(input(a), 0);
        }
        // Four video and three audio frames, each small enough for one packet, in that order;
        // index 4 is therefore the first audio packet.
        ASSERT_EQ(out.calls.size(), 7u);
        for (size_t i = 0; i < 7; ++i) {
            SCOPED_TRACE(i);
            RtpView v = ParseRtp(out.calls[i], 2);
            EXPECT_EQ(v.nTime, i < 4 ? c.video[i] : c.audio[i - 4]);
        }
    }
}

namespace {

// An even port whose pair (RTP, RTCP) is free on the loopback address now.
int FreePortPair()
{
    // Port 0 lets the system pick a free port, which getsockname reads back. This socket must be
    // closed before the pair is probed, or it would block its own port.
    for (int nTry = 0; nTry < 50; ++nTry) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
        close(s);
        // Clearing the lowest bit turns 40001 into 40000, a port the system did not offer. Both
        // halves of the pair are therefore bound below to see whether they are free.
        int port = ntohs(a.sin_port) & ~1;
        if (port < 1024 || port > 65000)
            continue;
        bool bFree = true;
        for (int p : {port, port + 1}) {
            int t = socket(AF_INET, SOCK_DGRAM, 0);
            a.sin_port = htons(static_cast<uint16_t>(p));
            if (bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
                bFree = false;
            close(t);
        }
        if (bFree)
            return port;
    }
    return -1;
}

// True once something listens on the UDP port (from /proc/net/udp).
bool UdpPortBound(int port)
{
    std::ifstream f("/proc/net/udp");
    std::string line;
    // Port 40000 gives ":9C40 ", six characters and the terminator. The local address stands near
    // the start of a line, so the limit of 20 keeps a remote port from matching.
    char want[8];
    snprintf(want, sizeof want, ":%04X ", port);
    while (std::getline(f, line))
        if (line.find(want) != std::string::npos && line.find(want) < 20)
            return true;
    return false;
}

// The flags tell how far the run got. nExit stays -1 when the process was killed by a signal or
// did not end in time, and errors holds what it wrote to stderr.
struct Received {
    bool bStarted = false, bBound = false, bExited = false;
    int nExit = -1;
    std::string errors;
};

// Starts ffmpeg on the SDP, waits until it listens, sends the packets (each
// call one datagram) paced per frame, and waits for it to decode nFrames.
Received SendToFfmpeg(const std::string& sdp, const std::string& errPath, int port,
                      const std::vector<std::vector<Bytes>>& frames, int nFrames)
{
    Received r;
    // The whitelist lets the SDP, itself a file, open RTP over UDP. With the log level at error, a
    // run without problems leaves stderr empty, which the test relies on.
    std::vector<std::string> args = {
        "ffmpeg",   "-nostdin", "-v", "error", "-protocol_whitelist", "file,udp,rtp",
        "-threads", "1",        "-i", sdp,     "-frames:v",           std::to_string(nFrames),
        "-f",       "null",     "-"};
    // The pointers refer to the strings in args, so args must be complete by now and must not
    // change before the spawn. The list has to end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Spawned, not forked: the copy of a process with other threads may wait
    // for ever on a lock one of them held.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, with 0 for success. Otherwise there is no
    // child to wait for and bStarted stays false.
    const int nSpawn = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (nSpawn != 0)
        return r;
    r.bStarted = true;
    // One deadline covers both waits. If the port is not bound in time, nothing is sent, the loop
    // for the exit does not run and the process is killed.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(r.bBound = UdpPortBound(port)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (r.bBound) {
        // Datagrams sent before ffmpeg listens would be lost, so sending starts after the port has
        // shown up as bound.
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        for (const auto& packets : frames) {
            for (const Bytes& p : packets)
                sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            std::this_thread::sleep_for(
                std::chrono::milliseconds(3)); // pacing, so the socket buffer keeps up
        }
        close(s);
    }
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        // WNOHANG returns at once while the process is running, so the loop can watch the
        // deadline.
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            r.bExited = true;
            r.nExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!r.bExited) {
        kill(pid, SIGKILL);
        // Even a killed child must be waited for, or it would remain as a zombie.
        waitpid(pid, &status, 0);
    }
    // Read after the process has ended, so the error output is complete.
    std::ifstream e(errPath);
    std::stringstream ss;
    ss << e.rdbuf();
    r.errors = ss.str();
    return r;
}

// Packs the frames and returns every frame's packets with the length prefix removed.
std::vector<std::vector<Bytes>> PackForUdp(const std::vector<PackageFrame>& frames,
                                           int nPayloadType)
{
    CallSink sink;
    PackageCreateParam param = {};
    param.pUserData = &sink;
    param.pfnOutput = &CallSink::Callback;
    // One handle packs all the frames, so sequence numbers and time stamps run on from frame to
    // frame as a receiver expects.
    PackageHandle h = PackageCreate(PACKAGE_TYPE_RTP, &param);
    EXPECT_NE(h, nullptr);
    PackageRtpParam rtp = {};
    int n = sizeof rtp;
    // The function returns a value, so it cannot use the ASSERT macros, which return without one.
    EXPECT_EQ(PackageGetRtpParam(h, 0, &rtp, &n), 0);
    rtp.nPayloadType = nPayloadType;
    rtp.nMaxPacketLen = 1400;
    EXPECT_EQ(PackageSetRtpParam(h, 0, &rtp, sizeof rtp), 0);
    std::vector<std::vector<Bytes>> out;
    for (const auto& f : frames) {
        sink.calls.clear();
        EXPECT_EQ(PackageInputFrame(h, &f), 0);
        std::vector<Bytes> packets;
        for (const Bytes& c : sink.calls) {
            // Codec 3, JPEG, has no length prefix when there are no custom bytes. With a prefix
            // left in, the datagram would not begin with the RTP header.
            bool bPrefixed = f.nEncodeType != 3;
            packets.emplace_back(c.begin() + (bPrefixed ? 2 : 0), c.end());
        }
        out.push_back(packets);
    }
    PackageDestroy(h);
    return out;
}

} // namespace

TEST(RtpPacketMediaTest, H264AndJpegDecodeFromLoopbackUdp)
{
    if (!KavroTest::haveProgram("ffmpeg"))
        GTEST_SKIP() << "no ffmpeg";
    // The access unit delimiters give SplitAudUnits its cut points, and without B-frames the
    // decoding order is also the display order.
    std::string h264 = KavroTest::makeMedia(
        "mkv_4s_aud.h264",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v", "libx264", "-bf",
         "0", "-g", "25", "-x264-params", "aud=1", "-pix_fmt", "yuv420p", "-f", "h264"});
    // RTP carries no Huffman tables for JPEG, so the pictures must use the default ones. Both
    // quantization matrices are written even when they are equal.
    std::string mjpeg = KavroTest::makeMedia(
        "rtp_60.mjpeg", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-frames:v", "60",
                         "-c:v", "mjpeg", "-huffman", "default", "-force_duplicated_matrix", "1",
                         "-pix_fmt", "yuvj420p", "-f", "mjpeg"});
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(mjpeg.empty());
    auto video = SplitAudUnits(KavroTest::readFile(h264));
    auto pictures = SplitJpegPictures(KavroTest::readFile(mjpeg));
    ASSERT_GE(video.size(), 60u);
    ASSERT_EQ(pictures.size(), 60u);

    KavroTest::TempDir dir("pkgrtp");
    const struct {
        const char* pName;
        int nEncodeType;
        int nPayloadType;
        // The receiver learns the format from these lines. Packetization mode 1 permits the FU-A
        // fragments that the packer makes from large units.
        const char* pRtpMap;
    } cases[] = {{"h264", 4, 96, "a=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1\n"},
                 {"jpeg", 3, 26, "a=rtpmap:26 JPEG/90000\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        std::vector<PackageFrame> frames;
        for (size_t k = 0; k < 60; ++k) {
            const Bytes& data = c.nEncodeType == 4 ? video[k].first : pictures[k];
            // The frame type is 0 for key frames and for all JPEG pictures, and 1 for other H.264
            // frames. Steps of 40 ms match the 25 frames per second of the source.
            frames.push_back(VideoFrame(data, c.nEncodeType == 4 && !video[k].second ? 1 : 0,
                                        uint32_t(40 + 40 * k), c.nEncodeType));
        }
        std::vector<std::vector<Bytes>> packets = PackForUdp(frames, c.nPayloadType);
        int port = FreePortPair();
        ASSERT_GT(port, 0);
        std::string sdp = dir.file(std::string(c.pName) + ".sdp");
        {
            // The block closes the file, so the SDP is fully written before ffmpeg opens it.
            std::ofstream f(sdp);
            f << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=test\nc=IN IP4 127.0.0.1\nt=0 0\nm=video "
              << port << " RTP/AVP " << c.nPayloadType << "\n"
              << c.pRtpMap;
        }
        // The last pictures wait for packets that never come: ask for fewer than were sent.
        Received r = SendToFfmpeg(sdp, dir.file(std::string(c.pName) + ".err"), port, packets, 40);
        ASSERT_TRUE(r.bStarted);
        EXPECT_TRUE(r.bBound);
        EXPECT_TRUE(r.bExited) << r.errors;
        EXPECT_EQ(r.nExit, 0) << r.errors;
        // ffmpeg can exit with 0 after decoding damaged data, so the empty error output is what
        // shows that the packets were put together correctly.
        EXPECT_EQ(r.errors, "");
    }
}
