// The MP4 sample tables and sample description on byte-built boxes: runs of
// chunks, 64-bit chunk offsets, durations over entry boundaries, counts cut
// to what a box holds, and the configuration readers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FileAnalzyer/MP4/SampleTables.h"
#include "FileAnalzyer/MP4/StsdBox.h"
#include "FileAnalzyer/MP4/TrackBox.h"
#include "FileAnalzyer/MP4/Mp4Box.h"
#include "Mp4TestBuilder.h"
#include "StreamAnalzyer/FrameInfo.h"

using namespace Kavro::StreamParser;
using namespace Mp4Test;

TEST(Mp4SampleTables, ChunkRunsOffsetsAndDurations)
{
    // stsc (1, 3), (4, 1): chunks 1-3 hold 3 samples, every later one 1.
    const Bytes stsc = Table("stsc", {{1, 3, 1}, {4, 1, 1}});
    CStscBox chunks;
    EXPECT_EQ(stsc.size(), chunks.Parse(stsc.data(), stsc.size()));
    std::vector<int64_t> perChunk;
    for (int i = 0; i < 6; ++i)
        perChunk.push_back(chunks.GetCurItem());
    EXPECT_EQ((std::vector<int64_t>{3, 3, 3, 1, 1, 1}), perChunk);

    // co64 keeps offsets above 4 GiB whole; past the last: -1.
    Bytes co;
    Put32(co, 2);
    Put64(co, 0x123456789ull);
    Put64(co, 0x200000000ull);
    const Bytes co64 = FullBox("co64", 0, co);
    CStcoBox offsets;
    EXPECT_EQ(co64.size(), offsets.Parse(co64.data(), co64.size()));
    EXPECT_EQ(0x123456789ll, offsets.GetCurItem());
    EXPECT_EQ(0x200000000ll, offsets.GetCurItem());
    EXPECT_EQ(-1, offsets.GetCurItem());

    // stts (10, 3000), (90, 3600): samples 5..14 last 6 x 3000 + 4 x 3600.
    const Bytes stts = Table("stts", {{10, 3000}, {90, 3600}});
    CSttsBox times;
    times.Parse(stts.data(), stts.size());
    EXPECT_EQ(100u, times.GetSampleCount());
    EXPECT_EQ(10u * 3000 + 90u * 3600, times.GetTotalDuration());
    EXPECT_EQ(32400, times.GetDurationByIndex(5, 15));
    EXPECT_EQ(3600, times.GetDurationByIndex(100, 101));
    EXPECT_EQ(-1, times.GetDurationByIndex(5, 5));
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(3000, times.GetCurItem());
    EXPECT_EQ(3600, times.GetCurItem());
}

TEST(Mp4SampleTables, CountsStayWithinTheBox)
{
    struct Case {
        const char* pszName;
        Bytes box;
        uint64_t nAvail;    // bytes given to Parse
        uint32_t nExpected; // entries the table then holds
    };
    Bytes stszBody;
    Put32(stszBody, 0);
    Put32(stszBody, 1000000); // claims a million sizes, holds two
    Put32(stszBody, 7);
    Put32(stszBody, 9);
    Bytes constBody;
    Put32(constBody, 100); // constant size 100
    Put32(constBody, 0xFFFFFFFF);
    Bytes stcoBody;
    Put32(stcoBody, 50); // claims 50 offsets, holds one
    Put32(stcoBody, 1234);
    const Case cases[] = {
        {"stsz table", FullBox("stsz", 0, stszBody), 0, 2},
        {"constant stsz against a 1000-byte file", FullBox("stsz", 0, constBody), 0, 10},
        {"stco", FullBox("stco", 0, stcoBody), 0, 1},
        {"stco cut by its parent", FullBox("stco", 0, stcoBody), 18, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const uint64_t nAvail = c.nAvail != 0 ? c.nAvail : c.box.size();
        if (c.box[4] == 's' && c.box[7] == 'z') {
            CStszBox sizes;
            EXPECT_EQ(c.box.size(), sizes.Parse(c.box.data(), nAvail, 1000));
            EXPECT_EQ(c.nExpected, sizes.GetSampleCount());
        } else {
            CStcoBox offsets;
            offsets.Parse(c.box.data(), nAvail);
            EXPECT_EQ(c.nExpected, offsets.GetEntryCount());
        }
    }
    // An empty stss gives no sync sample.
    const Bytes stss = Table("stss", {});
    CStssBox sync;
    sync.Parse(stss.data(), stss.size());
    EXPECT_EQ(0u, sync.GetCurItem());
}

TEST(Mp4SampleTables, SampleDescriptions)
{
    // hvcC with one array of two units (two SPS) and a PPS array.
    Bytes hvcc(22, 0);
    Put8(hvcc, 2);
    Put8(hvcc, 0x21);
    Put16(hvcc, 2);
    for (const Bytes& nal : {Bytes{0x42, 0x01, 0xAA}, Bytes{0x42, 0x01, 0xBB, 0xCC}}) {
        Put16(hvcc, static_cast<uint32_t>(nal.size()));
        Append(hvcc, nal);
    }
    Put8(hvcc, 0x22);
    Put16(hvcc, 1);
    Put16(hvcc, 2);
    Append(hvcc, {0x44, 0x01});
    CStsdBox hevc;
    const Bytes hevcStsd = Stsd(VisualEntry("hvc1", 64, 48, Box("hvcC", hvcc)));
    EXPECT_EQ(static_cast<int64_t>(hevcStsd.size()),
              hevc.Parse(hevcStsd.data(), hevcStsd.size(), 0));
    EXPECT_EQ(ENCODE_VIDEO_H265, hevc.GetEncodeType());
    EXPECT_EQ(64, hevc.GetWidth());
    const Bytes expected = {0,    0,    0,    1,    0x42, 0x01, 0xAA, 0, 0,    0,   1,
                            0x42, 0x01, 0xBB, 0xCC, 0,    0,    0,    1, 0x44, 0x01};
    EXPECT_EQ(expected, Bytes(hevc.GetCodecData(), hevc.GetCodecData() + hevc.GetCodecDataSize()));

    // An avcC whose PPS runs past the box keeps the SPS only.
    Bytes avcc = AvcC({0x67, 1, 2}, {0x68, 3});
    avcc.resize(avcc.size() - 1);
    avcc[3] = static_cast<uint8_t>(avcc.size());
    CStsdBox avc;
    const Bytes avcStsd = Stsd(VisualEntry("avc1", 64, 48, avcc));
    avc.Parse(avcStsd.data(), avcStsd.size(), 0);
    EXPECT_EQ((Bytes{0, 0, 0, 1, 0x67, 1, 2}),
              Bytes(avc.GetCodecData(), avc.GetCodecData() + avc.GetCodecDataSize()));

    // mp4a: the AudioSpecificConfig's channel configuration (1) wins over the
    // sample entry's (2).
    Bytes esds = {3, 25, 0, 1, 0, 4, 17, 0x40, 0x15, 0,    0, 0, 0, 0,
                  0, 0,  0, 0, 0, 0, 5,  2,    0x12, 0x08, 6, 1, 2};
    Bytes sound;
    PutZeros(sound, 6);
    Put16(sound, 1);
    PutZeros(sound, 8);
    Put16(sound, 2);
    Put16(sound, 16);
    Put32(sound, 0);
    Put32(sound, 44100u << 16);
    Append(sound, FullBox("esds", 0, esds));
    const Bytes aacStsd = Stsd(Box("mp4a", sound));
    CStsdBox aac;
    aac.Parse(aacStsd.data(), aacStsd.size(), 1);
    EXPECT_EQ(ENCODE_AUDIO_AAC, aac.GetEncodeType());
    EXPECT_EQ(44100, aac.GetSampleRate());
    EXPECT_EQ(16, aac.GetBitsPerSample());
    EXPECT_EQ(1, aac.GetChannels());
    EXPECT_EQ((Bytes{0x12, 0x08}),
              Bytes(aac.GetCodecData(), aac.GetCodecData() + aac.GetCodecDataSize()));

    // FourCC tables.
    EXPECT_EQ(33, Mp4AudioTagToEncodeType(0x55));
    EXPECT_EQ(49, Mp4AudioFourCCToEncodeType(Mp4Code("ac-3")));
    EXPECT_EQ(9, Mp4VideoFourCCToEncodeType(Mp4Code("xdvc")));
    EXPECT_EQ(0, Mp4VideoFourCCToEncodeType(Mp4Code("abcd")));

    // Not an stsd.
    const Bytes other = Table("stts", {{1, 1}});
    CStsdBox wrong;
    EXPECT_EQ(-1, wrong.Parse(other.data(), other.size(), 0));
}

namespace {

// An "mp4a" entry (2 channels at nRate) whose "esds" is as given, or absent.
Bytes Mp4aStsd(uint32_t nRate, const Bytes* pEsds)
{
    Bytes sound;
    PutZeros(sound, 6);
    Put16(sound, 1);
    PutZeros(sound, 8);
    Put16(sound, 2);
    Put16(sound, 16);
    Put32(sound, 0);
    Put32(sound, nRate << 16);
    if (pEsds)
        Append(sound, FullBox("esds", 0, *pEsds));
    return Stsd(Box("mp4a", sound));
}

// An "esds" without a readable AudioSpecificConfig: AAC-LC at the sample
// entry's rate and channels, as decoders take it; none for a rate without
// an index, and none for MPEG audio named by the object type.
TEST(Mp4SampleTables, AacWithoutItsConfigurationIsLcOfTheEntry)
{
    const Bytes whole = {3, 25, 0, 1, 0, 4, 17, 0x40, 0x15, 0,    0, 0, 0, 0,
                         0, 0,  0, 0, 0, 0, 5,  2,    0x12, 0x08, 6, 1, 2};
    Bytes noInfo = whole;
    noInfo[20] = 6; // the DecoderSpecificInfo's tag another's
    Bytes unreadable = whole;
    unreadable[0] = 0x13;
    Bytes shortInfo = whole;
    shortInfo[21] = 1; // one byte of configuration
    Bytes mp3 = noInfo;
    mp3[7] = 0x6B;
    struct Case {
        const char* pszName;
        uint32_t nRate;
        const Bytes* pEsds;
        int nEncodeType;
        Bytes config;
    };
    const Case cases[] = {
        {"whole", 44100, &whole, ENCODE_AUDIO_AAC, {0x12, 0x08}},
        {"no DecoderSpecificInfo", 44100, &noInfo, ENCODE_AUDIO_AAC, {0x12, 0x10}},
        {"unreadable", 48000, &unreadable, ENCODE_AUDIO_AAC, {0x11, 0x90}},
        {"one byte of configuration", 8000, &shortInfo, ENCODE_AUDIO_AAC, {0x15, 0x90}},
        {"no esds", 22050, nullptr, ENCODE_AUDIO_AAC, {0x13, 0x90}},
        {"a rate without an index", 44000, &noInfo, ENCODE_AUDIO_AAC, {}},
        {"MPEG audio", 44100, &mp3, ENCODE_AUDIO_MPEG, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        const Bytes stsd = Mp4aStsd(c.nRate, c.pEsds);
        CStsdBox box;
        box.Parse(stsd.data(), stsd.size(), 1);
        EXPECT_EQ(c.nEncodeType, box.GetEncodeType());
        const Bytes config =
            box.GetCodecData() == nullptr
                ? Bytes()
                : Bytes(box.GetCodecData(), box.GetCodecData() + box.GetCodecDataSize());
        EXPECT_EQ(c.config, config);
    }
}

// A description of two entries: each read on its own; one past the last
// reads nothing.
TEST(Mp4SampleTables, EachSampleEntryIsReadOnItsOwn)
{
    Bytes two;
    Put32(two, 2);
    Append(two, VisualEntry("avc1", 64, 48, AvcC({0x67, 1, 2}, {0x68, 3})));
    Append(two, VisualEntry("avc1", 96, 64, AvcC({0x67, 4, 5, 6}, {0x68, 7})));
    const Bytes stsd = FullBox("stsd", 0, two);
    CStsdBox first, second, third;
    first.Parse(stsd.data(), stsd.size(), 0);
    second.Parse(stsd.data(), stsd.size(), 0, 1);
    third.Parse(stsd.data(), stsd.size(), 0, 2);
    EXPECT_EQ(2u, first.GetEntryCount());
    EXPECT_EQ(64, first.GetWidth());
    EXPECT_EQ((Bytes{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}),
              Bytes(first.GetCodecData(), first.GetCodecData() + first.GetCodecDataSize()));
    EXPECT_EQ(96, second.GetWidth());
    EXPECT_EQ((Bytes{0, 0, 0, 1, 0x67, 4, 5, 6, 0, 0, 0, 1, 0x68, 7}),
              Bytes(second.GetCodecData(), second.GetCodecData() + second.GetCodecDataSize()));
    EXPECT_EQ(0, third.GetWidth());
    EXPECT_EQ(nullptr, third.GetCodecData());
}

// A QuickTime sound entry: version 0, 1 or 2 with the fields each adds, and
// child boxes behind.
Bytes QtSoundEntry(const char* pszType, int nVersion, uint16_t nBits, uint32_t nV1BytesPerPacket,
                   uint32_t nV2Bits, uint32_t nV2Flags, const Bytes& children)
{
    Bytes sound;
    PutZeros(sound, 6);
    Put16(sound, 1);
    Put16(sound, static_cast<uint16_t>(nVersion));
    PutZeros(sound, 6);
    Put16(sound, nVersion == 2 ? 3 : 1); // channels
    Put16(sound, nVersion == 2 ? 16 : nBits);
    Put32(sound, nVersion == 2 ? 0xFFFE0000u : 0);
    Put32(sound, nVersion == 2 ? 0x00010000u : 16000u << 16);
    if (nVersion == 1) {
        Put32(sound, 1);
        Put32(sound, nV1BytesPerPacket);
        Put32(sound, nV1BytesPerPacket);
        Put32(sound, 2);
    } else if (nVersion == 2) {
        Put32(sound, 72);
        const double dRate = 96000.0;
        uint64_t nRate = 0;
        memcpy(&nRate, &dRate, sizeof(nRate));
        Put32(sound, static_cast<uint32_t>(nRate >> 32));
        Put32(sound, static_cast<uint32_t>(nRate));
        Put32(sound, 2); // channels
        Put32(sound, 0x7F000000u);
        Put32(sound, nV2Bits);
        Put32(sound, nV2Flags);
        Put32(sound, nV2Bits / 8 * 2);
        Put32(sound, 1);
    }
    Append(sound, children);
    return Box(pszType, sound);
}

Bytes WaveWithEnda(int nLittle)
{
    Bytes enda;
    Put16(enda, static_cast<uint16_t>(nLittle));
    Bytes wave = Box("frma", {'i', 'n', '2', '4'});
    Append(wave, Box("enda", enda));
    return Box("wave", wave);
}

} // namespace

// PCM sample entries of QuickTime: the width as stored (version 1 and 2
// state it beyond the sample size field), the byte order ("enda", "lpcm"
// flags) and what the frames are handed out as.
TEST(Mp4SampleTables, QuickTimePcmEntries)
{
    struct Case {
        const char* name;
        Bytes entry;
        int nEncodeType;
        int nStoredBits, nDeliveredBits;
        bool bBigEndian; // at 8 bits: signed
        int nRate, nChannels;
    } cases[] = {
        {"in24 little by enda", QtSoundEntry("in24", 1, 16, 3, 0, 0, WaveWithEnda(1)),
         ENCODE_AUDIO_PCM16, 24, 16, false, 16000, 1},
        {"in24 big by enda", QtSoundEntry("in24", 1, 16, 3, 0, 0, WaveWithEnda(0)),
         ENCODE_AUDIO_PCM16, 24, 16, true, 16000, 1},
        {"in24 without enda", QtSoundEntry("in24", 0, 24, 0, 0, 0, {}), ENCODE_AUDIO_PCM16, 24, 16,
         true, 16000, 1},
        {"lpcm 24 big signed", QtSoundEntry("lpcm", 2, 0, 0, 24, 2 | 4, {}), ENCODE_AUDIO_PCM16, 24,
         16, true, 96000, 2},
        {"lpcm 16 little", QtSoundEntry("lpcm", 2, 0, 0, 16, 4, {}), ENCODE_AUDIO_PCM16, 16, 16,
         false, 96000, 2},
        {"lpcm float", QtSoundEntry("lpcm", 2, 0, 0, 32, 1, {}), 0, 0, 0, false, 96000, 2},
        {"twos 24 in version 1", QtSoundEntry("twos", 1, 16, 3, 0, 0, {}), ENCODE_AUDIO_PCM16, 24,
         16, true, 16000, 1},
        // The entries that were read before keep their reading.
        {"twos 16", QtSoundEntry("twos", 0, 16, 0, 0, 0, {}), ENCODE_AUDIO_PCM16, 16, 16, true,
         16000, 1},
        {"twos 8", QtSoundEntry("twos", 0, 8, 0, 0, 0, {}), ENCODE_AUDIO_PCM8, 8, 8, true, 16000, 1},
        {"sowt 16", QtSoundEntry("sowt", 0, 16, 0, 0, 0, {}), ENCODE_AUDIO_PCM16, 16, 16, false,
         16000, 1},
        {"sowt 16 in version 1", QtSoundEntry("sowt", 1, 16, 2, 0, 0, {}), ENCODE_AUDIO_PCM16, 16,
         16, false, 16000, 1},
        {"twos 32", QtSoundEntry("twos", 0, 32, 0, 0, 0, {}), 0, 16, 16, false, 16000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stsd = Stsd(c.entry);
        CStsdBox box;
        EXPECT_EQ(static_cast<int64_t>(stsd.size()), box.Parse(stsd.data(), stsd.size(), 1));
        EXPECT_EQ(c.nEncodeType, box.GetEncodeType());
        EXPECT_EQ(c.nRate, box.GetSampleRate());
        EXPECT_EQ(c.nChannels, box.GetChannels());
        if (c.nEncodeType == 0)
            continue;
        EXPECT_EQ(c.nStoredBits, box.GetBitsPerSample());
        EXPECT_EQ(c.nDeliveredBits, box.GetDeliveredBitsPerSample());
        EXPECT_EQ(c.bBigEndian, box.IsBigEndianPcm());
    }
}

namespace {

// A video track of nSamples samples of 10 bytes in one chunk, every one a
// sync sample, each with its own time-table entry (as some recorders write).
Bytes PerSampleTrack(const char* pszCodec, uint32_t nSamples)
{
    Bytes stts, stss, stsz;
    Put32(stts, nSamples);
    Put32(stss, nSamples);
    for (uint32_t i = 0; i < nSamples; ++i) {
        Put32(stts, 1);
        Put32(stts, 1000 + i % 3);
        Put32(stss, i + 1);
    }
    Put32(stsz, 10);
    Put32(stsz, nSamples);
    Bytes stbl = Stsd(VisualEntry(pszCodec, 64, 48, Bytes{}));
    Append(stbl, FullBox("stts", 0, stts));
    Append(stbl, FullBox("stss", 0, stss));
    Append(stbl, Table("stsc", {{1, nSamples, 1}}));
    Append(stbl, FullBox("stsz", 0, stsz));
    Append(stbl, Table("stco", {{0}}));
    Bytes mdia = Mdhd(false, 25000, nSamples * 1000ull);
    Append(mdia, Hdlr("vide"));
    Append(mdia, Box("minf", Box("stbl", stbl)));
    Bytes trak = Tkhd();
    Append(trak, Box("mdia", mdia));
    return Box("trak", trak);
}

} // namespace

// The frame rate of each key frame (and of each JPEG frame) comes from the
// time table: the walk over 100,000 samples with one entry each looks at each
// entry a bounded number of times, not at every earlier one again.
TEST(Mp4SampleTables, FrameRateWalkIsLinearInTheSamples)
{
    const uint32_t nSamples = 100000;
    for (const char* pszCodec : {"avc1", "jpeg"}) {
        SCOPED_TRACE(pszCodec);
        const Bytes trak = PerSampleTrack(pszCodec, nSamples);
        CTrackBox track;
        ASSERT_EQ(trak.size(), track.Parse(trak.data(), trak.size(), 10ull * nSamples));
        ASSERT_EQ(static_cast<int>(nSamples), track.GetFrameCount());
        uint32_t nFrames = 0;
        FrameInfo frame;
        IndexInfo index;
        for (;;) {
            memset(&frame, 0, sizeof(frame));
            memset(&index, 0, sizeof(index));
            if (track.GetCurFrame(&frame, &index) != 0)
                break;
            EXPECT_EQ(10ull * nFrames, index.nFrameOffset);
            ++nFrames;
            if (nFrames == 3) // 25000 / 1002
                EXPECT_EQ(24, frame.nFrameRate);
        }
        EXPECT_EQ(nSamples, nFrames);
        EXPECT_LE(track.GetDurationSteps(), 3ull * nSamples);
    }
}

// Durations asked out of order still add up: an earlier range starts the
// walk over.
TEST(Mp4SampleTables, DurationsAskedInAnyOrder)
{
    const Bytes stts = Table("stts", {{10, 3000}, {0, 7}, {90, 3600}, {5, 100}});
    CSttsBox times;
    times.Parse(stts.data(), stts.size());
    const struct {
        uint32_t nFirst, nEnd;
        int64_t nExpected;
    } cases[] = {{100, 101, 3600}, {5, 15, 32400}, {1, 2, 3000},   {11, 12, 3600},
                 {99, 103, 7400},  {10, 11, 3000}, {104, 106, 200}, {106, 200, 0},
                 {1, 106, 30000 + 324000 + 500}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.nFirst);
        EXPECT_EQ(c.nExpected, times.GetDurationByIndex(c.nFirst, c.nEnd));
    }
}

// Stepping over samples gives what taking them one by one gives: their bytes,
// their duration, and the next item after them, across entry boundaries,
// entries of no sample and the end of each table.
TEST(Mp4SampleTables, SkippingSamplesMatchesTakingThemOneByOne)
{
    Bytes sizes;
    Put32(sizes, 0);
    Put32(sizes, 6);
    for (uint32_t n : {5, 7, 11, 13, 17, 19})
        Put32(sizes, n);
    Bytes constant;
    Put32(constant, 3);
    Put32(constant, 6);
    const Bytes stszTable = FullBox("stsz", 0, sizes);
    const Bytes stszConstant = FullBox("stsz", 0, constant);
    const Bytes stts = Table("stts", {{2, 100}, {0, 7}, {3, 40}, {1, 9}});
    const Bytes ctts = Table("ctts", {{1, 5}, {0, 8}, {4, 6}, {1, 2}});
    const struct {
        uint64_t nSkip;
        int nAfter; // items compared behind the skip
    } kSkips[] = {{0, 2}, {1, 2}, {2, 2}, {4, 2}, {6, 1}, {3, 3}, {100, 1}, {5, 2}};
    for (const Bytes* pStsz : {&stszTable, &stszConstant}) {
        for (const auto& skip : kSkips) {
            SCOPED_TRACE(skip.nSkip);
            CStszBox sizeSkip, sizeStep;
            sizeSkip.Parse(pStsz->data(), pStsz->size(), 1000);
            sizeStep.Parse(pStsz->data(), pStsz->size(), 1000);
            CSttsBox timeSkip, timeStep;
            timeSkip.Parse(stts.data(), stts.size());
            timeStep.Parse(stts.data(), stts.size());
            CCttsBox offsetSkip, offsetStep;
            offsetSkip.Parse(ctts.data(), ctts.size());
            offsetStep.Parse(ctts.data(), ctts.size());
            // The first sample taken the ordinary way, then the skip.
            EXPECT_EQ(sizeStep.GetCurItem(), sizeSkip.GetCurItem());
            EXPECT_EQ(timeStep.GetCurItem(), timeSkip.GetCurItem());
            EXPECT_EQ(offsetStep.GetCurItem(), offsetSkip.GetCurItem());
            uint64_t nBytes = 0, nExpectedBytes = 0, nDuration = 0, nExpectedDuration = 0;
            uint64_t nSized = 0, nTimed = 0;
            for (uint64_t i = 0; i < skip.nSkip; ++i) {
                const int64_t nSize = sizeStep.GetCurItem();
                if (nSize >= 0) {
                    nExpectedBytes += static_cast<uint64_t>(nSize);
                    ++nSized;
                }
                const int64_t nDelta = timeStep.GetCurItem();
                if (nDelta >= 0) {
                    nExpectedDuration += static_cast<uint64_t>(nDelta);
                    ++nTimed;
                }
                offsetStep.GetCurItem();
            }
            EXPECT_EQ(nSized, sizeSkip.SkipItems(skip.nSkip, &nBytes));
            EXPECT_EQ(nExpectedBytes, nBytes);
            EXPECT_EQ(nTimed, timeSkip.SkipItems(skip.nSkip, &nDuration));
            EXPECT_EQ(nExpectedDuration, nDuration);
            offsetSkip.SkipItems(skip.nSkip);
            // Both go on alike.
            for (int i = 0; i < skip.nAfter; ++i) {
                EXPECT_EQ(sizeStep.GetCurItem(), sizeSkip.GetCurItem());
                EXPECT_EQ(timeStep.GetCurItem(), timeSkip.GetCurItem());
                EXPECT_EQ(offsetStep.GetCurItem(), offsetSkip.GetCurItem());
            }
        }
    }
}

namespace {

// An "esds" of a visual entry: ES descriptor, decoder configuration with the
// object type, the decoder-specific information when given, the SL
// descriptor. The stated lengths may be made larger (or the decoder
// configuration's set) to run past their parents.
struct EsdsShape {
    uint8_t nObjectType;
    Bytes info;
    int nEsExtra = 0;
    int nDecoderLen = -1; // as stated; -1: what it holds
    int nInfoExtra = 0;
};

Bytes Esds(const EsdsShape& s)
{
    Bytes decoder = {s.nObjectType, 0x11};
    PutZeros(decoder, 11);
    if (!s.info.empty() || s.nInfoExtra != 0) {
        Put8(decoder, 5);
        Put8(decoder, static_cast<uint32_t>(s.info.size() + s.nInfoExtra));
        Append(decoder, s.info);
    }
    Bytes es = {0, 1, 0, 4};
    Put8(es, static_cast<uint32_t>(s.nDecoderLen >= 0 ? s.nDecoderLen : decoder.size()));
    Append(es, decoder);
    Append(es, {6, 1, 2});
    Bytes body = {3};
    Put8(body, static_cast<uint32_t>(es.size() + s.nEsExtra));
    Append(body, es);
    return FullBox("esds", 0, body);
}

} // namespace

// An "mp4v" entry is named by the object type of its "esds": MPEG-4 Visual,
// MPEG-2 video of each profile, JPEG; any other (MPEG-1 video among them)
// names no codec the converters take. A descriptor whose length runs past its
// parent is read to the parent's end, as players read it; MPEG-2 named so is
// stored a sample a picture, unlike that of QuickTime entries.
TEST(Mp4SampleTables, VisualObjectTypesNameTheCodec)
{
    const Bytes vol = {0, 0, 1, 0x20, 0x00, 0x84, 0x5D, 0x4C};
    const Bytes seq = {0, 0, 1, 0xB3, 0x0A, 0x00, 0x78, 0x23, 0xFF, 0xFF, 0xE0, 0x18};
    struct Case {
        const char* name;
        const char* pszType;
        Bytes config; // the boxes behind the visual entry
        int nEncodeType;
        Bytes codecData;
        bool bChunkPictures;
    } cases[] = {
        {"MPEG-4 Visual with its VOL", "mp4v", Esds({0x20, vol}), ENCODE_VIDEO_MPEG4, vol, false},
        {"MPEG-2 main profile with its sequence header", "mp4v", Esds({0x61, seq}),
         ENCODE_VIDEO_MPEG2, seq, false},
        {"MPEG-2 simple profile without decoder information", "mp4v", Esds({0x60, {}}),
         ENCODE_VIDEO_MPEG2, {}, false},
        {"MPEG-2 4:2:2 profile", "mp4v", Esds({0x65, seq}), ENCODE_VIDEO_MPEG2, seq, false},
        {"JPEG", "mp4v", Esds({0x6C, {}}), ENCODE_VIDEO_MJPEG, {}, false},
        {"MPEG-1 video", "mp4v", Esds({0x6A, seq}), 0, seq, false},
        {"H.264 object type", "mp4v", Esds({0x21, {}}), 0, {}, false},
        {"no esds: MPEG-4 Visual by the entry", "mp4v", {}, ENCODE_VIDEO_MPEG4, {}, false},
        {"QuickTime MPEG-2 entry", "m2v1", {}, ENCODE_VIDEO_MPEG2, {}, true},
        // Damaged descriptors.
        {"ES descriptor past the box: read to the box's end", "mp4v", Esds({0x61, seq, 40}),
         ENCODE_VIDEO_MPEG2, seq, false},
        {"decoder configuration past the ES descriptor: read to its end", "mp4v",
         Esds({0x61, seq, 0, 60}), ENCODE_VIDEO_MPEG2, seq, false},
        {"decoder configuration shorter than its fields", "mp4v", Esds({0x61, {}, 0, 5}), 0, {},
         false},
        {"decoder information past its descriptor", "mp4v", Esds({0x61, seq, 0, -1, 4}),
         ENCODE_VIDEO_MPEG2, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes stsd = Stsd(VisualEntry(c.pszType, 64, 48, c.config));
        CStsdBox box;
        EXPECT_EQ(static_cast<int64_t>(stsd.size()), box.Parse(stsd.data(), stsd.size(), 0));
        EXPECT_EQ(c.nEncodeType, box.GetEncodeType());
        EXPECT_EQ(64, box.GetWidth());
        EXPECT_EQ(c.codecData, box.GetCodecData() == nullptr
                                   ? Bytes{}
                                   : Bytes(box.GetCodecData(),
                                           box.GetCodecData() + box.GetCodecDataSize()));
        EXPECT_EQ(c.bChunkPictures, box.TakesChunkPictures());
    }
}
