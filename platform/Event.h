// A signal one thread raises and others wait for. An auto-reset event lets
// exactly one waiter through per Set and then clears itself; a Set with no
// waiter stays pending until the next wait. A manual-reset event stays set,
// releasing every waiter, until Reset.
#pragma once

#include <condition_variable>
#include <mutex>

class Event
{
public:
    explicit Event(bool manualReset = false, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void Reset();

    // Waits until the event is set; a negative time-out waits without limit.
    // True when the event was set, false when the time ran out.
    bool Wait(int timeoutMs = -1);

    bool IsSet();

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_bManualReset;
    bool m_bSet;
};
