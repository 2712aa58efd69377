// Shared pieces of the dialog tests: the Qt widget behind a control's facade,
// a watcher that answers every message box that opens and keeps its text,
// running code once a modal window is up, and a replaceable free-space source.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "AppTestSupport.h"
#include "app/DiskSpace.h"
#include "app/MsgDlgEventImp.h"
#include "ui/qt/ZBQTDialog.h"

namespace KavroTest {

// The Qt widget behind a control's facade.
template <typename Facade>
QWidget* Widget(Facade* pControl)
{
    return dynamic_cast<QWidget*>(pControl);
}

inline std::wstring StaticText(CZBStatic* pStatic)
{
    wchar_t buffer[1024] = {};
    if (pStatic)
        pStatic->GetStaticText(buffer, 1024);
    return buffer;
}

inline std::wstring EditText(CZBEditCtrl* pEdit)
{
    wchar_t buffer[600] = {};
    if (pEdit)
        pEdit->GetWindowTextW(buffer, 600);
    return buffer;
}

// While it lives, every message box that opens is answered (1 accepts, 2
// rejects) and its text kept.
class MessageBoxWatcher {
public:
    explicit MessageBoxWatcher(int nAnswer = 1) : m_nAnswer(nAnswer)
    {
        appTestApp();
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Poll(); });
        m_poll.start(10);
    }
    const std::vector<std::wstring>& Texts() const { return m_texts; }
    // The window titles of the boxes, in the same order.
    const std::vector<QString>& Titles() const { return m_titles; }
    void SetAnswer(int nAnswer) { m_nAnswer = nAnswer; }

private:
    void Poll()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<CZBQTDialog*>(w);
            if (!dialog || !dialog->isVisible())
                continue;
            auto* box = dynamic_cast<CMsgDlgEventImp*>(dialog->GetEvent());
            if (!box)
                continue;
            m_texts.push_back(StaticText(box->GetTextCtrl()));
            m_titles.push_back(dialog->windowTitle());
            if (m_nAnswer == 1)
                dialog->accept();
            else
                dialog->reject();
        }
    }

    int m_nAnswer;
    QTimer m_poll;
    std::vector<std::wstring> m_texts;
    std::vector<QString> m_titles;
};

// Runs act once the dialog is shown, from within its modal run.
inline void WhenShown(QWidget* pDialog, std::function<void()> act)
{
    auto* poll = new QTimer(pDialog);
    QObject::connect(poll, &QTimer::timeout, [poll, pDialog, act] {
        if (!pDialog->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        act();
    });
    poll->start(10);
}

// Gives a fixed free space for every path while it lives (-1: unreadable).
class FreeSpaceStub {
public:
    explicit FreeSpaceStub(int64_t nFree)
    {
        SetDiskFreeSpaceSource([nFree](const std::string&, uint64_t* pFree) {
            if (nFree < 0)
                return false;
            *pFree = static_cast<uint64_t>(nFree);
            return true;
        });
    }
    ~FreeSpaceStub() { SetDiskFreeSpaceSource(nullptr); }
};

const int64_t kMB = 1024 * 1024;
const int64_t kGB = 1024 * kMB;

} // namespace KavroTest
