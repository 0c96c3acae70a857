// The focus of this file is sending static files: one look at the file gives
// both the length announced and the bytes sent, whatever happens to the file
// meanwhile, and sizes past 4 GiB come out right.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "CSocket.h"
#include "HttpTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

using httptest::Connection;
using httptest::MakeFile;

namespace
{

// Large enough that the loopback buffers cannot take it all: the sender is
// still at work when the test changes the file.
const long long BIG_FILE = 32LL << 20;

// gtest builds this fixture anew for each test, so no server state passes from one test to the
// next. Tests that loop over several cases make a CHttpRequest per round and share only the server
// and the directory.
class StaticFile : public ::testing::Test
{
protected:
    StaticFile() { m_Request.m_pServer = &m_Server; }

    // A file of zeros of the given size that takes no disk space.
    std::string SparseFile(const std::string& name, long long size)
    {
        // resize_file needs an existing file, so an empty one is made first; growing it leaves a
        // hole that reads back as zeros.
        std::string path = MakeFile(m_Dir, name, "");
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
        return path;
    }

    // Starts sending on a thread, waits until the first bytes reach the
    // client (the file is open by then), runs change, then reads everything.
    template <class Send, class Change>
    std::string SendWhileChanging(Send send, Change change, bool& result)
    {
        Connection connection(m_Request);
        std::thread sender([&] {
            // result belongs to the sender thread until the join below, so callers may look at it
            // only after this method has returned.
            result = send();
            // Ending the sending side, after a failed send too, gives the client its end of
            // stream; without it ClientReadsToEnd would have no end to reach.
            m_Request.m_pSocket->Shutdown(TcpSocket::ShutdownSend);
        });
        // This must stay an EXPECT: an ASSERT cannot be used in a function that returns a value,
        // and leaving here with the thread unjoined would terminate the program.
        EXPECT_EQ(connection.Client().WaitReadable(5000), TcpSocket::WaitReady);
        change();
        std::string received = connection.ClientReadsToEnd();
        sender.join();
        return received;
    }

    // Members are destroyed in reverse order, so m_Request goes before the server it points to.
    TempDir m_Dir;
    CHttpServer m_Server;
    CHttpRequest m_Request;
};

}   // namespace

TEST_F(StaticFile, GrowingFileSendsTheSizeItHadWhenOpened)
{
    std::string path = SparseFile("growing.log", BIG_FILE);
    // Starts as the opposite of the expected result, so a result that was never stored fails the
    // test. The shrinking test starts with true for the same reason.
    bool ok = false;
    std::string received = SendWhileChanging([&] { return m_Server.SendFile(&m_Request, path.c_str()); },
                                             [&] {
                                                 std::ofstream out(path, std::ios::app | std::ios::binary);
                                                 out << std::string(1 << 20, 'g');
                                             },
                                             ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(static_cast<long long>(received.size()), BIG_FILE);
    // The original file holds only zeros, so a single 'g' would prove that appended bytes were
    // sent.
    EXPECT_EQ(received.find('g'), std::string::npos);
}

TEST_F(StaticFile, ShrinkingFileIsAFailure)
{
    std::string path = SparseFile("shrinking.log", BIG_FILE);
    bool ok = true;
    // Cuts the file from 32 MiB to 1 MiB, so the sender meets the end of the file before it has
    // sent the size it started with.
    std::string received = SendWhileChanging([&] { return m_Server.SendFile(&m_Request, path.c_str()); },
                                             [&] { std::filesystem::resize_file(path, 1 << 20); }, ok);
    EXPECT_FALSE(ok) << "fewer bytes than announced must not count as sent";
    // How much arrives depends on how far the sender was at the cut, so only an upper bound can be
    // checked.
    EXPECT_LT(static_cast<long long>(received.size()), BIG_FILE);
}

namespace
{

// The blank line counts as header, so the header's size is also the offset of the body. Without a
// blank line the whole response is header and BodyOf gives an empty string.
std::string HeaderOf(const std::string& response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? response : response.substr(0, end + 4);
}

std::string BodyOf(const std::string& response)
{
    size_t end = response.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : response.substr(end + 4);
}

// The value of one header line, or "(none)".
std::string HeaderValue(const std::string& header, const std::string& name)
{
    // The leading line break ties the name to the start of a line, so it cannot match inside a
    // value or a longer name. The match is case-sensitive.
    size_t p = header.find("\r\n" + name + ": ");
    if (p == std::string::npos)
        return "(none)";
    // Skips the line break, the name, the colon and the space: 14 + 4 = 18 characters for
    // "Content-length".
    p += name.size() + 4;
    return header.substr(p, header.find("\r\n", p) - p);
}

// Uses the server's own formatter, so comparing with it checks which time was sent, not how a date
// is written.
std::string HttpDate(time_t t)
{
    char text[CHttpServer::HTTP_DATE_LENGTH + 1];
    EXPECT_TRUE(CHttpServer::FormatHttpDate(t, text));
    return text;
}

}   // namespace

TEST_F(StaticFile, AnswerCarriesTheOpenFilesLengthAndTime)
{
    struct Case
    {
        const char* what;
        std::string content;
    } cases[] = {
        {"empty", ""},
        {"one kilobyte", std::string(1024, 'k')},
        {"exactly one block", std::string(64 * 1024, 'b')},
        {"one block and a byte", std::string(64 * 1024 + 1, 'c')},
        {"several blocks, binary", std::string()},
    };
    // 31 is odd, so each run of 256 bytes holds every byte value once, zero and line breaks
    // included; the shift moves the next run on by one (i = 0 gives 0, i = 256 gives 1).
    for (int i = 0; i < 300000; i++)
        cases[4].content += static_cast<char>(i * 31 + (i >> 8));
    for (const Case& c : cases)
    {
        std::string path = MakeFile(m_Dir, "page.htm", c.content);
        const time_t modified = 1230372000;
        struct timespec times[2] = {{modified, 0}, {modified, 0}};
        // Set after the content is written, since writing would change the time again. Whole
        // seconds are used because an HTTP date holds nothing finer.
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

        CHttpRequest request;
        request.m_pServer = &m_Server;
        Connection connection(request);
        bool nothingSent = true;
        // Read while it is sent: the larger answers do not fit the loopback buffers.
        std::string response = connection.ReceivedWhile([&] {
            EXPECT_TRUE(
                m_Server.SendFileResponse(&request, path.c_str(), "text/html", HeaderFlags::Cacheable, &nothingSent))
                << c.what;
        });
        EXPECT_FALSE(nothingSent);
        std::string header = HeaderOf(response);
        // rfind with position 0 can match only at the start, which makes it a prefix test. It
        // stops at the date, whose value changes from run to run.
        EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\nServer: CHttpServer\r\nDate: ", 0), 0u) << header;
        EXPECT_EQ(HeaderValue(header, "Content-length"), std::to_string(c.content.size())) << c.what;
        EXPECT_EQ(HeaderValue(header, "Last-Modified"), HttpDate(modified)) << c.what;
        EXPECT_EQ(HeaderValue(header, "Content-type"), "text/html");
        EXPECT_EQ(HeaderValue(header, "Cache-Control"), "public");
        // Compared inside EXPECT_TRUE so that a failure prints the size and not up to 300000
        // binary bytes.
        EXPECT_TRUE(BodyOf(response) == c.content) << c.what << ": " << BodyOf(response).size() << " bytes";
    }
}

TEST_F(StaticFile, GrowingFileKeepsItsAnnouncedLength)
{
    std::string path = SparseFile("growing.log", BIG_FILE);
    bool ok = false;
    std::string received = SendWhileChanging(
        [&] { return m_Server.SendFileResponse(&m_Request, path.c_str(), "text/plain", HeaderFlags::None); },
        [&] {
            std::ofstream out(path, std::ios::app | std::ios::binary);
            out << std::string(1 << 20, 'g');
        },
        ok);
    EXPECT_TRUE(ok);
    std::string header = HeaderOf(received);
    EXPECT_EQ(HeaderValue(header, "Content-length"), std::to_string(BIG_FILE));
    EXPECT_EQ(static_cast<long long>(received.size() - header.size()), BIG_FILE);
    // The search starts behind the header, because "Content-length" itself contains a 'g'.
    EXPECT_EQ(received.find('g', header.size()), std::string::npos);
}

TEST_F(StaticFile, LengthsPastFourGigabytes)
{
    // Sparse files: the test reads the header and leaves.
    for (long long size : {(2LL << 30), (2LL << 30) + 1, (5LL << 30) + 7})
    {
        // 2 GiB is the first size a signed 32-bit number cannot hold. 5 GiB + 7 is 5368709127,
        // which would become 1073741831 if cut to 32 bits.
        std::string path = SparseFile("huge.bin", size);
        CHttpRequest request;
        request.m_pServer = &m_Server;
        Connection connection(request);
        bool ok = true;
        std::thread sender(
            [&] { ok = m_Server.SendFileResponse(&request, path.c_str(), nullptr, HeaderFlags::Cacheable); });
        std::string header;
        char c;
        // Reading one byte at a time stops exactly at the blank line. A timeout or a closed
        // connection also ends the loop, and the length check below then judges whatever has
        // arrived.
        while (header.find("\r\n\r\n") == std::string::npos &&
               connection.Client().WaitReadable(5000) == TcpSocket::WaitReady &&
               connection.Client().Receive(&c, 1) == 1)
            header += c;
        // Must come before the join: the sender still has gigabytes to send and nobody reads them,
        // so only the closed connection ends its work.
        connection.CloseClient();
        sender.join();
        EXPECT_EQ(HeaderValue(header, "Content-length"), std::to_string(size));
        EXPECT_FALSE(ok) << "the client left before the end";
    }
}

TEST_F(StaticFile, HandlerHeaderWithALargeLength)
{
    Connection connection(m_Request);
    EXPECT_TRUE(m_Server.SendHeader(&m_Request, 5LL << 30, "application/octet-stream", nullptr, 0, HeaderFlags::None));
    EXPECT_EQ(HeaderValue(connection.Received(), "Content-length"), "5368709120");
}

TEST_F(StaticFile, FileThatCannotBeOpenedSendsNothing)
{
    // A directory apart from m_Dir, so that the loop at the end reads log files and not the files
    // being served.
    TempDir logs;
    m_Server.m_pLog->m_Directory = logs.Path().string().c_str();
    m_Server.m_pLog->Open();
    // Made for its parent: the loop below needs "sub" to exist as a directory.
    MakeFile(m_Dir, "sub/x");
    // On Linux a plain read-only open succeeds for a directory and for /dev/null, so these two
    // cases need more than a failed open to be refused.
    for (std::string path : {m_Dir / "missing.htm", m_Dir / "sub", std::string("/dev/null")})
    {
        CHttpRequest request;
        request.m_pServer = &m_Server;
        Connection connection(request);
        // Starts as false, so the check below proves that the call itself set it.
        bool nothingSent = false;
        EXPECT_FALSE(m_Server.SendFileResponse(&request, path.c_str(), nullptr, HeaderFlags::Cacheable, &nothingSent))
            << path;
        EXPECT_TRUE(nothingSent) << path;
        EXPECT_EQ(connection.Received(), "") << path;
    }
    // Entries must be in the files before these are read back.
    m_Server.m_pLog->Flush();
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(logs.Path()))
        log += TempDir::ReadFile(entry.path().string());
    EXPECT_NE(log.find("SEND FILE: File \"" + (m_Dir / "missing.htm") + "\" not found"), std::string::npos) << log;
}
