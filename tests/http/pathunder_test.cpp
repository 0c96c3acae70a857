// The focus of this file is the whole-component prefix check that keeps file
// and script paths inside their root folder, and the resolution of a local
// path under its root with the status of what it names.
#include "PathUnder.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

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

struct ResolveCase
{
    const char* name;
    const char* path;       // under the root; "" for the root itself
    const char* resolved;   // under the root; null when refused
    bool isDirectory;
};

// Every shape a request can map to, each with what the full resolution gives:
// plain names, links that stay inside, links that leave, dots, and names that
// are missing or pass through a file.
TEST(ResolveUnderRoot, AgreesWithTheFullResolution)
{
    TempDir dir;
    namespace fs = std::filesystem;
    const fs::path top = fs::canonical(dir.Path());
    fs::create_directories(top / "www/sub/deeper");
    TempDir::WriteFile((top / "www/a.htm").string(), "aaaa");
    TempDir::WriteFile((top / "www/sub/b.htm").string(), "bb");
    TempDir::WriteFile((top / "secret.txt").string(), "s");
    fs::create_symlink("sub/b.htm", top / "www/link-in");
    fs::create_symlink(top / "www/sub", top / "www/dir-link");
    fs::create_symlink(top / "secret.txt", top / "www/link-out");
    fs::create_symlink("..", top / "www/sub/up");
    fs::create_symlink("missing.htm", top / "www/dangling");
    fs::create_symlink(top / "www", top / "www-link");

    const ResolveCase cases[] = {
        {"the root", "", "", true},
        {"a file", "a.htm", "a.htm", false},
        {"a directory", "sub", "sub", true},
        {"a nested file", "sub/b.htm", "sub/b.htm", false},
        {"a nested directory", "sub/deeper", "sub/deeper", true},
        {"a link inside", "link-in", "sub/b.htm", false},
        {"through a directory link", "dir-link/b.htm", "sub/b.htm", false},
        {"a link back up to the root", "sub/up/a.htm", "a.htm", false},
        {"a link out of the root", "link-out", nullptr, false},
        {"a dangling link", "dangling", nullptr, false},
        {"missing", "missing.htm", nullptr, false},
        {"through a file", "a.htm/x", nullptr, false},
        {"dots", "sub/../a.htm", "a.htm", false},
        {"up and out", "sub/../../secret.txt", nullptr, false},
    };
    const std::string root = (top / "www").string();
    for (bool rootIsFull : {true, false})
    {
        // A root not in full form: named through a link.
        const CStr rootText((rootIsFull ? root : (top / "www-link").string()).c_str());
        for (const ResolveCase& c : cases)
        {
            CStr local(rootText);
            if (*c.path)
                local.Append(("/" + std::string(c.path)).c_str());
            std::string resolved;
            FileStatus status;
            const bool found = ResolveUnderRoot(rootText, rootIsFull, local, resolved, &status);
            const std::string what = std::string(c.name) + (rootIsFull ? "" : " (root through a link)");
            ASSERT_EQ(found, c.resolved != nullptr) << what << ": " << resolved;
            if (!found)
                continue;
            const std::string expected = *c.resolved ? root + "/" + c.resolved : root;
            EXPECT_EQ(resolved, expected) << what;
            FileStatus direct;
            ASSERT_TRUE(FileSystem::GetStatus(expected.c_str(), direct)) << what;
            EXPECT_EQ(status.isDirectory, c.isDirectory) << what;
            EXPECT_EQ(status.isRegular, direct.isRegular) << what;
            EXPECT_EQ(status.size, direct.size) << what;
            EXPECT_EQ(status.modifiedTime, direct.modifiedTime) << what;
        }
    }
}

}   // namespace
