// Length-prefixed H.264/H.265 units (MP4 copied into AVI): the converter
// over hand-made records and units, and CAVIStream / CAVIFile over stored
// copies: start-code units with the sets in front of key pictures, in both
// modes. The picture clock over chunk rates that are not the picture rate
// (a doubled rate with an empty chunk behind each picture, a damaged rate).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ESParse/NalLengthConverter.h"
#include "StreamAnalzyer/AVIStream/AVIFile.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/ContainerTestSupport.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A unit behind a length field of nSize bytes.
Bytes Prefixed(const Bytes& nal, int nSize)
{
    Bytes out;
    for (int i = nSize - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(nal.size() >> (8 * i)));
    return Cat({out, nal});
}

Bytes Coded(const Bytes& nal)
{
    return Cat({{0, 0, 0, 1}, nal});
}

const Bytes kSps = {0x67, 0x64, 0x00, 0x0D, 0xAC, 0xD9};
const Bytes kPps = {0x68, 0xEB, 0xE3, 0xCB};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kP = {0x41, 0x9A, 0x02};
const Bytes kVps = {0x40, 0x01, 0x0C, 0x01};
const Bytes kHevcSps = {0x42, 0x01, 0x01, 0x01};
const Bytes kHevcPps = {0x44, 0x01, 0xC1, 0x72};
const Bytes kCra = {0x2A, 0x01, 0xAF, 0x06};   // type 21
const Bytes kTrail = {0x02, 0x01, 0xD0, 0x09}; // type 1

Bytes AvcRecord(int nLengthSize)
{
    return Cat({{1, 0x64, 0x00, 0x0D, static_cast<uint8_t>(0xFC | (nLengthSize - 1)), 0xE1},
                Prefixed(kSps, 2),
                {1},
                Prefixed(kPps, 2)});
}

Bytes HevcRecord()
{
    Bytes fixed(21, 0);
    fixed[0] = 1;
    return Cat({fixed,
                {0x0F, 3},
                {0xA0, 0, 1},
                Prefixed(kVps, 2),
                {0xA1, 0, 1},
                Prefixed(kHevcSps, 2),
                {0xA2, 0, 1},
                Prefixed(kHevcPps, 2)});
}

struct ConvertCase {
    const char* pszName;
    Bytes record;
    bool bHevc;
    bool bRecordWhole;
    std::vector<Bytes> units; // in, one access unit each
    std::vector<Bytes> expected;
    std::vector<CNalLengthConverter::Result> results;
};

std::vector<ConvertCase> ConvertCases()
{
    const Bytes avcSets = Cat({Coded(kSps), Coded(kPps)});
    const Bytes hevcSets = Cat({Coded(kVps), Coded(kHevcSps), Coded(kHevcPps)});
    const Bytes avc4 = AvcRecord(4);
    return {
        {"sets in front of the first unit and of each IDR, 4-byte lengths",
         avc4,
         false,
         true,
         {Cat({Prefixed(kIdr, 4)}), Prefixed(kP, 4), Cat({Prefixed(kIdr, 4), Prefixed(kIdr, 4)})},
         {Cat({avcSets, Coded(kIdr)}), Coded(kP), Cat({avcSets, Coded(kIdr), Coded(kIdr)})},
         {CNalLengthConverter::kConverted, CNalLengthConverter::kConverted,
          CNalLengthConverter::kConverted}},
        {"1-byte lengths",
         AvcRecord(1),
         false,
         true,
         {Prefixed(kP, 1), Cat({Prefixed(kP, 1), Prefixed(kP, 1)})},
         {Cat({avcSets, Coded(kP)}), Cat({Coded(kP), Coded(kP)})},
         {CNalLengthConverter::kConverted, CNalLengthConverter::kConverted}},
        {"2-byte lengths",
         AvcRecord(2),
         false,
         true,
         {Prefixed(kIdr, 2)},
         {Cat({avcSets, Coded(kIdr)})},
         {CNalLengthConverter::kConverted}},
        {"a unit with its own sets gets none added",
         avc4,
         false,
         true,
         {Cat({Prefixed(kSps, 4), Prefixed(kPps, 4), Prefixed(kIdr, 4)})},
         {Cat({Coded(kSps), Coded(kPps), Coded(kIdr)})},
         {CNalLengthConverter::kConverted}},
        {"a length running past the chunk keeps the units before it",
         avc4,
         false,
         true,
         {Prefixed(kP, 4), Cat({Prefixed(kP, 4), {0, 0, 0, 9, 0x41, 0x9A}}),
          Cat({Prefixed(kP, 4), {0, 0}}), Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0x41}},
         {Cat({avcSets, Coded(kP)}), Coded(kP), Coded(kP), Bytes{}},
         {CNalLengthConverter::kConverted, CNalLengthConverter::kCut, CNalLengthConverter::kCut,
          CNalLengthConverter::kCut}},
        {"a zero length is an empty unit",
         avc4,
         false,
         true,
         {Cat({{0, 0, 0, 0}, Prefixed(kIdr, 4), {0, 0, 0, 0}})},
         {Cat({avcSets, Coded(kIdr)})},
         {CNalLengthConverter::kConverted}},
        {"start-code units stay as they are",
         avc4,
         false,
         true,
         {Prefixed(kP, 4), Cat({Coded(kP), Coded(kP)})},
         {Cat({avcSets, Coded(kP)}), Cat({Coded(kP), Coded(kP)})},
         {CNalLengthConverter::kConverted, CNalLengthConverter::kNotPrefixed}},
        {"a record cut in its picture sets keeps the sequence set",
         Bytes(avc4.begin(), avc4.end() - 2),
         false,
         false,
         {Prefixed(kIdr, 4)},
         {Cat({Coded(kSps), Coded(kIdr)})},
         {CNalLengthConverter::kConverted}},
        {"a record cut inside a set length keeps nothing of it",
         Bytes(avc4.begin(), avc4.begin() + 7),
         false,
         false,
         {Prefixed(kIdr, 4)},
         {Coded(kIdr)},
         {CNalLengthConverter::kConverted}},
        {"H.265: sets in front of an IRAP",
         HevcRecord(),
         true,
         true,
         {Prefixed(kCra, 4), Prefixed(kTrail, 4), Prefixed(kCra, 4)},
         {Cat({hevcSets, Coded(kCra)}), Coded(kTrail), Cat({hevcSets, Coded(kCra)})},
         {CNalLengthConverter::kConverted, CNalLengthConverter::kConverted,
          CNalLengthConverter::kConverted}},
    };
}

TEST(NalLengthConverter, TurnsLengthPrefixedUnitsIntoStartCodes)
{
    for (const ConvertCase& c : ConvertCases()) {
        SCOPED_TRACE(c.pszName);
        CNalLengthConverter conv;
        EXPECT_EQ(c.bRecordWhole,
                  conv.SetConfig(c.record.data(), static_cast<int>(c.record.size()), c.bHevc));
        ASSERT_TRUE(conv.IsActive());
        for (size_t i = 0; i < c.units.size(); ++i) {
            SCOPED_TRACE(i);
            Bytes out;
            EXPECT_EQ(c.results[i],
                      conv.Convert(c.units[i].data(), static_cast<int>(c.units[i].size()), &out));
            EXPECT_EQ(c.expected[i], out);
        }
    }
}

TEST(NalLengthConverter, RefusesWhatIsNoRecord)
{
    const Bytes avc = AvcRecord(4);
    Bytes three = avc;
    three[4] = 0xFE; // a length size of 3
    Bytes version = avc;
    version[0] = 2;
    const Bytes hevc = HevcRecord();
    struct Case {
        const char* pszName;
        Bytes record;
        bool bHevc;
    } cases[] = {
        {"empty", {}, false},
        {"fixed part cut", Bytes(avc.begin(), avc.begin() + 4), false},
        {"length size 3", three, false},
        {"another version", version, false},
        {"start-code sets", Cat({Coded(kSps), Coded(kPps)}), false},
        {"H.265 fixed part cut", Bytes(hevc.begin(), hevc.begin() + 22), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        CNalLengthConverter conv;
        EXPECT_FALSE(conv.SetConfig(c.record.data(), static_cast<int>(c.record.size()), c.bHevc));
        EXPECT_FALSE(conv.IsActive());
        Bytes out;
        EXPECT_EQ(CNalLengthConverter::kCut, conv.Convert(kP.data(), 3, &out));
        EXPECT_TRUE(out.empty());
    }
    // Every cut of a record: no read past it, whatever was whole is kept.
    for (bool bHevc : {false, true}) {
        const Bytes& record = bHevc ? hevc : avc;
        for (size_t n = 0; n <= record.size(); ++n) {
            const Bytes cut(record.begin(), record.begin() + n);
            CNalLengthConverter conv;
            EXPECT_EQ(n == record.size(), conv.SetConfig(cut.data(), static_cast<int>(n), bHevc));
            EXPECT_LE(conv.GetParamSets().size(), record.size() + 12);
        }
    }
}

std::string StoredPath(const char* pszName)
{
    return std::string(KAVRO_SOURCE_DIR) + "/tests/StreamAnalzyer/AVIStream/data/" + pszName;
}

// The NAL unit types of a start-code access unit, in order; -1 for data
// that does not start with a start code.
std::vector<int> UnitTypes(const Bytes& au, bool bHevc)
{
    std::vector<int> types;
    if (au.size() < 4 || au[0] != 0 || au[1] != 0 || !(au[2] == 1 || (au[2] == 0 && au[3] == 1)))
        return {-1};
    for (size_t i = 0; i + 3 < au.size(); ++i) {
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) {
            const uint8_t b = au[i + 3];
            types.push_back(bHevc ? (b >> 1) & 0x3F : b & 0x1F);
            i += 2;
        }
    }
    return types;
}

struct StoredCase {
    const char* pszName;
    bool bHevc;
};

const StoredCase kStored[] = {
    {"avi_h264_length_prefixed_aac.avi", false},
    {"avi_h265_length_prefixed_aac.avi", true},
};

// Each picture a start-code access unit; a key picture opens with the sets
// (H.264 SPS 7 and PPS 8; H.265 VPS 32, SPS 33, PPS 34); the same in the
// stream parser's pieces and read back in file mode. Presentation times in
// display order rise one picture (40 ms) at a time.
TEST(AVIStoredUnits, LengthPrefixedUnitsComeOutAsStartCodeUnits)
{
    for (const StoredCase& c : kStored) {
        SCOPED_TRACE(c.pszName);
        const std::string path = StoredPath(c.pszName);
        const Bytes bytes = readFile(path);
        ASSERT_FALSE(bytes.empty());
        const std::vector<int> sets =
            c.bHevc ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8};
        for (int nPiece : {1000, 65536}) {
            SCOPED_TRACE(nPiece);
            CAVIStream parser;
            const std::vector<CopiedFrame> frames = FeedInPieces(&parser, bytes, nPiece);
            const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
            ASSERT_EQ(100u, video.size());
            EXPECT_EQ(c.bHevc ? ENCODE_VIDEO_H265 : ENCODE_VIDEO_H264_ALT,
                      video[0]->info.nEncodeType);
            int nKeys = 0;
            std::vector<int64_t> pts;
            for (const CopiedFrame* f : video) {
                const std::vector<int> types = UnitTypes(f->body, c.bHevc);
                ASSERT_NE(-1, types[0]);
                if (f->info.nFrameSubType == FRAME_SUBTYPE_I) {
                    ++nKeys;
                    ASSERT_GE(types.size(), sets.size() + 1);
                    EXPECT_EQ(sets, std::vector<int>(types.begin(), types.begin() + sets.size()));
                }
                EXPECT_EQ(320, f->info.nWidth);
                EXPECT_EQ(240, f->info.nHeight);
                EXPECT_GE(f->info.nPts, f->info.nDts);
                pts.push_back(f->info.nPts);
            }
            EXPECT_GE(nKeys, 1);
            std::sort(pts.begin(), pts.end());
            for (size_t i = 1; i < pts.size(); ++i)
                EXPECT_EQ(3600, pts[i] - pts[i - 1]) << i;
            EXPECT_EQ(25, video[0]->info.nFrameRate);

            if (nPiece != 65536)
                continue;
            CAVIFile file;
            const FileModeResult result = IndexAndReadBack(&file, path);
            std::vector<const CopiedFrame*> read;
            for (const CopiedFrame& f : result.frames)
                if (f.info.nFrameType == FRAME_TYPE_VIDEO)
                    read.push_back(&f);
            ASSERT_EQ(video.size(), read.size());
            for (size_t i = 0; i < read.size(); ++i) {
                EXPECT_EQ(video[i]->body, read[i]->body) << "entry " << i;
                EXPECT_EQ(video[i]->info.nPts, read[i]->info.nPts) << "entry " << i;
            }
        }
    }
}

// Other names of the same codecs with the record behind the format: the
// same start-code units come out.
TEST(AVIStoredUnits, OtherCodecNamesWithARecordAreConvertedToo)
{
    struct Case {
        const char* pszName;
        const char* pszStored;
        std::vector<const char*> names;
    } cases[] = {{"avi_h264_length_prefixed_aac.avi", "avc1", {"AVC1", "H264", "x264"}},
                 {"avi_h265_length_prefixed_aac.avi", "hvc1", {"HVC1", "hev1", "H265"}}};
    for (const Case& c : cases) {
        const Bytes bytes = readFile(StoredPath(c.pszName));
        ASSERT_FALSE(bytes.empty());
        CAVIStream parser;
        const std::vector<CopiedFrame> frames = FeedInPieces(&parser, bytes, 65536);
        const std::vector<const CopiedFrame*> expected = Complete(frames, FRAME_TYPE_VIDEO);
        for (const char* pszName : c.names) {
            SCOPED_TRACE(std::string(c.pszName) + " as " + pszName);
            // The stream header's handler and the format's compression.
            Bytes renamed = bytes;
            int nRenamed = 0;
            for (size_t i = 0; i + 4 <= 512 && nRenamed < 2; ++i) {
                if (std::equal(c.pszStored, c.pszStored + 4, renamed.begin() + i)) {
                    std::copy(pszName, pszName + 4, renamed.begin() + i);
                    ++nRenamed;
                }
            }
            ASSERT_EQ(2, nRenamed);
            CAVIStream other;
            const std::vector<CopiedFrame> otherFrames = FeedInPieces(&other, renamed, 65536);
            const std::vector<const CopiedFrame*> video = Complete(otherFrames, FRAME_TYPE_VIDEO);
            ASSERT_EQ(expected.size(), video.size());
            for (size_t i = 0; i < video.size(); ++i)
                EXPECT_EQ(expected[i]->body, video[i]->body) << i;
        }
    }
}

// A chunk rate that is not the picture rate: ffmpeg's copy of B pictures at
// 50 chunks a second with an empty chunk behind each picture, and a damaged
// rate (scale 0xFFFFFFFF over 1; its source lacks one B picture, whose order
// count is skipped). Pictures in display order are one picture time apart:
// 40 ms, 25 a second where the rate is unusable. AVI keeps no time, so a
// skipped count leaves no hole. The exact rate is the chunk rate over the
// chunks of a picture.
TEST(AVIStoredUnits, PicturesLastTheirOwnTimeNotTheChunkRate)
{
    struct Case {
        const char* pszName;
        size_t nPictures;
        int nFrameRate;
        uint32_t nRateNum, nRateDen; // 0/0: the stream's rate is not usable
        int nMissing;                // holes of a picture time in display order
    } cases[] = {{"avi_h264_bframes_ffmpeg_copy.avi", 25, 25, 25, 1, 0},
                 {"avi_h264_rate_scale_ffffffff.avi", 12, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Bytes bytes = readFile(StoredPath(c.pszName));
        ASSERT_FALSE(bytes.empty());
        for (int nPiece : {700, 65536}) {
            SCOPED_TRACE(nPiece);
            CAVIStream parser;
            const std::vector<CopiedFrame> frames = FeedInPieces(&parser, bytes, nPiece);
            const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
            ASSERT_EQ(c.nPictures, video.size());
            std::vector<int64_t> pts;
            for (const CopiedFrame* f : video) {
                EXPECT_GE(f->info.nPts, f->info.nDts);
                EXPECT_EQ(c.nFrameRate, f->info.nFrameRate);
                if (c.nRateNum != 0) {
                    EXPECT_EQ(c.nRateNum, f->info.nFrameRateNum);
                    EXPECT_EQ(c.nRateDen, f->info.nFrameRateDen);
                }
                pts.push_back(f->info.nPts);
            }
            std::sort(pts.begin(), pts.end());
            int nMissing = 0;
            for (size_t i = 1; i < pts.size(); ++i) {
                const int64_t nStep = pts[i] - pts[i - 1];
                nMissing += nStep == 7200 ? 1 : 0;
                EXPECT_TRUE(nStep == 3600 || nStep == 7200) << i << ": " << nStep;
            }
            EXPECT_EQ(c.nMissing, nMissing);
        }
    }
}

} // namespace
