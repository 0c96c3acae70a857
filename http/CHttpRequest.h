// One accepted connection and its single request: what the request line and
// the kept header lines said, who is asking, the socket and the form fields.
// It belongs to its connection thread alone and is freed at the end of the
// connection, together with its socket and its form fields.
#pragma once

#include "CStr.h"

#include <cstdint>
#include <ctime>
#include <functional>

class CHttpServer;
class CSocket;
class FormFieldList;

class CHttpRequest
{
public:
    // Methods.
    static constexpr int METHOD_NONE = 0;
    static constexpr int METHOD_GET = 1;
    static constexpr int METHOD_POST = 2;

    // Body kinds.
    static constexpr int BODY_OTHER = 0;
    static constexpr int BODY_MULTIPART = 1;    // multipart/form-data with a boundary
    static constexpr int BODY_URLENCODED = 2;   // application/x-www-form-urlencoded

    FormFieldList* m_pFormFields = nullptr;   // owned; null until a form is parsed
    CHttpServer* m_pServer = nullptr;
    CSocket* m_pSocket = nullptr;             // owned
    CStr m_AcceptLanguage;
    CStr m_Path;        // URL path without the query, percent escapes decoded once
    // m_Path normalised once, when it is set: no "." or ".." segment, no
    // doubled or trailing '/' ("/" for the root). Empty when m_Path cannot be
    // normalised (it climbs above its start, or does not begin with '/'):
    // such a path names nothing and is refused.
    CStr m_NormalPath;
    CStr m_Host;
    CStr m_Password;    // Basic credentials
    CStr m_Query;       // text after the first '?'
    CStr m_Referer;
    CStr m_Origin;      // "Origin" header: where a form was posted from
    CStr m_User;
    int m_nMethod = METHOD_NONE;
    uint32_t m_nClientAddress = 0;   // IPv4, network byte order
    uint16_t m_nClientPort = 0;      // host byte order
    uint32_t m_nServerAddress = 0;   // IPv4, network byte order; read before a handler or program runs
    CStr m_Boundary;      // the whole multipart boundary parameter, unquoted
    CStr m_ContentType;   // the media type of "Content-Type"
    CStr m_ContentTypeHeader;   // the whole "Content-Type" value as received, blanks around it trimmed
    CStr m_Accept;
    CStr m_Connection;
    CStr m_Cookie;
    CStr m_UserAgent;
    int m_nContentLength = 0;   // of the last "Content-Length" line, any method; see ParseContentLength
    // How the head framed a body (RFC 7230 section 3.3.3): the server reads
    // no transfer-coded body and takes a length only when every line agrees.
    bool m_HasContentLength = false;
    bool m_ContentLengthsDiffer = false;
    bool m_HasTransferEncoding = false;
    int m_nBodyKind = BODY_OTHER;
    time_t m_IfModifiedSince = 0;   // seconds since 1970 UTC; 0 when absent
    bool m_ExpectContinue = false;  // "Expect: 100-continue" (POST)
    // The version of the request line as major * 10 + minor (11 for
    // HTTP/1.1); 0 before the request line is read.
    int m_nVersion = 0;
    bool m_HasHost = false;         // a "Host" line was read
    // The answer is its head alone, without the body it describes (HEAD).
    bool m_NoBody = false;
    // What undoes the request's work when its answer does not reach the
    // client whole (see WhenAnswerCut); empty when there is nothing to undo.
    std::function<void()> m_UndoIfCut;

    CHttpRequest() = default;
    ~CHttpRequest();
    CHttpRequest(const CHttpRequest&) = delete;
    CHttpRequest& operator=(const CHttpRequest&) = delete;

    // Attaches a new form-field list, freeing one attached before.
    FormFieldList* NewFormFields();

    // Work that stands only if the answer goes out whole (a result its page
    // links): undo runs once, on whichever thread ends the connection, when
    // the answer was cut (a send failed, the stop reset it, the loop gave the
    // client up), and never once it went out whole. Undos run in the order
    // they were added.
    void WhenAnswerCut(std::function<void()> undo);

    // Takes the request line's target, kept in m_Path while the head is read:
    // an absolute form loses scheme and host, the query goes off at the first
    // '?' into m_Query, then the path is decoded once and set with SetPath.
    // False when it cannot be decoded (see DecodeUrlPath); m_Path then holds
    // it undecoded, for the log, and m_NormalPath is empty.
    bool TakeTarget();
    // Sets m_Path to the decoded path and m_NormalPath to its normal form;
    // false (m_NormalPath empty) when it has none.
    bool SetPath(const CStr& decoded);
    // Appends one name (no '/', not "." or "..") to the path, as a
    // directory's default document: the normal form grows with it.
    void AppendToPath(const CStr& name);

    // Takes the value of a "Content-Type" line (the text after the colon):
    // stores the media type, sets the body kind and, for multipart forms,
    // the boundary (quotes removed). The form types are compared with their case.
    void SetContentType(const char* value);

    // The value of a "Content-Length" line: the number when it is a plain
    // decimal number (blanks around it allowed) that fits in an int; 0 when it
    // is empty or not such a number (answered like a missing length, 411);
    // -1 when the number is too large to hold (answered 413).
    static int ParseContentLength(const char* value);
    // Whether the value of a "Content-Length" line is a plain decimal number
    // with nothing but blanks around it (RFC 9112 section 6.3: any other
    // value leaves the request's end unknowable).
    static bool IsContentLength(const char* value);

    // An HTTP date in the form "Sat, 27 Dec 2008 10:00:00 GMT" (RFC 7231
    // section 7.1.1.1), taken as UTC: seconds since 1970; 0 when the text has
    // another form, names no known month or holds a field out of range.
    static time_t ParseHttpDate(const char* value);
};
