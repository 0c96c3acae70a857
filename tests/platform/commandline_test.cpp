// The focus of this file is the command line: splitting by the run-time's rules,
// and quoting as its exact inverse for arguments and program names.
#include "CommandLine.h"
#include "ParamName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
typedef std::vector<std::string> Args;

struct SplitCase
{
    const char* text;
    Args expected;
};

// How a case shows in test lists and failures.
void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << ::testing::PrintToString(std::string(c.text));
}

class CommandLineSplit : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(CommandLineSplit, GivesTheArgumentsOfTheRunTimeRules)
{
    const SplitCase& c = GetParam();
    EXPECT_EQ(CommandLine::Split(c.text), c.expected) << "command line: " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineSplit,
    ::testing::Values(
        SplitCase{"", {}},
        SplitCase{"   \t ", {}},
        SplitCase{"prog", {"prog"}},
        SplitCase{"  prog  a   b  ", {"prog", "a", "b"}},
        SplitCase{"prog\ta\tb", {"prog", "a", "b"}},
        // The program keeps its backslashes; quotes only group.
        SplitCase{"C:\\zarn\\Zarn64.exe -v", {"C:\\zarn\\Zarn64.exe", "-v"}},
        SplitCase{"\"C:\\Program Files\\x.exe\" a", {"C:\\Program Files\\x.exe", "a"}},
        SplitCase{"\"C:\\dir\\\" a", {"C:\\dir\\", "a"}},
        SplitCase{"\"a b\"c d", {"a bc", "d"}},
        // Quoted parts and empty arguments.
        SplitCase{"p \"a b\" c", {"p", "a b", "c"}},
        SplitCase{"p \"\" c", {"p", "", "c"}},
        SplitCase{"p a\"b c\"d", {"p", "ab cd"}},
        SplitCase{"p \"unterminated arg", {"p", "unterminated arg"}},
        // Backslashes: literal unless before a quote.
        SplitCase{"p a\\b c\\\\d", {"p", "a\\b", "c\\\\d"}},
        SplitCase{"p a\\\"b", {"p", "a\"b"}},
        SplitCase{"p a\\\\\"b c\"", {"p", "a\\b c"}},
        SplitCase{"p a\\\\\\\"b", {"p", "a\\\"b"}},
        SplitCase{"p \"C:\\dir\\\\\" x", {"p", "C:\\dir\\", "x"}},
        SplitCase{"p \"C:\\dir\\\" x", {"p", "C:\\dir\" x"}},
        SplitCase{"p trailing\\", {"p", "trailing\\"}},
        // A doubled quote inside a quoted part is a literal quote.
        SplitCase{"p \"a\"\"b\"", {"p", "a\"b"}},
        SplitCase{"p \"say \"\"hi\"\" now\"", {"p", "say \"hi\" now"}},
        SplitCase{"p \"\"\"\"", {"p", "\""}},
        SplitCase{"p x\"\"y", {"p", "xy"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return ParamName(info.index, info.param.text); });

TEST(CommandLineQuote, EveryArgumentReadsBackUnchanged)
{
    const Args args = {"plain", "", "two words", "tab\there", "quote\"inside", "\"", "\\",
                       "ends with\\", "C:\\dir\\", "a\\\"b", "\\\\\"", "x\"\"y", "mixed \\\" \" \\"};
    std::string line = "prog";
    for (const std::string& a : args)
        line += " " + CommandLine::Quote(a);

    Args expected = {"prog"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(CommandLine::Split(line.c_str()), expected) << line;
}

TEST(CommandLineQuote, LeavesSimpleArgumentsBare)
{
    EXPECT_EQ(CommandLine::Quote("-o"), "-o");
    EXPECT_EQ(CommandLine::Quote("C:\\a\\b"), "C:\\a\\b");
    EXPECT_EQ(CommandLine::Quote("a b"), "\"a b\"");
    EXPECT_EQ(CommandLine::Quote(""), "\"\"");
}

// The program name is read without backslash escapes, so it has quoting rules
// of its own: backslashes stay as they are, and a quote cannot be written.
TEST(CommandLineQuoteProgram, EveryNameReadsBackOrIsRefused)
{
    struct Case
    {
        const char* name;
        const char* quoted;   // null: refused
    };
    const Case cases[] = {
        {"prog", "prog"},
        {"C:\\zarn\\Zarn64.exe", "C:\\zarn\\Zarn64.exe"},
        {"/opt/zarn/bin/zarn", "/opt/zarn/bin/zarn"},
        {"a b", "\"a b\""},
        {"a b\\", "\"a b\\\""},
        {"C:\\Program Files\\x.exe", "\"C:\\Program Files\\x.exe\""},
        {"tab\there", "\"tab\there\""},
        {"ends\\\\", "ends\\\\"},
        {"", "\"\""},
        {"a\"b", nullptr},
        {"\"", nullptr},
        {"with \" quote", nullptr},
    };
    for (const Case& c : cases)
    {
        std::string quoted = "untouched";
        bool ok = CommandLine::QuoteProgram(c.name, quoted);
        EXPECT_EQ(ok, c.quoted != nullptr) << c.name;
        if (!c.quoted)
        {
            EXPECT_EQ(quoted, "untouched") << c.name;
            continue;
        }
        EXPECT_EQ(quoted, c.quoted) << c.name;
        Args back = CommandLine::Split((quoted + " \"x y\" z").c_str());
        EXPECT_EQ(back, (Args{c.name, "x y", "z"})) << quoted;
    }
    // A name with a NUL byte cannot travel in a C text either.
    std::string quoted;
    EXPECT_FALSE(CommandLine::QuoteProgram(std::string("a\0b", 3), quoted));
}

TEST(CommandLineSplitNull, GivesNoArguments)
{
    EXPECT_TRUE(CommandLine::Split(nullptr).empty());
}
}
