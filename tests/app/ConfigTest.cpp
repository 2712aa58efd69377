// The configuration store: defaults, the file it writes, tolerant reading and
// the range kept for the number of conversions at once.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/ConfigPersistent.h"
#include "app/ConfigRegistry.h"
#include "common/TempDir.h"

namespace {

// Runs each test in a fresh current directory, where config.xml lives.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
        m_oldDir = cwd;
        ASSERT_FALSE(m_dir.path().empty());
        ASSERT_EQ(0, chdir(m_dir.path().c_str()));
    }
    void TearDown() override { ASSERT_EQ(0, chdir(m_oldDir.c_str())); }

    static void WriteConfig(const std::string& text)
    {
        std::ofstream out("config.xml", std::ios::binary);
        out << text;
    }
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
        registry.SetPersistent(new CConfigXMLPersistImp(""));
        registry.LoadConfig();
    }

    KavroTest::TempDir m_dir;
    std::string m_oldDir;
};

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
        CConfigRegistry registry;
        Load(registry);
        registry.m_nMaxAllowedTask = 4;
        registry.m_strGeneralDirectory = L"/home/\u7528\u6237/Vid\u00e9o & out/";
        registry.SaveConfig();
    }
    EXPECT_EQ(Expected("4", "/home/\xE7\x94\xA8\xE6\x88\xB7/Vid\xC3\xA9o &amp; out/"),
              ReadConfig());
    CConfigRegistry again;
    Load(again);
    EXPECT_EQ(4, again.m_nMaxAllowedTask);
    EXPECT_EQ(L"/home/\u7528\u6237/Vid\u00e9o & out/", again.m_strGeneralDirectory);
}

TEST_F(ConfigTest, PartialAndDamagedFilesLoadWhatTheyHold)
{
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
        CConfigRegistry registry;
        Load(registry);
        EXPECT_EQ(c.maxTask, registry.m_nMaxAllowedTask) << c.file;
        EXPECT_EQ(c.directory, registry.m_strGeneralDirectory) << c.file;
    }
}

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
    registry.m_nMaxAllowedTask = 0;
    registry.SaveConfig();
    // The item keeps its own range, so the file is the usual one.
    EXPECT_EQ(Expected("1", ""), ReadConfig());
}

TEST_F(ConfigTest, LoadingTwiceRegistersEachSettingOnce)
{
    CConfigRegistry registry;
    Load(registry);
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
    EXPECT_TRUE(persist.GetBool(L"S", L"B1", false, 0));
    EXPECT_FALSE(persist.GetBool(L"S", L"B2", true, 0));
    EXPECT_TRUE(persist.GetBool(L"S", L"B3", true, 0));
    EXPECT_DOUBLE_EQ(2.5, persist.GetDouble(L"S", L"D", 0.0, 0));
    EXPECT_EQ(-7, persist.GetLong(L"S", L"I", 0, 0));
    EXPECT_EQ(L"fallback", persist.GetString(L"S", L"Missing", L"fallback"));
    persist.LoadText("<Setting><S><I value=\"5\"/></S></Setting>");
    EXPECT_EQ(5, persist.GetInt(L"S", L"I", 0, 0));

    // Registered bool, double and ranged int items load and save in their own forms.
    CConfigRegistry registry;
    registry.SetPersistent(new CConfigXMLPersistImp(""));
    bool flag = false;
    double ratio = 0.0;
    int ranged = 0;
    registry.RegisterBool(L"S", L"B1", &flag, false, false);
    registry.RegisterDouble(L"S", L"D", &ratio, 1.5, false);
    registry.RegisterInt(L"S", L"R", &ranged, 1, 10, 1, 50, 0, false);
    registry.LoadConfig();
    EXPECT_TRUE(flag);
    EXPECT_DOUBLE_EQ(2.5, ratio);
    EXPECT_EQ(500, ranged); // held within 1 x 10 and 50 x 10
    registry.SaveConfig();
    std::string saved = ReadConfig();
    EXPECT_EQ(
        0u,
        saved.find("<Setting>\n    <S>\n"
                   "        <B1 value=\"1\" Default=\"0\" Min=\"0\" Max=\"1\" />\n"
                   "        <D value=\"2.5\" Default=\"1.5\" />\n"
                   "        <R value=\"500\" Default=\"1\" Min=\"1\" Max=\"50\" Scale=\"10\" />\n"
                   "    </S>\n    <UIConfig>\n"))
        << saved;
}
