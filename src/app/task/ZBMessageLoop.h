// A message loop: two task queues (normal and low priority) and the pump that
// runs them on the loop's thread. Any thread may post.
#pragma once
#include <atomic>
#include <memory>

#include "app/task/ZBMessageControl.h"
#include "app/task/ZBTaskQueue.h"

namespace TamborixBase {

class CThreadHandle;

// Pump types of CZBMessageLoop::Create.
const int ZB_LOOP_QT = 0;
const int ZB_LOOP_WORKER = 1;

class CZBMessageLoop : public CZBMessageControl::CDelegate {
public:
    // Type 0 gets the Qt pump (GUI thread only), 1 the worker pump, any other
    // value no pump: such a loop is not to be posted to or run.
    static std::shared_ptr<CZBMessageLoop> Create(int nType);

    CZBMessageLoop();
    virtual ~CZBMessageLoop();
    CZBMessageLoop(const CZBMessageLoop&) = delete;
    CZBMessageLoop& operator=(const CZBMessageLoop&) = delete;

    // A null task is dropped; otherwise it is queued and the pump woken.
    void PostTask(const std::shared_ptr<CZBTask>& pTask);
    void PostLowPriorityTask(const std::shared_ptr<CZBTask>& pTask);

    // Drops every queued task without running it (at shutdown: queued tasks
    // hold their targets alive).
    void DropPendingTasks();

    // Runs the pump on the calling thread.
    void Run();
    // Stops the pump; when the loop has a thread of its own, waits for it to end
    // (not when called on that thread itself).
    void Quit();

    void SetThreadId(unsigned int nThreadId) { m_nThreadId.store(nThreadId); }
    unsigned int GetThreadId() const { return m_nThreadId.load(); }
    void SetThreadHandle(const std::shared_ptr<CThreadHandle>& pHandle);
    std::shared_ptr<CThreadHandle> GetThreadHandle() const;
    std::shared_ptr<CZBMessageControl> GetControl() const { return m_pControl; }

    bool DoWork() override;
    bool DoReservedWork() override;
    bool DoLowPriorityWork() override;
    bool IsIdle() override;

private:
    CZBTaskQueue m_queue;
    CZBTaskQueue m_lowPriorityQueue;
    std::shared_ptr<CZBMessageControl> m_pControl;
    std::atomic<unsigned int> m_nThreadId;
    std::shared_ptr<CThreadHandle> m_pThreadHandle;
};

} // namespace TamborixBase
