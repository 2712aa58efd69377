// CH3cStream: H3c recordings, 24-byte piece headers (57 13 00 00, last-piece
// bit at 12, kind at 17, payload length at 18); video frames arrive in pieces
// that are joined before delivery, audio pieces are frames of their own.
#pragma once

#include <memory>

#include "ESParse/H264ESParser.h"
#include "StreamAnalzyer/DynamicBuffer.h"
#include "vendor/SmallStreamBase.h"

namespace Kavro {
namespace StreamParser {

class CH3cStream : public CSmallStreamBase {
public:
    enum { kCode = 0x57130000, kSyncCode = 0x58130000, kHeaderLen = 24 };

    CH3cStream();
    ~CH3cStream() override;

    // Both free the frames the last pass delivered: the consumer has taken
    // them by then.
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;
    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;
    // Audio goes out at once, video pieces are collected.
    void CallBackFrame(FrameInfo* pFrame) override;

    // 0, or 13 when no parser could be made (the piece is dropped).
    int OnAudioFrame(FrameInfo* pFrame);
    int OnVideoPiece(FrameInfo* pFrame);

private:
    CDynamicBuffer m_pieces;
    CBlockList m_blocks;
    uint8_t m_byLastPiece;
    std::unique_ptr<CH264ESParser> m_pH264;
    uint32_t m_nVideoCount;
    uint32_t m_nAudioCount;
};

} // namespace StreamParser
} // namespace Kavro
