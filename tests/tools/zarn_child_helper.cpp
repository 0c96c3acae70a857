// A program for the child-process tests. Its arguments are commands, run in
// order:
//   out TEXT        writes TEXT to standard output
//   err TEXT        writes TEXT to standard error
//   echo            copies standard input to standard output until its end
//   count           reads standard input to its end, prints the byte count
//   read N          reads N bytes of standard input (fewer at its end), writes them
//   args            prints every further argument, each ended by a NUL byte
//   env             prints the environment, each entry ended by a NUL byte
//   cwd             prints the working directory
//   sleep MS        sleeps MS milliseconds
//   bytes N         writes N bytes (byte i is i % 251)
//   nice            prints its nice value
//   fds             prints the open descriptors above 2, blank-separated
//   signals         prints "blocked" and "ignored", each followed by the
//                   numbers of the signals so, blank-separated, and a LF
//   group           prints its process group id, a blank and its process id
//   grandchild MS TEXT
//                   starts a copy of itself in this process group that sleeps
//                   MS milliseconds, then writes TEXT to the shared output
//   grandchild-pid MS TEXT
//                   the same, and prints the grandchild's process id and a LF
//   file PATH       sends standard output to the file PATH from here on
//   wait PATH       reads one byte of the file PATH (of a FIFO: waits for it)
//   tell PATH TEXT  writes TEXT and a LF to the file PATH (a FIFO: the test's
//                   Arrivals), standard output left as it is
//   exit N          ends with exit code N
//   crash           ends by SIGSEGV (no core file)
#include "Crash.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <unistd.h>

extern char** environ;

namespace
{
void Put(const char* data, size_t n, FILE* f = stdout)
{
    fwrite(data, 1, n, f);
    fflush(f);
}

void Put(const std::string& s, FILE* f = stdout)
{
    Put(s.data(), s.size(), f);
}
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
    {
        std::string cmd = argv[i];
        const char* arg = i + 1 < argc ? argv[i + 1] : "";
        if (cmd == "out")
        {
            Put(arg, strlen(arg));
            ++i;
        }
        else if (cmd == "err")
        {
            Put(arg, strlen(arg), stderr);
            ++i;
        }
        else if (cmd == "echo" || cmd == "count")
        {
            char buf[4096];
            size_t total = 0;
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, stdin)) > 0)
            {
                total += n;
                if (cmd == "echo")
                    Put(buf, n);
            }
            if (cmd == "count")
                Put(std::to_string(total));
        }
        else if (cmd == "read")
        {
            std::string data(strtoul(arg, nullptr, 10), '\0');
            size_t got = fread(&data[0], 1, data.size(), stdin);
            Put(data.data(), got);
            ++i;
        }
        else if (cmd == "args")
        {
            for (++i; i < argc; ++i)
                Put(argv[i], strlen(argv[i]) + 1);
        }
        else if (cmd == "env")
        {
            for (char** e = environ; *e; ++e)
                Put(*e, strlen(*e) + 1);
        }
        else if (cmd == "cwd")
        {
            Put(std::filesystem::current_path().string());
        }
        else if (cmd == "sleep")
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(atoi(arg)));
            ++i;
        }
        else if (cmd == "bytes")
        {
            long n = atol(arg);
            std::string block;
            for (long k = 0; k < n; ++k)
                block.push_back(static_cast<char>(k % 251));
            Put(block);
            ++i;
        }
        else if (cmd == "nice")
        {
            errno = 0;
            Put(std::to_string(getpriority(PRIO_PROCESS, 0)));
        }
        else if (cmd == "fds")
        {
            std::string list;
            for (int fd = 3; fd < 1024; ++fd)
            {
                if (fcntl(fd, F_GETFD) != -1)
                    list += (list.empty() ? "" : " ") + std::to_string(fd);
            }
            Put(list);
        }
        else if (cmd == "signals")
        {
            sigset_t blocked;
            sigprocmask(SIG_BLOCK, nullptr, &blocked);
            std::string mask = "blocked";
            std::string ignored = "ignored";
            for (int sig = 1; sig < NSIG; ++sig)
            {
                if (sigismember(&blocked, sig) == 1)
                    mask += " " + std::to_string(sig);
                struct sigaction action;
                if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
                    ignored += " " + std::to_string(sig);
            }
            Put(mask + "\n" + ignored + "\n");
        }
        else if (cmd == "group")
        {
            Put(std::to_string(getpgrp()) + " " + std::to_string(getpid()));
        }
        else if (cmd == "grandchild" || cmd == "grandchild-pid")
        {
            const char* text = i + 2 < argc ? argv[i + 2] : "";
            char sleepCmd[] = "sleep";
            char outCmd[] = "out";
            char* childArgs[] = {argv[0], sleepCmd, argv[i + 1], outCmd, const_cast<char*>(text), nullptr};
            pid_t pid;
            if (posix_spawn(&pid, argv[0], nullptr, nullptr, childArgs, environ) != 0)
                return 3;
            if (cmd == "grandchild-pid")
                Put(std::to_string(pid) + "\n");
            i += 2;
        }
        else if (cmd == "file")
        {
            if (!freopen(arg, "w", stdout))
                return 4;
            ++i;
        }
        else if (cmd == "wait")
        {
            FILE* f = fopen(arg, "r");
            if (!f)
                return 5;
            fgetc(f);
            fclose(f);
            ++i;
        }
        else if (cmd == "tell")
        {
            FILE* f = fopen(arg, "w");
            if (!f)
                return 6;
            Put(std::string(i + 2 < argc ? argv[i + 2] : "") + "\n", f);
            fclose(f);
            i += 2;
        }
        else if (cmd == "exit")
        {
            return atoi(arg);
        }
        else if (cmd == "crash")
        {
            crash::Now();
        }
        else
        {
            fprintf(stderr, "unknown command %s\n", cmd.c_str());
            return 2;
        }
    }
    return 0;
}
