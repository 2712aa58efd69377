/*
 * Runs a modal Qt chooser and hands the chosen path back in the caller's buffer. The start folder
 * lives in process-wide state behind g_startLock: it is read before the run and replaced after a
 * choice, while a cancelled run leaves it alone.
 */
#include "ui/qt/ZBQTFileDialog.h"

#include <mutex>
#include <string>

#include <QCoreApplication>
#include <QFileDialog>
#include <QPointer>

#include "ui/ZBSkinValue.h"
#include "ui/ZBLog.h"

namespace {
std::mutex g_startLock;
bool g_bStartSet = false;
QString g_startFolder;

QString StartFolder()
{
    std::lock_guard<std::mutex> lock(g_startLock);
    // The program's own folder serves until a first choice is stored; the flag, not an empty
    // string, tells the two cases apart.
    if (!g_bStartSet) {
        g_startFolder = QCoreApplication::applicationDirPath();
        g_bStartSet = true;
    }
    return g_startFolder;
}

void SetStartFolder(const QString& folder)
{
    std::lock_guard<std::mutex> lock(g_startLock);
    g_startFolder = folder;
    g_bStartSet = true;
}

int CopyPath(const QString& path, wchar_t* szOut, size_t nCapacity)
{
    const std::wstring wide = QStringToWide(path);
    // A path cut short would name another file: one that does not fit is refused.
    if (!szOut || wide.size() + 1 > nCapacity)
        return 0;
    wide.copy(szOut, wide.size());
    szOut[wide.size()] = L'\0';
    return 1;
}
} // namespace

int CZBQTFileDialog::ShowFileDialog(wchar_t* szOut, size_t nCapacity, int nMode,
                                    const wchar_t* szFilter, QWidget* pParent)
{
    const QString start = StartFolder();
    // The parent may delete the dialog while exec runs its event loop; the guarded pointer then
    // turns null instead of dangling.
    QPointer<QFileDialog> dialog = new QFileDialog(pParent, QString(), QString(), QString());
    dialog->setDirectory(start);
    if (nMode) {
        const QString filter = szFilter ? WideToQString(szFilter) : QString();
        ZB_LOG_DEBUG("start folder %s, filter %s", qPrintable(start), qPrintable(filter));
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setOptions(QFileDialog::ReadOnly | QFileDialog::DontUseNativeDialog);
        dialog->setNameFilter(filter);
    } else {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks |
                           QFileDialog::DontUseNativeDialog);
    }
    const int accepted = dialog->exec();
    if (!dialog)
        return 0; // destroyed with its parent during the run
    if (accepted != QDialog::Accepted) {
        delete dialog.data();
        return 0;
    }
    const QStringList selected = dialog->selectedFiles();
    const QString path = selected.isEmpty() ? QString() : selected.first();
    delete dialog.data();
    if (nMode) {
        if (path.isEmpty())
            return 0;
        // Stored before the copy, so the next chooser starts from this path even if it does not
        // fit the buffer.
        SetStartFolder(path);
        return CopyPath(path, szOut, nCapacity);
    }
    SetStartFolder(path); // also when empty
    if (path.isEmpty())
        return 0;
    return CopyPath(path, szOut, nCapacity);
}
