// Memory stream: content in blocks of 4096 bytes that are added as writes need
// them and never moved. The position alone tells the current block (p / 4096)
// and the offset in it; seeks never go past the content, so no byte inside
// the length is ever left unset.
#include "CMemStream.h"

#include "CBuffer.h"
#include "ErrorCodes.h"
#include "Format.h"

#include <cstdarg>
#include <cstring>
#include <new>

using StreamBytes::Require;

// The byte order starts as the host's, so values go through unreversed until the owner changes
// m_nByteOrder. No block is allocated here; the first Put adds one.
CMemStream::CMemStream(int32_t flags)
    : m_nByteOrder(HostByteOrder()), m_nFlags(flags), m_nHostByteOrder(HostByteOrder())
{
}

CMemStream::~CMemStream() = default;

// Position and length must fall to zero together with the blocks, because Copy and Put compute
// block indexes from them.
void CMemStream::FreeBlocks()
{
    m_Blocks.clear();
    m_nPosition = 0;
    m_nLength = 0;
}

// The argument test comes before the mode test, so a null buffer or a zero count gives
// ERR_INVALID_ARG even on a stream without READ.
void CMemStream::CheckRead(const void* buffer, size_t n) const
{
    Require(buffer && n, ERR_INVALID_ARG);
    Require(m_nFlags & StreamMode::READ, ERR_MODE);
}

void CMemStream::CheckWrite(const void* data, size_t n) const
{
    Require(data && n, ERR_INVALID_ARG);
    Require(m_nFlags & StreamMode::WRITE, ERR_MODE);
}

// Copies from the position across block borders and advances it, returning the clipped count. It
// relies on the position never being past the length, or the subtraction would wrap.
size_t CMemStream::Copy(void* buffer, size_t n)
{
    if (n > m_nLength - m_nPosition)
        n = m_nLength - m_nPosition;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    for (size_t done = 0; done < n;)
    {
        size_t offset = m_nPosition % BLOCK_SIZE;
        // A piece ends at the block border or at the end of the request. At position 4090 with 10
        // bytes to go, the first piece is 6 bytes from block 0 and the second 4 bytes from the
        // start of block 1.
        size_t piece = BLOCK_SIZE - offset < n - done ? BLOCK_SIZE - offset : n - done;
        std::memcpy(out + done, m_Blocks[m_nPosition / BLOCK_SIZE].get() + offset, piece);
        done += piece;
        m_nPosition += piece;
    }
    return n;
}

void CMemStream::Put(const void* data, size_t n)
{
    const unsigned char* in = static_cast<const unsigned char*>(data);
    for (size_t done = 0; done < n;)
    {
        size_t index = m_nPosition / BLOCK_SIZE;
        // With the position at most at the length, the index is at most one past the last block,
        // so adding a single block is enough. With one full block, position 4096 gives index 1 and
        // adds the second.
        if (index == m_Blocks.size())
            m_Blocks.emplace_back(new unsigned char[BLOCK_SIZE]);
        size_t offset = m_nPosition % BLOCK_SIZE;
        size_t piece = BLOCK_SIZE - offset < n - done ? BLOCK_SIZE - offset : n - done;
        std::memcpy(m_Blocks[index].get() + offset, in + done, piece);
        done += piece;
        m_nPosition += piece;
    }
    // Only a write that ends past the content lengthens it. With length 100, 10 bytes written at
    // 20 leave it at 100, while 10 bytes written at 95 make it 105.
    if (m_nPosition > m_nLength)
        m_nLength = m_nPosition;
}

uint32_t CMemStream::Read(void* buffer, uint32_t n)
{
    CheckRead(buffer, n);
    return static_cast<uint32_t>(Copy(buffer, n));
}

void CMemStream::Write(const void* data, uint32_t n)
{
    CheckWrite(data, n);
    Put(data, n);
}

void CMemStream::ReadExact(void* buffer, size_t n)
{
    CheckRead(buffer, n);
    // On a short read the bytes that were left have already been copied and the position stands at
    // the end when the exception leaves.
    Require(Copy(buffer, n) == n, ERR_SHORT_READ);
}

template <typename T>
T CMemStream::ReadValue()
{
    unsigned char bytes[sizeof(T)];
    ReadExact(bytes, sizeof(T));
    return StreamBytes::Decode<T>(bytes, Reversed());
}

template <typename T>
void CMemStream::WriteValue(T value)
{
    unsigned char bytes[sizeof(T)];
    StreamBytes::Encode(value, Reversed(), bytes);
    Write(bytes, sizeof(T));
}

int16_t CMemStream::ReadInt16() { return ReadValue<int16_t>(); }
int32_t CMemStream::ReadInt32() { return ReadValue<int32_t>(); }
int64_t CMemStream::ReadInt64() { return ReadValue<int64_t>(); }
float CMemStream::ReadFloat() { return ReadValue<float>(); }
double CMemStream::ReadDouble() { return ReadValue<double>(); }
void CMemStream::WriteInt16(int16_t value) { WriteValue(value); }
void CMemStream::WriteInt32(int32_t value) { WriteValue(value); }
void CMemStream::WriteInt64(int64_t value) { WriteValue(value); }
void CMemStream::WriteFloat(float value) { WriteValue(value); }
void CMemStream::WriteDouble(double value) { WriteValue(value); }

int32_t CMemStream::ReadChar()
{
    int32_t c = GetChar();
    Require(c >= 0, ERR_EOF);
    return c;
}

void CMemStream::WriteChar(int32_t c)
{
    unsigned char byte = static_cast<unsigned char>(c);
    Write(&byte, 1);
}

int32_t CMemStream::GetChar()
{
    unsigned char byte = 0;
    CheckRead(&byte, 1);
    // The byte is unsigned, so 0xFF comes back as 255 and cannot be taken for the -1 of the end.
    return Copy(&byte, 1) == 1 ? byte : -1;
}

template <typename T>
uint32_t CMemStream::ReadArray(T* buffer, uint32_t count)
{
    CheckRead(buffer, count);
    size_t bytes = Copy(buffer, static_cast<size_t>(count) * sizeof(T));
    // A cut value at the end is consumed but not counted. With 10 bytes left, an int32 read
    // returns 2, and the last 2 bytes lie unconverted in the buffer.
    uint32_t whole = static_cast<uint32_t>(bytes / sizeof(T));
    if (Reversed())
        ReverseEach(buffer, whole);
    return whole;
}

template <typename T>
void CMemStream::WriteArray(const T* values, uint32_t count)
{
    CheckWrite(values, count);
    if (!Reversed())
    {
        Put(values, static_cast<size_t>(count) * sizeof(T));
        return;
    }
    // Values are reversed one at a time in WriteValue's own bytes, which keeps the caller's const
    // array unchanged.
    for (uint32_t i = 0; i < count; ++i)
        WriteValue(values[i]);
}

uint32_t CMemStream::ReadInt32Array(int32_t* buffer, uint32_t count) { return ReadArray(buffer, count); }
uint32_t CMemStream::ReadInt64Array(int64_t* buffer, uint32_t count) { return ReadArray(buffer, count); }
void CMemStream::WriteInt32Array(const int32_t* values, uint32_t count) { WriteArray(values, count); }
void CMemStream::WriteInt64Array(const int64_t* values, uint32_t count) { WriteArray(values, count); }

// The arguments are checked before the first marker is skipped, so a bad call leaves the position
// alone. The size in the markers is not compared with n; the caller must know the record's length.
void CMemStream::ReadRecord(void* buffer, uint32_t n)
{
    CheckRead(buffer, n);
    SkipMarker();
    ReadExact(buffer, n);
    SkipMarker();
}

// A missing marker is a cut record, as in the file stream.
void CMemStream::SkipMarker()
{
    Require(m_nLength - m_nPosition >= StreamBytes::MARKER_SIZE, ERR_SHORT_READ);
    m_nPosition += StreamBytes::MARKER_SIZE;
}

// The size goes out as a 32-bit value in the stream's byte order on both sides of the data, so a
// record of 10 bytes takes 18.
void CMemStream::WriteRecord(const void* data, uint32_t size)
{
    CheckWrite(data, size);
    WriteValue(size);
    Put(data, size);
    WriteValue(size);
}

// The second callback steps back over one byte. It needs a byte to have been read before it, since
// a seek to before the start would land at the end.
int CMemStream::ReadLinePiece(char* buffer, int size)
{
    return StreamBytes::ReadLineBytes(
        buffer, size, [this] { return GetChar(); }, [this] { Seek(-1, StreamSeek::FROM_CURRENT); });
}

char* CMemStream::ReadLine(char* buffer, int size)
{
    // A size of 0 is passed on as a zero count and so fails with ERR_INVALID_ARG. Size 1 has room
    // for the NUL alone and returns an empty string without consuming anything.
    CheckRead(buffer, size != 0 ? 1 : 0);
    if (size <= 1)
    {
        buffer[0] = '\0';
        return buffer;
    }
    return ReadLinePiece(buffer, size) < 0 ? nullptr : buffer;
}

CStr& CMemStream::ReadLine(CStr& line)
{
    Require(m_nFlags & StreamMode::READ, ERR_MODE);
    return StreamBytes::ReadWholeLine(line, [this](char* piece, int size) { return ReadLinePiece(piece, size); });
}

void CMemStream::WriteText(const char* bytes, int32_t n)
{
    // A negative n is turned into 0 and refused, since a direct cast to size_t would make it a
    // huge count.
    CheckWrite(bytes, n > 0 ? static_cast<size_t>(n) : 0);
    if (m_nFlags & StreamMode::BINARY)
    {
        Put(bytes, static_cast<size_t>(n));
        return;
    }
    const char* ending = m_nNewlineMode == NEWLINE_CRLF ? "\r\n" : m_nNewlineMode == NEWLINE_CR ? "\r" : "\n";
    size_t endingLength = std::strlen(ending);
    // Runs between line feeds go out whole.
    const char* end = bytes + n;
    // In CRLF mode "a\nb" goes out as "a", CR LF and "b", 4 bytes in all. Only LF is looked for,
    // so a CR already in the text passes through as it is.
    for (const char* p = bytes; p < end;)
    {
        const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char* stop = lf ? lf : end;
        Put(p, static_cast<size_t>(stop - p));
        if (!lf)
            break;
        Put(ending, endingLength);
        p = lf + 1;
    }
}

void CMemStream::WriteString(const char* text)
{
    Require(text && *text, ERR_INVALID_ARG);
    size_t n = std::strlen(text);
    Require(n <= INT32_MAX, ERR_INVALID_ARG);
    WriteText(text, static_cast<int32_t>(n));
}

void CMemStream::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char* formatted = FormatAllocV(format, args);
    va_end(args);
    StreamBytes::FormattedText text(formatted);
    Require(text.Length() <= INT32_MAX, ERR_INVALID_ARG);
    WriteText(text.Text(), static_cast<int32_t>(text.Length()));
}

// The buffer must have room for m_nLength bytes. The caller's former position is lost.
size_t CMemStream::ReadWhole(void* buffer)
{
    Require(m_nLength != 0, ERR_EMPTY);
    Require(m_nFlags & StreamMode::READ, ERR_MODE);
    m_nPosition = 0;
    return Copy(buffer, m_nLength);
}

char* CMemStream::GetText()
{
    Require(m_nLength != 0, ERR_EMPTY);
    char* text = new char[m_nLength + 1];
    try
    {
        ReadWhole(text);
    }
    catch (...)
    {
        // ReadWhole throws on a stream without READ, and the text is not yet the caller's to
        // delete.
        delete[] text;
        throw;
    }
    text[m_nLength] = '\0';
    return text;
}

CBuffer* CMemStream::GetBuffer()
{
    Require(m_nLength != 0, ERR_EMPTY);
    CBuffer* buffer = new CBuffer(m_nLength);
    // The length is not zero here, so an empty buffer is reported as a failed allocation.
    if (buffer->IsEmpty())
    {
        delete buffer;
        throw std::bad_alloc();
    }
    try
    {
        ReadWhole(buffer->GetData());
    }
    catch (...)
    {
        delete buffer;
        throw;
    }
    return buffer;
}

CStr* CMemStream::GetString()
{
    Require(m_nLength != 0, ERR_EMPTY);
    // The bound keeps the cast to int for SetLength in range.
    Require(m_nLength < INT32_MAX, ERR_INVALID_ARG);
    CStr* text = new CStr;
    try
    {
        text->SetLength(static_cast<int>(m_nLength));
        ReadWhole(text->GetBuffer());
    }
    catch (...)
    {
        delete text;
        throw;
    }
    return text;
}

void CMemStream::MoveTo(size_t target)
{
    // A target before the start wrapped round to a huge size: the end as well.
    m_nPosition = target < m_nLength ? target : m_nLength;
}

int CMemStream::Seek(int32_t offset, int32_t origin)
{
    // Sign extension makes a negative offset work through unsigned wrap-around. From position 10,
    // an offset of -3 gives 7; from position 2 it wraps to a huge target, which MoveTo turns into
    // the end.
    size_t delta = static_cast<size_t>(static_cast<int64_t>(offset));
    switch (origin)
    {
    case StreamSeek::FROM_CURRENT: MoveTo(m_nPosition + delta); return 0;
    // The offset counts back, so with length 100 an offset of 10 goes to 90, and -10 asks for 110
    // and stays at the end.
    case StreamSeek::FROM_END: MoveTo(m_nLength - delta); return 0;
    case StreamSeek::FROM_START: MoveTo(delta); return 0;
    default: return -1;
    }
}

void CMemStream::SeekToEnd()
{
    m_nPosition = m_nLength;
}

void CMemStream::Rewind()
{
    m_nPosition = 0;
}

// The pointer stays valid while the stream grows, because the vector moves only the owning
// pointers; FreeBlocks or the destructor ends it. In the last block, bytes past the length may
// never have been set.
unsigned char* CMemStream::GetBlock(uint32_t index)
{
    if (m_Blocks.empty())
        return nullptr;
    Require(index < m_Blocks.size(), ERR_INDEX);
    return m_Blocks[index].get();
}
