// Reads back a report an earlier run of a batch wrote, task by task as the
// text streams by: its memory is what the kept tasks take (the caller keeps
// only those of its sources), whatever the file holds. A file that is no
// regular file, grows past the size bound, nests deeper than a report does
// or holds one value longer than any a report writes is refused.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/TaskFiles.h"
#include "app/cli/BatchHasher.h"

// What a report of an earlier run says of one task. Kept for every task a
// rerun finds, so it is compact: hashes as bytes, the state as a number, the
// output an interrupted task left in a block of its own only when there is one.
struct ReportedTask {
    enum State : uint8_t {
        kOtherState, // a state this program does not write
        kWaiting,
        kConverting,
        kFinished,
        kFailed,
        kPaused,
        kInterrupted,
    };
    static State StateOf(const std::string& strState);

    std::string strSource;
    std::string strOutput;
    std::string strReasonKey; // mostly empty (no block of its own)
    // The detected format as the report names it; bDetected false when the
    // report says nothing of it.
    std::string strDetected;
    HashedFile source;
    HashedFile output;
    int64_t nVideoFrames = 0;
    int64_t nAudioFrames = 0;
    int64_t nAudioMs = 0;
    State state = kOtherState;
    bool bDetected = false;
    // The output as an interrupted task left it (null: none).
    std::unique_ptr<TaskFiles::KeptOutput> pKept;
};

class BatchReportReader {
public:
    enum Result {
        kRead,        // read whole: Kind() and Batch() say whose it is
        kMissing,     // no file: the batch's first run
        kNotRegular,  // a pipe, device or folder
        kTooLarge,    // past nMaxBytes
        kDamaged,     // not JSON, or not shaped as a report
        kInterrupted, // interrupted() said so while it was read
    };

    // onTask: called with each task read whole.
    Result Read(const std::string& strPath, uint64_t nMaxBytes,
                const std::function<bool()>& interrupted,
                const std::function<void(ReportedTask&&)>& onTask);

    const std::string& Kind() const { return m_strKind; }
    const std::string& Batch() const { return m_strBatch; }
    // What was wrong with a damaged file.
    const std::string& Why() const { return m_strWhy; }

private:
    std::string m_strKind;
    std::string m_strBatch;
    std::string m_strWhy;
};
