// The job of the stand-in for the suite's pKa predictor PropKa64.exe, which
// keeps the contract the pKa page relies on:
//   PropKa64.exe STRUCTURE.pdb
// reads the structure, writes console text in code page 437 and leaves a
// table of the ionisable residues it found in STRUCTURE.out.
#pragma once

#include "ProgramJob.h"

#include <cstdio>
#include <sstream>
#include <string>

namespace standin
{

namespace propka
{

struct Group
{
    const char* residue;
    double pKa;
};

const Group GROUPS[] = {{"ASP", 3.8}, {"GLU", 4.5}, {"HIS", 6.5}, {"CYS", 9.0},
                        {"TYR", 10.0}, {"LYS", 10.5}, {"ARG", 12.5}};

// One line per ionisable residue of the structure's ATOM records (its CA atom).
inline std::string PkaTable(const std::string& structure)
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

}   // namespace propka

inline int RunPropKa(int argc, char** argv, Console& console, const Hooks& hooks)
{
    std::string structure;
    if (argc != 2 || !ReadFile(argv[1], structure))
    {
        console.Say("Usage: PropKa64.exe STRUCTURE.pdb");
        return 2;
    }
    std::string base = argv[1];
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && base.find('/', dot) == std::string::npos)
        base.resize(dot);
    if (hooks.inputRead)
        hooks.inputRead(structure, base);

    console.Say("PROPKA pKa prediction (stand-in, " + std::string(MARKER) + ")");
    // Code page 437: 0xE6 micro sign, 0x82 e acute.
    console.Say("Structure read: " + std::to_string(structure.size()) + " bytes, pr\x82" "diction at 25 \xE6" "M");
    if (hooks.beforeResult)
        hooks.beforeResult(console, std::string(), base);
    WriteResult(console, hooks, base + ".out", propka::PkaTable(structure), "Written: ");
    console.Say("Done.");
    return 0;
}

}   // namespace standin
