/*
 * Runs a routine on a POSIX thread and lets its owner wait for the end with a time limit, which
 * pthread_join lacks. Create hands a shared object to threadEntry and returns only after the new
 * thread has reported its id; threadEntry then runs the routine and signals the end through the
 * same mutex and condition. A successful Wait or the destructor closes the handle by joining or
 * detaching. CZBThread's own record has no lock, so its methods must not run concurrently on one
 * object.
 */
#include "soft_base/ZBThread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/Platform.h"
#include "soft_base/ZBBase.h"

namespace ZB_SOFT_BASE {

// Shared by the owner and the running thread; whoever lets go last frees it.
struct ZBThreadObject {
    std::mutex lock;
    std::condition_variable cond;
    pthread_t thread{};
    ZBThreadStartRoutine routine = nullptr;
    void* pParameter = nullptr;
    int nThreadId = 0;
    bool bStarted = false;
    bool bFinished = false;
    // One reference is for the owner and one for the thread, both counted before the thread
    // exists, so neither side can free the object early.
    std::atomic<int> nRefs{2};
};

namespace {

void releaseObject(ZBThreadObject* obj)
{
    if (obj->nRefs.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete obj;
}

void* threadEntry(void* arg)
{
    ZBThreadObject* obj = static_cast<ZBThreadObject*>(arg);
    {
        std::lock_guard<std::mutex> guard(obj->lock);
        obj->nThreadId = Kavro::Platform::currentThreadId();
        obj->bStarted = true;
    }
    obj->cond.notify_all();
    obj->routine(obj->pParameter);
    {
        std::lock_guard<std::mutex> guard(obj->lock);
        obj->bFinished = true;
    }
    obj->cond.notify_all();
    // The owner may already have let go, so obj must not be touched after this call.
    releaseObject(obj);
    return nullptr;
}

} // namespace

CZBThread::CZBThread() : m_pRecord(new (std::nothrow) ZBThreadRecord{0, nullptr}) {}

CZBThread::~CZBThread()
{
    if (m_pRecord && m_pRecord->bCreated)
        closeHandle();
    delete m_pRecord;
    m_pRecord = nullptr;
}

void CZBThread::closeHandle()
{
    ZBThreadObject* obj = m_pRecord->hThread;
    if (obj) {
        bool finished;
        {
            std::lock_guard<std::mutex> guard(obj->lock);
            finished = obj->bFinished;
        }
        // A finished thread is joined (it is about to return); a running one
        // is let go so its resources are freed when it ends.
        if (finished)
            pthread_join(obj->thread, nullptr);
        else
            pthread_detach(obj->thread);
        releaseObject(obj);
    }
    m_pRecord->hThread = nullptr;
    m_pRecord->bCreated = 0;
}

int CZBThread::Create(unsigned int stackSize, ZBThreadStartRoutine startRoutine, void* pParameter,
                      unsigned int /*creationFlags*/, unsigned int* pThreadId)
{
    if (!m_pRecord)
        return 0;
    if (m_pRecord->bCreated || m_pRecord->hThread)
        return 1;
    if (!startRoutine)
        return 0;

    ZBThreadObject* obj = new (std::nothrow) ZBThreadObject;
    if (!obj)
        return 0;
    obj->routine = startRoutine;
    obj->pParameter = pParameter;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stackSize > 0) {
        // The size is raised to the system minimum and rounded up to whole pages, as
        // pthread_attr_setstacksize may refuse other values: 200000 with 4096-byte pages becomes
        // 49 * 4096 = 200704.
        size_t size = stackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : stackSize;
        long page = sysconf(_SC_PAGESIZE);
        if (page > 0)
            size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }
    int rc = pthread_create(&obj->thread, &attr, threadEntry, obj);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread took its reference, so the object is deleted directly instead of through
        // releaseObject.
        delete obj;
        m_pRecord->bCreated = 0;
        return 0;
    }
    {
        std::unique_lock<std::mutex> guard(obj->lock);
        // Testing bStarted covers both a notification sent before this wait began and a spurious
        // wake-up; nThreadId is set by then.
        obj->cond.wait(guard, [obj] { return obj->bStarted; });
        if (pThreadId)
            *pThreadId = static_cast<unsigned int>(obj->nThreadId);
    }
    m_pRecord->hThread = obj;
    m_pRecord->bCreated = 1;
    return 1;
}

int CZBThread::Terminate(unsigned int /*exitCode*/)
{
    return 0;
}

int CZBThread::Wait(unsigned int milliseconds)
{
    if (!m_pRecord || !m_pRecord->bCreated || !m_pRecord->hThread)
        return ZB_WAIT_FAILED;
    ZBThreadObject* obj = m_pRecord->hThread;
    {
        std::unique_lock<std::mutex> guard(obj->lock);
        auto finished = [obj] { return obj->bFinished; };
        if (milliseconds == ZB_INFINITE) {
            obj->cond.wait(guard, finished);
        } else if (!obj->cond.wait_for(guard, std::chrono::milliseconds(milliseconds), finished)) {
            return ZB_WAIT_TIMEOUT;
        }
    }
    // The block above has dropped the lock first, because closeHandle takes the same non-recursive
    // mutex and may free the object holding it. A further Wait then gives ZB_WAIT_FAILED.
    closeHandle();
    return ZB_WAIT_OBJECT_0;
}

bool CZBThread::IsRunning() const
{
    // Tells whether a handle is held, which lasts beyond the routine's return until Wait collects
    // the thread.
    return m_pRecord && (m_pRecord->bCreated || m_pRecord->hThread);
}

} // namespace ZB_SOFT_BASE
