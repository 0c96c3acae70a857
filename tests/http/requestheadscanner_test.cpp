// The focus of this file is the head scanner: where it finds a head's end, in
// whole and in pieces, and that the connection road reads every head it calls
// complete to its blank line without waiting for more, and answers every head
// it calls bad.
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CSocket.h"
#include "HttpServerRoadAccess.h"
#include "RequestHeadScanner.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace
{

using State = RequestHeadScanner::State;

State ScanWhole(const std::string& bytes, size_t* end = nullptr)
{
    RequestHeadScanner scanner;
    State state = scanner.Scan(bytes.data(), bytes.size());
    if (end)
        *end = scanner.End();
    return state;
}

// The same bytes arriving one at a time.
State ScanByteByByte(const std::string& bytes, size_t* end = nullptr)
{
    RequestHeadScanner scanner;
    State state = State::NeedMore;
    for (size_t n = 1; n <= bytes.size() && state == State::NeedMore; n++)
        state = scanner.Scan(bytes.data(), n);
    if (end)
        *end = scanner.End();
    return state;
}

}   // namespace

TEST(RequestHeadScanner, FindsTheEndOfAHead)
{
    const std::string longLine(RequestHeadScanner::MAX_LINE, 'a');
    std::string manyLines = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < RequestHeadScanner::MAX_HEADER_LINES; i++)
        manyLines += "X: 1\r\n";
    struct Case
    {
        const char* name;
        std::string bytes;
        State state;
        size_t end;   // for Complete
    } cases[] = {
        {"CR LF", "GET / HTTP/1.1\r\nHost: x\r\n\r\nbody", State::Complete, 27},
        {"LF alone", "GET / HTTP/1.1\nHost: x\n\nbody", State::Complete, 24},
        {"no header lines", "GET / HTTP/1.0\r\n\r\n", State::Complete, 18},
        {"empty lines first", "\r\n\nGET / HTTP/1.1\r\n\r\n", State::Complete, 21},
        {"not yet", "GET / HTTP/1.1\r\nHost: x\r\n", State::NeedMore, 0},
        {"a CR waits for its next byte", "GET / HTTP/1.1\r\nHost: x\r\n\r", State::NeedMore, 0},
        {"nothing", "", State::NeedMore, 0},
        {"bare CR", "GET / HTTP/1.1\rHost: x\r\n\r\n", State::Bad, 0},
        {"CR CR LF", "GET / HTTP/1.1\r\r\n\r\n", State::Bad, 0},
        {"NUL", std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), State::Bad, 0},
        // A line holds MAX_LINE bytes besides its LF, its CR counted.
        {"line at the limit", longLine + "\n\n", State::Complete, RequestHeadScanner::MAX_LINE + 2},
        {"line at the limit with its CR", longLine.substr(1) + "\r\n\r\n", State::Complete,
         RequestHeadScanner::MAX_LINE + 3},
        {"line past the limit by its CR", longLine + "\r\n\r\n", State::Bad, 0},
        {"line past the limit, no end yet", longLine + "a", State::Bad, 0},
        {"header lines at the limit", manyLines + "\r\n", State::Complete, manyLines.size() + 2},
        {"one header line more", manyLines + "X: 1\r\n\r\n", State::Bad, 0},
        {"too many empty lines first", std::string(2 * (RequestHeadScanner::MAX_LEADING_EMPTY + 1), '\n') + "GET",
         State::Bad, 0},
    };
    for (const Case& c : cases)
    {
        size_t whole = 0;
        size_t pieces = 0;
        EXPECT_EQ(ScanWhole(c.bytes, &whole), c.state) << c.name;
        EXPECT_EQ(ScanByteByByte(c.bytes, &pieces), c.state) << c.name;
        if (c.state == State::Complete)
        {
            EXPECT_EQ(whole, c.end) << c.name;
            EXPECT_EQ(pieces, c.end) << c.name;
        }
    }
}

// Random heads of the pieces that matter to line ends and limits: the
// scanner and the road agree on every one.
TEST(RequestHeadScanner, TheRoadReadsWhatTheScannerCallsComplete)
{
    CHttpServer server;
    const std::vector<std::string> pieces = {
        "GET", "POST", "HEAD", " ", "\t", "/", "/a", "HTTP/1.1", "HTTP/1.0", "HTTP/2.0", "\r\n", "\r\n", "\n", "\n",
        "\r", "Host: x", "Host:", "Host", ":", "a", "Content-Length: 3", "X-A: b", std::string(1, '\0'),
        std::string(300, 'p'), "\r\n\r\n"};
    std::mt19937 random(20261217);
    int complete = 0;
    int bad = 0;
    for (int round = 0; round < 20000; round++)
    {
        std::string bytes;
        const int count = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < count; i++)
            bytes += pieces[random() % pieces.size()];
        size_t end = 0;
        const State state = ScanWhole(bytes, &end);
        ASSERT_EQ(ScanByteByByte(bytes), state) << testing::PrintToString(bytes);
        bool answered = false;
        if (state == State::Complete)
        {
            complete++;
            const bool read = HttpServerRoadAccess::ReadsToTheBlankLine(server, bytes.substr(0, end), answered);
            ASSERT_TRUE(read || answered) << testing::PrintToString(bytes.substr(0, end));
        }
        else if (state == State::Bad)
        {
            bad++;
            HttpServerRoadAccess::ReadsToTheBlankLine(server, bytes, answered);
            ASSERT_TRUE(answered) << testing::PrintToString(bytes);
        }
    }
    // The pieces make both kinds often enough to mean something.
    EXPECT_GT(complete, 1000);
    EXPECT_GT(bad, 1000);
}
