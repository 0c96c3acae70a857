// The focus of this file is the page toolkit's option builders (checked end to
// end: each hostile form value must reach the program as exactly one argument),
// number fields read whole, and its names: templates, output bases, temporary
// files, the output search.
#include "FilePermissions.h"
#include "MolecularPages.h"
#include "PageToolkit.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <sys/stat.h>

using pagestest::EnvGuard;
using pagestest::Fields;
using pagestest::Suite;

namespace
{

// One submitted form field and the program arguments it must become. The label also ends the
// test's name, and gtest takes only letters, digits and underscores there, with no label twice.
struct OptionCase
{
    const char* label;
    std::string field;
    std::string value;
    // An empty list means the field must add no option at all, which differs from an option with
    // an empty value: an empty "format" gives "-f" and "".
    std::vector<std::string> expected;   // the arguments after the output base
};

// Puts brackets round each argument so that a failure shows where the arguments divide: a value
// kept whole prints as [a b], the same value split in two as [a][b].
std::string Echo(const std::vector<std::string>& args)
{
    std::string out;
    for (const std::string& a : args)
        out += "[" + a + "]";
    return out;
}

// Three kinds of field are mixed here. Valued ones pass their text on unchanged, even when it is
// empty or starts with a dash. Flags go in for "on" in upper, lower or mixed case, but "ON " with
// its blank is not "on". Fields with a "none" choice are left out for that word in either case,
// while "" and " none" still count as values. The case with a NUL gives its length, 5, because a
// plain literal would end at "ab" before the test began.
const OptionCase OPTION_CASES[] = {
    {"plain", "format", "pdb", {"-f", "pdb"}},
    {"empty", "format", "", {"-f", ""}},
    {"blanks", "format", "a b  c", {"-f", "a b  c"}},
    {"only_blanks", "format", "   ", {"-f", "   "}},
    {"tab", "format", "a\tb", {"-f", "a\tb"}},
    {"quotes", "format", "say \"hi\"", {"-f", "say \"hi\""}},
    {"lone_quote", "potential", "\"", {"-p", "\""}},
    {"backslash_before_quote", "format", "back\\\"slash", {"-f", "back\\\"slash"}},
    {"backslashes_before_quote", "format", "\\\\\"", {"-f", "\\\\\""}},
    {"trailing_backslash", "format", "dir\\", {"-f", "dir\\"}},
    {"trailing_backslashes_with_blank", "format", "a b\\\\", {"-f", "a b\\\\"}},
    {"breakout_attempt", "format", "x\" -o \"/etc/passwd", {"-f", "x\" -o \"/etc/passwd"}},
    {"leading_dash", "format", "-o", {"-f", "-o"}},
    {"leading_double_dash", "charges", "--help", {"-c", "--help"}},
    {"non_ascii", "format", "\xc3\xa9t\xe9\xff", {"-f", "\xc3\xa9t\xe9\xff"}},
    {"line_break", "format", "a\r\nb", {"-f", "a\r\nb"}},
    {"shell_text", "format", "$(touch x);`id`|&", {"-f", "$(touch x);`id`|&"}},
    {"nul_ends_value", "format", std::string("ab\0cd", 5), {"-f", "ab"}},
    {"flag_on", "addchains", "on", {"-u"}},
    {"flag_ON", "connectivity", "ON", {"-b"}},
    {"flag_On", "normalize", "On", {"-n"}},
    {"flag_on_blank", "removew", "ON ", {}},
    {"flag_empty", "addchains", "", {}},
    {"flag_yes", "addchains", "yes", {}},
    {"unless_none_none", "addhydrog", "none", {}},
    {"unless_none_NONE", "removeh", "NONE", {}},
    {"unless_none_empty", "addhydrog", "", {"-l", ""}},
    {"unless_none_value", "addhydrog", "GENBO", {"-l", "GENBO"}},
    {"unless_none_blank_none", "torsions", " none", {"-j", " none"}},
    {"int_as_submitted", "dotdens", "12.7", {"-s", "12.7"}},
    {"float_as_submitted", "prorad", "1.40", {"-g", "1.40"}},
    {"field_name_case", "FORMAT", "mol2", {"-f", "mol2"}},
    {"unknown_field", "colour", "red", {}},
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of OptionCase.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const OptionCase& c, std::ostream* os)
{
    *os << c.label;
}

class PagesOptionBuilders : public ::testing::TestWithParam<OptionCase>
{
};

}   // namespace

// Sends the field through the real handler and compares the arguments that the started program
// dumped. A mistake in quoting shows up as a split, joined or changed argument, whichever step
// made it.
TEST_P(PagesOptionBuilders, EachValueIsOneArgument)
{
    const OptionCase& c = GetParam();
    Suite suite;
    suite.WriteTemplate("out.htm", "OUT");
    suite.WriteTemplate("outerr.htm", "OUTERR");
    std::string dump = suite.Scratch("args");
    // Names the file the arguments are dumped to. It has to be set before the handler runs, as the
    // program is started inside that call.
    EnvGuard args("ZARN_STANDIN_ARGS", dump);
    // The molecule gives the run its input and adds no option of its own: the unknown_field case
    // expects an empty list with it present.
    pagestest::Reply reply = suite.Call(ZarnRXHandler, {{c.field, c.value}, {"molecule", "C 0 0 0\n"}});
    EXPECT_TRUE(reply.IsOk()) << reply.raw;

    std::vector<std::string> argv = pagestest::DumpedArguments(dump);
    // An assertion that ends the test, because begin() + 4 below would lie past the end of a
    // shorter list. The first four are the program, an argument not checked here, "-o" and the
    // output base.
    ASSERT_GE(argv.size(), 4u);
    EXPECT_EQ(argv[0], suite.SuiteDir() + "/Zarn64.exe");
    EXPECT_EQ(argv[2], "-o");
    std::vector<std::string> options(argv.begin() + 4, argv.end());
    EXPECT_EQ(options, c.expected) << "value [" << c.value << "] gave " << Echo(options);
}

// The label becomes the last part of the test name, as in
// Values/PagesOptionBuilders.EachValueIsOneArgument/plain, so one case can be run alone with a
// filter.
INSTANTIATE_TEST_SUITE_P(Values, PagesOptionBuilders, ::testing::ValuesIn(OPTION_CASES),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.label); });

// Options follow the order of the form, and a repeated field is neither merged nor replaced:
// "format" sent twice gives "-f" twice. The molecule in the middle and "addhydrog" set to "none"
// leave no gap or empty argument behind.
TEST(PagesOptionBuilderOrder, FieldsKeepTheirOrderAndRepeat)
{
    Suite suite;
    suite.WriteTemplate("out.htm", "OUT");
    std::string dump = suite.Scratch("args");
    EnvGuard args("ZARN_STANDIN_ARGS", dump);
    suite.Call(ZarnRXHandler, {{"format", "pdb"},
                               {"addchains", "on"},
                               {"molfile", "C 0 0 0\n"},
                               {"charges", "GASTEIGER"},
                               {"format", "mol2"},
                               {"addhydrog", "none"}});
    std::vector<std::string> argv = pagestest::DumpedArguments(dump);
    ASSERT_GE(argv.size(), 4u);
    std::vector<std::string> options(argv.begin() + 4, argv.end());
    EXPECT_EQ(options, (std::vector<std::string>{"-f", "pdb", "-u", "-c", "GASTEIGER", "-f", "mol2"}));
}

// Number fields are read whole: a number with blanks around it, or nothing
// (a field left empty reads as 0); anything else is no number, and the
// option still goes in as it came (the handler's check stops the run).
TEST(PagesOptionBuilderResults, NumbersAreReadWhole)
{
    // The integer is the number cut towards zero, so 12.7 gives 12 and -0.5 gives 0. Text that is
    // no number must set both results to 0. An empty value is a number, but a single blank is not.
    const struct
    {
        std::string value;
        bool number;
        float asFloat;
        int asInt;
    } cases[] = {
        {"12.7", true, 12.7f, 12},
        {"", true, 0, 0},
        {" 5\t", true, 5, 5},
        {"-0.5", true, -0.5f, 0},
        {"+3", true, 3, 3},
        {".5", true, 0.5f, 0},
        {"2.", true, 2, 2},
        {"1e2", true, 100, 100},
        {"1.5E-1", true, 0.15f, 0},
        {"abc", false, 0, 0},
        {"1.4x", false, 0, 0},
        {"5x", false, 0, 0},
        {"5 6", false, 0, 0},
        {"1,5", false, 0, 0},
        {"0x10", false, 0, 0},
        {"1e", false, 0, 0},
        {"-", false, 0, 0},
        {".", false, 0, 0},
        {" ", false, 0, 0},
        {"inf", false, 0, 0},
        {"-Infinity", false, 0, 0},
        {"nan", false, 0, 0},
        {"1e999", false, 0, 0},
        {std::string("5\0", 2), false, 0, 0},
    };
    for (const auto& c : cases)
    {
        CStr value;
        // Assigned with its length so that the NUL in "5\0" stays part of the value. Taken as a C
        // string it would be a plain "5" and pass as a number.
        value.Assign(c.value.data(), static_cast<int>(c.value.size()));
        // Starts at -1, a value no case expects, so a reader that fails without setting its result
        // to 0 is noticed.
        float read = -1;
        EXPECT_EQ(ReadNumberField(value, read), c.number) << "[" << c.value << "]";
        EXPECT_FLOAT_EQ(read, c.asFloat) << "[" << c.value << "]";
        CStr options;
        float asFloat = -1;
        EXPECT_EQ(AddFloatOption(options, value, "g", asFloat), c.number) << "[" << c.value << "]";
        EXPECT_FLOAT_EQ(asFloat, c.asFloat) << "[" << c.value << "]";
        int asInt = -1;
        EXPECT_EQ(AddIntOption(options, value, "s", asInt), c.number) << "[" << c.value << "]";
        EXPECT_EQ(asInt, c.asInt) << "[" << c.value << "]";
        const std::string argument = QuoteArgument(value.Str()).Str();
        // Both builders append to the same string, so "12.7" must appear after "-g" and again
        // after "-s". The check also runs for values that were refused, since the option is added
        // whatever the return value.
        EXPECT_EQ(options.Str(), " -g " + argument + " -s " + argument) << "[" << c.value << "]";
    }
    // Beyond the float range: a double, but no float; beyond the int range: no int.
    float asFloat = 0;
    int asInt = 0;
    CStr options;
    // 1e40 fits a double but lies above the largest float, about 3.4e38.
    EXPECT_FALSE(ReadNumberField(CStr("1e40"), asFloat));
    // The fraction is cut before the range matters, so this still gives the largest int. Reading
    // it through a float would round it to 2147483648 and lose the case.
    EXPECT_TRUE(AddIntOption(options, CStr("2147483647.9"), "s", asInt));
    EXPECT_EQ(asInt, 2147483647);
    EXPECT_FALSE(AddIntOption(options, CStr("2147483648"), "s", asInt));
    EXPECT_FALSE(AddIntOption(options, CStr("99999999999"), "s", asInt));
}

TEST(PagesNames, TemplateFileNames)
{
    // The small-screen variant puts a "p" between the name and the extension, so "outerr" becomes
    // "outerrp.htm".
    EXPECT_STREQ(TemplateFileName("out", false).Str(), "out.htm");
    EXPECT_STREQ(TemplateFileName("out", true).Str(), "outp.htm");
    EXPECT_STREQ(TemplateFileName("outerr", true).Str(), "outerrp.htm");
    EXPECT_STREQ(TemplateFileName("error", false).Str(), "error.htm");
}

TEST(PagesNames, LocalServerUrlNamesThePortUnlessItIs80)
{
    Suite suite;
    const struct
    {
        int port;
        const char* url;
    } cases[] = {{80, "http://localhost"}, {8080, "http://localhost:8080"}, {443, "http://localhost:443"}};
    for (const auto& c : cases)
    {
        // The port is changed within one suite, so the address must be built from the
        // configuration at each call. Port 443 is named like the others and does not turn the
        // scheme into https.
        suite.m_Config.m_nPort = c.port;
        EXPECT_STREQ(LocalServerUrl().Str(), c.url) << c.port;
    }
}

TEST(PagesNames, OutFileLinksAreEncoded)
{
    // The directory is dropped and the file name is percent-encoded byte by byte. A raw "&" would
    // start another query parameter, and a raw quote would end the attribute that holds the link.
    // The byte 0xE9 becomes %E9, with no regard to a character set.
    const struct
    {
        const char* path;
        const char* link;
    } cases[] = {
        {"/srv/out/zarnrx_123.pdb", "out.ebd?file=zarnrx_123.pdb"},
        {"/srv/out/zarnrx_1.a b", "out.ebd?file=zarnrx_1.a%20b"},
        {"/srv/out/zarnrx_1.\"><script>", "out.ebd?file=zarnrx_1.%22%3E%3Cscript%3E"},
        {"/srv/out/zarnrx_1.x&y=%", "out.ebd?file=zarnrx_1.x%26y%3D%25"},
        {"/srv/out/zarnrx_1.\xe9", "out.ebd?file=zarnrx_1.%E9"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(OutFileLink(CStr(c.path)).Str(), c.link) << c.path;
}

TEST(PagesNames, OutputNamesAreFreshRandomNumbersAndCreateTheOutDirectory)
{
    Suite suite;
    // The directory must be absent at the start, or the check after the loop would not prove that
    // asking for a name creates it.
    ASSERT_FALSE(std::filesystem::exists(suite.Out()));
    std::set<std::string> seen;
    const std::regex shape("zarnrx_[0-9]+");
    for (int i = 0; i < 200; i++)
    {
        CStr name;
        ASSERT_TRUE(MakeOutputName(name));
        EXPECT_TRUE(std::regex_match(name.Str(), shape)) << name.Str();
        // insert() reports false for a name seen before, so one repeat among the 200 fails the
        // test.
        EXPECT_TRUE(seen.insert(name.Str()).second) << name.Str();
    }
    EXPECT_TRUE(std::filesystem::is_directory(suite.Out()));
    CStr base = MakeOutputBase();
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    EXPECT_EQ(std::string(base.Str()).rfind(suite.Out() + "/zarnrx_", 0), 0u) << base.Str();
}

TEST(PagesNames, NoOutputNameWithoutAnOutDirectory)
{
    Suite suite;
    // A file where the out directory should be.
    TempDir::WriteFile(suite.Out(), "x");
    // Starts with old text to show that a failure clears the name, so a caller that ignores the
    // result does not go on with a stale one.
    CStr name("old");
    EXPECT_FALSE(MakeOutputName(name));
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_TRUE(MakeOutputBase().IsEmpty());
}

TEST(PagesNames, TemporaryFilesAreNewEmptyAndPrivate)
{
    Suite suite;
    // The usual umask would leave a new file readable by everyone.
    const mode_t saved = umask(022);
    std::set<std::string> seen;
    for (int i = 0; i < 20; i++)
    {
        CStr path = MakeTempFileName();
        ASSERT_FALSE(path.IsEmpty());
        std::filesystem::path p(path.Str());
        EXPECT_EQ(p.parent_path(), std::filesystem::path(suite.TempFolder()));
        EXPECT_EQ(p.filename().string().substr(0, 2), "Zr");
        EXPECT_TRUE(std::filesystem::is_regular_file(p));
        EXPECT_EQ(std::filesystem::file_size(p), 0u);
        unsigned mode = 0;
        EXPECT_TRUE(FilePermissions::Get(path.Str(), mode));
        // The file type bits are masked off before comparing. Under the umask set above, a file
        // created with the common mode 0666 would end up as 0644 and fail here.
        EXPECT_EQ(mode & FilePermissions::ALL_BITS, FilePermissions::OWNER_READ_WRITE) << std::oct << mode;
        EXPECT_TRUE(seen.insert(path.Str()).second);
    }
    // The umask belongs to the whole process, so it is put back for the tests that follow.
    umask(saved);
    EXPECT_EQ(GetTempDirectory().Str(), suite.TempFolder() + "/");
}

TEST(PagesNames, FindOutputFile)
{
    TempDir dir;
    TempDir::WriteFile(dir / "zarnrx_12.pdb", "x");
    TempDir::WriteFile(dir / "zarnrx_123", "x");
    // The "b" file is written before the "a" file, so that a search returning files in order of
    // creation would give the wrong answer.
    TempDir::WriteFile(dir / "zarnrx_7.b", "x");
    TempDir::WriteFile(dir / "zarnrx_7.a", "x");
    std::filesystem::create_directory(dir.Path() / "zarnrx_5.a");
    TempDir::WriteFile(dir / "zarnrx_5.late", "");
    TempDir::WriteFile(dir / "zarnrx_5.pdb", "x");
    TempDir::WriteFile(dir / "zarnrx_6.b", "");
    TempDir::WriteFile(dir / "zarnrx_6.a", "");
    const struct
    {
        const char* base;
        bool found;
        const char* result;   // name after the directory
    } cases[] = {
        {"zarnrx_12", true, "zarnrx_12.pdb"},
        {"zarnrx_123", true, "zarnrx_123"},      // a name without extension matches too
        {"zarnrx_1", false, "zarnrx_1.*"},       // a longer number is another base
        {"zarnrx_7", true, "zarnrx_7.a"},        // the first in byte order
        {"zarnrx_5", true, "zarnrx_5.pdb"},      // a folder and an empty file before it are passed over
        {"zarnrx_6", true, "zarnrx_6.a"},        // none holds bytes: the first, an empty result
        {"zarnrx_9", false, "zarnrx_9.*"},
    };
    for (const auto& c : cases)
    {
        // The path is both input and output: it goes in as a base and comes back as the file
        // found. When nothing matches it comes back as a pattern, so "zarnrx_1" becomes
        // "zarnrx_1.*".
        CStr path((dir / c.base).c_str());
        EXPECT_EQ(FindOutputFile(path), c.found) << c.base;
        EXPECT_EQ(std::string(path.Str()), dir / c.result) << c.base;
    }
}
