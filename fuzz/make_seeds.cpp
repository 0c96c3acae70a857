// Writes the binary seed corpora of the gzip and jpeg targets: small files
// made here with zlib and libjpeg, one for each kind of input the readers
// must know (gzip header fields, several members, a tail that is no member;
// baseline, progressive, grey, CMYK, restart markers, arithmetic coding,
// sampling factors, odd sizes, extra markers).
//   make_seeds <corpus folder>     (writes <folder>/gzip and <folder>/jpeg)
#include <cstdio>   // before jpeglib.h, which uses FILE and size_t
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace
{
typedef std::vector<unsigned char> Bytes;

// Set by main before any seed is written, since Write builds each path from it. The folder must
// already exist, because Write creates just the one level below it.
std::string g_Root;

void Write(const std::string& target, const std::string& name, const Bytes& bytes)
{
    std::string folder = g_Root + "/" + target;
    std::error_code ignored;
    // The error is dropped because a folder that could not be made shows up at once as a failed
    // fopen.
    std::filesystem::create_directory(folder, ignored);
    std::string path = folder + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    // fclose is checked too, since buffered bytes may reach the disk only then and a full disk
    // would otherwise leave a short seed unnoticed.
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0)
    {
        std::fprintf(stderr, "make_seeds: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

Bytes Text(const char* text)
{
    // Copies up to the first NUL and leaves the terminator out; Member adds one itself where gzip
    // wants it.
    return Bytes(text, text + std::strlen(text));
}

void Append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

void PutLong(Bytes& to, unsigned long value)
{
    // Low byte first, as gzip stores its numbers: 300 becomes 2C 01 00 00. Bits above the 32nd are
    // dropped.
    for (int i = 0; i < 4; i++)
        to.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// ---------------------------------------------------------------------------
// gzip

Bytes RawDeflate(const Bytes& data, int level, int strategy)
{
    z_stream stream;
    std::memset(&stream, 0, sizeof(stream));
    // Negative window bits give a bare deflate stream without zlib's own header and checksum,
    // because Member writes the gzip framing around it.
    deflateInit2(&stream, level, Z_DEFLATED, -15, 8, strategy);
    // deflateBound covers the worst case, so the single Z_FINISH call can end the stream without a
    // loop; the buffer is then cut to what was written.
    Bytes out(deflateBound(&stream, data.size()) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// The bits in flags decide which fields Member writes. A name or comment bit needs its pointer
// set, as the text is measured with strlen.
struct Header
{
    int flags = 0;
    Bytes extra;
    const char* name = nullptr;
    const char* comment = nullptr;
};

Bytes Member(const Bytes& data, const Header& header = Header(), int level = 6, int strategy = Z_DEFAULT_STRATEGY)
{
    // The fixed ten bytes: magic, method 8 for deflate, flags, four bytes of zero time, extra
    // flags and system. With no time stamp, the header is the same on every run.
    Bytes out = {0x1F, 0x8B, 8, static_cast<unsigned char>(header.flags), 0, 0, 0, 0, 0, 3};
    // The optional fields must follow in this order (extra, name, comment, header CRC), since a
    // reader finds each one only by passing those before it.
    if (header.flags & 0x04)
    {
        out.push_back(static_cast<unsigned char>(header.extra.size()));
        out.push_back(static_cast<unsigned char>(header.extra.size() >> 8));
        Append(out, header.extra);
    }
    if (header.flags & 0x08)
        Append(out, Text(header.name)), out.push_back(0);
    if (header.flags & 0x10)
        Append(out, Text(header.comment)), out.push_back(0);
    if (header.flags & 0x02)
    {
        // The low 16 bits of the CRC over all header bytes so far, so this has to come after every
        // other optional field.
        unsigned long crc = crc32(0, out.data(), static_cast<uInt>(out.size()));
        out.push_back(static_cast<unsigned char>(crc));
        out.push_back(static_cast<unsigned char>(crc >> 8));
    }
    Append(out, RawDeflate(data, level, strategy));
    // The trailer describes the uncompressed data: its CRC, then its length.
    PutLong(out, crc32(0, data.data(), static_cast<uInt>(data.size())));
    PutLong(out, static_cast<unsigned long>(data.size()));
    return out;
}

void GzipSeeds()
{
    const Bytes pdb = Text("HEADER    PEPTIDE                                 01-JAN-00   1ABC\n"
                           "ATOM      1  N   ALA A   1      11.104   6.134  -6.504  1.00  0.00           N\n"
                           "ATOM      2  CA  ALA A   1      11.639   6.071  -5.147  1.00  0.00           C\n"
                           "END\n");
    Bytes repeated;
    for (int i = 0; i < 64; i++)
        Append(repeated, pdb);

    Write("gzip", "plain", Member(pdb));
    // Level 0 makes deflate emit stored blocks, which no Huffman decoding touches.
    Write("gzip", "stored", Member(pdb, Header(), 0));
    Write("gzip", "fixed_huffman", Member(pdb, Header(), 9, Z_FIXED));
    Write("gzip", "long_matches", Member(repeated, Header(), 9));
    Write("gzip", "empty_member", Member(Bytes()));

    Header named;
    named.flags = 0x08 | 0x10;
    named.name = "1abc.pdb";
    named.comment = "structure";
    Write("gzip", "name_and_comment", Member(pdb, named));
    Header extra;
    extra.flags = 0x04 | 0x02 | 0x01;
    extra.extra = Text("AB\x02\x00xy");
    Write("gzip", "extra_and_header_crc", Member(pdb, extra));

    Bytes two = Member(Text("first member\n"));
    Append(two, Member(Text("second member\n")));
    Write("gzip", "two_members", two);
    Bytes tail = Member(pdb);
    Append(tail, Text("abc"));
    Write("gzip", "member_and_tail", tail);
    Bytes cut = Member(repeated);
    // Half the bytes are gone, so the input ends inside the compressed data and has no trailer.
    cut.resize(cut.size() / 2);
    Write("gzip", "cut_short", cut);
}

// ---------------------------------------------------------------------------
// JPEG

struct Picture
{
    int width = 16;
    int height = 16;
    int components = 3;
    J_COLOR_SPACE space = JCS_RGB;
    int quality = 75;
    bool progressive = false;
    bool arithmetic = false;
    bool optimize = false;
    int restartRows = 0;
    int hSampling = 2;   // of the first component; 1 for 4:4:4
    int vSampling = 2;
    bool markers = false;
};

Bytes Jpeg(const Picture& p)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The standard handler ends the program on a fatal library error, so Jpeg returns only
    // finished pictures. It must be set before jpeg_create_compress, which can already report
    // errors.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, the library allocates and grows its own; the caller has to free it.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(p.width);
    info.image_height = static_cast<JDIMENSION>(p.height);
    info.input_components = p.components;
    info.in_color_space = p.space;
    // Reads in_color_space and resets the other parameters, sampling factors included, so the
    // colour space is set before it and every override after it.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, p.quality, TRUE);
    if (p.components == 3)
    {
        info.comp_info[0].h_samp_factor = p.hSampling;
        info.comp_info[0].v_samp_factor = p.vSampling;
    }
    info.arith_code = p.arithmetic ? TRUE : FALSE;
    info.optimize_coding = p.optimize ? TRUE : FALSE;
    info.restart_in_rows = p.restartRows;
    // The scan script is built from the component count and colour space, so both must be settled
    // by now.
    if (p.progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    // Extra markers are accepted only between jpeg_start_compress and the first scanline.
    if (p.markers)
    {
        const char* comment = "made for the fuzzer";
        jpeg_write_marker(&info, JPEG_COM, reinterpret_cast<const JOCTET*>(comment),
                          static_cast<unsigned>(std::strlen(comment)));
        // Holds NUL bytes, so its length comes from sizeof less the terminator, not from strlen.
        const char exif[] = "Exif\0\0MM\0*\0\0\0\x08\0\0";
        jpeg_write_marker(&info, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif), sizeof(exif) - 1);
    }
    // A pattern with edges and a gradient, so every coefficient kind occurs.
    std::vector<JSAMPLE> row(static_cast<size_t>(p.width) * p.components);
    while (info.next_scanline < info.image_height)
    {
        int y = static_cast<int>(info.next_scanline);
        // Squares of four pixels add 0 or 160 to a ramp of 0 to 89, so the top value, 249, fits a
        // sample. For x=5, y=0, c=1: 160 + 85 = 245.
        for (int x = 0; x < p.width; x++)
            for (int c = 0; c < p.components; c++)
                row[static_cast<size_t>(x) * p.components + c] =
                    static_cast<JSAMPLE>(((x / 4 + y / 4) % 2) * 160 + (x * 7 + y * 3 + c * 50) % 90);
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    // buffer and size are final only after this call. Destroying the compressor does not free the
    // buffer, so it is copied first and then released.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

void JpegSeeds()
{
    Picture baseline;
    Write("jpeg", "baseline_420", Jpeg(baseline));

    Picture full = baseline;
    full.hSampling = full.vSampling = 1;
    full.quality = 95;
    Write("jpeg", "baseline_444", Jpeg(full));

    // At 2x1 sampling a coding unit covers 16 by 8 pixels, so 17 by 5 takes two units, the second
    // almost all padding.
    Picture wide = baseline;
    wide.vSampling = 1;
    wide.width = 17;
    wide.height = 5;
    Write("jpeg", "odd_size_422", Jpeg(wide));

    Picture progressive = baseline;
    progressive.progressive = true;
    progressive.width = 24;
    Write("jpeg", "progressive", Jpeg(progressive));

    Picture grey = baseline;
    grey.components = 1;
    grey.space = JCS_GRAYSCALE;
    grey.width = 9;
    grey.height = 11;
    Write("jpeg", "grey", Jpeg(grey));

    Picture cmyk = baseline;
    cmyk.components = 4;
    cmyk.space = JCS_CMYK;
    cmyk.width = cmyk.height = 8;
    Write("jpeg", "cmyk", Jpeg(cmyk));

    // Units are 16 rows high here, so 32 rows make two unit rows with a restart marker between
    // them.
    Picture restarts = baseline;
    restarts.restartRows = 1;
    restarts.optimize = true;
    restarts.height = 32;
    Write("jpeg", "restarts_optimized", Jpeg(restarts));

    Picture arithmetic = baseline;
    arithmetic.arithmetic = true;
    Write("jpeg", "arithmetic", Jpeg(arithmetic));

    Picture tiny = baseline;
    tiny.width = tiny.height = 1;
    tiny.markers = true;
    Write("jpeg", "one_pixel_markers", Jpeg(tiny));

    Bytes cut = Jpeg(progressive);
    cut.resize(cut.size() * 2 / 3);
    Write("jpeg", "progressive_cut", cut);

    // A frame header that claims more rows than the reader takes.
    Bytes tall = Jpeg(baseline);
    // Starts after the two-byte start marker and looks for the baseline frame header FF C0. Length
    // and precision take the next three bytes, so the height is at i + 5, high byte first: 40000
    // is 9C 40. The coded data still holds 16 rows.
    for (size_t i = 2; i + 9 < tall.size(); i++)
        if (tall[i] == 0xFF && tall[i + 1] == 0xC0)
        {
            tall[i + 5] = 40000 >> 8;
            tall[i + 6] = 40000 & 0xFF;
            break;
        }
    Write("jpeg", "declared_too_tall", tall);
}
}   // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: make_seeds <corpus folder>\n");
        return 2;
    }
    g_Root = argv[1];
    GzipSeeds();
    JpegSeeds();
    return 0;
}
