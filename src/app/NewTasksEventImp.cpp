/*
 * Lets the user gather source recordings, choose an output folder, a format and an optional
 * reference file, and then hands each accepted file to the main window as a task. CreateInstance
 * makes the object and then the window; OnInitDialog fills in the fixed controls, and BuildDialog
 * adds the file list. Each list row owns one heap-allocated NewTaskEntry, kept as the row's item
 * data, so entries have to be freed before their rows are removed. Changes to the list or the
 * folder are followed by UpdateSpaceInfo, whose verdict in m_bNoSpace decides whether OnBtnStart
 * asks before going on. OnBtnStart checks the settings first, then the list, then each output
 * path, and closes the dialog once tasks have been added.
 */
#include "app/NewTasksEventImp.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QStringList>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/AppUtils.h"
#include "app/ConfigRegistry.h"
#include "app/DialogParts.h"
#include "app/DiskSpace.h"
#include "app/LangString.h"
#include "app/MainFrameEventImp.h"
#include "app/MsgDlgEventImp.h"
#include "app/TextConvert.h"
#include "ui/ZBUI.h"

namespace {

// Tested with >=, so 255 bytes is the longest output path accepted.
const size_t kMaxOutputPath = 256; // an output path must be shorter
// Tested with >, so a path of exactly 500 bytes is still taken and one of 501 is refused.
const size_t kMaxSourcePath = 500; // the longest source path taken

// One row of the format box: key is looked up with GetLangString for display, code becomes the
// extension of the output file.
struct FormatItem {
    const wchar_t* key;
    const char* code;
};
// The position here is also the row in the format box: OnInitDialog adds the texts in this order
// and FormatCodeOf indexes by the selected row. The placeholder must stay first, because
// CheckOutputSettings takes row 0 to mean that nothing was chosen.
const FormatItem kFormats[] = {
    {L"---Please select---", ""},    {L"Standard FLV Format", "flv"},
    {L"Standard AVI Format", "avi"}, {L"Standard ASF Format", "asf"},
    {L"Standard JQV Format", "jqv"}, {L"Standard PS Format", "ps"},
    {L"Standard TS Format", "ts"},   {L"Standard MP4 Format", "mp4"},
};
const int kFormatCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);

// The text after the last "/", the whole text when it has none. A backslash
// is a character of a name like any other.
const char* FileNamePart(const char* szPath)
{
    // The result points into szPath and lives only as long as it does. A path ending in "/" gives
    // an empty name.
    const char* szSlash = std::strrchr(szPath, '/');
    return szSlash ? szSlash + 1 : szPath;
}

// Finds the size by seeking to the end. A file that cannot be opened or measured counts as 0, so
// it adds nothing to the required space and stops nothing.
uint64_t FileSize(const char* szPath)
{
    FILE* pFile = std::fopen(szPath, "rb");
    if (!pFile)
        return 0;
    uint64_t nSize = 0;
    // fseeko and ftello work in off_t rather than long, the type meant for file offsets.
    if (fseeko(pFile, 0, SEEK_END) == 0) {
        const off_t nEnd = ftello(pFile);
        if (nEnd > 0)
            nSize = static_cast<uint64_t>(nEnd);
    }
    std::fclose(pFile);
    return nSize;
}

// Extensions of every format the parser recognises: containers and recording
// formats, then raw elementary streams (H.264, H.265, MPEG-2, MPEG-4, SVAC).
const char* const kSourceExtensions[] = {
    "jqv", "avi", "flv", "ps",   "ts",   "vob",  "mpg", "mpeg", "m2p", "m2ts", "mts",
    "trp", "tp",  "mp4", "mov",  "m4v",  "3gp",  "mkv", "asf",  "wmv", "wav",  "rm",
    "rmvb", "rtp", "264", "h264", "avc",  "265",  "h265", "hevc", "m2v", "mpv", "mp4v",
    "m4e", "cmp", "svac",
};

// Converts text in the local encoding; a conversion that yields no buffer becomes an empty string,
// so callers can append the result without a test.
std::wstring LocalToWide(const std::string& text)
{
    CNarrowToWide wide(text.c_str(), 0);
    return wide.Get() ? std::wstring(wide.Get()) : std::wstring();
}

// A name as a message lists it: whole while it is short enough to read, else
// its start and its end around an ellipsis, so that a path thousands of
// bytes deep cannot crowd out the message's reason.
std::wstring ShownName(const QString& name)
{
    const int kWhole = 600; // a dozen wrapped lines of the message box
    const int kHalf = 200;
    if (name.size() <= kWhole)
        return name.toStdWString();
    // A name of 1000 units keeps units 0 to 199 and 800 to 999, 401 with the ellipsis. The limit
    // of 600 lies above the two halves together, so head and tail cannot overlap.
    int nHead = kHalf;
    int nTail = name.size() - kHalf;
    // Never half a character.
    if (name.at(nHead - 1).isHighSurrogate())
        --nHead;
    // The tail starts one unit later when its first unit is the second half of a surrogate pair,
    // whose first half has been cut away.
    if (name.at(nTail).isLowSurrogate())
        ++nTail;
    return (name.left(nHead) + QChar(0x2026) + name.mid(nTail)).toStdWString();
}

// The names under a message, one a line; past a dozen, how many more.
std::wstring NameLines(const QStringList& names)
{
    // With 15 names, 12 are listed and the last line reads (+3). Each line starts with its own
    // line break, so the result can be appended directly to a message.
    const int kMostListed = 12;
    std::wstring lines;
    for (int i = 0; i < names.size() && i < kMostListed; ++i)
        lines += L"\n" + ShownName(names[i]);
    if (names.size() > kMostListed)
        lines += L"\n(+" + std::to_wstring(names.size() - kMostListed) + L")";
    return lines;
}

} // namespace

// Binds command ids to the methods that handle them. Apart from kEnterKeyId, the ids are those the
// button table in OnInitDialog passes to Create, so a new button needs an entry in both places.
ZB_BEGIN_MESSAGE_MAP(CNewTasksEventImp)
ZB_ON_COMMAND(CNewTasksEventImp::kEnterKeyId, &CNewTasksEventImp::OnEnterKey)
ZB_ON_COMMAND(CNewTasksEventImp::kAddId, &CNewTasksEventImp::OnBtnAdd)
ZB_ON_COMMAND(CNewTasksEventImp::kChangeDirId, &CNewTasksEventImp::OnBtnChangeDir)
ZB_ON_COMMAND(CNewTasksEventImp::kCancelId, &CNewTasksEventImp::OnBtnCancel)
ZB_ON_COMMAND(CNewTasksEventImp::kStartId, &CNewTasksEventImp::OnBtnStart)
ZB_ON_COMMAND(CNewTasksEventImp::kDeleteId, &CNewTasksEventImp::OnBtnDelete)
ZB_ON_COMMAND(CNewTasksEventImp::kClearId, &CNewTasksEventImp::OnBtnClear)
ZB_ON_COMMAND(CNewTasksEventImp::kBrowseReferenceId, &CNewTasksEventImp::OnBtnBrowseReference)
ZB_END_MESSAGE_MAP()

std::shared_ptr<CNewTasksEventImp>
CNewTasksEventImp::CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
{
    // The window is built in a second step, once the object is complete and already held by a
    // shared_ptr. An object made without BuildDialog has no controls.
    auto pNewTasks = std::make_shared<CNewTasksEventImp>(pMainFrame);
    pNewTasks->BuildDialog();
    return pNewTasks;
}

// The control pointers start null and stay so when a control cannot be created, which is why the
// methods test them before use. The main window is held weakly, so this dialog does not keep it
// alive. The space verdict starts as enough, so Start asks nothing until a measurement says
// otherwise.
CNewTasksEventImp::CNewTasksEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
    : QWidget(nullptr), m_pDialog(nullptr), m_pMainFrame(pMainFrame), m_bNoSpace(false),
      m_spaceColour(kGreen), m_pTasksTitle(nullptr), m_pOutputTitle(nullptr),
      m_pSpaceLabel(nullptr), m_pSpace(nullptr), m_pFormatLabel(nullptr),
      m_pDirectoryLabel(nullptr), m_pGeneralLabel(nullptr), m_pAdd(nullptr), m_pDelete(nullptr),
      m_pClear(nullptr), m_pStart(nullptr), m_pCancel(nullptr), m_pClose(nullptr),
      m_pChangeDir(nullptr), m_pBrowseReference(nullptr), m_pReferenceLabel(nullptr),
      m_pReference(nullptr), m_pFileList(nullptr), m_pFormat(nullptr), m_pDirectory(nullptr),
      m_pGeneral(nullptr)
{
}

CNewTasksEventImp::~CNewTasksEventImp()
{
    // The window calls back into this object until it goes (and frees the
    // rows' entries on the way), so it goes first when its parent has not
    // already taken it.
    if (IZBDialogEvent::GetUIWnd())
        DestroyZBDialog(m_pDialog);
    m_pDialog = nullptr;
}

// Creates the window and then the file list, which needs that window as its parent. When the
// window cannot be made it stops there and m_pFileList stays null; the result is 0 either way.
int CNewTasksEventImp::BuildDialog()
{
    DialogStyle style;
    CMsgDlgEventImp::FillSkin(&style);
    if (!MakeChildDialog(this, m_pMainFrame, &style, GetLangString(L"New Task"), L"New Task", 490,
                         580, &m_pDialog))
        return 0;

    m_pFileList = CreateZBListCtrl(this);
    if (m_pFileList) {
        m_pFileList->Create(0x10010001, RECT{25, 100, 425, 300}, IZBDialogEvent::GetUIWnd(),
                            kListId, true);
        m_pFileList->SetHeaderSortEnable(1);
        m_pFileList->SetSortIndicatorShown(1);
        m_pFileList->SetShowGrid(0);
        // Column 0 holds the row number counted from 1 and column 1 the file name without its
        // folder; AddFiles fills both.
        m_pFileList->InsertColumn(0, GetLangString(L""), 0, -1, -1);
        m_pFileList->InsertColumn(1, GetLangString(L""), 0, -1, -1);
        m_pFileList->SetColumnWidth(0, 30);
        m_pFileList->SetColumnWidth(1, 300);
        m_pFileList->SetVerticalHeaderHide();
    }
    // Comes last, so that the list it sums up is already in place; with no rows the required size
    // is 0.
    UpdateSpaceInfo();
    return 0;
}

// Builds the controls on the nonzero call and does nothing on the zero one, the reverse of what
// CMsgDlgEventImp does with the same argument.
int CNewTasksEventImp::OnInitDialog(int nFromCreate)
{
    if (nFromCreate == 0)
        return 1;
    QWidget* pWnd = IZBDialogEvent::GetUIWnd();
    const int nLanguage = GetLanguageId();
    // Captions differ in length between languages, so the layout shifts with the language id: W is
    // the label width, X the left edge of the input fields, C the format box's width, V the offset
    // of the space figures from their label and B the button width. With id 0 the fields span 155
    // to 325, which leaves 15 pixels before the buttons at 340.
    const int W = nLanguage == 0 ? 300 : 200;
    const int X = nLanguage == 0 ? 155 : 135;
    const int C = nLanguage == 0 ? 170 : 150;
    const int V = nLanguage == 0 ? 170 : nLanguage == 1 ? 120 : 150;
    const int B = nLanguage == 0 ? 120 : nLanguage == 1 ? 100 : 150;

    m_pClose = CreateZBButton(this);
    if (m_pClose)
        SetUpCloseButton(m_pClose, pWnd, RECT{465, 2, 489, 26});
    m_pTasksTitle = MakeDialogLabel(pWnd, GetLangString(L"Task to be processed"), 0x10000000,
                                    RECT{15, 30, 15 + W, 50}, 14, false);
    m_pOutputTitle = MakeDialogLabel(pWnd, GetLangString(L"Output Setup"), 0x10000000,
                                     RECT{15, 310, 15 + W, 330}, 14, false);
    m_pDirectoryLabel = MakeDialogLabel(pWnd, GetLangString(L"Output Directory: "), 0x10000000,
                                        RECT{45, 350, 45 + W, 370}, 12, true);
    m_pDirectory = CreateZBEditCtrl(this);
    if (m_pDirectory) {
        m_pDirectory->SetSkin(L"bg_edit_nor.png");
        m_pDirectory->Create(0x10810000, RECT{X, 347, X + 170, 372}, pWnd, kDirectoryEditId, false);
        // The field starts with the general directory from the configuration, the same value
        // ResetDialog puts back.
        m_pDirectory->SetWindowTextW(CConfigRegistry::Instance().m_strGeneralDirectory.c_str());
        m_pDirectory->EnableWindow(1);
    }
    m_pFormatLabel = MakeDialogLabel(pWnd, GetLangString(L"Output Format: "), 0x10000000,
                                     RECT{45, 390, 45 + W, 410}, 12, true);
    m_pGeneralLabel = MakeDialogLabel(pWnd, GetLangString(L"Set as general directory"), 0x10000000,
                                      RECT{125, 420, 125 + W, 440}, 12, true);
    // Ticking this box changes nothing by itself; CheckOutputSettings reads it when a conversion
    // is started.
    m_pGeneral = CreateZBCheckBox(this);
    if (m_pGeneral) {
        m_pGeneral->Create("", 0x10000000, RECT{104, 420, 124, 440}, pWnd, kGeneralCheckId);
        ImageCheckBox images;
        images.strCheckedNormal = L"check_p.png";
        images.strCheckedHover = L"check_p.png";
        images.strCheckedPressed = L"check_p.png";
        images.strUncheckedNormal = L"check_n.png";
        images.strUncheckedHover = L"check_h.png";
        images.strUncheckedPressed = L"check_d.png";
        m_pGeneral->SetSkin(&images);
    }
    // Empty: each source cut before its index looks for a whole recording
    // beside it.
    m_pReferenceLabel = MakeDialogLabel(pWnd, GetLangString(L"Reference file: "), 0x10000000,
                                        RECT{45, 458, 45 + W, 478}, 12, true);
    m_pReference = CreateZBEditCtrl(this);
    if (m_pReference) {
        m_pReference->SetSkin(L"bg_edit_nor.png");
        m_pReference->Create(0x10810000, RECT{X, 455, X + 170, 480}, pWnd, kReferenceEditId, false);
        m_pReference->SetWindowTextW(L"");
        m_pReference->EnableWindow(1);
        // The edit control's interface need not be a widget itself, so the tooltip is set only
        // when the object behind it turns out to be one.
        if (QWidget* pEdit = dynamic_cast<QWidget*>(m_pReference))
            pEdit->setToolTip(QString::fromWCharArray(
                GetLangString(L"A whole recording of the same camera, for recordings cut before "
                              L"their index. Empty: one in each recording's folder is looked "
                              L"for.")));
    }
    m_pSpaceLabel = MakeDialogLabel(pWnd, GetLangString(L"Required Space/Free Space: "), 0x10000000,
                                    RECT{15, 495, 15 + W, 515}, 12, true);
    // Placeholder text; UpdateSpaceInfo overwrites it and sets the colour. m_spaceColour below
    // records the same colour the label is created with.
    m_pSpace = MakeDialogLabel(pWnd, GetLangString(L"0.00GB/Unknown size"), 0x10000000,
                               RECT{15 + V, 495, 15 + V + W, 515}, 12, true, kGreen);
    m_spaceColour = kGreen;

    m_pFormat = CreateZBComboBox(this);
    if (m_pFormat) {
        ImageComboBoxStyle images = MakeComboImages();
        m_pFormat->SetSkin(&images);
        m_pFormat->Create(0x50010000, RECT{X, 390, X + C, 410}, pWnd, kFormatComboId);
        for (const FormatItem& item : kFormats)
            m_pFormat->AddString(GetLangString(item.key));
        // The placeholder is preselected, so the user has to pick a format before
        // CheckOutputSettings lets a conversion start.
        m_pFormat->SetCurSel(0);
    }

    // One row per button: the member that receives the pointer, the command id, the text used for
    // both caption and tooltip, the position and the stem of the image names.
    struct Button {
        CZBButton** target;
        unsigned int id;
        const wchar_t* key;
        RECT rect;
        const wchar_t* stem;
    };
    const Button kButtons[] = {
        {&m_pChangeDir, kChangeDirId, L"Change Directory", {340, 348, 340 + B, 372}, L"button_"},
        {&m_pBrowseReference, kBrowseReferenceId, L"Browse", {340, 456, 340 + B, 480}, L"button_"},
        {&m_pStart, kStartId, L"Start Conversion", {190, 533, 190 + B, 557}, L"button_ok_"},
        {&m_pCancel, kCancelId, L"Cancel", {330, 533, 330 + B, 557}, L"button_"},
        {&m_pAdd, kAddId, L"Add", {18, 65, 88, 85}, L"tab_add_"},
        {&m_pDelete, kDeleteId, L"   Delete", {93, 65, 163, 85}, L"tab_delete1_"},
        {&m_pClear, kClearId, L"Clear", {168, 65, 238, 85}, L"tab_delete_"},
    };
    for (const Button& b : kButtons) {
        // Created without an event object, unlike the close button, which is given this one; these
        // buttons are told apart by their command ids.
        CZBButton* pButton = CreateZBButton(nullptr);
        *b.target = pButton;
        // The member has been assigned already, so a button that could not be made leaves a null
        // pointer there, which the alignment loop below skips.
        if (!pButton)
            continue;
        pButton->Create(GetLangString(b.key), 0x10000000, b.rect, pWnd, b.id);
        ImageButtonStyle images = MakeButtonImages(std::wstring(b.stem));
        pButton->SetSkin(&images);
        pButton->SetToolTipText(GetLangString(b.key));
    }
    // The list's tab buttons have their glyph at the left: the caption keeps
    // to the right of it.
    for (CZBButton* pTab : {m_pAdd, m_pDelete, m_pClear})
        if (pTab)
            pTab->SetTextAlign(DT_RIGHT | DT_VCENTER);
    // Enter on a focused button does not press it (Space does): Enter typed
    // in the folder field or after a click must not start a conversion.
    for (QPushButton* pButton : pWnd->findChildren<QPushButton*>()) {
        // findChildren returns only the buttons that exist at that moment, so this loop has to
        // stay after all of them have been created.
        pButton->setAutoDefault(false);
        pButton->setDefault(false);
    }
    return 1;
}

// Empties the form as the window goes, which also frees the entries the rows own.
void CNewTasksEventImp::Dlg_Destroy()
{
    ResetDialog();
}

void CNewTasksEventImp::OnDlgKeyDown(unsigned int, unsigned int nKey)
{
    // Escape closes as Cancel does; Enter starts nothing: a conversion starts
    // only from its button.
    if (nKey == 27)
        OnBtnCancel();
}

// Gives the entry a row owns, or null. Item data of 0, left behind after an entry is freed, and of
// -1 both mean no entry, so callers need a single null test. The row keeps ownership.
NewTaskEntry* CNewTasksEventImp::EntryAt(int nRow) const
{
    if (!m_pFileList)
        return nullptr;
    const DWORD_PTR data = m_pFileList->GetItemData(nRow);
    if (data == 0 || data == static_cast<DWORD_PTR>(-1))
        return nullptr;
    return reinterpret_cast<NewTaskEntry*>(data);
}

// Deletes the entries but leaves the rows. It must run before DeleteAllItems, because the row data
// holds the pointers needed to delete them.
void CNewTasksEventImp::FreeEntries()
{
    if (!m_pFileList)
        return;
    const int nCount = m_pFileList->GetItemCount();
    for (int i = 0; i < nCount; ++i) {
        delete EntryAt(i);
        // Cleared at once, so that a second pass finds null and deletes nothing twice.
        m_pFileList->SetItemData(i, 0);
    }
}

// Returns the form to its starting state: no files, box unticked, folder from the configuration,
// no reference. The selected output format is left as it was.
void CNewTasksEventImp::ResetDialog()
{
    FreeEntries();
    if (m_pFileList)
        m_pFileList->DeleteAllItems();
    if (m_pGeneral)
        m_pGeneral->SetCheck(0);
    if (m_pDirectory)
        m_pDirectory->SetWindowTextW(CConfigRegistry::Instance().m_strGeneralDirectory.c_str());
    // The reference belongs to the tasks started with it, never to the next showing.
    if (m_pReference)
        m_pReference->SetWindowTextW(L"");
    // Runs after the list is emptied and the folder restored, since the figures are worked out
    // from both.
    UpdateSpaceInfo();
}

// Drops the files and unticks the box, but unlike ResetDialog leaves the folder and the reference
// as the user set them.
void CNewTasksEventImp::ClearFiles()
{
    FreeEntries();
    if (m_pFileList)
        m_pFileList->DeleteAllItems();
    UpdateSpaceInfo();
    if (m_pGeneral)
        m_pGeneral->SetCheck(0);
}

// Compares paths byte for byte, so the same file reached through a link or spelled differently
// counts as another one. A null path is never listed.
bool CNewTasksEventImp::IsFileListed(const char* szPath) const
{
    if (!m_pFileList || !szPath)
        return false;
    const int nCount = m_pFileList->GetItemCount();
    for (int i = 0; i < nCount; ++i) {
        const NewTaskEntry* pEntry = EntryAt(i);
        if (pEntry && std::strcmp(pEntry->path, szPath) == 0)
            return true;
    }
    return false;
}

// Adds each acceptable file as a row with its own entry, and collects the others into one message
// shown at the end. The space figures are left to the caller; OnBtnAdd refreshes them afterwards.
void CNewTasksEventImp::AddFiles(const QStringList& files)
{
    if (!m_pFileList)
        return;
    QStringList notRegular;
    QStringList tooLong;
    for (const QString& file : files) {
        // The limits below count bytes in the local encoding, not characters: in UTF-8 a path of
        // 200 Chinese characters takes 600 bytes and is refused as too long.
        const QByteArray local = file.toLocal8Bit();
        // Only a regular file is a source: reading a pipe or device would
        // never end, and a folder is no recording. A path the entry cannot
        // hold whole is not taken either, and is refused for that.
        struct stat st;
        // stat follows links, so a link to a regular file is accepted. A file that is missing or
        // cannot be examined lands in the same list as folders and devices.
        if (local.isEmpty() || ::stat(local.constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
            notRegular << file;
            continue;
        }
        if (static_cast<size_t>(local.size()) > kMaxSourcePath) {
            tooLong << file;
            continue;
        }
        // Repeats are skipped without a message. Each row is added before the next file is
        // checked, so a repeat within the same call is caught too.
        if (IsFileListed(local.constData()))
            continue;
        const int n = m_pFileList->GetItemCount();
        m_pFileList->InsertItem(n, std::to_wstring(n + 1).c_str());
        const char* szName = FileNamePart(local.constData());
        SetListItemTextA(m_pFileList, n, 1, szName);
        NewTaskEntry* pEntry = new NewTaskEntry();
        CopyStringA(pEntry->path, sizeof pEntry->path, local.constData());
        CopyStringA(pEntry->name, sizeof pEntry->name, szName);
        // From here the row owns the entry; it is freed by FreeEntries or OnBtnDelete.
        m_pFileList->SetItemData(n, reinterpret_cast<DWORD_PTR>(pEntry));
    }
    std::wstring strMessage;
    if (!notRegular.isEmpty())
        strMessage = GetLangString(L"Only existing regular files can be added. Not added:") +
                     NameLines(notRegular);
    if (!tooLong.isEmpty()) {
        if (!strMessage.empty())
            strMessage += L"\n\n";
        strMessage += GetLangString(L"Paths longer than 500 bytes cannot be converted: move the "
                                    L"files to a shorter path. Not added:") +
                      NameLines(tooLong);
    }
    // Stored even when empty, so it describes the latest call only, and stored before the modal
    // message holds up the method.
    m_strLastRefused = strMessage;
    if (!strMessage.empty())
        Warn(strMessage);
}

// Runs the file chooser and passes the selection to AddFiles. Meanwhile it gathers, from each
// folder visited, the names the chooser cannot offer, and reports them whether or not the user
// accepted.
void CNewTasksEventImp::OnBtnAdd()
{
    QFileDialog* pChooser = new QFileDialog(this, QString(), QString(), QString());
    pChooser->resize(650, 480);
    pChooser->setFileMode(QFileDialog::ExistingFiles);
    pChooser->setViewMode(QFileDialog::List);
    pChooser->setNameFilter(SourceNameFilter(GetLanguageId()));
    QStringList unlisted;
    // Captures unlisted by reference, which holds because the chooser, the only sender connected
    // to it, is deleted before this method returns. The contains test keeps a folder visited twice
    // from listing its names twice.
    auto noteUnlisted = [&unlisted](const QString& folder) {
        for (const QString& name : UnlistableNames(folder.toLocal8Bit().toStdString()))
            if (!unlisted.contains(name))
                unlisted << name;
    };
    // The signal connected below reports only later moves, so the starting folder is read here.
    // The call after exec covers the folder the chooser ended in.
    noteUnlisted(pChooser->directory().absolutePath());
    QObject::connect(pChooser, &QFileDialog::directoryEntered, pChooser, noteUnlisted);
    const bool bAccepted = pChooser->exec() == QDialog::Accepted;
    noteUnlisted(pChooser->directory().absolutePath());
    // Read before the chooser is deleted, since the selection belongs to it.
    const QStringList chosen = bAccepted ? pChooser->selectedFiles() : QStringList();
    delete pChooser;
    if (bAccepted)
        AddFiles(chosen);
    // Files the chooser could not show are named, so that the user learns why.
    if (!unlisted.isEmpty())
        Warn(GetLangString(L"These files have names that are not valid UTF-8 text and cannot be "
                           L"chosen; rename them to convert them:") +
             (QStringLiteral("\n") + unlisted.join(QLatin1Char('\n'))).toStdWString());
    UpdateSpaceInfo();
}

void CNewTasksEventImp::OnBtnChangeDir()
{
    const std::wstring folder = ChooseFolder(this, GetEditText(kReadEditChars), kReadEditChars * 4);
    // An empty result leaves the field as it was.
    if (folder.empty() || !m_pDirectory)
        return;
    m_pDirectory->SetWindowTextW(folder.c_str());
    // Free space belongs to the disk of the chosen folder, so a new folder needs new figures.
    UpdateSpaceInfo();
}

// Only fills in the field; whether the file exists and can be read is tested by CheckReference at
// the start of a conversion.
void CNewTasksEventImp::OnBtnBrowseReference()
{
    // Starts where the field points, else in the first source's folder.
    QString start = QString::fromStdWString(GetWholeEditText(m_pReference));
    if (start.isEmpty())
        if (const NewTaskEntry* pEntry = EntryAt(0))
            start = QFileInfo(QString::fromLocal8Bit(pEntry->path)).absolutePath();
    QFileDialog* pChooser = new QFileDialog(this, QString(), start, QString());
    pChooser->resize(650, 480);
    pChooser->setFileMode(QFileDialog::ExistingFile);
    pChooser->setViewMode(QFileDialog::List);
    pChooser->setNameFilter(GetLanguageId() == 1
                                ? QString::fromUtf8("MP4/MOV录像文件(*.mp4 *.mov *.m4v *.3gp *.MP4 "
                                                    "*.MOV *.M4V *.3GP);;所有文件 (*)")
                                : QStringLiteral("MP4/MOV Video file(*.mp4 *.mov *.m4v *.3gp *.MP4 "
                                                 "*.MOV *.M4V *.3GP);;All files (*)"));
    const bool bAccepted = pChooser->exec() == QDialog::Accepted;
    const QStringList chosen = bAccepted ? pChooser->selectedFiles() : QStringList();
    delete pChooser;
    // After a cancel the list is empty and the field keeps its text.
    if (!chosen.isEmpty() && m_pReference)
        m_pReference->SetWindowTextW(chosen.first().toStdWString().c_str());
}

// Returns true when the conversion may go on, with strReference either empty, for no reference
// given, or the absolute path of a readable regular file. On false the user has already been told
// why and strReference is empty.
bool CNewTasksEventImp::CheckReference(std::string& strReference)
{
    strReference.clear();
    const QString text = QString::fromStdWString(GetWholeEditText(m_pReference));
    if (text.isEmpty())
        return true;
    // A whole path: the tasks read it later, whatever the current folder is then.
    const QByteArray local = QFileInfo(text).absoluteFilePath().toLocal8Bit();
    struct stat st;
    if (::stat(local.constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        ::access(local.constData(), R_OK) != 0) {
        Warn(GetLangString(L"The reference file cannot be read: choose a whole recording of the "
                           L"same camera, or leave the field empty to look for one in each "
                           L"recording's folder.") +
             NameLines(QStringList{text}));
        return false;
    }
    // Measures the absolute path, so a short relative name can still be refused when the current
    // folder is deep. The message shows the text as it was typed.
    if (static_cast<size_t>(local.size()) > kMaxSourcePath) {
        Warn(GetLangString(L"The reference file's path is longer than 500 bytes: move it to a "
                           L"shorter path.") +
             NameLines(QStringList{text}));
        return false;
    }
    strReference = local.toStdString();
    return true;
}

// Returns the output folder field, cut to nMaxChars wide characters. The cut is silent, so a
// caller that must refuse long text has to ask for more than its own limit.
std::wstring CNewTasksEventImp::GetEditText(int nMaxChars) const
{
    std::wstring text = GetWholeEditText(m_pDirectory);
    if (text.size() > static_cast<size_t>(nMaxChars))
        text.resize(static_cast<size_t>(nMaxChars));
    return text;
}

// Sums the sizes of the listed sources, compares the sum with the free space at the output folder,
// and updates the label, its colour and m_bNoSpace together. The sum of the sources stands in for
// the size of the outputs.
void CNewTasksEventImp::UpdateSpaceInfo()
{
    if (!m_pSpace)
        return;
    const std::wstring directory = GetEditText(kReadEditChars);
    uint64_t nRequired = 0;
    const int nCount = m_pFileList ? m_pFileList->GetItemCount() : 0;
    for (int i = 0; i < nCount; ++i)
        if (const NewTaskEntry* pEntry = EntryAt(i))
            nRequired += FileSize(pEntry->path);

    // The whole total counts: 1.9 GB of sources needs 1.90GB, not 1.00GB.
    bool bRequiredGigabytes = false;
    const std::string required = FormatFreeSpace(nRequired, &bRequiredGigabytes) + "/";
    uint64_t nFree = 0;
    // Without a free-space figure nothing can be compared, so only the required size is shown and
    // the method ends here.
    if (!GetDiskFreeBytes(directory.c_str(), &nFree)) {
        m_pSpace->SetStaticText((LocalToWide(required) + GetLangString(L"Unknown size")).c_str());
        return;
    }
    bool bFreeGigabytes = false;
    const std::string free = FormatFreeSpace(nFree, &bFreeGigabytes);
    m_pSpace->SetStaticText(LocalToWide(required + free).c_str());

    bool bNoSpace;
    // With different units the side in gigabytes is the larger: 1.9 GB required against 500 MB
    // free means no space, and 500 MB required against 1.9 GB free means enough.
    if (bRequiredGigabytes != bFreeGigabytes) {
        bNoSpace = bRequiredGigabytes;
    } else {
        // The values as shown: what the figure says is what is compared.
        const double dUnit = bFreeGigabytes ? 1073741824.0 : 1048576.0;
        // Both sizes are divided by the same unit: 3 GB required against 2 GB free compares 2.0
        // with 3.0 and reports no space. Equal values count as enough.
        const float fRequired = static_cast<float>(nRequired / dUnit);
        const float fFree = static_cast<float>(nFree / dUnit);
        bNoSpace = fFree < fRequired;
    }
    // OnBtnStart reads this flag and asks for confirmation when it is set.
    m_bNoSpace = bNoSpace;
    m_spaceColour = bNoSpace ? kRed : kGreen;
    m_pSpace->SetTextColor(m_spaceColour);
}

// Frees the entries of the selected rows, then removes the rows and closes the gaps in the
// numbering.
void CNewTasksEventImp::OnBtnDelete()
{
    if (!m_pFileList)
        return;
    std::set<int> rows;
    m_pFileList->GetSelectRow(rows);
    // No row is removed inside the loop, so the collected indexes stay valid throughout, and the
    // set holds each row once, so no entry is deleted twice.
    for (int nRow : rows) {
        delete EntryAt(nRow);
        m_pFileList->SetItemData(nRow, 0);
    }
    m_pFileList->DeleteSelectedItems(rows);
    UpdateSpaceInfo();
    RenumberRows();
}

// Writes 1, 2, 3 and so on into column 0. After the second and fourth of five rows are deleted,
// the remaining three read 1 to 3 again.
void CNewTasksEventImp::RenumberRows()
{
    if (!m_pFileList)
        return;
    const int nCount = m_pFileList->GetItemCount();
    for (int i = 0; i < nCount; ++i) {
        NewTaskEntry* pEntry = EntryAt(i);
        m_pFileList->SetItemText(i, 0, std::to_wstring(i + 1).c_str());
        // The pointer read before the text change is stored again, so the row still holds its
        // entry whatever SetItemText does to the row data.
        m_pFileList->SetItemData(i, reinterpret_cast<DWORD_PTR>(pEntry));
    }
}

void CNewTasksEventImp::OnBtnClear()
{
    ClearFiles();
}

// Asks the window to close, as the end of OnBtnStart does. The form is not emptied here; that is
// left to Dlg_Destroy.
void CNewTasksEventImp::OnBtnCancel()
{
    if (m_pDialog)
        m_pDialog->SendDlgMessage(WM_CLOSE, 0, 0);
}

// Maps a row of the format box to its extension: 3 gives "asf" and 0, the placeholder, an empty
// string. An index outside the table, such as -1 for no selection, falls back to "jqv".
std::string CNewTasksEventImp::FormatCodeOf(int nIndex)
{
    if (nIndex < 0 || nIndex >= kFormatCount)
        return "jqv";
    return kFormats[nIndex].code;
}

// Returns the folder in the local encoding, as it stands in the field; the slash
// CheckOutputSettings adds goes to its own copy. A failed conversion gives an empty string.
std::string CNewTasksEventImp::GetOutputDir() const
{
    CWideToNarrow local(GetEditText(kReadEditChars).c_str(), 0);
    return local.Get() ? std::string(local.Get()) : std::string();
}

std::string CNewTasksEventImp::GetOutputFormat() const
{
    return FormatCodeOf(m_pFormat ? m_pFormat->GetCurSel() : 0);
}

// Shows a message with only an OK button, modally over the dialog, so the calling method continues
// once the user has closed it.
void CNewTasksEventImp::Warn(const std::wstring& strText)
{
    ShowMessageBox(strText.c_str(), GetLangString(L"Prompt"), IZBDialogEvent::GetUIWnd(), 0, 0);
}

// Checks the format, the length of the folder and its form, in that order, and creates the folder
// only when these have passed. Each refusal shows its reason and returns false.
bool CNewTasksEventImp::CheckOutputSettings()
{
    const int nSelection = m_pFormat ? m_pFormat->GetCurSel() : 0;
    // kReadEditChars has to stay above kMaxOutputFolderChars; otherwise an over-long folder would
    // be cut here and pass the length test below.
    std::wstring directory = GetEditText(kReadEditChars);
    if (nSelection == 0) {
        Warn(GetLangString(L"Please select output format!"));
        return false;
    }
    // Refused whole, before anything is created: a cut folder would put the
    // outputs somewhere else.
    if (directory.size() + (directory.empty() || directory.back() != L'/' ? 1 : 0) >
        kMaxOutputFolderChars) {
        // The test counts the slash that is appended later: "/data" and "/data/" both measure 6
        // characters.
        Warn(GetLangString(L"Target folder path is too long!"));
        return false;
    }
    // An empty text would become the root folder here; it is refused instead.
    const bool bEmpty = directory.empty();
    if (bEmpty || (directory.back() != L'/' && directory.back() != L'\\'))
        directory += L'/';
    // The tests run from left to right, so CreateDirectoryTree is reached only for text that is
    // neither empty nor starts with a backslash; any result but 0 is a failure.
    if (bEmpty || directory[0] == L'\\' || CreateDirectoryTree(directory.c_str()) != 0) {
        Warn(GetLangString(L"Target folder path error!"));
        return false;
    }
    int nChecked = 0;
    if (m_pGeneral)
        m_pGeneral->GetCheck(&nChecked);
    // Reached only after the checks, so a refused folder does not replace the general directory.
    // The stored value includes the slash added above.
    if (nChecked) {
        CConfigRegistry& config = CConfigRegistry::Instance();
        config.m_strGeneralDirectory = directory;
        ReplaceSlashes(config.m_strGeneralDirectory);
    }
    return true;
}

// Turns the listed files into tasks. The settings are checked before any entry is touched, and a
// refusal leaves the dialog open with its contents, so the user can correct it and try again.
void CNewTasksEventImp::OnBtnStart()
{
    // Mode 1 offers OK and Cancel; a result of 2 covers Cancel, the close button and Esc, and all
    // of them stop the start.
    if (m_bNoSpace &&
        ShowMessageBox(GetLangString(L"No space, are you sure to continue?"),
                       GetLangString(L"Prompt"), IZBDialogEvent::GetUIWnd(), 1, 0) == 2)
        return;
    std::string reference;
    // The reference is checked first, so a bad one stops the start before CheckOutputSettings
    // creates a folder.
    if (!CheckReference(reference) || !CheckOutputSettings())
        return;
    // Nothing to convert: the dialog stays open and says why.
    if (!m_pFileList || m_pFileList->GetItemCount() == 0) {
        Warn(GetLangString(L"No file was chosen: add the files to convert first."));
        return;
    }
    const std::string directory = GetOutputDir();
    const std::string format = GetOutputFormat();
    const int nCount = m_pFileList ? m_pFileList->GetItemCount() : 0;
    // A file whose output path would be too long is refused alone: the
    // others of the batch are converted.
    std::vector<NewTaskEntry*> accepted;
    QStringList tooLong;
    for (int i = 0; i < nCount; ++i) {
        NewTaskEntry* pEntry = EntryAt(i);
        if (!pEntry)
            continue;
        std::string stem = pEntry->name;
        // Only the last extension is replaced: "cam.01.avi" converted to mp4 in "/out" gives
        // "/out/cam.01.mp4", 15 bytes long. A name without a dot is kept whole.
        const size_t dot = stem.rfind('.');
        if (dot != std::string::npos)
            stem.resize(dot);
        const std::string output = directory + "/" + stem + "." + format;
        if (output.size() >= kMaxOutputPath) {
            tooLong << QString::fromStdWString(LocalToWide(pEntry->name));
        } else {
            // The same reference goes into every accepted entry; an empty one means that none was
            // given.
            CopyStringA(pEntry->reference, sizeof pEntry->reference, reference.c_str());
            accepted.push_back(pEntry);
        }
    }
    // A separate pass, so all output paths have been checked before the first task is added. The
    // rows still own these entries and will delete them, so AddTask must copy what it needs. If
    // the main window is gone, nothing is added.
    for (NewTaskEntry* pEntry : accepted) {
        if (std::shared_ptr<CMainFrameEventImp> pMain = m_pMainFrame.lock())
            pMain->AddTask(pEntry, directory.c_str(), format.c_str());
    }
    if (!tooLong.isEmpty()) {
        Warn(std::wstring(GetLangString(L"File path must be shorter than 256 bytes!")) + L" " +
             GetLangString(L"Choose a shorter output folder or rename the file. Not converted:") +
             NameLines(tooLong));
        // Nothing was started: the dialog stays for another folder.
        if (accepted.empty())
            return;
    }
    if (m_pDialog)
        m_pDialog->SendDlgMessage(WM_CLOSE, 0, 0);
}

// Builds the chooser's filter string, in which ";;" separates the entries. The first entry joins
// all known extensions, and the last admits files of any name. Language 1 gets the Chinese text,
// the others the English.
QString CNewTasksEventImp::SourceNameFilter(int nLanguage)
{
    // Both cases: recorders often write upper-case names.
    QStringList patterns;
    // Each extension gives two patterns, for example "*.avi *.AVI".
    for (const char* szExtension : kSourceExtensions)
        patterns << QStringLiteral("*.") + QLatin1String(szExtension)
                 << QStringLiteral("*.") + QString::fromLatin1(szExtension).toUpper();
    const QString all = patterns.join(QLatin1Char(' '));
    if (nLanguage == 1)
        return QString::fromUtf8("所有支持的录像格式(") + all +
               QString::fromUtf8(");;JQV录像文件(*.jqv);;AVI录像文件(*.avi);;FLV录像文件(*.flv);;"
                                 "PS录像文件(*.ps);;TS录像文件(*.ts);;"
                                 "MP4/MOV录像文件(*.mp4 *.mov *.m4v *.3gp);;"
                                 "Matroska录像文件(*.mkv);;ASF录像文件(*.asf *.wmv);;所有文件 (*)");
    return "All supported video formats(" + all +
           ");;JQV Video file(*.jqv);;AVI Video file(*.avi);;FLV Video file(*.flv);;"
           "PS Video file(*.ps);;TS Video file(*.ts);;"
           "MP4/MOV Video file(*.mp4 *.mov *.m4v *.3gp);;Matroska Video file(*.mkv);;"
           "ASF Video file(*.asf *.wmv);;All files (*)";
}

// Lists the regular files in a folder whose names the text-based chooser cannot represent. A
// folder that cannot be opened gives an empty list.
QStringList CNewTasksEventImp::UnlistableNames(const std::string& strFolder)
{
    QStringList names;
    DIR* pDir = ::opendir(strFolder.c_str());
    if (!pDir)
        return names;
    // Bounds the message for a folder full of such names. The cap applies in the order readdir
    // returns them, before sorting, so the names listed need not be the alphabetically first.
    const int kMaxNames = 50;
    while (dirent* pEntry = ::readdir(pDir)) {
        const QByteArray raw(pEntry->d_name);
        // A name survives the round trip through text only when it is valid UTF-8.
        if (QFile::encodeName(QFile::decodeName(raw)) == raw)
            continue;
        // Examined by its raw bytes, since the decoded name would not lead back to the file.
        // Folders and devices are left out, as AddFiles would refuse them anyway.
        struct stat st;
        const std::string strPath = strFolder + "/" + pEntry->d_name;
        if (::stat(strPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // Shown with the bytes that are not text as \xNN, so it can be found.
        QString shown;
        // The byte must be unsigned, or values from 0x80 up would turn negative and be formatted
        // wrongly. The bytes "cam" followed by 0xE9 appear as cam\xe9, and a line break as \x0a,
        // so a name stays on one line.
        for (unsigned char c : raw)
            shown += c < 0x80 && c >= 0x20 ? QString(QLatin1Char(char(c)))
                                           : QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        names << shown;
        if (names.size() >= kMaxNames)
            break;
    }
    ::closedir(pDir);
    // readdir returns names in no particular order; sorting makes the message steady and easier to
    // search.
    names.sort();
    return names;
}

// Changes only the window title. The other captions were fetched with GetLangString when their
// controls were built and are not touched here.
void CNewTasksEventImp::Retranslate()
{
    if (m_pDialog)
        m_pDialog->SetWindowTextW(
            QCoreApplication::translate("CNewTasksEventImp", "New Task").toStdWString().c_str());
}

// Reduces a path in place to its file name without the last extension: "/rec.d/cam.01.avi" becomes
// "cam.01". The folder is removed first, so a dot in a folder name is not taken for an extension.
// A null pointer is ignored.
void CNewTasksEventImp::GetBaseName(char* szPath)
{
    if (!szPath)
        return;
    const char* szName = FileNamePart(szPath);
    // Source and target lie in the same buffer and may overlap, which memmove allows and strcpy
    // does not; the added 1 moves the terminator as well.
    std::memmove(szPath, szName, std::strlen(szName) + 1);
    if (char* szDot = std::strrchr(szPath, '.'))
        *szDot = '\0';
}
