// The stream-parser interface (IStreamAnalzyer), the frame sink (IFrameCallBack)
// and CStreamParseBase, the scan loop most stream parsers are built on.
#pragma once

#include <cstdint>

#include "Infra3/FlexString.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/RawScanState.h"

namespace Kavro {
namespace StreamParser {

// Receives each frame a parser delivers. The record (and the bytes its
// pointers point to) is only lent for the call: the sink copies what it keeps.
class IFrameCallBack {
public:
    virtual ~IFrameCallBack() {}
    virtual int OnFrame(FrameInfo* pFrame) = 0;
    // True when no frame delivered so far is still held by the sink: a parser
    // may reuse the copies it made for them within the pass.
    virtual bool FramesTaken() { return false; }
};

// Every stream parser. The stream analyser (and the file parse base) feed it
// the buffered bytes and receive its frames synchronously through the sink.
class IStreamAnalzyer {
public:
    virtual ~IStreamAnalzyer() {}
    // One parse pass over the buffered bytes; the parser delivers what it
    // finds to the sink and calls CLogicData::Consume once with the first
    // position it still needs. 0 = the pass ended normally.
    virtual int ParseData(CLogicData* pData, IFrameCallBack* pSink) = 0;
    // The parser's StreamType.
    virtual int GetStreamType() = 0;
    // Options by name (whole-string match). Defaults: true, nothing read or stored.
    virtual bool GetParam(const Kavro::Infra::flex_string& name, int64_t* pValue);
    virtual bool SetParam(const Kavro::Infra::flex_string& name, int nValue, int nExtra);
    // 0 = ready. Default 0.
    virtual int Init();
    // End of data: deliver what can still be delivered. Default 0, delivers nothing.
    virtual int Flush(CLogicData* pData, IFrameCallBack* pSink);
    // Key type 1 is an AES key of 16, 24 or 32 bytes. Default 0, key ignored.
    virtual int SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen);
};

// Scan loop over a CLogicData with a 32-bit big-endian code window; the
// derived class supplies the format through the hooks below.
//
// ParseData:
//  - slides the window one byte at a time from position 0; a window is only
//    tested once it holds four bytes read since the pass start or the end of
//    the last frame;
//  - when IsStartCode accepts the window, the frame starts at its first byte:
//    BuildFrame fills a zeroed record (false = more bytes needed: the pass
//    ends and keeps the bytes from the frame start);
//  - nParseState 0: CheckFrame may change the state;
//  - nParseState 2 (header unusable): FindFrameEnd looks for the next sync
//    code and sets nFrameLen (none yet: the pass ends and keeps the frame);
//    pFrame and pFrameBody then both cover the whole frame. The search goes
//    on where the last pass left it, and a frame without a sync code within
//    kMaxPendingBytes is cut there, so a stream that never brings one costs
//    neither quadratic time nor unbounded memory;
//  - other states are delivered with the length BuildFrame gave;
//  - a frame whose nFrameLen runs past the buffered bytes waits for more input;
//    nFrameLen < 1 is refused (logged, the scan moves on by one byte);
//  - the frame's body and start positions go to CLogicData::SetFramePos (so
//    GetFrameOffset gives absolute offsets during the callback), the record to
//    CallBackFrame, and the scan resumes at start + nFrameLen with a new window.
//  At the end the pass keeps the last four buffered bytes for the next input,
//  minus any that belong to a delivered frame (so fewer than four buffered
//  bytes are all kept); the frames found thus do not depend on how the input
//  was cut into pieces.
// Returns 6 for a null argument, else the result of the final Consume (0).
//
// Obligations of a derived class: IsStartCode and IsSyncCode judge full 32-bit
// codes and do not depend on earlier calls; BuildFrame returns false only when
// bytes are missing, and otherwise sets nFrameLen (>= 1) and nParseState, with
// pFrame and pFrameBody from CLogicData::GetData in the same run of bytes
// (pFrameBody inside [pFrame, pFrame + nFrameLen]); every length it reads from
// the data is checked against CLogicData::GetSize before use.
class CStreamParseBase : public IStreamAnalzyer {
public:
    // Longest a frame may wait for the sync code that ends it.
    enum { kMaxPendingBytes = 16 * 1024 * 1024 };
    // Result of ScanToSyncCode.
    enum SyncScan { SYNC_NOT_YET = 0, SYNC_FOUND = 1, SYNC_TOO_FAR = 2 };

    CStreamParseBase();
    ~CStreamParseBase() override;

    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int SetKey(int nKeyType, const uint8_t* pKey, int nKeyLen) override;

    // A frame of this format may start at the code (the four bytes at
    // start..start+3 read big-endian). May store the code in m_nStartCode.
    virtual bool IsStartCode(uint32_t nCode) = 0;
    // Fills the zeroed record for the frame at logical position nStart.
    virtual bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) = 0;
    // Checks a frame built with state 0; may change nParseState.
    virtual void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) = 0;
    // A code at which a frame begins, used to end a damaged frame.
    virtual bool IsSyncCode(uint32_t nCode) = 0;
    // Hands the record to the sink when one is set.
    virtual void CallBackFrame(FrameInfo* pFrame);
    // Called at the start and at the end of every pass. Empty.
    virtual void BeginParse();
    // nFrameLen := position of the code's last byte - start - 3: the frame ends
    // where the sync code begins.
    virtual void SetFrameLength(int nStart, uint32_t nCode, int nCodeLastPos, FrameInfo* pFrame);
    virtual void EndParse();
    // ScanToSyncCode, then SetFrameLength on the code found; false when none
    // is buffered yet. A frame with no sync code beginning within
    // kMaxPendingBytes of its start gets that length (logged) and goes out
    // damaged; no sync code straddles the cut, so the frames behind it come
    // out as they would have.
    virtual bool FindFrameEnd(CLogicData* pData, int nStart, FrameInfo* pFrame);

protected:
    // Looks from nStart + 4 for a code IsSyncCode accepts (a full window of
    // four bytes read from there on) that begins at most kMaxPendingBytes
    // behind nStart. SYNC_FOUND: *pnCodeLastPos is the position of its last
    // byte, *pnCode the code. SYNC_NOT_YET: none buffered yet; where the
    // search stopped is kept, and the next search for the frame at the same
    // stream offset goes on from there, unless the four bytes before that
    // point changed (a buffer reset and refilled): then it starts afresh.
    // SYNC_TOO_FAR: there is none within the limit.
    SyncScan ScanToSyncCode(CLogicData* pData, int nStart, int* pnCodeLastPos, uint32_t* pnCode);

    IFrameCallBack* m_pCallBack; // sink of the current pass
    uint32_t m_nStartCode;       // code accepted by IsStartCode, for BuildFrame

private:
    RawScanState m_endScan; // where the search for a frame's end stopped
};

} // namespace StreamParser
} // namespace Kavro
