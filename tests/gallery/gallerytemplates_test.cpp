// The focus of this file is the gallery's templates as shipped in
// suite/Data/ZarnRX: every token its handler fills stands as often as it is
// filled, and every administration form posts the fields its mode reads.
#include "TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
const std::string HOME = ZARN_SOURCE_DIR "/suite/Data/ZarnRX/";

// Counts matches that don't overlap, because each search resumes behind the last match. The token
// must not be empty: an empty one would match at the same place forever and the loop would never
// end.
int Count(const std::string& text, const std::string& token)
{
    int n = 0;
    for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + token.size()))
        n++;
    return n;
}
}   // namespace

TEST(GalleryTemplates, EveryTokenStandsAsOftenAsItIsFilled)
{
    struct Case
    {
        const char* file;
        // The number is exact, so a token that stands once too often fails just like a missing
        // one. An empty list, as for admin/index.htm, leaves only the checks every page gets.
        std::vector<std::pair<const char*, int>> tokens;
    } cases[] = {
        {"image.htm", {{"%TITLE%", 2}, {"%DESCRIPTION%", 1}, {"%HEIGHT%", 1}, {"%ID%", 1}, {"%TABLEWIDTH%", 1},
                       {"%WIDTH%", 1}, {"%NEXT%", 1}, {"%PREV%", 1}}},
        {"gallery.htm", {{"%GALLERY%", 1}}},
        {"admin/galedit.htm", {{"%PICTURES%", 1}}},
        {"admin/galgrp.htm", {{"%GROUPS%", 1}}},
        {"admin/galchange.htm", {{"%MODE%", 1}, {"%INPUTID%", 1}, {"%TITLE%", 1}, {"%DESCRIPTION%", 1},
                                 {"%KEYWORDS%", 1}, {"%BUTTON%", 1}, {"%HTMLTITLE%", 1}, {"%SUBTITLE%", 1},
                                 {"%GROUPS%", 1}, {"%MAXFILE%", 1}, {"%MAXPOST%", 1}, {"%MAXPIXELS%", 1}}},
        {"admin/galprev.htm", {{"%TITLE%", 1}, {"%DESCRIPTION%", 1}, {"%GROUP%", 1}, {"%KEYWORDS%", 1},
                               {"%PICTID%", 3}}},
        {"admin/error.htm", {{"%PROMPT%", 1}, {"%MESSAGE%", 1}, {"%BACKURL%", 1}}},
        {"admin/index.htm", {}},
    };
    for (const Case& c : cases)
    {
        const std::string text = TempDir::ReadFile(HOME + c.file);
        // An empty text ends the whole test here, so the later cases don't run.
        ASSERT_FALSE(text.empty()) << c.file;
        // The doctype is 15 characters long and has to be the very first thing in the file.
        EXPECT_EQ(text.compare(0, 15, "<!DOCTYPE html>"), 0) << c.file;
        EXPECT_NE(text.find("href=\"/style.css\""), std::string::npos) << c.file;
        // Inline styles are refused; looks come from the linked style sheet alone.
        EXPECT_EQ(text.find("style=\""), std::string::npos) << c.file;
        for (const auto& token : c.tokens)
            EXPECT_EQ(Count(text, token.first), token.second) << c.file << " " << token.first;
    }
}

TEST(GalleryTemplates, FormsPostTheFieldsTheirModesRead)
{
    struct Case
    {
        const char* file;
        // Needles are compared byte for byte, so attribute order, spacing and line breaks in the
        // templates count. The group list, for example, needs a newline before its token and none
        // after it.
        std::vector<std::string> needles;
    } cases[] = {
        {"admin/galchange.htm",
         {"action=\"gallery.ebd\" method=\"post\" enctype=\"multipart/form-data\"",
          "name=\"mode\" value=\"%MODE%\"", "name=\"title\"", "name=\"description\"", "name=\"keywords\"",
          "<select id=\"group\" name=\"group\">\n%GROUPS%</select>", "type=\"file\" id=\"pictfile\" name=\"pictfile\"",
          "<label for=\"title\">", "<label for=\"pictfile\">"}},
        {"admin/galedit.htm", {"action=\"gallery.ebd\" method=\"post\"", "name=\"mode\" value=\"removem\""}},
        {"admin/galgrp.htm",
         {"name=\"mode\" value=\"grpremove\"", "name=\"mode\" value=\"grpadd\"", "name=\"title\"",
          "<label for=\"title\">"}},
    };
    for (const Case& c : cases)
    {
        const std::string text = TempDir::ReadFile(HOME + c.file);
        // Tokens such as %MODE% are searched for unfilled, because the template is read straight
        // from disk.
        for (const std::string& needle : c.needles)
            EXPECT_NE(text.find(needle), std::string::npos) << c.file << ": " << needle;
    }
}
