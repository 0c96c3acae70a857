// The focus of this file is the gzip buffer: the container it writes, the
// members, headers and trailers it reads, its limits on hostile input, and
// agreement with the gzip program in both directions.
#include "CGzipBuffer.h"
#include "ChildProcess.h"
#include "CommandLine.h"
#include "ErrorCodes.h"
#include "FileSystem.h"
#include "LoadFixtures.h"
#include "ThrownCode.h"
#include "TempDir.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
// Container bytes travel as Bytes and plain text as std::string. ToBytes and ToString convert by
// length, so zero bytes inside the data survive both ways.
typedef std::vector<uint8_t> Bytes;

Bytes ToBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

std::string ToString(const uint8_t* p, size_t n)
{
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Our own gzip of a text.
Bytes Gzip(const std::string& text)
{
    // The buffer borrows the text's memory rather than copying it, so text has to outlive gz.
    CGzipBuffer gz(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    EXPECT_EQ(0, gz.Compress());
    // Copies the container out while gz still exists, because the returned bytes must not point
    // into its output.
    return Bytes(gz.m_pOutput, gz.m_pOutput + gz.m_nOutputLength);
}

// The result of decompressing bytes held in a block of exactly their size, so
// a read past the end is caught by the address sanitizer.
struct Unpacked
{
    // What Decompress returned. A throw skips the assignment and leaves 0 here, so 0 alone doesn't
    // prove success and the tests look at thrown as well.
    int status = 0;
    // The caught error code, or 0 when Decompress returned normally.
    int thrown = 0;
    std::string output;
    // The buffer's m_nQuantum after the run, which the tests take as the size of the first output
    // block. It shows how far the size stored in the trailer was believed.
    size_t firstReservation = 0;
};

// Runs one decompression and turns both ways of failing, a returned status and a thrown code, into
// plain fields, so a table of cases can compare them. Output is collected after a throw too, which
// lets tests check what had been unpacked before the error.
Unpacked Gunzip(const Bytes& bytes, size_t limit = CGzipBuffer::DEFAULT_OUTPUT_LIMIT)
{
    // An empty input still gets a one-byte block, while the length handed to the buffer stays 0.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    // An empty vector may hand out a null pointer, and memcpy must not be given one even for a
    // length of 0.
    if (!bytes.empty())
        std::memcpy(exact.get(), bytes.data(), bytes.size());
    // Declared after the block it reads from, so it is destroyed first.
    CGzipBuffer gz(exact.get(), bytes.size());
    gz.SetOutputLimit(limit);
    Unpacked result;
    try
    {
        result.status = gz.Decompress();
    }
    catch (CERRTYPE code)
    {
        result.thrown = code;
    }
    if (gz.m_pOutput)
        result.output = ToString(gz.m_pOutput, gz.m_nOutputLength);
    result.firstReservation = gz.m_nQuantum;
    return result;
}

// The generator's sequence is fixed by the C++ standard, so a seed names the same text on every
// run. Compressible text draws from six characters, which deflate packs well; the other kind uses
// the low byte of each random number and hardly shrinks at all.
std::string RandomText(size_t n, unsigned seed, bool compressible)
{
    std::mt19937 random(seed);
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = compressible ? "ACGT \n"[random() % 6] : static_cast<char>(random());
    return s;
}

// Joins by explicit lengths, so the zero bytes in headers and trailers don't cut the result short.
// It yields a string, which callers turn back into Bytes.
std::string Concat(const Bytes& a, const Bytes& b)
{
    return ToString(a.data(), a.size()) + ToString(b.data(), b.size());
}

// Pins the output byte for byte: a ten-byte header with no flags and a zero time stamp, the
// deflate data, then CRC and length in little-endian order. The CRC 0x352441C2 is therefore stored
// as C2 41 24 35 and the length 3 as 03 00 00 00. Any change to the header or the compression
// settings that alters these bytes shows up here.
TEST(GzipBufferTest, CompressWritesTheExactContainer)
{
    Bytes out = Gzip("abc");
    const Bytes expected = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B,   // header
                            0x4B, 0x4C, 0x4A, 0x06, 0x00,                                 // deflate
                            0xC2, 0x41, 0x24, 0x35,                                       // CRC-32
                            0x03, 0x00, 0x00, 0x00};                                      // ISIZE
    EXPECT_EQ(expected, out);

    CGzipBuffer gz(reinterpret_cast<const uint8_t*>("abc"), 3);
    EXPECT_EQ(0x352441C2u, gz.GetCrc());   // without output: the input's CRC
    gz.Compress();
    EXPECT_EQ(0x352441C2u, gz.GetCrc());
}

// The texts cover a single character, a lone zero byte, one long run, random bytes that can't
// shrink, and the sizes 4096 and 4097 on either side of a power of two.
TEST(GzipBufferTest, RoundTripKeepsEveryByte)
{
    const std::string cases[] = {
        "abc", "x", std::string(1, '\0'), std::string(100000, 'a'), RandomText(70000, 1, true),
        RandomText(200000, 2, false), RandomText(4096, 3, false), RandomText(4097, 4, true)};
    for (const std::string& text : cases)
    {
        Unpacked back = Gunzip(Gzip(text));
        EXPECT_EQ(0, back.status) << text.size() << " bytes";
        EXPECT_EQ(0, back.thrown) << text.size() << " bytes";
        EXPECT_TRUE(back.output == text) << text.size() << " bytes";
        // A correct and plausible stored size sizes the output exactly.
        size_t packed = Gzip(text).size();
        // The stored size is believed only up to a multiple of the packed size. "abc" packs to 23
        // bytes, so its stored size 3 is the smaller value and is used as it is; for the run of
        // 100000 equal letters the packed size is tiny and the multiple can be what decides.
        EXPECT_EQ(std::min(text.size(), packed * CGzipBuffer::STORED_SIZE_TRUST), back.firstReservation)
            << text.size() << " bytes";
    }
}

// Gzip files may be put end to end, and the result is the concatenated text. Each member carries
// its own CRC, so damage in the second must be noticed although the first one is intact.
TEST(GzipBufferTest, MembersAreJoinedAndEachCrcIsChecked)
{
    Bytes first = Gzip("first member\n");
    Bytes second = Gzip("second member\n");
    std::string joined = Concat(first, second);
    Unpacked both = Gunzip(ToBytes(joined));
    EXPECT_EQ(0, both.status);
    EXPECT_EQ("first member\nsecond member\n", both.output);

    // A damaged CRC in the second member's trailer.
    Bytes bad = ToBytes(joined);
    // The trailer is eight bytes, four of CRC and four of length, so this flips one bit in the
    // first CRC byte of the last member.
    bad[bad.size() - 8] ^= 0x01;
    Unpacked damaged = Gunzip(bad);
    EXPECT_EQ(ERR_GZ_CRC, damaged.thrown);
    EXPECT_EQ("first member\nsecond member\n", damaged.output);   // kept so far
}

// Covers what happens once a complete member has ended and more bytes follow. A tail that doesn't
// start like a gzip member is passed through to the output. One that does start like a member but
// can't be read as one gives a status of -3, zlib's Z_DATA_ERROR, and leaves the output at the
// first member's data. Nothing is thrown in either case, unlike a bad header at the very start of
// the input.
TEST(GzipBufferTest, BytesAfterTheLastMember)
{
    struct Case
    {
        const char* name;
        std::string tail;
        int status;
        std::string output;
    };
    // The zero padding is built by count, because a string made from a literal would end at its
    // first zero.
    const Case cases[] = {
        {"letters are copied", "abc", 0, "data" + std::string("abc")},
        {"ID1 and another byte are copied", "\x1F" "x", 0, "data\x1F" "x"},
        {"zero padding is copied", std::string(3, '\0'), 0, "data" + std::string(3, '\0')},
        {"a lone ID1 is corrupt data", "\x1F", -3, "data"},
        {"a second header cut short", "\x1F\x8B\x08", -3, "data"},
        {"a second header with another method", "\x1F\x8B\x07\x00", -3, "data"},
    };
    for (const Case& c : cases)
    {
        Unpacked got = Gunzip(ToBytes(Concat(Gzip("data"), ToBytes(c.tail))));
        EXPECT_EQ(0, got.thrown) << c.name;
        EXPECT_EQ(c.status, got.status) << c.name;
        EXPECT_EQ(c.output, got.output) << c.name;
    }
}

// Moves the data of a plain member behind a header with optional fields. Decompression gives the
// right text only if each field's length is worked out exactly; one byte too many or too few would
// start the deflate data in the wrong place.
TEST(GzipBufferTest, OptionalHeaderFieldsAreSkipped)
{
    const std::string text = "optional fields before the data";
    Bytes plain = Gzip(text);
    // A header without optional fields is ten bytes long, so what remains is the deflate data and
    // the trailer.
    Bytes body(plain.begin() + 10, plain.end());
    struct Case
    {
        const char* name;
        uint8_t flags;
        std::string fields;
    };
    // The fields follow the order of the format: extra field, name, comment, header CRC. An extra
    // field starts with its length in two little-endian bytes, so 05 00 announces "abcde". Names
    // and comments end with a zero byte, which is why those strings are given a length; the last
    // one counts 2+2+5+8+2 = 19. The literal is split before "abcde" because the letters would
    // otherwise be read as part of the hex escape. The header CRC is a fixed 12 34, not computed,
    // so the field is expected to be skipped rather than checked.
    const Case cases[] = {
        {"text flag", 0x01, ""},
        {"file name", 0x08, std::string("name.pdb\0", 9)},
        {"extra field of 5 bytes", 0x04, std::string("\x05\x00" "abcde", 7)},
        {"comment", 0x10, std::string("a comment\0", 10)},
        {"header CRC", 0x02, "\x12\x34"},
        {"all of them", 0x1F, std::string("\x02\x00" "xyname\0comment\0\x12\x34", 19)},
    };
    for (const Case& c : cases)
    {
        Bytes gz(plain.begin(), plain.begin() + 10);
        // Byte 3 holds the flags that announce which fields follow.
        gz[3] = c.flags;
        gz.insert(gz.end(), c.fields.begin(), c.fields.end());
        gz.insert(gz.end(), body.begin(), body.end());
        Unpacked got = Gunzip(gz);
        EXPECT_EQ(0, got.thrown) << c.name;
        EXPECT_EQ(0, got.status) << c.name;
        EXPECT_EQ(text, got.output) << c.name;
    }

    Bytes reserved = plain;
    // The format defines only the five low flag bits. A higher one might announce a field of
    // unknown length, so the header has to be refused.
    reserved[3] = 0x20;
    EXPECT_EQ(ERR_GZ_HEADER, Gunzip(reserved).thrown);
    Bytes method = plain;
    // Byte 2 is the compression method, and 8 for deflate is the one accepted.
    method[2] = 7;
    EXPECT_EQ(ERR_GZ_HEADER, Gunzip(method).thrown);
}

// Cuts one container at each of its parts, since the kind of failure depends on where the input
// ends. A cut in the header or the CRC throws, while a cut in the deflate data or the stored size
// returns a negative status.
TEST(GzipBufferTest, TruncatedInputFailsWithoutCrashing)
{
    const std::string text = RandomText(50000, 7, true);
    Bytes whole = Gzip(text);
    struct Case
    {
        const char* name;
        size_t keep;
        int thrown;      // or 0
        bool negative;   // a negative status when nothing is thrown
    };
    // The trailer fills the last eight bytes. Dropping six leaves two of the four CRC bytes;
    // dropping two leaves the CRC whole and half of the stored size.
    const Case cases[] = {
        {"inside the header", 6, ERR_GZ_HEADER, false},
        {"right after the header", 10, 0, true},
        {"inside the deflate data", whole.size() / 2, 0, true},
        {"inside the CRC", whole.size() - 6, ERR_GZ_CRC, false},
        {"inside the stored size", whole.size() - 2, 0, true},
    };
    for (const Case& c : cases)
    {
        // Gunzip copies the shortened input into a block of exactly that size, so reading on into
        // the missing part would be caught.
        Unpacked got = Gunzip(Bytes(whole.begin(), whole.begin() + c.keep));
        EXPECT_EQ(c.thrown, got.thrown) << c.name;
        if (c.negative)
        {
            EXPECT_LT(got.status, 0) << c.name;
        }
        // What came out is always a prefix of the data.
        EXPECT_EQ(0u, text.compare(0, got.output.size(), got.output)) << c.name;
    }
}

TEST(GzipBufferTest, CorruptDeflateDataGivesANegativeStatus)
{
    Bytes gz = Gzip(RandomText(20000, 8, true));
    // Byte 10 is the first one after the header. Its lowest bit marks the last block and the next
    // two give the block type; with all bits set the type is 3, which deflate doesn't allow.
    gz[10] = 0xFF;   // a reserved block type
    Unpacked got = Gunzip(gz);
    EXPECT_EQ(0, got.thrown);
    EXPECT_EQ(Z_DATA_ERROR, got.status);
}

// No input at all is a wrong argument, whereas one to three bytes are a bad header, even when they
// are the correct beginning 1F 8B 08.
TEST(GzipBufferTest, InputsOfZeroToThreeBytes)
{
    struct Case
    {
        Bytes input;
        int thrown;
    };
    const Case cases[] = {
        {{}, ERR_INVALID_ARG},
        {{0x1F}, ERR_GZ_HEADER},
        {{'x', 'y'}, ERR_GZ_HEADER},
        {{0x1F, 0x8B}, ERR_GZ_HEADER},
        {{0x1F, 0x8B, 0x08}, ERR_GZ_HEADER},
        {{0x00, 0x00, 0x00}, ERR_GZ_HEADER},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.thrown, Gunzip(c.input).thrown) << c.input.size() << " bytes";
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.input.size() + 1]);
        if (!c.input.empty())
            std::memcpy(exact.get(), c.input.data(), c.input.size());
        CGzipBuffer gz(exact.get(), c.input.size());
        // The stored size takes up the last four bytes, so a shorter input has none and 0 is
        // reported instead of reading in front of the block.
        EXPECT_EQ(0u, gz.GetStoredSize()) << c.input.size() << " bytes";
    }
}

// The size in the trailer is data from outside: it may choose how much memory to reserve first,
// but it must not decide how much is reserved without bound or what counts as the output.
TEST(GzipBufferTest, StoredSizeIsOnlyAHint)
{
    // An empty member: the stored size 0 leaves the default quantum.
    Unpacked empty = Gunzip(ToBytes(std::string("\x1F\x8B\x08\x00\0\0\0\0\0\x0B\x03\x00\0\0\0\0\0\0\0\0", 20)));
    // The input is a ten-byte header, the empty deflate block 03 00, and a trailer of eight zeros,
    // which is correct because both the CRC and the length of no data are 0.
    EXPECT_EQ(0, empty.status);
    EXPECT_EQ("", empty.output);
    EXPECT_EQ(CGzipBuffer::DEFAULT_QUANTUM, empty.firstReservation);

    // Megabytes of incompressible data whose trailer claims 4 GiB: the first
    // block stays a small multiple of the input, and the lie is reported.
    const std::string text = RandomText(3 * 1024 * 1024, 9, false);
    Bytes gz = Gzip(text);
    for (size_t i = gz.size() - 4; i < gz.size(); i++)
        gz[i] = 0xFF;
    // Only the length was overwritten. The CRC still matches, so nothing is thrown, and the
    // complete text is there although the status is negative.
    Unpacked got = Gunzip(gz);
    EXPECT_EQ(0, got.thrown);
    EXPECT_LE(got.firstReservation, gz.size() * CGzipBuffer::STORED_SIZE_TRUST);
    EXPECT_LT(got.status, 0);
    EXPECT_TRUE(got.output == text);
}

// The limit has to hold for what is really unpacked, whatever the trailer says, so the same data
// is tried with a true, a small and a zero stored size.
TEST(GzipBufferTest, OutputStopsAtTheLimit)
{
    // The default limit is 256 MiB, and it can be asked for without any input.
    EXPECT_EQ(256u * 1024 * 1024, CGzipBuffer(nullptr, 0).GetOutputLimit());

    // Ten megabytes of zeros in a few kilobytes, against a limit of one.
    const size_t limit = 1024 * 1024;
    Bytes bomb = Gzip(std::string(10 * limit, '\0'));
    // Makes sure the input really is small next to its output; otherwise the cases below would
    // prove little.
    ASSERT_LT(bomb.size(), 20000u);
    struct Case
    {
        const char* name;
        uint32_t storedSize;   // what the trailer claims
    };
    const Case cases[] = {{"honest trailer", 10 * limit}, {"trailer claiming little", 100}, {"no stored size", 0}};
    for (const Case& c : cases)
    {
        // Rewrites the last four bytes in little-endian order. A claim of 100 becomes 64 00 00 00,
        // and the honest 10485760 becomes 00 00 A0 00.
        Bytes gz = bomb;
        for (int i = 0; i < 4; i++)
            gz[gz.size() - 4 + i] = static_cast<uint8_t>(c.storedSize >> (8 * i));
        Unpacked got = Gunzip(gz, limit);
        EXPECT_EQ(0, got.thrown) << c.name;
        EXPECT_EQ(CGzipBuffer::STATUS_OUTPUT_LIMIT, got.status) << c.name;
        EXPECT_LE(got.output.size(), limit) << c.name;
    }

    // Exactly at the limit is still fine.
    Unpacked exact = Gunzip(Gzip(std::string(limit, 'z')), limit);
    EXPECT_EQ(0, exact.status);
    EXPECT_EQ(limit, exact.output.size());
}

// Loads are refused with a code that tells the causes apart, and a refused load leaves the buffer
// as it was. The second half goes through the calls that need input or output before there is any,
// then a complete save and load.
TEST(GzipBufferTest, FileErrors)
{
    TempDir dir;
    TempDir::WriteFile(dir / "empty", "");
    TempDir::WriteFile(dir / "data", "some data");
    struct Case
    {
        const char* name;
        const char* path;
        int thrown;
    };
    // These strings are named because the table keeps bare pointers into them.
    const std::string missing = dir / "missing";
    const std::string empty = dir / "empty";
    const std::string fifo = dir / "fifo";
    // Opening a pipe for reading normally blocks until a writer appears. None ever does here, so a
    // load that simply opened the path would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string oversized = OversizedFile(dir);
    const Case loads[] = {{"no path", nullptr, ERR_INVALID_ARG},
                          {"empty path", "", ERR_INVALID_ARG},
                          {"missing file", missing.c_str(), ERR_OPEN_READ},
                          {"directory", dir.Path().c_str(), ERR_OPEN_READ},
                          {"device", "/dev/null", ERR_OPEN_READ},
                          {"pipe, never waited on", fifo.c_str(), ERR_OPEN_READ},
                          {"empty file", empty.c_str(), ERR_EMPTY},
                          {"2 GiB, above the size cap", oversized.c_str(), ERR_OUT_OF_MEMORY}};
    for (const Case& c : loads)
    {
        // A failed load keeps the input there was.
        const std::string kept = "kept";
        // The input is borrowed from kept, so an unchanged pointer, length and ownership flag show
        // that the failed load neither replaced it nor took it over.
        CGzipBuffer gz(reinterpret_cast<const uint8_t*>(kept.data()), kept.size());
        EXPECT_EQ(c.thrown, CodeOf([&] { gz.LoadFile(c.path); })) << c.name;
        EXPECT_EQ(gz.m_pInput, reinterpret_cast<const uint8_t*>(kept.data())) << c.name;
        EXPECT_EQ(gz.m_nInputLength, kept.size()) << c.name;
        EXPECT_FALSE(gz.m_bOwnsInput) << c.name;
    }

    // With no input, computing a CRC and compressing both throw, and saving fails because there is
    // no output yet.
    CGzipBuffer gz(nullptr, 0);
    EXPECT_THROW(gz.GetCrc(), CERRTYPE);
    EXPECT_THROW(gz.Compress(), CERRTYPE);
    try
    {
        gz.SaveFile((dir / "out.gz").c_str());
        ADD_FAILURE() << "saved without output";
    }
    catch (CERRTYPE code)
    {
        EXPECT_EQ(ERR_GZ_NO_OUTPUT, code);
    }

    // A loaded file round-trips through a saved one.
    gz.LoadFile((dir / "data").c_str());
    EXPECT_EQ(0, gz.Compress());
    try
    {
        gz.SaveFile(dir.Path().c_str());   // a directory
        ADD_FAILURE() << "saved over a directory";
    }
    catch (CERRTYPE code)
    {
        EXPECT_EQ(ERR_GZ_WRITE, code);
    }
    // Saves without compressing again, so the failed save before it must have left the output in
    // place.
    gz.SaveFile((dir / "data.gz").c_str());
    CGzipBuffer back(nullptr, 0);
    back.LoadFile((dir / "data.gz").c_str());
    EXPECT_EQ(0, back.Decompress());
    EXPECT_EQ("some data", ToString(back.m_pOutput, back.m_nOutputLength));
}

// A file that delivers fewer bytes than expected must not leave a half-filled input behind. The
// new data may replace the old only once the read is complete.
TEST(GzipBufferTest, ShortReadThrowsAndKeepsTheInput)
{
    ZARN_SHORT_READ_FILE(shortRead);
    const std::string kept = "kept";
    CGzipBuffer gz(reinterpret_cast<const uint8_t*>(kept.data()), kept.size());
    EXPECT_EQ(ERR_SHORT_READ, CodeOf([&] { gz.LoadFile(shortRead.c_str()); }));
    EXPECT_EQ(gz.m_pInput, reinterpret_cast<const uint8_t*>(kept.data()));
    EXPECT_EQ(gz.m_nInputLength, kept.size());
}

TEST(GzipBufferTest, SaveReportsAFailedFinalWrite)
{
    // The device takes the open, then refuses every byte.
    const std::string text = "a few bytes";
    CGzipBuffer gz(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    ASSERT_EQ(0, gz.Compress());
    // The output is so small that a buffered writer may not meet the error before its flush or
    // close, so the result of that last step has to be checked too.
    EXPECT_EQ(ERR_GZ_WRITE, CodeOf([&] { gz.SaveFile("/dev/full"); }));
}

// ---------------------------------------------------------------------------
// Against the gzip program.

std::string GzipProgram()
{
    for (const char* path : {"/usr/bin/gzip", "/bin/gzip"})
    {
        FileStatus status;
        if (FileSystem::GetStatus(path, status) && status.isRegular)
            return path;
    }
    // An empty path stands for "not found"; SetUp decides what that means.
    return "";
}

// Only the exact value "true" counts. An unset variable gives a null pointer, which must not reach
// strcmp.
bool InCi()
{
    const char* ci = std::getenv("CI");
    return ci && std::strcmp(ci, "true") == 0;
}

// Runs gzip with the arguments, standard input and output being files.
void RunGzip(const std::string& program, const std::string& arguments, const std::string& in, const std::string& out)
{
    // Only the program path is quoted here. The arguments go in as they are, so a caller that
    // passes a file name quotes it itself.
    std::string line = CommandLine::Quote(program) + " " + arguments;
    ChildProcess child;
    ChildProcess::Options options;
    // Points into line, which therefore has to stay alive and unchanged until the child has
    // started.
    options.commandLine = line.c_str();
    options.input = ChildProcess::Stream::File(in.c_str(), ChildProcess::FileMode::Read);
    options.output = ChildProcess::Stream::File(out.c_str(), ChildProcess::FileMode::Write);
    options.error = ChildProcess::Stream::Null();
    // A failed ASSERT leaves only this function. The calling test goes on and then compares
    // whatever the output file holds.
    ASSERT_EQ(ChildProcess::StartResult::Started, child.Start(options)) << line;
    ASSERT_EQ(ChildProcess::WaitResult::Exited, child.Wait(20000)) << line;
    ASSERT_EQ(0, child.ExitCode()) << line;
}

// Looks for the program before each test. Where it is missing the tests are skipped, but in CI
// they fail, so the comparison can't silently drop out there. Both FAIL and GTEST_SKIP in SetUp
// keep the test body from running.
class GzipProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Program = GzipProgram();
        if (m_Program.empty())
        {
            if (InCi())
                FAIL() << "the gzip program is missing (scripts/setup.sh installs it)";
            GTEST_SKIP() << "the gzip program is missing";
        }
    }

    std::string m_Program;
    // Googletest builds a new fixture for each test, so file names can't collide between tests.
    TempDir m_Dir;
};

// The odd and even sizes matter to the unpacking test, which picks the kind of text by parity.
const size_t PROGRAM_SIZES[] = {1, 1000, 65536, 300001};

TEST_F(GzipProgramTest, TheProgramUnpacksWhatWePack)
{
    // The seed grows with each round, so every text differs and a file left over from an earlier
    // round is unlikely to pass for the current one.
    unsigned seed = 100;
    for (size_t size : PROGRAM_SIZES)
        for (bool compressible : {true, false})
        {
            const std::string text = RandomText(size, seed++, compressible);
            Bytes gz = Gzip(text);
            TempDir::WriteFile(m_Dir / "ours.gz", ToString(gz.data(), gz.size()));
            RunGzip(m_Program, "-dc", m_Dir / "ours.gz", m_Dir / "plain");
            EXPECT_TRUE(TempDir::ReadFile(m_Dir / "plain") == text) << size << " bytes, compressible " << compressible;
        }
}

TEST_F(GzipProgramTest, WeUnpackWhatTheProgramPacks)
{
    unsigned seed = 200;
    for (size_t size : PROGRAM_SIZES)
        for (const char* level : {"-1", "-9"})
        {
            // Even sizes, 1000 and 65536, get compressible text; 1 and 300001 get random bytes.
            const std::string text = RandomText(size, seed++, size % 2 == 0);
            TempDir::WriteFile(m_Dir / "plain", text);
            RunGzip(m_Program, std::string("-c ") + level, m_Dir / "plain", m_Dir / "theirs.gz");
            Unpacked got = Gunzip(ToBytes(TempDir::ReadFile(m_Dir / "theirs.gz")));
            EXPECT_EQ(0, got.status) << size << " bytes, level " << level;
            EXPECT_TRUE(got.output == text) << size << " bytes, level " << level;
        }

    // Named on the command line, the program stores the file name in the header.
    TempDir::WriteFile(m_Dir / "named.txt", "named content\n");
    // The program reads the named file here, not its standard input. The plain file from the last
    // round is passed only because RunGzip needs an existing file to open.
    RunGzip(m_Program, "-c " + CommandLine::Quote(m_Dir / "named.txt"), m_Dir / "plain", m_Dir / "named.gz");
    Bytes named = ToBytes(TempDir::ReadFile(m_Dir / "named.gz"));
    ASSERT_GT(named.size(), 10u);
    // Confirms that the header really has the name flag, so the last check does exercise skipping
    // a name.
    EXPECT_TRUE(named[3] & 0x08);
    EXPECT_EQ("named content\n", Gunzip(named).output);
}
}
