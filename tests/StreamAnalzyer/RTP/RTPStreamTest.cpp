// CRTPStream: packets sent by ffmpeg's RTP muxer on loopback (H.264 with
// STAP-A and FU-A, AAC with one access unit per packet) give every frame and
// decode like the source; hand-made packets for the containers' rules,
// short payloads, losses, caps and parameters.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "StreamAnalzyer/ContainerTestSupport.h"
#include "StreamAnalzyer/RTP/RtpTestSupport.h"
#include "StreamAnalzyer/RTP/RTPStream.h"
#include "StreamAnalzyer/StreamParser.h"
#include "StreamAnalzyer/StreamTypeDetector.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

// Tests CRTPStream by two routes. In the first, ffmpeg streams a generated file to a loopback
// socket, CaptureRtp keeps the datagrams, ParseThroughApi turns them into frames through the C
// interface, and the frames' bytes are joined to a file whose decoded MD5 lines must match the
// source. In the second, RtpPacket builds packets by hand and Feed passes them straight to a
// parser object, so a test can check bodies, results and parameters exactly. Parser state lives in
// the CRTPStream object, so order matters: encode and payload types are set before packets go in,
// and later Feed calls continue where earlier ones stopped.
typedef std::vector<uint8_t> Bytes;

// Runs ffmpeg with the arguments and "-f rtp udp://127.0.0.1:<port>" while
// a thread keeps every datagram that reaches the port.
std::vector<Bytes> CaptureRtp(const std::vector<std::string>& args)
{
    // The reader thread alone appends to this vector until join, after which this function may use
    // it. If no socket can be opened or bound, it comes back empty and the callers' count checks
    // fail.
    std::vector<Bytes> packets;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return packets;
    const int nBuffer = 4 * 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nBuffer, sizeof(nBuffer));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t nAddrLen = sizeof(addr);
    // The port in addr is still zero, so bind lets the system choose a free one and getsockname
    // writes it back for the ffmpeg URL below. Binding comes before ffmpeg starts, so that its
    // first packets find an open port.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &nAddrLen) != 0) {
        close(fd);
        return packets;
    }
    std::atomic<bool> bSenderDone(false);
    std::thread reader([&] {
        // No UDP payload reaches 65536 bytes, so recv never cuts a datagram short.
        Bytes buffer(65536);
        int nIdle = 0;
        // After the sender ends, half a second of silence ends the capture.
        while (!bSenderDone || nIdle < 5) {
            pollfd p = {fd, POLLIN, 0};
            // The 100 ms limit makes the thread look at bSenderDone again even when nothing
            // arrives; without it the last wait would never end. Timeouts count only once the
            // sender is done, and five in a row make up the half second.
            if (poll(&p, 1, 100) <= 0) {
                if (bSenderDone)
                    ++nIdle;
                continue;
            }
            nIdle = 0;
            const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
            if (n > 0)
                packets.emplace_back(buffer.begin(), buffer.begin() + n);
        }
    });
    // With -re ffmpeg reads its input at the native frame rate instead of as fast as it can, which
    // keeps the datagrams from overrunning the socket. -nostdin keeps it from reading the test's
    // terminal.
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-re"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(),
                {"-f", "rtp", "udp://127.0.0.1:" + std::to_string(ntohs(addr.sin_port))});
    // runProcess must return before the flag is set, since the flag tells the reader that no more
    // packets will be sent.
    const int nExit = runProcess(argv).exitCode;
    bSenderDone = true;
    // The join comes before close because the reader still polls this descriptor, and before the
    // return because it still appends to packets.
    reader.join();
    close(fd);
    // This is an EXPECT because gtest's ASSERT macros need a function that returns void.
    EXPECT_EQ(0, nExit);
    return packets;
}

// The decoded frames' MD5 lines of an ADTS file (comments left out).
std::vector<std::string> FrameMd5Lines(const std::string& path)
{
    std::vector<std::string> lines;
    const std::string out = DecodedMd5(path, {"-f", "aac"}, {"-f", "framemd5"});
    size_t nAt = 0;
    while (nAt < out.size()) {
        size_t nEnd = out.find('\n', nAt);
        // A last line without a newline ends at the end of the text; nAt then becomes size + 1 and
        // the loop stops.
        if (nEnd == std::string::npos)
            nEnd = out.size();
        const std::string line = out.substr(nAt, nEnd - nAt);
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
        nAt = nEnd + 1;
    }
    return lines;
}

// Feeds the packets to a parser directly, one pass each; returns the frames.
std::vector<CopiedFrame> Feed(CRTPStream* pParser, const std::vector<Bytes>& packets,
                              std::vector<int>* pResults = nullptr)
{
    // The input buffer and the sink are new for each call, while the parser belongs to the caller
    // and keeps its half-built frame between calls.
    CLogicData data;
    EXPECT_EQ(0, data.Init());
    CCopySink sink;
    for (const Bytes& p : packets) {
        // The parser works on a private copy, so the caller's packets stay unchanged, and the copy
        // lives until the ParseData that reads it has returned.
        Bytes copy = p;
        EXPECT_EQ(0, data.SetData(copy.data(), static_cast<int>(copy.size())));
        const int nResult = pParser->ParseData(&data, &sink);
        if (pResults != nullptr)
            pResults->push_back(nResult);
    }
    // A member of a local object is not moved on return by itself; without std::move all frame
    // bodies would be copied.
    return std::move(sink.frames);
}

std::unique_ptr<CRTPStream> VideoParser(int nEncodeType, int nPayloadType = 96)
{
    std::unique_ptr<CRTPStream> p(new CRTPStream());
    p->SetParam("rtp_payload_type", nPayloadType, 0);
    p->SetParam("rtp_encode_type", nEncodeType, 0);
    return p;
}

} // namespace

TEST(RTPStream, H264FromFfmpegGivesEveryPicture)
{
    const std::string source = makeMedia(
        "rtp_src.h264", {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-t", "1.2", "-c:v",
                         "libx264", "-g", "10", "-bf", "0", "-pix_fmt", "yuv420p", "-f", "h264"});
    ASSERT_FALSE(source.empty());
    const std::vector<Bytes> packets = CaptureRtp({"-f", "h264", "-i", source, "-c", "copy"});
    int nFuA = 0;
    int nStapA = 0;
    for (const Bytes& p : packets) {
        // The low seven bits of byte 1 are the payload type, under the marker bit. Byte 12 is the
        // first after the fixed header, and its low five bits are the NAL unit type: 0x7C & 0x1F =
        // 28 is a FU-A, 0x18 = 24 a STAP-A.
        if (p.size() > 12 && (p[1] & 0x7F) == 96) {
            nFuA += (p[12] & 0x1F) == 28;
            nStapA += (p[12] & 0x1F) == 24;
        }
    }
    // Without these two checks the test could pass on single-unit packets alone and never reach
    // the code that splits or joins units.
    EXPECT_GT(nFuA, 0);
    EXPECT_GT(nStapA, 0);

    RtpParserParam param = {};
    param.nPayloadType = 96;
    param.nEncodeType = ENCODE_VIDEO_H264;
    param.nDeinterlace = 1;
    const std::vector<CopiedFrame> frames = ParseThroughApi(packets, param);
    ASSERT_EQ(30u, frames.size());
    Bytes joined;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameInfo& f = frames[i].info;
        EXPECT_EQ(FRAME_TYPE_VIDEO, f.nFrameType);
        EXPECT_EQ(STREAM_TYPE_RTP, f.nStreamType);
        EXPECT_EQ(ENCODE_VIDEO_H264, f.nEncodeType);
        EXPECT_EQ(static_cast<int>(i + 1), f.nSequence);
        // Time stamps count from the first frame in milliseconds. On the 90 kHz video clock one
        // picture lasts 3600 ticks, so 3600 / 90 = 40.
        EXPECT_EQ(static_cast<int>(i * 40), f.nTimeStamp);
        EXPECT_EQ(1, f.nDeinterlace);
        EXPECT_EQ(i % 10 == 0, f.nFrameSubType == FRAME_SUBTYPE_I) << i;
        joined.insert(joined.end(), frames[i].body.begin(), frames[i].body.end());
    }
    EXPECT_EQ(640, frames[0].info.nWidth);

    // Cut and changed copies of the packets parse without harm.
    std::mt19937 rng(7);
    // The fixed seed makes a failing round repeatable. About a quarter of the packets are cut to a
    // random length, possibly zero, and about a third of those not empty get one random byte among
    // their first 20, where the headers are. Nothing is asked of the resulting frames.
    for (int nRun = 0; nRun < 20; ++nRun) {
        std::vector<Bytes> damaged = packets;
        for (Bytes& p : damaged) {
            if (rng() % 4 == 0)
                p.resize(rng() % (p.size() + 1));
            if (!p.empty() && rng() % 3 == 0)
                p[rng() % std::min<size_t>(p.size(), 20)] = static_cast<uint8_t>(rng());
        }
        ParseThroughApi(damaged, param);
    }

    const std::string joinedPath = WriteMediaFile("rtp_joined.h264", joined);
    // Decoded pictures are compared, not file bytes, so a different start code length in the
    // rebuilt stream does not count as a difference. The check for an empty text keeps two failed
    // decodes from passing as equal.
    const std::string expected = DecodedMd5(source, {"-f", "h264"}, {"-f", "framemd5"});
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, DecodedMd5(joinedPath, {"-f", "h264"}, {"-f", "framemd5"}));
    unlink(joinedPath.c_str());
}

TEST(RTPStream, AacFromFfmpegDecodesLikeTheSource)
{
    // The RTP muxer needs the configuration up front: the source is MP4.
    const std::string source =
        makeMedia("rtp_src.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                                  "1", "-ac", "2", "-c:a", "aac", "-f", "mp4"});
    ASSERT_FALSE(source.empty());
    // A zero max_delay keeps the muxer from gathering several access units in one packet.
    const std::vector<Bytes> packets = CaptureRtp({"-i", source, "-c", "copy", "-max_delay", "0"});
    RtpParserParam param = {};
    // ffmpeg sends its one stream with payload type 97 for AAC.
    param.nPayloadType = 96;
    // The video settings are filled in too, but no packet with type 96 comes here; the audio
    // payload type 97 is what leads these packets to the AAC settings.
    param.nEncodeType = ENCODE_VIDEO_H264;
    param.nAudioPayloadType = 97;
    param.nAudioEncodeType = ENCODE_AUDIO_AAC;
    param.nAudioSample = 44100;
    param.nAudioChannels = 2;
    const std::vector<CopiedFrame> frames = ParseThroughApi(packets, param);
    // The muxer holds each frame back until the next one comes, and never
    // sends the last.
    const std::vector<ProbePacket> sourcePackets = ProbePackets(source);
    // An ASSERT, because the loop reads sourcePackets at each frame's index.
    ASSERT_EQ(sourcePackets.size() - 1, frames.size());
    Bytes joined;
    for (size_t i = 0; i < frames.size(); ++i) {
        const CopiedFrame& f = frames[i];
        EXPECT_EQ(FRAME_TYPE_AUDIO, f.info.nFrameType);
        EXPECT_EQ(ENCODE_AUDIO_AAC, f.info.nEncodeType);
        EXPECT_EQ(44100, f.info.nSampleRate);
        EXPECT_EQ(2, f.info.nChannels);
        // An AAC frame holds 1024 samples, and the division drops the fraction: frame 1 is at
        // 1024000 / 44100 = 23 ms, frame 2 at 46 ms and frame 3 at 69 ms.
        EXPECT_EQ(static_cast<int>(i * 1024 * 1000 / 44100), f.info.nTimeStamp);
        // RTP carries bare access units; the seven bytes more are the ADTS header put in front of
        // each, which starts with the sync byte 0xFF.
        ASSERT_EQ(sourcePackets[i].nSize + 7, static_cast<int>(f.body.size()));
        EXPECT_EQ(0xFF, f.body[0]);
        joined.insert(joined.end(), f.body.begin(), f.body.end());
    }
    // The same frames copied to ADTS by ffmpeg decode to the same samples
    // (all but the last, which was not sent).
    const std::string copyPath = mediaDir() + "/tmp" + std::to_string(getpid()) + "_rtp_copy.aac";
    ASSERT_EQ(0, runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-c", "copy",
                             "-f", "adts", copyPath})
                     .exitCode);
    const std::string joinedPath = WriteMediaFile("rtp_joined.aac", joined);
    const std::vector<std::string> expected = FrameMd5Lines(copyPath);
    const std::vector<std::string> actual = FrameMd5Lines(joinedPath);
    ASSERT_EQ(frames.size(), actual.size());
    // The copy made by ffmpeg holds the frame that was never sent, hence one line more; the sizes
    // must fit before the lines are compared by index.
    ASSERT_EQ(expected.size(), actual.size() + 1);
    for (size_t i = 0; i < actual.size(); ++i)
        EXPECT_EQ(expected[i], actual[i]) << i;
    unlink(joinedPath.c_str());
    unlink(copyPath.c_str());
}

TEST(RTPStream, H264UnitsWaitForAPicture)
{
    // The NAL types are 7 for the parameter set 0x67, 8 for 0x68 and 5 for the IDR slice 0x65.
    const Bytes sps = {0x67, 0x42, 0, 0x1E};
    const Bytes pps = {0x68, 0xCE, 0x38};
    const Bytes idr = {0x65, 0x88, 0x84, 0x21};
    std::unique_ptr<CRTPStream> parser = VideoParser(ENCODE_VIDEO_H264);
    // Parameter sets closed by a marker wait; a FU-A without its start bit is
    // appended bare; a STAP-A whose second size runs past the packet stops there.
    const std::vector<CopiedFrame> frames = Feed(
        parser.get(),
        {RtpPacket(96, true, 1, 9000,
                   Bytes{0x18, 0, 4, 0x67, 0x42, 0, 0x1E, 0, 3, 0x68, 0xCE, 0x38, 0, 50, 0x65}),
         RtpPacket(96, false, 2, 9000, Bytes{0x7C, 0x85, 0x88}),
         RtpPacket(96, true, 3, 9000, Bytes{0x7C, 0x45, 0x84, 0x21}),
         RtpPacket(96, true, 4, 12600, Bytes{0x7C, 0x05, 0x77})});
    // Packet 1 gives two parameter sets, and its third size of 50 with one byte left ends the
    // split. In packets 2 and 3 the unit header is rebuilt from both FU bytes: (0x7C & 0xE0) |
    // (0x85 & 0x1F) = 0x65. The marker of packet 3 closes the one frame. Packet 4 also has a
    // marker but brings no picture start, so no second frame comes.
    ASSERT_EQ(1u, frames.size());
    Bytes expected = {0, 0, 0, 1};
    expected.insert(expected.end(), sps.begin(), sps.end());
    expected.insert(expected.end(), {0, 0, 0, 1});
    expected.insert(expected.end(), pps.begin(), pps.end());
    expected.insert(expected.end(), {0, 0, 0, 1});
    expected.insert(expected.end(), idr.begin(), idr.end());
    EXPECT_EQ(expected, frames[0].body);
    // The first packet's time stamp of 9000 is the zero point.
    EXPECT_EQ(0, frames[0].info.nTimeStamp);
}

TEST(RTPStream, BytesThatNeverCloseAFrameStayBounded)
{
    // Parameter sets only (no slice), and JPEG data without SOF0: nothing is
    // delivered while 18 MB pass; the frame that finally closes holds at
    // most the cap.
    const Bytes big(60000, 0x11);
    struct Case {
        int nEncodeType;
        Bytes payload;
        Bytes closing;
    };
    // 0x67 is a parameter set and not a slice, so the marker on each packet must not close a
    // frame. Each payload has 60001 bytes, and 300 of them make the 18 MB.
    Bytes spsPayload = {0x67};
    spsPayload.insert(spsPayload.end(), big.begin(), big.end());
    Bytes jpegPayload = {0xFF, 0xD8};
    jpegPayload.insert(jpegPayload.end(), big.begin(), big.end());
    // The closing payloads bring what was missing: an IDR slice for H.264, and for JPEG a SOF0
    // segment of a 16x16 picture with one component.
    const Case cases[] = {
        {ENCODE_VIDEO_H264, spsPayload, {0x65, 0x88, 0x84}},
        {ENCODE_VIDEO_MJPEG, jpegPayload, {0xFF, 0xC0, 0, 11, 8, 0, 16, 0, 16, 1, 1, 0x11, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nEncodeType);
        std::unique_ptr<CRTPStream> parser = VideoParser(c.nEncodeType);
        std::vector<Bytes> packets;
        for (int i = 0; i < 300; ++i)
            packets.push_back(RtpPacket(96, true, static_cast<uint16_t>(i), 0, c.payload));
        EXPECT_TRUE(Feed(parser.get(), packets).empty());
        // The same parser goes on with sequence number 300, right after 299, so no loss is seen
        // and the bytes still held join this frame.
        const std::vector<CopiedFrame> frames =
            Feed(parser.get(), {RtpPacket(96, true, 300, 0, c.closing)});
        ASSERT_EQ(1u, frames.size());
        EXPECT_LE(frames[0].body.size(), static_cast<size_t>(CRTPMediaContainer::kMaxFrameBytes));
        ASSERT_GE(frames[0].body.size(), c.closing.size());
        // The frame must end with the closing payload, so the cap may cost old bytes but never the
        // newest ones.
        EXPECT_TRUE(std::equal(c.closing.begin(), c.closing.end(),
                               frames[0].body.end() - c.closing.size()));
    }
}

TEST(RTPStream, JpegFrameNeedsAStartOfFrame)
{
    std::unique_ptr<CRTPStream> parser = VideoParser(ENCODE_VIDEO_MJPEG);
    parser->SetParam("rtp_frame_rate", 15, 0);
    const Bytes noSof = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2};
    // After the segment length and the precision come the height, 0x01E0 = 480, and the width,
    // 0x0280 = 640.
    const Bytes withSof = {0xFF, 0xC0, 0, 11, 8, 0x01, 0xE0, 0x02, 0x80, 3, 1, 0x22, 0, 0xFF, 0xD9};
    const std::vector<CopiedFrame> frames =
        Feed(parser.get(), {RtpPacket(96, true, 1, 0, noSof), RtpPacket(96, true, 2, 0, withSof)});
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(640, frames[0].info.nWidth);
    EXPECT_EQ(480, frames[0].info.nHeight);
    EXPECT_EQ(15, frames[0].info.nFrameRate);
    EXPECT_EQ(FRAME_SUBTYPE_JPEG, frames[0].info.nFrameSubType);
    // The first packet's marker closed nothing; its 8 bytes were kept and stand before the 15 of
    // the second, 23 in all.
    EXPECT_EQ(noSof.size() + withSof.size(), frames[0].body.size());
}

TEST(RTPStream, ShortAndDamagedPacketsAreRefusedOrDropped)
{
    std::unique_ptr<CRTPStream> parser = VideoParser(ENCODE_VIDEO_H264);
    parser->SetParam("rtp_audio_payload_type", 8, 0);
    parser->SetParam("rtp_audio_encode_type", ENCODE_AUDIO_AAC, 0);
    parser->SetParam("rtp_audio_sample", 16000, 0);
    std::vector<int> results;
    // Fifteen CSRC entries would take 60 bytes, but only two follow the header.
    Bytes csrcPastEnd = RtpPacket(96, true, 1, 0, {0x65, 1});
    csrcPastEnd[0] = 0x8F; // 15 CSRC announced
    // 0x90 sets the extension bit; the extension's own header takes four bytes and only two are
    // there.
    Bytes extPastEnd = RtpPacket(96, true, 1, 0, {0, 1});
    extPastEnd[0] = 0x90;
    // 0xA0 sets the padding bit, which makes the last byte the padding length: 200 in a packet of
    // 15 bytes.
    Bytes paddingPastEnd = RtpPacket(96, true, 1, 0, {0x65, 1, 200});
    paddingPastEnd[0] = 0xA0;
    const std::vector<CopiedFrame> frames =
        Feed(parser.get(),
             {Bytes{0x80, 96}, RtpPacket(33, true, 1, 0, {0x65, 1}), Bytes(20, 0x40), csrcPastEnd,
              extPastEnd, paddingPastEnd, RtpPacket(96, true, 2, 0, {0x7C}), // FU-A of one byte
              RtpPacket(8, true, 3, 0, {0, 16, 0}), // AAC shorter than its AU header
              RtpPacket(8, true, 4, 0, {0, 16, 0xFF, 0xF8, 1, 2})}, // AU size past the packet
             &results);
    EXPECT_TRUE(frames.empty());
    // The 6 marks input refused as a whole: two bytes are less than a header, type 33 is neither
    // 96 nor 8, and 0x40 gives version 1 and type 64. The six others return 0 although they give
    // no frame. In the last one the AU size is 0xFFF8 >> 3 = 8191 with two bytes left.
    EXPECT_EQ((std::vector<int>{6, 6, 6, 0, 0, 0, 0, 0, 0}), results);
}

TEST(RTPStream, LossesDropFramesWhenAsked)
{
    std::unique_ptr<CRTPStream> parser = VideoParser(ENCODE_VIDEO_H264);
    parser->SetParam("rtp_discard_flag", 1, 0);
    const Bytes slice = {0x41, 0x9A, 0x02};
    // Sequence number 11 is missing, so the frame in packet 12 is dropped, while packet 13 follows
    // without a gap and is delivered although its slice (0x41) is not an IDR.
    const std::vector<CopiedFrame> frames =
        Feed(parser.get(), {RtpPacket(96, true, 10, 0, slice), RtpPacket(96, true, 12, 3600, slice),
                            RtpPacket(96, true, 13, 7200, slice)});
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(1, frames[0].info.nSequence);
    EXPECT_EQ(3, frames[1].info.nSequence); // the lost frame still counts
    EXPECT_EQ(80, frames[1].info.nTimeStamp);
}

TEST(RTPStream, AudioTimeStampsDoNotWrap)
{
    std::unique_ptr<CRTPStream> parser(new CRTPStream());
    parser->SetParam("rtp_audio_payload_type", 0, 0);
    parser->SetParam("rtp_payload_type", 96, 0);
    parser->SetParam("rtp_audio_encode_type", ENCODE_AUDIO_G711U, 0);
    parser->SetParam("rtp_audio_sample", 16000, 0);
    parser->SetParam("rtp_audio_channels", 1, 0);
    parser->SetParam("rtp_channel_id", 3, 0);
    // 600 s at 16000 Hz are 9,600,000 ticks; times 1000 that is 9.6 billion, more than 32 bits
    // hold, so the conversion to milliseconds needs wider arithmetic. The marker is not set, since
    // audio gives a frame for every packet.
    const std::vector<CopiedFrame> frames =
        Feed(parser.get(), {RtpPacket(0, false, 1, 1000, Bytes(160, 0x7F)),
                            RtpPacket(0, false, 2, 1000 + 16000u * 600u, Bytes(160, 0x7F))});
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ(600000, frames[1].info.nTimeStamp);
    EXPECT_EQ(3, frames[1].info.byStreamIndex);
    EXPECT_EQ(16000, frames[1].info.nSampleRate);
    EXPECT_EQ(0, frames[1].info.nBitsPerSample);
}

TEST(RTPStream, ParametersAndContainers)
{
    CRTPStream parser;
    // The odd start value shows whether GetParam wrote anything: it returns true even when it
    // leaves the value alone.
    int64_t nValue = -5;
    EXPECT_TRUE(parser.GetParam("rtp_channel_id", &nValue));
    EXPECT_EQ(-5, nValue);                   // no container: untouched
    parser.SetParam("rtp_channel_id", 7, 0); // no container yet: kept for the one made later
    // Setting the encode type makes the audio container, which takes over the channel id set
    // before.
    parser.SetParam("rtp_audio_encode_type", ENCODE_AUDIO_G711A, 0);
    EXPECT_TRUE(parser.GetParam("rtp_channel_id", &nValue));
    EXPECT_EQ(7, nValue);
    // With only an audio container, the second of the two values is the one that reads back.
    parser.SetParam("rtp_discard_flag", 0, 1);
    parser.SetParam("rtp_frame_rate", 30, 0); // video only: nothing
    // A negative rate is stored as given and reads back unchanged.
    parser.SetParam("rtp_audio_sample", -1, 0);
    EXPECT_TRUE(parser.GetParam("rtp_channel_id", &nValue));
    EXPECT_EQ(7, nValue);
    EXPECT_TRUE(parser.GetParam("rtp_discard_flag", &nValue));
    EXPECT_EQ(1, nValue);
    EXPECT_TRUE(parser.GetParam("rtp_audio_sample", &nValue));
    EXPECT_EQ(-1, nValue);
    // The frame rate set above reached no container, so the call succeeds and 99 stays.
    nValue = 99;
    EXPECT_TRUE(parser.GetParam("rtp_frame_rate", &nValue));
    EXPECT_EQ(99, nValue);
    EXPECT_TRUE(parser.SetParam("no_such_key", 1, 0));

    struct Row {
        int nEncodeType;
        bool bAudio;
    };
    for (const Row& r : {Row{1, false}, Row{2, false}, Row{3, false}, Row{12, false}, Row{0, false}, Row{7, true},
                         Row{16, true}, Row{22, true}, Row{25, true}, Row{33, true}, Row{48, true},
                         Row{17, false}, Row{34, false}}) {
        // Values such as 0, 17 and 34 must also give a container, not null, because the result is
        // used at once. The caller owns it.
        std::unique_ptr<CRTPMediaContainer> p(CRTPStream::CreateContainer(r.nEncodeType));
        EXPECT_EQ(r.bAudio ? 1 : 0, p->m_bPerPacket) << r.nEncodeType;
    }
    // These are the ADTS sampling frequency indexes; a rate outside the table, like 12345, falls
    // back to 11, the index of 8000.
    EXPECT_EQ(11, CRTPAudioContainer::SampleRateToIndex(8000));
    EXPECT_EQ(6, CRTPAudioContainer::SampleRateToIndex(24000));
    EXPECT_EQ(11, CRTPAudioContainer::SampleRateToIndex(12345));

    std::unique_ptr<IStreamAnalzyer> made(CStreamTypeDetector::CreateStreamParser(STREAM_TYPE_RTP));
    // The cast gives null for any other parser class, so this proves which type the detector
    // makes.
    EXPECT_NE(nullptr, dynamic_cast<CRTPStream*>(made.get()));
}

TEST(RTPStream, H265FromFfmpegGivesEveryPicture)
{
    // As in the H.264 test, 30 pictures without B frames come in display order, 40 ms apart.
    const std::string source = makeMedia(
        "rtp_src.hevc", {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25", "-t", "1.2", "-c:v",
                         "libx265", "-x265-params", "keyint=10:bframes=0:log-level=error",
                         "-pix_fmt", "yuv420p", "-f", "hevc"});
    ASSERT_FALSE(source.empty());
    const std::vector<Bytes> packets = CaptureRtp({"-f", "hevc", "-i", source, "-c", "copy"});
    int nFu = 0;
    int nAp = 0;
    for (const Bytes& p : packets) {
        // H.265 has a two-byte unit header, hence more than 13 bytes, with the type in bits 1 to 6
        // of the first: 0x62 >> 1 = 49 is a fragment and 0x60 >> 1 = 48 an aggregation packet.
        if (p.size() > 13 && (p[1] & 0x7F) == 96) {
            nFu += ((p[12] >> 1) & 0x3F) == 49;
            nAp += ((p[12] >> 1) & 0x3F) == 48;
        }
    }
    EXPECT_GT(nFu, 0);
    EXPECT_GT(nAp, 0);

    RtpParserParam param = {};
    param.nPayloadType = 96;
    param.nEncodeType = ENCODE_VIDEO_H265;
    const std::vector<CopiedFrame> frames = ParseThroughApi(packets, param);
    ASSERT_EQ(30u, frames.size());
    Bytes joined;
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameInfo& f = frames[i].info;
        EXPECT_EQ(FRAME_TYPE_VIDEO, f.nFrameType);
        EXPECT_EQ(ENCODE_VIDEO_H265, f.nEncodeType);
        EXPECT_EQ(static_cast<int>(i + 1), f.nSequence);
        EXPECT_EQ(static_cast<int>(i * 40), f.nTimeStamp);
        joined.insert(joined.end(), frames[i].body.begin(), frames[i].body.end());
    }
    EXPECT_EQ(640, frames[0].info.nWidth);
    EXPECT_EQ(480, frames[0].info.nHeight);

    // Cut and changed copies of the packets parse without harm.
    std::mt19937 rng(9);
    for (int nRun = 0; nRun < 20; ++nRun) {
        std::vector<Bytes> damaged = packets;
        for (Bytes& p : damaged) {
            if (rng() % 4 == 0)
                p.resize(rng() % (p.size() + 1));
            if (!p.empty() && rng() % 3 == 0)
                p[rng() % std::min<size_t>(p.size(), 20)] = static_cast<uint8_t>(rng());
        }
        ParseThroughApi(damaged, param);
    }

    const std::string joinedPath = WriteMediaFile("rtp_joined.hevc", joined);
    EXPECT_EQ("", decodeErrors(joinedPath, {"-f", "hevc"}));
    const std::string expected = DecodedMd5(source, {"-f", "hevc"}, {"-f", "framemd5"});
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, DecodedMd5(joinedPath, {"-f", "hevc"}, {"-f", "framemd5"}));
    unlink(joinedPath.c_str());
}

namespace {

// JPEG pictures with the standard Huffman tables (RTP JPEG carries none).
std::string MakeJpegSource()
{
    // 0.6 s at 25 frames per second give 15 pictures; the loss checks need at least five.
    return makeMedia("rtp_src.mjpeg",
                     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "0.6", "-c:v",
                      "mjpeg", "-huffman", "default", "-q:v", "4", "-pix_fmt", "yuvj420p", "-f",
                      "mjpeg"});
}

// The pictures of a raw JPEG stream, one per SOI..EOI.
int CountJpegPictures(const Bytes& bytes)
{
    int n = 0;
    // Only the start marker FF D8 is counted. Inside coded data an FF byte is followed by zero or
    // a restart marker, so it does not match. The bound i + 1 also covers empty input.
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
        n += bytes[i] == 0xFF && bytes[i + 1] == 0xD8;
    return n;
}

} // namespace

TEST(RTPStream, Rfc2435JpegFromFfmpegGivesEveryPicture)
{
    const std::string source = MakeJpegSource();
    ASSERT_FALSE(source.empty());
    const std::vector<Bytes> sent = CaptureRtp({"-f", "mjpeg", "-i", source, "-c", "copy"});
    // Control packets of the sender stay out; ffmpeg sends Q 255 with the
    // table in band in front of every picture (one table for luma and chroma).
    std::vector<Bytes> packets;
    for (const Bytes& p : sent)
        if (p.size() > 12 + 8 && (p[1] & 0x7F) == 26)
            packets.push_back(p);
    ASSERT_FALSE(packets.empty());
    // Byte 5 of the 8-byte JPEG header, which follows the 12 bytes of RTP header, is Q.
    EXPECT_EQ(255, packets[0][12 + 5]);

    RtpParserParam param = {};
    param.nPayloadType = 26;
    param.nEncodeType = ENCODE_VIDEO_MJPEG;
    const std::vector<CopiedFrame> frames = ParseThroughApi(packets, param);
    std::ifstream in(source, std::ios::binary);
    const Bytes sourceBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(static_cast<size_t>(CountJpegPictures(sourceBytes)), frames.size());
    Bytes joined;
    for (const CopiedFrame& f : frames) {
        EXPECT_EQ(FRAME_TYPE_VIDEO, f.info.nFrameType);
        EXPECT_EQ(FRAME_SUBTYPE_JPEG, f.info.nFrameSubType);
        EXPECT_EQ(ENCODE_VIDEO_MJPEG, f.info.nEncodeType);
        EXPECT_EQ(320, f.info.nWidth);
        EXPECT_EQ(240, f.info.nHeight);
        // The two byte checks below need a body that is not too short.
        ASSERT_GE(f.body.size(), 4u);
        EXPECT_EQ(0xD8, f.body[1]);
        EXPECT_EQ(0xD9, f.body.back());
        joined.insert(joined.end(), f.body.begin(), f.body.end());
    }
    const std::string joinedPath = WriteMediaFile("rtp_joined.mjpeg", joined);
    EXPECT_EQ("", decodeErrors(joinedPath, {"-f", "mjpeg"}));
    // The pictures' pixels (the rebuilt pictures carry no JFIF aspect ratio).
    auto frameLines = [](const std::string& path) {
        const std::string out = DecodedMd5(path, {"-f", "mjpeg"}, {"-f", "framemd5"});
        std::string lines;
        size_t nAt = 0;
        while (nAt < out.size()) {
            size_t nEnd = out.find('\n', nAt);
            if (nEnd == std::string::npos)
                nEnd = out.size();
            if (out[nAt] != '#')
                lines += out.substr(nAt, nEnd - nAt + 1);
            nAt = nEnd + 1;
        }
        return lines;
    };
    const std::string expected = frameLines(source);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, frameLines(joinedPath));
    unlink(joinedPath.c_str());

    // The first packet of the second picture lost, and the marker of the
    // fourth: those two pictures go, the others come.
    {
        std::vector<Bytes> lossy;
        int nPicture = 0;
        bool bFirstOfPicture = true;
        for (const Bytes& p : packets) {
            const bool bMarker = (p[1] & 0x80) != 0;
            // Pictures count from zero, so these are the second and the fourth. The marker is read
            // from the full list, so nPicture goes on correctly even when the marker packet itself
            // is left out. Sequence numbers stay as sent and show the gaps.
            const bool bDrop = (nPicture == 1 && bFirstOfPicture) || (nPicture == 3 && bMarker);
            if (!bDrop)
                lossy.push_back(p);
            bFirstOfPicture = bMarker;
            nPicture += bMarker;
        }
        const std::vector<CopiedFrame> fromLossy = ParseThroughApi(lossy, param);
        // Pictures 0, 2 and 4 must come out as the first three, byte for byte as without losses.
        ASSERT_EQ(frames.size() - 2, fromLossy.size());
        EXPECT_EQ(frames[0].body, fromLossy[0].body);
        EXPECT_EQ(frames[2].body, fromLossy[1].body);
        EXPECT_EQ(frames[4].body, fromLossy[2].body);
    }

    // The same pictures with Q 50 and no tables in band: the standard tables
    // scaled by Q stand in; a lost fragment drops its picture.
    std::vector<Bytes> scaled;
    uint16_t nSeq = 0;
    bool bDropped = false;
    int nPicture = 0;
    for (const Bytes& p : packets) {
        Bytes q = p;
        q[12 + 5] = 50;
        const bool bMarker = (q[1] & 0x80) != 0;
        // A fragment offset of zero marks the first packet of a picture, the one that carries the
        // tables. Their header has four bytes, the last two being the length; with 64 bytes of
        // table, 68 are cut out.
        if ((q[12 + 1] | q[12 + 2] | q[12 + 3]) == 0) {
            const size_t nTables = (q[12 + 8 + 2] << 8) | q[12 + 8 + 3];
            q.erase(q.begin() + 12 + 8, q.begin() + 12 + 8 + 4 + nTables);
        } else if (!bDropped && nPicture == 1 && !bMarker) {
            bDropped = true; // a middle fragment of the second picture
            // The number of the dropped packet is used up, so the parser sees one gap there and
            // none elsewhere.
            ++nSeq;
            continue;
        }
        nPicture += bMarker;
        q[2] = static_cast<uint8_t>(nSeq >> 8);
        q[3] = static_cast<uint8_t>(nSeq);
        ++nSeq;
        scaled.push_back(q);
    }
    // Makes sure the second picture really had a middle fragment to lose; otherwise the count
    // below would prove nothing.
    ASSERT_TRUE(bDropped);
    const std::vector<CopiedFrame> fromScaled = ParseThroughApi(scaled, param);
    ASSERT_EQ(frames.size() - 1, fromScaled.size());
    const Bytes& first = fromScaled[0].body;
    // The first DQT: table 0, then 16 11 12 14 12 10 (Q 50 = the tables as they are).
    ASSERT_GT(first.size(), 12u);
    // The segment follows the two bytes of SOI. Its length of 67 is 2 for itself, 1 for the table
    // number and 64 for the values, which stand in zigzag order.
    EXPECT_EQ(Bytes({0xFF, 0xDB, 0, 67, 0, 16, 11, 12, 14, 12, 10}),
              Bytes(first.begin() + 2, first.begin() + 13));
    const std::string scaledPath = WriteMediaFile("rtp_scaled.jpg", first);
    EXPECT_EQ("", decodeErrors(scaledPath, {"-f", "mjpeg"}));
    unlink(scaledPath.c_str());

    // Cut and changed copies of the packets parse without harm, and every
    // picture that comes out is a whole JFIF picture.
    std::mt19937 rng(5);
    // The changed byte falls in the first 24: 12 of RTP header, 8 of JPEG header and 4 of table
    // header, the fields that steer the parser.
    for (int nRun = 0; nRun < 20; ++nRun) {
        std::vector<Bytes> damaged = packets;
        for (Bytes& p : damaged) {
            if (rng() % 4 == 0)
                p.resize(rng() % (p.size() + 1));
            if (!p.empty() && rng() % 3 == 0)
                p[rng() % std::min<size_t>(p.size(), 24)] = static_cast<uint8_t>(rng());
        }
        for (const CopiedFrame& f : ParseThroughApi(damaged, param)) {
            if (f.info.nFrameSubType != FRAME_SUBTYPE_JPEG || f.body.size() < 4 ||
                f.body[0] != 0xFF || f.body[1] != 0xD8)
                continue; // the payload taken as JPEG data
            EXPECT_EQ(0xD9, f.body.back());
        }
    }
}
