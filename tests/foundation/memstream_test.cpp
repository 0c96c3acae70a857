// The focus of this file is the memory stream's blocks of 4096 bytes: growth
// at the block boundaries, reads, lines and seeks across them, the whole-content
// readers, text translation, the mode flags, freeing the blocks, and random
// operation sequences against a model.
#include "CBuffer.h"
#include "CMemStream.h"
#include "ErrorCodes.h"
#include "StreamModel.h"
#include "ThrownCode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace
{
// BINARY is not part of this, so on streams opened with it WriteString, WriteText and Printf
// translate line feeds, while Write stores its bytes as they are.
const int32_t READ_WRITE = StreamMode::READ | StreamMode::WRITE;

// Bytes whose value tells their position, so a misplaced block shows.
std::string Pattern(size_t n, size_t from = 0)
{
    std::string bytes(n, '\0');
    // The values repeat only every 251 bytes, and 4096 is no multiple of 251, so the same offset
    // in the next block always holds another value: index 0 gives 0, index 4096 gives 80 * 7 % 251
    // = 58. Passing from yields the slice that a longer pattern has at that position.
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((from + i) * 7 % 251);
    return bytes;
}

void WriteBytes(CMemStream& s, const std::string& bytes)
{
    s.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Takes the length from the stream, not from a terminator, so zero bytes inside the content
// survive. The stream must hold something, because GetText throws ERR_EMPTY on an empty one.
std::string Content(CMemStream& s)
{
    std::unique_ptr<char[]> text(s.GetText());
    return std::string(text.get(), s.GetLength());
}

// A new binary memory stream for the model runs.
struct MemAdapter
{
    static constexpr const char* NAME = "memory";
    CMemStream s{READ_WRITE | StreamMode::BINARY};

    size_t Position() { return s.GetPosition(); }
    void Flush() {}
    // A model run may compare an empty stream, for which GetText would throw, so length 0 is
    // answered here. The :: is needed to reach the free function, as the member of the same name
    // hides it.
    std::string Content() { return s.GetLength() == 0 ? std::string() : ::Content(s); }
};

}

TEST(MemStream, BlocksAreAddedOnlyWhenAWriteNeedsRoom)
{
    CMemStream s(READ_WRITE);
    EXPECT_EQ(s.GetBlockCount(), 0u);
    EXPECT_EQ(s.GetBlock(0), nullptr);
    EXPECT_EQ(s.GetBlock(7), nullptr);   // no block at all: null for any index

    WriteBytes(s, Pattern(4096));
    // Exactly 4096 bytes fill one block and no second one is added ahead of need; the next single
    // byte brings it.
    EXPECT_EQ(s.GetBlockCount(), 1u);
    EXPECT_EQ(s.GetLength(), 4096u);
    s.WriteChar(0x55);
    EXPECT_EQ(s.GetBlockCount(), 2u);
    EXPECT_EQ(s.GetBlock(1)[0], 0x55);

    std::unique_ptr<char[]> text(s.GetText());
    EXPECT_EQ(std::string(text.get(), 4096), Pattern(4096));
    EXPECT_EQ(text[4096], 0x55);
    EXPECT_EQ(text[4097], '\0');

    WriteBytes(s, Pattern(4096, 4097));   // 8193 bytes: three blocks
    EXPECT_EQ(s.GetBlockCount(), 3u);
    // The write began at 4097 and ended at 8193 = 2 * 4096 + 1, so index 8192 is the only byte in
    // the third block.
    EXPECT_EQ(s.GetBlock(2)[0], Pattern(1, 8192)[0]);
    // Once blocks exist, an index past the last one throws, unlike the null that a stream without
    // blocks gives.
    EXPECT_EQ(CodeOf([&] { s.GetBlock(3); }), ERR_INDEX);
}

TEST(MemStream, WritesOverwriteThenExtend)
{
    CMemStream s(READ_WRITE);
    WriteBytes(s, Pattern(5000));
    s.Rewind();
    char ten[10];
    EXPECT_EQ(s.Read(ten, 10), 10u);
    EXPECT_EQ(std::string(ten, 10), Pattern(10));
    // The read left the position at 10. Without this seek the ten digits would replace bytes 10 to
    // 19 and the length would stay 5000.
    s.SeekToEnd();
    WriteBytes(s, "0123456789");
    EXPECT_EQ(s.GetLength(), 5010u);
    EXPECT_EQ(Content(s), Pattern(5000) + "0123456789");

    // Over the content: the length stays.
    CMemStream over(READ_WRITE);
    WriteBytes(over, Pattern(5000));
    over.Rewind();
    WriteBytes(over, std::string(100, 'o'));
    EXPECT_EQ(over.GetLength(), 5000u);
    EXPECT_EQ(Content(over), std::string(100, 'o') + Pattern(4900, 100));

    // Across a boundary, partly over the content and partly past it.
    over.Seek(4090, StreamSeek::FROM_START);
    WriteBytes(over, std::string(20, 'b'));
    // Ten of these bytes replace 4990 to 4999 and ten extend the content, hence the length of
    // 5010.
    over.Seek(4990, StreamSeek::FROM_START);
    WriteBytes(over, std::string(20, 'e'));
    EXPECT_EQ(over.GetLength(), 5010u);
    std::string all = Content(over);
    // The window takes two untouched bytes on either side of the b's, so a write that began early
    // or ran too far would show.
    EXPECT_EQ(all.substr(4088, 24), Pattern(2, 4088) + std::string(20, 'b') + Pattern(2, 4110));
    EXPECT_EQ(all.substr(4990), std::string(20, 'e'));
}

TEST(MemStream, ReadsAndSeeksCrossBlocks)
{
    CMemStream s(READ_WRITE);
    WriteBytes(s, Pattern(3 * 4096 + 5));
    // These starts lie on both sides of the block boundaries: from 4095 a read takes one byte of
    // the first block and 19 of the second. From 12290 only 3 of the 12293 bytes are left, so that
    // read comes back short.
    const size_t starts[] = {0, 4095, 4096, 4097, 8191, 8192, 12290};
    for (size_t start : starts)
    {
        ASSERT_EQ(s.Seek(static_cast<int32_t>(start), StreamSeek::FROM_START), 0);
        char buffer[20];
        uint32_t n = s.Read(buffer, sizeof(buffer));
        size_t expected = std::min<size_t>(20, 3 * 4096 + 5 - start);
        EXPECT_EQ(n, expected) << start;
        EXPECT_EQ(std::string(buffer, n), Pattern(expected, start)) << start;
        EXPECT_EQ(s.GetPosition(), start + expected) << start;
    }
    char one;
    EXPECT_EQ(s.Read(&one, 1), 0u);   // at the end: 0, no error
}

TEST(MemStream, LineEndingsAcrossABlockBoundary)
{
    struct Case
    {
        const char* name;
        std::string tail;   // what follows 4095 bytes of 'x'
        const char* second;
    };
    const Case cases[] = {
        {"cr lf split over the boundary", "\r\nnext", "next"},
        {"lone cr, next byte in the next block", "\rnext", "next"},
        {"lf as the block's last byte", "\nnext", "next"},
    };
    for (const Case& c : cases)
    {
        CMemStream s(READ_WRITE | StreamMode::BINARY);
        // With 4095 bytes in front, the first byte of the tail is the last of its block, at index
        // 4095, and whatever follows it must be fetched from the next one.
        WriteBytes(s, std::string(4095, 'x') + c.tail);
        s.Rewind();
        CStr line;
        // ReadLine returns each kind of line end as a single line feed, even on a binary stream.
        // The last line has no line end, so it comes back without one.
        EXPECT_EQ(std::string(s.ReadLine(line).Str()), std::string(4095, 'x') + "\n") << c.name;
        EXPECT_EQ(std::string(s.ReadLine(line).Str()), c.second) << c.name;
    }

    // The byte given back after a lone CR is the first of the next block.
    CMemStream s(READ_WRITE);
    WriteBytes(s, std::string(4094, 'y') + "\r" + "z");
    s.Rewind();
    char buffer[8192];
    ASSERT_NE(s.ReadLine(buffer, sizeof(buffer)), nullptr);
    EXPECT_EQ(std::strlen(buffer), 4095u);
    // To tell a lone CR from CR LF, the reader has to look at the byte after it. That byte must
    // count as unread: the position is 4095, just past the CR at 4094, and ReadChar still gets the
    // z.
    EXPECT_EQ(s.GetPosition(), 4095u);
    EXPECT_EQ(s.ReadChar(), 'z');
}

TEST(MemStream, WholeContentReadersReadFromTheStart)
{
    CMemStream s(READ_WRITE);
    WriteBytes(s, std::string("ab\0cd", 5));
    s.Seek(3, StreamSeek::FROM_START);   // the position does not cut the result

    std::unique_ptr<char[]> text(s.GetText());
    // Six bytes are compared: the five of the content, with its inner zero, and the terminator
    // that GetText adds.
    EXPECT_EQ(std::string(text.get(), 6), std::string("ab\0cd\0", 6));
    std::unique_ptr<CBuffer> buffer(s.GetBuffer());
    ASSERT_EQ(buffer->GetSize(), 5u);
    EXPECT_EQ(std::memcmp(buffer->GetData(), "ab\0cd", 5), 0);
    s.Seek(1, StreamSeek::FROM_START);
    std::unique_ptr<CStr> string(s.GetString());
    ASSERT_EQ(string->GetLength(), 5);
    EXPECT_EQ(std::memcmp(string->GetText(), "ab\0cd", 5), 0);
    // Reading the whole content leaves the position at the end; it does not go back to the 1 set
    // before.
    EXPECT_EQ(s.GetPosition(), 5u);

    CMemStream empty(READ_WRITE);
    EXPECT_EQ(CodeOf([&] { empty.GetText(); }), ERR_EMPTY);
    EXPECT_EQ(CodeOf([&] { empty.GetBuffer(); }), ERR_EMPTY);
    EXPECT_EQ(CodeOf([&] { empty.GetString(); }), ERR_EMPTY);
}

TEST(MemStream, TextWritesTranslateLineFeeds)
{
    struct Case
    {
        const char* name;
        int32_t flags;
        int32_t newlineMode;
        const char* expected;
    };
    const Case cases[] = {
        {"cr lf (the default)", READ_WRITE, CMemStream::NEWLINE_CRLF, "a\r\nb\r\r\n\r\n"},
        {"cr", READ_WRITE, CMemStream::NEWLINE_CR, "a\rb\r\r\r"},
        {"lf", READ_WRITE, CMemStream::NEWLINE_LF, "a\nb\r\n\n"},
        {"any other mode is lf", READ_WRITE, 7, "a\nb\r\n\n"},
        {"binary is untranslated", READ_WRITE | StreamMode::BINARY, CMemStream::NEWLINE_CRLF, "a\nb\r\n\n"},
    };
    for (const Case& c : cases)
    {
        CMemStream s(c.flags);
        EXPECT_EQ(s.m_nNewlineMode, CMemStream::NEWLINE_CRLF);
        s.m_nNewlineMode = c.newlineMode;
        s.WriteString("a\nb\r");
        // Line feeds that arrive through the arguments are translated too. The CR written just
        // before does not pair with the first of them: in CR LF mode it stays and a full CR LF
        // follows, giving "\r\r\n\r\n".
        s.Printf("%c%s", '\n', "\n");
        EXPECT_EQ(Content(s), c.expected) << c.name;
    }
    // Binary writes never translate, whatever the mode.
    CMemStream raw(READ_WRITE);
    raw.Write("x\ny", 3);
    raw.WriteText("\n", 1);
    EXPECT_EQ(Content(raw), "x\ny\r\n");
}

TEST(MemStream, ModeFlagsGuardReadsAndWrites)
{
    struct Case
    {
        const char* name;
        int32_t flags;
        std::function<void(CMemStream&)> action;
        int code;
    };
    char buffer[8];
    // An expected code of 0 means that nothing was thrown. The whole-text case writes a byte
    // first, so that ERR_EMPTY cannot stand in for the mode error.
    const Case cases[] = {
        {"read without the read flag", StreamMode::WRITE, [&](CMemStream& s) { s.Read(buffer, 1); }, ERR_MODE},
        {"get char", StreamMode::WRITE, [](CMemStream& s) { s.GetChar(); }, ERR_MODE},
        {"line", StreamMode::WRITE, [&](CMemStream& s) { s.ReadLine(buffer, 8); }, ERR_MODE},
        {"line into a string", StreamMode::WRITE, [](CMemStream& s) { CStr l; s.ReadLine(l); }, ERR_MODE},
        {"whole text", StreamMode::WRITE, [](CMemStream& s) { s.WriteChar('a'); delete[] s.GetText(); }, ERR_MODE},
        {"write without the write flag", StreamMode::READ, [](CMemStream& s) { s.Write("a", 1); }, ERR_MODE},
        {"typed write", StreamMode::READ, [](CMemStream& s) { s.WriteInt32(1); }, ERR_MODE},
        {"text write", StreamMode::READ, [](CMemStream& s) { s.WriteString("a"); }, ERR_MODE},
        {"null data before the mode", StreamMode::READ, [](CMemStream& s) { s.Write(nullptr, 1); },
         ERR_INVALID_ARG},
        {"text of length 0", READ_WRITE, [](CMemStream& s) { s.WriteText("a", 0); }, ERR_INVALID_ARG},
        {"text of negative length", READ_WRITE, [](CMemStream& s) { s.WriteText("a", -1); }, ERR_INVALID_ARG},
        {"both flags", READ_WRITE, [](CMemStream& s) { s.WriteInt32(1); s.Rewind(); s.ReadInt32(); }, 0},
    };
    for (const Case& c : cases)
    {
        CMemStream s(c.flags);
        // A new stream is at its end, so a permitted GetChar returns -1 without an error; without
        // the read flag the same call would throw.
        if (c.flags & StreamMode::READ)
        {
            EXPECT_EQ(s.GetChar(), -1) << c.name;
        }
        EXPECT_EQ(CodeOf([&] { c.action(s); }), c.code) << c.name;
    }
    // Seeking and block access need neither flag.
    CMemStream neither(0);
    EXPECT_EQ(neither.Seek(0, StreamSeek::FROM_END), 0);
    EXPECT_EQ(neither.GetBlock(0), nullptr);
}

TEST(MemStream, FreeingTheBlocksStartsAfresh)
{
    CMemStream s(READ_WRITE);
    WriteBytes(s, Pattern(9000));
    // A position in the second block makes it visible if freeing the blocks forgot to reset it.
    s.Seek(5000, StreamSeek::FROM_START);
    s.FreeBlocks();
    EXPECT_EQ(s.GetLength(), 0u);
    EXPECT_EQ(s.GetPosition(), 0u);
    EXPECT_EQ(s.GetBlockCount(), 0u);
    EXPECT_EQ(s.GetBlock(0), nullptr);
    EXPECT_EQ(s.GetChar(), -1);

    // The stream takes writes again at once, from position 0 and with a new first block.
    WriteBytes(s, "fresh");
    EXPECT_EQ(Content(s), "fresh");
    EXPECT_EQ(s.GetBlockCount(), 1u);
}

TEST(MemStream, RandomOperationsMatchAModel)
{
    // The first sequence that returns false ends the loop, so the seeds after it are not run.
    for (uint32_t seed : streammodel::Seeds(60))
        if (!streammodel::RunSequence<MemAdapter>(seed, 150))
            break;
}
