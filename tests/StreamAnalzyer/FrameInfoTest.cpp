// The frame and index records and the parser's numberings.
#include <gtest/gtest.h>

#include <cstring>

#include "StreamAnalzyer/FrameInfo.h"

using namespace Kavro::StreamParser;

namespace {

// One row of a numbering check. The enumerator is converted to int on its way into actual, so
// values of different enums can share one table, and name is only what a failure prints.
struct NamedValue {
    const char* name;
    int actual;
    int expected;
};

// EXPECT, not ASSERT, lets the loop run on after a mismatch, so one run lists all the wrong rows.
// All failures come from the same source line, which is why the row's name is streamed into the
// message.
void expectValues(const NamedValue* values, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        EXPECT_EQ(values[i].actual, values[i].expected) << values[i].name;
}

} // namespace

// The test treats the record as raw bytes, which is sound only while FrameInfo stays trivially
// copyable. A std::string or a virtual method in it would break both the byte fill and the memset.
TEST(FrameInfoTest, RecordIsCopiedWholeAndZeroedWhole)
{
    FrameInfo a;
    uint8_t* raw = reinterpret_cast<uint8_t*>(&a);
    // The pattern runs 1, 8, 15 and so on modulo 256. Because 7 is odd, a value comes back only
    // after 256 bytes, so neighbouring bytes differ and a field copied from a nearby wrong offset
    // would show.
    for (size_t i = 0; i < sizeof(a); ++i)
        raw[i] = static_cast<uint8_t>(i * 7 + 1);
    FrameInfo b = a;
    EXPECT_EQ(a.nFrameType, b.nFrameType);
    // The pattern leaves meaningless addresses in the pointer members. They may be compared, as
    // here, but must not be dereferenced.
    EXPECT_EQ(a.pFrameBody, b.pFrameBody);
    EXPECT_EQ(a.nBFrameCount, b.nBFrameCount);
    EXPECT_EQ(a.pExtB1Data, b.pExtB1Data);
    EXPECT_EQ(a.wExtB4Len, b.wExtB4Len);
    EXPECT_EQ(a.nFrameRateNum, b.nFrameRateNum);
    EXPECT_EQ(a.nFrameRateDen, b.nFrameRateDen);

    FrameInfo zero;
    // Clearing the bytes must give zero counts and null pointers, so code can reset a record with
    // one memset. The null check relies on the platform storing a null pointer as zero bytes.
    std::memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(0, zero.nBFrameCount);
    EXPECT_EQ(nullptr, zero.pFrame);
    EXPECT_EQ(0u, zero.nFrameRateNum);
    EXPECT_EQ(0u, zero.nFrameRateDen);
}

// sizeof on a member named through its class needs no object, because the operand is not
// evaluated. A changed width fails here instead of surfacing in code that relies on the layout.
TEST(FrameInfoTest, RecordLayoutKeepsIntegerWidths)
{
    // Byte arrays and 16-bit pairs keep their widths; the B-picture count is one byte.
    EXPECT_EQ(sizeof(FrameInfo::awExt92), 4u);
    EXPECT_EQ(sizeof(FrameInfo::awExt99), 12u);
    EXPECT_EQ(sizeof(FrameInfo::abyExt85), 3u);
    // One byte can hold at most 255, so code that counts higher would wrap.
    EXPECT_EQ(sizeof(FrameInfo::nBFrameCount), 1u);
    EXPECT_EQ(sizeof(FrameInfo::nFrameRateNum), 4u);
    EXPECT_EQ(sizeof(FrameInfo::nFrameRateDen), 4u);
    // Both clocks are 64-bit, whatever the format's own stamps hold.
    EXPECT_EQ(sizeof(FrameInfo::nPts), 8u);
    EXPECT_EQ(sizeof(FrameInfo::nDts), 8u);
    EXPECT_EQ(sizeof(FrameInfo::stDateTime), 28u);
    // This total includes padding, so moving members around can change it even when no member
    // changes its own width.
    EXPECT_EQ(sizeof(IndexInfo), 80u);
    // The 24 bytes in front of the milliseconds are pinned as well. A field added, dropped or
    // widened ahead of them shows here even if the size of the whole stays the same.
    EXPECT_EQ(offsetof(FrameDateTime, nMilliSecond), 24u);
}

// The expected numbers are written out as literals, so an enumerator inserted without a value of
// its own, which shifts those after it, is caught. A new enumerator is not covered until it gets a
// row.
TEST(FrameInfoTest, EnumerationValues)
{
    // Numbers are unique only within their group: 9 is ENCODE_VIDEO_MPEG2, ENCODE_AUDIO_IMA_ADPCM
    // and STREAM_TYPE_ASF. An encode number therefore has to be read together with the frame type.
    // Likewise FRAME_SUBTYPE_I is 0, so a zeroed record shows that subtype while its type is
    // FRAME_TYPE_NONE.
    const NamedValue values[] = {
        {"FRAME_TYPE_NONE", FRAME_TYPE_NONE, 0},
        {"FRAME_TYPE_VIDEO", FRAME_TYPE_VIDEO, 1},
        {"FRAME_TYPE_AUDIO", FRAME_TYPE_AUDIO, 2},
        {"FRAME_TYPE_DATA", FRAME_TYPE_DATA, 3},
        {"FRAME_SUBTYPE_I", FRAME_SUBTYPE_I, 0},
        {"FRAME_SUBTYPE_P", FRAME_SUBTYPE_P, 1},
        {"FRAME_SUBTYPE_B", FRAME_SUBTYPE_B, 2},
        {"FRAME_SUBTYPE_DATA_TEXT", FRAME_SUBTYPE_DATA_TEXT, 4},
        {"FRAME_SUBTYPE_DATA_JPEG", FRAME_SUBTYPE_DATA_JPEG, 5},
        {"FRAME_SUBTYPE_DATA_BMP", FRAME_SUBTYPE_DATA_BMP, 6},
        {"FRAME_SUBTYPE_JPEG", FRAME_SUBTYPE_JPEG, 8},
        {"FRAME_SUBTYPE_I_VARIANT1", FRAME_SUBTYPE_I_VARIANT1, 18},
        {"FRAME_SUBTYPE_P_VARIANT", FRAME_SUBTYPE_P_VARIANT, 19},
        {"FRAME_SUBTYPE_I_VARIANT2", FRAME_SUBTYPE_I_VARIANT2, 20},
        {"ENCODE_VIDEO_MPEG4", ENCODE_VIDEO_MPEG4, 1},
        {"ENCODE_VIDEO_H264_ALT", ENCODE_VIDEO_H264_ALT, 2},
        {"ENCODE_VIDEO_MJPEG", ENCODE_VIDEO_MJPEG, 3},
        {"ENCODE_VIDEO_H264", ENCODE_VIDEO_H264, 4},
        {"ENCODE_VIDEO_MJPEG2000", ENCODE_VIDEO_MJPEG2000, 6},
        {"ENCODE_VIDEO_MPEG2", ENCODE_VIDEO_MPEG2, 9},
        {"ENCODE_VIDEO_SVAC", ENCODE_VIDEO_SVAC, 11},
        {"ENCODE_VIDEO_H265", ENCODE_VIDEO_H265, 12},
        {"ENCODE_VIDEO_H263", ENCODE_VIDEO_H263, 35},
        {"ENCODE_VIDEO_MSMPEG4V2", ENCODE_VIDEO_MSMPEG4V2, 38},
        {"ENCODE_VIDEO_WMV2", ENCODE_VIDEO_WMV2, 41},
        {"ENCODE_VIDEO_RV40", ENCODE_VIDEO_RV40, 45},
        {"ENCODE_VIDEO_FLV1", ENCODE_VIDEO_FLV1, 46},
        {"ENCODE_VIDEO_MAKER129", ENCODE_VIDEO_MAKER129, 129},
        {"ENCODE_VIDEO_N264", ENCODE_VIDEO_N264, 131},
        {"ENCODE_AUDIO_PCM8", ENCODE_AUDIO_PCM8, 7},
        {"ENCODE_AUDIO_IMA_ADPCM", ENCODE_AUDIO_IMA_ADPCM, 9},
        {"ENCODE_AUDIO_G711U_ASF", ENCODE_AUDIO_G711U_ASF, 10},
        {"ENCODE_AUDIO_ADPCM", ENCODE_AUDIO_ADPCM, 13},
        {"ENCODE_AUDIO_G711A", ENCODE_AUDIO_G711A, 14},
        {"ENCODE_AUDIO_PCM16", ENCODE_AUDIO_PCM16, 16},
        {"ENCODE_AUDIO_G711U", ENCODE_AUDIO_G711U, 22},
        {"ENCODE_AUDIO_AAC", ENCODE_AUDIO_AAC, 26},
        {"ENCODE_AUDIO_MPEG", ENCODE_AUDIO_MPEG, 31},
        {"ENCODE_AUDIO_MP3", ENCODE_AUDIO_MP3, 33},
        {"ENCODE_AUDIO_MAKER48", ENCODE_AUDIO_MAKER48, 48},
        {"ENCODE_AUDIO_AC3", ENCODE_AUDIO_AC3, 49},
        {"STREAM_TYPE_PS", STREAM_TYPE_PS, 7},
        {"STREAM_TYPE_QJAV", STREAM_TYPE_QJAV, 8},
        {"STREAM_TYPE_ASF", STREAM_TYPE_ASF, 9},
        {"STREAM_TYPE_TS", STREAM_TYPE_TS, 12},
        {"STREAM_TYPE_AVI", STREAM_TYPE_AVI, 14},
        {"STREAM_TYPE_MP4", STREAM_TYPE_MP4, 15},
        {"STREAM_TYPE_WAV", STREAM_TYPE_WAV, 17},
        {"STREAM_TYPE_FLV", STREAM_TYPE_FLV, 18},
        {"STREAM_TYPE_MKV", STREAM_TYPE_MKV, 19},
        {"STREAM_TYPE_RTP", STREAM_TYPE_RTP, 20},
        {"STREAM_TYPE_RAW_MPEG4", STREAM_TYPE_RAW_MPEG4, 21},
        {"STREAM_TYPE_RAW_H264", STREAM_TYPE_RAW_H264, 22},
        {"STREAM_TYPE_RAW_H265", STREAM_TYPE_RAW_H265, 23},
        {"STREAM_TYPE_RAW_MPEG2", STREAM_TYPE_RAW_MPEG2, 25},
        {"STREAM_TYPE_RAW_SVAC", STREAM_TYPE_RAW_SVAC, 26},
        {"STREAM_TYPE_VOB", STREAM_TYPE_VOB, 28},
        {"STREAM_TYPE_RM", STREAM_TYPE_RM, 30},
        {"STREAM_TYPE_QJPS", STREAM_TYPE_QJPS, 31},
        {"STREAM_TYPE_HIK_PS", STREAM_TYPE_HIK_PS, 145},
        {"STREAM_TYPE_WXAV", STREAM_TYPE_WXAV, 150},
        {"STREAM_TYPE_QJOLD", STREAM_TYPE_QJOLD, 194},
        {"PARSE_STATE_BAD_HEADER", PARSE_STATE_BAD_HEADER, 2},
        {"PARSE_STATE_BODY_CHECKSUM", PARSE_STATE_BODY_CHECKSUM, 4},
        {"PARSE_STATE_LOST_FRAMES", PARSE_STATE_LOST_FRAMES, 7},
        {"PARSE_STATE_BAD_INNER_BLOCK", PARSE_STATE_BAD_INNER_BLOCK, 8},
        {"PARSE_STATE_BAD_TRAILER", PARSE_STATE_BAD_TRAILER, 11},
        {"PARSE_STATE_NO_SYNC_TABLE", PARSE_STATE_NO_SYNC_TABLE, 12},
        {"PARSER_ERR_PARAM", PARSER_ERR_PARAM, 6},
        {"PARSER_ERR_CAPACITY", PARSER_ERR_CAPACITY, 12},
        {"PARSER_ERR_NO_MEMORY", PARSER_ERR_NO_MEMORY, 13},
        {"PARSER_ERR_LIST_EMPTY", PARSER_ERR_LIST_EMPTY, 14},
        {"PARSER_ERR_TYPE_UNKNOWN", PARSER_ERR_TYPE_UNKNOWN, 15},
        {"PARSER_ERR_INDEX_NOT_FOUND", PARSER_ERR_INDEX_NOT_FOUND, 17},
    };
    // The division gives the row count only because values is still an array here. Inside
    // expectValues it is a pointer, so the count has to be passed along.
    expectValues(values, sizeof(values) / sizeof(values[0]));
}
