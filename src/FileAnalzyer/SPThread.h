// CSPThread: a thread whose body is the derived class's Run; Stop waits for
// the body to end by itself (it does not interrupt it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Kavro {
namespace StreamParser {

class CSPThread {
public:
    CSPThread();
    // Runs Stop: the thread must have ended before the object goes.
    virtual ~CSPThread();
    CSPThread(const CSPThread&) = delete;
    CSPThread& operator=(const CSPThread&) = delete;

    // The thread body.
    virtual int Run() = 0;

    // Starts the thread (default stack and priority); false when it could not
    // be made or one is started already.
    bool Start();
    // True from Start until Run returns or Stop.
    bool IsRunning() const;
    // Waits for the thread without a time limit: 0 once it has ended (or when
    // none was started), -1 when called on the thread itself. Callers that
    // come while another Stop joins wait for that same end.
    int Stop();
    // System id of the thread, 0 before it runs.
    int GetThreadId() const { return m_nThreadId; }

private:
    void Entry();

    std::atomic<bool> m_bStarted;
    std::atomic<bool> m_bRunning;
    std::mutex m_threadLock; // guards m_thread: Start and Stop may race with the body
    std::thread m_thread;
    bool m_bJoining = false;          // a Stop is joining the moved-out thread
    std::condition_variable m_joined; // signalled when that join is done
    std::atomic<int> m_nThreadId;
};

} // namespace StreamParser
} // namespace Kavro
