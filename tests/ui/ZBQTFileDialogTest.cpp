// The file and folder chooser: what it returns, what it writes, and the start
// folder that each chosen path sets for the next call.
#include "ui/qt/ZBQTFileDialog.h"

#include <functional>
#include <string>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>

#include "common/FileChooser.h"
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include "UiTestApp.h"
#include "ui/ZBUI.h"

namespace {

// Acts on the chooser once it runs; the chooser's start folder is recorded.
void OnChooser(std::function<void(QFileDialog*)> act, QString* startFolder)
{
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act, startFolder] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        if (startFolder)
            *startFolder = dialog->directory().absolutePath();
        act(dialog);
    });
    poll->start(10);
}

class ZBQTFileDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KavroTest::uiTestApp();
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkdir("out");
        QFile f(dir.path() + "/clip.mp4");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QTemporaryDir dir;
};

TEST_F(ZBQTFileDialogTest, ChosenPathsAreWrittenAndStartTheNextChooser)
{
    const QString file = dir.path() + "/clip.mp4";
    wchar_t out[ZB_MAX_PATH] = L"untouched";

    // File mode: the chosen file is written and becomes the next start.
    OnChooser([&](QFileDialog* d) { KavroTest::ChooseTyped(d, file); }, nullptr);
    EXPECT_EQ(ZBShowFileDialog(0, out, 0, 1, 0, 0, 0, 0, L"Video (*.mp4)", nullptr), 1);
    EXPECT_EQ(QString::fromWCharArray(out), file);

    // The next chooser starts from the chosen file's path; a cancel keeps both
    // the buffer and the start.
    QString start;
    OnChooser([](QFileDialog* d) { d->reject(); }, &start);
    EXPECT_EQ(ZBShowFileDialog(0, out, 0, 0, 0, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(start.toStdString(), file.toStdString());
    EXPECT_EQ(QString::fromWCharArray(out), file);

    const QString folder = dir.path() + "/out";
    OnChooser(
        [&](QFileDialog* d) {
            EXPECT_TRUE(d->testOption(QFileDialog::ShowDirsOnly));
            EXPECT_EQ(d->fileMode(), QFileDialog::Directory);
            KavroTest::ChooseTyped(d, folder);
        },
        &start);
    EXPECT_EQ(ZBShowFileDialog(0, out, 0, 0, 0, 0, 0, 0, nullptr, nullptr), 1);
    EXPECT_EQ(start.toStdString(), file.toStdString());
    EXPECT_EQ(QString::fromWCharArray(out), folder);

    OnChooser([](QFileDialog* d) { d->reject(); }, &start);
    ZBShowFileDialog(0, out, 0, 0, 0, 0, 0, 0, nullptr, nullptr);
    EXPECT_EQ(start.toStdString(), folder.toStdString());
}

TEST_F(ZBQTFileDialogTest, PathLongerThanTheBufferIsRefused)
{
    const QString file = dir.path() + "/clip.mp4";
    wchar_t out[8] = L"keep";
    OnChooser([&](QFileDialog* d) { KavroTest::ChooseTyped(d, file); }, nullptr);
    EXPECT_EQ(CZBQTFileDialog::ShowFileDialog(out, 8, 1, nullptr, nullptr), 0);
    EXPECT_EQ(std::wstring(out), L"keep");
}

TEST_F(ZBQTFileDialogTest, FileAssociationHasNothingToWorkOn)
{
    EXPECT_EQ(RegisterFileAssociation(L".mp4", L"/icon.png", 1), 0);
    EXPECT_EQ(IsFileAssociated(L".mp4"), 0);
}

} // namespace
