// CTSStream and CTsChnStream: whole files made by ffmpeg checked against
// ffprobe, small transport streams built byte by byte for what ffmpeg does not
// write (time descriptor, private stream types, damaged packets), and damaged
// files that must parse without harm.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ESParse/H264TestStreams.h"
#include "StreamAnalzyer/MPEG-2/SectionCrc.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "StreamAnalzyer/MPEG-2/TsChnStream.h"
#include "StreamAnalzyer/RawH264Stream.h"
#include "TSStreamTestUtil.h"
#include "Infra3/Print.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using TsTest::CCollector;
using TsTest::Frame;
using TsTest::Join;

namespace {

// ------------------------------------------------------------ TS writer

// Builds transport packets: sections padded with 0xFF, PES packets split into
// packets with adaptation-field stuffing in the last one.
class CTsWriter {
public:
    std::vector<uint8_t> out;

    void Packet(int nPid, bool bStart, const uint8_t* pPayload, int nLen)
    {
        uint8_t p[188];
        std::memset(p, 0xFF, sizeof(p));
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((bStart ? 0x40 : 0) | ((nPid >> 8) & 0x1F));
        p[2] = static_cast<uint8_t>(nPid & 0xFF);
        const int nCounter = m_counter[nPid]++ & 0x0F;
        int nOff = 4;
        if (nLen < 184) {
            p[3] = static_cast<uint8_t>(0x30 | nCounter);
            p[4] = static_cast<uint8_t>(183 - nLen);
            if (nLen < 183)
                p[5] = 0x00; // adaptation flags, then stuffing
            nOff = 188 - nLen;
        } else {
            p[3] = static_cast<uint8_t>(0x10 | nCounter);
        }
        std::memcpy(p + nOff, pPayload, static_cast<size_t>(nLen));
        out.insert(out.end(), p, p + 188);
    }

    // The section with its section_length and CRC_32 filled in.
    static std::vector<uint8_t> Sealed(std::vector<uint8_t> section)
    {
        const int nSectionLen = static_cast<int>(section.size()) + 4 - 3;
        section[1] = static_cast<uint8_t>(0xB0 | ((nSectionLen >> 8) & 0x0F));
        section[2] = static_cast<uint8_t>(nSectionLen & 0xFF);
        const uint32_t nCrc = CalcSectionCrc32(section.data(), static_cast<int>(section.size()));
        for (int k = 3; k >= 0; --k)
            section.push_back(static_cast<uint8_t>(nCrc >> (8 * k)));
        return section;
    }

    // One section from the start of a packet (pointer_field 0) with its
    // CRC_32; a longer one than the packet takes runs on in the next ones.
    void Section(int nPid, const std::vector<uint8_t>& section) { Packed(nPid, {Sealed(section)}); }

    // Sealed sections one behind the other: a packet in which one begins
    // says where with its pointer_field; stuffing fills the last packet.
    void Packed(int nPid, const std::vector<std::vector<uint8_t>>& sealed)
    {
        std::vector<uint8_t> all;
        std::vector<size_t> starts;
        for (const auto& section : sealed) {
            starts.push_back(all.size());
            all.insert(all.end(), section.begin(), section.end());
        }
        size_t k = 0;
        for (size_t nOff = 0; nOff < all.size();) {
            while (k < starts.size() && starts[k] < nOff)
                ++k;
            std::vector<uint8_t> payload;
            const bool bStart = k < starts.size() && starts[k] - nOff < 183;
            if (bStart)
                payload.push_back(static_cast<uint8_t>(starts[k] - nOff));
            size_t n = std::min(all.size() - nOff, 184 - payload.size());
            if (!bStart && k < starts.size())
                n = std::min(n, starts[k] - nOff); // no room for a pointer: stuffed
            payload.insert(payload.end(), all.begin() + static_cast<long>(nOff),
                           all.begin() + static_cast<long>(nOff + n));
            payload.resize(184, 0xFF);
            Packet(nPid, bStart, payload.data(), 184);
            nOff += n;
        }
    }

    static std::vector<uint8_t> PatSection(const std::vector<std::pair<int, int>>& programs)
    {
        std::vector<uint8_t> s = {0x00, 0, 0, 0x00, 0x01, 0xC1, 0x00, 0x00};
        for (auto& pr : programs) {
            s.push_back(static_cast<uint8_t>(pr.first >> 8));
            s.push_back(static_cast<uint8_t>(pr.first));
            s.push_back(static_cast<uint8_t>(0xE0 | (pr.second >> 8)));
            s.push_back(static_cast<uint8_t>(pr.second));
        }
        return s;
    }
    void Pat(const std::vector<std::pair<int, int>>& programs) // program_number, PMT PID
    {
        Section(0, PatSection(programs));
    }

    struct Es {
        int nStreamType;
        int nPid;
    };
    void Pmt(int nPmtPid, int nProgram, const std::vector<Es>& streams,
             const std::vector<uint8_t>& descriptors = {}, int nVersion = 0, int nPcrPid = 0x100)
    {
        std::vector<uint8_t> s = {0x02,
                                  0,
                                  0,
                                  static_cast<uint8_t>(nProgram >> 8),
                                  static_cast<uint8_t>(nProgram),
                                  static_cast<uint8_t>(0xC1 | (nVersion & 0x1F) << 1),
                                  0x00,
                                  0x00,
                                  static_cast<uint8_t>(0xE0 | (nPcrPid >> 8)),
                                  static_cast<uint8_t>(nPcrPid)};
        s.push_back(static_cast<uint8_t>(0xF0 | (descriptors.size() >> 8)));
        s.push_back(static_cast<uint8_t>(descriptors.size()));
        s.insert(s.end(), descriptors.begin(), descriptors.end());
        for (const Es& es : streams) {
            s.push_back(static_cast<uint8_t>(es.nStreamType));
            s.push_back(static_cast<uint8_t>(0xE0 | (es.nPid >> 8)));
            s.push_back(static_cast<uint8_t>(es.nPid));
            s.push_back(0xF0);
            s.push_back(0x00);
        }
        Section(nPmtPid, s);
    }

    // nPts < 0: a header without PTS; nDts >= 0: a DTS behind the PTS.
    static std::vector<uint8_t> PesHeader(int nStreamId, int64_t nPts, int nPayloadLen,
                                          bool bBounded, int64_t nDts = -1)
    {
        const bool bPts = nPts >= 0;
        const bool bDts = bPts && nDts >= 0;
        const int nStamps = bDts ? 10 : (bPts ? 5 : 0);
        const int nPesLen = bBounded ? nPayloadLen + 3 + nStamps : 0;
        return Join(
            {{0x00, 0x00, 0x01, static_cast<uint8_t>(nStreamId), static_cast<uint8_t>(nPesLen >> 8),
              static_cast<uint8_t>(nPesLen), 0x80,
              static_cast<uint8_t>(bDts ? 0xC0 : (bPts ? 0x80 : 0x00)),
              static_cast<uint8_t>(nStamps)},
             bPts ? TsTest::PtsField(static_cast<uint64_t>(nPts), bDts ? 3 : 2)
                  : std::vector<uint8_t>(),
             bDts ? TsTest::PtsField(static_cast<uint64_t>(nDts), 1) : std::vector<uint8_t>()});
    }

    void Pes(int nPid, int nStreamId, int64_t nPts, const std::vector<uint8_t>& data,
             bool bBounded = true, int64_t nDts = -1)
    {
        std::vector<uint8_t> pes =
            PesHeader(nStreamId, nPts, static_cast<int>(data.size()), bBounded, nDts);
        pes.insert(pes.end(), data.begin(), data.end());
        size_t nOff = 0;
        while (nOff < pes.size()) {
            const int n = static_cast<int>(std::min<size_t>(184, pes.size() - nOff));
            Packet(nPid, nOff == 0, pes.data() + nOff, n);
            nOff += static_cast<size_t>(n);
        }
    }

private:
    std::map<int, int> m_counter;
};

// An ADTS frame header plus payload bytes.
std::vector<uint8_t> AdtsFrame(int nRateIndex, int nChannels, int nPayload)
{
    const int nLen = nPayload + 7;
    std::vector<uint8_t> f = {0xFF,
                              0xF1,
                              static_cast<uint8_t>(0x40 | (nRateIndex << 2) | (nChannels >> 2)),
                              static_cast<uint8_t>(((nChannels & 3) << 6) | (nLen >> 11)),
                              static_cast<uint8_t>(nLen >> 3),
                              static_cast<uint8_t>(((nLen & 7) << 5) | 0x1F),
                              0xFC};
    f.insert(f.end(), static_cast<size_t>(nPayload), 0x21);
    return f;
}

// H.264 access units: SPS and PPS, an IDR slice, a P slice (with padding so
// they are not tiny).
const std::vector<uint8_t> kH264Sps = {0,    0,    0,    1,    0x67, 0x42, 0xC0, 0x1E,
                                       0xDA, 0x02, 0x80, 0xBF, 0xE5, 0xC0, 0x44};
const std::vector<uint8_t> kH264Pps = {0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
std::vector<uint8_t> H264Slice(bool bIdr)
{
    // first_mb_in_slice 0, slice_type 7 (I) or 5 (P), pic_parameter_set_id 0
    std::vector<uint8_t> s = bIdr ? std::vector<uint8_t>{0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}
                                  : std::vector<uint8_t>{0, 0, 0, 1, 0x41, 0x9A, 0x00, 0x00};
    s.insert(s.end(), 200, 0x5A);
    return s;
}

std::vector<Frame> ParseAll(const std::vector<uint8_t>& data, size_t nPiece = 1000,
                            bool bFlush = true)
{
    return TsTest::ParseAll<CTSStream>(data, nPiece, bFlush);
}

// ------------------------------------------------------------ ffmpeg files

struct FileCase {
    const char* pszName;
    std::vector<std::string> args;
    const char* pszCopyFormat; // elementary stream format of "-c copy"
    int nVideoEncode;
    int nWidth;
    int nHeight;
    int nAudioEncode; // 0: no audio
    int nSampleRate;
    int nChannels;
};

const std::vector<std::string> kVideoSrc = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25"};

std::vector<std::string> Args(std::vector<std::string> a)
{
    std::vector<std::string> out = kVideoSrc;
    out.insert(out.end(), a.begin(), a.end());
    return out;
}

const FileCase kFileCases[] = {
    {"ts_h264_aac.ts",
     Args({"-f",
           "lavfi",
           "-i",
           "sine=frequency=440:sample_rate=44100",
           "-t",
           "3",
           "-c:v",
           "libx264",
           "-g",
           "25",
           "-pix_fmt",
           "yuv420p",
           "-c:a",
           "aac",
           "-ac",
           "2",
           "-pes_payload_size",
           "0",
           "-f",
           "mpegts"}),
     "h264", ENCODE_VIDEO_H264, 320, 240, ENCODE_AUDIO_AAC, 44100, 2},
    {"ts_h265.ts",
     Args({"-t", "2", "-c:v", "libx265", "-x265-params", "log-level=error:keyint=25", "-pix_fmt",
           "yuv420p", "-f", "mpegts"}),
     "hevc", ENCODE_VIDEO_H265, 320, 240, 0, 0, 0},
    {"ts_mpeg2_mp2.ts",
     Args({"-f",
           "lavfi",
           "-i",
           "sine=frequency=440:sample_rate=48000",
           "-t",
           "3",
           "-c:v",
           "mpeg2video",
           "-q:v",
           "4",
           "-g",
           "12",
           "-c:a",
           "mp2",
           "-ac",
           "1",
           "-pes_payload_size",
           "0",
           "-f",
           "mpegts"}),
     "mpeg2video", ENCODE_VIDEO_MPEG2, 320, 240, ENCODE_AUDIO_MPEG, 48000, 1},
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.pszName;
}

class TSStreamFileTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(TSStreamFileTest, FramesMatchFfprobe)
{
    const FileCase& c = GetParam();
    const std::string path = KavroTest::makeMedia(c.pszName, c.args);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> data = KavroTest::readFile(path);
    ASSERT_FALSE(data.empty());

    const std::vector<Frame> frames = ParseAll(data, 1000);
    std::vector<Frame> video;
    std::vector<Frame> audio;
    for (const Frame& f : frames) {
        EXPECT_EQ(f.info.nStreamType, STREAM_TYPE_TS);
        EXPECT_EQ(f.info.wProgramCount, 1);
        (f.info.nFrameType == FRAME_TYPE_VIDEO ? video : audio).push_back(f);
    }

    // Video: one frame per packet, in file order, PTS in ms, key frames. The
    // packet sizes ffprobe gives may move a start code's zero byte between
    // neighbours; the joined payloads must be the elementary stream.
    const auto probeVideo = TsTest::ProbePackets(path, "v");
    ASSERT_EQ(video.size(), probeVideo.size());
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < video.size(); ++i) {
        const FrameInfo& f = video[i].info;
        SCOPED_TRACE("video frame " + std::to_string(i));
        EXPECT_EQ(f.nSequence, static_cast<int>(i + 1));
        EXPECT_NEAR(f.nTimeStamp, probeVideo[i].pts / 90.0, 1.0);
        if (probeVideo[i].key) {
            EXPECT_EQ(f.nFrameSubType, FRAME_SUBTYPE_I);
        }
        EXPECT_EQ(f.nEncodeType, c.nVideoEncode);
        EXPECT_EQ(f.nWidth, c.nWidth);
        EXPECT_EQ(f.nHeight, c.nHeight);
        EXPECT_EQ(f.nDeinterlace, 2);
        EXPECT_EQ(f.byStreamCount, 1);
        EXPECT_EQ(f.byStreamIndex, 0);
        joined.insert(joined.end(), video[i].body.begin(), video[i].body.end());
    }
    const std::string es =
        KavroTest::makeMedia(std::string(c.pszName) + ".es",
                             {"-i", path, "-map", "0:v", "-c", "copy", "-f", c.pszCopyFormat});
    EXPECT_TRUE(joined == KavroTest::readFile(es))
        << "joined video payloads differ from the elementary stream";

    if (c.nAudioEncode == 0) {
        EXPECT_TRUE(audio.empty());
        return;
    }
    const auto probeAudio = TsTest::ProbePackets(path, "a");
    ASSERT_EQ(audio.size(), probeAudio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        const FrameInfo& f = audio[i].info;
        SCOPED_TRACE("audio frame " + std::to_string(i));
        EXPECT_EQ(f.nSequence, static_cast<int>(i + 1));
        EXPECT_NEAR(f.nTimeStamp, probeAudio[i].pts / 90.0, 1.0);
        EXPECT_EQ(static_cast<int>(audio[i].body.size()), probeAudio[i].size);
        EXPECT_EQ(f.nEncodeType, c.nAudioEncode);
        EXPECT_EQ(f.nSampleRate, c.nSampleRate);
        EXPECT_EQ(f.nChannels, c.nChannels);
        EXPECT_EQ(f.nBitsPerSample, 16);
        EXPECT_EQ(f.byStreamCount, 1);
    }
}

// The frames do not depend on how the input is cut.
TEST_P(TSStreamFileTest, SameFramesWhateverThePieces)
{
    const FileCase& c = GetParam();
    const std::vector<uint8_t> data = KavroTest::readFile(KavroTest::makeMedia(c.pszName, c.args));
    ASSERT_FALSE(data.empty());
    TsTest::ExpectSameFramesWhateverThePieces(
        data, {187, 189, 4096},
        [](const std::vector<uint8_t>& d, size_t n) { return ParseAll(d, n); });
}

// Cut and damaged copies parse without crash, hang or sanitizer finding.
TEST_P(TSStreamFileTest, DamagedCopiesParse)
{
    const FileCase& c = GetParam();
    const std::vector<uint8_t> data = KavroTest::readFile(KavroTest::makeMedia(c.pszName, c.args));
    ASSERT_FALSE(data.empty());
    TsTest::ExpectDamagedCopiesParse(
        data, 12345, 12, 5000,
        [](const std::vector<uint8_t>& d, size_t n) { return ParseAll(d, n); });
}

INSTANTIATE_TEST_SUITE_P(Files, TSStreamFileTest, ::testing::ValuesIn(kFileCases),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             std::string name = info.param.pszName;
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name)
                                 if (ch == '_')
                                     ch = 'X';
                             return name;
                         });

// ------------------------------------------------------------ byte fixtures

const int kPmtPid = 0x100;
const int kVideoPid = 0x101;
const int kAudioPid = 0x102;

// The recorder's time descriptor in the PMT dates every frame, the last one
// (delivered at the end of data) too.
TEST(TSStreamTest, TimeDescriptorDatesFrames)
{
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x0F, kAudioPid}}, {0xFF, 6, 24, 5, 17, 13, 45, 30});
    w.Pes(kAudioPid, 0xC0, 90000, AdtsFrame(4, 2, 100));
    w.Pes(kAudioPid, 0xC0, 92000, AdtsFrame(4, 2, 100));
    const std::vector<Frame> frames = ParseAll(w.out);
    ASSERT_EQ(frames.size(), 2u);
    for (const Frame& f : frames) {
        const FrameDateTime& t = f.info.stDateTime;
        EXPECT_EQ(t.nYear, 2024);
        EXPECT_EQ(t.nMonth, 5);
        EXPECT_EQ(t.nDay, 17);
        EXPECT_EQ(t.nHour, 13);
        EXPECT_EQ(t.nMinute, 45);
        EXPECT_EQ(t.nSecond, 30);
        EXPECT_EQ(t.nMilliSecond, 0);
    }
    EXPECT_EQ(frames[0].info.nTimeStamp, 1000);
    EXPECT_EQ(frames[1].info.nTimeStamp, 1022);

    // Another first descriptor (or one of another length) is not a date.
    CTsWriter w2;
    w2.Pat({{1, kPmtPid}});
    w2.Pmt(kPmtPid, 1, {{0x0F, kAudioPid}},
           {0x05, 4, 'H', 'D', 'M', 'V', 0xFF, 6, 24, 5, 17, 13, 45, 30});
    w2.Pes(kAudioPid, 0xC0, 90000, AdtsFrame(4, 2, 100));
    const std::vector<Frame> frames2 = ParseAll(w2.out);
    ASSERT_EQ(frames2.size(), 1u);
    EXPECT_EQ(frames2[0].info.stDateTime.nYear, 0);
}

// stream_type to kind and codec; types below 0x80 that are not known get no
// channel, private ones become audio of unknown codec.
TEST(TSStreamTest, StreamTypesGiveKindAndCodec)
{
    const struct {
        int nType;
        bool bKnown;
        int nKind;
        int nEncode;
    } rows[] = {
        {0x02, true, FRAME_TYPE_VIDEO, ENCODE_VIDEO_MPEG2},
        {0x03, true, FRAME_TYPE_AUDIO, ENCODE_AUDIO_MPEG},
        {0x04, true, FRAME_TYPE_AUDIO, ENCODE_AUDIO_MPEG},
        {0x0F, true, FRAME_TYPE_AUDIO, ENCODE_AUDIO_AAC},
        {0x10, true, FRAME_TYPE_VIDEO, ENCODE_VIDEO_MPEG4},
        {0x1B, true, FRAME_TYPE_VIDEO, ENCODE_VIDEO_H264},
        {0x20, true, FRAME_TYPE_VIDEO, ENCODE_VIDEO_H264},
        {0x21, true, FRAME_TYPE_VIDEO, ENCODE_VIDEO_MJPEG2000},
        {0x24, true, FRAME_TYPE_VIDEO, ENCODE_VIDEO_H265},
        {0x90, true, FRAME_TYPE_AUDIO, ENCODE_AUDIO_G711A},
        {0x91, true, FRAME_TYPE_AUDIO, ENCODE_AUDIO_G711U},
        {0x92, true, FRAME_TYPE_AUDIO, ENCODE_AUDIO_MAKER92},
        {0x80, true, FRAME_TYPE_AUDIO, ENCODE_UNKNOWN},
        {0xFE, true, FRAME_TYPE_AUDIO, ENCODE_UNKNOWN},
        {0x06, true, FRAME_TYPE_AUDIO, CTsChnStream::kEncodeFromPayload},
        {0xFF, false, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("stream_type " + std::to_string(r.nType));
        int nKind = -1;
        int nEncode = -1;
        EXPECT_EQ(CTSStream::GetEncodeType(r.nType, &nKind, &nEncode), r.bKnown);
        EXPECT_EQ(nKind, r.nKind);
        EXPECT_EQ(nEncode, r.nEncode);

        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        w.Pmt(kPmtPid, 1, {{r.nType, kAudioPid}});
        w.Pes(kAudioPid, 0xC0, 9000, std::vector<uint8_t>(50, 0x11));
        CTSStream parser;
        CCollector sink;
        TsTest::Feed(parser, w.out, 1000, &sink);
        const CTsChnStream* pChannel = parser.GetChannel(kAudioPid);
        ASSERT_EQ(pChannel != nullptr, r.bKnown);
        if (pChannel != nullptr) {
            EXPECT_EQ(pChannel->GetKind(), r.nKind);
            EXPECT_EQ(pChannel->GetEncodeType(), r.nEncode);
        } else {
            EXPECT_TRUE(sink.frames.empty());
        }
    }
}

// Audio rates and channels from the frame's own header: ADTS rate index 9 is
// 12000 Hz; MPEG audio reports its header's rate and mode; G.711 is 8000 Hz.
TEST(TSStreamTest, AudioRateAndChannelsFromHeader)
{
    const struct {
        int nStreamType;
        std::vector<uint8_t> payload;
        int nRate;
        int nChannels;
        int nBits;
    } rows[] = {
        {0x0F, AdtsFrame(9, 1, 50), 12000, 1, 16},
        {0x0F, AdtsFrame(3, 6, 50), 48000, 6, 16},
        {0x0F, std::vector<uint8_t>(50, 0x00), 0, 0, 0}, // no ADTS header: not known, not made up
        {0x03, Join({{0xFF, 0xFD, 0x44, 0xC4}, std::vector<uint8_t>(40)}), 48000, 1,
         16}, // MPEG-1 II, 48 kHz, mono
        {0x03, Join({{0xFF, 0xF5, 0x80, 0x04}, std::vector<uint8_t>(40)}), 22050, 2,
         16}, // MPEG-2 II, 22.05 kHz
        {0x04, Join({{0xFF, 0xE3, 0x80, 0x44}, std::vector<uint8_t>(40)}), 11025, 2,
         16}, // MPEG-2.5 III
        {0x90, std::vector<uint8_t>(160, 0xD5), 8000, 1, 16},
        {0x91, std::vector<uint8_t>(160, 0xFF), 8000, 1, 16},
        {0x92, std::vector<uint8_t>(160, 0x00), 16000, 1, 16},
        // AC-3 (a private stream type): a codec the system does not know
        // reports no format instead of 16000 Hz mono.
        {0x81, Join({{0x0B, 0x77, 0x12, 0x34, 0x14}, std::vector<uint8_t>(100)}), 0, 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("stream_type " + std::to_string(r.nStreamType) + ", rate " +
                     std::to_string(r.nRate));
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        w.Pmt(kPmtPid, 1, {{r.nStreamType, kAudioPid}});
        w.Pes(kAudioPid, 0xC0, 9000, r.payload);
        const std::vector<Frame> frames = ParseAll(w.out);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].info.nFrameType, FRAME_TYPE_AUDIO);
        EXPECT_EQ(frames[0].info.nSampleRate, r.nRate);
        EXPECT_EQ(frames[0].info.nChannels, r.nChannels);
        EXPECT_EQ(frames[0].info.nBitsPerSample, r.nBits);
        EXPECT_TRUE(frames[0].body == r.payload);
    }
}

// A PMT before the first PAT is ignored and read when it repeats; what comes
// between the PAT and the PMT is held until the PMT names its PID.
TEST(TSStreamTest, PmtBeforePatIsIgnoredUntilItRepeats)
{
    CTsWriter w;
    w.Pmt(kPmtPid, 1, {{0x0F, kAudioPid}});
    w.Pes(kAudioPid, 0xC0, 9000, AdtsFrame(4, 2, 60)); // before the PAT: kept
    w.Pat({{1, kPmtPid}});
    w.Pes(kAudioPid, 0xC0, 18000, AdtsFrame(4, 2, 60)); // no channel yet: kept
    const std::vector<uint8_t> beforeRepeat = w.out;
    w.Pmt(kPmtPid, 1, {{0x0F, kAudioPid}});
    w.Pes(kAudioPid, 0xC0, 27000, AdtsFrame(4, 2, 60));
    w.Pes(kAudioPid, 0xC0, 36000, AdtsFrame(4, 2, 60));

    CTSStream parser;
    CCollector sink;
    TsTest::Feed(parser, beforeRepeat, 1000, &sink);
    EXPECT_EQ(parser.GetChannel(kAudioPid), nullptr);
    EXPECT_TRUE(sink.frames.empty());

    // The repeated PMT makes the channel, which gets the sound kept before it.
    const std::vector<Frame> frames = ParseAll(w.out);
    ASSERT_EQ(frames.size(), 4u);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].info.nTimeStamp, static_cast<int>(100 * (i + 1)));
        EXPECT_EQ(frames[i].info.nSequence, static_cast<int>(i + 1));
    }
}

// Some writers send PAT and PMT only with the first picture, behind the
// sound that starts before it. The packets of a PID no table names yet are
// kept (the latest CTSStream::kMaxEarlyBytes of them) and go to the channel a
// PMT makes for it, in their order; those of PIDs no PMT names, and null
// packets, give nothing.
TEST(TSStreamTest, SoundBeforeTheTablesIsKept)
{
    const int kOtherPid = 0x1F0;
    const std::vector<uint8_t> kNull(184, 0x21);
    const auto tablesAndPictures = [](CTsWriter& w, int64_t nPts) {
        w.Pat({{1, kPmtPid}});
        w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}, {0x0F, kAudioPid}});
        w.Pes(kVideoPid, 0xE0, nPts, Join({kH264Sps, kH264Pps, H264Slice(true)}), false);
        w.Pes(kAudioPid, 0xC0, nPts, AdtsFrame(3, 2, 60));
        w.Pes(kVideoPid, 0xE0, nPts + 3600, H264Slice(false), false);
    };

    // Half a second of sound (48 kHz, 1024 samples a frame) before the tables.
    CTsWriter w;
    for (int i = 0; i < 24; ++i) {
        w.Pes(kAudioPid, 0xC0, 45000 + 1920 * i, AdtsFrame(3, 2, 60));
        if (i % 8 == 0) {
            w.Pes(kOtherPid, 0xBD, 45000 + 1920 * i, AdtsFrame(3, 2, 60));
            w.Packet(CTSStream::kNullPid, false, kNull.data(), 184);
        }
    }
    tablesAndPictures(w, 90000);
    const auto ofType = [](const std::vector<Frame>& all, int nType) {
        std::vector<Frame> out;
        for (const Frame& f : all)
            if (f.info.nFrameType == nType)
                out.push_back(f);
        return out;
    };
    const std::vector<Frame> frames = ParseAll(w.out);
    const std::vector<Frame> audio = ofType(frames, FRAME_TYPE_AUDIO);
    ASSERT_EQ(audio.size(), 25u);
    for (size_t i = 0; i < 24; ++i) {
        EXPECT_EQ(audio[i].info.nPts, static_cast<int64_t>(45000 + 1920 * i)) << i;
        EXPECT_EQ(audio[i].info.nSampleRate, 48000);
    }
    EXPECT_EQ(audio[24].info.nPts, 90000);
    for (size_t i = 0; i < audio.size(); ++i)
        EXPECT_EQ(audio[i].info.nSequence, static_cast<int>(i + 1));
    EXPECT_EQ(ofType(frames, FRAME_TYPE_VIDEO).size(), 2u);

    // More than the bound before the tables: the latest packets are kept.
    const int nKept = CTSStream::kMaxEarlyBytes / CTSStream::kPacketSize;
    const int nWritten = nKept + 50;
    CTsWriter big;
    for (int i = 0; i < nWritten; ++i)
        big.Pes(kAudioPid, 0xC0, 45000 + 1920 * i, AdtsFrame(3, 2, 60));
    const int64_t nAfter = 45000 + 1920 * int64_t(nWritten);
    tablesAndPictures(big, nAfter);
    const std::vector<Frame> bigAudio = ofType(ParseAll(big.out, 65536), FRAME_TYPE_AUDIO);
    ASSERT_EQ(bigAudio.size(), static_cast<size_t>(nKept + 1));
    EXPECT_EQ(bigAudio.front().info.nPts, 45000 + 1920 * int64_t(nWritten - nKept));
    EXPECT_EQ(bigAudio[nKept - 1].info.nPts, nAfter - 1920);
    EXPECT_EQ(bigAudio.back().info.nPts, nAfter);
}

// Two programs: counts and indexes per program, program numbers, program
// count; only the program taken delivers frames.
TEST(TSStreamTest, ProgramsCountTheirStreams)
{
    CTsWriter w;
    w.Pat({{0, 0x10}, {1, kPmtPid}, {2, 0x200}}); // program 0 is the network PID
    w.Pmt(kPmtPid, 1, {{0x0F, kAudioPid}, {0x06, 0x103}, {0x0F, 0x104}, {0x1B, 0x105}});
    w.Pmt(0x200, 2, {{0x1B, 0x201}, {0x03, 0x202}});
    w.Pes(0x104, 0xC0, 9000, AdtsFrame(4, 2, 30));
    w.Pes(0x202, 0xC0, 9000, {0xFF, 0xFD, 0x44, 0xC4, 0, 0, 0, 0});
    w.Pes(0x201, 0xE0, 9000, Join({kH264Sps, kH264Pps, H264Slice(true)}), false);
    w.Pes(0x105, 0xE0, 9000, Join({kH264Sps, kH264Pps, H264Slice(true)}), false);
    const std::vector<Frame> frames = ParseAll(w.out);
    std::map<int, Frame> byProgramKind;
    for (const Frame& f : frames)
        byProgramKind[f.info.wProgramNumber * 10 + f.info.nFrameType] = f;
    ASSERT_EQ(frames.size(), 2u);
    ASSERT_EQ(byProgramKind.count(12), 1u);
    ASSERT_EQ(byProgramKind.count(11), 1u);
    const FrameInfo& a1 = byProgramKind[12].info;
    EXPECT_EQ(a1.wProgramCount, 3);
    EXPECT_EQ(a1.byStreamCount, 3); // the 0x06 entry may carry sound
    EXPECT_EQ(a1.byStreamIndex, 2);
    EXPECT_EQ(byProgramKind[11].info.byStreamCount, 1);
    EXPECT_EQ(byProgramKind[11].info.byStreamIndex, 0);
    EXPECT_EQ(byProgramKind[11].info.nEncodeType, ENCODE_VIDEO_H264);
}

// A program with two audio tracks: the sound is one of them whole, the first
// in PMT order (the later one's frames that come first wait for it); the
// other track's frames are left out, never mixed in. A first track declared
// but never sent leaves the sound whole to the next.
TEST(TSStreamTest, FirstAudioTrackIsTheSound)
{
    const std::vector<uint8_t> mp2 = {0xFF, 0xFD, 0x44, 0xC4, 0, 0, 0, 0};
    const std::vector<uint8_t> aac = AdtsFrame(3, 2, 30);
    const std::vector<uint8_t> data = {0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0};
    struct Track {
        int nType;
        std::vector<uint8_t> frame; // empty: declared, never sent
        bool bBounded;
    };
    struct Case {
        const char* pszName;
        std::vector<Track> tracks; // PMT order, after the video; written in reverse
        int nSteps;                // frames of each track
        int nIndex;                // audio index of the sound
        int nEncode;
    } const cases[] = {
        {"two MP2", {{0x04, mp2, true}, {0x04, mp2, true}}, 3, 0, ENCODE_AUDIO_MPEG},
        // The first track's first frame is whole only behind the second's.
        {"first under way", {{0x04, mp2, false}, {0x04, mp2, true}}, 3, 0, ENCODE_AUDIO_MPEG},
        // Half a second of the second track comes before the first's.
        {"first late", {{0x04, mp2, true}, {0x04, mp2, true}}, 20, 0, ENCODE_AUDIO_MPEG},
        {"AAC and MP2", {{0x0F, aac, true}, {0x03, mp2, true}}, 3, 0, ENCODE_AUDIO_AAC},
        {"MP2 and AAC", {{0x03, mp2, true}, {0x0F, aac, true}}, 3, 0, ENCODE_AUDIO_MPEG},
        {"first never sent", {{0x0F, {}, true}, {0x04, mp2, true}}, 3, 1, ENCODE_AUDIO_MPEG},
        // Past the wait (a second) the second track is the sound, none of it lost.
        {"first never sent, long", {{0x0F, {}, true}, {0x04, mp2, true}}, 60, 1, ENCODE_AUDIO_MPEG},
        {"private data first", {{0x06, data, true}, {0x04, mp2, true}}, 3, 1, ENCODE_AUDIO_MPEG},
        {"one track", {{0x04, mp2, true}}, 3, 0, ENCODE_AUDIO_MPEG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        std::vector<CTsWriter::Es> es = {{0x1B, 0x101}};
        for (size_t k = 0; k < c.tracks.size(); ++k)
            es.push_back({c.tracks[k].nType, static_cast<int>(0x110 + k)});
        w.Pmt(kPmtPid, 1, es);
        w.Pes(0x101, 0xE0, 9000, Join({kH264Sps, kH264Pps, H264Slice(true)}), false);
        const bool bLate = std::string(c.pszName) == "first late";
        const int64_t nStep = 2160;
        for (int i = 0; i < c.nSteps; ++i)
            for (size_t k = c.tracks.size(); k-- > 0;)
                if (!c.tracks[k].frame.empty() && !(bLate && k == 0))
                    w.Pes(static_cast<int>(0x110 + k), c.tracks[k].nType == 0x06 ? 0xBD : 0xC0,
                          9000 + nStep * i, c.tracks[k].frame, c.tracks[k].bBounded);
        for (int i = 0; bLate && i < c.nSteps; ++i)
            w.Pes(0x110, 0xC0, 9000 + nStep * i, c.tracks[0].frame, c.tracks[0].bBounded);
        std::vector<Frame> audio;
        for (const Frame& f : ParseAll(w.out))
            if (f.info.nFrameType == FRAME_TYPE_AUDIO)
                audio.push_back(f);
        ASSERT_EQ(audio.size(), static_cast<size_t>(c.nSteps));
        for (int i = 0; i < c.nSteps; ++i) {
            EXPECT_EQ(audio[i].info.byStreamIndex, c.nIndex) << i;
            EXPECT_EQ(audio[i].info.nEncodeType, c.nEncode) << i;
            EXPECT_EQ(audio[i].info.nPts, 9000 + nStep * i) << i;
        }
    }
}

// Several programs: the frames of one come out, the first in PAT order that
// carries video (else the first with sound), whatever order the PMTs come in
// and whichever program's frames come first.
TEST(TSStreamTest, FirstProgramWithVideoIsTaken)
{
    struct Case {
        const char* pszName;
        std::vector<int> pmtOrder; // programs whose PMT is written, in that order
        bool bVideoIn1;            // program 1 carries video too
        int nTaken;
    } const cases[] = {
        {"sound only first", {1, 2, 3}, false, 2},
        {"PMTs in reverse", {3, 2, 1}, false, 2},
        {"both with video", {2, 1, 3}, true, 1},
        // The first frame comes before program 2's PMT: taken from those read.
        {"a PMT missing", {1, 3}, false, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTsWriter w;
        w.Pat({{1, 0x100}, {2, 0x200}, {3, 0x300}});
        for (int nProgram : c.pmtOrder) {
            std::vector<CTsWriter::Es> es = {{0x0F, nProgram * 0x100 + 2}};
            if (nProgram != 1 || c.bVideoIn1)
                es.push_back({0x1B, nProgram * 0x100 + 1});
            w.Pmt(nProgram * 0x100, nProgram, es);
        }
        for (int nProgram : {3, 1, 2}) {
            w.Pes(nProgram * 0x100 + 2, 0xC0, 9000, AdtsFrame(4, 2, 30));
            w.Pes(nProgram * 0x100 + 1, 0xE0, 9000, Join({kH264Sps, kH264Pps, H264Slice(true)}),
                  false);
        }
        CTSStream parser;
        CCollector sink;
        TsTest::Feed(parser, w.out, 1000, &sink);
        EXPECT_EQ(parser.GetSelectedProgram(), c.nTaken);
        const int nKinds = c.nTaken == 1 && !c.bVideoIn1 ? 1 : 2;
        ASSERT_EQ(sink.frames.size(), static_cast<size_t>(nKinds));
        for (const Frame& f : sink.frames)
            EXPECT_EQ(f.info.wProgramNumber, c.nTaken);
    }
}

// PES private data (stream type 0x06) carries sound in some writers' files:
// ADTS or MPEG audio headers tell the codec; other private data gives no
// frame.
TEST(TSStreamTest, PrivateDataTellsItsSoundByItsHeaders)
{
    const std::vector<uint8_t> mp2 = {0xFF, 0xFD, 0x44, 0xC4, 0, 0, 0, 0};
    struct Case {
        const char* pszName;
        std::vector<uint8_t> payload;
        int nEncode; // 0: no frame
        int nRate;
    } const cases[] = {
        {"ADTS", AdtsFrame(3, 2, 60), ENCODE_AUDIO_AAC, 48000},
        {"MPEG audio", mp2, ENCODE_AUDIO_MPEG, 48000},
        {"teletext-like data", std::vector<uint8_t>(60, 0x10), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        w.Pmt(kPmtPid, 1, {{0x06, kAudioPid}});
        w.Pes(kAudioPid, 0xC0, 9000, c.payload);
        w.Pes(kAudioPid, 0xC0, 18000, c.payload);
        CTSStream parser;
        CCollector sink;
        TsTest::Feed(parser, w.out, 1000, &sink);
        ASSERT_EQ(sink.frames.size(), c.nEncode != 0 ? 2u : 0u);
        for (const Frame& f : sink.frames) {
            EXPECT_EQ(f.info.nFrameType, FRAME_TYPE_AUDIO);
            EXPECT_EQ(f.info.nEncodeType, c.nEncode);
            EXPECT_EQ(f.info.nSampleRate, c.nRate);
        }
        EXPECT_EQ(parser.GetChannel(kAudioPid)->GetEncodeType(),
                  c.nEncode != 0 ? c.nEncode : int(CTsChnStream::kEncodeFromPayload));
    }
}

namespace {

// Six H.264 pictures and six AAC frames in 188-byte packets.
std::vector<uint8_t> SixPicturesWithSound()
{
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}, {0x0F, kAudioPid}});
    for (int i = 0; i < 6; ++i) {
        w.Pes(kVideoPid, 0xE0, 90000 + 3600 * i,
              i == 0 ? Join({kH264Sps, kH264Pps, H264Slice(true)}) : H264Slice(false), false);
        w.Pes(kAudioPid, 0xC0, 90000 + 3600 * i, AdtsFrame(4, 2, 100 + i));
    }
    return w.out;
}

} // namespace

// Packets of 192 bytes (a time code before each) and 204 bytes (parity behind
// each): the size comes from the spacing of the sync bytes and every packet is
// read as in a 188-byte stream, whatever the pieces and even when every time
// code begins with a sync byte.
TEST(TSStreamTest, PacketSizeFromSyncSpacing)
{
    const std::vector<uint8_t> ts = SixPicturesWithSound();
    const std::vector<Frame> expected = ParseAll(ts);
    ASSERT_EQ(expected.size(), 12u);
    struct Case {
        int nStride;
        uint8_t byFill; // of the time code or the parity bytes
    } const cases[] = {{192, 0x00}, {192, 0x47}, {204, 0x47}, {204, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nStride << " bytes, filled with " << int(c.byFill));
        std::vector<uint8_t> data;
        for (size_t nOff = 0; nOff < ts.size(); nOff += 188) {
            const std::vector<uint8_t> extra(static_cast<size_t>(c.nStride - 188), c.byFill);
            if (c.nStride == 192)
                data.insert(data.end(), extra.begin(), extra.end());
            data.insert(data.end(), ts.begin() + static_cast<long>(nOff),
                        ts.begin() + static_cast<long>(nOff) + 188);
            if (c.nStride == 204)
                data.insert(data.end(), extra.begin(), extra.end());
        }
        for (size_t nPiece : {size_t(100), size_t(1000), data.size()}) {
            CTSStream parser;
            CCollector sink;
            TsTest::Feed(parser, data, nPiece, &sink);
            EXPECT_EQ(parser.GetPacketStride(), c.nStride);
            ASSERT_EQ(sink.frames.size(), expected.size()) << nPiece;
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(sink.frames[i].info.nFrameType, expected[i].info.nFrameType);
                EXPECT_EQ(sink.frames[i].info.nTimeStamp, expected[i].info.nTimeStamp);
                EXPECT_TRUE(sink.frames[i].body == expected[i].body) << i;
            }
        }
    }
}

// H.264: parameter sets in a PES of their own join the next picture; the
// stream states no rate here, so it comes from PTS steps (3000 ticks: 30);
// the frame ends when the next PES of the PID starts, the last one at the end
// of data.
TEST(TSStreamTest, H264FramesFromPes)
{
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}});
    w.Pes(kVideoPid, 0xE0, 90000, Join({kH264Sps, kH264Pps}), false);
    w.Pes(kVideoPid, 0xE0, 93000, H264Slice(true), false);
    w.Pes(kVideoPid, 0xE0, 96000, H264Slice(false), false);
    w.Pes(kVideoPid, 0xE0, 99000, H264Slice(false), false);
    const std::vector<Frame> frames = ParseAll(w.out);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_TRUE(frames[0].body == Join({kH264Sps, kH264Pps, H264Slice(true)}));
    EXPECT_EQ(frames[0].info.nFrameSubType, FRAME_SUBTYPE_I);
    // The PES of the parameter sets opened the access unit: its stamp dates it.
    EXPECT_EQ(frames[0].info.nTimeStamp, 1000);
    EXPECT_EQ(frames[1].info.nFrameSubType, FRAME_SUBTYPE_P);
    EXPECT_EQ(frames[1].info.nTimeStamp, 1066);
    EXPECT_EQ(frames[2].info.nTimeStamp, 1100);
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].info.nSequence, static_cast<int>(i + 1));
        EXPECT_EQ(frames[i].info.nFrameRate, 30);
        EXPECT_EQ(frames[i].info.nEncodeType, ENCODE_VIDEO_H264);
        EXPECT_EQ(frames[i].info.nFrameType, FRAME_TYPE_VIDEO);
    }
    // Without Flush the last frame is still pending.
    EXPECT_EQ(ParseAll(w.out, 1000, false).size(), 2u);
}

// Writers that give each NAL unit a PES of its own stamp the access unit on
// its first PES (an AUD, a parameter set or the first slice) and the later
// ones with the decode time, or not at all: a picture is dated by the PES that
// opened its access unit; one opened without a stamp takes the first stamp
// behind it.
TEST(TSStreamTest, AccessUnitTakesTheStampsOfItsFirstPes)
{
    enum Later { kDecodeTime, kNone };
    struct Case {
        const char* pszName;
        bool bHevc;
        bool bAud;           // an AUD opens each access unit, else its first unit does
        bool bOpenerStamped; // else the slice carries the unit's stamps
        Later later;         // stamps on the PES after the opening one
    } const cases[] = {
        {"H.264, AUD, later PES at the decode time", false, true, true, kDecodeTime},
        {"H.264, parameter sets or slice first, later PES unstamped", false, false, true, kNone},
        {"H.265, AUD, later PES unstamped", true, true, true, kNone},
        {"H.265, AUD, later PES at the decode time", true, true, true, kDecodeTime},
        {"H.264, unstamped AUD, the slice stamped", false, true, false, kNone},
    };
    const std::vector<uint8_t> h264Aud = {0, 0, 0, 1, 0x09, 0xF0};
    const std::vector<uint8_t> hevcAud = {0, 0, 0, 1, 0x46, 0x01, 0x50};
    const std::vector<uint8_t> hevcSei = {0, 0, 0, 1, 0x4E, 0x01, 0x05, 0x01, 0x00, 0x80};
    const auto hevcSlice = [](bool bIdr) {
        std::vector<uint8_t> s = {0, 0, 0, 1, static_cast<uint8_t>(bIdr ? 0x26 : 0x02), 0x01, 0xAF};
        s.insert(s.end(), 200, 0x5A);
        return s;
    };
    // I P B B in decode order, one picture every 3600 ticks.
    const struct {
        int64_t nPts;
        int64_t nDts;
    } units[] = {{97200, 90000}, {108000, 93600}, {100800, 97200}, {104400, 100800}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        w.Pmt(kPmtPid, 1, {{c.bHevc ? 0x24 : 0x1B, kVideoPid}});
        for (size_t k = 0; k < 4; ++k) {
            std::vector<std::vector<uint8_t>> nals;
            if (c.bAud)
                nals.push_back(c.bHevc ? hevcAud : h264Aud);
            if (k == 0 && !c.bHevc) {
                nals.push_back(kH264Sps);
                nals.push_back(kH264Pps);
            }
            if (c.bHevc)
                nals.push_back(hevcSei);
            nals.push_back(c.bHevc ? hevcSlice(k == 0) : H264Slice(k == 0));
            for (size_t n = 0; n < nals.size(); ++n) {
                const bool bStamped = c.bOpenerStamped ? n == 0 : n + 1 == nals.size();
                if (bStamped)
                    w.Pes(kVideoPid, 0xE0, units[k].nPts, nals[n], false, units[k].nDts);
                else if (c.later == kDecodeTime && n > 0)
                    w.Pes(kVideoPid, 0xE0, units[k].nDts, nals[n], false);
                else
                    w.Pes(kVideoPid, 0xE0, -1, nals[n], false);
            }
        }
        const std::vector<Frame> frames = ParseAll(w.out);
        ASSERT_EQ(frames.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            const FrameInfo& f = frames[k].info;
            EXPECT_EQ(f.nTimeFlags, FRAME_TIME_PTS | FRAME_TIME_DTS);
            EXPECT_EQ(f.nPts, units[k].nPts);
            EXPECT_EQ(f.nDts, units[k].nDts);
            EXPECT_EQ(f.nTimeStamp, static_cast<int>(units[k].nPts / 90));
        }
    }
}

// MPEG-2 keeps the rate of its sequence header (25) whatever the PTS steps
// (1800 ticks would be 50).
TEST(TSStreamTest, Mpeg2KeepsItsOwnRate)
{
    // Sequence header (320x240, 25 Hz), extensions, GOP, I picture, slice.
    std::vector<uint8_t> first = {0x00, 0x00, 0x01, 0xB3, 0x14, 0x00, 0xF0, 0x23, 0xFF, 0xFF, 0xE0,
                                  0x18, 0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00,
                                  0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40, 0x00, 0x00, 0x01,
                                  0x00, 0x00, 0x0F, 0xFF, 0xF8, 0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF,
                                  0xF3, 0x41, 0x80, 0x00, 0x00, 0x01, 0x01, 0x23};
    first.resize(400, 0x5A);
    // P picture with its coding extension, slice.
    std::vector<uint8_t> second = {0x00, 0x00, 0x01, 0x00, 0x00, 0x57, 0xFF, 0xFB,
                                   0x80, 0x00, 0x00, 0x01, 0xB5, 0x81, 0x1F, 0xF3,
                                   0x41, 0x80, 0x00, 0x00, 0x01, 0x01, 0x22};
    second.resize(300, 0x5A);
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x02, kVideoPid}});
    w.Pes(kVideoPid, 0xE0, 90000, first, false);
    w.Pes(kVideoPid, 0xE0, 91800, second, false);
    w.Pes(kVideoPid, 0xE0, 93600, second, false);
    const std::vector<Frame> frames = ParseAll(w.out);
    ASSERT_EQ(frames.size(), 3u);
    const int kinds[] = {FRAME_SUBTYPE_I, FRAME_SUBTYPE_P, FRAME_SUBTYPE_P};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].info.nEncodeType, ENCODE_VIDEO_MPEG2);
        EXPECT_EQ(frames[i].info.nFrameSubType, kinds[i]);
        EXPECT_EQ(frames[i].info.nFrameRate, 25);
        EXPECT_EQ(frames[i].info.nWidth, 320);
        EXPECT_EQ(frames[i].info.nHeight, 240);
    }
}

// At the end of data every channel delivers what it holds, whichever PID came
// last; a channel that holds nothing delivers nothing.
TEST(TSStreamTest, FlushDeliversEveryChannel)
{
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}, {0x0F, kAudioPid}, {0x0F, 0x103}});
    w.Pes(kVideoPid, 0xE0, 90000, Join({kH264Sps, kH264Pps, H264Slice(true)}), false);
    w.Pes(kAudioPid, 0xC0, 90000, AdtsFrame(4, 2, 300));
    w.Pes(kAudioPid, 0xC0, 91920, AdtsFrame(4, 2, 300));
    CTSStream parser;
    CCollector sink;
    TsTest::Feed(parser, w.out, 1000, &sink);
    ASSERT_EQ(sink.frames.size(), 3u);
    EXPECT_EQ(sink.OfType(FRAME_TYPE_VIDEO).size(), 1u);
    EXPECT_EQ(sink.OfType(FRAME_TYPE_AUDIO).size(), 2u);
    EXPECT_EQ(sink.OfType(FRAME_TYPE_VIDEO)[0].info.nTimeStamp, 1000);
    EXPECT_EQ(sink.OfType(FRAME_TYPE_AUDIO)[1].info.nTimeStamp, 1021);
    EXPECT_EQ(sink.OfType(FRAME_TYPE_VIDEO)[0].info.nFrameSubType, FRAME_SUBTYPE_I);

    // A second flush has nothing left.
    CLogicData logic;
    logic.Init();
    CCollector again;
    EXPECT_EQ(parser.Flush(&logic, &again), 0);
    EXPECT_TRUE(again.frames.empty());
    EXPECT_EQ(parser.Flush(nullptr, &again), PARSER_ERR_PARAM);
}

// Damaged packet sequences: a short packet is skipped by resynchronising on
// two sync bytes a packet apart; a packet whose successor is damaged beyond
// that is taken only when its PID is known and its counter follows.
TEST(TSStreamTest, ResyncAndContinuity)
{
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x0F, kAudioPid}});
    w.Pes(kAudioPid, 0xC0, 9000, AdtsFrame(4, 2, 100));
    w.Pes(kAudioPid, 0xC0, 18000, AdtsFrame(4, 2, 100));
    const long nCut = static_cast<long>(w.out.size());
    w.Pes(kAudioPid, 0xC0, 27000, AdtsFrame(4, 2, 100));
    w.Pes(kAudioPid, 0xC0, 36000, AdtsFrame(4, 2, 100));
    auto times = [](const std::vector<Frame>& frames) {
        std::vector<int> out;
        for (const Frame& f : frames)
            out.push_back(f.info.nTimeStamp);
        return out;
    };

    // The third PES's packet cut short: it is lost, the stream goes on.
    std::vector<uint8_t> shortened = w.out;
    shortened.erase(shortened.begin() + nCut + 100, shortened.begin() + nCut + 188);
    for (size_t nPiece : {size_t(1000), shortened.size()})
        EXPECT_EQ(times(ParseAll(shortened, nPiece)), (std::vector<int>{100, 200, 400}));

    // The packet behind the second PES is wiped: no sync pair follows the
    // second PES's packet, which is still taken because its PID is known and
    // its counter follows.
    std::vector<uint8_t> wiped = w.out;
    std::fill(wiped.begin() + nCut, wiped.begin() + nCut + 188, 0x00);
    EXPECT_EQ(times(ParseAll(wiped)), (std::vector<int>{100, 200, 400}));

    // The same with a counter that does not follow: that packet is lost.
    std::vector<uint8_t> jumped = wiped;
    jumped[nCut - 188 + 3] = static_cast<uint8_t>((jumped[nCut - 188 + 3] & 0xF0) | 0x09);
    EXPECT_EQ(times(ParseAll(jumped)), (std::vector<int>{100, 400}));

    // A first packet with a damaged successor has no known PID: lost.
    CTsWriter w2;
    w2.Pes(kAudioPid, 0xC0, 9000, AdtsFrame(4, 2, 100));
    std::vector<uint8_t> lone = Join({w2.out, std::vector<uint8_t>(188, 0x00), w.out});
    EXPECT_EQ(times(ParseAll(lone)), (std::vector<int>{100, 200, 300, 400}));
}

// PSI state is built only from whole sections whose CRC_32 checks: damaged
// lengths or bytes create no programs and no channels, and a damaged PES
// header gives no frame.
TEST(TSStreamTest, DamagedSectionsCreateNothing)
{
    struct Damage {
        const char* pszName;
        int nPacket; // 0 PAT, 1 PMT
        int nOffset; // in the packet
        uint8_t byValue;
    };
    const Damage damages[] = {
        {"PAT section_length beyond the packet", 0, 5 + 1, 0xBF},
        {"PAT entry byte changed", 0, 5 + 9, 0x55},
        {"PAT CRC byte changed", 0, 5 + 15, 0x00},
        {"PMT program_info_length 0xFFF", 1, 5 + 10, 0xFF},
        {"PMT section_length beyond the packet", 1, 5 + 2, 0xFF},
        {"PMT stream PID changed", 1, 5 + 14, 0x33},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.pszName);
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        w.Pmt(kPmtPid, 1, {{0x0F, kAudioPid}});
        w.out[static_cast<size_t>(d.nPacket * 188 + d.nOffset)] = d.byValue;
        w.Pes(kAudioPid, 0xC0, 9000, AdtsFrame(4, 2, 20));
        CTSStream parser;
        CCollector sink;
        TsTest::Feed(parser, w.out, 1000, &sink);
        EXPECT_EQ(parser.GetProgramCount(), d.nPacket == 0 ? 0 : 1);
        EXPECT_EQ(parser.GetChannel(kAudioPid), nullptr);
        EXPECT_TRUE(sink.frames.empty());
    }

    // A PES header beyond the packet gives nothing; the sections are fine.
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x0F, kAudioPid}});
    const std::vector<uint8_t> frame = AdtsFrame(4, 2, 20);
    w.Pes(kAudioPid, 0xC0, 9000, frame);
    const int nPesLen = 14 + static_cast<int>(frame.size());
    w.out[w.out.size() - static_cast<size_t>(nPesLen) + 8] = 0xF0;
    CTSStream parser;
    CCollector sink;
    TsTest::Feed(parser, w.out, 1000, &sink);
    EXPECT_EQ(parser.GetProgramCount(), 1);
    EXPECT_NE(parser.GetChannel(kAudioPid), nullptr);
    EXPECT_TRUE(sink.frames.empty());
}

// A PES header longer than the first packet's payload: the rest of the
// header is skipped in the next packet.
TEST(TSStreamTest, PesHeaderRunningIntoNextPacket)
{
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x0F, kAudioPid}});
    // PES_header_data_length 200: the PTS 0 and 195 stuffing bytes.
    std::vector<uint8_t> pes = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x00, 0x80,
                                0x80, 200,  0x21, 0x00, 0x01, 0x00, 0x01};
    pes.insert(pes.end(), 195, 0xFF);
    const std::vector<uint8_t> frame = AdtsFrame(4, 2, 50);
    pes.insert(pes.end(), frame.begin(), frame.end());
    w.Packet(kAudioPid, true, pes.data(), 184);
    w.Packet(kAudioPid, false, pes.data() + 184, static_cast<int>(pes.size()) - 184);
    const std::vector<Frame> frames = ParseAll(w.out);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].body == frame);
}

// A frame that never finds its end or its picture is dropped at 16 MiB
// instead of growing without limit; the next PES starts afresh.
TEST(TSStreamTest, OverlongFrameIsDropped)
{
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}});
    w.Pes(kVideoPid, 0xE0, 9000, Join({kH264Sps, kH264Pps}), false);
    const std::vector<uint8_t> zeros(184, 0x00);
    const int nPackets = CTsChnStream::kMaxFrameBytes / 184 + 10;
    w.out.reserve(w.out.size() + static_cast<size_t>(nPackets + 10) * 188);
    for (int i = 0; i < nPackets; ++i)
        w.Packet(kVideoPid, false, zeros.data(), 184);
    const std::vector<uint8_t> idr = H264Slice(true);
    w.Pes(kVideoPid, 0xE0, 18000, idr, false);
    const std::vector<Frame> frames = ParseAll(w.out, 1 << 20);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].body == idr);
    EXPECT_EQ(frames[0].info.nTimeStamp, 200);
}

// A later PMT that changes the kind of a PID: the picture gathered before it
// goes out as video, what follows as sound.
TEST(TSStreamTest, PmtUpdateChangesTheChannel)
{
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}});
    w.Pes(kVideoPid, 0xE0, 9000, Join({kH264Sps, kH264Pps, H264Slice(true)}), false);
    w.Pmt(kPmtPid, 1, {{0x0F, kVideoPid}});
    w.Pes(kVideoPid, 0xC0, 18000, AdtsFrame(3, 1, 40));
    CTSStream parser;
    CCollector sink;
    TsTest::Feed(parser, w.out, 1000, &sink);
    ASSERT_EQ(sink.frames.size(), 2u);
    EXPECT_EQ(sink.frames[0].info.nFrameType, FRAME_TYPE_VIDEO);
    EXPECT_EQ(sink.frames[0].info.nEncodeType, ENCODE_VIDEO_H264);
    EXPECT_EQ(sink.frames[1].info.nFrameType, FRAME_TYPE_AUDIO);
    EXPECT_EQ(sink.frames[1].info.nSampleRate, 48000);
    ASSERT_NE(parser.GetChannel(kVideoPid), nullptr);
    EXPECT_EQ(parser.GetChannel(kVideoPid)->GetKind(), FRAME_TYPE_AUDIO);
}

// A camera's firmware switch raises the PMT version and names a new codec on
// the same PID: every frame before the table keeps its codec (the last one
// too, also when the table comes between the packets of its PES) and the
// frames behind it take the new one.
TEST(TSStreamTest, PmtVersionChangeSwitchesTheCodecAtTheNextPes)
{
    const std::vector<uint8_t> hevcVps = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF};
    const auto hevcSlice = [](bool bIdr) {
        std::vector<uint8_t> s = {0, 0, 0, 1, static_cast<uint8_t>(bIdr ? 0x26 : 0x02), 0x01, 0xAF};
        s.insert(s.end(), 200, 0x5A);
        return s;
    };
    // One whole MPEG-1 layer II frame: 128 kbit/s at 48 kHz, 384 bytes.
    const std::vector<uint8_t> mp2 = Join({{0xFF, 0xFD, 0x84, 0xC4}, std::vector<uint8_t>(380)});
    struct Unit {
        int nStreamId;
        std::vector<uint8_t> data;
        int nEncode; // the codec the frame must come out with
    };
    struct Case {
        const char* pszName;
        int nPid;
        int nOldType;
        int nNewType;
        std::vector<Unit> before;
        std::vector<Unit> after;
        bool bTableInsideLastPes; // the table between the packets of the last PES before it
    };
    const std::vector<uint8_t> bigP = Join({H264Slice(false), std::vector<uint8_t>(600, 0x5A)});
    const Case cases[] = {
        {"H.264 to H.265",
         kVideoPid,
         0x1B,
         0x24,
         {{0xE0, Join({kH264Sps, kH264Pps, H264Slice(true)}), ENCODE_VIDEO_H264},
          {0xE0, H264Slice(false), ENCODE_VIDEO_H264}},
         {{0xE0, Join({hevcVps, hevcSlice(true)}), ENCODE_VIDEO_H265},
          {0xE0, hevcSlice(false), ENCODE_VIDEO_H265}},
         false},
        {"H.264 to H.265, table inside the last H.264 PES",
         kVideoPid,
         0x1B,
         0x24,
         {{0xE0, Join({kH264Sps, kH264Pps, H264Slice(true)}), ENCODE_VIDEO_H264},
          {0xE0, bigP, ENCODE_VIDEO_H264}},
         {{0xE0, Join({hevcVps, hevcSlice(true)}), ENCODE_VIDEO_H265},
          {0xE0, hevcSlice(false), ENCODE_VIDEO_H265}},
         true},
        {"MPEG audio to AAC",
         kAudioPid,
         0x03,
         0x0F,
         {{0xC0, mp2, ENCODE_AUDIO_MPEG}, {0xC0, mp2, ENCODE_AUDIO_MPEG}},
         {{0xC0, AdtsFrame(8, 1, 40), ENCODE_AUDIO_AAC},
          {0xC0, AdtsFrame(8, 1, 40), ENCODE_AUDIO_AAC}},
         true},
    };
    const auto pmt = [](CTsWriter& w, int nVersion, int nType, int nPid) {
        w.Pmt(kPmtPid, 1, {{nType, nPid}}, {}, nVersion, nPid);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const bool bVideo = c.nPid == kVideoPid;
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        pmt(w, 0, c.nOldType, c.nPid);
        int64_t nPts = 9000;
        for (size_t k = 0; k < c.before.size(); ++k, nPts += 3600) {
            const Unit& u = c.before[k];
            if (k + 1 < c.before.size() || !c.bTableInsideLastPes) {
                w.Pes(c.nPid, u.nStreamId, nPts, u.data, !bVideo);
                continue;
            }
            std::vector<uint8_t> pes = Join(
                {CTsWriter::PesHeader(u.nStreamId, nPts, static_cast<int>(u.data.size()), !bVideo),
                 u.data});
            ASSERT_GT(pes.size(), 184u);
            w.Packet(c.nPid, true, pes.data(), 184);
            pmt(w, 1, c.nNewType, c.nPid);
            for (size_t nOff = 184; nOff < pes.size(); nOff += 184)
                w.Packet(c.nPid, false, pes.data() + nOff,
                         static_cast<int>(std::min<size_t>(184, pes.size() - nOff)));
        }
        if (!c.bTableInsideLastPes)
            pmt(w, 1, c.nNewType, c.nPid);
        for (const Unit& u : c.after) {
            w.Pes(c.nPid, u.nStreamId, nPts, u.data, !bVideo);
            nPts += 3600;
        }
        std::vector<Unit> units = c.before;
        units.insert(units.end(), c.after.begin(), c.after.end());
        const std::vector<Frame> frames = ParseAll(w.out);
        ASSERT_EQ(frames.size(), units.size());
        for (size_t k = 0; k < units.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(frames[k].info.nFrameType, bVideo ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO);
            EXPECT_EQ(frames[k].info.nEncodeType, units[k].nEncode);
            EXPECT_TRUE(frames[k].body == units[k].data);
            EXPECT_EQ(frames[k].info.nTimeStamp, static_cast<int>((9000 + 3600 * k) / 90));
        }
    }
}

// A new PMT version ends what came before it: a whole sound PES gathered
// before the table goes out ahead of the pictures the new version brings,
// not behind them when the next sound PES starts.
TEST(TSStreamTest, PmtVersionChangeDeliversWholeSoundFirst)
{
    const std::vector<uint8_t> mp2 = Join({{0xFF, 0xFD, 0x84, 0xC4}, std::vector<uint8_t>(380)});
    const auto hevcIdr = [] {
        std::vector<uint8_t> s = {0, 0, 0, 1, 0x26, 0x01, 0xAF};
        s.insert(s.end(), 200, 0x5A);
        return s;
    }();
    const auto pmt = [](CTsWriter& w, int nVersion, int nVideoType) {
        // Program 1, PCR on the video PID; the video, then MPEG audio.
        w.Pmt(kPmtPid, 1, {{nVideoType, kVideoPid}, {0x03, kAudioPid}}, {}, nVersion, kVideoPid);
    };
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    pmt(w, 0, 0x1B);
    w.Pes(kVideoPid, 0xE0, 9000, Join({kH264Sps, kH264Pps, H264Slice(true)}), false);
    w.Pes(kAudioPid, 0xC0, 9000, mp2);
    pmt(w, 1, 0x24);
    w.Pes(kVideoPid, 0xE0, 12600, hevcIdr, false);
    w.Pes(kVideoPid, 0xE0, 16200, hevcIdr, false);
    w.Pes(kAudioPid, 0xC0, 12600, mp2);
    const std::vector<Frame> frames = ParseAll(w.out);
    int nSound = -1;
    int nHevc = -1;
    for (size_t k = 0; k < frames.size(); ++k) {
        const FrameInfo& f = frames[k].info;
        if (nSound < 0 && f.nFrameType == FRAME_TYPE_AUDIO)
            nSound = static_cast<int>(k);
        if (nHevc < 0 && f.nEncodeType == ENCODE_VIDEO_H265)
            nHevc = static_cast<int>(k);
    }
    ASSERT_GE(nSound, 0);
    ASSERT_GE(nHevc, 0);
    EXPECT_EQ(frames[static_cast<size_t>(nSound)].info.nTimeStamp, 100);
    EXPECT_LT(nSound, nHevc);
    EXPECT_EQ(frames.size(), 5u);
}

// Small pieces of the parser's interface.
TEST(TSStreamTest, InterfacePieces)
{
    CTSStream parser;
    EXPECT_EQ(parser.GetStreamType(), STREAM_TYPE_TS);
    EXPECT_TRUE(parser.IsStartCode(0x47001234));
    EXPECT_FALSE(parser.IsStartCode(0x00004712));
    EXPECT_TRUE(parser.IsSyncCode(0x47FFFFFF));
    CCollector sink;
    EXPECT_EQ(parser.ParseData(nullptr, &sink), PARSER_ERR_PARAM);
    EXPECT_EQ(parser.OnTsPacket(nullptr), -1);
    FrameInfo bad;
    std::memset(&bad, 0, sizeof(bad));
    bad.nParseState = PARSE_STATE_BAD_HEADER;
    EXPECT_EQ(parser.OnTsPacket(&bad), -1);

    // Sync after: the byte at pos + len, or true when it is not there.
    std::vector<uint8_t> bytes(200, 0);
    bytes[188] = 0x47;
    CLogicData logic;
    logic.Init();
    logic.SetData(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_TRUE(CTSStream::IsSyncAfter(&logic, 0, 188));
    EXPECT_FALSE(CTSStream::IsSyncAfter(&logic, 1, 188));
    EXPECT_TRUE(CTSStream::IsSyncAfter(&logic, 10, 188));

    // Payload by adaptation_field_control.
    uint8_t packet[188] = {0x47, 0x01, 0x01, 0x10};
    const uint8_t* pPayload = nullptr;
    int nLen = 0;
    EXPECT_TRUE(CTsChnStream::GetPacketPayload(packet, &pPayload, &nLen));
    EXPECT_EQ(nLen, 184);
    packet[3] = 0x30;
    packet[4] = 10;
    EXPECT_TRUE(CTsChnStream::GetPacketPayload(packet, &pPayload, &nLen));
    EXPECT_EQ(pPayload, packet + 15);
    EXPECT_EQ(nLen, 173);
    packet[4] = 183;
    EXPECT_FALSE(CTsChnStream::GetPacketPayload(packet, &pPayload, &nLen));
    packet[3] = 0x20;
    EXPECT_FALSE(CTsChnStream::GetPacketPayload(packet, &pPayload, &nLen));

    // A channel refuses another PID's packet and packets of the wrong size.
    CTsChnStream channel(1, 0x101, 0);
    ASSERT_EQ(channel.Init(FRAME_TYPE_AUDIO, ENCODE_AUDIO_AAC, &sink), 0);
    EXPECT_EQ(channel.InputPacket(0x102, packet, 188, nullptr), PARSER_ERR_PARAM);
    EXPECT_EQ(channel.InputPacket(0x101, packet, 187, nullptr), PARSER_ERR_PARAM);
    EXPECT_EQ(channel.InputPacket(0x101, nullptr, 188, nullptr), PARSER_ERR_PARAM);
}

// ------------------------------------------------------------ mended faults

// A PTS above 2^32 kept only its low 32 bits: a stream shifted by 50000 s
// gave 2279541 ms instead of 50001400 ms.
TEST(TSStreamTest, PtsAbove2Pow32KeepsItsTopBit)
{
    const std::string path =
        KavroTest::makeMedia("ts_offset_50000_pes.ts", Args({"-f",
                                                             "lavfi",
                                                             "-i",
                                                             "sine=frequency=440:sample_rate=48000",
                                                             "-t",
                                                             "1",
                                                             "-c:v",
                                                             "libx264",
                                                             "-preset",
                                                             "veryfast",
                                                             "-pix_fmt",
                                                             "yuv420p",
                                                             "-c:a",
                                                             "aac",
                                                             "-output_ts_offset",
                                                             "50000",
                                                             "-pes_payload_size",
                                                             "0",
                                                             "-f",
                                                             "mpegts"}));
    ASSERT_FALSE(path.empty());
    const std::vector<Frame> frames = ParseAll(KavroTest::readFile(path), 4096);
    for (const char* kind : {"v", "a"}) {
        SCOPED_TRACE(kind);
        const int nType = kind[0] == 'v' ? FRAME_TYPE_VIDEO : FRAME_TYPE_AUDIO;
        std::vector<Frame> ours;
        for (const Frame& f : frames)
            if (f.info.nFrameType == nType)
                ours.push_back(f);
        const auto probe = TsTest::ProbePackets(path, kind);
        ASSERT_EQ(ours.size(), probe.size());
        ASSERT_FALSE(ours.empty());
        EXPECT_GT(probe[0].pts, int64_t(1) << 32);
        for (size_t i = 0; i < ours.size(); ++i)
            EXPECT_NEAR(ours[i].info.nTimeStamp, probe[i].pts / 90.0, 1.0) << "frame " << i;
    }
}

// Across the 2^33 wrap of the PTS (26.5 hours) the time in ms keeps
// increasing instead of falling back to 0.
TEST(TSStreamTest, TimeKeepsIncreasingAcrossThePtsWrap)
{
    const int64_t kWrap = int64_t(1) << 33;
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x0F, kAudioPid}});
    const int64_t pts[] = {kWrap - 5760, kWrap - 1920, 1920, 5760};
    for (int64_t v : pts)
        w.Pes(kAudioPid, 0xC0, v, AdtsFrame(3, 2, 50));
    const std::vector<Frame> frames = ParseAll(w.out);
    ASSERT_EQ(frames.size(), 4u);
    const int64_t expected[] = {kWrap - 5760, kWrap - 1920, kWrap + 1920, kWrap + 5760};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(frames[i].info.nTimeStamp, expected[i] / 90) << i;
}

std::vector<uint8_t> Mpeg2SequenceStart(int nRateCode);
std::vector<uint8_t> Mpeg2Picture(int nTemporalRef, int nType, int nStructure, size_t nBytes);

// The stamps of both streams of a program lie on one line: sound stamped
// just below 2^33 beside pictures stamped just above 0 is a little earlier,
// whichever stream's packet comes first (the sound was 26.5 hours late when
// the picture came first, and the picture's ms time 26.5 hours early when the
// sound did), and both go on forward through the wrap. MPEG-2 pictures, cut
// by their start codes, take their ms time from the same line.
TEST(TSStreamTest, SoundAndPicturesShareOneLineAcrossTheWrap)
{
    const int64_t kWrap = int64_t(1) << 33;
    struct Video {
        const char* pszName;
        int nStreamType;
        std::function<std::vector<uint8_t>(int)> picture; // the k-th, in one PES
    };
    const Video videos[] = {
        {"H.264", 0x1B,
         [](int k) {
             return k == 0 ? Join({kH264Sps, kH264Pps, H264Slice(true)}) : H264Slice(false);
         }},
        {"MPEG-2", 0x02,
         [](int k) {
             return Join({k == 0 ? Mpeg2SequenceStart(3) : std::vector<uint8_t>(),
                          Mpeg2Picture(k, k == 0 ? 1 : 2, 3, 200)});
         }},
    };
    std::vector<std::pair<const Video*, TsTest::WrapCase>> rows;
    for (const Video& v : videos)
        for (const TsTest::WrapCase& c : TsTest::SoundAndPictureWrapCases())
            rows.push_back({&v, c});
    for (const auto& row : rows) {
        const Video& v = *row.first;
        const TsTest::WrapCase& c = row.second;
        SCOPED_TRACE(std::string(v.pszName) + ": " + c.name);
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        w.Pmt(kPmtPid, 1, {{v.nStreamType, kVideoPid}, {0x0F, kAudioPid}});
        const int kCount = 6;
        for (int k = 0; k < kCount; ++k) {
            // Two AAC frames of 1920 ticks to a PES.
            const int64_t nSound = (c.nSound + 3840 * k) % kWrap;
            const std::vector<uint8_t> sound = Join({AdtsFrame(3, 2, 50), AdtsFrame(3, 2, 50)});
            if (c.bSoundFirst)
                w.Pes(kAudioPid, 0xC0, nSound, sound);
            w.Pes(kVideoPid, 0xE0, (c.nPicture + 3600 * k) % kWrap, v.picture(k), false);
            if (!c.bSoundFirst)
                w.Pes(kAudioPid, 0xC0, nSound, sound);
        }
        const std::vector<Frame> frames = ParseAll(w.out);
        std::vector<Frame> video;
        std::vector<Frame> audio;
        for (const Frame& f : frames)
            (f.info.nFrameType == FRAME_TYPE_VIDEO ? video : audio).push_back(f);
        ASSERT_EQ(size_t(kCount), video.size());
        ASSERT_EQ(size_t(2 * kCount), audio.size());
        const int64_t nFirst = video[0].info.nPts;
        for (int k = 0; k < kCount; ++k)
            EXPECT_EQ(nFirst + 3600 * k, video[k].info.nPts) << k;
        for (int i = 0; i < 2 * kCount; ++i)
            EXPECT_EQ(nFirst + c.nApart + 1920 * i, audio[i].info.nPts) << i;
        // The ms times as the 64-bit ones (a PES's later frames count on from
        // its first), held at 0 below it, and never back.
        for (const std::vector<Frame>* of : {&video, &audio})
            for (size_t i = 0; i < of->size(); ++i) {
                const FrameInfo& f = (*of)[i].info;
                EXPECT_NEAR(std::max<int64_t>(0, f.nPts / 90), f.nTimeStamp, 1) << i;
                if (i > 0) {
                    EXPECT_LE((*of)[i - 1].info.nTimeStamp, f.nTimeStamp) << i;
                }
            }
    }
}

// A forward jump of the clocks whose first clock reference carries the
// discontinuity_indicator is a new time base: pictures and sound go on from
// where they were (they were three hours late); without the indicator the
// jump is a gap in the recording and stays one. The references come in
// packets of their own on the video PID, or on a PID of their own.
TEST(TSStreamTest, MarkedJumpStartsANewTimeBase)
{
    const int64_t kHours3 = 3 * 3600 * int64_t(90000);
    const int kPcrPid = 0x1FF;
    const struct {
        const char* name;
        bool marked;
        int pcrPid;
        int64_t kept; // of the jump, in the frames' times
    } cases[] = {
        {"marked, references on the video PID", true, kVideoPid, 0},
        {"marked, references on a PID of their own", true, kPcrPid, 0},
        {"unmarked", false, kVideoPid, kHours3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        // The PMT names the PCR PID.
        w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}, {0x0F, kAudioPid}}, {}, 0, c.pcrPid);
        const int kCount = 10;
        const int64_t kStart = 900000;
        for (int k = 0; k < kCount; ++k) {
            const int64_t nAt = kStart + 3600 * k + (k >= kCount / 2 ? kHours3 : 0);
            // An adaptation field alone: the 33-bit base of the PCR, its
            // extension 0, the indicator on the first one after the jump.
            uint8_t p[188];
            std::memset(p, 0xFF, sizeof(p));
            const uint64_t nPcr = static_cast<uint64_t>(nAt - 63000);
            const bool bMark = c.marked && k == kCount / 2;
            const uint8_t head[] = {0x47,
                                    static_cast<uint8_t>(c.pcrPid >> 8),
                                    static_cast<uint8_t>(c.pcrPid),
                                    0x20,
                                    183,
                                    static_cast<uint8_t>(bMark ? 0x90 : 0x10),
                                    static_cast<uint8_t>(nPcr >> 25),
                                    static_cast<uint8_t>(nPcr >> 17),
                                    static_cast<uint8_t>(nPcr >> 9),
                                    static_cast<uint8_t>(nPcr >> 1),
                                    static_cast<uint8_t>(((nPcr & 1) << 7) | 0x7E),
                                    0x00};
            std::memcpy(p, head, sizeof(head));
            w.out.insert(w.out.end(), p, p + 188);
            const std::vector<uint8_t> picture =
                k == 0 ? Join({kH264Sps, kH264Pps, H264Slice(true)}) : H264Slice(false);
            w.Pes(kVideoPid, 0xE0, nAt, picture, false);
            w.Pes(kAudioPid, 0xC0, nAt - 1000, AdtsFrame(3, 2, 50));
        }
        const std::vector<Frame> frames = ParseAll(w.out);
        std::vector<Frame> video;
        std::vector<Frame> audio;
        for (const Frame& f : frames)
            (f.info.nFrameType == FRAME_TYPE_VIDEO ? video : audio).push_back(f);
        ASSERT_EQ(size_t(kCount), video.size());
        ASSERT_EQ(size_t(kCount), audio.size());
        for (int k = 0; k < kCount; ++k) {
            SCOPED_TRACE(k);
            const int64_t nWant = kStart + 3600 * k + (k >= kCount / 2 ? c.kept : 0);
            EXPECT_EQ(nWant, video[k].info.nPts);
            EXPECT_EQ(nWant - 1000, audio[k].info.nPts);
            EXPECT_EQ(nWant / 90, video[k].info.nTimeStamp);
        }
    }
}

// An audio PES without a PTS had time 0; it follows the audio before it by
// that audio's duration (1024 samples at 48 kHz: 21 ms).
TEST(TSStreamTest, AudioWithoutPtsFollowsTheAudioBefore)
{
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x0F, kAudioPid}});
    w.Pes(kAudioPid, 0xC0, 90000, AdtsFrame(3, 2, 50));
    w.Pes(kAudioPid, 0xC0, -1, AdtsFrame(3, 2, 50));
    w.Pes(kAudioPid, 0xC0, -1, Join({AdtsFrame(3, 2, 50), AdtsFrame(3, 2, 50)}));
    w.Pes(kAudioPid, 0xC0, -1, AdtsFrame(3, 2, 50));
    w.Pes(kAudioPid, 0xC0, 99000, AdtsFrame(3, 2, 50));
    // The PES of two whole frames gives two frames, 21 ms apart.
    const std::vector<Frame> frames = ParseAll(w.out);
    ASSERT_EQ(frames.size(), 6u);
    const int times[] = {1000, 1021, 1042, 1063, 1084, 1100};
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(frames[i].info.nTimeStamp, times[i]) << i;
}

// With B pictures the PTS steps in decode order gave 13 instead of 25 (5 to
// 13 on 1080i, 8 to 10 instead of 30) and overrode the stream's own rate.
TEST(TSStreamTest, FrameRateWithBPictures)
{
    const struct {
        const char* pszName;
        std::vector<std::string> args;
        int nRate;
    } files[] = {
        {"ts_h264_720p25_b.ts",
         {"-f", "lavfi", "-i", "testsrc=size=1280x720:rate=25", "-t", "1", "-c:v", "libx264",
          "-preset", "veryfast", "-bf", "3", "-pix_fmt", "yuv420p", "-f", "mpegts"},
         25},
        {"ts_h264_1080i25_b.ts",
         {"-f",           "lavfi",   "-i",       "testsrc=size=1920x1080:rate=25",
          "-t",           "1",       "-vf",      "setfield=tff",
          "-c:v",         "libx264", "-preset",  "veryfast",
          "-bf",          "3",       "-flags",   "+ildct+ilme",
          "-x264-params", "tff=1",   "-pix_fmt", "yuv420p",
          "-f",           "mpegts"},
         25},
        {"ts_h264_30_b.ts",
         {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30", "-t", "1", "-c:v", "libx264",
          "-preset", "veryfast", "-bf", "2", "-pix_fmt", "yuv420p", "-f", "mpegts"},
         30},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.pszName);
        const std::string path = KavroTest::makeMedia(f.pszName, f.args);
        ASSERT_FALSE(path.empty());
        const std::vector<Frame> frames = ParseAll(KavroTest::readFile(path), 65536);
        ASSERT_GE(frames.size(), 20u);
        for (const Frame& fr : frames)
            EXPECT_EQ(fr.info.nFrameRate, f.nRate) << "frame " << fr.info.nSequence;
    }

    // Without a rate of the stream's own, the smallest PTS step counts, not the
    // step between PES packets in decode order (I P B B: 7200, -3600, 1800...).
    CTsWriter w;
    w.Pat({{1, kPmtPid}});
    w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}});
    for (int64_t v : {3600, 14400, 7200, 10800, 28800, 21600, 25200})
        w.Pes(kVideoPid, 0xE0, v, H264Slice(false), false);
    CTSStream parser;
    CCollector sink;
    TsTest::Feed(parser, w.out, 1000, &sink);
    ASSERT_NE(parser.GetChannel(kVideoPid), nullptr);
    EXPECT_EQ(parser.GetChannel(kVideoPid)->GetPtsFrameRate(), 25);
}

// Peak resident memory growth of the process while f runs; -1 when the peak
// cannot be reset (/proc/self/clear_refs).
template <typename F>
long PeakGrowthKiB(F f)
{
    auto status = [](const char* pszKey) {
        FILE* pFile = std::fopen("/proc/self/status", "r");
        long nValue = -1;
        char line[256];
        while (pFile != nullptr && std::fgets(line, sizeof(line), pFile) != nullptr)
            if (std::strncmp(line, pszKey, std::strlen(pszKey)) == 0)
                nValue = std::atol(line + std::strlen(pszKey));
        if (pFile != nullptr)
            std::fclose(pFile);
        return nValue;
    };
    FILE* pClear = std::fopen("/proc/self/clear_refs", "w");
    const bool bReset = pClear != nullptr && std::fputs("5", pClear) >= 0;
    if (pClear != nullptr)
        std::fclose(pClear);
    const long nBefore = status("VmRSS:");
    f();
    const long nPeak = status("VmHWM:");
    return bReset && nBefore >= 0 && nPeak >= 0 ? nPeak - nBefore : -1;
}

// 45 KB of PMTs naming new PIDs made a channel per entry, each reserving and
// zeroing 512,000 bytes: 3.9 GB. Channels are capped in all and per program
// and their buffers grow only with data.
TEST(TSStreamTest, ChannelBombStaysSmall)
{
    CTsWriter w;
    std::vector<std::pair<int, int>> programs;
    for (int p = 0; p < 8; ++p)
        programs.push_back({p + 1, 0x20 + p});
    w.Pat(programs);
    int nPid = 0x100;
    while (w.out.size() < 45 * 1024) {
        for (int p = 0; p < 8; ++p) {
            std::vector<CTsWriter::Es> streams;
            for (int k = 0; k < 30; ++k)
                streams.push_back({k % 2 == 0 ? 0x1B : 0x0F, nPid++ & 0x1FFF});
            w.Pmt(0x20 + p, p + 1, streams);
        }
    }
    CTSStream parser;
    CCollector sink;
    const long nGrowth = PeakGrowthKiB([&] { TsTest::Feed(parser, w.out, 4096, &sink); });
    int nChannels = 0;
    int64_t nCapacity = 0;
    std::map<int, int> perProgram;
    for (int pid = 0; pid < CTSStream::kPidCount; ++pid) {
        const CTsChnStream* pChannel = parser.GetChannel(pid);
        if (pChannel == nullptr)
            continue;
        ++nChannels;
        ++perProgram[pChannel->GetProgramNumber()];
        nCapacity += pChannel->GetBufferCapacity();
    }
    EXPECT_LE(nChannels, static_cast<int>(CTSStream::kMaxChannels));
    for (const auto& pr : perProgram)
        EXPECT_LE(pr.second, static_cast<int>(CTSStream::kMaxChannelsPerProgram));
    EXPECT_EQ(nCapacity, 0);
    if (nGrowth >= 0) {
        EXPECT_LT(nGrowth, 64 * 1024) << "KiB";
    }
}

namespace LogCount {
int g_nLines = 0;
void Count(const char*)
{
    ++g_nLines;
}
} // namespace LogCount

// 1 MB of garbage printed 14,465 warnings (one per packet or byte while out
// of sync); now one line per resync.
TEST(TSStreamTest, GarbageLogsOneLinePerResync)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> garbage(1 << 20);
    for (uint8_t& b : garbage)
        b = static_cast<uint8_t>(rng());
    // Sync bytes a packet apart make the loop take (and then lose) packets.
    for (size_t i = 0; i + 188 < garbage.size(); i += 4001) {
        garbage[i] = 0x47;
        garbage[i + 188] = 0x47;
    }
    LogCount::g_nLines = 0;
    Kavro::Infra::setPrintLevel(4);
    Kavro::Infra::attachPrintProc(Kavro::Infra::PrintProc(&LogCount::Count));
    ParseAll(garbage, 65536);
    Kavro::Infra::detachPrintProc(Kavro::Infra::PrintProc(&LogCount::Count));
    Kavro::Infra::setPrintLevel(3);
    // About one per planted pair (262) plus the chance pairs of random data.
    EXPECT_GT(LogCount::g_nLines, 0);
    EXPECT_LT(LogCount::g_nLines, 600);
}

// A sound-only program listed first, its PMT at once, and the video program's
// PMT later: the first sound frame chose the sound-only program and the video
// was never delivered. The program is chosen once the PMTs that could change
// the choice came (within kProgramReach packets of the first PAT); the
// packets before go to the channels then, so no frame is lost. A video
// program without sound takes the sound-only program's sound.
TEST(TSStreamTest, ProgramIsChosenWithinTheReach)
{
    struct Case {
        const char* pszName;
        bool bVideoSound; // program 2 carries sound of its own
        int nPmtAfter;    // rounds of PES before program 2's PMT
        int nPadding;     // null packets before program 2's PMT
        int nTaken;
        int nSoundProgram; // whose sound is delivered
    } const cases[] = {
        {"video program's PMT after its first frames", false, 2, 0, 2, 1},
        {"video program with its own sound", true, 2, 0, 2, 2},
        {"PMT beyond the reach", false, 2, CTSStream::kProgramReach, 1, 1},
    };
    const int kRounds = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTsWriter w;
        w.Pat({{1, 0x100}, {2, 0x200}});
        w.Pmt(0x100, 1, {{0x0F, 0x102}});
        auto pmt2 = [&] {
            const uint8_t null[184] = {};
            for (int i = 0; i < c.nPadding; ++i)
                w.Packet(0x1FFF, false, null, 184);
            std::vector<CTsWriter::Es> es = {{0x1B, 0x201}};
            if (c.bVideoSound)
                es.push_back({0x0F, 0x202});
            w.Pmt(0x200, 2, es);
        };
        for (int i = 0; i < kRounds; ++i) {
            if (i == c.nPmtAfter)
                pmt2();
            const int64_t nPts = 90000 + 3600 * i;
            w.Pes(0x102, 0xC0, nPts, AdtsFrame(4, 2, 30));
            w.Pes(0x201, 0xE0, nPts,
                  i == 0 ? Join({kH264Sps, kH264Pps, H264Slice(true)}) : H264Slice(false), false);
            if (c.bVideoSound)
                w.Pes(0x202, 0xC0, nPts, AdtsFrame(4, 2, 40));
        }
        CTSStream parser;
        CCollector sink;
        CLogicData logic;
        logic.Init();
        int nMostHeld = 0;
        for (size_t nOff = 0; nOff < w.out.size(); nOff += 1000) {
            const size_t n = std::min<size_t>(1000, w.out.size() - nOff);
            std::vector<uint8_t> piece(w.out.begin() + static_cast<long>(nOff),
                                       w.out.begin() + static_cast<long>(nOff + n));
            logic.SetData(piece.data(), static_cast<int>(n));
            parser.ParseData(&logic, &sink);
            nMostHeld = std::max(nMostHeld, parser.GetHeldBytes());
        }
        parser.Flush(&logic, &sink);
        EXPECT_EQ(parser.GetSelectedProgram(), c.nTaken);
        EXPECT_LE(nMostHeld, static_cast<int>(CTSStream::kProgramReach) * 188);
        std::vector<int> videoTimes;
        int nSound = 0;
        for (const Frame& f : sink.frames) {
            if (f.info.nFrameType == FRAME_TYPE_VIDEO) {
                EXPECT_EQ(f.info.wProgramNumber, 2);
                videoTimes.push_back(f.info.nTimeStamp);
            } else {
                EXPECT_EQ(f.info.wProgramNumber, c.nSoundProgram);
                ++nSound;
            }
        }
        EXPECT_EQ(nSound, kRounds);
        if (c.nTaken == 2) {
            EXPECT_EQ(videoTimes, (std::vector<int>{1000, 1040, 1080, 1120, 1160}));
        } else {
            EXPECT_TRUE(videoTimes.empty());
        }
    }
}

// Adds what 192-byte (a time code before) or 204-byte (parity behind)
// packets carry besides the 188 bytes, filled with byFill.
std::vector<uint8_t> WithStride(const std::vector<uint8_t>& ts, int nStride, uint8_t byFill)
{
    const std::vector<uint8_t> extra(static_cast<size_t>(nStride - 188), byFill);
    std::vector<uint8_t> out;
    for (size_t nOff = 0; nOff + 188 <= ts.size(); nOff += 188) {
        if (nStride == 192)
            out.insert(out.end(), extra.begin(), extra.end());
        out.insert(out.end(), ts.begin() + static_cast<long>(nOff),
                   ts.begin() + static_cast<long>(nOff) + 188);
        if (nStride == 204)
            out.insert(out.end(), extra.begin(), extra.end());
    }
    return out;
}

// Junk with a sync byte every 192 bytes fixed the packet size at 192 for the
// whole file, and the 188-byte stream behind it gave nothing. Where sync is
// lost and a run of sync bytes at another spacing follows, the size is found
// again there: every frame of the stream comes out.
TEST(TSStreamTest, PacketSizeIsFoundAgainAfterJunk)
{
    const std::vector<uint8_t> ts = SixPicturesWithSound();
    const std::vector<Frame> expected = ParseAll(ts);
    ASSERT_EQ(expected.size(), 12u);
    struct Case {
        int nJunkStride;
        int nStride; // of the stream behind
    } const cases[] = {{192, 188}, {204, 188}, {188, 192}, {188, 204}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nJunkStride << " then " << c.nStride);
        // Twelve junk packets: a sync byte, the null PID, bytes of no meaning.
        std::vector<uint8_t> data(static_cast<size_t>(12 * c.nJunkStride));
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 37 + 11);
        for (size_t i = 0; i < data.size(); i += static_cast<size_t>(c.nJunkStride)) {
            data[i] = 0x47;
            data[i + 1] = 0x1F;
            data[i + 2] = 0xFF;
        }
        const std::vector<uint8_t> stream = WithStride(ts, c.nStride, 0x00);
        data.insert(data.end(), stream.begin(), stream.end());
        for (size_t nPiece : {size_t(100), size_t(1000), data.size()}) {
            CTSStream parser;
            CCollector sink;
            TsTest::Feed(parser, data, nPiece, &sink);
            EXPECT_EQ(parser.GetPacketStride(), c.nStride);
            ASSERT_EQ(sink.frames.size(), expected.size()) << nPiece;
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(sink.frames[i].info.nTimeStamp, expected[i].info.nTimeStamp);
                EXPECT_TRUE(sink.frames[i].body == expected[i].body) << i;
            }
        }
    }
}

// A PAT of 65 programs is longer than a packet: it was not read, and nothing
// came out. PSI sections are put together from their packets, whichever way
// they lie in them; a section that lost a packet is dropped until it comes
// again whole.
TEST(TSStreamTest, SectionsSpanPackets)
{
    std::vector<std::pair<int, int>> programs = {{1, kPmtPid}};
    for (int p = 2; p <= 65; ++p)
        programs.push_back({p, 0x1000 + p});
    const std::vector<uint8_t> pat = CTsWriter::Sealed(CTsWriter::PatSection(programs));
    ASSERT_GT(pat.size(), 183u);
    // Another table on the PID (table_id 0x80), sized to put what follows it
    // where a test wants it.
    auto other = [](size_t nBytes) {
        std::vector<uint8_t> s(nBytes - 4, 0x33);
        s[0] = 0x80;
        return CTsWriter::Sealed(s);
    };
    // Program descriptors (registration, tag 5) that make the PMT span packets.
    std::vector<uint8_t> descriptors = {0x05, 198};
    descriptors.resize(200, 0x44);

    struct Case {
        const char* pszName;
        std::function<void(CTsWriter&)> psi;
        bool bRead;
    } const cases[] = {
        {"PAT over two packets", [&](CTsWriter& w) { w.Packed(0, {pat}); }, true},
        {"PAT ending in the packet where the next section begins",
         [&](CTsWriter& w) {
             w.Packed(0, {pat, other(120)});
         },
         true},
        {"PAT header split over two packets",
         [&](CTsWriter& w) {
             w.Packed(0, {other(181), pat});
         },
         true},
        {"PAT that lost its second packet",
         [&](CTsWriter& w) {
             w.Packed(0, {pat});
             w.out.resize(w.out.size() - 188);
         },
         false},
        {"PAT that lost its second packet, then whole",
         [&](CTsWriter& w) {
             w.Packed(0, {pat});
             w.out.resize(w.out.size() - 188);
             w.Packed(0, {pat});
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTsWriter w;
        c.psi(w);
        w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}, {0x0F, kAudioPid}}, descriptors);
        for (int i = 0; i < 3; ++i) {
            w.Pes(kVideoPid, 0xE0, 90000 + 3600 * i,
                  i == 0 ? Join({kH264Sps, kH264Pps, H264Slice(true)}) : H264Slice(false), false);
            w.Pes(kAudioPid, 0xC0, 90000 + 3600 * i, AdtsFrame(4, 2, 50));
        }
        for (size_t nPiece : {size_t(100), size_t(1000)}) {
            CTSStream parser;
            CCollector sink;
            TsTest::Feed(parser, w.out, nPiece, &sink);
            EXPECT_EQ(parser.GetProgramCount(), c.bRead ? 65 : 0);
            EXPECT_EQ(parser.GetSelectedProgram(), c.bRead ? 1 : -1);
            EXPECT_EQ(sink.OfType(FRAME_TYPE_VIDEO).size(), c.bRead ? 3u : 0u);
            EXPECT_EQ(sink.OfType(FRAME_TYPE_AUDIO).size(), c.bRead ? 3u : 0u);
        }
    }
}

// H.264 declared as PES private data (stream type 0x06) was read as sound
// whose payload said nothing, and the pictures were dropped without a word.
// A payload that begins with a start code makes the channel video: of the
// codec its start codes name, else, in a video PES stream_id, of no known
// codec (its pictures are then reported lost, not taken for silence).
TEST(TSStreamTest, PrivateDataTellsItsVideoByItsStartCodes)
{
    const std::vector<uint8_t> unnamed = {0, 0, 1, 0x0F, 0x12, 0x34, 0, 0, 1, 0x0D, 0x56, 0x78};
    struct Case {
        const char* pszName;
        int nStreamId;
        std::vector<uint8_t> first, next;
        int nKind; // of the channel in the end
        int nEncode;
        size_t nFrames;
    } const cases[] = {
        {"H.264", 0xE0, Join({kH264Sps, kH264Pps, H264Slice(true)}), H264Slice(false),
         FRAME_TYPE_VIDEO, ENCODE_VIDEO_H264, 3},
        {"H.264 in private_stream_1", 0xBD, Join({kH264Sps, kH264Pps, H264Slice(true)}),
         H264Slice(false), FRAME_TYPE_VIDEO, ENCODE_VIDEO_H264, 3},
        {"start codes of no known codec", 0xE0, unnamed, unnamed, FRAME_TYPE_VIDEO, ENCODE_UNKNOWN,
         3},
        {"the same in private_stream_1", 0xBD, unnamed, unnamed, FRAME_TYPE_AUDIO,
         CTsChnStream::kEncodeFromPayload, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        w.Pmt(kPmtPid, 1, {{0x06, kVideoPid}, {0x0F, kAudioPid}});
        w.Pes(kVideoPid, c.nStreamId, 90000, c.first, false);
        w.Pes(kAudioPid, 0xC0, 90000, AdtsFrame(4, 2, 50));
        w.Pes(kVideoPid, c.nStreamId, 93600, c.next, false);
        // A new PMT version naming the stream again keeps what its payload
        // told (the picture being gathered too).
        w.Pmt(kPmtPid, 1, {{0x06, kVideoPid}, {0x0F, kAudioPid}, {0x0F, 0x103}});
        w.Pes(kVideoPid, c.nStreamId, 97200, c.next, false);
        CTSStream parser;
        CCollector sink;
        TsTest::Feed(parser, w.out, 1000, &sink);
        const CTsChnStream* pChannel = parser.GetChannel(kVideoPid);
        ASSERT_NE(pChannel, nullptr);
        EXPECT_EQ(pChannel->GetKind(), c.nKind);
        EXPECT_EQ(pChannel->GetEncodeType(), c.nEncode);
        const std::vector<Frame> video = sink.OfType(FRAME_TYPE_VIDEO);
        ASSERT_EQ(video.size(), c.nFrames);
        for (const Frame& f : video)
            EXPECT_EQ(f.info.nEncodeType, c.nEncode);
        for (size_t i = 0; i < video.size(); ++i)
            EXPECT_EQ(video[i].info.nTimeStamp, static_cast<int>(1000 + 40 * i));
        EXPECT_EQ(sink.OfType(FRAME_TYPE_AUDIO).size(), 1u);
    }
}

// ------------------------------------------------------------ pictures without whole-picture PES or stamps

// A sequence header (320x240 at the frame_rate_code), its extension and a
// closed group.
std::vector<uint8_t> Mpeg2SequenceStart(int nRateCode)
{
    return {0x00, 0x00, 0x01, 0xB3, 0x14, 0x00, 0xF0, static_cast<uint8_t>(0x20 | nRateCode),
            0xFF, 0xFF, 0xE0, 0x18, 0x00, 0x00, 0x01, 0xB5,
            0x14, 0x8A, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
            0x01, 0xB8, 0x00, 0x08, 0x00, 0x40};
}

// A picture header (nType 1 I, 2 P, 3 B), its coding extension with the
// picture_structure (3 frame, 1 top field, 2 bottom field) and a slice,
// nBytes in all.
std::vector<uint8_t> Mpeg2Picture(int nTemporalRef, int nType, int nStructure, size_t nBytes)
{
    EsTest::BitWriter w;
    w.u(10, static_cast<uint64_t>(nTemporalRef)).u(3, static_cast<uint64_t>(nType)).u(16, 0xFFFF);
    for (int k = 1; k < nType; ++k)
        w.u(1, 0).u(3, 7); // full_pel vector and f_code
    w.u(1, 0);
    std::vector<uint8_t> p = Join(
        {{0x00, 0x00, 0x01, 0x00},
         w.Bytes(),
         {0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, static_cast<uint8_t>(0xF0 | nStructure), 0x41, 0x80},
         {0x00, 0x00, 0x01, 0x01, 0x23}});
    p.resize(nBytes, 0x5A);
    return p;
}

// The start-code units of an elementary stream, each from its 00 00 01 on.
std::vector<std::vector<uint8_t>> StartCodeUnits(const std::vector<uint8_t>& es)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k)
        units.emplace_back(es.begin() + static_cast<long>(starts[k]),
                           k + 1 < starts.size() ? es.begin() + static_cast<long>(starts[k + 1])
                                                 : es.end());
    return units;
}

// MPEG-2 in PES packets that do not each hold a picture was read one PES a
// frame: pictures without their slices, slices alone, nothing that decodes.
// Pictures are cut by their start codes wherever the PES packets begin; the
// two fields of a field picture stay one frame; a PES's stamps go to the
// first picture that begins in it; pictures no stamp dates decode from 0 one
// picture apart and are shown in their display order (temporal_reference).
TEST(TSStreamTest, Mpeg2PicturesAreCutByTheirStartCodes)
{
    struct Picture {
        int nTemporalRef;
        int nType;
        int nStructure;
    };
    // Decode order I P B B P B B, frame pictures; and two frames of two fields.
    const std::vector<Picture> frames = {{0, 1, 3}, {3, 2, 3}, {1, 3, 3}, {2, 3, 3},
                                         {6, 2, 3}, {4, 3, 3}, {5, 3, 3}};
    const std::vector<Picture> fields = {{0, 1, 1}, {0, 1, 2}, {1, 2, 1}, {1, 2, 2}};
    enum Layout { kPicturePerPes, kUnitPerPes, kSlices150 };
    struct Case {
        const char* pszName;
        const std::vector<Picture>* pPictures;
        Layout layout;
        bool bStamped;
    } const cases[] = {
        {"a picture a PES, stamped", &frames, kPicturePerPes, true},
        {"a start-code unit a PES, no stamps", &frames, kUnitPerPes, false},
        {"a start-code unit a PES, stamped where a picture begins", &frames, kUnitPerPes, true},
        {"PES of 150 bytes, stamped where a picture begins", &frames, kSlices150, true},
        {"PES of 150 bytes, no stamps", &frames, kSlices150, false},
        {"field pairs, a frame a PES, stamped", &fields, kPicturePerPes, true},
        {"field pairs, a start-code unit a PES, no stamps", &fields, kUnitPerPes, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        // Expected frames: both fields of a pair in one.
        const bool bFields = c.pPictures == &fields;
        std::vector<std::vector<uint8_t>> bodies;
        std::vector<int> displayIndex;
        for (size_t k = 0; k < c.pPictures->size(); ++k) {
            const Picture& pic = (*c.pPictures)[k];
            std::vector<uint8_t> bytes =
                Join({k == 0 ? Mpeg2SequenceStart(3) : std::vector<uint8_t>(),
                      Mpeg2Picture(pic.nTemporalRef, pic.nType, pic.nStructure, 400)});
            if (bFields && k % 2 == 1) {
                bodies.back().insert(bodies.back().end(), bytes.begin(), bytes.end());
                continue;
            }
            bodies.push_back(bytes);
            displayIndex.push_back(pic.nTemporalRef);
        }
        const auto pts = [&](size_t k) { return 90000 + 3600 * (displayIndex[k] + 1); };
        const auto dts = [&](size_t k) { return 90000 + 3600 * static_cast<int>(k); };

        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        w.Pmt(kPmtPid, 1, {{0x02, kVideoPid}});
        std::vector<uint8_t> es;
        std::vector<size_t> frameStarts;
        for (const std::vector<uint8_t>& body : bodies) {
            frameStarts.push_back(es.size());
            es.insert(es.end(), body.begin(), body.end());
        }
        const auto stampOf = [&](size_t nFrom, size_t nTo, int64_t* pnPts, int64_t* pnDts) {
            *pnPts = *pnDts = -1;
            for (size_t k = 0; k < frameStarts.size(); ++k)
                if (c.bStamped && frameStarts[k] >= nFrom && frameStarts[k] < nTo) {
                    *pnPts = pts(k);
                    *pnDts = dts(k);
                    return;
                }
        };
        std::vector<std::pair<size_t, size_t>> pieces; // of the elementary stream, one a PES
        if (c.layout == kPicturePerPes) {
            for (size_t k = 0; k < bodies.size(); ++k)
                pieces.push_back({frameStarts[k], frameStarts[k] + bodies[k].size()});
        } else if (c.layout == kUnitPerPes) {
            size_t nAt = 0;
            for (const std::vector<uint8_t>& unit : StartCodeUnits(es)) {
                pieces.push_back({nAt, nAt + unit.size()});
                nAt += unit.size();
            }
        } else {
            for (size_t nAt = 0; nAt < es.size(); nAt += 150)
                pieces.push_back({nAt, std::min(es.size(), nAt + 150)});
        }
        for (const auto& piece : pieces) {
            int64_t nPts = -1;
            int64_t nDts = -1;
            stampOf(piece.first, piece.second, &nPts, &nDts);
            w.Pes(kVideoPid, 0xE0, nPts,
                  std::vector<uint8_t>(es.begin() + static_cast<long>(piece.first),
                                       es.begin() + static_cast<long>(piece.second)),
                  false, nDts);
        }
        const std::vector<Frame> got = ParseAll(w.out);
        ASSERT_EQ(got.size(), bodies.size());
        // Unstamped pictures count from 0.
        const int64_t nOrigin = c.bStamped ? 0 : 90000;
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_TRUE(got[k].body == bodies[k]);
            EXPECT_EQ(got[k].info.nEncodeType, ENCODE_VIDEO_MPEG2);
            EXPECT_EQ(got[k].info.nTimeFlags, FRAME_TIME_PTS | FRAME_TIME_DTS);
            EXPECT_EQ(got[k].info.nDts, dts(k) - nOrigin);
            EXPECT_EQ(got[k].info.nPts, pts(k) - nOrigin);
        }
        TsTest::ExpectSameFramesWhateverThePieces(
            w.out, {size_t(188), size_t(500)},
            [](const std::vector<uint8_t>& data, size_t nPiece) { return ParseAll(data, nPiece); });
        // Damaged copies cut and fed in odd pieces parse without harm.
        TsTest::ExpectDamagedCopiesParse(
            w.out, 75, 20, 700,
            [](const std::vector<uint8_t>& data, size_t nPiece) { return ParseAll(data, nPiece); });
    }
}

// A stream whose first picture alone is stamped: the pictures behind it
// were spaced by the whole rate (1/29 s at 30000/1001, 2 min an hour against
// the sound). They follow at the rate the stream states, with its fraction;
// the 25-a-second stream was right before and stays so.
TEST(TSStreamTest, OnlyTheFirstPictureStampedFollowsTheStatedRate)
{
    const auto h264 = [](uint32_t nUnits, uint32_t nScale) {
        H264Test::Sps sps;
        sps.vui = true;
        sps.unitsInTick = nUnits;
        sps.timeScale = nScale;
        std::vector<std::vector<uint8_t>> units;
        for (int k = 0; k < 60; ++k) {
            H264Test::Slice slice;
            slice.idr = k == 0;
            slice.sliceType = k == 0 ? 7 : 5;
            slice.frameNum = k % 16;
            units.push_back(
                k == 0 ? Join({H264Test::sps(sps), H264Test::pps(), H264Test::slice(slice)})
                       : H264Test::slice(slice));
        }
        return units;
    };
    const auto mpeg2 = [](int nRateCode) {
        std::vector<std::vector<uint8_t>> units;
        for (int k = 0; k < 60; ++k)
            units.push_back(Join({k == 0 ? Mpeg2SequenceStart(nRateCode) : std::vector<uint8_t>(),
                                  Mpeg2Picture(k, k == 0 ? 1 : 2, 3, 300)}));
        return units;
    };
    struct Case {
        const char* pszName;
        int nStreamType;
        std::vector<std::vector<uint8_t>> pictures;
        int64_t nNum; // picture k decodes k * nDen * 90000 / nNum after the first
        int64_t nDen;
    } const cases[] = {
        {"H.264, VUI 30000/1001", 0x1B, h264(1001, 60000), 30000, 1001},
        {"H.264, VUI 25", 0x1B, h264(1, 50), 25, 1},
        {"MPEG-2, frame_rate_code 30000/1001", 0x02, mpeg2(4), 30000, 1001},
        {"MPEG-2, frame_rate_code 25", 0x02, mpeg2(3), 25, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        w.Pmt(kPmtPid, 1, {{c.nStreamType, kVideoPid}});
        for (size_t k = 0; k < c.pictures.size(); ++k)
            w.Pes(kVideoPid, 0xE0, k == 0 ? 90000 : -1, c.pictures[k], false, k == 0 ? 90000 : -1);
        const std::vector<Frame> got = ParseAll(w.out);
        ASSERT_EQ(got.size(), c.pictures.size());
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(got[k].info.nTimeFlags, FRAME_TIME_PTS | FRAME_TIME_DTS);
            EXPECT_EQ(got[k].info.nDts, 90000 + static_cast<int64_t>(k) * c.nDen * 90000 / c.nNum);
        }
    }
}

// H.264 with B pictures, one NAL unit a PES and no stamp at all: the pictures
// came out in decode order, most of them stepping back. They take the times
// the raw H.264 reader gives the same units (decoded from 0 at the stated
// rate, shown by their order count), whether the stream ends before the
// pictures kept for a stamp are given up or long after.
TEST(TSStreamTest, UnstampedPicturesTakeTheRawReadersTimes)
{
    H264Test::Sps sps;
    sps.pocType = 0;
    sps.log2MaxPocLsbMinus4 = 2;
    sps.vui = true;
    sps.unitsInTick = 1;
    sps.timeScale = 50;
    sps.maxReorder = 2;
    sps.refFrames = 2;
    // Decode order I P B B P B B ...: display d is POC 2d.
    const auto es = [&](int nPictures) {
        std::vector<std::vector<uint8_t>> units; // NAL units
        std::vector<int> display = {0};
        for (int d = 1; static_cast<int>(display.size()) < nPictures; d += 3)
            for (int k : {d + 2, d, d + 1})
                if (static_cast<int>(display.size()) < nPictures)
                    display.push_back(k);
        int nFrameNum = 0;
        for (size_t k = 0; k < display.size(); ++k) {
            const bool bRef = k == 0 || (k % 3) == 1;
            H264Test::Slice slice;
            slice.idr = k == 0;
            slice.sliceType = k == 0 ? 7 : (bRef ? 5 : 6);
            slice.frameNum = nFrameNum % 16;
            slice.pocLsbBits = 6;
            slice.pocLsb = (2 * display[k]) % 64;
            if (bRef)
                ++nFrameNum;
            if (k == 0) {
                units.push_back(H264Test::sps(sps));
                units.push_back(H264Test::pps());
            }
            units.push_back(H264Test::slice(slice));
        }
        return units;
    };
    struct Case {
        const char* pszName;
        int nPictures;
        bool bUnitPerPes;
    } const cases[] = {
        {"8 pictures, a NAL unit a PES", 8, true},
        {"40 pictures, a NAL unit a PES", 40, true},
        {"40 pictures, an access unit a PES", 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const std::vector<std::vector<uint8_t>> units = es(c.nPictures);
        std::vector<uint8_t> raw;
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}});
        std::vector<uint8_t> pending;
        for (size_t k = 0; k < units.size(); ++k) {
            raw.insert(raw.end(), units[k].begin(), units[k].end());
            pending.insert(pending.end(), units[k].begin(), units[k].end());
            const bool bSlice = (units[k][4] & 0x1F) == 1 || (units[k][4] & 0x1F) == 5;
            if (c.bUnitPerPes || bSlice) {
                w.Pes(kVideoPid, 0xE0, -1, pending, false);
                pending.clear();
            }
        }
        const std::vector<Frame> expected = TsTest::ParseAll<CRawH264Stream>(raw, raw.size(), true);
        ASSERT_EQ(expected.size(), static_cast<size_t>(c.nPictures));
        const std::vector<Frame> got = ParseAll(w.out);
        ASSERT_EQ(got.size(), expected.size());
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(got[k].info.nTimeFlags, FRAME_TIME_PTS | FRAME_TIME_DTS);
            EXPECT_EQ(got[k].info.nDts, expected[k].info.nDts);
            EXPECT_EQ(got[k].info.nPts, expected[k].info.nPts);
        }
    }
}

// A program that names its video (0x1B) and a private-data stream (0x06)
// carrying another H.264: both were read into the one video track. Private
// data is looked at for pictures only where the program names no video; beside
// one it is sound when its headers say so, else nothing. A declared video that
// sends nothing left the pictures of the private data out: they are the video
// when the declared one has sent no PES within a second of them (or to the end).
TEST(TSStreamTest, PrivateDataBesideADeclaredVideoStaysOutOfIt)
{
    const int kPrivatePid = 0x104;
    const int kNever = 1 << 20;
    // The private stream's pictures differ from the declared video's.
    std::vector<uint8_t> otherIdr = H264Slice(true);
    std::fill(otherIdr.begin() + 8, otherIdr.end(), 0x33);
    std::vector<uint8_t> otherP = H264Slice(false);
    std::fill(otherP.begin() + 8, otherP.end(), 0x33);
    // A KLV set (its 16-byte key, a length, a value) and a teletext-like
    // PES (data_identifier 0x10, one data unit): data, no start code.
    const std::vector<uint8_t> klv = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x0B, 0x01,
                                      0x01, 0x0E, 0x01, 0x03, 0x01, 0x01, 0x00,
                                      0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04};
    std::vector<uint8_t> teletext = {0x10, 0x02, 0x2C};
    teletext.resize(3 + 44, 0x55);
    enum Private { kH264, kAdts, kKlv, kTeletext };
    struct Case {
        const char* pszName;
        bool bDeclaredVideo;
        Private what;       // in the private stream
        size_t nAudio;      // sound frames delivered
        int nPrivateKind;   // of the private stream's channel in the end
        int nPes = 3;       // PES of each stream, 40 ms apart
        int nDeclaredFrom = 0; // the first of them the declared video sends
        bool bPrivateFirst = false; // the private PES goes before the declared one
        // The private PES whose pictures are delivered (from the first),
        // and the first declared PES that is a key picture (-1: the first).
        int nPrivatePictures = 0;
        int nDeclaredKey = -1;
    } const cases[] = {
        {"H.264 beside a declared video", true, kH264, 0, FRAME_TYPE_AUDIO},
        {"sound beside a declared video", true, kAdts, 3, FRAME_TYPE_AUDIO},
        {"H.264 as the only video", false, kH264, 0, FRAME_TYPE_VIDEO, 3, 0, false, 3},
        {"the same for longer than any wait", false, kH264, 0, FRAME_TYPE_VIDEO, 300, 0, false,
         300},
        {"H.264 sent before the declared video", true, kH264, 0, FRAME_TYPE_AUDIO, 3, 0, true},
        {"the declared video sends from 0.4 s", true, kH264, 0, FRAME_TYPE_AUDIO, 30, 10, true},
        {"the declared video sends from 1.2 s", true, kH264, 0, FRAME_TYPE_AUDIO, 40, 30},
        {"the declared video sends from 8 s", true, kH264, 0, FRAME_TYPE_AUDIO, 210, 200},
        {"H.264 beside a declared video that sends nothing", true, kH264, 0, FRAME_TYPE_VIDEO, 3,
         kNever, false, 3},
        {"the same for longer than the wait", true, kH264, 0, FRAME_TYPE_VIDEO, 300, kNever, false,
         300},
        // Beyond the wait the private data's pictures came first; the
        // declared video takes over from its first key picture.
        {"the declared video sends from 12 s", true, kH264, 0, FRAME_TYPE_VIDEO, 310, 300, false,
         300},
        {"the same, its first PES within a group", true, kH264, 0, FRAME_TYPE_VIDEO, 310, 300,
         false, 300, 305},
        {"sound beside a declared video that sends nothing", true, kAdts, 3, FRAME_TYPE_AUDIO, 3,
         kNever},
        {"KLV beside a declared video from 2 s", true, kKlv, 0, FRAME_TYPE_AUDIO, 60, 50},
        {"KLV beside a declared video from 12 s", true, kKlv, 0, FRAME_TYPE_AUDIO, 310, 300},
        {"teletext beside a declared video from 12 s", true, kTeletext, 0, FRAME_TYPE_AUDIO, 310,
         300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        if (c.bDeclaredVideo)
            w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}, {0x06, kPrivatePid}});
        else
            w.Pmt(kPmtPid, 1, {{0x06, kPrivatePid}});
        const bool bDeclaredSends = c.bDeclaredVideo && c.nDeclaredFrom < c.nPes;
        const int nDeclaredKey = c.nDeclaredKey >= 0 ? c.nDeclaredKey : c.nDeclaredFrom;
        for (int i = 0; i < c.nPes; ++i) {
            const int64_t nPts = 90000 + 3600 * i;
            auto declared = [&] {
                if (bDeclaredSends && i >= c.nDeclaredFrom)
                    w.Pes(kVideoPid, 0xE0, nPts,
                          i == nDeclaredKey ? Join({kH264Sps, kH264Pps, H264Slice(true)})
                                            : H264Slice(false),
                          false);
            };
            if (!c.bPrivateFirst)
                declared();
            if (c.what == kAdts)
                w.Pes(kPrivatePid, 0xC0, nPts, AdtsFrame(3, 2, 60));
            else if (c.what == kKlv)
                w.Pes(kPrivatePid, 0xFC, nPts, klv);
            else if (c.what == kTeletext)
                w.Pes(kPrivatePid, 0xBD, nPts, teletext);
            else
                w.Pes(kPrivatePid, 0xE0, nPts,
                      i == 0 ? Join({kH264Sps, kH264Pps, otherIdr}) : otherP, false);
            if (c.bPrivateFirst)
                declared();
        }
        CTSStream parser;
        CCollector sink;
        TsTest::Feed(parser, w.out, 1000, &sink);
        // The private data's pictures from its first PES, then the declared
        // video's from its first key picture, each at its own time; never
        // one of each at once.
        std::vector<int> pes; // the PES of each picture, private ones negative - 1
        for (int i = 0; i < c.nPrivatePictures; ++i)
            pes.push_back(-1 - i);
        for (int i = nDeclaredKey; bDeclaredSends && i < c.nPes; ++i)
            pes.push_back(i);
        const std::vector<Frame> video = sink.OfType(FRAME_TYPE_VIDEO);
        ASSERT_EQ(video.size(), pes.size());
        for (size_t i = 0; i < video.size(); ++i) {
            const bool bPrivate = pes[i] < 0;
            const int nPes = bPrivate ? -1 - pes[i] : pes[i];
            const bool bKey = bPrivate ? nPes == 0 : nPes == nDeclaredKey;
            const std::vector<uint8_t>& slice = bKey ? (bPrivate ? otherIdr : H264Slice(true))
                                                     : (bPrivate ? otherP : H264Slice(false));
            ASSERT_GE(video[i].body.size(), slice.size()) << i;
            EXPECT_TRUE(std::equal(slice.begin(), slice.end(), video[i].body.end() - slice.size()))
                << i;
            EXPECT_EQ(video[i].info.nTimeStamp, 1000 + 40 * nPes) << i;
        }
        const std::vector<Frame> audio = sink.OfType(FRAME_TYPE_AUDIO);
        ASSERT_EQ(audio.size(), c.nAudio);
        for (const Frame& f : audio)
            EXPECT_EQ(f.info.nEncodeType, ENCODE_AUDIO_AAC);
        EXPECT_TRUE(sink.OfType(FRAME_TYPE_DATA).empty());
        ASSERT_NE(parser.GetChannel(kPrivatePid), nullptr);
        EXPECT_EQ(parser.GetChannel(kPrivatePid)->GetKind(), c.nPrivateKind);
        EXPECT_EQ(parser.GetPictureWaitBytes(), 0u);
    }
}

// Pictures that no stamp dates beside stamped sound start with the sound (the
// program's first stamp), not at 0 seconds away from it; alone they start at 0.
TEST(TSStreamTest, UnstampedPicturesBesideStampedSoundStartWithIt)
{
    for (const bool bSound : {true, false}) {
        SCOPED_TRACE(bSound ? "with sound" : "alone");
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        if (bSound)
            w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}, {0x0F, kAudioPid}});
        else
            w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}});
        // More pictures than are kept waiting for a stamp.
        for (int i = 0; i < 24; ++i) {
            if (bSound)
                w.Pes(kAudioPid, 0xC0, 126000 + 1920 * i, AdtsFrame(3, 2, 60));
            w.Pes(kVideoPid, 0xE0, -1,
                  i == 0 ? Join({kH264Sps, kH264Pps, H264Slice(true)}) : H264Slice(false), false);
        }
        const std::vector<Frame> video = ParseAll(w.out);
        const std::vector<Frame> pictures = [&] {
            std::vector<Frame> v;
            for (const Frame& f : video)
                if (f.info.nFrameType == FRAME_TYPE_VIDEO)
                    v.push_back(f);
            return v;
        }();
        ASSERT_EQ(pictures.size(), 24u);
        const int64_t nStart = bSound ? 126000 : 0;
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].info.nTimeFlags, FRAME_TIME_PTS | FRAME_TIME_DTS);
            EXPECT_EQ(pictures[i].info.nDts, nStart + 3600 * static_cast<int64_t>(i)) << i;
        }
    }
}

// The channels hand their frames on from the buffer they were gathered in,
// without a copy: each must stay readable and unchanged until the next pass,
// while the buffer takes the pass's later frames (growing, or wrapping in
// front of the frames lent), and the pictures held for a first stamp go on
// from copies the channel keeps as long.
TEST(TSStreamTest, FramesStayValidUntilTheNextPass)
{
    struct Case {
        const char* pszName;
        size_t nPiece;
        int nUnstamped; // leading pictures without a stamp, held
    } const cases[] = {
        {"many pictures a pass", 100 * 1024, 0},
        {"pictures across passes", 7 * 1024, 0},
        {"pictures held for the first stamp", 100 * 1024, 5},
    };
    const int kPictures = 150;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CTsWriter w;
        w.Pat({{1, kPmtPid}});
        w.Pmt(kPmtPid, 1, {{0x1B, kVideoPid}, {0x0F, kAudioPid}});
        for (int i = 0; i < kPictures; ++i) {
            const int nBytes = 300 + (i * 7919) % 60000;
            const int64_t nPts = i < c.nUnstamped ? -1 : 90000 + 3600 * i;
            w.Pes(kVideoPid, 0xE0, nPts, TsTest::MarkedPicture(i, nBytes, i % 25 == 0), false);
            w.Pes(kAudioPid, 0xC0, 90000 + 3600 * i, AdtsFrame(4, 2, 100 + i));
        }
        CTSStream parser;
        TsTest::CPassHolder sink;
        TsTest::FeedHolding(parser, w.out, c.nPiece, &sink);
        EXPECT_EQ(sink.nFrames[1], kPictures);
        EXPECT_EQ(sink.nFrames[0], kPictures);
        EXPECT_EQ(sink.nChanged, 0);
    }
}

} // namespace
