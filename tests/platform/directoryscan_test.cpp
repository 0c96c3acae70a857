// The focus of this file is reading directories: which entries come back, with
// what kind, size and times, what an unreadable directory gives, and that no
// entry carries a fact its status did not give.
#include "DirectoryScan.h"
#include "RemovedAfterNames.h"
#include "StatusReadFails.h"
#include "SystemError.h"
#include "TempDir.h"
#include "Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

std::map<std::string, DirectoryEntry> ByName(const std::vector<DirectoryEntry>& entries)
{
    std::map<std::string, DirectoryEntry> out;
    for (const DirectoryEntry& e : entries)
        out[e.name] = e;
    return out;
}

void SetModifiedTime(const std::string& path, time_t t)
{
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}   // namespace

TEST(DirectoryScan, EntriesWithKindSizeAndTime)
{
    TempDir dir;
    TempDir::WriteFile(dir / "b.log", std::string(120, 'x'));
    TempDir::WriteFile(dir / ".hidden", "12");
    TempDir::WriteFile(dir / "name with blank & <odd>", "");
    std::filesystem::create_directory(dir / "old");
    std::filesystem::create_symlink(dir / "old", dir / "link-to-dir");
    std::filesystem::create_symlink(dir / "b.log", dir / "link-to-file");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    std::filesystem::create_symlink("loop", dir / "loop");
    const time_t past = 1230372000;   // Sat, 27 Dec 2008 10:00:00 GMT
    SetModifiedTime(dir / "b.log", past);

    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(DirectoryScan::Read(dir.Path().c_str(), entries));
    auto found = ByName(entries);
    ASSERT_EQ(found.size(), 8u) << "'.' and '..' are left out, dot files are not";

    // A link whose target cannot be read is reported as itself.
    struct Case
    {
        const char* name;
        bool isDirectory;
        long long size;
        bool isLink;
    } cases[] = {
        {"b.log", false, 120, false},     {".hidden", false, 2, false},
        {"name with blank & <odd>", false, 0, false},
        {"old", true, 0, false},          {"link-to-dir", true, 0, false},
        {"link-to-file", false, 120, false},
        {"dangling", false, 0, true},     {"loop", false, 0, true},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(found.count(c.name)) << c.name;
        EXPECT_EQ(found[c.name].isDirectory, c.isDirectory) << c.name;
        EXPECT_EQ(found[c.name].size, c.size) << c.name;
        EXPECT_EQ(found[c.name].isLink, c.isLink) << c.name;
        EXPECT_TRUE(found[c.name].hasStatus) << c.name;
        EXPECT_NE(found[c.name].modifiedTime, 0) << c.name;
    }
    EXPECT_EQ(found["b.log"].modifiedTime, past);
    EXPECT_EQ(found["link-to-file"].modifiedTime, past) << "a link shows its target";
    EXPECT_NE(found["dangling"].modifiedTime, past);
}

// Read without following links: every link is reported as a link, with its
// own status, whatever it points to.
TEST(DirectoryScan, LinksReportedAsThemselves)
{
    TempDir dir;
    TempDir::WriteFile(dir / "b.log", std::string(120, 'x'));
    std::filesystem::create_directory(dir / "old");
    std::filesystem::create_symlink(dir / "old", dir / "link-to-dir");
    std::filesystem::create_symlink(dir / "b.log", dir / "link-to-file");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    const time_t past = 1230372000;
    SetModifiedTime(dir / "b.log", past);

    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(DirectoryScan::Read(dir.Path().c_str(), entries, DirectoryScan::Links::Report));
    auto found = ByName(entries);
    ASSERT_EQ(found.size(), 5u);
    EXPECT_FALSE(found["b.log"].isLink);
    EXPECT_EQ(found["b.log"].size, 120);
    EXPECT_FALSE(found["old"].isLink);
    EXPECT_TRUE(found["old"].isDirectory);
    for (const char* name : {"link-to-dir", "link-to-file", "dangling"})
    {
        EXPECT_TRUE(found[name].isLink) << name;
        EXPECT_FALSE(found[name].isDirectory) << name;
        EXPECT_EQ(found[name].size, 0) << name;
        EXPECT_NE(found[name].modifiedTime, past) << name << ": nothing of the target";
        EXPECT_NE(found[name].modifiedTime, 0) << name << ": the link's own time";
    }

    // Followed (the default), a link shows its target and is no link.
    ASSERT_TRUE(DirectoryScan::Read(dir.Path().c_str(), entries));
    found = ByName(entries);
    EXPECT_FALSE(found["link-to-file"].isLink);
    EXPECT_EQ(found["link-to-file"].size, 120);
}

TEST(DirectoryScan, CreationTimeIsBirthOrModification)
{
    // Backdating the modification time must not make a new file look old to
    // a clean-up that goes by creation, where the file system records it.
    TempDir dir;
    TempDir::WriteFile(dir / "new.out", "x");
    const time_t past = 1230372000;
    SetModifiedTime(dir / "new.out", past);

    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(DirectoryScan::Read(dir.Path().c_str(), entries));
    ASSERT_EQ(entries.size(), 1u);
    const long long now = static_cast<long long>(std::time(nullptr));
    struct statx st;
    ASSERT_EQ(statx(AT_FDCWD, (dir / "new.out").c_str(), 0, STATX_BTIME, &st), 0);
    if (st.stx_mask & STATX_BTIME)
        EXPECT_LE(std::llabs(entries[0].createdTime - now), 60);
    else
        EXPECT_EQ(entries[0].createdTime, past);
}

TEST(DirectoryScan, SizesBeyondFourGigabytes)
{
    TempDir dir;
    const long long size = 5LL * 1024 * 1024 * 1024 + 7;
    TempDir::WriteFile(dir / "sparse.bin", "");
    std::filesystem::resize_file(dir / "sparse.bin", static_cast<std::uintmax_t>(size));
    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(DirectoryScan::Read(dir.Path().c_str(), entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].size, size);
}

TEST(DirectoryScan, EmptyMissingAndNotADirectory)
{
    TempDir dir;
    std::vector<DirectoryEntry> entries(3);
    EXPECT_TRUE(DirectoryScan::Read(dir.Path().c_str(), entries));
    EXPECT_TRUE(entries.empty());

    TempDir::WriteFile(dir / "file", "x");
    // Each failure leaves the system's reason for the caller.
    const struct
    {
        std::string path;
        int code;
    } bad[] = {
        {dir / "missing", ENOENT},
        {dir / "file", ENOTDIR},
        {"", ENOENT},
    };
    for (const auto& c : bad)
    {
        entries.resize(2);
        errno = 0;
        EXPECT_FALSE(DirectoryScan::Read(c.path.c_str(), entries)) << c.path;
        EXPECT_EQ(SystemError::LastCode(), c.code) << c.path;
        EXPECT_TRUE(entries.empty()) << c.path;
    }
    errno = 0;
    EXPECT_FALSE(DirectoryScan::Read(nullptr, entries));
    EXPECT_EQ(SystemError::LastCode(), ENOENT);
}

TEST(DirectoryScan, MatchingKeepsOnlyNamesWithThePrefix)
{
    TempDir dir;
    TempDir::WriteFile(dir / "zarnrx_1.pdb", "12345");
    TempDir::WriteFile(dir / "zarnrx_12_min.amp", "1");
    TempDir::WriteFile(dir / "Zarnrx_1.pdb", "case counts");
    TempDir::WriteFile(dir / "other", "x");
    std::filesystem::create_directory(dir / "zarnrx_1.d");
    std::vector<DirectoryEntry> entries;
    ASSERT_TRUE(DirectoryScan::ReadMatching(dir.Path().c_str(), "zarnrx_1", entries));
    auto byName = ByName(entries);
    EXPECT_EQ(byName.size(), 3u);
    EXPECT_EQ(byName["zarnrx_1.pdb"].size, 5);
    EXPECT_TRUE(byName.count("zarnrx_12_min.amp"));
    EXPECT_TRUE(byName["zarnrx_1.d"].isDirectory);
    ASSERT_TRUE(DirectoryScan::ReadMatching(dir.Path().c_str(), "", entries));
    EXPECT_EQ(entries.size(), 5u);
    EXPECT_FALSE(DirectoryScan::ReadMatching((dir / "missing").c_str(), "z", entries));
    EXPECT_TRUE(entries.empty());
}

// An entry gone between the read of the names and its status is left out;
// one whose status fails for another reason (an I/O error) is kept, with the
// reason, no size or times, and the kind the folder records (unknown where it
// records none); whatever its kind and however links are read. The others
// are whole.
TEST(DirectoryScan, AnEntryGoneBeforeItsStatusIsLeftOutAndOneWhoseStatusFailsIsKeptBare)
{
    enum class Fault
    {
        Gone,
        IoError,
        IoErrorKindNotRecorded,
    };
    const char* const faultNames[] = {"gone", "I/O error", "I/O error, kind not recorded"};
    const struct
    {
        const char* kind;
        Fault fault;
    } cases[] = {
        {"file", Fault::Gone},    {"folder", Fault::Gone},    {"link", Fault::Gone},
        {"file", Fault::IoError}, {"folder", Fault::IoError}, {"link", Fault::IoError},
        {"file", Fault::IoErrorKindNotRecorded},              {"folder", Fault::IoErrorKindNotRecorded},
    };
    for (const auto& c : cases)
    {
        for (DirectoryScan::Links links : {DirectoryScan::Links::Follow, DirectoryScan::Links::Report})
        {
            const std::string what = std::string(c.kind) + ", " + faultNames[static_cast<int>(c.fault)] +
                                     (links == DirectoryScan::Links::Follow ? ", followed" : ", reported");
            TempDir dir;
            TempDir::WriteFile(dir / "kept.txt", "12345");
            const std::string doomed = dir / "doomed";
            RemovedAfterNames::Make(c.kind, doomed);
            std::vector<DirectoryEntry> entries;
            if (c.fault == Fault::Gone)
            {
                RemovedAfterNames removed({doomed});
                ASSERT_TRUE(DirectoryScan::Read(dir.Path().c_str(), entries, links)) << what;
            }
            else
            {
                StatusReadFails fails(doomed, EIO, c.fault == Fault::IoError);
                ASSERT_TRUE(DirectoryScan::Read(dir.Path().c_str(), entries, links)) << what;
            }
            auto found = ByName(entries);
            ASSERT_EQ(found.size(), c.fault == Fault::Gone ? 1u : 2u) << what;
            EXPECT_TRUE(found["kept.txt"].hasStatus) << what;
            EXPECT_EQ(found["kept.txt"].size, 5) << what;
            if (c.fault == Fault::Gone)
                continue;
            const DirectoryEntry& bare = found["doomed"];
            const bool recorded = c.fault == Fault::IoError;
            EXPECT_FALSE(bare.hasStatus) << what;
            EXPECT_EQ(bare.statusError, EIO) << what;
            EXPECT_EQ(bare.size, 0) << what;
            EXPECT_EQ(bare.modifiedTime, 0) << what;
            EXPECT_EQ(bare.createdTime, 0) << what;
            EXPECT_EQ(bare.kindKnown, recorded) << what;
            EXPECT_EQ(bare.isDirectory, recorded && std::string(c.kind) == "folder") << what;
            EXPECT_EQ(bare.isLink, recorded && std::string(c.kind) == "link") << what;
        }
    }
}

// A folder that can be read but not searched (mode 644) gives its names and
// nothing more: no size, no times, each entry's kind as the folder records
// it, and the refusal as the reason. Root passes every permission check, so
// the read runs in a child that becomes an unprivileged user; it ends with 0
// when every entry is right and prints what is wrong otherwise.
TEST(DirectoryScan, AFolderReadButNotSearchedGivesNoStatusButTheRecordedKind)
{
    namespace fs = std::filesystem;
    TempDir dir(unprivileged::ReachableTempBase());
    const std::string folder = dir / "read-only";
    fs::create_directories(folder + "/sub");
    TempDir::WriteFile(folder + "/data.bin", std::string(12345, 'd'));
    fs::create_symlink("data.bin", folder + "/to-data");
    SetModifiedTime(folder + "/data.bin", 1230372000);
    fs::permissions(dir.Path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read;
    fs::permissions(folder, readable);
    const struct
    {
        const char* name;
        bool isDirectory;
        bool isLink;
    } expected[] = {{"sub", true, false}, {"data.bin", false, false}, {"to-data", false, true}};
    EXPECT_EXIT(
        {
            if (!unprivileged::Become())
                std::_Exit(2);
            std::string faults;
            for (DirectoryScan::Links links : {DirectoryScan::Links::Follow, DirectoryScan::Links::Report})
            {
                std::vector<DirectoryEntry> entries;
                if (!DirectoryScan::Read(folder.c_str(), entries, links))
                    faults += "not read: " + SystemError::LastText() + "\n";
                auto found = ByName(entries);
                if (found.size() != std::size(expected))
                    faults += std::to_string(found.size()) + " entries\n";
                for (const auto& e : expected)
                {
                    const DirectoryEntry& entry = found[e.name];
                    if (entry.hasStatus || !SystemError::IsAccessRefused(entry.statusError))
                        faults += std::string(e.name) + ": a status, or no refusal\n";
                    if (entry.size != 0 || entry.modifiedTime != 0 || entry.createdTime != 0)
                        faults += std::string(e.name) + ": a size or time\n";
                    if (!entry.kindKnown || entry.isDirectory != e.isDirectory || entry.isLink != e.isLink)
                        faults += std::string(e.name) + ": not its recorded kind\n";
                }
            }
            std::fprintf(stderr, "%s", faults.c_str());
            std::_Exit(faults.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    fs::permissions(folder, fs::perms::owner_all);   // so that it can be removed
}
