// CMdatRecovery: the samples of an MP4/MOV recording cut before its index
// ("moov") was written, found in its "mdat" without one. H.264/H.265 pictures
// are walked unit by unit by their length prefixes, each unit checked as a
// decoder would (forbidden bit, unit type, a slice header that parses against
// the parameter sets read), slices grouped into pictures; what is not a
// picture is sound (raw AAC frames found by decoding, MPEG audio by its frame
// headers, PCM and G.711 up to where the next picture starts); box headers
// inside the data are passed over. Pictures get their times from their
// picture order counts as raw streams do; sound runs on from the start by its
// sample count, and after bytes the walk could not read it stands where the
// pictures after it place it (CLostSoundPlacement). A sample cut by the end
// of the file is dropped. Streaming: one window of the file and the few pictures the
// picture-order clock holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StreamAnalzyer/FrameInfo.h"

namespace Kavro {
namespace StreamParser {

class CAacFrameLength;
class CLostSoundPlacement;
class CPictureTimes;
class CLogicData;
class CTrackBox;

// What the walk needs to know of the recording's streams: from a movie box
// cut short, else a reference recording, else the units themselves.
struct RecoveryStreams {
    int nVideoEncode = 0; // ENCODE_VIDEO_H264 or _H265; 0: told from the units
    int nLengthSize = 4;  // bytes of each unit's length prefix (1, 2 or 4)
    // Parameter sets as start-code units (a sample description's "avcC" or
    // "hvcC"); empty when only the stream's own are known.
    std::vector<uint8_t> paramSets;
    int nWidth = 0; // of the sample description, 0 unknown
    int nHeight = 0;
    // Clockwise turn the pictures are shown at; -1 unknown.
    int nRotation = -1;
    // The picture rate of a reference's time table, 0/0 unknown.
    uint32_t nRateNum = 0;
    uint32_t nRateDen = 0;
    // A reference's sample durations that repeat from its first picture on
    // (ticks of nTimescale; empty when they keep no short cycle): the walk's
    // decode times follow them where the stream states no timing.
    std::vector<uint32_t> durations;
    uint32_t nTimescale = 0;
    // Sound: ENCODE_AUDIO_AAC, _MPEG, _MP3, _PCM16, _PCM8, _G711A, _G711U; 0
    // none known.
    int nAudioEncode = 0;
    std::vector<uint8_t> audioConfig; // AAC AudioSpecificConfig
    int nSampleRate = 0;
    int nChannels = 0;
    int nBitsPerSample = 0;
    bool bBigEndianPcm = false; // QuickTime "twos"
    // Where the first sound frame plays against the first picture shown (90
    // kHz): a reference's, whose edits take an encoder's priming off. 0 when
    // nothing says otherwise.
    int64_t nSoundStart = 0;
    // The reference opens inside a group too (its first picture is no key
    // picture): its sound start holds for data that open so.
    bool bOpensInGroup = false;
};

class CMdatRecovery {
public:
    // Reads nLen bytes at nOffset of the file; false when they are not there.
    using ReadFn = std::function<bool(uint64_t nOffset, void* pBuffer, int nLen)>;
    // One frame found: the entry to index (nFrameLen: the bytes stored,
    // nFrameBodyLen: the bytes handed out) and the frame as the sink sees it
    // (both lengths handed out). 0, or a parser code that ends the walk.
    using IndexFn = std::function<int(IndexInfo* pIndex, FrameInfo* pEntry, FrameInfo* pReported)>;

    // Window of the file held at once.
    enum { kWindow = 1 << 20 };
    // A unit or sound frame longer than this is not taken.
    enum { kMaxUnit = 1 << 26 };
    // Units one picture gathers at the most (slices and the units beside them).
    enum { kMaxPictureUnits = 4096 };
    // Sample bytes of one PCM frame at most, and its length.
    enum { kPcmFrameBytes = 8192, kPcmFrameMs = 40 };
    // Regions of sample data kept apart at most; the boxes past them are
    // walked as one region to the end of the file (their headers read as
    // bytes between pictures), so memory stays bounded.
    enum { kMaxRegions = 1 << 16 };
    // Units looked ahead at most for the slice a leading unit leads to.
    enum { kChain = 8 };

    struct Region {
        uint64_t nStart;
        uint64_t nEnd;
    };
    // Where the samples lie: the data of each "mdat" box, a size of 0, a
    // 64-bit size of 0, the placeholder sizes 8 and 1 and a size past the end
    // all taken to the end of the file. *pnMoov/*pnMoovLen: a movie box met on
    // the way (cut by the end of the file or not), 0 length when none. False
    // without any "mdat".
    static bool FindMediaData(const ReadFn& read, uint64_t nFileSize, std::vector<Region>* pRegions,
                              uint64_t* pnMoov, uint64_t* pnMoovLen);

    explicit CMdatRecovery(const RecoveryStreams& streams);
    ~CMdatRecovery();
    CMdatRecovery(const CMdatRecovery&) = delete;
    CMdatRecovery& operator=(const CMdatRecovery&) = delete;

    // Walks the regions and indexes what it finds, in decode order. 0,
    // PARSER_ERR_NO_MEMORY, the sink's code, or PARSER_ERR_FILE_FORMAT when
    // no picture could be read (Missing() says why where it knows).
    int Walk(const ReadFn& read, const std::vector<Region>& regions, const IndexFn& fnIndex,
             const std::atomic<bool>& bStop, std::atomic<int32_t>* pnProgress);
    // Whether the first picture's units parse with these streams' parameter
    // sets (a reference recording's, or its own): reads at most a few
    // units. *pnWidth/*pnHeight: the picture size of the SPS last read.
    // *pnFirst: where the units that lead to that picture begin.
    static bool FitsFirstPicture(const ReadFn& read, const Region& region,
                                 const RecoveryStreams& streams, int* pnWidth = nullptr,
                                 int* pnHeight = nullptr, uint64_t* pnFirst = nullptr);
    // Whether the first key picture and those behind it (a predicted one
    // among them where the recording has more) decode cleanly with these
    // streams' parameter sets, the pictures found as the walk finds them: a
    // PictureDecodeResult. Key pictures alone where more follow do not
    // decode (the pictures between did not read). Reads kCheckPictures at
    // most; PICTURES_DECODE_UNKNOWN without a decoder or a whole picture.
    static int FirstPicturesDecode(const ReadFn& read, const Region& region,
                                   const RecoveryStreams& streams);
    // Pictures the decode check takes at most, from the first key picture on.
    enum { kCheckPictures = 8 };
    // Whether the data hold H.264/H.265 units at all, parameter sets known
    // or not: units whose length prefixes chain one to the next, each with a
    // header a stream allows, a slice among them. Noise and sound seldom
    // chain even twice. nVideoEncode 0: either codec.
    static bool HoldsUnits(const ReadFn& read, const std::vector<Region>& regions, int nVideoEncode,
                           int nLengthSize);
    // A whole recording's picture timing, for a walk of another: the
    // shortest cycle its first sample durations repeat in (the last
    // sample's left out: writers end it short) and the mean rate over them.
    static void TimingOfTrack(CTrackBox& track, RecoveryStreams* pStreams);
    // The entry's stored bytes turned into the bytes handed out (start
    // codes, the parameter sets in front of a key picture without its own,
    // an ADTS header, little-endian PCM). False when they do not fit.
    bool Deliver(const FrameInfo& entry, const uint8_t* pStored, int nStoredLen,
                 std::vector<uint8_t>* pOut) const;

    // RecoveryMissing bits.
    uint32_t Missing() const { return m_nMissing; }
    // Sound was found between the pictures but could not be delivered.
    bool SoundLeftOut() const { return m_bSoundLeftOut; }
    int GetVideoEncode() const { return m_streams.nVideoEncode; }
    int64_t GetPictures() const { return m_nPictures; }
    int64_t GetSoundFrames() const { return m_nSoundFrames; }
    // A walk that found no picture found units all the same (HoldsUnits):
    // pictures that want parameter sets, not data without pictures.
    bool UnitsWithoutPictures() const { return m_bUnitsWithoutPictures; }
    // Pictures were timed by the given rate or durations (their stream
    // stated none).
    bool TookGivenTiming() const { return m_bTookGivenTiming; }

private:
    class CWindow;
    struct Unit;
    struct Pending;
    struct Params;
    struct RegionWalk;

    // The walk's steps (MdatRecovery.cpp): set up, each region opened and
    // walked place by place, bytes nothing reads passed, the end.
    int BeginWalk();
    // False: no region is walked further (*pnResult: 0, or why not).
    bool OpenRegion(const ReadFn& read, const Region& region, int* pnResult);
    int WalkRegion(CWindow& window, const IndexFn& fnIndex, const std::atomic<bool>& bStop,
                   RegionWalk* pWalk);
    void TellProgress(RegionWalk* pWalk);
    // Bytes that are neither a picture's nor a sound frame: PCM, or skipped
    // up to where the pictures resume.
    int PassUnread(CWindow& window, RegionWalk* pWalk, const IndexFn& fnIndex,
                   const std::atomic<bool>& bStop);
    // Whether the bytes from the walk's place to nSoundEnd (where the
    // pictures resume at nNext) are PCM: not far longer than the runs of
    // sound between whole pictures were.
    bool PcmRunHolds(CWindow& window, const RegionWalk& walk, uint64_t nNext, uint64_t nSoundEnd);
    // Of a run too long for PCM (sound, then damaged pictures' bytes): the
    // bytes from its start that are surely sound, whole sample frames; 0
    // where nothing tells. The run before the picture lost first ends no
    // earlier than the runs read whole ended against their pictures.
    uint64_t PcmBeforeDamage(uint64_t nRun, int nBlock) const;
    // Bytes of a box header at nPos inside the data (a writer's "wide",
    // "free" or "skip" box whole, an "mdat" header), 0 for none.
    static uint64_t BoxHeaderAt(CWindow& window, uint64_t nPos, uint64_t nEnd);
    int EndWalk(const ReadFn& read, const std::vector<Region>& regions, uint64_t nTotal,
                const IndexFn& fnIndex);

    // Units (MdatRecoveryUnits.cpp).
    // The unit at nPos checked as a decoder would; false when it is none.
    // bWhole: SEI and filler read whole too (WholeUnitHolds).
    // bCut: a unit whose length runs past nEnd, its head read alone.
    bool ReadUnit(CWindow& window, uint64_t nPos, uint64_t nEnd, Unit* pUnit, bool bWhole = true,
                  bool bCut = false);
    bool WholeUnitHolds(CWindow& window, const Unit& unit);
    // ReadUnit, and a unit other than a slice stands only when the units
    // behind it (kChain at most) lead to a slice or it ends the data; a run
    // opening after sound or unread bytes (bRunStart) opens with a picture's
    // first slice. Bytes of sound or damage seldom pass both. *pbChained:
    // the unit is followed by another that reads (or ends the data).
    // *pSlice: the slice the unit is or leads to (none read: not a slice).
    bool TakeUnit(CWindow& window, uint64_t nPos, uint64_t nEnd, bool bRunStart, Unit* pUnit,
                  bool* pbChained = nullptr, Unit* pSlice = nullptr);
    void RestoreParams(std::unique_ptr<Params> pSaved);
    // Whether pictures may resume at p (nAvail bytes at hand, nLeft to the
    // end of the data): a picture's first slice whose header parses against
    // the sets read, or units that lead to one, all at hand. Reads nothing
    // and changes nothing: where the sound before it may end.
    bool RunMayResume(const uint8_t* p, int nAvail, uint64_t nLeft) const;
    bool CheckH264(const uint8_t* pNal, int nHead, uint32_t nLen, Unit* pUnit);
    bool CheckH265(const uint8_t* pNal, int nHead, uint32_t nLen, Unit* pUnit);
    // The given parameter sets read as the stream's own.
    void TakeParamSets();

    // Pictures (MdatRecoveryPictures.cpp).
    // The unit at the walk's place, taken as a picture's: after bytes that
    // were not pictures, only one that follows the pictures taken or the one
    // FindResume chose.
    bool UnitHere(CWindow& window, const RegionWalk& walk, Unit* pUnit);
    // The unit joins the picture gathered (a picture before it finished).
    int GatherUnit(const Unit& unit, RegionWalk* pWalk, const IndexFn& fnIndex);
    // A unit far longer than the slices taken so far (a length that noise
    // or damage made up, seldom a picture's).
    bool FarLonger(const Unit& unit) const;
    // How well a slice follows the pictures taken: 0 as the next one would
    // (an H.264 frame_num one on, a key picture, a leading unit), 1 unknown,
    // 2 far off.
    int Continuity(const Unit& unit) const;
    // H.264: reference pictures lost between the pictures taken and this
    // picture's first slice, as their frame_num says; 0 unknown.
    int LostBefore(const Unit& slice) const;
    // How near the end a unit cut by it may begin.
    uint64_t CutTailReach() const;
    // The bytes at the walk's place are the recording's cut tail: a picture
    // whose later slices it took is dropped.
    bool EndsInCutTail(CWindow& window, const RegionWalk& walk);
    // The units at nPos lead to a unit cut by nEnd that begins a picture or
    // continues one: the recording's cut tail, no sound. *pCut: that unit.
    bool RunsToCut(CWindow& window, uint64_t nPos, uint64_t nEnd, Unit* pCut);
    // Where the pictures resume after bytes the walk cannot read at nPos:
    // every offset is tried up to nEnd. A slice whose unit behind it reads,
    // of a length like its neighbours' and following the pictures taken, is
    // taken at once; any other (alone before unread bytes, far longer, far
    // off) only when no better one starts inside it. *pnCut: where the
    // recording's cut tail begins when no picture resumes (nEnd if none).
    uint64_t FindResume(CWindow& window, uint64_t nPos, uint64_t nEnd, int nBlock,
                        const std::atomic<bool>& bStop, uint64_t* pnCut);
    // The picture gathered so far goes to the clock.
    int FinishPicture(const IndexFn& fnIndex);
    bool DeliverPicture(const FrameInfo& entry, const uint8_t* pStored, int nStoredLen,
                        std::vector<uint8_t>* pOut) const;

    // Sound (MdatRecoverySound.cpp).
    // The AAC frame finder, from the sound's configuration (none: no sound).
    void OpenSound();
    // One sound frame at nPos: its length, or -1. nLimit: where it must end.
    int SoundFrameAt(CWindow& window, uint64_t nPos, uint64_t nLimit, int64_t* pnSamples);
    // A sound frame at the walk's place goes on (*pbTaken), the walk past it.
    int TakeSoundFrame(CWindow& window, RegionWalk* pWalk, const IndexFn& fnIndex, bool* pbTaken);
    // Bytes of one PCM sample frame (all channels); 1 for any other sound.
    int SoundBlock() const;
    // PCM from nFrom to nTo in frames of whole samples.
    int PutPcm(uint64_t nFrom, uint64_t nTo, int nBlock, const IndexFn& fnIndex);
    int PutSound(uint64_t nOffset, int nLen, int64_t nSamples, const IndexFn& fnIndex);
    // The held frames whose place after a loss is now known get their times.
    void PlaceHeldSound();
    bool DeliverSound(const FrameInfo& entry, const uint8_t* pStored, int nStoredLen,
                      std::vector<uint8_t>* pOut) const;

    // The clock (MdatRecoveryClock.cpp).
    // A picture found (its stored and handed-out bytes) is timed.
    int TimePicture(FrameInfo* pFrame, uint64_t nStored, uint64_t nDelivered,
                    const IndexFn& fnIndex);
    // The pictures the clock still holds go on.
    int DrainClock(const IndexFn& fnIndex);
    // Hands on the sound frames not later than the pictures handed on, up
    // to one that waits for its place (bAll: every one, as it runs on).
    int ReleaseSound(bool bAll, const IndexFn& fnIndex);
    int OnTimedPicture(FrameInfo* pFrame, const IndexFn& fnIndex);
    // A picture timed goes on: the sound placed by it and up to it first.
    int HandOnPicture(FrameInfo* pFrame, const Pending& pending, const IndexFn& fnIndex);
    // The pictures held behind a loss's guessed extent go on, moved as the
    // sound stored after them shows (GuessMove: by how much, 90 kHz).
    int SettleGuess(const IndexFn& fnIndex);
    int64_t GuessMove() const;
    // A time (90 kHz) from the first picture shown, at the given durations'
    // mean rate, moved onto the slot their cycle gives it.
    int64_t OnCycle(int64_t nTime) const;
    // The picture slots from the last key picture to a key picture found
    // after bytes the walk could not read (nFound pictures between read),
    // by the groups' length nGop (trusted where bRepeats); a group within
    // nSame of it lost nothing.
    // *pbGuessed: the bytes alone told them (groups of lengths that vary).
    int64_t SlotsAfterLoss(int64_t nFound, int64_t nGop, bool bRepeats, int64_t nSame,
                           bool* pbGuessed) const;

    // The reference's judge (MdatRecoveryReference.cpp).
    // Picks the codec from the first unit when nothing said it.
    void GuessCodec(const ReadFn& read, const Region& region);

    RecoveryStreams m_streams;
    std::unique_ptr<CAacFrameLength> m_pAac;
    // Where the sound after bytes the walk passed over stands.
    std::unique_ptr<CLostSoundPlacement> m_pSoundPlace;
    std::unique_ptr<CPictureTimes> m_pTimes;
    std::unique_ptr<CLogicData> m_pPlace;
    // Parameter sets seen (in-band or given): ids of the SPS and PPS, the
    // PPS's SPS, and the picture size in macroblocks / CTBs of each SPS.
    std::unique_ptr<Params> m_pParams;
    // The picture being gathered: where it starts, its stored bytes, units
    // and a copy of each unit's head (start code first) for the header readers.
    bool m_bPicture = false;
    bool m_bPictureHasSlice = false;
    bool m_bPictureHasSps = false;
    bool m_bPictureKey = false;
    bool m_bPictureRecovery = false; // H.264: with a recovery point SEI
    uint64_t m_nPictureStart = 0;
    uint64_t m_nPictureEnd = 0;
    int m_nPictureUnits = 0;
    std::vector<uint8_t> m_heads;
    std::deque<Pending> m_pending;      // pictures the clock holds, in decode order
    std::deque<FrameInfo> m_heldSound;  // sound frames behind the pictures handed on
    // Each one's file offset, the samples before it as read, the loss it
    // follows, and whether it has its time.
    struct HeldSound {
        uint64_t nOffset;
        int64_t nSamples;
        int nGeneration;
        bool bPlaced;
    };
    std::deque<HeldSound> m_heldOffsets;
    int64_t m_nPlacements = 0; // m_pSoundPlace's, when the held frames were last timed
    bool m_bSoundLast = false; // the last thing read was a sound frame
    int m_nLastSoundSamples = 0;
    int64_t m_nLastVideoDts = INT64_MIN;
    bool m_bFirstShown = false;
    int64_t m_nShift = 0; // the first picture shown is at 0
    // Pictures before the first a decoder can start at keep their time but
    // are not handed on.
    bool m_bKeySeen = false;
    // The pictures' times go onto the given durations' cycle.
    bool m_bOnCycle = false;
    int64_t m_nSoundSamples = 0;
    int64_t m_nPictures = 0;
    int64_t m_nSoundFrames = 0;
    uint32_t m_nMissing = 0;
    bool m_bSoundLeftOut = false;
    int32_t m_nPictureSequence = 0; // of the last picture handed on
    int32_t m_nSoundSequence = 0;
    bool m_bSetsGiven = false; // the clock's reader has the given parameter sets
    bool m_bUnitsWithoutPictures = false;
    bool m_bAnyUnit = false;      // a picture's unit was taken
    uint32_t m_nLongestSlice = 0; // of the slices taken
    int m_nLastFrameNum = -1;     // H.264: of the last slice taken, -1 unknown
    bool m_bLastRef = false;
    // H.264: reference pictures the frame_num of the picture gathered says
    // were lost before it (in data the walk could not read).
    int m_nPictureLost = 0;
    int m_nRunLost = 0;            // of the unit the walk found last
    bool m_bPictureOpened = false; // a picture went to the clock
    // Pictures shown: the latest time given, and how far the pictures from
    // the last key picture were moved on past pictures lost before it.
    bool m_bAnyShown = false;
    int64_t m_nLatestPts = 0;
    int64_t m_nLost = 0;
    // What tells how many picture slots a loss ending at a key picture
    // took: the bytes passed over since the last picture, the bytes a
    // picture other than a key picture and the sound beside it take, and
    // the key pictures' spacing in decode order (trusted where it repeats).
    uint64_t m_nUnreadBytes = 0;
    uint64_t m_nUnreadBefore = 0; // passed over before the last picture
    // The longest run passed over before a picture that follows the one
    // before it (no key picture, no frame_num gap): sound the walk cannot
    // frame, in the chunks its writer stored it in, and no loss.
    uint64_t m_nLongestUnread = 0;
    uint64_t m_nPlainBytes = 0;
    int64_t m_nPlainPictures = 0;
    uint64_t m_nSoundBytes = 0;
    int64_t m_nDecoded = 0;     // pictures timed, in decode order
    int64_t m_nLastKeyAt = -1;  // of the last key picture, -1 none
    int64_t m_nGop = 0;         // the spacing of the last two key pictures
    bool m_bGopRepeats = false; // the spacing before it was the same
    bool m_bKeyShown = false;   // a group's first picture was handed on: its time
    int64_t m_nLastKeyPts = 0;
    // The groups' spacing in display order (pictures), where their first
    // pictures need not start the order count again (open groups): the
    // last two shown, and whether the one before was the same.
    int64_t m_nShownGop = 0;
    bool m_bShownGopRepeats = false;
    // A loss's extent the bytes alone told (groups of lengths that vary):
    // the key picture after it and the pictures after that wait, timed by
    // the guess, until the sound stored among them (kGuessPictures at most)
    // says how far it was wrong. nNone: the move that makes the loss none.
    enum { kGuessPictures = 32, kGuessSureRuns = 16, kGuessReach = 16 };
    struct Guess {
        bool bOn = false;
        int64_t nNone = 0;
        int64_t nPicture = 3600;
        int64_t nKeyPtsBefore = 0;   // the group's before it
        int64_t nShownGopBefore = 0;
        bool bLaterGroup = false;    // another group began among those held
    };
    Guess m_guess;
    struct HeldPicture;
    std::deque<HeldPicture> m_guessHeld;
    // PCM: the lengths of the last runs between whole pictures.
    enum { kPcmRunsKept = 16, kPcmRunsLearnt = 3 };
    uint64_t m_anPcmRuns[kPcmRunsKept] = {};
    int64_t m_nPcmRuns = 0;
    // And where those runs ended against the pictures: the samples read by
    // then less the next picture's place in decode order at the pictures'
    // rate (the writer's interleave; its least is where a run ends at the
    // earliest).
    double m_adPcmEnds[kPcmRunsKept] = {};
    // The pictures' rate as the clock last took it (0/0 unknown).
    uint32_t m_nPictureRateNum = 0;
    uint32_t m_nPictureRateDen = 0;
    bool m_bTookGivenTiming = false;
    bool m_bKeyFinished = false; // a key picture went to the clock
    // Pictures before the first key picture: the first and last times the
    // clock gave them (the first shown and the one the key picture follows).
    bool m_bBeforeKey = false;
    int64_t m_nBeforeKeyFirst = 0;
    int64_t m_nBeforeKeyLast = 0;
    // The data opens inside a group: its first sound runs from the decode
    // time of the picture stored before it (the writer's interleave), the
    // first picture's here.
    bool m_bOpensInGroup = false;
    int64_t m_nFirstDts = 0;
};

} // namespace StreamParser
} // namespace Kavro
