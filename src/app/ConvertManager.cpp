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
#include "app/ConvertListener.h"
#include "app/TaskConversion.h"
#include "convertor/IStreamToFile.h"
#include "convertor/IStreamToStream.h"
#include "convertor/StreamConvManager.h"
#include "convertor/StreamConvertorInit.h"

using Kavro::StreamConvertor::IStreamConvertorData;
using Kavro::StreamConvertor::IStreamToStream;

const char ConvertManager::kReasonSourceUnreadable[] = "The source file cannot be read.";
const char ConvertManager::kReasonSourceEmpty[] = "The source file is empty.";
const char ConvertManager::kReasonSourceShort[] = "The source file could not be read to its end.";
const char ConvertManager::kReasonOutputNotCreated[] = "The output file cannot be created.";
const char ConvertManager::kReasonOutputWrite[] = "The output file cannot be written.";
const char ConvertManager::kReasonOutputReplaced[] = "The output file was moved or replaced.";
const char ConvertManager::kReasonOutputUnreadable[] = "The output file cannot be read.";
const char ConvertManager::kReasonSourceNoIndex[] =
    "The source file holds no index of its frames: it was cut short or is damaged.";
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
const char ConvertManager::kWarnTurnLost[] =
    "The output format cannot keep the pictures' turn (%1 degrees): players show them unturned.";
const char ConvertManager::kWarnMirrorLost[] =
    "The output format cannot keep the pictures' mirror image: players show them unmirrored.";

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

void ConvertManager::SetListener(const std::shared_ptr<ConvertListener>& pListener)
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    m_pListener = pListener;
}

std::shared_ptr<ConvertListener> ConvertManager::Listener()
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    return m_pListener;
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

bool ConvertManager::TakeNextOutputName(ConvertFile& item)
{
    const std::string strOld = item.m_szOutputPath;
    const std::string strRequested =
        item.m_strRequestedOutput.empty() ? strOld : item.m_strRequestedOutput;
    const size_t nSlash = strRequested.rfind('/');
    size_t nDot = strRequested.rfind('.');
    if (nDot == std::string::npos || (nSlash != std::string::npos && nDot < nSlash))
        nDot = strRequested.size();
    const std::string strStem = strRequested.substr(0, nDot);
    const std::string strExtension = strRequested.substr(nDot);
    std::lock_guard<std::mutex> guard(m_listLock);
    for (int n = 1; n < 100000; ++n) {
        const std::string strPath = strStem + "(" + std::to_string(n) + ")" + strExtension;
        struct stat st;
        if (strPath.size() >= ConvertFile::kOutputPathSize)
            return false;
        if (Contains(m_outputList, strPath) || ::lstat(strPath.c_str(), &st) == 0 || errno != ENOENT)
            continue;
        auto it = std::find(m_outputList.begin(), m_outputList.end(), strOld);
        if (it != m_outputList.end())
            *it = strPath;
        CopyStringA(item.m_szOutputPath, sizeof item.m_szOutputPath, strPath.c_str());
        item.m_files.SetOutputName(strPath);
        return true;
    }
    return false;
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
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        m_items.push_back(pItem);
        if (!Contains(m_outputList, strOutput) || !Contains(m_sourceList, strSource)) {
            m_sourceList.push_back(strSource);
            m_outputList.push_back(strOutput);
        }
    }
    // A task added while the scheduler runs starts now rather than at its next look.
    std::lock_guard<std::mutex> wake(m_wakeLock);
    m_bPoked = true;
    m_wake.notify_all();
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
        bool bStarted = false;
        if (m_nRunningCount.load() < m_nMaxTask.load()) {
            std::shared_ptr<ConvertFile> pItem = FindWaitingFile();
            if (pItem) {
                // Counted before the worker exists, so that closing never sees 0
                // while a worker starts.
                {
                    std::lock_guard<std::mutex> guard(m_countLock);
                    ++m_nRunningCount;
                }
                bStarted = StartWorker(pItem);
                if (!bStarted) {
                    pItem->m_bWorkerActive = false;
                    WorkerEnded();
                    // No thread now: the next try waits for the next look.
                    std::lock_guard<std::mutex> wake(m_wakeLock);
                    m_bPoked = false;
                }
            }
        }
        // Another task may start now: a batch of short tasks is not paced
        // by the look every 100 ms.
        if (bStarted)
            continue;
        std::unique_lock<std::mutex> lock(m_wakeLock);
        m_wake.wait_for(lock, std::chrono::milliseconds(100),
                        [this] { return !m_bRunning || m_bPoked; });
        m_bPoked = false;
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
    // Everything under the count's lock: once the count is 0 the manager may
    // go, so the worker touches nothing of it after the lock is released.
    std::lock_guard<std::mutex> guard(m_countLock);
    --m_nRunningCount;
    m_countChanged.notify_all();
    // The next waiting task starts now rather than at the scheduler's next look.
    std::lock_guard<std::mutex> wake(m_wakeLock);
    m_bPoked = true;
    m_wake.notify_all();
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

int ConvertManager::Convert(const std::shared_ptr<ConvertFile>& pItem)
{
    std::function<void(ConvertFile&)> hook;
    {
        std::lock_guard<std::mutex> guard(m_hookLock);
        hook = m_blockHook;
    }
    TaskConversion conversion(*this, pItem, std::move(hook));
    return conversion.Run();
}

void ConvertManager::PostState(const std::shared_ptr<ConvertFile>& pItem)
{
    std::shared_ptr<ConvertListener> pListener = Listener();
    // The state and reason as they are now.
    if (pListener && pItem)
        pListener->TaskState(pItem, pItem->GetState(), pItem->m_strReason);
}

void ConvertManager::PostPos(const std::shared_ptr<ConvertFile>& pItem, int nPercent)
{
    std::shared_ptr<ConvertListener> pListener = Listener();
    if (pListener && pItem)
        pListener->TaskProgress(pItem, nPercent);
}

void ConvertManager::IncreaseCompleteCount(const std::shared_ptr<ConvertFile>& pItem)
{
    if (std::shared_ptr<ConvertListener> pListener = Listener())
        pListener->TaskFinished(pItem);
}
