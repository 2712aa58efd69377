// The process-wide registry of message loops by id, so that any thread can
// post to a loop (loop 1 is the GUI thread's) without holding a pointer to it.
#pragma once
#include <map>
#include <memory>

#include "app/task/ZBMessageLoop.h"
#include "soft_base/ZBMutex.h"

namespace TamborixBase {

// Loop ids of the program.
const int ML_MAIN = 1;
const int ML_HELPER = 2;
const int ML_SDK = 3;
const int ML_LOG = 4;

class CZBMessageLoopManager {
public:
    static std::shared_ptr<CZBMessageLoopManager> Instance();
    // Leaves every loop as it is; the worker threads end with the process.
    static void Shutdown();

    CZBMessageLoopManager() = default;
    CZBMessageLoopManager(const CZBMessageLoopManager&) = delete;
    CZBMessageLoopManager& operator=(const CZBMessageLoopManager&) = delete;

    // Maps the id to the loop, replacing an earlier one.
    void Register(const std::shared_ptr<CZBMessageLoop>& pLoop, int nId);
    // The loop registered under the id, or null.
    std::shared_ptr<CZBMessageLoop> GetMessageLoop(int nId);
    // Compares the calling thread with the loop's thread; reports nothing.
    void AssertCurrentThread(int nId);

private:
    std::map<int, std::shared_ptr<CZBMessageLoop>> m_loops;
    ZB_SOFT_BASE::CZBMutex m_registryLock;
};

} // namespace TamborixBase
