// What a task reads of its source and appends to its output, handed on as it
// goes, so that a caller can hash both files without reading them again.
// Called on the task's worker thread, unless said otherwise.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/TaskFiles.h"

class TaskTap {
public:
    virtual ~TaskTap() = default;

    // Bytes of the source read from byte nAt (a source read in blocks).
    virtual void SourceRead(uint64_t nAt, const uint8_t* pData, size_t nLength) = 0;
    // Bytes the parser read at nAt of a source it reads as a whole file: in
    // any order, some more than once, on the parser's threads too.
    virtual void SourceReadAt(uint64_t, const uint8_t*, size_t) {}
    // That parser has indexed the file: its frames are read from now on.
    virtual void SourceIndexed() {}
    // The output was made, under strPath (its file as made: made.file).
    virtual void OutputMade(const std::string& /*strPath*/, const TaskFiles::KeptOutput& /*made*/) {}
    // The output was made or emptied: what is appended from now on is all of it.
    virtual void OutputStarted() = 0;
    // Bytes appended to the output through the task's own handle; for a
    // stream format mostly on its component's writer thread, one call at a
    // time and each done before the task's next step on its files.
    virtual void OutputWritten(const uint8_t* pData, size_t nLength) = 0;
};
