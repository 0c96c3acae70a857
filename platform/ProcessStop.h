// The stop of the whole process as every layer sees it: one flag, raised once
// by the service's stop; a handle that becomes readable with it, for waits
// that poll it beside their own; and watches of work that must end then (the
// child programs that run), whose actions run once on the stopping thread.
#pragma once

class ProcessStop
{
public:
    // Raises the stop and runs the action of every armed watch, once each.
    // Raising it again does nothing.
    static void Request();
    static bool IsRequested();
    // Readable from the stop on, never before; -1 when the system gave no
    // handle (waits then end by the watches and their own time-outs).
    static int GetHandle();
    // Back to running, for tests that stop more than once in one process.
    static void Reset();

    // One piece of work to end at the stop. While armed, Request calls its
    // action once, on the stopping thread and under the stop's lock: the
    // action must be short and must not take a lock that its owner holds
    // around Arm or Disarm.
    class Watch
    {
    public:
        typedef void (*Action)(void* user);

        Watch() = default;
        ~Watch();   // disarms
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        // Arms the watch. When the stop has been raised already, the action
        // runs at once on this thread instead, and the result is false.
        bool Arm(Action action, void* user);
        // Once it returns, the action is not running and will not run.
        void Disarm();

    private:
        friend class ProcessStop;

        Action m_pAction = nullptr;
        void* m_pUser = nullptr;
        Watch* m_pPrev = nullptr;
        Watch* m_pNext = nullptr;
        bool m_bArmed = false;
    };
};
