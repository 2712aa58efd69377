/*
 * Makes media fixtures with ffmpeg, keeps them in one shared folder, and examines media by probing
 * and decoding it. Fixtures and cached results are built under a temporary name and renamed, so
 * that other test processes do not see half-written files. makeMedia and examineFixture follow one
 * pattern: look for a kept result, take a FixtureLock, look again, and only then do the work.
 * Compact probes run in this process or through ffprobe, and parseProbe reads the text of both. A
 * MediaReport gathers the probe, ffmpeg's messages and the decoded sound.
 */
#include "TestMedia.h"
#include "InProcessProbe.h"
#include "TestProcess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace KavroTest {

std::string mediaDir()
{
    // KAVRO_TEST_MEDIA wins when it is set and not empty. mkdir makes one level only, and its
    // result is not looked at, so an existing folder is fine.
    const char* env = getenv("KAVRO_TEST_MEDIA");
    std::string dir = env && *env ? env : KAVRO_TEST_MEDIA_DIR;
    mkdir(dir.c_str(), 0755);
    return dir;
}

namespace {

// The name under which makeMedia keeps what one ffmpeg command line makes:
// a hash of the arguments, with the extension of the asked name (ffmpeg
// picks the muxer by it).
std::string madeByArgs(const std::string& name, const std::vector<std::string>& ffmpegArgs)
{
    uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const std::string& arg : ffmpegArgs) {
        // The added zero byte closes each argument, so {"ab", "c"} and {"a", "bc"} feed different
        // bytes to the hash.
        for (const char c : arg + '\0') {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
    }
    const size_t dot = name.rfind('.');
    char text[40];
    snprintf(text, sizeof text, "byargs_%016llx", static_cast<unsigned long long>(hash));
    return std::string(text) + (dot == std::string::npos ? "" : name.substr(dot));
}

// An empty file counts as missing, so a fixture of zero bytes is made again.
bool haveFile(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

} // namespace

std::string sharedMediaPath(const std::string& name, const std::vector<std::string>& ffmpegArgs)
{
    return mediaDir() + "/" + madeByArgs(name, ffmpegArgs);
}

// Returns the path, or "" on failure. A non-empty file already under the name is returned without
// a look at the arguments, so a changed command line needs a new name or a cleared folder.
std::string makeMedia(const std::string& name, const std::vector<std::string>& ffmpegArgs)
{
    std::string path = mediaDir() + "/" + name;
    if (haveFile(path))
        return path;
    // Tests that ask for the same command line under different names share
    // one file: the command runs once, the names are links to its output.
    const std::string made = sharedMediaPath(name, ffmpegArgs);
    // The lock is on the shared file, not on the name: two names with one command line must wait
    // for each other.
    const FixtureLock lock(made);
    if (haveFile(path))
        return path; // made while this one waited
    if (!haveFile(made)) {
        // Keep the real extension last so ffmpeg picks the right muxer.
        std::string tmp = mediaDir() + "/tmp" + std::to_string(getpid()) + "_" + name;
        std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y"};
        argv.insert(argv.end(), ffmpegArgs.begin(), ffmpegArgs.end());
        argv.push_back(tmp);
        ProcessResult r = runProcess(argv, {}, true);
        if (r.exitCode != 0) {
            fprintf(stderr, "ffmpeg failed (%d) making %s:\n%s\n", r.exitCode, name.c_str(),
                    r.out.c_str());
            unlink(tmp.c_str());
            return "";
        }
        // tmp lies in the same folder as made, so the rename stays within one file system and puts
        // the finished file in place in one step.
        if (rename(tmp.c_str(), made.c_str()) != 0) {
            unlink(tmp.c_str());
            return "";
        }
    }
    // EEXIST means that the name appeared in the meantime, which is as good. The names are hard
    // links to one file, so writing into one of them in place would change the others.
    if (link(made.c_str(), path.c_str()) == 0 || errno == EEXIST)
        return path;
    // A folder without hard links gets a copy.
    bool ok = false;
    const std::vector<uint8_t> data = readFile(made, &ok);
    return ok && writeFileAtomically(path, data.data(), data.size()) ? path : "";
}

// ok reports only whether the file could be opened; an empty file gives an empty vector with ok
// true.
std::vector<uint8_t> readFile(const std::string& path, bool* ok)
{
    std::ifstream in(path, std::ios::binary);
    if (ok)
        *ok = static_cast<bool>(in);
    std::vector<uint8_t> data;
    if (!in)
        return data;
    in.seekg(0, std::ios::end);
    std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0) {
        data.resize(static_cast<size_t>(size));
        in.read(reinterpret_cast<char*>(data.data()), size);
    }
    return data;
}

// In-process probing is the default; only the exact value "ffprobe" turns it off.
bool probeInProcess()
{
    const char* env = getenv("KAVRO_TEST_PROBE");
    return !(env && std::string(env) == "ffprobe");
}

std::vector<std::string> ffprobeLines(const std::string& path, const std::vector<std::string>& args)
{
    ProcessResult r;
    // ffprobe is started when in-process probing is off or does not know these arguments. The exit
    // code is dropped, so a failed probe shows only in the lines it lacks.
    if (!probeInProcess() || !probeCsvInProcess(args, path, r)) {
        std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "csv=p=0"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(path);
        r = runProcess(argv);
    }
    std::vector<std::string> lines;
    std::istringstream ss(r.out);
    std::string line;
    while (std::getline(ss, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// An empty result means that ffmpeg exited with 0 and its captured output was empty.
std::string decodeErrors(const std::string& path, const std::vector<std::string>& inputArgs)
{
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin"};
    argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
    argv.insert(argv.end(), {"-i", path, "-f", "null", "-"});
    ProcessResult r = runProcess(argv, {}, true);
    if (r.exitCode == -1)
        return "ffmpeg could not be started";
    if (r.exitCode != 0)
        return "ffmpeg exit " + std::to_string(r.exitCode) + ": " + r.out;
    return r.out;
}

namespace {

bool writeAtomically(const std::string& path, const void* pData, size_t nBytes)
{
    // For "/m/a.mkv" in process 12 the temporary file is "/m/tmp12_a.mkv". Without a slash rfind
    // gives npos, npos + 1 wraps to 0, and the temporary file lands in the current folder.
    const size_t slash = path.rfind('/');
    const std::string tmp =
        path.substr(0, slash + 1) + "tmp" + std::to_string(getpid()) + "_" + path.substr(slash + 1);
    FILE* f = fopen(tmp.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = (nBytes == 0 || fwrite(pData, 1, nBytes, f) == nBytes) & (fclose(f) == 0);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// A missing time becomes NaN, which compares unequal to everything, itself included, so callers
// must test for it with std::isnan.
double probeTime(const std::string& value)
{
    if (value.empty() || value == "N/A")
        return std::numeric_limits<double>::quiet_NaN();
    return atof(value.c_str());
}

// ffprobe's compact output over the file, and its exit code.
ProcessResult runProbe(const std::string& path)
{
    if (probeInProcess())
        return probeCompactInProcess(path);
    return runProcess(
        {"ffprobe", "-v", "error", "-threads", "1", "-of", "compact", "-show_entries",
         "stream=index,codec_type,codec_name,sample_rate:packet=stream_index,pts_time,dts_time:"
         "frame=stream_index,best_effort_timestamp_time,nb_samples",
         path});
}

// ffmpeg's decode of the file: its messages into report.errors, and the first
// audio stream's first channel into report.sound when the probe found audio.
void decodeInto(const std::string& path, const std::string& rawPath,
                const std::vector<std::string>& inputArgs, MediaReport& report)
{
    // Needs report.probe filled in first. Without audio the "0:a:0" mapping would make ffmpeg
    // fail, so the second output is then left out.
    const bool bSound = report.probe.first("audio") != nullptr;
    // The null output decodes what "ffmpeg -i FILE -f null -" does; the
    // second output shares its decoders.
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", "1"};
    argv.insert(argv.end(), inputArgs.begin(), inputArgs.end());
    argv.insert(argv.end(), {"-i", path, "-f", "null", "-"});
    if (bSound)
        argv.insert(argv.end(), {"-map", "0:a:0", "-af", "pan=mono|c0=c0", "-f", "s16le", "-acodec",
                                 "pcm_s16le", rawPath});
    ProcessResult r = runProcess(argv, {}, true);
    if (r.exitCode == -1)
        report.errors = "ffmpeg could not be started";
    else if (r.exitCode != 0)
        report.errors = "ffmpeg exit " + std::to_string(r.exitCode) + ": " + r.out;
    else
        report.errors = r.out;
    if (bSound) {
        if (r.exitCode == 0) {
            const std::vector<uint8_t> raw = readFile(rawPath);
            // Each sample takes two bytes: 96000 bytes give 48000 samples. After a failed run the
            // sound is left as it was, though the raw file is still removed.
            report.sound.resize(raw.size() / 2);
            if (!report.sound.empty())
                memcpy(report.sound.data(), raw.data(), report.sound.size() * 2);
        }
        unlink(rawPath.c_str());
    }
}

// The first line of a cached report. A report with another first line is refused, so a changed
// layout needs a changed text here.
const char kReportMagic[] = "kavro media report 1";

} // namespace

FixtureLock::FixtureLock(const std::string& path)
{
    // O_CLOEXEC keeps the descriptor out of programs started meanwhile; an inherited copy would
    // hold the lock after close. Each object opens the file itself, so flock also holds off other
    // threads of this process. The lock file stays behind.
    m_fd = open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Without the lock the work is only done twice.
    while (m_fd >= 0 && flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

FixtureLock::~FixtureLock()
{
    if (m_fd >= 0)
        close(m_fd); // releases the lock
}

bool writeFileAtomically(const std::string& path, const void* pData, size_t nBytes)
{
    return writeAtomically(path, pData, nBytes);
}

// Size and modification time, meant for comparing as text: the nanoseconds are not padded, so the
// part after the dot is no decimal fraction.
std::string fileStamp(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return "";
    return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}

const ProbedStream* MediaProbe::first(const std::string& type) const
{
    for (const ProbedStream& s : streams)
        if (s.type == type)
            return &s;
    return nullptr;
}

// -1 means no such stream, 0 a stream from which no frame was reported.
int MediaProbe::framesOfFirst(const std::string& type) const
{
    const ProbedStream* s = first(type);
    if (!s)
        return -1;
    int n = 0;
    for (const ProbedFrame& f : frames)
        n += f.nStream == s->nIndex ? 1 : 0;
    return n;
}

MediaProbe parseProbe(const std::string& text)
{
    MediaProbe probe;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // "section|key=value|key=value..."; side data follows as its own
        // sections, which are not read.
        std::vector<std::pair<std::string, std::string>> fields;
        std::string section;
        size_t pos = 0;
        // With <= a trailing '|' yields a last empty item, and an empty line gets one pass that
        // leaves the section empty. "packet|stream_index=1|pts_time=N/A" gives the section
        // "packet" and two fields.
        while (pos <= line.size()) {
            size_t end = line.find('|', pos);
            if (end == std::string::npos)
                end = line.size();
            const std::string item = line.substr(pos, end - pos);
            if (pos == 0) {
                section = item;
            } else {
                const size_t eq = item.find('=');
                if (eq != std::string::npos)
                    fields.emplace_back(item.substr(0, eq), item.substr(eq + 1));
            }
            pos = end + 1;
        }
        // A missing key gives "", which atoi turns into 0 and probeTime into NaN; a video stream
        // thus has a sample rate of 0.
        auto field = [&](const char* key) -> std::string {
            for (const auto& kv : fields)
                if (kv.first == key)
                    return kv.second;
            return "";
        };
        if (section == "stream") {
            ProbedStream s;
            s.nIndex = atoi(field("index").c_str());
            s.type = field("codec_type");
            s.codec = field("codec_name");
            s.nSampleRate = atoi(field("sample_rate").c_str());
            probe.streams.push_back(s);
        } else if (section == "packet") {
            ProbedPacket p;
            p.nStream = atoi(field("stream_index").c_str());
            p.dPts = probeTime(field("pts_time"));
            p.dDts = probeTime(field("dts_time"));
            probe.packets.push_back(p);
        } else if (section == "frame") {
            ProbedFrame f;
            f.nStream = atoi(field("stream_index").c_str());
            f.dTime = probeTime(field("best_effort_timestamp_time"));
            f.nSamples = atoi(field("nb_samples").c_str());
            probe.frames.push_back(f);
        }
    }
    return probe;
}

MediaProbe probeMedia(const std::string& path)
{
    ProcessResult r = runProbe(path);
    MediaProbe probe = parseProbe(r.out);
    probe.bOk = r.exitCode == 0;
    return probe;
}

MediaReport examineMedia(const std::string& path, const std::vector<std::string>& inputArgs)
{
    MediaReport report;
    report.probe = probeMedia(path);
    // The decoded sound goes to a scratch file of its own: "FILE.mono.s16" is
    // the cached sound of examineFixture, which other tests may be reading.
    const char* tmp = getenv("TMPDIR");
    std::string scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/kavro-sound-XXXXXX";
    const int fd = mkstemp(&scratch[0]);
    if (fd < 0) {
        report.errors = "no scratch file for the decoded sound";
        return report;
    }
    // mkstemp has reserved the name by creating the file; the -y in decodeInto lets ffmpeg
    // overwrite it.
    close(fd);
    decodeInto(path, scratch, inputArgs, report);
    // decodeInto removes the file only when there was sound; for the other case it has to go here.
    unlink(scratch.c_str());
    return report;
}

MediaReport examineFixture(const std::string& path)
{
    // Taken before the file is read, so a fixture changed during the work leaves a report whose
    // stamp no longer matches.
    const std::string stamp = fileStamp(path);
    const std::string reportPath = path + ".report", soundPath = path + ".mono.s16";
    const std::string scratch = path + ".tmp" + std::to_string(getpid()) + ".s16";
    if (stamp.empty())
        return examineMedia(path);
    // A cached report: "magic\nstamp\nbOk nErrorBytes nSamples nProbeBytes\n"
    // then the errors and ffprobe's output.
    auto readCached = [&](MediaReport& report) {
        bool ok = false;
        const std::vector<uint8_t> cached = readFile(reportPath, &ok);
        if (!ok)
            return false;
        const std::string text(cached.begin(), cached.end());
        std::istringstream in(text);
        std::string magic, cachedStamp;
        int nOk = 0;
        size_t nErrors = 0, nSamples = 0, nProbe = 0;
        if (!std::getline(in, magic) || magic != kReportMagic || !std::getline(in, cachedStamp) ||
            cachedStamp != stamp || !(in >> nOk >> nErrors >> nSamples >> nProbe) ||
            in.get() != '\n')
            return false;
        // The errors may hold newlines of their own, so the parts are cut by length. With 1000
        // bytes of text, at 60 and nErrors 40, nProbe must be 900. The tests run left to right so
        // that no unsigned subtraction wraps.
        const size_t at = size_t(in.tellg());
        if (at > text.size() || nErrors > text.size() - at || nProbe != text.size() - at - nErrors)
            return false;
        bool bSound = false;
        const std::vector<uint8_t> raw = readFile(soundPath, &bSound);
        if (nSamples != 0 && !(bSound && raw.size() == nSamples * 2))
            return false;
        // The report is filled only after the last check, so a refused cache leaves it untouched.
        report.errors = text.substr(at, nErrors);
        report.probe = parseProbe(text.substr(at + nErrors));
        report.probe.bOk = nOk != 0;
        report.sound.resize(nSamples);
        if (nSamples)
            memcpy(report.sound.data(), raw.data(), nSamples * 2);
        return true;
    };
    MediaReport kept;
    if (readCached(kept))
        return kept;
    // Rows that share the fixture wait for the one that reads it.
    const FixtureLock lock(reportPath);
    if (readCached(kept))
        return kept;
    MediaReport report;
    const ProcessResult probe = runProbe(path);
    report.probe = parseProbe(probe.out);
    report.probe.bOk = probe.exitCode == 0;
    decodeInto(path, scratch, {}, report);
    // A tool that did not run says nothing about the fixture: not kept.
    if (report.probe.bOk && report.errors != "ffmpeg could not be started" &&
        writeAtomically(soundPath, report.sound.data(), report.sound.size() * 2)) {
        // The sound is written before the report, because readCached starts from the report: once
        // that is in place, the sound it counts is there too.
        const std::string text =
            std::string(kReportMagic) + "\n" + stamp + "\n" +
            std::to_string(report.probe.bOk ? 1 : 0) + " " + std::to_string(report.errors.size()) +
            " " + std::to_string(report.sound.size()) + " " + std::to_string(probe.out.size()) +
            "\n" + report.errors + probe.out;
        writeAtomically(reportPath, text.data(), text.size());
    }
    return report;
}

std::string writeMedia(const std::string& name, const std::vector<uint8_t>& data)
{
    const std::string path = mediaDir() + "/" + name;
    struct stat st;
    // A non-empty file under the name is kept without comparing it with data, so new content needs
    // a new name.
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return path;
    if (data.empty())
        return "";
    return writeAtomically(path, data.data(), data.size()) ? path : "";
}

} // namespace KavroTest
