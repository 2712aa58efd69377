// Sources that players decode, with the quirks recorders leave in them (a
// reserved FLV field set, a sound-format byte that disagrees with the AAC
// configuration), converted into every format: a conversion that ends well
// gives an output ffmpeg decodes without a message, with every stream of the
// source in it or reported left out; otherwise it ends as a failure. Audio
// whose format the converters cannot take is left out and reported so.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ComponentsTestSupport.h"
#include "ConvTestSupport.h"
#include "Infra3/Error.h"
#include "StreamAnalzyer/MPEG-2/SectionCrc.h"
#include "common/GstCheck.h"
#include "common/TempDir.h"
#include "convertor/SCParserApi.h"
#include "convertor/StreamConvManager.h"

using namespace Kavro::StreamConvertor;
using Bytes = std::vector<uint8_t>;

namespace {

uint32_t Be24(const Bytes& b, size_t at)
{
    return uint32_t(b[at]) << 16 | uint32_t(b[at + 1]) << 8 | b[at + 2];
}

std::string AvFlv()
{
    return KavroTest::makeMedia(
        "honest_av.flv", {"-f",       "lavfi",   "-i",   "testsrc2=size=160x120:rate=25",
                          "-f",       "lavfi",   "-i",   "sine=frequency=1000:sample_rate=44100",
                          "-t",       "2",       "-c:v", "libx264",
                          "-pix_fmt", "yuv420p", "-c:a", "aac",
                          "-ac",      "1",       "-f",   "flv"});
}

// Applies pfnEdit to the first tag of the type whose first two body bytes
// pass pfnMatch (the body at tag + 11); the FLV header and tag sizes stay.
Bytes EditFirstFlvTag(const Bytes& flv, int nTagType, bool (*pfnMatch)(const uint8_t*),
                      void (*pfnEdit)(uint8_t* pTag))
{
    Bytes b = flv;
    if (b.size() < 13)
        return {};
    for (size_t at = (size_t(b[5]) << 24 | Be24(b, 6)) + 4; at + 15 <= b.size();) {
        const size_t nSize = Be24(b, at + 1);
        if (b[at] == nTagType && at + 11 + nSize <= b.size() && nSize >= 2 &&
            pfnMatch(&b[at + 11])) {
            pfnEdit(&b[at]);
            return b;
        }
        at += 11 + nSize + 4;
    }
    return {};
}

// Written once and atomically: rows that run side by side share it.
std::string WriteSource(const std::string& name, const Bytes& b)
{
    return KavroTest::writeMedia(name, b);
}

// The AVC sequence header's tag names stream 1 where the field is reserved.
std::string FlvAvcConfigWithStreamId()
{
    return WriteSource("honest_avc_streamid.flv",
                       EditFirstFlvTag(
                           KavroTest::readFile(AvFlv()), 9,
                           [](const uint8_t* q) { return (q[0] & 0x0F) == 7 && q[1] == 0; },
                           [](uint8_t* p) { p[10] = 1; }));
}

// The AAC sequence header's sound byte names another format (11); the
// configuration says AAC at 44.1 kHz mono.
std::string FlvAacConfigWithOtherFlags()
{
    return WriteSource("honest_aac_flags.flv",
                       EditFirstFlvTag(
                           KavroTest::readFile(AvFlv()), 8,
                           [](const uint8_t* q) { return (q[0] >> 4) == 10 && q[1] == 0; },
                           [](uint8_t* p) { p[11] = 0xBF; }));
}

std::string AvTs()
{
    return KavroTest::makeMedia(
        "honest_av.ts", {"-f",       "lavfi",   "-i",   "testsrc2=size=160x120:rate=25",
                         "-f",       "lavfi",   "-i",   "sine=frequency=1000:sample_rate=44100",
                         "-t",       "2",       "-c:v", "libx264",
                         "-pix_fmt", "yuv420p", "-c:a", "aac",
                         "-ac",      "1",       "-f",   "mpegts"});
}

// The payload of a 188-byte packet: its offset, 0 when it has none.
size_t TsPayload(const Bytes& b, size_t at)
{
    const int nControl = (b[at + 3] >> 4) & 3;
    if (nControl == 1)
        return at + 4;
    return nControl == 3 && b[at + 4] < 183 ? at + 5 + b[at + 4] : 0;
}

// The H.264 of an ffmpeg TS declared as PES private data (stream type 0x06)
// in every PMT (sections whole in one packet, as ffmpeg writes them), with
// the CRC renewed. With bHideCodec the byte behind each start code in the
// video's PES payloads is 0x0F too, which names no codec. With
// nSilentVideoPid the PMT declares an H.264 on that PID as well, which never
// sends a packet.
Bytes TsVideoAsPrivateData(const Bytes& ts, bool bHideCodec, int nSilentVideoPid = -1)
{
    Bytes b = ts;
    std::vector<int> pmtPids;
    int nVideoPid = -1;
    std::vector<size_t> videoBytes; // offsets of the video's PES payload bytes
    for (size_t at = 0; at + 188 <= b.size(); at += 188) {
        const int nPid = (b[at + 1] & 0x1F) << 8 | b[at + 2];
        const size_t nPayload = TsPayload(b, at);
        const bool bStart = (b[at + 1] & 0x40) != 0;
        if (nPayload == 0)
            continue;
        uint8_t* p = &b[nPayload + 1 + (bStart ? b[nPayload] : 0)]; // behind pointer_field
        if (nPid == 0 && bStart && p[0] == 0x00) {
            for (size_t k = 8; k + 4 <= 3 + size_t((p[1] & 0x0F) << 8 | p[2]) - 4; k += 4)
                pmtPids.push_back((p[k + 2] & 0x1F) << 8 | p[k + 3]);
        } else if (bStart && p[0] == 0x02 &&
                   std::find(pmtPids.begin(), pmtPids.end(), nPid) != pmtPids.end()) {
            size_t nEnd = 3 + size_t((p[1] & 0x0F) << 8 | p[2]) - 4;
            const size_t nLoop = 12 + size_t((p[10] & 0x0F) << 8 | p[11]);
            if (nSilentVideoPid >= 0 && p + nEnd + 4 + 5 <= &b[at + 188]) {
                // The declared video goes first; the stuffing behind the
                // section makes room for it.
                const uint8_t entry[5] = {0x1B, uint8_t(0xE0 | nSilentVideoPid >> 8),
                                          uint8_t(nSilentVideoPid), 0xF0, 0x00};
                std::copy_backward(p + nLoop, p + nEnd + 4, p + nEnd + 4 + 5);
                std::copy(entry, entry + 5, p + nLoop);
                nEnd += 5;
                const size_t nSectionLen = nEnd + 4 - 3;
                p[1] = uint8_t((p[1] & 0xF0) | (nSectionLen >> 8));
                p[2] = uint8_t(nSectionLen);
            }
            for (size_t k = nLoop; k + 5 <= nEnd; k += 5 + size_t((p[k + 3] & 0x0F) << 8 | p[k + 4])) {
                if (int((p[k + 1] & 0x1F) << 8 | p[k + 2]) == nSilentVideoPid)
                    continue;
                if (p[k] == 0x1B) {
                    p[k] = 0x06;
                    nVideoPid = (p[k + 1] & 0x1F) << 8 | p[k + 2];
                }
            }
            const uint32_t nCrc = Kavro::StreamParser::CalcSectionCrc32(p, int(nEnd));
            for (int i = 0; i < 4; ++i)
                p[nEnd + size_t(i)] = uint8_t(nCrc >> (24 - 8 * i));
        } else if (nPid == nVideoPid) {
            // The PES header is not payload.
            const size_t nFrom = bStart ? nPayload + 9 + b[nPayload + 8] : nPayload;
            for (size_t i = nFrom; i < at + 188; ++i)
                videoBytes.push_back(i);
        }
    }
    if (nVideoPid < 0)
        return {};
    for (size_t i = 0; bHideCodec && i + 3 < videoBytes.size(); ++i)
        if (b[videoBytes[i]] == 0 && b[videoBytes[i + 1]] == 0 && b[videoBytes[i + 2]] == 1)
            b[videoBytes[i + 3]] = 0x0F;
    return b;
}

std::string TsH264AsPrivateData()
{
    return WriteSource("honest_h264_private.ts",
                       TsVideoAsPrivateData(KavroTest::readFile(AvTs()), false));
}

std::string TsPrivateVideoOfNoKnownCodec()
{
    return WriteSource("honest_private_video.ts",
                       TsVideoAsPrivateData(KavroTest::readFile(AvTs()), true));
}

std::string TsPrivateVideoBesideSilentDeclared()
{
    return WriteSource("honest_private_beside_silent.ts",
                       TsVideoAsPrivateData(KavroTest::readFile(AvTs()), false, 0x1F0));
}

struct Source {
    const char* name;
    std::string (*make)();
    bool bVideo, bAudio; // what the source holds
};
const Source kSources[] = {
    {"flv_avc_streamid", &FlvAvcConfigWithStreamId, true, true},
    {"flv_aac_flags", &FlvAacConfigWithOtherFlags, true, true},
    // Pictures in a stream the PMT declares as private data.
    {"ts_h264_private", &TsH264AsPrivateData, true, true},
    {"ts_private_video", &TsPrivateVideoOfNoKnownCodec, true, true},
    // The same beside a declared video that sends nothing.
    {"ts_private_beside_silent", &TsPrivateVideoBesideSilentDeclared, true, true},
};

struct Format {
    const char* name;
    int nCode;
    bool bStream;
};
const Format kFormats[] = {{"mp4", SC_TYPE_MP4, false}, {"ts", SC_TYPE_TS, true},
                           {"mpg", SC_TYPE_PS, true},   {"flv", SC_TYPE_FLV_FILE, false},
                           {"avi", SC_TYPE_AVI, false}, {"asf", SC_TYPE_ASF_FILE, false}};

struct Case {
    Source src;
    Format fmt;
};
std::vector<Case> Cases()
{
    std::vector<Case> v;
    for (const Source& s : kSources)
        for (const Format& f : kFormats)
            v.push_back({s, f});
    return v;
}

void OnStream(const uint8_t* p, int n, void* pUser)
{
    fwrite(p, 1, size_t(n), static_cast<FILE*>(pUser));
}

struct Outcome {
    int nResult = -1; // first failing input or the flush
    int64_t nLeftOut = 0;
};

Outcome Convert(const Format& fmt, const std::string& source, const std::string& out)
{
    CStreamConvManager& m = CStreamConvManager::Instance();
    Outcome o;
    FILE* f = nullptr;
    int h = 0;
    int r;
    if (fmt.bStream) {
        f = fopen(out.c_str(), "wb");
        if (!f)
            return o;
        r = m.CreateStreamHandleNoSource(fmt.nCode, &OnStream, f, &h);
    } else {
        r = m.CreateFileHandle(fmt.nCode, out.c_str(), &h, 0);
    }
    if (r != 0) {
        if (f)
            fclose(f);
        o.nResult = 100 + r;
        return o;
    }
    const Bytes data = KavroTest::readFile(source);
    r = 0;
    for (size_t i = 0; i < data.size() && (r == 0 || r == 4); i += 65536) {
        Bytes block(data.begin() + long(i), data.begin() + long(std::min(data.size(), i + 65536)));
        r = m.Input(h, block.data(), int(block.size()));
    }
    if (r == 4) // still detecting at the end: the flush decides
        r = 0;
    const int fl = m.Flush(h);
    o.nLeftOut = m.GetProperty(h, "leftout");
    m.Destroy(h);
    if (f)
        fclose(f);
    o.nResult = r ? r : fl;
    return o;
}

bool HasStream(const KavroTest::MediaReport& report, const char* kind)
{
    return report.probe.first(kind[0] == 'v' ? "video" : "audio") != nullptr;
}

class HonestEnding : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override { SCSetParserApi(nullptr); }
};

TEST_P(HonestEnding, FinishedOutputDecodesWithEveryStreamOrTheStreamIsLeftOut)
{
    const Case& c = GetParam();
    const std::string src = c.src.make();
    ASSERT_FALSE(src.empty());
    // The source itself decodes cleanly (its reading is kept beside it).
    ASSERT_EQ("", KavroTest::examineFixture(src).errors);
    KavroTest::TempDir dir("honest");
    const std::string out = dir.file(std::string(c.src.name) + "." + c.fmt.name);
    const Outcome o = Convert(c.fmt, src, out);
    SCOPED_TRACE("result " + std::to_string(o.nResult) + ", left out " +
                 std::to_string(o.nLeftOut));
    if (o.nResult != 0)
        return; // reported as failed
    // One ffprobe pass and one ffmpeg decode.
    const KavroTest::MediaReport report = KavroTest::examineMedia(out);
    EXPECT_EQ("", report.errors);
    // Every stream of the source is there, or reported left out.
    if (c.src.bVideo && !(o.nLeftOut & 1)) {
        EXPECT_TRUE(HasStream(report, "v"));
    }
    if (c.src.bAudio && !(o.nLeftOut & 2)) {
        EXPECT_TRUE(HasStream(report, "a"));
    }
    EXPECT_TRUE(HasStream(report, "v") || HasStream(report, "a"));
}

// A declared video that sends nothing beside private data that carries the
// pictures: the task failed without a picture. Every format (those that hold
// H.264) ends well with every picture at the source's times, as ffmpeg and
// GStreamer show them; the source where the private data is the only video
// gives the same.
TEST(PrivateDataPictures, TakenWhereTheDeclaredVideoSendsNothing)
{
    SCSetParserApi(nullptr);
    const std::string plain = TsH264AsPrivateData();
    const std::string beside = TsPrivateVideoBesideSilentDeclared();
    ASSERT_FALSE(plain.empty());
    ASSERT_FALSE(beside.empty());
    KavroTest::TempDir dir("silentdeclared");
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        std::vector<std::vector<std::string>> times;
        for (const std::string& src : {plain, beside}) {
            const std::string out = dir.file(std::to_string(times.size()) + "." + f.name);
            const Outcome o = Convert(f, src, out);
            ASSERT_EQ(0, o.nResult);
            EXPECT_EQ(0, o.nLeftOut);
            EXPECT_EQ("", KavroTest::decodeErrors(out));
            times.push_back(KavroTest::ffprobeLines(
                out, {"-select_streams", "v:0", "-show_entries", "frame=pts_time"}));
            EXPECT_EQ(50u, times.back().size());
            if (KavroTest::haveGstreamer() && (f.nCode == SC_TYPE_TS || f.nCode == SC_TYPE_MP4))
                EXPECT_EQ(50u, KavroTest::gstPlay(out, false).video.size());
        }
        EXPECT_EQ(times[0], times[1]);
    }
}

// Two cameras in one program: the declared H.264 (96x64) from 2 s, the
// second camera's H.264 (64x48) from 0 s on a PID the PMT declares as
// private data (stream type 0x06).
std::string TsSecondCameraAsPrivateData()
{
    const std::string two = KavroTest::makeMedia(
        "honest_two_cameras.ts", {"-f",         "lavfi",
                                  "-i",         "testsrc2=size=64x48:rate=25:duration=5",
                                  "-itsoffset", "2",
                                  "-f",         "lavfi",
                                  "-i",         "testsrc2=size=96x64:rate=25:duration=3",
                                  "-map",       "1:v",
                                  "-map",       "0:v",
                                  "-c:v",       "libx264",
                                  "-g",         "25",
                                  "-pix_fmt",   "yuv420p",
                                  "-f",         "mpegts",
                                  "-streamid",  "0:256",
                                  "-streamid",  "1:257"});
    if (two.empty())
        return {};
    Bytes b = KavroTest::readFile(two);
    bool bChanged = false;
    for (size_t at = 0; at + 188 <= b.size(); at += 188) {
        const int nPid = (b[at + 1] & 0x1F) << 8 | b[at + 2];
        const size_t nPayload = TsPayload(b, at);
        if (nPid != 0x1000 || nPayload == 0 || (b[at + 1] & 0x40) == 0)
            continue;
        uint8_t* p = &b[nPayload + 1 + b[nPayload]];
        if (p[0] != 0x02)
            continue;
        const size_t nEnd = 3 + size_t((p[1] & 0x0F) << 8 | p[2]) - 4;
        for (size_t k = 12 + size_t((p[10] & 0x0F) << 8 | p[11]); k + 5 <= nEnd;
             k += 5 + size_t((p[k + 3] & 0x0F) << 8 | p[k + 4]))
            if (((p[k + 1] & 0x1F) << 8 | p[k + 2]) == 257) {
                p[k] = 0x06;
                bChanged = true;
            }
        const uint32_t nCrc = Kavro::StreamParser::CalcSectionCrc32(p, int(nEnd));
        for (int i = 0; i < 4; ++i)
            p[nEnd + size_t(i)] = uint8_t(nCrc >> (24 - 8 * i));
    }
    return bChanged ? WriteSource("honest_second_camera_private.ts", b) : std::string();
}

// The declared video that starts 2 s after the second camera's pictures in
// private data is the video in every format: its 75 pictures, none of the
// other camera's (players show the declared video only).
TEST(PrivateDataPictures, ADeclaredVideoThatStartsLateIsTheVideo)
{
    SCSetParserApi(nullptr);
    const std::string src = TsSecondCameraAsPrivateData();
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("latedeclared");
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        const std::string out = dir.file(std::string("late.") + f.name);
        const Outcome o = Convert(f, src, out);
        ASSERT_EQ(0, o.nResult);
        EXPECT_EQ("", KavroTest::decodeErrors(out));
        std::vector<std::string> widths; // of the decoded pictures (side data left off)
        for (const std::string& line : KavroTest::ffprobeLines(
                 out, {"-select_streams", "v:0", "-show_entries", "frame=width"}))
            if (!line.empty())
                widths.push_back(line.substr(0, line.find(',')));
        EXPECT_EQ(std::vector<std::string>(75, "96"), widths);
        if (KavroTest::haveGstreamer() && (f.nCode == SC_TYPE_TS || f.nCode == SC_TYPE_MP4))
            EXPECT_EQ(75u, KavroTest::gstPlay(out, false).video.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, HonestEnding, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string s =
                                 std::string(info.param.src.name) + "_to_" + info.param.fmt.name;
                             return s;
                         });

// A WAV header whose audio no output can take (more channels than any
// encoder takes): the audio is refused when first seen and reported left
// out, in every format.
Bytes WavWithFormat(uint16_t nChannels, uint32_t nRate, uint32_t nDataLen)
{
    Bytes b;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(uint8_t(v >> (8 * i)));
    };
    auto tag = [&](const char* s) { b.insert(b.end(), s, s + 4); };
    tag("RIFF");
    put(36 + nDataLen, 4);
    tag("WAVE");
    tag("fmt ");
    put(16, 4);
    put(1, 2); // PCM
    put(nChannels, 2);
    put(nRate, 4);
    put(nRate * 2u * nChannels, 4);
    put(uint16_t(2 * nChannels), 2);
    put(16, 2);
    tag("data");
    put(nDataLen, 4);
    b.resize(b.size() + nDataLen, 0);
    return b;
}

class AudioChannelRefusal : public ::testing::TestWithParam<Format> {
protected:
    void SetUp() override { SCSetParserApi(nullptr); }
};

TEST_P(AudioChannelRefusal, AudioNoOutputCanTakeIsLeftOut)
{
    const Format& fmt = GetParam();
    const struct {
        const char* name;
        uint16_t nChannels;
        uint32_t nRate;
    } headers[] = {{"65535ch", 65535, 8000}};
    KavroTest::TempDir dir("refused");
    for (const auto& h : headers) {
        SCOPED_TRACE(h.name);
        const std::string src = dir.file(std::string("source_") + h.name + ".wav");
        ASSERT_TRUE(ConvTest::WriteFile(src, WavWithFormat(h.nChannels, h.nRate, 256 * 1024)));
        const std::string out = dir.file(std::string(h.name) + "." + fmt.name);
        const Outcome o = Convert(fmt, src, out);
        SCOPED_TRACE("result " + std::to_string(o.nResult));
        EXPECT_EQ(2, o.nLeftOut & 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AudioChannelRefusal,
                         ::testing::Values(kFormats[0], kFormats[1], kFormats[2], kFormats[3],
                                           kFormats[4], kFormats[5],
                                           Format{"wav", SC_TYPE_WAV, false}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                             return std::string(info.param.name);
                         });

} // namespace

// Motion JPEG with PCM sound: TS and PS cannot hold the pictures and wrote
// the sound alone, ending well. Every format that cannot hold the video now
// ends as a failure that says so, as FLV (which writes nothing) did; the
// formats that hold it keep every picture.
TEST(VideoNotCarried, SoundAloneIsNoConversion)
{
    const std::string src = KavroTest::makeMedia(
        "carriage_mjpeg.avi", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi",
                               "-i", "sine=frequency=440:sample_rate=8000", "-t", "1", "-c:v",
                               "mjpeg", "-pix_fmt", "yuvj420p", "-c:a", "pcm_s16le", "-f", "avi"});
    ASSERT_FALSE(src.empty());
    SCSetParserApi(nullptr);
    const struct {
        const char* name;
        int nResult;
    } expected[] = {{"mp4", 0},
                    {"ts", SC_ERR_VIDEO_NOT_CARRIED},
                    {"mpg", SC_ERR_VIDEO_NOT_CARRIED},
                    {"flv", SC_ERR_NO_FRAME},
                    {"avi", 0},
                    {"asf", 0}};
    KavroTest::TempDir dir("notcarried");
    for (const Format& f : kFormats) {
        SCOPED_TRACE(f.name);
        int nExpected = -1;
        for (const auto& e : expected)
            if (std::string(e.name) == f.name)
                nExpected = e.nResult;
        const std::string out = dir.file(std::string("out.") + f.name);
        const Outcome o = Convert(f, src, out);
        EXPECT_EQ(nExpected, o.nResult);
        if (nExpected != 0) {
            EXPECT_EQ(1, o.nLeftOut & 1) << "the video is reported left out";
            continue;
        }
        const std::vector<std::string> lines =
            KavroTest::ffprobeLines(out, {"-count_frames", "-select_streams", "v:0",
                                          "-show_entries", "stream=nb_read_frames"});
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(25, atoi(lines[0].c_str()));
    }
    // The stream component says so too.
    for (const char* pszDest : {"ts", "ps"}) {
        SCOPED_TRACE(pszDest);
        auto s2s = ComponentsTest::Make<IStreamToStream>("UNKNOWN", pszDest);
        ASSERT_TRUE(s2s);
        Bytes data = KavroTest::readFile(src);
        for (size_t i = 0; i < data.size(); i += 65536)
            s2s->input(data.data() + i, int32_t(std::min<size_t>(65536, data.size() - i)));
        Kavro::Infra::setLastError(0);
        EXPECT_FALSE(s2s->flush());
        EXPECT_EQ(SC_ERR_VIDEO_NOT_CARRIED, Kavro::Infra::getLastError());
        int64_t nLeftOut = 0;
        EXPECT_TRUE(s2s->getOption("leftout", nLeftOut));
        EXPECT_EQ(1, nLeftOut & 1);
    }
}
