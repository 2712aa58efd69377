// FrameSource: a source the parser reads only as a whole file (MP4/MOV,
// Matroska, ASF: their index may lie anywhere in the file). The file is
// indexed in file mode (one cut before its index with the task's reference
// recording, when one was chosen), then its frames are read back entry by entry and fed
// to the task's converter; the task's position counts the frames fed, so a
// resume goes on from the next frame. A source indexed by walking the file
// through (a recording cut before its index, Matroska, ASF) gives the walk
// the first part of its progress, the frames fed the rest. The task keeps
// the source through a pause: a walk is held where it is, and the resume
// goes on with it (or with the index it made).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "StreamAnalzyer/FrameInfo.h"
#include "app/TaskSource.h"

class ConvertFile;
namespace Kavro {
namespace StreamParser {
class IFileReadWatcher;
}
} // namespace Kavro

class FrameSource : public TaskSource {
public:
    // nSize: the source's size when the run began.
    FrameSource(ConvertFile& item, uint64_t nSize);
    // Stops an indexing pass still running.
    ~FrameSource() override;
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    const char* Start(const std::function<void()>& onWait) override;
    Step FeedNext(int& nError) override;
    int Percent() const override;
    bool FedWhole() const override;
    uint64_t PausedAtByte() const override;
    bool KeptThroughPause() const override { return true; }

    // The share of the progress a walk through the file takes, in percent.
    static constexpr int kWalkShare = 50;

private:
    static int OnIndex(void* pObject, Kavro::StreamParser::FrameInfo* pFrame,
                       Kavro::StreamParser::IndexInfo* pIndex, int nProgress, void* pUser);
    // Waits for the end of the indexing pass, calling onWait at each look;
    // false when the task stopped converting first.
    bool WaitIndexed(const std::function<void()>& onWait);
    // What Start does once, after the pass: null or the reason the task fails.
    const char* TakeIndex();

    ConvertFile& m_item;
    uint64_t m_nSize;
    int m_hParser = 0;
    bool m_bIndexTaken = false; // TakeIndex has run
    // How far the pass got (0 to 100), and whether it was seen walking: a
    // pass that ends before its first look (an index read at once) leaves
    // the whole progress to the frames.
    int m_nWalkPercent = 0;
    bool m_bWalked = false;
    uint64_t m_nCount = 0;
    bool m_bReadFailed = false;
    // Tracks the reader gives no frames of, told to the output once.
    int m_nVideoLeft = 0;
    int m_nAudioLeft = 0;
    bool m_bLeftOutNoted = false;
    // What the file states about itself, told to the output with them.
    Kavro::StreamParser::SourceInfo m_info{};
    // A reason made for this source (Start returns it).
    std::string m_strReason;

    // Hands what the parser reads of the file to the task's tap.
    std::shared_ptr<Kavro::StreamParser::IFileReadWatcher> m_pWatcher;

    std::mutex m_lock;
    std::condition_variable m_indexed;
    bool m_bIndexEnded = false;
};
