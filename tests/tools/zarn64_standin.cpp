// The tests' build of the stand-in for the suite's command-line program
// Zarn64.exe: the program's job (suite/standins/ZarnJob.h) with the modes of
// StandinSupport.h, from the environment variable ZARN_STANDIN_MODE and from
// input lines "ZARN-STANDIN: MODE..."; the pid file of "sleep" is BASE.pids,
// and "gate" and "crash" write their part of the result where the whole one goes.
// ZARN_STANDIN_ARGS=PATH dumps the arguments.
#include "StandinSupport.h"
#include "../../suite/standins/ZarnJob.h"

int main(int argc, char** argv)
{
    standin::DumpArguments("ZARN_STANDIN_ARGS", argc, argv);
    standin::RecordRun(argc, argv);
    standin::Modes modes;
    modes.AddFromEnvironment("ZARN_STANDIN_MODE");
    standin::Console console;
    const standin::ResultPath resultPath = [](const std::string& format, const std::string& stem) {
        return stem + "." + standin::zarn::Extension(format);
    };
    int code = standin::RunZarn(argc, argv, console,
                                standin::ModeHooks(modes, "ZARN-STANDIN:", argc, argv, resultPath));
    standin::Flush(console, modes);
    return code;
}
