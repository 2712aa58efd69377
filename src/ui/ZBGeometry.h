// Value classes over POINT, SIZE and RECT with the arithmetic of the Win32
// rectangle functions. No fields are added to the records and sums wrap as
// 32-bit integers, as the records' users expect.
#pragma once
#include "ui/ZBWinTypes.h"

class CZBPoint;
class CZBRect;

class CZBSize : public SIZE {
public:
    CZBSize() {}
    CZBSize(int initCX, int initCY);
    CZBSize(SIZE initSize);
    CZBSize(POINT initPt);
    // Low 16 bits give cx, high 16 bits cy, each read as signed.
    explicit CZBSize(unsigned long dwSize);

    bool operator==(SIZE size) const;
    bool operator!=(SIZE size) const;
    void operator+=(SIZE size);
    void operator-=(SIZE size);
    void SetSize(int CX, int CY);

    CZBSize operator+(SIZE size) const;
    CZBSize operator-(SIZE size) const;
    CZBSize operator-() const;
    CZBPoint operator+(POINT point) const;
    CZBPoint operator-(POINT point) const; // (cx - x, cy - y)
    CZBRect operator+(const RECT* lpRect) const;
    CZBRect operator-(const RECT* lpRect) const;
};

// TopLeft and BottomRight hand out the corners of a RECT as CZBPoints, so
// accesses through a CZBPoint must not be assumed apart from RECT fields.
class __attribute__((may_alias)) CZBPoint : public POINT {
public:
    CZBPoint() {}
    CZBPoint(int initX, int initY);
    CZBPoint(POINT initPt);
    CZBPoint(SIZE initSize);
    // Low 16 bits give x, high 16 bits y, each read as signed.
    explicit CZBPoint(long dwPoint);

    void Offset(int xOffset, int yOffset);
    void Offset(POINT point);
    void Offset(SIZE size);
    void SetPoint(int X, int Y);

    bool operator==(POINT point) const;
    bool operator!=(POINT point) const;
    void operator+=(SIZE size);
    void operator-=(SIZE size);
    void operator+=(POINT point);
    void operator-=(POINT point);

    CZBPoint operator+(SIZE size) const;
    CZBPoint operator-(SIZE size) const;
    CZBPoint operator-() const;
    CZBPoint operator+(POINT point) const;
    CZBSize operator-(POINT point) const;
    CZBRect operator+(const RECT* lpRect) const;
    CZBRect operator-(const RECT* lpRect) const;
};

class CZBRect : public RECT {
public:
    CZBRect() {}
    CZBRect(int l, int t, int r, int b);
    CZBRect(const RECT& srcRect);
    CZBRect(const RECT* lpSrcRect);
    CZBRect(POINT point, SIZE size);
    CZBRect(POINT topLeft, POINT bottomRight);

    int Width() const;
    int Height() const;
    CZBSize Size() const;
    // References to the corners stored in the rectangle itself.
    CZBPoint& TopLeft();
    CZBPoint& BottomRight();
    const CZBPoint& TopLeft() const;
    const CZBPoint& BottomRight() const;
    CZBPoint CenterPoint() const;
    void SwapLeftRight();
    static void SwapLeftRight(RECT* lpRect);

    operator RECT*() { return this; }
    operator const RECT*() const { return this; }

    int IsRectEmpty() const;
    int IsRectNull() const;
    int PtInRect(POINT point) const;

    void SetRect(int x1, int y1, int x2, int y2);
    void SetRect(POINT topLeft, POINT bottomRight);
    void SetRectEmpty();
    void CopyRect(const RECT* lpSrcRect);
    int EqualRect(const RECT* lpRect) const;

    void InflateRect(int x, int y);
    void InflateRect(SIZE size);
    void InflateRect(const RECT* lpRect);
    void InflateRect(int l, int t, int r, int b);
    void DeflateRect(int x, int y);
    void DeflateRect(SIZE size);
    void DeflateRect(const RECT* lpRect);
    void DeflateRect(int l, int t, int r, int b);

    void OffsetRect(int x, int y);
    void OffsetRect(POINT point);
    void OffsetRect(SIZE size);
    void MoveToY(int y);
    void MoveToX(int x);
    void MoveToXY(int x, int y);
    void MoveToXY(POINT point);

    // The result is stored in this rectangle; an argument may be this rectangle.
    int IntersectRect(const RECT* lpRect1, const RECT* lpRect2);
    int UnionRect(const RECT* lpRect1, const RECT* lpRect2);
    int SubtractRect(const RECT* lpRectSrc1, const RECT* lpRectSrc2);
    void NormalizeRect();

    CZBRect& operator=(const RECT& srcRect);
    bool operator==(const RECT& rect) const;
    bool operator!=(const RECT& rect) const;
    void operator+=(POINT point);
    void operator+=(SIZE size);
    void operator+=(const RECT* lpRect);
    void operator-=(POINT point);
    void operator-=(SIZE size);
    void operator-=(const RECT* lpRect);
    void operator&=(const RECT& rect);
    void operator|=(const RECT& rect);

    CZBRect operator+(POINT point) const;
    CZBRect operator-(POINT point) const;
    CZBRect operator+(SIZE size) const;
    CZBRect operator-(SIZE size) const;
    CZBRect operator+(const RECT* lpRect) const;
    CZBRect operator-(const RECT* lpRect) const;
    CZBRect operator&(const RECT& rect2) const;
    CZBRect operator|(const RECT& rect2) const;
    // Each field times nMultiplier / nDivisor, rounded half away from zero;
    // -1 for a zero divisor or a result that does not fit.
    CZBRect MulDiv(int nMultiplier, int nDivisor) const;
};

static_assert(sizeof(CZBPoint) == sizeof(POINT), "CZBPoint adds no fields");
static_assert(sizeof(CZBSize) == sizeof(SIZE), "CZBSize adds no fields");
static_assert(sizeof(CZBRect) == sizeof(RECT), "CZBRect adds no fields");
