/*
 * The setup dialog: it edits the general output folder and the number of tasks allowed at once,
 * and shows the free space of the folder. CreateInstance makes the object and its window, and
 * OnInitDialog fills the window with controls set from CConfigRegistry. Edits stay in the controls
 * until OnBtnOK has checked them; only then does it write them to the registry, pass the task
 * limit to the main window and close. Cancelling writes nothing, and ResetDialog puts the stored
 * values back into the controls.
 */
#include "app/ConfigEventImp.h"

#include <QCoreApplication>

#include "app/AppUtils.h"
#include "app/ConfigRegistry.h"
#include "app/DialogParts.h"
#include "app/DiskSpace.h"
#include "app/LangString.h"
#include "app/MainFrameEventImp.h"
#include "app/MsgDlgEventImp.h"
#include "ui/ZBUI.h"

namespace {

const COLORREF kSpaceColour = 0xE19350; // red 80, green 147, blue 225

} // namespace

// The button ids here are the ones OnInitDialog passes to Create, so a control and its entry have
// to change together.
ZB_BEGIN_MESSAGE_MAP(CConfigEventImp)
ZB_ON_COMMAND(CConfigEventImp::kEnterKeyId, &CConfigEventImp::OnEnterKey)
ZB_ON_COMMAND(CConfigEventImp::kOKId, &CConfigEventImp::OnBtnOK)
ZB_ON_COMMAND(CConfigEventImp::kChangeDirId, &CConfigEventImp::OnBtnChangeDir)
ZB_ON_COMMAND(CConfigEventImp::kCancelId, &CConfigEventImp::OnBtnCancel)
ZB_END_MESSAGE_MAP()

std::shared_ptr<CConfigEventImp>
CConfigEventImp::CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
{
    // The object is complete and owned by a shared_ptr before BuildDialog hands its address to the
    // window.
    auto pConfig = std::make_shared<CConfigEventImp>(pMainFrame);
    pConfig->BuildDialog();
    return pConfig;
}

CConfigEventImp::CConfigEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
    : QWidget(nullptr), m_pDialog(nullptr), m_pMainFrame(pMainFrame), m_pGeneralTitle(nullptr),
      m_pOtherTitle(nullptr), m_pMaxTaskLabel(nullptr), m_pFreeSpaceLabel(nullptr),
      m_pFreeSpace(nullptr), m_pChangeDir(nullptr), m_pOK(nullptr), m_pCancel(nullptr),
      m_pClose(nullptr), m_pTaskCount(nullptr), m_pDirectory(nullptr)
{
}

CConfigEventImp::~CConfigEventImp()
{
    // The window calls back into this object until it goes, so it goes first
    // when its parent has not already taken it.
    if (IZBDialogEvent::GetUIWnd())
        DestroyZBDialog(m_pDialog);
    m_pDialog = nullptr;
}

int CConfigEventImp::BuildDialog()
{
    DialogStyle style;
    CMsgDlgEventImp::FillSkin(&style);
    if (MakeChildDialog(this, m_pMainFrame, &style, L"Setup", L"Setup", 418, 300, &m_pDialog))
        m_pDialog->ShowWindow(0);
    // The result is 0 whether or not the window was made, so it cannot be used to detect a
    // failure; the methods that close or rename the window test m_pDialog instead.
    return 0;
}

int CConfigEventImp::OnInitDialog(int nFromCreate)
{
    // The controls are made only for a call with a nonzero argument; otherwise nothing is built.
    if (nFromCreate == 0)
        return 1;
    QWidget* pWnd = IZBDialogEvent::GetUIWnd();
    const int nLanguage = GetLanguageId();
    // Room for texts of different length: W is the width of the folder button, X the shift of the
    // free space figure behind its label. For language 0 the button ends at 295 + 120 = 415, just
    // inside the 418 wide dialog, and the figure starts at 120.
    const int W = nLanguage == 0 ? 120 : nLanguage == 1 ? 95 : 105;
    const int X = nLanguage == 0 ? 110 : nLanguage == 1 ? 90 : 100;
    const CConfigRegistry& config = CConfigRegistry::Instance();

    m_pClose = CreateZBButton(this);
    if (m_pClose)
        SetUpCloseButton(m_pClose, pWnd, RECT{393, 2, 417, 26});
    m_pGeneralTitle = MakeDialogLabel(pWnd, GetLangString(L"General Directory"), 0x10000000,
                                      RECT{10, 30, 150, 60}, 14, false);

    m_pDirectory = CreateZBEditCtrl(this);
    if (m_pDirectory) {
        m_pDirectory->SetSkin(L"bg_edit.png");
        m_pDirectory->Create(0x10810000, RECT{10, 70, 280, 94}, pWnd, kDirectoryEditId, false);
        m_pDirectory->SetWindowTextW(config.m_strGeneralDirectory.c_str());
        m_pDirectory->EnableWindow(1);
    }
    m_pChangeDir = CreateZBButton(nullptr);
    if (m_pChangeDir) {
        ImageButtonStyle images = MakeButtonImages(std::wstring(L"button_"));
        m_pChangeDir->SetSkin(&images);
        m_pChangeDir->Create(L"", 0x10010000, RECT{295, 70, 295 + W, 95}, pWnd, kChangeDirId);
        m_pChangeDir->SetWindowTextW(GetLangString(L"Change Directory"));
    }
    m_pFreeSpaceLabel = MakeDialogLabel(pWnd, GetLangString(L"Disk Free Space: "), 0x10000000,
                                        RECT{10, 110, 110, 130}, 12, true, kSpaceColour);
    m_pFreeSpace = MakeDialogLabel(pWnd, GetLangString(L"0.00GB"), 0x10000000,
                                   RECT{10 + X, 110, 110 + X, 130}, 12, true, kSpaceColour);
    m_pOtherTitle = MakeDialogLabel(pWnd, GetLangString(L"Other Setup"), 0x10000000,
                                    RECT{15, 150, 100, 180}, 14, false);
    m_pMaxTaskLabel = MakeDialogLabel(pWnd, GetLangString(L"Max Allowed Task: "), 0x10000000,
                                      RECT{15, 185, 115, 205}, 12, true);

    m_pTaskCount = CreateZBComboBox(this);
    if (m_pTaskCount) {
        ImageComboBoxStyle images = MakeComboImages();
        m_pTaskCount->SetSkin(&images);
        m_pTaskCount->Create(0x50010000, RECT{135, 185, 225, 205}, pWnd, kTaskComboId);
        // The entries start at 1, so an entry's index is its number less one: a stored limit of 3
        // selects index 2. OnBtnOK adds the one back; a different lowest number would need both
        // places changed.
        for (int i = CConfigRegistry::kMinAllowedTask; i <= CConfigRegistry::kMaxAllowedTask; ++i)
            m_pTaskCount->AddString(GetLangString(std::to_wstring(i).c_str()));
        m_pTaskCount->SetCurSel(config.m_nMaxAllowedTask - 1);
    }

    m_pOK = CreateZBButton(nullptr);
    if (m_pOK) {
        ImageButtonStyle images = MakeButtonImages(std::wstring(L"button_ok_"));
        m_pOK->SetSkin(&images);
        m_pOK->Create(L"Ok", 0x10010000, RECT{220, 260, 302, 284}, pWnd, kOKId);
        m_pOK->SetWindowTextW(GetLangString(L"OK"));
    }
    m_pCancel = CreateZBButton(nullptr);
    if (m_pCancel) {
        ImageButtonStyle images = MakeButtonImages(std::wstring(L"button_"));
        m_pCancel->SetSkin(&images);
        m_pCancel->Create(L"Cancel", 0x10010000, RECT{325, 260, 400, 285}, pWnd, kCancelId);
        m_pCancel->SetWindowTextW(GetLangString(L"Cancel"));
    }
    // Comes last because it reads the folder from the edit control and writes to the label, both
    // made above.
    UpdateFreeSpace();
    return 1;
}

void CConfigEventImp::OnDlgKeyDown(unsigned int, unsigned int nKey)
{
    if (nKey == 13)
        OnEnterKey();
    else if (nKey == 27)
        Dlg_OnCancel();
}

std::wstring CConfigEventImp::GetEditText() const
{
    return GetWholeEditText(m_pDirectory);
}

void CConfigEventImp::UpdateFreeSpace()
{
    if (!m_pFreeSpace)
        return;
    // The folder is taken from the control, not from the registry, so the figure fits a folder
    // that was chosen but not yet confirmed.
    const std::wstring directory = GetEditText();
    uint64_t nFree = 0;
    if (!GetDiskFreeBytes(directory.c_str(), &nFree)) {
        m_pFreeSpace->SetStaticText(GetLangString(L"Unknown size"));
        return;
    }
    const std::string text = FormatFreeSpace(nFree, nullptr);
    // The formatted size is a narrow string in the local encoding, so it is widened through
    // QString for the label.
    m_pFreeSpace->SetStaticText(QString::fromLocal8Bit(text.c_str()).toStdWString().c_str());
}

void CConfigEventImp::ResetDialog()
{
    const CConfigRegistry& config = CConfigRegistry::Instance();
    if (m_pDirectory)
        m_pDirectory->SetWindowTextW(config.m_strGeneralDirectory.c_str());
    // Has to follow the restored folder text, which it reads back from the control.
    UpdateFreeSpace();
    if (m_pTaskCount)
        m_pTaskCount->SetCurSel(config.m_nMaxAllowedTask - 1);
}

void CConfigEventImp::OnBtnChangeDir()
{
    const std::wstring folder = ChooseFolder(this, GetEditText(), kReadEditChars * 4);
    // An empty result leaves the present folder in place. The choice is only shown here; OnBtnOK
    // is what stores it.
    if (!folder.empty() && m_pDirectory)
        m_pDirectory->SetWindowTextW(folder.c_str());
    UpdateFreeSpace();
}

void CConfigEventImp::OnBtnOK()
{
    std::wstring directory = GetEditText();
    // An empty text would become the root folder here; it is refused instead.
    const bool bEmpty = directory.empty();
    if (bEmpty || (directory.back() != L'/' && directory.back() != L'\\'))
        directory += L'/';
    // A folder longer than the program holds is refused whole, never cut.
    if (directory.size() > kMaxOutputFolderChars) {
        ShowMessageBox(GetLangString(L"Target folder path is too long!"), GetLangString(L"Prompt"),
                       IZBDialogEvent::GetUIWnd(), 0, 0);
        return;
    }
    // A relative path is caught here too, as CreateDirectoryTree returns -1 for it. Each refusal
    // returns before anything is stored, and the dialog stays open for a correction.
    if (bEmpty || directory[0] == L'\\' || CreateDirectoryTree(directory.c_str()) != 0) {
        ShowMessageBox(GetLangString(L"Target folder path error!"), GetLangString(L"Prompt"),
                       IZBDialogEvent::GetUIWnd(), 0, 0);
        return;
    }
    // Without the combo box index 0 is used, which stores a limit of 1.
    int nSelection = m_pTaskCount ? m_pTaskCount->GetCurSel() : 0;
    // The list holds 1 to 10; a selection outside it is taken as its nearest end.
    if (nSelection < 0)
        nSelection = 0;
    if (nSelection > CConfigRegistry::kMaxAllowedTask - 1)
        nSelection = CConfigRegistry::kMaxAllowedTask - 1;
    CConfigRegistry& config = CConfigRegistry::Instance();
    config.m_strGeneralDirectory = directory;
    ReplaceSlashes(config.m_strGeneralDirectory);
    config.m_nMaxAllowedTask = nSelection + 1;
    // The main window is held weakly and may be gone; the limit is then only kept in the registry.
    if (std::shared_ptr<CMainFrameEventImp> pMain = m_pMainFrame.lock())
        pMain->SetMaxTask(config.m_nMaxAllowedTask);
    if (m_pDialog)
        m_pDialog->SendDlgMessage(WM_CLOSE, 0, 0);
}

void CConfigEventImp::OnBtnCancel()
{
    // The registry is not touched, and the edited texts stay in the controls until ResetDialog
    // replaces them.
    if (m_pDialog)
        m_pDialog->SendDlgMessage(WM_CLOSE, 0, 0);
}

void CConfigEventImp::Retranslate()
{
    // Only the title is renewed, through Qt's translation under this class's context; the labels
    // and buttons got their texts from GetLangString in OnInitDialog.
    if (m_pDialog)
        m_pDialog->SetWindowTextW(
            QCoreApplication::translate("CConfigEventImp", "Setup").toStdWString().c_str());
}
