// The command-line program's options: what to convert, into which format and
// folder, how many at once, and what to print. Parsed in the GNU way (short
// and long options, "--" ends them, "-" as a source is standard input).
#pragma once
#include <string>
#include <vector>

struct BatchOptions {
    std::string strFormat;    // flv, avi, asf, jqv, ps, ts or mp4
    std::string strOutputDir; // empty: the application's output folder setting
    int nJobs = 0;            // 0: the cores, at most the application's limit
    std::string strReport;    // the report file, empty for none
    // A whole recording whose parameter sets and sound configuration serve the
    // sources cut before their index; empty: each looks beside itself.
    std::string strReference;
    bool bRecursive = false;  // into subfolders of a folder source
    bool bQuiet = false;      // only failures on standard error
    bool bJson = false;       // one JSON object per event on standard output
    bool bHelp = false;
    bool bVersion = false;
    std::vector<std::string> sources; // as given; "-" reads paths from standard input
};

// The program's name as the messages give it.
extern const char kBatchProgramName[];

// The formats the application offers, in its order.
const std::vector<std::string>& BatchFormats();

// Reads the arguments into options; false with the message of a usage error.
bool ParseBatchOptions(int argc, char* argv[], BatchOptions& options, std::string& strError);

// The --help and --version texts.
std::string BatchUsage();
std::string BatchVersion();
