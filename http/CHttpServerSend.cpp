// Responses and the request log: answer heads, status answers with their
// custom pages, redirects, 401 and 304 answers, file and data bodies, HTTP dates.
// Every head comes from FormatAnswerHead, which checks each value once: one
// holding a control byte is refused, so no value can start a header line of its
// own. Every status answer carries a body of its stated length (the custom page,
// or a short HTML page that names the status, RFC 9110 section 15), except the
// answer to a HEAD, which is its head alone (RFC 9110 section 9.3.2).
#include "CHttpServer.h"

#include "Ascii.h"
#include "CHttpRequest.h"
#include "CLogFile.h"
#include "CSocket.h"
#include "Clock.h"
#include "FileReader.h"
#include "FileSystem.h"
#include "JoinPath.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

const char AUTH_REQUIRED_PAGE[] =
    "<html>\n<head>\n  <title>401 Authorization Required</title>\n</head>\n<body>\n"
    "  <h1>Authorization Required</h1>\n  <p>This server could not verify that you\n"
    "  are authorized to access the document\n  requested.  Either you supplied the wrong\n"
    "  credentials (e.g., bad password), or your\n  browser doesn't understand how to supply\n"
    "  the credentials required.</p>\n  <hr>\n</body></html>\n";

// Longest cache lifetime put into an "Expires:" date, so that the date stays
// within what the calendar conversion can show.
const uint64_t MAX_CACHE_LIFETIME = INT_MAX;

// File bytes go out in blocks of this size.
const long long FILE_BLOCK = 64 * 1024;
// An answer (header and file) up to this size is built on the connection's stack.
const size_t SMALL_ANSWER_BYTES = 8 * 1024;

// A header value must not carry a line break or other control byte: it would
// end the header line and let the rest pass for headers of its own.
bool IsHeaderValueSafe(const char* value)
{
    if (!value)
        return true;
    for (const char* p = value; *p; p++)
        if (Ascii::IsControl(*p))
            return false;
    return true;
}

// What a status answer without a page of its own tells its reader.
const char* StatusMessage(int code)
{
    switch (code)
    {
    case 400: return "The server could not understand the request.";
    case 401: return "This resource needs a valid user name and password.";
    case 403: return "You are not allowed to access this resource.";
    case 404: return "The requested resource was not found on this server.";
    case 405: return "The request method is not allowed for this resource.";
    case 408: return "The request did not arrive in time.";
    case 411: return "The request needs a Content-Length.";
    case 413: return "The request is larger than this server accepts.";
    case 414: return "The address is longer than this server can answer.";
    case 415: return "The request's content type is not accepted here.";
    case 431: return "The request's header lines are too large.";
    case 500: return "The server met an error and could not complete the request.";
    case 501: return "The server does not support this request.";
    case 503: return "The server is too busy; please try again shortly.";
    case 505: return "The server speaks HTTP/1.1 and HTTP/1.0 only.";
    }
    return code >= 500 ? "The server could not complete the request." : "The server could not serve the request.";
}

bool SendAll(CSocket* socket, const void* data, int length)
{
    return socket && socket->Send(data, length) == length;
}

}   // namespace

namespace
{

// The last dates a thread formatted: an answer's Date and Expires change once
// a second and its Last-Modified rarely, so most are formatted once.
struct DateMemo
{
    static constexpr int SIZE = 4;
    time_t time[SIZE] = {};
    char text[SIZE][CHttpServer::HTTP_DATE_LENGTH + 1] = {};
    int next = 0;
};
thread_local DateMemo t_DateMemo;

}   // namespace

bool CHttpServer::FormatHttpDate(time_t t, char* out)
{
    DateMemo& memo = t_DateMemo;
    for (int i = 0; i < DateMemo::SIZE; i++)
        if (memo.text[i][0] && memo.time[i] == t)
        {
            memcpy(out, memo.text[i], HTTP_DATE_LENGTH + 1);
            return true;
        }
    if (!FormatHttpDateOnce(t, out))
        return false;
    memo.time[memo.next] = t;
    memcpy(memo.text[memo.next], out, HTTP_DATE_LENGTH + 1);
    memo.next = (memo.next + 1) % DateMemo::SIZE;
    return true;
}

bool CHttpServer::FormatHttpDateOnce(time_t t, char* out)
{
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    out[0] = '\0';
    std::tm tm;
    if (!Clock::ToUtc(t, &tm) || tm.tm_year < -1900 || tm.tm_year > 9999 - 1900 || tm.tm_wday < 0 ||
        tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11)
        return false;
    char text[64];
    int n = snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                     months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (n != HTTP_DATE_LENGTH)
        return false;
    memcpy(out, text, HTTP_DATE_LENGTH + 1);
    return true;
}

const char* CHttpServer::GetHttpDate(time_t* out)
{
    thread_local char text[HTTP_DATE_LENGTH + 1];
    time_t now = Clock::Now();
    FormatHttpDate(now, text);
    if (out)
        *out = now;
    return text;
}

bool CHttpServer::FormatAnswerHead(const AnswerHead& head, std::string& out, const char** problem) const
{
    const char* why = nullptr;
    const char* status = head.status;
    // The reason may be empty (RFC 9112 section 4), the blank before it may not.
    if (!status || strlen(status) < 4 || !Ascii::IsDigit(status[0]) || !Ascii::IsDigit(status[1]) ||
        !Ascii::IsDigit(status[2]) || status[3] != ' ' || !IsHeaderValueSafe(status))
        why = "Invalid status";
    else if (!IsHeaderValueSafe(head.contentType) || !IsHeaderValueSafe(head.attachment) ||
             !IsHeaderValueSafe(m_ServerName.Str()))
        why = "Invalid header value";
    size_t ownLines = 0;
    for (const HttpHeaderLine& line : head.extra)
    {
        if (!line.name)
            continue;
        if (!line.value || !IsHeaderValueSafe(line.name) || !IsHeaderValueSafe(line.value))
            why = "Invalid header value";
        else
            ownLines += strlen(line.name) + strlen(line.value) + 4;
    }
    if (head.lines)
        for (const std::string& line : *head.lines)
        {
            // A field value may hold tabs (RFC 9110 section 5.5), no other control byte.
            const bool safe = std::none_of(line.begin(), line.end(),
                                           [](char c) { return Ascii::IsControl(c) && c != '\t'; });
            if (line.find(':') == std::string::npos || !safe)
                why = "Invalid header value";
            else
                ownLines += line.size() + 2;
        }
    if (why)
    {
        if (problem)
            *problem = why;
        return false;
    }

    const time_t now = Clock::Now();
    char date[HTTP_DATE_LENGTH + 1];
    FormatHttpDate(now, date);
    out.clear();
    out.reserve(384 + ownLines);
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\nServer: ";
    out += m_ServerName.Str();
    out += "\r\nDate: ";
    out += date;
    out += "\r\nConnection: close\r\n";
    if (head.contentType)
    {
        out += "Content-type: ";
        out += *head.contentType ? head.contentType : "text/html";
        out += "\r\n";
    }
    if (head.document)
    {
        char modified[HTTP_DATE_LENGTH + 1];
        char expires[HTTP_DATE_LENGTH + 1];
        if (head.lastModified == 0 || !FormatHttpDate(head.lastModified, modified))
            memcpy(modified, date, sizeof(date));
        const uint64_t lifetime = m_nCacheLifetime < MAX_CACHE_LIFETIME ? m_nCacheLifetime : MAX_CACHE_LIFETIME;
        FormatHttpDate(head.cacheable ? now + static_cast<time_t>(lifetime) : now, expires);
        out += "Last-Modified: ";
        out += modified;
        out += "\r\nExpires: ";
        out += expires;
        out += head.cacheable ? "\r\nCache-Control: public\r\nPragma: public\r\n"
                              : "\r\nCache-Control: no-store\r\nPragma: no-cache\r\n";
    }
    if (head.contentLength >= 0)
    {
        char length[24];
        snprintf(length, sizeof(length), "%lld", head.contentLength);
        out += "Content-length: ";
        out += length;
        out += "\r\n";
    }
    if (head.attachment)
    {
        // Inside the quotes, a quote or backslash of the name needs a backslash.
        out += "Content-Disposition: attachment; filename=\"";
        for (const char* p = head.attachment; *p; p++)
        {
            if (*p == '"' || *p == '\\')
                out += '\\';
            out += *p;
        }
        out += "\"\r\n";
    }
    if (out.size() + 2 > static_cast<size_t>(HEADER_BUFFER - 1))
    {
        if (problem)
            *problem = "Buffer overflow";
        return false;
    }
    for (const HttpHeaderLine& line : head.extra)
    {
        if (!line.name)
            continue;
        out += line.name;
        out += ": ";
        out += line.value;
        out += "\r\n";
    }
    if (head.lines)
        for (const std::string& line : *head.lines)
        {
            out += line;
            out += "\r\n";
        }
    out += "\r\n";
    return true;
}

std::string CHttpServer::StatusPage(const char* status, const char* message, const char* note) const
{
    CStr title(status);
    title.HtmlEscape();
    const int code = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
    std::string sentence = message ? message : StatusMessage(code);
    if (code == 413 && !message)
    {
        // Whoever meets the limit learns what it is.
        sentence = "The request is larger than this server accepts: at most " + std::to_string(m_nMaxPostSize) +
                   " bytes.";
    }
    std::string noteParagraph;
    if (note && *note)
    {
        CStr text(note);
        text.HtmlEscape();
        noteParagraph = std::string("<p>") + text.Str() + "</p>\n";
    }
    return std::string("<!DOCTYPE html>\n<html><head><title>") + title.Str() + "</title></head>\n<body><h1>" +
           title.Str() + "</h1>\n<p>" + sentence + "</p>\n" + noteParagraph + "</body></html>\n";
}

bool CHttpServer::FormatHeaderBlock(CHttpRequest* request, const char* status, long long contentLength,
                                    const char* contentType, const char* attachment, time_t lastModified,
                                    HeaderFlags flags, std::string& out, HttpHeaderLine extra)
{
    AnswerHead head(status);
    head.contentLength = contentLength;
    head.contentType = contentType && *contentType ? contentType : "text/html";
    head.document = true;
    head.cacheable = HasFlag(flags, HeaderFlags::Cacheable);
    head.lastModified = lastModified;
    head.attachment = attachment;
    head.extra[0] = extra;
    const char* problem = nullptr;
    if (FormatAnswerHead(head, out, &problem))
        return true;
    LogRequest(request->m_nClientAddress, "SEND HEADER: %s", problem);
    return false;
}

bool CHttpServer::SendHeaderBlock(CHttpRequest* request, const char* status, long long contentLength,
                                  const char* contentType, const char* attachment, time_t lastModified,
                                  HeaderFlags flags)
{
    std::string header;
    if (!FormatHeaderBlock(request, status, contentLength, contentType, attachment, lastModified, flags, header))
        return false;
    if (!SendAll(request->m_pSocket, header.data(), static_cast<int>(header.size())))
    {
        LogRequest(request->m_nClientAddress, "SEND HEADER: Socket error");
        return false;
    }
    return true;
}

bool CHttpServer::SendHeader(CHttpRequest* request, long long contentLength, const char* contentType,
                             const char* attachment, time_t lastModified, HeaderFlags flags)
{
    // Handlers give 0 for "no length line".
    return SendHeaderBlock(request, "200 OK", contentLength > 0 ? contentLength : -1, contentType, attachment,
                           lastModified, flags);
}

bool CHttpServer::SendStatusHeader(CHttpRequest* request, const char* status, long long contentLength,
                                   const char* contentType)
{
    return SendHeaderBlock(request, status, contentLength > 0 ? contentLength : -1, contentType, nullptr, 0,
                           HeaderFlags::None);
}

bool CHttpServer::SendBareStatus(CHttpRequest* request, const HttpStatusEntry* entry, HttpHeaderLine extra,
                                 const char* message)
{
    // A status text that could end its line is no status text.
    AnswerHead head(entry->m_Status.Str());
    std::string answer;
    // A body above the limit: the resource it was for may say what raises the limit.
    const char* note = nullptr;
    if (std::strncmp(head.status, "413", 3) == 0)
    {
        const CHttpResource* target = FindRequestResource(request, POST_TYPES);
        if (target && !target->m_TooLargeNote.IsEmpty())
            note = target->m_TooLargeNote.Str();
    }
    std::string page = StatusPage(head.status, message, note);
    head.contentLength = static_cast<long long>(page.size());
    head.contentType = "text/html";
    head.extra[0] = extra;
    if (!FormatAnswerHead(head, answer))
    {
        head.status = "500 Internal Server Error";
        page = StatusPage(head.status);
        head.contentLength = static_cast<long long>(page.size());
        if (!FormatAnswerHead(head, answer))
            return false;
    }
    if (!request->m_NoBody)
        answer += page;
    return SendAll(request->m_pSocket, answer.data(), static_cast<int>(answer.size()));
}

void CHttpServer::SendStatus(CHttpRequest* request, HttpStatusEntry* entry, const char* reason, StatusFlags flags,
                             HttpHeaderLine extra)
{
    if (extra.name && (!extra.value || !IsHeaderValueSafe(extra.value)))
        extra = HttpHeaderLine();
    bool sentPage = false;
    // Without a home directory there is no page to look up.
    if (!entry->m_CustomPage.IsEmpty() && !m_HomeDirectory.IsEmpty() &&
        !HasFlag(flags, StatusFlags::NoCustomPage))
    {
        // The page goes out with the entry's own status line.
        CStr page = JoinPath(m_HomeDirectory, entry->m_CustomPage.Str());
        sentPage = SendFileAnswer(request, entry->m_Status.Str(), page.Str(), nullptr, HeaderFlags::None, extra) !=
                   FileAnswer::NotOpened;
    }
    if (!sentPage)
        SendBareStatus(request, entry, extra);
    if (reason)
        LogRequest(request->m_nClientAddress, "%s (%s)", entry->m_Status.Str(), reason);
    else
        LogRequest(request->m_nClientAddress, "%s", entry->m_Status.Str());
}

void CHttpServer::SendStopping(CHttpRequest* request, const char* reason)
{
    HttpStatusEntry entry;
    entry.m_Status = "503 Service Unavailable";
    SendBareStatus(request, &entry, HttpHeaderLine(), "The service is stopping; please try again later.");
    LogRequest(request->m_nClientAddress, "%s (%s)", entry.m_Status.Str(), reason);
}

std::string CHttpServer::BasicChallenge(const CStr& realm)
{
    return std::string("Basic realm=\"") + realm.Str() + "\"";
}

bool CHttpServer::SendAuthRequired(CSocket* socket, CStr realm)
{
    const std::string challenge = BasicChallenge(realm);
    AnswerHead head("401 Authorization Required");
    head.contentType = "text/html";
    head.contentLength = static_cast<long long>(sizeof(AUTH_REQUIRED_PAGE)) - 1;
    head.extra[0] = {"WWW-Authenticate", challenge.c_str()};
    std::string answer;
    if (!FormatAnswerHead(head, answer))
        return false;
    answer.append(AUTH_REQUIRED_PAGE, sizeof(AUTH_REQUIRED_PAGE) - 1);
    return SendAll(socket, answer.data(), static_cast<int>(answer.size()));
}

bool CHttpServer::SendRedirect(CSocket* socket, CStr location)
{
    if (location.IsEmpty() || location.GetLength() > MAX_LOCATION)
        return false;
    CStr escaped(location);
    escaped.HtmlEscape();
    CStr body("<head><title>Document Moved</title></head><body><h1>Object Moved</h1>"
              "This document may be found <a HREF=\"");
    body.Append(escaped.Str());
    body.Append("\">here</a></body>");
    AnswerHead head("302 Object Moved");
    head.contentType = "text/html";
    head.contentLength = body.GetLength();
    head.extra[0] = {"Location", location.Str()};
    std::string answer;
    if (!FormatAnswerHead(head, answer))
        return false;
    answer.append(body.Str(), static_cast<size_t>(body.GetLength()));
    return SendAll(socket, answer.data(), static_cast<int>(answer.size()));
}

bool CHttpServer::SendNotModified(CSocket* socket)
{
    std::string answer;
    return FormatAnswerHead(AnswerHead("304 Not Modified"), answer) &&
           SendAll(socket, answer.data(), static_cast<int>(answer.size()));
}

CHttpServer::FileAnswer CHttpServer::SendFileAnswer(CHttpRequest* request, const char* status, const char* path,
                                                    const char* contentType, HeaderFlags flags,
                                                    HttpHeaderLine extra, const char* attachment)
{
    FileReader file;
    if (!file.Open(path))
        return FileAnswer::NotOpened;
    const long long size = file.GetStatus().size;

    // One buffer holds the header and the first block of the file, so a small
    // file goes out with a single send.
    std::string header;
    if (status && !FormatHeaderBlock(request, status, size, contentType, attachment,
                                     static_cast<time_t>(file.GetStatus().modifiedTime), flags, header, extra))
        return FileAnswer::Failed;
    if (request->m_NoBody)
        return SendAll(request->m_pSocket, header.data(), static_cast<int>(header.size())) ? FileAnswer::Sent
                                                                                            : FileAnswer::Failed;
    const size_t headerLength = header.size();
    // At least one byte of room: an empty file is still read once, so that a
    // file that cannot be read shows as a failure.
    const long long first = size < FILE_BLOCK ? size : FILE_BLOCK;
    const size_t capacity = headerLength + static_cast<size_t>(first) + 1;
    // The answer of a small file is put together on the stack, without an allocation.
    char small[SMALL_ANSWER_BYTES];
    std::unique_ptr<char[]> large;
    char* buffer = small;
    if (capacity > sizeof(small))
    {
        large.reset(new char[capacity]);
        buffer = large.get();
    }
    memcpy(buffer, header.data(), headerLength);

    // Never more than the size at opening: bytes the file gained since are not sent.
    const long long want = first == 0 ? 1 : first;
    long long got = 0;
    while (got < want)
    {
        long long n = file.Read(buffer + headerLength + static_cast<size_t>(got), want - got);
        if (n < 0)
        {
            LogRequest(request->m_nClientAddress, "SEND FILE: Error reading \"%s\"", path);
            return FileAnswer::Failed;
        }
        if (n == 0)
            break;
        got += n;
    }
    const long long due = got < first ? got : first;
    const size_t length = headerLength + static_cast<size_t>(due);
    if (length > 0 && !SendAll(request->m_pSocket, buffer, static_cast<int>(length)))
    {
        LogRequest(request->m_nClientAddress, "SEND FILE: Socket error sending \"%s\"", path);
        return FileAnswer::Failed;
    }
    if (due < first)
    {
        // The end came early: the file shrank after it was opened.
        LogRequest(request->m_nClientAddress, "SEND FILE: File \"%s\" shrank while being sent", path);
        return FileAnswer::Failed;
    }
    // The rest straight from the file; on the road, what the client does not
    // take at once goes out from the loop, without holding this thread.
    if (size > first && (!request->m_pSocket || !request->m_pSocket->SendFileRange(std::move(file), first, size - first)))
    {
        LogRequest(request->m_nClientAddress, "SEND FILE: Error sending \"%s\"", path);
        return FileAnswer::Failed;
    }
    return FileAnswer::Sent;
}

bool CHttpServer::SendFile(CHttpRequest* request, const char* path)
{
    FileAnswer answer = SendFileAnswer(request, nullptr, path, nullptr, HeaderFlags::None);
    if (answer == FileAnswer::NotOpened)
        LogRequest(request->m_nClientAddress, "SEND FILE: File \"%s\" not found", path ? path : "");
    return answer == FileAnswer::Sent;
}

bool CHttpServer::SendFileResponse(CHttpRequest* request, const char* path, const char* contentType, HeaderFlags flags,
                                   bool* nothingSent, const char* attachment)
{
    FileAnswer answer = SendFileAnswer(request, "200 OK", path, contentType, flags, {}, attachment);
    if (answer == FileAnswer::NotOpened)
        LogRequest(request->m_nClientAddress, "SEND FILE: File \"%s\" not found", path ? path : "");
    if (nothingSent)
        *nothingSent = answer == FileAnswer::NotOpened;
    return answer == FileAnswer::Sent;
}

bool CHttpServer::SendData(CHttpRequest* request, const char* data, int length)
{
    if (length <= 0)
        return true;
    return data && SendAll(request->m_pSocket, data, length);
}

bool CHttpServer::LogRequest(uint32_t clientAddress, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    bool ok = LogRequestV(clientAddress, format, args);
    va_end(args);
    return ok;
}

bool CHttpServer::LogRequestV(uint32_t clientAddress, const char* format, va_list args)
{
    CStr message;
    message.FormatV(format, args);
    if (message.GetLength() == 0 || message.GetLength() > LOG_MESSAGE_MAX)
        return false;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(message.Str());
    const int length = message.GetLength();
    auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    if (std::none_of(p, p + length, isControl))
        return m_pLog->Write("HTTP (%s): %s", CLogFile::IpToString(clientAddress).Str(), message.Str());
    // One request, one line: control bytes are written as \xNN.
    static const char hex[] = "0123456789abcdef";
    std::string line;
    line.reserve(static_cast<size_t>(length) * 2);
    for (int i = 0; i < length; i++)
    {
        unsigned char c = p[i];
        if (isControl(c))
        {
            line += "\\x";
            line += hex[c >> 4];
            line += hex[c & 15];
        }
        else
            line += static_cast<char>(c);
    }
    return m_pLog->Write("HTTP (%s): %s", CLogFile::IpToString(clientAddress).Str(), line.c_str());
}
