// The MP4 packer with small hand-made frames: which frames make samples, the
// layout of the file start, the reserve, the per-frame media-data flavour,
// the index block, and frames larger than the staging buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Mp4TestUtil.h"
#include "PackageTestUtil.h"

using namespace PackageTest;

namespace {

struct Mp4Run {
    explicit Mp4Run(int nType, uint32_t nReserve = 0)
    {
        PackageCreateParam param = sink.Param();
        h = PackageCreate(nType, &param);
        PackageStreamInfo info = {};
        info.nReserveSize = nReserve;
        nOpen = PackageOpen(h, &info);
    }
    ~Mp4Run() { PackageDestroy(h); }
    int Input(const PackageFrame& f) { return PackageInputFrame(h, &f); }
    int Finish() { return PackageFinish(h, 0); }

    Sink sink;
    PackageHandle h = nullptr;
    int nOpen = -1;
};

// The 32-bit words of a full box's table (after version/flags and any words
// before the count), nPerEntry words to an entry.
std::vector<uint32_t> Table(const std::vector<uint8_t>& bytes, const std::string& path,
                            size_t nSkipWords = 0, uint32_t nPerEntry = 1)
{
    BoxView b = FindBox(bytes, path);
    std::vector<uint32_t> out;
    if (!b.bValid)
        return out;
    size_t p = b.nOffset + b.nHeader + 4 + 4 * nSkipWords;
    uint32_t n = Be32(&bytes[p]) * nPerEntry;
    for (uint32_t i = 0; i < n; ++i)
        out.push_back(Be32(&bytes[p + 4 + 4 * i]));
    return out;
}

const char kVideoStbl[] = "moov/trak/mdia/minf/stbl/";
const char kAudioStbl[] = "moov/trak#2/mdia/minf/stbl/";

std::vector<std::string> TopTypes(const std::vector<uint8_t>& bytes)
{
    std::vector<std::string> out;
    for (const auto& b : TopBoxes(bytes))
        out.push_back(b.type);
    return out;
}

} // namespace

// Frames before the first key frame are refused, so are audio and data
// frames before it; a second audio codec is refused with -1.
TEST(Mp4PacketTest, WhichFramesBecomeSamples)
{
    Mp4Run run(PACKAGE_TYPE_MP4);
    ASSERT_EQ(run.nOpen, 0);
    std::vector<uint8_t> p = NalFrame({0x41}, 10), key = NalFrame({0x67, 0x68, 0x65}, 6);
    std::vector<uint8_t> adts = AdtsFrames(1, 30), mp3 = {0xFF, 0xFB, 0x90, 0x00, 1, 2, 3};
    EXPECT_EQ(run.Input(AudioFrame(adts, 0)), PACKAGE_ERR_FRAME);
    EXPECT_EQ(run.Input(VideoFrame(p, 1, 0)), PACKAGE_ERR_FRAME);
    PackageFrame data = VideoFrame(p, 0, 0);
    data.nFrameType = PACKAGE_FRAME_DATA;
    EXPECT_EQ(run.Input(data), PACKAGE_ERR_FRAME);
    EXPECT_EQ(run.sink.calls.size(), 3u); // ftyp, free, mdat only

    EXPECT_EQ(run.Input(VideoFrame(key, 0, 40)), 0);
    EXPECT_EQ(run.Input(VideoFrame(p, 1, 80)), 0);
    // another video codec: not written
    EXPECT_EQ(run.Input(VideoFrame(p, 1, 80, 12)), PACKAGE_ERR_FRAME);
    EXPECT_EQ(run.Input(AudioFrame(adts, 80)), 0);
    EXPECT_EQ(run.Input(AudioFrame(mp3, 100, 31)), -1);
    EXPECT_EQ(run.Input(AudioFrame(adts, 101)), 0);
    EXPECT_EQ(run.Input(data), 0);
    EXPECT_EQ(run.Input(VideoFrame(p, 1, 80, 9)), PACKAGE_ERR_FRAME);
    ASSERT_EQ(run.Finish(), 0);

    const std::vector<uint8_t>& out = run.sink.bytes;
    EXPECT_EQ(Table(out, std::string(kVideoStbl) + "stsz", 1), (std::vector<uint32_t>{3 * 11, 15}));
    EXPECT_EQ(Table(out, std::string(kVideoStbl) + "stss"), (std::vector<uint32_t>{1}));
    EXPECT_EQ(Table(out, std::string(kAudioStbl) + "stsz", 1), (std::vector<uint32_t>{23, 23}));
    EXPECT_TRUE(FindBox(out, std::string(kAudioStbl) + "stsd/mp4a/esds").bValid);
    EXPECT_TRUE(FindBox(out, "moov/trak#3/mdia/minf/stbl/stsd/QJAV").bValid);
    // Chunk offsets point at the bytes: the key frame right after the mdat header.
    std::vector<uint32_t> offsets = Table(out, std::string(kVideoStbl) + "stco");
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[0], 32u + 8 + 8);
    EXPECT_EQ(Be32(&out[offsets[0]]), 7u); // length of the SPS as written
    EXPECT_EQ(out[offsets[0] + 4], 0x67);
}

// Audio alone never makes a track (every frame is refused); Finish writes a
// movie box of mvhd alone.
TEST(Mp4PacketTest, AudioOnlyStream)
{
    Mp4Run run(PACKAGE_TYPE_MP4);
    std::vector<uint8_t> adts = AdtsFrames(1, 30);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(run.Input(AudioFrame(adts, static_cast<uint32_t>(i * 21))), PACKAGE_ERR_FRAME);
    ASSERT_EQ(run.Finish(), 0);
    EXPECT_EQ(TopTypes(run.sink.bytes), (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
    BoxView moov = FindBox(run.sink.bytes, "moov");
    EXPECT_EQ(moov.nSize, 8u + 108);
    EXPECT_EQ(Be32(&run.sink.bytes[moov.nOffset + moov.nSize - 4]), 1u);
    EXPECT_EQ(FindBox(run.sink.bytes, "mdat").nSize, 8u);
}

// A first key frame without a rate gives 25 fps; several ADTS frames in one
// audio frame each become a sample of their own, stored without header.
TEST(Mp4PacketTest, RatesAndAdtsBlocks)
{
    Mp4Run run(PACKAGE_TYPE_MP4);
    std::vector<uint8_t> key = NalFrame({0x65}, 6);
    PackageFrame f = VideoFrame(key, 0, 0);
    f.nFrameRate = 0;
    EXPECT_EQ(run.Input(f), 0);
    std::vector<uint8_t> block = AdtsFrames(3, 25);
    EXPECT_EQ(run.Input(AudioFrame(block, 0)), 0);
    ASSERT_EQ(run.Finish(), 0);
    const std::vector<uint8_t>& out = run.sink.bytes;
    EXPECT_EQ(Table(out, std::string(kVideoStbl) + "stts", 0, 2), (std::vector<uint32_t>{1, 40}));
    EXPECT_EQ(Table(out, std::string(kAudioStbl) + "stts", 0, 2), (std::vector<uint32_t>{3, 1024}));
    EXPECT_EQ(Table(out, std::string(kAudioStbl) + "stsz", 1), (std::vector<uint32_t>{18, 18, 18}));
    std::vector<uint32_t> offsets = Table(out, std::string(kAudioStbl) + "stco");
    ASSERT_EQ(offsets.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(offsets[i], offsets[0] + 18u * i);
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + offsets[i], out.begin() + offsets[i] + 18),
                  std::vector<uint8_t>(block.begin() + 25 * i + 7, block.begin() + 25 * (i + 1)));
    }
}

// An H.264 frame without a start code is refused: no sample, no output.
TEST(Mp4PacketTest, FrameWithoutStartCode)
{
    Mp4Run run(PACKAGE_TYPE_MP4);
    std::vector<uint8_t> key = NalFrame({0x65}, 6), junk(40, 0x55);
    EXPECT_EQ(run.Input(VideoFrame(key, 0, 0)), 0);
    size_t nCalls = run.sink.calls.size();
    EXPECT_EQ(run.Input(VideoFrame(junk, 1, 40)), PACKAGE_ERR_FRAME);
    EXPECT_EQ(run.sink.calls.size(), nCalls);
    ASSERT_EQ(run.Finish(), 0);
    EXPECT_EQ(Table(run.sink.bytes, std::string(kVideoStbl) + "stsz", 1).size(), 1u);
}

// The movie box goes into the reserve when the reserve holds it, also when
// it fills the reserve exactly (the free box shrinks to its header), and
// behind the media data when it is one byte larger.
TEST(Mp4PacketTest, MovieBoxInTheReserve)
{
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 6), p = NalFrame({0x41}, 10);
    auto pack = [&](uint32_t nReserve) {
        Mp4Run run(PACKAGE_TYPE_MP4, nReserve);
        run.Input(VideoFrame(key, 0, 0));
        run.Input(VideoFrame(p, 1, 40));
        EXPECT_EQ(run.Finish(), 0);
        return run.sink.bytes;
    };
    std::vector<uint8_t> plain = pack(0);
    EXPECT_EQ(TopTypes(plain), (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
    uint32_t nMoov = static_cast<uint32_t>(FindBox(plain, "moov").nSize);

    std::vector<uint8_t> exact = pack(nMoov);
    EXPECT_EQ(TopTypes(exact), (std::vector<std::string>{"ftyp", "free", "moov", "mdat"}));
    EXPECT_EQ(FindBox(exact, "free").nSize, 8u);
    EXPECT_EQ(exact.size(), plain.size());
    // The same movie, its offsets moved by the reserve.
    EXPECT_EQ(Table(exact, std::string(kVideoStbl) + "stco"),
              (std::vector<uint32_t>{32 + 8 + nMoov + 8, 32 + 8 + nMoov + 8 + 3 * 11}));

    std::vector<uint8_t> roomy = pack(nMoov + 100);
    EXPECT_EQ(TopTypes(roomy), (std::vector<std::string>{"ftyp", "free", "moov", "mdat"}));
    EXPECT_EQ(FindBox(roomy, "free").nSize, 108u);

    std::vector<uint8_t> small = pack(nMoov - 1);
    EXPECT_EQ(TopTypes(small), (std::vector<std::string>{"ftyp", "free", "mdat", "moov"}));
    EXPECT_EQ(FindBox(small, "free").nSize, nMoov - 1 + 8u);
}

// Type 12: each frame in its own mdat, offsets 8 bytes past each header, and
// no header rewritten at the end.
TEST(Mp4PacketTest, MediaDataBoxPerFrame)
{
    Mp4Run run(12);
    std::vector<uint8_t> key = NalFrame({0x65}, 6), p = NalFrame({0x41}, 10);
    run.Input(VideoFrame(key, 0, 0));
    run.Input(AudioFrame(AdtsFrames(2, 20), 0));
    run.Input(VideoFrame(p, 1, 40));
    size_t nCalls = run.sink.calls.size();
    ASSERT_EQ(run.Finish(), 0);
    ASSERT_EQ(run.sink.calls.size(), nCalls + 1); // the movie box alone
    std::vector<BoxView> top = TopBoxes(run.sink.bytes);
    std::vector<std::string> types;
    for (const auto& b : top)
        types.push_back(b.type);
    EXPECT_EQ(types,
              (std::vector<std::string>{"ftyp", "free", "mdat", "mdat", "mdat", "mdat", "moov"}));
    EXPECT_EQ(Table(run.sink.bytes, std::string(kVideoStbl) + "stco"),
              (std::vector<uint32_t>{uint32_t(top[2].nOffset + 8), uint32_t(top[5].nOffset + 8)}));
    EXPECT_EQ(Table(run.sink.bytes, std::string(kAudioStbl) + "stco"),
              (std::vector<uint32_t>{uint32_t(top[3].nOffset + 8), uint32_t(top[4].nOffset + 8)}));
    EXPECT_EQ(top[3].nSize, 8u + 13);
}

// Before any frame the block is the bare movie box at the end of the file
// start; with a reserve it spans the reserve up to the media-data header and
// equals what Finish writes there when no frame came in between.
TEST(Mp4PacketTest, IndexBlock)
{
    {
        Mp4Run run(PACKAGE_TYPE_MP4);
        PackageIndexBlock block = {};
        ASSERT_EQ(PackageGetIndexBlock(run.h, &block), 116);
        EXPECT_EQ(block.nPosition, 48u);
        EXPECT_EQ(block.nDataLen, 116u);
        EXPECT_EQ(std::string(block.pData + 4, block.pData + 8), "moov");
    }
    for (int nType : {0, 6, 14, 15}) {
        SCOPED_TRACE(nType);
        Mp4Run run(nType, 2000);
        std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 6), p = NalFrame({0x41}, 10);
        run.Input(VideoFrame(key, 0, 0));
        run.Input(AudioFrame(AdtsFrames(1, 20), 0));
        run.Input(VideoFrame(p, 1, 40));
        PackageIndexBlock block = {};
        int n = PackageGetIndexBlock(run.h, &block);
        uint32_t nFtyp = (nType == 6 || nType == 15) ? 20 : 32;
        uint32_t nMdatHeader = nType >= 14 ? 16 : 8;
        ASSERT_EQ(n, static_cast<int>(2008 + nMdatHeader));
        EXPECT_EQ(block.nPosition, nFtyp);
        std::vector<uint8_t> copy(block.pData, block.pData + block.nDataLen);
        ASSERT_EQ(run.Finish(), 0);
        const std::vector<uint8_t>& out = run.sink.bytes;
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + nFtyp, out.begin() + nFtyp + n), copy);
        EXPECT_EQ(TopTypes(out), (std::vector<std::string>{"ftyp", "free", "moov", "mdat"}));
    }
}

// Frames larger than the 3 MiB staging buffer are stored whole.
TEST(Mp4PacketTest, FramesLargerThanTheStagingBuffer)
{
    Mp4Run run(PACKAGE_TYPE_MP4);
    std::vector<uint8_t> key = NalFrame({0x65}, 4 * 1024 * 1024);
    std::vector<uint8_t> mpeg4(4 * 1024 * 1024, 0x33);
    ASSERT_EQ(run.Input(VideoFrame(key, 0, 0)), 0);
    ASSERT_EQ(run.Finish(), 0);
    EXPECT_EQ(Table(run.sink.bytes, std::string(kVideoStbl) + "stsz", 1),
              (std::vector<uint32_t>{4 + 4 * 1024 * 1024 + 1}));

    Mp4Run run4(PACKAGE_TYPE_MP4);
    ASSERT_EQ(run4.Input(VideoFrame(mpeg4, 0, 0, 1)), 0);
    ASSERT_EQ(run4.Finish(), 0);
    EXPECT_EQ(Table(run4.sink.bytes, std::string(kVideoStbl) + "stsz", 1),
              (std::vector<uint32_t>{4 * 1024 * 1024}));
}

namespace {

// The entries of a track's edit list as (duration, media time); the
// duration of an entry that plays media is left out (0): it follows the
// track's length.
std::vector<std::pair<uint32_t, int32_t>> Edits(const std::vector<uint8_t>& bytes,
                                                const std::string& trak)
{
    std::vector<std::pair<uint32_t, int32_t>> out;
    const std::vector<uint32_t> words = Table(bytes, trak + "/edts/elst", 0, 3);
    for (size_t i = 0; i + 3 <= words.size(); i += 3) {
        const int32_t nMedia = static_cast<int32_t>(words[i + 1]);
        out.emplace_back(nMedia < 0 ? words[i] : 0, nMedia);
    }
    return out;
}

struct EditCase {
    const char* name;
    int64_t nFirstShow; // 90 kHz after the first picture's decode time
    int64_t nSound;     // start of the sound, 90 kHz after the first picture's decode time
    std::vector<std::pair<uint32_t, int32_t>> video, audio;
};

} // namespace

// Edit lists place the pictures and the sound by their stamps, to the
// nearest ms: B-frame pictures shown from their first composition time, and
// whichever starts later delayed by an empty edit.
TEST(Mp4PacketTest, EditListsPlaceSoundAndPicturesByTheirStamps)
{
    const EditCase cases[] = {
        // First picture shown 80 ms after its decode time, sound 58.67 ms.
        {"B-frame pictures", 7200, 5280, {{21, -1}, {0, 80}}, {}},
        {"sound 421.33 ms before the pictures", 0, -37920, {{421, -1}, {0, 0}}, {}},
        {"sound 30 ms after the pictures", 0, 2700, {}, {{30, -1}, {0, 0}}},
    };
    const int64_t nBase = 900000;
    for (const EditCase& c : cases) {
        for (int nType : {0, 6, 14, 15}) {
            SCOPED_TRACE(std::string(c.name) + ", type " + std::to_string(nType));
            Mp4Run run(nType);
            std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 6), p = NalFrame({0x41}, 10);
            for (int i = 0; i < 3; ++i) {
                PackageFrame v = VideoFrame(i == 0 ? key : p, i == 0 ? 0 : 1, 0);
                v.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
                v.nDts = nBase + 3600 * i;
                v.nPts = v.nDts + c.nFirstShow;
                ASSERT_EQ(run.Input(v), 0);
            }
            std::vector<uint8_t> adts = AdtsFrames(2, 20);
            PackageFrame a = AudioFrame(adts, 0);
            a.nTimeFlags = PACKAGE_TIME_PTS;
            a.nPts = nBase + c.nSound;
            ASSERT_EQ(run.Input(a), 0);
            ASSERT_EQ(run.Finish(), 0);
            EXPECT_EQ(Edits(run.sink.bytes, "moov/trak"), c.video);
            EXPECT_EQ(Edits(run.sink.bytes, "moov/trak#2"), c.audio);
        }
    }
}

namespace {

// Every entry of a track's edit list as (duration in movie ms, media time).
std::vector<std::pair<uint32_t, int32_t>> EditEntries(const std::vector<uint8_t>& bytes,
                                                      const std::string& trak)
{
    std::vector<std::pair<uint32_t, int32_t>> out;
    const std::vector<uint32_t> words = Table(bytes, trak + "/edts/elst", 0, 3);
    for (size_t i = 0; i + 3 <= words.size(); i += 3)
        out.emplace_back(words[i], static_cast<int32_t>(words[i + 1]));
    return out;
}

// The duration field of a version 0 movie or track header.
uint32_t HeaderDuration(const std::vector<uint8_t>& bytes, const std::string& path)
{
    const BoxView b = FindBox(bytes, path);
    if (!b.bValid)
        return 0;
    // mvhd: version and flags, two times, time scale; tkhd: version and
    // flags, two times, track id, a reserved word.
    const size_t nSkip = path.substr(path.size() - 4) == "mvhd" ? 16 : 20;
    return Be32(&bytes[b.nOffset + b.nHeader + nSkip]);
}

} // namespace

// The edit that plays the pictures runs to where the latest one shown ends,
// which with B frames need not be the last one decoded: no picture in the
// file is cut, and the track and the movie last as long.
TEST(Mp4PacketTest, EditListCoversEveryPictureShown)
{
    struct Case {
        const char* name;
        std::vector<int> shown; // per picture in decode order, steps of 40 ms
        std::vector<std::pair<uint32_t, int32_t>> edits;
        uint32_t nDuration; // ms, of the track and the movie
    };
    const Case cases[] = {
        {"no B frames", {0, 1, 2, 3, 4}, {}, 200},
        {"B frames, whole", {2, 5, 3, 4}, {{160, 80}}, 160},
        // The last reference picture is shown two steps after the one before,
        // its B pictures missing.
        {"ends with B pictures missing", {2, 5, 3, 4, 8}, {{280, 80}}, 280},
        // No picture at step 4.
        {"a step without picture", {2, 6, 3, 5}, {{200, 80}}, 200},
    };
    for (const Case& c : cases) {
        for (int nType : {0, 6, 14, 15}) {
            SCOPED_TRACE(std::string(c.name) + ", type " + std::to_string(nType));
            Mp4Run run(nType);
            std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 6), p = NalFrame({0x41}, 10);
            for (size_t i = 0; i < c.shown.size(); ++i) {
                PackageFrame v = VideoFrame(i == 0 ? key : p, i == 0 ? 0 : 1, 0);
                v.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
                v.nDts = 900000 + 3600 * int64_t(i);
                v.nPts = 900000 + 3600 * int64_t(c.shown[i]);
                ASSERT_EQ(run.Input(v), 0);
            }
            ASSERT_EQ(run.Finish(), 0);
            EXPECT_EQ(EditEntries(run.sink.bytes, "moov/trak"), c.edits);
            EXPECT_EQ(HeaderDuration(run.sink.bytes, "moov/trak/tkhd"), c.nDuration);
            EXPECT_EQ(HeaderDuration(run.sink.bytes, "moov/mvhd"), c.nDuration);
        }
    }
}

// Sound an encoder made starts with its priming and ends with the padding of
// its last frame, as the frames say: the sound track's edit skips the
// priming by its media time and stops before the padding, so the pictures
// are not delayed for the priming and the movie lasts as long as the source.
TEST(Mp4PacketTest, AudioEditSkipsPrimingAndPadding)
{
    struct Case {
        const char* name;
        int64_t nSound; // first sample after the priming, ticks after the first picture
        int nPriming;   // samples of priming in the first frame
        int nPadding;   // samples of padding in the last frame
        std::vector<std::pair<uint32_t, int32_t>> video, audio;
        uint32_t nDuration; // ms, of the movie
    };
    // Three pictures of 40 ms; ten AAC frames at 48 kHz (213.33 ms).
    const Case cases[] = {
        // 8792 samples of sound: 183.17 ms.
        {"sound with the pictures", 0, 1024, 424, {}, {{183, 1024}}, 183},
        {"sound 100 ms first", -9000, 1024, 424, {{100, -1}, {120, 0}}, {{183, 1024}}, 220},
        {"sound 30 ms later", 2700, 1024, 0, {}, {{30, -1}, {192, 1024}}, 222},
        // AAC carried over: nothing known to skip.
        {"no priming", 0, 0, 0, {}, {}, 213},
    };
    for (const Case& c : cases) {
        for (int nType : {0, 6, 14, 15}) {
            SCOPED_TRACE(std::string(c.name) + ", type " + std::to_string(nType));
            Mp4Run run(nType);
            std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 6), p = NalFrame({0x41}, 10);
            for (int i = 0; i < 3; ++i) {
                PackageFrame v = VideoFrame(i == 0 ? key : p, i == 0 ? 0 : 1, 0);
                v.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
                v.nDts = v.nPts = 900000 + 3600 * i;
                ASSERT_EQ(run.Input(v), 0);
            }
            const int64_t nFirst = 900000 + c.nSound - c.nPriming * 90000 / 48000;
            for (int i = 0; i < 10; ++i) {
                std::vector<uint8_t> adts = AdtsFrames(1, 20);
                PackageFrame a = AudioFrame(adts, 0);
                a.nTimeFlags = PACKAGE_TIME_PTS;
                a.nPts = nFirst + i * 1920;
                a.nPrimingSamples = uint16_t(i == 0 ? c.nPriming : 0);
                a.nPaddingSamples = uint16_t(i == 9 ? c.nPadding : 0);
                ASSERT_EQ(run.Input(a), 0);
            }
            ASSERT_EQ(run.Finish(), 0);
            EXPECT_EQ(EditEntries(run.sink.bytes, "moov/trak"), c.video);
            EXPECT_EQ(EditEntries(run.sink.bytes, "moov/trak#2"), c.audio);
            EXPECT_EQ(HeaderDuration(run.sink.bytes, "moov/mvhd"), c.nDuration);
        }
    }
}
