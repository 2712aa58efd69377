// Where the sound read after a loss stands: recordings laid out as writers
// interleave them (sound frame by frame ahead of each picture by decode
// time, or in half-second chunks ahead of the pictures they go with), a run
// of bytes lost or inserted, read as the recovery walk reads them (the
// pictures' decode times counted on past the lost ones until a key picture,
// their display times from their order counts). The sound after the loss
// must be moved on by the frames the loss took, no more, and never earlier.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "FileAnalzyer/MP4/LostSoundPlacement.h"

// A namespace of its own: the unity build joins the test files.
namespace LostSoundPlacementTest {

using Kavro::StreamParser::CLostSoundPlacement;

const int64_t kPicture = 3600;   // 25 a second, 90 kHz
const int kFrame = 1024;         // samples of a sound frame
const int kRate = 48000;
const int64_t kFrameTicks = 1920; // 1024 samples at 48 kHz

struct Item {
    bool bPicture;
    int64_t nIndex; // picture or sound frame number
};

struct PlaceRow {
    const char* name;
    int64_t nChunk;     // interleave: 0 frame by frame, else chunks of this many ticks
    int nLostFrom;      // the picture (decode order) the loss starts at; -1 none
    int nLostPictures;  // pictures the loss takes (and the sound between them);
                        // 0: bytes inserted there, nothing taken
    int nKeyEvery;      // key pictures every so many
    bool bLeadKnown;    // sound and pictures read before the loss
    // Frames the sound after the loss is moved on by; -1: the frames lost,
    // less the time the pictures after it were closed up by.
    int64_t nWantFrames;
    int nPhases; // the loss tried from nLostFrom and the pictures after it, this many
};

// The recording in file order: 8 s of pictures and sound.
std::vector<Item> Layout(int64_t nChunk)
{
    const int64_t nEnd = 8 * 90000;
    std::vector<Item> items;
    int64_t nPicture = 0, nSound = 0;
    while (nPicture * kPicture < nEnd) {
        const int64_t nDts = nPicture * kPicture;
        if (nChunk == 0) {
            // A writer interleaving by decode time: the sound before each picture.
            while (nSound * kFrameTicks < nDts)
                items.push_back({false, nSound++});
            items.push_back({true, nPicture++});
        } else {
            // Half-second chunks, the sound of each ahead of its pictures.
            const int64_t nChunkEnd = (nDts / nChunk + 1) * nChunk;
            while (nSound * kFrameTicks < nChunkEnd)
                items.push_back({false, nSound++});
            while (nPicture * kPicture < nChunkEnd)
                items.push_back({true, nPicture++});
        }
    }
    return items;
}

// B pictures' display order: each picture shown 1 to 3 pictures after it
// is decoded.
int64_t Span(int64_t nPicture)
{
    return (nPicture % 3 == 0 ? 3 : 1) * kPicture;
}

void PrintTo(const PlaceRow& row, std::ostream* pOut)
{
    *pOut << row.name;
}

// Hands the placement the interleave as the walk reads it: a sound frame
// counts its samples, a picture after sound ends a run of it.
struct InterleaveRead {
    CLostSoundPlacement& place;
    int64_t nSamples = 0;
    bool bSoundLast = false;

    // True for a picture.
    bool Take(const Item& item, uint64_t nOffset)
    {
        if (!item.bPicture) {
            nSamples += kFrame;
            bSoundLast = true;
            return false;
        }
        if (bSoundLast)
            place.OnSoundThenPicture(nOffset, nSamples, kFrame);
        bSoundLast = false;
        return true;
    }
    // The walk passes over what it cannot read, or over bytes inserted.
    void Loss(uint64_t nOffset)
    {
        place.OnLoss(nOffset);
        bSoundLast = false;
    }
};

class LostSoundPlacement : public ::testing::TestWithParam<PlaceRow> {};

// The row with the loss nPhase pictures later.
void CheckPlacement(PlaceRow row, int nPhase)
{
    row.nLostFrom += nPhase;
    SCOPED_TRACE("loss from picture " + std::to_string(row.nLostFrom));
    const std::vector<Item> items = Layout(row.nChunk);
    // The items lost: from picture nLostFrom's place in the file up to that
    // of the picture nLostPictures after it (from the start of the file
    // where nothing before is read).
    size_t nFrom = items.size(), nTo = items.size();
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].bPicture && items[i].nIndex == row.nLostFrom)
            nFrom = i;
        if (items[i].bPicture && items[i].nIndex == row.nLostFrom + row.nLostPictures)
            nTo = i;
    }
    ASSERT_LT(nTo, items.size());
    if (!row.bLeadKnown)
        nFrom = 0;
    CLostSoundPlacement place(kRate, 0);
    InterleaveRead read{place};
    int64_t nLostSound = 0, nLostPictures = 0;
    int64_t nLag = 0;   // the walk's decode times behind the pictures' own
    int64_t nClose = 0; // the walk's times of all pictures behind their own
    uint64_t nOffset = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        nOffset += 100;
        if (i >= nFrom && i < nTo) {
            ++(item.bPicture ? nLostPictures : nLostSound);
            continue;
        }
        if (i == nTo) {
            read.Loss(nOffset);
            nLag = nLostPictures * kPicture;
        }
        if (!read.Take(item, nOffset))
            continue;
        // A key picture starts the walk's clock afresh where it belongs.
        const bool bKey = item.nIndex % row.nKeyEvery == 0;
        // (A key picture right after the loss: one picture after the last
        // shown, the loss closed up.)
        if (bKey && nLag > 0 && i == nTo)
            nClose = nLag;
        if (bKey)
            nLag = 0;
        const int64_t nDts = item.nIndex * kPicture;
        place.OnTimedPicture(nOffset, bKey, nDts + Span(item.nIndex) - nClose,
                             nDts - nLag - nClose);
    }
    place.Settle();
    int64_t nShift = -1;
    ASSERT_EQ(1, place.Generation());
    ASSERT_TRUE(place.Shift(1, &nShift));
    // Closed up as the pictures are (to the nearest frame), or by what was lost.
    const int64_t nClosed = (nLostSound * kFrameTicks - nClose + kFrameTicks / 2) / kFrameTicks;
    const int64_t nWant = row.nWantFrames >= 0 ? row.nWantFrames : std::max<int64_t>(0, nClosed);
    EXPECT_EQ(nWant * kFrame, nShift) << nLostSound << " sound frames lost";
    if (row.nWantFrames < 0) {
        EXPECT_LT(0, nLostSound);
        EXPECT_EQ(nClose > 0, nShift < nLostSound * kFrame) << "closed up only as the pictures are";
    }
}

TEST_P(LostSoundPlacement, MovesTheSoundAfterALossOnByWhatItTook)
{
    // Wherever the loss falls against the sound's frames.
    for (int nPhase = 0; nPhase < GetParam().nPhases; ++nPhase)
        CheckPlacement(GetParam(), nPhase);
}

const PlaceRow kRows[] = {
    {"frame_by_frame_three_pictures", 0, 52, 3, 25, true, -1, 16},
    {"frame_by_frame_eight_pictures", 0, 51, 8, 25, true, -1, 16},
    {"chunks_across_a_chunk", 45000, 62, 14, 50, true, -1, 24},
    // Up to a key picture: the clock closes the loss up, and so does the sound.
    {"frame_by_frame_to_a_key", 0, 60, 15, 25, true, -1, 1},
    // Bytes inserted, nothing taken: the sound stays where it runs on.
    {"frame_by_frame_inserted", 0, 52, 0, 25, true, 0, 20},
    {"chunks_inserted", 45000, 52, 0, 50, true, 0, 40},
    // Nothing read before the loss tells the interleave: it runs on.
    {"nothing_before", 0, 60, 3, 25, false, 0, 1},
};

INSTANTIATE_TEST_SUITE_P(Rows, LostSoundPlacement, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<PlaceRow>& info) {
                             return std::string(info.param.name);
                         });

// A loss's extent guessed a few pictures wrong (the bytes lost alone told
// it): the runs of sound stored after it, against the pictures moved by a
// whole number of them, show the move that is right, and whether nothing
// was lost at all.
struct GuessRow {
    const char* name;
    int nLostPictures; // 0: bytes inserted, nothing taken
    bool bNoneFits;    // the sound and pictures after it run on as if none were
};

class LostSoundGuess : public ::testing::TestWithParam<GuessRow> {};

TEST_P(LostSoundGuess, TheRunsAfterALossShowHowManyPicturesItTook)
{
    const GuessRow row = GetParam();
    const std::vector<Item> items = Layout(0);
    const int nLostFrom = 60;
    for (int nPhase = 0; nPhase < 8; ++nPhase) {
        const int64_t nFirstLost = nLostFrom + nPhase;
        SCOPED_TRACE("loss from picture " + std::to_string(nFirstLost));
        CLostSoundPlacement place(kRate, 0);
        InterleaveRead read{place};
        std::vector<CLostSoundPlacement::Picture> after;
        bool bLost = false, bInLoss = false;
        uint64_t nOffset = 0;
        int64_t nAfter = 0; // display slot of the first picture after the loss
        for (const Item& item : items) {
            nOffset += 100;
            if (item.bPicture && item.nIndex == nFirstLost)
                bInLoss = true;
            if (item.bPicture && item.nIndex == nFirstLost + row.nLostPictures) {
                bInLoss = false;
                bLost = true;
                nAfter = item.nIndex;
                read.Loss(nOffset);
            }
            if (bInLoss || !read.Take(item, nOffset))
                continue;
            const int64_t nDts = item.nIndex * kPicture;
            // After the loss the pictures wait for the guess to settle (32
            // at most), at their own decode times here.
            if (!bLost)
                place.OnTimedPicture(nOffset, item.nIndex % 25 == 0, nDts + Span(item.nIndex),
                                     nDts);
            else if (after.size() < 32)
                after.push_back({nOffset, nDts});
        }
        ASSERT_FALSE(after.empty());
        int nRuns = 0;
        // Their own times fit, and no move by one to three pictures does.
        EXPECT_TRUE(place.Admits(after.data(), after.size(), 0, false, &nRuns));
        EXPECT_LE(16, nRuns);
        for (int64_t d = 1; d <= 3; ++d) {
            EXPECT_FALSE(place.Admits(after.data(), after.size(), d * kPicture, false, &nRuns)) << d;
            EXPECT_FALSE(place.Admits(after.data(), after.size(), -d * kPicture, false, &nRuns))
                << -d;
        }
        // Closed up, nothing lost: only where the sound lost runs as long as
        // the pictures lost.
        EXPECT_EQ(row.bNoneFits, place.Admits(after.data(), after.size(),
                                              -(nAfter - nFirstLost) * kPicture, true, &nRuns));
    }
}

const GuessRow kGuessRows[] = {
    {"inserted", 0, true},
    {"five_pictures", 5, false},
    {"seventeen_pictures", 17, false},
    // Eight pictures last as long as fifteen frames: nothing tells them
    // from bytes inserted.
    {"a_whole_cycle", 16, true},
};

INSTANTIATE_TEST_SUITE_P(Rows, LostSoundGuess, ::testing::ValuesIn(kGuessRows),
                         [](const ::testing::TestParamInfo<GuessRow>& info) {
                             return std::string(info.param.name);
                         });

} // namespace LostSoundPlacementTest
