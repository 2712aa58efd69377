/*
 * Reads the command line into a BatchOptions and supplies the help and version texts.
 * ParseBatchOptions checks values as it meets them and stops at the first error with a message in
 * strError; that a format and a source were given is checked last. BatchFormats is the one list
 * behind the check, the messages and the help. The caller must look at bHelp and bVersion first,
 * since either ends the parsing early with true.
 */
#include "app/cli/BatchOptions.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "app/ConfigRegistry.h"
#include "convertor/StreamConvertorInit.h"

const char kBatchProgramName[] = "videoconvert";

namespace {

// The values start above those of a char, so none can be taken for a short option's letter in the
// switch.
enum LongOnly { kOptReport = 256, kOptJson, kOptHelp, kOptVersion, kOptReference };

// A null flag makes getopt_long return the last column, so --jobs and -j reach the same case. The
// row of zeros ends the table.
const option kLongOptions[] = {
    {"format", required_argument, nullptr, 'f'},
    {"output", required_argument, nullptr, 'o'},
    {"jobs", required_argument, nullptr, 'j'},
    {"recursive", no_argument, nullptr, 'r'},
    {"quiet", no_argument, nullptr, 'q'},
    {"report", required_argument, nullptr, kOptReport},
    {"reference", required_argument, nullptr, kOptReference},
    {"json", no_argument, nullptr, kOptJson},
    {"help", no_argument, nullptr, kOptHelp},
    {"version", no_argument, nullptr, kOptVersion},
    {nullptr, 0, nullptr, 0},
};

// Changes ASCII letters only, whatever the locale. It works on a copy, so the error message can
// still quote the argument as typed.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return text;
}

std::string FormatList()
{
    std::string list;
    for (const std::string& format : BatchFormats())
        list += (list.empty() ? "" : ", ") + format;
    return list;
}

} // namespace

const std::vector<std::string>& BatchFormats()
{
    // Built on the first call and then kept, so the references handed out stay valid and begin and
    // end come from the same vector.
    static const std::vector<std::string> formats = {"flv", "avi", "asf", "jqv", "ps", "ts", "mp4"};
    return formats;
}

bool ParseBatchOptions(int argc, char* argv[], BatchOptions& options, std::string& strError)
{
    // getopt's own messages are replaced by ours; it starts anew on each call.
    opterr = 0;
    optind = 0;
    int nOption;
    // The leading + stops at the first argument that is no option, so options must come before the
    // sources; a lone - counts as a source. The colon after it makes a missing value return ':'
    // rather than '?'.
    while ((nOption = getopt_long(argc, argv, "+:f:o:j:rq", kLongOptions, nullptr)) != -1) {
        switch (nOption) {
        case 'f':
            options.strFormat = Lower(optarg);
            if (std::find(BatchFormats().begin(), BatchFormats().end(), options.strFormat) ==
                BatchFormats().end()) {
                strError = "unknown format '" + std::string(optarg) + "' (choose one of " +
                           FormatList() + ")";
                return false;
            }
            break;
        case 'o':
            options.strOutputDir = optarg;
            if (options.strOutputDir.empty()) {
                strError = "the output folder is empty";
                return false;
            }
            break;
        case 'j': {
            char* pEnd = nullptr;
            // strtol tells of overflow through errno but does not clear it. An end pointer still
            // at the start means no digits, and one short of the end means text left over, as in
            // 4x. The range is tested on the long, before it is narrowed to int.
            errno = 0;
            long nJobs = std::strtol(optarg, &pEnd, 10);
            if (errno != 0 || pEnd == optarg || *pEnd != '\0' ||
                nJobs < CConfigRegistry::kMinAllowedTask ||
                nJobs > CConfigRegistry::kMaxAllowedTask) {
                strError = "conversions at once must be a number from " +
                           std::to_string(CConfigRegistry::kMinAllowedTask) + " to " +
                           std::to_string(CConfigRegistry::kMaxAllowedTask) + ", not '" + optarg +
                           "'";
                return false;
            }
            options.nJobs = int(nJobs);
            break;
        }
        case 'r':
            options.bRecursive = true;
            break;
        case 'q':
            options.bQuiet = true;
            break;
        case kOptReport:
            options.strReport = optarg;
            if (options.strReport.empty()) {
                strError = "the report file name is empty";
                return false;
            }
            break;
        case kOptReference:
            options.strReference = optarg;
            if (options.strReference.empty()) {
                strError = "the reference file name is empty";
                return false;
            }
            break;
        case kOptJson:
            options.bJson = true;
            break;
        case kOptHelp:
            // An error in an option before --help is still reported first; what follows it is not
            // read.
            options.bHelp = true;
            return true;
        case kOptVersion:
            options.bVersion = true;
            return true;
        case ':':
            strError = "option '" + std::string(argv[optind - 1]) + "' needs a value";
            return false;
        default:
            // An unknown short option leaves its letter in optopt, which matters in a group such
            // as -rx, where only the x is wrong. An unknown long option leaves 0, and the whole
            // argument is quoted.
            if (optopt != 0)
                strError = "unknown option '-" + std::string(1, char(optopt)) + "'";
            else
                strError = "unknown option '" + std::string(argv[optind - 1]) + "'";
            return false;
        }
    }
    // optind now stands at the first source. Sources are appended, so a BatchOptions used again
    // keeps its earlier ones.
    for (int i = optind; i < argc; ++i)
        options.sources.push_back(argv[i]);
    if (options.strFormat.empty()) {
        strError = "no output format: give -f FORMAT (" + FormatList() + ")";
        return false;
    }
    if (options.sources.empty()) {
        strError = "no source: give the recordings or folders to convert, or - to read them "
                   "from standard input";
        return false;
    }
    return true;
}

// The range 1 to 10 for --jobs is fixed text, while the parser takes its limits from
// CConfigRegistry; a change there has to be made here too.
std::string BatchUsage()
{
    return std::string("Usage: ") + kBatchProgramName +
           " -f FORMAT [OPTION]... SOURCE...\n"
           "Convert recordings into FORMAT with the application's conversion engine.\n"
           "\n"
           "SOURCE is a recording, or a folder (every recording in it, in name order);\n"
           "- reads the sources from standard input, one path a line.\n"
           "\n"
           "  -f, --format=FORMAT   output format: " +
           FormatList() +
           "\n"
           "  -o, --output=DIR      output folder (default: the application's output\n"
           "                        folder setting)\n"
           "  -j, --jobs=N          conversions at once, 1 to 10 (default: the number of\n"
           "                        cores, at most 10)\n"
           "  -r, --recursive       take the recordings in subfolders of a folder too\n"
           "  -q, --quiet           print only the tasks that failed\n"
           "      --json            write one JSON object per event to standard output\n"
           "      --report=FILE     write a JSON report of the batch to FILE\n"
           "      --reference=FILE  a whole recording of the same camera, for recordings\n"
           "                        cut before their index (default: one beside each)\n"
           "      --help            display this help and exit\n"
           "      --version         output version information and exit\n"
           "\n"
           "Outputs are named as the application names them: an existing file is never\n"
           "overwritten; a free name with (1), (2)... is taken instead.\n"
           "\n"
           "Exit status: 0 when every task finished, 1 when any failed, 2 for a usage\n"
           "error, 130 after an interrupt.\n";
}

std::string BatchVersion()
{
    const Kavro::Infra::CModuleVersion version = Kavro::StreamConvertor::StreamConvertorVersion();
    // BatchReport drops the last character of this text for its program field, so it must keep
    // ending in exactly one newline.
    return std::string(kBatchProgramName) + " " + std::to_string(version.nMajor) + "." +
           std::to_string(version.nMinor) + "." + std::to_string(version.nPatch) + "\n";
}
