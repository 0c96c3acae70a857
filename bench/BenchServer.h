// What the servers of the load benches share: a server set up as the service
// sets it (its name, the output signals ignored, its log written to a file and
// flushed in the background rather than per line, the home directory, ".htm"
// served as HTML), and the run on a free loopback port until standard input
// ends.
#pragma once

#include "CHttpServer.h"
#include "CLogFile.h"
#include "MimeTable.h"
#include "MimeType.h"
#include "OutputSignals.h"

#include <cstdio>

namespace BenchServer
{

// False, with the reason on standard error, when the log or the home
// directory cannot be used.
inline bool SetUp(CHttpServer& server, const char* home, const char* logDirectory)
{
    // As the service: a client that hangs up is a failed send, not the end.
    OutputSignals::Ignore();
    server.m_ServerName = "ZarnRX";
    server.m_pLog->m_Directory = logDirectory;
    server.m_pLog->m_Prefix = "znrx";
    server.m_pLog->m_bAutoFlush = false;
    try
    {
        server.m_pLog->Open();
    }
    catch (...)
    {
        fprintf(stderr, "cannot open the log in %s\n", logDirectory);
        return false;
    }
    if (!server.SetHomeDirectory(server.m_HomeDirectory, CStr(home)))
    {
        fprintf(stderr, "not a directory: %s\n", home);
        return false;
    }
    server.m_pMimeTable->AddType("text/html")->AddExtension("htm");
    return true;
}

// How a bench server shares its connections among client addresses.
enum class ClientShare
{
    None,      // wrk opens every connection from one address, as a reverse proxy would
    Service,   // the service's default share: the waiting load comes from many addresses
};

// Listens on a port the system picks and prints "PORT n", serves until
// standard input ends, then stops and flushes the log; the exit code.
inline int ServeUntilInputEnds(CHttpServer& server, ClientShare share = ClientShare::None)
{
    if (share == ClientShare::None)
        server.m_MaxClientConnections = 0;
    server.m_nPort = 0;
    if (!server.Listen() || !server.StartThread())
    {
        fprintf(stderr, "cannot listen\n");
        return 1;
    }
    printf("PORT %d\n", server.GetListeningPort());
    fflush(stdout);

    while (fgetc(stdin) != EOF)
    {
    }
    server.Stop();
    server.m_pLog->Flush();
    return 0;
}

}   // namespace BenchServer
