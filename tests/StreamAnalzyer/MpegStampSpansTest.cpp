// CMpegStampSpans through CVideoPictureTimes, as the PS and TS readers call
// it: MPEG-2 pictures of which only some carry stamps, given the decode times
// the readers' clocks give the others (the last stamp's plus a step a picture).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ESParse/MpegTestSupport.h"
#include "StreamAnalzyer/MpegStampSpans.h"
#include "StreamAnalzyer/PictureOrderClock.h"

using namespace Kavro::StreamParser;
using MpegTest::Append;
using MpegTest::BitWriter;

namespace {

struct Picture {
    char cKind;     // I, P or B
    int nTemporal;  // temporal_reference; an I picture opens a group
    bool bStamped;  // PTS and DTS of its own (nPts, nDts), else the clock's nDts
    int64_t nPts;   // stamped pictures
    int64_t nDts;   // stamped: its own; otherwise the reader's clock
    int64_t nShown; // wanted presentation time
    int64_t nDecode; // wanted decode time
};

std::vector<uint8_t> AccessUnit(const Picture& p, int nSerial)
{
    BitWriter w;
    if (p.cKind == 'I')
        w.u(32, 0x1B8).u(25, 0).u(1, 1).u(1, 0).u(5, 0);
    const int nType = p.cKind == 'I' ? 1 : p.cKind == 'P' ? 2 : 3;
    w.u(32, 0x100).u(10, static_cast<uint64_t>(p.nTemporal)).u(3, uint64_t(nType)).u(16, 0xFFFF);
    w.trailing();
    std::vector<uint8_t> out = w.Bytes();
    // A slice whose bytes tell the pictures apart.
    Append(out, {0, 0, 1, 1, static_cast<uint8_t>(nSerial), static_cast<uint8_t>(nSerial >> 8), 0x56});
    return out;
}

struct Case {
    const char* name;
    int64_t nDuration; // the reader's step for unstamped pictures
    std::vector<Picture> pictures;
};

// I and P pictures, five a PES, the first of each stamped (PTS alone, so
// DTS = PTS) nStamp ticks apart a picture; the clock steps nDuration. The
// pictures after the last stamp follow the clock.
Case FiveAPes(const char* name, int64_t nStamp, int64_t nDuration, int nPictures)
{
    Case c{name, nDuration, {}};
    int64_t nLastStamp = 0;
    for (int k = 0; k < nPictures; ++k) {
        const bool bStamped = k % 5 == 0;
        Picture p{k == 0 ? 'I' : 'P', k, bStamped, 0, 0, 0, 0};
        if (bStamped) {
            nLastStamp = k * nStamp;
            p.nPts = p.nDts = nLastStamp;
        } else {
            p.nDts = nLastStamp + (k % 5) * nDuration;
        }
        const bool bTail = k >= (nPictures - 1) / 5 * 5;
        p.nShown = p.nDecode = bTail ? p.nDts : k * nStamp;
        c.pictures.push_back(p);
    }
    return c;
}

std::vector<Case> Cases()
{
    std::vector<Case> cases = {
        FiveAPes("stamped 30 a second, stated 25", 3000, 3600, 12),
        FiveAPes("stamps at the stated rate", 3600, 3600, 12),
        FiveAPes("stamped 12.5 a second, stated 25", 7200, 3600, 12),
        // Ten seconds to the next stamp: a gap, the pictures before it keep
        // the step.
        {"a gap before the next stamp",
         3600,
         {{'I', 0, true, 0, 0, 0, 0},
          {'P', 1, false, 0, 3600, 3600, 3600},
          {'P', 2, false, 0, 7200, 7200, 7200},
          {'P', 3, true, 900000, 900000, 900000, 900000},
          {'P', 4, false, 0, 903600, 903600, 903600}}},
        // The stamps step back (a splice): the pictures between follow the
        // stamp before them.
        {"stamps stepping back",
         3600,
         {{'I', 0, true, 90000, 90000, 90000, 90000},
          {'P', 1, false, 0, 93600, 93600, 93600},
          {'P', 2, false, 0, 97200, 97200, 97200},
          {'P', 3, true, 36000, 36000, 36000, 36000}}},
        // B pictures, four pictures a PES at 30 a second stated 25, the
        // first of each stamped with both stamps: shown in display order
        // between the stamps, decoded evenly between them, the last at the
        // clock's step from its stamp.
        {"B pictures, four a PES",
         3600,
         {{'I', 0, true, 3000, 0, 3000, 0},
          {'P', 3, false, 0, 3600, 12000, 3000},
          {'B', 1, false, 0, 7200, 6000, 6000},
          {'B', 2, false, 0, 10800, 9000, 9000},
          {'P', 6, true, 21000, 12000, 21000, 12000},
          {'B', 4, false, 0, 15600, 15000, 15000},
          {'B', 5, false, 0, 19200, 18000, 18000},
          {'P', 9, false, 0, 22800, 30000, 21000},
          {'B', 7, true, 24000, 24000, 24000, 24000},
          {'B', 8, false, 0, 27600, 27600, 27600}}},
    };
    // More pictures behind a stamp than are kept: none is lost, all in
    // decode order at the clock's times (PTS alone stamped, no B pictures).
    Case many{"more pictures than are kept", 3600, {}};
    for (int k = 0; k < CMpegStampSpans::kMaxKept + 10; ++k) {
        const int64_t t = 3600 * k;
        many.pictures.push_back({k == 0 ? 'I' : 'P', k % 1024, k == 0, t, t, t, t});
    }
    cases.push_back(many);
    return cases;
}

TEST(MpegStampSpans, PicturesBetweenStampsAreSpreadInDisplayOrder)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        CVideoPictureTimes times;
        struct Out {
            FrameInfo info;
            std::vector<uint8_t> body;
        };
        std::vector<Out> out;
        const CPictureTimes::Deliver collect = [&](FrameInfo* pFrame, bool) {
            out.push_back({*pFrame, std::vector<uint8_t>(pFrame->pFrameBody,
                                                         pFrame->pFrameBody + pFrame->nFrameBodyLen)});
            return 0;
        };
        std::vector<std::vector<uint8_t>> units;
        for (size_t n = 0; n < c.pictures.size(); ++n) {
            const Picture& p = c.pictures[n];
            units.push_back(AccessUnit(p, static_cast<int>(n)));
            // The reader's buffer is reused: a kept picture must be a copy.
            std::vector<uint8_t> buffer = units.back();
            FrameInfo f;
            std::memset(&f, 0, sizeof(f));
            f.nFrameType = FRAME_TYPE_VIDEO;
            f.nEncodeType = ENCODE_VIDEO_MPEG2;
            f.nFrameSubType = p.cKind == 'I' ? 0 : p.cKind == 'P' ? 1 : 2;
            f.nTimeFlags = FRAME_TIME_PTS | FRAME_TIME_DTS;
            f.nDts = p.nDts;
            f.nPts = p.bStamped ? p.nPts : p.nDts;
            f.pFrame = f.pFrameBody = buffer.data();
            f.nFrameLen = f.nFrameBodyLen = static_cast<int>(buffer.size());
            EXPECT_EQ(0, times.Put(&f, buffer.data(), static_cast<int>(buffer.size()),
                                   c.nDuration, p.bStamped, nullptr, collect));
            std::fill(buffer.begin(), buffer.end(), uint8_t(0xEE));
        }
        EXPECT_EQ(0, times.Drain(nullptr, collect));
        ASSERT_EQ(c.pictures.size(), out.size());
        for (size_t n = 0; n < out.size(); ++n) {
            SCOPED_TRACE(n);
            EXPECT_TRUE(out[n].body == units[n]);
            EXPECT_EQ(FRAME_TIME_PTS | FRAME_TIME_DTS, out[n].info.nTimeFlags);
            EXPECT_EQ(c.pictures[n].nShown, out[n].info.nPts);
            EXPECT_EQ(c.pictures[n].nDecode, out[n].info.nDts);
        }
        times.BeginPass();
    }
}

} // namespace
