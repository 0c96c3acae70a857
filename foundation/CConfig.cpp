// The configuration's defaults: the suite directory from the environment, the
// suite's settings or our own folder, the directories made from it, and the
// placeholder expansion. Settings are only read here; the file is the host's job.
#include "CConfig.h"

#include "CCpuInfo.h"
#include "FileSystem.h"
#include "JoinPath.h"
#include "RegistryKey.h"
#include "SystemError.h"
#include "SystemInfo.h"

#include <cstring>
#include <string>

// Fills the settings in order of dependency: the suite directory first, then the paths joined to
// it. The suite directory comes from the first source that yields one, and m_ZarnDirSource records
// which that was. ReadSettingText leaves its target alone when nothing usable is stored, so the
// emptiness tests in the constructor decide whether the next source is tried.
// ExpandDirPlaceholders reads the finished directories through g_Config, which must be set before
// it can replace anything.
CConfig* g_Config = nullptr;

namespace {

const char* const SUITE_KEY = "Software\\Wow6432Node\\QBL\\ZARN QX";
const char* const REBOL_KEY = "Software\\Rebol\\View";
const char* const DEFAULT_ADMIN_USER = "admin";
const unsigned VALUE_BUFFER_SIZE = 260;

// Reads one text value; a missing, non-text or too long value leaves text alone.
void ReadSettingText(const RegistryKey& key, const char* name, CStr& text)
{
    RegistryType type = RegistryType::None;
    unsigned size = 0;
    if (!key.QueryValue(name, type, size))
        return;
    // The size is asked for first, so a long value is refused whole instead of being cut: 259
    // bytes pass, 260 do not.
    if (type != RegistryType::String || size >= VALUE_BUFFER_SIZE)
        return;
    char buffer[VALUE_BUFFER_SIZE];
    // Goes in as the buffer's capacity and comes back as the bytes read, which bounds the search
    // for the NUL below.
    unsigned got = sizeof(buffer);
    if (!key.ReadValue(name, buffer, got))
        return;
    // Stored text need not carry its NUL: it ends at the first NUL or the data's end.
    size_t length = strnlen(buffer, got);
    if (length)
        text.Assign(buffer, static_cast<int>(length));
    else
        text.Empty();
}

} // namespace

bool CConfig::SuiteDirectoryFromEnvironment(std::string& directory)
{
    return SystemInfo::ReadEnvironment("ZARNDIR", directory) && !directory.empty();
}

CConfig::CConfig()
{
    // Suite directory: environment, then the suite's settings, then our own folder.
    std::string text;
    if (SuiteDirectoryFromEnvironment(text))
    {
        m_strZarnDir.Assign(text.c_str(), static_cast<int>(text.size()));
        m_ZarnDirSource = SuiteSource::Environment;
    }
    else
    {
        RegistryKey key;
        if (key.Open(RegistryRoot::Machine, SUITE_KEY))
        {
            ReadSettingText(key, "Path", m_strZarnDir);
            ReadSettingText(key, "RebolPath", m_strRebolDir);
            key.Close();
        }
        // Provisional: it stands only if the settings gave a path, and the fallbacks below
        // overwrite it.
        m_ZarnDirSource = SuiteSource::Settings;
        if (m_strZarnDir.IsEmpty())
        {
            if (SystemInfo::ExecutablePath(text))
            {
                m_strZarnDir.Assign(text.c_str(), static_cast<int>(text.size()));
                m_strZarnDir.StripFileName();
                m_ZarnDirSource = SuiteSource::ProgramFolder;
            }
            else
            {
                m_strZarnDir.GetCurrentDirectory(false);
                m_ZarnDirSource = SuiteSource::CurrentFolder;
            }
        }
    }

    // Also empty whenever the environment named the suite directory, because the suite's settings
    // are not opened then.
    if (m_strRebolDir.IsEmpty())
    {
        RegistryKey key;
        if (key.Open(RegistryRoot::User, REBOL_KEY))
            ReadSettingText(key, "Home", m_strRebolDir);
    }

    m_strWinDir = SystemInfo::OperatingSystemDirectory().c_str();

    // Joining an empty name adds the closing separator that the member promises, whichever source
    // the directory came from.
    m_strZarnDir = JoinPath(m_strZarnDir, "");

    // The search rewrites its argument even when it finds nothing, so it works on a copy and the
    // member stays empty on failure.
    CStr ammp = JoinPath(m_strZarnDir, "Ammp64.exe");
    if (g_CpuInfo.FindExeVariant(ammp))
        m_strAmmpProgram = ammp;

    m_strAdminUser = DEFAULT_ADMIN_USER;
    m_strPdbUrl = DEFAULT_PDB_URL;
    // Made even when no variable is configured, so the pointer is never null once construction is
    // done.
    m_pEnvironList = new EnvironList;

    std::string sep(1, FileSystem::Separator);
    m_strDbDir = JoinPath(m_strZarnDir, ("Data" + sep + "Databases").c_str());
    m_strHomeDir = JoinPath(m_strZarnDir, ("Data" + sep + "ZarnRX").c_str());
    m_strLogDir = JoinPath(m_strZarnDir, ("Data" + sep + "Logs").c_str());
    // Built from m_strHomeDir, so it must come after that line.
    m_strOutDir = JoinPath(m_strHomeDir, "out");

    if (SystemInfo::HostName(text))
        m_strServerName = text.c_str();
}

CConfig::~CConfig()
{
    delete m_pEnvironList;
}

bool DirectoryExists(const char* path)
{
    if (!path || !*path)
        return false;
    FileStatus status;
    return FileSystem::GetStatus(path, status) && status.isDirectory;
}

std::string DirectoryProblem(const char* path)
{
    if (!path || !*path)
        return "no folder named";
    FileStatus status;
    // The reason is fetched straight after the failed call, before another system call can replace
    // it.
    if (!FileSystem::GetStatus(path, status))
        return SystemError::LastText();
    return status.isDirectory ? std::string() : std::string("not a folder");
}

bool ExpandDirPlaceholders(CStr& value)
{
    if (!g_Config || value.IsEmpty())
        return false;
    // Table order decides, not the position in the text: "%ZARNDIR%;%DBDIR%" has %DBDIR% replaced
    // first, and %ZARNDIR% waits for another call.
    for (const CConfig::DirPlaceholder& placeholder : CConfig::DIR_PLACEHOLDERS)
    {
        if (value.Find(placeholder.name) >= 0)
            return value.Replace(placeholder.name, (g_Config->*placeholder.directory).Str());
    }
    return false;
}
