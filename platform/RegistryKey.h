// Read-only access to the system's settings store (the Windows registry).
// This platform has no such store: a key opens only when values were put
// into the in-process override table, which is how tests supply settings.
#pragma once

#include <string>

enum class RegistryRoot
{
    Machine,   // settings of the whole machine
    User       // settings of the current user
};

enum class RegistryType
{
    None,           // no such value
    String,         // plain NUL-terminated text
    ExpandString,   // text with %VARIABLE% references left unexpanded
    Binary,
    Number
};

class RegistryKey
{
public:
    RegistryKey() = default;
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens the key for reading; key paths compare without regard to case.
    bool Open(RegistryRoot root, const char* path);
    void Close();
    bool IsOpen() const { return m_bOpen; }

    // Type and size in bytes of a value (for text, the size counts the stored NUL).
    bool QueryValue(const char* name, RegistryType& type, unsigned& size) const;

    // Copies up to size bytes of the value's data; size becomes the number copied.
    // False when the value is missing or larger than the buffer.
    bool ReadValue(const char* name, void* buffer, unsigned& size) const;

    // Override table, consulted before the system's own store.
    static void SetOverride(RegistryRoot root, const char* path, const char* name,
                            RegistryType type, const void* data, unsigned size);
    // Text value stored with its NUL, as the system stores text.
    static void SetOverrideText(RegistryRoot root, const char* path, const char* name,
                                const char* text, RegistryType type = RegistryType::String);
    static void ClearOverrides();

private:
    bool m_bOpen = false;
    RegistryRoot m_Root = RegistryRoot::Machine;
    std::string m_Path;
};
