// The image object: its pixel array, sizes, filling, flips, quality and the
// resize dispatcher. Rules: (1) sizes are checked against the limits before
// any allocation; (2) a failed allocation throws ERR_OUT_OF_MEMORY and leaves
// the image as it was; (3) every pixel array comes from AllocatePixels.
#include "CImg.h"

#include "LargeBlock.h"

#include <algorithm>

// Holds one pixel array together with the sizes derived from it, and replaces them as a unit.
// Create and Resize check the size, allocate the new array and only then call Adopt, which frees
// the old one, so a refused size or failed allocation leaves the image unchanged. Both arrays
// exist for a while during that exchange. The pixel methods do nothing on an empty image.
CImg::~CImg()
{
    FreePixels(m_pPixels, static_cast<size_t>(m_nPixelCount));
}

uint32_t* CImg::AllocatePixels(size_t count)
{
    return static_cast<uint32_t*>(LargeBlock::Allocate(count * sizeof(uint32_t)));
}

// The byte size is rebuilt from count, so count must be the one the array was allocated with.
void CImg::FreePixels(uint32_t* pixels, size_t count)
{
    LargeBlock::Free(pixels, count * sizeof(uint32_t));
}

// 10000 x 10000 is exactly MAX_PIXELS and passes; 30000 x 3334 has 100020000 pixels and is refused
// although both sides are allowed.
void CImg::CheckSize(int w, int h)
{
    if (w <= 0 || h <= 0 || w > MAX_SIDE || h > MAX_SIDE || static_cast<long long>(w) * h > MAX_PIXELS)
        throw ERR_IMG_SIZE;
}

uint32_t* CImg::NewPixels(int count)
{
    uint32_t* pixels = AllocatePixels(static_cast<size_t>(count));
    if (!pixels)
        throw ERR_OUT_OF_MEMORY;
    return pixels;
}

// Frees before zeroing, because the free needs the old pixel count. Sigma and quality keep their
// values.
void CImg::Clear()
{
    FreePixels(m_pPixels, static_cast<size_t>(m_nPixelCount));
    m_pPixels = nullptr;
    m_nWidth = m_nHeight = m_nPixelCount = m_nByteSize = 0;
}

// Takes ownership of pixels, which must not be the current array, as that is freed first. The
// sizes must have passed the limits: 100000000 pixels make 400000000 bytes, which still fits an
// int.
void CImg::Adopt(uint32_t* pixels, int w, int h)
{
    FreePixels(m_pPixels, static_cast<size_t>(m_nPixelCount));
    m_pPixels = pixels;
    m_nWidth = w;
    m_nHeight = h;
    m_nPixelCount = w * h;
    m_nByteSize = m_nPixelCount * 4;
}

uint32_t* CImg::Create(int w, int h)
{
    CheckSize(w, h);
    Adopt(NewPixels(w * h), w, h);
    return m_pPixels;
}

CImg& CImg::Init(int w, int h)
{
    // Create comes first, so if it throws, sigma, quality and pixels are untouched.
    Create(w, h);
    m_fSigma = 1.0f;
    m_nQuality = 75;
    Fill(0);
    return *this;
}

void CImg::Fill(uint32_t value)
{
    if (m_pPixels)
        std::fill(m_pPixels, m_pPixels + m_nPixelCount, value);
}

void CImg::SetPixel(int x, int y, uint32_t value)
{
    // Both coordinates are checked, since an x past the width would otherwise land in a
    // neighbouring row.
    if (m_pPixels && x >= 0 && x < m_nWidth && y >= 0 && y < m_nHeight)
        m_pPixels[static_cast<size_t>(y) * m_nWidth + x] = value;
}

uint32_t CImg::GetPixel(int x, int y) const
{
    if (m_pPixels && x >= 0 && x < m_nWidth && y >= 0 && y < m_nHeight)
        return m_pPixels[static_cast<size_t>(y) * m_nWidth + x];
    return 0;
}

void CImg::FlipVertical()
{
    if (!m_pPixels)
        return;
    // Swaps rows from both ends inwards. With 5 rows, 0 and 4 then 1 and 3 change places, and row
    // 2 stays.
    for (int r = 0; r < m_nHeight / 2; r++)
        std::swap_ranges(m_pPixels + static_cast<size_t>(r) * m_nWidth,
                         m_pPixels + static_cast<size_t>(r + 1) * m_nWidth,
                         m_pPixels + static_cast<size_t>(m_nHeight - 1 - r) * m_nWidth);
}

void CImg::FlipHorizontal()
{
    if (!m_pPixels)
        return;
    for (int r = 0; r < m_nHeight; r++)
        std::reverse(m_pPixels + static_cast<size_t>(r) * m_nWidth, m_pPixels + static_cast<size_t>(r + 1) * m_nWidth);
}

void CImg::SetQuality(int q)
{
    // 0 is kept as a valid quality; only values below it become 50.
    m_nQuality = q < 0 ? 50 : q > 100 ? 100 : q;
}

void CImg::Resize(int w, int h, int kind)
{
    if (!m_pPixels)
        return;
    if (kind != RESIZE_BICUBIC && kind != RESIZE_BOX && kind != RESIZE_GAUSSIAN)
        throw ERR_INVALID_ARG;
    CheckSize(w, h);
    uint32_t* dest = NewPixels(w * h);
    if (kind == RESIZE_BICUBIC)
        ResampleBicubic(dest, w, h);
    else if (kind == RESIZE_BOX)
        ResampleBox(dest, w, h);
    else
        ResampleGaussian(dest, w, h, m_fSigma);
    // The resamplers read the current pixels and sizes, so the exchange has to wait until dest is
    // filled.
    Adopt(dest, w, h);
}
