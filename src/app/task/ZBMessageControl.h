// The pump of a message loop: decides when the loop's thread runs the next
// task. CDelegate is what a pump drives (the loop).
#pragma once

namespace TamborixBase {

class CZBMessageControl {
public:
    class CDelegate {
    public:
        // Runs one task of the normal queue; true when one ran.
        virtual bool DoWork() = 0;
        // Reserved; no pump calls it.
        virtual bool DoReservedWork() = 0;
        virtual bool DoLowPriorityWork() = 0;
        // True when neither queue holds newly posted tasks.
        virtual bool IsIdle() = 0;

    protected:
        ~CDelegate() = default;
    };

    virtual ~CZBMessageControl();
    // Drives the delegate on the calling thread.
    virtual void Run() = 0;
    // Wakes the pump after a post; any thread.
    virtual void ScheduleWork() = 0;
    virtual void Quit() = 0;
    virtual void ScheduleWork2();
};

} // namespace TamborixBase
