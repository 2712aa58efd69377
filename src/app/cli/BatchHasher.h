// The SHA-256 of a task's source and output, made while the task reads and
// writes them: a source read in blocks and an output appended through the
// task's handle (TS, PS, JQV) are hashed on the way and never read again. A
// source the parser reads itself by its index (MP4, Matroska, ASF) is hashed
// up to a frontier that the parser's reads push on as they reach it: reads
// ahead of it are kept (up to a bound) until it gets there, a small gap the
// frame reads leave (box and block headers, another track's bytes) is read
// here, and what no read reached (a moov at the end read first, a track left
// out) is read as the task ends. An output its writer patches in place (MP4,
// AVI, ASF, FLV: sizes and counts near its start) is read once as the task
// ends, on the task's own worker.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Utils/Sha256.h"
#include "app/TaskTap.h"
#include "app/cli/Sha256Digest.h"

// What the report says of one file.
struct HashedFile {
    bool bKnown = false; // the file was there and read whole
    uint64_t nSize = 0;
    int64_t nModifiedNs = 0; // modification time, nanoseconds since 1970
    Sha256Digest sha256;
    Sha256Digest headSha256; // of its first kHeadBytes (the source's only)
};

class BatchHasher : public TaskTap {
public:
    // The part of a source whose hash tells, cheaply, that a file is the one seen before.
    static const uint64_t kHeadBytes = 65536;

    // strSource: the source's path, for the bytes no read reached.
    explicit BatchHasher(const std::string& strSource = std::string());
    ~BatchHasher() override;

    void SourceRead(uint64_t nAt, const uint8_t* pData, size_t nLength) override;
    void SourceReadAt(uint64_t nAt, const uint8_t* pData, size_t nLength) override;
    void SourceIndexed() override;
    void OutputStarted() override;
    void OutputMade(const std::string& strPath, const TaskFiles::KeptOutput& made) override;
    // The output made since the last call (on any thread): true once, with
    // its path and its file as made.
    bool TakeMade(std::string& strPath, TaskFiles::KeptOutput& made);
    // Counted up as an output is made (null: no one counts), then onMade
    // is called (empty: no one is told).
    std::atomic<uint64_t>* pMadeCount = nullptr;
    std::function<void()> onMade;
    void OutputWritten(const uint8_t* pData, size_t nLength) override;

    // The task has ended: both files' hashes are made whole, reading what was
    // not seen (the output only when bOutput; the source only when
    // bSourceWhole, else a source the task did not read whole in order is
    // left unknown). Then the results may be read on another thread once it
    // has been told (after this call).
    void Complete(const std::string& strSource, const std::string& strOutput, bool bOutput,
                  bool bSourceWhole = true);

    HashedFile source;
    HashedFile output;
    int nDetectedType = 0;
    // Bytes of the source read here rather than by the task (gaps, the rest).
    uint64_t nSourceReadBack = 0;
    // Bytes of the output read to hash it (an output its writer patched).
    uint64_t nOutputReadBack = 0;

    // Reads the file whole; bKnown false when it cannot be read.
    static HashedFile HashFile(const std::string& strPath, bool bHead);
    // The file's size, time and head hash, without reading past its head.
    static HashedFile LookAt(const std::string& strPath);

    // Reads further ahead of the frontier than this are not kept (and a gap
    // larger than kGapBytes is not read here): what they hold is read as the
    // task ends when no read reaches it in order.
    static const uint64_t kAheadBytes = 8 << 20;
    static const uint64_t kGapBytes = 256 << 10;
    // What the hashing reads at a time.
    static const size_t kReadBytes = 65536;

private:
    // The frontier (m_source's length) moved on by bytes read at nAt.
    void Reached(uint64_t nAt, const uint8_t* pData, size_t nLength);
    void Hash(const uint8_t* pData, size_t nLength);
    // Hashes what the kept reads hold at the frontier.
    void TakeAhead();
    // Reads the source here up to nTo (or its end); false when it could not.
    bool ReadUpTo(uint64_t nTo);

    std::string m_strSource;
    int m_fdSource = -1;
    // The whole-file reads: from any thread.
    std::mutex m_lock;
    bool m_bWholeFile = false;
    bool m_bIndexed = false;
    std::map<uint64_t, std::vector<uint8_t>> m_ahead;
    uint64_t m_nAheadBytes = 0;
    Kavro::Utils::CSha256 m_source;
    Kavro::Utils::CSha256 m_head;
    bool m_bSourceInOrder = true;
    Kavro::Utils::CSha256 m_output;
    bool m_bOutputSeen = false;
    // The output made, until taken.
    bool m_bMade = false;
    std::string m_strMade;
    TaskFiles::KeptOutput m_made;
};
