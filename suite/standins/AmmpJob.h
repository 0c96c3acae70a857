// The job of the stand-in for the suite's molecular-mechanics program
// Ammp64.exe, which keeps the contract the model editor relies on:
//   Ammp64.exe SCRIPT
// reads SCRIPT (a model followed by the minimisation script), writes console
// text in code page 437 and leaves the "minimised" model in the file its
// `output "PATH";` line names: the model part of SCRIPT, as it came.
#pragma once

#include "ProgramJob.h"

#include <string>

namespace standin
{

inline int RunAmmp(int argc, char** argv, Console& console, const Hooks& hooks)
{
    std::string script;
    if (argc != 2 || !ReadFile(argv[1], script))
    {
        console.Say("Usage: Ammp64.exe SCRIPT");
        return 2;
    }
    if (hooks.inputRead)
        hooks.inputRead(script, argv[1]);

    console.Say("AMMP molecular mechanics (stand-in, " + std::string(MARKER) + ")");
    size_t scriptStart = script.find("use none");
    std::string model = script.substr(0, scriptStart);
    // Code page 437: 0x82 e acute, 0xF8 degree sign.
    console.Say(Rule(hooks, 2) + " Minimisation: " + std::to_string(model.size()) +
                " bytes of model, 25\xF8" "C, converg\x82");
    if (hooks.beforeResult)
        hooks.beforeResult(console, std::string(), argv[1]);

    const std::string key = "output \"";
    size_t at = script.find(key, scriptStart == std::string::npos ? 0 : scriptStart);
    size_t end = at == std::string::npos ? at : script.find('"', at + key.size());
    if (end == std::string::npos)
    {
        console.Say("ERROR: the script names no output file");
        return 1;
    }
    WriteResult(console, hooks, script.substr(at + key.size(), end - at - key.size()), model,
                "Atoms and bonds written: ");
    console.Say("Done.");
    return 0;
}

}   // namespace standin
