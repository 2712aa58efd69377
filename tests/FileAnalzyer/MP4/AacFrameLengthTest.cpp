// Raw AAC frame lengths found by decoding: runs of frames of an ffmpeg
// stream (ADTS headers taken off) followed by a picture's unit, by bytes
// that are no sound, or by the end of the data, read frame by frame as the
// recovery walks them. Every length must be the frame's own, and the
// decoder runs a frame must stay a few (a bisection over the longest frame
// takes fourteen); where the caller names where a unit may start and one
// follows each run, each frame is decoded once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FileAnalzyer/MP4/AacFrameLength.h"
#include "common/TestMedia.h"

using namespace Kavro::StreamParser;

namespace {

using Bytes = std::vector<uint8_t>;

// The raw frames of an ADTS stream (headers without CRC taken off).
std::vector<Bytes> RawFrames(const Bytes& adts)
{
    std::vector<Bytes> frames;
    size_t nPos = 0;
    while (nPos + 7 <= adts.size() && adts[nPos] == 0xFF && (adts[nPos + 1] & 0xF6) == 0xF0) {
        const size_t nLen = (size_t(adts[nPos + 3] & 3) << 11) | (size_t(adts[nPos + 4]) << 3) |
                            (adts[nPos + 5] >> 5);
        const size_t nHeader = (adts[nPos + 1] & 1) ? 7 : 9;
        if (nLen <= nHeader || nPos + nLen > adts.size())
            break;
        frames.emplace_back(adts.begin() + nPos + nHeader, adts.begin() + nPos + nLen);
        nPos += nLen;
    }
    return frames;
}

// A picture's unit as MP4 stores it: a 4-byte length, an IDR slice header.
void PutUnit(Bytes* p, uint32_t nBody)
{
    for (int i = 3; i >= 0; --i)
        p->push_back(static_cast<uint8_t>((nBody + 1) >> (8 * i)));
    p->push_back(0x65);
    for (uint32_t i = 0; i < nBody; ++i)
        p->push_back(static_cast<uint8_t>(0x88 + i * 7));
}

} // namespace

enum class AacBehind { Unit, Noise, End };

struct AacRunCase {
    const char* pszName;
    int nFrames; // in each run
    AacBehind behind;
    bool bMayEnd; // the caller names where a unit may start
    int nLook = CAacFrameLength::kMaxFrame; // bytes handed over from each frame on
};

class AacFrameLengths : public ::testing::TestWithParam<AacRunCase> {};

TEST_P(AacFrameLengths, AreEachFramesOwn)
{
    const AacRunCase& c = GetParam();
    const std::string adts =
        KavroTest::makeMedia("aac_lengths_48k_stereo.aac",
                             {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                              "2", "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts"});
    ASSERT_FALSE(adts.empty());
    bool bOk = false;
    const std::vector<Bytes> frames = RawFrames(KavroTest::readFile(adts, &bOk));
    ASSERT_TRUE(bOk);
    ASSERT_GT(frames.size(), 60u);

    // Runs of frames, each followed by what the case puts behind it.
    Bytes data;
    std::vector<size_t> starts;
    std::vector<size_t> runEnds;
    uint32_t nSeed = 1;
    for (size_t i = 0; i < frames.size(); ++i) {
        starts.push_back(data.size());
        data.insert(data.end(), frames[i].begin(), frames[i].end());
        if ((i + 1) % size_t(c.nFrames) != 0 && i + 1 < frames.size())
            continue;
        runEnds.push_back(data.size());
        if (c.behind == AacBehind::End)
            break;
        if (c.behind == AacBehind::Unit) {
            PutUnit(&data, 3000 + uint32_t(i) * 13);
        } else {
            for (int n = 0; n < 2500; ++n) {
                nSeed = nSeed * 1103515245u + 12345u;
                data.push_back(static_cast<uint8_t>(nSeed >> 16));
            }
        }
    }
    // Where a unit's length prefix and header could begin, as the walk tells:
    // a key slice whose length fits in what remains.
    auto mayEndAt = [&](size_t nFrom) {
        return [&data, nFrom](int nAt) {
            const size_t n = nFrom + size_t(nAt);
            if (n == data.size())
                return true;
            if (n + 5 > data.size())
                return false;
            const size_t nUnit = (size_t(data[n]) << 24) | (size_t(data[n + 1]) << 16) |
                                 (size_t(data[n + 2]) << 8) | data[n + 3];
            return nUnit >= 2 && nUnit <= data.size() - n - 4 && (data[n + 4] & 0x80) == 0 &&
                   (data[n + 4] & 0x1F) == 5;
        };
    };

    CAacFrameLength aac;
    const uint8_t abyConfig[2] = {0x11, 0x90}; // AAC-LC, 48 kHz, stereo
    ASSERT_TRUE(aac.Init(abyConfig, 2));
    size_t nRun = 0;
    size_t nRead = 0;
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t nAt = starts[i];
        const int nAvail = int(std::min<size_t>(size_t(c.nLook), data.size() - nAt));
        const int nLen = c.bMayEnd ? aac.FrameLength(nAt, data.data() + nAt, nAvail, mayEndAt(nAt))
                                   : aac.FrameLength(nAt, data.data() + nAt, nAvail);
        ASSERT_EQ(int(frames[i].size()), nLen) << "frame " << i;
        ++nRead;
        if (nAt + size_t(nLen) == runEnds[nRun]) {
            ++nRun;
            if (nRun == runEnds.size())
                break;
        }
    }
    EXPECT_EQ(starts.size(), nRead);
    // Frames with another behind them take one run of the decoder; the last
    // of a run a few more where the places a unit may start are named.
    if (c.bMayEnd && c.behind == AacBehind::Unit) {
        EXPECT_LE(double(aac.GetDecodes()) / double(nRead), 5.0) << aac.GetDecodes();
    }
    if (c.nFrames >= 8) {
        EXPECT_LE(double(aac.GetDecodes()) / double(nRead), 3.0) << aac.GetDecodes();
    }
    // Runs that end where a unit begins, each within what is handed over:
    // one pass decodes each frame once (the decoder's report of what
    // remains is checked once against the first frame, two runs more).
    size_t nLongest = 0;
    for (const Bytes& frame : frames)
        nLongest = std::max(nLongest, frame.size());
    if (c.bMayEnd && c.behind == AacBehind::Unit &&
        nLongest * size_t(c.nFrames) < size_t(c.nLook)) {
        EXPECT_LE(aac.GetDecodes(), int64_t(nRead) + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, AacFrameLengths,
    ::testing::Values(AacRunCase{"one_then_unit", 1, AacBehind::Unit, true},
                      AacRunCase{"two_then_unit", 2, AacBehind::Unit, true},
                      AacRunCase{"two_then_unit_unnamed", 2, AacBehind::Unit, false},
                      AacRunCase{"five_then_noise", 5, AacBehind::Noise, true},
                      AacRunCase{"long_then_unit", 12, AacBehind::Unit, true},
                      AacRunCase{"longer_than_a_frame_looked_at_whole", 40, AacBehind::Unit, true,
                                 CAacFrameLength::kMaxRun},
                      AacRunCase{"longer_than_a_frame_looked_at", 40, AacBehind::Unit, true},
                      AacRunCase{"all_to_the_end", 1000, AacBehind::End, true}),
    [](const ::testing::TestParamInfo<AacRunCase>& info) {
        return std::string(info.param.pszName);
    });

// Bytes that are no sound give no frame, and a frame cut short is none.
TEST(AacFrameLength, NoFrameInBytesThatAreNoSound)
{
    const std::string adts =
        KavroTest::makeMedia("aac_lengths_48k_stereo.aac",
                             {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t",
                              "2", "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "adts"});
    ASSERT_FALSE(adts.empty());
    const std::vector<Bytes> frames = RawFrames(KavroTest::readFile(adts));
    ASSERT_GT(frames.size(), 10u);
    CAacFrameLength aac;
    const uint8_t abyConfig[2] = {0x11, 0x90};
    ASSERT_TRUE(aac.Init(abyConfig, 2));
    Bytes unit;
    PutUnit(&unit, 4000);
    EXPECT_EQ(-1, aac.FrameLength(0, unit.data(), int(unit.size())));
    const Bytes& frame = frames[5];
    EXPECT_EQ(-1, aac.FrameLength(100, frame.data(), int(frame.size()) - 1));
    EXPECT_EQ(int(frame.size()), aac.FrameLength(200, frame.data(), int(frame.size())));
}
