// CTsChnStream: one elementary stream of a transport stream; gathers the PES
// payloads of its PID into frames and describes them before handing them on.
#pragma once

#include <cstdint>
#include <vector>

#include "StreamAnalzyer/FrameHelper.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/MPEG-2/FrameClock.h"
#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/PassBuffer.h"
#include "StreamAnalzyer/PictureOrderClock.h"

namespace Kavro {
namespace StreamParser {

class CESParser;
class IFrameCallBack;

// A frame is the payload of one PES packet (video: the payloads of PES packets
// without a picture are kept and joined to the next one, so parameter sets
// travel with the picture behind them; the first stamped PES of those, the one
// that opened the access unit, dates the frame). A frame is delivered when the
// next PES of the PID starts, or at Flush. The frame counter is m_nVideoCount
// of the CFrameHelper base, whatever the kind.
//
// MPEG-1/2 video is cut by its start codes instead, wherever the PES packets
// begin (some writers give each start-code unit a PES of its own): a picture
// ends at the first sequence header, group or picture start code behind its
// picture start code, except that the second field of a field picture stays
// with the first. A PES's stamps belong to the first picture that begins in
// its payload (or, for a picture whose opening bytes came unstamped, to the
// picture whose start code it carries).
//
// Video that no stamp dates (none within the pictures CHeldPictures keeps, or
// none before the end) decodes from the program's first stamp (0 without one)
// at the rate the stream states, and is shown as its headers order it, as a
// raw elementary stream is.
class CTsChnStream : public CFrameHelper {
public:
    enum {
        kPacketSize = 188,
        // A frame never grows beyond this: data without PES starts (or video
        // without pictures) is dropped instead of held without limit.
        kMaxFrameBytes = 16 * 1024 * 1024,
        // Encode type of an audio channel whose codec only its payload tells
        // (PES private data): a payload that begins with a start code makes
        // it a video channel (see TellVideoFromPayload); ADTS or MPEG audio
        // headers make it AAC or MPEG audio; a payload with none of these
        // gives no frame.
        kEncodeFromPayload = -1,
        // The same in a program that declares a video of its own: only the
        // audio headers are looked for.
        kSoundFromPayload = -2,
    };

    CTsChnStream(int nProgramNumber, int nPid, int nStreamIndex);
    ~CTsChnStream() override;
    CTsChnStream(const CTsChnStream&) = delete;
    CTsChnStream& operator=(const CTsChnStream&) = delete;

    // nKind is a FrameType (1 video, 2 audio); a video channel gets the
    // elementary-stream parser of its encode type. The frame buffer grows as
    // data comes, so a channel that never gets any costs next to nothing.
    // 0, or 13 when the parser cannot be made.
    int Init(int nKind, int nEncodeType, IFrameCallBack* pSink);
    // The time line the channel's 64-bit clocks are put on: one per program,
    // shared by its streams, so they wrap at the same moment. Without one the
    // channel keeps its own. Set before the first packet.
    void SetClockLine(CPtsTimeLine* pLine) { m_pClockLine = pLine != nullptr ? pLine : &m_ownLine; }
    // The first stamp of any stream of the program: video that no stamp
    // dates starts there (at 0 when the program has none). One per program,
    // shared by its streams; without one the channel keeps its own.
    struct ProgramStart {
        bool bSeen = false;
        int64_t nPts = 0;
    };
    void SetProgramStart(ProgramStart* pStart)
    {
        m_pProgramStart = pStart != nullptr ? pStart : &m_ownStart;
    }
    // A later PMT names the stream again. A changed kind or codec takes
    // effect at the next PES start: the frame being gathered (and the
    // pictures held to learn their order) go out under the codec they were
    // written in first. 0 or 13.
    int Update(int nKind, int nEncodeType, const FrameDateTime* pDateTime = nullptr);
    // A new version of the program's table: a frame gathered from a bounded
    // PES that is whole goes out now, ahead of what the new version brings.
    // 0, or what the sink returned.
    int DeliverIfWhole(const FrameDateTime* pDateTime);
    // One 188-byte packet of this PID: 0, 6 (not this channel's packet) or 13
    // (the frame could not grow; it is dropped).
    int InputPacket(int nPid, const uint8_t* pPacket, int nLen, const FrameDateTime* pDateTime);
    // Delivers the gathered bytes as a frame (video without a picture waits
    // for the next PES instead). A video rate the elementary stream states
    // wins over nPtsFrameRate. 0, or what the sink returned.
    int BuildFrame(int nPtsFrameRate, int nTimeStamp, const FrameDateTime* pDateTime);
    // End of data: delivers what the channel holds (nothing when it is empty),
    // with no picture test. 0, or what the sink returned.
    int Flush(const FrameDateTime* pDateTime);
    // A new pass: the frames handed on before are no longer read. From the
    // first call on, every frame the channel hands on stays valid until the
    // next call (its bytes lie in the frame buffer or in copies the channel
    // keeps), so the sink takes it on without a copy.
    void BeginPass()
    {
        m_frameBuffer.BeginPass();
        m_heldHanded.clear();
        m_pictureTimes.BeginPass();
    }

    // Payload of a transport packet by adaptation_field_control; false (and
    // no payload) for adaptation only, a reserved value or a damaged
    // adaptation field length.
    static bool GetPacketPayload(const uint8_t* pPacket, const uint8_t** ppPayload, int* pnLen);

    int GetPid() const { return m_nPid; }
    int GetKind() const { return m_nKind; }
    int GetEncodeType() const { return m_nEncodeType; }
    int GetStreamIndex() const { return m_nStreamIndex; }
    int GetProgramNumber() const { return m_nProgramNumber; }
    int GetPtsFrameRate() const
    {
        // Worked out when asked: the estimate costs a pass over its window.
        if (m_bRateStale) {
            m_nPtsFrameRate = m_rate.GetRate();
            m_bRateStale = false;
        }
        return m_nPtsFrameRate;
    }
    int GetBufferedLength() const { return m_frameBuffer.GetSize(); }
    int GetBufferCapacity() const { return m_frameBuffer.GetCapacity(); }

private:
    // Rate argument of Deliver: the rate from the PTS steps, asked for only
    // when the elementary stream states none.
    static constexpr int kRateFromPts = INT32_MIN;

    // Delivers the first nLen bytes of the frame buffer (all of it for -1);
    // bCut: they are a whole picture cut by its start codes (no picture test).
    int Deliver(int nPtsFrameRate, int nTimeStamp, const FrameDateTime* pDateTime, bool bFlush,
                int nLen = -1, bool bCut = false);
    int64_t UnstampedStart() const { return m_pProgramStart->bSeen ? m_pProgramStart->nPts : 0; }
    // MPEG-1/2 video: cut by start codes (see the class comment).
    bool CutsByStartCodes() const
    {
        return m_nKind == FRAME_TYPE_VIDEO && m_nEncodeType == ENCODE_VIDEO_MPEG2 &&
               m_pESParser != nullptr;
    }
    // A PES begins at the end of the frame buffer with these stamps.
    void NotePesStart(bool bPts, int64_t nPts, bool bDts, int64_t nDts, int32_t nMs);
    // Delivers every picture whose end the buffered bytes show; bFinal: the
    // data ends here (a unit whose code byte is missing ends nothing).
    int CutPictures(const FrameDateTime* pDateTime, bool bFinal);
    // Drops the first nLen bytes of the frame buffer; the picture now first
    // takes the stamps of the last PES that began within them.
    void ConsumeFront(int nLen);
    // Time of the frame being gathered in ms: its PES's PTS, or for audio
    // without one the end of the audio before it.
    int CurrentTimeStamp() const;
    void FillAudioInfo(FrameInfo* pFrame);
    // Audio: a PES payload made of several whole ADTS or MPEG audio frames
    // goes out as one record per frame, each with its own time.
    int DeliverAudio(FrameInfo* pFrame);
    // Hands a timed picture to the sink; bOwnPts: its PTS came with it.
    int DeliverVideo(FrameInfo* pFrame, bool bOwnPts);
    CPictureTimes::Deliver DeliverVideoFn();
    // The pictures held before the first stamp, dated back from the first
    // stamped picture's decode time (nDts) one frame step each, or when
    // nothing dates them (!bDated) from 0 at the stream's rate.
    int ReleaseHeld(bool bDated, int64_t nDts, int64_t nStep);
    // PES private data that begins with a start code carries pictures: the
    // channel becomes video of the codec its start codes name, or of no known
    // codec when none is named but the PES stream_id is a video one (so the
    // pictures are reported lost, not taken for silence).
    void TellVideoFromPayload(const uint8_t* pData, int nLen);
    // Switches to the kind and codec a PMT named.
    int ApplyUpdate(int nKind, int nEncodeType);
    int MakeESParser();
    void DeleteESParser();
    int AppendPayload(const uint8_t* pData, int nLen);
    void ClearFrame();

    uint8_t m_bPesStarted;
    int32_t m_nPid;
    int32_t m_nStreamIndex;
    int32_t m_nProgramNumber;
    mutable int32_t m_nPtsFrameRate;
    mutable bool m_bRateStale = false; // a PTS came since the rate was worked out
    int32_t m_nKind;
    int32_t m_nEncodeType;
    bool m_bVideoFromPayload = false; // private data its payload showed to be video
    // A kind and codec a PMT named while a frame was being gathered: taken at
    // the next PES start.
    bool m_bUpdatePending = false;
    int32_t m_nPendingKind = 0;
    int32_t m_nPendingEncodeType = 0;
    PESHeaderInfo m_stCurPes;
    PESHeaderInfo m_stNextPes;
    CPassBuffer m_frameBuffer;
    CESParser* m_pESParser;
    IFrameCallBack* m_pSink;
    // PES header bytes that run on into the next packets (a header longer
    // than the first packet's payload); they are not frame data.
    int32_t m_nHeaderSkip;
    // Leading bytes of the frame buffer already known to hold no picture, so
    // a frame that waits for its picture is not searched again from the start.
    int32_t m_nNoPictureLen;
    // Format of the last audio frame header read; a payload without a
    // usable header keeps it (0 before the first).
    int32_t m_nAudioRate;
    int32_t m_nAudioChannels;
    // AAC or MPEG audio as the last frame header read showed it, 0 before one.
    int32_t m_nPayloadCoding = 0;
    CPtsTimeLine m_timeLine;
    CPtsRateEstimator m_rate;
    int32_t m_nCurMs;      // the frame's PTS in ms on the time line
    bool m_bAudioEnd;      // an audio frame was delivered
    int32_t m_nAudioEndMs; // where it ends: its time plus its duration
    // 64-bit clocks of the frame being gathered on the program's time line.
    CPtsTimeLine m_ownLine;
    CPtsTimeLine* m_pClockLine;
    bool m_bCurPts;
    bool m_bCurDts;
    int64_t m_nCurPts;
    int64_t m_nCurDts;
    CVideoClock m_videoClock;
    CVideoPictureTimes m_pictureTimes; // unstamped H.264 and H.265 pictures
    CAudioClock m_audioClock;
    CHeldPictures m_held; // pictures before the first stamp
    std::vector<std::vector<uint8_t>> m_heldHanded; // their copies, handed on this pass

    ProgramStart m_ownStart;
    ProgramStart* m_pProgramStart = &m_ownStart;

    // MPEG-1/2 cutting state, of the frame buffer's bytes.
    struct PesMark {
        int32_t nPos; // where the PES's payload begins in the frame buffer
        bool bPts;
        bool bDts;
        int64_t nPts;
        int64_t nDts;
        int32_t nMs;
    };
    enum { kMaxPesMarks = 4096 };
    std::vector<PesMark> m_pesMarks; // PES begun within the first picture, in order
    int32_t m_nScanPos = 0;          // first byte not searched for a start code
    bool m_bPictureSeen = false;     // the first picture's start code was seen
    // 0: a frame picture (or not known yet), 1: a first field waiting for its
    // second, 2: both fields seen.
    int32_t m_nFields = 0;
};

} // namespace StreamParser
} // namespace Kavro
