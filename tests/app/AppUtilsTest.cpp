// Application utilities: directory trees, paths, hexadecimal text, the address
// counter and the small helpers.
#include "app/AppUtils.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "app/TextConvert.h"
#include "common/TempDir.h"

namespace {

// Tells a directory from any other kind of file. A path that cannot be looked up counts as no
// directory, so a missing level gives false.
bool IsDir(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The returned string is built before the local converter is destroyed, so callers may keep it.
std::wstring Wide(const std::string& text)
{
    CNarrowToWide wide(text.c_str(), 0);
    return wide.Get();
}

} // namespace

TEST(CreateDirectoryTreeTest, CreatesMissingLevelsOfAnAbsolutePath)
{
    KavroTest::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // Every missing level is made, with or without a final separator.
    EXPECT_EQ(0, CreateDirectoryTree(Wide(dir.path() + "/a/b/").c_str()));
    EXPECT_TRUE(IsDir(dir.path() + "/a/b"));
    EXPECT_EQ(0, CreateDirectoryTree(Wide(dir.path() + "/a/c").c_str()));
    EXPECT_TRUE(IsDir(dir.path() + "/a/c"));
    // The two escaped characters are the same name as the UTF-8 bytes checked below, so a level's
    // name must reach the file system as UTF-8. The doubled separator at the end must not count as
    // a level.
    EXPECT_EQ(0, CreateDirectoryTree(Wide(dir.path() + "/\u5f55\u50cf/x//").c_str()));
    EXPECT_TRUE(IsDir(dir.path() + "/\xE5\xBD\x95\xE5\x83\x8F/x"));
    // Existing: 0 at once.
    EXPECT_EQ(0, CreateDirectoryTree(Wide(dir.path()).c_str()));
}

TEST(CreateDirectoryTreeTest, RefusesRelativePathsAndLevelsThatCannotBeMade)
{
    KavroTest::TempDir dir;
    EXPECT_EQ(-1, CreateDirectoryTree(L"relative/path/"));
    EXPECT_FALSE(IsDir("relative"));
    // Has no leading slash, so a drive path is refused like any relative one.
    EXPECT_EQ(-1, CreateDirectoryTree(L"D:\\a\\b\\"));
    EXPECT_EQ(-1, CreateDirectoryTree(nullptr));
    // A file in the way of a level.
    std::string file = dir.file("plain");
    FILE* f = fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fclose(f);
    // The level "plain" exists but is a regular file, so nothing can be made beneath it.
    EXPECT_EQ(-1, CreateDirectoryTree(Wide(file + "/sub/").c_str()));
}

TEST(AppUtilsTest, PathsAreKeptWithTheirSlashes)
{
    std::wstring path = L"/home/user/Video/";
    ReplaceSlashes(path);
    EXPECT_EQ(L"/home/user/Video/", path);
    // The last component gives way to Resources; with no separator in the path, Resources stands
    // alone.
    EXPECT_EQ(L"/opt/app/Resources", GetResourcesPathW(L"/opt/app/program"));
    EXPECT_EQ("Resources", GetResourcesPathA(L"no-separator"));
    KavroTest::appTestApp();
    std::wstring skin = GetSkinFilePath(L"/icon.png");
    // "/Skin/icon.png" has 14 characters. Only this tail is compared, as the folder before it
    // depends on where the test program lies.
    EXPECT_EQ(L"/Skin/icon.png", skin.substr(skin.size() - 14));
}

TEST(AppUtilsTest, HexTextBothWays)
{
    char hex[16];
    EXPECT_TRUE(HexEncode("\x05\x4A", hex, sizeof(hex)));
    EXPECT_STREQ("054a", hex);
    // Eight bytes make 16 digits, and the terminator is the seventeenth. A refusal also empties
    // the buffer, so the "054a" of the earlier call does not linger.
    EXPECT_FALSE(HexEncode("abcdefgh", hex, 16)); // needs 17 bytes
    EXPECT_STREQ("", hex);

    char bytes[4] = {};
    EXPECT_TRUE(HexDecode("054A", bytes, 3));
    EXPECT_EQ(0x05, bytes[0]);
    EXPECT_EQ(0x4A, bytes[1]);
    EXPECT_EQ(0, bytes[2]);
    // An odd last character is ignored; letters past f count on; others are 0.
    std::memset(bytes, 0, sizeof(bytes));
    // g counts 16 and z counts 35: 16 * 16 + 35 = 291, which cut to a byte is 35. "!1" gives 0 *
    // 16 + 1 = 1, and the f is left over.
    EXPECT_TRUE(HexDecode("gz!1f", bytes, 3));
    EXPECT_EQ(static_cast<char>(16 * 16 + 35), bytes[0]);
    EXPECT_EQ(1, bytes[1]);
    // Eight digits are four bytes, more than the three allowed.
    EXPECT_FALSE(HexDecode("00112233", bytes, 3));
}

TEST(AppUtilsTest, AddressCounterCarriesBy255)
{
    // A part past 255 drops by 255, not 256, and carries one: 250 + 10 = 260 becomes 5, so a carry
    // never leaves a 0. In the last row 255 + 300 = 555 drops twice to 45 and carries 2; then 257
    // becomes 2, 256 becomes 1, and the first part stays at 255.
    struct Case {
        const char* address;
        int add;
        const char* result;
    } cases[] = {
        {"192.168.1.250", 10, "192.168.2.5"},
        {"192.168.1.250", 0, "192.168.1.250"},
        {"10.0.255.255", 1, "10.1.1.1"},
        {"255.255.255.255", 300, "255.1.2.45"},
    };
    for (const Case& c : cases) {
        char out[64];
        // Filled with a non-zero letter so that the terminator must come from the call itself.
        std::memset(out, 'x', sizeof(out));
        EXPECT_EQ(1, AddToIPAddress(c.address, c.add, out));
        EXPECT_STREQ(c.result, out) << c.address << " + " << c.add;
    }
}

TEST(AppUtilsTest, SmallHelpers)
{
    char buffer[6];
    CopyStringA(buffer, sizeof(buffer), "abcdefgh");
    EXPECT_STREQ("abcde", buffer);
    CopyStringA(buffer, sizeof(buffer), "ab");
    // The whole rest of the buffer is zeroed, not just the byte after the text; otherwise "de" of
    // the longer string would remain.
    EXPECT_EQ(0, std::memcmp(buffer, "ab\0\0\0\0", 6));

    for (int i = 0; i < 50; ++i) {
        // The bounds come larger first, and both ends may be returned.
        int v = RandomInRange(7, 3);
        EXPECT_GE(v, 3);
        EXPECT_LE(v, 7);
    }
    EXPECT_EQ(4, RandomInRange(4, 4));

    wchar_t fill[4] = {0, 0, 0, 0};
    EXPECT_EQ(fill, FillWide(fill, L'z', 3));
    EXPECT_STREQ(L"zzz", fill);

    // Grey, white and a saturated red through the limited-range tables.
    InitYuvTables();
    // The top row is black and white, the bottom row red luma; the single chroma pair makes the
    // whole block lean red.
    uint8_t y[4] = {16, 235, 81, 81};
    uint8_t cr[1] = {240};
    uint8_t cb[1] = {90};
    uint8_t rgba[2 * 2 * 4];
    uint8_t yPlane[4] = {126, 126, 126, 126};
    uint8_t neutral[1] = {128};
    // Neutral chroma leaves grey, and limited-range luma 126 stretches to (126 - 16) * 255 / 219,
    // about 128, in all three colours.
    Yuv420ToRgba(rgba, 2, yPlane, neutral, neutral, 2, 1, 2, 2);
    EXPECT_EQ(128, rgba[0]);
    EXPECT_EQ(128, rgba[1]);
    EXPECT_EQ(128, rgba[2]);
    EXPECT_EQ(255, rgba[3]);
    // The negative last argument turns the picture upside down, so the red source row is written
    // first.
    Yuv420ToRgba(rgba, 2, y, cr, cb, 2, 1, 2, -2);
    // Bottom-up: the first output row comes from the last source row.
    EXPECT_GT(rgba[0], 240);
    EXPECT_LT(rgba[1], 20);
    EXPECT_EQ(255, rgba[4 * 2 * 1 + 3]);
}
