// A parent window that records the command events its child controls send,
// into a log the test shares with its sinks.
#pragma once
#include <string>
#include <vector>

#include <QWidget>

#include "ui/ZBCustomEvent.h"

namespace KavroTest {

class CommandParent : public QWidget {
public:
    explicit CommandParent(std::vector<std::string>* log) : m_log(log) { resize(300, 200); }

protected:
    void customEvent(QEvent* e) override
    {
        if (e->type() != CZBCustomEvent::EventType())
            return;
        auto* ev = static_cast<CZBCustomEvent*>(e);
        m_log->push_back("command " + std::to_string(ev->m_nMessage) + " " +
                         std::to_string(ev->m_nCode) + " " + std::to_string(ev->m_param) + " " +
                         std::to_string(ev->m_nID));
    }

private:
    std::vector<std::string>* m_log;
};

} // namespace KavroTest
