/*
 * Runs a one-slot handover between a caller and a writer thread. Hand waits for the slot to empty,
 * swaps the buffer in and sets m_bPending; Loop writes the piece and clears the flag. One
 * condition variable serves both directions, hence notify_all.
 */
#include "convertor/WriteBehind.h"

#include "convertor/StreamConvertorData.h"

namespace Kavro {
namespace StreamConvertor {

void CWriteBehind::Loop()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_bPending || m_bStop; });
        if (!m_bPending)
            return;
        // Written unlocked: while m_bPending is set the caller leaves m_piece and m_writer alone.
        lock.unlock();
        CStreamConvertorDataImpl piece(m_piece.getData(), m_piece.getLength());
        const bool bWritten = m_writer(piece);
        lock.lock();
        if (!bWritten)
            m_bFailed = true;
        // Cleared after m_bFailed is set and under the same lock, so a woken Wait sees this
        // piece's result.
        m_bPending = false;
        m_wake.notify_all();
    }
}

bool CWriteBehind::Wait()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_wake.wait(lock, [this] { return !m_bPending; });
    const bool bOk = !m_bFailed;
    m_bFailed = false;
    return bOk;
}

bool CWriteBehind::Stop()
{
    const bool bOk = Wait();
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_bStop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        // Reset after the join; otherwise a thread started later could leave before its first
        // piece.
        m_bStop = false;
    }
    return bOk;
}

bool CWriteBehind::Hand(CSCBuffer& buffer, const ConvertWriteProc& writer)
{
    if (!Wait())
        return false;
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread(&CWriteBehind::Loop, this);
        } catch (...) {
            CStreamConvertorDataImpl piece(buffer.getData(), buffer.getLength());
            return writer(piece);
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_piece.swap(buffer);
        m_writer = writer;
        m_bPending = true;
    }
    m_wake.notify_all();
    buffer.clear();
    return true;
}

} // namespace StreamConvertor
} // namespace Kavro
