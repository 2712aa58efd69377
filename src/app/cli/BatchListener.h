// The engine's listener in the command-line program: what the workers tell
// is queued as it comes, and the program's main thread takes it from there
// to print it, so that only one thread writes to the terminal.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/ConvertListener.h"

struct BatchEvent {
    enum Kind { kState, kProgress };
    Kind kind = kState;
    std::shared_ptr<ConvertFile> pItem;
    int nState = 0;
    int nPercent = 0;
    std::string strReason;
    // When the worker told it.
    std::chrono::steady_clock::time_point at;
    std::chrono::system_clock::time_point wallAt;
};

class BatchListener : public ConvertListener {
public:
    // onEnd: run on the worker as a task ends (finished or failed), before
    // the news is queued: the task's own closing work (its files' hashes).
    // onState: run once a state is queued, so that the main thread wakes at
    // once (progress alone wakes no one: the bars are drawn on a clock).
    explicit BatchListener(std::function<void(const std::shared_ptr<ConvertFile>&, int)> onEnd = {},
                           std::function<void()> onState = {})
        : m_onEnd(std::move(onEnd)), m_onState(std::move(onState))
    {
    }

    void TaskState(const std::shared_ptr<ConvertFile>& pItem, int nState,
                   const std::string& strReason) override;
    void TaskProgress(const std::shared_ptr<ConvertFile>& pItem, int nPercent) override;
    void TaskFinished(const std::shared_ptr<ConvertFile>&) override {}

    // The events told since the last call, in the order they came.
    std::vector<BatchEvent> Take();

private:
    std::function<void(const std::shared_ptr<ConvertFile>&, int)> m_onEnd;
    std::function<void()> m_onState;
    std::mutex m_lock;
    std::vector<BatchEvent> m_events;
};
