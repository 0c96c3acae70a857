// Stand-in for the suite's molecular-mechanics program Ammp64.exe, for the
// tests and for a default install without the suite. It keeps the contract
// the model editor relies on:
//   Ammp64.exe SCRIPT
// reads SCRIPT (a model followed by the minimisation script), writes console
// text in code page 437 and leaves the "minimised" model in the file its
// `output "PATH";` line names: the model part of SCRIPT, as it came.
//
// Modes (StandinSupport.h) come from AMMP_STANDIN_MODE and from input lines
// "AMMP-STANDIN: MODE..."; the pid file of "sleep" is SCRIPT.pids.
// AMMP_STANDIN_ARGS=PATH dumps the arguments; AMMP_STANDIN_COPY=PATH gets a
// copy of SCRIPT as it came.
#include "StandinSupport.h"

#include <string>

int main(int argc, char** argv)
{
    standin::DumpArguments("AMMP_STANDIN_ARGS", argc, argv);
    standin::RecordRun(argc, argv);
    standin::Modes modes;
    modes.AddFromEnvironment("AMMP_STANDIN_MODE");
    standin::Console console;

    std::string script;
    if (argc != 2 || !standin::ReadFile(argv[1], script))
    {
        console.Say("Usage: Ammp64.exe SCRIPT");
        console.Flush(modes);
        return 2;
    }
    if (const char* copy = getenv("AMMP_STANDIN_COPY"))
        standin::WriteFile(copy, script);
    modes.AddFromInput(script, "AMMP-STANDIN:");
    if (modes.sleep)
        standin::SleepWithChild(std::string(argv[1]) + ".pids");

    console.Say("AMMP molecular mechanics (stand-in, " + std::string(standin::MARKER) + ")");
    size_t scriptStart = script.find("use none");
    std::string model = script.substr(0, scriptStart);
    // Code page 437: 0x82 e acute, 0xF8 degree sign, 0xC4 box drawing.
    console.Say("\xC4\xC4 Minimisation: " + std::to_string(model.size()) + " bytes of model, 25\xF8" "C, converg\x82");
    if (modes.args)
        standin::ListArguments(console, argc, argv);
    if (modes.fds)
        standin::ListDescriptors(console);

    const std::string key = "output \"";
    size_t at = script.find(key, scriptStart == std::string::npos ? 0 : scriptStart);
    size_t end = at == std::string::npos ? at : script.find('"', at + key.size());
    if (end == std::string::npos)
    {
        console.Say("ERROR: the script names no output file");
        console.Flush(modes);
        return 1;
    }
    std::string output = script.substr(at + key.size(), end - at - key.size());
    if (!modes.nofile)
    {
        standin::WriteFile(output, modes.empty ? std::string() : model);
        console.Say("Atoms and bonds written: " + standin::FileName(output));
    }
    console.Say("Done.");
    console.Flush(modes);
    return 0;
}
