// A task bound to a method of a shared target object, and MakeTask, which
// builds one from the method, the target and the call's arguments.
#pragma once
#include <functional>
#include <memory>
#include <utility>

#include "app/task/ZBTask.h"

namespace TamborixBase {

template <class T>
class CZBConcreteTask : public CZBTask {
public:
    // The target stays alive as long as the task, also while it waits in a queue.
    CZBConcreteTask(std::function<void()> call, std::shared_ptr<T> pTarget)
        : m_call(std::move(call)), m_pTarget(std::move(pTarget))
    {
    }

    int Run() override
    {
        int64_t t0 = Now();
        m_call();
        if (detail::TaskTraced(GetLevel())) {
            int64_t t1 = Now();
            char queueCost[32];
            char executeCost[32];
            detail::FormatTaskCost(t0 - GetPostTime(), queueCost);
            detail::FormatTaskCost(t1 - t0, executeCost);
            if (GetTaskTraceLevel() >= 2)
                TraceCost("Queue Cost", queueCost);
            TraceCost("Execute Cost", executeCost);
        }
        return 1;
    }

private:
    void TraceCost(const char* szLabel, const char* szCost)
    {
        detail::WriteTaskTrace(512,
                               "[TaskInfo--%p]--|\xE3\x80\x90%-15.15s\xE3\x80\x91|\xE3\x80\x90%-15."
                               "15s\xE3\x80\x91|%13.13s|<%s>.\n",
                               static_cast<void*>(static_cast<CZBTask*>(this)), GetLoopName(),
                               szLabel, szCost, GetFunction().c_str());
    }

    std::function<void()> m_call;
    std::shared_ptr<T> m_pTarget;
};

// Binds pMethod to the target and copies of the arguments; the target is shared.
template <class T, class R, class... Params, class... Args>
std::shared_ptr<CZBTask> MakeTask(R (T::*pMethod)(Params...), const std::shared_ptr<T>& pTarget,
                                  Args&&... args)
{
    std::function<void()> call = std::bind(pMethod, pTarget, std::forward<Args>(args)...);
    return std::make_shared<CZBConcreteTask<T>>(std::move(call), pTarget);
}

} // namespace TamborixBase
