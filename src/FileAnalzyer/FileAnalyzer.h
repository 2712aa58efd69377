// CFileAnalyzer: the object behind a file-mode handle. Opens the file,
// recognises its format, makes the format's file parser and lets it index the
// file on a thread of its own, passing each entry to the user's callbacks;
// frames are then read back by index entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "FileAnalzyer/FileManipulate.h"
#include "FileAnalzyer/IFileAnalzyer.h"
#include "FileAnalzyer/SPThread.h"
#include "StreamAnalzyer/IGetError.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamParser.h"

namespace Kavro {
namespace StreamParser {

// The callbacks run on the indexing thread. They must not destroy their own
// handle (destroying joins that very thread). Destroying the handle from any
// other thread stops the pass and waits for it: no callback runs after that.
class CFileAnalyzer : public IIndexCallBack, public CSPThread, public IGetError {
public:
    enum { kDetectReadSize = 1024 * 1024 };

    CFileAnalyzer();
    // Close, then the file reference goes.
    ~CFileAnalyzer() override;
    CFileAnalyzer(const CFileAnalyzer&) = delete;
    CFileAnalyzer& operator=(const CFileAnalyzer&) = delete;

    // Reports the entry to the index callback with the current progress; its
    // result, 0 without a callback.
    int OnIndex(IndexInfo* pIndex, FrameInfo* pFrame) override;
    // The finish callback's result, 1 without a callback.
    int OnFinish(ParseStatistics* pStatistics) override;
    // Keeps the type and a copy of the key; the file parser gets it when it
    // is made inside Open. 0; 6 (also the last error) for an AES key of a
    // length the cipher refuses, and the key held before stays.
    virtual int SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen);

    // A reference recording handed to the file parser made inside Open (a
    // recording cut before its index takes its parameter sets from it).
    void SetReference(const char* pszPath) { m_reference = pszPath != nullptr ? pszPath : ""; }
    // Keeps the range only when both high words are non-negative. 0.
    int SetRange(uint32_t nStartLow, int32_t nStartHigh, uint32_t nLengthLow, int32_t nLengthHigh);
    // Opens the file, makes its parser (detecting the type when nStreamType
    // is 0) and starts indexing. 0, 11 when the file cannot be opened, 3 when
    // the format is not recognised within the detector's limit or has no file
    // parser, the parser's code when it refuses the key set, 4 when the
    // thread cannot start. The code is also the last error.
    int Open(int nStreamType, const char* pszPath, ParserIndexCallback pfnIndex,
             ParserFinishCallback pfnFinish, void* pUser);
    // 100 without a parser, after a failed detection or once the pass has
    // ended (also one that parsed nothing), else the parser's.
    int GetProgress(int* pnPercent);
    int GetFrameByIndex(int nIndex, IndexInfo* pIndex, FrameInfo* pFrame);
    int GetIndexCount(int nFrameFlags, int* pnCount);
    int GetIndexList(int nFrameFlags, IndexInfo* pIndexes, FrameInfo* pFrames, int nMax,
                     int* pnCount);
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame);
    // The parser's tracks without frames, once the pass has ended; none before.
    int GetUndeliveredTracks(int* pnVideo, int* pnAudio);
    int GetSourceInfo(SourceInfo* pInfo);
    int GetStreamType() const { return m_nStreamType; }
    int GetLastError() override { return m_nLastError; }
    // Stops the parser, waits for the thread, closes the file and drops the
    // parser and the callbacks. Concurrent calls take turns: the parser goes
    // once. A held pass reads nothing more: its reads fail from the stop on.
    void Close();
    // While held, the pass waits before its next read of any file (a task
    // paused during the indexing walk keeps what was walked and reads no
    // more); frames are read back all the same. 0.
    int Hold(bool bHold);

    // The indexing thread's body.
    int Run() override;

private:
    bool CreateParser();
    // Hands the key set (if any) to the new parser: 0, or its refusal.
    int HandKeyToParser();

    CByteBuffer m_key;
    std::string m_reference;
    void* m_pUser;
    ParserIndexCallback m_pfnIndex;
    ParserFinishCallback m_pfnFinish;
    CReadHold m_hold;                    // the pass thread's reads wait here
    CSPSmartPtr<IFileManipulate> m_file; // shared with the parser during the pass
    int64_t m_nRangeStart;               // -1 = no range
    int64_t m_nRangeLength;
    std::atomic<int> m_nLastError;  // written by the thread, read by callers
    std::atomic<bool> m_bPassEnded; // set by the thread before its final callback
    IFileAnalzyer* m_pParser;       // owned
    std::mutex m_closeLock;         // one Close at a time
    CLogicData m_detectData;        // used only while detecting
    int32_t m_nKeyType;             // -1 until a key is set
    int32_t m_nStreamType;          // 0 = detect
};

} // namespace StreamParser
} // namespace Kavro
