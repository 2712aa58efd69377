#include "convertor/StreamToStream.h"

#include <cstring>
#include <new>

#include "Infra3/Error.h"
#include "convertor/FileComponentOps.h"
#include "convertor/StreamConvManager.h"
#include "convertor/StreamConvNames.h"
#include "convertor/StreamConvertorInit.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
const char kKeyOption[] = "encryptkey_aes";
const int kKeyTypeAes = 1;

bool Hand(Memory::TSharedPtr<IStreamConvertorData>& packet, uint8_t* pData, int32_t nLength)
{
    CStreamConvertorDataImpl* pImpl = new (std::nothrow) CStreamConvertorDataImpl(pData, nLength);
    if (!pImpl)
        return false;
    packet.reset(pImpl);
    return packet.get() != nullptr;
}
} // namespace

Component::IUnknown* CStreamToStream::CFactory::create(const Infra::flex_string& source,
                                                       const Infra::flex_string& dest)
{
    return new (std::nothrow) CStreamToStream(source, dest);
}

CStreamToStream::CStreamToStream(const Infra::flex_string& source, const Infra::flex_string& dest)
    : m_nHandle(0), m_pContext(nullptr), m_nSourceCode(0), m_nDestCode(StreamDestCodeOf(dest))
{
    if (componentPath()) {
        CSCComponentPath::CreateComponentHandle(m_nDestCode, &m_pContext);
        return;
    }
    m_nSourceCode = StreamSourceCodeOf(source);
    // A refusal leaves no handle: every later conversion call then fails.
    int nHandle = 0;
    if (CStreamConvManager::Instance().CreateStreamHandle(
            m_nSourceCode, m_nDestCode, &CStreamToStream::onStreamData, this, &nHandle) == SC_OK)
        m_nHandle = nHandle;
    // The packers write their blocks straight into the output buffer.
    if (m_nHandle != 0 && m_nDestCode != SC_TYPE_RTP)
        CStreamConvManager::Instance().SetStreamRoom(m_nHandle, &CStreamToStream::onStreamRoom);
}

CStreamToStream::~CStreamToStream()
{
    m_behind.Stop();
    if (m_pContext) {
        CSCComponentPath::ReleaseComponentHandle(m_pContext);
        m_pContext = nullptr;
    }
    if (m_nHandle != 0) {
        CStreamConvManager::Instance().Destroy(m_nHandle);
        m_nHandle = 0;
    }
    m_packetQueue.clear();
    m_packetCopies.freeAll();
}

Infra::CModuleVersion CStreamToStream::getVersion()
{
    return StreamConvertorVersion();
}

bool CStreamToStream::componentPath() const
{
    return m_nDestCode == SC_TYPE_TS_NEW || m_nDestCode == SC_TYPE_PS_NEW;
}

bool CStreamToStream::input(uint8_t* data, int32_t length)
{
    if (!data || length <= 0 || m_nHandle == 0 || componentPath())
        return false;
    beginCall();
    int nResult = CStreamConvManager::Instance().Input(m_nHandle, data, length);
    if (nResult == SC_OK)
        return endCall(true);
    Infra::setLastError(nResult);
    return endCall(false);
}

bool CStreamToStream::inputFrame(const StreamParser::FrameInfo* frame)
{
    if (!frame || m_nHandle == 0 || componentPath())
        return false;
    beginCall();
    int nResult = CStreamConvManager::Instance().InputFrame(m_nHandle, frame);
    if (nResult == SC_OK)
        return endCall(true);
    Infra::setLastError(nResult);
    return endCall(false);
}

bool CStreamToStream::noteUndeliveredStreams(int nVideo, int nAudio)
{
    return m_nHandle != 0 &&
           CStreamConvManager::Instance().NoteUndeliveredStreams(m_nHandle, nVideo, nAudio) == SC_OK;
}

bool CStreamToStream::noteSourceInfo(const StreamParser::SourceInfo* info)
{
    if (m_nHandle == 0 || !info)
        return false;
    m_strReference = FileComponentOps::ReferenceOf(*info);
    return CStreamConvManager::Instance().NoteSourceInfo(m_nHandle, *info) == SC_OK;
}

bool CStreamToStream::getPropertyText(const char* name, char* text, int32_t capacity)
{
    return FileComponentOps::CopyPropertyText(name, m_strReference, text, capacity);
}

void CStreamToStream::beginCall()
{
    m_bWriterFailed = m_bLateFailure;
    m_bLateFailure = false;
}

bool CStreamToStream::endCall(bool bOk)
{
    if (!m_bWriterFailed)
        return bOk;
    m_bWriterFailed = false;
    Infra::setLastError(SC_ERR_WRITE);
    return false;
}

bool CStreamToStream::setWriter(const ConvertWriteProc& writer)
{
    if (componentPath() || m_nDestCode == SC_TYPE_RTP)
        return ComponentNotSupported();
    // Every piece goes to the writer it was handed for.
    if (!m_behind.Stop())
        m_bLateFailure = true;
    m_writer = writer;
    return true;
}

bool CStreamToStream::flush()
{
    if (m_nHandle == 0 || componentPath())
        return false;
    beginCall();
    int nResult = CStreamConvManager::Instance().Flush(m_nHandle, m_bSourceStopped);
    // Every piece handed on has reached the writer.
    if (!m_behind.Wait())
        m_bWriterFailed = true;
    if (nResult == SC_OK)
        return endCall(true);
    Infra::setLastError(nResult);
    return endCall(false);
}

void CStreamToStream::onStreamData(const uint8_t* pData, int nLength, void* pUser)
{
    CStreamToStream* pThis = static_cast<CStreamToStream*>(pUser);
    if (!pThis || !pData || nLength <= 0)
        return;
    if (pThis->m_nDestCode == SC_TYPE_RTP) {
        uint8_t* pCopy = pThis->m_packetCopies.copyAndKeep(pData, nLength);
        if (pCopy)
            pThis->m_packetQueue.emplace_back(pCopy, nLength);
        return;
    }
    pThis->m_outBuffer.append(pData, nLength);
    pThis->m_current.setData(pThis->m_outBuffer.getData(), pThis->m_outBuffer.getLength());
    if (pThis->m_writer.type() == 0 || pThis->m_outBuffer.getLength() < kHandOnBytes)
        return;
    // Written on the writer's thread while the conversion goes on; once the
    // output is broken the rest of the call's output goes nowhere.
    if (!pThis->m_bWriterFailed && !pThis->m_behind.Hand(pThis->m_outBuffer, pThis->m_writer))
        pThis->m_bWriterFailed = true;
    pThis->m_outBuffer.clear();
}

uint8_t* CStreamToStream::onStreamRoom(int nNeed, int* pnRoom, void* pUser)
{
    CStreamToStream* pThis = static_cast<CStreamToStream*>(pUser);
    if (!pThis || pThis->m_nDestCode == SC_TYPE_RTP)
        return nullptr;
    return pThis->m_outBuffer.room(nNeed, pnRoom);
}

bool CStreamToStream::getPacket(Memory::TSharedPtr<IStreamConvertorData>& packet)
{
    if (componentPath())
        return false;
    if (m_nDestCode == SC_TYPE_RTP) {
        if (m_packetQueue.empty()) {
            m_packetCopies.freeAll();
            return false;
        }
        std::pair<uint8_t*, int32_t> entry = m_packetQueue.front();
        if (!Hand(packet, entry.first, entry.second))
            return false;
        m_packetQueue.pop_front();
        m_current.setData(entry.first, entry.second);
        return true;
    }
    // What went to the writer comes first.
    if (!m_behind.Wait())
        m_bLateFailure = true;
    if (m_outBuffer.getLength() <= 0)
        return false;
    if (!Hand(packet, m_outBuffer.getData(), m_outBuffer.getLength()))
        return false;
    m_outBuffer.clear();
    return true;
}

bool CStreamToStream::setOption(const char* name, int64_t value)
{
    if (!name || componentPath())
        return false;
    // A conversion stopped mid-source: the parser's held bytes are the start
    // of a frame that never came whole, so a flush does not send them out.
    if (std::strcmp(name, "stopped") == 0) {
        if (value != 0 && value != 1)
            return false;
        m_bSourceStopped = value == 1;
        return true;
    }
    return CStreamConvManager::Instance().SetOption(m_nHandle, name, value) == SC_OK;
}

bool CStreamToStream::setOptionData(const char* name, const uint8_t* data, int32_t length)
{
    if (!name || !data || componentPath())
        return false;
    CStreamConvManager& manager = CStreamConvManager::Instance();
    if (strcmp(name, kKeyOption) == 0)
        return manager.SetDecryptKey(m_nHandle, kKeyTypeAes, data, length) == SC_OK;
    return manager.SetOptionData(m_nHandle, name, data, length) == SC_OK;
}

bool CStreamToStream::getOption(const char* name, int64_t& value)
{
    if (!name || componentPath())
        return false;
    // The frame counts of the conversion ("videoframes", "audioframes",
    // "audioms": milliseconds of sound, "leftout": streams of which no frame
    // reached the output, 1 video, 2 audio; "othervideotracks",
    // "otheraudiotracks": tracks beyond the one of a kind), the source's
    // video codec ("videocodec"), the pictures' turn and mirror the format
    // has no place for ("turnlost", "mirrorlost") and a rate change it moved
    // the pictures before for ("ratechanged").
    if (m_nHandle != 0 &&
        (strcmp(name, "videoframes") == 0 || strcmp(name, "audioframes") == 0 ||
         strcmp(name, "audioms") == 0 || strcmp(name, "leftout") == 0 ||
         strcmp(name, "othervideotracks") == 0 || strcmp(name, "otheraudiotracks") == 0 ||
         strcmp(name, "videocodec") == 0 || strcmp(name, "turnlost") == 0 ||
         strcmp(name, "mirrorlost") == 0 || strcmp(name, "ratechanged") == 0 ||
         strcmp(name, "recovered") == 0 || strcmp(name, "recoverymissing") == 0 ||
         strcmp(name, "recoverytaken") == 0)) {
        value = CStreamConvManager::Instance().GetProperty(m_nHandle, name);
        return true;
    }
    return CStreamConvManager::Instance().GetOption(m_nHandle, name, &value) == SC_OK;
}

bool CStreamToStream::getOptionData(const char* name, uint8_t* data, int32_t* length)
{
    if (!name || !data || !length || *length == 0 || componentPath())
        return false;
    int nLength = *length;
    bool bOk =
        CStreamConvManager::Instance().GetOptionData(m_nHandle, name, data, &nLength) == SC_OK;
    *length = nLength;
    return bOk;
}

bool CStreamToStream::feedData(uint8_t* data, int32_t length)
{
    if (!data || length <= 0 || !componentPath())
        return false;
    return CSCComponentPath::FeedData(m_pContext, data, length) == SC_OK;
}

bool CStreamToStream::getFrameInfo(Memory::CPacket& packet)
{
    if (!componentPath())
        return false;
    return CSCComponentPath::GetFrameInfo(m_pContext, packet) == SC_OK;
}

} // namespace StreamConvertor
} // namespace Kavro
