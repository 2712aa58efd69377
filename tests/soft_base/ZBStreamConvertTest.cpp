// Text holder conversions, checked against iconv(1).
#include "soft_base/ZBStreamConvert.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/TestProcess.h"
#include "soft_base/ZBBase.h"

using namespace ZB_SOFT_BASE;

namespace {

// Runs iconv on the bytes (written to a temporary file) and returns its output.
std::string iconvBytes(const std::string& bytes, const char* from, const char* to)
{
    // This must be a writable array, because mkstemp puts the real name over the X characters.
    char name[] = "/tmp/kavro_iconv_XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return "<mkstemp failed>";
    // A short write counts as a failure too, since iconv would then convert only part of the text.
    // The file is closed and removed before returning.
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        unlink(name);
        return "<write failed>";
    }
    close(fd);
    // The bytes go through a file named as an argument, so the zero bytes of UTF-32 input need no
    // special care. The file may be removed only after iconv has ended.
    auto r = KavroTest::runProcess({"iconv", "-f", from, "-t", to, name});
    unlink(name);
    // The marker text differs from every expected conversion, so a failed run shows up as a
    // mismatch in the caller.
    return r.exitCode == 0 ? r.out : "<iconv failed>";
}

std::string wideBytes(const std::wstring& text)
{
    static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32");
    // The length is given explicitly because the bytes contain zeros: 'H' is stored as 48 00 00 00
    // on a little-endian machine, and a plain C string would end after the first byte.
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

struct Sample {
    const char* label;
    const char* utf8;
};

// Together the samples use UTF-8 sequences of one to four bytes. A hex escape takes in every hex
// digit after it, so a letter such as b or e right behind one is written as an escape itself
// (\x62, \x65).
const Sample kSamples[] = {
    {"ascii", "Hello, world! 0123 ~"},
    {"latin", "\xC3\x84rger \xC3\xBC\x62\x65r Stra\xC3\x9F\x65 caf\xC3\xA9 \xC2\xA9"},
    {"cjk", "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95 \xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88 "
            "\xED\x95\x9C"},
    {"emoji", "\xF0\x9F\x98\x80 \xF0\x9F\x8E\xA5 \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"},
    {"mixed", "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80z"},
};

} // namespace

TEST(ZBStreamConvert, AgreesWithIconvBothWays)
{
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.label);
        // The byte order is named because plain UTF-32 output may start with a byte order mark,
        // which the holder's text does not have.
        std::string expectedWide = iconvBytes(s.utf8, "UTF-8", "UTF-32LE");
        // Both code pages are expected to treat the narrow text as UTF-8, so they share one
        // expected result.
        for (unsigned int codePage : {ZB_CP_UTF8, ZB_CP_ACP}) {
            CZBStreamConvert fromNarrow(s.utf8, codePage);
            ASSERT_NE(fromNarrow.GetWideChar(), nullptr);
            EXPECT_EQ(wideBytes(fromNarrow.GetWideCharString()), expectedWide);
            EXPECT_STREQ(fromNarrow.GetMultiByte(), s.utf8);

            std::wstring wide = fromNarrow.GetWideCharString();
            CZBStreamConvert fromWide(wide.c_str(), codePage);
            ASSERT_NE(fromWide.GetMultiByte(), nullptr);
            // The way back is checked twice: against iconv, and against the sample itself, which
            // shows that the round trip loses nothing.
            EXPECT_EQ(fromWide.GetMultiByteString(),
                      iconvBytes(wideBytes(wide), "UTF-32LE", "UTF-8"));
            EXPECT_EQ(fromWide.GetMultiByteString(), s.utf8);
            EXPECT_EQ(fromWide.GetWideCharString(), wide);
        }
    }
}

TEST(ZBStreamConvert, SingleCharacterAndSetters)
{
    // U+00C4 needs two bytes in UTF-8: 0xC0 | (0xC4 >> 6) = 0xC3 and 0x80 | (0xC4 & 0x3F) = 0x84.
    const wchar_t aUmlaut[] = {0xC4, 0};
    CZBStreamConvert text(aUmlaut, ZB_CP_UTF8);
    EXPECT_STREQ(text.GetMultiByte(), "\xC3\x84");
    wchar_t* wide = text.SetMultiByte("\xC3\x84", ZB_CP_UTF8);
    ASSERT_NE(wide, nullptr);
    // The setter returns the holder's own converted buffer and not a separate copy, so the caller
    // must not free it.
    EXPECT_EQ(wide, text.GetWideChar());
    EXPECT_EQ(std::wstring(wide), std::wstring(aUmlaut));

    char* narrow = text.SetWideChar(L"x", ZB_CP_UTF8);
    EXPECT_EQ(narrow, text.GetMultiByte());
    EXPECT_STREQ(narrow, "x");

    // An empty text gives two empty, terminated copies.
    text.SetMultiByte("", ZB_CP_UTF8);
    ASSERT_NE(text.GetMultiByte(), nullptr);
    ASSERT_NE(text.GetWideChar(), nullptr);
    EXPECT_EQ(text.GetWideChar()[0], L'\0');

    // After Release the pointer getters return null, but the string getters return an empty text.
    // Only the pointers can tell "no text" from "empty text".
    text.Release();
    EXPECT_EQ(text.GetMultiByte(), nullptr);
    EXPECT_EQ(text.GetWideChar(), nullptr);
    EXPECT_EQ(text.GetMultiByteString(), "");

    CZBStreamConvert empty;
    EXPECT_EQ(empty.GetMultiByte(), nullptr);
    EXPECT_EQ(empty.GetWideCharString(), L"");
    EXPECT_EQ(empty.SetMultiByte(static_cast<const char*>(nullptr), ZB_CP_UTF8), nullptr);
    EXPECT_EQ(empty.GetMultiByte(), nullptr);
}

TEST(ZBStreamConvert, InvalidInputBecomesReplacementCharacters)
{
    const wchar_t R = 0xFFFD;
    // One replacement stands for the longest valid beginning of a sequence: E2 82 before 'z' gives
    // a single R. A byte that can't continue its lead starts anew, so E0 80 AF gives three.
    // Decoding resumes at the next lead, as the last case shows: the cut-off F0 9F 98 gives one R
    // and the emoji after it survives.
    struct Case {
        const char* label;
        std::string bytes;
        std::wstring wide;
    } cases[] = {
        {"truncated at end", "a\xC3", {L'a', R}},
        {"truncated in middle", "a\xE2\x82z", {L'a', R, L'z'}},
        {"lone continuation", "\x80\xBF", {R, R}},
        {"overlong slash", "\xC0\xAF", {R, R}},
        {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
        {"surrogate", "\xED\xA0\x80", {R, R, R}},
        {"past U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"invalid lead", "\xFF\xFE", {R, R}},
        {"valid after invalid", "\xF0\x9F\x98\xF0\x9F\x98\x80", {R, 0x1F600}},
    };
    for (const Case& c : cases) {
        CZBStreamConvert text(c.bytes.c_str(), ZB_CP_UTF8);
        ASSERT_NE(text.GetWideChar(), nullptr) << c.label;
        EXPECT_EQ(text.GetWideCharString(), c.wide) << c.label;
    }

    // A surrogate, a value past U+10FFFF and a negative one are not characters. Each becomes EF BF
    // BD, while the letters around them stay.
    const wchar_t bad[] = {L'a',
                           static_cast<wchar_t>(0xD800),
                           static_cast<wchar_t>(0x110000),
                           static_cast<wchar_t>(-5),
                           L'b',
                           0};
    CZBStreamConvert text(bad, ZB_CP_UTF8);
    // The literal is split before "b" because that letter is a hex digit and would otherwise join
    // the escape \xBD.
    EXPECT_STREQ(text.GetMultiByte(), "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                      "b");
}

TEST(ZBStreamConvert, UnsupportedCodePageLeavesTheCopyNull)
{
    // An unsupported code page affects only the converted side: the text handed in is still kept
    // and readable, in either direction.
    CZBStreamConvert narrow("abc", 936);
    EXPECT_STREQ(narrow.GetMultiByte(), "abc");
    EXPECT_EQ(narrow.GetWideChar(), nullptr);
    CZBStreamConvert wide(L"abc", 1252);
    EXPECT_EQ(wide.GetWideCharString(), L"abc");
    EXPECT_EQ(wide.GetMultiByte(), nullptr);
}
