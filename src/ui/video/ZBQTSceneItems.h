// Graphics items of the camera scene diagrams: a picture that can be dragged
// along one axis and stretched from a fixed bottom line, a slider knob with
// normal, focused and pressed pictures, and a line that always paints
// antialiased; both movable items report through IZBSliderEvent.
#pragma once
#include <QGraphicsLineItem>
#include <QGraphicsPixmapItem>
#include <QPixmap>
#include <QString>

class IZBSliderEvent {
public:
    virtual void OnSliderValueChanged(int, double) {}

protected:
    ~IZBSliderEvent() = default;
};

// A movable coordinate range; empty until set, so an item refuses to move before.
struct ZBSceneRange {
    bool bSet = false;
    double dMin = 0;
    double dMax = 0;
};

class CZBQTPixmapItem : public QGraphicsPixmapItem {
public:
    CZBQTPixmapItem(int nId, bool bVertical);
    ~CZBQTPixmapItem() override;

    void SetImage(const QString& name);
    void SetRange(double dMin, double dMax);
    void SetSliderEvent(IZBSliderEvent* pEvent) { m_pEvent = pEvent; }
    void SetBaseOffset(double x, double y);
    void SetCenterX(double x);
    void SetHeight(double dHeight);

    const QPixmap& Picture() const { return m_picture; }
    double BaseY() const { return m_dBaseY; }

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;

private:
    void RepaintScene();

    QPixmap m_picture;
    int m_nId;
    bool m_bVertical;
    ZBSceneRange m_range;
    IZBSliderEvent* m_pEvent = nullptr;
    double m_dBaseY = 0;
};

class CZBQTVSliderItem : public QGraphicsPixmapItem {
public:
    // Kinds of SetImage.
    enum { kFocused = 0, kPressed = 1, kNormal = 4 };

    CZBQTVSliderItem(int nId, bool bVertical);
    ~CZBQTVSliderItem() override;

    void SetImage(int nKind, const QString& name);
    void SetRange(double dMin, double dMax);
    void SetSliderEvent(IZBSliderEvent* pEvent) { m_pEvent = pEvent; }

    int Id() const { return m_nId; }
    bool IsVertical() const { return m_bVertical; }
    const ZBSceneRange& Range() const { return m_range; }
    const QPixmap& FocusedPicture() const { return m_focused; }
    const QPixmap& PressedPicture() const { return m_pressed; }
    const QPixmap& NormalPicture() const { return m_normal; }

protected:
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void mousePressEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent* e) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent* e) override;

private:
    void Show(const QPixmap& picture);

    QPixmap m_focused;
    QPixmap m_pressed;
    QPixmap m_spare[2];
    QPixmap m_normal;
    int m_nId;
    bool m_bVertical;
    ZBSceneRange m_range;
    IZBSliderEvent* m_pEvent = nullptr;
};

class CZBQTGraphicsLineItem : public QGraphicsLineItem {
public:
    CZBQTGraphicsLineItem() = default;
    ~CZBQTGraphicsLineItem() override;

    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option,
               QWidget* widget = nullptr) override;
};
