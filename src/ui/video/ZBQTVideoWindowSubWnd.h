// One cell of the split-screen video window: paints the cell's background
// inside the 2-pixel border left for the focus frame and owns the play window.
#pragma once
#include <QColor>
#include <QRect>
#include <QSize>
#include <QWidget>

class CZBQTVideoWindowPlayWnd;

class CZBQTVideoWindowSubWnd : public QWidget {
    Q_OBJECT

public:
    CZBQTVideoWindowSubWnd();
    ~CZBQTVideoWindowSubWnd() override;

    // cell: the whole cell in the video window, border included.
    int Create(const wchar_t* title, const QRect& cell, QWidget* parent, int id,
               const QSize& proportion);
    void SetCellRect(const QRect& cell);
    QRect GetCellRect() const { return m_cellRect; }
    void SetProportion(int width, int height);
    void GetProportion(int& width, int& height) const;
    void SetBackColor(const QColor& color);
    void SetVideo(int hasVideo);
    int HasVideo() const { return m_bHasVideo; }
    int IsMaximized() const { return m_bMaximized; }
    void SetMaximized(int maximized) { m_bMaximized = maximized; }
    CZBQTVideoWindowPlayWnd* GetPlayWnd() const { return m_pPlayWnd; }
    void SetPlayUpdatesEnabled(int enabled);
    void SetFocusToPlay();
    int GetID() const { return m_nID; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_nID;
    CZBQTVideoWindowPlayWnd* m_pPlayWnd;
    QRect m_cellRect;
    QColor m_backColor;
    int m_bHasVideo;
    int m_bMaximized;
};
