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

struct ReaderReadResult {
    BatchReportReader::Result result;
    std::string strWhy;
    std::string strKind;
    std::string strBatch;
    std::vector<ReportedTask> tasks;
};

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

bool ReaderWriteText(const std::string& strPath, const std::string& strText)
{
    FILE* f = std::fopen(strPath.c_str(), "wb");
    if (!f)
        return false;
    const bool bOk = std::fwrite(strText.data(), 1, strText.size(), f) == strText.size();
    return std::fclose(f) == 0 && bOk;
}

ReaderReadResult ReaderReadText(const std::string& strText)
{
    KavroTest::TempDir dir("report_reader");
    const std::string strPath = dir.file("report.json");
    EXPECT_TRUE(ReaderWriteText(strPath, strText));
    return ReaderReadReport(strPath);
}

const char kReaderHead[] = "{\"kind\":\"videoconvert report\",\"batch\":\"b1\",\"tasks\":[";

} // namespace

TEST(BatchReportReader, ReadsWhatTheReportHolds)
{
    const ReaderReadResult r = ReaderReadText(
        std::string(" {\"kind\":\"videoconvert report\",\"extra\":[1,-2.5e3,true,false,null,{}],\n"
                    "\"batch\":\"b1\",\"tasks\":[\n") +
        // Escapes of every kind; nanosecond times keep every digit; sizes use 64 bits.
        "{\"task\":1,\"source\":{\"path\":\"/s/q\\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00.ts\","
        "\"size\":18446744073709551615,\"modifiedNs\":1797501486513446337,"
        "\"sha256\":\"aa\",\"headSha256\":\"bb\"},\"detected\":\"TS\","
        "\"output\":{\"path\":\"/o/a.ts\",\"size\":12,\"sha256\":\"cc\"},\"state\":\"finished\","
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
    EXPECT_EQ(~uint64_t(0), a.source.nSize);
    EXPECT_EQ(1797501486513446337LL, a.source.nModifiedNs);
    EXPECT_EQ("aa", a.source.strSha256);
    EXPECT_EQ("bb", a.source.strHeadSha256);
    EXPECT_EQ("/o/a.ts", a.strOutput);
    EXPECT_TRUE(a.output.bKnown);
    EXPECT_EQ(12u, a.output.nSize);
    EXPECT_EQ("finished", a.strState);
    EXPECT_EQ("k", a.strReasonKey);
    EXPECT_EQ(25, a.nVideoFrames);
    EXPECT_EQ(40, a.nAudioFrames);
    EXPECT_EQ(1500, a.nAudioMs);
    EXPECT_FALSE(a.bHasKept);
    const ReportedTask& b = r.tasks[1];
    EXPECT_EQ("/s/caf\xE9\\.ts", b.strSource);
    EXPECT_FALSE(b.source.bKnown);
    EXPECT_TRUE(b.strOutput.empty());
    EXPECT_FALSE(b.output.bKnown);
    ASSERT_TRUE(b.bHasKept);
    EXPECT_EQ(~uint64_t(0), b.kept.file.device);
    EXPECT_EQ(7u, b.kept.file.inode);
    EXPECT_EQ(4096, b.kept.file.size);
    EXPECT_TRUE(b.kept.file.bHasBirth);
    EXPECT_EQ(10u, b.kept.folder.fileSystem);
    EXPECT_EQ(4294967295u, b.kept.nTailCrc);
}

TEST(BatchReportReader, DamagedOrHostileTextIsRefused)
{
    struct Case {
        const char* name;
        std::string text;
        const char* why; // part of the reason
    };
    const std::string head = kReaderHead;
    const std::string task = "{\"source\":{\"path\":\"/s/a.ts\"}}";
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
        EXPECT_EQ(BatchReportReader::kDamaged, r.result);
        EXPECT_NE(std::string::npos, r.strWhy.find(c.why)) << r.strWhy;
    }
}

// Files that are no report: never read at all, or read only up to the bound.
TEST(BatchReportReader, OnlyARegularFileWithinTheBoundIsRead)
{
    KavroTest::TempDir dir("report_reader");
    const std::string strFifo = dir.file("fifo");
    ASSERT_EQ(0, ::mkfifo(strFifo.c_str(), 0600));
    for (const std::string& strPath :
         {strFifo, std::string("/dev/zero"), std::string("/dev/null"), dir.path()}) {
        SCOPED_TRACE(strPath);
        EXPECT_EQ(BatchReportReader::kNotRegular, ReaderReadReport(strPath).result);
    }
    EXPECT_EQ(BatchReportReader::kMissing, ReaderReadReport(dir.file("none.json")).result);

    const std::string strReport = dir.file("report.json");
    std::string text = kReaderHead;
    for (int i = 0; i < 1000; ++i)
        text += std::string(i ? "," : "") + "{\"source\":{\"path\":\"/s/" + std::to_string(i) +
                ".ts\"}}";
    text += "]}";
    ASSERT_TRUE(ReaderWriteText(strReport, text));
    EXPECT_EQ(BatchReportReader::kRead, ReaderReadReport(strReport, text.size()).result);
    EXPECT_EQ(BatchReportReader::kTooLarge, ReaderReadReport(strReport, text.size() - 1).result);

    // An interrupt ends the reading between blocks.
    int nAsked = 0;
    const ReaderReadResult r =
        ReaderReadReport(strReport, text.size(), [&nAsked] { return ++nAsked > 0; });
    EXPECT_EQ(BatchReportReader::kInterrupted, r.result);
    EXPECT_TRUE(r.tasks.empty());
}

TEST(BatchJsonText, PathsThatAreNotTextComeBackByteForByte)
{
    struct Case {
        std::string path;
        std::string escaped; // empty: written as it is
    };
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
            EXPECT_FALSE(read.contains("pathEscaped"));
            EXPECT_EQ(c.path, read["path"].get<std::string>());
            continue;
        }
        ASSERT_TRUE(read.contains("pathEscaped"));
        EXPECT_EQ(c.escaped, read["pathEscaped"].get<std::string>());
        std::string strBack;
        ASSERT_TRUE(UnescapedPath(read["pathEscaped"].get<std::string>(), strBack));
        EXPECT_EQ(c.path, strBack);
        // The plain member stays text: its odd bytes are U+FFFD.
        EXPECT_TRUE(IsUtf8(read["path"].get<std::string>()));
    }
    std::string strBack;
    for (const char* szBad : {"\\", "\\x", "\\x4", "\\xg0", "\\n"})
        EXPECT_FALSE(UnescapedPath(szBad, strBack)) << szBad;
}
