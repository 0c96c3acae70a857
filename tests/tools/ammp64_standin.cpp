// Stand-in for the AMMP molecular-mechanics program (Ammp64.exe and its
// processor-specific builds), for the tests and a default install:
//   Ammp64.exe SCRIPT
// reads SCRIPT, an AMMP-format model followed by commands, and writes the
// "minimised" model (the model lines, those before the first "use " command)
// to the file the last `output "PATH";` command names. Console text goes to
// standard output with CR LF line ends.
// AMMP_STANDIN_MODE (blank-separated): "nooutput" writes no model, "sleep"
// sleeps a minute first. AMMP_STANDIN_COPY=PATH copies SCRIPT there.
// ZARN_STANDIN_RUNS records the run (StandinRuns.h).
#include "StandinRuns.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace
{
using StandinRuns::Say;

bool HasMode(const char* mode)
{
    return StandinRuns::HasMode("AMMP_STANDIN_MODE", mode);
}
}

int main(int argc, char** argv)
{
    StandinRuns::Record(argc, argv);
    if (argc != 2)
    {
        Say("Usage: Ammp64.exe SCRIPT");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        Say(std::string("AMMP: can't open ") + argv[1]);
        return 1;
    }
    std::string script((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (const char* copy = getenv("AMMP_STANDIN_COPY"))
    {
        std::ofstream out(copy, std::ios::binary);
        out << script;
    }
    if (HasMode("sleep"))
        std::this_thread::sleep_for(std::chrono::seconds(60));

    Say("AMMP minimiser (stand-in)");
    size_t commands = script.find("use ");
    std::string model = script.substr(0, commands);
    const std::string marker = "output \"";
    size_t at = script.rfind(marker);
    if (at == std::string::npos)
    {
        Say("AMMP: no output command");
        return 1;
    }
    size_t start = at + marker.size();
    size_t end = script.find('"', start);
    std::string target = script.substr(start, end == std::string::npos ? std::string::npos : end - start);
    Say("Minimising " + std::to_string(model.size()) + " bytes");
    if (!HasMode("nooutput"))
    {
        std::ofstream out(target, std::ios::binary);
        out << model;
        Say("Model written to " + target);
    }
    Say("AMMP done.");
    return 0;
}
