// The tests' builds of the stand-ins of the suite's programs: the program's
// job (suite/standins/) with the modes a test asks for through an environment
// variable or a marker line of the input, the argument dump, the run log and
// the sleep past a time-out with a child in the process group. Each stand-in
// names its own variable and marker. The builds the default install runs
// have none of this.
//
// Modes (blank-separated, any number):
//   args      the console lists the arguments, one a line
//   empty     the result file is left empty
//   sleep     sleeps a minute, with a child of its own in its process group;
//             both process ids go to the pid file first, one a line
//   silent    no console text
//   nofile    no result file
//   fds       the console lists the open descriptors above 2
//   unlink    deletes the file its standard output goes to (the capture)
//   logp=X    (the command-line program) the virtual logP written is the text X
//   sleep-on=F   (the command-line program) as sleep, only in a run with "-f F"
//   gate=DIR  writes the first half of its result (where the program's build
//             names the result file), then waits at the gate of the folder DIR
//             (PassGate) before it writes the whole result: a result written
//             over time, with the test choosing when it ends
//   helper=F  first starts a helper in the program's process group and
//             writes the helper's id to the file F; once the program has ended,
//             however, the helper writes "<stem>.late" beside the result and
//             sleeps a minute: work a program leaves running behind it
//   cutlate   (with helper=F) "<stem>.late" is made empty before the helper
//             starts, and the helper would fill it only a minute after the
//             program's end: the group's kill leaves it empty beside the
//             whole result, as a kill that catches a helper between its
//             file's creation and its write
//   crash     writes its console so far and the first CRASH_BYTES bytes of
//             its result (where the program's build names the result file),
//             then ends by SIGSEGV: a program that crashes mid-way
//
// ZARN_STANDIN_RUNS=PATH: every stand-in appends one record per run to PATH,
// each argument followed by a NUL byte and then a line feed, so a test sees
// all the runs of one request in order.
#pragma once

#include "../../suite/standins/ProgramJob.h"
#include "Crash.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace standin
{

// What the crash mode leaves of the result: a part no whole result is.
constexpr size_t CRASH_BYTES = 100;

struct Modes
{
    bool args = false;
    bool empty = false;
    bool sleep = false;
    bool silent = false;
    bool nofile = false;
    bool fds = false;
    bool unlink = false;
    bool crash = false;
    bool cutLate = false;
    std::string logp;
    std::string sleepOn;
    std::string gate;
    std::string helper;

    void Add(const std::string& text)
    {
        std::istringstream words(text);
        std::string word;
        while (words >> word)
        {
            if (word == "args")
                args = true;
            else if (word == "empty")
                empty = true;
            else if (word == "sleep")
                sleep = true;
            else if (word == "silent")
                silent = true;
            else if (word == "nofile")
                nofile = true;
            else if (word == "fds")
                fds = true;
            else if (word == "unlink")
                unlink = true;
            else if (word == "crash")
                crash = true;
            else if (word == "cutlate")
                cutLate = true;
            else if (word.compare(0, 5, "logp=") == 0)
                logp = word.substr(5);
            else if (word.compare(0, 9, "sleep-on=") == 0)
                sleepOn = word.substr(9);
            else if (word.compare(0, 5, "gate=") == 0)
                gate = word.substr(5);
            else if (word.compare(0, 7, "helper=") == 0)
                helper = word.substr(7);
        }
    }

    void AddFromEnvironment(const char* variable)
    {
        if (const char* text = getenv(variable))
            Add(text);
    }

    // Every line "<marker> MODE..." of the input.
    void AddFromInput(const std::string& input, const std::string& marker)
    {
        for (size_t at = input.find(marker); at != std::string::npos; at = input.find(marker, at + marker.size()))
        {
            size_t begin = at + marker.size();
            size_t end = input.find_first_of("\r\n", begin);
            Add(input.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        }
    }
};

// Every argument, each followed by a NUL byte, to the file the variable names.
inline void DumpArguments(const char* variable, int argc, char** argv)
{
    const char* path = getenv(variable);
    if (!path)
        return;
    std::string all;
    for (int i = 0; i < argc; i++)
    {
        all += argv[i];
        all += '\0';
    }
    WriteFile(path, all);
}

// Appends this run's arguments to the run log, when one is asked for.
inline void RecordRun(int argc, char** argv)
{
    const char* path = getenv("ZARN_STANDIN_RUNS");
    if (!path)
        return;
    std::string record;
    for (int i = 0; i < argc; i++)
    {
        record += argv[i];
        record += '\0';
    }
    record += '\n';
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << record;
}

inline void ListArguments(Console& console, int argc, char** argv)
{
    for (int i = 0; i < argc; i++)
        console.Say("arg[" + std::to_string(i) + "]=" + argv[i]);
}

inline void ListDescriptors(Console& console)
{
    std::string list;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        int fd = atoi(entry.path().filename().c_str());
        // The listing's own descriptor is closed again by the time it is shown.
        if (fd > 2 && std::filesystem::exists("/proc/self/fd/" + std::to_string(fd)))
            list += " " + std::to_string(fd);
    }
    console.Say("Open descriptors:" + list);
}

// Sleeps a minute beside a child of its own; the pid file gets both ids first.
inline void SleepWithChild(const std::string& pidFile)
{
    pid_t child = fork();
    if (child == 0)
    {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(0);
    }
    WriteFile(pidFile, std::to_string(getpid()) + "\n" + std::to_string(child) + "\n");
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

// A helper in this program's process group that outlives it: its id goes
// to pidFile before the program goes on; once the program has ended (the
// helper is handed to another parent then) it writes "<stem>.late" and
// sleeps a minute. With cutLate the file is there, empty, before the helper
// starts, and the helper writes it only a minute after the program's end.
inline void StartHelper(const std::string& pidFile, const std::string& stem, bool cutLate)
{
    const pid_t program = getpid();
    const std::string late = stem + ".late";
    if (cutLate)
        WriteFile(late, "");
    pid_t helper = fork();
    if (helper == 0)
    {
        while (getppid() == program)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (cutLate)
            std::this_thread::sleep_for(std::chrono::seconds(60));
        WriteFile(late, "written after the program's end\n");
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(0);
    }
    WriteFile(pidFile, std::to_string(helper) + "\n");
}

// The gate of the folder dir, whose FIFOs "go" and "arrived" the test made
// and holds open at both ends: the run opens "go" first, then tells its
// arrival by writing its stem's file name and a line feed to "arrived", and
// reads "go" until the test closes its end. Without a test behind the FIFOs
// it passes at once.
inline void PassGate(const std::string& dir, const std::string& stem)
{
    // Opened before the arrival is told, so that the test's close reaches it.
    int go = open((dir + "/go").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int arrived = open((dir + "/arrived").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (arrived >= 0)
    {
        const std::string line = FileName(stem) + "\n";
        fcntl(arrived, F_SETFL, 0);
        // One short write to a pipe is never interleaved with another run's.
        if (write(arrived, line.data(), line.size()) < 0)
            perror("gate");
        close(arrived);
    }
    if (go < 0)
        return;
    fcntl(go, F_SETFL, 0);
    char byte;
    while (read(go, &byte, 1) > 0)
    {
    }
    close(go);
}

// Where a stand-in's build puts its result for the -f format and the stem.
typedef std::function<std::string(const std::string& format, const std::string& stem)> ResultPath;

// The console as the modes want it, at the end of the run.
inline void Flush(const Console& console, const Modes& modes)
{
    if (modes.unlink)
    {
        std::error_code error;
        std::filesystem::remove(std::filesystem::read_symlink("/proc/self/fd/1", error), error);
    }
    if (!modes.silent)
        console.Write();
}

// The hooks that put the modes into a run: those of the input's marker lines
// are added when the input has been read. resultPath, when given, is where
// the gate mode writes the first half of the result, and the crash mode its
// first bytes.
inline Hooks ModeHooks(Modes& modes, const std::string& marker, int argc, char** argv,
                       ResultPath resultPath = nullptr)
{
    Hooks hooks;
    // The code page's box drawing too, which the pages must pass unchanged.
    hooks.boxDrawing = true;
    auto input = std::make_shared<std::string>();
    hooks.inputRead = [&modes, marker, input](const std::string& text, const std::string& stem) {
        modes.AddFromInput(text, marker);
        *input = text;
        if (!modes.helper.empty())
            StartHelper(modes.helper, stem, modes.cutLate);
        if (modes.sleep)
            SleepWithChild(stem + ".pids");
    };
    hooks.beforeResult = [&modes, argc, argv, input, resultPath](Console& console, const std::string& format,
                                                                  const std::string& stem) {
        if (!modes.sleepOn.empty() && modes.sleepOn == format)
            SleepWithChild(stem + ".pids");
        if (modes.args)
            ListArguments(console, argc, argv);
        if (modes.fds)
            ListDescriptors(console);
        if (!modes.gate.empty())
        {
            if (resultPath)
                WriteFile(resultPath(format, stem), input->substr(0, input->size() / 2));
            PassGate(modes.gate, stem);
        }
        if (modes.crash)
        {
            if (resultPath)
                WriteFile(resultPath(format, stem), (*input + std::string(CRASH_BYTES, '.')).substr(0, CRASH_BYTES));
            Flush(console, modes);
            crash::Now();
        }
    };
    hooks.result = [&modes](std::string& result, bool& write) {
        if (modes.nofile)
            write = false;
        else if (modes.empty)
            result.clear();
    };
    hooks.logp = [&modes](std::string& value) {
        if (!modes.logp.empty())
            value = modes.logp;
    };
    return hooks;
}

}   // namespace standin
