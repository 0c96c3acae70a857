// The GET client: URL splitting, the request, the status line, redirects and
// the three ways a body is framed (RFC 7230 section 3.3.3).
// Safety rules:
//  1. Every socket wait is bounded by what is left of the time-out, and the
//     receive hook ends the input once the whole Get has used it up; the
//     process's stop ends every wait at once, and is never read as an end.
//  2. A body never grows past the body limit, whatever its framing claims.
//  3. Header blocks are bounded in lines (and CSocket bounds each line).
//  4. A URL with blanks or control characters is refused, so nothing taken
//     from a Location line can add lines to the request.
#include "CHttpClient.h"

#include "Ascii.h"
#include "CBuffer.h"
#include "CChunkList.h"
#include "CSocket.h"
#include "Clock.h"
#include "ErrorCodes.h"
#include "ProcessStop.h"

#include <climits>
#include <memory>
#include <new>

namespace
{
const char* const DEFAULT_USER_AGENT = "Mozilla/4.0 (compatible; CHttpClient)";
const char* const DEFAULT_HOST = "localhost";
const int DEFAULT_PORT = 80;
const int MAX_PORT = 65535;
// Receive buffer of the connection: bodies of megabytes in few system calls.
const int SOCKET_BUFFER_SIZE = 65536;

// Pairs a response status with the error that ThrowForStatus throws for it.
struct StatusCode
{
    uint32_t status;
    CERRTYPE code;
};

// A status without an entry here ends as ERR_HTTP_UNEXPECTED.
const StatusCode STATUS_CODES[] = {
    {400, ERR_HTTP_BAD_REQUEST},         {401, ERR_HTTP_UNAUTHORIZED},
    {402, ERR_HTTP_PAYMENT_REQUIRED},    {403, ERR_HTTP_FORBIDDEN},
    {404, ERR_HTTP_NOT_FOUND},           {405, ERR_HTTP_METHOD_NOT_ALLOWED},
    {406, ERR_HTTP_NOT_ACCEPTABLE},      {407, ERR_HTTP_PROXY_AUTH_REQUIRED},
    {408, ERR_HTTP_REQUEST_TIMEOUT},     {409, ERR_HTTP_CONFLICT},
    {410, ERR_HTTP_GONE},                {411, ERR_HTTP_LENGTH_REQUIRED},
    {412, ERR_HTTP_PRECONDITION_FAILED}, {413, ERR_HTTP_ENTITY_TOO_LARGE},
    {414, ERR_HTTP_URI_TOO_LONG},        {415, ERR_HTTP_UNSUPPORTED_MEDIA_TYPE},
    {416, ERR_HTTP_RANGE_NOT_SATISFIABLE}, {417, ERR_HTTP_EXPECTATION_FAILED},
};

using Ascii::HexValue;
using Ascii::IsBlank;
using Ascii::IsLineEnd;

// TooLarge is kept apart from Invalid because the callers answer differently: a number past the
// limit becomes ERR_OUT_OF_MEMORY, a malformed one ERR_HTTP_RECEIVE.
enum class Number
{
    Valid,
    Invalid,
    TooLarge
};

// A header value or chunk size: blanks, digits of the base, then blanks and
// the line end; for a chunk size a ';' starts extensions, which we ignore.
Number ParseNumber(const CStr& line, int from, int base, size_t limit, size_t* value)
{
    const char* p = line.Str() + from;
    const char* end = line.Str() + line.GetLength();
    while (p < end && IsBlank(*p))
        p++;
    size_t v = 0;
    bool large = false;
    const char* digits = p;
    for (; p < end; p++)
    {
        int d = base == 16 ? HexValue(*p) : (*p >= '0' && *p <= '9' ? *p - '0' : -1);
        if (d < 0)
            break;
        // Tests before multiplying, so v can neither wrap nor pass the limit. In base 16 with
        // limit 255, "1F4" gives 1, then 31; for the 4, 31 is more than (255 - 4) / 16 = 15, so
        // the number is too large. The loop goes on through the remaining digits, so that a bad
        // character after them is still reported as Invalid.
        if (static_cast<size_t>(d) > limit || v > (limit - static_cast<size_t>(d)) / static_cast<size_t>(base))
            large = true;
        else
            v = v * static_cast<size_t>(base) + static_cast<size_t>(d);
    }
    // Blanks alone are no number; without this test an empty value would pass as 0.
    if (p == digits)
        return Number::Invalid;
    while (p < end && IsBlank(*p))
        p++;
    if (p < end && !(IsLineEnd(*p) || (base == 16 && *p == ';')))
        return Number::Invalid;
    *value = v;
    return large ? Number::TooLarge : Number::Valid;
}

// Lines arrive with their line end still on them, so the empty line that closes a header block has
// one or two characters. A bare line feed is accepted as well.
bool IsEndOfHeaders(const CStr& line)
{
    return (line.GetLength() == 2 && line.GetAt(0) == '\r' && line.GetAt(1) == '\n') ||
           (line.GetLength() == 1 && line.GetAt(0) == '\n');
}

// Compares the first length characters in any letter case. The name passed in includes its colon,
// and length must match it, because callers use the same number as the offset of the value: 9 for
// "Location:", 15 for "Content-Length:".
bool HasName(const CStr& line, const char* name, int length)
{
    return line.CompareNoCaseN(name, length) == 0;
}
}

CHttpClient::CHttpClient() : m_UserAgent(DEFAULT_USER_AGENT), m_Host(DEFAULT_HOST), m_Path("/")
{
}

// The socket of the last Get stays open until the next Get or until this point; the client owns
// it.
CHttpClient::~CHttpClient()
{
    delete m_pSocket;
}

// ---------------------------------------------------------------------------
// Settings

void CHttpClient::SetUrl(CStr url)
{
    if (url.IsEmpty())
        throw ERR_INVALID_ARG;
    // A URL taken from a header line brings its line end along.
    for (int i = 0; i < 2 && url.GetLength() > 0 && IsLineEnd(url.GetAt(url.GetLength() - 1)); i++)
        url = url.Left(url.GetLength() - 1);
    // Runs after the line end is cut off, so a carriage return or line feed found here lies inside
    // the URL and would split the request line or the Host line.
    for (int i = 0; i < url.GetLength(); i++)
    {
        unsigned char c = static_cast<unsigned char>(url.GetAt(i));
        if (c <= ' ' || c == 0x7F)
            throw ERR_INVALID_ARG;
    }
    if (url.CompareNoCaseN("http://", 7) == 0)
        url = url.Mid(7);

    // The authority ends at the first '/'; an '@' after it belongs to the path.
    int slash = url.FindChar('/');
    CStr authority = slash < 0 ? url : url.Left(slash);
    CStr path = slash < 0 ? CStr("/") : url.Mid(slash);
    CStr user;
    CStr password;
    int at = authority.FindChar('@');
    if (at >= 0)
    {
        CStr credentials = authority.Left(at);
        authority = authority.Mid(at + 1);
        int colon = credentials.FindChar(':');
        if (colon >= 0)
        {
            user = credentials.Left(colon);
            password = credentials.Mid(colon + 1);
        }
        else
            user = credentials;
    }
    int port = DEFAULT_PORT;
    int colon = authority.FindChar(':');
    if (colon >= 0)
    {
        port = authority.Mid(colon + 1).ToInt();
        if (port < 0 || port > MAX_PORT)
            throw ERR_BAD_PORT;
        authority = authority.Left(colon);
    }
    // The members change only after the last check, so a refused URL leaves the earlier settings
    // standing. All five are replaced together: a URL without credentials or port clears the old
    // credentials and goes back to port 80, on a redirect too.
    m_User = user;
    m_Password = password;
    m_Host = authority;
    m_nPort = port;
    m_Path = path;
}

// Returns the port it replaces. A later SetUrl sets the port again, so this call has to come after
// it to have an effect.
int CHttpClient::SetPort(int port)
{
    if (port < 0 || port > MAX_PORT)
        throw ERR_BAD_PORT;
    int previous = m_nPort;
    m_nPort = port;
    return previous;
}

// The time covers a whole Get with its redirects, not each single wait.
void CHttpClient::SetTimeout(int seconds)
{
    if (seconds < 0)
        throw ERR_BAD_TIMEOUT;
    m_nTimeout = seconds;
}

// ---------------------------------------------------------------------------
// Time

int CHttpClient::RemainingMs() const
{
    // Above 2147483 seconds the product would overflow an int, so the total is held at INT_MAX
    // milliseconds.
    int total = m_nTimeout > INT_MAX / 1000 ? INT_MAX : m_nTimeout * 1000;
    return Clock::RemainingMs(m_nStartMs, total);
}

// The socket reports a stall, the passed deadline and the process's stop like an end of input.
// Readers call this after a read and before they trust such an end, or a cut-off answer would pass
// as complete.
void CHttpClient::CheckTimedOut() const
{
    if (m_bDeadlinePassed || m_pSocket->TimedOut() || ProcessStop::IsRequested())
        throw ERR_HTTP_RECEIVE;
}

// The socket's receive hook, with the client as user; returning false ends the input. The two
// causes are kept apart in m_bDeadlinePassed and m_bRefused, because the first must become an
// error while a refusal by the progress callback lets ReadChunked return what has come so far.
bool CHttpClient::OnReceive(void* user, uint32_t bytes)
{
    CHttpClient* self = static_cast<CHttpClient*>(user);
    int remaining = self->RemainingMs();
    if (remaining == 0)
    {
        self->m_bDeadlinePassed = true;
        return false;
    }
    // The next wait may last only what is left of the whole Get.
    self->m_pSocket->SetTimeoutMs(remaining);
    if (self->m_bInBody && self->m_pProgress)
    {
        // The count stops at INT_MAX instead of wrapping: at 2147483000 received, 1000 more bytes
        // exceed the 647 left.
        self->m_nBytesReceived = bytes > static_cast<uint32_t>(INT_MAX - self->m_nBytesReceived)
                                     ? INT_MAX
                                     : self->m_nBytesReceived + static_cast<int>(bytes);
        if (!self->m_pProgress(self->m_pCallbackUser, self->m_nBytesReceived, self->m_nContentLength))
        {
            self->m_bRefused = true;
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// One exchange

void CHttpClient::Connect()
{
    m_pSocket->SetTimeoutMs(RemainingMs());
    m_pSocket->m_pHook = OnReceive;
    m_pSocket->m_pHookUser = this;
    // Whatever the socket throws, callers see only ERR_HTTP_CONNECT.
    try
    {
        m_pSocket->Connect(m_Host.Str(), m_nPort);
    }
    catch (...)
    {
        throw ERR_HTTP_CONNECT;
    }
    m_pSocket->SetBufferSize(SOCKET_BUFFER_SIZE);
}

// "Connection: close" is what lets ReadToClose take the server's close as the end of a body
// without a length. As the request says HTTP/1.1, the server may also answer in chunks.
void CHttpClient::SendRequest()
{
    CStr request("GET ");
    request.Append(m_Path.Str());
    request.Append(" HTTP/1.1\r\nHost: ");
    request.Append(m_Host.Str());
    request.Append("\r\nConnection: close\r\nUser-Agent: ");
    request.Append(m_UserAgent.Str());
    request.Append("\r\nAccept: */*\r\n");
    // Without a user name no Authorization line is sent, even if a password is set. Otherwise
    // user, colon and password are joined and then encoded in place.
    if (!m_User.IsEmpty())
    {
        CStr credentials = m_User;
        credentials.Append(":");
        credentials.Append(m_Password.Str());
        credentials.Base64Encode();
        request.Append("Authorization: Basic ");
        request.Append(credentials.Str());
        request.Append("\r\n");
    }
    request.Append("\r\n");
    m_pSocket->SetTimeoutMs(RemainingMs());
    if (m_pSocket->Send(request) != request.GetLength())
        throw ERR_HTTP_SEND;
}

// Counts the line before reading it, so a server that sends header lines without end is stopped.
// The caller keeps count across calls, which makes the bound hold for the block as a whole. False
// means that the input ended, with a time-out already ruled out.
bool CHttpClient::ReadHeaderLine(CStr& line, int& count)
{
    if (++count > MAX_HEADER_LINES)
        throw ERR_HTTP_RECEIVE;
    bool read = m_pSocket->ReadLine(line);
    CheckTimedOut();
    return read;
}

// Each pass of the loop is one exchange on a new socket: connect, send, read the status line, then
// return the body, throw, or take the new URL and go round again. The caller owns the returned
// buffer; null means that the connection ended inside the headers of a 200 answer.
CBuffer* CHttpClient::Get()
{
    // Set once before the loop, so redirects share one time-out and do not each start a new one.
    m_nStartMs = Clock::TickMs();
    m_bDeadlinePassed = false;
    for (int redirects = 0;; redirects++)
    {
        // Tested on each pass, because a redirect can set a URL without a host, such as "/a",
        // whose authority is empty.
        if (m_Host.IsEmpty())
            throw ERR_HTTP_NO_HOST;
        if (m_Path.IsEmpty())
            throw ERR_HTTP_NO_PATH;
        delete m_pSocket;
        // Cleared before the allocation: should that throw, the destructor would otherwise delete
        // the old socket a second time.
        m_pSocket = nullptr;
        m_pSocket = new CSocket();
        m_pSocket->SetStopsWithProcess(true);
        if (m_nTimeout < 0)
            throw ERR_BAD_TIMEOUT;
        if (ProcessStop::IsRequested())
            throw ERR_HTTP_CONNECT;
        // Reset before the connection is made, as the hook reads it during the header lines, whose
        // bytes must not count as body.
        m_bInBody = false;
        m_bRefused = false;
        m_nStatus = 0;
        Connect();
        SendRequest();

        CStr line;
        int count = 0;
        if (!ReadHeaderLine(line, count))
            throw ERR_HTTP_RECEIVE;
        if (line.CompareNoCaseN("HTTP", 4) != 0)
            throw ERR_HTTP_NOT_HTTP;
        // In "HTTP/1.1 200 OK" word 1 is the 200. A negative number becomes status 0, which ends
        // as ERR_HTTP_UNEXPECTED.
        int status = line.GetWord(1).ToInt();
        m_nStatus = status < 0 ? 0 : static_cast<uint32_t>(status);
        if (m_nStatus == 200)
            return ReadOk();
        if (m_nStatus != 302)
            ThrowForStatus();
        // A server that keeps redirecting gets no more than this many tries.
        if (redirects >= MAX_REDIRECTS)
            throw ERR_HTTP_UNEXPECTED;
        FollowRedirect();
    }
}

// The caller owns the returned string. Null is passed on from Get, and the buffer is freed here on
// every path.
CStr* CHttpClient::GetString()
{
    std::unique_ptr<CBuffer> body(Get());
    if (!body)
        return nullptr;
    // CStr takes its length as an int, so a larger size must not reach the cast below.
    if (body->GetSize() > static_cast<size_t>(INT_MAX - 1))
        throw ERR_OUT_OF_MEMORY;
    CStr* text = new CStr();
    text->Assign(reinterpret_cast<const char*>(body->GetData()), static_cast<int>(body->GetSize()));
    return text;
}

void CHttpClient::ThrowForStatus() const
{
    for (const StatusCode& entry : STATUS_CODES)
        if (entry.status == m_nStatus)
            throw entry.code;
    throw ERR_HTTP_UNEXPECTED;
}

// Reads on from the status line to the first Location line; reaching the end of the headers
// without one is an error. The lines after it stay unread, as the next pass drops this socket.
void CHttpClient::FollowRedirect()
{
    CStr line;
    // Starts at 1 for the status line that Get has already read.
    int count = 1;
    for (;;)
    {
        if (!ReadHeaderLine(line, count) || IsEndOfHeaders(line))
            throw ERR_HTTP_UNEXPECTED;
        if (HasName(line, "Location:", 9))
            break;
    }
    SetUrl(line.Mid(9).GetWord(0));
}

// ---------------------------------------------------------------------------
// The body of a 200 answer

CBuffer* CHttpClient::ReadOk()
{
    // Held to INT_MAX as well, since the socket reads and the progress callback take int sizes.
    const size_t limit = m_nBodyLimit < static_cast<size_t>(INT_MAX) ? m_nBodyLimit : static_cast<size_t>(INT_MAX);
    m_nContentLength = 0;
    bool haveLength = false;
    bool chunked = false;
    size_t length = 0;
    CStr line;
    int count = 1;
    for (;;)
    {
        // Cut off inside the headers: no answer to give.
        if (!ReadHeaderLine(line, count))
            return nullptr;
        if (IsEndOfHeaders(line))
            break;
        if (HasName(line, "Content-Length:", 15))
        {
            size_t value = 0;
            Number parsed = ParseNumber(line, 15, 10, limit, &value);
            // A repeated length is accepted only if it agrees with the first; two different ones
            // leave the end of the body unclear.
            if (parsed == Number::Invalid || (haveLength && value != length))
                throw ERR_HTTP_RECEIVE;
            if (parsed == Number::TooLarge)
                throw ERR_OUT_OF_MEMORY;
            haveLength = true;
            length = value;
        }
        else if (HasName(line, "Transfer-Encoding:", 18) && line.Mid(18).FindNoCase("chunked") >= 0)
            chunked = true;
    }

    // Chunked framing overrides any length (RFC 7230 section 3.3.3).
    m_nContentLength = chunked ? 0 : static_cast<int>(length);
    m_bInBody = true;
    // Body bytes that arrived together with the headers already lie in the socket's buffer, and
    // the hook did not count them, so the count starts from them.
    if (m_pProgress)
        m_nBytesReceived = static_cast<int>(m_pSocket->GetUnreadCount());
    if (chunked)
        return ReadChunked();
    if (haveLength)
        return ReadKnownLength(length);
    return ReadToClose();
}

// Succeeds only with exactly length bytes; a length of 0 gives an empty buffer, not null.
CBuffer* CHttpClient::ReadKnownLength(size_t length)
{
    if (length == 0)
        return new CBuffer();
    std::unique_ptr<CBuffer> body(new (std::nothrow) CBuffer(length));
    if (!body || body->GetSize() != length)
        throw ERR_OUT_OF_MEMORY;
    if (m_pSocket->Read(body->GetData(), static_cast<int>(length)) != static_cast<int>(length))
        throw ERR_HTTP_RECEIVE;
    return body.release();
}

// Reads blocks until the socket gives no more. With no length to check against, an empty body
// counts as a failed receive here, while the framed forms return an empty buffer for it.
CBuffer* CHttpClient::ReadToClose()
{
    size_t blockSize = m_nBlockSize == 0 ? DEFAULT_BLOCK_SIZE : m_nBlockSize;
    if (blockSize > static_cast<size_t>(INT_MAX))
        blockSize = INT_MAX;
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[blockSize]);
    if (!block)
        throw ERR_OUT_OF_MEMORY;
    CChunkList chunks;
    for (;;)
    {
        int got = m_pSocket->Read(block.get(), static_cast<int>(blockSize));
        if (got <= 0)
            break;
        // The total never exceeds the limit, so the subtraction cannot wrap. With a limit of 100
        // and 90 bytes held, a block of 20 is more than the 10 left and is refused before it is
        // stored.
        if (static_cast<size_t>(got) > m_nBodyLimit - chunks.GetTotal())
            throw ERR_OUT_OF_MEMORY;
        if (chunks.Add(block.get(), static_cast<size_t>(got)) < 0)
            throw ERR_OUT_OF_MEMORY;
    }
    // A stall is no end of the body, though the socket reads it as one.
    CheckTimedOut();
    if (chunks.GetTotal() == 0)
        throw ERR_HTTP_RECEIVE;
    CBuffer* body = chunks.ToBuffer();
    if (!body)
        throw ERR_OUT_OF_MEMORY;
    return body;
}

// RFC 7230 section 4.1: size line, data, line end; a zero size ends the body,
// and trailer lines up to an empty one follow.
CBuffer* CHttpClient::ReadChunked()
{
    CChunkList chunks;
    CStr line;
    for (;;)
    {
        if (!m_pSocket->ReadLine(line))
        {
            CheckTimedOut();
            if (m_bRefused)
                break;
            throw ERR_HTTP_RECEIVE;
        }
        CheckTimedOut();
        size_t size = 0;
        // Each chunk may claim only what is left of the limit. When nothing is left, the closing
        // "0" still parses as valid, while "1" is already too large.
        Number parsed = ParseNumber(line, 0, 16, m_nBodyLimit - chunks.GetTotal(), &size);
        if (parsed == Number::Invalid)
            throw ERR_HTTP_RECEIVE;
        if (parsed == Number::TooLarge)
            throw ERR_OUT_OF_MEMORY;
        if (size == 0)
        {
            // Trailer lines get a count of their own, so they are bounded like a header block.
            int count = 0;
            while (ReadHeaderLine(line, count) && !IsEndOfHeaders(line))
            {
            }
            break;
        }
        // A large chunk is read in pieces, so memory grows with the data that really arrives and
        // not with the size the server claims.
        while (size > 0)
        {
            size_t piece = size < DEFAULT_BLOCK_SIZE ? size : DEFAULT_BLOCK_SIZE;
            void* block = ::operator new(piece, std::nothrow);
            if (!block)
                throw ERR_OUT_OF_MEMORY;
            int got = m_pSocket->Read(block, static_cast<int>(piece));
            // A short read still hands its bytes to the list, which then owns the block. A block
            // that received nothing is freed below.
            if (got > 0 && chunks.AddOwned(block, static_cast<size_t>(got)) < 0)
                throw ERR_OUT_OF_MEMORY;
            if (got <= 0)
                ::operator delete(block);
            if (got != static_cast<int>(piece))
            {
                CheckTimedOut();
                if (m_bRefused)
                    break;
                throw ERR_HTTP_RECEIVE;
            }
            size -= piece;
        }
        // The break above leaves only the loop over the pieces; this one ends the body, and the
        // bytes received before the refusal are returned.
        if (m_bRefused)
            break;
        if (!m_pSocket->ReadLine(line) || !(IsEndOfHeaders(line)))
        {
            CheckTimedOut();
            throw ERR_HTTP_RECEIVE;
        }
    }
    if (chunks.GetTotal() == 0)
        return new CBuffer();
    CBuffer* body = chunks.ToBuffer();
    if (!body)
        throw ERR_OUT_OF_MEMORY;
    return body;
}
