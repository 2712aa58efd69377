// The timer manager thread behind CTimer ("TimerManager"), its list of timers
// ordered by due time, and the pooled threads that run the callbacks.
#pragma once

#include <atomic>
#include <cstdint>

#include "Infra3/Mutex.h"
#include "Infra3/Semaphore.h"
#include "Infra3/Thread.h"
#include "Infra3/Timer.h"

namespace Kavro {
namespace Infra {

class CTimerThread;
class TimerManagerInternal;

// One per CTimer; every field is guarded by the manager's lock.
struct TimerInternal {
    uint64_t runningTime = 0; // microseconds spent in the callback while counting
    uint64_t due = 0;
    uint64_t lastRun = 0;
    uint32_t period = 0;          // 0 = one-shot
    uint32_t callbackTimeout = 0; // deadline of the pooled thread while calling
    TimerProc callback;
    int32_t parameter = 0;
    char name[32] = {0};
    bool started = false;
    bool fired = false;
    TimerInternal* prev = nullptr;
    TimerInternal* next = nullptr;
    CTimerThread* worker = nullptr;
    bool counting = false;
};

// A pooled callback thread, named "[Pooled]" while idle and after the timer
// it serves while it runs that timer's callback.
class CTimerThread : public CThread {
public:
    explicit CTimerThread(TimerManagerInternal* manager);
    ~CTimerThread() override;

    // Sets the exit flag and wakes the thread.
    void quit();

protected:
    void threadProc() override;

private:
    friend class TimerManagerInternal;

    TimerProc m_callback;
    int m_parameter;
    CSemaphore m_semaphore;
    CTimerThread* m_nextIdle;
    TimerInternal* m_timer;
    std::atomic<bool> m_exit;
    TimerManagerInternal* m_manager;
};

class TimerManagerInternal : public CThread {
public:
    static TimerManagerInternal* instance();
    // The instance when it has been made and not yet destroyed, else null.
    static TimerManagerInternal* existing();

    bool insertTimer(TimerInternal* timer);
    bool eraseTimer(TimerInternal* timer);
    // Hands a due timer to a pooled thread; false when its previous callback
    // still runs (the turn is skipped).
    bool runTimer(TimerInternal* timer);
    CTimerThread* getTimerThread();
    void putTimerThread(CTimerThread* pThread);
    void printTimers();
    bool setMaxIdleThreads(int count);
    // Frees a timer record; a pooled thread still running its callback
    // forgets it instead of touching the freed record.
    void releaseTimer(TimerInternal* timer);

    CReentrantMutex& mutex() { return m_mutex; }
    uint64_t currentTime() const { return m_currentTime; }

protected:
    void threadProc() override;

private:
    TimerManagerInternal();
    ~TimerManagerInternal() override;
    static void destroy();
    // Stops and deletes pooled threads linked through m_nextIdle.
    static void destroyThreads(CTimerThread* chain);

    CTimerThread* m_idleHead;
    uint64_t m_currentTime;
    TimerInternal* m_timerHead;
    CReentrantMutex m_mutex;
    int m_maxIdle;
    int m_idleCount;
    int m_busyCount; // pooled threads serving a callback now
};

} // namespace Infra
} // namespace Kavro
