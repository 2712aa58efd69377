/*
 * Runs timer callbacks on a pool of threads. A manager thread wakes about every 10 ms, refreshes
 * the shared clock value and takes due timers from the front of a list sorted by due time. Each
 * goes to an idle pooled thread, or a new one, which is woken through its semaphore. The callback
 * runs without the manager's lock; afterwards the thread detaches itself from the timer and
 * returns to the idle chain. One reentrant mutex guards list, chain and counters, so the methods
 * can call each other while holding it.
 */
#include "Infra3/TimerManager.h"

#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Infra3/Assert.h"
#include "Infra3/LazyInstance.h"
#include "Infra3/Print.h"
#include "Infra3/Time.h"

namespace Kavro {
namespace Infra {

namespace {

const char* const kSourceFile = ".\\Src\\Infra3\\Timer.cpp";
const char* const kPooledName = "[Pooled]";

CMutex& timerManagerMutex()
{
    static CMutex mutex;
    return mutex;
}
std::atomic<TimerManagerInternal*> g_timerManager{nullptr};

} // namespace

// ---------------------------------------------------------------- pooled thread

CTimerThread::CTimerThread(TimerManagerInternal* manager)
    : CThread(kPooledName, 64, 0, 0), m_parameter(0), m_semaphore(0), m_nextIdle(nullptr),
      m_timer(nullptr), m_exit(false), m_manager(manager)
{
}

CTimerThread::~CTimerThread()
{
    if (looping()) {
        quit();
        DestroyThread();
    }
}

void CTimerThread::quit()
{
    // The flag is set before the post; the other way round the thread could wake, find it false
    // and run a callback instead of leaving.
    m_exit = true;
    m_semaphore.post();
}

void CTimerThread::threadProc()
{
    while (looping()) {
        m_semaphore.pend();
        if (m_exit)
            break;

        const uint64_t start = CTime::monotonicMicroseconds();
        m_callback(m_parameter);
        const uint64_t spent = CTime::monotonicMicroseconds() - start;

        setTimeout(0);
        setName(kPooledName);

        m_manager->mutex().enter();
        // m_timer is tested under the lock, because releaseTimer may have cleared it during the
        // callback.
        if (m_timer) {
            if (m_timer->counting)
                m_timer->runningTime += spent;
            m_timer->worker = nullptr;
            m_timer = nullptr;
        }
        m_manager->mutex().leave();

        m_manager->putTimerThread(this);
    }
}

// ---------------------------------------------------------------- manager

TimerManagerInternal::TimerManagerInternal()
    : CThread("TimerManager", 1, 0, 0), m_idleHead(nullptr),
      m_currentTime(CTime::monotonicMilliseconds()), m_timerHead(nullptr), m_maxIdle(-1),
      m_idleCount(0), m_busyCount(0)
{
    CreateThread();
}

TimerManagerInternal::~TimerManagerInternal()
{
    // The manager thread stops first, so its loop starts no callbacks while the busy count drains.
    // The wait below gives up the lock each time, since putTimerThread needs it to lower the
    // count.
    if (looping())
        DestroyThread();

    // Callbacks still running return their threads to this pool.
    m_mutex.enter();
    while (m_busyCount > 0) {
        m_mutex.leave();
        sleep(10);
        m_mutex.enter();
    }
    CTimerThread* idle = m_idleHead;
    m_idleHead = nullptr;
    m_idleCount = 0;
    m_mutex.leave();
    destroyThreads(idle);
}

void TimerManagerInternal::destroyThreads(CTimerThread* chain)
{
    while (chain) {
        CTimerThread* next = chain->m_nextIdle;
        chain->quit();
        chain->DestroyThread();
        delete chain;
        chain = next;
    }
}

TimerManagerInternal* TimerManagerInternal::instance()
{
    return lazyInstance(
        g_timerManager, timerManagerMutex, [] { return new TimerManagerInternal; },
        &TimerManagerInternal::destroy, kSourceFile, "Kavro::Infra::TimerManagerInternal::instance",
        306);
}

TimerManagerInternal* TimerManagerInternal::existing()
{
    return g_timerManager;
}

void TimerManagerInternal::destroy()
{
    // Reachable until its destructor has drained the running callbacks,
    // which may still stop or start timers.
    delete g_timerManager.load();
    g_timerManager = nullptr;
}

// Walks to the first timer that is not due earlier and links in front of it: with 100 and 200
// queued, a new 200 goes before the old one. The record must not be in the list already.
bool TimerManagerInternal::insertTimer(TimerInternal* timer)
{
    m_mutex.enter();
    TimerInternal* prev = nullptr;
    TimerInternal* cur = m_timerHead;
    while (cur && cur->due < timer->due) {
        prev = cur;
        cur = cur->next;
    }
    timer->prev = prev;
    timer->next = cur;
    if (prev)
        prev->next = timer;
    else
        m_timerHead = timer;
    if (cur)
        cur->prev = timer;
    m_mutex.leave();
    return true;
}

bool TimerManagerInternal::eraseTimer(TimerInternal* timer)
{
    m_mutex.enter();
    if (timer->prev)
        timer->prev->next = timer->next;
    else if (m_timerHead == timer)
        m_timerHead = timer->next;
    if (timer->next)
        timer->next->prev = timer->prev;
    timer->prev = timer->next = nullptr;
    m_mutex.leave();
    return true;
}

bool TimerManagerInternal::runTimer(TimerInternal* timer)
{
    m_mutex.enter();
    // The record leaves the list before due changes, since the list is sorted by it. With due 100,
    // period 30 and a current time of 175, due moves by (75 / 30 + 1) * 30 = 90 to 190.
    eraseTimer(timer);
    if (timer->period) {
        // Missed periods are skipped, never caught up; the phase is kept.
        while (timer->due <= m_currentTime)
            timer->due += ((m_currentTime - timer->due) / timer->period + 1) * timer->period;
        insertTimer(timer);
    } else {
        timer->started = false;
        timer->fired = true;
    }

    // Tested after the list was updated: were a busy timer left in place, the manager's loop would
    // meet the same due head again and never end.
    if (timer->worker) {
        m_mutex.leave();
        return false;
    }

    timer->lastRun = m_currentTime;
    CTimerThread* worker = getTimerThread();
    timer->worker = worker;
    worker->setName(timer->name);
    worker->setTimeout(timer->callbackTimeout);
    worker->m_callback = timer->callback;
    worker->m_parameter = timer->parameter;
    worker->m_timer = timer;
    ++m_busyCount;
    // Posted after the fields are set, because the worker reads its callback and parameter without
    // the lock once it wakes. They are its own copies, so the timer may be released meanwhile.
    worker->m_semaphore.post();
    m_mutex.leave();
    return true;
}

// Takes the thread that came back most recently, or starts a new one, with no upper limit. Raising
// the busy count is left to runTimer.
CTimerThread* TimerManagerInternal::getTimerThread()
{
    m_mutex.enter();
    CTimerThread* worker = m_idleHead;
    if (worker) {
        m_idleHead = worker->m_nextIdle;
        worker->m_nextIdle = nullptr;
        --m_idleCount;
    } else {
        worker = new CTimerThread(this);
        worker->CreateThread();
    }
    m_mutex.leave();
    return worker;
}

void TimerManagerInternal::putTimerThread(CTimerThread* pThread)
{
    KAVRO_ASSERT(pThread);
    CTimerThread* cut = nullptr;
    m_mutex.enter();
    pThread->m_nextIdle = m_idleHead;
    m_idleHead = pThread;
    ++m_idleCount;
    --m_busyCount;
    // With a limit of 2 and 3 idle threads, last stops at the second and the third is cut off. The
    // returning thread sits at the head and a limit is at least 1 here, so it is not among those
    // destroyed.
    if (m_maxIdle > 0 && m_idleCount > m_maxIdle) {
        CTimerThread* last = m_idleHead;
        for (int i = 1; i < m_maxIdle; ++i)
            last = last->m_nextIdle;
        cut = last->m_nextIdle;
        last->m_nextIdle = nullptr;
        m_idleCount = m_maxIdle;
    }
    m_mutex.leave();
    destroyThreads(cut);
}

void TimerManagerInternal::printTimers()
{
    m_mutex.enter();
    printInfo("Timers: ( %llu Milli-Seconds Elapsed )\n",
              static_cast<unsigned long long>(m_currentTime));
    printInfo("            Name            NextTime RunningTime Period   Used/Timeout State\n");
    printInfo("____________________________________________________________________________\n");
    for (TimerInternal* timer = m_timerHead; timer; timer = timer->next) {
        const int used = timer->worker ? static_cast<int>(m_currentTime - timer->lastRun) : 0;
        printInfo("%24s %11llu %11llu %6lu %6d/%6lu %s\n", timer->name,
                  static_cast<unsigned long long>(timer->due),
                  static_cast<unsigned long long>(timer->runningTime / 1000),
                  static_cast<unsigned long>(timer->period), used,
                  static_cast<unsigned long>(timer->callbackTimeout),
                  timer->worker ? "Running" : "Idle");
    }
    printInfo("\n");
    m_mutex.leave();
}

bool TimerManagerInternal::setMaxIdleThreads(int count)
{
    // Nothing is trimmed here; the limit is applied when the next thread comes back, and zero or
    // less means no limit.
    m_mutex.enter();
    m_maxIdle = count;
    m_mutex.leave();
    return true;
}

void TimerManagerInternal::releaseTimer(TimerInternal* timer)
{
    // Does not wait for a running callback, which may go on after the record is gone.
    m_mutex.enter();
    if (timer->started)
        eraseTimer(timer);
    if (timer->worker)
        timer->worker->m_timer = nullptr;
    delete timer;
    m_mutex.leave();
}

void TimerManagerInternal::threadProc()
{
    while (looping()) {
        sleep(10);
        m_mutex.enter();
        const uint64_t now = CTime::monotonicMilliseconds();
        // The thread table shows this thread as "Timeout" after ten seconds
        // without a pass.
        setTimeout(10000, now);
        if (now != m_currentTime) {
            if (now < m_currentTime)
                KAVRO_ASSERT(0);
            m_currentTime = now;
            // The comparison is strict, so a timer due at 1000 runs once the clock reads 1001.
            // Each runTimer call unlinks the head or moves it past the current time, which lets
            // the loop end.
            while (m_timerHead && m_timerHead->due < m_currentTime)
                runTimer(m_timerHead);
        }
        m_mutex.leave();
    }
}

} // namespace Infra
} // namespace Kavro
