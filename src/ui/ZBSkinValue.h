// Readers of the skin records' texts (rectangles "x,y,w,h", colours "RRGGBB",
// sizes "w,h"), conversions between the interface's texts and QString, the
// skin folder that image names are joined to, and the application folder.
#pragma once
#include <cstddef>
#include <string>

#include <QColor>
#include <QRect>
#include <QSize>
#include <QString>

#include "ui/ZBWinTypes.h"

// "x,y,w,h" -> (x, y, x + w, y + h); numbers that cannot be read count as 0.
RECT TextToRect(const wchar_t* text);
RECT TextToRect(const char* utf8);
// "x,y,w,h" -> QRect (x, y, w, h).
QRect TextToQRect(const wchar_t* text);
QRect TextToQRect(const char* utf8);
// Fields one by one: right and bottom become the QRect's last column and row.
QRect RectToQRect(const RECT& rect);
RECT QRectToRect(const QRect& rect);

// Opaque colour from a colour word (red in the low byte; the top byte is ignored).
QColor ColorRefToQColor(COLORREF color);
// "RRGGBB" -> opaque colour; any other length gives opaque black.
QColor HexTextToQColor(const wchar_t* text);
QColor HexTextToQColor(const char* utf8);

// "w,h" -> size; anything but two comma-separated parts gives (0, 0).
QSize TextToQSize(const wchar_t* text);
QSize TextToQSize(const char* utf8);
QSize TextToQSize(const QString& text);

// Null gives the empty text.
QString Utf8ToQString(const char* utf8);
// Wide text through its UTF-8 form, as every text entering a control travels.
QString WideToQString(const wchar_t* text);
std::wstring QStringToWide(const QString& text);

// The text in the local 8-bit code page (UTF-8 here), cut to capacity - 1 bytes
// at a character boundary and ended by a zero byte; capacity 0 writes nothing.
void Utf8ToLocal8Bit(const char* utf8, char* out, size_t capacity);

// The skin folder, ending with a separator; image names are appended to it as they are.
void SetSkinDirectory(const wchar_t* folder);
QString GetSkinDirectory();
QString SkinImagePath(const wchar_t* imageName);

// The application folder (refreshed from the application object while one is set).
std::wstring GetAppDirPath();
