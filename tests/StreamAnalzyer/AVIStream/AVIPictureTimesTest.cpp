// H.264 pictures in hand-made AVI files, which keep no time but the place
// of each chunk: pictures are shown one picture time apart in the order a
// decoder outputs them, whether the order counts skip values or empty chunks
// (pictures the recording lacks) put a hole in the decode times; the
// pictures before the first key frame keep their own codec; and the units a
// writer put at the end of the chunk before their picture (parameter sets,
// delimiter, SEI) reach the frame of that picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ESParse/H264TestStreams.h"
#include "ESParse/H265TestNal.h"
#include "StreamAnalzyer/AVIStream/AVIFile.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/ContainerTestSupport.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

typedef std::vector<uint8_t> Bytes;

const int64_t kFrame = 3600; // 25 chunks a second in 90 kHz ticks

Bytes LE(uint32_t v, int n)
{
    Bytes out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Chunk(const char* pszCode, const Bytes& data)
{
    Bytes out = Cat({Bytes(pszCode, pszCode + 4), LE(static_cast<uint32_t>(data.size()), 4), data});
    if (data.size() % 2 != 0)
        out.push_back(0);
    return out;
}

Bytes List(const char* pszType, const Bytes& content)
{
    return Chunk("LIST", Cat({Bytes(pszType, pszType + 4), content}));
}

// RIFF AVI with one H.264 (or H.265) stream of 320x240 at 25 chunks a
// second, one "00dc" chunk per access unit (an empty one where the unit is
// empty).
Bytes AviOf(const std::vector<Bytes>& units, const char* pszFourCC = "H264")
{
    const Bytes fourCC(pszFourCC, pszFourCC + 4);
    const Bytes strh =
        Cat({{'v', 'i', 'd', 's'}, fourCC, Bytes(12, 0), LE(1, 4), LE(25, 4), Bytes(28, 0)});
    const Bytes bih =
        Cat({LE(40, 4), LE(320, 4), LE(240, 4), LE(1, 2), LE(24, 2), fourCC, Bytes(20, 0)});
    const Bytes hdrl =
        List("hdrl", Cat({Chunk("avih", Bytes(56, 0)),
                          List("strl", Cat({Chunk("strh", strh), Chunk("strf", bih)}))}));
    Bytes movi;
    for (const Bytes& unit : units)
        movi = Cat({movi, Chunk("00dc", unit)});
    return Chunk("RIFF", Cat({{'A', 'V', 'I', ' '}, hdrl, List("movi", movi)}));
}

// A picture in decode order: its kind and order count (lsb of 6 bits).
struct Pic {
    char cKind; // 'I' IDR, 'i' non-IDR I, 'P', 'B'; '-' an empty chunk
    int nPoc;
};

// The access units; the first (and every IDR) with the parameter sets. The
// sets state the reorder depth in their VUI.
std::vector<Bytes> Units(const std::vector<Pic>& pics, int nDepth)
{
    using namespace H264Test;
    Sps s;
    s.profile = 77;
    s.pocType = 0;
    s.log2MaxPocLsbMinus4 = 2;
    s.vui = true;
    s.maxReorder = nDepth;
    s.refFrames = std::max(nDepth, 1);
    std::vector<Bytes> units;
    int nFrameNum = 0;
    bool bFirst = true;
    for (const Pic& p : pics) {
        if (p.cKind == '-') {
            units.push_back({});
            continue;
        }
        Bytes au;
        if (bFirst || p.cKind == 'I') {
            append(au, sps(s));
            append(au, pps());
        }
        bFirst = false;
        Slice sl;
        sl.idr = p.cKind == 'I';
        sl.sliceType = p.cKind == 'B' ? 6 : p.cKind == 'P' ? 5 : 7;
        if (sl.idr)
            nFrameNum = 0;
        sl.frameNum = nFrameNum % 16;
        if (p.cKind != 'B')
            ++nFrameNum;
        sl.pocLsbBits = 6;
        sl.pocLsb = p.nPoc % 64;
        append(au, slice(sl));
        units.push_back(au);
    }
    return units;
}

struct TimesCase {
    const char* name;
    int nDepth;
    std::vector<Pic> pics;
    // Presentation times in pictures of 40 ms, in decode order.
    std::vector<int64_t> expected;
};

const TimesCase kTimesCases[] = {
    // Every picture of I P B B groups: shown the depth after its decode.
    {"Whole",
     2,
     {{'I', 0}, {'P', 6}, {'B', 2}, {'B', 4}, {'P', 12}, {'B', 8}, {'B', 10}},
     {2, 5, 3, 4, 8, 6, 7}},
    // Counts step by 2 and one is skipped (a B picture cut from the
    // recording the AVI was copied from): no hole, one picture apart.
    {"CountSkipped",
     2,
     {{'I', 0}, {'P', 8}, {'B', 2}, {'B', 6}, {'P', 12}, {'B', 10}, {'P', 16}, {'B', 14}},
     {2, 5, 3, 4, 7, 6, 9, 8}},
    // Three empty chunks: pictures the recording lacks. The hole lies where
    // the decode times put it; the pictures on either side are one picture
    // apart and none steps back.
    {"DecodeTimeHole",
     2,
     {{'I', 0},
      {'P', 8},
      {'B', 4},
      {'B', 2},
      {'B', 6},
      {'-', 0},
      {'-', 0},
      {'-', 0},
      {'P', 16},
      {'B', 12},
      {'B', 10},
      {'B', 14},
      {'P', 20},
      {'B', 18}},
     {2, 9, 4, 3, 8, 13, 11, 10, 12, 15, 14}},
    // An IDR restarts the count: shown after every picture before it.
    {"IdrMidStream",
     1,
     {{'I', 0}, {'P', 4}, {'B', 2}, {'I', 0}, {'P', 4}, {'B', 2}},
     {1, 3, 2, 4, 6, 5}},
    // No reordering: shown when decoded.
    {"NoReorder", 0, {{'I', 0}, {'P', 2}, {'P', 4}, {'P', 6}}, {0, 1, 2, 3}},
};

class AVIPictureTimes : public ::testing::TestWithParam<TimesCase> {};

TEST_P(AVIPictureTimes, ShownOnePictureApartInDecoderOrder)
{
    const TimesCase& c = GetParam();
    const Bytes file = AviOf(Units(c.pics, c.nDepth));
    for (int nPiece : {100, 100000}) {
        SCOPED_TRACE(nPiece);
        CAVIStream parser;
        const std::vector<CopiedFrame> frames = FeedInPieces(&parser, file, nPiece);
        const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
        std::vector<int64_t> pts;
        for (const CopiedFrame* f : video) {
            EXPECT_GE(f->info.nPts, f->info.nDts);
            pts.push_back(f->info.nPts);
        }
        std::vector<int64_t> expected;
        for (int64_t n : c.expected)
            expected.push_back(n * kFrame);
        EXPECT_EQ(expected, pts);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AVIPictureTimes, ::testing::ValuesIn(kTimesCases),
                         [](const ::testing::TestParamInfo<TimesCase>& info) {
                             return std::string(info.param.name);
                         });

// A recording that starts with P pictures (an intra refresh, a cut open
// group): they are described by their own chunk, H.264 of the stream's
// size, not by a key frame not seen yet, so that the converter can start
// where a decoder can.
TEST(AVIPictureTimes, PicturesBeforeTheFirstKeyFrameKeepTheirCodec)
{
    const Bytes file =
        AviOf(Units({{'P', 2}, {'P', 4}, {'P', 6}, {'I', 0}, {'P', 2}, {'P', 4}}, 0));
    CAVIStream parser;
    const std::vector<CopiedFrame> frames = FeedInPieces(&parser, file, 100000);
    const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
    ASSERT_EQ(6u, video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ENCODE_VIDEO_H264_ALT, video[i]->info.nEncodeType);
        EXPECT_EQ(320, video[i]->info.nWidth);
        EXPECT_EQ(240, video[i]->info.nHeight);
        EXPECT_EQ(i == 3 ? FRAME_SUBTYPE_I : FRAME_SUBTYPE_P, video[i]->info.nFrameSubType);
    }
}

// Units of the chunks, one letter each: 'I' a key picture's slice (H.264
// IDR, H.265 CRA), 'P' a P slice, 'V' VPS, 'S' SPS, 'Q' PPS, 'A' access unit
// delimiter, 'E' (prefix) SEI; '|' ends a chunk.
struct UnitsCase {
    const char* name;
    bool bHevc;
    const char* chunks;
    const char* frames; // the units of the frames handed on, the same way
};

const UnitsCase kUnitsCases[] = {
    // The sets of the key picture at the end of the chunk before it.
    {"SetsAtTheEndOfTheChunkBefore", false, "SQI|P|P|PSQ|I|P", "SQI|P|P|P|SQI|P"},
    {"HevcSetsAtTheEndOfTheChunkBefore", true, "VSQEI|P|PVSQE|I|P", "VSQEI|P|P|VSQEI|P"},
    // With a delimiter and an SEI; an empty chunk (a lacking picture) between.
    {"DelimiterSetsAndSeiOverAnEmptyChunk", false, "ASQEI|PASQE||I|P", "ASQEI|P|ASQEI|P"},
    // Chunks laid out as access units stay as they are.
    {"WholeAccessUnits", false, "SQEI|AP|P|ASQI|P", "SQEI|AP|P|ASQI|P"},
    {"HevcWholeAccessUnits", true, "VSQI|P|VSQEI|P", "VSQI|P|VSQEI|P"},
    // Units in front of the slice belong to it.
    {"SeiInFrontOfTheSlice", false, "SQI|EP|P", "SQI|EP|P"},
    // No picture follows: the last chunk keeps its units.
    {"SetsAtTheEndOfTheLastChunk", false, "SQI|P|PSQ", "SQI|P|PSQ"},
    {"HevcSetsAtTheEndOfTheLastChunk", true, "VSQI|P|PVSQ|", "VSQI|P|PVSQ"},
};

Bytes UnitBytes(char c, bool bHevc, int nIndex)
{
    if (bHevc) {
        using namespace H265Test;
        SpsOptions o;
        o.nWidth = 320;
        o.nHeight = 240;
        switch (c) {
        case 'I':
            return slice(21, 2);
        case 'P':
            return slice(1, 1);
        case 'V':
            return vps(0, 0);
        case 'S':
            return sps(o);
        case 'Q':
            return pps();
        case 'A':
            return nal(35, {0x50});
        default:
            return seiPictureTiming(0, 0);
        }
    }
    using namespace H264Test;
    Sps s;
    s.pocType = 0;
    s.log2MaxPocLsbMinus4 = 2;
    Slice sl;
    sl.pocLsbBits = 6;
    sl.pocLsb = (nIndex * 2) % 64;
    sl.frameNum = nIndex % 16;
    switch (c) {
    case 'I':
        sl.idr = true;
        sl.frameNum = 0;
        sl.pocLsb = 0;
        return slice(sl);
    case 'P':
        sl.sliceType = 5;
        return slice(sl);
    case 'S':
        return sps(s);
    case 'Q':
        return pps();
    case 'A':
        return aud();
    default:
        return sei();
    }
}

// The bytes of each '|'-separated part; a slice's count is the number of
// pictures before it, so that the same text gives the same bytes.
std::vector<Bytes> PartsOf(const std::string& text, bool bHevc)
{
    std::vector<Bytes> parts(1);
    int nPictures = 0;
    for (char c : text) {
        if (c == '|') {
            parts.emplace_back();
            continue;
        }
        parts.back() = Cat({parts.back(), UnitBytes(c, bHevc, nPictures)});
        if (c == 'I' || c == 'P')
            ++nPictures;
    }
    return parts;
}

class AVINextUnits : public ::testing::TestWithParam<UnitsCase> {};

TEST_P(AVINextUnits, ReachTheFrameOfTheirPicture)
{
    const UnitsCase& c = GetParam();
    const Bytes file = AviOf(PartsOf(c.chunks, c.bHevc), c.bHevc ? "HEVC" : "H264");
    std::vector<Bytes> expected = PartsOf(c.frames, c.bHevc);
    for (int nPiece : {37, 100000}) {
        SCOPED_TRACE(nPiece);
        CAVIStream parser;
        const std::vector<CopiedFrame> frames = FeedInPieces(&parser, file, nPiece);
        const std::vector<const CopiedFrame*> video = Complete(frames, FRAME_TYPE_VIDEO);
        ASSERT_EQ(expected.size(), video.size());
        std::vector<std::string> texts(1);
        for (const char* p = c.frames; *p != 0; ++p) {
            if (*p == '|')
                texts.emplace_back();
            else
                texts.back() += *p;
        }
        for (size_t i = 0; i < video.size(); ++i) {
            SCOPED_TRACE(texts[i]);
            EXPECT_TRUE(video[i]->body == expected[i]);
            // The key picture is told by its own frame.
            EXPECT_EQ(texts[i].find('I') != std::string::npos,
                      video[i]->info.nFrameSubType == FRAME_SUBTYPE_I);
        }
    }

    // File mode reads every entry back from its chunk: there each chunk
    // keeps its units.
    const std::string path = WriteMediaFile(std::string("avi_next_units_") + c.name + ".avi", file);
    ASSERT_FALSE(path.empty());
    CAVIFile avi;
    const FileModeResult result = IndexAndReadBack(&avi, path);
    std::vector<Bytes> read;
    for (const CopiedFrame& f : result.frames)
        if (f.info.nFrameType == FRAME_TYPE_VIDEO)
            read.push_back(f.body);
    std::vector<Bytes> chunks = PartsOf(c.chunks, c.bHevc);
    chunks.erase(
        std::remove_if(chunks.begin(), chunks.end(), [](const Bytes& b) { return b.empty(); }),
        chunks.end());
    EXPECT_TRUE(read == chunks);
}

INSTANTIATE_TEST_SUITE_P(Cases, AVINextUnits, ::testing::ValuesIn(kUnitsCases),
                         [](const ::testing::TestParamInfo<UnitsCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
