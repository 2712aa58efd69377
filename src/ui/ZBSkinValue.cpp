/*
 * Turns skin texts into rectangles, colours and sizes, and moves strings between UTF-8, wide text
 * and QString. The wide and narrow overloads meet in shared templates or in the QString form, so
 * both follow the same parsing rules. Bad input yields zeros or black instead of an error. The
 * skin and application folders live in ZBLibraryState, not here, and image paths are built from
 * the former at each call.
 */
#include "ui/ZBSkinValue.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include <QCoreApplication>
#include <QStringList>

#include "soft_base/ZBBase.h"
#include "soft_base/ZBStreamConvert.h"
#include "ui/ZBLibraryState.h"

using ZB_SOFT_BASE::CZBStreamConvert;

namespace {

template <typename Ch>
bool isSpace(Ch c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads "%d,%d,%d,%d": each number may be preceded by white space and a sign,
// the separators are single commas, and reading stops at the first character
// that does not fit. Numbers past the int range saturate instead of overflowing.
template <typename Ch>
void scanFourInts(const Ch* text, int32_t out[4])
{
    // Cleared first because every early return below relies on the unread fields already being 0:
    // "10,20" gives 10, 20, 0, 0.
    for (int i = 0; i < 4; ++i)
        out[i] = 0;
    if (!text)
        return;
    const Ch* p = text;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            // White space is skipped after a comma but not before one, so "1 ,2" stops here with
            // only the 1 stored.
            if (*p != ',')
                return;
            ++p;
        }
        while (isSpace(*p))
            ++p;
        bool negative = false;
        if (*p == '+' || *p == '-') {
            negative = *p == '-';
            ++p;
        }
        if (*p < '0' || *p > '9')
            return;
        int64_t value = 0;
        while (*p >= '0' && *p <= '9') {
            // Growth stops once the value passes the int range, at 21474836479 at most, which fits
            // in 64 bits. The remaining digits are still consumed so that the next comma is found.
            if (value <= INT32_MAX)
                value = value * 10 + (*p - '0');
            ++p;
        }
        if (negative)
            value = -value;
        if (value > INT32_MAX)
            value = INT32_MAX;
        if (value < INT32_MIN)
            value = INT32_MIN;
        out[i] = static_cast<int32_t>(value);
    }
}

// Adds as unsigned so that a huge width wraps around instead of causing signed overflow, which is
// undefined.
inline int32_t add32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Converts width and height into edges: "10,20,30,40" becomes (10, 20, 40, 60).
template <typename Ch>
RECT textToRect(const Ch* text)
{
    int32_t v[4];
    scanFourInts(text, v);
    return RECT{v[0], v[1], add32(v[0], v[2]), add32(v[1], v[3])};
}

template <typename Ch>
QRect textToQRect(const Ch* text)
{
    int32_t v[4];
    scanFourInts(text, v);
    return QRect(v[0], v[1], v[2], v[3]);
}

template <typename Ch>
int hexDigit(Ch c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A pair read as hexadecimal: the digits from its start, 0 when it starts with none.
template <typename Ch>
int hexPair(const Ch* p)
{
    int hi = hexDigit(p[0]);
    if (hi < 0)
        return 0;
    // A lone leading digit counts as the units, so "1G" gives 1, not 16.
    int lo = hexDigit(p[1]);
    return lo < 0 ? hi : hi * 16 + lo;
}

template <typename Ch>
QColor hexTextToQColor(const Ch* text, size_t length)
{
    // The length test also keeps the three pair reads inside the text.
    if (!text || length != 6)
        return QColor(0, 0, 0, 255);
    return QColor(hexPair(text), hexPair(text + 2), hexPair(text + 4), 255);
}

} // namespace

RECT TextToRect(const wchar_t* text)
{
    return textToRect(text);
}
RECT TextToRect(const char* utf8)
{
    return textToRect(utf8);
}
QRect TextToQRect(const wchar_t* text)
{
    return textToQRect(text);
}
QRect TextToQRect(const char* utf8)
{
    return textToQRect(utf8);
}

// QRect edges are inclusive, so RECT (0, 0, 10, 10) becomes 11 wide here, while TextToQRect reads
// "0,0,10,10" as 10 wide. QRectToRect copies the same edges back, so a round trip keeps the
// values.
QRect RectToQRect(const RECT& rect)
{
    QRect r;
    r.setLeft(rect.left);
    r.setTop(rect.top);
    r.setRight(rect.right);
    r.setBottom(rect.bottom);
    return r;
}

RECT QRectToRect(const QRect& rect)
{
    return RECT{rect.left(), rect.top(), rect.right(), rect.bottom()};
}

QColor ColorRefToQColor(COLORREF color)
{
    return QColor(ZBGetRValue(color), ZBGetGValue(color), ZBGetBValue(color), 255);
}

QColor HexTextToQColor(const wchar_t* text)
{
    return hexTextToQColor(text, text ? std::wcslen(text) : 0);
}

// The narrow twin counts characters, not bytes, like the wide form.
QColor HexTextToQColor(const char* utf8)
{
    std::wstring wide = QStringToWide(Utf8ToQString(utf8));
    return hexTextToQColor(wide.c_str(), wide.size());
}

QSize TextToQSize(const QString& text)
{
    QSize size(0, 0);
    if (text.isEmpty())
        return size;
    // Empty parts are kept and toInt gives 0 for them, so "5," reads as (5, 0), while "1,2,3" has
    // three parts and is refused.
    QStringList parts = text.trimmed().split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return size;
    size.setWidth(parts[0].trimmed().toInt());
    size.setHeight(parts[1].trimmed().toInt());
    return size;
}

QSize TextToQSize(const wchar_t* text)
{
    return TextToQSize(WideToQString(text));
}
QSize TextToQSize(const char* utf8)
{
    return TextToQSize(Utf8ToQString(utf8));
}

QString Utf8ToQString(const char* utf8)
{
    return utf8 ? QString::fromUtf8(utf8) : QString();
}

QString WideToQString(const wchar_t* text)
{
    if (!text)
        return QString();
    // The converter is a named local so that it outlives the copy made from its buffer.
    CZBStreamConvert convert(text, ZB_SOFT_BASE::ZB_CP_UTF8);
    return Utf8ToQString(convert.GetMultiByte());
}

std::wstring QStringToWide(const QString& text)
{
    return text.toStdWString();
}

void Utf8ToLocal8Bit(const char* utf8, char* out, size_t capacity)
{
    if (!out || capacity == 0)
        return;
    QByteArray local = Utf8ToQString(utf8).toUtf8();
    size_t n = static_cast<size_t>(local.size());
    // One byte is reserved for the terminator. With capacity 3, "aé" (61 C3 A9) starts at n = 2,
    // finds the continuation byte A9 there, steps back to C3 and copies just "a".
    if (n > capacity - 1) {
        n = capacity - 1;
        // Step back over continuation bytes so no character is cut in half.
        while (n > 0 &&
               (static_cast<unsigned char>(local[static_cast<qsizetype>(n)]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(out, local.constData(), n);
    out[n] = '\0';
}

void SetSkinDirectory(const wchar_t* folder)
{
    ZBLibraryState::SetSkinDirectory(WideToQString(folder));
}

QString GetSkinDirectory()
{
    return ZBLibraryState::SkinDirectory();
}

QString SkinImagePath(const wchar_t* imageName)
{
    return GetSkinDirectory() + WideToQString(imageName);
}

std::wstring GetAppDirPath()
{
    // Qt needs an application object to tell the folder; without one, the value stored last is
    // returned.
    if (ZBLibraryState::Application())
        ZBLibraryState::SetAppDirPath(QCoreApplication::applicationDirPath());
    return QStringToWide(ZBLibraryState::AppDirPath());
}
