// CMP4File over files made by ffmpeg (H.264 and H.265 with AAC, movie box at
// the end or first): every sample indexed at ffprobe's position and size with
// its key flag, frames read back decode as the source; byte-built movies for
// the box variants; damaged copies.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <climits>
#include <ctime>
#include <map>
#include <sstream>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "../ContainerTestSupport.h"
#include "FileAnalzyer/MP4/MP4File.h"
#include "Mp4TestBuilder.h"

using namespace Kavro::StreamParser;
using namespace ContainerTest;
using namespace Mp4Test;

namespace {

struct SourceCase {
    const char* pszName;
    std::vector<std::string> videoArgs;
    const char* pszRawFormat; // of the joined video
    int nEncodeType;
    bool (*pfnConfigFirst)(const Bytes&); // a key frame begins with the codec configuration
};

bool StartsWithH264Sps(const Bytes& b)
{
    return b.size() > 4 && b[3] == 1 && (b[4] & 0x1F) == 7;
}

bool StartsWithH265Vps(const Bytes& b)
{
    return b.size() > 4 && b[3] == 1 && ((b[4] >> 1) & 0x3F) == 32;
}

bool StartsWithMpeg4Vos(const Bytes& b)
{
    return b.size() > 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xB0;
}

std::string MakeSource(const SourceCase& c, bool bFastStart)
{
    std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                                     "-t", "2"};
    args.insert(args.end(), c.videoArgs.begin(), c.videoArgs.end());
    args.insert(args.end(), {"-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "64k"});
    if (bFastStart)
        args.insert(args.end(), {"-movflags", "+faststart"});
    return KavroTest::makeMedia(std::string(c.pszName) + (bFastStart ? "_faststart.mp4" : ".mp4"),
                                args);
}

Bytes RunTool(const std::vector<std::string>& argv)
{
    const KavroTest::ProcessResult r = KavroTest::runProcess(argv);
    return Bytes(r.out.begin(), r.out.end());
}

} // namespace

TEST(MP4File, IndexesEverySampleOfFfmpegFilesAndReadsThemBack)
{
    const SourceCase cases[] = {
        {"mp4_h264_aac",
         {"-c:v", "libx264", "-bf", "2", "-g", "10"},
         "h264",
         ENCODE_VIDEO_H264,
         StartsWithH264Sps},
        {"mp4_h265_aac",
         {"-c:v", "libx265", "-tag:v", "hvc1", "-x265-params",
          "log-level=error:bframes=2:keyint=10"},
         "hevc",
         ENCODE_VIDEO_H265,
         StartsWithH265Vps},
        {"mp4_mpeg4_aac",
         {"-c:v", "mpeg4", "-bf", "0", "-g", "10"},
         "m4v",
         ENCODE_VIDEO_MPEG4,
         StartsWithMpeg4Vos},
    };
    for (const SourceCase& c : cases) {
        for (bool bFastStart : {false, true}) {
            SCOPED_TRACE(std::string(c.pszName) + (bFastStart ? " faststart" : ""));
            const std::string path = MakeSource(c, bFastStart);
            ASSERT_FALSE(path.empty());
            const std::vector<Packet> packets = ProbePackets(path);
            ASSERT_GT(packets.size(), 100u);
            std::map<uint64_t, Packet> byPos;
            int nVideo = 0;
            for (const Packet& p : packets) {
                byPos[p.nPos] = p;
                nVideo += p.bVideo ? 1 : 0;
            }

            CMP4File parser;
            CCollectSink sink;
            ASSERT_EQ(0, IndexFile(&parser, path, &sink));
            int nProgress = -1;
            EXPECT_EQ(0, parser.GetProgress(&nProgress));
            EXPECT_EQ(100, nProgress);
            EXPECT_EQ(1, sink.nFinishCalls);
            EXPECT_EQ(static_cast<uint32_t>(nVideo), sink.statistics.nVideoCount);
            EXPECT_EQ(packets.size() - nVideo, sink.statistics.nAudioCount);
            ASSERT_EQ(packets.size(), sink.entries.size());

            int nPrefix = -1; // the parameter sets in front of key frames
            int nLastVideoTime = -1;
            for (size_t i = 0; i < sink.entries.size(); ++i) {
                SCOPED_TRACE(i);
                const Entry& e = sink.entries[i];
                const FrameInfo& f = e.frame;
                EXPECT_EQ(static_cast<int>(i), e.index.nIndex);
                auto it = byPos.find(e.index.nFrameOffset);
                ASSERT_NE(byPos.end(), it) << "no packet at " << e.index.nFrameOffset;
                const Packet& p = it->second;
                EXPECT_EQ(e.index.nFrameOffset, e.index.nBodyOffset);
                EXPECT_EQ(STREAM_TYPE_MP4, f.nStreamType);
                EXPECT_EQ(PARSE_STATE_OK, f.nParseState);
                ASSERT_EQ(p.bVideo ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO, f.nFrameType);
                ASSERT_EQ(static_cast<size_t>(f.nFrameLen), e.bytes.size());
                EXPECT_EQ(f.nFrameLen, f.nFrameBodyLen);
                if (p.bVideo) {
                    EXPECT_EQ(c.nEncodeType, f.nEncodeType);
                    EXPECT_EQ(320, f.nWidth);
                    EXPECT_EQ(240, f.nHeight);
                    EXPECT_EQ(p.bKey ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P,
                              f.nFrameSubType == FRAME_SUBTYPE_B ? FRAME_SUBTYPE_P
                                                                 : f.nFrameSubType);
                    EXPECT_EQ(25, f.nFrameRate);
                    EXPECT_GT(f.nTimeStamp, nLastVideoTime); // decode order
                    nLastVideoTime = f.nTimeStamp;
                    // Start codes throughout; key frames begin with the codec
                    // configuration of the sample description.
                    ASSERT_GE(e.bytes.size(), 5u);
                    EXPECT_EQ(0, memcmp(e.bytes.data(), "\0\0", 2));
                    if (p.bKey) {
                        if (nPrefix < 0)
                            nPrefix = f.nFrameLen - p.nSize;
                        EXPECT_EQ(nPrefix, f.nFrameLen - p.nSize);
                        EXPECT_TRUE(c.pfnConfigFirst(e.bytes));
                    } else {
                        EXPECT_EQ(p.nSize, f.nFrameLen);
                    }
                } else {
                    EXPECT_EQ(ENCODE_AUDIO_AAC, f.nEncodeType);
                    EXPECT_EQ(44100, f.nSampleRate);
                    EXPECT_EQ(1, f.nChannels);
                    EXPECT_EQ(p.nSize + 7, f.nFrameLen);
                    EXPECT_EQ(0xFF, e.bytes[0]);
                    EXPECT_EQ(0xF1, e.bytes[1]);
                }
            }
            EXPECT_GT(nPrefix, 0);

            // Read back by index: the bytes of the walk; the video decodes as
            // the source's, the audio is the source's as ADTS.
            int nCount = 0;
            ASSERT_EQ(0, parser.GetIndexCount(-1, &nCount));
            ASSERT_EQ(static_cast<int>(packets.size()), nCount);
            Bytes video, audio;
            for (int i = 0; i < nCount; ++i) {
                IndexInfo index = {};
                FrameInfo frame = {};
                ASSERT_EQ(0, parser.GetFrameByIndex(i, &index, &frame)) << i;
                ASSERT_NE(nullptr, frame.pFrame);
                const Bytes back(frame.pFrame, frame.pFrame + frame.nFrameLen);
                ASSERT_EQ(sink.entries[i].bytes, back) << i;
                Append(frame.nFrameType == FRAME_TYPE_VIDEO ? video : audio, back);
            }
            const std::string videoPath = WriteFile(std::string(c.pszName) + ".es", video);
            const std::vector<std::string> expected = FrameHashes(path, "v");
            EXPECT_EQ(50u, expected.size());
            EXPECT_EQ(expected, FrameHashes(videoPath, "v", c.pszRawFormat));
            unlink(videoPath.c_str());
            EXPECT_EQ(RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0",
                               "-c", "copy", "-f", "adts", "-"}),
                      audio);

            IndexInfo index = {};
            FrameInfo frame = {};
            EXPECT_EQ(PARSER_ERR_LIST_EMPTY, parser.GetFrameByIndex(nCount, &index, &frame));
            index.nIndex = -1;
            EXPECT_EQ(-1, parser.ReadFrame(&index, &frame));
        }
    }
}

TEST(MP4File, SinkRefusingFramesStopsOnlyTheBytes)
{
    const SourceCase c = {
        "mp4_h264_aac", {"-c:v", "libx264", "-bf", "2", "-g", "10"}, "h264", 4, StartsWithH264Sps};
    const std::string path = MakeSource(c, false);
    CMP4File withBytes;
    CCollectSink all;
    ASSERT_EQ(0, IndexFile(&withBytes, path, &all));
    CMP4File parser;
    CCollectSink sink;
    sink.nAnswer = -1;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    ASSERT_EQ(all.entries.size(), sink.entries.size());
    EXPECT_FALSE(sink.entries[0].bytes.empty());
    for (size_t i = 1; i < sink.entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(sink.entries[i].bytes.empty());
        EXPECT_EQ(nullptr, sink.entries[i].frame.pFrame);
        // Lengths still count the prefix.
        EXPECT_EQ(all.entries[i].frame.nFrameLen, sink.entries[i].frame.nFrameLen);
        EXPECT_EQ(all.entries[i].frame.nFrameSubType, sink.entries[i].frame.nFrameSubType);
    }
}

namespace {

// One H.264 track of seven samples in three chunks (3, 3, 1 samples; stsc
// runs (1, 3) and (4, 1)), 40 ms each, key frames 1 and 4.
struct BuiltMovie {
    Bytes bytes;
    std::vector<uint64_t> offsets; // of the samples
    std::vector<Bytes> samples;    // as stored (length-prefixed)
    Bytes sps, pps;
};

struct MovieOptions {
    bool bVersion1 = false; // mvhd and mdhd with 64-bit times
    bool bCo64 = false;
    bool bLargeMdat = false; // mdat with a 64-bit size, before the movie box
    bool bStss = true;
    bool bMoovFirst = false;
    std::vector<std::vector<uint32_t>> ctts; // composition offsets (version 1), none when empty
    int64_t nEditMediaTime = -1;             // a version-1 edit list starting there, none when < 0
    // A version-0 edit list of these edits (duration in movie ms, media
    // time) when not empty.
    std::vector<std::pair<uint32_t, int32_t>> edits;
};

Bytes Sample(bool bKey, size_t nFill)
{
    // An IDR slice (I) or a non-IDR slice (P) header, then filler.
    Bytes nal = bKey ? Bytes{0x65, 0x88, 0x80} : Bytes{0x41, 0x9A, 0x80};
    nal.insert(nal.end(), nFill, 0x5A);
    Bytes b;
    Put32(b, static_cast<uint32_t>(nal.size()));
    Append(b, nal);
    return b;
}

BuiltMovie BuildMovie(const MovieOptions& o)
{
    BuiltMovie m;
    m.sps = {0x67, 0x42, 0x00, 0x1E, 0xAB, 0x40, 0x50, 0x1E, 0xC8};
    m.pps = {0x68, 0xCE, 0x3C, 0x80};
    for (int i = 0; i < 7; ++i)
        m.samples.push_back(Sample(i == 0 || i == 3, 10 + 3 * static_cast<size_t>(i)));
    const Bytes ftyp = Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm'});

    // Chunk data; 5 bytes of padding between the chunks.
    Bytes data;
    std::vector<uint64_t> rel; // sample offsets inside the data
    std::vector<uint64_t> chunks;
    const int anChunk[7] = {0, 0, 0, 1, 1, 1, 2};
    for (int i = 0; i < 7; ++i) {
        if (i == 0 || anChunk[i] != anChunk[i - 1]) {
            PutZeros(data, 5);
            chunks.push_back(data.size());
        }
        rel.push_back(data.size());
        Append(data, m.samples[static_cast<size_t>(i)]);
    }

    auto moovFor = [&](uint64_t nDataStart) {
        std::vector<std::vector<uint32_t>> sizes;
        Bytes stsz;
        Put32(stsz, 0);
        Put32(stsz, 7);
        for (const Bytes& s : m.samples)
            Put32(stsz, static_cast<uint32_t>(s.size()));
        Bytes co;
        Put32(co, static_cast<uint32_t>(chunks.size()));
        for (uint64_t c : chunks) {
            if (o.bCo64)
                Put64(co, nDataStart + c);
            else
                Put32(co, static_cast<uint32_t>(nDataStart + c));
        }
        Bytes stbl = Stsd(VisualEntry("avc1", 176, 144, AvcC(m.sps, m.pps)));
        Append(stbl, Table("stts", {{7, 1000}}));
        if (o.bStss)
            Append(stbl, Table("stss", {{1}, {4}}));
        Append(stbl, Table("stsc", {{1, 3, 1}, {4, 1, 1}}));
        Append(stbl, FullBox("stsz", 0, stsz));
        Append(stbl, FullBox(o.bCo64 ? "co64" : "stco", 0, co));
        if (!o.ctts.empty()) {
            Bytes ctts;
            Put32(ctts, static_cast<uint32_t>(o.ctts.size()));
            for (const std::vector<uint32_t>& e : o.ctts)
                for (uint32_t v : e)
                    Put32(ctts, v);
            Append(stbl, FullBox("ctts", 1, ctts));
        }
        Bytes mdia = Mdhd(o.bVersion1, 25000, 7000);
        Append(mdia, Hdlr("vide"));
        Append(mdia, Box("minf", Box("stbl", stbl)));
        Bytes trak = Tkhd();
        if (o.nEditMediaTime >= 0) {
            Bytes elst;
            Put32(elst, 1);
            Put64(elst, 280);
            Put64(elst, static_cast<uint64_t>(o.nEditMediaTime));
            Put32(elst, 0x10000);
            Append(trak, Box("edts", FullBox("elst", 1, elst)));
        } else if (!o.edits.empty()) {
            Bytes elst;
            Put32(elst, static_cast<uint32_t>(o.edits.size()));
            for (const auto& e : o.edits) {
                Put32(elst, e.first);
                Put32(elst, static_cast<uint32_t>(e.second));
                Put32(elst, 0x10000);
            }
            Append(trak, Box("edts", FullBox("elst", 0, elst)));
        }
        Append(trak, Box("mdia", mdia));
        Bytes moov = Mvhd(o.bVersion1, 1000, 280, 2);
        Append(moov, Box("trak", trak));
        return Box("moov", moov);
    };
    auto mdatFor = [&]() {
        Bytes b;
        if (o.bLargeMdat) {
            Put32(b, 1);
            PutType(b, "mdat");
            Put64(b, data.size() + 16);
        } else {
            Put32(b, static_cast<uint32_t>(data.size() + 8));
            PutType(b, "mdat");
        }
        Append(b, data);
        return b;
    };
    const Bytes mdat = mdatFor();
    const uint64_t nHeader = mdat.size() - data.size();
    m.bytes = ftyp;
    if (o.bMoovFirst) {
        const size_t nMoovLen = moovFor(0).size();
        Append(m.bytes, moovFor(ftyp.size() + nMoovLen + nHeader));
        Append(m.bytes, mdat);
        for (uint64_t r : rel)
            m.offsets.push_back(ftyp.size() + nMoovLen + nHeader + r);
    } else {
        Append(m.bytes, mdat);
        Append(m.bytes, moovFor(ftyp.size() + nHeader));
        for (uint64_t r : rel)
            m.offsets.push_back(ftyp.size() + nHeader + r);
    }
    return m;
}

Bytes ToStartCodes(Bytes b)
{
    b[0] = 0;
    b[1] = 0;
    b[2] = 0;
    b[3] = 1;
    return b;
}

} // namespace

TEST(MP4File, BoxVariantsGiveTheSameSamples)
{
    struct Case {
        const char* pszName;
        MovieOptions options;
    };
    std::vector<Case> cases = {{"plain", {}}};
    MovieOptions v1;
    v1.bVersion1 = true;
    cases.push_back({"version-1 headers", v1});
    MovieOptions large;
    large.bLargeMdat = true;
    large.bCo64 = true;
    cases.push_back({"64-bit mdat size and co64", large});
    MovieOptions first;
    first.bMoovFirst = true;
    cases.push_back({"movie box first", first});
    MovieOptions noSync;
    noSync.bStss = false;
    cases.push_back({"no sync table", noSync});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const BuiltMovie m = BuildMovie(c.options);
        const std::string path = WriteFile("built.mp4", m.bytes);
        const std::vector<Packet> packets = ProbePackets(path);
        CMP4File parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        ASSERT_EQ(7u, sink.entries.size());
        EXPECT_EQ(7u, sink.statistics.nVideoCount);
        EXPECT_EQ(3786912000u, sink.statistics.nCreationTime);
        Bytes prefix = {0, 0, 0, 1};
        Append(prefix, m.sps);
        Append(prefix, {0, 0, 0, 1});
        Append(prefix, m.pps);
        for (size_t i = 0; i < 7; ++i) {
            SCOPED_TRACE(i);
            const Entry& e = sink.entries[i];
            const bool bKey = i == 0 || i == 3;
            EXPECT_EQ(m.offsets[i], e.index.nFrameOffset);
            if (i < packets.size()) {
                EXPECT_EQ(packets[i].nPos, e.index.nFrameOffset);
            }
            EXPECT_EQ(static_cast<int>(i) * 40, e.frame.nTimeStamp);
            EXPECT_EQ(static_cast<int>(i) + 1, e.frame.nSequence);
            // Without a sync table the elementary stream (its SPS) tells the
            // picture size as well as the kind.
            if (c.options.bStss) {
                EXPECT_EQ(176, e.frame.nWidth);
            }
            EXPECT_EQ(PARSE_STATE_OK, e.frame.nParseState);
            EXPECT_EQ(bKey ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P, e.frame.nFrameSubType);
            EXPECT_EQ(2024, e.frame.stDateTime.nYear);
            if (c.options.bStss) {
                EXPECT_EQ(25, e.frame.nFrameRate);
            }
            Bytes expected = bKey ? prefix : Bytes();
            Append(expected, ToStartCodes(m.samples[i]));
            EXPECT_EQ(expected, e.bytes);
        }
        unlink(path.c_str());
    }
}

TEST(MP4File, FilesWithoutAUsableMovieBox)
{
    CMP4File missing;
    CCollectSink sink;
    const Bytes noMoov = []() {
        Bytes b = Box("ftyp", {'i', 's', 'o', 'm', 0, 0, 0, 0});
        Append(b, Box("mdat", Bytes(100, 1)));
        return b;
    }();
    std::string path = WriteFile("nomoov.mp4", noMoov);
    EXPECT_EQ(PARSER_ERR_FILE_FORMAT, IndexFile(&missing, path, &sink));
    int nProgress = 0;
    missing.GetProgress(&nProgress);
    EXPECT_EQ(100, nProgress);
    EXPECT_TRUE(sink.entries.empty());
    unlink(path.c_str());

    // A movie header whose next track id is 1 keeps no track: no statistics,
    // no frames, success.
    Bytes noTracks = BuildMovie(MovieOptions()).bytes;
    const size_t nMvhd = std::string(noTracks.begin(), noTracks.end()).find("mvhd");
    ASSERT_NE(std::string::npos, nMvhd);
    noTracks[nMvhd - 4 + 107] = 1;
    path = WriteFile("notracks.mp4", noTracks);
    CMP4File empty;
    CCollectSink emptySink;
    EXPECT_EQ(0, IndexFile(&empty, path, &emptySink));
    EXPECT_EQ(0, emptySink.nFinishCalls);
    EXPECT_TRUE(emptySink.entries.empty());
    unlink(path.c_str());

    CMP4File unopened;
    EXPECT_EQ(PARSER_ERR_FILE_OPEN, IndexFile(&unopened, "/nonexistent/file.mp4", &sink));
    EXPECT_EQ(PARSER_ERR_PARAM, unopened.ParseFile(nullptr, &sink));
    EXPECT_EQ(0, unopened.ParseFileRange(nullptr, &sink, 0, 10));
}

TEST(MP4File, DamagedCopiesEndCleanly)
{
    const SourceCase c = {
        "mp4_h264_aac", {"-c:v", "libx264", "-bf", "2", "-g", "10"}, "h264", 4, StartsWithH264Sps};
    for (bool bFastStart : {false, true}) {
        const Bytes bytes = KavroTest::readFile(MakeSource(c, bFastStart));
        ASSERT_FALSE(bytes.empty());
        ForEachDamagedCopy(bytes, "damaged.mp4", [](const std::string& path) {
            CMP4File parser;
            CCollectSink sink;
            IndexFile(&parser, path, &sink);
            int nCount = 0;
            parser.GetIndexCount(-1, &nCount);
            for (int i = 0; i < nCount; ++i) {
                IndexInfo index = {};
                FrameInfo frame = {};
                if (parser.GetFrameByIndex(i, &index, &frame) == 0 && frame.nFrameLen > 0) {
                    ASSERT_NE(nullptr, frame.pFrame);
                }
            }
        });
    }
}

namespace {

long PeakRssKb()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// Edit-list start, decode times and composition offsets all come from the
// file: clocks at the far ends of the range are held at the int64 limits
// instead of wrapping, and every sample is still indexed.
TEST(MP4File, ClocksOutsideTheRangeAreHeldAtItsEnds)
{
    struct Case {
        const char* pszName;
        int64_t nEditMediaTime;
        uint32_t nOffset; // of every sample, as a signed 32-bit value
        int64_t nPts, nDts;
    };
    const Case cases[] = {
        {"start at the int64 limit, negative offsets", INT64_MAX, 0xFFFFFFFEu, INT64_MIN,
         INT64_MIN},
        {"start at the int64 limit, positive offsets", INT64_MAX, 0x7FFFFFFFu, INT64_MIN,
         INT64_MIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MovieOptions o;
        o.ctts = {{7, c.nOffset}};
        o.nEditMediaTime = c.nEditMediaTime;
        const BuiltMovie m = BuildMovie(o);
        const std::string path = WriteFile("farclock.mp4", m.bytes);
        CMP4File parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        ASSERT_EQ(m.samples.size(), sink.entries.size());
        for (size_t i = 0; i < sink.entries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(m.offsets[i], sink.entries[i].index.nFrameOffset);
            EXPECT_EQ(c.nPts, sink.entries[i].frame.nPts);
            EXPECT_EQ(c.nDts, sink.entries[i].frame.nDts);
        }
    }
}

// Every edit places and trims the track as players show it (samples of
// 1000 units at 25000 a second, 3600 ticks; key pictures 1 and 4): a picture
// outside the edits goes on hidden when a picture shown after it in its
// key-picture run may need it, and not at all otherwise; an empty edit delays
// what follows; a negative media time other than -1 is damage, the media
// played from its start.
TEST(MP4File, EditsPlaceAndTrimThePictures)
{
    struct Case {
        const char* pszName;
        std::vector<std::pair<uint32_t, int32_t>> edits;
        // Samples indexed (1-based), their presentation times (ticks) and
        // whether they are hidden.
        std::vector<int> samples;
        std::vector<int64_t> pts;
        std::vector<bool> hidden;
    };
    const std::vector<bool> none(7, false);
    const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7};
    const std::vector<int64_t> fromZero = {0, 3600, 7200, 10800, 14400, 18000, 21600};
    const Case cases[] = {
        {"trims nothing", {{280, 0}}, all, fromZero, none},
        {"shows samples 3 and 4",
         {{80, 2000}},
         {1, 2, 3, 4},
         {-7200, -3600, 0, 3600},
         {true, true, false, false}},
        {"empty edit first",
         {{40, -1}, {280, 0}},
         all,
         {3600, 7200, 10800, 14400, 18000, 21600, 25200},
         none},
        {"negative media time", {{280, -2}}, all, fromZero, none},
        {"two edits, the middle cut out",
         {{40, 0}, {40, 4000}},
         {1, 4, 5},
         {0, 0, 3600},
         {false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        MovieOptions o;
        o.edits = c.edits;
        const BuiltMovie m = BuildMovie(o);
        const std::string path = WriteFile("edits.mp4", m.bytes);
        CMP4File parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        ASSERT_EQ(c.samples.size(), sink.entries.size());
        for (size_t i = 0; i < sink.entries.size(); ++i) {
            SCOPED_TRACE(i);
            const FrameInfo& f = sink.entries[i].frame;
            EXPECT_EQ(m.offsets[static_cast<size_t>(c.samples[i] - 1)],
                      sink.entries[i].index.nFrameOffset);
            EXPECT_EQ(c.pts[i], f.nPts);
            EXPECT_EQ(c.hidden[i] ? FRAME_EDIT_HIDDEN : 0, f.byEditFlags);
        }
    }
}

// A video track none of whose pictures can be read (every chunk offset past
// the end of the file) is named as left out, so that no output ends
// "finished" with the sound alone; a readable one is not.
TEST(MP4File, VideoTrackWithoutAReadablePictureIsLeftOut)
{
    for (const bool bDamaged : {false, true}) {
        SCOPED_TRACE(bDamaged ? "offsets past the end" : "as built");
        BuiltMovie m = BuildMovie(MovieOptions());
        if (bDamaged) {
            const std::string text(m.bytes.begin(), m.bytes.end());
            const size_t nAt = text.find("stco");
            ASSERT_NE(std::string::npos, nAt);
            const uint32_t nChunks = static_cast<uint32_t>(m.bytes[nAt + 8]) << 24 |
                                     static_cast<uint32_t>(m.bytes[nAt + 9]) << 16 |
                                     static_cast<uint32_t>(m.bytes[nAt + 10]) << 8 |
                                     m.bytes[nAt + 11];
            for (uint32_t i = 0; i < nChunks; ++i)
                for (int k = 0; k < 4; ++k)
                    m.bytes[nAt + 12 + 4 * i + static_cast<size_t>(k)] = 0xFF;
        }
        const std::string path = WriteFile("novideo.mp4", m.bytes);
        CMP4File parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        int nVideo = -1, nAudio = -1;
        parser.GetUndeliveredTracks(&nVideo, &nAudio);
        EXPECT_EQ(bDamaged ? 0u : 7u, sink.entries.size());
        EXPECT_EQ(bDamaged ? 1 : 0, nVideo);
        EXPECT_EQ(0, nAudio);
    }
}

// A size in the sample-size table that does not fit the file is damage: that
// sample (and the ones the chunk places behind it) is skipped without making
// room for it, and the samples of every other chunk are indexed.
TEST(MP4File, SampleSizeLargerThanTheFileIsSkipped)
{
    const SourceCase c = {
        "mp4_h264_aac", {"-c:v", "libx264", "-bf", "2", "-g", "10"}, "h264", 4, StartsWithH264Sps};
    const std::string source = MakeSource(c, false);
    const Bytes original = KavroTest::readFile(source);
    ASSERT_FALSE(original.empty());
    const std::vector<Packet> packets = ProbePackets(source);
    const size_t nStsz = std::string(original.begin(), original.end()).find("stsz");
    ASSERT_NE(std::string::npos, nStsz);
    const size_t nSample = 20; // a video sample in the middle
    std::vector<Packet> video;
    for (const Packet& p : packets) {
        if (p.bVideo)
            video.push_back(p);
    }
    ASSERT_GT(video.size(), nSample);
    const uint64_t nBadPos = video[nSample].nPos;
    // Samples the chunk places behind the damaged one: the video packets that
    // follow it in the file with no audio packet between.
    std::map<uint64_t, Packet> byPos;
    for (const Packet& p : packets)
        byPos[p.nPos] = p;
    std::set<uint64_t> lost = {nBadPos};
    for (auto it = byPos.find(nBadPos); ++it != byPos.end() && it->second.bVideo;)
        lost.insert(it->first);

    for (uint32_t nBadSize : {0x40000000u, 0x80000000u}) {
        SCOPED_TRACE(nBadSize);
        Bytes bytes = original;
        const size_t nEntry = nStsz - 4 + 20 + 4 * nSample;
        bytes[nEntry] = static_cast<uint8_t>(nBadSize >> 24);
        bytes[nEntry + 1] = static_cast<uint8_t>(nBadSize >> 16);
        bytes[nEntry + 2] = static_cast<uint8_t>(nBadSize >> 8);
        bytes[nEntry + 3] = static_cast<uint8_t>(nBadSize);
        const std::string path = WriteFile("bigsample.mp4", bytes);
        const long nBefore = PeakRssKb();
        CMP4File parser;
        CCollectSink sink;
        EXPECT_EQ(0, IndexFile(&parser, path, &sink));
        EXPECT_LT(PeakRssKb() - nBefore, 64 * 1024);
        EXPECT_LT(sink.statistics.nMaxFrameLen, bytes.size());
        std::set<uint64_t> indexed;
        for (const Entry& e : sink.entries)
            indexed.insert(e.index.nFrameOffset);
        for (const Packet& p : packets) {
            if (lost.count(p.nPos) != 0) {
                EXPECT_EQ(0u, indexed.count(p.nPos)) << p.nPos;
            } else {
                EXPECT_EQ(1u, indexed.count(p.nPos)) << p.nPos;
            }
        }
        unlink(path.c_str());
    }
}

namespace {

struct TimedPacket {
    bool bVideo;
    int nSize;
    uint64_t nPos;
    bool bKey;
    double dPts, dDts;
};

std::string MakeFragmented(const char* pszVideo, const char* pszFlags = "frag_keyframe+empty_moov")
{
    std::vector<std::string> args = {
        "-f",   "lavfi", "-i",       "testsrc2=size=320x240:rate=25",
        "-f",   "lavfi", "-i",       "sine=frequency=440:sample_rate=44100",
        "-t",   "2",     "-pix_fmt", "yuv420p",
        "-c:v", pszVideo};
    if (std::string(pszVideo) == "libx264") {
        args.insert(args.end(), {"-bf", "2", "-g", "10"});
    } else {
        args.insert(args.end(),
                    {"-tag:v", "hvc1", "-x265-params", "log-level=error:bframes=2:keyint=10"});
    }
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "64k", "-movflags", pszFlags});
    // The name the first files of this kind had, and one per other flag set.
    std::string name = std::string("mp4_frag_") + pszVideo;
    if (std::string(pszFlags) != "frag_keyframe+empty_moov")
        name += std::string("_") + pszFlags;
    std::replace(name.begin(), name.end(), '+', '_');
    return KavroTest::makeMedia(name + ".mp4", args);
}

// ffprobe's packets with both times, in file order.
std::vector<TimedPacket> ProbeTimedPackets(const std::string& path)
{
    std::vector<TimedPacket> packets;
    for (const std::string& line : KavroTest::ffprobeLines(
             path, {"-show_entries", "packet=codec_type,pts_time,dts_time,size,pos,flags"})) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ','))
            f.push_back(field);
        if (f.size() < 6 || (f[0] != "video" && f[0] != "audio"))
            continue;
        packets.push_back({f[0] == "video", std::stoi(f[3]), std::stoull(f[4]),
                           f[5].find('K') != std::string::npos, std::stod(f[1]), std::stod(f[2])});
    }
    return packets;
}

// Every sample indexed where ffprobe has a packet, with its size, key flag
// and both clocks; video frames shown before a frame decoded earlier are B
// frames, and there are some.
void ExpectPacketsAndClocks(const std::string& path, const std::vector<TimedPacket>& packets,
                            const CCollectSink& sink, int nPrefixedKey)
{
    std::map<uint64_t, TimedPacket> byPos;
    for (const TimedPacket& p : packets)
        byPos[p.nPos] = p;
    ASSERT_EQ(packets.size(), sink.entries.size()) << path;
    double dMaxPts = -1e9;
    int nB = 0;
    for (size_t i = 0; i < sink.entries.size(); ++i) {
        SCOPED_TRACE(i);
        const Entry& e = sink.entries[i];
        const FrameInfo& f = e.frame;
        auto it = byPos.find(e.index.nFrameOffset);
        ASSERT_NE(byPos.end(), it) << "no packet at " << e.index.nFrameOffset;
        const TimedPacket& p = it->second;
        ASSERT_EQ(p.bVideo ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO, f.nFrameType);
        EXPECT_NEAR(p.dPts * 90000.0, static_cast<double>(f.nPts), 1.0);
        if (p.bVideo) {
            EXPECT_EQ(FRAME_TIME_PTS | FRAME_TIME_DTS, f.nTimeFlags);
            EXPECT_NEAR(p.dDts * 90000.0, static_cast<double>(f.nDts), 1.0);
            const int nExpected = p.bKey             ? FRAME_SUBTYPE_I
                                  : p.dPts < dMaxPts ? FRAME_SUBTYPE_B
                                                     : FRAME_SUBTYPE_P;
            EXPECT_EQ(nExpected, f.nFrameSubType);
            nB += f.nFrameSubType == FRAME_SUBTYPE_B ? 1 : 0;
            dMaxPts = std::max(dMaxPts, p.dPts);
            if (p.bKey && nPrefixedKey >= 0) {
                EXPECT_GE(f.nFrameLen, p.nSize);
            } else {
                EXPECT_EQ(p.nSize, f.nFrameLen);
            }
        } else {
            EXPECT_EQ(FRAME_TIME_PTS, f.nTimeFlags);
            EXPECT_EQ(p.nSize + 7, f.nFrameLen);
        }
    }
    EXPECT_GT(nB, 0);
}

} // namespace

// The composition offsets and the edit list give each frame the presentation
// and decode times ffprobe reports; frames shown before earlier-decoded ones
// are B frames (H.264 and H.265).
TEST(MP4File, CompositionOffsetsAndEditListGiveBothClocks)
{
    const SourceCase cases[] = {
        {"mp4_h264_aac", {"-c:v", "libx264", "-bf", "2", "-g", "10"}, "h264", 4, StartsWithH264Sps},
        {"mp4_h265_aac",
         {"-c:v", "libx265", "-tag:v", "hvc1", "-x265-params",
          "log-level=error:bframes=2:keyint=10"},
         "hevc",
         ENCODE_VIDEO_H265,
         StartsWithH265Vps},
    };
    // Version-1 composition offsets, negative ones among them, without an
    // edit list that moves the start.
    const SourceCase negative = {
        "mp4_h264_negative_cts",
        {"-c:v", "libx264", "-bf", "2", "-g", "10", "-movflags", "+negative_cts_offsets"},
        "h264",
        4,
        StartsWithH264Sps};
    for (const SourceCase& c : {cases[0], cases[1], negative}) {
        SCOPED_TRACE(c.pszName);
        const std::string path = MakeSource(c, false);
        const std::vector<TimedPacket> packets = ProbeTimedPackets(path);
        ASSERT_GT(packets.size(), 100u);
        EXPECT_LT(packets[0].dDts, 0.0); // decode starts before presentation
        CMP4File parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        ExpectPacketsAndClocks(path, packets, sink, 1);
    }
}

// Fragmented files (an empty movie box, the samples in movie fragments) are
// indexed as ffprobe reads them: frames, sizes, key flags and times; frames
// read back are those of the walk.
TEST(MP4File, FragmentedFilesAreIndexed)
{
    // No sample in the movie box, or the first fragment there.
    const std::pair<const char*, const char*> cases[] = {{"libx264", "frag_keyframe+empty_moov"},
                                                         {"libx265", "frag_keyframe+empty_moov"},
                                                         {"libx264", "frag_keyframe"}};
    for (const auto& c : cases) {
        const char* pszVideo = c.first;
        SCOPED_TRACE(std::string(pszVideo) + " " + c.second);
        const std::string path = MakeFragmented(pszVideo, c.second);
        ASSERT_FALSE(path.empty());
        const std::vector<TimedPacket> packets = ProbeTimedPackets(path);
        ASSERT_GT(packets.size(), 100u);
        CMP4File parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, path, &sink));
        EXPECT_EQ(1, sink.nFinishCalls);
        int nVideo = 0;
        for (const TimedPacket& p : packets)
            nVideo += p.bVideo ? 1 : 0;
        EXPECT_EQ(static_cast<uint32_t>(nVideo), sink.statistics.nVideoCount);
        EXPECT_EQ(packets.size() - nVideo, sink.statistics.nAudioCount);
        ExpectPacketsAndClocks(path, packets, sink, 1);
        // Decode order across the fragments.
        int64_t nLastDts = INT64_MIN;
        for (const Entry& e : sink.entries) {
            if (e.frame.nFrameType == FRAME_TYPE_VIDEO) {
                EXPECT_GT(e.frame.nDts, nLastDts);
                nLastDts = e.frame.nDts;
            }
        }
        for (size_t i = 0; i < sink.entries.size(); ++i) {
            IndexInfo index = {};
            FrameInfo frame = {};
            ASSERT_EQ(0, parser.GetFrameByIndex(static_cast<int>(i), &index, &frame)) << i;
            EXPECT_EQ(sink.entries[i].bytes, Bytes(frame.pFrame, frame.pFrame + frame.nFrameLen));
        }
    }
}

TEST(MP4File, DamagedFragmentedCopiesEndCleanly)
{
    const Bytes bytes = KavroTest::readFile(MakeFragmented("libx264"));
    ASSERT_FALSE(bytes.empty());
    ForEachDamagedCopy(bytes, "damaged_frag.mp4", [](const std::string& path) {
        CMP4File parser;
        CCollectSink sink;
        IndexFile(&parser, path, &sink);
        int nCount = 0;
        parser.GetIndexCount(-1, &nCount);
        EXPECT_LE(static_cast<uint32_t>(nCount), sink.statistics.nFrameCount);
        for (int i = 0; i < nCount; ++i) {
            IndexInfo index = {};
            FrameInfo frame = {};
            if (parser.GetFrameByIndex(i, &index, &frame) == 0 && frame.nFrameLen > 0) {
                ASSERT_NE(nullptr, frame.pFrame);
            }
        }
    });
}

// A fragment whose track runs all point at the same bytes of its mdat (and
// claim more samples than the mdat has bytes): the samples indexed are bounded
// by the bytes, each byte in at most one sample.
TEST(MP4File, FragmentRunsCannotClaimTheSameBytesTwice)
{
    const Bytes source = KavroTest::readFile(MakeFragmented("libx264"));
    ASSERT_FALSE(source.empty());
    // The movie box of the file, without its fragments.
    size_t nHead = 0;
    while (nHead + 8 <= source.size() && memcmp(source.data() + nHead + 4, "moof", 4) != 0)
        nHead += (static_cast<size_t>(source[nHead]) << 24 | source[nHead + 1] << 16 |
                  source[nHead + 2] << 8 | source[nHead + 3]);
    ASSERT_LT(nHead, source.size());
    Bytes file(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(nHead));

    const uint32_t nData = 900;
    const int nRuns = 50;
    auto moofWith = [&](uint32_t nDataOffset) {
        Bytes tfhd;
        Put32(tfhd, 1); // track
        Put32(tfhd, 512); // default duration
        Put32(tfhd, 1);   // default size: one byte a sample
        Bytes traf = FullBox("tfhd", 0, tfhd);
        traf[9] = 0x02; // default base is the moof
        traf[11] = 0x18;
        for (int i = 0; i < nRuns; ++i) {
            Bytes trun;
            Put32(trun, 100000);
            Put32(trun, nDataOffset);
            Bytes box = FullBox("trun", 0, trun);
            box[11] = 0x01; // data offset present
            Append(traf, box);
        }
        Bytes mfhd;
        Put32(mfhd, 1);
        Bytes moof = FullBox("mfhd", 0, mfhd);
        Append(moof, Box("traf", traf));
        return Box("moof", moof);
    };
    const size_t nMoofLen = moofWith(0).size();
    Append(file, moofWith(static_cast<uint32_t>(nMoofLen + 8)));
    Bytes payload(nData, 0x41);
    Append(file, Box("mdat", payload));
    const std::string path = WriteFile("overlapping_runs.mp4", file);

    CMP4File parser;
    CCollectSink sink;
    sink.nAnswer = -1;
    IndexFile(&parser, path, &sink);
    int nCount = 0;
    ASSERT_EQ(0, parser.GetIndexCount(-1, &nCount));
    EXPECT_GT(nCount, 0);
    EXPECT_LE(static_cast<uint32_t>(nCount), nData);
    EXPECT_LE(sink.statistics.nFrameCount, nData);
    std::set<uint64_t> offsets;
    for (const Entry& e : sink.entries)
        EXPECT_TRUE(offsets.insert(e.index.nFrameOffset).second) << e.index.nFrameOffset;
    unlink(path.c_str());
}

namespace {

// A QuickTime sound entry: 16-bit little-endian stereo PCM at 48 kHz.
Bytes SowtEntry()
{
    Bytes b;
    PutZeros(b, 6);
    Put16(b, 1);
    PutZeros(b, 8);
    Put16(b, 2);
    Put16(b, 16);
    Put32(b, 0);
    Put32(b, 48000u << 16);
    return Box("sowt", b);
}

// A movie of one sound track whose samples all lie in one chunk at the
// start of a 1 MiB mdat, with the size table and counts given.
Bytes SoundMovie(uint32_t nConstantSize, uint32_t nCount)
{
    const Bytes ftyp = Box("ftyp", {'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' '});
    Bytes mdat = Box("mdat", Bytes(1 << 20, 0x11));
    Bytes stsz;
    Put32(stsz, nConstantSize);
    Put32(stsz, nCount);
    Bytes stbl = Stsd(SowtEntry());
    Append(stbl, Table("stts", {{nCount, 1}}));
    Append(stbl, Table("stsc", {{1, nCount, 1}}));
    Append(stbl, FullBox("stsz", 0, stsz));
    Append(stbl, Table("stco", {{static_cast<uint32_t>(ftyp.size() + 8)}}));
    Bytes mdia = Mdhd(false, 48000, nCount);
    Append(mdia, Hdlr("soun"));
    Append(mdia, Box("minf", Box("stbl", stbl)));
    Bytes trak = Tkhd();
    Append(trak, Box("mdia", mdia));
    Bytes moov = Mvhd(false, 1000, 1000, 2);
    Append(moov, Box("trak", trak));
    Bytes file = ftyp;
    Append(file, mdat);
    Append(file, Box("moov", moov));
    return file;
}

} // namespace

// Uncompressed sound is indexed a chunk or a few tens of milliseconds at a
// time, not sample by sample, and every byte of it is delivered.
TEST(MP4File, PcmSoundIsIndexedInGroupsOfSamples)
{
    const std::string path = KavroTest::makeMedia(
        "mov_pcm_s16le.mov",
        {"-f", "lavfi", "-i", "sine=sample_rate=48000", "-f", "lavfi", "-i",
         "testsrc2=size=176x144:rate=25", "-t", "4", "-map", "1:v", "-map", "0:a", "-c:v",
         "mpeg2video", "-c:a", "pcm_s16le", "-ac", "2", "-f", "mov"});
    ASSERT_FALSE(path.empty());
    CMP4File parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    Bytes audio;
    int nAudio = 0;
    for (const Entry& e : sink.entries) {
        if (e.frame.nFrameType != FRAME_TYPE_AUDIO)
            continue;
        ++nAudio;
        EXPECT_EQ(ENCODE_AUDIO_PCM16, e.frame.nEncodeType);
        EXPECT_EQ(2, e.frame.nChannels);
        EXPECT_EQ(0, e.frame.nFrameLen % 4);
        Append(audio, e.bytes);
    }
    EXPECT_EQ(static_cast<uint32_t>(nAudio), sink.statistics.nAudioCount);
    EXPECT_GT(nAudio, 4 * 10);
    EXPECT_LE(nAudio, 4 * 50);
    EXPECT_EQ(RunTool({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:0", "-c",
                       "copy", "-f", "s16le", "-"}),
              audio);
    // Read back by index: the same bytes.
    Bytes back;
    for (size_t i = 0; i < sink.entries.size(); ++i) {
        IndexInfo index = {};
        FrameInfo frame = {};
        ASSERT_EQ(0, parser.GetFrameByIndex(static_cast<int>(i), &index, &frame)) << i;
        if (frame.nFrameType == FRAME_TYPE_AUDIO)
            Append(back, Bytes(frame.pFrame, frame.pFrame + frame.nFrameLen));
    }
    EXPECT_EQ(audio, back);
}

// Sizes of 1 counted per sample (as QuickTime counts uncompressed sound) are
// whole 4-byte stereo samples; a count the file cannot hold is cut to its bytes.
TEST(MP4File, PcmSampleCountsAreBoundedByTheBytes)
{
    const uint64_t kMiB = 1u << 20;
    const struct {
        uint32_t nConstantSize;
        uint32_t nCount;
        uint64_t nMinBytes, nMaxBytes; // of sound delivered
    } cases[] = {
        // Cut to the bytes from the chunk to the end of the file (the movie
        // box behind the mdat included).
        {1, 0xFFFFFFFFu, kMiB - 2 * 7680, kMiB + 1024},
        {4, 0xFFFFFFFFu, kMiB - 2 * 7680, kMiB + 1024},
        {1, 48000, 4 * 48000, 4 * 48000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nConstantSize);
        SCOPED_TRACE(c.nCount);
        const std::string path = WriteFile("pcm_counts.mov", SoundMovie(c.nConstantSize, c.nCount));
        CMP4File parser;
        CCollectSink sink;
        sink.nAnswer = -1;
        IndexFile(&parser, path, &sink);
        uint64_t nBytes = 0;
        for (const Entry& e : sink.entries) {
            EXPECT_EQ(0, e.frame.nFrameLen % 4);
            nBytes += static_cast<uint64_t>(e.frame.nFrameLen);
        }
        EXPECT_GE(nBytes, c.nMinBytes);
        EXPECT_LE(nBytes, c.nMaxBytes);
        // 40 ms of sound (7,680 bytes) an entry at most.
        EXPECT_LE(sink.entries.size(), c.nMaxBytes / 7680 + 2);
        unlink(path.c_str());
    }
}

namespace {

// A sound entry of the type (no configuration box): mono, 16 bits.
Bytes SoundEntry(const char* pszType)
{
    Bytes b;
    PutZeros(b, 6);
    Put16(b, 1);
    PutZeros(b, 8);
    Put16(b, 1);
    Put16(b, 16);
    Put32(b, 0);
    Put32(b, 0);
    return Box(pszType, b);
}

// One track (H.264 video "avc1", else sound of that type) whose tables claim
// 2^32-1 samples of 1 byte, at 65,536 a second, nPerChunk to a chunk; the
// chunks tile an mdat of nDataBytes from its start (one chunk when nPerChunk
// is larger). Video has sample 1 as its only sync sample, or no sync table.
Bytes ByteCountedMovie(const char* pszEntry, uint32_t nDataBytes, uint32_t nPerChunk,
                       bool bSyncTable)
{
    const bool bVideo = std::string(pszEntry) == "avc1";
    const uint32_t kAll = 0xFFFFFFFFu;
    const Bytes ftyp = Box("ftyp", {'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' '});
    const uint32_t nDataStart = static_cast<uint32_t>(ftyp.size() + 8);
    std::vector<std::vector<uint32_t>> chunks;
    for (uint32_t n = 0; n == 0 || (nPerChunk <= nDataBytes && n + nPerChunk <= nDataBytes);
         n += nPerChunk)
        chunks.push_back({nDataStart + n});
    Bytes stsz;
    Put32(stsz, 1);
    Put32(stsz, kAll);
    const Bytes sps = {0x67, 0x42, 0x00, 0x1E, 0xAB, 0x40, 0x50, 0x1E, 0xC8};
    const Bytes pps = {0x68, 0xCE, 0x3C, 0x80};
    Bytes stbl =
        Stsd(bVideo ? VisualEntry("avc1", 176, 144, AvcC(sps, pps)) : SoundEntry(pszEntry));
    Append(stbl, Table("stts", {{kAll, 1}}));
    if (bVideo && bSyncTable)
        Append(stbl, Table("stss", {{1}}));
    Append(stbl, Table("stsc", {{1, nPerChunk, 1}}));
    Append(stbl, FullBox("stsz", 0, stsz));
    Append(stbl, Table("stco", chunks));
    Bytes mdia = Mdhd(false, 65536, kAll);
    Append(mdia, Hdlr(bVideo ? "vide" : "soun"));
    Append(mdia, Box("minf", Box("stbl", stbl)));
    Bytes trak = Tkhd();
    Append(trak, Box("mdia", mdia));
    Bytes moov = Mvhd(false, 1000, 1000, 2);
    Append(moov, Box("trak", trak));
    Bytes file = ftyp;
    Append(file, Box("mdat", Bytes(nDataBytes, 0x11)));
    Append(file, Box("moov", moov));
    return file;
}

// Counts the entries and keeps the first few.
class CFirstEntriesSink : public IIndexCallBack {
public:
    int OnIndex(IndexInfo* pIndex, FrameInfo* pFrame) override
    {
        if (entries.size() < 256)
            entries.push_back({*pIndex, *pFrame, {}});
        ++nEntries;
        return 0;
    }
    int OnFinish(ParseStatistics* pStatistics) override
    {
        statistics = *pStatistics;
        return 0;
    }
    std::vector<Entry> entries;
    uint64_t nEntries = 0;
    ParseStatistics statistics = {};
};

} // namespace

// A size table of 1s counts bytes, not pictures or sound frames: such a
// track (other than uncompressed sound) is indexed a chunk a frame, so the
// index grows with the chunks, not with the bytes of the file (H.264, AAC
// and QuickTime's IMA ADPCM). A chunk that runs past the end of the file is
// left out, also from a track without a sync table.
TEST(MP4File, OneByteSamplesAreIndexedAChunkAFrame)
{
    const uint32_t kMiB = 1u << 20;
    const uint32_t kChunk = 1u << 16; // a second of samples
    const uint32_t kAll = 0xFFFFFFFFu;
    const struct {
        const char* pszEntry;
        uint32_t nDataBytes;
        uint32_t nPerChunk;
        bool bSyncTable;
        uint64_t nEntries;
    } cases[] = {
        {"avc1", kMiB, kChunk, true, 16},   {"avc1", 4 * kMiB, kChunk, true, 64},
        {"avc1", kMiB, kAll, false, 0},     {"avc1", 4 * kMiB, kAll, false, 0},
        {"avc1", 4 * kMiB, kAll, true, 0},  {"mp4a", kMiB, kChunk, false, 16},
        {"mp4a", 4 * kMiB, kAll, false, 0}, {"ima4", 4 * kMiB, kChunk, false, 64},
    };
    const int nPrefix = 4 + 9 + 4 + 4; // start codes, SPS and PPS in front of the key frame
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszEntry);
        SCOPED_TRACE(c.nDataBytes);
        SCOPED_TRACE(c.nPerChunk);
        SCOPED_TRACE(c.bSyncTable ? "sync table" : "no sync table");
        const bool bVideo = std::string(c.pszEntry) == "avc1";
        const Bytes bytes = ByteCountedMovie(c.pszEntry, c.nDataBytes, c.nPerChunk, c.bSyncTable);
        const std::string path = WriteFile("byte_samples.mov", bytes);
        const long nRssBefore = PeakRssKb();
        const std::clock_t nCpuBefore = std::clock();
        CMP4File parser;
        CFirstEntriesSink sink;
        EXPECT_EQ(0, IndexFile(&parser, path, &sink));
        const double dCpuSeconds = static_cast<double>(std::clock() - nCpuBefore) / CLOCKS_PER_SEC;
        unlink(path.c_str());

        EXPECT_EQ(c.nEntries, sink.nEntries);
        int nCount = -1;
        ASSERT_EQ(0, parser.GetIndexCount(-1, &nCount));
        EXPECT_EQ(c.nEntries, static_cast<uint64_t>(nCount));
        EXPECT_LT(parser.GetIndexMemoryBytes(), 256u * 1024);
        EXPECT_LT(PeakRssKb() - nRssBefore, 64 * 1024);
        EXPECT_LT(dCpuSeconds, 2.0);
        if (c.nEntries == 0 || sink.nEntries != c.nEntries)
            continue;
        EXPECT_EQ(c.nEntries, bVideo ? sink.statistics.nVideoCount : sink.statistics.nAudioCount);
        // The largest frame is a chunk (and the room for a prefix).
        EXPECT_GE(sink.statistics.nMaxFrameLen, kChunk);
        EXPECT_LE(sink.statistics.nMaxFrameLen, kChunk + 32);
        for (size_t k = 0; k < sink.entries.size(); ++k) {
            SCOPED_TRACE(k);
            const FrameInfo& f = sink.entries[k].frame;
            EXPECT_EQ(28u + k * kChunk, sink.entries[k].index.nFrameOffset);
            EXPECT_EQ(bVideo ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO, f.nFrameType);
            EXPECT_EQ(static_cast<int>(k) * 1000, f.nTimeStamp);
            EXPECT_EQ(static_cast<int>(k) * 90000, f.nPts);
            const bool bKey = bVideo && k == 0;
            EXPECT_EQ(static_cast<int>(kChunk) + (bKey ? nPrefix : 0), f.nFrameLen);
        }
    }
}

namespace {

// Clears the "enabled" flag of every track header.
Bytes WithoutEnabledTracks(Bytes b)
{
    for (size_t i = 4; i + 8 <= b.size(); ++i)
        if (memcmp(b.data() + i, "tkhd", 4) == 0)
            b[i + 7] &= 0xFE;
    return b;
}

} // namespace

// Of two video and two sound tracks one of each kind is delivered, as
// players choose: the one whose track header is enabled (ffmpeg enables the
// default one of a kind), a codec the reader delivers before that, else the
// first; the others are counted, never delivered. The main pictures are
// 160x120 at 25/s with sound at 48 kHz, the sub stream 96x64 at 10/s with
// sound at 16 kHz.
TEST(MP4File, OneTrackOfEachKindIsDeliveredAsPlayersChoose)
{
    const std::vector<std::string> inputs = {
        "-f",       "lavfi",   "-i",   "testsrc2=size=160x120:rate=25:duration=1",
        "-f",       "lavfi",   "-i",   "testsrc2=size=96x64:rate=10:duration=1",
        "-f",       "lavfi",   "-i",   "sine=frequency=440:sample_rate=48000:duration=1",
        "-f",       "lavfi",   "-i",   "sine=frequency=880:sample_rate=16000:duration=1",
        "-pix_fmt", "yuv420p", "-c:a", "aac"};
    auto args = [&](const std::vector<std::string>& tail) {
        std::vector<std::string> a = inputs;
        a.insert(a.end(), tail.begin(), tail.end());
        return a;
    };
    // clang-format off
    const std::vector<std::string> subFirst = {
        "-map", "1:v", "-map", "0:v", "-map", "3:a", "-map", "2:a", "-c:v", "libx264",
        "-disposition:v:0", "0", "-disposition:v:1", "default",
        "-disposition:a:0", "0", "-disposition:a:1", "default"};
    // clang-format on
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string subFirstPath = KavroTest::makeMedia("mp4_sub_first.mp4", args(subFirst));
    ASSERT_FALSE(subFirstPath.empty());
    struct Case {
        std::string name;
        std::string path;
        bool bMain; // the main tracks delivered
        int nOthers;
    };
    const Case cases[] = {
        {"one of each",
         KavroTest::makeMedia("mp4_one_each.mp4",
                              args({"-map", "0:v", "-map", "2:a", "-c:v", "libx264"})),
         true, 0},
        {"main first",
         KavroTest::makeMedia(
             "mp4_main_first.mp4",
             args({"-map", "0:v", "-map", "1:v", "-map", "2:a", "-map", "3:a", "-c:v", "libx264"})),
         true, 1},
        {"the second enabled", subFirstPath, true, 1},
        {"none enabled",
         KavroTest::writeMedia("mp4_sub_first_none_enabled.mp4",
                               WithoutEnabledTracks(KavroTest::readFile(subFirstPath))),
         false, 1},
        {"the second enabled, in fragments",
         KavroTest::makeMedia(
             "mp4_sub_first_frag.mp4",
             args(with(subFirst, {"-movflags", "frag_keyframe+empty_moov+default_base_moof"}))),
         true, 1},
        // A sub stream enabled in a codec the reader does not deliver.
        {"the enabled one not delivered",
         KavroTest::makeMedia(
             "mp4_vp9_enabled.mp4",
             args({"-map", "1:v", "-map", "0:v", "-map", "2:a", "-map", "3:a", "-c:v:0",
                   "libvpx-vp9", "-deadline", "realtime", "-c:v:1", "libx264", "-disposition:v:0",
                   "default", "-disposition:v:1", "0"})),
         true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.path.empty());
        CMP4File parser;
        CCollectSink sink;
        ASSERT_EQ(0, IndexFile(&parser, c.path, &sink));
        int nVideo = 0, nAudio = 0;
        for (const Entry& e : sink.entries) {
            if (e.frame.nFrameType == FRAME_TYPE_VIDEO) {
                ++nVideo;
                EXPECT_EQ(c.bMain ? 160 : 96, e.frame.nWidth);
            } else if (e.frame.nFrameType == FRAME_TYPE_AUDIO) {
                ++nAudio;
                EXPECT_EQ(c.bMain ? 48000 : 16000, e.frame.nSampleRate);
            }
        }
        EXPECT_EQ(c.bMain ? 25 : 10, nVideo);
        EXPECT_GT(nAudio, 0);
        int nVideoLeft = -1, nAudioLeft = -1;
        parser.GetUndeliveredTracks(&nVideoLeft, &nAudioLeft);
        EXPECT_EQ(0, nVideoLeft);
        SourceInfo info = {};
        parser.GetSourceInfo(&info);
        EXPECT_EQ(c.nOthers, info.nOtherVideoTracks);
        EXPECT_EQ(c.nOthers, info.nOtherAudioTracks);
    }
}

// The sound goes on from another track where the chosen one stops for over
// a second and that one goes on: the chosen 48 kHz track lasts 1 s, the
// other (16 kHz) 4 s. Its frames follow the chosen track's end, read back
// with its own AAC configuration. (Both whole: only the chosen one, as in
// OneTrackOfEachKindIsDeliveredAsPlayersChoose.)
TEST(MP4File, SoundGoesOnFromAnotherTrackWhereTheChosenOneStops)
{
    const std::string path = KavroTest::makeMedia(
        "mp4_sound_goes_on.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=1", "-f", "lavfi", "-i",
         "sine=frequency=880:sample_rate=16000:duration=4", "-map", "0:v", "-map", "1:a", "-map",
         "2:a", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac"});
    ASSERT_FALSE(path.empty());
    CMP4File parser;
    CCollectSink sink;
    ASSERT_EQ(0, IndexFile(&parser, path, &sink));
    int nChosen = 0, nOther = 0;
    double dChosenEnd = 0, dOtherStart = 1e9, dOtherEnd = 0;
    int nLastAudio = -1;
    for (const Entry& e : sink.entries) {
        if (e.frame.nFrameType != FRAME_TYPE_AUDIO)
            continue;
        const double dAt = double(e.frame.nPts) / 90000;
        if (e.frame.nSampleRate == 48000) {
            ++nChosen;
            dChosenEnd = std::max(dChosenEnd, dAt);
        } else {
            EXPECT_EQ(16000, e.frame.nSampleRate);
            ++nOther;
            dOtherStart = std::min(dOtherStart, dAt);
            dOtherEnd = std::max(dOtherEnd, dAt);
        }
        nLastAudio = e.index.nIndex;
    }
    EXPECT_LE(45, nChosen); // 1 s of 1024-sample frames
    EXPECT_GT(1.05, dChosenEnd);
    // The other track from where the chosen one ended to its own end, once.
    EXPECT_LT(dChosenEnd, dOtherStart);
    EXPECT_GT(1.1, dOtherStart);
    EXPECT_LT(3.8, dOtherEnd);
    EXPECT_NEAR(3 * 16000 / 1024, nOther, 3);
    // Read back with the other track's configuration: 16 kHz in its header.
    ASSERT_GE(nLastAudio, 0);
    IndexInfo index = {};
    FrameInfo frame = {};
    index.nIndex = nLastAudio;
    ASSERT_EQ(0, parser.ReadFrame(&index, &frame));
    ASSERT_GE(frame.nFrameLen, 7);
    EXPECT_EQ(0xFF, frame.pFrame[0]);
    EXPECT_EQ(8, (frame.pFrame[2] >> 2) & 0x0F) << "sampling frequency index";
}
