// The SHA-256 of a task's source and output, made while the task reads and
// writes them: a source read in blocks and an output appended through the
// task's handle (TS, PS, JQV) are hashed on the way and never read again.
// What the task did not see whole in order (a source the parser reads itself
// by its index, an output its writer patches in place) is read once as the
// task ends, on the task's own worker.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>

#include "Utils/Sha256.h"
#include "app/TaskTap.h"

// What the report says of one file.
struct HashedFile {
    bool bKnown = false; // the file was there and read whole
    uint64_t nSize = 0;
    int64_t nModifiedNs = 0; // modification time, nanoseconds since 1970
    std::string strSha256;
    std::string strHeadSha256; // of its first kHeadBytes (the source's only)
};

class BatchHasher : public TaskTap {
public:
    // The part of a source whose hash tells, cheaply, that a file is the one seen before.
    static const uint64_t kHeadBytes = 65536;

    void SourceRead(uint64_t nAt, const uint8_t* pData, size_t nLength) override;
    void OutputStarted() override;
    void OutputWritten(const uint8_t* pData, size_t nLength) override;

    // The task has ended: both files' hashes are made whole, reading what was
    // not seen (the output only when bOutput). Then the results may be read
    // on another thread once it has been told (after this call).
    void Complete(const std::string& strSource, const std::string& strOutput, bool bOutput);

    HashedFile source;
    HashedFile output;
    int nDetectedType = 0;

    // Reads the file whole; bKnown false when it cannot be read.
    static HashedFile HashFile(const std::string& strPath, bool bHead);
    // The file's size, time and head hash, without reading past its head.
    static HashedFile LookAt(const std::string& strPath);

private:
    Kavro::Utils::CSha256 m_source;
    Kavro::Utils::CSha256 m_head;
    bool m_bSourceInOrder = true;
    Kavro::Utils::CSha256 m_output;
    bool m_bOutputSeen = false;
};
