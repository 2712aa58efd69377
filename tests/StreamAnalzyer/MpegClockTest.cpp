// The 64-bit presentation and decode clocks (nTimeFlags, nPts, nDts) of the
// TS and PS readers, checked packet by packet against ffprobe on files ffmpeg
// makes: B pictures, several AAC frames in one PES, the 33-bit wrap, PES
// packets without a PTS.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "StreamAnalzyer/VOBStream.h"
#include "TSStreamTestUtil.h"
#include "convertor/TsReshape.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using TsTest::Frame;

namespace {

const int64_t kNone = INT64_MIN;
const int64_t kWrap = int64_t(1) << 33;

struct Stamp {
    int64_t pts;
    int64_t dts;
};

// pts and dts of every packet of the first stream of a kind, kNone for N/A.
std::vector<Stamp> ProbeStamps(const std::string& path, const std::string& kind)
{
    std::vector<Stamp> out;
    for (const std::string& line : KavroTest::ffprobeLines(
             path, {"-select_streams", kind + ":0", "-show_entries", "packet=pts,dts"})) {
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ','))
            fields.push_back(field);
        if (fields.size() < 2)
            continue;
        auto value = [](const std::string& s) {
            return s == "N/A" ? kNone : std::strtoll(s.c_str(), nullptr, 10);
        };
        out.push_back({value(fields[0]), value(fields[1])});
    }
    return out;
}

std::vector<Frame> OfType(const std::vector<Frame>& frames, int nType)
{
    std::vector<Frame> out;
    for (const Frame& f : frames)
        if (f.info.nFrameType == nType)
            out.push_back(f);
    return out;
}

int64_t Mod33(int64_t v)
{
    return ((v % kWrap) + kWrap) % kWrap;
}

std::vector<std::string> Src(int nRate, int nAudioRate, const std::string& duration)
{
    return {"-f",
            "lavfi",
            "-i",
            "testsrc=size=320x240:rate=" + std::to_string(nRate),
            "-f",
            "lavfi",
            "-i",
            "sine=frequency=440:sample_rate=" + std::to_string(nAudioRate),
            "-t",
            duration};
}

using KavroTest::With;

// Video frames carry ffprobe's pts and dts (modulo 2^33, where ffprobe may
// give the wrapped value), audio frames its pts; counts agree.
void ExpectClocksMatchProbe(const std::string& path, const std::vector<Frame>& frames)
{
    const std::vector<Frame> video = OfType(frames, FRAME_TYPE_VIDEO);
    const std::vector<Stamp> probeVideo = ProbeStamps(path, "v");
    ASSERT_EQ(video.size(), probeVideo.size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("video frame " + std::to_string(i));
        const FrameInfo& f = video[i].info;
        ASSERT_EQ(f.nTimeFlags, static_cast<uint32_t>(FRAME_TIME_PTS | FRAME_TIME_DTS));
        if (probeVideo[i].pts != kNone) {
            EXPECT_EQ(Mod33(f.nPts), Mod33(probeVideo[i].pts));
        }
        if (probeVideo[i].dts != kNone) {
            EXPECT_EQ(Mod33(f.nDts), Mod33(probeVideo[i].dts));
        }
        if (i > 0) {
            EXPECT_GT(f.nDts, video[i - 1].info.nDts) << "decode time must increase";
        }
    }
    const std::vector<Frame> audio = OfType(frames, FRAME_TYPE_AUDIO);
    const std::vector<Stamp> probeAudio = ProbeStamps(path, "a");
    ASSERT_EQ(audio.size(), probeAudio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        SCOPED_TRACE("audio frame " + std::to_string(i));
        const FrameInfo& f = audio[i].info;
        ASSERT_EQ(f.nTimeFlags, static_cast<uint32_t>(FRAME_TIME_PTS));
        // ffprobe rounds each frame's step (2089.8 ticks at 44.1 kHz).
        EXPECT_NEAR(static_cast<double>(Mod33(f.nPts)), static_cast<double>(Mod33(probeAudio[i].pts)),
                    2.0);
        if (i > 0) {
            EXPECT_GT(f.nPts, audio[i - 1].info.nPts);
        }
    }
}

// H.264 with two B pictures between references and AAC grouped several
// frames to a PES (ffmpeg's default): each video frame gets its PES's PTS and
// DTS, each AAC frame cut from a PES the PES's PTS plus the frames before it.
TEST(MpegClockTest, TsBFramesAndGroupedAac)
{
    const std::string path = KavroTest::makeMedia(
        "clock_ts_bf2_aac.ts", With(Src(25, 44100, "3"), {"-c:v", "libx264", "-bf", "2", "-g",
                                                          "25", "-pix_fmt", "yuv420p", "-c:a",
                                                          "aac", "-f", "mpegts"}));
    ASSERT_FALSE(path.empty());
    const std::vector<Frame> frames =
        TsTest::ParseAll<CTSStream>(KavroTest::readFile(path), 4096, true);
    ExpectClocksMatchProbe(path, frames);
    // B pictures: some frame is presented after a later-decoded one.
    bool bReordered = false;
    for (const Frame& f : frames)
        if (f.info.nFrameType == FRAME_TYPE_VIDEO && f.info.nPts > f.info.nDts + 3600)
            bReordered = true;
    EXPECT_TRUE(bReordered);
}

// A stream starting 5 s before the 33-bit wrap: both clocks go on past 2^33
// instead of falling back to 0, audio and video alike.
TEST(MpegClockTest, TsAcrossThe33BitWrap)
{
    // ffmpeg starts the stream about 1.4 s behind the offset.
    const double dOffset = static_cast<double>(kWrap) / 90000.0 - 5.0 - 1.4;
    const std::string path = KavroTest::makeMedia(
        "clock_ts_wrap.ts",
        With(Src(25, 48000, "10"),
             {"-c:v", "libx264", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac",
              "-output_ts_offset", std::to_string(dOffset), "-f", "mpegts"}));
    ASSERT_FALSE(path.empty());
    const std::vector<Frame> frames =
        TsTest::ParseAll<CTSStream>(KavroTest::readFile(path), 65536, true);
    ExpectClocksMatchProbe(path, frames);
    for (int nType : {FRAME_TYPE_VIDEO, FRAME_TYPE_AUDIO}) {
        const std::vector<Frame> of = OfType(frames, nType);
        ASSERT_FALSE(of.empty());
        EXPECT_LT(of.front().info.nPts, kWrap) << nType;
        EXPECT_GT(of.back().info.nPts, kWrap) << nType;
    }
}

// ffmpeg's VOB muxer leaves the PTS off PES packets in which a second frame
// begins: such a frame got the time of the frame before it. It now follows
// it by one frame, matching the decode time ffprobe derives.
TEST(MpegClockTest, PsFramesWithoutTheirOwnStampFollowTheOneBefore)
{
    const std::string path = KavroTest::makeMedia(
        "clock_ps_vob.vob", With(Src(25, 48000, "4"),
                                 {"-c:v", "mpeg2video", "-b:v", "200k", "-c:a", "mp2", "-f", "vob"}));
    ASSERT_FALSE(path.empty());
    const std::vector<Stamp> probe = ProbeStamps(path, "v");
    int nWithout = 0;
    for (const Stamp& s : probe)
        nWithout += s.pts == kNone ? 1 : 0;
    ASSERT_GT(nWithout, 0) << "the fixture must have frames without a PTS";

    const std::vector<Frame> video = OfType(
        TsTest::ParseAll<CPSStream>(KavroTest::readFile(path), 4096, true), FRAME_TYPE_VIDEO);
    ASSERT_EQ(video.size(), probe.size());
    std::set<int64_t> seenPts;
    std::set<int> seenMs;
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("video frame " + std::to_string(i));
        const FrameInfo& f = video[i].info;
        ASSERT_EQ(f.nTimeFlags, static_cast<uint32_t>(FRAME_TIME_PTS | FRAME_TIME_DTS));
        if (probe[i].pts != kNone) {
            EXPECT_EQ(f.nPts, probe[i].pts);
        }
        if (probe[i].dts != kNone) {
            EXPECT_EQ(f.nDts, probe[i].dts);
        }
        EXPECT_TRUE(seenPts.insert(f.nPts).second) << "PTS " << f.nPts << " twice";
        EXPECT_TRUE(seenMs.insert(f.nTimeStamp).second) << "time " << f.nTimeStamp << " twice";
    }
}

} // namespace

namespace {

// An MPEG-1 system stream ('0010' pack headers, MPEG-1 packet headers with
// stuffing, STD buffer fields and 0x0F) was read as MPEG-2: 426 of 500 video
// frames, hundreds of damage reports, times of hours. Every frame comes out
// with ffprobe's times, as from the same streams in an MPEG-2 program stream.
TEST(MpegClockTest, Mpeg1SystemStreamGivesEveryFrame)
{
    for (const char* pszFormat : {"mpeg", "vob"}) {
        SCOPED_TRACE(pszFormat);
        const std::string path = KavroTest::makeMedia(
            std::string("clock_system_") + pszFormat + ".mpg",
            With(Src(25, 44100, "6"),
                 {"-c:v", "mpeg2video", "-b:v", "400k", "-bf", "2", "-c:a", "mp2", "-f", pszFormat}));
        ASSERT_FALSE(path.empty());
        const std::vector<uint8_t> data = KavroTest::readFile(path);
        ASSERT_GT(data.size(), 16u);
        // The MPEG-1 form of the pack header, the MPEG-2 one for VOB.
        EXPECT_EQ(std::string(pszFormat) == "mpeg", (data[4] & 0xF0) == 0x20);

        const std::vector<Stamp> probe = ProbeStamps(path, "v");
        ASSERT_EQ(probe.size(), 150u);
        for (size_t nPiece : {size_t(4096), size_t(1000)}) {
            SCOPED_TRACE(nPiece);
            const std::vector<Frame> frames = TsTest::ParseAll<CPSStream>(data, nPiece, true);
            const std::vector<Frame> video = OfType(frames, FRAME_TYPE_VIDEO);
            ASSERT_EQ(video.size(), probe.size());
            for (size_t i = 0; i < video.size(); ++i) {
                SCOPED_TRACE("video frame " + std::to_string(i));
                EXPECT_EQ(PARSE_STATE_OK, video[i].info.nParseState);
                EXPECT_EQ(ENCODE_VIDEO_MPEG2, video[i].info.nEncodeType);
                if (probe[i].pts != kNone) {
                    EXPECT_EQ(video[i].info.nPts, probe[i].pts);
                }
                if (probe[i].dts != kNone) {
                    EXPECT_EQ(video[i].info.nDts, probe[i].dts);
                }
                EXPECT_LT(video[i].info.nTimeStamp, 10000);
            }
            // The audio payloads join to the MP2 stream ffmpeg reads.
            size_t nAudioBytes = 0;
            for (const Frame& f : OfType(frames, FRAME_TYPE_AUDIO))
                nAudioBytes += f.body.size();
            size_t nProbeBytes = 0;
            for (const std::string& line : KavroTest::ffprobeLines(
                     path, {"-select_streams", "a:0", "-show_entries", "packet=size"}))
                nProbeBytes += static_cast<size_t>(std::atoll(line.c_str()));
            EXPECT_EQ(nAudioBytes, nProbeBytes);
        }
        // Cut and damaged copies parse without harm (the sanitizer watches).
        TsTest::ExpectDamagedCopiesParse(data, 4321, 8, 5000,
                                         [](const std::vector<uint8_t>& d, size_t n) {
                                             return TsTest::ParseAll<CPSStream>(d, n, true);
                                         });
    }
}

} // namespace

namespace {

// Picture types ffprobe decodes, in presentation order: I, P and B counts.
std::map<std::string, int> ProbePictureTypes(const std::string& path)
{
    std::map<std::string, int> counts;
    for (const std::string& line :
         KavroTest::ffprobeLines(path, {"-select_streams", "v:0", "-show_entries", "frame=pict_type"}))
        ++counts[line.substr(0, 1)];
    return counts;
}

// H.265 with B pictures in a transport stream: each picture is labelled by
// its slices' type as the decoder sees it, B pictures B.
TEST(MpegClockTest, H265BPicturesInTsAreLabelledB)
{
    const struct {
        const char* pszName;
        const char* pszParams;
        const char* pszSize;
    } cases[] = {
        {"clock_ts_h265_b.ts", "log-level=error:bframes=3:keyint=25", "320x240"},
        {"clock_ts_h265_default.ts", "log-level=error", "640x360"},
        {"clock_ts_h265_slices.ts", "log-level=error:slices=4:bframes=4:b-pyramid=1", "640x360"},
        {"clock_ts_h265_open.ts", "log-level=error:open-gop=1:keyint=12:bframes=3", "320x240"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::string path = KavroTest::makeMedia(
            c.pszName, {"-f", "lavfi", "-i", std::string("testsrc2=size=") + c.pszSize + ":rate=25",
                        "-t", "2", "-c:v", "libx265", "-x265-params", c.pszParams, "-pix_fmt",
                        "yuv420p", "-f", "mpegts"});
        ASSERT_FALSE(path.empty());
        const std::map<std::string, int> probe = ProbePictureTypes(path);
        ASSERT_GT(probe.count("B"), 0u);
        const std::vector<Frame> video = OfType(
            TsTest::ParseAll<CTSStream>(KavroTest::readFile(path), 4096, true), FRAME_TYPE_VIDEO);
        std::map<std::string, int> ours;
        for (const Frame& f : video)
            ++ours[f.info.nFrameSubType == FRAME_SUBTYPE_I   ? "I"
                   : f.info.nFrameSubType == FRAME_SUBTYPE_P ? "P"
                   : f.info.nFrameSubType == FRAME_SUBTYPE_B ? "B"
                                                             : "?"];
        EXPECT_EQ(probe, ours);
    }
}

} // namespace

namespace {

// The VOB reader (stream type 28) gives the same clocks: each picture its
// PES's PTS and DTS, pictures without a stamp one frame behind the one before.
// (Its matching of stamps to pictures assumes no B pictures.)
TEST(MpegClockTest, VobClocksMatchProbe)
{
    for (const char* pszBf : {"0"}) {
        SCOPED_TRACE(pszBf);
        const std::string path = KavroTest::makeMedia(
            std::string("clock_vob_bf") + pszBf + ".vob",
            With(Src(25, 48000, "4"), {"-c:v", "mpeg2video", "-b:v", "200k", "-bf", pszBf, "-c:a",
                                       "mp2", "-f", "vob"}));
        ASSERT_FALSE(path.empty());
        const std::vector<Stamp> probe = ProbeStamps(path, "v");
        const std::vector<Frame> frames =
            TsTest::ParseAll<CVOBStream>(KavroTest::readFile(path), 4096, true);
        const std::vector<Frame> video = OfType(frames, FRAME_TYPE_VIDEO);
        ASSERT_EQ(video.size(), probe.size());
        std::set<int64_t> seen;
        for (size_t i = 0; i < video.size(); ++i) {
            SCOPED_TRACE("video frame " + std::to_string(i));
            const FrameInfo& f = video[i].info;
            ASSERT_EQ(f.nTimeFlags, static_cast<uint32_t>(FRAME_TIME_PTS | FRAME_TIME_DTS));
            if (probe[i].pts != kNone) {
                EXPECT_EQ(f.nPts, probe[i].pts);
            }
            if (probe[i].dts != kNone) {
                EXPECT_EQ(f.nDts, probe[i].dts);
            }
            EXPECT_TRUE(seen.insert(f.nPts).second);
        }
        for (const Frame& f : OfType(frames, FRAME_TYPE_AUDIO))
            EXPECT_EQ(f.info.nTimeFlags, static_cast<uint32_t>(FRAME_TIME_PTS));
    }
}

} // namespace

namespace {

// A program stream of the units' PES packets, each behind a pack header, in
// the order they came (no map: the readers tell the codecs from the bytes).
std::vector<uint8_t> ProgramStream(const TsReshape::Stream& s)
{
    std::vector<uint8_t> out;
    for (const TsReshape::Unit& u : s.units) {
        if (u.bTable)
            continue;
        const std::vector<uint8_t> pack = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                           0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
        out.insert(out.end(), pack.begin(), pack.end());
        std::vector<uint8_t> header;
        const bool bDts = u.bPts && u.bDts;
        const auto stamp = [&](int64_t v, int nPrefix) {
            header.push_back(static_cast<uint8_t>((nPrefix << 4) | ((v >> 29) & 0x0E) | 1));
            header.push_back(static_cast<uint8_t>(v >> 22));
            header.push_back(static_cast<uint8_t>(((v >> 14) & 0xFE) | 1));
            header.push_back(static_cast<uint8_t>(v >> 7));
            header.push_back(static_cast<uint8_t>(((v << 1) & 0xFE) | 1));
        };
        if (u.bPts)
            stamp(u.nPts, bDts ? 3 : 2);
        if (bDts)
            stamp(u.nDts, 1);
        const size_t nLen = 3 + header.size() + u.payload.size();
        EXPECT_LE(nLen, 0xFFFFu) << "the fixture's PES must fit a program stream's length";
        const std::vector<uint8_t> pes = {0x00,
                                          0x00,
                                          0x01,
                                          static_cast<uint8_t>(u.nStreamId),
                                          static_cast<uint8_t>(nLen >> 8),
                                          static_cast<uint8_t>(nLen),
                                          0x80,
                                          static_cast<uint8_t>(bDts ? 0xC0 : u.bPts ? 0x80 : 0),
                                          static_cast<uint8_t>(header.size())};
        out.insert(out.end(), pes.begin(), pes.end());
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), u.payload.begin(), u.payload.end());
    }
    return out;
}

// MPEG-2 written ten pictures to a PES, the first stamped: the pictures cut
// from it were spaced at the rate the sequence header states and ran over
// the next stamp when the stamps are faster (1 s behind the sound after
// 13 s), or took the next stamped picture's time when they agree. Each
// picture takes the time it had stamped one to a PES, in TS and PS, with
// and without B pictures, whether the header states 25 or the stamps' 30.
TEST(MpegClockTest, PicturesCutFromOnePesAreSpreadBetweenTheStamps)
{
    struct Case {
        const char* name;
        int nBFrames;
        bool bDts;     // the PES keeps the first picture's DTS
        int nRateCode; // what the sequence headers state: 3 is 25, 5 is 30
    } const cases[] = {
        {"no B pictures, PTS alone, stated 25", 0, false, 3},
        {"no B pictures, PTS alone, stated as stamped", 0, false, 5},
        {"B pictures, PTS and DTS, stated 25", 2, true, 3},
        {"B pictures, PTS and DTS, stated as stamped", 2, true, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = KavroTest::makeMedia(
            "clock_ts_mpeg2_30_bf" + std::to_string(c.nBFrames) + ".ts",
            With(Src(30, 48000, "4"), {"-s", "160x120", "-c:v", "mpeg2video", "-b:v", "300k",
                                       "-bf", std::to_string(c.nBFrames), "-g", "12", "-c:a",
                                       "mp2", "-f", "mpegts"}));
        ASSERT_FALSE(path.empty());
        const TsReshape::Stream source = TsReshape::Read(KavroTest::readFile(path));
        std::vector<Stamp> truth; // one picture a PES
        for (const TsReshape::Unit& u : source.units)
            if (!u.bTable && u.nPid == source.nVideoPid)
                truth.push_back({u.nPts, u.bDts ? u.nDts : u.nPts});
        ASSERT_GT(truth.size(), 100u);
        const TsReshape::Stream shaped = TsReshape::PicturesPerPes(source, 10, c.bDts, c.nRateCode);
        const struct {
            const char* name;
            std::vector<Frame> frames;
        } readers[] = {
            {"TS", TsTest::ParseAll<CTSStream>(TsReshape::Written(shaped), 4096, true)},
            {"PS", TsTest::ParseAll<CPSStream>(ProgramStream(shaped), 4096, true)},
        };
        for (const auto& r : readers) {
            SCOPED_TRACE(r.name);
            const std::vector<Frame> video = OfType(r.frames, FRAME_TYPE_VIDEO);
            ASSERT_EQ(truth.size(), video.size());
            for (size_t i = 0; i < video.size(); ++i) {
                SCOPED_TRACE("picture " + std::to_string(i));
                const FrameInfo& f = video[i].info;
                ASSERT_EQ(f.nTimeFlags, static_cast<uint32_t>(FRAME_TIME_PTS | FRAME_TIME_DTS));
                EXPECT_EQ(truth[i].pts, f.nPts);
                EXPECT_LE(f.nDts, f.nPts);
                if (i > 0) {
                    EXPECT_GT(f.nDts, video[i - 1].info.nDts);
                }
            }
        }
    }
}

} // namespace
