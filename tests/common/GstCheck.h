// Plays a file through GStreamer (gst-launch-1.0 with decodebin, as fast as
// it decodes) as a second, independent player, and reports what it shows:
// when it shows every decoded picture and plays every audio buffer (their
// running times: the buffer's time placed by its segment, as edit lists and
// stream starts place it), and every error or warning it prints.
#pragma once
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

// gstPlay of a fixture that does not change, kept beside it (<path>.gst-av or
// .gst-v) once it played to its end, so that the rows of a table that share
// the source play it once.
GstPlayback gstPlayFixture(const std::string& path, bool bAudio, int nTimeoutSeconds = 60);

} // namespace KavroTest
