// The head of a request, read line by line from what the loop gathered: the
// request line and the header lines (RFC 9112 sections 2 to 5), the kept
// header values, and the framing of the body the head declares.
// Safety rules kept here:
//   1. The request line and headers must be complete within m_HeadTimeoutMs
//      in total; a line longer than the line buffer is refused (400, 431),
//      never split into pieces that would read as lines of their own; more
//      than MAX_HEADER_LINES header lines are refused (431).
//   2. The head is read as RFC 9112 asks a server to: a bare CR, a NUL, a
//      folded line (obs-fold), a blank between a field name and its colon, a
//      field line without a name, two Host lines, a Host value holding blanks
//      or control bytes, and an HTTP/1.1 request without Host are answered
//      400; a request line that is not three words with a version "HTTP/x.y"
//      is answered 400, and a major version other than 1 is answered 505.
//      Empty lines before the request line are skipped.
//   3. A body framed in a way the server does not read is refused before any
//      of it is read: "Transfer-Encoding" (501; 400 beside a
//      "Content-Length") and "Content-Length" lines that differ (400).
//   4. These line rules are the loop's head scanner's too
//      (RequestHeadScanner.h): a head it calls complete is read here to its
//      blank line without waiting.
#include "CHttpServer.h"

#include "Ascii.h"
#include "CHttpRequest.h"
#include "CSocket.h"
#include "Clock.h"
#include "RequestHeadScanner.h"

#include <cstring>

// The loop's scanner calls a head complete by the line rules read here.
static_assert(RequestHeadScanner::MAX_LINE == CHttpServer::LINE_BUFFER - 1, "one line length for scanner and road");
static_assert(RequestHeadScanner::MAX_HEADER_LINES == CHttpServer::MAX_HEADER_LINES,
              "one header line count for scanner and road");

namespace
{

// The methods the server takes, for the "Allow" line of a 405 (RFC 9110
// section 15.5.6).
const char ALLOWED_METHODS[] = "GET, POST";

// Methods the server knows but does not take: a 405 names those it does.
// Method names compare with case (RFC 9110 section 9.1); any other name is
// not implemented here, and answered 501.
const char* const REFUSED_METHODS[] = {"HEAD", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH"};

bool IsRefusedMethod(const char* method)
{
    for (const char* known : REFUSED_METHODS)
        if (strcmp(method, known) == 0)
            return true;
    return false;
}

enum class LineRead
{
    Line,      // a whole line, or the last bytes before the peer closed
    TooLong,   // no line feed within the buffer
    Closed,    // nothing before the peer closed
    TimedOut,  // the head's time ran out
};

// Bytes a line must not hold (RFC 9112 section 2.2).
struct LineFlaws
{
    bool nul = false;
    bool bareCr = false;   // a CR that does not end the line
};

// One line up to its LF into buffer (size bytes, terminator included), within
// the head's deadline; one CR before the LF is the line end's.
LineRead ReadLine(CSocket* socket, char* buffer, int size, uint64_t start, int timeoutMs, LineFlaws& flaws)
{
    int n = 0;
    for (;;)
    {
        if (!socket->FillWithin(start, timeoutMs))
        {
            if (socket->TimedOut())
                return LineRead::TimedOut;
            if (n == 0)
                return LineRead::Closed;
            break;
        }
        int c = socket->ReadByte();
        if (c == '\n')
            break;
        if (n == size - 1)
            return LineRead::TooLong;
        if (c == 0)
            flaws.nul = true;
        buffer[n++] = static_cast<char>(c);
    }
    if (n > 0 && buffer[n - 1] == '\r')
        n--;
    buffer[n] = '\0';
    flaws.bareCr = memchr(buffer, '\r', static_cast<size_t>(n)) != nullptr;
    return LineRead::Line;
}

// The next word of a line: skips blanks, returns its start and ends it with a
// NUL; null when the line has no more words.
char* NextWord(char*& p)
{
    while (Ascii::IsBlank(*p))
        p++;
    if (!*p)
        return nullptr;
    char* word = p;
    while (*p && !Ascii::IsBlank(*p))
        p++;
    if (*p)
        *p++ = '\0';
    return word;
}

// The value of a header line without the blanks around it.
char* TrimValue(char* value)
{
    while (Ascii::IsBlank(*value))
        value++;
    char* end = value + strlen(value);
    while (end > value && Ascii::IsBlank(end[-1]))
        *--end = '\0';
    return value;
}

bool HeaderIs(const char* name, size_t length, const char* wanted)
{
    return strlen(wanted) == length && Ascii::EqualNoCase(name, wanted, length);
}

// "HTTP/" DIGIT "." DIGIT (RFC 9112 section 2.3), as major * 10 + minor; -1
// for anything else.
int ParseVersion(const char* word)
{
    if (strlen(word) != 8 || strncmp(word, "HTTP/", 5) != 0 || !Ascii::IsDigit(word[5]) || word[6] != '.' ||
        !Ascii::IsDigit(word[7]))
        return -1;
    return (word[5] - '0') * 10 + (word[7] - '0');
}

// A Host value stands in redirects as it is: no blank, no control byte.
bool IsHostValue(const char* value)
{
    for (const char* p = value; *p; p++)
        if (Ascii::IsBlank(*p) || Ascii::IsControl(*p))
            return false;
    return true;
}

}   // namespace

CHttpServer::HeadResult CHttpServer::ReadRequestHead(CHttpRequest* request)
{
    CSocket* socket = request->m_pSocket;
    const uint64_t start = Clock::TickMs();
    char line[LINE_BUFFER];
    bool requestLine = true;   // the next line is the request line
    int leadingEmpty = 0;
    int headerLines = 0;
    for (;;)
    {
        LineFlaws flaws;
        LineRead read = ReadLine(socket, line, sizeof(line), start, m_HeadTimeoutMs, flaws);
        if (read == LineRead::TimedOut)
        {
            LogRequest(request->m_nClientAddress, "Request not complete in time");
            return HeadResult::Dropped;
        }
        if (read == LineRead::Closed || (read == LineRead::Line && !line[0] && !flaws.nul && !requestLine))
        {
            // The blank line ends the head; a head cut short by the close is
            // dispatched as far as it came.
            if (requestLine)
                return HeadResult::Dropped;
            if (request->m_nVersion >= 11 && !request->m_HasHost)
            {
                RefuseHead(request, "No Host");   // RFC 9112 section 3.2
                return HeadResult::Answered;
            }
            return HeadResult::Complete;
        }
        if (read == LineRead::TooLong && !requestLine)
        {
            SendStatusText(request, "431 Request Header Fields Too Large", nullptr);
            return HeadResult::Answered;
        }
        if (read == LineRead::TooLong || flaws.nul || flaws.bareCr)
        {
            RefuseHead(request, flaws.bareCr ? "Bare CR" : requestLine ? "Request line" : "Header line");
            return HeadResult::Answered;
        }
        if (requestLine && !line[0])
        {
            // RFC 9112 section 2.2: empty lines before the request line are skipped.
            if (++leadingEmpty > RequestHeadScanner::MAX_LEADING_EMPTY)
            {
                RefuseHead(request, "Request line");
                return HeadResult::Answered;
            }
            continue;
        }
        if (requestLine)
        {
            HeadResult r = ReadRequestLine(request, line);
            if (r != HeadResult::Complete)
                return r;
            requestLine = false;
            continue;
        }
        if (++headerLines > MAX_HEADER_LINES)
        {
            SendStatusText(request, "431 Request Header Fields Too Large", nullptr);
            return HeadResult::Answered;
        }
        if (ReadHeaderLine(request, line) != HeadResult::Complete)
            return HeadResult::Answered;
    }
}

// method SP request-target SP HTTP-version (RFC 9112 section 3).
CHttpServer::HeadResult CHttpServer::ReadRequestLine(CHttpRequest* request, char* line)
{
    char* p = line;
    char* method = NextWord(p);
    char* target = method ? NextWord(p) : nullptr;
    char* version = target ? NextWord(p) : nullptr;
    if (!version || NextWord(p))
    {
        RefuseHead(request, "Request line");
        return HeadResult::Answered;
    }
    const int number = ParseVersion(version);
    if (number < 0)
    {
        RefuseHead(request, "Version");
        return HeadResult::Answered;
    }
    if (number / 10 != 1)
    {
        SendStatusText(request, "505 HTTP Version Not Supported", version);
        return HeadResult::Answered;
    }
    request->m_nVersion = number;
    if (strcmp(method, "GET") == 0)
        request->m_nMethod = CHttpRequest::METHOD_GET;
    else if (strcmp(method, "POST") == 0)
        request->m_nMethod = CHttpRequest::METHOD_POST;
    else if (IsRefusedMethod(method))
    {
        // A HEAD is told what a GET would be told: here, the refusal, without its body.
        request->m_NoBody = strcmp(method, "HEAD") == 0;
        SendStatus(request, &m_Status[HTTP_STATUS_405], method, StatusFlags::None, {"Allow", ALLOWED_METHODS});
        return HeadResult::Answered;
    }
    else
    {
        SendStatusText(request, "501 Not Implemented", method);
        return HeadResult::Answered;
    }
    request->m_Path = target;
    return HeadResult::Complete;
}

// One header line (RFC 9112 section 5); only the headers the server or its
// handlers use are kept.
CHttpServer::HeadResult CHttpServer::ReadHeaderLine(CHttpRequest* request, char* line)
{
    // A line that begins with a blank continues the one before (obs-fold),
    // or, right after the request line, hides a header from the head.
    if (Ascii::IsBlank(line[0]))
    {
        RefuseHead(request, "Folded header line");
        return HeadResult::Answered;
    }
    char* colon = strchr(line, ':');
    if (!colon || colon == line)
    {
        RefuseHead(request, "Header line");
        return HeadResult::Answered;
    }
    for (const char* p = line; p < colon; p++)
        if (!Ascii::IsTokenChar(*p))
        {
            RefuseHead(request, "Header name");
            return HeadResult::Answered;
        }
    const char* name = line;
    const size_t length = static_cast<size_t>(colon - line);
    char* value = TrimValue(colon + 1);
    const bool get = request->m_nMethod == CHttpRequest::METHOD_GET;
    const bool post = request->m_nMethod == CHttpRequest::METHOD_POST;

    if (HeaderIs(name, length, "Authorization"))
    {
        char* p = value;
        char* scheme = NextWord(p);
        char* credentials = NextWord(p);
        const bool basic = credentials && HeaderIs(scheme, strlen(scheme), "Basic");
        CStr decoded(credentials);
        if (basic)
            decoded.Base64Decode();
        int separator = decoded.FindChar(':');
        if (!basic || separator < 0 || decoded.HasNul())
        {
            RefuseCredentials(request);
            return HeadResult::Answered;
        }
        request->m_User = decoded.Left(separator);
        request->m_Password = decoded.Mid(separator + 1);
    }
    else if (HeaderIs(name, length, "Host"))
    {
        // RFC 9112 section 3.2: one Host, and a valid one.
        if (request->m_HasHost || !IsHostValue(value))
        {
            RefuseHead(request, request->m_HasHost ? "Host lines" : "Host");
            return HeadResult::Answered;
        }
        request->m_HasHost = true;
        request->m_Host = value;
    }
    else if (HeaderIs(name, length, "Accept"))
        request->m_Accept = value;
    else if (HeaderIs(name, length, "Accept-Language"))
        request->m_AcceptLanguage = value;
    else if (HeaderIs(name, length, "Connection"))
        request->m_Connection = value;
    else if (HeaderIs(name, length, "Cookie"))
        request->m_Cookie = value;
    else if (HeaderIs(name, length, "Referer"))
        request->m_Referer = value;
    else if (HeaderIs(name, length, "Origin"))
        request->m_Origin = value;
    else if (HeaderIs(name, length, "User-Agent"))
        request->m_UserAgent = value;
    else if (get && HeaderIs(name, length, "If-Modified-Since"))
        request->m_IfModifiedSince = CHttpRequest::ParseHttpDate(value);
    else if (HeaderIs(name, length, "Content-Length"))
    {
        // Read for every method: whatever the method, a length that is no
        // number, or lines that differ, make the end of the request unknowable.
        if (!CHttpRequest::IsContentLength(value))
        {
            RefuseHead(request, "Content-Length");
            return HeadResult::Answered;
        }
        const int contentLength = CHttpRequest::ParseContentLength(value);
        if (request->m_HasContentLength && contentLength != request->m_nContentLength)
            request->m_ContentLengthsDiffer = true;
        request->m_HasContentLength = true;
        request->m_nContentLength = contentLength;
    }
    else if (HeaderIs(name, length, "Transfer-Encoding"))
        request->m_HasTransferEncoding = true;
    else if (post && HeaderIs(name, length, "Content-Type"))
        request->SetContentType(value);
    else if (post && HeaderIs(name, length, "Expect"))
        request->m_ExpectContinue = CStr(value).CompareNoCase("100-continue") == 0;
    return HeadResult::Complete;
}

void CHttpServer::RefuseHead(CHttpRequest* request, const char* reason)
{
    SendStatus(request, &m_Status[HTTP_STATUS_400], reason, StatusFlags::NoCustomPage);
}

// The server reads bodies by their length alone (RFC 9112 section 6.3): a
// transfer coding, or lengths that disagree, are refused before any body byte
// is read, so no byte of chunk framing ever reaches a handler or a program.
bool CHttpServer::CheckBodyFraming(CHttpRequest* request)
{
    if (request->m_HasTransferEncoding && !request->m_HasContentLength)
        SendStatusText(request, "501 Not Implemented", "Transfer-Encoding");
    else if (request->m_HasTransferEncoding)
        RefuseHead(request, "Transfer-Encoding with Content-Length");
    else if (request->m_ContentLengthsDiffer)
        RefuseHead(request, "Content-Length lines differ");
    else
        return true;
    return false;
}
