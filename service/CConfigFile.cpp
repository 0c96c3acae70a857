// Loading the configuration file into g_Config and g_Server: four callbacks of
// the XML reader walk an element-state stack; attributes are read at start
// tags, element text at end tags. Rules kept here:
//  1. An element the loader does not know is skipped with everything inside it.
//  2. Invalid values end the start through FatalError with a message naming
//     the setting; a missing file leaves every default.
//  3. Text values are taken as written (not trimmed); numbers read like atoi,
//     except that maxclientconn must be digits alone.
//  4. A filemap's argument template holds exactly one "%s" and no other
//     conversion, so a script path can never be read as a format directive.
//  5. Nothing here logs or shows the administrator's password.
//  6. Every time-out lies between a second and a day, so none overflows when
//     it is turned into milliseconds and none waits for ever (CGI's 0, "no
//     limit", included).
#include "CConfig.h"

#include "CHttpResource.h"
#include "CHttpServer.h"
#include "CStr.h"
#include "FileSystem.h"
#include "MimeTable.h"
#include "ServiceControl.h"
#include "XmlParser.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

enum class ConfigState
{
    None,            // no element open
    Ignored,         // a skipped subtree
    Document,
    Server, Admin, Cache, CgiTimeout, DbDir, DefDoc, HomeDir, LogDir, LogFlush,
    ServerMaxPostLen, OutClean, OutMaxSize, ServerName, ZarnDir, ServerMaxClientConn,
    Gallery, GalleryIndex,
    Index, MolEdit, ProBuilder, PropKa, Zarn, VirtualLogP,
    MolEditMaxPostLen, MolEditTimeout, PropKaMaxPostLen, PropKaTimeout,
    ProBuilderMaxPostLen, VirtualLogPMaxPostLen,
    ZarnMaxDotDens, ZarnMaxPostLen, ZarnTimeout,
    Environ, Mime, VDir, VFile, FileMap
};

struct Transition
{
    ConfigState parent;
    const char* element;
    ConfigState state;
};

// Every element the loader knows, by the state of its parent. Anything else is skipped.
const Transition kTransitions[] = {
    {ConfigState::None, "zarnrx", ConfigState::Document},

    {ConfigState::Document, "server", ConfigState::Server},
    {ConfigState::Document, "gallery", ConfigState::Gallery},
    {ConfigState::Document, "index", ConfigState::Index},
    {ConfigState::Document, "moledit", ConfigState::MolEdit},
    {ConfigState::Document, "probuilder", ConfigState::ProBuilder},
    {ConfigState::Document, "propka", ConfigState::PropKa},
    {ConfigState::Document, "zarn", ConfigState::Zarn},
    {ConfigState::Document, "virtuallogp", ConfigState::VirtualLogP},
    {ConfigState::Document, "environ", ConfigState::Environ},
    {ConfigState::Document, "mime", ConfigState::Mime},
    {ConfigState::Document, "vdir", ConfigState::VDir},
    {ConfigState::Document, "vfile", ConfigState::VFile},
    {ConfigState::Document, "filemap", ConfigState::FileMap},

    {ConfigState::Server, "admin", ConfigState::Admin},
    {ConfigState::Server, "cache", ConfigState::Cache},
    {ConfigState::Server, "cgitimeout", ConfigState::CgiTimeout},
    {ConfigState::Server, "dbdir", ConfigState::DbDir},
    {ConfigState::Server, "defdoc", ConfigState::DefDoc},
    {ConfigState::Server, "homedir", ConfigState::HomeDir},
    {ConfigState::Server, "logdir", ConfigState::LogDir},
    {ConfigState::Server, "logflush", ConfigState::LogFlush},
    {ConfigState::Server, "maxpostlen", ConfigState::ServerMaxPostLen},
    {ConfigState::Server, "outclean", ConfigState::OutClean},
    {ConfigState::Server, "outmaxsize", ConfigState::OutMaxSize},
    {ConfigState::Server, "servername", ConfigState::ServerName},
    {ConfigState::Server, "zarndir", ConfigState::ZarnDir},
    {ConfigState::Server, "maxclientconn", ConfigState::ServerMaxClientConn},

    {ConfigState::Gallery, "index", ConfigState::GalleryIndex},

    {ConfigState::MolEdit, "maxpostlen", ConfigState::MolEditMaxPostLen},
    {ConfigState::MolEdit, "timeout", ConfigState::MolEditTimeout},
    {ConfigState::PropKa, "maxpostlen", ConfigState::PropKaMaxPostLen},
    {ConfigState::PropKa, "timeout", ConfigState::PropKaTimeout},
    {ConfigState::ProBuilder, "maxpostlen", ConfigState::ProBuilderMaxPostLen},
    {ConfigState::VirtualLogP, "maxpostlen", ConfigState::VirtualLogPMaxPostLen},
    {ConfigState::Zarn, "maxdotdens", ConfigState::ZarnMaxDotDens},
    {ConfigState::Zarn, "maxpostlen", ConfigState::ZarnMaxPostLen},
    {ConfigState::Zarn, "timeout", ConfigState::ZarnTimeout},
};

// The directory placeholders an argument template may hold besides "%s".
const char* const kPlaceholders[] = {"%DBDIR%", "%HOMEDIR%", "%LOGDIR%", "%REBOLDIR%", "%ZARNDIR%", "%WINDIR%"};

struct ConfigParseContext
{
    bool m_bBrowse = false;
    CConfig* m_pConfig = nullptr;
    EnvironVar* m_pVariable = nullptr;
    CStr m_Name;
    CStr m_Arguments;
    CStr m_User;
    ConfigState m_State = ConfigState::None;
    int m_nVFileFlags = 0;
    std::vector<ConfigState> m_Stack;
    CStr m_Text;
};

ConfigState Transit(ConfigState parent, const char* element)
{
    for (const Transition& t : kTransitions)
    {
        if (t.parent == parent && std::strcmp(t.element, element) == 0)
            return t.state;
    }
    return ConfigState::Ignored;
}

const int TIMEOUT_MIN_SECONDS = 1;
const int TIMEOUT_MAX_SECONDS = 86400;
const int MS_PER_SECOND = 1000;

// A time-out in seconds, or the end of the start with a message naming it.
int CheckedTimeout(const CStr& text, const char* setting)
{
    int seconds = text.ToInt();
    if (seconds < TIMEOUT_MIN_SECONDS || seconds > TIMEOUT_MAX_SECONDS)
        FatalError("Invalid %s time-out. It must be in the %d to %d seconds range", setting, TIMEOUT_MIN_SECONDS,
                   TIMEOUT_MAX_SECONDS);
    return seconds;
}

int Number(const char* text)
{
    return CStr(text).ToInt();
}

// A count written as decimal digits alone (blanks and line breaks around them
// allowed): false for a sign, a word, an empty text or a number beyond int.
bool ParseCount(const CStr& text, int& value)
{
    const char* p = text.Str();
    p += std::strspn(p, " \t\r\n");
    const char* digits = p;
    long long n = 0;
    for (; *p >= '0' && *p <= '9'; p++)
        if ((n = n * 10 + (*p - '0')) > INT_MAX)
            return false;
    if (p == digits || p[std::strspn(p, " \t\r\n")] != '\0')
        return false;
    value = static_cast<int>(n);
    return true;
}

// The flag of an "enabled" (or "execute") attribute: on only for exactly "1".
bool IsOne(const char* value)
{
    return std::strcmp(value, "1") == 0;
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
        for (const char* placeholder : kPlaceholders)
        {
            size_t n = std::strlen(placeholder);
            if (std::strncmp(p, placeholder, n) == 0)
                skip = n;
        }
        if (!skip)
            return false;
        p += skip;
    }
    return conversions == 1;
}

// "all" or nothing: public. "none", and any value we do not know: nobody.
void ApplyUserAttribute(CHttpResource* entry, CStr& user)
{
    if (user.IsEmpty() || user.Compare("all") == 0)
        return;
    g_Server->SetAuth(entry, nullptr, nullptr);
}

void SetEnabledFlag(ConfigState state, CConfig* config, int enabled)
{
    switch (state)
    {
    case ConfigState::Gallery: config->m_nGalleryEnabled = enabled; break;
    case ConfigState::Index: config->m_nIndexEnabled = enabled; break;
    case ConfigState::MolEdit: config->m_nMolEditEnabled = enabled; break;
    case ConfigState::ProBuilder: config->m_nProBuilderEnabled = enabled; break;
    case ConfigState::PropKa: config->m_nPropKaEnabled = enabled; break;
    case ConfigState::Zarn: config->m_nZarnEnabled = enabled; break;
    case ConfigState::VirtualLogP: config->m_nVirtualLogPEnabled = enabled; break;
    default: break;
    }
}

void ReadAttributes(ConfigParseContext* context, ConfigState parent, ConfigState state, const char* element,
                    const char** attributes)
{
    CConfig* config = context->m_pConfig;
    switch (state)
    {
    case ConfigState::Mime:
        context->m_Name.Empty();
        break;
    case ConfigState::VDir:
        context->m_Name.Empty();
        context->m_User.Empty();
        context->m_bBrowse = false;
        break;
    case ConfigState::VFile:
        context->m_Name.Empty();
        context->m_User.Empty();
        context->m_nVFileFlags = static_cast<int>(CHttpResource::ENABLED);
        break;
    case ConfigState::FileMap:
        context->m_Name.Empty();
        context->m_Arguments.Empty();
        context->m_User.Empty();
        break;
    case ConfigState::Environ:
        context->m_pVariable = nullptr;
        break;
    default:
        break;
    }

    bool typeSeen = false;
    int enabled = 0;
    for (const char** a = attributes; a && a[0]; a += 2)
    {
        const char* name = a[0];
        const char* value = a[1];
        if (parent == ConfigState::Document && state != ConfigState::Server && std::strcmp(name, "enabled") == 0 &&
            IsOne(value))
            enabled = 1;

        switch (state)
        {
        case ConfigState::Server:
            if (std::strcmp(name, "port") == 0)
            {
                int port = Number(value);
                if (port < 1 || port > 65535)
                    FatalError("Invalid TCP port. It must be in the 1 to 65535 range");
                config->m_nPort = port;
            }
            else if (std::strcmp(name, "maxconn") == 0)
            {
                int connections = Number(value);
                if (connections <= 0)
                    FatalError("Invalid max. connection value. It must be greater than 0");
                config->m_nMaxConnections = connections;
            }
            break;
        case ConfigState::Admin:
            if (std::strcmp(name, "user") == 0)
                config->m_strAdminUser = value;
            else if (std::strcmp(name, "password") == 0)
                config->m_strAdminPassword = value;
            break;
        case ConfigState::Cache:
            if (std::strcmp(name, "expire") == 0)
                config->m_nCacheExpire = Number(value);
            break;
        case ConfigState::PropKa:
            // Where structures are downloaded from; an empty one keeps the default.
            if (std::strcmp(name, "pdburl") == 0 && *value)
                config->m_strPdbUrl = value;
            break;
        case ConfigState::GalleryIndex:
            if (std::strcmp(name, "columns") == 0 && Number(value) > 0)
                config->m_nGalleryColumns = Number(value);
            break;
        case ConfigState::Environ:
            // An empty name is no name: the end tag then reports it missing.
            if (std::strcmp(name, "name") == 0 && *value)
            {
                context->m_pVariable = config->m_pEnvironList->Add();
                context->m_pVariable->m_strName = value;
            }
            break;
        case ConfigState::Mime:
            if (std::strcmp(name, "type") == 0 && !typeSeen)
            {
                context->m_Name = value;
                typeSeen = true;
            }
            break;
        case ConfigState::VDir:
            if (std::strcmp(name, "alias") == 0)
                context->m_Name = value;
            else if (std::strcmp(name, "browse") == 0)
                context->m_bBrowse = value[0] == '1';
            else if (std::strcmp(name, "user") == 0)
                context->m_User = value;
            break;
        case ConfigState::VFile:
            if (std::strcmp(name, "alias") == 0)
                context->m_Name = value;
            else if (std::strcmp(name, "execute") == 0 && IsOne(value))
                context->m_nVFileFlags = static_cast<int>(CHttpResource::ENABLED | CHttpResource::EXECUTABLE);
            else if (std::strcmp(name, "user") == 0)
                context->m_User = value;
            break;
        case ConfigState::FileMap:
            if (std::strcmp(name, "ext") == 0)
                context->m_Name = value;
            else if (std::strcmp(name, "args") == 0)
                context->m_Arguments = value;
            break;
        default:
            // picture and thumb are read here and then skipped as unknown.
            if (parent == ConfigState::Gallery && state == ConfigState::Ignored)
            {
                bool picture = std::strcmp(element, "picture") == 0;
                bool thumb = std::strcmp(element, "thumb") == 0;
                int n = Number(value);
                if (n <= 0 || (!picture && !thumb))
                    break;
                if (std::strcmp(name, "height") == 0)
                    (picture ? config->m_nPictureHeight : config->m_nThumbHeight) = n;
                else if (std::strcmp(name, "width") == 0)
                    (picture ? config->m_nPictureWidth : config->m_nThumbWidth) = n;
            }
            break;
        }
    }
    if (parent == ConfigState::Document)
        SetEnabledFlag(state, config, enabled);
}

int ConfigStartElement(void* user, const char* element, const char** attributes)
{
    ConfigParseContext* context = static_cast<ConfigParseContext*>(user);
    ConfigState parent = context->m_Stack.empty() ? ConfigState::None : context->m_Stack.back();
    ConfigState state = Transit(parent, element);
    ReadAttributes(context, parent, state, element, attributes);
    context->m_State = state;
    context->m_Stack.push_back(state);
    return 0;
}

int ConfigCharData(void* user, const char* text, int length)
{
    static_cast<ConfigParseContext*>(user)->m_Text.Append(text, length);
    return 0;
}

bool CheckedDirectory(const CStr& text, const char* message)
{
    if (text.IsEmpty())
        return false;
    if (!DirectoryExists(text.Str()))
        FatalError("%s", message);
    return true;
}

void EndMime(ConfigParseContext* context)
{
    if (context->m_Name.IsEmpty())
        FatalError("Missing type in mime");
    if (context->m_Text.IsEmpty())
        FatalError("Missing extension in mime\"%s\"", context->m_Name.Str());
    MimeType* type = g_Server->m_pMimeTable->AddType(context->m_Name.Str());
    const char* p = context->m_Text.Str();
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

void EndAlias(ConfigParseContext* context, bool directory)
{
    const char* kind = directory ? "virtual directory" : "virtual file";
    if (context->m_Name.IsEmpty())
        FatalError("Missing alias in %s", kind);
    if (context->m_Text.IsEmpty())
        FatalError("Missing path in %s \"%s\"", kind, context->m_Name.Str());
    int type = directory ? CHttpResource::VDIR : CHttpResource::VFILE;
    int flags = directory ? static_cast<int>(context->m_bBrowse ? CHttpResource::ENABLED | CHttpResource::BROWSABLE
                                                                : CHttpResource::ENABLED)
                          : context->m_nVFileFlags;
    CHttpResource* entry =
        g_Server->AddAlias(context->m_Name.Str(), context->m_Text.Str(), nullptr, type, flags);
    if (!entry)
        FatalError("Invalid path \"%s\" in %s \"%s\"", context->m_Text.Str(), kind, context->m_Name.Str());
    ApplyUserAttribute(entry, context->m_User);
}

void EndFileMap(ConfigParseContext* context)
{
    if (context->m_Name.IsEmpty())
        FatalError("Missing file extension");
    if (context->m_Arguments.IsEmpty())
        FatalError("Missing arguments in filemap \"*.%s\"", context->m_Name.Str());
    if (!IsArgumentTemplate(context->m_Arguments))
        FatalError("Invalid arguments in filemap \"*.%s\": they must hold one %%s and no other conversion",
                   context->m_Name.Str());
    if (context->m_Text.IsEmpty())
        FatalError("Missing executable in filemap \"*.%s\"", context->m_Name.Str());
    CHttpResource* entry = g_Server->AddAlias(context->m_Name.Str(), context->m_Text.Str(),
                                              context->m_Arguments.Str(), CHttpResource::FILEMAP,
                                              static_cast<int>(CHttpResource::ENABLED));
    if (!entry)
        FatalError("File not found \"%s\" in filemap \"*.%s\"", context->m_Text.Str(), context->m_Name.Str());
}

void ApplyText(ConfigParseContext* context, ConfigState state)
{
    CConfig* config = context->m_pConfig;
    const CStr& text = context->m_Text;
    switch (state)
    {
    case ConfigState::CgiTimeout:
        config->m_nCgiTimeout = CheckedTimeout(text, "CGI");
        break;
    case ConfigState::DbDir:
        if (CheckedDirectory(text, "Invalid database directory"))
            config->m_strDbDir = text;
        break;
    case ConfigState::DefDoc:
        if (!text.IsEmpty())
            g_Server->m_DefaultDocs.Add(text.Str());
        break;
    case ConfigState::Environ:
        if (!context->m_pVariable)
            FatalError("Missing enviroment variable name");
        if (!text.IsEmpty())
        {
            context->m_pVariable->m_strValue = text;
            ExpandDirPlaceholders(context->m_pVariable->m_strValue);
        }
        break;
    case ConfigState::HomeDir:
        if (CheckedDirectory(text, "Invalid home directory"))
        {
            config->m_strHomeDir = text;
            config->m_strOutDir = text;
            config->m_strOutDir.AppendChar(FileSystem::Separator);
            config->m_strOutDir.Append("out");
        }
        break;
    case ConfigState::LogDir:
        if (CheckedDirectory(text, "Invalid log directory"))
            config->m_strLogDir = text;
        break;
    case ConfigState::LogFlush:
        if (text.ToInt() <= 0)
            FatalError("The log flush time must be > 0");
        config->m_nLogFlush = text.ToInt();
        break;
    case ConfigState::ServerMaxPostLen:
        config->m_nMaxPostSize = text.ToInt();
        break;
    case ConfigState::ServerMaxClientConn:
        if (!ParseCount(text, config->m_MaxClientConnections))
            FatalError("Invalid maxclientconn value. It must be 0 (no limit) or a greater whole number");
        break;
    case ConfigState::OutClean:
        if (text.ToInt() <= 0)
            FatalError("The output directory clean time must be > 0");
        config->m_nOutClean = text.ToInt();
        break;
    case ConfigState::OutMaxSize:
        // Bytes, and more than an int holds: read like atoi, in 64 bits.
        if (std::strtoll(text.Str(), nullptr, 10) <= 0)
            FatalError("The output directory size limit must be > 0");
        config->m_OutMaxSize = std::strtoll(text.Str(), nullptr, 10);
        break;
    case ConfigState::ServerName:
        if (!text.IsEmpty())
            config->m_strServerName = text;
        break;
    case ConfigState::ZarnDir:
        if (CheckedDirectory(text, "Invalid Zarn directory"))
        {
            config->m_strZarnDir = text;
            if (config->m_strZarnDir.GetAt(config->m_strZarnDir.GetLength() - 1) != FileSystem::Separator)
                config->m_strZarnDir.AppendChar(FileSystem::Separator);
        }
        break;
    case ConfigState::MolEditMaxPostLen: config->m_nMolEditMaxPostSize = text.ToInt(); break;
    case ConfigState::ProBuilderMaxPostLen: config->m_nProBuilderMaxPostSize = text.ToInt(); break;
    case ConfigState::PropKaMaxPostLen: config->m_nPropKaMaxPostSize = text.ToInt(); break;
    case ConfigState::ZarnMaxPostLen: config->m_nZarnMaxPostSize = text.ToInt(); break;
    case ConfigState::VirtualLogPMaxPostLen: config->m_nVirtualLogPMaxPostSize = text.ToInt(); break;
    case ConfigState::MolEditTimeout:
        config->m_nMolEditTimeout = CheckedTimeout(text, "moledit") * MS_PER_SECOND;
        break;
    case ConfigState::PropKaTimeout:
        config->m_nPropKaTimeout = CheckedTimeout(text, "propka") * MS_PER_SECOND;
        break;
    case ConfigState::ZarnTimeout:
        config->m_nZarnTimeout = CheckedTimeout(text, "zarn") * MS_PER_SECOND;
        break;
    case ConfigState::ZarnMaxDotDens:
        if (text.ToInt() <= 0)
            FatalError("The dot density must be > 0");
        config->m_fMaxDotDensity = static_cast<float>(text.ToInt());
        break;
    case ConfigState::Mime:
        EndMime(context);
        break;
    case ConfigState::VDir:
        EndAlias(context, true);
        break;
    case ConfigState::VFile:
        EndAlias(context, false);
        break;
    case ConfigState::FileMap:
        EndFileMap(context);
        break;
    default:
        break;
    }
}

int ConfigEndElement(void* user, const char*)
{
    ConfigParseContext* context = static_cast<ConfigParseContext*>(user);
    if (context->m_Stack.empty())
        return 0;
    ConfigState state = context->m_Stack.back();
    context->m_Stack.pop_back();
    context->m_State = state;
    ApplyText(context, state);
    context->m_Text.Empty();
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

bool CConfig::Load(const char* path)
{
    if (!path || !*path)
        return false;
    long long size = 0;
    FILE* file = FileSystem::OpenRegularFile(path, size);
    if (!file)
        return false;
    XmlParser parser;
    if (!parser.IsValid())
    {
        std::fclose(file);
        return false;
    }
    ConfigParseContext context;
    context.m_pConfig = this;
    parser.SetUserData(&context);
    parser.SetStartElementHandler(ConfigStartElement);
    parser.SetEndElementHandler(ConfigEndElement);
    parser.SetCharacterDataHandler(ConfigCharData);
    parser.SetErrorHandler(ConfigErrorHandler);
    parser.Parse(ConfigReadCallback, file);
    std::fclose(file);
    return true;
}
