// A system thread started with a plain routine, joinable with a time limit.
#pragma once

namespace ZB_SOFT_BASE {

// Thread entry: receives the parameter given to Create; returns the exit code.
typedef unsigned int (*ZBThreadStartRoutine)(void* pParameter);

struct ZBThreadObject;

// The record behind a CZBThread; hThread identifies the running thread.
struct ZBThreadRecord {
    int bCreated;
    ZBThreadObject* hThread;
};

class CZBThread {
public:
    CZBThread();
    // Lets a still running thread go on by itself; it neither waits nor stops it.
    virtual ~CZBThread();
    CZBThread(const CZBThread&) = delete;
    CZBThread& operator=(const CZBThread&) = delete;

    // Starts routine(parameter) on a new thread. stackSize 0 takes the default;
    // creationFlags are accepted and ignored (a thread cannot be created
    // suspended here). The new thread's system id goes to *pThreadId when given.
    // 1 when started or already running, 0 on failure.
    int Create(unsigned int stackSize, ZBThreadStartRoutine startRoutine, void* pParameter,
               unsigned int creationFlags, unsigned int* pThreadId);
    // A thread cannot be stopped from outside: always 0, the thread goes on.
    int Terminate(unsigned int exitCode);
    // ZB_WAIT_OBJECT_0 once the thread has ended (the handle is then released),
    // ZB_WAIT_TIMEOUT when it still runs after the time, -1 without a thread.
    int Wait(unsigned int milliseconds);
    bool IsRunning() const;
    ZBThreadRecord* GetHandleRecord() { return m_pRecord; }

private:
    void closeHandle();

    ZBThreadRecord* m_pRecord;
};

} // namespace ZB_SOFT_BASE
