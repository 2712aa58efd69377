// Conversions through the manager for the convertor tests, and what
// ffprobe and ffmpeg read back from an output: picture and sound times, the
// tone's place against the pictures.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ConvTestSupport.h"
#include "common/GstCheck.h"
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

// A lavfi audio source: silence, then a 440 Hz tone from 0.5 s, 2 s in all.
inline std::string ToneFromHalfSecond(int nRate)
{
    return "aevalsrc=if(gte(t\\,0.5)\\,0.5*sin(2*PI*440*t)\\,0):d=2:s=" + std::to_string(nRate);
}

// ffmpeg's arguments for 2.4 s of pictures at 25 a second, white from 1.2 s,
// over a 1 kHz tone from 1.2 s; the codecs and the container follow.
inline std::vector<std::string> FlashAndToneArgs(const std::string& soundRate,
                                                 const std::vector<std::string>& tail)
{
    return Join({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2.4", "-f", "lavfi",
                 "-i",
                 "aevalsrc=if(gte(t\\,1.2)\\,0.5*sin(2*PI*1000*t)\\,0):s=" + soundRate + ":d=2.4",
                 "-vf", "drawbox=c=white:t=fill:enable='gte(t,1.2)'", "-pix_fmt", "yuv420p"},
                tail);
}

// H.264 with B-frames, a key picture a second at 25 a second.
const std::vector<std::string> kH264 = {"-c:v", "libx264", "-preset", "veryfast",
                                        "-bf",  "2",       "-g",      "25"};

// gst-launch-1.0's arguments for a remux of a Matroska file's H.264 and AAC
// tracks (the first nVideo and nAudio) into muxer (the element and its
// properties), each through a queue and its parser.
inline std::vector<std::string> GstMatroskaRemux(const std::string& in, const std::string& out,
                                                 const std::vector<std::string>& muxer, int nVideo,
                                                 int nAudio)
{
    std::vector<std::string> argv = {"gst-launch-1.0", "-q",    "filesrc", "location=" + in, "!",
                                     "matroskademux",  "name=d"};
    argv = Join(Join(argv, muxer), {"name=m", "!", "filesink", "location=" + out});
    for (int i = 0; i < nVideo; ++i)
        argv =
            Join(argv, {"d.video_" + std::to_string(i), "!", "queue", "!", "h264parse", "!", "m."});
    for (int i = 0; i < nAudio; ++i)
        argv =
            Join(argv, {"d.audio_" + std::to_string(i), "!", "queue", "!", "aacparse", "!", "m."});
    return argv;
}

// The tone's pitch from its zero crossings over half a second after it
// starts: samples unpacked in the wrong order or width, or another stream's
// tone, give another pitch.
inline double ToneHz(const KavroTest::MediaReport& report)
{
    const KavroTest::ProbedStream* a = report.probe.first("audio");
    const std::vector<int16_t>& s = report.sound;
    if (!a || a->nSampleRate <= 0)
        return 0;
    size_t i = 0;
    while (i < s.size() && std::abs(s[i]) < 4000)
        ++i;
    const size_t nFrom = i + size_t(a->nSampleRate) / 10;
    const size_t nTo = nFrom + size_t(a->nSampleRate) / 2;
    if (nTo > s.size())
        return 0;
    int nCrossings = 0;
    for (size_t k = nFrom + 1; k < nTo; ++k)
        nCrossings += (s[k - 1] < 0) != (s[k] < 0);
    return nCrossings / 2 / 0.5;
}

// The pitch from zero crossings over half a second that ends 0.1 s before
// the sound does: which stream's tone the sound ends with.
inline double TailToneHz(const KavroTest::MediaReport& report)
{
    const KavroTest::ProbedStream* a = report.probe.first("audio");
    const std::vector<int16_t>& s = report.sound;
    if (!a || a->nSampleRate <= 0 || s.size() < size_t(a->nSampleRate) * 6 / 10)
        return 0;
    const size_t nTo = s.size() - size_t(a->nSampleRate) / 10;
    const size_t nFrom = nTo - size_t(a->nSampleRate) / 2;
    int nCrossings = 0;
    for (size_t k = nFrom + 1; k < nTo; ++k)
        nCrossings += (s[k - 1] < 0) != (s[k] < 0);
    return nCrossings / 2 / 0.5;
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
const Format kFormats[] = {{"ts", SC_TYPE_TS, true},         {"mpg", SC_TYPE_PS, true},
                           {"mp4", SC_TYPE_MP4, false},      {"flv", SC_TYPE_FLV_FILE, false},
                           {"asf", SC_TYPE_ASF_FILE, false}, {"avi", SC_TYPE_AVI, false}};

// Converts source into out; beforeEnd, where given, reads the handle after
// the flush, before it is destroyed. 0, or the first failure.
inline int Convert(const Format& f, const std::string& source, const std::string& out,
                   const std::function<void(int h)>& beforeEnd = {})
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
        if (beforeEnd)
            beforeEnd(h);
        m.Destroy(h);
    }
    if (pStream)
        fclose(pStream);
    return r;
}

using KavroTest::MediaProbe;
using KavroTest::MediaReport;

// The first stream of a kind, "v" or "a" as ffprobe's stream specifiers say.
inline const KavroTest::ProbedStream* FirstStream(const MediaProbe& probe, const char* kind)
{
    return probe.first(kind[0] == 'v' ? "video" : "audio");
}

// Presentation times of the decoded pictures (or audio frames) in seconds
// (as the decoder places them where the container has one clock only),
// in the order the decoder gives them.
inline std::vector<double> FrameTimes(const MediaProbe& probe, const char* kind)
{
    std::vector<double> times;
    const KavroTest::ProbedStream* s = FirstStream(probe, kind);
    for (const KavroTest::ProbedFrame& f : probe.frames)
        if (s && f.nStream == s->nIndex && !std::isnan(f.dTime))
            times.push_back(f.dTime);
    return times;
}

inline std::vector<double> FrameTimes(const std::string& path, const char* kind)
{
    return FrameTimes(KavroTest::probeMedia(path), kind);
}

// ffmpeg's errors less its notes on frames that it was given out of order
// (and its count of a note repeated).
inline std::string WithoutOrderNotes(const std::string& errors)
{
    std::string out;
    size_t pos = 0;
    bool bNote = false;
    while (pos < errors.size()) {
        size_t end = errors.find('\n', pos);
        end = end == std::string::npos ? errors.size() : end + 1;
        const std::string line = errors.substr(pos, end - pos);
        const bool bRepeat = line.find("Last message repeated") != std::string::npos;
        if (line.find("non monotonically increasing dts") != std::string::npos) {
            bNote = true;
        } else if (!(bNote && bRepeat)) {
            bNote = false;
            out += line;
        }
        pos = end;
    }
    return out;
}

// Pictures the decoder gives, -1 when there is no picture stream.
inline int CountPictures(const MediaProbe& probe)
{
    return probe.framesOfFirst("video");
}

inline int CountPictures(const std::string& path)
{
    auto lines = KavroTest::ffprobeLines(path, {"-count_frames", "-select_streams", "v:0",
                                                "-show_entries", "stream=nb_read_frames"});
    return lines.empty() ? -1 : atoi(lines[0].c_str());
}

// Times of the packets of the first stream of a kind in file order:
// presentation times where the container has them, else the one time it has.
inline std::vector<double> PacketTimes(const MediaProbe& probe, const char* kind)
{
    std::vector<double> times;
    const KavroTest::ProbedStream* s = FirstStream(probe, kind);
    for (const KavroTest::ProbedPacket& p : probe.packets) {
        if (!s || p.nStream != s->nIndex)
            continue;
        const double t = !std::isnan(p.dPts) ? p.dPts : p.dDts;
        if (!std::isnan(t))
            times.push_back(t);
    }
    return times;
}

// The times less the first one.
inline std::vector<double> FromFirst(std::vector<double> t)
{
    for (size_t i = 1; i < t.size(); ++i)
        t[i] -= t[0];
    if (!t.empty())
        t[0] = 0;
    return t;
}

// Times as text for a failure's message, to the millisecond.
inline std::string TimesText(const std::vector<double>& t)
{
    std::string text;
    for (double d : t)
        text += std::to_string(d).substr(0, 5) + " ";
    return text;
}

// One packet of a file as ffprobe lists it, with where its bytes lie.
struct FilePacket {
    int nStream = -1;
    bool bVideo = false;
    double dPts = 0;      // 0 where ffprobe has none
    double dDuration = 0; // 0 where ffprobe has none
    int64_t nPos = -1;    // -1 where ffprobe has none
    int64_t nSize = 0;
    bool bKey = false;
};

// ffprobe's packets of a file in file order.
inline std::vector<FilePacket> FilePackets(const std::string& path)
{
    const KavroTest::ProcessResult r = KavroTest::runProcess(
        {"ffprobe", "-v", "error", "-show_entries",
         "stream=index,codec_type:packet=stream_index,pts_time,duration_time,pos,size,flags", "-of",
         "compact", path});
    std::map<int, bool> video;
    std::vector<FilePacket> packets;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // "section|key=value|key=value..."
        std::map<std::string, std::string> fields;
        for (size_t nFrom = line.find('|'); nFrom != std::string::npos;) {
            const size_t nBar = line.find('|', nFrom + 1);
            const std::string field = line.substr(
                nFrom + 1, nBar == std::string::npos ? std::string::npos : nBar - nFrom - 1);
            const size_t nEq = field.find('=');
            if (nEq != std::string::npos)
                fields[field.substr(0, nEq)] = field.substr(nEq + 1);
            nFrom = nBar;
        }
        if (line.compare(0, 7, "stream|") == 0) {
            video[atoi(fields["index"].c_str())] = fields["codec_type"] == "video";
        } else if (line.compare(0, 7, "packet|") == 0) {
            FilePacket p;
            p.nStream = atoi(fields["stream_index"].c_str());
            p.dPts = atof(fields["pts_time"].c_str());
            p.dDuration =
                fields["duration_time"] == "N/A" ? 0 : atof(fields["duration_time"].c_str());
            p.nPos = fields["pos"] == "N/A" ? -1 : atoll(fields["pos"].c_str());
            p.nSize = atoll(fields["size"].c_str());
            p.bKey = fields["flags"].find('K') != std::string::npos;
            packets.push_back(p);
        }
    }
    // (ffprobe lists the streams after the packets.)
    for (FilePacket& p : packets)
        p.bVideo = video[p.nStream];
    return packets;
}

// The turn of the first video stream's display matrix as ffprobe states it
// (degrees counter-clockwise), 0 for none.
inline int Rotation(const std::string& path)
{
    const KavroTest::ProcessResult r = KavroTest::runProcess(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams", path});
    const size_t nAt = r.out.find("rotation=");
    return nAt == std::string::npos ? 0 : atoi(r.out.c_str() + nAt + 9);
}

// Samples per channel of the first audio stream as ffprobe decodes them.
inline int64_t AudioSamples(const MediaProbe& probe)
{
    const KavroTest::ProbedStream* s = FirstStream(probe, "a");
    int64_t n = 0;
    for (const KavroTest::ProbedFrame& f : probe.frames)
        if (s && f.nStream == s->nIndex)
            n += f.nSamples;
    return n;
}

// What a file holds, as ffprobe and ffmpeg read it: where the tone starts
// against the first picture, the spans of pictures and sound, and the
// longest audio frame.
struct Timing {
    double dOnset = 1e9; // s from the first picture to the tone
    double dVideo = -1;  // s from the first picture to the end of the last
    int nPictures = 0;
    double dAudio = -1;     // s of decoded sound
    double dAudioFrame = 0; // s of the longest decoded audio frame
    std::string codec;      // of the sound
};

inline Timing Measure(const MediaReport& report)
{
    Timing t;
    const MediaProbe& probe = report.probe;
    std::vector<double> video = FrameTimes(probe, "v");
    const KavroTest::ProbedStream* a = FirstStream(probe, "a");
    if (video.size() < 2 || !a)
        return t;
    bool bAudioFrames = false;
    for (const KavroTest::ProbedFrame& f : probe.frames)
        bAudioFrames = bAudioFrames || f.nStream == a->nIndex;
    if (!bAudioFrames)
        return t;
    t.codec = a->codec;
    const double dRate = a->nSampleRate;
    if (dRate <= 0)
        return t;
    std::sort(video.begin(), video.end());
    t.nPictures = CountPictures(probe);
    // Pictures are evenly spaced here: the last one lasts as long as the one before.
    t.dVideo = video.back() * 2 - video[video.size() - 2] - video.front();
    double dFirstAudio = 1e9;
    int64_t nSamples = 0;
    for (const KavroTest::ProbedFrame& f : probe.frames) {
        if (f.nStream != a->nIndex)
            continue;
        if (!std::isnan(f.dTime) && dFirstAudio > 1e8)
            dFirstAudio = f.dTime;
        nSamples += f.nSamples;
        t.dAudioFrame = std::max(t.dAudioFrame, f.nSamples / dRate);
    }
    t.dAudio = nSamples / dRate;
    const std::vector<int16_t>& samples = report.sound;
    size_t i = 0;
    while (i < samples.size() && std::abs(samples[i]) < 4000)
        ++i;
    if (i < samples.size() && dFirstAudio < 1e8)
        t.dOnset = dFirstAudio + double(i) / dRate - video.front();
    return t;
}

// Mean brightness (0-255) of each picture ffmpeg decodes, in the order it
// gives them (that of FrameTimes); the pictures pass through rawPath.
inline std::vector<double> PictureLuma(const std::string& path, const std::string& rawPath)
{
    const size_t kSide = 16;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", "1"};
    argv.insert(argv.end(), {"-i", path, "-map", "0:v:0", "-vf", "scale=16:16,format=gray"});
    argv.insert(argv.end(), {"-fps_mode", "passthrough", "-f", "rawvideo", rawPath});
    std::vector<double> luma;
    if (KavroTest::runProcess(argv).exitCode != 0)
        return luma;
    const std::vector<uint8_t> b = KavroTest::readFile(rawPath);
    for (size_t i = 0; i + kSide * kSide <= b.size(); i += kSide * kSide) {
        double dSum = 0;
        for (size_t j = 0; j < kSide * kSide; ++j)
            dSum += b[i + j];
        luma.push_back(dSum / double(kSide * kSide));
    }
    return luma;
}

// Where ffmpeg shows a flash and sounds a tone: the time of the first
// picture whose brightness reaches dLuma, and of the first sample whose
// level reaches nLevel; -1 for none.
struct FlashAndTone {
    double dFlash = -1;
    double dTone = -1;
};

// bGaps: the sound's times may leave gaps (sound lost and kept at its own
// time), which a player plays as silence before the tone.
inline FlashAndTone FindFlashAndTone(const MediaReport& report, const std::vector<double>& luma,
                                     double dLuma = 128, int nLevel = 4000, bool bGaps = false)
{
    FlashAndTone r;
    // Every picture decoded, those without a time among them, in the order
    // of the brightness list.
    std::vector<double> times;
    const KavroTest::ProbedStream* v = FirstStream(report.probe, "v");
    for (const KavroTest::ProbedFrame& f : report.probe.frames)
        if (v && f.nStream == v->nIndex)
            times.push_back(f.dTime);
    for (size_t i = 0; i < times.size() && times.size() == luma.size(); ++i)
        if (luma[i] >= dLuma) {
            r.dFlash = times[i];
            break;
        }
    const KavroTest::ProbedStream* a = FirstStream(report.probe, "a");
    const std::vector<double> sound = FrameTimes(report.probe, "a");
    if (!a || a->nSampleRate <= 0 || sound.empty())
        return r;
    for (size_t i = 0; i < report.sound.size(); ++i)
        if (std::abs(int(report.sound[i])) >= nLevel) {
            r.dTone = sound.front() + double(i) / a->nSampleRate;
            // A gap in the sound's times (sound lost, kept at its own time)
            // lies before the sample as a player plays it: the gaps of more
            // than half a frame up to the frame that holds it.
            double dEnd = -1e9; // where the frame before ends
            int64_t nAt = 0;    // samples before the frame
            for (const KavroTest::ProbedFrame& f : report.probe.frames) {
                if (!bGaps)
                    break;
                if (f.nStream != a->nIndex || f.nSamples <= 0 || std::isnan(f.dTime))
                    continue;
                const double dFrame = double(f.nSamples) / a->nSampleRate;
                if (dEnd > -1e8 && f.dTime - dEnd > dFrame / 2)
                    r.dTone += f.dTime - dEnd;
                if (nAt + f.nSamples > int64_t(i))
                    break;
                dEnd = f.dTime + dFrame;
                nAt += f.nSamples;
            }
            break;
        }
    return r;
}

// The tone against the flash in an output as in its source, within
// dTolerance, in GStreamer (each played with its content) and in ffmpeg
// (the brightness files go into strDir). Call through ASSERT_NO_FATAL_FAILURE.
inline void ExpectToneWithFlashAsInSource(const std::string& src, const MediaReport& ffIn,
                                          const KavroTest::GstContent& gstIn,
                                          const std::string& out, const MediaReport& ffOut,
                                          const KavroTest::GstContent& gstOut,
                                          const std::string& strDir, double dTolerance)
{
    const double dInFlash = gstIn.firstPictureAbove(128), dInTone = gstIn.firstSoundAbove(4000);
    const double dFlash = gstOut.firstPictureAbove(128), dTone = gstOut.firstSoundAbove(4000);
    ASSERT_GE(dInFlash, 0);
    ASSERT_GE(dInTone, 0);
    ASSERT_GE(dFlash, 0);
    ASSERT_GE(dTone, 0);
    EXPECT_NEAR(dInTone - dInFlash, dTone - dFlash, dTolerance) << "GStreamer";
    const FlashAndTone in = FindFlashAndTone(ffIn, PictureLuma(src, strDir + "/in.gray"));
    const FlashAndTone now = FindFlashAndTone(ffOut, PictureLuma(out, strDir + "/out.gray"));
    ASSERT_GE(in.dFlash, 0);
    ASSERT_GE(in.dTone, 0);
    ASSERT_GE(now.dFlash, 0);
    ASSERT_GE(now.dTone, 0);
    EXPECT_NEAR(in.dTone - in.dFlash, now.dTone - now.dFlash, dTolerance) << "ffmpeg";
}

inline Timing Measure(const std::string& path, const std::string& raw)
{
    MediaReport report;
    report.probe = KavroTest::probeMedia(path);
    if (FirstStream(report.probe, "a"))
        report.sound = ConvTest::DecodeMono(path, raw);
    return Measure(report);
}

} // namespace ConvTest
