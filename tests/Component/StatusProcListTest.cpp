// Status callbacks of a client: slot order by attach position, attach and
// detach results, waiting for a running callback, and the abort notice.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ClientTestSupport.h"
#include "Component/StatusProcList.h"

using namespace ComponentTest;

namespace {

// Callbacks of one recorder object are equal; each recorder logs its name.
class CStatusRecorder {
public:
    // The log is borrowed and may be null. Recorders sharing one log append to it in the order
    // they are called, which makes the firing order visible.
    CStatusRecorder(const char* name, std::vector<std::string>* log) : m_name(name), m_pLog(log) {}

    void onStatus(void* data, ClassID classId, TComPtr<IClient> client, IClient::Status status,
                  int value)
    {
        // The lock covers the log entry and the fields of one recorder. Later calls overwrite the
        // fields, so they describe the latest call, while the log keeps the whole sequence.
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_pLog)
            m_pLog->push_back(m_name);
        m_pData = data;
        // A null class name becomes an empty text, since a std::string must not be assigned from a
        // null pointer.
        m_className = classId.name ? classId.name : "";
        m_bHadClient = static_cast<bool>(client);
        // Read while the client argument is still alive, so the count includes the reference held
        // by that argument.
        m_nClientCount = client ? getRefCount(client.operator->()) : 0;
        m_status = status;
        m_nValue = value;
    }

    // Two results with the same recorder and type compare equal, so a test can build the proc anew
    // for detach instead of keeping the attached one. Another type makes it a different callback
    // to the list.
    IClient::StatusProc proc(unsigned int type = 1)
    {
        return IClient::StatusProc(&CStatusRecorder::onStatus, this, type);
    }

    std::string m_name;
    std::vector<std::string>* m_pLog;
    std::mutex m_mutex;
    void* m_pData = nullptr;
    std::string m_className;
    bool m_bHadClient = false;
    int m_nClientCount = 0;
    IClient::Status m_status = IClient::Status(0);
    int m_nValue = 0;
};

// Passes no data and an empty client, for tests that look at which callbacks run and in what
// order.
void fire(StatusProcList& list)
{
    list.fire(nullptr, ClassID::local, TComPtr<IClient>(), IClient::statusAbort, 0);
}

} // namespace

TEST(StatusProcListTest, PositionsDecideTheFiringOrder)
{
    std::vector<std::string> log;
    CStatusRecorder a("A", &log), b("B", &log), c("C", &log), d("D", &log), e("E", &log);
    StatusProcList list(8);
    // The result of a successful attach is the number of callbacks now in the list, not the
    // position taken. D goes to the front below and still returns 4.
    EXPECT_EQ(1, list.attach(a.proc(), StatusProcList::posFirstFree));
    EXPECT_EQ(2, list.attach(b.proc(), StatusProcList::posFirstFree));
    EXPECT_EQ(3, list.attach(c.proc(), StatusProcList::posFirstFree));
    EXPECT_EQ(4, list.attach(d.proc(), StatusProcList::posFirst));
    fire(list);
    EXPECT_EQ((std::vector<std::string>{"D", "A", "B", "C"}), log);

    log.clear();
    EXPECT_EQ(5, list.attach(e.proc(), StatusProcList::posLast));
    fire(list);
    EXPECT_EQ((std::vector<std::string>{"D", "A", "B", "C", "E"}), log);

    // A freed slot in the middle is reused by the next first-free attach.
    log.clear();
    // Detach returns how many callbacks remain. The place between D and B stays open, so F fires
    // second; had the list closed the gap, F would have come later.
    EXPECT_EQ(4, list.detach(a.proc(), false));
    CStatusRecorder f("F", &log);
    EXPECT_EQ(5, list.attach(f.proc(), StatusProcList::posFirstFree));
    fire(list);
    EXPECT_EQ((std::vector<std::string>{"D", "F", "B", "C", "E"}), log);
}

TEST(StatusProcListTest, AttachAndDetachResults)
{
    StatusProcList list(8);
    // The recorders are held by pointer because their mutex can be neither copied nor moved, so a
    // vector could not store them directly.
    std::vector<CStatusRecorder*> recorders;
    for (int i = 0; i < 9; ++i)
        recorders.push_back(new CStatusRecorder("r", nullptr));

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i + 1, list.attach(recorders[i]->proc(), StatusProcList::posFirstFree));
    // The list is full here, yet the answer is -2 and not -3: the duplicate is noticed before the
    // lack of room. The -4 and -5 below come from the same full list.
    EXPECT_EQ(-2, list.attach(recorders[0]->proc(), StatusProcList::posFirstFree));
    EXPECT_EQ(-3, list.attach(recorders[8]->proc(), StatusProcList::posFirstFree));
    EXPECT_EQ(-3, list.attach(recorders[8]->proc(), StatusProcList::posFirst));
    EXPECT_EQ(-4, list.attach(IClient::StatusProc(), StatusProcList::posFirstFree));
    EXPECT_EQ(-5, list.attach(recorders[8]->proc(0xFFFFFFFFu), StatusProcList::posFirstFree));
    // Leaves 7 of 8 places in use, so the -3 on the next line comes from the unknown position and
    // not from a full list.
    EXPECT_EQ(7, list.detach(recorders[3]->proc(), false));
    EXPECT_EQ(-3, list.attach(recorders[8]->proc(), 3)); // no such position
    EXPECT_EQ(-1, list.detach(recorders[3]->proc(), false));
    // Asking to wait makes no difference for a callback that is not attached; the answer is still
    // -1.
    EXPECT_EQ(-1, list.detach(recorders[8]->proc(), true));
    EXPECT_EQ(-4, list.detach(IClient::StatusProc(), false));
    EXPECT_EQ(7, list.count());

    // Nothing may fire the list from here on, because its seven remaining callbacks point to these
    // recorders.
    for (CStatusRecorder* recorder : recorders)
        delete recorder;
}

TEST(StatusProcListTest, WildcardDetachFreesEveryMatchingCallback)
{
    std::vector<std::string> log;
    CStatusRecorder a("A", &log), b("B", &log);
    StatusProcList list(8);
    EXPECT_EQ(1, list.attach(a.proc(16), StatusProcList::posFirstFree));
    EXPECT_EQ(2, list.attach(a.proc(17), StatusProcList::posFirstFree)); // another kind: not equal
    EXPECT_EQ(3, list.attach(b.proc(16), StatusProcList::posFirstFree));
    EXPECT_EQ(-2, list.attach(a.proc(16), StatusProcList::posFirstFree));
    // The type 0xFFFFFFFF matches both entries of a, 16 and 17, so the count drops from 3 to 1.
    // The entry of b has type 16 as well but belongs to another object and stays.
    EXPECT_EQ(1, list.detach(a.proc(0xFFFFFFFFu), false));
    fire(list);
    EXPECT_EQ((std::vector<std::string>{"B"}), log);
    EXPECT_EQ(-1, list.detach(a.proc(0xFFFFFFFFu), false));
}

namespace {

// A callback that blocks until released, and may detach itself.
class CBlockingCallback {
public:
    // The optional detach comes before m_bEntered is set. The loop ends when m_bRelease is true,
    // so a test must set it beforehand or from another thread, or the firing thread hangs.
    void onStatus(void*, ClassID, TComPtr<IClient>, IClient::Status, int)
    {
        if (m_pSelfDetach)
            m_nSelfDetachResult = m_pSelfDetach->detach(proc(), true);
        m_bEntered = true;
        while (!m_bRelease)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    IClient::StatusProc proc() { return IClient::StatusProc(&CBlockingCallback::onStatus, this); }

    std::atomic<bool> m_bEntered{false};
    std::atomic<bool> m_bRelease{false};
    StatusProcList* m_pSelfDetach = nullptr;
    int m_nSelfDetachResult = 0;
};

} // namespace

TEST(StatusProcListTest, WaitingDetachReturnsAfterTheRunningCallback)
{
    StatusProcList list(8);
    CBlockingCallback callback;
    ASSERT_EQ(1, list.attach(callback.proc(), StatusProcList::posFirstFree));
    std::thread firing([&list] { fire(list); });
    // The detach must start while the callback is running. Against an idle callback it could
    // return at once and the test would show nothing.
    while (!callback.m_bEntered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // The detach notes whether the callback had been let go when it returned:
    // an order, not a time.
    std::atomic<bool> released{false};
    // -1 means the detach has not returned, 0 that it returned while the callback was still held,
    // 1 that it returned afterwards.
    std::atomic<int> detachedAfterRelease{-1};
    std::thread detaching([&] {
        EXPECT_EQ(0, list.detach(callback.proc(), true));
        detachedAfterRelease = released.load() ? 1 : 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // a chance to return wrongly
    // The entry still counts while its callback runs, even though a detach is already waiting for
    // it.
    EXPECT_EQ(1, list.count());
    // This must be set before m_bRelease. In the other order the callback could end and the detach
    // return before released is true, and a correct list would be recorded as 0.
    released = true;
    callback.m_bRelease = true;
    detaching.join();
    firing.join();
    EXPECT_EQ(1, detachedAfterRelease.load());
    EXPECT_EQ(0, list.count());
}

TEST(StatusProcListTest, CallbackMayDetachItselfWithWait)
{
    StatusProcList list(8);
    CBlockingCallback callback;
    callback.m_pSelfDetach = &list;
    // Set beforehand because fire runs in this thread and nobody else could release the callback.
    callback.m_bRelease = true;
    ASSERT_EQ(1, list.attach(callback.proc(), StatusProcList::posFirstFree));
    // The detach inside the callback asks to wait, but the call it would wait for is its own. The
    // list has to recognise this, or fire would not return.
    fire(list);
    EXPECT_EQ(0, callback.m_nSelfDetachResult);
    EXPECT_EQ(0, list.count());
}

TEST(StatusProcListTest, AbortTellsTheCallbacksAndLogsOut)
{
    const int before = clientCounters().alive;
    CTestClient* client = new CTestClient(3);
    const ClassID classId = {"Remote"};
    clientCreateInternal(client, classId, serverInfo("h", 1, "u"), false);
    int data = 0;
    client->setCustomData(&data);

    CStatusRecorder recorder("R", nullptr);
    EXPECT_TRUE(client->attachStatusProc(recorder.proc()));
    // The client turns the list's numeric results into a bool, so attaching the same callback
    // twice reads as false.
    EXPECT_FALSE(client->attachStatusProc(recorder.proc()));

    const int logouts = clientCounters().logouts;
    // Makes the logout report failure. The abort is expected to return that result, yet still to
    // notify the callback and log out once.
    client->m_bLogoutResult = false;
    EXPECT_FALSE(client->abort(42));
    EXPECT_EQ(logouts + 1, clientCounters().logouts);
    EXPECT_EQ(&data, recorder.m_pData);
    EXPECT_EQ("Remote", recorder.m_className);
    EXPECT_TRUE(recorder.m_bHadClient);
    EXPECT_EQ(IClient::statusAbort, recorder.m_status);
    EXPECT_EQ(42, recorder.m_nValue);
    // The callback's pointer held its own references; the caller's is intact.
    EXPECT_GE(recorder.m_nClientCount, 2);
    // The references taken for the notice have been given back, leaving the one from creation.
    EXPECT_EQ(1, getRefCount(client));

    EXPECT_TRUE(client->detachStatusProc(recorder.proc()));
    EXPECT_FALSE(client->detachStatusProc(recorder.proc()));
    // Clears the 42 from the first abort, so the check below shows that the detached callback did
    // not receive the 7.
    recorder.m_nValue = 0;
    client->m_bLogoutResult = true;
    EXPECT_TRUE(client->abort(7));
    EXPECT_EQ(0, recorder.m_nValue);

    EXPECT_EQ(0, releaseObject(client));
    EXPECT_EQ(before, clientCounters().alive);
}
