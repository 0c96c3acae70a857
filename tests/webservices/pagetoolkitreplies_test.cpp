// The focus of this file is the toolkit's replies: the error pages filled
// from their templates (plain, small-screen and administration) under their
// status lines, the fixed error pages, the plain error line, and the answer
// when a template is missing.
#include "CHttpRequest.h"
#include "PageToolkit.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using pagestest::Reply;
using pagestest::Suite;

namespace
{

// The message token stands here twice to show that a token is replaced at its first place and left
// as it is after that.
const char ERROR_TEMPLATE[] = "P=%PROMPT%|M=%MESSAGE%|M2=%MESSAGE%|B=%BACKURL%";

// Runs one sender against a test connection and returns what it wrote, split into status, headers
// and body. The request needs the suite's server, and the connection is attached before the sender
// runs so that there is something to receive from.
Reply Answer(Suite& suite, const std::function<void(CHttpRequest*)>& send)
{
    CHttpRequest request;
    request.m_pServer = &suite.m_Server;
    httptest::Connection connection(request);
    send(&request);
    return pagestest::SplitReply(connection.Received());
}

}   // namespace

TEST(PagesErrorPages, FilledFromTheTemplateFirstTokensOnly)
{
    Suite suite;
    suite.WriteTemplate("error.htm", ERROR_TEMPLATE);
    // The null back link is what turns into the browser's own "javascript:history.back();" in the
    // expected body.
    Reply reply = Answer(suite, [](CHttpRequest* r) {
        SendErrorPage(r, PageStatus::BAD_REQUEST, "Prompt", "Message", nullptr, false);
    });
    EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 400 Bad Request") << reply.raw;
    // The second message token is still in the text, since just the first is filled.
    EXPECT_EQ(reply.body, "P=Prompt|M=Message|M2=%MESSAGE%|B=javascript:history.back();");
    EXPECT_TRUE(reply.HasHeaderLine("Content-type: text/html"));
    EXPECT_TRUE(reply.HasHeaderLine("Content-length: " + std::to_string(reply.body.size())));
    // The page is also logged, with the prompt as the text of the entry.
    EXPECT_TRUE(suite.Logged("ZARN ERROR - Prompt"));
}

// Each template starts with its own word, so the body tells which file was used. The last argument
// of SendErrorPage picks the small-screen one, while administration pages have their own
// directory. A back link that is given goes into the page in place of the history step.
TEST(PagesErrorPages, PocketAndAdministrationVariantsWithBackLinks)
{
    Suite suite;
    suite.WriteTemplate("error.htm", "plain %BACKURL%");
    suite.WriteTemplate("errorp.htm", "pocket %BACKURL%");
    suite.WriteTemplate("admin/error.htm", "admin %PROMPT% %BACKURL%");
    const char* status = PageStatus::INTERNAL_ERROR;
    EXPECT_EQ(Answer(suite, [=](CHttpRequest* r) { SendErrorPage(r, status, "P", "M", "zarnrx", true); }).body,
              "pocket zarnrx");
    EXPECT_EQ(Answer(suite, [=](CHttpRequest* r) { SendErrorPage(r, status, "P", "M", "zarnrx", false); }).body,
              "plain zarnrx");
    Reply admin =
        Answer(suite, [](CHttpRequest* r) { SendAdminErrorPage(r, PageStatus::NOT_FOUND, "Bad", "M", nullptr); });
    EXPECT_EQ(admin.StatusLine(), "HTTP/1.1 404 Not Found") << admin.raw;
    EXPECT_EQ(admin.body, "admin Bad javascript:history.back();");
}

// A caller that passes a null status must still get an error status: 500 stands in, for the public
// page and the administration page alike.
TEST(PagesErrorPages, NoStatusGivenIsNeverASuccess)
{
    Suite suite;
    suite.WriteTemplate("error.htm", "plain");
    suite.WriteTemplate("admin/error.htm", "admin");
    for (Reply reply : {Answer(suite, [](CHttpRequest* r) { SendErrorPage(r, nullptr, "P", "M", nullptr, false); }),
                        Answer(suite, [](CHttpRequest* r) { SendAdminErrorPage(r, nullptr, "P", "M", nullptr); })})
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << reply.raw;
}

TEST(PagesErrorPages, MissingTemplateGivesTheServersAnswerNotAnEmptyReply)
{
    // No template is written in this suite, so each sender fails to find its page.
    Suite suite;
    const std::function<void(CHttpRequest*)> senders[] = {
        [](CHttpRequest* r) { SendErrorPage(r, PageStatus::BAD_REQUEST, "P", "M", nullptr, false); },
        [](CHttpRequest* r) { SendErrorPage(r, PageStatus::BAD_REQUEST, "P", "M", nullptr, true); },
        [](CHttpRequest* r) { SendAdminErrorPage(r, PageStatus::BAD_REQUEST, "P", "M", nullptr); },
    };
    for (const auto& send : senders)
    {
        Reply reply = Answer(suite, send);
        // The 400 the senders were given is not kept: without its template the answer is a 500.
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 500 Internal Server Error") << reply.raw;
    }
    // The error entry belongs to a page that was filled, so none is logged when the template is
    // missing.
    EXPECT_FALSE(suite.Logged("ZARN ERROR"));
}

// The "p:" at the start of the small-screen template shows that each fixed page passes its flag
// on. The texts are HTML and go in unchanged, which is why "&amp;" is expected in the body as it
// stands.
TEST(PagesErrorPages, FixedPages)
{
    Suite suite;
    suite.WriteTemplate("error.htm", "%PROMPT%|%MESSAGE%|%BACKURL%");
    suite.WriteTemplate("errorp.htm", "p:%PROMPT%|%MESSAGE%|%BACKURL%");
    const struct
    {
        std::function<void(CHttpRequest*)> send;
        const char* status;
        const char* body;
    } cases[] = {
        {[](CHttpRequest* r) { SendMoleculeTooBig(r, false); }, "413 Request Entity Too Large",
         "Molecule too big|The server is unable to process the data because the molecule is too big|"
         "javascript:history.back();"},
        {[](CHttpRequest* r) { SendNoMolecule(r, true); }, "400 Bad Request",
         "p:No molecule|Please select the molecule file or copy &amp; paste it in the submission form|"
         "javascript:history.back();"},
        {[](CHttpRequest* r) { SendOutputNotFound(r, "/x/capture", false); }, "500 Internal Server Error",
         "Output file not found|/x/capture|javascript:history.back();"},
        {[](CHttpRequest* r) { SendServiceDisabled(r, false); }, "503 Service Unavailable",
         "Service not available|This service is temporally disabled|javascript:history.back();"},
        {[](CHttpRequest* r) { SendTemplateNotFound(r, "/x/out.htm", true); }, "500 Internal Server Error",
         "p:Html output template not found|/x/out.htm|javascript:history.back();"},
        {[](CHttpRequest* r) { SendOutputDirectoryFull(r, false); }, "503 Service Unavailable",
         "Server busy|The folder of results is full of calculations still running. Please try again in a few "
         "minutes|javascript:history.back();"},
    };
    for (const auto& c : cases)
    {
        Reply reply = Answer(suite, c.send);
        EXPECT_EQ(reply.StatusLine(), std::string("HTTP/1.1 ") + c.status) << c.body;
        EXPECT_EQ(reply.body, c.body);
        // The length must be that of the filled page, not of the template, whose tokens differ in
        // size from their replacements.
        EXPECT_TRUE(reply.HasHeaderLine("Content-length: " + std::to_string(reply.body.size()))) << reply.raw;
    }
}

// The answer is "ERROR: ", the formatted text, a full stop and a line end, so "Bad %d" with 7
// gives "ERROR: Bad 7." and CR LF.
TEST(PagesErrorText, WholeAnswerUnderItsStatus)
{
    Suite suite;
    const struct
    {
        const char* status;
        const char* format;
        const char* body;
    } cases[] = {
        {PageStatus::INTERNAL_ERROR, "Bad %d", "ERROR: Bad 7.\r\n"},
        {PageStatus::TIMED_OUT, "Slow %d", "ERROR: Slow 7.\r\n"},
        {nullptr, "Unnamed %d", "ERROR: Unnamed 7.\r\n"},   // no status given: 500
    };
    for (const auto& c : cases)
    {
        Reply reply = Answer(suite, [&](CHttpRequest* r) { SendErrorText(r, "AMMP", c.status, c.format, 7); });
        const std::string status = c.status ? c.status : "500 Internal Server Error";
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 " + status) << reply.raw;
        EXPECT_EQ(reply.body, c.body);
        EXPECT_TRUE(reply.HasHeaderLine("Content-type: text/plain")) << reply.raw;
        EXPECT_TRUE(reply.HasHeaderLine("Content-length: " + std::to_string(reply.body.size()))) << reply.raw;
    }
    // The name given to the call, here AMMP, heads the log entry but does not appear in the reply.
    EXPECT_TRUE(suite.Logged("AMMP ERROR - Bad 7"));
}

TEST(PagesErrorText, LongMessagesCutAndLoggedEscaped)
{
    Suite suite;
    std::string longText(400, 'x');
    Reply reply = Answer(suite, [&](CHttpRequest* r) {
        SendErrorText(r, "ZARN", PageStatus::INTERNAL_ERROR, "%s", longText.c_str());
    });
    // The cut applies to the formatted text alone: 255 of the 400 characters stay, and the prefix,
    // full stop and line end are still added, 265 bytes in all.
    EXPECT_EQ(reply.body, "ERROR: " + std::string(255, 'x') + ".\r\n");

    Answer(suite, [](CHttpRequest* r) { SendErrorText(r, "ZARN", PageStatus::INTERNAL_ERROR, "%s", "a\r\nINJECTED"); });
    // The line break is written to the log as \x0d\x0a, so text from a message cannot begin a log
    // line of its own.
    EXPECT_TRUE(suite.Logged("ZARN ERROR - a\\x0d\\x0aINJECTED"));
}
