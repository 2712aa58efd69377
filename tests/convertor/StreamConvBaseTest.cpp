// The converter base against a recording fake packer: FrameInfo to
// PackageFrame, the AAC path with its ADTS splitting, and output routing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <memory>
#include <vector>

#include "ConvTestSupport.h"
#include "common/TempDir.h"
#include "convertor/G711.h"
#include "convertor/StreamConvBase.h"
#include "package/Package.h"

using namespace Kavro::StreamConvertor;
using ConvTest::AudioFrame;
using Kavro::StreamPackage::CPackage;

namespace {

struct Recorded {
    PackageFrame frame;
    std::vector<uint8_t> data;
};

struct Record {
    std::vector<Recorded> frames;
    int nOpens = 0, nFinishes = 0;
};

// Records every frame; each input emits the frame's bytes at the next output
// position, and Finish rewrites the first 4 bytes with "HEAD".
class FakePacker : public CPackage {
public:
    FakePacker(const PackageCreateParam& param, Record* pRecord)
        : CPackage(99, &param), m_pRecord(pRecord)
    {
    }
    int Open() override
    {
        ++m_pRecord->nOpens;
        return 0;
    }
    int Close() override { return 0; }
    int Start(const PackageStreamInfo*, int) override { return 0; }
    int InputFrame(const PackageFrame* pFrame, int) override
    {
        m_pRecord->frames.push_back(
            {*pFrame, std::vector<uint8_t>(pFrame->pData, pFrame->pData + pFrame->nDataLen)});
        m_nPosition += Emit(pFrame->pData, pFrame->nDataLen, m_nPosition);
        return 0;
    }
    int Finish(int, int) override
    {
        ++m_pRecord->nFinishes;
        Emit(reinterpret_cast<const uint8_t*>("HEAD"), 4, 0);
        return 0;
    }
    bool IsFrameSupported(const PackageFrame*) override { return true; }
    int GetCodecList(int, const PackageCodecEntry**, int*) override { return 0; }
    int GetEncodeTypeList(int, const PackageCodecEntry**, int*) override { return 0; }

private:
    Record* m_pRecord;
    uint64_t m_nPosition = 0;
};

// A converter over the base: video and audio copied, PCM and G.711 audio
// through the AAC path with the sample rate added to each ADTS frame.
class TestConv : public CStreamConvBase {
public:
    TestConv(int nCode, OutputKind kind, bool bKeepStatus, Record* pRecord, int nBlock = 2048)
        : CStreamConvBase(nCode, kind, bKeepStatus), m_nBlock(nBlock)
    {
        AdoptPacker(new FakePacker(MakeCreateParam(false), pRecord));
    }
    using CStreamConvBase::DrainDecodeTimes;
    using CStreamConvBase::SetHoldEarlyAudio;
    using CStreamConvBase::SetKeepLeadingAudio;
    int Convert(uint8_t*, int*, FrameInfo* pFrame) override
    {
        PackageFrame package;
        if (!FillPackageFrame(*pFrame, &package))
            return SC_CONVERT_OK;
        if (pFrame->nFrameType == PACKAGE_FRAME_AUDIO)
            FillAudioFormat(&package, *pFrame);
        if (pFrame->nFrameType == PACKAGE_FRAME_AUDIO && pFrame->nEncodeType != 26) {
            int nRate = pFrame->nSampleRate;
            ConvertAudioToAAC(*pFrame, m_nBlock, 0,
                              [nRate](PackageFrame* p) { p->nSamplesPerSec = nRate; });
            return GetStatus();
        }
        InputFrame(package);
        return GetStatus();
    }

private:
    int m_nBlock;
};

// nEncodeType 1 (MPEG-4 Visual) passes any bytes: H.264 and H.265 pictures
// wait for their parameter sets.
FrameInfo VideoFrame(std::vector<uint8_t>& body, int nSubType, int nEncodeType = 4)
{
    FrameInfo f;
    memset(&f, 0, sizeof(f));
    f.nFrameType = 1;
    f.nFrameSubType = nSubType;
    f.nEncodeType = nEncodeType;
    f.pFrameBody = body.data();
    f.nFrameBodyLen = int32_t(body.size());
    f.nTimeStamp = 1234;
    f.nWidth = 352;
    return f;
}

std::vector<uint8_t> Adts(int nLen, uint8_t nFill)
{
    std::vector<uint8_t> f(size_t(nLen), nFill);
    f[0] = 0xFF;
    f[1] = 0xF1;
    f[2] = 0x50;
    f[3] = uint8_t(0x80 | ((nLen >> 11) & 3));
    f[4] = uint8_t(nLen >> 3);
    f[5] = uint8_t(((nLen & 7) << 5) | 0x1F);
    f[6] = 0xFC;
    return f;
}

std::vector<std::vector<uint8_t>> Split(const std::vector<uint8_t>& run)
{
    std::vector<std::vector<uint8_t>> frames;
    CStreamConvBase::SplitAdts(run.data(), int(run.size()),
                               [&](const uint8_t* p, int n) { frames.emplace_back(p, p + n); });
    return frames;
}

} // namespace

TEST(StreamConvBaseTest, FillPackageFrameCopiesPayloadAndMapsVideoSubtypes)
{
    std::vector<uint8_t> body = {1, 2, 3};
    const struct {
        int nIn, nOut;
    } subtypes[] = {{0, 0}, {18, 0}, {20, 0}, {1, 1}, {19, 1}, {2, 2}, {8, 8}};
    for (const auto& s : subtypes) {
        FrameInfo f = VideoFrame(body, s.nIn);
        PackageFrame p;
        memset(&p, 0xAB, sizeof(p));
        ASSERT_TRUE(CStreamConvBase::FillPackageFrame(f, &p));
        EXPECT_EQ(p.nFrameSubType, s.nOut) << s.nIn;
        EXPECT_EQ(p.nStructSize, 256);
        EXPECT_EQ(p.pData, body.data());
        EXPECT_EQ(p.nDataLen, 3u);
        EXPECT_EQ(p.nFrameType, 1);
        EXPECT_EQ(p.nEncodeType, 4);
        // Fields a converter copies itself stay clear.
        EXPECT_EQ(p.nTimeStamp, 0u);
        EXPECT_EQ(p.nWidth, 0);
        EXPECT_EQ(p.nTag92Value2, 0);
    }
    FrameInfo audio = AudioFrame(body, 14, 8000, 1);
    audio.nFrameSubType = 5;
    PackageFrame p;
    ASSERT_TRUE(CStreamConvBase::FillPackageFrame(audio, &p));
    EXPECT_EQ(p.nFrameSubType, 0);
    EXPECT_EQ(p.nEncodeType, 14);
    FrameInfo data = VideoFrame(body, 0);
    data.nFrameType = 3;
    EXPECT_FALSE(CStreamConvBase::FillPackageFrame(data, &p));
}

// Zero bytes behind an H.264 or H.265 picture's last NAL unit (the next
// picture's zero byte, left in this picture's PES by some muxers, or
// trailing zeros) do not reach the writers; other data keeps every byte.
TEST(StreamConvBaseTest, PictureEndsOnItsLastNalUnit)
{
    using namespace Kavro::StreamParser;
    const struct {
        const char* pszName;
        int nFrameType;
        int nEncodeType;
        std::vector<uint8_t> body;
        uint32_t nLen;
    } cases[] = {
        {"H.264, the next picture's zero byte", 1, ENCODE_VIDEO_H264,
         {0, 0, 0, 1, 0x65, 0x88, 0x80, 0}, 7},
        {"H.264, trailing zeros behind a 3-byte code's unit", 1, ENCODE_VIDEO_H264,
         {0, 0, 1, 0x41, 0x9A, 0x20, 0, 0, 0}, 6},
        {"H.264 as AVI names it", 1, ENCODE_VIDEO_H264_ALT, {0, 0, 1, 0x41, 0x9A, 0}, 5},
        {"H.265", 1, ENCODE_VIDEO_H265, {0, 0, 0, 1, 0x02, 0x01, 0xD0, 0x80, 0}, 8},
        {"H.264 ending on its unit", 1, ENCODE_VIDEO_H264, {0, 0, 1, 0x41, 0x9A, 0x20}, 6},
        // A length field first: the zeros may be the unit's own bytes.
        {"H.264 with a length field", 1, ENCODE_VIDEO_H264, {0, 0, 0, 3, 0x41, 0x9A, 0}, 7},
        {"zeros alone", 1, ENCODE_VIDEO_H264, {0, 0, 0, 0}, 4},
        {"MPEG-2 stuffing", 1, ENCODE_VIDEO_MPEG2, {0, 0, 1, 0x00, 0x01, 0xF8, 0, 0}, 8},
        {"audio", 2, ENCODE_AUDIO_AAC, {0, 0, 1, 0x41, 0}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<uint8_t> body = c.body;
        FrameInfo f = VideoFrame(body, 1, c.nEncodeType);
        f.nFrameType = c.nFrameType;
        PackageFrame p;
        ASSERT_TRUE(CStreamConvBase::FillPackageFrame(f, &p));
        EXPECT_EQ(p.pData, body.data());
        EXPECT_EQ(c.nLen, p.nDataLen);
    }
}

TEST(StreamConvBaseTest, SplitAdtsWalksWholeFramesOnly)
{
    std::vector<uint8_t> a = Adts(20, 0x11), b = Adts(9, 0x22), c = Adts(30, 0x33);
    std::vector<uint8_t> run = {0x00, 0xFF, 0x12, 0xFF}; // garbage, one byte at a time
    run.insert(run.end(), a.begin(), a.end());
    run.insert(run.end(), b.begin(), b.end());
    run.insert(run.end(), c.begin(), c.begin() + 12); // truncated third
    auto frames = Split(run);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], a);
    EXPECT_EQ(frames[1], b);

    // A length field below the header is no frame; the walk still moves on.
    std::vector<uint8_t> zero = Adts(7, 0);
    zero[3] = 0x80;
    zero[4] = 0;
    zero[5] = 0x1F;
    zero.insert(zero.end(), a.begin(), a.end());
    frames = Split(zero);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], a);
    // A sync word whose length bytes are cut off.
    std::vector<uint8_t> cut = {0xFF, 0xF1, 0x50, 0x80};
    EXPECT_TRUE(Split(cut).empty());
    // 0xFF 0xF9 (MPEG-2 ADTS) is not what the encoder writes.
    std::vector<uint8_t> mpeg2 = Adts(10, 0);
    mpeg2[1] = 0xF9;
    EXPECT_TRUE(Split(mpeg2).empty());
}

TEST(StreamConvBaseTest, AacPathHandsEachAdtsFrameToThePacker)
{
    Record rec;
    KavroTest::TempDir dir("convbase");
    std::vector<uint8_t> stream;
    {
        TestConv conv(SC_TYPE_TS, CStreamConvBase::OutputStream, false, &rec);
        conv.OpenStream(
            [](const uint8_t* p, int n, void* u) {
                static_cast<std::vector<uint8_t>*>(u)->insert(
                    static_cast<std::vector<uint8_t>*>(u)->end(), p, p + n);
            },
            &stream);
        std::vector<int16_t> tone = ConvTest::Sine(8000, 1000, 16000);
        for (size_t at = 0; at < tone.size(); at += 160) {
            std::vector<uint8_t> codes(160);
            int n = 0;
            G711AlawEncode(tone.data() + at, codes.data(), 320, &n);
            FrameInfo f = AudioFrame(codes, 14, 8000, 1);
            ASSERT_EQ(conv.Convert(nullptr, nullptr, &f), 0);
        }
        std::vector<uint8_t> body(10, 7);
        FrameInfo data = VideoFrame(body, 0);
        data.nFrameType = 3;
        conv.Convert(nullptr, nullptr, &data);
        FrameInfo video = VideoFrame(body, 19, 1);
        conv.Convert(nullptr, nullptr, &video);
    }
    ASSERT_GE(rec.frames.size(), 14u);
    std::vector<uint8_t> adts;
    for (size_t i = 0; i + 1 < rec.frames.size(); ++i) {
        const Recorded& r = rec.frames[i];
        EXPECT_EQ(r.frame.nFrameType, 2);
        EXPECT_EQ(r.frame.nEncodeType, 26);
        EXPECT_EQ(r.frame.nFrameSubType, 0);
        EXPECT_EQ(r.frame.nSamplesPerSec, 8000);
        ASSERT_GE(r.data.size(), 7u);
        int nLen = ((r.data[3] & 3) << 11) | (r.data[4] << 3) | (r.data[5] >> 5);
        EXPECT_EQ(nLen, int(r.data.size()));
        adts.insert(adts.end(), r.data.begin(), r.data.end());
    }
    // The data frame never came; the video frame did, as a P frame.
    EXPECT_EQ(rec.frames.back().frame.nFrameType, 1);
    EXPECT_EQ(rec.frames.back().frame.nFrameSubType, 1);
    std::string path = dir.file("path.aac");
    ASSERT_TRUE(ConvTest::WriteFile(path, adts));
    EXPECT_EQ(ConvTest::DecodeErrors(path, {"-f", "aac"}), "");
    // The packer's output reached the stream callback in order.
    adts.insert(adts.end(), rec.frames.back().data.begin(), rec.frames.back().data.end());
    EXPECT_EQ(stream, adts);
}

// A converter asking for a block smaller than one ADTS frame still gets every
// sample of a long PCM frame out: the block is never smaller than the encoder
// can fill from one frame.
TEST(StreamConvBaseTest, SmallAacBlockStillCarriesEverySample)
{
    Record rec;
    KavroTest::TempDir dir("convbase");
    const int nSamples = 8192;
    {
        TestConv conv(SC_TYPE_TS, CStreamConvBase::OutputStream, false, &rec, 16);
        std::vector<uint8_t> pcm = ConvTest::BytesOf(ConvTest::Sine(8000, 1000, nSamples));
        FrameInfo f = AudioFrame(pcm, 16, 8000, 1);
        EXPECT_EQ(conv.Convert(nullptr, nullptr, &f), 0);
        // All but the encoder's look-ahead came out of the one call.
        EXPECT_GE(rec.frames.size(), size_t(nSamples / 1024 - 1));
        conv.Flush();
    }
    std::vector<uint8_t> adts;
    for (const Recorded& r : rec.frames)
        adts.insert(adts.end(), r.data.begin(), r.data.end());
    std::string path = dir.file("small.aac");
    ASSERT_TRUE(ConvTest::WriteFile(path, adts));
    EXPECT_EQ(ConvTest::DecodeErrors(path, {"-f", "aac"}), "");
    // The source plus the encoder's one frame of priming, padded to a whole frame.
    size_t nDecoded = ConvTest::DecodeMono(path, dir.file("small.raw"), {"-f", "aac"}).size();
    EXPECT_GE(nDecoded, size_t(nSamples + 1024));
    EXPECT_LE(nDecoded, size_t(nSamples + 2048));
}

namespace {
struct Calls {
    std::vector<std::tuple<std::vector<uint8_t>, int64_t, int64_t>> data;
    std::vector<uint8_t> stream;
};
void OnData(const uint8_t* p, int n, int64_t nPos, int64_t nOrigin, void* u)
{
    static_cast<Calls*>(u)->data.emplace_back(std::vector<uint8_t>(p, p + n), nPos, nOrigin);
}
void OnStream(const uint8_t* p, int n, void* u)
{
    auto& s = static_cast<Calls*>(u)->stream;
    s.insert(s.end(), p, p + n);
}
FrameInfo Bytes(std::vector<uint8_t>& body)
{
    return VideoFrame(body, 0, 1);
}
} // namespace

TEST(StreamConvBaseTest, FileOutputGoesToTheDataCallbackWithPositions)
{
    Record rec;
    Calls calls;
    TestConv conv(SC_TYPE_FLV_FILE, CStreamConvBase::OutputFile, true, &rec);
    EXPECT_EQ(conv.SetDataCallback(nullptr, nullptr), 0);
    EXPECT_EQ(conv.SetDataCallback(&OnData, &calls), 0);
    ASSERT_EQ(conv.OpenFile(nullptr), 0);
    EXPECT_EQ(rec.nOpens, 1);
    std::vector<uint8_t> a = {1, 2, 3}, b = {4, 5};
    FrameInfo fa = Bytes(a), fb = Bytes(b);
    conv.Convert(nullptr, nullptr, &fa);
    conv.Convert(nullptr, nullptr, &fb);
    conv.Flush();
    ASSERT_EQ(calls.data.size(), 3u);
    EXPECT_EQ(calls.data[0], std::make_tuple(a, int64_t(0), int64_t(0)));
    EXPECT_EQ(calls.data[1], std::make_tuple(b, int64_t(3), int64_t(0)));
    EXPECT_EQ(std::get<1>(calls.data[2]), 0);
    EXPECT_EQ(conv.GetStatus(), 0);
}

TEST(StreamConvBaseTest, FileOutputIsWrittenAtItsPositions)
{
    Record rec;
    KavroTest::TempDir dir("convbase");
    std::string path = dir.file("out.bin");
    {
        TestConv conv(SC_TYPE_AVI, CStreamConvBase::OutputFile, true, &rec);
        ASSERT_EQ(conv.OpenFile(path.c_str()), 0);
        std::vector<uint8_t> a = {'a', 'b', 'c', 'd', 'e', 'f'};
        FrameInfo fa = Bytes(a);
        EXPECT_EQ(conv.Convert(nullptr, nullptr, &fa), 0);
        EXPECT_EQ(conv.Flush(), 0);
        EXPECT_EQ(rec.nFinishes, 1);
        // After the flush the file is closed: later output cannot be written.
        EXPECT_EQ(conv.Convert(nullptr, nullptr, &fa), 7);
        EXPECT_EQ(conv.Convert(nullptr, nullptr, &fa), 7);
    }
    EXPECT_EQ(KavroTest::readFile(path), (std::vector<uint8_t>{'H', 'E', 'A', 'D', 'e', 'f'}));

    Record none;
    TestConv bad(SC_TYPE_AVI, CStreamConvBase::OutputFile, true, &none);
    EXPECT_EQ(bad.OpenFile(dir.file("missing/out.bin").c_str()), -1);
    EXPECT_EQ(none.nOpens, 0);
}

TEST(StreamConvBaseTest, MissingSinksSetTheStatusOnlyWhereOneIsKept)
{
    std::vector<uint8_t> a = {1};
    const struct {
        CStreamConvBase::OutputKind kind;
        bool bKeep;
        int nExpect;
    } cases[] = {
        {CStreamConvBase::OutputFile, true, 7},   {CStreamConvBase::OutputFile, false, 0},
        {CStreamConvBase::OutputStream, true, 7}, {CStreamConvBase::OutputStream, false, 0},
        {CStreamConvBase::OutputNone, true, 7},   {CStreamConvBase::OutputNone, false, 0},
    };
    for (const auto& c : cases) {
        Record rec;
        TestConv conv(SC_TYPE_FLV_FILE, c.kind, c.bKeep, &rec);
        FrameInfo f = Bytes(a);
        EXPECT_EQ(conv.Convert(nullptr, nullptr, &f), c.nExpect) << c.kind << " " << c.bKeep;
    }

    Record rec;
    Calls calls;
    TestConv stream(SC_TYPE_FLV_STREAM, CStreamConvBase::OutputStream, true, &rec);
    EXPECT_EQ(stream.GetType(), SC_TYPE_FLV_STREAM);
    ASSERT_EQ(stream.OpenStream(&OnStream, &calls), 0);
    FrameInfo f = Bytes(a);
    EXPECT_EQ(stream.Convert(nullptr, nullptr, &f), 0);
    EXPECT_EQ(calls.stream, a);
}

namespace {

// Audio held before the first picture is bounded by what it really costs:
// a record per frame beside the payload, and a number of frames, so tiny and
// empty frames cannot grow the hold without end. The newest frames stay and
// go out once a picture is taken.
// Audio held while no picture comes is bounded by time (300 s of sound, however
// many frames) and by what each frame costs (64 MiB), the oldest going first.
TEST(StreamConvBaseTest, EarlyAudioHoldIsBoundedByTimeAndWhatEachFrameCosts)
{
    const size_t kBound = 64 * 1024 * 1024;
    const int64_t kLead = int64_t(300) * 90000;
    struct Case {
        size_t nPayload;
        int nRate; // of the AAC frames, 1024 samples each
        bool bBytesBind;
    };
    // Small frames fill 300 s long before the memory; frames of 8 kB at
    // 48 kHz (more than any encoder makes) fill the memory first.
    const Case kCases[] = {
        {0, 8000, false}, {9, 8000, false}, {4000, 48000, false}, {8000, 48000, true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.nPayload) + "-byte frames at " + std::to_string(c.nRate));
        Record rec;
        TestConv conv(SC_TYPE_TS, CStreamConvBase::OutputStream, false, &rec);
        conv.OpenStream([](const uint8_t*, int, void*) {}, nullptr);
        conv.SetHoldEarlyAudio(true);
        std::vector<uint8_t> payload(c.nPayload, 0x5A);
        const int64_t nTicks = int64_t(1024) * 90000 / c.nRate;
        const uint32_t nFrames = uint32_t(400 * 90000 / nTicks); // 400 s of sound
        for (uint32_t i = 1; i <= nFrames; ++i) {
            if (c.nPayload >= 4)
                memcpy(payload.data(), &i, 4);
            FrameInfo f = AudioFrame(payload, 26, c.nRate, 1); // taken as it is
            conv.Convert(nullptr, nullptr, &f);
        }
        const size_t nHeld = conv.HeldAudioFrames();
        ASSERT_GT(nHeld, 0u);
        EXPECT_LT(nHeld, nFrames);
        EXPECT_LE(int64_t(nHeld) * nTicks, kLead);
        if (c.bBytesBind)
            EXPECT_LT(int64_t(nHeld + 1) * nTicks, kLead);
        else
            EXPECT_GT(int64_t(nHeld + 1) * nTicks, kLead) << "300 s of sound";
        // The count covers at least the record and the payload of each frame.
        EXPECT_GE(conv.HeldAudioBytes(), nHeld * (c.nPayload + sizeof(PackageFrame)));
        EXPECT_LE(conv.HeldAudioBytes(), kBound);
        EXPECT_TRUE(rec.frames.empty());

        std::vector<uint8_t> body(10, 7);
        FrameInfo video = VideoFrame(body, 0, 1);
        conv.Convert(nullptr, nullptr, &video);
        EXPECT_EQ(0u, conv.HeldAudioFrames());
        EXPECT_EQ(0u, conv.HeldAudioBytes());
        // The picture, then the held frames: the newest were kept.
        ASSERT_EQ(nHeld + 1, rec.frames.size());
        EXPECT_EQ(1, rec.frames.front().frame.nFrameType);
        EXPECT_EQ(2, rec.frames.back().frame.nFrameType);
        EXPECT_EQ(payload, rec.frames.back().data);
    }
}

// Stamped sound that leads the first picture keeps up to 300 s of it, counted
// against the picture's time: 299 s of lead whole, of 301 s the first second
// goes; the sound kept keeps its stamps.
TEST(StreamConvBaseTest, EarlyAudioHoldKeepsThreeHundredSecondsBeforeThePicture)
{
    for (int nLeadS : {299, 301}) {
        SCOPED_TRACE(std::to_string(nLeadS) + " s ahead");
        Record rec;
        TestConv conv(SC_TYPE_TS, CStreamConvBase::OutputStream, false, &rec);
        conv.OpenStream([](const uint8_t*, int, void*) {}, nullptr);
        conv.SetHoldEarlyAudio(true);
        conv.SetKeepLeadingAudio(true);
        std::vector<uint8_t> payload(9, 0x5A);
        const int64_t nTicks = int64_t(1024) * 90000 / 8000; // 128 ms
        const int64_t nVideo = int64_t(nLeadS) * 90000;
        int nFrames = 0;
        for (int64_t t = 0; t < nVideo; t += nTicks, ++nFrames) {
            FrameInfo f = AudioFrame(payload, 26, 8000, 1);
            f.nTimeFlags = Kavro::StreamParser::FRAME_TIME_PTS;
            f.nPts = t;
            conv.Convert(nullptr, nullptr, &f);
        }
        std::vector<uint8_t> body(10, 7);
        FrameInfo video = VideoFrame(body, 0, 1);
        video.nTimeFlags = Kavro::StreamParser::FRAME_TIME_PTS;
        video.nPts = nVideo;
        conv.Convert(nullptr, nullptr, &video);
        conv.DrainDecodeTimes();
        ASSERT_GE(rec.frames.size(), 2u);
        const int64_t nFirst = rec.frames[1].frame.nPts;
        if (nLeadS < 300) {
            EXPECT_EQ(size_t(nFrames) + 1, rec.frames.size());
            EXPECT_EQ(0, nFirst);
        } else {
            EXPECT_GE(nFirst, nVideo - int64_t(300) * 90000);
            // The newest sound held ends within a frame after the picture.
            EXPECT_LT(nFirst, nVideo - int64_t(300) * 90000 + 2 * nTicks);
        }
    }
}

// A B-frame stream whose muxer clamped its first decode times to the first
// presentation (an FLV muxer's habit), with sound between the pictures: the
// packer gets every frame in the order it came (the first ones once the
// decode times were judged, the rest at the end), each picture at its own
// presentation time, decode times rising and never past the presentation.
TEST(StreamConvBaseTest, BentDecodeTimesReachThePackerRisingWithEveryPictureInPlace)
{
    Record rec;
    TestConv conv(SC_TYPE_TS, CStreamConvBase::OutputStream, false, &rec);
    conv.OpenStream([](const uint8_t*, int, void*) {}, nullptr);
    const int64_t kFrame = 3600;
    // I, then P B B groups in decode order, decoded two pictures before shown.
    auto display = [](int i) { return i == 0 ? 0 : (i - 1) % 3 == 0 ? i + 2 : i - 1; };
    const int kCount = 25;
    std::vector<std::vector<uint8_t>> bodies;
    for (int i = 0; i < kCount; ++i)
        bodies.push_back(std::vector<uint8_t>(10, uint8_t(i)));
    std::vector<uint8_t> adts = Adts(20, 0x44);
    for (int i = 0; i < kCount; ++i) {
        FrameInfo v = VideoFrame(bodies[size_t(i)], i == 0 ? 0 : (i - 1) % 3 ? 2 : 1, 1);
        v.nTimeFlags = Kavro::StreamParser::FRAME_TIME_PTS | Kavro::StreamParser::FRAME_TIME_DTS;
        v.nPts = display(i) * kFrame;
        v.nDts = std::max(i - 2, 0) * kFrame;
        conv.Convert(nullptr, nullptr, &v);
        FrameInfo a = AudioFrame(adts, 26, 8000, 1);
        a.nTimeFlags = Kavro::StreamParser::FRAME_TIME_PTS;
        a.nPts = i * kFrame;
        conv.Convert(nullptr, nullptr, &a);
    }
    conv.Flush();
    ASSERT_EQ(rec.frames.size(), size_t(2 * kCount));
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        const PackageFrame& v = rec.frames[size_t(2 * i)].frame;
        ASSERT_EQ(v.nFrameType, 1);
        EXPECT_EQ(rec.frames[size_t(2 * i)].data, bodies[size_t(i)]);
        EXPECT_EQ(rec.frames[size_t(2 * i + 1)].frame.nFrameType, 2);
        EXPECT_EQ(v.nPts, display(i) * kFrame);
        ASSERT_TRUE(v.nTimeFlags & PACKAGE_TIME_DTS);
        EXPECT_LE(v.nDts, v.nPts);
        if (i) {
            EXPECT_GT(v.nDts, rec.frames[size_t(2 * i - 2)].frame.nDts);
        }
    }
}

} // namespace
