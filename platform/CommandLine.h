// A command line kept as one Windows-style text, split into an argument vector
// the way the Microsoft C run-time does it, so programs get the same arguments
// here as they would on Windows. Nothing goes through a shell.
#pragma once

#include <string>
#include <vector>

class CommandLine
{
public:
    // Splits text into arguments. The first one (the program) ends at the first
    // blank outside quotes and keeps its backslashes; quotes in it only group.
    // The others follow the run-time's rules: blanks (space, tab) separate
    // outside quotes; 2n backslashes before a quote give n backslashes and the
    // quote opens or closes a quoted part; 2n+1 backslashes before a quote give
    // n backslashes and a literal quote; other backslashes are literal; a
    // doubled quote inside a quoted part is a literal quote. Leading blanks are
    // skipped; a null or blank text gives no arguments.
    static std::vector<std::string> Split(const char* text);

    // The inverse for one argument after the program: the text that Split
    // reads back as exactly this argument (quoted only when it holds a blank
    // or a quote, or is empty). Not for the program name: see QuoteProgram.
    static std::string Quote(const std::string& argument);

    // The inverse for the program name, which Split reads without backslash
    // escapes: the name in quotes when it holds a blank or is empty, else as
    // it is. A quote or a NUL byte cannot be written there: false, and quoted
    // is left as it was.
    static bool QuoteProgram(const std::string& program, std::string& quoted);
};
