// CPSStream: program streams made by ffmpeg (every video frame, audio per PES,
// payload bytes against ffmpeg's own demultiplexing), byte-built packs for what
// ffmpeg never writes (PS maps with the maker's and Hik descriptors, G.711,
// the maker's private frames), and damaged input.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ESParse/H264TestStreams.h"
#include "ESParse/H265TestNal.h"
#include "Infra3/Print.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/RawH264Stream.h"
#include "TSStreamTestUtil.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;

namespace {

struct Frame {
    int type = 0, subType = 0, encodeType = 0, streamType = 0;
    int timeStamp = 0, sequence = 0;
    int64_t pts = 0; // valid when nTimeFlags says so
    int width = 0, height = 0, frameRate = 0, deinterlace = 0;
    int sampleRate = 0, channels = 0, bits = 0, bitRate = 0;
    int state = 0;
    FrameDateTime dateTime{};
    std::vector<uint8_t> bytes;
};

class Collector : public IFrameCallBack {
public:
    int OnFrame(FrameInfo* p) override
    {
        Frame f;
        f.type = p->nFrameType;
        f.subType = p->nFrameSubType;
        f.encodeType = p->nEncodeType;
        f.streamType = p->nStreamType;
        f.timeStamp = p->nTimeStamp;
        if (p->nTimeFlags & FRAME_TIME_PTS)
            f.pts = p->nPts;
        f.sequence = p->nSequence;
        f.width = p->nWidth;
        f.height = p->nHeight;
        f.frameRate = p->nFrameRate;
        f.deinterlace = p->nDeinterlace;
        f.sampleRate = p->nSampleRate;
        f.channels = p->nChannels;
        f.bits = p->nBitsPerSample;
        f.bitRate = p->nBitRate;
        f.state = p->nParseState;
        f.dateTime = p->stDateTime;
        EXPECT_EQ(p->pFrame, p->pFrameBody);
        EXPECT_EQ(p->nFrameLen, p->nFrameBodyLen);
        if (p->pFrameBody != nullptr && p->nFrameBodyLen > 0)
            f.bytes.assign(p->pFrameBody, p->pFrameBody + p->nFrameBodyLen);
        frames.push_back(std::move(f));
        return 0;
    }
    std::vector<Frame> of(int type) const
    {
        std::vector<Frame> out;
        for (const Frame& f : frames)
            if (f.type == type)
                out.push_back(f);
        return out;
    }
    std::vector<Frame> frames;
};

struct Options {
    bool dropBeforeI = false;
    bool autoDetect = false;
    bool flush = true;
};

// Feeds the bytes in pieces of the given size (0 = all at once) the way the
// stream analyser does, then flushes.
Collector parsePS(const std::vector<uint8_t>& data, size_t piece, const Options& opt = Options(),
                  CPSStream* pParser = nullptr)
{
    CPSStream own;
    CPSStream& parser = pParser != nullptr ? *pParser : own;
    if (opt.dropBeforeI) {
        EXPECT_TRUE(parser.SetParam("drop_frames_before_i", 1, 0));
    }
    if (opt.autoDetect) {
        EXPECT_TRUE(parser.SetParam("auto_detect_video_encode_type", 0, 1));
    }
    CLogicData logic;
    EXPECT_EQ(0, logic.Init());
    Collector sink;
    std::vector<uint8_t> copy(data);
    size_t pos = 0;
    while (pos < copy.size()) {
        size_t n = piece == 0 ? copy.size() - pos : std::min(piece, copy.size() - pos);
        EXPECT_EQ(0, logic.SetData(copy.data() + pos, static_cast<int>(n)));
        EXPECT_EQ(0, parser.ParseData(&logic, &sink));
        pos += n;
    }
    if (opt.flush) {
        EXPECT_EQ(0, parser.Flush(&logic, &sink));
    }
    return sink;
}

// ------------------------------------------------------------ byte builders

void put16(std::vector<uint8_t>& v, unsigned x)
{
    v.push_back(static_cast<uint8_t>(x >> 8));
    v.push_back(static_cast<uint8_t>(x));
}

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& part)
{
    out.insert(out.end(), part.begin(), part.end());
}

std::vector<uint8_t> packHeader(int stuffing = 0)
{
    std::vector<uint8_t> v = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                              0x00, 0x04, 0x01, 0x01, 0x89, 0xC3};
    v.push_back(static_cast<uint8_t>(0xF8 | stuffing));
    for (int i = 0; i < stuffing; ++i)
        v.push_back(0xFF);
    return v;
}

std::vector<uint8_t> ptsBytes(uint64_t pts, int prefix = 2)
{
    return {static_cast<uint8_t>((prefix << 4) | ((pts >> 29) & 0x0E) | 1),
            static_cast<uint8_t>(pts >> 22), static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1),
            static_cast<uint8_t>(pts >> 7), static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
}

// One PES packet. A PTS (when given; with a DTS when that is given too) and
// then the extra header bytes (the maker's private flags sit in the last one).
std::vector<uint8_t> pes(int streamId, const std::vector<uint8_t>& payload, int64_t pts = -1,
                         const std::vector<uint8_t>& extraHeader = {}, bool priority = true,
                         int64_t dts = -1)
{
    std::vector<uint8_t> header;
    const bool bDts = pts >= 0 && dts >= 0;
    if (pts >= 0)
        append(header, ptsBytes(static_cast<uint64_t>(pts), bDts ? 3 : 2));
    if (bDts)
        append(header, ptsBytes(static_cast<uint64_t>(dts), 1));
    append(header, extraHeader);
    std::vector<uint8_t> v = {0x00, 0x00, 0x01, static_cast<uint8_t>(streamId)};
    put16(v, static_cast<unsigned>(3 + header.size() + payload.size()));
    v.push_back(static_cast<uint8_t>(priority ? 0x88 : 0x80));
    v.push_back(bDts ? 0xC0 : pts >= 0 ? 0x80 : 0x00);
    v.push_back(static_cast<uint8_t>(header.size()));
    append(v, header);
    append(v, payload);
    return v;
}

struct MapEntry {
    int streamType;
    int streamId;
    std::vector<uint8_t> descriptors;
};

// A PS map; crcInLength adds the CRC's 4 bytes to elementary_stream_map_length.
std::vector<uint8_t> psMap(const std::vector<MapEntry>& entries,
                           const std::vector<uint8_t>& programInfo = {}, bool crcInLength = false)
{
    std::vector<uint8_t> es;
    for (const MapEntry& e : entries) {
        es.push_back(static_cast<uint8_t>(e.streamType));
        es.push_back(static_cast<uint8_t>(e.streamId));
        put16(es, static_cast<unsigned>(e.descriptors.size()));
        append(es, e.descriptors);
    }
    std::vector<uint8_t> v = {0x00, 0x00, 0x01, 0xBC};
    put16(v, static_cast<unsigned>(10 + programInfo.size() + es.size()));
    v.push_back(0xE0);
    v.push_back(0xFF);
    put16(v, static_cast<unsigned>(programInfo.size()));
    append(v, programInfo);
    put16(v, static_cast<unsigned>(es.size() + (crcInLength ? 4 : 0)));
    append(v, es);
    for (int i = 0; i < 4; ++i)
        v.push_back(0); // CRC_32, zeros as the maker's packager writes
    return v;
}

std::vector<uint8_t> qjesVideo(unsigned codec, unsigned width, unsigned height, unsigned rateNum,
                               unsigned rateDen, uint32_t dateTime)
{
    std::vector<uint8_t> v = {'Q', 'J', 'E', 'S'};
    put16(v, 1);
    put16(v, codec);
    put16(v, width + 0x1234);
    put16(v, height + 0x1234);
    put16(v, rateNum);
    put16(v, rateDen);
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(dateTime >> (8 * i)));
    return v;
}

std::vector<uint8_t> qjesAudio(unsigned encodeType, uint32_t sampleRate, unsigned bits,
                               unsigned channels, uint32_t dateTime)
{
    std::vector<uint8_t> v = {'Q', 'J', 'E', 'S'};
    put16(v, 1);
    put16(v, encodeType);
    const uint32_t biased = sampleRate + 0x1234;
    put16(v, biased >> 16);
    put16(v, biased & 0xFFFF);
    put16(v, bits + 0x1234);
    put16(v, channels + 0x1234);
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<uint8_t>(dateTime >> (8 * i)));
    return v;
}

std::vector<uint8_t> hikStreamDescriptor()
{
    // 2024-05-17 13:45:30.100, 3-bit value 5
    return {0x40, 10, 'H', 'K', 0x00, 0x00, 24, 0x58, 0xB6, 0xD7, 0x83, 0x25};
}

std::vector<uint8_t> hikDeviceDescriptor()
{
    std::vector<uint8_t> v = {0x41, 18, 'H', 'K'};
    for (int i = 0; i < 16; ++i)
        v.push_back(static_cast<uint8_t>(0xA0 + i));
    return v;
}

// 704x576, interlaced, 3600 ticks per frame.
std::vector<uint8_t> hikVideoDescriptor()
{
    return {0x42, 14,   0x00, 0x00, 0x00, 0x00, 0x02, 0xC0,
            0x02, 0x40, 0x80, 0x00, 0x00, 0x00, 28,   0x20};
}

// 8000 Hz, 64000 bit/s, channel flag 0.
std::vector<uint8_t> hikAudioDescriptor()
{
    return {0x43, 9, 0x71, 0x10, 0x00, 0x00, 125, 0x00, 3, 232, 0x00};
}

// The 40-byte Hik media header with its audio values.
std::vector<uint8_t> hikMediaHeader(int channels, int bits, uint32_t sampleRate, uint32_t bitRate)
{
    std::vector<uint8_t> v(40, 0);
    v[0] = 'I';
    v[1] = 'M';
    v[2] = 'K';
    v[3] = 'H';
    v[14] = static_cast<uint8_t>(channels);
    v[15] = static_cast<uint8_t>(bits);
    for (int i = 0; i < 4; ++i) {
        v[16 + i] = static_cast<uint8_t>(sampleRate >> (8 * i));
        v[20 + i] = static_cast<uint8_t>(bitRate >> (8 * i));
    }
    return v;
}

// A small H.264 stream: an IDR access unit with its parameter sets, P frames.
std::vector<uint8_t> h264Idr()
{
    H264Test::Sps sps;
    H264Test::Slice slice;
    slice.idr = true;
    slice.payloadBytes = 150;
    std::vector<uint8_t> v = H264Test::sps(sps);
    append(v, H264Test::pps());
    append(v, H264Test::slice(slice));
    return v;
}

std::vector<uint8_t> h264P(int payloadBytes = 60)
{
    H264Test::Slice slice;
    slice.sliceType = 5;
    slice.payloadBytes = payloadBytes;
    return H264Test::slice(slice);
}

// Two MPEG-1 Layer II frames, 48 kHz mono, 64 kbit/s (192 bytes each).
std::vector<uint8_t> mp2Frames()
{
    std::vector<uint8_t> v;
    for (int f = 0; f < 2; ++f) {
        const std::vector<uint8_t> header = {0xFF, 0xFD, 0x44, 0xC4};
        append(v, header);
        for (int i = 4; i < 192; ++i)
            v.push_back(static_cast<uint8_t>(0x10 + (i % 7)));
    }
    return v;
}

std::vector<uint8_t> pack(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> v = packHeader();
    for (const std::vector<uint8_t>& p : parts)
        append(v, p);
    return v;
}

// ------------------------------------------------------------ ffmpeg files

struct PesRecord {
    int streamId;
    int64_t pts; // -1 without
    std::vector<uint8_t> payload;
};

// The PES packets of a well-formed program stream, by a walk of its own.
std::vector<PesRecord> listPes(const std::vector<uint8_t>& d)
{
    std::vector<PesRecord> out;
    size_t i = 0;
    while (i + 6 <= d.size()) {
        if (d[i] != 0 || d[i + 1] != 0 || d[i + 2] != 1) {
            ++i;
            continue;
        }
        const int c = d[i + 3];
        if (c == 0xBA) {
            i += 14 + (d[i + 13] & 7);
            continue;
        }
        if (c < 0xBB) {
            ++i;
            continue;
        }
        const size_t len = (static_cast<size_t>(d[i + 4]) << 8 | d[i + 5]) + 6;
        if (c >= 0xC0 && c <= 0xEF) {
            PesRecord r;
            r.streamId = c;
            const int hl = d[i + 8];
            r.pts = -1;
            if ((d[i + 7] >> 6) >= 2) {
                const uint8_t* p = &d[i + 9];
                r.pts = (static_cast<int64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) |
                        ((p[2] & 0xFE) << 14) | (p[3] << 7) | (p[4] >> 1);
            }
            r.payload.assign(d.begin() + static_cast<long>(i + 9 + hl),
                             d.begin() + static_cast<long>(i + len));
            out.push_back(std::move(r));
        }
        i += len;
    }
    return out;
}

struct ProbePacket {
    int64_t pts; // -1 for N/A
    bool key;
    int size;
};

std::vector<ProbePacket> probeVideo(const std::string& path)
{
    std::vector<ProbePacket> out;
    for (const std::string& line : KavroTest::ffprobeLines(
             path, {"-select_streams", "v:0", "-show_entries", "packet=pts,size,flags"})) {
        ProbePacket p;
        const size_t c1 = line.find(',');
        const size_t c2 = line.find(',', c1 + 1);
        const std::string pts = line.substr(0, c1);
        p.pts = pts == "N/A" ? -1 : std::stoll(pts);
        p.size = std::stoi(line.substr(c1 + 1, c2 - c1 - 1));
        p.key = line.compare(c2 + 1, 1, "K") == 0;
        out.push_back(p);
    }
    return out;
}

struct MediaCase {
    const char* name;
    std::vector<std::string> videoArgs;
    const char* rawFormat; // ffmpeg's raw muxer for the video elementary stream
    int encodeType;
    int width, height;
    int sampleRate;
    // ffprobe cuts H.265 before the zero_byte of a four-byte start code (we
    // give it to the unit it precedes), and it makes up PTS values for
    // MPEG-2 pictures whose PES carried none.
    bool exactSizes;
    bool probePtsExact;
};

std::vector<std::string> vobArgs(const MediaCase& c)
{
    std::vector<std::string> args = {
        "-f", "lavfi",
        "-i", "testsrc=size=320x240:rate=25:duration=3",
        "-f", "lavfi",
        "-i", "sine=frequency=440:duration=3:sample_rate=" + std::to_string(c.sampleRate)};
    args.insert(args.end(), c.videoArgs.begin(), c.videoArgs.end());
    for (const char* a : {"-c:a", "mp2", "-b:a", "64k", "-f", "vob"})
        args.push_back(a);
    return args;
}

const MediaCase kMediaCases[] = {
    {"pesps_h264.vob",
     {"-c:v", "libx264", "-g", "25", "-bf", "2", "-pix_fmt", "yuv420p"},
     "h264",
     ENCODE_VIDEO_H264,
     320,
     240,
     48000,
     true,
     true},
    {"pesps_h265.vob",
     {"-c:v", "libx265", "-x265-params", "log-level=none:keyint=25", "-pix_fmt", "yuv420p"},
     "hevc",
     ENCODE_VIDEO_H265,
     320,
     240,
     44100,
     false,
     false},
    {"pesps_mpeg2.vob",
     {"-c:v", "mpeg2video", "-g", "12", "-bf", "2"},
     "mpeg2video",
     ENCODE_VIDEO_MPEG2,
     320,
     240,
     48000,
     true,
     false},
};

// The PTS each frame owns by ISO/IEC 13818-1: a video PES's PTS belongs to
// the first frame that begins in its payload (-1: the frame owns none).
std::vector<int64_t> ownedPts(const std::vector<PesRecord>& pesList,
                              const std::vector<size_t>& frameSizes)
{
    std::vector<int64_t> out(frameSizes.size(), -1);
    size_t frameStart = 0;
    size_t k = 0;
    size_t pesStart = 0;
    for (const PesRecord& r : pesList) {
        if (r.streamId < 0xE0)
            continue;
        const size_t pesEnd = pesStart + r.payload.size();
        while (k < frameSizes.size() && frameStart < pesStart) {
            frameStart += frameSizes[k];
            ++k;
        }
        if (k < frameSizes.size() && frameStart < pesEnd && r.pts >= 0)
            out[k] = r.pts;
        pesStart = pesEnd;
    }
    return out;
}

} // namespace

TEST(PSStream, FfmpegProgramStreamsMatchFfprobe)
{
    for (const MediaCase& c : kMediaCases) {
        SCOPED_TRACE(c.name);
        const std::string path = KavroTest::makeMedia(c.name, vobArgs(c));
        ASSERT_FALSE(path.empty());
        const std::vector<uint8_t> data = KavroTest::readFile(path);
        const std::vector<ProbePacket> probe = probeVideo(path);
        ASSERT_GT(probe.size(), 50u);

        const Collector sink = parsePS(data, 1000);
        const std::vector<Frame> video = sink.of(FRAME_TYPE_VIDEO);
        ASSERT_EQ(probe.size(), video.size());
        const std::vector<PesRecord> pesList = listPes(data);
        std::vector<size_t> sizes;
        for (const Frame& f : video)
            sizes.push_back(f.bytes.size());
        const std::vector<int64_t> owned = ownedPts(pesList, sizes);
        int64_t probeEnd = 0;
        int64_t ourEnd = 0;
        int nOwned = 0;
        for (size_t i = 0; i < video.size(); ++i) {
            SCOPED_TRACE(i);
            const Frame& f = video[i];
            EXPECT_EQ(c.encodeType, f.encodeType);
            EXPECT_EQ(STREAM_TYPE_PS, f.streamType);
            EXPECT_EQ(static_cast<int>(i + 1), f.sequence);
            probeEnd += probe[i].size;
            ourEnd += static_cast<int64_t>(f.bytes.size());
            if (c.exactSizes) {
                EXPECT_EQ(probeEnd, ourEnd);
            } else {
                EXPECT_LE(std::llabs(probeEnd - ourEnd), 1);
            }
            if (probe[i].key) {
                EXPECT_EQ(FRAME_SUBTYPE_I, f.subType);
            }
            if (owned[i] >= 0) {
                ++nOwned;
                EXPECT_NEAR(owned[i] / 90.0, f.timeStamp, 1.0);
            }
            if (c.probePtsExact && probe[i].pts >= 0) {
                EXPECT_NEAR(probe[i].pts / 90.0, f.timeStamp, 1.0);
            }
            EXPECT_EQ(c.width, f.width);
            EXPECT_EQ(c.height, f.height);
        }
        EXPECT_GT(nOwned, 5);

        // Audio: one record per audio PES, as the packets carry it.
        std::vector<PesRecord> audioPes;
        for (const PesRecord& r : pesList)
            if (r.streamId >= 0xC0 && r.streamId <= 0xDF)
                audioPes.push_back(r);
        const std::vector<Frame> audio = sink.of(FRAME_TYPE_AUDIO);
        ASSERT_EQ(audioPes.size(), audio.size());
        for (size_t i = 0; i < audio.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(audioPes[i].payload, audio[i].bytes);
            EXPECT_EQ(audioPes[i].pts / 90, audio[i].timeStamp);
            EXPECT_EQ(ENCODE_AUDIO_MPEG, audio[i].encodeType);
            EXPECT_EQ(c.sampleRate, audio[i].sampleRate);
            EXPECT_EQ(1, audio[i].channels);
            EXPECT_EQ(static_cast<int>(i + 1), audio[i].sequence);
        }

        // The video bytes joined are ffmpeg's own elementary stream.
        std::vector<uint8_t> joined;
        for (const Frame& f : video)
            append(joined, f.bytes);
        const KavroTest::ProcessResult es =
            KavroTest::runProcess({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-c", "copy",
                                   "-f", c.rawFormat, "-"});
        ASSERT_EQ(0, es.exitCode);
        EXPECT_TRUE(joined == std::vector<uint8_t>(es.out.begin(), es.out.end()));
    }
}

TEST(PSStream, MakerDescriptorsInThePSMap)
{
    const uint32_t dateTime = 0x61234567;
    const std::vector<uint8_t> map = psMap({{0x1B, 0xE0, qjesVideo(8, 704, 576, 250, 10, dateTime)},
                                            {0x0F, 0xC0, qjesAudio(31, 8000, 16, 1, dateTime)}});
    std::vector<uint8_t> data =
        pack({map, pes(0xE0, h264Idr(), 90000), pes(0xC0, {1, 2, 3, 4}, 90000)});
    append(data, pack({pes(0xE0, h264P(), 93600)}));
    append(data, pack({pes(0xC0, {5, 6, 7}, 94950)}));

    CPSStream parser;
    EXPECT_EQ(STREAM_TYPE_PS, parser.GetStreamType());
    const Collector sink = parsePS(data, 0, Options(), &parser);
    EXPECT_EQ(STREAM_TYPE_QJPS, parser.GetStreamType());

    const QJVideoDescriptor* pVideo = parser.GetQJVideoInfo();
    ASSERT_NE(nullptr, pVideo);
    EXPECT_EQ(1, pVideo->wVersion);
    EXPECT_EQ(8, pVideo->wCodec);
    EXPECT_EQ(704, pVideo->wWidth);
    EXPECT_EQ(576, pVideo->wHeight);
    EXPECT_EQ(250, pVideo->wFrameRateNum);
    EXPECT_EQ(10, pVideo->wFrameRateDen);
    EXPECT_EQ(dateTime, pVideo->dwDateTime);
    const QJAudioDescriptor* pAudio = parser.GetQJAudioInfo();
    ASSERT_NE(nullptr, pAudio);
    EXPECT_EQ(31, pAudio->wEncodeType);
    EXPECT_EQ(8000u, pAudio->dwSampleRate);

    const std::vector<Frame> video = sink.of(FRAME_TYPE_VIDEO);
    ASSERT_EQ(2u, video.size());
    EXPECT_TRUE(h264Idr() == video[0].bytes);
    EXPECT_TRUE(h264P() == video[1].bytes);
    const int kinds[] = {FRAME_SUBTYPE_I, FRAME_SUBTYPE_P};
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(STREAM_TYPE_QJPS, video[i].streamType);
        EXPECT_EQ(ENCODE_VIDEO_H264, video[i].encodeType);
        EXPECT_EQ(kinds[i], video[i].subType);
        EXPECT_EQ(1000 + 40 * static_cast<int>(i), video[i].timeStamp);
        EXPECT_EQ(static_cast<int>(i + 1), video[i].sequence);
        EXPECT_EQ(320, video[i].width);
        EXPECT_EQ(240, video[i].height);
        EXPECT_EQ(25, video[i].frameRate); // no rate in the SPS: from the PTS step
        EXPECT_EQ(2, video[i].deinterlace);
    }
    // The descriptor's values win over the map's stream type (AAC there).
    const std::vector<Frame> audio = sink.of(FRAME_TYPE_AUDIO);
    ASSERT_EQ(2u, audio.size());
    EXPECT_TRUE((std::vector<uint8_t>{1, 2, 3, 4}) == audio[0].bytes);
    EXPECT_EQ(1055, audio[1].timeStamp);
    for (size_t i = 0; i < audio.size(); ++i) {
        EXPECT_EQ(STREAM_TYPE_QJPS, audio[i].streamType);
        EXPECT_EQ(ENCODE_AUDIO_MPEG, audio[i].encodeType);
        EXPECT_EQ(8000, audio[i].sampleRate);
        EXPECT_EQ(16, audio[i].bits);
        EXPECT_EQ(1, audio[i].channels);
        EXPECT_EQ(static_cast<int>(i + 1), audio[i].sequence);
    }
}

TEST(PSStream, HikDescriptorsInThePSMap)
{
    std::vector<uint8_t> programInfo = hikStreamDescriptor();
    append(programInfo, hikDeviceDescriptor());
    const std::vector<uint8_t> map = psMap(
        {{0x1B, 0xE0, hikVideoDescriptor()}, {0x90, 0xC0, hikAudioDescriptor()}}, programInfo);
    std::vector<uint8_t> data =
        pack({map, pes(0xE0, h264Idr(), 90000), pes(0xC0, std::vector<uint8_t>(160, 0xD5), 90000)});
    append(data, pack({pes(0xE0, h264P(), 93600)}));

    struct Case {
        const char* name;
        std::vector<uint8_t> mediaHeader; // empty: none given
        int channels, bits;
    };
    const Case cases[] = {
        {"descriptor alone", {}, 1, 8}, // G.711: bits = bit rate / sample rate
        {"media header too", hikMediaHeader(2, 16, 8000, 64000), 2, 16},
        {"media header disagreeing", hikMediaHeader(2, 16, 16000, 128000), 2, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPSStream parser;
        if (!c.mediaHeader.empty())
            parser.SetHIKMediaInfo(c.mediaHeader.data());
        const Collector sink = parsePS(data, 100, Options(), &parser);
        EXPECT_EQ(STREAM_TYPE_HIK_PS, parser.GetStreamType());
        ASSERT_NE(nullptr, parser.GetHIKStreamValue());
        EXPECT_EQ(5, *parser.GetHIKStreamValue());
        ASSERT_NE(nullptr, parser.GetHIKDeviceInfo());
        EXPECT_EQ(0xA0, parser.GetHIKDeviceInfo()[0]);
        EXPECT_EQ(0xAF, parser.GetHIKDeviceInfo()[15]);
        ASSERT_NE(nullptr, parser.GetHIKAudioInfo());
        EXPECT_EQ(0x7110, parser.GetHIKAudioInfo()->wCodec);

        const FrameDateTime& dt = parser.GetStreamDateTime();
        const int expected[] = {2024, 5, 17, 13, 45, 30, 100};
        const int actual[] = {dt.nYear,   dt.nMonth,  dt.nDay,        dt.nHour,
                              dt.nMinute, dt.nSecond, dt.nMilliSecond};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(expected[i], actual[i]) << i;

        const std::vector<Frame> video = sink.of(FRAME_TYPE_VIDEO);
        ASSERT_EQ(2u, video.size());
        for (const Frame& f : video) {
            EXPECT_EQ(STREAM_TYPE_HIK_PS, f.streamType);
            EXPECT_EQ(704, f.width);
            EXPECT_EQ(576, f.height);
            EXPECT_EQ(0, f.deinterlace);
            EXPECT_EQ(25, f.frameRate);
            EXPECT_EQ(2024, f.dateTime.nYear);
            EXPECT_EQ(100, f.dateTime.nMilliSecond);
        }
        const std::vector<Frame> audio = sink.of(FRAME_TYPE_AUDIO);
        ASSERT_EQ(1u, audio.size());
        EXPECT_EQ(ENCODE_AUDIO_G711A, audio[0].encodeType);
        EXPECT_EQ(8000, audio[0].sampleRate);
        EXPECT_EQ(64000, audio[0].bitRate);
        EXPECT_EQ(c.channels, audio[0].channels);
        EXPECT_EQ(c.bits, audio[0].bits);
        EXPECT_EQ(30, audio[0].dateTime.nSecond);
    }

    // The media header alone gives every audio value.
    CPSStream parser;
    const std::vector<uint8_t> header = hikMediaHeader(2, 8, 16000, 128000);
    parser.SetHIKMediaInfo(header.data());
    const std::vector<uint8_t> plain =
        pack({psMap({{0x91, 0xC0, {}}}), pes(0xC0, {1, 2, 3}, 9000)});
    const std::vector<Frame> audio = parsePS(plain, 0, Options(), &parser).of(FRAME_TYPE_AUDIO);
    ASSERT_EQ(1u, audio.size());
    EXPECT_EQ(ENCODE_AUDIO_G711U, audio[0].encodeType);
    EXPECT_EQ(2, audio[0].channels);
    EXPECT_EQ(8, audio[0].bits);
    EXPECT_EQ(16000, audio[0].sampleRate);
    EXPECT_EQ(128000, audio[0].bitRate);
    EXPECT_EQ(STREAM_TYPE_PS, audio[0].streamType);
}

TEST(PSStream, AudioByMappedStreamType)
{
    const std::vector<uint8_t> mp2 = mp2Frames();
    const std::vector<uint8_t> noise(100, 0x5A);
    struct Case {
        const char* name;
        int streamType; // -1: no PS map
        std::vector<uint8_t> payload;
        int encodeType, sampleRate, channels, bits;
    };
    // A format that no header or descriptor tells is reported as 0, never
    // made up.
    const Case cases[] = {
        {"G.711 A-law", 0x90, noise, ENCODE_AUDIO_G711A, 8000, 1, 16},
        {"G.711 u-law", 0x91, noise, ENCODE_AUDIO_G711U, 8000, 1, 16},
        {"AAC without a header", 0x0F, noise, ENCODE_AUDIO_AAC, 0, 0, 0},
        {"the maker's 0x92", 0x92, noise, ENCODE_AUDIO_MAKER92, 16000, 1, 16},
        {"MPEG audio with its headers", 0x03, mp2, ENCODE_AUDIO_MPEG, 48000, 1, 16},
        {"MPEG audio without a header", 0x04, noise, ENCODE_AUDIO_MPEG, 0, 0, 0},
        {"unmapped MPEG audio", -1, mp2, ENCODE_AUDIO_MPEG, 48000, 1, 16},
        {"unmapped other audio", -1, noise, 0, 0, 0, 0},
        {"AC-3 (unknown to the system)", 0x81, noise, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = packHeader();
        if (c.streamType >= 0)
            append(data, psMap({{c.streamType, 0xC0, {}}}));
        append(data, pes(0xC0, c.payload, 45000));
        // A later packet inside a frame keeps the stream's values.
        append(data, pack({pes(0xC0, std::vector<uint8_t>(mp2.begin() + 100, mp2.begin() + 190),
                               47000)}));
        const std::vector<Frame> audio = parsePS(data, 0).of(FRAME_TYPE_AUDIO);
        // Whole MPEG audio frames in one PES go out one by one (24 ms each).
        const bool bSplit = c.payload == mp2 && c.encodeType == ENCODE_AUDIO_MPEG;
        ASSERT_EQ(bSplit ? 3u : 2u, audio.size());
        for (const Frame& f : audio) {
            EXPECT_EQ(c.encodeType, f.encodeType);
            EXPECT_EQ(c.sampleRate, f.sampleRate);
            EXPECT_EQ(c.channels, f.channels);
            EXPECT_EQ(c.bits, f.bits);
        }
        EXPECT_EQ(500, audio[0].timeStamp);
        if (bSplit) {
            EXPECT_EQ(524, audio[1].timeStamp);
        }
        EXPECT_EQ(522, audio.back().timeStamp);
    }
}

// G.711 (0x90, 0x91) has no rate in the map: the bytes between stamped
// packets tell it (one byte a sample). A rate the stamps show steadily is
// taken; gaps, unstamped packets and the pieces of the input change nothing;
// stamps that show no G.711 rate leave 8 kHz. Every packet comes out, in
// order, with its own time.
TEST(PSStream, G711RateFromTheStamps)
{
    struct Case {
        const char* name;
        int streamType;
        int bytesPerPacket; // each packet 40 ms after the one before
        int packets;
        int gapAfter;       // a second of missing packets behind this one; -1 none
        bool everyOtherPts; // every other packet without a PTS
        int rate;
    } const cases[] = {
        {"16 kHz A-law", 0x90, 640, 10, -1, false, 16000},
        {"8 kHz u-law", 0x91, 320, 10, -1, false, 8000},
        {"48 kHz", 0x90, 1920, 10, -1, false, 48000},
        {"32 kHz, half the packets unstamped", 0x90, 1280, 12, -1, true, 32000},
        {"16 kHz with a gap at once", 0x90, 640, 10, 0, false, 16000},
        {"two packets only", 0x90, 640, 2, -1, false, 16000},
        {"one packet only", 0x90, 640, 1, -1, false, 8000},
        {"no G.711 rate", 0x90, 500, 30, -1, false, 8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = pack({psMap({{c.streamType, 0xC0, {}}})});
        std::vector<int> times;
        int64_t pts = 90000;
        for (int i = 0; i < c.packets; ++i) {
            const bool stamped = !c.everyOtherPts || i % 2 == 0;
            const std::vector<uint8_t> payload(static_cast<size_t>(c.bytesPerPacket),
                                               static_cast<uint8_t>(0xD5 + i));
            append(data, pack({pes(0xC0, payload, stamped ? pts : -1)}));
            times.push_back(static_cast<int>(pts / 90));
            pts += 3600 + (i == c.gapAfter ? 90000 : 0);
        }
        for (size_t piece : {size_t(0), size_t(300)}) {
            const std::vector<Frame> audio = parsePS(data, piece).of(FRAME_TYPE_AUDIO);
            ASSERT_EQ(static_cast<size_t>(c.packets), audio.size()) << piece;
            for (size_t i = 0; i < audio.size(); ++i) {
                EXPECT_EQ(c.rate, audio[i].sampleRate) << i;
                EXPECT_EQ(static_cast<size_t>(c.bytesPerPacket), audio[i].bytes.size());
                EXPECT_EQ(static_cast<uint8_t>(0xD5 + i), audio[i].bytes[0]);
                EXPECT_EQ(audio[0].sequence + static_cast<int>(i), audio[i].sequence);
                // An unstamped packet follows the one before by its duration.
                if (c.rate == 8000 || c.bytesPerPacket * 1000 / c.rate == 40)
                    EXPECT_EQ(times[i], audio[i].timeStamp) << i;
            }
        }
    }
}

// Sound before the first map (a recorder writes its map in front of each key
// frame): G.711 tells its coding by no header, so it waits for the map and
// goes out as the map names it, with its own times and ahead of the
// pictures. Where no map comes (or the wait runs past its bounds) every
// packet still comes out, in order, as it did; sound whose headers tell its
// coding never waits.
TEST(PSStream, AudioBeforeTheFirstMap)
{
    const std::vector<uint8_t> mp2 = mp2Frames();
    struct Case {
        const char* name;
        int earlyPackets; // 40 ms packets of A-law before the map and the first picture
        bool map;         // a map (H.264 and A-law) in front of the key frame
        bool mpeg;        // MPEG audio instead, told by its headers
        int encodeType;   // of the packets before the map
        int sampleRate;
    } const cases[] = {
        {"G.711 before the map", 13, true, false, ENCODE_AUDIO_G711A, 8000},
        {"no map at all", 13, false, false, 0, 0},
        {"more than the wait holds", 1000, true, false, -1, -1},
        {"MPEG audio before the map", 13, true, true, ENCODE_AUDIO_MPEG, 48000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data;
        const int64_t kPicture = 60 * 90000;
        const int64_t nFirstSound = kPicture - int64_t(c.earlyPackets) * 3600;
        int64_t pts = nFirstSound;
        int nPacket = 0;
        auto audio = [&]() {
            std::vector<uint8_t> payload =
                c.mpeg ? mp2 : std::vector<uint8_t>(320, static_cast<uint8_t>(nPacket));
            if (!c.mpeg)
                payload[1] = static_cast<uint8_t>(nPacket >> 8);
            append(data, pack({pes(0xC0, payload, pts)}));
            pts += c.mpeg ? 4320 : 3600;
            ++nPacket;
        };
        for (int i = 0; i < c.earlyPackets; ++i)
            audio();
        std::vector<uint8_t> key = pes(0xE0, h264Idr(), kPicture);
        if (c.map)
            append(data, pack({psMap({{0x1B, 0xE0, {}}, {c.mpeg ? 0x03 : 0x90, 0xC0, {}}}), key}));
        else
            append(data, pack({key}));
        for (int i = 0; i < 5; ++i) {
            audio();
            append(data, pack({pes(0xE0, h264P(), kPicture + 3600 * (i + 1))}));
        }
        for (size_t piece : {size_t(0), size_t(300)}) {
            const Collector got = parsePS(data, piece);
            const std::vector<Frame> sound = got.of(FRAME_TYPE_AUDIO);
            const size_t nSplit = c.mpeg ? 2 : 1; // MPEG frames go out one by one
            ASSERT_EQ(size_t(nPacket) * nSplit, sound.size()) << piece;
            // Every packet in its order, the early ones before the first picture.
            size_t nBeforePicture = 0;
            while (nBeforePicture < got.frames.size() &&
                   got.frames[nBeforePicture].type == FRAME_TYPE_AUDIO)
                ++nBeforePicture;
            EXPECT_GE(nBeforePicture, size_t(c.earlyPackets) * nSplit) << piece;
            for (size_t i = 0; i < sound.size(); ++i) {
                const int k = static_cast<int>(i / nSplit);
                if (!c.mpeg) {
                    EXPECT_EQ(static_cast<uint8_t>(k), sound[i].bytes[0]) << i;
                    EXPECT_EQ(static_cast<uint8_t>(k >> 8), sound[i].bytes[1]) << i;
                }
                EXPECT_EQ(sound[0].sequence + static_cast<int>(i), sound[i].sequence);
                if (i < size_t(c.earlyPackets) * nSplit && c.encodeType >= 0) {
                    EXPECT_EQ(c.encodeType, sound[i].encodeType) << i;
                    EXPECT_EQ(c.sampleRate, sound[i].sampleRate) << i;
                }
                if (!c.mpeg)
                    EXPECT_EQ(static_cast<int>((nFirstSound + 3600 * int64_t(k)) / 90),
                              sound[i].timeStamp)
                        << i;
            }
            // The packets after the map as it names them.
            if (c.map)
                EXPECT_EQ(c.mpeg ? ENCODE_AUDIO_MPEG : ENCODE_AUDIO_G711A, sound.back().encodeType);
        }
    }
}

// An audio PES without a PTS had time 0; it follows the audio before it by
// that audio's duration (two MPEG-1 Layer II frames at 48 kHz: 48 ms). Each
// PES carries two whole frames, which go out one by one, 24 ms apart.
TEST(PSStream, AudioWithoutPtsFollowsTheAudioBefore)
{
    const std::vector<uint8_t> mp2 = mp2Frames();
    std::vector<uint8_t> data = packHeader();
    append(data, psMap({{0x03, 0xC0, {}}}));
    append(data, pes(0xC0, mp2, 45000));
    append(data, pack({pes(0xC0, mp2)}));
    append(data, pack({pes(0xC0, mp2, 54000)}));
    const std::vector<Frame> audio = parsePS(data, 0).of(FRAME_TYPE_AUDIO);
    ASSERT_EQ(6u, audio.size());
    const int times[] = {500, 524, 548, 572, 600, 624};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(times[i], audio[i].timeStamp) << i;
}

// Sound and pictures lie on one line: MPEG audio stamped 30 ms below 2^33
// before a picture at 0 is 30 ms earlier, not 26.5 hours later; sound just
// after the wrap with pictures just before it is just after them; both go on
// forward through the wrap, whichever stream the packets begin with.
TEST(PSStream, SoundAndPicturesShareOneLineAcrossTheWrap)
{
    const int64_t kWrap = int64_t(1) << 33;
    const std::vector<uint8_t> mp2 = mp2Frames(); // two frames: 4320 ticks
    for (const TsTest::WrapCase& c : TsTest::SoundAndPictureWrapCases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data = packHeader();
        append(data, psMap({{0x1B, 0xE0, {}}, {0x03, 0xC0, {}}}));
        const int count = 6;
        for (int k = 0; k < count; ++k) {
            const std::vector<uint8_t> sound = pes(0xC0, mp2, (c.nSound + 4320 * k) % kWrap);
            const std::vector<uint8_t> picture =
                pes(0xE0, k == 0 ? h264Idr() : h264P(), (c.nPicture + 3600 * k) % kWrap);
            append(data, c.bSoundFirst ? pack({sound, picture}) : pack({picture, sound}));
        }
        const Collector got = parsePS(data, 0);
        const std::vector<Frame> video = got.of(FRAME_TYPE_VIDEO);
        const std::vector<Frame> audio = got.of(FRAME_TYPE_AUDIO);
        ASSERT_GE(video.size(), size_t(count - 1));
        ASSERT_EQ(size_t(2 * count), audio.size());
        const int64_t first = video[0].pts;
        for (size_t k = 0; k < video.size(); ++k)
            EXPECT_EQ(first + 3600 * int64_t(k), video[k].pts) << k;
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(first + c.nApart + 2160 * int64_t(i), audio[i].pts) << i;
            // The ms time as the 64-bit one, held at 0 below it; never back.
            EXPECT_EQ(std::max<int64_t>(0, audio[i].pts / 90), audio[i].timeStamp) << i;
            if (i > 0) {
                EXPECT_LE(audio[i - 1].timeStamp, audio[i].timeStamp) << i;
            }
        }
        for (const Frame& f : video)
            EXPECT_EQ(std::max<int64_t>(0, f.pts / 90), f.timeStamp);
    }
}

// H.264 of top fields only fed as PS took quadratic time (240 KB: 40 s) and
// came out as one glued frame; it now gives the raw parser's frames (each
// field alone, marked 11) in linear time.
TEST(PSStream, UnpairedFieldsGiveTheRawParsersFrames)
{
    H264Test::Sps spsOpt;
    spsOpt.frameMbsOnly = 0;
    spsOpt.heightMapUnits = 9;
    auto field = [](int sliceType, bool idr) {
        H264Test::Slice sl;
        sl.sliceType = sliceType;
        sl.idr = idr;
        sl.payloadBytes = 60;
        sl.field = 1;
        sl.frameMbsOnly = 0;
        return H264Test::slice(sl, true);
    };
    std::vector<uint8_t> es = H264Test::sps(spsOpt);
    append(es, H264Test::pps());
    append(es, field(7, true));
    std::vector<uint8_t> data;
    append(data, pack({pes(0xE0, es, 0)}));
    const std::vector<uint8_t> top = field(5, false);
    for (int i = 1; data.size() < 240 * 1024; ++i) {
        append(data, pack({pes(0xE0, top, 3600 * i)}));
        append(es, top);
    }

    struct RawSink : IFrameCallBack {
        std::vector<std::pair<std::vector<uint8_t>, int>> frames;
        int OnFrame(FrameInfo* p) override
        {
            frames.push_back(
                {std::vector<uint8_t>(p->pFrame, p->pFrame + p->nFrameLen), p->nParseState});
            return 0;
        }
    } raw;
    CRawH264Stream rawParser;
    CLogicData logic;
    logic.Init();
    logic.SetData(es.data(), static_cast<int>(es.size()));
    rawParser.ParseData(&logic, &raw);
    rawParser.Flush(&logic, &raw);

    const auto start = std::chrono::steady_clock::now();
    const std::vector<Frame> video = parsePS(data, 4096).of(FRAME_TYPE_VIDEO);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_EQ(raw.frames.size(), video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        ASSERT_TRUE(raw.frames[i].first == video[i].bytes) << "frame " << i;
        EXPECT_EQ(raw.frames[i].second, video[i].state) << "frame " << i;
    }
    // Linear: well under a second here; quadratic took minutes.
    EXPECT_LT(seconds, 30.0);
}

// An SPS whose POC cycle runs far past the header copy (255 offsets of
// 2^31 - 1, as a damaged recording had), only the first PES stamped (PTS two
// pictures after its DTS). The slices are not read as fields of another
// layout: each picture comes whole, and as its order cannot be placed the
// pictures follow the stamped one in decode order, one picture apart.
TEST(PSStream, PicturesBehindAnSpsLongerThanItsHeaderCopy)
{
    H264Test::Sps spsOpt;
    spsOpt.profile = 77;
    spsOpt.pocType = 1;
    spsOpt.pocCycle = 255;
    spsOpt.cycleOffset = 0x7FFFFFFF;
    spsOpt.refFrames = 2;
    H264Test::Slice idr;
    idr.idr = true;
    idr.payloadBytes = 150;
    std::vector<uint8_t> first = H264Test::aud();
    append(first, H264Test::sps(spsOpt));
    append(first, H264Test::pps());
    append(first, H264Test::slice(idr));
    std::vector<uint8_t> data =
        pack({psMap({{0x1B, 0xE0, {}}}), pes(0xE0, first, 90000 + 7200, {}, true, 90000)});
    const int kPictures = 12;
    for (int i = 1; i < kPictures; ++i) {
        H264Test::Slice p;
        p.sliceType = 5; // slice data 0xA5...: a 1 bit where a field flag would be
        p.frameNum = i;
        p.payloadBytes = 60;
        std::vector<uint8_t> au = H264Test::aud();
        append(au, H264Test::slice(p));
        append(data, pack({pes(0xE0, au)}));
    }
    const std::vector<Frame> video = parsePS(data, 0).of(FRAME_TYPE_VIDEO);
    ASSERT_EQ(size_t(kPictures), video.size());
    for (int i = 0; i < kPictures; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(PARSE_STATE_OK, video[i].state);
        EXPECT_EQ(1080 + 40 * i, video[i].timeStamp);
    }
}

namespace LogCount {
int g_nLines = 0;
void Count(const char*)
{
    ++g_nLines;
}
} // namespace LogCount

// Garbage printed a line per packet or byte while the parser looked for sync;
// now the lines stay few. The garbage holds pack headers and PES start codes
// with random bytes between them.
TEST(PSStream, GarbageLogsFewLines)
{
    std::mt19937 rng(11);
    std::vector<uint8_t> garbage(1 << 20);
    for (uint8_t& b : garbage)
        b = static_cast<uint8_t>(rng());
    for (size_t i = 0; i + 64 < garbage.size(); i += 997) {
        const std::vector<uint8_t> header = packHeader();
        std::copy(header.begin(), header.end(), garbage.begin() + static_cast<long>(i));
        const uint8_t code[] = {0x00, 0x00, 0x01, static_cast<uint8_t>(0xC0 + rng() % 0x30)};
        std::copy(code, code + 4, garbage.begin() + static_cast<long>(i + 14 + rng() % 40));
    }
    LogCount::g_nLines = 0;
    Kavro::Infra::setPrintLevel(4);
    Kavro::Infra::attachPrintProc(Kavro::Infra::PrintProc(&LogCount::Count));
    parsePS(garbage, 65536);
    Kavro::Infra::detachPrintProc(Kavro::Infra::PrintProc(&LogCount::Count));
    Kavro::Infra::setPrintLevel(3);
    EXPECT_LT(LogCount::g_nLines, 100);
}

TEST(PSStream, PrivateFlagsCutTheMakersFrames)
{
    // stream_type 0xB0: the maker's private codec 129, cut by the PES flags;
    // the frame kind comes from the PS map (key frame) and PES_priority.
    std::vector<uint8_t> data = pack({psMap({{0xB0, 0xE0, {}}}), pes(0xE0, {1, 2, 3}, 9000, {0x01}),
                                      pes(0xE0, {4, 5}, -1, {0x03})});
    append(data, pack({pes(0xE0, {6}, -1, {0x02})}));
    append(data, pack({pes(0xE0, {7, 8}, 12600, {0x00}, false)}));
    append(data, pack({pes(0xE0, {9}, 16200, {0x00})}));
    append(data, pack({pes(0xE0, {10}, 19800)})); // no private flags: ignored
    CPSStream parser;
    const std::vector<Frame> video = parsePS(data, 7, Options(), &parser).of(FRAME_TYPE_VIDEO);
    EXPECT_EQ(ENCODE_VIDEO_MAKER129, parser.GetVideoEncodeType());
    ASSERT_EQ(3u, video.size());
    const std::vector<uint8_t> bytes[] = {{1, 2, 3, 4, 5, 6}, {7, 8}, {9}};
    const int kinds[] = {FRAME_SUBTYPE_I, FRAME_SUBTYPE_B, FRAME_SUBTYPE_P};
    const int times[] = {100, 140, 180};
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(bytes[i] == video[i].bytes);
        EXPECT_EQ(kinds[i], video[i].subType);
        EXPECT_EQ(times[i], video[i].timeStamp);
        EXPECT_EQ(ENCODE_VIDEO_MAKER129, video[i].encodeType);
        EXPECT_EQ(STREAM_TYPE_PS, video[i].streamType);
        EXPECT_EQ(0, video[i].deinterlace);
    }
}

TEST(PSStream, PSMapTable)
{
    CPSStream parser;
    struct Case {
        const char* name;
        std::vector<uint8_t> map;
        int result; // -1: the whole map
    };
    std::vector<uint8_t> shortMap = psMap({{0x90, 0xC0, {}}});
    shortMap.resize(15);
    std::vector<uint8_t> badLength = psMap({{0x90, 0xC0, {}}});
    badLength[11] += 8; // elementary_stream_map_length
    std::vector<uint8_t> infoTooLarge = psMap({{0x90, 0xC0, {}}});
    infoTooLarge[9] = 40;
    std::vector<uint8_t> longInfo = psMap({{0x1B, 0xE0, {0x0A, 0x04, 1, 2, 3, 4}}});
    longInfo[15] = 9; // ES_info_length past the entries
    longInfo[11] += 5;
    longInfo[5] += 5;
    longInfo.insert(longInfo.end() - 4, 5, 0);
    std::vector<uint8_t> cut = psMap({{0x90, 0xC0, {}}});
    cut.pop_back();
    const Case cases[] = {
        {"CRC counted in elementary_stream_map_length", psMap({{0x90, 0xC4, {}}}, {}, true), -1},
        {"below 16 bytes", shortMap, 4},
        {"map longer than the data", cut, 4},
        {"program_stream_info_length too large", infoTooLarge, 4},
        {"elementary_stream_map_length wrong", badLength, 4},
        {"ES_info_length past the entries", longInfo, 4},
    };
    for (const Case& c : cases) {
        const int expected = c.result < 0 ? static_cast<int>(c.map.size()) : c.result;
        EXPECT_EQ(expected, parser.ParsePSMapTable(c.map.data(), static_cast<int>(c.map.size())))
            << c.name;
    }
    EXPECT_EQ(0x90, parser.GetMappedStreamType(0x1C4));
    EXPECT_EQ(-1, parser.GetMappedStreamType(0x1C0));   // only the maps that failed named it
    EXPECT_EQ(0x1B, parser.GetMappedStreamType(0x1E0)); // stored before its info length was refused
    EXPECT_EQ(STREAM_TYPE_PS, parser.GetStreamType());

    // A QJES descriptor in the program loop is passed over by 4 bytes; a
    // descriptor with length byte 254 is skipped as 256 bytes.
    std::vector<uint8_t> skipped = {0x7F, 254};
    for (int i = 0; i < 254; ++i)
        skipped.push_back(static_cast<uint8_t>(i == 100 ? 'Q' : 0x11));
    append(skipped, qjesVideo(12, 1920, 1080, 300, 10, 0));
    const std::vector<uint8_t> map = psMap({{0x24, 0xE0, skipped}}, qjesAudio(26, 44100, 16, 2, 0));
    CPSStream other;
    EXPECT_EQ(static_cast<int>(map.size()),
              other.ParsePSMapTable(map.data(), static_cast<int>(map.size())));
    EXPECT_EQ(STREAM_TYPE_QJPS, other.GetStreamType());
    EXPECT_EQ(nullptr, other.GetQJAudioInfo());
    ASSERT_NE(nullptr, other.GetQJVideoInfo());
    EXPECT_EQ(12, other.GetQJVideoInfo()->wCodec);
    EXPECT_EQ(1920, other.GetQJVideoInfo()->wWidth);

    // Hik descriptors below their size keep nothing; a wrong mark neither.
    const std::vector<uint8_t> tooSmall = {0x42, 10, 0, 0, 0, 0, 2, 0xC0, 2, 0x40, 0x80, 0};
    std::vector<uint8_t> wrongMark = hikStreamDescriptor();
    wrongMark[2] = 'X';
    std::vector<uint8_t> info = tooSmall;
    append(info, wrongMark);
    append(info, {0x44, 8, 0, 0, 0, 0, 0, 0, 0, 0});
    const std::vector<uint8_t> hikMap = psMap({{0x1B, 0xE0, {}}}, info);
    CPSStream hik;
    EXPECT_EQ(static_cast<int>(hikMap.size()),
              hik.ParsePSMapTable(hikMap.data(), static_cast<int>(hikMap.size())));
    EXPECT_EQ(STREAM_TYPE_HIK_PS, hik.GetStreamType());
    EXPECT_EQ(nullptr, hik.GetHIKVideoInfo());
    EXPECT_EQ(nullptr, hik.GetHIKStreamValue());
}

TEST(PSStream, MapChangesAndCodecChoice)
{
    // A changed stream_type takes effect for the following packets.
    std::vector<uint8_t> data = pack({psMap({{0x90, 0xC0, {}}}), pes(0xC0, {1}, 900)});
    append(data, pack({psMap({{0x91, 0xC0, {}}}), pes(0xC0, {2}, 1800)}));
    const std::vector<Frame> audio = parsePS(data, 0).of(FRAME_TYPE_AUDIO);
    ASSERT_EQ(2u, audio.size());
    EXPECT_EQ(ENCODE_AUDIO_G711A, audio[0].encodeType);
    EXPECT_EQ(ENCODE_AUDIO_G711U, audio[1].encodeType);

    // H.264 (0x1B) is found in the bytes; 0x24 names H.265 unless the
    // video codec is to be detected from the bytes.
    struct Case {
        int streamType;
        bool autoDetect;
        int encodeType;
    };
    const Case cases[] = {
        {0x1B, false, ENCODE_VIDEO_H264},
        {0x24, false, ENCODE_VIDEO_H265},
        {0x24, true, ENCODE_VIDEO_H264},
        {0x02, false, ENCODE_VIDEO_MPEG2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.streamType);
        std::vector<uint8_t> video =
            pack({psMap({{c.streamType, 0xE0, {}}}), pes(0xE0, h264Idr(), 9000)});
        append(video, pack({pes(0xE0, h264P(), 12600)}));
        Options opt;
        opt.autoDetect = c.autoDetect;
        CPSStream parser;
        parsePS(video, 0, opt, &parser);
        EXPECT_EQ(c.encodeType, parser.GetCutter().GetEncodeType());
    }
}

TEST(PSStream, DropFramesBeforeTheFirstKeyFrame)
{
    std::vector<uint8_t> data = pack({pes(0xC0, {1}, 900), pes(0xBD, {2}, 900)});
    append(data, pack({pes(0xE0, h264Idr(), 9000)}));
    append(data, pack({pes(0xE0, h264P(), 12600)})); // the key frame goes out here
    append(data, pack({pes(0xC0, {3}, 13000), pes(0xBD, {4}, 13000)}));
    append(data, pack({pes(0xE0, h264P(), 16200)}));
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        Options opt;
        opt.dropBeforeI = drop;
        const Collector sink = parsePS(data, 0, opt);
        EXPECT_EQ(3u, sink.of(FRAME_TYPE_VIDEO).size());
        const std::vector<Frame> audio = sink.of(FRAME_TYPE_AUDIO);
        const std::vector<Frame> dataFrames = sink.of(FRAME_TYPE_DATA);
        ASSERT_EQ(drop ? 1u : 2u, audio.size());
        ASSERT_EQ(drop ? 1u : 2u, dataFrames.size());
        EXPECT_EQ(drop ? 3 : 1, audio[0].bytes[0]);
        EXPECT_EQ(drop ? 4 : 2, dataFrames[0].bytes[0]);
        EXPECT_EQ(1, dataFrames[0].sequence);
        EXPECT_EQ(drop ? 144 : 10, dataFrames[0].timeStamp);
    }
}

TEST(PSStream, OptionsAndPackCutting)
{
    CPSStream parser;
    EXPECT_TRUE(parser.SetParam("drop_frames_before_i", 0, 0));
    EXPECT_TRUE(parser.SetParam("drop_frames_before_ps_map", 0, 3));
    EXPECT_TRUE(parser.SetParam("auto_detect_video_encode_type", 1, 0));
    EXPECT_FALSE(parser.SetParam("drop_frames", 1, 0));
    EXPECT_FALSE(parser.SetParam("", 1, 0));
    EXPECT_EQ(6, parser.Flush(nullptr, nullptr));

    // Pack header with stuffing, a system header and a PES whose follow code
    // is not valid (strict: skip 6 and search on; lenient: the whole length).
    std::vector<uint8_t> d = packHeader(3);
    const std::vector<uint8_t> system = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x00, 0x01,
                                         0x04, 0xE1, 0xFF, 0xE0, 0xE0, 0x00, 0xC0, 0xC0, 0x20};
    append(d, system);
    append(d, pes(0xC0, {9, 9}, 900));
    append(d, {0x12, 0x34, 0x56, 0x78});
    CLogicData logic;
    ASSERT_EQ(0, logic.Init());
    ASSERT_EQ(0, logic.SetData(d.data(), static_cast<int>(d.size())));
    EXPECT_EQ(17, parser.TrySkipPSHeader(&logic, 0));
    EXPECT_EQ(18, parser.TrySkipPESOrSystemHeader(&logic, 17, true));
    EXPECT_EQ(18, parser.TrySkipSystemHeader(&logic, 17));
    EXPECT_EQ(6, parser.TrySkipPESOrSystemHeader(&logic, 35, false));
    EXPECT_EQ(16, parser.TrySkipPESOrSystemHeader(&logic, 35, true));
    EXPECT_EQ(0, parser.TrySkipPSHeader(&logic, static_cast<int>(d.size()) - 10));
    EXPECT_EQ(0, parser.TrySkipPESOrSystemHeader(&logic, static_cast<int>(d.size()) - 5, true));
    logic.Consume(logic.GetSize());
    for (uint32_t code : {0x1B9u, 0x1BAu, 0x1BBu, 0x1FFu, 0x200u})
        EXPECT_EQ(code >= 0x1BA && code <= 0x1FF, CPSStream::IsValidPSCode(code)) << code;

    // The same stream in pieces of any size gives the same frames; a pack
    // waits while a PES runs past the data.
    std::vector<uint8_t> stream =
        pack({psMap({{0x1B, 0xE0, {}}}), pes(0xE0, h264Idr(), 9000), pes(0xC0, {1, 2}, 9000)});
    append(stream, system);
    append(stream, pack({pes(0xE0, h264P(300), 12600), pes(0xBE, std::vector<uint8_t>(40, 0xFF))}));
    append(stream, pack({pes(0xE0, h264P(), 16200)}));
    const Collector whole = parsePS(stream, 0);
    ASSERT_EQ(3u, whole.of(FRAME_TYPE_VIDEO).size());
    ASSERT_EQ(1u, whole.of(FRAME_TYPE_AUDIO).size());
    for (size_t piece : {1, 2, 5, 64, 333}) {
        const Collector parts = parsePS(stream, piece);
        ASSERT_EQ(whole.frames.size(), parts.frames.size()) << piece;
        for (size_t i = 0; i < parts.frames.size(); ++i) {
            EXPECT_EQ(whole.frames[i].type, parts.frames[i].type);
            EXPECT_TRUE(whole.frames[i].bytes == parts.frames[i].bytes) << piece << " " << i;
        }
    }
    // Without the flush the last pack and frame stay in the parser.
    Options noFlush;
    noFlush.flush = false;
    EXPECT_EQ(1u, parsePS(stream, 0, noFlush).of(FRAME_TYPE_VIDEO).size());

    // A pack that never ends is not kept beyond its limit.
    std::vector<uint8_t> endless = packHeader();
    endless.resize(CPSStream::kMaxPackLen + (3 << 20), 0xFF);
    CPSStream big;
    CLogicData bigData;
    ASSERT_EQ(0, bigData.Init());
    Collector sink;
    const int kPiece = 1 << 20;
    for (size_t pos = 0; pos < endless.size(); pos += kPiece) {
        ASSERT_EQ(0, bigData.SetData(endless.data() + pos, kPiece));
        EXPECT_EQ(0, big.ParseData(&bigData, &sink));
        uint8_t* pRemain = nullptr;
        int nRemain = 0;
        ASSERT_EQ(0, bigData.GetRemainData(&pRemain, &nRemain));
        EXPECT_LE(nRemain, CPSStream::kMaxPackLen + kPiece);
    }
}

TEST(PSStream, FramesBeforeTheFirstKeyFrameKeepTheirCodec)
{
    // H.265 named by the PS map; the stream begins with P pictures.
    H265Test::SpsOptions spsOpt;
    std::vector<uint8_t> idr = H265Test::vps(0, 0);
    append(idr, H265Test::sps(spsOpt));
    append(idr, H265Test::pps());
    append(idr, H265Test::slice(19, 2));
    std::vector<uint8_t> data =
        pack({psMap({{0x24, 0xE0, {}}}), pes(0xE0, H265Test::slice(1, 1), 3600)});
    append(data, pack({pes(0xE0, H265Test::slice(1, 1), 7200)}));
    append(data, pack({pes(0xE0, idr, 10800)}));
    append(data, pack({pes(0xE0, H265Test::slice(1, 1), 14400)}));
    const std::vector<Frame> video = parsePS(data, 0).of(FRAME_TYPE_VIDEO);
    ASSERT_EQ(4u, video.size());
    const int kinds[] = {FRAME_SUBTYPE_P, FRAME_SUBTYPE_P, FRAME_SUBTYPE_I, FRAME_SUBTYPE_P};
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(ENCODE_VIDEO_H265, video[i].encodeType) << i;
        EXPECT_EQ(kinds[i], video[i].subType) << i;
        EXPECT_EQ(40 * static_cast<int>(i + 1), video[i].timeStamp) << i;
    }
    EXPECT_EQ(1920, video[3].width); // taken from the key frame
    EXPECT_EQ(1080, video[3].height);
}

// LPCM in private stream 1 (DVD sub-streams 0xA0..0xA7) came out as data
// frames and never reached an output. It is sound: 16-bit little-endian PCM
// (the upper 16 bits of 20- and 24-bit samples, which come in pairs per
// channel with their low bits behind), at the rate and channels the header
// states, timed by the stamps; a pair cut by a packet's end is finished from
// the next packet and timed before its stamp.
namespace {

// The sub-stream id and the LPCM header: quantisation (0 16-bit, 1 20-bit,
// 2 24-bit, 3 reserved), rate code, channels.
std::vector<uint8_t> lpcm(int quant, int rateCode, int channels,
                          const std::vector<uint8_t>& samples, int subStream = 0xA0)
{
    std::vector<uint8_t> v = {static_cast<uint8_t>(subStream),
                              1,
                              0,
                              4,
                              0,
                              static_cast<uint8_t>((quant << 6) | (rateCode << 4) | (channels - 1)),
                              0x80};
    append(v, samples);
    return v;
}

// n bytes counting up from first.
std::vector<uint8_t> counting(int first, int n)
{
    std::vector<uint8_t> v;
    for (int i = 0; i < n; ++i)
        v.push_back(static_cast<uint8_t>(first + i));
    return v;
}

struct LpcmCase {
    const char* name;
    int quant, rateCode, channels;
    std::vector<uint8_t> first, second; // samples of two packets
    int rate;
    std::vector<uint8_t> out1, out2; // what each frame holds
    int time2;                       // of the second frame, ms
};

const LpcmCase kLpcmCases[] = {
    {"16 bit stereo 48 kHz",
     0,
     0,
     2,
     {0x12, 0x34, 0x56, 0x78},
     {0x9A, 0xBC, 0xDE, 0xF0},
     48000,
     {0x34, 0x12, 0x78, 0x56},
     {0xBC, 0x9A, 0xF0, 0xDE},
     1100},
    // A pair of samples a channel: the upper words, then the low nibbles.
    {"20 bit stereo 96 kHz",
     1,
     1,
     2,
     {1, 2, 3, 4, 5, 6, 7, 8, 0xAB, 0xCD},
     {8, 7, 6, 5, 4, 3, 2, 1, 0, 0},
     96000,
     {2, 1, 4, 3, 6, 5, 8, 7},
     {7, 8, 5, 6, 3, 4, 1, 2},
     1100},
    {"24 bit mono 44.1 kHz",
     2,
     2,
     1,
     {1, 2, 3, 4, 0xAA, 0xBB},
     {5, 6, 7, 8, 0xCC, 0xDD},
     44100,
     {2, 1, 4, 3},
     {6, 5, 8, 7},
     1100},
    {"16 bit six channels 32 kHz",
     0,
     3,
     6,
     counting(0, 12),
     counting(12, 12),
     32000,
     {1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10},
     {13, 12, 15, 14, 17, 16, 19, 18, 21, 20, 23, 22},
     1100},
    // 24-bit stereo pairs are 12 bytes: the first packet ends half-way into
    // the second pair, which the second packet finishes; that pair begins
    // two samples (at 48 kHz, under a millisecond) before the stamp.
    {"pair cut by the packet's end",
     2,
     0,
     2,
     counting(0, 18),
     counting(18, 6),
     48000,
     {1, 0, 3, 2, 5, 4, 7, 6},
     {13, 12, 15, 14, 17, 16, 19, 18},
     1099},
};

} // namespace

TEST(PSStream, DvdLpcmBecomesPcmSound)
{
    for (const LpcmCase& c : kLpcmCases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data =
            pack({pes(0xBD, lpcm(c.quant, c.rateCode, c.channels, c.first), 90000)});
        append(data, pack({pes(0xBD, lpcm(c.quant, c.rateCode, c.channels, c.second), 99000)}));
        for (size_t piece : {size_t(0), size_t(7)}) {
            SCOPED_TRACE(piece);
            const Collector got = parsePS(data, piece);
            EXPECT_TRUE(got.of(FRAME_TYPE_DATA).empty());
            const std::vector<Frame> audio = got.of(FRAME_TYPE_AUDIO);
            ASSERT_EQ(2u, audio.size());
            for (const Frame& f : audio) {
                EXPECT_EQ(ENCODE_AUDIO_PCM16, f.encodeType);
                EXPECT_EQ(16, f.bits);
                EXPECT_EQ(c.channels, f.channels);
                EXPECT_EQ(c.rate, f.sampleRate);
            }
            EXPECT_EQ(c.out1, audio[0].bytes);
            EXPECT_EQ(c.out2, audio[1].bytes);
            EXPECT_EQ(1000, audio[0].timeStamp);
            EXPECT_EQ(c.time2, audio[1].timeStamp);
        }
    }
}

// What stays as it was: other sub-streams are data (0x80 with an LPCM-like
// header and no AC-3 sync word, see PrivateStreamSoundOfNoConvertedCoding); LPCM
// behind another audio stream is data too (one sound a recording); a
// reserved sample size is sound of no known coding, so that its loss is
// reported rather than silent.
TEST(PSStream, DvdLpcmOnlyWhereItIsTheSound)
{
    const std::vector<uint8_t> samples = {1, 2, 3, 4};
    {
        SCOPED_TRACE("0x80 sub-stream without a sync word");
        std::vector<uint8_t> ac3 = lpcm(0, 0, 2, samples, 0x80);
        const Collector got = parsePS(pack({pes(0xBD, ac3, 90000)}), 0);
        EXPECT_EQ(1u, got.of(FRAME_TYPE_DATA).size());
        EXPECT_TRUE(got.of(FRAME_TYPE_AUDIO).empty());
    }
    {
        SCOPED_TRACE("behind MPEG audio");
        std::vector<uint8_t> data = pack({pes(0xC0, mp2Frames(), 90000)});
        append(data, pack({pes(0xBD, lpcm(0, 0, 2, samples), 90000)}));
        const Collector got = parsePS(data, 0);
        EXPECT_EQ(1u, got.of(FRAME_TYPE_DATA).size());
        std::vector<int> audio;
        for (const Frame& f : got.of(FRAME_TYPE_AUDIO))
            audio.push_back(f.encodeType);
        EXPECT_EQ(std::vector<int>({ENCODE_AUDIO_MPEG, ENCODE_AUDIO_MPEG}), audio);
    }
    {
        SCOPED_TRACE("a second LPCM sub-stream");
        std::vector<uint8_t> data = pack({pes(0xBD, lpcm(0, 0, 2, samples), 90000)});
        append(data, pack({pes(0xBD, lpcm(0, 0, 2, samples, 0xA1), 90000)}));
        const Collector got = parsePS(data, 0);
        EXPECT_EQ(1u, got.of(FRAME_TYPE_AUDIO).size());
        EXPECT_EQ(1u, got.of(FRAME_TYPE_DATA).size());
    }
    {
        SCOPED_TRACE("reserved quantisation");
        const Collector got = parsePS(pack({pes(0xBD, lpcm(3, 0, 2, samples), 90000)}), 0);
        const std::vector<Frame> audio = got.of(FRAME_TYPE_AUDIO);
        ASSERT_EQ(1u, audio.size());
        EXPECT_EQ(ENCODE_UNKNOWN, audio[0].encodeType);
        EXPECT_TRUE(got.of(FRAME_TYPE_DATA).empty());
    }
}

// AC-3 (sub-streams 0x80..0x87) and DTS (0x88..0x8F) in private stream 1
// went out as data frames, so a recording whose sound they are ended
// "finished" with its sound dropped unreported. As the recording's sound they
// are audio frames (AC-3 by name, DTS of no known coding) without the
// sub-stream header; what is not sound, or sound beside the recording's own,
// stays as it was.
namespace {

// Parses each case's packs joined, whole and in 5-byte pieces: the data frames
// are counted and the sound frames, each turned into key(frame), must be the
// case's audio list.
template <class Case, class Key>
void checkSoundCases(const std::vector<Case>& cases, Key key)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data;
        for (const std::vector<uint8_t>& p : c.packs)
            append(data, p);
        for (size_t piece : {size_t(0), size_t(5)}) {
            SCOPED_TRACE(piece);
            const Collector got = parsePS(data, piece);
            EXPECT_EQ(c.nData, got.of(FRAME_TYPE_DATA).size());
            decltype(c.audio) audio;
            for (const Frame& f : got.of(FRAME_TYPE_AUDIO))
                audio.push_back(key(f));
            EXPECT_EQ(c.audio, audio);
        }
    }
}

// The sub-stream id, the number of frames that start in the payload and the
// first access unit pointer (from its own last byte), then the bytes.
std::vector<uint8_t> coded(int subStream, int frames, int pointer, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> v = {static_cast<uint8_t>(subStream), static_cast<uint8_t>(frames),
                              static_cast<uint8_t>(pointer >> 8), static_cast<uint8_t>(pointer)};
    append(v, body);
    return v;
}

const std::vector<uint8_t> kAc3 = {0x0B, 0x77, 1, 2, 3, 4};
const std::vector<uint8_t> kDts = {0x7F, 0xFE, 0x80, 0x01, 5, 6};
const std::vector<uint8_t> kDts14 = {0xFF, 0x1F, 0x00, 0xE8, 7, 8};

struct SubStreamCase {
    const char* name;
    std::vector<std::vector<uint8_t>> packs;
    std::vector<int> audio; // encode type of each audio frame
    size_t nData;
};

std::vector<SubStreamCase> SubStreamCases()
{
    const std::vector<uint8_t> mp2 = mp2Frames();
    const std::vector<uint8_t> ac3 = coded(0x80, 1, 1, kAc3);
    // A packet that only goes on with a frame begun before.
    const std::vector<uint8_t> ac3Rest = coded(0x80, 0, 0, {9, 9, 9});
    return {
        {"AC-3",
         {pack({pes(0xBD, ac3, 90000)}), pack({pes(0xBD, ac3Rest)})},
         {ENCODE_AUDIO_AC3, ENCODE_AUDIO_AC3},
         0},
        {"AC-3 from its second frame",
         {pack({pes(0xBD, coded(0x87, 1, 3, {9, 9, 0x0B, 0x77, 1, 2}), 90000)})},
         {ENCODE_AUDIO_AC3},
         0},
        {"DTS", {pack({pes(0xBD, coded(0x88, 1, 1, kDts), 90000)})}, {ENCODE_UNKNOWN}, 0},
        {"DTS in 14-bit words",
         {pack({pes(0xBD, coded(0x8F, 1, 1, kDts14), 90000)})},
         {ENCODE_UNKNOWN},
         0},
        // Not sound: subtitles, private data that only begins with such an
        // id, a pointer past the payload, no frame starting in the first.
        {"subtitles", {pack({pes(0xBD, coded(0x20, 1, 1, kAc3), 90000)})}, {}, 1},
        {"no sync word", {pack({pes(0xBD, coded(0x80, 1, 1, {1, 2, 3, 4}), 90000)})}, {}, 1},
        {"pointer past the payload", {pack({pes(0xBD, coded(0x80, 1, 0x40, kAc3), 90000)})}, {}, 1},
        {"no frame starts",
         {pack({pes(0xBD, ac3Rest, 90000)}), pack({pes(0xBD, ac3, 99000)})},
         {ENCODE_AUDIO_AC3},
         1},
        // Navigation packets in private stream 2 give no frame at all.
        {"navigation", {pack({pes(0xBF, coded(0x80, 1, 1, kAc3))})}, {}, 0},
        // One sound a recording: a second stream stays data, as a second
        // LPCM sub-stream does.
        {"behind MPEG audio",
         {pack({pes(0xC0, mp2, 90000)}), pack({pes(0xBD, ac3, 90000)})},
         {ENCODE_AUDIO_MPEG, ENCODE_AUDIO_MPEG},
         1},
        {"MPEG audio after it",
         {pack({pes(0xBD, ac3, 90000)}), pack({pes(0xC0, mp2, 90000)}),
          pack({pes(0xBD, ac3, 99000)})},
         {ENCODE_AUDIO_AC3, ENCODE_AUDIO_MPEG, ENCODE_AUDIO_MPEG},
         1},
        {"a second sub-stream",
         {pack({pes(0xBD, ac3, 90000)}), pack({pes(0xBD, coded(0x88, 1, 1, kDts), 90000)})},
         {ENCODE_AUDIO_AC3},
         1},
        {"LPCM after it",
         {pack({pes(0xBD, ac3, 90000)}), pack({pes(0xBD, lpcm(0, 0, 2, {1, 2, 3, 4}), 90000)})},
         {ENCODE_AUDIO_AC3},
         1},
        {"after LPCM",
         {pack({pes(0xBD, lpcm(0, 0, 2, {1, 2, 3, 4}), 90000)}), pack({pes(0xBD, ac3, 90000)})},
         {ENCODE_AUDIO_PCM16},
         1},
    };
}

} // namespace

TEST(PSStream, PrivateStreamSoundOfNoConvertedCoding)
{
    checkSoundCases(SubStreamCases(), [](const Frame& f) { return f.encodeType; });
    // The frame is the payload behind the sub-stream header, at its stamp.
    std::vector<uint8_t> data = pack({pes(0xBD, coded(0x80, 1, 1, kAc3), 90000)});
    append(data, pack({pes(0xBD, coded(0x80, 0, 0, {9, 9}))}));
    const std::vector<Frame> audio = parsePS(data, 0).of(FRAME_TYPE_AUDIO);
    ASSERT_EQ(2u, audio.size());
    EXPECT_EQ(kAc3, audio[0].bytes);
    EXPECT_EQ(1000, audio[0].timeStamp);
    EXPECT_EQ((std::vector<uint8_t>{9, 9}), audio[1].bytes);
    EXPECT_GE(audio[1].timeStamp, 1000);
}

// A recording has one sound: the first audio stream in the file (by its
// stream id, or LPCM in private stream 1). The packets of a second one were
// mixed into it, so that no decoder could read the sound past the first of
// them; they are left out, and the first stream comes out whole.
namespace {

// Two MPEG-1 Layer II frames, 32 kHz mono, 64 kbit/s (288 bytes each): told
// apart from mp2Frames() by their rate.
std::vector<uint8_t> mp2Frames32k()
{
    std::vector<uint8_t> v;
    for (int f = 0; f < 2; ++f) {
        append(v, {0xFF, 0xFD, 0x48, 0xC4});
        for (int i = 4; i < 288; ++i)
            v.push_back(static_cast<uint8_t>(0x20 + (i % 5)));
    }
    return v;
}

struct SecondSoundCase {
    const char* name;
    std::vector<std::vector<uint8_t>> packs;
    std::vector<std::pair<int, int>> audio; // encode type and rate of each audio frame
    size_t nData;
};

std::vector<SecondSoundCase> SecondSoundCases()
{
    const std::vector<uint8_t> mp2 = mp2Frames();
    const std::vector<uint8_t> mp2At32k = mp2Frames32k();
    const std::vector<uint8_t> pcm = lpcm(0, 0, 2, {1, 2, 3, 4});
    const std::pair<int, int> m48 = {ENCODE_AUDIO_MPEG, 48000};
    const std::pair<int, int> m32 = {ENCODE_AUDIO_MPEG, 32000};
    const std::pair<int, int> pcm48 = {ENCODE_AUDIO_PCM16, 48000};
    return {
        {"one stream id throughout",
         {pack({pes(0xC0, mp2, 90000)}), pack({pes(0xC0, mp2, 98640)})},
         {m48, m48, m48, m48},
         0},
        {"two MPEG audio ids",
         {pack({pes(0xC0, mp2, 90000)}), pack({pes(0xC1, mp2At32k, 90000)}),
          pack({pes(0xC0, mp2, 98640)}), pack({pes(0xC1, mp2At32k, 106560)})},
         {m48, m48, m48, m48},
         0},
        {"the higher id first",
         {pack({pes(0xC1, mp2At32k, 90000)}), pack({pes(0xC0, mp2, 90000)}),
          pack({pes(0xC1, mp2At32k, 106560)})},
         {m32, m32, m32, m32},
         0},
        {"LPCM before MPEG audio",
         {pack({pes(0xBD, pcm, 90000)}), pack({pes(0xC0, mp2, 90000)}),
          pack({pes(0xBD, pcm, 99000)})},
         {pcm48, pcm48},
         0},
        {"MPEG audio before LPCM",
         {pack({pes(0xC0, mp2, 90000)}), pack({pes(0xBD, pcm, 90000)})},
         {m48, m48},
         1},
        // AC-3 gives way to the MPEG audio behind it; that stream is then
        // the sound, and a third stream is left out.
        {"AC-3, then two MPEG audio ids",
         {pack({pes(0xBD, coded(0x80, 1, 1, kAc3), 90000)}), pack({pes(0xC0, mp2, 90000)}),
          pack({pes(0xC1, mp2At32k, 90000)})},
         {{ENCODE_AUDIO_AC3, 0}, m48, m48},
         0},
        // A map that names two sound streams: the first in the file is the
        // sound, in the coding the map gives it.
        {"a map naming two",
         {pack({psMap({{0x90, 0xC0, {}}, {0x03, 0xC1, {}}}),
                pes(0xC0, std::vector<uint8_t>(320, 0xD5), 90000)}),
          pack({pes(0xC1, mp2At32k, 90000)}),
          pack({pes(0xC0, std::vector<uint8_t>(320, 0xD5), 93600)})},
         {{ENCODE_AUDIO_G711A, 8000}, {ENCODE_AUDIO_G711A, 8000}},
         0},
    };
}

} // namespace

TEST(PSStream, SecondSoundStreamIsLeftOut)
{
    checkSoundCases(SecondSoundCases(), [](const Frame& f) {
        return std::make_pair(int(f.encodeType), int(f.sampleRate));
    });
}

TEST(PSStream, CollectPESPayloads)
{
    std::vector<uint8_t> d = packHeader();
    append(d, {0x00, 0x00, 0x01, 0xBB, 0x00, 0x03, 0x00, 0x00,
               0x01}); // a false code inside is skipped
    append(d, psMap({{0x1B, 0xE0, {}}}));
    append(d, pes(0xE0, {1, 2}, 900));
    append(d, pes(0xBE, {0xFF, 0xFF}));
    append(d, pes(0xC0, {3}));
    append(d, pes(0xC1, {0x77})); // other audio ids are not collected
    append(d, pes(0xBD, {4, 5}));
    append(d, {0x00, 0x00, 0x01, 0xBC, 0x00}); // cut at the end
    CDynamicBuffer buffer;
    EXPECT_EQ(0, CollectPESPayloads(d.data(), static_cast<int>(d.size()), &buffer));
    EXPECT_TRUE((std::vector<uint8_t>{1, 2, 3, 4, 5}) ==
                std::vector<uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetSize()));
    EXPECT_EQ(-1, CollectPESPayloads(nullptr, 100, &buffer));
    EXPECT_EQ(-1, CollectPESPayloads(d.data(), 6, &buffer));
    // A length running past the data only ends the walk.
    std::vector<uint8_t> longer = pes(0xE0, {1, 2, 3});
    longer[4] = 0x40;
    buffer.Clear();
    EXPECT_EQ(0, CollectPESPayloads(longer.data(), static_cast<int>(longer.size()), &buffer));
    EXPECT_EQ(3, buffer.GetSize());
}

TEST(PSStream, DamagedStreamsParseSafely)
{
    std::vector<std::vector<uint8_t>> inputs;
    for (const MediaCase& c : kMediaCases) {
        const std::string path = KavroTest::makeMedia(c.name, vobArgs(c));
        ASSERT_FALSE(path.empty());
        inputs.push_back(KavroTest::readFile(path));
    }
    std::vector<uint8_t> fixture = pack(
        {psMap({{0x1B, 0xE0, hikVideoDescriptor()}, {0x0F, 0xC0, qjesAudio(26, 8000, 16, 1, 0)}},
               hikStreamDescriptor()),
         pes(0xE0, h264Idr(), 9000), pes(0xC0, {1, 2}, 9000)});
    append(fixture, pack({psMap({{0xB0, 0xE0, {}}}), pes(0xE0, {1, 2, 3}, 9000, {0x01}),
                          pes(0xE0, {4}, -1, {0x02})}));
    inputs.push_back(fixture);

    std::mt19937 rng(77);
    for (size_t n = 0; n < inputs.size(); ++n) {
        const std::vector<uint8_t>& data = inputs[n];
        for (int round = 0; round < 25; ++round) {
            SCOPED_TRACE(std::to_string(n) + "/" + std::to_string(round));
            std::vector<uint8_t> copy(data.begin(),
                                      data.begin() + static_cast<long>(rng() % (data.size() + 1)));
            const int flips = round < 2 ? 0 : 1 + static_cast<int>(rng() % 100);
            for (int i = 0; i < flips && !copy.empty(); ++i)
                copy[rng() % copy.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
            const Collector sink = parsePS(copy, 1 + rng() % 3000);
            size_t total = 0;
            for (const Frame& f : sink.frames)
                total += f.bytes.size();
            EXPECT_LE(total, copy.size() * 2);
        }
    }
}

// Pictures go on from the buffer the cutter assembled them in, without a
// copy: each must stay readable and unchanged until the next pass, while the
// cutter assembles the pass's later pictures behind it (growing its buffer,
// or wrapping in front of the pictures lent). Pictures span several PES, and
// with small pieces several passes.
TEST(PSStream, PicturesStayValidUntilTheNextPass)
{
    const int kPictures = 150;
    std::vector<uint8_t> data;
    for (int i = 0; i < kPictures; ++i) {
        const std::vector<uint8_t> picture =
            TsTest::MarkedPicture(i, 300 + (i * 7919) % 60000, i % 25 == 0);
        for (size_t nOff = 0; nOff < picture.size(); nOff += 8000) {
            const size_t n = std::min<size_t>(8000, picture.size() - nOff);
            const std::vector<uint8_t> part(picture.begin() + static_cast<long>(nOff),
                                            picture.begin() + static_cast<long>(nOff + n));
            append(data, pack({pes(0xE0, part, nOff == 0 ? 3600 * i : -1)}));
        }
        append(data, pack({pes(0xC0, mp2Frames(), 3600 * i)}));
    }
    for (const size_t nPiece : {size_t(100 * 1024), size_t(7 * 1024)}) {
        SCOPED_TRACE(nPiece);
        CPSStream parser;
        TsTest::CPassHolder sink;
        TsTest::FeedHolding(parser, data, nPiece, &sink);
        EXPECT_EQ(sink.nFrames[1], kPictures);
        EXPECT_GT(sink.nFrames[0], 0);
        EXPECT_EQ(sink.nChanged, 0);
    }
}
