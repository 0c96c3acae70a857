// SystemInfo on Linux: the executable from /proc/self/exe, the host name, the
// environment, the descriptor limit; "/" stands where Windows has its own directory.
#include "SystemInfo.h"

#include <climits>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

bool SystemInfo::ExecutablePath(std::string& path)
{
    path.clear();
    // readlink does not say how long the link is: grow until it fits.
    std::vector<char> buffer(PATH_MAX);
    for (;;)
    {
        ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n <= 0)
            return false;
        if (static_cast<size_t>(n) < buffer.size())
        {
            path.assign(buffer.data(), static_cast<size_t>(n));
            return true;
        }
        if (buffer.size() >= (1u << 20))
            return false;
        buffer.resize(buffer.size() * 2);
    }
}

bool SystemInfo::HostName(std::string& name)
{
    name.clear();
    char buffer[HOST_NAME_MAX + 1];
    if (gethostname(buffer, sizeof(buffer)) != 0)
        return false;
    buffer[sizeof(buffer) - 1] = '\0';   // not terminated when truncated
    name = buffer;
    return true;
}

std::string SystemInfo::OperatingSystemDirectory()
{
    return "/";
}

bool SystemInfo::ReadEnvironment(const char* name, std::string& value)
{
    value.clear();
    if (!name || !*name)
        return false;
    const char* v = std::getenv(name);
    if (!v)
        return false;
    value = v;
    return true;
}

long long SystemInfo::RaiseOpenFileLimit(long long wanted)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    const rlim_t target = wanted <= 0 ? 0 : static_cast<rlim_t>(wanted);
    if (limit.rlim_cur < limit.rlim_max && limit.rlim_cur < target)
    {
        rlimit raised = limit;
        raised.rlim_cur = target < limit.rlim_max ? target : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? LLONG_MAX : static_cast<long long>(limit.rlim_cur);
}
