// The focus of this file is loading the configuration file: every element and
// attribute, the enabled and browse rules, skipped subtrees, every number read
// whole or refused, and the fatal messages (letter for letter) of invalid
// values and malformed XML.
#include "CConfig.h"
#include "CConfigFile.h"
#include "CHttpResource.h"
#include "CHttpServer.h"
#include "MimeTable.h"
#include "ParamName.h"
#include "ResourceList.h"
#include "ServiceTestSupport.h"
#include "TempDir.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using servicetest::Literal;

namespace
{

// A suite tree in a temporary folder with g_Config and g_Server built on it.
// "{T}" in a test's XML stands for the folder.
class ConfigFileTest : public ::testing::Test
{
protected:
    // Builds the state the loader works on: a folder tree, ZARNDIR pointing at it, then the two
    // global objects. The variable comes before CConfig because the default folders the tests
    // expect, such as Root() + "/Data/Databases", lie under this temporary folder. g_Server must
    // exist before a load too: LoadConfigFile is handed just the settings object, yet resources,
    // MIME types and default documents end up in g_Server.
    void SetUp() override
    {
        // The folders under Data are the ones the defaults point to. "other" and "www" are targets
        // for directory settings, so a changed setting can be told from its default.
        for (const char* dir : {"Data/ZarnRX", "Data/Logs", "Data/Databases", "other", "www"})
            fs::create_directories(m_Dir.Path() / dir);
        // Serves two ends: a program that filemap and vfile entries may name, and a path that
        // exists but is not a folder, for the "(not a folder)" refusals.
        TempDir::WriteFile(m_Dir / "tool.pl", "#!/bin/sh\n");
        m_pEnv = new servicetest::ScopedEnv("ZARNDIR", m_Dir.Path().string());
        g_Config = new CConfig;
        g_Server = new CHttpServer;
    }

    // Undoes SetUp in reverse: the global objects go first, while ZARNDIR still names the
    // temporary tree, and then the variable gets back its earlier value. Tests may replace
    // g_Config or g_Server on the way, since whatever the globals point to at the end is what gets
    // reset.
    void TearDown() override
    {
        servicetest::ResetServiceGlobals();
        delete m_pEnv;
    }

    // Holds no trailing separator, so expected paths are written as root + "/other". The loaded
    // Zarn directory does end with one, which is why that expectation reads root + "/other/".
    std::string Root() const { return m_Dir.Path().string(); }

    // Works on its own copy of the text and replaces each "{T}" with the folder, so both the XML
    // and the expected messages of a case can be constant tables although the folder differs from
    // run to run.
    std::string Expand(std::string text) const
    {
        // The search starts again from the front after each replacement, so a text with several
        // placeholders is handled in full. It comes to an end on the condition that the folder's
        // own path holds no "{T}". The 3 is the length of the placeholder.
        for (size_t at; (at = text.find("{T}")) != std::string::npos;)
            text.replace(at, 3, Root());
        return text;
    }

    // Writes the expanded XML over the same file on each call and loads it into the current
    // g_Config. Nothing is reset in between: a test that loads more than once has to replace
    // g_Config or g_Server itself where leftovers would matter. The file name is fixed because the
    // messages for malformed XML quote "zarnrx.xml".
    bool Load(const std::string& xml)
    {
        std::string path = m_Dir / "Data/zarnrx.xml";
        TempDir::WriteFile(path, Expand(xml));
        return LoadConfigFile(*g_Config, path.c_str());
    }

    // One test loads the settings as another user, who must reach them.
    TempDir m_Dir{unprivileged::ReachableTempBase()};
    // A pointer because the value is the path of m_Dir and the variable has to be set and put back
    // at exact points: set in SetUp before CConfig is built, restored in TearDown after the
    // globals are gone.
    servicetest::ScopedEnv* m_pEnv = nullptr;
};

// Copies the server's linked list into a vector, in list order, so that tests can check the count
// and then index entries. The pointers still belong to g_Server and dangle once it is deleted, so
// call this again after replacing the server.
std::vector<const CHttpResource*> Resources()
{
    // Stays empty when the list has no head, which lets a test assert the size before it touches
    // an entry.
    std::vector<const CHttpResource*> out;
    for (const ResourceList::Node* node = g_Server->m_pResources->GetHead(); node; node = node->next)
        out.push_back(node->item);
    return out;
}

// Turns a string list into one text so that content and order are compared in a single check: the
// items txt, log and lst give "txt,log,lst". An empty list gives an empty text.
std::string Join(const CStrList& list)
{
    std::string out;
    // The comma goes in front of each item but the first, so there is none at the end to trim.
    for (int i = 0; i < list.GetCount(); i++)
        out += std::string(i ? "," : "") + list.GetAtNoCursor(i)->Str();
    return out;
}

}   // namespace

// A file that cannot be opened as a plain file is no fatal error: the loader returns false, gives
// the reason through the optional third argument and leaves the settings as they were. This
// differs from a file that is there but holds bad content, which ends the process (see
// ConfigFileFatal).
TEST_F(ConfigFileTest, MissingFileKeepsDefaults)
{
    std::string failure;
    EXPECT_FALSE(LoadConfigFile(*g_Config, (m_Dir / "Data/none.xml").c_str(), &failure));
    EXPECT_EQ(failure, "no such file or directory");
    // Called without the third argument, to show that a caller who wants no reason may leave it
    // out.
    EXPECT_FALSE(LoadConfigFile(*g_Config, ""));
    // A null path is a defined input and gets a reason of its own, "no path".
    EXPECT_FALSE(LoadConfigFile(*g_Config, nullptr, &failure));
    EXPECT_EQ(failure, "no path");
    EXPECT_FALSE(LoadConfigFile(*g_Config, Root().c_str(), &failure));   // a directory is no file
    EXPECT_EQ(failure, "not a plain file");
    // These are the values a new CConfig and CHttpServer hold. Checked after all the failed loads
    // above, they show that none of them left a trace.
    EXPECT_EQ(g_Config->m_nPort, 80);
    EXPECT_EQ(g_Config->m_nMolEditEnabled, 1);
    EXPECT_EQ(g_Server->m_pResources->GetCount(), 0);
}

// One setting per case: the XML and a check of what it set.
struct SettingCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores, as GoogleTest demands.
    const char* name;
    // May hold "{T}", which Load replaces with the test's folder before writing the file.
    const char* xml;
    // A plain function pointer, so the lambdas in the table may capture nothing. They read the
    // result through g_Config and g_Server and get the folder as an argument, because expected
    // paths are known at run time only.
    void (*check)(const std::string& root);
};

// Joins the fixture with a table row, so SetUp and TearDown run around each row and no setting
// carries over from one case to the next.
class ConfigFileSettings : public ConfigFileTest, public ::testing::WithParamInterface<SettingCase>
{
};

// Loads the XML of one row and hands over to its check. The trace puts the XML into failure
// messages raised inside the lambda, which would otherwise show just a line of the table.
TEST_P(ConfigFileSettings, Applies)
{
    SCOPED_TRACE(GetParam().xml);
    // ASSERT rather than EXPECT: after a failed load the check would compare defaults and bury the
    // real cause under further failures.
    ASSERT_TRUE(Load(GetParam().xml));
    GetParam().check(Root());
}

// Since each row starts from a new CConfig, a check on a value its XML does not set validly is a
// check on the default or on the value kept. That is how rows about skipped elements work: 64 for
// maxclientconn, 5 for gallery columns and 80 for the port show that nothing was taken over. A new
// row needs a value that differs from the default, or it proves nothing.
const SettingCase SETTING_CASES[] = {
    {"ServerAttributes", "<zarnrx><server port='8080' maxconn='5'/></zarnrx>",
     [](const std::string&) {
         EXPECT_EQ(g_Config->m_nPort, 8080);
         EXPECT_EQ(g_Config->m_nMaxConnections, 5);
     }},
    {"NumbersWithBlanksAroundAndSign", "<zarnrx><server port=' 8081 ' maxconn='+7'/></zarnrx>",
     [](const std::string&) {
         // The attribute " 8081 " loses its blanks and "+7" its sign. The full list of accepted
         // and refused forms stands in ConfigFileNumberRule.
         EXPECT_EQ(g_Config->m_nPort, 8081);
         EXPECT_EQ(g_Config->m_nMaxConnections, 7);
     }},
    {"MaxClientConnections", "<zarnrx><server><maxclientconn>\n  12\n</maxclientconn></server></zarnrx>",
     [](const std::string&) { EXPECT_EQ(g_Config->m_MaxClientConnections, 12); }},
    {"MaxClientConnectionsNoLimit", "<zarnrx><server><maxclientconn>0</maxclientconn></server></zarnrx>",
     [](const std::string&) { EXPECT_EQ(g_Config->m_MaxClientConnections, 0); }},
    {"MaxClientConnectionsDefault", "<zarnrx><server port='81'/></zarnrx>",
     [](const std::string&) { EXPECT_EQ(g_Config->m_MaxClientConnections, 64); }},
    {"LastElementWins", "<zarnrx><server port='81'/><server port='82'/></zarnrx>",
     [](const std::string&) { EXPECT_EQ(g_Config->m_nPort, 82); }},
    {"AdminAndCache", "<zarnrx><server><admin user='root' password='s3cret'/><cache expire='-5'/></server></zarnrx>",
     [](const std::string&) {
         EXPECT_STREQ(g_Config->m_strAdminUser.Str(), "root");
         EXPECT_STREQ(g_Config->m_strAdminPassword.Str(), "s3cret");
         // The cache expiry may be negative and is kept as written, while a negative port or
         // connection limit ends the start.
         EXPECT_EQ(g_Config->m_nCacheExpire, -5);
     }},
    {"OutMaxSizeBeyondFourGigabytes", "<zarnrx><server><outmaxsize> 8589934592\n</outmaxsize></server></zarnrx>",
     [](const std::string&) { EXPECT_EQ(g_Config->m_OutMaxSize, 8589934592LL); }},
    {"ServerTexts",
     "<zarnrx><server><cgitimeout>45</cgitimeout><logflush>10</logflush><outclean>60</outclean>"
     "<maxpostlen>1000</maxpostlen><servername>web one</servername><outmaxsize>1048576</outmaxsize>"
     "</server></zarnrx>",
     [](const std::string&) {
         // The CGI time-out stays in seconds: 45 is stored as 45. The time-outs of moledit, propka
         // and zarn are stored in milliseconds instead, as the ServiceSettings row shows.
         EXPECT_EQ(g_Config->m_nCgiTimeout, 45);
         EXPECT_EQ(g_Config->m_nLogFlush, 10);
         EXPECT_EQ(g_Config->m_nOutClean, 60);
         EXPECT_EQ(g_Config->m_OutMaxSize, 1048576);
         EXPECT_EQ(g_Config->m_nMaxPostSize, 1000);
         // The blank inside the name is kept; element text is not split into words here as it is
         // for MIME extensions.
         EXPECT_STREQ(g_Config->m_strServerName.Str(), "web one");
     }},
    {"Directories",
     "<zarnrx><server><dbdir>{T}/other</dbdir><homedir>{T}/www</homedir><logdir>{T}/other</logdir>"
     "<zarndir>{T}/other</zarndir></server></zarnrx>",
     [](const std::string& root) {
         EXPECT_EQ(g_Config->m_strDbDir.Str(), root + "/other");
         EXPECT_EQ(g_Config->m_strHomeDir.Str(), root + "/www");
         // No element of this row sets the output directory: it follows the home directory, as the
         // folder "out" below it. SetUp creates no www/out, so the load accepts a home directory
         // before that folder exists.
         EXPECT_EQ(g_Config->m_strOutDir.Str(), root + "/www/out");
         EXPECT_EQ(g_Config->m_strLogDir.Str(), root + "/other");
         // Of the directories in this row, this one gains a trailing separator. Texts such as
         // "%ZARNDIR%bin" depend on it, as they put the next name straight after the placeholder.
         EXPECT_EQ(g_Config->m_strZarnDir.Str(), root + "/other/");
     }},
    {"EmptyDirectoryTextsChangeNothing", "<zarnrx><server><dbdir></dbdir><homedir/><servername/></server></zarnrx>",
     [](const std::string& root) {
         // An element without text is passed over rather than taken as an empty path, which would
         // fail the directory check and stop the start.
         EXPECT_EQ(g_Config->m_strDbDir.Str(), root + "/Data/Databases");
         EXPECT_EQ(g_Config->m_strHomeDir.Str(), root + "/Data/ZarnRX");
         // Checks merely that a default name is there, without fixing which one.
         EXPECT_FALSE(g_Config->m_strServerName.IsEmpty());
     }},
    {"ZarnDirEndingWithSeparatorKeepsOne", "<zarnrx><server><zarndir>{T}/other/</zarndir></server></zarnrx>",
     [](const std::string& root) { EXPECT_EQ(g_Config->m_strZarnDir.Str(), root + "/other/"); }},
    {"TextOfSkippedElementDropped",
     "<zarnrx><server><backup>junk</backup><dbdir>{T}/other</dbdir></server></zarnrx>",
     [](const std::string& root) { EXPECT_EQ(g_Config->m_strDbDir.Str(), root + "/other"); }},
    {"DefaultDocumentsInOrder", "<zarnrx><server><defdoc>index.htm</defdoc><defdoc/><defdoc>a b.html</defdoc></server></zarnrx>",
     [](const std::string&) { EXPECT_EQ(Join(g_Server->m_DefaultDocs), "index.htm,a b.html"); }},
    {"Gallery",
     "<zarnrx><gallery enabled='1'><index columns='3'/><picture height='0' width='1024'/>"
     "<thumb height='50' width='-1'/></gallery></zarnrx>",
     [](const std::string&) {
         // Sizes of the gallery that are zero or negative are not refused: the height '0' leaves
         // 600 and the width '-1' leaves 128, while the valid 1024 and 50 in the same elements are
         // taken. Each attribute is judged by itself.
         EXPECT_EQ(g_Config->m_nGalleryEnabled, 1);
         EXPECT_EQ(g_Config->m_nGalleryColumns, 3);
         EXPECT_EQ(g_Config->m_nPictureHeight, 600);
         EXPECT_EQ(g_Config->m_nPictureWidth, 1024);
         EXPECT_EQ(g_Config->m_nThumbHeight, 50);
         EXPECT_EQ(g_Config->m_nThumbWidth, 128);
     }},
    {"GalleryChildrenOfPictureSkipped", "<zarnrx><gallery enabled='1'><picture><index columns='9'/></picture></gallery></zarnrx>",
     [](const std::string&) { EXPECT_EQ(g_Config->m_nGalleryColumns, 5); }},
    // Two elements named index: the gallery's sets its columns, the service's its flag.
    {"GalleryIndexIsNotTheIndexService",
     "<zarnrx><gallery enabled='1'><index columns='0'/></gallery><index enabled='1'><index columns='7'/></index>"
     "</zarnrx>",
     [](const std::string&) {
         // Two values have to be kept out here. The gallery's own columns='0' is no usable number
         // and leaves 5, and the 7 sits in an index inside the index service, where it means
         // nothing.
         EXPECT_EQ(g_Config->m_nGalleryColumns, 5);
         EXPECT_EQ(g_Config->m_nIndexEnabled, 1);
     }},
    // timeout and maxpostlen count only under the elements that have them.
    {"ServiceChildrenOnlyWhereListed",
     "<zarnrx><server><timeout>5</timeout></server><probuilder enabled='1'><timeout>5</timeout></probuilder>"
     "<virtuallogp enabled='1'><timeout>5</timeout><maxdotdens>5</maxdotdens></virtuallogp>"
     "<gallery enabled='1'><maxpostlen>5</maxpostlen><thumb><maxpostlen>5</maxpostlen></thumb></gallery>"
     "<index enabled='1'><maxpostlen>5</maxpostlen></index><maxpostlen>5</maxpostlen></zarnrx>",
     [](const std::string&) {
         // The 5 seconds were given under server, probuilder and virtuallogp, none of which has a
         // timeout child. Had one been taken, it would show as 5000 in place of the default 10000
         // milliseconds.
         for (int timeout : {g_Config->m_nMolEditTimeout, g_Config->m_nPropKaTimeout, g_Config->m_nZarnTimeout})
             EXPECT_EQ(timeout, 10000);
         // The 5 stands under gallery, gallery/thumb, index and the document element itself. A
         // loader that matched on the element name alone would write it into one of these sizes.
         for (int size : {g_Config->m_nMaxPostSize, g_Config->m_nMolEditMaxPostSize,
                          g_Config->m_nProBuilderMaxPostSize, g_Config->m_nPropKaMaxPostSize,
                          g_Config->m_nZarnMaxPostSize, g_Config->m_nVirtualLogPMaxPostSize})
             EXPECT_EQ(size, 262144);
         // maxdotdens belongs to zarn, so the one under virtuallogp must not change the density.
         EXPECT_EQ(g_Config->m_fMaxDotDensity, 50.0f);
         // Guards the likeness of names: server has a cgitimeout child, and a plain timeout under
         // server must not be taken for it.
         EXPECT_EQ(g_Config->m_nCgiTimeout, 10);
     }},
    {"ServiceSettings",
     "<zarnrx><moledit enabled='1'><timeout>30</timeout><maxpostlen>11</maxpostlen></moledit>"
     "<propka enabled='1'><timeout>86400</timeout><maxpostlen>12</maxpostlen></propka>"
     "<probuilder enabled='1'><maxpostlen>13</maxpostlen><timeout>99</timeout></probuilder>"
     "<virtuallogp enabled='1'><maxpostlen>14</maxpostlen></virtuallogp>"
     "<zarn enabled='1'><timeout>1</timeout><maxpostlen>15</maxpostlen><maxdotdens>2</maxdotdens></zarn></zarnrx>",
     [](const std::string&) {
         // The file gives seconds and the setting holds milliseconds: 30 becomes 30 * 1000 =
         // 30000.
         EXPECT_EQ(g_Config->m_nMolEditTimeout, 30000);
         EXPECT_EQ(g_Config->m_nMolEditMaxPostSize, 11);
         // The longest time-out allowed, one day: 86400 * 1000 = 86400000, which still fits a
         // 32-bit int. That is what makes the upper bound sufficient against overflow.
         EXPECT_EQ(g_Config->m_nPropKaTimeout, 86400000);
         EXPECT_EQ(g_Config->m_nPropKaMaxPostSize, 12);
         EXPECT_EQ(g_Config->m_nProBuilderMaxPostSize, 13);
         EXPECT_EQ(g_Config->m_nVirtualLogPMaxPostSize, 14);
         EXPECT_EQ(g_Config->m_nZarnTimeout, 1000);
         EXPECT_EQ(g_Config->m_nZarnMaxPostSize, 15);
         EXPECT_EQ(g_Config->m_fMaxDotDensity, 2.0f);
         // The element also holds a timeout, which probuilder does not have. The 99 is skipped
         // without harm to the maxpostlen before it or to the enabled flag.
         EXPECT_EQ(g_Config->m_nProBuilderEnabled, 1);
     }},
    {"StructureDownloadUrl", "<zarnrx><propka enabled='1' pdburl='http://mirror.test/get/%PDBID%.%FORMAT%%COMP%'/></zarnrx>",
     [](const std::string&) {
         // The placeholders of the address stay in the text as written. Unlike %ZARNDIR% in an
         // environ element, they are not replaced while the file is loaded.
         EXPECT_STREQ(g_Config->m_strPdbUrl.Str(), "http://mirror.test/get/%PDBID%.%FORMAT%%COMP%");
     }},
    {"StructureDownloadUrlEmptyOrAbsentKeepsDefault",
     "<zarnrx><propka enabled='1' pdburl=''/><propka enabled='1'/><server pdburl='http://other.test/'/></zarnrx>",
     [](const std::string&) { EXPECT_STREQ(g_Config->m_strPdbUrl.Str(), CConfig::DEFAULT_PDB_URL); }},
    {"EnvironmentInOrder",
     "<zarnrx><environ name='A'>%ZARNDIR%bin</environ><environ name='EMPTY'/><environ name='B' other='x'>b</environ></zarnrx>",
     [](const std::string& root) {
         // Walks the list node by node, as the order of the file must be kept. The ASSERT checks
         // guard each step: a short list ends the check instead of following a null pointer.
         const EnvironList::Node* node = g_Config->m_pEnvironList->GetHead();
         ASSERT_NE(node, nullptr);
         EXPECT_STREQ(node->item->m_strName.Str(), "A");
         // %ZARNDIR% stands for the directory with its trailing separator, so "%ZARNDIR%bin" gives
         // root + "/bin" and a slash written after the placeholder would be one too many.
         EXPECT_EQ(node->item->m_strValue.Str(), root + "/bin");
         node = node->next;
         ASSERT_NE(node, nullptr);
         EXPECT_STREQ(node->item->m_strName.Str(), "EMPTY");
         // A variable without text is still added, with an empty value. An environ without a name
         // is what ends the start.
         EXPECT_TRUE(node->item->m_strValue.IsEmpty());
         node = node->next;
         ASSERT_NE(node, nullptr);
         EXPECT_STREQ(node->item->m_strValue.Str(), "b");
         // Positions count from 0, so the third variable has index 2.
         EXPECT_EQ(node->index, 2);
     }},
    {"MimeTypesAndExtensionsInOrder",
     "<zarnrx><mime type='text/plain'>txt  log\n\tlst</mime><mime type='image/png'>png</mime></zarnrx>",
     [](const std::string&) {
         const MimeTable::Node* node = g_Server->m_pMimeTable->GetHead();
         ASSERT_NE(node, nullptr);
         EXPECT_STREQ(node->item->m_Type.Str(), "text/plain");
         // Blanks, line breaks and tabs separate extensions, and a run of them counts as one: "txt
         // log\n\tlst" gives three entries and no empty one.
         EXPECT_EQ(Join(node->item->m_Extensions), "txt,log,lst");
         ASSERT_NE(node->next, nullptr);
         EXPECT_STREQ(node->next->item->m_Type.Str(), "image/png");
     }},
    {"VirtualFileAndFilemap",
     "<zarnrx><vfile alias='/run' execute='1'>{T}/tool.pl</vfile><vfile alias='/show' execute='yes'>{T}/tool.pl</vfile>"
     "<filemap ext='pl' args='-w %s %ZARNDIR%'>{T}/tool.pl</filemap></zarnrx>",
     [](const std::string& root) {
         // Virtual files and file maps share one list in the order of the file, so the positions
         // 0, 1 and 2 below match the three elements. The size is asserted first because the
         // indexing that follows is unchecked.
         auto list = Resources();
         ASSERT_EQ(list.size(), 3u);
         EXPECT_EQ(list[0]->m_nType, CHttpResource::VFILE);
         // Flags are compared as a whole, so an extra bit fails as well as a missing one.
         // execute='1' sets EXECUTABLE, while 'yes' in the next entry does not.
         EXPECT_EQ(list[0]->m_nFlags, CHttpResource::ENABLED | CHttpResource::EXECUTABLE);
         EXPECT_EQ(list[1]->m_nFlags, CHttpResource::ENABLED);
         EXPECT_EQ(list[2]->m_nType, CHttpResource::FILEMAP);
         // For a file map the name is the extension, stored without the dot or asterisk that the
         // error messages show as "*.pl".
         EXPECT_STREQ(list[2]->m_Name.Str(), "pl");
         // Directory placeholders are replaced while loading, but %s has to survive, since the
         // script's name is not known yet.
         EXPECT_EQ(list[2]->m_Arguments.Str(), "-w %s " + root + "/");
         EXPECT_EQ(list[2]->m_LocalPath.Str(), root + "/tool.pl");
         EXPECT_FALSE(list[2]->NeedsAuth());
     }},
    {"OtherDocumentElementSkipsAll", "<config><server port='81'/><moledit/></config>",
     [](const std::string&) {
         // Under a document element other than zarnrx nothing is read. The bare moledit element is
         // part of the proof: inside zarnrx it would switch the service off, as it has no
         // enabled='1'.
         EXPECT_EQ(g_Config->m_nPort, 80);
         EXPECT_EQ(g_Config->m_nMolEditEnabled, 1);
     }},
    {"UnknownElementSkippedWithItsInside",
     "<zarnrx><server><backup><dbdir>/no/such/dir</dbdir></backup><logflush>9</logflush></server>"
     "<extra><server port='81'/></extra><server><unknown port='x'/></server></zarnrx>",
     [](const std::string&) {
         // An unknown element takes its whole inside with it, unread and unchecked: neither the
         // folder /no/such/dir nor port='x' stops the start, though both would be fatal in a known
         // place. Reading resumes after its end tag, so the logflush that follows still counts.
         EXPECT_EQ(g_Config->m_nPort, 80);
         EXPECT_EQ(g_Config->m_nLogFlush, 9);
     }},
    {"UnknownAttributesIgnored", "<zarnrx><server port='90' colour='red'/></zarnrx>",
     [](const std::string&) { EXPECT_EQ(g_Config->m_nPort, 90); }},
};

// Names each test after its row rather than by number, so a failure points at the case and
// inserting a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(ConfigFile, ConfigFileSettings, ::testing::ValuesIn(SETTING_CASES),
                         [](const ::testing::TestParamInfo<SettingCase>& info) { return std::string(info.param.name); });

// The loader accepts in an argument template every placeholder the expansion
// knows, and each one becomes its directory.
TEST_F(ConfigFileTest, FilemapArgumentsMayHoldEveryDirectoryPlaceholder)
{
    // Builds one filemap for each entry of the placeholder table, with the extensions e0, e1 and
    // so on. Working from the table means that a placeholder added there is tested without a
    // change here.
    std::string xml = "<zarnrx>";
    int i = 0;
    for (const CConfig::DirPlaceholder& placeholder : CConfig::DIR_PLACEHOLDERS)
        xml += "<filemap ext='e" + std::to_string(i++) + "' args='%s " + placeholder.name + "'>{T}/tool.pl</filemap>";
    ASSERT_TRUE(Load(xml + "</zarnrx>"));
    auto list = Resources();
    // Resource k answers to placeholder k because the list keeps the order of the file. The size
    // must match before the loop below may index both by the same k.
    ASSERT_EQ(list.size(), std::size(CConfig::DIR_PLACEHOLDERS));
    for (size_t k = 0; k < list.size(); k++)
    {
        const CConfig::DirPlaceholder& placeholder = CConfig::DIR_PLACEHOLDERS[k];
        // The table holds a pointer to a CConfig member, so the expected text is read from the
        // very directory the placeholder stands for. The "%s " in front must come through
        // unchanged.
        EXPECT_EQ(list[k]->m_Arguments.Str(), std::string("%s ") + (g_Config->*placeholder.directory).Str())
            << placeholder.name;
    }
}

// A service's element present turns it off unless enabled is exactly "1".
TEST_F(ConfigFileTest, EnabledRule)
{
    // The values that fail are near misses of "1": a blank after it, a second digit, a word. The
    // last row shows that an attribute unknown to the element does not disturb the rule.
    struct Case
    {
        const char* attribute;
        int expected;
    } cases[] = {{"", 0}, {"enabled='1'", 1}, {"enabled='true'", 0}, {"enabled='1 '", 0}, {"enabled='0'", 0},
                 {"enabled='11'", 0}, {"enabled='1' other='0'", 1}};
    // Must stay in the same order as the flags array below, as the two are compared by position.
    const char* services[] = {"gallery", "index", "moledit", "probuilder", "propka", "zarn", "virtuallogp"};
    for (const Case& c : cases)
    {
        for (const char* service : services)
        {
            std::string xml = std::string("<zarnrx><") + service + " " + c.attribute + "/></zarnrx>";
            SCOPED_TRACE(xml);
            // Each load needs new settings: with the old object, a service switched off by the
            // round before would still be 0 where the check expects its default of 1. g_Server can
            // stay, as these elements add no resources that the test looks at.
            delete g_Config;
            g_Config = new CConfig;
            ASSERT_TRUE(Load(xml));
            int flags[] = {g_Config->m_nGalleryEnabled, g_Config->m_nIndexEnabled, g_Config->m_nMolEditEnabled,
                           g_Config->m_nProBuilderEnabled, g_Config->m_nPropKaEnabled, g_Config->m_nZarnEnabled,
                           g_Config->m_nVirtualLogPEnabled};
            // Looks at all seven flags after each load, so an element that switched a neighbour
            // off would be caught: the named service has the case's value and the others keep 1.
            // Comparing the char pointers with == is enough here, because service is itself taken
            // from this array.
            for (size_t i = 0; i < sizeof(services) / sizeof(services[0]); i++)
                EXPECT_EQ(flags[i], services[i] == service ? c.expected : 1) << services[i];
        }
    }
}

// Browse is on only for a value that begins with '1'; user: empty or "all" is
// public, anything else refuses everyone.
TEST_F(ConfigFileTest, VirtualDirectoryBrowseAndUserRules)
{
    // The flags are the complete expected set, and auth is what NeedsAuth must answer. Where a row
    // gives no user attribute, the directory is public.
    struct Case
    {
        const char* attributes;
        uint32_t flags;
        bool auth;
    } cases[] = {
        {"", CHttpResource::ENABLED, false},
        {"browse='0'", CHttpResource::ENABLED, false},
        {"browse='no'", CHttpResource::ENABLED, false},
        {"browse=''", CHttpResource::ENABLED, false},
        {"browse='1'", CHttpResource::ENABLED | CHttpResource::BROWSABLE, false},
        {"browse='1yes'", CHttpResource::ENABLED | CHttpResource::BROWSABLE, false},
        {"user='all'", CHttpResource::ENABLED, false},
        {"user=''", CHttpResource::ENABLED, false},
        {"user='none'", CHttpResource::ENABLED | CHttpResource::AUTH, true},
        {"user='bob'", CHttpResource::ENABLED | CHttpResource::AUTH, true},
    };
    for (const Case& c : cases)
    {
        std::string xml = std::string("<zarnrx><vdir alias='/files' ") + c.attributes + ">{T}/www</vdir></zarnrx>";
        SCOPED_TRACE(xml);
        // A new server for each row keeps the list at the one vdir under test; otherwise entries
        // of earlier rows would pile up and the size check would fail. The settings object is
        // kept, since nothing here reads it.
        delete g_Server;
        g_Server = new CHttpServer;
        ASSERT_TRUE(Load(xml));
        auto list = Resources();
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0]->m_nType, CHttpResource::VDIR);
        EXPECT_STREQ(list[0]->m_Name.Str(), "/files");
        EXPECT_EQ(list[0]->m_nFlags, c.flags);
        EXPECT_EQ(list[0]->NeedsAuth(), c.auth);
        // Even for user='bob' no name or password is stored. The AUTH flag alone carries the
        // refusal, so there are no credentials that a request could match.
        EXPECT_TRUE(list[0]->m_User.IsEmpty());
        EXPECT_TRUE(list[0]->m_Password.IsEmpty());
    }
}

// Invalid values and malformed XML: the start ends with the message, letter for letter.
struct FatalCase
{
    // Part of the test's name, under the same limits as in SettingCase.
    const char* name;
    const char* xml;
    // Holds the middle of the message. The test adds "ZarnRX error: " in front and a full stop
    // with a line break behind, so a row must not end with its own full stop. "{T}" is replaced
    // here as in the XML.
    const char* message;
};

class ConfigFileFatal : public ConfigFileTest, public ::testing::WithParamInterface<FatalCase>
{
};

// The load runs in a child process, because a fatal error ends the process it happens in; the
// parent keeps its globals and goes on to TearDown. Both the exit code and the text on stderr must
// match. A load that returns instead of exiting fails the test too.
TEST_P(ConfigFileFatal, EndsTheStart)
{
    // The same folder goes into the XML and the message. Literal is needed below because the
    // expected output is a regular expression, and these messages hold dots, brackets and
    // asterisks.
    std::string expected = "ZarnRX error: " + Expand(GetParam().message) + ".\n";
    EXPECT_EXIT(Load(GetParam().xml), ::testing::ExitedWithCode(FATAL_EXIT_CODE), Literal(expected))
        << GetParam().xml;
}

// The rows also fix which refusal wins. A setting with a range of its own reports that range even
// for 99999999999, as with maxclientconn; one without, such as maxpostlen, reports the int range.
// Directory texts, unlike numbers, are not trimmed, and text standing before the element joins
// them, so "junk" ends up in the path. The time-out 2147484 is the first whose milliseconds,
// 2147484000, exceed 2147483647.
const FatalCase FATAL_CASES[] = {
    {"PortZero", "<zarnrx><server port='0'/></zarnrx>", "Invalid TCP port. It must be in the 1 to 65535 range"},
    {"PortTooLarge", "<zarnrx><server port='65536'/></zarnrx>", "Invalid TCP port. It must be in the 1 to 65535 range"},
    {"PortNegative", "<zarnrx><server port='-80'/></zarnrx>", "Invalid TCP port. It must be in the 1 to 65535 range"},
    {"PortWord", "<zarnrx><server port='http'/></zarnrx>",
     "Invalid number \"http\" for server port. It must be a whole number"},
    {"MaxConnZero", "<zarnrx><server maxconn='0'/></zarnrx>", "Invalid max. connection value. It must be greater than 0"},
    {"MaxConnNegative", "<zarnrx><server maxconn='-3'/></zarnrx>",
     "Invalid max. connection value. It must be greater than 0"},
    {"MaxClientConnNegative", "<zarnrx><server><maxclientconn>-1</maxclientconn></server></zarnrx>",
     "Invalid maxclientconn value. It must be 0 (no limit) or a greater whole number"},
    {"MaxClientConnTrailingWord", "<zarnrx><server><maxclientconn>16 per host</maxclientconn></server></zarnrx>",
     "Invalid number \"16 per host\" for server/maxclientconn. It must be a whole number"},
    {"MaxClientConnBeyondInt", "<zarnrx><server><maxclientconn>99999999999</maxclientconn></server></zarnrx>",
     "Invalid maxclientconn value. It must be 0 (no limit) or a greater whole number"},
    {"DbDirMissing", "<zarnrx><server><dbdir>{T}/none</dbdir></server></zarnrx>",
     "Invalid database directory \"{T}/none\" (no such file or directory)"},
    {"DbDirLeadingBlank", "<zarnrx><server><dbdir> {T}/other</dbdir></server></zarnrx>",
     "Invalid database directory \" {T}/other\" (no such file or directory)"},
    {"DbDirOnItsOwnLine", "<zarnrx><server><dbdir>\n{T}/other\n</dbdir></server></zarnrx>",
     "Invalid database directory \"\n{T}/other\n\" (no such file or directory)"},
    {"TextBeforeDbDirJoinsIt", "<zarnrx><server>junk<dbdir>{T}/other</dbdir></server></zarnrx>",
     "Invalid database directory \"junk{T}/other\" (no such file or directory)"},
    {"DbDirIsAFile", "<zarnrx><server><dbdir>{T}/tool.pl</dbdir></server></zarnrx>",
     "Invalid database directory \"{T}/tool.pl\" (not a folder)"},
    {"HomeDir", "<zarnrx><server><homedir>{T}/none</homedir></server></zarnrx>",
     "Invalid home directory \"{T}/none\" (no such file or directory)"},
    {"HomeDirIsAFile", "<zarnrx><server><homedir>{T}/tool.pl</homedir></server></zarnrx>",
     "Invalid home directory \"{T}/tool.pl\" (not a folder)"},
    {"LogDir", "<zarnrx><server><logdir>{T}/none</logdir></server></zarnrx>",
     "Invalid log directory \"{T}/none\" (no such file or directory)"},
    {"LogDirIsAFile", "<zarnrx><server><logdir>{T}/tool.pl</logdir></server></zarnrx>",
     "Invalid log directory \"{T}/tool.pl\" (not a folder)"},
    {"ZarnDir", "<zarnrx><server><zarndir>{T}/none</zarndir></server></zarnrx>",
     "Invalid Zarn directory \"{T}/none\" (no such file or directory)"},
    {"LogFlushZero", "<zarnrx><server><logflush>0</logflush></server></zarnrx>", "The log flush time must be > 0"},
    {"LogFlushWord", "<zarnrx><server><logflush>soon</logflush></server></zarnrx>",
     "Invalid number \"soon\" for server/logflush. It must be a whole number"},
    {"OutCleanZero", "<zarnrx><server><outclean>0</outclean></server></zarnrx>",
     "The output directory clean time must be > 0"},
    {"OutMaxSizeZero", "<zarnrx><server><outmaxsize>0</outmaxsize></server></zarnrx>",
     "The output directory size limit must be > 0"},
    {"OutMaxSizeNegative", "<zarnrx><server><outmaxsize>-1</outmaxsize></server></zarnrx>",
     "The output directory size limit must be > 0"},
    {"DotDensityZero", "<zarnrx><zarn enabled='1'><maxdotdens>0</maxdotdens></zarn></zarnrx>",
     "The dot density must be > 0"},
    {"DotDensityFraction", "<zarnrx><zarn enabled='1'><maxdotdens>0.5</maxdotdens></zarn></zarnrx>",
     "Invalid number \"0.5\" for zarn/maxdotdens. It must be a whole number"},
    // A number without a test of its own must still fit the int it goes into.
    {"MaxPostLenBeyondInt", "<zarnrx><server><maxpostlen>3000000000</maxpostlen></server></zarnrx>",
     "Invalid number \"3000000000\" for server/maxpostlen. It must lie in the -2147483648 to 2147483647 range"},
    {"ThumbWidthBelowInt", "<zarnrx><gallery><thumb width='-2147483649'/></gallery></zarnrx>",
     "Invalid number \"-2147483649\" for gallery/thumb width. It must lie in the -2147483648 to 2147483647 range"},
    // Time-outs lie between a second and a day: none overflows into milliseconds or waits for ever.
    {"ZarnTimeoutPastInt32", "<zarnrx><zarn enabled='1'><timeout>2147484</timeout></zarn></zarnrx>",
     "Invalid zarn time-out. It must be in the 1 to 86400 seconds range"},
    {"ZarnTimeoutAboveADay", "<zarnrx><zarn enabled='1'><timeout>86401</timeout></zarn></zarnrx>",
     "Invalid zarn time-out. It must be in the 1 to 86400 seconds range"},
    {"MolEditTimeoutZero", "<zarnrx><moledit enabled='1'><timeout>0</timeout></moledit></zarnrx>",
     "Invalid moledit time-out. It must be in the 1 to 86400 seconds range"},
    {"PropKaTimeoutNegative", "<zarnrx><propka enabled='1'><timeout>-2</timeout></propka></zarnrx>",
     "Invalid propka time-out. It must be in the 1 to 86400 seconds range"},
    {"PropKaTimeoutBeyondAnyNumber", "<zarnrx><propka enabled='1'><timeout>99999999999999999999</timeout></propka></zarnrx>",
     "Invalid number \"99999999999999999999\" for propka/timeout. It must lie in the -9223372036854775808 to "
     "9223372036854775807 range"},
    {"CgiTimeoutZero", "<zarnrx><server><cgitimeout>0</cgitimeout></server></zarnrx>",
     "Invalid CGI time-out. It must be in the 1 to 86400 seconds range"},
    {"CgiTimeoutPastInt32", "<zarnrx><server><cgitimeout>99999999999</cgitimeout></server></zarnrx>",
     "Invalid CGI time-out. It must be in the 1 to 86400 seconds range"},
    {"EnvironWithoutName", "<zarnrx><environ>x</environ></zarnrx>", "Missing enviroment variable name"},
    {"EnvironEmptyName", "<zarnrx><environ name=''>x</environ></zarnrx>", "Missing enviroment variable name"},
    {"MimeWithoutType", "<zarnrx><mime>txt</mime></zarnrx>", "Missing type in mime"},
    {"MimeWithoutExtension", "<zarnrx><mime type='text/plain'/></zarnrx>", "Missing extension in mime\"text/plain\""},
    {"VdirWithoutAlias", "<zarnrx><vdir>{T}/www</vdir></zarnrx>", "Missing alias in virtual directory"},
    {"VdirWithoutPath", "<zarnrx><vdir alias='/x'/></zarnrx>", "Missing path in virtual directory \"/x\""},
    {"VdirBadPath", "<zarnrx><vdir alias='/x'>{T}/none</vdir></zarnrx>",
     "Invalid path \"{T}/none\" in virtual directory \"/x\""},
    {"VfileWithoutAlias", "<zarnrx><vfile>{T}/tool.pl</vfile></zarnrx>", "Missing alias in virtual file"},
    {"VfileWithoutPath", "<zarnrx><vfile alias='/t'></vfile></zarnrx>", "Missing path in virtual file \"/t\""},
    {"VfileBadPath", "<zarnrx><vfile alias='/t'>{T}/www</vfile></zarnrx>",
     "Invalid path \"{T}/www\" in virtual file \"/t\""},
    {"FilemapWithoutExt", "<zarnrx><filemap args='%s'>{T}/tool.pl</filemap></zarnrx>", "Missing file extension"},
    {"FilemapWithoutArgs", "<zarnrx><filemap ext='pl'>{T}/tool.pl</filemap></zarnrx>",
     "Missing arguments in filemap \"*.pl\""},
    {"FilemapArgsWithoutScript", "<zarnrx><filemap ext='pl' args='-w'>{T}/tool.pl</filemap></zarnrx>",
     "Invalid arguments in filemap \"*.pl\": they must hold one %s and no other conversion"},
    {"FilemapArgsTwoScripts", "<zarnrx><filemap ext='pl' args='%s %s'>{T}/tool.pl</filemap></zarnrx>",
     "Invalid arguments in filemap \"*.pl\": they must hold one %s and no other conversion"},
    {"FilemapArgsOtherConversion", "<zarnrx><filemap ext='pl' args='%s %n'>{T}/tool.pl</filemap></zarnrx>",
     "Invalid arguments in filemap \"*.pl\": they must hold one %s and no other conversion"},
    {"FilemapWithoutProgram", "<zarnrx><filemap ext='pl' args='%s'/></zarnrx>",
     "Missing executable in filemap \"*.pl\""},
    {"FilemapProgramMissing", "<zarnrx><filemap ext='pl' args='%s'>{T}/none.pl</filemap></zarnrx>",
     "File not found \"{T}/none.pl\" in filemap \"*.pl\""},
    {"EmptyFile", "", "In \"zarnrx.xml\" configuration file.\nLine 1, column 1, element :\nno element found"},
    {"MismatchedTag", "<zarnrx>\n  <server port='80'>\n</zarnrx>",
     "In \"zarnrx.xml\" configuration file.\nLine 3, column 3, element zarnrx:\nmismatched tag"},
    {"TextAfterDocument", "<zarnrx/>\nx", "In \"zarnrx.xml\" configuration file.\nLine 2, column 1, element zarnrx:\n"
                                         "junk after document element"},
};

INSTANTIATE_TEST_SUITE_P(ConfigFile, ConfigFileFatal, ::testing::ValuesIn(FATAL_CASES),
                         [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

// A settings folder that the service's user may not reach is named with the
// refusal. Root passes every permission check, so each start runs in a child
// that first becomes an unprivileged user; the tree is open to it but for
// the one folder that holds the settings folders.
TEST_F(ConfigFileTest, SettingsFoldersOutOfReachAreNamedWithTheRefusal)
{
    // The inner folder does exist; otherwise the refusal would read "no such file or directory"
    // and the permission case would go untested.
    fs::create_directories(m_Dir.Path() / "locked/folder");
    // The lock sits on the parent: without the right to pass through "locked", another user cannot
    // reach the folder inside, whatever that folder's own permissions are.
    fs::permissions(m_Dir.Path() / "locked", fs::perms::owner_all);
    // Read and pass rights for everyone on the way to the settings file. Without them the
    // unprivileged child would fail at the file itself and not get as far as the directory
    // setting.
    for (const fs::path& open : {m_Dir.Path(), m_Dir.Path() / "Data"})
        fs::permissions(open, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    const std::string folder = (m_Dir.Path() / "locked/folder").string();
    for (const char* element : {"homedir", "logdir", "dbdir"})
    {
        const std::string xml = std::string("<zarnrx><server><") + element + ">" + folder + "</" + element +
                                "></server></zarnrx>";
        // Written directly instead of through Load, because the parent has to write the file and
        // open it to others before the child, which has lost its rights by then, reads it.
        const std::string path = (m_Dir.Path() / "Data/zarnrx.xml").string();
        TempDir::WriteFile(path, xml);
        // Others need to read the file, and the child counts as one of them after the change of
        // user.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        // The messages use a word of their own for each element: homedir is "home", logdir is
        // "log" and dbdir is "database".
        const std::string setting = std::string(element) == "homedir"  ? "home"
                                    : std::string(element) == "logdir" ? "log"
                                                                       : "database";
        const std::string expected =
            "ZarnRX error: Invalid " + setting + " directory \"" + folder + "\" (permission denied).\n";
        // The user is changed inside the child, so the parent keeps its own rights for the next
        // round and for clearing up. Exit 2 means the change of user failed and exit 0 that the
        // load came back; in neither case is the expected message printed, so both fail the test.
        // std::_Exit leaves at once without running exit handlers, which belong to the parent's
        // run.
        EXPECT_EXIT(
            {
                if (!unprivileged::Become())
                    std::_Exit(2);
                LoadConfigFile(*g_Config, path.c_str());
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(FATAL_EXIT_CODE), Literal(expected))
            << element;
    }
}

// How every number of the file must be written, one line per text.
TEST(ConfigFileNumberRule, WholeNumbersOnly)
{
    // In rows that are not Whole the value column is a filler and is not compared. The rows show
    // that form is judged before size: twenty-three nines followed by x is NotWhole, not
    // OutOfRange. Of the characters around a number, blank, tab, carriage return and line feed are
    // accepted and a vertical tab is not.
    const struct
    {
        const char* text;
        ConfigNumber result;
        long long value;
    } cases[] = {
        {"7", ConfigNumber::Whole, 7},
        {"+7", ConfigNumber::Whole, 7},
        {"-7", ConfigNumber::Whole, -7},
        {" \t7\r\n", ConfigNumber::Whole, 7},
        {"\n  7\n", ConfigNumber::Whole, 7},
        {"0007", ConfigNumber::Whole, 7},
        {"0", ConfigNumber::Whole, 0},
        {"-0", ConfigNumber::Whole, 0},
        {"9223372036854775807", ConfigNumber::Whole, LLONG_MAX},
        {"-9223372036854775808", ConfigNumber::Whole, LLONG_MIN},
        {"9223372036854775808", ConfigNumber::OutOfRange, 0},
        {"-9223372036854775809", ConfigNumber::OutOfRange, 0},
        {"99999999999999999999999", ConfigNumber::OutOfRange, 0},
        {"5x", ConfigNumber::NotWhole, 0},
        {"16 per host", ConfigNumber::NotWhole, 0},
        {"99999999999999999999999x", ConfigNumber::NotWhole, 0},
        {"x7", ConfigNumber::NotWhole, 0},
        {"", ConfigNumber::NotWhole, 0},
        {" \n", ConfigNumber::NotWhole, 0},
        {"seven", ConfigNumber::NotWhole, 0},
        {"7.5", ConfigNumber::NotWhole, 0},
        {"7.", ConfigNumber::NotWhole, 0},
        {".5", ConfigNumber::NotWhole, 0},
        {"0x7", ConfigNumber::NotWhole, 0},
        {"7e2", ConfigNumber::NotWhole, 0},
        {"7 7", ConfigNumber::NotWhole, 0},
        {"1,000", ConfigNumber::NotWhole, 0},
        {"- 7", ConfigNumber::NotWhole, 0},
        {"+-7", ConfigNumber::NotWhole, 0},
        {"--7", ConfigNumber::NotWhole, 0},
        {"+", ConfigNumber::NotWhole, 0},
        {"-", ConfigNumber::NotWhole, 0},
        {"\xD9\xA7", ConfigNumber::NotWhole, 0},   // ARABIC-INDIC DIGIT SEVEN: no decimal digit here
        {"7\v", ConfigNumber::NotWhole, 0},
    };
    for (const auto& c : cases)
    {
        // Starts at -1, a result no row expects, so that a value written on a refusal can be seen.
        long long value = -1;
        EXPECT_EQ(ParseConfigNumber(c.text, value), c.result) << "'" << c.text << "'";
        // For a whole number the parsed value must be there; for the two refusals the caller's
        // variable must be untouched, still -1. Callers can thus keep a default in it.
        EXPECT_EQ(value, c.result == ConfigNumber::Whole ? c.value : -1) << "'" << c.text << "'";
    }
}

// Every number of the file, element text or attribute, goes through that rule:
// written in any of its forms it is taken, and a unit after it stops the start
// with a message that names the setting.
struct NumberSetting
{
    const char* setting;   // as the message names it
    const char* xml;       // "{V}" stands for the value
    // The lambdas add 0LL to int settings so that their return type is long long, as the pointer
    // type requires. Time-outs are divided by 1000 to get back from milliseconds to the seconds of
    // the file.
    long long (*read)();   // what the value 7 became, back in the file's unit
};

class ConfigFileNumbers : public ConfigFileTest, public ::testing::WithParamInterface<NumberSetting>
{
protected:
    // Puts the value into the row's XML. Each row must hold one "{V}": without it find returns
    // npos and replace throws std::out_of_range.
    std::string WithValue(const std::string& value) const
    {
        std::string xml = GetParam().xml;
        return xml.replace(xml.find("{V}"), 3, value);
    }
};

// Runs both halves of the rule on one setting: four ways to write 7 must load and give 7, and "7
// s" must end the start. Going through the real file shows that the setting uses the common number
// rule at all, which the test of ParseConfigNumber alone cannot.
TEST_P(ConfigFileNumbers, TakesAWholeNumberOnly)
{
    for (const char* seven : {"7", "+7", " 7 ", "\n  7\n"})
    {
        std::string xml = WithValue(seven);
        SCOPED_TRACE(xml);
        // Without new settings the 7 of the form before would still be there, and a form that was
        // silently ignored would pass.
        delete g_Config;
        g_Config = new CConfig;
        ASSERT_TRUE(Load(xml));
        EXPECT_EQ(GetParam().read(), 7);
    }
    // The file holds " 7 s\n" but the message quotes "7 s": the blanks around the text are cut off
    // before it is reported, while the one inside stays.
    std::string expected =
        "ZarnRX error: Invalid number \"7 s\" for " + std::string(GetParam().setting) + ". It must be a whole number.\n";
    // The refusal is expected in a child process, so the parent's g_Config is left as the last
    // good load made it.
    EXPECT_EXIT(Load(WithValue(" 7 s\n")), ::testing::ExitedWithCode(FATAL_EXIT_CODE), Literal(expected))
        << WithValue(" 7 s\n");
}

// A new numeric setting needs a row here. The number 7 was chosen to fit them all: it lies inside
// each range and differs from the defaults seen above. Service elements are written without
// enabled='1', which switches the service off, yet their numbers must still be read and checked.
const NumberSetting NUMBER_SETTINGS[] = {
    {"server port", "<zarnrx><server port='{V}'/></zarnrx>", [] { return 0LL + g_Config->m_nPort; }},
    {"server maxconn", "<zarnrx><server maxconn='{V}'/></zarnrx>", [] { return 0LL + g_Config->m_nMaxConnections; }},
    {"server/cache expire", "<zarnrx><server><cache expire='{V}'/></server></zarnrx>",
     [] { return 0LL + g_Config->m_nCacheExpire; }},
    {"server/cgitimeout", "<zarnrx><server><cgitimeout>{V}</cgitimeout></server></zarnrx>",
     [] { return 0LL + g_Config->m_nCgiTimeout; }},
    {"server/logflush", "<zarnrx><server><logflush>{V}</logflush></server></zarnrx>",
     [] { return 0LL + g_Config->m_nLogFlush; }},
    {"server/maxclientconn", "<zarnrx><server><maxclientconn>{V}</maxclientconn></server></zarnrx>",
     [] { return 0LL + g_Config->m_MaxClientConnections; }},
    {"server/maxpostlen", "<zarnrx><server><maxpostlen>{V}</maxpostlen></server></zarnrx>",
     [] { return 0LL + g_Config->m_nMaxPostSize; }},
    {"server/outclean", "<zarnrx><server><outclean>{V}</outclean></server></zarnrx>",
     [] { return 0LL + g_Config->m_nOutClean; }},
    {"server/outmaxsize", "<zarnrx><server><outmaxsize>{V}</outmaxsize></server></zarnrx>",
     [] { return g_Config->m_OutMaxSize; }},
    {"gallery/index columns", "<zarnrx><gallery><index columns='{V}'/></gallery></zarnrx>",
     [] { return 0LL + g_Config->m_nGalleryColumns; }},
    {"gallery/picture height", "<zarnrx><gallery><picture height='{V}'/></gallery></zarnrx>",
     [] { return 0LL + g_Config->m_nPictureHeight; }},
    {"gallery/picture width", "<zarnrx><gallery><picture width='{V}'/></gallery></zarnrx>",
     [] { return 0LL + g_Config->m_nPictureWidth; }},
    {"gallery/thumb height", "<zarnrx><gallery><thumb height='{V}'/></gallery></zarnrx>",
     [] { return 0LL + g_Config->m_nThumbHeight; }},
    {"gallery/thumb width", "<zarnrx><gallery><thumb width='{V}'/></gallery></zarnrx>",
     [] { return 0LL + g_Config->m_nThumbWidth; }},
    {"moledit/maxpostlen", "<zarnrx><moledit><maxpostlen>{V}</maxpostlen></moledit></zarnrx>",
     [] { return 0LL + g_Config->m_nMolEditMaxPostSize; }},
    {"moledit/timeout", "<zarnrx><moledit><timeout>{V}</timeout></moledit></zarnrx>",
     [] { return g_Config->m_nMolEditTimeout / 1000LL; }},
    {"probuilder/maxpostlen", "<zarnrx><probuilder><maxpostlen>{V}</maxpostlen></probuilder></zarnrx>",
     [] { return 0LL + g_Config->m_nProBuilderMaxPostSize; }},
    {"propka/maxpostlen", "<zarnrx><propka><maxpostlen>{V}</maxpostlen></propka></zarnrx>",
     [] { return 0LL + g_Config->m_nPropKaMaxPostSize; }},
    {"propka/timeout", "<zarnrx><propka><timeout>{V}</timeout></propka></zarnrx>",
     [] { return g_Config->m_nPropKaTimeout / 1000LL; }},
    {"zarn/maxdotdens", "<zarnrx><zarn><maxdotdens>{V}</maxdotdens></zarn></zarnrx>",
     [] { return static_cast<long long>(g_Config->m_fMaxDotDensity); }},
    {"zarn/maxpostlen", "<zarnrx><zarn><maxpostlen>{V}</maxpostlen></zarn></zarnrx>",
     [] { return 0LL + g_Config->m_nZarnMaxPostSize; }},
    {"zarn/timeout", "<zarnrx><zarn><timeout>{V}</timeout></zarn></zarnrx>",
     [] { return g_Config->m_nZarnTimeout / 1000LL; }},
    {"virtuallogp/maxpostlen", "<zarnrx><virtuallogp><maxpostlen>{V}</maxpostlen></virtuallogp></zarnrx>",
     [] { return 0LL + g_Config->m_nVirtualLogPMaxPostSize; }},
};

INSTANTIATE_TEST_SUITE_P(ConfigFile, ConfigFileNumbers, ::testing::ValuesIn(NUMBER_SETTINGS),
                         [](const ::testing::TestParamInfo<NumberSetting>& info) {
                             // The setting texts hold blanks and slashes, as in "gallery/thumb
                             // width", which GoogleTest does not accept in a test name, so they go
                             // through ParamName together with the row's index instead of being
                             // used directly.
                             return ParamName(info.index, info.param.setting);
                         });
