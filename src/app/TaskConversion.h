// TaskConversion: one run of a task's conversion on its worker thread. It
// checks and opens the task's source and output, feeds the source (blocks
// or frames, see TaskSource) to the task's converter until the source ends
// or the task is paused, and leaves the task finished, failed with its
// reason, or paused with its output kept for the resume.
#pragma once
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>

#include "app/RecoveryReason.h"
#include "app/TaskSource.h"

class ConvertFile;
class ConvertManager;
class TaskFiles;

class TaskConversion {
public:
    TaskConversion(ConvertManager& manager, const std::shared_ptr<ConvertFile>& pItem,
                   std::function<void(ConvertFile&)> hook);
    // Closes the files a run left open (only on paths that end by throwing).
    ~TaskConversion();
    TaskConversion(const TaskConversion&) = delete;
    TaskConversion& operator=(const TaskConversion&) = delete;

    // The final state (finished or failed), or the state a pause or start left.
    int Run();

private:
    // The steps return kGoOn while the run goes on, else the state the task
    // was left in.
    static const int kGoOn = -1;

    int OpenSource();
    int CheckSourceIdentity();
    // The reader of the source's kind, told from its head at the first start.
    void MakeReader();
    int OpenOutput();
    int OpenStreamOutput();
    int OpenFileComponent();
    // Makes the task's output (a free name, never over another file) and
    // tells the task's tap; null when none could be made.
    FILE* CreateOutput();
    int FeedSource();
    int EndPaused();
    // Ends the output; bFedWhole: the whole source reached the converter.
    int Finish(bool bFedWhole);
    // Ends the stream component's output: flush, the last packets, the
    // file's close. The reason it failed, or null.
    const char* FinishStreamOutput(int64_t& nLeftOut, int64_t& nVideoCodec);
    const char* FinishFileOutput(int64_t& nLeftOut, int64_t& nVideoCodec);
    // A count of the ended output's component ("othervideotracks"...), 0
    // when it has none.
    int64_t OutputCount(const char* szName) const;
    // What the source's recovery (a recording cut before its index) used and lacked.
    RecoveryFacts Recovery() const;
    void PostProgress();

    // Ends the task failed with the reason; the output this task created is
    // removed (while its name still holds it), so that no empty or partial
    // file stays behind a failure.
    int Fail(const char* szReason);
    // The output's name no longer holds the task's file: nothing more goes
    // into that file (moved away, or gone) nor into what the name holds now,
    // and neither is removed.
    int FailReplaced();
    // A resume that cannot look at one of its files (its stick or share is
    // not there): the task stays paused with its output as it was, to be
    // resumed once the file is back.
    int KeepPaused(const char* szReason);
    void CloseFiles();

    ConvertManager& m_manager;
    std::shared_ptr<ConvertFile> m_pShared;
    ConvertFile& m_item;
    TaskFiles& m_files;
    std::function<void(ConvertFile&)> m_hook;
    const bool m_bResume;
    const bool m_bStream;
    FILE* m_pSource = nullptr;
    FILE* m_pOut = nullptr;
    uint64_t m_nSourceSize = 0;
    std::unique_ptr<TaskSource> m_pReader;
    // While the source is fed: waits for the stream output's writer thread.
    std::function<void()> m_waitForWrites;
    int m_nLastPercent = -1;
};
