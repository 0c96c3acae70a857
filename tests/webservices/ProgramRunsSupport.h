// Helpers of the model and pKa page tests: the stand-ins of AMMP and PropKa
// put into the test suite beside the command-line program, and the run log
// that the stand-ins append to (tools/StandinSupport.h), read back with the
// request's own paths replaced by short names so that a table can hold them.
#pragma once

#include "webservices/PagesTestSupport.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace runstest
{

typedef std::vector<std::string> Arguments;

inline void InstallPrograms(pagestest::Suite& suite, const std::string& ammpName = "Ammp64.exe")
{
    namespace fs = std::filesystem;
    fs::copy_file(ZARN_TOOLS_DIR "/ammp64_standin", suite.SuiteDir() + "/" + ammpName);
    fs::copy_file(ZARN_TOOLS_DIR "/propka64_standin", suite.SuiteDir() + "/PropKa64.exe");
    suite.m_Config.m_strAmmpProgram = (suite.SuiteDir() + "/" + ammpName).c_str();
}

// Every run recorded in the log, in order.
inline std::vector<Arguments> ReadRuns(const std::string& path)
{
    std::vector<Arguments> runs;
    std::string text = TempDir::ReadFile(path);
    size_t start = 0;
    for (size_t end; (end = text.find(std::string("\0\n", 2), start)) != std::string::npos; start = end + 2)
        runs.push_back(ChildHelper::SplitNul(text.substr(start, end - start + 1)));
    return runs;
}

// The runs with every occurrence of each path replaced by its short name
// (longest paths first, so a base inside another path goes after it).
inline std::vector<Arguments> Shortened(std::vector<Arguments> runs,
                                        std::vector<std::pair<std::string, std::string>> names)
{
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    for (Arguments& run : runs)
        for (std::string& argument : run)
            for (const auto& name : names)
                for (size_t at; !name.first.empty() && (at = argument.find(name.first)) != std::string::npos;)
                    argument.replace(at, name.first.size(), name.second);
    return runs;
}

inline std::string Show(const std::vector<Arguments>& runs)
{
    std::string text;
    for (const Arguments& run : runs)
    {
        text += "[";
        for (const std::string& argument : run)
            text += " <" + argument + ">";
        text += " ]\n";
    }
    return text;
}

}   // namespace runstest
