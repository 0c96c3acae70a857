// Joining a directory and a name into one file-system path: the one helper for
// it, so that every path of the service is built with exactly one separator
// between its parts.
#pragma once

#include "CStr.h"

// The directory, one separator, then the name without its leading separators.
// An empty directory gives the name below the root ("/name"); an empty name
// gives the directory with a trailing separator.
CStr JoinPath(const CStr& directory, const char* name);
