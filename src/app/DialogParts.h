// Pieces the application's dialogs share: labels and image buttons made the
// same way, the format combo's skin, and the folder chooser.
#pragma once
#include <string>

#include "ui/ZBButton.h"
#include "ui/ZBStatic.h"
#include "ui/ZBStyles.h"
#include "ui/ZBWinTypes.h"

class QWidget;

// A label with alignment 0 and the given pixel size; bold stays as the library
// has it unless bNotBold, and a colour of -1 keeps the library's.
CZBStatic* MakeDialogLabel(QWidget* pParent, const wchar_t* szText, unsigned long dwStyle,
                           const RECT& rect, int nTextSize, bool bNotBold, long nColour = -1);

ImageButtonStyle MakeButtonImages(const wchar_t* szNormal, const wchar_t* szHover,
                                  const wchar_t* szPressed, const wchar_t* szDisabled);
// The four images "<stem>n.png", "<stem>h.png", "<stem>p.png", "<stem>d.png".
ImageButtonStyle MakeButtonImages(const std::wstring& strStem);

// The small combo box's skin.
ImageComboBoxStyle MakeComboImages();

// Asks for a folder starting at strStart (650 by 480, list view, folders only);
// the chosen folder ends with "/". Empty when nothing was chosen or when the
// folder, in the local 8-bit code page, is longer than nMaxBytes.
std::wstring ChooseFolder(QWidget* pParent, const std::wstring& strStart, size_t nMaxBytes);
