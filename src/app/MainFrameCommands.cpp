// The main window's task commands (New Task, Start, Pause, Delete, Directory),
// the button rule for the selected task, and the close handling.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

#include <cstdio>
#include <cstring>

#include "app/ConfigRegistry.h"
#include "app/ConvertManager.h"
#include "app/LangString.h"
#include "app/MsgDlgEventImp.h"
#include "app/MainFrameEventImp.h"
#include "app/NewTasksEventImp.h"
#include "app/TextConvert.h"

namespace {

// Shows the file or folder in the file manager: selected in its folder where
// the desktop offers that, else its folder (or itself, for a folder) opened.
// False when nothing could show it.
bool ShowInFileManager(const QString& strPath)
{
    QFileInfo info(strPath);
    QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
            "org.freedesktop.FileManager1", "ShowItems");
        call << QStringList{url.toString()} << QString();
        QDBusMessage reply = bus.call(call, QDBus::Block, 3000);
        if (reply.type() == QDBusMessage::ReplyMessage)
            return true;
    }
    QString strFolder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    return QDesktopServices::openUrl(QUrl::fromLocalFile(strFolder));
}

} // namespace

void CMainFrameEventImp::OnTaskListClick(NMHDR*, long*)
{
    RefreshButtons();
}

void CMainFrameEventImp::RefreshButtons()
{
    auto enable = [](CZBButton* pButton, int bOn) {
        if (pButton)
            pButton->EnableWindow(bOn);
    };
    std::set<int> rows = SelectedRows();
    std::shared_ptr<ConvertFile> pItem = rows.empty() ? nullptr : ItemOfRow(*rows.begin());
    if (!pItem) {
        enable(m_pBtnStart, 0);
        enable(m_pBtnPause, 0);
        enable(m_pBtnDelete, 0);
        return;
    }
    int nState = pItem->GetState();
    switch (nState) {
    case ConvertFile::kWaiting:
        enable(m_pBtnStart, 0), enable(m_pBtnPause, 1), enable(m_pBtnDelete, 1);
        break;
    case ConvertFile::kPaused:
        enable(m_pBtnStart, 1), enable(m_pBtnPause, 0), enable(m_pBtnDelete, 1);
        break;
    case ConvertFile::kFinished:
    case ConvertFile::kFailed:
        enable(m_pBtnStart, 0), enable(m_pBtnPause, 0), enable(m_pBtnDelete, 1);
        break;
    case ConvertFile::kConverting:
        enable(m_pBtnStart, 0), enable(m_pBtnPause, 1), enable(m_pBtnDelete, 0);
        break;
    default:
        break;
    }
    UpdateTaskState(nState, *rows.begin());
}

void CMainFrameEventImp::OnNewTask()
{
    OpenFiles(QStringList());
}

void CMainFrameEventImp::OpenFiles(const QStringList& files)
{
    if (!m_pNewTasksDlg)
        return;
    if (m_bNewTasksOpen) {
        if (!files.isEmpty())
            m_pNewTasksDlg->AddFiles(files);
        return;
    }
    m_pNewTasksDlg->ResetDialog();
    if (!files.isEmpty())
        m_pNewTasksDlg->AddFiles(files);
    if (CZBDialog* pDialog = m_pNewTasksDlg->GetDialog()) {
        // Files handed over while the dialog is open join its list.
        m_bNewTasksOpen = true;
        pDialog->CenterWindow(nullptr);
        pDialog->DoModalDlg();
        m_bNewTasksOpen = false;
    }
}

void CMainFrameEventImp::OnStart()
{
    for (int nRow : SelectedRows()) {
        std::shared_ptr<ConvertFile> pItem = ItemOfRow(nRow);
        if (!pItem)
            continue;
        // Only a paused task (or one paused while waiting) is started again:
        // a failed or finished one keeps its state, a converting one goes on.
        pItem->ChangeState(ConvertFile::kPaused, ConvertFile::kWaiting);
    }
    RefreshButtons();
}

void CMainFrameEventImp::OnPause()
{
    for (int nRow : SelectedRows()) {
        std::shared_ptr<ConvertFile> pItem = ItemOfRow(nRow);
        if (!pItem)
            continue;
        if (!pItem->ChangeState(ConvertFile::kWaiting, ConvertFile::kPaused))
            pItem->ChangeState(ConvertFile::kConverting, ConvertFile::kPaused);
    }
    RefreshButtons();
}

void CMainFrameEventImp::OnDelete()
{
    {
        std::lock_guard<std::mutex> guard(m_taskListLock);
        std::set<int> rows = SelectedRows();
        if (rows.empty() || !m_pTaskList)
            return;
        int nRow = *rows.begin();
        std::shared_ptr<ConvertFile> pItem = ItemOfRow(nRow);
        if (pItem) {
            int nState = pItem->GetState();
            if (nState == ConvertFile::kConverting)
                return;
            // Refused when a worker claimed it meanwhile.
            if (!m_pManager->RemoveFile(pItem.get()))
                return;
            if (nState == ConvertFile::kFinished) {
                {
                    std::lock_guard<std::mutex> count(m_completeCountLock);
                    --m_nCompleteCount;
                }
                UpdateCountText();
            }
        }
        m_pTaskList->DeleteOperateBtn(nRow, 2, kIdProgressCell);
        // Only the row whose task was removed goes.
        std::set<int> removed = {nRow};
        m_pTaskList->DeleteSelectedItems(removed);
        // The list removes every selected row, last first.
        for (auto it = removed.rbegin(); it != removed.rend(); ++it)
            ForgetTaskRow(*it);
    }
    RefreshButtons();
}

std::string CMainFrameEventImp::GetDirectoryTarget()
{
    std::set<int> rows = SelectedRows();
    std::shared_ptr<ConvertFile> pItem = rows.empty() ? nullptr : ItemOfRow(*rows.rbegin());
    if (pItem) {
        std::string strOutput = pItem->m_szOutputPath;
        if (FILE* pFile = std::fopen(strOutput.c_str(), "rb")) {
            std::fclose(pFile);
            return strOutput;
        }
        size_t nSlash = strOutput.find_last_of("/\\");
        return nSlash == std::string::npos ? strOutput : strOutput.substr(0, nSlash);
    }
    CWideToNarrow dir(CConfigRegistry::Instance().m_strGeneralDirectory.c_str(), 0);
    return dir.Get() ? std::string(dir.Get()) : std::string();
}

void CMainFrameEventImp::OnDirectory()
{
    std::string strTarget = GetDirectoryTarget();
    if (strTarget.empty())
        return;
    const QString strPath = QString::fromLocal8Bit(strTarget.c_str());
    if (ShowInFileManager(strPath))
        return;
    // Without a file manager the user still learns where the files are.
    QFileInfo info(strPath);
    const QString strFolder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    const std::wstring strText =
        std::wstring(GetLangString(L"No file manager could be opened. The files are in:")) +
        L"\n" + strFolder.toStdWString();
    ShowMessageBox(strText.c_str(), GetLangString(L"Prompt"), GetUIWnd(), 0, 0);
}

void CMainFrameEventImp::PauseAllAndWait()
{
    m_pManager->PauseAllAndWait();
}

void CMainFrameEventImp::DeleteAllTasks()
{
    std::lock_guard<std::mutex> guard(m_taskListLock);
    if (m_pTaskList)
        m_pTaskList->DeleteAllItems();
    m_taskRows.clear();
    m_pManager->RemoveAll();
}

int CMainFrameEventImp::Dlg_Close()
{
    if (m_bClosed)
        return 0;
    // The scheduler ends before the tasks go, so it starts nothing more.
    m_pManager->StopAndJoin();
    PauseAllAndWait();
    DeleteAllTasks();
    CConfigRegistry::Instance().SaveConfig();
    m_bClosed = true;
    // The run ends with the window, also when it was hidden before the close.
    QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    return 0;
}
