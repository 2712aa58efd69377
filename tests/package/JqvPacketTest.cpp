// The JQV packer and its AES cipher: the frame layout, the extension items,
// counters and clock, encryption of payload ranges and refused frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "Memory/Packet.h"
#include "PackageTestUtil.h"
#include "Utils/Crc32.h"
#include "package/JqvPacket.h"
#include "package/PackAes.h"
#include "package/PackTime.h"

using namespace PackageTest;
using Kavro::StreamPackage::CAes;
using Kavro::StreamPackage::CJqvPacket;

namespace {

typedef std::vector<uint8_t> Bytes;

// Builds the value byte by byte, so it does not depend on the host's byte order or on alignment.
// The top byte is cast before its shift because a value of 0x80 or more moved up 24 bits would not
// fit a signed int.
uint32_t Le32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Output calls follow one another (seek origin 1): appends them.
struct StreamSink {
    Bytes bytes;
    int nCalls = 0;
    bool bAllRelative = true;
    // Has the signature of pfnOutput; pUser is the pUserData given at creation, so each test
    // points that at its own sink. The bytes are copied because the sink is read after the call
    // has returned.
    static void Callback(PackageOutputData* pData, void* pUser)
    {
        StreamSink* s = static_cast<StreamSink*>(pUser);
        s->bytes.insert(s->bytes.end(), pData->pData, pData->pData + pData->nDataLen);
        ++s->nCalls;
        // One call with another seek origin, a nonzero position or a different structure size
        // clears the flag for good, so a test can check it once at the end.
        if (pData->nSeekOrigin != 1 || pData->nPosition64 != 0 || pData->nStructSize != 28)
            s->bAllRelative = false;
    }
};

// One frame cut into its parts by ReadFrames. The map keeps one item per tag, so a repeated tag
// would replace the earlier one; ext keeps the raw bytes for checks on the total length.
struct JqvFrame {
    Bytes header;
    std::map<int, Bytes> items; // by tag, tag byte included
    Bytes ext, payload;
};

// Gives an item's whole length, tag byte included. Tag 0x99 is the variable one: 8 bytes plus 16
// per record, so 2 rows of 3 make 8 + 96 = 104. Its two counts must be present before they are
// read, otherwise -1 stops the walk. A tag not named here counts as 8 bytes, so a new 4-byte item
// has to be added to the list or the items after it are misread.
int ItemSize(uint8_t tag, const uint8_t* p, size_t nLeft)
{
    if (tag == 0x99)
        return nLeft >= 3 ? 8 + 16 * p[1] * p[2] : -1;
    return (tag == 0x80 || tag == 0x81 || tag == 0x83 || tag == 0x8B || tag == 0x96) ? 4 : 8;
}

// Splits the output into frames; checks every header sum and trailer.
std::vector<JqvFrame> ReadFrames(const Bytes& out)
{
    std::vector<JqvFrame> frames;
    size_t pos = 0;
    while (pos < out.size()) {
        // 32 is the smallest frame: 24 header bytes and 8 trailer bytes. EXPECT records the
        // failure but carries on, so the break below is what prevents a read past the end.
        EXPECT_GE(out.size() - pos, 32u);
        if (out.size() - pos < 32)
            break;
        const uint8_t* h = out.data() + pos;
        EXPECT_EQ(0, memcmp(h, "QJAV", 4));
        uint32_t nTotal = Le32(h + 12);
        EXPECT_LE(nTotal, out.size() - pos);
        // The total must lie within the output and leave room for header, extension and trailer.
        // This also means the loop advances by at least 32 bytes, and that the payload's end is
        // not before its start.
        if (nTotal > out.size() - pos || nTotal < 32u + h[22])
            break;
        uint8_t sum = 0;
        // The header sum is the low 8 bits of bytes 0 to 22 added up; byte 23 holds it and is not
        // part of it.
        for (int i = 0; i < 23; ++i)
            sum = static_cast<uint8_t>(sum + h[i]);
        EXPECT_EQ(sum, h[23]);
        EXPECT_EQ(0, memcmp(h + nTotal - 8, "qjav", 4));
        EXPECT_EQ(nTotal, Le32(h + nTotal - 4));
        JqvFrame f;
        f.header.assign(h, h + 24);
        // Byte 22 is the extension's length. With 16 extension bytes the payload starts at byte 40
        // and runs to 8 bytes before the frame's end.
        f.ext.assign(h + 24, h + 24 + h[22]);
        f.payload.assign(h + 24 + h[22], h + nTotal - 8);
        for (size_t i = 0; i < f.ext.size();) {
            int n = ItemSize(f.ext[i], &f.ext[i], f.ext.size() - i);
            EXPECT_GT(n, 0);
            EXPECT_LE(i + size_t(n), f.ext.size());
            // An item with no valid size or one that overruns the extension ends the walk; the
            // items found so far are kept.
            if (n <= 0 || i + size_t(n) > f.ext.size())
                break;
            f.items[f.ext[i]] = Bytes(f.ext.begin() + long(i), f.ext.begin() + long(i) + n);
            i += size_t(n);
        }
        frames.push_back(f);
        pos += nTotal;
    }
    return frames;
}

// Runs the packer through the plain-function interface with its output collected in sink. The sink
// is a member and the handle is destroyed in TearDown, so the sink outlives the packer that holds
// its address.
class JqvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PackageCreateParam param = {};
        param.pUserData = &sink;
        param.pfnOutput = &StreamSink::Callback;
        h = PackageCreate(PACKAGE_TYPE_JQV, &param);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(PackageOpen(h, nullptr), 0);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, and the handle may then still
        // be null.
        if (h)
            PackageDestroy(h);
    }
    int Input(const PackageFrame& f) { return PackageInputFrame(h, &f); }
    std::vector<JqvFrame> Frames() { return ReadFrames(sink.bytes); }

    StreamSink sink;
    PackageHandle h = nullptr;
    Bytes data = Bytes(100, 0x5A);
};

// A video frame of subtype 0, which is a key frame and so passes the rule against starting with a
// P frame. The size is set here because the size and codec items are written from it and the frame
// rate.
PackageFrame KeyFrame(const Bytes& data, int nWidth, int nHeight)
{
    PackageFrame f = VideoFrame(data, 0, 0);
    f.nWidth = nWidth;
    f.nHeight = nHeight;
    return f;
}

} // namespace

TEST(JqvAesTest, Fips197VectorsAndEcbRules)
{
    const Bytes plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                         0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const struct {
        int nKeyLen;
        Bytes cipher;
    } cases[] = {
        {16,
         {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30, 0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5,
          0x5a}},
        {24,
         {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0, 0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71,
          0x91}},
        {32,
         {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf, 0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60,
          0x89}},
    };
    // The bytes 0x00 to 0x1F. The three cases use the first 16, 24 or 32 of them, as the FIPS 197
    // example keys do.
    Bytes key(32);
    for (int i = 0; i < 32; ++i)
        key[size_t(i)] = static_cast<uint8_t>(i);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nKeyLen);
        CAes aes;
        EXPECT_FALSE(aes.HasKey());
        ASSERT_TRUE(aes.SetKey(key.data(), c.nKeyLen));
        Bytes out(16);
        // The last argument goes both ways: the room in the output buffer on entry, the number of
        // bytes written on return. It has to be set again before each call that depends on it.
        int n = 16;
        ASSERT_TRUE(aes.Encrypt(plain.data(), 16, out.data(), &n));
        EXPECT_EQ(n, 16);
        EXPECT_EQ(out, c.cipher);
        Bytes back(16);
        n = 16;
        ASSERT_TRUE(aes.Decrypt(out.data(), 16, back.data(), &n));
        EXPECT_EQ(back, plain);
    }

    CAes aes;
    // The 0xEE filling shows whether anything is written behind the last whole block.
    Bytes src(40, 0x11), dst(40, 0xEE);
    int n = 40;
    EXPECT_FALSE(aes.Encrypt(src.data(), 40, dst.data(), &n)); // no key yet
    // 20 bytes is not an AES key length. The refusal must leave the object without a key, not with
    // a partly expanded one.
    EXPECT_FALSE(aes.SetKey(key.data(), 20));
    EXPECT_FALSE(aes.HasKey());
    ASSERT_TRUE(aes.SetKey(key.data(), 16));
    ASSERT_TRUE(aes.SetKey(key.data(), 16));
    ASSERT_TRUE(aes.Encrypt(src.data(), 40, dst.data(), &n));
    // 40 bytes hold two whole blocks, so 32 are encrypted and the last 8 output bytes stay
    // untouched.
    EXPECT_EQ(n, 32);
    for (size_t i = 32; i < 40; ++i)
        EXPECT_EQ(dst[i], 0xEE) << i;
    // Room for 31 bytes is one too few for two blocks, so the call is refused instead of writing a
    // single block.
    n = 31;
    EXPECT_FALSE(aes.Encrypt(src.data(), 32, dst.data(), &n));
    n = 100;
    // Input shorter than one block is treated differently in the two directions: Encrypt fails,
    // while Decrypt succeeds and reports 0 bytes.
    EXPECT_FALSE(aes.Encrypt(src.data(), 15, dst.data(), &n));
    n = 100;
    EXPECT_TRUE(aes.Decrypt(src.data(), 15, dst.data(), &n));
    EXPECT_EQ(n, 0);
}

TEST_F(JqvTest, FrameLayoutCountersAndRefusals)
{
    EXPECT_EQ(Input(VideoFrame(data, 1, 0)), 3); // P frame before any key frame
    PackageFrame noData = VideoFrame(data, 0, 0);
    noData.pData = nullptr;
    EXPECT_EQ(Input(noData), 3);
    PackageFrame unknownCodec = VideoFrame(data, 0, 0, 7);
    EXPECT_EQ(Input(unknownCodec), 5);
    PackageFrame noAudioCodec = AudioFrame(data, 0, 0);
    EXPECT_EQ(Input(noAudioCodec), 5);
    // A refusal must leave no partial frame in the output, and the next accepted frame still gets
    // sequence 1.
    EXPECT_TRUE(sink.bytes.empty());

    EXPECT_EQ(Input(VideoFrame(data, 0, 0)), 0); // I: sequence 1
    EXPECT_EQ(Input(VideoFrame(data, 1, 0)), 0); // 2
    PackageFrame b = VideoFrame(data, 2, 0);
    // A sequence number given by the caller is used as it is, and the video counter goes on from
    // there: the next frame gets 101.
    b.nFrameSeq = 100;
    EXPECT_EQ(Input(b), 0);                             // 100
    EXPECT_EQ(Input(VideoFrame(data, 19, 0)), 0);       // 101
    EXPECT_EQ(Input(AudioFrame(data, 0, 14, 8000)), 0); // audio 1
    PackageFrame d = {};
    d.nStructSize = PACKAGE_FRAME_SIZE;
    d.pData = data.data();
    d.nDataLen = 10;
    d.nFrameType = PACKAGE_FRAME_DATA;
    // The header has one byte for the subtype, so 0x1234 appears there as 0x34.
    d.nFrameSubType = 0x1234;
    EXPECT_EQ(Input(d), 0); // audio-and-data counter: 2
    // MJPEG has a frame type of its own, 0xFB, but shares the video counter and gets 102.
    PackageFrame mjpeg = VideoFrame(data, 1, 0, 3);
    EXPECT_EQ(Input(mjpeg), 0);

    std::vector<JqvFrame> frames = Frames();
    ASSERT_EQ(frames.size(), 7u);
    // Each frame arrives in a single output call; the four refused inputs made none.
    EXPECT_EQ(sink.nCalls, 7);
    EXPECT_TRUE(sink.bAllRelative);
    // In input order. Video and the audio-and-data pair count separately, so the audio frame
    // starts at 1 although four video frames came before it.
    const struct {
        uint8_t byType, bySub;
        uint32_t nSeq;
    } expect[] = {{0xFD, 0, 1}, {0xFC, 0, 2},    {0xFE, 0, 100}, {0xFC, 1, 101},
                  {0xF0, 0, 1}, {0xF1, 0x34, 2}, {0xFB, 0, 102}};
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes& hd = frames[i].header;
        EXPECT_EQ(hd[4], expect[i].byType);
        EXPECT_EQ(hd[5], expect[i].bySub);
        EXPECT_EQ(hd[6], 1);
        EXPECT_EQ(Le32(&hd[8]), expect[i].nSeq);
        // Every frame carries the CRC-32 of its payload.
        ASSERT_TRUE(frames[i].items.count(0x88));
        // Bytes 1 to 4 of the 0x88 item hold the check, taken over the payload alone, without
        // header or extension.
        EXPECT_EQ(Le32(&frames[i].items[0x88][1]),
                  Kavro::Utils::crc32(frames[i].payload.data(), frames[i].payload.size()));
        EXPECT_EQ(frames[i].items[0x88][7], 2);
        EXPECT_EQ(frames[i].payload.size(), i == 5 ? 10u : 100u);
    }
    // Size and codec items on key frames (and MJPEG) only.
    EXPECT_TRUE(frames[0].items.count(0x80) && frames[0].items.count(0x81));
    EXPECT_FALSE(frames[1].items.count(0x80) || frames[1].items.count(0x81));
    EXPECT_TRUE(frames[3].items.count(0x81)); // subtype 19 counts as a key frame for the items
    EXPECT_TRUE(frames[6].items.count(0x81));
    // The last byte is the frame rate, 25.
    EXPECT_EQ(frames[0].items[0x81], (Bytes{0x81, 0, 8, 25}));
    EXPECT_EQ(frames[4].items[0x83], (Bytes{0x83, 1, 14, 2}));
    EXPECT_EQ(frames[5].ext.size(), 8u); // data frames: the check alone
}

// The codec item's one byte declares a rate only when it holds it and the
// rate is one pictures can be timed by; a damaged rate is declared as none.
TEST_F(JqvTest, CodecItemDeclaresOnlyAUsableRate)
{
    // 255 is the highest rate that fits the byte. 186392 is 0x2D818, so simply cutting it to its
    // low byte would declare 24, a believable but false rate; 0 is expected instead.
    const struct {
        int32_t nRate;
        uint8_t byDeclared;
    } cases[] = {{25, 25}, {255, 255}, {0, 0}, {256, 0}, {186392, 0}, {INT32_MIN, 0}};
    for (const auto& c : cases) {
        PackageFrame f = KeyFrame(data, 320, 240);
        f.nFrameRate = c.nRate;
        ASSERT_EQ(Input(f), 0);
    }
    std::vector<JqvFrame> frames = Frames();
    ASSERT_EQ(frames.size(), std::size(cases));
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(cases[i].nRate);
        ASSERT_TRUE(frames[i].items.count(0x81));
        EXPECT_EQ(frames[i].items[0x81][3], cases[i].byDeclared);
    }
}

TEST_F(JqvTest, PictureSizeScanModeAndAudioItems)
{
    // The short 0x80 item holds width and height in units of 8: 1920 / 8 = 240 and 1080 / 8 = 135.
    // 562 is not a multiple of 8, and 2048 / 8 = 256 does not fit a byte, so those pictures take
    // the 0x82 item with 16-bit sizes, such as 0x03E8 for 1000. The scan modes 0, 1 and 2 are
    // written as 2, 1 and 0.
    const struct {
        int nWidth, nHeight, nScan;
        Bytes item;
    } pictures[] = {
        {1920, 1080, 0, {0x80, 2, 240, 135}},
        {1000, 562, 1, {0x82, 1, 0, 0, 0xE8, 0x03, 0x32, 0x02}},
        {2048, 1536, 2, {0x82, 0, 0, 0, 0x00, 0x08, 0x00, 0x06}},
    };
    for (const auto& p : pictures) {
        PackageFrame f = KeyFrame(data, p.nWidth, p.nHeight);
        f.nScanMode = p.nScan;
        ASSERT_EQ(Input(f), 0);
    }
    // Without a bit rate the 4-byte 0x83 item is written, with one the 8-byte 0x8C item. Sample
    // rates are stored as codes, for instance 8 for 44100 and 9 for 48000; 96000 gets 0. Of the
    // bit rates, 32000 gives 2 and 64000 gives 0.
    const struct {
        int nRate, nBitRate;
        Bytes item;
    } audio[] = {
        {44100, 0, {0x83, 2, 26, 8}},
        {96000, 0, {0x83, 2, 26, 0}},
        {48000, 32000, {0x8C, 8, 2, 26, 9, 2, 0, 0}},
        {8000, 64000, {0x8C, 8, 2, 26, 2, 0, 0, 0}},
    };
    for (const auto& a : audio) {
        PackageFrame f = AudioFrame(data, 0, 26, a.nRate);
        f.nChannels = 2;
        f.nBitRate = a.nBitRate;
        ASSERT_EQ(Input(f), 0);
    }
    std::vector<JqvFrame> frames = Frames();
    ASSERT_EQ(frames.size(), 7u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // The item's first byte is its tag and serves as the map key. If the packer left the item
        // out, the lookup yields an empty vector and the comparison fails.
        EXPECT_EQ(frames[i].items[pictures[i].item[0]], pictures[i].item);
    }
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[3 + i].items[audio[i].item[0]], audio[i].item);
    }
}

TEST_F(JqvTest, OptionalItemsAndTheExtensionLimit)
{
    // Enough for the larger table, 16 records of 16 bytes; the first frame uses 6 of them.
    Bytes blocks(16 * 16, 0xB1);
    PackageFrame f = KeyFrame(data, 320, 240);
    f.nTag8BValue = 7;
    f.nTag92Value1 = 0x1234;
    f.nTag92Value2 = -2;
    f.nTag96Value1 = 3;
    f.nTag96Value2 = 4;
    f.bTag99Present = 1;
    f.nTag99Rows = 2;
    f.nTag99Cols = 3;
    f.pTag99Items = blocks.data();
    ASSERT_EQ(Input(f), 0);
    f.nTag99Rows = 4; // 16 records: 264 bytes, beyond the one-byte length
    f.nTag99Cols = 4;
    ASSERT_EQ(Input(f), 0);
    std::vector<JqvFrame> frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    const Bytes& t99 = frames[0].items[0x99];
    // Bytes 1 and 2 repeat the rows and columns, bytes 3 to 6 the picture size, and the records
    // start at byte 8.
    ASSERT_EQ(t99.size(), 8u + 6 * 16);
    EXPECT_EQ(t99[1], 2);
    EXPECT_EQ(t99[2], 3);
    EXPECT_EQ(Le16(&t99[3]), 320);
    EXPECT_EQ(Le16(&t99[5]), 240);
    EXPECT_EQ(t99[8], 0xB1);
    EXPECT_EQ(frames[0].items[0x8B], (Bytes{0x8B, 7, 0, 0}));
    // Both values are 16-bit, low byte first; -2 becomes FE FF.
    EXPECT_EQ(frames[0].items[0x92], (Bytes{0x92, 0, 0x34, 0x12, 0xFE, 0xFF, 0, 0}));
    EXPECT_EQ(frames[0].items[0x96], (Bytes{0x96, 3, 4, 0}));
    // Without the block table the items behind it are still written.
    EXPECT_FALSE(frames[1].items.count(0x99));
    EXPECT_TRUE(frames[1].items.count(0x8B) && frames[1].items.count(0x92) &&
                frames[1].items.count(0x96));
}

TEST_F(JqvTest, MillisecondsAndDateTime)
{
    PackageFrame f = VideoFrame(data, 0, 0); // time stamp 0, 25 fps: the clock follows the sequence
    f.nFrameSeq = 1;
    ASSERT_EQ(Input(f), 0);
    f.nFrameSubType = 1;
    f.nFrameSeq = 24;
    ASSERT_EQ(Input(f), 0);
    PackageFrame a = AudioFrame(data, 0, 14, 8000); // no time stamp: the last video milliseconds
    ASSERT_EQ(Input(a), 0);
    f.nFrameSeq = 0;
    f.nTimeStamp = 70001; // given time stamp: low 16 bits
    f.nUtcTime = 1600000000;
    ASSERT_EQ(Input(f), 0);
    PackageFrame zeroRate = KeyFrame(data, 320, 240);
    zeroRate.nFrameRate = 0; // a zero rate never divides
    ASSERT_EQ(Input(zeroRate), 0);

    std::vector<JqvFrame> frames = Frames();
    ASSERT_EQ(frames.size(), 5u);
    // Without a time stamp the milliseconds are sequence * 1000 / rate: 1 * 1000 / 25 = 40, and 24
    // * 1000 / 25 = 960 for the next frame.
    EXPECT_EQ(Le16(&frames[0].header[20]), 40);
    EXPECT_EQ(Le16(&frames[1].header[20]), 960);
    EXPECT_EQ(Le16(&frames[2].header[20]), 960);
    // 70001 - 65536 = 4465; the header field holds 16 bits and wraps about every 65.5 seconds.
    EXPECT_EQ(Le16(&frames[3].header[20]), 70001 % 65536);
    EXPECT_EQ(Le32(&frames[3].header[16]), Kavro::StreamPackage::PackDateTime(1600000000));
    EXPECT_EQ(Le16(&frames[4].header[20]), 0);
    // The frame with sequence 24 moved the clock one second past the start.
    uint32_t nFirst = Le32(&frames[0].header[16]), nSecond = Le32(&frames[1].header[16]);
    EXPECT_TRUE(nSecond != nFirst || (nSecond & 0x3F) == 0) << std::hex << nFirst << " " << nSecond;
}

// A stamped sound frame is dated by its own stamp, not by the last picture:
// a reader counts the 16-bit stamp's turns by the dates.
TEST_F(JqvTest, StampedSoundCarriesItsOwnDate)
{
    ASSERT_EQ(Input(VideoFrame(data, 0, 1000)), 0);
    // 61000 - 1000 is exactly 60 seconds, so the packed dates must lie one minute apart. 61000
    // still fits 16 bits, which keeps the stamp itself unwrapped.
    ASSERT_EQ(Input(AudioFrame(data, 61000, 14, 8000)), 0);
    ASSERT_EQ(Input(AudioFrame(data, 0, 14, 8000)), 0); // no stamp: the picture's date
    std::vector<JqvFrame> frames = Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Le16(&frames[1].header[20]), 61000);
    // Seconds within the hour of a packed date.
    auto secondOfHour = [](const JqvFrame& f) {
        // The low 6 bits are the seconds and the next 6 the minutes.
        const uint32_t n = Le32(&f.header[16]);
        return int((n >> 6) & 0x3F) * 60 + int(n & 0x3F);
    };
    // Adding 3600 before the remainder covers a run that crosses the hour: 30 - 3570 + 3600 = 60.
    EXPECT_EQ((secondOfHour(frames[1]) - secondOfHour(frames[0]) + 3600) % 3600, 60);
    EXPECT_EQ(Le32(&frames[2].header[16]), Le32(&frames[0].header[16]));
}

TEST_F(JqvTest, EncryptedRangesAndTheCallersBufferStaysClear)
{
    Bytes key(16);
    for (size_t i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(0x30 + i);
    // A second cipher with the packer's key works out the expected bytes independently of the
    // packer's choice of range.
    CAes aes;
    ASSERT_TRUE(aes.SetKey(key.data(), 16));
    EXPECT_EQ(PackageSetEncrypt(h, 1, key.data(), 16), 3);
    ASSERT_EQ(PackageSetEncrypt(h, 0, key.data(), 16), 0);

    Bytes big(70000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 13 + 5);
    // Only whole blocks of 16 bytes within the range are encrypted, counted from its offset. A
    // range of 40 bytes at offset 5 has two, so bytes 5 to 36 change; 69000 bytes hold 4312
    // blocks, which is 68992 bytes. A length beyond the payload is cut to what is there.
    const struct {
        const char* pName;
        size_t nPayload;
        uint16_t wOffset;
        uint32_t nLen;
        size_t nEncFrom, nEncTo; // bytes that must differ from the clear payload
    } cases[] = {
        {"18 bytes, all: the last 2 stay plain", 18, 0, 0xFFFFFFFF, 0, 16},
        {"range of 10 bytes: not encrypted", 100, 0, 10, 0, 0},
        {"offset 5, 40 bytes", 100, 5, 40, 5, 37},
        {"offset behind the payload", 100, 200, 40, 0, 0},
        {"a range of 64 KiB and more", 70000, 100, 69000, 100, 100 + 68992},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pName);
        // The same handle serves all cases, so the earlier frame has to go before the next one is
        // read.
        sink.bytes.clear();
        Bytes payload(big.begin(), big.begin() + long(c.nPayload));
        const Bytes before = payload;
        PackageFrame f = KeyFrame(payload, 320, 240);
        f.nEncryptOffset = c.wOffset;
        f.nEncryptLen = c.nLen;
        ASSERT_EQ(Input(f), 0);
        // Encryption must work on the packer's copy; the caller may still need its clear frame.
        EXPECT_EQ(payload, before);
        std::vector<JqvFrame> frames = Frames();
        ASSERT_EQ(frames.size(), 1u);
        const JqvFrame& fr = frames[0];
        ASSERT_EQ(fr.payload.size(), c.nPayload);
        Bytes expect = before;
        // A count of zero skips the cipher, which would refuse input shorter than a block, and the
        // payload is then expected unchanged.
        int n = int(c.nEncTo - c.nEncFrom);
        if (n > 0)
            ASSERT_TRUE(aes.Encrypt(before.data() + c.nEncFrom, n, expect.data() + c.nEncFrom, &n));
        EXPECT_TRUE(fr.payload == expect);
        // The 0x95 item tells a reader that the payload is encrypted, so it must be missing when
        // no block was.
        EXPECT_EQ(fr.items.count(0x95), c.nEncTo > c.nEncFrom ? 1u : 0u);
        if (fr.items.count(0x95)) {
            const Bytes& it = fr.items.at(0x95);
            EXPECT_EQ(it[1], 0);
            // The item repeats the range as the caller gave it, not the part actually encrypted:
            // for the 18-byte payload the length reads 0xFFFFFFFF, not 16.
            EXPECT_EQ(Le16(&it[2]), c.wOffset);
            EXPECT_EQ(Le32(&it[4]), c.nLen); // all 32 bits
        }
        // The check covers the payload as written, after encryption, so it can be verified without
        // the key.
        EXPECT_EQ(Le32(&fr.items.at(0x88)[1]),
                  Kavro::Utils::crc32(fr.payload.data(), fr.payload.size()));
    }

    // Data frames are never encrypted; a null key turns encryption off.
    sink.bytes.clear();
    PackageFrame d = {};
    d.nStructSize = PACKAGE_FRAME_SIZE;
    d.pData = big.data();
    d.nDataLen = 64;
    d.nFrameType = PACKAGE_FRAME_DATA;
    // Asks for encryption while the key is still set, so a clear payload here is due to the frame
    // type alone.
    d.nEncryptLen = 64;
    ASSERT_EQ(Input(d), 0);
    ASSERT_EQ(PackageSetEncrypt(h, 0, nullptr, 0), 0);
    // The empty buffer is a temporary that is gone after this statement; data pointer and length
    // are set to big before the frame is used.
    PackageFrame v = KeyFrame(Bytes(), 320, 240);
    v.pData = big.data();
    v.nDataLen = 64;
    v.nEncryptLen = 64;
    ASSERT_EQ(Input(v), 0);
    std::vector<JqvFrame> frames = Frames();
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& fr : frames) {
        EXPECT_TRUE(fr.payload == Bytes(big.begin(), big.begin() + 64));
        EXPECT_FALSE(fr.items.count(0x95));
    }
}

TEST(JqvPacketTest, WritesIntoTheCallersPacketWhenItHoldsTheFrame)
{
    StreamSink sink;
    PackageCreateParam param = {};
    param.pUserData = &sink;
    param.pfnOutput = &StreamSink::Callback;
    CJqvPacket packer(PACKAGE_TYPE_JQV, &param);
    Bytes data(200, 0x42);
    PackageFrame f = VideoFrame(data, 0, 0);
    // 200 payload bytes with 32 of header and trailer cannot fit 100. The call must be refused
    // before any output is made or a sequence number is taken.
    Kavro::Memory::CPacket small(100);
    EXPECT_EQ(packer.InputFramePacket(&f, small), 3);
    EXPECT_EQ(sink.nCalls, 0);
    Kavro::Memory::CPacket packet(1000);
    ASSERT_EQ(packer.InputFramePacket(&f, packet), 0);
    ASSERT_EQ(sink.nCalls, 1);
    // The packet's size is set to the frame's length, not left at the 1000 bytes it was made with,
    // and it holds the same bytes the callback received.
    ASSERT_EQ(packet.size(), sink.bytes.size());
    EXPECT_EQ(0, memcmp(packet.getBuffer(), sink.bytes.data(), packet.size()));
    std::vector<JqvFrame> frames = ReadFrames(sink.bytes);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(Le32(&frames[0].header[8]), 1u); // the refused frame used no number
    EXPECT_TRUE(frames[0].payload == data);

    const PackageCodecEntry* pList = nullptr;
    int n = 0;
    ASSERT_EQ(packer.GetCodecList(0, &pList, &n), 0);
    ASSERT_EQ(n, 6);
    EXPECT_EQ(pList[0].nCodec, 4);
    ASSERT_EQ(packer.GetEncodeTypeList(1, &pList, &n), 0);
    ASSERT_EQ(n, 5);
    EXPECT_EQ(pList[0].nCodec, 28);
    EXPECT_EQ(packer.GetCodecList(2, &pList, &n), 3);
}

namespace {
// A fixed date for the frames below: outputs made a second apart compare equal.
const uint32_t kFixedDate = 1700000000;

// The payload of the only frame written after one input.
Bytes PayloadAfterKey(const Bytes& key, int nKeyLen, int* pnSetResult)
{
    StreamSink sink;
    PackageCreateParam param = {};
    param.pUserData = &sink;
    param.pfnOutput = &StreamSink::Callback;
    CJqvPacket packer(PACKAGE_TYPE_JQV, &param);
    *pnSetResult = packer.SetEncrypt(0, key.data(), nKeyLen);
    // 64 bytes are four whole blocks, so with a key in force the entire payload is encrypted and
    // no plain tail remains.
    Bytes data(64, 0x42);
    PackageFrame f = VideoFrame(data, 0, 0);
    f.nEncryptLen = 64;
    f.nUtcTime = kFixedDate;
    packer.InputFrame(&f, 0);
    // Returns the whole output with header, items and trailer, so comparing two results also shows
    // a difference in the items or the date.
    return sink.bytes;
}
} // namespace

// A key of a length AES cannot take is refused at the call, and an earlier
// key keeps encrypting; no frame goes out plain under a refused key.
TEST(JqvPacketTest, KeyOfALengthAesCannotTakeIsRefused)
{
    // Long enough for the longest length tried below, 100, so each call passes a pointer to that
    // many real bytes.
    Bytes key(128);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(i + 1);
    int nResult = -1;
    // Length 0 means no encryption and is accepted, unlike the other wrong lengths. This output is
    // the reference for the refused keys.
    const Bytes plain = PayloadAfterKey(key, 0, &nResult);
    ASSERT_EQ(nResult, 0);
    // Two separate packers must give identical bytes, otherwise the comparisons below would prove
    // nothing.
    ASSERT_EQ(plain, PayloadAfterKey(key, 0, &nResult)); // the same frame twice
    for (int nLen : {1, 3, 15, 17, 31, 33, 64, 100}) {
        SCOPED_TRACE(nLen);
        // No earlier key exists in this packer, so after the refusal the frame goes out as if no
        // key had been set.
        EXPECT_EQ(PayloadAfterKey(key, nLen, &nResult), plain);
        EXPECT_EQ(nResult, PACKAGE_ERR_ARGUMENT);
    }
    for (int nLen : {16, 24, 32}) {
        SCOPED_TRACE(nLen);
        EXPECT_NE(PayloadAfterKey(key, nLen, &nResult), plain);
        EXPECT_EQ(nResult, 0);
    }

    // Refused after a good key: the good key stays in force.
    StreamSink sink;
    PackageCreateParam param = {};
    param.pUserData = &sink;
    param.pfnOutput = &StreamSink::Callback;
    CJqvPacket packer(PACKAGE_TYPE_JQV, &param);
    ASSERT_EQ(packer.SetEncrypt(0, key.data(), 16), 0);
    EXPECT_EQ(packer.SetEncrypt(0, key.data(), 17), PACKAGE_ERR_ARGUMENT);
    Bytes data(64, 0x42);
    PackageFrame f = VideoFrame(data, 0, 0);
    f.nEncryptLen = 64;
    f.nUtcTime = kFixedDate;
    ASSERT_EQ(packer.InputFrame(&f, 0), 0);
    int nGood = -1;
    // The expected output comes from a fresh packer that was given the 16-byte key alone, so any
    // trace of the refused 17-byte key would show.
    EXPECT_EQ(sink.bytes, PayloadAfterKey(key, 16, &nGood));

    // Through the plain-function interface too.
    PackageHandle h = PackageCreate(PACKAGE_TYPE_JQV, &param);
    ASSERT_NE(h, nullptr);
    for (int nLen : {1, 3, 15, 17, 31, 33, 64, 100})
        EXPECT_NE(PackageSetEncrypt(h, 0, key.data(), nLen), 0) << nLen;
    EXPECT_EQ(PackageSetEncrypt(h, 0, key.data(), 24), 0);
    PackageDestroy(h);
}
