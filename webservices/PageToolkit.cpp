// Page toolkit, first half: option builders, command lines, the names of
// templates, output and temporary files, and the search for a run's output.
// Output base names and temporary names are random and unguessable: results
// are served to anyone who names them, so a name must not be predictable.
#include "PageToolkit.h"

#include "CConfig.h"
#include "CommandLine.h"
#include "DirectoryScan.h"
#include "FilePermissions.h"
#include "FileSystem.h"
#include "JoinPath.h"
#include "OutputQuota.h"
#include "RandomNumber.h"
#include "UrlPath.h"

#include "Ascii.h"

#include "Mutex.h"

#include <cfloat>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace
{

// Enough tries that only a broken directory makes a name unobtainable.
const int NAME_ATTEMPTS = 100;

// The temporary files made and not yet removed.
struct TempFileList
{
    Mutex mutex;
    std::set<std::string> paths;
};

TempFileList& TempFiles()
{
    static TempFileList list;
    return list;
}

// The text of a value up to its first NUL: a command line is a C string.
std::string ValueText(const CStr& value)
{
    return std::string(value.Str());
}

void AppendLetter(CStr& options, const char* letter)
{
    options.Append(" -");
    options.Append(letter ? letter : "");
}

// The entry of the directory named as the base, or as the base and a dot,
// that holds the run's result; empty when there is none. Only their status
// is read. Of several, it is the first in byte order that is a file holding
// bytes, else the first of all: an empty file or a folder beside the base (a
// helper the program left, killed with its group between making its file and
// writing it) never hides a whole result behind it.
std::string OutputEntryOfBase(const std::string& directory, const std::string& base)
{
    std::vector<DirectoryEntry> entries;
    DirectoryScan::ReadMatching(directory.c_str(), base.c_str(), entries);
    std::string first;
    std::string firstWithBytes;
    for (const DirectoryEntry& entry : entries)
    {
        const std::string& name = entry.name;
        if (name != base && !(name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
                              name[base.size()] == '.'))
            continue;
        if (first.empty() || name < first)
            first = name;
        // Only a regular file has a size above 0 here (a link counts as its target).
        if (entry.hasStatus && entry.size > 0 && (firstWithBytes.empty() || name < firstWithBytes))
            firstWithBytes = name;
    }
    return firstWithBytes.empty() ? first : firstWithBytes;
}

// A decimal number read whole (ReadNumberField), as a double.
bool ReadDecimal(const CStr& value, double& number)
{
    number = 0;
    const char* begin = value.Str();
    const char* end = begin + value.GetLength();
    if (begin == end)
        return true;
    while (begin < end && Ascii::IsSpace(*begin))
        begin++;
    while (end > begin && Ascii::IsSpace(end[-1]))
        end--;
    // The shape first: from_chars alone would take "inf", "nan" and hex digits.
    const char* p = begin;
    if (p < end && (*p == '+' || *p == '-'))
        p++;
    const char* digits = p;
    int count = 0;
    for (; p < end && Ascii::IsDigit(*p); p++)
        count++;
    if (p < end && *p == '.')
        for (p++; p < end && Ascii::IsDigit(*p); p++)
            count++;
    if (count == 0)
        return false;
    if (p < end && (*p == 'e' || *p == 'E'))
    {
        p++;
        if (p < end && (*p == '+' || *p == '-'))
            p++;
        const char* exponent = p;
        while (p < end && Ascii::IsDigit(*p))
            p++;
        if (p == exponent)
            return false;
    }
    if (p != end)
        return false;
    double read = 0;
    const std::from_chars_result result = std::from_chars(digits, end, read);
    if (result.ec != std::errc() || result.ptr != end || !std::isfinite(read))
        return false;
    number = *begin == '-' ? -read : read;
    return true;
}

}   // namespace

// ---------------------------------------------------------------- options

CStr QuoteArgument(const char* value)
{
    return CStr(CommandLine::Quote(value ? value : "").c_str());
}

void AddOption(CStr& options, const CStr& value, const char* letter)
{
    AppendLetter(options, letter);
    options.AppendChar(' ');
    options.Append(QuoteArgument(ValueText(value).c_str()).Str());
}

bool ReadNumberField(const CStr& value, float& number)
{
    double read = 0;
    const bool ok = ReadDecimal(value, read) && std::fabs(read) <= FLT_MAX;
    number = ok ? static_cast<float>(read) : 0;
    return ok;
}

bool AddFloatOption(CStr& options, const CStr& value, const char* letter, float& number)
{
    AddOption(options, value, letter);
    return ReadNumberField(value, number);
}

bool AddIntOption(CStr& options, const CStr& value, const char* letter, int& number)
{
    AddOption(options, value, letter);
    double read = 0;
    const bool ok = ReadDecimal(value, read) && std::trunc(read) >= INT_MIN && std::trunc(read) <= INT_MAX;
    number = ok ? static_cast<int>(std::trunc(read)) : 0;
    return ok;
}

void AddFlagOption(CStr& options, const CStr& value, const char* letter)
{
    if (value.CompareNoCase("ON") == 0)
        AppendLetter(options, letter);
}

void AddOptionUnlessNone(CStr& options, const CStr& value, const char* letter)
{
    if (value.CompareNoCase("NONE") != 0)
        AddOption(options, value, letter);
}

CStr ProgramCommandLine(const char* programPath, const char* inputFile, const char* outputBase)
{
    // The program's own element ends at a blank outside quotes and takes
    // quotes only as grouping: a quote inside the path cannot be written.
    std::string program = programPath ? programPath : "";
    if (program.empty() || program.find('"') != std::string::npos)
        return CStr();
    CStr line("\"");
    line.Append(program.c_str());
    line.Append("\" ");
    line.Append(QuoteArgument(inputFile).Str());
    line.Append(" -o ");
    line.Append(QuoteArgument(outputBase).Str());
    return line;
}

// ---------------------------------------------------------------- names and files

CStr TemplateFileName(const char* baseName, bool pocket)
{
    CStr name(baseName ? baseName : "");
    if (pocket)
        name.AppendChar('p');
    name.Append(".htm");
    return name;
}

CStr HomeFilePath(const char* name)
{
    return JoinPath(g_Config ? g_Config->m_strHomeDir : CStr(), name ? name : "");
}

bool MakeOutputName(CStr& name)
{
    return OutputQuota::Shared().FreshName(name);
}

CStr MakeOutputBase()
{
    CStr name;
    if (!MakeOutputName(name))
        return CStr();
    return JoinPath(g_Config->m_strOutDir, name.Str());
}

CStr GetTempDirectory()
{
    CStr directory;
    directory.GetTempPath(true);
    if (directory.IsEmpty())
    {
        directory = ".";
        directory.AppendChar(FileSystem::Separator);
    }
    return directory;
}

CStr MakeTempFileName()
{
    CStr directory = GetTempDirectory();
    char number[32];
    for (int attempt = 0; attempt < NAME_ATTEMPTS; attempt++)
    {
        snprintf(number, sizeof(number), "Zr%016llx.tmp", static_cast<unsigned long long>(RandomNumber::Unguessable64()));
        CStr path = directory;
        path.Append(number);
        // Listed before it exists, so the stop never misses it; created here
        // or not at all, so two requests never share a file, and readable by
        // the service alone: it holds a visitor's molecule.
        TempFileList& list = TempFiles();
        std::lock_guard<Mutex> hold(list.mutex);
        if (!list.paths.insert(path.Str()).second)
            continue;
        if (FileSystem::CreateNewFile(path.Str(), FilePermissions::OWNER_READ_WRITE))
            return path;
        list.paths.erase(path.Str());
    }
    return CStr();
}

void RemoveTempFile(const CStr& path)
{
    if (path.IsEmpty())
        return;
    TempFileList& list = TempFiles();
    std::lock_guard<Mutex> hold(list.mutex);
    FileSystem::DeleteFile(path.Str());
    list.paths.erase(path.Str());
}

int RemoveTempFilesLeft()
{
    TempFileList& list = TempFiles();
    std::lock_guard<Mutex> hold(list.mutex);
    int removed = 0;
    for (const std::string& path : list.paths)
    {
        if (FileSystem::DeleteFile(path.c_str()))
            removed++;
    }
    list.paths.clear();
    return removed;
}

bool FindOutputFile(CStr& basePath)
{
    CStr base = basePath;
    basePath.Append(".*");
    int sep = base.ReverseFindChar(FileSystem::Separator);
    std::string directory = sep < 0 ? std::string(".") : std::string(base.Str(), static_cast<size_t>(sep));
    std::string name = sep < 0 ? std::string(base.Str()) : std::string(base.Str() + sep + 1);
    if (directory.empty())
        directory = std::string(1, FileSystem::Separator);
    const std::string found = OutputEntryOfBase(directory, name);
    if (found.empty())
        return false;
    basePath = sep < 0 ? CStr() : base.Left(sep + 1);
    basePath.Append(found.c_str());
    return true;
}

CStr OutFileLink(const CStr& outputPath)
{
    std::string link = "out.ebd?file=";
    AppendEncodedUrlPath(link, outputPath.GetFileName().Str(), false);
    return CStr(link.c_str());
}

CStr LocalServerUrl()
{
    CStr url("http://localhost");
    int port = g_Config ? g_Config->m_nPort : 80;
    if (port != 80)
    {
        url.AppendChar(':');
        url.AppendInt(port);
    }
    return url;
}
