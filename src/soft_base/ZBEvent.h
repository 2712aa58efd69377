// An unnamed event with manual or automatic reset, for waking a waiting thread.
#pragma once

namespace ZB_SOFT_BASE {

struct ZBEventObject;

struct ZBEventRecord {
    int bCreated;
    int bManualReset;
    ZBEventObject* hEvent;
};

class CZBEvent {
public:
    CZBEvent();
    virtual ~CZBEvent();
    CZBEvent(const CZBEvent&) = delete;
    CZBEvent& operator=(const CZBEvent&) = delete;

    // Creates the event (an earlier one is closed first); returns 1 when
    // created, 0 otherwise. A manual-reset event stays signalled until Reset;
    // an automatic one releases a single waiter and clears itself.
    int Create(int bInitialState, int bManualReset);
    // 0 without a record; 1 otherwise (also when nothing was created).
    int Close();
    // 1 on a created event, else 0.
    int Set();
    int Reset();
    // ZB_WAIT_OBJECT_0 when signalled, ZB_WAIT_TIMEOUT when the time ran out,
    // ZB_WAIT_FAILED (-1) when no event was created. ZB_INFINITE waits without
    // a limit. Set and Wait may be called from different threads; Close and
    // Create must not race with a Wait.
    int Wait(unsigned int milliseconds);

private:
    ZBEventRecord* m_pRecord;
};

} // namespace ZB_SOFT_BASE
