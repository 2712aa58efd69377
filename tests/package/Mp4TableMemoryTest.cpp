// The MP4 writer's sample tables over a long recording: the memory they hold
// stays near the bytes their entries need, and the movie box written from
// them still lists every sample's size and offset; a small file read back by
// ffprobe gives every sample's size, times and key flag as they were fed;
// and the tables streamed in small pieces write what they write whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Mp4TestUtil.h"
#include "PackageTestUtil.h"
#include "common/TempDir.h"
#include "common/TestMedia.h"
#include "common/TestProcess.h"
#include "package/Mp4Packet.h"
#include "package/Mp4SampleTables.h"

using namespace PackageTest;
using namespace Kavro::StreamPackage;

namespace {

CMp4Packet* Mp4Of(PackageHandle h)
{
    return static_cast<CMp4Packet*>(static_cast<Kavro::StreamPackage::CPackage*>(h));
}

// Drops the media data; keeps what is written at or after nKeepFrom (the
// movie box behind the media), relative to nKeepFrom.
struct TailSink {
    uint64_t nKeepFrom = UINT64_MAX;
    std::vector<uint8_t> tail;

    static void Callback(PackageOutputData* pData, void* pUser)
    {
        TailSink* s = static_cast<TailSink*>(pUser);
        if (pData->nPosition64 < s->nKeepFrom || pData->nDataLen == 0)
            return;
        size_t nAt = static_cast<size_t>(pData->nPosition64 - s->nKeepFrom);
        if (s->tail.size() < nAt + pData->nDataLen)
            s->tail.resize(nAt + pData->nDataLen);
        memcpy(s->tail.data() + nAt, pData->pData, pData->nDataLen);
    }
};

// The long recording: 25 pictures and 46.875 AAC frames a second, a key
// picture every 50; a few sizes so that neighbouring samples differ.
struct LongFeed {
    static uint32_t VideoLen(int64_t i) { return 9 + static_cast<uint32_t>(i % 5); }
    static uint32_t AudioLen(int64_t i) { return 12 + static_cast<uint32_t>(i % 3); } // with ADTS
    // Audio frames that go before picture v.
    static int64_t AudioUpTo(int64_t v) { return (v * 48000 + 25 * 1024 - 1) / (25 * 1024); }
};

std::vector<uint32_t> Words(const std::vector<uint8_t>& bytes, const std::string& path,
                            size_t nSkip, uint32_t nPerEntry)
{
    BoxView b = FindBox(bytes, path);
    std::vector<uint32_t> out;
    if (!b.bValid)
        return out;
    size_t p = b.nOffset + b.nHeader + 4 + 4 * nSkip;
    uint64_t n = uint64_t(Be32(&bytes[p])) * nPerEntry;
    if (p + 4 + 4 * n > b.nOffset + b.nSize)
        return out;
    out.reserve(static_cast<size_t>(n));
    for (uint64_t i = 0; i < n; ++i)
        out.push_back(Be32(&bytes[p + 4 + 4 * i]));
    return out;
}

} // namespace

// A quarter of a day (540 000 pictures, 1 012 500 AAC frames) of tiny
// frames, with the 32-bit limit lowered so that the offsets take the 64-bit
// table. Whatever the sample tables need, a full day must stay well under
// 64 MiB: here at most 4 bytes a sample plus the blocks' slack, where
// whole 32-bit sizes and offsets alone would be 8.
TEST(Mp4TableMemoryTest, LongRecordingKeepsTablesCompactAndComplete)
{
    const int64_t nVideo = 24LL * 3600 * 25 / 4;
    const int64_t nAudio = LongFeed::AudioUpTo(nVideo);
    TailSink sink;
    PackageCreateParam param = {};
    param.nStructSize = sizeof(param);
    param.pUserData = &sink;
    param.pfnOutput = &TailSink::Callback;
    PackageHandle h = PackageCreate(PACKAGE_TYPE_MP4, &param);
    ASSERT_NE(h, nullptr);
    Mp4Of(h)->SetLimit32(1u << 20);
    ASSERT_EQ(PackageOpen(h, nullptr), 0);
    const uint64_t nFirst = Mp4Of(h)->GetPosition();

    std::vector<std::vector<uint8_t>> keys, pictures, sounds;
    for (int i = 0; i < 5; ++i) {
        keys.push_back(NalFrame({0x65}, LongFeed::VideoLen(i) - 5));
        pictures.push_back(NalFrame({0x41}, LongFeed::VideoLen(i) - 5));
    }
    const std::vector<uint8_t> first = NalFrame({0x67, 0x68, 0x65}, 1); // with parameter sets
    for (int i = 0; i < 3; ++i)
        sounds.push_back(AdtsFrames(1, LongFeed::AudioLen(i)));
    int64_t a = 0;
    for (int64_t v = 0; v < nVideo; ++v) {
        bool bKey = v % 50 == 0;
        const std::vector<uint8_t>& d = v == 0 ? first : bKey ? keys[v % 5] : pictures[v % 5];
        PackageFrame f = VideoFrame(d, bKey ? 0 : 1, static_cast<uint32_t>(v * 40));
        ASSERT_EQ(PackageInputFrame(h, &f), 0) << v;
        for (; a < LongFeed::AudioUpTo(v + 1) && a < nAudio; ++a) {
            PackageFrame s = AudioFrame(sounds[a % 3], static_cast<uint32_t>(a * 64 / 3));
            ASSERT_EQ(PackageInputFrame(h, &s), 0) << a;
        }
    }
    const uint64_t nSamples = uint64_t(nVideo) + uint64_t(a);
    size_t nTables = Mp4Of(h)->GetTableBytes();
    EXPECT_GT(nTables, nSamples); // the accounting sees the tables
    EXPECT_LT(nTables, 4 * nSamples + (1u << 20));
    EXPECT_LT(4 * nTables, size_t(48) << 20); // a full day of such frames

    sink.nKeepFrom = Mp4Of(h)->GetPosition();
    ASSERT_EQ(PackageFinish(h, 0), 0);
    PackageDestroy(h);

    // Sizes and 64-bit offsets of both tracks, as the frames were laid out.
    const std::vector<uint8_t>& moov = sink.tail;
    ASSERT_EQ(FindBox(moov, "moov").nSize, moov.size());
    std::vector<uint32_t> vSizes = Words(moov, "moov/trak/mdia/minf/stbl/stsz", 1, 1);
    std::vector<uint32_t> aSizes = Words(moov, "moov/trak#2/mdia/minf/stbl/stsz", 1, 1);
    std::vector<uint32_t> vOffsets = Words(moov, "moov/trak/mdia/minf/stbl/co64", 0, 2);
    std::vector<uint32_t> aOffsets = Words(moov, "moov/trak#2/mdia/minf/stbl/co64", 0, 2);
    ASSERT_EQ(vSizes.size(), size_t(nVideo));
    ASSERT_EQ(aSizes.size(), size_t(a));
    ASSERT_EQ(vOffsets.size(), 2 * vSizes.size());
    ASSERT_EQ(aOffsets.size(), 2 * aSizes.size());
    std::vector<uint32_t> keyNumbers = Words(moov, "moov/trak/mdia/minf/stbl/stss", 0, 1);
    ASSERT_EQ(keyNumbers.size(), size_t((nVideo + 49) / 50));
    EXPECT_EQ(keyNumbers.back(), uint32_t((nVideo - 1) / 50 * 50 + 1));
    uint64_t nPos = nFirst;
    int64_t k = 0;
    size_t nWrong = 0;
    for (int64_t v = 0; v < nVideo && nWrong < 5; ++v) {
        // The first picture's parameter sets may be left to the sample entry.
        uint32_t nLen = v == 0 ? vSizes[0] : LongFeed::VideoLen(v);
        uint64_t nAt = uint64_t(vOffsets[2 * v]) << 32 | vOffsets[2 * v + 1];
        if (vSizes[v] != nLen || nAt != nPos) {
            ADD_FAILURE() << "picture " << v << ": " << vSizes[v] << " at " << nAt;
            ++nWrong;
        }
        nPos += nLen;
        for (; k < LongFeed::AudioUpTo(v + 1) && k < a && nWrong < 5; ++k) {
            nLen = LongFeed::AudioLen(k) - 7; // stored without the ADTS header
            nAt = uint64_t(aOffsets[2 * k]) << 32 | aOffsets[2 * k + 1];
            if (aSizes[k] != nLen || nAt != nPos) {
                ADD_FAILURE() << "sound " << k << ": " << aSizes[k] << " at " << nAt;
                ++nWrong;
            }
            nPos += nLen;
        }
    }
    EXPECT_GT(nPos, uint64_t(1) << 20);
}

// A small file with reordered pictures (composition offsets), uneven sizes
// and an irregular key-frame pattern: ffprobe lists every sample with the
// size, decode step, composition offset and key flag it was fed with.
TEST(Mp4TableMemoryTest, SmallFileReadsBackAsFed)
{
    if (!KavroTest::haveProgram("ffprobe"))
        GTEST_SKIP() << "no ffprobe";
    Sink sink;
    PackageCreateParam param = sink.Param();
    PackageHandle h = PackageCreate(PACKAGE_TYPE_MP4, &param);
    ASSERT_EQ(PackageOpen(h, nullptr), 0);
    struct Fed {
        int64_t nDts, nPts; // ms
        uint32_t nSize;
        bool bKey;
    };
    std::vector<Fed> video;
    std::vector<uint32_t> audio;
    // Decode order I P B B P B B ...: each P shown after the two B behind it.
    for (int i = 0; i < 60; ++i) {
        bool bKey = i % 12 == 0 || i == 31;
        std::vector<uint8_t> d = i == 0
                                     ? NalFrame({0x67, 0x68, 0x65}, 20 + i)
                                     : NalFrame({uint8_t(bKey ? 0x65 : 0x41)}, 20 + 37 * i % 300);
        PackageFrame f = VideoFrame(d, bKey ? 0 : 1, static_cast<uint32_t>(i * 40));
        int64_t nDts = i * 40 + (i > 20 ? 3 : 0); // a jump in the decode steps
        int64_t nPts = nDts + (i % 3 == 1 ? 160 : 40);
        f.nTimeFlags = PACKAGE_TIME_PTS | PACKAGE_TIME_DTS;
        f.nDts = 900000 + nDts * 90;
        f.nPts = 900000 + nPts * 90;
        ASSERT_EQ(PackageInputFrame(h, &f), 0) << i;
        uint32_t nSize = static_cast<uint32_t>(d.size());
        if (i == 0) {
            const auto& c = sink.calls.back();
            nSize = c.nDataLen; // as stored
        }
        video.push_back({nDts, nPts, nSize, bKey});
        for (int k = 0; k < 2; ++k) {
            size_t nLen = 20 + (i * 7 + k * 13) % 90;
            std::vector<uint8_t> s = AdtsFrames(1, nLen);
            PackageFrame af = AudioFrame(s, static_cast<uint32_t>(i * 40));
            af.nTimeFlags = PACKAGE_TIME_PTS;
            af.nPts = 900000 + int64_t(audio.size()) * 1920;
            ASSERT_EQ(PackageInputFrame(h, &af), 0);
            audio.push_back(static_cast<uint32_t>(nLen - 7));
        }
    }
    ASSERT_EQ(PackageFinish(h, 0), 0);
    PackageDestroy(h);

    KavroTest::TempDir dir("mp4tables");
    std::string path = dir.path() + "/small.mp4";
    FILE* fp = fopen(path.c_str(), "wb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(fwrite(sink.bytes.data(), 1, sink.bytes.size(), fp), sink.bytes.size());
    fclose(fp);

    std::vector<std::string> v = KavroTest::ffprobeLines(
        path, {"-select_streams", "v", "-show_entries", "packet=pts,dts,size,flags"});
    ASSERT_EQ(v.size(), video.size());
    long long nPts0 = 0, nDts0 = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        long long nPts = 0, nDts = 0;
        unsigned nSize = 0;
        char flags[8] = {};
        ASSERT_EQ(sscanf(v[i].c_str(), "%lld,%lld,%u,%7s", &nPts, &nDts, &nSize, flags), 4) << v[i];
        if (i == 0) {
            nPts0 = nPts;
            nDts0 = nDts;
        }
        // The edit list may shift the whole track; steps and offsets stay.
        EXPECT_EQ(nDts - nDts0, video[i].nDts - video[0].nDts) << i;
        EXPECT_EQ(nPts - nDts, video[i].nPts - video[i].nDts) << i;
        EXPECT_EQ(nPts - nPts0, video[i].nPts - video[0].nPts) << i;
        EXPECT_EQ(nSize, video[i].nSize) << i;
        EXPECT_EQ(flags[0] == 'K', video[i].bKey) << i;
    }
    std::vector<std::string> s = KavroTest::ffprobeLines(
        path, {"-select_streams", "a", "-show_entries", "packet=pts,dts,size,flags"});
    ASSERT_EQ(s.size(), audio.size());
    long long nFirst = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        long long nPts = 0, nDts = 0;
        unsigned nSize = 0;
        char flags[8] = {};
        ASSERT_EQ(sscanf(s[i].c_str(), "%lld,%lld,%u,%7s", &nPts, &nDts, &nSize, flags), 4) << s[i];
        if (i == 0)
            nFirst = nDts;
        EXPECT_EQ(nDts - nFirst, static_cast<long long>(i) * 1024) << i;
        EXPECT_EQ(nPts, nDts) << i;
        EXPECT_EQ(nSize, audio[i]) << i;
        EXPECT_EQ(flags[0], 'K') << i;
    }
}

namespace {

bool Collect(const uint8_t* pData, size_t nLen, void* pUser)
{
    auto* pOut = static_cast<std::vector<uint8_t>*>(pUser);
    pOut->insert(pOut->end(), pData, pData + nLen);
    return true;
}

} // namespace

// A sample table written whole into one buffer and streamed through a buffer
// smaller than any of its boxes give the same bytes; sizes and offsets come
// back as given, also the extremes of the coded numbers: sizes 0 and 2^32-1,
// an offset behind the end of the sample before (an output that took fewer
// bytes), and offsets past the 32-bit limit, which turn stco into co64.
TEST(Mp4TableMemoryTest, TablesStreamedInSmallPiecesMatchTheWholeWrite)
{
    Mp4BoxParams params;
    params.nMax32 = 100000;
    CBox_stbl stbl(params);
    Mp4AudioTrackInfo info = {26, 2, 16, 48000};
    stbl.Configure(MP4_TRACK_AUDIO, &info);
    std::vector<uint32_t> sizes;
    std::vector<uint64_t> offsets;
    uint64_t nPos = 40;
    for (uint32_t i = 0; i < 40000; ++i) {
        uint32_t nSize = i == 7 ? 0 : i == 8 ? 0xFFFFFFFFu : 100 + i % 300;
        uint64_t nAt = i == 9 ? 45 : i == 9000 ? nPos + 0x123456789ull : nPos;
        Mp4SampleInfo sample = {nullptr, nSize, 0, 0, 0, 0, uint32_t(nAt), uint32_t(nAt >> 32)};
        ASSERT_TRUE(stbl.AddSample(MP4_TRACK_AUDIO, &sample));
        sizes.push_back(nSize);
        offsets.push_back(nAt);
        nPos = nAt + (i == 8 ? 10 : nSize) + i % 3;
    }
    stbl.UpdateSize();
    std::vector<uint8_t> whole(stbl.GetSize());
    ASSERT_EQ(stbl.Write(whole.data()), whole.size());

    std::vector<uint8_t> streamed;
    uint8_t abyPiece[7];
    CMp4Out out(abyPiece, sizeof(abyPiece), &Collect, &streamed);
    ASSERT_TRUE(stbl.Stream(out));
    ASSERT_TRUE(out.Flush());
    EXPECT_EQ(out.Total(), whole.size());
    EXPECT_TRUE(streamed == whole);

    std::vector<uint8_t> file = whole; // stbl at offset 0
    BoxView stsz = FindBox(file, "stbl/stsz"), co64 = FindBox(file, "stbl/co64");
    ASSERT_TRUE(stsz.bValid && co64.bValid);
    ASSERT_EQ(Be32(&file[stsz.nOffset + 16]), sizes.size());
    ASSERT_EQ(Be32(&file[co64.nOffset + 12]), offsets.size());
    for (size_t i = 0; i < sizes.size(); ++i) {
        ASSERT_EQ(Be32(&file[stsz.nOffset + 20 + 4 * i]), sizes[i]) << i;
        ASSERT_EQ(Be64(&file[co64.nOffset + 16 + 8 * i]), offsets[i]) << i;
    }
    EXPECT_GT(stbl.TableBytes(), 0u);
}
