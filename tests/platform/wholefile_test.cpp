// The focus of this file is the one whole-file loader and saver: the result
// for every kind of path, the size cap, that a failure leaves nothing
// allocated and no descriptor open, and what a save leaves on disk.
#include "WholeFile.h"

#include "LoadFixtures.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <sys/stat.h>

namespace
{

// Both counters are shared by the allocator functions below and set back to 0 before a load that
// checks them. After it, allocated less released is the number of blocks the caller still holds.
int g_Allocated = 0;
int g_Released = 0;

// Goes to Load as its allocator. A block from here must go back through CountedDelete, or the two
// counts no longer tell whether one is still held.
void* CountedNew(size_t size)
{
    ++g_Allocated;
    return ::operator new(size);
}

void CountedDelete(void* block)
{
    ++g_Released;
    ::operator delete(block);
}

// Refuses every request, which drives Load into its NO_MEMORY result without using up real memory.
void* NoMemory(size_t)
{
    return nullptr;
}

// Counts the entries of /proc/self/fd. The iterator's own open directory is among them, so the
// number is one too high, but equally so in every call: compare two results, don't read one alone.
int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// Lets EXPECT_STREQ print a result by name when a case fails. The switch has no default, so a
// compiler can warn about an enumerator without a case.
const char* Name(WholeFile::Result result)
{
    switch (result)
    {
    case WholeFile::Result::OK: return "OK";
    case WholeFile::Result::NO_PATH: return "NO_PATH";
    case WholeFile::Result::NOT_OPENED: return "NOT_OPENED";
    case WholeFile::Result::TOO_LARGE: return "TOO_LARGE";
    case WholeFile::Result::NO_MEMORY: return "NO_MEMORY";
    case WholeFile::Result::SHORT_READ: return "SHORT_READ";
    case WholeFile::Result::NOT_WRITTEN: return "NOT_WRITTEN";
    }
    return "?";
}

} // namespace

TEST(WholeFile, LoadGivesTheContentOrOneResultPerFault)
{
    TempDir dir;
    // The length is given because the first byte is zero and would end a C string: 3 bytes plus
    // the 6 of "data\r\n" make 9. The literal is split since the hex escape would otherwise take
    // in the letters "da".
    const std::string binary("\x00\x01\xff" "data\r\n", 9);
    TempDir::WriteFile(dir / "plain", binary);
    TempDir::WriteFile(dir / "empty", "");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);   // no writer: a blocking open would hang
    const std::string oversized = OversizedFile(dir);
    struct Case
    {
        std::string path;
        WholeFile::Result result;
        std::string content;
    } cases[] = {
        {dir / "plain", WholeFile::Result::OK, binary},
        {dir / "empty", WholeFile::Result::OK, ""},
        {"", WholeFile::Result::NO_PATH, ""},
        {dir / "missing", WholeFile::Result::NOT_OPENED, ""},
        {dir.Path().string(), WholeFile::Result::NOT_OPENED, ""},
        {"/dev/null", WholeFile::Result::NOT_OPENED, ""},
        {dir / "fifo", WholeFile::Result::NOT_OPENED, ""},
        {oversized, WholeFile::Result::TOO_LARGE, ""},
    };
    // Taken once the fixtures exist, so only the loads lie between this count and the one at the
    // end. One descriptor left open by any case makes them differ.
    const int descriptors = OpenDescriptors();
    for (const Case& c : cases)
    {
        g_Allocated = g_Released = 0;
        // Block and size start with values no load would give, so a Load that fails without
        // setting them to null and 0 is caught below.
        void* block = &g_Allocated;
        size_t size = 99;
        WholeFile::Result result = WholeFile::Load(c.path.c_str(), CountedNew, CountedDelete, block, size);
        EXPECT_STREQ(Name(result), Name(c.result)) << c.path;
        // A null block counts as empty content. The empty file is such a case too: its result is
        // OK, yet no allocation is expected.
        const std::string content = block ? std::string(static_cast<const char*>(block), size) : std::string();
        EXPECT_EQ(content, c.content) << c.path;
        EXPECT_EQ(size, c.content.size()) << c.path;
        // A block only for content, and only one.
        EXPECT_EQ(g_Allocated, c.content.empty() ? 0 : 1) << c.path;
        // Must come before the test frees the block itself, as that also raises g_Released.
        EXPECT_EQ(g_Released, 0) << c.path;
        if (block)
            CountedDelete(block);
    }
    void* block = nullptr;
    size_t size = 0;
    EXPECT_EQ(WholeFile::Load(nullptr, CountedNew, CountedDelete, block, size), WholeFile::Result::NO_PATH);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(WholeFile, FailedReadsReleaseTheirBlock)
{
    TempDir dir;
    TempDir::WriteFile(dir / "plain", "hello");
    void* block = &g_Allocated;
    size_t size = 99;
    EXPECT_EQ(WholeFile::Load((dir / "plain").c_str(), NoMemory, CountedDelete, block, size),
              WholeFile::Result::NO_MEMORY);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0u);

    ZARN_SHORT_READ_FILE(shortRead);
    // Counted after the fixture line above, so that a file it may hold open is in both counts.
    const int descriptors = OpenDescriptors();
    g_Allocated = g_Released = 0;
    block = &g_Allocated;
    size = 99;
    EXPECT_EQ(WholeFile::Load(shortRead.c_str(), CountedNew, CountedDelete, block, size),
              WholeFile::Result::SHORT_READ);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(size, 0u);
    // One block taken and one given back: the allocation succeeded, the read then fell short, and
    // Load released the block through the function it was passed.
    EXPECT_EQ(g_Allocated, 1);
    EXPECT_EQ(g_Released, 1);
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST(WholeFile, SaveWritesEveryByteOrSaysWhyNot)
{
    TempDir dir;
    const std::string path = dir / "out";
    // The old text has 35 characters and the new content 7 bytes, so a save that only wrote over
    // the start would leave a tail and fail the comparison.
    TempDir::WriteFile(path, "a longer text that was there before");
    const std::string binary("\x00\x01\xff" "data", 7);
    ASSERT_EQ(WholeFile::Save(path.c_str(), binary.data(), binary.size()), WholeFile::Result::OK);
    EXPECT_EQ(TempDir::ReadFile(path), binary);   // emptied first

    // Null data is allowed when the size is 0. The file held 7 bytes before, so a size of 0 shows
    // that it was emptied.
    ASSERT_EQ(WholeFile::Save(path.c_str(), nullptr, 0), WholeFile::Result::OK);
    EXPECT_EQ(std::filesystem::file_size(path), 0u);

    struct Case
    {
        std::string path;
        WholeFile::Result result;
    } cases[] = {
        {"", WholeFile::Result::NO_PATH},
        {dir.Path().string(), WholeFile::Result::NOT_OPENED},
        {dir / "no/such/folder", WholeFile::Result::NOT_OPENED},
        {"/dev/full", WholeFile::Result::NOT_WRITTEN},   // opens, then takes no byte
    };
    for (const Case& c : cases)
        EXPECT_STREQ(Name(WholeFile::Save(c.path.c_str(), "x", 1)), Name(c.result)) << c.path;
    EXPECT_EQ(WholeFile::Save(nullptr, "x", 1), WholeFile::Result::NO_PATH);
}

// Compares with a file that fopen creates in the same process, so the expected mode follows the
// current umask instead of being fixed here.
TEST(WholeFile, SavedFilesGetTheModeFopenGives)
{
    TempDir dir;
    FILE* f = std::fopen((dir / "by fopen").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(WholeFile::Save((dir / "saved").c_str(), "x", 1), WholeFile::Result::OK);
    struct stat byFopen, saved;
    ASSERT_EQ(stat((dir / "by fopen").c_str(), &byFopen), 0);
    ASSERT_EQ(stat((dir / "saved").c_str(), &saved), 0);
    EXPECT_EQ(saved.st_mode, byFopen.st_mode);
}
