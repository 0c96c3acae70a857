// A binary and text stream over a buffered C file: typed values, length-framed
// records and lines, in the stream's byte order (values are reversed when it
// differs from the host's). Failures throw CERRTYPE codes; every operation but
// Open throws ERR_NOT_OPEN while no file is attached. Reads and writes may take
// turns freely: the stream positions the file at every switch, as C requires.
// One thread at a time.
#pragma once

#include "CStr.h"
#include "StreamSupport.h"

#include <cstdint>
#include <cstdio>

class CFileStream
{
public:
    // The data's byte-order code, the host's at construction; set it to read
    // or write the other order.
    int32_t m_nByteOrder;

    CFileStream();
    // Closes the file; a standard stream is only let go, never closed.
    ~CFileStream();
    CFileStream(const CFileStream&) = delete;
    CFileStream& operator=(const CFileStream&) = delete;

    // Opens path with StreamMode flags: READ and WRITE with CREATE "w+", without
    // it "r+"; READ "r"; WRITE "w"; BINARY adds "b"; APPEND adds WRITE and moves
    // to the end. "stdout" and "stderr" attach those streams with flags WRITE,
    // "stdin" the input with READ. A file already open is closed first.
    // Throws ERR_INVALID_ARG (null or empty path, flags 0), ERR_OPEN_READ (the
    // open failed with READ) or ERR_OPEN_WRITE (any other failed open, flags
    // with neither READ nor WRITE included); the stream then has no file.
    void Open(const char* path, int32_t flags);

    // Up to n bytes; a short count or 0 at the end is no error.
    uint32_t Read(void* buffer, uint32_t n);
    // All n bytes or ERR_WRITE; returns n.
    uint32_t Write(const void* data, uint32_t n);

    // Fewer bytes than the width: ERR_SHORT_READ.
    int16_t ReadInt16();
    int32_t ReadInt32();
    int64_t ReadInt64();
    float ReadFloat();
    double ReadDouble();
    // Short write: ERR_WRITE.
    void WriteInt16(int16_t value);
    void WriteInt32(int32_t value);
    void WriteInt64(int64_t value);
    void WriteFloat(float value);
    void WriteDouble(double value);

    // The next byte; ERR_EOF at the end.
    int32_t ReadChar();
    // Writes the low byte; ERR_WRITE on failure.
    void WriteChar(int32_t c);
    // The next byte, or -1 at the end.
    int32_t GetChar();

    // Up to count values; returns how many whole values came in (converted).
    uint32_t ReadInt32Array(int32_t* buffer, uint32_t count);
    uint32_t ReadInt64Array(int64_t* buffer, uint32_t count);
    // Writes count values as one block; the caller's array stays as it is.
    void WriteInt32Array(const int32_t* values, uint32_t count);
    void WriteInt64Array(const int64_t* values, uint32_t count);

    // A record is a uint32 length marker, the data and the marker again. The
    // reader skips both markers unread and takes exactly n bytes; a cut
    // record, closing marker included, is ERR_SHORT_READ.
    void ReadRecord(void* buffer, uint32_t n);
    void WriteRecord(const void* data, uint32_t size);

    // One line, its end stored as LF, at most size - 1 bytes a call (a longer
    // line comes in pieces); null when the data ended before any byte. A size
    // of 1 or below gives the empty string.
    char* ReadLine(char* buffer, int size);
    // One line of any length with its final LF; empty at the end of the data.
    CStr& ReadLine(CStr& line);

    // The text without its NUL (null or empty: ERR_INVALID_ARG).
    void WriteString(const char* text);
    // Formats with our own engine and writes the result; an empty result is
    // ERR_INVALID_ARG.
    void Printf(const char* format, ...);

    // Origin StreamSeek::FROM_CURRENT, FROM_END (end + offset) or FROM_START;
    // returns 0, or -1 when the move failed or the origin is none of these.
    int Seek(int32_t offset, int32_t origin);
    void SeekToEnd();
    void Rewind();
    int32_t Tell();
    int32_t IsEof();
    int Flush();

    const CStr& GetPath() const { return m_Path; }
    int32_t GetFlags() const { return m_nFlags; }
    bool IsOpen() const { return m_pFile != nullptr; }

private:
    // What the file did last, so that a switch between reading and writing
    // gets the flush or positioning call that C requires between them.
    enum class Direction
    {
        None,      // opened or positioned since the last transfer
        Reading,
        Writing,
    };

    FILE* File();   // the open file, or ERR_NOT_OPEN
    // The open file, ready for a read or for a write: buffered output is
    // flushed before a read, and the position set again before a write that
    // follows a read. A failed flush or positioning throws ERR_WRITE.
    FILE* ForReading();
    FILE* ForWriting();
    void Close();
    bool Reversed() const { return m_nByteOrder != m_nHostByteOrder; }
    void ReadExact(void* buffer, size_t n);
    int ReadLinePiece(char* buffer, int size);   // StreamBytes::ReadLineBytes
    void WriteAll(const void* data, size_t n);
    template <typename T>
    T ReadValue();
    template <typename T>
    void WriteValue(T value);
    template <typename T>
    uint32_t ReadArray(T* buffer, uint32_t count);
    template <typename T>
    void WriteArray(const T* values, uint32_t count);

    CStr m_Path;
    FILE* m_pFile = nullptr;
    int32_t m_nFlags = 0;
    int32_t m_nHostByteOrder;
    bool m_bStandard = false;   // the file is stdin, stdout or stderr: never closed here
    Direction m_Direction = Direction::None;
};
