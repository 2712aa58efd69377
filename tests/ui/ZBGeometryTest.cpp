// Rectangle, point and size arithmetic of the Win32-shaped geometry classes.
#include "ui/ZBGeometry.h"

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Checks each edge on its own, so a failure names the edge, and the text names the table row it
// came from.
void expectRect(const RECT& r, int l, int t, int rr, int b, const std::string& what)
{
    EXPECT_EQ(r.left, l) << what;
    EXPECT_EQ(r.top, t) << what;
    EXPECT_EQ(r.right, rr) << what;
    EXPECT_EQ(r.bottom, b) << what;
}

// Built with strict aliasing whatever the build type: a corner written through
// its reference must be seen in the rectangle's fields and the other way round.
__attribute__((noinline, optimize("O2", "strict-aliasing"))) int
writeFieldThenCorner(CZBRect* r, CZBPoint* corner)
{
    r->left = 1;
    corner->x = 2;
    // Must give 2, since the corner's x and the field left are one place in memory. A compiler
    // that took the two types for unrelated could return the 1 stored first.
    return r->left;
}

// The mirror case: the field is written last, so the corner must read 1. Without inlining, the
// compiler cannot learn from the caller that both pointers name the same rectangle.
__attribute__((noinline, optimize("O2", "strict-aliasing"))) int
writeCornerThenField(CZBRect* r, CZBPoint* corner)
{
    corner->y = 2;
    r->top = 1;
    return corner->y;
}

// One row of a table for the calls that combine two rectangles. The result is compared only as
// zero or non-zero.
struct BinaryCase {
    const char* name;
    RECT a, b;
    RECT expected;
    int result;
};

} // namespace

TEST(ZBRect, EmptyNullAndPointInside)
{
    // Zero width makes it empty, but null needs all four fields to be 0.
    CZBRect thin(10, 10, 10, 50);
    EXPECT_TRUE(thin.IsRectEmpty());
    EXPECT_FALSE(thin.IsRectNull());
    EXPECT_TRUE(CZBRect(0, 0, 0, 0).IsRectNull());
    EXPECT_TRUE(CZBRect(5, 5, 0, 9).IsRectEmpty()) << "inverted counts as empty";

    CZBRect r(0, 0, 10, 10);
    EXPECT_TRUE(r.PtInRect(CZBPoint(0, 0)));
    EXPECT_TRUE(r.PtInRect(CZBPoint(9, 9)));
    EXPECT_FALSE(r.PtInRect(CZBPoint(10, 5))) << "right edge lies outside";
    EXPECT_FALSE(r.PtInRect(CZBPoint(5, 10))) << "bottom edge lies outside";
}

TEST(ZBRect, IntersectUnionSubtract)
{
    const std::vector<BinaryCase> intersect = {
        {"overlap", {0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, 1},
        {"touching edges", {0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}, 0},
        {"empty operand", {0, 0, 10, 10}, {2, 2, 2, 8}, {0, 0, 0, 0}, 0},
        {"disjoint", {0, 0, 10, 10}, {30, 30, 40, 40}, {0, 0, 0, 0}, 0},
    };
    for (const auto& c : intersect) {
        // The target starts with 99 in every field, so the checks prove that it is overwritten
        // even when the call answers 0.
        CZBRect r(99, 99, 99, 99);
        EXPECT_EQ(r.IntersectRect(&c.a, &c.b) != 0, c.result != 0) << c.name;
        expectRect(r, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom, c.name);
    }

    // An empty operand is ignored, not merged as a point: {1, 1, 1, 1} does not pull the corner of
    // {5, 5, 8, 9} to 1. Two empty operands give all zeros.
    const std::vector<BinaryCase> unite = {
        {"empty and rect", {0, 0, 0, 0}, {5, 5, 8, 9}, {5, 5, 8, 9}, 1},
        {"rect and empty", {5, 5, 8, 9}, {1, 1, 1, 1}, {5, 5, 8, 9}, 1},
        {"both empty", {2, 2, 2, 9}, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        {"two rects", {0, 0, 4, 4}, {2, -1, 6, 3}, {0, -1, 6, 4}, 1},
    };
    for (const auto& c : unite) {
        CZBRect r(99, 99, 99, 99);
        EXPECT_EQ(r.UnionRect(&c.a, &c.b) != 0, c.result != 0) << c.name;
        expectRect(r, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom, c.name);
    }

    // A cut is made only if what remains is a single rectangle, so the second operand must span
    // the full width or height and reach an edge. A hole in the middle leaves the source whole and
    // still answers 1.
    const std::vector<BinaryCase> subtract = {
        {"left strip", {0, 0, 10, 10}, {0, 0, 4, 10}, {4, 0, 10, 10}, 1},
        {"right strip", {0, 0, 10, 10}, {6, -2, 12, 12}, {0, 0, 6, 10}, 1},
        {"top strip", {0, 0, 10, 10}, {0, 0, 10, 3}, {0, 3, 10, 10}, 1},
        {"bottom strip", {0, 0, 10, 10}, {-1, 7, 11, 10}, {0, 0, 10, 7}, 1},
        {"hole in the middle", {0, 0, 10, 10}, {2, 2, 4, 4}, {0, 0, 10, 10}, 1},
        {"covers all", {0, 0, 10, 10}, {-5, -5, 20, 20}, {0, 0, 0, 0}, 0},
        {"disjoint", {0, 0, 10, 10}, {20, 20, 30, 30}, {0, 0, 10, 10}, 1},
        {"empty source", {0, 0, 0, 10}, {0, 0, 4, 4}, {0, 0, 0, 0}, 0},
    };
    for (const auto& c : subtract) {
        CZBRect r(99, 99, 99, 99);
        EXPECT_EQ(r.SubtractRect(&c.a, &c.b) != 0, c.result != 0) << c.name;
        expectRect(r, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom, c.name);
    }
}

TEST(ZBRect, OperandMayBeTheTarget)
{
    CZBRect r(0, 0, 10, 10);
    // The target is also the first operand here and in the calls below, so the old fields must be
    // read before new ones are stored.
    r &= RECT{5, 5, 20, 20};
    expectRect(r, 5, 5, 10, 10, "&=");
    r |= RECT{0, 0, 6, 6};
    expectRect(r, 0, 0, 10, 10, "|=");
    EXPECT_TRUE(r.SubtractRect(&r, CZBRect(0, 0, 4, 10)));
    expectRect(r, 4, 0, 10, 10, "subtract into itself");
}

TEST(ZBRect, MulDivRoundsHalfAwayFromZero)
{
    struct Case {
        RECT r;
        int mul, div;
        RECT expected;
    };
    // Each field is scaled on its own: 1 * 3 / 2 = 1.5 becomes 2, and -1.5 becomes -2. A zero
    // divisor gives -1 in every field. So does a single result too large for 32 bits, such as
    // 2000000000 * 2, while its neighbours are still scaled. INT_MIN gives -1 even for 1/1.
    const std::vector<Case> cases = {
        {{1, -1, 3, 5}, 3, 2, {2, -2, 5, 8}},
        {{1, -1, 3, 5}, 3, 0, {-1, -1, -1, -1}},
        {{1, -1, 3, 5}, -3, 2, {-2, 2, -5, -8}},
        {{5, 4, 7, 100}, 1, 3, {2, 1, 2, 33}},
        {{2000000000, 0, 1, -2000000000}, 2, 1, {-1, 0, 2, -1}},
        {{INT_MIN, 0, 0, 0}, 1, 1, {-1, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        CZBRect src(c.r);
        CZBRect out = src.MulDiv(c.mul, c.div);
        expectRect(out, c.expected.left, c.expected.top, c.expected.right, c.expected.bottom,
                   std::to_string(c.mul) + "/" + std::to_string(c.div));
        expectRect(src, c.r.left, c.r.top, c.r.right, c.r.bottom, "source unchanged");
    }
}

TEST(ZBRect, MovesInflatesAndNormalises)
{
    CZBRect r(0, 0, 30, 20);
    r.MoveToXY(100, 50);
    expectRect(r, 100, 50, 130, 70, "MoveToXY");
    EXPECT_EQ(r.Width(), 30);
    EXPECT_EQ(r.Height(), 20);

    CZBRect n(10, 20, 0, 5);
    // Each axis is swapped separately: left 10 and right 0 trade places, as do top 20 and bottom
    // 5.
    n.NormalizeRect();
    expectRect(n, 0, 5, 10, 20, "NormalizeRect");

    // The half is cut towards zero: (-3 + 0) / 2 gives -1, where a right shift would give -2.
    CZBPoint c = CZBRect(-3, 0, 0, 1).CenterPoint();
    EXPECT_EQ(c.x, -1);
    EXPECT_EQ(c.y, 0);

    CZBRect i(10, 10, 20, 20);
    // The two-argument form moves both sides of an axis outwards, so the width grows by 2 and the
    // height by 4.
    i.InflateRect(1, 2);
    expectRect(i, 9, 8, 21, 22, "InflateRect(dx, dy)");
    // The four-argument form moves each side inwards by its own amount: 21 - 3 = 18 and 22 - 4 =
    // 18.
    i.DeflateRect(1, 2, 3, 4);
    expectRect(i, 10, 10, 18, 18, "DeflateRect(l, t, r, b)");
    CZBRect moved = i + CZBPoint(5, -5);
    expectRect(moved, 15, 5, 23, 13, "operator+(POINT)");
    expectRect(i, 10, 10, 18, 18, "operator+ leaves the source");

    // The corners are references into the rectangle, not copies, so these assignments change i
    // itself.
    i.TopLeft().x = 0;
    i.BottomRight() = CZBPoint(40, 50);
    expectRect(i, 0, 10, 40, 50, "corner references write through");

    CZBRect shared(0, 0, 0, 0);
    EXPECT_EQ(writeFieldThenCorner(&shared, &shared.TopLeft()), 2);
    EXPECT_EQ(writeCornerThenField(&shared, &shared.TopLeft()), 1);

    // INT_MAX - 1 plus 2 has to come out as INT_MIN. Signed overflow is undefined in C++, so a
    // plain int addition could not promise this.
    CZBRect wrap(INT_MAX - 1, 0, INT_MAX, 1);
    wrap.OffsetRect(2, 0);
    EXPECT_EQ(wrap.left, INT_MIN) << "sums wrap as 32-bit integers";
}

TEST(ZBPointSize, PackedWordsAndArithmetic)
{
    // The low 16 bits become x and the high 16 bits y, each read as signed: 0x0001 is 1 and 0xFFFF
    // is -1.
    CZBPoint p(static_cast<long>(0xFFFF0001L));
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, -1);
    // The same split for a size: the low word 0x8000 becomes -32768.
    CZBSize s(static_cast<unsigned long>(0x00028000UL));
    EXPECT_EQ(s.cx, -32768);
    EXPECT_EQ(s.cy, 2);

    CZBPoint a(10, 20);
    // The operand types decide the result type: point minus point is a size, while size minus
    // point, below, is a point.
    CZBSize d = a - CZBPoint(3, 4);
    EXPECT_EQ(d.cx, 7);
    EXPECT_EQ(d.cy, 16);
    CZBPoint b = CZBSize(5, 6) - CZBPoint(1, 1);
    EXPECT_EQ(b.x, 4);
    EXPECT_EQ(b.y, 5);
    EXPECT_TRUE((-a) == CZBPoint(-10, -20));
    // The size acts as an offset: the unit square moves by (2, 3) and keeps its extent.
    CZBRect r = CZBSize(2, 3) + CZBRect(0, 0, 1, 1);
    expectRect(r, 2, 3, 3, 4, "size + rect pointer");
}
