// The focus of this file is the one path-join helper: exactly one separator between the parts.
#include "JoinPath.h"

#include <gtest/gtest.h>

#include <string>

// Slashes at the end of the directory and the start of the name merge into one. An empty or null
// name still leaves the closing slash, and an empty directory gives a path from the root.
TEST(JoinPath, OneSeparatorBetweenTheParts)
{
    struct Case
    {
        const char* directory;
        const char* name;
        const char* path;
    } cases[] = {
        {"/srv/www", "index.htm", "/srv/www/index.htm"},
        {"/srv/www/", "index.htm", "/srv/www/index.htm"},
        {"/srv/www", "/index.htm", "/srv/www/index.htm"},
        {"/srv/www/", "//index.htm", "/srv/www/index.htm"},
        {"/srv/www", "", "/srv/www/"},
        {"/srv/www/", nullptr, "/srv/www/"},
        {"", "x", "/x"},
        {"/", "x/y", "/x/y"},
    };
    // The message replaces a null name, which must not be streamed.
    for (const Case& c : cases)
        EXPECT_EQ(std::string(JoinPath(CStr(c.directory), c.name).Str()), c.path)
            << "'" << c.directory << "' + '" << (c.name ? c.name : "(null)") << "'";
}
