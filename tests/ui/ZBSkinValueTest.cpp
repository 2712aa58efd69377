// Skin texts to rectangles, colours and sizes, text conversion with its
// truncation, and the skin folder join.
#include "ui/ZBSkinValue.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks the functions that turn skin texts into rectangles, colours and sizes, and those that
// convert text between encodings. The parsing tests walk tables of input and expected result, and
// pass the text in wide and narrow form so that the two overloads cannot drift apart. Malformed
// input is part of the tables: it yields zeros or black and no error. The tests need no
// application object.
struct RectCase {
    const wchar_t* text;
    RECT expected;
};

} // namespace

TEST(ZBSkinValue, TextToRectAndQRect)
{
    // The last two numbers are a width and a height added to the first two, so 138,0,10,30 ends at
    // 148, 30. Reading stops at the first thing that does not fit and the remaining numbers count
    // as 0, which is why 7;8;9;10 keeps just the 7. Spaces and a sign may precede a number: 1 + 3
    // = 4 and -2 + 4 = 2. Negative sizes are not clamped.
    const std::vector<RectCase> cases = {
        {L"138,0,10,30", {138, 0, 148, 30}},
        {L"10,20", {10, 20, 10, 20}},
        {L"7;8;9;10", {7, 0, 7, 0}},
        {L"", {0, 0, 0, 0}},
        {L" 1, -2,+3, 4", {1, -2, 4, 2}},
        {L"1 ,2,3,4", {1, 0, 1, 0}}, // a separator must follow the number at once
        {L"0,0,-1,-1", {0, 0, -1, -1}},
        {L"x,1,2,3", {0, 0, 0, 0}},
        {L"99999999999,0,1,1", {INT_MAX, 0, INT_MIN, 1}}, // saturates, the sum wraps
    };
    for (const auto& c : cases) {
        RECT r = TextToRect(c.text);
        // Copying character by character is enough because the texts in the table are plain ASCII.
        std::string what(c.text, c.text + wcslen(c.text));
        EXPECT_EQ(r.left, c.expected.left) << what;
        EXPECT_EQ(r.top, c.expected.top) << what;
        EXPECT_EQ(r.right, c.expected.right) << what;
        EXPECT_EQ(r.bottom, c.expected.bottom) << what;
        RECT n = TextToRect(what.c_str());
        EXPECT_EQ(std::memcmp(&n, &r, sizeof r), 0) << "narrow twin reads the same: " << what;
    }
    EXPECT_EQ(TextToRect(static_cast<const wchar_t*>(nullptr)).right, 0);

    QRect q = TextToQRect(L"138,0,10,30");
    EXPECT_EQ(q.x(), 138);
    EXPECT_EQ(q.y(), 0);
    EXPECT_EQ(q.width(), 10);
    EXPECT_EQ(q.height(), 30);
    // QRect counts its last pixel as inside, so right() is 138 + 10 - 1 = 147, while the RECT for
    // the same text holds 148.
    EXPECT_EQ(q.right(), 147);
    EXPECT_EQ(q.bottom(), 29);
    EXPECT_EQ(TextToQRect("138,0,10,30"), q);
    EXPECT_EQ(TextToQRect(L""), QRect(0, 0, 0, 0));
}

TEST(ZBSkinValue, RectAndQRectRoundTrip)
{
    // Here the RECT is inclusive: 0 to 100 covers 101 pixels. The way back subtracts that one
    // again.
    QRect q = RectToQRect(RECT{0, 0, 100, 50});
    EXPECT_EQ(q.width(), 101);
    EXPECT_EQ(q.height(), 51);
    RECT back = QRectToRect(q);
    EXPECT_EQ(back.left, 0);
    EXPECT_EQ(back.top, 0);
    EXPECT_EQ(back.right, 100);
    EXPECT_EQ(back.bottom, 50);
}

TEST(ZBSkinValue, Colours)
{
    struct Case {
        const wchar_t* text;
        QColor expected;
    };
    // Six characters are read as three pairs; texts of three or seven characters give black as a
    // whole. A bad pair spoils its own channel alone: GG reads as 0, 1G stops after the 1, and -1
    // ends up as 0 while the ff after it still counts.
    const std::vector<Case> cases = {
        {L"999999", QColor(153, 153, 153, 255)},
        {L"f6f7fa", QColor(0xf6, 0xf7, 0xfa, 255)},
        {L"F6F7FA", QColor(0xf6, 0xf7, 0xfa, 255)},
        {L"#999999", QColor(0, 0, 0, 255)},
        {L"999", QColor(0, 0, 0, 255)},
        {L"", QColor(0, 0, 0, 255)},
        {L"GG8000", QColor(0, 0x80, 0, 255)},
        {L"1G8000", QColor(1, 0x80, 0, 255)},
        {L"-1ff00", QColor(0, 0xff, 0, 255)},
    };
    for (const auto& c : cases) {
        std::string what(c.text, c.text + wcslen(c.text));
        EXPECT_EQ(HexTextToQColor(c.text), c.expected) << what;
        EXPECT_EQ(HexTextToQColor(what.c_str()), c.expected) << "narrow: " << what;
    }
    // Red is in the lowest byte, 0x12. The top byte, 0x78, is dropped and the colour is opaque.
    EXPECT_EQ(ColorRefToQColor(0x78563412u), QColor(0x12, 0x34, 0x56, 255));
}

TEST(ZBSkinValue, Sizes)
{
    struct Case {
        const wchar_t* text;
        QSize expected;
    };
    // The text must split into exactly two parts, so a trailing comma, which makes a third, gives
    // 0 by 0. Unlike in a rectangle, spaces before the comma are accepted, and an unreadable part
    // becomes 0 without affecting the other.
    const std::vector<Case> cases = {
        {L"320,240", QSize(320, 240)},
        {L" 320 , 240 ", QSize(320, 240)},
        {L"320,240,", QSize(0, 0)},
        {L"320", QSize(0, 0)},
        {L"", QSize(0, 0)},
        {L"abc,240", QSize(0, 240)},
    };
    for (const auto& c : cases) {
        std::string what(c.text, c.text + wcslen(c.text));
        EXPECT_EQ(TextToQSize(c.text), c.expected) << what;
        EXPECT_EQ(TextToQSize(what.c_str()), c.expected) << "narrow: " << what;
    }
}

TEST(ZBSkinValue, Utf8ToLocal8BitCutsToTheBuffer)
{
    char out[256];
    std::string long300(300, 'a');
    // Filled with a visible letter, so the terminating zero found below must have been written by
    // the call.
    std::memset(out, 'x', sizeof out);
    Utf8ToLocal8Bit(long300.c_str(), out, sizeof out);
    EXPECT_EQ(std::strlen(out), 255u);
    EXPECT_EQ(std::string(out), std::string(255, 'a'));

    // A two-byte character that would straddle the limit is left out whole.
    std::string straddle = std::string(254, 'a') + "\xC3\xA9";
    // The 254 letters leave one of the 255 usable bytes, and the character needs two.
    Utf8ToLocal8Bit(straddle.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(254, 'a'));

    char small[4];
    // The literal is split because a b directly after \xAD would be read as another hex digit.
    // Three bytes and the zero fill the buffer, so the b is dropped. Getting the same bytes back
    // assumes a UTF-8 locale.
    Utf8ToLocal8Bit("\xE4\xB8\xAD"
                    "b",
                    small, sizeof small); // three-byte character, then b
    EXPECT_STREQ(small, "\xE4\xB8\xAD");

    char one[1] = {'x'};
    // With room for one byte, the zero is written and no text.
    Utf8ToLocal8Bit("abc", one, sizeof one);
    EXPECT_EQ(one[0], '\0');
    char untouched[2] = {'x', 'y'};
    Utf8ToLocal8Bit("abc", untouched, 0);
    EXPECT_EQ(untouched[0], 'x') << "capacity 0 writes nothing";
    Utf8ToLocal8Bit(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST(ZBSkinValue, TextConversionAndSkinFolder)
{
    EXPECT_EQ(Utf8ToQString("\xE4\xB8\xAD\xE6\x96\x87"), QString::fromWCharArray(L"\u4e2d\u6587"));
    EXPECT_TRUE(Utf8ToQString(nullptr).isEmpty());
    // The last character lies outside the basic plane and takes two units in a QString, so this
    // also covers surrogate pairs.
    EXPECT_EQ(WideToQString(L"caf\u00e9 \U0001F600"),
              QString::fromWCharArray(L"caf\u00e9 \U0001F600"));
    EXPECT_EQ(QStringToWide(QStringLiteral("a\u00e9")), std::wstring(L"a\u00e9"));

    // Folder and name are simply joined, so the caller has to supply the final separator.
    SetSkinDirectory(L"/opt/app/Skin/");
    EXPECT_EQ(SkinImagePath(L"close-normal.png"), QStringLiteral("/opt/app/Skin/close-normal.png"));
    SetSkinDirectory(L"/opt/app");
    EXPECT_EQ(SkinImagePath(L"x.png"), QStringLiteral("/opt/appx.png")) << "nothing is inserted";
}
