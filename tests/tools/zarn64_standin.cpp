// Stand-in for the suite's command-line program Zarn64.exe, for the tests and
// for a default install without the suite. It keeps the program's contract:
//   Zarn64.exe INPUT -o BASE [-x [VALUE]]...
// reads the molecule file INPUT, writes console text in code page 437 to
// standard output (bytes above 0x7F included, CR LF line ends) and leaves its
// result in BASE.EXT, the extension chosen by the format (-f): "ammp" .amp,
// "MdlMol" .mol, "pdb2" .pdb, "infoxml" .xml (with -k logpvirtual: a molinfo
// document holding the virtual logP), any other format its letters and digits
// in lower case, none .out.
//
// Modes, from the environment variable ZARN_STANDIN_MODE and from a line
// "ZARN-STANDIN: MODE..." of the input (blank-separated, any number):
//   args      the console lists the arguments, one a line
//   empty     the result file is left empty
//   sleep     sleeps a minute, with a child of its own in its process group;
//             both process ids go to BASE.pids first, one a line
//   silent    no console text
//   nofile    no result file
//   fds       the console lists the open descriptors above 2
//   logp=X    the virtual logP written is the text X
// ZARN_STANDIN_ARGS=PATH writes every argument to PATH, each followed by a
// NUL byte, before anything else.
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{

// Marker that lets an install tell this program from the suite's own.
const char STANDIN_MARKER[] = "ZARN-STANDIN-PROGRAM";

struct Modes
{
    bool args = false;
    bool empty = false;
    bool sleep = false;
    bool silent = false;
    bool nofile = false;
    bool fds = false;
    std::string logp;
};

struct Option
{
    char letter;
    std::string value;
    bool hasValue;
};

std::string g_Console;

void Say(const std::string& line)
{
    g_Console += line;
    g_Console += "\r\n";
}

void AddModes(const std::string& text, Modes& modes)
{
    std::istringstream words(text);
    std::string word;
    while (words >> word)
    {
        if (word == "args")
            modes.args = true;
        else if (word == "empty")
            modes.empty = true;
        else if (word == "sleep")
            modes.sleep = true;
        else if (word == "silent")
            modes.silent = true;
        else if (word == "nofile")
            modes.nofile = true;
        else if (word == "fds")
            modes.fds = true;
        else if (word.compare(0, 5, "logp=") == 0)
            modes.logp = word.substr(5);
    }
}

void ModesFromInput(const std::string& input, Modes& modes)
{
    const std::string marker = "ZARN-STANDIN:";
    size_t at = 0;
    while ((at = input.find(marker, at)) != std::string::npos)
    {
        size_t end = input.find_first_of("\r\n", at);
        AddModes(input.substr(at + marker.size(), end == std::string::npos ? std::string::npos : end - at - marker.size()),
                 modes);
        at += marker.size();
    }
}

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

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

void OpenDescriptors()
{
    std::string list;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
    {
        int fd = atoi(entry.path().filename().c_str());
        if (fd > 2)
            list += " " + std::to_string(fd);
    }
    // The directory listing itself held one descriptor; it is closed by now.
    Say("Open descriptors:" + list);
}

void SleepWithChild(const std::string& base)
{
    pid_t child = fork();
    if (child == 0)
    {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        _exit(0);
    }
    WriteFile(base + ".pids", std::to_string(getpid()) + "\n" + std::to_string(child) + "\n");
    std::this_thread::sleep_for(std::chrono::seconds(60));
}

}   // namespace

int main(int argc, char** argv)
{
    if (const char* dump = getenv("ZARN_STANDIN_ARGS"))
    {
        std::string all;
        for (int i = 0; i < argc; i++)
        {
            all += argv[i];
            all += '\0';
        }
        WriteFile(dump, all);
    }

    Modes modes;
    if (const char* mode = getenv("ZARN_STANDIN_MODE"))
        AddModes(mode, modes);

    if (argc < 4 || strcmp(argv[2], "-o") != 0)
    {
        fprintf(stdout, "Usage: Zarn64.exe INPUT -o OUTPUT [options]\r\n");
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
            Say(std::string("Warning: argument out of place: ") + arg);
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

    std::ifstream in(inputPath, std::ios::binary);
    if (!in)
    {
        Say("ERROR: can't read the input file " + inputPath);
        fwrite(g_Console.data(), 1, g_Console.size(), stdout);
        return 1;
    }
    std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ModesFromInput(input, modes);

    if (modes.sleep)
        SleepWithChild(base);

    std::string format;
    bool logp = false;
    Say("ZARN command-line program (stand-in, " + std::string(STANDIN_MARKER) + ")");
    // Code page 437: 0x82 e acute, 0x94 o diaeresis, 0xC4 and 0xB3 box drawing.
    Say("Mol\x82" "cule read: " + std::to_string(input.size()) + " bytes");
    Say("\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4 \xB3 Gr\x94\xE1" "e");
    for (const Option& option : options)
    {
        std::string line = std::string("Option -") + option.letter;
        if (option.hasValue)
            line += " " + option.value;
        Say(line);
        if (option.letter == 'f')
            format = option.value;
        if (option.letter == 'k' && option.value == "logpvirtual")
            logp = true;
    }
    if (modes.args)
    {
        for (int i = 0; i < argc; i++)
            Say("arg[" + std::to_string(i) + "]=" + argv[i]);
    }
    if (modes.fds)
        OpenDescriptors();

    std::string ext = format.empty() ? "out" : Extension(format);
    std::string result;
    if (!modes.empty)
    {
        if (ext == "xml")
        {
            std::string value = modes.logp.empty() ? VirtualLogP(input) : modes.logp;
            result = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<molinfo>\n";
            if (logp)
                result += "  <value name=\"logpvirtual\">" + value + "</value>\n";
            result += "  <value name=\"bytes\">" + std::to_string(input.size()) + "</value>\n</molinfo>\n";
        }
        else
        {
            result = input;
        }
    }
    if (!modes.nofile)
    {
        WriteFile(base + "." + ext, result);
        Say("Output written: " + base + "." + ext);
    }
    Say("Done.");

    if (!modes.silent)
        fwrite(g_Console.data(), 1, g_Console.size(), stdout);
    return 0;
}
