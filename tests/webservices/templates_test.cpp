// The focus of this file is the default site's templates and forms as shipped
// in suite/Data/ZarnRX: every token a handler fills stands in its file exactly
// as often as it is filled, every page is a plain HTML5 page on the shared
// style sheet, and every service form posts its fields, labelled, to its URL.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace
{

// Two tables drive the checks: one lists the tokens of each template, the other the fields of each
// service form, and both name pages relative to this folder. The tests read the pages straight
// from the source tree and compare plain text, so no handler or server runs. The trailing slash
// matters: Load appends names to it, and the page walk cuts exactly this many characters off a
// path to get names such as admin/error.htm, which must equal those in the tables.
const std::string HOME = ZARN_SOURCE_DIR "/suite/Data/ZarnRX/";

// Counts matches that don't overlap, since each search resumes behind the last match. The token
// must not be empty: an empty one matches without moving on, and the loop would never end.
int Count(const std::string& text, const std::string& token)
{
    int n = 0;
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + token.size()))
        n++;
    return n;
}

struct TemplateTokens
{
    const char* file;
    std::vector<std::pair<const char*, int>> tokens;   // token, times it is filled
};

// An empty list, as for error_mol.htm, still has an effect: the page is then held to contain no
// token at all. Pages absent from this table are not checked for tokens.
const TemplateTokens TEMPLATES[] = {
    {"menu.htm", {{"%MENUITEMS%", 1}}},
    {"out.htm", {{"%OUTFILE%", 2}, {"%OUTTEXT%", 1}}},
    {"outp.htm", {{"%OUTFILE%", 2}, {"%OUTTEXT%", 1}}},
    {"outerr.htm", {{"%OUTTEXT%", 1}}},
    {"outerrp.htm", {{"%OUTTEXT%", 1}}},
    {"vlogp_out.htm", {{"%ZARNOUT%", 1}, {"%SEP%", 1}, {"%VLOGP%", 1}}},
    {"moledit_out.htm", {{"%ZARNOUT1%", 1}, {"%S1%", 1}, {"%AMMPOUT%", 1}, {"%S2%", 1}, {"%ZARNOUT2%", 1},
                         {"%CHEMIS3D%", 1}, {"%DOWNLOAD1%", 1}, {"%DOWNLOAD2%", 1}, {"%S3%", 1}}},
    {"probuilder_out.htm", {{"%ZARNOUT1%", 1}, {"%DOWNLOAD1%", 1}, {"%DOWNLOAD2%", 1}, {"%S1%", 1}}},
    {"propka_out.htm", {{"%ZARNOUT%", 1}, {"%SEP1%", 1}, {"%SEP2%", 1}, {"%OUTFILE%", 1}, {"%PROPKAOUT%", 1}}},
    {"error.htm", {{"%PROMPT%", 1}, {"%MESSAGE%", 1}, {"%BACKURL%", 1}}},
    {"errorp.htm", {{"%PROMPT%", 1}, {"%MESSAGE%", 1}, {"%BACKURL%", 1}}},
    {"admin/error.htm", {{"%PROMPT%", 1}, {"%MESSAGE%", 1}, {"%BACKURL%", 1}}},
    {"error_mol.htm", {}},
};

struct ServiceForm
{
    const char* file;
    const char* action;
    // In the order the fields stand in the page, which the form test checks by position.
    std::vector<const char*> fields;
};

const ServiceForm FORMS[] = {
    {"zarnrx.htm", "zarnrx.ebd", {"pagemode", "molfile", "molecule", "format", "addhydrog", "removeh", "removew",
                                  "addchains", "connectivity", "normalize", "charges", "torsions", "potential",
                                  "dotdens", "prorad"}},
    {"vlogp.htm", "vlogp.ebd", {"molfile", "molecule"}},
    {"moledit.htm", "moledit.ebd", {"molecule", "format", "minimize"}},
    {"probuilder.htm", "probuilder.ebd", {"molecule", "secstruct", "phi", "psi", "omega", "format", "chains",
                                          "hydrogens"}},
    {"propka.htm", "propka.ebd", {"pdbid", "molfile", "molecule"}},
};

// A missing file fails the test without stopping it, and the name in the message tells which one
// it was.
std::string Load(const std::string& name)
{
    EXPECT_TRUE(std::filesystem::is_regular_file(HOME + name)) << name;
    return TempDir::ReadFile(HOME + name);
}

}   // namespace

TEST(PagesTemplates, EveryTokenStandsAsOftenAsItIsFilled)
{
    for (const TemplateTokens& t : TEMPLATES)
    {
        std::string text = Load(t.file);
        for (const auto& token : t.tokens)
            EXPECT_EQ(Count(text, token.first), token.second) << t.file << " " << token.first;
        // No other token waits there to be shown as it is.
        std::set<std::string> known;
        for (const auto& token : t.tokens)
            known.insert(token.first);
        // Only capitals and digits between two percent signs count as a token, so a width such as
        // 50% passes while a stray %OUTFILE2% is reported.
        std::regex tokenShape("%[A-Z0-9]+%");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), tokenShape); it != std::sregex_iterator(); ++it)
            EXPECT_TRUE(known.count(it->str())) << t.file << " holds " << it->str();
    }
}

TEST(PagesTemplates, EveryPageIsPlainHtml5OnTheSharedStyleSheet)
{
    std::set<std::string> seen;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(HOME))
    {
        if (entry.path().extension() != ".htm")
            continue;
        std::string name = entry.path().string().substr(HOME.size());
        seen.insert(name);
        std::string text = TempDir::ReadFile(entry.path().string());
        // rfind with position 0 can match only at the very start, so this is a prefix test; even a
        // byte order mark before the doctype would fail it.
        EXPECT_EQ(text.rfind("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n", 0), 0u)
            << name;
        EXPECT_NE(text.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"),
                  std::string::npos) << name;
        EXPECT_NE(text.find("<link rel=\"stylesheet\" href=\"/style.css\">"), std::string::npos) << name;
        EXPECT_EQ(Count(text, "<title>"), 1) << name;
        EXPECT_EQ(Count(text, "<main"), 1) << name;
        EXPECT_EQ(text.find("style=\""), std::string::npos) << name << ": styles belong in the style sheet";
        // Elements without an end tag, such as meta, link and input, are left out, because start
        // and end tags are compared by number. Nesting is not looked at.
        for (const char* tag : {"html", "head", "body", "main", "form", "fieldset", "table", "select", "p", "pre",
                                "textarea", "label", "div", "h1", "h2", "a"})
        {
            std::string open = std::string("<") + tag;
            int opened = 0;
            for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1))
            {
                // The next character keeps pre from counting as p, and header as head. A match at
                // the very end of the text is no problem, as indexing a string at its size gives a
                // null character. A tag name followed by a line break is not counted, so its end
                // tag would make the numbers differ.
                char after = text[at + open.size()];
                if (after == '>' || after == ' ')
                    opened++;
            }
            EXPECT_EQ(opened, Count(text, std::string("</") + tag + ">")) << name << " <" << tag << ">";
        }
        // char may be signed, and then a byte such as 0xE9 would be -23 and pass as less than 0x80
        // without the cast.
        for (char c : text)
            EXPECT_LT(static_cast<unsigned char>(c), 0x80) << name << ": characters beyond ASCII go as references";
    }
    // The walk sees only what is there, so a deleted page would go unnoticed here without
    // comparing the names it met with both tables.
    for (const TemplateTokens& t : TEMPLATES)
        EXPECT_TRUE(seen.count(t.file)) << t.file;
    for (const ServiceForm& f : FORMS)
        EXPECT_TRUE(seen.count(f.file)) << f.file;
    EXPECT_TRUE(std::filesystem::is_regular_file(HOME + "style.css"));
    EXPECT_NE(Load("filelist.css").find("@import url(\"/style.css\")"), std::string::npos);
    EXPECT_NE(Load("index.htm").find("href=\"/index.ebd\""), std::string::npos);
}

TEST(PagesTemplates, ServiceFormsPostTheirLabelledFields)
{
    for (const ServiceForm& f : FORMS)
    {
        std::string text = Load(f.file);
        // Compared as one string, so the order and spacing of the attributes count as well. A form
        // needs multipart/form-data to send the contents of a file and not just its name.
        EXPECT_NE(text.find(std::string("<form class=\"service\" action=\"") + f.action +
                            "\" method=\"post\" enctype=\"multipart/form-data\">"),
                  std::string::npos) << f.file;
        size_t previous = 0;
        for (const char* field : f.fields)
        {
            std::string name = std::string("name=\"") + field + "\"";
            size_t at = text.find(name);
            // Stops the test here, because npos is the largest size_t: it would pass the order
            // check below and, kept as previous, make every later field fail.
            ASSERT_NE(at, std::string::npos) << f.file << " lacks " << field;
            EXPECT_EQ(Count(text, name), 1) << f.file << " " << field;
            // The form sends its fields in this order: a file field before the
            // pasted molecule, the page mode before the checked numbers.
            EXPECT_GT(at, previous) << f.file << " " << field;
            previous = at;
            EXPECT_NE(text.find(std::string("id=\"") + field + "\""), std::string::npos) << f.file << " " << field;
            EXPECT_NE(text.find(std::string("<label for=\"") + field + "\">"), std::string::npos)
                << f.file << " " << field << " has no label";
        }
    }
}
