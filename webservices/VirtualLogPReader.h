// Reads the virtual logP from the XML description the suite's program writes
// for "-f infoxml -k logpvirtual": a document element `molinfo` holding
// `value` elements, the one with name="logpvirtual" carrying the number as its
// text. Names are compared exactly, as written in the document. One reader per
// request; a well-formedness error keeps what was found before it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class VirtualLogPReader
{
public:
    // Element states.
    static constexpr int STATE_NONE = 0;       // no open element
    static constexpr int STATE_MOLINFO = 1;    // the document element `molinfo`
    static constexpr int STATE_VALUE = 2;      // a `value` directly inside it, another name
    static constexpr int STATE_LOGP = 3;       // a `value` directly inside it, name="logpvirtual"
    static constexpr int STATE_OTHER = 4;      // anything else

    // Parses the file; false when it could not be opened or parsed at all.
    bool ReadFile(const char* path);
    // Parses a document in memory.
    bool ReadText(const char* text, size_t length);

    bool Found() const { return m_bFound; }
    float Value() const { return m_fValue; }

private:
    static int OnStart(void* user, const char* name, const char** attributes);
    static int OnEnd(void* user, const char* name);
    static int OnText(void* user, const char* text, int length);

    bool m_bFound = false;
    float m_fValue = 0;
    std::vector<int> m_States;
    std::string m_Text;
};

// Reads the value from the file and deletes the file when it exists; false
// when no value was found.
bool ReadVirtualLogPFile(const char* path, float& value);
