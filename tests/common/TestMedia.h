// Media fixtures made by ffmpeg at test time and cached in the build folder,
// plus small readers of what ffprobe says about them.
#pragma once
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace KavroTest {

// Folder for generated media (the build folder's media/, made on demand).
std::string mediaDir();

// The argument list a followed by b: ffmpeg arguments built from parts.
inline std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Returns the path of build/media/<name>, running
// "ffmpeg -v error -y <args...> <tmp>" first when the file does not exist yet.
// The file appears atomically, so parallel tests may ask for the same one.
// Names asked for with the same arguments (and extension) are links to one
// file, which ffmpeg makes once: sharedMediaPath(name, args).
// Returns "" (and the test should fail) when ffmpeg fails.
std::string makeMedia(const std::string& name, const std::vector<std::string>& ffmpegArgs);
std::string sharedMediaPath(const std::string& name, const std::vector<std::string>& ffmpegArgs);

// makeMedia of a small transport stream, "seconds" long: H.264 (baseline)
// pictures of 160x120 at 25 a second and an AAC 440 Hz tone.
inline std::string makeSmallTs(const std::string& name, const std::string& seconds)
{
    return makeMedia(name,
                     {"-f",         "lavfi",    "-i",   "testsrc2=size=160x120:rate=25",
                      "-f",         "lavfi",    "-i",   "sine=frequency=440:sample_rate=48000",
                      "-t",         seconds,    "-c:v", "libx264",
                      "-profile:v", "baseline", "-g",   "25",
                      "-pix_fmt",   "yuv420p",  "-c:a", "aac",
                      "-f",         "mpegts"});
}

// False when KAVRO_TEST_PROBE=ffprobe: every probe then runs ffprobe itself.
bool probeInProcess();

// Whole file contents ("" and ok=false when unreadable).
std::vector<uint8_t> readFile(const std::string& path, bool* ok = nullptr);

// Runs ffprobe with "-v error -of csv=p=0" and the given arguments on path;
// returns its output split into lines (empty lines dropped). The shapes most
// tests ask for are read in this process with ffprobe's libraries
// (InProcessProbe.h) unless probeInProcess() is false.
std::vector<std::string> ffprobeLines(const std::string& path,
                                      const std::vector<std::string>& args);

// Decodes the file with "ffmpeg -v error -nostdin <inputArgs> -i path -f null -" and
// returns every message ffmpeg printed, "" for a clean decode. A missing ffmpeg or a
// non-zero exit gives a non-empty text too, so a check against "" cannot pass by
// accident.
std::string decodeErrors(const std::string& path, const std::vector<std::string>& inputArgs = {});

// Everything a whole-file check reads from ffprobe, from one pass over the file:
// the streams, every packet and every decoded frame. Starting ffprobe costs far
// more than reading a short file, so checks take what they need from here
// instead of running it once per question. Times are in seconds, NaN where
// ffprobe says N/A.
struct ProbedStream {
    int nIndex = -1;
    std::string type;  // codec_type: "video", "audio"...
    std::string codec; // codec_name
    int nSampleRate = 0;
};
struct ProbedPacket {
    int nStream = -1;
    double dPts = std::numeric_limits<double>::quiet_NaN();
    double dDts = std::numeric_limits<double>::quiet_NaN();
};
struct ProbedFrame {
    int nStream = -1;
    double dTime = std::numeric_limits<double>::quiet_NaN(); // best-effort timestamp
    int nSamples = 0;                                        // audio frames
};
struct MediaProbe {
    bool bOk = false; // ffprobe ran and read the file
    std::vector<ProbedStream> streams;
    std::vector<ProbedPacket> packets; // in file order
    std::vector<ProbedFrame> frames;   // in the order the decoders give them

    // The first stream of the type ("video", "audio"), nullptr when none: what
    // ffprobe's "v:0" and "a:0" select.
    const ProbedStream* first(const std::string& type) const;
    // Frames the decoder gave for that first stream, -1 when there is none.
    int framesOfFirst(const std::string& type) const;
};

// One ffprobe run over the file (decoders single-threaded: the test pictures
// are small).
MediaProbe probeMedia(const std::string& path);
// ffprobe's compact output read into a MediaProbe.
MediaProbe parseProbe(const std::string& text);

// A file as the two checks see it: ffprobe's reading, and ffmpeg's decode of
// all of it to a null output ("ffmpeg -v error -i FILE -f null -", whose
// messages are decodeErrors' text) in the same run as the first audio stream's
// first channel to 16-bit samples at their own rate.
struct MediaReport {
    MediaProbe probe;
    std::string errors;         // as decodeErrors
    std::vector<int16_t> sound; // empty without audio
};

// Examines an output: one ffprobe and one ffmpeg run. The samples pass
// through the file <path>.mono.s16.
MediaReport examineMedia(const std::string& path, const std::vector<std::string>& inputArgs = {});

// examineMedia of a fixture that does not change (made by makeMedia, or
// written once under mediaDir()), cached beside it as <path>.report and
// <path>.mono.s16 and written atomically, so that the rows of a table that
// share a source examine it once.
MediaReport examineFixture(const std::string& path);

// Writes the bytes to path through a temporary name in its folder, so that a
// reader sees the whole file or none.
bool writeFileAtomically(const std::string& path, const void* pData, size_t nBytes);

// The file's size and modification time as text ("" when it is not there):
// what a cached reading of a fixture is checked against.
std::string fileStamp(const std::string& path);

// An exclusive lock on <path>.lock for as long as the object lives: rows that
// run side by side and need the same fixture (or its reading) wait for the
// one that makes it instead of each making it again.
class FixtureLock {
public:
    explicit FixtureLock(const std::string& path);
    ~FixtureLock();
    FixtureLock(const FixtureLock&) = delete;
    FixtureLock& operator=(const FixtureLock&) = delete;

private:
    int m_fd = -1;
};

// Writes the bytes to mediaDir()/<name> unless it is there already, atomically
// as makeMedia does; returns the path, "" on failure.
std::string writeMedia(const std::string& name, const std::vector<uint8_t>& data);

} // namespace KavroTest
