// The account of a batch for evidence (--report FILE): per task its source
// (path, size, modification time, SHA-256), the detected format, its output
// (path, size, SHA-256), its state and reason, what reached the output and
// when it started and ended. Written whole to a temporary file beside it and
// renamed over it, so that a reader (or a crash) never finds half a report;
// rewritten as tasks end. An ended task's account is final: it is put in
// words once and kept in a spool file beside the report rather than in
// memory, so that a batch of any length runs in the same memory. A report found at the start must be this batch's:
// its finished tasks are not converted again while their sources are
// unchanged. Only the tasks of this run's sources are kept from it.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/cli/BatchHasher.h"
#include "app/cli/BatchReportReader.h"
#include "app/cli/BatchJson.h"
#include "app/cli/BatchTask.h"

class BatchReport {
public:
    // strBatch: what identifies the batch (the same command gives the same).
    BatchReport(const std::string& strPath, const std::string& strBatch,
                const std::string& strFormat, const std::string& strFolder);

    ~BatchReport();
    // Takes the report for this run alone (a lock file beside it, held
    // until the run ends): false with the reason when another run holds it.
    // Two runs writing one report would each keep only their own account.
    bool Lock(std::string& strError);
    // Reads the report a run of this batch left, keeping the tasks whose
    // source is wanted; true with nothing when there is none. False with the
    // reason for a report that is no regular file, cannot be read whole, is
    // larger than a report of nSources tasks can be, is none of this
    // program's, or belongs to another batch; false without a reason when
    // interrupted() said so while it was read.
    bool Load(const std::function<bool(const std::string&)>& wanted, size_t nSources,
              const std::function<bool()>& interrupted, std::string& strError);
    // The earlier run's account of the source, or null.
    const ReportedTask* Earlier(const std::string& strSource) const;
    // The account of the source is no longer needed (its task is made).
    void Forget(const std::string& strSource);

    // The hashes of a task (by its number); a task without them is told as
    // one whose files are not hashed yet.
    void SetHashes(int nNumber, const std::shared_ptr<BatchHasher>& pHasher);
    // The task has ended: its account goes to the spool, its hashes go.
    // False when the spool could not be written (no later write succeeds).
    bool TaskEnded(const BatchTask& task);

    // The tasks that have not ended, by number (null: none such).
    typedef std::function<const BatchTask*(int nNumber)> LiveTasks;
    // Writes the report of tasks 1 to nTasks: the ended ones from the
    // spool, the others as live() gives them. Unless bNow, at most once a
    // second and ten times its own length after the last (a long report is
    // rewritten a small part of the time). nStatus < 0 while the batch runs.
    // False when it could not be written.
    bool Write(int nTasks, const LiveTasks& live, int nStatus, bool bNow);

    const std::string& Path() const { return m_strPath; }
    // Whether a write now keeps the report's writing to a small part of the
    // time: the last one is ten times its own length ago.
    bool Due() const;
    // How long until Due() holds (zero when it does).
    std::chrono::steady_clock::duration UntilDue() const;

private:
    JsonObject TaskObject(const BatchTask& task) const;
    // The account of a task not started yet (faster than TaskObject).
    std::string WaitingText(const BatchTask& task);
    bool OpenSpool();

    // Where each ended task's account is in the spool (by number - 1).
    struct Spooled {
        uint64_t nAt = 0;
        uint32_t nLength = 0; // 0: not ended
    };

    std::string m_strPath;
    std::string m_strBatch;
    std::string m_strFormat;
    std::string m_strFolder;
    std::chrono::system_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_lastWrite;
    std::chrono::steady_clock::duration m_lastCost{};
    bool m_bWritten = false;
    int m_fdLock = -1;
    // The earlier run's accounts, sorted by their source's path once read
    // (one array: no block a task beside its own strings).
    struct EarlierTask {
        ReportedTask task;
        bool bTaken = false; // handed over: Earlier() no longer finds it
    };
    std::vector<EarlierTask> m_earlier;
    std::unordered_map<int, std::shared_ptr<BatchHasher>> m_hashes;
    int m_fdSpool = -1;
    bool m_bSpoolBroken = false;
    uint64_t m_nSpoolBytes = 0;
    std::vector<Spooled> m_spooled;
    // What follows the source in the account of every task not started yet.
    std::string m_strWaitingRest;
};

// The parser's stream type that the report names so (as "detected"), the
// first of those named so; -1 for a name the report never gives.
int DetectedTypeOf(const std::string& strName);

// A time as UTC text, to the millisecond ("2026-01-31T12:00:00.000Z").
std::string UtcText(std::chrono::system_clock::time_point at);
