// The focus of this file is what only the file stream does: opening with the
// mode flags, the standard streams, the not-open error, write failures of the
// file system (a full device), and switching between reading and writing.
#include "CFileStream.h"
#include "ErrorCodes.h"

#include "StreamModel.h"
#include "TempDir.h"
#include "ThrownCode.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace StreamMode;

// A file stream over a new, empty file for the model runs.
struct FileAdapter
{
    static constexpr const char* NAME = "file";
    // The order of these three members matters. The path is built from the directory, and since
    // members are destroyed in reverse, the stream goes before the directory that holds its file.
    TempDir dir;
    std::string path = dir / "model.bin";
    CFileStream s;

    // With these three flags together, Open creates the file or empties an existing one, and both
    // directions are available for the model's mixed reads and writes.
    FileAdapter() { s.Open(path.c_str(), READ | WRITE | CREATE | BINARY); }
    size_t Position() { return static_cast<size_t>(s.Tell()); }
    void Flush() { s.Flush(); }
    std::string Content()
    {
        // ReadFile looks at the file itself, so bytes still waiting in the stream's buffer must be
        // pushed out first.
        s.Flush();
        return TempDir::ReadFile(path);
    }
};

}

TEST(FileStream, OpenModesFromTheFlags)
{
    struct Case
    {
        const char* name;
        int32_t flags;
        bool existing;       // the file holds "old" before the open
        const char* write;   // written after the open, or null
        int code;            // thrown by Open
        const char* after;   // the file afterwards (null: no file)
    };
    // READ with WRITE opens at the start without emptying, so N over old gives Nld; adding CREATE
    // empties the file. APPEND preserves content only together with READ, and then the file must
    // exist. BINARY or CREATE alone names no direction and fails as a write open, leaving an
    // existing file untouched.
    const Case cases[] = {
        {"read", READ, true, nullptr, 0, "old"},
        {"read a missing file", READ, false, nullptr, ERR_OPEN_READ, nullptr},
        {"write empties", WRITE, true, "new", 0, "new"},
        {"write creates", WRITE | BINARY, false, "new", 0, "new"},
        {"read and write keeps", READ | WRITE, true, "N", 0, "Nld"},
        {"read and write needs the file", READ | WRITE, false, nullptr, ERR_OPEN_READ, nullptr},
        {"read, write and create empties", READ | WRITE | CREATE, true, "N", 0, "N"},
        {"read, write and create creates", READ | WRITE | CREATE, false, "N", 0, "N"},
        {"append with write alone empties", APPEND, true, "add", 0, "add"},
        {"append with read keeps and adds", APPEND | READ, true, "add", 0, "oldadd"},
        {"append with read needs the file", APPEND | READ, false, nullptr, ERR_OPEN_READ, nullptr},
        {"neither read nor write", BINARY, true, nullptr, ERR_OPEN_WRITE, "old"},
        {"create alone", CREATE, false, nullptr, ERR_OPEN_WRITE, nullptr},
    };
    for (const Case& c : cases)
    {
        TempDir dir;
        std::string path = dir / "f.txt";
        if (c.existing)
            TempDir::WriteFile(path, "old");
        CFileStream s;
        // A row with code 0 expects Open to throw nothing.
        EXPECT_EQ(CodeOf([&] { s.Open(path.c_str(), c.flags); }), c.code) << c.name;
        EXPECT_EQ(s.IsOpen(), c.code == 0) << c.name;
        if (c.code == 0)
        {
            EXPECT_STREQ(s.GetPath().Str(), path.c_str()) << c.name;
            // APPEND implies writing, so the stored flags must show WRITE even when the caller
            // passed only APPEND.
            EXPECT_EQ(s.GetFlags() & WRITE, (c.flags & (WRITE | APPEND)) ? WRITE : 0) << c.name;
            if (c.write)
                s.WriteString(c.write);
            // The stream is still open when the file is compared below, so the text has to leave
            // the buffer here.
            EXPECT_EQ(s.Flush(), 0) << c.name;
        }
        if (c.after)
            EXPECT_EQ(TempDir::ReadFile(path), c.after) << c.name;
        else
            EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
}

TEST(FileStream, BadOpenArgumentsAndWritesInAMissingFolder)
{
    TempDir dir;
    CFileStream s;
    EXPECT_EQ(CodeOf([&] { s.Open(nullptr, READ); }), ERR_INVALID_ARG);
    EXPECT_EQ(CodeOf([&] { s.Open("", READ); }), ERR_INVALID_ARG);
    // Flags of 0 are rejected as a bad argument, unlike a nonzero value without a direction, which
    // gets as far as ERR_OPEN_WRITE.
    EXPECT_EQ(CodeOf([&] { s.Open((dir / "x").c_str(), 0); }), ERR_INVALID_ARG);
    EXPECT_EQ(CodeOf([&] { s.Open((dir / "no/such/file").c_str(), WRITE); }), ERR_OPEN_WRITE);
    EXPECT_FALSE(s.IsOpen());
    // Failed opens must not leave the requested flags behind.
    EXPECT_EQ(s.GetFlags(), 0);
}

TEST(FileStream, EveryOperationNeedsAnOpenFile)
{
    CFileStream s;
    char buffer[4];
    int32_t values[1] = {0};
    CStr line;
    // Some entries would have nothing to do even on an open file, such as writing an empty string
    // or zero array elements. They must still throw, so the open check has to come before any
    // shortcut for empty input.
    const std::function<void()> actions[] = {
        [&] { s.Read(buffer, 1); },           [&] { s.Write("a", 1); },
        [&] { s.ReadInt16(); },               [&] { s.WriteDouble(1); },
        [&] { s.ReadChar(); },                [&] { s.WriteChar('a'); },
        [&] { s.GetChar(); },                 [&] { s.ReadInt32Array(values, 1); },
        [&] { s.WriteInt64Array(nullptr, 0); }, [&] { s.ReadRecord(buffer, 1); },
        [&] { s.WriteRecord("a", 1); },       [&] { s.ReadLine(buffer, 4); },
        [&] { s.ReadLine(line); },            [&] { s.WriteString(""); },
        [&] { s.Printf("%d", 1); },           [&] { s.Seek(0, 0); },
        [&] { s.SeekToEnd(); },               [&] { s.Rewind(); },
        [&] { s.Tell(); },                    [&] { s.IsEof(); },
        [&] { s.Flush(); },
    };
    // The missing file is reported before any bad argument.
    int index = 0;
    for (const auto& action : actions)
        EXPECT_EQ(CodeOf(action), ERR_NOT_OPEN) << "operation " << index++;
}

TEST(FileStream, StandardStreamsAttachWithFixedFlagsAndStayOpen)
{
    struct Case
    {
        const char* path;
        int32_t flags;
        FILE* stream;
        int32_t expectedFlags;
        int descriptor;
    };
    // Each row asks for flags that differ from the result: stdout opened with READ still reports
    // WRITE. The name alone decides the direction.
    const Case cases[] = {
        {"stdout", READ, stdout, WRITE, 1},
        {"stderr", READ | WRITE | CREATE, stderr, WRITE, 2},
        {"stdin", WRITE, stdin, READ, 0},
    };
    for (const Case& c : cases)
    {
        {
            // The inner block destroys the stream before the descriptor is examined; F_GETFD gives
            // -1 for a descriptor that has been closed.
            CFileStream s;
            s.Open(c.path, c.flags);
            EXPECT_EQ(s.GetFlags(), c.expectedFlags) << c.path;
        }
        // The stream let the standard stream go without closing it.
        EXPECT_NE(fcntl(c.descriptor, F_GETFD), -1) << c.path;
        EXPECT_EQ(fileno(c.stream), c.descriptor) << c.path;
    }
    // Only the exact names are the standard streams.
    TempDir dir;
    for (const char* name : {"STDOUT", "stdout.txt"})
    {
        CFileStream s;
        s.Open((dir / name).c_str(), WRITE);
        s.WriteString(name);
        s.Flush();
        EXPECT_EQ(TempDir::ReadFile(dir / name), name);
    }
    CFileStream named;
    // The whole path is compared, not its last part, so a file named stdout inside a folder is an
    // ordinary file.
    named.Open((dir / "stdout").c_str(), WRITE);
    EXPECT_TRUE(std::filesystem::exists(dir / "stdout"));
}

TEST(FileStream, OpeningAgainClosesTheFirstFile)
{
    TempDir dir;
    CFileStream s;
    s.Open((dir / "first").c_str(), WRITE);
    // No flush follows, so the check on the first file depends on the second Open closing it.
    s.WriteString("buffered");
    s.Open((dir / "second").c_str(), WRITE);
    // The first file was closed, so its buffered bytes reached it.
    EXPECT_EQ(TempDir::ReadFile(dir / "first"), "buffered");
    s.WriteString("two");
    // Switching to a standard stream has to release the previous file in the same way, which is
    // what delivers its buffered text.
    s.Open("stdout", WRITE);
    EXPECT_EQ(TempDir::ReadFile(dir / "second"), "two");
    s.Open((dir / "second").c_str(), READ);
    EXPECT_EQ(s.ReadChar(), 't');
    // A failed open leaves no file attached, the old one closed.
    EXPECT_EQ(CodeOf([&] { s.Open((dir / "missing").c_str(), READ); }), ERR_OPEN_READ);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_EQ(CodeOf([&] { s.GetChar(); }), ERR_NOT_OPEN);
}

TEST(FileStream, WritesToAFullDeviceFail)
{
    // Opening for writing creates a missing file, so without the device the test could end up
    // writing to an ordinary file.
    ASSERT_TRUE(std::filesystem::exists("/dev/full"));
    // 65536 bytes, enough to overflow an ordinary stdio buffer, so the failure shows inside the
    // write call itself and not only at a flush.
    std::vector<char> block(1 << 16, 'f');
    struct Case
    {
        const char* name;
        std::function<void(CFileStream&)> action;
    };
    const Case cases[] = {
        {"write", [&](CFileStream& s) { s.Write(block.data(), static_cast<uint32_t>(block.size())); }},
        {"string", [&](CFileStream& s) { block.back() = '\0'; s.WriteString(block.data()); }},
        {"record", [&](CFileStream& s) { s.WriteRecord(block.data(), static_cast<uint32_t>(block.size())); }},
        {"array", [&](CFileStream& s) {
             // Sets an explicit byte order for the array write. The 1 << 14 values of four bytes
             // each cover the block's 65536 bytes exactly.
             s.m_nByteOrder = BYTE_ORDER_BIG;
             s.WriteInt32Array(reinterpret_cast<const int32_t*>(block.data()), 1 << 14);
         }},
        {"printf", [&](CFileStream& s) { block.back() = '\0'; s.Printf("%s%d", block.data(), 1); }},
        {"chars", [&](CFileStream& s) { for (int i = 0; i < (1 << 16); ++i) s.WriteChar('c'); }},
        {"values", [&](CFileStream& s) { for (int i = 0; i < (1 << 14); ++i) s.WriteInt64(i); }},
    };
    for (const Case& c : cases)
    {
        CFileStream s;
        s.Open("/dev/full", WRITE | BINARY);
        EXPECT_EQ(CodeOf([&] { c.action(s); }), ERR_WRITE) << c.name;
    }
    // A small write waits in the buffer; the flush then reports the failure.
    CFileStream s;
    s.Open("/dev/full", WRITE);
    s.WriteChar('x');
    // Flush reports the failure through its return value, whereas the write calls above throw
    // ERR_WRITE.
    EXPECT_NE(s.Flush(), 0);
}

TEST(FileStream, PositionAndEndOfFile)
{
    TempDir dir;
    TempDir::WriteFile(dir / "f", "abc");
    CFileStream s;
    s.Open((dir / "f").c_str(), READ | BINARY);
    EXPECT_EQ(s.Tell(), 0);
    EXPECT_EQ(s.IsEof(), 0);
    char buffer[8];
    // Asking for more than is left returns the three bytes there are without throwing, and it is
    // this short read that sets the end-of-file state.
    EXPECT_EQ(s.Read(buffer, 8), 3u);
    EXPECT_EQ(s.IsEof(), 1);
    EXPECT_EQ(s.Tell(), 3);
    // ReadChar throws at the end of the file, whereas GetChar returns -1 there.
    EXPECT_EQ(CodeOf([&] { s.ReadChar(); }), ERR_EOF);
    s.Rewind();
    EXPECT_EQ(s.IsEof(), 0);
    EXPECT_EQ(s.GetChar(), 'a');
    // A read-only file takes no writes.
    EXPECT_EQ(CodeOf([&] { s.WriteString("x"); s.Flush(); s.WriteChar('y'); s.Write("z", 1); }), ERR_WRITE);
}

TEST(FileStream, ReadsAndWritesTakeTurnsWithoutLosingData)
{
    struct Case
    {
        const char* name;
        std::function<void(CFileStream&)> steps;
        std::string after;
    };
    char buffer[5000];
    // C stdio requires a flush or a seek between writing and reading on the same file, and a seek
    // between reading and writing unless the read hit the end. The steps mostly leave these out,
    // so the stream has to handle the change of direction itself.
    const Case cases[] = {
        {"write, read past the end, write",
         [&](CFileStream& s) {
             s.Write("abcd", 4);
             // The position is already at the end after the write, so nothing can be read, and the
             // next write must continue at offset 4.
             EXPECT_EQ(s.Read(buffer, 4097), 0u);
             s.Write("ef", 2);
         },
         "abcdef"},
        {"write, read back, write on",
         [&](CFileStream& s) {
             s.Write("abcd", 4);
             s.Rewind();
             EXPECT_EQ(s.Read(buffer, 2), 2u);
             // Two bytes were read, so XY must land at offset 2 and replace cd, even if the read
             // pulled more of the file into the buffer.
             s.Write("XY", 2);
             EXPECT_EQ(s.GetChar(), -1);
             s.WriteChar('!');
         },
         "abXY!"},
        {"a line read gives a byte back before a write",
         [&](CFileStream& s) {
             s.WriteString("ab\rcd");
             s.Rewind();
             // A lone \r ends the line and is returned as \n. To tell it from \r\n, the reader has
             // to look at the c that follows and then give it back.
             EXPECT_STREQ(s.ReadLine(buffer, 10), "ab\n");
             // The position is 3, just after the \r, so C replaces c and the next read yields d.
             // Had the c not been given back, the d would be overwritten.
             s.WriteChar('C');
             EXPECT_EQ(s.ReadChar(), 'd');
         },
         "ab\rCd"},
    };
    for (const Case& c : cases)
    {
        TempDir dir;
        CFileStream s;
        s.Open((dir / "f").c_str(), READ | WRITE | CREATE | BINARY);
        c.steps(s);
        s.Flush();
        EXPECT_EQ(TempDir::ReadFile(dir / "f"), c.after) << c.name;
    }
}

TEST(FileStream, RandomOperationsMatchAModel)
{
    // Each seed drives a run of 150 operations on the file stream, and the loop stops at the first
    // run that returns false.
    for (uint32_t seed : streammodel::Seeds(60))
        if (!streammodel::RunSequence<FileAdapter>(seed, 150))
            break;
}
