// The steps every molecular service takes around one run of a suite program:
// the molecule from the form, its temporary input file, the output base, the
// console capture, the log lines and the run itself. The temporary input and
// capture files belong to the object and are deleted when it goes, on every
// path (errors and time-outs included). What the runs wrote beside the output
// base stays in the out directory only when the handler has answered with
// the result (KeepResult) and that answer reaches its client whole: the bound
// of that directory (OutputQuota), which the output base is claimed from,
// counts it then. On every other way out (a failed or crashed run, an empty
// result, an error page, a page cut by the stop or by its client's going) it
// goes, so a request that did not hand its result over leaves nothing in the
// out directory.
#pragma once

#include "CStr.h"

#include <ctime>
#include <vector>

class CHttpRequest;
struct FormField;

class ServiceRun
{
public:
    // logName starts the service's log lines ("ZARN", "Virtual logP").
    ServiceRun(CHttpRequest* request, const char* logName);
    ~ServiceRun();
    ServiceRun(const ServiceRun&) = delete;
    ServiceRun& operator=(const ServiceRun&) = delete;

    // Takes a field of the form walk when it carries the molecule and returns
    // true then: the last `molfile` (any value) or non-empty `molecule`, names
    // compared without regard to case, a later one replacing an earlier one.
    bool TakeMoleculeField(const FormField* field);
    // Walks every field of the request for the molecule alone.
    void TakeMolecule();
    bool HasMolecule() const { return m_bHasMolecule; }
    const CStr& Molecule() const { return m_Molecule; }

    // No molecule: the "No molecule" page; longer than maxLength bytes: the
    // "Molecule too big" page. True when the molecule may be run. The pocket
    // flag is kept for the pages of the later steps.
    bool CheckMolecule(int maxLength, bool pocket);

    // Saves the molecule to a new temporary file and names the output base and
    // the console capture. False when any of them could not be had; the
    // client has had a 500 answer with an "ERROR: ..." line then, or the 503
    // page when the out directory is full of runs in progress.
    bool Prepare();
    // Names the output base and the console capture alone, for a run whose
    // input is not the posted molecule; as Prepare otherwise. The oldest
    // results go first when the out directory is above its bound (logged).
    bool PrepareOutput();

    // Replaces the molecule before Prepare (a header line put in front).
    void SetMolecule(const CStr& molecule)
    {
        m_Molecule = molecule;
        m_bHasMolecule = true;
    }

    // The suite's program "Zarn64.exe" in the configured ZARN directory.
    static CStr ZarnProgram();
    // That program, the input file, "-o" and the output base, then the
    // options, as one command line.
    CStr BuildCommandLine(const CStr& options) const;

    // Logs "<log name> - Starting <command line>" and runs it (RunProgram)
    // with the capture file; false when it failed (the error line has gone,
    // and with no result kept the output files go with the object). A program
    // ended by a signal (a crash) gives true with Crashed() set: the request
    // has failed, FindResult finds nothing and its output files go too, but
    // the handler answers with its failure page (500) and the console text
    // as it stands.
    bool Run(const char* programName, const CStr& commandLine, int timeoutMs);
    // A program of this request crashed: what the runs wrote is no result.
    bool Crashed() const { return m_bCrashed; }
    // The handler answers with the result: what the runs wrote beside the
    // output base stays, counted by the out directory's bound, unless the
    // answer is cut (it is gone when the object goes, or goes with the cut
    // where the rest of the page is still on its way then).
    void KeepResult() { m_KeepResult = true; }
    // The result file of the runs: path becomes the file FindOutputFile finds
    // beside the output base. False when there is none, when it is empty (an
    // empty result is no result) or when a program crashed.
    bool FindResult(CStr& path) const;

    // Logs "<log name> - <text>".
    void Log(const char* text) const;
    // Logs "<log name> - Done (<n> sec.)" with the whole seconds since the start.
    void LogDone() const;

    // The console capture as console text; false when it cannot be loaded.
    bool LoadConsoleText(CStr& text) const;
    // The console text, or the command line itself made into console text
    // when the capture cannot be loaded.
    CStr ConsoleTextOr(const CStr& commandLine) const;
    // The result template of the home directory with the run's console text
    // in place of token. False when either cannot be loaded: the "template not
    // found" or "output not found" page has gone out then.
    bool LoadResultPage(const CStr& templateName, const char* token, CStr& page) const;

    // At the stop, once the connection threads have had their time and just
    // before the process ends: the temporary files of the requests still
    // running and what their runs wrote in the out directory go, since their
    // objects end with the process. Counts both for the log.
    static void RemoveFilesOfRunsInFlight(int& tempFiles, int& runs);

    // One more file to delete with the temporary ones (a work file that a
    // later program run consumes).
    void DeleteAtEnd(const CStr& path) { m_WorkFiles.push_back(path); }

    const CStr& InputFile() const { return m_InputFile; }
    const CStr& CaptureFile() const { return m_CaptureFile; }
    const CStr& OutputBase() const { return m_OutputBase; }
    CHttpRequest* Request() const { return m_pRequest; }

private:
    // Releases the claimed output name to the bound (or discards its files)
    // and logs the old results that went to make room.
    void EndOutput();
    void LogRemoved(int removed) const;

    CHttpRequest* m_pRequest;
    CStr m_LogName;
    CStr m_Molecule;
    CStr m_InputFile;
    CStr m_CaptureFile;
    CStr m_OutputBase;
    CStr m_OutputName;          // claimed from OutputQuota; released when the object goes
    std::vector<CStr> m_WorkFiles;
    time_t m_Start;
    bool m_bHasMolecule = false;
    bool m_Pocket = false;
    bool m_KeepResult = false;
    bool m_bCrashed = false;
};
