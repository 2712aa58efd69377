// CTSStream: splits an MPEG-2 transport stream into video and audio frames,
// one CTsChnStream per elementary stream named by the PMTs.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "StreamAnalzyer/LogicData.h"
#include "StreamAnalzyer/MPEG-2/SectionGather.h"
#include "StreamAnalzyer/MPEG-2/SoundFollow.h"
#include "StreamAnalzyer/MPEG-2/TsChnStream.h"
#include "StreamAnalzyer/StreamParseBase.h"

namespace Kavro {
namespace StreamParser {

// The packet size (188 bytes, 192 with a time code before each packet, or
// 204 with parity behind it) is found from the spacing of the first sync
// bytes, and found again where sync is lost and sync bytes at another spacing
// follow; packets are taken in steps of that size while the byte behind each
// one is a sync byte. PAT and PMT sections are put together from their
// packets; every other PID that a PMT named goes to its channel, whose frames
// come back through OnFrame, valid until the next pass (the channels keep
// them), and are handed to the sink of the pass; the sound, which may be held
// a while, is copied into the block list (valid until the next pass) first.
// Only one program is delivered, as players show one: the first in PAT order
// that carries video (else the first with sound), with the sound of a
// sound-only program when it has none of its own. It is chosen once the PMTs
// that could change the choice were read, or from those read when
// kProgramReach packets have passed since the first PAT; until then the
// packets of other PIDs are held, then go to the channels the PMTs named.
// Packets before the first PAT are kept too (the last kMaxEarlyBytes of
// them): some writers send the tables only with the first picture, after the
// sound that starts before it.
//
// Private data (stream type 0x06) beside a declared video is sound when its
// headers say so, never mixed into that video. Where its PES begin with a
// start code while the declared video has sent no PES yet, its packets wait
// (kPictureWaitMs of stamps, kPictureWaitPes PES or kPictureWaitBytes): the
// declared video sending first leaves it as it was; the wait running out, or
// the data ending, makes it the video, and the declared video is left out
// while it sends nothing. A declared video that begins sending later is the
// video from its first key picture on: the private data's pictures end
// there (the two are not mixed), so the declared video is never lost.
class CTSStream : public CStreamParseBase, public IFrameCallBack {
public:
    enum {
        kPacketSize = 188,
        kM2tsStride = 192,   // a 4-byte time code before each packet
        kParityStride = 204, // 16 bytes of parity behind each packet
        kStrideChecks = 3,   // sync bytes behind the first that fix the size
        kSyncByte = 0x47,
        kPidCount = 8192,
        // Channels PMTs may create, in all and per program.
        kMaxChannels = 64,
        kMaxChannelsPerProgram = 32,
        // Packets from the first PAT within which the program is chosen (and
        // held until then): 1.5 MB, some tenths of a second of a busy stream.
        kProgramReach = 8192,
        kNullPid = 0x1FFF,
        kMaxEarlyBytes = 4 * 1024 * 1024,
    };

    struct TsProgram {
        uint16_t wPmtPid;
        uint16_t wProgramNumber;
        int32_t nVideoCount;
        int32_t nAudioCount;
        uint16_t wPcrPid = kNullPid; // the PID whose packets carry its clock references
        // Where the pictures come from: not known yet, the declared video
        // (it sent a PES), or private data (wPicturePid) while it sent none.
        uint8_t byVideoSource = kVideoUnknown;
        uint16_t wPicturePid = kNullPid;
        // The declared video's stream index while it has taken over from
        // private data and gave no key picture yet; -1 otherwise.
        int16_t nKeyWaitIndex = -1;
    };
    enum : uint8_t { kVideoUnknown = 0, kVideoDeclared = 1, kVideoPrivate = 2 };
    // Bounds of the wait of private data that may carry pictures: a declared
    // video that starts a few seconds late (a camera's second stream sent
    // from the start) is the only video; the pictures wait at most 10 s
    // (256 PES, 2 MiB).
    static constexpr int kPictureWaitMs = 10000;
    static constexpr int kPictureWaitPes = 256;
    static constexpr size_t kPictureWaitBytes = 2 * 1024 * 1024;

    CTSStream();
    ~CTSStream() override;
    CTSStream(const CTSStream&) = delete;
    CTSStream& operator=(const CTSStream&) = delete;

    // The packet loop; 0, or 6 for a null argument.
    int ParseData(CLogicData* pData, IFrameCallBack* pSink) override;
    int GetStreamType() override; // 12
    // "declared_video": 1 when the chosen program's PMT names a video stream
    // (its pictures may come long after its sound), else 0.
    bool GetParam(const Kavro::Infra::flex_string& name, int64_t* pValue) override;
    // Ends the data with a sync byte so the last packet is taken, then every
    // channel delivers what it holds. The buffered bytes are dropped. 0, or 6
    // for a null argument.
    int Flush(CLogicData* pData, IFrameCallBack* pSink) override;

    bool IsStartCode(uint32_t nCode) override; // top byte 0x47
    bool BuildFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    void CheckFrame(CLogicData* pData, int nStart, FrameInfo* pFrame) override;
    bool IsSyncCode(uint32_t nCode) override; // top byte 0x47
    // Passes packet records (stream type 12) to OnTsPacket.
    void CallBackFrame(FrameInfo* pFrame) override;
    void BeginParse() override;

    // Frames of the channels: 0; 1 without a sink; 6 for a null record; 13
    // when the copy cannot be made.
    int OnFrame(FrameInfo* pFrame) override;

    // One packet record: -1 when refused (no packet, parse state not 0).
    int OnTsPacket(FrameInfo* pFrame);
    // A 188-byte packet of the PAT or of a PMT: 0 when it completed a usable
    // section of the kind, else 9 (also a PMT before the first PAT). A section
    // may span packets (see CSectionGather); only one whose CRC_32 checks is
    // read, and a repeated section (same CRC on the PID) changes nothing.
    int ParsePAT(const uint8_t* pPacket);
    int ParsePMT(const uint8_t* pPacket, int nPid);
    // 0, or 13 when the channel cannot be made (also beyond kMaxChannels in
    // all or kMaxChannelsPerProgram in the program).
    int AddStream(int nProgramNumber, int nPid, int nKind, int nEncodeType, int nStreamIndex);
    // 0, or 13 when deleting a channel failed.
    int ClearStreamMap();

    // The packet size that a run of sync bytes from nPos shows: 188, 192 or
    // 204; 0 when none does (no sync byte at nPos); -1 when the bytes to tell
    // are not buffered yet (at the end of data fewer packets do).
    static int FindStride(CLogicData* pData, int nPos, bool bAtEnd);
    // Sync bytes at nPos and nStride behind it, both buffered.
    static bool IsSyncPair(CLogicData* pData, int nPos, int nStride);
    // True when a pair of sync bytes 192 bytes apart begins within the four
    // bytes behind nPos: the sync byte at nPos is then a time code's byte.
    static bool IsTimeCodePair(CLogicData* pData, int nPos);
    int GetPacketStride() const { return m_nStride; }
    // The program whose frames are delivered, -1 before one is chosen.
    int GetSelectedProgram() const { return m_nSelectedProgram; }
    // The sound-only program whose sound goes with it, -1 for none.
    int GetSoundProgram() const { return m_nSoundProgram; }
    // Bytes of the packets held while the program is chosen.
    int GetHeldBytes() const { return static_cast<int>(m_vecHeld.size()); }
    // Bytes of private data held while it may be the program's pictures.
    size_t GetPictureWaitBytes() const;
    // True when the four bytes at nPos + nLen cannot be had or begin with 0x47.
    static bool IsSyncAfter(CLogicData* pData, int nPos, int nLen);
    // stream_type of a PMT entry to kind (FrameType) and EncodeType; false for
    // a stream that gets no channel.
    static bool GetEncodeType(int nStreamType, int* pnKind, int* pnEncodeType);

    int GetProgramCount() const { return static_cast<int>(m_mapPmtPid.size()); }
    const CTsChnStream* GetChannel(int nPid) const;
    const FrameDateTime& GetStreamDateTime() const { return m_stDateTime; }

private:
    // kPidPictureWait: private data that may be the pictures (see the class
    // comment); kPidLeftOut: a declared video whose program takes its
    // pictures from private data; kPidPicturesEnded: private data whose
    // pictures gave way to the declared video.
    enum : uint8_t {
        kPidOther = 0,
        kPidPmt = 1,
        kPidChannel = 2,
        kPidPictureWait = 3,
        kPidLeftOut = 4,
        kPidPicturesEnded = 5
    };

    enum : uint8_t { kChoiceBeforePat = 0, kChoiceWaiting = 1, kChoiceMade = 2 };

    bool TakePacket(CLogicData* pData, int nPos);
    // Hands one whole packet to the PAT, PMT or channel its PID belongs to
    // (or holds it while the program is chosen); what ParsePAT or ParsePMT
    // returned for a PSI packet, else 0.
    int TakePacketBytes(const uint8_t* pPacket);
    // The sections of the table that the packet completes, CRC-checked, to
    // pfnRead; 0 when one was read, else 9.
    int TakeSections(const uint8_t* pPacket, int nPid, int nTableId, int nMinLen,
                     int (CTSStream::*pfnRead)(const uint8_t*, int));
    int ReadPat(const uint8_t* pSection, int nPid);
    int ReadPmt(const uint8_t* pSection, int nPid);
    bool IsSameSection(int nPid, const uint8_t* pSection);
    // Chooses the program to deliver once no PMT still missing could change
    // the choice, or at once with bNow from those read so far.
    void SelectProgram(bool bNow);
    // Ends the choice: the held packets go to the channels.
    void EndChoice();
    // The clock reference a packet's adaptation field carries goes to the time
    // line of each program that names its PID as the PCR PID.
    void TakeClockReference(const uint8_t* pPacket, int nPid);
    // A packet from before the first PAT, kept for the channels a PMT may name.
    void HoldEarlyPacket(const uint8_t* pPacket, int nPid);
    void CountSkipped(int nBytes);
    // Audio frames go to m_soundFollow: those of the sound go on, the
    // others' are held a while, then left out. PARSER_OK, or what Pass
    // returned.
    int TakeSound(FrameInfo* pFrame);
    // A frame of the sound, under the index of the track the sound began on.
    int PassSound(FrameInfo* pFrame);
    int PassHeldSound(HeldAudioPacket& stHeld);
    // Hands a frame of the program on, valid until the next pass: with bCopy
    // (bytes that do not last the pass) in a copy in the block list.
    int Pass(FrameInfo* pFrame, bool bCopy);
    // Logs the bytes skipped since sync was lost, in one line.
    void ReportResync();
    // A packet of private data that may carry the pictures: held, or handed
    // to its channel once that is decided. PARSER_OK or what the channel said.
    int WaitForPictures(const uint8_t* pPacket, int nPid);
    // The program's declared video began a PES: private data stays out of it.
    void NoteDeclaredVideo(uint16_t wProgram);
    // Ends the wait of the PID: its held packets go to its channel, as the
    // program's pictures with bPictures, else as before (sound or nothing).
    int EndPictureWait(int nPid, bool bPictures);
    // A declared video left out for private data began a PES: it becomes the
    // video, the private data's pictures end with what it holds. PARSER_OK
    // or what a channel said.
    int TakeBackDeclaredVideo(int nPid);

    uint8_t m_bPatSeen;
    std::vector<uint16_t> m_vecPatPrograms; // program numbers of the last PAT, in its order
    int32_t m_nSelectedProgram;
    int32_t m_nSoundProgram;
    // Which track, (program_number << 8) | audio index, is the sound.
    CSoundFollow m_soundFollow;
    int32_t m_nSoundIndex = -1; // the audio index the sound goes out under
    bool m_bSoundLeftOutLogged = false;
    // Private data that may be the pictures, while it waits.
    struct PictureWait {
        uint16_t wProgram = 0;
        std::vector<uint8_t> packets;
        int32_t nPes = 0;
        bool bPts = false;
        uint64_t nFirstPts = 0; // 33 bits
    };
    std::map<uint16_t, PictureWait> m_mapPictureWait; // PID -> its wait
    uint8_t m_byChoice;
    int32_t m_nReachUsed;           // packets since the first PAT while choosing
    std::vector<uint8_t> m_vecHeld; // packets of other PIDs while choosing
    std::deque<std::array<uint8_t, kPacketSize>> m_early; // packets before the first PAT
    std::map<uint16_t, CSectionGather> m_mapGather;       // PSI PID -> its section under way
    std::map<uint16_t, uint16_t> m_mapPmtPid;             // PMT PID -> program_number
    std::map<uint16_t, TsProgram> m_mapProgram;           // program_number -> program
    std::map<uint16_t, std::unique_ptr<CTsChnStream>> m_mapChannel; // PID -> channel
    // program_number -> the time line of its streams' 64-bit clocks (nodes
    // stay where they are: the channels point at them).
    std::map<uint16_t, CPtsTimeLine> m_mapClockLine;
    // program_number -> its first stamp (the channels point at it too).
    std::map<uint16_t, CTsChnStream::ProgramStart> m_mapProgramStart;
    FrameDateTime m_stDateTime;
    CBlockList m_blockList;
    // Per PID: 0x10 once seen, with the last continuity_counter in the low bits.
    uint8_t m_abyContinuity[kPidCount];
    // Per PID: what a packet of it feeds (PMT takes precedence over a channel).
    uint8_t m_abyPidKind[kPidCount];
    std::map<uint16_t, uint32_t> m_mapSectionCrc; // PID -> CRC of the last section read
    int64_t m_nSkipped;                           // bytes skipped since sync was lost
    bool m_bChannelCapLogged;
    int32_t m_nLastPid;
    bool m_bFlushing;
    int32_t m_nStride; // bytes from one sync byte to the next; 0 until found
    // Input of the flush pass: the parse buffer refers to it, so it lives as
    // long as the parser.
    uint8_t m_abyFlushPacket[kParityStride];
};

} // namespace StreamParser
} // namespace Kavro
