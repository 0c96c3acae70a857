// The focus of this file is the framing of every kind of answer, as a strict
// outside HTTP parser (Node's client) reads it.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CSocket.h"
#include "ChildProcess.h"
#include "HttpTestSupport.h"
#include "MissingTool.h"
#include "TcpListener.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using httptest::MakeFile;

namespace
{
// The script takes the port and the number of requests, then asks for "/0", "/1" and so on, each
// only after the one before has ended. Since agent is false, no connection is used twice. Each
// answer becomes one line of index, status and body length, such as "0 200 5". A parse error or a
// broken connection becomes an "error" line with its code, so a framing fault shows up in the
// comparison.
const char NODE_CLIENT[] = R"(
const http = require('http');
const port = +process.argv[2], count = +process.argv[3];
(async () => {
  const lines = [];
  for (let i = 0; i < count; i++) {
    lines.push(await new Promise((resolve) => {
      const request = http.get({host: '127.0.0.1', port, path: '/' + i, agent: false}, (response) => {
        let length = 0;
        response.on('data', (d) => { length += d.length; });
        response.on('end', () => resolve(i + ' ' + response.statusCode + ' ' + length));
        response.on('error', (e) => resolve(i + ' error ' + e.code));
      });
      request.on('error', (e) => resolve(i + ' error ' + e.code));
    }));
  }
  console.log(lines.join('\n'));
})();
)";
}

TEST(Framing, NodeReadsEveryAnswer)
{
    TempDir dir;
    // These 22 bytes differ in number from the short 413 page, so the length alone tells which of
    // the two was sent.
    const std::string page = "<html>too large</html>";
    MakeFile(dir, "error_mol.htm", page);
    std::string script = MakeFile(dir, "client.js", NODE_CLIENT);

    CHttpServer server;
    ASSERT_TRUE(server.SetHomeDirectory(server.m_HomeDirectory, CStr(dir.Path().string().c_str())));
    server.m_Status[HTTP_STATUS_413].m_CustomPage = "error_mol.htm";
    const std::string location = "http://127.0.0.1/docs/";
    // Only the size of this text is compared, so it has to change together with the wording the
    // server sends in a redirect.
    const std::string redirectBody =
        "<head><title>Document Moved</title></head><body><h1>Object Moved</h1>This document may be found "
        "<a HREF=\"" + location + "\">here</a></body>";

    struct Case
    {
        std::function<void(CHttpRequest&)> answer;
        // Status and body length as the script prints them, without the index in front.
        std::string seen;
    };
    std::vector<Case> cases = {
        {[&](CHttpRequest& r) {
             server.SendHeader(&r, 5, "text/plain", nullptr, 0, HeaderFlags::Cacheable);
             server.SendData(&r, "hello", 5);
         },
         "200 5"},
        {[&](CHttpRequest& r) {
             // The length given is 0 but three bytes follow, and the client has to see all three.
             // So a 0 here must not go out as an announced empty body.
             server.SendHeader(&r, 0, nullptr, "res.pdb", 0, HeaderFlags::None);
             server.SendData(&r, "abc", 3);
         },
         "200 3"},
        {[&](CHttpRequest& r) { server.SendStatus(&r, &server.m_Status[HTTP_STATUS_405], "PUT", StatusFlags::None); },
         "405 " + std::to_string(httptest::StatusPage("405 Method Not Allowed").size())},
        {[&](CHttpRequest& r) { server.SendStatus(&r, &server.m_Status[HTTP_STATUS_413], "POST", StatusFlags::None); },
         "413 " + std::to_string(page.size())},
        {[&](CHttpRequest& r) {
             // The custom page is still set for 413, and the flag alone makes the server fall back
             // to the short page.
             server.SendStatus(&r, &server.m_Status[HTTP_STATUS_413], "POST", StatusFlags::NoCustomPage);
         },
         "413 " + std::to_string(httptest::StatusPage("413 Request Entity Too Large").size())},
        // With a line of its own beside the page, custom or short.
        {[&](CHttpRequest& r) {
             // The extra header line must not be counted in the length, so the expected size is
             // the same as without it.
             server.SendStatus(&r, &server.m_Status[HTTP_STATUS_405], "GET", StatusFlags::None, {"Allow", "POST"});
         },
         "405 " + std::to_string(httptest::StatusPage("405 Method Not Allowed").size())},
        {[&](CHttpRequest& r) {
             server.SendStatus(&r, &server.m_Status[HTTP_STATUS_413], "POST", StatusFlags::None,
                               {"Allow", "GET, POST"});
         },
         "413 " + std::to_string(page.size())},
        {[&](CHttpRequest& r) { server.SendAuthRequired(r.m_pSocket, CStr("gallery")); }, "401 375"},
        {[&](CHttpRequest& r) { server.SendRedirect(r.m_pSocket, CStr(location.c_str())); },
         "302 " + std::to_string(redirectBody.size())},
        {[&](CHttpRequest& r) { server.SendNotModified(r.m_pSocket); }, "304 0"},
    };

    TcpListener listener;
    // Port 0 lets the system pick a free port, which the command line below reads back. The
    // listener is open before node starts, so an early connection waits in the queue.
    ASSERT_TRUE(listener.Listen(TcpSocket::LoopbackAddress(), 0));
    Thread serverThread;
    // One connection is served per case, in table order. The script asks strictly in sequence, so
    // its index i belongs to cases[i].
    ASSERT_TRUE(serverThread.Start([&] {
        for (Case& c : cases)
        {
            TcpSocket accepted;
            // Leaving on a time-out or a stopped listener lets the Join below finish even if node
            // makes fewer connections than there are cases.
            if (listener.Accept(accepted, 20000) != TcpListener::Accepted)
                return;
            CHttpRequest request;
            request.m_pServer = &server;
            // Release gives the connection over to the new CSocket, because accepted itself ends
            // with this iteration.
            request.m_pSocket = new CSocket(accepted.Release());
            CStr line;
            // The request is read up to its blank line before the answer goes out. Closing a TCP
            // socket with unread input can reset the connection and lose the answer on its way.
            while (request.m_pSocket->ReadLine(line) && line.Compare("\r\n") != 0)
                ;
            c.answer(request);
            // The end of sending is what marks the end of the body for an answer that announces no
            // length.
            request.m_pSocket->Shutdown(TcpSocket::ShutdownSend);
        }
    }));

    std::string output = dir / "out.txt";
    std::string commandLine = "node \"" + script + "\" " + std::to_string(listener.GetPort()) + " " +
                              std::to_string(cases.size());
    ChildProcess node;
    ChildProcess::Options options;
    options.commandLine = commandLine.c_str();
    options.input = ChildProcess::Stream::Null();
    options.output = ChildProcess::Stream::File(output.c_str(), ChildProcess::FileMode::Write);
    // Whatever node complains about lands in the compared file and so appears in the failure
    // message.
    options.error = ChildProcess::Stream::SameAsOutput();
    ChildProcess::StartResult started = node.Start(options);
    if (started == ChildProcess::StartResult::NoProgram)
    {
        // The thread works on the listener, the server and the cases by reference, so it has to
        // end before the test is left.
        listener.Stop();
        serverThread.Join();
        ZARN_MISSING_TOOL("node");
    }
    ASSERT_EQ(started, ChildProcess::StartResult::Started);
    // An EXPECT, so that a client that hangs or fails still gets to the Stop and Join below.
    EXPECT_EQ(node.Wait(60000), ChildProcess::WaitResult::Exited);
    listener.Stop();
    serverThread.Join();

    std::string expected;
    // Builds "0 200 5", "1 200 3" and so on, one line each. The script joins its lines with line
    // feeds and console.log adds the last one.
    for (size_t i = 0; i < cases.size(); i++)
        expected += std::to_string(i) + " " + cases[i].seen + "\n";
    EXPECT_EQ(TempDir::ReadFile(output), expected);
}
