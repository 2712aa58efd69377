#include "GstCheck.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <sstream>

#include "TestMedia.h"
#include "TestProcess.h"

namespace KavroTest {

namespace {

// "H:MM:SS.NNNNNNNNN" after the key in the line, in seconds (99:99:99.9... for
// none); false when there is none.
bool ClockAfter(const std::string& line, const std::string& key, double* pSeconds)
{
    size_t at = line.find(key);
    if (at == std::string::npos)
        return false;
    unsigned h = 0, m = 0, s = 0, ns = 0;
    if (sscanf(line.c_str() + at + key.size(), "%u:%u:%u.%u", &h, &m, &s, &ns) != 4)
        return false;
    *pSeconds = h * 3600.0 + m * 60.0 + s + ns / 1e9;
    return true;
}

// A playback kept by gstPlayFixture, when it is there and of this version of
// the fixture: the fixture's stamp, then "video N", N times, "audio N", N
// times, "seconds S", each number exact.
bool readKept(const std::string& cache, const std::string& stamp, GstPlayback* pOut)
{
    bool ok = false;
    const std::vector<uint8_t> text = readFile(cache, &ok);
    if (!ok)
        return false;
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string line, word;
    GstPlayback r;
    size_t nVideo = 0, nAudio = 0;
    bool bGood = std::getline(in, line) && line == stamp && (in >> word >> nVideo) &&
                 word == "video" && nVideo < 1000000;
    for (size_t i = 0; bGood && i < nVideo; ++i) {
        double d = 0;
        bGood = static_cast<bool>(in >> d);
        r.video.push_back(d);
    }
    bGood = bGood && (in >> word >> nAudio) && word == "audio" && nAudio < 10000000;
    for (size_t i = 0; bGood && i < nAudio; ++i) {
        double d = 0;
        bGood = static_cast<bool>(in >> d);
        r.audio.push_back(d);
    }
    bGood = bGood && (in >> word >> r.dAudioSeconds) && word == "seconds";
    if (!bGood)
        return false;
    r.bFinished = true;
    *pOut = r;
    return true;
}

} // namespace

bool haveGstreamer()
{
    return haveProgram("gst-launch-1.0");
}

namespace {

// Runs decodebin on the file with the branches' elements after the converter
// of each kind (the last one named kavrovideo / kavroaudio); no audio branch
// when audioTail is empty. pAudioEnds (may be null) takes each audio buffer's end.
GstPlayback play(const std::string& path, const std::vector<std::string>& videoTail,
                 const std::vector<std::string>& audioTail, int nTimeoutSeconds,
                 std::vector<double>* pAudioEnds)
{
    GstPlayback r;
    if (!haveGstreamer()) {
        r.problems = "gst-launch-1.0 is not installed";
        return r;
    }
    // The sinks' debug log names the times of every buffer that reaches them
    // (the property notifications of -v can be dropped under load); the
    // converters make decodebin link each branch to the pad of its kind.
    std::vector<std::string> argv = {"timeout",
                                     std::to_string(nTimeoutSeconds),
                                     "gst-launch-1.0",
                                     "filesrc",
                                     "location=" + path,
                                     "!",
                                     "decodebin",
                                     "name=d",
                                     "d.",
                                     "!",
                                     "queue",
                                     "!",
                                     "videoconvert",
                                     "!"};
    argv.insert(argv.end(), videoTail.begin(), videoTail.end());
    if (!audioTail.empty()) {
        argv.insert(argv.end(), {"d.", "!", "queue", "!", "audioconvert", "!"});
        argv.insert(argv.end(), audioTail.begin(), audioTail.end());
    }
    ProcessResult run =
        runProcess(argv, {"GST_DEBUG=basesink:5", "GST_DEBUG_NO_COLOR=1"}, true);
    std::istringstream lines(run.out);
    std::string line;
    bool bEos = false;
    const std::string kChain = "gst_base_sink_chain_unlocked:<";
    // A buffer's time is in its segment: a demuxer that honours an edit list
    // or a stream's own start moves the segment, not the buffer. What the
    // sink shows it at is its running time, (time - start) + base.
    const std::string kSegment = "configured segment time segment";
    struct Segment {
        double dStart = 0, dBase = 0;
    } videoSegment, audioSegment;
    while (std::getline(lines, line)) {
        if (line.compare(0, 6, "ERROR:") == 0 || line.compare(0, 8, "WARNING:") == 0 ||
            line.find("CRITICAL") != std::string::npos)
            r.problems += line + "\n";
        if (line.find("Got EOS") != std::string::npos)
            bEos = true;
        const size_t atSegment = line.find(kSegment);
        if (atSegment != std::string::npos) {
            Segment seg;
            if (ClockAfter(line, " start=", &seg.dStart) && ClockAfter(line, " base=", &seg.dBase)) {
                if (line.find("<kavrovideo>") != std::string::npos)
                    videoSegment = seg;
                else if (line.find("<kavroaudio>") != std::string::npos)
                    audioSegment = seg;
            }
            continue;
        }
        const size_t at = line.find(kChain);
        if (at == std::string::npos || line.find("got times start: ") == std::string::npos)
            continue;
        const bool bVideo = line.compare(at + kChain.size(), 11, "kavrovideo>") == 0;
        const bool bSound = line.compare(at + kChain.size(), 11, "kavroaudio>") == 0;
        if (!bVideo && !bSound)
            continue;
        double dStart = 0, dEnd = 0;
        if (!ClockAfter(line, "start: ", &dStart) || dStart >= 359999) {
            r.problems += "buffer without a time: " + line + "\n";
            continue;
        }
        const Segment& seg = bVideo ? videoSegment : audioSegment;
        if (bVideo) {
            r.video.push_back(dStart - seg.dStart + seg.dBase);
        } else {
            r.audio.push_back(dStart - seg.dStart + seg.dBase);
            const bool bEnd = ClockAfter(line, "end: ", &dEnd) && dEnd < 359999 && dEnd > dStart;
            if (bEnd)
                r.dAudioSeconds += dEnd - dStart;
            if (pAudioEnds)
                pAudioEnds->push_back(bEnd ? dEnd - seg.dStart + seg.dBase : r.audio.back());
        }
    }
    if (run.exitCode == 124) {
        r.problems += "stalled: no end within " + std::to_string(nTimeoutSeconds) + " s\n";
        // What the pipeline said last, without the sinks' buffer lines: where it stopped.
        std::vector<std::string> said;
        std::istringstream again(run.out);
        while (std::getline(again, line))
            if (line.find(kChain) == std::string::npos && line.find(kSegment) == std::string::npos)
                said.push_back(line);
        for (size_t i = said.size() > 12 ? said.size() - 12 : 0; i < said.size(); ++i)
            r.problems += "  " + said[i] + "\n";
    }
    else if (run.exitCode != 0)
        r.problems += "gst-launch-1.0 exit code " + std::to_string(run.exitCode) + "\n";
    else if (!bEos)
        r.problems += "no end of stream\n";
    r.bFinished = run.exitCode == 0 && bEos && r.problems.empty();
    return r;
}

} // namespace

GstPlayback gstPlay(const std::string& path, bool bAudio, int nTimeoutSeconds)
{
    std::vector<std::string> audioTail;
    if (bAudio)
        audioTail = {"fakesink", "name=kavroaudio", "sync=false"};
    return play(path, {"fakesink", "name=kavrovideo", "sync=false"}, audioTail, nTimeoutSeconds,
                nullptr);
}

GstContent gstPlayContent(const std::string& path, const std::string& workDir, int nTimeoutSeconds)
{
    const size_t kSide = 16;
    const std::string videoRaw = workDir + "/gst-video.gray";
    const std::string audioRaw = workDir + "/gst-audio.s16";
    std::remove(videoRaw.c_str());
    std::remove(audioRaw.c_str());
    std::vector<double> ends;
    GstContent r;
    static_cast<GstPlayback&>(r) =
        play(path,
             {"videoscale", "!",
              "video/x-raw,format=GRAY8,width=" + std::to_string(kSide) +
                  ",height=" + std::to_string(kSide),
              "!", "filesink", "name=kavrovideo", "location=" + videoRaw},
             {"audio/x-raw,format=S16LE,channels=1", "!", "filesink", "name=kavroaudio",
              "location=" + audioRaw},
             nTimeoutSeconds, &ends);
    const std::vector<uint8_t> pictures = readFile(videoRaw);
    if (pictures.size() != r.video.size() * kSide * kSide) {
        r.problems += "the pictures written do not match the pictures shown\n";
        r.bFinished = false;
    }
    for (size_t i = 0; i + kSide * kSide <= pictures.size(); i += kSide * kSide) {
        double dSum = 0;
        for (size_t j = 0; j < kSide * kSide; ++j)
            dSum += pictures[i + j];
        r.luma.push_back(dSum / double(kSide * kSide));
    }
    const std::vector<uint8_t> bytes = readFile(audioRaw);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        r.sound.push_back(int16_t(uint16_t(bytes[i] | bytes[i + 1] << 8)));
    // The rate from all the sound against the buffers' lengths; each buffer
    // then holds its length's worth of samples.
    double dSeconds = 0;
    for (size_t i = 0; i < ends.size(); ++i)
        dSeconds += ends[i] - r.audio[i];
    if (dSeconds > 0)
        r.nSampleRate = int(double(r.sound.size()) / dSeconds + 0.5);
    size_t nAt = 0;
    for (size_t i = 0; i < ends.size(); ++i) {
        r.bufferFirst.push_back(nAt);
        nAt += size_t((ends[i] - r.audio[i]) * r.nSampleRate + 0.5);
    }
    if (!ends.empty() &&
        (nAt > r.sound.size() + ends.size() || nAt + ends.size() < r.sound.size())) {
        r.problems += "the sound written does not match the buffers played\n";
        r.bFinished = false;
    }
    return r;
}

double GstContent::firstPictureAbove(double dLuma) const
{
    for (size_t i = 0; i < luma.size() && i < video.size(); ++i)
        if (luma[i] >= dLuma)
            return video[i];
    return -1;
}

double GstContent::firstSoundAbove(int nLevel) const
{
    size_t i = 0;
    while (i < sound.size() && std::abs(int(sound[i])) < nLevel)
        ++i;
    if (i == sound.size() || bufferFirst.empty() || nSampleRate <= 0)
        return -1;
    // The buffer that holds the sample: its running time, and the sample's
    // place in it.
    const size_t b =
        size_t(std::upper_bound(bufferFirst.begin(), bufferFirst.end(), i) - bufferFirst.begin()) -
        1;
    return audio[b] + double(i - bufferFirst[b]) / nSampleRate;
}

GstPlayback gstPlayFixture(const std::string& path, bool bAudio, int nTimeoutSeconds)
{
    const std::string cache = path + (bAudio ? ".gst-av" : ".gst-v");
    const std::string stamp = fileStamp(path);
    if (stamp.empty())
        return gstPlay(path, bAudio, nTimeoutSeconds);
    GstPlayback kept;
    if (readKept(cache, stamp, &kept))
        return kept;
    // Rows that share the fixture wait for the one that plays it.
    const FixtureLock lock(cache);
    if (readKept(cache, stamp, &kept))
        return kept;
    GstPlayback r = gstPlay(path, bAudio, nTimeoutSeconds);
    if (!r.bFinished)
        return r;
    std::string out = stamp + "\nvideo " + std::to_string(r.video.size()) + "\n";
    char buf[40];
    for (double d : r.video) {
        snprintf(buf, sizeof buf, "%.17g\n", d);
        out += buf;
    }
    out += "audio " + std::to_string(r.audio.size()) + "\n";
    for (double d : r.audio) {
        snprintf(buf, sizeof buf, "%.17g\n", d);
        out += buf;
    }
    snprintf(buf, sizeof buf, "seconds %.17g\n", r.dAudioSeconds);
    out += buf;
    writeFileAtomically(cache, out.data(), out.size());
    return r;
}

} // namespace KavroTest
