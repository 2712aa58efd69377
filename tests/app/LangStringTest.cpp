// Interface texts: the lookup table behind GetLangString on small files, the
// program's own language files, and the Qt translations built from our .ts.
#include "app/LangString.h"

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <set>
#include <string>

#include <QCoreApplication>
#include <tinyxml.h>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "common/TempDir.h"

namespace {

// Binary mode keeps the bytes as given, and an existing file is replaced. The stream closes on
// return, so a table may read the path straight away.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// The test application is brought up before the directory is asked for, so callers need no setup
// of their own.
std::string TestProgramDir()
{
    KavroTest::appTestApp();
    return GetAppDirLocal8Bit();
}

// Collects the name attributes of the root's direct children, whatever their tags. Values are
// ignored, a repeated name counts once and an element without a name is skipped.
std::set<std::string> KeysOf(const std::string& path)
{
    std::set<std::string> keys;
    TiXmlDocument document;
    // A file that does not load gives an empty set, not an error, so a caller comparing two sets
    // must also check that they hold something.
    if (!document.LoadFile(path.c_str()))
        return keys;
    for (TiXmlElement* e = document.RootElement()->FirstChildElement(); e;
         e = e->NextSiblingElement())
        if (e->Attribute("name"))
            keys.insert(e->Attribute("name"));
    return keys;
}

} // namespace

TEST(LangTableTest, LookupsAgainstASmallFile)
{
    KavroTest::TempDir dir;
    std::string path = dir.file("Lang_0.xml");
    std::string longText(2000, 'x');
    WriteFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<L>\n"
                    "  <S name=\"Prompt\" value=\"\xE6\x8F\x90\xE7\xA4\xBA\"/>\n"
                    "  <S name=\"Twice\" value=\"first\"/>\n"
                    "  <!-- a comment is passed over -->\n"
                    "  <S name=\"NoValue\"/>\n"
                    "  <S value=\"no name\"/>\n"
                    "  <S name=\"Long\" value=\"" +
                        longText +
                        "\"/>\n"
                        "  <S name=\"Twice\" value=\"second\"/>\n"
                        "</L>\n");
    // The table is given a function that returns the path, not the path itself, which lets other
    // tests change the file under a living table.
    CLangTable table([path] { return path; });

    // The value is stored as UTF-8 and comes back as wide characters: the three bytes E6 8F 90
    // become U+63D0, and E7 A4 BA become U+793A.
    EXPECT_STREQ(L"\u63d0\u793a", table.Lookup(L"Prompt"));
    EXPECT_TRUE(table.IsLoaded());
    EXPECT_STREQ(L"Missing key", table.Lookup(L"Missing key"));
    // When a name occurs twice the later entry wins. An entry without a value acts like a missing
    // one and gives back its key.
    EXPECT_STREQ(L"second", table.Lookup(L"Twice"));
    EXPECT_STREQ(L"NoValue", table.Lookup(L"NoValue"));
    // Of the 2000 characters in the file, 1023 come back. The same limit holds below for a key
    // that is not found and is returned as its own text.
    const wchar_t* cut = table.Lookup(L"Long");
    EXPECT_EQ(1023u, std::wcslen(cut));
    std::wstring longKey(2000, L'k');
    EXPECT_EQ(1023u, std::wcslen(table.Lookup(longKey.c_str())));
}

TEST(LangTableTest, ResultsLiveInARingOfFiveBuffers)
{
    // With no file to read, each lookup returns its key, so the expected text in each buffer is
    // known.
    CLangTable table([] { return std::string("/nonexistent/Lang_0.xml"); });
    const wchar_t* results[6];
    const wchar_t* keys[6] = {L"a", L"b", L"c", L"d", L"e", L"f"};
    for (int i = 0; i < 6; ++i)
        results[i] = table.Lookup(keys[i]);
    // Five results are held at once; the sixth reuses the first buffer.
    for (int i = 1; i < 5; ++i)
        EXPECT_STREQ(keys[i], results[i]);
    // The sixth call returns the same pointer as the first, so the first result now reads "f". A
    // caller that keeps a text past four further lookups must copy it.
    EXPECT_EQ(results[0], results[5]);
    EXPECT_STREQ(L"f", results[0]);
}

TEST(LangTableTest, DeeplyNestedFileIsRefusedAndGivesTheKeys)
{
    KavroTest::TempDir dir;
    std::string path = dir.file("Lang_1.xml");
    // 60,000 nested elements (420 KB) around a real entry.
    std::string text = "<L><S name=\"OK\" value=\"fine\"/>";
    // The real entry stands before the nesting, so getting "OK" and not "fine" shows that the file
    // is dropped as a whole, not read up to the point where it grows too deep.
    for (int i = 0; i < 60000; ++i)
        text += "<x a=\"\">";
    WriteFile(path, text + "</L>");
    CLangTable table([path] { return path; });
    EXPECT_STREQ(L"OK", table.Lookup(L"OK"));
    EXPECT_TRUE(table.IsLoaded());
}

// A file that does not load is read once, with one message: every later text
// is its key, even once the file is mended. A new path is read once too.
TEST(LangTableTest, MissingOrMalformedFileIsReadOnceAndGivesKeysForTheRun)
{
    KavroTest::TempDir dir;
    struct Case {
        const char* name;
        const char* text; // null: no file
        int messages;     // lines on standard error
    } cases[] = {
        {"missing", nullptr, 0},
        {"unclosed element", "<L><S name=\"OK\" value=\"fine\"></L>", 1},
        {"cut short", "<?xml version=\"1.0\"?>\n<L>\n  <S name=\"OK\" value=\"fi", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".xml");
        if (c.text)
            WriteFile(path, c.text);
        std::string current = path;
        // The lambda captures current by reference, so assigning to it later changes the path the
        // table sees. The string is declared before the table and therefore outlives it.
        CLangTable table([&current] { return current; });
        // Capture has to start before the first lookup, as that is when the file is read. Fifty
        // lookups would give fifty lines if a failed read were tried again each time.
        testing::internal::CaptureStderr();
        for (int i = 0; i < 50; ++i)
            EXPECT_STREQ(L"OK", table.Lookup(L"OK"));
        // The file at the same path is now good and would give "fine". Getting the key again shows
        // that the failure is remembered for that path.
        WriteFile(path, "<L><S name=\"OK\" value=\"fine\"/></L>");
        EXPECT_STREQ(L"OK", table.Lookup(L"OK"));
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(table.IsLoaded());
        EXPECT_EQ(c.messages, std::count(messages.begin(), messages.end(), '\n')) << messages;

        // A changed path is what makes the table read again. The value "other" differs from the
        // mended file's "fine", so the answer also tells which file it came from.
        current = path + ".other";
        WriteFile(current, "<L><S name=\"OK\" value=\"other\"/></L>");
        EXPECT_STREQ(L"other", table.Lookup(L"OK"));
        EXPECT_TRUE(table.IsLoaded());
    }
}

TEST(LangStringTest, ProgramLanguageFileAnswersTheKeys)
{
    KavroTest::appTestApp();
    // The expected texts are those of language 0, so the test stops here if another language is
    // active.
    ASSERT_EQ(0, GetLanguageId());
    struct Case {
        const wchar_t* key;
        const wchar_t* text;
    } cases[] = {
        {L"New Task", L"New Task"},
        {L"   Delete", L"   Delete"},
        {L"\u72b6\u6001", L"Status"},
        {L"Operation Manual.pdf", L"Operation Manual.pdf"},
        {L"Not a key of ours", L"Not a key of ours"},
    };
    // Only the Chinese key, whose text is "Status", proves that the file was read: the other keys
    // equal their texts and would pass on the fallback alone. The leading spaces of "   Delete"
    // belong to the key and must survive.
    for (const Case& c : cases)
        EXPECT_STREQ(c.text, GetLangString(c.key));
}

TEST(LangStringTest, BothLanguageFilesHoldTheSameKeys)
{
    std::string dir = TestProgramDir();
    std::set<std::string> english = KeysOf(dir + "/Lang_0.xml");
    std::set<std::string> chinese = KeysOf(dir + "/Lang_1.xml");
    // Two files that failed to load would give two equal empty sets. The lower bound keeps the
    // comparison below from passing that way.
    EXPECT_GT(english.size(), 50u);
    EXPECT_EQ(english, chinese);

    std::string path = dir + "/Lang_1.xml";
    // A table of its own reads the Chinese file directly, so the program's active language stays
    // as it is for the other tests.
    CLangTable table([path] { return path; });
    EXPECT_STREQ(L"\u63d0\u793a", table.Lookup(L"Prompt"));
    EXPECT_STREQ(L"\u786e\u5b9a", table.Lookup(L"OK"));
    EXPECT_STREQ(L"   \u5220\u9664", table.Lookup(L"   Delete"));
}

TEST(LangStringTest, QtTranslationsInstallInPlaceOfTheLastOne)
{
#if KAVRO_HAVE_QM
    std::string dir = TestProgramDir();
    // The checks that follow need this translation in place, so a failed install ends the test at
    // once.
    ASSERT_TRUE(InstallQtTranslation(dir + "/Qt_Lang_1.qm"));
    // Qt finds a text by its context and its English source together, so both must match the entry
    // in the .ts file. Without a translation the source text itself would come back.
    EXPECT_EQ(QString::fromUtf8("\xE5\x8F\x96\xE6\xB6\x88"),
              QCoreApplication::translate("QPlatformTheme", "Cancel"));
    EXPECT_EQ(QString::fromUtf8("\xE6\x9F\xA5\xE6\x89\xBE\xE8\x8C\x83\xE5\x9B\xB4\xEF\xBC\x9A"),
              QCoreApplication::translate("QFileDialog", "Look in:"));

    // A file that does not load leaves the installed translation in place.
    EXPECT_FALSE(InstallQtTranslation(dir + "/Qt_Lang_9.qm"));
    // The same text as before the failed call shows that the old translation is not removed until
    // a new one has loaded.
    EXPECT_EQ(QString::fromUtf8("\xE5\x8F\x96\xE6\xB6\x88"),
              QCoreApplication::translate("QPlatformTheme", "Cancel"));

    // Language 0 replaces it: Qt's texts are English again.
    EXPECT_TRUE(LoadQtLanguage());
    // Installed translations act on the whole application, so ending on English also keeps the
    // Chinese texts out of tests that run later in this process.
    EXPECT_EQ(QString("Cancel"), QCoreApplication::translate("QPlatformTheme", "Cancel"));
#else
    // Without the built .qm files there is nothing to install, so the test is reported as skipped
    // and not as passed.
    GTEST_SKIP() << "lrelease was not found when the build was configured";
#endif
}
