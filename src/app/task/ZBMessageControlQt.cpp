/*
 * Runs the main loop's tasks inside Qt's event loop, one per tick of a zero-interval timer. The
 * filter on the application catches the tick and calls Run, which stops the timer once no task
 * ran. ScheduleWork posts an event to m_msgObject, whose handler starts the timer again.
 */
#include "app/task/ZBMessageControlQt.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QTimerEvent>

#include "app/task/ZBMessageLoop.h"
#include "app/task/ZBMessageLoopManager.h"

namespace TamborixBase {

namespace {

const int kMainLoopId = 1;

std::shared_ptr<CZBMessageControl> MainLoopControl()
{
    std::shared_ptr<CZBMessageLoop> pLoop =
        CZBMessageLoopManager::Instance()->GetMessageLoop(kMainLoopId);
    return pLoop ? pLoop->GetControl() : nullptr;
}

} // namespace

bool CZBMessageControl_Qt::MsgQObject::event(QEvent* pEvent)
{
    // A timer already running is left alone, so several wake-ups in a row cost no restart.
    if (pEvent->type() == static_cast<QEvent::Type>(ZB_WAKE_EVENT_TYPE) && m_pTimer &&
        !m_pTimer->isActive())
        m_pTimer->start(0);
    return false;
}

bool CZBMessageControl_Qt::MsgQObject::eventFilter(QObject*, QEvent* pEvent)
{
    if (pEvent->type() != QEvent::Timer || !m_pTimer)
        return false;
    // The filter sits on the application and sees the timer events of other objects too; only this
    // pump's own timer may drive it.
    if (static_cast<QTimerEvent*>(pEvent)->timerId() != m_pTimer->timerId())
        return false;
    std::shared_ptr<CZBMessageControl> pControl = MainLoopControl();
    if (!pControl)
        return false;
    pControl->Run();
    // True ends the event here, so it does not reach the QTimer.
    return true;
}

CZBMessageControl_Qt::CZBMessageControl_Qt(const std::shared_ptr<CDelegate>& pDelegate)
    : m_pDelegate(pDelegate), m_pTimer(new QTimer(&m_msgObject))
{
    m_msgObject.SetTimer(m_pTimer.get());
    m_pTimer->start(0);
    if (QCoreApplication* app = QCoreApplication::instance())
        app->installEventFilter(&m_msgObject);
}

CZBMessageControl_Qt::~CZBMessageControl_Qt()
{
    m_pTimer->stop();
    // Cleared before the timer is deleted, because both handlers test this pointer.
    m_msgObject.SetTimer(nullptr);
    // The timer is also a child of m_msgObject; deleting it takes it off the parent's list, so it
    // is not deleted twice.
    m_pTimer.reset();
}

void CZBMessageControl_Qt::Run()
{
    std::shared_ptr<CDelegate> pDelegate = m_pDelegate.lock();
    if (!pDelegate)
        return;
    if (pDelegate->DoWork())
        return;
    if (pDelegate->DoLowPriorityWork())
        return;
    m_pTimer->stop();
}

void CZBMessageControl_Qt::ScheduleWork()
{
    // postEvent may be called from any thread, and the timer is then started on the thread of
    // m_msgObject, as Qt demands. Qt deletes the event.
    QCoreApplication::postEvent(&m_msgObject,
                                new QEvent(static_cast<QEvent::Type>(ZB_WAKE_EVENT_TYPE)));
}

void CZBMessageControl_Qt::ScheduleWork2()
{
    ScheduleWork();
}

void CZBMessageControl_Qt::Quit()
{
    m_pTimer->stop();
}

// Uses an event as an extra chance to run one task, except for the types listed. It returns false
// in every case, also after a task ran.
bool CZBMessageControl_Qt::RunMainLoopForEvent(QEvent* pEvent)
{
    if (!pEvent)
        return false;
    switch (pEvent->type()) {
    case QEvent::KeyRelease:
    case QEvent::FocusIn:
    case QEvent::Enter:
    case QEvent::Create:
    case QEvent::Destroy:
    case QEvent::Hide:
    case QEvent::Quit:
    case QEvent::ParentChange:
    case QEvent::WindowActivate:
    case QEvent::ShowToParent:
        return false;
    default:
        break;
    }
    if (std::shared_ptr<CZBMessageControl> pControl = MainLoopControl())
        pControl->Run();
    return false;
}

} // namespace TamborixBase
