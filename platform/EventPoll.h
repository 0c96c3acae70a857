// Readiness of many sockets at once, for one thread that serves them all:
// the system's event poll (level-triggered) and a wake-up that any other
// thread may raise to end a wait early. A socket is watched with a pointer of
// the caller's, which each readiness report hands back.
#pragma once

#include "TcpSocket.h"

class EventPoll
{
public:
    // What a socket is watched for; a hang-up or error is always reported.
    static constexpr unsigned READABLE = 1;
    static constexpr unsigned WRITABLE = 2;

    struct Ready
    {
        void* data = nullptr;
        bool readable = false;
        bool writable = false;
        bool failed = false;   // hung up or in error: the next receive or send tells which
    };

    EventPoll() = default;
    ~EventPoll();
    EventPoll(const EventPoll&) = delete;
    EventPoll& operator=(const EventPoll&) = delete;

    // False when the system gives no poll or wake-up descriptor.
    bool Open();
    void Close();
    bool IsOpen() const { return m_Poll >= 0; }

    // Starts watching, changes what is watched, or stops watching a socket.
    // A socket must be forgotten before it is closed.
    bool Watch(SocketHandle socket, unsigned events, void* data);
    bool Change(SocketHandle socket, unsigned events, void* data);
    void Forget(SocketHandle socket);

    // Waits up to timeoutMs (negative: without limit) for readiness and
    // reports at most max sockets into out: their number, 0 when the time
    // ran out or a wake-up ended the wait, -1 on failure. Signals resume it.
    int Wait(Ready* out, int max, int timeoutMs);
    // Ends the current or next Wait early; safe from any thread.
    void Wake();

private:
    int m_Poll = -1;
    int m_Wake = -1;
};
