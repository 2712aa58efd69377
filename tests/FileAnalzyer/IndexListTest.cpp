// The frame index: adding, growing, finding and listing entries by kind, and
// what an entry costs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "FileAnalzyer/IFileAnalzyer.h"
#include "FileAnalzyer/IndexList.h"

using namespace Kavro::StreamParser;

namespace {

FrameInfo MakeFrame(int nType, int nSubType, int nState = 0)
{
    FrameInfo frame;
    memset(&frame, 0, sizeof(frame));
    frame.nFrameType = nType;
    frame.nFrameSubType = nSubType;
    frame.nParseState = nState;
    frame.nFrameLen = 10;
    return frame;
}

int Add(CIndexList& list, uint64_t nOffset, FrameInfo frame)
{
    IndexInfo index;
    memset(&index, 0, sizeof(index));
    index.nFrameOffset = nOffset;
    index.nBodyOffset = nOffset + 4;
    index.nIndex = -5;
    const int nResult = list.AddIndex(&index, &frame);
    if (nResult == 0) {
        EXPECT_EQ(list.GetCount() - 1, index.nIndex);
    }
    return nResult;
}

} // namespace

TEST(IndexList, CountsAndListsByFrameFlags)
{
    CIndexList list;
    // I, P, B, audio, data, JPEG video (subtype 8), I variant (18).
    const FrameInfo frames[] = {MakeFrame(1, 0),  MakeFrame(1, 1), MakeFrame(1, 2),
                                MakeFrame(2, 0),  MakeFrame(3, 4), MakeFrame(1, 8),
                                MakeFrame(1, 18), MakeFrame(1, 0)};
    uint64_t nOffset = 0;
    for (const FrameInfo& f : frames) {
        ASSERT_EQ(0, Add(list, nOffset, f));
        nOffset += 100;
    }
    struct Case {
        int nFlags;
        std::vector<int> entries;
    };
    const Case cases[] = {
        {-1, {0, 1, 2, 3, 4, 5, 6, 7}},
        {0, {}},
        {1, {0, 7}},
        {2, {1}},
        {4, {2}},
        {8, {3}},
        {16, {4}},
        {1 | 8, {0, 3, 7}},
        {31, {0, 1, 2, 3, 4, 7}}, // other video subtypes only match -1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nFlags);
        int nCount = -1;
        ASSERT_EQ(0, list.GetIndexCount(c.nFlags, &nCount));
        EXPECT_EQ(static_cast<int>(c.entries.size()), nCount);

        std::vector<IndexInfo> indexes(10);
        std::vector<FrameInfo> infos(10);
        ASSERT_EQ(0, list.GetIndexList(c.nFlags, indexes.data(), infos.data(), 10, &nCount));
        ASSERT_EQ(static_cast<int>(c.entries.size()), nCount);
        for (int k = 0; k < nCount; ++k) {
            EXPECT_EQ(c.entries[k], indexes[k].nIndex);
            EXPECT_EQ(static_cast<uint64_t>(c.entries[k]) * 100, indexes[k].nFrameOffset);
            EXPECT_EQ(frames[c.entries[k]].nFrameSubType, infos[k].nFrameSubType);
        }
        // The maximum caps the copy; either array may be left out.
        if (nCount > 1) {
            ASSERT_EQ(0, list.GetIndexList(c.nFlags, indexes.data(), nullptr, 1, &nCount));
            EXPECT_EQ(1, nCount);
            EXPECT_EQ(c.entries[0], indexes[0].nIndex);
        }
        ASSERT_EQ(0, list.GetIndexList(c.nFlags, nullptr, nullptr, 0, &nCount));
        EXPECT_EQ(0, nCount);
    }
    int nCount = 0;
    EXPECT_EQ(6, list.GetIndexList(-1, nullptr, nullptr, 5, nullptr));
    EXPECT_EQ(6, list.GetIndexCount(-1, nullptr));
    EXPECT_EQ(0, list.GetIndexList(-1, nullptr, nullptr, -3, &nCount));
    EXPECT_EQ(0, nCount);
}

TEST(IndexList, KeepsOnlyIndexableStatesAndFindsByOffset)
{
    CIndexList list;
    IndexEntry entry;
    IndexInfo index;
    FrameInfo frame;
    EXPECT_EQ(14, list.FindIndex(0, &entry));
    EXPECT_EQ(14, list.GetIndex(0, &index, &frame));
    EXPECT_EQ(6, list.GetIndex(0, nullptr, &frame));

    const struct {
        int nState;
        int nResult;
    } states[] = {{0, 0}, {2, 6}, {3, 6}, {4, 0}, {5, 6}, {7, 6}, {8, 0}, {9, 6}, {11, 6}};
    uint64_t nOffset = 1000;
    for (const auto& s : states) {
        SCOPED_TRACE(s.nState);
        EXPECT_EQ(s.nResult, Add(list, nOffset, MakeFrame(1, 1, s.nState)));
        nOffset += 10;
    }
    EXPECT_EQ(3, list.GetCount());

    // A later entry at the same offset takes the mapping over.
    FrameInfo dup = MakeFrame(2, 0);
    ASSERT_EQ(0, Add(list, 1000, dup));
    ASSERT_EQ(0, list.FindIndex(1000, &entry));
    EXPECT_EQ(3, entry.stIndex.nIndex);
    EXPECT_EQ(2, entry.stFrame.nFrameType);
    ASSERT_EQ(0, list.FindIndex(1030, &entry));
    EXPECT_EQ(1, entry.stIndex.nIndex);
    EXPECT_EQ(17, list.FindIndex(1010, &entry));
    EXPECT_EQ(6, list.FindIndex(1000, nullptr));

    EXPECT_EQ(0, list.GetIndex(2, &index, &frame));
    EXPECT_EQ(1060u, index.nFrameOffset);
    EXPECT_EQ(1064u, index.nBodyOffset);
    EXPECT_EQ(8, frame.nParseState);
    EXPECT_EQ(17, list.GetIndex(4, &index, &frame));
    EXPECT_EQ(17, list.GetIndex(-1, &index, &frame));
}

TEST(IndexList, StoredFramesCarryNoBufferPointers)
{
    CIndexList list;
    uint8_t abyBytes[10] = {0};
    FrameInfo frame = MakeFrame(1, 0);
    frame.pFrame = abyBytes;
    frame.pFrameBody = abyBytes + 2;
    ASSERT_EQ(0, Add(list, 0, frame));
    IndexInfo index;
    FrameInfo out;
    ASSERT_EQ(0, list.GetIndex(0, &index, &out));
    EXPECT_EQ(nullptr, out.pFrame);
    EXPECT_EQ(nullptr, out.pFrameBody);
    EXPECT_EQ(10, out.nFrameLen);
}

// Item and codec data are the stream parser's copies, freed by its next pass:
// neither GetIndex nor GetIndexList may hand them out later.
TEST(IndexList, StoredFramesCarryNoParserOwnedPointers)
{
    CIndexList list;
    std::vector<uint8_t> copies(16, 0x5A);
    FrameInfo frame = MakeFrame(1, 0);
    frame.pExt9CData = copies.data();
    frame.wExt9CLen = 4;
    frame.pExtB0Data = copies.data() + 4;
    frame.byExtB0Len = 4;
    frame.pExtB1Data = copies.data() + 8;
    frame.byExtB1Len = 4;
    frame.pCodecData = copies.data() + 12;
    frame.nCodecDataLen = 4;
    ASSERT_EQ(0, Add(list, 0, frame));
    copies.clear();
    copies.shrink_to_fit();

    IndexInfo index;
    FrameInfo out;
    ASSERT_EQ(0, list.GetIndex(0, &index, &out));
    FrameInfo listed;
    int nCount = 0;
    ASSERT_EQ(0, list.GetIndexList(-1, &index, &listed, 1, &nCount));
    ASSERT_EQ(1, nCount);
    for (const FrameInfo* p : {&out, &listed}) {
        EXPECT_EQ(nullptr, p->pExt9CData);
        EXPECT_EQ(nullptr, p->pExtB0Data);
        EXPECT_EQ(nullptr, p->pExtB1Data);
        EXPECT_EQ(nullptr, p->pCodecData);
        // The lengths stay: a read back points the data into the frame again.
        EXPECT_EQ(4, p->wExt9CLen);
        EXPECT_EQ(4, p->byExtB0Len);
        EXPECT_EQ(4, p->byExtB1Len);
        EXPECT_EQ(4, p->nCodecDataLen);
    }
}

TEST(IndexList, GrowsPastItsFirstThousandEntries)
{
    CIndexList list;
    EXPECT_EQ(1024, list.GetCapacity());
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(0, Add(list, static_cast<uint64_t>(i), MakeFrame(1, i % 3)));
    EXPECT_EQ(1024, list.GetCapacity());
    ASSERT_EQ(0, Add(list, 5000, MakeFrame(2, 0)));
    EXPECT_EQ(2048, list.GetCapacity());
    EXPECT_EQ(1025, list.GetCount());
    IndexInfo index;
    FrameInfo frame;
    for (int n : {0, 500, 1023}) {
        ASSERT_EQ(0, list.GetIndex(n, &index, &frame));
        EXPECT_EQ(static_cast<uint64_t>(n), index.nFrameOffset);
        EXPECT_EQ(n, index.nIndex);
        EXPECT_EQ(n % 3, frame.nFrameSubType);
    }
    ASSERT_EQ(0, list.GetIndex(1024, &index, &frame));
    EXPECT_EQ(5000u, index.nFrameOffset);
    EXPECT_EQ(1024, index.nIndex);
}

namespace {

// A day of 25 fps video with audio: every frame differs in offsets, lengths,
// time stamp, sequence, date and clocks (B frames shown out of decode order,
// sound with no decode time), the rest repeats per kind.
FrameInfo RecordingFrame(int n)
{
    FrameInfo frame = MakeFrame(n % 5 == 4 ? 2 : 1, n % 50 == 0 ? 0 : 1);
    frame.nEncodeType = frame.nFrameType == 1 ? 4 : 26;
    frame.nStreamType = 12;
    frame.nWidth = 1920;
    frame.nHeight = 1080;
    frame.nFrameRate = 25;
    frame.nFrameLen = 1000 + n % 977;
    frame.nFrameBodyLen = frame.nFrameLen - 14;
    frame.nTimeStamp = n * 40;
    frame.nSequence = n;
    frame.stDateTime = {2026,          12,           14, (n / 90000) % 24, (n / 1500) % 60,
                        (n / 25) % 60, (n % 25) * 40};
    // Hours into the clock; sound has its presentation time only.
    const int64_t nDecode = 1000000000000ll + static_cast<int64_t>(n) * 3600;
    if (frame.nFrameType == 1) {
        frame.nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
        frame.nDts = nDecode;
        frame.nPts = nDecode + (n % 3 == 1 ? 3 * 3600 : 3600);
    } else {
        frame.nTimeFlags = FRAME_TIME_PTS;
        frame.nPts = nDecode;
    }
    return frame;
}

} // namespace

static_assert(sizeof(CIndexList::CompactEntry) <= 48, "index entries stay at 48 bytes");

// The entry and its share of the blocks, shapes and lookups.
TEST(IndexList, ARecordingCostsUnderFiftyTwoBytesAnEntry)
{
    CIndexList list;
    const int nFrames = 300000;
    uint64_t nOffset = 0;
    for (int n = 0; n < nFrames; ++n) {
        FrameInfo frame = RecordingFrame(n);
        ASSERT_EQ(0, Add(list, nOffset, frame));
        nOffset += static_cast<uint64_t>(frame.nFrameLen);
    }
    EXPECT_GE(list.GetCapacity(), nFrames);
    EXPECT_LT(list.GetMemoryBytes() / nFrames, 52u);

    // Spot checks: the rebuilt records are those added.
    IndexInfo index;
    FrameInfo frame;
    for (int n : {0, 4, 49, 50, 123456, nFrames - 1}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(0, list.GetIndex(n, &index, &frame));
        const FrameInfo expected = RecordingFrame(n);
        EXPECT_EQ(0, memcmp(&expected, &frame, sizeof(frame)));
    }
}

// The compact store answers every query as a plain copy of both records
// would: damaged dates, odd kinds, offsets out of order and repeated, fields
// that change from frame to frame.
TEST(IndexList, AnswersAsAFullCopyWould)
{
    CIndexList list;
    std::vector<IndexEntry> model;
    uint32_t nSeed = 12345;
    const auto next = [&nSeed]() {
        nSeed = nSeed * 1103515245u + 12345u;
        return static_cast<int>(nSeed >> 8);
    };
    const int kinds[][2] = {{1, 0},   {1, 1}, {1, 2},  {2, 0}, {3, 4},
                            {3, 256}, {1, 8}, {1, 18}, {0, 0}, {7, 1}};
    for (int n = 0; n < 3000; ++n) {
        const int* kind = kinds[next() % 10];
        FrameInfo frame = MakeFrame(kind[0], kind[1], n % 7 == 0 ? 4 : (n % 11 == 0 ? 8 : 0));
        frame.nFrameLen = next() % 5000 - 10;
        frame.nFrameBodyLen = next() % 5000;
        frame.nTimeStamp = next();
        frame.nSequence = -next();
        frame.nWidth = 16 * (next() % 3);
        frame.anExt93[1] = n % 13 == 0 ? n : 0;
        frame.stDateTime = {2000 + next() % 60, next() % 13, next() % 32,  next() % 24,
                            next() % 60,        next() % 60, next() % 1000};
        if (n % 17 == 0)
            frame.stDateTime.nYear = -1; // damaged
        if (n % 19 == 0)
            frame.stDateTime.nMilliSecond = 5000;
        if (n % 23 == 0)
            frame.stDateTime.nMonth = 99;
        // Clocks near each other, far apart, at the ends of the range.
        frame.nTimeFlags = static_cast<uint32_t>(next() % 4);
        frame.nDts = static_cast<int64_t>(n) * 3000 - 50000;
        frame.nPts = frame.nDts + next() % 20000 - 5000;
        if (n % 29 == 0)
            frame.nPts = n % 2 == 0 ? INT64_MAX : INT64_MIN;
        if (n % 37 == 0)
            frame.nDts = static_cast<int64_t>(next()) << 30;
        if (n % 41 == 0)
            frame.nDts = 0; // one clock only
        if (n % 43 == 0)
            frame.nPts = 0;
        IndexInfo index;
        memset(&index, 0, sizeof(index));
        // Mostly rising, sometimes back to an earlier offset (ranges parsed
        // out of order) or the same one again.
        index.nFrameOffset = n % 97 == 0 ? static_cast<uint64_t>(next() % 1000) * 10
                                         : static_cast<uint64_t>(n) * 10 + (n % 31 == 0 ? 0 : 5);
        index.nBodyOffset = index.nFrameOffset + static_cast<uint64_t>(next() % 40);
        // Bodies far from their frame: behind it, gigabytes past it, across
        // the ends of the offset range.
        if (n % 53 == 0) {
            const uint64_t far[] = {0, index.nFrameOffset + (3ull << 30),
                                    index.nFrameOffset + 0x7FFFFFFFull,
                                    index.nFrameOffset - 0x80000000ull, UINT64_MAX};
            index.nBodyOffset = far[(n / 53) % 5];
        }
        ASSERT_EQ(0, list.AddIndex(&index, &frame));
        IndexEntry entry;
        entry.stIndex = index;
        entry.stFrame = frame;
        model.push_back(entry);
    }
    ASSERT_EQ(static_cast<int>(model.size()), list.GetCount());

    for (size_t i = 0; i < model.size(); ++i) {
        IndexInfo index;
        FrameInfo frame;
        ASSERT_EQ(0, list.GetIndex(static_cast<int>(i), &index, &frame));
        ASSERT_EQ(0, memcmp(&model[i].stIndex, &index, sizeof(index))) << i;
        ASSERT_EQ(0, memcmp(&model[i].stFrame, &frame, sizeof(frame))) << i;
    }
    for (int nFlags : {-1, 0, 1, 2, 4, 8, 16, 1 | 8, 31, 2 | 16}) {
        SCOPED_TRACE(nFlags);
        std::vector<size_t> expected;
        for (size_t i = 0; i < model.size(); ++i) {
            if (CIndexList::MatchFrameFlags(model[i], nFlags))
                expected.push_back(i);
        }
        int nCount = -1;
        ASSERT_EQ(0, list.GetIndexCount(nFlags, &nCount));
        ASSERT_EQ(static_cast<int>(expected.size()), nCount);
        std::vector<IndexInfo> indexes(model.size());
        std::vector<FrameInfo> frames(model.size());
        ASSERT_EQ(0, list.GetIndexList(nFlags, indexes.data(), frames.data(),
                                       static_cast<int>(model.size()), &nCount));
        ASSERT_EQ(static_cast<int>(expected.size()), nCount);
        for (size_t k = 0; k < expected.size(); ++k) {
            ASSERT_EQ(0, memcmp(&model[expected[k]].stIndex, &indexes[k], sizeof(IndexInfo))) << k;
            ASSERT_EQ(0, memcmp(&model[expected[k]].stFrame, &frames[k], sizeof(FrameInfo))) << k;
        }
    }
    // By offset: the entry last added there, for every offset the model has
    // and for a few it does not.
    for (uint64_t nOffset = 0; nOffset <= 30010; nOffset += 5) {
        int nLast = -1;
        for (size_t i = 0; i < model.size(); ++i) {
            if (model[i].stIndex.nFrameOffset == nOffset)
                nLast = static_cast<int>(i);
        }
        IndexEntry entry;
        const int nResult = list.FindIndex(nOffset, &entry);
        if (nLast < 0) {
            ASSERT_EQ(17, nResult) << nOffset;
            continue;
        }
        ASSERT_EQ(0, nResult) << nOffset;
        ASSERT_EQ(0, memcmp(&model[static_cast<size_t>(nLast)].stIndex, &entry.stIndex,
                            sizeof(IndexInfo)))
            << nOffset;
        ASSERT_EQ(0, memcmp(&model[static_cast<size_t>(nLast)].stFrame, &entry.stFrame,
                            sizeof(FrameInfo)))
            << nOffset;
    }
}

// Offsets added in order are found without any side table; an earlier
// offset added later switches to one, and adds after a lookup are seen.
TEST(IndexList, FindsByOffsetInAndOutOfOrder)
{
    CIndexList list;
    for (uint64_t n = 0; n < 2000; ++n)
        ASSERT_EQ(0, Add(list, n * 8, MakeFrame(1, 1)));
    IndexEntry entry;
    ASSERT_EQ(0, list.FindIndex(8 * 1500, &entry));
    EXPECT_EQ(1500, entry.stIndex.nIndex);
    ASSERT_EQ(0, Add(list, 8 * 1500, MakeFrame(2, 0)));
    ASSERT_EQ(0, list.FindIndex(8 * 1500, &entry));
    EXPECT_EQ(2000, entry.stIndex.nIndex);
    ASSERT_EQ(0, Add(list, 3, MakeFrame(3, 4)));
    ASSERT_EQ(0, list.FindIndex(3, &entry));
    EXPECT_EQ(2001, entry.stIndex.nIndex);
    EXPECT_EQ(3, entry.stFrame.nFrameType);
    ASSERT_EQ(0, Add(list, 8 * 1500, MakeFrame(1, 0)));
    ASSERT_EQ(0, list.FindIndex(8 * 1500, &entry));
    EXPECT_EQ(2002, entry.stIndex.nIndex);
    EXPECT_EQ(17, list.FindIndex(4, &entry));
}
