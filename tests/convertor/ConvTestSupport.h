// Helpers of the convertor tests: sample makers, files, ffmpeg decoding of an
// output, tone measurement, parser frame records, argument lists and test
// names.
#pragma once
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"

namespace ConvTest {

using Kavro::StreamParser::FrameInfo;

inline std::vector<int16_t> Sine(int nRate, double dFreq, int nSamples, int nChannels = 1,
                                 double dAmp = 12000)
{
    std::vector<int16_t> v(size_t(nSamples) * nChannels);
    for (int i = 0; i < nSamples; ++i)
        for (int c = 0; c < nChannels; ++c)
            v[size_t(i) * nChannels + c] =
                int16_t(std::lround(dAmp * std::sin(2 * M_PI * dFreq * i / nRate)));
    return v;
}

inline std::vector<uint8_t> BytesOf(const std::vector<int16_t>& v)
{
    std::vector<uint8_t> b(v.size() * 2);
    if (!v.empty())
        memcpy(b.data(), v.data(), b.size());
    return b;
}

inline std::vector<int16_t> SamplesOf(const uint8_t* p, size_t nBytes)
{
    std::vector<int16_t> v(nBytes / 2);
    if (!v.empty())
        memcpy(v.data(), p, v.size() * 2);
    return v;
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& data)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
    return fclose(f) == 0 && ok;
}

// An audio frame of the parser over the given payload.
inline FrameInfo AudioFrame(std::vector<uint8_t>& payload, int nEncodeType, int nRate,
                            int nChannels, int nBits = 16)
{
    FrameInfo f;
    memset(&f, 0, sizeof(f));
    f.nFrameType = Kavro::StreamParser::FRAME_TYPE_AUDIO;
    f.nEncodeType = nEncodeType;
    f.pFrameBody = payload.data();
    f.nFrameBodyLen = int32_t(payload.size());
    f.nSampleRate = nRate;
    f.nChannels = nChannels;
    f.nBitsPerSample = nBits;
    return f;
}

// What ffmpeg reports as errors while decoding the file ("" when clean).
inline std::string DecodeErrors(const std::string& path,
                                const std::vector<std::string>& inputArgs = {})
{
    return KavroTest::decodeErrors(path, inputArgs);
}

// The file decoded by ffmpeg to 16-bit samples of the first channel.
inline std::vector<int16_t> DecodeMono(const std::string& path, const std::string& rawPath,
                                       const std::vector<std::string>& inputArgs = {})
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y"};
    argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
    argv.insert(argv.end(), {"-i", path, "-af", "pan=mono|c0=c0", "-f", "s16le", "-acodec",
                             "pcm_s16le", rawPath});
    if (KavroTest::runProcess(argv).exitCode != 0)
        return {};
    std::vector<uint8_t> raw = KavroTest::readFile(rawPath);
    return SamplesOf(raw.data(), raw.size());
}

// Samples per channel of the first audio stream as ffprobe decodes them.
inline int64_t AudioSamples(const std::string& path)
{
    int64_t n = 0;
    for (const std::string& line : KavroTest::ffprobeLines(
             path, {"-select_streams", "a:0", "-show_entries", "frame=nb_samples"}))
        n += atoll(line.c_str());
    return n;
}

// Power of one frequency in the samples (Goertzel).
inline double ToneLevel(const std::vector<int16_t>& v, int nRate, double dFreq)
{
    double w = 2 * M_PI * dFreq / nRate, k = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (int16_t x : v) {
        double s = x + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The arguments of a followed by those of b.
inline std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A row's name as a test's name: what is not a letter or a digit becomes '_'.
inline std::string TestName(std::string name)
{
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

} // namespace ConvTest
