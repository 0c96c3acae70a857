// Program entry: with one argument the program manages its own service entry
// and says how it went, or prints its words (-h, --help); with none it runs as
// the service. A word it does not know, or more than one, ends it with a message
// that names them and points to --help: a mistyped word never starts the service.
#include "CStr.h"
#include "Console.h"
#include "OutputSignals.h"
#include "ServiceControl.h"
#include "ServiceMain.h"

#include <string>

namespace
{

struct Command
{
    const char* word;
    bool (*operation)();
    const char* success;   // null: nothing is said, failure included
    const char* failure;
    const char* help;      // what the word does, for --help
};

const Command COMMANDS[] = {
    {"install", ServiceInstall, "Service installed.", "Unable to install the service or it's already installed",
     "writes the unit (passing ZARNDIR on when set), reloads systemd and enables it"},
    {"uninstall", ServiceUninstall, "Service uninstalled.",
     "Unable to uninstall the service. It could be already uninstalled",
     "stops the service when it runs, disables it and removes its unit"},
    {"start", ServiceStart, "Service started.", "Unable to start the service. It could be already running",
     "starts the installed service"},
    {"stop", ServiceStop, "Service stopped.",
     "Unable to stop the service. It could be already stopped or uninstalled", "stops the running service"},
    {"uninstquiet", ServiceUninstall, nullptr, nullptr, "uninstall, saying nothing whatever happens"},
};

const char* const HELP_WORDS[] = {"-h", "--help"};
const size_t HELP_WORD_COLUMN = 13;

void AddHelpLine(std::string& text, const std::string& word, const char* what)
{
    text += "  " + word + std::string(word.size() < HELP_WORD_COLUMN ? HELP_WORD_COLUMN - word.size() : 1, ' ') +
            what + "\n";
}

// The words the program takes and what each does.
std::string HelpText()
{
    std::string text = "Usage: zarnrx [WORD]\n"
                       "Without a word, runs the ZarnRX service in the foreground until SIGTERM or\n"
                       "SIGINT; its settings are Data/zarnrx.xml in the suite folder (ZARNDIR, else\n"
                       "the program's own folder). One word manages the systemd unit zarnrx.service\n"
                       "through systemctl and says how it went:\n";
    for (const Command& command : COMMANDS)
        AddHelpLine(text, command.word, command.help);
    AddHelpLine(text, std::string(HELP_WORDS[0]) + ", " + HELP_WORDS[1], "prints this help");
    text += "Words are compared without regard to case. ZARN_UNIT_DIR and ZARN_SYSTEMCTL\n"
            "change the unit folder and the systemctl program.\n";
    return text;
}

bool IsHelpWord(const CStr& word)
{
    for (const char* help : HELP_WORDS)
        if (word.CompareNoCase(help) == 0)
            return true;
    return false;
}

// The words of the command line, each in double quotes, a blank between.
std::string QuotedWords(int argc, char** argv)
{
    std::string words;
    for (int i = 1; i < argc; i++)
        words += std::string(i > 1 ? " " : "") + "\"" + argv[i] + "\"";
    return words;
}

}   // namespace

int main(int argc, char** argv)
{
    // Before anything opens a file: no later file may become descriptor 0 to 2.
    Console::OpenMissingStandardStreams();
    // Before any thread starts: a client that hangs up, or a write past the
    // file-size limit, is a failed call, never the end of the service.
    OutputSignals::Ignore();
    if (argc == 2)
    {
        CStr word(argv[1]);
        if (IsHelpWord(word))
            return Console::Print(HelpText().c_str()) ? 0 : FATAL_EXIT_CODE;
        for (const Command& command : COMMANDS)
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
        FatalError("Unknown startup parameter %s (zarnrx --help lists the words)", QuotedWords(argc, argv).c_str());
    }
    if (argc > 2)
        FatalError("Too many startup parameters: %s (one word at most; zarnrx --help lists the words)",
                   QuotedWords(argc, argv).c_str());
    if (!RunServiceDispatcher())
        FatalError("Unable to run the service");
    return 0;
}
