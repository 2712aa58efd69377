// RateFraction: picture rates kept as the stream states them, and picture
// times from them that do not drift.
#include <gtest/gtest.h>

#include "Utils/RateFraction.h"

using Kavro::RateFraction;

TEST(RateFraction, ReducesAndRefuses)
{
    const struct {
        uint64_t nNum, nDen;
        uint32_t nWantNum, nWantDen;
        int32_t nRounded;
    } cases[] = {
        {60000, 2002, 30000, 1001, 30}, // time_scale over two ticks of 1001
        {25, 2, 25, 2, 13},
        {15, 2, 15, 2, 8},
        {90000, 3600, 25, 1, 25},
        {1000, 1, 1000, 1, 1000},
        {1001, 1, 0, 0, 0}, // faster than 1000 a second
        {1, 2, 0, 0, 0},    // slower than one a second
        {0, 1, 0, 0, 0},    // no rate
        {25, 0, 0, 0, 0},   // no tick
        {uint64_t(1) << 40, uint64_t(1) << 36, 16, 1, 16},
        {(uint64_t(1) << 40) + 1, uint64_t(1) << 36, 2147483648u, 134217728u,
         16}, // scaled into 32 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nNum) + "/" + std::to_string(c.nDen));
        const RateFraction r = RateFraction::Of(c.nNum, c.nDen);
        EXPECT_EQ(c.nWantNum, r.nNum);
        EXPECT_EQ(c.nWantDen, r.nDen);
        EXPECT_EQ(c.nWantNum != 0, r.Known());
        EXPECT_EQ(c.nRounded, r.Rounded());
    }
}

// Picture n starts at n pictures of the rate, whole: an hour of pictures
// lasts an hour, and no picture is a tick off where the rate has whole steps.
TEST(RateFraction, PictureTimesDoNotDrift)
{
    const struct {
        uint32_t nNum, nDen;
        int64_t nPictures, nTicks;
    } cases[] = {
        {15, 2, 27000, int64_t(3600) * 90000}, // an hour at 7.5
        {25, 2, 45000, int64_t(3600) * 90000}, // an hour at 12.5
        {30000, 1001, 30000, int64_t(1001) * 90000},
        {30000, 1001, 100, 300300},
        {24000, 1001, 3, 11261}, // 3753.75 a picture, cut to the tick below
    };
    for (const auto& c : cases) {
        const RateFraction r = RateFraction::Of(c.nNum, c.nDen);
        EXPECT_EQ(c.nTicks, r.TimeOf(c.nPictures)) << c.nNum << "/" << c.nDen;
    }
    EXPECT_EQ(0, RateFraction().TimeOf(10));
    EXPECT_EQ(33, RateFraction::Of(30000, 1001).TimeOf(1, 1000));
}
