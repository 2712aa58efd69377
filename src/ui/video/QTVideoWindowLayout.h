// Geometry model of the split-screen video window: a grid of equal cells with
// 10-pixel dividers between them, where removed dividers join cells into one
// larger window; edits the dividers and reads and writes the layout string.
#pragma once
#include <map>

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

struct LayoutDivider {
    int nState; // 1 present, 0 removed (the cells on both sides are one window)
    QRect rect;
};

class CQTVideoWindowLayout {
public:
    // Row and column occupy one byte each in a divider key.
    static const int kMaxCells = 256;
    static const int kVerticalFlag = 0x10000;

    CQTVideoWindowLayout(int nRows = 1, int nColumns = 1, int nWidth = 400, int nHeight = 300);
    CQTVideoWindowLayout(const CQTVideoWindowLayout& other);
    virtual ~CQTVideoWindowLayout() {}

    // Copies grid, count and dividers; keeps this layout's pixel size.
    CQTVideoWindowLayout& operator=(const CQTVideoWindowLayout& other);

    int GetRows() const { return m_nRows; }
    int GetColumns() const { return m_nColumns; }
    int GetWindowCount() const { return m_nWindowCount; }
    QSize GetReferenceSize() const { return m_referenceSize; }

    // 1 when applied; 0 for n <= 0, n > 256 or the current value.
    int SetRows(int n);
    int SetColumns(int n);
    // 0 when the size is the reference size already (nothing is done), else 1.
    int Resize(int nWidth, int nHeight);
    void RebuildWindows();

    // 1 when a divider contains the point (the selection then holds it and the
    // dividers that keep every window rectangular), else 0 with no selection.
    int SelectDividerAt(const QPoint& point);
    // 0 when nothing is selected, else inverts the selected dividers and rebuilds.
    int ToggleSelectedDividers();

    int ToString(QString& out) const;
    // 1 when read; 0, with no change, for text that is not a complete layout.
    int FromString(const char* text);

    static bool IsVertical(int nKey) { return (nKey & 0xFF0000) != 0; }
    static int HorizontalKey(int r, int c) { return (r << 8) | c; }
    static int VerticalKey(int r, int c) { return kVerticalFlag | (r << 8) | c; }

    std::map<int, LayoutDivider> m_mapDividers;
    std::map<int, QRect> m_mapWindows;
    std::map<int, QRect> m_mapSelection;

private:
    QRect CellRect(int r, int c) const;
    QRect DividerRect(int nKey) const;
    // Every divider of the grid, states kept where the key existed.
    void ApplyGrid(int nRows, int nColumns);
    int StateOf(int nKey) const;
    void ExtendSelection(int nKey, bool bMerge);

    int m_nRows;
    int m_nColumns;
    int m_nWindowCount;
    QSize m_referenceSize;
};
