// CCutFrames: reassembles whole video frames from the payloads of consecutive
// video PES packets, detecting the codec from the bytes when nobody named it.
#pragma once

#include <cstdint>
#include <vector>

#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"
#include "StreamAnalzyer/PassBuffer.h"

namespace Kavro {
namespace StreamParser {

class CESParser;
class IFrameCallBack;

// Frames are cut where a unit that begins a picture starts after picture data,
// wherever that unit lies in a payload: muxers other than the maker's do not
// begin each frame with a new PES packet. Field pictures are paired into one
// frame as the raw H.264 parser pairs them; a field without a partner goes
// out alone with nParseState 11. Each frame goes to the sink as a record of nStreamType 11 whose bytes
// belong to the cutter and are lent for the OnFrame call only, or, once the
// owner called BeginPass, until its next BeginPass.
//
// Time stamps follow ISO/IEC 13818-1: a packet's PTS belongs to the first
// frame that begins in its payload; GetFramePTS tells the sink.
//
// Encode types of 37 and above are the maker's private codecs: their frames
// are cut by the private PES flags instead of by an elementary-stream parser.
class CCutFrames {
public:
    enum {
        kFrameReserve = 0x4000,
        kHistoryReserve = 0x4000,
        kHistoryLimit = 0x300000,  // history bytes kept while the codec is unknown
        kHistoryPacketLimit = 128, // only packets this small are remembered
        kMaxHistoryMarks = 1024,   // payload stamps remembered with the history
        kPrivateEncodeType = 37,   // first encode type of the maker's private codecs
        kUnitWindow = 64,          // bytes of a unit looked at to classify it
        kMaxFrameSize = 0x2000000, // a frame buffer above this is damage and dropped
    };

    CCutFrames();
    ~CCutFrames();
    CCutFrames(const CCutFrames&) = delete;
    CCutFrames& operator=(const CCutFrames&) = delete;

    void SetCallBack(IFrameCallBack* pSink) { m_pSink = pSink; }

    // 0 done; 13 when no elementary-stream parser can be made for the encode
    // type or the buffer cannot grow.
    int InputPESPayload(const PESPayloadInfo& stPayload);
    // Delivers the buffered frame when it is complete, then empties the
    // buffer (an incomplete frame, a lone field, is dropped).
    void FlushCompleteFrame();
    // End of data: delivers whatever is buffered.
    void FlushFrame();
    // A new pass of the owner: the frames delivered before are no longer
    // read. From the first call on, a frame's bytes stay valid and unchanged
    // until the next call, so the owner hands them on without a copy.
    void BeginPass() { m_frame.BeginPass(); }

    // The elementary-stream parser's encode type, 0 without a parser.
    int GetESEncodeType();
    // The owner names the codec while no elementary-stream parser exists.
    void SetEncodeType(int nEncodeType) { m_nEncodeType = nEncodeType; }
    int GetEncodeType() const { return m_nEncodeType; }
    bool HasESParser() const { return m_pESParser != nullptr; }

    // True when the codec is known and the bytes were taken into the frame
    // buffer (with the parameter sets kept from earlier small packets, each
    // with the stamps of the payload it came in). stTimes: the stamps of the
    // payload pData/nLen.
    bool DetectEncodeType(const uint8_t* pData, int nLen, const PESPayloadInfo& stTimes);

    // During the sink's OnFrame: the PTS of the frame being delivered (its own,
    // or the last one seen before it began when it carries none). False when
    // no PTS was seen at all.
    bool GetFramePTS(uint64_t* pPTS) const;
    // During OnFrame: the nTag of the payload the frame began in.
    uint32_t GetFrameTag() const { return m_nFrameTag; }
    // During OnFrame: the frame's own stamps (PTS, and DTS when *pbHasDTS);
    // false when the frame carries none (no packet's PTS belongs to it).
    bool GetOwnTimes(uint64_t* pPTS, bool* pbHasDTS, uint64_t* pDTS) const;

    // Pieces of the above, public for their owner's tests.
    // Walks the start codes; may set the encode type; ORs what it sees into
    // the three masks (SVAC, H.264, H.265 parameter-set kinds).
    void ScanCodecSignatures(const uint8_t* pData, int nLen, uint8_t* pSvacMask, uint8_t* pH264Mask,
                             uint8_t* pH265Mask);
    // Start of the first parameter set in the data (a four-byte start code
    // kept whole), -1 when none or for a codec without parameter sets.
    static int FindParamSetStart(const uint8_t* pData, int nLen, int nEncodeType);
    static bool IsSvacFrameStart(const uint8_t* pData, int nLen);
    // Makes the parser for the encode type; false when the type has none.
    bool CreateESParser();
    // The unit whose start code begins the data carries picture data / may
    // begin a new picture (after picture data).
    bool HasPicture(const uint8_t* pData, int nLen);
    bool IsFrameStart(const uint8_t* pData, int nLen);

    int GetBufferedSize() const { return m_frame.GetSize(); }

private:
    struct PayloadMark {
        int32_t nPos; // offset of the payload's first byte in the frame buffer
        bool bHasPTS;
        uint64_t nPTS;
        bool bHasDTS;
        uint64_t nDTS;
        uint32_t nTag;
    };

    int InputPrivatePayload(const PESPayloadInfo& stPayload);
    // Appends to the frame buffer, recording the payload's PTS. 0 or 13.
    int AppendPayload(const uint8_t* pData, int nLen, const PESPayloadInfo& stTimes);
    // Classifies the start codes not looked at yet; cuts at frame starts.
    // bFinal decides units whose window is still short (end of data).
    void ScanUnits(bool bFinal);
    // Frame bytes [0, nEnd) end at a unit that begins a picture: delivered
    // unless a top field waits for its partner. Returns the bytes removed
    // from the buffer's front (0 when nothing went out).
    int CutAt(int nEnd);
    // Delivers [0, nLen) (described by pParsed, or parsed now) with the parse
    // state and removes it. Returns nLen.
    int DeliverFront(int nLen, int nParseState, FrameInfo* pParsed);
    // End of data: the whole buffer as one frame.
    void FlushRest(int nParseState);
    // A zeroed record described by the ES parser from [0, nLen) of the buffer.
    void ParseRecord(int nLen, FrameInfo* pFrame);
    // The ES parser's Parse of [0, nLen) of the buffer, all of whose start
    // codes were scanned.
    void ParseScanned(int nLen, FrameInfo* pFrame);
    // Structure of the picture from nStart to nEnd for pairing fields: 1 top,
    // 2 bottom, 3 frame, 0 unknown. With nStart 0 *pWhole is the record of
    // [0, nEnd) and *pbWholeParsed is set.
    int PictureStructure(int nStart, int nEnd, FrameInfo* pWhole, bool* pbWholeParsed);
    void DeliverRecord(FrameInfo* pFrame, int nLen, int nDeinterlace = 2);
    // Drops [0, nLen) of the frame buffer; the frame now beginning there takes
    // its PTS from the payload marks.
    void RemoveFront(int nLen);
    // The PTS marks up to nPos are used up: the last becomes the current
    // frame's PTS when bTake.
    void ConsumeMarks(int nPos, bool bTake);
    void ClearFrame();
    void BeginFrame(const PESPayloadInfo& stTimes);
    void BeginFrame(const PayloadMark& stMark);
    static PayloadMark MarkOf(int32_t nPos, const PESPayloadInfo& stTimes);
    // The stamps of bytes appended at nPos of the frame buffer: the frame's
    // own when the buffer was empty, else a mark.
    void NoteTimes(const PayloadMark& stMark);
    // Remembers the stamps of a payload appended to the history at nPos.
    void NoteHistoryTimes(int32_t nPos, const PESPayloadInfo& stTimes);
    void ClearHistory();

    CESParser* m_pESParser;
    int32_t m_nEncodeType;
    IFrameCallBack* m_pSink;
    CPassBuffer m_frame;
    int32_t m_nStructure; // 1 while a top field waits for its partner, else 0
    CDynamicBuffer m_history;
    // The stamps of the payloads in m_history (nPos: where each begins there);
    // an unstamped payload behind an unstamped one of the same tag adds none.
    std::vector<PayloadMark> m_historyMarks;
    uint8_t m_bySvacMask;
    uint8_t m_byH264Mask;
    uint8_t m_byH265Mask;
    uint8_t m_bHasPicture;

    int32_t m_nScanPos;      // first frame-buffer byte not yet searched for a start code
    // Every start code in the frame buffer before m_nScanPos, in order: the
    // H.264 parse of a cut frame takes them instead of searching again.
    std::vector<int32_t> m_units;
    int32_t m_nPictureStart; // where the picture behind a kept field begins
    std::vector<PayloadMark> m_marks;
    bool m_bFrameHasPTS; // the frame at the buffer's front has its own PTS
    uint64_t m_nFramePTS;
    bool m_bFrameHasDTS;
    uint64_t m_nFrameDTS;
    uint32_t m_nFrameTag; // tag of the payload the front frame began in
    uint32_t m_nPosTag;   // tag of the payload holding the last position consumed
    bool m_bLastPTS;          // a PTS was seen at all
    uint64_t m_nLastPTS;      // the last PTS seen before the current frame began
    bool m_bPrivateDelivered; // the private-flag frame in the buffer went out already
};

} // namespace StreamParser
} // namespace Kavro
