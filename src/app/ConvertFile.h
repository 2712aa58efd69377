// One conversion task: source, output, format, how far it got, and the two
// convertor components that do the work. Shared between the engine's list,
// the worker converting it and the updates posted to the GUI thread.
#pragma once
#include <cstdio>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "Component/ComPtr.h"
#include "app/TaskFiles.h"

class TaskSource;
class TaskTap;

namespace Kavro {
namespace StreamConvertor {
class IStreamToStream;
class IStreamToFile;
class IStreamConvertorData;
} // namespace StreamConvertor
namespace StreamParser {
struct FrameInfo;
struct SourceInfo;
} // namespace StreamParser
} // namespace Kavro

class ConvertFile {
public:
    // Task states; 4 is not used.
    enum State {
        kWaiting = 0,
        kPaused = 1,
        kFinished = 2,
        kConverting = 3,
        kFailed = 5,
    };

    static const size_t kSourcePathSize = 1001;
    static const size_t kSourceNameSize = 501;
    static const size_t kOutputPathSize = 1011;
    static const size_t kFormatSize = 11;

    // Copies the texts (cut to their fields). The components come when the
    // task first starts (MakeComponents).
    ConvertFile(const char* szSourcePath, const char* szSourceName, const char* szOutputPath,
                const char* szFormat);
    // Closes the file component (which ends an output it still holds open).
    ~ConvertFile();
    ConvertFile(const ConvertFile&) = delete;
    ConvertFile& operator=(const ConvertFile&) = delete;

    int GetState() const { return m_nState.load(); }
    // Written by the GUI thread (waiting, paused) and the worker.
    void SetState(int nState) { m_nState.store(nState); }
    // One indivisible step from one state to another; false when the state was not nFrom.
    bool ChangeState(int nFrom, int nTo) { return m_nState.compare_exchange_strong(nFrom, nTo); }

    // Ends the output the file component holds open (a paused task's), now
    // rather than when the last reference goes. Not while a worker runs. A
    // paused task whose output name no longer holds its file ends failed,
    // with nothing written anywhere; an output that holds nothing (no frame
    // reached it) is removed.
    void CloseOutput();
    // Ends the file component's conversion unfinished: nothing more is
    // written to the file it held, not even what its writer collected.
    void DropFileComponent();
    // Appends what the stream component has ready to pOut (counted as
    // written in m_files); false when a write failed.
    bool WritePackets(FILE* pOut);

    // While it lives, what the stream component makes within an input or
    // flush goes to pOut (counted as written) as it grows, so that a block
    // that expands much is never held whole; it is written on the
    // component's writer thread. Nothing without a stream component or
    // output.
    class HandOn {
    public:
        HandOn(ConvertFile& item, FILE* pOut);
        ~HandOn();
        // Returns once every piece handed on was written, so that pOut and
        // m_files are the caller's alone (a failure is told by the
        // component's next input or flush).
        void Drain();
        HandOn(const HandOn&) = delete;
        HandOn& operator=(const HandOn&) = delete;
        bool Write(Kavro::StreamConvertor::IStreamConvertorData& piece);

    private:
        ConvertFile& m_item;
        FILE* m_pOut;
        bool m_bSet = false;
    };

    // True for the formats whose output the worker writes from packets.
    bool IsStreamFormat() const;

    // Feed the component of the task's format (the stream component for the
    // stream formats, else the file component): source bytes, or one frame
    // the parser read from a whole-file source. False with the manager's
    // code as the last error.
    bool Input(uint8_t* pData, int32_t nLength);
    bool InputFrame(const Kavro::StreamParser::FrameInfo& frame);
    // Tracks of the whole-file source its parser gives no frames of.
    void NoteUndeliveredStreams(int nVideo, int nAudio);
    // What a whole-file source states about itself, for the output to keep.
    void NoteSourceInfo(const Kavro::StreamParser::SourceInfo& info);

    // Makes the component of the task's format (the stream component for the
    // stream formats, else the file component) when none is held; the
    // destination name is "MP464" for "mp4", else the format itself. A
    // component holds one of the convertor's conversion handles, of which
    // there are few: waiting tasks hold none, so a list of any length runs.
    // By the worker as its first step on the task. False when none could be made.
    bool MakeComponents();
    // Lets both components go once the task has ended (finished or failed):
    // a task cannot be run again from there, and each holds its parser,
    // buffers and packer until the last reference goes, which a row that
    // stays in the list would otherwise keep for the rest of the run. By the
    // worker as its last step on the task, or while no worker runs.
    void ReleaseComponents();
    // Whether either component is still held.
    bool HoldsComponents() const { return bool(m_pStreamToStream) || bool(m_pStreamToFile); }

    // How the source is read, told from its head at the first start.
    enum SourceKind {
        kSourceUnknown,
        kSourceBlocks, // in stream mode, block by block
        kSourceFrames, // only as a whole file: indexed, then frame by frame
    };

    std::atomic<int> m_nState;
    // The source a paused run left (a whole file's walk held where it was, or
    // its index), taken up by the resume; gone when the output is closed.
    // Used by the item's worker, or while no worker runs.
    std::unique_ptr<TaskSource> m_pKeptSource;
    // How far the source was fed: bytes of a block source, frames of a frame
    // source. Written by the item's worker only.
    uint64_t m_nPosition;
    // The progress last told of the task's run (its walk's share before the
    // first frame is fed). Written by the item's worker.
    std::atomic<int> m_nToldPercent{0};
    int m_nSourceKind = kSourceUnknown;
    char m_szSourcePath[kSourcePathSize];
    char m_szSourceName[kSourceNameSize];
    char m_szOutputPath[kOutputPathSize];
    char m_szFormat[kFormatSize];
    // A whole recording chosen in New Task whose parameter sets and sound
    // configuration serve a source cut before its index; "" lets the parser
    // look beside the source.
    char m_szReferencePath[kSourcePathSize];
    Kavro::Component::TComPtr<Kavro::StreamConvertor::IStreamToStream> m_pStreamToStream;
    Kavro::Component::TComPtr<Kavro::StreamConvertor::IStreamToFile> m_pStreamToFile;

    // Set by the scheduler before a worker starts and cleared as the worker's
    // last step: at most one worker per item.
    std::atomic<bool> m_bWorkerActive;
    // The task's source and output files: which files they are and what the
    // task wrote (see TaskFiles). Used by the item's worker, or by the GUI
    // thread while no worker runs.
    TaskFiles m_files;
    // The file component was opened on the output (it stays open across a pause).
    bool m_bFileOpened;
    // A stream format paused mid-source: its writer may still hold frames
    // (a TS waits for every stream before its first table).
    bool m_bStreamPaused = false;
    // At least one block was accepted by the convertor.
    bool m_bAnyAccepted;
    // The output path asked for before a number suffix was added: with the
    // source it identifies a task for the duplicate check.
    std::string m_strRequestedOutput;

    // Why the task failed, or what its output lacks when it finished (a stream
    // the format cannot carry); empty otherwise. Written by the item's worker,
    // which posts a copy with the state.
    std::string m_strReason;

    // What reached the output, as the convertor counted it when the output
    // ended (pictures, sound frames and their length), and the source's streams of which
    // nothing was written (1 video, 2 audio, 4 with 2: a sound coding no
    // converter decodes). Written by the item's worker as the task ends.
    // Told what the task reads and writes (null: no one). Set before the
    // task is added to the engine.
    std::shared_ptr<TaskTap> m_pTap;

    int64_t m_nVideoFrames = 0;
    int64_t m_nAudioFrames = 0;
    int64_t m_nAudioMs = 0; // milliseconds of sound
    int64_t m_nLeftOut = 0;

    // What the task list shows, written on the GUI thread by the posted updates.
    int m_nShownState;
    int m_nShownPercent;
    std::string m_strShownReason;
};
