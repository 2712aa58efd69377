// What a task reads of its source and appends to its output, handed on as it
// goes, so that a caller can hash both files without reading them again.
// Called on the task's worker thread.
#pragma once
#include <cstddef>
#include <cstdint>

class TaskTap {
public:
    virtual ~TaskTap() = default;

    // Bytes of the source read from byte nAt (a source read in blocks).
    virtual void SourceRead(uint64_t nAt, const uint8_t* pData, size_t nLength) = 0;
    // The output was made or emptied: what is appended from now on is all of it.
    virtual void OutputStarted() = 0;
    // Bytes appended to the output through the task's own handle.
    virtual void OutputWritten(const uint8_t* pData, size_t nLength) = 0;
};
