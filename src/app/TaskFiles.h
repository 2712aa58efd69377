// TaskFiles: what a conversion task knows of its two files. The source is
// the file the task began to read; the output is the file the task made,
// written either through the task's own handle (the stream formats: the
// bytes written and the file's state after the last write are noted) or
// through the descriptor the file component holds open across a pause (the
// file formats). Start, pause, resume, close and delete all ask here, so a
// task reads on only in the source it began with, and writes into, empties
// or removes only its own output, never a file that took the name since.
// A device and inode pair alone does not tell: a freed inode number is
// handed to the next file made.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Platform.h"

class TaskFiles {
public:
    explicit TaskFiles(const char* szOutputPath);

    // --- The source (read by the caller through its own handle).
    // Notes the open source as the task's: a conversion from its first byte.
    bool NoteSource(int fd);
    // True when the open source is the file noted at the start, unchanged
    // (device, inode, size, modification time).
    bool IsSourceUnchanged(int fd) const;

    // --- The output.
    // The task has made its output: it is written, emptied or removed only
    // while its name still holds that file.
    bool HasOutput() const { return m_kind != kNone; }
    // Makes the output (never over anything found at the name) and notes it;
    // null when it cannot be made.
    FILE* CreateOutput();
    // Opens the output the task writes through its own handle, to append
    // (emptied first with bEmpty), only while the name holds that file as the
    // task last left it: its size the bytes written, its modification time
    // the one noted after the last write. Null when not; bReplaced when the
    // name holds another file, a changed one, or nothing.
    FILE* ReopenOutput(bool bEmpty, bool& bReplaced);
    // Bytes the task appended through its handle.
    void AddWritten(uint64_t nBytes) { m_nWritten += nBytes; }
    uint64_t Written() const { return m_nWritten; }
    // Notes the output's state after the task's last write through pOut
    // (flushed first), for the check at the next reopen.
    void NoteWritten(FILE* pOut);
    // The file component has opened the output the task made, by its name:
    // from now on the file of its descriptor (device and inode) is the task's
    // output. False, with no output noted, when that is not the file the
    // task made (the name changed hands before the open).
    bool NoteHeld(uint64_t nDevice, uint64_t nInode);
    // As NoteHeld, for a component that cannot tell its descriptor's file:
    // the file the task made stands for it.
    void NoteHeld();
    bool IsHeld() const { return m_kind == kHeld; }
    // The file component has closed the output it held: its state now is
    // noted as the one the task left, when the name still holds it.
    void NoteHeldClosed();
    // True while the name holds the task's output: the file pOpen writes
    // when given, the file the component holds, or the file as the task
    // last left it.
    bool NameHoldsOutput(FILE* pOpen = nullptr) const;
    // Removes the name when it holds the task's output (NameHoldsOutput);
    // the task has no output afterwards either way. True when removed.
    bool RemoveOutput(FILE* pOpen = nullptr);
    // The name is no longer the task's to write or remove.
    void ForgetOutput() { m_kind = kNone; }

private:
    enum Kind { kNone, kOwnHandle, kHeld };

    std::string m_strOutput;
    bool m_bSourceNoted = false;
    Kavro::Platform::FileIdentity m_source;
    Kind m_kind = kNone;
    // With kOwnHandle the whole state after the last write (its size is the
    // bytes written); with kHeld the device and inode only.
    Kavro::Platform::FileIdentity m_output;
    uint64_t m_nWritten = 0;
};
