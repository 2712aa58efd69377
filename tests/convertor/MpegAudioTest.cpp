// MPEG audio Layer II encoding, the A-law and Layer II transcoders, the
// duration of AAC and MPEG audio buffers, and MPEG audio framing and decoding.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "common/TempDir.h"
#include "convertor/AudioTranscode.h"
#include "convertor/CalcuTime.h"
#include "convertor/G711.h"
#include "convertor/MP2Encoder.h"
#include "convertor/MpegAudioDecode.h"
#include "convertor/MpegAudioFramer.h"

using namespace Kavro::StreamConvertor;

namespace {
// Owns one encoder context for the length of a scope: the constructor creates it and the
// destructor destroys it, so a test that leaves early at a failed ASSERT still gives it back. An
// object must not be copied, since both copies would destroy the same context. Init may fail and
// only reports its code; the context stays owned either way.
struct Mp2 {
    MP2EncoderContext* p = nullptr;
    Mp2() { MP2EncoderCreate(&p); }
    ~Mp2() { MP2EncoderDestroy(p); }
    int Init(int nRate, int nBitRate, int nChannels)
    {
        MP2EncoderParam param = {nRate, nBitRate, nChannels};
        return MP2EncoderInit(p, &param);
    }
};
} // namespace

TEST(MP2EncoderTest, SettingsAgainstTheLayerIITables)
{
    // Each refusal has its own code: -1 for the channel count, -2 for the sample rate, -3 for a
    // bit rate that the rate's family lacks. 40 kbit/s is missing at 48 kHz, and 384 kbit/s is far
    // above what the low rates allow. The expected table goes by the bit rate per channel: 128000
    // over two channels at 48 kHz gives table 0, as 64000 on one channel does at 44.1 kHz.
    const struct {
        int nRate, nBitRate, nChannels, nResult, nTable, bLow;
    } cases[] = {
        {8000, 32000, 1, -2, 0, 0},   {16000, 32000, 1, 0, 4, 1},  {48000, 128000, 2, 0, 0, 0},
        {44100, 192000, 1, 0, 1, 0},  {48000, 32000, 1, 0, 2, 0},  {32000, 32000, 1, 0, 3, 0},
        {44100, 64000, 1, 0, 0, 0},   {48000, 40000, 1, -3, 0, 0}, {16000, 384000, 1, -3, 0, 0},
        {48000, 128000, 3, -1, 0, 0}, {22050, 8000, 1, 0, 4, 1},
    };
    for (const auto& c : cases) {
        Mp2 e;
        EXPECT_EQ(e.Init(c.nRate, c.nBitRate, c.nChannels), c.nResult)
            << c.nRate << " " << c.nBitRate;
        // A refused row has nothing to compare after its code; the zeros in its last two columns
        // only fill the row.
        if (c.nResult != 0)
            continue;
        EXPECT_EQ(e.p->nTable, c.nTable) << c.nRate << " " << c.nBitRate;
        EXPECT_EQ(e.p->bLowSampling, c.bLow);
    }
    Mp2 e;
    ASSERT_EQ(e.Init(16000, 32000, 1), 0);
    // A Layer II frame has 144 x bit rate / sample rate bytes: 144 x 32000 / 16000 = 288, kept
    // here in bits.
    EXPECT_EQ(e.p->nFrameBits, 288 * 8);
    // Both calls answer a null pointer with -1, so the destructor of Mp2 may run even where no
    // context was made.
    EXPECT_EQ(MP2EncoderCreate(nullptr), -1);
    EXPECT_EQ(MP2EncoderDestroy(nullptr), -1);
}

TEST(MP2EncoderTest, EncodeRefusals)
{
    Mp2 e;
    ASSERT_EQ(e.Init(48000, 128000, 2), 0);
    std::vector<uint8_t> pcm(8), out(2048);
    int n = 0;
    // The buffer's fields are data, rate, length in bytes, bits per sample, bytes per sample
    // block, and channels. A fitting one here is 8 bytes, 16 bits, blocks of 4, 2 channels; each
    // row departs from it in one field and so shows which code belongs to that field.
    const struct {
        PcmBuffer pcm;
        int nResult;
    } cases[] = {
        {{nullptr, 48000, 8, 16, 4, 2}, -2},
        {{pcm.data(), 48000, 8, 16, 4, 3}, -3},
        {{pcm.data(), 48000, 0, 16, 4, 2}, -4},
        {{pcm.data(), 48000, 8, 8, 4, 2}, -5},
        {{pcm.data(), 48000, 8, 16, 0, 2}, -6},
        {{pcm.data(), 48000, 8, 16, 2, 2}, -6}, // the block holds one sample
    };
    for (const auto& c : cases)
        EXPECT_EQ(MP2EncoderEncode(e.p, &c.pcm, out.data(), &n), c.nResult);
    // The buffer of the first row would give -2 for its null data, so -1 shows that the missing
    // count pointer is checked before the buffer.
    EXPECT_EQ(MP2EncoderEncode(e.p, &cases[0].pcm, out.data(), nullptr), -1);
}

TEST(MP2EncoderTest, OutputDecodesCleanly)
{
    KavroTest::TempDir dir("mp2");
    const struct {
        int nRate, nBitRate, nChannels;
    } cases[] = {{16000, 32000, 1}, {48000, 128000, 2}};
    for (const auto& c : cases) {
        Mp2 e;
        ASSERT_EQ(e.Init(c.nRate, c.nBitRate, c.nChannels), 0);
        std::vector<uint8_t> pcm =
            ConvTest::BytesOf(ConvTest::Sine(c.nRate, 1000, c.nRate, c.nChannels));
        // Room for eight frames is ample for one call: fewer than 1152 blocks are left over from
        // before and 1000 are added, which completes one frame at most.
        std::vector<uint8_t> all, out(MP2_MAX_FRAME_BYTES * 8);
        // Pieces of 1000 sample blocks: frames complete across calls.
        const size_t nPiece = 1000 * 2 * c.nChannels;
        for (size_t at = 0; at < pcm.size(); at += nPiece) {
            size_t nLen = std::min(nPiece, pcm.size() - at);
            PcmBuffer b = {pcm.data() + at, c.nRate,    int32_t(nLen), 16,
                           2 * c.nChannels, c.nChannels};
            int n = 0;
            ASSERT_EQ(MP2EncoderEncode(e.p, &b, out.data(), &n), 0);
            all.insert(all.end(), out.begin(), out.begin() + n);
        }
        // Only whole frames come out and the division drops the rest: at 16 kHz 13 frames of 288
        // bytes make 3744, with 1024 samples left in the encoder; at 48 kHz 41 frames of 384 make
        // 15744, with 768 left.
        EXPECT_EQ(int(all.size()), c.nRate / 1152 * (e.p->nFrameBits / 8)) << c.nRate;
        std::string path = dir.file("out.mp2");
        ASSERT_TRUE(ConvTest::WriteFile(path, all));
        EXPECT_EQ(KavroTest::ffprobeLines(
                      path, {"-show_entries", "stream=codec_name,sample_rate,channels"}),
                  std::vector<std::string>{"mp2," + std::to_string(c.nRate) + "," +
                                           std::to_string(c.nChannels)});
        EXPECT_EQ(ConvTest::DecodeErrors(path), "");
        std::vector<int16_t> dec = ConvTest::DecodeMono(path, dir.file("out.raw"));
        ASSERT_GT(dec.size(), size_t(c.nRate / 2));
        // A stream can decode without a complaint and still carry the wrong sound, so the level at
        // the tone's own 1 kHz must stand far above that at 3 kHz, where nothing was put in.
        EXPECT_GT(ConvTest::ToneLevel(dec, c.nRate, 1000),
                  50 * ConvTest::ToneLevel(dec, c.nRate, 3000));
    }
}

TEST(AudioToMpeg2Test, G711ToLayerIIKeepsTheLastFrameWaiting)
{
    KavroTest::TempDir dir("mp2");
    CAudioToMpeg2 conv;
    ASSERT_EQ(conv.Open(), 1);
    // The arguments are the source's type, rate, bits and channels, then the rate wanted. Type 14
    // is A-law, so 8 kHz codes are expanded and doubled in rate before they are encoded.
    ASSERT_EQ(conv.SetFormat(14, 8000, 16, 1, 16000), 1);
    std::vector<int16_t> tone = ConvTest::Sine(8000, 1000, 8000);
    std::vector<uint8_t> all;
    // 576 codes at 8 kHz become 1152 samples at 16 kHz, exactly one frame. The 13 full pieces
    // therefore make 14976 samples, and it is the last piece of 512 codes, with its 1024 samples,
    // that pushes the thirteenth frame out.
    for (size_t at = 0; at < tone.size(); at += 576) {
        size_t n = std::min<size_t>(576, tone.size() - at);
        std::vector<uint8_t> codes(n);
        int k = 0;
        // The encoder takes its input length in bytes, two for each sample, while the codes come
        // out one byte for each sample.
        G711AlawEncode(tone.data() + at, codes.data(), int(n * 2), &k);
        uint8_t* pOut = nullptr;
        int nOut = -1;
        ASSERT_EQ(conv.Convert(codes.data(), int(n), &pOut, &nOut), 1);
        // The output is reached through a pointer that the converter sets, so the bytes are copied
        // before the next call and the test frees nothing.
        all.insert(all.end(), pOut, pOut + nOut);
    }
    // 16000 samples resampled: 13 whole frames, and exactly 13 x 1152 would keep one back.
    EXPECT_EQ(all.size(), 13u * 288);
    std::string path = dir.file("g711.mp2");
    ASSERT_TRUE(ConvTest::WriteFile(path, all));
    EXPECT_EQ(ConvTest::DecodeErrors(path), "");

    uint8_t mpeg[4] = {0xFF, 0xFD, 0, 0};
    CAudioToMpeg2 pass;
    ASSERT_EQ(pass.Open(), 1);
    ASSERT_EQ(pass.SetFormat(31, 16000, 16, 1, 16000), 1);
    uint8_t* pOut = nullptr;
    int nOut = 0;
    // A source that is MPEG audio already is handed back as it is: the result is -1, yet pOut is
    // the caller's own pointer and nOut its full length. A caller that looks at the result alone
    // would lose the data.
    EXPECT_EQ(pass.Convert(mpeg, 4, &pOut, &nOut), -1);
    EXPECT_EQ(pOut, mpeg);
    EXPECT_EQ(nOut, 4);
    EXPECT_EQ(pass.SetFormat(16, 8000, 16, 1, 8000), -1); // 8000 Hz is no Layer II rate
}

TEST(AudioToG711ATest, TranscodesMuLawAndPcmToALaw)
{
    CAudioToG711A conv;
    uint8_t* pOut = nullptr;
    int n = 0;
    EXPECT_EQ(conv.SetFormat(22, 8000, 16, 1, 8000), -1); // not opened
    ASSERT_EQ(conv.Open(), 1);
    ASSERT_EQ(conv.SetFormat(22, 8000, 16, 1, 8000), 1);
    std::vector<int16_t> tone = ConvTest::Sine(8000, 1000, 160);
    std::vector<uint8_t> ulaw(160), expect(160);
    int k = 0;
    G711UlawEncode(tone.data(), ulaw.data(), 320, &k);
    // The expected codes are made from the expanded mu-law and not from the tone itself: mu-law
    // has already rounded the samples, and A-law codes of the unrounded tone could differ. The
    // decoder's length counts codes, 160, where the encoders' counts bytes, 320.
    std::vector<int16_t> expanded(160);
    G711UlawDecode(ulaw.data(), expanded.data(), 160, &k);
    G711AlawEncode(expanded.data(), expect.data(), 320, &k);
    ASSERT_EQ(conv.Convert(ulaw.data(), 160, &pOut, &n), 1);
    EXPECT_EQ(std::vector<uint8_t>(pOut, pOut + n), expect);

    // An open converter takes a new format without being opened again; this one halves the rate,
    // so 320 samples give 160 codes.
    ASSERT_EQ(conv.SetFormat(16, 16000, 16, 1, 8000), 1);
    std::vector<uint8_t> pcm = ConvTest::BytesOf(ConvTest::Sine(16000, 1000, 320));
    ASSERT_EQ(conv.Convert(pcm.data(), int(pcm.size()), &pOut, &n), 1);
    EXPECT_EQ(n, 160);

    // Stereo folds to the mean of its channels.
    ASSERT_EQ(conv.SetFormat(16, 16000, 16, 2, 8000), 1);
    std::vector<int16_t> lr;
    for (int16_t v : ConvTest::Sine(16000, 1000, 320))
        lr.insert(lr.end(), {v, int16_t(v / 2)});
    std::vector<uint8_t> stereo = ConvTest::BytesOf(lr);
    ASSERT_EQ(conv.Convert(stereo.data(), int(stereo.size()), &pOut, &n), 1);
    // 320 pairs at 16 kHz fold to 320 samples and halve to 160 codes. Were the two channels taken
    // as one run of 640 samples, 320 codes would come out.
    EXPECT_EQ(n, 160);
    // SetFormat accepts type 26 and only Convert refuses it, so a format that was accepted does
    // not yet mean that its data can be converted.
    ASSERT_EQ(conv.SetFormat(26, 8000, 16, 1, 8000), 1);
    EXPECT_EQ(conv.Convert(pcm.data(), int(pcm.size()), &pOut, &n), -1);
    EXPECT_EQ(conv.Convert(nullptr, 0, &pOut, &n), -1);
}

// G.711 reports 8 bits per sample; its decoded samples are 16-bit all the
// same, and a frame of any length comes out whole, at any rate.
TEST(AudioToG711ATest, EverySampleOfAnyFrameAtAnyRate)
{
    // Each expected count is the number of codes x 8000 / source rate: 32000 at 16 kHz give 16000,
    // and 640 at 32 kHz give 160. The 70000 codes go past what 16 bits can count.
    const struct {
        int nType, nRate, nBits, nCodes, nExpect;
    } cases[] = {{14, 16000, 8, 32000, 16000}, {22, 16000, 8, 3200, 1600},
                 {14, 8000, 8, 70000, 70000},  {22, 8000, 8, 160, 160},
                 {14, 8000, 8, 20000, 20000},  {10, 32000, 8, 640, 160},
                 {7, 16000, 8, 3200, 1600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nType) + " at " + std::to_string(c.nRate));
        CAudioToG711A conv;
        ASSERT_EQ(conv.Open(), 1);
        ASSERT_EQ(conv.SetFormat(c.nType, c.nRate, c.nBits, 1, 8000), 1);
        // 0xD5 is silence in A-law and 0xFF in mu-law. Only the number of codes is compared, so
        // the content has no bearing on the result.
        std::vector<uint8_t> codes(size_t(c.nCodes), c.nType == 14 ? 0xD5 : 0xFF);
        uint8_t* pOut = nullptr;
        int n = 0;
        ASSERT_EQ(conv.Convert(codes.data(), int(codes.size()), &pOut, &n), 1);
        EXPECT_EQ(n, c.nExpect);
    }
    // Raising the rate: the output is larger than any fixed block would be.
    CAudioToG711A up;
    ASSERT_EQ(up.Open(), 1);
    ASSERT_EQ(up.SetFormat(14, 8000, 8, 1, 48000), 1);
    std::vector<uint8_t> mid(20000, 0xD5);
    uint8_t* pOut = nullptr;
    int n = 0;
    ASSERT_EQ(up.Convert(mid.data(), int(mid.size()), &pOut, &n), 1);
    // From 8 to 48 kHz each code becomes six samples: 20000 x 6 = 120000.
    EXPECT_EQ(n, 120000);
}

TEST(CalcuTimeTest, CountsSyncWordsOnly)
{
    std::vector<uint8_t> two = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC, 0x00,
                                0xFF, 0xF1, 0x50, 0x80, 0x01, 0x1F, 0xFC, 0x00};
    EXPECT_EQ(CCalcuTime::CountAdtsFrames(two.data(), uint32_t(two.size())), 2);
    // An 0xFF right before a header makes the run FF FF F1, which must count once and not twice.
    // Byte 16 is added so that the last two bytes form a sync word too, which gives 3 in all and
    // shows that the scan reaches the final pair.
    two[7] = 0xFF;
    two.push_back(0x00);
    two[15] = 0xFF;
    two[16] = 0xF8;
    EXPECT_EQ(CCalcuTime::CountAdtsFrames(two.data(), uint32_t(two.size())), 3);
    EXPECT_EQ(CCalcuTime::CountAdtsFrames(nullptr, 5), 0);
    uint8_t lone = 0xFF;
    // A sync word takes two bytes, so a single 0xFF counts as nothing and the scan must not look
    // beyond it.
    EXPECT_EQ(CCalcuTime::CountAdtsFrames(&lone, 1), 0);
    // MPEG audio needs 11 set bits and ADTS 12: FF E2 counts only for the first, FF F0 for both.
    uint8_t mpeg[] = {0xFF, 0xE2, 0, 0, 0xFF, 0xF0};
    EXPECT_EQ(CCalcuTime::CountMpegAudioFrames(mpeg, 6), 2);
    EXPECT_EQ(CCalcuTime::CountAdtsFrames(mpeg, 6), 1);
}

TEST(CalcuTimeTest, SamplesPerFrameAndDuration)
{
    // Version and layer are the raw header bits: version 3 is MPEG-1, 2 is MPEG-2 and 0 is
    // MPEG-2.5; layer 3 is Layer I, 2 is Layer II and 1 is Layer III. Version 1 and layer 0 are
    // reserved and give 0 samples.
    const struct {
        int nVersion, nLayer, nSamples;
    } table[] = {{0, 1, 576},  {2, 2, 1152}, {2, 3, 384}, {3, 1, 1152},
                 {3, 2, 1152}, {3, 3, 384},  {1, 2, 0},   {3, 0, 0}};
    for (const auto& t : table)
        EXPECT_EQ(CCalcuTime::SamplesPerFrame(t.nVersion, t.nLayer), t.nSamples);

    std::vector<uint8_t> aac;
    // Bare 7-byte headers are enough, as the duration comes from the number of sync words at 1024
    // samples each. 47 is the least that reaches a whole second at 48 kHz; 46 would give 47104
    // samples and a result of 0.
    for (int i = 0; i < 47; ++i)
        aac.insert(aac.end(), {0xFF, 0xF1, 0x50, 0x80, 0x00, 0x00, 0xFC});
    PackageFrame f;
    memset(&f, 0, sizeof(f));
    f.pData = aac.data();
    f.nDataLen = uint32_t(aac.size());
    f.nEncodeType = 26;
    f.nSamplesPerSec = 48000;
    EXPECT_EQ(CCalcuTime::GetDuration(&f), 1u); // 48128 / 48000
    // The rate is taken from this field and not from the ADTS headers, which still carry one; a
    // zero must give 0 and not a division by it.
    f.nSamplesPerSec = 0;
    EXPECT_EQ(CCalcuTime::GetDuration(&f), 0u);

    // MPEG-1 Layer II (0xFD: version 3, layer 2): 50 frames of 1152 at 32000 Hz.
    std::vector<uint8_t> mp2;
    // 50 x 1152 = 57600 samples last 1.8 s at 32 kHz, and the expected 1 shows that the duration
    // is cut down to whole seconds, not rounded.
    for (int i = 0; i < 50; ++i)
        mp2.insert(mp2.end(), {0xFF, 0xFD, 0x00, 0x00});
    f.pData = mp2.data();
    f.nDataLen = uint32_t(mp2.size());
    f.nEncodeType = 31;
    f.nSamplesPerSec = 32000;
    EXPECT_EQ(CCalcuTime::GetDuration(&f), 1u);
    f.nDataLen = 1; // no second byte to read the version from
    EXPECT_EQ(CCalcuTime::GetDuration(&f), 0u);
    // The same bytes under type 16 give 0: the type decides whether sync words are counted at all.
    f.nEncodeType = 16;
    f.nDataLen = uint32_t(mp2.size());
    EXPECT_EQ(CCalcuTime::GetDuration(&f), 0u);
}

namespace {
// One second of a 1 kHz tone as Layer II frames of the project's encoder.
std::vector<uint8_t> Mp2Tone(int nRate, int nChannels)
{
    Mp2 e;
    if (e.Init(nRate, 64000 * nChannels, nChannels) != 0)
        return {};
    std::vector<uint8_t> pcm = ConvTest::BytesOf(ConvTest::Sine(nRate, 1000, nRate, nChannels));
    // The whole second is encoded in one call, so the room must hold all its frames: 41 at 48 kHz,
    // with two to spare. A failure returns an empty vector, which the callers test for.
    std::vector<uint8_t> out(MP2_MAX_FRAME_BYTES * (nRate / 1152 + 2));
    PcmBuffer b = {pcm.data(), nRate, int32_t(pcm.size()), 16, 2 * nChannels, nChannels};
    int n = 0;
    if (MP2EncoderEncode(e.p, &b, out.data(), &n) != 0)
        return {};
    out.resize(size_t(n));
    return out;
}
} // namespace

TEST(MpegAudioFramerTest, FrameLengthsFromTheHeader)
{
    const struct {
        uint8_t h[4];
        int nLen;
    } cases[] = {
        {{0xFF, 0xFD, 0xE4, 0xC4}, 1152}, // MPEG-1 II, 384 kbit/s, 48 kHz
        {{0xFF, 0xFB, 0x90, 0x64}, 417},  // MPEG-1 III, 128 kbit/s, 44.1 kHz
        {{0xFF, 0xFB, 0x92, 0x64}, 418},  // ... padded
        {{0xFF, 0xF3, 0x88, 0xC4}, 288},  // MPEG-2 III, 64 kbit/s, 16 kHz
        {{0xFF, 0xFF, 0x94, 0x00}, 288},  // MPEG-1 I, 288 kbit/s, 48 kHz
        {{0xFF, 0xFD, 0x04, 0xC4}, 0},    // free bit rate
        {{0xFF, 0xFD, 0xF4, 0xC4}, 0},    // bad bit rate
        {{0xFF, 0xFD, 0xEC, 0xC4}, 0},    // bad sample rate
        {{0xFF, 0xEB, 0x90, 0x64}, 0},    // reserved version
        {{0xFF, 0xF9, 0x90, 0x64}, 0},    // reserved layer
        {{0xFE, 0xFD, 0xE4, 0xC4}, 0},    // no sync
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.nLen, CMpegAudioFramer::FrameLength(c.h)) << int(c.h[1]) << " " << int(c.h[2]);
}

// Payloads cut anywhere (as PES payloads are) give back every frame whole,
// once; bytes that start no frame are stepped over. The frame begun at a
// piece's end is known by its samples (the next piece's stamp dates the one after).
TEST(MpegAudioFramerTest, FramesCutAcrossPiecesComeOutWhole)
{
    std::vector<uint8_t> stream = Mp2Tone(16000, 1);
    ASSERT_FALSE(stream.empty());
    // The 0xFF in the middle looks like the start of a sync word until the byte after it is seen,
    // so the framer has to step over it and search on.
    std::vector<uint8_t> input = {0x00, 0xFF, 0x12}; // leading damage
    input.insert(input.end(), stream.begin(), stream.end());
    std::vector<uint8_t> joined;
    int nFrames = 0;
    CMpegAudioFramer framer;
    // The piece sizes run 7, 22, 67, 202, 607, 822 and so on, some shorter and some longer than a
    // frame of 576 bytes. The position moves on by the old size before the next size is worked
    // out; the other order would skip or repeat input.
    for (size_t at = 0, nPiece = 7; at < input.size();
         at += nPiece, nPiece = nPiece * 3 % 1000 + 1) {
        size_t n = std::min(nPiece, input.size() - at);
        nFrames += framer.Push(input.data() + at, int(n), [&](const uint8_t* p, int nLen) {
            EXPECT_EQ(nLen, CMpegAudioFramer::FrameLength(p));
            joined.insert(joined.end(), p, p + nLen);
        });
        // A frame begun in the pieces so far is told by its header's samples.
        const size_t nCarried = at + n - 3 - joined.size();
        ASSERT_EQ(nCarried >= 4 ? 1152 : 0, framer.CarriedSamples()) << "after byte " << at + n;
    }
    EXPECT_EQ(0, framer.CarriedSamples());
    EXPECT_EQ(stream, joined);
    EXPECT_EQ(16000 / 1152, nFrames);
    // Null input delivers no frame and must not reach the callback, whatever length comes with it.
    EXPECT_EQ(0, framer.Push(nullptr, 4, [](const uint8_t*, int) { FAIL(); }));
}

// MPEG audio decoded to the frame's channel count, from pieces of any size.
TEST(MpegAudioDecodeTest, DecodesPiecesToTheFramesChannels)
{
    for (int nChannels : {1, 2}) {
        SCOPED_TRACE(nChannels);
        std::vector<uint8_t> stream = Mp2Tone(48000, 1);
        ASSERT_FALSE(stream.empty());
        CMpegAudioDecode decode;
        std::vector<uint8_t> out(1 << 20);
        std::vector<int16_t> samples;
        // A frame is 144 x 64000 / 48000 = 192 bytes and 1000 is no multiple of that, so the
        // pieces cut frames and the decoder has to carry the rest over to its next call.
        for (size_t at = 0; at < stream.size(); at += 1000) {
            std::vector<uint8_t> piece(stream.begin() + long(at),
                                       stream.begin() + long(std::min(stream.size(), at + 1000)));
            FrameInfo f = ConvTest::AudioFrame(piece, AUDIO_MPEG, 48000, nChannels);
            int n = -1;
            ASSERT_EQ(0, decode.Decode(&f, out.data(), int(out.size()), &n));
            std::vector<int16_t> got = ConvTest::SamplesOf(out.data(), size_t(n));
            samples.insert(samples.end(), got.begin(), got.end());
        }
        const size_t nFrames = 48000 / 1152;
        // The stream is mono in both rounds, and the frame's channel count alone sets the output:
        // 41 x 1152 = 47232 samples for one channel, 94464 for two.
        ASSERT_EQ(nFrames * 1152 * nChannels, samples.size());
        std::vector<int16_t> first;
        for (size_t i = 0; i < samples.size(); i += size_t(nChannels)) {
            first.push_back(samples[i]);
            if (nChannels == 2)
                EXPECT_EQ(samples[i], samples[i + 1]); // the one channel repeated
        }
        EXPECT_GT(ConvTest::ToneLevel(first, 48000, 1000),
                  50 * ConvTest::ToneLevel(first, 48000, 3000));

        // Room for less than a frame: refused.
        std::vector<uint8_t> frame(stream.begin(),
                                   stream.begin() + CMpegAudioFramer::FrameLength(stream.data()));
        CMpegAudioDecode small;
        FrameInfo f = ConvTest::AudioFrame(frame, AUDIO_MPEG, 48000, nChannels);
        int n = 0;
        // One frame decodes to 1152 x 2 bytes for each channel, 2304 at the least, against room
        // for 100. The refusal also leaves the count at 0, so nothing half written is reported.
        EXPECT_EQ(-1, small.Decode(&f, out.data(), 100, &n));
        EXPECT_EQ(0, n);
    }
}

// Layer III has a decoder of its own; a stream that changes layer is decoded
// by the decoder for each frame's layer.
TEST(MpegAudioDecodeTest, DecodesLayerIIIAndFollowsALayerChange)
{
    // Without the Xing frame and the ID3 tag the file holds only sound frames; an extra one would
    // be counted by the framer and upset the sample limits below.
    const std::string mp3Path = KavroTest::makeMedia(
        "tone_48k.mp3",
        {"-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-t", "1", "-c:a",
         "libmp3lame", "-b:a", "64k", "-write_xing", "0", "-id3v2_version", "0", "-f", "mp3"});
    ASSERT_FALSE(mp3Path.empty());
    const std::vector<uint8_t> mp3 = KavroTest::readFile(mp3Path);
    const std::vector<uint8_t> mp2 = Mp2Tone(48000, 1);
    ASSERT_FALSE(mp2.empty());
    const struct {
        const char* name;
        std::vector<std::vector<uint8_t>> streams;
    } cases[] = {{"layer III", {mp3}}, {"layer II then III", {mp2, mp3}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One decoder serves all streams of a case, so in the second case it goes from Layer II to
        // Layer III without being made anew.
        CMpegAudioDecode decode;
        std::vector<uint8_t> out(1 << 20);
        std::vector<int16_t> samples;
        int nFrames = 0;
        for (const std::vector<uint8_t>& stream : c.streams) {
            // A framer of its own counts each stream's frames, which gives the sample limits
            // without relying on the decoder under test.
            CMpegAudioFramer counter;
            nFrames += counter.Push(stream.data(), int(stream.size()), [](const uint8_t*, int) {});
            for (size_t at = 0; at < stream.size(); at += 700) {
                std::vector<uint8_t> piece(stream.begin() + long(at),
                                           stream.begin() +
                                               long(std::min(stream.size(), at + 700)));
                // The pieces are labelled AUDIO_MP3 even when they hold Layer II, so the label
                // cannot tell the decoder which layer it has.
                FrameInfo f = ConvTest::AudioFrame(piece, AUDIO_MP3, 48000, 1);
                int n = -1;
                ASSERT_EQ(0, decode.Decode(&f, out.data(), int(out.size()), &n));
                std::vector<int16_t> got = ConvTest::SamplesOf(out.data(), size_t(n));
                samples.insert(samples.end(), got.begin(), got.end());
            }
        }
        // 1152 samples a frame; a decoder may keep one frame of each stream back.
        EXPECT_GE(samples.size(), size_t(nFrames - int(c.streams.size())) * 1152);
        EXPECT_LE(samples.size(), size_t(nFrames) * 1152);
        // The last half second is past any start of the decoder and, in the second case, lies
        // within the Layer III part, so it judges the sound after the change of layer.
        std::vector<int16_t> tail(samples.end() - 24000, samples.end());
        EXPECT_GT(ConvTest::ToneLevel(tail, 48000, 1000),
                  1e3 * ConvTest::ToneLevel(tail, 48000, 3000));
    }
}
