// RegistryKey without a system store: the override table alone, keyed by root,
// folded key path and folded value name, under one mutex. Reads copy a value out.
#include "RegistryKey.h"

#include <cstring>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace {

struct StoredValue
{
    RegistryType type;
    std::vector<unsigned char> data;
};

// Key paths and value names are case-insensitive in the system's store.
std::string Fold(const char* s)
{
    // Null folds to the empty string, so a null and an empty value name reach the same entry. Only
    // A to Z change; other bytes, UTF-8 ones included, must match exactly.
    std::string out(s ? s : "");
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

using KeyId = std::tuple<int, std::string>;
using KeyValues = std::map<std::string, StoredValue>;

std::mutex& TableMutex()
{
    static std::mutex m;
    return m;
}

// The reference, and any iterator from it, may be used only while TableMutex is held.
std::map<KeyId, KeyValues>& Table()
{
    static std::map<KeyId, KeyValues> t;
    return t;
}

// path must be folded already: nothing is folded here, and a path in mixed case would match no
// stored key.
KeyId MakeId(RegistryRoot root, const std::string& path)
{
    return KeyId(static_cast<int>(root), path);
}

// Copy of one value under the table lock; false when key or value is missing.
bool Lookup(RegistryRoot root, const std::string& path, const char* name, StoredValue& out)
{
    std::lock_guard<std::mutex> lock(TableMutex());
    auto key = Table().find(MakeId(root, path));
    if (key == Table().end())
        return false;
    auto value = key->second.find(Fold(name));
    if (value == key->second.end())
        return false;
    out = value->second;
    return true;
}

} // namespace

RegistryKey::~RegistryKey()
{
    Close();
}

bool RegistryKey::Open(RegistryRoot root, const char* path)
{
    // Closing first means that a failed Open leaves the object closed, even if it had a key open
    // before.
    Close();
    if (!path)
        return false;
    std::string folded = Fold(path);
    {
        std::lock_guard<std::mutex> lock(TableMutex());
        // A key exists only through a value set under exactly its path; an override under "a\b"
        // does not make "a" open.
        if (Table().find(MakeId(root, folded)) == Table().end())
            return false;   // no store of our own on this platform
    }
    m_bOpen = true;
    m_Root = root;
    // The path is kept, not an iterator, so each read looks the key up afresh: later overrides are
    // seen, and after ClearOverrides reads simply fail.
    m_Path = folded;
    return true;
}

void RegistryKey::Close()
{
    m_bOpen = false;
    m_Path.clear();
}

bool RegistryKey::QueryValue(const char* name, RegistryType& type, unsigned& size) const
{
    type = RegistryType::None;
    size = 0;
    StoredValue value;
    if (!m_bOpen || !Lookup(m_Root, m_Path, name, value))
        return false;
    type = value.type;
    size = static_cast<unsigned>(value.data.size());
    return true;
}

bool RegistryKey::ReadValue(const char* name, void* buffer, unsigned& size) const
{
    StoredValue value;
    if (!m_bOpen || !buffer || !Lookup(m_Root, m_Path, name, value))
        return false;
    // A 12-byte value with size 8 fails and leaves size at 8. The check is needed even after
    // QueryValue, since the value can be replaced between the two calls.
    if (value.data.size() > size)
        return false;
    size = static_cast<unsigned>(value.data.size());
    if (size)
        std::memcpy(buffer, value.data.data(), size);
    return true;
}

void RegistryKey::SetOverride(RegistryRoot root, const char* path, const char* name,
                              RegistryType type, const void* data, unsigned size)
{
    StoredValue value;
    value.type = type;
    // Null data or size 0 stores an empty value, which still exists: QueryValue then returns true
    // with size 0.
    if (data && size)
    {
        const unsigned char* bytes = static_cast<const unsigned char*>(data);
        value.data.assign(bytes, bytes + size);
    }
    std::lock_guard<std::mutex> lock(TableMutex());
    Table()[MakeId(root, Fold(path))][Fold(name)] = std::move(value);
}

void RegistryKey::SetOverrideText(RegistryRoot root, const char* path, const char* name,
                                  const char* text, RegistryType type)
{
    const char* t = text ? text : "";
    // The terminating NUL is stored and counted: "abc" takes 4 bytes, a null text 1.
    SetOverride(root, path, name, type, t, static_cast<unsigned>(std::strlen(t) + 1));
}

void RegistryKey::ClearOverrides()
{
    std::lock_guard<std::mutex> lock(TableMutex());
    Table().clear();
}
