// TaskSource: what a task's conversion reads into the task's converter, one
// piece at a time: the blocks of a source read in stream mode, or the frames
// of a source the parser reads only as a whole file. The conversion
// (TaskConversion) keeps the task's files, progress, pause, reasons and
// "finished"; a source only reads, feeds and says how far it got.
#pragma once
#include <cstdint>
#include <functional>

class TaskSource {
public:
    // What one step of feeding did.
    enum Step {
        kFed, // a piece went to the converter (nError says whether it was taken)
        kEnd, // nothing left to feed (or nothing more can be read: see FedWhole)
    };

    virtual ~TaskSource() = default;

    // Makes the source ready to feed from where the task left it
    // (ConvertFile::m_nPosition). Null, or the reason the task fails. A pause
    // that comes meanwhile ends the wait, with null. While it waits (a whole
    // file's indexing walk) onWait is called at each look, so that the run
    // tells the progress and answers a pause.
    virtual const char* Start(const std::function<void()>& onWait) = 0;
    // Feeds the next piece and advances the task's position past it; nError
    // is the converter's last error when it refused the piece, else 0.
    virtual Step FeedNext(int& nError) = 0;
    // How much of the source was fed, 0 to 100.
    virtual int Percent() const = 0;
    // Every piece the source holds was fed: none was left unread by a read
    // failure or a source cut short.
    virtual bool FedWhole() const = 0;
    // The source byte a pause stops at, noted so that a resume goes on only
    // in the same file (see TaskFiles::NoteSourcePaused).
    virtual uint64_t PausedAtByte() const = 0;
    // Whether the task keeps this source through a pause (ConvertFile::
    // m_pKeptSource), so that the resume goes on with what it has read.
    virtual bool KeptThroughPause() const { return false; }
};
