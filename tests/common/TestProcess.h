// Runs an outside tool (ffmpeg, ffprobe, date, md5sum...) from a test with an
// argument vector, never through a shell, and captures what it prints.
#pragma once
#include <string>
#include <vector>

namespace KavroTest {

struct ProcessResult {
    int exitCode = -1; // -1 when the program could not be started
    std::string out;   // standard output
};

// Runs argv[0] (looked up in PATH) with the given arguments and environment
// additions ("NAME=value"); standard error is discarded unless keepStderr, which
// captures it into out together with standard output.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnv = {}, bool keepStderr = false);

// True when the program can be found in PATH.
bool haveProgram(const std::string& name);

} // namespace KavroTest
