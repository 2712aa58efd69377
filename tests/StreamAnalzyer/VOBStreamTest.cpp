// CVOBStream: a VOB made by ffmpeg checked against ffprobe and against the
// video elementary stream, and small packs built byte by byte for audio,
// navigation packs and packs of the wrong length.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "StreamAnalzyer/VOBStream.h"
#include "TSStreamTestUtil.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using TsTest::CCollector;
using TsTest::Frame;
using TsTest::Join;

namespace {

std::vector<Frame> ParseAll(const std::vector<uint8_t>& data, size_t nPiece = 1000,
                            bool bFlush = true)
{
    return TsTest::ParseAll<CVOBStream>(data, nPiece, bFlush);
}

// ------------------------------------------------------------ ffmpeg file

// Noise keeps every picture above a pack's size, so each PES holds at most
// one picture start and ffprobe has a PTS for every frame.
const std::vector<std::string> kVobArgs = {
    "-f",   "lavfi", "-i",   "testsrc=size=320x240:rate=25,noise=alls=30:allf=t",
    "-f",   "lavfi", "-i",   "sine=frequency=440:sample_rate=48000",
    "-t",   "2",     "-c:v", "mpeg2video",
    "-q:v", "3",     "-g",   "12",
    "-c:a", "mp2",   "-ac",  "2",
    "-f",   "vob"};

std::string VobPath()
{
    return KavroTest::makeMedia("vob_mpeg2_mp2.vob", kVobArgs);
}

TEST(VOBStreamFileTest, FramesMatchFfprobe)
{
    const std::string path = VobPath();
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> data = KavroTest::readFile(path);
    CCollector sink;
    CVOBStream parser;
    TsTest::Feed(parser, data, 1000, &sink);
    const std::vector<Frame> video = sink.OfType(FRAME_TYPE_VIDEO);
    const std::vector<Frame> audio = sink.OfType(FRAME_TYPE_AUDIO);
    EXPECT_EQ(video.size() + audio.size(), sink.frames.size());

    // Video: every picture, its PTS, key frames, the stream's bytes.
    const auto probeVideo = TsTest::ProbePackets(path, "v");
    ASSERT_EQ(video.size(), probeVideo.size());
    std::vector<uint8_t> joined;
    for (size_t i = 0; i < video.size(); ++i) {
        const FrameInfo& f = video[i].info;
        SCOPED_TRACE("video frame " + std::to_string(i));
        EXPECT_EQ(f.nStreamType, STREAM_TYPE_VOB);
        EXPECT_EQ(f.nEncodeType, ENCODE_VIDEO_MPEG2);
        EXPECT_EQ(f.nDeinterlace, 2);
        EXPECT_EQ(f.nSequence, static_cast<int>(i + 1));
        EXPECT_EQ(f.nWidth, 320);
        EXPECT_EQ(f.nHeight, 240);
        EXPECT_EQ(f.nFrameRate, 25);
        ASSERT_NE(probeVideo[i].pts, INT64_MIN);
        EXPECT_NEAR(f.nTimeStamp, probeVideo[i].pts / 90.0, 1.0);
        EXPECT_EQ(f.nFrameSubType == FRAME_SUBTYPE_I, probeVideo[i].key);
        joined.insert(joined.end(), video[i].body.begin(), video[i].body.end());
    }
    const std::string es = KavroTest::makeMedia(
        "vob_mpeg2_mp2.m2v", {"-i", path, "-map", "0:v", "-c", "copy", "-f", "mpeg2video"});
    EXPECT_TRUE(joined == KavroTest::readFile(es))
        << "joined video payloads differ from the elementary stream";

    // Audio: one record per PES, the PES's PTS, the MP2 header's format.
    const auto probeAudio = TsTest::ProbePackets(path, "a", {"-fflags", "+noparse+nofillin"});
    ASSERT_EQ(audio.size(), probeAudio.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        const FrameInfo& f = audio[i].info;
        SCOPED_TRACE("audio frame " + std::to_string(i));
        EXPECT_EQ(f.nStreamType, STREAM_TYPE_VOB);
        EXPECT_EQ(f.nEncodeType, ENCODE_AUDIO_MPEG);
        EXPECT_EQ(f.nSequence, static_cast<int>(i + 1));
        EXPECT_EQ(static_cast<int>(audio[i].body.size()), probeAudio[i].size);
        if (probeAudio[i].pts == INT64_MIN) {
            EXPECT_EQ(f.nTimeStamp, 0);
        } else {
            EXPECT_NEAR(f.nTimeStamp, probeAudio[i].pts / 90.0, 1.0);
        }
        EXPECT_EQ(f.nSampleRate, 48000);
        EXPECT_EQ(f.nChannels, 2);
        EXPECT_EQ(f.nBitsPerSample, 16);
        EXPECT_EQ(f.nFrameLen, 2048);
    }
}

// The frames do not depend on how the input is cut.
TEST(VOBStreamFileTest, SameFramesWhateverThePieces)
{
    const std::vector<uint8_t> data = KavroTest::readFile(VobPath());
    ASSERT_FALSE(data.empty());
    TsTest::ExpectSameFramesWhateverThePieces(
        data, {99, 2047, 100000},
        [](const std::vector<uint8_t>& d, size_t n) { return ParseAll(d, n); });
}

// Cut and damaged copies parse without crash, hang or sanitizer finding.
TEST(VOBStreamFileTest, DamagedCopiesParse)
{
    const std::vector<uint8_t> data = KavroTest::readFile(VobPath());
    ASSERT_FALSE(data.empty());
    TsTest::ExpectDamagedCopiesParse(
        data, 4242, 8, 20000,
        [](const std::vector<uint8_t>& d, size_t n) { return ParseAll(d, n); });
}

// ------------------------------------------------------------ byte fixtures

std::vector<uint8_t> PackHeader()
{
    return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
}

std::vector<uint8_t> Packet(uint8_t byStreamId, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> p = {0x00,
                              0x00,
                              0x01,
                              byStreamId,
                              static_cast<uint8_t>(body.size() >> 8),
                              static_cast<uint8_t>(body.size())};
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

std::vector<uint8_t> Pes(uint8_t byStreamId, uint32_t nPts, const std::vector<uint8_t>& data)
{
    return Packet(byStreamId, Join({{0x81, 0x80, 0x05}, TsTest::PtsField(nPts), data}));
}

// A pack of nSize bytes: header, the packets, a padding packet to the end.
std::vector<uint8_t> Pack(const std::vector<std::vector<uint8_t>>& packets, size_t nSize = 2048)
{
    std::vector<uint8_t> pack = PackHeader();
    for (const auto& p : packets)
        pack.insert(pack.end(), p.begin(), p.end());
    if (pack.size() + 6 <= nSize)
        pack = [&] {
            std::vector<uint8_t> out = pack;
            const std::vector<uint8_t> pad =
                Packet(0xBE, std::vector<uint8_t>(nSize - pack.size() - 6, 0xFF));
            out.insert(out.end(), pad.begin(), pad.end());
            return out;
        }();
    pack.resize(nSize, 0xFF);
    return pack;
}

// MPEG-1 Layer II, 48 kHz, the mode bits as given, then silence.
std::vector<uint8_t> Mp2(uint8_t byMode, size_t nLen = 300)
{
    std::vector<uint8_t> f = {0xFF, 0xFD, 0x84, static_cast<uint8_t>(byMode << 6)};
    f.resize(nLen, 0x00);
    return f;
}

// Audio packs: one frame each, PES PTS in ms, sequence from 1, the format of
// the MPEG audio header. A PES without PTS follows the audio before it (one
// 24 ms frame of MPEG-1 Layer II at 48 kHz), never at time 0.
TEST(VOBStreamTest, AudioPacksAreFrames)
{
    std::vector<uint8_t> noPts = Packet(0xC0, Join({{0x81, 0x00, 0x00}, Mp2(3)}));
    const std::vector<uint8_t> data =
        Join({Pack({Pes(0xC0, 90000, Mp2(3))}), Pack({Pes(0xC0, 93600, Mp2(0))}), Pack({noPts}),
              Pack({Pes(0xC0, 97200, Mp2(1))})});
    const std::vector<Frame> frames = ParseAll(data);
    ASSERT_EQ(frames.size(), 4u);
    const int times[] = {1000, 1040, 1064, 1080};
    const int channels[] = {1, 2, 1, 2};
    for (size_t i = 0; i < frames.size(); ++i) {
        const FrameInfo& f = frames[i].info;
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(f.nFrameType, FRAME_TYPE_AUDIO);
        EXPECT_EQ(f.nEncodeType, ENCODE_AUDIO_MPEG);
        EXPECT_EQ(f.nStreamType, STREAM_TYPE_VOB);
        EXPECT_EQ(f.nSequence, static_cast<int>(i + 1));
        EXPECT_EQ(f.nTimeStamp, times[i]);
        EXPECT_EQ(f.nSampleRate, 48000);
        EXPECT_EQ(f.nChannels, channels[i]);
        EXPECT_EQ(f.nBitsPerSample, 16);
        EXPECT_TRUE(frames[i].body == Mp2(i == 1 ? 0 : (i == 3 ? 1 : 3)));
        EXPECT_EQ(frames[i].whole.size(), 2048u);
    }
    // The last pack is cut only when the next pack code (or the end) is there.
    EXPECT_EQ(ParseAll(data, 1000, false).size(), 3u);
}

// Navigation packs (system header, private stream 2) and private stream 1
// give nothing.
TEST(VOBStreamTest, NavigationAndPrivatePacksGiveNothing)
{
    const std::vector<uint8_t> systemHeader =
        Packet(0xBB, {0x80, 0x04, 0x01, 0x04, 0xE1, 0xFF, 0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD,
                      0xE0, 0x3A, 0xBF, 0xE0, 0x02});
    const std::vector<uint8_t> pci = Packet(0xBF, Join({{0x00}, std::vector<uint8_t>(979, 0x00)}));
    const std::vector<uint8_t> dsi = Packet(0xBF, Join({{0x01}, std::vector<uint8_t>(1017, 0x00)}));
    const std::vector<uint8_t> nav = Pack({systemHeader, pci, dsi});
    const std::vector<uint8_t> ac3 =
        Pack({Pes(0xBD, 9000, Join({{0x80, 0x01, 0x00, 0x01}, std::vector<uint8_t>(500, 0x0B)}))});
    const std::vector<uint8_t> data = Join({nav, ac3, nav, Pack({Pes(0xC0, 9000, Mp2(3))})});
    const std::vector<Frame> frames = ParseAll(data);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].info.nFrameType, FRAME_TYPE_AUDIO);
    EXPECT_EQ(frames[0].info.nSequence, 1);
}

// A pack that is not 2048 bytes is skipped and the scan goes on at the next
// pack code, whether the pack is short or a length runs past its end; fewer
// than 100 bytes wait for more.
TEST(VOBStreamTest, PacksOfAnotherLengthAreSkipped)
{
    const std::vector<uint8_t> good1 = Pack({Pes(0xC0, 9000, Mp2(3))});
    const std::vector<uint8_t> good2 = Pack({Pes(0xC0, 18000, Mp2(3))});
    const std::vector<uint8_t> shortPack = Pack({Pes(0xC0, 13500, Mp2(3))}, 1500);
    std::vector<uint8_t> overrun = Pack({Pes(0xC0, 14000, Mp2(3))});
    overrun[14 + 4] = 0x0F; // PES_packet_length 0x0F..: beyond the pack
    std::vector<uint8_t> longPack = Pack({Pes(0xC0, 14500, Mp2(3))}, 2100);
    for (const auto& bad : {shortPack, overrun, longPack}) {
        const std::vector<uint8_t> data = Join({good1, bad, good2});
        for (size_t nPiece : {size_t(1000), data.size()}) {
            const std::vector<Frame> frames = ParseAll(data, nPiece);
            ASSERT_EQ(frames.size(), 2u) << "piece " << nPiece;
            EXPECT_EQ(frames[0].info.nTimeStamp, 100);
            EXPECT_EQ(frames[1].info.nTimeStamp, 200);
            EXPECT_EQ(frames[1].info.nSequence, 2);
        }
    }

    // Fewer than 100 bytes after a pack code: nothing yet, nothing lost.
    CVOBStream parser;
    CCollector sink;
    CLogicData logic;
    logic.Init();
    std::vector<uint8_t> head(good1.begin(), good1.begin() + 99);
    logic.SetData(head.data(), static_cast<int>(head.size()));
    EXPECT_EQ(parser.ParseData(&logic, &sink), 0);
    uint8_t* pRemain = nullptr;
    int nRemain = 0;
    logic.GetRemainData(&pRemain, &nRemain);
    EXPECT_EQ(nRemain, 99);
    std::vector<uint8_t> rest =
        Join({std::vector<uint8_t>(good1.begin() + 99, good1.end()), good2});
    logic.SetData(rest.data(), static_cast<int>(rest.size()));
    parser.ParseData(&logic, &sink);
    EXPECT_EQ(sink.frames.size(), 1u);
    parser.Flush(&logic, &sink);
    EXPECT_EQ(sink.frames.size(), 2u);
}

// A frame takes the PTS of the PES its picture starts in, not the PTS of the
// PES that was read when the frame was closed; a picture start code split
// between two PES takes the PTS of either, but not the PTS of a later
// picture that starts in the second; a picture without a PTS follows the
// frame before by a frame period.
TEST(VOBStreamTest, VideoFrameTakesThePtsOfItsPictureStart)
{
    // Three pictures of nLen bytes at 25 fps: picture start codes at 12,
    // nLen and 2 * nLen.
    auto picture = [](bool bFirst, uint8_t byType, size_t nLen) {
        std::vector<uint8_t> p;
        if (bFirst)
            p = {0x00, 0x00, 0x01, 0xB3, 0x14, 0x00, 0xF0, 0x23, 0xFF, 0xFF, 0xE0, 0x18};
        const std::vector<uint8_t> start = {
            0x00, 0x00, 0x01, 0x00, 0x00, static_cast<uint8_t>(byType << 3), 0xFF, 0xF8};
        p.insert(p.end(), start.begin(), start.end());
        const std::vector<uint8_t> slice = {0x00, 0x00, 0x01, 0x01, 0x12};
        p.insert(p.end(), slice.begin(), slice.end());
        p.resize(nLen, 0x55);
        return p;
    };
    // The second picture's PTS is off the 40 ms cadence, so taking it from
    // the wrong PES or extrapolating shows.
    const struct {
        const char* pszName;
        std::vector<std::pair<size_t, uint32_t>> pes; // payload length, PTS (0: none)
        int anTimes[3];
        size_t nPictureLen = 3000;
    } rows[] = {
        {"PTS where pictures start",
         {{1500, 176400}, {1500, 0}, {1500, 181800}, {1500, 0}, {1500, 183600}, {1500, 0}},
         {1960, 2020, 2040}},
        {"third picture without PTS",
         {{1500, 176400}, {1500, 0}, {1500, 181800}, {1500, 0}, {1500, 0}, {1500, 0}},
         {1960, 2020, 2060}},
        {"split code, PTS with its last byte",
         {{1500, 176400}, {1502, 0}, {1500, 181800}, {1498, 0}, {1500, 183600}, {1500, 0}},
         {1960, 2020, 2040}},
        {"split code, PTS with its first byte",
         {{1500, 176400}, {1502, 181800}, {1500, 0}, {1498, 0}, {1500, 183600}, {1500, 0}},
         {1960, 2020, 2040}},
        // The first PES ends with the code's first byte, its PTS taken by
        // the first picture; the second PES's PTS is the third picture's.
        {"split code, PTS after it owned by the next picture",
         {{1001, 176400}, {1500, 183600}, {499, 0}},
         {1960, 2000, 2040},
         1000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pszName);
        const std::vector<uint8_t> es =
            Join({picture(true, 1, r.nPictureLen), picture(false, 2, r.nPictureLen),
                  picture(false, 2, r.nPictureLen)});
        std::vector<uint8_t> data;
        size_t nOff = 0;
        for (const auto& pes : r.pes) {
            std::vector<uint8_t> chunk(es.begin() + static_cast<long>(nOff),
                                       es.begin() + static_cast<long>(nOff + pes.first));
            nOff += pes.first;
            const std::vector<uint8_t> packet =
                pes.second != 0 ? Pes(0xE0, pes.second, chunk)
                                : Packet(0xE0, Join({{0x81, 0x00, 0x00}, chunk}));
            data = Join({data, Pack({packet})});
        }
        ASSERT_EQ(nOff, es.size());
        const std::vector<Frame> frames = ParseAll(data);
        ASSERT_EQ(frames.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(frames[static_cast<size_t>(i)].info.nTimeStamp, r.anTimes[i])
                << "frame " << i;
        EXPECT_TRUE(Join({frames[0].body, frames[1].body, frames[2].body}) == es);
        for (const Frame& f : frames) {
            EXPECT_EQ(f.info.nStreamType, STREAM_TYPE_VOB);
            EXPECT_EQ(f.info.nDeinterlace, 2);
        }
    }
}

// Sound and pictures share one line: sound stamped just below 2^33 beside
// pictures from 0 is a little earlier (it was 26.5 hours later when each
// stream had a line of its own), sound just after the wrap beside pictures
// just before it a little later; both go on forward through the wrap.
TEST(VOBStreamTest, SoundAndPicturesShareOneLineAcrossTheWrap)
{
    const int64_t kWrap = int64_t(1) << 33;
    auto picture = [](bool bFirst) {
        std::vector<uint8_t> p;
        if (bFirst)
            p = {0x00, 0x00, 0x01, 0xB3, 0x14, 0x00, 0xF0, 0x23, 0xFF, 0xFF, 0xE0, 0x18};
        const std::vector<uint8_t> rest = {
            0x00, 0x00, 0x01, 0x00, 0x00, static_cast<uint8_t>((bFirst ? 1 : 2) << 3), 0xFF, 0xF8,
            0x00, 0x00, 0x01, 0x01, 0x12};
        p.insert(p.end(), rest.begin(), rest.end());
        p.resize(600, 0x55);
        return p;
    };
    auto pes = [](uint8_t byStreamId, int64_t nPts, const std::vector<uint8_t>& data) {
        return Packet(byStreamId,
                      Join({{0x81, 0x80, 0x05}, TsTest::PtsField(uint64_t(nPts % kWrap)), data}));
    };
    for (const TsTest::WrapCase& c : TsTest::SoundAndPictureWrapCases()) {
        SCOPED_TRACE(c.name);
        const int kCount = 6;
        std::vector<uint8_t> data;
        for (int k = 0; k < kCount; ++k) {
            const std::vector<uint8_t> sound = Pack({pes(0xC0, c.nSound + 2160 * k, Mp2(3))});
            const std::vector<uint8_t> video =
                Pack({pes(0xE0, c.nPicture + 3600 * k, picture(k == 0))});
            data = c.bSoundFirst ? Join({data, sound, video}) : Join({data, video, sound});
        }
        std::vector<Frame> video;
        std::vector<Frame> audio;
        for (const Frame& f : ParseAll(data))
            (f.info.nFrameType == FRAME_TYPE_VIDEO ? video : audio).push_back(f);
        ASSERT_EQ(size_t(kCount), video.size());
        ASSERT_EQ(size_t(kCount), audio.size());
        const int64_t nFirst = video[0].info.nPts;
        for (int k = 0; k < kCount; ++k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(nFirst + 3600 * k, video[k].info.nPts);
            EXPECT_EQ(nFirst + c.nApart + 2160 * k, audio[k].info.nPts);
            for (const FrameInfo* f : {&video[k].info, &audio[k].info})
                EXPECT_EQ(std::max<int64_t>(0, f->nPts / 90), f->nTimeStamp);
        }
    }
}

TEST(VOBStreamTest, InterfacePieces)
{
    CVOBStream parser;
    EXPECT_EQ(parser.GetStreamType(), STREAM_TYPE_VOB);
    EXPECT_TRUE(parser.IsStartCode(0x1BA));
    EXPECT_FALSE(parser.IsStartCode(0x1BB));
    EXPECT_TRUE(parser.IsSyncCode(0x1BA));
    EXPECT_EQ(parser.OnFrame(nullptr), PARSER_ERR_PARAM);
    CCollector sink;
    EXPECT_EQ(parser.ParseData(nullptr, &sink), PARSER_ERR_PARAM);
    EXPECT_EQ(parser.Flush(nullptr, &sink), PARSER_ERR_PARAM);
    EXPECT_EQ(parser.Reset(), 0);
    // After a reset the parser works as new.
    const std::vector<uint8_t> data = Pack({Pes(0xC0, 9000, Mp2(3))});
    TsTest::Feed(parser, data, 1000, &sink);
    ASSERT_EQ(sink.frames.size(), 1u);
    EXPECT_EQ(sink.frames[0].info.nTimeStamp, 100);
}

} // namespace
