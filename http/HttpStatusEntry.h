// A status answer of the server: its status text and an optional custom page.
#pragma once

#include "CStr.h"

struct HttpStatusEntry
{
    CStr m_Status;       // "404 Not Found"
    CStr m_CustomPage;   // file name under the home directory; empty: a short page naming the status
};

// The server's status entries, in the order of its table.
enum HttpStatusIndex
{
    HTTP_STATUS_401,
    HTTP_STATUS_403,
    HTTP_STATUS_404,
    HTTP_STATUS_400,
    HTTP_STATUS_405,
    HTTP_STATUS_411,
    HTTP_STATUS_413,
    HTTP_STATUS_500,
    HTTP_STATUS_COUNT
};
