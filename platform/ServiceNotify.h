// Status reports to the service manager (systemd) through the datagram socket
// that it names in NOTIFY_SOCKET: "READY=1", "STOPPING=1", "STATUS=...".
// Without that variable every report is dropped quietly, as a program started
// from a shell has nobody to tell.
#pragma once

class ServiceNotify
{
public:
    // Sends one report (newline-separated "NAME=value" lines) as one datagram.
    // False when no socket is named or the datagram could not be sent.
    static bool Send(const char* state);

    // True when the environment names a notify socket.
    static bool IsAvailable();
};
