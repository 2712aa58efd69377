/*
 * Keeps the list of conversion tasks and runs the waiting ones on worker threads, starting none
 * beyond the set limit. AddFile enters a task in the list and its lookup maps, all guarded by
 * m_listLock, and wakes the scheduler thread. The scheduler claims a waiting task through its
 * m_bWorkerActive flag, counts a worker and hands both to the thread pool. That worker moves the
 * task from waiting to converting, runs a TaskConversion on it, tells the listener and then claims
 * the next waiting task itself. Pausing and removing act through the task's atomic state. Closing
 * stops the scheduler first, then waits until the count of running workers is 0.
 */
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
#include <deque>
#include <vector>

#include "Infra3/Error.h"
#include "Utils/Sha256.h"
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
// The %1 is a place marker in the form QString::arg fills, so this text has to pass through such a
// step before it is shown.
const char ConvertManager::kWarnTurnLost[] =
    "The output format cannot keep the pictures' turn (%1 degrees): players show them unturned.";
const char ConvertManager::kWarnMirrorLost[] =
    "The output format cannot keep the pictures' mirror image: players show them unmirrored.";
const char ConvertManager::kWarnRateChanged[] =
    "The output format holds one picture rate and the source's changed midway: players show the "
    "pictures before the change off their times.";

// Threads for the workers: one that has ended its task waits a while for
// the next, so that a batch of many short tasks does not pay for a new
// thread (and the unmapping of its stack, felt by every core) per task. The
// threads own the pool: the manager may go while they wait.
class ConvertWorkerPool : public std::enable_shared_from_this<ConvertWorkerPool> {
public:
    // An idle thread ends after this long.
    static constexpr std::chrono::seconds kIdle{2};

    // Runs job on a waiting thread, or a new one; false when no thread
    // could be made.
    bool Run(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Each queued job already has an idle thread promised to it. With two idle threads and
            // one job queued, 2 > 1 queues a second job; a third finds 2 > 2 false and gets a new
            // thread instead of waiting behind a long conversion.
            if (m_nIdle > int(m_jobs.size())) {
                m_jobs.push_back(std::move(job));
                m_wake.notify_one();
                return true;
            }
        }
        try {
            // The thread is detached, so nobody joins it; the shared_from_this() reference it
            // carries keeps the pool alive until Loop returns.
            std::thread(&ConvertWorkerPool::Loop, shared_from_this(), std::move(job)).detach();
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    // The waiting threads end now.
    void Close()
    {
        // Jobs already queued are still run, since Loop looks at m_jobs before it ends. A thread
        // busy now leaves after its job, because the flag stays set and its next wait returns at
        // once.
        std::lock_guard<std::mutex> guard(m_lock);
        m_bClosing = true;
        m_wake.notify_all();
    }

private:
    static void Loop(std::shared_ptr<ConvertWorkerPool> pPool, std::function<void()> job)
    {
        for (;;) {
            job();
            job = nullptr; // the task's references go before the wait
            std::unique_lock<std::mutex> lock(pPool->m_lock);
            ++pPool->m_nIdle;
            // The result of the wait is not used: a job may be queued just as the time runs out,
            // while this thread still counts as idle. Looking at m_jobs under the lock afterwards
            // catches that job.
            pPool->m_wake.wait_for(lock, kIdle,
                                   [&] { return !pPool->m_jobs.empty() || pPool->m_bClosing; });
            --pPool->m_nIdle;
            if (pPool->m_jobs.empty())
                return;
            job = std::move(pPool->m_jobs.front());
            pPool->m_jobs.pop_front();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    // Never longer than m_nIdle while the lock is free: Run adds only below that number, and a
    // waking thread lowers both together.
    std::deque<std::function<void()>> m_jobs;
    int m_nIdle = 0;
    bool m_bClosing = false;
};

// wait_for takes the duration by reference, which before C++17 needs this definition outside the
// class.
constexpr std::chrono::seconds ConvertWorkerPool::kIdle;

// Made on the first call, which C++11 makes safe between threads. Held by a plain pointer, so the
// end of the program does not by itself run the destructor.
ConvertManager* ConvertManager::Instance()
{
    static ConvertManager* s_pManager = new ConvertManager();
    return s_pManager;
}

ConvertManager::ConvertManager()
    : m_bRunning(false), m_nMaxTask(1), m_nRunningCount(0),
      m_pWorkers(std::make_shared<ConvertWorkerPool>())
{
    Kavro::StreamConvertor::StreamConvertorInit();
    int nMax = CConfigRegistry::Instance().m_nMaxAllowedTask;
    // A configured limit of 0 or -3 becomes 1, so that tasks can run from the start; only
    // SetMaxTask can set 0 later.
    m_nMaxTask = nMax < 1 ? 1 : nMax;
}

// The order matters: with the scheduler joined nothing new is started, and with m_bRunning false a
// worker that ends its task finds no next one. Only then can the count reach 0 for good. The
// pool's threads may outlive this object, as they hold the pool and not the manager.
ConvertManager::~ConvertManager()
{
    StopAndJoin();
    {
        std::unique_lock<std::mutex> lock(m_countLock);
        m_countChanged.wait(lock, [this] { return m_nRunningCount.load() <= 0; });
    }
    m_pWorkers->Close();
}

void ConvertManager::SetListener(const std::shared_ptr<ConvertListener>& pListener)
{
    std::lock_guard<std::mutex> guard(m_listenerLock);
    m_pListener = pListener;
}

// Returns a reference of its own, so the listener is called without the lock held and stays alive
// through the call even if SetListener replaces it meanwhile.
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

// Only asks and does not wait: the scheduler leaves its loop when it next tests the flag, and
// workers finish with the task they hold but are given no further one.
void ConvertManager::Stop()
{
    m_bRunning = false;
    m_wake.notify_all();
}

void ConvertManager::StopAndJoin()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    {
        // The flag changes under the lock the scheduler waits with. Otherwise the change and its
        // notification could fall between the scheduler's test and its sleep, and the join would
        // last until the wait timed out.
        std::lock_guard<std::mutex> wake(m_wakeLock);
        m_bRunning = false;
    }
    m_wake.notify_all();
    if (m_scheduler.joinable())
        m_scheduler.join();
}

void ConvertManager::SetMaxTask(int nMaxTask)
{
    // With 0 no further task is started, while those running go on. Nobody is woken here: the
    // scheduler sees a raised limit at its next look, within about 100 ms.
    m_nMaxTask = nMaxTask < 0 ? 0 : nMaxTask;
}

namespace {

std::string RequestKey(const std::string& strSource, const std::string& strRequestedOutput)
{
    std::string strKey = strSource;
    // A path cannot contain a zero byte, so the joined key is unambiguous: "a" with "bc" and "ab"
    // with "c" give different keys.
    strKey += '\0';
    strKey += strRequestedOutput;
    return strKey;
}

} // namespace

// Needs m_listLock held. m_outputs maps an output to its source and m_sources counts the outputs
// per source: of two outputs made from one source, dropping the first leaves the source known with
// a count of 1.
void ConvertManager::DropPaths(const std::string& strOutput)
{
    auto it = m_outputs.find(strOutput);
    if (it == m_outputs.end())
        return;
    auto itSource = m_sources.find(it->second);
    if (itSource != m_sources.end() && --itSource->second <= 0)
        m_sources.erase(itSource);
    m_outputs.erase(it);
}

// Shortens a path to the first 16 of the 32 SHA-256 bytes, so that a retired name costs a fixed
// small size however long it was. Bytes 0 to 7 go to a and 8 to 15 to b, the first byte highest.
ConvertManager::PathDigest ConvertManager::DigestOf(const std::string& strPath)
{
    Kavro::Utils::CSha256 hash;
    hash.input(strPath.data(), strPath.size());
    unsigned char digest[32];
    hash.digest(digest);
    PathDigest key = {0, 0};
    for (int i = 0; i < 8; ++i) {
        key.a = key.a << 8 | digest[i];
        key.b = key.b << 8 | digest[8 + i];
    }
    return key;
}

// Needs m_listLock held. The test for an empty set saves hashing the path while no task has been
// retired.
bool ConvertManager::OutputTaken(const std::string& strOutput) const
{
    return m_outputs.count(strOutput) != 0 ||
           (!m_retiredOutputs.empty() && m_retiredOutputs.count(DigestOf(strOutput)) != 0);
}

// Returns 0 when no task has the output, 1 when it is taken and the source is also in use by a
// listed task, and 2 when it is taken but the source is not. The disk is not looked at.
int ConvertManager::CheckFile(const std::string& strSource, const std::string& strOutput)
{
    std::lock_guard<std::mutex> guard(m_listLock);
    if (!OutputTaken(strOutput))
        return 0;
    return m_sources.count(strSource) != 0 ? 1 : 2;
}

bool ConvertManager::IsOutputFree(const std::string& strOutput)
{
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        if (OutputTaken(strOutput))
            return false;
    }
    struct stat st;
    // lstat does not follow links, so a link that points nowhere still occupies the name. Any
    // error but ENOENT, such as a folder that may not be searched, counts as not free.
    return ::lstat(strOutput.c_str(), &st) != 0 && errno == ENOENT;
}

bool ConvertManager::TakeNextOutputName(ConvertFile& item)
{
    const std::string strOld = item.m_szOutputPath;
    // Numbers are added to the name first asked for, so a second call turns "a(1).mp4" into
    // "a(2).mp4" and not "a(1)(1).mp4".
    const std::string strRequested =
        item.m_strRequestedOutput.empty() ? strOld : item.m_strRequestedOutput;
    const size_t nSlash = strRequested.rfind('/');
    // A dot before the last slash belongs to a folder: "/v.1/clip" has no extension and becomes
    // "/v.1/clip(1)", while "/v/a.mp4" becomes "/v/a(1).mp4".
    size_t nDot = strRequested.rfind('.');
    if (nDot == std::string::npos || (nSlash != std::string::npos && nDot < nSlash))
        nDot = strRequested.size();
    const std::string strStem = strRequested.substr(0, nDot);
    const std::string strExtension = strRequested.substr(nDot);
    // Held from the test to the change of the map, so that two tasks cannot settle on the same
    // number.
    std::lock_guard<std::mutex> guard(m_listLock);
    for (int n = 1; n < 100000; ++n) {
        const std::string strPath = strStem + "(" + std::to_string(n) + ")" + strExtension;
        struct stat st;
        if (strPath.size() >= ConvertFile::kOutputPathSize)
            return false;
        // errno is read only after lstat has failed, which the order of the tests ensures.
        if (OutputTaken(strPath) || ::lstat(strPath.c_str(), &st) == 0 || errno != ENOENT)
            continue;
        auto it = m_outputs.find(strOld);
        if (it != m_outputs.end()) {
            // Taken out before the erase destroys it. The source still has one output under the
            // new name, so its count in m_sources stays as it is.
            std::string strSource = std::move(it->second);
            m_outputs.erase(it);
            m_outputs.emplace(strPath, std::move(strSource));
        }
        CopyStringA(item.m_szOutputPath, sizeof item.m_szOutputPath, strPath.c_str());
        item.m_files.SetOutputName(strPath);
        return true;
    }
    return false;
}

// Matches the output as first asked for, not a numbered name the task took later. The key lookup
// spares the walk through the list when there is no such task. Neither pointer may be null.
std::shared_ptr<ConvertFile> ConvertManager::FindTask(const char* szSourcePath,
                                                      const char* szRequestedOutput)
{
    std::lock_guard<std::mutex> guard(m_listLock);
    if (m_requests.count(RequestKey(szSourcePath, szRequestedOutput)) == 0)
        return nullptr;
    for (const auto& pItem : m_items) {
        if (std::strcmp(pItem->m_szSourcePath, szSourcePath) == 0 &&
            pItem->m_strRequestedOutput == szRequestedOutput)
            return pItem;
    }
    return nullptr;
}

bool ConvertManager::HasTask(const std::string& strSource, const std::string& strRequestedOutput)
{
    std::lock_guard<std::mutex> guard(m_listLock);
    return m_requests.count(RequestKey(strSource, strRequestedOutput)) != 0;
}

void ConvertManager::AddFile(const std::shared_ptr<ConvertFile>& pItem)
{
    if (!pItem)
        return;
    std::string strSource = pItem->m_szSourcePath;
    std::string strOutput = pItem->m_szOutputPath;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        // An item already listed is not entered twice. The index keeps its place in the list, so
        // that removing it needs no search.
        if (m_itemIndex.count(pItem.get()) == 0) {
            m_itemIndex[pItem.get()] = m_items.insert(m_items.end(), pItem);
            ++m_requests[RequestKey(strSource, pItem->m_strRequestedOutput)];
        }
        if (m_outputs.count(strOutput) == 0 || m_sources.count(strSource) == 0) {
            ++m_sources[strSource];
            m_outputs.emplace(std::move(strOutput), std::move(strSource));
        }
    }
    // A task added while the scheduler runs starts now rather than at its next look.
    std::lock_guard<std::mutex> wake(m_wakeLock);
    // The flag makes the wake-up last: if the scheduler is not waiting at this moment, its next
    // wait returns at once.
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
    // A task being converted is refused and stays listed; it has to be paused first. The caller
    // must hold its own reference to the item, as the list's is dropped below before the item is
    // last used.
    if (pItem->GetState() == ConvertFile::kConverting)
        return false;
    std::string strOutput = pItem->m_szOutputPath;
    std::lock_guard<std::mutex> guard(m_listLock);
    DropPaths(strOutput);
    auto it = m_itemIndex.find(pItem);
    if (it != m_itemIndex.end()) {
        auto itRequest =
            m_requests.find(RequestKey(pItem->m_szSourcePath, pItem->m_strRequestedOutput));
        if (itRequest != m_requests.end() && --itRequest->second <= 0)
            m_requests.erase(itRequest);
        // The list entry goes first, because its position is read from the index entry erased
        // next.
        m_items.erase(it->second);
        m_itemIndex.erase(it);
    }
    // Updates still queued for the task keep it alive: its output ends now.
    if (!pItem->m_bWorkerActive)
        pItem->CloseOutput();
    return true;
}

// Takes an ended task off the list but keeps its output name reserved. The request is forgotten,
// so HasTask no longer reports it, while OutputTaken still finds the name by its digest until
// RemoveAll.
bool ConvertManager::Retire(ConvertFile* pItem)
{
    if (!pItem)
        return false;
    const int nState = pItem->GetState();
    if (nState != ConvertFile::kFinished && nState != ConvertFile::kFailed)
        return false;
    const std::string strOutput = pItem->m_szOutputPath;
    const PathDigest output = DigestOf(strOutput);
    std::lock_guard<std::mutex> guard(m_listLock);
    auto it = m_itemIndex.find(pItem);
    if (it == m_itemIndex.end())
        return false;
    auto itRequest = m_requests.find(RequestKey(pItem->m_szSourcePath, pItem->m_strRequestedOutput));
    if (itRequest != m_requests.end() && --itRequest->second <= 0)
        m_requests.erase(itRequest);
    DropPaths(strOutput);
    m_retiredOutputs.insert(output);
    m_items.erase(it->second);
    m_itemIndex.erase(it);
    return true;
}

void ConvertManager::RemoveAll()
{
    ItemList items;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        // Swapped out so that closing outputs, which may touch the disk, does not hold up others
        // at the list lock. An item with an active worker is left to that worker, which has its
        // own reference.
        items.swap(m_items);
        m_itemIndex.clear();
        m_outputs.clear();
        m_sources.clear();
        m_requests.clear();
        m_retiredOutputs.clear();
    }
    // Outside the lock; updates still queued keep the items alive, so their
    // outputs are ended here.
    for (const auto& pItem : items)
        if (!pItem->m_bWorkerActive)
            pItem->CloseOutput();
}

// A copy with references of its own: the caller can walk it without the lock while tasks are added
// or removed.
std::vector<std::shared_ptr<ConvertFile>> ConvertManager::GetItems()
{
    std::lock_guard<std::mutex> guard(m_listLock);
    return std::vector<std::shared_ptr<ConvertFile>>(m_items.begin(), m_items.end());
}

// The pointer serves only as a key and is not followed, so asking about an item that is gone gives
// null.
std::shared_ptr<ConvertFile> ConvertManager::FindItem(const ConvertFile* pItem)
{
    std::lock_guard<std::mutex> guard(m_listLock);
    auto it = m_itemIndex.find(pItem);
    return it == m_itemIndex.end() ? nullptr : *it->second;
}

// Called by the scheduler and by workers looking for more, and takes the earliest listed task that
// qualifies. The caller then owns the claim and must see that m_bWorkerActive is cleared again.
std::shared_ptr<ConvertFile> ConvertManager::FindWaitingFile()
{
    if (!m_bRunning)
        return nullptr;
    std::lock_guard<std::mutex> guard(m_listLock);
    uint64_t nLooked = 0;
    std::shared_ptr<ConvertFile> pFound;
    for (const auto& pItem : m_items) {
        ++nLooked;
        if (pItem->GetState() != ConvertFile::kWaiting)
            continue;
        bool bIdle = false;
        // The exchange lets just one caller win. A task paused and set waiting again before its
        // old worker has left is passed over until that worker clears the flag.
        if (pItem->m_bWorkerActive.compare_exchange_strong(bIdle, true)) {
            pFound = pItem;
            break;
        }
    }
    m_nLookedAt += nLooked;
    return pFound;
}

// Returns when no worker is left. Not to be called on a worker's thread, for instance from a
// listener: that worker stays counted and the wait would never end.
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

// Convert copies the hook as a task starts, so a change reaches tasks started later and not those
// already running.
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
                    // The task is still waiting, so giving the claim back lets a later look find
                    // it again.
                    pItem->m_bWorkerActive = false;
                    WorkerEnded();
                    // No thread now: the next try waits for the next look.
                    std::lock_guard<std::mutex> wake(m_wakeLock);
                    // WorkerEnded has just set this flag; left set, it would end the wait below at
                    // once and the loop would retry without a pause.
                    m_bPoked = false;
                }
            }
        }
        // Another task may start now: a batch of short tasks is not paced
        // by the look every 100 ms.
        if (bStarted)
            continue;
        std::unique_lock<std::mutex> lock(m_wakeLock);
        // The time limit also serves changes that wake nobody here, such as a raised limit or a
        // task set waiting again.
        m_wake.wait_for(lock, std::chrono::milliseconds(100),
                        [this] { return !m_bRunning || m_bPoked; });
        m_bPoked = false;
    }
}

bool ConvertManager::StartWorker(const std::shared_ptr<ConvertFile>& pItem)
{
    // The job holds a reference to the item, but the manager only as a plain pointer: the caller
    // has counted the worker, and the destructor waits for that count.
    return m_pWorkers->Run([this, pItem] { ConvertThreadProc(this, pItem); });
}

// Takes m_wakeLock while holding m_countLock; code that needs both must keep this order, or two
// threads could block each other.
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

// With a limit of 2 and two workers, one that ends its task sees 2 > 2 false and goes on. Lowered
// to 1, the limit gives 2 > 1 and that worker ends.
std::shared_ptr<ConvertFile> ConvertManager::NextForWorker()
{
    // The asking worker is counted: it goes on only within the limit (which
    // the window may have lowered meanwhile).
    if (m_nRunningCount.load() > m_nMaxTask.load())
        return nullptr;
    return FindWaitingFile();
}

void ConvertManager::ConvertThreadProc(ConvertManager* pManager, std::shared_ptr<ConvertFile> pItem)
{
    // A worker that ends its task takes the next waiting one itself, still
    // counted: many short tasks are not each handed out by the scheduler.
    while (pItem) {
        // The claim is one step: a task paused meanwhile is left alone, unposted.
        if (pItem->ChangeState(ConvertFile::kWaiting, ConvertFile::kConverting)) {
            // Why it was last held paused no longer holds.
            pItem->m_strReason.clear();
            pManager->PostState(pItem);
            int nEnd = pManager->Convert(pItem);
            // An ended task keeps its row, state and output name, not its converter.
            if (nEnd == ConvertFile::kFinished || nEnd == ConvertFile::kFailed)
                pItem->ReleaseComponents();
            pManager->PostState(pItem);
        }
        // Cleared only after the components are released and the state is told: from here another
        // worker, or the thread removing the task, may use the item's files and components.
        pItem->m_bWorkerActive = false;
        pItem = pManager->NextForWorker();
    }
    pManager->WorkerEnded();
}

int ConvertManager::Convert(const std::shared_ptr<ConvertFile>& pItem)
{
    std::function<void(ConvertFile&)> hook;
    {
        std::lock_guard<std::mutex> guard(m_hookLock);
        hook = m_blockHook;
    }
    // The conversion runs with no manager lock held here and with its own copy of the hook, so
    // SetBlockHook never waits for a task.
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
    if (pItem)
        pItem->m_nToldPercent = nPercent;
    std::shared_ptr<ConvertListener> pListener = Listener();
    if (pListener && pItem)
        pListener->TaskProgress(pItem, nPercent);
}

void ConvertManager::IncreaseCompleteCount(const std::shared_ptr<ConvertFile>& pItem)
{
    // Keeps no count here; the listener is told and does any counting.
    if (std::shared_ptr<ConvertListener> pListener = Listener())
        pListener->TaskFinished(pItem);
}
