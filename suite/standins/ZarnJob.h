// The job of the stand-in for the suite's command-line program Zarn64.exe,
// which keeps the program's contract:
//   Zarn64.exe INPUT -o BASE [-x [VALUE]]...
// reads the molecule file INPUT, writes console text in code page 437
// (bytes above 0x7F included, CR LF line ends) and leaves its result in
// BASE.EXT, the extension chosen by the format (-f): "ammp" .amp, "MdlMol"
// .mol, "pdb2" .pdb, "infoxml" .xml (with -k logpvirtual: a molinfo document
// holding the virtual logP), any other format its letters and digits in lower
// case, none .out. The result holds the input as it came.
#pragma once

#include "ProgramJob.h"

#include <cctype>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace standin
{

namespace zarn
{

struct Option
{
    char letter;
    std::string value;
    bool hasValue;
};

inline bool TakesValue(char letter)
{
    return strchr("cfgjklpqrst", letter) != nullptr;
}

inline bool IsBareOption(const char* arg)
{
    return arg[0] == '-' && isalpha(static_cast<unsigned char>(arg[1])) && arg[2] == '\0';
}

inline std::string Extension(const std::string& format)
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

// A made-up virtual logP: a quarter per non-blank line, less one and a half.
inline std::string VirtualLogP(const std::string& input)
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

inline std::string MolInfo(const std::string& input, const std::string& value, bool logp)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<molinfo>\n";
    if (logp)
        xml += "  <value name=\"logpvirtual\">" + value + "</value>\n";
    xml += "  <value name=\"bytes\">" + std::to_string(input.size()) + "</value>\n</molinfo>\n";
    return xml;
}

}   // namespace zarn

inline int RunZarn(int argc, char** argv, Console& console, const Hooks& hooks)
{
    using namespace zarn;
    if (argc < 4 || strcmp(argv[2], "-o") != 0)
    {
        console.Say("Usage: Zarn64.exe INPUT -o OUTPUT [options]");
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
    if (!ReadFile(inputPath, input))
    {
        console.Say("ERROR: can't read the input file " + FileName(inputPath));
        return 1;
    }
    if (hooks.inputRead)
        hooks.inputRead(input, base);

    std::string format;
    bool logp = false;
    console.Say("ZARN command-line program (stand-in, " + std::string(MARKER) + ")");
    // Code page 437: 0x82 e acute, 0x94 o diaeresis, 0xE1 sharp s.
    console.Say("Mol\x82" "cule read: " + std::to_string(input.size()) + " bytes");
    console.Say(Rule(hooks, 8) + " " + Bar(hooks) + " Gr\x94\xE1" "e");
    for (const Option& option : options)
    {
        console.Say(std::string("Option -") + option.letter + (option.hasValue ? " " + option.value : ""));
        if (option.letter == 'f')
            format = option.value;
        if (option.letter == 'k' && option.value == "logpvirtual")
            logp = true;
    }
    if (hooks.beforeResult)
        hooks.beforeResult(console, format, base);

    const std::string ext = Extension(format);
    std::string result = input;
    if (ext == "xml")
    {
        std::string value = VirtualLogP(input);
        if (hooks.logp)
            hooks.logp(value);
        result = MolInfo(input, value, logp);
    }
    WriteResult(console, hooks, base + "." + ext, result, "Output written: ");
    console.Say("Done.");
    return 0;
}

}   // namespace standin
