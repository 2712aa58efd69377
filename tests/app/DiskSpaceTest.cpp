// The free-space figure the dialogs show: room the user can write, not the
// blocks the volume keeps for root.
#include "app/DiskSpace.h"

#include <sys/statvfs.h>

#include <cstring>

#include <gtest/gtest.h>

namespace {

TEST(DiskSpaceTest, CountsOnlyTheBlocksOpenToTheUser)
{
    struct Case {
        unsigned long frsize, bsize;
        fsblkcnt_t bfree, bavail;
        uint64_t expected;
    } const cases[] = {
        {4096, 4096, 1000, 400, 400ull * 4096},
        // A volume without a fragment size counts in blocks.
        {0, 1024, 50, 20, 20ull * 1024},
        // All reserved: nothing left for the user.
        {4096, 4096, 300, 0, 0},
    };
    for (const Case& c : cases) {
        struct statvfs vfs;
        std::memset(&vfs, 0, sizeof vfs);
        vfs.f_frsize = c.frsize;
        vfs.f_bsize = c.bsize;
        vfs.f_bfree = c.bfree;
        vfs.f_bavail = c.bavail;
        EXPECT_EQ(c.expected, FreeBytesOf(vfs)) << c.bfree << "/" << c.bavail;
    }
}

TEST(DiskSpaceTest, SystemFigureIsTheAvailableSpace)
{
    struct statvfs before, after;
    ASSERT_EQ(0, ::statvfs(".", &before));
    uint64_t nFree = 0;
    ASSERT_TRUE(GetDiskFreeBytes(L".", &nFree));
    ASSERT_EQ(0, ::statvfs(".", &after));
    const uint64_t unit = before.f_frsize ? before.f_frsize : before.f_bsize;
    // Others may write meanwhile: the figure lies between the two readings,
    // with a little room for writes around them.
    const uint64_t slack = 256ull << 20;
    uint64_t low = std::min(before.f_bavail, after.f_bavail) * unit;
    uint64_t high = std::max(before.f_bavail, after.f_bavail) * unit;
    EXPECT_GE(nFree + slack, low);
    EXPECT_LE(nFree, high + slack);
    EXPECT_FALSE(GetDiskFreeBytes(L"/no/such/folder/anywhere", &nFree));
}

} // namespace
