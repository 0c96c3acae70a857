// The stop control of a program run in the foreground or by the service
// manager: SIGTERM and SIGINT are blocked in every thread and read by one
// waiting thread instead of interrupting whatever runs. Block before any
// other thread starts, so that every thread inherits the blocked set.
#pragma once

class StopSignals
{
public:
    enum class WaitResult
    {
        Stop,     // SIGTERM or SIGINT arrived
        Woken,    // Wake was called
        Failed    // the wait could not be set up
    };

    // Blocks SIGTERM and SIGINT for the calling thread (and the threads it
    // starts afterwards), gives them their default action (an ignored signal
    // would never reach the wait) and prepares the wait. False when that failed.
    static bool Block();

    // Waits for a stop signal or a Wake from another thread. A signal or wake
    // that came before the call is returned at once.
    static WaitResult Wait();

    // Ends a Wait in another thread (or the next one). Safe from any thread.
    static void Wake();

    // Gives the signals back their default action and releases the wait.
    static void Release();
};
