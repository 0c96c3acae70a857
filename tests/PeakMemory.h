// The peak resident memory of the test process (VmHWM), for tests that bound
// what a piece of work may take at its worst.
#pragma once

#include <fstream>
#include <string>

// The peak so far (since the last ResetPeakMemory), in MiB; -1 when unknown.
inline long PeakMemoryMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::stol(line.substr(6)) / 1024;
    return -1;
}

// Starts the peak again from what the process holds now.
inline void ResetPeakMemory()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}
