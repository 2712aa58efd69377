// Recognises the listed sources on a thread of its own, in their order, so
// that the first task starts while the rest are still read: a file named
// alone passes as it is, a file found in a folder once detection names it.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/BatchSources.h"

class BatchScanner {
public:
    // onReady: called on the scan's thread when sources wait to be taken
    // (after none did) and when the scan ends.
    explicit BatchScanner(SourceList list, std::function<void()> onReady = {});
    ~BatchScanner();
    BatchScanner(const BatchScanner&) = delete;
    BatchScanner& operator=(const BatchScanner&) = delete;

    void Start();
    // The sources recognised since the last call, in order; bDone once every
    // listed file has been looked at (and all of them taken).
    std::vector<std::string> Take(bool& bDone);
    // Ends the scan early; returns once its thread has.
    void Stop();
    // The folders (as given) none of whose files was a recording; once done.
    std::vector<std::string> FoldersWithoutRecording() const;

private:
    void Scan();

    SourceList m_list;
    std::function<void()> m_onReady;
    std::vector<size_t> m_found; // recognised files per folder (index 0: named alone)
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_ready;
    bool m_bDone = false;
};
