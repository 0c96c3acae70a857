// The entries of the menu page: three table rows each (the link with its
// title, the description, a spacer), inserted as they are, without escaping.
#pragma once

#include "CStr.h"

// Flag of AppendMenuItem: the link names a page of the home directory and
// gets ".htm" appended.
constexpr int MENU_LINK_PAGE = 1;

void AppendMenuItem(CStr& list, const char* title, const char* link, const char* description, int flags);
