// TaskFiles: what a conversion task knows of its two files. The source is
// the file the task began to read; the output is the file the task made,
// written either through the task's own handle (the stream formats: the
// bytes written and the file's state after the last write are noted) or
// through the descriptor the file component holds open across a pause (the
// file formats). Start, pause, resume, close and delete all ask here, so a
// task reads on only in the source it began with, and writes into, empties
// or removes only its own output, never a file that took the name since.
// A device and inode pair alone does not tell: a freed inode number is
// handed to the next file made, and on FAT, exFAT, FUSE and SMB file systems
// a file closed through a pause may come back with another number. There the
// task compares what it knows of the bytes instead: the source's first 64 KiB
// and the 64 KiB before the byte it resumes from, and the last 64 KiB it
// wrote to its output. An output another run of the program left (see
// KeptOutput) is taken on only while it is as that run left it; the task
// then converts from the start and compares what it makes with the file's
// bytes, writing only from the first byte that differs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/Platform.h"

class TaskFiles {
public:
    explicit TaskFiles(const char* szOutputPath);

    // What a look at one of the task's files found.
    enum Found {
        kSame,        // the task's file, as the task left it
        kOther,       // another file, the same one changed, or nothing under a name still there
        kUnreachable, // cannot be looked at now (its stick or share is gone, a read failed)
        kFailed,      // the task's file, but it could not be opened as asked
    };

    // --- The source (read by the caller through its own handle).
    // Notes the open source (at szPath) as the task's: a conversion from its
    // first byte.
    bool NoteSource(int fd, const char* szPath);
    // The task stops reading the open source at nPosition (a pause): the
    // bytes before it are noted for the check at the resume.
    void NoteSourcePaused(int fd, uint64_t nPosition);
    // Whether the open source is the file noted at the start, unchanged
    // (size, modification time, the bytes noted; device and inode where the
    // file system keeps them).
    Found CheckSource(int fd);
    // Why the source at szPath cannot be opened (nErrno): kOther when the name
    // holds something else or nothing while its folder is on the file system
    // noted, kUnreachable when that file system is not there (or not readable).
    Found WhySourceMissing(const char* szPath, int nErrno) const;

    // --- The output.
    // The task has made its output: it is written, emptied or removed only
    // while its name still holds that file.
    bool HasOutput() const { return m_kind != kNone; }
    // Makes the output (never over anything found at the name) and notes it;
    // null when it cannot be made.
    FILE* CreateOutput();
    // The name the output is to be made under, while the task has made none.
    void SetOutputName(const std::string& strOutput);
    // Opens the output the task writes through its own handle, to append
    // (emptied first with bEmpty), only while the name holds that file as the
    // task last left it: its size the bytes written, its modification time
    // the one noted after the last write, its last bytes the ones written.
    // Null when not, with found kOther (the name holds another file, a
    // changed one, or nothing), kUnreachable or kFailed.
    FILE* ReopenOutput(bool bEmpty, Found& found);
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
    // As NameHoldsOutput() for the file the component holds, telling a name
    // that holds another file or nothing (kOther) from one that cannot be
    // looked at (kUnreachable).
    Found CheckHeldOutput() const;
    // Removes the name when it holds the task's output (NameHoldsOutput);
    // the task has no output afterwards either way. True when removed.
    bool RemoveOutput(FILE* pOpen = nullptr);
    // The name is no longer the task's to write or remove.
    void ForgetOutput() { m_kind = kNone; }

    // --- An output left by an earlier run of the program.
    // What a later run needs to know the output the task wrote through its
    // own handle as the task left it.
    struct KeptOutput {
        Kavro::Platform::FileIdentity file; // its size the file's length
        Kavro::Platform::FileIdentity folder;
        uint32_t nTailCrc = 0; // CRC-32 of its last 64 KiB
    };
    // False when the task holds no such output.
    bool GetKeptOutput(KeptOutput& kept) const;
    // The output a run made (made: the file as it was made) and left in any
    // state, even cut short by a kill, as it is now, for AdoptOutput. False
    // when the name holds another file or nothing, or when the file system
    // cannot tell its files apart by number (nothing then shows it is the
    // file that run made).
    static bool MadeOutputNow(const std::string& strPath, const KeptOutput& made, KeptOutput& now);
    // Takes on the output an earlier run left, while its name holds it as
    // that run left it (kSame; otherwise nothing is taken). The task's next
    // open from the start then rebuilds it: what the conversion makes is
    // compared with the file's bytes and written only from the first byte
    // that differs, so that a conversion that makes the same bytes again
    // appends to the file rather than rewrites it.
    Found AdoptOutput(const KeptOutput& kept);
    // Appends the bytes made to pOut, or, while rebuilding, compares them
    // with the file's (see AdoptOutput); false when a write failed.
    bool Put(FILE* pOut, const uint8_t* pData, size_t nLength);
    // The output ends with the bytes made: while rebuilding, what the file
    // holds past them is cut off. False when it could not be.
    bool EndOutput(FILE* pOut);
    // The file still holds bytes of the earlier run past those made so far.
    bool IsRebuilding() const { return m_nSameTo > m_nWritten; }
    // Bytes of the earlier run's output that the conversion made again and
    // left as they were.
    uint64_t Kept() const { return m_nKept; }

private:
    enum Kind { kNone, kOwnHandle, kHeld };

    // The output under its name as the task left it (kOwnHandle): fd, when
    // given, is a descriptor of it opened for reading.
    Found OutputOnDisk(int fd = -1) const;
    // Why the name does not hold a file (nErrno), its folder noted as folder.
    static Found WhyMissing(const char* szPath, int nErrno,
                            const Kavro::Platform::FileIdentity& folder);

    std::string m_strOutput;
    bool m_bSourceNoted = false;
    Kavro::Platform::FileIdentity m_source;
    Kavro::Platform::FileIdentity m_sourceFolder;
    // CRC-32 of the source's first bytes, and of those before m_nSourceAt.
    uint32_t m_nSourceHead = 0;
    uint64_t m_nSourceAt = 0;
    uint32_t m_nSourceBefore = 0;
    Kind m_kind = kNone;
    // With kOwnHandle the whole state after the last write (its size is the
    // bytes written); with kHeld the device and inode only.
    Kavro::Platform::FileIdentity m_output;
    Kavro::Platform::FileIdentity m_outputFolder;
    uint64_t m_nWritten = 0;
    // CRC-32 of the output's last bytes written (kOwnHandle).
    uint32_t m_nOutputTail = 0;
    // Taken on from an earlier run: the next open from the start rebuilds.
    bool m_bAdopted = false;
    // While rebuilding, the file's length: bytes below it are compared, not written.
    uint64_t m_nSameTo = 0;
    uint64_t m_nKept = 0;

    // The output's length as the task leaves it.
    uint64_t Length() const { return m_nSameTo > m_nWritten ? m_nSameTo : m_nWritten; }
};
