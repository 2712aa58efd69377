// Legibility of the new-task dialog and the main window, measured on their
// pictures under the offscreen platform at 96 and 144 DPI: every caption fits
// its control, no caption lies on a glyph, an arrow or another control, the
// format texts of the task list fit their column, dialog titles stand out
// from their caption band, the task states differ in shape, and a task added
// below the visible rows is scrolled to. Each DPI runs in a child process of
// this program, since the screen is fixed when the application starts.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QScreen>
#include <QStyle>
#include <QTableWidget>

#include <gtest/gtest.h>

#include "ConvertTestSupport.h"
#include "DialogTestSupport.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "app/CarriageReason.h"
#include "app/ConfigRegistry.h"
#include "app/NewTasksEventImp.h"
#include "common/TempDir.h"
#include "ui/qt/ZBQTButton.h"
#include "ui/qt/ZBQTComboBox.h"
#include "ui/qt/ZBQTDialog.h"
#include "ui/qt/ZBQTStatic.h"

namespace {

const char* kDpiVariable = "KAVRO_LAYOUT_DPI";

bool InChild()
{
    return qEnvironmentVariableIsSet(kDpiVariable);
}

// WCAG relative luminance and contrast ratio.
double Luminance(const QColor& c)
{
    auto channel = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

int Distance(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) +
           std::abs(qBlue(a) - qBlue(b));
}

// The widget painted alone, in device pixels, with a logical rectangle's
// device counterpart.
QImage Picture(QWidget* w)
{
    return w->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QRect ToDevice(const QRect& r, qreal dpr)
{
    return QRect(QPoint(qFloor(r.left() * dpr), qFloor(r.top() * dpr)),
                 QPoint(qCeil((r.right() + 1) * dpr) - 1, qCeil((r.bottom() + 1) * dpr) - 1));
}

// Pixels of the area that stand out from its most common colour: ink that a
// caption drawn there would lie on.
int InkPixels(const QImage& img, const QRect& area)
{
    const QRect r = area.intersected(img.rect());
    std::vector<QRgb> colours;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            colours.push_back(img.pixel(x, y));
    if (colours.empty())
        return 0;
    std::vector<QRgb> sorted = colours;
    std::sort(sorted.begin(), sorted.end());
    QRgb common = sorted[0];
    size_t best = 0;
    for (size_t i = 0; i < sorted.size();) {
        size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i])
            ++j;
        if (j - i > best) {
            best = j - i;
            common = sorted[i];
        }
        i = j;
    }
    int ink = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (Distance(img.pixel(x, y), common) > 90)
                ++ink;
    return ink;
}

// Where a caption's letters go, leading and trailing spaces left out.
QRect CaptionInk(const QFontMetrics& fm, const QRect& box, int flags, const QString& text)
{
    QRect ink = fm.boundingRect(box, flags, text);
    const QString trimmed = text.trimmed();
    const int lead = text.indexOf(trimmed);
    ink.setLeft(ink.left() + fm.horizontalAdvance(text.left(lead)));
    ink.setRight(ink.right() - fm.horizontalAdvance(text.mid(lead + trimmed.size())));
    return ink;
}

struct Caption {
    QWidget* widget;
    QString text;
    QRect ink; // in the window's coordinates
};

// Checks what the window's own controls show and returns their captions.
std::vector<Caption> CheckControls(QWidget* window, const std::string& where)
{
    std::vector<Caption> captions;
    for (CZBQTButton* b : window->findChildren<CZBQTButton*>()) {
        if (!b->isVisibleTo(window) || b->text().trimmed().isEmpty())
            continue;
        const QFontMetrics fm(b->font());
        const int margin = (b->height() - (fm.height() + 1)) / 2;
        const QRect box = b->rect().adjusted(2, margin, -2, -margin);
        const QRect ink = CaptionInk(fm, box, b->GetTextAlignment(), b->text());
        const std::string what = where + " button \"" + b->text().toStdString() + "\"";
        EXPECT_LE(fm.horizontalAdvance(b->text().trimmed()), box.width()) << what << " is cut";
        EXPECT_LE(fm.height(), b->height()) << what << " is cut";
        // The button's picture without its caption has nothing under the letters.
        const QString text = b->text();
        b->setText(QString());
        const QImage bare = Picture(b);
        b->setText(text);
        EXPECT_EQ(InkPixels(bare, ToDevice(ink, bare.devicePixelRatio())), 0)
            << what << " lies on its glyph";
        captions.push_back({b, text, QRect(b->mapTo(window, ink.topLeft()), ink.size())});
    }
    for (CZBQTComboBox* c : window->findChildren<CZBQTComboBox*>()) {
        if (!c->isVisibleTo(window))
            continue;
        const std::string what = where + " combo box";
        // The part left of the arrow's square holds every item and no arrow.
        const QRect textArea = c->rect().adjusted(2, 0, -c->height() - 2, 0);
        const QFontMetrics fm(c->font());
        for (int i = 0; i < c->count(); ++i)
            EXPECT_LE(fm.horizontalAdvance(c->itemText(i)), textArea.width())
                << what << " cuts \"" << c->itemText(i).toStdString() << "\"";
        const int index = c->currentIndex();
        const QString text = c->itemText(index);
        c->setItemText(index, QString());
        const QImage bare = Picture(c);
        c->setItemText(index, text);
        const QRect inner = textArea.adjusted(4, 3, 0, -3); // the left border's corners left out
        EXPECT_EQ(InkPixels(bare, ToDevice(inner, bare.devicePixelRatio())), 0)
            << what << ": the arrow reaches under the text";
        const QRect ink = fm.boundingRect(textArea, Qt::AlignCenter, text);
        captions.push_back({c, text, QRect(c->mapTo(window, ink.topLeft()), ink.size())});
    }
    for (CZBQTStatic* s : window->findChildren<CZBQTStatic*>()) {
        // What is painted: a label that ends in an ellipsis shows less than its text.
        const QString shown = s->DisplayedText();
        if (!s->isVisibleTo(window) || shown.trimmed().isEmpty())
            continue;
        const QFontMetrics fm(s->font());                          // the painted font, after a grab
        const int flags = static_cast<int>(s->GetTextAlignFlag()); // Qt's flags
        const QRect ink = CaptionInk(fm, s->rect(), flags, shown);
        EXPECT_TRUE(s->rect().contains(ink))
            << where << " label \"" << shown.toStdString() << "\" is cut";
        EXPECT_TRUE(window->rect().contains(QRect(s->mapTo(window, QPoint(0, 0)), s->size())))
            << where << " label \"" << shown.toStdString() << "\" reaches out of the window";
        if (shown != s->text())
            EXPECT_EQ(s->text(), s->toolTip()) << where << ": a cut label shows all on hover";
        captions.push_back({s, shown, QRect(s->mapTo(window, ink.topLeft()), ink.size())});
    }
    // No caption lies on another control or on another caption.
    for (const Caption& a : captions) {
        for (QWidget* other : window->findChildren<QWidget*>()) {
            if (other == a.widget || other->isAncestorOf(a.widget) ||
                a.widget->isAncestorOf(other) || !other->isVisibleTo(window) ||
                other->parentWidget() != a.widget->parentWidget())
                continue;
            if (!dynamic_cast<CZBQTButton*>(other) && !dynamic_cast<QComboBox*>(other) &&
                !dynamic_cast<QLineEdit*>(other) && !dynamic_cast<QAbstractButton*>(other))
                continue;
            const QRect rect(other->mapTo(window, QPoint(0, 0)), other->size());
            EXPECT_FALSE(rect.intersects(a.ink))
                << where << ": \"" << a.text.toStdString() << "\" lies on "
                << other->metaObject()->className();
        }
        for (const Caption& b : captions) {
            if (&a == &b)
                continue;
            EXPECT_FALSE(a.ink.intersects(b.ink))
                << where << ": \"" << a.text.toStdString() << "\" and \"" << b.text.toStdString()
                << "\" overlap";
        }
    }
    return captions;
}

// The title's colour against the caption band under it, at its weakest.
void CheckTitle(CZBQTDialog* dlg, const std::string& where)
{
    QLabel* title = dlg->TitleLabel();
    ASSERT_NE(title, nullptr) << where;
    title->ensurePolished();
    const QColor ink = title->palette().color(QPalette::WindowText);
    EXPECT_TRUE(title->font().bold()) << where << ": the skin asks for a bold title";
    title->hide();
    const QImage band = Picture(dlg);
    title->show();
    const QRect area =
        ToDevice(title->geometry(), band.devicePixelRatio()).intersected(band.rect());
    double weakest = 100;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            weakest = std::min(weakest, Contrast(ink, QColor::fromRgb(band.pixel(x, y))));
    EXPECT_GE(weakest, 4.5) << where << ": title " << ink.name().toStdString();
    const QFontMetrics fm(title->font());
    EXPECT_LE(fm.horizontalAdvance(title->text()), title->width()) << where << ": title cut";
}

QString SkinFolder()
{
    // The painted skin lies in the build folder above the test programs.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../Skin") + "/";
}

// What a state icon draws: its light pixels, whatever the icon's colour.
std::vector<bool> Shape(const QString& file)
{
    QImage img(file);
    img = img.convertToFormat(QImage::Format_ARGB32);
    std::vector<bool> mask;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QRgb p = img.pixel(x, y);
            mask.push_back(qAlpha(p) > 128 && qGray(p) > 200);
        }
    return mask;
}

int ShapeDifference(const std::vector<bool>& a, const std::vector<bool>& b)
{
    if (a.size() != b.size())
        return static_cast<int>(std::max(a.size(), b.size()));
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

class LayoutAtDpi : public ConvertTest::MainFrameFixture {
protected:
    void SetUp() override
    {
        if (!InChild())
            GTEST_SKIP() << "runs in a child process at a set DPI";
        KavroTest::appTestApp();
        ASSERT_TRUE(QFileInfo::exists(SkinFolder() + "Frame.png")) << SkinFolder().toStdString();
        ZBSetSkinDirectory(SkinFolder().toStdWString().c_str());
        ZBLoadStyleSheet((QCoreApplication::applicationDirPath() + "/../Style.css").toStdWString());
        const double dpi = qEnvironmentVariableIntValue(kDpiVariable);
        m_where = std::to_string(static_cast<int>(dpi)) + " DPI";
        ASSERT_DOUBLE_EQ(QGuiApplication::primaryScreen()->devicePixelRatio(), dpi / 96)
            << "the screen configuration did not take";
        MainFrameFixture::SetUp();
    }
    void TearDown() override
    {
        if (InChild())
            MainFrameFixture::TearDown();
    }
    std::string m_where;
};

TEST_F(LayoutAtDpi, NewTaskDialog)
{
    CConfigRegistry& config = CConfigRegistry::Instance();
    const std::wstring saved = config.m_strGeneralDirectory;
    config.m_strGeneralDirectory = QString::fromStdString(m_dir.path() + "/").toStdWString();
    auto tasks = CNewTasksEventImp::CreateInstance(nullptr);
    auto* dlg = dynamic_cast<CZBQTDialog*>(tasks->GetDialog());
    ASSERT_NE(dlg, nullptr);
    dlg->ShowWindow(1);
    ASSERT_TRUE(KavroTest::runEventsUntil([&] { return dlg->isVisible(); }));
    Picture(dlg); // paints once, which gives the labels their fonts
    const std::string where = m_where + " new-task dialog";
    CheckControls(dlg, where);
    CheckTitle(dlg, where);

    // The longest format shown in the combo box stays clear of its arrow.
    auto* combo = dynamic_cast<CZBQTComboBox*>(tasks->GetFormatCombo());
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->count() - 1);
    CheckControls(dlg, where + " with a format");

    // Files added below the visible rows are scrolled to.
    QStringList files;
    for (int i = 0; i < 20; ++i) {
        const std::string path = m_dir.path() + "/in" + std::to_string(i) + ".mp4";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        files << QString::fromStdString(path);
    }
    tasks->AddFiles(files);
    auto* list = dynamic_cast<QTableWidget*>(tasks->GetFileList());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->rowCount(), 20);
    // Scrolled to once control is back in the event loop.
    EXPECT_TRUE(KavroTest::runEventsUntil(
        [&] {
            return list->viewport()->rect().contains(list->visualRect(list->model()->index(19, 1)));
        },
        5000))
        << where << ": the last file added is out of sight";
    tasks.reset();
    config.m_strGeneralDirectory = saved;
}

TEST_F(LayoutAtDpi, MainWindowAndTaskList)
{
    m_pManager->SetMaxTask(0);
    auto* main = m_pFrame->GetUIWnd();
    ASSERT_NE(main, nullptr);
    int nWidth = 1000, nHeight = 730;
    m_pFrame->OnDlgSize(0, nWidth, nHeight);
    const char* formats[] = {"jqv", "mp4", "asf", "flv", "avi", "ps", "ts"};
    for (int i = 0; i < 25; ++i) {
        const std::string path = m_dir.path() + "/task" + std::to_string(i) + ".jqv";
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        ASSERT_TRUE(Add(path, m_dir.path(), formats[i % 7])) << i;
    }
    Picture(main);
    const std::string where = m_where + " main window";
    CheckControls(main, where);

    auto* list = dynamic_cast<QTableWidget*>(m_pFrame->GetTaskList());
    ASSERT_NE(list, nullptr);
    // Every format text fits its cell on one line, and the column's heading fits too.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    const QFontMetrics fm(list->font());
    for (int r = 0; r < list->rowCount(); ++r) {
        const QRect cell = list->visualRect(list->model()->index(r, 3));
        const QString text = list->item(r, 3)->text();
        EXPECT_LE(fm.horizontalAdvance(text) + 2 * margin, cell.width())
            << where << ": \"" << text.toStdString() << "\" wraps or is cut";
    }
    const QString heading = list->horizontalHeaderItem(3)->text();
    EXPECT_LE(fm.horizontalAdvance(heading) + 2 * margin, list->horizontalHeader()->sectionSize(3))
        << where << ": heading cut";
    // The last task added is in sight.
    EXPECT_TRUE(KavroTest::runEventsUntil(
        [&] {
            return list->viewport()->rect().contains(
                list->visualRect(list->model()->index(list->rowCount() - 1, 1)));
        },
        5000))
        << where << ": the last task added is out of sight";

    // The state icons differ in shape, not only in colour.
    const char* states[] = {"wait.png", "pause.png", "finish.png", "transcoding.png", "error.png"};
    for (const char* a : states) {
        for (const char* b : states) {
            if (std::string(a) >= std::string(b))
                continue;
            EXPECT_GE(ShapeDifference(Shape(SkinFolder() + a), Shape(SkinFolder() + b)), 12)
                << a << " and " << b << " differ only in colour";
        }
    }
    // The Chinese title picture is a picture of its own.
    EXPECT_NE(QImage(SkinFolder() + "TitleChn.png"), QImage(SkinFolder() + "TitleEng.png"));
}

// A failed task looks failed (an empty red bar that says so), its
// reason can be read on the status line without hovering, cut with an
// ellipsis and whole on hover where the window is narrow, and the status line
// speaks of the task that ended last.
TEST_F(LayoutAtDpi, FailedRowAndStatusLine)
{
    m_pManager->SetMaxTask(0);
    auto* main = m_pFrame->GetUIWnd();
    ASSERT_NE(main, nullptr);
    int nWidth = 1000, nHeight = 730;
    m_pFrame->OnDlgSize(0, nWidth, nHeight);
    main->resize(nWidth, nHeight);
    std::vector<std::shared_ptr<ConvertFile>> items;
    for (const char* name : {"svac_g711.ps", "after.ts"}) {
        const std::string path = m_dir.path() + "/" + name;
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        items.push_back(Add(path, m_dir.path(), "mp4"));
        ASSERT_TRUE(items.back());
    }
    auto* list = dynamic_cast<QTableWidget*>(m_pFrame->GetTaskList());
    ASSERT_NE(list, nullptr);
    auto* note = dynamic_cast<CZBQTStatic*>(m_pFrame->GetNoteText());
    ASSERT_NE(note, nullptr);
    m_pFrame->SetPos(items[0], 99);
    const std::string reason = CarriageReason("mp4", 1, Kavro::StreamParser::ENCODE_VIDEO_SVAC);
    ASSERT_FALSE(reason.empty());
    m_pFrame->ChangeUIState1(items[0], ConvertFile::kFailed, reason);
    const QString strReason = QString::fromStdWString(CMainFrameEventImp::TranslateReason(reason));
    Picture(main);
    std::string where = m_where + " failed row";
    CheckControls(main, where);

    // The row's bar is empty, red and says "Failed".
    QWidget* cell = list->cellWidget(0, 2);
    ASSERT_NE(cell, nullptr);
    auto* bar = cell->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(0, bar->value()) << where;
    EXPECT_EQ(QStringLiteral("Failed"), bar->text()) << where;
    const QImage barPicture = Picture(bar);
    int red = 0, blue = 0;
    for (int y = 0; y < barPicture.height(); ++y)
        for (int x = 0; x < barPicture.width(); ++x) {
            const QRgb p = barPicture.pixel(x, y);
            red += qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90;
            blue += qBlue(p) > 150 && qRed(p) < 110;
        }
    EXPECT_GT(red, barPicture.width()) << where << ": the failed bar is not red";
    EXPECT_EQ(0, blue) << where << ": the failed bar still shows progress";

    // The status line: the reason, whole at this width.
    EXPECT_TRUE(note->isVisibleTo(main)) << where;
    EXPECT_EQ((QStringLiteral("svac_g711.ps: ") + strReason).toStdString(),
              note->DisplayedText().toStdString())
        << where << ", note " << note->width() << " px for " << note->GetTextExtent();

    // A narrower window cuts the note with an ellipsis; all of it on hover.
    nWidth = 640;
    m_pFrame->OnDlgSize(0, nWidth, nHeight);
    main->resize(nWidth, nHeight);
    Picture(main);
    where = m_where + " narrow window";
    CheckControls(main, where);
    EXPECT_NE(note->text(), note->DisplayedText()) << where;
    EXPECT_TRUE(note->DisplayedText().startsWith(QStringLiteral("svac_g711.ps: SVAC video")))
        << where << ": " << note->DisplayedText().toStdString();
    EXPECT_EQ(note->text(), note->toolTip()) << where;

    // A later success is what the line speaks of.
    m_pFrame->ChangeUIState1(items[1], ConvertFile::kFinished, "");
    Picture(main);
    EXPECT_EQ("after.ts: Conversion finished.", note->DisplayedText().toStdString())
        << where << ", note " << note->width() << " px for " << note->GetTextExtent();
    EXPECT_FALSE(note->toolTip().contains(QStringLiteral("svac"))) << where;
    EXPECT_EQ(QStringLiteral("Failed"), bar->text()) << where << ": the failed row stays failed";
    CheckControls(main, where + " after a success");
}

// Runs the checks above in a child process per DPI, on an offscreen screen
// configured with that logical DPI.
TEST(LayoutScreenshot, NothingOverlapsOrIsCutAt96And144Dpi)
{
    if (InChild())
        GTEST_SKIP() << "the child runs the checks themselves";
    KavroTest::appTestApp();
    for (int dpi : {96, 144}) {
        KavroTest::TempDir dir("layout");
        ASSERT_FALSE(dir.path().empty());
        const QString config = QString::fromStdString(dir.path() + "/screens.json");
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QString("{\"screens\":[{\"name\":\"layout\",\"x\":0,\"y\":0,\"width\":1920,"
                           "\"height\":1080,\"logicalDpi\":%1,\"logicalBaseDpi\":96,"
                           "\"dpr\":1}]}")
                       .arg(dpi)
                       .toUtf8());
        file.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
        env.insert(kDpiVariable, QString::number(dpi));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=LayoutAtDpi.*", "--gtest_brief=1"});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(-1));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << dpi << " DPI\n"
                                                            << output.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << dpi << " DPI\n" << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 3 tests")) << dpi << " DPI\n"
                                                             << output.toStdString();
    }
}

} // namespace
