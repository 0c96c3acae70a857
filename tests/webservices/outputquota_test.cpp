// The focus of this file is the out directory's ledger: what its scan counts
// (results by their base, in whole blocks; never a directory or another
// file), the runs' claims, releases (which make room as claims do) and
// discards, the withdrawal of a result whose page was cut, the order in
// which results go, and the clean-up task's pass that it learns from.
#include "CEventScheduler.h"
#include "Clock.h"
#include "OutputQuota.h"
#include "StatusReadFails.h"
#include "webservices/PagesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

using pagestest::Suite;

namespace
{
const long long BLOCK = OutputQuota::BLOCK;
}   // namespace

TEST(PagesOutputQuota, BaseOfAFileName)
{
    const struct
    {
        const char* file;
        const char* base;
    } cases[] = {
        {"zarnrx_12.pdb", "zarnrx_12"}, {"zarnrx_12_min.amp", "zarnrx_12"}, {"zarnrx_12", "zarnrx_12"},
        {"zarnrx_.pdb", ""},            {"zarnrx_x1.pdb", ""},               {"Zarnrx_1.pdb", ""},
        {"notes.txt", ""},              {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OutputQuota::BaseOf(c.file), c.base) << c.file;
}

TEST(PagesOutputQuota, ScanCountsResultsInWholeBlocksAndNothingElse)
{
    Suite suite;
    std::filesystem::create_directories(suite.Out() + "/zarnrx_9.d");
    TempDir::WriteFile(suite.Out() + "/zarnrx_1.pdb", std::string(BLOCK + 1, 'x'));   // two blocks
    TempDir::WriteFile(suite.Out() + "/zarnrx_1_min.amp", "x");                        // one
    TempDir::WriteFile(suite.Out() + "/zarnrx_2", "");                                 // empty: one
    TempDir::WriteFile(suite.Out() + "/notes.txt", std::string(3 * BLOCK, 'n'));
    TempDir::WriteFile(suite.Out() + "/zarnrx_9.d/inside", std::string(3 * BLOCK, 'n'));
    CStr name;
    ASSERT_TRUE(OutputQuota::Shared().FreshName(name));
    EXPECT_EQ(OutputQuota::Shared().TotalBytes(), 4 * BLOCK);
}

TEST(PagesOutputQuota, ReleaseCountsWhatTheRunLeftBesideItsBase)
{
    Suite suite;
    OutputQuota& quota = OutputQuota::Shared();
    CStr name;
    int removed = -1;
    ASSERT_EQ(quota.ClaimName(name, removed), OutputQuota::Claim::Granted);
    EXPECT_EQ(removed, 0);
    const std::string base = suite.Out() + "/" + name.Str();
    TempDir::WriteFile(base + ".pdb", std::string(10, 'x'));
    TempDir::WriteFile(base + "_min.amp", std::string(2 * BLOCK, 'x'));
    TempDir::WriteFile(base + "1.pdb", "another base");
    EXPECT_EQ(quota.TotalBytes(), 0);
    quota.Release(name);
    EXPECT_EQ(quota.TotalBytes(), 3 * BLOCK);
    // A run that left nothing adds nothing.
    ASSERT_EQ(quota.ClaimName(name, removed), OutputQuota::Claim::Granted);
    quota.Release(name);
    EXPECT_EQ(quota.TotalBytes(), 3 * BLOCK);
}

TEST(PagesOutputQuota, OldestResultsGoFirstAndRunsInProgressNever)
{
    Suite suite;
    OutputQuota& quota = OutputQuota::Shared();
    suite.m_Config.m_OutMaxSize = 3 * BLOCK;
    std::filesystem::create_directories(suite.Out());
    pagestest::WriteAgedFile(suite.Out() + "/zarnrx_3.pdb", 10, 300);
    pagestest::WriteAgedFile(suite.Out() + "/zarnrx_1.pdb", 10, 900);   // the oldest
    pagestest::WriteAgedFile(suite.Out() + "/zarnrx_1.out", 10, 1200);
    pagestest::WriteAgedFile(suite.Out() + "/zarnrx_2.pdb", 10, 600);
    CStr running;
    int removed = -1;
    // Four blocks: the oldest result (two files) goes.
    ASSERT_EQ(quota.ClaimName(running, removed), OutputQuota::Claim::Granted);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(std::filesystem::exists(suite.Out() + "/zarnrx_1.pdb"));
    EXPECT_FALSE(std::filesystem::exists(suite.Out() + "/zarnrx_1.out"));
    EXPECT_TRUE(std::filesystem::exists(suite.Out() + "/zarnrx_2.pdb"));
    EXPECT_EQ(quota.TotalBytes(), 2 * BLOCK);

    // The run in progress writes four blocks; what it wrote counts at the
    // next scan, but it never goes: the finished ones do, then nothing is left.
    TempDir::WriteFile(suite.Out() + "/" + running.Str() + ".pdb", std::string(3 * BLOCK + 1, 'r'));
    quota.Rescan();
    EXPECT_EQ(quota.TotalBytes(), 6 * BLOCK);
    CStr second;
    EXPECT_EQ(quota.ClaimName(second, removed), OutputQuota::Claim::Full);
    EXPECT_EQ(removed, 2);
    EXPECT_TRUE(second.IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(suite.Out() + "/" + running.Str() + ".pdb"));
    EXPECT_EQ(quota.TotalBytes(), 4 * BLOCK);

    // Finished, its four blocks are above the bound alone: it stays for the
    // page that links it, and goes when the next run claims the room.
    EXPECT_EQ(quota.Release(running), 0);
    EXPECT_TRUE(std::filesystem::exists(suite.Out() + "/" + running.Str() + ".pdb"));
    EXPECT_EQ(quota.TotalBytes(), 4 * BLOCK);
    EXPECT_EQ(quota.ClaimName(second, removed), OutputQuota::Claim::Granted);
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(std::filesystem::exists(suite.Out() + "/" + running.Str() + ".pdb"));
    EXPECT_EQ(quota.TotalBytes(), 0);
    quota.Release(second);
}

// A file whose status the scan cannot read (an I/O error) has neither time
// nor size: its result is taken for the newest, so that it does not go first
// on a time it may not have, and the file counts the one block every file
// takes. Four results' worth of files, oldest first, one of them failing.
TEST(PagesOutputQuota, AFileWithoutStatusMakesItsResultTheNewestAndCountsOneBlock)
{
    const char* const files[] = {"zarnrx_1.pdb", "zarnrx_1.out", "zarnrx_2.pdb", "zarnrx_3.pdb"};
    const size_t sizes[] = {10, 10, 2 * BLOCK + 1, 10};
    const time_t ages[] = {1200, 1100, 900, 600};
    const struct
    {
        const char* failing;          // the file whose status fails; null for none
        long long bound;              // in blocks
        long long learnt;             // the blocks the scan counts
        std::vector<std::string> gone;   // the results the claim removes
    } cases[] = {
        {nullptr, 4, 6, {"zarnrx_1"}},
        {"zarnrx_1.pdb", 4, 6, {"zarnrx_2"}},   // the oldest file of the oldest result
        {"zarnrx_2.pdb", 3, 4, {"zarnrx_1"}},   // three blocks on disk, one counted
    };
    for (const auto& c : cases)
    {
        const std::string what = c.failing ? c.failing : "none failing";
        Suite suite;
        suite.m_Config.m_OutMaxSize = c.bound * BLOCK;
        std::filesystem::create_directories(suite.Out());
        for (size_t i = 0; i < std::size(files); i++)
            pagestest::WriteAgedFile(suite.Out() + "/" + files[i], sizes[i], ages[i]);
        std::optional<StatusReadFails> fails;
        if (c.failing)
            fails.emplace(suite.Out() + "/" + c.failing, EIO);
        OutputQuota& quota = OutputQuota::Shared();
        CStr name;
        ASSERT_TRUE(quota.FreshName(name)) << what;
        EXPECT_EQ(quota.TotalBytes(), c.learnt * BLOCK) << what;
        int removed = -1;
        ASSERT_EQ(quota.ClaimName(name, removed), OutputQuota::Claim::Granted) << what;
        EXPECT_EQ(removed, static_cast<int>(c.gone.size())) << what;
        for (const char* file : files)
        {
            const bool goes = std::find(c.gone.begin(), c.gone.end(), OutputQuota::BaseOf(file)) != c.gone.end();
            EXPECT_EQ(std::filesystem::exists(suite.Out() + "/" + file), !goes) << what << ": " << file;
        }
        quota.Discard(name);
    }
}

TEST(PagesOutputQuota, ReleaseMakesRoomAndDiscardLeavesNothing)
{
    Suite suite;
    OutputQuota& quota = OutputQuota::Shared();
    suite.m_Config.m_OutMaxSize = 3 * BLOCK;
    std::filesystem::create_directories(suite.Out());
    pagestest::WriteAgedFile(suite.Out() + "/zarnrx_1.pdb", 10, 900);   // the oldest
    pagestest::WriteAgedFile(suite.Out() + "/zarnrx_2.pdb", 10, 600);
    CStr kept, dropped;
    int removed = -1;
    ASSERT_EQ(quota.ClaimName(kept, removed), OutputQuota::Claim::Granted);
    ASSERT_EQ(quota.ClaimName(dropped, removed), OutputQuota::Claim::Granted);
    EXPECT_EQ(removed, 0);
    const std::string keptFile = suite.Out() + "/" + kept.Str() + ".pdb";
    const std::string droppedBase = suite.Out() + "/" + dropped.Str();
    TempDir::WriteFile(keptFile, std::string(BLOCK + 1, 'k'));
    TempDir::WriteFile(droppedBase + ".pdb", std::string(BLOCK + 1, 'd'));
    TempDir::WriteFile(droppedBase + "_min.amp", "d");

    // A run without a result: what it wrote goes, and is never counted.
    quota.Discard(dropped);
    EXPECT_FALSE(std::filesystem::exists(droppedBase + ".pdb"));
    EXPECT_FALSE(std::filesystem::exists(droppedBase + "_min.amp"));
    EXPECT_EQ(quota.TotalBytes(), 2 * BLOCK);

    // A result of two blocks beside two of one: the oldest goes at the release.
    EXPECT_EQ(quota.Release(kept), 1);
    EXPECT_FALSE(std::filesystem::exists(suite.Out() + "/zarnrx_1.pdb"));
    EXPECT_TRUE(std::filesystem::exists(suite.Out() + "/zarnrx_2.pdb"));
    EXPECT_TRUE(std::filesystem::exists(keptFile));
    EXPECT_EQ(quota.TotalBytes(), 3 * BLOCK);
}

// A released result whose page was then cut is withdrawn: its files go and
// its bytes leave the ledger, so no older result goes later for room it no
// longer takes. A result gone already, or a run's name, is left alone.
TEST(PagesOutputQuota, WithdrawnResultLeavesTheLedger)
{
    Suite suite;
    OutputQuota& quota = OutputQuota::Shared();
    suite.m_Config.m_OutMaxSize = 3 * BLOCK;
    std::filesystem::create_directories(suite.Out());
    const std::string older = suite.Out() + "/zarnrx_1.pdb";
    pagestest::WriteAgedFile(older, 10, 900);
    CStr cut;
    int removed = -1;
    ASSERT_EQ(quota.ClaimName(cut, removed), OutputQuota::Claim::Granted);
    const std::string cutFile = suite.Out() + "/" + cut.Str() + ".pdb";
    TempDir::WriteFile(cutFile, std::string(BLOCK + 1, 'c'));
    EXPECT_EQ(quota.Release(cut), 0);
    EXPECT_EQ(quota.TotalBytes(), 3 * BLOCK);

    quota.Withdraw(cut.Str());
    EXPECT_FALSE(std::filesystem::exists(cutFile));
    EXPECT_EQ(quota.TotalBytes(), BLOCK);
    // The next result of two blocks fits beside the older one.
    CStr next;
    ASSERT_EQ(quota.ClaimName(next, removed), OutputQuota::Claim::Granted);
    EXPECT_EQ(removed, 0);
    TempDir::WriteFile(suite.Out() + "/" + next.Str() + ".pdb", std::string(BLOCK + 1, 'n'));
    EXPECT_EQ(quota.Release(next), 0);
    EXPECT_TRUE(std::filesystem::exists(older)) << "removed for room the withdrawn result no longer takes";
    EXPECT_EQ(quota.TotalBytes(), 3 * BLOCK);

    // Withdrawn twice, or the name of a run in progress: nothing changes.
    quota.Withdraw(cut.Str());
    CStr running;
    ASSERT_EQ(quota.ClaimName(running, removed), OutputQuota::Claim::Granted);
    const std::string runningFile = suite.Out() + "/" + running.Str() + ".pdb";
    TempDir::WriteFile(runningFile, "r");
    quota.Withdraw(running.Str());
    EXPECT_TRUE(std::filesystem::exists(runningFile));
    EXPECT_EQ(quota.TotalBytes(), 3 * BLOCK);
    quota.Discard(running);
}

TEST(PagesOutputQuota, NoDirectoryNoName)
{
    Suite suite;
    TempDir::WriteFile(suite.Out(), "a file where the directory should be");
    CStr name("old");
    int removed = -1;
    EXPECT_EQ(OutputQuota::Shared().ClaimName(name, removed), OutputQuota::Claim::NoDirectory);
    EXPECT_TRUE(name.IsEmpty());
    EXPECT_FALSE(OutputQuota::Shared().FreshName(name));
}

TEST(PagesOutputQuota, CleanUpTaskLeavesTheLedgerRight)
{
    Suite suite;
    suite.m_Config.m_nOutClean = 3600;
    std::filesystem::create_directories(suite.Out());
    TempDir::WriteFile(suite.Out() + "/zarnrx_1.pdb", "x");
    CStr name;
    ASSERT_TRUE(OutputQuota::Shared().FreshName(name));
    ASSERT_EQ(OutputQuota::Shared().TotalBytes(), BLOCK);
    // Another result arrives behind the ledger's back; then both are old.
    TempDir::WriteFile(suite.Out() + "/zarnrx_2.pdb", "x");
    Clock::SetNowOverride(time(nullptr) + 7200);
    CleanOutputDirectory(nullptr);
    Clock::ClearNowOverride();
    EXPECT_FALSE(std::filesystem::exists(suite.Out() + "/zarnrx_1.pdb"));
    EXPECT_EQ(OutputQuota::Shared().TotalBytes(), 0);
    // The next pass learns a result written since.
    TempDir::WriteFile(suite.Out() + "/zarnrx_3.pdb", "x");
    OutputQuota::Shared().Rescan();
    EXPECT_EQ(OutputQuota::Shared().TotalBytes(), BLOCK);
}
