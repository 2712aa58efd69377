// CQJPSStream: the stream parser behind CQJPSFile, for the maker's program
// streams that carry one frame per pack; codec, picture and audio values come
// from the maker's descriptors in the PS map, not from the elementary stream.
#pragma once

#include <cstdint>

#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/MPEG-2/PSMapDescriptor.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// One packet the pack walk handles (system header, PS map, private streams,
// padding, audio 0x1C0, video 0x1E0), cut to the pack's bytes.
struct QJPSPacket {
    uint32_t nCode;          // 0x000001BB ... 0x000001E0
    int32_t nPos;            // offset of the start code in the pack
    int32_t nLen;            // bytes to skip: PES_packet_length + 6, or what the pack still holds
    const uint8_t* pPayload; // audio and video: first payload byte, null when there is none
    int32_t nPayloadLen;     // never past the pack's end
    bool bDamaged;           // a length field runs past the pack or contradicts another
};

// The next packet of the pack at or after nFrom (other bytes are passed over
// one by one); false when the pack has no further packet.
bool NextQJPSPacket(const uint8_t* pPack, int nPackLen, int nFrom, QJPSPacket* pPacket);

// Frames are delivered synchronously through the sink of ParseData or Flush.
// pFrame points to the pack inside the parse buffer, pFrameBody to a copy of
// the pack's audio and video payloads; both stay valid until the next pass.
// A pack with a packet that does not fit it is delivered with state 8 and the
// payload bytes the pack holds.
class CQJPSStream : public CStreamParseBase, public CFrameHelper {
public:
    enum {
        // A pack that has not ended by then is dropped, so damaged input
        // keeps the parse buffer bounded.
        kMaxPackLen = 0x800000,
        kPackStartCode = 0x000001BA,
    };

    CQJPSStream();
    ~CQJPSStream() override;
    CQJPSStream(const CQJPSStream&) = delete;
    CQJPSStream& operator=(const CQJPSStream&) = delete;

    // IStreamAnalzyer
    // The pack loop: each pack start code closes the pack before it. 6 for a
    // null argument, else 0.
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override; // 31
    // End of data: closes the last pack. 6 for a null argument, else 0.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    // CStreamParseBase: the pack loop above replaces the generic scan.
    bool IsStartCode(uint32_t nCode) override;
    bool IsSyncCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;

    // Fills the zeroed record from one pack (its start code included); the
    // body is a copy of the payloads, pFrame points to the copy as well until
    // the pack loop sets it to the pack. -1 for null data or length < 1, else 0.
    virtual int ParsePack(const uint8_t* pPack, int nLen, FrameInfo* pFrame);

    // The PS map's video (stream id 0xE0) and audio (0xC0) descriptors and
    // their date-times; the next video frame becomes a key frame. nLen counts
    // the map's bytes from its start code.
    void ParsePSMap(const uint8_t* pMap, int nLen);
    // Time of the packet, then its payload appended to the frame buffer.
    void OnVideoPES(const QJPSPacket& packet, const uint8_t* pPack);
    void OnAudioPES(const QJPSPacket& packet, const uint8_t* pPack);
    // PTS >> 1 from the optional fields when the flags (PES byte 7) and the
    // header length allow; each part counts only with its marker bit set.
    // Otherwise *pnTime keeps its value.
    static void ReadHalfPTS(uint8_t byFlags, const uint8_t* pFields, int nHeaderLen,
                            uint32_t* pnTime);
    // Advances the video or audio date-time by the time since the previous
    // frame of that kind (0 for the first frame of its kind) and copies it
    // into the frame.
    void AdvanceDateTime(FrameInfo* pFrame);
    // Carries ms, s, min and h upwards; a day past the month's end becomes
    // day 1 of the next month (one month at most).
    static void NormalizeDateTime(FrameDateTime* pDateTime);
    // The maker's video codec code to EncodeType (0 when not known).
    static int CodeToEncodeType(int nCode);

    // State, for tests.
    const QJVideoDescriptor& GetVideoDescriptor() const { return m_stVideoInfo; }
    const QJAudioDescriptor& GetAudioDescriptor() const { return m_stAudioInfo; }
    bool IsNextI() const { return m_bNextI != 0; }

private:
    // Delivers the pack [nStart, nEnd) of the parse buffer.
    void DeliverPack(CLogicData* pData, int nStart, int nEnd);
    // OnVideoPES and OnAudioPES: the packet's time into *pnTime, its payload
    // appended to the frame buffer.
    void TakePES(const QJPSPacket& packet, const uint8_t* pPack, uint32_t* pnTime);

    uint8_t m_bNextI;
    uint8_t m_bPackFound;
    int32_t m_nPackStart;
    int32_t m_nNextPackStart;
    QJVideoDescriptor m_stVideoInfo;
    QJAudioDescriptor m_stAudioInfo;
    uint32_t m_nPrevAudioTime;
    uint32_t m_nPrevVideoTime;
    uint32_t m_nAudioTime;
    uint32_t m_nVideoTime;
    // A previous time exists: the first frame of a kind would otherwise move
    // its date-time by its whole PTS.
    bool m_bAudioTimed;
    bool m_bVideoTimed;
    CDynamicBuffer m_frameBuffer;
    CBlockList m_blocks;
    FrameDateTime m_stVideoDateTime;
    FrameDateTime m_stAudioDateTime;

    // A pack kept for the next pass is not scanned again from its start:
    // the scan resumes where the last pass ended, when the buffer still
    // begins with that pack.
    uint64_t m_nResumeOffset; // stream offset of the kept pack
    int32_t m_nResumePos;     // where the code register restarts, 0 = scan from the start
    bool m_bBufferFailed;     // a payload did not fit the frame buffer (no memory)
    uint8_t m_abyFlushCode[4];
};

} // namespace StreamParser
} // namespace Kavro
