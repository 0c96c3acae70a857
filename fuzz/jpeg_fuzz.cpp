// Fuzzes the JPEG reader as the gallery's upload uses it: the bytes as a file,
// CImg::Load, then a resize and a JPEG save of the result, which must load
// back at its size. Any file loads or is refused with a documented code,
// leaving the image empty; a loaded picture has consistent sizes and alpha 255
// everywhere. Pictures above a small pixel count but within the reader's
// limits are left out, as they only cost time here (the limits themselves are
// still fuzzed: a picture beyond them is refused before it is decoded).
#include "CImg.h"
#include "ErrorCodes.h"
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <string>

using fuzzsupport::Check;

namespace
{
const long long FUZZ_MAX_PIXELS = 1 << 18;

std::string g_Folder;

struct Size
{
    long long width = -1;
    long long height = -1;
};

// The picture's declared size, as the gallery reads it before decoding; -1
// for both when the header does not read.
Size DeclaredSize(const std::string& path)
{
    Size declared;
    try
    {
        int width = 0;
        int height = 0;
        CImg::ReadJpegSize(path.c_str(), width, height);
        declared.width = width;
        declared.height = height;
    }
    catch (CERRTYPE code)
    {
        Check(code == ERR_IMG_DECODE || code == ERR_IMG_FORMAT);
    }
    return declared;
}

// Decoded at full cost: beyond our small count, yet within the reader's limits.
bool TooCostly(const Size& size)
{
    const long long pixels = size.width * size.height;
    return pixels > FUZZ_MAX_PIXELS && pixels <= CImg::MAX_PIXELS && size.width <= CImg::MAX_SIDE &&
           size.height <= CImg::MAX_SIDE;
}

void CheckPicture(const CImg& image)
{
    Check(image.m_nWidth > 0 && image.m_nHeight > 0);
    Check(image.m_nWidth <= CImg::MAX_SIDE && image.m_nHeight <= CImg::MAX_SIDE);
    Check(image.m_nPixelCount == image.m_nWidth * image.m_nHeight);
    Check(image.m_nByteSize == 4 * image.m_nPixelCount);
    for (int i = 0; i < image.m_nPixelCount; i++)
        Check((image.m_pPixels[i] >> 24) == 0xFF);
}

// The gallery's next steps, at a size that keeps them cheap.
void ResizeAndSave(CImg& image)
{
    const int width = 1 + image.m_nWidth % 17;
    const int height = 1 + image.m_nHeight % 13;
    image.Resize(width, height, (image.m_nWidth + image.m_nHeight) % 3);
    Check(image.m_nWidth == width && image.m_nHeight == height);
    image.SetQuality(90);
    const std::string path = g_Folder + "/resized.jpg";
    Check(image.Save(path.c_str(), CImg::SAVE_JPEG));
    CImg again;
    again.Load(path.c_str());
    Check(again.m_nWidth == width && again.m_nHeight == height);
}
}   // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_Folder = fuzzsupport::MakeTempFolder("jpeg");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = g_Folder + "/upload.jpg";
    fuzzsupport::WriteFile(path, data, size);
    if (TooCostly(DeclaredSize(path)))
        return 0;
    CImg image;
    try
    {
        image.Load(path.c_str());
    }
    catch (CERRTYPE code)
    {
        Check(code == ERR_IMG_DECODE || code == ERR_IMG_FORMAT);
        Check(image.IsEmpty() && image.m_nWidth == 0 && image.m_nHeight == 0);
        return 0;
    }
    CheckPicture(image);
    ResizeAndSave(image);
    return 0;
}
