// Standard streams and the message box over plain descriptor calls, so that
// they work before and after the C library's streams exist.
#include "Console.h"

#include "FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

bool Console::OpenMissingStandardStreams()
{
    bool ok = true;
    for (int fd = 0; fd <= 2; fd++)
    {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open returns the lowest free descriptor, which is this one while the
        // lower ones are open; dup2 makes sure of it either way.
        int opened = open("/dev/null", O_RDWR);
        if (opened < 0)
        {
            ok = false;
            continue;
        }
        if (opened != fd)
        {
            if (dup2(opened, fd) < 0)
                ok = false;
            close(opened);
        }
    }
    return ok;
}

void Console::ShowMessage(const char* title, const char* text)
{
    std::string line = title ? title : "";
    line += ": ";
    line += text ? text : "";
    if (line.empty() || line.back() != '\n')
        line += '\n';
    FileSystem::WriteAll(2, line.data(), line.size());
}

bool Console::Print(const char* text)
{
    return FileSystem::WriteAll(1, text, std::strlen(text));
}
