/*
 * Builds the converter's main window and keeps its task list in step with the convert manager.
 * Create makes the frame, registers it with the manager, builds the window and then starts the
 * manager; OnInitDialog adds the companion windows, buttons, list and status line. AddTask makes a
 * row for a new task before handing the task over, and state and progress come back through
 * ChangeUIState1 and SetPos. Both find the row through m_taskRows, a map from task to row that
 * must follow each insertion and removal in the list. The status line shares its width between the
 * count of completed tasks and the latest note.
 */
#include "app/MainFrameEventImp.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QUrl>
#include <QWidget>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/AboutDlgEventImp.h"
#include "app/AppUtils.h"
#include "app/ConfigEventImp.h"
#include "app/ConfigRegistry.h"
#include "app/CarriageReason.h"
#include "app/ConvertManager.h"
#include "app/LangString.h"
#include "app/NewTasksEventImp.h"
#include "app/ProgramPlace.h"
#include "app/TextConvert.h"
#include "app/ToolBarEventImp.h"

namespace {

// The English text is itself the lookup key, so changing a character here loses its entry in the
// language file. The number is appended straight after the colon.
const wchar_t kCountKey[] = L"A complete task may not be successful, which shall be played for "
                            L"verification. Complete task number:";

// The state icon of the task list, or null for a state without one.
const wchar_t* StateIcon(int nState)
{
    // UpdateTaskState puts the skin folder before these names, and on null returns before it
    // touches any icon or button.
    switch (nState) {
    case ConvertFile::kWaiting:
        return L"wait.png";
    case ConvertFile::kPaused:
        return L"pause.png";
    case ConvertFile::kFinished:
        return L"finish.png";
    case ConvertFile::kConverting:
        return L"transcoding.png";
    case ConvertFile::kFailed:
        return L"error.png";
    default:
        return nullptr;
    }
}

// Derives the four state images from one prefix: "add" gives add_n.png, add_h.png, add_p.png and
// add_d.png.
ImageButtonStyle ButtonImages(const wchar_t* szPrefix)
{
    ImageButtonStyle style;
    std::wstring prefix(szPrefix);
    style.strNormalImage = prefix + L"_n.png";
    style.strHoverImage = prefix + L"_h.png";
    style.strPressedImage = prefix + L"_p.png";
    style.strDisabledImage = prefix + L"_d.png";
    return style;
}

} // namespace

// Binds control ids to handlers. A button reaches its handler only if CreateButtons creates it
// with the id listed here. A click in the task list ends in RefreshButtons, which fits the buttons
// to the first selected row.
ZB_BEGIN_MESSAGE_MAP(CMainFrameEventImp)
ZB_ON_NOTIFY(2, CMainFrameEventImp::kIdTaskList, &CMainFrameEventImp::OnTaskListClick)
ZB_ON_COMMAND(CMainFrameEventImp::kIdNewTask, &CMainFrameEventImp::OnNewTask)
ZB_ON_COMMAND(CMainFrameEventImp::kIdStart, &CMainFrameEventImp::OnStart)
ZB_ON_COMMAND(CMainFrameEventImp::kIdPause, &CMainFrameEventImp::OnPause)
ZB_ON_COMMAND(CMainFrameEventImp::kIdDelete, &CMainFrameEventImp::OnDelete)
ZB_ON_COMMAND(CMainFrameEventImp::kIdDirectory, &CMainFrameEventImp::OnDirectory)
ZB_END_MESSAGE_MAP()

std::shared_ptr<CMainFrameEventImp> CMainFrameEventImp::Create()
{
    // The frame must be owned by a shared_ptr before the window is built, because OnInitDialog
    // calls shared_from_this. The manager starts last, so that tasks are not run before there is a
    // window to report to.
    auto pFrame = std::make_shared<CMainFrameEventImp>();
    pFrame->m_pManager->SetMainFrame(pFrame);
    pFrame->BuildWindow();
    pFrame->m_pManager->Start();
    return pFrame;
}

// m_naming is built from *m_pManager, and members are initialised in declaration order, so
// m_pManager has to stay declared before m_naming in the class.
CMainFrameEventImp::CMainFrameEventImp()
    : m_pManager(ConvertManager::Instance()), m_naming(*m_pManager), m_pMainDialog(nullptr),
      m_nIgnoreSize(0), m_pTaskList(nullptr), m_pBtnNewTask(nullptr), m_pBtnStart(nullptr),
      m_pBtnPause(nullptr), m_pBtnDelete(nullptr), m_pBtnDirectory(nullptr), m_pCountText(nullptr),
      m_nCompleteCount(0), m_bClosed(false)
{
}

CMainFrameEventImp::~CMainFrameEventImp()
{
    // The companion windows go first: they are children of the main window.
    m_pToolBar.reset();
    m_pAboutDlg.reset();
    m_pConfigDlg.reset();
    m_pNewTasksDlg.reset();
    if (m_pMainDialog)
        DestroyZBMainWindow(m_pMainDialog);
}

void CMainFrameEventImp::BuildWindow()
{
    DialogStyle style;
    style.strFrameImage = L"FrameMain.png";
    style.strBackImage = L"bgColorMain.png.png";
    style.strBackMode = L"tile";
    style.strBackColor = L"000000";
    style.strTopLeftRect = L"0,0,10,1";
    style.strTopLeftMode = L"tile";
    style.strTopRect = L"30,0,1,1";
    style.strTopMode = L"stretch";
    style.strTopRightRect = L"138,0,10,1";
    style.strLeftTopRect = L"0,65,1,1";
    style.strLeftMidRect = L"0,65,1,1";
    style.strLeftBottomRect = L"0,65,1,1";
    style.strBottomLeftRect = L"0,139,10,1";
    style.strBottomRect = L"10,139,30,1";
    style.strBottomRightRect = L"138,139,10,1";
    style.strRightBottomRect = L"147,65,1,1";
    style.strRightMidRect = L"147,65,1,1";
    style.strRightTopRect = L"147,65,1,1";
    style.strFontName = L"Tahoma";
    style.strFontSize = L"11";
    style.strTitleColor = L"333333";
    style.strSubColor = L"999999";
    style.strTitleAlign = L"left";
    style.strTitleRect = L"0,0,1000,60";
    style.bSpare = false;
    style.strWindowSize = L"1000,700";

    // The frame passes itself as the event object of the window. Everything below works through
    // the returned pointer, so a null ends the build here.
    m_pMainDialog = CreateZBMainWindow(this, nullptr);
    if (!m_pMainDialog)
        return;
    m_pMainDialog->SetSkin(&style);
    m_pMainDialog->Create(L"", nullptr);
    m_pMainDialog->ModifyDlgStyleEx(0, 0x10, 0x10);
    m_pMainDialog->SetWindowTextW(GetLangString(L"ProductName"));
    m_pMainDialog->SetDlgIcon(L"logo.png");
    m_pMainDialog->MoveWindow(0, 0, 1000, 730);
    m_pMainDialog->CenterWindow(nullptr);
    m_pMainDialog->ShowWindow(1);
}

int CMainFrameEventImp::OnInitDialog(int nFromCreate)
{
    // Only the call with 1 builds the contents; any other call returns at once, so the child
    // windows are not created a second time.
    if (nFromCreate != 1)
        return 1;
    std::shared_ptr<CMainFrameEventImp> pSelf = shared_from_this();
    m_pToolBar = CToolBarEventImp::CreateInstance(pSelf);
    m_pAboutDlg = CAboutDlgEventImp::CreateInstance(pSelf);
    m_pNewTasksDlg = CNewTasksEventImp::CreateInstance(pSelf);
    m_pConfigDlg = CConfigEventImp::CreateInstance(pSelf);
    CreateButtons();
    CreateTaskList();
    CreateCountText();
    // Comes last because it needs both the buttons and the list. The new list has no selection, so
    // Start, Pause and Delete are turned off here, including the Delete button that CreateButtons
    // has just enabled.
    RefreshButtons();
    return 1;
}

void CMainFrameEventImp::CreateButtons()
{
    // ppButton points at the frame's member, so the loop can store each button where the other
    // methods look for it. szKey serves as both caption and tooltip.
    struct ButtonSpec {
        CZBButton** ppButton;
        const wchar_t* szKey;
        unsigned int nId;
        RECT rect;
        const wchar_t* szImages;
    };
    // Rectangles are left, top, right, bottom: each button is 120 by 30 pixels, with gaps of 5
    // except for 10 before Delete.
    const ButtonSpec buttons[] = {
        {&m_pBtnNewTask, L"New Task", kIdNewTask, {25, 97, 145, 127}, L"add"},
        {&m_pBtnStart, L"Start", kIdStart, {150, 97, 270, 127}, L"star"},
        {&m_pBtnPause, L"Pause", kIdPause, {275, 97, 395, 127}, L"suspend"},
        {&m_pBtnDelete, L"Delete", kIdDelete, {405, 97, 525, 127}, L"delete"},
        {&m_pBtnDirectory, L"Directory", kIdDirectory, {530, 97, 650, 127}, L"contents"},
    };
    for (const ButtonSpec& spec : buttons) {
        CZBButton* pButton = CreateZBButton(nullptr);
        *spec.ppButton = pButton;
        if (!pButton)
            continue;
        pButton->Create(GetLangString(spec.szKey), 0x10000000, spec.rect, GetUIWnd(), spec.nId);
        ImageButtonStyle style = ButtonImages(spec.szImages);
        pButton->SetSkin(&style);
        pButton->SetToolTipText(GetLangString(spec.szKey));
    }
    if (m_pBtnDelete)
        m_pBtnDelete->EnableWindow(1);
    if (m_pBtnDirectory)
        m_pBtnDirectory->EnableWindow(1);
}

void CMainFrameEventImp::CreateTaskList()
{
    // The frame has more than one event base; the cast picks the one the list reports to.
    m_pTaskList = CreateZBListCtrl(static_cast<IZBListCtrlEvent*>(this));
    if (!m_pTaskList)
        return;
    ListCtrlStyle style;
    style.strEvenRowColor = L"f6f7fa";
    style.strOddRowColor = L"FcFcFc";
    style.strColor3 = L"FCE2C6";
    style.strColor4 = L"FAB400";
    style.strColor5 = L"000000";
    style.nSpare1 = 13;
    style.nSpare2 = 13;
    style.nHeaderHeight = 40;
    style.nRowHeight = 30;
    m_pTaskList->SetSkin(&style);
    // Left and right are both 15, so the list starts with no width. OnDlgSize gives it its real
    // place, from 138 down to 697.
    RECT rect = {15, 15, 15, 697};
    m_pTaskList->Create(0x10010001, rect, GetUIWnd(), kIdTaskList, true);
    m_pTaskList->SetHeaderSortEnable(0);
    m_pTaskList->SetSortIndicatorShown(0);
    m_pTaskList->SetShowGrid(0);
    m_pTaskList->SetExtendedStyle(0x20);
    // The column order is fixed: other methods address state icon, name, progress and format as
    // columns 0 to 3. OnDlgSize sets the widths.
    const wchar_t* headers[] = {L"Status", L"File Name", L"Progress", L"Output Format"};
    for (int i = 0; i < 4; ++i)
        m_pTaskList->InsertColumn(i, GetLangString(headers[i]), 0, -1, -1);
}

void CMainFrameEventImp::CreateCountText()
{
    m_pCountText = CreateZBStatic(nullptr);
    if (!m_pCountText)
        return;
    m_nCompleteCount = 0;
    wchar_t text[500];
    FormatWideText(text, 500, L"%ls%d", GetLangString(kCountKey), m_nCompleteCount);
    RECT rect = {15, 700, 800, 720};
    m_pCountText->SetTextAlignFlag(0);
    m_pCountText->Create(text, 0x10000000, rect, GetUIWnd(), 0);
    m_pCountText->SetTextSize(13);
    m_pCountText->SetTextColor(0x641EF0);
    m_pCountText->SetEndEllipsis(1);
    // Both texts start with the same rectangle, and LayoutStatusLine then places them side by
    // side. The note control may be null; the methods that use it check for that.
    m_pNoteText = CreateZBStatic(nullptr);
    if (m_pNoteText) {
        m_pNoteText->SetTextAlignFlag(0);
        m_pNoteText->Create(L"", 0x10000000, rect, GetUIWnd(), 0);
        m_pNoteText->SetTextSize(13);
        m_pNoteText->SetTextColor(0x641EF0);
        m_pNoteText->SetEndEllipsis(1);
    }
    LayoutStatusLine();
}

void CMainFrameEventImp::LayoutStatusLine()
{
    if (!m_pCountText)
        return;
    const int kLeft = 15, kGap = 24, kTop = 700, kHeight = 20;
    // The line is the window width less a margin on both sides: 1000 gives 970. The floor of 100
    // keeps the widths computed below usable in a very narrow window.
    const int nLine = std::max(m_nStatusWidth - 2 * kLeft, 100);
    // A few pixels beyond the advance: the last glyph's ink may reach past it.
    const int kInk = 4;
    const int nCount = m_pCountText->GetTextExtent() + kInk;
    // Zero stands for "no note": the count then need not share the line, and the note control is
    // hidden at the end.
    const int nNote =
        m_pNoteText && !m_strLastNote.empty() ? m_pNoteText->GetTextExtent() + kInk : 0;
    // The count keeps its width while both fit; otherwise the note, the news
    // of the moment, gets at least three fifths of the line, and each text
    // that is cut shows an ellipsis and the whole of it on hover.
    int nCountWidth = nCount;
    // Example with a line of 970, a count of 400 and a note of 600: 400 + 24 + 600 exceeds 970, so
    // the count gets the larger of 346 and 388. The note then starts at 15 + 388 + 24 = 427 and is
    // 558 wide.
    if (nNote > 0 && nCount + kGap + nNote > nLine)
        nCountWidth = std::max(nLine - kGap - nNote, nLine * 2 / 5);
    // Also cuts a count that is longer than the whole line when there is no note.
    nCountWidth = std::min(nCountWidth, nLine);
    m_pCountText->MoveWindow(kLeft, kTop, nCountWidth, kHeight);
    if (m_pNoteText) {
        const int nNoteLeft = kLeft + nCountWidth + kGap;
        // With the count filling a line of 970, the note would start at 1009, beyond the right
        // edge at 985; the lower bound turns that negative width into 0.
        m_pNoteText->MoveWindow(nNoteLeft, kTop, std::max(kLeft + nLine - nNoteLeft, 0), kHeight);
        m_pNoteText->ShowWindow(nNote > 0 ? 1 : 0);
    }
}

void CMainFrameEventImp::UpdateCountText()
{
    // GetCompleteCount locks m_completeCountLock, which is not recursive, so a caller must have
    // released it first, as OnDelete does by closing its inner block.
    int nCount = GetCompleteCount();
    if (!m_pCountText)
        return;
    wchar_t text[500];
    FormatWideText(text, 500, L"%ls%d", GetLangString(kCountKey), nCount);
    m_pCountText->SetStaticText(text);
    if (m_pNoteText)
        m_pNoteText->SetStaticText(m_strLastNote.c_str());
    // The layout measures the texts, so it has to run after both have been replaced.
    LayoutStatusLine();
}

void CMainFrameEventImp::ShowNote(const std::wstring& strText)
{
    // The note is kept in a member so that later count updates show it again. An empty text hides
    // it.
    m_strLastNote = strText;
    UpdateCountText();
}

void CMainFrameEventImp::OnDlgSize(unsigned int, int& nWidth, int& nHeight)
{
    // Sizes that arrive before OnInitDialog has made the toolbar are ignored, as are those while
    // m_nIgnoreSize is 1.
    if (!m_pToolBar || m_nIgnoreSize == 1)
        return;
    if (CZBView* pView = m_pToolBar->GetView()) {
        RECT bar = {1, 1, nWidth - 2, 80};
        pView->MoveWindow(&bar);
    }
    if (!m_pTaskList)
        return;
    // Vertical positions are fixed: the list ends at 697 and the status line starts at 700,
    // whatever nHeight is. The height only scales the columns below; 730 gives 73 for the state
    // and 365 for the progress.
    RECT list = {15, 138, nWidth - 15, 697};
    m_pTaskList->MoveWindow(&list);
    m_nStatusWidth = nWidth;
    LayoutStatusLine();
    m_pTaskList->SetColumnWidth(0, static_cast<int>(nHeight * 0.1));
    m_pTaskList->SetColumnWidth(1, FileNameColumnWidth(nWidth, nHeight));
    m_pTaskList->SetColumnWidth(2, static_cast<int>(nHeight * 0.5));
    m_pTaskList->SetColumnWidth(3, static_cast<int>(nHeight * 0.1));
}

int CMainFrameEventImp::FileNameColumnWidth(int nWidth, int nHeight) const
{
    // The format column, the last, gets what the others leave: the file-name
    // column gives up what the longest format text needs beside the vertical
    // scroll bar, so that no format wraps in its row.
    const int nWanted = static_cast<int>(nHeight * 0.55);
    // The font can be measured only if the list is also a Qt widget; otherwise the name column
    // simply takes 55 percent of the height.
    QWidget* pList = dynamic_cast<QWidget*>(m_pTaskList);
    if (!pList)
        return nWanted;
    const QFontMetrics fm(pList->font());
    int nFormat = fm.horizontalAdvance(QString::fromWCharArray(GetLangString(L"Output Format")));
    // These texts must be built exactly as AddTask builds the format column, and a new output
    // format needs its code here, or its width is not reserved.
    for (const char* szCode : {"FLV", "AVI", "ASF", "JQV", "PS", "TS", "MP4"}) {
        const std::string strText =
            GetLanguageId() == 1
                ? "\xE6\xA0\x87\xE5\x87\x86" + std::string(szCode) + "\xE6\xA0\xBC\xE5\xBC\x8F"
                : "Standard " + std::string(szCode) + " Format";
        nFormat = std::max(nFormat, fm.horizontalAdvance(QString::fromStdString(strText)));
    }
    const int kPadding = 12, kScrollBar = 16;
    const int nListWidth = nWidth - 30;
    // For a window of 1000 by 730 this is 970 - 73 - 365 - 12 - 16 = 504 less the longest format
    // text. If that text takes 150, 354 is left and wins over the wanted 401; if it takes 100, 404
    // is left and the column gets 401.
    const int nLeft = nListWidth - static_cast<int>(nHeight * 0.1) -
                      static_cast<int>(nHeight * 0.5) - nFormat - kPadding - kScrollBar;
    // The name column keeps at least 100 pixels, even when the subtraction leaves less or goes
    // negative.
    return std::max(std::min(nWanted, nLeft), 100);
}

QString CMainFrameEventImp::ManualPath()
{
    // The manual's name is translated, so it comes from the language file and is checked before
    // use. An empty result means there is no manual to open.
    QString strName = QString::fromWCharArray(GetLangString(L"Operation Manual.pdf"));
    if (!strName.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return QString();
    QString strAppDir = QFileInfo(QString::fromStdWString(ProgramDataFolder())).canonicalFilePath();
    if (strAppDir.isEmpty())
        return QString();
    QFileInfo manual(strAppDir + QLatin1Char('/') + strName);
    QString strReal = manual.canonicalFilePath();
    // Canonical paths have links and ".." resolved, so a name such as "../x.pdf" that leads out of
    // the program's folder gives an empty result. The added slash keeps a sibling folder whose
    // name merely begins the same from matching.
    if (strReal.isEmpty() || !manual.isFile() || !strReal.startsWith(strAppDir + QLatin1Char('/')))
        return QString();
    return strReal;
}

void CMainFrameEventImp::OnDlgKeyDown(unsigned int, unsigned int nKey)
{
    if (nKey != 112)
        return;
    QString strManual = ManualPath();
    if (!strManual.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(strManual));
}

void CMainFrameEventImp::AddTask(const NewTaskEntry* pEntry, const char* szOutputDir,
                                 const char* szFormat)
{
    if (!pEntry || !szOutputDir || !szFormat || !*szFormat)
        return;
    // The entry's fields are fixed arrays; strnlen stops at the end of the array if one is filled
    // without a terminator.
    std::string strName(pEntry->name, strnlen(pEntry->name, sizeof pEntry->name));
    std::string strSource(pEntry->path, strnlen(pEntry->path, sizeof pEntry->path));
    std::string strFormat(szFormat);
    auto pItem = m_naming.MakeTask(strSource, strName, szOutputDir, strFormat);
    if (!pItem)
        return;
    // A path that does not fit whole is no reference: the parser looks beside the source.
    const size_t nReference = strnlen(pEntry->reference, sizeof pEntry->reference);
    // Strictly less, because the terminator needs a place as well.
    if (nReference < sizeof pItem->m_szReferencePath)
        CopyStringA(pItem->m_szReferencePath, sizeof pItem->m_szReferencePath,
                    std::string(pEntry->reference, nReference).c_str());

    if (m_pTaskList) {
        int nRow = m_pTaskList->GetItemCount();
        m_pTaskList->InsertItem(nRow, L"");
        // The row stores a bare pointer, which owns nothing. FindTaskRow only compares it, and
        // ItemOfRow has the manager turn it back into a shared_ptr.
        m_pTaskList->SetItemData(nRow, reinterpret_cast<DWORD_PTR>(pItem.get()));
        m_taskRows[pItem.get()] = nRow;
        UpdateTaskState(ConvertFile::kWaiting, nRow);
        SetListItemTextA(m_pTaskList, nRow, 1, strName.c_str());
        // The progress bar is an operate button in column 2. OnDelete removes it by the same row,
        // column and id before it deletes the row.
        m_pTaskList->AddOperateBtn(nRow, 2, GetLangString(L""), kIdProgressCell,
                                   ButtonImages(L"upgrade"), 270, 23);
        m_pTaskList->SetItemShow(nRow, 2, kIdProgressCell, true);
        m_pTaskList->SetProgress(nRow, 0);
        std::string strUpper = strFormat;
        ToUpperAscii(strUpper);
        std::string strColumn = GetLanguageId() == 1 ? "\xE6\xA0\x87\xE5\x87\x86" + strUpper +
                                                           "\xE6\xA0\xBC\xE5\xBC\x8F"
                                                     : "Standard " + strUpper + " Format";
        SetListItemTextA(m_pTaskList, nRow, 3, strColumn.c_str());
    }
    // Handed over last: once the manager has the task, it can be run and report back, and
    // ChangeUIState1 needs the row and its map entry to show anything.
    m_pManager->AddFile(pItem);
}

// Returns the task's row, or -1 without a list, for null and for a task not in the map. The map is
// only a shortcut; the pointer stored in the row decides.
int CMainFrameEventImp::FindTaskRow(const ConvertFile* pItem)
{
    if (!m_pTaskList || !pItem)
        return -1;
    auto it = m_taskRows.find(pItem);
    if (it == m_taskRows.end())
        return -1;
    // The row must still show the task; anything else is a row the map missed.
    if (m_pTaskList->GetItemData(it->second) == reinterpret_cast<DWORD_PTR>(pItem))
        return it->second;
    // The remembered row now shows something else, so the rows are searched and the map corrected
    // for the next call.
    int nCount = m_pTaskList->GetItemCount();
    for (int nRow = 0; nRow < nCount; ++nRow) {
        if (m_pTaskList->GetItemData(nRow) == reinterpret_cast<DWORD_PTR>(pItem)) {
            it->second = nRow;
            return nRow;
        }
    }
    // No row shows the task any more; dropping the entry spares later calls the search.
    m_taskRows.erase(it);
    return -1;
}

void CMainFrameEventImp::ForgetTaskRow(int nRow)
{
    // Call once for each row deleted from the list. With tasks A, B, C, D in rows 0 to 3, deleting
    // row 1 drops B and moves C to 1 and D to 2. When several rows go, they must be passed last
    // first, since each call shifts the rows above the given number.
    for (auto it = m_taskRows.begin(); it != m_taskRows.end();) {
        if (it->second == nRow) {
            it = m_taskRows.erase(it);
            continue;
        }
        if (it->second > nRow)
            --it->second;
        ++it;
    }
}

std::shared_ptr<ConvertFile> CMainFrameEventImp::ItemOfRow(int nRow)
{
    if (!m_pTaskList)
        return nullptr;
    // Gives null when the manager finds no such task, so callers check the result. The shared_ptr
    // keeps the task alive while they use it.
    return m_pManager->FindItem(reinterpret_cast<ConvertFile*>(m_pTaskList->GetItemData(nRow)));
}

std::set<int> CMainFrameEventImp::SelectedRows()
{
    // The set is ordered: begin is the topmost selected row, which RefreshButtons and OnDelete act
    // on, and rbegin the lowest, which GetDirectoryTarget uses.
    std::set<int> rows;
    if (m_pTaskList)
        m_pTaskList->GetSelectRow(rows);
    return rows;
}

void CMainFrameEventImp::ChangeUIState1(std::shared_ptr<ConvertFile> pItem, int nState,
                                        std::string strReason)
{
    if (!pItem)
        return;
    // State and reason are recorded on the task even when it has no row to show them.
    pItem->m_nShownState = nState;
    pItem->m_strShownReason = strReason;
    int nRow = FindTaskRow(pItem.get());
    if (nRow >= 0) {
        UpdateTaskState(nState, nRow);
        // The reason (or a finished task's warning) is the row's tooltip and,
        // with the file's name, the status line's note; the note speaks of the
        // task that ended last, whether it failed or not.
        std::wstring strText = TranslateReason(strReason);
        // An empty reason is set too, which replaces the tooltip of an earlier state.
        for (int nColumn = 0; m_pTaskList && nColumn < 4; ++nColumn)
            m_pTaskList->SetToolTipText(nRow, nColumn, strText.c_str());
        // A failed task's bar is empty, red and says so.
        if (m_pTaskList && nState == ConvertFile::kFailed) {
            m_pTaskList->SetProgress(nRow, 0);
            m_pTaskList->SetProgressFailed(nRow, GetLangString(L"Failed"));
        } else if (m_pTaskList) {
            m_pTaskList->SetProgressFailed(nRow, nullptr);
        }
        // A task held paused says why too (its stick is out, say).
        if (nState == ConvertFile::kFailed || nState == ConvertFile::kFinished ||
            (nState == ConvertFile::kPaused && !strText.empty())) {
            // A paused task gets here only with a reason, so the fallback has to tell failed from
            // finished only.
            if (strText.empty())
                strText = GetLangString(nState == ConvertFile::kFailed ? L"The conversion failed."
                                                                       : L"Conversion finished.");
            CNarrowToWide name(pItem->m_szSourceName, 65001);
            // A finished task named "clip" without a warning gives "clip: Conversion finished." A
            // name that cannot be converted leaves that part empty.
            m_strLastNote = std::wstring(name.Get() ? name.Get() : L"") + L": " + strText;
            // One line: a second warning follows the first.
            std::replace(m_strLastNote.begin(), m_strLastNote.end(), L'\n', L' ');
            // For a finished task UpdateTaskState has already refreshed the line, but with the
            // previous note; this call brings in the new one.
            UpdateCountText();
        }
    }
}

std::wstring CMainFrameEventImp::TranslateReason(const std::string& strReason)
{
    // The leading :: reaches the free function. Without it the call would find this member and
    // recurse without end.
    return ::TranslateReason(strReason);
}

void CMainFrameEventImp::SetPos(std::shared_ptr<ConvertFile> pItem, int nPercent)
{
    if (!pItem)
        return;
    // Recorded on the task first, so the percentage is kept even when no row is found.
    pItem->m_nShownPercent = nPercent;
    int nRow = FindTaskRow(pItem.get());
    if (nRow >= 0 && m_pTaskList)
        m_pTaskList->SetProgress(nRow, nPercent);
}

void CMainFrameEventImp::IncreaseCompleteCount()
{
    // Changes the number only; the text follows with the next UpdateCountText. Count a task before
    // reporting it finished, or the line shows the old number. OnDelete takes the same lock to
    // count down.
    std::lock_guard<std::mutex> guard(m_completeCountLock);
    ++m_nCompleteCount;
}

int CMainFrameEventImp::GetCompleteCount()
{
    std::lock_guard<std::mutex> guard(m_completeCountLock);
    return m_nCompleteCount;
}

void CMainFrameEventImp::UpdateTaskState(int nState, int nRow)
{
    const wchar_t* szIcon = StateIcon(nState);
    if (!szIcon || !m_pTaskList)
        return;
    std::wstring strIcon = ProgramDataFolder() + L"/Skin/" + szIcon;
    m_pTaskList->SetItemIcon(nRow, 0, strIcon.c_str());
    // Changes buttons only if the row is selected, since they speak for the selection. States
    // other than finished and converting get just their icon here; RefreshButtons sets the full
    // button rule before it calls this method.
    if (nState == ConvertFile::kFinished) {
        UpdateCountText();
        if (m_pTaskList->IsSelected(nRow)) {
            if (m_pBtnPause)
                m_pBtnPause->EnableWindow(0);
            if (m_pBtnDelete)
                m_pBtnDelete->EnableWindow(1);
        }
    } else if (nState == ConvertFile::kConverting) {
        // A converting task cannot be deleted, and OnDelete refuses it as well.
        if (m_pTaskList->IsSelected(nRow) && m_pBtnDelete)
            m_pBtnDelete->EnableWindow(0);
    }
}

void CMainFrameEventImp::SetMaxTask(int nMaxTask)
{
    m_pManager->SetMaxTask(nMaxTask);
}

void CMainFrameEventImp::StopConvert()
{
    // Closing the window does not pass through here: Dlg_Close calls the manager's StopAndJoin
    // before it removes the tasks.
    m_pManager->Stop();
}
