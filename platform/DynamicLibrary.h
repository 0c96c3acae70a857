// Shared libraries through the platform's dynamic loader. Names are used as
// given: a library keeps whatever extension its name has (".dll" included).
#pragma once

#include <string>

class DynamicLibrary
{
public:
    typedef void* Handle;   // null: no library

    // Loads a library (a name with a slash is a path, else the loader's search
    // applies); null when it does not load.
    static Handle Open(const char* name);
    // Unloads a library that Open returned; nothing for null.
    static void Close(Handle library);
    // Address of an exported symbol, null when missing.
    static void* Symbol(Handle library, const char* name);
    // The file the loader took the library from; empty when unknown.
    static std::string FileOf(Handle library);
    // The loader's text for the last failure of this thread.
    static std::string LastError();
};
