// CASFFile over files made by ffmpeg (H.264 with MP3, MPEG-4 with A-law):
// every video media object indexed with ffprobe's key flags, audio bytes as
// ffprobe's packets, frames read back as the stream copied out by ffmpeg;
// byte-built files for the packet and payload layouts, the frame fixer, N264
// and Hik video, other streams and damaged headers; damaged copies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../ContainerTestSupport.h"
#include "AsfTestBuilder.h"
#include "ESParse/H264TestStreams.h"
#include "FileAnalzyer/ASFDataObject.h"
#include "FileAnalzyer/ASFFile.h"
#include "vendor/LiyuanStream.h"
#include "FileAnalzyer/ASFHeaderObject.h"
#include "StreamAnalzyer/StreamTypeDetector.h"

using namespace Kavro::StreamParser;
using namespace ContainerTest;
using AsfTest::Payload;
using AsfTest::Put;
using AsfTest::Stream;

namespace {

struct FfmpegCase {
    const char* pszName;
    std::vector<std::string> args;
    int nVideoEncode;
    int nAudioEncode;
    const char* pszCopyFormat; // raw format of the copied video
    bool bKeyGetsConfig;       // key frames carry the stream's configuration in front
};

const FfmpegCase kCases[] = {
    {"asf_h264_mp3.asf",
     {"-c:v", "libx264", "-bf", "0", "-g", "10", "-vtag", "H264", "-c:a", "libmp3lame", "-b:a",
      "64k"},
     ENCODE_VIDEO_H264,
     ENCODE_AUDIO_MP3,
     "h264",
     false},
    {"asf_mpeg4_alaw.asf",
     {"-c:v", "mpeg4", "-bf", "0", "-g", "10", "-vtag", "MP4S", "-c:a", "pcm_alaw", "-ar", "8000"},
     ENCODE_VIDEO_MPEG4,
     ENCODE_AUDIO_G711A,
     "m4v",
     true},
};

std::string MakeAsf(const FfmpegCase& c)
{
    std::vector<std::string> args = {
        "-f", "lavfi", "-i",       "testsrc2=size=320x240:rate=25",
        "-f", "lavfi", "-i",       "sine=frequency=440:sample_rate=44100",
        "-t", "2",     "-pix_fmt", "yuv420p"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    return KavroTest::makeMedia(c.pszName, args);
}

// The video stream copied out by ffmpeg; with bConfig the stream's
// configuration is put in front of every key frame.
Bytes CopiedVideo(const std::string& path, const char* pszFormat, bool bConfig)
{
    const std::string out =
        KavroTest::mediaDir() + "/tmp" + std::to_string(getpid()) + "_copy." + pszFormat;
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v",  "error", "-y",  "-i",
                                     path,     "-map",     "0:v", "-c",    "copy"};
    if (bConfig)
        argv.insert(argv.end(), {"-bsf:v", "dump_extra=freq=keyframe"});
    argv.insert(argv.end(), {"-f", pszFormat, out});
    KavroTest::runProcess(argv);
    Bytes bytes = KavroTest::readFile(out);
    unlink(out.c_str());
    return bytes;
}

struct AsfPacket {
    bool bVideo;
    int nSize;
    bool bKey;
};

// ffprobe's packets in file order (ASF packets may carry no time).
std::vector<AsfPacket> ProbeAsfPackets(const std::string& path)
{
    std::vector<AsfPacket> packets;
    for (const std::string& line :
         KavroTest::ffprobeLines(path, {"-show_entries", "packet=codec_type,size,flags"})) {
        const size_t nFirst = line.find(',');
        const size_t nSecond = line.find(',', nFirst + 1);
        if (nFirst == std::string::npos || nSecond == std::string::npos)
            continue;
        const std::string type = line.substr(0, nFirst);
        if (type != "video" && type != "audio")
            continue;
        packets.push_back({type == "video",
                           std::stoi(line.substr(nFirst + 1, nSecond - nFirst - 1)),
                           line.find('K', nSecond) != std::string::npos});
    }
    return packets;
}

int ExtradataSize(const std::string& path)
{
    const std::vector<std::string> lines = KavroTest::ffprobeLines(
        path, {"-select_streams", "v:0", "-show_entries", "stream=extradata_size"});
    return lines.empty() ? -1 : std::stoi(lines[0]);
}

Bytes ReadBack(IFileAnalzyer* pParser, int nIndex, int* pnResult = nullptr,
               FrameInfo* pOut = nullptr)
{
    IndexInfo index;
    FrameInfo frame;
    memset(&index, 0, sizeof(index));
    memset(&frame, 0, sizeof(frame));
    index.nIndex = nIndex;
    const int nResult = pParser->ReadFrame(&index, &frame);
    if (pnResult != nullptr)
        *pnResult = nResult;
    if (pOut != nullptr)
        *pOut = frame;
    if (nResult != 0 || frame.pFrame == nullptr || frame.nFrameLen <= 0)
        return {};
    return Bytes(frame.pFrame, frame.pFrame + frame.nFrameLen);
}

const Stream kH264Video = {true, 1, "H264", {}};
const Stream kAlaw = {false, 2, "", {}, 6};

} // namespace

TEST(ASFFile, IndexesFfmpegFilesAndReadsFramesBackAsTheCopiedStream)
{
    for (const FfmpegCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = MakeAsf(c);
        ASSERT_FALSE(path.empty());
        const std::vector<AsfPacket> packets = ProbeAsfPackets(path);
        std::vector<const AsfPacket*> video;
        int64_t nAudioBytes = 0;
        for (const AsfPacket& p : packets) {
            if (p.bVideo)
                video.push_back(&p);
            else
                nAudioBytes += p.nSize;
        }
        ASSERT_EQ(50u, video.size());
        const int nExtra = ExtradataSize(path);
        ASSERT_GT(nExtra, 0);

        std::unique_ptr<IFileAnalzyer> parser(
            CStreamTypeDetector::CreateFileParser(STREAM_TYPE_ASF));
        ASSERT_NE(nullptr, parser);
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(parser.get(), path, &sink));
        int nProgress = -1;
        parser->GetProgress(&nProgress);
        EXPECT_EQ(100, nProgress);
        EXPECT_EQ(1, sink.nFinishCalls);

        std::vector<size_t> videoEntries;
        int64_t nAudioSeen = 0;
        int nAudio = 0;
        for (size_t i = 0; i < sink.entries.size(); ++i) {
            const FrameInfo& f = sink.entries[i].frame;
            EXPECT_EQ(static_cast<int>(i), sink.entries[i].index.nIndex);
            if (f.nFrameType == FRAME_TYPE_AUDIO) {
                EXPECT_EQ(c.nAudioEncode, f.nEncodeType);
                EXPECT_EQ(++nAudio, f.nSequence);
                EXPECT_EQ(static_cast<size_t>(f.nFrameLen), sink.entries[i].bytes.size());
                nAudioSeen += f.nFrameLen;
                continue;
            }
            ASSERT_EQ(FRAME_TYPE_VIDEO, f.nFrameType);
            videoEntries.push_back(i);
        }
        EXPECT_EQ(nAudioBytes, nAudioSeen);
        ASSERT_EQ(video.size(), videoEntries.size());

        // ffprobe gives the packets' stored times as their decode times (the
        // preroll taken off); without B frames they are the presentation times.
        std::vector<double> videoPts;
        for (const std::string& line : KavroTest::ffprobeLines(
                 path, {"-select_streams", "v:0", "-show_entries", "packet=dts_time"}))
            videoPts.push_back(std::stod(line));
        ASSERT_EQ(video.size(), videoPts.size());
        Bytes joined;
        int nKeys = 0;
        for (size_t k = 0; k < video.size(); ++k) {
            SCOPED_TRACE(k);
            const Entry& e = sink.entries[videoEntries[k]];
            const FrameInfo& f = e.frame;
            EXPECT_EQ(static_cast<int>(k) + 1, f.nSequence);
            EXPECT_EQ(STREAM_TYPE_ASF, f.nStreamType);
            EXPECT_EQ(c.nVideoEncode, f.nEncodeType);
            EXPECT_EQ(320, f.nWidth);
            EXPECT_EQ(240, f.nHeight);
            EXPECT_EQ(25, f.nFrameRate);
            EXPECT_EQ(video[k]->bKey ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P, f.nFrameSubType);
            nKeys += video[k]->bKey ? 1 : 0;
            EXPECT_EQ(nExtra, f.nCodecDataLen);
            const int nExpected =
                video[k]->nSize + (video[k]->bKey && c.bKeyGetsConfig ? nExtra : 0);
            EXPECT_EQ(nExpected, f.nFrameLen);
            if (k > 0) {
                EXPECT_EQ(40, f.nTimeStamp - sink.entries[videoEntries[k - 1]].frame.nTimeStamp);
            }
            EXPECT_EQ(FRAME_TIME_PTS, f.nTimeFlags);
            EXPECT_NEAR(videoPts[k] * 90000.0, static_cast<double>(f.nPts), 1.0);
            // Read back, it is the frame of the pass.
            FrameInfo back;
            const Bytes bytes = ReadBack(parser.get(), e.index.nIndex, nullptr, &back);
            EXPECT_EQ(e.bytes, bytes);
            EXPECT_EQ(f.nSequence, back.nSequence);
            joined.insert(joined.end(), bytes.begin(), bytes.end());
        }
        EXPECT_EQ(CopiedVideo(path, c.pszCopyFormat, c.bKeyGetsConfig), joined);
        EXPECT_EQ(video.size(), sink.statistics.nVideoCount);
        EXPECT_EQ(static_cast<uint32_t>(nKeys), sink.statistics.nKeyFrameCount);
        EXPECT_EQ(static_cast<uint32_t>(nAudio), sink.statistics.nAudioCount);
        EXPECT_EQ(2u, sink.statistics.nDuration);

        // Audio read back as indexed.
        for (size_t i = 0; i < sink.entries.size(); i += 7) {
            if (sink.entries[i].frame.nFrameType == FRAME_TYPE_AUDIO) {
                EXPECT_EQ(sink.entries[i].bytes, ReadBack(parser.get(), static_cast<int>(i)));
            }
        }
    }
}

TEST(ASFFile, DamagedCopiesParseWithoutFault)
{
    for (const FfmpegCase& c : kCases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = MakeAsf(c);
        ASSERT_FALSE(path.empty());
        ForEachDamagedCopy(KavroTest::readFile(path), c.pszName, [](const std::string& copy) {
            CASFFile parser;
            CCollectSink sink;
            IndexFile(&parser, copy, &sink);
            for (const Entry& e : sink.entries)
                ReadBack(&parser, e.index.nIndex);
        });
    }
}

TEST(ASFFile, ReadFrameReportsAFileThatNoLongerHoldsTheFrame)
{
    // Frames larger than a stdio buffer, so reads back go to the file.
    const Bytes file = AsfTest::FileOfPayloads({kH264Video, kAlaw},
                                               {{1, true, 1, 0, 100, Bytes(9000, 0x11)},
                                                {2, true, 1, 0, 100, Bytes(9000, 0x22)},
                                                {1, false, 2, 0, 140, Bytes(9000, 0x33)}},
                                               10000);
    const std::string path = WriteFile("asf_cut.asf", file);
    CASFFile parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    ASSERT_EQ(3u, sink.entries.size());
    // Cut inside the first packet: none of the frames is whole any more.
    ASSERT_EQ(0, truncate(path.c_str(), 500));
    for (int i = 0; i < 3; ++i) {
        int nResult = 0;
        ReadBack(&parser, i, &nResult);
        EXPECT_EQ(PARSER_ERR_FILE_READ, nResult) << i;
    }
    unlink(path.c_str());
}

// A recording cut short: the data ends before the last objects' later
// fragments. The whole objects are indexed, the parts of the cut ones are
// not (a part of a picture decodes as damage). The same objects whole: the
// opposite.
TEST(ASFFile, ObjectsCutShortByTheEndOfTheFileAreDropped)
{
    const auto file = [](bool bCut) {
        std::vector<Payload> payloads = {{1, true, 1, 0, 100, Bytes(1000, 0x11)},
                                         {2, true, 1, 0, 100, Bytes(200, 0x22)},
                                         {1, false, 2, 0, 140, Bytes(600, 0x33)},
                                         {2, true, 2, 0, 140, Bytes(100, 0x44)}};
        payloads[2].nObjectSize = 1200;
        payloads[3].nObjectSize = 200;
        if (!bCut) {
            payloads.push_back({1, false, 2, 600, 140, Bytes(600, 0x55)});
            payloads.back().nObjectSize = 1200;
            payloads.push_back({2, true, 2, 100, 140, Bytes(100, 0x66)});
            payloads.back().nObjectSize = 200;
        }
        return AsfTest::FileOfPayloads({kH264Video, kAlaw}, payloads, 2048);
    };
    for (bool bCut : {true, false}) {
        SCOPED_TRACE(bCut ? "cut" : "whole");
        const std::string path = WriteFile("asf_objects_cut.asf", file(bCut));
        CASFFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        std::vector<int> lengths[2];
        for (const Entry& e : sink.entries)
            lengths[e.frame.nFrameType == FRAME_TYPE_VIDEO ? 0 : 1].push_back(e.frame.nFrameLen);
        EXPECT_EQ((bCut ? std::vector<int>{1000} : std::vector<int>{1000, 1200}), lengths[0]);
        EXPECT_EQ((bCut ? std::vector<int>{200} : std::vector<int>{200, 200}), lengths[1]);
        unlink(path.c_str());
    }
}

TEST(ASFFile, MediaObjectsGatherPayloadsAndOtherStreamsNeverShiftVideoFrames)
{
    // Video objects split over several payloads and packets, audio between
    // them, and a third stream whose objects change between video payloads.
    const Bytes a(500, 0xA1), b(700, 0xB2), cc(300, 0xC3);
    std::vector<Payload> payloads = {
        {1, true, 7, 0, 1000, Bytes(a.begin(), a.begin() + 200)},
        {3, false, 1, 0, 1000, Bytes(50, 0xEE)},
        {2, true, 1, 0, 1000, Bytes(100, 0x55)},
        {1, true, 7, 200, 1000, Bytes(a.begin() + 200, a.end())},
        {3, false, 2, 0, 1020, Bytes(50, 0xEF)},
        {1, false, 8, 0, 1040, Bytes(b.begin(), b.begin() + 600)},
        {1, false, 8, 600, 1040, Bytes(b.begin() + 600, b.end())},
        {1, false, 9, 0, 1080, cc},
    };
    const std::string path =
        WriteFile("asf_objects.asf", AsfTest::FileOfPayloads({kH264Video, kAlaw}, payloads));
    CASFFile parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    std::vector<const Entry*> video;
    for (const Entry& e : sink.entries) {
        if (e.frame.nFrameType == FRAME_TYPE_VIDEO)
            video.push_back(&e);
    }
    // The last object is indexed too.
    ASSERT_EQ(3u, video.size());
    const Bytes expected[] = {a, b, cc};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(static_cast<int>(k) + 1, video[k]->frame.nSequence);
        EXPECT_EQ(expected[k], video[k]->bytes);
        EXPECT_EQ(expected[k], ReadBack(&parser, video[k]->index.nIndex));
    }
    EXPECT_EQ(FRAME_SUBTYPE_I, video[0]->frame.nFrameSubType);
    EXPECT_EQ(FRAME_SUBTYPE_P, video[1]->frame.nFrameSubType);
    EXPECT_EQ(1000, video[0]->frame.nTimeStamp);
    EXPECT_EQ(1080, video[2]->frame.nTimeStamp);
    EXPECT_EQ(25, video[2]->frame.nFrameRate); // 40 ms apart
    EXPECT_EQ(3u, sink.statistics.nVideoCount);
    EXPECT_EQ(1u, sink.statistics.nAudioCount);
    unlink(path.c_str());
}

TEST(ASFFile, FrameFixerCompletesH264AndMpeg4Frames)
{
    const Bytes sets = {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0xA0};
    idr.resize(120, 0x5A);                              // above the size of a parameter-set frame
    const Bytes p3 = {0, 0, 1, 0x41, 0x9A, 0x02, 0x03}; // three-byte start code
    const Bytes p4 = {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03}; // four-byte start code
    {
        SCOPED_TRACE("H.264 with a parameter-set frame");
        const std::string path = WriteFile(
            "asf_sets.asf", AsfTest::FileOfPayloads({kH264Video}, {{1, true, 1, 0, 0, sets},
                                                                   {1, true, 2, 0, 40, idr},
                                                                   {1, false, 3, 0, 80, p3},
                                                                   {1, false, 4, 0, 120, p4}}));
        CASFFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        ASSERT_EQ(4u, sink.entries.size());
        Bytes withSets = sets;
        AsfTest::Append(withSets, idr);
        Bytes p3Fixed = p3;
        p3Fixed[3] = 0x61;
        const Bytes expected[] = {sets, withSets, p3Fixed, p4};
        for (size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(expected[k], sink.entries[k].bytes);
            EXPECT_EQ(expected[k], ReadBack(&parser, static_cast<int>(k)));
        }
        unlink(path.c_str());
    }
    {
        SCOPED_TRACE("MPEG-4 with configuration in the stream header");
        const Bytes config = {0, 0, 1, 0xB0, 0x01, 0, 0, 1,    0xB5, 0x09,
                              0, 0, 1, 0,    0,    0, 1, 0x20, 0x08};
        const Bytes vos = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0xB6, 0x10};
        const Bytes vop = {0, 0, 1, 0xB6, 0x10, 0x60};
        const Bytes pvop = {0, 0, 1, 0xB6, 0x50, 0x60};
        const std::string path =
            WriteFile("asf_m4v.asf", AsfTest::FileOfPayloads({{true, 1, "mp4s", config}},
                                                             {{1, true, 1, 0, 0, vos},
                                                              {1, true, 2, 0, 40, vop},
                                                              {1, false, 3, 0, 80, pvop}}));
        CASFFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        ASSERT_EQ(3u, sink.entries.size());
        EXPECT_EQ(ENCODE_VIDEO_MPEG4, sink.entries[0].frame.nEncodeType);
        Bytes withConfig = config;
        AsfTest::Append(withConfig, vop);
        const Bytes expected[] = {vos, withConfig, pvop};
        for (size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(expected[k], sink.entries[k].bytes);
            EXPECT_EQ(static_cast<int>(config.size()), sink.entries[k].frame.nCodecDataLen);
        }
        unlink(path.c_str());
    }
}

TEST(ASFFile, LengthPrefixedH264IsHandedOnAsStartCodeUnits)
{
    // As ffmpeg copies MP4 into ASF: the decoder configuration record as the
    // codec data, each unit behind its 4-byte length.
    const Bytes sps = {0x67, 0x42, 0, 0x1E}, pps = {0x68, 0xCE, 0x38, 0x80};
    Bytes avcc = {1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, 4};
    AsfTest::Append(avcc, sps);
    AsfTest::Append(avcc, {1, 0, 4});
    AsfTest::Append(avcc, pps);
    Bytes idr = {0x65, 0x88, 0x84, 0x21};
    idr.resize(120, 0x5A);
    // 300 bytes: its length field starts 00 00 01, a start code to a reader
    // that looks for them.
    Bytes slice = {0x41, 0x9A, 0x02};
    slice.resize(300, 0x3C);
    auto prefixed = [](const Bytes& unit) {
        const size_t n = unit.size();
        Bytes b = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        AsfTest::Append(b, unit);
        return b;
    };
    const Bytes shortSlice = {0x41, 0x9B, 0x04, 0x05};
    Bytes cut = prefixed(shortSlice);
    AsfTest::Append(cut, {0, 0, 0x10, 0, 0x41}); // a length past the frame
    const std::string path =
        WriteFile("asf_avcc.asf", AsfTest::FileOfPayloads({{true, 1, "H264", avcc}},
                                                          {{1, true, 1, 0, 0, prefixed(idr)},
                                                           {1, false, 2, 0, 40, prefixed(slice)},
                                                           {1, false, 3, 0, 80, cut}}));
    CASFFile parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    ASSERT_EQ(3u, sink.entries.size());
    const Bytes kStart = {0, 0, 0, 1};
    Bytes first = kStart;
    for (const Bytes* unit : {&sps, &pps, static_cast<const Bytes*>(&idr)}) {
        if (unit != &sps)
            AsfTest::Append(first, kStart);
        AsfTest::Append(first, *unit);
    }
    Bytes second = kStart;
    AsfTest::Append(second, slice);
    // The units before a length that runs past the frame are kept.
    Bytes third = kStart;
    AsfTest::Append(third, shortSlice);
    const Bytes expected[] = {first, second, third};
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(ENCODE_VIDEO_H264, sink.entries[k].frame.nEncodeType);
        EXPECT_EQ(expected[k], sink.entries[k].bytes);
        EXPECT_EQ(expected[k], ReadBack(&parser, static_cast<int>(k)));
    }
    unlink(path.c_str());
}

TEST(ASFFile, N264FramesCarryTheirH264Conversion)
{
    // An N264 frame: H.264 units with their lengths stored in front of
    // their start codes.
    Bytes frame;
    const Bytes sps = {0x67, 0x42, 0x00, 0x1E, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    AsfTest::Append(frame, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1});
    AsfTest::Append(frame, sps);
    AsfTest::Append(frame, {4, 0, 0xFF, 0xFF, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80}); // PPS of 4
    AsfTest::Append(frame,
                    {6, 0, 0xFF, 0xFF, 0, 0, 0, 1, 0x65, 0x88, 0x11, 0x22, 0x33, 0x44}); // IDR of 6
    AsfTest::Append(frame, {0xAA, 2, 0, 0xBB, 0, 0, 0, 1, 0x41, 0x10, 0x77}); // slice of 2 + 1
    AsfTest::Append(frame, {0, 0, 0, 1, 0x06, 0x05});                         // SEI passed over
    // The units come out as the Liyuan reader extracts them (its own tests
    // pin the layout); the ASF reader puts them behind the frame as stored.
    CDynamicBuffer buffer;
    ASSERT_EQ(0, CopyLiyuanNalUnits(frame.data(), static_cast<int>(frame.size()), &buffer));
    const Bytes expected(buffer.GetData(), buffer.GetData() + buffer.GetSize());
    ASSERT_FALSE(expected.empty());

    const std::string path = WriteFile(
        "asf_n264.asf",
        AsfTest::FileOfPayloads({{true, 1, "N264", {}}, kAlaw},
                                {{1, true, 1, 0, 0, frame}, {1, false, 2, 0, 40, frame}}));
    CASFFile parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    EXPECT_EQ(CASFFile::kKindN264, parser.GetPayloadKind());
    ASSERT_EQ(2u, sink.entries.size());
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const FrameInfo& f = sink.entries[k].frame;
        EXPECT_EQ(ENCODE_VIDEO_H264, f.nEncodeType);
        EXPECT_EQ(STREAM_TYPE_ASF, f.nStreamType);
        EXPECT_EQ(frame, sink.entries[k].bytes); // pFrame: the frame as stored
        FrameInfo back;
        EXPECT_EQ(frame, ReadBack(&parser, k, nullptr, &back));
        ASSERT_EQ(static_cast<int>(expected.size()), back.nFrameBodyLen);
        EXPECT_EQ(expected, Bytes(back.pFrameBody, back.pFrameBody + back.nFrameBodyLen));
        EXPECT_EQ(ENCODE_VIDEO_H264, back.nEncodeType);
    }
    unlink(path.c_str());
}

TEST(ASFFile, HikVideoIsRecognisedByItsFirstBytes)
{
    struct Row {
        Bytes start;
        int nKind;
        size_t nReported; // the hand-offs are stand-ins that find nothing
    };
    const Row rows[] = {
        {{0, 0, 1, 0xBA, 0x44}, CASFFile::kKindHikPs, 0},
        {{1, 0, 0, 0, 0x44}, CASFFile::kKindHikPrivate, 2},
        {{0, 0, 0, 1, 0x65}, CASFFile::kKindUndecided, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.nKind);
        const std::string path = WriteFile(
            "asf_hik.asf",
            AsfTest::FileOfPayloads({{true, 1, "hkh4", {}}},
                                    {{1, true, 1, 0, 0, r.start}, {1, false, 2, 0, 40, r.start}}));
        CASFFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        EXPECT_EQ(ENCODE_VIDEO_HIK_ASF, parser.GetHeader().GetVideoEncodeType());
        EXPECT_EQ(r.nKind, parser.GetPayloadKind());
        IndexInfo index;
        FrameInfo frame;
        EXPECT_EQ(0, parser.GetFrameByIndex(1, &index, &frame)); // indexed either way
        EXPECT_EQ(r.nReported, sink.entries.size());
        EXPECT_EQ(r.start, ReadBack(&parser, 1));
        unlink(path.c_str());
    }
    EXPECT_EQ(-1, CASFFile::IdentifyHikStream(nullptr, 4));
}

TEST(ASFFile, FourCCsMapToEncodeTypes)
{
    const struct {
        const char* pszCode;
        int nType;
    } rows[] = {{"X264", 4},   {"h264", 4},  {"MP4S", 1},  {"m4s2", 1},  {"MCM4", 1},
                {"MP43", 39},  {"MP42", 38}, {"WMV1", 40}, {"WMV2", 41}, {"HkH4", 130},
                {"N264", 131}, {"MJPG", 3},  {"H265", 12}, {"WMV3", 0},  {"avc1", 4},
                {"hvc1", 12},  {"hev1", 12}, {"mpg2", 0}};
    for (const auto& r : rows) {
        char sz[5];
        memcpy(sz, r.pszCode, 5);
        EXPECT_EQ(r.nType, CASFHeaderObject::FourCCToEncodeType(sz)) << r.pszCode;
    }
}

TEST(ASFFile, SinkThatAsksForNoBytesGetsLengthsOnly)
{
    const std::string path = WriteFile(
        "asf_nobytes.asf",
        AsfTest::FileOfPayloads({kH264Video, kAlaw}, {{1, true, 1, 0, 0, Bytes(300, 1)},
                                                      {2, true, 1, 0, 0, Bytes(100, 2)},
                                                      {1, false, 2, 0, 40, Bytes(200, 3)}}));
    CASFFile parser;
    CCollectSink sink;
    sink.nAnswer = -1;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    ASSERT_EQ(3u, sink.entries.size());
    EXPECT_EQ(100, sink.entries[0].frame.nFrameLen); // audio came first
    EXPECT_FALSE(sink.entries[0].bytes.empty());
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(sink.entries[i].bytes.empty());
        EXPECT_EQ(nullptr, sink.entries[i].frame.pFrame);
    }
    EXPECT_EQ(300, sink.entries[1].frame.nFrameLen);
    EXPECT_EQ(Bytes(200, 3), ReadBack(&parser, 2));
    unlink(path.c_str());
}

TEST(ASFFile, DamagedHeadersEndTheWalkOrTheParse)
{
    const std::vector<Payload> payloads = {{1, true, 1, 0, 0, Bytes(100, 1)},
                                           {1, false, 2, 0, 40, Bytes(80, 2)}};
    struct Row {
        const char* pszName;
        std::function<void(AsfTest::Bytes&)> damage;
        int nResult;
        size_t nEntries;
    };
    // Offsets: the Header Object's size at 16; the File Properties Object at
    // 30 (its size at 46); the video Stream Properties Object at 134 (size at
    // 150, type-specific length at 198).
    const Row rows[] = {
        {"intact", [](AsfTest::Bytes&) {}, 0, 2},
        {"child of size 0", [](AsfTest::Bytes& b) { memset(&b[46], 0, 8); }, 0, 0},
        {"child larger than the header", [](AsfTest::Bytes& b) { b[150 + 2] = 0x10; }, 0, 0},
        {"type-specific data beyond its object", [](AsfTest::Bytes& b) { b[198 + 1] = 0x10; }, 0,
         0},
        {"header larger than the file", [](AsfTest::Bytes& b) { b[16 + 4] = 0x10; },
         PARSER_ERR_FILE_FORMAT, 0},
        {"no header object", [](AsfTest::Bytes& b) { b[0] ^= 0xFF; }, PARSER_ERR_FILE_FORMAT, 0},
        {"packet count beyond the file",
         [](AsfTest::Bytes& b) { b[b.size() - 2 * 1024 - 10 + 6] = 0x7F; }, 0, 2},
        // The first packet's payload length (behind 26 bytes of packet and
        // payload head) runs past its packet into the next one.
        {"payload longer than its packet",
         [](AsfTest::Bytes& b) {
             b[b.size() - 2 * 1024 + 26] = 0xDC;
             b[b.size() - 2 * 1024 + 27] = 0x05; // 1500
         },
         0, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.pszName);
        AsfTest::Bytes file = AsfTest::FileOfPayloads({kH264Video}, payloads);
        r.damage(file);
        const std::string path = WriteFile("asf_damaged.asf", file);
        CASFFile parser;
        CCollectSink sink;
        EXPECT_EQ(r.nResult, IndexFile(&parser, path, &sink));
        size_t nVideo = 0;
        for (const Entry& e : sink.entries)
            nVideo += e.frame.nFrameType == FRAME_TYPE_VIDEO ? 1 : 0;
        EXPECT_EQ(r.nEntries, nVideo);
        unlink(path.c_str());
    }
    // Type-specific data shorter than the fixed copies is copied as far as it goes.
    Stream shortVideo = kH264Video;
    shortVideo.nTypeSpecificLen = 19; // ends before the height
    Stream shortAudio = kAlaw;
    shortAudio.nTypeSpecificLen = 4;
    const std::string path =
        WriteFile("asf_short.asf", AsfTest::FileOfPayloads({shortVideo, shortAudio}, payloads));
    CASFFile parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    EXPECT_EQ(0, parser.GetHeader().GetVideoEncodeType());
    EXPECT_EQ(320, sink.entries.at(0).frame.nWidth);
    EXPECT_EQ(0, sink.entries.at(0).frame.nHeight);
    unlink(path.c_str());
}

// The packet reader over bytes in a file.
class PacketReader : public ::testing::Test {
protected:
    CFileCursor* Over(const AsfTest::Bytes& bytes)
    {
        m_path = WriteFile("asf_packet.bin", bytes);
        m_file = CreateFileManip(m_path.c_str(), FILE_MANIP_READ);
        m_cursor.reset(new CFileCursor(m_file));
        return m_cursor.get();
    }
    void TearDown() override
    {
        m_cursor.reset();
        m_file.Reset();
        unlink(m_path.c_str());
    }
    std::string m_path;
    CSPSmartPtr<IFileManipulate> m_file;
    std::unique_ptr<CFileCursor> m_cursor;
};

TEST_F(PacketReader, ErrorCorrectionAndParsingInfo)
{
    CFileCursor* pReader = Over({0x82, 0, 0, 0x11, 0x5D, 0x20, 0x00, 1, 2, 3, 4, 5, 6, 0x11});
    EXPECT_EQ(3, ReadErrorCorrectionData(pReader));
    EXPECT_EQ(3u, pReader->GetPos());
    EXPECT_EQ(0, ReadErrorCorrectionData(pReader)); // 0x11: already the length type flags
    EXPECT_EQ(3u, pReader->GetPos());
    ASFPacketInfo info;
    uint8_t nFlags = 0;
    ReadPayloadParsingInfo(pReader, &info, &nFlags);
    EXPECT_EQ(10u, info.nBytes);
    EXPECT_EQ(1u, info.nMultiPayloads);
    EXPECT_EQ(0x20u, info.nPaddingLength);
    EXPECT_EQ(0x04030201u, info.nSendTime);
    EXPECT_EQ(0x0605u, info.nDuration);
    EXPECT_EQ(0x5D, nFlags);
    EXPECT_EQ(13u, pReader->GetPos());
    const int kSizes[] = {0, 1, 2, 4, 0};
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(kSizes[n], LengthTypeSize(n));
}

TEST_F(PacketReader, SinglePayloadLengthComesFromThePacketSize)
{
    // Packet size 3200, ec 3, 9 bytes of parsing info, padding 100,
    // replicated data 8, payload header 7.
    AsfTest::Bytes bytes = {0x85, 1, 0, 0,
                            0,    0, 8}; // stream 5 key, object 1, offset 0, replicated 8
    Put(bytes, 777, 4);
    Put(bytes, 1234, 4);
    bytes.resize(4000, 0xAB);
    CFileCursor* pReader = Over(bytes);
    ASFPacketInfo info = {0, 0, 100, 0, 0, 0, 9};
    std::vector<ASFPayloadInfo> list;
    CSinglePayloadParser(3200, 3).Parse(list, pReader, info, 0x5D, bytes.size());
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(3073, list[0].nPayloadLength);
    EXPECT_EQ(15u, list[0].nFileOffset);
    EXPECT_EQ(1234, list[0].nPresentationTime);
    EXPECT_EQ(5, list[0].nStreamNumber);
    EXPECT_EQ(1, list[0].nKeyFrame);
    EXPECT_EQ(15u + 3073u, pReader->GetPos());
}

TEST_F(PacketReader, MultiplePayloadsInFileOrderWithShortAndCompressedReplicatedData)
{
    AsfTest::Bytes bytes;
    Put(bytes, 4 | 0x80, 1);
    Payload a{1, true, 1, 0, 500, Bytes(10, 1)};
    Payload b{2, false, 2, 0, 0, Bytes(20, 2)};
    b.nReplicated = 4; // too short for object size and time
    AsfTest::PutPayloadHead(bytes, a);
    Put(bytes, 10, 2);
    const size_t nA = bytes.size();
    AsfTest::Append(bytes, a.data);
    AsfTest::PutPayloadHead(bytes, b);
    Put(bytes, 20, 2);
    const size_t nB = bytes.size();
    AsfTest::Append(bytes, b.data);
    // A compressed payload: time delta, length, sub-payloads.
    AsfTest::Append(bytes, {0x03, 3, 0, 0, 0, 0, 1, 0x10, 6, 0, 5, 1, 1, 1, 1, 1});
    Payload c{1, false, 2, 0, 540, Bytes(5, 3)};
    AsfTest::PutPayloadHead(bytes, c);
    Put(bytes, 5, 2);
    const size_t nC = bytes.size();
    AsfTest::Append(bytes, c.data);
    CFileCursor* pReader = Over(bytes);
    ASFPacketInfo info = {};
    std::vector<ASFPayloadInfo> list;
    CMultiPayloadParser().Parse(list, pReader, info, 0x5D, bytes.size());
    ASSERT_EQ(3u, list.size());
    EXPECT_EQ(nA, list[0].nFileOffset);
    EXPECT_EQ(500, list[0].nPresentationTime);
    EXPECT_EQ(nB, list[1].nFileOffset);
    EXPECT_EQ(0, list[1].nPresentationTime);
    EXPECT_EQ(20, list[1].nPayloadLength);
    EXPECT_EQ(nC, list[2].nFileOffset);
    EXPECT_EQ(540, list[2].nPresentationTime);
    EXPECT_EQ(bytes.size(), pReader->GetPos());
}

TEST(ASFFile, PacketsWithErrorCorrectionAndSinglePayloads)
{
    std::vector<AsfTest::Bytes> packets;
    packets.push_back(AsfTest::Packet({{1, true, 1, 0, 0, Bytes(100, 7)}}, 512, false, true));
    packets.push_back(AsfTest::Packet({{1, false, 2, 0, 40, Bytes(60, 8)}}, 512, false, true));
    const std::string path = WriteFile("asf_single.asf", AsfTest::File({kH264Video}, 512, packets));
    CASFFile parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    // A single payload fills its packet: its length is the packet's rest.
    ASSERT_EQ(2u, sink.entries.size());
    EXPECT_EQ(100, sink.entries[0].frame.nFrameLen);
    EXPECT_EQ(Bytes(60, 8), sink.entries[1].bytes);
    unlink(path.c_str());
}

TEST(ASFFile, StopBeforeThePassAndAnEmptyFile)
{
    const std::string path =
        WriteFile("asf_stop.asf",
                  AsfTest::FileOfPayloads({kH264Video}, {{1, true, 1, 0, 0, Bytes(100, 1)},
                                                         {1, false, 2, 0, 40, Bytes(80, 2)}}));
    CASFFile stopped;
    stopped.Stop();
    CCollectSink sink;
    EXPECT_EQ(0, IndexFile(&stopped, path, &sink));
    EXPECT_TRUE(sink.entries.empty());
    EXPECT_EQ(1, sink.nFinishCalls);

    const std::string empty = WriteFile("asf_empty.asf", {});
    CASFFile parser;
    EXPECT_EQ(PARSER_ERR_FILE_FORMAT, IndexFile(&parser, empty, &sink));
    int nProgress = -7;
    EXPECT_EQ(0, parser.GetProgress(&nProgress));
    EXPECT_EQ(-7, nProgress); // no size to relate to
    EXPECT_EQ(PARSER_ERR_PARAM, parser.ParseFile(nullptr, &sink));
    unlink(path.c_str());
    unlink(empty.c_str());
}

// 16-bit stereo PCM whose 4096-byte frames are split over data packets: each
// media object is gathered from its fragments into one frame with ffprobe's
// size and time, 16 bits per sample, read back whole.
TEST(ASFFile, AudioSplitOverPacketsIsOneFramePerMediaObject)
{
    const std::string path = KavroTest::makeMedia(
        "asf_pcm_stereo.asf", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                               "2", "-ac", "2", "-c:a", "pcm_s16le"});
    ASSERT_FALSE(path.empty());
    struct Probe {
        int nSize;
        double dPts;
    };
    std::vector<Probe> packets;
    for (const std::string& line :
         KavroTest::ffprobeLines(path, {"-show_entries", "packet=size,pts_time"})) {
        const size_t nComma = line.find(',');
        packets.push_back({std::stoi(line.substr(nComma + 1)), std::stod(line.substr(0, nComma))});
    }
    ASSERT_GT(packets.size(), 50u);
    ASSERT_EQ(4096, packets[0].nSize); // larger than a data packet

    CASFFile parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    ASSERT_EQ(packets.size(), sink.entries.size());
    EXPECT_EQ(packets.size(), sink.statistics.nAudioCount);
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        const Entry& e = sink.entries[i];
        EXPECT_EQ(FRAME_TYPE_AUDIO, e.frame.nFrameType);
        EXPECT_EQ(ENCODE_AUDIO_PCM16, e.frame.nEncodeType);
        EXPECT_EQ(16, e.frame.nBitsPerSample);
        EXPECT_EQ(2, e.frame.nChannels);
        EXPECT_EQ(44100, e.frame.nSampleRate);
        EXPECT_EQ(packets[i].nSize, e.frame.nFrameLen);
        ASSERT_EQ(static_cast<size_t>(packets[i].nSize), e.bytes.size());
        EXPECT_EQ(FRAME_TIME_PTS, e.frame.nTimeFlags);
        EXPECT_NEAR(packets[i].dPts * 90000.0, static_cast<double>(e.frame.nPts), 1.0);
        EXPECT_EQ(e.bytes, ReadBack(&parser, static_cast<int>(i)));
    }
    // The samples are the source's, in order.
    const KavroTest::ProcessResult raw = KavroTest::runProcess(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-c", "copy", "-f", "s16le", "-"});
    Bytes joined;
    for (const Entry& e : sink.entries)
        joined.insert(joined.end(), e.bytes.begin(), e.bytes.end());
    EXPECT_EQ(Bytes(raw.out.begin(), raw.out.end()), joined);
}

// ffmpeg stores decode times in the presentation time field: with B-frames
// they rise in decode order while the pictures are reordered, and the
// pictures get presentation times a picture apart in display order, never
// before their decode times. Without B-frames the stamps are kept.
TEST(ASFFile, StampsRisingWhilePicturesAreReorderedAreDecodeTimes)
{
    const struct {
        const char* pszName;
        const char* pszBFrames;
        bool bDecodeTimes;
    } cases[] = {{"asf_h264_bf2.asf", "2", true}, {"asf_h264_bf0.asf", "0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const FfmpegCase shape = {c.pszName,
                                  {"-c:v", "libx264", "-preset", "veryfast", "-bf", c.pszBFrames,
                                   "-g", "25", "-c:a", "libmp3lame"},
                                  ENCODE_VIDEO_H264,
                                  ENCODE_AUDIO_MP3,
                                  "h264",
                                  false};
        const std::string path = MakeAsf(shape);
        ASSERT_FALSE(path.empty());
        std::unique_ptr<IFileAnalzyer> parser(
            CStreamTypeDetector::CreateFileParser(STREAM_TYPE_ASF));
        ASSERT_NE(nullptr, parser);
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(parser.get(), path, &sink));
        const CASFFile* pAsf = dynamic_cast<CASFFile*>(parser.get());
        ASSERT_NE(nullptr, pAsf);
        EXPECT_EQ(c.bDecodeTimes, pAsf->StampsAreDecodeTimes());

        int nCount = 0;
        ASSERT_EQ(0, parser->GetIndexCount(-1, &nCount));
        std::vector<int64_t> pts;
        int64_t nLastDts = INT64_MIN;
        int nMoved = 0;
        for (int i = 0; i < nCount; ++i) {
            IndexInfo index;
            FrameInfo frame;
            ASSERT_EQ(0, parser->GetFrameByIndex(i, &index, &frame));
            if (frame.nFrameType != FRAME_TYPE_VIDEO)
                continue;
            EXPECT_LE(nLastDts, frame.nDts) << "entry " << i;
            nLastDts = frame.nDts;
            if (!c.bDecodeTimes) {
                EXPECT_EQ(frame.nDts, frame.nPts) << "entry " << i;
            } else {
                EXPECT_EQ(FRAME_TIME_PTS | FRAME_TIME_DTS, frame.nTimeFlags);
                EXPECT_GE(frame.nPts, frame.nDts) << "entry " << i;
            }
            nMoved += frame.nPts != frame.nDts ? 1 : 0;
            pts.push_back(frame.nPts);
        }
        ASSERT_EQ(50u, pts.size());
        if (c.bDecodeTimes)
            EXPECT_EQ(50, nMoved); // shown the reorder depth after decoding
        std::sort(pts.begin(), pts.end());
        for (size_t i = 1; i < pts.size(); ++i)
            EXPECT_EQ(3600, pts[i] - pts[i - 1]) << "picture " << i;
    }
}

// Of two video and two audio streams the first of each kind is delivered, as
// players play it (a later stream of a known codec after one of an unknown
// codec is taken instead); the others are counted, never delivered. One
// stream of each kind counts none.
TEST(ASFFile, FirstStreamOfAKindIsDeliveredAndTheOthersCounted)
{
    struct Case {
        const char* pszName;
        std::vector<Stream> streams;
        int nVideo; // stream number delivered
        int nAudio;
        int nOtherVideo;
        int nOtherAudio;
    };
    const Stream mainVideo = {true, 1, "H264", {}};
    const Stream subVideo = {true, 3, "H264", {}};
    const Stream unknownVideo = {true, 1, "VP80", {}};
    const Stream firstSound = {false, 2, "", {}, 6};
    const Stream secondSound = {false, 4, "", {}, 7};
    const Stream unknownSound = {false, 2, "", {}, 0x161};
    const Case cases[] = {
        {"one of each", {mainVideo, firstSound}, 1, 2, 0, 0},
        {"two of each", {mainVideo, firstSound, subVideo, secondSound}, 1, 2, 1, 1},
        {"known after unknown", {unknownVideo, unknownSound, subVideo, secondSound}, 3, 4, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Each stream's payloads begin with its number in the high nibble.
        std::vector<Payload> payloads;
        for (uint8_t i = 0; i < 4; ++i) {
            for (const Stream& s : c.streams)
                payloads.push_back(
                    {s.nNumber, true, i, 0, 1000 + 40u * i,
                     Bytes(size_t(30 + 10 * s.nNumber), uint8_t(s.nNumber << 4 | i))});
        }
        const std::string path =
            WriteFile("asf_streams.asf", AsfTest::FileOfPayloads(c.streams, payloads));
        CASFFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        EXPECT_EQ(c.nVideo, parser.GetHeader().GetVideoStreamNumber());
        EXPECT_EQ(c.nAudio, parser.GetHeader().GetAudioStreamNumber());
        int nVideo = 0, nAudio = 0;
        for (const Entry& e : sink.entries) {
            ASSERT_FALSE(e.bytes.empty());
            const int nStream = e.bytes[0] >> 4;
            if (e.frame.nFrameType == FRAME_TYPE_VIDEO) {
                ++nVideo;
                EXPECT_EQ(c.nVideo, nStream);
            } else if (e.frame.nFrameType == FRAME_TYPE_AUDIO) {
                ++nAudio;
                EXPECT_EQ(c.nAudio, nStream);
            } else {
                ADD_FAILURE() << "an entry of stream " << nStream << " of kind "
                              << e.frame.nFrameType;
            }
        }
        EXPECT_EQ(4, nVideo);
        EXPECT_EQ(4, nAudio);
        SourceInfo info = {};
        parser.GetSourceInfo(&info);
        EXPECT_EQ(c.nOtherVideo, info.nOtherVideoTracks);
        EXPECT_EQ(c.nOtherAudio, info.nOtherAudioTracks);
        unlink(path.c_str());
    }
}

namespace {

// Two groups of an H.264 B-pyramid in decode order (reorder depth 2): the
// order counts of I P B b b P B b b, a frame two counts apart.
const int kPyramidPoc[] = {0, 8, 4, 2, 6, 16, 12, 10, 14};
const int kPyramidPictures = 18;
const uint32_t kFirstShownMs = 1000;

// The picture's presentation time (ms) and its decode time, two frames
// before the picture decoded two after it.
uint32_t PyramidShownMs(int k)
{
    return kFirstShownMs + static_cast<uint32_t>((k / 9) * 9 + kPyramidPoc[k % 9] / 2) * 40;
}
uint32_t PyramidDecodeMs(int k)
{
    return kFirstShownMs + static_cast<uint32_t>(k - 2) * 40;
}

// The access unit of decode-order picture k: the parameter sets before each
// key picture.
Bytes PyramidPicture(int k)
{
    H264Test::Sps sps;
    sps.pocType = 0;
    sps.log2MaxPocLsbMinus4 = 2;
    sps.refFrames = 3;
    sps.vui = true;
    sps.maxReorder = 2;
    const bool bKey = k % 9 == 0;
    Bytes au;
    if (bKey) {
        H264Test::append(au, H264Test::sps(sps));
        H264Test::append(au, H264Test::pps());
    }
    H264Test::Slice slice;
    slice.idr = bKey;
    slice.sliceType = bKey ? 7 : (kPyramidPoc[k % 9] % 8 == 0 ? 5 : 6);
    slice.frameNum = k % 9 == 0 ? 0 : 1;
    slice.pocLsbBits = 6;
    slice.pocLsb = kPyramidPoc[k % 9];
    H264Test::append(au, H264Test::slice(slice));
    return au;
}

} // namespace

// Writers stamp B-pyramids three ways: decode times (ffmpeg), presentation
// times (the file component), and decode times whose first pictures of each
// group VLC stamps from the key picture's presentation time on (or holds at
// it, from a source whose first decode times lie before it), so that they
// step back behind them. Each picture comes out at its presentation time;
// the stamps are taken as decode times by the pictures shown before the one
// decoded before them, whatever the first steps say.
TEST(ASFFile, BPyramidStampsOfEachWriterGiveThePresentationTimes)
{
    const struct {
        const char* pszName;
        bool bDecodeTimes;
        uint32_t (*stamp)(int k);
    } cases[] = {
        {"decode times", true, PyramidDecodeMs},
        {"presentation times", false, PyramidShownMs},
        {"decode times from the key picture's time on", true,
         [](int k) {
             const int nKey = k - k % 9;
             return PyramidDecodeMs(k - nKey <= 2 ? k + 2 : k);
         }},
        {"decode times held at the key picture's time", true,
         [](int k) {
             const int nKey = k - k % 9;
             return std::max(PyramidDecodeMs(k), PyramidShownMs(nKey));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<Payload> payloads;
        for (int k = 0; k < kPyramidPictures; ++k)
            payloads.push_back(
                {1, k % 9 == 0, static_cast<uint8_t>(k + 1), 0, c.stamp(k), PyramidPicture(k)});
        const std::string path =
            WriteFile("asf_pyramid.asf", AsfTest::FileOfPayloads({kH264Video}, payloads));
        CASFFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        EXPECT_EQ(c.bDecodeTimes, parser.StampsAreDecodeTimes());
        int nCount = 0;
        ASSERT_EQ(0, parser.GetIndexCount(-1, &nCount));
        ASSERT_EQ(kPyramidPictures, nCount);
        int64_t nLastDts = INT64_MIN;
        for (int k = 0; k < nCount; ++k) {
            SCOPED_TRACE(k);
            IndexInfo index;
            FrameInfo frame;
            ASSERT_EQ(0, parser.GetFrameByIndex(k, &index, &frame));
            EXPECT_EQ(static_cast<int64_t>(PyramidShownMs(k)) * 90, frame.nPts);
            if (!c.bDecodeTimes) {
                EXPECT_EQ(frame.nPts, frame.nDts); // kept as they are
                continue;
            }
            // The decode times rise, the ones stepping back taken back.
            EXPECT_EQ(static_cast<int64_t>(PyramidDecodeMs(k)) * 90, frame.nDts);
            EXPECT_LT(nLastDts, frame.nDts);
            nLastDts = frame.nDts;
        }
        unlink(path.c_str());
    }
}

// A recording cut short after a B-pyramid's P picture (or a B picture or
// two of its run): the B pictures of the last run that were cut off leave
// their slots, and every picture whole in the file keeps the time it has
// in the whole file (the whole file is the row above). Counts that skipped
// a step before the cut (a picture missing from the recording) tell no
// slot: the last picture is shown a picture after the one before it.
TEST(ASFFile, DecodeStampsCutInTheLastReorderRunKeepEachPicturesTime)
{
    const struct {
        const char* pszName;
        int nPictures;    // the first pictures in decode order that reached the file
        int nMissing;     // a picture missing from the recording, -1: none
        int nLastShownMs; // the last picture's time, 0: its own
    } cases[] = {
        {"the run's B pictures cut off", 15, -1, 0},
        {"two of the run's B pictures cut off", 16, -1, 0},
        {"one of the run's B pictures cut off", 17, -1, 0},
        {"a count skipped before the cut", 15, 3, 1560},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<Payload> payloads;
        std::vector<int> pictures;
        for (int k = 0; k < c.nPictures; ++k) {
            if (k == c.nMissing)
                continue;
            pictures.push_back(k);
            payloads.push_back({1, k % 9 == 0, static_cast<uint8_t>(k + 1), 0, PyramidDecodeMs(k),
                                PyramidPicture(k)});
        }
        const std::string path =
            WriteFile("asf_pyramid_cut.asf", AsfTest::FileOfPayloads({kH264Video}, payloads));
        CASFFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        EXPECT_TRUE(parser.StampsAreDecodeTimes());
        int nCount = 0;
        ASSERT_EQ(0, parser.GetIndexCount(-1, &nCount));
        ASSERT_EQ(static_cast<int>(pictures.size()), nCount);
        for (int i = 0; i < nCount; ++i) {
            const int k = pictures[static_cast<size_t>(i)];
            SCOPED_TRACE(k);
            IndexInfo index;
            FrameInfo frame;
            ASSERT_EQ(0, parser.GetFrameByIndex(i, &index, &frame));
            EXPECT_EQ(static_cast<int64_t>(PyramidDecodeMs(k)) * 90, frame.nDts);
            const bool bLast = i + 1 == nCount;
            const uint32_t nShownMs =
                bLast && c.nLastShownMs != 0 ? c.nLastShownMs : PyramidShownMs(k);
            EXPECT_EQ(static_cast<int64_t>(nShownMs) * 90, frame.nPts);
        }
        unlink(path.c_str());
    }
}

namespace {

// Where the object of the GUID starts in a built file (its first one).
size_t ObjectAt(const Bytes& file, const AsfGuid& guid)
{
    for (size_t i = 0; i + 16 <= file.size(); ++i) {
        if (memcmp(file.data() + i, guid, 16) == 0)
            return i;
    }
    return file.size();
}

void PatchLe(Bytes& file, size_t nAt, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        file.at(nAt + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

// A writer that cannot go back (a pipe, a live stream) sets the broadcast
// flag and leaves the packet count, the file size and the Data Object's size
// unwritten: the packets run to the end of the file, or to the index object
// or the end that the Data Object's size gives where there is one. Each
// video object is a frame, as in the file with its counts.
TEST(ASFFile, PacketsOfAFileWrittenLiveRunToTheEndOrItsIndex)
{
    const std::vector<Payload> payloads = {{1, true, 1, 0, 0, Bytes(100, 1)},
                                           {2, true, 1, 0, 0, Bytes(80, 0xD5)},
                                           {1, false, 2, 0, 40, Bytes(90, 2)},
                                           {1, false, 3, 0, 80, Bytes(70, 3)},
                                           {2, true, 2, 0, 50, Bytes(80, 0xD5)}};
    const Bytes counted = AsfTest::FileOfPayloads({kH264Video, kAlaw}, payloads, 512);
    const size_t nProps = ObjectAt(counted, kAsfFileProperties);
    const size_t nData = ObjectAt(counted, kAsfDataObject);
    ASSERT_LT(nData, counted.size());
    // A Simple Index longer than a packet: read as one, it would give a
    // payload of stream 0.
    Bytes index;
    index.insert(index.end(), kAsfSimpleIndex, kAsfSimpleIndex + 16);
    Put(index, 56 + 80 * 6, 8);
    Put(index, 0, 16 + 8 + 4);
    Put(index, 80, 4);
    for (int i = 0; i < 80; ++i) {
        Put(index, static_cast<uint64_t>(i), 4);
        Put(index, 1, 2);
    }
    // Behind a Data Object whose size is known: a packet it does not hold.
    const Bytes junk(counted.end() - 512, counted.end());

    const struct {
        const char* pszName;
        uint32_t nFlags;       // of the file properties
        uint64_t nPackets;     // in the file properties and the Data Object
        int64_t nDataSize;     // of the Data Object, -1 as built
        const Bytes* pBehind;  // bytes behind the packets
        size_t nVideo, nAudio; // frames indexed
    } cases[] = {
        {"as built", 2, 5, -1, nullptr, 3, 2},
        {"live", 1, 0, 50, nullptr, 3, 2},
        {"live, seekable flag too", 3, 0, 50, nullptr, 3, 2},
        {"live, Data Object size 0", 1, 0, 0, nullptr, 3, 2},
        {"live, then a Simple Index", 1, 0, 50, &index, 3, 2},
        {"live, Data Object sized, then other bytes", 1, 0, 50 + 5 * 512, &junk, 3, 2},
        // The broadcast flag makes any count void.
        {"live, a count of all ones", 1, 0xFFFFFFFF, 50, nullptr, 3, 2},
        {"no packet count", 2, 0, -1, nullptr, 3, 2},
        // A count stated is kept: the packets behind it are not read.
        {"counted to 3", 2, 3, -1, nullptr, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes file = counted;
        PatchLe(file, nProps + 88, c.nFlags, 4);
        PatchLe(file, nProps + 56, c.nFlags & 1 ? 0 : c.nPackets, 8);
        PatchLe(file, nData + 40, c.nPackets, 8);
        if (c.nDataSize >= 0)
            PatchLe(file, nData + 16, static_cast<uint64_t>(c.nDataSize), 8);
        if (c.pBehind != nullptr)
            file.insert(file.end(), c.pBehind->begin(), c.pBehind->end());
        const std::string path = WriteFile("asf_live.asf", file);
        CASFFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        size_t nVideo = 0, nAudio = 0;
        for (const Entry& e : sink.entries) {
            nVideo += e.frame.nFrameType == FRAME_TYPE_VIDEO ? 1 : 0;
            nAudio += e.frame.nFrameType == FRAME_TYPE_AUDIO ? 1 : 0;
        }
        EXPECT_EQ(c.nVideo, nVideo);
        EXPECT_EQ(c.nAudio, nAudio);
        EXPECT_EQ(sink.entries.size(), nVideo + nAudio);
        int nPercent = -1;
        EXPECT_EQ(0, parser.GetProgress(&nPercent));
        EXPECT_EQ(100, nPercent);
        unlink(path.c_str());
    }
}

// MPEG audio is delivered by its format tag (Layer I/II 0x50, Layer III
// 0x55); the sound of a tag the reader does not name (WMA, 0x161) gives no
// frame and is reported as an undelivered track.
TEST(ASFFile, SoundOfAFormatTagNotNamedIsReportedUndelivered)
{
    const struct {
        int nTag;
        int nEncodeType; // of the frames, 0 for none
    } cases[] = {{0x50, ENCODE_AUDIO_MPEG},
                 {0x55, ENCODE_AUDIO_MP3},
                 {6, ENCODE_AUDIO_G711A},
                 {0x161, 0},
                 {0xFF, 0}}; // AAC without its AudioSpecificConfig
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nTag);
        Stream sound = {false, 2, "", {}, c.nTag};
        const std::string path = WriteFile(
            "asf_tag.asf",
            AsfTest::FileOfPayloads({kH264Video, sound}, {{1, true, 1, 0, 0, Bytes(100, 1)},
                                                          {2, true, 1, 0, 0, Bytes(96, 0xFF)},
                                                          {2, true, 2, 0, 24, Bytes(96, 0xFF)}}));
        CASFFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        size_t nAudio = 0;
        for (const Entry& e : sink.entries) {
            if (e.frame.nFrameType != FRAME_TYPE_AUDIO)
                continue;
            ++nAudio;
            EXPECT_EQ(c.nEncodeType, e.frame.nEncodeType);
        }
        EXPECT_EQ(c.nEncodeType != 0 ? 2u : 0u, nAudio);
        int nVideo = -1, nUndelivered = -1;
        parser.GetUndeliveredTracks(&nVideo, &nUndelivered);
        EXPECT_EQ(0, nVideo);
        EXPECT_EQ(c.nEncodeType != 0 ? 0 : 1, nUndelivered);
        unlink(path.c_str());
    }
}
