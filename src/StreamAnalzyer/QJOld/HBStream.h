// CHBStream: parser of the maker's older "HB" stream: an MPEG-4 visual stream
// cut into fixed 1040-byte 0x1F2 blocks, with 16-byte 0x1F0 audio blocks. The
// block bodies are joined again and cut into pictures by an embedded raw
// MPEG-4 parser.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/QJOld/QJOldBlockStream.h"
#include "StreamAnalzyer/RawMPEG4Stream.h"

namespace Kavro {
namespace StreamParser {

// Video blocks: code, byte 5 rate in bits 3-7, bytes 6-7 (LE) width / 16 in
// bits 3-8 and height / 16 in bits 9-15, bytes 8-11 seconds since 1970 UTC
// (big-endian), bytes 12-15 block number (LE), then 1024 bytes of MPEG-4.
// The blocks themselves are not delivered: the pictures rebuilt from them
// are, as copies that live until the next input. A discontinuity (no sync
// code behind a block, a block number gap, a new picture size or rate) stops
// the delivery until the next MPEG-4 I picture.
class CHBStream : public CQJOldBlockStream, public IFrameCallBack {
public:
    // Assembly state.
    enum HBState { HB_RESYNC = 0, HB_WAIT_I_FRAME = 1, HB_DELIVER = 2 };
    enum { kBlockLen = 1040, kBlockHeaderLen = 16, kBlockBodyLen = 1024 };

    CHBStream();
    ~CHBStream() override;

    int GetStreamType() override; // 5
    // Prepares the assembly buffer.
    int Init() override;
    // End of data: the last block is taken without a code behind it and the
    // embedded parser gives its last picture.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    // A block not followed by a sync code is state 2 and a discontinuity; a
    // video block then has its number checked.
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    // Hands the record to this object's own OnFrame, not to the sink.
    void CallBackFrame(FrameInfo* pFrame) override;
    // Frees the picture copies of the last pass.
    void BeginParse() override;
    // State 2, copies freed, assembly buffer emptied. 0.
    virtual int Restart();

    // Own blocks (StreamType 5, state 0) and the embedded parser's pictures
    // (StreamType 21); everything else is dropped. 0.
    int OnFrame(FrameInfo* pFrame) override;

    bool BuildVideoBlock(CLogicData* pData, int nStart, FrameInfo* pFrame);
    bool BuildAudioFrame(CLogicData* pData, int nStart, FrameInfo* pFrame);
    // A video block must carry the number after the last one.
    void CheckBlockNumber(FrameInfo* pFrame);

    int GetState() const { return m_nHBState; }

private:
    // Drops the embedded parser's pending picture into this sink.
    class CDiscardSink : public IFrameCallBack {
    public:
        int OnFrame(FrameInfo*) override { return PARSER_OK; }
    };

    // 0x1F0 and 0x1F2.
    bool IsBlockCode(uint32_t nCode) const override;
    void OnOwnFrame(FrameInfo* pFrame);
    void OnMpeg4Frame(FrameInfo* pFrame);
    // Empties the assembly buffer; the embedded parser drops what it holds.
    void ResetAssembly();

    int32_t m_nNextAudioSeq; // from 1
    uint32_t m_nLastBlockNo; // 0 = none
    FrameInfo m_stLastBlock; // record of the last video block
    CRawMPEG4StreamEx m_mpeg4;
    CLogicData m_assembly; // block bodies for the embedded parser
    int32_t m_nHBState;
    CBlockList m_blocks; // copies of the pictures of this pass
    CDiscardSink m_discard;
    bool m_bInMpeg4Pass;  // the embedded parser is running
    bool m_bResetPending; // reset asked for while it ran
};

} // namespace StreamParser
} // namespace Kavro
