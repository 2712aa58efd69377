// CKaerStream: Kaer recordings, packets of a 12-byte header (frame id, time
// tick, kind, payload length) and a payload beginning 00 00 00 01; packets
// with the same frame id are joined into one H.264 or A-law frame (stream
// type 148). CKaerFile indexes a file and joins a frame's payloads on reading.
// Bytes that form no packet are skipped, so a frame's packets may lie apart.
#pragma once

#include <cstdint>
#include <vector>

#include "ESParse/H264ESParser.h"
#include "FileAnalzyer/FileParseBase.h"
#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// Appends the packet's payload by the format's rule: audio (kind 0x50)
// without the leading 00 00 00 01, video from offset 12 or, with bit 7 of
// the kind set, without those four bytes. The packet must hold 12 +
// payload length bytes, the payload length at least 4. 0, or 13 when memory
// runs out. The buffer grows by doubling, so a long frame costs linear time.
int AppendKaerPayload(const uint8_t* pPacket, std::vector<uint8_t>* pBuffer);

class CKaerStream : public CStreamParseBase, public CFrameHelper {
public:
    enum {
        kHeaderLen = 12,
        kPeekLen = 16,
        kAudioKind = 0x50,
        kFrameReserve = 0x100000,
        // A frame collecting more than this goes out damaged, so waiting for
        // the packet that ends it never holds more input.
        kMaxFrameBytes = kMaxPendingBytes,
    };

    CKaerStream();
    ~CKaerStream() override;

    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override;
    // The end of the data also ends the last frame.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;
    bool IsStartCode(uint32_t nCode) override;
    // Builds the collected frame whose first packet is at nStart.
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override;

    // Adds the packet at nPos, delivering the collected frame first when the
    // packet's frame id differs. False when bytes are still missing.
    bool AddPacket(CLogicData* pData, int nPos, const uint8_t* pCurrent, const uint8_t* pPrevious);

    int GetFrameRate() const { return m_nFrameRate; }
    // Bytes from the first packet of the frame being delivered to the end of
    // its last packet, skipped bytes between its packets included.
    int GetFrameSpan() const { return m_nFrameSpan; }
    // Bytes looked at and copied over all passes: it grows in step with the
    // input, however long a frame's packets run on.
    int64_t GetExaminedBytes() const { return m_nExamined; }

private:
    void CollectPacket(int nPos, const uint8_t* pPacket);
    void EmptyBuffers();
    void Deliver(CLogicData* pData, int nStart, int nParseState);

    bool m_bStarted;
    int32_t m_nFrameStart;
    int32_t m_nFrameEnd;  // behind the last packet collected
    // Where the walk goes on in the next pass, from the frame's first packet:
    // a frame that waits for more input keeps what it collected, so its
    // packets are not read again.
    int32_t m_nResume;
    int64_t m_nExamined;
    int32_t m_nFrameSpan; // of the frame being delivered
    int32_t m_nRateFrames;
    int32_t m_nRateTicks;
    int32_t m_nFrameRate;
    uint8_t m_abyCurrent[kPeekLen];
    uint8_t m_abyPrevious[kPeekLen];
    uint8_t m_abyLastFrame[kPeekLen];
    uint8_t m_abyThisFrame[kPeekLen];
    uint8_t m_abyKeptStart[kPeekLen]; // the waiting frame's first bytes
    std::vector<uint8_t> m_payload;
    std::vector<uint8_t> m_frame;
    CBlockList m_blocks;
    CH264ESParser m_esParser;
    bool m_bEndOfData;
    uint8_t m_byNoInput;
};

class CKaerFile : public CFileParseBase {
public:
    CKaerFile();
    ~CKaerFile() override;

    // The entry covers the frame's span in the file, so that reading it
    // back finds packets that lie apart.
    int OnFrame(FrameInfo* pFrame) override;
    // Reads the frame's span back, collects its packets as the pass did and
    // joins their payloads behind them.
    int ReadFrame(IndexInfo* pIndex, FrameInfo* pFrame) override;

private:
    CKaerStream* m_pKaer; // owned by the base
    std::vector<uint8_t> m_output;
    std::vector<uint8_t> m_payload;
};

} // namespace StreamParser
} // namespace Kavro
