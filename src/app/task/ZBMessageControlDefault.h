// The worker pump: takes over its thread, runs a task, pauses 5 ms, and sleeps
// on an event while there is nothing to do.
#pragma once
#include <atomic>
#include <memory>

#include "app/task/ZBMessageControl.h"
#include "soft_base/ZBEvent.h"
#include "soft_base/ZBMutex.h"

namespace TamborixBase {

class CZBMessageControl_Default : public CZBMessageControl {
public:
    explicit CZBMessageControl_Default(const std::shared_ptr<CDelegate>& pDelegate);
    ~CZBMessageControl_Default() override;

    void Run() override;
    void ScheduleWork() override;
    void ScheduleWork2() override;
    void Quit() override;

private:
    std::weak_ptr<CDelegate> m_pDelegate;
    std::atomic<int> m_nRunning;
    ZB_SOFT_BASE::CZBEvent m_wakeEvent;
    // Orders the idle test and the event reset against a wake-up.
    ZB_SOFT_BASE::CZBMutex m_pumpLock;
};

} // namespace TamborixBase
