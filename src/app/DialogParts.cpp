/*
 * Builds widgets in one pattern: make the object, stop when none came back, create its window,
 * then set text and look. The image functions only fill style structs with file names and
 * rectangles, which the caller or SetUpCloseButton hands to a widget. ChooseFolder stands apart:
 * it runs a modal chooser and returns its result as text.
 */
#include "app/DialogParts.h"

#include <QFileDialog>
#include <QStringList>

#include "app/LangString.h"
#include "app/MainFrameEventImp.h"
#include "ui/ZBDialog.h"
#include "ui/ZBUI.h"

bool MakeChildDialog(IZBDialogEvent* pEvent, const std::weak_ptr<CMainFrameEventImp>& mainFrame,
                     DialogStyle* pStyle, const std::wstring& strName, const wchar_t* szTitleKey,
                     int nWidth, int nHeight, CZBDialog** ppDialog)
{
    QWidget* pParent = nullptr;
    if (std::shared_ptr<CMainFrameEventImp> pMain = mainFrame.lock())
        pParent = pMain->GetUIWnd();
    CZBDialog* pDialog = CreateZBDialog(pEvent, pParent, 0);
    *ppDialog = pDialog;
    // On failure *ppDialog already holds null, so the caller is not left with an old pointer.
    if (!pDialog)
        return false;
    pDialog->SetSkin(pStyle);
    pDialog->Create(strName.c_str(), nullptr);
    pDialog->SetWindowTextW(GetLangString(szTitleKey));
    // The position 0,0 is only a start: this call gives the size, and the centring that follows
    // then sets the place.
    pDialog->MoveWindow(0, 0, nWidth, nHeight);
    pDialog->CenterWindow(nullptr);
    pDialog->SetDrawBackGround(1);
    return true;
}

CZBStatic* MakeDialogLabel(QWidget* pParent, const wchar_t* szText, unsigned long dwStyle,
                           const RECT& rect, int nTextSize, bool bNotBold, long nColour)
{
    CZBStatic* pStatic = CreateZBStatic(nullptr);
    if (!pStatic)
        return nullptr;
    pStatic->Create(szText, dwStyle, rect, pParent, 0);
    pStatic->SetTextAlignFlag(0);
    pStatic->SetTextSize(nTextSize);
    if (bNotBold)
        pStatic->SetTextBold(0);
    // Any negative value keeps the library's colour, not just -1; 0 is a real colour (black) and
    // is applied.
    if (nColour >= 0)
        pStatic->SetTextColor(static_cast<COLORREF>(nColour));
    return pStatic;
}

ImageButtonStyle MakeButtonImages(const wchar_t* szNormal, const wchar_t* szHover,
                                  const wchar_t* szPressed, const wchar_t* szDisabled)
{
    ImageButtonStyle style;
    style.strNormalImage = szNormal;
    style.strHoverImage = szHover;
    style.strPressedImage = szPressed;
    style.strDisabledImage = szDisabled;
    return style;
}

// The button must already exist, since pButton is used without a null check.
void SetUpCloseButton(CZBButton* pButton, QWidget* pParent, const RECT& rect)
{
    pButton->Create(L"", 0x10000000, rect, pParent, IDCANCEL);
    ImageButtonStyle images = MakeButtonImages(L"close-normal.png", L"close-hover.png",
                                               L"close-pressed.png", L"close-disabled.png");
    pButton->SetSkin(&images);
    pButton->SetToolTipText(GetLangString(L"Close"));
}

// The stem L"ok_" gives "ok_n.png", "ok_h.png", "ok_p.png" and "ok_d.png". The joined strings are
// temporaries that live until the called overload has returned, so their pointers stay valid while
// it reads them.
ImageButtonStyle MakeButtonImages(const std::wstring& strStem)
{
    return MakeButtonImages((strStem + L"n.png").c_str(), (strStem + L"h.png").c_str(),
                            (strStem + L"p.png").c_str(), (strStem + L"d.png").c_str());
}

ImageComboBoxStyle MakeComboImages()
{
    ImageComboBoxStyle style;
    style.strComboImage = L"ComboBox_small.png";
    // The rectangles read as x, y, width, height: the states lie 22 pixels apart in one image, at
    // 0, 22, 44 and 66, and normal and hover share the first.
    style.strNormalRect = L"0,0,88,21";
    style.strHoverRect = L"0,0,88,21";
    style.strPopupDownRect = L"0,66,88,22";
    style.strPopupUpRect = L"0,44,88,22";
    style.strDisabledRect = L"0,22,88,22";
    return style;
}

std::wstring ChooseFolder(QWidget* pParent, const std::wstring& strStart, size_t nMaxBytes)
{
    QFileDialog* pChooser = new QFileDialog(pParent, QString(), QString::fromStdWString(strStart));
    pChooser->resize(650, 480);
    pChooser->setFileMode(QFileDialog::Directory);
    pChooser->setOption(QFileDialog::ShowDirsOnly, true);
    pChooser->setViewMode(QFileDialog::List);
    std::wstring chosen;
    if (pChooser->exec() == QDialog::Accepted) {
        const QStringList selected = pChooser->selectedFiles();
        if (!selected.isEmpty()) {
            QString folder = selected.last();
            // The root folder already ends with a slash, so the test keeps it from becoming "//".
            if (!folder.endsWith('/'))
                folder += '/';
            // The limit counts encoded bytes, not characters, and includes the added slash but no
            // terminator: a caller with a buffer of N bytes has to pass N - 1.
            if (static_cast<size_t>(folder.toLocal8Bit().size()) <= nMaxBytes)
                chosen = folder.toStdWString();
        }
    }
    delete pChooser;
    return chosen;
}
