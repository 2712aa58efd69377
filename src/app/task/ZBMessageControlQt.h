// The GUI thread's pump: runs one task per tick of a zero-interval Qt timer
// inside the Qt event loop; other threads wake it with a posted event 9393.
#pragma once
#include <memory>

#include <QObject>

#include "app/task/ZBMessageControl.h"

class QEvent;
class QTimer;

namespace TamborixBase {

// Qt event type that restarts an idle pump.
const int ZB_WAKE_EVENT_TYPE = 9393;

class CZBMessageControl_Qt : public CZBMessageControl {
public:
    // Receives the wake-up event and, as the application's event filter, turns
    // the pump timer's ticks into runs of message loop 1.
    class MsgQObject : public QObject {
    public:
        void SetTimer(QTimer* pTimer) { m_pTimer = pTimer; }
        bool event(QEvent* pEvent) override;
        bool eventFilter(QObject* pWatched, QEvent* pEvent) override;

    private:
        QTimer* m_pTimer = nullptr;
    };

    // GUI thread only, after the application object exists.
    explicit CZBMessageControl_Qt(const std::shared_ptr<CDelegate>& pDelegate);
    ~CZBMessageControl_Qt() override;

    // One tick: at most one task; stops the timer when there was nothing.
    void Run() override;
    void ScheduleWork() override;
    void ScheduleWork2() override;
    void Quit() override;

    // For any event but a few kinds, runs one tick of message loop 1; always false.
    static bool RunMainLoopForEvent(QEvent* pEvent);

private:
    std::weak_ptr<CDelegate> m_pDelegate;
    MsgQObject m_msgObject;
    std::unique_ptr<QTimer> m_pTimer;
};

} // namespace TamborixBase
