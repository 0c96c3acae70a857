// A binary and text stream over memory that grows in blocks of 4096 bytes and
// never moves its content: typed values, length-framed records and lines in
// the stream's byte order, and LF translated on text writes. Reads need the
// READ mode flag and writes the WRITE flag (ERR_MODE); failures throw CERRTYPE
// codes. The byte at position p lies in block p / 4096 at offset p % 4096.
#pragma once

#include "CStr.h"
#include "StreamSupport.h"

#include <cstdint>
#include <memory>
#include <vector>

class CBuffer;

class CMemStream
{
public:
    static constexpr size_t BLOCK_SIZE = 4096;
    // Newline modes of text writes: LF becomes CR LF, CR, or stays LF (any other value).
    static constexpr int32_t NEWLINE_CRLF = 1;
    static constexpr int32_t NEWLINE_CR = 2;
    static constexpr int32_t NEWLINE_LF = 0;

    // The data's byte-order code, the host's at construction.
    int32_t m_nByteOrder;
    // Translation of LF by WriteText, NEWLINE_CRLF at construction.
    int32_t m_nNewlineMode = NEWLINE_CRLF;

    // StreamMode flags READ, WRITE and BINARY (text writes untranslated).
    explicit CMemStream(int32_t flags);
    ~CMemStream();
    CMemStream(const CMemStream&) = delete;
    CMemStream& operator=(const CMemStream&) = delete;

    // Frees every block; the stream is empty again at position 0.
    void FreeBlocks();

    // min(n, length - position) bytes; 0 at the end is no error.
    uint32_t Read(void* buffer, uint32_t n);
    // n bytes at the position, overwriting and then extending the content.
    void Write(const void* data, uint32_t n);

    // Fewer bytes than the width: ERR_SHORT_READ.
    int16_t ReadInt16();
    int32_t ReadInt32();
    int64_t ReadInt64();
    float ReadFloat();
    double ReadDouble();
    void WriteInt16(int16_t value);
    void WriteInt32(int32_t value);
    void WriteInt64(int64_t value);
    void WriteFloat(float value);
    void WriteDouble(double value);

    // The next byte; ERR_EOF at the end of the content.
    int32_t ReadChar();
    // Writes the low byte.
    void WriteChar(int32_t c);
    // The next byte (0 to 255), or -1 at the end.
    int32_t GetChar();

    // Up to count values; returns how many whole values came in (converted).
    uint32_t ReadInt32Array(int32_t* buffer, uint32_t count);
    uint32_t ReadInt64Array(int64_t* buffer, uint32_t count);
    // The caller's array stays as it is.
    void WriteInt32Array(const int32_t* values, uint32_t count);
    void WriteInt64Array(const int64_t* values, uint32_t count);

    // Records as in CFileStream: marker, data, marker; the reader skips the
    // markers unread and takes exactly n bytes; a cut record, closing marker
    // included, is ERR_SHORT_READ.
    void ReadRecord(void* buffer, uint32_t n);
    void WriteRecord(const void* data, uint32_t size);

    // Lines as in CFileStream.
    char* ReadLine(char* buffer, int size);
    CStr& ReadLine(CStr& line);

    // n bytes with LF translated by the newline mode (untranslated with BINARY).
    void WriteText(const char* bytes, int32_t n);
    // The text without its NUL through WriteText (null or empty: ERR_INVALID_ARG).
    void WriteString(const char* text);
    // Formats with our own engine and writes through WriteText; an empty
    // result is ERR_INVALID_ARG.
    void Printf(const char* format, ...);

    // The whole content from the start, leaving the position at its end; the
    // caller deletes the result. ERR_EMPTY when there is no content.
    char* GetText();        // length + 1 bytes, NUL-terminated
    CBuffer* GetBuffer();
    CStr* GetString();

    // Origin StreamSeek::FROM_CURRENT (position + offset), FROM_END (length -
    // offset, counted back) or FROM_START. A target before the start or past
    // the end goes to the end. Returns 0, or -1 for another origin (no move).
    int Seek(int32_t offset, int32_t origin);
    void SeekToEnd();
    void Rewind();

    // The block with that index, or null when there is none at all;
    // ERR_INDEX past the last block.
    unsigned char* GetBlock(uint32_t index);

    size_t GetPosition() const { return m_nPosition; }
    size_t GetLength() const { return m_nLength; }
    uint32_t GetBlockCount() const { return static_cast<uint32_t>(m_Blocks.size()); }

private:
    void CheckRead(const void* buffer, size_t n) const;
    void CheckWrite(const void* data, size_t n) const;
    bool Reversed() const { return m_nByteOrder != m_nHostByteOrder; }
    size_t Copy(void* buffer, size_t n);          // from the position, as much as there is
    void Put(const void* data, size_t n);         // at the position, adding blocks
    void ReadExact(void* buffer, size_t n);
    void MoveTo(size_t target);
    void SkipMarker();
    int ReadLinePiece(char* buffer, int size);   // StreamBytes::ReadLineBytes
    template <typename T>
    T ReadValue();
    template <typename T>
    void WriteValue(T value);
    template <typename T>
    uint32_t ReadArray(T* buffer, uint32_t count);
    template <typename T>
    void WriteArray(const T* values, uint32_t count);
    size_t ReadWhole(void* buffer);

    int32_t m_nFlags;
    int32_t m_nHostByteOrder;
    std::vector<std::unique_ptr<unsigned char[]>> m_Blocks;
    size_t m_nPosition = 0;
    size_t m_nLength = 0;
};
