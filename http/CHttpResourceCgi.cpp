// Running a filemap's interpreter or an executable virtual file for one request
// in the manner of the Common Gateway Interface (RFC 3875): the environment,
// the body on standard input, the output relayed as the response.
//
// Safety rules kept here:
//  1. The script path is built from the request's decoded, normalised path and
//     must lie under the home directory; anything else is refused with 403.
//  2. The program gets an argument vector, never a shell: the argument template
//     is split into arguments first, and the script path replaces the one "%s"
//     as one whole argument, whatever characters it holds.
//  3. Nothing of the service's environment reaches the program beyond the few
//     variables named below; request values go in as they came, one variable each.
//  4. The program's standard error goes to the log, never into the response.
//  5. The time-out bounds the whole exchange: the body, the output and whatever
//     the program left running in its process group.
//  6. The answer opens with the program's header block, collected whole (at
//     most CGI_HEAD_MAX bytes) and checked line by line before a byte goes
//     out (RFC 3875 section 6.2); output without one gets the server's 500
//     answer and none of its bytes.
//  7. The connection ends with the answer, and the answer says so
//     ("Connection: close"); a Connection line of the program's is dropped.
//  8. What follows the header block is held at most CGI_HOLD_MAX bytes and
//     CGI_HOLD_MS: output that ends within both goes out with its length, the
//     rest is relayed as it comes and ends with the close.
//  9. A cut answer never passes for a whole one: output cut short by the
//     time-out or a failure while its body is held gets the server's 500
//     answer instead; a run the service's stop cut, or whose start it
//     refused, gets the server's 503 (the service is stopping) while no byte
//     has gone out, never blamed on the program. Once the head has gone out,
//     the socket is aborted, so that the close resets the connection, and
//     the log names the cut. The stop cut a run only when its output had not
//     all come by then: the program's side of it still open, whatever copies
//     the service held a moment longer (CProcess::STATE_STOPPED, never the
//     stop's flag alone).
// 10. The answer is whole when the program closes its output, whether or
//     not it runs on: it goes out then, and the program and its process
//     group are ended after CGI_END_GRACE_MS, not waited for.
#include "CHttpResource.h"

#include "Ascii.h"
#include "CConfig.h"
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "CProcess.h"
#include "CSocket.h"
#include "CStrList.h"
#include "Clock.h"
#include "CommandLine.h"
#include "ErrorCodes.h"
#include "FileSystem.h"
#include "FormFieldList.h"
#include "JoinPath.h"
#include "PathUnder.h"
#include "SystemInfo.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const int CGI_BLOCK = 4096;
// The program's header block is collected whole before anything is sent; a
// longer one is the program's fault.
const size_t CGI_HEAD_MAX = 16 * 1024;
// Output that ends this soon after its header block goes out with a
// Content-Length, so that the client knows the answer whole without waiting
// for the close (and never mistakes a cut one for a whole one).
const size_t CGI_HOLD_MAX = 64 * 1024;
const int64_t CGI_HOLD_MS = 100;
// A program whose output has ended has given its answer; it gets this long to
// end by itself before it and its process group are ended. The connection
// closes only after, and an answer without a length ends with the close.
const int64_t CGI_END_GRACE_MS = 100;

// Variables of the service's own environment handed on when they are set.
const char* const PASSED_ON_FIRST[] = {"COMSPEC"};
const char* const PASSED_ON_PATH[] = {"PATH"};
const char* const PASSED_ON_LAST[] = {"SystemDrive", "SystemRoot", "TEMP", "TMP"};

void AddVariable(CStrList& env, const char* name, const char* value)
{
    std::string text(name);
    text += '=';
    if (value)
        text += value;
    env.Add(text.c_str());
}

void AddVariable(CStrList& env, const char* name, const CStr& value)
{
    AddVariable(env, name, value.Str());
}

void AddNumber(CStrList& env, const char* name, long long value)
{
    AddVariable(env, name, std::to_string(value).c_str());
}

template <size_t N>
void PassOn(CStrList& env, const char* const (&names)[N])
{
    for (const char* name : names)
    {
        std::string value;
        if (SystemInfo::ReadEnvironment(name, value))
            AddVariable(env, name, value.c_str());
    }
}

// The script's file: the home directory joined with the request's normalised
// path. False when the path leaves the home directory, has no normal form or
// there is no home directory (the home directory itself is no script, but a
// missing one rather than a forbidden one).
bool BuildScriptPath(const CStr& home, const CStr& normalPath, CStr& scriptPath)
{
    if (home.IsEmpty() || normalPath.IsEmpty())
        return false;
    CStr url(normalPath);
    url.ReplaceChar('/', FileSystem::Separator);
    CStr path = JoinPath(home, url.Str());
    if (!IsPathUnder(home.Str(), path.Str()))
        return false;
    scriptPath = path;
    return true;
}

// A script reached through a symbolic link runs only when the link's target
// lies under the home directory too (stored in full form: not resolved again).
bool ResolvesUnder(const CStr& home, const CStr& scriptPath)
{
    std::string fullScript;
    return ResolveUnderRoot(home, true, scriptPath, fullScript);
}

// The program's arguments: the program itself, then for a filemap the template
// split as a command line, the one "%s" in it replaced by the script path and
// "%%" by '%'. False when the template holds no "%s", more than one, or
// another conversion.
bool BuildArguments(const CHttpResource& resource, const CStr& scriptPath, std::vector<std::string>& args)
{
    args.clear();
    args.push_back(resource.m_LocalPath.Str());
    if (resource.m_nType == CHttpResource::VFILE)
        return true;

    int conversions = 0;
    // The first argument of a split keeps its backslashes; a placeholder in front
    // makes every template argument follow the rules of the later ones.
    std::vector<std::string> parts = CommandLine::Split((std::string("x ") + resource.m_Arguments.Str()).c_str());
    for (size_t i = 1; i < parts.size(); i++)
    {
        const std::string& part = parts[i];
        std::string arg;
        for (size_t k = 0; k < part.size(); k++)
        {
            if (part[k] != '%')
            {
                arg += part[k];
                continue;
            }
            char next = k + 1 < part.size() ? part[k + 1] : '\0';
            if (next == '%')
                arg += '%';
            else if (next == 's')
            {
                arg += scriptPath.Str();
                conversions++;
            }
            else
                return false;
            k++;
        }
        args.push_back(arg);
    }
    return conversions == 1;
}

// Builds the program's environment in the fixed order of CGI/1.1 variables,
// then the configured ones.
void BuildEnvironment(const CHttpRequest& request, const CStr& scriptPath, CStrList& env)
{
    const CHttpServer& server = *request.m_pServer;
    const bool post = request.m_nMethod == CHttpRequest::METHOD_POST;
    CStr serverName = g_Config ? g_Config->m_strServerName : server.m_HostName;
    long long port = g_Config ? g_Config->m_nPort : server.m_nPort;
    CStr client = CLogFile::IpToString(request.m_nClientAddress);

    PassOn(env, PASSED_ON_FIRST);
    if (post)
    {
        AddNumber(env, "CONTENT_LENGTH", request.m_nContentLength);
        AddVariable(env, "CONTENT_TYPE", request.m_ContentTypeHeader);
    }
    AddVariable(env, "QUERY_STRING", request.m_Query);
    AddVariable(env, "DOCUMENT_ROOT", server.m_HomeDirectory);
    AddVariable(env, "GATEWAY_INTERFACE", "CGI/1.1");
    AddVariable(env, "HTTP_ACCEPT", request.m_Accept);
    AddVariable(env, "HTTP_ACCEPT_LANGUAGE", request.m_AcceptLanguage);
    AddVariable(env, "HTTP_ACCEPT_ENCODING", "");
    AddVariable(env, "HTTP_CONNECTION", request.m_Connection);
    AddVariable(env, "HTTP_COOKIE", request.m_Cookie);
    AddVariable(env, "HTTP_HOST", request.m_Host);
    AddVariable(env, "HTTP_REFERER", request.m_Referer);
    AddVariable(env, "HTTPS", "");
    AddVariable(env, "HTTP_UA_CPU", "x64");
    AddVariable(env, "HTTP_USER_AGENT", request.m_UserAgent);
    PassOn(env, PASSED_ON_PATH);
    AddVariable(env, "PATH_INFO", "");
    AddVariable(env, "PATH_TRANSLATED", "");
    AddVariable(env, "REMOTE_ADDR", client);
    AddVariable(env, "REMOTE_HOST", client);
    AddNumber(env, "REMOTE_PORT", request.m_nClientPort);
    AddVariable(env, "REQUEST_METHOD", CHttpServer::GetMethodName(request.m_nMethod));
    AddVariable(env, "REQUEST_URI", request.m_Path);
    AddVariable(env, "SCRIPT_FILENAME", scriptPath);
    AddVariable(env, "SCRIPT_NAME", request.m_Path);
    AddVariable(env, "SERVER_ADDR", CLogFile::IpToString(request.m_nServerAddress));
    AddVariable(env, "SERVER_NAME", serverName);
    AddNumber(env, "SERVER_PORT", port);
    AddVariable(env, "SERVER_PROTOCOL", "HTTP/1.1");
    std::string signature = std::string("<ADDRESS>ZarnRX/2.0.1 Server at ") + serverName.Str() +
                            " Port " + std::to_string(port) + "</ADDRESS>";
    AddVariable(env, "SERVER_SIGNATURE", signature.c_str());
    AddVariable(env, "SERVER_SOFTWARE", "ZarnRX/2.0.1 (Windows x64)");
    PassOn(env, PASSED_ON_LAST);
    AddVariable(env, "WINDIR", g_Config ? g_Config->m_strWinDir : CStr());
    if (g_Config && g_Config->m_pEnvironList)
    {
        for (const EnvironList::Node* node = g_Config->m_pEnvironList->GetHead(); node; node = node->next)
            AddVariable(env, node->item->m_strName.Str(), node->item->m_strValue);
    }
}

// Lines of the program's standard error, each one log line with the resource.
struct ErrorLog
{
    CHttpServer* m_pServer;
    uint32_t m_nClient;
    const char* m_pName;

    static void Write(void* user, const char* line, int length)
    {
        // Both parts are cut to what one log line holds.
        const ErrorLog* log = static_cast<const ErrorLog*>(user);
        int nameLength = static_cast<int>(std::min<size_t>(strlen(log->m_pName), 200));
        int room = CHttpServer::LOG_MESSAGE_MAX - nameLength - static_cast<int>(strlen("CGI  stderr: "));
        log->m_pServer->LogRequest(log->m_nClient, "CGI %.*s stderr: %.*s", nameLength, log->m_pName,
                                   std::min(length, room), line);
    }
};

// Relays the program's output as the answer. The output must open with a
// header block (RFC 3875 section 6.2): one or more lines of a name, a colon
// and a value, ended by a blank line, each line ended by LF or CR LF. The
// block is collected whole and checked; then the status line, the server's
// lines and the program's lines go out, each ended by CR LF, with a
// "Status:" line, wherever it stands, giving the status line instead of
// going out itself, and a "Connection:" line dropped (the connection is the
// server's: it closes after the answer). A body that ends while it is held
// (see CGI_HOLD_MAX) gets the server's Content-Length in place of any of the
// program's; a longer or slower one follows unchanged as it comes. Output
// without a header block gets the server's own 500 answer, and the rest of
// it is drained unsent. Output cut short is never sent as a whole answer;
// one the stop cut before anything went out gets the server's 503.
class CgiRelay
{
public:
    // How the output ended.
    enum class Ending
    {
        Whole,     // the program closed it
        TimeOut,   // cut by the time-out
        Stop,      // cut by the service's stop, or never started for it
        Failure,   // cut by a failure of the run
    };

    CgiRelay(CHttpServer& server, CHttpRequest* request, const char* commandLine)
        : m_Server(server), m_pRequest(request), m_pCommandLine(commandLine)
    {
    }

    // The next piece of the output.
    void Take(const char* data, int length)
    {
        if (m_State == State::Body)
        {
            Send(data, length);
            m_nBodySent += static_cast<uint64_t>(std::max(length, 0));
            return;
        }
        if (m_State == State::Refused || length <= 0)
            return;
        if (m_State == State::Holding)
        {
            m_Held.append(data, static_cast<size_t>(length));
            if (m_Held.size() > CGI_HOLD_MAX)
                SendHead(false);
            return;
        }
        m_Head.append(data, static_cast<size_t>(length));
        size_t end = 0;
        if (FindHeadEnd(end))
            TakeHead(end);
        else if (m_Head.size() > CGI_HEAD_MAX)
            Refuse("CGI Invalid header block");
    }

    // While the body is held: how long more output may take to end it.
    bool Holding() const { return m_State == State::Holding; }
    int64_t HoldLeftMs() const { return std::max<int64_t>(m_HoldUntil - static_cast<int64_t>(Clock::TickMs()), 0); }

    // The held body goes out without a length, and the rest as it comes.
    void Release()
    {
        if (m_State == State::Holding)
            SendHead(false);
    }

    // The output has ended. A head still waiting for its blank line is no
    // head; a held body goes out with its length only when whole; a body
    // going out without one is cut with a reset.
    void Finish(Ending ending)
    {
        switch (m_State)
        {
        case State::Head:
            if (ending == Ending::Stop)
                AnswerStopped();
            else
                Refuse(ending == Ending::Failure ? "CGI Failed"
                       : m_Head.empty()          ? "CGI No output"
                                                 : "CGI Invalid header block");
            break;
        case State::Holding:
            if (ending == Ending::Whole)
                SendHead(true);
            else if (ending == Ending::Stop)
                AnswerStopped();
            else
                Refuse((std::string("CGI Output cut by ") + CutBy(ending)).c_str());
            break;
        case State::Body:
            if (ending != Ending::Whole)
                Reset(ending);
            break;
        case State::Refused:
            break;
        }
    }

private:
    enum class State
    {
        Head,      // collecting the header block
        Holding,   // the block is checked; the body is held for its length
        Body,      // the head has gone out; the rest is relayed as it comes
        Refused,   // the 500 answer has gone out; the rest is drained
    };

    // The end of the blank line that ends the header block, searched from the
    // first line not yet known to be complete.
    bool FindHeadEnd(size_t& end)
    {
        for (;;)
        {
            const size_t lf = m_Head.find('\n', m_LineStart);
            if (lf == std::string::npos)
                return false;
            const bool blank = lf == m_LineStart || (lf == m_LineStart + 1 && m_Head[m_LineStart] == '\r');
            if (blank)
            {
                m_HeadLength = m_LineStart;
                end = lf + 1;
                return end <= CGI_HEAD_MAX;
            }
            m_LineStart = lf + 1;
        }
    }

    // Checks the header lines before end and keeps them; what came after them
    // is the start of the held body.
    void TakeHead(size_t end)
    {
        bool hasStatus = false;
        size_t start = 0;
        bool valid = m_HeadLength > 0;
        while (valid && start < m_HeadLength)
        {
            valid = false;   // until the line has passed its checks
            size_t lf = m_Head.find('\n', start);
            size_t stop = lf > start && m_Head[lf - 1] == '\r' ? lf - 1 : lf;
            const std::string line = m_Head.substr(start, stop - start);
            start = lf + 1;
            const size_t colon = line.find(':');
            if (colon == std::string::npos || colon == 0)
                break;
            const auto nameEnd = line.begin() + static_cast<std::ptrdiff_t>(colon);
            valid = std::all_of(line.begin(), nameEnd, Ascii::IsTokenChar) &&
                    std::none_of(nameEnd, line.end(), [](char c) { return Ascii::IsControl(c) && c != '\t'; });
            if (!valid)
                break;
            if (IsNamed(line, colon, "status"))
            {
                valid = !hasStatus && ValidStatus(Trimmed(line.substr(7)), m_Status);
                hasStatus = true;
                continue;
            }
            if (IsNamed(line, colon, "connection"))
                continue;
            m_Lines.push_back(line);
        }
        if (!valid)
        {
            Refuse("CGI Invalid header block");
            return;
        }
        m_Held.assign(m_Head, end, std::string::npos);
        m_Head.clear();
        m_Head.shrink_to_fit();
        m_State = State::Holding;
        m_HoldUntil = static_cast<int64_t>(Clock::TickMs()) + CGI_HOLD_MS;
        if (m_Held.size() > CGI_HOLD_MAX)
            SendHead(false);
    }

    // Sends the answer's head with the held body; withLength gives the
    // body's length (never for a status that has no body).
    void SendHead(bool withLength)
    {
        const bool bodiless = m_Status[0] == '1' || m_Status.compare(0, 3, "204") == 0 ||
                              m_Status.compare(0, 3, "304") == 0;
        withLength = withLength && !bodiless;
        // The program's own length goes where the server gives the length.
        std::vector<std::string> lines;
        for (const std::string& line : m_Lines)
        {
            if (!withLength || !IsNamed(line, line.find(':'), "content-length"))
                lines.push_back(line);
        }
        AnswerHead answer(m_Status.c_str());
        answer.contentLength = withLength ? static_cast<long long>(m_Held.size()) : -1;
        answer.lines = &lines;
        std::string head;
        if (!m_Server.FormatAnswerHead(answer, head))
        {
            // The lines were checked as they came: only a program's status
            // or line the writer refuses ends here.
            Refuse("CGI Invalid header block");
            return;
        }
        head += m_Held;
        m_nBodySent = m_Held.size();
        m_Held.clear();
        m_Held.shrink_to_fit();
        m_Lines.clear();
        m_State = State::Body;
        Send(head.data(), static_cast<int>(head.size()));
    }

    // The client has the head and part of the body, framed by the close: only
    // a reset tells it that the answer is not whole.
    void Reset(Ending ending)
    {
        if (m_pRequest->m_pSocket)
            m_pRequest->m_pSocket->Abort();
        m_Server.LogRequest(m_pRequest->m_nClientAddress,
                            "CGI Answer cut by %s after %llu body bytes, connection reset: %s", CutBy(ending),
                            static_cast<unsigned long long>(m_nBodySent), m_pCommandLine);
    }

    static const char* CutBy(Ending ending)
    {
        switch (ending)
        {
        case Ending::TimeOut:
            return "the time-out";
        case Ending::Stop:
            return "the stop";
        case Ending::Failure:
        case Ending::Whole:
            break;
        }
        return "a failure";
    }

    void Refuse(const char* reason)
    {
        m_State = State::Refused;
        m_Head.clear();
        m_Head.shrink_to_fit();
        m_Server.SendStatus(m_pRequest, &m_Server.m_Status[HTTP_STATUS_500], reason, StatusFlags::None);
    }

    // Nothing has gone out, and the stop ended the run: the client learns
    // that the service stops, not that the program failed, and gets none of
    // its bytes.
    void AnswerStopped()
    {
        m_State = State::Refused;
        m_Head.clear();
        m_Head.shrink_to_fit();
        m_Held.clear();
        m_Held.shrink_to_fit();
        m_Lines.clear();
        const std::string reason = std::string("CGI Ended by the stop: ") + m_pCommandLine;
        m_Server.SendStopping(m_pRequest, reason.c_str());
    }

    void Send(const char* data, int length)
    {
        // A browser that has gone does not stop the draining of the output.
        CSocket* socket = m_pRequest->m_pSocket;
        if (length > 0 && socket && !m_bGone && socket->Send(data, length) != length)
            m_bGone = true;
    }

    // Whether the header line's name, which ends at colon, is name (lower case).
    static bool IsNamed(const std::string& line, size_t colon, const char* name)
    {
        return colon == strlen(name) && Ascii::EqualNoCase(line.c_str(), name, colon);
    }

    static std::string Trimmed(const std::string& text)
    {
        size_t first = 0;
        size_t last = text.size();
        while (first < last && Ascii::IsBlank(text[first]))
            first++;
        while (last > first && Ascii::IsBlank(text[last - 1]))
            last--;
        return text.substr(first, last - first);
    }

    // A status text must begin with a three-digit code, alone or followed by
    // a blank and the reason.
    static bool ValidStatus(const std::string& text, std::string& status)
    {
        if (text.size() < 3 || !Ascii::IsDigit(text[0]) || !Ascii::IsDigit(text[1]) || !Ascii::IsDigit(text[2]) ||
            (text.size() > 3 && text[3] != ' '))
            return false;
        status = text.size() == 3 ? text + " " : text;
        return true;
    }

    CHttpServer& m_Server;
    CHttpRequest* m_pRequest;
    const char* m_pCommandLine;
    State m_State = State::Head;
    std::string m_Head;        // the output while the header block is collected
    size_t m_LineStart = 0;    // the first line of m_Head not yet seen whole
    size_t m_HeadLength = 0;   // the header lines, without the blank line
    std::string m_Status = "200 OK";
    std::vector<std::string> m_Lines;   // the program's header lines that go out
    std::string m_Held;        // the body while it is held
    int64_t m_HoldUntil = 0;   // on the steady clock, in milliseconds
    uint64_t m_nBodySent = 0;  // body bytes handed to the client so far
    bool m_bGone = false;
};

}   // namespace

bool CHttpResource::RunCgi(CHttpRequest* request)
{
    if (!request || !request->m_pServer)
        return false;
    CHttpServer& server = *request->m_pServer;
    const uint32_t client = request->m_nClientAddress;

    // A filemap runs a script under the home directory; an executable
    // virtual file is its own script, wherever its registration put it.
    CStr scriptPath;
    if (m_nType == VFILE)
    {
        scriptPath = m_LocalPath;
        if (!scriptPath.IsFile())
        {
            server.SendStatus(request, &server.m_Status[HTTP_STATUS_404], nullptr, StatusFlags::None);
            return true;
        }
    }
    else
    {
        if (!BuildScriptPath(server.m_HomeDirectory, request->m_NormalPath, scriptPath))
        {
            server.SendStatus(request, &server.m_Status[HTTP_STATUS_403], nullptr, StatusFlags::None);
            return true;
        }
        if (!scriptPath.IsFile())
        {
            server.SendStatus(request, &server.m_Status[HTTP_STATUS_404], nullptr, StatusFlags::None);
            return true;
        }
        if (!ResolvesUnder(server.m_HomeDirectory, scriptPath))
        {
            server.SendStatus(request, &server.m_Status[HTTP_STATUS_403], nullptr, StatusFlags::None);
            return true;
        }
    }

    std::vector<std::string> args;
    if (!BuildArguments(*this, scriptPath, args))
    {
        server.SendStatus(request, &server.m_Status[HTTP_STATUS_500], "CGI argument template needs exactly one %s",
                          StatusFlags::None);
        return false;
    }
    std::string commandLine;
    for (const std::string& arg : args)
    {
        if (!commandLine.empty())
            commandLine += ' ';
        commandLine += CommandLine::Quote(arg);
    }

    CStrList env;
    BuildEnvironment(*request, scriptPath, env);
    CStr directory(scriptPath);
    directory.StripFileName();

    server.LogRequest(client, "CGI Start %s", commandLine.c_str());

    const bool post = request->m_nMethod == CHttpRequest::METHOD_POST;
    CgiRelay relay(server, request, commandLine.c_str());
    ErrorLog errorLog{&server, client, m_Name.Str()};
    // Outside the try: a start that throws leaves in it whether the stop refused it.
    CProcess process;
    try
    {
        process.SetTimeout(g_Config ? g_Config->m_nCgiTimeout : 10);
        process.SetErrorSink(&ErrorLog::Write, &errorLog);
        // Ended with the object, once the answer has gone out.
        process.SetCloseGraceMs(CGI_END_GRACE_MS);
        process.SetStartHook(server.m_CgiStartHook);
        int flags = CProcess::PROCESS_BINARY | CProcess::PROCESS_CAPTURE | CProcess::PROCESS_NO_WINDOW |
                    CProcess::PROCESS_ERROR_PIPE;
        flags |= post ? CProcess::PROCESS_FEED : CProcess::PROCESS_NULL_INPUT;
        process.Start(commandLine.c_str(), directory.Str(), &env, flags);

        // The body goes in while the output comes out, so a program that
        // writes before it reads cannot stall either side; its input ends
        // with the body.
        if (post)
        {
            const FormFieldList* form = request->m_pFormFields;
            if (form && form->m_RawData.GetLength() > 0)
                process.Feed(form->m_RawData.Str(), form->m_RawData.GetLength());
            else
                process.Feed(nullptr, 0);
        }

        char block[CGI_BLOCK];
        for (;;)
        {
            if (server.m_CgiReadHook)
                server.m_CgiReadHook();
            int n = relay.Holding() ? process.ReadWithin(block, sizeof block, relay.HoldLeftMs())
                                    : process.Read(block, sizeof block);
            if (n == CProcess::READ_NOTHING_YET)
            {
                relay.Release();
                continue;
            }
            if (n <= 0)
                break;
            relay.Take(block, n);
        }

        // Output that had all come before the stop is whole, stop or no stop:
        // the ending is the stop's judgement of the output, not its flag.
        const int state = process.GetState();
        const bool stopped = (state & CProcess::STATE_STOPPED) != 0;
        const bool timedOut = (state & CProcess::STATE_TIMED_OUT) != 0;
        if (timedOut && !stopped)
            server.LogRequest(client, "CGI Time-out %s", commandLine.c_str());
        relay.Finish(stopped    ? CgiRelay::Ending::Stop
                     : timedOut ? CgiRelay::Ending::TimeOut
                                : CgiRelay::Ending::Whole);
        return !timedOut;
    }
    catch (CERRTYPE)
    {
        relay.Finish((process.GetState() & CProcess::STATE_STOPPED) ? CgiRelay::Ending::Stop
                                                                    : CgiRelay::Ending::Failure);
        return false;
    }
}
