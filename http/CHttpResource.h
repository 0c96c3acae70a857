// One registered resource of the server: a page handler at an exact URL path,
// a virtual directory, a virtual file or a filemap (a program for an extension).
#pragma once

#include "CStr.h"

#include <cstdint>

class CHttpResource;
class CHttpRequest;

// A page handler writes the whole response to the request's socket itself
// (normally CHttpServer::SendHeader and the body, or CHttpServer::SendStatus
// with the 403 or 404 entry), logs through CHttpServer::LogRequest and returns.
// It runs on the connection thread, many at a time, only after the resource's
// authentication passed; it does not close the socket and keeps no pointer to
// the request. Anything it throws is caught and logged by the server; its
// result is ignored.
typedef bool (*PageHandler)(CHttpResource* resource, CHttpRequest* request);

class CHttpResource
{
public:
    // Types: one bit each, so that a lookup can take a mask.
    static constexpr int HANDLER = 1;
    static constexpr int VDIR = 2;
    static constexpr int VFILE = 4;
    static constexpr int FILEMAP = 8;
    static constexpr int ALL_TYPES = HANDLER | VDIR | VFILE | FILEMAP;

    // Flags.
    static constexpr uint32_t ENABLED = 1;
    static constexpr uint32_t EXECUTABLE = 2;   // a virtual file run as a program
    static constexpr uint32_t BROWSABLE = 4;    // a virtual directory that lists its folders
    static constexpr uint32_t AUTH = 8;         // Basic authentication required

    CStr m_Name;        // URL path (handler, virtual file), URL prefix (virtual directory), extension (filemap)
    CStr m_Arguments;   // filemaps: the program's arguments, "%s" standing for the script
    CStr m_LocalPath;   // the directory, file or program
    // Virtual directories and files: m_LocalPath in full form (absolute,
    // links resolved) as it was when the resource was added, so that it is
    // not resolved again for every request; empty: resolved on each use.
    CStr m_FullPath;
    CStr m_Password;
    CStr m_User;
    // What the 413 page of a POST to this resource above the server's limit
    // adds (which setting raises it, and where); empty: nothing.
    CStr m_TooLargeNote;
    PageHandler m_pHandler = nullptr;
    int m_nType = 0;
    uint32_t m_nFlags = 0;

    bool IsEnabled() const { return (m_nFlags & ENABLED) != 0; }
    bool NeedsAuth() const { return (m_nFlags & AUTH) != 0; }
    // Page handlers, filemaps and executable virtual files get a form-field list.
    bool TakesForm() const
    {
        return m_nType == HANDLER || m_nType == FILEMAP || (m_nType == VFILE && (m_nFlags & EXECUTABLE));
    }

    // Runs the program of a filemap or an executable virtual file for the
    // request, CGI/1.1 style, and relays its output as the response. Call it
    // once the resource was found and its authentication passed; nothing else
    // may be sent afterwards. True after a normal run or an error answer; false
    // after a time-out, a failed start or a refused argument template.
    bool RunCgi(CHttpRequest* request);

    // Whether this resource answers the URL path (query already cut off);
    // extension is the URL's, needed for filemaps only.
    bool Matches(const char* url, const CStr& extension) const;
};
