// Every setting of the service, with its defaults and the suite's directories.
// One instance, g_Config, is built at start-up, overridden by the configuration
// file (loaded by the service host: LoadConfigFile) and then only read.
#pragma once

#include "CStr.h"
#include "OwningList.h"

#include <string>

// One extra environment variable handed to every CGI program.
struct EnvironVar
{
    CStr m_strName;
    CStr m_strValue;   // directory placeholder expanded when the file is read
};

// The extra variables in the order of the configuration file; owns them.
// Nodes are walked from GetHead(): node->item is the variable, node->index its
// position (0 for the first).
class EnvironList : public OwningList<EnvironVar>
{
public:
    // Appends a variable with empty name and value and returns it.
    EnvironVar* Add() { return AppendNew(); }
};

class CConfig
{
public:
    // Structure files by identifier on the public protein structure server.
    static constexpr const char* DEFAULT_PDB_URL = "http://www.rcsb.org/pdb/files/%PDBID%.%FORMAT%%COMP%";

    // Where the suite directory came from, for the messages that name it.
    enum class SuiteSource
    {
        Environment,     // ZARNDIR
        Settings,        // the suite's settings in the settings store
        ProgramFolder,   // the folder of the running program
        CurrentFolder,   // the current folder, when the program's is unknown
    };

    // The suite directory ZARNDIR names; false when it is unset or empty (an
    // empty one counts as unset, never as the root).
    static bool SuiteDirectoryFromEnvironment(std::string& directory);

    CConfig();
    ~CConfig();
    CConfig(const CConfig&) = delete;
    CConfig& operator=(const CConfig&) = delete;

    CStr m_strAdminUser;
    CStr m_strAdminPassword;   // empty: the administration resources refuse everyone
    CStr m_strAmmpProgram;     // most specific build found; empty when none exists
    CStr m_strDbDir;
    CStr m_strHomeDir;
    CStr m_strLogDir;
    CStr m_strOutDir;
    // Where structures are fetched by identifier: %PDBID%, %FORMAT% and %COMP%
    // are filled in (the pKa service's element may set another server).
    CStr m_strPdbUrl;
    CStr m_strRebolDir;
    CStr m_strServerName;
    CStr m_strZarnDir;         // always ends with the path separator
    SuiteSource m_ZarnDirSource = SuiteSource::Environment;
    CStr m_strWinDir;
    EnvironList* m_pEnvironList = nullptr;

    float m_fMaxDotDensity = 50.0f;

    int m_nGalleryEnabled = 1;
    int m_nPictureHeight = 600;
    int m_nPictureWidth = 800;
    int m_nGalleryColumns = 5;
    int m_nThumbHeight = 96;
    int m_nThumbWidth = 128;

    int m_nMaxConnections = 100;
    int m_MaxClientConnections = 64;   // live connections of one client address; 0: no limit
    int m_nMaxPostSize = 262144;
    int m_nPort = 80;

    int m_nIndexEnabled = 1;
    int m_nMolEditEnabled = 1;
    int m_nMolEditMaxPostSize = 262144;
    int m_nProBuilderEnabled = 1;
    int m_nPropKaEnabled = 1;
    int m_nProBuilderMaxPostSize = 262144;
    int m_nPropKaMaxPostSize = 262144;
    int m_nZarnEnabled = 1;
    int m_nZarnMaxPostSize = 262144;
    int m_nVirtualLogPEnabled = 1;
    int m_nVirtualLogPMaxPostSize = 262144;

    int m_nCacheExpire = 18000;        // seconds
    int m_nCgiTimeout = 10;            // seconds, 1 to 86400
    int m_nLogMaxAge = 604800;         // seconds (seven days)
    int m_nLogFlush = 300;             // seconds
    int m_nOutClean = 3600;            // seconds
    // Bytes the results in the out directory may take; past it the oldest go.
    long long m_OutMaxSize = 256LL * 1024 * 1024;
    int m_nMolEditTimeout = 10000;     // milliseconds
    int m_nPropKaTimeout = 10000;      // milliseconds
    int m_nZarnTimeout = 10000;        // milliseconds

    // A directory placeholder of configured paths, argument templates and
    // environment values, and the directory it stands for.
    struct DirPlaceholder
    {
        const char* name;
        CStr CConfig::*directory;
    };
    // Every placeholder, in the order ExpandDirPlaceholders tries them.
    static constexpr DirPlaceholder DIR_PLACEHOLDERS[] = {
        {"%DBDIR%", &CConfig::m_strDbDir},
        {"%HOMEDIR%", &CConfig::m_strHomeDir},
        {"%LOGDIR%", &CConfig::m_strLogDir},
        {"%REBOLDIR%", &CConfig::m_strRebolDir},
        {"%ZARNDIR%", &CConfig::m_strZarnDir},
        {"%WINDIR%", &CConfig::m_strWinDir},
    };
};

// The process-wide configuration; created and deleted by the service's start-up.
extern CConfig* g_Config;

// True when the path names an existing directory; false for files, missing
// paths, null and the empty path.
bool DirectoryExists(const char* path);
// Why the path cannot be used as a directory, for messages that name it: the
// system's reason ("no such file or directory", "permission denied") or "not
// a folder"; empty when it is a directory.
std::string DirectoryProblem(const char* path);

// Replaces the first directory placeholder found (tried in the order of
// CConfig::DIR_PLACEHOLDERS) by that directory of g_Config; true when one was
// replaced. One per call.
bool ExpandDirPlaceholders(CStr& value);
