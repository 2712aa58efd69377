// CPSStream: the MPEG-2 program-stream parser (stream types 7 and 31). Cuts the
// bytes into packs, reads the PS map and its descriptors, and turns the PES
// packets into video, audio and data frames.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "StreamAnalzyer/DynamicBuffer.h"
#include "StreamAnalzyer/FrameInfo.h"
#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/MPEG-2/AudioBeforeMap.h"
#include "StreamAnalzyer/MPEG-2/CutFrames.h"
#include "StreamAnalzyer/MPEG-2/DvdLpcm.h"
#include "StreamAnalzyer/MPEG-2/FrameClock.h"
#include "StreamAnalzyer/MPEG-2/G711RateFinder.h"
#include "StreamAnalzyer/MPEG-2/PSMapDescriptor.h"
#include "StreamAnalzyer/MPEG-2/SoundFollow.h"
#include "StreamAnalzyer/MediaHelper.h"
#include "StreamAnalzyer/PictureOrderClock.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// Frames are delivered synchronously through the sink of ParseData or Flush;
// video frame bytes stay valid until the next parse pass (they lie in the
// cutter's buffer, or in copies where a stage held them), audio and data
// frames point into the parse buffer.
class CPSStream : public CStreamParseBase, public IFrameCallBack {
public:
    enum {
        kMaxPackLen = 0x800000, // a pack that has not ended by then is cut at the data's end
        kPackSignatureLen = 10, // pack header bytes 4..13 that identify a waiting pack
    };

    CPSStream();
    ~CPSStream() override;
    CPSStream(const CPSStream&) = delete;
    CPSStream& operator=(const CPSStream&) = delete;

    // IStreamAnalzyer
    int GetStreamType() override;
    // "drop_frames_before_i", "auto_detect_video_encode_type",
    // "drop_frames_before_ps_map": the flag becomes 1 when value or extra is
    // non-zero; true. Other names: false.
    bool SetParam(const Kavro::Infra::flex_string& name, int nValue, int nExtra) override;
    // End of data: closes the last pack and delivers the frame being cut.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    // CStreamParseBase: 0x000001BA only; one record per pack.
    bool IsStartCode(uint32_t nCode) override;
    bool IsSyncCode(uint32_t nCode) override;
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CallBackFrame(FrameInfo* pFrame) override;
    void BeginParse() override;

    // IFrameCallBack: packs (stream type 7) and cut video frames (11).
    int OnFrame(FrameInfo* pFrame) override;

    // Audio values of the 40-byte Hik media header (little-endian).
    void SetHIKMediaInfo(const void* pMediaHeader);

    // Pack cutting. Each returns the bytes to skip, 0 when the data ends first.
    int TrySkipPSHeader(CLogicData* pData, int nPos);
    int TrySkipPESOrSystemHeader(CLogicData* pData, int nPos, bool bLenient);
    int TrySkipSystemHeader(CLogicData* pData, int nPos);
    // 0x1BA..0x1FF.
    static bool IsValidPSCode(uint32_t nCode);

    // Pack walk and its steps; pPES/pMap point at the start code, nLen counts
    // the bytes from there to the end of the pack.
    void ParsePSPack(uint8_t* pPack, int nLen);
    int ParsePSMapTable(const uint8_t* pMap, int nLen);
    void ParseDescriptors(const uint8_t* pData, int nLen, uint32_t nCode);
    int ParseQJVideoDescriptor(const uint8_t* pData, int nLen);
    int ParseQJAudioDescriptor(const uint8_t* pData, int nLen);
    int ParseHIKStreamDescriptor(const uint8_t* pData, int nLen);
    int ParseHIKDeviceDescriptor(const uint8_t* pData, int nLen);
    int ParseHIKVideoDescriptor(const uint8_t* pData, int nLen);
    int ParseHIKAudioDescriptor(const uint8_t* pData, int nLen);
    int ParseHIKVideoClipDescriptor(const uint8_t* pData, int nLen);
    int SkipDescriptor(const uint8_t* pData, int nLen);
    bool IsVideoStream(uint32_t nCode);
    bool IsAudioStream(uint32_t nCode);
    int BuildVideoPES(uint8_t* pPES, int nLen);
    int BuildAndCallBackAudioFrame(uint8_t* pPES, int nLen);
    int BuildAndCallBackDataFrame(uint8_t* pPES, int nLen);
    // An LPCM payload of private stream 1 (begun as a data frame in *pFrame)
    // as 16-bit PCM sound; a reserved sample size goes out as sound of no
    // known coding, so that its loss is reported.
    void DeliverLpcm(FrameInfo* pFrame, bool bHasPTS, uint64_t nPTS);
    // An AC-3 or DTS payload of private stream 1 (begun as a data frame in
    // *pFrame) as sound, without its sub-stream header, so that its loss is
    // reported.
    void DeliverCodedSubStream(FrameInfo* pFrame, bool bHasPTS, uint64_t nPTS);
    // A sound packet of the stream (an audio stream's code, or
    // kLpcmSoundKey | the LPCM sub-stream) to m_soundFollow: handed on when
    // it is the sound's, held or left out when not.
    void FollowSound(FrameInfo* pFrame, int32_t nStream, bool bHasPTS, int64_t nPts64,
                     int64_t nDurationMs);
    // The sound's packet on its way: an audio stream's described first.
    void DeliverSound(FrameInfo* pFrame, int32_t nStream, bool bHasPTS, int64_t nPts64);
    void ReleaseSound(HeldAudioPacket& stHeld);
    // Drops the bytes before the payload's first MPEG audio or ADTS frame
    // (none when no frame is found).
    static void SkipToFrameStart(FrameInfo* pFrame);
    // Where the first MPEG audio or ADTS frame header begins (its successor
    // where its length says, or the data ends first), -1 for none.
    static int FindFrameStart(const uint8_t* p, int nLen, bool* pbAdts, int* pnFrameLen);
    // Bytes of the frame whose header (7 bytes readable) is at p, 0 for none.
    static int FrameLengthAt(const uint8_t* p, bool bAdts);
    // How long an MPEG audio payload sounds (its frames may be cut at both
    // ends), 0 when no header tells.
    static int64_t MpegAudioPayloadMs(const uint8_t* p, int nLen);
    // A sound PES's time: its PTS on the line less nLead ticks (samples
    // that come before the stamp), with the frame's ms time from it (0 below
    // 0); without a PTS, the end of the sound before it. Returns the 64-bit
    // time, 0 without a PTS.
    int64_t TimeSound(FrameInfo* pFrame, bool bHasPTS, uint64_t nPTS, int64_t nLead);
    void OnCutVideoFrame(FrameInfo* pFrame);
    // The pictures held before the first stamp, dated back from the first
    // stamped picture's decode time (nDts) one frame step each, or untimed
    // when nothing dates them.
    // Hands a timed picture on (see CPictureTimes::Deliver).
    CPictureTimes::Deliver DeliverVideoFn();
    void ReleaseHeld(bool bDated, int64_t nDts, int64_t nStep);

    // State, for the owner's tests and for embedding parsers.
    int GetVideoEncodeType() const { return m_nVideoEncodeType; }
    int GetAudioEncodeType() const { return m_nAudioEncodeType; }
    // stream_type the PS map gave the PES code (0x100 | stream_id); -1 when unmapped.
    int GetMappedStreamType(uint32_t nCode) const;
    const QJVideoDescriptor* GetQJVideoInfo() const { return m_pQJVideoInfo.get(); }
    const QJAudioDescriptor* GetQJAudioInfo() const { return m_pQJAudioInfo.get(); }
    const uint8_t* GetHIKStreamValue() const { return m_pHIKStream.get(); }
    const uint8_t* GetHIKDeviceInfo() const { return m_pHIKDevice.get(); }
    const HIKVideoDescriptorInfo* GetHIKVideoInfo() const { return m_pHIKVideo.get(); }
    const HIKAudioDescriptorInfo* GetHIKAudioInfo() const { return m_pHIKAudio.get(); }
    const FrameDateTime& GetStreamDateTime() const { return m_stDateTime; }
    const CCutFrames& GetCutter() const { return m_cutter; }

private:
    // Audio values last read from a stream's own frame headers.
    struct AudioParams {
        int32_t nSampleRate;
        int32_t nChannels;
    };

    // A zeroed record of the PES packet's payload: its kind, the reported
    // stream type, the PTS in ms (0 without) and the stream's date-time. The
    // packet's length as GetPayloadWithParse gives it.
    int BeginPESFrame(uint8_t* pPES, int nLen, int nFrameType, FrameInfo* pFrame, bool* pbHasPTS,
                      uint64_t* pnPTS);
    // nEncodeType 26 reads ADTS headers, else MPEG audio headers; a payload
    // without one keeps the stream's last values. False when none was read.
    bool FindAudioParams(uint32_t nCode, int nEncodeType, const uint8_t* pPayload, int nLen,
                         AudioParams* pParams);
    // Counts an error of damaged data; true when it is the first of its run
    // (the one to print).
    bool NoteDamage();
    // Prints how many errors a damaged run had after its first one.
    void EndDamageRun();
    bool DropBeforeI() const { return m_bDropBeforeI != 0 && m_bISeen == 0; }
    bool IsWaitingPack(CLogicData* pData, int nStart) const;
    void Deliver(FrameInfo* pFrame);
    void DeliverAudio(FrameInfo* pFrame, bool bHasPTS, int64_t nPts64);
    // One audio packet of the stream code, its coding as the map names it
    // (0 for none): its format filled in and handed on, or held (G.711 until
    // its rate is known, a coding nothing tells until the first map).
    void DeliverCodedAudio(FrameInfo* pFrame, uint32_t nCode, int nEncodeType, bool bHasPTS,
                           int64_t nPts64);
    // Ends the wait for the first map: the audio held for it goes out with
    // the coding the map (if any) names.
    void ReleaseAudioBeforeMap();
    // Delivers the G.711 packets held while their rate was not known, at the
    // rate found (or 8 kHz).
    void DeliverHeldG711();
    // A held audio packet as a frame again, its payload copied into the
    // reader's blocks; false when there is no memory for it.
    bool RestoreHeldAudio(const HeldAudioPacket& stHeld, FrameInfo* pFrame);

    int32_t m_nReportedType;
    uint8_t m_bAutoDetect;
    uint8_t m_bDropBeforePSMap;
    uint8_t m_bDropBeforeI;
    uint8_t m_bISeen;
    uint64_t m_nPrevVideoPTS;
    uint64_t m_nCurVideoPTS;
    std::unique_ptr<QJVideoDescriptor> m_pQJVideoInfo;
    std::unique_ptr<QJAudioDescriptor> m_pQJAudioInfo;
    std::unique_ptr<uint8_t> m_pHIKStream;
    std::unique_ptr<uint8_t[]> m_pHIKDevice;
    std::unique_ptr<HIKVideoDescriptorInfo> m_pHIKVideo;
    std::unique_ptr<HIKAudioDescriptorInfo> m_pHIKAudio;
    std::unique_ptr<HIKMediaAudioInfo> m_pHIKMediaInfo;
    FrameDateTime m_stDateTime;
    FrameInfo m_stKeptI;
    bool m_bKeptI;
    int32_t m_nVideoSequence;
    int32_t m_nAudioSequence;
    int32_t m_nDataSequence;
    int32_t m_nPTSFrameRate;
    int32_t m_nAudioEncodeType;
    int32_t m_nVideoEncodeType;
    // Non-zero while a pack waits for more data: where its scan resumes,
    // counted from the pack start plus one.
    int32_t m_nPackScanMarker;
    uint64_t m_nPackOffset; // stream offset of the pack the marker belongs to
    uint8_t m_abyPackSignature[kPackSignatureLen];
    CCutFrames m_cutter;
    CBlockList m_blocks;
    std::map<uint32_t, uint8_t> m_streamMap; // PSStreamMap
    int32_t m_nPrivateSubType;
    std::map<uint32_t, AudioParams> m_audioParams; // stream code | encode type << 16
    // 33-bit stamps of video and audio made to keep increasing across their
    // wrap, on one line so that both streams wrap at the same moment.
    CPtsTimeLine m_clockLine;
    CVideoClock m_videoClock;
    CVideoPictureTimes m_pictureTimes; // unstamped H.264 and H.265 pictures
    CHeldPictures m_heldPictures;      // pictures before the first stamp
    CAudioClock m_audioClock;
    CG711RateFinder m_g711Rate;       // G.711 without a rate in any table
    CAudioBeforeMap m_audioBeforeMap; // audio of no known coding before the first map
    CPtsRateEstimator m_videoRate;
    // End of the last audio frame (its time plus its duration), the time of
    // an audio PES without a PTS.
    bool m_bAudioEnd;
    int32_t m_nAudioEndMs;
    // Damaged data: the first message of a run is printed, the rest counted
    // until a pack comes through clean (or the data ends).
    int32_t m_nDamageRun;
    int64_t m_nDamageTotal;
    int64_t m_nDamageAtLastPack;
    int64_t m_nDamageBytes;
    bool m_bQJTypeWarned;
    bool m_bHIKParamWarned;
    uint8_t m_abyFlushCode[4];
    std::vector<uint8_t> m_mpeg1Packet; // one MPEG-1 packet in its MPEG-2 form
    // LPCM in private stream 1: one sub-stream, the first seen while no other
    // audio has come, may be the sound as any audio stream id may (see
    // m_soundFollow).
    CDvdLpcm m_lpcm;
    std::vector<uint8_t> m_lpcmSamples;
    int32_t m_nLpcmSubStream = -1;
    // AC-3 or DTS in private stream 1 as the recording's sound: the first
    // sub-stream whose first frame began with its sync word, while no other
    // audio stream (nor LPCM) has come; audio that comes later stays the sound.
    int32_t m_nCodedSubStream = -1;
    bool m_bOtherAudio = false;
    // Which audio stream (or LPCM sub-stream) is the recording's sound;
    // streams are preferred in the order they first came (m_soundRanks).
    enum { kLpcmSoundKey = 0xBD00 };
    CSoundFollow m_soundFollow;
    std::map<int32_t, int32_t> m_soundRanks;
    int32_t m_nDeliveredSound = -1; // the stream the last sound packet came from
    bool m_bSoundLeftOutLogged = false;
    // The stream date-time each video packet found, so that a picture gets
    // the date-time in force where it began, not that of a map read before
    // its end was known (the map in front of the next key frame).
    enum { kDateHistory = 8 };
    uint32_t m_nDateGeneration;
    FrameDateTime m_aDateHistory[kDateHistory];
};

// Appends the payloads of the PES packets 0x1BD, 0x1BF, 0x1C0 and 0x1E0 in the
// data to the buffer, skipping system headers, maps and padding. -1 for null
// arguments or fewer than 7 bytes, else 0.
int CollectPESPayloads(const uint8_t* pData, int nLen, CDynamicBuffer* pBuffer);

} // namespace StreamParser
} // namespace Kavro
