// The entries of the menu page: the table of services and directories it may
// list, and the three table rows each entry becomes (the link with its title,
// the description, a spacer), inserted as they are, without escaping.
#pragma once

#include "CStr.h"

class CConfig;

// Flag of AppendMenuItem: the link names a page of the home directory and
// gets ".htm" appended.
constexpr int MENU_LINK_PAGE = 1;

// One entry, shown when its service flag is set or, for a directory entry,
// when the virtual directory is configured.
struct MenuEntry
{
    const char* title;
    const char* link;
    int flags;
    const char* description;
    int CConfig::*enabled;     // a service flag, or
    const char* directory;     // a virtual directory that must exist
};

// Every entry, in the order of the page.
extern const MenuEntry MENU_ENTRIES[];
extern const int MENU_ENTRY_COUNT;

void AppendMenuItem(CStr& list, const char* title, const char* link, const char* description, int flags);
