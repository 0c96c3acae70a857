// Program entry: with one argument the program manages its own service entry
// and says how it went; with none (or more than one) it runs as the service.
#include "CStr.h"
#include "Console.h"
#include "ServiceControl.h"
#include "ServiceMain.h"

namespace
{

struct Command
{
    const char* word;
    bool (*operation)();
    const char* success;   // null: nothing is said, failure included
    const char* failure;
};

const Command kCommands[] = {
    {"install", ServiceInstall, "Service installed.", "Unable to install the service or it's already installed"},
    {"uninstall", ServiceUninstall, "Service uninstalled.",
     "Unable to uninstall the service. It could be already uninstalled"},
    {"start", ServiceStart, "Service started.", "Unable to start the service. It could be already running"},
    {"stop", ServiceStop, "Service stopped.",
     "Unable to stop the service. It could be already stopped or uninstalled"},
    {"uninstquiet", ServiceUninstall, nullptr, nullptr},
};

}   // namespace

int main(int argc, char** argv)
{
    // Before anything opens a file: no later file may become descriptor 0 to 2.
    Console::OpenMissingStandardStreams();
    if (argc == 2)
    {
        CStr word(argv[1]);
        for (const Command& command : kCommands)
        {
            if (word.CompareNoCase(command.word) != 0)
                continue;
            bool ok = command.operation();
            if (!command.success)
                return 0;
            if (!ok)
                FatalError("%s", command.failure);
            Console::ShowMessage("ZARN RX", command.success);
            return 0;
        }
        FatalError("Unknown startup parameter");
    }
    if (!RunServiceDispatcher())
        FatalError("Unable to run the service");
    return 0;
}
