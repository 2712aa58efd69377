/*
 * Builds the bar at the top of the main window and answers its controls. CreateInstance constructs
 * the object and then has CreateView make the native view, with this object as its event handler.
 * OnCreate fills that view with a colour panel, pictures, radios and buttons, and OnSize moves the
 * right-hand group when the width changes. Button commands reach their handlers by id through the
 * message map, while radio clicks come in through RADIO_OnClicked. The main frame is held weakly,
 * so handlers lock it or test it before acting.
 */
#include "app/ToolBarEventImp.h"

#include <cstring>

#include <QCoreApplication>
#include <QWidget>

#include "app/AboutDlgEventImp.h"
#include "app/ConfigEventImp.h"
#include "app/LangString.h"
#include "app/MainFrameEventImp.h"
#include "app/MsgDlgEventImp.h"
#include "app/ProgramPlace.h"
#include "app/TextConvert.h"
#include "soft_base/ZBSystem.h"
#include "ui/ZBUI.h"

namespace {

// COLORREF keeps blue in the higher byte and red in the lowest, so 0xE1 is the blue and 0x50 the
// red. Written in RGB order the panel would come out orange.
const COLORREF kPanelColour = 0x00E19350; // red 80, green 147, blue 225
// Pixels between neighbouring buttons in OnSize; the margin at the right edge is twice this.
const int kGap = 5;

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

// Fills eight states from four files: hover and pressed share one image, and a disabled radio
// looks the same checked or not. The stem btn_log gives btn_log_down.png for the checked state.
ImageRadioBox RadioImages(const std::wstring& stem)
{
    ImageRadioBox style;
    style.strCheckedNormal = stem + L"_down.png";
    style.strCheckedHover = stem + L"_over.png";
    style.strCheckedPressed = stem + L"_over.png";
    style.strUncheckedNormal = stem + L"_nor.png";
    style.strUncheckedHover = stem + L"_over.png";
    style.strUncheckedPressed = stem + L"_over.png";
    style.strCheckedDisabled = stem + L"_dis.png";
    style.strUncheckedDisabled = stem + L"_dis.png";
    return style;
}

// Looks the key up in the Qt context CToolBarEventImp. Qt hands back the key itself when it finds
// no translation, so a tooltip falls back to the English text.
std::wstring Translate(const char* szKey)
{
    return QCoreApplication::translate("CToolBarEventImp", szKey).toStdWString();
}

} // namespace

// The radios have no entry here because their clicks arrive through RADIO_OnClicked. A new button
// needs both an id in the header and a line in this map.
ZB_BEGIN_MESSAGE_MAP(CToolBarEventImp)
ZB_ON_COMMAND(CToolBarEventImp::kMaxId, &CToolBarEventImp::OnMax)
ZB_ON_COMMAND(CToolBarEventImp::kMinId, &CToolBarEventImp::OnMin)
ZB_ON_COMMAND(CToolBarEventImp::kCloseId, &CToolBarEventImp::OnClose)
ZB_ON_COMMAND(CToolBarEventImp::kAboutId, &CToolBarEventImp::OnAbout)
ZB_ON_COMMAND(CToolBarEventImp::kHelpId, &CToolBarEventImp::OnHelp)
ZB_ON_COMMAND(CToolBarEventImp::kConfigId, &CToolBarEventImp::OnConfig)
ZB_END_MESSAGE_MAP()

std::shared_ptr<CToolBarEventImp>
CToolBarEventImp::CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
{
    // CreateView passes this to the view, so it runs only once the object is fully constructed.
    auto pBar = std::make_shared<CToolBarEventImp>(pMainFrame);
    pBar->CreateView();
    return pBar;
}

// The control pointers start null, and the other methods rely on that until OnCreate has filled
// them.
CToolBarEventImp::CToolBarEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
    : m_pView(nullptr), m_pMainFrame(pMainFrame), m_pLogo(nullptr),
      m_pTitle(nullptr), m_pRadio{nullptr, nullptr, nullptr}, m_pClose(nullptr), m_pMin(nullptr),
      m_pAbout(nullptr), m_pConfig(nullptr), m_pHelp(nullptr), m_pPanel(nullptr)
{
}

CToolBarEventImp::~CToolBarEventImp()
{
    // The bar calls back into this object until it goes, so it goes first
    // when its parent has not already taken it.
    if (QWidget* pWnd = GetUIWnd())
        delete pWnd;
    DestroyZBView(m_pView);
    m_pView = nullptr;
}

// The view gets the main frame's window as its parent, or none when the frame has gone. If the
// view cannot be made, m_pView stays null and CreateInstance still returns the bar, so users of
// GetView must allow for null.
void CToolBarEventImp::CreateView()
{
    QWidget* pParent = nullptr;
    if (std::shared_ptr<CMainFrameEventImp> pMain = m_pMainFrame.lock())
        pParent = pMain->GetUIWnd();
    m_pView = CreateZBView(this);
    if (!m_pView)
        return;
    m_pView->SetBackground(L"bgColorWhite.png");
    const RECT rect = {0, 0, 1000, 41};
    m_pView->Create(nullptr, L"ToolBar", 0x50000000, rect, pParent, kViewId);
}

// Creates the child controls under the bar's own window. A control that cannot be made leaves its
// pointer null and the rest are still created; the result is 1 either way.
int CToolBarEventImp::OnCreate()
{
    QWidget* pWnd = GetUIWnd();

    // Made before the buttons that lie over it, since Qt stacks later siblings above earlier ones.
    m_pPanel = CreateZBView(nullptr);
    if (m_pPanel) {
        m_pPanel->SetBGClr(kPanelColour);
        // These 165 pixels are only the starting place; OnSize narrows the panel to the last 97 of
        // the bar.
        const RECT panel = {835, 0, 1000, 80};
        m_pPanel->Create(nullptr, L"", 0x10000000, panel, pWnd, 0);
        m_pPanel->ShowWindow(1);
    }

    const RECT logo = {28, 20, 28 + 48, 20 + 48};
    m_pLogo = CreateZBPictureCtrl(nullptr);
    if (m_pLogo) {
        m_pLogo->SetImage(L"logo.png");
        m_pLogo->Create(L"", 0x50000000, logo, pWnd, static_cast<unsigned int>(-1));
        // The library's picture does not show itself on creation.
        m_pLogo->ShowWindow(1);
    }
    // The title starts 5 pixels right of the logo: 28 + 48 + 5 = 81, so it spans 81 to 273.
    const int nTitleLeft = logo.left + (logo.right - logo.left) + 5;
    const RECT title = {nTitleLeft, logo.top, nTitleLeft + 192, logo.top + 49};
    m_pTitle = CreateZBPictureCtrl(nullptr);
    if (m_pTitle) {
        // Language id 1 picks the Chinese title image, and any other id the English one.
        m_pTitle->SetImage(GetLanguageId() == 1 ? L"TitleChn.png" : L"TitleEng.png");
        m_pTitle->Create(L"", 0x50000000, title, pWnd, static_cast<unsigned int>(-1));
        m_pTitle->ShowWindow(1);
    }

    struct Radio {
        unsigned int id;
        const wchar_t* stem;
        const wchar_t* tooltip;
    };
    static const Radio kRadios[3] = {
        {kRadioAId, L"btn_config", L"Device Config"},
        {kRadioBId, L"btn_log", L"Log"},
        {kRadioCId, L"btn_model", L"Select camera model"},
    };
    // The first radio starts 40 pixels right of the logo, at 76 + 40 = 116, and ends at 165.
    RECT radio = {logo.right + 40, 0, logo.right + 40 + 49, 41};
    for (int i = 0; i < 3; ++i) {
        m_pRadio[i] = CreateZBRadioBox(this);
        if (m_pRadio[i]) {
            ImageRadioBox images = RadioImages(kRadios[i].stem);
            m_pRadio[i]->SetSkin(&images);
            m_pRadio[i]->Create(L"", 0x10010000, radio, pWnd, kRadios[i].id);
            m_pRadio[i]->SetToolTipText(GetLangString(kRadios[i].tooltip));
            if (i == 0)
                m_pRadio[i]->SetCheck(1);
            m_pRadio[i]->ShowWindow(0);
        }
        // A step is 49 + 20 = 69 pixels, which puts the radios at 116, 185 and 254. It is taken
        // even when a radio could not be made, so the others keep their places.
        const int nStep = (radio.right - radio.left) + 20;
        radio.left += nStep;
        radio.right += nStep;
    }

    // One row per button. The target is the address of the member that receives the pointer, so a
    // single loop can fill all five.
    struct Button {
        CZBButton** target;
        unsigned int id;
        RECT rect;
        const wchar_t* images[4];
        const wchar_t* tooltip;
        int show; // -1 leaves the visibility of creation
    };
    // The places are starting values: OnSize moves the setup, minimise and close buttons, while
    // Help and About keep the one they share.
    const Button kButtons[] = {
        {&m_pHelp,
         kHelpId,
         {924, 6, 941, 22},
         {L"help-normal.png", L"help-hover.png", L"help-pressed.png", L"help-disabled.png"},
         L"Help",
         0},
        {&m_pAbout,
         kAboutId,
         {924, 6, 941, 22},
         {L"about-normal.png", L"about-hover.png", L"about-pressed.png", L"about-disabled.png"},
         L"About",
         0},
        {&m_pConfig,
         kConfigId,
         {924, 6, 942, 24},
         {L"fit_n.png", L"fit_h.png", L"fit_p.png", L"fit_d.png"},
         L"Config",
         1},
        {&m_pMin,
         kMinId,
         {944, 6, 961, 22},
         {L"min-normal.png", L"min-hover.png", L"min-pressed.png", L"min-disabled.png"},
         L"Min",
         -1},
        {&m_pClose,
         kCloseId,
         {964, 6, 981, 22},
         {L"close-normal.png", L"close-hover.png", L"close-pressed.png", L"close-disabled.png"},
         L"Close",
         -1},
    };
    for (const Button& b : kButtons) {
        CZBButton* pButton = CreateZBButton(nullptr);
        *b.target = pButton;
        if (!pButton)
            continue;
        pButton->Create(L"", 0x10000000, b.rect, pWnd, b.id);
        ImageButtonStyle images = ButtonImages(b.images[0], b.images[1], b.images[2], b.images[3]);
        pButton->SetSkin(&images);
        if (b.id == kMinId)
            pButton->SetTooltipEnable(1);
        pButton->SetToolTipText(GetLangString(b.tooltip));
        if (b.show >= 0)
            pButton->ShowWindow(b.show);
    }
    return 1;
}

// Lays the right-hand group out from the right edge inwards. At a width of 1000 the close button
// spans 966 to 990, minimise 937 to 961 and setup 908 to 926.
void CToolBarEventImp::OnSize(unsigned int, int nWidth, int)
{
    // The logo stands for the whole set of controls: a size event that comes before OnCreate has
    // made it changes nothing.
    if (!m_pLogo)
        return;
    RECT box = {nWidth - 24 - 2 * kGap, 6, nWidth - 2 * kGap, 6 + 24};
    if (m_pClose)
        m_pClose->MoveWindow(&box);
    box.left -= 24 + kGap;
    box.right -= 24 + kGap;
    if (m_pMin)
        m_pMin->MoveWindow(&box);
    box.left -= 24 + kGap;
    // The setup button is 18 pixels in a 24 pixel row, so 3 pixels above and below centre it.
    box.top += 3;
    box.right = box.left + 18;
    box.bottom = box.top + 18;
    if (m_pConfig)
        m_pConfig->MoveWindow(&box);
    // At a width of 1000 the panel begins at 903, one gap left of the setup button.
    RECT panel = {nWidth - 97, 0, nWidth, 80};
    if (m_pPanel)
        m_pPanel->MoveWindow(&panel);
}

// Keeps the three radios exclusive by hand: the id is turned into an index, that radio is checked
// and the other two are cleared. Id 146 gives index 1. An id that is none of the three leaves the
// checks as they were.
void CToolBarEventImp::RADIO_OnClicked(int, int nID, POINT)
{
    if (m_pMainFrame.expired())
        return;
    const unsigned int ids[3] = {kRadioAId, kRadioBId, kRadioCId};
    int nChecked = -1;
    for (int i = 0; i < 3; ++i)
        if (static_cast<unsigned int>(nID) == ids[i])
            nChecked = i;
    if (nChecked < 0)
        return;
    for (int i = 0; i < 3; ++i)
        if (m_pRadio[i])
            m_pRadio[i]->SetCheck(i == nChecked ? 1 : 0);
}

void CToolBarEventImp::OnMin()
{
    if (std::shared_ptr<CMainFrameEventImp> pMain = m_pMainFrame.lock())
        if (CZBDialog* pDialog = pMain->GetMainDialog())
            pDialog->MacShowMinimize(true);
}

// Asks first, and only the answer 1 goes on. The conversion is told to stop before the dialog is
// hidden and sent WM_CLOSE.
void CToolBarEventImp::OnClose()
{
    QWidget* pParent = nullptr;
    if (std::shared_ptr<CMainFrameEventImp> pMain = m_pMainFrame.lock())
        pParent = pMain->GetUIWnd();
    if (ShowMessageBox(GetLangString(L"Are you sure to close software?"), GetLangString(L"Prompt"),
                       pParent, 1, 0) != 1)
        return;
    // The frame is locked afresh rather than held across the question, as it may have gone while
    // the box was open.
    if (std::shared_ptr<CMainFrameEventImp> pMain = m_pMainFrame.lock())
        pMain->StopConvert();
    if (std::shared_ptr<CMainFrameEventImp> pMain = m_pMainFrame.lock()) {
        if (CZBDialog* pDialog = pMain->GetMainDialog()) {
            pDialog->ShowWindow(0);
            pDialog->SendDlgMessage(WM_CLOSE, 0, 0);
        }
    }
}

// The local shared pointer keeps the About object alive while its modal dialog runs, even if the
// main frame lets go of it meanwhile.
void CToolBarEventImp::OnAbout()
{
    std::shared_ptr<CAboutDlgEventImp> pAbout;
    if (std::shared_ptr<CMainFrameEventImp> pMain = m_pMainFrame.lock())
        pAbout = pMain->GetAboutDlg();
    if (!pAbout || !pAbout->GetDialog())
        return;
    pAbout->GetDialog()->CenterWindow(nullptr);
    pAbout->GetDialog()->DoModalDlg();
}

void CToolBarEventImp::OnConfig()
{
    std::shared_ptr<CConfigEventImp> pConfig;
    if (std::shared_ptr<CMainFrameEventImp> pMain = m_pMainFrame.lock())
        pConfig = pMain->GetConfigDlg();
    if (!pConfig || !pConfig->GetDialog())
        return;
    // The dialog object can be shown many times, so it is reset before each showing.
    pConfig->ResetDialog();
    pConfig->GetDialog()->CenterWindow(nullptr);
    pConfig->GetDialog()->DoModalDlg();
}

void CToolBarEventImp::OnHelp()
{
    if (m_pMainFrame.expired())
        return;
    // The file name itself goes through the language table, so a language can name its own manual.
    const std::wstring path = ProgramDataFolder() + L"/" + GetLangString(L"Operation Manual.pdf");
    // 65001 is the UTF-8 code page, which ZBUtf8ToLocal8Bit expects as its input.
    CWideToNarrow utf8(path.c_str(), 65001);
    if (!utf8.Get())
        return;
    // A path that does not fit the buffer is not opened cut short.
    if (std::strlen(utf8.Get()) >= 256)
        return;
    // Holds 255 bytes and the terminator, which is why a UTF-8 path of 256 bytes is already turned
    // away above.
    char local[256] = {};
    ZBUtf8ToLocal8Bit(utf8.Get(), local, sizeof local);
    ZB_SOFT_BASE::CZBSystem::ShellOpen(local);
}

// The setup button is not in this list and keeps its state.
void CToolBarEventImp::EnableControls(int bEnable)
{
    for (CZBButton* pButton : {m_pClose, m_pAbout, m_pMin, m_pHelp})
        if (pButton)
            pButton->EnableWindow(bEnable);
    for (CZBRadioBox* pRadio : m_pRadio) {
        if (!pRadio)
            continue;
        // Enabling comes first, then the check state is set to the value it already has, so the
        // selection survives a disable and enable.
        pRadio->SetEnabled(bEnable);
        if (bEnable)
            pRadio->SetCheck(pRadio->GetCheck());
    }
}

// The tooltips are looked up at the moment of the call, so the new Qt translator must be installed
// before it.
void CToolBarEventImp::Retranslate()
{
    if (m_pLogo)
        m_pLogo->SetImage(L"logo.png");
    if (m_pRadio[0])
        m_pRadio[0]->SetToolTipText(Translate("Device Config").c_str());
    if (m_pRadio[1])
        m_pRadio[1]->SetToolTipText(Translate("Log").c_str());
    if (m_pAbout)
        m_pAbout->SetToolTipText(Translate("About").c_str());
    if (m_pClose)
        m_pClose->SetToolTipText(Translate("Close").c_str());
    if (m_pMin)
        m_pMin->SetToolTipText(Translate("Min").c_str());
}
