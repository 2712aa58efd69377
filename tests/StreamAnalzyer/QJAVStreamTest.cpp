// QJAV frames: item walk and tables, the stream parser's cutting, checks,
// sequence gaps and decryption, and whole streams around real H.264 and G.711.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>

#include "QJAVFixture.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/QJAV/QJAVFile.h"
#include "StreamAnalzyer/QJAV/QJAVFormat.h"
#include "StreamAnalzyer/QJAV/QJAVStream.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

using namespace Kavro::StreamParser;
using namespace KavroTest;

namespace {

std::vector<ParsedFrame> ParseQJAV(const Bytes& bytes, int nPiece = 100000, bool bFlush = false,
                                   const uint8_t* pKey = nullptr, int nKeyLen = 0)
{
    CQJAVStream parser;
    if (pKey != nullptr) {
        EXPECT_EQ(0, parser.SetKey(1, pKey, nKeyLen));
    }
    return ParseInPieces(&parser, bytes, nPiece, bFlush);
}

// Reducing the records to their states lets a test compare number, order and outcome in one
// EXPECT_EQ against a literal list.
std::vector<int> States(const std::vector<ParsedFrame>& frames)
{
    std::vector<int> states;
    for (const ParsedFrame& frame : frames)
        states.push_back(frame.info.nParseState);
    return states;
}

// Fields not passed here, such as bySubType, nDateTime, wTimeStamp and eMagic, keep the defaults
// of FrameParts. Tests that need others set them on the returned value before calling BuildFrame.
FrameParts Parts(uint8_t byType, uint32_t nSequence, Bytes payload, Bytes ext = {})
{
    FrameParts parts;
    parts.byType = byType;
    parts.nSequence = nSequence;
    parts.payload = std::move(payload);
    parts.ext = std::move(ext);
    return parts;
}

Bytes Filler(size_t nLen, uint8_t byValue = 'x')
{
    // The parentheses matter: with braces the two arguments would be taken as the elements of the
    // vector instead of a count and a fill value.
    return Bytes(nLen, byValue);
}

// Tests pass literal byte lists and built frames side by side, for example an item followed by
// Filler(16). The result is a copy, so damaging it later leaves the parts unchanged.
Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Stores little-endian, the byte order of the length fields in header and trailer: 5000 (0x1388)
// becomes 88 13 00 00. There is no bounds check, so nAt + 3 must lie inside the buffer. A change
// inside the header also breaks its sum byte, which is why the stream tests call FixHeaderSum
// afterwards.
void PutU32At(Bytes* p, size_t nAt, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        (*p)[nAt + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

// ----------------------------------------------------------------- tables

TEST(QJAVFormatTest, FrameKindFromTypeAndSubtypeBytes)
{
    struct Case {
        uint8_t byType, bySub;
        int nType, nSub;
    };
    // The columns are type byte, subtype byte, expected type (1 video, 2 audio, 3 data, 0 none)
    // and expected subtype. Subtype bytes outside the table fall back to a default of their type:
    // 0xFD with 7 gives 0, 0xFC with 2 gives 1. Type 0x55 passes its subtype byte through, except
    // that 0 becomes 256.
    const Case cases[] = {
        {0xFD, 0, 1, 0},     {0xFD, 1, 1, 18},  {0xFD, 2, 1, 20},  {0xFD, 7, 1, 0},
        {0xFC, 0, 1, 1},     {0xFC, 1, 1, 19},  {0xFC, 2, 1, 1},   {0xFE, 9, 1, 2},
        {0xFB, 3, 1, 8},     {0xF0, 5, 2, 0},   {0xF1, 0, 3, 15},  {0xF1, 5, 3, 7},
        {0xF1, 8, 3, 13},    {0xF1, 9, 3, 12},  {0xF1, 10, 3, 10}, {0xF1, 11, 3, 9},
        {0xF1, 12, 3, 17},   {0xF1, 13, 3, 14}, {0xF1, 14, 3, 11}, {0xF1, 15, 3, 0},
        {0xF1, 255, 3, 0},   {0xF1, 1, 3, 0},   {0x55, 0, 3, 256}, {0x55, 7, 3, 7},
        {0x55, 255, 3, 255}, {0x80, 0, 0, 0},   {0x00, 1, 0, 0},   {0xFF, 1, 0, 0},
    };
    for (const Case& c : cases) {
        FrameInfo frame = {};
        SetFrameKind(&frame, c.byType, c.bySub);
        // The casts to int are needed because a uint8_t would be streamed as a character and make
        // the failure text unreadable.
        EXPECT_EQ(c.nType, frame.nFrameType) << std::hex << int(c.byType) << "/" << int(c.bySub);
        EXPECT_EQ(c.nSub, frame.nFrameSubType) << std::hex << int(c.byType) << "/" << int(c.bySub);
    }
}

// A video codec code sets the encode type and, for some codes, a codec subtype. Codes 9 to 14
// leave the subtype alone, while the unlisted codes tried here (0, 4, 15, 255) give encode type 0
// and subtype 15.
TEST(QJAVFormatTest, VideoCodecCodes)
{
    struct Case {
        int nCode, nEncode, nSub; // nSub -1: unchanged
    };
    const Case cases[] = {{1, 1, 0},     {2, 2, 2},    {3, 1, 0},    {5, 3, 5},    {8, 4, 1},
                          {9, 9, -1},    {10, 10, -1}, {11, 11, -1}, {12, 12, -1}, {13, 35, -1},
                          {14, 129, -1}, {0, 0, 15},   {4, 0, 15},   {15, 0, 15},  {255, 0, 15}};
    for (const Case& c : cases) {
        FrameInfo frame = {};
        // 77 is a value that no listed code writes, so a subtype left untouched can be told from
        // one set to 0.
        frame.nCodecSubType = 77;
        SetVideoCodec(&frame, c.nCode);
        EXPECT_EQ(c.nEncode, frame.nEncodeType) << c.nCode;
        EXPECT_EQ(c.nSub < 0 ? 77 : c.nSub, frame.nCodecSubType) << c.nCode;
    }
}

TEST(QJAVFormatTest, SampleRateIndexAndScanCode)
{
    // Pairs of index and rate. An index outside the table, here 14, 255 and -1, gives 8000 instead
    // of an error, so a caller cannot tell an unknown index from index 0 or 2.
    const int rates[][2] = {{0, 8000},   {1, 4000},  {2, 8000},   {3, 11025},
                            {6, 22050},  {8, 44100}, {9, 48000},  {12, 192000},
                            {13, 64000}, {14, 8000}, {255, 8000}, {-1, 8000}};
    for (const auto& r : rates)
        EXPECT_EQ(r[1], QJAVSampleRate(r[0])) << r[0];
    // The scan code runs opposite to the deinterlace value: 0 gives 2, 1 gives 1 and 2 gives 0.
    // Code 3 is out of range and is treated like 0.
    EXPECT_EQ(2, ScanCodeToDeinterlace(0));
    EXPECT_EQ(1, ScanCodeToDeinterlace(1));
    EXPECT_EQ(0, ScanCodeToDeinterlace(2));
    EXPECT_EQ(2, ScanCodeToDeinterlace(3));
}

// -------------------------------------------------------------- item walk

namespace {

// One run of the item walk: the raw extension bytes, the dialect table they are read with, and the
// checks on what the walk left in the frame record and in the extension state.
struct ItemCase {
    const char* pszName;
    const QJAVDialect* pDialect;
    Bytes ext;
    std::function<void(const FrameInfo&, const QJAVExtState&)> check;
};

} // namespace

// The item walk is tested without a parser around it. A wrong size for one item shows up as a
// wrong or missing value from the item behind it, because the walk then lands in the middle of
// that item.
TEST(QJAVFormatTest, ExtensionItems)
{
    const QJAVDialect* Q = &g_stQJAVDialect;
    const QJAVDialect* W = &g_stWXAVDialect;
    // A 0x99 item for 2 by 3 cells with the words 0x0140 = 320 and 0x00F0 = 240. Its 8 leading
    // bytes and 96 data bytes make 104, and the 0x81 item behind them is read correctly only if
    // the walk steps over exactly that many.
    Bytes grid = {0x99, 2, 3, 0x40, 0x01, 0xF0, 0x00, 0};
    grid.insert(grid.end(), 96, 0x55);
    grid.insert(grid.end(), {0x81, 0, 8, 25});

    // Many cases end with 0x81, 0, 8, 25, which sets codec code 8 (encode type 4) and frame rate
    // 25. It serves as a marker: a frame rate of 25 proves that the walk stepped over the items in
    // front by the right number of bytes.
    const ItemCase cases[] = {
        {"0x82 gives exact pixel sizes",
         Q,
         {0x82, 1, 0, 0, 0x80, 0x07, 0x38, 0x04},
         [](const FrameInfo& f, const QJAVExtState&) {
             // Both sizes are little-endian words at bytes 4 and 6: 0x0780 = 1920 and 0x0438 =
             // 1080. Byte 1 is the scan code, and 1 maps to 1.
             EXPECT_EQ(1920, f.nWidth);
             EXPECT_EQ(1080, f.nHeight);
             EXPECT_EQ(1, f.nDeinterlace);
         }},
        {"0x80 counts in units of 8",
         Q,
         {0x80, 2, 0xF0, 0x87},
         [](const FrameInfo& f, const QJAVExtState&) {
             // One byte for each side: 0xF0 = 240, times 8 is 1920, and 0x87 = 135, times 8 is
             // 1080. Scan code 2 maps to 0.
             EXPECT_EQ(1920, f.nWidth);
             EXPECT_EQ(1080, f.nHeight);
             EXPECT_EQ(0, f.nDeinterlace);
         }},
        {"codec 1 or 2 forces scan mode 2",
         Q,
         {0x80, 2, 40, 30, 0x81, 0, 2, 25},
         [](const FrameInfo& f, const QJAVExtState&) {
             // The size item alone would give scan mode 0 from its code 2. The codec item comes
             // later and overrides it, so the order of the two items matters here.
             EXPECT_EQ(2, f.nEncodeType);
             EXPECT_EQ(2, f.nDeinterlace);
         }},
        {"unlisted 0x86 is 4 bytes",
         Q,
         {0x86, 9, 9, 9, 0x81, 0, 8, 25},
         [](const FrameInfo& f, const QJAVExtState&) {
             EXPECT_EQ(25, f.nFrameRate);
             EXPECT_EQ(4, f.nEncodeType);
         }},
        {"unlisted 0xC0 with byte 1 = 0 is 4 bytes",
         Q,
         {0xC0, 0, 9, 9, 0x81, 0, 8, 25},
         [](const FrameInfo& f, const QJAVExtState&) { EXPECT_EQ(25, f.nFrameRate); }},
        {"unlisted 0xC0 with byte 1 = 12 is 12 bytes",
         Q,
         {0xC0, 12, 0x81, 0, 8, 30, 0, 0, 0, 0, 0, 0, 0x81, 0, 8, 25},
         [](const FrameInfo& f, const QJAVExtState&) { EXPECT_EQ(25, f.nFrameRate); }},
        {"0x99 with 2 x 3 cells spans 104 bytes", Q, grid,
         [](const FrameInfo& f, const QJAVExtState&) {
             EXPECT_EQ(25, f.nFrameRate);
             // The fifth word is where the cell data starts, counted from the start of the frame
             // and not of the extension: 24 header bytes plus the 8 leading bytes of the item. The
             // sixth is the length of that data.
             EXPECT_EQ(2, f.awExt99[0]);
             EXPECT_EQ(3, f.awExt99[1]);
             EXPECT_EQ(320, f.awExt99[2]);
             EXPECT_EQ(240, f.awExt99[3]);
             EXPECT_EQ(24 + 8, f.awExt99[4]);
             EXPECT_EQ(96, f.awExt99[5]);
         }},
        {"0xB0 below length 3 is 4 bytes in QJAV",
         Q,
         {0xB0, 2, 0x81, 0, 8, 25, 0, 0},
         [](const FrameInfo& f, const QJAVExtState&) {
             // Stepping 4 bytes lands on 8, 25, 0, 0, behind the start of the 0x81 item, so the
             // frame rate stays 0. The next case feeds the same bytes to the other dialect, which
             // steps 2 bytes and does find it.
             EXPECT_EQ(0, f.nFrameRate);
             EXPECT_EQ(0, f.byExtB0Len);
         }},
        {"0xB0 with byte 1 = 2 is 2 bytes in WXAV",
         W,
         {0xB0, 2, 0x81, 0, 8, 25, 0, 0},
         [](const FrameInfo& f, const QJAVExtState&) { EXPECT_EQ(25, f.nFrameRate); }},
        {"0xA0 sets the millisecond in QJAV",
         Q,
         {0xA0, 0, 0xF4, 0x01},
         [](const FrameInfo& f, const QJAVExtState&) {
             // The millisecond is the little-endian word at byte 2: 0x01F4 = 500.
             EXPECT_EQ(500, f.stDateTime.nMilliSecond);
         }},
        {"0xA0 is ignored in WXAV",
         W,
         {0xA0, 0, 0xF4, 0x01, 0x81, 0, 8, 25},
         [](const FrameInfo& f, const QJAVExtState&) {
             // Ignored means that the value is dropped, but the 4 bytes are still stepped over, as
             // the frame rate shows.
             EXPECT_EQ(0, f.stDateTime.nMilliSecond);
             EXPECT_EQ(25, f.nFrameRate);
         }},
        {"0x83 sample-rate index 0",
         Q,
         {0x83, 1, 14, 0},
         [](const FrameInfo& f, const QJAVExtState&) {
             // Byte 1 is the channel count, byte 2 the codec code and byte 3 the rate index. The
             // sample size is not stored in the item but follows from the codec: 16 bits for code
             // 14, 8 for codes 7 and 48 in the cases below.
             EXPECT_EQ(8000, f.nSampleRate);
             EXPECT_EQ(14, f.nEncodeType);
             EXPECT_EQ(16, f.nBitsPerSample);
             EXPECT_EQ(1, f.nChannels);
         }},
        {"0x83 index 14 and codec 10",
         Q,
         {0x83, 2, 10, 14},
         [](const FrameInfo& f, const QJAVExtState&) {
             EXPECT_EQ(8000, f.nSampleRate);
             // The codec byte is mapped and not copied: code 10 becomes encode type 22, while code
             // 14 above stays 14.
             EXPECT_EQ(22, f.nEncodeType);
             EXPECT_EQ(2, f.nChannels);
         }},
        {"0x83 index 255 and codec 7",
         Q,
         {0x83, 1, 7, 255},
         [](const FrameInfo& f, const QJAVExtState&) {
             EXPECT_EQ(8000, f.nSampleRate);
             EXPECT_EQ(8, f.nBitsPerSample);
         }},
        {"0x83 index 13 and codec 48",
         Q,
         {0x83, 1, 48, 13},
         [](const FrameInfo& f, const QJAVExtState&) {
             EXPECT_EQ(64000, f.nSampleRate);
             EXPECT_EQ(8, f.nBitsPerSample);
         }},
        {"0x8C with bit-rate codes",
         Q,
         {0x8C, 8, 2, 26, 9, 1, 0, 0, 0x8C, 8, 2, 26, 9, 2, 0, 0},
         [](const FrameInfo& f, const QJAVExtState&) {
             // The two items differ only in byte 5, the bit-rate code (1, then 2), and the record
             // holds what is left after the second one. Byte 4 is the rate index, so 9 gives
             // 48000.
             EXPECT_EQ(32000, f.nBitRate);
             EXPECT_EQ(48000, f.nSampleRate);
             EXPECT_EQ(26, f.nEncodeType);
             EXPECT_EQ(2, f.nChannels);
         }},
        {"0x8C unknown bit-rate code",
         Q,
         {0x8C, 8, 1, 14, 2, 3, 0, 0},
         [](const FrameInfo& f, const QJAVExtState&) { EXPECT_EQ(0, f.nBitRate); }},
        {"0x89 cipher kinds",
         Q,
         {0x89, 2, 0, 0},
         [](const FrameInfo& f, const QJAVExtState& s) {
             // The record holds the kind plus one, so that 0 can mean not encrypted: kind 2 gives
             // 3. A kind out of range, as in the next case, gives 0.
             EXPECT_TRUE(s.bHas89);
             EXPECT_EQ(3, f.nEncryptType);
         }},
        {"0x89 kind out of range",
         Q,
         {0x89, 0xFF, 0, 0},
         [](const FrameInfo& f, const QJAVExtState&) { EXPECT_EQ(0, f.nEncryptType); }},
        {"0x95 region",
         Q,
         {0x95, 6, 0x10, 0x00, 0x00, 0x01, 0x00, 0x00},
         [](const FrameInfo& f, const QJAVExtState& s) {
             // Kind 6 is the highest one accepted and gives 7. The offset is the word at byte 2
             // (0x0010 = 16) and the length the 32-bit value at byte 4 (0x00000100 = 256), both
             // little-endian.
             EXPECT_TRUE(s.bHas95);
             EXPECT_EQ(7, f.nEncryptType);
             EXPECT_EQ(16, f.wEncryptOffset);
             EXPECT_EQ(256u, f.nEncryptLen);
         }},
        {"0x95 kind out of range",
         Q,
         {0x95, 7, 0, 0, 16, 0, 0, 0},
         [](const FrameInfo& f, const QJAVExtState&) { EXPECT_EQ(0, f.nEncryptType); }},
        {"carried values",
         Q,
         {0x85, 1, 2, 3, 0x8A, 0, 14, 0, 0x34, 0x12, 0x78, 0x56, 0x8B, 9, 0, 0,
          0x91, 4, 5, 6, 0,    0, 0,  0, 0x92, 0,    1,    0,    2,    0, 0, 0,
          0x93, 7, 8, 9, 10,   0, 0,  0, 0x94, 11,   12,   0,    0x96, 2, 1, 0,
          0x9A, 1, 2, 0, 3,    0, 4,  0, 0x9B, 1,    2,    3,    4,    0, 0, 0},
         [](const FrameInfo& f, const QJAVExtState& s) {
             // Ten items stand back to back, each 4 or 8 bytes long. A wrong size for one of them
             // shifts the ones behind it, so the later checks also cover the sizes of the earlier
             // items.
             EXPECT_EQ(3, f.abyExt85[2]);
             // Item 0x8A carries a video codec code too: 14 gives 129, as in the codec table test.
             EXPECT_EQ(129, f.nEncodeType);
             EXPECT_EQ(0x1234, f.awExt8A[0]);
             EXPECT_EQ(0x5678, f.awExt8A[1]);
             EXPECT_EQ(9, f.byExt8B);
             EXPECT_EQ(6, f.abyExt91[2]);
             EXPECT_EQ(1, f.awExt92[0]);
             EXPECT_EQ(2, f.awExt92[1]);
             EXPECT_EQ(1, f.nExt93Flag);
             EXPECT_EQ(10, f.anExt93[3]);
             EXPECT_TRUE(s.bHas94);
             EXPECT_EQ(12, f.abyExt94[1]);
             // These two go into the extension state. A nonzero stream count is what exempts a
             // frame from the sequence gap check in the stream parser.
             EXPECT_EQ(2, f.byStreamCount);
             EXPECT_EQ(1, f.byStreamIndex);
             EXPECT_EQ(1, f.byExt9A);
             EXPECT_EQ(4, f.awExt9A[2]);
             EXPECT_EQ(4, f.abyExt9B[3]);
         }},
        {"0x9C data block",
         Q,
         {0x9C, 1, 2, 3, 3, 0, 0, 5, 'a', 'b', 'c'},
         [](const FrameInfo& f, const QJAVExtState&) {
             // Bytes 1 to 3 form a 24-bit little-endian value. The data length is the word at byte
             // 4, and the data starts behind the 8 leading bytes.
             EXPECT_EQ(0x030201, f.nExt9CValue);
             EXPECT_EQ(3, f.wExt9CLen);
             EXPECT_EQ(1, f.abyExt9CFlag[0]);
             EXPECT_EQ(0, f.abyExt9CFlag[1]);
             ASSERT_NE(nullptr, f.pExt9CData);
             EXPECT_EQ(0, std::memcmp(f.pExt9CData, "abc", 3));
         }},
        {"0xB0 data block",
         Q,
         {0xB0, 11, 0x22, 0x11, 0, 0, 0, 3, 'x', 'y', 'z'},
         [](const FrameInfo& f, const QJAVExtState&) {
             // Byte 1 is the length of the whole item, 8 leading bytes plus 3 of data. Byte 7
             // repeats the length of the data alone, and that is the value kept in byExtB0Len.
             EXPECT_EQ(0x1122, f.wExtB0);
             EXPECT_EQ(3, f.byExtB0Len);
             ASSERT_NE(nullptr, f.pExtB0Data);
             EXPECT_EQ(0, std::memcmp(f.pExtB0Data, "xyz", 3));
         }},
        {"0xB1 data block and an empty one",
         Q,
         {0xB1, 5, 'u', 'v', 'w', 0xB1, 2, 0, 0, 0x81, 0, 8, 25},
         [](const FrameInfo& f, const QJAVExtState&) {
             // The first item is 2 + 3 bytes long. The second has length 2, so no data: it leaves
             // the values of the first in place and is stepped over as 4 bytes, which is where the
             // 0x81 item begins.
             EXPECT_EQ(3, f.byExtB1Len);
             ASSERT_NE(nullptr, f.pExtB1Data);
             EXPECT_EQ(0, std::memcmp(f.pExtB1Data, "uvw", 3));
             EXPECT_EQ(25, f.nFrameRate);
         }},
        {"0xB2 reference distance",
         Q,
         {0xB2, 0, 3, 0},
         [](const FrameInfo& f, const QJAVExtState&) { EXPECT_EQ(97, f.nExtB2Value); }},
        {"0xB3 key-check value",
         Q,
         {0xB3, 8, 0x02, 0x01, 7, 8, 0x04, 0x03},
         [](const FrameInfo& f, const QJAVExtState&) {
             // The value is stored in two halves around two other bytes: the low word 0x0102 at
             // byte 2 and the high word 0x0304 at byte 6, with 7 and 8 in between going to
             // abyExtB3.
             EXPECT_EQ(0x03040102u, f.nExtB3Value);
             EXPECT_EQ(7, f.abyExtB3[0]);
             EXPECT_EQ(8, f.abyExtB3[1]);
         }},
        {"0xB3 below length 3 is empty in QJAV",
         Q,
         {0xB3, 2, 0x34, 0x12, 9, 8, 0x78, 0x56},
         [](const FrameInfo& f, const QJAVExtState&) { EXPECT_EQ(0u, f.nExtB3Value); }},
        {"0xB3 is read whatever its length in WXAV",
         W,
         {0xB3, 2, 0x34, 0x12, 9, 8, 0x78, 0x56},
         [](const FrameInfo& f, const QJAVExtState&) {
             // The same bytes as in the case above. This dialect does not look at length 2, so the
             // halves 0x1234 and 0x5678 are joined.
             EXPECT_EQ(0x56781234u, f.nExtB3Value);
             EXPECT_EQ(9, f.abyExtB3[0]);
         }},
        {"0xB4 data region in QJAV", Q, Concat({{0x81, 0, 8, 25, 0xB4, 20, 2, 1}, Filler(16)}),
         [](const FrameInfo& f, const QJAVExtState&) {
             // The two bytes change places: stored as 2, 1, kept as 1, 2. The region is given by
             // its place in the frame: 24 for the header, 4 for the 0x81 item and 4 leading bytes
             // make 32, and its length is 20 - 4 = 16.
             EXPECT_EQ(1, f.abyExtB4[0]);
             EXPECT_EQ(2, f.abyExtB4[1]);
             EXPECT_EQ(24 + 4 + 4, f.wExtB4Offset);
             EXPECT_EQ(16, f.wExtB4Len);
         }},
        {"0xB4 is only skipped in WXAV", W,
         Concat({{0xB4, 20, 2, 1}, Filler(16), {0x81, 0, 8, 25}}),
         [](const FrameInfo& f, const QJAVExtState&) {
             EXPECT_EQ(0, f.wExtB4Len);
             EXPECT_EQ(25, f.nFrameRate);
         }},
        {"an item past the end ends the walk",
         Q,
         {0x81, 0, 8, 25, 0x82, 0, 0, 0, 0x80, 0x07},
         [](const FrameInfo& f, const QJAVExtState&) {
             // The 0x82 item needs 8 bytes and has 6. What was read before it is kept, and the cut
             // item leaves no half-read size behind, although its width bytes are present.
             EXPECT_EQ(25, f.nFrameRate);
             EXPECT_EQ(0, f.nWidth);
         }},
        {"data past the end ends the walk",
         Q,
         {0x9C, 1, 2, 3, 200, 0, 0, 0, 'a'},
         [](const FrameInfo& f, const QJAVExtState&) {
             // The item claims 200 data bytes and has one. Length and pointer both stay unset, so
             // a reader of the record does not meet a length without data.
             EXPECT_EQ(0, f.wExt9CLen);
             EXPECT_EQ(nullptr, f.pExt9CData);
         }},
        {"0xB4 data past the end",
         Q,
         {0xB4, 4, 200, 200},
         [](const FrameInfo& f, const QJAVExtState&) { EXPECT_EQ(0, f.wExtB4Len); }},
        {"0xB0 data past the end",
         W,
         {0xB0, 0, 0, 0, 0, 0, 0, 50, 1},
         [](const FrameInfo& f, const QJAVExtState&) { EXPECT_EQ(nullptr, f.pExtB0Data); }},
        {"0x88 is kept for the check",
         Q,
         {0x88, 1, 2, 3, 4, 0, 0, 2},
         [](const FrameInfo&, const QJAVExtState& s) {
             // The walk sees the extension but not the payload, so it can just keep the raw item.
             // Indexes count from the item's type byte, which puts the kind of the check at
             // aby88[7].
             EXPECT_TRUE(s.bHas88);
             EXPECT_EQ(2, s.aby88[7]);
             EXPECT_EQ(4, s.aby88[4]);
         }},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        FrameInfo frame = {};
        // The 0xB2 item stores a distance back from the frame's own number, so the number has to
        // be set before the walk: 100 - 3 gives the 97 expected above.
        frame.nSequence = 100;
        QJAVExtState state;
        CBlockList copies;
        // Pointers to item data in the record must still be valid in the check, so the extension
        // bytes and the copies list both live until the end of the loop body.
        ParseExtension(*c.pDialect, c.ext.data(), static_cast<int>(c.ext.size()), &frame, &state,
                       &copies);
        c.check(frame, state);
    }
}

// ------------------------------------------------------- cutting frames

TEST(QJAVStreamTest, FrameWithoutExtensionHasItsPayloadBehindTheHeader)
{
    FrameParts parts = Parts(0xF1, 1, Filler(20, 'p'));
    // High values on purpose: a stamp of 0xFFFF read as signed would come out as -1, and a date
    // field taken too narrow would lose its upper bits.
    parts.nDateTime = PackDateTime(2063, 12, 31, 23, 59, 58);
    parts.wTimeStamp = 0xFFFF;
    const std::vector<ParsedFrame> frames = ParseQJAV(BuildFrame(parts));
    ASSERT_EQ(1u, frames.size());
    const FrameInfo& f = frames[0].info;
    EXPECT_EQ(PARSE_STATE_OK, f.nParseState);
    // 24 header bytes, no extension, 20 of payload and 8 of trailer make 52.
    EXPECT_EQ(52, f.nFrameLen);
    EXPECT_EQ(20, f.nFrameBodyLen);
    EXPECT_EQ(f.pFrame + 24, f.pFrameBody);
    EXPECT_EQ(Filler(20, 'p'), frames[0].body);
    EXPECT_EQ(STREAM_TYPE_QJAV, f.nStreamType);
    EXPECT_EQ(65535, f.nTimeStamp);
    EXPECT_EQ(2063, f.stDateTime.nYear);
    EXPECT_EQ(12, f.stDateTime.nMonth);
    EXPECT_EQ(31, f.stDateTime.nDay);
    EXPECT_EQ(23, f.stDateTime.nHour);
    EXPECT_EQ(59, f.stDateTime.nMinute);
    EXPECT_EQ(58, f.stDateTime.nSecond);
}

// A damaged frame is put in front of a good one. The parser must report the damage, step on by 4
// bytes and still find the good frame, without flush, so a bad length must not make it wait for
// more data.
TEST(QJAVStreamTest, DamagedHeadersAndTrailersAreSkippedFourBytesAtATime)
{
    struct Case {
        const char* pszName;
        std::function<void(Bytes*)> damage;
        // State 2 is the refused header. State 5 is the trailer of the damaged frame, found on its
        // own while the search goes on behind the header.
        std::vector<int> states; // before the good frame behind
    };
    const Case cases[] = {
        {"checksum off by one", [](Bytes* p) { (*p)[23]++; }, {2, 5}},
        {"total length 0x1400000 with a matching trailer",
         [](Bytes* p) {
             // The trailer gets the same length and the header sum is made right again, so neither
             // of the two can be the reason for the refusal; what is left is the length itself.
             PutU32At(p, 12, 0x1400000);
             PutU32At(p, p->size() - 4, 0x1400000);
             FixHeaderSum(p->data());
         },
         {2, 5}},
        {"total length 0",
         [](Bytes* p) {
             PutU32At(p, 12, 0);
             FixHeaderSum(p->data());
         },
         {2, 5}},
        {"negative total length",
         [](Bytes* p) {
             // Read as a signed 32-bit number this is -16.
             PutU32At(p, 12, 0xFFFFFFF0u);
             FixHeaderSum(p->data());
         },
         {2, 5}},
        {"extension longer than the frame allows",
         [](Bytes* p) {
             (*p)[22] = 200;
             // 200 bytes of extension do not fit into a frame with a 60-byte payload: header,
             // extension and trailer alone would take 24 + 200 + 8 = 232.
             FixHeaderSum(p->data());
         },
         {2, 5}},
        {"trailer length differs", [](Bytes* p) { (*p)[p->size() - 4]++; }, {2, 5}},
        {"trailer magic damaged", [](Bytes* p) { (*p)[p->size() - 8] = 'Q'; }, {2}},
        {"total length one short",
         [](Bytes* p) {
             // The header is consistent in itself, but the trailer is then looked for one byte too
             // early and does not match.
             PutU32At(p, 12, static_cast<uint32_t>(p->size() - 1));
             FixHeaderSum(p->data());
         },
         {2, 5}},
    };
    const Bytes good = BuildFrame(Parts(0xF0, 7, Filler(60, 'g'), ItemAudio(1, 14, 2)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes bad = BuildFrame(Parts(0xF0, 6, Filler(60), ItemAudio(1, 14, 2)));
        c.damage(&bad);
        // Pieces of 37 bytes do not line up with the frames, so headers and trailers are also
        // split between two calls.
        const std::vector<ParsedFrame> frames = ParseQJAV(Concat({bad, good}), 37);
        std::vector<int> expected = c.states;
        expected.push_back(0);
        EXPECT_EQ(expected, States(frames));
        // The last record is the good frame and is left out. Writing i + 1 < size() keeps the loop
        // from wrapping around when there are no records, which size() - 1 would do.
        for (size_t i = 0; i + 1 < frames.size(); ++i)
            EXPECT_EQ(4, frames[i].info.nFrameLen);
        ASSERT_FALSE(frames.empty());
        EXPECT_EQ(7, frames.back().info.nSequence);
        EXPECT_EQ(Filler(60, 'g'), frames.back().body);
    }
}

// The parser does not look at a frame while fewer than 48 bytes are waiting, even if the frame is
// shorter. The last small frame of a stream therefore comes out only through the flush.
TEST(QJAVStreamTest, WaitsForFortyEightBytesAndFlushDeliversTheLastSmallFrame)
{
    const Bytes first = BuildFrame(Parts(0xF1, 1, Filler(8, 'a')));
    const Bytes second = BuildFrame(Parts(0xF1, 2, Filler(8, 'b')));
    ASSERT_EQ(40u, first.size());

    EXPECT_TRUE(ParseQJAV(first, 100000, false).empty());
    // With 80 bytes in, the first frame is delivered. The 40 that remain are a whole frame but
    // below 48, so they are held.
    const std::vector<ParsedFrame> two = ParseQJAV(Concat({first, second}), 40, false);
    ASSERT_EQ(1u, two.size());
    EXPECT_EQ(Filler(8, 'a'), two[0].body);

    // The end of data: the whole last frame is there, it is delivered.
    const std::vector<ParsedFrame> flushed = ParseQJAV(Concat({first, second}), 40, true);
    ASSERT_EQ(2u, flushed.size());
    EXPECT_EQ(Filler(8, 'b'), flushed[1].body);
    EXPECT_EQ(PARSE_STATE_OK, flushed[1].info.nParseState);
}

TEST(QJAVStreamTest, FlushGivesUpAFrameThatCannotBeCompleted)
{
    // A header that claims more than ever arrives would hold back the frames
    // behind it; at the end of data it is a bad header instead.
    Bytes liar = BuildFrame(Parts(0xF1, 1, Filler(30)));
    // The two frames have 62 bytes each, 124 together, so the 5000 claimed here never arrive. The
    // sum is made right again below, otherwise the header would be refused at once and nothing
    // would wait.
    PutU32At(&liar, 12, 5000);
    FixHeaderSum(liar.data());
    const Bytes good = BuildFrame(Parts(0xF1, 2, Filler(30, 'g')));
    EXPECT_TRUE(ParseQJAV(Concat({liar, good}), 100000, false).empty());
    const std::vector<ParsedFrame> frames = ParseQJAV(Concat({liar, good}), 100000, true);
    // Only the first and the last record are checked. The bytes between the refused header and the
    // good frame may give further records, such as one for the trailer of the first frame.
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(PARSE_STATE_BAD_HEADER, frames[0].info.nParseState);
    EXPECT_EQ(Filler(30, 'g'), frames.back().body);
    EXPECT_EQ(PARSE_STATE_OK, frames.back().info.nParseState);
}

TEST(QJAVStreamTest, StreamStartingInsideAFrameOrBehindOtherBytes)
{
    const Bytes a = BuildFrame(Parts(0xF1, 1, Filler(40, 'a')));
    const Bytes b = BuildFrame(Parts(0xF1, 2, Filler(40, 'b')));
    const Bytes c = BuildFrame(Parts(0xF1, 3, Filler(40, 'c')));

    // Cutting 10 bytes removes the magic of the first frame but leaves its trailer. That trailer
    // gives one 4-byte record of state 5, and the two frames behind it are read normally.
    const Bytes middle(a.begin() + 10, a.end());
    std::vector<ParsedFrame> frames = ParseQJAV(Concat({middle, b, c}), 33);
    ASSERT_EQ((std::vector<int>{5, 0, 0}), States(frames));
    EXPECT_EQ(4, frames[0].info.nFrameLen);
    EXPECT_EQ(Filler(40, 'b'), frames[1].body);

    // The four letters start like the frame magic but are not it. Bytes in front of the first
    // frame that contain no magic are passed over without a record.
    Bytes fileHeader = {'Q', 'J', 'I', 'I'};
    fileHeader.insert(fileHeader.end(), 200, 0x17);
    frames = ParseQJAV(Concat({fileHeader, a, b}), 64);
    ASSERT_EQ((std::vector<int>{0, 0}), States(frames));
    EXPECT_EQ(Filler(40, 'a'), frames[0].body);
}

TEST(QJAVStreamTest, VideoSequenceGapsGiveLostFrameRecords)
{
    struct Case {
        const char* pszName;
        std::vector<uint32_t> sequences;
        uint8_t byStreamCount;
        std::vector<std::string> expected; // video records in order
    };
    // A repeated number is no gap. Otherwise a frame that does not continue the count is preceded
    // by one record carrying the number just before its own: 13 after 11 gives lost 12, 2 after 6
    // gives lost 1. 0 after 0xFFFFFFFF is the normal next number. The high numbers print as -2 and
    // -1 because the record keeps them as signed.
    const Case cases[] = {
        {"10 11 11 13", {10, 11, 11, 13}, 0, {"10", "11", "11", "lost 12", "13"}},
        {"a jump back", {5, 6, 2}, 0, {"5", "6", "lost 1", "2"}},
        {"wrap of the 32-bit counter", {0xFFFFFFFEu, 0xFFFFFFFFu, 0}, 0, {"-2", "-1", "0"}},
        {"interleaved streams are exempt", {10, 20, 11}, 2, {"10", "20", "11"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes stream;
        for (uint32_t nSeq : c.sequences) {
            Bytes ext;
            if (c.byStreamCount != 0)
                ext = {0x96, c.byStreamCount, 0, 0};
            // The numbers 10, 20, 11 would give lost-frame records in a single stream. Item 0x96
            // with a count of 2 in the extension turns the check off for them.
            const Bytes frame = BuildFrame(Parts(0xFC, nSeq, Filler(30), ext));
            stream.insert(stream.end(), frame.begin(), frame.end());
            // Audio frames have their own counter and never count as a gap.
            const Bytes audio = BuildFrame(Parts(0xF0, 1000 + nSeq * 7, Filler(20)));
            stream.insert(stream.end(), audio.begin(), audio.end());
        }
        std::vector<std::string> got;
        for (const ParsedFrame& f : ParseQJAV(stream, 50, true)) {
            if (f.info.nFrameType != FRAME_TYPE_VIDEO)
                continue;
            if (f.info.nParseState == PARSE_STATE_LOST_FRAMES) {
                // A lost-frame record stands for data that did not arrive, so it has no bytes.
                // Code that walks the records must look at the state before it uses pFrame.
                EXPECT_EQ(nullptr, f.info.pFrame);
                EXPECT_EQ(0, f.info.nFrameLen);
                got.push_back("lost " + std::to_string(f.info.nSequence));
            } else {
                EXPECT_EQ(PARSE_STATE_OK, f.info.nParseState);
                got.push_back(std::to_string(f.info.nSequence));
            }
        }
        EXPECT_EQ(c.expected, got);
    }
}

// The 16-bit millisecond stamps on a 64-bit time line: the frame dates (whole
// seconds) tell how many turns of the counter lie between two stamps.
TEST(QJAVStreamTest, StampsTurningAt65536MsKeepTheirDistances)
{
    // One frame of the stream together with what the parser must make of its stamp. nSecond counts
    // from the start of the hour fraction used below and may exceed 59.
    struct Stamp {
        uint8_t byType;   // 0xFD picture, 0xF0 sound
        int nSecond;      // of the date, -1: no valid date
        uint16_t wMs;     // the stored stamp
        int64_t nExpected; // ms on the time line, -1: no stamp
    };
    struct Case {
        const char* pszName;
        std::vector<Stamp> stamps;
    };
    // Worked through for the first case: the dates are 60 s apart, so the second stamp should lie
    // near 11381 + 60000 = 71381. The candidates for 5885 are 5885, 71421, 136957 and so on, and
    // 71421 is the nearest. For two turns it is 13928 + 2 * 65536 = 145000. Without dates the
    // value nearest to the last one is taken.
    const Case cases[] = {
        {"a minute's pause across a turn", {{0xFD, 11, 11381, 11381}, {0xFD, 71, 5885, 71421}}},
        {"a pause of two turns", {{0xFD, 5, 5000, 5000}, {0xFD, 145, 13928, 145000}}},
        {"a steady run across a turn", {{0xFD, 65, 65500, 65500}, {0xFD, 65, 4, 65540}}},
        {"a step back stays back", {{0xFD, 30, 30000, 30000}, {0xFD, 20, 20000, 20000}}},
        {"jitter back within a second", {{0xFD, 30, 30000, 30000}, {0xFD, 29, 29990, 29990}}},
        {"no dates: the nearest time", {{0xFD, -1, 11381, 11381}, {0xFD, -1, 5885, 5885}}},
        {"no dates, a steady run across a turn", {{0xFD, -1, 65500, 65500}, {0xFD, -1, 4, 65540}}},
        {"sound after a pause, each kind by its own last stamp",
         {{0xF0, 11, 11576, 11576},
          {0xFD, 71, 5885, 71421},
          {0xF0, 11, 11597, 11597},
          {0xF0, 71, 6061, 71597}}},
        {"the first sound beside the last picture", {{0xFD, 65, 65000, 65000}, {0xF0, 66, 500, 66036}}},
        {"a zero stamp is no stamp", {{0xFD, 1, 1000, 1000}, {0xFD, 1, 0, -1}, {0xFD, 1, 1080, 1080}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes stream;
        uint32_t nSeq = 1;
        for (const Stamp& st : c.stamps) {
            FrameParts parts = Parts(st.byType, nSeq++, Filler(20));
            // The seconds are split into minute and second, so 145 becomes 2:25. A packed date of
            // 0 stands for a frame without a valid date.
            parts.nDateTime =
                st.nSecond < 0 ? 0 : PackDateTime(2026, 12, 15, 5, st.nSecond / 60, st.nSecond % 60);
            parts.wTimeStamp = st.wMs;
            const Bytes frame = BuildFrame(parts);
            stream.insert(stream.end(), frame.begin(), frame.end());
        }
        const std::vector<ParsedFrame> frames = ParseQJAV(stream, 100000, true);
        ASSERT_EQ(c.stamps.size(), frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            const FrameInfo& f = frames[i].info;
            const Stamp& st = c.stamps[i];
            // The raw 16-bit stamp stays in the record as stored; the turns are added only in nPts
            // and nDts.
            EXPECT_EQ(st.wMs, f.nTimeStamp) << "frame " << i;
            if (st.nExpected < 0) {
                // With no flag set, nPts and nDts have no meaning for this frame, so they are not
                // checked. The frame after it must still continue from the last real stamp.
                EXPECT_EQ(0u, f.nTimeFlags) << "frame " << i;
                continue;
            }
            const uint32_t nFlags =
                st.byType == 0xF0 ? FRAME_TIME_PTS : FRAME_TIME_PTS | FRAME_TIME_DTS;
            EXPECT_EQ(nFlags, f.nTimeFlags) << "frame " << i;
            // The time line counts 90 ticks to the millisecond: 71421 ms is 6427890. nDts has the
            // same value for sound too, although its flag is set only for pictures.
            EXPECT_EQ(st.nExpected * 90, f.nPts) << "frame " << i;
            EXPECT_EQ(f.nPts, f.nDts) << "frame " << i;
        }
    }
}

TEST(QJAVStreamTest, PAndBFramesTakeThePictureOfTheLastIFrame)
{
    CQJAVStream parser;
    const Bytes early = BuildFrame(Parts(0xFC, 1, Filler(30)));
    const Bytes iframe = BuildFrame(Parts(
        0xFD, 2, Filler(30), Concat({ItemPictureSize(1280, 720, 2), ItemVideoCodec(12, 30)})));
    const Bytes pframe = BuildFrame(Parts(0xFC, 3, Filler(30)));
    const Bytes bframe = BuildFrame(Parts(0xFE, 4, Filler(30), ItemPictureSize(64, 64)));
    const std::vector<ParsedFrame> frames =
        ParseInPieces(&parser, Concat({early, iframe, pframe, bframe}), 1000);
    ASSERT_EQ(4u, frames.size());
    EXPECT_EQ(0, frames[0].info.nWidth);
    EXPECT_EQ(0, frames[0].info.nEncodeType);
    for (int i : {1, 2, 3}) {
        EXPECT_EQ(1280, frames[i].info.nWidth) << i;
        EXPECT_EQ(720, frames[i].info.nHeight) << i;
        EXPECT_EQ(12, frames[i].info.nEncodeType) << i;
        EXPECT_EQ(30, frames[i].info.nFrameRate) << i;
        EXPECT_EQ(0, frames[i].info.nDeinterlace) << i;
    }
    EXPECT_EQ(FRAME_SUBTYPE_B, frames[3].info.nFrameSubType);
}

TEST(QJAVStreamTest, ItemsReachTheRecordThroughTheParser)
{
    // The fixture stream holds one frame for each group of items, and the checks below depend on
    // their order. Adding a frame there changes the indexes used here and in the file tests.
    const std::vector<ParsedFrame> frames =
        ParseQJAV(BuildItemRichStream(FrameMagic::QJAV), 211, true);
    ASSERT_EQ(7u, frames.size());
    for (const ParsedFrame& f : frames)
        EXPECT_EQ(PARSE_STATE_OK, f.info.nParseState)
            << f.info.nFrameType << "/" << f.info.nSequence;
    const FrameInfo& i = frames[0].info;
    // 1922 is not a multiple of 8, so the item that counts in units of 8 could not have given it.
    EXPECT_EQ(1922, i.nWidth);
    EXPECT_EQ(1080, i.nHeight);
    EXPECT_EQ(1, i.nDeinterlace);
    EXPECT_EQ(250, i.stDateTime.nMilliSecond);
    EXPECT_EQ(0, i.nExtB2Value);
    // The data is compared through the copies taken with each record, not through the pointers, so
    // it does not matter how long the parser keeps its own bytes.
    EXPECT_EQ(Bytes({'d', 'a', 't', 'a', '!'}), frames[0].ext9C);
    EXPECT_EQ(Bytes({'b', '0', 'b', '0'}), frames[0].extB0);
    EXPECT_EQ(Bytes({'b', '1', 'b', '1'}), frames[0].extB1);
    EXPECT_EQ(16, i.wExtB4Len);
    // The P frame's picture comes from the I frame, its region stays encrypted without a key.
    EXPECT_EQ(1922, frames[1].info.nWidth);
    EXPECT_EQ(1, frames[1].info.nEncryptType);
    EXPECT_EQ(16000, frames[2].info.nBitRate);
    EXPECT_EQ(FRAME_SUBTYPE_DATA_TEXT, frames[3].info.nFrameSubType);
    EXPECT_EQ(Bytes({'h', 'e', 'l', 'l', 'o'}), frames[3].body);
    // The stream type belongs to the record and not just to the parser: this frame is reported
    // with a type of its own while its neighbours come from the same parser.
    EXPECT_EQ(STREAM_TYPE_QJAV_EXT94, frames[4].info.nStreamType);
    EXPECT_EQ(3, frames[4].info.nFrameSubType);
    // Item 0x89 marks the whole payload; only item 0x95 frames are decrypted here.
    EXPECT_EQ(FRAME_SUBTYPE_JPEG, frames[5].info.nFrameSubType);
    EXPECT_EQ(1, frames[5].info.nEncryptType);
    EXPECT_EQ(64u, frames[5].info.nEncryptLen);
}

// ---------------------------------------------------------------- checks

TEST(QJAVStreamTest, PayloadCheckKinds)
{
    struct Case {
        int nKind;
        bool bAlter;
        int nState;
    };
    // Kinds 0 to 2 notice the changed byte and give state 4. Kind 3 does not look at the payload,
    // so the altered frame still passes.
    const Case cases[] = {{0, false, 0}, {0, true, 4}, {1, false, 0}, {1, true, 4},
                          {2, false, 0}, {2, true, 4}, {3, false, 0}, {3, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.nKind) + (c.bAlter ? " altered" : ""));
        // 101 bytes are 25 words of four and one byte over, so a check that works in words also
        // has to deal with an incomplete last one. The one different byte keeps the payload from
        // being uniform.
        Bytes payload = Filler(101, 'q');
        payload[50] = 'Z';
        Bytes frame = BuildFrame(Parts(0xFC, 1, payload, ItemPayloadCheck(c.nKind, payload)));
        if (c.bAlter)
            frame[PayloadOffset(frame) + 3] ^= 0x40;
        const std::vector<ParsedFrame> frames = ParseQJAV(frame, 100000, true);
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(c.nState, frames[0].info.nParseState);
        // A failed check does not hold the frame back: the body is delivered in full and the state
        // alone tells of the damage.
        EXPECT_EQ(101, frames[0].info.nFrameBodyLen);
    }
    // Kind 3 compares against 0.
    Bytes item = {0x88, 5, 0, 0, 0, 0, 0, 3};
    const std::vector<ParsedFrame> frames =
        ParseQJAV(BuildFrame(Parts(0xFC, 1, Filler(40), item)), 100000, true);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(PARSE_STATE_BODY_CHECKSUM, frames[0].info.nParseState);
}

// A frame with subtype 6 has a payload that begins with a 12-byte header of its own: four letters
// for the kind, a CRC and a length. The parser takes the subtype from the kind and delivers the
// data behind the header as the body.
TEST(QJAVStreamTest, InnerBlocksOfSubtypeSixFrames)
{
    // Builds such a payload. The two deltas falsify the stored length and CRC while the data stays
    // as it is, so one case breaks one thing.
    auto block = [](const char* pszKind, const Bytes& data, int nLenDelta, uint32_t nCrcDelta) {
        Bytes payload(12, 0);
        std::memcpy(payload.data(), pszKind, 4);
        // The CRC covers the data alone, not the letters or the length in front of it.
        PutU32At(&payload, 4, RefCrc32(data.data(), data.size()) + nCrcDelta);
        PutU32At(&payload, 8, static_cast<uint32_t>(static_cast<int>(data.size()) + nLenDelta));
        payload.insert(payload.end(), data.begin(), data.end());
        return payload;
    };
    const Bytes data = {'s', 'o', 'm', 'e', ' ', 'd', 'a', 't', 'a'};
    struct Case {
        const char* pszName;
        uint8_t byType;
        Bytes payload;
        int nState, nSubType, nBodyLen;
    };
    // The last three numbers are state, subtype and body length. With state 8 a body is still
    // delivered, its length kept inside the payload: 9 - 1 gives 8, a length far too large is cut
    // to the 9 bytes present, and 9 - 100 becomes 0. A payload of 11 bytes cannot hold the inner
    // header, so it stays whole and its subtype stays 0.
    const Case cases[] = {
        {"TEXT", 0xF1, block("TEXT", data, 0, 0), 0, 4, 9},
        {"JPEG", 0xF1, block("JPEG", data, 0, 0), 0, 5, 9},
        {"BMP ", 0xF1, block("BMP ", data, 0, 0), 0, 6, 9},
        {"other kind keeps the subtype", 0xF1, block("ABCD", data, 0, 0), 0, 0, 9},
        {"on a video frame", 0xFD, block("TEXT", data, 0, 0), 0, 4, 9},
        {"wrong CRC", 0xF1, block("TEXT", data, 0, 1), 8, 4, 9},
        {"inner length short", 0xF1, block("TEXT", data, -1, 0), 8, 4, 8},
        {"inner length past the payload", 0xF1, block("TEXT", data, 0x7FFF0000, 0), 8, 4, 9},
        {"negative inner length", 0xF1, block("TEXT", data, -100, 0), 8, 4, 0},
        {"payload shorter than the inner header", 0xF1, Filler(11), 8, 0, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        FrameParts parts = Parts(c.byType, 1, c.payload);
        // This subtype byte is what makes the parser look for an inner block; the case with 0xFD
        // shows that it does so for video frames as well.
        parts.bySubType = 6;
        const std::vector<ParsedFrame> frames = ParseQJAV(BuildFrame(parts), 100000, true);
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ(c.nState, frames[0].info.nParseState);
        EXPECT_EQ(c.nSubType, frames[0].info.nFrameSubType);
        EXPECT_EQ(c.nBodyLen, frames[0].info.nFrameBodyLen);
        if (c.nState == 0) {
            EXPECT_EQ(data, frames[0].body);
        }
    }
}

// ------------------------------------------------------------ encryption

TEST(QJAVStreamTest, EncryptedRegionIsDecryptedWithTheKeyOnly)
{
    struct Case {
        const char* pszName;
        int nKeyLen;
        uint16_t wOffset;
        uint32_t nLen;
        size_t nClearFrom, nClearTo; // bytes that come out changed back
    };
    // Whole 16-byte blocks are encrypted and a rest stays clear. 100 bytes hold 6 blocks, so 0 to
    // 96, or 5 to 101 when the region starts at 5. From 150 just 50 bytes are left of 200, which
    // is 3 blocks, up to 198. Blocks count from the region's offset, not from the payload's start.
    const Case cases[] = {
        {"16-byte key, first 100 bytes", 16, 0, 100, 0, 96},
        {"24-byte key, region from 5", 24, 5, 100, 5, 101},
        {"32-byte key, region past the end is cut", 32, 150, 1000, 150, 198},
        {"offset behind the payload", 16, 300, 100, 0, 0},
        {"region shorter than a block", 16, 0, 15, 0, 0},
    };
    // One array serves the three key lengths: a shorter key is the beginning of the longer one.
    uint8_t key[32];
    for (int i = 0; i < 32; ++i)
        key[i] = static_cast<uint8_t>(0xA0 + i * 3);
    // The step of 7 does not repeat a value within 200 bytes, so no two blocks of the clear
    // payload are equal and a block decrypted into the wrong place would be noticed.
    Bytes clear(200);
    for (size_t i = 0; i < clear.size(); ++i)
        clear[i] = static_cast<uint8_t>(i * 7 + 1);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes stored = clear;
        EncryptRegion(&stored, c.wOffset, c.nLen, key, c.nKeyLen);
        // The fixture did what the case says: blocks inside changed, the rest not.
        for (size_t i = 0; i < clear.size(); ++i) {
            if (i < c.nClearFrom || i >= c.nClearTo) {
                ASSERT_EQ(clear[i], stored[i]) << i;
            }
        }
        // Whole blocks are compared because a single encrypted byte can happen to equal the clear
        // one.
        for (size_t i = c.nClearFrom; i < c.nClearTo; i += 16)
            ASSERT_NE(Bytes(clear.begin() + i, clear.begin() + i + 16),
                      Bytes(stored.begin() + i, stored.begin() + i + 16));
        const Bytes frame = BuildFrame(
            Parts(0xFD, 1, stored,
                  Concat({ItemPayloadCheck(2, stored), ItemEncrypted(0, c.wOffset, c.nLen)})));

        const std::vector<ParsedFrame> withKey = ParseQJAV(frame, 100000, true, key, c.nKeyLen);
        ASSERT_EQ(1u, withKey.size());
        EXPECT_EQ(PARSE_STATE_OK,
                  withKey[0].info.nParseState); // the check is not applied to encrypted frames
        EXPECT_EQ(1, withKey[0].info.nEncryptType);
        // Length and offset are reported as the item claims them, for example 1000 for the region
        // that is cut to 50 bytes. Code that uses them must limit them to the payload itself.
        EXPECT_EQ(c.nLen, withKey[0].info.nEncryptLen);
        EXPECT_EQ(c.wOffset, withKey[0].info.wEncryptOffset);
        EXPECT_EQ(clear, withKey[0].body);

        const std::vector<ParsedFrame> withoutKey = ParseQJAV(frame, 100000, true);
        ASSERT_EQ(1u, withoutKey.size());
        EXPECT_EQ(1, withoutKey[0].info.nEncryptType);
        EXPECT_EQ(stored, withoutKey[0].body);
    }
}

// Kind 1 is reported as type 2 and left alone even though a key is set. The bytes really are
// encrypted with that key, so a parser that decrypted them by mistake would return the plain
// filler and fail here.
TEST(QJAVStreamTest, OtherCipherKindsAreNotDecrypted)
{
    Bytes stored = Filler(64, 'e');
    EncryptRegion(&stored, 0, 64, kTestKey16, 16);
    const Bytes frame = BuildFrame(Parts(0xFD, 1, stored, ItemEncrypted(1, 0, 64)));
    const std::vector<ParsedFrame> frames = ParseQJAV(frame, 100000, true, kTestKey16, 16);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(2, frames[0].info.nEncryptType);
    EXPECT_EQ(stored, frames[0].body);
}

TEST(QJAVStreamTest, SetKeyAcceptsOnlyKeysTheCipherTakes)
{
    struct Case {
        int nType;
        bool bNullKey;
        int nLen;
        int nResult;
    };
    // Result 6 is a refusal. Only type 1 with 16, 24 or 32 bytes is taken; the last case shows
    // that type 0 with no key is refused too and so is no way to clear a key.
    const Case cases[] = {{1, false, 16, 0}, {1, false, 24, 0}, {1, false, 32, 0},
                          {1, false, 20, 6}, {1, false, 17, 6}, {1, false, 0, 6},
                          {1, true, 16, 6},  {2, false, 16, 6}, {0, true, 0, 6}};
    uint8_t key[32] = {1};
    for (const Case& c : cases) {
        CQJAVStream parser;
        EXPECT_EQ(c.nResult, parser.SetKey(c.nType, c.bNullKey ? nullptr : key, c.nLen))
            << c.nType << "/" << c.nLen;
    }
    // A refused key after a good one: with 20 bytes the cipher has no key left.
    Bytes stored = Filler(32, 'k');
    EncryptRegion(&stored, 0, 32, kTestKey16, 16);
    const Bytes frame = BuildFrame(Parts(0xFD, 1, stored, ItemEncrypted(0, 0, 32)));
    CQJAVStream parser;
    EXPECT_EQ(0, parser.SetKey(1, kTestKey16, 16));
    // The refusal also drops the key set just before. The region has kind 0 and would be decrypted
    // if the old key were still in use, so the stored bytes below prove that it is gone.
    EXPECT_EQ(6, parser.SetKey(1, key, 20));
    const std::vector<ParsedFrame> frames = ParseInPieces(&parser, frame, 1000);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(stored, frames[0].body);
}

// ----------------------------------------------------- one stored frame

TEST(QJAVStreamTest, ParseOneFrame)
{
    // The frame has 24 + 4 + 40 + 8 = 76 bytes, and the lengths in the cases below are derived
    // from that.
    const Bytes good = BuildFrame(Parts(0xFD, 5, Filler(40, 'o'), ItemPictureSize(352, 288)));
    struct Case {
        const char* pszName;
        std::function<void(Bytes*, FrameInfo*)> setUp;
        int nResult;
        int nBodyLen;
    };
    // The body is the smaller of two lengths. Claimed: total length less header, extension and
    // trailer. Present: the bytes given less header and extension. Cut by 20, 56 bytes are
    // present, so 56 - 28 = 28 against 40. With 46 claimed it is 46 - 36 = 10. With 30 in both
    // places the claimed body would be negative, and the frame is refused.
    const Case cases[] = {
        {"whole frame", [](Bytes*, FrameInfo*) {}, 0, 40},
        {"frame cut short: the smaller length", [](Bytes*, FrameInfo* f) { f->nFrameLen -= 20; }, 0,
         28},
        {"claimed length smaller than the bytes",
         [](Bytes* p, FrameInfo*) { PutU32At(p, 12, 24 + 4 + 8 + 10); }, 0, 10},
        {"below 24 bytes", [](Bytes*, FrameInfo* f) { f->nFrameLen = 23; }, 6, -1},
        {"negative length", [](Bytes*, FrameInfo* f) { f->nFrameLen = -5; }, 6, -1},
        {"wrong magic",
         [](Bytes* p, FrameInfo*) {
             (*p)[0] = 'W';
             (*p)[1] = 'X';
         },
         6, -1},
        {"extension longer than the bytes",
         [](Bytes* p, FrameInfo* f) {
             f->nFrameLen = 26;
             (void)p;
         },
         6, -1},
        {"no room for the trailer",
         [](Bytes* p, FrameInfo* f) {
             f->nFrameLen = 30;
             PutU32At(p, 12, 30);
         },
         6, -1},
        {"claimed length below header and trailer",
         [](Bytes* p, FrameInfo*) { PutU32At(p, 12, 20); }, 6, -1},
        {"null frame bytes", [](Bytes*, FrameInfo* f) { f->pFrame = nullptr; }, 6, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        Bytes bytes = good;
        FrameInfo frame = {};
        frame.pFrame = bytes.data();
        frame.nFrameLen = static_cast<int>(bytes.size());
        // Marker values: this call is for a frame whose number and stream type the caller already
        // knows, and the checks below see to it that they are not overwritten.
        frame.nSequence = 77;
        frame.nStreamType = 123;
        // Runs after the record is filled, so a case can shorten the length or take the pointer
        // away. The cases change bytes in place without resizing, which keeps pFrame valid.
        c.setUp(&bytes, &frame);
        IndexInfo index = {};
        CQJAVStream parser;
        EXPECT_EQ(c.nResult, parser.ParseOneFrame(&index, &frame));
        if (c.nResult != 0) {
            EXPECT_EQ(nullptr, frame.pFrameBody);
            continue;
        }
        // The body points into the caller's bytes behind the header and the 4-byte item. It is
        // valid as long as those bytes are.
        EXPECT_EQ(bytes.data() + 28, frame.pFrameBody);
        EXPECT_EQ(c.nBodyLen, frame.nFrameBodyLen);
        EXPECT_EQ(FRAME_TYPE_VIDEO, frame.nFrameType);
        EXPECT_EQ(352, frame.nWidth);
        EXPECT_EQ(77, frame.nSequence); // left as the caller set it
        EXPECT_EQ(123, frame.nStreamType);
    }
    CQJAVStream parser;
    IndexInfo index = {};
    FrameInfo frame = {};
    EXPECT_EQ(6, parser.ParseOneFrame(nullptr, &frame));
    EXPECT_EQ(6, parser.ParseOneFrame(&index, nullptr));
}

// The header test is stricter than the parser: type 0x55 fails IsValidHeader, yet the parser
// delivers such a frame as data. Type 0x80 passes both and comes out with no frame type.
TEST(QJAVStreamTest, HeaderTestAndTypeBytesOutsideTheParser)
{
    Bytes frame = BuildFrame(Parts(0x80, 1, Filler(30)));
    EXPECT_TRUE(CQJAVStream::IsValidHeader(frame.data()));
    std::vector<ParsedFrame> frames = ParseQJAV(frame, 100000, true);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(FRAME_TYPE_NONE, frames[0].info.nFrameType);

    frame = BuildFrame(Parts(0x55, 1, Filler(30)));
    EXPECT_FALSE(CQJAVStream::IsValidHeader(frame.data()));
    frames = ParseQJAV(frame, 100000, true);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(FRAME_TYPE_DATA, frames[0].info.nFrameType);
    EXPECT_FALSE(CQJAVStream::IsValidHeader(nullptr));

    CQJAVStream parser;
    EXPECT_EQ(STREAM_TYPE_QJAV, parser.GetStreamType());
}

TEST(QJAVStreamTest, WXAVFramesAreNotQJAVFrames)
{
    FrameParts parts = Parts(0xF1, 1, Filler(40));
    parts.eMagic = FrameMagic::WXAV;
    // Flushing makes the empty result meaningful: without it, a frame could merely be waiting for
    // more bytes.
    EXPECT_TRUE(ParseQJAV(BuildFrame(parts), 100000, true).empty());
}

// --------------------------------------------- streams of real media

namespace {

// The strings are the paths of the media files. Next to them stand the units cut from the files,
// which become the payloads of the built streams.
struct Sources {
    std::string h264, alaw, mulaw;
    std::vector<AccessUnit> video;
    std::vector<Bytes> audio, audioMu;
};

const Sources& GetSources()
{
    // A function-local static is built once, by whichever test asks first, and then shared. Tests
    // take it by const reference and copy what they want to change.
    static Sources sources = [] {
        Sources s;
        s.h264 = MakeH264Source();
        s.alaw = MakeAlawSource();
        s.mulaw = MakeMulawSource();
        s.video = SplitH264AccessUnits(readFile(s.h264));
        s.audio = SplitAudioBlocks(readFile(s.alaw));
        s.audioMu = SplitAudioBlocks(readFile(s.mulaw));
        return s;
    }();
    return sources;
}

} // namespace

// Checks the inputs by themselves, so that a source that could not be made is not mistaken for a
// parser fault. The other media tests repeat the count check because each can be run alone.
TEST(QJAVMediaTest, FixtureSourcesAreWhatTheChecksExpect)
{
    const Sources& s = GetSources();
    ASSERT_FALSE(s.h264.empty());
    ASSERT_EQ(100u, s.video.size());
    EXPECT_TRUE(s.video[0].bKey);
    EXPECT_EQ(100u, s.audio.size());
    EXPECT_EQ(100u, s.audioMu.size());
}

TEST(QJAVMediaTest, StreamInThousandBytePiecesGivesTheSourceFrames)
{
    const Sources& s = GetSources();
    ASSERT_EQ(100u, s.video.size());
    const AVStream stream = BuildAVStream(s.video, s.audio, AVStreamOptions());
    CQJAVStream parser;
    // No flush is needed here: 100 pictures and 100 sound blocks come out as 200 records, the last
    // one included.
    const std::vector<ParsedFrame> frames = ParseInPieces(&parser, stream.bytes, 1000);
    EXPECT_EQ(200u, frames.size());
    CheckAVStreamResult(frames, STREAM_TYPE_QJAV, ENCODE_AUDIO_G711A, s.h264);

    // Other cuts give the same records.
    for (int nPiece : {1, 997, 65536, static_cast<int>(stream.bytes.size())}) {
        if (nPiece == 1) {
            // Byte by byte over a few frames only (each pass rescans the waiting frame).
            const Bytes head(stream.bytes.begin(), stream.bytes.begin() + stream.frameStarts[6]);
            CQJAVStream small;
            EXPECT_EQ(6u, ParseInPieces(&small, head, 1).size());
            continue;
        }
        CQJAVStream other;
        const std::vector<ParsedFrame> again = ParseInPieces(&other, stream.bytes, nPiece);
        // Fatal on purpose, since the loop below uses one index for both lists.
        ASSERT_EQ(frames.size(), again.size()) << nPiece;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].whole, again[i].whole) << nPiece << " frame " << i;
            EXPECT_EQ(frames[i].info.nSequence, again[i].info.nSequence);
        }
    }
}

// The same stream and the same checks as above, but through the C functions, so a difference
// between the two ways points at the interface and not at the parser.
TEST(QJAVMediaTest, StreamThroughTheCInterface)
{
    const Sources& s = GetSources();
    ASSERT_EQ(100u, s.video.size());
    const AVStream stream = BuildAVStream(s.video, s.audio, AVStreamOptions());
    const std::vector<ParsedFrame> frames = ParseThroughApi(stream.bytes, 1000);
    CheckAVStreamResult(frames, STREAM_TYPE_QJAV, ENCODE_AUDIO_G711A, s.h264);
}

TEST(QJAVMediaTest, MuLawAudioWithWordSumChecks)
{
    const Sources& s = GetSources();
    ASSERT_EQ(100u, s.video.size());
    AVStreamOptions options;
    options.nAudioCodec = ENCODE_AUDIO_G711U;
    // Kind 0 replaces the fixture's default check, and the mu-law blocks replace the A-law ones.
    // The video stays the same, so the H.264 result must too.
    options.nCheckKind = 0;
    const AVStream stream = BuildAVStream(s.video, s.audioMu, options);
    CQJAVStream parser;
    CheckAVStreamResult(ParseInPieces(&parser, stream.bytes, 1000), STREAM_TYPE_QJAV,
                        ENCODE_AUDIO_G711U, s.h264);
}

TEST(QJAVMediaTest, EncryptedStreamWithAndWithoutTheKey)
{
    const Sources& s = GetSources();
    ASSERT_EQ(100u, s.video.size());
    AVStreamOptions options;
    options.pKey = kTestKey16;
    options.nKeyLen = 16;
    const AVStream stream = BuildAVStream(s.video, s.audio, options);

    CQJAVStream parser;
    EXPECT_EQ(0, parser.SetKey(1, kTestKey16, 16));
    const std::vector<ParsedFrame> clear = ParseInPieces(&parser, stream.bytes, 1000);
    CheckAVStreamResult(clear, STREAM_TYPE_QJAV, ENCODE_AUDIO_G711A, s.h264);
    // Repeated through the C functions, which have to pass the key on to the parser.
    CheckAVStreamResult(ParseThroughApi(stream.bytes, 1000, kTestKey16, 16), STREAM_TYPE_QJAV,
                        ENCODE_AUDIO_G711A, s.h264);

    // Without the key every payload comes as stored, marked encrypted.
    CQJAVStream noKey;
    const std::vector<ParsedFrame> stored = ParseInPieces(&noKey, stream.bytes, 1000);
    ASSERT_EQ(stream.frameStarts.size(), stored.size());
    size_t nChanged = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
        const Bytes& whole = stored[i].whole;
        EXPECT_EQ(PARSE_STATE_OK, stored[i].info.nParseState);
        EXPECT_EQ(1, stored[i].info.nEncryptType);
        const size_t nStart = stream.frameStarts[i];
        // Frames are compared with the stream at their own start, which shows that header, items
        // and payload reach the caller unchanged when there is no key.
        EXPECT_EQ(
            Bytes(stream.bytes.begin() + nStart, stream.bytes.begin() + nStart + whole.size()),
            whole);
        // The comparison yields 0 or 1, so the sum counts the payloads that differ from the clear
        // ones.
        nChanged += stored[i].body != stream.clearPayloads[i];
    }
    EXPECT_EQ(stored.size(), nChanged); // every payload has at least one whole block
}

// Encrypts one picture with the fixture's own cipher and with the openssl program. Fixture and
// parser could otherwise share one mistake and agree with each other.
TEST(QJAVMediaTest, FixtureCipherMatchesOpenSsl)
{
    if (!haveProgram("openssl"))
        GTEST_SKIP() << "openssl not installed";
    const Sources& s = GetSources();
    ASSERT_FALSE(s.video.empty());
    Bytes clear = s.video[1].bytes;
    // Without padding the openssl program takes whole blocks only, so the picture is cut down to a
    // multiple of 16 bytes.
    clear.resize(clear.size() - clear.size() % 16);
    Bytes ours = clear;
    EncryptRegion(&ours, 0, ours.size(), kTestKey16, 16);

    const std::string in = WriteTempFile("qjav_aes_in.bin", clear);
    const std::string out = in + ".enc";
    // The hex digits after -K have to spell the bytes of kTestKey16; changing the one means
    // changing the other.
    const ProcessResult result =
        runProcess({"openssl", "enc", "-aes-128-ecb", "-nopad", "-K",
                    "000102030405060708090a0b0c0d0e0f", "-in", in, "-out", out});
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(readFile(out), ours);
    unlink(in.c_str());
    unlink(out.c_str());
}

// ------------------------------------------------------------- file mode

TEST(QJAVFileTest, IndexesCheckedFramesAndDecryptsWhatItReadsBack)
{
    const Sources& s = GetSources();
    ASSERT_EQ(100u, s.video.size());
    const std::vector<AccessUnit> video(s.video.begin(), s.video.begin() + 30);
    const std::vector<Bytes> audio(s.audio.begin(), s.audio.begin() + 30);
    AVStreamOptions options;
    options.pKey = kTestKey16;
    options.nKeyLen = 16;
    options.wEncryptOffset = 4;
    options.nEncryptLen = 1000;
    const AVStream stream = BuildAVStream(video, audio, options);

    // Behind the recording: a frame whose payload check fails (4, indexed),
    // a bad inner block (8, indexed), a damaged header (2, not indexed) and a
    // video frame after a gap (a lost-frame record, not indexed, then the frame).
    Bytes payload = Filler(64, 'c');
    // The check value is computed first and one bit of the payload is flipped afterwards, so the
    // frame is whole in shape and fails on its payload alone.
    Bytes checked = BuildFrame(Parts(0xF1, 31, payload, ItemPayloadCheck(2, payload)));
    checked[PayloadOffset(checked)] ^= 1;
    // The inner block says 4 bytes of data, which is right, but its CRC field is 0 and does not
    // fit them.
    FrameParts innerParts =
        Parts(0xF1, 32, Concat({{'T', 'E', 'X', 'T', 0, 0, 0, 0, 4, 0, 0, 0}, Filler(4)}));
    innerParts.bySubType = 6;
    const Bytes inner = BuildFrame(innerParts);
    Bytes damaged = BuildFrame(Parts(0xF1, 33, Filler(20)));
    // Spoils the sum byte at the end of the header, which makes the header invalid.
    damaged[23] ^= 0xFF;
    damaged[damaged.size() - 8] = 'x'; // no lone trailer record either
    const Bytes gap = BuildFrame(Parts(0xFC, 40, Filler(50, 'v')));
    const Bytes bytes = Concat({stream.bytes, checked, inner, damaged, gap});
    const size_t nCheckedAt = stream.bytes.size();
    const size_t nInnerAt = nCheckedAt + checked.size();
    const size_t nGapAt = nInnerAt + inner.size() + damaged.size();
    const std::string path = WriteTempFile("qjav_file.jqv", bytes);

    CQJAVFile withKey;
    EXPECT_EQ(0, withKey.SetKey(1, kTestKey16, 16));
    const FileParseResult result = ParseFileAndReadBack(&withKey, path);
    EXPECT_EQ(0, result.nResult);
    EXPECT_EQ(1, result.nFinishCalls);
    // 60 recorded frames, the one with the failed check, the one with the bad inner block and the
    // video frame behind the gap.
    ASSERT_EQ(63u, result.frames.size());
    for (size_t i = 0; i < stream.frameStarts.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        const FrameInfo& f = result.frames[i].info;
        EXPECT_EQ(stream.frameStarts[i], result.indexes[i].nFrameOffset);
        // Byte 22 of the header is the length of the extension, so the payload starts at 24 plus
        // that byte. The damaged header further on uses byte 23, the sum.
        EXPECT_EQ(stream.frameStarts[i] + 24 + bytes[stream.frameStarts[i] + 22],
                  result.indexes[i].nBodyOffset);
        EXPECT_EQ(PARSE_STATE_OK, f.nParseState);
        EXPECT_EQ(stream.clearPayloads[i], result.frames[i].body);
    }
    EXPECT_EQ(nCheckedAt, result.indexes[60].nFrameOffset);
    EXPECT_EQ(PARSE_STATE_BODY_CHECKSUM, result.frames[60].info.nParseState);
    EXPECT_EQ(nInnerAt, result.indexes[61].nFrameOffset);
    // No extension, but the 12 bytes of the inner header are skipped as well: the index points at
    // the data that is delivered as the body.
    EXPECT_EQ(nInnerAt + 24 + 12, result.indexes[61].nBodyOffset);
    EXPECT_EQ(PARSE_STATE_BAD_INNER_BLOCK, result.frames[61].info.nParseState);
    EXPECT_EQ(Filler(4), result.frames[61].body);
    EXPECT_EQ(nGapAt, result.indexes[62].nFrameOffset);
    EXPECT_EQ(Filler(50, 'v'), result.frames[62].body);
    // 30 pictures, 30 sound blocks and the video frame behind the gap. The two data frames are
    // indexed but not counted, which is why this is 61 and not 63.
    EXPECT_EQ(61u, result.statistics.nFrameCount);
    EXPECT_EQ(31u, result.statistics.nVideoCount);
    EXPECT_EQ(30u, result.statistics.nAudioCount);

    // Without a key the frames come back as stored.
    CQJAVFile noKey;
    // The same file is read again by an object without a key, so any difference comes from the key
    // and not from the file.
    const FileParseResult stored = ParseFileAndReadBack(&noKey, path);
    ASSERT_EQ(63u, stored.frames.size());
    for (size_t i = 0; i < stream.frameStarts.size(); ++i) {
        const size_t nBody = stored.indexes[i].nBodyOffset;
        EXPECT_EQ(
            Bytes(bytes.begin() + nBody, bytes.begin() + nBody + stored.frames[i].body.size()),
            stored.frames[i].body);
        EXPECT_NE(stream.clearPayloads[i], stored.frames[i].body);
    }
    unlink(path.c_str());
}

// Reads the same bytes as a stream and as a file and compares the two. What is read back from the
// file must match the stream parser's records in body and subtype.
TEST(QJAVFileTest, FramesReadBackCarryTheirItemData)
{
    const Bytes bytes = BuildItemRichStream(FrameMagic::QJAV);
    const std::vector<ParsedFrame> streamed = ParseQJAV(bytes, 100000, true, kTestKey16, 16);
    const std::string path = WriteTempFile("qjav_items.jqv", bytes);
    CQJAVFile file;
    EXPECT_EQ(0, file.SetKey(1, kTestKey16, 16));
    const FileParseResult result = ParseFileAndReadBack(&file, path);
    unlink(path.c_str());
    ASSERT_EQ(streamed.size(), result.frames.size());
    EXPECT_EQ(Bytes({'d', 'a', 't', 'a', '!'}), result.frames[0].ext9C);
    EXPECT_EQ(Bytes({'b', '0', 'b', '0'}), result.frames[0].extB0);
    EXPECT_EQ(Bytes({'b', '1', 'b', '1'}), result.frames[0].extB1);
    for (size_t i = 0; i < streamed.size(); ++i) {
        if (i == 5)
            continue; // item 0x89 alone: only reads back decrypt it
        EXPECT_EQ(streamed[i].body, result.frames[i].body) << i;
        EXPECT_EQ(streamed[i].info.nFrameSubType, result.frames[i].info.nFrameSubType) << i;
    }
    // The mark stays after decryption. It tells that the region was encrypted in the file, not
    // that the bytes handed over still are.
    EXPECT_EQ(1, result.frames[1].info.nEncryptType);
}

// The indexing pass's item copies are freed by its next pass; listed entries
// must not point at them (only a read back gives item data).
TEST(QJAVFileTest, ListedEntriesCarryNoItemPointers)
{
    const Bytes bytes = BuildItemRichStream(FrameMagic::QJAV);
    const std::string path = WriteTempFile("qjav_listed_items.jqv", bytes);
    CQJAVFile file;
    const FileParseResult result = ParseFileAndReadBack(&file, path);
    unlink(path.c_str());
    ASSERT_FALSE(result.frames.empty());
    const int nCount = static_cast<int>(result.frames.size());
    std::vector<IndexInfo> indexes(result.frames.size());
    std::vector<FrameInfo> listed(result.frames.size());
    int nListed = 0;
    // The two arrays must have room for nCount entries. With -1 as first argument the list holds
    // as many entries as were indexed, as the next check confirms.
    ASSERT_EQ(0, file.GetIndexList(-1, indexes.data(), listed.data(), nCount, &nListed));
    ASSERT_EQ(nCount, nListed);
    // The length is kept although the pointer is null, so code that uses listed entries must test
    // the pointer and not the length.
    EXPECT_EQ(5, listed[0].wExt9CLen);
    for (int i = 0; i < nCount; ++i) {
        EXPECT_EQ(nullptr, listed[i].pExt9CData) << i;
        EXPECT_EQ(nullptr, listed[i].pExtB0Data) << i;
        EXPECT_EQ(nullptr, listed[i].pExtB1Data) << i;
    }
}

// The file object follows the same rules as the stream parser: type 1 with a key length the cipher
// takes gives 0, and a bad length, a null key or another type gives 6. A later key may replace an
// earlier one of another length.
TEST(QJAVFileTest, SetKeyReportsKeysTheCipherRefuses)
{
    uint8_t key[32] = {7};
    CQJAVFile file;
    EXPECT_EQ(0, file.SetKey(1, key, 16));
    EXPECT_EQ(0, file.SetKey(1, key, 32));
    EXPECT_EQ(6, file.SetKey(1, key, 20));
    EXPECT_EQ(6, file.SetKey(1, nullptr, 16));
    EXPECT_EQ(6, file.SetKey(3, key, 16));
}

// ------------------------------------------------------------ robustness

TEST(QJAVRobustnessTest, DamagedAndTruncatedStreamsParseSafely)
{
    // Each call makes a new parser, and whoever calls it has to delete it. The explicit return
    // type makes the lambda yield the interface pointer instead of a CQJAVStream pointer.
    const auto make = []() -> IStreamAnalzyer* { return new CQJAVStream(); };
    CheckSurvivesDamage(make, BuildItemRichStream(FrameMagic::QJAV));

    const Sources& s = GetSources();
    ASSERT_EQ(100u, s.video.size());
    const std::vector<AccessUnit> video(s.video.begin(), s.video.begin() + 12);
    const std::vector<Bytes> audio(s.audio.begin(), s.audio.begin() + 12);
    CheckSurvivesDamage(make, BuildAVStream(video, audio, AVStreamOptions()).bytes);
    AVStreamOptions options;
    options.pKey = kTestKey16;
    options.nKeyLen = 16;
    // The region starts at 3, off a 16-byte boundary, and has a length that is no multiple of 16.
    // The parsers made here have no key, so this run covers damaged encryption items and not the
    // decryption itself.
    options.wEncryptOffset = 3;
    options.nEncryptLen = 500;
    CheckSurvivesDamage(make, BuildAVStream(video, audio, options).bytes);
}
