// Pieces shared by the administration handler and its page builders.
#pragma once

#include "CStr.h"

class CHttpRequest;

// A template of the administration folder: home directory, "admin", name.
CStr AdminFilePath(const char* name);
// "SQLite database engine" with the database's message (escaped).
void SendDatabaseErrorPage(CHttpRequest* request, const char* message);
// The page for an ID that no picture has, or that is no whole number.
void SendMissingPicturePage(CHttpRequest* request);
