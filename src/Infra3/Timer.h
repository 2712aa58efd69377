// CTimer calls a callback after a delay and then periodically; one timer
// manager thread serves all timers and runs the callbacks on pooled threads.
#pragma once

#include "Infra3/Function.h"

namespace Kavro {
namespace Infra {

struct TimerInternal;
class TimerManagerInternal;

// The callback receives the parameter given to CTimer::Start.
typedef TFunction1<void, int> TimerProc;

class CTimer {
public:
    explicit CTimer(const char* name = nullptr);
    virtual ~CTimer();

    CTimer(const CTimer&) = delete;
    CTimer& operator=(const CTimer&) = delete;

    // Calls the callback after delay milliseconds, then every period
    // milliseconds (0 = once). With a callback time-out the pooled thread shows
    // as "Timeout" in the thread table once the callback runs longer. Restarting
    // a started timer moves it.
    bool Start(TimerProc callback, unsigned int delay, unsigned int period = 0, int parameter = 0,
               unsigned int callbackTimeout = 0);
    // Unschedules the timer and, unless called from its own callback, waits
    // for a running callback to return.
    bool Stop();
    // Unschedules without waiting; false when not started. With runOneShot a
    // one-shot timer is handed out at once instead.
    bool stopTimer(bool runOneShot = false);
    // Moves the next due time by the change of period.
    void setPeriod(unsigned int period);

    void setName(const char* name);
    const char* getName();
    bool isStarted();
    bool isFired();
    bool isCalling();
    // Counts the time spent in the callback (shown by the timer table); Start
    // switches it off.
    void setRunningTimeCount(bool on);

private:
    TimerInternal* m_internal;
};

// Public face of the timer manager.
class CTimerManager {
public:
    static CTimerManager* instance();

    void printTimers();
    // Most idle pooled threads kept; -1 (the default) keeps all.
    bool setMaxIdleThreads(int count);

private:
    CTimerManager();
    static void destroy();

    TimerManagerInternal* m_internal;
};

} // namespace Infra
} // namespace Kavro
