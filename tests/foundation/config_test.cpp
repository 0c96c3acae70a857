// The focus of this file is the configuration object: where the suite directory
// comes from (environment, settings store, our own folder), the directories
// made from it, the environ list, and the directory placeholders.
#include "CConfig.h"
#include "CCpuInfo.h"
#include "RegistryKey.h"
#include "SystemInfo.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

// The tests set this key under the machine root: its Path value names the suite directory and its
// RebolPath value the Rebol folder.
const char* SUITE_KEY = "Software\\Wow6432Node\\QBL\\ZARN QX";
// This key is set under the user root, where the Home value gives the Rebol folder when the
// machine's settings do not supply it.
const char* REBOL_KEY = "Software\\Rebol\\View";

// A fresh suite tree in the temp folder, with ZARNDIR and the settings store
// cleared for the test and put back afterwards.
class ConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The value is copied before unsetenv, since the pointer from getenv need not stay valid
        // once the environment changes. The flag keeps an unset variable apart from an empty one,
        // so that TearDown restores exactly what was there.
        const char* old = std::getenv("ZARNDIR");
        m_hadZarnDir = old != nullptr;
        if (old)
            m_oldZarnDir = old;
        ::unsetenv("ZARNDIR");
        // The overrides are shared by the whole process, so values left by an earlier test would
        // otherwise be read by the next CConfig.
        RegistryKey::ClearOverrides();
        m_root = m_dir.Path();
    }

    void TearDown() override
    {
        // A test may have pointed g_Config at a CConfig local to its body. That object is gone by
        // now, so the pointer must not outlive the test.
        g_Config = nullptr;
        RegistryKey::ClearOverrides();
        if (m_hadZarnDir)
            ::setenv("ZARNDIR", m_oldZarnDir.c_str(), 1);
        else
            ::unsetenv("ZARNDIR");
    }

    static void Touch(const fs::path& p) { TempDir::WriteFile(p.string(), "x"); }

    // The suite directory expected when neither the environment nor the settings name one. It ends
    // in a slash because CConfig stores the directory that way.
    static std::string ExeFolder()
    {
        std::string exe;
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and so cannot
        // stand in a function that returns a string.
        EXPECT_TRUE(SystemInfo::ExecutablePath(exe));
        return fs::path(exe).parent_path().string() + "/";
    }

    TempDir m_dir;
    fs::path m_root;
    bool m_hadZarnDir = false;
    std::string m_oldZarnDir;
};

} // namespace

TEST_F(ConfigTest, DefaultsWithSuiteFromEnvironment)
{
    ::setenv("ZARNDIR", m_root.c_str(), 1);
    CConfig cfg;

    // ZARNDIR was set without a final slash; the configuration adds it, and the directories below
    // are joined to it with no separator of their own.
    std::string suite = m_root.string() + "/";
    EXPECT_STREQ(suite.c_str(), cfg.m_strZarnDir.Str());
    EXPECT_STREQ((suite + "Data/Databases").c_str(), cfg.m_strDbDir.Str());
    EXPECT_STREQ((suite + "Data/ZarnRX").c_str(), cfg.m_strHomeDir.Str());
    EXPECT_STREQ((suite + "Data/Logs").c_str(), cfg.m_strLogDir.Str());
    EXPECT_STREQ((suite + "Data/ZarnRX/out").c_str(), cfg.m_strOutDir.Str());
    EXPECT_STREQ("/", cfg.m_strWinDir.Str());
    EXPECT_TRUE(cfg.m_strRebolDir.IsEmpty());
    EXPECT_TRUE(cfg.m_strAmmpProgram.IsEmpty());   // no build in the tree

    std::string host;
    ASSERT_TRUE(SystemInfo::HostName(host));
    EXPECT_STREQ(host.c_str(), cfg.m_strServerName.Str());

    // No built-in password: the administration resources stay closed until one is set.
    EXPECT_FALSE(cfg.m_strAdminUser.IsEmpty());
    EXPECT_TRUE(cfg.m_strAdminPassword.IsEmpty());

    // The list object exists even when it has no entries, so code that walks it meets a null head,
    // not a null list.
    ASSERT_NE(nullptr, cfg.m_pEnvironList);
    EXPECT_EQ(0, cfg.m_pEnvironList->GetCount());
    EXPECT_EQ(nullptr, cfg.m_pEnvironList->GetHead());

    EXPECT_FLOAT_EQ(50.0f, cfg.m_fMaxDotDensity);
    // Each row carries a name because one EXPECT_EQ serves the whole table, and without the name a
    // failure would not tell which setting differs.
    const struct { const char* name; int actual; int expected; } numbers[] = {
        {"gallery enabled", cfg.m_nGalleryEnabled, 1},
        {"picture height", cfg.m_nPictureHeight, 600},
        {"picture width", cfg.m_nPictureWidth, 800},
        {"gallery columns", cfg.m_nGalleryColumns, 5},
        {"thumb height", cfg.m_nThumbHeight, 96},
        {"thumb width", cfg.m_nThumbWidth, 128},
        {"max connections", cfg.m_nMaxConnections, 100},
        {"max post", cfg.m_nMaxPostSize, 262144},
        {"port", cfg.m_nPort, 80},
        {"index enabled", cfg.m_nIndexEnabled, 1},
        {"moledit enabled", cfg.m_nMolEditEnabled, 1},
        {"moledit max post", cfg.m_nMolEditMaxPostSize, 262144},
        {"probuilder enabled", cfg.m_nProBuilderEnabled, 1},
        {"propka enabled", cfg.m_nPropKaEnabled, 1},
        {"probuilder max post", cfg.m_nProBuilderMaxPostSize, 262144},
        {"propka max post", cfg.m_nPropKaMaxPostSize, 262144},
        {"zarn enabled", cfg.m_nZarnEnabled, 1},
        {"zarn max post", cfg.m_nZarnMaxPostSize, 262144},
        {"virtuallogp enabled", cfg.m_nVirtualLogPEnabled, 1},
        {"virtuallogp max post", cfg.m_nVirtualLogPMaxPostSize, 262144},
        {"cache expire", cfg.m_nCacheExpire, 18000},
        {"cgi timeout", cfg.m_nCgiTimeout, 10},
        {"log max age", cfg.m_nLogMaxAge, 604800},
        {"log flush", cfg.m_nLogFlush, 300},
        {"out clean", cfg.m_nOutClean, 3600},
        {"moledit timeout", cfg.m_nMolEditTimeout, 10000},
        {"propka timeout", cfg.m_nPropKaTimeout, 10000},
        {"zarn timeout", cfg.m_nZarnTimeout, 10000},
    };
    for (const auto& n : numbers)
        EXPECT_EQ(n.expected, n.actual) << n.name;
    EXPECT_EQ(256LL * 1024 * 1024, cfg.m_OutMaxSize);
}

TEST_F(ConfigTest, EnvironmentWinsAndRebolComesFromTheUserSettingsOnly)
{
    ::setenv("ZARNDIR", (m_root.string() + "/").c_str(), 1);   // separator not doubled
    // Each source gets a different value, so the result shows which one was used.
    RegistryKey::SetOverrideText(RegistryRoot::Machine, SUITE_KEY, "Path", "/elsewhere");
    RegistryKey::SetOverrideText(RegistryRoot::Machine, SUITE_KEY, "RebolPath", "/machine/rebol");
    RegistryKey::SetOverrideText(RegistryRoot::User, REBOL_KEY, "Home", "/user/rebol");

    CConfig cfg;
    EXPECT_STREQ((m_root.string() + "/").c_str(), cfg.m_strZarnDir.Str());
    EXPECT_STREQ((m_root.string() + "/Data/ZarnRX").c_str(), cfg.m_strHomeDir.Str());
    // The machine's RebolPath is skipped although it is set: it counts only when the suite
    // directory also comes from those settings. With the suite named by ZARNDIR, the user's Home
    // value is taken.
    EXPECT_STREQ("/user/rebol", cfg.m_strRebolDir.Str());
}

// ZARNDIR unset, empty or set, with and without the suite's settings: an
// empty ZARNDIR counts as unset (never as the root), so the settings name the
// suite, else the program's folder does; the source goes with it.
TEST_F(ConfigTest, EmptyEnvironmentValueCountsAsUnset)
{
    using Source = CConfig::SuiteSource;
    const std::string folder = ExeFolder();
    const std::string suite = m_root.string() + "/";
    struct Case
    {
        const char* zarnDir;   // null: unset
        bool settings;         // the machine's settings name "/elsewhere" with a Rebol folder
        bool fromEnvironment;
        std::string expected;
        Source source;
        // Empty when the suite does not come from the settings, because no user Home value is set
        // in these cases. The last row has a machine RebolPath and still expects nothing, since
        // ZARNDIR names the suite there.
        const char* rebol;
    } cases[] = {
        {nullptr, false, false, folder, Source::ProgramFolder, ""},
        {nullptr, true, false, "/elsewhere/", Source::Settings, "/machine/rebol"},
        {"", false, false, folder, Source::ProgramFolder, ""},
        {"", true, false, "/elsewhere/", Source::Settings, "/machine/rebol"},
        {suite.c_str(), true, true, suite, Source::Environment, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("ZARNDIR ") + (c.zarnDir ? "\"" + std::string(c.zarnDir) + "\"" : "unset") +
                     (c.settings ? ", with settings" : ", without settings"));
        if (c.zarnDir)
            ::setenv("ZARNDIR", c.zarnDir, 1);
        else
            ::unsetenv("ZARNDIR");
        // Without this, the settings stored by one row would still be there for the next row that
        // expects none.
        RegistryKey::ClearOverrides();
        if (c.settings)
        {
            RegistryKey::SetOverrideText(RegistryRoot::Machine, SUITE_KEY, "Path", "/elsewhere");
            RegistryKey::SetOverrideText(RegistryRoot::Machine, SUITE_KEY, "RebolPath", "/machine/rebol");
        }
        std::string fromEnvironment = "stale";
        EXPECT_EQ(CConfig::SuiteDirectoryFromEnvironment(fromEnvironment), c.fromEnvironment);
        // The constructor reads the environment and the settings, so the object has to be made
        // after both are in place for the row.
        CConfig cfg;
        EXPECT_EQ(std::string(cfg.m_strZarnDir.Str()), c.expected);
        EXPECT_EQ(std::string(cfg.m_strHomeDir.Str()), c.expected + "Data/ZarnRX");
        EXPECT_TRUE(cfg.m_ZarnDirSource == c.source);
        EXPECT_EQ(std::string(cfg.m_strRebolDir.Str()), c.rebol);
    }
}

TEST_F(ConfigTest, SuiteAndRebolFromTheMachineSettings)
{
    RegistryKey::SetOverrideText(RegistryRoot::Machine, SUITE_KEY, "Path", m_root.c_str());
    RegistryKey::SetOverrideText(RegistryRoot::Machine, SUITE_KEY, "RebolPath", "/machine/rebol");
    RegistryKey::SetOverrideText(RegistryRoot::User, REBOL_KEY, "Home", "/user/rebol");

    CConfig cfg;
    EXPECT_STREQ((m_root.string() + "/").c_str(), cfg.m_strZarnDir.Str());
    EXPECT_STREQ((m_root.string() + "/Data/Logs").c_str(), cfg.m_strLogDir.Str());
    // Both Rebol values are set here. Since the suite comes from the machine's settings, their
    // RebolPath goes before the user's Home.
    EXPECT_STREQ("/machine/rebol", cfg.m_strRebolDir.Str());
}

TEST_F(ConfigTest, MissingRebolPathFallsBackToTheUserSettings)
{
    RegistryKey::SetOverrideText(RegistryRoot::Machine, SUITE_KEY, "Path", m_root.c_str());
    RegistryKey::SetOverrideText(RegistryRoot::User, REBOL_KEY, "Home", "/user/rebol");
    // The suite still comes from the machine's settings, but with no RebolPath beside it the
    // user's Home value fills the gap.
    CConfig cfg;
    EXPECT_STREQ("/user/rebol", cfg.m_strRebolDir.Str());
}

TEST_F(ConfigTest, SettingsValuesThatAreNotPlainShortTextAreIgnored)
{
    const std::string folder = ExeFolder();
    std::string len258(258, 'a');   // with its NUL: 259 bytes, the longest taken
    // Overwriting the first character makes the path absolute and leaves the length at 258.
    len258[0] = '/';
    std::string len259(259, 'b');   // 260 bytes with the NUL: too long
    len259[0] = '/';
    const std::string noNul = "/no/terminator";

    struct Case
    {
        const char* what;
        RegistryType type;
        std::string data;    // stored as given, NUL included when it is there
        std::string suite;   // expected suite directory
    };
    // A value that is refused counts as missing, so those rows expect the program's folder. The
    // accepted ones end at their first NUL, or at the end of the data when there is none:
    // "/early", a NUL and "/late" give "/early/". The two long rows sit on either side of the
    // limit, with 258 + 1 = 259 bytes taken and 259 + 1 = 260 refused.
    const Case cases[] = {
        {"plain text", RegistryType::String, m_root.string() + std::string(1, '\0'), m_root.string() + "/"},
        {"text with an early NUL", RegistryType::String, std::string("/early\0/late", 12) + std::string(1, '\0'), "/early/"},
        {"text without NUL", RegistryType::String, noNul, noNul + "/"},
        {"259 bytes", RegistryType::String, len258 + std::string(1, '\0'), len258 + "/"},
        {"260 bytes", RegistryType::String, len259 + std::string(1, '\0'), folder},
        {"expandable text", RegistryType::ExpandString, m_root.string() + std::string(1, '\0'), folder},
        {"binary", RegistryType::Binary, m_root.string(), folder},
        {"empty text", RegistryType::String, std::string(1, '\0'), folder},
    };
    for (const Case& c : cases)
    {
        RegistryKey::ClearOverrides();
        // The raw form is used because it takes the type and the byte count as given; the rows
        // need types other than text, and data with an inner NUL or with none at the end.
        RegistryKey::SetOverride(RegistryRoot::Machine, SUITE_KEY, "Path", c.type, c.data.data(),
                                 static_cast<unsigned>(c.data.size()));
        CConfig cfg;
        EXPECT_STREQ(c.suite.c_str(), cfg.m_strZarnDir.Str()) << c.what;
    }
}

TEST_F(ConfigTest, NeitherEnvironmentNorSettingsUsesTheExecutablesFolder)
{
    // SetUp has already removed ZARNDIR and the settings, so the bare constructor is the whole
    // case.
    CConfig cfg;
    const std::string folder = ExeFolder();
    EXPECT_STREQ(folder.c_str(), cfg.m_strZarnDir.Str());
    EXPECT_STREQ((folder + "Data/ZarnRX/out").c_str(), cfg.m_strOutDir.Str());
    EXPECT_TRUE(cfg.m_strRebolDir.IsEmpty());
}

TEST_F(ConfigTest, EnvironListKeepsOrderAndPositions)
{
    EnvironList list;
    // Add appends an empty entry and returns it for the caller to fill in place.
    EnvironVar* a = list.Add();
    ASSERT_NE(nullptr, a);
    EXPECT_TRUE(a->m_strName.IsEmpty());
    EXPECT_TRUE(a->m_strValue.IsEmpty());
    a->m_strName = "FIRST";
    EnvironVar* b = list.Add();
    b->m_strName = "SECOND";
    b->m_strValue = "two";
    list.Add()->m_strName = "THIRD";

    EXPECT_EQ(3, list.GetCount());
    const char* names[] = {"FIRST", "SECOND", "THIRD"};
    int i = 0;
    for (const EnvironList::Node* n = list.GetHead(); n; n = n->next, ++i)
    {
        // Stops before names is read past its end if the list holds more nodes than expected.
        ASSERT_LT(i, 3);
        EXPECT_EQ(i, n->index);
        EXPECT_STREQ(names[i], n->item->m_strName.Str());
    }
    EXPECT_EQ(3, i);
    // The pointer returned for the second entry still names the same item after a third was added,
    // so adding does not move earlier entries.
    EXPECT_EQ(b, list.GetHead()->next->item);
}

TEST_F(ConfigTest, DirectoryExistsOnlyForDirectories)
{
    Touch(m_root / "file.txt");
    fs::create_directory(m_root / "sub");
    // Links are followed: this one counts as a directory because its target is one.
    fs::create_directory_symlink(m_root / "sub", m_root / "link");

    EXPECT_TRUE(DirectoryExists(m_root.c_str()));
    EXPECT_TRUE(DirectoryExists((m_root / "sub").c_str()));
    EXPECT_TRUE(DirectoryExists((m_root.string() + "/sub/").c_str()));
    EXPECT_TRUE(DirectoryExists((m_root / "link").c_str()));
    EXPECT_FALSE(DirectoryExists((m_root / "file.txt").c_str()));
    EXPECT_FALSE(DirectoryExists((m_root / "missing").c_str()));
    // Here a regular file stands where a folder is needed, so the lookup itself fails; that gives
    // false as well, not an error.
    EXPECT_FALSE(DirectoryExists((m_root / "file.txt" / "x").c_str()));
    EXPECT_FALSE(DirectoryExists(""));
    EXPECT_FALSE(DirectoryExists(nullptr));
}

TEST_F(ConfigTest, ExpandDirPlaceholdersOnePerCall)
{
    ::setenv("ZARNDIR", "/suite", 1);
    // The constructor stores "/suite/" with its final slash although no such folder exists. The
    // other directories are then set by hand without one, which is why "%ZARNDIR%bin" needs no
    // slash in the cases below and "%DBDIR%/gallery.db" does.
    CConfig cfg;
    cfg.m_strDbDir = "/db";
    cfg.m_strHomeDir = "/home/www";
    cfg.m_strLogDir = "/var/logs";
    cfg.m_strRebolDir.Empty();
    cfg.m_strWinDir = "/";
    // ExpandDirPlaceholders takes no configuration argument and reads the directories through this
    // pointer.
    g_Config = &cfg;

    struct Case
    {
        const char* in;
        bool replaced;
        const char* out;
    };
    // A call replaces at most one placeholder, the first found in a fixed order of names. In
    // "%LOGDIR%:%DBDIR%" the database directory is tried first, so the result is "%LOGDIR%:/db". A
    // repeated name loses only its first occurrence. Names must match in case and have both
    // percent signs; otherwise the text stays as it is and the result is false.
    const Case cases[] = {
        {"%DBDIR%/gallery.db", true, "/db/gallery.db"},
        {"%HOMEDIR%", true, "/home/www"},
        {"%LOGDIR%/znrx", true, "/var/logs/znrx"},
        {"%REBOLDIR%/rebol.exe", true, "/rebol.exe"},       // empty directory: removed
        {"%ZARNDIR%bin/tool.exe", true, "/suite/bin/tool.exe"},   // no separator added
        {"%WINDIR%tmp", true, "/tmp"},
        {"--dir=%HOMEDIR%/cgi --x", true, "--dir=/home/www/cgi --x"},
        {"%DBDIR%:%LOGDIR%", true, "/db:%LOGDIR%"},
        {"%LOGDIR%:%DBDIR%", true, "%LOGDIR%:/db"},          // fixed order, not position
        {"%HOMEDIR%%HOMEDIR%", true, "/home/www%HOMEDIR%"},
        {"%homedir%/x", false, "%homedir%/x"},
        {"%TMPDIR%/x", false, "%TMPDIR%/x"},
        {"%HOMEDIR/x", false, "%HOMEDIR/x"},
        {"plain/path", false, "plain/path"},
        {"", false, ""},
    };
    for (const Case& c : cases)
    {
        CStr value(c.in);
        EXPECT_EQ(c.replaced, ExpandDirPlaceholders(value)) << c.in;
        EXPECT_STREQ(c.out, value.Str()) << c.in;
    }

    // Each call takes the directories as they are at that moment.
    CStr value("%LOGDIR%/a;%DBDIR%/b");
    // The first call replaces %DBDIR% and leaves "%LOGDIR%/a;/db/b". The log directory changes
    // before the second call, which therefore writes "/new/logs". The third finds nothing left and
    // returns false.
    EXPECT_TRUE(ExpandDirPlaceholders(value));
    cfg.m_strLogDir = "/new/logs";
    EXPECT_TRUE(ExpandDirPlaceholders(value));
    EXPECT_STREQ("/new/logs/a;/db/b", value.Str());
    EXPECT_FALSE(ExpandDirPlaceholders(value));
}

TEST_F(ConfigTest, ExpandDirPlaceholdersWithoutConfiguration)
{
    g_Config = nullptr;
    CStr value("%HOMEDIR%/x");
    // With no configuration there is nothing to expand from: the call must not follow the null
    // pointer, and it leaves the text unchanged.
    EXPECT_FALSE(ExpandDirPlaceholders(value));
    EXPECT_STREQ("%HOMEDIR%/x", value.Str());
}

TEST_F(ConfigTest, AmmpProgramIsTheMostSpecificBuildPresent)
{
    ::setenv("ZARNDIR", m_root.c_str(), 1);
    const std::string suite = m_root.string() + "/";

    Touch(m_root / "Ammp64.exe");
    {
        // The program is looked up while the object is constructed, so the file has to exist
        // first. With no suffixed build present, the plain name is the one taken.
        CConfig cfg;
        EXPECT_STREQ((suite + "Ammp64.exe").c_str(), cfg.m_strAmmpProgram.Str());
    }

    // Every build this processor can run: the first suffix of the list wins.
    for (const char* const* s = g_CpuInfo.m_pSuffixes; *s; ++s)
        Touch(m_root / (std::string("Ammp64") + *s + ".exe"));
    // A build for a processor family this machine never lists is not taken.
    Touch(m_root / "Ammp64_zz.exe");
    // A second object is needed because the first made its choice before the suffixed builds
    // existed.
    CConfig cfg;
    // The suffixes are listed in order of preference, so entry 0 must win although every other
    // build, the plain one included, is present too. This relies on the list having at least one
    // entry.
    std::string expected = suite + "Ammp64" + g_CpuInfo.m_pSuffixes[0] + ".exe";
    EXPECT_STREQ(expected.c_str(), cfg.m_strAmmpProgram.Str());
}

TEST_F(ConfigTest, LongSuitePathStillFindsTheAmmpProgram)
{
    // Far past the 260-byte paths of old: no buffer may limit or overrun it.
    fs::path deep = m_root;
    // The length is spread over four names of 90 characters because common file systems limit a
    // single name to 255 bytes.
    for (int i = 0; i < 4; ++i)
        deep /= std::string(90, static_cast<char>('a' + i));
    fs::create_directories(deep);
    Touch(deep / "Ammp64.exe");
    ::setenv("ZARNDIR", deep.c_str(), 1);

    CConfig cfg;
    // The four names with their slashes alone make 4 * 91 = 364 characters, so the bound holds
    // however short the temporary folder's own path is. A path cut at an old limit would fail
    // here.
    EXPECT_GT(cfg.m_strZarnDir.GetLength(), 360);
    EXPECT_STREQ((deep.string() + "/Ammp64.exe").c_str(), cfg.m_strAmmpProgram.Str());
    EXPECT_STREQ((deep.string() + "/Data/ZarnRX/out").c_str(), cfg.m_strOutDir.Str());
}
