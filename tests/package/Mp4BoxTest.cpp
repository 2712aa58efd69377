// The MP4 box writers on their own: sizes agree with the bytes written, the
// codec configuration records, the decoding-time runs, the chunk offsets in
// 32 and 64 bits, and the movie header's duration and track count.
#include <gtest/gtest.h>

#include <vector>

#include "Mp4TestUtil.h"
#include "package/Mp4FileBoxes.h"
#include "package/Mp4MovieBoxes.h"
#include "package/Mp4SampleEntries.h"
#include "package/Mp4SampleTables.h"

using namespace Kavro::StreamPackage;
using PackageTest::Be32;
using PackageTest::Be64;

namespace {

Mp4BoxParams Params(int nFlavour = MP4_FLAVOUR_MP4, uint64_t nMax32 = 0xFFFFFFFFu)
{
    Mp4BoxParams p;
    p.nFlavour = nFlavour;
    p.nMax32 = nMax32;
    return p;
}

// Writes a box after UpdateSize and checks the size it claimed.
std::vector<uint8_t> Written(CBox& box)
{
    box.UpdateSize();
    std::vector<uint8_t> out(box.GetSize() + 64, 0xEE);
    uint32_t n = box.Write(out.data());
    EXPECT_EQ(n, box.GetSize());
    EXPECT_EQ(Be32(out.data()), n);
    out.resize(n);
    return out;
}

std::vector<uint8_t> PayloadOf(const std::vector<uint8_t>& box)
{
    return std::vector<uint8_t>(box.begin() + 8, box.end());
}

Mp4VideoTrackInfo VideoInfo(const std::vector<uint8_t>& frame, uint32_t nCodec, uint32_t nRate = 25)
{
    return Mp4VideoTrackInfo{frame.data(), static_cast<uint32_t>(frame.size()), 352, 288, nRate,
                             nCodec};
}

Mp4SampleInfo Sample(const uint8_t* p, uint32_t n, uint32_t nSubType, uint32_t nRate, uint64_t nPos)
{
    return Mp4SampleInfo{p,
                         n,
                         nSubType,
                         0,
                         nRate,
                         0,
                         static_cast<uint32_t>(nPos),
                         static_cast<uint32_t>(nPos >> 32)};
}

} // namespace

// An absent SPS or PPS leaves out its length field as well, so the record
// stays readable; the profile falls back to Main 3.0.
TEST(Mp4BoxTest, AvcCWithAndWithoutParameterSets)
{
    const std::vector<uint8_t> sps = {0x67, 0x64, 0x00, 0x1F, 0xAC}, pps = {0x68, 0xEE, 0x3C};
    auto annexB = [](std::initializer_list<std::vector<uint8_t>> units) {
        std::vector<uint8_t> out;
        for (const auto& u : units) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), u.begin(), u.end());
        }
        return out;
    };
    const std::vector<uint8_t> idr = {0x65, 0x88, 0x84};
    std::vector<uint8_t> longSps = {0x67, 0x64, 0x00, 0x1F}, longPps = {0x68};
    longSps.resize(2100, 0xAC);
    longPps.resize(300, 0xEE);
    auto record = [](const std::vector<uint8_t>& s, const std::vector<uint8_t>& p) {
        std::vector<uint8_t> out = {1, s[1], s[2], s[3], 0xFF, 0xE1, uint8_t(s.size() >> 8),
                                    uint8_t(s.size())};
        out.insert(out.end(), s.begin(), s.end());
        out.insert(out.end(), {1, uint8_t(p.size() >> 8), uint8_t(p.size())});
        out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const struct {
        const char* pName;
        std::vector<uint8_t> frame;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"both",
         annexB({sps, pps, idr}),
         {1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 5, 0x67, 0x64, 0x00, 0x1F, 0xAC, 1, 0, 3, 0x68, 0xEE,
          0x3C}},
        {"neither", annexB({idr}), {1, 77, 0x40, 30, 0xFF, 0xE0, 0}},
        {"SPS only",
         annexB({sps, idr}),
         {1, 0x64, 0x00, 0x1F, 0xFF, 0xE1, 0, 5, 0x67, 0x64, 0x00, 0x1F, 0xAC, 0}},
        {"PPS only", annexB({pps, idr}), {1, 77, 0x40, 30, 0xFF, 0xE0, 1, 0, 3, 0x68, 0xEE, 0x3C}},
        // An SPS with a long picture-order cycle runs to a few kilobytes.
        {"long sets", annexB({longSps, longPps, idr}), record(longSps, longPps)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        CBox_avcC box(Params());
        Mp4VideoTrackInfo info = VideoInfo(c.frame, 4);
        box.Configure(MP4_TRACK_VIDEO, &info);
        EXPECT_EQ(PayloadOf(Written(box)), c.payload);
    }
}

TEST(Mp4BoxTest, EsdsForAudioAndVideo)
{
    const struct {
        const char* pName;
        uint32_t nKind, nCodec, nRate, nChannels;
        size_t nPayload; // 23 + D
        uint8_t nObjectType;
        std::vector<uint8_t> config;
    } cases[] = {
        {"AAC 44.1 kHz stereo", MP4_TRACK_AUDIO, 26, 44100, 2, 23 + 20, 0x40, {0x12, 0x10}},
        {"AAC at a rate outside the table", MP4_TRACK_AUDIO, 26, 12345, 2, 23 + 13, 0x40, {}},
        {"MPEG audio", MP4_TRACK_AUDIO, 31, 48000, 2, 23 + 13, 0x69, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        CBox_esds box(Params());
        Mp4AudioTrackInfo info = {c.nCodec, c.nChannels, 16, c.nRate};
        box.Configure(c.nKind, &info);
        std::vector<uint8_t> p = PayloadOf(Written(box));
        ASSERT_EQ(p.size(), c.nPayload);
        EXPECT_EQ(p[4], 0x03);
        EXPECT_EQ(p[8], c.nPayload - 9);  // ES descriptor length 14 + D
        EXPECT_EQ(Be32(&p[9]) >> 16, 2u); // ES ID of audio
        EXPECT_EQ(p[12], 0x04);
        EXPECT_EQ(p[17], c.nObjectType);
        EXPECT_EQ(p[18], 0x15);
        if (!c.config.empty()) {
            EXPECT_EQ(p[30], 0x05);
            EXPECT_EQ(std::vector<uint8_t>(p.begin() + 35, p.begin() + 37), c.config);
        }
        EXPECT_EQ(std::vector<uint8_t>(p.end() - 6, p.end()),
                  (std::vector<uint8_t>{6, 0x80, 0x80, 0x80, 1, 2}));
    }

    // MPEG-4 Visual: a key frame's headers become the decoder-specific
    // information, here longer than a one-byte descriptor length could hold.
    std::vector<uint8_t> frame = {0, 0, 1, 0xB0, 1, 0, 0, 1, 0x20};
    frame.resize(9 + 200, 0x5A);
    frame.insert(frame.end(), {0, 0, 1, 0xB6, 0x10});
    CBox_esds box(Params());
    Mp4VideoTrackInfo info = VideoInfo(frame, 1);
    box.Configure(MP4_TRACK_VIDEO, &info);
    Mp4SampleInfo p1 = Sample(frame.data() + 9, 10, 1, 25, 0); // a P frame changes nothing
    box.AddSample(MP4_TRACK_VIDEO, &p1);
    EXPECT_EQ(Written(box).size(), 8u + 23 + 13);
    Mp4SampleInfo key = Sample(frame.data(), static_cast<uint32_t>(frame.size()), 0, 25, 0);
    box.AddSample(MP4_TRACK_VIDEO, &key);
    std::vector<uint8_t> p = PayloadOf(Written(box));
    ASSERT_EQ(p.size(), 23u + 18 + 209);
    EXPECT_EQ(p[17], 0x20);
    EXPECT_EQ(p[18], 0x11);
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 30, p.begin() + 35),
              (std::vector<uint8_t>{5, 0x80, 0x80, 0x81, 0x51}));
    EXPECT_EQ(std::vector<uint8_t>(p.begin() + 35, p.begin() + 35 + 209),
              std::vector<uint8_t>(frame.begin(), frame.begin() + 209));
}

// 25 fps then 30 fps: one run of 40, then 33, 33, 34 repeating; samples
// without a rate take the open run's delta.
TEST(Mp4BoxTest, SttsRunsFollowTheFrameRate)
{
    CBox_stts box(Params());
    std::vector<uint8_t> frame = {1};
    Mp4VideoTrackInfo info = VideoInfo(frame, 4, 25);
    box.Configure(MP4_TRACK_VIDEO, &info);
    for (uint32_t r : {25, 25, 25, 30, 30, 30, 30, 30, 30, 0}) {
        Mp4SampleInfo s = Sample(frame.data(), 1, 1, r, 0);
        box.AddSample(MP4_TRACK_VIDEO, &s);
    }
    std::vector<uint8_t> p = PayloadOf(Written(box));
    std::vector<uint32_t> words;
    for (size_t i = 0; i < p.size(); i += 4)
        words.push_back(Be32(&p[i]));
    EXPECT_EQ(words, (std::vector<uint32_t>{0, 5, 3, 40, 2, 33, 1, 34, 2, 33, 2, 34}));
    EXPECT_EQ(box.Duration(), 3u * 40 + 4 * 33 + 3 * 34);
}

// Sample numbers, sizes and offsets across more than one block of the
// compact store; offsets past 4 GiB turn stco into co64 with the true values.
TEST(Mp4BoxTest, SampleTablesAndChunkOffsets)
{
    CBox_stsz stsz(Params());
    for (uint32_t i = 0; i < 40000; ++i) {
        ASSERT_TRUE(stsz.Prepare());
        stsz.AddSample(i * 3, nullptr);
    }
    std::vector<uint8_t> p = PayloadOf(Written(stsz));
    ASSERT_EQ(p.size(), 12u + 4 * 40000);
    EXPECT_EQ(Be32(&p[8]), 40000u);
    for (uint32_t i : {0u, 16383u, 16384u, 39999u})
        EXPECT_EQ(Be32(&p[12 + 4 * i]), i * 3) << i;

    const std::vector<uint64_t> offsets = {48, 0xFFFFFFF0ull, 0x100000010ull, 0x1FFFFFFFFull,
                                           0x200000000ull};
    CBox_stco stco(Params());
    for (size_t i = 0; i < offsets.size(); ++i) {
        ASSERT_TRUE(stco.Prepare());
        stco.AddOffset(offsets[i]);
        std::vector<uint8_t> box = Written(stco);
        bool bWide = offsets[i] > 0xFFFFFFFFu;
        EXPECT_EQ(std::string(box.begin() + 4, box.begin() + 8), bWide ? "co64" : "stco");
        EXPECT_EQ(box.size(), 16 + (i + 1) * (bWide ? 8 : 4));
    }
    p = PayloadOf(Written(stco));
    for (size_t i = 0; i < offsets.size(); ++i)
        EXPECT_EQ(Be64(&p[8 + 8 * i]), offsets[i]) << i;

    CBox_co64 co64(Params(MP4_FLAVOUR_MP4_64));
    co64.AddChunkOffset64(32, 0);
    co64.AddChunkOffset64(5, 1);
    p = PayloadOf(Written(co64));
    EXPECT_EQ(Be32(&p[4]), 2u);
    EXPECT_EQ(Be64(&p[8]), 32u);
    EXPECT_EQ(Be64(&p[16]), 0x100000005ull);
}

// The per-flavour top-level boxes: file type brands and media-data headers.
TEST(Mp4BoxTest, FileTypeAndMediaDataHeaders)
{
    CBox_ftyp mp4(Params(MP4_FLAVOUR_MP4_FRAGS)), mov(Params(MP4_FLAVOUR_MOV_64));
    std::vector<uint8_t> a = Written(mp4), b = Written(mov);
    EXPECT_EQ(std::string(a.begin() + 4, a.end()),
              std::string("ftypisom\0\0\x02\0isomiso2avc1mp41", 28));
    EXPECT_EQ(std::string(b.begin() + 4, b.end()), std::string("ftypqt  \0\0\x02\0qt  ", 16));

    const struct {
        int nFlavour;
        bool bWide;
        std::vector<uint8_t> header;
    } cases[] = {
        {MP4_FLAVOUR_MP4, false, {0, 0, 0, 0x1E, 'm', 'd', 'a', 't'}},
        {MP4_FLAVOUR_MOV, true, {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 0x26}},
        {MP4_FLAVOUR_MP4_64, false, {0, 0, 0, 1, 'm', 'd', 'a', 't', 0, 0, 0, 0, 0, 0, 0, 0x26}},
        {MP4_FLAVOUR_MP4_FRAGS, false, {0, 0, 0, 0x1C, 'm', 'd', 'a', 't'}}, // the last frame alone
    };
    for (const auto& c : cases) {
        CBox_mdat mdat(Params(c.nFlavour));
        mdat.AddSample(2, nullptr);
        mdat.AddSample(20, nullptr);
        uint8_t out[16];
        ASSERT_EQ(mdat.WriteHeaderForm(out, c.bWide), c.header.size()) << c.nFlavour;
        EXPECT_EQ(std::vector<uint8_t>(out, out + c.header.size()), c.header) << c.nFlavour;
    }
}

// Before the first key frame the movie box holds only mvhd; afterwards the
// next track ID counts the tracks and the duration is the longest track's,
// never shrinking.
TEST(Mp4BoxTest, MovieHeaderAndTracks)
{
    CBox_moov moov(Params());
    std::vector<uint8_t> bytes = Written(moov);
    ASSERT_EQ(bytes.size(), 8u + 108);
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "mvhd");
    EXPECT_EQ(Be32(&bytes[16 + 16]), 0u);          // duration
    EXPECT_EQ(Be32(&bytes[bytes.size() - 4]), 1u); // next track ID

    std::vector<uint8_t> key = {0, 0, 0, 1, 0x65, 1, 2, 3};
    Mp4VideoTrackInfo vinfo = VideoInfo(key, 4, 25);
    moov.Configure(MP4_TRACK_VIDEO, &vinfo);
    Mp4AudioTrackInfo ainfo = {26, 1, 16, 8000};
    moov.Configure(MP4_TRACK_AUDIO, &ainfo);
    for (int i = 0; i < 10; ++i) {
        Mp4SampleInfo s = Sample(key.data(), 4, i == 0 ? 0 : 1, 25, 100 + i);
        ASSERT_TRUE(moov.AddSample(MP4_TRACK_VIDEO, &s));
    }
    const uint8_t aac[] = {1, 2, 3};
    for (int i = 0; i < 20; ++i) { // 20 x 1024 samples at 8 kHz = 2560 ms
        Mp4SampleInfo s = Sample(aac, 3, 0, 0, 200 + i);
        ASSERT_TRUE(moov.AddSample(MP4_TRACK_AUDIO, &s));
    }
    bytes = Written(moov);
    EXPECT_EQ(Be32(&bytes[16 + 16]), 2560u);
    EXPECT_EQ(Be32(&bytes[8 + 108 - 4]), 3u);
    EXPECT_EQ(moov.Duration(), 2560u);
    PackageTest::BoxView stss = PackageTest::FindBox(bytes, "moov/trak/mdia/minf/stbl/stss");
    ASSERT_TRUE(stss.bValid);
    EXPECT_EQ(stss.nSize, 20u); // one key frame
    EXPECT_FALSE(PackageTest::FindBox(bytes, "moov/trak#2/mdia/minf/stbl/stss").bValid);
    EXPECT_TRUE(PackageTest::FindBox(bytes, "moov/trak#2/mdia/minf/smhd").bValid);
}

// MJPEG key pictures (subtype 8) are not sync samples of stss; jpeg has no child.
TEST(Mp4BoxTest, MjpegTrack)
{
    CBox_moov moov(Params());
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xD9};
    Mp4VideoTrackInfo info = VideoInfo(jpeg, 3, 25);
    moov.Configure(MP4_TRACK_VIDEO, &info);
    for (int i = 0; i < 3; ++i) {
        Mp4SampleInfo s = Sample(jpeg.data(), 4, 8, 25, 40 + 4 * i);
        moov.AddSample(MP4_TRACK_VIDEO, &s);
    }
    std::vector<uint8_t> bytes = Written(moov);
    PackageTest::BoxView stss = PackageTest::FindBox(bytes, "moov/trak/mdia/minf/stbl/stss");
    ASSERT_TRUE(stss.bValid);
    EXPECT_EQ(Be32(&bytes[stss.nOffset + 12]), 0u);
    PackageTest::BoxView entry = PackageTest::FindBox(bytes, "moov/trak/mdia/minf/stbl/stsd/jpeg");
    ASSERT_TRUE(entry.bValid);
    EXPECT_EQ(entry.nSize, 86u);
}

// MOV audio: mp4a version 1 with wave holding frma, the inner mp4a and esds.
TEST(Mp4BoxTest, MovSoundEntry)
{
    CBox_mp4a mp4a(Params(MP4_FLAVOUR_MOV));
    Mp4AudioTrackInfo info = {26, 2, 16, 48000};
    mp4a.Configure(MP4_TRACK_AUDIO, &info);
    std::vector<uint8_t> bytes = Written(mp4a);
    EXPECT_EQ(Be32(&bytes[16]) >> 16, 1u);    // version
    EXPECT_EQ(Be32(&bytes[24]), 0x00020010u); // channels, sample size
    EXPECT_EQ(Be32(&bytes[28]), 0xFFFE0000u); // compression ID, packet size
    EXPECT_EQ(Be32(&bytes[32]), 48000u << 16);
    EXPECT_EQ(Be32(&bytes[36]), 1024u);
    std::vector<std::string> children;
    PackageTest::BoxView wave = PackageTest::FindBox(bytes, "mp4a/wave");
    ASSERT_TRUE(wave.bValid);
    for (const auto& b : PackageTest::ChildBoxes(bytes, wave))
        children.push_back(b.type);
    EXPECT_EQ(children, (std::vector<std::string>{"frma", "mp4a", "esds"}));

    CBox_mp4a plain(Params(MP4_FLAVOUR_MP4));
    plain.Configure(MP4_TRACK_AUDIO, &info);
    bytes = Written(plain);
    EXPECT_EQ(Be32(&bytes[16]) >> 16, 0u);
    EXPECT_TRUE(PackageTest::FindBox(bytes, "mp4a/esds").bValid);
}

// An AAC track stores a sample without its ADTS header (7 bytes, or 9 with
// CRC); a header whose frame length does not fit the sample leaves it whole.
TEST(Mp4BoxTest, AacTrackDropsAdtsHeaders)
{
    auto adts = [](size_t nLen, bool bCrc) {
        std::vector<uint8_t> f = {0xFF, static_cast<uint8_t>(bCrc ? 0xF0 : 0xF1), 0x4C, 0x40, 0, 0,
                                  0xFC};
        f[3] |= static_cast<uint8_t>((nLen >> 11) & 3);
        f[4] = static_cast<uint8_t>(nLen >> 3);
        f[5] = static_cast<uint8_t>(((nLen & 7) << 5) | 0x1F);
        f.resize(20, 0x11);
        return f;
    };
    const struct {
        const char* pName;
        std::vector<uint8_t> data;
        size_t nSkip, nLen;
    } cases[] = {
        {"no CRC", adts(20, false), 7, 13},
        {"CRC", adts(20, true), 9, 11},
        {"shorter frame length", adts(15, false), 7, 8},
        {"frame length past the sample", adts(21, false), 0, 20},
        {"frame length below the header", adts(5, false), 0, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        CBox_trak trak(Params());
        Mp4AudioTrackInfo info = {26, 1, 16, 48000};
        trak.Configure(MP4_TRACK_AUDIO, &info);
        Mp4SampleInfo s = Sample(c.data.data(), static_cast<uint32_t>(c.data.size()), 0, 0, 0);
        ASSERT_TRUE(trak.AddSample(MP4_TRACK_AUDIO, &s));
        EXPECT_EQ(s.pData, c.data.data() + c.nSkip);
        EXPECT_EQ(s.nDataLen, c.nLen);
    }
}

// A media duration beyond 32 bits (over a day of 48 kHz audio) switches mdhd
// to version 1 with 64-bit times instead of wrapping.
TEST(Mp4BoxTest, MediaHeaderOfLongTracks)
{
    CBox_mdhd mdhd(Params());
    Mp4AudioTrackInfo info = {26, 1, 16, 48000};
    mdhd.Configure(MP4_TRACK_AUDIO, &info);
    mdhd.SetDuration(0xFFFFFFFFull);
    std::vector<uint8_t> p = PayloadOf(Written(mdhd));
    ASSERT_EQ(p.size(), 24u);
    EXPECT_EQ(Be32(&p[12]), 48000u);
    EXPECT_EQ(Be32(&p[16]), 0xFFFFFFFFu);
    mdhd.SetDuration(0x100000400ull);
    p = PayloadOf(Written(mdhd));
    ASSERT_EQ(p.size(), 36u);
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(Be32(&p[20]), 48000u);
    EXPECT_EQ(Be64(&p[24]), 0x100000400ull);
}
