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
    if (m_bStarted)
        return false;
    m_bStarted = true;
    m_bRunning = true;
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
    if (!m_bStarted)
        return 0;
    if (m_thread.get_id() == std::this_thread::get_id())
        return -1;
    m_bRunning = false;
    if (m_thread.joinable())
        m_thread.join();
    m_bStarted = false;
    return 0;
}

} // namespace StreamParser
} // namespace Kavro
