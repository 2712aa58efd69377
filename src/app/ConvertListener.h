// What the conversion engine tells about its tasks as its workers run them:
// the state a worker leaves a task in (with its reason), how far it got, and
// each task that finished. The window shows it; the command-line program
// prints it. Called on the worker's thread: a listener hands the news on to
// its own thread. What it does there before returning counts as the task's
// own work (the worker's place is held until it returns).
#pragma once
#include <memory>
#include <string>

class ConvertFile;

class ConvertListener {
public:
    virtual ~ConvertListener() = default;

    // The task's state and reason as they are now (a copy: the task goes on).
    virtual void TaskState(const std::shared_ptr<ConvertFile>& pItem, int nState,
                           const std::string& strReason) = 0;
    // How far the task got, 0 to 100 (100 once its output passed the end check).
    virtual void TaskProgress(const std::shared_ptr<ConvertFile>& pItem, int nPercent) = 0;
    // The task finished; its state change follows.
    virtual void TaskFinished(const std::shared_ptr<ConvertFile>& pItem) = 0;
};
