// A horizontal strip of picture thumbnails with a scroll bar and a column
// showing the type, name and times of the thumbnail under the mouse; a double
// click asks the sink to play it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>

#include "ui/ZBVideoWidgets.h"

class QScrollBar;

// Colour text 12 is the strip colour "RRGGBB"; the integers give the thumbnail
// size, the margin and the spacing. The other texts are not read.
struct UIImagePanelStyle {
    std::wstring strText[16];
    int32_t nThumbHeight = 0;
    int32_t nThumbWidth = 0;
    int32_t nMarginWidth = 0;
    int32_t nMarginHeight = 0;
    int32_t nSpacing = 0;
};

class CZBQTImagePanel : public QWidget, public CZBImagePanel {
    Q_OBJECT

public:
    explicit CZBQTImagePanel(IZBImagePanelEvent* pEvent);

    int Create(const wchar_t* szName, const RECT& rect, void* pParent, unsigned int nId) override;
    int SetSkin(UIImagePanelStyle* pStyle) override;
    void ShowWindow(int nShow) override;
    void MoveWindow(RECT* pRect) override;
    void MoveWindow(int x, int y, int w, int h) override;
    int GetCount() const override;
    int AddItem(const wchar_t* szImagePath, const wchar_t* szName, const wchar_t* szType,
                const wchar_t* szStart, const wchar_t* szEnd) override;
    void ClearItems() override;
    void DelByItemName(const wchar_t* szName) override;
    const wchar_t* GetHotImagePath() override;

    QScrollBar* ScrollBar() const { return m_pScrollBar; }
    // Thumbnail rectangles as painted (unenlarged), in item order.
    std::vector<QRect> ThumbnailRects() const;
    int HoverIndex() const { return m_nHover; }
    int SelectedIndex() const { return m_nSelected; }
    const QString& InfoText(int nRow) const { return m_astrInfo[nRow]; }

public slots:
    void OnScrollBarChanged(int nVal);
    void OnDoubleClick() {}

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    struct Item {
        QString strImagePath, strName, strType, strStart, strEnd;
        QPixmap picture;
    };
    void Layout();
    void UpdateScrollRange();
    int ContentWidth() const;
    int HitTest(const QPoint& pt) const;

    std::vector<Item> m_items;
    int m_nHover = -1;
    int m_nSelected = -1;
    QColor m_stripColor{255, 255, 255};
    int m_nSpacing = 3;
    int m_nMarginWidth = 3;
    int m_nMarginHeight = 3;
    QRect m_rcThumb;
    QString m_astrInfo[4];
    QRect m_arcLabel[4];
    QRect m_arcValue[4];
    int m_nInfoWidth = 200;
    QScrollBar* m_pScrollBar;
    QRect m_rcStrip;
    QRect m_rcInfo;
};
