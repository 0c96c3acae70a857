// The focus of this file is ./fuzz.sh: its end status and what it says when a
// fuzz target fails. It runs on a scratch copy whose targets are tiny ones of
// the test's own, built with clang by a stand-in for cmake.
#include "ChildProcess.h"
#include "CommandLine.h"
#include "MissingTool.h"
#include "SiteTools.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{

// Configures nothing; builds each fuzz/<name>_fuzz.cpp into
// build/fuzz/fuzz/<name>_fuzz with libFuzzer and the sanitizers, as the real
// build does, unless it is built already.
const char CMAKE_STAND_IN[] = R"SH(#!/bin/sh
[ "$1" = --build ] || exit 0
mkdir -p build/fuzz/fuzz
for src in fuzz/*_fuzz.cpp; do
  out="build/fuzz/fuzz/$(basename "$src" .cpp)"
  [ "$out" -nt "$src" ] || clang++ -g -fsanitize=fuzzer,address,undefined "$src" -o "$out" || exit 1
done
)SH";

const char PASSING_TARGET[] = R"(#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
)";

const char ABORTING_TARGET[] = R"(#include <cstddef>
#include <cstdint>
#include <cstdlib>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { abort(); }
)";

struct ScriptRun
{
    int exitCode = -1;
    std::string output;
    std::string errors;
};

// A copy of fuzz.sh with the targets "passes" and "aborts" and the cmake stand-in.
class FuzzScript : public ::testing::Test
{
public:
    void SetUp() override
    {
        if (sitetools::FindTool("clang++").empty())
            ZARN_MISSING_TOOL("clang++");
        fs::copy_file(ZARN_SOURCE_DIR "/fuzz.sh", m_Dir / "fuzz.sh");
        for (const char* dir : {"bin", "fuzz/corpus/passes", "fuzz/corpus/aborts"})
            fs::create_directories(m_Dir.Path() / dir);
        TempDir::WriteFile(m_Dir / "bin/cmake", CMAKE_STAND_IN);
        fs::permissions(m_Dir / "bin/cmake", fs::perms::owner_all);
        TempDir::WriteFile(m_Dir / "fuzz/passes_fuzz.cpp", PASSING_TARGET);
        TempDir::WriteFile(m_Dir / "fuzz/aborts_fuzz.cpp", ABORTING_TARGET);
    }

    // ./fuzz.sh with these words, its cmake the stand-in; a target that passes
    // stops after a few runs instead of a second.
    ScriptRun Run(const std::string& words)
    {
        const char* path = std::getenv("PATH");
        const std::string search = "PATH=" + (m_Dir / "bin") + ":" + (path ? path : "/usr/bin:/bin");
        const std::string line = "env " + CommandLine::Quote(search) + " FUZZ_FLAGS=-runs=100 bash " +
                                 CommandLine::Quote(m_Dir / "fuzz.sh") + " " + words;
        const std::string outputPath = m_Dir / "output.txt";
        const std::string errorPath = m_Dir / "errors.txt";
        ChildProcess script;
        ChildProcess::Options options;
        options.commandLine = line.c_str();
        options.input = ChildProcess::Stream::Null();
        options.output = ChildProcess::Stream::File(outputPath.c_str(), ChildProcess::FileMode::Write);
        options.error = ChildProcess::Stream::File(errorPath.c_str(), ChildProcess::FileMode::Write);
        ScriptRun run;
        if (script.Start(options) != ChildProcess::StartResult::Started)
            return run;
        if (script.Wait(120000) != ChildProcess::WaitResult::Exited)
        {
            script.Kill();
            return run;
        }
        run.exitCode = script.ExitCode();
        run.output = TempDir::ReadFile(outputPath);
        run.errors = TempDir::ReadFile(errorPath);
        return run;
    }

    TempDir m_Dir;
};

}   // namespace

// A target that aborts on every input fails the run, which still fuzzes the
// targets after it; the end names the target, the input it wrote and its log.
TEST_F(FuzzScript, AbortingTargetFailsTheRunAndIsNamed)
{
    ScriptRun run = Run("1");
    EXPECT_NE(run.exitCode, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("fuzz: aborts for 1s\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("fuzz: passes for 1s\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("deadly signal"), std::string::npos) << run.output;

    const std::string prefix = "fuzz: aborts failed (exit status ";
    const size_t at = run.errors.find(prefix);
    ASSERT_NE(at, std::string::npos) << run.errors;
    const std::string inputAt = "; input: build/fuzz/crashes/aborts-crash-";
    const size_t input = run.errors.find(inputAt, at);
    ASSERT_NE(input, std::string::npos) << run.errors;
    const std::string written = run.errors.substr(input + 9, run.errors.find(';', input + 9) - input - 9);
    EXPECT_TRUE(fs::is_regular_file(m_Dir.Path() / written)) << written;
    EXPECT_NE(run.errors.find("; output: build/fuzz/logs/aborts.log\n", input), std::string::npos) << run.errors;
    EXPECT_NE(TempDir::ReadFile(m_Dir / "build/fuzz/logs/aborts.log").find("Test unit written to " + written),
              std::string::npos);
    EXPECT_NE(run.errors.find("fuzz: 1 of 2 targets failed: aborts\n"), std::string::npos) << run.errors;
    EXPECT_EQ(run.errors.find("passes failed"), std::string::npos) << run.errors;
}

// Targets that pass end the run with 0; a target may be named alone.
TEST_F(FuzzScript, PassingTargetsEndTheRunWithZero)
{
    ScriptRun run = Run("1 passes");
    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_NE(run.output.find("fuzz: passes for 1s\n"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("fuzz: aborts"), std::string::npos) << run.output;
    EXPECT_EQ(run.errors, "");
}
