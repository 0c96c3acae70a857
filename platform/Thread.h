// A thread of execution. Joinable threads belong to their Thread object;
// detached ones run on their own until their body returns.
#pragma once

#include <cstddef>
#include <functional>
#include <thread>

class Thread
{
public:
    typedef void (*Procedure)(void* argument);

    Thread() = default;
    // Joins a thread that is still running: none outlives the object that
    // started it.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // False when the system cannot start another thread or this object
    // already holds one that was not joined.
    bool Start(Procedure procedure, void* argument);
    bool Start(std::function<void()> body);

    // Waits for the thread to end; nothing when there is none, or when
    // called from the thread itself (it would wait for ever).
    void Join();
    bool IsJoinable() const { return m_Thread.joinable(); }

    // Starts a thread nobody joins; false when it cannot start.
    static bool StartDetached(Procedure procedure, void* argument);
    // The same on a stack of stackBytes, rounded up to whole pages and to
    // at least 64 KiB, for threads that are many and do little.
    static bool StartDetached(Procedure procedure, void* argument, size_t stackBytes);
    static bool StartDetached(std::function<void()> body);

    static void Sleep(int ms);

private:
    std::thread m_Thread;
};
