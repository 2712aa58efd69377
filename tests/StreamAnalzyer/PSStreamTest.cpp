// CPSStream: program streams made by ffmpeg (every video frame, audio per PES,
// payload bytes against ffmpeg's own demultiplexing), byte-built packs for what
// ffmpeg never writes (PS maps with the maker's and Hik descriptors, G.711,
// the maker's private frames), and damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;

namespace {

struct Frame {
    int type = 0, subType = 0, encodeType = 0, streamType = 0;
    int timeStamp = 0, sequence = 0;
    int width = 0, height = 0, frameRate = 0, deinterlace = 0;
    int sampleRate = 0, channels = 0, bits = 0, bitRate = 0;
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
        f.sequence = p->nSequence;
        f.width = p->nWidth;
        f.height = p->nHeight;
        f.frameRate = p->nFrameRate;
        f.deinterlace = p->nDeinterlace;
        f.sampleRate = p->nSampleRate;
        f.channels = p->nChannels;
        f.bits = p->nBitsPerSample;
        f.bitRate = p->nBitRate;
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
    std::vector<uint8_t> v = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3};
    v.push_back(static_cast<uint8_t>(0xF8 | stuffing));
    for (int i = 0; i < stuffing; ++i)
        v.push_back(0xFF);
    return v;
}

std::vector<uint8_t> ptsBytes(uint64_t pts, int prefix = 2)
{
    return {static_cast<uint8_t>((prefix << 4) | ((pts >> 29) & 0x0E) | 1), static_cast<uint8_t>(pts >> 22),
            static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
            static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
}

// One PES packet. A PTS (when given) and then the extra header bytes (the
// maker's private flags sit in the last one).
std::vector<uint8_t> pes(int streamId, const std::vector<uint8_t>& payload, int64_t pts = -1,
                         const std::vector<uint8_t>& extraHeader = {}, bool priority = true)
{
    std::vector<uint8_t> header;
    if (pts >= 0)
        append(header, ptsBytes(static_cast<uint64_t>(pts)));
    append(header, extraHeader);
    std::vector<uint8_t> v = {0x00, 0x00, 0x01, static_cast<uint8_t>(streamId)};
    put16(v, static_cast<unsigned>(3 + header.size() + payload.size()));
    v.push_back(static_cast<uint8_t>(priority ? 0x88 : 0x80));
    v.push_back(pts >= 0 ? 0x80 : 0x00);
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
std::vector<uint8_t> psMap(const std::vector<MapEntry>& entries, const std::vector<uint8_t>& programInfo = {},
                           bool crcInLength = false)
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
        v.push_back(0);  // CRC_32, zeros as the maker's packager writes
    return v;
}

std::vector<uint8_t> qjesVideo(unsigned codec, unsigned width, unsigned height, unsigned rateNum, unsigned rateDen,
                               uint32_t dateTime)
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

std::vector<uint8_t> qjesAudio(unsigned encodeType, uint32_t sampleRate, unsigned bits, unsigned channels,
                               uint32_t dateTime)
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

// ------------------------------------------------------------ ffmpeg files

struct PesRecord {
    int streamId;
    int64_t pts;  // -1 without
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
                r.pts = (static_cast<int64_t>(p[0] & 0x0E) << 29) | (p[1] << 22) | ((p[2] & 0xFE) << 14) |
                        (p[3] << 7) | (p[4] >> 1);
            }
            r.payload.assign(d.begin() + static_cast<long>(i + 9 + hl), d.begin() + static_cast<long>(i + len));
            out.push_back(std::move(r));
        }
        i += len;
    }
    return out;
}

struct ProbePacket {
    int64_t pts;  // -1 for N/A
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
    const char* rawFormat;  // ffmpeg's raw muxer for the video elementary stream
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
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=3", "-f", "lavfi",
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
    {"pesps_mpeg2.vob", {"-c:v", "mpeg2video", "-g", "12", "-bf", "2"}, "mpeg2video", ENCODE_VIDEO_MPEG2, 320, 240,
     48000, true, false},
};

// The PTS each frame owns by ISO/IEC 13818-1: a video PES's PTS belongs to
// the first frame that begins in its payload (-1: the frame owns none).
std::vector<int64_t> ownedPts(const std::vector<PesRecord>& pesList, const std::vector<size_t>& frameSizes)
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

}  // namespace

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
        const KavroTest::ProcessResult es = KavroTest::runProcess(
            {"ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-c", "copy", "-f", c.rawFormat, "-"});
        ASSERT_EQ(0, es.exitCode);
        EXPECT_TRUE(joined == std::vector<uint8_t>(es.out.begin(), es.out.end()));
    }
}
