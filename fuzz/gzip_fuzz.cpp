// Fuzzes the gzip reader, which unpacks the structure files downloaded from
// outside: any input decompresses or is refused with a gzip code, within the
// output limit and NUL-terminated behind its length; where zlib's own gzip
// reader takes the whole input as one member, ours gives the same bytes; and
// the input gzipped by us (at a level and strategy the input picks) comes back.
#include "CGzipBuffer.h"
#include "ErrorCodes.h"
#include "FuzzSupport.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using fuzzsupport::Check;

namespace
{
// Small enough that a bomb costs little, large enough for any real input here.
const size_t OUTPUT_LIMIT = 1u << 20;
const int GZIP_WINDOW_BITS = 15 + 16;

// zlib's reading of the input as exactly one gzip member (its length in
// out), or false. One block serves every call: clearing a fresh one would
// cost more than the rest of the input.
bool ZlibSingleMember(const uint8_t* data, size_t size, const uint8_t*& out, size_t& length)
{
    static std::vector<uint8_t> block(OUTPUT_LIMIT + 1);
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    if (inflateInit2(&stream, GZIP_WINDOW_BITS) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    stream.next_out = block.data();
    stream.avail_out = static_cast<uInt>(block.size());
    int status = inflate(&stream, Z_FINISH);
    bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    out = block.data();
    length = stream.total_out;
    inflateEnd(&stream);
    return whole;
}

void CheckOutput(const CGzipBuffer& gz)
{
    Check(gz.m_nOutputLength <= OUTPUT_LIMIT);
    if (gz.m_nOutputLength)
        Check(gz.m_pOutput != nullptr);
    if (gz.m_pOutput)
        Check(gz.m_pOutput[gz.m_nOutputLength] == 0);
}

void CheckDecompress(const uint8_t* data, size_t size)
{
    CGzipBuffer gz(data, size);
    gz.SetOutputLimit(OUTPUT_LIMIT);
    int status = 1;
    try
    {
        status = gz.Decompress();
        Check(status <= 0);
    }
    catch (CERRTYPE code)
    {
        Check(code == ERR_INVALID_ARG || code == ERR_GZ_HEADER || code == ERR_GZ_CRC);
        Check(code != ERR_INVALID_ARG || size == 0);
    }
    CheckOutput(gz);

    const uint8_t* expected = nullptr;
    size_t length = 0;
    if (ZlibSingleMember(data, size, expected, length) && length <= OUTPUT_LIMIT)
    {
        Check(status == 0);
        Check(gz.m_nOutputLength == length);
        Check(length == 0 || std::memcmp(gz.m_pOutput, expected, length) == 0);
    }
}

void CheckRoundTrip(const uint8_t* data, size_t size)
{
    if (size == 0)
        return;
    CGzipBuffer packer(data, size);
    packer.m_nLevel = data[0] % 10;
    packer.m_nStrategy = data[size - 1] % 5;   // default, filtered, Huffman only, RLE, fixed
    Check(packer.Compress() == 0);

    CGzipBuffer unpacker(packer.m_pOutput, packer.m_nOutputLength);
    unpacker.SetOutputLimit(OUTPUT_LIMIT);
    Check(unpacker.Decompress() == 0);
    Check(unpacker.m_nOutputLength == size);
    Check(std::memcmp(unpacker.m_pOutput, data, size) == 0);
    Check(unpacker.GetCrc() == packer.GetCrc());
}
}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckDecompress(data, size);
    CheckRoundTrip(data, size);
    return 0;
}
