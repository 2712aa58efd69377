// Audio through whole conversions: tone sources of every kind the converters
// transcode (48 kHz stereo and 16 kHz mono PCM, 8 kHz A-law, mu-law and 8-bit
// PCM), cut into frames of 20 ms, 100 ms and 1 s, go through the manager (over
// a scripted parser) into every format that carries audio; ffmpeg decodes the
// output, which must keep every sample, the tone's level without clipping or
// DC offset, and no alias of a tone above the output's Nyquist frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cctype>
#include <deque>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "ConvTestSupport.h"
#include "ConvertRun.h"
#include "StreamAnalzyer/QJAVFixture.h"
#include "common/TempDir.h"
#include "convertor/G711.h"
#include "convertor/SCParserApi.h"
#include "convertor/StreamConvManager.h"

using namespace Kavro::StreamConvertor;
using Kavro::StreamParser::FrameInfo;
namespace SP = Kavro::StreamParser;

namespace {

// The parser stand-in: each input hands over the frames queued before it.
std::deque<FrameInfo> g_queue;
int g_nNextParser = 1;

int StubCreate(int)
{
    return g_nNextParser++;
}
int StubCreateByType(int, int n)
{
    return StubCreate(n);
}
int StubDestroy(int)
{
    return 0;
}
int StubInput(int, uint8_t*, int)
{
    return 0;
}
int StubGetOneFrame(int, FrameInfo* pFrame)
{
    if (g_queue.empty())
        return SP::PARSER_ERR_LIST_EMPTY;
    *pFrame = g_queue.front();
    g_queue.pop_front();
    return 0;
}
int StubFlush(int)
{
    return 0;
}
int StubSetKey(int, int, const uint8_t*, int)
{
    return 0;
}
int StubSetRtp(int, int, const SP::RtpParserParam*, unsigned)
{
    return 0;
}
int StubGetRtp(int, int, SP::RtpParserParam*, unsigned*)
{
    return 0;
}
const SCParserApi kStub = {&StubCreate, &StubCreateByType, &StubDestroy,
                           &StubInput,  &StubGetOneFrame,  &StubFlush,
                           &StubSetKey, &StubSetRtp,       &StubGetRtp};

// One H.264 key frame (SPS, PPS, IDR) made by ffmpeg, so that the formats
// which start at a key frame take the audio after it.
const std::vector<uint8_t>& KeyFrame()
{
    static const std::vector<uint8_t> idr = KavroTest::readFile(KavroTest::makeMedia(
        "tone_idr.h264",
        {"-f", "lavfi", "-i", "color=black:size=64x64:rate=25", "-frames:v", "1", "-c:v", "libx264",
         "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-f", "h264"}));
    return idr;
}

const double kAmp = 23197; // -3 dBFS

// A -3 dBFS tone with 20 ms raised-cosine ramps at both ends, as a real source
// starts and stops: a hard cut would make the lossy encoder overshoot there.
std::vector<int16_t> Tone(int nRate, double dFreq, int nSamples, int nChannels)
{
    std::vector<int16_t> v = ConvTest::Sine(nRate, dFreq, nSamples, nChannels, kAmp);
    const int nRamp = std::min(nRate / 50, nSamples / 2);
    for (int i = 0; i < nRamp; ++i) {
        const double g = 0.5 - 0.5 * std::cos(M_PI * i / nRamp);
        for (int c = 0; c < nChannels; ++c) {
            int16_t& a = v[size_t(i) * nChannels + c];
            int16_t& b = v[size_t(nSamples - 1 - i) * nChannels + c];
            a = int16_t(std::lround(a * g));
            b = int16_t(std::lround(b * g));
        }
    }
    return v;
}

struct Source {
    const char* name;
    int nEncodeType;
    int nRate;
    int nChannels;
    int nBits; // as a parser reports it
};
const Source kStereo48k = {"pcm48k_stereo", SP::ENCODE_AUDIO_PCM16, 48000, 2, 16};
const Source kMono16k = {"pcm16k", SP::ENCODE_AUDIO_PCM16, 16000, 1, 16};
const Source kAlaw8k = {"alaw8k", SP::ENCODE_AUDIO_G711A, 8000, 1, 8};
const Source kUlaw8k = {"ulaw8k", SP::ENCODE_AUDIO_G711U, 8000, 1, 8};
const Source kPcm8 = {"pcm8_8k", SP::ENCODE_AUDIO_PCM8, 8000, 1, 8};
const Source kAlaw16k = {"alaw16k", SP::ENCODE_AUDIO_G711A, 16000, 1, 8};
const Source kPcm8At48k = {"pcm8_48k", SP::ENCODE_AUDIO_PCM8, 48000, 1, 8};
// 8-bit PCM as the AVI reader names it: linear PCM, 8 bits a sample.
const Source kPcm8AsLinear = {"pcm8_linear_8k", SP::ENCODE_AUDIO_PCM16, 8000, 1, 8};

// One frame's payload in the source's coding.
std::vector<uint8_t> Encode(const Source& s, const int16_t* p, size_t nSamples)
{
    std::vector<uint8_t> out;
    int n = 0;
    switch (s.nEncodeType) {
    case SP::ENCODE_AUDIO_G711A:
        out.resize(nSamples);
        G711AlawEncode(p, out.data(), int(nSamples * 2), &n);
        break;
    case SP::ENCODE_AUDIO_G711U:
        out.resize(nSamples);
        G711UlawEncode(p, out.data(), int(nSamples * 2), &n);
        break;
    default:
        if (s.nBits == 8) {
            // Unsigned; rounded, so that the source itself has no DC offset.
            for (size_t i = 0; i < nSamples; ++i)
                out.push_back(uint8_t(std::clamp<long>(std::lround(p[i] / 256.0) + 128, 0, 255)));
            break;
        }
        out.resize(nSamples * 2);
        memcpy(out.data(), p, out.size());
    }
    return out;
}

struct Format {
    const char* name;
    int nCode;
    bool bStream; // written through the stream callback
    bool bAac;    // the source becomes AAC (an encoder frame of priming and padding)
};
const Format kMp4 = {"mp4", SC_TYPE_MP4, false, true};
const Format kTs = {"ts", SC_TYPE_TS, true, true};
const Format kPs = {"mpg", SC_TYPE_PS, true, true};
const Format kFlv = {"flv", SC_TYPE_FLV_FILE, false, true};
const Format kAvi = {"avi", SC_TYPE_AVI, false, false};
const Format kAsf = {"asf", SC_TYPE_ASF_FILE, false, false};
const Format kWav = {"wav", SC_TYPE_WAV, false, false};
const Format kGays = {"gays.mpg", SC_TYPE_GAYSPS, true, false};

void OnStream(const uint8_t* p, int n, void* pUser)
{
    fwrite(p, 1, size_t(n), static_cast<FILE*>(pUser));
}

// Converts the tone (interleaved samples at the source's rate) cut into frames
// of nChunkMs; 0 when the manager took everything.
int Convert(const Format& fmt, const Source& src, const std::vector<int16_t>& tone, int nChunkMs,
            const std::string& out, int64_t* pnLeftOut = nullptr, int nFrameRate = -1)
{
    CStreamConvManager& m = CStreamConvManager::Instance();
    FILE* f = nullptr;
    int h = 0;
    int r;
    if (fmt.bStream) {
        f = fopen(out.c_str(), "wb");
        if (!f)
            return -1;
        r = m.CreateStreamHandleNoSource(fmt.nCode, &OnStream, f, &h);
    } else {
        r = m.CreateFileHandle(fmt.nCode, out.c_str(), &h, 0);
    }
    if (r != 0) {
        if (f)
            fclose(f);
        return 100 + r;
    }
    uint8_t b = 0;
    FrameInfo video;
    memset(&video, 0, sizeof(video));
    video.nFrameType = SP::FRAME_TYPE_VIDEO;
    video.nFrameSubType = SP::FRAME_SUBTYPE_I;
    video.nEncodeType = SP::ENCODE_VIDEO_H264;
    video.pFrameBody = const_cast<uint8_t*>(KeyFrame().data());
    video.nFrameBodyLen = int(KeyFrame().size());
    video.nFrameRate = 25;
    video.nWidth = 64;
    video.nHeight = 64;
    video.nTimeFlags = SP::FRAME_TIME_PTS | SP::FRAME_TIME_DTS;
    g_queue.push_back(video);
    r = m.Input(h, &b, 1);

    const size_t nFrames = tone.size() / size_t(src.nChannels);
    const size_t nChunk = size_t(src.nRate) * nChunkMs / 1000;
    uint32_t nSeq = 1;
    for (size_t at = 0; r == 0 && at < nFrames; at += nChunk) {
        size_t n = std::min(nChunk, nFrames - at);
        std::vector<uint8_t> payload =
            Encode(src, tone.data() + at * size_t(src.nChannels), n * size_t(src.nChannels));
        FrameInfo a =
            ConvTest::AudioFrame(payload, src.nEncodeType, nFrameRate < 0 ? src.nRate : nFrameRate,
                                 src.nChannels, src.nBits);
        a.nSequence = nSeq++;
        a.nTimeStamp = uint32_t(at * 1000 / size_t(src.nRate));
        a.nTimeFlags = SP::FRAME_TIME_PTS;
        a.nPts = int64_t(at) * 90000 / src.nRate;
        g_queue.push_back(a);
        r = m.Input(h, &b, 1);
    }
    int fl = m.Flush(h);
    if (pnLeftOut)
        *pnLeftOut = m.GetProperty(h, "leftout");
    m.Destroy(h);
    if (f)
        fclose(f);
    return r ? r : fl;
}

struct Decoded {
    int nRate = 0;
    std::vector<int16_t> samples; // first channel
    std::string errors;           // what ffmpeg printed while decoding
};

Decoded ReadWav(const std::string& wav);

// One ffmpeg run: the first audio stream to a 16-bit WAV, whose header gives
// the rate.
Decoded DecodeAudio(const std::string& path, const std::string& wav)
{
    Decoded d;
    KavroTest::ProcessResult p = KavroTest::runProcess(
        {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", path, "-map", "0:a:0", "-af",
         "pan=mono|c0=c0", "-acodec", "pcm_s16le", "-bitexact", "-f", "wav", wav},
        {}, true);
    d = ReadWav(wav);
    d.errors = p.exitCode == 0 ? p.out : "exit " + std::to_string(p.exitCode) + ": " + p.out;
    return d;
}

// The rate and the samples of a 16-bit WAV file (none when unreadable).
Decoded ReadWav(const std::string& wav)
{
    Decoded d;
    std::vector<uint8_t> b = KavroTest::readFile(wav);
    auto le32 = [&](size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
               uint32_t(b[at + 3]) << 24;
    };
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t nLen = le32(at + 4);
        const size_t nBody = std::min<size_t>(nLen, b.size() - at - 8);
        if (!memcmp(&b[at], "fmt ", 4) && nBody >= 8)
            d.nRate = int(le32(at + 12));
        if (!memcmp(&b[at], "data", 4)) {
            d.samples = ConvTest::SamplesOf(&b[at + 8], nBody);
            break;
        }
        at += 8 + nBody + (nBody & 1);
    }
    return d;
}

// The first audio stream of each file to a 16-bit WAV, all in one ffmpeg run
// (starting ffmpeg costs more than decoding a short file): what ffmpeg
// printed goes to every file's errors, so a message fails each of them.
std::vector<Decoded> DecodeAudioOfEach(const std::vector<std::string>& paths,
                                       const std::vector<std::string>& wavs)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    for (const std::string& path : paths)
        argv.insert(argv.end(), {"-i", path});
    for (size_t i = 0; i < paths.size(); ++i)
        argv.insert(argv.end(), {"-map", std::to_string(i) + ":a:0", "-af", "pan=mono|c0=c0",
                                 "-acodec", "pcm_s16le", "-bitexact", "-f", "wav", wavs[i]});
    KavroTest::ProcessResult p = KavroTest::runProcess(argv, {}, true);
    std::vector<Decoded> all;
    for (size_t i = 0; i < paths.size(); ++i) {
        Decoded d = ReadWav(wavs[i]);
        d.errors = p.exitCode == 0 ? p.out : "exit " + std::to_string(p.exitCode) + ": " + p.out;
        all.push_back(d);
    }
    return all;
}

// The GAYS variant of PS labels A-law with its own stream type (0x90), which
// ffmpeg does not know: the audio PES payloads are gathered here and decoded
// as A-law when the stream map says 0x90 for the audio stream.
Decoded DecodeGaysPs(const std::string& path)
{
    Decoded d;
    std::vector<uint8_t> b = KavroTest::readFile(path);
    std::vector<uint8_t> codes;
    int nAudioType = -1;
    size_t i = 0;
    while (i + 6 <= b.size()) {
        if (b[i] != 0 || b[i + 1] != 0 || b[i + 2] != 1) {
            ++i;
            continue;
        }
        const uint8_t id = b[i + 3];
        if (id == 0xBA) { // MPEG-2 pack header and its stuffing
            if (i + 14 > b.size())
                break;
            i += 14 + (b[i + 13] & 7);
            continue;
        }
        if (id < 0xBB) {
            i += 4;
            continue;
        }
        const size_t nLen = size_t(b[i + 4]) << 8 | b[i + 5];
        const size_t nBody = i + 6;
        if (nBody + nLen > b.size())
            break;
        if (id == 0xBC && nLen >= 6) { // stream map: its elementary stream entries
            size_t at = nBody + 4 + (size_t(b[nBody + 2]) << 8 | b[nBody + 3]);
            const size_t nEnd =
                at + 2 <= nBody + nLen ? at + 2 + (size_t(b[at]) << 8 | b[at + 1]) : at;
            for (at += 2; at + 4 <= nEnd && nEnd <= nBody + nLen;) {
                if (b[at + 1] == 0xC0)
                    nAudioType = b[at];
                at += 4 + (size_t(b[at + 2]) << 8 | b[at + 3]);
            }
        } else if (id == 0xC0 && nLen >= 3 && 3u + b[nBody + 2] <= nLen) {
            codes.insert(codes.end(), b.begin() + long(nBody + 3 + b[nBody + 2]),
                         b.begin() + long(nBody + nLen));
        }
        i = nBody + nLen;
    }
    if (nAudioType != 0x90) {
        d.errors = "audio stream type " + std::to_string(nAudioType);
        return d;
    }
    d.nRate = 8000;
    d.samples.resize(codes.size());
    int n = 0;
    if (!codes.empty())
        G711AlawDecode(codes.data(), d.samples.data(), int(codes.size()), &n);
    return d;
}

Decoded DecodeOutput(const Format& fmt, const std::string& path, const std::string& wav)
{
    return fmt.nCode == SC_TYPE_GAYSPS ? DecodeGaysPs(path) : DecodeAudio(path, wav);
}

// The middle of the samples, clear of start-up and end effects.
std::vector<int16_t> Middle(const std::vector<int16_t>& v)
{
    return std::vector<int16_t>(v.begin() + long(v.size() / 5), v.end() - long(v.size() / 5));
}

// Level of a tone relative to a full -3 dBFS tone at that frequency, in dB.
double LevelDb(const std::vector<int16_t>& v, int nRate, double dFreq)
{
    double dFull = std::pow(kAmp * double(v.size()) / 2, 2);
    return 10 * std::log10(ConvTest::ToneLevel(v, nRate, dFreq) / dFull + 1e-30);
}

class AudioTone : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(KeyFrame().empty());
        g_queue.clear();
        SCSetParserApi(&kStub);
    }
    void TearDown() override
    {
        g_queue.clear();
        SCSetParserApi(nullptr);
    }
};

// Every source, every chunk size, every format that carries audio: the whole
// duration, the tone at its level, no sample clipped, no DC offset. One row
// per source and format, so the rows run side by side.
const Format kToneFormats[] = {kMp4, kTs, kPs, kFlv, kAvi, kAsf, kWav};
const Source kToneSources[] = {kStereo48k, kMono16k, kAlaw8k, kUlaw8k, kPcm8, kPcm8AsLinear};

class AudioToneMatrix : public AudioTone,
                        public ::testing::WithParamInterface<std::tuple<size_t, size_t>> {};

TEST_P(AudioToneMatrix, EverySourceAndChunkSizeKeepsEverySampleAndTheToneLevel)
{
    const Source& src = kToneSources[std::get<0>(GetParam())];
    const Format& fmt = kToneFormats[std::get<1>(GetParam())];
    const int chunks[] = {20, 100, 1000};
    const double dSeconds = 1.5; // ends inside a 1 s chunk
    KavroTest::TempDir dir("tone");
    const int nSamples = int(src.nRate * dSeconds);
    const std::vector<int16_t> tone = Tone(src.nRate, 1000, nSamples, src.nChannels);
    std::vector<std::string> outs, wavs;
    for (int nChunk : chunks) {
        SCOPED_TRACE(std::string(src.name) + " in " + std::to_string(nChunk) + " ms to " +
                     fmt.name);
        outs.push_back(
            dir.file(std::string(src.name) + "_" + std::to_string(nChunk) + "." + fmt.name));
        wavs.push_back(outs.back() + ".wav");
        ASSERT_EQ(0, Convert(fmt, src, tone, nChunk, outs.back()));
    }
    const std::vector<Decoded> decoded = DecodeAudioOfEach(outs, wavs);
    for (size_t nOut = 0; nOut < outs.size(); ++nOut) {
        SCOPED_TRACE(std::string(src.name) + " in " + std::to_string(chunks[nOut]) + " ms to " +
                     fmt.name);
        const Decoded& d = decoded[nOut];
        EXPECT_EQ("", d.errors);
        ASSERT_GT(d.nRate, 0);
        const double dOut = double(d.samples.size()) / d.nRate;
        // AAC adds the encoder's frame of priming and pads the last frame.
        const double dFrame = (fmt.bAac ? 1024.0 : 160.0) / d.nRate;
        EXPECT_GE(dOut, dSeconds - dFrame);
        EXPECT_LE(dOut, dSeconds + (fmt.bAac ? 2 : 1) * dFrame);
        if (d.samples.size() < 100)
            continue;
        int nClipped = 0;
        double dSum = 0;
        for (int16_t x : d.samples) {
            nClipped += (x >= 32767 || x <= -32768) ? 1 : 0;
            dSum += x;
        }
        // Where the samples stay PCM (and stereo is folded) none may clip;
        // AAC at two bits a sample may overshoot a -3 dBFS tone a little.
        if (!fmt.bAac) {
            EXPECT_EQ(0, nClipped);
        }
        EXPECT_LT(std::fabs(dSum / double(d.samples.size())),
                  32.768); // 0.1 % of full scale
        EXPECT_NEAR(0, LevelDb(Middle(d.samples), d.nRate, 1000), 1.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    AudioTone, AudioToneMatrix,
    ::testing::Combine(::testing::Range<size_t>(0, std::size(kToneSources)),
                       ::testing::Range<size_t>(0, std::size(kToneFormats))),
    [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
        std::string name = std::string(kToneSources[std::get<0>(info.param)].name) + "_" +
                           kToneFormats[std::get<1>(info.param)].name;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// Lowering the rate keeps nothing of a tone above the new Nyquist frequency:
// its alias stays 50 dB below the tone.
TEST_F(AudioTone, LoweredRatesLeaveNoAlias)
{
    const struct {
        Format fmt;
        Source src;
        double dTone; // folds to |dTone - k x out rate|
    } cases[] = {// A-law's own distortion of a tone locked to the rate would land on the alias.
                 {kWav, kStereo48k, 6000},  {kWav, kMono16k, 6000},  {kWav, kStereo48k, 13000},
                 {kAsf, kPcm8At48k, 12000}, {kGays, kAlaw16k, 6123}, {kGays, kStereo48k, 6000}};
    KavroTest::TempDir dir("alias");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.src.name) + " at " + std::to_string(int(c.dTone)) + " Hz to " +
                     c.fmt.name);
        const int nSamples = c.src.nRate; // one second
        // Outputs are never overwritten: one name per case.
        std::string out = dir.file(std::string(c.src.name) + "_" + std::to_string(int(c.dTone)) +
                                   "." + c.fmt.name);
        ASSERT_EQ(0, Convert(c.fmt, c.src, Tone(c.src.nRate, c.dTone, nSamples, c.src.nChannels),
                             100, out));
        Decoded d = DecodeOutput(c.fmt, out, dir.file("alias.wav"));
        EXPECT_EQ("", d.errors);
        ASSERT_GT(d.nRate, 0);
        ASSERT_LT(d.nRate, 2 * c.dTone);
        ASSERT_GT(d.samples.size(), size_t(d.nRate / 2));
        const double dAlias = std::fabs(std::remainder(c.dTone, double(d.nRate)));
        EXPECT_LT(LevelDb(Middle(d.samples), d.nRate, dAlias), -50);
    }
}

// The GAYS variant of PS carries A-law at 8000 Hz only: every other source is
// transcoded, whatever bits per sample its parser reports, without loss.
TEST_F(AudioTone, GaysPsTranscodesEveryG711AndPcmSourceWhole)
{
    const Source sources[] = {kAlaw8k,    kUlaw8k, kAlaw16k,     kMono16k,
                              kStereo48k, kPcm8,   kPcm8AsLinear};
    const double dSeconds = 2.5;
    KavroTest::TempDir dir("gays");
    for (const Source& src : sources) {
        for (int nChunk : {20, 1000}) {
            SCOPED_TRACE(std::string(src.name) + " in " + std::to_string(nChunk) + " ms");
            std::string out = dir.file(std::string(src.name) + ".mpg");
            ASSERT_EQ(0, Convert(kGays, src,
                                 Tone(src.nRate, 1000, int(src.nRate * dSeconds), src.nChannels),
                                 nChunk, out));
            Decoded d = DecodeGaysPs(out);
            EXPECT_EQ("", d.errors);
            EXPECT_EQ(8000, d.nRate);
            EXPECT_NEAR(dSeconds * 8000, double(d.samples.size()), 160);
            if (d.samples.size() > 100) {
                EXPECT_NEAR(0, LevelDb(Middle(d.samples), 8000, 1000), 1.0);
            }
        }
    }
}

// Audio whose frames name no sample rate cannot be written with one: it is
// left out and reported so, never written at rate 0.
TEST_F(AudioTone, AudioWithoutASampleRateIsLeftOut)
{
    KavroTest::TempDir dir("rate0");
    for (const Format& fmt : {kMp4, kTs, kPs, kFlv, kAvi, kAsf, kWav}) {
        for (const Source& src : {kAlaw8k, kMono16k}) {
            SCOPED_TRACE(std::string(src.name) + " to " + fmt.name);
            int64_t nLeftOut = 0;
            Convert(fmt, src, Tone(src.nRate, 1000, src.nRate / 2, src.nChannels), 100,
                    dir.file(std::string(src.name) + "." + fmt.name), &nLeftOut, 0);
            EXPECT_EQ(2, nLeftOut & 2);
        }
    }
}

// MPEG audio layer III from an AVI file (the real parser, fed in 64 KiB
// blocks) reaches every format: decoded, then re-encoded or resampled.
TEST(AudioMp3, Mp3InAviReachesEveryFormat)
{
    SCSetParserApi(nullptr);
    const double dSeconds = 2;
    const std::string src = KavroTest::makeMedia(
        "tone_mp3.avi",
        {"-f",         "lavfi",      "-i",       "testsrc=size=64x64:rate=10",
         "-f",         "lavfi",      "-i",       "sine=frequency=1000:sample_rate=44100",
         "-t",         "2",          "-c:v",     "libx264",
         "-profile:v", "baseline",   "-pix_fmt", "yuv420p",
         "-c:a",       "libmp3lame", "-b:a",     "64k",
         "-ac",        "1",          "-f",       "avi"});
    ASSERT_FALSE(src.empty());
    const std::vector<uint8_t> data = KavroTest::readFile(src);
    KavroTest::TempDir dir("mp3");
    CStreamConvManager& m = CStreamConvManager::Instance();
    for (const Format& fmt : {kMp4, kTs, kPs, kFlv, kAvi, kAsf, kWav}) {
        SCOPED_TRACE(fmt.name);
        const std::string out = dir.file(std::string("mp3.") + fmt.name);
        FILE* f = nullptr;
        int h = 0;
        if (fmt.bStream) {
            f = fopen(out.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            ASSERT_EQ(0, m.CreateStreamHandleNoSource(fmt.nCode, &OnStream, f, &h));
        } else {
            ASSERT_EQ(0, m.CreateFileHandle(fmt.nCode, out.c_str(), &h, 0));
        }
        std::vector<uint8_t> block;
        for (size_t i = 0; i < data.size(); i += 65536) {
            block.assign(data.begin() + long(i),
                         data.begin() + long(std::min(data.size(), i + 65536)));
            const int r = m.Input(h, block.data(), int(block.size()));
            ASSERT_TRUE(r == 0 || r == 4) << r; // 4: still detecting the format
        }
        EXPECT_EQ(0, m.Flush(h));
        m.Destroy(h);
        if (f)
            fclose(f);
        Decoded d = DecodeAudio(out, dir.file("mp3_decoded.wav"));
        EXPECT_EQ("", d.errors);
        ASSERT_GT(d.nRate, 0);
        // The MP3 decoder's delay and the AAC encoder's priming: a few frames;
        // in AVI less than a picture's time (0.1 s) of silence puts the
        // priming's start on whole pictures before the first one.
        const double dLeadIn = fmt.nCode == SC_TYPE_AVI ? 0.1 : 0;
        EXPECT_GE(double(d.samples.size()) / d.nRate, dSeconds - 0.1);
        EXPECT_LE(double(d.samples.size()) / d.nRate, dSeconds + 0.1 + dLeadIn);
        std::vector<int16_t> mid = Middle(d.samples);
        EXPECT_GT(ConvTest::ToneLevel(mid, d.nRate, 1000),
                  1e4 * ConvTest::ToneLevel(mid, d.nRate, 3000));
    }
}

// 8-bit PCM as each reader that carries it hands it over (AVI and WAV name
// it in their own ways, QJAV by its codec byte), through the real parser into
// every format with audio: the whole duration, the tone at its frequency and
// level.
struct Pcm8Reader {
    const char* name;
    int nRate;
    std::string (*make)(int nRate);
    bool bVideo; // without pictures only the stream formats take the sound
};

const double kPcm8Seconds = 4;
const double kPcm8Freq = 500;
const double kPcm8Amp = 0.2985; // -10.5 dBFS

std::string Pcm8Args(const char* name, int nRate, bool bVideo, const char* format)
{
    const std::string tone = "aevalsrc=" + std::to_string(kPcm8Amp) + "*sin(2*PI*" +
                             std::to_string(int(kPcm8Freq)) + "*t):s=" + std::to_string(nRate);
    std::vector<std::string> args;
    if (bVideo)
        args = {"-f", "lavfi", "-i", "testsrc=size=64x64:rate=25"};
    args.insert(args.end(), {"-f", "lavfi", "-i", tone, "-t", std::to_string(int(kPcm8Seconds))});
    if (bVideo)
        args.insert(args.end(), {"-c:v", "libx264", "-profile:v", "baseline", "-pix_fmt", "yuv420p",
                                 "-g", "25"});
    args.insert(args.end(), {"-c:a", "pcm_u8", "-f", format});
    return KavroTest::makeMedia(std::string(name) + "_" + std::to_string(nRate) + "." + format,
                                args);
}

std::string Pcm8Avi(int nRate)
{
    return Pcm8Args("tone_pcm8", nRate, true, "avi");
}

std::string Pcm8Wav(int nRate)
{
    return Pcm8Args("tone_pcm8", nRate, false, "wav");
}

// QJAV frames around the pictures of the shared source, with 40 ms blocks of
// the tone as codec 7 (8-bit PCM) at 8 kHz.
std::string Pcm8Qjav(int nRate)
{
    const std::vector<KavroTest::AccessUnit> video =
        KavroTest::SplitH264AccessUnits(KavroTest::readFile(KavroTest::MakeH264Source()));
    std::vector<KavroTest::Bytes> audio;
    const int nBlock = nRate / 25;
    for (int at = 0; at < int(kPcm8Seconds * nRate); at += nBlock) {
        KavroTest::Bytes block;
        for (int i = at; i < at + nBlock; ++i)
            block.push_back(uint8_t(
                std::lround(128 + 128 * kPcm8Amp * std::sin(2 * M_PI * kPcm8Freq * i / nRate))));
        audio.push_back(block);
    }
    KavroTest::AVStreamOptions options;
    options.nAudioCodec = 7;
    options.nCheckKind = -1;
    // Written once and atomically: rows running side by side read it.
    return KavroTest::writeMedia("tone_pcm8_" + std::to_string(nRate) + ".qjav",
                                 KavroTest::BuildAVStream(video, audio, options).bytes);
}

const Pcm8Reader kPcm8Readers[] = {{"avi", 8000, &Pcm8Avi, true},
                                   {"avi", 16000, &Pcm8Avi, true},
                                   {"wav", 8000, &Pcm8Wav, false},
                                   {"wav", 16000, &Pcm8Wav, false},
                                   {"qjav", 8000, &Pcm8Qjav, true}};
const Format kPcm8Formats[] = {kMp4, kFlv, kTs, kPs, kAvi, kAsf};

struct Pcm8Case {
    Pcm8Reader reader;
    Format fmt;
};
std::vector<Pcm8Case> Pcm8Cases()
{
    std::vector<Pcm8Case> v;
    for (const Pcm8Reader& r : kPcm8Readers)
        for (const Format& f : kPcm8Formats)
            if (r.bVideo || f.bStream)
                v.push_back({r, f});
    return v;
}

class AudioPcm8Readers : public ::testing::TestWithParam<Pcm8Case> {
protected:
    void SetUp() override { SCSetParserApi(nullptr); }
};

TEST_P(AudioPcm8Readers, KeepDurationToneAndLevel)
{
    const Pcm8Case& c = GetParam();
    const std::string src = c.reader.make(c.reader.nRate);
    ASSERT_FALSE(src.empty());
    KavroTest::TempDir dir("pcm8");
    const std::string out = dir.file(std::string("pcm8.") + c.fmt.name);
    ASSERT_EQ(0, ConvTest::Convert({c.fmt.name, c.fmt.nCode, c.fmt.bStream}, src, out));
    Decoded d = DecodeAudio(out, dir.file("pcm8_decoded.wav"));
    EXPECT_EQ("", d.errors);
    ASSERT_GT(d.nRate, 0);
    // AAC adds the encoder's frame of priming and pads the last frame.
    const double dOut = double(d.samples.size()) / d.nRate;
    const double dFrame = (c.fmt.bAac ? 1024.0 : 320.0) / d.nRate;
    EXPECT_GE(dOut, kPcm8Seconds - dFrame);
    EXPECT_LE(dOut, kPcm8Seconds + (c.fmt.bAac ? 2 : 1) * dFrame);
    const std::vector<int16_t> mid = Middle(d.samples);
    const double dFull = std::pow(kPcm8Amp * 32768 * double(mid.size()) / 2, 2);
    const double dToneDb = 10 * std::log10(ConvTest::ToneLevel(mid, d.nRate, kPcm8Freq) / dFull);
    const double dDoubleDb =
        10 * std::log10(ConvTest::ToneLevel(mid, d.nRate, 2 * kPcm8Freq) / dFull + 1e-30);
    EXPECT_NEAR(0, dToneDb, 1.0);
    EXPECT_LT(dDoubleDb, -30);
}

INSTANTIATE_TEST_SUITE_P(Readers, AudioPcm8Readers, ::testing::ValuesIn(Pcm8Cases()),
                         [](const ::testing::TestParamInfo<Pcm8Case>& info) {
                             std::string s = std::string(info.param.reader.name) +
                                             std::to_string(info.param.reader.nRate) + "_to_" +
                                             info.param.fmt.name;
                             return s;
                         });

} // namespace
