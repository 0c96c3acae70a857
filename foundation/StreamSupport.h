// What the file and memory streams share: the mode flag bits, the byte layout
// of typed values in a stream's byte order, and the line rules (LF, CR and
// CR LF all end a line and come back as one LF; a byte read past a lone CR is
// given back to start the next line).
#pragma once

#include "ByteOrder.h"
#include "CStr.h"
#include "ErrorCodes.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace StreamMode
{
constexpr int32_t APPEND = 1;    // file: implies WRITE; starts at the end of the file
constexpr int32_t BINARY = 2;    // file: opened with "b"; memory: text writes untranslated
constexpr int32_t READ = 4;
constexpr int32_t WRITE = 8;
constexpr int32_t CREATE = 0x10; // file with READ and WRITE: create or empty it ("w+")
}

// Seek origins of both streams (not the C library's numbering).
namespace StreamSeek
{
constexpr int32_t FROM_CURRENT = 0;
constexpr int32_t FROM_END = 1;     // a file counts forward from its end, memory back from it
constexpr int32_t FROM_START = 2;
}

namespace StreamBytes
{
// A record's data travels between two copies of this length marker.
constexpr uint32_t MARKER_SIZE = 4;
// Line reads into a CStr go through a buffer of this size.
constexpr int LINE_PIECE = 1024;

// Owns the text of a stream's Printf, as FormatAllocV gives it (released with
// free). An empty text throws ERR_INVALID_ARG, a null one (no memory)
// ERR_OUT_OF_MEMORY.
class FormattedText
{
public:
    explicit FormattedText(char* text);
    ~FormattedText();
    FormattedText(const FormattedText&) = delete;
    FormattedText& operator=(const FormattedText&) = delete;

    const char* Text() const { return m_pText; }
    size_t Length() const { return m_nLength; }

private:
    char* m_pText;
    size_t m_nLength;
};

inline void Require(bool condition, CERRTYPE code)
{
    if (!condition)
        throw code;
}

// The bytes of value as the stream holds them; reversed on the bytes alone.
template <typename T>
void Encode(T value, bool reverse, unsigned char (&out)[sizeof(T)])
{
    std::memcpy(out, &value, sizeof(T));
    if (reverse)
        ReverseBytes(out, sizeof(T));
}

template <typename T>
T Decode(unsigned char (&in)[sizeof(T)], bool reverse)
{
    if (reverse)
        ReverseBytes(in, sizeof(T));
    T value;
    std::memcpy(&value, in, sizeof(T));
    return value;
}

// Reads one line into buffer (size >= 2) through next() (a byte, or -1 at the
// end) and giveBack() (returns the byte just read to the data). Stores at most
// size - 1 bytes, the ending as LF, and a NUL; returns the count stored, or -1
// when the data ended before any byte.
template <typename Next, typename GiveBack>
int ReadLineBytes(char* buffer, int size, Next next, GiveBack giveBack)
{
    int stored = 0;
    bool ended = false;
    while (stored < size - 1)
    {
        int c = next();
        if (c < 0)
        {
            ended = true;
            break;
        }
        if (c == '\n' || c == '\r')
        {
            buffer[stored++] = '\n';
            if (c == '\r')
            {
                int after = next();
                if (after >= 0 && after != '\n')
                    giveBack();
            }
            break;
        }
        buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    return ended && stored == 0 ? -1 : stored;
}

// A whole line into line through readPiece(buffer, size), which follows
// ReadLineBytes: pieces are appended until one ends the line or the data.
template <typename ReadPiece>
CStr& ReadWholeLine(CStr& line, ReadPiece readPiece)
{
    line.Empty();
    char piece[LINE_PIECE];
    for (;;)
    {
        int n = readPiece(piece, LINE_PIECE);
        if (n <= 0)
            break;
        line.Append(piece, n);
        if (piece[n - 1] == '\n' || n < LINE_PIECE - 1)
            break;
    }
    return line;
}
}
