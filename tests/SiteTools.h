// Outside programs of the end-to-end tests (curl, headless Chromium): finding
// them on the PATH, skipping without them (failing under CI, where the setup
// script installs them) and running them with their output captured.
#pragma once

#include "CProcess.h"
#include "CommandLine.h"
#include "MissingTool.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace sitetools
{

// A program of the PATH, or empty.
inline std::string FindTool(const std::string& name)
{
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    for (;;)
    {
        size_t end = dirs.find(':', start);
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (std::filesystem::is_regular_file(candidate))
            return candidate;
        if (end == std::string::npos)
            return std::string();
        start = end + 1;
    }
}

// Runs a program with these arguments and returns its output and error.
inline std::string RunTool(const std::vector<std::string>& args, int timeoutSeconds)
{
    std::string line;
    for (const std::string& a : args)
        line += (line.empty() ? "" : " ") + CommandLine::Quote(a);
    CProcess process;
    process.SetTimeout(timeoutSeconds);
    process.Start(line.c_str(), nullptr, nullptr, CProcess::PROCESS_CAPTURE);
    std::string out;
    char buffer[4096];
    int n;
    while ((n = process.Read(buffer, sizeof(buffer))) > 0)
        out.append(buffer, static_cast<size_t>(n));
    process.Close();
    return out;
}

inline std::vector<std::string> ChromiumArgs(const std::string& browser)
{
    return {browser, "--no-sandbox", "--disable-gpu", "--no-first-run", "--hide-scrollbars",
            "--virtual-time-budget=10000"};
}

// What a driver page's script wrote into its <pre id="report">, as key=value
// lines, after headless Chromium loaded the page; empty when it wrote nothing.
class ChromiumReport
{
public:
    ChromiumReport(const std::string& browser, const std::string& url)
    {
        std::vector<std::string> args = ChromiumArgs(browser);
        args.push_back("--dump-dom");
        args.push_back(url);
        m_Dom = RunTool(args, 60);
        size_t start = m_Dom.find("<pre id=\"report\">");
        if (start != std::string::npos)
            m_Report = m_Dom.substr(start, m_Dom.find("</pre>", start) - start);
    }

    bool Found() const { return !m_Report.empty(); }
    const std::string& Dom() const { return m_Dom; }
    const std::string& Text() const { return m_Report; }
    // The value of a key, "(missing)" when the report has none.
    std::string operator()(const std::string& key) const
    {
        std::smatch m;
        return std::regex_search(m_Report, m, std::regex("\n?" + key + "=([^\n]*)")) ? m[1].str() : "(missing)";
    }

private:
    std::string m_Dom;
    std::string m_Report;
};

}   // namespace sitetools

// Finds the tool; without it the test skips, or fails under CI.
#define REQUIRE_TOOL(path, name)            \
    do                                      \
    {                                       \
        path = sitetools::FindTool(name);   \
        if (path.empty())                   \
            ZARN_MISSING_TOOL(name);        \
    } while (0)
