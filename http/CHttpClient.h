// HTTP/1.1 GET client (RFC 7230, 7231): one resource per Get, the body as bytes.
// Built to face an untrusted server: every connect, send and receive waits at
// most the time-out and the whole Get ends by it too, or at once by the
// process's stop; a body (by length, chunked or up to the close) never grows
// past the body limit; at most MAX_REDIRECTS redirects are followed. Failures
// are thrown as CERRTYPE codes.
#pragma once

#include "CStr.h"

#include <cstddef>
#include <cstdint>

class CBuffer;
class CSocket;

// Called during a body read with the body bytes so far and the announced
// length (0 when none); false ends the transfer.
typedef bool (*HttpProgressCallback)(void* user, int bytesReceived, int contentLength);

class CHttpClient
{
public:
    static constexpr int MAX_REDIRECTS = 5;
    static constexpr int DEFAULT_TIMEOUT = 300;   // seconds
    static constexpr size_t DEFAULT_BLOCK_SIZE = 65536;
    static constexpr size_t DEFAULT_BODY_LIMIT = 256u * 1024u * 1024u;
    // More header lines than this in one answer are refused.
    static constexpr int MAX_HEADER_LINES = 256;

    CHttpClient();
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // "[http://][user[:password]@]host[:port][/path]". Credentials count only
    // before the first '/'. Throws ERR_INVALID_ARG (empty, or a blank or
    // control character) and ERR_BAD_PORT.
    void SetUrl(CStr url);
    // The body of a 200 answer (the caller deletes it), or null when the answer
    // ended inside its headers. Throws the codes of the status table and
    // ERR_HTTP_NO_HOST, ERR_HTTP_NO_PATH, ERR_BAD_TIMEOUT, ERR_HTTP_CONNECT,
    // ERR_HTTP_SEND, ERR_HTTP_RECEIVE, ERR_HTTP_NOT_HTTP, ERR_HTTP_UNEXPECTED,
    // ERR_OUT_OF_MEMORY (also for a body past the limit). Once the process's
    // stop is requested it ends with ERR_HTTP_CONNECT or ERR_HTTP_RECEIVE.
    CBuffer* Get();
    // Get, as a string (the caller deletes it).
    CStr* GetString();
    // The previous port; throws ERR_BAD_PORT outside 0 to 65535.
    int SetPort(int port);
    // Throws ERR_BAD_TIMEOUT for a negative value.
    void SetTimeout(int seconds);
    void SetBodyLimit(size_t limit) { m_nBodyLimit = limit; }
    // The socket's receive hook: the deadline and the progress callback.
    static bool OnReceive(void* user, uint32_t bytes);

    HttpProgressCallback m_pProgress = nullptr;
    CStr m_UserAgent;
    CStr m_Host;
    CStr m_Password;
    CStr m_Path;
    CStr m_User;
    uint32_t m_nStatus = 0;
    void* m_pCallbackUser = nullptr;
    CSocket* m_pSocket = nullptr;
    size_t m_nBlockSize = DEFAULT_BLOCK_SIZE;
    int m_nBytesReceived = 0;
    int m_nPort = 80;
    int m_nTimeout = DEFAULT_TIMEOUT;
    int m_nContentLength = 0;

private:
    void Connect();
    void SendRequest();
    // Throws ERR_HTTP_RECEIVE when the socket's wait or our deadline ran out,
    // or the process's stop came.
    void CheckTimedOut() const;
    int RemainingMs() const;
    // One header line; false at the end of the input.
    bool ReadHeaderLine(CStr& line, int& count);
    CBuffer* ReadOk();
    void FollowRedirect();
    CBuffer* ReadKnownLength(size_t length);
    CBuffer* ReadToClose();
    CBuffer* ReadChunked();
    void ThrowForStatus() const;

    size_t m_nBodyLimit = DEFAULT_BODY_LIMIT;
    uint64_t m_nStartMs = 0;
    bool m_bInBody = false;
    bool m_bDeadlinePassed = false;
    bool m_bRefused = false;
};
