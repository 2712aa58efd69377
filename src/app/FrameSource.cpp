#include "app/FrameSource.h"

#include <chrono>
#include <cstring>

#include "FileAnalzyer/FileManipulate.h"
#include "Infra3/Error.h"
#include "StreamAnalzyer/StreamParser.h"
#include "app/ConvertFile.h"
#include "app/ConvertManager.h"
#include "app/RecoveryReason.h"
#include "app/TaskTap.h"

using namespace Kavro::StreamParser;

namespace {

class TapWatcher : public IFileReadWatcher {
public:
    explicit TapWatcher(const std::shared_ptr<TaskTap>& pTap) : m_pTap(pTap) {}
    void FileRead(uint64_t nAt, const void* pData, int64_t nLen) override
    {
        m_pTap->SourceReadAt(nAt, static_cast<const uint8_t*>(pData), size_t(nLen));
    }

private:
    std::shared_ptr<TaskTap> m_pTap;
};

} // namespace

FrameSource::FrameSource(ConvertFile& item, uint64_t nSize) : m_item(item), m_nSize(nSize) {}

FrameSource::~FrameSource()
{
    if (m_hParser != 0)
        ParserDestroy(m_hParser);
    if (m_pWatcher)
        UnwatchFileReads(m_pWatcher);
}

int FrameSource::OnIndex(void*, FrameInfo* pFrame, IndexInfo* pIndex, int, void* pUser)
{
    // Below 0: the pass need not read each frame's bytes, which are read
    // back by entry; a file with its index is then indexed without reading
    // its frames twice.
    if (pFrame || pIndex)
        return -1;
    FrameSource* pThis = static_cast<FrameSource*>(pUser);
    {
        std::lock_guard<std::mutex> guard(pThis->m_lock);
        pThis->m_bIndexEnded = true;
    }
    pThis->m_indexed.notify_all();
    return 0;
}

bool FrameSource::WaitIndexed(const std::function<void()>& onWait)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_indexed.wait_for(lock, std::chrono::milliseconds(20),
                                   [this] { return m_bIndexEnded; }))
                return true;
        }
        // The end call is the signal; a pass that ended without one is seen here.
        int nPercent = 0;
        if (ParserGetProgress(m_hParser, &nPercent) == 0 && nPercent >= 100)
            return true;
        if (nPercent > m_nWalkPercent) {
            m_nWalkPercent = nPercent;
            m_bWalked = true;
        }
        // A pause changes the state without a signal: it is looked at often.
        if (m_item.GetState() != ConvertFile::kConverting)
            return false;
        if (onWait)
            onWait();
        if (m_item.GetState() != ConvertFile::kConverting)
            return false;
    }
}

const char* FrameSource::Start(const std::function<void()>& onWait)
{
    if (m_hParser == 0) {
        // The tap sees the file as the parser reads it (whoever else reads
        // that file too: the bytes are the same).
        if (m_item.m_pTap && !m_pWatcher) {
            m_pWatcher = std::make_shared<TapWatcher>(m_item.m_pTap);
            WatchFileReads(m_item.m_szSourcePath, m_pWatcher);
        }
        // The reference chosen serves a recording cut before its index;
        // without one the parser looks beside the source.
        m_hParser =
            ParserCreateFileWithReference(STREAM_TYPE_UNKNOWN, m_item.m_szSourcePath,
                                          m_item.m_szReferencePath, &FrameSource::OnIndex, this);
        if (m_hParser == 0)
            return ConvertManager::kReasonSourceUnreadable;
    } else {
        // Kept through a pause: the walk goes on where it was held.
        ParserHoldFile(m_hParser, 0);
    }
    if (!WaitIndexed(onWait)) {
        // Paused: the walk reads no more until the resume (or the task goes).
        ParserHoldFile(m_hParser, 1);
        return nullptr;
    }
    if (!m_bIndexTaken) {
        m_bIndexTaken = true;
        if (const char* szReason = TakeIndex())
            return szReason;
    }
    // The source was checked unchanged since the pause; an index that holds
    // fewer frames than were fed is not the one the task began with.
    if (m_item.m_nPosition > m_nCount)
        return ConvertManager::kReasonSourceChanged;
    return nullptr;
}

const char* FrameSource::TakeIndex()
{
    if (ParserGetSourceInfo(m_hParser, &m_info) != 0)
        m_info = SourceInfo{};
    int nCount = 0;
    if (ParserGetIndexCount(m_hParser, INDEX_FLAG_ALL, &nCount) != 0 || nCount <= 0) {
        // Cut before its index, its pictures found without their parameter
        // sets: the reason says what would make it convert.
        if (m_info.nRecoveryMissing & RECOVERY_MISSING_PARAMETER_SETS) {
            RecoveryFacts facts;
            facts.nMissing = m_info.nRecoveryMissing;
            facts.strChosen = m_item.m_szReferencePath;
            m_strReason = NoParameterSetsReason(facts);
            return m_strReason.c_str();
        }
        return ConvertManager::kReasonSourceNoIndex;
    }
    m_nCount = static_cast<uint64_t>(nCount);
    if (m_item.m_pTap)
        m_item.m_pTap->SourceIndexed();
    if (ParserGetUndeliveredTracks(m_hParser, &m_nVideoLeft, &m_nAudioLeft) != 0)
        m_nVideoLeft = m_nAudioLeft = 0;
    return nullptr;
}

TaskSource::Step FrameSource::FeedNext(int& nError)
{
    nError = 0;
    // The output is open by the first frame: the tracks the reader gives no
    // frames of are told to it then.
    if (!m_bLeftOutNoted) {
        m_bLeftOutNoted = true;
        m_item.NoteUndeliveredStreams(m_nVideoLeft, m_nAudioLeft);
        m_item.NoteSourceInfo(m_info);
    }
    if (m_item.m_nPosition >= m_nCount || m_bReadFailed)
        return kEnd;
    IndexInfo index;
    FrameInfo frame;
    std::memset(&index, 0, sizeof index);
    std::memset(&frame, 0, sizeof frame);
    // An entry that cannot be read (its bytes lie past the end of a file cut
    // short) ends what can be fed.
    if (ParserGetFrameByIndex(m_hParser, static_cast<int>(m_item.m_nPosition), &index, &frame) !=
        0) {
        m_bReadFailed = true;
        return kEnd;
    }
    Kavro::Infra::setLastError(0);
    if (!m_item.InputFrame(frame))
        nError = Kavro::Infra::getLastError();
    else
        m_item.m_bAnyAccepted = true;
    ++m_item.m_nPosition;
    return kFed;
}

int FrameSource::Percent() const
{
    if (m_nCount == 0)
        return m_nWalkPercent * kWalkShare / 100;
    const int nBase = m_bWalked ? kWalkShare : 0;
    return nBase + static_cast<int>(m_item.m_nPosition * uint64_t(100 - nBase) / m_nCount);
}

bool FrameSource::FedWhole() const
{
    return !m_bReadFailed && m_nCount > 0 && m_item.m_nPosition >= m_nCount;
}

uint64_t FrameSource::PausedAtByte() const
{
    // The index comes from the whole file: all of it must be as it was.
    return m_nSize;
}
