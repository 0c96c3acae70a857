// What the stand-ins of the suite's programs share: console text gathered and
// written at the end (code page 437, CR LF line ends), whole-file reads and
// writes, and the points where a test build of a program may step in. The
// programs the default install runs pass no hooks: they do their job and
// nothing a posted molecule or the environment could ask of them besides.
// Their console text holds ASCII and only those bytes above 0x7F that the
// pages' code-page conversion turns into their characters (accented letters,
// degree and micro signs); the code page's box drawing, which that conversion
// leaves as it is and a browser then shows as stray letters, is drawn only by
// the tests' builds, which check that it passes unchanged.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace standin
{

// Marker that lets an install tell a stand-in from the suite's own program.
constexpr char MARKER[] = "ZARN-STANDIN-PROGRAM";

class Console
{
public:
    void Say(const std::string& line)
    {
        m_Text += line;
        m_Text += "\r\n";
    }
    // Written once, at the end of the run, to standard output.
    void Write() const
    {
        fwrite(m_Text.data(), 1, m_Text.size(), stdout);
        fflush(stdout);
    }

private:
    std::string m_Text;
};

// Where a test build steps into a run; each hook is optional.
struct Hooks
{
    // The input has been read; stem is the path the program names its own
    // side files after.
    std::function<void(const std::string& input, const std::string& stem)> inputRead;
    // The job's console lines so far are out and the result is next; format
    // is the command-line program's -f value (empty for the others).
    std::function<void(Console& console, const std::string& format, const std::string& stem)> beforeResult;
    // The result about to be written: it may be changed, or dropped (write false).
    std::function<void(std::string& result, bool& write)> result;
    // The command-line program's virtual logP text, before it goes into the XML.
    std::function<void(std::string& value)> logp;
    // Rules and bars of the console in the code page's box drawing (0xC4,
    // 0xB3) instead of '-' and '|'.
    bool boxDrawing = false;
};

// A horizontal rule of the console, length characters long.
inline std::string Rule(const Hooks& hooks, size_t length)
{
    return std::string(length, hooks.boxDrawing ? '\xC4' : '-');
}

// A vertical bar of the console.
inline std::string Bar(const Hooks& hooks)
{
    return hooks.boxDrawing ? "\xB3" : "|";
}

inline bool ReadFile(const std::string& path, std::string& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

inline void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline std::string FileName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// Writes the result unless a hook drops it; says so on the console.
inline void WriteResult(Console& console, const Hooks& hooks, const std::string& path, std::string result,
                        const char* saying)
{
    bool write = true;
    if (hooks.result)
        hooks.result(result, write);
    if (!write)
        return;
    WriteFile(path, result);
    console.Say(saying + FileName(path));
}

}   // namespace standin
