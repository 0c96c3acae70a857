// DynamicLibrary over dlopen: every symbol is bound at the load (RTLD_NOW) and
// kept local, so one library's names never resolve another's.
#include "DynamicLibrary.h"

#include <dlfcn.h>
#include <link.h>

DynamicLibrary::Handle DynamicLibrary::Open(const char* name)
{
    if (!name || !*name)
        return nullptr;
    return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void DynamicLibrary::Close(Handle library)
{
    if (library)
        dlclose(library);
}

void* DynamicLibrary::Symbol(Handle library, const char* name)
{
    if (!library || !name)
        return nullptr;
    return dlsym(library, name);
}

std::string DynamicLibrary::FileOf(Handle library)
{
    struct link_map* map = nullptr;
    if (!library || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name)
        return std::string();
    return map->l_name;
}

std::string DynamicLibrary::LastError()
{
    const char* text = dlerror();
    return text ? text : "";
}
