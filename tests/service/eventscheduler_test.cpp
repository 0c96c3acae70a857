// The focus of this file is the scheduler (due times under a set clock, one-time
// tasks, its thread and its stop) and the clean-up of old log and result files.
#include "CEventScheduler.h"

#include "CConfig.h"
#include "CHttpServer.h"
#include "CLogFile.h"
#include "Clock.h"
#include "DirectoryScan.h"
#include "Event.h"
#include "ServiceTestSupport.h"
#include "StatusReadFails.h"
#include "TempDir.h"
#include "Thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

const time_t START_TIME = 1700000000;

class EventSchedulerTest : public ::testing::Test
{
protected:
    void SetUp() override { Clock::SetNowOverride(START_TIME); }
    void TearDown() override
    {
        Clock::ClearNowOverride();
        servicetest::ResetServiceGlobals();
    }
};

bool Count(void* user)
{
    ++*static_cast<int*>(user);
    return true;
}

bool SetEvent(void* user)
{
    static_cast<Event*>(user)->Set();
    return true;
}

// The time each entry of the directory was made, as the clean-up reads it.
std::map<std::string, long long> MadeTimes(const std::string& directory)
{
    std::map<std::string, long long> made;
    std::vector<DirectoryEntry> entries;
    EXPECT_TRUE(DirectoryScan::Read(directory.c_str(), entries)) << directory;
    for (const DirectoryEntry& entry : entries)
        made[entry.name] = entry.createdTime;
    return made;
}

// Every "SCHEDULER: ..." line of the text, in order, without its line end.
std::vector<std::string> SchedulerLines(const std::string& log)
{
    std::vector<std::string> lines;
    for (size_t at = log.find("SCHEDULER: "); at != std::string::npos; at = log.find("SCHEDULER: ", at + 1))
        lines.push_back(log.substr(at, log.find('\n', at) - at));
    return lines;
}

}   // namespace

TEST_F(EventSchedulerTest, RefusesNullFunctionAndZeroInterval)
{
    CEventScheduler scheduler(false);
    int runs = 0;
    EXPECT_EQ(scheduler.AddTask(nullptr, &runs, 10, SchedulerTask::REPEAT), nullptr);
    EXPECT_EQ(scheduler.AddTask(Count, &runs, 0, SchedulerTask::REPEAT), nullptr);
    EXPECT_EQ(scheduler.GetTaskCount(), 0);
}

// A 300-second task: first run at the first pass 300 s or more after it was
// added; the next due time counts from the pass that ran it (lateness is not made up).
TEST_F(EventSchedulerTest, RepeatingTaskDueTimes)
{
    CEventScheduler scheduler(false);
    int runs = 0;
    ASSERT_NE(scheduler.AddTask(Count, &runs, 300, SchedulerTask::REPEAT), nullptr);
    struct Pass
    {
        time_t offset;
        int runsAfter;
    } passes[] = {{1, 0}, {299, 0}, {300, 1}, {301, 1}, {599, 1}, {700, 2}, {999, 2}, {1000, 3}, {1000, 3}};
    for (const Pass& pass : passes)
    {
        Clock::SetNowOverride(START_TIME + pass.offset);
        scheduler.RunPass();
        EXPECT_EQ(runs, pass.runsAfter) << "pass at +" << pass.offset;
    }
    EXPECT_EQ(scheduler.GetTaskCount(), 1);
}

// A one-time task takes its interval as the due time, runs once and is dropped;
// the tasks around it keep their order and their runs.
TEST_F(EventSchedulerTest, OneTimeTaskRunsOnceAndIsRemoved)
{
    CEventScheduler scheduler(false);
    int first = 0, once = 0, last = 0;
    scheduler.AddTask(Count, &first, 10, SchedulerTask::REPEAT);
    scheduler.AddTask(Count, &once, static_cast<uint64_t>(START_TIME + 5), 0);
    scheduler.AddTask(Count, &last, 10, SchedulerTask::REPEAT);
    scheduler.RunPass();
    EXPECT_EQ(once, 0);
    Clock::SetNowOverride(START_TIME + 10);
    scheduler.RunPass();
    EXPECT_EQ(once, 1);
    EXPECT_EQ(scheduler.GetTaskCount(), 2);
    Clock::SetNowOverride(START_TIME + 20);
    scheduler.RunPass();
    EXPECT_EQ(once, 1);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(last, 2);
    // A task added after the dropped one still comes last and runs.
    int added = 0;
    scheduler.AddTask(Count, &added, static_cast<uint64_t>(START_TIME), 0);
    scheduler.RunPass();
    EXPECT_EQ(added, 1);
    EXPECT_EQ(scheduler.GetTaskCount(), 2);
}

// The thread runs a task once the set clock reaches its due time.
TEST_F(EventSchedulerTest, ThreadRunsDueTask)
{
    Event ran;
    CEventScheduler scheduler;
    scheduler.AddTask(SetEvent, &ran, 300, SchedulerTask::REPEAT);
    Clock::SetNowOverride(START_TIME + 300);
    EXPECT_TRUE(ran.Wait(30000)) << "a hang guard, not a measure";
}

// Deleting the scheduler while a task runs waits for the task to end.
TEST_F(EventSchedulerTest, DeleteWaitsForRunningTask)
{
    struct Gate
    {
        Event started;
        Event release;
        std::atomic<bool> finished{false};
    } gate;
    CEventScheduler* scheduler = new CEventScheduler;
    scheduler->AddTask(
        [](void* user) {
            Gate* g = static_cast<Gate*>(user);
            g->started.Set();
            g->release.Wait(30000);
            g->finished = true;
            return true;
        },
        &gate, static_cast<uint64_t>(START_TIME), 0);
    ASSERT_TRUE(gate.started.Wait(30000));
    std::atomic<bool> finishedWhenDeleted{false};
    Thread deleter;
    ASSERT_TRUE(deleter.Start([&] {
        delete scheduler;
        finishedWhenDeleted = gate.finished.load();
    }));
    gate.release.Set();
    deleter.Join();
    EXPECT_TRUE(finishedWhenDeleted);
}

// Old files: created longer ago than the age, name beginning with the prefix
// (case ignored), never a directory; a file exactly age seconds old stays,
// and so does one whose status cannot be read (an I/O error): its age is
// unknown. Each file is judged by its own time, read back: files made on
// either side of a second's boundary go one call apart, each at its own moment.
TEST_F(EventSchedulerTest, RemoveOldFiles)
{
    TempDir dir;
    const struct
    {
        const char* name;
        bool old;           // goes once older than the age
        bool statusFails;   // the clean-up cannot read its status (one file only)
    } files[] = {
        {"znrx20240101.log", true, false},
        {"ZNRX20240102.LOG", true, false},
        {"znrx20240103.log", true, true},
        {"other.log", false, false},
        {"xznrx.log", false, false},
    };
    for (const auto& file : files)
        TempDir::WriteFile(dir / file.name, "x");
    fs::create_directory(dir.Path() / "znrxdir");
    const std::map<std::string, long long> made = MadeTimes(dir.Path().string());
    std::string undated;
    for (const auto& file : files)
    {
        if (file.statusFails)
            undated = (dir.Path() / file.name).string();
    }
    StatusReadFails fails(undated, EIO);

    g_Server = new CHttpServer;
    g_Server->m_pLog->m_Directory = dir.Path().c_str();
    g_Server->m_pLog->m_Prefix = "log";
    g_Server->m_pLog->Open();

    // The clock at each file's own time plus the age (it stays), then a
    // second later (it goes); every file is checked at every step.
    const uint32_t age = 3600;
    std::set<long long> steps;
    for (const auto& file : files)
        steps.insert({made.at(file.name) + age, made.at(file.name) + age + 1});
    std::vector<std::string> expectedLines;
    for (long long now : steps)
    {
        Clock::SetNowOverride(static_cast<time_t>(now));
        int removed = 0;
        for (const auto& file : files)
            removed += fs::exists(dir.Path() / file.name);
        EXPECT_TRUE(RemoveOldFiles(dir.Path().c_str(), "znrx", age));
        for (const auto& file : files)
        {
            const bool stays = !file.old || file.statusFails || made.at(file.name) >= now - age;
            EXPECT_EQ(fs::exists(dir.Path() / file.name), stays)
                << file.name << " made at " << made.at(file.name) << ", clock at " << now;
            removed -= fs::exists(dir.Path() / file.name);
        }
        if (removed > 0)
            expectedLines.push_back("SCHEDULER: Removed " + std::to_string(removed) + " files from the \"" +
                                    dir.Path().string() + "\" directory");
    }
    EXPECT_TRUE(fs::is_directory(dir.Path() / "znrxdir"));

    // Nothing to do and a missing directory: no line, still true.
    EXPECT_TRUE(RemoveOldFiles(dir.Path().c_str(), "znrx", age));
    EXPECT_TRUE(RemoveOldFiles((dir / "none").c_str(), "znrx", age));

    g_Server->m_pLog->Flush();
    std::string log;
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        if (entry.path().filename().string().rfind("log", 0) == 0)
            log += TempDir::ReadFile(entry.path().string());
    EXPECT_EQ(SchedulerLines(log), expectedLines) << log;
}

// The two clean-up tasks: which directory, which prefix, which age.
TEST_F(EventSchedulerTest, CleanUpTasks)
{
    TempDir dir;
    servicetest::ScopedEnv suite("ZARNDIR", dir.Path().string());
    g_Config = new CConfig;
    fs::create_directories(g_Config->m_strLogDir.Str());
    fs::create_directories(g_Config->m_strOutDir.Str());
    struct Case
    {
        SchedulerFunction task;
        std::string directory;
        const char* oldName;
        const char* keptName;   // right prefix in the other directory
        int age;
    } cases[] = {
        {CleanLogDirectory, g_Config->m_strLogDir.Str(), "znrx20200101.log", "zarnrx_1.pdb", g_Config->m_nLogMaxAge},
        {CleanOutputDirectory, g_Config->m_strOutDir.Str(), "zarnrx_123.pdb", "znrx20200101.log", g_Config->m_nOutClean},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.directory);
        TempDir::WriteFile(c.directory + "/" + c.oldName, "x");
        TempDir::WriteFile(c.directory + "/" + c.keptName, "x");
        // The old file judged by its own time, whenever the other was made.
        const long long made = MadeTimes(c.directory).at(c.oldName);

        Clock::SetNowOverride(static_cast<time_t>(made + c.age));
        EXPECT_TRUE(c.task(nullptr));
        EXPECT_TRUE(fs::exists(c.directory + "/" + c.oldName));
        Clock::SetNowOverride(static_cast<time_t>(made + c.age + 1));
        EXPECT_TRUE(c.task(nullptr));
        EXPECT_FALSE(fs::exists(c.directory + "/" + c.oldName));
        EXPECT_TRUE(fs::exists(c.directory + "/" + c.keptName));
    }
    EXPECT_EQ(g_Config->m_nLogMaxAge, 604800);
}
