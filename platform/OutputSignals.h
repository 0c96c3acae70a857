// The signals that output raises instead of failing: SIGPIPE, for a write to
// a socket or pipe whose reader has gone, and SIGXFSZ, for a write past the
// process's file-size limit. Their default action ends the process, so a
// client hanging up or a full quota would end the service; ignored, the
// write fails with EPIPE or EFBIG and the caller reports it like any other
// failure. Programs started afterwards get the default action back
// (ChildProcess resets every signal).
#pragma once

class OutputSignals
{
public:
    // Ignores both signals for the whole process. Call it before other
    // threads start. False when the system refused.
    static bool Ignore();
    // Whether Ignore has run: a send that can raise SIGPIPE (sendfile, which
    // takes no flag against it) may then skip holding it back itself.
    static bool AreIgnored();
};
