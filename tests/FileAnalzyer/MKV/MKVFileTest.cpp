// CMKVFile over files made by ffmpeg (H.264 with AAC, with and without
// in-band parameter sets): every block indexed with ffprobe's key flags and
// time stamps, frames read back decode as the source; byte-built files for
// the three lacings, block groups, unknown sizes and time-code scales; EBML
// readers; damaged copies.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../ContainerTestSupport.h"
#include "FileAnalzyer/MKVCluster.h"
#include "FileAnalzyer/MKVEbml.h"
#include "FileAnalzyer/MKVFile.h"
#include "FileAnalzyer/MKVTrackObject.h"
#include "common/MatroskaBytes.h"

using namespace Kavro::StreamParser;
using namespace ContainerTest;

namespace {

namespace Mkv = KavroTest::Mkv;

struct SourceCase {
    const char* pszName;
    std::vector<std::string> videoArgs;
    int nEncodeType;
    const char* pszRawFormat; // of the joined video
    bool bConfigInBand;       // key frames carry their own configuration
};

const SourceCase kH264 = {"mkv_h264_aac.mkv",
                          {"-c:v", "libx264", "-bf", "2", "-g", "10"},
                          ENCODE_VIDEO_H264,
                          "h264",
                          false};

std::string MakeMkv(const SourceCase& c)
{
    std::vector<std::string> args = {
        "-f",   "lavfi", "-i",       "testsrc2=size=320x240:rate=25",
        "-f",   "lavfi", "-i",       "sine=frequency=440:sample_rate=44100",
        "-t",   "2",     "-pix_fmt", "yuv420p",
        "-c:a", "aac",   "-b:a",     "64k"};
    args.insert(args.end(), c.videoArgs.begin(), c.videoArgs.end());
    return KavroTest::makeMedia(c.pszName, args);
}

bool StartsWithStartCode(const Bytes& b)
{
    return b.size() > 4 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || (b[2] == 0 && b[3] == 1));
}

bool HasSps(const Bytes& b)
{
    for (size_t i = 0; i + 4 < b.size(); ++i) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1F) == 7)
            return true;
    }
    return false;
}

void Append(Bytes& b, const Bytes& more)
{
    b.insert(b.end(), more.begin(), more.end());
}

} // namespace

TEST(MKVFile, IndexesEveryBlockOfFfmpegFilesAndReadsThemBack)
{
    const SourceCase cases[] = {
        kH264,
        {"mkv_h264_aac_repeat.mkv",
         {"-c:v", "libx264", "-bf", "2", "-g", "10", "-x264-params", "repeat-headers=1"},
         ENCODE_VIDEO_H264,
         "h264",
         true},
        {"mkv_mpeg4_aac.mkv",
         {"-c:v", "mpeg4", "-bf", "0", "-g", "10"},
         ENCODE_VIDEO_MPEG4,
         "m4v",
         false},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = MakeMkv(c);
        ASSERT_FALSE(path.empty());
        const std::vector<Packet> packets = ProbePackets(path);
        ASSERT_GT(packets.size(), 100u);

        CMKVFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        EXPECT_STREQ("matroska", parser.GetDocType());
        int nProgress = 0;
        parser.GetProgress(&nProgress);
        EXPECT_EQ(100, nProgress);
        ASSERT_EQ(packets.size(), sink.entries.size());
        EXPECT_EQ(1, sink.nFinishCalls);
        int nVideo = 0, nKeys = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            const Packet& p = packets[i];
            const Entry& e = sink.entries[i];
            const FrameInfo& f = e.frame;
            EXPECT_EQ(static_cast<int>(i), e.index.nIndex);
            // The frame starts behind the block's element and block heads.
            EXPECT_GT(e.index.nFrameOffset, p.nPos);
            EXPECT_LE(e.index.nFrameOffset, p.nPos + 16);
            EXPECT_EQ(STREAM_TYPE_MKV, f.nStreamType);
            EXPECT_LE(std::fabs(f.nTimeStamp - p.dPts * 1000), 1.0)
                << f.nTimeStamp << " vs " << p.dPts;
            ASSERT_EQ(p.bVideo ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO, f.nFrameType);
            if (p.bVideo) {
                ++nVideo;
                nKeys += p.bKey ? 1 : 0;
                EXPECT_EQ(c.nEncodeType, f.nEncodeType);
                EXPECT_EQ(nVideo, f.nSequence);
                EXPECT_EQ(320, f.nWidth);
                EXPECT_EQ(240, f.nHeight);
                EXPECT_EQ(p.bKey ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P, f.nFrameSubType);
                ASSERT_EQ(static_cast<size_t>(f.nFrameLen), e.bytes.size());
                if (!p.bKey || c.bConfigInBand) {
                    EXPECT_EQ(p.nSize, f.nFrameLen);
                } else {
                    EXPECT_GT(f.nFrameLen, p.nSize); // the configuration in front
                }
                EXPECT_TRUE(StartsWithStartCode(e.bytes));
                // Key frames carry the parameter sets (in front, or their own);
                // MPEG-4 ones begin with the track's configuration.
                if (c.nEncodeType == ENCODE_VIDEO_H264) {
                    EXPECT_EQ(p.bKey, HasSps(e.bytes));
                } else {
                    EXPECT_EQ(p.bKey, e.bytes[3] == 0xB0);
                }
            } else {
                EXPECT_EQ(ENCODE_AUDIO_AAC, f.nEncodeType);
                EXPECT_EQ(44100, f.nSampleRate);
                EXPECT_EQ(1, f.nChannels);
                EXPECT_EQ(p.nSize + 7, f.nFrameLen);
                ASSERT_EQ(static_cast<size_t>(f.nFrameLen), e.bytes.size());
            }
        }
        EXPECT_EQ(static_cast<uint32_t>(nVideo), sink.statistics.nVideoCount);
        EXPECT_EQ(static_cast<uint32_t>(nKeys), sink.statistics.nKeyFrameCount);
        EXPECT_EQ(packets.size() - nVideo, sink.statistics.nAudioCount);

        Bytes video, audio;
        for (size_t i = 0; i < packets.size(); ++i) {
            IndexInfo index = {};
            FrameInfo frame = {};
            index.nIndex = static_cast<int>(i);
            ASSERT_EQ(0, parser.ReadFrame(&index, &frame)) << i;
            ASSERT_NE(nullptr, frame.pFrame);
            const Bytes back(frame.pFrame, frame.pFrame + frame.nFrameLen);
            EXPECT_EQ(sink.entries[i].frame.nFrameLen, frame.nFrameLen);
            EXPECT_EQ(sink.entries[i].frame.nFrameSubType, frame.nFrameSubType);
            EXPECT_EQ(sink.entries[i].bytes, back);
            if (frame.nFrameType == FRAME_TYPE_VIDEO) {
                Append(video, back);
            } else {
                EXPECT_EQ(0xFF, back[0]);
                EXPECT_EQ(0xF1, back[1]);
                Append(audio, back);
            }
        }
        const std::string videoPath = WriteFile("mkv_joined.es", video);
        const std::vector<std::string> expected = FrameHashes(path, "v");
        EXPECT_EQ(50u, expected.size());
        EXPECT_EQ(expected, FrameHashes(videoPath, "v", c.pszRawFormat));
        unlink(videoPath.c_str());
        const KavroTest::ProcessResult adts =
            KavroTest::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0",
                                   "-c", "copy", "-f", "adts", "-"});
        EXPECT_EQ(Bytes(adts.out.begin(), adts.out.end()), audio);

        IndexInfo index = {};
        FrameInfo frame = {};
        index.nIndex = static_cast<int>(packets.size());
        EXPECT_EQ(PARSER_ERR_NO_MEMORY, parser.ReadFrame(&index, &frame));
    }
}

namespace {

// The file with every Cluster's size set to unknown (the vint keeps its
// length), as a recorder that cannot seek back writes it.
Bytes WithUnknownClusterSizes(Bytes b)
{
    Mkv::Head e;
    // Into the Segment, behind the EBML header.
    if (!Mkv::ReadHead(b.data(), b.size(), &e))
        return b;
    size_t nPos = e.nHeadLen + static_cast<size_t>(e.nSize);
    if (nPos >= b.size() || !Mkv::ReadHead(b.data() + nPos, b.size() - nPos, &e))
        return b;
    nPos += e.nHeadLen;
    while (nPos + 12 < b.size() && Mkv::ReadHead(b.data() + nPos, b.size() - nPos, &e)) {
        if (e.nId == Mkv::kCluster) {
            const size_t nSizeAt = nPos + 4, nSizeLen = e.nHeadLen - 4;
            b[nSizeAt] = static_cast<uint8_t>(0xFF >> (nSizeLen - 1));
            for (size_t i = 1; i < nSizeLen; ++i)
                b[nSizeAt + i] = 0xFF;
        }
        nPos += e.nHeadLen + static_cast<size_t>(e.nSize);
    }
    return b;
}

} // namespace

// Clusters of unknown size larger than the read window (a live recording)
// end at the next Cluster, whatever is read at once: every block indexed
// with ffprobe's size and time.
TEST(MKVFile, UnknownSizeClustersLargerThanTheReadWindow)
{
    const std::string source =
        KavroTest::makeMedia("mkv_live_big_clusters.mkv", {"-f",
                                                           "lavfi",
                                                           "-i",
                                                           "testsrc2=size=320x240:rate=25",
                                                           "-f",
                                                           "lavfi",
                                                           "-i",
                                                           "sine=frequency=440:sample_rate=44100",
                                                           "-t",
                                                           "4",
                                                           "-vf",
                                                           "noise=alls=60:allf=t",
                                                           "-pix_fmt",
                                                           "yuv420p",
                                                           "-c:v",
                                                           "libx264",
                                                           "-preset",
                                                           "ultrafast",
                                                           "-qp",
                                                           "0",
                                                           "-g",
                                                           "25",
                                                           "-c:a",
                                                           "aac",
                                                           "-b:a",
                                                           "64k",
                                                           "-f",
                                                           "matroska",
                                                           "-live",
                                                           "1",
                                                           "-cluster_size_limit",
                                                           "5000000",
                                                           "-cluster_time_limit",
                                                           "100000"});
    ASSERT_FALSE(source.empty());
    const Bytes unknown = WithUnknownClusterSizes(KavroTest::readFile(source));
    ASSERT_GT(unknown.size(), 3u * CMKVFile::kClusterRead);
    const std::string path = WriteFile("mkv_unknown_clusters.mkv", unknown);
    const std::vector<Packet> packets = ProbePackets(path);
    ASSERT_EQ(274u, packets.size()); // 100 video and 174 audio frames

    CMKVFile parser;
    CCollectSink sink;
    EXPECT_EQ(0, IndexFile(&parser, path, &sink));
    ASSERT_EQ(packets.size(), sink.entries.size());
    EXPECT_EQ(100u, sink.statistics.nVideoCount);
    EXPECT_EQ(174u, sink.statistics.nAudioCount);
    for (size_t i = 0; i < packets.size(); ++i) {
        SCOPED_TRACE(i);
        const Packet& p = packets[i];
        const FrameInfo& f = sink.entries[i].frame;
        ASSERT_EQ(p.bVideo ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO, f.nFrameType);
        EXPECT_GT(sink.entries[i].index.nFrameOffset, p.nPos);
        EXPECT_LE(sink.entries[i].index.nFrameOffset, p.nPos + 16);
        if (!p.bVideo) {
            EXPECT_EQ(p.nSize + 7, f.nFrameLen); // with its ADTS header
        } else if (p.bKey) {
            EXPECT_GE(f.nFrameLen, p.nSize); // the parameter sets may go in front
        } else {
            EXPECT_EQ(p.nSize, f.nFrameLen);
        }
        EXPECT_NEAR(p.dPts * 90000.0, static_cast<double>(f.nPts), 1.0);
        EXPECT_EQ(FRAME_TIME_PTS, f.nTimeFlags);
    }
    unlink(path.c_str());
}

namespace {

using Mkv::Element;
using Mkv::Float;
using Mkv::Text;
using Mkv::UInt;

// The entry of audio track 1 (its CodecPrivate last, where given).
Bytes AudioEntry(const std::string& codec, double dRate, uint64_t nChannels, uint64_t nBits = 0,
                 const Bytes& codecPrivate = {})
{
    Bytes audio = Float(Mkv::kSamplingFrequency, dRate);
    Append(audio, UInt(Mkv::kChannels, nChannels, 1));
    if (nBits != 0)
        Append(audio, UInt(Mkv::kBitDepth, nBits, 1));
    Bytes entry = UInt(Mkv::kTrackNumber, 1, 1);
    Append(entry, UInt(Mkv::kTrackType, 2, 1));
    Append(entry, Text(Mkv::kCodecId, codec));
    Append(entry, Element(Mkv::kAudio, audio));
    if (!codecPrivate.empty())
        Append(entry, Element(Mkv::kCodecPrivate, codecPrivate));
    return Element(Mkv::kTrackEntry, entry);
}

// The EBML header, then a Segment of the content given.
Bytes MatroskaFile(const Bytes& segment, Mkv::Size size = Mkv::Size::kShortest)
{
    Bytes ebml = Text(Mkv::kDocType, "matroska");
    Append(ebml, UInt(Mkv::kDocTypeVersion, 4, 1));
    Bytes file = Element(Mkv::kEbml, ebml);
    Append(file, Element(Mkv::kSegment, segment, size));
    return file;
}

// A Cluster of one SimpleBlock.
Bytes OneBlockCluster(uint64_t nTime, int nTimeBytes, const Bytes& block)
{
    Bytes cluster = UInt(Mkv::kClusterTime, nTime, nTimeBytes);
    Append(cluster, Element(Mkv::kSimpleBlock, block));
    return Element(Mkv::kCluster, cluster);
}

Bytes Filled(size_t n, uint8_t nSeed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(nSeed + i);
    return b;
}

struct ExpectedFrame {
    uint32_t nTrack;
    Bytes data;
    int nTimeMs;
};

struct BuiltMkv {
    Bytes bytes;
    std::vector<ExpectedFrame> frames;
};

// An AAC track (1) with blocks of each lacing, one inside a BlockGroup, and a
// block of an undeclared track (5); time codes in units of 0.5 ms. Each laced
// frame has its own time: the block's plus 1024 samples at 44.1 kHz per frame
// before it.
BuiltMkv BuildLacedMkv(bool bUnknownSizes)
{
    BuiltMkv m;
    const Bytes tracks = Element(Mkv::kTracks, AudioEntry("A_AAC", 44100.0, 2, 0, {0x12, 0x10}));
    const Bytes info = Element(Mkv::kInfo, UInt(Mkv::kTimecodeScale, 500000, 3));

    // Xiph: sizes 300 (255 + 45) and 10, the last 20.
    const Bytes x1 = Filled(300, 1), x2 = Filled(10, 2), x3 = Filled(20, 3);
    Bytes xiph = {0x81, 0x00, 0x00, 0x82, 0x02, 0xFF, 0x2D, 0x0A};
    Append(xiph, x1);
    Append(xiph, x2);
    Append(xiph, x3);
    // Fixed: 3 frames of 100 in 305 bytes.
    const Bytes f1 = Filled(100, 4), f2 = Filled(100, 5), f3 = Filled(100, 6);
    Bytes fixed = {0x81, 0x00, 0x0A, 0x84, 0x02};
    Append(fixed, f1);
    Append(fixed, f2);
    Append(fixed, f3);
    // EBML: 100, then 100 - 20, the rest 30; inside a BlockGroup.
    const Bytes e1 = Filled(100, 7), e2 = Filled(80, 8), e3 = Filled(30, 9);
    Bytes ebmlLaced = {0x81, 0x00, 0x14, 0x06, 0x02, 0xE4, 0xAB};
    Append(ebmlLaced, e1);
    Append(ebmlLaced, e2);
    Append(ebmlLaced, e3);
    Bytes group = Element(Mkv::kBlock, ebmlLaced);
    Append(group, UInt(Mkv::kBlockDuration, 40, 1)); // passed over
    // A block of an undeclared track.
    Bytes stray = {0x85, 0x00, 0x1E, 0x80};
    Append(stray, Filled(10, 10));

    Bytes cluster1 = UInt(Mkv::kClusterTime, 1000, 2);
    Append(cluster1, Element(Mkv::kSimpleBlock, xiph));
    Append(cluster1, Element(Mkv::kSimpleBlock, fixed));
    Bytes cluster2 = UInt(Mkv::kClusterTime, 2000, 2);
    Append(cluster2, Element(Mkv::kBlockGroup, group));
    Append(cluster2, Element(Mkv::kSimpleBlock, stray));

    const Mkv::Size size = bUnknownSizes ? Mkv::Size::kUnknown : Mkv::Size::kShortest;
    Bytes segment = info;
    Append(segment, tracks);
    Append(segment, Element(Mkv::kCluster, cluster1, size));
    Append(segment, Element(Mkv::kCluster, cluster2, size));
    m.bytes = MatroskaFile(segment, size);
    m.frames = {
        {1, x1, 500}, {1, x2, 523},  {1, x3, 546},  {1, f1, 505},  {1, f2, 528},
        {1, f3, 551}, {1, e1, 1010}, {1, e2, 1033}, {1, e3, 1056}};
    // The stray block (track 5, no codec) is left out of the index.
    return m;
}

} // namespace

TEST(MKVFile, LacedBlocksBecomeOneEntryPerFrame)
{
    for (bool bUnknownSizes : {false, true}) {
        SCOPED_TRACE(bUnknownSizes ? "unknown sizes" : "known sizes");
        const BuiltMkv m = BuildLacedMkv(bUnknownSizes);
        const std::string path = WriteFile("laced.mkv", m.bytes);
        CMKVFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        ASSERT_EQ(m.frames.size(), sink.entries.size());
        const std::string whole(m.bytes.begin(), m.bytes.end());
        size_t nFrom = 0;
        for (size_t i = 0; i < m.frames.size(); ++i) {
            SCOPED_TRACE(i);
            const ExpectedFrame& x = m.frames[i];
            const Entry& e = sink.entries[i];
            const size_t nAt = whole.find(std::string(x.data.begin(), x.data.end()), nFrom);
            EXPECT_EQ(nAt, e.index.nFrameOffset);
            nFrom = nAt + x.data.size();
            EXPECT_EQ(x.nTimeMs, e.frame.nTimeStamp);
            // Laced AAC frames lie 1024 samples apart behind their block's time.
            EXPECT_EQ(FRAME_TIME_PTS, e.frame.nTimeFlags);
            EXPECT_NEAR(x.nTimeMs * 90.0, static_cast<double>(e.frame.nPts), 45.0);
            IndexInfo index = {};
            FrameInfo frame = {};
            index.nIndex = static_cast<int>(i);
            ASSERT_EQ(0, parser.ReadFrame(&index, &frame));
            EXPECT_EQ(FRAME_TYPE_AUDIO, e.frame.nFrameType);
            EXPECT_EQ(44100, e.frame.nSampleRate);
            EXPECT_EQ(2, e.frame.nChannels);
            ASSERT_EQ(static_cast<int>(x.data.size()) + 7, frame.nFrameLen);
            const Bytes back(frame.pFrame, frame.pFrame + frame.nFrameLen);
            EXPECT_EQ(0xFF, back[0]);
            EXPECT_EQ(0xF1, back[1]);
            EXPECT_EQ(static_cast<int>(x.data.size()) + 7,
                      (back[3] & 3) << 11 | back[4] << 3 | back[5] >> 5);
            EXPECT_EQ(x.data, Bytes(back.begin() + 7, back.end()));
        }
        EXPECT_EQ(9u, sink.statistics.nAudioCount);
        EXPECT_EQ((std::set<uint32_t>{5}), parser.GetLeftOutTracks());
        EXPECT_EQ(1u, parser.GetLeftOutBlocks());
        // A track no entry declares is no stream of the file.
        int nVideoLeft = -1, nAudioLeft = -1;
        parser.GetUndeliveredTracks(&nVideoLeft, &nAudioLeft);
        EXPECT_EQ(0, nVideoLeft + nAudioLeft);

        // Cut inside the last block: the blocks before it stay, the parse
        // reports the short file.
        Bytes cut = m.bytes;
        cut.resize(cut.size() - 5);
        const std::string cutPath = WriteFile("laced_cut.mkv", cut);
        CMKVFile cutParser;
        CCollectSink cutSink;
        EXPECT_EQ(bUnknownSizes ? 0 : PARSER_ERR_FILE_FORMAT,
                  IndexFile(&cutParser, cutPath, &cutSink));
        EXPECT_EQ(9u, cutSink.entries.size());
        unlink(cutPath.c_str());
        unlink(path.c_str());
    }
}

// Cluster time, block time, time-code scale and sampling frequency all come
// from the file: block times beyond the int64 range of 90 kHz ticks are held
// at its ends (and the millisecond stamp at the int32 ends) instead of
// wrapping, and every block is indexed.
TEST(MKVFile, BlockTimesOutsideTheRangeAreHeldAtItsEnds)
{
    struct Case {
        const char* pszName;
        uint64_t nScale;
        uint64_t nClusterTime;
        int16_t nBlockTime;
        double dRate;  // of the AAC track
        bool bLaced;   // two frames in a fixed lace
        int64_t nPts;  // of the last frame
        int32_t nStamp; // its milliseconds
    };
    const Case cases[] = {
        {"largest cluster time plus a block time", 1000000, 0x7FFFFFFFFFFFFFFFull, 0x7FFF,
         44100.0, false, INT64_MAX, INT32_MAX},
        {"largest scale", 0xFFFFFFFFFFFFFFFFull, 0x7FFFFFFF00000000ull, 0, 44100.0, false,
         INT64_MAX, INT32_MAX},
        {"largest cluster time, negative block time", 0xFFFFFFFFFFFFFFFFull,
         0x8000000000000000ull, -0x8000, 44100.0, false, INT64_MIN, INT32_MIN},
        {"lace offset past the range", 1000000, 0x7FFFFFFFFFFFFFFFull, 0, 1e-300, true,
         INT64_MAX, INT32_MAX},
        // The smallest time plus an offset held at the largest.
        {"lace offset behind the smallest time", 1000000, 0x8000000000000000ull, 0, 1e-300, true,
         -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes segment = Element(Mkv::kInfo, UInt(Mkv::kTimecodeScale, c.nScale, 8));
        Append(segment, Element(Mkv::kTracks, AudioEntry("A_AAC", c.dRate, 2, 0, {0x12, 0x10})));
        Bytes block = {0x81, static_cast<uint8_t>(static_cast<uint16_t>(c.nBlockTime) >> 8),
                       static_cast<uint8_t>(c.nBlockTime), static_cast<uint8_t>(0x80)};
        if (c.bLaced) {
            block[3] = 0x84;
            block.push_back(0x01); // two frames
        }
        Append(block, Filled(c.bLaced ? 40 : 20, 1));
        Append(segment, OneBlockCluster(c.nClusterTime, 8, block));
        const Bytes file = MatroskaFile(segment);

        const std::string path = WriteFile("farclock.mkv", file);
        CMKVFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        ASSERT_EQ(c.bLaced ? 2u : 1u, sink.entries.size());
        const FrameInfo& f = sink.entries.back().frame;
        EXPECT_EQ(FRAME_TIME_PTS, f.nTimeFlags);
        EXPECT_EQ(c.nPts, f.nPts);
        EXPECT_EQ(c.nStamp, f.nTimeStamp);
        unlink(path.c_str());
    }
}

TEST(MKVFile, EbmlReaders)
{
    struct VintCase {
        Bytes bytes;
        int nLen;
        uint64_t nValue;
    };
    const VintCase vints[] = {
        {{0x81}, 1, 1},
        {{0x40, 0x02}, 2, 2},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 8, (uint64_t(1) << 56) - 1},
        {{0x00, 0x81}, 0, 0}, // no marker bit in the first byte
        {{0x40}, 0, 0},       // cut short
        {{}, 0, 0},
    };
    for (const VintCase& c : vints) {
        uint64_t nValue = 0;
        EXPECT_EQ(c.nLen, ReadEbmlVint(c.bytes.data(), c.bytes.size(), &nValue));
        EXPECT_EQ(c.nValue, nValue);
    }
    struct SignedCase {
        Bytes bytes;
        int64_t nValue;
    };
    for (const SignedCase& c :
         {SignedCase{{0xBF}, 0}, SignedCase{{0x80}, -63}, SignedCase{{0x5F, 0xFF}, 0}}) {
        int64_t nValue = 99;
        EXPECT_EQ(static_cast<int>(c.bytes.size()),
                  ReadEbmlSignedVint(c.bytes.data(), c.bytes.size(), &nValue));
        EXPECT_EQ(c.nValue, nValue);
    }
    const uint8_t abyEbml[] = {0x1A, 0x45, 0xDF, 0xA3};
    int nLen = 0;
    EXPECT_EQ(0x1A45DFA3u, ReadEbmlId(abyEbml, 4, &nLen));
    EXPECT_EQ(4, nLen);
    EXPECT_EQ(0u, ReadEbmlId(abyEbml, 3, &nLen));

    // CodecIDs.
    struct CodecCase {
        const char* pszId;
        int nEncodeType;
    };
    for (const CodecCase& c : {CodecCase{"A_AAC/MPEG2/LC", 26}, CodecCase{"V_MPEG4/ISO/AVC", 4},
                               CodecCase{"V_MPEGH/ISO/HEVC", 12}, CodecCase{"V_MPEG4/ISO/AVCX", 0},
                               CodecCase{"A_MPEG/L3", 33}, CodecCase{"A_MPEG/L2", 31},
                               CodecCase{"A_FLAC", 0}, CodecCase{"A_MS/ACM", 14},
                               CodecCase{"V_MPEG2", 9}, CodecCase{"V_MPEG1", 0}}) {
        EXPECT_EQ(c.nEncodeType, CMKVTrackObject::CodecIdToEncodeType(
                                     reinterpret_cast<const uint8_t*>(c.pszId), strlen(c.pszId)))
            << c.pszId;
    }

    // A second Seek without its own SeekID repeats the last one; positions
    // keep 64 bits.
    Bytes seek1 = UInt(Mkv::kSeekId, Mkv::kTracks, 4);
    Append(seek1, UInt(Mkv::kSeekPosition, 0x123456789ull, 5));
    const Bytes seeks = [&]() {
        Bytes b = Element(Mkv::kSeek, seek1);
        Append(b, Element(Mkv::kSeek, UInt(Mkv::kSeekPosition, 77, 1)));
        return b;
    }();
    CMKVSeekHead seekHead;
    seekHead.Parse(seeks.data(), seeks.size());
    EXPECT_EQ(2u, seekHead.GetCount());
    EXPECT_EQ(0x123456789ll, seekHead.FindPosition(MKV_ID_TRACKS));
    EXPECT_EQ(-1, seekHead.FindPosition(MKV_ID_CUES));

    // A DocType longer than its field is cut.
    const Bytes header = Text(Mkv::kDocType, "averyveryverylongdoctype");
    CMKVEbmlHeader ebml;
    ebml.Parse(header.data(), header.size());
    EXPECT_STREQ("averyvery", ebml.GetDocType());

    // A block whose lace sizes run past it gives no frame.
    CMKVCluster cluster;
    const Bytes bad = {0x81, 0, 0, 0x02, 0x01, 0xFF, 0xFF};
    EXPECT_NE(0, cluster.ParseBlock(bad.data(), bad.size(), 0, true));
    EXPECT_TRUE(cluster.GetRecords().empty());
}

TEST(MKVFile, DamagedCopiesEndCleanly)
{
    Bytes bytes = KavroTest::readFile(MakeMkv(kH264));
    ASSERT_FALSE(bytes.empty());
    ForEachDamagedCopy(bytes, "damaged.mkv", [](const std::string& path) {
        CMKVFile parser;
        CCollectSink sink;
        IndexFile(&parser, path, &sink);
        int nCount = 0;
        parser.GetIndexCount(-1, &nCount);
        for (int i = 0; i < nCount; ++i) {
            IndexInfo index = {};
            FrameInfo frame = {};
            index.nIndex = i;
            if (parser.ReadFrame(&index, &frame) == 0 && frame.nFrameLen > 0) {
                ASSERT_NE(nullptr, frame.pFrame);
            }
        }
    });
    // No sink and a file that is not Matroska at all.
    const std::string path = WriteFile("notmkv.mkv", Bytes(5000, 0x1F));
    CMKVFile parser;
    EXPECT_EQ(PARSER_ERR_FILE_EMPTY, IndexFile(&parser, path, nullptr));
    unlink(path.c_str());
    const BuiltMkv m = BuildLacedMkv(false);
    const std::string built = WriteFile("nosink.mkv", m.bytes);
    CMKVFile noSink;
    EXPECT_EQ(0, IndexFile(&noSink, built, nullptr));
    int nCount = 0;
    noSink.GetIndexCount(-1, &nCount);
    EXPECT_EQ(9, nCount);
    EXPECT_EQ(0, noSink.ParseFileRange(nullptr, nullptr, 0, 10));
    unlink(built.c_str());
}

// Audio whose frames stand on their own (MP3, AC-3, PCM) is indexed with its
// bytes as stored: ffprobe's packets, sizes and times.
TEST(MKVFile, AudioFramesCarryTheirBytesAndTimes)
{
    struct Case {
        const char* pszName;
        const char* pszCodec;
        int nEncodeType;
        int nRate;
        Bytes sync; // how each frame begins
    };
    const Case cases[] = {
        {"mkv_mp3.mkv", "libmp3lame", ENCODE_AUDIO_MP3, 44100, {0xFF}},
        {"mkv_ac3.mkv", "ac3", ENCODE_AUDIO_AC3, 48000, {0x0B, 0x77}},
        {"mkv_pcm16.mkv", "pcm_s16le", ENCODE_AUDIO_PCM16, 8000, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = KavroTest::makeMedia(
            c.pszName,
            {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(c.nRate), "-t",
             "2", "-ac", "2", "-c:a", c.pszCodec});
        ASSERT_FALSE(path.empty());
        const std::vector<Packet> packets = ProbePackets(path);
        ASSERT_GT(packets.size(), 10u);
        CMKVFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        ASSERT_EQ(packets.size(), sink.entries.size());
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            const Entry& e = sink.entries[i];
            EXPECT_EQ(FRAME_TYPE_AUDIO, e.frame.nFrameType);
            EXPECT_EQ(c.nEncodeType, e.frame.nEncodeType);
            EXPECT_EQ(c.nRate, e.frame.nSampleRate);
            EXPECT_EQ(2, e.frame.nChannels);
            EXPECT_EQ(packets[i].nSize, e.frame.nFrameLen);
            ASSERT_EQ(static_cast<size_t>(packets[i].nSize), e.bytes.size());
            EXPECT_TRUE(std::equal(c.sync.begin(), c.sync.end(), e.bytes.begin()));
            EXPECT_NEAR(packets[i].dPts * 90000.0, static_cast<double>(e.frame.nPts), 1.0);
            EXPECT_LE(std::fabs(e.frame.nTimeStamp - packets[i].dPts * 1000), 1.0);
            IndexInfo index = {};
            FrameInfo frame = {};
            index.nIndex = static_cast<int>(i);
            ASSERT_EQ(0, parser.ReadFrame(&index, &frame));
            EXPECT_EQ(e.bytes, Bytes(frame.pFrame, frame.pFrame + frame.nFrameLen));
        }
    }
}

// Laced frames of MPEG audio, AC-3 and PCM lie one codec frame apart (as
// the MPEG audio header says, 1152 without one; 1536 samples; PCM by its
// bytes) behind their block's time.
TEST(MKVFile, LacedFramesOfEachCodecGetTheirOwnTimes)
{
    struct Case {
        const char* pszCodec;
        double dRate;
        int nBits;
        int nFrameBytes;
        int64_t nStepTicks; // 90 kHz ticks between the frames of a lace
        Bytes head;         // how each frame begins
    };
    const Case cases[] = {
        {"A_MPEG/L3", 44100.0, 16, 50, 2351, {}},                       // 1152 / 44100 s
        {"A_MPEG/L3", 22050.0, 16, 50, 2351, {0xFF, 0xF3, 0x80, 0xC0}}, // MPEG-2: 576 / 22050 s
        {"A_MPEG/L3", 8000.0, 16, 50, 6480, {0xFF, 0xE3, 0x88, 0xC0}},  // MPEG-2.5: 576 / 8000 s
        {"A_MPEG/L1", 48000.0, 16, 50, 720, {0xFF, 0xFF, 0x44, 0xC0}},  // 384 / 48000 s
        {"A_AC3", 48000.0, 16, 60, 2880, {}},                           // 1536 / 48000 s
        {"A_PCM/INT/LIT", 8000.0, 16, 400, 1125, {}}, // 100 stereo samples / 8000 s
    };
    auto frameOf = [](const Case& c, int i) {
        Bytes frame = Filled(static_cast<size_t>(c.nFrameBytes), static_cast<uint8_t>(i));
        std::copy(c.head.begin(), c.head.end(), frame.begin());
        return frame;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszCodec) + " at " + std::to_string(int(c.dRate)));
        // Fixed lacing: three frames in one block at 100 ms.
        Bytes block = {0x81, 0x00, 0x64, 0x84, 0x02};
        for (int i = 0; i < 3; ++i)
            Append(block, frameOf(c, i));
        Bytes segment = Element(Mkv::kTracks,
                                AudioEntry(c.pszCodec, c.dRate, 2, static_cast<uint64_t>(c.nBits)));
        Append(segment, OneBlockCluster(0, 1, block));
        const Bytes file = MatroskaFile(segment);
        const std::string path = WriteFile("laced_codec.mkv", file);
        CMKVFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        ASSERT_EQ(3u, sink.entries.size());
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const FrameInfo& f = sink.entries[i].frame;
            EXPECT_EQ(9000 + static_cast<int64_t>(i) * c.nStepTicks, f.nPts);
            EXPECT_EQ(c.nFrameBytes, f.nFrameLen);
            EXPECT_EQ(frameOf(c, int(i)), sink.entries[i].bytes);
        }
        unlink(path.c_str());
    }
}

// "A_MS/ACM" tracks are named by the format tag of the WAVEFORMATEX in
// CodecPrivate (of its SubFormat when extensible): PCM by its width (24 bits
// handed out as the upper 16), G.711, MPEG audio, AAC behind an ADTS header
// made of the AudioSpecificConfig in the extra bytes; a tag no converter
// takes, no WAVEFORMATEX, or an extensible one cut short, of another
// SubFormat family or with more valid bits than its samples hold, leaves the
// track out. The format is read within CodecPrivate's bytes.
TEST(MKVFile, AcmTracksAreNamedByTheirFormatTag)
{
    auto waveFormat = [](uint16_t nTag, uint16_t nBits, const Bytes& extra) {
        Bytes w = {uint8_t(nTag), uint8_t(nTag >> 8), 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0,
                   2, 0, uint8_t(nBits), 0, uint8_t(extra.size()), uint8_t(extra.size() >> 8)};
        Append(w, extra);
        return w;
    };
    // WAVEFORMATEXTENSIBLE: valid bits, the channel mask (front centre), the
    // SubFormat GUID of the wave format family, then the format's own bytes.
    auto extensible = [&](uint16_t nTag, uint16_t nBits, uint16_t nValidBits, const Bytes& extra) {
        Bytes ext = {uint8_t(nValidBits), uint8_t(nValidBits >> 8), 4, 0, 0, 0};
        Append(ext, {uint8_t(nTag), uint8_t(nTag >> 8), 0, 0}); // the GUID's first field
        Append(ext, {0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71});
        Append(ext, extra);
        return waveFormat(0xFFFE, nBits, ext);
    };
    const Bytes asc = {0x15, 0x88}; // AAC-LC, 8 kHz, mono
    Bytes heaac = {0, 0, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Append(heaac, asc);
    Bytes heaacAdts = heaac;
    heaacAdts[0] = 1;
    const Bytes frame = {0xFF, 0xFB, 0x10, 0x20, 0x30, 0x40}; // 2 samples of 24 bits
    const Bytes upper16 = {0xFB, 0x10, 0x30, 0x40};
    Bytes adts = {0xFF, 0xF1, 0x6C, 0x40, 0x01, 0xBF, 0xFC};
    Append(adts, frame);
    Bytes otherFamily = extensible(1, 16, 16, {});
    otherFamily[39] ^= 0xFF;
    Bytes cut = extensible(1, 16, 16, {});
    cut.resize(30);
    Bytes noExtension = extensible(1, 16, 16, {});
    noExtension[16] = 0; // no extra bytes, though they are there
    struct Case {
        const char* name;
        Bytes codecPrivate;
        int nEncodeType; // 0: left out
        Bytes out;       // the frame as handed out
    } cases[] = {
        {"PCM 16", waveFormat(1, 16, {}), ENCODE_AUDIO_PCM16, frame},
        {"PCM 24", waveFormat(1, 24, {}), ENCODE_AUDIO_PCM16, upper16},
        {"PCM 8", waveFormat(1, 8, {}), ENCODE_AUDIO_PCM8, frame},
        {"A-law", waveFormat(6, 8, {}), ENCODE_AUDIO_G711A, frame},
        {"mu-law", waveFormat(7, 8, {}), ENCODE_AUDIO_G711U, frame},
        {"MPEG audio", waveFormat(0x50, 0, {}), ENCODE_AUDIO_MPEG, frame},
        {"MP3", waveFormat(0x55, 0, {}), ENCODE_AUDIO_MP3, frame},
        {"AAC", waveFormat(0xFF, 16, asc), ENCODE_AUDIO_AAC, adts},
        {"AAC 0x706D", waveFormat(0x706D, 16, asc), ENCODE_AUDIO_AAC, adts},
        {"HE-AAC raw", waveFormat(0x1610, 16, heaac), ENCODE_AUDIO_AAC, adts},
        {"HE-AAC in ADTS", waveFormat(0x1610, 16, heaacAdts), ENCODE_AUDIO_AAC, frame},
        {"AAC without its configuration", waveFormat(0xFF, 16, {}), 0, {}},
        {"MS ADPCM", waveFormat(2, 4, {}), 0, {}},
        {"no WAVEFORMATEX", Bytes{1, 0, 1}, 0, {}},
        {"extensible PCM 16", extensible(1, 16, 16, {}), ENCODE_AUDIO_PCM16, frame},
        {"extensible PCM 16, valid bits not given", extensible(1, 16, 0, {}), ENCODE_AUDIO_PCM16,
         frame},
        {"extensible PCM 24 of 20 valid bits", extensible(1, 24, 20, {}), ENCODE_AUDIO_PCM16,
         upper16},
        {"extensible PCM 8", extensible(1, 8, 8, {}), ENCODE_AUDIO_PCM8, frame},
        {"extensible A-law", extensible(6, 8, 8, {}), ENCODE_AUDIO_G711A, frame},
        {"extensible mu-law", extensible(7, 8, 8, {}), ENCODE_AUDIO_G711U, frame},
        {"extensible MPEG audio", extensible(0x50, 0, 0, {}), ENCODE_AUDIO_MPEG, frame},
        {"extensible MP3", extensible(0x55, 0, 0, {}), ENCODE_AUDIO_MP3, frame},
        {"extensible AAC", extensible(0xFF, 16, 0, asc), ENCODE_AUDIO_AAC, adts},
        {"extensible AAC 0x1610 raw", extensible(0x1610, 16, 0, heaac), ENCODE_AUDIO_AAC, adts},
        {"extensible AAC without its configuration", extensible(0xFF, 16, 0, {}), 0, {}},
        {"extensible MS ADPCM", extensible(2, 4, 4, {}), 0, {}},
        {"extensible PCM of more valid bits than a sample holds", extensible(1, 16, 24, {}), 0, {}},
        {"extensible of another SubFormat family", otherFamily, 0, {}},
        {"extensible header cut short", cut, 0, {}},
        {"extensible without its extension", noExtension, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes tracks =
            Element(Mkv::kTracks, AudioEntry("A_MS/ACM", 8000.0, 1, 0, c.codecPrivate));
        // The Tracks alone, in a block that ends with CodecPrivate: the
        // sanitizers see any read past it.
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[tracks.size()]);
        std::copy(tracks.begin(), tracks.end(), exact.get());
        CMKVTrackObject trackObject;
        ASSERT_EQ(0, trackObject.ParseTracks(exact.get(), tracks.size()));
        EXPECT_EQ(c.nEncodeType, trackObject.GetTrack(1).nEncodeType);

        Bytes block = {0x81, 0x00, 0x00, 0x80};
        Append(block, frame);
        Bytes segment = tracks;
        Append(segment, OneBlockCluster(0, 1, block));
        const std::string path = WriteFile("acm.mkv", MatroskaFile(segment));
        CMKVFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        int nVideoLeft = -1, nAudioLeft = -1;
        parser.GetUndeliveredTracks(&nVideoLeft, &nAudioLeft);
        if (c.nEncodeType == 0) {
            EXPECT_TRUE(sink.entries.empty());
            EXPECT_EQ(1, nAudioLeft);
        } else {
            ASSERT_EQ(1u, sink.entries.size());
            EXPECT_EQ(0, nAudioLeft);
            EXPECT_EQ(c.nEncodeType, sink.entries[0].frame.nEncodeType);
            EXPECT_EQ(c.out, sink.entries[0].bytes);
            // Read back by its entry, the same.
            IndexInfo index = {};
            FrameInfo f = {};
            ASSERT_EQ(0, parser.ReadFrame(&index, &f));
            EXPECT_EQ(c.out, Bytes(f.pFrame, f.pFrame + f.nFrameLen));
        }
        unlink(path.c_str());
    }

    // An extensible AAC header cut anywhere: named only once its
    // configuration is whole, never read past.
    const Bytes whole = extensible(0xFF, 16, 0, asc);
    for (size_t n = 1; n <= whole.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes tracks =
            Element(Mkv::kTracks,
                    AudioEntry("A_MS/ACM", 8000.0, 1, 0, Bytes(whole.begin(), whole.begin() + n)));
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[tracks.size()]);
        std::copy(tracks.begin(), tracks.end(), exact.get());
        CMKVTrackObject trackObject;
        ASSERT_EQ(0, trackObject.ParseTracks(exact.get(), tracks.size()));
        EXPECT_EQ(n == whole.size() ? ENCODE_AUDIO_AAC : 0, trackObject.GetTrack(1).nEncodeType);
    }
}

// H.265 video and MPEG audio layer II are named and delivered; a track whose
// codec the reader does not know (FLAC here) is left out of the index and
// reported, never indexed as empty frames of codec 0.
TEST(MKVFile, KnownCodecsAreNamedAndUnknownOnesLeftOut)
{
    const std::string path = KavroTest::makeMedia(
        "mkv_hevc_mp2_flac.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=44100", "-t", "1", "-map", "0:v", "-map", "1:a", "-map",
         "1:a", "-pix_fmt", "yuv420p", "-c:v", "libx265", "-x265-params",
         "log-level=error:keyint=10", "-c:a:0", "mp2", "-c:a:1", "flac", "-f", "matroska"});
    ASSERT_FALSE(path.empty());
    int nProbeVideo = 0, nProbeMp2 = 0;
    for (const std::string& line :
         KavroTest::ffprobeLines(path, {"-show_entries", "packet=stream_index"})) {
        nProbeVideo += line == "0" ? 1 : 0;
        nProbeMp2 += line == "1" ? 1 : 0;
    }
    ASSERT_EQ(25, nProbeVideo);
    ASSERT_GT(nProbeMp2, 30);

    CMKVFile parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    int nVideo = 0, nAudio = 0, nKeys = 0;
    Bytes video;
    for (const Entry& e : sink.entries) {
        EXPECT_GT(e.frame.nFrameLen, 0);
        if (e.frame.nFrameType == FRAME_TYPE_VIDEO) {
            ++nVideo;
            EXPECT_EQ(ENCODE_VIDEO_H265, e.frame.nEncodeType);
            nKeys += e.frame.nFrameSubType == FRAME_SUBTYPE_I ? 1 : 0;
            Append(video, e.bytes);
        } else {
            ++nAudio;
            EXPECT_EQ(ENCODE_AUDIO_MPEG, e.frame.nEncodeType);
            ASSERT_GE(e.bytes.size(), 2u);
            EXPECT_EQ(0xFF, e.bytes[0]); // an MPEG audio frame header
        }
    }
    EXPECT_EQ(nProbeVideo, nVideo);
    EXPECT_EQ(3, nKeys);
    EXPECT_EQ(nProbeMp2, nAudio);
    EXPECT_EQ(1u, parser.GetLeftOutTracks().size());
    EXPECT_GT(parser.GetLeftOutBlocks(), 0u);
    // The sound is the MP2 track, which the reader delivers: the FLAC track
    // is another sound track left out by choice, not a sound undelivered.
    int nVideoLeft = -1, nAudioLeft = -1;
    parser.GetUndeliveredTracks(&nVideoLeft, &nAudioLeft);
    EXPECT_EQ(0, nVideoLeft);
    EXPECT_EQ(0, nAudioLeft);
    SourceInfo info = {};
    parser.GetSourceInfo(&info);
    EXPECT_EQ(0, info.nOtherVideoTracks);
    EXPECT_EQ(1, info.nOtherAudioTracks);
    // The pictures decode as the source's.
    const std::string videoPath = WriteFile("mkv_hevc.hevc", video);
    EXPECT_EQ(FrameHashes(path, "v"), FrameHashes(videoPath, "v", "hevc"));
    unlink(videoPath.c_str());
}

// MPEG-2 video ("V_MPEG2"): each block's picture kind from its picture
// header; the sequence header of the CodecPrivate goes in front of an I
// picture without one of its own, never in front of one that has it or of
// other pictures. MPEG-1 video ("V_MPEG1") is left out as a codec not known.
TEST(MKVFile, Mpeg2BlocksTakeTheSequenceHeaderOfTheCodecPrivate)
{
    const Bytes seq = {0, 0, 1, 0xB3, 0x0A, 0x00, 0x78, 0x23, 0xFF, 0xFF, 0xE0, 0x18};
    const Bytes ownSeq = {0, 0, 1, 0xB3, 0x0A, 0x00, 0x78, 0x33, 0xFF, 0xFF, 0xE0, 0x18};
    auto picture = [](int nCodingType) {
        return Bytes{0, 0, 1, 0, 0x00, uint8_t(nCodingType << 3), 0xFF, 0xF8, 0, 0, 1, 1, 0x12};
    };
    Bytes withOwn = ownSeq;
    Append(withOwn, picture(1));
    Bytes withSeq = seq;
    Append(withSeq, picture(1));
    struct Block {
        Bytes stored;
        int nSubType; // -1: not indexed
        Bytes out;
    };
    const Block blocks[] = {
        {picture(1), FRAME_SUBTYPE_I, withSeq},
        {picture(3), FRAME_SUBTYPE_B, picture(3)},
        {picture(2), FRAME_SUBTYPE_P, picture(2)},
        {withOwn, FRAME_SUBTYPE_I, withOwn},
        {Bytes{0, 0, 1, 0xB8, 0, 0, 0, 0}, -1, {}}, // no picture
    };
    for (const char* pszCodec : {"V_MPEG2", "V_MPEG1"}) {
        SCOPED_TRACE(pszCodec);
        const bool bMpeg2 = std::string(pszCodec) == "V_MPEG2";
        Bytes file = Element(MKV_ID_EBML, Text(0x4282, "matroska"));
        Bytes video = UInt(0xB0, 64, 1);
        Append(video, UInt(0xBA, 48, 1));
        Bytes entry = UInt(0xD7, 1, 1);
        Append(entry, UInt(0x83, 1, 1));
        Append(entry, Text(0x86, pszCodec));
        Append(entry, Element(0x63A2, seq));
        Append(entry, Element(0xE0, video));
        Bytes cluster = UInt(0xE7, 0, 1);
        for (size_t i = 0; i < sizeof(blocks) / sizeof(blocks[0]); ++i) {
            Bytes block = {0x81, 0x00, uint8_t(i * 40), 0x80};
            Append(block, blocks[i].stored);
            Append(cluster, Element(0xA3, block));
        }
        Bytes segment = Element(MKV_ID_TRACKS, Element(0xAE, entry));
        Append(segment, Element(MKV_ID_CLUSTER, cluster));
        Append(file, Element(MKV_ID_SEGMENT, segment));
        const std::string path = WriteFile("mpeg2.mkv", file);
        CMKVFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        int nVideoLeft = -1, nAudioLeft = -1;
        parser.GetUndeliveredTracks(&nVideoLeft, &nAudioLeft);
        EXPECT_EQ(bMpeg2 ? 0 : 1, nVideoLeft);
        if (!bMpeg2) {
            EXPECT_TRUE(sink.entries.empty());
            unlink(path.c_str());
            continue;
        }
        size_t nEntry = 0;
        for (const Block& b : blocks) {
            if (b.nSubType < 0)
                continue;
            ASSERT_LT(nEntry, sink.entries.size());
            const Entry& e = sink.entries[nEntry++];
            EXPECT_EQ(ENCODE_VIDEO_MPEG2, e.frame.nEncodeType);
            EXPECT_EQ(b.nSubType, e.frame.nFrameSubType);
            EXPECT_EQ(b.out, e.bytes);
            // Read back by its entry, the same.
            IndexInfo index = {};
            FrameInfo f = {};
            ASSERT_EQ(0, parser.GetFrameByIndex(static_cast<int>(nEntry - 1), &index, &f));
            EXPECT_EQ(b.out, Bytes(f.pFrame, f.pFrame + f.nFrameLen));
        }
        EXPECT_EQ(nEntry, sink.entries.size());
        unlink(path.c_str());
    }
}

namespace {

// A track of the files below: MPEG-4 video or 16-bit PCM at 8 kHz (40 ms a
// block), unless another codec is named; FlagDefault and FlagEnabled written
// where not -1; a Language where named; sound blocks stored with their first
// two bytes stripped (ContentEncoding) where asked.
struct TrackShape {
    uint32_t nNumber;
    bool bVideo;
    int nDefault = -1;
    int nEnabled = -1;
    const char* pszCodec = nullptr;
    // Blocks every 40 ms over [nFromMs, nToMs), none in [nPauseFrom, nPauseTo).
    int nFromMs = 0;
    int nToMs = 2000;
    int nPauseFrom = 0;
    int nPauseTo = 0;
    const char* pszLanguage = nullptr;
    bool bStripped = false;
};

// Each block's bytes begin with its track number in the high nibble.
Bytes TracksFile(const std::vector<TrackShape>& shapes)
{
    Bytes tracks;
    for (const TrackShape& t : shapes) {
        Bytes entry = UInt(Mkv::kTrackNumber, t.nNumber, 1);
        Append(entry, UInt(Mkv::kTrackType, t.bVideo ? 1 : 2, 1));
        Append(entry, Text(Mkv::kCodecId, t.pszCodec ? t.pszCodec
                                          : t.bVideo ? "V_MPEG4/ISO/ASP"
                                                     : "A_PCM/INT/LIT"));
        if (t.nDefault >= 0)
            Append(entry, UInt(0x88, uint64_t(t.nDefault), 1));
        if (t.nEnabled >= 0)
            Append(entry, UInt(0xB9, uint64_t(t.nEnabled), 1));
        if (t.pszLanguage)
            Append(entry, Text(0x22B59C, t.pszLanguage));
        if (t.bStripped) {
            Bytes compression = UInt(0x4254, 3, 1);
            Append(compression, Element(0x4255, Bytes(2, uint8_t(t.nNumber << 4))));
            Bytes encoding = UInt(0x5032, 1, 1);
            Append(encoding, UInt(0x5033, 0, 1));
            Append(encoding, Element(0x5034, compression));
            Append(entry, Element(0x6D80, Element(0x6240, encoding)));
        }
        if (!t.bVideo) {
            Bytes audio = Float(Mkv::kSamplingFrequency, 8000.0);
            Append(audio, UInt(Mkv::kChannels, 1, 1));
            Append(audio, UInt(Mkv::kBitDepth, 16, 1));
            Append(entry, Element(Mkv::kAudio, audio));
        }
        Append(tracks, Element(Mkv::kTrackEntry, entry));
    }
    Bytes cluster = UInt(Mkv::kClusterTime, 0, 1);
    for (int nMs = 0; nMs < 4000; nMs += 40) {
        for (const TrackShape& t : shapes) {
            if (nMs < t.nFromMs || nMs >= t.nToMs || (nMs >= t.nPauseFrom && nMs < t.nPauseTo))
                continue;
            Bytes block = {uint8_t(0x80 | t.nNumber), uint8_t(nMs >> 8), uint8_t(nMs), 0x80};
            const size_t nStored = t.bVideo ? 100 : t.bStripped ? 638 : 640;
            Append(block, Bytes(nStored, uint8_t(t.nNumber << 4)));
            Append(cluster, Element(Mkv::kSimpleBlock, block));
        }
    }
    Bytes segment = Element(Mkv::kTracks, tracks);
    Append(segment, Element(Mkv::kCluster, cluster));
    return MatroskaFile(segment);
}

// The entry's frame as ReadFrame rebuilds it; empty when it fails.
Bytes ReadBack(CMKVFile* pParser, int nIndex)
{
    IndexInfo index = {};
    FrameInfo frame = {};
    index.nIndex = nIndex;
    if (pParser->ReadFrame(&index, &frame) != 0 || frame.pFrame == nullptr)
        return {};
    return Bytes(frame.pFrame, frame.pFrame + frame.nFrameLen);
}

// The track of each entry of a kind, by time.
std::map<int, uint32_t> TracksByTime(const CCollectSink& sink, int nFrameType)
{
    std::map<int, uint32_t> byTime;
    for (const Entry& e : sink.entries) {
        if (e.frame.nFrameType != nFrameType)
            continue;
        EXPECT_FALSE(e.bytes.empty());
        EXPECT_TRUE(
            byTime.emplace(e.frame.nTimeStamp, e.bytes.empty() ? 0 : e.bytes[0] >> 4).second)
            << "two entries at " << e.frame.nTimeStamp << " ms";
    }
    return byTime;
}

} // namespace

// One video and one audio track are delivered, the one a player plays: of
// the enabled tracks, a default one (FlagDefault is 1 where left out) of a
// codec the reader delivers, else the first it delivers; a kind without a
// deliverable track is undelivered. The others are counted, never delivered.
TEST(MKVFile, OneTrackOfEachKindIsDeliveredAsPlayersChoose)
{
    struct Case {
        const char* pszName;
        std::vector<TrackShape> tracks;
        uint32_t nVideo; // the track delivered, 0 none
        uint32_t nAudio;
        int nOtherVideo, nOtherAudio;
        int nUndeliveredVideo = 0, nUndeliveredAudio = 0;
    };
    const Case cases[] = {
        {"one of each", {{1, true}, {3, false}}, 1, 3, 0, 0},
        {"two of each, no flags", {{1, true}, {2, true}, {3, false}, {4, false}}, 1, 3, 1, 1},
        {"both default", {{1, true, 1}, {2, true, 1}, {3, false, 1}, {4, false, 1}}, 1, 3, 1, 1},
        {"the default flag on the second",
         {{1, true, 0}, {2, true, 1}, {3, false, 0}, {4, false, 1}},
         2,
         4,
         1,
         1},
        {"the first not enabled",
         {{1, true, 1, 0}, {2, true, 0}, {3, false, 1, 0}, {4, false, 0}},
         2,
         4,
         1,
         1},
        {"none enabled", {{1, true, -1, 0}, {3, false, -1, 0}}, 0, 0, 1, 1},
        {"the default one of a codec not delivered",
         {{1, true, 1, -1, "V_VP9"}, {2, true, 0}, {3, false, 1, -1, "A_OPUS"}, {4, false, 0}},
         2,
         4,
         1,
         1},
        {"no track of a kind delivered",
         {{1, true, -1, -1, "V_VP9"}, {2, true, -1, -1, "V_VP9"}, {3, false, -1, -1, "A_OPUS"}},
         1,
         3,
         1,
         0,
         1,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = WriteFile("mkv_tracks.mkv", TracksFile(c.tracks));
        CMKVFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        EXPECT_EQ(c.nVideo, parser.GetVideoTrack());
        EXPECT_EQ(c.nAudio, parser.GetAudioTrack());
        const size_t nBlocks = 2000 / 40;
        for (int nType : {FRAME_TYPE_VIDEO, FRAME_TYPE_AUDIO}) {
            const uint32_t nWant = nType == FRAME_TYPE_VIDEO ? c.nVideo : c.nAudio;
            const bool bDelivered =
                nWant != 0 &&
                (nType == FRAME_TYPE_VIDEO ? c.nUndeliveredVideo : c.nUndeliveredAudio) == 0;
            const std::map<int, uint32_t> byTime = TracksByTime(sink, nType);
            EXPECT_EQ(bDelivered ? nBlocks : 0u, byTime.size()) << "kind " << nType;
            for (const auto& at : byTime)
                EXPECT_EQ(nWant, at.second) << at.first << " ms";
        }
        int nVideoLeft = -1, nAudioLeft = -1;
        parser.GetUndeliveredTracks(&nVideoLeft, &nAudioLeft);
        EXPECT_EQ(c.nUndeliveredVideo, nVideoLeft);
        EXPECT_EQ(c.nUndeliveredAudio, nAudioLeft);
        SourceInfo info = {};
        parser.GetSourceInfo(&info);
        EXPECT_EQ(c.nOtherVideo, info.nOtherVideoTracks);
        EXPECT_EQ(c.nOtherAudio, info.nOtherAudioTracks);
        // Frames read back are those indexed.
        for (const Entry& e : sink.entries)
            EXPECT_EQ(e.bytes, ReadBack(&parser, e.index.nIndex));
        unlink(path.c_str());
    }
}

// The sound goes on from another audio track only as in a stream: where the
// chosen track stops for over a second while the other goes on (from where
// the first stopped, and on to its end); a shorter pause stays a gap; a
// pause of the other track changes nothing.
TEST(MKVFile, TheSoundGoesOnFromAnotherTrackOnlyWhereTheChosenOnePausesOverASecond)
{
    struct Case {
        const char* pszName;
        TrackShape first, second;
        // Of the sound by time: [from, to) of each track, in order.
        std::vector<std::array<int, 3>> spans; // track, from ms, to ms
    };
    const Case cases[] = {
        {"the chosen track stops for 1.6 s",
         {3, false, -1, -1, nullptr, 0, 3000, 1000, 2600},
         {4, false, -1, -1, nullptr, 0, 3000},
         {{3, 0, 1000}, {4, 1000, 3000}}},
        {"the chosen track ends 1.48 s before the other",
         {3, false, -1, -1, nullptr, 0, 1520},
         {4, false, -1, -1, nullptr, 0, 3000},
         {{3, 0, 1520}, {4, 1520, 3000}}},
        {"the chosen track stops for 0.8 s",
         {3, false, -1, -1, nullptr, 0, 3000, 1000, 1800},
         {4, false, -1, -1, nullptr, 0, 3000},
         {{3, 0, 1000}, {3, 1800, 3000}}},
        {"the other track pauses",
         {3, false, -1, -1, nullptr, 0, 3000},
         {4, false, -1, -1, nullptr, 0, 3000, 1000, 2600},
         {{3, 0, 3000}}},
        {"the chosen track starts late",
         {3, false, -1, -1, nullptr, 400, 3000},
         {4, false, -1, -1, nullptr, 0, 3000},
         {{3, 400, 3000}}},
        // Frames held while the pause is judged are read back restored.
        {"both stored stripped, the chosen track stops for 1.6 s",
         {3, false, -1, -1, nullptr, 0, 3000, 1000, 2600, nullptr, true},
         {4, false, -1, -1, nullptr, 0, 3000, 0, 0, nullptr, true},
         {{3, 0, 1000}, {4, 1000, 3000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = WriteFile(
            "mkv_follow.mkv", TracksFile({{1, true, -1, -1, nullptr, 0, 3000}, c.first, c.second}));
        CMKVFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        std::map<int, uint32_t> want;
        for (const auto& span : c.spans)
            for (int nMs = span[1]; nMs < span[2]; nMs += 40)
                want[nMs] = uint32_t(span[0]);
        EXPECT_EQ(want, TracksByTime(sink, FRAME_TYPE_AUDIO));
        for (const Entry& e : sink.entries) {
            if (e.frame.nFrameType == FRAME_TYPE_AUDIO)
                EXPECT_EQ(640u, e.bytes.size()) << e.frame.nTimeStamp << " ms";
            EXPECT_EQ(e.bytes, ReadBack(&parser, e.index.nIndex));
        }
        SourceInfo info = {};
        parser.GetSourceInfo(&info);
        EXPECT_EQ(1, info.nOtherAudioTracks);
        unlink(path.c_str());
    }
}

// The languages stated are those of the tracks delivered (the default one
// of a kind, else the first of a known codec), never another track's.
TEST(MKVFile, StatedLanguagesAreThoseOfTheTracksDelivered)
{
    struct Case {
        const char* pszName;
        std::vector<TrackShape> tracks;
        const char* pszVideo;
        const char* pszAudio;
    };
    auto shape = [](uint32_t n, bool bVideo, int nDefault, const char* pszCodec,
                    const char* pszLanguage) {
        TrackShape t{n, bVideo, nDefault};
        t.pszCodec = pszCodec;
        t.pszLanguage = pszLanguage;
        return t;
    };
    const Case cases[] = {
        {"the default flags on the second tracks",
         {shape(1, true, 0, nullptr, "fre"), shape(2, true, 1, nullptr, "ger"),
          shape(3, false, 0, nullptr, "spa"), shape(4, false, 1, nullptr, "ita")},
         "deu",
         "ita"},
        {"no flags: the first tracks",
         {shape(1, true, -1, nullptr, "fre"), shape(2, true, -1, nullptr, "ger"),
          shape(3, false, -1, nullptr, "spa"), shape(4, false, -1, nullptr, "ita")},
         "fra",
         "spa"},
        {"a default track of a codec not delivered",
         {shape(1, true, 1, "V_VP9", "jpn"), shape(2, true, 0, nullptr, "ger"),
          shape(3, false, 1, "A_OPUS", "jpn"), shape(4, false, 0, nullptr, "ita")},
         "deu",
         "ita"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = WriteFile("mkv_languages.mkv", TracksFile(c.tracks));
        CMKVFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        SourceInfo info = {};
        parser.GetSourceInfo(&info);
        EXPECT_STREQ(c.pszVideo, info.szVideoLanguage);
        EXPECT_STREQ(c.pszAudio, info.szAudioLanguage);
        EXPECT_EQ(1, info.nOtherVideoTracks);
        EXPECT_EQ(1, info.nOtherAudioTracks);
        unlink(path.c_str());
    }
}

namespace {

// A ContentEncoding of the given scope and type, with a ContentCompression
// of the algorithm (and settings, where given), or a ContentEncryption.
Bytes ContentEncoding(uint64_t nScope, uint64_t nType, uint64_t nAlgo, const Bytes& settings = {},
                      bool bEncrypted = false)
{
    Bytes encoding = UInt(0x5032, nScope, 1);
    Append(encoding, UInt(0x5033, nType, 1));
    if (bEncrypted) {
        Append(encoding, Element(0x5035, UInt(0x47E1, 5, 1)));
    } else {
        Bytes compression = UInt(0x4254, nAlgo, 1);
        if (!settings.empty())
            Append(compression, Element(0x4255, settings));
        Append(encoding, Element(0x5034, compression));
    }
    return Element(0x6240, encoding);
}

Bytes Zlib(const Bytes& b)
{
    uLongf nLen = compressBound(b.size());
    Bytes out(nLen);
    if (compress(out.data(), &nLen, b.data(), b.size()) != Z_OK)
        return {};
    out.resize(nLen);
    return out;
}

// A file of track 1 (its entry's content given) and one Cluster per list of
// blocks, each block's frame as stored, 40 ms apart.
Bytes OneTrackFile(const Bytes& entry, const std::vector<std::vector<Bytes>>& clusters)
{
    Bytes segment = Element(Mkv::kTracks, Element(Mkv::kTrackEntry, entry));
    int nTime = 0;
    for (const std::vector<Bytes>& frames : clusters) {
        Bytes cluster = UInt(Mkv::kClusterTime, static_cast<uint64_t>(nTime), 2);
        for (size_t i = 0; i < frames.size(); ++i) {
            Bytes block = {0x81, 0x00, static_cast<uint8_t>(i * 40), 0x80};
            Append(block, frames[i]);
            Append(cluster, Element(Mkv::kSimpleBlock, block, Mkv::Size::kEightBytes));
        }
        Append(segment, Element(Mkv::kCluster, cluster, Mkv::Size::kEightBytes));
        nTime += 1000;
    }
    return MatroskaFile(segment, Mkv::Size::kEightBytes);
}

// MP3 frames of their own bytes (delivered as stored), each beginning with
// the same header bytes, as header stripping takes them off.
std::vector<Bytes> Mp3Frames()
{
    std::vector<Bytes> frames;
    for (uint8_t i = 0; i < 3; ++i) {
        Bytes f = {0xFF, 0xFB, 0x90, 0x64};
        Append(f, Filled(300 + 50 * i, static_cast<uint8_t>(7 * i)));
        frames.push_back(f);
    }
    return frames;
}

} // namespace

// Tracks stored compressed (zlib, header stripping; the CodecPrivate too
// where the scope says) give each frame restored, in the index and when read
// back, its length the restored one; a frame that does not inflate is left
// out alone; encrypted tracks and other algorithms are left out as codecs
// not known. The opposite: the same frames stored as they are.
TEST(MKVFile, CompressedTracksGiveTheirFramesRestored)
{
    const std::vector<Bytes> frames = Mp3Frames();
    struct Case {
        const char* pszName;
        Bytes encodings;                    // ContentEncodings content; none when empty
        Bytes (*store)(const Bytes& frame); // how each frame is stored
        bool bDelivered;
    };
    const Case cases[] = {
        {"stored as they are", {}, [](const Bytes& f) { return f; }, true},
        {"zlib", ContentEncoding(1, 0, 0), [](const Bytes& f) { return Zlib(f); }, true},
        {"header stripping", ContentEncoding(1, 0, 3, {0xFF, 0xFB}),
         [](const Bytes& f) { return Bytes(f.begin() + 2, f.end()); }, true},
        {"zlib of the CodecPrivate alone", ContentEncoding(2, 0, 0),
         [](const Bytes& f) { return f; }, true},
        {"encrypted", ContentEncoding(1, 1, 0, {}, true), [](const Bytes& f) { return f; }, false},
        {"bzlib", ContentEncoding(1, 0, 1), [](const Bytes& f) { return f; }, false},
        {"two encodings",
         [] {
             Bytes two = ContentEncoding(1, 0, 3, {0xFF});
             Append(two, ContentEncoding(1, 0, 3, {0xFB}));
             return two;
         }(),
         [](const Bytes& f) { return f; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes entry = UInt(Mkv::kTrackNumber, 1, 1);
        Append(entry, UInt(Mkv::kTrackType, 2, 1));
        Append(entry, Text(Mkv::kCodecId, "A_MPEG/L3"));
        Append(entry, Element(Mkv::kAudio, Float(Mkv::kSamplingFrequency, 44100.0)));
        if (!c.encodings.empty())
            Append(entry, Element(0x6D80, c.encodings));
        std::vector<Bytes> stored;
        for (const Bytes& f : frames)
            stored.push_back(c.store(f));
        const std::string path = WriteFile("compressed.mkv", OneTrackFile(entry, {stored}));
        CMKVFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        if (!c.bDelivered) {
            EXPECT_TRUE(sink.entries.empty());
            int nVideoLeft = -1, nAudioLeft = -1;
            parser.GetUndeliveredTracks(&nVideoLeft, &nAudioLeft);
            EXPECT_EQ(1, nAudioLeft);
            unlink(path.c_str());
            continue;
        }
        ASSERT_EQ(frames.size(), sink.entries.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(frames[i], sink.entries[i].bytes);
            EXPECT_EQ(static_cast<int>(frames[i].size()), sink.entries[i].frame.nFrameLen);
            EXPECT_EQ(static_cast<int>(i) * 40 * 90, sink.entries[i].frame.nPts);
            IndexInfo index = {};
            FrameInfo frame = {};
            index.nIndex = static_cast<int>(i);
            ASSERT_EQ(0, parser.ReadFrame(&index, &frame));
            EXPECT_EQ(frames[i], Bytes(frame.pFrame, frame.pFrame + frame.nFrameLen));
        }
        unlink(path.c_str());
    }

    // A frame that does not inflate is damaged: the others stay.
    Bytes entry = UInt(Mkv::kTrackNumber, 1, 1);
    Append(entry, UInt(Mkv::kTrackType, 2, 1));
    Append(entry, Text(Mkv::kCodecId, "A_MPEG/L3"));
    Append(entry, Element(0x6D80, ContentEncoding(1, 0, 0)));
    Bytes cut = Zlib(frames[1]);
    cut.resize(cut.size() / 2);
    const std::string path = WriteFile(
        "zlib_damaged.mkv", OneTrackFile(entry, {{Zlib(frames[0]), cut, Zlib(frames[2])}}));
    CMKVFile parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    ASSERT_EQ(2u, sink.entries.size());
    EXPECT_EQ(frames[0], sink.entries[0].bytes);
    EXPECT_EQ(frames[2], sink.entries[1].bytes);
    unlink(path.c_str());

    // A zlib stream that inflates past the cap is damage, not a frame.
    EXPECT_FALSE(CMKVTrackObject::Restore(MKV_COMP_ZLIB, {}, Zlib(Bytes(100000, 0)).data(),
                                          Zlib(Bytes(100000, 0)).size(), 4096, &cut));
    EXPECT_TRUE(cut.empty());
}

// A compressed CodecPrivate (scope 3: frames and CodecPrivate) is read
// restored: the AAC configuration behind it makes the ADTS headers.
TEST(MKVFile, CompressedCodecPrivateIsRestored)
{
    for (const bool bCompressed : {false, true}) {
        SCOPED_TRACE(bCompressed ? "compressed" : "stored");
        const Bytes config = {0x12, 0x10}; // AAC-LC, 44.1 kHz, stereo
        Bytes entry = UInt(Mkv::kTrackNumber, 1, 1);
        Append(entry, UInt(Mkv::kTrackType, 2, 1));
        Append(entry, Text(Mkv::kCodecId, "A_AAC"));
        Append(entry, Element(Mkv::kCodecPrivate, bCompressed ? Zlib(config) : config));
        if (bCompressed)
            Append(entry, Element(0x6D80, ContentEncoding(3, 0, 0)));
        const Bytes frame = Filled(100, 3);
        const std::string path = WriteFile(
            "aac_private.mkv", OneTrackFile(entry, {{bCompressed ? Zlib(frame) : frame}}));
        CMKVFile parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        ASSERT_EQ(1u, sink.entries.size());
        const Bytes& b = sink.entries[0].bytes;
        ASSERT_EQ(107u, b.size());
        EXPECT_EQ(0xFF, b[0]);
        EXPECT_EQ(4, (b[2] >> 2) & 0x0F); // 44.1 kHz
        EXPECT_EQ(2, (b[2] & 1) << 2 | b[3] >> 6);
        EXPECT_EQ(frame, Bytes(b.begin() + 7, b.end()));
        unlink(path.c_str());
    }
}

// AAC under the old ids, without CodecPrivate: the AudioSpecificConfig
// players build from the id's profile, the rate's index and the channels
// (SBR: the explicit extension at the output rate, twice the rate where not
// given); a rate with no index gives none. A CodecPrivate stored wins.
TEST(MKVFile, AacWithoutCodecPrivateGetsTheConfigurationOfItsId)
{
    struct Case {
        const char* pszId;
        double dRate;
        double dOutRate; // 0: not given
        uint64_t nChannels;
        Bytes config;
        Bytes stored;
    };
    const Case cases[] = {
        {"A_AAC/MPEG4/LC", 48000, 0, 2, {0x11, 0x90}, {}},
        {"A_AAC/MPEG2/LC", 44100, 0, 1, {0x12, 0x08}, {}},
        {"A_AAC/MPEG2/MAIN", 44100, 0, 2, {0x0A, 0x10}, {}},
        {"A_AAC/MPEG4/SSR", 32000, 0, 2, {0x1A, 0x90}, {}},
        {"A_AAC/MPEG4/LC/SBR", 24000, 48000, 2, {0x13, 0x10, 0x56, 0xE5, 0x98}, {}},
        {"A_AAC/MPEG2/LC/SBR", 22050, 0, 1, {0x13, 0x88, 0x56, 0xE5, 0xA0}, {}},
        {"A_AAC/MPEG4/LC", 47000, 0, 2, {}, {}},
        {"A_AAC/MPEG4/LC", 48000, 0, 2, {0x12, 0x10}, {0x12, 0x10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pszId) + " " + std::to_string(c.dRate));
        Bytes audio = Float(Mkv::kSamplingFrequency, c.dRate);
        if (c.dOutRate > 0)
            Append(audio, Float(0x78B5, c.dOutRate));
        Append(audio, UInt(Mkv::kChannels, c.nChannels, 1));
        Bytes entry = UInt(Mkv::kTrackNumber, 1, 1);
        Append(entry, UInt(Mkv::kTrackType, 2, 1));
        Append(entry, Text(Mkv::kCodecId, c.pszId));
        Append(entry, Element(Mkv::kAudio, audio));
        if (!c.stored.empty())
            Append(entry, Element(Mkv::kCodecPrivate, c.stored));
        const Bytes tracks = Element(Mkv::kTracks, Element(Mkv::kTrackEntry, entry));
        CMKVTrackObject object;
        ASSERT_EQ(0, object.ParseTracks(tracks.data(), tracks.size()));
        EXPECT_EQ(ENCODE_AUDIO_AAC, object.GetTrack(1).nEncodeType);
        EXPECT_EQ(c.config, object.GetCodecPrivate(1));
    }

    // Read whole: each frame with an ADTS header of the track's format.
    Bytes audio = Float(Mkv::kSamplingFrequency, 48000.0);
    Append(audio, UInt(Mkv::kChannels, 2, 1));
    Bytes entry = UInt(Mkv::kTrackNumber, 1, 1);
    Append(entry, UInt(Mkv::kTrackType, 2, 1));
    Append(entry, Text(Mkv::kCodecId, "A_AAC/MPEG4/LC"));
    Append(entry, Element(Mkv::kAudio, audio));
    const std::string path = WriteFile("aac_lc_id.mkv", OneTrackFile(entry, {{Filled(50, 1)}}));
    CMKVFile parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    ASSERT_EQ(1u, sink.entries.size());
    const Bytes& b = sink.entries[0].bytes;
    ASSERT_EQ(57u, b.size());
    EXPECT_EQ(0xFF, b[0]);
    EXPECT_EQ(3, (b[2] >> 2) & 0x0F); // 48 kHz
    EXPECT_EQ(2, (b[2] & 1) << 2 | b[3] >> 6);
    unlink(path.c_str());
}

// "V_MJPEG": each block a JPEG picture, delivered as stored.
TEST(MKVFile, MotionJpegBlocksAreJpegPictures)
{
    const uint8_t kId[] = {'V', '_', 'M', 'J', 'P', 'E', 'G'};
    EXPECT_EQ(ENCODE_VIDEO_MJPEG, CMKVTrackObject::CodecIdToEncodeType(kId, sizeof(kId)));
    Bytes entry = UInt(Mkv::kTrackNumber, 1, 1);
    Append(entry, UInt(Mkv::kTrackType, 1, 1));
    Append(entry, Text(Mkv::kCodecId, "V_MJPEG"));
    Bytes video = UInt(Mkv::kPixelWidth, 64, 1);
    Append(video, UInt(Mkv::kPixelHeight, 48, 1));
    Append(entry, Element(Mkv::kVideo, video));
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0};
    Append(jpeg, Filled(60, 9));
    const std::string path = WriteFile("mjpeg.mkv", OneTrackFile(entry, {{jpeg, jpeg}}));
    CMKVFile parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    ASSERT_EQ(2u, sink.entries.size());
    for (const Entry& e : sink.entries) {
        EXPECT_EQ(ENCODE_VIDEO_MJPEG, e.frame.nEncodeType);
        EXPECT_EQ(FRAME_SUBTYPE_JPEG, e.frame.nFrameSubType);
        EXPECT_EQ(64, e.frame.nWidth);
        EXPECT_EQ(jpeg, e.bytes);
    }
    EXPECT_TRUE(parser.GetLeftOutTracks().empty());
    unlink(path.c_str());
}

// Damage inside a Cluster (a block too short for its head, a child past
// its Cluster) is passed over to the next Cluster: the blocks before it and
// every later Cluster are indexed, and the file is reported damaged. A
// Cluster whose size runs over the next one ends where it starts. The
// opposite: the undamaged file.
TEST(MKVFile, DamageInAClusterIsPassedOverToTheNextCluster)
{
    const std::vector<Bytes> frames = Mp3Frames();
    Bytes entry = UInt(Mkv::kTrackNumber, 1, 1);
    Append(entry, UInt(Mkv::kTrackType, 2, 1));
    Append(entry, Text(Mkv::kCodecId, "A_MPEG/L3"));
    const Bytes whole = OneTrackFile(entry, {frames, frames, frames});
    // Where the Clusters and blocks are.
    std::vector<size_t> clusters, blocks;
    for (size_t i = 0; i + 4 <= whole.size(); ++i) {
        if (whole[i] == 0x1F && whole[i + 1] == 0x43 && whole[i + 2] == 0xB6 &&
            whole[i + 3] == 0x75)
            clusters.push_back(i);
        if (whole[i] == Mkv::kSimpleBlock && i + 9 < whole.size() && whole[i + 1] == 0x01 &&
            whole[i + 9] == 0x81)
            blocks.push_back(i);
    }
    ASSERT_EQ(3u, clusters.size());
    ASSERT_EQ(9u, blocks.size());
    // The 8-byte size behind the id whose last byte is at nIdEnd.
    auto setSize = [](Bytes& b, size_t nIdEnd, uint64_t nSize) {
        for (int i = 0; i < 7; ++i)
            b[nIdEnd + 2 + i] = static_cast<uint8_t>(nSize >> (8 * (6 - i)));
    };
    struct Case {
        const char* pszName;
        std::function<void(Bytes&)> damage;
        size_t nEntries;
        int nResult;
    };
    const Case cases[] = {
        {"undamaged", [](Bytes&) {}, 9, 0},
        {"a block size of 3", [&](Bytes& b) { setSize(b, blocks[1], 3); }, 7,
         PARSER_ERR_FILE_FORMAT},
        {"a block past its Cluster",
         [&](Bytes& b) { setSize(b, blocks[4], clusters[2] - blocks[4] - 9 + 20); }, 7,
         PARSER_ERR_FILE_FORMAT},
        {"a Cluster over the next one",
         [&](Bytes& b) { setSize(b, clusters[0] + 3, clusters[2] - clusters[0] - 12); }, 9, 0},
        {"a Cluster into the next one",
         [&](Bytes& b) { setSize(b, clusters[0] + 3, clusters[1] - clusters[0] - 12 + 30); }, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes bytes = whole;
        c.damage(bytes);
        const std::string path = WriteFile("resync.mkv", bytes);
        CMKVFile parser;
        CCollectSink sink;
        EXPECT_EQ(c.nResult, IndexFile(&parser, path, &sink));
        ASSERT_EQ(c.nEntries, sink.entries.size());
        // The entries left are whole frames of the source.
        for (const Entry& e : sink.entries)
            EXPECT_NE(frames.end(), std::find(frames.begin(), frames.end(), e.bytes));
        unlink(path.c_str());
    }
}
