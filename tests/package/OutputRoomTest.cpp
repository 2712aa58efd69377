// The stream packers (TS, PS), and the MP4 packer for its pictures, writing
// their blocks straight into the room the caller offers at the end of its own
// buffer: the same bytes as through the packer's own block, handed back at the
// room's start so the caller keeps them in place, and the packer's own block
// again where the room is too small or none is offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "PackageTestUtil.h"

using namespace PackageTest;

namespace {

enum RoomMode { kNoRoom, kRoom, kShortRoom };

// A caller's output buffer that offers its free end as room.
struct RoomSink {
    RoomMode mode = kNoRoom;
    std::vector<uint8_t> buffer; // its size is the capacity
    size_t nUsed = 0;
    const uint8_t* pOffered = nullptr; // the last room handed out
    int nInPlace = 0;                  // output calls whose block was written in the room
    int nCopied = 0;
    bool bInOrder = true;

    static uint8_t* Room(size_t nNeed, size_t* pnRoom, void* pUser)
    {
        RoomSink* s = static_cast<RoomSink*>(pUser);
        if (s->mode == kNoRoom)
            return nullptr;
        // Grown as a caller's buffer grows: what was in it moves with it.
        if (s->buffer.size() < s->nUsed + nNeed)
            s->buffer.resize(2 * (s->nUsed + nNeed), 0xEE);
        s->pOffered = s->buffer.data() + s->nUsed;
        *pnRoom = s->mode == kShortRoom ? nNeed - 1 : s->buffer.size() - s->nUsed;
        return s->buffer.data() + s->nUsed;
    }
    static void Output(PackageOutputData* pData, void* pUser)
    {
        RoomSink* s = static_cast<RoomSink*>(pUser);
        // Stream outputs only follow on; a file's go back for patches.
        const size_t nAt = size_t(pData->nPosition64);
        if (nAt != s->nUsed)
            s->bInOrder = false;
        if (nAt == s->nUsed && pData->pData == s->buffer.data() + s->nUsed &&
            pData->pData == s->pOffered) {
            ++s->nInPlace;
        } else {
            ++s->nCopied;
            if (s->buffer.size() < nAt + pData->nDataLen)
                s->buffer.resize(2 * (nAt + pData->nDataLen), 0xEE);
            memmove(s->buffer.data() + nAt, pData->pData, pData->nDataLen);
        }
        s->nUsed = std::max(s->nUsed, nAt + size_t(pData->nDataLen));
        s->pOffered = nullptr;
    }
};

struct RoomPacked {
    std::vector<uint8_t> bytes;
    int nInPlace = 0;
    int nCopied = 0;
};

// Pictures (a key one, a large one past the packer's own block, others) and
// AAC sound between them, through a packer of the type.
RoomPacked PackWithRoom(int nType, RoomMode mode)
{
    RoomSink sink;
    sink.mode = mode;
    PackageCreateParam param;
    memset(&param, 0, sizeof(param));
    param.nStructSize = sizeof(param);
    param.pUserData = &sink;
    param.pfnOutput = &RoomSink::Output;
    PackageHandle h = PackageCreate(nType, &param);
    EXPECT_NE(h, nullptr);
    if (!h)
        return {};
    EXPECT_EQ(PackageSetRoomCallback(h, &RoomSink::Room), 0);
    PackageStreamInfo info;
    memset(&info, 0, sizeof(info));
    info.bHasVideo = 1;
    info.nVideoEncodeType = 4;
    info.bHasAudio = 1;
    info.nAudioEncodeType = 26;
    EXPECT_EQ(PackageOpen(h, &info), 0);
    const std::vector<uint8_t> key = NalFrame({0x67, 0x68, 0x65}, 9000);
    const std::vector<uint8_t> large = NalFrame({0x65}, 3 * 1024 * 1024);
    const std::vector<uint8_t> picture = NalFrame({0x41}, 2500);
    const std::vector<uint8_t> sound = AdtsFrames(1, 300);
    uint32_t nMs = 0;
    for (int i = 0; i < 60; ++i, nMs += 40) {
        const std::vector<uint8_t>& f = i == 0 ? key : i == 30 ? large : picture;
        const PackageFrame v = VideoFrame(f, i == 0 || i == 30 ? 0 : 1, nMs);
        EXPECT_EQ(PackageInputFrame(h, &v), 0) << i;
        for (uint32_t a = 0; a < 2; ++a) {
            const PackageFrame s = AudioFrame(sound, nMs + a * 21);
            EXPECT_EQ(PackageInputFrame(h, &s), 0) << i;
        }
    }
    EXPECT_EQ(PackageFinish(h, 0), 0);
    PackageDestroy(h);
    EXPECT_TRUE(sink.bInOrder || nType == PACKAGE_TYPE_MP4);
    RoomPacked run;
    run.bytes.assign(sink.buffer.begin(), sink.buffer.begin() + static_cast<long>(sink.nUsed));
    run.nInPlace = sink.nInPlace;
    run.nCopied = sink.nCopied;
    return run;
}

// Zeroes the times of the packing (creation and modification of mvhd, tkhd
// and mdhd) in the boxes from nFrom to nEnd, so that two packings compare.
void MaskPackingTimes(std::vector<uint8_t>& b, size_t nFrom, size_t nEnd)
{
    auto be32 = [&b](size_t p) {
        return uint32_t(b[p]) << 24 | uint32_t(b[p + 1]) << 16 | uint32_t(b[p + 2]) << 8 | b[p + 3];
    };
    size_t p = nFrom;
    while (p + 8 <= nEnd) {
        size_t nSize = be32(p);
        size_t nHead = 8;
        if (nSize == 1 && p + 16 <= nEnd) {
            nSize = size_t(uint64_t(be32(p + 8)) << 32 | be32(p + 12));
            nHead = 16;
        }
        if (nSize < nHead || nSize > nEnd - p)
            return;
        const std::string type(reinterpret_cast<const char*>(&b[p + 4]), 4);
        if (type == "moov" || type == "trak" || type == "mdia") {
            MaskPackingTimes(b, p + nHead, p + nSize);
        } else if ((type == "mvhd" || type == "tkhd" || type == "mdhd") && nSize >= nHead + 20) {
            const size_t nTime = b[p + nHead] == 1 ? 8 : 4;
            std::fill_n(b.begin() + long(p + nHead + 4), 2 * nTime, 0);
        }
        p += nSize;
    }
}

} // namespace

TEST(OutputRoom, StreamPackersWriteInTheCallersRoom)
{
    for (int nType : {PACKAGE_TYPE_TS, PACKAGE_TYPE_PS}) {
        SCOPED_TRACE(nType);
        const RoomPacked own = PackWithRoom(nType, kNoRoom);
        ASSERT_GT(own.bytes.size(), 3u * 1024 * 1024);
        EXPECT_EQ(own.nInPlace, 0);

        // Written in place (the output held until every stream is known
        // goes out of the packer's keeping: copied once).
        const RoomPacked inRoom = PackWithRoom(nType, kRoom);
        EXPECT_TRUE(inRoom.bytes == own.bytes);
        EXPECT_GT(inRoom.nInPlace, 100);
        EXPECT_LE(inRoom.nCopied, 1);

        // Room smaller than asked for is not used.
        const RoomPacked shortRoom = PackWithRoom(nType, kShortRoom);
        EXPECT_TRUE(shortRoom.bytes == own.bytes);
        EXPECT_EQ(shortRoom.nInPlace, 0);
    }
}

// The MP4 packer's pictures (the large one too) go into the room and out in
// place; sound, boxes and the patches at the finish come from its own block.
TEST(OutputRoom, Mp4PicturesWriteInTheCallersRoom)
{
    // The movie box holds the time of the packing: left out of the compare.
    RoomPacked own = PackWithRoom(PACKAGE_TYPE_MP4, kNoRoom);
    RoomPacked inRoom = PackWithRoom(PACKAGE_TYPE_MP4, kRoom);
    RoomPacked shortRoom = PackWithRoom(PACKAGE_TYPE_MP4, kShortRoom);
    for (RoomPacked* p : {&own, &inRoom, &shortRoom})
        MaskPackingTimes(p->bytes, 0, p->bytes.size());
    ASSERT_GT(own.bytes.size(), 3u * 1024 * 1024);
    EXPECT_EQ(own.nInPlace, 0);
    EXPECT_TRUE(inRoom.bytes == own.bytes);
    EXPECT_EQ(inRoom.nInPlace, 60); // every picture
    EXPECT_TRUE(shortRoom.bytes == own.bytes);
    EXPECT_EQ(shortRoom.nInPlace, 0);
}
