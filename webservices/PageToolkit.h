// The toolkit shared by the molecular pages and the gallery: option builders,
// the names of templates, output and temporary files, the run of one of the
// suite's programs with its console captured in a file, the console text made
// ready for a page, the plain-text error line and the HTML error pages.
// Rules: every form value reaches a program as exactly one argument (never
// through a shell); everything logged goes through the request log; nothing is
// kept between calls, so any number of connection threads may call at once.
#pragma once

#include "CStr.h"

#include <cstdint>

class CHttpRequest;

// ---------------------------------------------------------------- options
//
// The options text is a command line that grows one option at a time: a
// blank, a dash, the letter and, for the value-taking builders, a blank and the
// value quoted so that CommandLine::Split reads it back as exactly one
// argument, whatever it holds (an empty value is an empty argument; the value
// ends at a NUL byte). Letters such as "f" or "l PROT" are the program's own
// and go in as they are.

void AddOption(CStr& options, const CStr& value, const char* letter);

// A number field read whole, as the settings file reads its numbers: an
// optional sign, decimal digits with an optional fraction and exponent, and
// blanks around them; no locale is consulted. True with the number, or with
// 0 for an empty field (one the form did not fill in). False for anything
// else: trailing junk ("1.4x"), a word, a NUL byte, an infinity or NaN, a
// value beyond the float range. A handler refuses a false field with its
// error page before any program starts.
bool ReadNumberField(const CStr& value, float& number);
// The option is appended whatever the value holds; number is the value as a
// float (ReadNumberField), and the result false when it is none.
bool AddFloatOption(CStr& options, const CStr& value, const char* letter, float& number);
// The same with the number cut to an int (12.7 gives 12); false also for a
// number outside the int range.
bool AddIntOption(CStr& options, const CStr& value, const char* letter, int& number);
// Only the letter, and only when the value is "on" in any case (no blanks around it).
void AddFlagOption(CStr& options, const CStr& value, const char* letter);
// As AddOption, unless the value is "none" in any case.
void AddOptionUnlessNone(CStr& options, const CStr& value, const char* letter);

// One argument of a command line, quoted as CommandLine::Split needs it.
CStr QuoteArgument(const char* value);

// The start of a suite program's command line: the program's path as one
// argument (blanks allowed; a path holding a double quote cannot be named and
// gives an empty text), then the input file, "-o" and the output base, each
// quoted. The options follow as the builders made them.
CStr ProgramCommandLine(const char* programPath, const char* inputFile, const char* outputBase);

// ---------------------------------------------------------------- names and files

// The base name, "p" when pocket is set, then ".htm": "out" gives "out.htm" or "outp.htm".
CStr TemplateFileName(const char* baseName, bool pocket);

// A file of the home directory: the home directory, one separator, the name.
CStr HomeFilePath(const char* name);

// A fresh output base name, "zarnrx_" and a random 64-bit number in decimal,
// that no result of the out directory has yet (OutputQuota's ledger, so no
// request walks the directory). Creates the out directory when it is
// missing. False (name empty) when no directory. A run claims its name from
// OutputQuota instead, which also keeps the directory within its bound.
bool MakeOutputName(CStr& name);
// The out directory, a separator and MakeOutputName; empty on failure.
CStr MakeOutputBase();

// The temporary directory with a trailing separator, or "./" when there is none.
CStr GetTempDirectory();
// A new, empty file of the temporary directory whose name starts with "Zr",
// readable and writable by the service alone (0600, whatever the umask); its
// full path, or empty when none could be created. Every such file is kept in
// a list of the process until RemoveTempFile removes it, so that the stop can
// remove those of requests it cut short (RemoveTempFilesLeft).
CStr MakeTempFileName();
// Deletes a file MakeTempFileName made and takes it off the list; an empty
// path does nothing.
void RemoveTempFile(const CStr& path);
// At the stop, once the connection threads have had their time and just
// before the process ends: deletes every file of the list (those of the
// requests still running, which end with the process); the number deleted.
int RemoveTempFilesLeft();

// On an output base path: the file the run produced. Appends ".*"; when a
// file (or directory) named as the base or as the base, a dot and anything
// exists beside it, the string becomes its path and the result is true; else
// the string keeps the ".*". Of several such names it is the first in byte
// order that is a file holding bytes, or the first of all when none holds any.
bool FindOutputFile(CStr& basePath);

// "http://localhost", then ":" and the configured port when it is not 80.
CStr LocalServerUrl();

// The download link of an output file, "out.ebd?file=" and its name (the
// path's last part) percent-encoded, fit for a URL and an HTML attribute.
CStr OutFileLink(const CStr& outputPath);

// ---------------------------------------------------------------- program runs

// Runs the command line (split into an argument vector, no shell) with
// standard input the null device and standard output and error both written
// to the capture file (created or truncated), and waits up to timeoutMs
// milliseconds. However the program ends, whatever it left running in its
// process group is ended with it before this returns. True when the program
// started and ended by itself in time; its exit code is not examined. On
// failure the client has had a whole SendErrorText answer: 504 with the
// time-out's text, 503 when the service stops (the run cut short, or never
// started for it), 500 with "Can't create the error file", "Can't run the
// program" or, for a program ended by a signal (a crash), "The program ended
// abnormally"; the program, with its whole process group, has been ended
// and reaped. A caller that gives
// crashed answers a crash itself, with the console as it stands: then the
// result is true, nothing has been sent and *crashed is set (else cleared).
// programName names the program in the log line only.
bool RunProgram(CHttpRequest* request, const char* programName, const char* commandLine,
                const char* captureFile, int timeoutMs, bool* crashed = nullptr);
// The same run with nothing sent: null when it ended by itself in time, else
// the text RunProgram would have sent (a crash included), for a caller that
// goes on without the result.
const char* RunProgramQuietly(const char* commandLine, const char* captureFile, int timeoutMs);

// ---------------------------------------------------------------- console text

// Converts bytes of 0x80 and above in place: direction 1 from code page 437 to
// Windows-1252, direction 0 back, through the fixed table of 55 pairs; bytes
// the table does not list stay as they are. The first form stops at a NUL.
void ConvertOemAnsi(char* text, int direction);
void ConvertOemAnsi(char* text, int length, int direction);

// The console capture made ready for a page: loaded whole, converted from
// code page 437, CR LF turned into LF and HTML-escaped. False when the file
// cannot be loaded (text unchanged).
bool LoadConsoleText(const char* captureFile, CStr& text);
// The same chain over text already in memory. NUL bytes become blanks, so
// the text can be put into a page as a C string.
void MakeConsoleText(CStr& text);

// ---------------------------------------------------------------- replies

// Status lines of the answers that tell of a failure: 4xx for what the client
// sent, 5xx for what failed on our side. A page that reports a failure never
// goes out under "200 OK".
namespace PageStatus
{
constexpr char BAD_REQUEST[] = "400 Bad Request";
constexpr char NOT_FOUND[] = "404 Not Found";
constexpr char TOO_LARGE[] = "413 Request Entity Too Large";
constexpr char INTERNAL_ERROR[] = "500 Internal Server Error";
constexpr char BAD_GATEWAY[] = "502 Bad Gateway";
constexpr char UNAVAILABLE[] = "503 Service Unavailable";
constexpr char TIMED_OUT[] = "504 Gateway Timeout";
}   // namespace PageStatus

// Sends a whole HTML page: the header (page length, "text/html", now, not
// cacheable) under "200 OK" or the given status line, then the page. False
// when either could not be sent.
bool SendHtmlPage(CHttpRequest* request, const CStr& page, const char* status = nullptr);

// A whole answer under the given status line (one of PageStatus): the body is
// "ERROR: ", the formatted message (at most 255 bytes) and ".\r\n", as plain
// text with its length; logged as "%s ERROR - %s" with the service name.
// False when the header could not be sent (nothing else is sent or logged
// then); else the log write's result.
bool SendErrorText(CHttpRequest* request, const char* serviceName, const char* status, const char* format, ...);

// error.htm (errorp.htm with pocket) of the home directory with "%PROMPT%",
// "%MESSAGE%" and "%BACKURL%" filled ("javascript:history.back();" when
// backUrl is null), under the status line (one of PageStatus); logs "ZARN
// ERROR - %s" with the prompt. A missing template gets the server's 500
// answer instead, so the client never sees an empty reply.
void SendErrorPage(CHttpRequest* request, const char* status, const char* prompt, const char* message,
                   const char* backUrl, bool pocket);
// The same with "admin/error.htm" of the home directory.
void SendAdminErrorPage(CHttpRequest* request, const char* status, const char* prompt, const char* message,
                        const char* backUrl);

// The server's 500 answer for a template that cannot be loaded, for pages
// that have no error page to fall back on (and error pages themselves).
void SendMissingTemplate(CHttpRequest* request, const CStr& path);

// The fixed error pages: no molecule 400, a molecule above the service's
// limit 413 (what the client sent); output or template not found 500, the
// service disabled 503 (our side).
void SendMoleculeTooBig(CHttpRequest* request, bool pocket);
void SendNoMolecule(CHttpRequest* request, bool pocket);
void SendOutputNotFound(CHttpRequest* request, const char* path, bool pocket);
void SendServiceDisabled(CHttpRequest* request, bool pocket);
void SendTemplateNotFound(CHttpRequest* request, const char* path, bool pocket);
// Under 503: the out directory is above its bound and holds only results of
// runs still in progress, so no new run may start now.
void SendOutputDirectoryFull(CHttpRequest* request, bool pocket);
