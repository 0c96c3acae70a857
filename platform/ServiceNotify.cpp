// Notify datagrams: NOTIFY_SOCKET holds a file-system path of a Unix datagram
// socket, or an abstract one written with a leading '@'. Nothing here blocks:
// a full socket buffer drops the report.
#include "ServiceNotify.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace
{

// Fills the address; false when the name is missing, relative or too long.
bool NotifyAddress(sockaddr_un& address, socklen_t& length)
{
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name || (name[0] != '/' && name[0] != '@'))
        return false;
    size_t n = std::strlen(name);
    if (n < 2 || n >= sizeof(address.sun_path))
        return false;
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name, n);
    if (name[0] == '@')
        address.sun_path[0] = '\0';   // abstract namespace: the length counts, no terminator
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n + (name[0] == '@' ? 0 : 1));
    return true;
}

}   // namespace

bool ServiceNotify::IsAvailable()
{
    sockaddr_un address;
    socklen_t length = 0;
    return NotifyAddress(address, length);
}

bool ServiceNotify::Send(const char* state)
{
    sockaddr_un address;
    socklen_t length = 0;
    if (!state || !NotifyAddress(address, length))
        return false;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    size_t size = std::strlen(state);
    ssize_t sent = ::sendto(fd, state, size, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), length);
    ::close(fd);
    return sent == static_cast<ssize_t>(size);
}
