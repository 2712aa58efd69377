/*
 * Runs a subclass's threadProc on a POSIX thread and keeps a linked list of the running bodies for
 * lookup by thread id. CreateThread hands a shared record to ThreadBodyAccess::body, which sets
 * the nice value, lists the record, runs threadProc, unlists the record and signals its end. In
 * the record, loop is the request to keep going and running tells that the body has not finished;
 * DestroyThread clears the first and waits for the second. Where both locks are needed, the
 * manager's mutex is taken before a record's lock, so code that holds a record's lock must not
 * call the manager. The loading controller is itself a CThread that runs while it has entries.
 */
#include "Infra3/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Infra3/Assert.h"
#include "Infra3/LazyInstance.h"
#include "Infra3/Print.h"
#include "Infra3/Time.h"
#include "platform/Platform.h"

namespace Kavro {
namespace Infra {

namespace {

const char* const kSourceFile = ".\\Src\\Infra3\\Thread.cpp";
const char* const kNoName = "Nonamed";

// Small stacks overflow as soon as the thread prints (the printers format into
// an 8 KiB stack buffer), so a requested size never goes below this.
const size_t kMinStackSize = 64 * 1024;

// Guards of the singletons' creation; function statics so that a CThread
// made during another file's static start-up still finds them built.
CMutex& threadManagerMutex()
{
    static CMutex mutex;
    return mutex;
}
CMutex& publicManagerMutex()
{
    static CMutex mutex;
    return mutex;
}
CMutex& loadingControllerMutex()
{
    static CMutex mutex;
    return mutex;
}

// Names longer than 31 characters are cut. strncpy writes no terminator when the source fills the
// limit, so the last byte is set by hand.
void copyName(char (&dst)[32], const char* name)
{
    if (!name)
        name = kNoName;
    std::strncpy(dst, name, sizeof(dst) - 1);
    dst[sizeof(dst) - 1] = '\0';
}

uint64_t nowMs()
{
    return CTime::monotonicMilliseconds();
}

} // namespace

// One per CThread. The flags read without the lock (loop, running, destroying)
// and the deadline (set without the lock) are atomics. The owner and a running
// body each hold a reference: a CThread deleted on its own thread (delete this
// in threadProc) leaves the record to the body, which still needs it after
// threadProc returns.
struct ThreadInternal {
    // Starts at 1 for the owning CThread; CreateThread adds one for each body it starts.
    std::atomic<int> refs{1};
    // Holds a usable value only while bHandle is true.
    pthread_t handle;
    bool bHandle = false;
    // Set by CreateThread and again by the body, and cleared by the body as it ends.
    std::atomic<int> running{0};
    int policy = 0;
    int priority = 64;
    int stackSize = 0;
    // -1 from CreateThread until the body has started. It keeps the last id after the body has
    // ended.
    std::atomic<int> threadId{-1};
    char name[32];
    ThreadInternal* prev = nullptr;
    ThreadInternal* next = nullptr;
    // Monotonic milliseconds; 0 means that no deadline is set.
    std::atomic<uint64_t> deadline{0};
    std::atomic<bool> loop{false};
    // Set by DestroyThread and cleared by the next CreateThread, so a second DestroyThread of the
    // same run returns false instead of waiting.
    std::atomic<bool> destroying{false};
    ThreadManagerInternal* manager = nullptr;
    // The body reads this up to its call of threadProc and not afterwards, because threadProc may
    // delete the owner.
    CThread* owner = nullptr;
    CMutex lock;

    // Tells waiters that the body has ended (running went to 0).
    std::mutex exitMutex;
    std::condition_variable exitCond;

    // bHandle is tested first because handle has no value before the first start.
    bool isSelf() const { return bHandle && pthread_equal(handle, pthread_self()); }

    void addRef() { refs.fetch_add(1, std::memory_order_relaxed); }
    // The acquire-release order makes the other holder's last writes visible to the thread that
    // deletes the record.
    static void release(ThreadInternal* rec)
    {
        if (rec->refs.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete rec;
    }

    // Reaps the platform thread of an earlier run; its body has already
    // cleared running, so this waits only for the last instructions.
    void closeHandle()
    {
        if (!bHandle)
            return;
        // A thread cannot join itself. When a CThread is deleted inside its own threadProc,
        // detaching lets the platform free the thread once it exits.
        if (isSelf())
            pthread_detach(handle);
        else
            pthread_join(handle, nullptr);
        bHandle = false;
    }
};

// Friend of CThread: gives the plain function that pthread_create needs a way to call the
// protected threadProc.
struct ThreadBodyAccess {
    static void* body(void* arg);
    static void runProc(CThread* thread) { thread->threadProc(); }
};

// ---------------------------------------------------------------- priorities

ThreadPriorityLevel threadPriorityLevel(int priority, int policy)
{
    if (policy == 1)
        return ThreadPriorityTimeCritical;
    // Maps 1..127 linearly onto 15..-15 with a division that truncates toward zero. Priority 1
    // gives 15, 64 gives 15 - 1890 / 126 = 0 and 127 gives 15 - 3780 / 126 = -15. The resulting
    // bands are 1..5 time critical, 6..59 highest, 60..63 above normal, 64..68 normal, 69..72
    // below normal, 73..126 lowest and 127 idle.
    int v = 15 + (30 - 30 * priority) / 126;
    if (v >= 15)
        return ThreadPriorityTimeCritical;
    if (v >= 2)
        return ThreadPriorityHighest;
    if (v == 1)
        return ThreadPriorityAboveNormal;
    if (v == 0)
        return ThreadPriorityNormal;
    if (v == -1)
        return ThreadPriorityBelowNormal;
    if (v > -15)
        return ThreadPriorityLowest;
    return ThreadPriorityIdle;
}

// A lower nice value means a larger share of the processor. Negative values usually need a
// privilege, which is why the body carries on when setpriority fails.
int threadNiceValue(ThreadPriorityLevel level)
{
    switch (level) {
    case ThreadPriorityIdle:
        return 19;
    case ThreadPriorityLowest:
        return 10;
    case ThreadPriorityBelowNormal:
        return 5;
    case ThreadPriorityNormal:
        return 0;
    case ThreadPriorityAboveNormal:
        return -5;
    case ThreadPriorityHighest:
        return -10;
    case ThreadPriorityTimeCritical:
        return -20;
    }
    return 0;
}

// ---------------------------------------------------------------- thread body

void* ThreadBodyAccess::body(void* arg)
{
    ThreadInternal* rec = static_cast<ThreadInternal*>(arg);
    const int tid = Platform::currentThreadId();

    // CreateThread holds this lock until it has stored the handle and set running, so the body
    // waits here for a complete record. Without that, a very short threadProc could clear running
    // before CreateThread sets it, and waiters would never see the end.
    rec->lock.enter();
    rec->running = 1;
    rec->threadId = tid;
    rec->lock.leave();

    // A level the process may not take leaves the thread at the level it
    // inherited; the start still counts as a success.
    const int nice = threadNiceValue(threadPriorityLevel(rec->priority, rec->policy));
    // -1 is a valid nice value as well as getpriority's error result, so errno must be cleared
    // first to tell the two apart.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
    if (!(errno == 0 && current == nice) &&
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0)
        printDebug("[%s:%d] this:%p tid:%d, thread '%s' keeps its inherited priority, errno=%d\n",
                   kSourceFile, 383, static_cast<void*>(rec->owner), tid, rec->name, errno);

    // Listed after threadId is set, so a search by id can find the record as soon as it is in the
    // list.
    rec->manager->insertThread(rec);

    // Its address shows in the log roughly where this thread's stack lies.
    int stackMark = 0;
    printDebug("ThreadBody Enter name = %s, id = %d, prior = %s%d, stack = %p \n", rec->name, tid,
               rec->policy == 1 ? "R" : "N", rec->priority, static_cast<void*>(&stackMark));

    runProc(rec->owner);
    // The owner may be gone now (deleted by threadProc): only the record is used.

    printDebug("ThreadBody leave name = %s, id = %d \n", rec->name, tid);
    // Must come before running is cleared: after that a new start may list the same record, which
    // has just one pair of links.
    rec->manager->eraseThread(rec);

    {
        // Changing the state under exitMutex keeps a waiter that has just tested running from
        // missing the notification. Clearing loop as well lets CreateThread start the thread again
        // after threadProc returned of its own accord.
        std::lock_guard<std::mutex> guard(rec->exitMutex);
        rec->loop = false;
        rec->running = 0;
        rec->exitCond.notify_all();
    }
    // May delete the record, so nothing may touch rec after this.
    ThreadInternal::release(rec);
    return nullptr;
}

// ---------------------------------------------------------------- CThread

CThread::CThread(const char* name, int priority, int policy, int stackSize)
    : m_internal(new ThreadInternal)
{
    copyName(m_internal->name, name);
    m_internal->priority = priority;
    m_internal->policy = policy;
    m_internal->stackSize = stackSize;
    // Fetched here so that the manager exists before a body needs to list itself.
    m_internal->manager = ThreadManagerInternal::instance();
    m_internal->owner = this;
}

CThread::~CThread()
{
    ThreadInternal* rec = m_internal;
    if (rec->loop)
        DestroyThread();

    // On its own thread, inside threadProc, running stays 1 until this destructor has returned, so
    // waiting for it would never end.
    if (!rec->isSelf()) {
        uint64_t passes = 0;
        while (rec->running) {
            sleep(1);
            // With 1 ms passes this logs about every 100 ms while the body is still running.
            if (++passes % 100 == 0)
                printDebug("[%s:%d] this:%p tid:%d, CThread::~CThread %s wait for thread over, "
                           "times : %llu\n",
                           kSourceFile, 226, static_cast<void*>(this), Platform::currentThreadId(),
                           rec->name, static_cast<unsigned long long>(passes));
        }
    }

    // Joining with the lock held cannot block the body, because the body takes no record lock
    // after it has cleared running.
    rec->lock.enter();
    rec->closeHandle();
    rec->owner = nullptr;
    rec->lock.leave();
    ThreadInternal::release(rec);
    m_internal = nullptr;
}

bool CThread::CreateThread()
{
    ThreadInternal* rec = m_internal;
    rec->lock.enter();
    if (rec->loop) {
        rec->lock.leave();
        printWarn("[%s:%d] this:%p tid:%d, CThread::CreateThread() thread '%s' is still running!\n",
                  kSourceFile, 258, static_cast<void*>(this), Platform::currentThreadId(),
                  rec->name);
        return false;
    }

    // An earlier body that is still finishing must end before its handle goes.
    while (rec->running) {
        // Released during the sleep because the ending threadProc may still call methods that take
        // this lock, such as deadlinePassed or setName.
        rec->lock.leave();
        sleep(1);
        rec->lock.enter();
    }
    // Tested again because another thread may have started this CThread while the lock was free.
    if (rec->loop) {
        rec->lock.leave();
        printWarn("[%s:%d] this:%p tid:%d, CThread::CreateThread() thread '%s' is still running!\n",
                  kSourceFile, 284, static_cast<void*>(this), Platform::currentThreadId(),
                  rec->name);
        return false;
    }
    rec->closeHandle();

    // Set before the thread exists, so the first looping() call in threadProc already returns
    // true.
    rec->loop = true;
    rec->threadId = -1;
    rec->destroying = false;
    rec->deadline = 0;

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (rec->stackSize > 0) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t size = static_cast<size_t>(rec->stackSize);
        if (size < kMinStackSize)
            size = kMinStackSize;
        // Rounds up to whole pages, since some platforms refuse other sizes. With 4096-byte pages
        // a request of 70000 becomes (70000 + 4095) / 4096 = 18 pages, or 73728 bytes. A stack
        // size of 0 or less skips this block and keeps the default.
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attr, size);
    }
    rec->addRef(); // the body's
    const int err = pthread_create(&rec->handle, &attr, &ThreadBodyAccess::body, rec);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        // Gives back the body's reference, as no body will run. The owner's reference keeps the
        // record alive for the lines below.
        ThreadInternal::release(rec);
        rec->loop = false;
        rec->lock.leave();
        printError("[%s:%d] this:%p tid:%d, create thread failed,errno=%d\n", kSourceFile, 313,
                   static_cast<void*>(this), Platform::currentThreadId(), err);
        return false;
    }
    rec->bHandle = true;

    // Set here too, so that a DestroyThread right after the return waits.
    rec->running = 1;
    rec->lock.leave();
    return true;
}

bool CThread::DestroyThread()
{
    ThreadInternal* rec = m_internal;
    rec->lock.enter();
    if (rec->destroying) {
        rec->lock.leave();
        printWarn(
            "[%s:%d] this:%p tid:%d, CThread::DestroyThread() thread '%s' has been destroyed!\n",
            kSourceFile, 560, static_cast<void*>(this), Platform::currentThreadId(), rec->name);
        return false;
    }
    // Both flags must be clear: after cancelThread loop is false while the body may still be
    // running, and that case has to go on to the wait.
    if (!rec->running && !rec->loop) {
        rec->lock.leave();
        printWarn("[%s:%d] this:%p tid:%d, CThread::DestroyThread() thread '%s' has exited!\n",
                  kSourceFile, 570, static_cast<void*>(this), Platform::currentThreadId(),
                  rec->name);
        return false;
    }
    rec->loop = false;
    rec->destroying = true;
    if (!rec->bHandle) {
        rec->lock.leave();
        printWarn(
            "[%s:%d] this:%p tid:%d, CThread::DestroyThread() thread handle has been invalid!\n",
            kSourceFile, 584, static_cast<void*>(this), Platform::currentThreadId());
        return false;
    }
    // Decided under the lock, because closeHandle changes the handle under the same lock.
    const bool self = rec->isSelf();
    rec->lock.leave();
    if (self)
        return true; // threadProc ends when it next tests looping()

    // A new start (destroying cleared) ends the wait too.
    std::unique_lock<std::mutex> guard(rec->exitMutex);
    // CreateThread clears destroying without a notification, so the 50 ms limit makes this loop
    // look at the flags again. There is no overall limit, so threadProc must test looping()
    // regularly and return.
    while (rec->running && rec->destroying)
        rec->exitCond.wait_for(guard, std::chrono::milliseconds(50));
    return true;
}

bool CThread::TerminateThread()
{
    ThreadInternal* rec = m_internal;
    // The result is ignored, because the thread may already have been stopped. bHandle survives
    // this call, as closeHandle alone clears it, so the test below tells whether the thread was
    // ever started.
    DestroyThread();
    rec->lock.enter();
    const bool hasHandle = rec->bHandle;
    rec->lock.leave();
    if (!hasHandle) {
        printError("[%s:%d] this:%p tid:%d, handle is null, can't be terminated\n", kSourceFile,
                   621, static_cast<void*>(this), Platform::currentThreadId());
        return false;
    }
    // Killing a thread would leave its locks held and its memory half-built.
    printError("[%s:%d] this:%p tid:%d, thread '%s' can't be terminated by force\n", kSourceFile,
               621, static_cast<void*>(this), Platform::currentThreadId(), rec->name);
    return false;
}

bool CThread::cancelThread()
{
    ThreadInternal* rec = m_internal;
    rec->lock.enter();
    if (!rec->loop) {
        rec->lock.leave();
        printWarn("[%s:%d] this:%p tid:%d, CThread::cancelThread() thread '%s' not exist!\n",
                  kSourceFile, 650, static_cast<void*>(this), Platform::currentThreadId(),
                  rec->name);
        return false;
    }
    // Leaves destroying alone, so a later DestroyThread can still wait for the body to end.
    rec->loop = false;
    rec->lock.leave();
    return true;
}

void CThread::setName(const char* name)
{
    // printThreads and the other list readers copy the name under this lock, so they do not see a
    // half-written one.
    m_internal->lock.enter();
    copyName(m_internal->name, name);
    m_internal->lock.leave();
}

bool CThread::isThreadOver()
{
    // Both flags are needed: during a start loop is set before running, and after a cancel running
    // outlasts loop.
    return !m_internal->running && !m_internal->loop;
}

int CThread::threadId()
{
    return m_internal->threadId;
}

bool CThread::looping()
{
    return m_internal->loop;
}

void CThread::setTimeout(unsigned int milliseconds)
{
    // A time of 0 only clears the deadline, so the clock is not read for it.
    setTimeout(milliseconds, milliseconds ? nowMs() : 0);
}

void CThread::setTimeout(unsigned int milliseconds, uint64_t now)
{
    // With now at 5000 and 200 milliseconds the deadline is 5200. The comparisons are strict, so
    // it counts as passed from 5201 on.
    m_internal->deadline = milliseconds ? now + milliseconds : 0;
}

bool CThread::deadlinePassed()
{
    m_internal->lock.enter();
    const uint64_t deadline = m_internal->deadline;
    const bool passed = deadline != 0 && nowMs() > deadline;
    m_internal->lock.leave();
    return passed;
}

void CThread::sleep(unsigned int milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void CThread::load(int percent)
{
    KAVRO_ASSERT(percent >= 1 && percent <= 100);
}

bool CThread::setTimeoutForCurrent(unsigned int milliseconds)
{
    // The pointer stays valid after the search because the record found belongs to the calling
    // thread, whose body holds a reference while it runs.
    ThreadInternal* rec =
        ThreadManagerInternal::instance()->findThread(Platform::currentThreadId());
    if (!rec)
        return false;
    rec->lock.enter();
    rec->deadline = milliseconds ? nowMs() + milliseconds : 0;
    rec->lock.leave();
    return true;
}

// ---------------------------------------------------------------- manager

namespace {
std::atomic<ThreadManagerInternal*> g_threadManager{nullptr};
std::atomic<CThreadManager*> g_publicManager{nullptr};
std::atomic<CThreadLoadingController*> g_loadingController{nullptr};

const char* stateText(uint64_t deadline, uint64_t now)
{
    return deadline != 0 && now > deadline ? "Timeout" : "Normal";
}
} // namespace

ThreadManagerInternal::ThreadManagerInternal() : m_head(nullptr), m_mainThreadId(-1) {}

ThreadManagerInternal* ThreadManagerInternal::instance()
{
    return lazyInstance(
        g_threadManager, threadManagerMutex, [] { return new ThreadManagerInternal; },
        &ThreadManagerInternal::destroy, kSourceFile,
        "Kavro::Infra::ThreadManagerInternal::instance", 987);
}

void ThreadManagerInternal::destroy()
{
    // The pointer is swapped for null before the delete, so a repeated call deletes null, which
    // has no effect.
    delete g_threadManager.exchange(nullptr);
}

bool ThreadManagerInternal::insertThread(ThreadInternal* record)
{
    // Links the record at the head in constant time. The links are part of the record, so it must
    // not be in the list already.
    m_mutex.enter();
    record->prev = nullptr;
    record->next = m_head;
    if (m_head)
        m_head->prev = record;
    m_head = record;
    m_mutex.leave();
    return true;
}

bool ThreadManagerInternal::eraseThread(ThreadInternal* record)
{
    m_mutex.enter();
    // A record without a predecessor is either the head or not listed. Comparing with m_head keeps
    // an unlisted record from cutting the list, so erasing one changes nothing.
    if (record->prev)
        record->prev->next = record->next;
    else if (m_head == record)
        m_head = record->next;
    if (record->next)
        record->next->prev = record->prev;
    record->prev = record->next = nullptr;
    m_mutex.leave();
    return true;
}

// The mutex is free again when the pointer is returned, so another thread's record may be deleted
// at any moment. Callers may compare the result with null, as hasThread does, or use it when it is
// their own record.
ThreadInternal* ThreadManagerInternal::findThread(int id)
{
    m_mutex.enter();
    ThreadInternal* found = nullptr;
    for (ThreadInternal* rec = m_head; rec; rec = rec->next) {
        if (rec->threadId == id) {
            found = rec;
            break;
        }
    }
    m_mutex.leave();
    return found;
}

void ThreadManagerInternal::registerMainThread()
{
    m_mutex.enter();
    // The main thread has no record, so this id serves the table in printThreads and is not found
    // by findThread.
    m_mainThreadId = Platform::currentThreadId();
    m_mutex.leave();
}

void ThreadManagerInternal::printThreads()
{
    // The lines are collected under the mutex and printed after it is released, so slow output
    // does not hold up threads that start or end.
    std::vector<std::string> lines;
    m_mutex.enter();
    const int mainId = m_mainThreadId;
    for (ThreadInternal* rec = m_head; rec; rec = rec->next) {
        char line[128] = {0};
        rec->lock.enter();
        std::snprintf(line, sizeof(line), "%24s   %8d  %3d  %s\n", rec->name, rec->threadId.load(),
                      rec->priority, stateText(rec->deadline, nowMs()));
        rec->lock.leave();
        lines.push_back(line);
    }
    m_mutex.leave();

    printInfo("Threads:\n");
    printInfo("               Name            TID  Prior State\n");
    printInfo("_______________________________________________________\n");
    printInfo("%24s   %8d  %3d  %s\n", "Main", mainId, 64, "Normal");
    for (const std::string& line : lines)
        printInfo("%s", line.c_str());
    printInfo("\n");
}

bool ThreadManagerInternal::getThreadName(int id, flex_string& out)
{
    bool found = false;
    m_mutex.enter();
    for (ThreadInternal* rec = m_head; rec; rec = rec->next) {
        if (rec->threadId == id) {
            rec->lock.enter();
            // Copied while both locks are held: the mutex keeps the record listed and its lock
            // keeps setName out.
            out = rec->name;
            rec->lock.leave();
            found = true;
            break;
        }
    }
    m_mutex.leave();
    return found;
}

bool ThreadManagerInternal::getTimeoutThreads(flex_string& out)
{
    bool any = false;
    m_mutex.enter();
    out.clear();
    // One clock reading serves the whole list, so all threads are judged at the same moment.
    const uint64_t now = nowMs();
    for (ThreadInternal* rec = m_head; rec; rec = rec->next) {
        rec->lock.enter();
        const uint64_t deadline = rec->deadline;
        if (deadline != 0 && now > deadline) {
            char id[8];
            std::snprintf(id, sizeof(id), "(%d)", rec->threadId.load());
            // Entries follow each other without a separator, newest thread first: a late "rx" with
            // id 41 and a later started, also late "tx" with id 42 give "tx(42)rx(41)".
            out += rec->name;
            out += id;
            any = true;
        }
        rec->lock.leave();
    }
    m_mutex.leave();
    return any;
}

// ---------------------------------------------------------------- public manager

CThreadManager::CThreadManager() : m_internal(ThreadManagerInternal::instance()) {}

CThreadManager* CThreadManager::instance()
{
    return lazyInstance(
        g_publicManager, publicManagerMutex, [] { return new CThreadManager; },
        &CThreadManager::destroy, kSourceFile, "Kavro::Infra::CThreadManager::instance", 942);
}

void CThreadManager::destroy()
{
    delete g_publicManager.exchange(nullptr);
}

void CThreadManager::registerMainThread()
{
    m_internal->registerMainThread();
}
bool CThreadManager::hasThread(int id)
{
    return m_internal->findThread(id) != nullptr;
}
void CThreadManager::printThreads()
{
    m_internal->printThreads();
}
bool CThreadManager::getThreadName(int id, flex_string& out)
{
    return m_internal->getThreadName(id, out);
}
bool CThreadManager::getTimeoutThreads(flex_string& out)
{
    return m_internal->getTimeoutThreads(out);
}

// ---------------------------------------------------------------- loading controller

CThreadLoadingController::CThreadLoadingController() : CThread("ThreadLoadingControl", 1, 1, 0) {}

CThreadLoadingController::~CThreadLoadingController()
{
    // Stops the thread while m_mutex and m_entries still exist; the base destructor runs after
    // they are gone.
    if (looping())
        DestroyThread();
}

CThreadLoadingController* CThreadLoadingController::instance()
{
    return lazyInstance(
        g_loadingController, loadingControllerMutex, [] { return new CThreadLoadingController; },
        &CThreadLoadingController::destroy, kSourceFile,
        "Kavro::Infra::CThreadLoadingController::instance", 1164);
}

void CThreadLoadingController::destroy()
{
    delete g_loadingController.exchange(nullptr);
}

void CThreadLoadingController::attach(int key, int x, int y)
{
    m_mutex.enter();
    // Attaching a key again replaces its weights and starts its counters from 0.
    m_entries[key] = Entry{x, y, 0, 0};
    m_mutex.leave();
    if (isThreadOver())
        CreateThread();
}

void CThreadLoadingController::detach(int key)
{
    m_mutex.enter();
    m_entries.erase(key);
    const bool empty = m_entries.empty();
    m_mutex.leave();
    // Called after m_mutex is released. threadProc takes that mutex on each tick, so waiting for
    // it with the mutex held would never end.
    if (empty && !isThreadOver())
        DestroyThread();
}

void CThreadLoadingController::step(Entry& e)
{
    // Compares c / x with d / y by cross-multiplying, which needs no division by a weight of 0,
    // and advances the counter that lags; a tie goes to d. With x = 2 and y = 1 the pairs (c, d)
    // run (0,1), (1,1), (2,1), and the last one is reset to (0,0), a cycle of three ticks.
    if (e.y * e.c < e.x * e.d)
        ++e.c;
    else
        ++e.d;
    // ">=" rather than "==" so that weights of 0 cannot run a counter away.
    if (e.c >= e.x && e.d >= e.y)
        e.c = e.d = 0;
}

void CThreadLoadingController::threadProc()
{
    while (looping()) {
        m_mutex.enter();
        for (auto& item : m_entries)
            step(item.second);
        // Released before the sleep so that attach and detach can get in between ticks.
        m_mutex.leave();
        sleep(1);
    }
}

} // namespace Infra
} // namespace Kavro
