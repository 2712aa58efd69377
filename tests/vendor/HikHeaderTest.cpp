// The Hik private stream's group and block header checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vendor/HikPrivateStream.h"

using namespace Kavro::StreamParser;

namespace {

// Builds group, block and file headers field by field and checks which of them the two static
// checks of CHikPrivateStream accept. Group and FileHeader start from zeroed buffers and fill in
// the fields under test, little-endian, so a table row shows just the values that matter to it.
// The group rows also check the picture size handed back, which comes from the group's own field
// or, with a file header, from a resolution code or the header's field. The block rows check the
// length limit that goes with each block type.
void PutU32(std::vector<uint8_t>& v, size_t pos, uint32_t x)
{
    // The vector is not grown: pos + 4 must lie within it, since operator[] does no range check.
    // 0x1019 is stored as 19 10 00 00.
    for (int i = 0; i < 4; ++i)
        v[pos + i] = static_cast<uint8_t>(x >> (8 * i));
}

void PutU16(std::vector<uint8_t>& v, size_t pos, uint16_t x)
{
    v[pos] = static_cast<uint8_t>(x);
    v[pos + 1] = static_cast<uint8_t>(x >> 8);
}

std::vector<uint8_t> Group(uint32_t kind, uint32_t blocks, uint32_t resolution, uint32_t firstType,
                           uint32_t magic = 1)
{
    // A group header is 48 bytes. Its block count is stored with 0x1000 added, so 0x1001 announces
    // one block and 0x1003 three.
    std::vector<uint8_t> g(48, 0);
    PutU32(g, 0, magic);
    PutU32(g, 12, kind);
    PutU32(g, 16, blocks);
    PutU32(g, 20, resolution);
    PutU32(g, 24, firstType);
    PutU32(g, 28, 0x1019);
    return g;
}

std::vector<uint8_t> FileHeader(uint16_t standard, uint32_t version = 0, uint32_t resolution = 0)
{
    // With version and resolution left at 0 the header gives just the video standard, and the
    // group's own resolution field is the one that counts.
    std::vector<uint8_t> f(40, 0);
    memcpy(f.data(), "4HKH", 4);
    PutU32(f, 8, version);
    PutU16(f, 18, standard);
    PutU32(f, 28, resolution);
    return f;
}

// Width in the low half, height in the high half: 0x01200160. A plain size is thus far above the
// resolution codes such as 0x1001.
const uint32_t CIF = 352 | (288u << 16);

} // namespace

TEST(HikHeaderTest, GroupHeader)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> group;
        std::vector<uint8_t> file; // empty: no file header
        bool ok;
        int width, height; // expected outputs (-1: untouched)
    };
    // Rows stand on both sides of a limit: kind 0x1000 takes three blocks and refuses four, kind
    // 0x1001 takes six and refuses seven. In the last rows version 0x20020302 puts the file
    // header's 0x1003 in place of the group's 0x1001, giving 704 x 576, while 0x20020301 leaves
    // the group's code and 352 x 288.
    const Case cases[] = {
        {"picture size from the field", Group(0x1000, 0x1001, CIF, 0x1003), {}, true, 352, 288},
        {"first u32 not 1", Group(0x1000, 0x1001, CIF, 0x1003, 2), {}, false, -1, -1},
        {"unknown kind", Group(0x1002, 0x1001, CIF, 0x1003), {}, false, -1, -1},
        {"kind 0x1000, three blocks", Group(0x1000, 0x1003, CIF, 0x1003), {}, true, 352, 288},
        {"kind 0x1000, four blocks", Group(0x1000, 0x1004, CIF, 0x1003), {}, false, -1, -1},
        {"kind 0x1001, six blocks", Group(0x1001, 0x1006, CIF, 0x1003), {}, true, -1, -1},
        {"kind 0x1001, seven blocks", Group(0x1001, 0x1007, CIF, 0x1003), {}, false, -1, -1},
        {"block count below 0x1000", Group(0x1000, 0xFFF, CIF, 0x1003), {}, false, -1, -1},
        {"first type 0x1000", Group(0x1000, 0x1001, CIF, 0x1000), {}, false, -1, -1},
        {"first type 0x1007", Group(0x1000, 0x1001, CIF, 0x1007), {}, true, 352, 288},
        {"first type 0x1008", Group(0x1000, 0x1001, CIF, 0x1008), {}, false, -1, -1},
        {"first type 0x2001", Group(0x1000, 0x1001, CIF, 0x2001), {}, true, 352, 288},
        {"first type 0x3001", Group(0x1000, 0x1001, CIF, 0x3001), {}, true, 352, 288},
        {"first type 0x3002", Group(0x1000, 0x1001, CIF, 0x3002), {}, false, -1, -1},
        // Without a file header a resolution code leaves the size as it was.
        {"resolution code without file header",
         Group(0x1000, 0x1001, 0x1001, 0x1003),
         {},
         true,
         -1,
         -1},
        {"resolution code 0x1008 without file header",
         Group(0x1000, 0x1001, 0x1008, 0x1003),
         {},
         true,
         -1,
         -1},
        {"kind 0x1001 needs no size", Group(0x1001, 0x1001, 0x1001, 0x1003), {}, true, -1, -1},
        {"code 0x1001, 625 lines", Group(0x1000, 0x1001, 0x1001, 0x1003), FileHeader(0x1001), true,
         352, 288},
        {"code 0x1001, 525 lines", Group(0x1000, 0x1001, 0x1001, 0x1003), FileHeader(0x1002), true,
         352, 240},
        {"code 0x1008, 625 lines", Group(0x1000, 0x1001, 0x1008, 0x1003), FileHeader(0x1001), true,
         528, 384},
        {"code 0x1006, 625 lines has no size", Group(0x1000, 0x1001, 0x1006, 0x1003),
         FileHeader(0x1001), false, -1, -1},
        {"code 0x1006, 525 lines", Group(0x1000, 0x1001, 0x1006, 0x1003), FileHeader(0x1002), true,
         320, 240},
        {"unknown video standard", Group(0x1000, 0x1001, 0x1003, 0x1003), FileHeader(0x1003), false,
         -1, -1},
        {"file header of the replacing version", Group(0x1000, 0x1001, 0x1001, 0x1003),
         FileHeader(0x1001, 0x20020302, 0x1003), true, 704, 576},
        {"replacing version with a plain size", Group(0x1000, 0x1001, 0x1001, 0x1003),
         FileHeader(0x1001, 0x20020302, 640 | (480u << 16)), true, 640, 480},
        {"other version keeps the group's field", Group(0x1000, 0x1001, 0x1001, 0x1003),
         FileHeader(0x1001, 0x20020301, 0x1003), true, 352, 288},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> group = c.group;
        // Starting from -1 tells outputs that were left alone from outputs written as 0.
        int width = -1, height = -1;
        // A missing file header is passed as null, because data() of an empty vector need not be
        // null.
        EXPECT_EQ(CHikPrivateStream::CheckGroupHeader(group.data(), &width, &height,
                                                      c.file.empty() ? nullptr : c.file.data()),
                  c.ok);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        EXPECT_EQ(group, c.group) << "the caller's bytes are not changed";
    }
    EXPECT_FALSE(CHikPrivateStream::CheckGroupHeader(nullptr, nullptr, nullptr, nullptr));
    std::vector<uint8_t> g = Group(0x1000, 0x1001, CIF, 0x1003);
    // The size outputs and the file header are optional, so the call also serves as a plain yes or
    // no check.
    EXPECT_TRUE(CHikPrivateStream::CheckGroupHeader(g.data(), nullptr, nullptr, nullptr));
}

TEST(HikHeaderTest, BlockHeader)
{
    struct Case {
        uint16_t type;
        uint32_t len;
        unsigned width, height;
        bool ok;
    };
    // Picture blocks may hold width x height x 3 / 2 bytes, 152064 for 352 x 288. For 65535 x
    // 65535 the bound is 6442254337, more than 32 bits hold; a wrapped product would refuse that
    // row. The other accepted types have fixed limits, which is why they pass with a picture size
    // of 0.
    const Case cases[] = {
        {0x1003, 352 * 288 * 3 / 2, 352, 288, true},
        {0x1003, 352 * 288 * 3 / 2 + 1, 352, 288, false},
        {0x1004, 352 * 288 * 3 / 2, 352, 288, true},
        {0x1005, 15, 5, 2, true}, // 5 x 2 x 3 / 2 = 15
        {0x1005, 16, 5, 2, false},
        {0x1003, 0, 0, 0, true}, // no picture size: only empty pictures
        {0x1003, 1, 0, 0, false},
        {0x1003, 0xFFFFFFFF, 65535, 65535, true}, // the bound does not wrap around
        {0x1001, 1024, 0, 0, true},
        {0x1002, 1025, 352, 288, false},
        {0x2001, 5120, 0, 0, true},
        {0x2002, 5121, 0, 0, false},
        {0x3001, 5120, 0, 0, true},
        {0x3003, 0, 0, 0, true},
        {0x1006, 0, 352, 288, false},
        {0x2003, 0, 352, 288, false},
        {0x3004, 0, 352, 288, false},
        {0x1000, 0, 352, 288, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << " len " << std::dec << c.len);
        // The type is at offset 0 and the length at offset 16 of the 20-byte header. The fields
        // between stay 0, and good rows pass with them so.
        std::vector<uint8_t> b(20, 0);
        PutU16(b, 0, c.type);
        PutU32(b, 16, c.len);
        EXPECT_EQ(CHikPrivateStream::CheckBlockHeader(b.data(), c.width, c.height), c.ok);
    }
    EXPECT_FALSE(CHikPrivateStream::CheckBlockHeader(nullptr, 352, 288));
}
