#include "FileAnalzyer/FileAnalyzer.h"

#include <cstring>
#include <memory>
#include <new>

#include "FileAnalzyer/YXFFile.h"
#include "StreamAnalzyer/ParserKey.h"
#include "StreamAnalzyer/SPLog.h"
#include "StreamAnalzyer/StreamTypeDetector.h"

namespace Kavro {
namespace StreamParser {

CFileAnalyzer::CFileAnalyzer()
    : m_pUser(nullptr), m_pfnIndex(nullptr), m_pfnFinish(nullptr), m_nRangeStart(-1),
      m_nRangeLength(-1), m_nLastError(PARSER_OK), m_bPassEnded(false), m_pParser(nullptr),
      m_nKeyType(-1), m_nStreamType(STREAM_TYPE_UNKNOWN)
{
}

CFileAnalyzer::~CFileAnalyzer()
{
    Close();
    m_file.Reset();
}

int CFileAnalyzer::OnIndex(IndexInfo* pIndex, FrameInfo* pFrame)
{
    int nPercent = 0;
    GetProgress(&nPercent);
    if (m_pfnIndex == nullptr)
        return 0;
    return m_pfnIndex(this, pFrame, pIndex, nPercent, m_pUser);
}

int CFileAnalyzer::OnFinish(ParseStatistics* pStatistics)
{
    if (m_pfnFinish == nullptr)
        return 1;
    return m_pfnFinish(this, pStatistics, m_pUser);
}

int CFileAnalyzer::SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen)
{
    // Kept silently, a key the cipher cannot use would leave the frames
    // encrypted without a word; the key held before stays.
    const int nResult = CheckParserKey(nKeyType, pKey, nKeyLen);
    if (nResult != PARSER_OK) {
        m_nLastError = nResult;
        return nResult;
    }
    m_nKeyType = nKeyType;
    m_key = CByteBuffer();
    if (pKey != nullptr && nKeyLen > 0 && m_key.Alloc(nKeyLen) == PARSER_OK)
        m_key.Assign(pKey, nKeyLen);
    return PARSER_OK;
}

int CFileAnalyzer::SetRange(uint32_t nStartLow, int32_t nStartHigh, uint32_t nLengthLow,
                            int32_t nLengthHigh)
{
    if (nStartHigh >= 0 && nLengthHigh >= 0) {
        m_nRangeStart = static_cast<int64_t>((static_cast<uint64_t>(nStartHigh) << 32) | nStartLow);
        m_nRangeLength =
            static_cast<int64_t>((static_cast<uint64_t>(nLengthHigh) << 32) | nLengthLow);
    }
    return PARSER_OK;
}

int CFileAnalyzer::Open(int nStreamType, const char* pszPath, ParserIndexCallback pfnIndex,
                        ParserFinishCallback pfnFinish, void* pUser)
{
    m_pUser = pUser;
    m_pfnIndex = pfnIndex;
    m_pfnFinish = pfnFinish;
    m_nStreamType = nStreamType;
    m_bPassEnded = false;
    m_detectData.Init(16384);

    m_file = CreateFileManip(pszPath, FILE_MANIP_READ);
    // Log lines never carry the password of a store address.
    const std::string strShown = MaskYXFUrl(pszPath != nullptr ? pszPath : "");
    if (!m_file->IsOpen()) {
        SP_LOG(SP_LOG_WARN, "open file %s failed\n", strShown.c_str());
        m_nLastError = PARSER_ERR_FILE_OPEN;
        return PARSER_ERR_FILE_OPEN;
    }
    if (!CreateParser() || m_pParser == nullptr) {
        SP_LOG(SP_LOG_WARN, "no file parser for %s (type %d)\n", strShown.c_str(), m_nStreamType);
        m_nLastError = PARSER_ERR_STREAM_TYPE_UNSUPPORTED;
        return PARSER_ERR_STREAM_TYPE_UNSUPPORTED;
    }
    if (!m_reference.empty())
        m_pParser->SetReference(m_reference.c_str());
    const int nKeyResult = HandKeyToParser();
    if (nKeyResult != PARSER_OK) {
        SP_LOG(SP_LOG_WARN, "the parser of %s refused the key\n", strShown.c_str());
        delete m_pParser;
        m_pParser = nullptr;
        m_nLastError = nKeyResult;
        return nKeyResult;
    }
    if (!Start()) {
        SP_LOG(SP_LOG_ERROR, "indexing thread for %s not started\n", strShown.c_str());
        m_nLastError = PARSER_ERR_THREAD_START;
        return PARSER_ERR_THREAD_START;
    }
    return PARSER_OK;
}

bool CFileAnalyzer::CreateParser()
{
    delete m_pParser;
    m_pParser = nullptr;
    if (!m_file->IsOpen())
        return false;
    if (m_nStreamType != STREAM_TYPE_UNKNOWN) {
        m_pParser = CStreamTypeDetector::CreateFileParser(m_nStreamType);
        return true;
    }

    std::unique_ptr<uint8_t[]> pBuffer(new (std::nothrow) uint8_t[kDetectReadSize]);
    if (!pBuffer) {
        m_nLastError = PARSER_ERR_NO_MEMORY;
        return false;
    }
    memset(pBuffer.get(), 0, kDetectReadSize);
    // A fresh detector per file: its counters start at 0. It gives up after
    // a bounded amount of data, so a large file that is no known format does
    // not keep the caller waiting while all of it is read.
    CStreamTypeDetector detector;
    int nType = STREAM_TYPE_UNKNOWN;
    while (nType == STREAM_TYPE_UNKNOWN) {
        const int64_t nRead =
            detector.HasGivenUp() ? 0 : m_file->Read(pBuffer.get(), kDetectReadSize);
        // At the end of a file shorter than the detector's minimum the
        // rules look at what there is.
        if (nRead == 0 && !detector.HasGivenUp()) {
            nType = detector.DetectAtEnd(&m_detectData);
            if (nType != STREAM_TYPE_UNKNOWN)
                break;
        }
        if (nRead <= 0 || nRead > kDetectReadSize) {
            m_detectData.Reset();
            m_nLastError = PARSER_ERR_STREAM_TYPE_UNSUPPORTED;
            return false;
        }
        m_detectData.SetData(pBuffer.get(), static_cast<int>(nRead));
        nType = detector.Detect(&m_detectData);
    }
    m_nStreamType = nType;
    m_pParser = CStreamTypeDetector::CreateFileParser(nType);
    // The detection bytes are not needed any more.
    m_detectData.Reset();
    // A store file closes itself when a read meets its end; open it anew.
    if (!m_file->Seek(0, 0)) {
        const std::string strName = m_file->GetFileName();
        m_file = CreateFileManip(strName.c_str(), FILE_MANIP_READ);
        if (!m_file->IsOpen()) {
            delete m_pParser;
            m_pParser = nullptr;
            return false;
        }
    }
    return true;
}

int CFileAnalyzer::HandKeyToParser()
{
    if (m_pParser == nullptr || m_nKeyType == -1)
        return PARSER_OK;
    const int nResult = m_pParser->SetKey(m_nKeyType, m_key.GetData(), m_key.GetLength());
    // Clearing the key (no bytes) is no refusal, whatever the parser says.
    const bool bKeySet = m_key.GetLength() > 0;
    return bKeySet ? nResult : PARSER_OK;
}

int CFileAnalyzer::Run()
{
    if (m_pParser == nullptr) {
        m_nLastError = PARSER_ERR_STREAM_TYPE_UNSUPPORTED;
        return PARSER_ERR_STREAM_TYPE_UNSUPPORTED;
    }
    SetThreadReadHold(&m_hold);
    int nResult = PARSER_OK;
    if (m_nRangeStart < 0)
        nResult = m_pParser->ParseFile(&m_file, this);
    else if (m_nRangeLength > 0)
        nResult = m_pParser->ParseFileRange(&m_file, this, m_nRangeStart, m_nRangeLength);
    // The pass's result is known before its final callback: a caller woken by
    // it asks for the error at once.
    m_nLastError = nResult;
    // An empty range or a pass that failed early leaves the parser's progress
    // short of 100; pollers of the progress would wait for ever.
    m_bPassEnded = true;
    if (m_pfnIndex != nullptr)
        m_pfnIndex(this, nullptr, nullptr, 100, m_pUser);
    if (m_file->IsOpen())
        m_file->Close();
    SetThreadReadHold(nullptr);
    return nResult;
}

int CFileAnalyzer::GetProgress(int* pnPercent)
{
    if (pnPercent == nullptr)
        return PARSER_ERR_PARAM;
    if (m_pParser == nullptr || m_nLastError == PARSER_ERR_STREAM_TYPE_UNSUPPORTED ||
        m_bPassEnded) {
        *pnPercent = 100;
        return PARSER_OK;
    }
    return m_pParser->GetProgress(pnPercent);
}

int CFileAnalyzer::GetFrameByIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame)
{
    if (m_pParser == nullptr) {
        m_nLastError = PARSER_ERR_PARAM;
        return PARSER_ERR_PARAM;
    }
    return m_pParser->GetFrameByIndex(nIndex, pIndex, pFrame);
}

int CFileAnalyzer::GetUndeliveredTracks(int* pnVideo, int* pnAudio)
{
    if (pnVideo == nullptr || pnAudio == nullptr)
        return PARSER_ERR_PARAM;
    *pnVideo = 0;
    *pnAudio = 0;
    // The pass fills the parser's record on its own thread.
    if (m_pParser != nullptr && m_bPassEnded)
        m_pParser->GetUndeliveredTracks(pnVideo, pnAudio);
    return PARSER_OK;
}

int CFileAnalyzer::GetSourceInfo(SourceInfo* pInfo)
{
    if (pInfo == nullptr)
        return PARSER_ERR_PARAM;
    memset(pInfo, 0, sizeof(*pInfo));
    // The pass fills the parser's record on its own thread.
    if (m_pParser != nullptr && m_bPassEnded)
        m_pParser->GetSourceInfo(pInfo);
    return PARSER_OK;
}

int CFileAnalyzer::GetIndexCount(int nFrameFlags, int* pnCount)
{
    if (m_pParser == nullptr) {
        m_nLastError = PARSER_ERR_PARAM;
        return PARSER_ERR_PARAM;
    }
    return m_pParser->GetIndexCount(nFrameFlags, pnCount);
}

int CFileAnalyzer::GetIndexList(int nFrameFlags, IndexInfo* pIndexes, FrameInfo* pFrames, int nMax,
                                int* pnCount)
{
    if (m_pParser == nullptr) {
        m_nLastError = PARSER_ERR_PARAM;
        return PARSER_ERR_PARAM;
    }
    return m_pParser->GetIndexList(nFrameFlags, pIndexes, pFrames, nMax, pnCount);
}

int CFileAnalyzer::ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame)
{
    if (m_pParser == nullptr)
        return PARSER_ERR_PARAM;
    return m_pParser->ReadFrame(pIndex, pFrame);
}

int CFileAnalyzer::Hold(bool bHold)
{
    m_hold.Hold(bHold);
    return PARSER_OK;
}

void CFileAnalyzer::Close()
{
    std::lock_guard<std::mutex> guard(m_closeLock);
    // The stop comes before the hold is let go, and the reads fail from then
    // on: a held pass ends where it was held, reading nothing more, however
    // long this thread waits to run again between the two.
    if (m_pParser != nullptr)
        m_pParser->Stop();
    m_hold.Close();
    CSPThread::Stop();
    if (m_file)
        m_file->Close();
    m_pfnIndex = nullptr;
    m_pUser = nullptr;
    delete m_pParser;
    m_pParser = nullptr;
}

} // namespace StreamParser
} // namespace Kavro
