// What the stand-ins of the suite's programs share: the run log that lets a
// test see every program run of one request in order.
// ZARN_STANDIN_RUNS=PATH appends one record per run to PATH: every argument
// followed by a NUL byte, then a line feed.
#pragma once

#include <cstdio>
#include <cstdlib>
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
}
