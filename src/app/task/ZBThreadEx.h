// Worker threads that each run a message loop of their own: CZBThreadEx_Qt
// creates the loop, starts the thread and hands the thread to the loop.
#pragma once
#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/task/ZBMessageLoop.h"
#include "soft_base/ZBEvent.h"
#include "soft_base/ZBThread.h"

namespace TamborixBase {

// Stands for one running thread: filled when it starts, marked when it ends,
// so that a loop can wait for its thread without owning the thread object.
class CThreadHandle {
public:
    void SetStarted(int nThreadId);
    void SetEnded();
    // Blocks until the thread has ended; returns at once for an empty holder.
    void WaitEnded();
    bool IsEmpty() const;
    int GetThreadId() const;
    bool operator==(const CThreadHandle& other) const { return this == &other; }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_cond;
    int m_nThreadId = 0;
    bool m_bStarted = false;
    bool m_bEnded = false;
};

class CZBThreadEx {
public:
    class CDelegate {
    public:
        virtual void RunThread() = 0;
        virtual ~CDelegate() = default;
    };
};

class CZBThreadEx_Qt : public CZBThreadEx::CDelegate,
                       public std::enable_shared_from_this<CZBThreadEx_Qt> {
public:
    struct CZBThreadData {
        ZB_SOFT_BASE::CZBEvent startEvent;
        int loopType = ZB_LOOP_WORKER; // pump type for CZBMessageLoop::Create
        int reserved = 0;
    };

    // A thread object with its loop; no thread runs yet.
    static std::shared_ptr<CZBThreadEx_Qt> Create(int nLoopType, int nReserved);

    CZBThreadEx_Qt() = default;
    ~CZBThreadEx_Qt() override = default;
    CZBThreadEx_Qt(const CZBThreadEx_Qt&) = delete;
    CZBThreadEx_Qt& operator=(const CZBThreadEx_Qt&) = delete;

    // Starts the thread and returns 0 once it runs; -1 when no thread could be
    // created. A second Start does nothing and returns 0.
    int Start();
    std::shared_ptr<CZBMessageLoop> GetMessageLoop() const { return m_pLoop; }
    void RunThread() override;

private:
    static unsigned int ThreadEntry(void* pParameter);

    std::shared_ptr<CThreadHandle> m_pHandle = std::make_shared<CThreadHandle>();
    std::shared_ptr<CZBThreadData> m_pData;
    std::shared_ptr<CZBMessageLoop> m_pLoop;
    ZB_SOFT_BASE::CZBThread m_thread;
    bool m_bStarted = false;
};

} // namespace TamborixBase
