// Paints the program's skin into a folder at build time: frames, buttons in
// their four states, check boxes, the combo face, list and progress pictures,
// status icons, title pictures, the wait animation, the pictures of the camera
// scene diagrams and the zoom slider; with --icons, the desktop icon in the
// hicolor sizes and as a scalable picture.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "GifWriter.h"

namespace {

// Drawn both in TitleEng.png and on the about picture, so changing it here changes both.
const char* kAppName = "Video Converter";
// The PNG logo, the SVG logo and the fading dots of the wait animation take their colour from this
// constant, so they stay in step when it changes.
const QColor kAccent(58, 123, 213);
const QColor kAccentDark(36, 88, 166);
const QColor kCaptionTop(46, 104, 190);
const QColor kBorder(170, 178, 190);
const QColor kText(60, 66, 76);

// Save and PaintWaitAnimation prefix it to their file names, so main sets it before the first
// Paint call. The --icons route gets its folder as a parameter and leaves this empty.
QString g_folder;
// Counts files that could not be written. Painting goes on after a failure, and main turns a count
// above zero into exit code 1.
int g_failures = 0;

// A failed write is reported and counted, not fatal, so one run lists every picture that failed
// here. The format is passed explicitly and therefore does not depend on the extension in the
// name.
void Save(const QImage& img, const QString& name)
{
    if (!img.save(g_folder + "/" + name, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
        ++g_failures;
    }
}

QImage Blank(int w, int h)
{
    // A QImage made from a size and a format starts with undefined pixels, so the transparent fill
    // that follows is required before anything is blended onto it.
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// Glyphs drawn centred in a square box.
enum Glyph {
    // For buttons whose face stays empty; DrawGlyph accepts it and draws nothing.
    GNone,
    GClose,
    GMin,
    GHelp,
    GAbout,
    GGear,
    GPlus,
    GMinus,
    GCross,
    GPause,
    GStar,
    GFolder,
    GGlobe,
    GTrash,
    GClock,
    GCheck
};

// All shapes are built from the box centre and a reach r of 0.3 of the shorter side, so one
// drawing serves every size: a 24-pixel box gives r = 7.2 and a pen 2.4 wide. The painter's pen,
// brush and sometimes font are left changed, so callers draw the glyph last.
void DrawGlyph(QPainter& p, Glyph g, const QRectF& box, const QColor& c)
{
    const qreal s = std::min(box.width(), box.height());
    const QPointF m = box.center();
    const qreal r = s * 0.3;
    // The pen is a tenth of the box; the floor of 1.5 takes over below 15 pixels, where lines
    // would turn too faint.
    p.setPen(QPen(c, std::max<qreal>(1.5, s / 10), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    switch (g) {
    case GClose:
    case GCross:
        p.drawLine(m + QPointF(-r, -r), m + QPointF(r, r));
        p.drawLine(m + QPointF(-r, r), m + QPointF(r, -r));
        break;
    case GMin:
    case GMinus:
        p.drawLine(m + QPointF(-r, 0), m + QPointF(r, 0));
        break;
    case GPlus:
        p.drawLine(m + QPointF(-r, 0), m + QPointF(r, 0));
        p.drawLine(m + QPointF(0, -r), m + QPointF(0, r));
        break;
    case GHelp: {
        QFont f("Sans");
        // Truncated to whole pixels: an 18-pixel box gives 12.6 and so a 12-pixel letter.
        f.setPixelSize(static_cast<int>(s * 0.7));
        f.setBold(true);
        p.setFont(f);
        p.drawText(box, Qt::AlignCenter, "?");
        break;
    }
    case GAbout:
        p.drawLine(m + QPointF(0, -r * 0.2), m + QPointF(0, r));
        // With the round pen cap a single point comes out as a disc as wide as the pen, which
        // makes the dot of the "i".
        p.drawPoint(m + QPointF(0, -r * 0.8));
        break;
    case GGear:
        p.drawEllipse(m, r * 0.9, r * 0.9);
        // Eight teeth, 45 degrees apart, run from the rim of the ring at 0.9 r out to 1.3 r.
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * M_PI / 4;
            p.drawLine(m + QPointF(std::cos(a), std::sin(a)) * r * 0.9,
                       m + QPointF(std::cos(a), std::sin(a)) * r * 1.3);
        }
        break;
    case GPause:
        p.drawLine(m + QPointF(-r * 0.4, -r), m + QPointF(-r * 0.4, r));
        p.drawLine(m + QPointF(r * 0.4, -r), m + QPointF(r * 0.4, r));
        break;
    case GStar: {
        QPolygonF star;
        for (int i = 0; i < 10; ++i) {
            // Ten corners 36 degrees apart, starting straight up because y grows downwards. Even
            // corners lie on the outer radius and odd ones on the inner, which gives five points.
            const qreal a = -M_PI / 2 + i * M_PI / 5, rr = (i % 2) ? r * 0.45 : r * 1.1;
            star << m + QPointF(std::cos(a) * rr, std::sin(a) * rr);
        }
        // The star is filled as well as outlined; the other glyphs keep the empty brush set at the
        // top.
        p.setBrush(c);
        p.drawPolygon(star);
        break;
    }
    case GFolder: {
        const QRectF f(m.x() - r * 1.1, m.y() - r * 0.7, r * 2.2, r * 1.6);
        p.drawRect(f);
        p.drawLine(f.topLeft(), f.topLeft() + QPointF(r * 0.8, 0));
        p.drawLine(f.topLeft() + QPointF(0, r * 0.3), f.topRight() + QPointF(0, r * 0.3));
        break;
    }
    case GGlobe:
        p.drawEllipse(m, r, r);
        // A narrower ellipse of the same height inside the circle reads as a meridian, and the
        // line below as the equator.
        p.drawEllipse(m, r * 0.45, r);
        p.drawLine(m + QPointF(-r, 0), m + QPointF(r, 0));
        break;
    case GTrash: {
        const QRectF b(m.x() - r * 0.7, m.y() - r * 0.6, r * 1.4, r * 1.6);
        p.drawRect(b);
        p.drawLine(m + QPointF(-r, -r * 0.6), m + QPointF(r, -r * 0.6));
        p.drawLine(m + QPointF(-r * 0.3, -r * 0.9), m + QPointF(r * 0.3, -r * 0.9));
        break;
    }
    case GClock:
        p.drawEllipse(m, r * 1.1, r * 1.1);
        p.drawLine(m, m + QPointF(0, -r * 0.75));
        p.drawLine(m, m + QPointF(r * 0.6, 0));
        break;
    case GCheck:
        p.drawPolyline(QPolygonF() << m + QPointF(-r, 0) << m + QPointF(-r * 0.3, r * 0.7)
                                   << m + QPointF(r, -r * 0.7));
        break;
    case GNone:
        break;
    }
}

// Four states of a button: 0 normal, 1 hover, 2 pressed, 3 disabled.
struct Suffixes {
    // Indexed by the state number, so the order normal, hover, pressed, disabled has to hold in
    // every set.
    const char* s[4];
};
// The sets differ because the file names do: state 1 is "_h", "-hover", "_over" or "_hover"
// depending on the button. In kIcon the normal state has an empty suffix, so its file is just the
// stem plus ".png".
const Suffixes kShort = {{"_n", "_h", "_p", "_d"}};
const Suffixes kLong = {{"-normal", "-hover", "-pressed", "-disabled"}};
const Suffixes kRadio = {{"_nor", "_over", "_down", "_dis"}};
const Suffixes kIcon = {{"", "_hover", "_press", "_disabled"}};

// Chooses the colour scheme in PaintButton; FaceProgress also adds a partly filled bar.
enum Face { FaceFilled, FaceAccent, FaceFlat, FaceProgress };

// A glyph on the left leaves the middle free for a caption drawn over the picture.
enum GlyphPlace { GlyphCentred, GlyphLeft };

// Writes four files, one per state, named stem + suffix + ".png", for example "close-hover.png".
// Each pass picks fill, edge and ink from the face and the state, then paints the plate, the
// optional bar and the glyph in that order, so that the glyph ends up on top.
void PaintButton(const QString& stem, const Suffixes& sfx, int w, int h, Face face, Glyph glyph,
                 GlyphPlace place = GlyphCentred)
{
    for (int st = 0; st < 4; ++st) {
        QImage img = Blank(w, h);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the centre line of the 1-pixel border on pixel centres. The
        // border then stays sharp under antialiasing and is not cut off at the picture's edge.
        const QRectF r(0.5, 0.5, w - 1, h - 1);
        QColor fill, edge, ink;
        switch (face) {
        case FaceAccent:
            fill = st == 0   ? kAccent
                   : st == 1 ? kAccent.lighter(115)
                   : st == 2 ? kAccentDark
                             : QColor(190, 196, 204);
            // Derived from the fill, so the border follows the state by itself, including the grey
            // disabled one.
            edge = fill.darker(115);
            ink = Qt::white;
            break;
        case FaceFilled:
            fill = st == 0   ? QColor(246, 247, 249)
                   : st == 1 ? QColor(232, 240, 252)
                   : st == 2 ? QColor(212, 226, 246)
                             : QColor(236, 236, 236);
            edge = st == 3 ? QColor(205, 205, 205) : kBorder;
            ink = st == 3 ? QColor(170, 170, 170) : kText;
            break;
        case FaceFlat:
            // Readable on the white tool bar and on the blue caption band alike.
            fill = st == 0   ? QColor(255, 255, 255, 70)
                   : st == 1 ? QColor(255, 255, 255, 200)
                   : st == 2 ? QColor(220, 228, 240)
                             : QColor(0, 0, 0, 0);
            // Doubles as the sign for "no border": the pen choice after the switch compares the
            // edge with this colour.
            edge = Qt::transparent;
            ink = st == 3 ? QColor(170, 176, 186) : st == 0 ? QColor(52, 60, 72) : kAccentDark;
            // Hovering a stem that begins with "close" turns the plate red with a white cross,
            // overriding the flat colours chosen just above.
            if (stem.startsWith("close") && st == 1) {
                fill = QColor(222, 72, 60);
                ink = Qt::white;
            }
            break;
        case FaceProgress:
            fill = st == 3 ? QColor(225, 225, 225) : QColor(236, 240, 245);
            edge = kBorder;
            ink = st == 3 ? QColor(190, 190, 190) : (st == 2 ? kAccentDark : kAccent);
            break;
        }
        // Without a pen the flat plate is just its translucent fill, with no outline around it.
        p.setPen(edge == Qt::transparent ? Qt::NoPen : QPen(edge, 1));
        p.setBrush(fill);
        // Corners are 4 pixels from a height of 16 up; lower pictures get a quarter of their
        // height, so the two corners of a side never meet.
        const qreal radius = std::min<qreal>(4, h / 4.0);
        p.drawRoundedRect(r, radius, radius);
        if (face == FaceProgress) {
            p.setPen(Qt::NoPen);
            p.setBrush(ink);
            // Inset by 2 pixels to leave the border visible. At 270 x 23 the bar is (270 - 4) *
            // 0.35 = 93.1 wide. Its colour is the ink, which is how the states of this face
            // differ.
            p.drawRoundedRect(QRectF(2, 2, (w - 4) * 0.35, h - 4), 2, 2); // a partly filled bar
        }
        const qreal side = std::min(w, h);
        // The glyph box is a square of the shorter side. On a 120 x 30 button the left placement
        // puts it at 2 to 32 and leaves the rest for the caption; centred, it would start at 45.
        const qreal x = place == GlyphLeft ? 2 : (w - side) / 2;
        DrawGlyph(p, glyph, QRectF(x, (h - side) / 2, side, side), ink);
        // The painter has to let go of the image before it is written out.
        p.end();
        Save(img, stem + sfx.s[st] + ".png");
    }
}

// Reuses the button suffixes, so the files are check_n.png, check_h.png, check_p.png and
// check_d.png.
void PaintCheck()
{
    for (int st = 0; st < 4; ++st) {
        QImage img = Blank(16, 16);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const bool checked = st == 2; // the pressed picture stands for a checked box
        // Hover is marked by the accent border. The checked box keeps the ordinary border, since
        // its fill already sets it apart.
        const QColor edge = st == 3 ? QColor(200, 200, 200) : st == 1 ? kAccent : kBorder;
        p.setPen(QPen(edge, 1));
        // Each state has a fill of its own, so a picture can be told by its middle.
        p.setBrush(checked   ? kAccent
                   : st == 3 ? QColor(238, 238, 238)
                   : st == 1 ? QColor(232, 240, 252)
                             : QColor(Qt::white));
        // A 13-pixel box from 1.5 to 14.5 sits centred in the 16-pixel picture, with its border on
        // pixel centres.
        p.drawRoundedRect(QRectF(1.5, 1.5, 13, 13), 2, 2);
        if (checked) {
            p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF()
                           << QPointF(4.5, 8) << QPointF(7, 10.5) << QPointF(11.5, 5.5));
        }
        p.end();
        Save(img, QString("check") + kShort.s[st] + ".png");
    }
}

// Four faces of 88 x 22 stacked: normal, disabled, popup up, popup down.
void PaintCombo()
{
    QImage img = Blank(88, 88);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // In the order of the stacked faces, so index 1 is the disabled one; the tests for i == 1
    // below rely on that.
    const QColor fills[4] = {Qt::white, QColor(238, 238, 238), QColor(232, 240, 252),
                             QColor(212, 226, 246)};
    for (int i = 0; i < 4; ++i) {
        // Face i starts at row i * 22. The outline covers 21 of the 22 rows, and the transparent
        // last one keeps neighbouring faces apart.
        const QRectF r(0.5, i * 22 + 0.5, 87, 20);
        p.setPen(QPen(i == 1 ? QColor(205, 205, 205) : kBorder, 1));
        p.setBrush(fills[i]);
        p.drawRoundedRect(r, 3, 3);
        p.setPen(QPen(i == 1 ? QColor(180, 180, 180) : kText, 1.5));
        // Centre of the arrow, near the right end of the face. It points down in all four faces;
        // fill and border tell them apart.
        const qreal cx = 77, cy = i * 22 + 10.5;
        p.drawPolyline(QPolygonF() << QPointF(cx - 4, cy - 2) << QPointF(cx, cy + 2)
                                   << QPointF(cx + 4, cy - 2));
    }
    p.end();
    Save(img, "ComboBox_small.png");
}

// Header slices along the top, the sort arrows and the scroll-bar parts on the right.
void PaintList()
{
    QImage img = Blank(48, 48);
    QPainter p(&img);
    // The header part is 34 x 27. The two fills after it go on top, a divider 2 pixels wide at x =
    // 2 and a border line on the last row, so the order matters.
    p.fillRect(0, 0, 34, 27, QColor(240, 243, 247));
    p.fillRect(2, 0, 2, 27, QColor(210, 216, 224));
    p.fillRect(0, 26, 34, 1, kBorder);
    p.fillRect(0, 34, 34, 13, QColor(226, 230, 236));
    // The scroll-bar parts fill the strip right of x = 34 and the one below y = 34, with the
    // corner where they meet painted in a darker grey.
    p.fillRect(34, 0, 14, 34, QColor(226, 230, 236));
    p.fillRect(36, 14, 9, 7, QColor(180, 188, 200));
    p.fillRect(34, 34, 13, 13, QColor(200, 206, 216));
    // Switched on after the rectangles: they lie on whole pixels and need no smoothing, while the
    // slanted sides of the arrow do.
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(120, 128, 140));
    p.drawPolygon(QPolygonF() << QPointF(8, 11) << QPointF(14, 11) << QPointF(11, 15));
    p.end();
    Save(img, "ListCtrlnew.png");
}

// A filled disc with a white glyph over it. The name is used as given, extension included, unlike
// the stem PaintButton takes.
void PaintIcon(const QString& name, int size, const QColor& colour, Glyph glyph)
{
    QImage img = Blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
    DrawGlyph(p, glyph, QRectF(0, 0, size, size), Qt::white);
    p.end();
    Save(img, name);
}

// Painted without antialiasing, so the border is exactly one solid pixel wide.
void PaintEditFace(const QString& name, int w, int h)
{
    QImage img = Blank(w, h);
    QPainter p(&img);
    p.setPen(kBorder);
    p.setBrush(Qt::white);
    // An outline reaches one pixel beyond the width and height given to drawRect, so w - 1 and h -
    // 1 put the right and bottom lines on the last column and row.
    p.drawRect(0, 0, w - 1, h - 1);
    p.end();
    Save(img, name);
}

// Every pixel is overwritten, so no transparent start is needed. The colour's alpha is kept, and
// an alpha of 0 gives a fully transparent picture.
void PaintFill(const QString& name, int w, int h, const QColor& colour)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(colour);
    Save(img, name);
}

// Dialog frame, 148 x 140: a 27-pixel caption band, 1-pixel sides and a
// 10-pixel bottom band, as the dialogs' skins cut it. The band is dark enough
// for the white bold titles the skins ask for (contrast above 4.5:1 at its
// lightest).
void PaintDialogFrame()
{
    QImage img = Blank(148, 140);
    QPainter p(&img);
    p.fillRect(0, 0, 148, 140, Qt::white);
    // The gradient runs exactly over the 27 rows of the caption band; a new band height has to be
    // changed here and in the fill below.
    QLinearGradient band(0, 0, 0, 27);
    band.setColorAt(0, kCaptionTop);
    band.setColorAt(1, kAccentDark);
    p.fillRect(0, 0, 148, 27, band);
    // The edge lines go on after the band, otherwise the gradient would cover the top line and the
    // upper ends of the sides.
    p.fillRect(0, 0, 1, 140, kAccentDark);
    p.fillRect(147, 0, 1, 140, kAccentDark);
    p.fillRect(0, 139, 148, 1, kAccentDark);
    p.fillRect(0, 0, 148, 1, kAccentDark);
    p.end();
    Save(img, "Frame.png");
}

// Main-window frame: a 1-pixel border the main skin cuts into 1-pixel pieces.
void PaintMainFrame()
{
    QImage img = Blank(148, 140);
    QPainter p(&img);
    p.fillRect(0, 0, 148, 140, QColor(247, 248, 250));
    p.setPen(kAccentDark);
    // With the pen's extra pixel this outlines column 147 and row 139, the last ones of the 148 x
    // 140 picture.
    p.drawRect(0, 0, 147, 139);
    p.end();
    Save(img, "FrameMain.png");
}

// Text starts at the left edge and is centred in height; the area around the letters stays
// transparent, so the title can lie on any background.
void PaintTitle(const QString& name, int w, int h, const QString& text, const QColor& ink,
                int pixelSize)
{
    QImage img = Blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f("Sans");
    // Given in pixels, not points, so the letters do not change with the resolution of the build
    // machine.
    f.setPixelSize(pixelSize);
    f.setBold(true);
    p.setFont(f);
    p.setPen(ink);
    p.drawText(QRect(0, 0, w, h), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.end();
    Save(img, name);
}

// The Chinese product title, "视频转换器" (video converter). A font with Chinese
// letters draws it where the build machine has one; otherwise the letters are
// drawn from the simple stroke outlines below, so that the picture never shows
// English or empty boxes.
const char16_t kChineseTitle[] = u"\u89c6\u9891\u8f6c\u6362\u5668";

// Each letter on a 10 x 10 grid: strokes as point lists, -1 ends a stroke,
// -2 the letter.
// clang-format off
const float kStrokes[5][96] = {
    // 视
    {2, 0.3f, 2.8f, 1.3f, -1, 0.5f, 3, 3.5f, 3, 1, 6.5f, -1, 2, 4.5f, 2, 10, -1, 2.6f, 6, 3.6f, 7, -1,
     5, 0.5f, 5, 6.3f, -1, 5, 0.5f, 9.3f, 0.5f, 9.3f, 6.3f, -1, 7.2f, 2, 7.2f, 6, 5.2f, 9.8f, -1, 7.9f,
     5.2f, 7.9f, 9.5f, 10, 9.5f, 10, 8.2f, -1, -2},
    // 频
    {2.2f, 0.3f, 2.2f, 3.5f, -1, 2.2f, 1.8f, 4, 1.8f, -1, 0.3f, 3.5f, 4.5f, 3.5f, -1, 0.9f, 1.4f, 0.9f,
     3.5f, -1, 2.5f, 4.3f, 2.5f, 6.3f, -1, 1, 5, 1.5f, 6.2f, -1, 4, 4.8f, 3.4f, 6, -1, 4.2f, 6.5f, 0.3f,
     10, -1, 5, 0.5f, 10, 0.5f, -1, 7.6f, 0.5f, 7, 2, -1, 5.6f, 2, 5.6f, 7.4f, -1, 5.6f, 2, 9.4f, 2,
     9.4f, 7.4f, -1, -2},
    // 转
    {0.4f, 1.6f, 4, 1.6f, -1, 2.6f, 0.3f, 1, 5, 4.3f, 5, -1, 2.6f, 3, 2.6f, 10, -1, 0.3f, 7.8f, 4.4f,
     6.8f, -1, 5.6f, 1.6f, 9.6f, 1.6f, -1, 5, 3.6f, 10, 3.6f, -1, 7.9f, 0.2f, 7, 5.6f, 9.6f, 5.6f, 7.2f,
     8.4f, -1, 7.6f, 7.6f, 9.8f, 9.8f, -1, -2},
    // 换
    {0.3f, 3, 3.6f, 3, -1, 2, 0.3f, 2, 9.6f, 1.2f, 9, -1, 0.3f, 7.2f, 3.9f, 5.6f, -1, 6.6f, 0.3f, 5.5f,
     2.4f, -1, 6.3f, 1, 8.6f, 1, 7.6f, 2.5f, -1, 5.3f, 3, 5.3f, 6, -1, 5.3f, 3, 9.7f, 3, 9.7f, 6, -1,
     4.7f, 6.6f, 10, 6.6f, -1, 7.5f, 3.6f, 7.5f, 7, 5, 10, -1, 7.9f, 7.6f, 10, 10, -1, -2},
    // 器
    {1, 0.5f, 4, 0.5f, 4, 3, 1, 3, 1, 0.5f, -1, 6, 0.5f, 9, 0.5f, 9, 3, 6, 3, 6, 0.5f, -1, 1, 7.2f, 4,
     7.2f, 4, 9.8f, 1, 9.8f, 1, 7.2f, -1, 6, 7.2f, 9, 7.2f, 9, 9.8f, 6, 9.8f, 6, 7.2f, -1, 0.3f, 5,
     9.7f, 5, -1, 5, 3.6f, 4.6f, 5, 1.6f, 6.8f, -1, 5.5f, 5.2f, 9.5f, 6.8f, -1, 6.6f, 3.6f, 7.3f, 4.3f,
     -1, -2},
};
// clang-format on

void DrawChineseStrokes(QPainter& p, const QRectF& box, const QColor& ink)
{
    // Room for five letters: they stand 1.12 cells apart and are 0.86 wide, so the row ends at 4 *
    // 1.12 + 0.86 = 5.34 cells, within the 5.6 reckoned here. A box of 188 x 24 is limited by its
    // height, and the cell is 24.
    const qreal cell = std::min(box.width() / 5.6, box.height());
    // Pixels per grid step: a cell of 24 gives 2.4 * 0.86 = 2.064, so a letter of 10 steps is
    // 20.64 pixels high.
    const qreal unit = cell / 10.0 * 0.86;
    p.setPen(
        QPen(ink, std::max<qreal>(1.6, unit * 1.1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    for (int letter = 0; letter < 5; ++letter) {
        // Letters advance by 1.12 cells, and each is centred vertically using its drawn height of
        // 0.86 cell.
        const QPointF origin(box.left() + letter * cell * 1.12,
                             box.top() + (box.height() - cell * 0.86) / 2);
        QPolygonF stroke;
        // The -2 has to be there even though the index is bounded: a row shorter than 96 is padded
        // with zeros, which would otherwise be read as points. The markers cannot be mistaken for
        // coordinates, as none of those is negative.
        for (int i = 0; i < 96 && kStrokes[letter][i] != -2; ++i) {
            if (kStrokes[letter][i] == -1) {
                // A stroke is drawn when its -1 is reached, so the last stroke of a letter needs
                // one too, in front of the -2.
                p.drawPolyline(stroke);
                stroke.clear();
                continue;
            }
            stroke << origin + QPointF(kStrokes[letter][i], kStrokes[letter][i + 1]) * unit;
            // Points take two numbers: this skips the y just read, and the loop's own step goes on
            // to the next x or marker.
            ++i;
        }
    }
}

// Tries an installed font first and falls back to the stroke table. Both ways write the same file
// at the same size, so the program using it need not know which one was taken.
void PaintChineseTitle(const QString& name, int w, int h, const QColor& ink, int pixelSize)
{
    const QString text = QString::fromUtf16(kChineseTitle);
    // The list covers families that support simplified Chinese; the first is used, so the exact
    // look depends on the build machine.
    const QStringList families = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
    if (!families.isEmpty()) {
        QImage img = Blank(w, h);
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont f(families.first());
        f.setPixelSize(pixelSize);
        f.setBold(true);
        p.setFont(f);
        p.setPen(ink);
        p.drawText(QRect(0, 0, w, h), Qt::AlignLeft | Qt::AlignVCenter, text);
        p.end();
        Save(img, name);
        return;
    }
    QImage img = Blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The strokes get a box 1.2 times the letter size, centred in height: for size 20 in a
    // 49-pixel picture it is 24 high and starts at 12.5.
    DrawChineseStrokes(p, QRectF(2, (h - pixelSize * 1.2) / 2, w - 4, pixelSize * 1.2), ink);
    p.end();
    Save(img, name);
}

// The logo on a 48-unit grid, at any size.
QImage LogoImage(int size)
{
    QImage img = Blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing below stays in 48-unit coordinates. The divisor is a floating-point number on
    // purpose: whole-number division would give 0 for sizes below 48. At size 16 the factor is one
    // third, and the 44-unit plate is about 14.7 pixels wide.
    p.scale(size / 48.0, size / 48.0);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawRoundedRect(QRectF(2, 6, 44, 36), 7, 7);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygonF() << QPointF(19, 15) << QPointF(33, 24) << QPointF(19, 33));
    p.end();
    return img;
}

// The same drawing as LogoImage, as a scalable picture.
QString LogoSvg()
{
    // The coordinates repeat those in LogoImage, so a change to the shape has to be made in both.
    // The colour needs no such care: %1 is filled from kAccent, which gives "#3a7bd5".
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\" "
                          "viewBox=\"0 0 48 48\">\n"
                          "  <rect x=\"2\" y=\"6\" width=\"44\" height=\"36\" rx=\"7\" ry=\"7\" "
                          "fill=\"%1\"/>\n"
                          "  <polygon points=\"19,15 33,24 19,33\" fill=\"#ffffff\"/>\n"
                          "</svg>\n")
        .arg(kAccent.name());
}

void PaintLogo()
{
    Save(LogoImage(48), "logo.png");
}

// The desktop icon in the hicolor theme layout under folder, named name.
int PaintDesktopIcons(const QString& folder, const QString& name)
{
    // Counted apart from g_failures, because this route does not go through Save; main turns the
    // result into the exit code.
    int failures = 0;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // The size fills both places marked %2, giving for example "hicolor/16x16/apps" below the
        // folder.
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(folder).arg(size);
        // mkpath also succeeds when the folder is already there, so repeated runs work. If it
        // fails, the icon is not drawn at all and one failure is counted.
        if (!QDir().mkpath(dir) || !LogoImage(size).save(dir + "/" + name + ".png", "PNG")) {
            std::fprintf(stderr, "cannot write the %dx%d icon\n", size, size);
            ++failures;
        }
    }
    const QString dir = folder + "/hicolor/scalable/apps";
    // Naming the file does not open it, so the folder can still be created in the condition below,
    // ahead of open.
    QFile svg(dir + "/" + name + ".svg");
    // The three steps depend on each other and run in this order; the first that fails stops the
    // rest. Truncate drops an older and longer file's tail.
    if (!QDir().mkpath(dir) || !svg.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        svg.write(LogoSvg().toUtf8()) < 0) {
        std::fprintf(stderr, "cannot write the scalable icon\n");
        ++failures;
    }
    return failures;
}

void PaintAbout()
{
    // The gradient covers the whole picture opaquely, so the undefined pixels of the new image
    // need no clearing first.
    QImage img(358, 78, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, 358, 0);
    g.setColorAt(0, kAccentDark);
    g.setColorAt(1, kAccent.lighter(120));
    p.fillRect(img.rect(), g);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont f("Sans");
    f.setPixelSize(24);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    // The text area starts 20 pixels in and is 358 - 20 = 338 wide, so it ends at the picture's
    // right edge.
    p.drawText(QRect(20, 0, 338, 78), Qt::AlignLeft | Qt::AlignVCenter, kAppName);
    p.end();
    Save(img, "AboutPic.png");
}

// Twelve dots on a circle, the bright one going round.
bool PaintWaitAnimation()
{
    const int size = 40, frames = 12;
    // Entry 0 is the one CGifWriter uses for transparent pixels, so it is reserved here and the
    // dot colours start at 1.
    std::vector<QRgb> palette = {qRgba(0, 0, 0, 0)};
    for (int i = 0; i < frames; ++i) {
        // Entry 1 is the plain accent and later ones move towards white in twelfths: i = 6 lies
        // halfway, and i = 11 stops one twelfth short of white.
        const QColor c = QColor::fromRgbF(kAccent.redF() + (1 - kAccent.redF()) * i / frames,
                                          kAccent.greenF() + (1 - kAccent.greenF()) * i / frames,
                                          kAccent.blueF() + (1 - kAccent.blueF()) * i / frames);
        palette.push_back(c.rgb());
    }
    CGifWriter gif(size, size, palette);
    for (int f = 0; f < frames; ++f) {
        QImage img = Blank(size, size);
        QPainter p(&img);
        // Smoothing would produce half-transparent edge pixels that are not in the palette;
        // without it every dot pixel is exactly one of its entries.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::NoPen);
        for (int i = 0; i < frames; ++i) {
            // Dot 0 is at the top, and since y grows downwards the numbers run clockwise.
            const qreal a = 2 * M_PI * i / frames - M_PI / 2;
            // How many frames ago dot i was the leading one. Adding 12 keeps the remainder from
            // going negative: frame 2 and dot 5 give 9, and the dot with i == f gives 0.
            const int age = (f - i + frames) % frames;
            // The 1 steps over the transparent entry, so age 0 gets the full accent and older dots
            // fade towards white.
            p.setBrush(QColor::fromRgb(palette[1 + age]));
            p.drawEllipse(QPointF(20 + 14 * std::cos(a), 20 + 14 * std::sin(a)), 3, 3);
        }
        p.end();
        // Twelve frames of 8 hundredths of a second make a turn of 0.96 seconds.
        gif.AddFrame(img, 8);
    }
    // Leaves the reporting to main, because this file is not written through Save.
    return gif.Save((g_folder + "/wait.gif").toStdString());
}

// A camera body with its lens to the right; seen from above or from the side.
void PaintCamera(const QString& name, int w, int h)
{
    // Measures are shares of the picture: the body takes 72% of the width, and the lens widens
    // from the middle 40% of the height to the full height at the right edge.
    QImage img = Blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(30, 34, 40), 1));
    p.setBrush(QColor(226, 230, 236));
    p.drawRoundedRect(QRectF(0.5, 0.5, w * 0.72, h - 1), 3, 3);
    p.setBrush(QColor(60, 66, 76));
    p.drawPolygon(QPolygonF() << QPointF(w * 0.72, h * 0.3) << QPointF(w - 0.5, 0.5)
                              << QPointF(w - 0.5, h - 0.5) << QPointF(w * 0.72, h * 0.7));
    p.end();
    Save(img, name);
}

// A knob in its three states (normal, focused, pressed): a rounded grip across
// the direction it moves in.
void PaintKnob(const QString& stem, int w, int h)
{
    const QColor fills[3] = {QColor(236, 240, 245), QColor(255, 214, 90), QColor(230, 120, 40)};
    // Paired by index with the fills above. The normal state has no suffix, so "scene_marker"
    // yields scene_marker.png, scene_marker_focus.png and scene_marker_press.png.
    const char* suffix[3] = {"", "_focus", "_press"};
    for (int st = 0; st < 3; ++st) {
        QImage img = Blank(w, h);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(40, 44, 52), 1));
        p.setBrush(fills[st]);
        p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 4, 4);
        p.setPen(QPen(QColor(90, 96, 108), 1));
        for (int i = -1; i <= 1; ++i) {
            // The three grip lines run across the longer side, 4 pixels apart around the middle.
            // An 18 x 45 knob gets level lines at y = 18.5, 22.5 and 26.5; a 45 x 18 one gets
            // upright lines at the same values of x.
            if (w < h)
                p.drawLine(QPointF(4, h / 2.0 + i * 4), QPointF(w - 4, h / 2.0 + i * 4));
            else
                p.drawLine(QPointF(w / 2.0 + i * 4, 4), QPointF(w / 2.0 + i * 4, h - 4));
        }
        p.end();
        Save(img, stem + suffix[st] + ".png");
    }
}

// A standing person filling the picture, feet on its bottom row.
void PaintPerson(const QString& name, int w, int h, const QColor& colour)
{
    QImage img = Blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The head is sized by the width and the body by the height, so the picture has to be much
    // taller than wide. At 40 x 238 the head is 16 across and the trunk starts at 18.
    const qreal head = w * 0.4;
    p.drawEllipse(QRectF((w - head) / 2, 0, head, head));
    p.drawRoundedRect(QRectF(w * 0.15, head + 2, w * 0.7, h * 0.42), 4, 4);
    // The legs begin at 40% of the height below the head, a little above the trunk's lower end, so
    // the rounded corners leave no gap. The height subtracts the same amounts and thus ends
    // exactly at h.
    p.drawRect(QRectF(w * 0.22, head + h * 0.4, w * 0.22, h - head - h * 0.4));
    p.drawRect(QRectF(w * 0.56, head + h * 0.4, w * 0.22, h - head - h * 0.4));
    p.end();
    Save(img, name);
}

// The zoom slider's pieces in one picture: the played groove (120 x 8) on top,
// the remaining groove (120 x 8) below it, then the handle normal, hover,
// pressed and disabled (12 x 16 each).
void PaintZoomSlider()
{
    QImage img = Blank(120, 32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    // Each groove is 4 pixels thick and centred in its 8-pixel band, so the fill starts at row 2
    // here and at row 10 below.
    p.drawRoundedRect(QRectF(0, 2, 120, 4), 2, 2);
    p.setBrush(kBorder);
    p.drawRoundedRect(QRectF(0, 10, 120, 4), 2, 2);
    const QColor handles[4] = {Qt::white, QColor(232, 240, 252), QColor(212, 226, 246),
                               QColor(225, 225, 225)};
    for (int i = 0; i < 4; ++i) {
        p.setPen(QPen(i == 3 ? QColor(200, 200, 200) : kAccentDark, 1));
        p.setBrush(handles[i]);
        // Handle i occupies columns i * 12 to i * 12 + 11 from row 16 down; the half-pixel inset
        // keeps its border inside that cell. The four take 48 columns, and the rest of the row
        // stays transparent.
        p.drawRoundedRect(QRectF(i * 12 + 0.5, 16.5, 11, 15), 3, 3);
    }
    p.end();
    Save(img, "slider_zoom.png");
}

} // namespace

int main(int argc, char** argv)
{
    // Needed before any text is drawn or fonts are listed. It also removes the arguments Qt itself
    // understands, so argc is tested after it.
    QGuiApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "--icons") == 0)
        return PaintDesktopIcons(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]))
                   ? 1
                   : 0;
    // Wrong use returns 2, while a folder or picture that cannot be written returns 1.
    if (argc < 2) {
        std::fprintf(stderr, "usage: ZBSkinGen FOLDER | ZBSkinGen --icons FOLDER NAME\n");
        return 2;
    }
    // Has to come before the first Paint call, since they all write below this folder.
    g_folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(g_folder)) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }

    // From here on the calls are independent: each writes files of its own, and a failure in one
    // does not stop the others.
    PaintDialogFrame();
    PaintMainFrame();

    // Caption and tool-bar buttons.
    PaintButton("close", kLong, 24, 24, FaceFlat, GClose);
    // The suffix set is part of the file name, so swapping it renames the files: kLong makes
    // "min-normal.png" here.
    PaintButton("min", kLong, 24, 24, FaceFlat, GMin);
    PaintButton("help", kLong, 18, 18, FaceFlat, GHelp);
    PaintButton("about", kLong, 18, 18, FaceFlat, GAbout);
    PaintButton("fit", kShort, 18, 18, FaceFlat, GGear);
    // With kIcon the normal picture is plain "icon_set.png".
    PaintButton("icon_set", kIcon, 24, 24, FaceFlat, GGear);
    PaintButton("icon_weblogin", kIcon, 24, 24, FaceFlat, GGlobe);
    // The fifth character, the first after "btn_", picks the glyph: c gives the gear, l the
    // folder, and anything else the star, so another stem added here would get a star too.
    for (const char* stem : {"btn_config", "btn_log", "btn_model"})
        PaintButton(stem, kRadio, 49, 41, FaceFlat,
                    stem[4] == 'c'   ? GGear
                    : stem[4] == 'l' ? GFolder
                                     : GStar);

    // Text buttons and command buttons.
    PaintButton("button", kShort, 80, 25, FaceFilled, GNone);
    // The one button painted with the accent face, which sets it off from the plain one.
    PaintButton("button_ok", kShort, 80, 25, FaceAccent, GNone);
    // The main window's command buttons (120 x 30) carry their caption in the middle.
    PaintButton("add", kShort, 120, 30, FaceFilled, GPlus, GlyphLeft);
    PaintButton("delete", kShort, 120, 30, FaceFilled, GTrash, GlyphLeft);
    PaintButton("suspend", kShort, 120, 30, FaceFilled, GPause, GlyphLeft);
    PaintButton("star", kShort, 120, 30, FaceFilled, GStar, GlyphLeft);
    PaintButton("contents", kShort, 120, 30, FaceFilled, GFolder, GlyphLeft);
    // The list's tab buttons carry a caption too: the glyph keeps to the left
    // quarter, the caption goes to the right of it.
    PaintButton("tab_add", kShort, 70, 20, FaceFilled, GPlus, GlyphLeft);
    PaintButton("tab_delete", kShort, 70, 20, FaceFilled, GMinus, GlyphLeft);
    PaintButton("tab_delete1", kShort, 70, 20, FaceFilled, GCross, GlyphLeft);
    PaintButton("upgrade", kShort, 270, 23, FaceProgress, GNone);

    PaintCheck();
    PaintCombo();
    PaintList();

    // Task states and device kinds; each state has a shape of its own, so
    // that the states are told apart without their colours.
    PaintIcon("wait.png", 16, QColor(110, 118, 130), GClock);
    PaintIcon("pause.png", 16, QColor(196, 120, 20), GPause);
    PaintIcon("finish.png", 16, QColor(40, 140, 70), GCheck);
    PaintIcon("transcoding.png", 16, kAccent, GGear);
    PaintIcon("error.png", 16, QColor(214, 64, 52), GCross);
    PaintIcon("hand_pointing.png", 16, kAccentDark, GAbout);
    PaintIcon("icon_nvr.png", 32, QColor(90, 110, 140), GFolder);
    PaintIcon("icon_dvr.png", 32, QColor(110, 90, 140), GFolder);
    PaintIcon("icon_ipc.png", 32, kAccent, GGlobe);
    PaintIcon("icon_sd.png", 32, QColor(60, 150, 140), GStar);

    // Backgrounds: small pictures that the windows stretch.
    PaintFill("bgColorWhite.png", 8, 8, Qt::white);
    // The doubled extension is the real file name; PaintFill adds nothing to what it is given.
    PaintFill("bgColorMain.png.png", 8, 8, QColor(247, 248, 250));
    // Alpha 0 makes this picture invisible; the white in it has no effect.
    PaintFill("bg_monitor.png", 8, 8, QColor(255, 255, 255, 0));
    PaintFill("setbg.png", 8, 8, QColor(244, 246, 249));
    PaintEditFace("bg_edit.png", 270, 24);
    PaintEditFace("bg_edit_nor.png", 170, 25);

    // Camera scene diagrams: the camera from above and from the side, the
    // marker handle, the knobs, the figures and the simulation's background.
    PaintCamera("scene_camera_top.png", 70, 24);
    PaintCamera("scene_camera_side.png", 70, 16);
    // The shape decides the grip lines: the tall scene_knob_v gets level ones, and the two wide
    // knobs upright ones.
    PaintKnob("scene_marker", 45, 18);
    PaintKnob("scene_knob_v", 18, 45);
    PaintKnob("scene_knob_h", 45, 18);
    // The near and far figures have the same size and shape and differ in colour alone.
    PaintPerson("scene_person_near.png", 40, 238, QColor(159, 194, 255));
    PaintPerson("scene_person_far.png", 40, 238, QColor(121, 166, 92));
    PaintPerson("scene_person.png", 120, 360, QColor(60, 66, 76));
    PaintFill("scene_sky.png", 8, 8, QColor(157, 194, 255));
    PaintZoomSlider();

    PaintLogo();
    // Both language titles share picture size, ink and letter size, so keep the two calls in step.
    PaintTitle("TitleEng.png", 192, 49, kAppName, kAccentDark, 20);
    PaintChineseTitle("TitleChn.png", 192, 49, kAccentDark, 20);
    PaintAbout();

    if (!PaintWaitAnimation()) {
        std::fprintf(stderr, "cannot write wait.gif\n");
        ++g_failures;
    }
    // Any failed file makes the whole run fail, so that a build step can notice it.
    return g_failures ? 1 : 0;
}
