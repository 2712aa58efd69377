/*
 * Builds the About box as a hidden child of the main window and opens the web address its link
 * shows. CreateInstance() makes the object and then its dialog; the controls are made in
 * OnInitDialog(), and their pointers stay null until then, which is why the later handlers test
 * them. The button handlers only recolour the link, while its command goes to OnWebSite(), which
 * reads the address from the link's own text and passes it to OpenWebLink() for checking. The
 * opener that receives an accepted address is one function shared by the whole process.
 */
#include "app/AboutDlgEventImp.h"

#include <QCoreApplication>
#include <QUrl>

#include "app/DialogParts.h"
#include "app/LangString.h"
#include "app/MainFrameEventImp.h"
#include "app/TextConvert.h"
#include "soft_base/ZBSystem.h"
#include "ui/ZBUI.h"

namespace {

const COLORREF kLinkHover = 0xFF0000; // blue as 0x00BBGGRR
const COLORREF kLinkPressed = 0xFFFFFF;
const COLORREF kLinkNormal = 0;

// Made on first use and returned by reference, so SetUrlOpener() replaces the very object that
// OpenWebLink() calls.
std::function<void(const std::string&)>& UrlOpener()
{
    static std::function<void(const std::string&)> opener = [](const std::string& url) {
        ZB_SOFT_BASE::CZBSystem::ShellOpen(url.c_str());
    };
    return opener;
}

} // namespace

// The link is the one control with a command entry here; its id must match the one given to
// Create() in OnInitDialog().
ZB_BEGIN_MESSAGE_MAP(CAboutDlgEventImp)
ZB_ON_COMMAND(CAboutDlgEventImp::kLinkId, &CAboutDlgEventImp::OnWebSite)
ZB_END_MESSAGE_MAP()

std::shared_ptr<CAboutDlgEventImp>
CAboutDlgEventImp::CreateInstance(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
{
    auto pAbout = std::make_shared<CAboutDlgEventImp>(pMainFrame);
    pAbout->BuildDialog();
    return pAbout;
}

// The main window is held weakly, so this dialog does not keep it alive.
CAboutDlgEventImp::CAboutDlgEventImp(const std::shared_ptr<CMainFrameEventImp>& pMainFrame)
    : m_pDialog(nullptr), m_pMainFrame(pMainFrame), m_pPicture(nullptr), m_pVersion(nullptr),
      m_pCopyright(nullptr), m_pLink(nullptr), m_pClose(nullptr)
{
}

CAboutDlgEventImp::~CAboutDlgEventImp()
{
    // The window calls back into this object until it goes, so it goes first
    // when its parent has not already taken it.
    if (GetUIWnd())
        DestroyZBDialog(m_pDialog);
    m_pDialog = nullptr;
}

void CAboutDlgEventImp::FillSkin(DialogStyle* pStyle)
{
    if (!pStyle)
        return;
    // The rectangles fit together as left, top, width and height of pieces cut from one frame
    // picture 148 wide and 140 high: the top right corner ends at 138 + 10, the right edge at 147
    // + 1 and the bottom at 130 + 10. A frame picture of another size needs all of them worked out
    // again.
    pStyle->strFrameImage = L"Frame.png";
    pStyle->strBackImage = L"bg_monitor.png";
    pStyle->strBackMode = L"tile";
    pStyle->strBackColor = L"000000";
    pStyle->strTopLeftRect = L"0,0,10,27";
    pStyle->strTopLeftMode = L"tile";
    pStyle->strTopRect = L"30,0,1,27";
    pStyle->strTopMode = L"stretch";
    pStyle->strTopRightRect = L"138,0,10,27";
    pStyle->strTopRightMode = L"";
    pStyle->strLeftTopRect = L"0,27,1,80";
    pStyle->strLeftTopMode = L"";
    // The middle and bottom pieces of this edge are the same cut, as they are on the right edge at
    // 147.
    pStyle->strLeftMidRect = L"0,110,1,20";
    pStyle->strLeftMidMode = L"";
    pStyle->strLeftBottomRect = L"0,110,1,20";
    pStyle->strLeftBottomMode = L"";
    pStyle->strBottomLeftRect = L"0,130,10,10";
    pStyle->strBottomLeftMode = L"";
    pStyle->strBottomRect = L"10,130,1,10";
    pStyle->strBottomMode = L"";
    pStyle->strBottomRightRect = L"138,130,10,10";
    pStyle->strBottomRightMode = L"";
    pStyle->strRightBottomRect = L"147,110,1,20";
    pStyle->strRightBottomMode = L"";
    pStyle->strRightMidRect = L"147,110,1,20";
    pStyle->strRightMidMode = L"";
    pStyle->strRightTopRect = L"147,27,1,80";
    pStyle->strRightTopMode = L"";
    // Cleared explicitly, so that a style the caller has used before carries nothing over.
    for (std::wstring* empty :
         {&pStyle->strCustomNormalRect, &pStyle->strCustomHoverRect, &pStyle->strCustomDownRect,
          &pStyle->strMinNormalRect, &pStyle->strMinHoverRect, &pStyle->strMinDownRect,
          &pStyle->strMaxNormalRect, &pStyle->strMaxHoverRect, &pStyle->strMaxDownRect,
          &pStyle->strCaptionSpare, &pStyle->strCustomButtonRect, &pStyle->strMinButtonRect,
          &pStyle->strMaxButtonRect, &pStyle->strSpare1, &pStyle->strSpare2, &pStyle->strSpare3})
        empty->clear();
    // The three states lie side by side in the picture, 30 apart and equal in size.
    pStyle->strCloseNormalRect = L"11,41,23,14";
    pStyle->strCloseHoverRect = L"41,41,23,14";
    pStyle->strCloseDownRect = L"71,41,23,14";
    pStyle->strFontName = L"Tahoma";
    pStyle->strFontSize = L"11";
    // White bold on the blue caption band, as the message box has it.
    pStyle->strFontWeight = L"Bold";
    pStyle->strTitleColor = L"FFFFFF";
    pStyle->strSubColor = L"999999";
    pStyle->strTitleAlign = L"left";
    pStyle->strTitleRect = L"10,0,1000,27";
    pStyle->bSpare = true;
    pStyle->strSpareRect = L"0,0,-1,-1";
}

int CAboutDlgEventImp::BuildDialog()
{
    DialogStyle style;
    FillSkin(&style);
    if (MakeChildDialog(this, m_pMainFrame, &style, L"AboutDlg", L"About", 358, 250, &m_pDialog))
        m_pDialog->ShowWindow(0);
    return 0;
}

int CAboutDlgEventImp::OnInitDialog(int nFromCreate)
{
    if (nFromCreate == 0)
        return 1;
    QWidget* pWnd = GetUIWnd();
    const int nGap = 10;
    const int nDialogWidth = 358;

    const RECT picture = {0, 27, 358, 105};
    m_pPicture = CreateZBPictureCtrl(nullptr);
    if (m_pPicture) {
        m_pPicture->SetImage(L"AboutPic.png");
        m_pPicture->Create(L"", 0x50000000, picture, pWnd, 0);
    }

    RECT text = {20, picture.bottom + 2 * nGap, 20 + 330, picture.bottom + 2 * nGap + 20};
    m_pVersion = CreateZBStatic(nullptr);
    if (m_pVersion) {
        m_pVersion->Create(GetLangString(L"ProductVer"), 0x10010000, text, pWnd, 0);
        m_pVersion->SetTextAlignFlag(0);
    }
    const int nStep = text.bottom - text.top + nGap;
    text.top += nStep;
    text.bottom += nStep;
    m_pCopyright = CreateZBStatic(nullptr);
    if (m_pCopyright)
        m_pCopyright->Create(GetLangString(L"CopyrightString"), 0x10010000, text, pWnd, 0);
    text.top += nStep;
    text.bottom += nStep;

    ImageButtonStyle images;
    images.strNormalImage = L"close-normal.png";
    images.strHoverImage = L"close-hover.png";
    images.strPressedImage = L"close-pressed.png";
    images.strDisabledImage = L"close-disabled.png";
    m_pClose = CreateZBButton(this);
    if (m_pClose) {
        // Measured from the right edge: 336 to 353 across. A change of the dialog width must be
        // made both here and in BuildDialog().
        const RECT close = {nDialogWidth - 22, 5, nDialogWidth - 5, 21};
        m_pClose->Create(L"", 0x10000000, close, pWnd, IDCANCEL);
        m_pClose->SetSkin(&images);
        m_pClose->SetToolTipText(GetLangString(L"Close"));
    }

    // The link wears the dialog's own background picture in these three states, so it looks like
    // plain text on it.
    images.strNormalImage = L"bg_monitor.png";
    images.strHoverImage = L"bg_monitor.png";
    images.strPressedImage = L"bg_monitor.png";
    m_pLink = CreateZBButton(this);
    if (m_pLink) {
        m_pLink->SetTextAlign(0x24);
        m_pLink->SetSkin(&images);
        m_pLink->Create(GetLangString(L"WebSite"), 0x10010000, text, pWnd, kLinkId);
        m_pLink->SetTextColor(kLinkNormal);
    }
    return 1;
}

void CAboutDlgEventImp::OnDlgKeyDown(unsigned int, unsigned int nKey)
{
    if ((nKey == 27 || nKey == 13) && m_pDialog)
        m_pDialog->MFCCancel();
}

void CAboutDlgEventImp::BTN_OnLButtonDown(int nID, unsigned int, POINT)
{
    // The close button reports to this object as well, so the id is tested before the link is
    // recoloured.
    if (nID == static_cast<int>(kLinkId) && m_pLink)
        m_pLink->SetTextColor(kLinkPressed);
}

void CAboutDlgEventImp::BTN_OnLButtonUp(int nID, unsigned int, POINT)
{
    // Goes back to the normal colour even with the pointer still on the link; the next mouse move
    // brings the hover colour.
    if (nID == static_cast<int>(kLinkId) && m_pLink)
        m_pLink->SetTextColor(kLinkNormal);
}

void CAboutDlgEventImp::BTN_OnMouseMove(int nID, unsigned int, POINT)
{
    if (nID == static_cast<int>(kLinkId) && m_pLink)
        m_pLink->SetTextColor(kLinkHover);
}

void CAboutDlgEventImp::BTN_OnMouseLeave(int nID, unsigned int, long)
{
    if (nID == static_cast<int>(kLinkId) && m_pLink)
        m_pLink->SetTextColor(kLinkNormal);
}

// Looks the texts up again under the same keys after a change of language. Qt returns the key
// itself when it finds no translation, so a missing entry shows as "ProductVer", for example. The
// new link text is also the new address, since OnWebSite() reads it from the button.
void CAboutDlgEventImp::Retranslate()
{
    if (m_pDialog)
        m_pDialog->SetWindowTextW(
            QCoreApplication::translate("CAboutDlgEventImp", "About").toStdWString().c_str());
    if (m_pVersion)
        m_pVersion->SetStaticText(
            QCoreApplication::translate("CAboutDlgEventImp", "ProductVer").toStdWString().c_str());
    if (m_pCopyright)
        m_pCopyright->SetStaticText(
            QCoreApplication::translate("CAboutDlgEventImp", "CopyrightString")
                .toStdWString()
                .c_str());
    if (m_pLink)
        m_pLink->SetWindowTextW(
            QCoreApplication::translate("CAboutDlgEventImp", "WebSite").toStdWString().c_str());
}

bool CAboutDlgEventImp::OpenWebLink(const std::string& strUtf8)
{
    // Only web addresses: a language file must not be able to open local
    // files or start other handlers through the link.
    const QUrl url(QString::fromUtf8(strUtf8.c_str()), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // A bare host name is refused too: without a scheme it parses as a relative path.
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty())
        return false;
    // SetUrlOpener() may have stored an empty function, and calling that would throw.
    if (UrlOpener())
        UrlOpener()(strUtf8);
    return true;
}

// The replacement holds for every About dialog in the process until the next call.
void CAboutDlgEventImp::SetUrlOpener(std::function<void(const std::string&)> opener)
{
    UrlOpener() = std::move(opener);
}

void CAboutDlgEventImp::OnWebSite()
{
    if (!m_pLink)
        return;
    // Zeroed first, so a read that writes nothing leaves an empty text and the press does nothing.
    wchar_t text[kLinkCapacity] = {};
    m_pLink->GetWindowTextW(text, kLinkCapacity); // at most 127 characters
    if (!text[0])
        return;
    // 65001 is the UTF-8 code page, the encoding OpenWebLink() decodes.
    CWideToNarrow utf8(text, 65001);
    if (utf8.Get())
        OpenWebLink(utf8.Get());
}
