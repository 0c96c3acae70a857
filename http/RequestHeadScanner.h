// Finds where a request's head ends in bytes that arrive piece by piece,
// without parsing it: the server's loop gathers a head until it is complete
// (or plainly bad) before a connection thread is taken for it. Its line rules
// are the connection road's (CHttpServerConnection.cpp), so a head it calls
// complete is one the road reads to its end without waiting:
//   - a line ends at LF; one CR before the LF belongs to the line end
//     (RFC 9112 section 2.2), any other CR is a bare CR;
//   - empty lines before the request line are skipped, MAX_LEADING_EMPTY at most;
//   - the first empty line after the request line ends the head.
// A head is bad at its first bare CR, NUL, line longer than MAX_LINE bytes
// (its CR counted) or header line past MAX_HEADER_LINES: the road answers it
// with what was gathered.
#pragma once

#include <cstddef>

class RequestHeadScanner
{
public:
    static constexpr size_t MAX_LINE = 1023;
    static constexpr int MAX_HEADER_LINES = 100;
    static constexpr int MAX_LEADING_EMPTY = 100;

    enum class State
    {
        NeedMore,
        Complete,   // End() is the offset just past the head's last LF
        Bad,
    };

    // Looks at the bytes of data not seen by an earlier call: data holds
    // every byte gathered so far, the same bytes each time, growing.
    State Scan(const char* data, size_t size);
    size_t End() const { return m_End; }
    // Whether a line of the request has begun: bytes that are more than
    // empty lines.
    bool HasRequest() const { return m_bRequestLine || m_Pos > m_LineStart; }

private:
    size_t m_Pos = 0;         // the next byte to look at
    size_t m_LineStart = 0;
    size_t m_End = 0;
    int m_HeaderLines = 0;
    int m_LeadingEmpty = 0;
    bool m_bRequestLine = false;
};
