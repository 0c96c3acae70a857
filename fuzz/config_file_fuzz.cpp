// Fuzzes the configuration file loader with any file: for each input a fresh
// g_Config and g_Server, the bytes as the file, LoadConfigFile. The loader ends
// the start through FatalError on bad XML and bad values; this program brings
// its own FatalError (and g_Server), so the service host's teardown and exit
// are never linked in: here it checks the message and throws back to us.
// A load that gets through leaves only values that pass the loader's checks.
// ZARNDIR is a folder of ours with "www" and "tool.pl" in it, for %ZARNDIR%.
#include "CConfig.h"
#include "CConfigFile.h"
#include "CHttpServer.h"
#include "CStr.h"
#include "FuzzSupport.h"
#include "ServiceControl.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>


CHttpServer* g_Server = nullptr;

using fuzzsupport::Check;
using fuzzsupport::WriteFile;

namespace
{
struct FatalExit
{
};

std::string g_Folder;

// Only values the loader accepts survive a load.
void CheckLoaded(const CConfig& config)
{
    Check(config.m_nPort >= 1 && config.m_nPort <= 65535);
    Check(config.m_nMaxConnections > 0);
    Check(config.m_nLogFlush > 0);
    Check(config.m_nOutClean > 0);
    Check(config.m_fMaxDotDensity > 0);
    Check(config.m_nGalleryColumns > 0);
    Check(config.m_nPictureHeight > 0 && config.m_nPictureWidth > 0);
    Check(config.m_nThumbHeight > 0 && config.m_nThumbWidth > 0);
    Check(!config.m_strPdbUrl.IsEmpty());
    Check(config.m_MaxClientConnections >= 0);
    Check(config.m_OutMaxSize > 0);
    Check(config.m_nCgiTimeout >= 1 && config.m_nCgiTimeout <= 86400);
    for (int ms : {config.m_nMolEditTimeout, config.m_nPropKaTimeout, config.m_nZarnTimeout})
        Check(ms >= 1000 && ms <= 86400 * 1000);
    const CStr& zarnDir = config.m_strZarnDir;
    Check(!zarnDir.IsEmpty() && zarnDir.GetAt(zarnDir.GetLength() - 1) == '/');
}
}   // namespace

// The loader's fatal exit: a message, then no way back into the loader.
void FatalError(const char* format, ...)
{
    CStr message;
    va_list args;
    va_start(args, format);
    message.FormatV(format, args);
    va_end(args);
    Check(!message.IsEmpty());
    throw FatalExit();
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_Folder = fuzzsupport::MakeTempFolder("config");
    std::filesystem::create_directory(g_Folder + "/www");
    WriteFile(g_Folder + "/tool.pl", "#!/bin/sh\n", 10);
    setenv("ZARNDIR", (g_Folder + "/").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = g_Folder + "/zarnrx.xml";
    WriteFile(path, data, size);

    g_Config = new CConfig;
    g_Server = new CHttpServer;
    try
    {
        Check(LoadConfigFile(*g_Config, path.c_str()));
        CheckLoaded(*g_Config);
    }
    catch (const FatalExit&)
    {
        // The service would have stopped here.
    }
    delete g_Server;
    g_Server = nullptr;
    delete g_Config;
    g_Config = nullptr;
    return 0;
}
