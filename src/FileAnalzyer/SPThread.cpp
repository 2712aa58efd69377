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
        std::lock_guard<std::mutex> guard(m_threadLock);
        if (!m_bStarted && !m_thread.joinable())
            return 0;
        m_bRunning = false;
        thread = std::move(m_thread);
    }
    if (thread.joinable())
        thread.join();
    m_bStarted = false;
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
