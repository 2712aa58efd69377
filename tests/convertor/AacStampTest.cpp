// Stamps of re-encoded audio: the converter base copies both clocks into the
// packer's frames, and AAC made from G.711 is stamped from the samples
// counted since the input's stamp, its priming frame before the first
// sample; a short gap in the input's stamps is filled with silence, a long
// one or a step back starts a new run at the stamp.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "ConvTestSupport.h"
#include "convertor/MP2Encoder.h"
#include "convertor/MpegAudioFramer.h"
#include "convertor/StreamConvBase.h"
#include "package/Package.h"

using namespace Kavro::StreamConvertor;
using Kavro::StreamPackage::CPackage;

namespace {

class Recorder : public CPackage {
public:
    Recorder(const PackageCreateParam& param, std::vector<PackageFrame>* pFrames)
        : CPackage(99, &param), m_pFrames(pFrames)
    {
    }
    int Open() override { return 0; }
    int Close() override { return 0; }
    int Start(const PackageStreamInfo*, int) override { return 0; }
    int InputFrame(const PackageFrame* pFrame, int) override
    {
        m_pFrames->push_back(*pFrame);
        return 0;
    }
    int Finish(int, int) override { return 0; }
    bool IsFrameSupported(const PackageFrame*) override { return true; }
    int GetCodecList(int, const PackageCodecEntry**, int*) override { return 0; }
    int GetEncodeTypeList(int, const PackageCodecEntry**, int*) override { return 0; }

private:
    std::vector<PackageFrame>* m_pFrames;
};

class Conv : public CStreamConvBase {
public:
    explicit Conv(std::vector<PackageFrame>* pFrames)
        : CStreamConvBase(SC_TYPE_TS, OutputNone, false)
    {
        AdoptPacker(new Recorder(MakeCreateParam(false), pFrames));
    }
    int Convert(uint8_t*, int*, FrameInfo* pFrame) override
    {
        if (pFrame->nFrameType == PACKAGE_FRAME_AUDIO)
            return ConvertAudioToAAC(*pFrame, 8192, 0, nullptr);
        PackageFrame package;
        if (FillPackageFrame(*pFrame, &package))
            InputFrame(package);
        return 0;
    }
    int Drain() { return DrainAudioToAAC(nullptr); }
    void Grid(int64_t nFirstPicture, int64_t nStep) { SetAacPictureGrid(nFirstPicture, nStep, nFirstPicture); }
};

const int64_t kAacFrameTicks = 1024 * 90000 / 8000; // 11520

// 40 ms of A-law at 8000 Hz per frame, stamped from 1 s on; nGapAt: the
// frame from which the stamps are nJump ticks later (-1: none). With
// nGridStep, the packer lays sound beside whole pictures from nGridPicture.
std::vector<PackageFrame> Reencode(int nFrames, int nGapAt, int64_t nJump = 90000,
                                   int64_t nGridPicture = 0, int64_t nGridStep = 0,
                                   const std::function<int64_t(int)>& edit = nullptr,
                                   const std::function<bool(int)>& keep = nullptr)
{
    std::vector<PackageFrame> out;
    Conv conv(&out);
    if (nGridStep > 0)
        conv.Grid(nGridPicture, nGridStep);
    std::vector<uint8_t> alaw(320);
    for (size_t i = 0; i < alaw.size(); ++i)
        alaw[i] = uint8_t(0xD5 ^ (i & 0x0F)); // any A-law bytes
    for (int i = 0; i < nFrames; ++i) {
        FrameInfo f = ConvTest::AudioFrame(alaw, Kavro::StreamParser::ENCODE_AUDIO_G711A, 8000, 1);
        f.nTimeFlags = Kavro::StreamParser::FRAME_TIME_PTS;
        f.nPts = 90000 + int64_t(i) * 3600 + (nGapAt >= 0 && i >= nGapAt ? nJump : 0) +
                 (edit ? edit(i) : 0);
        f.nTimeStamp = int32_t(f.nPts / 90);
        if (keep && !keep(i))
            continue;
        conv.Convert(nullptr, nullptr, &f);
    }
    conv.Drain();
    return out;
}

} // namespace

TEST(AacStampTest, FillPackageFrameCopiesBothClocks)
{
    std::vector<uint8_t> body = {0, 0, 0, 1, 0x65};
    FrameInfo f;
    memset(&f, 0, sizeof(f));
    f.nFrameType = PACKAGE_FRAME_VIDEO;
    f.nEncodeType = 4;
    f.pFrameBody = body.data();
    f.nFrameBodyLen = int32_t(body.size());
    f.nTimeFlags = Kavro::StreamParser::FRAME_TIME_PTS | Kavro::StreamParser::FRAME_TIME_DTS;
    f.nPts = (int64_t(1) << 33) + 7200;
    f.nDts = (int64_t(1) << 33) + 3600;
    PackageFrame p;
    ASSERT_TRUE(CStreamConvBase::FillPackageFrame(f, &p));
    EXPECT_EQ(p.nTimeFlags, PACKAGE_TIME_PTS | PACKAGE_TIME_DTS);
    EXPECT_EQ(p.nPts, f.nPts);
    EXPECT_EQ(p.nDts, f.nDts);
    // Audio has one clock; a frame without stamps passes none.
    f.nFrameType = PACKAGE_FRAME_AUDIO;
    ASSERT_TRUE(CStreamConvBase::FillPackageFrame(f, &p));
    EXPECT_EQ(p.nTimeFlags, PACKAGE_TIME_PTS);
    f.nTimeFlags = 0;
    ASSERT_TRUE(CStreamConvBase::FillPackageFrame(f, &p));
    EXPECT_EQ(p.nTimeFlags, 0u);
}

// The encoder's frame of priming starts one frame before the input and is
// stamped there: a decoder gives the first sample at its own time.
TEST(AacStampTest, PrimingGoesBeforeTheFirstSample)
{
    std::vector<PackageFrame> out = Reencode(50, -1);
    ASSERT_GT(out.size(), 10u);
    EXPECT_EQ(out[0].nTimeFlags, PACKAGE_TIME_PTS);
    EXPECT_EQ(out[0].nPts, 90000 - kAacFrameTicks);
    for (size_t i = 1; i < out.size(); ++i) {
        ASSERT_EQ(out[i].nPts - out[i - 1].nPts, kAacFrameTicks) << i;
        EXPECT_EQ(int64_t(out[i].nTimeStamp), out[i].nPts / 90);
    }
    // Every input sample is there: 2 s and the priming, padded to whole frames.
    const size_t nFrames = (50 * 320 + 1024 + 1023) / 1024;
    EXPECT_GE(out.size(), nFrames);
    EXPECT_LE(out.size(), nFrames + 1);
}

// The frames tell which of their samples are the encoder's priming (the
// first frame's) and which pad the last frame: all the others are the
// input's, each once.
TEST(AacStampTest, FramesTellTheirPrimingAndPadding)
{
    std::vector<PackageFrame> out = Reencode(50, -1);
    ASSERT_GT(out.size(), 10u);
    EXPECT_EQ(out[0].nPrimingSamples, 1024);
    EXPECT_EQ(out.back().nPaddingSamples, int64_t(out.size()) * 1024 - 1024 - 50 * 320);
    for (size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].nPrimingSamples, i == 0 ? 1024 : 0) << i;
        EXPECT_EQ(out[i].nPaddingSamples != 0, i + 1 == out.size()) << i;
    }
}

// A gap of a second in the input's stamps: the samples before it keep their
// times (the ones the encoder still held too), silence fills the gap and the
// samples after it start at the stamp.
TEST(AacStampTest, AShortGapIsFilledAndMovesNothingBeforeIt)
{
    std::vector<PackageFrame> out = Reencode(100, 50);
    ASSERT_GT(out.size(), 30u);
    EXPECT_EQ(out[0].nPts, 90000 - kAacFrameTicks);
    for (size_t i = 1; i < out.size(); ++i)
        ASSERT_EQ(out[i].nPts - out[i - 1].nPts, kAacFrameTicks) << i;
    // 4 s of input and a second of silence, with the priming.
    const size_t nFrames = (100 * 320 + 8000 + 1024 + 1023) / 1024;
    EXPECT_GE(out.size(), nFrames);
    EXPECT_LE(out.size(), nFrames + 1);
}

// A gap too long to fill, and a step back: the run before it ends whole on
// its own stamps, and a new run starts with its priming one frame before the
// stamp after the jump.
TEST(AacStampTest, ALongGapOrAStepBackStartsANewRun)
{
    for (int64_t nJump : {int64_t(60) * 90000, int64_t(-5) * 90000}) {
        SCOPED_TRACE(nJump);
        std::vector<PackageFrame> out = Reencode(100, 50, nJump);
        ASSERT_GT(out.size(), 30u);
        size_t nBreak = 0;
        for (size_t i = 1; i < out.size(); ++i) {
            if (out[i].nPts - out[i - 1].nPts == kAacFrameTicks)
                continue;
            EXPECT_EQ(nBreak, 0u) << "one break only, at " << i;
            nBreak = i;
        }
        ASSERT_GT(nBreak, 0u);
        EXPECT_EQ(out[0].nPts, 90000 - kAacFrameTicks);
        // The first run holds its 2 s and the priming, padded to whole frames.
        const size_t nFirstRun = (50 * 320 + 1024 + 1023) / 1024;
        EXPECT_GE(nBreak, nFirstRun);
        EXPECT_LE(nBreak, nFirstRun + 1);
        EXPECT_EQ(out[nBreak].nPts, 90000 + 50 * 3600 + nJump - kAacFrameTicks);
    }
}

// Where the packer lays sound beside whole pictures only (AVI), a run whose
// priming would start before the first picture starts with silence that puts
// the priming's start a whole number of picture steps before that picture:
// the pictures it puts in front then lead the priming and the silence
// exactly, and the first sample still sounds at its own time.
TEST(AacStampTest, PrimingStartsWholePicturesBeforeThePicture)
{
    struct Case {
        const char* name;
        int64_t nPicture; // the first picture, ticks after the first sample
        int64_t nPriming; // where the priming's frame starts, ticks after the first sample
        int64_t nSilence; // samples of silence before the first sample
    };
    // 40 ms pictures; the priming is 1024 samples at 8 kHz (128 ms).
    const Case cases[] = {
        {"picture with the first sample", 0, -4 * 3600, 256},
        {"picture 100 ms after it", 9000, 9000 - 6 * 3600, 96},
        {"picture 15 ms after it", 1350, -4 * 3600 + 1350, 256 - 120},
        {"picture 100 ms before it", -9000, -9000 - 3600, 96},
        // The priming starts after the picture: the packer's own silence.
        {"picture 200 ms before it", -18000, -kAacFrameTicks, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PackageFrame> out = Reencode(50, -1, 0, 90000 + c.nPicture, 3600);
        ASSERT_GT(out.size(), 10u);
        EXPECT_EQ(out[0].nPts, 90000 + c.nPriming);
        for (size_t i = 1; i < out.size(); ++i)
            ASSERT_EQ(out[i].nPts - out[i - 1].nPts, kAacFrameTicks) << i;
        // The silence, 2 s and the priming, padded to whole frames.
        const size_t nFrames = size_t(c.nSilence + 50 * 320 + 1024 + 1023) / 1024;
        EXPECT_GE(out.size(), nFrames);
        EXPECT_LE(out.size(), nFrames + 1);
    }
}

// A lost packet's gap stays a gap: silence of its length goes in, so that
// every kept packet sounds at its own stamp. Stamps within a few ms of the
// count are its jitter: nothing goes in and nothing moves.
TEST(AacStampTest, LostPacketsLeaveSilenceJitterLeavesNothing)
{
    struct Case {
        const char* name;
        std::function<int64_t(int)> edit; // ticks packet k is stamped off its place
        std::function<bool(int)> keep;    // packets not lost
        int nSamples;                     // the encoder is given, per channel
    };
    const int kFrames = 50;
    const Case cases[] = {
        // Every other packet from packet 10 on is lost: 20 gaps of 40 ms,
        // the last packet kept is 48.
        {"every other packet lost", nullptr, [](int k) { return k < 10 || k % 2 == 0; }, 49 * 320},
        {"one packet lost", nullptr, [](int k) { return k != 30; }, kFrames * 320},
        // The gap is judged on the stamps whatever their jitter.
        {"lost with jitter", [](int k) { return k % 3 == 1 ? int64_t(450) : 0; },
         [](int k) { return k != 29; }, kFrames * 320},
        // The opposite input: stamps within a few ms of the count.
        {"jitter of a few ms",
         [](int k) {
             return int64_t(k % 4 == 1 ? 450 : k % 4 == 3 ? -720 : 0);
         },
         nullptr, kFrames * 320},
        {"stamps 8 ms late from packet 10", [](int k) { return k >= 10 ? int64_t(720) : 0; },
         nullptr, kFrames * 320},
        // Sound that runs ahead of its stamps keeps every sample, back to back.
        {"stamps 30 ms early from packet 10", [](int k) { return k >= 10 ? int64_t(-2700) : 0; },
         nullptr, kFrames * 320},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<PackageFrame> out = Reencode(kFrames, -1, 0, 0, 0, c.edit, c.keep);
        ASSERT_GT(out.size(), 10u);
        EXPECT_EQ(out[0].nPts, 90000 - kAacFrameTicks);
        for (size_t i = 1; i < out.size(); ++i)
            ASSERT_EQ(out[i].nPts - out[i - 1].nPts, kAacFrameTicks) << i;
        const int64_t nGiven =
            int64_t(out.size()) * 1024 - out[0].nPrimingSamples - out.back().nPaddingSamples;
        EXPECT_EQ(c.nSamples, nGiven);
    }
}

// MPEG audio whose frames a program stream cuts across packets: each
// packet's stamp dates the first frame that starts in it, not the end of the
// frame begun in the packet before. The count goes on unbroken, and the
// priming sits one frame before the first sample; packets holding whole
// frames (the stamp on their first byte) come out the same.
TEST(AacStampTest, MpegAudioCutAcrossPacketsKeepsItsCount)
{
    MP2EncoderContext* pEncoder = nullptr;
    ASSERT_EQ(0, MP2EncoderCreate(&pEncoder));
    MP2EncoderParam param = {16000, 64000, 1};
    ASSERT_EQ(0, MP2EncoderInit(pEncoder, &param));
    std::vector<uint8_t> pcm = ConvTest::BytesOf(ConvTest::Sine(16000, 1000, 2 * 16000, 1));
    std::vector<uint8_t> mp2(MP2_MAX_FRAME_BYTES * (2 * 16000 / 1152 + 2));
    PcmBuffer b = {pcm.data(), 16000, int32_t(pcm.size()), 16, 2, 1};
    int nLen = 0;
    ASSERT_EQ(0, MP2EncoderEncode(pEncoder, &b, mp2.data(), &nLen));
    MP2EncoderDestroy(pEncoder);
    mp2.resize(size_t(nLen));
    const int64_t kMp2FrameTicks = 1152 * 90000 / 16000;
    const int64_t kFrameTicks = 1024 * 90000 / 16000;
    const size_t nFrameLen = size_t(CMpegAudioFramer::FrameLength(mp2.data()));
    ASSERT_GT(nFrameLen, 0u);

    for (size_t nPacket : {size_t(1000), nFrameLen}) {
        SCOPED_TRACE(nPacket);
        std::vector<PackageFrame> out;
        {
            Conv conv(&out);
            for (size_t at = 0; at < mp2.size(); at += nPacket) {
                std::vector<uint8_t> piece(mp2.begin() + long(at),
                                           mp2.begin() + long(std::min(at + nPacket, mp2.size())));
                FrameInfo f =
                    ConvTest::AudioFrame(piece, Kavro::StreamParser::ENCODE_AUDIO_MPEG, 16000, 1);
                const size_t nFirst = (at + nFrameLen - 1) / nFrameLen;
                f.nTimeFlags = Kavro::StreamParser::FRAME_TIME_PTS;
                f.nPts = 90000 + int64_t(nFirst) * kMp2FrameTicks;
                f.nTimeStamp = int32_t(f.nPts / 90);
                conv.Convert(nullptr, nullptr, &f);
            }
            conv.Drain();
        }
        ASSERT_GT(out.size(), 20u);
        EXPECT_EQ(out[0].nPts, 90000 - kFrameTicks);
        for (size_t i = 1; i < out.size(); ++i)
            ASSERT_EQ(out[i].nPts - out[i - 1].nPts, kFrameTicks) << i;
    }
}
