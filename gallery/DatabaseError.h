// What the database wrapper throws: the message, owned by the object thrown.
// A pointer into the wrapper would be freed or changed by whatever runs while
// the exception travels (a rollback that fails in turn, a destructor's
// statement, another thread once the gallery lock is let go), and the error
// page would then show freed memory.
#pragma once

#include "CStr.h"

class DatabaseError
{
public:
    explicit DatabaseError(const char* message) : m_Message(message ? message : "") {}

    // The message; never null, empty when the library gave none.
    const char* Message() const { return m_Message.Str(); }

private:
    CStr m_Message;
};
