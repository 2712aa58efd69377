// RTP audio: AAC and MPEG audio frames longer than a packet, cut by our
// packer (each fragment with its payload header) and joined again by the
// parser; the channel values and the payload types set through the C
// interface reach the audio frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "StreamAnalzyer/ContainerTestSupport.h"
#include "StreamAnalzyer/RTP/RtpTestSupport.h"
#include "StreamAnalzyer/StreamParser.h"
#include "common/TestMedia.h"
#include "package/StreamPackage.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

// Sends audio through the packer and back through the parser, and also feeds the parser packets
// written by hand. PackAudio collects the packer's output in an Output and splits it into RTP
// packets; the first test checks their payload headers, parses them with ParseThroughApi and lets
// a decoder judge the result. The other two tests build packets with RtpPacket, so that they can
// leave out a sequence number or write a wrong offset. The payload type and codec in
// RtpParserParam must agree with those of the packets.
typedef std::vector<uint8_t> Bytes;

struct Output {
    Bytes bytes;
    // Appends to what is already there, so the length prefixes and packets of all calls lie one
    // behind the other for PackAudio to split. pUser must be the Output given as pUserData.
    static void Callback(PackageOutputData* pData, void* pUser)
    {
        Bytes& b = static_cast<Output*>(pUser)->bytes;
        b.insert(b.end(), pData->pData, pData->pData + pData->nDataLen);
    }
};

// The frames through our packer (packets of at most nMaxPacket bytes), as
// RTP packets: the packer's 2-byte lengths taken off.
std::vector<Bytes> PackAudio(const std::vector<Bytes>& frames, int nEncodeType, int nSampleRate,
                             int nMaxPacket)
{
    Output out;
    PackageCreateParam create = {};
    create.pUserData = &out;
    create.pfnOutput = &Output::Callback;
    PackageHandle h = PackageCreate(PACKAGE_TYPE_RTP, &create);
    EXPECT_NE(nullptr, h);
    std::vector<Bytes> packets;
    if (h == nullptr)
        return packets;
    PackageRtpParam rtp = {};
    int nSize = sizeof(rtp);
    // The current values are read first so that setting the parameters changes only the three
    // fields below.
    EXPECT_EQ(0, PackageGetRtpParam(h, 0, &rtp, &nSize));
    rtp.nMaxPacketLen = nMaxPacket;
    rtp.nAudioSample = nSampleRate;
    rtp.nAudioPayloadType = 97;
    EXPECT_EQ(0, PackageSetRtpParam(h, 0, &rtp, sizeof(rtp)));
    uint32_t nTime = 0;
    for (const Bytes& frame : frames) {
        PackageFrame f;
        std::memset(&f, 0, sizeof(f));
        f.nStructSize = PACKAGE_FRAME_SIZE;
        f.pData = frame.data();
        f.nDataLen = static_cast<uint32_t>(frame.size());
        f.nFrameType = PACKAGE_FRAME_AUDIO;
        f.nEncodeType = nEncodeType;
        f.nTimeStamp = nTime;
        f.nSamplesPerSec = nSampleRate;
        f.nBitsPerSample = 16;
        f.nChannels = 2;
        EXPECT_EQ(0, PackageInputFrame(h, &f));
        nTime += 24;
    }
    // The handle holds the address of out, so it is destroyed while out still exists.
    PackageDestroy(h);
    // Each packet has a big-endian length in front: 0x00, 0xC8 means 200 bytes, and the next
    // length is 202 bytes further on. A packet cut short at the end is left out.
    for (size_t nAt = 0; nAt + 2 <= out.bytes.size();) {
        const size_t nLen = (out.bytes[nAt] << 8) | out.bytes[nAt + 1];
        if (nAt + 2 + nLen > out.bytes.size())
            break;
        packets.emplace_back(out.bytes.begin() + nAt + 2, out.bytes.begin() + nAt + 2 + nLen);
        nAt += 2 + nLen;
    }
    return packets;
}

} // namespace

TEST(RTPAudio, FramesLongerThanAPacketArriveWhole)
{
    // AAC in ADTS frames (each cut at its 13-bit length) and MPEG-1 layer II
    // frames of 576 bytes (192 kbit/s at 48 kHz).
    const std::string aacPath = makeMedia(
        "rtp_frag.aac", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1",
                         "-ac", "2", "-c:a", "aac", "-b:a", "192k", "-f", "adts"});
    const std::string mp2Path = makeMedia(
        "rtp_frag.mp2", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "1",
                         "-ac", "2", "-c:a", "mp2", "-b:a", "192k", "-f", "mp2"});
    ASSERT_FALSE(aacPath.empty());
    ASSERT_FALSE(mp2Path.empty());
    std::vector<Bytes> aacFrames;
    const Bytes aac = readFile(aacPath);
    for (size_t nAt = 0; nAt + 7 <= aac.size();) {
        // The length is spread over three bytes: the low 2 bits of byte 3, all of byte 4 and the
        // top 3 bits of byte 5. 0x80, 0x40, 0x3F gives 0 + 512 + 1 = 513, the 7 header bytes
        // included. The check for at least 7 also keeps the loop moving.
        const size_t nLen = ((aac[nAt + 3] & 3) << 11) | (aac[nAt + 4] << 3) | (aac[nAt + 5] >> 5);
        ASSERT_EQ(0xFF, aac[nAt]);
        ASSERT_GE(nLen, 7u);
        aacFrames.emplace_back(aac.begin() + nAt, aac.begin() + nAt + nLen);
        nAt += nLen;
    }
    std::vector<Bytes> mp2Frames;
    const Bytes mp2 = readFile(mp2Path);
    // 144 * 192000 / 48000 is 576 without a remainder, so no frame is padded and fixed steps find
    // them all.
    for (size_t nAt = 0; nAt + 576 <= mp2.size(); nAt += 576)
        mp2Frames.emplace_back(mp2.begin() + nAt, mp2.begin() + nAt + 576);

    struct Case {
        const char* name;
        int nEncodeType;
        const std::vector<Bytes>* pFrames;
        size_t nHeaderLen; // frame bytes the parser gives anew
    };
    const Case cases[] = {
        {"AAC", ENCODE_AUDIO_AAC, &aacFrames, 7},
        {"MPEG audio", ENCODE_AUDIO_MPEG, &mp2Frames, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Bytes>& frames = *c.pFrames;
        ASSERT_GT(frames.size(), 10u);
        // Of 200 bytes at most 184 are left for the frame after 12 bytes of RTP header and 4 of
        // payload header, so 576 bytes need at least four packets.
        const std::vector<Bytes> packets = PackAudio(frames, c.nEncodeType, 48000, 200);
        ASSERT_GT(packets.size(), 2 * frames.size()) << "frames longer than a packet";
        // Every packet carries its payload header.
        size_t nOffset = 0;
        size_t nFrame = 0;
        for (const Bytes& p : packets) {
            ASSERT_GT(p.size(), 16u);
            const uint8_t* pPayload = p.data() + 12;
            if (c.nEncodeType == ENCODE_AUDIO_AAC) {
                // 0x0010 says that 16 bits of unit header follow: 13 bits of size and 3 of index.
                // A unit of 505 bytes is sent as 505 << 3 = 0x0FC8. It is the size of the whole
                // unit, repeated in each fragment, without the ADTS header.
                EXPECT_EQ(0x00, pPayload[0]);
                EXPECT_EQ(0x10, pPayload[1]);
                EXPECT_EQ(frames[nFrame].size() - 7, size_t((pPayload[2] << 8 | pPayload[3]) >> 3));
            } else {
                EXPECT_EQ(0, pPayload[0] | pPayload[1]);
                // For MPEG audio the header holds the place of the fragment in its frame, which is
                // the sum of the fragments before it; nOffset is therefore raised only after this
                // check.
                EXPECT_EQ(nOffset, size_t(pPayload[2] << 8 | pPayload[3]));
            }
            nOffset += p.size() - 16;
            // The marker bit ends a frame, so by now the fragments must add up to all of it.
            if ((p[1] & 0x80) != 0) {
                EXPECT_EQ(frames[nFrame].size() - c.nHeaderLen, nOffset);
                nOffset = 0;
                ++nFrame;
            }
        }
        EXPECT_EQ(frames.size(), nFrame);

        RtpParserParam param = {};
        param.nPayloadType = 96;
        param.nEncodeType = ENCODE_VIDEO_H264;
        param.nAudioPayloadType = 97;
        param.nAudioEncodeType = c.nEncodeType;
        param.nAudioSample = 48000;
        param.nAudioChannels = 2;
        const std::vector<CopiedFrame> got = ParseThroughApi(packets, param);
        ASSERT_EQ(frames.size(), got.size());
        Bytes joined;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(FRAME_TYPE_AUDIO, got[i].info.nFrameType);
            EXPECT_EQ(static_cast<int>(i + 1), got[i].info.nSequence);
            ASSERT_EQ(frames[i].size(), got[i].body.size());
            // The ADTS header is written anew by the parser and may differ from the encoder's, so
            // the comparison starts behind it. The size check above keeps std::equal inside the
            // body.
            EXPECT_TRUE(std::equal(frames[i].begin() + c.nHeaderLen, frames[i].end(),
                                   got[i].body.begin() + c.nHeaderLen));
            joined.insert(joined.end(), got[i].body.begin(), got[i].body.end());
        }
        const std::string path = WriteMediaFile(
            c.nEncodeType == ENCODE_AUDIO_AAC ? "rtp_frag_joined.aac" : "rtp_frag_joined.mp2",
            joined);
        // Decoding also tests the new ADTS headers, which the comparison skipped.
        EXPECT_EQ("", decodeErrors(path));
        unlink(path.c_str());
    }
}

TEST(RTPAudio, FragmentsThatDoNotJoinAreDropped)
{
    // An AAC unit of 10 bytes in fragments of 4 and 6, one whose second
    // fragment is lost, and MPEG audio whose second fragment comes at the
    // wrong offset: only the whole frames go out.
    const Bytes au = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The header names the whole unit, not the fragment: 10 << 3 = 0x50 in both parts. One byte is
    // enough only for units of up to 31 bytes.
    auto aacPart = [&](size_t nFrom, size_t nLen) {
        Bytes p = {0x00, 0x10, 0x00, static_cast<uint8_t>(au.size() << 3)};
        p.insert(p.end(), au.begin() + nFrom, au.begin() + nFrom + nLen);
        return p;
    };
    RtpParserParam param = {};
    param.nPayloadType = 96;
    param.nEncodeType = ENCODE_VIDEO_H264;
    param.nAudioPayloadType = 97;
    param.nAudioEncodeType = ENCODE_AUDIO_AAC;
    param.nAudioSample = 8000;
    param.nAudioChannels = 1;
    // Packets 1 and 2 make a frame, 3 loses its partner 4, and 5 and 6 make the second frame. The
    // unit left open by 3 must not mix with 5.
    std::vector<CopiedFrame> got =
        ParseThroughApi({RtpPacket(97, false, 1, 0, aacPart(0, 4)), RtpPacket(97, true, 2, 0, aacPart(4, 6)),
                         RtpPacket(97, false, 3, 800, aacPart(0, 4)),
                         RtpPacket(97, false, 5, 1600, aacPart(0, 4)),
                         RtpPacket(97, true, 6, 1600, aacPart(4, 6))},
                        param);
    ASSERT_EQ(2u, got.size());
    for (const CopiedFrame& f : got) {
        ASSERT_EQ(17u, f.body.size());
        EXPECT_EQ(au, Bytes(f.body.begin() + 7, f.body.end()));
    }

    // MPEG-1 layer II, 32 kbit/s at 48 kHz: 96-byte frames.
    Bytes frame = {0xFF, 0xFD, 0x14, 0x00};
    frame.resize(96, 0x42);
    // nOffset is separate from nFrom so that a fragment can claim a wrong place.
    auto mpegPart = [&](size_t nFrom, size_t nLen, size_t nOffset) {
        Bytes p = {0, 0, static_cast<uint8_t>(nOffset >> 8), static_cast<uint8_t>(nOffset)};
        p.insert(p.end(), frame.begin() + nFrom, frame.begin() + nFrom + nLen);
        return p;
    };
    param.nAudioEncodeType = ENCODE_AUDIO_MPEG;
    // Packet 4 claims offset 40 when 50 bytes have arrived, so the frame of 3 and 4 is dropped.
    // Packet 5 holds a whole frame and must still come out. All five have the same time, which
    // gives no help in telling the frames apart.
    got = ParseThroughApi({RtpPacket(97, false, 1, 0, mpegPart(0, 50, 0)),
                           RtpPacket(97, true, 2, 0, mpegPart(50, 46, 50)),
                           RtpPacket(97, false, 3, 0, mpegPart(0, 50, 0)),
                           RtpPacket(97, true, 4, 0, mpegPart(50, 46, 40)),
                           RtpPacket(97, true, 5, 0, mpegPart(0, 96, 0))},
                          param);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(frame, got[0].body);
    EXPECT_EQ(frame, got[1].body);
}

TEST(RTPAudio, ParametersReachAudioFrames)
{
    // Channel id, count and the discard flag set with the other values.
    struct Case {
        const char* name;
        // In the second case the video values stay 0, the same number as the audio payload type,
        // and the packets must still be taken as audio.
        int nVideoPayloadType, nVideoEncodeType, nAudioPayloadType, nAudioEncodeType;
    };
    const Case cases[] = {
        {"A-law beside H.264", 96, ENCODE_VIDEO_H264, 8, ENCODE_AUDIO_G711A},
        {"mu-law alone on payload type 0", 0, 0, 0, ENCODE_AUDIO_G711U},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpParserParam param = {};
        param.nPayloadType = c.nVideoPayloadType;
        param.nEncodeType = c.nVideoEncodeType;
        param.nAudioPayloadType = c.nAudioPayloadType;
        param.nAudioEncodeType = c.nAudioEncodeType;
        param.nAudioSample = 8000;
        param.nAudioChannels = 1;
        param.nChannelId = 3;
        param.nChannelCount = 4;
        param.nDiscardFlag = 1;
        // One byte per sample: 160 bytes are 20 ms at 8000 Hz, and the RTP times below grow by 160
        // per packet.
        const Bytes samples(160, 0x55);
        // Packet 3 is lost: with the discard flag its successor goes.
        const std::vector<CopiedFrame> got = ParseThroughApi(
            {RtpPacket(c.nAudioPayloadType, false, 1, 0, samples),
             RtpPacket(c.nAudioPayloadType, false, 2, 160, samples),
             RtpPacket(c.nAudioPayloadType, false, 4, 480, samples),
             RtpPacket(c.nAudioPayloadType, false, 5, 640, samples)},
            param);
        ASSERT_EQ(3u, got.size());
        for (const CopiedFrame& f : got) {
            EXPECT_EQ(FRAME_TYPE_AUDIO, f.info.nFrameType);
            EXPECT_EQ(c.nAudioEncodeType, f.info.nEncodeType);
            EXPECT_EQ(3, f.info.byStreamIndex);
            EXPECT_EQ(4, f.info.byStreamCount);
            EXPECT_EQ(samples, f.body);
        }
        // 640 ticks at 8 kHz are 80 ms. This shows that the third frame is packet 5 and that
        // packet 4, at 60 ms, was the one dropped.
        EXPECT_EQ(640 / 8, got[2].info.nTimeStamp);
    }
}
