// Gzip (RFC 1952) compression and decompression between memory buffers. We
// read and write the container ourselves; zlib does only raw deflate and CRC-32.
// Rules: sizes are size_t and every sum is checked; the trailer's stored size
// is a hint that never reserves more than a small multiple of the input; the
// output stops at a settable limit; no input byte past the end is ever read.
#pragma once

#include <cstddef>
#include <cstdint>

struct z_stream_s;

class CGzipBuffer
{
public:
    // Total output past which Decompress gives up (a decompression bomb).
    static constexpr size_t DEFAULT_OUTPUT_LIMIT = 256u * 1024u * 1024u;
    // The stored size is believed up to this many times the input length.
    static constexpr size_t STORED_SIZE_TRUST = 8;
    static constexpr uint32_t DEFAULT_QUANTUM = 1024;
    static constexpr size_t CHUNK_SIZE = 4096;
    // Decompress result when the output would pass the limit.
    static constexpr int STATUS_OUTPUT_LIMIT = -4;

    // Wraps the caller's bytes without copying or owning them.
    CGzipBuffer(const uint8_t* data, size_t length);
    ~CGzipBuffer();
    CGzipBuffer(const CGzipBuffer&) = delete;
    CGzipBuffer& operator=(const CGzipBuffer&) = delete;

    // Gunzips every member of the input into the output. Returns 0 after a
    // clean end, or a negative status (corrupt or truncated deflate data, a bad
    // later header, STATUS_OUTPUT_LIMIT); the output then holds what came
    // before the fault. Throws ERR_INVALID_ARG, ERR_GZ_HEADER,
    // ERR_GZ_INFLATE_INIT, ERR_GZ_CRC, ERR_OUT_OF_MEMORY.
    int Decompress();
    // Gzips the whole input into the output; 0 on success. Throws
    // ERR_INVALID_ARG, ERR_GZ_DEFLATE_INIT, ERR_GZ_DEFLATE, ERR_OUT_OF_MEMORY.
    int Compress();

    // A whole plain file as the (owned) input. Throws ERR_INVALID_ARG (no
    // path), ERR_OPEN_READ (missing, or no plain file), ERR_EMPTY,
    // ERR_SHORT_READ, ERR_OUT_OF_MEMORY (also above WholeFile::SIZE_LIMIT);
    // the input there was stays on every throw.
    void LoadFile(const char* path);
    // Writes the output to a created or emptied file. Throws ERR_INVALID_ARG,
    // ERR_GZ_NO_OUTPUT, ERR_GZ_WRITE (not opened, or a byte not written).
    void SaveFile(const char* path) const;

    // With output: the CRC of the last operation (the input's after Compress,
    // the last member's after Decompress). Without: the input's CRC-32.
    // Throws ERR_INVALID_ARG without input.
    uint32_t GetCrc() const;
    // The trailer's ISIZE (last four input bytes, little-endian); 0 for an
    // input shorter than four bytes.
    uint32_t GetStoredSize() const;

    void SetOutputLimit(size_t limit) { m_nOutputLimit = limit; }
    size_t GetOutputLimit() const { return m_nOutputLimit; }

    bool m_bUseStoredSize = true;
    bool m_bTransparent = false;
    bool m_bOwnsInput = false;
    bool m_bCompressing = false;
    const uint8_t* m_pInput;
    size_t m_nInputPosition = 0;
    bool m_bInputEnded = false;
    int m_nStatus = 0;
    int m_nLevel = -1;
    int m_nStrategy = 0;
    // The result, read directly by its users after Decompress; one spare
    // byte behind it is always zero. Large outputs are mapped (LargeBlock),
    // so take a copy rather than the block.
    uint8_t* m_pOutput = nullptr;
    size_t m_nOutputLength = 0;
    size_t m_nInputLength;
    uint32_t m_nCrc = 0;
    size_t m_nOutputCapacity = 0;
    size_t m_nQuantum = DEFAULT_QUANTUM;

private:
    // Output growth; throws ERR_OUT_OF_MEMORY. Reserve gives room for at
    // least n more bytes (false when that would pass the output limit).
    bool Reserve(size_t n, size_t limit);
    void Reallocate(size_t capacity);
    void FreeOutput();
    bool Append(const uint8_t* bytes, size_t n);
    void PutLong(uint32_t value);

    // Inflate side.
    void Refill();
    size_t Remaining() const;
    int GetByte();
    uint32_t GetLong();
    void CheckHeader();
    long Read(uint8_t* destination, size_t n);
    size_t ReadRaw(uint8_t* destination, size_t n);

    void ResetStream();
    int EndStream();
    void GrowForDeflate();
    int FinishDeflate();

    z_stream_s* m_pStream;
    bool m_bStreamInit = false;
    bool m_bCrcFailed = false;
    size_t m_nOutputLimit = DEFAULT_OUTPUT_LIMIT;
};
