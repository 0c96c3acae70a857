// Page toolkit, replies: whole HTML pages, the plain "ERROR: ..." answer and
// the error pages filled from their templates. Every reply starts with a
// status line and header: a reply without one is refused by today's browsers,
// and a page that tells of a failure is a 4xx (what the client sent) or a 5xx
// (what failed on our side), never "200 OK".
#include "PageToolkit.h"

#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CSocket.h"
#include "FileSystem.h"

#include <cstdarg>

namespace
{

// Bounds the formatted message alone: "ERROR: " adds 7 bytes and the closing ".\r\n" 3 more, so a
// full-length body is 265 bytes.
const int ERROR_TEXT_MAX = 255;
const char DEFAULT_BACK_URL[] = "javascript:history.back();";

// Common end of SendErrorPage and SendAdminErrorPage, which differ only in the template path they
// pass. A null prompt or message empties its placeholder, so the raw marker doesn't reach the
// reader.
void SendFilledErrorPage(CHttpRequest* request, const CStr& path, const char* status, const char* prompt,
                         const char* message, const char* backUrl)
{
    CStr page;
    if (!page.LoadFile(path.Str()))
    {
        // This answer needs no template, so a missing error page can't lead back here. The early
        // return also skips the "ZARN ERROR" log line below.
        SendMissingTemplate(request, path);
        return;
    }
    page.Replace("%PROMPT%", prompt ? prompt : "");
    page.Replace("%MESSAGE%", message ? message : "");
    page.Replace("%BACKURL%", backUrl ? backUrl : DEFAULT_BACK_URL);
    // An error page is never a success, whatever the caller gave.
    SendHtmlPage(request, page, status ? status : PageStatus::INTERNAL_ERROR);
    // Written whether or not the page could be sent, since SendHtmlPage's result is dropped. Only
    // the prompt is logged; the message appears on the page alone.
    request->m_pServer->LogRequest(request->m_nClientAddress, "ZARN ERROR - %s", prompt ? prompt : "");
}

}   // namespace

void SendMissingTemplate(CHttpRequest* request, const CStr& path)
{
    CHttpServer* server = request->m_pServer;
    CStr reason("Template missing: ");
    // Only the last part of the path goes in, which keeps the directory out of the reason text.
    reason.Append(path.GetFileName().Str());
    server->SendStatus(request, &server->m_Status[HTTP_STATUS_500], reason.Str(), StatusFlags::None);
}

bool SendHtmlPage(CHttpRequest* request, const CStr& page, const char* status)
{
    CHttpServer* server = request->m_pServer;
    // A null status takes the ordinary success header. Both branches announce page.GetLength(),
    // the same count SendData is given, so header and body agree.
    bool sent = status ? server->SendStatusHeader(request, status, page.GetLength(), "text/html")
                       : server->SendHeader(request, page.GetLength(), "text/html", nullptr, 0, HeaderFlags::None);
    return sent && server->SendData(request, page.GetText(), page.GetLength());
}

// The format is read printf-style, so text that isn't a literal should be passed through "%s", as
// RunProgram does; a percent sign in it would otherwise be taken as a conversion.
bool SendErrorText(CHttpRequest* request, const char* serviceName, const char* status, const char* format, ...)
{
    CStr message;
    va_list args;
    va_start(args, format);
    message.FormatV(format, args);
    va_end(args);
    // Cut before the line is built, so the closing ".\r\n" survives: a 300-byte message keeps its
    // first 255 bytes, and the log gets the same shortened text.
    if (message.GetLength() > ERROR_TEXT_MAX)
        message.SetLength(ERROR_TEXT_MAX);

    CStr line("ERROR: ");
    line.Append(message.Str());
    line.Append(".\r\n");
    if (!request->m_pServer->SendStatusHeader(request, status ? status : PageStatus::INTERNAL_ERROR,
                                              line.GetLength(), "text/plain"))
        return false;
    // The result is ignored: once the header is out, the failure is logged even if the body didn't
    // get through.
    request->m_pServer->SendData(request, line.GetText(), line.GetLength());
    return request->m_pServer->LogRequest(request->m_nClientAddress, "%s ERROR - %s",
                                          serviceName ? serviceName : "", message.Str());
}

void SendErrorPage(CHttpRequest* request, const char* status, const char* prompt, const char* message,
                   const char* backUrl, bool pocket)
{
    // With pocket set, the name built here is "errorp.htm", otherwise "error.htm".
    SendFilledErrorPage(request, HomeFilePath(TemplateFileName("error", pocket).Str()), status, prompt, message,
                        backUrl);
}

void SendAdminErrorPage(CHttpRequest* request, const char* status, const char* prompt, const char* message,
                        const char* backUrl)
{
    CStr name("admin");
    // HomeFilePath only joins the home directory to the name, so the separator inside
    // "admin/error.htm" is added here.
    name.AppendChar(FileSystem::Separator);
    name.Append("error.htm");
    SendFilledErrorPage(request, HomeFilePath(name.Str()), status, prompt, message, backUrl);
}

void SendMoleculeTooBig(CHttpRequest* request, bool pocket)
{
    SendErrorPage(request, PageStatus::TOO_LARGE, "Molecule too big",
                  "The server is unable to process the data because the molecule is too big", nullptr, pocket);
}

void SendNoMolecule(CHttpRequest* request, bool pocket)
{
    // The ampersand is written as an entity because the message lands in the template's HTML.
    SendErrorPage(request, PageStatus::BAD_REQUEST, "No molecule",
                  "Please select the molecule file or copy &amp; paste it in the submission form", nullptr, pocket);
}

void SendOutputNotFound(CHttpRequest* request, const char* path, bool pocket)
{
    SendErrorPage(request, PageStatus::INTERNAL_ERROR, "Output file not found", path, nullptr, pocket);
}

void SendServiceDisabled(CHttpRequest* request, bool pocket)
{
    SendErrorPage(request, PageStatus::UNAVAILABLE, "Service not available", "This service is temporally disabled",
                  nullptr, pocket);
}

// Reports a service's own template through the error template. If that one is missing too,
// SendFilledErrorPage falls back to SendMissingTemplate.
void SendTemplateNotFound(CHttpRequest* request, const char* path, bool pocket)
{
    SendErrorPage(request, PageStatus::INTERNAL_ERROR, "Html output template not found", path, nullptr, pocket);
}

void SendOutputDirectoryFull(CHttpRequest* request, bool pocket)
{
    // Same 503 as SendServiceDisabled; the prompt tells the two apart in the log.
    SendErrorPage(request, PageStatus::UNAVAILABLE, "Server busy",
                  "The folder of results is full of calculations still running. Please try again in a few minutes",
                  nullptr, pocket);
}
