// Whole MP4 and MOV files through the plain-function interface, checked with
// ffprobe and ffmpeg: every flavour with H.264 and AAC, H.265, MPEG-4 Part 2
// and MJPEG, the movie box in the reserve, a file cut short after an index
// block, and 64-bit offsets reached through a lowered 32-bit limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "MediaUtil.h"
#include "Mp4TestUtil.h"
#include "PackageTestUtil.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"
#include "package/Mp4Packet.h"

using namespace PackageTest;

namespace {

// Finds Annex B start codes and returns the offset where each begins, in ascending order. An input
// without any gives an empty list.
std::vector<size_t> StartCodes(const std::vector<uint8_t>& es)
{
    std::vector<size_t> starts;
    // The bound leaves at least one byte after the three-byte pattern, so callers can read the
    // first header byte of any unit found here.
    for (size_t i = 0; i + 3 < es.size(); ++i) {
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) {
            // A zero in front of the pattern makes it the four-byte form, and the offset moves
            // back to include it. With 00 00 00 01 at offset 10 the match is at i = 11 but 10 is
            // stored, so that zero does not end up as the tail of the previous unit.
            starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
            i += 2;
        }
    }
    return starts;
}

// Access units of an H.265 stream: a unit starts at a parameter set, delimiter
// or prefix SEI after a slice, or at a slice that begins a picture.
std::vector<EsFrame> SplitH265(const std::vector<uint8_t>& es)
{
    std::vector<size_t> starts = StartCodes(es);
    std::vector<EsFrame> out;
    EsFrame cur;
    bool bHasSlice = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t b = starts[k];
        size_t e = k + 1 < starts.size() ? starts[k + 1] : es.size();
        // Undoes the step back made in StartCodes: for a three-byte code the 1 is at b + 2, for a
        // four-byte code that byte is still 0 and the header is one further on.
        size_t h = es[b + 2] == 1 ? b + 3 : b + 4;
        // The NAL unit type is the six bits below the top bit of the first header byte: 0x40 gives
        // 32, a video parameter set, and 0x26 gives 19, an IDR slice.
        int nType = (es[h] >> 1) & 0x3F;
        bool bSlice = nType < 32;
        // An H.265 NAL header is two bytes long, so h + 2 is the first byte of the slice header,
        // whose top bit is set only on the first slice segment of a picture. Further slices of the
        // same picture have it clear and stay in the current unit.
        bool bFirst = bSlice && h + 2 < es.size() && (es[h + 2] & 0x80);
        // The split needs a slice already collected. That keeps the parameter sets and the key
        // picture after them in one unit, instead of cutting at each header. A suffix SEI (type
        // 40) is outside the range and stays with the picture it follows.
        if (bHasSlice && ((nType >= 32 && nType <= 39) || bFirst)) {
            out.push_back(cur);
            cur = EsFrame();
            bHasSlice = false;
        }
        cur.data.insert(cur.data.end(), es.begin() + static_cast<long>(b),
                        es.begin() + static_cast<long>(e));
        // Types 16 to 21 are the random access pictures (BLA, IDR and CRA). This runs after the
        // split above, so the mark lands on the unit the slice belongs to.
        if (nType >= 16 && nType <= 21)
            cur.bKey = true;
        if (bSlice)
            bHasSlice = true;
    }
    // The last unit has no successor to push it out of the loop.
    if (!cur.data.empty())
        out.push_back(cur);
    return out;
}

// MPEG-4 Part 2 pictures: each ends before the next VOP start code; the
// configuration headers travel with the first.
std::vector<EsFrame> SplitMpeg4(const std::vector<uint8_t>& es)
{
    std::vector<size_t> vops;
    // The bound also guarantees the byte after the start code, which is read below for the picture
    // type.
    for (size_t i = 0; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0xB6)
            vops.push_back(i);
    std::vector<EsFrame> out;
    for (size_t k = 0; k < vops.size(); ++k) {
        // The first picture starts at offset 0 rather than at its VOP code, which is how the
        // headers in front of it are kept.
        size_t b = k == 0 ? 0 : vops[k];
        size_t e = k + 1 < vops.size() ? vops[k + 1] : es.size();
        EsFrame f;
        f.data.assign(es.begin() + static_cast<long>(b), es.begin() + static_cast<long>(e));
        // The two bits after the VOP start code are the coding type, and 0 means intra coded: a
        // byte of 0x10 gives 0, a key picture, while 0x50 gives 1, a predicted one.
        f.bKey = (es[vops[k] + 4] >> 6) == 0;
        out.push_back(f);
    }
    return out;
}

// Cuts a stream of concatenated JPEG pictures at their start-of-image markers. Inside
// entropy-coded data an FF byte is followed by a stuffed 00 or a restart marker, so FF D8 FF does
// not turn up there. Each picture is decodable alone and is therefore marked as key.
std::vector<EsFrame> SplitJpeg(const std::vector<uint8_t>& es)
{
    std::vector<size_t> soi;
    for (size_t i = 0; i + 2 < es.size(); ++i)
        if (es[i] == 0xFF && es[i + 1] == 0xD8 && es[i + 2] == 0xFF)
            soi.push_back(i);
    std::vector<EsFrame> out;
    for (size_t k = 0; k < soi.size(); ++k) {
        size_t e = k + 1 < soi.size() ? soi[k + 1] : es.size();
        EsFrame f;
        f.data.assign(es.begin() + static_cast<long>(soi[k]), es.begin() + static_cast<long>(e));
        f.bKey = true;
        out.push_back(f);
    }
    return out;
}

// Reaches the class behind a plain handle for settings the plain interface is not used for here.
// The casts are unchecked, so the handle must come from PackageCreate with a type that yields a
// CMp4Packet; going through CPackage first lets the compiler apply the right base-to-derived
// conversion.
Kavro::StreamPackage::CMp4Packet* Mp4Of(PackageHandle h)
{
    return static_cast<Kavro::StreamPackage::CMp4Packet*>(
        static_cast<Kavro::StreamPackage::CPackage*>(h));
}

// Joins the ffprobe lines with ";" so one comparison covers both value and count: a second stream
// would give "hevc;..." and fail against "hevc". Several entries of one stream share a line,
// separated by commas.
std::string Probe1(const std::string& path, const std::string& entries)
{
    std::vector<std::string> lines = KavroTest::ffprobeLines(path, {"-show_entries", entries});
    std::string all;
    for (const auto& l : lines)
        all += (all.empty() ? "" : ";") + l;
    return all;
}

// Prepares four seconds of H.264 and AAC, already cut into frames, for the tests. A skip or a
// fatal failure in SetUp keeps the test body from running, so the bodies may rely on a full set of
// frames.
class Mp4MediaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!KavroTest::haveProgram("ffmpeg") || !KavroTest::haveProgram("ffprobe"))
            GTEST_SKIP() << "no ffmpeg";
        // No B-frames means decoding order equals display order, so frame i can simply be stamped
        // i * 40 ms at 25 frames a second. A key frame comes at least every 25 frames.
        std::string h264 = KavroTest::makeMedia(
            "pkg_4s.h264",
            {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4", "-c:v", "libx264",
             "-bf", "0", "-g", "25", "-pix_fmt", "yuv420p", "-f", "h264"});
        std::string aac = KavroTest::makeMedia(
            "pkg_4s.aac", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4",
                           "-c:a", "aac", "-f", "adts"});
        ASSERT_FALSE(h264.empty());
        ASSERT_FALSE(aac.empty());
        video = SplitH264(KavroTest::readFile(h264));
        audio = SplitAdts(KavroTest::readFile(aac));
        // Four seconds at 25 frames a second. A wrong count here points at the splitter or the
        // source, before any packing is involved.
        ASSERT_EQ(video.size(), 100u);
        ASSERT_TRUE(video[0].bKey);
    }

    // Feeds video and audio in time order up to video frame nStop. At video
    // frame nIndexAt the index block is taken and written at its position,
    // as the convertor does; without nStop the packer is finished.
    std::vector<uint8_t> PackWithIndex(int nType, uint32_t nReserve, size_t nIndexAt, size_t nStop,
                                       int* pnIndexResult = nullptr, uint32_t* pnIndexPos = nullptr)
    {
        Sink sink;
        PackageCreateParam param = sink.Param();
        PackageHandle h = PackageCreate(nType, &param);
        // The ASSERT macros cannot be used in a function that returns a value, hence EXPECT
        // followed by an explicit return.
        EXPECT_NE(h, nullptr);
        if (!h)
            return {};
        PackageStreamInfo info = {};
        info.nReserveSize = nReserve;
        EXPECT_EQ(PackageOpen(h, &info), 0);
        size_t v = 0, a = 0;
        bool bIndexed = false;
        for (;;) {
            // This comes before the stop check so that nIndexAt equal to nStop still takes the
            // block. The flag is needed because v stays the same while audio frames are fed. A
            // nIndexAt beyond the number of video frames means no block is taken.
            if (v == nIndexAt && !bIndexed) {
                bIndexed = true;
                PackageIndexBlock block = {};
                int n = PackageGetIndexBlock(h, &block);
                if (pnIndexResult)
                    *pnIndexResult = n;
                if (pnIndexPos)
                    *pnIndexPos = block.nPosition;
                EXPECT_GT(n, 0);
                if (n > 0) {
                    // A block positioned at the end of the data reaches past what was written so
                    // far, so the buffer grows first; one positioned in the reserve overwrites
                    // bytes already there.
                    if (sink.bytes.size() < block.nPosition + block.nDataLen)
                        sink.bytes.resize(block.nPosition + block.nDataLen);
                    memcpy(sink.bytes.data() + block.nPosition, block.pData, block.nDataLen);
                }
            }
            if (v >= std::min(nStop, video.size()))
                break;
            // An AAC frame holds 1024 samples, about 21 ms at 48000 Hz. Audio goes first only
            // while it starts before the next video frame: at v = 1 (40 ms) frames 0 and 1 (0 and
            // 21 ms) are sent, and frame 2 (42 ms) waits. At v = 0 the video frame leads.
            if (a < audio.size() && a * 1024 * 1000 / 48000 < v * 40) {
                PackageFrame f = AudioFrame(audio[a++], 0);
                EXPECT_EQ(PackageInputFrame(h, &f), 0);
            } else {
                PackageFrame f =
                    VideoFrame(video[v].data, video[v].bKey ? 0 : 1, static_cast<uint32_t>(v * 40));
                f.nWidth = 320;
                f.nHeight = 240;
                EXPECT_EQ(PackageInputFrame(h, &f), 0);
                ++v;
            }
        }
        // Stopping early skips PackageFinish, which gives the cut file: its only index is the
        // block copied in above.
        if (nStop >= video.size()) {
            EXPECT_EQ(PackageFinish(h, 0), 0);
        }
        PackageDestroy(h);
        return sink.bytes;
    }

    // One access unit per entry, in stream order.
    std::vector<EsFrame> video;
    // One ADTS frame per entry, with its 7-byte header still in front.
    std::vector<std::vector<uint8_t>> audio;
};

} // namespace

// Every flavour holds avc1 and mp4a, every frame, four seconds, and decodes
// cleanly; the MOV flavours carry the brand "qt  ", the 64-bit ones co64 and
// a 16-byte media-data header, the per-frame one an mdat per sample.
TEST_F(Mp4MediaTest, H264AndAacInEveryFlavour)
{
    KavroTest::TempDir dir("mp4media");
    const struct {
        int nType;
        const char* pName;
        const char* pBrand;
        const char* pOffsets;
    } cases[] = {{0, "t0.mp4", "isom", "stco"},
                 {6, "t6.mov", "qt  ", "stco"},
                 {12, "t12.mp4", "isom", "stco"},
                 {14, "t14.mp4", "isom", "co64"},
                 {15, "t15.mov", "qt  ", "co64"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        Packed packed = Pack(c.nType, video, audio, 48000, 1);
        ASSERT_EQ(packed.nResult, 0);
        std::string path = dir.file(c.pName);
        ASSERT_TRUE(WriteFile(path, packed.bytes));

        // One ffprobe run: a line per stream's tag, then duration and brand.
        std::vector<std::string> format = KavroTest::ffprobeLines(
            path, {"-show_entries", "stream=codec_tag_string:format=duration:format_tags=major_brand"});
        // Two stream lines and one format line, the latter in the form "4.000000,isom".
        ASSERT_EQ(format.size(), 3u);
        EXPECT_EQ(format[0] + ";" + format[1], "avc1;mp4a");
        const size_t nComma = format[2].find(',');
        ASSERT_NE(nComma, std::string::npos) << format[2];
        EXPECT_EQ(format[2].substr(nComma + 1), c.pBrand);
        // atof stops at the comma, so it reads just the duration.
        EXPECT_NEAR(std::atof(format[2].c_str()), 4.0, 0.05);
        std::vector<ProbePacket> all = ProbePackets(path);
        std::vector<ProbePacket> vp = OfType(all, "video");
        std::vector<ProbePacket> ap = OfType(all, "audio");
        ASSERT_EQ(vp.size(), video.size());
        ASSERT_EQ(ap.size(), audio.size());
        // The 7-byte ADTS header must not be stored in an MP4 sample; the sample is the raw AAC
        // frame.
        for (size_t i = 0; i < ap.size(); ++i)
            EXPECT_EQ(ap[i].nSize, audio[i].size() - 7) << "audio " << i;
        for (size_t i = 0; i < vp.size(); ++i)
            EXPECT_EQ(vp[i].nPts, static_cast<long long>(i * 40)) << "video " << i;
        EXPECT_EQ(DecodeMessages(path), "");

        std::vector<BoxView> top = TopBoxes(packed.bytes);
        ASSERT_GE(top.size(), 4u);
        // The last box must end exactly at the end of the file, which rules out stray bytes and
        // wrong box sizes at the tail.
        EXPECT_EQ(top.back().nOffset + top.back().nSize, packed.bytes.size());
        EXPECT_EQ(top[0].type, "ftyp");
        EXPECT_EQ(top[1].type, "free");
        EXPECT_TRUE(
            FindBox(packed.bytes, std::string("moov/trak/mdia/minf/stbl/") + c.pOffsets).bValid);
        EXPECT_TRUE(
            FindBox(packed.bytes, std::string("moov/trak#2/mdia/minf/stbl/") + c.pOffsets).bValid);
        size_t nMdat = std::count_if(top.begin(), top.end(),
                                     [](const BoxView& b) { return b.type == "mdat"; });
        EXPECT_EQ(nMdat, c.nType == 12 ? video.size() + audio.size() : 1u);
        // The large header is 4 bytes of size, 4 of type and 8 of 64-bit size. The media data is
        // the third box here because no reserve was asked for and the movie box comes after it.
        if (c.nType == 14 || c.nType == 15) {
            EXPECT_EQ(top[2].nHeader, 16u);
        }
    }
}

// H.265 (hev1), MPEG-4 Part 2 (mp4v with esds) and MJPEG (jpeg) video.
TEST_F(Mp4MediaTest, OtherVideoCodecs)
{
    std::string hevc = KavroTest::makeMedia(
        "pkg_2s.h265", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v",
                        "libx265", "-x265-params", "bframes=0:keyint=25:log-level=error",
                        "-pix_fmt", "yuv420p", "-f", "hevc"});
    std::string m4v = KavroTest::makeMedia(
        "pkg_2s.m4v", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v",
                       "mpeg4", "-bf", "0", "-g", "25", "-f", "m4v"});
    std::string mjpeg =
        KavroTest::makeMedia("pkg_2s.mjpeg", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25",
                                              "-t", "2", "-c:v", "mjpeg", "-f", "mjpeg"});
    ASSERT_FALSE(hevc.empty());
    ASSERT_FALSE(m4v.empty());
    ASSERT_FALSE(mjpeg.empty());
    // The key frame subtype is part of the table because MJPEG uses a different value from the
    // other two codecs.
    const struct {
        const char* pName;
        std::vector<EsFrame> frames;
        int nCodec;
        int nKeySubType;
        const char* pTag;
        const char* pCodec;
    } cases[] = {{"hevc.mp4", SplitH265(KavroTest::readFile(hevc)), 12, 0, "hev1", "hevc"},
                 {"mpeg4.mp4", SplitMpeg4(KavroTest::readFile(m4v)), 1, 0, "mp4v", "mpeg4"},
                 {"mjpeg.mp4", SplitJpeg(KavroTest::readFile(mjpeg)), 3, 8, "jpeg", "mjpeg"}};
    KavroTest::TempDir dir("mp4codecs");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        // Two seconds at 25 frames a second; checked before packing so that a splitting error is
        // not mistaken for a packer error.
        ASSERT_EQ(c.frames.size(), 50u);
        ASSERT_TRUE(c.frames[0].bKey);
        Sink sink;
        PackageCreateParam param = sink.Param();
        PackageHandle h = PackageCreate(PACKAGE_TYPE_MP4, &param);
        // Opened without stream info, so codec and picture size reach the packer with the frames.
        ASSERT_EQ(PackageOpen(h, nullptr), 0);
        for (size_t i = 0; i < c.frames.size(); ++i) {
            PackageFrame f = VideoFrame(c.frames[i].data, c.frames[i].bKey ? c.nKeySubType : 1,
                                        static_cast<uint32_t>(i * 40), c.nCodec);
            f.nWidth = 320;
            f.nHeight = 240;
            ASSERT_EQ(PackageInputFrame(h, &f), 0);
        }
        ASSERT_EQ(PackageFinish(h, 0), 0);
        PackageDestroy(h);
        std::string path = dir.file(c.pName);
        ASSERT_TRUE(WriteFile(path, sink.bytes));
        EXPECT_EQ(Probe1(path, "stream=codec_name"), c.pCodec);
        EXPECT_EQ(Probe1(path, "stream=codec_tag_string"), c.pTag);
        EXPECT_EQ(Probe1(path, "stream=width,height"), "320,240");
        EXPECT_EQ(OfType(ProbePackets(path), "video").size(), c.frames.size());
        EXPECT_EQ(DecodeMessages(path), "");
    }
}

// With a reserve large enough the movie box sits between the reserve and the
// media data; a file cut short after an index block was written at its
// position still shows the frames the block describes. In the per-frame
// flavour the block goes to the end and the file is cut right after it.
TEST_F(Mp4MediaTest, ReserveAndIndexBlock)
{
    KavroTest::TempDir dir("mp4reserve");
    for (int nType : {0, 6, 14, 15}) {
        SCOPED_TRACE(nType);
        // Frame 1000 is never reached with 100 frames, so this run takes no index block and
        // finishes normally.
        std::vector<uint8_t> whole = PackWithIndex(nType, 65536, 1000, 1000);
        std::vector<BoxView> top = TopBoxes(whole);
        ASSERT_EQ(top.size(), 4u);
        EXPECT_EQ(top[1].type, "free");
        EXPECT_EQ(top[2].type, "moov");
        EXPECT_EQ(top[3].type, "mdat");
        // The free box gives up exactly what the movie box takes, so the sum stays at the reserve
        // plus one 8-byte box header and the media data starts at the same offset whatever the
        // size of the index.
        EXPECT_EQ(top[1].nSize + top[2].nSize, 65536u + 8u);
        std::string path = dir.file("whole" + std::to_string(nType) + ".mp4");
        ASSERT_TRUE(WriteFile(path, whole));
        EXPECT_EQ(OfType(ProbePackets(path), "video").size(), video.size());
        EXPECT_EQ(DecodeMessages(path), "");

        int nResult = 0;
        uint32_t nPos = 0;
        // The block is taken at 60 frames and 20 more follow it. Those are in the media data but
        // not in the index, so 60 is the count expected below.
        std::vector<uint8_t> cut = PackWithIndex(nType, 65536, 60, 80, &nResult, &nPos);
        EXPECT_EQ(nPos, top[1].nOffset);
        // The block spans the free box, the movie box and the media-data header, so one write
        // brings all three into agreement. That is 65552 bytes with an 8-byte header and 65560
        // with a 16-byte one.
        EXPECT_EQ(uint64_t(nResult), top[1].nSize + top[2].nSize + top[3].nHeader);
        path = dir.file("cut" + std::to_string(nType) + ".mp4");
        ASSERT_TRUE(WriteFile(path, cut));
        EXPECT_EQ(OfType(ProbePackets(path), "video").size(), 60u);
        EXPECT_EQ(DecodeMessages(path), "");
    }
    // Without a reserve the block lands at the end, so index and stop are the same frame and
    // nothing is written after it.
    std::vector<uint8_t> cut = PackWithIndex(12, 0, 60, 60);
    std::string path = dir.file("cut12.mp4");
    ASSERT_TRUE(WriteFile(path, cut));
    EXPECT_EQ(OfType(ProbePackets(path), "video").size(), 60u);
    EXPECT_EQ(DecodeMessages(path), "");
}

// Past the 32-bit limit (lowered here to 100000 so the file stays small) the
// 32-bit flavours switch to co64 and the one-mdat flavour widens its header
// into the reserve; all frames read back, with and without a reserve.
TEST_F(Mp4MediaTest, SixtyFourBitOffsetsPastTheLimit)
{
    KavroTest::TempDir dir("mp4large");
    const struct {
        int nType;
        uint32_t nReserve;
    } cases[] = {{0, 0}, {0, 65536}, {6, 0}, {12, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nType) + "/" + std::to_string(c.nReserve));
        Sink sink;
        PackageCreateParam param = sink.Param();
        PackageHandle h = PackageCreate(c.nType, &param);
        ASSERT_NE(h, nullptr);
        // Set before PackageOpen so the lowered limit holds from the first byte written.
        Mp4Of(h)->SetLimit32(100000);
        PackageStreamInfo info = {};
        info.nReserveSize = c.nReserve;
        ASSERT_EQ(PackageOpen(h, &info), 0);
        size_t nFrames = 0;
        // The same 100 pictures are sent three times. nFrames runs on across the rounds, so
        // timestamps keep rising up to 299 * 40 = 11960 ms, and each round begins with a key
        // frame, so decoding can restart there.
        for (int nLoop = 0; nLoop < 3; ++nLoop)
            for (const auto& v : video) {
                PackageFrame f =
                    VideoFrame(v.data, v.bKey ? 0 : 1, static_cast<uint32_t>(nFrames * 40));
                ASSERT_EQ(PackageInputFrame(h, &f), 0);
                ++nFrames;
            }
        ASSERT_EQ(PackageFinish(h, 0), 0);
        PackageDestroy(h);
        // Makes sure the file is more than three times the limit; a smaller one could pass without
        // testing the switch.
        ASSERT_GT(sink.bytes.size(), 300000u);
        EXPECT_TRUE(FindBox(sink.bytes, "moov/trak/mdia/minf/stbl/co64").bValid);
        EXPECT_FALSE(FindBox(sink.bytes, "moov/trak/mdia/minf/stbl/stco").bValid);
        std::vector<BoxView> top = TopBoxes(sink.bytes);
        ASSERT_FALSE(top.empty());
        EXPECT_EQ(top.back().nOffset + top.back().nSize, sink.bytes.size());
        // In type 12 each sample has an mdat of its own, so there is no single header to widen.
        if (c.nType != 12) {
            // Searched by type because a reserve puts the movie box in front of the media data and
            // shifts its index.
            auto it = std::find_if(top.begin(), top.end(),
                                   [](const BoxView& b) { return b.type == "mdat"; });
            ASSERT_NE(it, top.end());
            EXPECT_EQ(it->nHeader, 16u);
        }
        std::string path =
            dir.file("large" + std::to_string(c.nType) + "_" + std::to_string(c.nReserve) + ".mp4");
        ASSERT_TRUE(WriteFile(path, sink.bytes));
        EXPECT_EQ(OfType(ProbePackets(path), "video").size(), nFrames);
        EXPECT_EQ(DecodeMessages(path), "");
    }
}
