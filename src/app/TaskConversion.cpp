#include "app/TaskConversion.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <string>

#include "Infra3/Error.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "app/BlockSource.h"
#include "app/CarriageReason.h"
#include "app/ConvertFile.h"
#include "app/ConvertManager.h"
#include "app/FrameSource.h"
#include "app/RecoveryReason.h"
#include "app/TaskTap.h"
#include "convertor/IStreamToFile.h"
#include "convertor/IStreamToStream.h"
#include "convertor/StreamConvManager.h"
#include "convertor/WholeFileSource.h"

using namespace Kavro::StreamConvertor;

namespace {

bool FileHasBytes(const char* szPath)
{
    struct stat st;
    return ::stat(szPath, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The reason for a convertor answer of false, by its last error.
const char* ConvertorReason(int nError)
{
    switch (nError) {
    case SC_ERR_WRITE:
        return ConvertManager::kReasonOutputWrite;
    case SC_ERR_NO_FRAME:
    case SC_ERR_VIDEO_NOT_CARRIED: // the carriage reason names the codec
        return ConvertManager::kReasonNoFrame;
    case SC_ERR_UNSUPPORTED_SOURCE:
        return ConvertManager::kReasonUnsupportedSource;
    case SC_ERR_STREAM_CHANGE:
        return ConvertManager::kReasonStreamChange;
    case SC_ERR_SOURCE_NO_PARAMETER_SETS:
        return kReasonNoParameterSets;
    default:
        return ConvertManager::kReasonConvertor;
    }
}

} // namespace

TaskConversion::TaskConversion(ConvertManager& manager, const std::shared_ptr<ConvertFile>& pItem,
                               std::function<void(ConvertFile&)> hook)
    : m_manager(manager), m_pShared(pItem), m_item(*pItem), m_files(pItem->m_files),
      m_hook(std::move(hook)), m_bResume(pItem->m_nPosition > 0),
      m_bStream(pItem->IsStreamFormat())
{
}

TaskConversion::~TaskConversion()
{
    CloseFiles();
}

void TaskConversion::CloseFiles()
{
    if (m_pOut)
        std::fclose(m_pOut);
    if (m_pSource)
        std::fclose(m_pSource);
    m_pOut = nullptr;
    m_pSource = nullptr;
}

int TaskConversion::Run()
{
    m_item.m_strReason.clear();
    int nEnd = OpenSource();
    if (nEnd == kGoOn) {
        MakeReader();
        // The walk of a whole file tells its progress, and a hook may hold
        // the run there as after each piece fed.
        const char* szReason = m_pReader->Start([this] {
            PostProgress();
            if (m_hook)
                m_hook(m_item);
        });
        if (szReason)
            nEnd = Fail(szReason);
    }
    // A pause while the source got ready: no output is made for it now.
    if (nEnd == kGoOn && m_item.GetState() == ConvertFile::kConverting)
        nEnd = OpenOutput();
    if (nEnd != kGoOn)
        return nEnd;
    ConvertFile::HandOn handOn(m_item, m_bStream ? m_pOut : nullptr);
    m_waitForWrites = [&handOn] { handOn.Drain(); };
    nEnd = FeedSource();
    // What the writer thread still holds reaches the output before the
    // task looks at it (its ends close and remove the output).
    handOn.Drain();
    m_waitForWrites = nullptr;
    if (nEnd != kGoOn)
        return nEnd;
    const bool bFedWhole = m_pReader->FedWhole();
    // Where a pause leaves it, for the check at the resume.
    m_files.NoteSourcePaused(fileno(m_pSource), m_pReader->PausedAtByte());
    std::fclose(m_pSource);
    m_pSource = nullptr;
    if (m_item.GetState() != ConvertFile::kConverting) {
        if (m_pReader->KeptThroughPause())
            m_item.m_pKeptSource = std::move(m_pReader);
        return EndPaused();
    }
    return Finish(bFedWhole);
}

int TaskConversion::OpenSource()
{
    // Only a regular file: opening a pipe would wait for a writer forever.
    struct stat stSource;
    int nSourceError = 0;
    if (::stat(m_item.m_szSourcePath, &stSource) != 0)
        nSourceError = errno;
    else if (!S_ISREG(stSource.st_mode))
        nSourceError = ESTALE;
    else if (!(m_pSource = std::fopen(m_item.m_szSourcePath, "rb")))
        nSourceError = errno;
    // Read in whole blocks straight into the reader's buffer: the stream's
    // own buffer would copy every block's tail once more.
    if (nSourceError == 0)
        std::setvbuf(m_pSource, nullptr, _IONBF, 0);
    if (nSourceError != 0) {
        if (m_bResume && m_files.WhySourceMissing(m_item.m_szSourcePath, nSourceError) ==
                             TaskFiles::kUnreachable)
            return KeepPaused(ConvertManager::kReasonSourceUnreadable);
        return Fail(ConvertManager::kReasonSourceUnreadable);
    }
    if (!m_item.MakeComponents())
        return Fail(ConvertManager::kReasonSourceUnreadable);
    int nEnd = CheckSourceIdentity();
    if (nEnd != kGoOn)
        return nEnd;
    if (fseeko(m_pSource, 0, SEEK_END) != 0)
        return Fail(ConvertManager::kReasonSourceUnreadable);
    off_t nSize = ftello(m_pSource);
    m_nSourceSize = nSize > 0 ? static_cast<uint64_t>(nSize) : 0;
    if (m_nSourceSize == 0)
        return Fail(ConvertManager::kReasonSourceEmpty);
    return kGoOn;
}

int TaskConversion::CheckSourceIdentity()
{
    // A conversion goes on only in the source it began with: another file
    // put under the name, or the same one changed, would be read on from
    // where the task stopped and spliced into the output.
    if (!m_bResume) {
        if (!m_files.NoteSource(fileno(m_pSource), m_item.m_szSourcePath))
            return Fail(ConvertManager::kReasonSourceUnreadable);
        return kGoOn;
    }
    switch (m_files.CheckSource(fileno(m_pSource))) {
    case TaskFiles::kSame:
        return kGoOn;
    case TaskFiles::kUnreachable:
        return KeepPaused(ConvertManager::kReasonSourceUnreadable);
    default:
        return Fail(ConvertManager::kReasonSourceChanged);
    }
}

void TaskConversion::MakeReader()
{
    if (m_item.m_nSourceKind == ConvertFile::kSourceUnknown)
        m_item.m_nSourceKind = WholeFileSourceType(m_item.m_szSourcePath) != 0
                                   ? ConvertFile::kSourceFrames
                                   : ConvertFile::kSourceBlocks;
    if (m_item.m_pKeptSource)
        m_pReader = std::move(m_item.m_pKeptSource);
    else if (m_item.m_nSourceKind == ConvertFile::kSourceFrames)
        m_pReader.reset(new FrameSource(m_item, m_nSourceSize));
    else
        m_pReader.reset(new BlockSource(m_item, m_pSource, m_nSourceSize));
}

int TaskConversion::OpenOutput()
{
    int nEnd = m_bStream ? OpenStreamOutput() : OpenFileComponent();
    if (nEnd == kGoOn)
        m_item.m_bStreamPaused = false;
    return nEnd;
}

int TaskConversion::OpenStreamOutput()
{
    // A task that has made its output goes on only in that file: a name that
    // now holds another file (or nothing) is left as it is. A resume appends.
    TaskFiles::Found found = TaskFiles::kSame;
    m_pOut = m_files.HasOutput() ? m_files.ReopenOutput(m_item.m_nPosition == 0, found)
                                 : CreateOutput();
    if (!m_pOut && m_bResume && found == TaskFiles::kUnreachable)
        return KeepPaused(ConvertManager::kReasonOutputUnreadable);
    if (!m_pOut)
        return found == TaskFiles::kOther ? FailReplaced()
                                          : Fail(ConvertManager::kReasonOutputNotCreated);
    // Made, emptied or rebuilt: the output is made from its first byte.
    if (m_item.m_nPosition == 0 && m_item.m_pTap)
        m_item.m_pTap->OutputStarted();
    return kGoOn;
}

FILE* TaskConversion::CreateOutput()
{
    // Another program, or another batch into the same folder, may have taken
    // the name since the task was named: the task takes the next free one,
    // as its naming would have.
    const int kMaxRenames = 1000;
    for (int nTry = 0; nTry < kMaxRenames; ++nTry) {
        if (FILE* pOut = m_files.CreateOutput()) {
            TaskFiles::KeptOutput made;
            if (m_item.m_pTap && m_files.GetKeptOutput(made))
                m_item.m_pTap->OutputMade(m_item.m_szOutputPath, made);
            return pOut;
        }
        if (errno != EEXIST || m_bResume || !m_manager.TakeNextOutputName(m_item))
            return nullptr;
    }
    return nullptr;
}

int TaskConversion::OpenFileComponent()
{
    if (m_item.m_bFileOpened) {
        // A resume: the component kept its descriptor through the pause.
        switch (m_files.CheckHeldOutput()) {
        case TaskFiles::kSame:
            return kGoOn;
        case TaskFiles::kUnreachable:
            return KeepPaused(ConvertManager::kReasonOutputUnreadable);
        default:
            return FailReplaced();
        }
    }
    TaskFiles::Found found = TaskFiles::kSame;
    bool bOpened = false;
    FILE* pMade = nullptr;
    if (m_item.m_pStreamToFile) {
        pMade = m_files.HasOutput() ? m_files.ReopenOutput(true, found) : CreateOutput();
        if (pMade) {
            // Kept open while the component opens the name: where a file
            // system makes inode numbers up, a file no one holds open may
            // come back under another number.
            bOpened = m_item.m_pStreamToFile->openToFile(m_item.m_szOutputPath);
        } else if (m_bResume && found == TaskFiles::kUnreachable) {
            return KeepPaused(ConvertManager::kReasonOutputUnreadable);
        }
    }
    if (pMade)
        std::fclose(pMade);
    if (!bOpened)
        return found == TaskFiles::kOther ? FailReplaced()
                                          : Fail(ConvertManager::kReasonOutputNotCreated);
    m_item.m_bFileOpened = true;
    // The component opens by name: it must hold the very file made here.
    int64_t nDevice = 0, nInode = 0;
    if (!m_item.m_pStreamToFile->getProperty("outputdevice", nDevice) ||
        !m_item.m_pStreamToFile->getProperty("outputinode", nInode))
        m_files.NoteHeld();
    else if (!m_files.NoteHeld(uint64_t(nDevice), uint64_t(nInode)))
        return FailReplaced();
    return kGoOn;
}

int TaskConversion::FeedSource()
{
    while (m_item.GetState() == ConvertFile::kConverting) {
        int nError = 0;
        if (m_pReader->FeedNext(nError) == TaskSource::kEnd)
            break;
        // A source the convertor cannot read ends the task at once, and a
        // broken output cannot be mended by more input.
        // Stream output goes on through the hand-on writer in large pieces
        // (a write failure comes back as SC_ERR_WRITE); what it still
        // holds is written at the pause or the finish.
        if (nError == SC_ERR_UNSUPPORTED_SOURCE || nError == SC_ERR_WRITE) {
            m_waitForWrites();
            return Fail(ConvertorReason(nError));
        }
        PostProgress();
        if (m_hook)
            m_hook(m_item);
    }
    return kGoOn;
}

void TaskConversion::PostProgress()
{
    int nPercent = m_pReader->Percent();
    if (nPercent == m_nLastPercent)
        return;
    m_nLastPercent = nPercent;
    // 100 is shown only once the output has passed the end check.
    m_manager.PostPos(m_pShared, nPercent >= 100 ? 99 : nPercent);
}

int TaskConversion::EndPaused()
{
    // Paused or started again: the output stays as far as it was made.
    if (m_pOut) {
        if (m_bStream)
            m_item.WritePackets(m_pOut);
        m_files.NoteWritten(m_pOut);
        std::fclose(m_pOut);
        m_pOut = nullptr;
    }
    m_item.m_bStreamPaused = m_bStream;
    return m_item.GetState();
}

const char* TaskConversion::FinishStreamOutput(int64_t& nLeftOut, int64_t& nVideoCodec)
{
    const char* szReason = nullptr;
    // The frames the parser still holds go out too.
    Kavro::Infra::setLastError(0);
    if (!m_item.m_pStreamToStream->flush()) {
        int nError = Kavro::Infra::getLastError();
        if (nError == SC_ERR_WRITE || nError == SC_ERR_NO_FRAME ||
            nError == SC_ERR_UNSUPPORTED_SOURCE || nError == SC_ERR_STREAM_CHANGE)
            szReason = ConvertorReason(nError);
    }
    if (!m_item.WritePackets(m_pOut) && !szReason)
        szReason = ConvertManager::kReasonOutputWrite;
    if (!m_files.EndOutput(m_pOut) && !szReason)
        szReason = ConvertManager::kReasonOutputWrite;
    // All it holds is the task's own: a failure found below removes it.
    m_files.NoteWritten(m_pOut);
    if (std::fclose(m_pOut) != 0 && !szReason)
        szReason = ConvertManager::kReasonOutputWrite;
    m_pOut = nullptr;
    if (!m_item.m_pStreamToStream->getOption("leftout", nLeftOut))
        nLeftOut = 0;
    if (!m_item.m_pStreamToStream->getOption("videocodec", nVideoCodec))
        nVideoCodec = 0;
    if (!m_item.m_pStreamToStream->getOption("videoframes", m_item.m_nVideoFrames))
        m_item.m_nVideoFrames = 0;
    if (!m_item.m_pStreamToStream->getOption("audioframes", m_item.m_nAudioFrames))
        m_item.m_nAudioFrames = 0;
    if (!m_item.m_pStreamToStream->getOption("audioms", m_item.m_nAudioMs))
        m_item.m_nAudioMs = 0;
    return szReason;
}

const char* TaskConversion::FinishFileOutput(int64_t& nLeftOut, int64_t& nVideoCodec)
{
    if (!m_item.m_bFileOpened)
        return nullptr;
    const char* szReason = nullptr;
    m_item.m_bFileOpened = false;
    Kavro::Infra::setLastError(0);
    if (!m_item.m_pStreamToFile->close())
        szReason = ConvertorReason(Kavro::Infra::getLastError());
    m_files.NoteHeldClosed();
    if (!m_item.m_pStreamToFile->getProperty("leftout", nLeftOut))
        nLeftOut = 0;
    if (!m_item.m_pStreamToFile->getProperty("videocodec", nVideoCodec))
        nVideoCodec = 0;
    if (!m_item.m_pStreamToFile->getProperty("videoframes", m_item.m_nVideoFrames))
        m_item.m_nVideoFrames = 0;
    if (!m_item.m_pStreamToFile->getProperty("audioframes", m_item.m_nAudioFrames))
        m_item.m_nAudioFrames = 0;
    if (!m_item.m_pStreamToFile->getProperty("audioms", m_item.m_nAudioMs))
        m_item.m_nAudioMs = 0;
    return szReason;
}

int64_t TaskConversion::OutputCount(const char* szName) const
{
    int64_t nValue = 0;
    const bool bRead = m_bStream ? m_item.m_pStreamToStream->getOption(szName, nValue)
                                 : m_item.m_pStreamToFile->getProperty(szName, nValue);
    return bRead ? nValue : 0;
}

RecoveryFacts TaskConversion::Recovery() const
{
    RecoveryFacts facts;
    facts.bRecovered = OutputCount("recovered") != 0;
    facts.nMissing = uint32_t(OutputCount("recoverymissing"));
    facts.nTaken = uint32_t(OutputCount("recoverytaken"));
    facts.strChosen = m_item.m_szReferencePath;
    char szReference[sizeof(Kavro::StreamParser::SourceInfo::szReference)] = {};
    const bool bText = m_bStream
                           ? m_item.m_pStreamToStream->getPropertyText("reference", szReference,
                                                                       int32_t(sizeof szReference))
                           : m_item.m_pStreamToFile->getPropertyText("reference", szReference,
                                                                     int32_t(sizeof szReference));
    if (bText)
        facts.strReference = szReference;
    return facts;
}

int TaskConversion::Finish(bool bFedWhole)
{
    // Finished only in the task's own file, under its name.
    if (!m_files.NameHoldsOutput(m_pOut))
        return FailReplaced();
    int64_t nLeftOut = 0;
    int64_t nVideoCodec = 0;
    const char* szReason = m_bStream ? FinishStreamOutput(nLeftOut, nVideoCodec)
                                     : FinishFileOutput(nLeftOut, nVideoCodec);
    m_item.m_nLeftOut = nLeftOut;
    if (!szReason && !bFedWhole)
        szReason = ConvertManager::kReasonSourceShort;
    if (!szReason && (!m_item.m_bAnyAccepted || !FileHasBytes(m_item.m_szOutputPath)))
        szReason = ConvertManager::kReasonNoFrame;
    // Nothing written because the format cannot take what the source holds,
    // or none of the source's pictures written: the reason says what is
    // missing (and what to choose instead where another format takes it).
    std::string strCarriage;
    if (szReason == ConvertManager::kReasonNoFrame || (!szReason && (nLeftOut & 1)))
        strCarriage = CarriageReason(m_item.m_szFormat, nLeftOut, nVideoCodec);
    // The conversion has ended: its result stands even when a pause came meanwhile.
    if (!strCarriage.empty())
        return Fail(strCarriage.c_str());
    if (szReason)
        return Fail(szReason);
    // A recording cut before its index: what was recovered, and with what,
    // comes first; its sound left out for want of a configuration is said
    // there, not blamed on the format.
    const RecoveryFacts recovery = Recovery();
    m_item.m_strReason = RecoveryNotes(recovery, m_item.m_nVideoFrames, m_item.m_nAudioMs);
    if ((nLeftOut & 2) && !(recovery.nMissing & Kavro::StreamParser::RECOVERY_MISSING_SOUND_CONFIG))
        m_item.m_strReason += (m_item.m_strReason.empty() ? "" : "\n") +
                              std::string((nLeftOut & 4) ? kReasonAudioCodingLeftOut
                                                         : ConvertManager::kWarnAudioLeftOut);
    // Tracks of a kind beyond the one converted, on a line of their own.
    if (nLeftOut & 24) {
        const std::string strOthers =
            OtherTracksReason(OutputCount("othervideotracks"), OutputCount("otheraudiotracks"));
        if (!strOthers.empty())
            m_item.m_strReason += (m_item.m_strReason.empty() ? "" : "\n") + strOthers;
    }
    // Pictures shown turned in the source, in a format with no place for it.
    if (const int64_t nTurnLost = OutputCount("turnlost"))
        m_item.m_strReason += (m_item.m_strReason.empty() ? "" : "\n") +
                              std::string(ConvertManager::kWarnTurnLost) + '\t' +
                              std::to_string(nTurnLost);
    if (OutputCount("mirrorlost") != 0)
        m_item.m_strReason += (m_item.m_strReason.empty() ? "" : "\n") +
                              std::string(ConvertManager::kWarnMirrorLost);
    if (OutputCount("ratechanged") != 0)
        m_item.m_strReason += (m_item.m_strReason.empty() ? "" : "\n") +
                              std::string(ConvertManager::kWarnRateChanged);
    m_item.SetState(ConvertFile::kFinished);
    m_manager.IncreaseCompleteCount(m_pShared);
    m_manager.PostPos(m_pShared, 100);
    return ConvertFile::kFinished;
}

int TaskConversion::Fail(const char* szReason)
{
    if (m_files.HasOutput())
        m_files.RemoveOutput(m_pOut);
    CloseFiles();
    if (m_item.m_bFileOpened) {
        m_item.m_bFileOpened = false;
        m_item.m_pStreamToFile->close();
    }
    m_item.m_strReason = szReason;
    m_item.SetState(ConvertFile::kFailed);
    return ConvertFile::kFailed;
}

int TaskConversion::FailReplaced()
{
    m_files.ForgetOutput();
    if (m_item.m_bFileOpened)
        m_item.DropFileComponent();
    return Fail(ConvertManager::kReasonOutputReplaced);
}

int TaskConversion::KeepPaused(const char* szReason)
{
    CloseFiles();
    // The source kept may sit on a file system that went away: the resume
    // reads it anew.
    m_item.m_pKeptSource.reset();
    m_item.m_strReason = szReason;
    m_item.SetState(ConvertFile::kPaused);
    return ConvertFile::kPaused;
}
