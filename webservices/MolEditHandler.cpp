// "/moledit.ebd": a molecule from the editor page is cleaned up (hydrogens,
// format) by the suite's program, optionally minimised by AMMP and converted
// again, and shown with each step's console text, the 3D viewer and the
// download of the result.
// Rules: 1. every form value is one argument (PageToolkit), no shell;
// 2. the AMMP work file and the temporary files go on every way out;
// 3. the viewer is shown only when its model file exists; a failed viewer
// conversion is logged and sends nothing ahead of the page; 4. a run without
// a result (nothing written, an empty file, or a program that crashed)
// answers 500 with the consoles so far and no download parts: no refresh
// leads the browser away from the explanation, no link names a file that is
// not there, and nothing of the run stays in the out directory.
#include "MolecularPages.h"

#include "CConfig.h"
#include "CHttpRequest.h"
#include "DownloadParts.h"
#include "FormField.h"
#include "FormFieldList.h"
#include "PageToolkit.h"
#include "ServiceRun.h"

namespace
{
const char SERVICE[] = "MolEdit";
const char CHEMIS3D_HOME[] = "http://chemis3d.sourceforge.net/";

// Appended to the AMMP file of the first run: minimise, then write atoms and
// bonds to the base followed by "_min.amp".
const char AMMP_SCRIPT_HEAD[] =
    "use none bond angle torsion hybrid nonbon;\nsetf mxdq 1.0;\ngsdg 15 0 100000000;\ncngdel 100 0 0.01;\n"
    "echo off;\noutput \"";
const char AMMP_SCRIPT_TAIL[] = "_min.amp\";\ndump atom bond;\nclose;\necho on;\n";

// Minimisation: the AMMP script appended to the first run's ".amp" file, the
// AMMP run and the conversion of its result. False when the request ended
// (its error text has gone out).
bool Minimise(ServiceRun& run, CStr& page, const CStr& options)
{
    CHttpRequest* request = run.Request();
    const CStr& base = run.OutputBase();
    CStr amp = base + ".amp";
    run.DeleteAtEnd(amp);
    CStr model;
    if (!model.LoadFile(amp.Str()))
    {
        SendErrorText(request, SERVICE, PageStatus::INTERNAL_ERROR, "Input molecule not found");
        return false;
    }
    model.Append(AMMP_SCRIPT_HEAD);
    model.Append(base.Str());
    model.Append(AMMP_SCRIPT_TAIL);
    if (!model.SaveFile(amp.Str()))
    {
        SendErrorText(request, SERVICE, PageStatus::INTERNAL_ERROR, "Unable to write the AMMP input file");
        return false;
    }

    // No AMMP build found leaves an empty program, which cannot run.
    CStr ammp = QuoteArgument(g_Config->m_strAmmpProgram.Str());
    ammp.AppendChar(' ');
    ammp.Append(QuoteArgument(amp.Str()).Str());
    if (!run.Run("AMMP", ammp, g_Config->m_nMolEditTimeout))
        return false;
    page.Replace("%S1%", "<hr>");
    page.Replace("%AMMPOUT%", run.ConsoleTextOr(ammp).Str());
    amp.DeleteFile();
    if (run.Crashed())
    {
        page.Remove("%S2%");
        page.Remove("%ZARNOUT2%");
        return true;
    }

    CStr minimised = base + "_min.amp";
    CStr convert = ProgramCommandLine(ServiceRun::ZarnProgram().Str(), minimised.Str(), base.Str());
    convert.Append(" -n");
    convert.Append(options.Str());
    if (!run.Run("ZARN", convert, g_Config->m_nZarnTimeout))
        return false;
    page.Replace("%S2%", "<hr>");
    page.Replace("%ZARNOUT2%", run.ConsoleTextOr(convert).Str());
    return true;
}

// The model for the viewer after a minimisation: converted from the
// minimised file unless the result is already in that format.
void ConvertForViewer(ServiceRun& run, const CStr& options)
{
    if (options.FindNoCase("MdlMol") >= 0)
        return;
    const CStr& base = run.OutputBase();
    CStr line = ProgramCommandLine(ServiceRun::ZarnProgram().Str(), (base + "_min.amp").Str(), base.Str());
    line.Append(" -f MdlMol -n");
    CStr starting("Starting ");
    starting.Append(line.Str());
    run.Log(starting.Str());
    const char* failure = RunProgramQuietly(line.Str(), run.CaptureFile().Str(), g_Config->m_nZarnTimeout);
    if (failure)
    {
        CStr logged("ERROR - ");
        logged.Append(failure);
        run.Log(logged.Str());
        // What a run cut short wrote is no model to show or keep.
        (base + ".mol").DeleteFile();
    }
}
}

void ViewerAppletHtml(CStr& out, CStr outputBase, CStr extension)
{
    out = "<tr><td>&nbsp;</td></tr>\n<tr>\n  <td align=\"center\">\n    <table width=\"546\" style=\"width: 546px\">"
          "<tr><td>\n    <table class=\"pict\" border=\"1\"><tr><td>\n      <applet code=Chemis3D.class "
          "archive=\"Chemis3D.jar\" codebase=\"/java\" name=\"c3d\" width=540 height=312>\n        "
          "<param name=\"model\" value=\"";
    out.Append("out/");
    out.Append(outputBase.GetFileName().Str());
    out.Append(extension.Str());
    out.Append("\">\n        <param name=\"format\" value=\"x-mol\">\n        <param name=\"display\" "
               "value=\"wireframe\">\n        <param name=\"color\" value=\"cpk\">\n        <param name=\"back\" "
               "value=\"#000000\">\n      </applet>\n    </td></tr></table>\n    <tr><td align=\"right\"><a href=\"");
    out.Append(CHEMIS3D_HOME);
    out.Append("\"><font size=\"2\">About Chemis3D</font></a></td></tr>\n    </td></tr></table>\n  </td>\n</tr>\n"
               "<tr><td>&nbsp;</td></tr>\n<tr><td><hr></td></tr>\n");
}

bool MolEditHandler(CHttpResource*, CHttpRequest* request)
{
    ServiceRun run(request, SERVICE);
    CStr options;
    bool minimise = false;
    if (request->m_pFormFields)
    {
        for (const FormField* field = request->m_pFormFields->m_pHead; field; field = field->m_pNext)
        {
            // The editor posts its molecule as `molecule` only.
            if (field->m_Name.CompareNoCase("molecule") == 0)
                run.TakeMoleculeField(field);
            else if (field->m_Name.CompareNoCase("format") == 0)
                AddOption(options, field->m_Value, "f");
            else if (field->m_Name.CompareNoCase("minimize") == 0 && field->m_Value.CompareNoCase("ON") == 0)
                minimise = true;
        }
    }
    if (!run.CheckMolecule(g_Config->m_nMolEditMaxPostSize, false) || !run.Prepare())
        return false;

    CStr first(" -l GENBO");
    if (minimise)
        first.Append(" -f ammp -c GASTEIGER -q RINGS");
    else
    {
        first.Append(options.Str());
        first.Append(" -n");
    }
    if (!run.Run("ZARN", run.BuildCommandLine(first), g_Config->m_nZarnTimeout))
        return false;

    CStr page;
    if (!run.LoadResultPage(TemplateFileName("moledit_out", false), "%ZARNOUT1%", page))
        return false;

    if (minimise && !run.Crashed())
    {
        if (!Minimise(run, page, options))
            return false;
    }
    else
    {
        page.Remove("%S1%");
        page.Remove("%AMMPOUT%");
        page.Remove("%S2%");
        page.Remove("%ZARNOUT2%");
    }
    CStr download;
    const bool found = run.FindResult(download);
    if (minimise && found)
        ConvertForViewer(run, options);

    CStr model = run.OutputBase() + ".mol";
    if (found && model.IsFile())
    {
        CStr viewer;
        ViewerAppletHtml(viewer, run.OutputBase(), ".mol");
        page.Replace("%CHEMIS3D%", viewer.Str());
    }
    else
        page.Remove("%CHEMIS3D%");

    run.Log("Sending the output");
    if (found)
    {
        run.KeepResult();
        FillDownloadParts(page, OutFileLink(download));
        page.Replace("%S3%", "<hr>");
    }
    else
    {
        RemoveDownloadParts(page);
        page.Remove("%S3%");
    }
    // No result file, or an empty one: the consoles without a download, as
    // our failure; what the runs wrote (the minimised model too) goes.
    bool sent = SendHtmlPage(request, page, found ? nullptr : PageStatus::INTERNAL_ERROR);
    run.LogDone();
    return sent;
}
