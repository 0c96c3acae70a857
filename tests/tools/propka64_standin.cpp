// Stand-in for the suite's pKa predictor PropKa64.exe, for the tests and for
// a default install without the suite. It keeps the contract the pKa page
// relies on:
//   PropKa64.exe STRUCTURE.pdb
// reads the structure, writes console text in code page 437 and leaves a
// table of the ionisable residues it found in STRUCTURE.out.
//
// Modes (StandinSupport.h) come from PROPKA_STANDIN_MODE and from input lines
// "PROPKA-STANDIN: MODE..."; the pid file of "sleep" is STRUCTURE.pids.
// PROPKA_STANDIN_ARGS=PATH dumps the arguments.
#include "StandinSupport.h"

#include <cstdio>
#include <sstream>
#include <string>

namespace
{

struct Group
{
    const char* residue;
    double pKa;
};

const Group GROUPS[] = {{"ASP", 3.8}, {"GLU", 4.5}, {"HIS", 6.5}, {"CYS", 9.0},
                        {"TYR", 10.0}, {"LYS", 10.5}, {"ARG", 12.5}};

// One line per ionisable residue of the structure's ATOM records (its CA atom).
std::string PkaTable(const std::string& structure)
{
    std::string table = "GROUP      RESIDUE   pKa\n";
    std::istringstream in(structure);
    std::string line;
    int index = 0;
    while (std::getline(in, line))
    {
        if (line.compare(0, 4, "ATOM") != 0 || line.size() < 26 || line.compare(12, 4, " CA ") != 0)
            continue;
        std::string residue = line.substr(17, 3);
        for (const Group& g : GROUPS)
        {
            if (residue == g.residue)
            {
                char row[64];
                snprintf(row, sizeof(row), "%-10s %-8s %5.2f\n", g.residue, line.substr(22, 4).c_str(),
                         g.pKa + 0.05 * (index++ % 5));
                table += row;
            }
        }
    }
    return table;
}

}   // namespace

int main(int argc, char** argv)
{
    standin::DumpArguments("PROPKA_STANDIN_ARGS", argc, argv);
    standin::RecordRun(argc, argv);
    standin::Modes modes;
    modes.AddFromEnvironment("PROPKA_STANDIN_MODE");
    standin::Console console;

    std::string structure;
    if (argc != 2 || !standin::ReadFile(argv[1], structure))
    {
        console.Say("Usage: PropKa64.exe STRUCTURE.pdb");
        console.Flush(modes);
        return 2;
    }
    modes.AddFromInput(structure, "PROPKA-STANDIN:");
    std::string base = argv[1];
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && base.find('/', dot) == std::string::npos)
        base.resize(dot);
    if (modes.sleep)
        standin::SleepWithChild(base + ".pids");

    console.Say("PROPKA pKa prediction (stand-in, " + std::string(standin::MARKER) + ")");
    // Code page 437: 0xE6 micro sign, 0x82 e acute.
    console.Say("Structure read: " + std::to_string(structure.size()) + " bytes, pr\x82" "diction at 25 \xE6" "M");
    if (modes.args)
        standin::ListArguments(console, argc, argv);
    if (modes.fds)
        standin::ListDescriptors(console);
    if (!modes.nofile)
    {
        standin::WriteFile(base + ".out", modes.empty ? std::string() : PkaTable(structure));
        console.Say("Written: " + standin::FileName(base + ".out"));
    }
    console.Say("Done.");
    console.Flush(modes);
    return 0;
}
