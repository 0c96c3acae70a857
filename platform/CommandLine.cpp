// CommandLine's splitting and quoting: the program name first (quotes group,
// backslashes stay), then each argument by the run-time's backslash and quote
// rules; each quoting function is the exact inverse of its part of Split.
#include "CommandLine.h"

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}
}

std::vector<std::string> CommandLine::Split(const char* text)
{
    std::vector<std::string> args;
    if (!text)
        return args;

    const char* p = text;
    while (IsBlank(*p))
        ++p;
    if (!*p)
        return args;

    // The program name: quotes group, backslashes are part of the path.
    std::string program;
    bool quoted = false;
    for (; *p && (quoted || !IsBlank(*p)); ++p)
    {
        if (*p == '"')
            quoted = !quoted;
        else
            program.push_back(*p);
    }
    args.push_back(program);

    for (;;)
    {
        while (IsBlank(*p))
            ++p;
        if (!*p)
            break;

        std::string arg;
        quoted = false;
        while (*p && (quoted || !IsBlank(*p)))
        {
            if (*p == '\\')
            {
                size_t slashes = 0;
                while (*p == '\\')
                {
                    ++slashes;
                    ++p;
                }
                if (*p == '"')
                {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2)
                    {
                        arg.push_back('"');
                        ++p;
                    }
                    // An even count leaves the quote to the code below.
                }
                else
                {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (*p == '"')
            {
                if (quoted && p[1] == '"')
                {
                    arg.push_back('"');
                    p += 2;
                    continue;
                }
                quoted = !quoted;
                ++p;
                continue;
            }
            arg.push_back(*p++);
        }
        args.push_back(arg);
    }
    return args;
}

std::string CommandLine::Quote(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;

    std::string out = "\"";
    size_t slashes = 0;
    for (char c : argument)
    {
        if (c == '\\')
        {
            ++slashes;
            continue;
        }
        if (c == '"')
        {
            out.append(slashes * 2 + 1, '\\');
            out.push_back('"');
        }
        else
        {
            out.append(slashes, '\\');
            out.push_back(c);
        }
        slashes = 0;
    }
    // Backslashes before the closing quote must not escape it.
    out.append(slashes * 2, '\\');
    out.push_back('"');
    return out;
}

bool CommandLine::QuoteProgram(const std::string& program, std::string& quoted)
{
    if (program.find_first_of(std::string("\"\0", 2)) != std::string::npos)
        return false;
    if (!program.empty() && program.find_first_of(" \t") == std::string::npos)
        quoted = program;
    else
        quoted = "\"" + program + "\"";
    return true;
}
