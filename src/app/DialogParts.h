// Pieces the application's dialogs share: the dialog window itself, labels
// and image buttons made the same way, the close button, the format combo's
// skin, and the folder chooser.
#pragma once
#include <memory>
#include <string>

#include "ui/ZBButton.h"
#include "ui/ZBStatic.h"
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

class CMainFrameEventImp;
class CZBDialog;
class IZBDialogEvent;
class QWidget;

// Makes the sink's dialog over the main window (on its own once that is gone)
// in the given skin: created under strName, titled with the translation of
// szTitleKey, sized and centred, its background drawn. *ppDialog is set as
// soon as the dialog exists, so the sink's calls during creation see it.
// False when no dialog could be made.
bool MakeChildDialog(IZBDialogEvent* pEvent, const std::weak_ptr<CMainFrameEventImp>& mainFrame,
                     DialogStyle* pStyle, const std::wstring& strName, const wchar_t* szTitleKey,
                     int nWidth, int nHeight, CZBDialog** ppDialog);

// A label with alignment 0 and the given pixel size; bold stays as the library
// has it unless bNotBold, and a colour of -1 keeps the library's.
CZBStatic* MakeDialogLabel(QWidget* pParent, const wchar_t* szText, unsigned long dwStyle,
                           const RECT& rect, int nTextSize, bool bNotBold, long nColour = -1);

ImageButtonStyle MakeButtonImages(const wchar_t* szNormal, const wchar_t* szHover,
                                  const wchar_t* szPressed, const wchar_t* szDisabled);
// Makes a made button the caption's close button (IDCANCEL) at rect, with
// the close images and tooltip.
void SetUpCloseButton(CZBButton* pButton, QWidget* pParent, const RECT& rect);
// The four images "<stem>n.png", "<stem>h.png", "<stem>p.png", "<stem>d.png".
ImageButtonStyle MakeButtonImages(const std::wstring& strStem);

// The small combo box's skin.
ImageComboBoxStyle MakeComboImages();

// Asks for a folder starting at strStart (650 by 480, list view, folders only);
// the chosen folder ends with "/". Empty when nothing was chosen or when the
// folder, in the local 8-bit code page, is longer than nMaxBytes.
std::wstring ChooseFolder(QWidget* pParent, const std::wstring& strStart, size_t nMaxBytes);
