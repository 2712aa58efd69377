/*
 * Shows a list with a frame behind it inside a view, and keeps device records beside it.
 * CreateInstance builds the object and then its view; the OnCreate callback makes the frame and
 * list, and OnSize lays them out. Two stores stay separate: AddRow, SetCellText and ClearRows work
 * on the list control, while HasRow, FindRow and the row setters work on m_rows, so a change to
 * one does not show in the other. The web login command builds a URL from the stored address and
 * port and hands it to a replaceable opener.
 */
#include "app/FileListViewEventImp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QWidget>

#include "app/AppUtils.h"
#include "app/LangString.h"
#include "app/MainFrameEventImp.h"
#include "app/TextConvert.h"
#include "soft_base/ZBSystem.h"
#include "ui/ZBUI.h"

namespace {

// Holds the one opener shared by all views, made on first use with the system's as its default.
// SetUrlOpener replaces it through the returned reference.
std::function<void(const std::string&)>& UrlOpener()
{
    static std::function<void(const std::string&)> opener = [](const std::string& url) {
        ZB_SOFT_BASE::CZBSystem::ShellOpen(url.c_str());
    };
    return opener;
}

// Markers tested in order against the upper-cased device type; the first group
// with a contained marker gives the icon.
struct IconGroup {
    // The array must end with a null pointer, because DeviceIconName stops only there or at a
    // match.
    const char* const* markers;
    const wchar_t* icon;
};
const char* const kCameraMarkers[] = {"IPC", "IP CAMERA", "IPM", nullptr};
const char* const kNetworkRecorderMarkers[] = {"NVR", "NVS", nullptr};
const char* const kDigitalRecorderMarkers[] = {"DVR", nullptr};
const char* const kCardMarkers[] = {"SD", nullptr};
// The order decides when a type holds markers of two groups: "NVR-SD" contains both "NVR" and "SD"
// and gets the icon_nvr.png icon, because that group stands before the card group.
const IconGroup kIconGroups[] = {
    {kCameraMarkers, L"/icon_ipc.png"},
    {kNetworkRecorderMarkers, L"/icon_nvr.png"},
    {kDigitalRecorderMarkers, L"/icon_dvr.png"},
    {kCardMarkers, L"/icon_sd.png"},
};

ImageButtonStyle ButtonImages(const wchar_t* szNormal, const wchar_t* szHover,
                              const wchar_t* szPressed, const wchar_t* szDisabled)
{
    ImageButtonStyle style;
    style.strNormalImage = szNormal;
    style.strHoverImage = szHover;
    style.strPressedImage = szPressed;
    style.strDisabledImage = szDisabled;
    return style;
}

// N is deduced from the array itself, so the bound follows the field when its size changes, and a
// plain pointer does not compile here. The text is passed as a C string and so ends at its first
// NUL.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text)
{
    CopyStringA(field, N, text.c_str());
}

} // namespace

ZB_BEGIN_MESSAGE_MAP(CFileListViewEventImp)
ZB_ON_COMMAND(CFileListViewEventImp::kWebLoginId, &CFileListViewEventImp::OnWebLogin)
ZB_ON_COMMAND(CFileListViewEventImp::kUnusedCommandId, &CFileListViewEventImp::OnUnusedCommand)
ZB_END_MESSAGE_MAP()

std::shared_ptr<CFileListViewEventImp>
CFileListViewEventImp::CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
{
    auto pView = std::make_shared<CFileListViewEventImp>(pMainFrame);
    // The view is made after the constructor has finished, so its callbacks meet a complete
    // object.
    pView->CreateView();
    return pView;
}

// The empty parentheses zero the three character arrays, so they read as empty strings until they
// are filled; with an empty address OnWebLogin does nothing.
CFileListViewEventImp::CFileListViewEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
    : m_pView(nullptr), m_pMainFrame(pMainFrame), m_pFrame(nullptr), m_pList(nullptr),
      m_szDeviceAddress(), m_szUserName(), m_szPassword(), m_nDevicePort(37777), m_nHttpPort(80)
{
}

CFileListViewEventImp::~CFileListViewEventImp()
{
    // The view calls back into this object until it goes, so it goes first
    // when its parent has not already taken it.
    if (QWidget* pWnd = GetUIWnd())
        delete pWnd;
    DestroyZBView(m_pView);
    m_pView = nullptr;
}

void CFileListViewEventImp::CreateView()
{
    QWidget* pParent = nullptr;
    // The main window is held weakly, so this view does not keep it alive; once it is gone the
    // view is created without a parent.
    if (std::shared_ptr<CMainFrameEventImp> pMain = m_pMainFrame.lock())
        pParent = pMain->GetUIWnd();
    m_pView = CreateZBView(this);
    if (!m_pView)
        return;
    m_pView->SetBackground(L"bg_monitor.png");
    const RECT rect = {0, 0, 1000, 50};
    m_pView->Create(nullptr, L"FileListView", 0x50000000, rect, pParent, kViewId);
}

int CFileListViewEventImp::OnCreate()
{
    QWidget* pWnd = GetUIWnd();
    RECT list = {0, 0, 994, 502};
    list.left += 15;
    list.right += 15;
    list.top += 10;
    list.bottom += 10;
    // The list starts at 15,10,1009,512 and the frame at 14,9,1008,513. These are only starting
    // places, which OnSize replaces.
    const RECT frame = {list.left - 1, list.top - 1, list.right - 1, list.bottom + 1};

    m_pFrame = CreateZBView(nullptr);
    if (m_pFrame) {
        m_pFrame->Create(L"", L"", 0x10000000, frame, pWnd, 0);
        m_pFrame->SetBackground(L"setbg.png");
    }
    m_pList = CreateZBListCtrl(this);
    if (m_pList) {
        m_pList->SetObjectName(L"ALL");
        m_pList->Create(0x10000000, list, pWnd, kListId, false);
        m_pList->SetHeaderSortEnable(1);
        // FillSkin and InsertColumns use m_pList without a check, so they may run only once the
        // list exists.
        FillSkin();
        InsertColumns();
    }
    return 1;
}

void CFileListViewEventImp::FillSkin()
{
    // This table and kModes are parallel: entry i of each goes to strRect and strMode number i +
    // 1, so the first pair is "0,0,1,27" with "stretch". Moving an entry in one table needs the
    // same move in the other.
    static const wchar_t* const kRects[20] = {
        L"0,0,1,27",   L"2,0,2,27",   L"0,34,14,13",  L"14,34,1,13", L"15,34,1,13",
        L"16,34,1,13", L"17,34,1,13", L"18,34,1,13",  L"19,34,1,13", L"20,34,14,13",
        L"34,0,13,14", L"34,14,13,1", L"34,15,13,1",  L"34,16,13,1", L"34,17,13,1",
        L"34,18,13,1", L"34,19,13,1", L"34,20,13,14", L"5,0,13,27",  L"34,34,13,13"};
    static const wchar_t* const kModes[20] = {L"stretch", L"tile", L"tile",    L"tile", L"stretch",
                                              L"tile",    L"tile", L"stretch", L"tile", L"tile",
                                              L"tile",    L"tile", L"stretch", L"tile", L"tile",
                                              L"stretch", L"tile", L"tile",    L"tile", L"tile"};
    ListCtrlStyle style;
    style.strImage = L"ListCtrlnew.png";
    // The style has separate numbered members instead of arrays; these pointer tables let one loop
    // fill them all.
    std::wstring* rects[20] = {
        &style.strRect1,  &style.strRect2,  &style.strRect3,  &style.strRect4,  &style.strRect5,
        &style.strRect6,  &style.strRect7,  &style.strRect8,  &style.strRect9,  &style.strRect10,
        &style.strRect11, &style.strRect12, &style.strRect13, &style.strRect14, &style.strRect15,
        &style.strRect16, &style.strRect17, &style.strRect18, &style.strRect19, &style.strRect20};
    std::wstring* modes[20] = {
        &style.strMode1,  &style.strMode2,  &style.strMode3,  &style.strMode4,  &style.strMode5,
        &style.strMode6,  &style.strMode7,  &style.strMode8,  &style.strMode9,  &style.strMode10,
        &style.strMode11, &style.strMode12, &style.strMode13, &style.strMode14, &style.strMode15,
        &style.strMode16, &style.strMode17, &style.strMode18, &style.strMode19, &style.strMode20};
    for (int i = 0; i < 20; ++i) {
        *rects[i] = kRects[i];
        *modes[i] = kModes[i];
    }
    style.strEvenRowColor = L"DBDDE1";
    style.strOddRowColor = L"C5CAD3";
    style.strColor3 = L"6EAFF7";
    style.strColor4 = L"FAB400";
    style.strColor5 = L"FEFEFE";
    style.nSpare1 = 13;
    style.nSpare2 = 13;
    style.nHeaderHeight = 27;
    style.nRowHeight = 27;
    m_pList->SetSkin(&style);
}

void CFileListViewEventImp::InsertColumns()
{
    struct Column {
        const wchar_t* key;
        int width;
    };
    // The texts are lookup keys for GetLangString, so editing one here also changes which
    // translation is asked for. Their order fixes the column numbers 0 to 5 that AddRow and OnSize
    // use.
    static const Column kColumns[] = {
        {L"状态", 30},     {L"文件名称", 150}, {L"转码进度", 150},
        {L"输出格式", 50}, {L"输出大小", 50},  {L"输出目录", 70},
    };
    const int nColumns = static_cast<int>(sizeof kColumns / sizeof kColumns[0]);
    // All columns first: inserting a column spreads the widths evenly again.
    for (int i = 0; i < nColumns; ++i)
        m_pList->InsertColumn(i, GetLangString(kColumns[i].key), 0, -1, -1);
    for (int i = 0; i < nColumns; ++i)
        m_pList->SetColumnWidth(i, kColumns[i].width);
}

// Column 0 keeps 50 pixels and the others take multiples of a sixth of the width. At a width of
// 1200 the unit is 200 and the columns get 50, 300, 300, 100, 100 and 140, which is 990 together,
// so part of the width stays free.
void CFileListViewEventImp::OnSize(unsigned int, int nWidth, int nHeight)
{
    // A size that arrives before both children exist is ignored.
    if (!m_pFrame || !m_pList)
        return;
    m_pFrame->MoveWindow(0, 0, nWidth, nHeight);
    // The list starts one pixel in and ends one pixel short of the bottom, so the frame behind it
    // shows as a line on the left and bottom edges.
    m_pList->MoveWindow(1, 0, nWidth, nHeight - 1);
    const int nUnit = nWidth / 6;
    m_pList->SetColumnWidth(0, 50);
    m_pList->SetColumnWidth(1, static_cast<int>(nUnit * 1.5));
    m_pList->SetColumnWidth(2, static_cast<int>(nUnit * 1.5));
    m_pList->SetColumnWidth(3, static_cast<int>(nUnit * 0.5));
    m_pList->SetColumnWidth(4, static_cast<int>(nUnit * 0.5));
    m_pList->SetColumnWidth(5, static_cast<int>(nUnit * 0.7));
}

void CFileListViewEventImp::AddRow(const DeviceRowInfo& row)
{
    if (!m_pList)
        return;
    // The count before the insertion is the new row's index: with three rows present the new one
    // gets index 3 and shows 4 in its first column.
    const int n = m_pList->GetItemCount();
    m_pList->InsertItem(n, L"");
    SetListItemInt(m_pList, n, 0, n + 1);
    SetListItemTextA(m_pList, n, 1, row.szName);
    SetListItemInt(m_pList, n, 2, row.nValue);
    SetListItemTextA(m_pList, n, 3, row.szSecond);
    SetListItemTextW(m_pList, n, 4, L"");
    SetListItemTextW(m_pList, n, 5, L"");
}

// Matches markers anywhere in the text and regardless of ASCII case: "my-dvr" becomes "MY-DVR" and
// gives the icon_dvr.png icon. A null type counts as empty, and a type without a marker gives an
// empty name. The work buffer has the size of the record's own type field.
std::wstring CFileListViewEventImp::DeviceIconName(const char* szDeviceType)
{
    char type[sizeof(DeviceRowInfo::szDeviceType)];
    CopyStringA(type, sizeof type, szDeviceType ? szDeviceType : "");
    std::string upper(type);
    ToUpperAscii(upper);
    for (const IconGroup& group : kIconGroups)
        for (const char* const* marker = group.markers; *marker; ++marker)
            if (upper.find(*marker) != std::string::npos)
                return group.icon;
    return std::wstring();
}

void CFileListViewEventImp::SetRowDeviceIcon(const DeviceRowInfo& row, int nRow)
{
    if (!m_pList || nRow < 0 || nRow >= m_pList->GetItemCount())
        return;
    const std::wstring icon = DeviceIconName(row.szDeviceType);
    // With no matching marker the icon call is skipped, so an icon set on this row earlier is not
    // cleared here.
    if (!icon.empty())
        m_pList->SetItemIcon(nRow, 1, GetSkinFilePath(icon.c_str()).c_str());
    const ImageButtonStyle set = ButtonImages(L"icon_set.png", L"icon_set_hover.png",
                                              L"icon_set_press.png", L"icon_set_disabled.png");
    const ImageButtonStyle web =
        ButtonImages(L"icon_weblogin.png", L"icon_weblogin_hover.png", L"icon_weblogin_press.png",
                     L"icon_weblogin_disabled.png");
    std::wstring newTask = GetLangString(L"New Task");
    std::wstring webLogin = GetLangString(L"Web Login");
    // The first two places get the same text and images; only the third is the web login.
    m_pList->SetItemWidget(nRow, 1, newTask.c_str(), newTask.c_str(), webLogin.c_str(), set, set,
                           web);
}

// Only the control is emptied: the records in m_rows stay, and HasRow still finds them.
void CFileListViewEventImp::ClearRows()
{
    if (!m_pList)
        return;
    m_pList->DeleteAllItems();
    m_pList->SetSortIndicatorShown(0);
}

void CFileListViewEventImp::EnableList(int bEnable)
{
    if (m_pList)
        m_pList->EnableWindow(bEnable);
}

void CFileListViewEventImp::SetCellText(int nRow, int nColumn, const wchar_t* szText)
{
    SetListItemTextW(m_pList, nRow, nColumn, szText);
}

int CFileListViewEventImp::GetCellText(int nRow, int nColumn, wchar_t* pBuffer, int nSize)
{
    if (!pBuffer || nSize <= 0)
        return 0;
    // The list copies the text without a terminator: room is kept for one.
    std::fill(pBuffer, pBuffer + nSize, L'\0');
    // With nSize 10 the list may write nine characters, and the tenth stays the zero filled in
    // above.
    return GetListItemTextW(m_pList, nRow, nColumn, pBuffer, nSize - 1);
}

// Any pointer may be null to skip that value. The buffer sizes are fixed here, not passed in, so
// the caller must give at least 250 bytes for the address and 16 each for the user and password.
void CFileListViewEventImp::GetLoginInfo(char* pAddress, char* pUser, char* pPassword,
                                         int* pPort) const
{
    if (pAddress)
        CopyStringA(pAddress, 250, m_szDeviceAddress);
    if (pUser)
        CopyStringA(pUser, 16, m_szUserName);
    if (pPassword)
        CopyStringA(pPassword, 16, m_szPassword);
    if (pPort)
        *pPort = m_nDevicePort;
}

// The name must match exactly, case included; a null name matches nothing.
int CFileListViewEventImp::HasRow(const char* szName) const
{
    if (!szName)
        return 0;
    for (const DeviceRowInfo& row : m_rows)
        if (std::strcmp(row.szName, szName) == 0)
            return 1;
    return 0;
}

// Returns the first record with the name, so with duplicates the later ones are not reached by the
// setters below. The pointer leads into m_rows and should not be kept while that container
// changes.
DeviceRowInfo* CFileListViewEventImp::FindRow(const std::string& strName)
{
    for (DeviceRowInfo& row : m_rows)
        if (strName == row.szName)
            return &row;
    return nullptr;
}

// An unknown name is silently ignored. The cells on screen do not follow; they need SetCellText.
void CFileListViewEventImp::UpdateRowTexts(const std::string& strName, const std::string& strA,
                                           const std::string& strB, const std::string& strC)
{
    if (DeviceRowInfo* row = FindRow(strName)) {
        CopyField(row->szTextA, strA);
        CopyField(row->szTextB, strB);
        CopyField(row->szTextC, strC);
    }
}

void CFileListViewEventImp::UpdateRowText(const std::string& strName, const std::string& strD)
{
    if (DeviceRowInfo* row = FindRow(strName))
        CopyField(row->szTextD, strD);
}

void CFileListViewEventImp::SetRowLogin(const std::string& strName, const std::string& strPassword)
{
    if (DeviceRowInfo* row = FindRow(strName)) {
        CopyField(row->szPassword, strPassword);
        CopyField(row->szUserName, "admin");
    }
}

// Writes one of the record's two pairs and leaves the other as it was.
void CFileListViewEventImp::SetRowTextPair(const std::string& strName, const std::string& strFirst,
                                           const std::string& strSecond, bool bFirstPair)
{
    DeviceRowInfo* row = FindRow(strName);
    if (!row)
        return;
    if (bFirstPair) {
        CopyField(row->szPair1Second, strSecond);
        CopyField(row->szPair1First, strFirst);
        std::fprintf(stderr, "2----%s\n", row->szPair1Second);
    } else {
        CopyField(row->szPair2Second, strSecond);
        CopyField(row->szPair2First, strFirst);
    }
}

// An address holding a slash is cut at the slash and put in square brackets, the form URLs need
// for IPv6, so that its colons are not read as the start of a port. An empty or null address gives
// an empty URL, which the caller takes as nothing to open.
std::wstring CFileListViewEventImp::BuildWebLoginUrl(const wchar_t* szAddress, int nHttpPort)
{
    const std::wstring address = szAddress ? szAddress : L"";
    if (address.empty())
        return std::wstring();
    std::wstring url;
    const size_t slash = address.find(L'/');
    if (slash != std::wstring::npos)
        url = L"http://[" + address.substr(0, slash) + L"]";
    else
        url = L"http://" + address;
    // Port 80 is what http uses by default and 0 counts as not set, so neither is written; 8080
    // adds ":8080" after the host or closing bracket.
    if (nHttpPort != 0 && nHttpPort != 80)
        url += L":" + std::to_wstring(nHttpPort);
    return url;
}

void CFileListViewEventImp::SetUrlOpener(std::function<void(const std::string&)> opener)
{
    UrlOpener() = std::move(opener);
}

void CFileListViewEventImp::OnWebLogin()
{
    wchar_t address[250] = {};
    NarrowToWide(m_szDeviceAddress, address, 250, 0);
    const std::wstring url = BuildWebLoginUrl(address, m_nHttpPort);
    if (url.empty())
        return;
    // Code page 65001 is UTF-8, the encoding the opener receives.
    CWideToNarrow narrow(url.c_str(), 65001);
    // A failed conversion or an empty opener ends the command without any action; calling an empty
    // std::function would throw.
    if (narrow.Get() && UrlOpener())
        UrlOpener()(narrow.Get());
}
