// The focus of this file is the picture file writers: byte-exact small files
// (BMP with row padding, TIFF, TGA run lengths, EPS line breaks), every format
// read back by an independent reader (Pillow, and Ghostscript for EPS), the
// codes that create nothing, and write failures on a full device.
#include "CImg.h"
#include "ChildProcess.h"
#include "CommandLine.h"
#include "MissingTool.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Copies the bytes in memory order R, G, B, A, so the value doesn't depend on how the machine
// orders bytes in a word. Alpha is opaque unless given.
uint32_t Rgba(int r, int g, int b, int a = 255)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                                    static_cast<unsigned char>(b), static_cast<unsigned char>(a)};
    uint32_t pixel;
    std::memcpy(&pixel, bytes, 4);
    return pixel;
}

// Builds a string that may contain zero bytes, which a plain literal passed as a C string would
// cut short.
std::string Bytes(std::initializer_list<int> values)
{
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// File contents are compared as hexadecimal text so that a failed check prints something readable.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The byte must be unsigned: a negative char shifted right would index before the table.
    for (unsigned char c : bytes)
    {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The code Save threw, or -1 for false and 1 for true.
int SaveResult(CImg& image, const std::string& path, int code)
{
    try
    {
        // The three outcomes stay apart: refused gives -1, written gives 1, and a thrown code is
        // passed on as it is.
        return image.Save(path.c_str(), code) ? 1 : -1;
    }
    catch (CERRTYPE thrown)
    {
        return thrown;
    }
}

std::string Saved(CImg& image, int code)
{
    // Every call gets a folder of its own, so the bytes read back can't come from an earlier save.
    TempDir dir;
    std::string path = dir / "picture";
    EXPECT_EQ(SaveResult(image, path, code), 1) << "code " << code;
    return TempDir::ReadFile(path);
}

// One memory row of pixels per entry, bottom row first.
void Fill(CImg& image, const std::vector<std::vector<uint32_t>>& rows)
{
    // The width comes from the first row, so there must be at least one row and all of them should
    // be equally long.
    image.Init(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y)
        for (size_t x = 0; x < rows[y].size(); ++x)
            image.SetPixel(static_cast<int>(x), static_cast<int>(y), rows[y][x]);
}

// A 54-byte header with little-endian fields: file size 58 = 54 + 4, pixel data at offset 54, an
// info header of 40 bytes, 1 x 1 pixels, one plane, 24 bits, no compression and 4 bytes of image
// data.
const std::string BMP_1X1_HEADER = Bytes({0x42, 0x4D, 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                          1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0, 4, 0, 0, 0,
                                          1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}

TEST(ImgWriters, BmpRowsArePaddedToFourBytes)
{
    CImg red;
    Fill(red, {{Rgba(255, 0, 0)}});
    std::string one = Saved(red, CImg::SAVE_BMP);
    // One pixel takes three bytes and is padded to four, so the file has 54 + 4 bytes.
    ASSERT_EQ(one.size(), 58u);
    EXPECT_EQ(Hex(one), Hex(BMP_1X1_HEADER + Bytes({0x00, 0x00, 0xFF, 0x00})));

    CImg image;
    Fill(image, {{Rgba(1, 2, 3), Rgba(4, 5, 6), Rgba(7, 8, 9)},
                 {Rgba(10, 11, 12), Rgba(13, 14, 15), Rgba(16, 17, 18)}});
    std::string file = Saved(image, CImg::SAVE_BMP);
    // Three pixels are 9 bytes, padded to 12, and two rows make 24.
    ASSERT_EQ(file.size(), 54u + 24u);
    EXPECT_EQ(Hex(file.substr(2, 4)), "4e000000");    // file size 78
    // Width 3 and height 2, both little-endian.
    EXPECT_EQ(Hex(file.substr(18, 8)), "0300000002000000");
    EXPECT_EQ(Hex(file.substr(34, 4)), "18000000");   // image size 24: rows of 12
    // Memory row 0 first, each pixel as B, G, R, then three zero bytes.
    EXPECT_EQ(Hex(file.substr(54)), Hex(Bytes({3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0,
                                               12, 11, 10, 15, 14, 13, 18, 17, 16, 0, 0, 0})));
    // A negative code writes the top row first under the same header.
    std::string top = Saved(image, -CImg::SAVE_BMP);
    EXPECT_EQ(top.substr(0, 54), file.substr(0, 54));
    // The first 12 data bytes must equal the second row of the other file, which starts at 54 + 12
    // = 66.
    EXPECT_EQ(top.substr(54, 12), file.substr(66, 12));
}

TEST(ImgWriters, TiffOfTwoByTwo)
{
    CImg image;
    Fill(image, {{Rgba(1, 2, 3), Rgba(4, 5, 6)}, {Rgba(7, 8, 9), Rgba(10, 11, 12)}});
    std::string file = Saved(image, CImg::SAVE_TIFF);
    // Big-endian, as 4d4d says. The pixels take 12 bytes after the 8-byte header, so the directory
    // starts at 20 = 0x14. Its count, 14 entries of 12 bytes and the closing offset take 174
    // bytes, so the first array lies at 194 = 0xc2. Each array holds three 16-bit values, which
    // puts the next ones at 0xc8, 0xce and 0xd4 and the end at 218.
    const std::string expected =
        "4d4d002a" "00000014"
        // Top row first: memory row 1, then row 0.
        "0708090a0b0c" "010203040506"
        "000e"
        "010000030000000100020000" "010100030000000100020000" "0102000300000003000000c2"
        "010300030000000100010000" "010600030000000100020000" "011100040000000100000008"
        "011200030000000100010000" "011500030000000100030000" "011600030000000100020000"
        "01170004000000010000000c" "0118000300000003000000c8" "0119000300000003000000ce"
        "011c00030000000100010000" "0153000300000003000000d4"
        "00000000" "000800080008" "000000000000" "00ff00ff00ff" "000100010001";
    EXPECT_EQ(file.size(), 218u);
    EXPECT_EQ(Hex(file), expected);
    EXPECT_EQ(Saved(image, -CImg::SAVE_TIFF), file);   // the sign changes nothing
}

TEST(ImgWriters, TiffWithAnOddPixelCountKeepsItsDirectoryOnAWordBoundary)
{
    CImg image;
    Fill(image, {{Rgba(1, 2, 3)}});
    std::string file = Saved(image, CImg::SAVE_TIFF);
    EXPECT_EQ(Hex(file.substr(4, 4)), "0000000c");   // 8 + 3 pixel bytes + 1 pad
    // The three pixel bytes are followed by one zero, which moves the directory from the odd
    // offset 11 to 12.
    EXPECT_EQ(Hex(file.substr(8, 4)), "01020300");
    // The pixel area is 4 bytes with its padding; header, directory and arrays take the other 8 +
    // 174 + 24 = 206.
    EXPECT_EQ(file.size(), 4u + 206u);
}

TEST(ImgWriters, TgaRunLengthPackets)
{
    const uint32_t A = Rgba(1, 1, 1), B = Rgba(2, 2, 2), C = Rgba(3, 3, 3), D = Rgba(4, 4, 4);
    const uint32_t c = Rgba(3, 3, 3, 0);   // C with another alpha
    struct Case
    {
        const char* name;
        std::vector<uint32_t> row;
        // Two hexadecimal digits: a packet header; one letter: a pixel.
        std::vector<std::string> packets;
    };
    const Case cases[] = {
        {"raw, run, last alone", {A, B, C, C, D}, {"01", "A", "B", "81", "C", "80", "D"}},
        {"all different", {A, B, C, D}, {"03", "A", "B", "C", "D"}},
        {"all equal", {C, C, C}, {"82", "C"}},
        {"one pixel", {A}, {"80", "A"}},
        {"run, then raw to the end", {A, A, B, C}, {"81", "A", "01", "B", "C"}},
        {"raw ends before a run", {A, B, B}, {"00", "A", "81", "B"}},
        {"alpha makes pixels differ", {C, c, C}, {"02", "C", "c", "C"}},
        {"130 equal: 128 and 2", std::vector<uint32_t>(130, D), {"ff", "D", "81", "D"}},
    };
    const std::map<std::string, uint32_t> pixels = {{"A", A}, {"B", B}, {"C", C}, {"D", D}, {"c", c}};
    for (const Case& k : cases)
    {
        // Both depths expect the same packets. Pixels that differ only in alpha are not joined
        // even in the 24-bit file, where they look alike.
        for (int bytesPerPixel : {3, 4})
        {
            CImg image;
            // Two equal rows show that packets end with the row: a run across the border would
            // give fewer packets than the expected row written twice.
            Fill(image, {k.row, k.row});
            std::string file = Saved(image, bytesPerPixel == 3 ? CImg::SAVE_TGA_RLE : CImg::SAVE_TGA_RLE_ALPHA);
            const int w = static_cast<int>(k.row.size());
            // An 18-byte header: type 10 is run-length coded true colour, width and height are
            // little-endian with a height of 2, then the bits per pixel and the number of alpha
            // bits.
            std::string header = Bytes({0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, w & 0xFF, w >> 8, 2, 0,
                                        bytesPerPixel * 8, bytesPerPixel == 4 ? 8 : 0});
            std::string row;
            for (const std::string& token : k.packets)
            {
                // The length of the token decides: two characters are a packet header in
                // hexadecimal, one is looked up as a pixel.
                if (token.size() == 2)
                {
                    row += static_cast<char>(std::stoi(token, nullptr, 16));
                    continue;
                }
                unsigned char bgra[4];
                uint32_t pixel = pixels.at(token);
                std::memcpy(bgra, &pixel, 4);
                // The copied bytes lie in memory order R, G, B, A, so indices 2, 1, 0 give the
                // file's order of blue, green, red.
                row += Bytes({bgra[2], bgra[1], bgra[0]});
                if (bytesPerPixel == 4)
                    row += static_cast<char>(bgra[3]);
            }
            EXPECT_EQ(Hex(file), Hex(header + row + row)) << k.name << ", " << bytesPerPixel << " bytes";
        }
    }
}

TEST(ImgWriters, UncompressedTgaAndSgiLayout)
{
    CImg image;
    Fill(image, {{Rgba(1, 2, 3, 4), Rgba(5, 6, 7, 8)}});
    // The literals are split along the header fields: type 2 without compression, width 2, height
    // 1 and 24 bits, followed by the pixels as B, G, R.
    EXPECT_EQ(Hex(Saved(image, CImg::SAVE_TGA)), "000002" "0000000000" "00000000" "0200" "0100" "1800"
                                                 "030201" "070605");
    EXPECT_EQ(Hex(Saved(image, CImg::SAVE_TGA_ALPHA)), "000002" "0000000000" "00000000" "0200" "0100" "2008"
                                                       "03020104" "07060508");
    std::string sgi = Saved(image, CImg::SAVE_SGI);
    // A fixed header of 512 bytes, then 2 * 1 pixels in three planes of one byte each.
    ASSERT_EQ(sgi.size(), 512u + 6u);
    // Big-endian fields: the magic number, no compression, one byte per channel, three dimensions,
    // 2 x 1 x 3, and then the smallest and largest pixel value, 0 and 255.
    EXPECT_EQ(Hex(sgi.substr(0, 24)), "01da" "00" "01" "0003" "0002" "0001" "0003" "00000000" "000000ff" "00000000");
    EXPECT_EQ(sgi.substr(24, 16), "ZarnRX picture  ");
    // The rest of the header must be zero, up to the pixel data at 512.
    EXPECT_EQ(sgi.substr(40, 472), std::string(472, '\0'));
    EXPECT_EQ(Hex(sgi.substr(512)), "0105" "0206" "0307");   // planes R, G, B
}

TEST(ImgWriters, EpsLinesBreakAtTheWidthOrAfter72Digits)
{
    CImg twoByOne;
    Fill(twoByOne, {{Rgba(0xAB, 0xCD, 0xEF), Rgba(1, 2, 3)}});
    const std::string header = "%!PS-Adobe-3.0 EPSF-3.0\n"
                               "%%Creator: Created by CImg class\n"
                               "%%BoundingBox: 0 0 2 1\n"
                               "%%LanguageLevel: 2\n"
                               "%%Pages: 1\n"
                               "%%DocumentData: Clean7Bit\n"
                               "2 1 scale\n"
                               "2 1 8 [2 0 0 -1 0 1]\n";
    // Each row fills a string of 3 * 2 = 6 bytes, which PostScript reads from hexadecimal digits.
    // The grey file below needs one byte per pixel, and its first is (0xab + 0xcd + 0xef) / 3 =
    // 205 = 0xcd.
    EXPECT_EQ(Saved(twoByOne, CImg::SAVE_EPS), header +
                                                   "{currentfile 3 2 mul string readhexstring pop} bind\n"
                                                   "false 3 colorimage\n"
                                                   "abcdef\n010203\n\n%%EOF\n");
    EXPECT_EQ(Saved(twoByOne, CImg::SAVE_EPS_GREY), header +
                                                        "{currentfile 2 string readhexstring pop} bind\n"
                                                        "false 1 colorimage\n"
                                                        "cd\n02\n\n%%EOF\n");

    struct Case
    {
        int width;
        int height;
        int code;
        // A line ends after the pixel that brings its digits to the picture's width or to 72,
        // whichever comes first. Colour adds six digits a pixel, so a width of 10 is passed at 12;
        // grey adds two, so a width of 5 is passed at 6.
        size_t digitsPerLine;
    };
    const Case cases[] = {
        {10, 1, CImg::SAVE_EPS, 12},
        {10, 3, CImg::SAVE_EPS, 12},   // the count runs on across rows
        {100, 2, CImg::SAVE_EPS, 72},
        {100, 1, CImg::SAVE_EPS_GREY, 72},
        {5, 2, CImg::SAVE_EPS_GREY, 6},
    };
    for (const Case& c : cases)
    {
        CImg image;
        image.Init(c.width, c.height);
        image.Fill(Rgba(0x12, 0x34, 0x56));
        std::string file = Saved(image, c.code);
        // The digits start right behind this word and its newline, 11 characters in all.
        size_t start = file.find("colorimage\n") + 11;
        // Searching from the end finds the blank line before the end mark. The newline that closes
        // the last line of digits stays in the extracted part, so it yields no empty line.
        size_t end = file.rfind("\n%%EOF\n");
        ASSERT_LT(start, end);
        ASSERT_EQ(end + 7, file.size());
        std::istringstream lines(file.substr(start, end - start));
        size_t total = 0;
        std::string line;
        std::vector<size_t> lengths;
        while (std::getline(lines, line))
        {
            lengths.push_back(line.size());
            total += line.size();
        }
        // Six digits a pixel in colour and two in grey. For 100 x 2 in colour that is 1200 digits:
        // 16 full lines of 72 and a last one of 48.
        const size_t digits = static_cast<size_t>(c.width * c.height * (c.code == CImg::SAVE_EPS ? 6 : 2));
        EXPECT_EQ(total, digits) << c.width << "x" << c.height;
        // The last line is left out because it may be shorter. Writing i + 1 on the left avoids
        // the wrap of size() - 1 when no line was found.
        for (size_t i = 0; i + 1 < lengths.size(); ++i)
            EXPECT_EQ(lengths[i], c.digitsPerLine) << c.width << "x" << c.height << " line " << i;
        EXPECT_LE(lengths.back(), c.digitsPerLine);
    }
}

TEST(ImgWriters, PpmAndRawFollowTheSignOfTheCode)
{
    CImg image;
    Fill(image, {{Rgba(1, 2, 3), Rgba(4, 5, 6)}, {Rgba(30, 60, 90), Rgba(255, 255, 254)}});
    const std::string bottom = Bytes({1, 2, 3, 4, 5, 6});
    const std::string top = Bytes({30, 60, 90, 255, 255, 254});
    // The header is the same for both signs; only the order of the rows changes.
    EXPECT_EQ(Saved(image, CImg::SAVE_PPM), "P6\n2 2\n255\n" + bottom + top);
    EXPECT_EQ(Saved(image, -CImg::SAVE_PPM), "P6\n2 2\n255\n" + top + bottom);
    EXPECT_EQ(Saved(image, CImg::SAVE_RAW), bottom + top);
    EXPECT_EQ(Saved(image, -CImg::SAVE_RAW), top + bottom);
    // Grey is the integer mean of the three channels.
    EXPECT_EQ(Saved(image, CImg::SAVE_RAW_GREY), Bytes({2, 5, 60, 254}));
    // The mean is cut, not rounded: (255 + 255 + 254) / 3 = 254.67 gives 254.
    EXPECT_EQ(Saved(image, -CImg::SAVE_RAW_GREY), Bytes({60, 254, 2, 5}));
}

TEST(ImgWriters, SavesThatCreateNothing)
{
    TempDir dir;
    CImg image;
    image.Init(2, 2);
    struct Case
    {
        const char* name;
        std::string path;
        int code;
    };
    const Case cases[] = {
        {"code 0", dir / "zero", 0},
        {"empty path", "", CImg::SAVE_BMP},
        {"code 11 has no format", dir / "eleven", 11},
        {"code -11", dir / "minus-eleven", -11},
        {"code 15", dir / "fifteen", 15},
        {"code -99", dir / "minus-99", -99},
        {"missing folder", dir / "no/such/picture.bmp", CImg::SAVE_BMP},
    };
    for (const Case& c : cases)
    {
        // An unusable code or path is reported by false, not by an exception.
        EXPECT_EQ(SaveResult(image, c.path, c.code), -1) << c.name;
        if (!c.path.empty())
        {
            // A refused code must not leave an empty file behind either, so the refusal has to
            // come before the file is created.
            EXPECT_FALSE(std::filesystem::exists(c.path)) << c.name;
        }
    }
    EXPECT_EQ(SaveResult(image, std::string(), CImg::SAVE_BMP), -1);

    // An empty image writes no picture file of these formats.
    CImg empty;
    for (int code : {CImg::SAVE_BMP, CImg::SAVE_TIFF, CImg::SAVE_TGA_RLE, -CImg::SAVE_EPS})
    {
        std::string path = dir / ("empty" + std::to_string(code));
        // These writers return false for an empty image, where the JPEG writer throws
        // ERR_IMG_WRITE.
        EXPECT_EQ(SaveResult(empty, path, code), -1) << code;
        EXPECT_FALSE(std::filesystem::exists(path)) << code;
    }
}

TEST(ImgWriters, SidesBeyondSixteenBitHeaderFieldsAreRefused)
{
    // Wider than the image class makes pictures itself, set up by hand.
    CImg wide;
    // 70000 doesn't fit in 16 bits; stored anyway it would become 70000 - 65536 = 4464 and
    // describe another picture. The four size fields are set by hand and must agree with each
    // other.
    wide.m_nWidth = 70000;
    wide.m_nHeight = 1;
    wide.m_nPixelCount = 70000;
    wide.m_nByteSize = 280000;
    // The object keeps this pointer, so the buffer comes from the class's own allocator.
    wide.m_pPixels = CImg::AllocatePixels(70000);
    std::fill(wide.m_pPixels, wide.m_pPixels + 70000, 0u);
    TempDir dir;
    for (int code : {CImg::SAVE_SGI, CImg::SAVE_TGA, CImg::SAVE_TGA_ALPHA, CImg::SAVE_TGA_RLE,
                     CImg::SAVE_TGA_RLE_ALPHA, CImg::SAVE_TIFF, -CImg::SAVE_TIFF})
    {
        std::string path = dir / ("wide" + std::to_string(code));
        EXPECT_EQ(SaveResult(wide, path, code), -1) << code;
        EXPECT_FALSE(std::filesystem::exists(path)) << code;
    }
    // Formats with wider fields take it.
    std::string bmp = dir / "wide.bmp";
    EXPECT_EQ(SaveResult(wide, bmp, CImg::SAVE_BMP), 1);
    // A row has 70000 * 3 = 210000 bytes, already a multiple of four, so no padding is added.
    EXPECT_EQ(std::filesystem::file_size(bmp), 54u + 210000u);
}

TEST(ImgWriters, WritesToAFullDeviceFail)
{
    // This Linux device can be opened for writing, but every write to it reports a full disk.
    ASSERT_TRUE(std::filesystem::exists("/dev/full"));
    CImg image;
    image.Init(3, 2);
    image.Fill(Rgba(9, 8, 7));
    // Small files stay in the buffer until the end: the flush or close must tell.
    for (int code : {1, 2, 3, 5, 6, 7, 8, 9, 10, 12, 13, 14, -1, -5})
    {
        EXPECT_EQ(SaveResult(image, "/dev/full", code), ERR_IMG_WRITE) << code;
        // The handle must be closed and cleared on the way out, even though Save throws.
        EXPECT_EQ(image.m_pFile, nullptr) << code;
    }
    // A large one fails while it is written.
    CImg large;
    // At three bytes a pixel this is 360000 bytes, more than the usual stream buffer, so the error
    // turns up before the file is closed.
    large.Init(400, 300);
    EXPECT_EQ(SaveResult(large, "/dev/full", CImg::SAVE_BMP), ERR_IMG_WRITE);
    // A failed write must leave the picture in memory alone.
    EXPECT_EQ(large.m_nPixelCount, 120000);
}

namespace
{
// Runs a program (never through a shell) with its output and errors in one
// file; gives the exit code, or -1 when the program is missing.
int RunTool(const std::string& commandLine, const std::string& outputPath, std::string& output)
{
    ChildProcess tool;
    ChildProcess::Options options;
    options.commandLine = commandLine.c_str();
    options.input = ChildProcess::Stream::Null();
    options.output = ChildProcess::Stream::File(outputPath.c_str(), ChildProcess::FileMode::Write);
    // Errors go into the same file, so the text a failed check prints also holds the tool's
    // complaints.
    options.error = ChildProcess::Stream::SameAsOutput();
    if (tool.Start(options) != ChildProcess::StartResult::Started)
        return -1;
    // A program that started but didn't exit within the wait gives -2, and output keeps its old
    // content.
    if (tool.Wait(60000) != ChildProcess::WaitResult::Exited)
        return -2;
    // The file is read only after the program has exited, when its output is complete.
    output = TempDir::ReadFile(outputPath);
    return tool.ExitCode();
}

std::string Word(const std::string& text)
{
    std::string quoted;
    // A text that can't be quoted gives an empty string.
    return CommandLine::QuoteProgram(text, quoted) ? quoted : std::string();
}

// Prints, for each picture file, its name, the format Pillow found, its size
// and every pixel from the top row down as rrggbb or rrggbbaa.
const char PILLOW_DUMP[] = R"(import sys
from PIL import Image
for path in sys.argv[1:]:
    im = Image.open(path)
    im.load()
    found = im.format or '-'
    if im.mode not in ('RGB', 'RGBA'):
        im = im.convert('RGB')
    w, h = im.size
    px = im.load()
    cells = [path.rsplit('/', 1)[-1], found, str(w), str(h)]
    for y in range(h):
        for x in range(w):
            cells.append(''.join('%02x' % c for c in px[x, y]))
    print(' '.join(cells))
)";

// The test picture: 5 x 3, every pixel different but for runs that the
// run-length writer must pack, alpha varying.
void TestPicture(CImg& image)
{
    image.Init(5, 3);
    // Runs before the two overrides below, which would otherwise be lost. The blue formula can
    // exceed a byte, so it is taken modulo 256: at x 4, y 2 it is 414 and becomes 158. Alpha falls
    // from 255 to 135 across the row.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            image.SetPixel(x, y, Rgba(40 * x + 10, 90 * y + 5, (x * 53 + y * 101) % 256, 255 - 30 * x));
    // Pixel (1, 1) is 50, 95, 53 + 101 = 154 with alpha 225, and this repeats it in all four
    // channels so that a run of two forms.
    image.SetPixel(2, 1, Rgba(50, 95, 154, 225));   // equal to its left neighbour
    for (int x = 0; x < 5; ++x)
        image.SetPixel(x, 2, Rgba(200, 100, 50, 255));   // one run
}

// The pixels as a reader should see them: top row first.
std::string Expected(const CImg& image, bool alpha, bool grey)
{
    std::string cells;
    // Memory row 0 is the bottom, so counting down gives the order in which a reader lists the
    // rows.
    for (int y = image.m_nHeight - 1; y >= 0; --y)
        for (int x = 0; x < image.m_nWidth; ++x)
        {
            uint32_t pixel = image.GetPixel(x, y);
            unsigned char p[4];
            std::memcpy(p, &pixel, 4);
            std::string bytes;
            if (grey)
            {
                // Grey is repeated three times because the dump script turns any mode other than
                // RGB or RGBA into RGB.
                int g = (p[0] + p[1] + p[2]) / 3;
                bytes = Bytes({g, g, g});
            }
            else
            {
                bytes = Bytes({p[0], p[1], p[2]});
                if (alpha)
                    bytes += static_cast<char>(p[3]);
            }
            // The leading space lets the result be appended directly to the name, format and size.
            cells += " " + Hex(bytes);
        }
    return cells;
}
}

TEST(ImgWritersReadBack, PillowReadsEveryFormatWithTheSamePixels)
{
    const std::string python = "/usr/bin/python3";
    TempDir dir;
    std::string output;
    std::string script = dir / "dump.py";
    TempDir::WriteFile(script, PILLOW_DUMP);
    // Importing the module is enough to tell whether Python and Pillow are both there, before any
    // picture is written.
    if (RunTool(Word(python) + " -c \"import PIL\"", dir / "probe.txt", output) != 0)
        ZARN_MISSING_TOOL("Pillow (python3-pil)");

    CImg image;
    TestPicture(image);
    // A second, untouched copy for the check at the end that saving changes no pixel.
    CImg before;
    TestPicture(before);
    struct Case
    {
        const char* file;
        int code;      // the sign that keeps the picture upright in the format
        const char* format;
        bool alpha;
    };
    const Case cases[] = {
        {"p.bmp", CImg::SAVE_BMP, "BMP", false},
        {"p.ppm", -CImg::SAVE_PPM, "PPM", false},
        {"p.sgi", CImg::SAVE_SGI, "SGI", false},
        {"p24.tga", CImg::SAVE_TGA, "TGA", false},
        {"p32.tga", CImg::SAVE_TGA_ALPHA, "TGA", true},
        {"p24rle.tga", CImg::SAVE_TGA_RLE, "TGA", false},
        {"p32rle.tga", CImg::SAVE_TGA_RLE_ALPHA, "TGA", true},
        {"p.tif", CImg::SAVE_TIFF, "TIFF", false},
        {"n.tif", -CImg::SAVE_TIFF, "TIFF", false},
    };
    // All files are passed to a single run of the script, which prints one line for each.
    std::string commandLine = Word(python) + " " + CommandLine::Quote(script);
    std::map<std::string, std::string> expected;
    for (const Case& c : cases)
    {
        std::string path = dir / c.file;
        ASSERT_EQ(SaveResult(image, path, c.code), 1) << c.file;
        commandLine += " " + CommandLine::Quote(path);
        // The expected line has the same layout as the script's output, keyed by the file name
        // that comes first in it.
        expected[c.file] = std::string(c.file) + " " + c.format + " 5 3" + Expected(image, c.alpha, false);
    }
    ASSERT_EQ(RunTool(commandLine, dir / "pillow.txt", output), 0) << output;
    std::istringstream lines(output);
    std::string line;
    size_t seen = 0;
    while (std::getline(lines, line))
    {
        std::string name = line.substr(0, line.find(' '));
        // The name is checked before the lookup, since indexing the map with an unknown name would
        // add an entry and upset the count below.
        ASSERT_EQ(expected.count(name), 1u) << line;
        EXPECT_EQ(line, expected[name]);
        ++seen;
    }
    // A file the script printed no line for would go unnoticed in the loop, so the lines are
    // counted.
    EXPECT_EQ(seen, expected.size()) << output;
    // Saving left the image as it was.
    EXPECT_EQ(std::memcmp(image.m_pPixels, before.m_pPixels, 15 * 4), 0);
}

TEST(ImgWritersReadBack, GhostscriptRendersTheEpsPixelForPixel)
{
    const std::string gs = "/usr/bin/gs";
    const std::string python = "/usr/bin/python3";
    TempDir dir;
    std::string output;
    // Ghostscript draws the page and Pillow reads the result, so both tools are needed.
    if (RunTool(Word(gs) + " --version", dir / "probe.txt", output) != 0 ||
        RunTool(Word(python) + " -c \"import PIL\"", dir / "probe2.txt", output) != 0)
        ZARN_MISSING_TOOL("Ghostscript or Pillow");
    std::string script = dir / "dump.py";
    TempDir::WriteFile(script, PILLOW_DUMP);

    CImg image;
    TestPicture(image);
    // A negative code writes the top row first, which the image matrix puts on top.
    for (int code : {-CImg::SAVE_EPS, -CImg::SAVE_EPS_GREY})
    {
        // The code is negative here, so it is negated to give names without a minus sign.
        std::string eps = dir / ("p" + std::to_string(-code) + ".eps");
        std::string ppm = dir / ("p" + std::to_string(-code) + ".ppm");
        ASSERT_EQ(SaveResult(image, eps, code), 1);
        // At 72 dots an inch one point of the bounding box is one pixel.
        std::string render = Word(gs) + " -q -dSAFER -dBATCH -dNOPAUSE -dEPSCrop -r72 -sDEVICE=ppmraw" +
                             " -sOutputFile=" + CommandLine::Quote(ppm) + " " + CommandLine::Quote(eps);
        // Each step needs the file of the one before: the EPS is rendered to a PPM, which the
        // script then dumps.
        ASSERT_EQ(RunTool(render, dir / "gs.txt", output), 0) << output;
        ASSERT_EQ(RunTool(Word(python) + " " + CommandLine::Quote(script) + " " + CommandLine::Quote(ppm),
                          dir / "pillow.txt", output),
                  0)
            << output;
        // The script prints only the last part of the path, so the expected line must be cut the
        // same way.
        std::string name = ppm.substr(ppm.rfind('/') + 1);
        // The whole output is compared, including the newline that print adds. Alpha is left out,
        // as EPS and PPM carry none.
        EXPECT_EQ(output, name + " PPM 5 3" + Expected(image, false, code == -CImg::SAVE_EPS_GREY) + "\n")
            << "code " << code;
    }
}
