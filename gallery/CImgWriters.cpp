// The picture file writers of every format but JPEG: BMP, EPS (colour and
// grey), PPM, raw RGB and grey, SGI, TGA (24 or 32 bits, plain or run-length)
// and TIFF. Rules kept:
//   1. Nothing is created for a code without a format or for sides that the
//      format's header fields cannot hold (Save asks CanSaveAs first).
//   2. Every byte goes through PutByte; a failed write, flush or close is
//      ERR_IMG_WRITE, never success with a cut file.
//   3. The image itself is never changed.
#include "CImg.h"

#include "Ascii.h"

#include <cstring>

namespace
{
// Sides the 16-bit header fields of SGI, TGA and TIFF can hold.
constexpr int MAX_SHORT_SIDE = 65535;

// The SGI image-name field: this text, then zero bytes to its 80 bytes.
const char SGI_NAME[] = "ZarnRX picture  ";
constexpr int SGI_NAME_FIELD = 80;

bool IsGrey(int format)
{
    return format == CImg::SAVE_EPS_GREY || format == CImg::SAVE_RAW_GREY;
}

bool NeedsShortSides(int format)
{
    return format == CImg::SAVE_SGI || format == CImg::SAVE_TGA || format == CImg::SAVE_TGA_ALPHA ||
           format == CImg::SAVE_TGA_RLE || format == CImg::SAVE_TGA_RLE_ALPHA || format == CImg::SAVE_TIFF;
}

bool IsOtherFormat(int format)
{
    return format == CImg::SAVE_BMP || format == CImg::SAVE_EPS || format == CImg::SAVE_EPS_GREY ||
           format == CImg::SAVE_PPM || format == CImg::SAVE_RAW || format == CImg::SAVE_RAW_GREY ||
           NeedsShortSides(format);
}

// The bytes R, G, B, A of a pixel, whatever the host's byte order.
struct Rgba
{
    unsigned char r, g, b, a;
    explicit Rgba(uint32_t pixel)
    {
        unsigned char bytes[4];
        std::memcpy(bytes, &pixel, 4);
        r = bytes[0];
        g = bytes[1];
        b = bytes[2];
        a = bytes[3];
    }
    int Grey() const { return (r + g + b) / 3; }
};

const char HEX_DIGITS[] = "0123456789abcdef";

using Ascii::HexValue;

// Multi-byte fields through the image's byte writer.
class FieldWriter
{
public:
    explicit FieldWriter(CImg& image) : m_Image(image) {}

    void Byte(int value) { m_Image.PutByte(value); }
    void Text(const char* text)
    {
        for (; *text; ++text)
            m_Image.PutByte(static_cast<unsigned char>(*text));
    }
    void Zeros(int n)
    {
        for (int i = 0; i < n; ++i)
            m_Image.PutByte(0);
    }
    void WordLE(uint32_t v)
    {
        Byte(v & 0xFF);
        Byte((v >> 8) & 0xFF);
    }
    void LongLE(uint32_t v)
    {
        WordLE(v & 0xFFFF);
        WordLE(v >> 16);
    }
    void WordBE(uint32_t v)
    {
        Byte((v >> 8) & 0xFF);
        Byte(v & 0xFF);
    }
    void LongBE(uint32_t v) { m_Image.PutLongBE(v); }
    void Hex(int value)
    {
        Byte(HEX_DIGITS[(value >> 4) & 15]);
        Byte(HEX_DIGITS[value & 15]);
    }
    // Writes the decimal digits of a non-negative value.
    void Number(long long value)
    {
        char digits[24];
        int n = 0;
        do
        {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value > 0);
        while (n > 0)
            Byte(digits[--n]);
    }

private:
    CImg& m_Image;
};

// The memory rows in the order a save code asks for: a positive code from
// memory row 0 (the picture's bottom row), a negative one from the top.
class RowOrder
{
public:
    RowOrder(const CImg& image, bool topFirst) : m_Image(image), m_bTopFirst(topFirst) {}
    int Count() const { return m_Image.m_nHeight; }
    const uint32_t* Row(int i) const
    {
        int row = m_bTopFirst ? m_Image.m_nHeight - 1 - i : i;
        return m_Image.m_pPixels + static_cast<size_t>(row) * m_Image.m_nWidth;
    }

private:
    const CImg& m_Image;
    bool m_bTopFirst;
};

void WriteBmp(FieldWriter& out, const CImg& image, const RowOrder& rows)
{
    const uint32_t rowSize = (static_cast<uint32_t>(image.m_nWidth) * 3 + 3) & ~3u;
    const uint32_t imageSize = rowSize * static_cast<uint32_t>(image.m_nHeight);
    out.Text("BM");
    out.LongLE(54 + imageSize);
    out.LongLE(0);
    out.LongLE(54);                 // pixel data offset
    out.LongLE(40);                 // information header size
    out.LongLE(static_cast<uint32_t>(image.m_nWidth));
    out.LongLE(static_cast<uint32_t>(image.m_nHeight));
    out.WordLE(1);                  // planes
    out.WordLE(24);                 // bits per pixel
    out.LongLE(0);                  // no compression
    out.LongLE(imageSize);
    out.LongLE(1);                  // pixels per metre, across and down
    out.LongLE(1);
    out.LongLE(0);                  // colours used, important colours
    out.LongLE(0);
    const int padding = static_cast<int>(rowSize) - image.m_nWidth * 3;
    for (int i = 0; i < rows.Count(); ++i)
    {
        const uint32_t* row = rows.Row(i);
        for (int x = 0; x < image.m_nWidth; ++x)
        {
            Rgba p(row[x]);
            out.Byte(p.b);
            out.Byte(p.g);
            out.Byte(p.r);
        }
        out.Zeros(padding);
    }
}

// The header lines; the image matrix maps the first data row to the top.
void WriteEps(FieldWriter& out, const CImg& image, const RowOrder& rows, bool grey)
{
    const int w = image.m_nWidth;
    const int h = image.m_nHeight;
    out.Text("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Created by CImg class\n%%BoundingBox: 0 0 ");
    out.Number(w);
    out.Byte(' ');
    out.Number(h);
    out.Text("\n%%LanguageLevel: 2\n%%Pages: 1\n%%DocumentData: Clean7Bit\n");
    out.Number(w);
    out.Byte(' ');
    out.Number(h);
    out.Text(" scale\n");
    out.Number(w);
    out.Byte(' ');
    out.Number(h);
    out.Text(" 8 [");
    out.Number(w);
    out.Text(" 0 0 -");
    out.Number(h);
    out.Text(" 0 ");
    out.Number(h);
    out.Text("]\n");
    out.Text(grey ? "{currentfile " : "{currentfile 3 ");
    out.Number(w);
    out.Text(grey ? " string readhexstring pop} bind\nfalse 1 colorimage\n"
                  : " mul string readhexstring pop} bind\nfalse 3 colorimage\n");

    // A line ends once it holds 72 digits or as many as the width; the count
    // runs on across rows.
    int count = 0;
    for (int i = 0; i < rows.Count(); ++i)
    {
        const uint32_t* row = rows.Row(i);
        for (int x = 0; x < w; ++x)
        {
            Rgba p(row[x]);
            if (grey)
            {
                out.Hex(p.Grey());
                count += 2;
            }
            else
            {
                out.Hex(p.r);
                out.Hex(p.g);
                out.Hex(p.b);
                count += 6;
            }
            if (count >= 72 || count >= w)
            {
                out.Byte('\n');
                count = 0;
            }
        }
    }
    out.Text("\n%%EOF\n");
}

void WriteRaw(FieldWriter& out, const CImg& image, const RowOrder& rows, bool grey);

void WritePpm(FieldWriter& out, const CImg& image, const RowOrder& rows)
{
    out.Text("P6\n");
    out.Number(image.m_nWidth);
    out.Byte(' ');
    out.Number(image.m_nHeight);
    out.Text("\n255\n");
    WriteRaw(out, image, rows, false);
}

void WriteRaw(FieldWriter& out, const CImg& image, const RowOrder& rows, bool grey)
{
    for (int i = 0; i < rows.Count(); ++i)
    {
        const uint32_t* row = rows.Row(i);
        for (int x = 0; x < image.m_nWidth; ++x)
        {
            Rgba p(row[x]);
            if (grey)
            {
                out.Byte(p.Grey());
                continue;
            }
            out.Byte(p.r);
            out.Byte(p.g);
            out.Byte(p.b);
        }
    }
}

void WriteSgi(FieldWriter& out, const CImg& image, const RowOrder& rows)
{
    out.WordBE(474);       // magic
    out.Byte(0);           // verbatim storage
    out.Byte(1);           // bytes per channel
    out.WordBE(3);         // dimension
    out.WordBE(static_cast<uint32_t>(image.m_nWidth) & 0xFFFF);
    out.WordBE(static_cast<uint32_t>(image.m_nHeight) & 0xFFFF);
    out.WordBE(3);         // channels
    out.LongBE(0);         // minimum and maximum pixel value
    out.LongBE(255);
    out.LongBE(0);
    out.Text(SGI_NAME);
    out.Zeros(SGI_NAME_FIELD - static_cast<int>(sizeof(SGI_NAME) - 1));
    out.LongBE(0);         // normal colour map
    out.Zeros(404);
    // One plane per channel, each with every row in the row order.
    for (int channel = 0; channel < 3; ++channel)
        for (int i = 0; i < rows.Count(); ++i)
        {
            const uint32_t* row = rows.Row(i);
            for (int x = 0; x < image.m_nWidth; ++x)
            {
                Rgba p(row[x]);
                out.Byte(channel == 0 ? p.r : channel == 1 ? p.g : p.b);
            }
        }
}

void WriteTgaPixel(FieldWriter& out, uint32_t pixel, int bytesPerPixel)
{
    Rgba p(pixel);
    out.Byte(p.b);
    out.Byte(p.g);
    out.Byte(p.r);
    if (bytesPerPixel == 4)
        out.Byte(p.a);
}

void WriteTga(CImg& image, FieldWriter& out, const RowOrder& rows, int format)
{
    const bool alpha = format == CImg::SAVE_TGA_ALPHA || format == CImg::SAVE_TGA_RLE_ALPHA;
    const bool runLength = format == CImg::SAVE_TGA_RLE || format == CImg::SAVE_TGA_RLE_ALPHA;
    const int bytesPerPixel = alpha ? 4 : 3;
    out.Byte(0);                      // no identification field
    out.Byte(0);                      // no colour map
    out.Byte(runLength ? 10 : 2);     // true colour, run-length or not
    out.Zeros(5);                     // colour map specification
    out.WordLE(0);                    // origin
    out.WordLE(0);
    out.WordLE(static_cast<uint32_t>(image.m_nWidth) & 0xFFFF);
    out.WordLE(static_cast<uint32_t>(image.m_nHeight) & 0xFFFF);
    out.Byte(alpha ? 32 : 24);
    out.Byte(alpha ? 8 : 0);          // alpha bits; origin bottom left
    for (int i = 0; i < rows.Count(); ++i)
    {
        const uint32_t* row = rows.Row(i);
        if (runLength)
        {
            image.WriteTgaRleRow(row, bytesPerPixel);
            continue;
        }
        for (int x = 0; x < image.m_nWidth; ++x)
            WriteTgaPixel(out, row[x], bytesPerPixel);
    }
}

// Big-endian TIFF: header, pixel data (top row first), one directory of 14
// entries, then the three-value fields the directory points at. An odd
// amount of pixel data gets one zero byte after it, so the directory and the
// fields start on a word boundary as TIFF readers expect.
const char TIFF_HEADER[] = "4D4D002A";
const char TIFF_TRAILER[] = "00000000" "000800080008" "000000000000" "00FF00FF00FF" "000100010001";

void WriteTiff(CImg& image, FieldWriter& out, const RowOrder& rows)
{
    const uint32_t n = static_cast<uint32_t>(image.m_nWidth) * static_cast<uint32_t>(image.m_nHeight) * 3;
    const uint32_t padding = n & 1;
    const uint32_t directory = 8 + n + padding;
    const uint32_t width = static_cast<uint32_t>(image.m_nWidth) & 0xFFFF;
    const uint32_t height = static_cast<uint32_t>(image.m_nHeight) & 0xFFFF;
    image.PutHexBytes(TIFF_HEADER);
    out.LongBE(directory);
    WriteRaw(out, image, rows, false);
    out.Zeros(static_cast<int>(padding));

    struct Entry
    {
        uint16_t tag;
        uint16_t type;     // 3 SHORT, 4 LONG
        uint32_t count;
        uint32_t value;    // a single SHORT stands in the first two bytes
    };
    const uint32_t fields = directory + 2 + 14 * 12 + 4;
    const Entry entries[] = {
        {0x0100, 3, 1, width},            {0x0101, 3, 1, height},
        {0x0102, 3, 3, fields},           {0x0103, 3, 1, 1},
        {0x0106, 3, 1, 2},                {0x0111, 4, 1, 8},
        {0x0112, 3, 1, 1},                {0x0115, 3, 1, 3},
        {0x0116, 3, 1, height},           {0x0117, 4, 1, n},
        {0x0118, 3, 3, fields + 6},       {0x0119, 3, 3, fields + 12},
        {0x011C, 3, 1, 1},                {0x0153, 3, 3, fields + 18},
    };
    out.WordBE(14);
    for (const Entry& e : entries)
    {
        out.WordBE(e.tag);
        out.WordBE(e.type);
        out.LongBE(e.count);
        if (e.type == 3 && e.count == 1)
        {
            out.WordBE(e.value);
            out.WordBE(0);
        }
        else
        {
            out.LongBE(e.value);
        }
    }
    image.PutHexBytes(TIFF_TRAILER);
}
}   // namespace

void CImg::PutByte(int value)
{
    if (!m_pFile || std::fputc(value & 0xFF, m_pFile) == EOF)
        throw ERR_WRITE;
}

void CImg::PutHexBytes(const char* hex)
{
    for (; hex && hex[0]; hex += 2)
    {
        int high = HexValue(hex[0]);
        int low = hex[1] ? HexValue(hex[1]) : -1;
        if (high < 0 || low < 0)
            throw ERR_INVALID_ARG;
        PutByte(high << 4 | low);
    }
}

void CImg::PutLongBE(uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        PutByte(static_cast<int>((value >> shift) & 0xFF));
}

// Packets of 1 to 128 pixels, compared as whole 32-bit values (alpha too):
// a run packet for a pixel followed by its equal, else a raw packet that
// ends before a pixel equal to its successor, which then begins a run.
void CImg::WriteTgaRleRow(const uint32_t* row, int bytesPerPixel)
{
    FieldWriter out(*this);
    const int width = m_nWidth;
    for (int d = 0; d < width;)
    {
        int count = 1;
        if (d + 1 < width && row[d + 1] == row[d])
        {
            while (d + count < width && count < 128 && row[d + count] == row[d])
                ++count;
            out.Byte(0x80 + count - 1);
            WriteTgaPixel(out, row[d], bytesPerPixel);
        }
        else if (d + 1 == width)
        {
            out.Byte(0x80);   // the row's last pixel alone
            WriteTgaPixel(out, row[d], bytesPerPixel);
        }
        else
        {
            while (d + count < width && count < 128 && row[d + count] != row[d + count - 1])
                ++count;
            if (d + count < width && count < 128)
                --count;      // row[d + count - 1] starts a run with its equal
            out.Byte(count - 1);
            for (int i = 0; i < count; ++i)
                WriteTgaPixel(out, row[d + i], bytesPerPixel);
        }
        d += count;
    }
}

bool CImg::CanSaveAs(int code) const
{
    int format = code < 0 ? -code : code;
    if (format == SAVE_JPEG)
        return true;
    if (!IsOtherFormat(format))
        return false;
    if (!m_pPixels || m_nWidth <= 0 || m_nHeight <= 0)
        return false;
    if (NeedsShortSides(format) && (m_nWidth > MAX_SHORT_SIDE || m_nHeight > MAX_SHORT_SIDE))
        return false;
    // Every size field is 32 bits: the largest, BMP's file size, must fit.
    long long rowSize = (static_cast<long long>(m_nWidth) * 3 + 3) & ~3LL;
    return 54 + rowSize * m_nHeight <= 0xFFFFFFFFLL;
}

bool CImg::SaveOtherFormat(int code)
{
    // TIFF is written top row first whatever the sign.
    const int format = code < 0 ? -code : code;
    const RowOrder rows(*this, code < 0 || format == SAVE_TIFF);
    FieldWriter out(*this);
    try
    {
        switch (format)
        {
        case SAVE_BMP: WriteBmp(out, *this, rows); break;
        case SAVE_EPS:
        case SAVE_EPS_GREY: WriteEps(out, *this, rows, format == SAVE_EPS_GREY); break;
        case SAVE_PPM: WritePpm(out, *this, rows); break;
        case SAVE_RAW:
        case SAVE_RAW_GREY: WriteRaw(out, *this, rows, IsGrey(format)); break;
        case SAVE_SGI: WriteSgi(out, *this, rows); break;
        case SAVE_TIFF: WriteTiff(*this, out, rows); break;
        default: WriteTga(*this, out, rows, format); break;
        }
    }
    catch (CERRTYPE)
    {
        throw ERR_IMG_WRITE;
    }
    // Buffered bytes may still fail on their way to the disk.
    bool flushed = std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
    bool closed = std::fclose(m_pFile) == 0;
    m_pFile = nullptr;
    if (!flushed || !closed)
        throw ERR_IMG_WRITE;
    return true;
}
