// CHikPsStream: the Hik program stream (stream type 145). Fed as a stream it
// reads the leading media header and hands the bytes to CPSStream; given
// single frames that a reader cut out it assembles them with CMPEG2PSDemux.
#pragma once

#include <cstdint>
#include <memory>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/StreamParseBase.h"
#include "vendor/MPEG2PSDemux.h"

namespace Kavro {
namespace StreamParser {

class CHikPsStream : public CStreamParseBase {
public:
    CHikPsStream();
    ~CHikPsStream() override;

    // Looks once for the media header ("IMKH", waiting for all 40 bytes) or
    // a pack header, then gives the data to the embedded CPSStream. Until
    // either is found the last three bytes are kept for the next call.
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;
    // End of data: the embedded CPSStream delivers what it still holds.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;

    // One frame's bytes (the record's frame pointer and length) through the
    // demux; its frames reach the sink during the call. 6 for a null record
    // or frame pointer, 12 when the demux refuses the bytes (its input would
    // exceed 10 MiB), else 0.
    virtual int ParseOneFrame(FrameInfo* pFrame, IFrameCallBack* pSink);
    // As ParseOneFrame, reporting each frame to the index sink as well.
    virtual int ParseIndexFrame(IndexInfo* pIndex, FrameInfo* pFrame, IIndexCallBack* pIndexSink);
    // A frame the demux assembled.
    virtual int OnDemuxFrame(FrameInfo* pFrame);

private:
    // True once the search is over; false when more data is needed (*pnKeep:
    // the first byte to keep).
    bool FindMediaHeader(CLogicData* pData, int* pnKeep);
    int FeedDemux(FrameInfo* pFrame);

    bool m_bSearchDone;
    IIndexCallBack* m_pIndexSink;
    CBlockList m_blocks;
    CMPEG2PSDemux m_demux;
    CPSStream m_psStream;
    int32_t m_nVideoSequence;
    int32_t m_nAudioSequence;
    IndexInfo m_stIndex;
    FrameInfo m_stFrame;
};

} // namespace StreamParser
} // namespace Kavro
