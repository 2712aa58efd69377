// The About dialog: its texts from the language file, the keys that close it,
// and the link, which opens only web addresses and at most 127 characters.
#include "app/AboutDlgEventImp.h"

#include <string>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include "DialogTestSupport.h"
#include "app/LangString.h"

namespace {

using namespace KavroTest;

// Gives each test a fresh dialog and an opener that only records. Addresses the link would open
// land in opened, so no browser starts and the tests can count and compare them.
class AboutDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is built, so this comes ahead of
        // CreateInstance.
        appTestApp();
        // The lambda holds this fixture's address, so it must not stay set once the fixture is
        // gone; TearDown takes it out.
        CAboutDlgEventImp::SetUrlOpener([this](const std::string& url) { opened.push_back(url); });
        about = CAboutDlgEventImp::CreateInstance(nullptr);
        ASSERT_NE(nullptr, about->GetDialog());
    }
    void TearDown() override
    {
        // The dialog goes while its opener is still in place; then the opener is cleared, because
        // it points into a fixture about to be destroyed.
        about.reset();
        CAboutDlgEventImp::SetUrlOpener(nullptr);
    }

    std::shared_ptr<CAboutDlgEventImp> about;
    std::vector<std::string> opened;
};

TEST_F(AboutDlgTest, BuiltHiddenWithTheLanguageTexts)
{
    QWidget* dialog = Widget(about->GetDialog());
    ASSERT_NE(nullptr, dialog);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(QSize(358, 250), dialog->size());
    EXPECT_EQ(std::wstring(GetLangString(L"ProductVer")), StaticText(about->GetVersionText()));
    EXPECT_EQ(std::wstring(GetLangString(L"CopyrightString")),
              StaticText(about->GetCopyrightText()));
    EXPECT_EQ(QRect(20, 155, 330, 20), Widget(about->GetCopyrightText())->geometry());
    QWidget* link = Widget(about->GetLinkButton());
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(QPoint(20, 185), link->pos());
    wchar_t text[128] = {};
    about->GetLinkButton()->GetWindowTextW(text, 128);
    EXPECT_EQ(std::wstring(GetLangString(L"WebSite")), text);
    EXPECT_EQ(QPoint(336, 5), Widget(about->GetCloseButton())->pos());
}

TEST_F(AboutDlgTest, EscapeEnterAndCloseButtonEndTheRun)
{
    // Each row is one way to end the modal run. All three must give the same result, 2, and leave
    // the dialog fit to be run again, since one dialog serves every row.
    struct Case {
        const char* name;
        std::function<void(CAboutDlgEventImp&)> end;
    };
    const Case cases[] = {
        {"Escape",
         [](CAboutDlgEventImp& a) { QTest::keyClick(Widget(a.GetDialog()), Qt::Key_Escape); }},
        {"Enter",
         [](CAboutDlgEventImp& a) { QTest::keyClick(Widget(a.GetDialog()), Qt::Key_Return); }},
        {"close button",
         [](CAboutDlgEventImp& a) {
             QWidget* close = Widget(a.GetCloseButton());
             QTest::mouseClick(close, Qt::LeftButton, Qt::NoModifier, close->rect().center());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* dialog = Widget(about->GetDialog());
        // Set up before DoModalDlg, which does not return until the dialog has ended; an action
        // placed after that call would come too late to close it.
        WhenShown(dialog, [&] { c.end(*about); });
        // A guard against hanging: if the action fails to close the dialog, it ends after 30
        // seconds with 7, and the comparison with 2 fails. With the dialog as context object, the
        // timer cannot fire once the dialog is destroyed.
        QTimer::singleShot(30000, dialog, [dialog] { static_cast<QDialog*>(dialog)->done(7); });
        EXPECT_EQ(2, about->GetDialog()->DoModalDlg());
        EXPECT_FALSE(dialog->isVisible());
    }
    // Enter closes; it does not follow the link.
    EXPECT_TRUE(opened.empty());
}

TEST_F(AboutDlgTest, LinkOpensOnlyWebAddresses)
{
    struct Case {
        const char* link;
        bool opens;
    };
    const Case cases[] = {
        {"https://www.kavro.example/", true},
        {"http://example.org/about?x=1", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"WebSite", false},
        {"http://", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // One fixture serves all rows, so the last row's address must go before the next count.
        opened.clear();
        about->GetLinkButton()->SetWindowTextW(QString::fromUtf8(c.link).toStdWString().c_str());
        about->OnWebSite();
        EXPECT_EQ(c.opens ? 1u : 0u, opened.size());
        if (c.opens && !opened.empty()) {
            EXPECT_EQ(c.link, opened[0]);
        }
    }
}

TEST_F(AboutDlgTest, LinkIsCutTo127Characters)
{
    // The prefix has 20 characters, so the address has 220. Cut to 127, it keeps the prefix and
    // 107 of the 200 letters, and is still opened.
    const std::string url = "https://example.org/" + std::string(200, 'a');
    about->GetLinkButton()->SetWindowTextW(QString::fromStdString(url).toStdWString().c_str());
    about->OnWebSite();
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ(url.substr(0, 127), opened[0]);
}

TEST_F(AboutDlgTest, CommandFromTheLinkButton)
{
    about->GetLinkButton()->SetWindowTextW(L"https://example.org/");
    QWidget* link = Widget(about->GetLinkButton());
    // Goes by a real click, so it covers the way from the button to the handler, which the tests
    // calling OnWebSite directly pass over.
    QTest::mouseClick(link, Qt::LeftButton, Qt::NoModifier, link->rect().center());
    ASSERT_EQ(1u, opened.size());
    EXPECT_EQ("https://example.org/", opened[0]);
}

TEST(AboutDlgSkin, Fields)
{
    DialogStyle style;
    // Two fields are filled beforehand to tell apart what FillSkin leaves alone from what it
    // empties: the close button's rectangle must survive, and strSpare2 must not.
    style.strCloseButtonRect = L"kept";
    style.strSpare2 = L"cleared";
    CAboutDlgEventImp::FillSkin(&style);
    EXPECT_EQ(L"bg_monitor.png", style.strBackImage);
    EXPECT_EQ(L"000000", style.strBackColor);
    EXPECT_EQ(L"138,130,10,10", style.strBottomRightRect);
    EXPECT_EQ(L"Tahoma", style.strFontName);
    // White bold on the blue caption band, legible as the message box's title.
    EXPECT_EQ(L"FFFFFF", style.strTitleColor);
    EXPECT_EQ(L"Bold", style.strFontWeight);
    EXPECT_TRUE(style.bSpare);
    EXPECT_EQ(L"0,0,-1,-1", style.strSpareRect);
    EXPECT_EQ(L"kept", style.strCloseButtonRect);
    EXPECT_TRUE(style.strSpare2.empty());
}

} // namespace
