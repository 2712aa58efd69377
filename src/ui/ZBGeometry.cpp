/*
 * Implements size, point and rectangle arithmetic on 32-bit coordinates. Sums and differences go
 * through the wrapping helpers, while scaling goes through a 64-bit product. Most rectangle
 * operators delegate to a few named methods that offset, inflate, intersect or unite. Right and
 * bottom edges lie outside the rectangle, and a rectangle with no positive width or height counts
 * as empty. Methods taking a RECT pointer read it without a null test, so callers must pass a
 * valid one.
 */
#include "ui/ZBGeometry.h"

#include <algorithm>
#include <cstdint>

namespace {

// Sums and differences wrap as 32-bit integers instead of overflowing.
inline int32_t add32(int32_t a, int32_t b)
{
    // Signed overflow is undefined in C++, unsigned is not: 2147483647 + 1 gives -2147483648 here.
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t neg32(int32_t a)
{
    // -2147483648 has no positive counterpart and comes back unchanged.
    return sub32(0, a);
}
inline int32_t low16(unsigned long v)
{
    // The int16_t step restores the sign: 0xFFFE becomes -2, not 65534.
    return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFFu));
}
inline int32_t high16(unsigned long v)
{
    return static_cast<int16_t>(static_cast<uint16_t>((v >> 16) & 0xFFFFu));
}

bool isEmpty(const RECT& r)
{
    // Reversed edges count as empty too, so left 10 and right 4 is empty although its width is not
    // zero.
    return r.right <= r.left || r.bottom <= r.top;
}

// The edges arrive by value, so a caller may pass fields of r itself without reading a
// half-written rectangle.
void setRect(RECT& r, int32_t l, int32_t t, int32_t rr, int32_t b)
{
    r.left = l;
    r.top = t;
    r.right = rr;
    r.bottom = b;
}

bool sameRect(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Rounds half away from zero; -1 for a zero divisor or a result out of range.
int32_t mulDiv(int32_t value, int32_t mul, int32_t div)
{
    if (div == 0)
        return -1;
    // The product of two 32-bit values fits in 64 bits, so only the quotient needs a range check.
    int64_t prod = static_cast<int64_t>(value) * mul;
    int64_t q = prod / div;
    int64_t r = prod % div;
    int64_t absR = r < 0 ? -r : r;
    int64_t absD = div < 0 ? -static_cast<int64_t>(div) : div;
    // Division truncates toward zero, so a remainder of at least half the divisor moves the
    // quotient one step outward. 7 * 1 / 2 gives 3 remainder 1, and 2 >= 2 makes it 4; -7 gives
    // -4.
    if (2 * absR >= absD)
        q += ((prod < 0) != (div < 0)) ? -1 : 1;
    // -2147483648 is rejected as well. Since -1 can also be a true result, the return value alone
    // does not prove a failure.
    if (q > 2147483647LL || q < -2147483647LL)
        return -1;
    return static_cast<int32_t>(q);
}

} // namespace

// CZBSize

CZBSize::CZBSize(int initCX, int initCY)
{
    cx = initCX;
    cy = initCY;
}
CZBSize::CZBSize(SIZE initSize)
{
    cx = initSize.cx;
    cy = initSize.cy;
}
CZBSize::CZBSize(POINT initPt)
{
    cx = initPt.x;
    cy = initPt.y;
}
CZBSize::CZBSize(unsigned long dwSize)
{
    // The low half is the width and the high half the height, both signed: 0x0003FFFE gives cx -2
    // and cy 3.
    cx = low16(dwSize);
    cy = high16(dwSize);
}

bool CZBSize::operator==(SIZE size) const
{
    return cx == size.cx && cy == size.cy;
}
bool CZBSize::operator!=(SIZE size) const
{
    return !(*this == size);
}
void CZBSize::operator+=(SIZE size)
{
    cx = add32(cx, size.cx);
    cy = add32(cy, size.cy);
}
void CZBSize::operator-=(SIZE size)
{
    cx = sub32(cx, size.cx);
    cy = sub32(cy, size.cy);
}
void CZBSize::SetSize(int CX, int CY)
{
    cx = CX;
    cy = CY;
}
CZBSize CZBSize::operator+(SIZE size) const
{
    return CZBSize(add32(cx, size.cx), add32(cy, size.cy));
}
CZBSize CZBSize::operator-(SIZE size) const
{
    return CZBSize(sub32(cx, size.cx), sub32(cy, size.cy));
}
CZBSize CZBSize::operator-() const
{
    return CZBSize(neg32(cx), neg32(cy));
}
CZBPoint CZBSize::operator+(POINT point) const
{
    return CZBPoint(add32(cx, point.x), add32(cy, point.y));
}
CZBPoint CZBSize::operator-(POINT point) const
{
    return CZBPoint(sub32(cx, point.x), sub32(cy, point.y));
}
CZBRect CZBSize::operator+(const RECT* lpRect) const
{
    // The size shifts the rectangle and does not enlarge it, because the right-hand operand
    // selects the SIZE overload.
    return CZBRect(lpRect) + *this;
}
CZBRect CZBSize::operator-(const RECT* lpRect) const
{
    return CZBRect(lpRect) - *this;
}

// CZBPoint

CZBPoint::CZBPoint(int initX, int initY)
{
    x = initX;
    y = initY;
}
CZBPoint::CZBPoint(POINT initPt)
{
    x = initPt.x;
    y = initPt.y;
}
CZBPoint::CZBPoint(SIZE initSize)
{
    x = initSize.cx;
    y = initSize.cy;
}
CZBPoint::CZBPoint(long dwPoint)
{
    // Only the low 32 bits count, also where long is 64 bits wide: x is the low half, y the high
    // half, both signed.
    x = low16(static_cast<unsigned long>(dwPoint));
    y = high16(static_cast<unsigned long>(dwPoint));
}

void CZBPoint::Offset(int xOffset, int yOffset)
{
    x = add32(x, xOffset);
    y = add32(y, yOffset);
}
void CZBPoint::Offset(POINT point)
{
    Offset(point.x, point.y);
}
void CZBPoint::Offset(SIZE size)
{
    Offset(size.cx, size.cy);
}
void CZBPoint::SetPoint(int X, int Y)
{
    x = X;
    y = Y;
}
bool CZBPoint::operator==(POINT point) const
{
    return x == point.x && y == point.y;
}
bool CZBPoint::operator!=(POINT point) const
{
    return !(*this == point);
}
void CZBPoint::operator+=(SIZE size)
{
    Offset(size.cx, size.cy);
}
void CZBPoint::operator-=(SIZE size)
{
    x = sub32(x, size.cx);
    y = sub32(y, size.cy);
}
void CZBPoint::operator+=(POINT point)
{
    Offset(point.x, point.y);
}
void CZBPoint::operator-=(POINT point)
{
    x = sub32(x, point.x);
    y = sub32(y, point.y);
}
CZBPoint CZBPoint::operator+(SIZE size) const
{
    return CZBPoint(add32(x, size.cx), add32(y, size.cy));
}
CZBPoint CZBPoint::operator-(SIZE size) const
{
    return CZBPoint(sub32(x, size.cx), sub32(y, size.cy));
}
CZBPoint CZBPoint::operator-() const
{
    return CZBPoint(neg32(x), neg32(y));
}
CZBPoint CZBPoint::operator+(POINT point) const
{
    return CZBPoint(add32(x, point.x), add32(y, point.y));
}
CZBSize CZBPoint::operator-(POINT point) const
{
    // The difference of two points is a distance, hence a size: (10, 10) - (3, 4) gives 7 by 6.
    return CZBSize(sub32(x, point.x), sub32(y, point.y));
}
CZBRect CZBPoint::operator+(const RECT* lpRect) const
{
    // Shifts the rectangle by this point, through the POINT overload.
    return CZBRect(lpRect) + *this;
}
CZBRect CZBPoint::operator-(const RECT* lpRect) const
{
    return CZBRect(lpRect) - *this;
}

// CZBRect

CZBRect::CZBRect(int l, int t, int r, int b)
{
    setRect(*this, l, t, r, b);
}
CZBRect::CZBRect(const RECT& srcRect)
{
    CopyRect(&srcRect);
}
CZBRect::CZBRect(const RECT* lpSrcRect)
{
    CopyRect(lpSrcRect);
}
CZBRect::CZBRect(POINT point, SIZE size)
{
    // Point (10, 20) with size 30 by 40 gives right 40 and bottom 60, the first coordinates
    // outside.
    setRect(*this, point.x, point.y, add32(point.x, size.cx), add32(point.y, size.cy));
}
CZBRect::CZBRect(POINT topLeft, POINT bottomRight)
{
    // The corners are stored as given; reversed ones stay reversed until NormalizeRect.
    SetRect(topLeft, bottomRight);
}

int CZBRect::Width() const
{
    // Negative when the edges are reversed: left 30 and right 10 give -20.
    return sub32(right, left);
}
int CZBRect::Height() const
{
    return sub32(bottom, top);
}
CZBSize CZBRect::Size() const
{
    return CZBSize(Width(), Height());
}

// The corners are the first and second halves of the record, laid out as POINTs.
CZBPoint& CZBRect::TopLeft()
{
    // Refers into this rectangle: writing to the result moves left and top, and it must not
    // outlive the rectangle.
    return *reinterpret_cast<CZBPoint*>(&left);
}
CZBPoint& CZBRect::BottomRight()
{
    return *reinterpret_cast<CZBPoint*>(&right);
}
const CZBPoint& CZBRect::TopLeft() const
{
    return *reinterpret_cast<const CZBPoint*>(&left);
}
const CZBPoint& CZBRect::BottomRight() const
{
    return *reinterpret_cast<const CZBPoint*>(&right);
}

CZBPoint CZBRect::CenterPoint() const
{
    // Halving truncates toward zero: edges 0 and 5 give 2, while -5 and 0 give -2.
    return CZBPoint(add32(left, right) / 2, add32(top, bottom) / 2);
}
void CZBRect::SwapLeftRight()
{
    SwapLeftRight(this);
}
void CZBRect::SwapLeftRight(RECT* lpRect)
{
    std::swap(lpRect->left, lpRect->right);
}

int CZBRect::IsRectEmpty() const
{
    return isEmpty(*this) ? 1 : 0;
}
int CZBRect::IsRectNull() const
{
    // Stricter than empty: (5, 5, 5, 5) is empty but not null.
    return (left == 0 && top == 0 && right == 0 && bottom == 0) ? 1 : 0;
}
int CZBRect::PtInRect(POINT point) const
{
    // With edges 0 and 10, coordinates 0 to 9 are inside and 10 is not, so adjoining rectangles do
    // not share a point.
    return (point.x >= left && point.x < right && point.y >= top && point.y < bottom) ? 1 : 0;
}

void CZBRect::SetRect(int x1, int y1, int x2, int y2)
{
    setRect(*this, x1, y1, x2, y2);
}
void CZBRect::SetRect(POINT topLeft, POINT bottomRight)
{
    setRect(*this, topLeft.x, topLeft.y, bottomRight.x, bottomRight.y);
}
void CZBRect::SetRectEmpty()
{
    setRect(*this, 0, 0, 0, 0);
}
void CZBRect::CopyRect(const RECT* lpSrcRect)
{
    setRect(*this, lpSrcRect->left, lpSrcRect->top, lpSrcRect->right, lpSrcRect->bottom);
}
int CZBRect::EqualRect(const RECT* lpRect) const
{
    return sameRect(*this, *lpRect) ? 1 : 0;
}

void CZBRect::InflateRect(int x, int y)
{
    // The amount applies to both sides, so the width grows by 2x: (10, 10, 20, 20) by 2 and 3
    // becomes (8, 7, 22, 23).
    InflateRect(x, y, x, y);
}
void CZBRect::InflateRect(SIZE size)
{
    InflateRect(size.cx, size.cy, size.cx, size.cy);
}
void CZBRect::InflateRect(const RECT* lpRect)
{
    // The record's fields are distances for the four sides here, not coordinates.
    InflateRect(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom);
}
void CZBRect::InflateRect(int l, int t, int r, int b)
{
    left = sub32(left, l);
    top = sub32(top, t);
    right = add32(right, r);
    bottom = add32(bottom, b);
}
void CZBRect::DeflateRect(int x, int y)
{
    DeflateRect(x, y, x, y);
}
void CZBRect::DeflateRect(SIZE size)
{
    DeflateRect(size.cx, size.cy, size.cx, size.cy);
}
void CZBRect::DeflateRect(const RECT* lpRect)
{
    DeflateRect(lpRect->left, lpRect->top, lpRect->right, lpRect->bottom);
}
void CZBRect::DeflateRect(int l, int t, int r, int b)
{
    // Nothing stops the edges from crossing: 0 to 10 deflated by 6 on both sides becomes 6 to 4,
    // which counts as empty.
    left = add32(left, l);
    top = add32(top, t);
    right = sub32(right, r);
    bottom = sub32(bottom, b);
}

void CZBRect::OffsetRect(int x, int y)
{
    left = add32(left, x);
    right = add32(right, x);
    top = add32(top, y);
    bottom = add32(bottom, y);
}
void CZBRect::OffsetRect(POINT point)
{
    OffsetRect(point.x, point.y);
}
void CZBRect::OffsetRect(SIZE size)
{
    OffsetRect(size.cx, size.cy);
}
void CZBRect::MoveToY(int y)
{
    // The bottom is set first because Height still needs the old top. With top 10 and bottom 30,
    // moving to 5 gives bottom 25; setting top first would leave it at 30.
    bottom = add32(Height(), y);
    top = y;
}
void CZBRect::MoveToX(int x)
{
    // Same order as in MoveToY: Width must be read before left changes.
    right = add32(Width(), x);
    left = x;
}
void CZBRect::MoveToXY(int x, int y)
{
    MoveToX(x);
    MoveToY(y);
}
void CZBRect::MoveToXY(POINT point)
{
    MoveToXY(point.x, point.y);
}

int CZBRect::IntersectRect(const RECT* lpRect1, const RECT* lpRect2)
{
    // Copies are taken because either source may be this object, as in operator&=.
    const RECT a = *lpRect1, b = *lpRect2;
    int32_t l = std::max(a.left, b.left), t = std::max(a.top, b.top);
    int32_t r = std::min(a.right, b.right), btm = std::min(a.bottom, b.bottom);
    // Touching edges do not overlap: 0 to 10 and 10 to 20 give l 10 and r 10, so the result is
    // zeroed.
    if (isEmpty(a) || isEmpty(b) || l >= r || t >= btm) {
        SetRectEmpty();
        return 0;
    }
    setRect(*this, l, t, r, btm);
    return 1;
}

int CZBRect::UnionRect(const RECT* lpRect1, const RECT* lpRect2)
{
    const RECT a = *lpRect1, b = *lpRect2;
    // An empty source is ignored, so its position does not stretch the result: (0, 0, 0, 0) with
    // (5, 5, 10, 10) gives the latter.
    bool emptyA = isEmpty(a), emptyB = isEmpty(b);
    if (emptyA && emptyB) {
        SetRectEmpty();
        return 0;
    }
    if (emptyA) {
        CopyRect(&b);
    } else if (emptyB) {
        CopyRect(&a);
    } else {
        // The bounding box of both, including any gap between them.
        setRect(*this, std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom));
    }
    return 1;
}

int CZBRect::SubtractRect(const RECT* lpRectSrc1, const RECT* lpRectSrc2)
{
    const RECT a = *lpRectSrc1, b = *lpRectSrc2;
    if (isEmpty(a)) {
        SetRectEmpty();
        return 0;
    }
    CZBRect result(a);
    CZBRect i;
    if (i.IntersectRect(&a, &b)) {
        // The second rectangle covers the first completely, so nothing remains.
        if (sameRect(i, a)) {
            SetRectEmpty();
            return 0;
        }
        // A cut is made only where the overlap spans a full side, since the rest must be one
        // rectangle. (0, 0, 10, 10) minus (6, -5, 20, 20) overlaps in (6, 0, 10, 10), so right
        // becomes 6. A corner or a middle strip leaves the first rectangle whole.
        if (i.top == a.top && i.bottom == a.bottom) {
            if (i.left == a.left)
                result.left = i.right;
            else if (i.right == a.right)
                result.right = i.left;
        } else if (i.left == a.left && i.right == a.right) {
            if (i.top == a.top)
                result.top = i.bottom;
            else if (i.bottom == a.bottom)
                result.bottom = i.top;
        }
    }
    CopyRect(&result);
    return 1;
}

void CZBRect::NormalizeRect()
{
    // The axes are handled separately; afterwards Width and Height are not negative unless the
    // difference wraps.
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
}

CZBRect& CZBRect::operator=(const RECT& srcRect)
{
    CopyRect(&srcRect);
    return *this;
}
bool CZBRect::operator==(const RECT& rect) const
{
    return sameRect(*this, rect);
}
bool CZBRect::operator!=(const RECT& rect) const
{
    return !sameRect(*this, rect);
}
void CZBRect::operator+=(POINT point)
{
    OffsetRect(point.x, point.y);
}
void CZBRect::operator+=(SIZE size)
{
    OffsetRect(size.cx, size.cy);
}
void CZBRect::operator+=(const RECT* lpRect)
{
    // A RECT pointer inflates the sides, whereas a POINT or SIZE operand shifts the rectangle.
    InflateRect(lpRect);
}
void CZBRect::operator-=(POINT point)
{
    OffsetRect(neg32(point.x), neg32(point.y));
}
void CZBRect::operator-=(SIZE size)
{
    OffsetRect(neg32(size.cx), neg32(size.cy));
}
void CZBRect::operator-=(const RECT* lpRect)
{
    DeflateRect(lpRect);
}
void CZBRect::operator&=(const RECT& rect)
{
    // This object is both source and target, which IntersectRect allows by copying first. Without
    // an overlap it becomes all zeros.
    IntersectRect(this, &rect);
}
void CZBRect::operator|=(const RECT& rect)
{
    // If both are empty, this rectangle is zeroed and loses its position.
    UnionRect(this, &rect);
}

CZBRect CZBRect::operator+(POINT point) const
{
    CZBRect r(*this);
    r.OffsetRect(point.x, point.y);
    return r;
}
CZBRect CZBRect::operator-(POINT point) const
{
    CZBRect r(*this);
    r.OffsetRect(neg32(point.x), neg32(point.y));
    return r;
}
CZBRect CZBRect::operator+(SIZE size) const
{
    CZBRect r(*this);
    r.OffsetRect(size.cx, size.cy);
    return r;
}
CZBRect CZBRect::operator-(SIZE size) const
{
    CZBRect r(*this);
    r.OffsetRect(neg32(size.cx), neg32(size.cy));
    return r;
}
CZBRect CZBRect::operator+(const RECT* lpRect) const
{
    CZBRect r(*this);
    r.InflateRect(lpRect);
    return r;
}
CZBRect CZBRect::operator-(const RECT* lpRect) const
{
    CZBRect r(*this);
    r.DeflateRect(lpRect);
    return r;
}
CZBRect CZBRect::operator&(const RECT& rect2) const
{
    CZBRect r;
    // The return value can be ignored, as r is filled in either case.
    r.IntersectRect(this, &rect2);
    return r;
}
CZBRect CZBRect::operator|(const RECT& rect2) const
{
    CZBRect r;
    r.UnionRect(this, &rect2);
    return r;
}
CZBRect CZBRect::MulDiv(int nMultiplier, int nDivisor) const
{
    // Edges are scaled and rounded one by one: (10, 20, 30, 40) times 3 / 2 gives (15, 30, 45,
    // 60). Rounding can alter proportions, as edges 1 and 4 halved become 1 and 2. A zero divisor
    // makes all four edges -1.
    return CZBRect(mulDiv(left, nMultiplier, nDivisor), mulDiv(top, nMultiplier, nDivisor),
                   mulDiv(right, nMultiplier, nDivisor), mulDiv(bottom, nMultiplier, nDivisor));
}
