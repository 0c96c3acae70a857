// The focus of this file is the daily log file: its name, its lines, the move to
// the new day's file at local midnight (clock changes included), failures, and
// lines from many threads.
#include "CLogFile.h"
#include "Clock.h"
#include "ErrorCodes.h"
#include "TcpSocket.h"
#include "Thread.h"
#include "TempDir.h"
#include "TimeZoneGuard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Computes the UTC time without the C library's time zone functions, so expected values don't
// depend on the zone the fixture sets. Years are counted from March, which puts the leap day at
// the end. For 5 March 2024: era 5, year 24 of the era, day 4 of the year, day 8770 of the era,
// and 5 * 146097 + 8770 - 719468 = 19787 days since 1970.
time_t Utc(int year, int month, int day, int hour, int minute, int second)
{
    // Days from 1970-01-01 by the civil calendar.
    int y = year - (month <= 2);
    // Division rounds towards zero, so negative years are shifted first to round down: year -1
    // belongs to era -1, not 0.
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    // Counts days from 1 March. With March as month 0, the formula gives 0 days before March, 31
    // before April and 61 before May.
    int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // There are 146097 days in 400 years, and 719468 days from 1 March of year 0 to 1 January
    // 1970.
    long long days = static_cast<long long>(era) * 146097 + doe - 719468;
    return static_cast<time_t>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// A log in a fresh directory, in a fixed time zone, on a set clock.
class LogFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Log.m_Prefix = "znrx";
        // The temporary string is gone after this statement, so m_Directory has to keep a copy of
        // its own.
        m_Log.m_Directory = m_Dir.Path().string().c_str();
    }

    // The date is eight digits for the local day, as in znrx20240305.log.
    std::string File(const char* date) const { return m_Dir / (std::string("znrx") + date + ".log"); }
    std::string Content(const char* date) const { return TempDir::ReadFile(File(date)); }
    bool Exists(const char* date) const { return std::filesystem::exists(File(date)); }

    // Berlin is one hour ahead of UTC in winter and two in summer, so local midnight and UTC
    // midnight differ and a mix-up of the two shows in the file names.
    TimeZoneGuard m_Zone{TimeZoneGuard::Berlin};
    TempDir m_Dir;
    CLogFile m_Log;
};
}

// At level 0 a write reports success even before Open, while at the default level the same call
// fails, as the next test shows.
TEST_F(LogFileTest, LevelZeroLogsNothingAndSucceeds)
{
    m_Log.m_nLevel = 0;
    EXPECT_TRUE(m_Log.Write("ignored %d", 1));
    Clock::SetNowOverride(Utc(2024, 3, 5, 12, 0, 0));
    m_Log.Open();
    EXPECT_TRUE(m_Log.Write("ignored"));
    EXPECT_EQ("", Content("20240305"));
}

TEST_F(LogFileTest, WithoutOpenWritesAndFlushesFail)
{
    EXPECT_FALSE(m_Log.IsOpen());
    EXPECT_FALSE(m_Log.Write("nothing"));
    EXPECT_FALSE(m_Log.Flush());
    // With no file open there is no day to move on from, so the check must not create a file
    // either.
    m_Log.CheckRollover();
    EXPECT_TRUE(std::filesystem::is_empty(m_Dir.Path()));
}

// The file is named after the local day but its lines carry UTC time, so a line stamped 23:30 can
// be among the first of its file.
TEST_F(LogFileTest, LinesCarryUtcTimeAndOurFormatting)
{
    // 5 March 2024, 00:30 in Berlin is still the 4th in UTC.
    Clock::SetNowOverride(Utc(2024, 3, 4, 23, 30, 5));
    m_Log.Open();
    EXPECT_TRUE(m_Log.IsOpen());
    EXPECT_TRUE(m_Log.Write("INIT: %s started, %d %q", "ZARN RX", 42, "it's"));
    EXPECT_TRUE(m_Log.Write(""));
    EXPECT_TRUE(m_Log.Write("%s", "x"));
    EXPECT_EQ("23:30:05 INIT: ZARN RX started, 42 it''s\n"
              "23:30:05 \n"
              "23:30:05 x\n",
              Content("20240305"));
}

TEST_F(LogFileTest, DefaultsNameTheFileInTheCurrentDirectory)
{
    CLogFile log;
    EXPECT_STREQ("def", log.m_Prefix.Str());
    EXPECT_STREQ(".log", log.m_Extension.Str());
    EXPECT_STREQ(".", log.m_Directory.Str());
    EXPECT_TRUE(log.m_bAutoFlush);
    EXPECT_EQ(3u, log.m_nLevel);
}

// Write checks for a new day before it writes, so the line that arrives exactly at midnight is
// already in the new file.
TEST_F(LogFileTest, FirstWriteAfterMidnightMovesToTheNewDaysFile)
{
    Clock::SetNowOverride(Utc(2024, 3, 5, 22, 59, 59));   // 23:59:59 in Berlin
    m_Log.Open();
    EXPECT_TRUE(m_Log.Write("before"));
    Clock::SetNowOverride(Utc(2024, 3, 5, 23, 0, 0));     // midnight in Berlin
    EXPECT_TRUE(m_Log.Write("after"));
    EXPECT_TRUE(m_Log.Write("again"));
    EXPECT_EQ("22:59:59 before\n", Content("20240305"));
    // Still stamped in UTC, which is the previous day there.
    EXPECT_EQ("23:00:00 after\n23:00:00 again\n", Content("20240306"));
}

// The path of the open file is that of the day's file, and follows the move
// to the next day's; a failed open says which file and why, until one works.
TEST_F(LogFileTest, OpenPathAndOpenFailureNameTheFile)
{
    EXPECT_EQ(m_Log.GetOpenPath(), "");
    Clock::SetNowOverride(Utc(2024, 3, 5, 12, 0, 0));
    m_Log.Open();
    EXPECT_EQ(m_Log.GetOpenPath(), File("20240305"));
    EXPECT_EQ(m_Log.GetOpenFailure(), "");
    Clock::SetNowOverride(Utc(2024, 3, 6, 1, 0, 0));
    EXPECT_TRUE(m_Log.Write("next day"));
    EXPECT_EQ(m_Log.GetOpenPath(), File("20240306"));

    const std::string missing = m_Dir / "missing";
    const std::string plain = m_Dir / "plain";
    TempDir::WriteFile(plain, "x");
    const std::pair<std::string, const char*> folders[] = {{missing, "no such file or directory"},
                                                           {plain, "not a directory"}};
    // A file from the previous successful Open is still open in the first round. The failed Open
    // must give it up, so the path becomes empty instead of naming the old file.
    for (const auto& folder : folders)
    {
        m_Log.m_Directory = folder.first.c_str();
        EXPECT_THROW(m_Log.Open(), int) << folder.first;
        EXPECT_EQ(m_Log.GetOpenPath(), "");
        EXPECT_EQ(m_Log.GetOpenFailure(), "opening \"" + folder.first + "/znrx20240306.log\": " + folder.second);
    }
    m_Log.m_Directory = m_Dir.Path().string().c_str();
    m_Log.Open();
    EXPECT_EQ(m_Log.GetOpenFailure(), "");
    EXPECT_EQ(m_Log.GetOpenPath(), File("20240306"));
}

// On the same day the check does nothing; after midnight it creates the new file, empty, without
// waiting for a line.
TEST_F(LogFileTest, CheckRolloverAloneOpensTheNewDaysFile)
{
    Clock::SetNowOverride(Utc(2024, 3, 5, 12, 0, 0));
    m_Log.Open();
    m_Log.CheckRollover();
    EXPECT_FALSE(Exists("20240306"));
    Clock::SetNowOverride(Utc(2024, 3, 6, 1, 0, 0));
    m_Log.CheckRollover();
    EXPECT_TRUE(Exists("20240306"));
    EXPECT_EQ("", Content("20240306"));
}

// A rollover planned 24 hours after the last midnight would come an hour late in spring and an
// hour early in autumn. In autumn, 22:30 UTC is already past those 24 hours, yet it is 23:30 in
// Berlin and the line still belongs to the 27th.
TEST_F(LogFileTest, DaysWithAClockChangeRollOverAtLocalMidnight)
{
    struct Step
    {
        time_t at;
        const char* file;   // where the line goes
    };
    struct Case
    {
        const char* what;
        time_t opened;
        std::vector<Step> steps;
    } cases[] = {
        // A 23-hour day: midnight after 31 March is 22:00 UTC.
        {"spring",
         Utc(2024, 3, 30, 23, 30, 0),
         {{Utc(2024, 3, 31, 21, 59, 59), "20240331"},
          {Utc(2024, 3, 31, 22, 0, 0), "20240401"},
          {Utc(2024, 3, 31, 23, 30, 0), "20240401"}}},
        // A 25-hour day: midnight after 27 October is 23:00 UTC.
        {"autumn",
         Utc(2024, 10, 26, 22, 30, 0),
         {{Utc(2024, 10, 27, 21, 59, 59), "20241027"},
          {Utc(2024, 10, 27, 22, 30, 0), "20241027"},
          {Utc(2024, 10, 27, 22, 59, 59), "20241027"},
          {Utc(2024, 10, 27, 23, 0, 0), "20241028"}}},
    };
    for (const Case& c : cases)
    {
        TempDir dir;
        CLogFile log;
        log.m_Prefix = "znrx";
        log.m_Directory = dir.Path().string().c_str();
        Clock::SetNowOverride(c.opened);
        log.Open();
        // Collects the expected text by file date. The files are compared after the last step, so
        // a line that landed in the wrong file shows up in both.
        std::map<std::string, std::string> expected;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            Clock::SetNowOverride(c.steps[i].at);
            std::string msg = "line " + std::to_string(i);
            EXPECT_TRUE(log.Write("%s", msg.c_str())) << c.what;
            std::tm utc = {};
            Clock::ToUtc(c.steps[i].at, &utc);
            char stamp[16];
            std::snprintf(stamp, sizeof(stamp), "%.2d:%.2d:%.2d ", utc.tm_hour, utc.tm_min, utc.tm_sec);
            expected[c.steps[i].file] += stamp + msg + "\n";
        }
        for (const auto& e : expected)
            EXPECT_EQ(e.second, TempDir::ReadFile(dir / ("znrx" + e.first + ".log"))) << c.what << " " << e.first;
    }
}

// The second log appends while the first still has the file open. Auto-flush has already written
// the first line, so the order is fixed.
TEST_F(LogFileTest, ReopeningOnTheSameDayContinuesTheFile)
{
    Clock::SetNowOverride(Utc(2024, 3, 5, 8, 0, 0));
    m_Log.Open();
    m_Log.Write("first run");
    {
        CLogFile again;
        again.m_Prefix = "znrx";
        again.m_Directory = m_Dir.Path().string().c_str();
        Clock::SetNowOverride(Utc(2024, 3, 5, 9, 0, 0));
        again.Open();
        again.Write("second run");
    }
    EXPECT_EQ("08:00:00 first run\n09:00:00 second run\n", Content("20240305"));
}

// The thrown value is a plain int. The inner handler would catch only CERRTYPE, so the int passes
// it and reaches the outer one. Starting at -1 keeps a caught 0 apart from nothing thrown.
TEST_F(LogFileTest, OpenFailureThrowsPlainZero)
{
    m_Log.m_Directory = (m_Dir / "missing").c_str();
    bool caughtCode = false;
    int thrown = -1;
    try
    {
        try
        {
            m_Log.Open();
        }
        catch (CERRTYPE)
        {
            caughtCode = true;
        }
    }
    catch (int e)
    {
        thrown = e;
    }
    EXPECT_FALSE(caughtCode);
    EXPECT_EQ(0, thrown);
    EXPECT_FALSE(m_Log.IsOpen());
    EXPECT_FALSE(m_Log.Write("lost"));
}

// An open file can be deleted on this platform, so the loss of the directory is noticed only when
// the next day's file has to be created.
TEST_F(LogFileTest, DirectoryRemovedDuringTheDayStopsLoggingAtMidnight)
{
    std::string sub = m_Dir / "logs";
    std::filesystem::create_directory(sub);
    m_Log.m_Directory = sub.c_str();
    Clock::SetNowOverride(Utc(2024, 3, 5, 12, 0, 0));
    m_Log.Open();
    EXPECT_TRUE(m_Log.Write("noon"));
    std::filesystem::remove_all(sub);

    // This is 01:00 in Berlin, so the write is the first of the new local day and tries to open
    // its file.
    Clock::SetNowOverride(Utc(2024, 3, 6, 0, 0, 0));
    EXPECT_FALSE(m_Log.Write("midnight"));
    EXPECT_FALSE(m_Log.IsOpen());
    std::filesystem::create_directory(sub);
    EXPECT_FALSE(m_Log.Write("later"));   // stays off until the next Open
    EXPECT_FALSE(m_Log.Flush());

    m_Log.Open();
    EXPECT_TRUE(m_Log.Write("back"));
    EXPECT_EQ("00:00:00 back\n", TempDir::ReadFile(sub + "/znrx20240306.log"));
}

TEST_F(LogFileTest, WithoutAutoFlushLinesWaitForFlush)
{
    m_Log.m_bAutoFlush = false;
    Clock::SetNowOverride(Utc(2024, 3, 5, 12, 0, 0));
    m_Log.Open();
    EXPECT_TRUE(m_Log.Write("buffered"));
    EXPECT_EQ("", Content("20240305"));
    EXPECT_TRUE(m_Log.Flush());
    EXPECT_EQ("12:00:00 buffered\n", Content("20240305"));
    // A flush with nothing waiting still succeeds.
    EXPECT_TRUE(m_Log.Flush());

    // Takes effect on the file that is already open, with no new Open needed.
    m_Log.m_bAutoFlush = true;
    EXPECT_TRUE(m_Log.Write("direct"));
    EXPECT_EQ("12:00:00 buffered\n12:00:00 direct\n", Content("20240305"));
}

// Each line names its thread and number and ends in a fixed tail, so lost, doubled, reordered or
// mixed lines can be told from the file alone.
TEST_F(LogFileTest, LinesFromManyThreadsNeverInterleave)
{
    Clock::SetNowOverride(Utc(2024, 3, 5, 12, 0, 0));
    m_Log.m_bAutoFlush = false;
    m_Log.Open();
    const int threads = 6, lines = 400;
    // Long lines bring the total to more than 700000 bytes, so a buffer of ordinary size has to be
    // written out many times while the threads compete.
    std::string padding(300, '.');
    std::vector<Thread> writers(threads);
    // The thread number is captured by value, because the loop changes t while the threads already
    // run.
    for (int t = 0; t < threads; ++t)
        ASSERT_TRUE(writers[t].Start([&, t] {
            for (int i = 0; i < lines; ++i)
                m_Log.Write("T%d L%d %s end", t, i, padding.c_str());
        }));
    // All writers must be finished before the flush, or lines written after it could be missing
    // from the file.
    for (Thread& w : writers)
        w.Join();
    ASSERT_TRUE(m_Log.Flush());

    std::istringstream in(Content("20240305"));
    std::string line;
    std::vector<int> count(threads);
    while (std::getline(in, line))
    {
        int t = -1, i = -1;
        ASSERT_EQ(2, std::sscanf(line.c_str(), "12:00:00 T%d L%d", &t, &i)) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, threads);
        // The next number expected from a thread equals the lines seen from it so far, so a gap or
        // a repeat fails here as well.
        EXPECT_EQ(count[t], i);   // each thread's lines in its order
        ++count[t];
        std::string tail = " " + padding + " end";
        // Keeps the subtraction below from wrapping around on a line that is too short.
        ASSERT_GE(line.size(), tail.size());
        EXPECT_EQ(tail, line.substr(line.size() - tail.size()));
    }
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(lines, count[t]);
}

TEST_F(LogFileTest, SystemErrorText)
{
    Clock::SetNowOverride(Utc(2024, 3, 5, 12, 0, 0));
    m_Log.Open();
    // Set directly before the call, because the message is taken from errno and any library call
    // in between could change it.
    errno = ENOENT;
    EXPECT_TRUE(m_Log.WriteWindowsError());
    std::string content = Content("20240305");
    EXPECT_EQ(0u, content.find("12:00:00 WINDOWS ERROR: "));
    EXPECT_NE(std::string::npos, content.find("No such file or directory"));
}

// Parsing and printing must agree on the byte order of the number, so each text has to come back
// unchanged.
TEST(LogFile, IpToString)
{
    EXPECT_STREQ("127.0.0.1", CLogFile::IpToString(TcpSocket::LoopbackAddress()).Str());
    for (const char* text : {"0.0.0.0", "10.20.30.40", "255.255.255.255", "192.168.0.1"})
    {
        uint32_t a = 0;
        ASSERT_TRUE(TcpSocket::ParseAddress(text, &a));
        EXPECT_STREQ(text, CLogFile::IpToString(a).Str());
    }
}

namespace
{
// Targets of this process's descriptors that a started program would inherit.
std::vector<std::string> InheritedFiles()
{
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        int fd = std::atoi(entry.path().filename().c_str());
        // Fails with a negative value if the descriptor has been closed since it was listed, and
        // such an entry is left out.
        int flags = fcntl(fd, F_GETFD);
        std::error_code ignored;
        // A descriptor without FD_CLOEXEC stays open across exec. Errors from reading its link are
        // ignored and give an empty name.
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            out.push_back(std::filesystem::read_symlink(entry.path(), ignored).string());
    }
    return out;
}
}

TEST_F(LogFileTest, FileIsNotInheritedByStartedPrograms)
{
    m_Log.Open();
    ASSERT_TRUE(m_Log.Write("line"));
    ASSERT_TRUE(m_Log.IsOpen());
    // Looks for the test directory in every target, so the check doesn't depend on the log's file
    // name or today's date.
    for (const std::string& target : InheritedFiles())
        EXPECT_EQ(target.find(m_Dir.Path().string()), std::string::npos) << target << " stays open in children";
}
