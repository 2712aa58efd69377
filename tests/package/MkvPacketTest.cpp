// The Matroska packer: EBML sizes, the fixed layout, Clusters, blocks and
// cues read back with a small EBML reader, and a whole H.264 + AAC file
// checked with ffprobe and ffmpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "EsSplit.h"
#include "PackageTestUtil.h"
#include "common/MatroskaBytes.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"
#include "package/MkvPacket.h"

using namespace PackageTest;

namespace {

typedef std::vector<uint8_t> Bytes;

// Holds offsets into the file's bytes rather than a copy, so an Element means something only
// together with the buffer it was read from.
struct Element {
    uint32_t nId = 0;
    size_t nPos = 0;  // of its ID
    size_t nData = 0; // of its data
    uint64_t nSize = 0;
};

namespace Mkv = KavroTest::Mkv;

// The elements directly inside [nFrom, nTo).
std::vector<Element> Children(const Bytes& b, size_t nFrom, size_t nTo)
{
    std::vector<Element> out;
    size_t pos = nFrom;
    while (pos < nTo) {
        Element e;
        e.nPos = pos;
        uint64_t nId;
        // Both reads move pos forward, first over the ID and then over the size, which leaves it
        // on the first data byte.
        if (!Mkv::ReadVint(b, &pos, &nId, true) || !Mkv::ReadVint(b, &pos, &e.nSize, false))
            break;
        e.nId = static_cast<uint32_t>(nId);
        e.nData = pos;
        // An element that claims to reach past its parent fails the test and is not added, so the
        // elements returned always lie inside the given range.
        EXPECT_LE(pos + e.nSize, nTo) << std::hex << e.nId;
        if (pos + e.nSize > nTo)
            break;
        out.push_back(e);
        pos += e.nSize;
    }
    // The children must fill the parent exactly; a gap or stray bytes at its end show up here.
    EXPECT_EQ(pos, nTo);
    return out;
}

// Reads a big-endian number of whatever length the element has: the bytes 02 62 5A 00 give
// 40000000, and an element without data gives 0. More than eight bytes would push the upper ones
// out.
uint64_t UintOf(const Bytes& b, const Element& e)
{
    uint64_t v = 0;
    for (size_t i = 0; i < e.nSize; ++i)
        v = v << 8 | b[e.nData + i];
    return v;
}

// Returns the first match as a pointer into the list, so the list must outlive it unchanged;
// nullptr means the ID is absent.
const Element* Find(const std::vector<Element>& list, uint32_t nId)
{
    for (const auto& e : list)
        if (e.nId == nId)
            return &e;
    return nullptr;
}

// nTime is signed and relative to the Cluster's own time, so the absolute time of a block is the
// sum of the two.
struct Block {
    int nTrack;
    int16_t nTime;
    uint8_t byFlags;
    size_t nPos; // of the SimpleBlock element
    Bytes payload;
};
struct ClusterView {
    size_t nPos;
    uint64_t nTime;
    std::vector<Block> blocks;
};
// The two positions have different origins: nClusterPos counts from the start of the Segment's
// data, nRelative from the start of the Cluster's data.
struct CueView {
    uint64_t nTime, nClusterPos, nRelative;
};
struct MkvView {
    std::vector<Element> segment; // children of the Segment
    std::vector<ClusterView> clusters;
    std::vector<CueView> cues;
    std::vector<Element> tracks; // TrackEntry elements
};

// Walks the file from the top level down and collects what the tests compare. Anything but exactly
// two top-level elements fails and returns an empty view, so callers assert the counts before they
// index into it.
MkvView ReadMkv(const Bytes& b)
{
    MkvView v;
    std::vector<Element> top = Children(b, 0, b.size());
    EXPECT_EQ(top.size(), 2u);
    if (top.size() != 2)
        return v;
    EXPECT_EQ(top[0].nId, uint32_t(Mkv::kEbml));
    EXPECT_EQ(top[1].nId, uint32_t(Mkv::kSegment));
    // The Segment's data starts at byte 59 of the file, and the positions expected in the tests
    // below are written as 59 plus an offset.
    EXPECT_EQ(top[1].nData, size_t(59));
    v.segment = Children(b, top[1].nData, top[1].nData + top[1].nSize);
    for (const Element& e : v.segment) {
        if (e.nId == Mkv::kTracks)
            v.tracks = Children(b, e.nData, e.nData + e.nSize);
        if (e.nId == Mkv::kCluster) {
            ClusterView c;
            c.nPos = e.nPos;
            for (const Element& k : Children(b, e.nData, e.nData + e.nSize)) {
                if (k.nId == Mkv::kClusterTime)
                    c.nTime = UintOf(b, k);
                if (k.nId != Mkv::kSimpleBlock)
                    continue;
                Block bl;
                bl.nPos = k.nPos;
                // The track number is read as a one-byte variable-length integer, whose top bit is
                // only the length marker: 0x81 is track 1.
                bl.nTrack = b[k.nData] & 0x7F;
                // The cast restores the sign, which a block earlier than its Cluster needs: the
                // bytes FF D8 mean -40.
                bl.nTime = static_cast<int16_t>(b[k.nData + 1] << 8 | b[k.nData + 2]);
                bl.byFlags = b[k.nData + 3];
                // Four header bytes come before the frame: one for the track, two for the time,
                // one for the flags.
                bl.payload.assign(b.begin() + long(k.nData + 4),
                                  b.begin() + long(k.nData + k.nSize));
                c.blocks.push_back(bl);
            }
            v.clusters.push_back(c);
        }
        if (e.nId == Mkv::kCues) {
            for (const Element& p : Children(b, e.nData, e.nData + e.nSize)) {
                std::vector<Element> inner = Children(b, p.nData, p.nData + p.nSize);
                const Element* pTime = Find(inner, Mkv::kCueTime);
                const Element* pPos = Find(inner, Mkv::kCueTrackPositions);
                // A cue without its time or position is left out of the list, so it shows up as a
                // wrong cue count in the tests.
                if (!pTime || !pPos)
                    continue;
                std::vector<Element> tp = Children(b, pPos->nData, pPos->nData + pPos->nSize);
                const Element* pCluster = Find(tp, Mkv::kCueClusterPosition);
                const Element* pRel = Find(tp, Mkv::kCueRelativePosition);
                if (!pCluster || !pRel)
                    continue;
                v.cues.push_back({UintOf(b, *pTime), UintOf(b, *pCluster), UintOf(b, *pRel)});
            }
        }
    }
    return v;
}

// Runs one handle through its whole life: create, open, input, finish, destroy. Results of the
// single frames are only recorded, not checked, so that tests can also feed frames that are
// refused; opening and finishing must succeed even then.
Bytes Pack(const std::vector<PackageFrame>& frames, std::vector<int>* pResults = nullptr)
{
    Sink sink;
    PackageCreateParam param = sink.Param();
    PackageHandle h = PackageCreate(PACKAGE_TYPE_MKV, &param);
    EXPECT_NE(h, nullptr);
    if (!h)
        return {};
    EXPECT_EQ(PackageOpen(h, nullptr), 0);
    for (const auto& f : frames) {
        int r = PackageInputFrame(h, &f);
        if (pResults)
            pResults->push_back(r);
    }
    EXPECT_EQ(PackageFinish(h, 0), 0);
    PackageDestroy(h);
    for (const auto& c : sink.calls)
        EXPECT_EQ(c.nSeekOrigin, 0);
    return sink.bytes;
}

// Small made-up H.264 frames: SPS, PPS and IDR for key frames, else a slice.
Bytes SpsPpsIdr()
{
    // The NAL units are 5, 4 and 3 bytes long behind their start codes. The lengths 5 and 4 come
    // back in the expected CodecPrivate, and 5 also as the first length prefix of a key frame's
    // block.
    return {0, 0,    0,    1,    0x67, 0x64, 0x00, 0x1F, 0xAC, 0,    0,    0,
            1, 0x68, 0xEE, 0x3C, 0x80, 0,    0,    0,    1,    0x65, 0x88, 0x84};
}
Bytes Slice()
{
    return {0, 0, 0, 1, 0x41, 0x9A, 0x02, 0x03};
}

// Builds one ADTS frame of nLen bytes in all, with a 7-byte header without CRC and channel
// configuration 2. The length field has 13 bits, so nLen must be from 7 to 8191: 40 is stored as
// 0x80, 0x05, 0x1F in bytes 3 to 5.
Bytes Adts(size_t nLen)
{
    Bytes a(nLen, 0x21);
    a[0] = 0xFF;
    a[1] = 0xF1;
    a[2] = 0x4C; // LC, 48 kHz
    a[3] = static_cast<uint8_t>(0x80 | (nLen >> 11));
    a[4] = static_cast<uint8_t>(nLen >> 3);
    a[5] = static_cast<uint8_t>((nLen & 7) << 5 | 0x1F);
    a[6] = 0xFC;
    return a;
}

} // namespace

// A size whose value bits are all ones is reserved in EBML for "unknown", so each length ends one
// value early: 126 fits in one byte as FE, but 127 needs two. For the same reason 0x0FFFFFFF no
// longer fits in four bytes and yields 0.
TEST(MkvPacketTest, EncodeVintShortestForms)
{
    const struct {
        uint32_t nValue;
        Bytes bytes;
    } cases[] = {{0, {0x80}},
                 {126, {0xFE}},
                 {127, {0x40, 0x7F}},
                 {0x3FFE, {0x7F, 0xFE}},
                 {0x3FFF, {0x20, 0x3F, 0xFF}},
                 {0x0FFFFFFE, {0x1F, 0xFF, 0xFF, 0xFE}}};
    for (const auto& c : cases) {
        uint8_t buf[4];
        int n = Kavro::StreamPackage::EncodeVint(c.nValue, buf);
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << c.nValue;
    }
    uint8_t buf[4];
    EXPECT_EQ(Kavro::StreamPackage::EncodeVint(0x0FFFFFFF, buf), 0);
}

TEST(MkvPacketTest, ClustersBlocksAndCuesOfThreeSeconds)
{
    const Bytes key = SpsPpsIdr(), slice = Slice(), adts = Adts(40);
    std::vector<PackageFrame> frames;
    frames.push_back(VideoFrame(slice, 1, 0)); // before any key frame: dropped
    for (int k = 0; k < 75; ++k) {
        // Key frames fall on 0, 25 and 50, B frames on every picture with k % 5 == 2, and the rest
        // are P frames. Sound goes in with every second picture, which makes 38 audio frames for
        // 75 pictures.
        int nSub = k % 25 == 0 ? 0 : (k % 5 == 2 ? 2 : 1);
        frames.push_back(VideoFrame(nSub == 0 ? key : slice, nSub, uint32_t(k * 40)));
        if (k % 2 == 0) {
            PackageFrame a = AudioFrame(adts, uint32_t(k * 40), 26, 48000);
            a.nBitsPerSample = 16;
            frames.push_back(a);
        }
    }
    std::vector<int> results;
    const Bytes out = Pack(frames, &results);
    // The slice dropped before the first key frame also reports 0; being dropped is not an error.
    for (int r : results)
        EXPECT_EQ(r, 0);
    MkvView v = ReadMkv(out);

    // Fixed places: SeekHead and Void fill 500 bytes, Info 62, the track area up to S + 1000.
    ASSERT_GE(v.segment.size(), 6u);
    EXPECT_EQ(v.segment[0].nId, uint32_t(Mkv::kSeekHead));
    EXPECT_EQ(v.segment[1].nId, uint32_t(Mkv::kVoid));
    EXPECT_EQ(v.segment[2].nId, uint32_t(Mkv::kInfo));
    EXPECT_EQ(v.segment[2].nPos, size_t(59 + 500));
    EXPECT_EQ(v.segment[3].nId, uint32_t(Mkv::kTracks));
    EXPECT_EQ(v.segment[3].nPos, size_t(59 + 562));
    EXPECT_EQ(v.segment[4].nId, uint32_t(Mkv::kVoid));
    // The Void has to end exactly where the first Cluster begins, whatever size the track entries
    // have.
    EXPECT_EQ(v.segment[4].nData + v.segment[4].nSize, size_t(59 + 1000));

    ASSERT_EQ(v.tracks.size(), 2u);
    std::vector<Element> video =
        Children(out, v.tracks[0].nData, v.tracks[0].nData + v.tracks[0].nSize);
    const Element* pDuration = Find(video, Mkv::kDefaultDuration);
    ASSERT_NE(pDuration, nullptr);
    // The duration of one frame in nanoseconds: 1000000000 / 25.
    EXPECT_EQ(UintOf(out, *pDuration), 40000000u);
    const Element* pPrivate = Find(video, Mkv::kCodecPrivate);
    ASSERT_NE(pPrivate, nullptr);
    const Bytes avcc(out.begin() + long(pPrivate->nData),
                     out.begin() + long(pPrivate->nData + pPrivate->nSize));
    // Version 1, three profile and level bytes copied from the SPS, FF for 4-byte lengths, E1 for
    // one SPS, then each parameter set behind its 16-bit length.
    EXPECT_EQ(avcc, (Bytes{1,    0x64, 0x00, 0x1F, 0xFF, 0xE1, 0,    5,    0x67, 0x64,
                           0x00, 0x1F, 0xAC, 1,    0,    4,    0x68, 0xEE, 0x3C, 0x80}));
    std::vector<Element> audio =
        Children(out, v.tracks[1].nData, v.tracks[1].nData + v.tracks[1].nSize);
    const Element* pAsc = Find(audio, Mkv::kCodecPrivate);
    ASSERT_NE(pAsc, nullptr);
    EXPECT_EQ(out[pAsc->nData], 0x11); // AAC LC, 48 kHz, mono
    EXPECT_EQ(out[pAsc->nData + 1], 0x90);

    ASSERT_EQ(v.clusters.size(), 3u);
    EXPECT_EQ(v.clusters[0].nPos, size_t(59 + 1000));
    size_t nVideo = 0, nAudio = 0;
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v.clusters[i].nTime, 1000 * i);
        for (const Block& b : v.clusters[i].blocks) {
            if (b.nTrack == 1) {
                size_t k = nVideo++;
                EXPECT_EQ(k / 25, i);
                // Picture 30 lies in the Cluster at 1000 ms and is stored as (30 - 25) * 40 = 200.
                EXPECT_EQ(b.nTime, int16_t((k - 25 * i) * 40));
                int nSub = k % 25 == 0 ? 0 : (k % 5 == 2 ? 2 : 1);
                EXPECT_EQ(b.byFlags, nSub == 0 ? 0x80 : 0)
                    << k; // B frames are not marked as key frames
                EXPECT_EQ(b.payload[0] << 24 | b.payload[1] << 16 | b.payload[2] << 8 |
                              b.payload[3],
                          nSub == 0 ? 5 : 4); // length prefixes instead of start codes
            } else {
                ASSERT_EQ(b.nTrack, 2);
                ++nAudio;
                // The first audio block is at the key frame's time; later ones follow the sample count.
                int64_t nAbs = nAudio == 1 ? 0 : int64_t(nAudio - 1) * 1024000 / 48000;
                // The sound was fed in steps of 80 ms, but its blocks are expected 1024 samples
                // apart, at 0, 21, 42 ms and so on. The 14th is due at 277 ms; in the Cluster at
                // 1000 ms it is stored as -723.
                EXPECT_EQ(b.nTime, int16_t(nAbs - int64_t(v.clusters[i].nTime))) << nAudio;
                EXPECT_EQ(b.byFlags, 0x80);
                EXPECT_EQ(b.payload,
                          Bytes(adts.begin() + 7, adts.end())); // raw AAC without the header
            }
        }
    }
    EXPECT_EQ(nVideo, 75u);
    EXPECT_EQ(nAudio, 38u);

    ASSERT_EQ(v.cues.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(v.cues[i].nTime, 1000 * i);
        EXPECT_EQ(v.cues[i].nClusterPos + 59, v.clusters[i].nPos);
        // The 12 bytes are the Cluster's header, a 4-byte ID and an 8-byte size. Each cue must
        // lead to the first block of its Cluster.
        EXPECT_EQ(v.clusters[i].nPos + 12 + v.cues[i].nRelative, v.clusters[i].blocks[0].nPos);
    }
}

TEST(MkvPacketTest, EdgeStreams)
{
    // No key frame at all: empty Tracks, a Void of 417 data bytes, no Cluster.
    const Bytes slice = Slice(), key = SpsPpsIdr(), adts = Adts(30);
    Bytes out = Pack({VideoFrame(slice, 1, 0), AudioFrame(adts, 0, 26, 48000)});
    MkvView v = ReadMkv(out);
    ASSERT_GE(v.segment.size(), 5u);
    EXPECT_EQ(v.segment[3].nSize, 0u);
    // Tracks starts at offset 562 and its area ends at 1000, which is 438 bytes; the headers of
    // Tracks and Void take the remaining 21.
    EXPECT_EQ(v.segment[4].nSize, 417u);
    EXPECT_TRUE(v.clusters.empty());

    // A frame rate of 0 falls back to a nominal rate instead of dividing by zero.
    PackageFrame f = VideoFrame(key, 0, 0);
    f.nFrameRate = 0;
    PackageFrame p = VideoFrame(slice, 1, 0);
    p.nFrameRate = 0;
    out = Pack({f, p, p});
    v = ReadMkv(out);
    ASSERT_EQ(v.clusters.size(), 1u);
    // All three pictures also share time stamp 0, and none of them may be lost for it.
    EXPECT_EQ(v.clusters[0].blocks.size(), 3u);

    // Refused kinds.
    std::vector<int> results;
    PackageFrame mjpeg = VideoFrame(key, 0, 0, 3);
    PackageFrame empty = VideoFrame(key, 0, 0);
    empty.nDataLen = 0;
    Pack({mjpeg, AudioFrame(adts, 0, 14, 8000), empty}, &results);
    // Both unsupported codecs give 5 and the frame without data gives 3. Pack still expects the
    // finish to succeed, so refused frames must not spoil the handle.
    EXPECT_EQ(results, (std::vector<int>{5, 5, 3}));
}

TEST(MkvPacketMediaTest, H264AndAacReadByFfprobeAndDecodedByFfmpeg)
{
    if (!KavroTest::haveProgram("ffmpeg") || !KavroTest::haveProgram("ffprobe"))
        GTEST_SKIP() << "no ffmpeg";
    std::string h264 = KavroTest::makeMedia(
        "mkv_4s_aud.h264",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v", "libx264", "-bf",
         "0", "-g", "25", "-x264-params", "aud=1", "-pix_fmt", "yuv420p", "-f", "h264"});
    std::string aac = KavroTest::makeMedia("pkg_4s.aac", {"-f", "lavfi", "-i",
                                                          "sine=frequency=440:sample_rate=48000",
                                                          "-t", "4", "-c:a", "aac", "-f", "adts"});
    ASSERT_FALSE(h264.empty());
    ASSERT_FALSE(aac.empty());
    auto video = SplitAudUnits(KavroTest::readFile(h264));
    auto audio = SplitAdtsFrames(KavroTest::readFile(aac));
    // Four seconds at 25 fps; the sound has about 4 * 48000 / 1024 = 187 frames.
    ASSERT_EQ(video.size(), 100u);
    ASSERT_TRUE(video[0].second);
    ASSERT_GT(audio.size(), 180u);

    std::vector<PackageFrame> frames;
    size_t a = 0;
    for (size_t k = 0; k < video.size(); ++k) {
        PackageFrame f = VideoFrame(video[k].first, video[k].second ? 0 : 1, uint32_t(k * 40));
        f.nWidth = 320;
        f.nHeight = 240;
        frames.push_back(f);
        // Sends the sound due before the next picture: after picture 0 the frames at 0 and 21 ms
        // go in, while the one at 42 ms waits for picture 1.
        while (a < audio.size() && a * 1024 * 1000 / 48000 < (k + 1) * 40) {
            PackageFrame af = AudioFrame(audio[a], uint32_t(a * 1024 * 1000 / 48000), 26, 48000);
            af.nBitsPerSample = 16;
            frames.push_back(af);
            ++a;
        }
    }
    const Bytes out = Pack(frames);
    KavroTest::TempDir dir("pkgmkv");
    std::string path = dir.file("out.mkv");
    {
        // The inner scope closes the stream, so the whole file is on disk before ffprobe opens it.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    }
    auto counts = KavroTest::ffprobeLines(
        path, {"-count_packets", "-show_entries", "stream=codec_name,nb_read_packets"});
    ASSERT_EQ(counts.size(), 2u);
    EXPECT_EQ(counts[0], "h264," + std::to_string(video.size()));
    // Sound due after the last picture's interval was never sent, so the count is compared with a
    // and not with audio.size().
    EXPECT_EQ(counts[1], "aac," + std::to_string(a));
    // Key flags frame by frame.
    auto sizes = KavroTest::ffprobeLines(
        path, {"-select_streams", "v", "-show_entries", "packet=size,flags"});
    ASSERT_EQ(sizes.size(), video.size());
    for (size_t k = 0; k < video.size(); ++k)
        EXPECT_EQ(sizes[k].find('K') != std::string::npos, video[k].second) << k;

    EXPECT_EQ(KavroTest::decodeErrors(path), "");
    // Seeking uses the cues.
    auto seek = KavroTest::runProcess({"ffmpeg", "-nostdin", "-v", "error", "-ss", "2.5", "-i",
                                       path, "-frames:v", "5", "-f", "null", "-"},
                                      {}, true);
    EXPECT_EQ(seek.exitCode, 0);
    EXPECT_EQ(seek.out, "");
    MkvView v = ReadMkv(out);
    // One cue for each second, as the key frames are 25 pictures apart.
    EXPECT_EQ(v.cues.size(), 4u);
}

namespace {
// The stream with every SPS and PPS padded with trailing zero bytes (which
// decoders skip) to the given lengths.
Bytes PadParameterSets(const Bytes& es, size_t nSps, size_t nPps)
{
    std::vector<size_t> starts; // payload starts
    for (size_t i = 0; i + 3 <= es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1)
            starts.push_back(i + 3);
    Bytes out;
    // Marks how far the input has been copied. Each round copies up to the end of one payload,
    // including the start code before it, so padding lands between that payload and the next start
    // code.
    size_t nCopied = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t nBegin = starts[k];
        size_t nEnd = k + 1 < starts.size() ? starts[k + 1] - 3 : es.size();
        // The zero of a 4-byte start code belongs to that code; before a
        // 3-byte one, the last zero added makes it a 4-byte code.
        bool bFourByteNext = k + 1 < starts.size() && nEnd > nBegin && es[nEnd - 1] == 0;
        if (bFourByteNext)
            --nEnd;
        int nType = es[nBegin] & 0x1F;
        size_t nWant = nType == 7 ? nSps : nType == 8 ? nPps : 0;
        out.insert(out.end(), es.begin() + long(nCopied), es.begin() + long(nEnd));
        // Other NAL types have nWant 0 and are never padded. A 25-byte SPS wanted at 237 gets 212
        // zeros, plus one more if a 3-byte start code follows, because that last zero then counts
        // as part of the code.
        if (nEnd - nBegin < nWant)
            out.insert(out.end(), nWant - (nEnd - nBegin) + (bFourByteNext ? 0 : 1), 0);
        nCopied = nEnd;
    }
    out.insert(out.end(), es.begin() + long(nCopied), es.end());
    return out;
}
} // namespace

// Track entries larger than the room kept before the Clusters (a 237-byte
// SPS with a 239-byte PPS) are written whole behind the Cues, and the file
// decodes.
TEST(MkvPacketMediaTest, LongParameterSetsStillMakeADecodableFile)
{
    if (!KavroTest::haveProgram("ffmpeg") || !KavroTest::haveProgram("ffprobe"))
        GTEST_SKIP() << "no ffmpeg";
    std::string h264 = KavroTest::makeMedia(
        "mkv_2s_aud.h264",
        {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "libx264", "-bf",
         "0", "-g", "25", "-x264-params", "aud=1", "-pix_fmt", "yuv420p", "-f", "h264"});
    ASSERT_FALSE(h264.empty());
    // The padding has to be done on the whole stream, before it is cut into pictures.
    auto video = SplitAudUnits(PadParameterSets(KavroTest::readFile(h264), 237, 239));
    ASSERT_EQ(video.size(), 50u);
    std::vector<PackageFrame> frames;
    for (size_t k = 0; k < video.size(); ++k) {
        PackageFrame f = VideoFrame(video[k].first, video[k].second ? 0 : 1, uint32_t(k * 40));
        f.nWidth = 320;
        f.nHeight = 240;
        frames.push_back(f);
    }
    std::vector<int> results;
    const Bytes out = Pack(frames, &results);
    EXPECT_EQ(results, std::vector<int>(frames.size(), 0));
    KavroTest::TempDir dir("pkgmkv");
    std::string path = dir.file("long_sets.mkv");
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    }
    auto counts =
        KavroTest::ffprobeLines(path, {"-count_packets", "-show_entries",
                                       "stream=codec_name,nb_read_packets,extradata_size"});
    ASSERT_EQ(counts.size(), 1u);
    // The size of the avcC record: 6 fixed bytes, the SPS behind its 2-byte length, the PPS count,
    // and the PPS behind its 2-byte length. The sum of 487 shows that both sets were stored in
    // full.
    EXPECT_EQ(counts[0], "h264,50," + std::to_string(6 + 2 + 237 + 1 + 2 + 239));
    EXPECT_EQ(KavroTest::decodeErrors(path), "");
}

// Frames that carry both clocks: blocks at their presentation time (B frames
// before the pictures they follow), clusters by decode time, also where the
// stated rate (25) is not the real one (20) and where a joined recording's
// clock starts again.
TEST(MkvPacketTest, BlocksAtTheFramesPresentationTimes)
{
    const Bytes key = SpsPpsIdr(), p = Slice();
    const struct {
        int nSub;
        int64_t nDts, nPts; // in 50 ms steps
    } order[] = {{0, 0, 2}, {1, 1, 5}, {2, 2, 3}, {2, 3, 4}, {1, 4, 8}, {2, 5, 6}, {2, 6, 7}};
    std::vector<PackageFrame> frames;
    for (int nRound = 0; nRound < 2; ++nRound) {
        // The second round's clock starts again from the same values.
        for (const auto& o : order) {
            PackageFrame f = VideoFrame(o.nSub == 0 ? key : p, o.nSub, 0);
            f.nFrameRate = 25;
            f.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
            // The clocks run at 90 kHz, so 4500 ticks are 50 ms, while the stated rate of 25 would
            // mean 40 ms.
            f.nDts = 900000 + o.nDts * 4500;
            f.nPts = 900000 + o.nPts * 4500;
            frames.push_back(f);
        }
    }
    MkvView v = ReadMkv(Pack(frames));
    std::vector<int64_t> times;
    for (const auto& c : v.clusters)
        for (const auto& b : c.blocks)
            times.push_back(int64_t(c.nTime) + b.nTime);
    // Presentation times from the first decode time; the second round goes
    // on one frame after the first round's last decode time (300 ms).
    EXPECT_EQ(times, (std::vector<int64_t>{100, 250, 150, 200, 400, 300, 350, 450, 600, 500, 550,
                                           750, 650, 700}));
    // The second key frame, at decode time 350 ms, must not open a new Cluster. The Cluster's time
    // is the first decode time, 0, not the first presentation time, 100.
    ASSERT_EQ(v.clusters.size(), 1u);
    EXPECT_EQ(v.clusters[0].nTime, 0u);
}
