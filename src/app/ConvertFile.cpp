#include "app/ConvertFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Component/ComponentFactory.h"
#include "app/AppUtils.h"
#include "app/ConvertManager.h"
#include "convertor/IStreamToFile.h"
#include "convertor/IStreamToStream.h"
#include "platform/Platform.h"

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

} // namespace

ConvertFile::ConvertFile(const char* szSourcePath, const char* szSourceName,
                         const char* szOutputPath, const char* szFormat)
    : m_nState(kWaiting), m_nPosition(0), m_bWorkerActive(false), m_bOutputCreated(false),
      m_bFileOpened(false), m_bAnyAccepted(false), m_nShownState(-1), m_nShownPercent(0)
{
    CopyStringA(m_szSourcePath, sizeof m_szSourcePath, szSourcePath ? szSourcePath : "");
    CopyStringA(m_szSourceName, sizeof m_szSourceName, szSourceName ? szSourceName : "");
    CopyStringA(m_szOutputPath, sizeof m_szOutputPath, szOutputPath ? szOutputPath : "");
    CopyStringA(m_szFormat, sizeof m_szFormat, szFormat ? szFormat : "");
    const char* szDest = std::strncmp(m_szFormat, "mp4", 3) == 0 ? "MP464" : m_szFormat;
    m_pStreamToStream = CreateComponent<IStreamToStream>("UNKNOWN", szDest);
    m_pStreamToFile = CreateComponent<IStreamToFile>("UNKNOWN", szDest);
}

ConvertFile::~ConvertFile()
{
    CloseOutput();
}

void ConvertFile::CloseOutput()
{
    // Only a paused task still holds its output open: it ends as far as the
    // source was fed, on the last whole frame.
    if (m_pStreamToFile && m_bFileOpened) {
        m_pStreamToFile->setOption("stopped", 1);
        m_pStreamToFile->close();
        m_bFileOpened = false;
    }
    // A paused stream format: what its writer still holds goes to the end
    // of the file the task made, and nowhere else.
    if (m_pStreamToStream && m_bStreamPaused && m_bOutputCreated) {
        m_bStreamPaused = false;
        bool bReplaced = false;
        if (FILE* pOut = ReopenOutput(false, bReplaced)) {
            m_pStreamToStream->setOption("stopped", 1);
            m_pStreamToStream->flush();
            WritePackets(pOut);
            std::fclose(pOut);
        } else if (bReplaced) {
            m_bOutputCreated = false;
            m_strReason = ConvertManager::kReasonOutputReplaced;
            SetState(kFailed);
        }
    }
}

FILE* ConvertFile::ReopenOutput(bool bEmpty, bool& bReplaced)
{
    bReplaced = false;
    int fd = Kavro::Platform::openSameFileToAppend(m_szOutputPath, uint64_t(m_nOutputDev),
                                                   uint64_t(m_nOutputIno));
    if (fd < 0) {
        bReplaced = errno == ESTALE || errno == ENOENT || errno == ENOTDIR;
        return nullptr;
    }
    FILE* pOut = (!bEmpty || ::ftruncate(fd, 0) == 0) ? ::fdopen(fd, "ab") : nullptr;
    if (!pOut)
        ::close(fd);
    return pOut;
}

bool ConvertFile::WritePackets(FILE* pOut)
{
    bool bOk = true;
    Kavro::Memory::TSharedPtr<Kavro::StreamConvertor::IStreamConvertorData> packet;
    while (m_pStreamToStream && m_pStreamToStream->getPacket(packet)) {
        Kavro::StreamConvertor::IStreamConvertorData* pData = packet.get();
        if (!pData || !bOk)
            continue; // drain what is left after a failure
        int nSize = pData->getSize();
        if (nSize <= 0 || !pData->getData())
            continue;
        if (std::fwrite(pData->getData(), 1, static_cast<size_t>(nSize), pOut) !=
                static_cast<size_t>(nSize) ||
            std::fflush(pOut) != 0)
            bOk = false;
    }
    return bOk;
}

bool ConvertFile::IsStreamFormat() const
{
    return std::strncmp(m_szFormat, "ps", 2) == 0 || std::strncmp(m_szFormat, "ts", 2) == 0 ||
           std::strncmp(m_szFormat, "jqv", 3) == 0;
}
