// The head scanner: one pass over each byte, state kept between calls.
#include "RequestHeadScanner.h"

RequestHeadScanner::State RequestHeadScanner::Scan(const char* data, size_t size)
{
    while (m_Pos < size)
    {
        const char c = data[m_Pos];
        if (c == '\n')
        {
            const size_t length = m_Pos - m_LineStart;
            const bool empty = length == 0 || (length == 1 && data[m_LineStart] == '\r');
            m_Pos++;
            m_LineStart = m_Pos;
            if (empty && !m_bRequestLine)
            {
                if (++m_LeadingEmpty > MAX_LEADING_EMPTY)
                    return State::Bad;
                continue;
            }
            if (empty)
            {
                m_End = m_Pos;
                return State::Complete;
            }
            if (!m_bRequestLine)
                m_bRequestLine = true;
            else if (++m_HeaderLines > MAX_HEADER_LINES)
                return State::Bad;
            continue;
        }
        if (c == '\0')
            return State::Bad;
        if (c == '\r')
        {
            // Only the byte after a CR tells a line end from a bare CR.
            if (m_Pos + 1 == size)
                return State::NeedMore;
            if (data[m_Pos + 1] != '\n')
                return State::Bad;
        }
        if (m_Pos - m_LineStart >= MAX_LINE)
            return State::Bad;
        m_Pos++;
    }
    return State::NeedMore;
}
