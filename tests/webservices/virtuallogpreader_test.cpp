// The focus of this file is the reader of the virtual logP from the suite
// program's XML description: which `value` element counts, and what a broken
// or foreign document leaves.
#include "VirtualLogPReader.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace
{

// Each row of the table becomes one test, which reads the same document twice: from a file through
// ReadVirtualLogPFile, which must also remove that file, and from memory through
// VirtualLogPReader. A number counts only in a value element named logpvirtual directly under a
// molinfo root. When nothing is found, the caller's variable must stay as it was.
struct ReaderCase
{
    const char* label;
    const char* xml;
    bool found;
    // Compared only where found is true; the other rows carry 0 as a filler.
    float value;
};

// A value counts once its element is properly closed: damage after it keeps 4.25, while a wrong
// end tag on the element itself leaves nothing. Text that is no number still counts as found, with
// 0. Pieces of text are joined, so 1. and 75 around a comment give 1.75.
const ReaderCase READER_CASES[] = {
    {"normal", "<molinfo><value name=\"logpvirtual\">1.23456</value></molinfo>", true, 1.23456f},
    {"among others", "<?xml version=\"1.0\"?>\n<molinfo>\n  <value name=\"bytes\">12</value>\n"
                     "  <value name=\"logpvirtual\"> -0.5 </value>\n  <value>7</value>\n</molinfo>\n",
     true, -0.5f},
    {"nested deeper", "<molinfo><value name=\"x\"><value name=\"logpvirtual\">2</value></value></molinfo>", false, 0},
    {"inside another element", "<molinfo><group><value name=\"logpvirtual\">2</value></group></molinfo>", false, 0},
    {"wrong root", "<info><value name=\"logpvirtual\">2</value></info>", false, 0},
    {"outside molinfo", "<root><molinfo/><value name=\"logpvirtual\">2</value></root>", false, 0},
    {"two values, the later wins", "<molinfo><value name=\"logpvirtual\">1</value>"
                                   "<value name=\"logpvirtual\">3.5</value></molinfo>", true, 3.5f},
    {"malformed after the value", "<molinfo><value name=\"logpvirtual\">4.25</value><broken></molinfo>", true, 4.25f},
    {"malformed before the value", "<molinfo><value name=\"logpvirtual\">4.25</valu></molinfo>", false, 0},
    {"names compare with case", "<molinfo><Value name=\"logpvirtual\">1</Value>"
                                "<value Name=\"logpvirtual\">2</value>"
                                "<value name=\"LogPVirtual\">3</value></molinfo>", false, 0},
    {"prefixed names as written", "<m:molinfo xmlns:m=\"urn:x\"><m:value name=\"logpvirtual\">1</m:value></m:molinfo>",
     false, 0},
    {"not a number", "<molinfo><value name=\"logpvirtual\">high</value></molinfo>", true, 0},
    {"text split by a comment", "<molinfo><value name=\"logpvirtual\">1.<!-- c -->75</value></molinfo>", true, 1.75f},
    {"entity in the text", "<molinfo><value name=\"logpvirtual\">&#x32;.5</value></molinfo>", true, 2.5f},
    {"latin-1 document", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><molinfo><value name=\"n\">\xe9</value>"
                         "<value name=\"logpvirtual\">0.125</value></molinfo>", true, 0.125f},
    {"empty", "", false, 0},
};

// googletest finds this function through the namespace of its argument and prints the label
// instead of the raw bytes of the struct.
void PrintTo(const ReaderCase& c, std::ostream* os)
{
    *os << c.label;
}

class PagesVirtualLogPReader : public ::testing::TestWithParam<ReaderCase>
{
};

}   // namespace

TEST_P(PagesVirtualLogPReader, ReadsOnlyTheDirectValue)
{
    const ReaderCase& c = GetParam();
    TempDir dir;
    std::string path = dir / "base.xml";
    TempDir::WriteFile(path, c.xml);
    // No row expects -99, so a value written despite a false result shows up below.
    float value = -99;
    EXPECT_EQ(ReadVirtualLogPFile(path.c_str(), value), c.found) << c.xml;
    if (c.found)
        EXPECT_FLOAT_EQ(value, c.value) << c.xml;
    else
        EXPECT_FLOAT_EQ(value, -99) << "a value was written without one found: " << c.xml;
    // Asked of every row, so a broken document must be removed as well.
    EXPECT_FALSE(std::filesystem::exists(path)) << "the file stays behind";

    // The file is gone by now, so the text is passed directly; the empty row gives a length of 0.
    VirtualLogPReader reader;
    reader.ReadText(c.xml, strlen(c.xml));
    EXPECT_EQ(reader.Found(), c.found) << c.xml;
}

INSTANTIATE_TEST_SUITE_P(Documents, PagesVirtualLogPReader, ::testing::ValuesIn(READER_CASES),
                         [](const ::testing::TestParamInfo<ReaderCase>& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "latin-1 document" becomes latin_1_document. Labels must still
                             // differ after this, as googletest requires unique names.
                             std::string name;
                             for (const char* p = info.param.label; *p; p++)
                                 name += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

TEST(PagesVirtualLogPReaderFiles, NoFileNoValue)
{
    TempDir dir;
    float value = -99;
    EXPECT_FALSE(ReadVirtualLogPFile((dir / "missing.xml").c_str(), value));
    EXPECT_FALSE(ReadVirtualLogPFile(dir.Path().c_str(), value));   // a folder is no file
    // ReadVirtualLogPFile removes the file it is given, so this makes sure that a folder stays in
    // place.
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path()));
    // Covers both calls, as the variable is not reset between them.
    EXPECT_FLOAT_EQ(value, -99);
}
