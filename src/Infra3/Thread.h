// The library's thread class CThread, the thread manager that lists every
// running CThread (names, ids, deadlines) and the thread loading controller.
#pragma once

#include <cstdint>
#include <map>

#include "Infra3/FlexString.h"
#include "Infra3/Mutex.h"

namespace Kavro {
namespace Infra {

struct ThreadInternal;

// A subclass implements threadProc, which loops while looping() is true.
// CreateThread starts it, DestroyThread asks it to stop and waits. A subclass
// that owns state its threadProc uses must stop the thread in its own
// destructor: the base destructor runs after the subclass part is gone.
class CThread {
public:
    // Priority 1 (highest) to 127 (lowest), 64 normal; policy 1 = real-time.
    // A stack size of 0 takes the platform default.
    explicit CThread(const char* name = nullptr, int priority = 64, int policy = 0,
                     int stackSize = 0);
    virtual ~CThread();

    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // False when the thread is still running or cannot start.
    bool CreateThread();
    // Clears the loop flag and, from another thread, waits for the body to end.
    bool DestroyThread();
    // Forced termination has no safe form here: the thread is asked to stop as
    // by DestroyThread and false is returned.
    bool TerminateThread();
    // Clears the loop flag without waiting.
    bool cancelThread();

    void setName(const char* name);
    bool isThreadOver();
    int threadId();
    bool looping();

    // Deadline := now + milliseconds on the monotonic millisecond clock; 0
    // clears it. The second form takes the clock value from the caller.
    void setTimeout(unsigned int milliseconds);
    void setTimeout(unsigned int milliseconds, uint64_t now);
    bool deadlinePassed();

    static void sleep(unsigned int milliseconds);
    // Checks that percent lies in 1..100; no other effect.
    static void load(int percent);
    // Sets the deadline of the calling thread's CThread; false when the
    // calling thread is no running CThread.
    static bool setTimeoutForCurrent(unsigned int milliseconds);

protected:
    virtual void threadProc() = 0;

private:
    friend struct ThreadBodyAccess;
    ThreadInternal* m_internal;
};

// Platform levels a priority maps to (ordinary policy); policy 1 always gives
// TimeCritical.
enum ThreadPriorityLevel {
    ThreadPriorityIdle,
    ThreadPriorityLowest,
    ThreadPriorityBelowNormal,
    ThreadPriorityNormal,
    ThreadPriorityAboveNormal,
    ThreadPriorityHighest,
    ThreadPriorityTimeCritical,
};
ThreadPriorityLevel threadPriorityLevel(int priority, int policy);
// The scheduling nice value a level runs at on this platform.
int threadNiceValue(ThreadPriorityLevel level);

// List of the running CThreads (newest first) and the main thread's id.
class ThreadManagerInternal {
public:
    static ThreadManagerInternal* instance();

    bool insertThread(ThreadInternal* record);
    bool eraseThread(ThreadInternal* record);
    ThreadInternal* findThread(int id);
    void registerMainThread();
    void printThreads();
    bool getThreadName(int id, flex_string& out);
    // Names of the threads past their deadline, each followed by "(tid)".
    bool getTimeoutThreads(flex_string& out);

private:
    ThreadManagerInternal();
    ~ThreadManagerInternal() = default;
    static void destroy();

    ThreadInternal* m_head;
    CMutex m_mutex;
    int m_mainThreadId;
};

// Public face of the thread manager.
class CThreadManager {
public:
    static CThreadManager* instance();

    void registerMainThread();
    bool hasThread(int id);
    void printThreads();
    bool getThreadName(int id, flex_string& out);
    bool getTimeoutThreads(flex_string& out);

private:
    CThreadManager();
    static void destroy();

    ThreadManagerInternal* m_internal;
};

// Keeps duty-cycle counters for registered entries on a 1 ms tick: over each
// cycle of x + y ticks, c counts up to x and d up to y in the ratio x : y.
class CThreadLoadingController : public CThread {
public:
    struct Entry {
        int32_t x;
        int32_t y;
        int32_t c;
        int32_t d;
    };

    static CThreadLoadingController* instance();

    void attach(int key, int x, int y);
    void detach(int key);

    // One tick of one entry.
    static void step(Entry& entry);

protected:
    void threadProc() override;

private:
    CThreadLoadingController();
    ~CThreadLoadingController() override;
    static void destroy();

    CMutex m_mutex;
    std::map<int, Entry> m_entries;
};

} // namespace Infra
} // namespace Kavro
