// CLostSoundPlacement: where the sound a recovery walk reads after bytes it could
// not read stands. Sound runs on by its sample count; a loss takes samples
// the count never sees. How far the end of each run of sound lies ahead of
// the decode time of the picture stored after it (the writer's interleave)
// is learnt where nothing was lost. After a loss, the sound is moved on by
// the whole frames that put the ends of the next few runs as far ahead of
// their pictures as those learnt (one run alone leaves a frame's doubt where
// the frames' edges fall; a few together seldom do). The pictures' decode
// times are their own: their clock counts on past lost pictures, which their
// order counts still show (the least distance from decode to display grows
// by the lost pictures' time). Sound is never moved earlier; where nothing
// tells (no interleave learnt, no picture after the loss) it runs on.
#pragma once

#include <cstdint>
#include <deque>

namespace Kavro {
namespace StreamParser {

class CLostSoundPlacement {
public:
    // Runs learnt at most, and losses waiting to be placed at most (more
    // losses before a picture places them are taken as one).
    enum { kLeads = 32, kMaxWaiting = 16 };
    // Pictures from the one after a loss whose decode-to-display distances
    // tell the lost pictures' time (a run of reordered pictures and more).
    enum { kWindow = 8 };
    // Runs of sound after a loss that place it, at most.
    enum { kPlaceRuns = 4 };
    // Pictures that follow sound remembered until their times come, at most.
    enum { kMaxBoundaries = 512 };
    // How far (90 kHz) a run's end may lie outside the leads learnt.
    enum { kSlack = 90 };

    // nRate: the sound's samples a second; nStart: its first sample's time (90 kHz).
    CLostSoundPlacement(int nRate, int64_t nStart);

    // The first sample's time (90 kHz) is nStart after all (the data opens
    // elsewhere than the recording's start).
    void SetStart(int64_t nStart) { m_nStart = nStart; }
    // The walk passed over bytes it could not read; it reads on at nResume.
    void OnLoss(uint64_t nResume);
    // The loss a sound frame read now follows (0: none yet).
    int Generation() const { return m_nGeneration; }
    // A picture starts at nOffset right after sound; nSamples: the samples
    // read so far, nFrameSamples: of the last sound frame.
    void OnSoundThenPicture(uint64_t nOffset, int64_t nSamples, int nFrameSamples);
    // A picture timed (decode order, 90 kHz).
    void OnTimedPicture(uint64_t nOffset, bool bKey, int64_t nPts, int64_t nDts);
    // The samples the sound of generation nGeneration is moved on by; false
    // while that is not known yet.
    bool Shift(int nGeneration, int64_t* pnShift) const;
    // No more pictures: the losses waiting keep the shift before them.
    void Settle();
    // The time (90 kHz) of a sound frame of generation nGeneration nSamples
    // into the sound, with its shift once known.
    int64_t TimeOf(int nGeneration, int64_t nSamples) const;
    // Placements made so far: held frames need their times again when it grows.
    int64_t Placements() const { return m_nPlacements; }

    // A picture not yet timed here: where it is stored, its decode time.
    struct Picture {
        uint64_t nOffset;
        int64_t nDts;
    };
    // Whether the runs of sound stored after the loss before pPictures[0]
    // (pictures in decode order, none timed here yet) fit the leads learnt
    // with those pictures' decode times moved on by nMove: some whole frames
    // lost (none where bNoneLost; never fewer than none) put each run's end
    // among the leads. *pnRuns: the runs judged (0: nothing tells, false).
    // The sound after a loss runs in a cycle against the pictures (a frame
    // of sound seldom lasts a whole number of pictures), so a move of the
    // pictures by a few slots shows where a loss's length was guessed wrong.
    bool Admits(const Picture* pPictures, size_t nPictures, int64_t nMove, bool bNoneLost,
                int* pnRuns) const;

private:
    struct Boundary {
        uint64_t nOffset;
        int64_t nSamples;
        int nFrameSamples;
        int nGeneration;
    };
    // A run of sound after a loss and the picture stored after it.
    struct Run {
        Boundary boundary{};
        bool bTimed = false;
        int64_t nDts = 0;      // the picture's decode time as the clock gave it
        bool bOwnTime = false; // a key picture was timed since the loss's first run
    };
    // A loss waiting for the pictures stored after the sound behind it.
    struct Waiting {
        int nGeneration = 0;
        Run aRuns[kPlaceRuns];
        int nRuns = 0;
        bool bClosed = false;   // no more runs come (another loss, or enough)
        bool bWindow = false;   // the first run's picture was timed: the window runs
        bool bWindowDone = false;
        int64_t nMinSpan = 0;   // least pts - dts over the window
        int nSeen = 0;          // pictures in the window
        bool bKey = false;      // the first run's picture is a key picture: its time stands
        bool bKeySince = false; // a key picture was timed since the first run's
    };
    int64_t SamplesToTime(int64_t nSamples) const;
    bool Ready(const Waiting& w) const;
    void Resolve();
    void Place(int nGeneration, int64_t nShift);

    const int m_nRate;
    int64_t m_nStart;
    int m_nGeneration = 0;
    int m_nSettled = 0;          // generations up to this one are placed
    int64_t m_nSettledShift = 0; // of the last one placed
    int64_t m_nPlacements = 0;
    // The shifts of the generations placed last (frames of one may still be
    // held when the next is placed).
    struct Placed {
        int nGeneration;
        int64_t nShift;
    };
    std::deque<Placed> m_placed;
    std::deque<Waiting> m_waiting;
    std::deque<Boundary> m_boundaries; // pictures after sound, in file order
    // How far the end of a sound run was ahead of the picture after it, in
    // runs where nothing was lost before them since a key picture.
    int64_t m_anLeads[kLeads];
    int m_nLeads = 0;
    int m_nLeadPos = 0;
    // Least pts - dts of the pictures timed: their clock's own reorder delay.
    bool m_bAnySpan = false;
    int64_t m_nMinSpan = 0;
    // Where the walk read on after the earliest loss whose lag no key
    // picture closed yet, and after the latest: the clock's decode times lag
    // from there until a key picture.
    bool m_bLoss = false;
    uint64_t m_nResume = 0;
    uint64_t m_nLastResume = 0;
    bool m_bKeyAfterLoss = false;
};

} // namespace StreamParser
} // namespace Kavro
