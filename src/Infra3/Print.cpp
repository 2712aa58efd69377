/*
 * Turns printf-style calls into prefixed text and sends it to the console or a replacement
 * function, then to the hooks, then to the log file. The printers filter on an atomic level first
 * and meet in printLine, which builds the text in a stack buffer and passes it to writeOutputs and
 * writeLogFile. Print settings, log file and repeat counts each have their own state and mutex. No
 * print function or hook is called with one of these mutexes held, so it may print again. The
 * logfilter command changes the same settings at run time.
 */
#include "Infra3/Print.h"

#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Infra3/PrintInternal.h"
#include "platform/Platform.h"

namespace Kavro {
namespace Infra {

namespace {

const int kBufferChars = 8191; // one more byte holds the terminating zero
const int kMaxLevel = 6;

// Both tables are indexed by level, so each needs kMaxLevel + 1 = 7 entries.
const char* const kLevelWords[] = {"", "fatal ", "error ", "warn ", "info ", "trace ", "debug "};
// Console attributes: blue 1, green 2, red 4.
const int kLevelColors[] = {0, 5, 4, 6, 2, 7, 3};

// Texts with a higher level than this are dropped; 3 lets fatal, error and warn through.
std::atomic<int> g_printLevel{3};
// Read by logAdmitted: 0 refuses every module, 1 consults the module table, 2 admits all modules.
std::atomic<int> g_moduleMode{2};
// Stays false until logfilter stores a module switch, which spares logAdmitted the lock and the
// lookup.
std::atomic<bool> g_moduleTableUsed{false};

// Shared state that is more than one word. The containers are made on first
// use and never destroyed, so exit-time code can still print.
struct PrintState {
    std::mutex lock;
    PrintOptions options{};
    // Shared by all threads: says whether the next text opens a line and so gets a prefix and a
    // colour.
    bool atLineStart = true;
    // False from setting a colour until its reset, so a line begun in colour is still reset when
    // bNoColor is switched on in the middle of it.
    bool colorRestored = true;
    PrintProc printFunction;
    std::vector<PrintProc> hooks;
    // Holds explicit switches only; a module that is absent counts as on.
    std::map<std::string, bool> modules;
};

PrintState& state()
{
    static PrintState* s = new PrintState;
    return *s;
}

struct LogFileState {
    std::mutex lock;
    std::string path;
    // In bytes; 0 means no limit.
    int sizeLimit = 0;
    int byteCount = 0;
    // True once the size of a file left by an earlier run has been taken into byteCount.
    bool sizeTaken = false;
    FILE* file = nullptr;
};

LogFileState& logFile()
{
    static LogFileState* s = new LogFileState;
    return *s;
}

bool stdoutIsTerminal()
{
    // Asked once and remembered, so a later redirection of descriptor 1 is not noticed.
    static const bool terminal = Platform::isTerminal(1);
    return terminal;
}

// The console colours are escape codes on a terminal and nothing otherwise.
void setConsoleColor(int attribute)
{
    if (!stdoutIsTerminal())
        return;
    // The escape codes number the colours the other way round: red adds 1 and blue adds 4.
    // Attribute 6 (red and green, used for warn) gives 30 + 1 + 2 = 33, yellow.
    const int ansi =
        30 + ((attribute & 4) ? 1 : 0) + ((attribute & 2) ? 2 : 0) + ((attribute & 1) ? 4 : 0);
    std::fprintf(stdout, "\033[%dm", ansi);
}

void restoreConsoleColor()
{
    if (!stdoutIsTerminal())
        return;
    std::fputs("\033[0m", stdout);
}

// Bounded append into buffer[0..kBufferChars]; returns true when it was cut.
bool appendV(char* buffer, int& n, const char* format, va_list args)
{
    // The room leaves out the terminating zero, which is why one is added to the size passed to
    // vsnprintf.
    const int room = kBufferChars - n;
    if (room <= 0)
        return true;
    // vsnprintf returns the length it wanted, even when it wrote less. With n = 8000 the room is
    // 191; a text of 200 is cut, n becomes 8191 and the caller learns of the cut.
    const int wanted = std::vsnprintf(buffer + n, static_cast<size_t>(room) + 1, format, args);
    // A formatting error may leave part of a text behind; putting the zero back at n drops it.
    if (wanted < 0) {
        buffer[n] = '\0';
        return false;
    }
    if (wanted > room) {
        n = kBufferChars;
        return true;
    }
    n += wanted;
    return false;
}

bool append(char* buffer, int& n, const char* format, ...) __attribute__((format(printf, 3, 4)));
bool append(char* buffer, int& n, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool cut = appendV(buffer, n, format, args);
    va_end(args);
    return cut;
}

// The pointers are borrowed, not copied, so the strings must live as long as the record is in use.
struct LineFields {
    int color; // console attribute of the level
    const char* module;
    const char* version;
    const char* word;
    const char* file; // source path, shown with the line only when line > 0
    const char* function;
    int line;
};

// Passing null for %s is undefined, so optional fields go through here first.
const char* orEmpty(const char* text)
{
    return text ? text : "";
}

const char* fileNameOf(const char* path)
{
    const char* slash = std::strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

// True when both descriptors lead to the same file or terminal, so that one
// text written to each shows twice in the same place.
bool sameOutput(int first, int second)
{
    struct stat a;
    struct stat b;
    // When either descriptor cannot be examined the outputs count as different, and the text goes
    // to both.
    if (::fstat(first, &a) != 0 || ::fstat(second, &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Works on copies of the function and hooks taken under the lock. A hook that another thread
// detaches meanwhile can therefore still receive this one text.
void writeOutputs(const char* text)
{
    PrintProc function;
    std::vector<PrintProc> hooks;
    {
        PrintState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        function = s.printFunction;
        hooks = s.hooks;
    }
    // Called outside the lock: a print function or hook may print again.
    if (function.type() != 0) {
        function(text);
    } else {
        // The debugger output stand-in is standard error: when that is where
        // standard output goes too (a terminal, "2>&1"), it would double every line.
        if (!sameOutput(STDOUT_FILENO, STDERR_FILENO))
            Platform::debugOutput(text);
        std::fputs(text, stdout);
    }
    // The hooks get the text after the main output, whether or not a print function replaced it.
    for (const PrintProc& hook : hooks)
        hook(text);
}

// Formats one text, with a prefix if it opens a line, and returns its length after any cut, at
// most 8191. The lock is held only to read and to update the line state, not while formatting or
// writing.
int printLine(const LineFields& fields, const char* format, va_list args)
{
    char buffer[kBufferChars + 1];
    buffer[kBufferChars] = '\0';
    buffer[0] = '\0';
    int n = 0;

    PrintState& s = state();
    bool prefix;
    PrintOptions options;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        prefix = s.atLineStart;
        // One copy serves the whole prefix, so a change of options by another thread cannot mix
        // two settings in it.
        options = s.options;
        if (prefix && !options.bNoColor) {
            std::fflush(stdout);
            setConsoleColor(fields.color);
            s.colorRestored = false;
        }
    }

    // Only the first piece of a line gets the prefix: printInfo("a") followed by printInfo("b\n")
    // gives one prefix and "ab". With all fields shown it looks like "12:00:05|[net] [ver:1.2]
    // warn a.cpp open 42 tid:7 ".
    if (prefix) {
        const time_t now = std::time(nullptr);
        struct tm local;
        std::memset(&local, 0, sizeof(local));
        // The reentrant form is needed because localtime shares one static result between threads.
        localtime_r(&now, &local);
        if (!options.bNoTime)
            append(buffer, n, "%02d:%02d:%02d|", local.tm_hour, local.tm_min, local.tm_sec);
        if (!options.bNoModule)
            append(buffer, n, "[%s] ", orEmpty(fields.module));
        if (!options.bNoVersion)
            append(buffer, n, "[ver:%s] ", orEmpty(fields.version));
        if (!options.bNoLevel)
            append(buffer, n, "%s", fields.word);
        if (!options.bNoFile && fields.line > 0)
            append(buffer, n, "%s ", fileNameOf(orEmpty(fields.file)));
        if (!options.bNoFunction)
            append(buffer, n, "%s ", orEmpty(fields.function));
        if (!options.bNoLine && fields.line > 0)
            append(buffer, n, "%d ", fields.line);
        if (!options.bNoThreadId)
            append(buffer, n, "tid:%d ", Platform::currentThreadId());
    }

    // A prefix that already filled the buffer is reported as cut here too, since no room is left.
    const bool cut = appendV(buffer, n, format, args);

    writeOutputs(buffer);

    {
        std::lock_guard<std::mutex> guard(s.lock);
        // A cut text may have lost its line feed, so it counts as a finished line and the next
        // text starts with a prefix.
        if (cut || (n > 0 && buffer[n - 1] == '\n')) {
            s.atLineStart = true;
            if (!s.options.bNoColor || !s.colorRestored) {
                std::fflush(stdout);
                restoreConsoleColor();
                s.colorRestored = true;
            }
        } else {
            s.atLineStart = false;
        }
    }

    // The file gets the same bytes as the console, without colour codes. Its result is ignored, so
    // a log file that cannot be opened does not change what the printer returns.
    PrintInternal::writeLogFile(buffer, n);
    return n;
}

int printFixed(int level, const char* word, const char* format, va_list args)
{
    LineFields fields = {kLevelColors[level], "", "", word, nullptr, "", 0};
    return printLine(fields, format, args);
}

// Writes to stderr directly because writeLogFile calls it with the log file lock held; a printer
// would come back to writeLogFile and wait for that same lock. It must run right after the failed
// fopen, before errno changes.
void reportOpenFailure()
{
    std::fprintf(stderr, "fopen:%s\n", std::strerror(errno));
}

} // namespace

// The level is tested before the arguments are touched, so a filtered call costs one atomic load
// and no formatting.
#define KAVRO_FIXED_PRINTER(name, level, word)                                                     \
    int name(const char* format, ...)                                                              \
    {                                                                                              \
        if (g_printLevel.load(std::memory_order_relaxed) < level)                                  \
            return 0;                                                                              \
        va_list args;                                                                              \
        va_start(args, format);                                                                    \
        const int n = printFixed(level, word, format, args);                                       \
        va_end(args);                                                                              \
        return n;                                                                                  \
    }

// These words are padded to six characters so that the text after them lines up; kLevelWords has
// no such padding for warn and info.
KAVRO_FIXED_PRINTER(printFatal, 1, "fatal ")
KAVRO_FIXED_PRINTER(printError, 2, "error ")
KAVRO_FIXED_PRINTER(printWarn, 3, "warn  ")
KAVRO_FIXED_PRINTER(printInfo, 4, "info  ")
KAVRO_FIXED_PRINTER(printTrace, 5, "trace ")
KAVRO_FIXED_PRINTER(printDebug, 6, "debug ")

#undef KAVRO_FIXED_PRINTER

int printAtLevel(int level, const char* module, const char* format, ...)
{
    // The range test protects the table lookups below. Level 0 is refused here, while logAdmitted
    // lets it pass.
    if (level < 1 || level > kMaxLevel || level > g_printLevel.load(std::memory_order_relaxed))
        return 0;
    LineFields fields = {kLevelColors[level], module, "", kLevelWords[level], nullptr, "", 0};
    va_list args;
    va_start(args, format);
    const int n = printLine(fields, format, args);
    va_end(args);
    return n;
}

namespace {

// The level and module filter of printLog.
bool logAdmitted(int level, const char* module)
{
    // Levels index the word and colour tables: anything outside them is refused.
    if (level < 0 || level > kMaxLevel || level > g_printLevel.load(std::memory_order_relaxed))
        return false;
    const int mode = g_moduleMode.load(std::memory_order_relaxed);
    if (mode == 0)
        return false;
    // A null module is not looked up and so is admitted.
    if (mode == 1 && module && g_moduleTableUsed.load(std::memory_order_relaxed)) {
        PrintState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        std::map<std::string, bool>::const_iterator it = s.modules.find(module);
        // Only a stored "off" refuses; an unlisted module passes.
        if (it != s.modules.end() && !it->second)
            return false;
    }
    return true;
}

int printLogLine(const LineFields& fields, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Packs its arguments into the va_list that printLine expects.
int printLogLine(const LineFields& fields, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = printLine(fields, format, args);
    va_end(args);
    return n;
}

// Call sites of printLogThrottled seen lately: a place is its file, line and
// format (the literals' addresses), so one site printing changing numbers
// counts as one message.
struct RepeatSite {
    const char* file = nullptr;
    const char* format = nullptr;
    int line = 0;
    // A free entry holds 0, which makes it the oldest, so free entries are taken before used ones.
    uint64_t windowStart = 0; // ms of the window's first message
    int printed = 0;          // in this window
    // Nothing runs at the moment a window ends, so the count waits here for a later call to report
    // it.
    int suppressed = 0;
    // Fields of the place's latest printed message, which give the summary the same kind of
    // prefix.
    LineFields fields{};
};

// The table is searched from the front under the lock for each whole-line message, so its size
// bounds that cost.
const int kRepeatSites = 64;

struct RepeatState {
    std::mutex lock;
    int windowMs = 1000;
    int burst = 10;
    bool exitHookSet = false;
    RepeatSite sites[kRepeatSites];
};

RepeatState& repeats()
{
    // Must outlive static destruction, because flushRepeatsAtExit still reads it.
    static RepeatState* s = new RepeatState;
    return *s;
}

// Goes straight to printLine without asking logAdmitted, so a count is still reported after the
// print level has been lowered.
int printRepeatSummary(const RepeatSite& site, int count)
{
    return printLogLine(site.fields, "[%s:%d] last message repeated %d times\n",
                        fileNameOf(orEmpty(site.file)), site.line, count);
}

// atexit wants a function returning void, and flushLogRepeats returns an int.
void flushRepeatsAtExit()
{
    flushLogRepeats();
}

} // namespace

int printLog(int level, const char* module, const char* file, const char* function, int line,
             const char* version, const char* format, ...)
{
    if (!logAdmitted(level, module))
        return 0;
    LineFields fields = {
        kLevelColors[level], module, version, kLevelWords[level], file, function, line};
    va_list args;
    va_start(args, format);
    const int n = printLine(fields, format, args);
    va_end(args);
    return n;
}

int printLogThrottled(int level, const char* module, const char* file, const char* function,
                      int line, const char* version, const char* format, ...)
{
    // Filtered messages leave before the table is touched, so they are neither counted nor given
    // an entry.
    if (!logAdmitted(level, module))
        return 0;
    LineFields fields = {
        kLevelColors[level], module, version, kLevelWords[level], file, function, line};
    const size_t formatLength = format ? std::strlen(format) : 0;
    // Only whole lines from a known place are counted: a partial line left out
    // would leave its continuation without a head.
    const bool wholeLine =
        formatLength > 0 && format[formatLength - 1] == '\n' && file != nullptr && line > 0;

    // The summary is prepared under the lock and printed after it is released: printing runs
    // hooks, and a hook that logs through here would otherwise wait for a lock its own thread
    // holds.
    RepeatSite pending;
    int pendingCount = 0;
    if (wholeLine) {
        RepeatState& r = repeats();
        std::lock_guard<std::mutex> guard(r.lock);
        if (r.windowMs > 0) {
            const uint64_t now = Platform::tickCountMs();
            RepeatSite* site = nullptr;
            RepeatSite* oldest = &r.sites[0];
            for (RepeatSite& candidate : r.sites) {
                if (candidate.file == file && candidate.line == line &&
                    candidate.format == format) {
                    site = &candidate;
                    break;
                }
                // The least recent window is tracked during the same pass, so a new place needs no
                // second search.
                if (candidate.windowStart < oldest->windowStart)
                    oldest = &candidate;
            }
            // With a window of 1000 ms and a burst of 10, a place that sends 50 lines in 200 ms
            // prints 10 and counts 40. Its first line after the window has passed is preceded by
            // "last message repeated 40 times".
            if (site != nullptr && now - site->windowStart < static_cast<uint64_t>(r.windowMs)) {
                // Within the window: the first lines print, the rest are counted.
                if (site->printed >= r.burst) {
                    // The count stops at its maximum instead of overflowing.
                    if (site->suppressed < INT32_MAX)
                        ++site->suppressed;
                    return 0;
                }
                ++site->printed;
            } else {
                // Reached by a new place and by a known one whose window has run out; either way
                // this message prints and opens a window.
                if (site == nullptr) {
                    // The table is full of busier places: the least recent gives way.
                    site = oldest;
                    site->file = file;
                    site->line = line;
                    site->format = format;
                }
                if (site->suppressed > 0) {
                    pending = *site;
                    pendingCount = site->suppressed;
                }
                site->suppressed = 0;
                site->printed = 1;
                site->windowStart = now;
                // Registered once, when the first window opens, so a program that does not
                // throttle gets no exit hook.
                if (!r.exitHookSet) {
                    r.exitHookSet = true;
                    std::atexit(&flushRepeatsAtExit);
                }
            }
            // Keeps the caller's pointers until a later summary, possibly at exit, so the module,
            // function, version and file strings must live that long; literals do.
            site->fields = fields;
        }
    }
    int n = 0;
    if (pendingCount > 0)
        n += printRepeatSummary(pending, pendingCount);
    va_list args;
    va_start(args, format);
    n += printLine(fields, format, args);
    va_end(args);
    return n;
}

void setLogRepeatLimit(int windowMs, int burst)
{
    RepeatState& r = repeats();
    std::lock_guard<std::mutex> guard(r.lock);
    // Zero or less turns counting off. Counts already gathered then stay in the table until
    // flushLogRepeats prints them.
    r.windowMs = windowMs > 0 ? windowMs : 0;
    // At least one line per window prints, so a place cannot fall silent altogether.
    r.burst = burst > 1 ? burst : 1;
}

int flushLogRepeats()
{
    // Collected under the lock and printed after it, for the same reason as in printLogThrottled:
    // hooks may log again.
    std::vector<std::pair<RepeatSite, int>> pending;
    {
        RepeatState& r = repeats();
        std::lock_guard<std::mutex> guard(r.lock);
        for (RepeatSite& site : r.sites) {
            if (site.suppressed > 0)
                pending.emplace_back(site, site.suppressed);
            // The next message from any place prints at once.
            site = RepeatSite();
        }
    }
    int n = 0;
    for (const std::pair<RepeatSite, int>& p : pending)
        n += printRepeatSummary(p.first, p.second);
    return n;
}

int printHex(const void* data, int count)
{
    // Tests for the trace level up front, which saves formatting lines that printTrace would drop.
    if (count <= 0 || !data || g_printLevel.load(std::memory_order_relaxed) < 5)
        return 0;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    int total = 0;
    for (int offset = 0; offset < count; offset += 16) {
        // With count = 20 the first line holds 16 bytes and the second 4.
        const int inLine = count - offset < 16 ? count - offset : 16;
        // Each line is printed whole: outputs that end every text with a line
        // feed (the debugger output) would otherwise get one line per byte.
        char line[128];
        // The character column below is stored without a bounds check, so the buffer must fit a
        // full line. With an address of 18 characters that is 20 + 48 + 2 + 16, plus line feed and
        // zero: 88 of 128.
        int n = std::snprintf(line, sizeof(line), "%p: ", static_cast<const void*>(bytes + offset));
        // A short last line is padded with blanks so its columns stay aligned.
        for (int i = 0; i < 16; ++i) {
            if (i < inLine)
                n += std::snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "%02x ",
                                   bytes[offset + i]);
            else
                n += std::snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "   ");
        }
        n += std::snprintf(line + n, sizeof(line) - static_cast<size_t>(n), "  ");
        for (int i = 0; i < 16; ++i) {
            if (i >= inLine) {
                line[n++] = ' ';
                continue;
            }
            const unsigned char c = bytes[offset + i];
            // Bytes 32 to 122 show as themselves; the rest become dots, so control codes cannot
            // upset the terminal.
            line[n++] = (c < 32 || c > 122) ? '.' : static_cast<char>(c);
        }
        line[n++] = '\n';
        line[n] = '\0';
        // Passed through "%s" because the dumped bytes may contain percent signs.
        total += printTrace("%s", line);
        if (offset % 512 == 0)
            total += printTrace("\n");
    }
    return total;
}

void setPrintLevel(int level)
{
    // Stored as given: 0 or less silences the fixed printers, and values above 6 act like 6.
    g_printLevel.store(level, std::memory_order_relaxed);
}

void setPrintOptions(PrintOptions options)
{
    PrintState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Replaces the whole set, so a caller must fill in the switches it wants to keep.
    s.options = options;
}

int setPrintFunction(PrintProc proc)
{
    PrintState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.printFunction = proc;
    return 0;
}

bool attachPrintProc(PrintProc proc)
{
    PrintState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Without this search a hook attached twice would receive each text twice.
    for (const PrintProc& hook : s.hooks) {
        if (hook == proc)
            return false;
    }
    s.hooks.push_back(proc);
    return true;
}

bool detachPrintProc(PrintProc proc)
{
    PrintState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    for (std::vector<PrintProc>::iterator it = s.hooks.begin(); it != s.hooks.end(); ++it) {
        if (*it == proc) {
            // Erasing invalidates the iterator, so the loop must end here; the other hooks keep
            // their order.
            s.hooks.erase(it);
            return true;
        }
    }
    return false;
}

int closeLogFile()
{
    LogFileState& f = logFile();
    std::lock_guard<std::mutex> guard(f.lock);
    int result = 0;
    if (f.file) {
        // The byte count is kept, since the next write reopens the file for appending and goes on
        // from the same size.
        result = std::fclose(f.file);
        f.file = nullptr;
    }
    return result;
}

namespace PrintInternal {

// "network" with maxLen 3 gives "[net] " and returns 6, the most this limit allows; a null name
// gives "[] " and 3.
int formatModuleTag(const char* name, char* buffer, int maxLen)
{
    int n = 0;
    buffer[n++] = '[';
    if (name) {
        for (int i = 0; i < maxLen && name[i] != '\0'; ++i)
            buffer[n++] = name[i];
    }
    buffer[n++] = ']';
    buffer[n++] = ' ';
    return n;
}

int writeLogFile(const char* text, int length)
{
    LogFileState& f = logFile();
    std::lock_guard<std::mutex> guard(f.lock);
    // An empty path means that no log file is wanted, which is not an error.
    if (f.path.empty())
        return 0;
    if (!f.sizeTaken) {
        struct stat st;
        // Bytes from earlier runs count towards the limit; a file that does not exist leaves the
        // count as it was.
        if (::stat(f.path.c_str(), &st) == 0)
            f.byteCount = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int>(st.st_size);
        f.sizeTaken = true;
    }
    if (!f.file) {
        // Append mode keeps existing content and creates a missing file.
        f.file = std::fopen(f.path.c_str(), "a+");
        if (!f.file) {
            reportOpenFailure();
            return -1;
        }
    }
    // A limit of 0 (none set) means no limit: emptying before every write
    // would keep only the last text.
    if (f.sizeLimit > 0 && f.byteCount >= f.sizeLimit) {
        // The size is tested before the write, so a file can pass its limit by one text. With a
        // limit of 1024 and 1000 bytes stored, a text of 100 makes 1100, and the next write
        // empties the file first.
        std::fclose(f.file);
        f.byteCount = 0;
        f.file = std::fopen(f.path.c_str(), "w+");
        // The file pointer is now null, so the next write tries to open the file again.
        if (!f.file) {
            reportOpenFailure();
            return -1;
        }
    }
    if (length > 0) {
        const size_t written = std::fwrite(text, 1, static_cast<size_t>(length), f.file);
        // Added in 64 bits and then capped, so the count cannot wrap to a negative value and
        // escape the limit.
        const long long grown =
            static_cast<long long>(f.byteCount) + static_cast<long long>(written);
        f.byteCount = grown > INT32_MAX ? INT32_MAX : static_cast<int>(grown);
    }
    // Pushes each text out of the stdio buffer at once, so it is not lost if the process dies.
    std::fflush(f.file);
    return 0;
}

void resetLogFileState()
{
    LogFileState& f = logFile();
    std::lock_guard<std::mutex> guard(f.lock);
    if (f.file)
        std::fclose(f.file);
    // The path and the size limit stay; only the open file and what is known of its size are
    // dropped.
    f.file = nullptr;
    f.byteCount = 0;
    f.sizeTaken = false;
}

} // namespace PrintInternal

namespace {

const char* const kUsage[] = {
    "logfilter command usage:\n",
    ("logfilter -loglevel [levelnum](0-no printlevel, 1-fatal, 2-error, 3-warn, 4-info, 5-trace, "
     "6-debug): "
     "set log level\n"),
    "logfilter -logmodule [modulename] [on/off] #turn module's log on/off\n",
    "logfilter -logmodule [on/off] #turn ALL module's log on/off\n",
    "logfilter -logpath [logpath/] #logger module's log to logpath or cancel logger(by set path to "
    ")\n",
    "logfiter -logsize [logsize] #log file max size limited to logsize Kbytes\n",
};

// Only "on", in upper or lower case, counts as on; other words and null count as off.
bool isOn(const char* value)
{
    return value && strcasecmp(value, "on") == 0;
}

} // namespace

// Here argv[0] is the option itself, not a program name. Unknown options and missing values are
// passed over, and the result is 0 in all cases.
int logfilter(int argc, char** argv)
{
    if (argc <= 0 || !argv || (argc == 1 && argv[0] && std::strcmp(argv[0], "-h") == 0)) {
        for (const char* line : kUsage)
            std::fputs(line, stdout);
        return 0;
    }
    const char* option = argv[0];
    // Every option below needs a value; never read beyond argc.
    if (!option || argc < 2 || !argv[1])
        return 0;
    const char* value = argv[1];
    PrintState& s = state();

    if (std::strcmp(option, "-loglevel") == 0) {
        setPrintLevel(std::atoi(value));
    } else if (std::strcmp(option, "-logmodule") == 0) {
        if (argc >= 3) {
            {
                std::lock_guard<std::mutex> guard(s.lock);
                // Adds the module or overwrites its earlier switch.
                s.modules[value] = isOn(argv[2]);
            }
            g_moduleTableUsed.store(true);
            // Mode 1 makes logAdmitted consult the table; it also ends an earlier "-logmodule
            // off", as unlisted modules pass.
            g_moduleMode.store(1);
        } else {
            // Words other than "off" select mode 2, which ignores the table but does not clear it.
            g_moduleMode.store(strcasecmp(value, "off") == 0 ? 0 : 2);
        }
    } else if (std::strcmp(option, "-logtime") == 0) {
        std::lock_guard<std::mutex> guard(s.lock);
        // The options say what to leave out, so "on" is stored as false.
        s.options.bNoTime = !isOn(value);
    } else if (std::strcmp(option, "-logthread") == 0) {
        std::lock_guard<std::mutex> guard(s.lock);
        s.options.bNoThreadId = !isOn(value);
    } else if (std::strcmp(option, "-logversion") == 0) {
        std::lock_guard<std::mutex> guard(s.lock);
        s.options.bNoVersion = !isOn(value);
    } else if (std::strcmp(option, "-logfunction") == 0) {
        std::lock_guard<std::mutex> guard(s.lock);
        s.options.bNoFunction = !isOn(value);
    } else if (std::strcmp(option, "-logpath") == 0) {
        LogFileState& f = logFile();
        std::lock_guard<std::mutex> guard(f.lock);
        // An empty value turns file logging off, since writeLogFile returns early without a path.
        f.path = value;
    } else if (std::strcmp(option, "-logsize") == 0) {
        // Read as an int and multiplied in 32 bits, as the size was always kept.
        long kilobytes = std::strtol(value, nullptr, 10);
        if (kilobytes > INT32_MAX)
            kilobytes = INT32_MAX;
        if (kilobytes < INT32_MIN)
            kilobytes = INT32_MIN;
        // The product is formed in 64 bits and then reduced to 32 through unsigned, avoiding
        // signed overflow. 64 gives 65536; 2097152 gives 2^31, which turns negative.
        const int32_t bytes =
            static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(kilobytes) * 1024));
        LogFileState& f = logFile();
        std::lock_guard<std::mutex> guard(f.lock);
        // Negative results and text that is not a number end up as 0, no limit.
        f.sizeLimit = bytes > 0 ? bytes : 0;
    }
    return 0;
}

} // namespace Infra
} // namespace Kavro
