// Loading the configuration file into the configuration object and g_Server.
// One table, CONFIG_ELEMENTS (below the actions it names), lists every element
// the file may hold: its name, its parent, what it sets and its check. The four
// callbacks of the XML reader only walk it: attributes are read at start tags,
// element text at end tags. Rules kept here:
//  1. An element the loader does not know is skipped with everything inside it.
//  2. Invalid values end the start through FatalError with a message naming
//     the setting (a folder that cannot be used also by its path and the
//     system's reason); a missing file leaves every default.
//  3. Text values are taken as written (not trimmed). Every number, element
//     text or attribute, goes through ReadNumber: an optional sign and decimal
//     digits, with blanks and line breaks around them; anything else (a unit,
//     a fraction, a word, nothing) ends the start naming the setting.
//  4. A filemap's argument template holds exactly one "%s" and no other
//     conversion, so a script path can never be read as a format directive.
//  5. Nothing here logs or shows the administrator's password.
//  6. Every time-out lies between a second and a day, so none overflows when
//     it is turned into milliseconds and none waits for ever (CGI's 0, "no
//     limit", included).
#include "CConfigFile.h"

#include "CConfig.h"
#include "CHttpResource.h"
#include "CHttpServer.h"
#include "Ascii.h"
#include "CStr.h"
#include "FileSystem.h"
#include "MimeTable.h"
#include "ServiceControl.h"
#include "SystemError.h"
#include "XmlParser.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace
{

struct ConfigElement;

// The state of one load, handed to every callback.
struct ConfigParseContext
{
    CConfig* m_Config = nullptr;
    // One entry per open element: its row, or null inside a skipped subtree.
    std::vector<const ConfigElement*> m_Open;
    // The row whose action runs: the setting a message names.
    const ConfigElement* m_Element = nullptr;
    // Character data since the last end tag: the text of the element that ends next.
    CStr m_Text;
    // What the attributes of the open environ, mime, vdir, vfile or filemap gave.
    EnvironVar* m_Variable = nullptr;
    CStr m_Name;          // a vdir's or vfile's alias, a filemap's extension, a mime's type
    CStr m_Arguments;     // a filemap's argument template
    CStr m_User;          // a vdir's or vfile's user attribute
    bool m_Browse = false;
    int m_VFileFlags = 0;
};

struct ElementRule;

// Reads a start tag's attributes: name, value pairs ended by null.
using StartAction = void (*)(ConfigParseContext& context, const ElementRule& rule, const char** attributes);
// Takes the element's text at its end tag.
using EndAction = void (*)(ConfigParseContext& context, const ElementRule& rule, const CStr& text);

// What an element sets and the check its value must pass; the builders below
// fill the fields each kind of element uses.
struct ElementRule
{
    StartAction start = nullptr;        // null: its attributes are not read
    EndAction end = nullptr;            // null: its text is dropped
    int CConfig::*enabled = nullptr;    // a service's flag: on only for enabled="1"
    int CConfig::*number = nullptr;     // the number it sets (a size's height)
    int CConfig::*width = nullptr;      // a size's width
    CStr CConfig::*text = nullptr;      // the text it sets
    const char* attribute = nullptr;    // the attribute it reads, where it reads one
    const char* check = nullptr;        // its check's message, or the setting that message names
};

// One row of the table.
struct ConfigElement
{
    const char* name;
    const char* parent;   // the parent's path ("zarnrx/server"); "" for the document element
    ElementRule rule;
};

const int TIMEOUT_MIN_SECONDS = 1;
const int TIMEOUT_MAX_SECONDS = 86400;
const int MS_PER_SECOND = 1000;

// The document element, left out of the settings' names.
constexpr std::string_view DOCUMENT_ELEMENT = "zarnrx";

// The bounds a number must keep before its own check: any whole number a long
// long holds, or one an int field holds.
struct NumberRange
{
    long long lowest;
    long long highest;
};
constexpr NumberRange ANY_NUMBER = {LLONG_MIN, LLONG_MAX};
constexpr NumberRange INT_NUMBER = {INT_MIN, INT_MAX};

// The setting as the file writes it: the element's path below the document
// element ("server/cgitimeout"), and the attribute after a blank ("server port").
CStr SettingName(const ConfigElement& element, const char* attribute);

// The one reader of every number of the file: the number, or the end of the
// start with a message naming the setting (the element whose action runs, and
// the attribute when the number is one).
long long ReadNumber(const ConfigParseContext& context, const char* text, NumberRange range,
                     const char* attribute = nullptr)
{
    long long value = 0;
    ConfigNumber parsed = ParseConfigNumber(text, value);
    if (parsed == ConfigNumber::Whole && value >= range.lowest && value <= range.highest)
        return value;
    CStr setting = SettingName(*context.m_Element, attribute);
    // Shown without the blanks and line breaks around it.
    const char* begin = text;
    while (Ascii::IsSpace(*begin))
        begin++;
    const char* end = begin + std::strlen(begin);
    while (end > begin && Ascii::IsSpace(end[-1]))
        end--;
    int length = static_cast<int>(end - begin);
    if (parsed == ConfigNumber::NotWhole)
        FatalError("Invalid number \"%.*s\" for %s. It must be a whole number", length, begin, setting.Str());
    FatalError("Invalid number \"%.*s\" for %s. It must lie in the %lld to %lld range", length, begin, setting.Str(),
               range.lowest, range.highest);
}

// A number an int field holds.
int ReadInt(const ConfigParseContext& context, const char* text, const char* attribute = nullptr)
{
    return static_cast<int>(ReadNumber(context, text, INT_NUMBER, attribute));
}

// The flag of an "enabled" (or "execute") attribute: on only for exactly "1".
bool IsOne(const char* value)
{
    return std::strcmp(value, "1") == 0;
}

bool IsNamed(const char* attribute, const char* name)
{
    return std::strcmp(attribute, name) == 0;
}

// A time-out in seconds, or the end of the start with a message naming it.
int CheckedTimeout(const ConfigParseContext& context, const CStr& text, const char* setting)
{
    long long seconds = ReadNumber(context, text.Str(), ANY_NUMBER);
    if (seconds < TIMEOUT_MIN_SECONDS || seconds > TIMEOUT_MAX_SECONDS)
        FatalError("Invalid %s time-out. It must be in the %d to %d seconds range", setting, TIMEOUT_MIN_SECONDS,
                   TIMEOUT_MAX_SECONDS);
    return static_cast<int>(seconds);
}

// False for an empty text (nothing changes); the end of the start, naming
// the folder and the system's reason, when the text names no usable directory.
bool CheckedDirectory(const CStr& text, const char* message)
{
    if (text.IsEmpty())
        return false;
    const std::string problem = DirectoryProblem(text.Str());
    if (!problem.empty())
        FatalError("%s \"%s\" (%s)", message, text.Str(), problem.c_str());
    return true;
}

// True when the template holds exactly one "%s"; "%%" and the directory
// placeholders are allowed besides it, any other '%' is not.
bool IsArgumentTemplate(const CStr& arguments)
{
    const char* p = arguments.Str();
    int conversions = 0;
    while ((p = std::strchr(p, '%')) != nullptr)
    {
        if (p[1] == 's')
        {
            conversions++;
            p += 2;
            continue;
        }
        if (p[1] == '%')
        {
            p += 2;
            continue;
        }
        size_t skip = 0;
        for (const CConfig::DirPlaceholder& placeholder : CConfig::DIR_PLACEHOLDERS)
        {
            size_t n = std::strlen(placeholder.name);
            if (std::strncmp(p, placeholder.name, n) == 0)
                skip = n;
        }
        if (!skip)
            return false;
        p += skip;
    }
    return conversions == 1;
}

// "all" or nothing: public. "none", and any value we do not know: nobody.
void ApplyUserAttribute(CHttpResource* entry, const CStr& user)
{
    if (user.IsEmpty() || user.Compare("all") == 0)
        return;
    g_Server->SetAuth(entry, nullptr, nullptr);
}

// ---- Actions shared by many rows -------------------------------------------

void SetNumber(ConfigParseContext& context, const ElementRule& rule, const CStr& text)
{
    context.m_Config->*rule.number = ReadInt(context, text.Str());
}

void SetAtLeastOne(ConfigParseContext& context, const ElementRule& rule, const CStr& text)
{
    int number = ReadInt(context, text.Str());
    if (number <= 0)
        FatalError("%s", rule.check);
    context.m_Config->*rule.number = number;
}

void SetSeconds(ConfigParseContext& context, const ElementRule& rule, const CStr& text)
{
    context.m_Config->*rule.number = CheckedTimeout(context, text, rule.check);
}

void SetMilliseconds(ConfigParseContext& context, const ElementRule& rule, const CStr& text)
{
    context.m_Config->*rule.number = CheckedTimeout(context, text, rule.check) * MS_PER_SECOND;
}

void SetDirectory(ConfigParseContext& context, const ElementRule& rule, const CStr& text)
{
    if (CheckedDirectory(text, rule.check))
        context.m_Config->*rule.text = text;
}

void SetText(ConfigParseContext& context, const ElementRule& rule, const CStr& text)
{
    if (!text.IsEmpty())
        context.m_Config->*rule.text = text;
}

void ReadNumberAttribute(ConfigParseContext& context, const ElementRule& rule, const char** attributes)
{
    for (const char** a = attributes; a && a[0]; a += 2)
        if (IsNamed(a[0], rule.attribute))
            context.m_Config->*rule.number = ReadInt(context, a[1], a[0]);
}

void ReadPositiveAttribute(ConfigParseContext& context, const ElementRule& rule, const char** attributes)
{
    for (const char** a = attributes; a && a[0]; a += 2)
    {
        if (!IsNamed(a[0], rule.attribute))
            continue;
        int number = ReadInt(context, a[1], a[0]);
        if (number > 0)
            context.m_Config->*rule.number = number;
    }
}

// An attribute's text; an empty value keeps what was there.
void ReadTextAttribute(ConfigParseContext& context, const ElementRule& rule, const char** attributes)
{
    for (const char** a = attributes; a && a[0]; a += 2)
        if (IsNamed(a[0], rule.attribute) && *a[1])
            context.m_Config->*rule.text = a[1];
}

void ReadSize(ConfigParseContext& context, const ElementRule& rule, const char** attributes)
{
    for (const char** a = attributes; a && a[0]; a += 2)
    {
        int CConfig::*field = IsNamed(a[0], "height") ? rule.number : IsNamed(a[0], "width") ? rule.width : nullptr;
        if (!field)
            continue;
        int n = ReadInt(context, a[1], a[0]);
        if (n > 0)
            context.m_Config->*field = n;
    }
}

// ---- Actions of one row each -------------------------------------------------

// In document order, so the first invalid attribute gives the message.
void ReadServer(ConfigParseContext& context, const ElementRule&, const char** attributes)
{
    for (const char** a = attributes; a && a[0]; a += 2)
    {
        if (IsNamed(a[0], "port"))
        {
            long long port = ReadNumber(context, a[1], ANY_NUMBER, a[0]);
            if (port < 1 || port > 65535)
                FatalError("Invalid TCP port. It must be in the 1 to 65535 range");
            context.m_Config->m_nPort = static_cast<int>(port);
        }
        else if (IsNamed(a[0], "maxconn"))
        {
            long long connections = ReadNumber(context, a[1], ANY_NUMBER, a[0]);
            if (connections <= 0 || connections > INT_MAX)
                FatalError("Invalid max. connection value. It must be greater than 0");
            context.m_Config->m_nMaxConnections = static_cast<int>(connections);
        }
    }
}

// The values as written, an empty password included.
void ReadAdmin(ConfigParseContext& context, const ElementRule&, const char** attributes)
{
    for (const char** a = attributes; a && a[0]; a += 2)
    {
        if (IsNamed(a[0], "user"))
            context.m_Config->m_strAdminUser = a[1];
        else if (IsNamed(a[0], "password"))
            context.m_Config->m_strAdminPassword = a[1];
    }
}

void AddDefaultDocument(ConfigParseContext&, const ElementRule&, const CStr& text)
{
    if (!text.IsEmpty())
        g_Server->m_DefaultDocs.Add(text.Str());
}

// The output directory follows the home directory.
void SetHomeDirectory(ConfigParseContext& context, const ElementRule& rule, const CStr& text)
{
    if (!CheckedDirectory(text, rule.check))
        return;
    CConfig* config = context.m_Config;
    config->m_strHomeDir = text;
    config->m_strOutDir = text;
    config->m_strOutDir.AppendChar(FileSystem::Separator);
    config->m_strOutDir.Append("out");
}

// Kept with its separator at the end; the directories made from it stay.
void SetZarnDirectory(ConfigParseContext& context, const ElementRule& rule, const CStr& text)
{
    if (!CheckedDirectory(text, rule.check))
        return;
    CStr& directory = context.m_Config->m_strZarnDir;
    directory = text;
    if (directory.GetAt(directory.GetLength() - 1) != FileSystem::Separator)
        directory.AppendChar(FileSystem::Separator);
}

void SetMaxClientConnections(ConfigParseContext& context, const ElementRule& rule, const CStr& text)
{
    long long connections = ReadNumber(context, text.Str(), ANY_NUMBER);
    if (connections < 0 || connections > INT_MAX)
        FatalError("%s", rule.check);
    context.m_Config->m_MaxClientConnections = static_cast<int>(connections);
}

// Bytes, and more than an int holds.
void SetOutMaxSize(ConfigParseContext& context, const ElementRule& rule, const CStr& text)
{
    long long bytes = ReadNumber(context, text.Str(), ANY_NUMBER);
    if (bytes <= 0)
        FatalError("%s", rule.check);
    context.m_Config->m_OutMaxSize = bytes;
}

// A whole number, kept as a float.
void SetDotDensity(ConfigParseContext& context, const ElementRule& rule, const CStr& text)
{
    int density = ReadInt(context, text.Str());
    if (density <= 0)
        FatalError("%s", rule.check);
    context.m_Config->m_fMaxDotDensity = static_cast<float>(density);
}

// An empty name is no name: the end tag then reports it missing.
void ReadEnviron(ConfigParseContext& context, const ElementRule&, const char** attributes)
{
    context.m_Variable = nullptr;
    for (const char** a = attributes; a && a[0]; a += 2)
    {
        if (IsNamed(a[0], "name") && *a[1])
        {
            context.m_Variable = context.m_Config->m_pEnvironList->Add();
            context.m_Variable->m_strName = a[1];
        }
    }
}

void SetEnviron(ConfigParseContext& context, const ElementRule& rule, const CStr& text)
{
    if (!context.m_Variable)
        FatalError("%s", rule.check);
    if (text.IsEmpty())
        return;
    context.m_Variable->m_strValue = text;
    ExpandDirPlaceholders(context.m_Variable->m_strValue);
}

void ReadMime(ConfigParseContext& context, const ElementRule&, const char** attributes)
{
    context.m_Name.Empty();
    for (const char** a = attributes; a && a[0]; a += 2)
    {
        if (IsNamed(a[0], "type"))
        {
            context.m_Name = a[1];
            break;
        }
    }
}

// One type with the extensions of the text, split at blanks, in their order.
void AddMime(ConfigParseContext& context, const ElementRule&, const CStr& text)
{
    if (context.m_Name.IsEmpty())
        FatalError("Missing type in mime");
    if (text.IsEmpty())
        FatalError("Missing extension in mime\"%s\"", context.m_Name.Str());
    MimeType* type = g_Server->m_pMimeTable->AddType(context.m_Name.Str());
    const char* p = text.Str();
    const char* const blanks = " \t\r\n";
    while (*p)
    {
        p += std::strspn(p, blanks);
        size_t n = std::strcspn(p, blanks);
        if (n == 0)
            break;
        CStr extension;
        extension.Assign(p, static_cast<int>(n));
        type->AddExtension(extension.Str());
        p += n;
    }
}

// Browsable only when the value begins with '1'.
void ReadVirtualDirectory(ConfigParseContext& context, const ElementRule&, const char** attributes)
{
    context.m_Name.Empty();
    context.m_User.Empty();
    context.m_Browse = false;
    for (const char** a = attributes; a && a[0]; a += 2)
    {
        if (IsNamed(a[0], "alias"))
            context.m_Name = a[1];
        else if (IsNamed(a[0], "browse"))
            context.m_Browse = a[1][0] == '1';
        else if (IsNamed(a[0], "user"))
            context.m_User = a[1];
    }
}

// Executable only for execute="1".
void ReadVirtualFile(ConfigParseContext& context, const ElementRule&, const char** attributes)
{
    context.m_Name.Empty();
    context.m_User.Empty();
    context.m_VFileFlags = static_cast<int>(CHttpResource::ENABLED);
    for (const char** a = attributes; a && a[0]; a += 2)
    {
        if (IsNamed(a[0], "alias"))
            context.m_Name = a[1];
        else if (IsNamed(a[0], "execute") && IsOne(a[1]))
            context.m_VFileFlags = static_cast<int>(CHttpResource::ENABLED | CHttpResource::EXECUTABLE);
        else if (IsNamed(a[0], "user"))
            context.m_User = a[1];
    }
}

void AddAlias(ConfigParseContext& context, const CStr& path, bool directory)
{
    const char* kind = directory ? "virtual directory" : "virtual file";
    if (context.m_Name.IsEmpty())
        FatalError("Missing alias in %s", kind);
    if (path.IsEmpty())
        FatalError("Missing path in %s \"%s\"", kind, context.m_Name.Str());
    int type = directory ? CHttpResource::VDIR : CHttpResource::VFILE;
    int flags = directory ? static_cast<int>(context.m_Browse ? CHttpResource::ENABLED | CHttpResource::BROWSABLE
                                                              : CHttpResource::ENABLED)
                          : context.m_VFileFlags;
    CHttpResource* entry = g_Server->AddAlias(context.m_Name.Str(), path.Str(), nullptr, type, flags);
    if (!entry)
        FatalError("Invalid path \"%s\" in %s \"%s\"", path.Str(), kind, context.m_Name.Str());
    ApplyUserAttribute(entry, context.m_User);
}

void AddVirtualDirectory(ConfigParseContext& context, const ElementRule&, const CStr& text)
{
    AddAlias(context, text, true);
}

void AddVirtualFile(ConfigParseContext& context, const ElementRule&, const CStr& text)
{
    AddAlias(context, text, false);
}

void ReadFileMap(ConfigParseContext& context, const ElementRule&, const char** attributes)
{
    context.m_Name.Empty();
    context.m_Arguments.Empty();
    context.m_User.Empty();
    for (const char** a = attributes; a && a[0]; a += 2)
    {
        if (IsNamed(a[0], "ext"))
            context.m_Name = a[1];
        else if (IsNamed(a[0], "args"))
            context.m_Arguments = a[1];
    }
}

// The checks run in this order, so the first failing one gives the message.
void AddFileMap(ConfigParseContext& context, const ElementRule&, const CStr& text)
{
    const char* extension = context.m_Name.Str();
    if (context.m_Name.IsEmpty())
        FatalError("Missing file extension");
    if (context.m_Arguments.IsEmpty())
        FatalError("Missing arguments in filemap \"*.%s\"", extension);
    if (!IsArgumentTemplate(context.m_Arguments))
        FatalError("Invalid arguments in filemap \"*.%s\": they must hold one %%s and no other conversion",
                   extension);
    if (text.IsEmpty())
        FatalError("Missing executable in filemap \"*.%s\"", extension);
    CHttpResource* entry = g_Server->AddAlias(extension, text.Str(), context.m_Arguments.Str(),
                                              CHttpResource::FILEMAP, static_cast<int>(CHttpResource::ENABLED));
    if (!entry)
        FatalError("File not found \"%s\" in filemap \"*.%s\"", text.Str(), extension);
}

// ---- The kinds of rows ----------------------------------------------------------

// A row with its actions, the field it sets and its check.
constexpr ElementRule Rule(StartAction start, EndAction end, int CConfig::*number, CStr CConfig::*text,
                           const char* attribute, const char* check)
{
    ElementRule rule;
    rule.start = start;
    rule.end = end;
    rule.number = number;
    rule.text = text;
    rule.attribute = attribute;
    rule.check = check;
    return rule;
}

// The text as a number, taken without a test.
constexpr ElementRule Number(int CConfig::*field)
{
    return Rule(nullptr, SetNumber, field, nullptr, nullptr, nullptr);
}

// The text as a number that must be greater than 0.
constexpr ElementRule AtLeastOne(int CConfig::*field, const char* message)
{
    return Rule(nullptr, SetAtLeastOne, field, nullptr, nullptr, message);
}

// The text as a time-out of a second to a day, kept in seconds.
constexpr ElementRule Seconds(int CConfig::*field, const char* setting)
{
    return Rule(nullptr, SetSeconds, field, nullptr, nullptr, setting);
}

// The text as a time-out of a second to a day, kept in milliseconds.
constexpr ElementRule Milliseconds(int CConfig::*field, const char* setting)
{
    return Rule(nullptr, SetMilliseconds, field, nullptr, nullptr, setting);
}

// The text as written; an empty text changes nothing.
constexpr ElementRule Text(CStr CConfig::*field)
{
    return Rule(nullptr, SetText, nullptr, field, nullptr, nullptr);
}

// The text as an existing directory; an empty text changes nothing.
constexpr ElementRule Directory(CStr CConfig::*field, const char* message)
{
    return Rule(nullptr, SetDirectory, nullptr, field, nullptr, message);
}

// One attribute as a number, taken without a test.
constexpr ElementRule NumberAttribute(const char* attribute, int CConfig::*field)
{
    return Rule(ReadNumberAttribute, nullptr, field, nullptr, attribute, nullptr);
}

// One attribute as a number, ignored unless greater than 0.
constexpr ElementRule PositiveAttribute(const char* attribute, int CConfig::*field)
{
    return Rule(ReadPositiveAttribute, nullptr, field, nullptr, attribute, nullptr);
}

// The height and width attributes, each ignored unless greater than 0.
constexpr ElementRule Size(int CConfig::*height, int CConfig::*width)
{
    ElementRule rule = Rule(ReadSize, nullptr, height, nullptr, nullptr, nullptr);
    rule.width = width;
    return rule;
}

// A service: present, it is on only with enabled="1". Its one other attribute,
// where it has one, is a text that an empty value leaves alone.
constexpr ElementRule Service(int CConfig::*enabled, const char* attribute = nullptr, CStr CConfig::*field = nullptr)
{
    ElementRule rule = Rule(attribute ? ReadTextAttribute : nullptr, nullptr, nullptr, field, attribute, nullptr);
    rule.enabled = enabled;
    return rule;
}

// An element with actions of its own, and the message of its one check where it has one.
constexpr ElementRule Actions(StartAction start, EndAction end, const char* check = nullptr)
{
    return Rule(start, end, nullptr, nullptr, nullptr, check);
}

// ---- The table --------------------------------------------------------------------

// Every element the loader knows: name, parent, what it sets and its check.
// Any other element is skipped with everything inside it; an element may come
// more than once, and the last one read wins for single settings.
constexpr ConfigElement CONFIG_ELEMENTS[] = {
    {"zarnrx", "", {}},

    {"server", "zarnrx", Actions(ReadServer, nullptr)},
    {"admin", "zarnrx/server", Actions(ReadAdmin, nullptr)},
    {"cache", "zarnrx/server", NumberAttribute("expire", &CConfig::m_nCacheExpire)},
    {"cgitimeout", "zarnrx/server", Seconds(&CConfig::m_nCgiTimeout, "CGI")},
    {"dbdir", "zarnrx/server", Directory(&CConfig::m_strDbDir, "Invalid database directory")},
    {"defdoc", "zarnrx/server", Actions(nullptr, AddDefaultDocument)},
    {"homedir", "zarnrx/server", Actions(nullptr, SetHomeDirectory, "Invalid home directory")},
    {"logdir", "zarnrx/server", Directory(&CConfig::m_strLogDir, "Invalid log directory")},
    {"logflush", "zarnrx/server", AtLeastOne(&CConfig::m_nLogFlush, "The log flush time must be > 0")},
    {"maxclientconn", "zarnrx/server",
     Actions(nullptr, SetMaxClientConnections,
             "Invalid maxclientconn value. It must be 0 (no limit) or a greater whole number")},
    {"maxpostlen", "zarnrx/server", Number(&CConfig::m_nMaxPostSize)},
    {"outclean", "zarnrx/server", AtLeastOne(&CConfig::m_nOutClean, "The output directory clean time must be > 0")},
    {"outmaxsize", "zarnrx/server", Actions(nullptr, SetOutMaxSize, "The output directory size limit must be > 0")},
    {"servername", "zarnrx/server", Text(&CConfig::m_strServerName)},
    {"zarndir", "zarnrx/server", Actions(nullptr, SetZarnDirectory, "Invalid Zarn directory")},

    {"gallery", "zarnrx", Service(&CConfig::m_nGalleryEnabled)},
    {"index", "zarnrx/gallery", PositiveAttribute("columns", &CConfig::m_nGalleryColumns)},
    {"picture", "zarnrx/gallery", Size(&CConfig::m_nPictureHeight, &CConfig::m_nPictureWidth)},
    {"thumb", "zarnrx/gallery", Size(&CConfig::m_nThumbHeight, &CConfig::m_nThumbWidth)},

    {"index", "zarnrx", Service(&CConfig::m_nIndexEnabled)},

    {"moledit", "zarnrx", Service(&CConfig::m_nMolEditEnabled)},
    {"maxpostlen", "zarnrx/moledit", Number(&CConfig::m_nMolEditMaxPostSize)},
    {"timeout", "zarnrx/moledit", Milliseconds(&CConfig::m_nMolEditTimeout, "moledit")},

    {"probuilder", "zarnrx", Service(&CConfig::m_nProBuilderEnabled)},
    {"maxpostlen", "zarnrx/probuilder", Number(&CConfig::m_nProBuilderMaxPostSize)},

    // pdburl: where structures are downloaded from.
    {"propka", "zarnrx", Service(&CConfig::m_nPropKaEnabled, "pdburl", &CConfig::m_strPdbUrl)},
    {"maxpostlen", "zarnrx/propka", Number(&CConfig::m_nPropKaMaxPostSize)},
    {"timeout", "zarnrx/propka", Milliseconds(&CConfig::m_nPropKaTimeout, "propka")},

    {"zarn", "zarnrx", Service(&CConfig::m_nZarnEnabled)},
    {"maxdotdens", "zarnrx/zarn", Actions(nullptr, SetDotDensity, "The dot density must be > 0")},
    {"maxpostlen", "zarnrx/zarn", Number(&CConfig::m_nZarnMaxPostSize)},
    {"timeout", "zarnrx/zarn", Milliseconds(&CConfig::m_nZarnTimeout, "zarn")},

    {"virtuallogp", "zarnrx", Service(&CConfig::m_nVirtualLogPEnabled)},
    {"maxpostlen", "zarnrx/virtuallogp", Number(&CConfig::m_nVirtualLogPMaxPostSize)},

    {"environ", "zarnrx", Actions(ReadEnviron, SetEnviron, "Missing enviroment variable name")},
    {"mime", "zarnrx", Actions(ReadMime, AddMime)},
    {"vdir", "zarnrx", Actions(ReadVirtualDirectory, AddVirtualDirectory)},
    {"vfile", "zarnrx", Actions(ReadVirtualFile, AddVirtualFile)},
    {"filemap", "zarnrx", Actions(ReadFileMap, AddFileMap)},
};

// True when path is the element's path: its parent's path, '/', its name.
constexpr bool IsPathOf(std::string_view path, const ConfigElement& element)
{
    std::string_view parent = element.parent;
    if (parent.empty())
        return path == element.name;
    return path.size() > parent.size() && path.substr(0, parent.size()) == parent && path[parent.size()] == '/' &&
           path.substr(parent.size() + 1) == element.name;
}

// Every parent is a row of the table, and no element is listed twice under one parent.
constexpr bool IsWholeTable()
{
    for (const ConfigElement& row : CONFIG_ELEMENTS)
    {
        int parents = 0;
        int listed = 0;
        for (const ConfigElement& other : CONFIG_ELEMENTS)
        {
            parents += IsPathOf(row.parent, other);
            listed += std::string_view(row.name) == other.name && std::string_view(row.parent) == other.parent;
        }
        if (parents != (*row.parent ? 1 : 0) || listed != 1)
            return false;
    }
    return true;
}
static_assert(IsWholeTable(), "a configuration element's parent is missing from the table, or one is listed twice");

CStr SettingName(const ConfigElement& element, const char* attribute)
{
    // "zarnrx/server" names "server/..."; the document element's children have no parent part.
    std::string_view parent = element.parent;
    if (parent.substr(0, DOCUMENT_ELEMENT.size()) == DOCUMENT_ELEMENT)
        parent.remove_prefix(std::min(parent.size(), DOCUMENT_ELEMENT.size() + 1));
    CStr name;
    name.Assign(parent.data(), static_cast<int>(parent.size()));
    if (!name.IsEmpty())
        name.AppendChar('/');
    name.Append(element.name);
    if (attribute)
    {
        name.AppendChar(' ');
        name.Append(attribute);
    }
    return name;
}

// The row of an element opened inside the open ones; null when it is skipped.
const ConfigElement* FindElement(const std::vector<const ConfigElement*>& open, const char* name)
{
    const ConfigElement* parent = open.empty() ? nullptr : open.back();
    if (!open.empty() && !parent)
        return nullptr;   // inside a skipped subtree
    for (const ConfigElement& element : CONFIG_ELEMENTS)
    {
        bool under = parent ? IsPathOf(element.parent, *parent) : *element.parent == '\0';
        if (under && std::strcmp(element.name, name) == 0)
            return &element;
    }
    return nullptr;
}

// ---- The XML reader's callbacks -----------------------------------------------------

int ConfigStartElement(void* user, const char* name, const char** attributes)
{
    ConfigParseContext& context = *static_cast<ConfigParseContext*>(user);
    const ConfigElement* element = FindElement(context.m_Open, name);
    if (element)
    {
        context.m_Element = element;
        const ElementRule& rule = element->rule;
        if (rule.start)
            rule.start(context, rule, attributes);
        if (rule.enabled)
        {
            bool enabled = false;
            for (const char** a = attributes; a && a[0]; a += 2)
                enabled = enabled || (IsNamed(a[0], "enabled") && IsOne(a[1]));
            context.m_Config->*rule.enabled = enabled ? 1 : 0;
        }
    }
    context.m_Open.push_back(element);
    return 0;
}

int ConfigCharData(void* user, const char* text, int length)
{
    static_cast<ConfigParseContext*>(user)->m_Text.Append(text, length);
    return 0;
}

int ConfigEndElement(void* user, const char*)
{
    ConfigParseContext& context = *static_cast<ConfigParseContext*>(user);
    if (context.m_Open.empty())
        return 0;
    const ConfigElement* element = context.m_Open.back();
    context.m_Open.pop_back();
    context.m_Element = element;
    if (element && element->rule.end)
        element->rule.end(context, element->rule, context.m_Text);
    context.m_Text.Empty();
    return 0;
}

void ConfigErrorHandler(XmlParser* parser)
{
    FatalError("In \"zarnrx.xml\" configuration file.\nLine %d, column %d, element %s:\n%s",
               parser->GetErrorLine(), parser->GetErrorColumn(), parser->GetDocumentElement(),
               parser->GetErrorMessage());
}

int ConfigReadCallback(char* buffer, int size, int* count, void* source)
{
    size_t n = std::fread(buffer, 1, static_cast<size_t>(size), static_cast<FILE*>(source));
    *count = static_cast<int>(n);
    return n < static_cast<size_t>(size) ? 1 : 0;
}

}   // namespace

bool LoadConfigFile(CConfig& config, const char* path, std::string* failure)
{
    std::string unused;
    std::string& why = failure ? *failure : unused;
    why.clear();
    if (!path || !*path)
    {
        why = "no path";
        return false;
    }
    long long size = 0;
    // Closed on every way out, also when a callback leaves by an exception.
    std::unique_ptr<FILE, int (*)(FILE*)> file(FileSystem::OpenRegularFile(path, size), std::fclose);
    if (!file)
    {
        why = SystemError::LastText();
        FileStatus status;
        if (FileSystem::GetStatus(path, status) && !status.isRegular)
            why = "not a plain file";
        return false;
    }
    XmlParser parser;
    if (!parser.IsValid())
    {
        why = "no XML parser could be made";
        return false;
    }
    ConfigParseContext context;
    context.m_Config = &config;
    parser.SetUserData(&context);
    parser.SetStartElementHandler(ConfigStartElement);
    parser.SetEndElementHandler(ConfigEndElement);
    parser.SetCharacterDataHandler(ConfigCharData);
    parser.SetErrorHandler(ConfigErrorHandler);
    parser.Parse(ConfigReadCallback, file.get());
    return true;
}

ConfigNumber ParseConfigNumber(const char* text, long long& value)
{
    const char* p = text;
    while (Ascii::IsSpace(*p))
        p++;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        p++;
    const char* digits = p;
    unsigned long long magnitude = 0;
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LLONG_MAX) + 1 : LLONG_MAX;
    bool tooLarge = false;
    for (; Ascii::IsDigit(*p); p++)
    {
        unsigned digit = static_cast<unsigned>(*p - '0');
        tooLarge = tooLarge || magnitude > (limit - digit) / 10;
        if (!tooLarge)
            magnitude = magnitude * 10 + digit;
    }
    if (p == digits)
        return ConfigNumber::NotWhole;
    while (Ascii::IsSpace(*p))
        p++;
    if (*p != '\0')
        return ConfigNumber::NotWhole;
    if (tooLarge)
        return ConfigNumber::OutOfRange;
    // 0 - magnitude wraps to the negative value, LLONG_MIN included.
    value = negative ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
    return ConfigNumber::Whole;
}
