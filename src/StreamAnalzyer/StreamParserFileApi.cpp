// The functions of the parser's C-style interface that work on file-mode
// handles: a file indexed on a thread of its own, frames read back by entry.

#include <new>

#include "FileAnalzyer/FileAnalyzer.h"
#include "StreamAnalzyer/HandleMgr.h"
#include "StreamAnalzyer/StreamParser.h"

using namespace Kavro::StreamParser;

namespace {

// A file analyser taken from the table for the length of one call.
class CFileLock {
public:
    // LockFile gives null when hParser yields no file analyser; the null is kept, not reported, so
    // each function tests the lock before using it.
    explicit CFileLock(int hParser)
        : m_hParser(hParser),
          m_pFile(static_cast<CFileAnalyzer*>(CHandleMgr::Instance().LockFile(hParser)))
    {
    }
    // Release answers a successful LockFile only. It runs after the return expression has been
    // evaluated, so the analyser stays locked until its method has finished.
    ~CFileLock()
    {
        if (m_pFile != nullptr)
            CHandleMgr::Instance().Release(m_hParser);
    }
    // A copy would call Release a second time for a single LockFile.
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    // Hands out the pointer untested; it may be used only after operator bool gave true.
    CFileAnalyzer* operator->() const { return m_pFile; }
    explicit operator bool() const { return m_pFile != nullptr; }

private:
    // Kept because Release takes the handle, not the pointer.
    int m_hParser;
    CFileAnalyzer* m_pFile;
};

// ParserCreateFileRange fills this by position, so the field order must stay in step with its
// initialiser.
struct FileRange {
    uint32_t nStartLow;
    int32_t nStartHigh;
    uint32_t nLengthLow;
    int32_t nLengthHigh;
};

// The handle exists before Open, so callbacks may arrive before the caller
// has it.
int CreateFileHandle(int nStreamType, const char* pszPath, ParserIndexCallback pfnIndex,
                     ParserFinishCallback pfnFinish, void* pUser, const FileRange* pRange,
                     const char* pszReference = nullptr)
{
    // With nothrow a failed allocation comes back as null and turns into the 0 that callers get
    // for every failure.
    CFileAnalyzer* pAnalyzer = new (std::nothrow) CFileAnalyzer;
    if (pAnalyzer == nullptr)
        return 0;
    CHandleMgr& table = CHandleMgr::Instance();
    const int hParser = table.AddHandle(pAnalyzer, HANDLE_KIND_FILE);
    // A negative handle means the table did not take the analyser, so it is still owned here and
    // must be deleted.
    if (hParser < 0) {
        delete pAnalyzer;
        return 0;
    }
    // Range and reference go in before Open, because callbacks may already arrive while Open runs.
    if (pRange != nullptr)
        pAnalyzer->SetRange(pRange->nStartLow, pRange->nStartHigh, pRange->nLengthLow,
                            pRange->nLengthHigh);
    if (pszReference != nullptr)
        pAnalyzer->SetReference(pszReference);
    // The table holds the analyser by now, so a failed Open is undone through Destroy; a plain
    // delete would leave the table with a dangling pointer. Whichever error Open gave, the caller
    // sees only 0.
    if (pAnalyzer->Open(nStreamType, pszPath, pfnIndex, pfnFinish, pUser) != PARSER_OK) {
        table.Destroy(hParser);
        return 0;
    }
    return hParser;
}

} // namespace

extern "C" {

int ParserCreateFile(const char* pszPath, ParserIndexCallback pfnIndex, void* pUser)
{
    return CreateFileHandle(STREAM_TYPE_UNKNOWN, pszPath, pfnIndex, nullptr, pUser, nullptr);
}

int ParserCreateFileByType(int nStreamType, const char* pszPath, ParserIndexCallback pfnIndex,
                           void* pUser)
{
    return CreateFileHandle(nStreamType, pszPath, pfnIndex, nullptr, pUser, nullptr);
}

// The one creator here that passes on a finish callback; the others give Open a null one.
int ParserCreateFileEx(int nStreamType, const char* pszPath, ParserIndexCallback pfnIndex,
                       ParserFinishCallback pfnFinish, void* pUser)
{
    return CreateFileHandle(nStreamType, pszPath, pfnIndex, pfnFinish, pUser, nullptr);
}

int ParserCreateFileWithReference(int nStreamType, const char* pszPath, const char* pszReference,
                                  ParserIndexCallback pfnIndex, void* pUser)
{
    // An empty reference counts as none, so SetReference is not called for it. The null test must
    // come first, since the second test reads the first character.
    return CreateFileHandle(nStreamType, pszPath, pfnIndex, nullptr, pUser, nullptr,
                            pszReference != nullptr && pszReference[0] != 0 ? pszReference
                                                                             : nullptr);
}

int ParserCreateFileRange(const char* pszPath, ParserIndexCallback pfnIndex, void* pUser,
                          uint32_t nStartLow, int32_t nStartHigh, uint32_t nLengthLow,
                          int32_t nLengthHigh)
{
    // The range may live on the stack: CreateFileHandle hands its four values to SetRange and does
    // not keep the pointer.
    const FileRange range = {nStartLow, nStartHigh, nLengthLow, nLengthHigh};
    return CreateFileHandle(STREAM_TYPE_UNKNOWN, pszPath, pfnIndex, nullptr, pUser, &range);
}

int ParserGetProgress(int hParser, int* pnPercent)
{
    CFileLock file(hParser);
    // A failed lock ends the call before the output is touched, so on this error pnPercent keeps
    // its old value.
    if (!file)
        return PARSER_ERR_INVALID_HANDLE;
    return file->GetProgress(pnPercent);
}

int ParserHoldFile(int hParser, int bHold)
{
    CFileLock file(hParser);
    if (!file)
        return PARSER_ERR_INVALID_HANDLE;
    // Any non-zero bHold holds, so 2 acts like 1; only 0 passes false.
    return file->Hold(bHold != 0);
}

int ParserGetFrameByIndex(int hParser, int nIndex, IndexInfo* pIndex, FrameInfo* pFrame)
{
    CFileLock file(hParser);
    if (!file)
        return PARSER_ERR_INVALID_HANDLE;
    return file->GetFrameByIndex(nIndex, pIndex, pFrame);
}

int ParserGetIndexCount(int hParser, int nFrameFlags, int* pnCount)
{
    CFileLock file(hParser);
    if (!file)
        return PARSER_ERR_INVALID_HANDLE;
    return file->GetIndexCount(nFrameFlags, pnCount);
}

int ParserGetUndeliveredTracks(int hParser, int* pnVideo, int* pnAudio)
{
    CFileLock file(hParser);
    if (!file)
        return PARSER_ERR_INVALID_HANDLE;
    return file->GetUndeliveredTracks(pnVideo, pnAudio);
}

int ParserGetSourceInfo(int hParser, SourceInfo* pInfo)
{
    CFileLock file(hParser);
    if (!file)
        return PARSER_ERR_INVALID_HANDLE;
    return file->GetSourceInfo(pInfo);
}

// Neither the arrays nor nMax are checked here; they reach GetIndexList as given.
int ParserGetIndexList(int hParser, int nFrameFlags, IndexInfo* pIndexes, FrameInfo* pFrames,
                       int nMax, int* pnCount)
{
    CFileLock file(hParser);
    if (!file)
        return PARSER_ERR_INVALID_HANDLE;
    return file->GetIndexList(nFrameFlags, pIndexes, pFrames, nMax, pnCount);
}

int ParserReadFrame(int hParser, IndexInfo* pIndex, FrameInfo* pFrame)
{
    CFileLock file(hParser);
    if (!file)
        return PARSER_ERR_INVALID_HANDLE;
    return file->ReadFrame(pIndex, pFrame);
}

// The caller receives the handle only after Open has succeeded, so unlike the range and the
// reference, a key set here comes after Open.
int ParserSetFileKey(int hParser, int nKeyType, const uint8_t* pKey, int nKeyLen)
{
    CFileLock file(hParser);
    if (!file)
        return PARSER_ERR_INVALID_HANDLE;
    return file->SetKey(nKeyType, pKey, nKeyLen);
}

} // extern "C"
