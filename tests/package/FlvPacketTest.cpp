// The FLV packer's tags read back: times, sequence headers, the end of a file
// and the header rewrite, the stream flavour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "PackageTestUtil.h"

using namespace PackageTest;

namespace {

struct FlvTag {
    int nType;
    uint32_t nTime; // with the extension byte
    std::vector<uint8_t> data;
};

// The tags after the 13-byte head; false when a tag or its back pointer is wrong.
bool ReadTags(const std::vector<uint8_t>& flv, std::vector<FlvTag>* pTags)
{
    if (flv.size() < 13 || memcmp(flv.data(), "FLV", 3) != 0)
        return false;
    size_t pos = 13;
    while (pos < flv.size()) {
        if (pos + 11 > flv.size())
            return false;
        const uint8_t* p = flv.data() + pos;
        size_t nSize = size_t(p[1]) << 16 | size_t(p[2]) << 8 | p[3];
        if (pos + 11 + nSize + 4 > flv.size())
            return false;
        FlvTag tag;
        tag.nType = p[0];
        tag.nTime = uint32_t(p[7]) << 24 | uint32_t(p[4]) << 16 | uint32_t(p[5]) << 8 | p[6];
        tag.data.assign(p + 11, p + 11 + nSize);
        const uint8_t* b = p + 11 + nSize;
        if ((uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]) !=
            11 + nSize)
            return false;
        pTags->push_back(tag);
        pos += 11 + nSize + 4;
    }
    return true;
}

struct Flv {
    Sink sink;
    PackageHandle h = nullptr;
    explicit Flv(int nType = PACKAGE_TYPE_FLV)
    {
        PackageCreateParam param = sink.Param();
        h = PackageCreate(nType, &param);
        PackageOpen(h, nullptr);
    }
    ~Flv() { PackageDestroy(h); }
    int Put(const PackageFrame& f) { return PackageInputFrame(h, &f); }
};

// An onMetaData number by its key.
double MetaValue(const FlvTag& script, const std::string& key)
{
    const size_t nKey = key.size();
    for (size_t i = 0; i + nKey + 9 <= script.data.size(); ++i) {
        if (memcmp(script.data.data() + i, key.data(), nKey) != 0)
            continue;
        uint64_t n = 0;
        for (int k = 0; k < 8; ++k)
            n = n << 8 | script.data[i + nKey + 1 + size_t(k)];
        double d;
        memcpy(&d, &n, 8);
        return d;
    }
    return -1;
}

double MetaDuration(const FlvTag& script)
{
    return MetaValue(script, "duration");
}

} // namespace

// A stated rate of 29 (30000/1001 cut to a whole number) gives way to the
// rate the pictures' stamps keep, fraction and all.
TEST(FlvPacketTest, MetaDataFrameRateKeepsItsFraction)
{
    Flv flv;
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 8);
    std::vector<uint8_t> p = NalFrame({0x41}, 8);
    for (int i = 0; i < 30; ++i) {
        PackageFrame f = VideoFrame(i == 0 ? key : p, i == 0 ? 0 : 1, uint32_t(i * 1001 / 30));
        f.nFrameRate = 29;
        f.nTimeFlags = PACKAGE_TIME_PTS;
        f.nPts = 900000 + int64_t(i) * 3003;
        ASSERT_EQ(flv.Put(f), 0);
    }
    ASSERT_EQ(PackageFinish(flv.h, 0), 0);
    std::vector<FlvTag> tags;
    ASSERT_TRUE(ReadTags(flv.sink.bytes, &tags));
    ASSERT_EQ(tags[0].nType, 18);
    EXPECT_NEAR(MetaValue(tags[0], "framerate"), 30000.0 / 1001.0, 1e-9);
}

// Without a frame rate the frames' own times are used, and times past 24 bits
// (4.66 hours) keep their high byte.
TEST(FlvPacketTest, FrameRateZeroUsesFrameTimesBeyond24Bits)
{
    Flv flv;
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 8);
    std::vector<uint8_t> p = NalFrame({0x41}, 8);
    const uint32_t kFive = 5 * 3600 * 1000; // 18,000,000 ms > 2^24
    const uint32_t times[] = {1000, 1040, 1000 + kFive, 1000 + kFive + 40};
    for (size_t i = 0; i < 4; ++i) {
        PackageFrame f = VideoFrame(i == 0 ? key : p, i == 0 ? 0 : 1, times[i]);
        f.nFrameRate = 0;
        ASSERT_EQ(flv.Put(f), 0);
    }
    ASSERT_EQ(PackageFinish(flv.h, 0), 0);
    std::vector<FlvTag> tags;
    ASSERT_TRUE(ReadTags(flv.sink.bytes, &tags));
    std::vector<uint32_t> videoTimes;
    for (const auto& t : tags)
        if (t.nType == 9 && t.data[1] == 1)
            videoTimes.push_back(t.nTime);
    EXPECT_EQ(videoTimes, (std::vector<uint32_t>{0, 40, kFive, kFive + 40}));
    ASSERT_EQ(tags[0].nType, 18);
    EXPECT_NEAR(MetaDuration(tags[0]), (kFive + 40) / 1000.0, 0.1);
}

// With a frame rate, tags count frames whatever the time stamps say.
TEST(FlvPacketTest, FrameRateTimesTheVideoTags)
{
    Flv flv;
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 8);
    for (int i = 0; i < 3; ++i) {
        PackageFrame f = VideoFrame(key, i == 0 ? 0 : 1, 7);
        ASSERT_EQ(flv.Put(f), 0);
    }
    std::vector<FlvTag> tags;
    ASSERT_TRUE(ReadTags(flv.sink.bytes, &tags));
    ASSERT_EQ(tags.size(), 5u); // script, sequence header, three frames
    EXPECT_EQ(tags[1].data[1], 0);
    EXPECT_EQ(tags[2].nTime, 0u);
    EXPECT_EQ(tags[3].nTime, 40u);
    EXPECT_EQ(tags[4].nTime, 80u);
    EXPECT_EQ(tags[2].data[0], 0x17);
    EXPECT_EQ(tags[3].data[0], 0x27);
    // Start codes became 4-byte lengths: SPS, PPS and slice of 9 bytes each.
    EXPECT_EQ(tags[2].data.size(), 5u + 3 * 13);
}

// Each PCM tag is timed by the bytes before it.
TEST(FlvPacketTest, PcmTagsCarryTheirOwnTimes)
{
    Flv flv;
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 8);
    ASSERT_EQ(flv.Put(VideoFrame(key, 0, 0)), 0);
    std::vector<uint8_t> pcm(2200, 0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(flv.Put(AudioFrame(pcm, 0, 16, 11000)), 0);
    // Sound later than the last picture waits for the pictures, or the end.
    ASSERT_EQ(PackageFinish(flv.h, 0), 0);
    std::vector<FlvTag> tags;
    ASSERT_TRUE(ReadTags(flv.sink.bytes, &tags));
    std::vector<uint32_t> times;
    for (const auto& t : tags)
        if (t.nType == 8) {
            times.push_back(t.nTime);
            EXPECT_EQ(t.data[0], 0x36); // PCM, 11 kHz, 16-bit, mono
        }
    EXPECT_EQ(times, (std::vector<uint32_t>{0, 100, 200}));
}

// An AAC frame holding two ADTS frames gives two tags after the sequence
// header, timed by the samples; the AudioSpecificConfig comes from the header.
TEST(FlvPacketTest, AacSequenceHeaderAndTagPerAdtsFrame)
{
    Flv flv;
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 8);
    ASSERT_EQ(flv.Put(VideoFrame(key, 0, 0)), 0);
    std::vector<uint8_t> two = AdtsFrames(2, 100);
    ASSERT_EQ(flv.Put(AudioFrame(two, 0, 26, 48000)), 0);
    ASSERT_EQ(flv.Put(AudioFrame(two, 0, 26, 48000)), 0);
    ASSERT_EQ(PackageFinish(flv.h, 0), 0);
    std::vector<FlvTag> tags;
    ASSERT_TRUE(ReadTags(flv.sink.bytes, &tags));
    std::vector<FlvTag> audio;
    for (const auto& t : tags)
        if (t.nType == 8)
            audio.push_back(t);
    ASSERT_EQ(audio.size(), 5u);
    EXPECT_EQ(audio[0].data, (std::vector<uint8_t>{0xAF, 0x00, 0x11, 0x88})); // LC, 48 kHz, mono
    const uint32_t expect[] = {0, 21, 42, 64}; // 1024 samples at 48 kHz each
    for (size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(audio[i].nTime, expect[i - 1]) << i;
        EXPECT_EQ(audio[i].data.size(), 2u + 93);
        EXPECT_EQ(audio[i].data[1], 1);
    }
}

// The AVC sequence header carries the first picture's sets whole, however
// long (an SPS with a long picture-order cycle runs to a few kilobytes).
TEST(FlvPacketTest, SequenceHeaderKeepsLongParameterSets)
{
    for (size_t nBody : {size_t(8), size_t(2100)}) {
        SCOPED_TRACE(nBody);
        Flv flv;
        std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, nBody);
        ASSERT_EQ(flv.Put(VideoFrame(key, 0, 0)), 0);
        std::vector<FlvTag> tags;
        ASSERT_TRUE(ReadTags(flv.sink.bytes, &tags));
        auto header = std::find_if(tags.begin(), tags.end(), [](const FlvTag& t) {
            return t.nType == 9 && t.data.size() > 5 && t.data[1] == 0;
        });
        ASSERT_NE(header, tags.end());
        const std::vector<uint8_t>& d = header->data;
        const size_t nUnit = nBody + 1;
        ASSERT_EQ(d.size(), 5 + 6 + 2 + nUnit + 1 + 2 + nUnit);
        EXPECT_EQ(d[10], 0xE1);
        EXPECT_EQ(size_t(d[11]) << 8 | d[12], nUnit);
        EXPECT_EQ(std::vector<uint8_t>(d.begin() + 13, d.begin() + 13 + long(nUnit)),
                  std::vector<uint8_t>(key.begin() + 4, key.begin() + 4 + long(nUnit)));
        const size_t nPps = 13 + nUnit;
        EXPECT_EQ(d[nPps], 1);
        EXPECT_EQ(size_t(d[nPps + 1]) << 8 | d[nPps + 2], nUnit);
        EXPECT_EQ(d[nPps + 3], 0x68);
    }
}

// The file ends with an end-of-sequence tag and its head is written again at
// position 0 with the final flags; the stream is written once with flags 5.
TEST(FlvPacketTest, FileEndAndStreamFlavour)
{
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 8);
    {
        Flv flv;
        ASSERT_EQ(flv.Put(VideoFrame(key, 0, 0)), 0);
        ASSERT_EQ(flv.Put(VideoFrame(key, 1, 0)), 0);
        size_t nHead = flv.sink.calls[0].nDataLen;
        ASSERT_EQ(PackageFinish(flv.h, 0), 0);
        EXPECT_EQ(flv.sink.bytes[4], 1); // video only
        const PackageOutputData& last = flv.sink.calls.back();
        EXPECT_EQ(last.nPosition64, 0u);
        std::vector<FlvTag> tags;
        ASSERT_TRUE(ReadTags(flv.sink.bytes, &tags));
        EXPECT_EQ(last.nDataLen, 13 + 11 + tags[0].data.size() + 4);
        EXPECT_LT(last.nDataLen, nHead);
        EXPECT_EQ(tags.back().nType, 9);
        EXPECT_EQ(tags.back().data, (std::vector<uint8_t>{0x17, 0x02, 0, 0, 0}));
        EXPECT_EQ(tags.back().nTime, 80u);
        EXPECT_DOUBLE_EQ(MetaDuration(tags[0]), 0.08);
    }
    {
        Flv flv(PACKAGE_TYPE_FLV_STREAM);
        ASSERT_EQ(flv.Put(VideoFrame(key, 0, 0)), 0);
        ASSERT_EQ(PackageFinish(flv.h, 0), 0);
        EXPECT_EQ(flv.sink.bytes[4], 5);
        // Written once, front to back: nothing goes back to the head.
        uint64_t nAt = 0;
        for (const PackageOutputData& call : flv.sink.calls) {
            EXPECT_EQ(call.nPosition64, nAt);
            nAt += call.nDataLen;
        }
    }
}

// Frames before the first key frame are refused; the file starts with it.
TEST(FlvPacketTest, OutputStartsAtTheFirstKeyFrame)
{
    Flv flv;
    std::vector<uint8_t> p = NalFrame({0x41}, 8);
    EXPECT_EQ(flv.Put(VideoFrame(p, 1, 0)), PACKAGE_ERR_FRAME);
    EXPECT_TRUE(flv.sink.calls.empty());
    PackageFrame mpeg4 = VideoFrame(p, 0, 0, 1);
    EXPECT_EQ(flv.Put(mpeg4), PACKAGE_ERR_FRAME);
    std::vector<uint8_t> pcm(100, 0);
    EXPECT_EQ(flv.Put(AudioFrame(pcm, 0, 16, 8000)), PACKAGE_ERR_FRAME); // no FLV rate
}

// A tag states its size in 24 bits: a video frame larger than that is
// refused (not wrapped into a small size), the file around it stays whole,
// and a first frame refused this way leaves no header behind.
TEST(FlvPacketTest, FrameLargerThanATagCanStateIsRefused)
{
    const size_t kHuge = size_t(1) << 24; // payload bytes of the slice
    std::vector<uint8_t> huge = NalFrame({0x67, 0x68, 0x65}, 8);
    huge.insert(huge.end(), kHuge, 0x5A);
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 8);
    std::vector<uint8_t> p = NalFrame({0x41}, 8);

    Flv first;
    EXPECT_EQ(first.Put(VideoFrame(huge, 0, 0)), PACKAGE_ERR_FRAME);
    EXPECT_TRUE(first.sink.bytes.empty());
    EXPECT_EQ(first.Put(VideoFrame(key, 0, 0)), 0);
    ASSERT_EQ(PackageFinish(first.h, 0), 0);
    std::vector<FlvTag> tags;
    EXPECT_TRUE(ReadTags(first.sink.bytes, &tags));

    Flv later;
    ASSERT_EQ(later.Put(VideoFrame(key, 0, 0)), 0);
    EXPECT_EQ(later.Put(VideoFrame(huge, 0, 40)), PACKAGE_ERR_FRAME);
    ASSERT_EQ(later.Put(VideoFrame(p, 1, 80)), 0);
    ASSERT_EQ(PackageFinish(later.h, 0), 0);
    tags.clear();
    ASSERT_TRUE(ReadTags(later.sink.bytes, &tags));
    size_t nFrames = 0;
    for (const auto& t : tags)
        nFrames += t.nType == 9 && t.data[1] == 1 ? 1 : 0;
    EXPECT_EQ(nFrames, 2u);

    // Just below the limit still goes in whole.
    std::vector<uint8_t> largest = NalFrame({0x65}, 8);
    largest.resize(0xFFFFFF - 5 - 1, 0x5A); // one start code of 4 becomes a length of 4
    Flv fits;
    ASSERT_EQ(fits.Put(VideoFrame(largest, 0, 0)), 0);
    tags.clear();
    ASSERT_TRUE(ReadTags(fits.sink.bytes, &tags));
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(tags[2].data.size(), size_t(0xFFFFFF) - 1);
}

namespace {

PackageFrame StampedPicture(const std::vector<uint8_t>& data, int nSubType, int64_t nPts)
{
    PackageFrame f = VideoFrame(data, nSubType, 0);
    f.nFrameRate = 25;
    f.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
    f.nPts = f.nDts = nPts;
    return f;
}

bool IsPicture(const FlvTag& t)
{
    return t.nType == 9 && t.data.size() > 1 && t.data[1] == 1;
}

struct LeadCase {
    const char* name;
    bool bSound;
    int64_t nSound;       // its start, 90 kHz from the first picture
    uint32_t nFirstPicture; // ms, as written
    uint32_t nFirstSound;
};

} // namespace

// Readers give sound some way behind the pictures it goes with. Stamped sound
// that starts before the first picture starts the file's time line, and its
// tags go ahead of the pictures due after them; the first picture is still a
// key frame with the sequence header before it, and every picture keeps its
// step.
TEST(FlvPacketTest, StampedSoundBeforeTheFirstPictureGoesAheadOfIt)
{
    const LeadCase cases[] = {
        {"sound 400 ms before the pictures", true, -36000, 400, 0},
        {"sound 100 ms after the first picture", true, 9000, 0, 100},
        {"no sound", false, 0, 0, 0},
    };
    const int64_t nBase = 900000, kPicture = 3600, kSoundFrame = 1920; // 1024 at 48 kHz
    const int kPictures = 20, kPicturesFirst = 12, kSoundFrames = 30;
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 8), p = NalFrame({0x41}, 8);
    std::vector<uint8_t> adts = AdtsFrames(1, 30);
    for (const LeadCase& c : cases) {
        for (int nType : {PACKAGE_TYPE_FLV, PACKAGE_TYPE_FLV_STREAM}) {
            SCOPED_TRACE(std::string(c.name) + ", type " + std::to_string(nType));
            Flv flv(nType);
            auto putPictures = [&](int nFrom, int nTo) {
                for (int i = nFrom; i < nTo; ++i)
                    ASSERT_EQ(flv.Put(StampedPicture(i == 0 ? key : p, i == 0 ? 0 : 1,
                                                     nBase + i * kPicture)),
                              0);
            };
            putPictures(0, kPicturesFirst);
            for (int i = 0; c.bSound && i < kSoundFrames; ++i) {
                PackageFrame a = AudioFrame(adts, 0);
                a.nTimeFlags = PACKAGE_TIME_PTS;
                a.nPts = nBase + c.nSound + i * kSoundFrame;
                ASSERT_EQ(flv.Put(a), 0);
            }
            putPictures(kPicturesFirst, kPictures);
            ASSERT_EQ(PackageFinish(flv.h, 0), 0);

            std::vector<FlvTag> tags;
            ASSERT_TRUE(ReadTags(flv.sink.bytes, &tags));
            ASSERT_FALSE(tags.empty());
            EXPECT_EQ(tags[0].nType, 18);
            std::vector<uint32_t> pictures, sounds;
            size_t nSequenceHeader = tags.size(), nFirstPicture = tags.size();
            for (size_t i = 0; i < tags.size(); ++i) {
                const FlvTag& t = tags[i];
                if (t.nType == 9 && t.data.size() > 1 && t.data[1] == 0)
                    nSequenceHeader = std::min(nSequenceHeader, i);
                if (IsPicture(t)) {
                    if (pictures.empty()) {
                        nFirstPicture = i;
                        EXPECT_EQ(t.data[0], 0x17) << "a key frame";
                    }
                    pictures.push_back(t.nTime);
                }
                if (t.nType == 8 && t.data.size() > 1 && t.data[1] == 1)
                    sounds.push_back(t.nTime);
            }
            EXPECT_LT(nSequenceHeader, nFirstPicture);
            ASSERT_EQ(pictures.size(), size_t(kPictures));
            for (int i = 0; i < kPictures; ++i)
                EXPECT_EQ(pictures[size_t(i)], c.nFirstPicture + 40u * uint32_t(i)) << i;
            ASSERT_EQ(sounds.size(), c.bSound ? size_t(kSoundFrames) : 0u);
            if (!c.bSound)
                continue;
            EXPECT_EQ(sounds[0], c.nFirstSound);
            // Every sound tag due before the first picture comes ahead of it.
            for (size_t i = 1; i < nFirstPicture; ++i)
                EXPECT_TRUE(tags[i].nType != 8 || tags[i].nTime < pictures[0]) << "tag " << i;
            size_t nAhead = 0;
            for (size_t i = 0; i < nFirstPicture; ++i)
                nAhead += tags[i].nType == 8 && tags[i].data[1] == 1 ? 1 : 0;
            size_t nDue = 0;
            for (uint32_t t : sounds)
                nDue += t < pictures[0] ? 1 : 0;
            EXPECT_EQ(nAhead, nDue);
        }
    }
}

// Pictures are not held for sound without bound: once they span two seconds
// they are written, from a time line that starts at the first of them; a
// picture without a stamp sends the held ones out ahead of it.
TEST(FlvPacketTest, HeldPicturesGoOutWhenTheyCannotWait)
{
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 8), p = NalFrame({0x41}, 8);
    auto pictureTimes = [](const Flv& flv) {
        std::vector<FlvTag> tags;
        std::vector<uint32_t> times;
        EXPECT_TRUE(ReadTags(flv.sink.bytes, &tags));
        for (const FlvTag& t : tags)
            if (IsPicture(t))
                times.push_back(t.nTime);
        return times;
    };
    {
        Flv flv(PACKAGE_TYPE_FLV_STREAM);
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(flv.Put(StampedPicture(i == 0 ? key : p, i == 0 ? 0 : 1, 900000 + i * 3600)),
                      0);
        const std::vector<uint32_t> times = pictureTimes(flv);
        ASSERT_GE(times.size(), 50u);
        for (size_t i = 0; i < times.size(); ++i)
            EXPECT_EQ(times[i], 40 * i);
    }
    {
        Flv flv(PACKAGE_TYPE_FLV_STREAM);
        ASSERT_EQ(flv.Put(StampedPicture(key, 0, 900000)), 0);
        ASSERT_EQ(flv.Put(StampedPicture(p, 1, 903600)), 0);
        PackageFrame unstamped = VideoFrame(p, 1, 0);
        unstamped.nFrameRate = 25;
        ASSERT_EQ(flv.Put(unstamped), 0);
        const std::vector<uint32_t> times = pictureTimes(flv);
        ASSERT_EQ(times.size(), 3u);
        EXPECT_EQ(times[0], 0u);
        EXPECT_EQ(times[1], 40u);
        EXPECT_GE(times[2], 40u);
    }
}

// onMetaData's duration runs to the later end of the pictures and the sound,
// whether the tags are timed by the stated rate and the samples, or by the
// frames' stamps.
TEST(FlvPacketTest, DurationIsTheLaterEndOfPicturesAndSound)
{
    const struct {
        const char* name;
        int nPictures;   // at 25 a second
        bool bStamped;   // pictures and AAC with their own clocks
        int nEncodeType; // 26: AAC frames of 1024 at 48 kHz; 16: 0.1 s of PCM each
        int nSoundFrames;
        double dExpect;
    } cases[] = {
        {"AAC past the last picture", 998, false, 26, 1877, 1877 * 1024 / 48000.0},
        {"stamped AAC past the last picture", 100, true, 26, 193, 4.096 + 1024 / 48000.0},
        {"PCM past the last picture", 10, false, 16, 5, 0.5},
        {"sound that ends first", 10, false, 26, 1, 0.4},
        {"stamped sound that ends first", 10, true, 26, 1, 0.4},
    };
    std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 8), p = NalFrame({0x41}, 8);
    std::vector<uint8_t> adts = AdtsFrames(1, 30);
    std::vector<uint8_t> pcm(2200, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Flv flv;
        for (int i = 0; i < c.nPictures; ++i) {
            const std::vector<uint8_t>& data = i == 0 ? key : p;
            ASSERT_EQ(flv.Put(c.bStamped ? StampedPicture(data, i == 0 ? 0 : 1, 90000 + i * 3600)
                                         : VideoFrame(data, i == 0 ? 0 : 1, 0)),
                      0);
        }
        for (int i = 0; i < c.nSoundFrames; ++i) {
            PackageFrame a = c.nEncodeType == 26 ? AudioFrame(adts, 0, 26, 48000)
                                                 : AudioFrame(pcm, 0, 16, 11000);
            if (c.bStamped) {
                a.nTimeFlags = PACKAGE_TIME_PTS;
                a.nPts = 90000 + i * 1920;
            }
            ASSERT_EQ(flv.Put(a), 0);
        }
        ASSERT_EQ(PackageFinish(flv.h, 0), 0);
        std::vector<FlvTag> tags;
        ASSERT_TRUE(ReadTags(flv.sink.bytes, &tags));
        ASSERT_EQ(tags[0].nType, 18);
        EXPECT_NEAR(MetaDuration(tags[0]), c.dExpect, 0.0005);
    }
}
