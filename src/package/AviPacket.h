// CAviPacket (packager type 2): AVI with the OpenDML extensions. The first
// RIFF holds the header list, movi and idx1; once a RIFF passes its size limit
// it is closed with its standard indexes and an "AVIX" RIFF continues.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "package/AviWriter.h"
#include "package/FrameClock.h"
#include "package/Package.h"

namespace Kavro {
namespace StreamPackage {

class CAviPacket : public CPackage, private IAviOutput {
public:
    enum : uint64_t { kRiffLimit = 1073741824 }; // a RIFF is closed once it passes 1 GiB

    CAviPacket(int nType, const PackageCreateParam* pParam);
    ~CAviPacket() override;

    int Open() override;
    int Close() override;
    int Start(const PackageStreamInfo* pInfo, int nFlag) override;
    int InputFrame(const PackageFrame* pFrame, int nFlag) override;
    int Finish(int nUnused1, int nUnused2) override;
    bool IsFrameSupported(const PackageFrame* pFrame) override;
    uint32_t Notes() const override { return m_bRateChanged ? PACKAGE_NOTE_RATE_CHANGED : 0; }
    int GetCodecList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;
    int GetEncodeTypeList(int nKind, const PackageCodecEntry** ppList, int* pnCount) override;

    // Tests lower the RIFF size limit to reach the OpenDML path with small files.
    void SetRiffLimitForTest(uint64_t nLimit) { m_nRiffLimit = nLimit; }

private:
    // A frame held, in input order, until the picture after the first
    // picture held shows where that one belongs, while the first sound may
    // still ask for the pictures to start later, and until the first
    // pictures tell the grid.
    struct Held {
        std::vector<uint8_t> data;
        PackageFrame frame;
        int64_t nDts, nPts; // on the writer's clock
    };

    int InputVideo(const PackageFrame* pFrame);
    int InputAudio(const PackageFrame* pFrame);
    int Hold(const PackageFrame* pFrame, CFrameClock::Times t);
    // Sets where the file's time 0 is on the clock: before the first
    // picture's decode time by whole frames when the first sound (at
    // nAudioAt) comes earlier.
    int PlacePictures(bool bAudio, int64_t nAudioAt);
    // Writes the held frames up to the last picture (all with bAll).
    int Drain(bool bAll);
    // Writes a held picture after the empty chunks of a gap before it;
    // pNext: the next picture, when known.
    int WritePicture(const Held& held, const Held* pNext);
    // With reordering, where a picture's chunk goes: nEarlier, the
    // presentation time given out the decoder's reorder depth of chunks
    // before, unless the picture's own decode time comes later (a pause),
    // up to nOwn, the presentation time it gives out less the delay.
    static int64_t ReorderedChunkTime(int64_t nEarlier, int64_t nOwn, const Held& held);
    // The delay of a decoder that holds each picture until the next (MPEG-2
    // without low_delay): the pictures' step; 0 for other streams.
    int64_t DecoderHeldStep() const;
    // With reordering: whether the next two presentation times to give out
    // are known, as no picture still to come can be shown before them.
    bool ShownTimesSettled() const;
    // Writes a held audio frame after the silence of a gap before it.
    int WriteSound(const Held& held);
    // Sets the audio stream's start from the first sound written: the
    // pictures' delay, and how far the chunk lies from the sound's own time
    // (nOff samples early), to the nearest unit.
    void SetSoundStart(int64_t nOff, int64_t nRate);
    // With B pictures: the chunks in front (nLead as the sound's lead of
    // whole pictures asks, up to nMaxSlots) that put the sound nearest its
    // time in both kinds of reader, the first sound nAhead ticks ahead of
    // the chunk of the first picture shown.
    int64_t LeadForSoundStart(int64_t nLead, int64_t nAhead, int64_t nMaxSlots);
    // Writes an MPEG-2 end of sequence after the last picture.
    int EndSequence();
    int WriteEmptyVideo(int64_t nCount);
    // nSamples of silence in the audio stream's codec, when it has one.
    int WriteSilence(const PackageFrame* pLike, int64_t nSamples);
    int64_t FrameStep() const;
    // Sets the grid from the held pictures' times and their stated rate.
    void ChooseGrid();
    // A picture at nAt goes into chunk nSlot: where the pictures keep
    // coming later than their own chunks, the grid's step follows them.
    void FollowStamps(int64_t nAt, int64_t nSlot);
    void ReduceGrid();
    // Ticks from the file's time 0 to chunk nSlot, and the chunk nearest a
    // time.
    int64_t SlotTime(int64_t nSlot) const;
    int64_t SlotOf(int64_t nTicks) const;
    int WriteFrame(const PackageFrame* pFrame);
    void WriteAt(const uint8_t* pData, uint32_t nLen, uint64_t nPosition) override;
    bool NeedsNewRiff(const CAviRiffBase& riff) const;
    // Registers a closed RIFF's standard indexes and starts the next RIFF
    // right after it; without room in the super indexes no RIFF follows.
    void StartNextRiff(const CAviRiffBase& closed);

    CAviWriter m_writer;
    std::unique_ptr<CAvixWriter> m_pAvix;
    bool m_bStarted = false;
    bool m_bAvixStarted = false;
    bool m_bFull = false;       // the super indexes have no room for another RIFF
    bool m_bExpectAudio = true; // unless the stream information says none
    // AVI times each stream by its chunk count: the clock's times decide
    // where empty video chunks and silence keep gaps and the first sound.
    CFrameClock m_clock;
    std::deque<Held> m_held;
    size_t m_nHeldBytes = 0;
    size_t m_nHeldPictures = 0;
    bool m_bPlaced = false; // m_nOrigin is set
    int64_t m_nOrigin = 0;  // clock time of the file's time 0
    // How long after its chunk the first picture is shown (B frames, or an
    // MPEG-2 decoder that holds a picture, see DecoderHeldStep): the
    // readers that show pictures after the decoder's delay honour the sound
    // stream's start, the others show the first picture at its chunk, so the
    // sound is laid from the picture shown and its start holds the delay.
    int64_t m_nPictureDelay = 0;
    bool m_bAnyPicture = false;
    bool m_bEndSequence = false; // MPEG-2 whose decoders hold a picture

    // The video chunks lie on a grid of steps of m_nGridNum / m_nGridDen
    // ticks from the file's time 0 (the stated rate, else the pictures'
    // typical step; later the stamps' own where they come faster):
    // m_nNextSlot is the next chunk's.
    int64_t m_nGridNum = 3600;
    int64_t m_nGridDen = 1;
    int64_t m_nNextSlot = 0;
    // The run of pictures that went more than half a step late: how many,
    // and the sums of their times from the file's time 0 and their chunks.
    int m_nLateRun = 0;
    int64_t m_nLateTicks = 0;
    int64_t m_nLateSlots = 0;
    int64_t m_nLastHeldPicture = 0; // decode time of the last picture held
    // The first picture the grid's step was fitted to, from the file's time
    // 0 (m_nRefitSlot -1 before): where a later fit moves its chunk more
    // than half a step from that time, the pictures before moved with it
    // (their rate changed) and m_bRateChanged is set.
    int64_t m_nRefitSlot = -1;
    int64_t m_nRefitTicks = 0;
    bool m_bRateChanged = false;
    // The presentation times of the pictures held, less those given to the
    // chunks written: with reordering the chunks, in decode order, take them
    // in display order (see WritePicture).
    std::multiset<int64_t> m_shown;
    // The presentation times given to the last chunks written, up to the
    // decoder's reorder depth of them (see WritePicture).
    std::deque<int64_t> m_givenOut;
    bool m_bAudioSeen = false;      // m_nFirstAudioAt is set
    int64_t m_nFirstAudioAt = 0;
    int64_t m_nAudioShift = 0; // samples the sound moved on at joins
    bool m_bLeadCut = false; // the first sound led the pictures too long to fill
    uint64_t m_nNextRiffPos = 0;
    uint64_t m_nRiffLimit = kRiffLimit;
};

} // namespace StreamPackage
} // namespace Kavro
