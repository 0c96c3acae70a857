// The focus of this file is what the file and memory streams share: seek
// origins, line endings, typed values in either byte order, records, partial
// array reads and the error codes, each case run on both classes.
#include "CFileStream.h"
#include "CMemStream.h"
#include "ErrorCodes.h"

#include "TempDir.h"
#include "ThrownCode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// BINARY matters for the line cases: where the platform has a text mode, it would translate CR LF
// pairs before ReadLine could see them.
const int32_t READ_WRITE = StreamMode::READ | StreamMode::WRITE | StreamMode::BINARY;

// One stream of either class over given bytes, positioned at the start.
class FileUnderTest
{
public:
    // Public under the same name as in MemUnderTest, because the typed tests reach the stream as
    // stream.s whichever wrapper they are given.
    CFileStream s;

    explicit FileUnderTest(const std::string& bytes)
    {
        // The bytes are put on disk by path first and the stream then opens that existing file, so
        // the tests count on READ_WRITE keeping its contents.
        TempDir::WriteFile(m_Path, bytes);
        s.Open(m_Path.c_str(), READ_WRITE);
    }
    std::string Bytes()
    {
        // The file is read back through its path and not through s, so bytes still buffered in s
        // have to reach the file first.
        s.Flush();
        return TempDir::ReadFile(m_Path);
    }
    long Position() { return s.Tell(); }

private:
    // Must stay declared before m_Path: members are initialised in declaration order, and the
    // initialiser of m_Path already uses m_Dir.
    TempDir m_Dir;
    std::string m_Path = m_Dir / "stream.bin";
};

// Offers the same constructor, s, Bytes() and Position() as FileUnderTest. The typed tests compile
// against both, so a helper added to one and used there is needed in the other too.
class MemUnderTest
{
public:
    CMemStream s{READ_WRITE};

    explicit MemUnderTest(const std::string& bytes)
    {
        // An empty string is skipped because Write rejects 0 bytes with ERR_INVALID_ARG, as the
        // error table below checks.
        if (!bytes.empty())
            s.Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
        // Writing leaves the position behind the last byte, so without this the first read of a
        // test would find the end.
        s.Rewind();
    }
    std::string Bytes()
    {
        if (s.GetLength() == 0)
            return "";
        // The position is saved here and restored after GetText, so a test can look at the bytes
        // and then go on reading or writing where it was.
        size_t position = s.GetPosition();
        char* text = s.GetText();
        // Built with an explicit length because typed values contain zero bytes: an int32 of 1
        // would otherwise be cut after its first byte.
        std::string bytes(text, s.GetLength());
        // The text from GetText belongs to the caller and is released as an array once it has been
        // copied.
        delete[] text;
        s.Seek(static_cast<int32_t>(position), StreamSeek::FROM_START);
        return bytes;
    }
    long Position() { return static_cast<long>(s.GetPosition()); }
};

// The fixture is empty because tests build their own streams from TypeParam, often a new one for
// each table row, with the bytes that row needs.
template <typename T>
class StreamsBoth : public ::testing::Test
{
};

struct ClassNames
{
    // The index argument is ignored, since the type alone decides the name. Any type other than
    // FileUnderTest is labelled "Memory", so a third class needs its own branch.
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same<T, FileUnderTest>::value ? "File" : "Memory";
    }
};

typedef ::testing::Types<FileUnderTest, MemUnderTest> BothClasses;
// Must come before the first TYPED_TEST of the suite. Each such test is then run once with
// FileUnderTest and once with MemUnderTest.
TYPED_TEST_SUITE(StreamsBoth, BothClasses, ClassNames);

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Unsigned so that bytes from 0x80 up give valid indexes: 0xfe becomes 15 and 14, that is
    // "fe", whereas a negative char would index before the table.
    for (unsigned char c : bytes)
    {
        if (!out.empty())
            out += ' ';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reads every line through the buffer reader until it gives null; pieces
// joined with '|'.
template <typename S>
std::string Lines(S& s, int size)
{
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    // The limit turns a reader that never returns null into a failed comparison ending in "<no
    // end>" instead of a test that hangs.
    for (int guard = 0; guard < 100; ++guard)
    {
        char* line = s.ReadLine(buffer.data(), size);
        if (!line)
            return out + "<end>";
        // The separator shows where each call stopped, so "abc|\n|" (line feed delivered alone)
        // differs from "abc\n|" (delivered with its text).
        out += std::string(line) + "|";
    }
    return out + "<no end>";
}

struct LineCase
{
    const char* name;
    std::string bytes;
    // Counts the terminating zero too, so a piece carries at most size - 1 bytes of the line.
    int size;
    const char* expected;
};

TYPED_TEST(StreamsBoth, LineEndingsComeBackAsOneLineFeed)
{
    // With size 8 a piece holds 7 bytes, so 20 x's come as 7, 7 and 6, and the line feed still
    // fits into the last piece. With size 4, "abc" fills the piece and the line ending arrives
    // alone, as a single "\n" even when it was CR LF.
    const LineCase cases[] = {
        {"lf", "ab\ncd", 100, "ab\n|cd|<end>"},
        {"crlf", "ab\r\ncd\r\n", 100, "ab\n|cd\n|<end>"},
        {"lone cr gives its next byte back", "ab\rcd", 100, "ab\n|cd|<end>"},
        {"two crs are two lines", "ab\r\rcd", 100, "ab\n|\n|cd|<end>"},
        {"lf cr", "a\n\rb", 100, "a\n|\n|b|<end>"},
        {"cr at the end", "a\r", 100, "a\n|<end>"},
        {"empty data", "", 100, "<end>"},
        {"long line in pieces", std::string(20, 'x') + "\n", 8, "xxxxxxx|xxxxxxx|xxxxxx\n|<end>"},
        {"piece stops just before the lf", "abc\nd", 4, "abc|\n|d|<end>"},
        {"crlf split by the piece size", "abc\r\nd", 4, "abc|\n|d|<end>"},
        {"size 2 holds one byte", "ab", 2, "a|b|<end>"},
    };
    for (const LineCase& c : cases)
    {
        TypeParam stream(c.bytes);
        EXPECT_EQ(Lines(stream.s, c.size), c.expected) << c.name;
    }
}

TYPED_TEST(StreamsBoth, SizeOneOrBelowGivesTheEmptyLineEvenAtTheEnd)
{
    TypeParam stream("");
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // Size 0 is left out on purpose: it is an invalid argument and stands in the error table. The
    // sizes here give an empty string and not null, although the stream has no data, so a loop
    // waiting for null would not end with them.
    for (int size : {1, -1, -100})
    {
        EXPECT_EQ(stream.s.ReadLine(buffer, size), buffer) << size;
        EXPECT_EQ(buffer[0], '\0') << size;
    }
}

TYPED_TEST(StreamsBoth, LineIntoStringHasAnyLength)
{
    // Longer than two pieces of 1023 bytes, the length the lines after it probe: 3000 is 1023 +
    // 1023 + 954, so the line has to be put together from several pieces.
    std::string longLine(3000, 'l');
    TypeParam stream(longLine + "\r\n" + "mid\r" + std::string(1023, 'e') + "\n" + std::string(1023, 't'));
    // The same string is passed to every call, so each result also shows that the text of the
    // previous line was replaced and not appended to.
    CStr line;
    EXPECT_EQ(std::string(stream.s.ReadLine(line).Str()), longLine + "\n");
    EXPECT_EQ(std::string(stream.s.ReadLine(line).Str()), "mid\n");
    // A line that fills the piece exactly still ends at its line feed.
    EXPECT_EQ(std::string(stream.s.ReadLine(line).Str()), std::string(1023, 'e') + "\n");
    // The last line keeps no line feed; after it the string is empty.
    EXPECT_EQ(std::string(stream.s.ReadLine(line).Str()), std::string(1023, 't'));
    // Given text first, so the check proves that ReadLine clears the string at the end of the data
    // and does not just leave it untouched.
    line = "stale";
    EXPECT_TRUE(stream.s.ReadLine(line).IsEmpty());
}

TYPED_TEST(StreamsBoth, ValuesKeepOrReverseTheirBytes)
{
    struct ValueCase
    {
        const char* name;
        // decltype does not evaluate its operand, so naming the stream class this way creates no
        // file or stream.
        std::function<void(decltype(TypeParam("").s)&)> write;
        const char* hostOrder;
        const char* reversed;
    };
    typedef decltype(TypeParam("").s) Stream;
    // The hostOrder strings are written for a little-endian machine, where 0x0102 is stored as 02
    // 01. Arrays are reversed value by value with their order kept, and in a record only the two
    // length markers are reversed, not the data between them. WriteChar(0x141) shows that just the
    // low byte, 0x41, is written.
    const ValueCase cases[] = {
        {"int16", [](Stream& s) { s.WriteInt16(0x0102); }, "02 01", "01 02"},
        {"int32", [](Stream& s) { s.WriteInt32(0x04030201); }, "01 02 03 04", "04 03 02 01"},
        {"int32 top bit", [](Stream& s) { s.WriteInt32(static_cast<int32_t>(0x81020304u)); }, "04 03 02 81",
         "81 02 03 04"},
        {"int64", [](Stream& s) { s.WriteInt64(static_cast<int64_t>(0x8807060504030201ull)); },
         "01 02 03 04 05 06 07 88", "88 07 06 05 04 03 02 01"},
        {"float", [](Stream& s) { s.WriteFloat(1.0f); }, "00 00 80 3f", "3f 80 00 00"},
        {"double", [](Stream& s) { s.WriteDouble(-2.0); }, "00 00 00 00 00 00 00 c0", "c0 00 00 00 00 00 00 00"},
        {"char is never reversed", [](Stream& s) { s.WriteChar(0x141); }, "41", "41"},
        {"int32 array", [](Stream& s) { const int32_t v[2] = {1, -2}; s.WriteInt32Array(v, 2); },
         "01 00 00 00 fe ff ff ff", "00 00 00 01 ff ff ff fe"},
        {"int64 array", [](Stream& s) { const int64_t v[1] = {0x0102}; s.WriteInt64Array(v, 1); },
         "02 01 00 00 00 00 00 00", "00 00 00 00 00 00 01 02"},
        {"record", [](Stream& s) { s.WriteRecord("abc", 3); }, "03 00 00 00 61 62 63 03 00 00 00",
         "00 00 00 03 61 62 63 00 00 00 03"},
    };
    for (const ValueCase& c : cases)
    {
        for (bool reversed : {false, true})
        {
            TypeParam stream("");
            // Picks whichever order the host does not use. In the other pass m_nByteOrder is left
            // alone, which also checks that a new stream starts in host order.
            if (reversed)
                stream.s.m_nByteOrder = HostByteOrder() == BYTE_ORDER_LITTLE ? BYTE_ORDER_BIG : BYTE_ORDER_LITTLE;
            c.write(stream.s);
            EXPECT_EQ(Hex(stream.Bytes()), reversed ? c.reversed : c.hostOrder) << c.name;
        }
    }
}

TYPED_TEST(StreamsBoth, ReversedValuesReadBackUnchanged)
{
    TypeParam stream("");
    stream.s.m_nByteOrder = BYTE_ORDER_BIG;
    // A signalling NaN keeps every bit: values are reversed as bytes, never
    // carried through a floating-point register in reversed form.
    const uint32_t signallingBits = 0x7f800001u;
    float signalling;
    // Copied as bits because converting or computing the value could turn the signalling NaN into
    // a quiet one.
    std::memcpy(&signalling, &signallingBits, 4);
    const uint64_t oddBits = 0xfff0000000000001ull;
    double odd;
    std::memcpy(&odd, &oddBits, 8);

    stream.s.WriteInt16(-2);
    stream.s.WriteInt32(INT32_MIN);
    stream.s.WriteInt64(-3);
    stream.s.WriteFloat(signalling);
    stream.s.WriteDouble(odd);
    stream.s.WriteDouble(3.141592653589793);
    const int32_t values[3] = {7, -8, 0x12345678};
    stream.s.WriteInt32Array(values, 3);
    EXPECT_EQ(values[2], 0x12345678);   // the caller's array is left alone
    stream.s.WriteRecord("xyz", 3);

    // The stream stores no types, so the reads below must follow the writes above in the same
    // order and with the same widths.
    stream.s.Rewind();
    EXPECT_EQ(stream.s.ReadInt16(), -2);
    EXPECT_EQ(stream.s.ReadInt32(), INT32_MIN);
    EXPECT_EQ(stream.s.ReadInt64(), -3);
    float f = stream.s.ReadFloat();
    double d = stream.s.ReadDouble();
    // The NaNs are compared as integers: a NaN is unequal even to itself, so comparing f and d
    // directly would fail for correct values.
    uint32_t fBits;
    uint64_t dBits;
    std::memcpy(&fBits, &f, 4);
    std::memcpy(&dBits, &d, 8);
    EXPECT_EQ(fBits, signallingBits);
    EXPECT_EQ(dBits, oddBits);
    EXPECT_EQ(stream.s.ReadDouble(), 3.141592653589793);
    int32_t back[3] = {};
    EXPECT_EQ(stream.s.ReadInt32Array(back, 3), 3u);
    EXPECT_EQ(std::vector<int32_t>(back, back + 3), std::vector<int32_t>(values, values + 3));
    char record[3];
    stream.s.ReadRecord(record, 3);
    EXPECT_EQ(std::string(record, 3), "xyz");
    // -1 means that nothing is left, so the reads together took exactly as many bytes as the
    // writes produced, record markers included.
    EXPECT_EQ(stream.s.GetChar(), -1);
}

TYPED_TEST(StreamsBoth, ArrayReadsStopAtTheLastWholeValue)
{
    // 10 bytes: two whole int32 values and two bytes more.
    TypeParam stream(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10));
    stream.s.m_nByteOrder = BYTE_ORDER_BIG;
    // The 0xee filling marks memory that the read must not touch, so the end of the partly filled
    // third value can be seen.
    uint32_t buffer[4] = {0, 0, 0xeeeeeeee, 0xeeeeeeee};
    EXPECT_EQ(stream.s.ReadInt32Array(reinterpret_cast<int32_t*>(buffer), 4), 2u);
    EXPECT_EQ(buffer[0], 0x01020304u);
    EXPECT_EQ(buffer[1], 0x05060708u);
    // The two bytes of the third value are read but not converted.
    unsigned char third[4];
    std::memcpy(third, &buffer[2], 4);
    EXPECT_EQ(third[0], 0x09);
    EXPECT_EQ(third[1], 0x0a);
    EXPECT_EQ(third[2], 0xee);

    // 12 bytes are one int64 and 4 bytes more. The first call also uses up those 4, which is why
    // the second finds nothing and returns 0.
    TypeParam wide(std::string(12, 'w'));
    int64_t values[2];
    EXPECT_EQ(wide.s.ReadInt64Array(values, 2), 1u);
    EXPECT_EQ(wide.s.ReadInt64Array(values, 2), 0u);   // nothing left is no error
}

TYPED_TEST(StreamsBoth, RecordReadTakesItsLengthFromTheCaller)
{
    TypeParam stream("");
    // On a little-endian host this lies as 05 00 00 00, "hello", 05 00 00 00. Reading 1 byte skips
    // the first marker, takes "h" and skips "ello", which leaves the reader at the 05 of the
    // closing marker.
    stream.s.WriteRecord("hello", 5);
    stream.s.WriteRecord("!", 1);
    stream.s.Rewind();
    char buffer[8] = {};
    // The markers are skipped unread: asking for 1 of the 5 bytes is taken as
    // asked, and the reader then skips 4 bytes of the data as a marker.
    stream.s.ReadRecord(buffer, 1);
    EXPECT_EQ(buffer[0], 'h');
    EXPECT_EQ(stream.s.GetChar(), 5);   // the first byte of the closing marker

    // The record is 4 + 5 + 4 = 13 bytes. Asking for 6 uses 4 + 6 = 10 of them, and the 3 that
    // remain are too few for the closing marker.
    TypeParam whole("");
    whole.s.WriteRecord("hello", 5);
    whole.s.Rewind();
    // One byte too many leaves the closing marker cut: a short read.
    EXPECT_EQ(CodeOf([&] { whole.s.ReadRecord(buffer, 6); }), ERR_SHORT_READ);
}

TYPED_TEST(StreamsBoth, ErrorCodesOfTheSharedOperations)
{
    struct ErrorCase
    {
        const char* name;
        std::string bytes;
        std::function<void(decltype(TypeParam("").s)&)> action;
        // 0 stands for an action that throws nothing, as in the last two rows of the table.
        int code;
    };
    typedef decltype(TypeParam("").s) Stream;
    // Declared outside the table because some actions capture it by reference and run only later,
    // in the loop.
    char buffer[16];
    // The null record read runs on an empty stream and still expects ERR_INVALID_ARG, so arguments
    // are checked before any data is read. Typed reads need their full width, while plain Read may
    // return less: 16 bytes asked of 2 is no error.
    const ErrorCase cases[] = {
        {"read char at the end", "", [](Stream& s) { s.ReadChar(); }, ERR_EOF},
        {"int16 from 1 byte", "a", [](Stream& s) { s.ReadInt16(); }, ERR_SHORT_READ},
        {"int32 from 3 bytes", "abc", [](Stream& s) { s.ReadInt32(); }, ERR_SHORT_READ},
        {"int64 from 7 bytes", "abcdefg", [](Stream& s) { s.ReadInt64(); }, ERR_SHORT_READ},
        {"float from 2 bytes", "ab", [](Stream& s) { s.ReadFloat(); }, ERR_SHORT_READ},
        {"double from 4 bytes", "abcd", [](Stream& s) { s.ReadDouble(); }, ERR_SHORT_READ},
        {"record past the data", "abcdef", [&](Stream& s) { s.ReadRecord(buffer, 4); }, ERR_SHORT_READ},
        {"read into null", "abc", [](Stream& s) { s.Read(nullptr, 1); }, ERR_INVALID_ARG},
        {"read of 0 bytes", "abc", [&](Stream& s) { s.Read(buffer, 0); }, ERR_INVALID_ARG},
        {"write of null", "", [](Stream& s) { s.Write(nullptr, 1); }, ERR_INVALID_ARG},
        {"write of 0 bytes", "", [](Stream& s) { s.Write("a", 0); }, ERR_INVALID_ARG},
        {"array of 0 values", "", [](Stream& s) { const int32_t v = 1; s.WriteInt32Array(&v, 0); },
         ERR_INVALID_ARG},
        {"array into null", "abcd", [](Stream& s) { s.ReadInt64Array(nullptr, 1); }, ERR_INVALID_ARG},
        {"record of 0 bytes", "", [](Stream& s) { s.WriteRecord("a", 0); }, ERR_INVALID_ARG},
        {"record into null", "", [](Stream& s) { s.ReadRecord(nullptr, 1); }, ERR_INVALID_ARG},
        {"line into null", "a\n", [](Stream& s) { s.ReadLine(nullptr, 5); }, ERR_INVALID_ARG},
        {"line of size 0", "a\n", [&](Stream& s) { s.ReadLine(buffer, 0); }, ERR_INVALID_ARG},
        {"null string", "", [](Stream& s) { s.WriteString(nullptr); }, ERR_INVALID_ARG},
        {"empty string", "", [](Stream& s) { s.WriteString(""); }, ERR_INVALID_ARG},
        {"empty printf", "", [](Stream& s) { s.Printf("%s", ""); }, ERR_INVALID_ARG},
        {"printf of nothing", "", [](Stream& s) { s.Printf(""); }, ERR_INVALID_ARG},
        {"get char at the end is no error", "", [](Stream& s) { s.GetChar(); }, 0},
        {"short read is no error", "ab", [&](Stream& s) { s.Read(buffer, 16); }, 0},
    };
    for (const ErrorCase& c : cases)
    {
        TypeParam stream(c.bytes);
        EXPECT_EQ(CodeOf([&] { c.action(stream.s); }), c.code) << c.name;
    }
}

TYPED_TEST(StreamsBoth, PrintfUsesOurOwnFormatter)
{
    TypeParam stream("");
    // %q doubles the single quote inside the text, and %Q turns a null pointer into the bare word
    // NULL. These conversions do not exist in the standard printf, so handing the format to the C
    // library would break this.
    stream.s.Printf("%d %q %Q", 42, "it's", static_cast<const char*>(nullptr));
    stream.s.WriteString("|tail");
    // The tail follows directly, so neither Printf nor WriteString leaves a terminating zero in
    // the stream.
    EXPECT_EQ(stream.Bytes(), "42 it''s NULL|tail");
}

// Both classes take the same origins: 0 from the current position, 1 from the
// end, 2 from the start. From the end a file counts forward, memory back; a
// file may stand past its end, memory goes no further than its end, and a
// target before the start takes memory to its end.
TEST(StreamsSeek, OriginsOfBothClasses)
{
    struct SeekCase
    {
        const char* name;
        int32_t offset;
        int32_t origin;
        int fileResult;
        long filePosition;
        int memResult;
        long memPosition;
    };
    // Every row starts at position 50 of 100 bytes. Offset 10 from the end puts the file at 100 +
    // 10 = 110 and memory at 100 - 10 = 90. Offset -60 from the current position aims at -10: the
    // file refuses and stays at 50, while memory reports success and goes to 100. An unknown
    // origin fails in both and moves neither.
    const SeekCase cases[] = {
        {"current forward", 10, StreamSeek::FROM_CURRENT, 0, 60, 0, 60},
        {"current back", -20, StreamSeek::FROM_CURRENT, 0, 30, 0, 30},
        {"current before the start", -60, StreamSeek::FROM_CURRENT, -1, 50, 0, 100},
        {"current past the end", 70, StreamSeek::FROM_CURRENT, 0, 120, 0, 100},
        {"end 10", 10, StreamSeek::FROM_END, 0, 110, 0, 90},
        {"end -10", -10, StreamSeek::FROM_END, 0, 90, 0, 100},
        {"end 0", 0, StreamSeek::FROM_END, 0, 100, 0, 100},
        {"end 100", 100, StreamSeek::FROM_END, 0, 200, 0, 0},
        {"start 20", 20, StreamSeek::FROM_START, 0, 20, 0, 20},
        {"start 0", 0, StreamSeek::FROM_START, 0, 0, 0, 0},
        {"start past the end", 150, StreamSeek::FROM_START, 0, 150, 0, 100},
        {"start before the start", -1, StreamSeek::FROM_START, -1, 50, 0, 100},
        {"unknown origin 3", 5, 3, -1, 50, -1, 50},
        {"unknown origin -1", 5, -1, -1, 50, -1, 50},
    };
    const std::string hundred(100, 'h');
    for (const SeekCase& c : cases)
    {
        // New streams for each row, since a seek that succeeds would shift the starting point of
        // the next relative one.
        FileUnderTest file(hundred);
        // ASSERT and not EXPECT, because the expected positions mean nothing unless the stream
        // really stands at 50.
        ASSERT_EQ(file.s.Seek(50, StreamSeek::FROM_START), 0);
        EXPECT_EQ(file.s.Seek(c.offset, c.origin), c.fileResult) << "file: " << c.name;
        EXPECT_EQ(file.Position(), c.filePosition) << "file: " << c.name;

        MemUnderTest mem(hundred);
        ASSERT_EQ(mem.s.Seek(50, StreamSeek::FROM_START), 0);
        EXPECT_EQ(mem.s.Seek(c.offset, c.origin), c.memResult) << "memory: " << c.name;
        EXPECT_EQ(mem.Position(), c.memPosition) << "memory: " << c.name;
    }
}

TYPED_TEST(StreamsBoth, SeekToEndAndRewind)
{
    TypeParam stream("abcdef");
    stream.s.SeekToEnd();
    EXPECT_EQ(stream.Position(), 6);
    EXPECT_EQ(stream.s.GetChar(), -1);
    // Written at the end, so the data grows from 6 to 8 bytes and nothing is overwritten, even
    // after the read that found the end.
    stream.s.WriteString("gh");
    stream.s.Rewind();
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.s.ReadChar(), 'a');
    // One character has been read by now, yet the whole contents come back: Bytes() does not
    // depend on the current position.
    EXPECT_EQ(stream.Bytes(), "abcdefgh");
}
}
