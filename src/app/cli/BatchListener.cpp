/*
 * Queues what the workers report until the main thread collects it with Take. One mutex guards the
 * queue, and both callbacks run outside it, so slow closing work in m_onEnd does not hold up
 * another worker's news.
 */
#include "app/cli/BatchListener.h"

#include "app/ConvertFile.h"

void BatchListener::TaskState(const std::shared_ptr<ConvertFile>& pItem, int nState,
                              const std::string& strReason)
{
    if (m_onEnd && (nState == ConvertFile::kFinished || nState == ConvertFile::kFailed))
        m_onEnd(pItem, nState);
    BatchEvent event;
    event.kind = BatchEvent::kState;
    event.pItem = pItem;
    event.nState = nState;
    event.strReason = strReason;
    // Taken after m_onEnd returns, so the end time of a task includes its closing work.
    event.at = std::chrono::steady_clock::now();
    event.wallAt = std::chrono::system_clock::now();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(std::move(event));
    }
    if (m_onState)
        m_onState();
}

void BatchListener::TaskProgress(const std::shared_ptr<ConvertFile>& pItem, int nPercent)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Only the latest figure of a task matters: a slow reader never makes
    // the queue grow with the blocks of a long source.
    if (!m_events.empty() && m_events.back().kind == BatchEvent::kProgress &&
        m_events.back().pItem == pItem) {
        // Only the last event is looked at, so a new figure never lands ahead of a state queued
        // before it.
        m_events.back().nPercent = nPercent;
        return;
    }
    BatchEvent event;
    event.kind = BatchEvent::kProgress;
    event.pItem = pItem;
    event.nPercent = nPercent;
    m_events.push_back(std::move(event));
}

std::vector<BatchEvent> BatchListener::Take()
{
    std::vector<BatchEvent> events;
    std::lock_guard<std::mutex> guard(m_lock);
    events.swap(m_events);
    return events;
}
