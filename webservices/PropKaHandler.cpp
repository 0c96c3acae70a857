// "/propka.ebd": pKa values of a protein's ionisable groups by PropKa64.exe.
// The protein is posted (converted to PDB format by the suite's program first)
// or fetched by its four-character identifier from the structure server,
// gzip-compressed, and unpacked in memory.
// Rules: 1. the identifier is checked before it is logged or fetched; 2. every
// failure of the download or of saving it answers with an error page; 3. the
// structure file and the temporary files go on every way out; 4. no shell.
#include "MolecularPages.h"

#include "CBuffer.h"
#include "CConfig.h"
#include "CHttpRequest.h"
#include "CPdbDownloader.h"
#include "ErrorCodes.h"
#include "FormField.h"
#include "FormFieldList.h"
#include "PageToolkit.h"
#include "ServiceRun.h"

#include <memory>

namespace
{
const char PROPKA_FILE[] = "PropKa64.exe";
const char SERVICE[] = "PropKa";
const int SENTENCE_MAX = 127;

const char NOT_FOUND_PROMPT[] = "PDB file not found";
const char CHECK_ID[] = "Check the PDB ID and try again";
const char UNABLE_PROMPT[] = "Unable to download from PDB";
const char UNREACHABLE[] = "The Protein Data Bank server could be unreachable or a network problem is present";

// The page of each download failure, and its status: the identifier is the
// client's (400, 404), the structure server's failures are a gateway's (502),
// no place for a download now is 503, anything else (no structure server
// configured) ours (500).
struct DownloadError
{
    int code;   // 0: any other
    const char* status;
    const char* prompt;
    const char* message;
};

const DownloadError DOWNLOAD_ERRORS[] = {
    {ERR_PDB_DOWNLOAD, PageStatus::BAD_GATEWAY, NOT_FOUND_PROMPT, CHECK_ID},
    {ERR_PDB_NOT_FOUND, PageStatus::NOT_FOUND, NOT_FOUND_PROMPT, CHECK_ID},
    {ERR_PDB_ID, PageStatus::BAD_REQUEST, "Invalid PDB ID", "Check it and try again"},
    {ERR_PDB_GUNZIP, PageStatus::BAD_GATEWAY, UNABLE_PROMPT, UNREACHABLE},
    {ERR_PDB_UNAVAILABLE, PageStatus::UNAVAILABLE, UNABLE_PROMPT, UNREACHABLE},
    {0, PageStatus::INTERNAL_ERROR, UNABLE_PROMPT, UNREACHABLE},
};

void SendDownloadError(CHttpRequest* request, int code)
{
    const DownloadError* entry = DOWNLOAD_ERRORS;
    while (entry->code != 0 && entry->code != code)
        entry++;
    SendErrorPage(request, entry->status, entry->prompt, entry->message, nullptr, false);
}

// Fetches the structure into "<output base>.pdb". False when the request
// ended (its error page has gone out).
bool FetchStructure(ServiceRun& run, const CStr& id, CStr& pdbFile)
{
    CHttpRequest* request = run.Request();
    if (!CPdbDownloader::IsValidId(id))
    {
        SendDownloadError(request, ERR_PDB_ID);
        return false;
    }
    CPdbDownloader downloader;
    downloader.m_bCompressed = true;
    downloader.m_UrlTemplate = g_Config->m_strPdbUrl;
    CStr line;
    line.Format("Downloading %s from PDB", id.Str());
    run.Log(line.Str());
    std::unique_ptr<CBuffer> structure;
    try
    {
        structure.reset(downloader.Download(id));
    }
    catch (CERRTYPE code)
    {
        SendDownloadError(request, code);
        return false;
    }
    if (!run.PrepareOutput())
        return false;
    pdbFile = run.OutputBase() + ".pdb";
    run.DeleteAtEnd(pdbFile);
    if (!structure->SaveFile(pdbFile.Str()))
    {
        SendErrorPage(request, PageStatus::INTERNAL_ERROR, "Unable to save the PDB file", pdbFile.Str(), nullptr,
                      false);
        return false;
    }
    return true;
}

// Converts the posted molecule into "<output base>.pdb" and puts the
// program's console text into the page.
bool ConvertMolecule(ServiceRun& run, CStr& page, CStr& pdbFile)
{
    if (!run.CheckMolecule(g_Config->m_nPropKaMaxPostSize, false) || !run.Prepare())
        return false;
    CStr command = run.BuildCommandLine(CStr(" -f pdb2 -b -r"));
    pdbFile = run.OutputBase() + ".pdb";
    run.DeleteAtEnd(pdbFile);
    if (!run.Run("ZARN", command, g_Config->m_nZarnTimeout))
        return false;
    page.Replace("%ZARNOUT%", run.ConsoleTextOr(command).Str());
    return true;
}
}

bool PropKaHandler(CHttpResource*, CHttpRequest* request)
{
    ServiceRun run(request, SERVICE);
    CStr id;
    if (request->m_pFormFields)
    {
        for (const FormField* field = request->m_pFormFields->m_pHead; field; field = field->m_pNext)
        {
            if (run.TakeMoleculeField(field))
                continue;
            if (field->m_Name.CompareNoCase("pdbid") == 0 && !field->m_Value.IsEmpty())
                id = field->m_Value;
        }
    }
    const bool download = !id.IsEmpty();
    if (!download && !run.HasMolecule())
    {
        SendNoMolecule(request, false);
        return false;
    }

    CStr templatePath = HomeFilePath(TemplateFileName("propka_out", false).Str());
    CStr page;
    if (!page.LoadFile(templatePath.Str()))
    {
        SendTemplateNotFound(request, templatePath.Str(), false);
        return false;
    }

    CStr pdbFile;
    if (download)
    {
        if (!FetchStructure(run, id, pdbFile))
            return false;
        page.Remove("%ZARNOUT%");
    }
    else if (!ConvertMolecule(run, page, pdbFile))
        return false;

    // A conversion that crashed, or that left an empty structure, gives the
    // predictor nothing to run on: its console alone goes out, on the failure page.
    const bool converted = !run.Crashed() && pdbFile.GetFileSize() > 0;
    if (converted)
    {
        CStr program = g_Config->m_strZarnDir;
        program.Append(PROPKA_FILE);
        CStr command = QuoteArgument(program.Str());
        command.AppendChar(' ');
        command.Append(QuoteArgument(pdbFile.Str()).Str());
        if (!run.Run(SERVICE, command, g_Config->m_nPropKaTimeout))
            return false;
    }

    run.Log("Sending the output");
    CStr outFile = run.OutputBase() + ".out";
    CStr sentence;
    CStr separator;
    CStr text;
    bool loaded = true;
    const bool result = !run.Crashed() && outFile.GetFileSize() > 0;
    if (result)
    {
        run.KeepResult();
        CStr link = OutFileLink(outFile);
        sentence.Format("<a href=\"%s\">Click here</a> to download the PropKa output.", link.Str());
        if (sentence.GetLength() > SENTENCE_MAX)
            sentence = sentence.Left(SENTENCE_MAX);
        separator = "<hr>";
        loaded = text.LoadFile(outFile.Str());
    }
    else if (converted)
        loaded = text.LoadFile(run.CaptureFile().Str());
    if (!loaded)
    {
        SendOutputNotFound(request, outFile.Str(), false);
        return false;
    }
    MakeConsoleText(text);

    if (download)
        page.Remove("%SEP1%");
    else
        page.Replace("%SEP1%", separator.Str());
    page.Replace("%SEP2%", separator.Str());
    page.Replace("%OUTFILE%", sentence.Str());
    page.Replace("%PROPKAOUT%", text.Str());
    // No output of PropKa, an empty one, or a crash: the console text alone,
    // as our failure, and nothing of the run stays in the out directory.
    bool sent = SendHtmlPage(request, page, result ? nullptr : PageStatus::INTERNAL_ERROR);
    run.LogDone();
    return sent;
}
