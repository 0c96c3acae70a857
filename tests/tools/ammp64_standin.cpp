// The tests' build of the stand-in for the suite's molecular-mechanics
// program Ammp64.exe: the program's job (suite/standins/AmmpJob.h) with the
// modes of StandinSupport.h, from AMMP_STANDIN_MODE and from input lines
// "AMMP-STANDIN: MODE..."; the pid file of "sleep" is SCRIPT.pids.
// AMMP_STANDIN_ARGS=PATH dumps the arguments; AMMP_STANDIN_COPY=PATH gets a
// copy of SCRIPT as it came.
#include "StandinSupport.h"
#include "../../suite/standins/AmmpJob.h"

int main(int argc, char** argv)
{
    standin::DumpArguments("AMMP_STANDIN_ARGS", argc, argv);
    standin::RecordRun(argc, argv);
    standin::Modes modes;
    modes.AddFromEnvironment("AMMP_STANDIN_MODE");
    standin::Console console;
    standin::Hooks hooks = standin::ModeHooks(modes, "AMMP-STANDIN:", argc, argv);
    auto withModes = hooks.inputRead;
    hooks.inputRead = [withModes](const std::string& script, const std::string& stem) {
        if (const char* copy = getenv("AMMP_STANDIN_COPY"))
            standin::WriteFile(copy, script);
        withModes(script, stem);
    };
    int code = standin::RunAmmp(argc, argv, console, hooks);
    standin::Flush(console, modes);
    return code;
}
