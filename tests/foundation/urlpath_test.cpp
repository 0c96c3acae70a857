// The focus of this file is the URL path decoder and encoder: one decoding, '+' kept, unsafe bytes refused.
#include "UrlPath.h"

#include <gtest/gtest.h>

#include <string>

TEST(UrlPath, DecodesEscapesOnceAndRefusesUnsafeBytes)
{
    struct Case
    {
        std::string in;
        bool ok;
        std::string out;
    } cases[] = {
        {"/my%20page.htm", true, "/my page.htm"},
        {"/a+b", true, "/a+b"},
        {"/%61dmin/x", true, "/admin/x"},
        {"/%2e%2E/x", true, "/../x"},
        {"/a%2Fb", true, "/a/b"},
        {"/%2541", true, "/%41"},   // decoded once only
        {"/100%", true, "/100%"},
        {"/%4", true, "/%4"},
        {"/%zz", true, "/%zz"},
        {"/%C3%A9", true, "/\xC3\xA9"},
        {"/a%00b", false, ""},
        {"/a%0d%0aX: y", false, ""},
        {"/a%7f", false, ""},
        {"/a%5c..%5cb", false, ""},
        {"/a\\b", false, ""},
        {"", true, ""},
    };
    for (const Case& c : cases)
    {
        CStr path;
        path.Assign(c.in.data(), static_cast<int>(c.in.size()));
        EXPECT_EQ(DecodeUrlPath(path), c.ok) << c.in;
        if (c.ok)
        {
            EXPECT_EQ(std::string(path.Str(), path.GetLength()), c.out) << c.in;
        }
    }
}

TEST(UrlPath, EncodesAllButUnreservedCharacters)
{
    struct Case
    {
        const char* in;
        bool keepSlash;
        const char* out;
    } cases[] = {
        {"/docs/my page.htm", true, "/docs/my%20page.htm"},
        {"/docs/my page.htm", false, "%2Fdocs%2Fmy%20page.htm"},
        {"a\"<b>&'%?#+", true, "a%22%3Cb%3E%26%27%25%3F%23%2B"},
        {"\xC3\xA9-._~", true, "%C3%A9-._~"},
        {"", true, ""},
    };
    for (const Case& c : cases)
    {
        std::string out = "x";
        AppendEncodedUrlPath(out, c.in, c.keepSlash);
        EXPECT_EQ(out, std::string("x") + c.out) << c.in;
    }
}
