// File objects, the default file system and the file-system table.
#include "Infra3/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Infra3/DirSearch.h"
#include "Infra3/Print.h"
#include "common/TempDir.h"
#include "common/TestProcess.h"

using namespace Kavro::Infra;
namespace fs = std::filesystem;

namespace {

using KavroTest::TempDir;

// Replaces the whole contents. The stream is closed on return, so the bytes are in the file before
// the code under test opens it.
void writeText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A file that cannot be opened gives an empty string, the same as an empty file, so a check
// against "" would not tell the two apart.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Collects what the library prints while alive.
class PrintCapture {
public:
    // The text and the installed function are shared by all instances: a second capture would
    // clear the first one's text, and whichever ends first stops the collecting for both. The
    // print level stays at 3 afterwards.
    PrintCapture()
    {
        s_text.clear();
        setPrintLevel(3);
        setPrintFunction(PrintProc(&PrintCapture::collect));
    }
    ~PrintCapture() { setPrintFunction(PrintProc()); }
    const std::string& text() const { return s_text; }

private:
    static void collect(const char* text) { s_text += text; }
    static std::string s_text;
};
std::string PrintCapture::s_text;

// A file system under the prefix "mock:" that forwards to the default one and
// records what the file classes ask of it.
class MockFs : public IFileSystem {
public:
    std::string lastMode;
    int fopenCalls = 0;
    int seekCalls = 0;
    size_t readLimit = SIZE_MAX; // largest piece one fread hands back
    int extendedResult = -1;

    // Skips five characters without looking at them, so the path must begin with "mock:". Paths
    // that arrive through the table's prefix match do.
    static const char* strip(const char* path) { return path + std::strlen("mock:"); }
    FileDefaultOpt* real() { return FileDefaultOpt::instance(); }

    FILE* fopen(const char* path, const char* mode) override
    {
        // Counted and recorded before forwarding, so an open that fails below still shows up in
        // both fields.
        ++fopenCalls;
        lastMode = mode;
        return real()->fopen(strip(path), mode);
    }
    int fclose(FILE* h) override { return real()->fclose(h); }
    size_t fread(void* b, size_t s, size_t c, FILE* h) override
    {
        // The limit applies to the number of items, not bytes. The two agree when the item size s
        // is 1.
        return real()->fread(b, s, std::min(c, readLimit), h);
    }
    size_t fwrite(const void* d, size_t s, size_t c, FILE* h) override
    {
        return real()->fwrite(d, s, c, h);
    }
    int fflush(FILE* h) override { return real()->fflush(h); }
    int fseek(FILE* h, int32_t o, int w) override
    {
        ++seekCalls;
        return real()->fseek(h, o, w);
    }
    int32_t ftell(FILE* h) override { return real()->ftell(h); }
    char* fgets(char* b, int s, FILE* h) override { return real()->fgets(b, s, h); }
    int fputs(const char* t, FILE* h) override { return real()->fputs(t, h); }
    int rename(const char* a, const char* b) override { return real()->rename(strip(a), strip(b)); }
    int remove(const char* p) override { return real()->remove(strip(p)); }
    intptr_t findfirst(const char* p, FileInfo* i) override
    {
        return real()->findfirst(strip(p), i);
    }
    int findnext(intptr_t h, FileInfo* i) override { return real()->findnext(h, i); }
    int findclose(intptr_t h) override { return real()->findclose(h); }
    int mkdir(const char* p) override { return real()->mkdir(strip(p)); }
    int rmdir(const char* p) override { return real()->rmdir(strip(p)); }
    int statfs(const char* p, uint64_t* a, uint64_t* b, uint64_t* c) override
    {
        return real()->statfs(strip(p), a, b, c);
    }
    int access(const char* p, int m) override { return real()->access(strip(p), m); }
    int stat(const char* p, FileInfo* i) override { return real()->stat(strip(p), i); }
    // Ignores its arguments and leaves the file alone. The tests set extendedResult to play a
    // handled byte count or a failure.
    int extendedOp(int, uint32_t, uint32_t) override { return extendedResult; }
    int fseek64(FILE* h, int64_t o, int w) override
    {
        ++seekCalls;
        return real()->fseek64(h, o, w);
    }
    int64_t ftell64(FILE* h) override { return real()->ftell64(h); }
};

// Registers a MockFs for the test's lifetime.
class MockFsScope {
public:
    // The table is handed a pointer to the member, so the destructor takes the entry out before fs
    // is destroyed. The tests declare their files after this object, so those are closed while the
    // mock still exists.
    MockFsScope() { registerFileSystem("mock:", &fs); }
    ~MockFsScope() { registerFileSystem("mock:", nullptr); }
    MockFs fs;
};

} // namespace

TEST(FileOpenFlags, ModeTextFollowsTheFlagTable)
{
    TempDir dir;
    MockFsScope mock;
    // The low bits choose the access: 0 read, 1 write, 2 both. The bits 0x1000 and 0x2000 change
    // nothing for reading, and 0x2000 alone changes nothing for access 2: 0x2002 stays "rb+",
    // while 0x3002 gives "ab+". 0x80 adds the "e".
    struct Case {
        unsigned int flags;
        const char* mode;
    } cases[] = {
        {0x0000, "rb"},  {0x1000, "rb"},   {0x2000, "rb"},   {0x0001, "wb"},
        {0x1001, "wb"},  {0x2001, "ab"},   {0x0002, "rb+"},  {0x2002, "rb+"},
        {0x1002, "wb+"}, {0x3002, "ab+"},  {0x0080, "rbe"},  {0x0081, "wbe"},
        {0x2081, "abe"}, {0x0082, "rb+e"}, {0x1082, "wb+e"}, {0x3082, "ab+e"},
    };
    std::string path = "mock:" + dir.file("f.bin");
    writeText(dir.file("f.bin"), "abc");
    for (const Case& c : cases) {
        CLfsFile file;
        EXPECT_TRUE(file.open(path.c_str(), c.flags)) << std::hex << c.flags;
        EXPECT_EQ(mock.fs.lastMode, c.mode) << std::hex << c.flags;
        file.close();
        // The "wb" modes empty the file, so it is refilled for the next row. The file must also
        // exist, or the "rb" and "rb+" rows could not open it.
        writeText(dir.file("f.bin"), "abc");
    }
    // Access values other than 0, 1 and 2 open nothing.
    int before = mock.fs.fopenCalls;
    for (unsigned int access : {3u, 4u, 0xFu}) {
        CLfsFile file;
        EXPECT_FALSE(file.open(path.c_str(), access));
        CFile small;
        EXPECT_FALSE(small.open(path.c_str(), access));
    }
    // The file exists at this point, so the unchanged count shows that the flags were refused
    // before any file system was asked, not that an fopen failed.
    EXPECT_EQ(mock.fs.fopenCalls, before);
}

TEST(FileOpenFlags, AccessModesOnRealFiles)
{
    TempDir dir;
    std::string path = dir.file("data.txt");

    writeText(path, "old contents");
    {
        // The inner block destroys the file object, which closes it and pushes out buffered bytes
        // before readText opens the same path. The blocks below rely on this too.
        CLfsFile file;
        ASSERT_TRUE(file.open(path.c_str(), fileAccessWrite)); // empties it
        EXPECT_EQ(file.getLength(), 0);
        EXPECT_EQ(file.write("new", 3), 3u);
    }
    EXPECT_EQ(readText(path), "new");
    {
        CLfsFile file;
        ASSERT_TRUE(file.open(path.c_str(), fileAccessWrite | fileAppend));
        EXPECT_EQ(file.getLength(), 3);
        // Appending starts from the old length: 3 bytes of "new" plus these 5 give position and
        // length 8.
        EXPECT_EQ(file.write("+more", 5), 5u);
        EXPECT_EQ(file.getPosition(), 8);
        EXPECT_EQ(file.getLength(), 8);
    }
    EXPECT_EQ(readText(path), "new+more");
    {
        CLfsFile file;
        ASSERT_TRUE(file.open(path.c_str(), fileAccessReadWrite)); // keeps the contents
        EXPECT_EQ(file.getLength(), 8);
        // This access mode starts at position 0 and does not empty the file, so the single byte
        // replaces the "n" and the length stays 8.
        EXPECT_EQ(file.write("N", 1), 1u);
    }
    EXPECT_EQ(readText(path), "New+more");
    {
        CLfsFile file;
        EXPECT_FALSE(file.open(dir.file("missing").c_str(), fileAccessReadWrite));
        EXPECT_FALSE(file.isOpen());
        EXPECT_FALSE(file.open(dir.file("missing").c_str(), fileAccessRead));
        ASSERT_TRUE(file.open(dir.file("created").c_str(), fileAccessReadWrite | fileCreate));
        EXPECT_EQ(file.getLength(), 0);
        EXPECT_EQ(file.write("xy", 2), 2u);
        EXPECT_EQ(file.getLength(), 2);
        // Besides going back to the start, the seek separates the write from the read, which C
        // streams require when one open file switches between them.
        EXPECT_EQ(file.seek(0, 0), 0);
        char buf[4] = {};
        EXPECT_EQ(file.read(buf, 2), 2u);
        EXPECT_STREQ(buf, "xy");
    }
}

TEST(FileDefaultOpt, OpenFlagsOfModeTexts)
{
    TempDir dir;
    struct Case {
        const char* mode;
        int access;
        bool append;
        bool creates;
        bool truncates;
    } cases[] = {
        {"wbe", O_WRONLY, false, true, true}, {"wb", O_WRONLY, false, true, true},
        {"ab", O_WRONLY, true, true, false},  {"rb", O_RDONLY, false, false, false},
        {"rb+", O_RDWR, false, false, false}, {"wb+", O_RDWR, false, true, true},
        {"ab+", O_RDWR, true, true, false},   {"rb+e", O_RDWR, false, false, false},
    };
    FileDefaultOpt* opt = FileDefaultOpt::instance();
    ASSERT_EQ(opt, FileDefaultOpt::instance());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        std::string existing = dir.file("existing");
        writeText(existing, "12345");
        FILE* f = opt->fopen(existing.c_str(), c.mode);
        ASSERT_NE(f, nullptr);
        int fl = fcntl(fileno(f), F_GETFL);
        // The access modes are values within a mask, not single bits (O_RDONLY is 0), so the
        // masked value is compared as a whole.
        EXPECT_EQ(fl & O_ACCMODE, c.access);
        EXPECT_EQ((fl & O_APPEND) != 0, c.append);
        // Holds for each row, also for modes without an "e": the default file system does not let
        // its descriptors pass to a program started by exec.
        EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
        opt->fclose(f);
        EXPECT_EQ(fs::file_size(existing), c.truncates ? 0u : 5u);

        std::string fresh = dir.file("fresh");
        // An earlier row may have created the file. Left in place, it would let "rb" or "rb+" open
        // it and look as if those modes create files.
        fs::remove(fresh);
        f = opt->fopen(fresh.c_str(), c.mode);
        EXPECT_EQ(f != nullptr, c.creates);
        if (f) {
            opt->fclose(f);
            struct stat st;
            ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
            // New files are open to their owner alone. A plain fopen would ask for 0666 less the
            // umask.
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
}

TEST(FileDefaultOptDeathTest, EmptyModeStopsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Null and empty modes stop at different assertions, and the expected texts are the conditions
    // that failed.
    EXPECT_DEATH(FileDefaultOpt::instance()->fopen("/tmp/x", ""), "len > 0");
    EXPECT_DEATH(FileDefaultOpt::instance()->fopen("/tmp/x", nullptr), "mode != NULL");
}

// A sparse file past 4 GiB: 64-bit positions reach a marker behind the 32-bit
// range and the length agrees with stat(1).
TEST(CLfsFile, SparseFileBeyondFourGiB)
{
    TempDir dir;
    std::string path = dir.file("sparse.bin");
    // The size is 5368709120 and its low 32 bits are 1073741824. The marker sits at 4294979641,
    // which would become 12345 if a position were cut to 32 bits, so a truncated seek lands
    // somewhere visibly wrong.
    const int64_t size = 5LL << 30;
    const int64_t markerAt = (4LL << 30) + 12345;
    const char marker[] = "MARKER-past-4GiB";
    {
        int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Extending by ftruncate leaves a hole, so the file takes hardly any disk space. Plain
        // system calls keep this setup independent of the class under test.
        ASSERT_EQ(ftruncate(fd, size), 0);
        ::close(fd);
    }
    {
        CLfsFile file;
        ASSERT_TRUE(file.open(path.c_str(), fileAccessReadWrite));
        EXPECT_EQ(file.getLength(), size);
        EXPECT_EQ(file.seek(markerAt, 0), markerAt);
        // sizeof counts the closing zero, so 17 bytes are written, and the buffer read back later
        // is already a terminated string.
        EXPECT_EQ(file.write(marker, sizeof(marker)), sizeof(marker));
        EXPECT_EQ(file.getPosition(), markerAt + static_cast<int64_t>(sizeof(marker)));
    }
    CLfsFile file;
    ASSERT_TRUE(file.open(path.c_str(), fileAccessRead));
    auto statSize = KavroTest::runProcess({"stat", "-c", "%s", path});
    ASSERT_EQ(statSize.exitCode, 0);
    EXPECT_EQ(file.getLength(), std::stoll(statSize.out));
    EXPECT_EQ(file.getPosition(), 0);
    // From the end backwards, then relative.
    EXPECT_EQ(file.seek(markerAt - size, 2), markerAt);
    char got[sizeof(marker)] = {};
    EXPECT_EQ(file.read(got, sizeof(got)), sizeof(got));
    EXPECT_STREQ(got, marker);
    // The read moved the position 17 bytes past the marker's start, so going back by 17 from the
    // current place returns to it.
    EXPECT_EQ(file.seek(-static_cast<int64_t>(sizeof(marker)), 1), markerAt);
    // Cleared so that a second read that delivered nothing could not pass on the bytes of the
    // first.
    std::memset(got, 0, sizeof(got));
    EXPECT_EQ(file.read(got, sizeof(got)), sizeof(got));
    EXPECT_STREQ(got, marker);

    FileInfo info;
    ASSERT_TRUE(CLfsFile::stat(path.c_str(), &info));
    EXPECT_EQ(info.nSize, size);
    // A path without wildcards finds the file itself and reports its bare name, while stat gives
    // back the path it was called with. The handle has to be released with findclose.
    intptr_t found = FileDefaultOpt::instance()->findfirst(path.c_str(), &info);
    ASSERT_GE(found, 0);
    EXPECT_STREQ(info.szName, "sparse.bin");
    EXPECT_EQ(info.nSize, size); // the whole size, not its low 32 bits
    FileDefaultOpt::instance()->findclose(found);

    // The 32-bit twin keeps only the low half of the length.
    CFile small;
    ASSERT_TRUE(small.open(path.c_str(), fileAccessRead));
    // 5368709120 keeps 1073741824 in its low half. That fits a positive int32_t, so the cast
    // changes nothing.
    EXPECT_EQ(small.getLength(), static_cast<int32_t>(size & 0xFFFFFFFF));
}

TEST(CLfsFile, LengthAndPositionTracking)
{
    TempDir dir;
    std::string path = dir.file("len.txt");
    writeText(path, "line one\nline two\nend");
    CLfsFile file;
    ASSERT_TRUE(file.open(path.c_str(), fileAccessRead));
    EXPECT_EQ(file.seek(5, 0), 5);
    // The three lines have 9, 9 and 3 characters, 21 in all. Asking for the length must leave the
    // position at 5.
    EXPECT_EQ(file.getLength(), 21);
    EXPECT_EQ(file.getPosition(), 5);

    // Lines move the position by what they read.
    EXPECT_EQ(file.seek(0, 0), 0);
    char line[64];
    ASSERT_NE(file.gets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "line one\n");
    EXPECT_EQ(file.getPosition(), 9);
    // A size of 5 leaves room for four characters and the closing zero, so the position goes from
    // 9 to 13 and the next call picks up the rest of that line.
    ASSERT_NE(file.gets(line, 5), nullptr);
    EXPECT_STREQ(line, "line");
    EXPECT_EQ(file.getPosition(), 13);
    ASSERT_NE(file.gets(line, sizeof(line)), nullptr);
    ASSERT_NE(file.gets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "end");
    // The last line came back without a newline. Only a further call, which finds nothing left,
    // returns null.
    EXPECT_EQ(file.gets(line, sizeof(line)), nullptr);

    // A creating open starts at length 0; writes and puts raise it.
    CLfsFile out;
    ASSERT_TRUE(out.open(dir.file("new.txt").c_str(), fileAccessReadWrite | fileCreate));
    EXPECT_EQ(out.getLength(), 0);
    EXPECT_GE(out.puts("hello\n"), 0);
    EXPECT_EQ(out.getPosition(), 6);
    EXPECT_EQ(out.getLength(), 6);
    // readText opens the file on its own while out is still open, so the buffered text must be
    // written out first.
    out.flush();
    EXPECT_EQ(out.getPosition(), 6);
    EXPECT_EQ(readText(dir.file("new.txt")), "hello\n");
}

TEST(CLfsFile, SeekSkipsTheFileSystemWhenAlreadyThere)
{
    TempDir dir;
    MockFsScope mock;
    writeText(dir.file("s.bin"), "0123456789");
    std::string path = "mock:" + dir.file("s.bin");
    CLfsFile file;
    ASSERT_TRUE(file.open(path.c_str(), fileAccessRead));
    EXPECT_EQ(file.seek(4, 0), 4);
    // The next two seeks both work out to the current position 4, once relative and once absolute,
    // so neither may reach the file system.
    int calls = mock.fs.seekCalls;
    EXPECT_EQ(file.seek(0, 1), 4);
    EXPECT_EQ(file.seek(4, 0), 4);
    EXPECT_EQ(mock.fs.seekCalls, calls);
    EXPECT_EQ(file.seek(0, 2), 10);
    EXPECT_EQ(mock.fs.seekCalls, calls + 1);
    // A seek from the end is passed on even though the position is already 10, so the count rises
    // once more.
    EXPECT_EQ(file.seek(0, 2), 10);
    EXPECT_EQ(mock.fs.seekCalls, calls + 2);
    // A failed seek leaves the position.
    EXPECT_EQ(file.seek(-100, 0), 0);
    // The failed seek returned 0, which is also what a successful seek to the start returns. The
    // unchanged position of 10 is what shows the failure.
    EXPECT_EQ(file.getPosition(), 10);
}

TEST(CLfsFile, ClosedFileAnswers)
{
    CLfsFile file;
    char buf[8];
    EXPECT_FALSE(file.isOpen());
    // Reads and writes on a closed file answer with the largest value of their return type, which
    // keeps failure apart from a transfer of 0 bytes. CFile does the same in 32 bits.
    EXPECT_EQ(file.read(buf, sizeof(buf)), UINT64_MAX);
    EXPECT_EQ(file.write(buf, sizeof(buf)), UINT64_MAX);
    EXPECT_EQ(file.seek(3, 0), 0);
    EXPECT_EQ(file.getPosition(), 0);
    EXPECT_EQ(file.getLength(), 0);
    EXPECT_EQ(file.gets(buf, sizeof(buf)), nullptr);
    EXPECT_EQ(file.puts("x"), 0);
    EXPECT_EQ(file.extendedOp(1, 2), -1);
    // These calls have nothing to report. The check is that they return normally on a file that
    // was not opened.
    file.flush();
    file.close();

    CFile small;
    EXPECT_EQ(small.read(buf, sizeof(buf)), UINT32_MAX);
    EXPECT_EQ(small.write(buf, sizeof(buf)), UINT32_MAX);
    EXPECT_EQ(small.seek(3, 0), 0);
    EXPECT_EQ(small.getLength(), 0);
    EXPECT_EQ(small.gets(buf, sizeof(buf)), nullptr);
    EXPECT_EQ(small.puts("x"), 0);
    EXPECT_EQ(small.extendedOp(1, 2), -1);
}

TEST(CLfsFile, ShortReadsAndOversizedLines)
{
    TempDir dir;
    std::string path = dir.file("short.bin");
    writeText(path, "abcdef");
    PrintCapture capture;
    CLfsFile file;
    ASSERT_TRUE(file.open(path.c_str(), fileAccessRead));
    ASSERT_EQ(file.seek(2, 0), 2);
    char buf[16] = {};
    // Four bytes remain after position 2. The read tries again for the 12 still wanted, gets 0 and
    // stops, which the printed message records as 16, 4, 12 and 0.
    EXPECT_EQ(file.read(buf, sizeof(buf)), 4u);
    EXPECT_STREQ(buf, "cdef");
    EXPECT_EQ(file.getPosition(), 6);
    EXPECT_NE(capture.text().find("fread get error,total 16 has read 4,expected 12 return 0"),
              std::string::npos)
        << capture.text();
    EXPECT_EQ(file.read(buf, 0), 0u);

    EXPECT_EQ(file.seek(0, 0), 0);
    // 1 << 31 is 2147483648, one more than an int can hold, so the call is refused with a message.
    // One less is accepted below; the size is just an upper limit, and the six characters need
    // seven bytes of buf.
    EXPECT_EQ(file.gets(buf, 1ULL << 31), nullptr);
    EXPECT_NE(capture.text().find("Bytes need to be seeked has been over the KAVRO_MAX_INT_VALUE."),
              std::string::npos);
    EXPECT_NE(file.gets(buf, (1ULL << 31) - 1), nullptr);
    EXPECT_STREQ(buf, "abcdef");
}

TEST(CLfsFile, ReadsInPiecesUntilDone)
{
    TempDir dir;
    MockFsScope mock;
    mock.fs.readLimit = 3; // every fread hands back at most 3 bytes
    writeText(dir.file("p.bin"), "0123456789");
    std::string path = "mock:" + dir.file("p.bin");
    CLfsFile file;
    ASSERT_TRUE(file.open(path.c_str(), fileAccessRead));
    char buf[11] = {};
    // With at most 3 bytes per call, the ten bytes arrive as 3, 3, 3 and 1, so one short piece
    // does not end the read.
    EXPECT_EQ(file.read(buf, 10), 10u);
    EXPECT_STREQ(buf, "0123456789");

    // CFile makes one fread and takes what it got.
    CFile small;
    ASSERT_TRUE(small.open(path.c_str(), fileAccessRead));
    EXPECT_EQ(small.read(buf, 10), 3u);
    EXPECT_EQ(small.getPosition(), 3);
}

TEST(CLfsFile, ExtendedOpAdvancesByWhatWasHandled)
{
    TempDir dir;
    MockFsScope mock;
    std::string path = "mock:" + dir.file("x.bin");
    CLfsFile file;
    ASSERT_TRUE(file.open(path.c_str(), fileAccessReadWrite | fileCreate));
    // The mock writes nothing, so the position and length of 5 come from the returned count added
    // to what the object keeps for itself.
    mock.fs.extendedResult = 5;
    EXPECT_EQ(file.extendedOp(1, 2), 5);
    EXPECT_EQ(file.getPosition(), 5);
    EXPECT_EQ(file.getLength(), 5);
    mock.fs.extendedResult = -1;
    EXPECT_EQ(file.extendedOp(1, 2), -1);
    // A result of -1 is a failure and not a distance, so the position stays at 5 instead of going
    // back to 4.
    EXPECT_EQ(file.getPosition(), 5);

    CLfsFile plain; // the default file system supports none
    ASSERT_TRUE(plain.open(dir.file("y.bin").c_str(), fileAccessWrite));
    EXPECT_EQ(plain.extendedOp(0, 0), -1);
    EXPECT_EQ(plain.getPosition(), 0);
}

TEST(CLfsFile, LoadWholeFile)
{
    TempDir dir;
    std::string path = dir.file("load.txt");
    writeText(path, "whole file");
    CLfsFile file;
    // load opens and reads the file in one step. The buffer belongs to the file object until
    // unload or close, and the string is built from an explicit length because the data need not
    // end in a zero.
    const uint8_t* data = file.load(path.c_str());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 10), "whole file");
    EXPECT_EQ(file.getLength(), 10);
    file.unload();
    EXPECT_FALSE(file.isOpen());

    // Again after unload; then close frees it too.
    ASSERT_NE(file.load(path.c_str()), nullptr);
    file.close();
    // Loading again is allowed because close released the previous buffer. This last one is left
    // for the destructor.
    ASSERT_NE(file.load(path.c_str()), nullptr);

    CLfsFile missing;
    EXPECT_EQ(missing.load(dir.file("nothing").c_str()), nullptr);

    writeText(dir.file("empty"), "");
    CLfsFile empty;
    // An empty file gives no data but stays open, unlike a failed read, so a null result alone
    // does not say whether the file is closed.
    EXPECT_EQ(empty.load(dir.file("empty").c_str()), nullptr);
    EXPECT_TRUE(empty.isOpen());

    CFile small;
    data = small.load(path.c_str());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), 10), "whole file");
}

TEST(CLfsFile, LoadFailsOnAShortRead)
{
    TempDir dir;
    MockFsScope mock;
    // Opening succeeds and the length is 3, but fread hands back nothing. The load has to close
    // the file again and print the length it wanted next to the 0 it got.
    mock.fs.readLimit = 0;
    writeText(dir.file("l.bin"), "abc");
    std::string path = "mock:" + dir.file("l.bin");
    PrintCapture capture;
    CLfsFile file;
    EXPECT_EQ(file.load(path.c_str()), nullptr);
    EXPECT_FALSE(file.isOpen());
    EXPECT_NE(capture.text().find("CLfsFile::load(): filename(" + path + "), length(3), ret(0)"),
              std::string::npos)
        << capture.text();
    CFile small;
    EXPECT_EQ(small.load(path.c_str()), nullptr);
    EXPECT_NE(capture.text().find("CFile::load(): filename(" + path + "), length(3), ret(0)"),
              std::string::npos);
}

TEST(CLfsFileDeathTest, SecondLoadWithoutUnloadStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir dir;
    std::string path = dir.file("twice.txt");
    writeText(path, "abc");
    EXPECT_DEATH(
        {
            CLfsFile file;
            file.load(path.c_str());
            file.load(path.c_str());
        },
        "!m_internal->m_buffer");
}

TEST(FileSystemTable, RegistrationAndLookup)
{
    // The table refers to these local objects, so each entry registered here is taken out again
    // before the test ends.
    MockFs a, b;
    IFileSystem* def = FileDefaultOpt::instance();
    EXPECT_EQ(getFileSystem("any/path"), def);
    EXPECT_EQ(getFileSystem(nullptr), def);
    registerFileSystem("yy://", &a);
    registerFileSystem("yy://x", &b); // never reached: the first prefix wins
    EXPECT_EQ(getFileSystem("yy://x/file"), &a);
    EXPECT_EQ(getFileSystem("yy:/"), def);
    registerFileSystem("yy://", nullptr);
    EXPECT_EQ(getFileSystem("yy://x/file"), &b);
    registerFileSystem("yy://x", nullptr);
    EXPECT_EQ(getFileSystem("yy://x/file"), def);

    // 31 slots; a 32nd registration is dropped.
    std::vector<std::string> prefixes;
    // The colon keeps the prefixes apart: without it "slot3" would also match "slot30". Filling
    // exactly 31 places relies on earlier tests having removed their own entries.
    for (int i = 0; i < 32; ++i)
        prefixes.push_back("slot" + std::to_string(i) + ":");
    for (const std::string& p : prefixes)
        registerFileSystem(p.c_str(), &a);
    EXPECT_EQ(getFileSystem("slot30:f"), &a);
    EXPECT_EQ(getFileSystem("slot31:f"), def);
    // This also names "slot31:", which was not stored. Removing an unknown prefix has no effect.
    for (const std::string& p : prefixes)
        registerFileSystem(p.c_str(), nullptr);
    EXPECT_EQ(getFileSystem("slot0:f"), def);

    // Prefixes are cut to 255 characters.
    std::string longPrefix(300, 'p');
    registerFileSystem(longPrefix.c_str(), &a);
    EXPECT_EQ(getFileSystem((std::string(255, 'p') + "/f").c_str()), &a);
    // The entry is kept under its cut form of 255 characters, and that form removes it, after
    // which the full 300 characters find the default again.
    registerFileSystem(std::string(255, 'p').c_str(), nullptr);
    EXPECT_EQ(getFileSystem(longPrefix.c_str()), def);
}

TEST(FileStaticOps, PathOperations)
{
    TempDir dir;
    std::string sub = dir.file("sub");
    EXPECT_TRUE(CLfsFile::makeDirectory(sub.c_str()));
    EXPECT_FALSE(CLfsFile::makeDirectory(sub.c_str()));
    // Mode 0 asks whether the path exists and mode 4 whether it can be read, as in POSIX access.
    // It works for folders as well as files.
    EXPECT_TRUE(CLfsFile::access(sub.c_str(), 0));

    std::string a = sub + "/a.txt", b = sub + "/b.txt";
    writeText(a, "12345");
    EXPECT_TRUE(CFile::rename(a.c_str(), b.c_str()));
    EXPECT_FALSE(CLfsFile::access(a.c_str(), 0));
    EXPECT_TRUE(CLfsFile::access(b.c_str(), 4));

    FileInfo info;
    ASSERT_TRUE(CLfsFile::stat(b.c_str(), &info));
    EXPECT_STREQ(info.szName, b.c_str());
    EXPECT_EQ(info.nSize, 5);
    // Here wAttrib holds the POSIX mode bits, so S_ISREG applies. Results of a search are tested
    // with the fileAttr flags instead.
    EXPECT_TRUE(S_ISREG(info.wAttrib));
    EXPECT_GT(info.nWriteTime, 0);
    EXPECT_FALSE(CLfsFile::stat(a.c_str(), &info));

    // The folder still holds b.txt. It can be removed below once that file is gone.
    EXPECT_FALSE(CLfsFile::removeDirectory(sub.c_str())); // not empty
    EXPECT_TRUE(CLfsFile::remove(b.c_str()));
    EXPECT_FALSE(CLfsFile::remove(b.c_str()));
    EXPECT_TRUE(CFile::removeDirectory(sub.c_str()));
    EXPECT_FALSE(CFile::access(sub.c_str(), 0));

    // Through a registered prefix the same operations reach its file system.
    MockFsScope mock;
    std::string viaMock = "mock:" + dir.file("m");
    EXPECT_TRUE(CLfsFile::makeDirectory(viaMock.c_str()));
    EXPECT_TRUE(fs::is_directory(dir.file("m")));
}

TEST(FileStaticOps, FreeSpaceAgreesWithDf)
{
    TempDir dir;
    uint64_t avail = 0, total = 0, freeBytes = 0;
    ASSERT_TRUE(CLfsFile::statFS(dir.path().c_str(), &avail, &total, &freeBytes));
    // df is asked for plain bytes, available space first and size second. Its output begins with
    // two heading words, which h1 and h2 take up before the numbers.
    auto df = KavroTest::runProcess({"df", "-B1", "--output=avail,size", dir.path()});
    ASSERT_EQ(df.exitCode, 0);
    std::istringstream in(df.out);
    std::string h1, h2;
    uint64_t dfAvail = 0, dfSize = 0;
    in >> h1 >> h2 >> dfAvail >> dfSize;
    ASSERT_GT(dfSize, 0u);
    // Other programs may write to the disk between the two measurements, so a difference of one
    // percent of the total is allowed.
    EXPECT_NEAR(static_cast<double>(avail), static_cast<double>(dfAvail), dfSize * 0.01);
    EXPECT_NEAR(static_cast<double>(total), static_cast<double>(dfSize), dfSize * 0.01);
    // Free space may include blocks reserved for the system administrator, which are not counted
    // as available, so it can be larger but not smaller.
    EXPECT_GE(freeBytes, avail);
    EXPECT_FALSE(CLfsFile::statFS(dir.file("absent").c_str(), &avail, &total, &freeBytes));
}

namespace {

std::vector<std::string> findAll(const std::string& pattern, std::vector<FileInfo>* infos = nullptr)
{
    std::vector<std::string> names;
    // Looking the file system up by the pattern lets a registered prefix work here as well.
    IFileSystem* opt = getFileSystem(pattern.c_str());
    FileInfo info;
    intptr_t h = opt->findfirst(pattern.c_str(), &info);
    if (h < 0)
        return names;
    // findfirst has already filled in the first match, so it is stored before findnext is asked. A
    // result of 0 means another match was delivered. The early return above needs no findclose
    // because no search was opened.
    do {
        names.push_back(info.szName);
        if (infos)
            infos->push_back(info);
    } while (opt->findnext(h, &info) == 0);
    opt->findclose(h);
    return names;
}

std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Blank lines are dropped. Sorting by byte value lets the result be compared with a listing
    // sorted the same way.
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

TEST(FileDefaultOpt, FindListsWhatLsLists)
{
    TempDir dir;
    for (const char* name : {"a.txt", "b.TXT", ".hidden", "noext", "c.txt.bak", "space name.txt"})
        writeText(dir.file(name), "x");
    fs::create_directory(dir.file("folder"));

    std::vector<FileInfo> infos;
    std::vector<std::string> all = findAll(dir.path() + "/*", &infos);
    // The -a option makes ls include "." and "..", which the "*" pattern is expected to deliver
    // too.
    auto ls = KavroTest::runProcess({"ls", "-a", "-1", dir.path()}, {"LC_ALL=C"});
    ASSERT_EQ(ls.exitCode, 0);
    std::vector<std::string> sortedAll = all;
    std::sort(sortedAll.begin(), sortedAll.end());
    EXPECT_EQ(sortedAll, sortedLines(ls.out));
    EXPECT_NE(std::find(all.begin(), all.end(), "."), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), ".."), all.end());
    for (const FileInfo& info : infos) {
        std::string name = info.szName;
        bool folder = name == "." || name == ".." || name == "folder";
        EXPECT_EQ((info.wAttrib & fileAttrFolder) != 0, folder) << name;
        if (name == ".hidden") {
            EXPECT_NE(info.wAttrib & fileAttrHidden, 0);
        }
        if (name == "a.txt") {
            EXPECT_EQ(info.nSize, 1);
        }
    }

    // Matching respects case and covers the whole name: "*.txt" takes neither "b.TXT" nor
    // "c.txt.bak". "?" stands for exactly one character, so "space name.txt" drops out.
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"*.txt", {"a.txt", "space name.txt"}},
        {"?.txt", {"a.txt"}},
        {"noext", {"noext"}},
        {".*", {".", "..", ".hidden"}},
    };
    // The results are not sorted here, so the search itself has to deliver the names in the order
    // listed.
    for (const Case& c : cases)
        EXPECT_EQ(findAll(dir.path() + "/" + c.pattern), c.names) << c.pattern;

    FileInfo info;
    errno = 0;
    // Three ways to find nothing: no name matches, the folder does not exist, or the pattern after
    // the last slash is empty. Each gives a negative handle.
    EXPECT_LT(FileDefaultOpt::instance()->findfirst((dir.path() + "/*.none").c_str(), &info), 0);
    EXPECT_LT(FileDefaultOpt::instance()->findfirst((dir.path() + "/absent/*").c_str(), &info), 0);
    EXPECT_LT(FileDefaultOpt::instance()->findfirst((dir.path() + "/").c_str(), &info), 0);
}

TEST(SystemCall, RunsCommandsWithoutAShell)
{
    TempDir dir;
    PrintCapture capture;
    // Exactly 259 characters runs; 260 is refused.
    std::string prefix = "touch " + dir.path() + "/";
    // Pads the file name so that the command is exactly 259 characters long. The prefix must be
    // shorter than that, or the unsigned subtraction would wrap around.
    std::string name(259 - prefix.size(), 'n');
    std::string command = prefix + name;
    ASSERT_EQ(command.size(), 259u);
    EXPECT_EQ(systemCall(command.c_str()), 0);
    EXPECT_TRUE(fs::exists(dir.file(name)));

    std::string tooLong = command + "x";
    EXPECT_EQ(systemCall(tooLong.c_str()), -1);
    // The missing file shows that the long command was refused as a whole, not cut to the limit
    // and run.
    EXPECT_FALSE(fs::exists(dir.file(name + "x")));
    EXPECT_NE(capture.text().find("systemCall's input parameter is too long, command : " + tooLong),
              std::string::npos);

    // Quotes group words; shell syntax is passed on as plain text.
    EXPECT_EQ(
        systemCall(("touch \"" + dir.path() + "/two words\" " + dir.path() + "/x;rm").c_str()), 0);
    EXPECT_TRUE(fs::exists(dir.file("two words")));
    // A shell would have ended the command at the semicolon. Here "x;rm" is simply the name of the
    // file created.
    EXPECT_TRUE(fs::exists(dir.file("x;rm")));

    // A program that cannot be started gives -1, whereas a shell would have reported exit code
    // 127.
    EXPECT_EQ(systemCall("kavro-no-such-program-here arg"), -1);
    EXPECT_NE(capture.text().find(
                  "systemCall CreateProcessA cmd : kavro-no-such-program-here arg failed"),
              std::string::npos);
    EXPECT_EQ(systemCall(""), -1);
}

TEST(CFile, ThirtyTwoBitTwinReadsAndWrites)
{
    TempDir dir;
    std::string path = dir.file("c.txt");
    CFile file;
    ASSERT_TRUE(file.open(path.c_str(), fileAccessReadWrite | fileCreate | fileNoInherit));
    EXPECT_EQ(file.write("alpha\nbeta\n", 11), 11u);
    EXPECT_EQ(file.getLength(), 11);
    EXPECT_EQ(file.seek(0, 0), 0);
    char line[16];
    ASSERT_NE(file.gets(line, sizeof(line)), nullptr);
    EXPECT_STREQ(line, "alpha\n");
    EXPECT_EQ(file.getPosition(), 6);
    // Five back from the end of 11 is 6, the start of the second line. The seek also stands
    // between the gets and the puts, as C streams require when changing from reading to writing.
    EXPECT_EQ(file.seek(-5, 2), 6);
    // The new text is as long as the old "beta" line, so it replaces that line exactly and ends at
    // 11 without making the file longer.
    EXPECT_GE(file.puts("BETA\n"), 0);
    EXPECT_EQ(file.getPosition(), 11);
    file.flush();
    file.close();
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(readText(path), "alpha\nBETA\n");
}
