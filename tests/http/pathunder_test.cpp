// The focus of this file is the whole-component prefix check that keeps file
// and script paths inside their root folder.
#include "PathUnder.h"

#include <gtest/gtest.h>

namespace
{

struct UnderCase
{
    const char* root;
    const char* path;
    bool under;
};

TEST(PathUnder, WholeComponentPrefixOnly)
{
    const UnderCase cases[] = {
        {"/srv/www", "/srv/www", true},
        {"/srv/www", "/srv/www/a.htm", true},
        {"/srv/www/", "/srv/www/a.htm", true},
        {"/", "/etc/passwd", true},
        {"/srv/www", "/srv/www2/a.htm", false},
        {"/srv/www", "/srv/ww", false},
        {"/srv/www", "/srv", false},
        {"", "/srv/www", false},
    };
    for (const UnderCase& c : cases)
        EXPECT_EQ(IsPathUnder(c.root, c.path), c.under) << c.root << " " << c.path;
}

}   // namespace
