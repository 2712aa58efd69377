/*
 * Shows a modal message box and returns how it ended. ShowMessageBox keeps the handler on the
 * stack, skins and creates the dialog and runs its modal loop; OnInitDialog lays out the text and
 * buttons from the top down and sizes the box to fit them. Mode 0 shows OK alone, mode 1 OK and
 * Cancel. Escape and the close button cancel, Enter accepts, and Dlg_Destroy releases the
 * controls.
 */
#include "app/MsgDlgEventImp.h"

#include "app/LangString.h"
#include "ui/ZBUI.h"

namespace {

const int kTitleHeight = 27;
const int kMargin = 10;
const int kButtonGap = 20;
const int kMinTextHeight = 50;
const unsigned int kTextAlign = 0x2015; // centred both ways, word-wrapped, edit-control style
const COLORREF kWhite = 0xFFFFFF;
const COLORREF kBlack = 0;

void SetButtonImages(CZBButton* pButton, const wchar_t* szNormal, const wchar_t* szHover,
                     const wchar_t* szPressed, const wchar_t* szDisabled)
{
    ImageButtonStyle style;
    style.strNormalImage = szNormal;
    style.strHoverImage = szHover;
    style.strPressedImage = szPressed;
    style.strDisabledImage = szDisabled;
    pButton->SetSkin(&style);
}

} // namespace

// The close button is created without an event object, so its click arrives through this map by
// its id.
ZB_BEGIN_MESSAGE_MAP(CMsgDlgEventImp)
ZB_ON_COMMAND(CMsgDlgEventImp::kCloseId, &CMsgDlgEventImp::OnBtnClose)
ZB_END_MESSAGE_MAP()

CMsgDlgEventImp::CMsgDlgEventImp(const wchar_t* szText, const wchar_t* szCaption, int nMode,
                                 int nReserved)
    : m_pDialog(nullptr), m_pText(nullptr), m_pOK(nullptr), m_pCancel(nullptr), m_pClose(nullptr),
      m_strText(szText ? szText : L""), m_strCaption(szCaption ? szCaption : L""), m_nMode(nMode),
      m_nReserved(nReserved)
{
}

CMsgDlgEventImp::~CMsgDlgEventImp() {}

// Fields not named here keep the value they had in the caller's style.
void CMsgDlgEventImp::FillSkin(DialogStyle* pStyle)
{
    if (!pStyle)
        return;
    pStyle->strFrameImage = L"Frame.png";
    pStyle->strBackImage = L"bgColorWhite.png";
    pStyle->strBackMode = L"tile";
    pStyle->strTopLeftRect = L"0,0,10,30";
    pStyle->strTopLeftMode = L"tile";
    pStyle->strTopRect = L"30,0,1,30";
    pStyle->strTopMode = L"stretch";
    pStyle->strTopRightRect = L"138,0,10,30";
    pStyle->strLeftTopRect = L"0,27,1,80";
    pStyle->strLeftMidRect = L"0,110,1,20";
    pStyle->strLeftBottomRect = L"0,110,1,20";
    pStyle->strBottomLeftRect = L"0,139,10,1";
    pStyle->strBottomRect = L"10,139,1,1";
    pStyle->strBottomRightRect = L"138,139,10,1";
    pStyle->strRightBottomRect = L"147,110,1,20";
    pStyle->strRightMidRect = L"147,110,1,20";
    pStyle->strRightTopRect = L"147,27,1,80";
    pStyle->strCloseNormalRect = L"11,41,23,14";
    pStyle->strCloseHoverRect = L"41,41,23,14";
    pStyle->strCloseDownRect = L"71,41,23,14";
    pStyle->strFontName = L"Microsoft YaHei UI";
    pStyle->strFontSize = L"18";
    pStyle->strFontWeight = L"Bold";
    pStyle->strTitleColor = L"FFFFFF";
    pStyle->strSubColor = L"999999";
    pStyle->strTitleAlign = L"left";
    pStyle->strTitleRect = L"10,0,1000,27";
    pStyle->bSpare = true;
    pStyle->strSpareRect = L"0,0,-1,-1";
}

int CMsgDlgEventImp::OnInitDialog(int nFromCreate)
{
    // Only a call with 0 builds the controls; another value returns first, so it can't overwrite
    // the control pointers.
    if (nFromCreate != 0)
        return 1;
    QWidget* pWnd = GetUIWnd();
    RECT box = {0, 0, 300, 90};
    RECT button = {0, 0, 72, 25};
    // With the starting box of 300 by 90 this gives left 20, top 0 + 27 + 10 = 37, right 280 and
    // bottom 90 - (25 + 10) = 55. It only serves to create the control, 260 wide; the measured
    // size replaces it.
    RECT text = {box.left + 20, box.top + kTitleHeight + kMargin, box.right - 20,
                 box.bottom - (button.bottom - button.top + kMargin)};

    m_pText = CreateZBStatic(nullptr);
    if (m_pText) {
        m_pText->SetTextAlignFlag(kTextAlign);
        m_pText->Create(m_strText.c_str(), 0x10010000, text, pWnd, 0);
        int nWidth = 0, nHeight = 0;
        m_pText->GetTextSize(nWidth, nHeight);
        // The rectangle takes the measured size but is at least 50 high: a text 20 high ends at 37
        // + 50 = 87.
        text.right = text.left + nWidth;
        text.bottom = text.top + nHeight;
        if (text.bottom - text.top < kMinTextHeight)
            text.bottom = text.top + kMinTextHeight;
        m_pText->MoveWindow(&text);
    }

    m_pOK = CreateZBButton(this);
    if (m_pOK) {
        SetButtonImages(m_pOK, L"button_ok_n.png", L"button_ok_h.png", L"button_ok_p.png",
                        L"button_ok_d.png");
        m_pOK->Create(GetLangString(L"OK"), 0x10000, button, pWnd, IDOK);
        // Both buttons start hidden in the top left corner; the mode below decides which are moved
        // into place and shown.
        m_pOK->ShowWindow(0);
    }
    m_pCancel = CreateZBButton(this);
    if (m_pCancel) {
        SetButtonImages(m_pCancel, L"button_n.png", L"button_h.png", L"button_p.png",
                        L"button_d.png");
        m_pCancel->Create(GetLangString(L"Cancel"), 0x10000, button, pWnd, IDCANCEL);
        m_pCancel->ShowWindow(0);
    }

    const int nButtonWidth = button.right - button.left;
    const int nButtonHeight = button.bottom - button.top;
    const int nBoxWidth = box.right - box.left;
    if (m_nMode == 0 || m_nMode == 1) {
        // The button row hangs under the text, so this must come after the measuring: a text
        // ending at 87 puts the buttons from 97 to 122.
        button.top = text.bottom + kMargin;
        button.bottom = button.top + nButtonHeight;
        if (m_nMode == 0) {
            // OK is centred alone: (300 - 72) / 2 = 114, so it spans 114 to 186.
            button.left = box.left + (nBoxWidth - nButtonWidth) / 2;
            button.right = button.left + nButtonWidth;
            if (m_pOK) {
                m_pOK->MoveWindow(&button);
                m_pOK->ShowWindow(1);
            }
        } else {
            // The pair is centred with its gap: (300 - 144 - 20) / 2 = 68, so OK spans 68 to 140
            // and Cancel, moved on by 92, spans 160 to 232, with 68 left over on each side.
            button.left = box.left + (nBoxWidth - 2 * nButtonWidth - kButtonGap) / 2;
            button.right = button.left + nButtonWidth;
            if (m_pOK) {
                m_pOK->MoveWindow(&button);
                m_pOK->ShowWindow(1);
            }
            button.left += nButtonWidth + kButtonGap;
            button.right += nButtonWidth + kButtonGap;
            if (m_pCancel) {
                m_pCancel->MoveWindow(&button);
                m_pCancel->ShowWindow(1);
            }
        }
    }
    // The height follows the button row: a row ending at 122 gives 132. The width stays 300.
    box.bottom = button.bottom + kMargin;

    m_pClose = CreateZBButton(nullptr);
    if (m_pClose) {
        // Placed from the right edge, so it must follow the box's width: 275 to 299 across and 5
        // to 29 down.
        const RECT closeRect = {box.right - 25, 5, box.right - 1, 29};
        m_pClose->Create(L"", 0x10000000, closeRect, pWnd, kCloseId);
        SetButtonImages(m_pClose, L"close-normal.png", L"close-hover.png", L"close-pressed.png",
                        L"close-disabled.png");
        m_pClose->SetToolTipText(GetLangString(L"Close"));
    }

    if (m_pDialog) {
        m_pDialog->SetWindowTextW(m_strCaption.c_str());
        m_pDialog->MoveWindow(&box);
        // Centring comes after the resize because it depends on the final height.
        m_pDialog->CenterWindow(nullptr);
    }
    return 1;
}

// The mouse handlers test these pointers before use, so clearing them turns a later button event
// into a no-op.
void CMsgDlgEventImp::Dlg_Destroy()
{
    DestroyZBButton(m_pOK);
    DestroyZBButton(m_pCancel);
    DestroyZBButton(m_pClose);
    DestroyZBStatic(m_pText);
    // The close button's pointer is cleared too, so that nothing keeps a deleted button.
    m_pOK = nullptr;
    m_pCancel = nullptr;
    m_pClose = nullptr;
    m_pText = nullptr;
}

// Key 27 is Escape and 13 is Enter. Neither depends on the mode, so Escape cancels even a box that
// shows only OK.
void CMsgDlgEventImp::OnDlgKeyDown(unsigned int, unsigned int nKey)
{
    if (!m_pDialog)
        return;
    if (nKey == 27)
        m_pDialog->MFCCancel();
    else if (nKey == 13)
        m_pDialog->MFCOK();
}

// The caption is white while the button is held, and the release handler turns it black again. Ids
// other than OK and Cancel are ignored.
void CMsgDlgEventImp::BTN_OnLButtonDown(int nID, unsigned int, POINT)
{
    if (nID == IDOK && m_pOK)
        m_pOK->SetTextColor(kWhite);
    else if (nID == IDCANCEL && m_pCancel)
        m_pCancel->SetTextColor(kWhite);
}

void CMsgDlgEventImp::BTN_OnLButtonUp(int nID, unsigned int, POINT)
{
    if (nID == IDOK && m_pOK)
        m_pOK->SetTextColor(kBlack);
    else if (nID == IDCANCEL && m_pCancel)
        m_pCancel->SetTextColor(kBlack);
}

void CMsgDlgEventImp::OnBtnClose()
{
    if (m_pDialog)
        m_pDialog->MFCCancel();
}

// The handler is a local that the dialog calls back into, so the dialog is destroyed before it
// goes out of scope. If no dialog can be made the result is 2, the value of IDCANCEL in Windows,
// so the caller sees a cancelled box.
int ShowMessageBox(const wchar_t* szText, const wchar_t* szCaption, QWidget* pParent, int nMode,
                   int nReserved)
{
    DialogStyle style;
    CMsgDlgEventImp box(szText, szCaption, nMode, nReserved);
    CMsgDlgEventImp::FillSkin(&style);
    CZBDialog* pDialog = CreateZBDialog(&box, pParent, 0);
    if (!pDialog)
        return 2;
    // Set before Create, so that the init handler finds the dialog it has to caption, size and
    // centre.
    box.SetDialog(pDialog);
    pDialog->SetSkin(&style);
    pDialog->SetDrawBackGround(1);
    pDialog->Create(L"", nullptr);
    pDialog->CenterWindow(nullptr);
    const int nResult = pDialog->DoModalDlg();
    DestroyZBDialog(pDialog);
    return nResult;
}
