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
#include <string>
#include <vector>

#include "../ContainerTestSupport.h"
#include "FileAnalzyer/MP4/MP4File.h"
#include "common/TempDir.h"

using namespace Kavro::StreamParser;
using namespace ContainerTest;

namespace {

// Rewrites of the whole recording's bytes up to its movie box.
enum class Shape {
    kIntact,       // the data as written
    kBoxes40,      // the data split into 40 media data boxes
    kNoise16M,     // 16 MiB of random bytes before a picture in the middle
    kZeros70M,     // 70 MiB of zeros there
    kCutInSlices,  // cut inside the third slice of a picture of four
    kCutAtSlices,  // cut where a picture of four slices ends (the opposite)
    kCutInPicture, // cut at 60 % inside a picture
};

struct ShapeRow {
    const char* name;
    const char* fixture;
    std::vector<std::string> codecs; // ffmpeg's video and sound arguments
    Shape shape;
    bool bReference; // the whole recording given: the sound's configuration known
};

const std::vector<std::string> kX264 = {"-c:v",  "libx264", "-preset", "veryfast",
                                        "-bf",   "2",       "-g",      "25",
                                        "-c:a",  "aac",     "-f",      "mp4"};

std::vector<std::string> X264(const char* pszParams)
{
    std::vector<std::string> args = kX264;
    args.insert(args.end() - 4, {"-x264-params", pszParams});
    return args;
}

const std::vector<std::string> kX265 = {
    "-c:v",         "libx265", "-preset", "ultrafast", "-x265-params",
    "log-level=none:bframes=2:keyint=25:repeat-headers=1",
    "-tag:v",       "hvc1",    "-c:a",    "aac",       "-f", "mp4"};

// H.264 with sound of a byte or two a sample beside it in a QuickTime file.
std::vector<std::string> X264Pcm(const char* pszCodec)
{
    return {"-c:v", "libx264", "-preset", "veryfast", "-bf", "2", "-g", "25", "-x264-params",
            "repeat-headers=1", "-c:a", pszCodec, "-ar", "8000", "-f", "mov"};
}

std::vector<ShapeRow> Rows()
{
    const auto sets = X264("repeat-headers=1");
    const auto slices = X264("repeat-headers=1:slices=4");
    return {
        // Sound without its configuration between every picture.
        {"x264_sound_unread_cut60", "walk_x264_aac.mp4", sets, Shape::kCutInPicture, false},
        {"x264_sound_read_cut60", "walk_x264_aac.mp4", sets, Shape::kCutInPicture, true},
        {"x265_sound_unread_cut60", "walk_x265_aac.mp4", kX265, Shape::kCutInPicture, false},
        {"x265_sound_read_cut60", "walk_x265_aac.mp4", kX265, Shape::kCutInPicture, true},
        // Hostile shapes, and the data as written.
        {"intact", "walk_x264_aac.mp4", sets, Shape::kIntact, true},
        {"boxes40", "walk_x264_aac.mp4", sets, Shape::kBoxes40, true},
        {"noise16m", "walk_x264_aac.mp4", sets, Shape::kNoise16M, true},
        {"zeros70m", "walk_x264_aac.mp4", sets, Shape::kZeros70M, true},
        {"cut_in_slices", "walk_x264_slices_aac.mp4", slices, Shape::kCutInSlices, true},
        {"cut_at_slices", "walk_x264_slices_aac.mp4", slices, Shape::kCutAtSlices, true},
        // Sound read up to where the next picture starts: never the bytes of
        // a picture, nor of the one the cut runs through.
        {"alaw_cut60", "walk_x264_alaw.mov", X264Pcm("pcm_alaw"), Shape::kCutInPicture, true},
        {"mulaw_cut60", "walk_x264_mulaw.mov", X264Pcm("pcm_mulaw"), Shape::kCutInPicture, true},
        {"s16le_cut60", "walk_x264_s16le.mov", X264Pcm("pcm_s16le"), Shape::kCutInPicture, true},
        {"alaw_whole", "walk_x264_alaw.mov", X264Pcm("pcm_alaw"), Shape::kIntact, true},
    };
}

void PutBE32(Bytes* p, size_t nAt, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        (*p)[nAt + size_t(i)] = uint8_t(n >> (24 - 8 * i));
}

struct Made {
    Bytes bytes;                  // the cut recording
    std::vector<Packet> pictures; // stored whole before the cut, in decode order
    int64_t nSoundBytes = 0;      // of sound frames stored whole before the cut
    int64_t nSoundBefore = 0;     // of sound stored before the cut, a frame cut through too
};

// The recording rewritten and cut as the row says.
bool MakeShape(const ShapeRow& row, const Bytes& whole, const std::vector<Packet>& packets,
               Made* pMade)
{
    // The media data box, then the movie box.
    size_t nMdat = 0, nMoov = 0;
    for (size_t nPos = 0; nPos + 8 <= whole.size();) {
        const uint32_t nSize = uint32_t(whole[nPos]) << 24 | uint32_t(whole[nPos + 1]) << 16 |
                               uint32_t(whole[nPos + 2]) << 8 | whole[nPos + 3];
        const std::string type(whole.begin() + long(nPos) + 4, whole.begin() + long(nPos) + 8);
        if (type == "mdat")
            nMdat = nPos;
        if (type == "moov")
            nMoov = nPos;
        if (nSize < 8)
            return false;
        nPos += nSize;
    }
    if (nMdat == 0 || nMoov < nMdat)
        return false;
    std::vector<const Packet*> video;
    for (const Packet& p : packets)
        if (p.bVideo)
            video.push_back(&p);
    if (video.size() < 50)
        return false;
    size_t nCut = nMoov;
    if (row.shape == Shape::kCutInPicture) {
        for (const Packet* p : video) {
            if (p->nPos >= nMdat + (nMoov - nMdat) * 6 / 10) {
                nCut = p->nPos + size_t(p->nSize) / 2;
                break;
            }
        }
    } else if (row.shape == Shape::kCutInSlices || row.shape == Shape::kCutAtSlices) {
        // A P picture past 60 %: its four slices split it evenly enough
        // that five eighths of it lie inside the third.
        for (const Packet* p : video) {
            if (p->nPos >= nMdat + (nMoov - nMdat) * 6 / 10 && !p->bKey) {
                nCut = p->nPos + (row.shape == Shape::kCutAtSlices ? size_t(p->nSize)
                                                                   : size_t(p->nSize) * 5 / 8);
                break;
            }
        }
    }
    for (const Packet& p : packets) {
        if (!p.bVideo && p.nPos < nCut)
            pMade->nSoundBefore += std::min<int64_t>(p.nSize, int64_t(nCut - p.nPos));
        if (p.nPos + uint64_t(p.nSize) > nCut)
            continue;
        if (p.bVideo)
            pMade->pictures.push_back(p);
        else
            pMade->nSoundBytes += p.nSize;
    }
    Bytes b(whole.begin(), whole.begin() + long(nCut));
    PutBE32(&b, nMdat, 0); // to the end of the file
    const size_t nMiddle = video[video.size() / 2]->nPos;
    switch (row.shape) {
    case Shape::kBoxes40: {
        // A box header before every few pictures (a writer's fragments
        // without their index).
        Bytes out(b.begin(), b.begin() + long(nMdat));
        std::vector<size_t> at;
        for (size_t i = 1; i < 40; ++i)
            at.push_back(video[i * video.size() / 40]->nPos);
        at.push_back(b.size());
        size_t nFrom = nMdat + 8;
        for (size_t nTo : at) {
            const size_t nHead = out.size();
            out.resize(nHead + 8);
            PutBE32(&out, nHead, uint32_t(nTo - nFrom + 8));
            memcpy(&out[nHead + 4], "mdat", 4);
            out.insert(out.end(), b.begin() + long(nFrom), b.begin() + long(nTo));
            nFrom = nTo;
        }
        b = out;
        break;
    }
    case Shape::kNoise16M:
    case Shape::kZeros70M: {
        Bytes junk(row.shape == Shape::kZeros70M ? 70u << 20 : 16u << 20, 0);
        if (row.shape == Shape::kNoise16M) {
            uint32_t nSeed = 2024;
            for (uint8_t& x : junk) {
                nSeed = nSeed * 1103515245u + 12345u;
                x = uint8_t(nSeed >> 16);
            }
        }
        b.insert(b.begin() + long(nMiddle), junk.begin(), junk.end());
        break;
    }
    default:
        break;
    }
    pMade->bytes.swap(b);
    return !pMade->pictures.empty();
}

struct Walked {
    int nResult = -1;
    std::vector<Entry> video;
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
        }
    }
    parser.GetSourceInfo(&w.info);
    return w;
}

class MdatWalkShapes : public ::testing::TestWithParam<size_t> {};

} // namespace

TEST_P(MdatWalkShapes, EveryPictureBeforeTheCutAndNoOther)
{
    const ShapeRow row = Rows()[GetParam()];
    std::vector<std::string> args = {
        "-f",   "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4",
        "-f",   "lavfi", "-i", "sine=frequency=1000:sample_rate=48000:duration=4",
        "-pix_fmt", "yuv420p"};
    args.insert(args.end(), row.codecs.begin(), row.codecs.end());
    const std::string whole = KavroTest::makeMedia(row.fixture, args);
    ASSERT_FALSE(whole.empty());
    const Bytes wholeBytes = KavroTest::readFile(whole);
    Made made;
    ASSERT_TRUE(MakeShape(row, wholeBytes, ProbePackets(whole), &made));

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
    EXPECT_TRUE(lengths.empty()) << made.pictures.size() << " pictures stored, "
                                 << w.video.size() << " recovered; first differences: "
                                 << (lengths.empty() ? "" : lengths.front());
    // Display times from the first shown, within half a picture.
    std::vector<double> want, got;
    for (const Packet& p : made.pictures)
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
    EXPECT_LE(dFarthest, 0.02) << "picture " << nFarthest;

    if (row.bReference && std::string(row.fixture).find(".mov") != std::string::npos) {
        // Samples are whole wherever the cut runs: every byte stored before
        // the cut at most (no picture's bytes), every chunk stored whole at
        // least.
        EXPECT_LE(made.nSoundBytes, w.nSoundBytes);
        EXPECT_GE(made.nSoundBefore, w.nSoundBytes);
        EXPECT_EQ(0u, w.info.nRecoveryMissing);
    } else if (row.bReference) {
        // Every sound frame stored whole before the cut, and nothing else.
        EXPECT_EQ(made.nSoundBytes, w.nSoundBytes);
        EXPECT_EQ(0u, w.info.nRecoveryMissing);
    } else {
        EXPECT_EQ(0, w.nSoundFrames);
        EXPECT_EQ(uint32_t(RECOVERY_MISSING_SOUND_CONFIG), w.info.nRecoveryMissing);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, MdatWalkShapes, ::testing::Range<size_t>(0, Rows().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(Rows()[info.param].name);
                         });
