// Page toolkit, second half: the run of one suite program with its console
// captured in a file, and that console text made ready for a page.
// Rules of a run: 1. an argument vector, never a shell; 2. standard input is
// the null device, output and error go to the capture, no other descriptor
// reaches the program; 3. once the program has ended, whatever ended it
// (itself, a crash, the time-out, the process's stop), its whole process
// group is killed before the program is reaped and before the handler goes
// on: nothing it started writes after the run; 4. console text is converted
// from code page 437 and then HTML-escaped, since a molecule can hold markup;
// 5. a run that fails answers 504 (time-out), 503 (the stop, also for a
// program the stop kept from starting) or 500, never "200 OK"; 6. a program
// ended by a signal (a crash) has failed too, whatever it wrote: its exit
// status, on the other hand, is not read.
#include "PageToolkit.h"

#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "ChildProcess.h"
#include "FilePermissions.h"
#include "FileSystem.h"
#include "ProcessStop.h"

namespace
{

const char CANT_CREATE_CAPTURE[] = "Can't create the error file";
const char CANT_RUN[] = "Can't run the program";
const char TIMED_OUT[] = "The program is using too time. Calculation aborted";
const char STOPPED[] = "The service is stopping. Calculation aborted";
const char CRASHED[] = "The program ended abnormally";

// Code page 437 byte, Windows-1252 byte; searched in this order, ended by zero.
const unsigned char OEM_ANSI_PAIRS[] = {
    0x14, 0xB6, 0x15, 0xA7, 0x80, 0xC7, 0x81, 0xFC, 0x82, 0xE9, 0x83, 0xE2, 0x84, 0xE4, 0x85, 0xE0,
    0x86, 0xE5, 0x87, 0xE7, 0x88, 0xEA, 0x89, 0xEB, 0x8A, 0xE8, 0x8B, 0xEF, 0x8C, 0xEE, 0x8D, 0xEC,
    0x8E, 0xC4, 0x8F, 0xC5, 0x90, 0xC9, 0x91, 0xE6, 0x92, 0xC6, 0x93, 0xF4, 0x94, 0xF6, 0x95, 0xF2,
    0x96, 0xFB, 0x97, 0xF9, 0x98, 0xFF, 0x99, 0xD6, 0x9A, 0xDC, 0x9B, 0xA2, 0x9C, 0xA3, 0x9D, 0xA5,
    0xA0, 0xE1, 0xA1, 0xED, 0xA2, 0xF3, 0xA3, 0xFA, 0xA4, 0xF1, 0xA5, 0xD1, 0xA6, 0xAA, 0xA7, 0xBA,
    0xA8, 0xBF, 0xAA, 0xAC, 0xAB, 0xBD, 0xAC, 0xBC, 0xAD, 0xA1, 0xAE, 0xAB, 0xAF, 0xBB, 0xE1, 0xDF,
    0xE6, 0xB5, 0xF1, 0xB1, 0xF6, 0xF7, 0xF8, 0xB0, 0xFA, 0xB7, 0xFD, 0xB2, 0xFF, 0xA0, 0x00};

unsigned char ConvertByte(unsigned char c, int direction)
{
    const int from = direction == 1 ? 0 : 1;
    for (const unsigned char* pair = OEM_ANSI_PAIRS; pair[0]; pair += 2)
    {
        if (pair[from] == c)
            return pair[1 - from];
    }
    return c;
}

}   // namespace

const char* RunProgramQuietly(const char* commandLine, const char* captureFile, int timeoutMs)
{
    // Created (or emptied) first, so that a capture we cannot write is told
    // apart from a program we cannot start.
    if (!captureFile || !*captureFile)
        return CANT_CREATE_CAPTURE;
    // A capture that is not there yet is made private, as every temporary file.
    FileSystem::CreateNewFile(captureFile, FilePermissions::OWNER_READ_WRITE);
    if (!CStr().SaveFile(captureFile))
        return CANT_CREATE_CAPTURE;

    ChildProcess child;
    ChildProcess::Options options;
    options.commandLine = commandLine;
    options.input = ChildProcess::Stream::Null();
    options.output = ChildProcess::Stream::File(captureFile, ChildProcess::FileMode::Write);
    options.error = ChildProcess::Stream::SameAsOutput();
    ChildProcess::StartResult started = child.Start(options);
    // A post that came in while the service stops finds no program started.
    if (started != ChildProcess::StartResult::Started && ProcessStop::IsRequested())
        return STOPPED;
    if (started == ChildProcess::StartResult::BadStream)
        return CANT_CREATE_CAPTURE;
    if (started != ChildProcess::StartResult::Started)
        return CANT_RUN;

    // Left unreaped at its end, so that its group's id is still its own.
    switch (child.WaitForExit(timeoutMs))
    {
    case ChildProcess::WaitResult::Exited:
        // What the program left running in its group goes before its output
        // is judged, so nothing writes beside the result after our answer.
        child.Kill();
        // Killed by the stop, or done just before it: nothing to build a page on.
        if (ProcessStop::IsRequested())
            return STOPPED;
        return child.EndSignal() != 0 ? CRASHED : nullptr;
    case ChildProcess::WaitResult::TimedOut:
        // Ended (with everything it started in its group) before we answer.
        child.Kill();
        return TIMED_OUT;
    case ChildProcess::WaitResult::NotStarted:
        break;
    }
    child.Kill();
    return CANT_RUN;
}

bool RunProgram(CHttpRequest* request, const char* programName, const char* commandLine,
                const char* captureFile, int timeoutMs, bool* crashed)
{
    const char* failure = RunProgramQuietly(commandLine, captureFile, timeoutMs);
    if (crashed)
        *crashed = failure == CRASHED;
    if (!failure)
        return true;
    if (crashed && *crashed)
    {
        // Told in the log as any failed run; the caller's page tells the client.
        request->m_pServer->LogRequest(request->m_nClientAddress, "%s ERROR - %s", programName, CRASHED);
        return true;
    }
    const char* status = failure == TIMED_OUT   ? PageStatus::TIMED_OUT
                         : failure == STOPPED ? PageStatus::UNAVAILABLE
                                              : PageStatus::INTERNAL_ERROR;
    SendErrorText(request, programName, status, "%s", failure);
    return false;
}

void ConvertOemAnsi(char* text, int direction)
{
    if (!text)
        return;
    for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; p++)
    {
        if (*p >= 0x80)
            *p = ConvertByte(*p, direction);
    }
}

void ConvertOemAnsi(char* text, int length, int direction)
{
    if (!text)
        return;
    unsigned char* p = reinterpret_cast<unsigned char*>(text);
    for (int i = 0; i < length; i++)
    {
        if (p[i] >= 0x80)
            p[i] = ConvertByte(p[i], direction);
    }
}

void MakeConsoleText(CStr& text)
{
    ConvertOemAnsi(text.GetBuffer(), text.GetLength(), 1);
    text.ReplaceChar('\0', ' ');
    text.CrLfToLf();
    text.HtmlEscape();
}

bool LoadConsoleText(const char* captureFile, CStr& text)
{
    CStr loaded;
    if (!loaded.LoadFile(captureFile))
        return false;
    MakeConsoleText(loaded);
    text = std::move(loaded);
    return true;
}
