// Component creators: registered creators, shared instances, and creators
// loaded from component libraries in the program folder.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <thread>

#include "ComponentTestSupport.h"
#include "Infra3/Error.h"
#include "platform/Platform.h"

using namespace ComponentTest;
namespace fs = std::filesystem;

namespace {

// Counts the objects made by createOne and createTwo over the whole test program. Tests in one
// process share it, so a test has to read it first and compare with that value, not with zero.
std::atomic<int> g_created{0};

// Gives its object the value 1, while createTwo gives 2, so valueOf can tell which creator ran.
// The server argument is ignored: when the shared-instance test gets different objects for
// different servers, the lookup made the difference, not the creator.
IUnknown* createOne(const ServerInfo*)
{
    ++g_created;
    return new CTestThing(1);
}

IUnknown* createTwo(const ServerInfo*)
{
    ++g_created;
    return new CTestThing(2);
}

// Covers the case where a name is registered but its creator yields no object. It leaves g_created
// alone.
IUnknown* createNothing(const ServerInfo*)
{
    return nullptr;
}

// The object must be non-null and implement ITestThing, because the cast result is used without a
// check.
int valueOf(IUnknown* object)
{
    return dynamic_cast<ITestThing*>(object)->value();
}

// Starts from a zeroed struct, so pszField5 and byField7 stay null and zero unless the test sets
// them. The text pointers are stored as given, so the texts must live as long as the returned
// ServerInfo.
ServerInfo serverOf(const char* field1, int field2, const char* user, const char* field4,
                    uint8_t field6)
{
    ServerInfo info = {};
    info.pszField1 = field1;
    info.nField2 = field2;
    info.pszUserName = user;
    info.pszField4 = field4;
    info.byField6 = field6;
    return info;
}

} // namespace

TEST(CreatorTest, NamedComponentIsMadeByItsCreatorAndDestroyedAtZero)
{
    // The live count is static and shared between tests, so the checks use the difference from
    // this value.
    const int before = CTestThing::alive();
    ASSERT_TRUE(registerComponentCreator("CreatorNamed", &createOne));
    IUnknown* first = createNamedComponent("CreatorNamed", nullptr);
    IUnknown* second = createNamedComponent("CreatorNamed", nullptr);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second); // not shared
    EXPECT_EQ(1, valueOf(first));
    EXPECT_EQ(before + 2, CTestThing::alive());
    EXPECT_EQ(0, releaseObject(first));
    EXPECT_EQ(0, releaseObject(second));
    EXPECT_EQ(before, CTestThing::alive());

    // A null from the creator must come through as null on both the plain and the shared path.
    ASSERT_TRUE(registerComponentCreator("CreatorGivesNothing", &createNothing));
    EXPECT_EQ(nullptr, createNamedComponent("CreatorGivesNothing", nullptr));
    EXPECT_EQ(nullptr, getSharedComponent("CreatorGivesNothing", nullptr));
}

TEST(CreatorTest, SecondRegistrationWarnsOnceAndReplacesTheCreator)
{
    static int run = 0; // a fresh name on each repetition of the test
    // Nothing here undoes a registration, so under a fixed name a repeated run would get the
    // warning on its first registration and fail the check for silence. The first run uses
    // CreatorTwice1, the second CreatorTwice2.
    const std::string name = "CreatorTwice" + std::to_string(++run);
    CPrintRecorder prints;
    ASSERT_TRUE(registerComponentCreator(name.c_str(), &createOne));
    EXPECT_EQ(std::string::npos, prints.all().find("already exist"));
    ASSERT_TRUE(registerComponentCreator(name.c_str(), &createTwo));
    const std::string text = prints.all();
    const std::string warning =
        "registerComponentCreator creator for '" + name + "' already exist!\n";
    const size_t at = text.find(warning);
    ASSERT_NE(std::string::npos, at) << text;
    // Searching from at + 1 steps past the match just found, so a hit here would be a second
    // warning.
    EXPECT_EQ(std::string::npos, text.find(warning, at + 1));

    IUnknown* object = createNamedComponent(name.c_str(), nullptr);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(2, valueOf(object));
    releaseObject(object);
}

TEST(CreatorTest, SharedInstancesMatchByServerFields)
{
    ASSERT_TRUE(registerComponentCreator("CreatorShared", &createOne));
    const int before = CTestThing::alive();
    std::string host = "host-a"; // equal texts at other addresses still match
    const ServerInfo a = serverOf("host-a", 80, "user", "secret", 1);
    ServerInfo sameFields = serverOf(host.c_str(), 80, "user", "secret", 1);
    // These two fields are set in sameFields but not in a. Getting the same instance for both
    // shows that they take no part in the match, and neither do the addresses of the texts.
    sameFields.pszField5 = "not compared";
    sameFields.byField7 = 9;

    IUnknown* local1 = getSharedComponent("CreatorShared", nullptr);
    IUnknown* local2 = getSharedComponent("CreatorShared", nullptr);
    ASSERT_NE(nullptr, local1);
    EXPECT_EQ(local1, local2);
    // A lookup that finds an existing instance adds a reference for its caller, so two lookups
    // leave a count of 2.
    EXPECT_EQ(2, getRefCount(local1));

    IUnknown* server1 = getSharedComponent("CreatorShared", &a);
    IUnknown* server2 = getSharedComponent("CreatorShared", &sameFields);
    ASSERT_NE(nullptr, server1);
    EXPECT_NE(local1, server1);
    EXPECT_EQ(server1, server2);
    EXPECT_EQ(2, getRefCount(server1));

    // Each compared field makes a different instance; a null text equals "".
    struct Case {
        const char* name;
        ServerInfo info;
        bool same;
    } const cases[] = {
        {"field 1", serverOf("host-b", 80, "user", "secret", 1), false},
        {"field 2", serverOf("host-a", 81, "user", "secret", 1), false},
        {"field 3", serverOf("host-a", 80, "other", "secret", 1), false},
        {"field 4", serverOf("host-a", 80, "user", "other", 1), false},
        {"field 6", serverOf("host-a", 80, "user", "secret", 2), false},
    };
    // The rows differ from a in one field; the second, for example, asks for 81 instead of 80.
    // Releasing the object inside the loop destroys it before the next row, so the live count can
    // balance at the end.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IUnknown* other = getSharedComponent("CreatorShared", &c.info);
        ASSERT_NE(nullptr, other);
        EXPECT_EQ(c.same, other == server1);
        releaseObject(other);
    }
    const ServerInfo nullTexts = serverOf(nullptr, 0, nullptr, nullptr, 0);
    const ServerInfo emptyTexts = serverOf("", 0, "", "", 0);
    IUnknown* empty1 = getSharedComponent("CreatorShared", &nullTexts);
    IUnknown* empty2 = getSharedComponent("CreatorShared", &emptyTexts);
    EXPECT_EQ(empty1, empty2);
    EXPECT_NE(local1, empty1); // a server of empty fields is still a server
    releaseObject(empty1);
    releaseObject(empty2);

    // The two lookups of local and the two of server took one reference apiece, so both instances
    // need two releases. Together with five from the rows and one for the empty server, eight
    // objects were made and must be gone.
    releaseObject(local1);
    releaseObject(local2);
    releaseObject(server1);
    releaseObject(server2);
    EXPECT_EQ(before, CTestThing::alive());
}

TEST(CreatorTest, ReleasedSharedInstanceIsMadeAgain)
{
    ASSERT_TRUE(registerComponentCreator("CreatorRenew", &createOne));
    // The test counts creations instead of comparing pointers, because the allocator may put the
    // second object at the address of the first.
    const int made = g_created;
    IUnknown* first = getSharedComponent("CreatorRenew", nullptr);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(made + 1, g_created);
    EXPECT_EQ(0, releaseObject(first));
    IUnknown* second = getSharedComponent("CreatorRenew", nullptr);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(made + 2, g_created);
    // The new instance starts with one reference and inherits nothing from the destroyed one.
    EXPECT_EQ(1, getRefCount(second));
    EXPECT_EQ(0, releaseObject(second));
}

TEST(CreatorTest, SharedInstanceOnItsWayOutIsNotHandedOut)
{
    // The last release of a shared instance races with a lookup of the same
    // name: the lookup gets a live instance (the old one or a new one).
    ASSERT_TRUE(registerComponentCreator("CreatorRace", &createOne));
    const int before = CTestThing::alive();
    // The outcome depends on thread timing, so many rounds are needed to meet both orders.
    for (int i = 0; i < 500; ++i) {
        IUnknown* first = getSharedComponent("CreatorRace", nullptr);
        ASSERT_NE(nullptr, first);
        std::thread releaser([first] { releaseObject(first); });
        IUnknown* second = getSharedComponent("CreatorRace", nullptr);
        ASSERT_NE(nullptr, second);
        // If the lookup came first, second is the old object and its count is 2 or already 1. If
        // the release came first, second is a new object with count 1.
        EXPECT_GE(getRefCount(second), 1);
        // The join must come before the release below. Otherwise the other thread could still hold
        // its reference and the result could be 1 instead of 0.
        releaser.join();
        EXPECT_EQ(0, releaseObject(second));
    }
    EXPECT_EQ(before, CTestThing::alive());
}

TEST(CreatorTest, UnknownNameWithoutLibraryGivesNullQuietly)
{
    CPrintRecorder prints;
    // A marker value: if either lookup stored an error of its own, the check below would no longer
    // read 777.
    Kavro::Infra::setLastError(777);
    EXPECT_EQ(nullptr, createNamedComponent("CreatorNoSuchLibrary", nullptr));
    EXPECT_EQ(nullptr, getSharedComponent("CreatorNoSuchLibrary", nullptr));
    EXPECT_EQ(777, Kavro::Infra::getLastError());
    EXPECT_EQ("", prints.all());
}

// Libraries: the test build puts libKavroTestPlugin.so beside the test program.
class DynamicCreatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = Kavro::Platform::programFolder();
        m_plugin = m_folder / "libKavroTestPlugin.so";
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests do not run
        // without their library.
        ASSERT_TRUE(fs::exists(m_plugin)) << "the test library was not built: " << m_plugin;
    }

    void TearDown() override
    {
        // TearDown also runs after a failed assertion, so remembered copies do not stay behind.
        // The error_code overload keeps a failed removal from throwing.
        for (const fs::path& path : m_made) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    }

    // A copy of the test library (the library stays loaded once it was).
    void copyPlugin(const fs::path& to)
    {
        fs::create_directories(to.parent_path());
        // Overwriting matters when an interrupted run left its copy behind; without the option
        // copy_file would report an error.
        fs::copy_file(m_plugin, to, fs::copy_options::overwrite_existing);
    }

    // Takes a file or a whole folder, since TearDown removes either one. A copy that is not
    // remembered stays on disk.
    void remember(const fs::path& path) { m_made.push_back(path); }

    fs::path m_folder;
    fs::path m_plugin;
    std::vector<fs::path> m_made;
};

TEST_F(DynamicCreatorTest, LibraryInTheProgramFolderIsLoaded)
{
    // The name leads to the file libKavroTestPlugin.so and to its exported procedure
    // createKavroTestPluginObject.
    IUnknown* object = createNamedComponent("KavroTestPlugin", nullptr);
    ASSERT_NE(nullptr, object);
    EXPECT_STREQ("PluginThing", object->getVersion().szName);
    EXPECT_EQ(1, getRefCount(object));
    IUnknown* shared = getSharedComponent("KavroTestPlugin", nullptr);
    ASSERT_NE(nullptr, shared);
    // This lookup takes a reference too, although its pointer is not kept. The count is then 2,
    // which is why shared is released twice below, giving 1 and then 0.
    EXPECT_EQ(shared, getSharedComponent("KavroTestPlugin", nullptr));
    EXPECT_EQ(0, releaseObject(object));
    EXPECT_EQ(1, releaseObject(shared));
    EXPECT_EQ(0, releaseObject(shared));
}

TEST_F(DynamicCreatorTest, LibrariesOutsideTheProgramFolderAreNotLoaded)
{
    // Copies that would load (and then miss their procedure, which prints) if
    // the name were allowed to leave the program folder.
    const fs::path sub = m_folder / "libsub";
    // The file sits where "lib" + "sub/KavroOutside" + ".so" would point, so a slash taken over
    // into the path would find it.
    copyPlugin(sub / "KavroOutside.so");
    remember(sub);
    // The process id keeps test programs running at the same time from sharing a folder.
    const fs::path tmp =
        fs::temp_directory_path() / ("kavro-component-" + std::to_string(getpid()));
    copyPlugin(tmp / "libKavroOutside.so");
    remember(tmp);

    const std::string viaTmp = "/../../../../../../../../.." + tmp.string() + "/KavroOutside";
    const char* const names[] = {
        "KavroOutside", "sub/KavroOutside",    "sub\\KavroOutside", viaTmp.c_str(),
        "..",           "x/../KavroTestPlugin"};
    CPrintRecorder prints;
    Kavro::Infra::setLastError(4321);
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nullptr, createNamedComponent(name, nullptr));
    }
    // A refused name must neither replace the stored error nor print.
    EXPECT_EQ(4321, Kavro::Infra::getLastError());
    EXPECT_EQ("", prints.all());
}

TEST_F(DynamicCreatorTest, MissingProcedurePrintsItsName)
{
    // The copy still exports its procedures under their old names, and none is called
    // createKavroNoProcObject. Loading therefore succeeds and the procedure lookup fails.
    const fs::path copy = m_folder / "libKavroNoProc.so";
    copyPlugin(copy);
    remember(copy);
    CPrintRecorder prints;
    EXPECT_EQ(nullptr, createNamedComponent("KavroNoProc", nullptr));
    EXPECT_NE(std::string::npos,
              prints.all().find("getDynamicCreator get proc 'createKavroNoProcObject' failed!\n"))
        << prints.all();
}

TEST_F(DynamicCreatorTest, LongNamesAreCutTo31Characters)
{
    // "lib" + name + ".so" and "create" + name + "Object", each cut to 31.
    const char* name = "KavroLongName_0123456789abcdef";
    // The name has 30 characters. "lib" takes 3, so 28 of them fit into 31 and the file name ends
    // in "abcd" without ".so". "create" takes 6, so 25 fit and the procedure is
    // createKavroLongName_0123456789a, which the test library exports.
    const fs::path copy = m_folder / "libKavroLongName_0123456789abcd";
    copyPlugin(copy);
    remember(copy);
    IUnknown* object = createNamedComponent(name, nullptr);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(0, releaseObject(object));
}
