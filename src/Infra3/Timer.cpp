/*
 * Implements the timers by keeping each CTimer's state in a heap-allocated TimerInternal record
 * that is handed to one shared TimerManagerInternal for scheduling. Starting fills the record and
 * inserts it; stopping erases it, and Stop then also waits for a callback still in progress. Apart
 * from the name, the record's state is read and changed here under the manager's mutex.
 * CTimerManager is a thin, lazily created front that forwards to the same internal manager.
 */
#include "Infra3/Timer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "Infra3/LazyInstance.h"
#include "Infra3/Print.h"
#include "Infra3/TimerManager.h"
#include "platform/Platform.h"

namespace Kavro {
namespace Infra {

namespace {

const char* const kSourceFile = ".\\Src\\Infra3\\Timer.cpp";

// A function-local static is constructed on first call, so the mutex is usable even during another
// file's static initialization.
CMutex& publicTimerManagerMutex()
{
    static CMutex mutex;
    return mutex;
}
std::atomic<CTimerManager*> g_publicTimerManager{nullptr};

// Keeps at most 31 characters; a null name becomes empty. strncpy leaves no terminator when the
// name fills the space, hence the explicit one.
void copyName(char (&dst)[32], const char* name)
{
    std::strncpy(dst, name ? name : "", sizeof(dst) - 1);
    dst[sizeof(dst) - 1] = '\0';
}

// Holds the manager's lock for a scope.
class ManagerLock {
public:
    // Stop leaves and re-enters the mutex inside such a scope, so it must hold it again when the
    // destructor runs.
    explicit ManagerLock(TimerManagerInternal* manager) : m_manager(manager)
    {
        m_manager->mutex().enter();
    }
    ~ManagerLock() { m_manager->mutex().leave(); }

private:
    TimerManagerInternal* m_manager;
};

} // namespace

CTimer::CTimer(const char* name) : m_internal(new TimerInternal)
{
    copyName(m_internal->name, name);
}

CTimer::~CTimer()
{
    // With a manager present, the record is given to it rather than deleted here: Stop does not
    // wait when called from the timer's own callback, so a worker may still be attached to it.
    if (TimerManagerInternal* manager = TimerManagerInternal::existing()) {
        Stop();
        manager->releaseTimer(m_internal);
    } else {
        delete m_internal;
    }
    m_internal = nullptr;
}

bool CTimer::Start(TimerProc callback, unsigned int delay, unsigned int period, int parameter,
                   unsigned int callbackTimeout)
{
    TimerManagerInternal* manager = TimerManagerInternal::instance();
    ManagerLock lock(manager);
    TimerInternal* rec = m_internal;
    rec->callback = callback;
    rec->due = manager->currentTime() + delay;
    rec->period = period;
    rec->callbackTimeout = callbackTimeout;
    rec->parameter = parameter;
    rec->fired = false;
    rec->counting = false;
    // A restart takes the record out first, so that it is never scheduled twice.
    if (rec->started)
        manager->eraseTimer(rec);
    manager->insertTimer(rec);
    rec->started = true;
    // With no delay the record goes to runTimer at once, and that result becomes Start's result.
    if (delay == 0)
        return manager->runTimer(rec);
    return true;
}

bool CTimer::Stop()
{
    TimerManagerInternal* manager = TimerManagerInternal::instance();
    stopTimer(false);

    ManagerLock lock(manager);
    TimerInternal* rec = m_internal;
    // A callback stopping its own timer would otherwise wait for itself forever.
    if (rec->worker && rec->worker->threadId() != Platform::currentThreadId()) {
        for (unsigned long passes = 0; rec->worker; ++passes) {
            // Logs on the first pass and then about every 5 seconds (500 passes of 10 ms).
            if (passes % 500 == 0)
                printInfo("[%s:%d] this:%p tid:%d, CTimer::Stop '%s' wait callback exit!\n",
                          kSourceFile, 160, static_cast<void*>(this), Platform::currentThreadId(),
                          rec->name);
            // The mutex is given up while sleeping so that other threads can use the manager, and
            // held again before worker is re-read.
            manager->mutex().leave();
            CThread::sleep(10);
            manager->mutex().enter();
        }
    }
    return true;
}

bool CTimer::stopTimer(bool runOneShot)
{
    TimerManagerInternal* manager = TimerManagerInternal::instance();
    ManagerLock lock(manager);
    TimerInternal* rec = m_internal;
    if (!rec->started)
        return false;
    if (runOneShot && rec->period == 0)
        return manager->runTimer(rec);
    manager->eraseTimer(rec);
    rec->started = false;
    return true;
}

void CTimer::setPeriod(unsigned int period)
{
    TimerManagerInternal* manager = TimerManagerInternal::instance();
    ManagerLock lock(manager);
    TimerInternal* rec = m_internal;
    // A due time of 10000 with the period going from 1000 to 3000 becomes 12000.
    rec->due = rec->due + period - rec->period;
    rec->period = period;
    if (rec->started) {
        manager->eraseTimer(rec);
        manager->insertTimer(rec);
    }
}

void CTimer::setName(const char* name)
{
    TimerManagerInternal* manager = TimerManagerInternal::instance();
    ManagerLock lock(manager);
    copyName(m_internal->name, name);
}

const char* CTimer::getName()
{
    // Points into the record, not to a copy, so a later setName changes the text seen through it.
    return m_internal->name;
}

bool CTimer::isStarted()
{
    ManagerLock lock(TimerManagerInternal::instance());
    return m_internal->started;
}

bool CTimer::isFired()
{
    ManagerLock lock(TimerManagerInternal::instance());
    return m_internal->fired;
}

bool CTimer::isCalling()
{
    ManagerLock lock(TimerManagerInternal::instance());
    return m_internal->worker != nullptr;
}

void CTimer::setRunningTimeCount(bool on)
{
    ManagerLock lock(TimerManagerInternal::instance());
    m_internal->counting = on;
}

// ---------------------------------------------------------------- public manager

CTimerManager::CTimerManager() : m_internal(TimerManagerInternal::instance())
{
    printTrace("[%s:%d] this:%p tid:%d, CTimerManager::CTimerManager()>>>>>>>>>\n", kSourceFile,
               288, static_cast<void*>(this), Platform::currentThreadId());
}

CTimerManager* CTimerManager::instance()
{
    return lazyInstance(
        g_publicTimerManager, publicTimerManagerMutex, [] { return new CTimerManager; },
        &CTimerManager::destroy, kSourceFile, "Kavro::Infra::CTimerManager::instance", 284);
}

void CTimerManager::destroy()
{
    // Swapping in null first makes a repeated call delete nothing. The internal manager is not
    // deleted with this object.
    delete g_publicTimerManager.exchange(nullptr);
}

void CTimerManager::printTimers()
{
    m_internal->printTimers();
}

bool CTimerManager::setMaxIdleThreads(int count)
{
    return m_internal->setMaxIdleThreads(count);
}

} // namespace Infra
} // namespace Kavro
