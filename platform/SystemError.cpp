// SystemError over errno and the GNU strerror_r.
#include "SystemError.h"

#include <cctype>
#include <cerrno>
#include <cstring>

std::string SystemError::LastText()
{
    return Text(errno);
}

std::string SystemError::Text(int code)
{
    char buffer[128] = "";
    // The GNU strerror_r: thread-safe, and it returns the text it chose.
    std::string reason = strerror_r(code, buffer, sizeof(buffer));
    if (!reason.empty())
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    return reason;
}

int SystemError::LastCode()
{
    return errno;
}

bool SystemError::IsAccessRefused(int code)
{
    return code == EACCES || code == EPERM;
}
