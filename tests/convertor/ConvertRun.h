// Conversions through the manager for the convertor tests, and what
// ffprobe and ffmpeg read back from an output: picture and sound times, the
// tone's place against the pictures.
#pragma once
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "convertor/StreamConvManager.h"

namespace ConvTest {

using namespace Kavro::StreamConvertor;

inline int Pump(int h, const std::string& source)
{
    std::vector<uint8_t> data = KavroTest::readFile(source);
    for (size_t i = 0; i < data.size(); i += 65536) {
        int n = int(std::min<size_t>(65536, data.size() - i));
        int r = CStreamConvManager::Instance().Input(h, data.data() + i, n);
        if (r != 0 && r != 4)
            return r;
    }
    return 0;
}

inline void OnStream(const uint8_t* p, int n, void* pUser)
{
    fwrite(p, 1, size_t(n), static_cast<FILE*>(pUser));
}

struct Format {
    const char* name;
    int nCode;
    bool bStream;
};
const Format kFormats[] = {{"ts", SC_TYPE_TS, true},
                           {"mpg", SC_TYPE_PS, true},
                           {"mp4", SC_TYPE_MP4, false},
                           {"flv", SC_TYPE_FLV_FILE, false},
                           {"asf", SC_TYPE_ASF_FILE, false},
                           {"avi", SC_TYPE_AVI, false}};

inline int Convert(const Format& f, const std::string& source, const std::string& out)
{
    CStreamConvManager& m = CStreamConvManager::Instance();
    int h = 0;
    FILE* pStream = nullptr;
    int r;
    if (f.bStream) {
        pStream = fopen(out.c_str(), "wb");
        if (!pStream)
            return -1;
        r = m.CreateStreamHandleNoSource(f.nCode, &OnStream, pStream, &h);
    } else {
        r = m.CreateFileHandle(f.nCode, out.c_str(), &h, 0);
    }
    if (r == 0) {
        r = Pump(h, source);
        int nFlush = m.Flush(h);
        if (!r)
            r = nFlush;
        m.Destroy(h);
    }
    if (pStream)
        fclose(pStream);
    return r;
}

// Presentation times of the decoded pictures (or audio frames) in seconds
// (as the decoder places them where the container has one clock only),
// in the order the decoder gives them.
inline std::vector<double> FrameTimes(const std::string& path, const char* kind)
{
    std::vector<double> times;
    for (const std::string& line :
         KavroTest::ffprobeLines(path, {"-select_streams", std::string(kind) + ":0",
                                        "-show_entries", "frame=best_effort_timestamp_time"}))
        if (line != "N/A")
            times.push_back(atof(line.c_str()));
    return times;
}

inline int CountPictures(const std::string& path)
{
    auto lines = KavroTest::ffprobeLines(path, {"-count_frames", "-select_streams", "v:0",
                                                "-show_entries", "stream=nb_read_frames"});
    return lines.empty() ? -1 : atoi(lines[0].c_str());
}

// What a file holds, as ffprobe and ffmpeg read it: where the tone starts
// against the first picture, the spans of pictures and sound, and the
// longest audio frame.
struct Timing {
    double dOnset = 1e9;  // s from the first picture to the tone
    double dVideo = -1;   // s from the first picture to the end of the last
    int nPictures = 0;
    double dAudio = -1;   // s of decoded sound
    double dAudioFrame = 0; // s of the longest decoded audio frame
    std::string codec;      // of the sound
};

inline Timing Measure(const std::string& path, const std::string& raw)
{
    Timing t;
    std::vector<double> video = FrameTimes(path, "v");
    std::vector<std::string> stream = KavroTest::ffprobeLines(
        path, {"-select_streams", "a:0", "-show_entries", "stream=codec_name,sample_rate"});
    std::vector<std::string> audio = KavroTest::ffprobeLines(
        path, {"-select_streams", "a:0", "-show_entries",
               "frame=best_effort_timestamp_time,nb_samples"});
    if (video.size() < 2 || audio.empty() || stream.empty() ||
        stream[0].find(',') == std::string::npos)
        return t;
    t.codec = stream[0].substr(0, stream[0].find(','));
    const double dRate = atoi(stream[0].c_str() + stream[0].find(',') + 1);
    if (dRate <= 0)
        return t;
    std::sort(video.begin(), video.end());
    t.nPictures = CountPictures(path);
    // Pictures are evenly spaced here: the last one lasts as long as the one before.
    t.dVideo = video.back() * 2 - video[video.size() - 2] - video.front();
    double dFirstAudio = 1e9;
    int64_t nSamples = 0;
    for (const std::string& line : audio) {
        size_t comma = line.find(',');
        if (comma == std::string::npos)
            continue;
        const std::string first = line.substr(0, comma), second = line.substr(comma + 1);
        // ffprobe gives the fields in its own order: the time has a point.
        const bool bTimeFirst = first.find('.') != std::string::npos;
        const std::string time = bTimeFirst ? first : second;
        const int nFrame = atoi((bTimeFirst ? second : first).c_str());
        if (time != "N/A" && dFirstAudio > 1e8)
            dFirstAudio = atof(time.c_str());
        nSamples += nFrame;
        t.dAudioFrame = std::max(t.dAudioFrame, nFrame / dRate);
    }
    t.dAudio = nSamples / dRate;
    std::vector<int16_t> samples = ConvTest::DecodeMono(path, raw);
    size_t i = 0;
    while (i < samples.size() && std::abs(samples[i]) < 4000)
        ++i;
    if (i < samples.size() && dFirstAudio < 1e8)
        t.dOnset = dFirstAudio + double(i) / dRate - video.front();
    return t;
}

} // namespace ConvTest
