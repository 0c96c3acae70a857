// What the stand-ins of the suite's programs share: the run log that lets a
// test see every program run of one request in order, modes from the
// environment, and console lines.
// ZARN_STANDIN_RUNS=PATH appends one record per run to PATH: every argument
// followed by a NUL byte, then a line feed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace StandinRuns
{
inline void Record(int argc, char** argv)
{
    const char* path = getenv("ZARN_STANDIN_RUNS");
    if (!path)
        return;
    std::string record;
    for (int i = 0; i < argc; i++)
    {
        record += argv[i];
        record += '\0';
    }
    record += '\n';
    if (FILE* f = fopen(path, "ab"))
    {
        fwrite(record.data(), 1, record.size(), f);
        fclose(f);
    }
}

// True when the blank-separated words of the variable hold mode.
inline bool HasMode(const char* variable, const char* mode)
{
    const char* modes = getenv(variable);
    if (!modes)
        return false;
    std::istringstream words(modes);
    std::string word;
    while (words >> word)
    {
        if (word == mode)
            return true;
    }
    return false;
}

// One console line with the CR LF of the suite's programs.
inline void Say(const std::string& line)
{
    std::string text = line + "\r\n";
    fwrite(text.data(), 1, text.size(), stdout);
}
}
