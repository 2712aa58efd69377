#include "app/ConvertManager.h"
#include "ui/ZBLog.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Infra3/Error.h"
#include "app/AppUtils.h"
#include "app/CarriageReason.h"
#include "app/ConfigRegistry.h"
#include "app/MainFrameEventImp.h"
#include "app/task/ZBConcreteTask.h"
#include "app/task/ZBMessageLoopManager.h"
#include "convertor/IStreamToFile.h"
#include "convertor/IStreamToStream.h"
#include "convertor/StreamConvManager.h"
#include "convertor/StreamConvertorInit.h"

using Kavro::StreamConvertor::IStreamConvertorData;
using Kavro::StreamConvertor::IStreamToStream;
using TamborixBase::CZBMessageLoopManager;

namespace {

const char kModuleName[] = "VOZEZuvarad";

bool FileHasBytes(const char* szPath)
{
    struct stat st;
    return ::stat(szPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

} // namespace

const char ConvertManager::kReasonSourceUnreadable[] = "The source file cannot be read.";
const char ConvertManager::kReasonSourceEmpty[] = "The source file is empty.";
const char ConvertManager::kReasonSourceShort[] = "The source file could not be read to its end.";
const char ConvertManager::kReasonOutputNotCreated[] = "The output file cannot be created.";
const char ConvertManager::kReasonOutputWrite[] = "The output file cannot be written.";
const char ConvertManager::kReasonOutputReplaced[] = "The output file was moved or replaced.";
const char ConvertManager::kReasonOutputUnreadable[] = "The output file cannot be read.";
const char ConvertManager::kReasonSourceChanged[] =
    "The source file changed while the task was paused.";
const char ConvertManager::kReasonNoFrame[] = "No frame reached the output.";
const char ConvertManager::kReasonUnsupportedSource[] = "Format not supported for conversion.";
const char ConvertManager::kReasonConvertor[] = "The conversion failed.";
const char ConvertManager::kReasonStreamChange[] =
    "The source changes its video or sound coding midway; this format cannot carry the change. "
    "Choose TS.";
const char ConvertManager::kWarnAudioLeftOut[] =
    "The output format cannot hold the audio: it was left out.";

ConvertManager* ConvertManager::Instance()
{
    static ConvertManager* s_pManager = new ConvertManager();
    return s_pManager;
}

ConvertManager::ConvertManager() : m_bRunning(false), m_nMaxTask(1), m_nRunningCount(0)
{
    Kavro::StreamConvertor::StreamConvertorInit();
    int nMax = CConfigRegistry::Instance().m_nMaxAllowedTask;
    m_nMaxTask = nMax < 1 ? 1 : nMax;
}

ConvertManager::~ConvertManager()
{
    StopAndJoin();
    std::unique_lock<std::mutex> lock(m_countLock);
    m_countChanged.wait(lock, [this] { return m_nRunningCount.load() <= 0; });
}

void ConvertManager::SetMainFrame(const std::shared_ptr<CMainFrameEventImp>& pFrame)
{
    std::lock_guard<std::mutex> guard(m_frameLock);
    m_pMainFrame = pFrame;
}

std::shared_ptr<CMainFrameEventImp> ConvertManager::MainFrame()
{
    std::lock_guard<std::mutex> guard(m_frameLock);
    return m_pMainFrame.lock();
}

void ConvertManager::Start()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_scheduler.joinable()) {
        m_bRunning = true;
        return;
    }
    m_bRunning = true;
    m_scheduler = std::thread(&ConvertManager::ScheduleThreadProc, this);
}

void ConvertManager::Stop()
{
    m_bRunning = false;
    m_wake.notify_all();
}

void ConvertManager::StopAndJoin()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    {
        std::lock_guard<std::mutex> wake(m_wakeLock);
        m_bRunning = false;
    }
    m_wake.notify_all();
    if (m_scheduler.joinable())
        m_scheduler.join();
}

void ConvertManager::SetMaxTask(int nMaxTask)
{
    m_nMaxTask = nMaxTask < 0 ? 0 : nMaxTask;
}

namespace {

bool Contains(const std::vector<std::string>& list, const std::string& strPath)
{
    return std::find(list.begin(), list.end(), strPath) != list.end();
}

} // namespace

int ConvertManager::CheckFile(const std::string& strSource, const std::string& strOutput)
{
    std::lock_guard<std::mutex> guard(m_listLock);
    if (!Contains(m_outputList, strOutput))
        return 0;
    return Contains(m_sourceList, strSource) ? 1 : 2;
}

bool ConvertManager::IsOutputFree(const std::string& strOutput)
{
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        if (Contains(m_outputList, strOutput))
            return false;
    }
    struct stat st;
    return ::lstat(strOutput.c_str(), &st) != 0 && errno == ENOENT;
}

std::shared_ptr<ConvertFile> ConvertManager::FindTask(const char* szSourcePath,
                                                      const char* szRequestedOutput)
{
    std::lock_guard<std::mutex> guard(m_listLock);
    for (const auto& pItem : m_items) {
        if (std::strcmp(pItem->m_szSourcePath, szSourcePath) == 0 &&
            pItem->m_strRequestedOutput == szRequestedOutput)
            return pItem;
    }
    return nullptr;
}

void ConvertManager::AddFile(const std::shared_ptr<ConvertFile>& pItem)
{
    if (!pItem)
        return;
    std::string strSource = pItem->m_szSourcePath;
    std::string strOutput = pItem->m_szOutputPath;
    std::lock_guard<std::mutex> guard(m_listLock);
    m_items.push_back(pItem);
    if (!Contains(m_outputList, strOutput) || !Contains(m_sourceList, strSource)) {
        m_sourceList.push_back(strSource);
        m_outputList.push_back(strOutput);
    }
}

bool ConvertManager::RemoveFile(ConvertFile* pItem)
{
    if (!pItem)
        return false;
    // A waiting task becomes paused first, so that a worker the scheduler
    // has just started for it finds nothing to claim.
    pItem->ChangeState(ConvertFile::kWaiting, ConvertFile::kPaused);
    if (pItem->GetState() == ConvertFile::kConverting)
        return false;
    std::string strOutput = pItem->m_szOutputPath;
    std::lock_guard<std::mutex> guard(m_listLock);
    auto it = std::find(m_outputList.begin(), m_outputList.end(), strOutput);
    if (it != m_outputList.end()) {
        size_t nIndex = static_cast<size_t>(it - m_outputList.begin());
        m_outputList.erase(it);
        if (nIndex < m_sourceList.size())
            m_sourceList.erase(m_sourceList.begin() + static_cast<std::ptrdiff_t>(nIndex));
    }
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        if (it->get() == pItem) {
            m_items.erase(it);
            break;
        }
    }
    // Updates still queued for the task keep it alive: its output ends now.
    if (!pItem->m_bWorkerActive)
        pItem->CloseOutput();
    return true;
}

void ConvertManager::RemoveAll()
{
    std::vector<std::shared_ptr<ConvertFile>> items;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        items.swap(m_items);
        m_sourceList.clear();
        m_outputList.clear();
    }
    // Outside the lock; updates still queued keep the items alive, so their
    // outputs are ended here.
    for (const auto& pItem : items)
        if (!pItem->m_bWorkerActive)
            pItem->CloseOutput();
}

std::vector<std::shared_ptr<ConvertFile>> ConvertManager::GetItems()
{
    std::lock_guard<std::mutex> guard(m_listLock);
    return m_items;
}

std::shared_ptr<ConvertFile> ConvertManager::FindItem(const ConvertFile* pItem)
{
    std::lock_guard<std::mutex> guard(m_listLock);
    for (const auto& p : m_items) {
        if (p.get() == pItem)
            return p;
    }
    return nullptr;
}

std::shared_ptr<ConvertFile> ConvertManager::FindWaitingFile()
{
    if (!m_bRunning)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_listLock);
    for (const auto& pItem : m_items) {
        if (pItem->GetState() != ConvertFile::kWaiting)
            continue;
        bool bIdle = false;
        if (pItem->m_bWorkerActive.compare_exchange_strong(bIdle, true))
            return pItem;
    }
    return nullptr;
}

void ConvertManager::PauseAllAndWait()
{
    for (const auto& pItem : GetItems()) {
        int nState = pItem->GetState();
        if (nState == ConvertFile::kFinished)
            continue;
        ZB_LOG_DEBUG("222211:%s", pItem->m_szOutputPath);
        ZB_LOG_DEBUG("222211:%d", nState);
        // A worker may finish the item meanwhile: only the state seen is replaced.
        while (nState != ConvertFile::kFinished &&
               !pItem->ChangeState(nState, ConvertFile::kPaused))
            nState = pItem->GetState();
    }
    std::unique_lock<std::mutex> lock(m_countLock);
    m_countChanged.wait(lock, [this] { return m_nRunningCount.load() <= 0; });
}

void ConvertManager::SetBlockHook(std::function<void(ConvertFile&)> hook)
{
    std::lock_guard<std::mutex> guard(m_hookLock);
    m_blockHook = std::move(hook);
}

void ConvertManager::ScheduleThreadProc()
{
    while (m_bRunning) {
        if (m_nRunningCount.load() < m_nMaxTask.load()) {
            std::shared_ptr<ConvertFile> pItem = FindWaitingFile();
            if (pItem) {
                // Counted before the worker exists, so that closing never sees 0
                // while a worker starts.
                {
                    std::lock_guard<std::mutex> guard(m_countLock);
                    ++m_nRunningCount;
                }
                if (!StartWorker(pItem)) {
                    pItem->m_bWorkerActive = false;
                    WorkerEnded();
                }
            }
        }
        std::unique_lock<std::mutex> lock(m_wakeLock);
        m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return !m_bRunning; });
    }
}

bool ConvertManager::StartWorker(const std::shared_ptr<ConvertFile>& pItem)
{
    try {
        std::thread(&ConvertManager::ConvertThreadProc, this, pItem).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void ConvertManager::WorkerEnded()
{
    {
        std::lock_guard<std::mutex> guard(m_countLock);
        --m_nRunningCount;
    }
    m_countChanged.notify_all();
}

void ConvertManager::ConvertThreadProc(ConvertManager* pManager, std::shared_ptr<ConvertFile> pItem)
{
    // The claim is one step: a task paused meanwhile is left alone, unposted.
    if (pItem && pItem->ChangeState(ConvertFile::kWaiting, ConvertFile::kConverting)) {
        // Why it was last held paused no longer holds.
        pItem->m_strReason.clear();
        pManager->PostState(pItem);
        int nEnd = pManager->Convert(pItem);
        // An ended task keeps its row, state and output name, not its converter.
        if (nEnd == ConvertFile::kFinished || nEnd == ConvertFile::kFailed)
            pItem->ReleaseComponents();
        pManager->PostState(pItem);
    }
    if (pItem)
        pItem->m_bWorkerActive = false;
    pManager->WorkerEnded();
}

int ConvertManager::Convert(const std::shared_ptr<ConvertFile>& pShared)
{
    using namespace Kavro::StreamConvertor;
    ConvertFile& item = *pShared;
    FILE* pSource = nullptr;
    FILE* pOut = nullptr;
    TaskFiles& files = item.m_files;
    // Ends the task failed with the reason; the output this task created is
    // removed (while its name still holds it), so that no empty or partial
    // file stays behind a failure.
    auto fail = [&](const char* szReason) {
        if (files.HasOutput())
            files.RemoveOutput(pOut);
        if (pOut)
            std::fclose(pOut);
        if (pSource)
            std::fclose(pSource);
        if (item.m_bFileOpened) {
            item.m_bFileOpened = false;
            item.m_pStreamToFile->close();
        }
        item.m_strReason = szReason;
        item.SetState(ConvertFile::kFailed);
        return ConvertFile::kFailed;
    };
    // The output's name no longer holds the task's file: nothing more goes
    // into that file (moved away, or gone) nor into what the name holds now,
    // and neither is removed.
    auto failReplaced = [&]() {
        files.ForgetOutput();
        if (item.m_bFileOpened)
            item.DropFileComponent();
        return fail(kReasonOutputReplaced);
    };
    // The reason for a convertor answer of false, by its last error.
    auto convertorReason = [](int nError) -> const char* {
        switch (nError) {
        case SC_ERR_WRITE:
            return kReasonOutputWrite;
        case SC_ERR_NO_FRAME:
        case SC_ERR_VIDEO_NOT_CARRIED: // the carriage reason names the codec
            return kReasonNoFrame;
        case SC_ERR_UNSUPPORTED_SOURCE:
            return kReasonUnsupportedSource;
        case SC_ERR_STREAM_CHANGE:
            return kReasonStreamChange;
        default:
            return kReasonConvertor;
        }
    };

    // A resume that cannot look at one of its files (its stick or share is
    // not there): the task stays paused with its output as it was, to be
    // resumed once the file is back.
    auto keepPaused = [&](const char* szReason) {
        if (pOut)
            std::fclose(pOut);
        if (pSource)
            std::fclose(pSource);
        item.m_strReason = szReason;
        item.SetState(ConvertFile::kPaused);
        return ConvertFile::kPaused;
    };
    const bool bResume = item.m_nPosition > 0;

    item.m_strReason.clear();
    // Only a regular file: opening a pipe would wait for a writer forever.
    struct stat stSource;
    int nSourceError = 0;
    if (::stat(item.m_szSourcePath, &stSource) != 0)
        nSourceError = errno;
    else if (!S_ISREG(stSource.st_mode))
        nSourceError = ESTALE;
    else if (!(pSource = std::fopen(item.m_szSourcePath, "rb")))
        nSourceError = errno;
    if (nSourceError != 0) {
        if (bResume && files.WhySourceMissing(item.m_szSourcePath, nSourceError) ==
                           TaskFiles::kUnreachable)
            return keepPaused(kReasonSourceUnreadable);
        return fail(kReasonSourceUnreadable);
    }
    if (!item.m_pStreamToStream)
        return fail(kReasonSourceUnreadable);
    // A conversion goes on only in the source it began with: another file
    // put under the name, or the same one changed, would be read on from the
    // saved byte and spliced into the output.
    if (!bResume) {
        if (!files.NoteSource(fileno(pSource), item.m_szSourcePath))
            return fail(kReasonSourceUnreadable);
    } else {
        switch (files.CheckSource(fileno(pSource))) {
        case TaskFiles::kSame:
            break;
        case TaskFiles::kUnreachable:
            return keepPaused(kReasonSourceUnreadable);
        default:
            return fail(kReasonSourceChanged);
        }
    }
    if (fseeko(pSource, 0, SEEK_END) != 0)
        return fail(kReasonSourceUnreadable);
    off_t nEnd = ftello(pSource);
    uint64_t nSize = nEnd > 0 ? static_cast<uint64_t>(nEnd) : 0;
    if (nSize == 0)
        return fail(kReasonSourceEmpty);
    if (fseeko(pSource, static_cast<off_t>(item.m_nPosition), SEEK_SET) != 0)
        return fail(kReasonSourceUnreadable);

    const bool bStream = item.IsStreamFormat();
    // A task that has made its output goes on only in that file: a name that
    // now holds another file (or nothing) is left as it is.
    TaskFiles::Found found = TaskFiles::kSame;
    if (bStream) {
        // A resume appends.
        pOut = files.HasOutput() ? files.ReopenOutput(item.m_nPosition == 0, found)
                                 : files.CreateOutput();
        if (!pOut && bResume && found == TaskFiles::kUnreachable)
            return keepPaused(kReasonOutputUnreadable);
        if (!pOut)
            return found == TaskFiles::kOther ? failReplaced() : fail(kReasonOutputNotCreated);
    } else if (!item.m_bFileOpened) {
        bool bOpened = false;
        if (item.m_pStreamToFile) {
            FILE* pMade =
                files.HasOutput() ? files.ReopenOutput(true, found) : files.CreateOutput();
            if (pMade) {
                std::fclose(pMade);
                bOpened = item.m_pStreamToFile->openToFile(item.m_szOutputPath);
            } else if (bResume && found == TaskFiles::kUnreachable) {
                return keepPaused(kReasonOutputUnreadable);
            }
        }
        if (!bOpened)
            return found == TaskFiles::kOther ? failReplaced() : fail(kReasonOutputNotCreated);
        item.m_bFileOpened = true;
        // The component opens by name: it must hold the very file made here.
        int64_t nDevice = 0, nInode = 0;
        if (!item.m_pStreamToFile->getProperty("outputdevice", nDevice) ||
            !item.m_pStreamToFile->getProperty("outputinode", nInode))
            files.NoteHeld();
        else if (!files.NoteHeld(uint64_t(nDevice), uint64_t(nInode)))
            return failReplaced();
    } else {
        // A resume: the component kept its descriptor through the pause.
        switch (files.CheckHeldOutput()) {
        case TaskFiles::kSame:
            break;
        case TaskFiles::kUnreachable:
            return keepPaused(kReasonOutputUnreadable);
        default:
            return failReplaced();
        }
    }
    item.m_bStreamPaused = false;
    ConvertFile::HandOn handOn(item, bStream ? pOut : nullptr);

    std::function<void(ConvertFile&)> hook;
    {
        std::lock_guard<std::mutex> guard(m_hookLock);
        hook = m_blockHook;
    }
    std::vector<uint8_t> buffer(kBlockSize + 1, 0);
    int nLastPercent = -1;
    for (;;) {
        size_t nRead = std::fread(buffer.data(), 1, kBlockSize, pSource);
        if (nRead == 0 || item.GetState() != ConvertFile::kConverting)
            break;
        Kavro::Infra::setLastError(0);
        bool bAccepted =
            bStream ? item.m_pStreamToStream->input(buffer.data(), static_cast<int32_t>(nRead))
                    : item.m_pStreamToFile->input(buffer.data(), static_cast<int32_t>(nRead));
        int nError = bAccepted ? 0 : Kavro::Infra::getLastError();
        if (bAccepted)
            item.m_bAnyAccepted = true;
        // A source the convertor cannot read ends the task at once, and a
        // broken output cannot be mended by more input.
        if (nError == SC_ERR_UNSUPPORTED_SOURCE || nError == SC_ERR_WRITE)
            return fail(convertorReason(nError));
        item.m_nPosition += nRead;
        if (bStream && !item.WritePackets(pOut))
            return fail(kReasonOutputWrite);
        int nPercent = static_cast<int>(item.m_nPosition * 100 / nSize);
        if (nPercent != nLastPercent) {
            nLastPercent = nPercent;
            // 100 is shown only once the output has passed the end check.
            PostPos(pShared, nPercent >= 100 ? 99 : nPercent);
        }
        if (hook)
            hook(item);
    }
    bool bReadError = std::ferror(pSource) != 0;
    // Where a pause leaves it, for the check at the resume.
    files.NoteSourcePaused(fileno(pSource), item.m_nPosition);
    std::fclose(pSource);
    pSource = nullptr;

    if (item.GetState() != ConvertFile::kConverting) {
        // Paused or started again: the output stays as far as it was written.
        if (pOut) {
            files.NoteWritten(pOut);
            std::fclose(pOut);
        }
        item.m_bStreamPaused = bStream;
        return item.GetState();
    }

    const char* szReason = nullptr;
    int64_t nLeftOut = 0;
    int64_t nVideoCodec = 0;
    // Finished only in the task's own file, under its name.
    if (!files.NameHoldsOutput(pOut))
        return failReplaced();
    if (bStream) {
        // The frames the parser still holds go out too.
        Kavro::Infra::setLastError(0);
        if (!item.m_pStreamToStream->flush()) {
            int nError = Kavro::Infra::getLastError();
            if (nError == SC_ERR_WRITE || nError == SC_ERR_NO_FRAME ||
                nError == SC_ERR_UNSUPPORTED_SOURCE || nError == SC_ERR_STREAM_CHANGE)
                szReason = convertorReason(nError);
        }
        if (!item.WritePackets(pOut) && !szReason)
            szReason = kReasonOutputWrite;
        // All it holds is the task's own: a failure found below removes it.
        files.NoteWritten(pOut);
        if (std::fclose(pOut) != 0 && !szReason)
            szReason = kReasonOutputWrite;
        pOut = nullptr;
        if (!item.m_pStreamToStream->getOption("leftout", nLeftOut))
            nLeftOut = 0;
        if (!item.m_pStreamToStream->getOption("videocodec", nVideoCodec))
            nVideoCodec = 0;
    } else if (item.m_bFileOpened) {
        item.m_bFileOpened = false;
        Kavro::Infra::setLastError(0);
        if (!item.m_pStreamToFile->close())
            szReason = convertorReason(Kavro::Infra::getLastError());
        files.NoteHeldClosed();
        if (!item.m_pStreamToFile->getProperty("leftout", nLeftOut))
            nLeftOut = 0;
        if (!item.m_pStreamToFile->getProperty("videocodec", nVideoCodec))
            nVideoCodec = 0;
    }
    if (!szReason && (item.m_nPosition < nSize || bReadError))
        szReason = kReasonSourceShort;
    if (!szReason && (!item.m_bAnyAccepted || !FileHasBytes(item.m_szOutputPath)))
        szReason = kReasonNoFrame;
    // Nothing written because the format cannot take what the source holds,
    // or none of the source's pictures written: the reason says what is
    // missing (and what to choose instead where another format takes it).
    std::string strCarriage;
    if (szReason == kReasonNoFrame || (!szReason && (nLeftOut & 1)))
        strCarriage = CarriageReason(item.m_szFormat, nLeftOut, nVideoCodec);
    // The conversion has ended: its result stands even when a pause came meanwhile.
    if (!strCarriage.empty())
        return fail(strCarriage.c_str());
    if (szReason)
        return fail(szReason);

    if (nLeftOut & 2)
        item.m_strReason = (nLeftOut & 4) ? kReasonAudioCodingLeftOut : kWarnAudioLeftOut;
    item.SetState(ConvertFile::kFinished);
    IncreaseCompleteCount();
    PostPos(pShared, 100);
    return ConvertFile::kFinished;
}

void ConvertManager::PostState(const std::shared_ptr<ConvertFile>& pItem)
{
    std::shared_ptr<CMainFrameEventImp> pFrame = MainFrame();
    auto pLoop = CZBMessageLoopManager::Instance()->GetMessageLoop(TamborixBase::ML_MAIN);
    if (!pFrame || !pLoop || !pItem)
        return;
    // The state and reason as they are now: the row shows what was posted,
    // not what the task has reached by the time the GUI thread gets to it.
    auto pTask = TamborixBase::MakeTask(&CMainFrameEventImp::ChangeUIState1, pFrame, pItem,
                                        pItem->GetState(), pItem->m_strReason);
    SetTaskTrace(pTask, TamborixBase::ML_MAIN, "Convert", __LINE__,
                 "&CMainFrameEventImp::ChangeUIState1", kModuleName, 1);
    pLoop->PostTask(pTask);
}

void ConvertManager::PostPos(const std::shared_ptr<ConvertFile>& pItem, int nPercent)
{
    std::shared_ptr<CMainFrameEventImp> pFrame = MainFrame();
    auto pLoop = CZBMessageLoopManager::Instance()->GetMessageLoop(TamborixBase::ML_MAIN);
    if (!pFrame || !pLoop || !pItem)
        return;
    auto pTask = TamborixBase::MakeTask(&CMainFrameEventImp::SetPos, pFrame, pItem, nPercent);
    SetTaskTrace(pTask, TamborixBase::ML_MAIN, "Convert", __LINE__, "&CMainFrameEventImp::SetPos",
                 kModuleName, 1);
    pLoop->PostTask(pTask);
}

void ConvertManager::IncreaseCompleteCount()
{
    std::shared_ptr<CMainFrameEventImp> pFrame = MainFrame();
    if (pFrame)
        pFrame->IncreaseCompleteCount();
}
