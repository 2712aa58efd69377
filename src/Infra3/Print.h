// Printing and logging of the libraries: levelled printers with a line prefix,
// a replaceable print function, print hooks, a size-limited log file and the
// "logfilter" console command.
#pragma once

#include "Infra3/Function.h"

namespace Kavro {
namespace Infra {

// Each switch true = leave that prefix field out (bNoColor: no console colour).
struct PrintOptions {
    bool bNoTime;
    bool bNoColor;
    bool bNoModule;
    bool bNoLevel;
    bool bNoThreadId;
    bool bNoVersion;
    bool bNoFunction;
    bool bNoFile;
    bool bNoLine;
};

// The print function and the print hooks receive each printed text.
typedef TFunction1<void, const char*> PrintProc;

// Levels: 0 none, 1 fatal, 2 error, 3 warn, 4 info, 5 trace, 6 debug. Every
// printer returns the characters formatted (prefix and message), 0 when filtered.
int printFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
int printError(const char* format, ...) __attribute__((format(printf, 1, 2)));
int printWarn(const char* format, ...) __attribute__((format(printf, 1, 2)));
int printInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
int printTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
int printDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Prints when 1 <= level <= 6 and level <= the print level; ignores module switches.
int printAtLevel(int level, const char* module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Prints when the level (0..6) is admitted and the module is switched on. The
// prefix carries the file name (after the last backslash) and line when line > 0.
int printLog(int level, const char* module, const char* file, const char* function, int line,
             const char* version, const char* format, ...) __attribute__((format(printf, 7, 8)));

// printLog for messages that may come in floods (parsers on damaged input).
// A place is the file, line and format of a whole-line message; within a
// window that starts with a place's first printed message, its first lines
// (the burst) print and the others are counted. The count is printed as
// "[file:line] last message repeated N times" before that place's next
// printed message, by flushLogRepeats, and at exit.
int printLogThrottled(int level, const char* module, const char* file, const char* function,
                      int line, const char* version, const char* format, ...)
    __attribute__((format(printf, 7, 8)));
// The window in milliseconds (1000 at start; 0 prints every message) and the
// lines a place prints in one window (10 at start, at least 1).
void setLogRepeatLimit(int windowMs, int burst);
// Prints the counts not yet printed and forgets every place. Returns the
// characters printed.
int flushLogRepeats();

// Hex dump of count bytes through printTrace, 16 bytes a line.
int printHex(const void* data, int count);

void setPrintLevel(int level);
void setPrintOptions(PrintOptions options);
// A record with type word 0 restores the default outputs (debugger output, then
// standard output). Returns 0.
int setPrintFunction(PrintProc proc);
// True when appended; false when an equal hook is already attached.
bool attachPrintProc(PrintProc proc);
// True when an equal hook was removed.
bool detachPrintProc(PrintProc proc);
// Closes the log file if open; the next write opens it again.
int closeLogFile();

// The console command: -loglevel, -logmodule, -logtime, -logthread,
// -logversion, -logfunction, -logpath, -logsize; -h or no argument prints usage.
int logfilter(int argc, char** argv);

} // namespace Infra
} // namespace Kavro
