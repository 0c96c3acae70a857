// Stand-in for the suite's command-line program Zarn64.exe, for the tests and
// for a default install without the suite. It keeps the program's contract:
//   Zarn64.exe INPUT -o BASE [-x [VALUE]]...
// reads the molecule file INPUT, writes console text in code page 437 to
// standard output (bytes above 0x7F included, CR LF line ends) and leaves its
// result in BASE.EXT, the extension chosen by the format (-f): "ammp" .amp,
// "MdlMol" .mol, "pdb2" .pdb, "infoxml" .xml (with -k logpvirtual: a molinfo
// document holding the virtual logP), any other format its letters and digits
// in lower case, none .out. The result holds the input as it came.
//
// Modes (StandinSupport.h) come from the environment variable
// ZARN_STANDIN_MODE and from input lines "ZARN-STANDIN: MODE..."; the pid
// file of "sleep" is BASE.pids. ZARN_STANDIN_ARGS=PATH dumps the arguments.
#include "StandinSupport.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace
{

struct Option
{
    char letter;
    std::string value;
    bool hasValue;
};

bool TakesValue(char letter)
{
    return strchr("cfgjklpqrst", letter) != nullptr;
}

bool IsBareOption(const char* arg)
{
    return arg[0] == '-' && isalpha(static_cast<unsigned char>(arg[1])) && arg[2] == '\0';
}

std::string Extension(const std::string& format)
{
    if (format.empty())
        return "out";
    if (format == "ammp")
        return "amp";
    if (format == "MdlMol")
        return "mol";
    if (format == "pdb2")
        return "pdb";
    if (format == "infoxml")
        return "xml";
    std::string ext;
    for (char c : format)
    {
        if (isalnum(static_cast<unsigned char>(c)) && ext.size() < 8)
            ext += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return ext.empty() ? "out" : ext;
}

std::string VirtualLogP(const std::string& input)
{
    int lines = 0;
    std::istringstream in(input);
    std::string line;
    while (std::getline(in, line))
    {
        if (line.find_first_not_of(" \t\r") != std::string::npos)
            lines++;
    }
    char text[32];
    snprintf(text, sizeof(text), "%.5f", lines * 0.25 - 1.5);
    return text;
}

std::string MolInfo(const std::string& input, const standin::Modes& modes, bool logp)
{
    std::string value = modes.logp.empty() ? VirtualLogP(input) : modes.logp;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<molinfo>\n";
    if (logp)
        xml += "  <value name=\"logpvirtual\">" + value + "</value>\n";
    xml += "  <value name=\"bytes\">" + std::to_string(input.size()) + "</value>\n</molinfo>\n";
    return xml;
}

}   // namespace

int main(int argc, char** argv)
{
    standin::DumpArguments("ZARN_STANDIN_ARGS", argc, argv);
    standin::RecordRun(argc, argv);
    standin::Modes modes;
    modes.AddFromEnvironment("ZARN_STANDIN_MODE");
    standin::Console console;

    if (argc < 4 || strcmp(argv[2], "-o") != 0)
    {
        console.Say("Usage: Zarn64.exe INPUT -o OUTPUT [options]");
        console.Flush(modes);
        return 2;
    }
    const std::string inputPath = argv[1];
    const std::string base = argv[3];

    std::vector<Option> options;
    for (int i = 4; i < argc; i++)
    {
        const char* arg = argv[i];
        if (!IsBareOption(arg))
        {
            console.Say(std::string("Warning: argument out of place: ") + arg);
            continue;
        }
        Option option{arg[1], std::string(), false};
        // -r stands alone in some runs; it takes a value only when one follows.
        bool value = TakesValue(option.letter) && i + 1 < argc &&
                     (option.letter != 'r' || !IsBareOption(argv[i + 1]));
        if (value)
        {
            option.value = argv[++i];
            option.hasValue = true;
        }
        options.push_back(option);
    }

    std::string input;
    if (!standin::ReadFile(inputPath, input))
    {
        console.Say("ERROR: can't read the input file " + standin::FileName(inputPath));
        console.Flush(modes);
        return 1;
    }
    modes.AddFromInput(input, "ZARN-STANDIN:");
    if (modes.sleep)
        standin::SleepWithChild(base + ".pids");

    std::string format;
    bool logp = false;
    console.Say("ZARN command-line program (stand-in, " + std::string(standin::MARKER) + ")");
    // Code page 437: 0x82 e acute, 0x94 o diaeresis, 0xE1 sharp s, 0xC4 and 0xB3 box drawing.
    console.Say("Mol\x82" "cule read: " + std::to_string(input.size()) + " bytes");
    console.Say("\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 \xB3 Gr\x94\xE1" "e");
    for (const Option& option : options)
    {
        console.Say(std::string("Option -") + option.letter + (option.hasValue ? " " + option.value : ""));
        if (option.letter == 'f')
            format = option.value;
        if (option.letter == 'k' && option.value == "logpvirtual")
            logp = true;
    }
    if (!modes.sleepOn.empty() && modes.sleepOn == format)
        standin::SleepWithChild(base + ".pids");
    if (modes.args)
        standin::ListArguments(console, argc, argv);
    if (modes.fds)
        standin::ListDescriptors(console);

    std::string ext = Extension(format);
    if (!modes.nofile)
    {
        std::string result = modes.empty ? std::string() : ext == "xml" ? MolInfo(input, modes, logp) : input;
        standin::WriteFile(base + "." + ext, result);
        console.Say("Output written: " + standin::FileName(base + "." + ext));
    }
    console.Say("Done.");
    console.Flush(modes);
    return 0;
}
