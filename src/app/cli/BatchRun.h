// One run of the command-line program: the output folder (given, or the
// application's setting read as the application reads it), the sources, one
// engine task per source named as the application names it, then the
// engine's news printed until every task has ended or an interrupt came.
// An interrupt (SIGINT, SIGTERM) pauses the running tasks as the
// application's close does, so that each output ends on its last whole frame.
#pragma once
#include <csignal>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/cli/BatchOptions.h"
#include "app/cli/BatchSources.h"
#include "app/cli/BatchTask.h"

// Exit statuses.
enum BatchStatus {
    kBatchAllFinished = 0,
    kBatchSomeFailed = 1,
    kBatchUsageError = 2,
    kBatchInterrupted = 130,
};

class BatchRun {
public:
    // interrupts: SIGINT and SIGTERM, blocked in every thread of the process before
    // it made any (the run takes them with sigtimedwait).
    BatchRun(const BatchOptions& options, const sigset_t& interrupts);
    // The exit status.
    int Run();

private:
    // Prints the usage error; kBatchUsageError.
    int UsageError(const std::string& strMessage);
    // What identifies the batch in its report.
    std::string BatchIdentity(const std::string& strFolder, const SourceList& listed) const;
    // The output folder, made when missing; empty after a usage error.
    std::string OutputFolder(std::string& strError);

    BatchOptions m_options;
    sigset_t m_interrupts;
    // The tasks made and not ended, by number: an ended task leaves its
    // account to the report and the lines already printed.
    std::map<int, BatchTask> m_live;
};
