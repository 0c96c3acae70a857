// Gzip container (RFC 1952) around zlib's raw deflate streams.
// Inflation writes straight into the output, which grows geometrically up to
// the output limit; the input is handed to zlib in place, never copied, and
// every header byte is read through GetByte, which stops at the input's end.
#include "CGzipBuffer.h"

#include "ErrorCodes.h"
#include "LargeBlock.h"
#include "WholeFile.h"

#define ZLIB_CONST
#include <zlib.h>

#include <climits>
#include <cstring>
#include <new>

namespace
{
// zlib counts bytes in 32 bits: longer runs are handed over in slices.
const size_t SLICE = size_t(1) << 30;

const int ID1 = 0x1F;
const int ID2 = 0x8B;
const int CM_DEFLATE = 8;
const int OS_NTFS = 0x0B;
const int FLAG_HCRC = 0x02;
const int FLAG_EXTRA = 0x04;
const int FLAG_NAME = 0x08;
const int FLAG_COMMENT = 0x10;
// Bits 5 to 7. CheckHeader refuses a member that sets one, since it could announce a header field
// this reader cannot step over.
const int FLAG_RESERVED = 0xE0;
// Header and trailer of a member with empty deflate data.
const size_t MIN_MEMBER = 18;
// A negative value tells zlib the data is raw deflate with a 32 KB window: it neither expects nor
// writes a header or checksum, so CRC and length are handled here.
const int RAW_WINDOW_BITS = -15;
const int MEM_LEVEL = 8;

// A loaded file's input, released by delete[] as the destructor does.
void* NewInputBlock(size_t size)
{
    return new (std::nothrow) uint8_t[size];
}

void DeleteInputBlock(void* block)
{
    delete[] static_cast<uint8_t*>(block);
}

size_t Smaller(size_t a, size_t b)
{
    return a < b ? a : b;
}

// crc32_z takes a size_t length, so this needs no slicing. Null data yields the starting value 0,
// which is how a new CRC is begun.
uint32_t Crc(uint32_t crc, const uint8_t* data, size_t n)
{
    return static_cast<uint32_t>(crc32_z(crc, data, n));
}

// a * b, or SIZE_MAX when it does not fit.
size_t SaturatingMul(size_t a, size_t b)
{
    return (b != 0 && a > SIZE_MAX / b) ? SIZE_MAX : a * b;
}
}

// A failed stream allocation is not reported here; the null pointer becomes ERR_GZ_INFLATE_INIT or
// ERR_GZ_DEFLATE_INIT when an operation starts.
CGzipBuffer::CGzipBuffer(const uint8_t* data, size_t length)
    : m_pInput(data), m_nInputLength(length), m_pStream(new (std::nothrow) z_stream)
{
}

CGzipBuffer::~CGzipBuffer()
{
    // zlib's internal state hangs off m_pStream, so it has to be released before the struct itself
    // is deleted.
    EndStream();
    FreeOutput();
    if (m_bOwnsInput)
        delete[] m_pInput;
    delete m_pStream;
}

// ---------------------------------------------------------------------------
// Output

void CGzipBuffer::FreeOutput()
{
    if (m_pOutput)
        LargeBlock::Free(m_pOutput, m_nOutputCapacity + 1);
    m_pOutput = nullptr;
}

void CGzipBuffer::Reallocate(size_t capacity)
{
    // The block is one byte larger than the capacity for the closing zero, and SIZE_MAX + 1 would
    // wrap to 0.
    if (capacity == SIZE_MAX)
        throw ERR_OUT_OF_MEMORY;
    uint8_t* block = static_cast<uint8_t*>(LargeBlock::Allocate(capacity + 1));
    if (!block)
        throw ERR_OUT_OF_MEMORY;
    if (m_nOutputLength)
        std::memcpy(block, m_pOutput, m_nOutputLength);
    block[m_nOutputLength] = 0;
    // FreeOutput computes the old block's size from m_nOutputCapacity, so the new capacity may be
    // stored only after it. A failed allocation above leaves the old output untouched.
    FreeOutput();
    m_pOutput = block;
    m_nOutputCapacity = capacity;
}

bool CGzipBuffer::Reserve(size_t n, size_t limit)
{
    // Checked by subtraction because m_nOutputLength + n could itself wrap and then pass the limit
    // test.
    if (n > SIZE_MAX - m_nOutputLength)
        return false;
    size_t need = m_nOutputLength + n;
    if (need > limit)
        return false;
    if (need <= m_nOutputCapacity && m_pOutput)
        return true;
    // Doubling keeps the copies linear in the output; whole quanta above it.
    size_t capacity = SaturatingMul(m_nOutputCapacity, 2);
    if (capacity < need)
        capacity = need;
    // With 1024 bytes full and 100 more wanted, doubling gives 2048 and this gives 3072: an exact
    // multiple still moves up one quantum. Near SIZE_MAX the rounding is skipped so that it cannot
    // wrap.
    if (capacity <= SIZE_MAX - DEFAULT_QUANTUM)
        capacity = (capacity / DEFAULT_QUANTUM + 1) * DEFAULT_QUANTUM;
    // Cutting back to the limit still leaves room for need, which was tested against the same
    // limit above.
    Reallocate(Smaller(capacity, limit));
    return true;
}

bool CGzipBuffer::Append(const uint8_t* bytes, size_t n)
{
    if (!bytes || n == 0)
        return true;
    // The settable limit binds only decompression. SIZE_MAX - 1 is the largest capacity Reallocate
    // accepts.
    if (!Reserve(n, m_bCompressing ? SIZE_MAX - 1 : m_nOutputLimit))
        return false;
    std::memcpy(m_pOutput + m_nOutputLength, bytes, n);
    m_nOutputLength += n;
    m_pOutput[m_nOutputLength] = 0;
    return true;
}

// Least significant byte first, as the trailer requires: 0x12345678 is stored as 78 56 34 12.
void CGzipBuffer::PutLong(uint32_t value)
{
    uint8_t bytes[4];
    for (int i = 0; i < 4; i++)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    Append(bytes, sizeof(bytes));
}

// ---------------------------------------------------------------------------
// Input: zlib's window is always the next part of the input itself, so the
// unread bytes are contiguous from next_in to the input's end.

void CGzipBuffer::Refill()
{
    // Call this only with avail_in at 0: next_in is moved to m_nInputPosition, so bytes still in
    // the window would be skipped.
    size_t left = m_nInputLength - m_nInputPosition;
    if (left == 0)
    {
        // Set when more input is asked for than exists, not when the last byte is taken.
        // CheckHeader relies on this to tell a complete header from a cut one.
        m_bInputEnded = true;
        return;
    }
    size_t slice = Smaller(left, SLICE);
    m_pStream->next_in = m_pInput + m_nInputPosition;
    m_pStream->avail_in = static_cast<uInt>(slice);
    m_nInputPosition += slice;
}

size_t CGzipBuffer::Remaining() const
{
    return m_pStream->avail_in + (m_nInputLength - m_nInputPosition);
}

int CGzipBuffer::GetByte()
{
    if (m_pStream->avail_in == 0 && !m_bInputEnded)
        Refill();
    if (m_pStream->avail_in == 0)
        return -1;
    m_pStream->avail_in--;
    return *m_pStream->next_in++;
}

// At the input's end this returns the partial value and sets Z_DATA_ERROR, so callers must look at
// m_nStatus before using the result.
uint32_t CGzipBuffer::GetLong()
{
    uint32_t value = 0;
    for (int i = 0; i < 4; i++)
    {
        int c = GetByte();
        if (c < 0)
        {
            m_nStatus = Z_DATA_ERROR;
            return value;
        }
        value |= static_cast<uint32_t>(c) << (8 * i);
    }
    return value;
}

size_t CGzipBuffer::ReadRaw(uint8_t* destination, size_t n)
{
    // m_nInputPosition lies behind the window, so the unread data starts avail_in bytes earlier:
    // at position 100 with 30 bytes unread, the copy starts at 70. The window is then emptied, and
    // the position alone marks what comes next.
    size_t start = m_nInputPosition - m_pStream->avail_in;
    size_t take = Smaller(n, m_nInputLength - start);
    if (take)
        std::memcpy(destination, m_pInput + start, take);
    m_pStream->avail_in = 0;
    m_nInputPosition = start + take;
    m_pStream->next_in = m_pInput + m_nInputPosition;
    return take;
}

void CGzipBuffer::CheckHeader()
{
    if (m_pStream->avail_in == 0 && !m_bInputEnded)
        Refill();
    size_t left = Remaining();
    if (left == 0)
    {
        // Nothing follows the previous member: Z_STREAM_END makes the next Read return 0, and
        // Decompress ends cleanly.
        m_bInputEnded = true;
        m_nStatus = Z_STREAM_END;
        return;
    }
    // Looks into the input itself without consuming anything, so next[1] is readable even when the
    // window holds a single byte, and transparent copying still starts at the first byte.
    const uint8_t* next = m_pInput + (m_nInputPosition - m_pStream->avail_in);
    if (next[0] != ID1 || (left >= 2 && next[1] != ID2))
    {
        // Not another member: the rest is copied as it stands.
        m_bTransparent = true;
        m_nStatus = Z_OK;
        return;
    }
    if (left == 1)
    {
        // A lone ID1 reaches inflate, which rejects it.
        m_nStatus = Z_OK;
        return;
    }
    GetByte();
    GetByte();
    int method = GetByte();
    int flags = GetByte();
    if (method != CM_DEFLATE || flags < 0 || (flags & FLAG_RESERVED))
    {
        m_nStatus = Z_DATA_ERROR;
        return;
    }
    for (int i = 0; i < 6; i++)   // MTIME, XFL, OS
        GetByte();
    if (flags & FLAG_EXTRA)
    {
        int low = GetByte();
        int high = GetByte();
        // Little-endian length: low 0x02 and high 0x01 give 258 bytes to skip. A missing length
        // byte gives 0, and the final check then rejects the header.
        int length = (low < 0 || high < 0) ? 0 : low | (high << 8);
        while (length-- > 0 && GetByte() >= 0)
        {
        }
    }
    if (flags & FLAG_NAME)
    {
        int c;
        // Stops at the terminating zero and also at -1, so an unterminated name cannot loop
        // forever.
        while ((c = GetByte()) > 0)
        {
        }
    }
    if (flags & FLAG_COMMENT)
    {
        int c;
        while ((c = GetByte()) > 0)
        {
        }
    }
    if (flags & FLAG_HCRC)
    {
        GetByte();
        GetByte();
    }
    // The skips above ignore their results; any that ran past the end has set m_bInputEnded. A
    // header ending exactly with the input passes here, and inflate then fails for lack of data.
    m_nStatus = m_bInputEnded ? Z_DATA_ERROR : Z_OK;
}

long CGzipBuffer::Read(uint8_t* destination, size_t n)
{
    if (m_nStatus < 0)
        return -1;
    if (m_nStatus == Z_STREAM_END)
        return 0;
    z_stream& stream = *m_pStream;
    uint8_t* out = destination;
    uint8_t* memberStart = destination;   // member data not yet in the CRC
    // The count is returned as a long, so one call delivers at most LONG_MAX bytes; Decompress
    // simply calls again.
    size_t left = Smaller(n, static_cast<size_t>(LONG_MAX));
    const size_t asked = left;
    while (left > 0)
    {
        if (m_bTransparent)
        {
            size_t copied = ReadRaw(out, left);
            // The status is still Z_OK from CheckHeader, so the 0 returned here ends Decompress
            // without an error.
            if (copied == 0)
                m_bInputEnded = true;
            left -= copied;
            return static_cast<long>(asked - left);
        }
        if (stream.avail_in == 0 && !m_bInputEnded)
            Refill();
        size_t slice = Smaller(left, SLICE);
        stream.next_out = out;
        stream.avail_out = static_cast<uInt>(slice);
        m_nStatus = inflate(&stream, Z_NO_FLUSH);
        size_t produced = slice - stream.avail_out;
        out += produced;
        left -= produced;
        if (m_nStatus == Z_MEM_ERROR)
            throw ERR_OUT_OF_MEMORY;
        if (m_nStatus == Z_STREAM_END)
        {
            // The CRC covers one member only, so it is closed at the member's last byte. Moving
            // memberStart up keeps the update after the loop from counting these bytes twice.
            m_nCrc = Crc(m_nCrc, memberStart, static_cast<size_t>(out - memberStart));
            memberStart = out;
            // GetLong reports only failure, so the Z_STREAM_END left by inflate must be cleared
            // for the comparisons with Z_OK to work.
            m_nStatus = Z_OK;
            uint32_t storedCrc = GetLong();
            if (m_nStatus != Z_OK || storedCrc != m_nCrc)
            {
                // Thrown by Decompress once this call's bytes are counted.
                m_nStatus = Z_DATA_ERROR;
                m_bCrcFailed = true;
                break;
            }
            // ISIZE is the member's length modulo 2^32; a mismatch means
            // the member was damaged in a way the CRC did not catch.
            uint32_t storedSize = GetLong();
            if (m_nStatus != Z_OK || storedSize != static_cast<uint32_t>(stream.total_out))
            {
                m_nStatus = Z_DATA_ERROR;
                break;
            }
            CheckHeader();
            if (m_nStatus != Z_OK)
                break;
            if (!m_bTransparent)
            {
                // Also sets total_out back to 0, which the length check of the next member depends
                // on. Before transparent data this is skipped, so m_nCrc keeps the last member's
                // value.
                inflateReset(&stream);
                m_nCrc = Crc(0, nullptr, 0);
            }
            continue;
        }
        // Bytes produced before an error are still returned; the negative status makes the
        // following Read return -1.
        if (m_nStatus != Z_OK || m_bInputEnded)
            break;
    }
    m_nCrc = Crc(m_nCrc, memberStart, static_cast<size_t>(out - memberStart));
    return static_cast<long>(asked - left);
}

// ---------------------------------------------------------------------------
// Streams

void CGzipBuffer::ResetStream()
{
    // Null allocator fields make zlib use its own defaults, and avail_in at 0 makes the first read
    // call Refill. Any earlier stream must have been ended, as this wipes the pointer to its
    // state.
    std::memset(m_pStream, 0, sizeof(z_stream));
    m_bInputEnded = false;
    m_nStatus = Z_OK;
    m_bTransparent = false;
    m_nCrc = Crc(0, nullptr, 0);
}

int CGzipBuffer::EndStream()
{
    int result = Z_OK;
    if (m_bStreamInit)
    {
        result = m_bCompressing ? deflateEnd(m_pStream) : inflateEnd(m_pStream);
        m_bStreamInit = false;
    }
    // An earlier failure takes precedence over the result of the end call. The positive
    // Z_STREAM_END of a good run is not negative, so success comes out as 0.
    return m_nStatus < 0 ? m_nStatus : result;
}

int CGzipBuffer::Decompress()
{
    if (!m_pInput || m_nInputLength == 0)
        throw ERR_INVALID_ARG;
    // These checks precede any change, so input refused here leaves an earlier output in place.
    if (m_nInputLength < 2 || m_pInput[0] != ID1 || m_pInput[1] != ID2)
        throw ERR_GZ_HEADER;
    if (!m_pStream)
        throw ERR_GZ_INFLATE_INIT;
    // Must run while m_bCompressing still describes the old stream, because that flag selects the
    // zlib end call.
    EndStream();

    // The stored size sizes the first block when it is plausible; a hostile
    // trailer gets no more than a small multiple of the input.
    m_nQuantum = DEFAULT_QUANTUM;
    if (m_bUseStoredSize && m_nInputLength >= MIN_MEMBER)
    {
        size_t stored = GetStoredSize();
        // For 1000 input bytes a stored size of 5000 is taken as it is, while 4000000000 is cut to
        // 8000. For several members the field covers only the last, and the output grows as
        // needed.
        if (stored >= 1)
            m_nQuantum = Smaller(stored, SaturatingMul(m_nInputLength, STORED_SIZE_TRUST));
    }
    m_bCompressing = false;
    FreeOutput();
    m_nOutputLength = 0;
    m_nOutputCapacity = 0;
    m_nInputPosition = 0;
    m_bCrcFailed = false;
    Reallocate(Smaller(m_nQuantum, m_nOutputLimit));

    ResetStream();
    if (inflateInit2(m_pStream, RAW_WINDOW_BITS) != Z_OK)
        throw ERR_GZ_INFLATE_INIT;
    m_bStreamInit = true;

    CheckHeader();
    // Only the first member's bad header throws; a later one is met inside Read and ends as a
    // negative status.
    if (m_nStatus != Z_OK)
    {
        EndStream();
        throw ERR_GZ_HEADER;
    }

    for (;;)
    {
        long got;
        if (m_nOutputCapacity > m_nOutputLength)
        {
            // Inflates directly into the free part of the output. The spare byte behind the
            // capacity keeps the zero below within the block even when it is filled.
            got = Read(m_pOutput + m_nOutputLength, m_nOutputCapacity - m_nOutputLength);
            if (got > 0)
            {
                m_nOutputLength += static_cast<size_t>(got);
                m_pOutput[m_nOutputLength] = 0;
            }
        }
        else
        {
            // Full: find out whether more comes before growing.
            uint8_t chunk[CHUNK_SIZE];
            // When the output fits exactly, this read may produce nothing and yet is needed: it
            // reaches the end of the deflate data and checks the trailer.
            got = Read(chunk, sizeof(chunk));
            if (got > 0 && !Append(chunk, static_cast<size_t>(got)))
            {
                // The chunk is refused whole: with 8192 bytes held, a limit of 10000 and 4096
                // more, the output stays at 8192. Output exactly as long as the limit still
                // succeeds.
                m_nStatus = STATUS_OUTPUT_LIMIT;
                break;
            }
        }
        if (m_bCrcFailed)
        {
            EndStream();
            throw ERR_GZ_CRC;
        }
        if (got <= 0)
            break;
    }
    return EndStream();
}

// ---------------------------------------------------------------------------
// Compression

void CGzipBuffer::GrowForDeflate()
{
    // Guarantees deflate at least one free byte, without which it could make no progress and the
    // calling loops would not end.
    if (m_nOutputCapacity == m_nOutputLength && !Reserve(CHUNK_SIZE, SIZE_MAX - 1))
        throw ERR_OUT_OF_MEMORY;
    m_pStream->next_out = m_pOutput + m_nOutputLength;
    m_pStream->avail_out = static_cast<uInt>(Smaller(m_nOutputCapacity - m_nOutputLength, SLICE));
}

int CGzipBuffer::FinishDeflate()
{
    // Z_OK and Z_BUF_ERROR mean deflate still holds data and needs more room; only Z_STREAM_END
    // says that the final block is complete.
    for (;;)
    {
        GrowForDeflate();
        uInt before = m_pStream->avail_out;
        m_nStatus = deflate(m_pStream, Z_FINISH);
        m_nOutputLength += before - m_pStream->avail_out;
        if (m_nStatus == Z_STREAM_END)
            return Z_OK;
        if (m_nStatus != Z_OK && m_nStatus != Z_BUF_ERROR)
            return m_nStatus;
    }
}

int CGzipBuffer::Compress()
{
    if (!m_pInput || m_nInputLength == 0)
        throw ERR_INVALID_ARG;
    m_bCompressing = true;
    if (!m_pStream)
        throw ERR_GZ_DEFLATE_INIT;
    EndStream();
    FreeOutput();
    m_nOutputLength = 0;
    m_nOutputCapacity = 0;
    m_nInputPosition = 0;
    ResetStream();
    if (deflateInit2(m_pStream, m_nLevel, Z_DEFLATED, RAW_WINDOW_BITS, MEM_LEVEL, m_nStrategy) != Z_OK)
        throw ERR_GZ_DEFLATE_INIT;
    m_bStreamInit = true;

    // Room for the worst case, so the output is allocated once.
    size_t bound = deflateBound(m_pStream, m_nInputLength);
    Reallocate(bound <= SIZE_MAX - 2 * MIN_MEMBER ? bound + MIN_MEMBER : SIZE_MAX - 1);

    // Flags, time and extra flags are zero, so no optional field follows and the deflate data
    // starts at byte 10.
    const uint8_t header[10] = {ID1, ID2, CM_DEFLATE, 0, 0, 0, 0, 0, 0, OS_NTFS};
    Append(header, sizeof(header));

    for (;;)
    {
        if (m_pStream->avail_in == 0)
            Refill();
        if (m_bInputEnded)
            break;
        GrowForDeflate();
        uInt before = m_pStream->avail_out;
        m_nStatus = deflate(m_pStream, Z_NO_FLUSH);
        m_nOutputLength += before - m_pStream->avail_out;
        if (m_nStatus != Z_OK && m_nStatus != Z_BUF_ERROR)
            break;
        m_nStatus = Z_OK;
    }
    // Taken over the whole input at once, since the trailer needs the CRC of the uncompressed
    // bytes and raw deflate computes none.
    m_nCrc = Crc(0, m_pInput, m_nInputLength);
    if (m_nStatus != Z_OK || FinishDeflate() != Z_OK)
    {
        EndStream();
        throw ERR_GZ_DEFLATE;
    }
    m_nStatus = Z_OK;
    PutLong(m_nCrc);
    // The field holds the length modulo 2^32: an input of 4 GiB + 5 bytes stores 5.
    PutLong(static_cast<uint32_t>(m_nInputLength));
    m_pOutput[m_nOutputLength] = 0;
    return EndStream();
}

// ---------------------------------------------------------------------------
// Files and checks

void CGzipBuffer::LoadFile(const char* path)
{
    void* block = nullptr;
    size_t size = 0;
    switch (WholeFile::Load(path, NewInputBlock, DeleteInputBlock, block, size))
    {
    case WholeFile::Result::OK:
        break;
    case WholeFile::Result::NO_PATH:
        throw ERR_INVALID_ARG;
    case WholeFile::Result::NOT_OPENED:
        throw ERR_OPEN_READ;
    case WholeFile::Result::SHORT_READ:
        throw ERR_SHORT_READ;
    case WholeFile::Result::TOO_LARGE:   // above the cap: no block of that size is asked for
    default:
        throw ERR_OUT_OF_MEMORY;
    }
    if (size == 0)
        throw ERR_EMPTY;
    // The old input is given up only once the new one is complete, and deleted only if it was
    // loaded here; the caller's own buffer is left alone.
    if (m_bOwnsInput)
        delete[] m_pInput;
    m_pInput = static_cast<uint8_t*>(block);
    m_bOwnsInput = true;
    m_nInputLength = size;
    m_nInputPosition = 0;
}

void CGzipBuffer::SaveFile(const char* path) const
{
    if (!path || !*path)
        throw ERR_INVALID_ARG;
    // Tested before the file is touched, so having no output does not empty an existing file.
    if (!m_pOutput || m_nOutputLength == 0)
        throw ERR_GZ_NO_OUTPUT;
    if (WholeFile::Save(path, m_pOutput, m_nOutputLength) != WholeFile::Result::OK)
        throw ERR_GZ_WRITE;
}

uint32_t CGzipBuffer::GetCrc() const
{
    if (m_pOutput)
        return m_nCrc;
    if (!m_pInput || m_nInputLength == 0)
        throw ERR_INVALID_ARG;
    return Crc(0, m_pInput, m_nInputLength);
}

uint32_t CGzipBuffer::GetStoredSize() const
{
    if (!m_pInput || m_nInputLength < 4)
        return 0;
    const uint8_t* last = m_pInput + m_nInputLength - 4;
    // The casts keep the shifts unsigned; a last byte of 0x80 or more would otherwise be shifted
    // into the sign bit of an int.
    return static_cast<uint32_t>(last[0]) | static_cast<uint32_t>(last[1]) << 8 |
           static_cast<uint32_t>(last[2]) << 16 | static_cast<uint32_t>(last[3]) << 24;
}
