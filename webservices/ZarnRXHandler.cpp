// "/zarnrx.ebd": converts a posted molecule to another format and computes
// what the form asks for with the suite's command-line program, then shows
// the console text and links the result file for download. The page has a
// small-screen variant (form field `pagemode` "pocketpc").
// Rules: 1. every form value is one argument of the program (PageToolkit);
// 2. the numbers the page checks are read whole (a number with junk after
// it, a word, an infinity is refused) and checked before the program starts;
// 3. the temporary files go with the run object on every way out.
#include "MolecularPages.h"

#include "CConfig.h"
#include "CHttpRequest.h"
#include "FormField.h"
#include "FormFieldList.h"
#include "PageToolkit.h"
#include "ServiceRun.h"

namespace
{

const char CHECK_FORM[] = "Please check the value in the submission form";
// The form itself: a bare "zarnrx" names no file of the site.
const char FORM_PAGE[] = "zarnrx.htm";

enum class FieldKind
{
    Flag,
    Option,
    UnlessNone,
    DotDensity,
    ProbeRadius,
    PageMode
};

struct FieldRule
{
    const char* name;
    FieldKind kind;
    const char* letter;
};

const FieldRule FIELD_RULES[] = {
    {"addchains", FieldKind::Flag, "u"},        {"addhydrog", FieldKind::UnlessNone, "l"},
    {"charges", FieldKind::Option, "c"},        {"connectivity", FieldKind::Flag, "b"},
    {"dotdens", FieldKind::DotDensity, "s"},    {"format", FieldKind::Option, "f"},
    {"normalize", FieldKind::Flag, "n"},        {"pagemode", FieldKind::PageMode, nullptr},
    {"potential", FieldKind::UnlessNone, "p"},  {"prorad", FieldKind::ProbeRadius, "g"},
    {"removeh", FieldKind::UnlessNone, "r"},    {"removew", FieldKind::Flag, "w"},
    {"torsions", FieldKind::UnlessNone, "j"},
};

const FieldRule* FindRule(const CStr& name)
{
    for (const FieldRule& rule : FIELD_RULES)
    {
        if (name.CompareNoCase(rule.name) == 0)
            return &rule;
    }
    return nullptr;
}

// Applies one option field; false when its number is refused (the error page
// has gone out then).
bool ApplyField(CHttpRequest* request, const FieldRule& rule, const CStr& value, CStr& options, bool& pocket)
{
    switch (rule.kind)
    {
    case FieldKind::Flag:
        AddFlagOption(options, value, rule.letter);
        break;
    case FieldKind::Option:
        AddOption(options, value, rule.letter);
        break;
    case FieldKind::UnlessNone:
        AddOptionUnlessNone(options, value, rule.letter);
        break;
    case FieldKind::DotDensity:
    {
        int density = 0;
        if (!AddIntOption(options, value, rule.letter, density) || density < 1 ||
            static_cast<float>(density) > g_Config->m_fMaxDotDensity)
        {
            SendErrorPage(request, PageStatus::BAD_REQUEST, "Invalid dot density for the surface calculation",
                          CHECK_FORM, FORM_PAGE, pocket);
            return false;
        }
        break;
    }
    case FieldKind::ProbeRadius:
    {
        // Not a number, or no finite one, is refused like a negative radius.
        float radius = 0;
        if (!AddFloatOption(options, value, rule.letter, radius) || radius < 0)
        {
            SendErrorPage(request, PageStatus::BAD_REQUEST, "Invalid probe radius for the surface calculation",
                          CHECK_FORM, FORM_PAGE, pocket);
            return false;
        }
        break;
    }
    case FieldKind::PageMode:
        if (value.CompareNoCase("pocketpc") == 0)
            pocket = true;
        break;
    }
    return true;
}

// The result page: the console text and, when the run left a file of
// non-zero size, its download link; else (nothing written, an empty file, or
// a program that crashed) the page saying that no result came, as a failure
// of ours (500), and nothing of the run stays in the out directory.
void SendResult(CHttpRequest* request, ServiceRun& run, bool pocket)
{
    CStr output;
    const bool found = run.FindResult(output);
    run.Log("Sending the output");

    CStr templatePath = HomeFilePath(TemplateFileName(found ? "out" : "outerr", pocket).Str());
    CStr page;
    if (!page.LoadFile(templatePath.Str()))
    {
        SendTemplateNotFound(request, templatePath.Str(), pocket);
        return;
    }
    if (found)
    {
        CStr link = OutFileLink(output);
        page.Replace("%OUTFILE%", link.Str());
        page.Replace("%OUTFILE%", link.Str());
    }
    CStr text;
    if (!run.LoadConsoleText(text))
    {
        SendOutputNotFound(request, run.CaptureFile().Str(), pocket);
        return;
    }
    page.Replace("%OUTTEXT%", text.Str());
    if (found)
        run.KeepResult();
    SendHtmlPage(request, page, found ? nullptr : PageStatus::INTERNAL_ERROR);
}

}   // namespace

bool ZarnRXHandler(CHttpResource* resource, CHttpRequest* request)
{
    ServiceRun run(request, "ZARN");
    CStr options;
    bool pocket = false;
    if (request->m_pFormFields)
    {
        for (const FormField* field = request->m_pFormFields->m_pHead; field; field = field->m_pNext)
        {
            if (run.TakeMoleculeField(field))
                continue;
            const FieldRule* rule = FindRule(field->m_Name);
            if (rule && !ApplyField(request, *rule, field->m_Value, options, pocket))
                return false;
        }
    }

    if (!resource || !resource->IsEnabled())
    {
        SendServiceDisabled(request, pocket);
        return false;
    }
    if (!run.CheckMolecule(g_Config->m_nZarnMaxPostSize, pocket) || !run.Prepare())
        return false;
    if (!run.Run("ZARN", run.BuildCommandLine(options), g_Config->m_nZarnTimeout))
        return false;

    SendResult(request, run, pocket);
    run.LogDone();
    return true;
}
