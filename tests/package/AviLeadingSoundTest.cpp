// Sound that leads the first picture of an AVI: kept by empty video chunks up
// to the longest lead they fill (300 s), the rest cut from the front so that
// the sound kept stays in step with the pictures; and the cost of sound held
// behind a picture, which grows with its frames, not their square.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "PackageTestUtil.h"

using namespace PackageTest;

namespace {

uint32_t Le32(const std::vector<uint8_t>& b, size_t i)
{
    return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
           uint32_t(b[i + 3]) << 24;
}

struct Avi {
    Sink sink;
    PackageHandle h = nullptr;
    Avi()
    {
        PackageCreateParam param = sink.Param();
        h = PackageCreate(PACKAGE_TYPE_AVI, &param);
        PackageOpen(h, nullptr);
    }
    ~Avi() { PackageDestroy(h); }
    int Put(const PackageFrame& f) { return PackageInputFrame(h, &f); }
};

PackageFrame Picture(const std::vector<uint8_t>& data, bool bKey, int64_t nAt)
{
    PackageFrame v = VideoFrame(data, bKey ? 0 : 1, 0);
    v.nFrameRate = 25;
    v.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
    v.nPts = v.nDts = nAt;
    return v;
}

// The first RIFF's movi: empty video chunks before the first picture, and the
// first byte of the first sound chunk.
struct Lead {
    size_t nEmpty = 0;
    int nFirstSound = -1;
    uint32_t nAudioLength = 0;
};

Lead ReadLead(const std::vector<uint8_t>& b)
{
    Lead l;
    const size_t nMoviEnd = 4124 + Le32(b, 4120);
    bool bPicture = false;
    for (size_t pos = 4128; pos + 8 <= nMoviEnd;) {
        const std::string id(b.begin() + long(pos), b.begin() + long(pos + 4));
        const uint32_t nSize = Le32(b, pos + 4);
        if (id == "01wb" && l.nFirstSound < 0 && nSize > 0)
            l.nFirstSound = b[pos + 8];
        if (id == "00dc" && nSize == 0 && !bPicture)
            ++l.nEmpty;
        bPicture = bPicture || (id == "00dc" && nSize > 0);
        pos += 8 + nSize + (nSize & 1);
    }
    const std::string text(b.begin(), b.begin() + 4116);
    const size_t auds = text.find("auds");
    if (auds != std::string::npos)
        l.nAudioLength = Le32(b, auds + 32);
    return l;
}

} // namespace

// 8 kHz PCM from 0 in frames of a second, each filled with its second's
// number; pictures at 25 a second from the lead on. A lead of 299 s is kept
// whole; of 301 s the sound from 1 s on, its first second against the first
// empty chunk, so the picture at 301 s sounds with the source's 301st second.
TEST(AviLeadingSound, KeptUpTo300SecondsInStepWithThePictures)
{
    const std::vector<uint8_t> key = {0, 0, 0, 1, 0x65};
    const std::vector<uint8_t> other = {0, 0, 0, 1, 0x41};
    for (int nLeadS : {299, 301}) {
        SCOPED_TRACE(std::to_string(nLeadS) + " s ahead");
        Avi avi;
        const int64_t nVideo = int64_t(nLeadS) * 90000;
        // The converter hands the held sound on behind the first picture.
        ASSERT_EQ(avi.Put(Picture(key, true, nVideo)), 0);
        std::vector<uint8_t> pcm(16000);
        for (int s = 0; s < nLeadS + 1; ++s) {
            std::fill(pcm.begin(), pcm.end(), uint8_t(s & 0x7F));
            PackageFrame a = AudioFrame(pcm, 0, 16, 8000);
            a.nTimeFlags = PACKAGE_TIME_PTS;
            a.nPts = int64_t(s) * 90000;
            ASSERT_EQ(avi.Put(a), 0);
            if (s >= nLeadS)
                for (int i = 1; i < 25; ++i)
                    ASSERT_EQ(avi.Put(Picture(other, false, nVideo + i * 3600)), 0);
        }
        ASSERT_EQ(PackageFinish(avi.h, 0), 0);
        const Lead l = ReadLead(avi.sink.bytes);
        const int nKept = std::min(nLeadS, 300);
        EXPECT_EQ(l.nEmpty, size_t(nKept) * 25) << "empty chunks before the first picture";
        EXPECT_EQ(l.nFirstSound, (nLeadS - nKept) & 0x7F) << "the second the sound starts with";
        EXPECT_EQ(l.nAudioLength, uint32_t(nKept + 1) * 8000);
    }
}

namespace {

// CPU seconds to write a second of pictures with their sound, then nFrames
// of G.711 (10 ms each) while the pictures pause (the sound held behind the
// last picture until the next comes), then the next pictures; the least of
// three runs.
double HeldSoundCost(int nFrames)
{
    const std::vector<uint8_t> key = {0, 0, 0, 1, 0x65};
    const std::vector<uint8_t> other = {0, 0, 0, 1, 0x41};
    const std::vector<uint8_t> alaw(80, 0xD5);
    double dBest = 1e9;
    for (int nRun = 0; nRun < 5; ++nRun) {
        Avi avi;
        // The sink's own growth is not the writer's cost: on a machine where
        // fresh pages are dear it once outweighed the writer several times.
        avi.sink.bytes.reserve(size_t(nFrames) * 200 + (1u << 20));
        avi.sink.calls.reserve(size_t(nFrames) * 4 + 4096);
        const clock_t start = clock();
        int64_t nSound = 0;
        const auto sound = [&](int64_t nUpTo) {
            for (; nSound < nUpTo; nSound += 900) {
                PackageFrame a = AudioFrame(alaw, 0, 14, 8000);
                a.nTimeFlags = PACKAGE_TIME_PTS;
                a.nPts = nSound;
                avi.Put(a);
            }
        };
        for (int i = 0; i < 25; ++i) {
            avi.Put(Picture(i ? other : key, i == 0, i * 3600));
            sound((i + 1) * 3600);
        }
        sound(25 * 3600 + int64_t(nFrames) * 900);
        for (int i = 0; i < 25; ++i)
            avi.Put(Picture(other, false, nSound + i * 3600));
        PackageFinish(avi.h, 0);
        dBest = std::min(dBest, double(clock() - start) / CLOCKS_PER_SEC);
    }
    return dBest;
}

} // namespace

// Four times the held sound costs about four times as much: a search of the
// held frames for each frame that comes would cost sixteen times. The best
// of five runs of enough frames keeps a loaded machine's noise well below
// that.
TEST(AviLeadingSoundCost, HeldSoundCostsLinearly)
{
    const int nFrames = 9000;
    // The allocator handing pages back to the system as held frames go, and
    // faulting them in again as the next come, is no cost of the writer's:
    // on a machine where fresh pages are dear it outweighed the writer many
    // times. The heap keeps what it took, and one untimed run of the larger
    // size takes it first.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    HeldSoundCost(4 * nFrames);
    const double dOne = HeldSoundCost(nFrames);
    const double dFour = HeldSoundCost(4 * nFrames);
    EXPECT_LT(dFour, 10 * std::max(dOne, 5e-3)) << dOne << " s, then " << dFour << " s";
}
