#include "convertor/FileToFile.h"

#include <chrono>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <vector>

#include "Infra3/Error.h"
#include "convertor/FileComponentOps.h"
#include "convertor/StreamConvManager.h"
#include "convertor/StreamConvNames.h"
#include "convertor/StreamConvertorInit.h"
#include "convertor/WholeFileSource.h"
#include "StreamAnalzyer/StreamParser.h"

namespace Kavro {
namespace StreamConvertor {

namespace {
const unsigned kOpenRead = 0x80; // read, close-on-exec
// How long the worker rests between rounds once the output is complete.
const unsigned kIdleMs = 10;
// The format's file writer; TS and PS, whose writers give a stream, write
// that stream into the file.
int32_t DestCodeOf(const Infra::flex_string& dest)
{
    const int32_t nFile = FileDestCodeOf(dest);
    if (nFile != SC_TYPE_NONE)
        return nFile;
    const int32_t nStream = StreamDestCodeOf(dest);
    return nStream == SC_TYPE_TS || nStream == SC_TYPE_PS ? nStream : int32_t(SC_TYPE_NONE);
}
// How often a worker waiting for the index looks whether it is to end.
const auto kIndexWaitStep = std::chrono::milliseconds(20);
} // namespace

Component::IUnknown* CFileToFile::CFactory::create(const Infra::flex_string&,
                                                   const Infra::flex_string& dest)
{
    return new (std::nothrow) CFileToFile(dest);
}

CFileToFile::CFileToFile(const Infra::flex_string& dest)
    : Infra::CThread("FileToFileThread", 64, 0, 0), m_nHandle(0), m_nDestCode(DestCodeOf(dest)),
      m_nSourceSize(0), m_nProgress(0), m_nLastStatus(0), m_nPreHeaderLen(0)
{
}

CFileToFile::~CFileToFile()
{
    // The worker uses this object's state: it ends before anything goes.
    endWorker();
    if (m_nHandle != 0) {
        CStreamConvManager::Instance().Destroy(m_nHandle);
        m_nHandle = 0;
    }
    {
        std::lock_guard<std::mutex> guard(m_propertyLock);
        m_properties.clear();
    }
    closeIndex();
    m_source.close();
}

Infra::CModuleVersion CFileToFile::getVersion()
{
    return StreamConvertorVersion();
}

void CFileToFile::endWorker()
{
    if (!isThreadOver())
        DestroyThread();
}

bool CFileToFile::openSource(const char* srcPath)
{
    // Opening again starts a new conversion: the worker and the earlier
    // handle go first, so that nothing reads the source or the handle while
    // they change.
    endWorker();
    if (m_nHandle != 0) {
        CStreamConvManager::Instance().Destroy(m_nHandle);
        m_nHandle = 0;
    }
    m_nProgress.store(0);
    m_bFinished.store(false);
    m_bWorkerDone.store(false);
    m_nResult.store(SC_OK);
    closeIndex();
    m_source.close();
    if (!m_source.open(srcPath, kOpenRead))
        return false;
    int64_t nLength = m_source.getLength();
    m_nSourceSize = nLength > 0 ? uint64_t(nLength) : 0;
    m_strSource = srcPath;
    {
        std::lock_guard<std::mutex> guard(m_propertyLock);
        m_strReferenceUsed.clear();
    }
    m_nWholeFileType = WholeFileSourceType(srcPath);
    return true;
}

void CFileToFile::closeIndex()
{
    // Destroying the handle ends its pass and waits for it: no index
    // callback comes after this.
    if (m_hIndex != 0)
        ParserDestroy(m_hIndex);
    m_hIndex = 0;
    std::lock_guard<std::mutex> guard(m_indexLock);
    m_bIndexed = false;
}

bool CFileToFile::openToCallback(const char* srcPath, const ConvertDataProc& dataProc)
{
    if (!srcPath || dataProc.type() == 0)
        return false;
    if (!openSource(srcPath))
        return false;
    m_dataProc = dataProc;
    return CStreamConvManager::Instance().CreateCallbackHandle(
               m_nDestCode, &CFileToFile::onConvertData, this, &m_nHandle,
               uint32_t(m_nPreHeaderLen)) == SC_OK;
}

bool CFileToFile::openToFile(const char* srcPath, const char* dstPath)
{
    if (!srcPath || !dstPath)
        return false;
    // The output is never the source, under whatever name (links included).
    struct stat source, dest;
    if (::stat(srcPath, &source) == 0 && ::stat(dstPath, &dest) == 0 &&
        source.st_dev == dest.st_dev && source.st_ino == dest.st_ino) {
        Infra::setLastError(SC_ERR_ARGUMENT);
        return false;
    }
    if (!openSource(srcPath))
        return false;
    int nResult = CStreamConvManager::Instance().CreateFileHandle(m_nDestCode, dstPath, &m_nHandle,
                                                                  uint32_t(m_nPreHeaderLen));
    if (nResult != SC_OK) {
        m_source.close();
        Infra::setLastError(nResult);
        return false;
    }
    return true;
}

bool CFileToFile::start(const ConvertStatusProc& statusProc)
{
    if (statusProc.type() != 0) {
        m_statusProc = statusProc;
        CStreamConvManager::Instance().SetStatusCallback(&CFileToFile::onStatus, this, m_nHandle);
    }
    CreateThread();
    return true;
}

bool CFileToFile::getProgress(int32_t& percent)
{
    percent = m_nProgress.load();
    // A run that failed says so here too, not only at stop.
    int nResult = m_nResult.load();
    if (nResult == SC_OK)
        return true;
    Infra::setLastError(nResult);
    return false;
}

int CFileToFile::finishOutput(bool bSourceStopped)
{
    m_bFinished.store(true);
    int nResult = CStreamConvManager::Instance().Flush(m_nHandle, bSourceStopped);
    keepCounts();
    return nResult;
}

void CFileToFile::keepCounts()
{
    ConvertPropertyMap counts;
    FileComponentOps::KeepCounts(m_nHandle, counts);
    std::lock_guard<std::mutex> guard(m_propertyLock);
    for (const auto& entry : counts)
        m_properties[entry.first] = entry.second;
}

void CFileToFile::failWith(int nCode)
{
    int nExpected = SC_OK;
    m_nResult.compare_exchange_strong(nExpected, nCode);
    if (!m_bFinished.load())
        finishOutput();
    m_bWorkerDone.store(true);
    if (m_statusProc.type() != 0)
        m_statusProc(nCode);
}

bool CFileToFile::stop()
{
    if (m_nHandle == 0)
        return false;
    endWorker();
    int nResult = m_nResult.load();
    // A worker that did not reach the end leaves what it converted unfinished;
    // the frame the parser still holds may be cut where the reading stopped.
    if (!m_bFinished.load()) {
        int nFlush = finishOutput(true);
        if (nResult == SC_OK)
            nResult = nFlush;
    }
    FileComponentOps::DropEmptyOutput(nResult, m_nHandle);
    CStreamConvManager::Instance().Destroy(m_nHandle);
    m_nHandle = 0;
    closeIndex();
    m_source.close();
    m_nResult.store(nResult);
    if (nResult != SC_OK) {
        Infra::setLastError(nResult);
        return false;
    }
    m_nProgress.store(100);
    return true;
}

void CFileToFile::threadProc()
{
    if (m_nHandle == 0)
        return;
    std::vector<uint8_t> buffer;
    if (m_nWholeFileType != 0)
        convertIndexedFrames();
    else
        buffer.resize(kBlockSize);
    while (looping()) {
        if (!m_source.isOpen())
            return;
        // Complete or failed: nothing is left to do; wait for stop.
        if (m_bWorkerDone.load()) {
            Infra::CThread::sleep(kIdleMs);
            continue;
        }
        convertBlocks(buffer);
    }
}

void CFileToFile::reportStatus()
{
    int nStatus = m_nLastStatus.exchange(0);
    if (m_statusProc.type() != 0 && nStatus != 0)
        m_statusProc(nStatus);
}

void CFileToFile::convertBlocks(std::vector<uint8_t>& buffer)
{
    CStreamConvManager& manager = CStreamConvManager::Instance();
    // Never asks for bytes past the end the source's size put: reaching the
    // end is no read failure.
    int64_t nAt = m_source.getPosition();
    uint64_t nLeft = nAt >= 0 && uint64_t(nAt) < m_nSourceSize ? m_nSourceSize - uint64_t(nAt) : 0;
    uint64_t nWant = nLeft < buffer.size() ? nLeft : buffer.size();
    uint64_t nRead = nWant > 0 ? m_source.read(buffer.data(), nWant) : 0;
    if (nRead > 0 && nRead <= nWant) {
        int nInput = manager.Input(m_nHandle, buffer.data(), int(nRead));
        // The output cannot be written, or the source never converts.
        if (nInput == SC_ERR_WRITE || nInput == SC_ERR_UNSUPPORTED_SOURCE) {
            failWith(nInput);
            return;
        }
        int64_t nPosition = m_source.getPosition();
        int32_t nPercent = 0;
        if (m_nSourceSize > 0 && nPosition > 0)
            nPercent = int32_t(uint64_t(nPosition) * 100 / m_nSourceSize);
        // 100 means the output is complete, which only the flush makes it.
        if (nPercent >= 100)
            nPercent = 99;
        m_nProgress.store(nPercent);
        reportStatus();
        return;
    }
    // The end comes only where the source's size put it: a source that
    // ends sooner was cut during the run or could not be read.
    int64_t nPosition = m_source.getPosition();
    if (nRead != 0 || nPosition < 0 || uint64_t(nPosition) < m_nSourceSize) {
        failWith(SC_ERR_ARGUMENT);
        return;
    }
    int nResult = finishOutput();
    if (nResult != SC_OK) {
        failWith(nResult);
        return;
    }
    m_nProgress.store(100);
    m_bWorkerDone.store(true);
}

int CFileToFile::onIndexed(void*, StreamParser::FrameInfo* pFrame, StreamParser::IndexInfo* pIndex,
                           int, void* pUser)
{
    CFileToFile* pThis = static_cast<CFileToFile*>(pUser);
    if (pThis && !pFrame && !pIndex) {
        std::lock_guard<std::mutex> guard(pThis->m_indexLock);
        pThis->m_bIndexed = true;
        pThis->m_indexDone.notify_all();
    }
    // Below 0: the pass need not read each frame's bytes for this caller,
    // which reads them back by entry.
    return -1;
}

bool CFileToFile::waitForIndex()
{
    std::unique_lock<std::mutex> guard(m_indexLock);
    while (!m_bIndexed) {
        if (!looping())
            return false;
        m_indexDone.wait_for(guard, kIndexWaitStep);
    }
    return true;
}

void CFileToFile::convertIndexedFrames()
{
    // The source is read through its index only.
    m_source.close();
    m_hIndex = ParserCreateFileWithReference(m_nWholeFileType, m_strSource.c_str(),
                                             m_strReference.c_str(), &CFileToFile::onIndexed, this);
    if (m_hIndex == 0) {
        failWith(SC_ERR_ARGUMENT);
        return;
    }
    if (!waitForIndex())
        return;
    int nCount = 0;
    if (ParserGetIndexCount(m_hIndex, StreamParser::INDEX_FLAG_ALL, &nCount) != 0)
        nCount = 0;
    CStreamConvManager& manager = CStreamConvManager::Instance();
    StreamParser::SourceInfo info;
    const bool bInfo = ParserGetSourceInfo(m_hIndex, &info) == 0;
    if (bInfo) {
        manager.NoteSourceInfo(m_nHandle, info);
        std::lock_guard<std::mutex> guard(m_propertyLock);
        m_strReferenceUsed = FileComponentOps::ReferenceOf(info);
    }
    // A pass that ended on damage before it found a frame: the file holds
    // no index to read by (cut before it was written), or its pictures
    // could not be recovered without their parameter sets.
    if (nCount <= 0 && ParserGetLastError(m_hIndex) != 0) {
        failWith(bInfo && (info.nRecoveryMissing & StreamParser::RECOVERY_MISSING_PARAMETER_SETS) !=
                              0
                     ? SC_ERR_SOURCE_NO_PARAMETER_SETS
                     : SC_ERR_SOURCE_NO_INDEX);
        return;
    }
    // The codecs of the first picture and the first sound, which the index
    // knows before a frame goes on.
    int anCodec[2] = {0, 0};
    const int anFlags[2] = {StreamParser::INDEX_FLAG_VIDEO_I | StreamParser::INDEX_FLAG_VIDEO_P |
                                StreamParser::INDEX_FLAG_VIDEO_B,
                            StreamParser::INDEX_FLAG_AUDIO};
    for (int k = 0; k < 2; ++k) {
        StreamParser::IndexInfo first;
        StreamParser::FrameInfo firstFrame;
        memset(&first, 0, sizeof(first));
        memset(&firstFrame, 0, sizeof(firstFrame));
        int nGot = 0;
        if (ParserGetIndexList(m_hIndex, anFlags[k], &first, &firstFrame, 1, &nGot) == 0 &&
            nGot == 1)
            anCodec[k] = firstFrame.nEncodeType;
    }
    manager.NoteSourceStreams(m_nHandle, anCodec[0], anCodec[1]);
    for (int i = 0; i < nCount; ++i) {
        if (!looping())
            return;
        StreamParser::IndexInfo index;
        StreamParser::FrameInfo frame;
        memset(&index, 0, sizeof(index));
        memset(&frame, 0, sizeof(frame));
        index.nIndex = i;
        // An entry whose bytes are gone: the file changed or cannot be read.
        if (ParserReadFrame(m_hIndex, &index, &frame) != 0) {
            failWith(SC_ERR_ARGUMENT);
            return;
        }
        const int nInput = manager.InputFrame(m_nHandle, &frame);
        if (nInput == SC_ERR_WRITE || nInput == SC_ERR_KEY_MISMATCH ||
            nInput == SC_ERR_ENCRYPTED_NO_KEY) {
            failWith(nInput);
            return;
        }
        // 100 means the output is complete, which only the flush makes it.
        const int32_t nPercent = int32_t(int64_t(i + 1) * 100 / nCount);
        m_nProgress.store(nPercent >= 100 ? 99 : nPercent);
        reportStatus();
    }
    // Tracks the reader gave no frames of are in the source all the same.
    int nVideoLeft = 0, nAudioLeft = 0;
    if (ParserGetUndeliveredTracks(m_hIndex, &nVideoLeft, &nAudioLeft) == 0)
        manager.NoteUndeliveredStreams(m_nHandle, nVideoLeft, nAudioLeft);
    closeIndex();
    const int nResult = finishOutput();
    if (nResult != SC_OK) {
        failWith(nResult);
        return;
    }
    m_nProgress.store(100);
    m_bWorkerDone.store(true);
}

bool CFileToFile::setOption(const char* name, int64_t value)
{
    return FileComponentOps::SetOption(m_nHandle, name, value, m_nPreHeaderLen);
}

bool CFileToFile::getIndexBlock(Memory::TSharedPtr<IStreamConvertorData>& block,
                                ConvertPropertyMap& info)
{
    return FileComponentOps::GetIndexBlock(m_nHandle, m_current, block, info);
}

bool CFileToFile::setOptionData(const char* name, const uint8_t* data, int32_t length)
{
    if (name && strcmp(name, "reference") == 0) {
        if (length < 0 || (length > 0 && !data))
            return false;
        std::string path(reinterpret_cast<const char*>(data), size_t(length));
        path.resize(strnlen(path.c_str(), path.size())); // a terminator given ends it
        setReference(path);
        return true;
    }
    return FileComponentOps::SetOptionData(m_nHandle, name, data, length);
}

bool CFileToFile::getProperty(const char* name, int64_t& value)
{
    if (!name)
        return false;
    // While converting, the counts are those of the moment.
    if (m_nHandle != 0 && FileComponentOps::IsCountName(name))
        keepCounts();
    std::lock_guard<std::mutex> guard(m_propertyLock);
    value = m_properties[Infra::flex_string(name)];
    return true;
}

bool CFileToFile::getPropertyText(const char* name, char* text, int32_t capacity)
{
    std::lock_guard<std::mutex> guard(m_propertyLock);
    return FileComponentOps::CopyPropertyText(name, m_strReferenceUsed, text, capacity);
}

void CFileToFile::setReference(const std::string& path)
{
    m_strReference = path;
}

void CFileToFile::onConvertData(const uint8_t* pData, int nLength, int64_t nPosition,
                                int64_t nOrigin, void* pUser)
{
    if (CFileToFile* pThis = static_cast<CFileToFile*>(pUser))
        FileComponentOps::CallDataProc(pThis->m_dataProc, pData, nLength, nPosition, nOrigin);
}

void CFileToFile::onStatus(int nStatus, void* pUser)
{
    if (CFileToFile* pThis = static_cast<CFileToFile*>(pUser))
        pThis->m_nLastStatus.store(nStatus);
}

} // namespace StreamConvertor
} // namespace Kavro
