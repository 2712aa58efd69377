// The device list view: the icon a device type gets, the web-login address,
// and the row records, whose texts are cut to their fields.
#include "app/FileListViewEventImp.h"

#include <cstring>
#include <string>

#include <QTableWidget>

#include <gtest/gtest.h>

#include "DialogTestSupport.h"

namespace {

using namespace KavroTest;

// DeviceIconName picks by words found in the type string, in either case: "IPC-HFW" and "network
// ip camera" both give the camera icon. The groups are tried in a fixed order, so a type that fits
// two of them takes the earlier one. A type that fits none, the empty one included, gives an empty
// name.
TEST(FileListViewEventImp, IconByDeviceType)
{
    struct Case {
        const char* type;
        const wchar_t* icon;
    };
    const Case cases[] = {
        {"IPC-HFW", L"/icon_ipc.png"},
        {"network ip camera", L"/icon_ipc.png"},
        {"IPM-721", L"/icon_ipc.png"},
        {"hybrid nvr", L"/icon_nvr.png"},
        {"NVS-04", L"/icon_nvr.png"},
        {"NVR with IPC channels", L"/icon_ipc.png"}, // the camera group comes first
        {"dvr-0404", L"/icon_dvr.png"},
        {"sd card", L"/icon_sd.png"},
        {"encoder", L""},
        {"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(c.icon, CFileListViewEventImp::DeviceIconName(c.type));
    }
}

// An IPv6 address loses its prefix length and gains brackets, so "fe80::1/64" becomes "[fe80::1]".
// The port is written only when it is neither 0 nor 80. An empty address gives an empty URL even
// with a port set.
TEST(FileListViewEventImp, WebLoginAddress)
{
    struct Case {
        const wchar_t* address;
        int port;
        const wchar_t* url;
    };
    const Case cases[] = {
        {L"fe80::1/64", 80, L"http://[fe80::1]"},
        {L"192.168.1.64", 8080, L"http://192.168.1.64:8080"},
        {L"camera.local", 0, L"http://camera.local"},
        {L"10.0.0.2", 80, L"http://10.0.0.2"},
        {L"", 8080, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.url, CFileListViewEventImp::BuildWebLoginUrl(c.address, c.port));
}

TEST(FileListViewEventImp, RowUpdatesFindTheNameAndStayInTheirFields)
{
    appTestApp();
    CFileListViewEventImp view(nullptr);
    // The row is zeroed first so that the fields left alone read as empty strings later. push_back
    // copies it, which lets the same variable be renamed for the second row.
    DeviceRowInfo row = {};
    std::strcpy(row.szName, "cam1");
    view.GetRows().push_back(row);
    std::strcpy(row.szName, "cam2");
    view.GetRows().push_back(row);

    // Names are compared whole: "cam" begins both rows' names and still finds neither. A null name
    // counts as not found.
    EXPECT_EQ(1, view.HasRow("cam2"));
    EXPECT_EQ(0, view.HasRow("cam"));
    EXPECT_EQ(0, view.HasRow(nullptr));

    // At 200 characters the text is longer than the fields it goes to, so each setter has to cut
    // it and still leave a terminator.
    const std::string longText(200, 'x');
    view.UpdateRowTexts("cam2", "a", longText, "c");
    view.UpdateRowText("cam2", longText);
    view.SetRowLogin("cam2", longText);
    // The last argument chooses the pair: true writes the first pair of fields, false the second,
    // and neither call may disturb the other pair.
    view.SetRowTextPair("cam2", "first", "second", true);
    view.SetRowTextPair("cam2", "third", longText, false);
    view.UpdateRowText("nobody", "ignored");

    // An empty fourth text in cam1 shows that neither the calls for cam2 nor the one for the
    // unknown "nobody" wrote to the wrong row.
    const DeviceRowInfo& first = view.GetRows()[0];
    const DeviceRowInfo& second = view.GetRows()[1];
    EXPECT_STREQ("", first.szTextD);
    EXPECT_STREQ("a", second.szTextA);
    EXPECT_EQ(std::string(31, 'x'), second.szTextB);
    EXPECT_STREQ("c", second.szTextC);
    // UpdateRowText writes this fourth text, while UpdateRowTexts fills the three before it. Each
    // length checked here is the longest text its field keeps, such as 39 of the 200 characters.
    EXPECT_EQ(std::string(39, 'x'), second.szTextD);
    EXPECT_EQ(std::string(15, 'x'), second.szPassword);
    // SetRowLogin was given only a password, so the user name "admin" comes from the call itself.
    EXPECT_STREQ("admin", second.szUserName);
    EXPECT_STREQ("first", second.szPair1First);
    EXPECT_STREQ("second", second.szPair1Second);
    EXPECT_STREQ("third", second.szPair2First);
    EXPECT_EQ(std::string(15, 'x'), second.szPair2Second);
    // The field after each cut text is untouched.
    EXPECT_STREQ("cam2", second.szName);
}

TEST(FileListViewEventImp, LoginInfoDefaults)
{
    appTestApp();
    CFileListViewEventImp view(nullptr);
    // The buffers start as "x" and the port as 0, so that a value GetLoginInfo left unwritten
    // would show up as a failure.
    char address[250] = "x", user[16] = "x", password[16] = "x";
    int port = 0;
    view.GetLoginInfo(address, user, password, &port);
    EXPECT_STREQ("", address);
    EXPECT_STREQ("", user);
    EXPECT_STREQ("", password);
    EXPECT_EQ(37777, port);
    // Without an address the web login opens nothing.
    int calls = 0;
    CFileListViewEventImp::SetUrlOpener([&](const std::string&) { ++calls; });
    view.OnWebLogin();
    // The opener is static and its lambda holds a reference to the local counter, so it must be
    // taken out before the test returns.
    CFileListViewEventImp::SetUrlOpener(nullptr);
    EXPECT_EQ(0, calls);
}

TEST(FileListViewEventImp, CreatesItsViewUnderTheMainWindow)
{
    appTestApp();
    auto view = CFileListViewEventImp::CreateInstance(nullptr);
    ASSERT_NE(nullptr, view->GetView());
    ASSERT_NE(nullptr, view->GetUIWnd());
    EXPECT_EQ("FileListView", view->GetUIWnd()->windowTitle());
    EXPECT_EQ(QRect(0, 0, 1001, 51), view->GetUIWnd()->geometry());
}

TEST(FileListViewEventImp, RowsColumnsAndResize)
{
    appTestApp();
    auto view = CFileListViewEventImp::CreateInstance(nullptr);
    ASSERT_NE(nullptr, view->GetListCtrl());
    // The facade is first cast to its QWidget and then to the table, so the checks below read the
    // real Qt widget and not what the facade reports.
    auto* table = qobject_cast<QTableWidget*>(Widget(view->GetListCtrl()));
    ASSERT_NE(nullptr, table);
    ASSERT_EQ(6, table->columnCount());
    // Five of the six columns are listed; the sixth is left out because its width depends on the
    // room that remains.
    const int initial[] = {30, 150, 150, 50, 50};
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(initial[column], table->columnWidth(column)) << column;

    DeviceRowInfo row = {};
    row.nValue = 42;
    std::strcpy(row.szName, "gate");
    std::strcpy(row.szSecond, "10.0.0.9");
    std::strcpy(row.szDeviceType, "hybrid nvr");
    view->AddRow(row);
    // The same record is added twice, so the rows differ only in their number and, after the next
    // calls, in their icon.
    view->AddRow(row);
    view->SetRowDeviceIcon(row, 1);
    view->SetRowDeviceIcon(row, 2); // beyond the rows: nothing
    wchar_t text[32] = {};
    // Row index 1 shows "2" because the first column counts from one. The name, nValue and
    // szSecond follow, and the device type does not appear as text in any column.
    const wchar_t* expected[] = {L"2", L"gate", L"42", L"10.0.0.9", L"", L""};
    for (int column = 0; column < 6; ++column) {
        view->GetCellText(1, column, text, 32);
        EXPECT_STREQ(expected[column], text) << column;
    }
    ASSERT_NE(nullptr, table->item(1, 1));
    // The icon is a cell widget laid over the name column. Only row 1 was given one, so row 0 must
    // have none.
    EXPECT_NE(nullptr, table->cellWidget(1, 1));
    EXPECT_EQ(nullptr, table->cellWidget(0, 1));

    view->GetView()->MoveWindow(0, 0, 600, 400);
    view->OnSize(0, 600, 400);
    // The list stretches its last column over the rest of its width.
    const int widths[] = {50, 150, 150, 50, 50};
    // Resizing widens the number column from 30 to 50 and keeps the next four, 450 in all, before
    // the last column takes what is left.
    for (int column = 0; column < 5; ++column)
        EXPECT_EQ(widths[column], table->columnWidth(column)) << column;

    view->ClearRows();
    EXPECT_EQ(0, table->rowCount());
}

} // namespace
