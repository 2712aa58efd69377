// CSoundPlacement: where the sound a recovery walk reads after bytes it could
// not read stands. Sound runs on by its sample count; a loss takes samples
// the count never sees. How far the sound runs ahead of the pictures stored
// after it (the writer's interleave) is learnt where nothing was lost; after
// a loss, the first run of sound stored ahead of a picture is moved on by
// whole frames to end as far ahead of that picture's decode time as before.
// That decode time is the pictures' own: their clock counts decode times on
// past the lost pictures, which their order counts still show (the least
// distance from decode to display grows by the lost pictures' time). Sound
// is never moved earlier; where nothing tells (no interleave learnt, no
// picture after the loss) it runs on.
#pragma once

#include <cstdint>
#include <deque>

namespace Kavro {
namespace StreamParser {

class CSoundPlacement {
public:
    // Sound runs learnt at most, and losses waiting to be placed at most
    // (more losses before a picture places them are taken as one).
    enum { kLeads = 16, kMaxWaiting = 16 };
    // Pictures from the one after a loss whose decode-to-display distances
    // tell the lost pictures' time (a run of reordered pictures and more).
    enum { kWindow = 8 };
    // Pictures that follow sound remembered until their times come, at most.
    enum { kMaxBoundaries = 512 };

    // nRate: the sound's samples a second; nStart: its first sample's time (90 kHz).
    CSoundPlacement(int nRate, int64_t nStart);

    // The walk passed over bytes it could not read; it reads on at nResume.
    void OnLoss(uint64_t nResume);
    // The loss a sound frame read now follows (0: none since the first sound).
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

private:
    struct Boundary {
        uint64_t nOffset;
        int64_t nSamples;
        int nFrameSamples;
        int nGeneration;
    };
    // A loss waiting for the first picture stored after sound behind it.
    struct Waiting {
        int nGeneration;
        bool bBoundary = false; // that picture was read
        Boundary boundary{};
        bool bTimed = false;     // it was timed: the window runs
        int64_t nDts = 0;        // its decode time as the clock gave it
        int64_t nMinSpan = 0;    // least pts - dts over the window
        int nSeen = 0;           // pictures in the window
        bool bDone = false;      // the window is complete
        bool bKey = false;       // that picture is a key picture: its time stands
    };
    int64_t SamplesToTime(int64_t nSamples) const;
    void Resolve();
    void Place(int nGeneration, int64_t nShift);

    const int m_nRate;
    const int64_t m_nStart;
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
    // Where the walk read on after the last loss, and whether a key picture
    // from there on was timed: until then the clock's decode times lag.
    bool m_bLoss = false;
    uint64_t m_nResume = 0;
    uint64_t m_nLastResume = 0; // of the latest loss
    bool m_bKeyAfterLoss = false;
};

} // namespace StreamParser
} // namespace Kavro
