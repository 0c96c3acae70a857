// The focus of this file is the result download: the names it refuses, the
// files it cannot find, the headers of a download, and a send that fails
// after the header has gone.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "FileSystem.h"
#include "MolecularPages.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

using pagestest::Fields;
using pagestest::Reply;
using pagestest::Suite;

namespace
{

// A refusal is a page a browser shows, not a blank one: an HTML body of the
// declared length that names the status.
void ExpectReadablePage(const Reply& reply, const std::string& status)
{
    EXPECT_TRUE(reply.HasHeaderLine("Content-type: text/html")) << reply.header;
    EXPECT_TRUE(reply.HasHeaderLine("Content-length: " + std::to_string(reply.body.size()))) << reply.header;
    EXPECT_NE(reply.body.find("<title>" + status + "</title>"), std::string::npos) << reply.body;
}

}   // namespace

TEST(PagesDownload, RefusedNames)
{
    const struct
    {
        const char* label;
        Fields fields;
    } cases[] = {
        {"no field", {}},
        {"empty", {{"file", ""}}},
        {"absolute path", {{"file", "/etc/passwd"}}},
        {"slash", {{"file", "a/b"}}},
        {"backslash", {{"file", "a\\b"}}},
        {"two dots", {{"file", ".."}}},
        {"two dots inside a name", {{"file", "x..y"}}},
        {"climbing", {{"file", "../zarnrx_1.pdb"}}},
        {"NUL", {{"file", std::string("zarnrx_1.pdb\0x", 14)}}},
        {"CR", {{"file", "zarnrx_1\r.pdb"}}},
        {"LF", {{"file", "zarnrx_1\n.pdb"}}},
        {"quote", {{"file", "zarnrx_1\".pdb"}}},
        {"first field counts", {{"File", "../x"}, {"file", "zarnrx_1.pdb"}}},
    };
    for (const auto& c : cases)
    {
        Suite suite;
        std::filesystem::create_directories(suite.Out());
        TempDir::WriteFile(suite.Out() + "/zarnrx_1.pdb", "PDB");
        Reply reply = suite.Call(OutFileHandler, c.fields);
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 403 Forbidden") << c.label << ": " << reply.raw;
        ExpectReadablePage(reply, "403 Forbidden");
        EXPECT_TRUE(suite.Logged("403 Forbidden (OUTWRAPPER)")) << c.label;
    }
}

TEST(PagesDownload, MissingFilesAndFolders)
{
    const char* names[] = {"zarnrx_9.pdb", "sub", ".", "zarnrx_1.pdb.*"};
    for (const char* name : names)
    {
        Suite suite;
        std::filesystem::create_directories(suite.Out() + "/sub");
        TempDir::WriteFile(suite.Out() + "/zarnrx_1.pdb", "PDB");
        Reply reply = suite.Call(OutFileHandler, {{"file", name}});
        EXPECT_EQ(reply.StatusLine(), "HTTP/1.1 404 Not Found") << name << ": " << reply.raw;
        ExpectReadablePage(reply, "404 Not Found");
    }
}

TEST(PagesDownload, AttachmentOfTheFileWithItsSizeAndTime)
{
    const struct
    {
        const char* field;
        const char* name;
        std::string content;
    } cases[] = {
        {"file", "zarnrx_1.pdb", "ATOM 1\n"},
        {"FILE", "zarnrx_2.htm", "<html>not shown as a page</html>"},
        {"file", "zarnrx_3 x.mol", std::string("\0\x01\xff", 3)},
    };
    for (const auto& c : cases)
    {
        Suite suite;
        std::filesystem::create_directories(suite.Out());
        std::string path = suite.Out() + "/" + c.name;
        TempDir::WriteFile(path, c.content);
        FileStatus status;
        ASSERT_TRUE(FileSystem::GetStatus(path.c_str(), status));
        char modified[CHttpServer::HTTP_DATE_LENGTH + 1];
        ASSERT_TRUE(CHttpServer::FormatHttpDate(static_cast<time_t>(status.modifiedTime), modified));

        Reply reply = suite.Call(OutFileHandler, {{c.field, c.name}});
        EXPECT_TRUE(reply.IsOk()) << c.name << ": " << reply.raw;
        EXPECT_EQ(reply.body, c.content) << c.name;
        EXPECT_TRUE(reply.HasHeaderLine("Content-type: application/x-binary")) << reply.header;
        EXPECT_TRUE(reply.HasHeaderLine(std::string("Content-Disposition: attachment; filename=\"") + c.name + "\""))
            << reply.header;
        EXPECT_TRUE(reply.HasHeaderLine("Content-length: " + std::to_string(c.content.size()))) << reply.header;
        EXPECT_TRUE(reply.HasHeaderLine(std::string("Last-Modified: ") + modified)) << reply.header;
        EXPECT_TRUE(reply.HasHeaderLine("Cache-Control: public")) << reply.header;
    }
}

// An empty result says so: a length of 0, not an answer ended by the close.
TEST(PagesDownload, EmptyFileHasLengthZero)
{
    Suite suite;
    std::filesystem::create_directories(suite.Out());
    TempDir::WriteFile(suite.Out() + "/zarnrx_1.pdb", "");
    Reply reply = suite.Call(OutFileHandler, {{"file", "zarnrx_1.pdb"}});
    EXPECT_TRUE(reply.IsOk()) << reply.raw;
    EXPECT_TRUE(reply.HasHeaderLine("Content-length: 0")) << reply.header;
    EXPECT_EQ(reply.body, "");
}

TEST(PagesDownload, FailedSendAfterTheHeaderAddsNoStatusLine)
{
    Suite suite;
    std::filesystem::create_directories(suite.Out());
    TempDir::WriteFile(suite.Out() + "/zarnrx_1.pdb", std::string(8 << 20, 'x'));
    CHttpRequest request;
    request.m_pServer = &suite.m_Server;
    request.NewFormFields()->AppendText("file", "zarnrx_1.pdb");
    {
        httptest::Connection connection(request);
        connection.CloseClient();
        OutFileHandler(&suite.m_Resource, &request);
    }
    EXPECT_FALSE(suite.Logged("404 Not Found"));
    EXPECT_TRUE(suite.Logged("OUTWRAPPER: \"zarnrx_1.pdb\" not sent whole") || suite.Logged("SEND HEADER"));
}

// The answer is the file that was opened: one removed (by the bound on the out
// directory, say) while it goes out is still sent whole, under the length it
// had; the header never promises bytes that are not there.
TEST(PagesDownload, AResultRemovedWhileSentIsSentWhole)
{
    Suite suite;
    std::filesystem::create_directories(suite.Out());
    const std::string content(8 << 20, 'r');
    const std::string path = suite.Out() + "/zarnrx_1.pdb";
    TempDir::WriteFile(path, content);
    CHttpRequest request;
    request.m_pServer = &suite.m_Server;
    request.NewFormFields()->AppendText("file", "zarnrx_1.pdb");
    httptest::Connection connection(request);
    std::thread handler([&] {
        OutFileHandler(&suite.m_Resource, &request);
        request.m_pSocket->Shutdown(TcpSocket::ShutdownSend);
    });
    // The first bytes are there: the file is open and its answer under way
    // (30 s is a hang guard).
    ASSERT_EQ(connection.Client().WaitReadable(30000), TcpSocket::WaitReady);
    std::filesystem::remove(path);
    const std::string raw = connection.ClientReadsToEnd();
    handler.join();
    const size_t end = raw.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << raw.substr(0, 200);
    EXPECT_NE(raw.find("\r\nContent-length: " + std::to_string(content.size()) + "\r\n"), std::string::npos);
    EXPECT_TRUE(raw.substr(end + 4) == content) << raw.size() - end - 4 << " bytes";
}
