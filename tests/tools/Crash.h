// How the tests' programs crash on purpose: ended by SIGSEGV under its
// default action, as a program that reads where it must not, but without
// leaving a core file behind in the folder it ran in.
#pragma once

#include <csignal>

#include <sys/prctl.h>

namespace crash
{

[[noreturn]] inline void Now()
{
    // A process that may not be dumped leaves no core, whatever the limits say.
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
    // Not reached: the default action ends the process.
    for (;;)
        raise(SIGSEGV);
}

}   // namespace crash
