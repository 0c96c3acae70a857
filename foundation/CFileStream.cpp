// File stream: typed values, records and lines over a C file. Rules kept:
// the argument checks come after the open-file check; a standard stream is
// never closed; a failed open leaves the stream without a file; a read never
// directly follows a write, nor a write a read (C leaves that undefined, and
// glibc loses data): ForReading and ForWriting put the call between.
#include "CFileStream.h"

#include "ErrorCodes.h"
#include "FileSystem.h"
#include "Format.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

using StreamBytes::Require;

namespace
{
// The fopen mode for our flags (APPEND already added WRITE); null when neither
// READ nor WRITE is asked for.
const char* OpenMode(int32_t flags)
{
    bool read = flags & StreamMode::READ;
    bool write = flags & StreamMode::WRITE;
    bool binary = flags & StreamMode::BINARY;
    // CREATE matters only here: "w+" makes the file or empties an old one, while "r+" needs an
    // existing file and keeps its content.
    if (read && write)
        return (flags & StreamMode::CREATE) ? (binary ? "w+b" : "w+") : (binary ? "r+b" : "r+");
    if (read)
        return binary ? "rb" : "r";
    if (write)
        return binary ? "wb" : "w";
    return nullptr;
}
}

// Both orders start as the host's, so values pass unreversed until another byte order is set.
CFileStream::CFileStream()
    : m_nByteOrder(HostByteOrder()), m_nHostByteOrder(HostByteOrder())
{
}

CFileStream::~CFileStream()
{
    Close();
}

void CFileStream::Close()
{
    // Standard streams belong to the whole process, so the object only lets go of them.
    if (m_pFile && !m_bStandard)
        std::fclose(m_pFile);
    m_pFile = nullptr;
    m_bStandard = false;
}

FILE* CFileStream::File()
{
    Require(m_pFile != nullptr, ERR_NOT_OPEN);
    return m_pFile;
}

FILE* CFileStream::ForReading()
{
    FILE* file = File();
    // The flush comes before the new direction is noted, so after a failure the stream still
    // counts as writing.
    if (m_Direction == Direction::Writing)
        Require(std::fflush(file) == 0, ERR_WRITE);
    m_Direction = Direction::Reading;
    return file;
}

FILE* CFileStream::ForWriting()
{
    FILE* file = File();
    // Also drops a byte a line read gave back, at the position it had.
    if (m_Direction == Direction::Reading)
        Require(std::fseek(file, 0, SEEK_CUR) == 0, ERR_WRITE);
    m_Direction = Direction::Writing;
    return file;
}

void CFileStream::Open(const char* path, int32_t flags)
{
    // Tested before Close, so a bad argument leaves the file that is open now untouched.
    Require(path && *path && flags != 0, ERR_INVALID_ARG);
    Close();
    m_Direction = Direction::None;

    FILE* standard = nullptr;
    int32_t standardFlags = 0;
    // These three names never reach the file system, and the caller's flags are replaced by the
    // stream's own direction. A real file called "stdout" needs a path such as "./stdout".
    if (std::strcmp(path, "stdout") == 0)
        standard = stdout, standardFlags = StreamMode::WRITE;
    else if (std::strcmp(path, "stderr") == 0)
        standard = stderr, standardFlags = StreamMode::WRITE;
    else if (std::strcmp(path, "stdin") == 0)
        standard = stdin, standardFlags = StreamMode::READ;
    if (standard)
    {
        m_pFile = standard;
        m_bStandard = true;
        m_nFlags = standardFlags;
        m_Path = path;
        return;
    }

    if (flags & StreamMode::APPEND)
        flags |= StreamMode::WRITE;
    const char* mode = OpenMode(flags);
    // Through the platform, so that no program started later inherits the file.
    FILE* file = mode ? FileSystem::OpenFile(path, mode) : nullptr;
    // Flags with neither READ nor WRITE, such as BINARY alone, give no mode and also end here.
    // Opening for both reports the read error.
    if (!file)
        throw (flags & StreamMode::READ) ? ERR_OPEN_READ : ERR_OPEN_WRITE;
    if ((flags & StreamMode::APPEND) && std::fseek(file, 0, SEEK_END) != 0)
    {
        // The file is not in m_pFile yet, so Close could not release it later.
        std::fclose(file);
        throw (flags & StreamMode::READ) ? ERR_OPEN_READ : ERR_OPEN_WRITE;
    }
    m_pFile = file;
    m_nFlags = flags;
    m_Path = path;
}

uint32_t CFileStream::Read(void* buffer, uint32_t n)
{
    // Called for its check alone, so a closed stream is reported ahead of a bad argument.
    File();
    Require(buffer && n, ERR_INVALID_ARG);
    // May be less than n, even 0, at the end of the file; callers that need all of it use
    // ReadExact.
    return static_cast<uint32_t>(std::fread(buffer, 1, n, ForReading()));
}

uint32_t CFileStream::Write(const void* data, uint32_t n)
{
    File();
    Require(data && n, ERR_INVALID_ARG);
    WriteAll(data, n);
    return n;
}

void CFileStream::ReadExact(void* buffer, size_t n)
{
    // The bytes that did arrive are consumed, so after ERR_SHORT_READ the position has moved.
    Require(std::fread(buffer, 1, n, ForReading()) == n, ERR_SHORT_READ);
}

void CFileStream::WriteAll(const void* data, size_t n)
{
    Require(std::fwrite(data, 1, n, ForWriting()) == n, ERR_WRITE);
}

template <typename T>
T CFileStream::ReadValue()
{
    unsigned char bytes[sizeof(T)];
    // The raw bytes are collected first and decoded afterwards, so a short read never yields a
    // half-filled value.
    ReadExact(bytes, sizeof(T));
    return StreamBytes::Decode<T>(bytes, Reversed());
}

template <typename T>
void CFileStream::WriteValue(T value)
{
    unsigned char bytes[sizeof(T)];
    StreamBytes::Encode(value, Reversed(), bytes);
    WriteAll(bytes, sizeof(T));
}

int16_t CFileStream::ReadInt16() { return ReadValue<int16_t>(); }
int32_t CFileStream::ReadInt32() { return ReadValue<int32_t>(); }
int64_t CFileStream::ReadInt64() { return ReadValue<int64_t>(); }
float CFileStream::ReadFloat() { return ReadValue<float>(); }
double CFileStream::ReadDouble() { return ReadValue<double>(); }
void CFileStream::WriteInt16(int16_t value) { WriteValue(value); }
void CFileStream::WriteInt32(int32_t value) { WriteValue(value); }
void CFileStream::WriteInt64(int64_t value) { WriteValue(value); }
void CFileStream::WriteFloat(float value) { WriteValue(value); }
void CFileStream::WriteDouble(double value) { WriteValue(value); }

int32_t CFileStream::ReadChar()
{
    int c = std::fgetc(ForReading());
    // Here the end is an error; GetChar is the variant that returns -1 for it.
    Require(c != EOF, ERR_EOF);
    return c;
}

void CFileStream::WriteChar(int32_t c)
{
    // Only the low byte is written: 321 goes out as 65.
    Require(std::fputc(static_cast<unsigned char>(c), ForWriting()) != EOF, ERR_WRITE);
}

int32_t CFileStream::GetChar()
{
    int c = std::fgetc(ForReading());
    // A byte comes back as 0 to 255, so -1 cannot be mistaken for data.
    return c == EOF ? -1 : c;
}

template <typename T>
uint32_t CFileStream::ReadArray(T* buffer, uint32_t count)
{
    File();
    Require(buffer && count, ERR_INVALID_ARG);
    // Counts bytes, not elements, so a cut-off last element can be told apart. Ten bytes left for
    // four int32_t values give 2; the two odd bytes are consumed and lie in the buffer, but are
    // not counted or reversed.
    size_t bytes = std::fread(buffer, 1, static_cast<size_t>(count) * sizeof(T), ForReading());
    uint32_t whole = static_cast<uint32_t>(bytes / sizeof(T));
    if (Reversed())
        ReverseEach(buffer, whole);
    return whole;
}

template <typename T>
void CFileStream::WriteArray(const T* values, uint32_t count)
{
    File();
    Require(values && count, ERR_INVALID_ARG);
    // Widened before multiplying: 600 million int64_t values take 4.8 billion bytes, more than 32
    // bits hold.
    size_t bytes = static_cast<size_t>(count) * sizeof(T);
    if (!Reversed())
    {
        WriteAll(values, bytes);
        return;
    }
    // The caller's values are const, so the reversal is done on a copy.
    std::vector<T> copy(values, values + count);
    ReverseEach(copy.data(), copy.size());
    WriteAll(copy.data(), bytes);
}

uint32_t CFileStream::ReadInt32Array(int32_t* buffer, uint32_t count) { return ReadArray(buffer, count); }
uint32_t CFileStream::ReadInt64Array(int64_t* buffer, uint32_t count) { return ReadArray(buffer, count); }
void CFileStream::WriteInt32Array(const int32_t* values, uint32_t count) { WriteArray(values, count); }
void CFileStream::WriteInt64Array(const int64_t* values, uint32_t count) { WriteArray(values, count); }

void CFileStream::ReadRecord(void* buffer, uint32_t n)
{
    File();
    Require(buffer && n, ERR_INVALID_ARG);
    unsigned char marker[StreamBytes::MARKER_SIZE];
    // Both markers are read into the same bytes just to step over them, so n must be the length
    // the record was written with.
    ReadExact(marker, sizeof(marker));
    ReadExact(buffer, n);
    ReadExact(marker, sizeof(marker));
}

void CFileStream::WriteRecord(const void* data, uint32_t size)
{
    File();
    Require(data && size, ERR_INVALID_ARG);
    // The length stands before and after the data, in the stream's byte order. A record of 10
    // bytes takes 4 + 10 + 4 = 18 in the file.
    WriteValue(size);
    WriteAll(data, size);
    WriteValue(size);
}

int CFileStream::ReadLinePiece(char* buffer, int size)
{
    FILE* file = ForReading();
    // Shared by the two lambdas: the one that gives a byte back returns the one read last.
    int last = EOF;
    return StreamBytes::ReadLineBytes(
        buffer, size,
        [&] {
            last = std::fgetc(file);
            return last == EOF ? -1 : last;
        },
        // Pipes cannot seek back: the byte read past a CR waits in the stream.
        [&] { std::ungetc(last, file); });
}

char* CFileStream::ReadLine(char* buffer, int size)
{
    File();
    Require(buffer && size != 0, ERR_INVALID_ARG);
    // There is room for the terminator at most, so nothing is read and the position stays.
    if (size <= 1)
    {
        buffer[0] = '\0';
        return buffer;
    }
    return ReadLinePiece(buffer, size) < 0 ? nullptr : buffer;
}

CStr& CFileStream::ReadLine(CStr& line)
{
    File();
    // Each piece goes through ReadLinePiece, so both ReadLine forms treat line ends alike.
    return StreamBytes::ReadWholeLine(line, [this](char* piece, int size) { return ReadLinePiece(piece, size); });
}

void CFileStream::WriteString(const char* text)
{
    File();
    Require(text && *text, ERR_INVALID_ARG);
    WriteAll(text, std::strlen(text));
}

void CFileStream::Printf(const char* format, ...)
{
    File();
    va_list args;
    va_start(args, format);
    char* formatted = FormatAllocV(format, args);
    va_end(args);
    StreamBytes::FormattedText text(formatted);
    // An empty result is accepted here, unlike in WriteString, because writing 0 bytes returns 0
    // as asked.
    WriteAll(text.Text(), text.Length());
}

int CFileStream::Seek(int32_t offset, int32_t origin)
{
    FILE* file = File();
    int whence;
    switch (origin)
    {
    case StreamSeek::FROM_CURRENT: whence = SEEK_CUR; break;
    case StreamSeek::FROM_END: whence = SEEK_END; break;
    case StreamSeek::FROM_START: whence = SEEK_SET; break;
    default: return -1;
    }
    // A successful seek is the call C wants between reading and writing, so the direction can be
    // forgotten. After a failure it is kept, and the next change of direction makes its own call.
    if (std::fseek(file, offset, whence) != 0)
        return -1;
    m_Direction = Direction::None;
    return 0;
}

void CFileStream::SeekToEnd()
{
    if (std::fseek(File(), 0, SEEK_END) == 0)
        m_Direction = Direction::None;
}

void CFileStream::Rewind()
{
    // std::rewind returns no result, and the direction may be dropped only when the move worked.
    if (std::fseek(File(), 0, SEEK_SET) == 0)
        m_Direction = Direction::None;
}

int32_t CFileStream::Tell()
{
    return static_cast<int32_t>(std::ftell(File()));
}

int32_t CFileStream::IsEof()
{
    // Set by a read that ran into the end; merely standing there after the last byte still gives
    // 0.
    return std::feof(File()) ? 1 : 0;
}

int CFileStream::Flush()
{
    // After a failure the direction stays Writing, so ForReading will flush again before a read.
    int result = std::fflush(File());
    // Only written data may be followed by a read after a flush alone.
    if (result == 0 && m_Direction == Direction::Writing)
        m_Direction = Direction::None;
    return result;
}
