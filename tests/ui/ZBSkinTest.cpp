// The skin painted at build time: its pictures exist at the sizes the windows
// cut them at, its animation decodes, and a dialog dressed in it is complete.
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QMovie>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../../src/ui/skin/GifWriter.h"
#include "UiTestApp.h"
#include "ui/ZBUI.h"
#include "ui/qt/ZBQTButton.h"
#include "ui/qt/ZBQTDialog.h"

namespace {

// Checks the skin folder as the library uses it: the sizes of the pictures, the wait animation,
// and a whole dialog drawn from them. The GIF writer is tested apart from the folder, by writing
// random frames and reading them back through Qt. File names are appended directly to this text,
// so it has to end with a separator. The fixture hands the same folder to the library, which lets
// the dialog test name its pictures without a path.
const QString kSkin = QStringLiteral(KAVRO_SKIN_DIR);

class ZBSkinTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KavroTest::uiTestApp();
        const std::wstring folder = kSkin.toStdWString();
        // The folder is set before a dialog or button is given its skin, because the styles hold
        // bare file names.
        ZBSetSkinDirectory(folder.c_str());
    }
};

TEST_F(ZBSkinTest, PicturesExistAtTheSizesTheirUsersCutThem)
{
    struct Case {
        const char* name;
        int w, h;
    } cases[] = {{"Frame.png", 148, 140},        {"FrameMain.png", 148, 140},
                 {"close-normal.png", 24, 24},   {"close-disabled.png", 24, 24},
                 {"button_ok_p.png", 80, 25},    {"upgrade_d.png", 270, 23},
                 {"check_n.png", 16, 16},        {"ComboBox_small.png", 88, 88},
                 {"ListCtrlnew.png", 48, 48},    {"btn_config_down.png", 49, 41},
                 {"TitleEng.png", 192, 49},      {"logo.png", 48, 48},
                 {"AboutPic.png", 358, 78},      {"wait.png", 16, 16},
                 {"icon_set_press.png", 24, 24}, {"bgColorMain.png.png", 8, 8}};
    for (const Case& c : cases) {
        // The size is asked for without decoding the picture. A missing file yields an empty
        // format and an invalid size, so both checks fail and print its name.
        QImageReader reader(kSkin + c.name);
        EXPECT_EQ(reader.format(), "png") << c.name;
        EXPECT_EQ(reader.size(), QSize(c.w, c.h)) << c.name;
    }
    QFile css(kSkin + "../Style.css");
    EXPECT_TRUE(css.exists());
}

TEST_F(ZBSkinTest, WaitAnimationIsAnEndlessGif)
{
    QMovie movie(kSkin + "wait.gif");
    ASSERT_TRUE(movie.isValid());
    EXPECT_EQ(movie.frameCount(), 12);
    // QMovie reports -1 for endless repetition, whereas 0 would mean that the animation plays
    // once.
    EXPECT_EQ(movie.loopCount(), -1) << "loops for ever";
    // Loads the first frame; before that the movie has no current image to measure.
    ASSERT_TRUE(movie.jumpToFrame(0));
    EXPECT_EQ(movie.currentImage().size(), QSize(40, 40));
    QImageReader reader(kSkin + "wait.gif");
    // The delay belongs to the frame read last, so a frame is read first. It is given in
    // milliseconds, while the GIF format counts in hundredths of a second: 80 is stored as 8.
    ASSERT_FALSE(reader.read().isNull());
    EXPECT_EQ(reader.nextImageDelay(), 80);
}

// Every pixel decodes to its palette colour, also past the point where the
// compressor's table fills up and starts over.
TEST_F(ZBSkinTest, GifWriterRoundTripsFramesExactly)
{
    // Entry 0 is transparent and the other 199 are opaque. Red equals the index, so no two colours
    // are alike and a wrong index cannot pass unnoticed. Entry 10, for example, is (10, 245, 114),
    // since 370 & 0xFF = 114.
    std::vector<QRgb> palette = {qRgba(0, 0, 0, 0)};
    for (int i = 1; i < 200; ++i)
        palette.push_back(qRgb(i, 255 - i, (i * 37) & 0xFF));
    const int w = 160, h = 120;
    // The fixed seed makes the noise the same on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::vector<QImage> frames;
    CGifWriter gif(w, h, palette);
    for (int f = 0; f < 2; ++f) {
        // The top half of the first frame has runs seven pixels wide, with indices from 1 to 23
        // across 160 pixels. The other rows are noise. A GIF code table holds at most 4096 codes,
        // and a noisy frame of 19200 pixels is more than enough to fill it.
        QImage img(w, h, QImage::Format_ARGB32);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Runs and noise: both short and long dictionary strings.
                const int idx =
                    (f == 0 && y < 60) ? 1 + (x / 7) % 50 : static_cast<int>(rng() % 200);
                img.setPixel(x, y, palette[idx]);
            }
        frames.push_back(img);
        gif.AddFrame(img, 5);
    }
    QTemporaryDir dir;
    const QString path = dir.path() + "/t.gif";
    ASSERT_TRUE(gif.Save(path.toStdString()));
    QImageReader reader(path);
    for (const QImage& expected : frames) {
        // Successive reads return successive frames, so the expected images must be visited in the
        // order they were added. Converting gives both sides the same pixel format.
        const QImage got = reader.read().convertToFormat(QImage::Format_ARGB32);
        // Stops on a size mismatch, because the loops below index both images with the same
        // coordinates.
        ASSERT_EQ(got.size(), expected.size());
        // Pixels expected to be transparent are not compared: there a GIF keeps what the previous
        // frame left, so the second frame may show a colour of the first.
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (qAlpha(expected.pixel(x, y)) && got.pixel(x, y) != expected.pixel(x, y))
                    ++wrong;
        EXPECT_EQ(wrong, 0);
    }
}

// A dialog in the painted skin: caption band, title, caption button and two
// buttons. KAVRO_UI_SCREENSHOT names a file to keep the picture in.
TEST_F(ZBSkinTest, DialogInThePaintedSkinLooksFinished)
{
    // Declared before the dialog, so it is still alive when the dialog is destroyed at the end of
    // the test.
    class Sink : public IZBDialogEvent {
    public:
        int OnInitDialog(int) override { return 1; }
    } sink;
    std::unique_ptr<CZBQTDialog> dlg(static_cast<CZBQTDialog*>(CreateZBDialog(&sink, nullptr, 0)));
    DialogStyle s;
    s.strFrameImage = L"Frame.png";
    s.strBackColor = L"FFFFFF";
    // The pieces are given as x, y, width, height within Frame.png, which is 148 by 140. The right
    // corners start at 138 and the bottom ones at 130, so pieces of 10 end exactly at the
    // picture's edge.
    s.strTopLeftRect = L"0,0,10,27";
    // A single column, taken at x = 30, fills the caption between the corners. The caption check
    // below compares with that column.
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
    s.strTitleColor = L"FFFFFF";
    s.strCornerSize = L"4,4";
    s.strWindowSize = L"420,260";
    // A negative x counts from the right edge: 420 - 27 = 393, where the close button is looked
    // for below.
    s.strCloseButtonRect = L"-27,2,24,24";
    s.strCloseNormalImage = L"close-normal.png";
    s.strCloseHoverImage = L"close-hover.png";
    s.strCloseDownImage = L"close-pressed.png";
    s.strMinButtonRect = L"-52,2,24,24";
    s.strMinNormalImage = L"min-normal.png";
    s.strMinHoverImage = L"min-hover.png";
    s.strMinDownImage = L"min-pressed.png";
    dlg->SetSkin(&s);
    dlg->SetWindowTextW(L"Settings");

    ImageButtonStyle ok, cancel;
    ok.strNormalImage = L"button_ok_n.png";
    ok.strHoverImage = L"button_ok_h.png";
    ok.strPressedImage = L"button_ok_p.png";
    ok.strDisabledImage = L"button_ok_d.png";
    cancel.strNormalImage = L"button_n.png";
    cancel.strHoverImage = L"button_h.png";
    cancel.strPressedImage = L"button_p.png";
    cancel.strDisabledImage = L"button_d.png";
    CZBButton* okButton = CreateZBButton(nullptr);
    okButton->Create(L"OK", WS_VISIBLE, RECT{220, 220, 302, 245}, dlg.get(), IDOK);
    okButton->SetSkin(&ok);
    okButton->SetTextColor(ZBRGB(255, 255, 255));
    CZBButton* cancelButton = CreateZBButton(nullptr);
    cancelButton->Create(L"Cancel", WS_VISIBLE, RECT{320, 220, 402, 245}, dlg.get(), IDCANCEL);
    cancelButton->SetSkin(&cancel);
    dlg->ShowWindow(1);

    const QImage shot = dlg->grab().toImage();
    if (const char* keep = std::getenv("KAVRO_UI_SCREENSHOT"))
        shot.save(QString::fromLocal8Bit(keep), "PNG");
    // The size comes from strWindowSize. A mismatch ends the test here, since the points sampled
    // below assume it.
    ASSERT_EQ(shot.size(), QSize(420, 260));
    const QImage frame(kSkin + "Frame.png");
    EXPECT_EQ(shot.pixelColor(200, 20), frame.pixelColor(30, 20)) << "caption band";
    EXPECT_EQ(shot.pixelColor(0, 150), frame.pixelColor(0, 60)) << "left edge";
    EXPECT_EQ(shot.pixelColor(200, 150), QColor(Qt::white)) << "inside";
    // Both cuts take the same rows of the caption band, one at the button and one at x = 200, so a
    // difference means that something was drawn over the band.
    EXPECT_NE(shot.copy(393, 2, 24, 24), QImage(shot.copy(200, 2, 24, 24))) << "close button drawn";
    EXPECT_EQ(dlg->TitleLabel()->palette().color(QPalette::WindowText), QColor(Qt::white));
}

} // namespace
