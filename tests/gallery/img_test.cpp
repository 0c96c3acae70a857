// The focus of this file is the image class: JPEG files made with libjpeg
// (colour, grey, CMYK, broken, oversized, progressive with many scans), the
// three resamplers on small images whose results can be worked out by hand,
// and the JPEG writer.
#include "CImg.h"
#include "HugePages.h"
#include "JpegFixtures.h"
#include "TempDir.h"
#include "ThrownCode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace
{
// Puts red in the lowest byte and alpha in the highest, so Rgba(1, 2, 3, 4) is 0x04030201. Each
// argument must lie in 0 to 255, or its bits spill into the next channel.
uint32_t Rgba(int r, int g, int b, int a)
{
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(a) << 24;
}

// The inverse of Rgba: c is 0 for red, 1 for green, 2 for blue and 3 for alpha.
int Channel(uint32_t pixel, int c)
{
    return static_cast<int>((pixel >> (8 * c)) & 0xFF);
}

// JPEG is lossy, so the colours may be off by the tolerance. Alpha must be exactly 255, since a
// JPEG file carries none and the loader has to fill it in.
bool Near(uint32_t pixel, int r, int g, int b, int tolerance = 3)
{
    return std::abs(Channel(pixel, 0) - r) <= tolerance && std::abs(Channel(pixel, 1) - g) <= tolerance &&
           std::abs(Channel(pixel, 2) - b) <= tolerance && Channel(pixel, 3) == 255;
}

// The code Load throws, or 0.
int LoadCode(CImg& image, const char* path)
{
    return CodeOf([&] { image.Load(path); });
}

// A 16 x 16 picture: red top-left quarter, green top-right, blue bottom-left,
// white bottom-right (whole 8 x 8 blocks, so quality 100 keeps them).
jpegtest::Raster Quarters()
{
    jpegtest::Raster r = jpegtest::Solid(16, 16, 3, {0, 0, 0});
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
        {
            unsigned char* p = r.At(x, y);
            // Raster rows count from the top, unlike the rows of CImg, where row 0 is the bottom.
            bool top = y < 8, left = x < 8;
            // White needs all three channels, which is why the bottom-right quarter appears in
            // each of the three conditions.
            p[0] = (top && left) || (!top && !left) ? 255 : 0;
            p[1] = (top && !left) || (!top && !left) ? 255 : 0;
            p[2] = (!top && left) || (!top && !left) ? 255 : 0;
        }
    return r;
}
}   // namespace

TEST(ImgJpeg, ColourPictureLoadsUprightAndSavesUpright)
{
    TempDir dir;
    jpegtest::Write(dir / "q.jpg", Quarters());
    CImg image;
    image.Load((dir / "q.jpg").c_str());
    ASSERT_EQ(image.m_nWidth, 16);
    ASSERT_EQ(image.m_nHeight, 16);
    // 16 * 16 pixels at four bytes each make 1024 bytes.
    EXPECT_EQ(image.m_nPixelCount, 256);
    EXPECT_EQ(image.m_nByteSize, 1024);
    // Memory row 0 is the bottom of the picture.
    EXPECT_TRUE(Near(image.GetPixel(0, 15), 255, 0, 0)) << std::hex << image.GetPixel(0, 15);
    // The top-right corner of the picture is in the last memory row. Four different corner colours
    // make a swap of rows, columns or channels show up.
    EXPECT_TRUE(Near(image.GetPixel(15, 15), 0, 255, 0)) << std::hex << image.GetPixel(15, 15);
    EXPECT_TRUE(Near(image.GetPixel(0, 0), 0, 0, 255)) << std::hex << image.GetPixel(0, 0);
    EXPECT_TRUE(Near(image.GetPixel(15, 0), 255, 255, 255)) << std::hex << image.GetPixel(15, 0);

    image.SetQuality(100);
    // The file is read back next, so a failed save has to stop the test.
    ASSERT_TRUE(image.Save((dir / "out.jpg").c_str(), CImg::SAVE_JPEG));
    jpegtest::Raster back = jpegtest::Read(TempDir::ReadFile(dir / "out.jpg"));
    ASSERT_EQ(back.width, 16);
    ASSERT_EQ(back.height, 16);
    // The raster is top row first, so red at (0, 0) shows that saving turned the rows round again.
    EXPECT_NEAR(back.At(0, 0)[0], 255, 3);
    EXPECT_NEAR(back.At(0, 0)[1], 0, 3);
    EXPECT_NEAR(back.At(15, 15)[2], 255, 3);
    // The quantisation table in the file depends on the quality setting, so comparing it proves
    // that SetQuality reached the encoder, which the pixels alone could not tell.
    EXPECT_EQ(jpegtest::LumaTable(TempDir::ReadFile(dir / "out.jpg")), jpegtest::LumaTableOfQuality(100));

    // The negative code writes the same picture.
    image.SetQuality(90);
    ASSERT_TRUE(image.Save((dir / "neg.jpg").c_str(), -CImg::SAVE_JPEG));
    EXPECT_EQ(jpegtest::LumaTable(TempDir::ReadFile(dir / "neg.jpg")), jpegtest::LumaTableOfQuality(90));
    // Quality 90 quantises more coarsely than 100, hence a tolerance of 6 instead of 3.
    EXPECT_NEAR(jpegtest::Read(TempDir::ReadFile(dir / "neg.jpg")).At(0, 0)[0], 255, 6);
}

TEST(ImgJpeg, GreyPictureLoadsAsRgb)
{
    TempDir dir;
    jpegtest::Raster grey = jpegtest::Solid(8, 8, 1, {100});
    for (int x = 0; x < 8; x++)
        grey.At(x, 0)[0] = 100;
    jpegtest::Write(dir / "g.jpg", grey);
    CImg image;
    image.Load((dir / "g.jpg").c_str());
    ASSERT_EQ(image.m_nPixelCount, 64);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
        {
            uint32_t p = image.GetPixel(x, y);
            // The three channels must be exactly equal, as they are copies of one grey value; only
            // the value itself may be off by one.
            ASSERT_EQ(Channel(p, 0), Channel(p, 1));
            ASSERT_EQ(Channel(p, 1), Channel(p, 2));
            ASSERT_NEAR(Channel(p, 0), 100, 1);
            ASSERT_EQ(Channel(p, 3), 255);
        }
}

TEST(ImgJpeg, FilesThatAreRefused)
{
    TempDir dir;
    jpegtest::Write(dir / "cmyk.jpg", jpegtest::Solid(8, 8, 4, {10, 20, 30, 40}));
    jpegtest::Write(dir / "ok.jpg", Quarters());
    const std::string ok = TempDir::ReadFile(dir / "ok.jpg");
    // The first 60 bytes end among the header's tables, before the frame header that holds the
    // size.
    TempDir::WriteFile(dir / "header-cut.jpg", ok.substr(0, 60));
    TempDir::WriteFile(dir / "gif.gif", "GIF89a\x01\x00\x01\x00");
    TempDir::WriteFile(dir / "three.jpg", "\xFF\xD8\xFF");
    TempDir::WriteFile(dir / "empty.jpg", "");
    // The bytes start like a JPEG with an application segment, but the segment's length reads
    // 0x7F7F = 32639, far more than the 200 bytes that follow.
    TempDir::WriteFile(dir / "garbage.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + std::string(200, '\x7F'));
    // Only the declared size is changed here and below. The picture data stays that of the 16 x 16
    // file, so the refusal comes from the header's numbers.
    TempDir::WriteFile(dir / "huge.jpg", jpegtest::WithDeclaredSize(ok, 65500, 65500));
    TempDir::WriteFile(dir / "wide.jpg", jpegtest::WithDeclaredSize(ok, 30001, 1));
    // This one is refused for its area: 10001 * 10000 = 100010000 pixels, with both sides far
    // below the 30001 of wide.jpg.
    TempDir::WriteFile(dir / "many.jpg", jpegtest::WithDeclaredSize(ok, 10001, 10000));
    // On Linux a folder can be opened for reading with fopen and only the read fails, so it needs
    // a case of its own. It must be reported as a failure to open, like a missing file.
    std::filesystem::create_directory(dir / "folder.jpg");

    struct Case
    {
        std::string file;
        // A file that starts like a JPEG but can't be decoded gives ERR_IMG_DECODE, as does an
        // empty one. Another file type or too large a declared size gives ERR_IMG_FORMAT.
        int code;
    } cases[] = {
        {"cmyk.jpg", ERR_IMG_DECODE},
        {"header-cut.jpg", ERR_IMG_DECODE},
        {"garbage.jpg", ERR_IMG_DECODE},
        {"three.jpg", ERR_IMG_DECODE},
        {"empty.jpg", ERR_IMG_DECODE},
        {"gif.gif", ERR_IMG_FORMAT},
        {"huge.jpg", ERR_IMG_FORMAT},
        {"wide.jpg", ERR_IMG_FORMAT},
        {"many.jpg", ERR_IMG_FORMAT},
        {"missing.jpg", ERR_IMG_OPEN},
        {"folder.jpg", ERR_IMG_OPEN},
    };
    for (const Case& c : cases)
    {
        CImg image;
        image.Init(4, 4);   // a failed load leaves the image empty
        EXPECT_EQ(LoadCode(image, (dir / c.file).c_str()), c.code) << c.file;
        EXPECT_TRUE(image.IsEmpty()) << c.file;
        EXPECT_EQ(image.m_nWidth + image.m_nHeight + image.m_nPixelCount + image.m_nByteSize, 0) << c.file;
    }
    CImg image;
    // A null path and an empty one are argument errors, not failures to open.
    EXPECT_EQ(LoadCode(image, nullptr), ERR_INVALID_ARG);
    EXPECT_EQ(LoadCode(image, ""), ERR_INVALID_ARG);
}

TEST(ImgJpeg, CutEntropyDataAndTheLargestSideStillLoad)
{
    TempDir dir;
    jpegtest::Raster big = jpegtest::Solid(64, 64, 3, {200, 100, 50});
    jpegtest::Write(dir / "big.jpg", big);
    const std::string whole = TempDir::ReadFile(dir / "big.jpg");
    // The library ends a stream that stops early itself, with a warning only.
    TempDir::WriteFile(dir / "cut.jpg", whole.substr(0, whole.size() - 40));
    // A side of exactly MAX_SIDE is still allowed. The data was encoded for 64 x 64 pixels, and
    // the load has to succeed although it doesn't match the declared shape.
    TempDir::WriteFile(dir / "side.jpg", jpegtest::WithDeclaredSize(whole, CImg::MAX_SIDE, 1));
    struct Case
    {
        const char* file;
        int width;
        int height;
    } cases[] = {{"cut.jpg", 64, 64}, {"side.jpg", CImg::MAX_SIDE, 1}};
    for (const Case& c : cases)
    {
        CImg image;
        EXPECT_EQ(LoadCode(image, (dir / c.file).c_str()), 0) << c.file;
        EXPECT_EQ(image.m_nWidth, c.width) << c.file;
        EXPECT_EQ(image.m_nHeight, c.height) << c.file;
    }
}

TEST(ImgJpeg, ProgressivePicturesUpToTheScanLimitLoad)
{
    TempDir dir;
    // A solid colour lies in the DC scans, which come first.
    const jpegtest::Raster solid = jpegtest::Solid(16, 16, 3, {200, 100, 50});
    // The last argument sets the number of scans. MAX_SCANS itself must load and one more must
    // not, which pins the limit from both sides.
    jpegtest::Write(dir / "most.jpg", solid, 100, CImg::MAX_SCANS);
    jpegtest::Write(dir / "one-more.jpg", solid, 100, CImg::MAX_SCANS + 1);
    CImg image;
    EXPECT_EQ(LoadCode(image, (dir / "most.jpg").c_str()), 0);
    EXPECT_EQ(image.m_nWidth, 16);
    EXPECT_TRUE(Near(image.GetPixel(3, 7), 200, 100, 50));
    // The same object still holds the first picture at this point, so the check for emptiness
    // below also shows that a failed load drops the old pixels.
    EXPECT_EQ(LoadCode(image, (dir / "one-more.jpg").c_str()), ERR_IMG_DECODE);
    EXPECT_TRUE(image.IsEmpty());
}

TEST(ImgJpeg, ReadJpegSizeReadsTheHeaderAlone)
{
    TempDir dir;
    jpegtest::Write(dir / "ok.jpg", Quarters());
    // The sides differ, so a swap of width and height would be noticed.
    jpegtest::Write(dir / "cmyk.jpg", jpegtest::Solid(8, 24, 4, {10, 20, 30, 40}));
    const std::string ok = TempDir::ReadFile(dir / "ok.jpg");
    TempDir::WriteFile(dir / "huge.jpg", jpegtest::WithDeclaredSize(ok, 65500, 65500));
    TempDir::WriteFile(dir / "header-cut.jpg", ok.substr(0, 60));
    TempDir::WriteFile(dir / "gif.gif", "GIF89a\x01\x00\x01\x00");
    struct Case
    {
        const char* file;
        int code;
        int width;
        int height;
    } cases[] = {
        {"ok.jpg", 0, 16, 16},
        // Sizes no decoder would take, and a colour space it refuses: the
        // header alone is read.
        {"huge.jpg", 0, 65500, 65500},
        {"cmyk.jpg", 0, 8, 24},
        {"header-cut.jpg", ERR_IMG_DECODE, -1, -1},
        {"gif.gif", ERR_IMG_FORMAT, -1, -1},
        {"missing.jpg", ERR_IMG_OPEN, -1, -1},
    };
    for (const Case& c : cases)
    {
        // Starting from -1 shows that a refused file leaves both output arguments untouched.
        int width = -1;
        int height = -1;
        EXPECT_EQ(CodeOf([&] { CImg::ReadJpegSize((dir / c.file).c_str(), width, height); }), c.code) << c.file;
        EXPECT_EQ(width, c.width) << c.file;
        EXPECT_EQ(height, c.height) << c.file;
    }
    int width = 0;
    int height = 0;
    EXPECT_EQ(CodeOf([&] { CImg::ReadJpegSize("", width, height); }), ERR_INVALID_ARG);
}

TEST(ImgJpeg, WriteFailuresAreReported)
{
    TempDir dir;
    CImg image;
    image.Init(8, 8);
    // A path that can't be created, an empty path and code 0 give false without an exception.
    // Failures after the file has been opened are thrown instead, as the next check shows.
    EXPECT_FALSE(image.Save((dir / "no/such/dir.jpg").c_str(), CImg::SAVE_JPEG));
    EXPECT_FALSE(image.Save("", CImg::SAVE_JPEG));
    EXPECT_FALSE(image.Save((dir / "x.jpg").c_str(), 0));
    // A full disk shows at the latest when the file is closed.
    EXPECT_EQ(CodeOf([&] { image.Save("/dev/full", CImg::SAVE_JPEG); }), ERR_IMG_WRITE);
    // The file handle must be given up even when Save throws, and the picture must survive the
    // failed write.
    EXPECT_EQ(image.m_pFile, nullptr);
    EXPECT_EQ(image.m_nPixelCount, 64);

    // An image that was never given a size makes the JPEG writer throw rather than return false.
    CImg empty;
    EXPECT_EQ(CodeOf([&] { empty.Save((dir / "empty.jpg").c_str(), CImg::SAVE_JPEG); }), ERR_IMG_WRITE);
}

namespace
{
// A large picture through the upload's steps: its pixels as decoded, where
// they lay, and the stored picture's pixels and bytes.
struct UploadRun
{
    // These are copies, because Resize replaces the picture while the test still needs the decoded
    // pixels for comparison.
    std::vector<uint32_t> decoded;
    hugepages::Mapping mapping;
    std::vector<uint32_t> resized;
    std::string stored;
};

// Loads large.jpg, which the caller must have written to the folder beforehand, and stores the
// result under the given name. Different names keep the two runs from overwriting each other's
// file.
UploadRun RunUpload(const TempDir& dir, const std::string& name)
{
    UploadRun run;
    CImg image;
    image.Load((dir / "large.jpg").c_str());
    run.decoded.assign(image.m_pPixels, image.m_pPixels + image.m_nPixelCount);
    // The mapping has to be looked up before Resize, while the pointer still refers to the decoded
    // pixels.
    run.mapping = hugepages::MappingOf(image.m_pPixels);
    image.Resize(800, 600, CImg::RESIZE_BICUBIC);
    run.resized.assign(image.m_pPixels, image.m_pPixels + image.m_nPixelCount);
    image.SetQuality(90);
    image.Save((dir / name).c_str(), CImg::SAVE_JPEG);
    run.stored = TempDir::ReadFile(dir / name);
    return run;
}
}   // namespace

TEST(ImgJpeg, LargePicturesLieInHugePagesAndRefusalChangesNoPixel)
{
    TempDir dir;
    // Noise over gradients, so that every block carries detail.
    jpegtest::Raster raster = jpegtest::Solid(2048, 1152, 3, {0, 0, 0});
    // A fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(5);
    for (int y = 0; y < raster.height; y++)
        for (int x = 0; x < raster.width; x++)
        {
            unsigned char* p = raster.At(x, y);
            // Noise is 0 to 23 and each gradient reaches at most 199, so the sum stays at or below
            // 222 and never wraps in a byte.
            const int noise = static_cast<int>(random() % 24);
            p[0] = static_cast<unsigned char>(x * 200 / raster.width + noise);
            p[1] = static_cast<unsigned char>(y * 200 / raster.height + noise);
            p[2] = static_cast<unsigned char>((x + y) % 200 + noise);
        }
    // Decoded, the picture takes 2048 * 1152 * 4 = 9437184 bytes, which is four and a half pages
    // of 2 MiB, large enough for huge pages to matter.
    jpegtest::Write(dir / "large.jpg", raster, 90);

    const UploadRun offered = RunUpload(dir, "offered.jpg");
    EXPECT_TRUE(offered.mapping.advised);
    // The advice must be given on every system, but whether the memory is eligible depends on the
    // system's settings, so that is checked only where huge pages are offered.
    if (hugepages::SystemOffers())
    {
        EXPECT_EQ(offered.mapping.eligible, 1);
    }
    // The library's own decoding of the file, bottom row first.
    const jpegtest::Raster reference = jpegtest::Read(TempDir::ReadFile(dir / "large.jpg"));
    ASSERT_EQ(offered.decoded.size(), static_cast<size_t>(reference.width) * reference.height);
    // Differences are counted and checked once, since a check per pixel could print over two
    // million failures.
    size_t differing = 0;
    for (int y = 0; y < reference.height; y++)
        for (int x = 0; x < reference.width; x++)
        {
            const unsigned char* p = &reference.bytes[(static_cast<size_t>(y) * reference.width + x) * 3];
            // Row 0 of the reference is the top and is compared with decoded row 1151, the last
            // one in memory.
            differing += offered.decoded[static_cast<size_t>(reference.height - 1 - y) * reference.width + x] !=
                         Rgba(p[0], p[1], p[2], 255);
        }
    EXPECT_EQ(differing, 0u);

    hugepages::Refused refused;
    // Without a working refusal the second run would merely repeat the first and prove nothing, so
    // the test stops here.
    ASSERT_TRUE(refused.Set());
    const UploadRun withoutHugePages = RunUpload(dir, "refused.jpg");
    EXPECT_NE(withoutHugePages.mapping.eligible, 1);
    // The comparisons sit inside EXPECT_TRUE so that a failure doesn't print whole pixel arrays.
    EXPECT_TRUE(withoutHugePages.decoded == offered.decoded);
    EXPECT_TRUE(withoutHugePages.resized == offered.resized);
    EXPECT_TRUE(withoutHugePages.stored == offered.stored);
}

TEST(ImgResample, HandComputedResults)
{
    struct Case
    {
        const char* name;
        int srcW, srcH;
        std::vector<int> red;   // memory rows, red channel; other channels 0, alpha 255
        // The kind is 0 for bicubic, 1 for box and 2 for gaussian; only the gaussian formula uses
        // sigma.
        int w, h, kind;
        float sigma;
        // Box takes the mean of a 2 x 2 block, cut to an integer: (10 + 30 + 20 + 41) / 4 = 25.25
        // gives 25. Going from 6 columns to 2, the blocks start at columns 0 and 3, so (0 + 4) / 2
        // = 2 and (12 + 16) / 2 = 14, and columns 2 and 5 are never read. An empty list checks
        // only sizes and alpha.
        std::vector<int> expectedRed;
        int expectedAlpha;
    } cases[] = {
        // Each output pixel is the (1,4,1)/6 x (1,4,1)/6 mean of its clamped
        // neighbourhood: the centre is 60 * 16/36 + 36 / 36 = 27.67, the
        // corner 36 * 25/36 + 60 / 36 = 26.67, its neighbour 36 * 5/36 + 60 * 4/36.
        {"bicubic same size", 3, 3, {36, 0, 0, 0, 60, 0, 0, 0, 0}, 3, 3, 0, 1.0f,
         {26, 11, 1, 11, 27, 6, 1, 6, 1}, 254},
        {"box to one pixel", 2, 2, {10, 30, 20, 41}, 1, 1, 1, 1.0f, {25}, 255},
        {"box of a one-pixel source", 1, 1, {77}, 3, 2, 1, 1.0f, {77, 77, 77, 77, 77, 77}, 255},
        {"box halves by pairs", 4, 2, {0, 4, 8, 12, 100, 104, 108, 112}, 2, 1, 1, 1.0f, {52, 60}, 255},
        {"box skips beyond half", 6, 1, {0, 4, 8, 12, 16, 20}, 2, 1, 1, 1.0f, {2, 14}, 255},
        {"gaussian without sigma is nearest", 4, 1, {1, 2, 3, 4}, 2, 1, 2, 0.0f, {1, 3}, 255},
        {"gaussian of uniform 255", 3, 3, {255, 255, 255, 255, 255, 255, 255, 255, 255}, 2, 2, 2, 1.0f,
         {254, 254, 254, 254}, 254},
        {"bicubic of uniform 255 upwards", 2, 2, {255, 255, 255, 255}, 4, 4, 0, 1.0f, {}, 255},
    };
    for (const Case& c : cases)
    {
        CImg image;
        image.Init(c.srcW, c.srcH);
        for (int i = 0; i < c.srcW * c.srcH; i++)
            image.SetPixel(i % c.srcW, i / c.srcW, Rgba(c.red[i], 0, 0, 255));
        // Sigma is read during Resize, so it has to be set first.
        image.m_fSigma = c.sigma;
        image.Resize(c.w, c.h, c.kind);
        ASSERT_EQ(image.m_nWidth, c.w) << c.name;
        ASSERT_EQ(image.m_nHeight, c.h) << c.name;
        ASSERT_EQ(image.m_nPixelCount, c.w * c.h) << c.name;
        ASSERT_EQ(image.m_nByteSize, 4 * c.w * c.h) << c.name;
        for (size_t i = 0; i < c.expectedRed.size(); i++)
        {
            uint32_t p = image.GetPixel(static_cast<int>(i) % c.w, static_cast<int>(i) / c.w);
            EXPECT_EQ(Channel(p, 0), c.expectedRed[i]) << c.name << " pixel " << i;
            EXPECT_EQ(Channel(p, 1), 0) << c.name << " pixel " << i;
        }
        uint32_t first = image.GetPixel(0, 0);
        // Rounding of the float weights can leave their sum just under 1, and cutting to an
        // integer then turns 255 into 254; hence the tolerance of one.
        EXPECT_NEAR(Channel(first, 3), c.expectedAlpha, 1) << c.name;
    }
}

TEST(ImgResample, UniformBicubicStaysWithinOneOfItsValue)
{
    CImg image;
    image.Init(5, 7);
    // The values sit at the edges: 255 could wrap to 0 if the weights added up to too much, and 1
    // may drop to 0 by cutting.
    image.Fill(Rgba(255, 128, 1, 255));
    image.Resize(9, 3, CImg::RESIZE_BICUBIC);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 9; x++)
        {
            uint32_t p = image.GetPixel(x, y);
            EXPECT_GE(Channel(p, 0), 254);
            EXPECT_GE(Channel(p, 1), 127);
            EXPECT_LE(Channel(p, 2), 1);
        }
}

TEST(ImgResample, RefusedSizesAndKindsChangeNothing)
{
    struct Case
    {
        const char* name;
        int w, h, kind;
        // An unknown kind is an argument error, while a bad width or height is a size error. 20000
        // * 20000 is 400 million pixels, refused for the area.
        int code;
    } cases[] = {
        {"unknown kind", 4, 4, 3, ERR_INVALID_ARG},
        {"negative kind", 4, 4, -1, ERR_INVALID_ARG},
        {"zero width", 0, 4, 0, ERR_IMG_SIZE},
        {"negative height", 4, -2, 1, ERR_IMG_SIZE},
        {"side above the limit", CImg::MAX_SIDE + 1, 1, 0, ERR_IMG_SIZE},
        {"too many pixels", 20000, 20000, 0, ERR_IMG_SIZE},
    };
    for (const Case& c : cases)
    {
        CImg image;
        image.Init(2, 2);
        // The four channel values differ, so any change to the old pixels would be visible.
        image.Fill(Rgba(1, 2, 3, 4));
        EXPECT_EQ(CodeOf([&] { image.Resize(c.w, c.h, c.kind); }), c.code) << c.name;
        EXPECT_EQ(image.m_nWidth, 2) << c.name;
        EXPECT_EQ(image.GetPixel(1, 1), Rgba(1, 2, 3, 4)) << c.name;
    }
    CImg empty;
    // Resizing an empty image is no error; it does nothing, even though the target size is valid.
    empty.Resize(4, 4, CImg::RESIZE_BICUBIC);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(ImgObject, SizesQualityAndFlips)
{
    struct InitCase
    {
        // Code 0 stands for success, so 3 x 2 is the one size here that Init must accept.
        int w, h, code;
    } inits[] = {{0, 10, ERR_IMG_SIZE}, {10, 0, ERR_IMG_SIZE}, {-3, 2, ERR_IMG_SIZE}, {3, 2, 0}};
    for (const InitCase& c : inits)
    {
        CImg image;
        EXPECT_EQ(CodeOf([&] { image.Init(c.w, c.h); }), c.code) << c.w << "x" << c.h;
    }

    struct QualityCase
    {
        // Too high a quality is cut to 100, but a negative one becomes 50 rather than 0. Zero
        // itself is kept.
        int in, stored;
    } qualities[] = {{-5, 50}, {150, 100}, {0, 0}, {90, 90}, {100, 100}};
    for (const QualityCase& c : qualities)
    {
        CImg image;
        image.SetQuality(c.in);
        EXPECT_EQ(image.m_nQuality, c.stored) << c.in;
    }

    CImg image;
    image.Init(3, 3);
    EXPECT_EQ(image.m_nQuality, 75);
    // Each pixel holds its own index, 3 * y + x, so the memory rows are 0 1 2, 3 4 5 and 6 7 8.
    for (int i = 0; i < 9; i++)
        image.SetPixel(i % 3, i / 3, static_cast<uint32_t>(i));
    image.SetPixel(3, 0, 99);   // outside: nothing
    image.SetPixel(-1, 0, 99);
    image.FlipVertical();
    // After the vertical flip the rows read 6 7 8, 3 4 5, 0 1 2. The horizontal flip is applied on
    // top of that and gives 8 7 6, 5 4 3, 2 1 0.
    EXPECT_EQ(image.GetPixel(0, 0), 6u);
    EXPECT_EQ(image.GetPixel(2, 1), 5u);
    image.FlipHorizontal();
    EXPECT_EQ(image.GetPixel(0, 0), 8u);
    EXPECT_EQ(image.GetPixel(1, 2), 1u);
}

namespace
{
// The resampling formulas written out plainly, one output pixel at a time
// (columns outer, rows inner, every weight computed where it is used), to
// hold the image class's faster loops to the same bytes.
uint32_t ReferencePixel(const CImg& src, int i, int j, int w, int h, int kind, float sigma)
{
    const int srcW = src.m_nWidth, srcH = src.m_nHeight;
    // The source position is split into a whole pixel and a fraction. From 400 columns to 128,
    // output column 5 lies at 2000 / 128 = 15.625, so sx is 15 and dx is 0.625.
    const float x = static_cast<float>(i * srcW) / static_cast<float>(w);
    const float y = static_cast<float>(j * srcH) / static_cast<float>(h);
    const int sx = (i * srcW) / w, sy = (j * srcH) / h;
    const float dx = x - static_cast<float>(sx), dy = y - static_cast<float>(sy);
    // Positions outside the picture take the nearest edge pixel, so the kernels can reach over the
    // border without reading beyond the buffer.
    auto at = [&](int cx, int cy) {
        cx = cx < 0 ? 0 : cx >= srcW ? srcW - 1 : cx;
        cy = cy < 0 ? 0 : cy >= srcH ? srcH - 1 : cy;
        return src.m_pPixels[static_cast<size_t>(cy) * srcW + cx];
    };
    float sum[4] = {0, 0, 0, 0};
    auto add = [&](uint32_t p, float weight) {
        for (int c = 0; c < 4; c++)
            sum[c] += static_cast<float>((p >> (8 * c)) & 0xFF) * weight;
    };
    if (kind == 0)
    {
        // P is the cube of the positive part, and K divided by 6 is the cubic B-spline. K(0) = 8 -
        // 4 = 4 and K(1) = 27 - 32 + 6 = 1, which gives weights of 4/6 and 1/6 when dx is 0; K(2)
        // is 0.
        auto P = [](float u) { return u > 0.0f ? u * u * u : 0.0f; };
        auto K = [&](float t) { return P(t + 2.0f) - 4.0f * P(t + 1.0f) + 6.0f * P(t) - 4.0f * P(t - 1.0f); };
        // Float sums depend on the order of the additions, so this order must stay the same as in
        // the image class or the last bit, and with it a byte, may differ.
        for (int m = -1; m <= 2; m++)
            for (int n = -1; n <= 2; n++)
                add(at(sx + m, sy + n), (K(static_cast<float>(m) - dx) / 6.0f) * (K(static_cast<float>(n) - dy) / 6.0f));
    }
    else if (kind == 1)
    {
        uint32_t out = 0;
        for (int c = 0; c < 32; c += 8)
        {
            // The sum of four bytes is at most 1020 and exact in a float, so only the final cut to
            // an integer loses anything.
            float total = static_cast<float>((at(sx, sy) >> c) & 0xFF) + static_cast<float>((at(sx, sy + 1) >> c) & 0xFF) +
                          static_cast<float>((at(sx + 1, sy) >> c) & 0xFF) +
                          static_cast<float>((at(sx + 1, sy + 1) >> c) & 0xFF);
            out |= static_cast<uint32_t>(static_cast<int>(total * 0.25f)) << c;
        }
        return out;
    }
    else
    {
        // Samples are one pixel apart and reach four sigma to each side: with sigma 1 that is 9
        // per axis, 81 in all. The extra 0.01 keeps the last sample when rounding pushes it
        // slightly past the end. Sigma must be above 0 here, since the weight divides by its
        // square.
        const float r = 4.0f * sigma;
        for (float tx = x - r; tx <= x + r + 0.01f; tx += 1.0f)
            for (float ty = y - r; ty <= y + r + 0.01f; ty += 1.0f)
            {
                float e = std::exp(-((y - ty) * (y - ty) + (x - tx) * (x - tx)) / (2.0f * sigma * sigma));
                // The weight is divided in double and narrowed to float only at the end. Dividing
                // in float could change the last bit and so the resulting byte.
                add(at(static_cast<int>(tx), static_cast<int>(ty)),
                    static_cast<float>(static_cast<double>(e) / (6.283185307179586 * static_cast<double>(sigma * sigma))));
            }
    }
    uint32_t out = 0;
    // Values are cut, not rounded, and only the low eight bits are kept: a sum of 256 would become
    // 0 rather than 255.
    for (int c = 0; c < 4; c++)
        out |= static_cast<uint32_t>(static_cast<uint8_t>(static_cast<int>(sum[c]))) << (8 * c);
    return out;
}
}   // namespace

TEST(ImgResample, SameBytesAsThePlainFormulas)
{
    struct Case
    {
        // The sizes cover shrinking, growing, an unchanged size and a single source pixel, where
        // every neighbour is clamped.
        int srcW, srcH, w, h, kind;
        float sigma;
    } cases[] = {
        {37, 23, 80, 60, 0, 1.0f}, {400, 300, 128, 96, 0, 1.0f}, {13, 17, 13, 17, 0, 1.0f}, {1, 1, 5, 3, 0, 1.0f},
        {50, 40, 7, 9, 1, 1.0f},   {9, 5, 30, 20, 1, 1.0f},      {31, 19, 11, 8, 2, 1.0f}, {12, 10, 6, 5, 2, 0.6f},
    };
    std::mt19937 random(99);
    for (const Case& c : cases)
    {
        CImg source;
        source.Init(c.srcW, c.srcH);
        // Whole random words are stored, so alpha varies as well and is compared like the colours.
        for (int i = 0; i < source.m_nPixelCount; i++)
            source.m_pPixels[i] = static_cast<uint32_t>(random());
        CImg image;
        image.Init(c.srcW, c.srcH);
        // Resize works in place, so the reference needs its own untouched copy of the source.
        std::copy(source.m_pPixels, source.m_pPixels + source.m_nPixelCount, image.m_pPixels);
        image.m_fSigma = c.sigma;
        image.Resize(c.w, c.h, c.kind);
        int differing = 0;
        for (int j = 0; j < c.h; j++)
            for (int i = 0; i < c.w; i++)
                differing += image.GetPixel(i, j) != ReferencePixel(source, i, j, c.w, c.h, c.kind, c.sigma);
        EXPECT_EQ(differing, 0) << c.srcW << "x" << c.srcH << " to " << c.w << "x" << c.h << " kind " << c.kind;
    }
}
