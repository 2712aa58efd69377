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

// A part of a test that changes the whole process (a file size limit, the
// heap's settings) or needs a fresh one runs in a new process of the test
// program, started for the same test with the part's name and arguments.
// Never fork() for it: another thread (the watchdog's, the sanitizer's) may
// hold a lock at that moment, and the copy would wait for it for ever.
struct TestPart {
    std::string name; // empty in the test's own process
    std::vector<std::string> args;
};

// The part this process was started for.
const TestPart& currentTestPart();

// Runs the current test again in a new process of this program for the named
// part; out holds what it printed, standard error included.
ProcessResult runTestPart(const std::string& name, const std::vector<std::string>& args = {});

} // namespace KavroTest
