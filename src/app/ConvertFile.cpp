#include "app/ConvertFile.h"

#include <cstring>

#include "Component/ComponentFactory.h"
#include "app/AppUtils.h"
#include "app/ConvertManager.h"
#include "app/TaskSource.h"
#include "app/TaskTap.h"
#include "convertor/IStreamToFile.h"
#include "convertor/IStreamToStream.h"
#include "convertor/StreamConvManager.h"
#include "Infra3/Error.h"

using Kavro::Component::ClassID;
using Kavro::Component::IClient;
using Kavro::Component::ServerInfo;
using Kavro::Component::TComPtr;
using Kavro::StreamConvertor::IStreamToFile;
using Kavro::StreamConvertor::IStreamToStream;

namespace {

// The component of interface I for the two type names; empty when no factory
// is registered or it made nothing.
template <class I>
TComPtr<I> CreateComponent(const char* szSource, const char* szDest)
{
    IClient* pClient = nullptr;
    typename I::IFactory* pFactory =
        Kavro::Component::getComponentFactory<I>(ClassID::local, ServerInfo::local, &pClient);
    if (!pFactory)
        return TComPtr<I>();
    Kavro::Infra::flex_string source(szSource);
    Kavro::Infra::flex_string dest(szDest);
    return TComPtr<I>(pFactory->create(source, dest), pClient);
}

const char* DestName(const char* szFormat)
{
    return std::strncmp(szFormat, "mp4", 3) == 0 ? "MP464" : szFormat;
}

} // namespace

ConvertFile::ConvertFile(const char* szSourcePath, const char* szSourceName,
                         const char* szOutputPath, const char* szFormat)
    : m_nState(kWaiting), m_nPosition(0), m_bWorkerActive(false), m_files(nullptr),
      m_bFileOpened(false), m_bAnyAccepted(false), m_nShownState(-1), m_nShownPercent(0)
{
    CopyStringA(m_szSourcePath, sizeof m_szSourcePath, szSourcePath ? szSourcePath : "");
    CopyStringA(m_szSourceName, sizeof m_szSourceName, szSourceName ? szSourceName : "");
    CopyStringA(m_szOutputPath, sizeof m_szOutputPath, szOutputPath ? szOutputPath : "");
    CopyStringA(m_szFormat, sizeof m_szFormat, szFormat ? szFormat : "");
    m_szReferencePath[0] = '\0';
    m_files = TaskFiles(m_szOutputPath);
}

bool ConvertFile::MakeComponents()
{
    if (HoldsComponents())
        return true;
    if (IsStreamFormat())
        m_pStreamToStream = CreateComponent<IStreamToStream>("UNKNOWN", DestName(m_szFormat));
    else
        m_pStreamToFile = CreateComponent<IStreamToFile>("UNKNOWN", DestName(m_szFormat));
    return HoldsComponents();
}

ConvertFile::~ConvertFile()
{
    CloseOutput();
}

void ConvertFile::CloseOutput()
{
    // A walk held by the pause ends here, and its file is let go.
    m_pKeptSource.reset();
    // Only a paused task still holds its output open: it ends as far as the
    // source was fed, on the last whole frame, in the task's own file only.
    if (m_pStreamToFile && m_bFileOpened) {
        if (!m_files.NameHoldsOutput()) {
            DropFileComponent();
            m_files.ForgetOutput();
            m_strReason = ConvertManager::kReasonOutputReplaced;
            SetState(kFailed);
        } else {
            m_bFileOpened = false;
            m_pStreamToFile->setOption("stopped", 1);
            Kavro::Infra::setLastError(0);
            bool bClosed = m_pStreamToFile->close();
            int nError = bClosed ? 0 : Kavro::Infra::getLastError();
            m_files.NoteHeldClosed();
            // No frame reached it: an empty shell is not a converted file.
            if (nError == Kavro::StreamConvertor::SC_ERR_NO_FRAME ||
                nError == Kavro::StreamConvertor::SC_ERR_UNSUPPORTED_SOURCE)
                m_files.RemoveOutput();
        }
    }
    // A paused stream format: what its writer still holds goes to the end
    // of the file the task made, and nowhere else. A file still holding an
    // earlier run's bytes past those made again is that run's whole output,
    // which ended on a whole frame: it stays as it is.
    if (m_pStreamToStream && m_bStreamPaused && m_files.HasOutput() && !m_files.IsRebuilding()) {
        m_bStreamPaused = false;
        TaskFiles::Found found = TaskFiles::kSame;
        if (FILE* pOut = m_files.ReopenOutput(false, found)) {
            HandOn handOn(*this, pOut);
            m_pStreamToStream->setOption("stopped", 1);
            m_pStreamToStream->flush();
            WritePackets(pOut);
            m_files.NoteWritten(pOut);
            if (m_files.Written() == 0)
                m_files.RemoveOutput(pOut);
            std::fclose(pOut);
        } else if (found == TaskFiles::kOther) {
            m_files.ForgetOutput();
            m_strReason = ConvertManager::kReasonOutputReplaced;
            SetState(kFailed);
        }
    }
}

void ConvertFile::DropFileComponent()
{
    if (m_pStreamToFile)
        m_pStreamToFile->setOption("dropped", 1);
    m_bFileOpened = false;
}

namespace {

// Appends the piece to pOut and counts it; false when a write failed.
bool WritePiece(Kavro::StreamConvertor::IStreamConvertorData& piece, FILE* pOut, TaskFiles& files,
                TaskTap* pTap)
{
    int nSize = piece.getSize();
    if (nSize <= 0 || !piece.getData())
        return true;
    if (!files.Put(pOut, piece.getData(), static_cast<size_t>(nSize)))
        return false;
    if (pTap)
        pTap->OutputWritten(piece.getData(), size_t(nSize));
    return true;
}

} // namespace

bool ConvertFile::WritePackets(FILE* pOut)
{
    bool bOk = true;
    Kavro::Memory::TSharedPtr<Kavro::StreamConvertor::IStreamConvertorData> packet;
    while (m_pStreamToStream && m_pStreamToStream->getPacket(packet)) {
        Kavro::StreamConvertor::IStreamConvertorData* pData = packet.get();
        if (!pData || !bOk)
            continue; // drain what is left after a failure
        bOk = WritePiece(*pData, pOut, m_files, m_pTap.get());
    }
    return bOk;
}

ConvertFile::HandOn::HandOn(ConvertFile& item, FILE* pOut) : m_item(item), m_pOut(pOut)
{
    if (m_pOut && m_item.m_pStreamToStream)
        m_bSet = m_item.m_pStreamToStream->setWriter(
            Kavro::StreamConvertor::ConvertWriteProc(&HandOn::Write, this));
}

ConvertFile::HandOn::~HandOn()
{
    if (m_bSet && m_item.m_pStreamToStream)
        m_item.m_pStreamToStream->setWriter(Kavro::StreamConvertor::ConvertWriteProc());
}

void ConvertFile::HandOn::Drain()
{
    // Set again, the writer is waited for.
    if (m_bSet && m_item.m_pStreamToStream)
        m_item.m_pStreamToStream->setWriter(
            Kavro::StreamConvertor::ConvertWriteProc(&HandOn::Write, this));
}

bool ConvertFile::HandOn::Write(Kavro::StreamConvertor::IStreamConvertorData& piece)
{
    return WritePiece(piece, m_pOut, m_item.m_files, m_item.m_pTap.get());
}

void ConvertFile::ReleaseComponents()
{
    m_pKeptSource.reset();
    if (m_bFileOpened)
        DropFileComponent();
    m_bStreamPaused = false;
    m_pStreamToStream = TComPtr<IStreamToStream>();
    m_pStreamToFile = TComPtr<IStreamToFile>();
}

bool ConvertFile::Input(uint8_t* pData, int32_t nLength)
{
    if (IsStreamFormat())
        return m_pStreamToStream && m_pStreamToStream->input(pData, nLength);
    return m_pStreamToFile && m_pStreamToFile->input(pData, nLength);
}

bool ConvertFile::InputFrame(const Kavro::StreamParser::FrameInfo& frame)
{
    if (IsStreamFormat())
        return m_pStreamToStream && m_pStreamToStream->inputFrame(&frame);
    return m_pStreamToFile && m_pStreamToFile->inputFrame(&frame);
}

void ConvertFile::NoteUndeliveredStreams(int nVideo, int nAudio)
{
    if (nVideo <= 0 && nAudio <= 0)
        return;
    if (IsStreamFormat()) {
        if (m_pStreamToStream)
            m_pStreamToStream->noteUndeliveredStreams(nVideo, nAudio);
    } else if (m_pStreamToFile) {
        m_pStreamToFile->noteUndeliveredStreams(nVideo, nAudio);
    }
}

void ConvertFile::NoteSourceInfo(const Kavro::StreamParser::SourceInfo& info)
{
    if (IsStreamFormat()) {
        if (m_pStreamToStream)
            m_pStreamToStream->noteSourceInfo(&info);
    } else if (m_pStreamToFile) {
        m_pStreamToFile->noteSourceInfo(&info);
    }
}

bool ConvertFile::IsStreamFormat() const
{
    return std::strncmp(m_szFormat, "ps", 2) == 0 || std::strncmp(m_szFormat, "ts", 2) == 0 ||
           std::strncmp(m_szFormat, "jqv", 3) == 0;
}
