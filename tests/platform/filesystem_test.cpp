// The focus of this file is the file-system calls: status, directories, moves
// that never replace, new private files, plain-file opens, close-on-exec.
#include "FileSystem.h"
#include "SystemError.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>

TEST(FileSystem, Status)
{
    TempDir dir;
    TempDir::WriteFile(dir / "f", "hello");

    FileStatus st;
    ASSERT_TRUE(FileSystem::GetStatus((dir / "f").c_str(), st));
    EXPECT_TRUE(st.isRegular);
    EXPECT_FALSE(st.isDirectory);
    EXPECT_EQ(st.size, 5);
    long long now = static_cast<long long>(std::time(nullptr));
    // The file was written a moment ago, so its time must lie near the present; a minute of slack
    // absorbs a slow machine and small clock differences.
    EXPECT_LE(std::llabs(st.modifiedTime - now), 60);

    // The same st is filled again on purpose of the checks: isRegular must go from true back to
    // false and size from 5 to 0, so nothing of the earlier file may linger.
    ASSERT_TRUE(FileSystem::GetStatus(dir.Path().c_str(), st));
    EXPECT_TRUE(st.isDirectory);
    EXPECT_FALSE(st.isRegular);
    EXPECT_EQ(st.size, 0);

    // A device exists, so the call succeeds, yet it is neither kind; callers cannot take "not a
    // directory" to mean a plain file.
    ASSERT_TRUE(FileSystem::GetStatus("/dev/null", st));
    EXPECT_FALSE(st.isDirectory);
    EXPECT_FALSE(st.isRegular);

    EXPECT_FALSE(FileSystem::GetStatus((dir / "missing").c_str(), st));
    EXPECT_FALSE(FileSystem::GetStatus("", st));
    EXPECT_FALSE(FileSystem::GetStatus(nullptr, st));
}

// Two changes within one second are told apart by the nanoseconds, for a
// file and a folder alike, with or without following a link.
TEST(FileSystem, ModifiedTimeToTheNanosecond)
{
    TempDir dir;
    TempDir::WriteFile(dir / "f", "x");
    std::filesystem::create_directory(dir / "d");
    const time_t second = 1230372000;   // Sat, 27 Dec 2008 10:00:00 GMT
    for (const std::string& path : {dir / "f", dir / "d"})
    {
        // The two values are one nanosecond apart and both come to 123456 whole microseconds, so a
        // status that keeps only microseconds fails here.
        for (long nanoseconds : {123456789L, 123456790L})
        {
            // The first entry sets the access time and the second the modification time, which is
            // the one read back below.
            struct timespec times[2] = {{second, nanoseconds}, {second, nanoseconds}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
            FileStatus followed, own;
            ASSERT_TRUE(FileSystem::GetStatus(path.c_str(), followed)) << path;
            ASSERT_TRUE(FileSystem::GetLinkStatus(path.c_str(), own)) << path;
            // Neither path is a link, so the following and the non-following call have to report
            // the same time.
            for (const FileStatus& st : {followed, own})
            {
                EXPECT_EQ(st.modifiedTime, second) << path;
                EXPECT_EQ(st.modifiedNanoseconds, nanoseconds) << path;
            }
        }
    }
}

// What tells one state of an entry from another besides its modification
// time, checked against the system's own stat: the change time to the
// nanosecond, the recorded size of any kind, which entry it is, its links.
TEST(FileSystem, StatusTellsTheEntryAndItsChangeTime)
{
    TempDir dir;
    TempDir::WriteFile(dir / "f", "hello");
    std::filesystem::create_directories(dir / "d/sub");
    TempDir::WriteFile(dir / "d/inside", "1");
    std::filesystem::create_symlink(dir / "f", dir / "link");
    // The link appears twice: with follow false the status must be that of the link itself, with
    // follow true that of the file it points to.
    const struct
    {
        std::string path;
        bool follow;
    } cases[] = {
        {dir / "f", true}, {dir / "d", true}, {dir / "link", false}, {dir / "link", true},
    };
    for (const auto& c : cases)
    {
        struct stat expected;
        // The expected values come from the system at run time because a change time cannot be set
        // by a program, and inode and device numbers differ from run to run.
        ASSERT_EQ(c.follow ? stat(c.path.c_str(), &expected) : lstat(c.path.c_str(), &expected), 0) << c.path;
        FileStatus st;
        ASSERT_TRUE(c.follow ? FileSystem::GetStatus(c.path.c_str(), st) : FileSystem::GetLinkStatus(c.path.c_str(), st))
            << c.path;
        const std::string what = c.path + (c.follow ? " (followed)" : " (itself)");
        EXPECT_EQ(st.changedTime, static_cast<long long>(expected.st_ctim.tv_sec)) << what;
        EXPECT_EQ(st.changedNanoseconds, expected.st_ctim.tv_nsec) << what;
        // For a link looked at itself, st_size is the length of the target path, not the 5 bytes
        // of the file behind it.
        EXPECT_EQ(st.recordedSize, static_cast<long long>(expected.st_size)) << what;
        EXPECT_EQ(st.device, static_cast<unsigned long long>(expected.st_dev)) << what;
        // An inode number is unique only within its device, so it takes both fields to tell
        // whether two paths lead to the same entry.
        EXPECT_EQ(st.inode, static_cast<unsigned long long>(expected.st_ino)) << what;
        EXPECT_EQ(st.linkCount, static_cast<unsigned long long>(expected.st_nlink)) << what;
    }
    FileStatus folder, link;
    ASSERT_TRUE(FileSystem::GetStatus((dir / "d").c_str(), folder));
    EXPECT_EQ(folder.size, 0) << "a folder's size stays 0; its recorded size is apart";
    ASSERT_TRUE(FileSystem::GetLinkStatus((dir / "link").c_str(), link));
    EXPECT_NE(link.inode, folder.inode);
}

// A status that cannot be read leaves the system's reason for the caller.
TEST(FileSystem, AFailedStatusLeavesItsReason)
{
    TempDir dir;
    TempDir::WriteFile(dir / "file", "x");
    // A missing name and a plain file used as a folder fail for different reasons, ENOENT and
    // ENOTDIR, and the caller must be able to tell them apart.
    const struct
    {
        std::string path;
        int code;
    } cases[] = {
        {dir / "missing", ENOENT},
        {dir / "file/below", ENOTDIR},
        {"", ENOENT},
    };
    for (const auto& c : cases)
    {
        FileStatus st;
        errno = 0;
        EXPECT_FALSE(FileSystem::GetStatus(c.path.c_str(), st)) << c.path;
        EXPECT_EQ(SystemError::LastCode(), c.code) << c.path;
        // Cleared again because the call before left the very code expected here; without this, a
        // GetLinkStatus that set no reason would still pass.
        errno = 0;
        EXPECT_FALSE(FileSystem::GetLinkStatus(c.path.c_str(), st)) << c.path;
        EXPECT_EQ(SystemError::LastCode(), c.code) << c.path;
    }
}

TEST(FileSystem, Directories)
{
    TempDir dir;
    std::string sub = dir / "sub";
    EXPECT_TRUE(FileSystem::CreateDirectory(sub.c_str()));
    EXPECT_FALSE(FileSystem::CreateDirectory(sub.c_str()));
    // Only the last part of a path is created: with "no" missing, "no/such" fails instead of
    // making both levels.
    EXPECT_FALSE(FileSystem::CreateDirectory((dir / "no/such").c_str()));

    TempDir::WriteFile(sub + "/f", "x");
    EXPECT_FALSE(FileSystem::RemoveDirectory(sub.c_str()));   // not empty
    EXPECT_FALSE(FileSystem::DeleteFile(sub.c_str()));        // a directory
    EXPECT_TRUE(FileSystem::DeleteFile((sub + "/f").c_str()));
    EXPECT_FALSE(FileSystem::DeleteFile((sub + "/f").c_str()));
    EXPECT_TRUE(FileSystem::RemoveDirectory(sub.c_str()));
    EXPECT_FALSE(FileSystem::RemoveDirectory(sub.c_str()));

    // The cast gives both list entries the type const char*; a bare nullptr beside a string
    // literal would leave the loop's list without a common type.
    for (const char* bad : {static_cast<const char*>(nullptr), ""})
    {
        EXPECT_FALSE(FileSystem::CreateDirectory(bad));
        EXPECT_FALSE(FileSystem::RemoveDirectory(bad));
        EXPECT_FALSE(FileSystem::DeleteFile(bad));
        EXPECT_FALSE(FileSystem::SetCurrentDirectory(bad));
    }
}

TEST(FileSystem, CurrentDirectory)
{
    TempDir dir;
    std::string before;
    // The current directory belongs to the whole process, so the old one is kept here and put back
    // at the end for the tests that follow.
    ASSERT_TRUE(FileSystem::GetCurrentDirectory(before));
    EXPECT_EQ(before, std::filesystem::current_path().string());

    // A deep directory needs more than the first guess of the buffer size.
    std::string deep = dir.Path().string();
    // Each round adds a slash and 20 letters, so 30 rounds add 630 characters to the temporary
    // path, while every single name stays well within the usual limit of 255.
    for (int i = 0; i < 30; i++)
        deep += "/" + std::string(20, static_cast<char>('a' + i % 26));
    std::filesystem::create_directories(deep);

    ASSERT_TRUE(FileSystem::SetCurrentDirectory(deep.c_str()));
    std::string now;
    // A failure here does not end the test, so the step back to the earlier directory below is
    // still reached.
    EXPECT_TRUE(FileSystem::GetCurrentDirectory(now));
    // The system reports the current directory with links resolved, while the temporary path may
    // lead through one, so the expected path is made canonical first.
    EXPECT_EQ(now, std::filesystem::canonical(deep).string());
    ASSERT_TRUE(FileSystem::SetCurrentDirectory(before.c_str()));
    EXPECT_FALSE(FileSystem::SetCurrentDirectory((dir / "missing").c_str()));
}

TEST(FileSystem, TempDirectory)
{
    std::string tmp;
    ASSERT_TRUE(FileSystem::GetTempDirectory(tmp));
    ASSERT_FALSE(tmp.empty());
    // No trailing slash, so that a caller can append "/name"; the root directory, a single
    // character, is the one exception.
    EXPECT_TRUE(tmp.size() == 1 || tmp.back() != '/');
    EXPECT_TRUE(std::filesystem::is_directory(tmp));
}

TEST(FileSystem, MoveNeverReplaces)
{
    TempDir dir;
    std::string a = dir / "a", b = dir / "b";
    TempDir::WriteFile(a, "first");
    ASSERT_TRUE(FileSystem::MoveFile(a.c_str(), b.c_str()));
    EXPECT_FALSE(std::filesystem::exists(a));
    EXPECT_EQ(TempDir::ReadFile(b), "first");

    TempDir::WriteFile(a, "second");
    // A plain rename would replace b without a word. The refusal must also leave both files as
    // they were, which the next two checks confirm.
    EXPECT_FALSE(FileSystem::MoveFile(a.c_str(), b.c_str()));
    EXPECT_EQ(TempDir::ReadFile(a), "second");
    EXPECT_EQ(TempDir::ReadFile(b), "first");

    std::string d1 = dir / "d1", d2 = dir / "d2";
    std::filesystem::create_directory(d1);
    // Folders move by the same call as files, and the rule holds across kinds: the file a cannot
    // take the name of the folder d2 either.
    ASSERT_TRUE(FileSystem::MoveFile(d1.c_str(), d2.c_str()));
    EXPECT_TRUE(std::filesystem::is_directory(d2));
    EXPECT_FALSE(FileSystem::MoveFile(a.c_str(), d2.c_str()));

    EXPECT_FALSE(FileSystem::MoveFile((dir / "missing").c_str(), (dir / "c").c_str()));
    EXPECT_FALSE(FileSystem::MoveFile(nullptr, b.c_str()));
    EXPECT_FALSE(FileSystem::MoveFile(a.c_str(), ""));
}

TEST(FileSystem, CreateNewFileWithItsOwnBitsAndNeverOverAnotherName)
{
    TempDir dir;
    // The umask is fixed so that the expected bits do not depend on the environment. It applies to
    // the whole process and is therefore restored after the last check of bits.
    const mode_t saved = umask(022);
    const std::string path = dir / "private";
    EXPECT_TRUE(FileSystem::CreateNewFile(path.c_str(), 0600));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask 07777 drops the file type that st_mode also carries. 0600 comes through whole, as
    // 022 only takes write access from group and others.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_TRUE(FileSystem::CreateNewFile((dir / "shared").c_str(), 0666));
    ASSERT_EQ(stat((dir / "shared").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);   // the umask takes bits away
    umask(saved);

    // A taken name, a link to a missing file and a missing folder make nothing.
    TempDir::WriteFile(dir / "taken", "kept");
    EXPECT_FALSE(FileSystem::CreateNewFile((dir / "taken").c_str(), 0600));
    EXPECT_EQ(TempDir::ReadFile(dir / "taken"), "kept");
    // The link's target does not exist, so a creation that followed the link would make
    // "elsewhere"; the check after next shows that it did not appear.
    std::filesystem::create_symlink(dir / "elsewhere", dir / "link");
    EXPECT_FALSE(FileSystem::CreateNewFile((dir / "link").c_str(), 0600));
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    EXPECT_FALSE(FileSystem::CreateNewFile((dir / "none/f").c_str(), 0600));
    EXPECT_FALSE(FileSystem::CreateNewFile("", 0600));
    EXPECT_FALSE(FileSystem::CreateNewFile(nullptr, 0600));
}

TEST(FileSystem, OpenRegularFile)
{
    TempDir dir;
    TempDir::WriteFile(dir / "f", "abc");
    long long size = -1;
    FILE* f = FileSystem::OpenRegularFile((dir / "f").c_str(), size);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(size, 3);
    // The zeroed buffer is longer than the 3 bytes read, so what follows them ends the string for
    // the comparison.
    char buf[8] = {};
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 3u);
    EXPECT_STREQ(buf, "abc");
    fclose(f);

    std::string fifo = dir / "fifo";
    // The pipe has no writer, so an open for reading that blocks would hang the test here instead
    // of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused[] = {fifo, dir.Path().string(), "/dev/null", dir / "missing", ""};
    for (const std::string& path : refused)
    {
        // Set to -1 before each call, so a 0 afterwards proves that the failing call wrote the
        // size itself.
        size = -1;
        EXPECT_EQ(FileSystem::OpenRegularFile(path.c_str(), size), nullptr) << path;
        EXPECT_EQ(size, 0);
    }
    EXPECT_EQ(FileSystem::OpenRegularFile(nullptr, size), nullptr);
}

TEST(FileSystem, OpenedFilesAreClosedOnExec)
{
    TempDir dir;
    TempDir::WriteFile(dir / "r", "x");
    struct Case
    {
        std::string path;
        // The modes "a" and "wb" create their file, while "rb" and "r+b" need the one written
        // above; the descriptor must carry the flag either way.
        const char* mode;
    } cases[] = {{dir / "a", "a"}, {dir / "w", "wb"}, {dir / "r", "rb"}, {dir / "r", "r+b"}};
    for (const Case& c : cases)
    {
        FILE* f = FileSystem::OpenFile(c.path.c_str(), c.mode);
        ASSERT_NE(f, nullptr) << c.mode;
        EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC) << c.mode;
        fclose(f);
    }
    long long size = 0;
    FILE* f = FileSystem::OpenRegularFile((dir / "r").c_str(), size);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    fclose(f);
    EXPECT_EQ(FileSystem::OpenFile((dir / "missing").c_str(), "rb"), nullptr);
    EXPECT_EQ(FileSystem::OpenFile("", "rb"), nullptr);
}

TEST(FileSystem, GetFullPathFollowsLinksAndDots)
{
    TempDir dir;
    std::string real;
    // The temporary folder may itself lie behind a link, so its resolved path is taken first and
    // the expected results are built on that.
    ASSERT_TRUE(FileSystem::GetFullPath(dir.Path().c_str(), real));
    std::filesystem::create_directories(dir.Path() / "a" / "b");
    TempDir::WriteFile(dir / "a/b/f", "x");
    std::filesystem::create_symlink(dir / "a/b", dir / "link");
    std::filesystem::create_symlink("/", dir / "out");

    struct Case
    {
        std::string path;
        bool exists;
        std::string resolved;
    } cases[] = {
        {dir / "a/b/f", true, real + "/a/b/f"},
        {dir / "a/./b/../b/f", true, real + "/a/b/f"},
        {dir / "link/f", true, real + "/a/b/f"},
        {dir / "out", true, "/"},
        {dir / "a/missing", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases)
    {
        // The old content must not survive: a path that cannot be resolved has to leave an empty
        // string, not "junk".
        std::string resolved = "junk";
        EXPECT_EQ(FileSystem::GetFullPath(c.path.c_str(), resolved), c.exists) << c.path;
        EXPECT_EQ(resolved, c.resolved) << c.path;
    }
}
