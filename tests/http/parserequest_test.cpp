// The focus of this file is ParseRequest: the resource a path names, the
// form fields of a query or a posted body, and the answers to a body that is
// late, cut short or of a type no page handler reads.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "FormFieldList.h"
#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using httptest::Connection;
using httptest::MakeDir;
using httptest::MakeFile;

namespace
{
// Checks how CHttpServer::ParseRequest turns a filled-in CHttpRequest into a resource pointer and,
// for some resources, a FormFieldList. The fixture registers one resource of each kind under test,
// and its Get and Post helpers set the request up as if its header had already been read. For a
// POST, the body travels separately through a Connection, so a test can make the bytes sent differ
// from the length announced. Each test then compares the return value, the resource found, the
// list left on the request and, for posts, what the client received. The handler itself does
// nothing, because only its registration matters here.
bool Handler(CHttpResource*, CHttpRequest*) { return true; }

typedef std::vector<std::pair<std::string, std::string>> Fields;

// Copies the linked list into a vector so that one comparison covers names, values and their
// order. A null list gives an empty vector. Strings are built from pointer and length, so a NUL
// byte inside an uploaded value is kept rather than ending it.
Fields Collect(const FormFieldList* list)
{
    Fields out;
    for (const FormField* f = list ? list->m_pHead : nullptr; f; f = f->m_pNext)
        out.emplace_back(std::string(f->m_Name.Str(), f->m_Name.GetLength()),
                         std::string(f->m_Value.Str(), f->m_Value.GetLength()));
    return out;
}

// Unlike Collect, this dereferences the list without a check, so a test must first assert that
// m_pFormFields is not null.
std::string Raw(const FormFieldList* list)
{
    return std::string(list->m_RawData.Str(), list->m_RawData.GetLength());
}

class ParseRequest : public ::testing::Test
{
protected:
    // Each alias target is created on disk before it is registered. The "pl" entry is matched by
    // file extension, which is how /cgi/test.pl reaches it although no such file is made. The
    // ASSERT keeps a test body from running with a null alias pointer.
    void SetUp() override
    {
        m_pHandler = m_Server.AddHandler("/zarnrx.ebd", Handler, CHttpResource::ENABLED);
        m_pDir = m_Server.AddAlias("/docs", MakeDir(m_Dir, "docs").c_str(), nullptr, CHttpResource::VDIR,
                                   CHttpResource::ENABLED);
        m_pPage = m_Server.AddAlias("/page.htm", MakeFile(m_Dir, "page.htm").c_str(), nullptr,
                                    CHttpResource::VFILE, CHttpResource::ENABLED);
        m_pScript = m_Server.AddAlias("/run", MakeFile(m_Dir, "run.exe").c_str(), nullptr, CHttpResource::VFILE,
                                      CHttpResource::ENABLED | CHttpResource::EXECUTABLE);
        m_pFilemap = m_Server.AddAlias("pl", MakeFile(m_Dir, "perl.exe").c_str(), "%s", CHttpResource::FILEMAP,
                                       CHttpResource::ENABLED);
        ASSERT_TRUE(m_pDir && m_pPage && m_pScript && m_pFilemap);
    }

    // No socket is attached, so a GET test covers only work that needs no input from a client.
    void Get(CHttpRequest& request, const char* path, const char* query)
    {
        request.m_pServer = &m_Server;
        request.m_nMethod = CHttpRequest::METHOD_GET;
        request.SetPath(CStr(path));
        request.m_Query = query;
    }

    // Sets the announced length from the body but sends nothing; the test does that with
    // ClientSends, or leaves it out on purpose. The content types passed in start with a blank,
    // except for the empty one.
    void Post(CHttpRequest& request, const char* path, const char* contentType, const std::string& body)
    {
        request.m_pServer = &m_Server;
        request.m_nMethod = CHttpRequest::METHOD_POST;
        request.SetPath(CStr(path));
        request.SetContentType(contentType);
        request.m_nContentLength = static_cast<int>(body.size());
    }

    // Declared before the server, so it is destroyed after it: members go in reverse order, and
    // the folder outlives the aliases that point into it.
    TempDir m_Dir;
    CHttpServer m_Server;
    CHttpResource* m_pHandler = nullptr;
    CHttpResource* m_pDir = nullptr;
    CHttpResource* m_pPage = nullptr;
    CHttpResource* m_pScript = nullptr;
    CHttpResource* m_pFilemap = nullptr;
};
}

TEST_F(ParseRequest, GetFindsTheResourceAndParsesQueriesForHandlers)
{
    struct Case
    {
        const char* path;
        const char* query;
        int expect;   // 0 handler, 1 dir, 2 page, 3 script, 4 filemap, 5 none
        // Whether a FormFieldList must exist at all, which is not the same as having fields: /run
        // and /cgi/test.pl get a list that holds the raw query but no parsed fields, while a
        // directory or page gets none even with a query.
        bool list;
        // In the %41=%42 case the value is decoded to B but the name stays %41.
        Fields fields;
    } cases[] = {
        {"/zarnrx.ebd", "", 0, false, {}},
        {"/zarnrx.ebd", "mol=C1CCCCC1&mode=1", 0, true, {{"mol", "C1CCCCC1"}, {"mode", "1"}}},
        {"/x/../zarnrx.ebd", "%41=%42", 0, true, {{"%41", "B"}}},
        {"/docs/a.htm", "x=1", 1, false, {}},
        {"/page.htm", "x=1", 2, false, {}},
        {"/run", "x=1&y=2", 3, true, {}},
        {"/cgi/test.pl", "x=1", 4, true, {}},
        {"/../zarnrx.ebd", "x=1", 5, false, {}},
        {"/nothing.htm", "x=1", 5, false, {}},
    };
    // Indexed by Case::expect, so the order must match the numbers listed there; index 5 is the
    // null entry for paths that name nothing.
    CHttpResource* resources[] = {m_pHandler, m_pDir, m_pPage, m_pScript, m_pFilemap, nullptr};
    for (const Case& c : cases)
    {
        CHttpRequest request;
        Get(request, c.path, c.query);
        // A non-null marker that is never dereferenced. It shows that ParseRequest writes null
        // itself when nothing matches, instead of leaving the caller's pointer alone.
        CHttpResource* found = reinterpret_cast<CHttpResource*>(1);
        EXPECT_TRUE(m_Server.ParseRequest(found, &request, CHttpResource::ALL_TYPES)) << c.path;
        EXPECT_EQ(found, resources[c.expect]) << c.path;
        ASSERT_EQ(request.m_pFormFields != nullptr, c.list) << c.path << "?" << c.query;
        if (c.list)
        {
            EXPECT_EQ(Raw(request.m_pFormFields), c.query);
            EXPECT_EQ(Collect(request.m_pFormFields), c.fields) << c.path << "?" << c.query;
        }
    }
}

TEST_F(ParseRequest, SecondCallLeavesOneList)
{
    CHttpRequest request;
    Get(request, "/zarnrx.ebd", "a=1&b=2");
    CHttpResource* found = nullptr;
    ASSERT_TRUE(m_Server.ParseRequest(found, &request, CHttpResource::ALL_TYPES));
    ASSERT_NE(request.m_pFormFields, nullptr);
    ASSERT_TRUE(m_Server.ParseRequest(found, &request, CHttpResource::ALL_TYPES));
    // Fields appended to the first list would give a count of 4 here.
    EXPECT_EQ(request.m_pFormFields->m_nCount, 2);
    EXPECT_EQ(Collect(request.m_pFormFields), (Fields{{"a", "1"}, {"b", "2"}}));

    // A call without a query string leaves the list as it is.
    FormFieldList* before = request.m_pFormFields;
    request.m_Query.Empty();
    ASSERT_TRUE(m_Server.ParseRequest(found, &request, CHttpResource::ALL_TYPES));
    EXPECT_EQ(request.m_pFormFields, before);
}

TEST_F(ParseRequest, PostedFormsReachHandlers)
{
    const std::string b = "----WebKitFormBoundaryQ2p9";
    // Seven bytes: NUL, CR, LF, 0x01, two dashes and a final CR. The value holds a line end
    // followed by dashes that are no boundary, and its last CR stands right before the CR LF of
    // the real delimiter, so only that last pair may be removed.
    const std::string file("\0\r\n\x01--\r\n", 7);
    const std::string multipart = "--" + b + "\r\n"
                                  "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
                                  "a+b\r\n"
                                  "--" + b + "\r\n"
                                  "Content-Disposition: form-data; name=\"pictfile\"; filename=\"x.bin\"\r\n"
                                  "Content-Type: application/octet-stream\r\n\r\n" +
                                  file + "\r\n"
                                  "--" + b + "--\r\n";
    struct Case
    {
        std::string contentType;
        std::string body;
        Fields fields;
    } cases[] = {
        {" application/x-www-form-urlencoded", "mol=C1CCCCC1&mode=1", {{"mol", "C1CCCCC1"}, {"mode", "1"}}},
        // A NUL byte ends a URL-encoded form.
        {" application/x-www-form-urlencoded", std::string("a=1\0&b=2", 8), {{"a", "1"}}},
        {" multipart/form-data; boundary=" + b, multipart, {{"title", "a+b"}, {"pictfile", file}}},
    };
    for (const Case& c : cases)
    {
        CHttpRequest request;
        Post(request, "/zarnrx.ebd", c.contentType.c_str(), c.body);
        Connection connection(request);
        // The extra bytes follow the body on the same connection, so a read that went past
        // m_nContentLength would show up in the raw data.
        connection.ClientSends(c.body + "next request bytes", false);
        CHttpResource* found = nullptr;
        EXPECT_TRUE(m_Server.ParseRequest(found, &request, 13)) << c.contentType;
        EXPECT_EQ(found, m_pHandler);
        ASSERT_NE(request.m_pFormFields, nullptr);
        EXPECT_EQ(Raw(request.m_pFormFields), c.body);   // exactly the body, nothing after it
        EXPECT_EQ(Collect(request.m_pFormFields), c.fields) << c.contentType;
        EXPECT_EQ(connection.Received(), "");
    }
}

TEST_F(ParseRequest, PostedBodyGoesRawToPrograms)
{
    // The explicit length of 17 counts the NUL in the middle; without it the string would end
    // after "anything ".
    const std::string body("anything \0 at all", 17);
    CHttpRequest request;
    Post(request, "/cgi/test.pl", " text/plain", body);
    Connection connection(request);
    connection.ClientSends(body, true);
    CHttpResource* found = nullptr;
    EXPECT_TRUE(m_Server.ParseRequest(found, &request, 13));
    EXPECT_EQ(found, m_pFilemap);
    ASSERT_NE(request.m_pFormFields, nullptr);
    EXPECT_EQ(Raw(request.m_pFormFields), body);
    // A program gets text/plain unparsed, so the bytes are in m_RawData and no field is made. The
    // same type sent to a handler is refused with 415.
    EXPECT_EQ(request.m_pFormFields->m_nCount, 0);
}

TEST_F(ParseRequest, PostsThatGiveNoFields)
{
    struct Case
    {
        const char* path;
        const char* contentType;
        bool result;
        // Null for the 415 cases too, although their path names the registered handler: a refusal
        // also clears the resource.
        CHttpResource* resource;
        const char* answer;   // the start of what the client gets
    } cases[] = {
        // A handler takes forms only: refused with 415 before the body is read.
        {"/zarnrx.ebd", " text/plain", false, nullptr, "HTTP/1.1 415 Unsupported Media Type\r\n"},
        {"/zarnrx.ebd", "", false, nullptr, "HTTP/1.1 415 Unsupported Media Type\r\n"},
        {"/nothing.ebd", " application/x-www-form-urlencoded", true, nullptr, ""},
        {"/docs/x.htm", " application/x-www-form-urlencoded", true, nullptr, ""},
        {"/page.htm", " application/x-www-form-urlencoded", true, m_pPage, ""},
    };
    for (const Case& c : cases)
    {
        CHttpRequest request;
        Post(request, c.path, c.contentType, "a=1");
        Connection connection(request);
        connection.ClientSends("a=1", true);
        CHttpResource* found = reinterpret_cast<CHttpResource*>(1);
        EXPECT_EQ(m_Server.ParseRequest(found, &request, 13), c.result) << c.path;
        EXPECT_EQ(found, c.resource) << c.path;
        EXPECT_EQ(request.m_pFormFields, nullptr) << c.path;
        std::string answer = connection.Received();
        EXPECT_EQ(answer.substr(0, strlen(c.answer)), c.answer) << c.path << c.contentType;
        // The prefix comparison above passes for any answer when the expected text is empty, so
        // silence needs this exact check.
        if (!*c.answer)
        {
            EXPECT_EQ(answer, "") << c.path;
        }
    }
}

TEST_F(ParseRequest, BodyThatTricklesPastItsDeadlineIsAnswered408)
{
    // The body needs 50 bytes at one per 20 ms or slower, so about a second, while the deadline
    // allows 200 ms. The deadline therefore passes after roughly ten bytes, with data still
    // arriving.
    m_Server.m_BodyTimeoutMs = 200;
    CHttpRequest request;
    Post(request, "/zarnrx.ebd", " application/x-www-form-urlencoded", std::string(50, 'x'));
    Connection connection(request);
    // Every single receive sees a byte well within the socket's time-out.
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        while (!stop)
        {
            connection.Client().SendAll("x", 1, 1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    CHttpResource* found = nullptr;
    // EXPECT rather than ASSERT: an early return would skip the join below, and destroying a
    // joinable std::thread ends the process.
    EXPECT_FALSE(m_Server.ParseRequest(found, &request, 13));
    stop = true;
    trickle.join();
    EXPECT_EQ(request.m_pFormFields, nullptr);
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(connection.Received().rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u);
}

// A body the client cut short is a request that is not whole: 400, never
// the custom page of a body that is too large.
TEST_F(ParseRequest, IncompletePostIsAnswered400)
{
    MakeFile(m_Dir, "error_mol.htm", "<p>error</p>");
    ASSERT_TRUE(m_Server.SetHomeDirectory(m_Server.m_HomeDirectory, CStr(m_Dir.Path().string().c_str())));
    m_Server.m_Status[HTTP_STATUS_413].m_CustomPage = "error_mol.htm";
    CHttpRequest request;
    Post(request, "/zarnrx.ebd", " application/x-www-form-urlencoded", "0123456789");
    Connection connection(request);
    // Six bytes of the ten that Post announced.
    connection.ClientSends("012345", true);
    CHttpResource* found = nullptr;
    EXPECT_FALSE(m_Server.ParseRequest(found, &request, 13));
    EXPECT_EQ(request.m_pFormFields, nullptr);
    std::string answer = connection.Received();
    EXPECT_EQ(answer.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << answer;
    // The heading comes from the built-in page; the custom page set for 413 contains only "error".
    EXPECT_NE(answer.find("<h1>400 Bad Request</h1>"), std::string::npos) << answer;
}

// A length of 0 is an empty body: read without a wait, an empty form.
TEST_F(ParseRequest, ZeroLengthIsAnEmptyBody)
{
    CHttpRequest request;
    Post(request, "/zarnrx.ebd", " application/x-www-form-urlencoded", "");
    request.m_nContentLength = 0;
    Connection connection(request);
    // Nothing is sent on this connection, so a read would find no data. The result must be a list
    // without fields, not a null list.
    CHttpResource* found = nullptr;
    EXPECT_TRUE(m_Server.ParseRequest(found, &request, 13));
    ASSERT_NE(request.m_pFormFields, nullptr);
    EXPECT_EQ(request.m_pFormFields->m_RawData.GetLength(), 0);
    EXPECT_EQ(request.m_pFormFields->m_pHead, nullptr);
    EXPECT_EQ(connection.Received(), "");
}

TEST_F(ParseRequest, LengthsTheCallerMustRefuseAreNeverRead)
{
    // One length below zero and one too large. Both make ParseRequest return false without sending
    // an answer, unlike the 400, 408 and 415 cases, so the client hears nothing from this call.
    for (int length : {-1, 4097})
    {
        CHttpRequest request;
        Post(request, "/zarnrx.ebd", " application/x-www-form-urlencoded", "");
        request.m_nContentLength = length;
        Connection connection(request);
        CHttpResource* found = nullptr;
        EXPECT_FALSE(m_Server.ParseRequest(found, &request, 13)) << length;
        EXPECT_EQ(request.m_pFormFields, nullptr);
        EXPECT_EQ(connection.Received(), "");
    }
}
