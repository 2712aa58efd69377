// The application's text converters, digit and decimal readers and formatters.
#include "app/TextConvert.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <string>

#include <gtest/gtest.h>

// Checks wide and narrow text conversion, number parsing and formatting against literal inputs and
// exact results. The tests share no state and can run in any order. Buffer conversions return a
// count that includes the terminator, or 0 when they refuse; the integer and decimal formatters
// return a count without it. The digit and decimal readers return 1 or 0 and write the number
// through a pointer even when they return 0.
TEST(TextConvertTest, ScopedConvertersHoldTerminatedCopies)
{
    // Empty text must give an empty string and not null, because null from Get() means the
    // conversion was refused.
    CWideToNarrow empty(L"", 0);
    ASSERT_NE(nullptr, empty.Get());
    EXPECT_STREQ("", empty.Get());
    CNarrowToWide emptyWide("", 0);
    ASSERT_NE(nullptr, emptyWide.Get());
    EXPECT_STREQ(L"", emptyWide.Get());

    // The expected bytes are UTF-8: C3 A9 for the accented letter, three bytes for each ideograph.
    // The way back passes 0 instead of 65001 and must read the same bytes.
    CWideToNarrow narrow(L"D:/Vid\u00e9o/\u5f55\u50cf", 65001);
    EXPECT_STREQ("D:/Vid\xC3\xA9o/\xE5\xBD\x95\xE5\x83\x8F", narrow.Get());
    CNarrowToWide wide(narrow.Get(), 0);
    EXPECT_STREQ(L"D:/Vid\u00e9o/\u5f55\u50cf", wide.Get());

    // Counted forms convert exactly that much and still end with a terminator.
    CWideToNarrow part(L"abcdef", 3, 0);
    EXPECT_STREQ("abc", part.Get());
    CNarrowToWide partWide("abcdef", 2, 0);
    EXPECT_STREQ(L"ab", partWide.Get());

    // Refused: a null text, a code page that is not supported.
    EXPECT_EQ(nullptr, CWideToNarrow(nullptr, 0).Get());
    EXPECT_EQ(nullptr, CWideToNarrow(L"x", 936).Get());
    EXPECT_EQ(nullptr, CNarrowToWide("x", 1252).Get());
}

TEST(TextConvertTest, BufferConversionsCountTheTerminatorAndRefuseSmallBuffers)
{
    char narrow[8];
    EXPECT_EQ(6, WideToNarrow(L"hello", narrow, 6, 0));
    EXPECT_STREQ("hello", narrow);
    // One short of the 6 that "hello" needs with its terminator. The buffer still holds "hello"
    // from the call before, so the empty text checked next proves that a refusal clears it.
    EXPECT_EQ(0, WideToNarrow(L"hello", narrow, 5, 0));
    EXPECT_STREQ("", narrow);
    // Counts bytes, not characters: two for the accented letter, one for "a", one for the
    // terminator.
    EXPECT_EQ(4, WideToNarrow(L"\u00e9a", narrow, 8, 65001));

    wchar_t wide[8];
    EXPECT_EQ(3, NarrowToWide("\xC3\xA9z", wide, 3, 0));
    EXPECT_STREQ(L"\u00e9z", wide);
    EXPECT_EQ(0, NarrowToWide("abc", wide, 3, 0));
    EXPECT_EQ(0, NarrowToWide(nullptr, wide, 8, 0));
}

TEST(TextConvertTest, IntToWideText)
{
    // Exactly enough for the longest int: the 11 characters of INT_MIN and a terminator.
    wchar_t text[12];
    EXPECT_EQ(11, IntToWideText(INT_MIN, text));
    EXPECT_STREQ(L"-2147483648", text);
    EXPECT_EQ(1, IntToWideText(0, text));
    EXPECT_STREQ(L"0", text);
    EXPECT_EQ(10, IntToWideText(INT_MAX, text));
}

TEST(TextConvertTest, DigitReaders)
{
    // max limits the digits read, and text beyond it is ignored: "99x" with 2 succeeds as 99. A
    // bad character within the limit fails but leaves the digits before it in value, so "12a"
    // gives 12.
    struct Case {
        const wchar_t* text;
        int max;
        int result;
        int value;
    } cases[] = {
        {L"0042", 9, 1, 42}, {L"12a", 9, 0, 12}, {L"1234567890", 9, 1, 123456789},
        {L"", 9, 1, 0},      {L"-1", 9, 0, 0},   {L"99x", 2, 1, 99},
    };
    for (const Case& c : cases) {
        int value = -1;
        EXPECT_EQ(c.result, ParseWideDigits(c.text, &value, c.max)) << c.text;
        EXPECT_EQ(c.value, value) << c.text;
        std::string narrow(c.text, c.text + std::wcslen(c.text));
        value = -1;
        EXPECT_EQ(c.result, ParseNarrowDigits(narrow.c_str(), &value, c.max)) << narrow;
        EXPECT_EQ(c.value, value) << narrow;
    }
    int value = -1;
    EXPECT_EQ(0, ParseNarrowDigits("1\xB2", &value, 9)); // bytes from 128 up are not digits
    EXPECT_EQ(1, value);
}

TEST(TextConvertTest, DecimalReader)
{
    // Unlike the digit readers, a refusal leaves 0.0 and not the part already read. A missing side
    // of the point counts as zero, so ".5", "7." and even "." are accepted.
    struct Case {
        const wchar_t* text;
        int result;
        double value;
    } cases[] = {
        {L"3.25", 1, 3.25},
        {L".", 1, 0.0},
        {L"1.2.3", 0, 0.0},
        {L"-1", 0, 0.0},
        {L"", 1, 0.0},
        {L".5", 1, 0.5},
        {L"7.", 1, 7.0},
        {L"12", 1, 12.0},
        {L"1e3", 0, 0.0},
        {L" 1", 0, 0.0},
        // Parts longer than nine digits cannot be read whole and are refused.
        {L"1.1234567891", 0, 0.0},
        {L"1234567890", 0, 0.0},
        {L"123456789.123456789", 1, 123456789.123456789},
    };
    for (const Case& c : cases) {
        double value = -1.0;
        EXPECT_EQ(c.result, ParseDecimalText(c.text, &value)) << c.text;
        EXPECT_DOUBLE_EQ(c.value, value) << c.text;
    }
}

TEST(TextConvertTest, FormattersKeepToTheirBuffer)
{
    wchar_t text[16];
    EXPECT_EQ(5, FormatDecimalText(2.0, text, 16, 3));
    EXPECT_STREQ(L"2.000", text);
    EXPECT_EQ(3, FormatDecimalText(2.0, text, 16, 2));
    EXPECT_STREQ(L"2.0", text);
    // Too long for the buffer: refused, the buffer holds an empty text.
    EXPECT_EQ(-1, FormatDecimalText(123456789.0, text, 8, 3));
    EXPECT_STREQ(L"", text);
    EXPECT_EQ(7, FormatWideText(text, 16, L"%ls-%d", L"ab", 1234));
    EXPECT_STREQ(L"ab-1234", text);
}

TEST(TextConvertTest, ToUpperAsciiLeavesOtherBytes)
{
    std::string text = "ab-Z9\xE9";
    // 6 is the length of the whole text, not the number of letters changed, which is 2.
    EXPECT_EQ(6, ToUpperAscii(text));
    EXPECT_EQ("AB-Z9\xE9", text);
}
