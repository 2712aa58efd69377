/*
 * Filters the listed sources on a worker thread and hands the recognised paths over in batches.
 * Start launches Scan, which appends to m_ready under m_lock and signals through onReady; Take
 * empties that list and reports whether the scan has ended. Stop, which the destructor also runs,
 * takes effect between two files and then joins the thread.
 */
#include "app/cli/BatchScanner.h"

#include <utility>

// m_found is sized from the member m_list, since the parameter has been moved from; this relies on
// m_list being declared first.
BatchScanner::BatchScanner(SourceList list, std::function<void()> onReady)
    : m_list(std::move(list)), m_onReady(std::move(onReady)), m_found(m_list.folders.size() + 1, 0)
{
}

BatchScanner::~BatchScanner()
{
    Stop();
}

void BatchScanner::Start()
{
    m_thread = std::thread(&BatchScanner::Scan, this);
}

void BatchScanner::Scan()
{
    for (const ListedSource& source : m_list.files) {
        if (m_bStop)
            break;
        if (!IsRecording(source))
            continue;
        bool bFirst;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_found[source.nFolder];
            bFirst = m_ready.empty();
            m_ready.push_back(source.strPath);
        }
        // Told when the list was empty (taken); more before it is taken
        // need no telling.
        if (bFirst && m_onReady)
            m_onReady();
    }
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bDone = true;
    }
    // Called with the lock released, so the callback may itself call Take.
    if (m_onReady)
        m_onReady();
}

std::vector<std::string> BatchScanner::Take(bool& bDone)
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> ready;
    ready.swap(m_ready);
    bDone = m_bDone;
    return ready;
}

void BatchScanner::Stop()
{
    m_bStop = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<std::string> BatchScanner::FoldersWithoutRecording() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> folders;
    for (size_t i = 0; i < m_list.folders.size(); ++i)
        if (m_found[i + 1] == 0)
            folders.push_back(m_list.folders[i]);
    return folders;
}
