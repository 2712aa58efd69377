#include "convertor/StreamToFile.h"

#include <cstring>
#include <new>

#include "Infra3/Error.h"
#include "convertor/FileComponentOps.h"
#include "convertor/StreamConvManager.h"
#include "convertor/StreamConvNames.h"
#include "convertor/StreamConvertorInit.h"

namespace Kavro {
namespace StreamConvertor {

Component::IUnknown* CStreamToFile::CFactory::create(const Infra::flex_string&,
                                                     const Infra::flex_string& dest)
{
    return new (std::nothrow) CStreamToFile(dest);
}

CStreamToFile::CStreamToFile(const Infra::flex_string& dest)
    : m_nHandle(0), m_nDestCode(FileDestCodeOf(dest)), m_nPreHeaderLen(0), m_nLastStatus(0),
      m_bSourceStopped(false)
{
}

CStreamToFile::~CStreamToFile()
{
    // No flush: finishing the output is the job of close.
    releaseHandle();
    m_properties.clear();
}

void CStreamToFile::releaseHandle()
{
    // A second open must not leave the first conversion (and its file) behind.
    if (m_nHandle != 0) {
        CStreamConvManager::Instance().Destroy(m_nHandle);
        m_nHandle = 0;
    }
}

Infra::CModuleVersion CStreamToFile::getVersion()
{
    return StreamConvertorVersion();
}

bool CStreamToFile::openToCallback(const ConvertDataProc& dataProc)
{
    if (dataProc.type() == 0)
        return false;
    m_dataProc = dataProc;
    releaseHandle();
    m_bSourceStopped = false;
    int nResult = CStreamConvManager::Instance().CreateCallbackHandle(
        m_nDestCode, &CStreamToFile::onConvertData, this, &m_nHandle, uint32_t(m_nPreHeaderLen));
    if (nResult != SC_OK) {
        Infra::setLastError(nResult);
        return false;
    }
    attachStatus();
    return true;
}

void CStreamToFile::attachStatus()
{
    // A callback given before the open reaches the new conversion too.
    if (m_statusProc.type() != 0 && m_nHandle != 0)
        CStreamConvManager::Instance().SetStatusCallback(&CStreamToFile::onStatus, this, m_nHandle);
}

bool CStreamToFile::openToFile(const char* dstPath)
{
    if (!dstPath)
        return false;
    releaseHandle();
    m_bSourceStopped = false;
    int nResult = CStreamConvManager::Instance().CreateFileHandle(m_nDestCode, dstPath, &m_nHandle,
                                                                  uint32_t(m_nPreHeaderLen));
    if (nResult != SC_OK) {
        Infra::setLastError(nResult);
        return false;
    }
    attachStatus();
    return true;
}

bool CStreamToFile::input(uint8_t* data, int32_t length)
{
    if (!data || length <= 0 || m_nHandle == 0)
        return false;
    int nResult = CStreamConvManager::Instance().Input(m_nHandle, data, length);
    reportStatus();
    if (nResult == SC_OK)
        return true;
    Infra::setLastError(nResult);
    return false;
}

bool CStreamToFile::inputFrame(const StreamParser::FrameInfo* frame)
{
    if (!frame || m_nHandle == 0)
        return false;
    int nResult = CStreamConvManager::Instance().InputFrame(m_nHandle, frame);
    reportStatus();
    if (nResult == SC_OK)
        return true;
    Infra::setLastError(nResult);
    return false;
}

bool CStreamToFile::noteUndeliveredStreams(int nVideo, int nAudio)
{
    return m_nHandle != 0 &&
           CStreamConvManager::Instance().NoteUndeliveredStreams(m_nHandle, nVideo, nAudio) == SC_OK;
}

bool CStreamToFile::noteSourceInfo(const StreamParser::SourceInfo* info)
{
    if (m_nHandle == 0 || !info)
        return false;
    m_strReference = FileComponentOps::ReferenceOf(*info);
    return CStreamConvManager::Instance().NoteSourceInfo(m_nHandle, *info) == SC_OK;
}

bool CStreamToFile::getPropertyText(const char* name, char* text, int32_t capacity)
{
    return FileComponentOps::CopyPropertyText(name, m_strReference, text, capacity);
}

void CStreamToFile::reportStatus()
{
    if (m_statusProc.type() != 0 && m_nLastStatus != 0) {
        int nStatus = m_nLastStatus;
        m_nLastStatus = 0;
        m_statusProc(nStatus);
    }
}

bool CStreamToFile::close()
{
    if (m_nHandle == 0)
        return true;
    // An output that could not be finished (not written), or that holds no
    // frame, is a failure.
    int nResult = FileComponentOps::Finish(m_nHandle, m_properties, m_bSourceStopped);
    if (nResult == SC_OK)
        return true;
    Infra::setLastError(nResult);
    return false;
}

bool CStreamToFile::setOption(const char* name, int64_t value)
{
    // A conversion stopped mid-source: the parser's held bytes are the start
    // of a frame that never came whole, so close does not flush them out.
    if (name && std::strcmp(name, "stopped") == 0) {
        if (value != 0 && value != 1)
            return false;
        m_bSourceStopped = value == 1;
        return true;
    }
    if (name && std::strcmp(name, "dropped") == 0) {
        if (value != 1)
            return false;
        if (CSCContext* pContext =
                m_nHandle != 0 ? CStreamConvManager::Instance().GetContext(m_nHandle) : nullptr)
            pContext->m_file.drop();
        releaseHandle();
        return true;
    }
    return FileComponentOps::SetOption(m_nHandle, name, value, m_nPreHeaderLen);
}

bool CStreamToFile::getIndexBlock(Memory::TSharedPtr<IStreamConvertorData>& block,
                                  ConvertPropertyMap& info)
{
    return FileComponentOps::GetIndexBlock(m_nHandle, m_current, block, info);
}

bool CStreamToFile::setOptionData(const char* name, const uint8_t* data, int32_t length)
{
    return FileComponentOps::SetOptionData(m_nHandle, name, data, length);
}

bool CStreamToFile::getProperty(const char* name, int64_t& value)
{
    if (!name)
        return false;
    const bool bDevice = std::strcmp(name, "outputdevice") == 0;
    if (bDevice || std::strcmp(name, "outputinode") == 0) {
        CSCContext* pContext =
            m_nHandle != 0 ? CStreamConvManager::Instance().GetContext(m_nHandle) : nullptr;
        uint64_t nDevice = 0, nInode = 0;
        if (!pContext || !pContext->m_file.identity(nDevice, nInode))
            return false;
        value = int64_t(bDevice ? nDevice : nInode);
        return true;
    }
    // While converting, the counts are those of the moment.
    if (m_nHandle != 0 && FileComponentOps::IsCountName(name))
        FileComponentOps::KeepCounts(m_nHandle, m_properties);
    value = m_properties[Infra::flex_string(name)];
    return true;
}

bool CStreamToFile::setStatusCallback(const ConvertStatusProc& statusProc)
{
    if (statusProc.type() == 0)
        return false;
    m_statusProc = statusProc;
    attachStatus();
    return true;
}

void CStreamToFile::onConvertData(const uint8_t* pData, int nLength, int64_t nPosition,
                                  int64_t nOrigin, void* pUser)
{
    CStreamToFile* pThis = static_cast<CStreamToFile*>(pUser);
    if (pThis)
        FileComponentOps::CallDataProc(pThis->m_dataProc, pData, nLength, nPosition, nOrigin);
}

void CStreamToFile::onStatus(int nStatus, void* pUser)
{
    if (CStreamToFile* pThis = static_cast<CStreamToFile*>(pUser))
        pThis->m_nLastStatus = nStatus;
}

} // namespace StreamConvertor
} // namespace Kavro
