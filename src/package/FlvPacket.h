// CFlvPacket (packager types 4 and 8): FLV with H.264 video and AAC or PCM
// audio. Type 4 is a file whose header and onMetaData are rewritten at the end
// with the final duration and size; type 8 is a stream written once.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "Utils/RateFraction.h"
#include "package/AvcConvert.h"
#include "package/FrameClock.h"
#include "package/ParamSets.h"
#include "package/Package.h"
#include "package/TimeInterleave.h"
#include "package/WorkBuffer.h"

namespace Kavro {
namespace StreamPackage {

class CFlvPacket : public CPackage {
public:
    enum { kOutputBufferSize = 2097152, kMaxParamSet = kMaxConfigParamSet };

    CFlvPacket(int nType, const PackageCreateParam* pParam);
    ~CFlvPacket() override;

    int Open() override;
    int Close() override;
    int Start(const PackageStreamInfo* pInfo, int nFlag) override;
    int InputFrame(const PackageFrame* pFrame, int nFlag) override;
    int Finish(int nUnused1, int nUnused2) override;
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;

private:
    int PackVideoFrame(const PackageFrame* pFrame);
    // Writes the pictures held at the start (see m_held): all of them, or
    // those due at or before nUpTo (ms); the time line starts at the first
    // one unless sound set its start. False without memory.
    bool WriteHeldPictures(bool bAll, uint32_t nUpTo = 0);
    // Holds a stamped picture's tag data while the time line's start is not
    // known; writes all held when they span too much to wait longer.
    int HoldPicture(const uint8_t* pData, size_t nLen, const CFrameClock::Times& t);
    // A picture's tag time and composition offset (ms) on the time line.
    void PictureTimes(const CFrameClock::Times& t, uint32_t* pnTime, int32_t* pnComposition) const;
    // The file header, onMetaData and the AVC sequence header, once.
    size_t WriteHead(uint8_t* p);
    int PackAudioFrame(const PackageFrame* pFrame);
    void TakeParameterSets(const PackageFrame* pFrame);
    uint32_t VideoTime(const PackageFrame* pFrame) const;
    // Seconds from the start of the time line to the end of the later of
    // the pictures and the sound.
    double Duration() const;
    // The sound written so far ends at dSeconds on the time line.
    void SoundEndsAt(double dSeconds);
    uint8_t HeaderFlags() const;

    size_t WriteFlvHeader(uint8_t* p) const;
    // With bRoom kAnnounceRoom bytes are kept behind the object's end.
    size_t WriteOnMetaData(uint8_t* p, bool bRoom) const;
    size_t WriteAvcSequenceHeader(uint8_t* p) const;
    // A tag's 11-byte head; the caller appends the data and then TagEnd.
    static size_t WriteTagHead(uint8_t* p, int nTagType, uint32_t nDataSize, uint32_t nTime);
    static size_t WriteTagEnd(uint8_t* p, uint32_t nDataSize);
    // Hands the buffer's first nLen bytes on: the head at once, the tags to
    // the interleave, which writes them in time order (see m_interleave).
    void Output(size_t nLen);
    CTimeInterleave::Writer TagWriter();
    // The first sound tag (see kAnnounceMs): its format is kept, and a
    // sound that starts late is announced (in the file's head at the finish,
    // in a stream at once).
    void NoteFirstSound(const uint8_t* pTag, size_t nTag, uint32_t nTime);
    // The sound's AAC configuration (where it is AAC) and an empty sound tag
    // at nTime; with bFill an empty picture tag makes up kAnnounceRoom.
    size_t WriteSoundAnnouncement(uint8_t* p, uint32_t nTime, bool bFill) const;

    CWorkBuffer m_buffer;
    CAvcConvert m_avc;
    uint64_t m_nPosition = 0;
    size_t m_nHeadToOutput = 0; // the head's bytes at the buffer's start
    // Tags go into the file by their times: sound and pictures that came far
    // apart (sound an edit list starts a minute into the pictures) are put
    // in time order, as readers take the first times they see for the start.
    CTimeInterleave m_interleave;
    bool m_bWriteFailed = false;
    uint32_t m_nLastTagTime = 0; // of the last tag written
    // A stream that starts more than kAnnounceMs after the other is
    // announced where the other starts, by an empty tag of its kind (the AAC
    // configuration before it): a reader that sees no tag of a kind for its
    // first seconds takes the file for one without it. Readers skip empty
    // tags.
    enum { kAnnounceMs = 1000, kAnnounceRoom = 36 };
    bool m_bSoundSeen = false;
    uint8_t m_bySound = 0;    // the first sound tag's format byte
    uint8_t m_abyAsc[2] = {}; // its AAC configuration
    bool m_bAnnounceInHead = false;
    bool m_bTagWritten = false;
    uint32_t m_nFirstTagTime = 0;
    bool m_bVideoAnnounced = false;
    bool m_bVideoStarted = false;
    bool m_bAudioStarted = false;
    bool m_bAacConfigWritten = false;
    uint32_t m_nVideoFrames = 0;
    uint32_t m_nFirstVideoTime = 0; // the frames' own clock, used without a frame rate
    uint32_t m_nLastVideoTime = 0;
    uint32_t m_nPrevVideoTime = 0;
    // Frames with their own clocks are timed by them, from the first video
    // frame's decode time (90 kHz); the stated rate is the fallback.
    bool m_bTimed = false;
    // The time line starts at the first picture's decode time, or earlier at
    // the sound's start when sound starts before it: tag times cannot go
    // below 0. Readers give sound up to a few hundred ms after the pictures
    // it goes with, so stamped pictures are held (tag data and times) until
    // the first stamped sound tells where the time line starts; sound before
    // them is then written ahead of them. Bounded: pictures spanning
    // kMaxHeldTicks or kMaxHeldBytes start the time line at the first one.
    enum : int64_t { kMaxHeldTicks = 2 * 90000, kMaxHeldBytes = 8 * 1024 * 1024 };
    struct HeldPicture {
        std::vector<uint8_t> tag; // from the video header byte on
        CFrameClock::Times t;
    };
    bool m_bBaseSet = false;
    int64_t m_nTimeBase = 0;
    std::deque<HeldPicture> m_held;
    size_t m_nHeldBytes = 0;
    bool m_bHeadWritten = false;
    CFrameClock m_clock; // keeps the clocks going forward across joins
    bool m_bAudioTimed = false;
    uint32_t m_nLastAudioTime = 0;
    // Audio time from the samples or bytes written: earlier runs (of another
    // rate or format) plus the current run.
    uint64_t m_nAudioBaseMs = 0;
    uint64_t m_nAacSamples = 0;
    int m_nAacRate = 0;
    uint64_t m_nPcmBytes = 0;
    int m_nPcmBytesPerSec = 0;
    double m_dAudioEnd = 0; // s, where the last sound tag ends

    std::vector<uint8_t> m_sps, m_pps;

    // onMetaData values.
    double m_dWidth = 0, m_dHeight = 0, m_dFrameRate = 0;
    double m_dAudioSampleRate = 0, m_dAudioSampleSize = 0, m_dAudioCodecId = 0;
    bool m_bStereo = false;
    int m_nFrameRate = 0; // 0: the frames' own stamps time them
    RateFraction m_rate;  // the stated rate, 0/0 without one
    // Decode times (90 kHz) of the first and last stamped picture and the
    // stamped pictures counted: the rate the file states at its finish,
    // fraction and all (30000/1001 is no 29).
    int64_t m_nRateFirstDts = 0, m_nRateLastDts = 0;
    int64_t m_nRatePictures = 0;
};

} // namespace StreamPackage
} // namespace Kavro
