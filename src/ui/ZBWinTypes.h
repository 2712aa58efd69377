// The Win32-shaped plain types, message numbers and flag words that the UI
// library's interface speaks: rectangles, points, sizes, colour words, the
// notify header, message and notification codes, text-drawing and style bits.
#pragma once
#include <cstdint>

// Word-sized message parameters and results: they may carry pointers.
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
// Item data and other values that callers use to store pointers.
typedef uintptr_t DWORD_PTR;

// Colour word 0x00BBGGRR: red in the low byte, then green and blue; the top
// byte is ignored except where a control reads it as transparency.
typedef uint32_t COLORREF;

inline COLORREF ZBRGB(unsigned r, unsigned g, unsigned b)
{
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
inline unsigned ZBGetRValue(COLORREF c)
{
    return c & 0xFFu;
}
inline unsigned ZBGetGValue(COLORREF c)
{
    return (c >> 8) & 0xFFu;
}
inline unsigned ZBGetBValue(COLORREF c)
{
    return (c >> 16) & 0xFFu;
}

struct POINT {
    int32_t x;
    int32_t y;
};

struct SIZE {
    int32_t cx;
    int32_t cy;
};

// Right and bottom lie one past the last column and row.
struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

static_assert(sizeof(POINT) == 8, "POINT is two 32-bit words");
static_assert(sizeof(SIZE) == 8, "SIZE is two 32-bit words");
static_assert(sizeof(RECT) == 16, "RECT is four 32-bit words");

// Header that notify messages point to.
struct NMHDR {
    void* hwndFrom;
    uintptr_t idFrom;
    uint32_t code;
};

// Date-time record in the order of the Win32 SYSTEMTIME.
struct _ZB_SYSTEMTIME {
    uint16_t wYear;
    uint16_t wMonth; // 1 to 12
    uint16_t wDayOfWeek;
    uint16_t wDay;
    uint16_t wHour;
    uint16_t wMinute;
    uint16_t wSecond;
    uint16_t wMilliseconds;
};
static_assert(sizeof(_ZB_SYSTEMTIME) == 16, "_ZB_SYSTEMTIME is eight 16-bit fields");

// Messages carried by custom events and message maps.
const uint32_t WM_CLOSE = 0x0010;
const uint32_t WM_NOTIFY = 0x004E;
const uint32_t WM_COMMAND = 0x0111;
const uint32_t ZB_WM_UIMESSAGE = 0x0113; // the library's own message (SendZBMessage, PostZBMessage)

// Notification codes of the list control (low 16 bits of the code).
const uint32_t ZB_NM_CLICK = 2;
const uint32_t ZB_NM_DBLCLK = 3;
const uint32_t ZB_NM_SORT = 9;
const uint32_t ZB_NM_ITEMCHANGED = 10;

// Command ids that close a dialog.
const unsigned IDOK = 1;
const unsigned IDCANCEL = 2;

// Window style bit: the control is shown by Create.
const unsigned long WS_VISIBLE = 0x10000000UL;

// Text-drawing format bits.
const unsigned DT_LEFT = 0x0000;
const unsigned DT_CENTER = 0x0001;
const unsigned DT_RIGHT = 0x0002;
const unsigned DT_VCENTER = 0x0004;
const unsigned DT_WORDBREAK = 0x0010;
const unsigned DT_SINGLELINE = 0x0020;
const unsigned DT_EDITCONTROL = 0x2000;
const unsigned DT_END_ELLIPSIS = 0x8000;

// Tree items that stand for the root and for the last position.
const uintptr_t TVI_ROOT = 0xFFFF0000u;
const uintptr_t TVI_LAST = 0xFFFF0002u;
