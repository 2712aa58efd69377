// CSsavStream: strips the 25-byte "SSAV" block headers of SSAV recordings and
// feeds the joined block data to the Hik parser its media header names
// (stream type 149).
#pragma once

#include <cstdint>
#include <memory>

#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

class CSsavStream : public CStreamParseBase, public IFrameCallBack {
public:
    enum {
        kHeaderLen = 25,
        kBlockCode = 0x53534156, // bytes "SSAV"
        // A data length above this is no block header: the block is cut at
        // the next "SSAV" as a damaged one.
        kMaxDataLen = 8 * 1024 * 1024,
    };

    CSsavStream();
    ~CSsavStream() override;

    int GetStreamType() override;
    // End of data: the embedded parser delivers what it still holds.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    bool IsStartCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;
    void CallBackFrame(FrameInfo* pFrame) override;
    void BeginParse() override;

    // Frames of the embedded parser.
    int OnFrame(FrameInfo* pFrame) override;

    // -1 for null data or fewer than 40 bytes; 0 when the data is no media
    // header; 144 or 145 for system format 1 or 2, 0 for any other.
    static int DetectSystemFormat(const uint8_t* pData, int nLen);

private:
    std::unique_ptr<IStreamAnalzyer> m_pEmbedded;
    CLogicData m_embeddedData;
    int32_t m_nSystemFormat;
    bool m_bStarted;
    CBlockList m_blocks;
};

} // namespace StreamParser
} // namespace Kavro
