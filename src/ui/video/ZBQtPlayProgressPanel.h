// The drawing part of the play-progress panel: paints the rows, the time scale,
// the records, positions and cut range of the model, and turns the mouse into
// positions, highlight changes and day paging.
#pragma once
#include <QPixmap>
#include <QPoint>
#include <QWidget>

class CPlayProgressModel;
class CZBQTPlayProgressPanel;

class ZBQtPlayProgressPanel : public QWidget {
    Q_OBJECT

public:
    ZBQtPlayProgressPanel(CPlayProgressModel* pModel, CZBQTPlayProgressPanel* pControl,
                          QWidget* pParent);

    // Two kept images, then previous-day arrow disabled/enabled, next-day arrow disabled/enabled.
    void SetImages(const QPixmap images[6]);
    bool IsPressed() const { return m_bPressed; }

signals:
    void PropertyChanged();
    void HighlightChannelChanged(int nChannel);
    void MousePress(int nChannelId);
    void MouseRelease(int nChannelId);
    void MouseOver(int nChannelId, QPoint ptGlobal, int nTime);
    void PositionChanged(int nChannelId, int nRecordID, int nPos, bool bCutLeft, bool bMove);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void PaintSingle(class QPainter& painter);
    void PaintDays(class QPainter& painter);
    void PaintTimeScale(class QPainter& painter);
    // The row under the pointer for a point of this widget, or -1.
    int RowUnder(const QPoint& pt) const;
    int ChannelOfRow(int nRow) const;
    void MoveNearerCutPoint(int x, bool bMove);
    int HeaderLeft() const;

    bool m_bPressed = false;
    int m_nCurrentRow = -1;
    CPlayProgressModel* m_pModel;
    CZBQTPlayProgressPanel* m_pControl;
    QPixmap m_images[6];
};
