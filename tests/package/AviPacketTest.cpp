// The AVI packer's layout read back chunk by chunk: the first RIFF, its
// indexes, the stream setup rules and the OpenDML continuation RIFFs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PackageTestUtil.h"
#include "package/AviPacket.h"

using namespace PackageTest;

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t i)
{
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
           uint32_t(b[i + 3]) << 24;
}

std::string FourCC(const std::vector<uint8_t>& b, size_t i)
{
    return std::string(b.begin() + long(i), b.begin() + long(i + 4));
}

struct Chunk {
    std::string id;
    size_t nPos; // of its fourcc
    uint32_t nSize;
};

// The chunks of a movi list from nFrom up to nEnd.
std::vector<Chunk> Chunks(const std::vector<uint8_t>& b, size_t nFrom, size_t nEnd)
{
    std::vector<Chunk> out;
    for (size_t pos = nFrom; pos + 8 <= nEnd;) {
        Chunk c{FourCC(b, pos), pos, Le32(b, pos + 4)};
        out.push_back(c);
        pos += 8 + c.nSize + (c.nSize & 1);
    }
    return out;
}

struct Avi {
    Sink sink;
    PackageHandle h = nullptr;
    Avi()
    {
        PackageCreateParam param = sink.Param();
        h = PackageCreate(PACKAGE_TYPE_AVI, &param);
        PackageOpen(h, nullptr);
    }
    ~Avi() { PackageDestroy(h); }
    int Put(const PackageFrame& f) { return PackageInputFrame(h, &f); }
};

} // namespace

// One RIFF: header list of 4104 bytes, movi with the chunks in input order,
// idx1 at the end; frames before the first key frame are not written and an
// odd payload is padded.
TEST(AviPacketTest, FirstRiffLayout)
{
    Avi avi;
    std::vector<uint8_t> p = {1, 2, 3, 4};
    std::vector<uint8_t> key = {0, 0, 0, 1, 0x65};
    std::vector<uint8_t> odd = {9, 9, 9};
    std::vector<uint8_t> alaw(160, 0xD5);
    EXPECT_EQ(avi.Put(VideoFrame(p, 1, 0)), PACKAGE_ERR_FRAME);           // before the key frame
    EXPECT_EQ(avi.Put(AudioFrame(alaw, 0, 14, 8000)), PACKAGE_ERR_FRAME); // no video yet
    EXPECT_EQ(avi.Put(VideoFrame(key, 0, 0)), 0);
    EXPECT_EQ(avi.Put(AudioFrame(alaw, 0, 14, 8000)), 0);
    EXPECT_EQ(avi.Put(VideoFrame(odd, 1, 40)), 0);
    EXPECT_EQ(avi.Put(AudioFrame(alaw, 0, 14, 8000)), 0);
    ASSERT_EQ(PackageFinish(avi.h, 0), 0);
    const std::vector<uint8_t>& b = avi.sink.bytes;

    ASSERT_GT(b.size(), 4128u);
    EXPECT_EQ(FourCC(b, 0), "RIFF");
    EXPECT_EQ(Le32(b, 4), b.size() - 8);
    EXPECT_EQ(FourCC(b, 8), "AVI ");
    EXPECT_EQ(FourCC(b, 12), "LIST");
    EXPECT_EQ(Le32(b, 16), 4096u);
    EXPECT_EQ(FourCC(b, 20), "hdrl");
    std::vector<Chunk> hdrl = Chunks(b, 24, 4116);
    std::vector<std::string> ids;
    for (const auto& c : hdrl)
        ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"avih", "LIST", "LIST", "JUNK"}));
    // No continuation: the super indexes are still JUNK and there is no odml.
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 4116).find("indx"), std::string::npos);
    EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 4116).find("odml"), std::string::npos);

    EXPECT_EQ(FourCC(b, 4116), "LIST");
    EXPECT_EQ(FourCC(b, 4124), "movi");
    size_t nMoviEnd = 4124 + Le32(b, 4120);
    std::vector<Chunk> movi = Chunks(b, 4128, nMoviEnd);
    ASSERT_EQ(movi.size(), 4u);
    EXPECT_EQ(movi[0].id, "00dc");
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + long(movi[0].nPos + 8),
                                   b.begin() + long(movi[0].nPos + 13)),
              key);
    EXPECT_EQ(movi[1].id, "01wb");
    EXPECT_EQ(movi[2].nSize, 3u);
    EXPECT_EQ(b[movi[2].nPos + 11], 0); // pad byte
    EXPECT_EQ(movi[3].nPos, movi[2].nPos + 12);

    ASSERT_EQ(FourCC(b, nMoviEnd), "idx1");
    EXPECT_EQ(Le32(b, nMoviEnd + 4), 4u * 16);
    EXPECT_EQ(nMoviEnd + 8 + 64, b.size());
    const uint32_t flags[] = {0x10, 0x10, 0, 0x10};
    for (size_t i = 0; i < 4; ++i) {
        size_t e = nMoviEnd + 8 + 16 * i;
        EXPECT_EQ(FourCC(b, e), movi[i].id) << i;
        EXPECT_EQ(Le32(b, e + 4), flags[i]) << i;
        EXPECT_EQ(Le32(b, e + 8), movi[i].nPos - 4124) << i;
        EXPECT_EQ(Le32(b, e + 12), movi[i].nSize) << i;
    }
    // G.711 is 8 bits a sample: sample size, scale and block align are 1.
    const Chunk& audioList = hdrl[2];
    size_t strh = audioList.nPos + 12;
    EXPECT_EQ(FourCC(b, strh + 8), "auds");
    EXPECT_EQ(Le32(b, strh + 8 + 20), 1u);    // dwScale
    EXPECT_EQ(Le32(b, strh + 8 + 24), 8000u); // dwRate
    EXPECT_EQ(Le32(b, strh + 8 + 32), 320u);  // dwLength in samples
    EXPECT_EQ(Le32(b, strh + 8 + 44), 1u);    // dwSampleSize
    size_t strf = strh + 64;
    EXPECT_EQ(b[strf + 8 + 12], 1); // nBlockAlign
    EXPECT_EQ(b[strf + 8 + 14], 8); // wBitsPerSample
}

// AAC chunks leave out the ADTS header; a first AAC frame that is not ADTS
// sets up no audio stream (and is refused), a later one does.
TEST(AviPacketTest, AacChunksWithoutAdtsHeader)
{
    Avi avi;
    std::vector<uint8_t> key = {0, 0, 0, 1, 0x65};
    std::vector<uint8_t> raw(300, 0x11);
    std::vector<uint8_t> adts = AdtsFrames(1, 300);
    ASSERT_EQ(avi.Put(VideoFrame(key, 0, 0)), 0);
    EXPECT_EQ(avi.Put(AudioFrame(raw, 0, 26, 48000)), PACKAGE_ERR_FRAME);
    EXPECT_EQ(avi.Put(AudioFrame(adts, 0, 26, 48000)), 0);
    ASSERT_EQ(PackageFinish(avi.h, 0), 0);
    const std::vector<uint8_t>& b = avi.sink.bytes;
    std::vector<Chunk> movi = Chunks(b, 4128, 4124 + Le32(b, 4120));
    ASSERT_EQ(movi.size(), 2u);
    EXPECT_EQ(movi[1].id, "01wb");
    EXPECT_EQ(movi[1].nSize, 293u);
    EXPECT_EQ(b[movi[1].nPos + 8], adts[7]);
    // The stream's codec data is the AudioSpecificConfig: LC, 48 kHz, mono.
    std::string text(b.begin(), b.begin() + 4116);
    size_t strf = text.find("strf", text.find("auds"));
    ASSERT_NE(strf, std::string::npos);
    EXPECT_EQ(Le32(b, strf + 4), 20u);
    EXPECT_EQ(b[strf + 8 + 18], 0x11);
    EXPECT_EQ(b[strf + 8 + 19], 0x88);
}

// Each video codec is named in the stream header's handler and the bitmap
// header's compression by the code both players map to it (H.265 as "H265":
// the second player has no mapping for the lower-case "hev1"; MPEG-4 Part 2
// as "FMP4", which names no encoder whose workarounds a decoder would apply).
TEST(AviPacketTest, VideoCodecFourCC)
{
    const struct {
        int nEncodeType;
        const char* pFourCC;
    } kCases[] = {{4, "H264"}, {2, "H264"}, {1, "FMP4"}, {3, "MJPG"}, {12, "H265"}, {9, "mpg2"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.nEncodeType);
        Avi avi;
        std::vector<uint8_t> key = {0, 0, 0, 1, 0x26, 0x01};
        ASSERT_EQ(avi.Put(VideoFrame(key, 0, 0, c.nEncodeType)), 0);
        ASSERT_EQ(avi.Put(VideoFrame(key, 0, 40, c.nEncodeType)), 0);
        ASSERT_EQ(PackageFinish(avi.h, 0), 0);
        const std::vector<uint8_t>& b = avi.sink.bytes;
        ASSERT_GT(b.size(), 4116u);
        std::vector<Chunk> hdrl = Chunks(b, 24, 4116);
        ASSERT_GE(hdrl.size(), 2u);
        const size_t strh = hdrl[1].nPos + 12;
        ASSERT_EQ(FourCC(b, strh), "strh");
        EXPECT_EQ(FourCC(b, strh + 8), "vids");
        EXPECT_EQ(FourCC(b, strh + 12), c.pFourCC); // fccHandler
        const size_t strf = strh + 64;
        ASSERT_EQ(FourCC(b, strf), "strf");
        EXPECT_EQ(FourCC(b, strf + 8 + 16), c.pFourCC); // biCompression
    }
}

// Past the size limit every RIFF ends with its standard indexes, the super
// indexes list them all and the header list gains the odml list.
TEST(AviPacketTest, ContinuationRiffsAndTheirIndexes)
{
    Avi avi;
    static_cast<Kavro::StreamPackage::CAviPacket*>(avi.h)->SetRiffLimitForTest(9000);
    std::vector<uint8_t> frame(3000, 0x42);
    std::vector<uint8_t> alaw(800, 0xD5);
    int nVideo = 0;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(avi.Put(VideoFrame(frame, i % 4 == 0 ? 0 : 1, 0)), 0);
        ++nVideo;
        ASSERT_EQ(avi.Put(AudioFrame(alaw, 0, 14, 8000)), 0);
    }
    ASSERT_EQ(PackageFinish(avi.h, 0), 0);
    const std::vector<uint8_t>& b = avi.sink.bytes;

    // Walk the RIFFs.
    std::vector<size_t> riffs;
    for (size_t pos = 0; pos + 12 <= b.size(); pos += 8 + Le32(b, pos + 4)) {
        ASSERT_EQ(FourCC(b, pos), "RIFF");
        riffs.push_back(pos);
    }
    ASSERT_GE(riffs.size(), 3u);
    EXPECT_EQ(FourCC(b, 8), "AVI ");
    size_t nEntries = 0;
    for (size_t k = 1; k < riffs.size(); ++k) {
        size_t r = riffs[k];
        EXPECT_EQ(FourCC(b, r + 8), "AVIX");
        EXPECT_EQ(FourCC(b, r + 20), "movi");
        std::vector<Chunk> movi = Chunks(b, r + 24, r + 20 + Le32(b, r + 16));
        ASSERT_GE(movi.size(), 2u);
        EXPECT_EQ(movi[movi.size() - 2].id, "ix00");
        EXPECT_EQ(movi.back().id, "ix01");
        const Chunk& ix = movi[movi.size() - 2];
        nEntries += Le32(b, ix.nPos + 12);
        // Entries point at payloads from the movi fourcc.
        uint64_t nBase = Le32(b, ix.nPos + 20);
        EXPECT_EQ(nBase, r + 20);
        EXPECT_EQ(FourCC(b, nBase + Le32(b, ix.nPos + 32) - 8), "00dc");
    }
    // The first RIFF also closed with standard indexes inside movi, then idx1.
    std::vector<Chunk> first = Chunks(b, 4128, 4124 + Le32(b, 4120));
    ASSERT_GE(first.size(), 2u);
    EXPECT_EQ(first.back().id, "ix01");
    nEntries += Le32(b, first[first.size() - 2].nPos + 12);
    EXPECT_EQ(nEntries, size_t(nVideo));

    std::string hdrl(b.begin() + 12, b.begin() + 4116);
    size_t indx = hdrl.find("indx");
    ASSERT_NE(indx, std::string::npos);
    EXPECT_EQ(Le32(b, 12 + indx + 12), riffs.size()); // one entry per RIFF
    size_t odml = hdrl.find("odml");
    ASSERT_NE(odml, std::string::npos);
    EXPECT_EQ(Le32(b, 12 + odml + 12), uint32_t(nVideo)); // dmlh total frames
}

namespace {

// What an AVI says about its timing: the chunks of movi in order ("v" a
// picture, "e" an empty video chunk, "a" sound), the pictures' step in
// microseconds and the audio samples.
struct AviTiming {
    std::string chunks;
    uint32_t nMicro = 0;
    uint32_t nScale = 0, nRate = 0; // the video stream header's, as written
    uint32_t nAudioLength = 0;
    uint32_t nAudioStart = 0; // the audio stream header's start, in its units
    size_t nIdx1Empty = 0;    // empty video entries of idx1
};

AviTiming ReadTiming(const std::vector<uint8_t>& b)
{
    AviTiming t;
    size_t nMoviEnd = 4124 + Le32(b, 4120);
    for (const Chunk& c : Chunks(b, 4128, nMoviEnd))
        t.chunks += c.id == "01wb" ? 'a' : c.nSize == 0 ? 'e' : 'v';
    std::string text(b.begin(), b.begin() + 4116);
    size_t vids = text.find("vids");
    size_t auds = text.find("auds");
    // The step from the stream header's scale / rate, stated (25/1,
    // 30000/1001) or measured (microseconds / 1000000).
    if (vids != std::string::npos) {
        t.nScale = Le32(b, vids + 20);
        t.nRate = Le32(b, vids + 24);
    }
    if (vids != std::string::npos && Le32(b, vids + 24) != 0)
        t.nMicro = static_cast<uint32_t>(
            (uint64_t(Le32(b, vids + 20)) * 1000000 + Le32(b, vids + 24) / 2) / Le32(b, vids + 24));
    if (auds != std::string::npos) {
        t.nAudioStart = Le32(b, auds + 28);
        t.nAudioLength = Le32(b, auds + 32);
    }
    for (size_t e = nMoviEnd + 8; e + 16 <= b.size(); e += 16)
        if (FourCC(b, e) == "00dc" && Le32(b, e + 12) == 0)
            ++t.nIdx1Empty;
    return t;
}

// Pictures of 25 a second with stamps off in one way or another, and G.711
// sound (40 ms a frame) beside them: a gap stays a gap (empty video chunks,
// silence), one late stamp moves nothing, sound before the first picture
// puts the pictures later, and the rate is the ordinary step's. Pictures
// shown after their decode time (B frames) sit at their decode time; the
// sound is laid against the first picture as shown (where some players show
// it, at its chunk) and its stream's start holds the delay (for the players
// that show it after the decoder's delay): sound before the picture shown
// puts the pictures later, sound with it needs no silence.
TEST(AviPacketTest, UnsteadyStampsKeepTheirPlace)
{
    struct Case {
        const char* name;
        std::vector<int64_t> video; // decode times in ticks
        std::vector<int64_t> audio; // pts in ticks, each after the picture of its index
        std::string chunks;
        uint32_t nAudioLength;
        int64_t nShown = 0; // ticks each picture is shown after its decode time
        uint32_t nAudioStart = 0;
    };
    auto range = [](int nFrom, int nTo, int64_t nShift) {
        std::vector<int64_t> v;
        for (int i = nFrom; i < nTo; ++i)
            v.push_back(i * 3600 + nShift);
        return v;
    };
    auto join = [](std::vector<int64_t> a, const std::vector<int64_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<int64_t> late = range(0, 8, 0);
    late[4] += 45000;
    const Case cases[] = {
        // 25 pictures' time without pictures.
        {"picture gap", join(range(0, 3, 0), range(28, 31, 0)), range(0, 6, 0),
         "vavava" + std::string(25, 'e') + "vavava", 6 * 320},
        {"late picture", late, {}, "vvvvvvvv", 0},
        // Three frames of sound before the first picture.
        {"sound first", range(0, 3, 0), range(-3, 3, 0), "eeevaaaavaav", 6 * 320},
        // 25 frames of sound missing: silence in their place.
        {"sound gap", range(0, 4, 0), join(range(0, 2, 0), range(27, 29, 0)),
         "vavav" + std::string(26, 'a') + "va", 29 * 320},
        // Pictures shown two steps after their decode times; sound from the
        // first picture shown, from the first decode time (within the delay:
        // no chunk in front, the start holds the lead, as an AVI of B
        // pictures lays it), and before it.
        {"B frames, sound with the first picture", range(0, 3, 0), range(2, 5, 0), "vavava",
         3 * 320, 7200, 640},
        {"B frames", range(0, 3, 0), range(0, 3, 0), "vavava", 3 * 320, 7200, 0},
        {"B frames, sound first", range(0, 3, 0), range(-3, 3, 0), "eeeeevaaaavaav", 6 * 320, 7200,
         640},
        // Sound ten seconds before the first picture: as many empty chunks.
        {"sound first by ten seconds", range(0, 3, 0), range(-250, 3, 0),
         std::string(250, 'e') + "vaaaav" + std::string(249, 'a') + "v", 253 * 320},
        // One frame of sound stamped further before the pictures than any
        // lead is filled (300 s): it has no place, and the sound after it
        // keeps its own.
        {"sound first by seven minutes", range(0, 3, 0), join({-10500 * 3600}, range(0, 3, 0)),
         "vaaavv", 3 * 320},
    };
    std::vector<uint8_t> key = {0, 0, 0, 1, 0x65};
    std::vector<uint8_t> other = {0, 0, 0, 1, 0x41};
    std::vector<uint8_t> alaw(320, 0x55);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Avi avi;
        size_t nAudio = 0;
        for (size_t i = 0; i < c.video.size(); ++i) {
            PackageFrame v = VideoFrame(i ? other : key, i ? 1 : 0, 0);
            v.nFrameRate = 25;
            v.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
            v.nDts = 900000 + c.video[i];
            v.nPts = v.nDts + c.nShown;
            ASSERT_EQ(avi.Put(v), 0);
            // The sound for this picture, and all of it before the first.
            for (; nAudio < c.audio.size() && (i > 0 || nAudio < 4) &&
                   (nAudio <= i || std::string(c.name).find("sound first") != std::string::npos);
                 ++nAudio) {
                PackageFrame a = AudioFrame(alaw, 0, 14, 8000);
                a.nTimeFlags = PACKAGE_TIME_PTS;
                a.nPts = 900000 + c.audio[nAudio];
                ASSERT_EQ(avi.Put(a), 0);
            }
        }
        for (; nAudio < c.audio.size(); ++nAudio) {
            PackageFrame a = AudioFrame(alaw, 0, 14, 8000);
            a.nTimeFlags = PACKAGE_TIME_PTS;
            a.nPts = 900000 + c.audio[nAudio];
            ASSERT_EQ(avi.Put(a), 0);
        }
        ASSERT_EQ(PackageFinish(avi.h, 0), 0);
        AviTiming t = ReadTiming(avi.sink.bytes);
        EXPECT_EQ(t.chunks, c.chunks);
        EXPECT_EQ(t.nMicro, 40000u);
        EXPECT_EQ(t.nIdx1Empty, size_t(std::count(c.chunks.begin(), c.chunks.end(), 'e')));
        if (!c.audio.empty()) {
            EXPECT_EQ(t.nAudioLength, c.nAudioLength);
        }
        EXPECT_EQ(t.nAudioStart, c.nAudioStart);
    }
}

// The first sound after the first picture starts after silence, whatever
// the length of its frames (PCM in chunks of half a second, a stream header's
// start in front of them); a start within half a picture is where the grid
// put that picture and needs none.
TEST(AviPacketTest, FirstSoundKeepsItsStart)
{
    struct Case {
        const char* name;
        int64_t nStart;        // of the first sound after the first picture, ticks
        size_t nChunkSamples;  // of each sound frame
        uint32_t nSilence;     // samples written before it
    } cases[] = {
        {"half a second late in chunks of half a second", 45000, 4000, 4000},
        {"a quarter second late in chunks of half a second", 22500, 4000, 2000},
        {"with the first picture", 0, 4000, 0},
        {"10 ms late in chunks of 20 ms", 900, 160, 0},
        {"60 ms late in chunks of 128 ms", 5400, 1024, 480},
    };
    std::vector<uint8_t> key = {0, 0, 0, 1, 0x65};
    std::vector<uint8_t> other = {0, 0, 0, 1, 0x41};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Avi avi;
        const std::vector<uint8_t> pcm(c.nChunkSamples * 2, 0x11);
        const int nPictures = 25;
        int64_t nNextSound = c.nStart;
        size_t nFrames = 0;
        for (int i = 0; i < nPictures; ++i) {
            PackageFrame v = VideoFrame(i ? other : key, i ? 1 : 0, 0);
            v.nFrameRate = 25;
            v.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
            v.nPts = v.nDts = 90000 + i * 3600;
            ASSERT_EQ(avi.Put(v), 0);
            for (; nNextSound <= (i + 1) * 3600 && nNextSound < 90000; ++nFrames) {
                PackageFrame a = AudioFrame(pcm, 0, 16, 8000);
                a.nTimeFlags = PACKAGE_TIME_PTS;
                a.nPts = 90000 + nNextSound;
                ASSERT_EQ(avi.Put(a), 0);
                nNextSound += int64_t(c.nChunkSamples) * 90000 / 8000;
            }
        }
        ASSERT_EQ(PackageFinish(avi.h, 0), 0);
        const std::vector<uint8_t>& b = avi.sink.bytes;
        const AviTiming t = ReadTiming(b);
        EXPECT_EQ(t.nAudioLength, c.nSilence + nFrames * c.nChunkSamples);
        EXPECT_EQ(t.nAudioStart, 0u);
        // The sound chunks up to the first of the source's bytes hold silence.
        uint32_t nZeros = 0;
        const size_t nMoviEnd = 4124 + Le32(b, 4120);
        for (const Chunk& k : Chunks(b, 4128, nMoviEnd)) {
            if (k.id != "01wb")
                continue;
            size_t i = 0;
            while (i < k.nSize && b[k.nPos + 8 + i] == 0)
                ++i;
            nZeros += uint32_t(i / 2);
            if (i < k.nSize)
                break;
        }
        EXPECT_EQ(nZeros, c.nSilence);
    }
}

// AAC's start counts whole frames of 1024 samples: the delay of B-frame
// pictures to the nearest frame, less what the first frame went in late (the
// encoder's priming before the first picture, which has no chunk before it).
// Sound that starts within the delay (from the first picture's decode time,
// as an AVI with B pictures lays its first sound beside its first chunk)
// takes no empty chunk in front either: the start holds what is left of the
// delay. At 8 kHz a frame is 128 ms, more than three pictures: the priming
// ahead of the first picture shown would take three empty chunks, and a
// start of one frame would then sound 56 ms late where the start is honoured;
// seven chunks and a silent frame put the sound 24 ms early where the chunks
// place it and 24 ms late where the start does. Without B frames the start
// stays 0 and the lead the nearest whole pictures.
TEST(AviPacketTest, AacStartHoldsThePicturesDelay)
{
    struct Case {
        const char* name;
        int64_t nShown;       // ticks each picture is shown after its decode time
        int64_t nSoundAt;     // ticks of the first sound from the first picture shown
        uint32_t nAudioStart; // frames
        int nRate = 48000;
        size_t nEmpty = 0;    // chunks in front of the first picture
        uint32_t nSilent = 0; // frames of silence in front of the sound
    };
    // 48 kHz: a frame is 1920 ticks, a picture 3600; 16 kHz: 5760; 8 kHz: 11520.
    const Case cases[] = {
        {"no B frames", 0, 0, 0},
        {"no B frames, priming", 0, -1920, 0},
        {"B frames, 3.75 frames", 7200, 0, 4},
        {"B frames, priming", 7200, -1920, 3},
        {"B frames, sound half a frame late", 7200, 960, 4},
        {"B frames, sound from the first decode time", 7200, -7200, 0},
        {"B frames, sound 1.5 frames before the first picture shown", 7200, -2880, 2},
        {"8 kHz, no B frames, priming", 0, -11520, 0, 8000, 3},
        {"8 kHz, B frames, priming", 7200, -11520, 1, 8000, 7, 1},
        // (No chunk and a start of one frame would sound 48 ms late where
        // the start is honoured; four chunks and a silent frame put the
        // sound 32 ms early and 16 ms late.)
        {"8 kHz, B frames, sound with the first picture shown", 7200, 0, 1, 8000, 4, 1},
        // 64 ms frames: the priming within the delay took no chunk and
        // sounded 64 ms late where the chunks place it; three chunks and a
        // silent frame put it 8 ms off in both.
        {"16 kHz, B frames, priming", 7200, -5760, 1, 16000, 3, 1},
    };
    std::vector<uint8_t> key = {0, 0, 0, 1, 0x65};
    std::vector<uint8_t> other = {0, 0, 0, 1, 0x41};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> adts = AdtsFrames(1, 300);
        if (c.nRate != 48000)
            adts[2] = c.nRate == 8000 ? 0x6C : 0x60; // the header's rate: 8 or 16 kHz
        Avi avi;
        // Eight frames of sound; pictures for as long, each frame after the
        // picture shown before it ends (all those ahead after the first).
        const int64_t nFrame = 1024 * 90000 / c.nRate;
        const int nPictures = int((8 * nFrame + 3599) / 3600);
        int nSound = 0;
        for (int i = 0; i < nPictures; ++i) {
            PackageFrame v = VideoFrame(i ? other : key, i ? 1 : 0, 0);
            v.nFrameRate = 25;
            v.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
            v.nDts = 900000 + i * 3600;
            v.nPts = v.nDts + c.nShown;
            ASSERT_EQ(avi.Put(v), 0);
            for (; nSound < 8 && c.nSoundAt + nSound * nFrame < (i + 1) * 3600; ++nSound) {
                PackageFrame a = AudioFrame(adts, 0, 26, c.nRate);
                a.nTimeFlags = PACKAGE_TIME_PTS;
                a.nPts = 900000 + c.nShown + c.nSoundAt + nSound * nFrame;
                ASSERT_EQ(avi.Put(a), 0);
            }
        }
        ASSERT_EQ(PackageFinish(avi.h, 0), 0);
        AviTiming t = ReadTiming(avi.sink.bytes);
        EXPECT_EQ(t.nAudioStart, c.nAudioStart);
        EXPECT_EQ(t.nAudioLength, 8u + c.nSilent) << "silence in front";
        EXPECT_EQ(t.chunks.find_first_not_of('e'), c.nEmpty) << t.chunks;
        EXPECT_EQ(std::count(t.chunks.begin(), t.chunks.end(), 'e'), long(c.nEmpty)) << t.chunks;
    }
}

// Each picture's chunk is the one of its own time on one grid, whatever the
// stamps of the pictures before it did: stamps jittered by a fixed
// pseudo-random table (a recorder stamping at arrival), for two minutes and
// for ten (10 ms, and 19 ms: nearly half a step), and a rate that halves for
// a while. Every picture is within half a step (and its own jitter) of its
// time, the stream's rate is the source's, and the sound ends where it does.
// The grid chosen from the first pictures holds the pictures that come
// faster later: a rate that rises after the first second (the stated rate,
// or 25 a second without one, is the grid), stamps a fiftieth faster than
// the stated rate (steady: their own step is the grid; jittered: the grid
// follows them once they run late), stamps a fiftieth slow (steady: their
// own step again), and a first step of one and a half (an AVI at a doubled
// rate, copied) that must not stretch the step. The pictures at the stated
// rate all along, jittered by up to nearly half a step, keep the stated
// grid exactly. A first picture with a 1 s hole behind it tells no rate:
// the pictures after it do, whatever is stated.
TEST(AviPacketTest, PicturesKeepTheirTimesUnderJitterAndRateChanges)
{
    using Own = int64_t (*)(int);
    // 25 a second, 12.5 for pictures 90 to 134.
    const Own k25_12_25 = [](int i) {
        return int64_t(i + std::max(0, std::min(i, 135) - 90)) * 3600;
    };
    const Own k25 = [](int i) { return int64_t(i) * 3600; };
    // 12.5 a second for the first two seconds, then 25.
    const Own k12_25 = [](int i) { return int64_t(i + std::min(i, 25)) * 3600; };
    // One a second for the first 10 s (an idle camera), then 25.
    const Own k1_25 = [](int i) { return int64_t(i + 24 * std::min(i, 10)) * 3600; };
    // Two pauses of 2 s at start-up, after the first picture and the
    // second, then 25 a second.
    const Own kPauses = [](int i) { return int64_t(i + 49 * std::min(i, 2)) * 3600; };
    // A clock a fiftieth fast or slow: 25.5 or 24.5 a second.
    const Own kFast = [](int i) { return int64_t(i) * 3600 * 50 / 51; };
    const Own kSlow = [](int i) { return int64_t(i) * 3600 * 51 / 50; };
    // The second picture one and a half steps after the first.
    const Own kFirstStepLong = [](int i) { return i ? int64_t(i) * 3600 + 1800 : 0; };
    // A 1 s hole after the first picture, then 25 a second (an AVI whose
    // reader states one a second from the first picture's chunks).
    const Own kHoleAfterFirst = [](int i) { return i ? int64_t(i + 24) * 3600 : 0; };
    // One a second throughout.
    const Own k1 = [](int i) { return int64_t(i) * 90000; };
    struct Case {
        const char* name;
        int nPictures;
        int64_t nJitter; // ticks either way
        Own own;
        uint32_t nStatedNum, nStatedDen; // 0/0: nothing stated
        uint32_t nMicro;                 // the stream's step
        uint32_t nMicroOff = 0;          // how far the stream's step may be off it
        // Stamps off by nearly half a step either way may share a chunk with
        // a neighbour: the one pushed on is a step from its own time.
        bool bNeighbourChunk = false;
        // Jitter hides a rate off the grid's until the pictures run more
        // than a step late: they are within a step and their jitter.
        bool bHiddenRate = false;
    };
    const Case cases[] = {
        {"jitter 10 ms, 2 min", 3000, 900, k25, 25, 1, 40000},
        {"jitter 10 ms, 10 min", 15000, 900, k25, 25, 1, 40000},
        {"jitter 19 ms, 10 min", 15000, 1710, k25, 25, 1, 40000, 0, true},
        {"25, 12.5, 25", 225, 0, k25_12_25, 25, 1, 40000},
        {"25, 12.5, 25, jitter 10 ms", 225, 900, k25_12_25, 25, 1, 40000},
        {"12.5, then 25", 225, 0, k12_25, 25, 1, 40000},
        {"12.5, then 25, jitter 10 ms", 225, 900, k12_25, 25, 1, 40000},
        {"12.5, then 25, nothing stated", 225, 0, k12_25, 0, 0, 40000},
        {"1 a second, then 25", 260, 0, k1_25, 25, 1, 40000},
        {"1 a second, then 25, nothing stated", 260, 0, k1_25, 0, 0, 40000},
        {"two pauses at start-up", 300, 0, kPauses, 25, 1, 40000},
        {"two pauses at start-up, nothing stated", 300, 0, kPauses, 0, 0, 40000},
        {"a fiftieth fast", 1000, 0, kFast, 25, 1, 39216, 1},
        {"a fiftieth fast, 10 min", 15300, 0, kFast, 25, 1, 39216, 1},
        {"a fiftieth fast, jitter 10 ms", 1000, 900, kFast, 25, 1, 39216, 200, false, true},
        {"a fiftieth fast, jitter 10 ms, 10 min", 15300, 900, kFast, 25, 1, 39216, 20, false, true},
        {"a fiftieth slow", 1000, 0, kSlow, 25, 1, 40800, 1},
        {"first step one and a half, stated 50/3", 75, 0, kFirstStepLong, 50, 3, 40000},
        {"first step one and a half, nothing stated", 75, 0, kFirstStepLong, 0, 0, 40000},
        {"1 s hole after the first, stated 1/1", 100, 0, kHoleAfterFirst, 1, 1, 40000},
        {"1 s hole after the first, stated 25/1", 100, 0, kHoleAfterFirst, 25, 1, 40000},
        {"1 s hole after the first, nothing stated", 100, 0, kHoleAfterFirst, 0, 0, 40000},
        {"1 a second, stated 1/1", 20, 0, k1, 1, 1, 1000000},
    };
    std::vector<uint8_t> key = {0, 0, 0, 1, 0x65};
    std::vector<uint8_t> other = {0, 0, 0, 1, 0x41};
    std::vector<uint8_t> alaw(320, 0x55);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Own times, and each stamp off its time by the table.
        std::vector<int64_t> own, stamped;
        uint32_t nSeed = 12345;
        for (int i = 0; i < c.nPictures; ++i) {
            own.push_back(c.own(i));
            nSeed = nSeed * 1103515245u + 12345u;
            const int64_t nOff =
                c.nJitter ? int64_t(nSeed >> 8) % (2 * c.nJitter + 1) - c.nJitter : 0;
            stamped.push_back(own.back() + nOff);
        }
        // Sound from the first picture's time to one step after the last's
        // (to the end of the frame that holds that).
        const int64_t nSoundEnd = own.back() + 3600;
        Avi avi;
        int64_t nSound = 0;
        // The sound frames due up to nUntil.
        const auto putSound = [&](int64_t nUntil) {
            for (; nSound < nSoundEnd && nSound <= nUntil; nSound += 3600) {
                PackageFrame a = AudioFrame(alaw, 0, 14, 8000);
                a.nTimeFlags = PACKAGE_TIME_PTS;
                a.nPts = 900000 + nSound;
                ASSERT_EQ(avi.Put(a), 0);
            }
        };
        for (int i = 0; i < c.nPictures; ++i) {
            PackageFrame v = VideoFrame(i % 25 ? other : key, i % 25 ? 1 : 0, 0);
            v.nFrameRate = c.nStatedDen ? int32_t(c.nStatedNum / c.nStatedDen) : 0;
            v.nFrameRateNum = c.nStatedNum;
            v.nFrameRateDen = c.nStatedDen;
            v.nTimeFlags = PACKAGE_TIME_PTS;
            v.nPts = 900000 + stamped[i];
            ASSERT_EQ(avi.Put(v), 0);
            ASSERT_NO_FATAL_FAILURE(putSound(own[i]));
        }
        ASSERT_NO_FATAL_FAILURE(putSound(nSoundEnd));
        ASSERT_EQ(PackageFinish(avi.h, 0), 0);
        const AviTiming t = ReadTiming(avi.sink.bytes);
        EXPECT_NEAR(double(t.nMicro), double(c.nMicro), double(c.nMicroOff));
        ASSERT_GT(t.nRate, 0u);
        std::vector<int64_t> slots;
        int64_t nSlot = 0;
        for (char ch : t.chunks) {
            if (ch == 'v')
                slots.push_back(nSlot);
            if (ch != 'a')
                ++nSlot;
        }
        ASSERT_EQ(slots.size(), size_t(c.nPictures));
        // A chunk's time as the stream header states it, exactly.
        const auto slotTime = [&](int64_t n) {
            return int64_t(__int128(n) * t.nScale * 90000 / t.nRate);
        };
        const int64_t nStep = slotTime(1);
        int64_t nWorst = 0;
        int nWorstAt = 0;
        for (int i = 0; i < c.nPictures; ++i) {
            // Against its own time, from the first picture's.
            const int64_t nOff = slotTime(slots[i]) - slotTime(slots[0]) - own[i];
            if (std::llabs(nOff) > std::llabs(nWorst)) {
                nWorst = nOff;
                nWorstAt = i;
            }
        }
        const int64_t nAllowed = c.bHiddenRate       ? nStep + c.nJitter
                                 : c.bNeighbourChunk ? nStep
                                                     : nStep / 2 + c.nJitter;
        EXPECT_LE(std::llabs(nWorst), nAllowed)
            << "picture " << nWorstAt << " is " << nWorst << " ticks off its time";
        // The sound ends a step after the last picture's time, as it came.
        const int64_t nSoundEndAt = int64_t(t.nAudioLength) * 90000 / 8000;
        EXPECT_NEAR(double(nSoundEndAt), double(slotTime(slots[0]) + nSound),
                    double(nStep / 2 + c.nJitter));
    }
}

// The grid's step refitted after pictures went out on the old one: where
// that moves them from their times by more than half a step (the rate
// changed after the first seconds, or a recording of another rate joined
// on), the packer notes it; a rate the grid takes from the start, a slower
// rate later (empty chunks keep it) and a clock fast throughout (the refit
// puts the pictures back at their times) do not.
TEST(AviPacketTest, RateChangedLateIsNoted)
{
    using Own = int64_t (*)(int);
    const Own k25 = [](int i) { return int64_t(i) * 3600; };
    // 25 a second for the first 2 s or 10 s, 30 after.
    const Own k25_30At2 = [](int i) {
        return i < 50 ? int64_t(i) * 3600 : 180000 + int64_t(i - 50) * 3000;
    };
    const Own k25_30At10 = [](int i) {
        return i < 250 ? int64_t(i) * 3600 : 900000 + int64_t(i - 250) * 3000;
    };
    // 30 a second for 10 s, then 25: slower pictures leave empty chunks.
    const Own k30_25At10 = [](int i) {
        return i < 300 ? int64_t(i) * 3000 : 900000 + int64_t(i - 300) * 3600;
    };
    const Own kFast = [](int i) { return int64_t(i) * 3600 * 50 / 51; };
    // 25 a second, an hour's jump after 10 s, then 30 a second.
    const Own kJoined30 = [](int i) {
        return i < 250 ? int64_t(i) * 3600 : int64_t(324000000) + int64_t(i - 250) * 3000;
    };
    struct Case {
        const char* name;
        int nPictures;
        Own own;
        bool bNoted;
    };
    const Case cases[] = {
        {"25 steady", 500, k25, false},
        {"25, 30 after 2 s", 350, k25_30At2, false},
        {"25, 30 after 10 s", 550, k25_30At10, true},
        {"30, 25 after 10 s", 550, k30_25At10, false},
        {"a fiftieth fast", 1000, kFast, false},
        {"25, joined 30", 550, kJoined30, true},
    };
    std::vector<uint8_t> key = {0, 0, 0, 1, 0x65};
    std::vector<uint8_t> other = {0, 0, 0, 1, 0x41};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Avi avi;
        uint32_t nNotes = 99;
        for (int i = 0; i < c.nPictures; ++i) {
            PackageFrame v = VideoFrame(i % 25 ? other : key, i % 25 ? 1 : 0, 0);
            v.nFrameRate = 25;
            v.nFrameRateNum = 25;
            v.nFrameRateDen = 1;
            v.nTimeFlags = PACKAGE_TIME_PTS;
            v.nPts = 900000 + c.own(i);
            ASSERT_EQ(avi.Put(v), 0);
        }
        ASSERT_EQ(PackageFinish(avi.h, 0), 0);
        ASSERT_EQ(PackageGetNotes(avi.h, &nNotes), 0);
        EXPECT_EQ(nNotes, c.bNoted ? PACKAGE_NOTE_RATE_CHANGED : 0u);
    }
    EXPECT_EQ(PackageGetNotes(nullptr, nullptr), PACKAGE_ERR_HANDLE);
}

// A stamp that jumps far ahead (a joined recording) writes no filler and
// leaves the rate alone.
TEST(AviPacketTest, HugeJumpIsNotFilled)
{
    Avi avi;
    std::vector<uint8_t> key = {0, 0, 0, 1, 0x65};
    const int64_t nHour = 90000LL * 3600;
    for (int64_t nPts : {int64_t(0), int64_t(3600), nHour + 7200, nHour + 10800}) {
        PackageFrame v = VideoFrame(key, 0, 0);
        v.nTimeFlags = PACKAGE_TIME_PTS;
        v.nPts = nPts;
        ASSERT_EQ(avi.Put(v), 0);
    }
    ASSERT_EQ(PackageFinish(avi.h, 0), 0);
    AviTiming t = ReadTiming(avi.sink.bytes);
    EXPECT_EQ(t.chunks, "vvvv");
    EXPECT_EQ(t.nMicro, 40000u);
}

} // namespace

// MPEG-2 pictures: their decoders hold each picture until the next unless
// the sequence extension says low_delay, B pictures or not, so the sound
// stream's start holds one picture and an end of sequence takes the chunk
// after the last picture; an I picture whose group opens with B pictures
// shown before it is no key frame, one of a closed group is; the codec is
// named "mpg2".
TEST(AviPacketTest, Mpeg2PicturesForDecodersThatHoldOne)
{
    struct Case {
        const char* name;
        bool bLowDelay;
        // Decode order: the type and display place of each picture.
        const char* types;
        std::vector<int> shown;
        const char* keys; // idx1 key flags of the pictures' chunks
        uint32_t nAudioStart;
    };
    const Case cases[] = {
        {"open groups", false, "IPBBIBBPBBIBB", {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11},
         "K............", 2},
        {"closed groups", false, "IPBBPBIPBBPBI", {0, 3, 1, 2, 5, 4, 6, 9, 7, 8, 11, 10, 12},
         "K.....K.....K", 2},
        {"no B pictures", false, "IPPPPPIPPPPPI", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         "K.....K.....K", 2},
        {"low delay", true, "IPPPPPIPPPPPI", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         "K.....K.....K", 0},
    };
    std::vector<uint8_t> adts = AdtsFrames(1, 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool bReorders = c.shown != std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        Avi avi;
        const int64_t nBase = 900000;
        for (size_t i = 0; i < c.shown.size(); ++i) {
            std::vector<uint8_t> data;
            if (c.types[i] == 'I')
                data = {0, 0, 1, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18,
                        0, 0, 1, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, uint8_t(c.bLowDelay ? 0x80 : 0)};
            data.insert(data.end(), {0, 0, 1, 0x00, uint8_t(i), 0x10, 0x20});
            PackageFrame v = VideoFrame(data, c.types[i] == 'I' ? 0 : c.types[i] == 'P' ? 1 : 2, 0, 9);
            v.nFrameRate = 25;
            v.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
            v.nDts = nBase + int64_t(i) * 3600;
            v.nPts = nBase + (c.shown[i] + (bReorders ? 1 : 0)) * 3600;
            ASSERT_EQ(avi.Put(v), 0) << i;
            for (int k = 0; k < 2; ++k) {
                PackageFrame a = AudioFrame(adts, 0, 26, 48000);
                a.nTimeFlags = PACKAGE_TIME_PTS;
                // From the first picture shown on, 40 ms each two frames.
                a.nPts = nBase + (bReorders ? 3600 : 0) + (2 * int64_t(i) + k) * 1920;
                ASSERT_EQ(avi.Put(a), 0);
            }
        }
        ASSERT_EQ(PackageFinish(avi.h, 0), 0);
        const std::vector<uint8_t>& b = avi.sink.bytes;
        const AviTiming t = ReadTiming(b);
        EXPECT_EQ(t.nAudioStart, c.nAudioStart);
        EXPECT_EQ(t.chunks.find('e'), std::string::npos) << t.chunks;
        const std::string text(b.begin(), b.begin() + 4116);
        const size_t vids = text.find("vids");
        ASSERT_NE(vids, std::string::npos);
        EXPECT_EQ(FourCC(b, vids + 4), "mpg2");
        EXPECT_NE(text.find("mpg2", vids + 8), std::string::npos) << "biCompression";
        // The pictures' key flags in idx1, then the end of sequence.
        const size_t nMoviEnd = 4124 + Le32(b, 4120);
        std::string keys;
        std::vector<Chunk> pictures;
        for (const Chunk& chunk : Chunks(b, 4128, nMoviEnd))
            if (chunk.id == "00dc")
                pictures.push_back(chunk);
        for (size_t e = nMoviEnd + 8; e + 16 <= b.size(); e += 16)
            if (FourCC(b, e) == "00dc")
                keys += (Le32(b, e + 4) & 0x10) ? 'K' : '.';
        const std::vector<uint8_t> kEnd = {0, 0, 1, 0xB7};
        ASSERT_EQ(pictures.size(), c.shown.size() + (c.bLowDelay ? 0 : 1));
        if (!c.bLowDelay) {
            const Chunk& last = pictures.back();
            ASSERT_EQ(last.nSize, 4u);
            EXPECT_EQ(std::vector<uint8_t>(b.begin() + long(last.nPos + 8),
                                           b.begin() + long(last.nPos + 12)),
                      kEnd);
            keys.pop_back();
        }
        EXPECT_EQ(keys, c.keys);
    }
}

// H.264 pictures: an I picture (no IDR) whose leading B pictures are stored
// after it (an open group) is no key frame, as GStreamer times a key frame
// by its chunk; IDR pictures of closed groups, and groups without B
// pictures, are.
TEST(AviPacketTest, H264OpenGroupsAreNoKeyFrames)
{
    struct Case {
        const char* name;
        const char* types; // decode order; 'I' an IDR of a closed group, 'R' an I picture
        std::vector<int> shown;
        const char* keys; // idx1 key flags of the pictures' chunks
    };
    const Case cases[] = {
        {"open groups", "IPBBRBBPBBRBB", {0, 3, 1, 2, 6, 4, 5, 9, 7, 8, 12, 10, 11}, "K............"},
        {"closed groups", "IPBBPBIPBBPBI", {0, 3, 1, 2, 5, 4, 6, 9, 7, 8, 11, 10, 12}, "K.....K.....K"},
        {"open groups without B pictures", "IPPPPPRPPPPPR", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
         "K.....K.....K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool bReorders = c.shown != std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        Avi avi;
        for (size_t i = 0; i < c.shown.size(); ++i) {
            const char t = c.types[i];
            const uint8_t nal = t == 'I' ? 0x65 : t == 'R' ? 0x25 : 0x21;
            const std::vector<uint8_t> data = {0, 0, 0, 1, nal, uint8_t(i)};
            PackageFrame v = VideoFrame(data, t == 'I' || t == 'R' ? 0 : t == 'P' ? 1 : 2, 0);
            v.nFrameRate = 25;
            v.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
            v.nDts = 900000 + int64_t(i) * 3600;
            v.nPts = 900000 + (c.shown[i] + (bReorders ? 1 : 0)) * 3600;
            ASSERT_EQ(avi.Put(v), 0) << i;
        }
        ASSERT_EQ(PackageFinish(avi.h, 0), 0);
        const std::vector<uint8_t>& b = avi.sink.bytes;
        const size_t nMoviEnd = 4124 + Le32(b, 4120);
        std::string keys;
        for (size_t e = nMoviEnd + 8; e + 16 <= b.size(); e += 16)
            if (FourCC(b, e) == "00dc")
                keys += (Le32(b, e + 4) & 0x10) ? 'K' : '.';
        EXPECT_EQ(keys, c.keys);
    }
}
