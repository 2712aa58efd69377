// Small skins painted by the tests into a temporary folder: a frame image whose
// pieces have colours of their own, and plain pictures of one colour.
#pragma once
#include <string>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include "ui/ZBSkinValue.h"
#include "ui/ZBStyles.h"

namespace KavroTest {

// Colours of the dialog frame's pieces in the fixture.
const QColor kTopLeft(200, 0, 0), kTopTile(0, 160, 0), kTopRight(0, 0, 200),
    kBottomLeft(200, 200, 0), kBottomTile(0, 200, 200), kBottomRight(200, 0, 200),
    kSide(40, 40, 40), kInside(250, 250, 250);

class SkinFolder {
public:
    SkinFolder()
    {
        const std::wstring folder = (m_dir.path() + "/").toStdWString();
        SetSkinDirectory(folder.c_str());
    }
    QString Path(const QString& name) const { return m_dir.path() + "/" + name; }

    void Plain(const QString& name, int w, int h, const QColor& c) const
    {
        QImage img(w, h, QImage::Format_ARGB32);
        img.fill(c);
        img.save(Path(name), "PNG");
    }

    // 148 x 140, cut as the program's dialog skins cut it.
    void DialogFrame(const QString& name) const
    {
        QImage img(148, 140, QImage::Format_ARGB32);
        img.fill(kInside);
        QPainter p(&img);
        p.fillRect(0, 0, 10, 27, kTopLeft);
        p.fillRect(10, 0, 128, 27, kTopTile);
        p.fillRect(138, 0, 10, 27, kTopRight);
        p.fillRect(0, 27, 1, 103, kSide);
        p.fillRect(147, 27, 1, 103, kSide);
        p.fillRect(0, 130, 10, 10, kBottomLeft);
        p.fillRect(10, 130, 128, 10, kBottomTile);
        p.fillRect(138, 130, 10, 10, kBottomRight);
        p.end();
        img.save(Path(name), "PNG");
    }

private:
    QTemporaryDir m_dir;
};

// The application's typical dialog skin over the fixture frame.
inline DialogStyle DialogSkin(const wchar_t* windowSize)
{
    DialogStyle s;
    s.strFrameImage = L"Frame.png";
    s.strBackColor = L"FAFAFA";
    s.strTopLeftRect = L"0,0,10,27";
    s.strTopRect = L"30,0,1,27";
    s.strTopRightRect = L"138,0,10,27";
    s.strLeftTopRect = L"0,27,1,80";
    s.strLeftMidRect = L"0,110,1,20";
    s.strLeftBottomRect = L"0,110,1,20";
    s.strRightTopRect = L"147,27,1,80";
    s.strRightMidRect = L"147,110,1,20";
    s.strRightBottomRect = L"147,110,1,20";
    s.strBottomLeftRect = L"0,130,10,10";
    s.strBottomRect = L"10,130,1,10";
    s.strBottomRightRect = L"138,130,10,10";
    s.strTitleRect = L"10,0,1000,27";
    s.strTitleAlign = L"left";
    s.strWindowSize = windowSize;
    return s;
}

} // namespace KavroTest
