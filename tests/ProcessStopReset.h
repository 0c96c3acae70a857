// For tests that raise the process's stop: puts it back to running when the
// test ends, however it ends, so that later tests in the same process can
// still start programs and open downloads.
#pragma once

#include "ProcessStop.h"

class ProcessStopReset
{
public:
    ProcessStopReset() = default;
    ~ProcessStopReset() { ProcessStop::Reset(); }
    ProcessStopReset(const ProcessStopReset&) = delete;
    ProcessStopReset& operator=(const ProcessStopReset&) = delete;
};
