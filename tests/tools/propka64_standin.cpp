// Stand-in for the pKa predictor PropKa64.exe, for the tests and a default
// install:
//   PropKa64.exe STRUCTURE.pdb
// counts the ATOM records of the structure and leaves its "predictions" in the
// file of the same base with ".out" (bytes above 0x7F in code page 437
// included). Console text goes to standard output with CR LF line ends.
// PROPKA_STANDIN_MODE (blank-separated): "empty" leaves an empty .out file,
// "nofile" none, "sleep" sleeps a minute first.
// ZARN_STANDIN_RUNS records the run (StandinRuns.h).
#include "StandinRuns.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace
{
using StandinRuns::Say;

bool HasMode(const char* mode)
{
    return StandinRuns::HasMode("PROPKA_STANDIN_MODE", mode);
}
}

int main(int argc, char** argv)
{
    StandinRuns::Record(argc, argv);
    if (argc != 2)
    {
        Say("Usage: PropKa64.exe STRUCTURE.pdb");
        return 2;
    }
    std::string path = argv[1];
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        Say("PROPKA: can't open " + path);
        return 1;
    }
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string structure = whole.str();
    if (HasMode("sleep"))
        std::this_thread::sleep_for(std::chrono::seconds(60));

    int atoms = structure.compare(0, 4, "ATOM") == 0 ? 1 : 0;
    for (size_t at = 0; (at = structure.find("\nATOM", at)) != std::string::npos; at++)
        atoms++;
    Say("PROPKA predictor (stand-in) on " + path);
    Say("Atoms read: " + std::to_string(atoms));

    std::string base = path.size() > 4 && path.compare(path.size() - 4, 4, ".pdb") == 0 ? path.substr(0, path.size() - 4) : path;
    if (!HasMode("nofile"))
    {
        std::ofstream out(base + ".out", std::ios::binary);
        if (!HasMode("empty"))
            out << "pKa summary \x84 " << atoms << " atoms\r\nASP   3 A   3.80 <b>\r\nGLU   7 A   4.50\r\n";
    }
    Say("Done.");
    return 0;
}
