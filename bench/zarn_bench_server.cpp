// The server of the load benches: serves a home directory, with ".cgi" files run
// by one trivial CGI program (which also take POST bodies) and the folder
// "list" of the home directory, when there is one, browsable as "/list/", on a
// free port until its standard input ends, logging as the service does (to a
// file, flushed in the background rather than per line).
//   zarn_bench_server [--service-share] HOME LOGDIR CGI-PROGRAM   prints "PORT n" once listening
//   zarn_bench_server --free-port                                 prints a free loopback port
// Without --service-share no client address is limited (wrk comes from one address);
// with it each address gets the service's default share (the waiting load, from many).
#include "BenchServer.h"
#include "CHttpResource.h"
#include "CHttpServer.h"
#include "FileSystem.h"
#include "TcpListener.h"
#include "TcpSocket.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace
{

// A port nobody listens on right now; the kernel picks it.
int FreePort()
{
    TcpListener probe;
    if (!probe.Listen(TcpSocket::LoopbackAddress(), 0))
        return 0;
    return probe.GetPort();
}

}   // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--free-port") == 0)
    {
        int port = FreePort();
        printf("%d\n", port);
        return port ? 0 : 1;
    }
    BenchServer::ClientShare share = BenchServer::ClientShare::None;
    if (argc == 5 && strcmp(argv[1], "--service-share") == 0)
    {
        share = BenchServer::ClientShare::Service;
        --argc;
        ++argv;
    }
    if (argc != 4)
    {
        fprintf(stderr, "usage: zarn_bench_server [--service-share] HOME LOGDIR CGI-PROGRAM | --free-port\n");
        return 2;
    }

    CHttpServer server;
    if (!BenchServer::SetUp(server, argv[1], argv[2]))
        return 1;
    // ".cgi" scripts run through the program, as an interpreter runs its scripts.
    if (!server.AddAlias("cgi", argv[3], "%s", CHttpResource::FILEMAP, CHttpResource::ENABLED))
    {
        fprintf(stderr, "no CGI program at %s\n", argv[3]);
        return 1;
    }
    // A listing is an answer made in memory, as large as its folder makes it.
    const std::string list = std::string(argv[1]) + "/list";
    FileStatus status;
    if (FileSystem::GetStatus(list.c_str(), status) && status.isDirectory &&
        !server.AddAlias("/list", list.c_str(), nullptr, CHttpResource::VDIR,
                         CHttpResource::ENABLED | CHttpResource::BROWSABLE))
    {
        fprintf(stderr, "cannot map %s\n", list.c_str());
        return 1;
    }
    return BenchServer::ServeUntilInputEnds(server, share);
}
