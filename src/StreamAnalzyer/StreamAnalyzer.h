// CStreamAnalyzer: the object behind a stream-mode handle. Buffers the pushed
// pieces, detects the format, makes its parser, runs it over the buffered
// bytes and queues a copy of every frame for the caller to fetch.
#pragma once

#include <cstdint>
#include <deque>

#include "Infra3/FlexString.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/IGetError.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "StreamAnalzyer/StreamTypeDetector.h"

namespace Kavro {
namespace StreamParser {

// One thread at a time per analyser (the handle table does not serialise calls).
//
// While the type is unknown the parse buffer keeps every byte since the start
// (up to 1 MiB, then only the last 4 bytes), so the parser, once made, parses
// from the beginning; the detection buffer holds only what the detector has
// not scanned yet. Once the detector gives up, every input is dropped with 15.
// A type without a stream parser (the file-only types) makes the analyser
// accept and drop its input.
class CStreamAnalyzer : public IFrameCallBack, public IGetError {
public:
    // Above this many undetected bytes the parse buffer drops all but 4.
    enum { MAX_UNDETECTED = 0x100000 };

    explicit CStreamAnalyzer(int nBufferSize);
    ~CStreamAnalyzer() override;
    CStreamAnalyzer(const CStreamAnalyzer&) = delete;
    CStreamAnalyzer& operator=(const CStreamAnalyzer&) = delete;

    // Queues a copy of the record (the parser reuses its record). 0.
    int OnFrame(FrameInfo* pFrame) override;
    bool FramesTaken() override { return m_frames.empty(); }
    // Called within a parse pass once the queued frames hold more than
    // kDrainBytes, for the caller to fetch them there, so that what one
    // input expands to (parameter sets in front of every picture) is never
    // held whole. Null: frames wait for the end of the pass.
    typedef void (*DrainProc)(void* pUser);
    void SetDrain(DrainProc pfnDrain, void* pUser)
    {
        m_pfnDrain = pfnDrain;
        m_pDrainUser = pUser;
    }
    enum { kDrainBytes = 4 << 20 };
    // Keeps the key type and a copy of the key; handed to the parser before
    // every parse pass. 0; 6 for a negative length, null key bytes or an AES
    // key of a length the cipher refuses (the key held so far stays then).
    virtual int SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen);
    int GetLastError() override { return m_lastError.GetErrorCode(); }

    // Reserves the detection and parse buffers: 0 or 13.
    int Init();
    // Presets the type (no detection runs), then Init.
    int SetStreamType(int nStreamType);

    // One piece of input: drops the frames not fetched since the last input,
    // buffers the piece, detects and makes the parser when needed, runs a
    // parse pass. 0, or the failing step's code (also kept as last error).
    // A key that was set and that the parser refuses is reported after the
    // pass (its frames are queued all the same, still encrypted).
    int InputData(uint8_t* pData, int nLen);
    // Copies out and removes the oldest queued frame: 0, or 14 when none.
    int GetOneFrame(FrameInfo* pFrame);

    // Parser options. Make the parser first when there is none yet; false
    // when none exists (the failed step's code is the last error then).
    bool SetParam(const Kavro::Infra::flex_string& name, int nValue, int nExtra);
    bool GetParam(const Kavro::Infra::flex_string& name, int64_t* pValue);

    // End of data: the parser's Flush queues the last frames behind those
    // not fetched yet. The bytes of the waiting frames are copied first (the
    // flush pass reuses the buffers they point into); the copies live until
    // the next input, Clear or destruction. Its result; 15 without a parser.
    int Flush();
    // Empties the queue and the parse buffer; parser, type and detector stay. 0.
    int Clear();
    // The bytes kept for the next input; a failure is recorded as last error.
    int GetRemainData(uint8_t** ppData, int* pnLen);
    // The detected or preset type, 0 while unknown.
    int GetStreamType() const { return m_nStreamType; }
    // Clear, then delete the parser.
    void Close();

    int GetBufferSize() const { return m_nBufferSize; }
    bool HasParser() const { return m_pParser != nullptr; }
    int GetQueuedCount() const { return static_cast<int>(m_frames.size()); }

protected:
    // The stream factory; a seam for tests, which hand in parsers of their own.
    virtual IStreamAnalzyer* MakeParser(int nStreamType);

private:
    // The parser step: detect when the type is unknown, then make the parser
    // and run its Init. 0 (also for a type without a stream parser), 15 while
    // the type is unknown, 13 when the parser's Init failed.
    int CreateParser();
    // Runs the parser step once when not set up yet; false (code recorded)
    // when it fails.
    bool EnsureSetUp();
    // Keeps the buffered bytes for a parser still to be made (all of them up
    // to MAX_UNDETECTED, else the last 4).
    void KeepUndetected();
    int Fail(int nCode);
    // Gives the queued frames not detached yet bytes of their own. 0 or 13.
    int DetachQueuedFrames();
    // Drops the queue and the copies made for it.
    void ClearQueue();

    int32_t m_nBufferSize;
    bool m_bSetUp = false;
    bool m_bDetectPending = false; // the detection buffer got bytes not scanned yet
    CError m_lastError;
    CLogicData m_parseData;
    CLogicData m_detectData;
    IStreamAnalzyer* m_pParser = nullptr;
    std::deque<FrameInfo> m_frames;
    size_t m_nDetached = 0; // queued frames at the front that point into m_frameCopies
    CBlockList m_frameCopies;
    DrainProc m_pfnDrain = nullptr;
    void* m_pDrainUser = nullptr;
    bool m_bDrainInPass = false; // the pass may hand frames to the drain
    bool m_bKeyRefused = false;  // by the parser, at the last input
    int64_t m_nQueuedBytes = 0;  // of the frames queued since the last drain
    int32_t m_nStreamType = STREAM_TYPE_UNKNOWN;
    int32_t m_nKeyType = 0;
    CByteBuffer m_key;
    CStreamTypeDetector m_detector;
};

} // namespace StreamParser
} // namespace Kavro
