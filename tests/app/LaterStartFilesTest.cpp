// Files given to the window program: its command line (files, Qt's own
// options, help and version), the hand-over of a later start's files to the
// running instance over the instance socket, and the New Task dialog taking
// them whether it is closed or already open.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QDialog>
#include <QTimer>

#include "ConvertTestSupport.h"
#include "DialogTestSupport.h"
#include "app/AppMain.h"
#include "app/NewTasksEventImp.h"
#include "app/SingleInstance.h"
#include "common/TempDir.h"

namespace {

std::string CurrentDir()
{
    char dir[4096];
    return ::getcwd(dir, sizeof dir) ? dir : "";
}

TEST(ProgramArguments, FilesOptionsHelpAndVersion)
{
    const std::string cwd = CurrentDir();
    struct Case {
        std::vector<const char*> args;
        bool bHelp;
        bool bVersion;
        std::vector<std::string> files;
    } cases[] = {
        {{}, false, false, {}},
        {{"--help"}, true, false, {}},
        {{"--version"}, false, true, {}},
        {{"/rec/a b.jqv", "rel/c.ts"}, false, false, {"/rec/a b.jqv", cwd + "/rel/c.ts"}},
        // Qt's options and their values are no files.
        {{"-platform", "offscreen", "-style=fusion", "--style", "fusion", "/rec/a.ts"},
         false,
         false,
         {"/rec/a.ts"}},
        {{"-reverse", "/rec/a.ts", "-"}, false, false, {"/rec/a.ts", cwd + "/-"}},
        // After "--" every argument is a file.
        {{"--", "--help", "-x.ts"}, false, false, {cwd + "/--help", cwd + "/-x.ts"}},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("VideoConverter")};
        for (const char* arg : c.args)
            argv.push_back(const_cast<char*>(arg));
        argv.push_back(nullptr);
        ProgramArguments parsed =
            ParseProgramArguments(static_cast<int>(argv.size() - 1), argv.data());
        SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.front());
        EXPECT_EQ(c.bHelp, parsed.bHelp);
        EXPECT_EQ(c.bVersion, parsed.bVersion);
        EXPECT_EQ(c.files, parsed.files);
    }
    EXPECT_EQ(0u, ProgramUsage().find("Usage: VideoConverter "));
    EXPECT_EQ(0u, ProgramVersion().find("VideoConverter "));
}

// Sends raw bytes as a later start would.
bool SendRaw(const std::string& path, const std::string& bytes)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 &&
              ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    if (fd >= 0)
        ::close(fd);
    return ok;
}

TEST(LaterStart, HandsOverItsFilesWhole)
{
    KavroTest::TempDir dir("laterstart");
    const std::string path = dir.file("Probe.sock");
    int fd = ListenForLaterStarts(path);
    ASSERT_GE(fd, 0);

    const std::vector<std::string> odd = {"/rec/a b.jqv", "/rec/line\nbreak.ts",
                                          "/rec/\xE5\xBD\x95\xE5\x83\x8F.mp4"};
    ASSERT_TRUE(AskRunningInstanceToOpen(path, odd));
    std::vector<std::string> got;
    ASSERT_TRUE(AcceptLaterStart(fd, &got));
    EXPECT_EQ(odd, got);

    // A plain request to show the window carries no files.
    got.clear();
    ASSERT_TRUE(AskRunningInstanceToShow(path));
    ASSERT_TRUE(AcceptLaterStart(fd, &got));
    EXPECT_TRUE(got.empty());

    // Only whole, absolute paths: a relative one and a cut last one are left out,
    // and a request that is no request gives none.
    struct Raw {
        std::string bytes;
        std::vector<std::string> files;
    } raws[] = {
        {std::string("show\n/a\0rel\0/b\0/cut", 19), {"/a", "/b"}},
        {std::string("open\n/a\0", 8), {}},
        {"", {}},
    };
    for (const Raw& raw : raws) {
        ASSERT_TRUE(SendRaw(path, raw.bytes));
        got.clear();
        ASSERT_TRUE(AcceptLaterStart(fd, &got));
        EXPECT_EQ(raw.files, got);
    }

    // More than the socket holds at once: the later start waits for the
    // reader instead of cutting its request.
    std::vector<std::string> many;
    for (int i = 0; i < 400; ++i)
        many.push_back("/rec/" + std::string(1000, 'x') + std::to_string(i));
    bool sent = false;
    std::thread sender([&] { sent = AskRunningInstanceToOpen(path, many); });
    got.clear();
    bool accepted = false;
    for (int i = 0; i < 4000 && !accepted; ++i) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0)
            accepted = AcceptLaterStart(fd, &got);
    }
    sender.join();
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(sent);
    EXPECT_EQ(many, got);
    ::close(fd);
}

using ConvertTest::MainFrameFixture;
using KavroTest::WhenShown;
using KavroTest::Widget;

// The closed dialog opens with the files; files handed over while it is open
// join its list.
TEST_F(MainFrameFixture, OpenFilesListsThemInTheNewTaskDialog)
{
    std::vector<std::string> files;
    for (const char* name : {"a.ts", "b.mp4", "c.jqv"}) {
        files.push_back(m_dir.file(name));
        std::ofstream(files.back()) << "recording";
    }
    std::shared_ptr<CNewTasksEventImp> dialog = m_pFrame->GetNewTasksDlg();
    ASSERT_TRUE(dialog);
    QWidget* window = Widget(dialog->GetDialog());
    ASSERT_NE(nullptr, window);
    int nAtOpen = -1;
    int nAfterMore = -1;
    WhenShown(window, [&] {
        nAtOpen = dialog->GetFileList()->GetItemCount();
        m_pFrame->OpenFiles({QString::fromStdString(files[2])});
        nAfterMore = dialog->GetFileList()->GetItemCount();
        static_cast<QDialog*>(window)->done(7);
    });
    QTimer::singleShot(60000, window, [window] { static_cast<QDialog*>(window)->done(7); });
    m_pFrame->OpenFiles({QString::fromStdString(files[0]), QString::fromStdString(files[1])});
    EXPECT_EQ(2, nAtOpen);
    EXPECT_EQ(3, nAfterMore);
    EXPECT_FALSE(window->isVisible());
    // The New Task command opens the dialog empty again.
    int nFresh = -1;
    WhenShown(window, [&] {
        nFresh = dialog->GetFileList()->GetItemCount();
        static_cast<QDialog*>(window)->done(7);
    });
    m_pFrame->OnNewTask();
    EXPECT_EQ(0, nFresh);
}

} // namespace
