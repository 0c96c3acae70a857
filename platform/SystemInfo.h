// Facts about the running system and process: where the executable lies,
// the machine's name, the operating system's own directory, the environment.
#pragma once

#include <string>

class SystemInfo
{
public:
    // Full path of the running executable; false (path empty) when unknown.
    static bool ExecutablePath(std::string& path);

    // The machine's host name; false (name empty) when it cannot be read.
    static bool HostName(std::string& name);

    // The operating system's own directory (what %WINDIR% stands for).
    static std::string OperatingSystemDirectory();

    // Value of an environment variable; false when it is not set at all
    // (a variable set to the empty text gives true and an empty value).
    static bool ReadEnvironment(const char* name, std::string& value);

    // Raises the process's limit of open descriptors towards wanted (never
    // past what the system allows it, never lowering it), so a server can
    // hold many waiting connections while the programs it starts, which
    // inherit the limit, get no more than that; the limit in force afterwards
    // (-1 when unknown).
    static long long RaiseOpenFileLimit(long long wanted);
};
