// For tests of an entry whose status cannot be read for a reason of the
// system's (an I/O error, say): for the life of the object, the directory
// scan's read of the status of the entry at path fails with that reason (the
// scan's status hook), and, when asked, the directory keeps no record of the
// entry's kind either.
#pragma once

#include "DirectoryScan.h"

#include <filesystem>
#include <string>

class StatusReadFails
{
public:
    StatusReadFails(const std::string& path, int error, bool kindRecorded = true)
    {
        Fault() = {std::filesystem::path(path).lexically_normal().string(), error, kindRecorded};
        DirectoryScan::SetStatusHook(Fail);
    }
    ~StatusReadFails() { DirectoryScan::SetStatusHook(nullptr); }
    StatusReadFails(const StatusReadFails&) = delete;
    StatusReadFails& operator=(const StatusReadFails&) = delete;

private:
    struct Entry
    {
        std::string path;
        int error = 0;
        bool kindRecorded = true;
    };
    // The hook is a plain function, so what it fails lives here.
    static Entry& Fault()
    {
        static Entry fault;
        return fault;
    }
    static DirectoryScan::StatusFault Fail(const char* directory, const char* name)
    {
        DirectoryScan::StatusFault fault;
        const Entry& failing = Fault();
        if ((std::filesystem::path(directory) / name).lexically_normal().string() == failing.path)
        {
            fault.error = failing.error;
            fault.kindRecorded = failing.kindRecorded;
        }
        return fault;
    }
};
