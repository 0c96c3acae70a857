// "/probuilder.ebd": a peptide built by the suite's program from a one-letter
// sequence and a secondary structure (or three custom backbone angles), shown
// with the program's console text and the download of the model.
// Rules: 1. every form value is one argument (PageToolkit), no shell; the
// angles go in as numbers we format, read whole from the form: a custom
// angle that is no number is refused before the program starts; 2. the
// temporary files go with the run.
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

struct Angle
{
    const char* field;
    const char* option;   // text before the value
    const char* refusal;  // the prompt of its error page
};

const Angle ANGLES[] = {{"phi", " -t PHI=", "Invalid phi angle"},
                        {"psi", " PSI=", "Invalid psi angle"},
                        {"omega", " OMEGA=", "Invalid omega angle"}};
const int ANGLE_COUNT = sizeof(ANGLES) / sizeof(ANGLES[0]);
// The form itself: a bare "probuilder" names no file of the site.
const char FORM_PAGE[] = "probuilder.htm";
const char CHECK_FORM[] = "Please check the value in the submission form";
}

bool ProBuilderHandler(CHttpResource*, CHttpRequest* request)
{
    ServiceRun run(request, "ProBuilder");
    CStr options;
    CStr secondary;
    // A custom angle the form leaves out (or empty) counts as 0.
    float angles[ANGLE_COUNT] = {0, 0, 0};
    bool readable[ANGLE_COUNT] = {true, true, true};
    if (request->m_pFormFields)
    {
        for (const FormField* field = request->m_pFormFields->m_pHead; field; field = field->m_pNext)
        {
            const CStr& name = field->m_Name;
            const CStr& value = field->m_Value;
            if (run.TakeMoleculeField(field))
                continue;
            if (name.CompareNoCase("format") == 0)
                AddOption(options, value, "f");
            else if (name.CompareNoCase("chains") == 0)
                AddFlagOption(options, value, "u");
            else if (name.CompareNoCase("hydrogens") == 0)
                AddFlagOption(options, value, "l PROT");
            else if (name.CompareNoCase("secstruct") == 0 && !value.IsEmpty())
                secondary = value;
            for (int i = 0; i < ANGLE_COUNT; i++)
            {
                // By its length: a value that begins with a NUL byte is no empty one.
                if (name.CompareNoCase(ANGLES[i].field) == 0 && value.GetLength() > 0)
                    readable[i] = ReadNumberField(value, angles[i]);
            }
        }
    }
    if (!run.CheckMolecule(g_Config->m_nProBuilderMaxPostSize, false))
        return false;
    if (run.Molecule().FindChar('>') < 0)
    {
        CStr sequence(">Sequence\r\n");
        sequence.Append(run.Molecule().Str());
        run.SetMolecule(sequence);
    }
    if (secondary.IsEmpty())
    {
        SendErrorPage(request, PageStatus::BAD_REQUEST, "Missing secondary structure", CHECK_FORM, FORM_PAGE, false);
        return false;
    }
    if (secondary.CompareNoCase("custom") == 0)
    {
        // Only the custom structure reads the angles: another one leaves them unused.
        for (int i = 0; i < ANGLE_COUNT; i++)
        {
            if (!readable[i])
            {
                SendErrorPage(request, PageStatus::BAD_REQUEST, ANGLES[i].refusal, CHECK_FORM, FORM_PAGE, false);
                return false;
            }
        }
        for (int i = 0; i < ANGLE_COUNT; i++)
        {
            options.Append(ANGLES[i].option);
            options.AppendFloat(angles[i]);
        }
    }
    else
        AddOption(options, secondary, "t");
    options.Append(" -n");

    if (!run.Prepare() || !run.Run("ZARN", run.BuildCommandLine(options), g_Config->m_nZarnTimeout))
        return false;

    CStr page;
    if (!run.LoadResultPage(CStr("probuilder_out.htm"), "%ZARNOUT1%", page))
        return false;

    CStr found;
    const bool result = run.FindResult(found);
    if (result)
    {
        run.KeepResult();
        run.Log("Sending the output");
        FillDownloadParts(page, OutFileLink(found));
        page.Replace("%S1%", "<hr>");
        run.LogDone();
    }
    else
    {
        RemoveDownloadParts(page);
        page.Remove("%S1%");
    }
    // No result file, an empty one or a crash: the page without its download, as our failure.
    return SendHtmlPage(request, page, result ? nullptr : PageStatus::INTERNAL_ERROR);
}
