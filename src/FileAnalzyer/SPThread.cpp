#include "FileAnalzyer/SPThread.h"

#include <system_error>

#include "platform/Platform.h"

namespace Kavro {
namespace StreamParser {

CSPThread::CSPThread() : m_bStarted(false), m_bRunning(false), m_nThreadId(0) {}

CSPThread::~CSPThread()
{
    Stop();
}

bool CSPThread::Start()
{
    std::lock_guard<std::mutex> guard(m_threadLock);
    if (m_bStarted || m_thread.joinable())
        return false;
    m_bStarted = true;
    m_bRunning = true;
    m_nThreadId = 0;
    try {
        m_thread = std::thread(&CSPThread::Entry, this);
    } catch (const std::system_error&) {
        m_bStarted = false;
        m_bRunning = false;
        return false;
    }
    return true;
}

void CSPThread::Entry()
{
    m_nThreadId = Kavro::Platform::currentThreadId();
    Run();
    m_bRunning = false;
}

bool CSPThread::IsRunning() const
{
    return m_bStarted && m_bRunning;
}

int CSPThread::Stop()
{
    // The body knows its own id before Run starts, even while Start has not yet
    // stored the thread object: a body that stops itself is refused, never joined
    // nor forgotten.
    if (m_nThreadId != 0 && m_nThreadId == Kavro::Platform::currentThreadId())
        return -1;
    std::thread thread;
    {
        std::unique_lock<std::mutex> guard(m_threadLock);
        if (m_bJoining) {
            // Another Stop holds the thread: its end is this one's too.
            m_joined.wait(guard, [this] { return !m_bJoining; });
            return 0;
        }
        if (!m_bStarted && !m_thread.joinable())
            return 0;
        m_bRunning = false;
        thread = std::move(m_thread);
        m_bJoining = thread.joinable();
    }
    if (thread.joinable())
        thread.join();
    {
        std::lock_guard<std::mutex> guard(m_threadLock);
        m_bStarted = false;
        m_bJoining = false;
    }
    m_joined.notify_all();
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
