// Directory listings: the index page of a browsable virtual directory, its
// entries read, sorted (directories first, then by name without case) and sent
// as an HTML table. Rules it keeps:
//   1. Every name and the URL are HTML-escaped in the page text and
//      percent-encoded in the links, so no file name can add markup or
//      point a link elsewhere (RFC 3986 section 2.1).
//   2. Links are always absolute paths that begin with a single '/', never
//      "//name", which a browser would take for another host.
#include "CHttpServer.h"

#include "CHttpRequest.h"
#include "CSocket.h"
#include "Clock.h"
#include "DirectoryScan.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{

const char kPageStart[] =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">"
    "\n<html lang=\"en-gb\">\n<head>\n<meta http-equiv=\"content-language\" content=\"en-gb\">";

const char kTableHead[] =
    "<table border=0>\n  <tr>\n    <td><b>Name</b></td>\n    <td><b>Size</b></td>\n"
    "    <td>&nbsp;&nbsp;</td>\n    <td><b>Date</b></td>\n  </tr>\n";

const char kPageEnd[] = "<hr>\n</body>\n</html>\n";

// File names are bytes; on this system they are UTF-8 text.
const char kContentType[] = "text/html; charset=utf-8";

// Rows are gathered and sent in blocks of about this size.
const size_t kSendBlock = 16 * 1024;

// Text for the page: the five characters that carry meaning in HTML become
// references; every other byte, UTF-8 sequences included, stays as it is.
void AppendHtml(std::string& out, const char* text)
{
    for (const char* p = text; *p; p++)
    {
        switch (*p)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p; break;
        }
    }
}

// A path for a link: everything but unreserved characters (and '/' where it
// separates segments) becomes %XX, so the result needs no HTML escaping.
void AppendUrl(std::string& out, const char* text, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++)
    {
        const unsigned char c = *p;
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || (keepSlash && c == '/');
        if (unreserved)
            out += static_cast<char>(c);
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

// "Dec 27 2008 10:00" in local time, with English month names whatever the locale.
std::string FormatListDate(long long t)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm;
    if (!Clock::ToLocal(static_cast<time_t>(t), &tm) || tm.tm_mon < 0 || tm.tm_mon > 11)
        return std::string();
    char text[64];
    snprintf(text, sizeof(text), "%s %02d %04d %02d:%02d", months[tm.tm_mon], tm.tm_mday, tm.tm_year + 1900,
             tm.tm_hour, tm.tm_min);
    return text;
}

int FoldCase(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

bool SendText(CHttpRequest* request, const std::string& text)
{
    CSocket* socket = request->m_pSocket;
    return socket && socket->Send(text.data(), static_cast<int>(text.size())) == static_cast<int>(text.size());
}

}   // namespace

CStrList* CHttpServer::ListDirectory(const char* directory)
{
    std::vector<DirectoryEntry> entries;
    if (!DirectoryScan::Read(directory, entries))
        return nullptr;
    CStrList* list = new CStrList;
    for (DirectoryEntry& entry : entries)
    {
        DirectoryEntry* record = new DirectoryEntry(std::move(entry));
        list->Add(record->name.c_str(), record);
    }
    return list;
}

void CHttpServer::FreeDirectoryList(CStrList* list)
{
    if (!list)
        return;
    for (const StrListNode* node = list->GetHead(); node; node = node->next)
    {
        delete static_cast<DirectoryEntry*>(node->info);
    }
    delete list;
}

int CHttpServer::CompareDirEntries(StrListNode** a, StrListNode** b)
{
    const DirectoryEntry* left = static_cast<const DirectoryEntry*>((*a)->info);
    const DirectoryEntry* right = static_cast<const DirectoryEntry*>((*b)->info);
    const bool leftDirectory = left && left->isDirectory;
    const bool rightDirectory = right && right->isDirectory;
    if (leftDirectory != rightDirectory)
        return leftDirectory ? -1 : 1;
    const unsigned char* x = reinterpret_cast<const unsigned char*>((*a)->text.Str());
    const unsigned char* y = reinterpret_cast<const unsigned char*>((*b)->text.Str());
    for (; *x && FoldCase(*x) == FoldCase(*y); x++, y++)
    {
    }
    if (FoldCase(*x) != FoldCase(*y))
        return FoldCase(*x) - FoldCase(*y);
    // Names equal but for case: a fixed order all the same, whatever the disk gives.
    return strcmp((*a)->text.Str(), (*b)->text.Str());
}

void CHttpServer::SendDirectoryListing(CHttpRequest* request, const char* url, const char* directory)
{
    CStrList* list = ListDirectory(directory);
    if (!list)
        return;
    list->Sort(CompareDirEntries);

    // The base of every entry's link: the URL with exactly one '/' after it.
    std::string base = url ? url : "";
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    CStr parent((base + "/..").c_str());
    if (!parent.NormalizePath('/') || parent.IsEmpty())
        parent = "/";
    std::string shown = base.empty() ? std::string("/") : base;

    if (!SendHeader(request, 0, kContentType, nullptr, 0, 0))
    {
        // Without a header, anything more would not be an HTTP response.
        FreeDirectoryList(list);
        return;
    }

    std::string text = kPageStart;
    if (!m_ListStyleSheet.IsEmpty())
    {
        text += "<link rel=\"stylesheet\" type=\"text/css\" href=\"";
        AppendHtml(text, m_ListStyleSheet.Str());
        text += "\">\n";
    }
    text += "<title>\nIndex of ";
    AppendHtml(text, shown.c_str());
    text += "</title>\n</head>\n<body>\n<h1>Index of ";
    AppendHtml(text, shown.c_str());
    text += "</h1><hr>\n";
    bool ok = SendText(request, text);

    if (ok)
    {
        text = kTableHead;
        text += "  <tr>\n    <td><a href=\"";
        AppendUrl(text, parent.Str(), true);
        text += "\"><b>Parent</b></a></td>\n    <td></td>\n    <td></td>\n  </tr>\n";
        ok = SendText(request, text);
    }

    if (ok)
    {
        std::string prefix;
        AppendUrl(prefix, base.c_str(), true);
        prefix += '/';
        text.clear();
        for (const StrListNode* node = list->GetHead(); node && ok; node = node->next)
        {
            const DirectoryEntry* entry = static_cast<const DirectoryEntry*>(node->info);
            const char* name = node->text.Str();
            text += "  <tr>\n    <td><a href=\"";
            text += prefix;
            AppendUrl(text, name, false);
            text += "\">";
            if (entry->isDirectory)
            {
                text += "<b>";
                AppendHtml(text, name);
                text += "</b></a></td>\n    <td></td>\n";
            }
            else
            {
                AppendHtml(text, name);
                text += "</a></td>\n    <td align=\"right\">";
                text += std::to_string(entry->size);
                text += "</td>\n";
            }
            text += "    <td>&nbsp;&nbsp;</td>\n    <td>";
            text += FormatListDate(entry->modifiedTime);
            text += "</td>\n  </tr>\n";
            if (text.size() >= kSendBlock)
            {
                ok = SendText(request, text);
                text.clear();
            }
        }
        text += "</table>\n";
        if (ok)
            SendText(request, text);
    }

    FreeDirectoryList(list);
    SendText(request, kPageEnd);
}
