// The tests' build of the stand-in for the suite's pKa predictor
// PropKa64.exe: the program's job (suite/standins/PropKaJob.h) with the modes
// of StandinSupport.h, from PROPKA_STANDIN_MODE and from input lines
// "PROPKA-STANDIN: MODE..."; the pid file of "sleep" is STRUCTURE.pids, and
// "gate" and "crash" write their part of the result where the table goes.
// PROPKA_STANDIN_ARGS=PATH dumps the arguments.
#include "StandinSupport.h"
#include "../../suite/standins/PropKaJob.h"

int main(int argc, char** argv)
{
    standin::DumpArguments("PROPKA_STANDIN_ARGS", argc, argv);
    standin::RecordRun(argc, argv);
    standin::Modes modes;
    modes.AddFromEnvironment("PROPKA_STANDIN_MODE");
    standin::Console console;
    // The table goes beside the structure, named after it.
    const standin::ResultPath resultPath = [](const std::string&, const std::string& stem) { return stem + ".out"; };
    int code = standin::RunPropKa(argc, argv, console,
                                  standin::ModeHooks(modes, "PROPKA-STANDIN:", argc, argv, resultPath));
    standin::Flush(console, modes);
    return code;
}
