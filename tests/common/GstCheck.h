// Plays a file through GStreamer (gst-launch-1.0 with decodebin, as fast as
// it decodes) as a second, independent player, and reports what it shows:
// when it shows every decoded picture and plays every audio buffer (their
// running times: the buffer's time placed by its segment, as edit lists and
// stream starts place it), and every error or warning it prints.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KavroTest {

struct GstPlayback {
    bool bFinished = false;     // reached the end of the file without error or stall
    std::string problems;       // errors and warnings GStreamer printed, or why it did not run
    std::vector<double> video;  // s: running time of each picture, in the order shown
    std::vector<double> audio;  // s: running time of each decoded audio buffer
    double dAudioSeconds = 0;   // s: decoded sound, the sum of the audio buffers' durations
};

// True when gst-launch-1.0 is installed.
bool haveGstreamer();

// Decodes the file's pictures (and its sound when bAudio) with GStreamer. A
// run that does not end within nTimeoutSeconds counts as a stall.
GstPlayback gstPlay(const std::string& path, bool bAudio, int nTimeoutSeconds = 60);

// A playback with what it shows and plays: each picture's mean brightness
// and the sound mixed to one channel, sample by sample, with the running time
// of every audio buffer's first sample. Judges step by content (a flash
// against a tone), which no stream start or leading silence can pass for.
struct GstContent : GstPlayback {
    std::vector<double> luma;        // 0-255, one per picture in video
    int nSampleRate = 0;             // of sound, as the buffers' lengths say
    std::vector<int16_t> sound;      // the decoded sound, one channel
    std::vector<size_t> bufferFirst; // index in sound of each buffer's first sample

    // Running time of the picture that first reaches dLuma, -1 for none.
    double firstPictureAbove(double dLuma) const;
    // Running time of the first sample whose level reaches nLevel, -1 for none.
    double firstSoundAbove(int nLevel) const;
};

// gstPlay with both branches decoded into raw files in workDir (a picture
// scaled to 16x16 grey).
GstContent gstPlayContent(const std::string& path, const std::string& workDir,
                          int nTimeoutSeconds = 60);

// gstPlay of a fixture that does not change, kept beside it (<path>.gst-av or
// .gst-v) once it played to its end, so that the rows of a table that share
// the source play it once.
GstPlayback gstPlayFixture(const std::string& path, bool bAudio, int nTimeoutSeconds = 60);

} // namespace KavroTest
