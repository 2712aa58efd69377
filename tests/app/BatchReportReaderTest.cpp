// The command-line program's report reader, which reads back its own
// reports as they stream by: escapes, numbers and paths as written, and
// damaged, hostile or endless input refused with a reason rather than read
// in part or without end. Also the escaped form of paths that are not text.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/BatchJson.h"
#include "app/cli/BatchReportReader.h"
#include "common/TempDir.h"

namespace {

// What one reading gave, copied out so that it outlives the reader.
struct ReaderReadResult {
    BatchReportReader::Result result;
    std::string strWhy;
    std::string strKind;
    std::string strBatch;
    std::vector<ReportedTask> tasks;
};

// Collects tasks through the callback as the reader hands them over, so tasks holds whatever
// arrived before the reading stopped, whatever the result. The default bound is 1 GiB, far above
// the texts used here, and an empty interrupted means there is nothing to ask.
ReaderReadResult ReaderReadReport(const std::string& strPath, uint64_t nMaxBytes = 1 << 30,
                                  std::function<bool()> interrupted = {})
{
    ReaderReadResult r;
    BatchReportReader reader;
    r.result = reader.Read(strPath, nMaxBytes, interrupted,
                           [&r](ReportedTask&& task) { r.tasks.push_back(std::move(task)); });
    r.strWhy = reader.Why();
    r.strKind = reader.Kind();
    r.strBatch = reader.Batch();
    return r;
}

// Writes in binary mode so the bytes reach the file unchanged.
bool ReaderWriteText(const std::string& strPath, const std::string& strText)
{
    FILE* f = std::fopen(strPath.c_str(), "wb");
    if (!f)
        return false;
    const bool bOk = std::fwrite(strText.data(), 1, strText.size(), f) == strText.size();
    // The file is closed even after a short write, and a failing close counts as failure, since
    // buffered bytes may only be written then.
    return std::fclose(f) == 0 && bOk;
}

// Passes the text through a real file, as Read takes a path. The folder object must live until the
// reading is over. EXPECT is used because gtest's ASSERT macros cannot stand in a function that
// returns a value.
ReaderReadResult ReaderReadText(const std::string& strText)
{
    KavroTest::TempDir dir("report_reader");
    const std::string strPath = dir.file("report.json");
    EXPECT_TRUE(ReaderWriteText(strPath, strText));
    return ReaderReadReport(strPath);
}

// Leaves the tasks array open: a row adds its tasks and the closing "]}", or leaves them off to
// make a cut report.
const char kReaderHead[] = "{\"kind\":\"videoconvert report\",\"batch\":\"b1\",\"tasks\":[";

// Digests as the reports write them: 64 lower-case hex digits.
const std::string kHashA = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// The three digests differ, so one that ends up in the wrong field is noticed.
const std::string kHashB = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";
const std::string kHashC = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

} // namespace

TEST(BatchReportReader, ReadsWhatTheReportHolds)
{
    // Two tasks that differ in every optional part: the first has sizes, hashes and a detected
    // format but no resume; the second has nulls, an escaped path and a resume block. Unknown
    // members such as "extra" must be passed over whatever their type.
    const ReaderReadResult r = ReaderReadText(
        std::string(" {\"kind\":\"videoconvert report\",\"extra\":[1,-2.5e3,true,false,null,{}],\n"
                    "\"batch\":\"b1\",\"tasks\":[\n") +
        // Escapes of every kind; nanosecond times keep every digit; sizes use 64 bits.
        "{\"task\":1,\"source\":{\"path\":\"/s/q\\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00.ts\","
        "\"size\":18446744073709551615,\"modifiedNs\":1797501486513446337,"
        "\"sha256\":\"" + kHashA + "\",\"headSha256\":\"" + kHashB + "\"},\"detected\":\"TS\","
        "\"output\":{\"path\":\"/o/a.ts\",\"size\":12,\"sha256\":\"" + kHashC +
        "\"},\"state\":\"finished\","
        "\"reasonKey\":\"k\",\"pictures\":25,\"soundFrames\":40,\"soundSeconds\":1.5,"
        "\"leftOut\":[\"audio\"],\"started\":null},\n"
        // A path that is not UTF-8 comes back byte for byte; an unknown source and no output.
        "{\"source\":{\"path\":\"/s/caf\xEF\xBF\xBD.ts\",\"pathEscaped\":\"/s/"
        "caf\\\\xe9\\\\\\\\.ts\","
        "\"size\":null,\"sha256\":null},\"output\":null,\"state\":\"interrupted\","
        "\"resume\":{\"device\":\"18446744073709551615\",\"inode\":\"7\",\"fileSystem\":\"3\","
        "\"size\":4096,\"modifiedSec\":1700000000,\"modifiedNsec\":5,\"hasBirth\":true,"
        "\"bornSec\":1,\"bornNsec\":2,\"folderDevice\":\"9\",\"folderFileSystem\":\"10\","
        "\"tailCrc\":4294967295}}\n]}\n");
    ASSERT_EQ(BatchReportReader::kRead, r.result) << r.strWhy;
    EXPECT_EQ("videoconvert report", r.strKind);
    EXPECT_EQ("b1", r.strBatch);
    ASSERT_EQ(2u, r.tasks.size());
    const ReportedTask& a = r.tasks[0];
    EXPECT_EQ("/s/q\"\\/\n\xC3\xA9\xF0\x9F\x98\x80.ts", a.strSource);
    EXPECT_TRUE(a.source.bKnown);
    // The largest 64-bit value. A reader that went through a double would lose its low digits, and
    // the same goes for the time below.
    EXPECT_EQ(~uint64_t(0), a.source.nSize);
    EXPECT_EQ(1797501486513446337LL, a.source.nModifiedNs);
    EXPECT_EQ(kHashA, a.source.sha256.Hex());
    EXPECT_EQ(kHashB, a.source.headSha256.Hex());
    // The first and last digit pairs, 00 and ff, show that the bytes are kept in the order
    // written.
    EXPECT_EQ(0x00, a.source.sha256.bytes[0]);
    EXPECT_EQ(0xff, a.source.sha256.bytes[31]);
    EXPECT_TRUE(a.bDetected);
    EXPECT_EQ("TS", a.strDetected);
    EXPECT_EQ("/o/a.ts", a.strOutput);
    EXPECT_TRUE(a.output.bKnown);
    EXPECT_EQ(12u, a.output.nSize);
    EXPECT_EQ(kHashC, a.output.sha256.Hex());
    // The output had no headSha256 member, yet it is known by its full hash alone.
    EXPECT_FALSE(a.output.headSha256.bSet);
    EXPECT_EQ(ReportedTask::kFinished, a.state);
    EXPECT_EQ("k", a.strReasonKey);
    EXPECT_EQ(25, a.nVideoFrames);
    EXPECT_EQ(40, a.nAudioFrames);
    // Seconds in the report become whole milliseconds: 1.5 gives 1500.
    EXPECT_EQ(1500, a.nAudioMs);
    // Without a resume member there is no kept state at all, rather than an empty one.
    EXPECT_FALSE(a.pKept);
    const ReportedTask& b = r.tasks[1];
    // pathEscaped wins over path, whose odd byte was already replaced. Two layers come off: JSON
    // turns each doubled backslash into one, then the path's own escapes turn \xe9 into a byte and
    // the remaining pair into a single backslash.
    EXPECT_EQ("/s/caf\xE9\\.ts", b.strSource);
    // The source object is there, but with null for its hash it cannot be recognised again.
    EXPECT_FALSE(b.source.bKnown);
    EXPECT_TRUE(b.strOutput.empty());
    EXPECT_FALSE(b.output.bKnown);
    EXPECT_EQ(ReportedTask::kInterrupted, b.state);
    EXPECT_FALSE(b.bDetected);
    ASSERT_TRUE(b.pKept);
    // Device and inode numbers are written as strings in the report and must still fill all 64
    // bits.
    EXPECT_EQ(~uint64_t(0), b.pKept->file.device);
    EXPECT_EQ(7u, b.pKept->file.inode);
    EXPECT_EQ(4096, b.pKept->file.size);
    EXPECT_TRUE(b.pKept->file.bHasBirth);
    EXPECT_EQ(10u, b.pKept->folder.fileSystem);
    // The largest 32-bit value, so the checksum must be held unsigned.
    EXPECT_EQ(4294967295u, b.pKept->nTailCrc);
}

// A rerun keeps each task's account compact: hashes as their bytes, the
// state as a number. A hash that is none (not the 64 lower-case digits the
// reports are written with) vouches for nothing: its file is not known, so
// the task is converted again rather than trusted.
TEST(BatchReportReader, HashesAndStatesAreKeptAsTheirValues)
{
    struct Case {
        const char* name;
        std::string source; // the members of the task's source after its path
        std::string output; // of its output after its path
        std::string state;
        // True when at least one hash is given and none is malformed. One bad hash discards a good
        // one beside it, as the "upper case" and "not hex" rows show.
        bool bSourceKnown;
        bool bSourceHash; // the whole file's hash is kept
        bool bHeadHash;
        bool bOutputKnown;
        ReportedTask::State expected;
    };
    // Has the right length and is proper hex, so only the six capitals make it no hash.
    const std::string upper = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
    // Source and output are judged apart: with the source's digest one digit short, the output's
    // good one still counts. An empty headSha256 is treated as left out, not as malformed, so the
    // full hash beside it stands.
    const Case cases[] = {
        {"finished", ",\"sha256\":\"" + kHashA + "\",\"headSha256\":\"" + kHashB + "\"",
         ",\"sha256\":\"" + kHashC + "\"", "finished", true, true, true, true,
         ReportedTask::kFinished},
        {"a task not ended: its source by its head", ",\"headSha256\":\"" + kHashB + "\"", "",
         "converting", true, false, true, false, ReportedTask::kConverting},
        {"an empty head hash is none", ",\"sha256\":\"" + kHashA + "\",\"headSha256\":\"\"",
         "", "waiting", true, true, false, false, ReportedTask::kWaiting},
        {"upper case", ",\"sha256\":\"" + upper + "\",\"headSha256\":\"" + kHashB + "\"",
         ",\"sha256\":\"" + upper + "\"", "failed", false, false, false, false,
         ReportedTask::kFailed},
        {"one digit short", ",\"sha256\":\"" + kHashA.substr(1) + "\"",
         ",\"sha256\":\"" + kHashC + "\"", "paused", false, false, false, true,
         ReportedTask::kPaused},
        {"not hex", ",\"sha256\":\"" + kHashA + "\",\"headSha256\":\"" +
             std::string(63, 'a') + "g\"",
         ",\"sha256\":\"x" + kHashC.substr(1) + "\"", "interrupted", false, false, false, false,
         ReportedTask::kInterrupted},
        {"a state this program does not write", "", "", "resting", false, false, false, false,
         ReportedTask::kOtherState},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fragments go in right after the path's closing quote, which is why each non-empty
        // one starts with its own comma.
        const ReaderReadResult r =
            ReaderReadText(std::string(kReaderHead) + "{\"source\":{\"path\":\"/s/a.ts\"" +
                           c.source + "},\"output\":{\"path\":\"/o/a.ts\"" + c.output +
                           "},\"state\":\"" + c.state + "\",\"detected\":null}]}");
        ASSERT_EQ(BatchReportReader::kRead, r.result) << r.strWhy;
        ASSERT_EQ(1u, r.tasks.size());
        const ReportedTask& t = r.tasks[0];
        EXPECT_EQ(c.expected, t.state);
        EXPECT_EQ(c.bSourceKnown, t.source.bKnown);
        EXPECT_EQ(c.bSourceHash, t.source.sha256.bSet);
        EXPECT_EQ(c.bHeadHash, t.source.headSha256.bSet);
        // Compared only where a hash should be kept; rows that keep one use the same digests, so
        // constants do.
        if (c.bSourceHash)
            EXPECT_EQ(kHashA, t.source.sha256.Hex());
        if (c.bHeadHash)
            EXPECT_EQ(kHashB, t.source.headSha256.Hex());
        EXPECT_EQ(c.bOutputKnown, t.output.bKnown);
        if (c.bOutputKnown)
            EXPECT_EQ(kHashC, t.output.sha256.Hex());
        // The path is kept even when the hash beside it is thrown away.
        EXPECT_EQ("/o/a.ts", t.strOutput);
        // null: the earlier run detected nothing.
        EXPECT_TRUE(t.bDetected);
        // A member that is null still counts as present. Left out altogether, it leaves bDetected
        // false, as the second task of ReadsWhatTheReportHolds shows.
        EXPECT_EQ("", t.strDetected);
    }
}

TEST(BatchReportReader, DamagedOrHostileTextIsRefused)
{
    struct Case {
        const char* name;
        std::string text;
        // Matched as a substring, so the reader may add detail to its reasons without breaking the
        // rows.
        const char* why; // part of the reason
    };
    const std::string head = kReaderHead;
    // The smallest task the reader accepts, so in the rows that use it the damage lies in what
    // follows.
    const std::string task = "{\"source\":{\"path\":\"/s/a.ts\"}}";
    // Order decides some reasons: "[1 2]" is turned down for not being an object before its
    // missing comma matters. The 100000 open brackets must be stopped by a depth limit, not by
    // running out of stack. The last two rows add 1048576 characters, far below the 1 GiB file
    // bound, so a separate limit on a single value or run of whitespace has to stop them.
    const Case cases[] = {
        {"empty", "", "not JSON"},
        {"cut object", "{", "not JSON"},
        {"cut member", "{\"a\":1", "not JSON"},
        {"trailing comma", "{\"a\":1,}", "not JSON"},
        {"no colon", "{\"a\" 1}", "not JSON"},
        {"no comma", "[1 2]", "not a report"},
        {"cut string", "\"cut", "not"},
        {"bad escape", "{\"a\":\"bad \\x escape\"}", "not JSON"},
        {"short unicode escape", "{\"a\":\"\\u12\"}", "not JSON"},
        {"raw newline", "{\"a\":\"raw \n newline\"}", "not JSON"},
        {"unknown word", "{\"a\":nul}", "not JSON"},
        {"two documents", "{\"tasks\":[]} {}", "not JSON"},
        {"bare minus", "{\"a\":-}", "not JSON"},
        {"cut exponent", "{\"a\":1e}", "not JSON"},
        {"no tasks", "{\"kind\":\"videoconvert report\"}", "no tasks"},
        {"tasks not an array", "{\"tasks\":{}}", "no tasks"},
        {"a task that is a number", head + "1]}", "no object"},
        {"a task without its source", head + "{\"state\":\"finished\"}]}", "without its source"},
        {"a source without its path", head + "{\"source\":{\"size\":1}}]}", "without its source"},
        {"a damaged escaped path",
         head + "{\"source\":{\"path\":\"a\",\"pathEscaped\":\"\\\\q\"}}]}", "without its source"},
        {"cut after a task", head + task + ",", "not JSON"},
        {"deep nesting", head + "{\"source\":" + std::string(100000, '['), "nested deeper"},
        {"one endless value", head + task + ",\"" + std::string(1 << 20, 'x'), "longer than"},
        {"endless whitespace", head + task + std::string(1 << 20, ' '), "longer than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReaderReadResult r = ReaderReadText(c.text);
        // Every row gives the same result, so only the reason tells these kinds of damage apart.
        EXPECT_EQ(BatchReportReader::kDamaged, r.result);
        EXPECT_NE(std::string::npos, r.strWhy.find(c.why)) << r.strWhy;
    }
}

// Files that are no report: never read at all, or read only up to the bound.
TEST(BatchReportReader, OnlyARegularFileWithinTheBoundIsRead)
{
    KavroTest::TempDir dir("report_reader");
    const std::string strFifo = dir.file("fifo");
    // Nobody writes to this pipe, so a plain blocking open for reading would wait forever. The
    // reader must find out what the path is without getting stuck.
    ASSERT_EQ(0, ::mkfifo(strFifo.c_str(), 0600));
    // Each path exists but is no regular file; /dev/zero would never end, and /dev/null would look
    // like an empty report.
    for (const std::string& strPath :
         {strFifo, std::string("/dev/zero"), std::string("/dev/null"), dir.path()}) {
        SCOPED_TRACE(strPath);
        EXPECT_EQ(BatchReportReader::kNotRegular, ReaderReadReport(strPath).result);
    }
    // A path that does not exist has its own result, apart from one of the wrong kind.
    EXPECT_EQ(BatchReportReader::kMissing, ReaderReadReport(dir.file("none.json")).result);

    const std::string strReport = dir.file("report.json");
    // Builds a valid report of 1000 small tasks, with a comma before each but the first, so only
    // the bound or the interrupt can stop the reading.
    std::string text = kReaderHead;
    for (int i = 0; i < 1000; ++i)
        text += std::string(i ? "," : "") + "{\"source\":{\"path\":\"/s/" + std::to_string(i) +
                ".ts\"}}";
    text += "]}";
    ASSERT_TRUE(ReaderWriteText(strReport, text));
    // The bound is inclusive: a file of exactly nMaxBytes is read, and one byte more is too large.
    EXPECT_EQ(BatchReportReader::kRead, ReaderReadReport(strReport, text.size()).result);
    EXPECT_EQ(BatchReportReader::kTooLarge, ReaderReadReport(strReport, text.size() - 1).result);

    // An interrupt ends the reading between blocks.
    int nAsked = 0;
    // The callback answers true the first time it is asked, so the reading must end before a
    // single task is handed over.
    const ReaderReadResult r =
        ReaderReadReport(strReport, text.size(), [&nAsked] { return ++nAsked > 0; });
    EXPECT_EQ(BatchReportReader::kInterrupted, r.result);
    EXPECT_TRUE(r.tasks.empty());
}

TEST(BatchJsonText, PathsThatAreNotTextComeBackByteForByte)
{
    struct Case {
        std::string path;
        // Also decides which check runs: empty means no pathEscaped member may be written at all.
        std::string escaped; // empty: written as it is
    };
    // Newline and escape characters are valid text, so JSON's own escaping is enough for them. Not
    // text are a lone E9, a lead byte C3 with no continuation, the surrogate ED A0 80, and F4 90
    // 80 80, which lies past U+10FFFF. Each offending byte is escaped by itself, and the "("
    // between them stays. Once a path needs the escaped form its backslashes are doubled, or they
    // could be mistaken for escapes.
    const Case cases[] = {
        {"/s/a.ts", ""},
        {"/s/caf\xC3\xA9.ts", ""},
        {"/s/line\nbreak\x1B[31m.ts", ""},
        {"/s/caf\xE9.ts", "/s/caf\\xe9.ts"},
        {"/s/back\\slash\xFF.ts", "/s/back\\\\slash\\xff.ts"},
        {"/s/\xC3(\xED\xA0\x80\xF4\x90\x80\x80.ts",
         "/s/\\xc3(\\xed\\xa0\\x80\\xf4\\x90\\x80\\x80.ts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        JsonObject object;
        PutPath(object, "path", c.path);
        const nlohmann::json read = nlohmann::json::parse(JsonText(object));
        if (c.escaped.empty()) {
            // The missing member tells a reader that path is exact, so it must not appear without
            // need.
            EXPECT_FALSE(read.contains("pathEscaped"));
            EXPECT_EQ(c.path, read["path"].get<std::string>());
            continue;
        }
        ASSERT_TRUE(read.contains("pathEscaped"));
        EXPECT_EQ(c.escaped, read["pathEscaped"].get<std::string>());
        std::string strBack;
        // Goes through the JSON text and back, so both layers of escaping are undone just as when
        // a report is read.
        ASSERT_TRUE(UnescapedPath(read["pathEscaped"].get<std::string>(), strBack));
        EXPECT_EQ(c.path, strBack);
        // The plain member stays text: its odd bytes are U+FFFD.
        EXPECT_TRUE(IsUtf8(read["path"].get<std::string>()));
    }
    std::string strBack;
    // A lone backslash, \x with no digits, with one digit and with a non-hex digit, and \n, which
    // is JSON's escape but not one of the path form. Each is refused rather than guessed at, which
    // is how a damaged pathEscaped loses its task's source.
    for (const char* szBad : {"\\", "\\x", "\\x4", "\\xg0", "\\n"})
        EXPECT_FALSE(UnescapedPath(szBad, strBack)) << szBad;
}
