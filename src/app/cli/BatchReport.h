// The account of a batch for evidence (--report FILE): per task its source
// (path, size, modification time, SHA-256), the detected format, its output
// (path, size, SHA-256), its state and reason, what reached the output and
// when it started and ended. Written whole to a temporary file beside it and
// renamed over it, so that a reader (or a crash) never finds half a report;
// rewritten as tasks end. A report found at the start must be this batch's:
// its finished tasks are not converted again while their sources are
// unchanged. Only the tasks of this run's sources are kept from it.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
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

    // The hashes of an ended task (by its number).
    void SetHashes(int nNumber, const std::shared_ptr<BatchHasher>& pHasher);

    // Writes the report; at most once a second unless bNow. nStatus < 0
    // while the batch runs. False when it could not be written.
    bool Write(const std::vector<BatchTask>& tasks, int nStatus, bool bNow);

    const std::string& Path() const { return m_strPath; }
    // Whether a write now keeps the report's writing to a small part of the
    // time: the last one is ten times its own length ago (or a second).
    bool Due() const;

private:
    JsonObject TaskObject(const BatchTask& task) const;

    std::string m_strPath;
    std::string m_strBatch;
    std::string m_strFormat;
    std::string m_strFolder;
    std::chrono::system_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_lastWrite;
    std::chrono::steady_clock::duration m_lastCost{};
    bool m_bWritten = false;
    int m_fdLock = -1;
    std::map<std::string, ReportedTask> m_earlier;
    std::map<int, std::shared_ptr<BatchHasher>> m_hashes;
};

// A time as UTC text, to the millisecond ("2026-01-31T12:00:00.000Z").
std::string UtcText(std::chrono::system_clock::time_point at);
