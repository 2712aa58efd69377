#include "GstCheck.h"

#include <cstdio>
#include <cstdlib>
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

GstPlayback gstPlay(const std::string& path, bool bAudio, int nTimeoutSeconds)
{
    GstPlayback r;
    if (!haveGstreamer()) {
        r.problems = "gst-launch-1.0 is not installed";
        return r;
    }
    // The sinks' debug log names the times of every buffer that reaches them
    // (the property notifications of -v can be dropped under load); the
    // converters make decodebin link each branch to the pad of its kind.
    std::vector<std::string> argv = {"timeout", std::to_string(nTimeoutSeconds),
                                     "gst-launch-1.0", "filesrc", "location=" + path, "!",
                                     "decodebin", "name=d", "d.", "!", "queue", "!",
                                     "videoconvert", "!", "fakesink", "name=kavrovideo",
                                     "sync=false"};
    if (bAudio)
        argv.insert(argv.end(), {"d.", "!", "queue", "!", "audioconvert", "!", "fakesink",
                                 "name=kavroaudio", "sync=false"});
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
            if (ClockAfter(line, "end: ", &dEnd) && dEnd < 359999 && dEnd > dStart)
                r.dAudioSeconds += dEnd - dStart;
        }
    }
    if (run.exitCode == 124)
        r.problems += "stalled: no end within " + std::to_string(nTimeoutSeconds) + " s\n";
    else if (run.exitCode != 0)
        r.problems += "gst-launch-1.0 exit code " + std::to_string(run.exitCode) + "\n";
    else if (!bEos)
        r.problems += "no end of stream\n";
    r.bFinished = run.exitCode == 0 && bEos && r.problems.empty();
    return r;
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
