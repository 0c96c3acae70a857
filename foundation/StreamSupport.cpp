// The formatted text of the streams' Printf.
#include "StreamSupport.h"

#include "ErrorCodes.h"

#include <cstdlib>

namespace StreamBytes
{
// Checks the text while taking ownership; a throwing constructor runs no destructor, so an empty
// text is freed here first.
FormattedText::FormattedText(char* text)
    : m_pText(text)
{
    if (!m_pText)
        throw ERR_OUT_OF_MEMORY;
    m_nLength = std::strlen(m_pText);
    if (m_nLength == 0)
    {
        std::free(m_pText);
        throw ERR_INVALID_ARG;
    }
}

FormattedText::~FormattedText()
{
    std::free(m_pText);
}
}
