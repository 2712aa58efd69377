// CFlvStream and CFLVFile over an FLV file made by ffmpeg (H.264 + AAC), fed
// in pieces: Annex B video with parameter sets before key frames that
// decodes like the source, ADTS audio that decodes like the source; small
// hand-made tags for the audio fields, damaged lengths and resynchronising.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "StreamAnalzyer/ContainerTestSupport.h"
#include "StreamAnalzyer/FLV/FLVFile.h"
#include "StreamAnalzyer/FLV/FlvStream.h"
#include "StreamAnalzyer/StreamTypeDetector.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

typedef std::vector<uint8_t> Bytes;

std::string MakeFlv()
{
    return makeMedia("flv_h264_aac.flv",
                     {"-f",       "lavfi",   "-i",   "testsrc2=size=320x240:rate=25",
                      "-f",       "lavfi",   "-i",   "sine=frequency=440:sample_rate=44100",
                      "-t",       "2",       "-c:v", "libx264",
                      "-bf",      "2",       "-g",   "12",
                      "-pix_fmt", "yuv420p", "-c:a", "aac",
                      "-ac",      "2",       "-f",   "flv"});
}

// One tag with its PreviousTagSize.
Bytes Tag(int nType, uint32_t nTime, const Bytes& data, int nPrevDelta = 0, uint8_t byStreamId = 0)
{
    const uint32_t n = static_cast<uint32_t>(data.size());
    Bytes t = {static_cast<uint8_t>(nType),
               static_cast<uint8_t>(n >> 16),
               static_cast<uint8_t>(n >> 8),
               static_cast<uint8_t>(n),
               static_cast<uint8_t>(nTime >> 16),
               static_cast<uint8_t>(nTime >> 8),
               static_cast<uint8_t>(nTime),
               static_cast<uint8_t>(nTime >> 24),
               0,
               0,
               byStreamId};
    t.insert(t.end(), data.begin(), data.end());
    const uint32_t nPrev = n + 11 + static_cast<uint32_t>(nPrevDelta);
    for (int i = 3; i >= 0; --i)
        t.push_back(static_cast<uint8_t>(nPrev >> (8 * i)));
    return t;
}

Bytes FileHeader()
{
    return {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// NAL unit types behind the 4-byte start codes of an Annex B body.
std::vector<int> NalTypes(const Bytes& body)
{
    std::vector<int> types;
    for (size_t i = 0; i + 4 < body.size(); ++i) {
        if (body[i] == 0 && body[i + 1] == 0 && body[i + 2] == 0 && body[i + 3] == 1)
            types.push_back(body[i + 4] & 0x1F);
    }
    return types;
}

} // namespace

TEST(FlvStream, H264AndAacComeOutDecodableInStreamAndFileMode)
{
    const std::string path = MakeFlv();
    ASSERT_FALSE(path.empty());
    const Bytes bytes = readFile(path);
    const std::vector<ProbePacket> packets = ProbePackets(path);
    const int nVideo = CountPackets(packets, "video");
    const int nAudio = CountPackets(packets, "audio");
    ASSERT_EQ(50, nVideo);

    std::vector<CopiedFrame> frames;
    for (int nPiece : {1000, 65536}) {
        SCOPED_TRACE(nPiece);
        CFlvStream parser;
        frames = FeedInPieces(&parser, bytes, nPiece);
        std::vector<const CopiedFrame*> video;
        for (const CopiedFrame* f : Complete(frames, FRAME_TYPE_VIDEO)) {
            if (!f->body.empty())
                video.push_back(f);
        }
        const std::vector<const CopiedFrame*> audio = Complete(frames, FRAME_TYPE_AUDIO);
        ASSERT_EQ(static_cast<size_t>(nVideo), video.size());
        ASSERT_EQ(static_cast<size_t>(nAudio), audio.size());
        size_t v = 0;
        for (const ProbePacket& p : packets) {
            if (p.codecType != "video")
                continue;
            const std::vector<int> types = NalTypes(video[v]->body);
            ASSERT_FALSE(types.empty());
            if (p.bKey) {
                ASSERT_GE(types.size(), 3u);
                EXPECT_EQ(7, types[0]) << v;
                EXPECT_EQ(8, types[1]) << v;
                EXPECT_EQ(FRAME_SUBTYPE_I, video[v]->info.nFrameSubType);
            } else {
                EXPECT_NE(FRAME_SUBTYPE_I, video[v]->info.nFrameSubType);
            }
            EXPECT_EQ(ENCODE_VIDEO_H264, video[v]->info.nEncodeType);
            EXPECT_EQ(320, video[v]->info.nWidth);
            EXPECT_EQ(static_cast<int>(v + 1), video[v]->info.nSequence);
            ++v;
        }
        for (const CopiedFrame* f : audio) {
            ASSERT_GE(f->body.size(), 7u);
            EXPECT_EQ(0xFF, f->body[0]);
            EXPECT_EQ(0xF1, f->body[1]);
            EXPECT_EQ(1, f->body[2] >> 6); // AAC LC
            EXPECT_EQ(44100, f->info.nSampleRate);
            EXPECT_EQ(2, f->info.nChannels);
        }
    }

    // The joined pictures decode like the source's video copied to Annex B.
    Bytes joinedVideo;
    Bytes joinedAudio;
    std::vector<Bytes> streamBodies;
    for (const CopiedFrame& f : frames) {
        if (f.info.nParseState != PARSE_STATE_OK || f.body.empty())
            continue;
        Bytes& out = f.info.nFrameType == FRAME_TYPE_VIDEO ? joinedVideo : joinedAudio;
        out.insert(out.end(), f.body.begin(), f.body.end());
        streamBodies.push_back(f.body);
    }
    const std::string videoPath = WriteMediaFile("flv_joined.h264", joinedVideo);
    const std::string copyPath = mediaDir() + "/tmp" + std::to_string(getpid()) + "_flv_copy.h264";
    ASSERT_EQ(0, runProcess({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-map", "0:v",
                             "-c", "copy", "-f", "h264", copyPath})
                     .exitCode);
    const std::string expected = DecodedMd5(copyPath, {"-f", "h264"}, {"-f", "framemd5"});
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(expected, DecodedMd5(videoPath, {"-f", "h264"}, {"-f", "framemd5"}));
    const std::string audioPath = WriteMediaFile("flv_joined.aac", joinedAudio);
    EXPECT_EQ(DecodedMd5(path, {}, {"-map", "0:a", "-f", "md5"}),
              DecodedMd5(audioPath, {"-f", "aac"}, {"-f", "md5"}));
    unlink(videoPath.c_str());
    unlink(copyPath.c_str());
    unlink(audioPath.c_str());

    // File mode reads back the same bodies.
    CFLVFile file;
    const FileModeResult result = IndexAndReadBack(&file, path);
    ASSERT_EQ(streamBodies.size(), result.frames.size());
    for (size_t i = 0; i < streamBodies.size(); ++i)
        EXPECT_EQ(streamBodies[i], result.frames[i].body) << "entry " << i;
    EXPECT_EQ(static_cast<uint32_t>(nVideo), result.statistics.nVideoCount);
    EXPECT_EQ(static_cast<uint32_t>(nAudio), result.statistics.nAudioCount);
}

TEST(FlvStream, AudioTagFields)
{
    struct Case {
        uint8_t byHeader;
        int nEncodeType;
        int nRate;
        int nBits;
        int nChannels;
    };
    const Case cases[] = {
        {0x0E, ENCODE_AUDIO_PCM16, 44100, 16, 1}, // format 0, rate 3, 16 bits, mono
        {0x32, ENCODE_AUDIO_PCM16, 5512, 16, 1},  // format 3 (little-endian PCM) 16 bits
        {0x31, ENCODE_AUDIO_PCM8, 5512, 8, 2},    // format 3, 8 bits, stereo
        // G.711 (formats 7 and 8) is 8 kHz whatever the rate field says.
        {0x72, ENCODE_AUDIO_G711A, 8000, 16, 1},
        {0x82, ENCODE_AUDIO_G711U, 8000, 16, 1},
        {0x75, ENCODE_AUDIO_G711A, 8000, 8, 2},
        {0x8A, ENCODE_AUDIO_G711U, 8000, 16, 1},
        {0x2F, ENCODE_AUDIO_MP3, 44100, 16, 2}, // MP3 (no frame header here: the tag's fields)
        {0xE2, ENCODE_AUDIO_MP3, 8000, 16, 1},  // MP3 at 8 kHz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byHeader));
        const Bytes data = {c.byHeader, 1, 2, 3, 4};
        const Bytes stream = Concat({FileHeader(), Tag(8, 1234, data)});
        CFlvStream parser;
        const std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, 5);
        ASSERT_EQ(1u, frames.size());
        const FrameInfo& f = frames[0].info;
        EXPECT_EQ(FRAME_TYPE_AUDIO, f.nFrameType);
        EXPECT_EQ(c.nEncodeType, f.nEncodeType);
        EXPECT_EQ(c.nRate, f.nSampleRate);
        EXPECT_EQ(c.nBits, f.nBitsPerSample);
        EXPECT_EQ(c.nChannels, f.nChannels);
        EXPECT_EQ(1234, f.nTimeStamp);
        EXPECT_EQ(static_cast<uint32_t>(FRAME_TIME_PTS), f.nTimeFlags);
        EXPECT_EQ(1234 * 90, f.nPts);
        // The body is the audio behind the one-byte sound header.
        EXPECT_EQ(Bytes(data.begin() + 1, data.end()), frames[0].body);
    }
}

TEST(FlvStream, AacConfigurationAndAdtsHeader)
{
    // Configuration: object type 2, sampling index 9 (12000 Hz), mono; a raw frame of 371 bytes.
    const Bytes config = {0xAF, 0, 0x14, 0x88};
    Bytes raw = {0xAF, 1};
    raw.resize(2 + 371, 0x21);
    const Bytes stream =
        Concat({FileHeader(), Tag(8, 0, config), Tag(8, 23, raw), Tag(18, 0, Bytes(20, 2))});
    CFlvStream parser;
    const std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, 64);
    ASSERT_EQ(1u, frames.size()); // no frame for the configuration or the script tag
    const CopiedFrame& f = frames[0];
    ASSERT_EQ(378u, f.body.size());
    EXPECT_EQ(12000, f.info.nSampleRate);
    EXPECT_EQ(1, f.info.nChannels);
    EXPECT_EQ(0xFF, f.body[0]);
    EXPECT_EQ(0xF1, f.body[1]);
    EXPECT_EQ(1, f.body[2] >> 6);
    EXPECT_EQ(9, (f.body[2] >> 2) & 15);
    const int nLen = ((f.body[3] & 3) << 11) | (f.body[4] << 3) | (f.body[5] >> 5);
    EXPECT_EQ(378, nLen);
}

// Sequence headers as some writers leave them: a stream id in the reserved
// field, a sound byte whose rate, size and channel bits, or whose format,
// disagree with the AAC configuration. The parameter sets and the
// configuration are taken all the same; AAC frames that never had a
// configuration are not handed out (no header can describe them).
TEST(FlvStream, SequenceHeadersAreTakenWhateverTheReservedAndFlagFields)
{
    const Bytes sps = {0x67, 0x42, 0, 0x1E, 0xAB};
    const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
    Bytes avcConfig = {0x17, 0, 0, 0, 0, 1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, uint8_t(sps.size())};
    avcConfig.insert(avcConfig.end(), sps.begin(), sps.end());
    avcConfig.insert(avcConfig.end(), {1, 0, uint8_t(pps.size())});
    avcConfig.insert(avcConfig.end(), pps.begin(), pps.end());
    const Bytes idr = {0x17, 1, 0, 0, 0, 0, 0, 0, 3, 0x65, 0x88, 0x84};
    Bytes raw = {0xAF, 1};
    raw.resize(2 + 20, 0x21);
    // Object type 2, 12000 Hz, mono, under 5.5 kHz 8-bit mono AAC, or under
    // format 11 at 44.1 kHz stereo.
    for (uint8_t bySound : {0xA0, 0xBF}) {
        const Bytes aacConfig = {bySound, 0, 0x14, 0x88};
        const Bytes stream =
            Concat({FileHeader(), Tag(9, 0, avcConfig, 0, 1), Tag(8, 0, aacConfig, 0, 1),
                    Tag(9, 0, idr), Tag(8, 10, raw), Tag(9, 40, idr, 0, 2)});
        for (int nPiece : {7, 4096}) {
            SCOPED_TRACE(std::to_string(bySound) + " in pieces of " + std::to_string(nPiece));
            CFlvStream parser;
            std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, nPiece);
            // The configuration tag under another format goes out as that
            // format's frame; the rest is the pictures and the AAC frame.
            frames.erase(std::remove_if(frames.begin(), frames.end(),
                                        [](const CopiedFrame& f) {
                                            return f.info.nEncodeType == ENCODE_UNKNOWN;
                                        }),
                         frames.end());
            ASSERT_EQ(3u, frames.size());
            EXPECT_EQ(ENCODE_VIDEO_H264, frames[0].info.nEncodeType);
            EXPECT_EQ((std::vector<int>{7, 8, 5}), NalTypes(frames[0].body));
            EXPECT_EQ(ENCODE_AUDIO_AAC, frames[1].info.nEncodeType);
            EXPECT_EQ(12000, frames[1].info.nSampleRate);
            EXPECT_EQ(1, frames[1].info.nChannels);
            ASSERT_GE(frames[1].body.size(), 7u);
            EXPECT_EQ(9, (frames[1].body[2] >> 2) & 15);
            EXPECT_EQ(40, frames[2].info.nTimeStamp);
            EXPECT_EQ((std::vector<int>{7, 8, 5}), NalTypes(frames[2].body));
        }
    }
    // AAC without any configuration: nothing to describe the frames with.
    CFlvStream parser;
    const std::vector<CopiedFrame> frames =
        FeedInPieces(&parser, Concat({FileHeader(), Tag(8, 10, raw), Tag(8, 33, raw)}), 4096);
    EXPECT_TRUE(frames.empty());
}

TEST(FlvStream, DamagedLengthsNeverReadPastTheTag)
{
    const Bytes sps = {0x67, 0x42, 0, 0x1E, 0xAB};
    const Bytes pps = {0x68, 0xCE, 0x38, 0x80};
    auto avcConfig = [&](int nSpsLenField) {
        Bytes d = {0x17, 0, 0, 0, 0, 1, 0x42, 0, 0x1E, 0xFF, 0xE1};
        d.push_back(static_cast<uint8_t>(nSpsLenField >> 8));
        d.push_back(static_cast<uint8_t>(nSpsLenField));
        d.insert(d.end(), sps.begin(), sps.end());
        d.push_back(1);
        d.push_back(0);
        d.push_back(static_cast<uint8_t>(pps.size()));
        d.insert(d.end(), pps.begin(), pps.end());
        return d;
    };
    const Bytes idr = {0x17, 1, 0, 0, 0, 0, 0, 0, 3, 0x65, 0x88, 0x84};
    Bytes longNal = {0x27, 1,    0, 0,    0,   0,
                     0,    0x10, 0, 0x41, 0x9A}; // NAL length 4096 in an 11-byte tag
    const Bytes stream =
        Concat({FileHeader(), Tag(9, 0, avcConfig(static_cast<int>(sps.size()))), Tag(9, 0, idr),
                Tag(9, 0, avcConfig(0xFFFF)), Tag(9, 40, longNal), Tag(9, 80, idr)});
    CFlvStream parser;
    const std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, 7);
    // Only the two pictures come out: no records for the sequence headers or
    // for the tag whose NAL length runs past it (file mode indexes none).
    ASSERT_EQ(2u, frames.size());
    const Bytes expectedIdr =
        Concat({{0, 0, 0, 1}, sps, {0, 0, 0, 1}, pps, {0, 0, 0, 1, 0x65, 0x88, 0x84}});
    EXPECT_EQ(expectedIdr, frames[0].body);
    // The damaged configuration did not replace the parameter sets.
    EXPECT_EQ(expectedIdr, frames[1].body);
    EXPECT_EQ(80, frames[1].info.nTimeStamp);
}

TEST(FlvStream, ResynchronisesBehindADamagedTag)
{
    const Bytes a = {0x0E, 1, 2, 3};
    // A PreviousTagSize that does not match, then the data size of a tag
    // grown past its real end: the tags behind are still found.
    Bytes bad = Tag(8, 10, a);
    bad[3] = 40;
    const Bytes stream =
        Concat({FileHeader(), Tag(8, 0, a, 5), Tag(8, 5, a), bad, Bytes(60, 0x33), Tag(8, 20, a)});
    CFlvStream parser;
    const std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, 4096);
    // The damaged tags are not handed out (file mode does not index them).
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(PARSE_STATE_OK, frames[0].info.nParseState);
    EXPECT_EQ(5, frames[0].info.nTimeStamp);
    EXPECT_EQ(PARSE_STATE_OK, frames.back().info.nParseState);
    EXPECT_EQ(20, frames.back().info.nTimeStamp);
    for (const CopiedFrame& f : frames)
        EXPECT_EQ(PARSE_STATE_OK, f.info.nParseState);
}

TEST(FlvStream, FactoriesMakeTheParsers)
{
    std::unique_ptr<IStreamAnalzyer> stream(
        CStreamTypeDetector::CreateStreamParser(STREAM_TYPE_FLV));
    EXPECT_NE(nullptr, dynamic_cast<CFlvStream*>(stream.get()));
    std::unique_ptr<IFileAnalzyer> file(CStreamTypeDetector::CreateFileParser(STREAM_TYPE_FLV));
    EXPECT_NE(nullptr, dynamic_cast<CFLVFile*>(file.get()));
}

TEST(FlvStream, SurvivesCutAndChangedCopies)
{
    const std::string path = MakeFlv();
    ASSERT_FALSE(path.empty());
    Bytes bytes = readFile(path);
    bytes.resize(std::min<size_t>(bytes.size(), 60000));
    std::vector<size_t> tags;
    for (size_t i = 13; i + 11 < bytes.size(); ++i) {
        if ((bytes[i] == 8 || bytes[i] == 9) && bytes[i + 8] == 0 && bytes[i + 9] == 0 &&
            bytes[i + 10] == 0)
            tags.push_back(i);
    }
    CheckSurvivesDamage([] { return new CFlvStream(); }, bytes, tags);
}

namespace {

struct ProbeTimes {
    std::string kind;
    int64_t pts;
    int64_t dts;
};

// codec_type, pts and dts (ms in FLV) of every packet, in file order.
std::vector<ProbeTimes> ProbeTimesOf(const std::string& path)
{
    std::vector<ProbeTimes> out;
    for (const std::string& line :
         ffprobeLines(path, {"-show_entries", "packet=codec_type,pts,dts"})) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ','))
            f.push_back(field);
        if (f.size() >= 3)
            out.push_back({f[0], std::atoll(f[1].c_str()), std::atoll(f[2].c_str())});
    }
    return out;
}

} // namespace

// H.264 with B pictures and MP3 audio: the composition time puts each
// picture's PTS behind its DTS (it was ignored); MP3 (codec id 2) had no
// codec. Stream mode hands out exactly the frames file mode indexes (it also
// gave empty records for the sequence header and the end-of-sequence tag).
TEST(FlvStream, CompositionTimeMp3AndTheSameFramesInBothModes)
{
    const std::string path =
        makeMedia("flv_h264_bf2_mp3.flv",
                  {"-f",       "lavfi",   "-i",   "testsrc2=size=320x240:rate=25",
                   "-f",       "lavfi",   "-i",   "sine=frequency=440:sample_rate=44100",
                   "-t",       "2",       "-c:v", "libx264",
                   "-bf",      "2",       "-g",   "12",
                   "-pix_fmt", "yuv420p", "-c:a", "libmp3lame",
                   "-ac",      "1",       "-f",   "flv"});
    ASSERT_FALSE(path.empty());
    const std::vector<ProbeTimes> probe = ProbeTimesOf(path);
    CFlvStream parser;
    const std::vector<CopiedFrame> frames = FeedInPieces(&parser, readFile(path), 4096);
    ASSERT_EQ(probe.size(), frames.size());
    bool bReordered = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const FrameInfo& f = frames[i].info;
        EXPECT_EQ(PARSE_STATE_OK, f.nParseState);
        EXPECT_FALSE(frames[i].body.empty());
        if (probe[i].kind == "video") {
            ASSERT_EQ(FRAME_TYPE_VIDEO, f.nFrameType);
            EXPECT_EQ(static_cast<uint32_t>(FRAME_TIME_PTS | FRAME_TIME_DTS), f.nTimeFlags);
            EXPECT_EQ(probe[i].pts * 90, f.nPts);
            EXPECT_EQ(probe[i].dts * 90, f.nDts);
            bReordered = bReordered || f.nPts > f.nDts;
        } else {
            ASSERT_EQ(FRAME_TYPE_AUDIO, f.nFrameType);
            EXPECT_EQ(ENCODE_AUDIO_MP3, f.nEncodeType);
            EXPECT_EQ(44100, f.nSampleRate);
            EXPECT_EQ(1, f.nChannels);
            EXPECT_EQ(static_cast<uint32_t>(FRAME_TIME_PTS), f.nTimeFlags);
            EXPECT_EQ(probe[i].pts * 90, f.nPts);
            // An MP3 frame header begins the body.
            ASSERT_GE(frames[i].body.size(), 4u);
            EXPECT_EQ(0xFF, frames[i].body[0]);
            EXPECT_EQ(0xE0, frames[i].body[1] & 0xE0);
        }
    }
    EXPECT_TRUE(bReordered);

    CFLVFile file;
    const FileModeResult result = IndexAndReadBack(&file, path);
    ASSERT_EQ(frames.size(), result.frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].body, result.frames[i].body) << "entry " << i;
}

// File mode converted a frame read back with the parameter sets and AAC
// configuration of the file's end, not those it was indexed with: an AAC
// frame before the configuration, and a key frame before a second sequence
// header, read back other bytes than the pass gave.
TEST(FlvStream, ReadBackUsesTheConfigurationOfItsTime)
{
    auto avcConfig = [](const Bytes& sps, const Bytes& pps) {
        Bytes d = {
            0x17, 0, 0, 0, 0, 1, 0x42, 0, 0x1E, 0xFF, 0xE1, 0, static_cast<uint8_t>(sps.size())};
        d.insert(d.end(), sps.begin(), sps.end());
        d.push_back(1);
        d.push_back(0);
        d.push_back(static_cast<uint8_t>(pps.size()));
        d.insert(d.end(), pps.begin(), pps.end());
        return d;
    };
    const Bytes idr = {0x17, 1, 0, 0, 0, 0, 0, 0, 3, 0x65, 0x88, 0x84};
    Bytes aac = {0xAF, 1};
    aac.resize(40, 0x21);
    const Bytes stream =
        Concat({FileHeader(), Tag(8, 0, aac), Tag(8, 0, {0xAF, 0, 0x14, 0x88}), Tag(8, 23, aac),
                Tag(9, 0, avcConfig({0x67, 0x42, 0, 0x1E, 0xAB}, {0x68, 0xCE, 0x38, 0x80})),
                Tag(9, 40, idr), Tag(8, 46, {0xAF, 0, 0x12, 0x10}), Tag(8, 69, aac),
                Tag(9, 0, avcConfig({0x67, 0x4D, 0, 0x28, 0xCD}, {0x68, 0xEE, 0x3C, 0x80})),
                Tag(9, 80, idr)});
    CFlvStream parser;
    const std::vector<CopiedFrame> frames = FeedInPieces(&parser, stream, 4096);
    // AAC, IDR, AAC, IDR: the AAC frame before any configuration has no
    // header to go out with.
    ASSERT_EQ(4u, frames.size());
    EXPECT_EQ(ENCODE_AUDIO_AAC, frames[0].info.nEncodeType);
    EXPECT_NE(frames[0].body, frames[2].body); // other AAC configurations
    EXPECT_NE(frames[1].body, frames[3].body); // other parameter sets

    const std::string path = WriteMediaFile("flv_config_changes.flv", stream);
    CFLVFile file;
    const FileModeResult result = IndexAndReadBack(&file, path);
    ASSERT_EQ(frames.size(), result.frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i].body, result.frames[i].body) << "entry " << i;
    unlink(path.c_str());
}
