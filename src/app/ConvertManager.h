// The conversion engine: the list of accepted tasks (owned here, under one
// lock), the scheduler thread that starts a worker for the first waiting task
// while fewer than the allowed number run, and the worker that converts a
// task (then takes the next waiting one itself) and tells its progress and
// state to the engine's listener (the main window, or the command-line
// program).
#pragma once
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/ConvertFile.h"

class CMainFrameEventImp;
class ConvertListener;
class ConvertWorkerPool;

class ConvertManager {
public:
    // Size of the blocks the worker reads from a stream source.
    static const size_t kBlockSize = 102400;

    // The program's engine, made on the first call (which starts the convertor
    // library and takes the task limit from the loaded configuration).
    static ConvertManager* Instance();

    ConvertManager();
    // Stops and joins the scheduler; running workers keep their items alive.
    ~ConvertManager();
    ConvertManager(const ConvertManager&) = delete;
    ConvertManager& operator=(const ConvertManager&) = delete;

    // The window that shows the tasks; updates are posted to it on message loop 1.
    void SetMainFrame(const std::shared_ptr<CMainFrameEventImp>& pFrame);
    // What the workers tell about the tasks goes to the listener (replacing
    // the one set before; null: to no one).
    void SetListener(const std::shared_ptr<ConvertListener>& pListener);
    // Starts the scheduler thread (again after StopAndJoin).
    void Start();
    // Clears the running flag: nothing more is started; workers go on.
    void Stop();
    // Stop, then waits for the scheduler thread to end.
    void StopAndJoin();
    bool IsRunning() const { return m_bRunning.load(); }
    void SetMaxTask(int nMaxTask);
    int GetMaxTask() const { return m_nMaxTask.load(); }
    // Conversions counted as running (counted before their worker starts).
    int GetRunningCount() const { return m_nRunningCount.load(); }

    // 0 when the output is in no task; 1 when it is and the source is in some
    // task; 2 when it is and the source is in none.
    // Paths are compared as bytes: a name need not be valid text.
    int CheckFile(const std::string& strSource, const std::string& strOutput);
    // An output path that no task uses and that does not exist on disk (not
    // even as a dangling link).
    bool IsOutputFree(const std::string& strOutput);
    // The output name another file took before the task made its output:
    // the task's next free <name>(n).<format> (in no task, not on disk)
    // replaces it, in the task and in the path list. By the task's worker
    // before the output is made. False when no name is free.
    bool TakeNextOutputName(ConvertFile& item);
    // The task with this source and requested output, or null.
    std::shared_ptr<ConvertFile> FindTask(const char* szSourcePath, const char* szRequestedOutput);
    // Whether a task with this source and requested output was added, even
    // one retired since.
    bool HasTask(const std::string& strSource, const std::string& strRequestedOutput);

    // Takes the task into the engine's list (at the end) and its paths into
    // the path lists.
    void AddFile(const std::shared_ptr<ConvertFile>& pItem);
    // Drops the task and its paths; a converting task is kept (false).
    bool RemoveFile(ConvertFile* pItem);
    // Drops an ended (finished or failed) task from the list while its
    // output name stays taken (kept as a digest of the path); its source
    // and request go (the caller tells a source given twice). A long batch
    // so holds only the tasks that have yet to end. False (kept) for a task
    // in another state.
    bool Retire(ConvertFile* pItem);
    // Drops every task; the workers that still run keep theirs alive.
    void RemoveAll();
    // The tasks in the order they were added.
    std::vector<std::shared_ptr<ConvertFile>> GetItems();
    std::shared_ptr<ConvertFile> FindItem(const ConvertFile* pItem);

    // The first waiting task without a worker, marked as having one; null
    // when there is none or the scheduler is stopped.
    std::shared_ptr<ConvertFile> FindWaitingFile();
    // Tasks FindWaitingFile has looked at, all calls together: with ended
    // tasks retired, a look passes only the running ones.
    uint64_t TasksLookedAt() const { return m_nLookedAt.load(); }

    // Pauses every unfinished task, then waits until no conversion runs.
    void PauseAllAndWait();

    // Called by a worker after each block (or frame of a whole-file source)
    // it has fed, and at each look at a whole-file source's indexing walk
    // (nothing fed yet), on the worker's thread;
    // lets tests hold a conversion at a known point. Empty by default.
    void SetBlockHook(std::function<void(ConvertFile&)> hook);

    // Why a conversion failed (English texts, also the language keys).
    static const char kReasonSourceUnreadable[];
    static const char kReasonSourceEmpty[];
    static const char kReasonSourceShort[];
    static const char kReasonOutputNotCreated[];
    static const char kReasonOutputWrite[];
    static const char kReasonOutputReplaced[];
    static const char kReasonOutputUnreadable[];
    static const char kReasonSourceChanged[];
    // A source read only as a whole file whose index gave no frame (the
    // index was never written, or cannot be read).
    static const char kReasonSourceNoIndex[];
    static const char kReasonNoFrame[];
    static const char kReasonUnsupportedSource[];
    static const char kReasonConvertor[];
    // The source changes a stream's codec or sound rate midway and the
    // format cannot hold both halves.
    static const char kReasonStreamChange[];
    // What a finished output lacks: the audio, left out (a source whose
    // video is left out never finishes).
    static const char kWarnAudioLeftOut[];
    // A finished task whose pictures the source shows turned (%1 degrees
    // clockwise) in a format with no place for the turn.
    static const char kWarnTurnLost[];
    // One whose pictures the source shows mirrored, in a format with no place
    // for a mirror.
    static const char kWarnMirrorLost[];
    // One whose pictures changed their rate after the format chose its one
    // rate: the pictures before moved with it.
    static const char kWarnRateChanged[];

    // A path's SHA-256, its first 128 bits: a set of paths kept small.
    struct PathDigest {
        uint64_t a, b;
        bool operator==(const PathDigest& other) const { return a == other.a && b == other.b; }
    };
    struct PathDigestHash {
        size_t operator()(const PathDigest& digest) const { return size_t(digest.a); }
    };
    static PathDigest DigestOf(const std::string& strPath);

private:
    friend class TaskConversion; // posts the run's progress and end

    void ScheduleThreadProc();
    // Starts one worker for a claimed item; false when no thread could be made.
    bool StartWorker(const std::shared_ptr<ConvertFile>& pItem);
    static void ConvertThreadProc(ConvertManager* pManager, std::shared_ptr<ConvertFile> pItem);
    // The conversion itself: the final state (finished or failed), or the
    // state a pause or start left.
    int Convert(const std::shared_ptr<ConvertFile>& pItem);
    // The next waiting task for a worker that ended its own (claimed as
    // FindWaitingFile claims); null when the limit or a stop says no.
    std::shared_ptr<ConvertFile> NextForWorker();
    // Counts a worker out and wakes the scheduler for the next task.
    void WorkerEnded();

    std::shared_ptr<ConvertListener> Listener();
    void PostState(const std::shared_ptr<ConvertFile>& pItem);
    void PostPos(const std::shared_ptr<ConvertFile>& pItem, int nPercent);
    void IncreaseCompleteCount(const std::shared_ptr<ConvertFile>& pItem);

    std::shared_ptr<ConvertListener> m_pListener;
    std::mutex m_listenerLock;

    // Drops one output -> source pair of the path lists; under m_listLock.
    void DropPaths(const std::string& strOutput);
    // Whether a task (one retired too) has the output; under m_listLock.
    bool OutputTaken(const std::string& strOutput) const;

    // Guards the task list, its index and the path lists.
    std::mutex m_listLock;
    typedef std::list<std::shared_ptr<ConvertFile>> ItemList;
    ItemList m_items;
    std::unordered_map<const ConvertFile*, ItemList::iterator> m_itemIndex;
    // The taken outputs, each with the source it was taken for, and how
    // many of those pairs name each source (hashed: a batch of any length
    // names its tasks in constant time each).
    std::unordered_multimap<std::string, std::string> m_outputs;
    std::unordered_map<std::string, int> m_sources;
    // Source and requested output (joined by a NUL) of the tasks added and
    // not removed (retired ones too), with how many tasks have each.
    std::unordered_map<std::string, int> m_requests;
    // The outputs of the retired tasks.
    std::unordered_set<PathDigest, PathDigestHash> m_retiredOutputs;
    std::atomic<uint64_t> m_nLookedAt{0};

    std::atomic<bool> m_bRunning;
    std::atomic<int> m_nMaxTask;
    std::atomic<int> m_nRunningCount;
    std::mutex m_countLock;
    std::condition_variable m_countChanged;

    std::mutex m_hookLock;
    std::function<void(ConvertFile&)> m_blockHook;

    // The workers' threads, kept a while for the next task.
    std::shared_ptr<ConvertWorkerPool> m_pWorkers;

    std::mutex m_threadLock; // Start and StopAndJoin
    std::thread m_scheduler;
    std::mutex m_wakeLock;
    std::condition_variable m_wake;
    // A worker ended or a task came: the scheduler looks again at once.
    bool m_bPoked = false;
};
