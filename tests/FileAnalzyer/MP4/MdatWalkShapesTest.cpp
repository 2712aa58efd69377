// Recordings cut before their index whose media data the walk must read past
// what it cannot frame: sound without its configuration between the
// pictures, many media data boxes, noise and zeros inside the data, a cut
// inside a picture of several slices. Every picture stored whole before the
// cut comes back in decode order with its own bytes at its own time, and no
// other; the sound up to the cut where its configuration is known.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../ContainerTestSupport.h"
#include "FileAnalzyer/MP4/MP4File.h"
#include "common/CutShapes.h"
#include "common/TempDir.h"

using namespace Kavro::StreamParser;
using namespace ContainerTest;

namespace {

using namespace CutShapes;

struct Walked {
    int nResult = -1;
    std::vector<Entry> video;
    std::vector<Entry> sound;
    int64_t nSoundBytes = 0;
    int nSoundFrames = 0;
    SourceInfo info{};
};

Walked WalkPath(const std::string& path, const std::string& reference)
{
    Walked w;
    CMP4File parser;
    if (!reference.empty())
        parser.SetReference(reference.c_str());
    CCollectSink sink;
    w.nResult = IndexFile(&parser, path, &sink);
    for (const Entry& e : sink.entries) {
        if (e.frame.nFrameType == FRAME_TYPE_VIDEO) {
            w.video.push_back(e);
        } else {
            // The stored frame, its ADTS header taken off.
            w.nSoundBytes += e.frame.nFrameLen - (e.frame.nEncodeType == ENCODE_AUDIO_AAC ? 7 : 0);
            ++w.nSoundFrames;
            w.sound.push_back(e);
        }
    }
    parser.GetSourceInfo(&w.info);
    return w;
}

// The rows of hostile data shapes (and the data as written) that are cheap
// under the sanitizers; the others (70 MiB of zeros takes a minute there)
// run in the Release tree.
bool Hostile(const ShapeRow& row)
{
    return row.shape == Shape::kIntact || row.shape == Shape::kBoxes40 ||
           row.shape == Shape::kNoise16M || row.shape == Shape::kCutInSlices ||
           row.shape == Shape::kCutAtSlices || row.shape == Shape::kNoiseAtKey;
}

std::vector<size_t> RowsWhere(bool bHostile)
{
    std::vector<size_t> rows;
    const std::vector<ShapeRow> all = ShapeRows();
    for (size_t i = 0; i < all.size(); ++i)
        if (Hostile(all[i]) == bHostile)
            rows.push_back(i);
    return rows;
}

void CheckRow(const ShapeRow& row);

class MdatWalkShapes : public ::testing::TestWithParam<size_t> {};
class MdatWalkHostile : public ::testing::TestWithParam<size_t> {};

} // namespace

TEST_P(MdatWalkShapes, EveryPictureBeforeTheCutAndNoOther)
{
    CheckRow(ShapeRows()[GetParam()]);
}

TEST_P(MdatWalkHostile, EveryPictureBeforeTheCutAndNoOther)
{
    CheckRow(ShapeRows()[GetParam()]);
}

namespace {

// The recovered sound frames against the recording's own, found by where
// their bytes lie: how many were found (nAt), how many are off their time
// against the pictures by more than dTolerance seconds (nOff, the first
// told), and how many the recording does not hold (nForeign).
struct SoundTimes {
    int nAt = 0, nOff = 0, nForeign = 0;
    std::string first;
};
SoundTimes SoundAgainstOwn(const Made& made, const Walked& w, double dWantFirst, double dGotFirst,
                           double dTolerance)
{
    std::map<uint64_t, double> own;
    for (const ShapePacket& p : made.sound)
        own[p.nPos >= made.nMovedFrom ? p.nPos + made.nMovedBy : p.nPos] = p.dPts - dWantFirst;
    SoundTimes t;
    for (const Entry& e : w.sound) {
        const auto it = own.find(e.index.nFrameOffset);
        if (it == own.end()) {
            ++t.nForeign;
            continue;
        }
        ++t.nAt;
        const double dGot = double(e.frame.nPts) / 90000 - dGotFirst;
        if (std::fabs(dGot - it->second) > dTolerance && t.nOff++ == 0)
            t.first = "at " + std::to_string(e.index.nFrameOffset) + ": " +
                      std::to_string(it->second) + " got " + std::to_string(dGot);
    }
    return t;
}

void CheckRow(const ShapeRow& row)
{
    const std::string whole = MakeWhole(row.fixture, row.codecs);
    ASSERT_FALSE(whole.empty());
    const Bytes wholeBytes = KavroTest::readFile(whole);
    Made made;
    ASSERT_TRUE(MakeShape(row, wholeBytes, ShapePackets(whole), &made));

    KavroTest::TempDir dir("walkshapes");
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.file("cut.mp4");
    ASSERT_TRUE(KavroTest::writeFileAtomically(path, made.bytes.data(), made.bytes.size()));
    const Walked w = WalkPath(path, row.bReference ? whole : "");
    ASSERT_EQ(0, w.nResult);
    EXPECT_EQ(1, w.info.nRecovered);

    // Decode order: the stored pictures' own bytes (a unit's length prefix
    // becomes a start code of the same length).
    std::vector<std::string> lengths;
    for (size_t i = 0; i < std::max(made.pictures.size(), w.video.size()); ++i) {
        const std::string want =
            i < made.pictures.size() ? std::to_string(made.pictures[i].nSize) : "-";
        const std::string got =
            i < w.video.size() ? std::to_string(w.video[i].frame.nFrameLen) : "-";
        if (want != got)
            lengths.push_back(std::to_string(i) + ": " + want + " got " + got);
    }
    EXPECT_TRUE(lengths.empty()) << made.pictures.size() << " pictures stored, " << w.video.size()
                                 << " recovered; first differences: "
                                 << (lengths.empty() ? "" : lengths.front());
    // Display times from the first shown, within half a picture.
    std::vector<double> want, got;
    for (const ShapePacket& p : made.pictures)
        want.push_back(p.dPts);
    for (const Entry& e : w.video)
        got.push_back(double(e.frame.nPts) / 90000);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    ASSERT_EQ(want.size(), got.size());
    double dFarthest = 0;
    size_t nFarthest = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        const double d = std::fabs((got[i] - got[0]) - (want[i] - want[0]));
        if (d > dFarthest) {
            dFarthest = d;
            nFarthest = i;
        }
    }
    std::string around;
    for (size_t i = nFarthest >= 3 ? nFarthest - 3 : 0; i < want.size() && i < nFarthest + 4; ++i)
        around += " " + std::to_string(want[i] - want[0]) + "/" + std::to_string(got[i] - got[0]);
    EXPECT_LE(dFarthest, 0.02) << "picture " << nFarthest << ", want/got:" << around;

    if (row.bReference && std::string(row.fixture).find(".mov") != std::string::npos) {
        // Samples are whole wherever the cut runs: every byte stored before
        // the cut at most (no picture's bytes), every chunk stored whole at
        // least; of the run beside damaged bytes, the part the interleave
        // shows to be sound.
        EXPECT_LE(made.nSoundBytes - made.nSoundBesideLoss, w.nSoundBytes);
        if (made.nSoundBesideLoss > 0) {
            // All of it but a little: the shortest run the writer stores
            // that ends where the interleave allows.
            int64_t nBytes = 0;
            double dSeconds = 0;
            for (const ShapePacket& p : made.sound) {
                nBytes += p.nSize;
                dSeconds += p.dDuration;
            }
            const double dShort = 0.002 * double(nBytes) / std::max(dSeconds, 1e-3);
            EXPECT_LE(double(made.nSoundBytes - w.nSoundBytes), dShort)
                << "the sound stored whole before the damaged bytes, " << made.nSoundBesideLoss
                << " bytes";
        }
        EXPECT_GE(made.nSoundBefore, w.nSoundBytes);
        if (made.bOffsetsKnown) {
            // Each frame read lies inside a chunk of sound the recording
            // stored (none of a picture's bytes, nor damaged ones).
            std::map<uint64_t, uint64_t> chunks; // start to end
            for (const ShapePacket& p : made.sound) {
                const uint64_t nAt = p.nPos >= made.nMovedFrom ? p.nPos + made.nMovedBy : p.nPos;
                chunks[nAt] = nAt + uint64_t(p.nSize);
            }
            int nOutside = 0;
            for (const Entry& e : w.sound) {
                const uint64_t nAt = e.index.nFrameOffset;
                auto it = chunks.upper_bound(nAt);
                nOutside +=
                    it == chunks.begin() || nAt + uint64_t(e.frame.nFrameLen) > (--it)->second;
            }
            EXPECT_EQ(0, nOutside) << "sound frames outside the recording's sound";
        }
        EXPECT_EQ(0u, w.info.nRecoveryMissing);
        // Where a stored chunk begins, so does a frame read, at the chunk's
        // time against the pictures (after damage too) within half a picture.
        if (made.bOffsetsKnown && !made.pictures.empty() && !got.empty()) {
            const SoundTimes t = SoundAgainstOwn(made, w, want.front(), got.front(), 0.02);
            EXPECT_LT(0, t.nAt);
            EXPECT_EQ(0, t.nOff) << "sound off its time; first " << t.first;
        }
    } else if (row.bReference) {
        // Every sound frame stored whole before the cut, and nothing else.
        EXPECT_EQ(made.nSoundBytes, w.nSoundBytes);
        EXPECT_EQ(0u, w.info.nRecoveryMissing);
        // Each at its own time against the pictures: the whole recording's
        // from its first picture shown, read where its bytes lie (after a
        // loss too, none earlier than its own).
        // (Where the data opens inside a group only the writer's interleave
        // tells where its sound stood against the pictures: within half a
        // picture.)
        const double dTolerance = row.shape == Shape::kOpensInGroup ? 0.02 : 0.002;
        if (made.bOffsetsKnown && !made.pictures.empty() && !got.empty()) {
            const SoundTimes t =
                SoundAgainstOwn(made, w, want.front(), got.front(), dTolerance);
            EXPECT_EQ(0, t.nForeign) << "sound frames the recording does not hold";
            EXPECT_EQ(0, t.nOff) << "sound frames off their time; first " << t.first;
        }
    } else {
        EXPECT_EQ(0, w.nSoundFrames);
        EXPECT_EQ(uint32_t(RECOVERY_MISSING_SOUND_CONFIG), w.info.nRecoveryMissing);
    }
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Rows, MdatWalkShapes, ::testing::ValuesIn(RowsWhere(false)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(ShapeRows()[info.param].name);
                         });
INSTANTIATE_TEST_SUITE_P(Rows, MdatWalkHostile, ::testing::ValuesIn(RowsWhere(true)),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(ShapeRows()[info.param].name);
                         });
