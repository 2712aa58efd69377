// Control text setters over the UI library's facades: conversions, the length
// limits and null controls.
#include <string>

#include <gtest/gtest.h>

#include "app/AppUtils.h"
#include "ui/ZBEditCtrl.h"
#include "ui/ZBListCtrl.h"
#include "ui/ZBStatic.h"

namespace {

// Keeps the last text it was handed, so a test can see what a setter passed on, and also that a
// refused call left the earlier text in place.
class TextStatic : public CZBStatic {
public:
    void SetStaticText(const wchar_t* szText) override
    {
        text = szText;
        ++calls;
    }
    std::wstring text;
    int calls = 0;
};

class TextEdit : public CZBEditCtrl {
public:
    TextEdit() : CZBEditCtrl(nullptr) {}
    void SetWindowTextW(const wchar_t* szText) override { text = szText; }
    std::wstring text;
};

class TextList : public CZBListCtrl {
public:
    TextList() : CZBListCtrl(nullptr) {}
    int SetItemText(int row, int column, const wchar_t* szText) override
    {
        // Puts cell and text into one string, so a single comparison checks all three: row 2,
        // column 1 and "name.jqv" give "2,1:name.jqv".
        last = std::to_wstring(row) + L"," + std::to_wstring(column) + L":" + szText;
        return 1;
    }
    int GetItemText(int, int, wchar_t* pBuffer, int nSize) const override
    {
        // Two characters and the terminator need three elements; a smaller buffer is left
        // untouched, though the length returned is still 2.
        if (nSize > 2) {
            pBuffer[0] = L'o';
            pBuffer[1] = L'k';
            pBuffer[2] = 0;
        }
        return 2;
    }
    std::wstring last;
};

} // namespace

TEST(ControlTextTest, StaticAndEditTexts)
{
    TextStatic label;
    // The bytes C3 A9 are one UTF-8 character, so seven bytes must arrive as six wide characters.
    SetCtrlTextA(&label, "Vid\xC3\xA9o");
    EXPECT_EQ(L"Vid\u00e9o", label.text);
    SetCtrlTextInt(&label, -42);
    EXPECT_EQ(L"-42", label.text);
    // Over 250 bytes: nothing changes.
    SetCtrlTextA(&label, std::string(251, 'a').c_str());
    // The -42 left by the call before is what shows the 251-byte text was dropped, so the order of
    // these calls matters.
    EXPECT_EQ(L"-42", label.text);
    SetCtrlTextA(&label, std::string(250, 'a').c_str());
    EXPECT_EQ(250u, label.text.size());

    TextEdit edit;
    SetCtrlTextA(&edit, "abc");
    EXPECT_EQ(L"abc", edit.text);
    SetCtrlTextInt(&edit, 7);
    EXPECT_EQ(L"7", edit.text);

    // A bare nullptr would not say which control type is meant, hence the casts. These calls pass
    // by returning without a crash.
    SetCtrlTextA(static_cast<CZBStatic*>(nullptr), "x");
    SetCtrlTextInt(static_cast<CZBEditCtrl*>(nullptr), 1);
}

TEST(ControlTextTest, ListCells)
{
    TextList list;
    SetListItemTextA(&list, 2, 1, "name.jqv");
    EXPECT_EQ(L"2,1:name.jqv", list.last);
    SetListItemInt(&list, 0, 3, 99);
    EXPECT_EQ(L"0,3:99", list.last);
    SetListItemTextW(&list, 1, 0, L"\u72b6\u6001");
    EXPECT_EQ(L"1,0:\u72b6\u6001", list.last);
    // A long text (a 255-byte file name) is set whole: never cut, never blank.
    SetListItemTextA(&list, 0, 0, std::string(300, 'z').c_str());
    EXPECT_EQ(L"0,0:" + std::wstring(300, L'z'), list.last);

    wchar_t buffer[8] = {};
    EXPECT_EQ(2, GetListItemTextW(&list, 0, 0, buffer, 8));
    EXPECT_STREQ(L"ok", buffer);
    // 0 differs from the 2 that the fake list reports, so the two results can't be confused.
    EXPECT_EQ(0, GetListItemTextW(nullptr, 0, 0, buffer, 8));
    SetListItemTextA(nullptr, 0, 0, "x");
}
