// "/vlogp.ebd": asks the suite's command-line program for the XML description
// of a posted molecule, reads its virtual logP and shows it with the console
// text. Rules: the molecule is the only form value that reaches the program;
// the XML file and the temporary files are deleted on every way out.
#include "MolecularPages.h"

#include "CConfig.h"
#include "PageToolkit.h"
#include "ServiceRun.h"
#include "VirtualLogPReader.h"

namespace
{
const char OPTIONS[] = " -f infoxml -k logpvirtual";
const char TEMPLATE[] = "vlogp_out.htm";
}   // namespace

bool VirtualLogPHandler(CHttpResource*, CHttpRequest* request)
{
    ServiceRun run(request, "Virtual logP");
    run.TakeMolecule();
    if (!run.CheckMolecule(g_Config->m_nVirtualLogPMaxPostSize, false) || !run.Prepare())
        return false;
    CStr commandLine = run.BuildCommandLine(OPTIONS);
    // Every run of the suite's program has the program's own time-out.
    // A run that failed leaves nothing: no result is kept.
    if (!run.Run("ZARN", commandLine, g_Config->m_nZarnTimeout))
        return false;
    CStr xmlFile = run.OutputBase();
    xmlFile.Append(".xml");

    float value = 0;
    // What a crashed program wrote is no value, even when it reads as one.
    bool found = ReadVirtualLogPFile(xmlFile.Str(), value) && !run.Crashed();

    CStr templatePath = HomeFilePath(TEMPLATE);
    CStr page;
    if (!page.LoadFile(templatePath.Str()))
    {
        SendTemplateNotFound(request, templatePath.Str(), false);
        return false;
    }

    CStr valueText;
    CStr separator;
    if (found)
    {
        valueText = "Virtual logP: ";
        valueText.Append(CStr::FormatFloat("%.3f", value).Str());
        separator = "<hr>";
    }
    // An unreadable capture shows the command line in its place.
    page.Replace("%ZARNOUT%", run.ConsoleTextOr(commandLine).Str());
    page.Replace("%SEP%", separator.Str());
    page.Replace("%VLOGP%", valueText.Str());
    // Without a value the run gave no result: the same page, as our failure.
    if (found)
        run.KeepResult();
    SendHtmlPage(request, page, found ? nullptr : PageStatus::INTERNAL_ERROR);
    run.LogDone();
    return false;
}
