// The steps around one run of a suite program for one request. The
// temporary files are deleted by the destructor, so no way out of a handler
// (error page, failed run, time-out, exception) leaves them behind.
#include "ServiceRun.h"

#include "CConfig.h"
#include "CHttpRequest.h"
#include "CHttpServer.h"
#include "CSocket.h"
#include "Clock.h"
#include "FormField.h"
#include "FormFieldList.h"
#include "JoinPath.h"
#include "OutputQuota.h"
#include "PageToolkit.h"

namespace
{

// Longest command line written to the log; a longer one is cut there, so
// the line still fits the request log (which drops what does not).
const int LOGGED_COMMAND_MAX = 800;

const char ZARN_PROGRAM_FILE[] = "Zarn64.exe";

void DeleteIfNamed(const CStr& path)
{
    if (!path.IsEmpty())
        path.DeleteFile();
}

}   // namespace

ServiceRun::ServiceRun(CHttpRequest* request, const char* logName)
    : m_pRequest(request), m_LogName(logName), m_Start(Clock::Now())
{
}

ServiceRun::~ServiceRun()
{
    RemoveTempFile(m_CaptureFile);
    RemoveTempFile(m_InputFile);
    for (const CStr& path : m_WorkFiles)
        DeleteIfNamed(path);
    // After the work files went: what stays is the result.
    EndOutput();
}

void ServiceRun::EndOutput()
{
    OutputQuota& quota = OutputQuota::Shared();
    // A page already cut (its client gone, the stop's reset) took no link to
    // its result to anyone.
    const CSocket* socket = m_pRequest->m_pSocket;
    if (m_KeepResult && !m_OutputName.IsEmpty() && !(socket && socket->IsAborted()))
    {
        LogRemoved(quota.Release(m_OutputName));
        // The rest of the page may still be on its way: should it not arrive
        // whole, the result goes after all.
        const std::string name = m_OutputName.Str();
        CHttpServer* server = m_pRequest->m_pServer;
        const uint32_t client = m_pRequest->m_nClientAddress;
        const std::string logName = m_LogName.Str();
        m_pRequest->WhenAnswerCut([name, server, client, logName] {
            OutputQuota::Shared().Withdraw(name);
            if (server)
                server->LogRequest(client, "%s - Result %s removed: its page did not reach the client whole",
                                   logName.c_str(), name.c_str());
        });
    }
    else
        quota.Discard(m_OutputName);
    m_OutputName.Empty();
    m_KeepResult = false;
}

void ServiceRun::LogRemoved(int removed) const
{
    if (removed > 0 && g_Config)
    {
        m_pRequest->m_pServer->LogRequest(m_pRequest->m_nClientAddress,
                                          "%s - Removed %d old results to keep the out directory within %lld bytes",
                                          m_LogName.Str(), removed, g_Config->m_OutMaxSize);
    }
}

void ServiceRun::RemoveFilesOfRunsInFlight(int& tempFiles, int& runs)
{
    tempFiles = RemoveTempFilesLeft();
    runs = OutputQuota::Shared().DiscardRunning();
}

bool ServiceRun::TakeMoleculeField(const FormField* field)
{
    if (field->m_Name.CompareNoCase("molfile") == 0)
    {
        m_Molecule = field->m_Value;
        m_bHasMolecule = true;
        return true;
    }
    if (field->m_Name.CompareNoCase("molecule") == 0)
    {
        if (field->m_Value.GetLength() > 0)
        {
            m_Molecule = field->m_Value;
            m_bHasMolecule = true;
        }
        return true;
    }
    return false;
}

void ServiceRun::TakeMolecule()
{
    if (!m_pRequest->m_pFormFields)
        return;
    for (const FormField* field = m_pRequest->m_pFormFields->m_pHead; field; field = field->m_pNext)
        TakeMoleculeField(field);
}

bool ServiceRun::CheckMolecule(int maxLength, bool pocket)
{
    m_Pocket = pocket;
    // An empty molfile (a form sent without a file) is no molecule either.
    if (!m_bHasMolecule || m_Molecule.GetLength() == 0)
    {
        SendNoMolecule(m_pRequest, pocket);
        return false;
    }
    if (m_Molecule.GetLength() > maxLength)
    {
        SendMoleculeTooBig(m_pRequest, pocket);
        return false;
    }
    return true;
}

bool ServiceRun::Prepare()
{
    m_InputFile = MakeTempFileName();
    if (m_InputFile.IsEmpty() || !m_Molecule.SaveFile(m_InputFile.Str()))
    {
        SendErrorText(m_pRequest, m_LogName.Str(), PageStatus::INTERNAL_ERROR, "Can't save the molecule");
        return false;
    }
    return PrepareOutput();
}

bool ServiceRun::PrepareOutput()
{
    EndOutput();
    m_OutputBase.Empty();
    int removed = 0;
    OutputQuota::Claim claim = OutputQuota::Shared().ClaimName(m_OutputName, removed);
    LogRemoved(removed);
    if (claim == OutputQuota::Claim::Full)
    {
        SendOutputDirectoryFull(m_pRequest, m_Pocket);
        return false;
    }
    if (claim == OutputQuota::Claim::Granted)
        m_OutputBase = JoinPath(g_Config->m_strOutDir, m_OutputName.Str());
    if (m_CaptureFile.IsEmpty())
        m_CaptureFile = MakeTempFileName();
    if (m_OutputBase.IsEmpty() || m_CaptureFile.IsEmpty())
    {
        SendErrorText(m_pRequest, m_LogName.Str(), PageStatus::INTERNAL_ERROR, "Can't name the output files");
        return false;
    }
    return true;
}

CStr ServiceRun::ZarnProgram()
{
    CStr program = g_Config ? g_Config->m_strZarnDir : CStr();
    program.Append(ZARN_PROGRAM_FILE);
    return program;
}

CStr ServiceRun::BuildCommandLine(const CStr& options) const
{
    CStr line = ProgramCommandLine(ZarnProgram().Str(), m_InputFile.Str(), m_OutputBase.Str());
    if (!line.IsEmpty())
        line.Append(options.Str());
    return line;
}

bool ServiceRun::Run(const char* programName, const CStr& commandLine, int timeoutMs)
{
    CStr logged = commandLine.GetLength() > LOGGED_COMMAND_MAX ? commandLine.Left(LOGGED_COMMAND_MAX) : commandLine;
    m_pRequest->m_pServer->LogRequest(m_pRequest->m_nClientAddress, "%s - Starting %s", m_LogName.Str(),
                                      logged.Str());
    bool crashed = false;
    const bool ended = RunProgram(m_pRequest, programName, commandLine.Str(), m_CaptureFile.Str(), timeoutMs,
                                  &crashed);
    // Crashed, ended by the stop or its time-out, or never started: no page
    // keeps what it wrote, so a partial result is never counted or served.
    m_bCrashed = m_bCrashed || crashed;
    return ended;
}

bool ServiceRun::FindResult(CStr& path) const
{
    path = m_OutputBase;
    return !m_bCrashed && !m_OutputBase.IsEmpty() && FindOutputFile(path) && path.GetFileSize() > 0;
}

void ServiceRun::Log(const char* text) const
{
    m_pRequest->m_pServer->LogRequest(m_pRequest->m_nClientAddress, "%s - %s", m_LogName.Str(), text);
}

void ServiceRun::LogDone() const
{
    m_pRequest->m_pServer->LogRequest(m_pRequest->m_nClientAddress, "%s - Done (%d sec.)", m_LogName.Str(),
                                      static_cast<int>(Clock::Now() - m_Start));
}

bool ServiceRun::LoadConsoleText(CStr& text) const
{
    return ::LoadConsoleText(m_CaptureFile.Str(), text);
}

CStr ServiceRun::ConsoleTextOr(const CStr& commandLine) const
{
    CStr text = commandLine;
    if (!LoadConsoleText(text))
        MakeConsoleText(text);
    return text;
}

bool ServiceRun::LoadResultPage(const CStr& templateName, const char* token, CStr& page) const
{
    CStr templatePath = HomeFilePath(templateName.Str());
    if (!page.LoadFile(templatePath.Str()))
    {
        SendTemplateNotFound(m_pRequest, templatePath.Str(), false);
        return false;
    }
    CStr text;
    if (!LoadConsoleText(text))
    {
        SendOutputNotFound(m_pRequest, m_CaptureFile.Str(), false);
        return false;
    }
    page.Replace(token, text.Str());
    return true;
}
