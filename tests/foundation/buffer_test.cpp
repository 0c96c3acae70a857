// The focus of this file is the byte buffer: construction, copies that keep NUL
// bytes, allocation and attachment, the index check, whole-file loads and saves.
#include "CBuffer.h"
#include "CStr.h"

#include "LoadFixtures.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace
{
// The null check comes first because building a std::string from a null pointer is undefined, and
// an empty buffer holds null. Passing the size keeps NUL bytes in the comparison, where a plain C
// string would end at the first one.
std::string Content(const CBuffer& b)
{
    return b.GetData() ? std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize()) : std::string();
}
}

TEST(Buffer, Construction)
{
    const char bytes[] = {'a', '\0', 'b'};
    CBuffer copy(bytes, 3);
    ASSERT_EQ(copy.GetSize(), 3u);
    EXPECT_EQ(std::memcmp(copy.GetData(), bytes, 3), 0);
    // Equal bytes at a different address show that the buffer made its own copy and does not point
    // into the caller's array.
    EXPECT_NE(copy.GetData(), reinterpret_cast<const unsigned char*>(bytes));

    CBuffer fromText("hello");
    EXPECT_EQ(fromText.GetSize(), 5u);
    EXPECT_EQ(std::memcmp(fromText.GetData(), "hello", 5), 0);

    CBuffer block(size_t(64));
    EXPECT_EQ(block.GetSize(), 64u);
    EXPECT_NE(block.GetData(), nullptr);

    // Every empty source gives the null, 0 buffer.
    CBuffer none(bytes, 0), nullData(nullptr, 5), nullText(static_cast<const char*>(nullptr)),
        emptyText(""), emptyStr{CStr()}, zero(size_t(0));
    // The list holds pointers because a braced list of CBuffer values would copy each buffer, and
    // the checks would then see the copies.
    for (const CBuffer* b : {&none, &nullData, &nullText, &emptyText, &emptyStr, &zero})
    {
        EXPECT_EQ(b->GetData(), nullptr);
        EXPECT_EQ(b->GetSize(), 0u);
    }
}

TEST(Buffer, FromStrKeepsNulBytes)
{
    CStr s;
    // The length is given because a length taken from the text would stop at the NUL and leave
    // only "x".
    s.Assign("x\0y", 3);
    CBuffer b(s);
    ASSERT_EQ(b.GetSize(), 3u);
    EXPECT_EQ(std::memcmp(b.GetData(), "x\0y", 3), 0);
}

TEST(Buffer, AllocateFreeAttach)
{
    CBuffer b("old");
    unsigned char* block = b.Allocate(10);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(b.GetData(), block);
    EXPECT_EQ(b.GetSize(), 10u);

    EXPECT_EQ(b.Allocate(0), nullptr);
    EXPECT_EQ(b.GetSize(), 0u);

    // The test never deletes this block: Attach hands it to the buffer, and Free below gives it
    // up.
    void* owned = ::operator new(4);
    std::memcpy(owned, "abcd", 4);
    b.Attach(owned, 4);
    EXPECT_EQ(b.GetData(), owned);
    EXPECT_EQ(b[3], 'd');
    b.Attach(owned, 2);   // the same block again must not be released
    EXPECT_EQ(b.GetSize(), 2u);
    EXPECT_EQ(b[1], 'b');

    b.Free();
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.GetSize(), 0u);
}

TEST(Buffer, IndexOutsideThrowsText)
{
    CBuffer b("abc");
    EXPECT_EQ(b[0], 'a');
    b[2] = 'z';
    EXPECT_EQ(b[2], 'z');
    const CBuffer& cb = b;
    EXPECT_EQ(cb[2], 'z');

    CBuffer empty;
    // For "abc" the valid indices are 0 to 2, so 3 is the first one outside. The cast of -1 gives
    // the largest size_t, which a signed comparison would let through as a negative number. An
    // empty buffer has no valid index, not even 0.
    const struct { const CBuffer* buffer; size_t index; } cases[] = {
        {&b, 3}, {&b, static_cast<size_t>(-1)}, {&empty, 0}};
    for (const auto& c : cases)
    {
        try
        {
            // The pointer is to const, so this goes through the const operator even for b. Only a
            // thrown const char* is caught below; an exception of another type would leave the
            // loop and fail the test.
            static_cast<void>((*c.buffer)[c.index]);
            ADD_FAILURE() << "no throw at " << c.index;
        }
        catch (const char* text)
        {
            EXPECT_STREQ(text, "Invalid index value");
        }
    }
}

TEST(BufferFile, LoadFile)
{
    TempDir dir;
    // The literal is split after \xff because a hex escape takes every hex digit that follows, and
    // the "da" of "data" would join it. The 9 bytes are 3, then 4 for "data", then CR and LF; the
    // explicit count keeps the leading NUL.
    std::string binary("\x00\x01\xff" "data\r\n", 9);
    std::string first = dir / "first.bin", second = dir / "second.txt", empty = dir / "empty";
    TempDir::WriteFile(first, binary);
    TempDir::WriteFile(second, "second");
    TempDir::WriteFile(empty, "");

    CBuffer b;
    ASSERT_TRUE(b.LoadFile(first.c_str()));
    EXPECT_EQ(Content(b), binary);

    // A second file replaces the first content.
    ASSERT_TRUE(b.LoadFile(second.c_str()));
    EXPECT_EQ(Content(b), "second");

    // Loading an empty file is a success that drops "second", unlike a failed load, which leaves
    // the old content.
    ASSERT_TRUE(b.LoadFile(empty.c_str()));
    EXPECT_EQ(b.GetData(), nullptr);
    EXPECT_EQ(b.GetSize(), 0u);
}

TEST(BufferFile, FailedLoadKeepsTheOldContent)
{
    TempDir dir;
    const std::string big = OversizedFile(dir);

    const std::string cases[] = {
        dir / "missing",
        dir.Path().string(),   // a directory opens for reading here but is no file
        "/dev/null",      // not a regular file
        big,              // 2 GiB is too large
        "",
    };
    for (const std::string& path : cases)
    {
        // Each path gets a new buffer, so content damaged by one case cannot show up as a failure
        // of the next.
        CBuffer b("keep");
        EXPECT_FALSE(b.LoadFile(path.c_str())) << path;
        EXPECT_EQ(Content(b), "keep") << path;
    }
    CBuffer b("keep");
    EXPECT_FALSE(b.LoadFile(nullptr));
    EXPECT_EQ(Content(b), "keep");
}

TEST(BufferFile, ShortReadKeepsTheOldContent)
{
    ZARN_SHORT_READ_FILE(shortRead);
    CBuffer b("keep");
    // The old text must survive in full: bytes that arrived before the failure may neither replace
    // it nor overwrite its start.
    EXPECT_FALSE(b.LoadFile(shortRead.c_str()));
    EXPECT_EQ(Content(b), "keep");
}

TEST(BufferFile, SaveFile)
{
    TempDir dir;
    std::string binary("\x00\x01\xff" "data", 7);
    CBuffer b(binary.data(), binary.size());
    std::string path = dir / "out.bin";
    ASSERT_TRUE(b.SaveFile(path.c_str()));
    EXPECT_EQ(TempDir::ReadFile(path), binary);

    // Truncates what was there; an empty buffer leaves an empty file.
    CBuffer empty;
    // The file still holds the 7 bytes saved above, so a size of 0 proves truncation and not
    // merely creation.
    ASSERT_TRUE(empty.SaveFile(path.c_str()));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 0u);

    EXPECT_FALSE(b.SaveFile(nullptr));
    EXPECT_FALSE(b.SaveFile(""));
    // The folders no/such do not exist, and SaveFile does not make them.
    EXPECT_FALSE(b.SaveFile((dir / "no/such/dir").c_str()));
}

TEST(Buffer, SaveFileReportsAFailedWrite)
{
    // The device accepts the open, then refuses every byte.
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    // So short a text can wait in a stream's buffer until it is flushed or closed, so a save that
    // checked only its write call could miss the refusal.
    CBuffer b("a few bytes");
    EXPECT_FALSE(b.SaveFile("/dev/full"));
}
