// Wide-text folder search.
#include "soft_base/ZBFileFind.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/TempDir.h"
#include "common/TestProcess.h"
#include "soft_base/ZBStreamConvert.h"

using namespace ZB_SOFT_BASE;
namespace fs = std::filesystem;

namespace {

// The test folder with its name as wide text and a maker of files of a given size.
class FindDir : public KavroTest::TempDir {
public:
    std::wstring wide() const
    {
        // The folder name is taken as UTF-8 bytes, and the result is a string of its own, so it
        // outlives the temporary converter.
        return CZBStreamConvert(path().c_str(), ZB_CP_UTF8).GetWideCharString();
    }
    void touch(const std::string& name, size_t size) const
    {
        // The unnamed stream is closed at the end of this statement, so the full size is on disk
        // before a search reads it.
        std::ofstream(file(name), std::ios::binary) << std::string(size, 'x');
    }
};

// A null pointer becomes a visible marker, which keeps it apart from an empty text in the
// comparisons.
std::string narrow(const wchar_t* text)
{
    return text ? CZBStreamConvert(text, ZB_CP_UTF8).GetMultiByteString() : "<null>";
}

} // namespace

TEST(ZBFileFind, ListsWhatLsLists)
{
    FindDir dir;
    dir.touch("clip.jqv", 10);
    dir.touch("\xE5\xBD\x95\xE5\x83\x8F.jqv", 3); // a CJK name
    dir.touch(".config", 1);
    dir.touch("readme", 0);
    fs::create_directory(dir.path() + "/sub");

    CZBFileFind find;
    std::vector<std::string> found;
    std::wstring pattern = dir.wide() + L"/*";
    // A successful FindFirst already stands on the first match, so the loop reads before it calls
    // FindNext. Stopping here on failure keeps the loop from reading without a match.
    ASSERT_EQ(find.FindFirst(pattern.c_str()), 1);
    do {
        found.push_back(narrow(find.GetName()));
        std::string name = found.back();
        bool folder = name == "." || name == ".." || name == "sub";
        EXPECT_EQ(find.IsFolder(), folder) << name;
        EXPECT_EQ(find.IsDotEntry(), name == "." || name == "..") << name;
        if (name == "clip.jqv") {
            EXPECT_EQ(find.GetSize(), 10u);
        }
    } while (find.FindNext());
    EXPECT_EQ(find.FindNext(), 0);

    // The -a switch keeps hidden names and the two dot entries, and -1 gives one name per line for
    // the getline loop.
    auto ls = KavroTest::runProcess({"ls", "-a", "-1", dir.path()}, {"LC_ALL=C"});
    ASSERT_EQ(ls.exitCode, 0);
    std::vector<std::string> expected;
    std::istringstream in(ls.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            expected.push_back(line);
    std::sort(expected.begin(), expected.end());
    // Folder order is unspecified, so both lists are sorted before they are compared.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
}

TEST(ZBFileFind, NamePartsOfAMatch)
{
    FindDir dir;
    dir.touch("movie.part1.jqv", 1234);
    CZBFileFind find;
    std::wstring pattern = dir.wide() + L"/*.jqv";
    ASSERT_EQ(find.FindFirst(pattern.c_str()), 1);
    // The folder keeps its final slash, so folder plus name gives the full path.
    EXPECT_EQ(narrow(find.GetFolder()), dir.path() + "/");
    EXPECT_EQ(narrow(find.GetName()), "movie.part1.jqv");
    EXPECT_EQ(narrow(find.GetFullPath()), dir.path() + "/movie.part1.jqv");
    // The split is at the last dot: "movie.part1.jqv" gives "movie.part1" and ".jqv", and the
    // extension keeps its dot.
    EXPECT_EQ(narrow(find.GetTitle()), "movie.part1");
    EXPECT_EQ(narrow(find.GetExtension()), ".jqv");
    EXPECT_EQ(find.GetSize(), 1234u);
    EXPECT_FALSE(find.IsFolder());
    EXPECT_EQ(find.FindNext(), 0);

    // Close has to drop the data of the last match: the size goes from 1234 to 0 and no attribute
    // is reported.
    find.Close();
    EXPECT_EQ(find.GetSize(), 0u);
    EXPECT_FALSE(find.HasAttributes(0xFFFF));
    EXPECT_EQ(find.FindNext(), 0);
}

TEST(ZBFileFind, FailuresAndPatternWithoutFolder)
{
    FindDir dir;
    CZBFileFind find;
    std::wstring none = dir.wide() + L"/*.none";
    EXPECT_EQ(find.FindFirst(none.c_str()), 0);
    std::wstring missing = dir.wide() + L"/absent/*";
    EXPECT_EQ(find.FindFirst(missing.c_str()), 0);
    EXPECT_EQ(errno, ENOENT);

    // The stars fill the pattern up to exactly 259 characters: a folder of 20 gives 259 - 20 - 1 =
    // 238 stars. They match like a single star, and the dot entries suffice for a hit, as no file
    // has been made yet.
    std::wstring longest = dir.wide() + L"/" + std::wstring(259 - dir.wide().size() - 1, L'*');
    ASSERT_EQ(longest.size(), 259u);
    EXPECT_EQ(find.FindFirst(longest.c_str()), 1);
    std::wstring tooLong = longest + L"*";
    EXPECT_EQ(find.FindFirst(tooLong.c_str()), 0);

    // A pattern without a folder searches the working folder; no full path then.
    std::string cwd = fs::current_path().string();
    // The working folder belongs to the whole process. The checks up to the return to cwd are
    // EXPECTs, which don't leave the test early.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    dir.touch("here.txt", 2);
    EXPECT_EQ(find.FindFirst(L"here.*"), 1);
    EXPECT_EQ(narrow(find.GetName()), "here.txt");
    // Without a folder in the pattern the full path is null, while the folder is an empty text and
    // not null.
    EXPECT_EQ(find.GetFullPath(), nullptr);
    EXPECT_EQ(narrow(find.GetFolder()), "");
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}
