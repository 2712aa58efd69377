// The configuration store: defaults, the file it writes, tolerant reading and
// the range kept for the number of conversions at once.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QString>

#include "app/ConfigPersistent.h"
#include "app/ConfigRegistry.h"
#include "app/XmlGuard.h"
#include "common/TempDir.h"

namespace {

// Runs each test in a fresh current directory, which also holds the settings file.
class ConfigTest : public ::testing::Test {
protected:
    // Once the current directory is the temporary one, the plain name "config.xml" in WriteConfig
    // and ReadConfig and the full path given to SetConfigFilePath mean the same file.
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
        m_oldDir = cwd;
        ASSERT_FALSE(m_dir.path().empty());
        ASSERT_EQ(0, chdir(m_dir.path().c_str()));
        SetConfigFilePath(m_dir.file("config.xml"));
    }
    // Leaves the temporary directory before m_dir is destroyed, since members go only after
    // TearDown, and takes the test's path out of the process-wide setting.
    void TearDown() override
    {
        SetConfigFilePath("");
        ASSERT_EQ(0, chdir(m_oldDir.c_str()));
    }

    static void WriteConfig(const std::string& text)
    {
        std::ofstream out("config.xml", std::ios::binary);
        out << text;
    }
    // Gives an empty string when the file is missing, so a save that wrote nothing shows up as a
    // mismatch with Expected.
    static std::string ReadConfig()
    {
        std::ifstream in("config.xml", std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A registry loaded from the current config.xml, as start-up does it.
    static void Load(CConfigRegistry& registry)
    {
        // The file is read while the persister is constructed, as its load error can be asked for
        // straight afterwards. WriteConfig must therefore come before Load.
        registry.SetPersistent(new CConfigXMLPersistImp(""));
        registry.LoadConfig();
    }

    KavroTest::TempDir m_dir;
    std::string m_oldDir;
};

// The exact text of a saved file, spaces included. Both arguments go in as they are, so the caller
// must pass the folder already escaped for XML, with "&amp;" for "&".
std::string Expected(const std::string& value, const std::string& directory)
{
    return "<Setting>\n"
           "    <UIConfig>\n"
           "        <Max_Allowed_Task value=\"" +
           value +
           "\" Default=\"1\" Min=\"0\" Max=\"0\" Scale=\"0\" />\n"
           "        <General_Directory value=\"" +
           directory +
           "\" Default=\"\" />\n"
           "    </UIConfig>\n"
           "</Setting>\n";
}

} // namespace

// A missing file is an ordinary first start: the count is 1 and the folder empty, and a save then
// writes both keys although neither was changed.
TEST_F(ConfigTest, MissingFileGivesDefaultsAndSavingWritesBothKeys)
{
    CConfigRegistry registry;
    Load(registry);
    EXPECT_EQ(1, registry.m_nMaxAllowedTask);
    EXPECT_EQ(L"", registry.m_strGeneralDirectory);
    registry.SaveConfig();
    EXPECT_EQ(Expected("1", ""), ReadConfig());
}

TEST_F(ConfigTest, SavedFileRoundTripsANonAsciiFolder)
{
    {
        // This registry is gone before the second one loads, so the values checked at the end can
        // only have come from the file.
        CConfigRegistry registry;
        Load(registry);
        registry.m_nMaxAllowedTask = 4;
        registry.m_strGeneralDirectory = L"/home/\u7528\u6237/Vid\u00e9o & out/";
        registry.SaveConfig();
    }
    // Characters outside ASCII are written as plain UTF-8 bytes, not as numeric references; only
    // the ampersand is escaped.
    EXPECT_EQ(Expected("4", "/home/\xE7\x94\xA8\xE6\x88\xB7/Vid\xC3\xA9o &amp; out/"),
              ReadConfig());
    CConfigRegistry again;
    Load(again);
    EXPECT_EQ(4, again.m_nMaxAllowedTask);
    EXPECT_EQ(L"/home/\u7528\u6237/Vid\u00e9o & out/", again.m_strGeneralDirectory);
}

TEST_F(ConfigTest, PartialAndDamagedFilesLoadWhatTheyHold)
{
    // A Default in the file is not a value: Default="5" without a value still gives 1. Text that
    // is no number gives 1 as well, and so does a count in another section. The name of the root
    // element does not matter, and a declaration and a comment before it are skipped.
    struct Case {
        const char* file;
        int maxTask;
        const wchar_t* directory;
    } cases[] = {
        {"<Setting><UIConfig><Max_Allowed_Task value=\"3\"/></UIConfig></Setting>", 3, L""},
        {"<Setting><UIConfig><Max_Allowed_Task Default=\"5\"/><General_Directory "
         "value=\"/v\"/></UIConfig></Setting>",
         1, L"/v"},
        {"<Setting><UIConfig><Max_Allowed_Task value=\"many\"/></UIConfig></Setting>", 1, L""},
        {"<Setting><Other><Max_Allowed_Task value=\"3\"/></Other></Setting>", 1, L""},
        {"<?xml version=\"1.0\"?>\n<!-- kept by hand -->\n<Anything><UIConfig><Max_Allowed_Task "
         "value=\"2\"/>"
         "</UIConfig></Anything>",
         2, L""},
        {"<Setting><UIConfig><Max_Allowed_Task value=\"3\"", 1, L""},
        {"", 1, L""},
    };
    for (const Case& c : cases) {
        WriteConfig(c.file);
        // A new registry for each file, so that no value is carried over from the one before.
        CConfigRegistry registry;
        Load(registry);
        EXPECT_EQ(c.maxTask, registry.m_nMaxAllowedTask) << c.file;
        EXPECT_EQ(c.directory, registry.m_strGeneralDirectory) << c.file;
    }
}

// Saving writes the registered settings, not the elements that were read: LoginPsw and the whole
// Extra section disappear, while the two known values stay.
TEST_F(ConfigTest, UnknownKeysAreDroppedOnSave)
{
    WriteConfig("<Setting><UIConfig><Max_Allowed_Task value=\"2\"/><LoginPsw value=\"secret\"/>"
                "<General_Directory value=\"/data/out/\"/></UIConfig><Extra><Key "
                "value=\"1\"/></Extra></Setting>");
    CConfigRegistry registry;
    Load(registry);
    registry.SaveConfig();
    EXPECT_EQ(Expected("2", "/data/out/"), ReadConfig());
}

TEST_F(ConfigTest, ConversionsAtOnceAreKeptWithinOneToTen)
{
    // Values outside the range move to the nearer end rather than back to the default, which is
    // why 11 gives 10 and not 1. The Min and Max of "0" written in the file play no part in this.
    struct Case {
        const char* stored;
        int loaded;
    } cases[] = {{"0", 1}, {"-3", 1}, {"10", 10}, {"11", 10}, {"2147483647", 10}};
    for (const Case& c : cases) {
        WriteConfig(std::string("<Setting><UIConfig><Max_Allowed_Task value=\"") + c.stored +
                    "\"/></UIConfig></Setting>");
        CConfigRegistry registry;
        Load(registry);
        EXPECT_EQ(c.loaded, registry.m_nMaxAllowedTask) << c.stored;
    }
    CConfigRegistry registry;
    Load(registry);
    // Set directly on the field, past the check made on loading. Saving must apply the range too,
    // so 0 is written as 1.
    registry.m_nMaxAllowedTask = 0;
    registry.SaveConfig();
    // The item keeps its own range, so the file is the usual one.
    EXPECT_EQ(Expected("1", ""), ReadConfig());
}

TEST_F(ConfigTest, LoadingTwiceRegistersEachSettingOnce)
{
    CConfigRegistry registry;
    Load(registry);
    // The second load works on a registry that already has its items. Were they registered again,
    // the saved file would hold each element twice.
    Load(registry);
    registry.SaveConfig();
    EXPECT_EQ(Expected("1", ""), ReadConfig());
}

TEST_F(ConfigTest, TypedGettersAndOtherItemKinds)
{
    WriteConfig(
        "<Setting><S><B1 value=\"yes\"/><B2 value=\"0\"/><B3 value=\"maybe\"/><D value=\"2.5\"/>"
        "<I value=\"-7\"/><R value=\"700\"/></S></Setting>");
    CConfigXMLPersistImp persist("");
    // "yes" reads as true and "0" as false. "maybe" is neither, so B3 gives the caller's default,
    // which is true here to tell it from a plain false.
    EXPECT_TRUE(persist.GetBool(L"S", L"B1", false, 0));
    EXPECT_FALSE(persist.GetBool(L"S", L"B2", true, 0));
    EXPECT_TRUE(persist.GetBool(L"S", L"B3", true, 0));
    EXPECT_DOUBLE_EQ(2.5, persist.GetDouble(L"S", L"D", 0.0, 0));
    EXPECT_EQ(-7, persist.GetLong(L"S", L"I", 0, 0));
    EXPECT_EQ(L"fallback", persist.GetString(L"S", L"Missing", L"fallback"));
    // Replaces what was read from the file: the same key gave -7 before and gives 5 now. The file
    // on disk is not touched, so the registry below still finds the first text.
    persist.LoadText("<Setting><S><I value=\"5\"/></S></Setting>");
    EXPECT_EQ(5, persist.GetInt(L"S", L"I", 0, 0));

    // Registered bool, double and ranged int items load and save in their own forms.
    CConfigRegistry registry;
    registry.SetPersistent(new CConfigXMLPersistImp(""));
    bool flag = false;
    double ratio = 0.0;
    int ranged = 0;
    // The registry keeps the addresses: LoadConfig writes through them and SaveConfig reads the
    // items back, so the variables must live until the save is done.
    registry.RegisterBool(L"S", L"B1", &flag, false, false);
    registry.RegisterDouble(L"S", L"D", &ratio, 1.5, false);
    registry.RegisterInt(L"S", L"R", &ranged, 1, 10, 1, 50, 0, false);
    registry.LoadConfig();
    EXPECT_TRUE(flag);
    EXPECT_DOUBLE_EQ(2.5, ratio);
    EXPECT_EQ(500, ranged); // held within 1 x 10 and 50 x 10
    registry.SaveConfig();
    std::string saved = ReadConfig();
    // A position of 0 means that the file begins with this text. The rest is left open, because
    // LoadConfig also registers the program's own settings, which follow under UIConfig. The bool
    // read as "yes" is saved as "1".
    EXPECT_EQ(
        0u,
        saved.find("<Setting>\n    <S>\n"
                   "        <B1 value=\"1\" Default=\"0\" Min=\"0\" Max=\"1\" />\n"
                   "        <D value=\"2.5\" Default=\"1.5\" />\n"
                   "        <R value=\"500\" Default=\"1\" Min=\"1\" Max=\"50\" Scale=\"10\" />\n"
                   "    </S>\n    <UIConfig>\n"))
        << saved;
}

// --- where the settings live, and files the program refuses to read --------

TEST(ConfigPlace, ProgramFolderWhenWritableElseTheUsersConfigurationFolder)
{
    const char* szOldXdg = std::getenv("XDG_CONFIG_HOME");
    const char* szOldHome = std::getenv("HOME");
    // Copied at once, because a later setenv or unsetenv may make the pointers from getenv
    // invalid. Afterwards szOldXdg serves only to tell "unset" from "empty".
    std::string oldXdg = szOldXdg ? szOldXdg : "";
    std::string oldHome = szOldHome ? szOldHome : "";
    struct Case {
        const char* name;
        const char* xdg; // null: unset
        bool writable;
        const char* expected;
    };
    // A writable program folder wins even when XDG_CONFIG_HOME is set. Otherwise that variable
    // names the base folder, but only if it is an absolute path: unset or relative, it gives way
    // to .config under HOME.
    const Case cases[] = {
        {"writable program folder", "/cfg", true, "/opt/prog/config.xml"},
        {"installed, XDG_CONFIG_HOME set", "/cfg", false, "/cfg/Mervanto/config.xml"},
        {"installed, XDG_CONFIG_HOME unset", nullptr, false, "/home/u/.config/Mervanto/config.xml"},
        {"installed, relative XDG_CONFIG_HOME", "rel", false,
         "/home/u/.config/Mervanto/config.xml"},
    };
    setenv("HOME", "/home/u", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.xdg)
            setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(c.expected, ConfigFilePathFor("/opt/prog", c.writable));
    }
    if (szOldXdg)
        setenv("XDG_CONFIG_HOME", oldXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", oldHome.c_str(), 1);

    // With nothing set, the place does not follow the current folder.
    SetConfigFilePath("");
    // This test has no fixture, so it changes the current directory itself and must go back before
    // the temporary folder is removed at the end of the scope.
    KavroTest::TempDir elsewhere;
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(elsewhere.path().c_str()));
    std::string place = ConfigFilePath();
    EXPECT_EQ(0, chdir(cwd));
    EXPECT_NE(elsewhere.path() + "/config.xml", place);
    // A path starting with a slash stays the same whatever folder the program is started from.
    EXPECT_EQ('/', place[0]);
}

TEST_F(ConfigTest, SavingCreatesTheFolderOfTheSettingsFile)
{
    // Neither "xdg" nor "Mervanto" exists. The first load therefore gives the defaults, and the
    // save must create both levels before it can write the file.
    std::string place = m_dir.file("xdg/Mervanto/config.xml");
    SetConfigFilePath(place);
    CConfigRegistry registry;
    Load(registry);
    registry.m_nMaxAllowedTask = 4;
    registry.SaveConfig();
    CConfigRegistry again;
    Load(again);
    EXPECT_EQ(4, again.m_nMaxAllowedTask);
}

// Refusal differs from damage: a file nested too deeply gives up all its values, even whole ones,
// while a file merely cut short keeps what can still be read.
TEST_F(ConfigTest, DeeplyNestedOrBrokenSettingsAreRefusedAndTheDefaultsKept)
{
    std::string deep;
    // 200,000 tags of three characters, none of them closed. A parser that calls itself for each
    // level could run out of stack on this.
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    struct Case {
        const char* name;
        std::string text;
    };
    // In the second case Setting, UIConfig and twenty <b> make 22 levels; the run of x is text and
    // adds none. The count of 7 stands whole before the deep part, yet 1 must be loaded.
    const std::vector<Case> cases = {
        {"200,000 nested elements", deep},
        {"nested a little past the limit", "<Setting><UIConfig><Max_Allowed_Task value=\"7\"/>" +
                                               std::string(40, 'x') +
                                               [] {
                                                   std::string s;
                                                   for (int i = 0; i < 20; ++i)
                                                       s += "<b>";
                                                   return s;
                                               }() +
                                               "</UIConfig></Setting>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.text);
        // Kept in a plain pointer so that the load error can be read before the registry is given
        // the persister.
        auto* pPersist = new CConfigXMLPersistImp("");
        EXPECT_FALSE(pPersist->GetLoadError().empty());
        CConfigRegistry registry;
        registry.SetPersistent(pPersist);
        registry.LoadConfig();
        EXPECT_EQ(1, registry.m_nMaxAllowedTask);
        EXPECT_EQ(L"", registry.m_strGeneralDirectory);
    }
    // The same depth through LoadText.
    CConfigXMLPersistImp persist("");
    persist.LoadText(deep.c_str());
    // Nothing was taken from the refused text, so the caller's own default of 3 comes back.
    EXPECT_EQ(3, persist.GetInt(L"UIConfig", L"Max_Allowed_Task", 3, 0));
}

TEST(XmlGuard, NestingIsCountedPastCommentsQuotesAndSections)
{
    struct Case {
        const char* text;
        int depth;
    };
    // Only elements that are open at the same time add up: three <b> side by side in <a> give 2.
    // Tags inside comments, CDATA, a DOCTYPE or quotes do not count, and a quoted "/>" does not
    // close its element, so <a> in the third case is still open when <b> comes.
    const Case cases[] = {
        {"<a><b/><c><d></d></c></a>", 3},
        {"<?xml version=\"1.0\"?><!-- <x><y><z> --><a/>", 1},
        {"<a v=\"<b><c>\" w='/>'><b/></a>", 2},
        {"<a><![CDATA[<b><c><d>]]></a>", 1},
        {"<!DOCTYPE a [<!ELEMENT a ANY>]><a><b></b></a>", 2},
        {"<a><b></b><b></b><b></b></a>", 2},
        {"", 0},
    };
    // The limit of 100 is above every depth in the table, so the full count is returned.
    for (const Case& c : cases)
        EXPECT_EQ(c.depth, XmlNestingDepth(c.text, std::strlen(c.text), 100)) << c.text;
    // Counting stops once past the limit.
    std::string deep(300000, '<');
    // Writes "<a>" over positions 0, 3, 6 and so on. Each replacement is as long as what it
    // replaces, so the size stays 300,000 and holds 100,000 open elements.
    for (size_t i = 1; i < deep.size(); i += 3)
        deep.replace(i - 1, 3, "<a>");
    // One more than the limit is the answer for anything deeper, so callers can tell "too deep"
    // but not how deep.
    EXPECT_EQ(kMaxXmlDepth + 1, XmlNestingDepth(deep.data(), deep.size(), kMaxXmlDepth));
}

// A settings file that is not whole XML keeps every value it still holds
// whole; a value cut short keeps its default.
TEST_F(ConfigTest, DamagedFileKeepsTheValuesItStillHoldsWhole)
{
    const std::string whole = Expected("4", "/home/u/Videos/");
    // Cutting here leaves "/home/u" without its closing quote. That looks like a usable folder but
    // is not the one the user chose, so it must not be loaded.
    const size_t nInFolder = whole.find("/Videos/");
    struct Case {
        const char* name;
        std::string text;
        int maxTask;
        const wchar_t* directory;
    };
    // The closing quote decides. The count cut right after its 4 could have been 4 or 42, so it
    // falls back to 1. The folder in the second case has its quote and is kept, although its
    // element is never closed.
    const std::vector<Case> cases = {
        {"cut inside the folder", whole.substr(0, nInFolder), 4, L""},
        {"cut after the folder's value", whole.substr(0, whole.find(" />", nInFolder)), 4,
         L"/home/u/Videos/"},
        {"cut inside the count", whole.substr(0, whole.find("4\"") + 1), 1, L""},
        {"stray tag before the end", whole.substr(0, whole.find("</Setting>")) + "<oops", 4,
         L"/home/u/Videos/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.text);
        auto* pPersist = new CConfigXMLPersistImp("");
        // Damage is reported even where both values survive, as in the last case, because the
        // caller still has to put the file aside.
        EXPECT_TRUE(pPersist->IsDamaged());
        CConfigRegistry registry;
        registry.SetPersistent(pPersist);
        registry.LoadConfig();
        EXPECT_EQ(c.maxTask, registry.m_nMaxAllowedTask);
        EXPECT_EQ(c.directory, registry.m_strGeneralDirectory);
    }
}

// Start-up with a damaged file: the user's file goes aside (never over
// another), the window is told, and the close saves a new file in its place.
TEST_F(ConfigTest, DamagedFileIsKeptAsideAndTheWindowIsTold)
{
    // The first 120 characters end inside the tag name, at "<General_D". The count of 4 before it
    // is whole and the folder is lost.
    const std::string damaged = Expected("4", "/home/u/Videos/").substr(0, 120);
    WriteConfig(damaged);
    {
        // Takes the first name a damaged file would be given, which forces the numbered one, "-2".
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the load.
        std::ofstream("config.xml.unreadable") << "an earlier one";
    }
    CConfigRegistry registry;
    const std::wstring note = LoadSettingsAtStart(registry);
    EXPECT_NE(std::wstring::npos, note.find(L"could not be read"));
    EXPECT_NE(std::wstring::npos, note.find(L"config.xml.unreadable-2"));
    EXPECT_EQ(4, registry.m_nMaxAllowedTask);
    // The damaged file is moved, not copied: nothing is left under the old name until SaveConfig
    // writes there.
    EXPECT_NE(0, ::access("config.xml", F_OK));
    registry.SaveConfig();
    std::ifstream earlier("config.xml.unreadable");
    std::string earlierText((std::istreambuf_iterator<char>(earlier)), {});
    EXPECT_EQ("an earlier one", earlierText);
    std::ifstream kept("config.xml.unreadable-2");
    std::string keptText((std::istreambuf_iterator<char>(kept)), {});
    EXPECT_EQ(damaged, keptText);
    // The new file holds the count that was rescued, and an empty folder in place of the one cut
    // off.
    EXPECT_EQ(Expected("4", ""), ReadConfig());

    // A whole file says nothing and stays where it is.
    CConfigRegistry again;
    EXPECT_EQ(L"", LoadSettingsAtStart(again));
    EXPECT_EQ(0, ::access("config.xml", F_OK));
}

// A damaged file that cannot be put aside (every name beside it taken) is
// never written over: the close saves nothing, and the window says so.
TEST_F(ConfigTest, DamagedFileThatCannotBeKeptAsideIsNotSavedOver)
{
    const std::string damaged = Expected("4", "/home/u/Videos/").substr(0, 120);
    WriteConfig(damaged);
    // Takes 999 names: the plain one, then "-2" to "-999". The numbers start at 2 because the
    // plain name counts as the first.
    for (int i = 1; i < 1000; ++i)
        std::ofstream(i == 1 ? std::string("config.xml.unreadable")
                             : "config.xml.unreadable-" + std::to_string(i))
            << "taken";
    CConfigRegistry registry;
    const std::wstring note = LoadSettingsAtStart(registry);
    EXPECT_NE(std::wstring::npos, note.find(L"will not be saved"));
    // The rescued count is still used for this run, although it cannot be saved.
    EXPECT_EQ(4, registry.m_nMaxAllowedTask);
    registry.SaveConfig();
    // The same bytes as before the save: SaveConfig must do nothing here, as the damaged file is
    // the only copy the user has.
    EXPECT_EQ(damaged, ReadConfig());
}

// A folder name that is not UTF-8 is refused with a word to the window and
// the default folder used: never turned into another name.
TEST_F(ConfigTest, OutputFolderThatIsNotTextIsRefused)
{
    // A lone E9 is an accented e in Latin-1 but an incomplete sequence in UTF-8, and FF and FE
    // occur nowhere in UTF-8. The last case spells the same letter correctly as C3 A9 and must
    // load without a note.
    struct Case {
        const char* folder;
        const wchar_t* loaded;
        bool noted;
    } cases[] = {
        {"/media/stick/caf\xe9", L"", true},
        {"/media/stick/\xff\xfe", L"", true},
        {"/media/stick/caf\xc3\xa9", L"/media/stick/caf\u00e9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        WriteConfig(Expected("2", c.folder));
        CConfigRegistry registry;
        const std::wstring note = LoadSettingsAtStart(registry);
        EXPECT_EQ(c.loaded, registry.m_strGeneralDirectory);
        // Only the folder is refused; the count from the same file is loaded as usual.
        EXPECT_EQ(2, registry.m_nMaxAllowedTask);
        // Compares two truths, so the test also fails when a valid folder brings up the note.
        EXPECT_EQ(c.noted, note.find(L"output folder") != std::wstring::npos)
            << QString::fromStdWString(note).toStdString();
    }
}

// A settings file beside the program that the program may not write is the
// starting point; the settings are saved to the user's place.
TEST_F(ConfigTest, ReadOnlyFileBesideTheProgramIsReadAndSavedElsewhere)
{
    const std::string app = m_dir.file("prog");
    const std::string save = m_dir.file("xdg/Mervanto/config.xml");
    ASSERT_EQ(0, ::mkdir(app.c_str(), 0700));
    // With no file in either place the answer is the save path, the same as on a first start.
    EXPECT_EQ(save, ConfigReadPathFor(app, save)); // nothing beside it
    const std::string beside = app + "/config.xml";
    {
        std::ofstream(beside) << Expected("6", "/srv/videos/");
    }
    ASSERT_EQ(0, ::chmod(beside.c_str(), 0444));
    EXPECT_EQ(beside, ConfigReadPathFor(app, save));

    SetConfigFilePath(save);
    CConfigRegistry registry;
    // Reading and saving use different paths here: the persister is given the file to read, while
    // SaveConfig writes to the path set just above.
    registry.SetPersistent(new CConfigXMLPersistImp(ConfigReadPathFor(app, save).c_str()));
    registry.LoadConfig();
    EXPECT_EQ(6, registry.m_nMaxAllowedTask);
    EXPECT_EQ(L"/srv/videos/", registry.m_strGeneralDirectory);
    // Changed to a value that neither the file beside the program (6) nor the defaults (1) hold,
    // so a 3 read later can only come from the saved file.
    registry.m_nMaxAllowedTask = 3;
    registry.SaveConfig();
    // Once saved, the user's own file is the one read.
    EXPECT_EQ(save, ConfigReadPathFor(app, save));
    CConfigRegistry again;
    again.SetPersistent(new CConfigXMLPersistImp(ConfigReadPathFor(app, save).c_str()));
    again.LoadConfig();
    EXPECT_EQ(3, again.m_nMaxAllowedTask);
    // The starting file must keep its 6 and its folder; the save may not touch it.
    std::ifstream in(beside);
    std::string besideText((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(Expected("6", "/srv/videos/"), besideText);
}
