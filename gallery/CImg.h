// An RGBA raster image: 32-bit pixels of the bytes R, G, B, A in memory order,
// rows without gaps, memory row 0 the picture's bottom row. Reads JPEG,
// resamples (cubic B-spline, 2 x 2 box, Gaussian) and saves JPEG and other
// picture files. Failures are thrown as CERRTYPE codes; a library error never
// ends the process, and no image larger than the size limits is ever allocated.
#pragma once

#include "ErrorCodes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

class CImg
{
public:
    // Resampling kinds of Resize.
    static constexpr int RESIZE_BICUBIC = 0;
    static constexpr int RESIZE_BOX = 1;
    static constexpr int RESIZE_GAUSSIAN = 2;

    // Save codes (a negative code writes the top row first; JPEG and TIFF
    // always do).
    static constexpr int SAVE_BMP = 1;
    static constexpr int SAVE_EPS = 2;
    static constexpr int SAVE_EPS_GREY = 3;
    static constexpr int SAVE_JPEG = 4;
    static constexpr int SAVE_PPM = 5;
    static constexpr int SAVE_RAW = 6;
    static constexpr int SAVE_RAW_GREY = 7;
    static constexpr int SAVE_SGI = 8;
    static constexpr int SAVE_TGA = 9;
    static constexpr int SAVE_TGA_ALPHA = 10;
    static constexpr int SAVE_TGA_RLE = 12;
    static constexpr int SAVE_TGA_RLE_ALPHA = 13;
    static constexpr int SAVE_TIFF = 14;

    // Largest picture: a side above MAX_SIDE or more than MAX_PIXELS pixels is
    // refused before anything is allocated (ERR_IMG_FORMAT for a file,
    // ERR_IMG_SIZE for a requested size).
    static constexpr int MAX_SIDE = 30000;
    static constexpr long long MAX_PIXELS = 100000000;
    // Most scans a progressive JPEG may have: each scan is a pass over the
    // whole picture, so a small file of many empty scans would cost seconds
    // of work (ERR_IMG_DECODE). Real files have a few dozen at most.
    static constexpr int MAX_SCANS = 200;

    float m_fSigma = 1.0f;     // Gaussian resampler's deviation, source pixels
    int m_nByteSize = 0;       // width x height x 4
    int m_nHeight = 0;
    int m_nQuality = 75;       // JPEG quality, 0 to 100
    int m_nPixelCount = 0;     // width x height
    int m_nWidth = 0;
    uint32_t* m_pPixels = nullptr;   // owned, from AllocatePixels; null when empty
    FILE* m_pFile = nullptr;         // only inside Load and Save

    CImg() = default;
    ~CImg();

    // The allocator of every pixel array: large arrays are mapped on huge
    // pages where the system offers them, so a decode pays few page faults.
    // Null when memory runs out; free with the count it was given.
    static uint32_t* AllocatePixels(size_t count);
    static void FreePixels(uint32_t* pixels, size_t count);
    CImg(const CImg&) = delete;
    CImg& operator=(const CImg&) = delete;

    // New pixel array of w x h with undefined contents; sigma and quality
    // unchanged. Throws ERR_IMG_SIZE for a side of 0 or less or above the
    // limits, ERR_OUT_OF_MEMORY when the array cannot be had.
    uint32_t* Create(int w, int h);
    // As Create, then sigma 1.0, quality 75 and every pixel 0.
    CImg& Init(int w, int h);
    void Fill(uint32_t value);
    // Column x of memory row y; outside the image nothing happens.
    void SetPixel(int x, int y, uint32_t value);
    uint32_t GetPixel(int x, int y) const;   // 0 outside the image
    void FlipVertical();
    void FlipHorizontal();
    bool IsEmpty() const { return m_pPixels == nullptr; }

    // Reads a JPEG file. Throws ERR_INVALID_ARG (no path), ERR_IMG_OPEN,
    // ERR_IMG_DECODE (the library refused the data, or the file is shorter
    // than 4 bytes), ERR_IMG_FORMAT (not a JPEG, or above the size limits) and
    // ERR_OUT_OF_MEMORY. After a failure the image is empty.
    void Load(const char* path);
    // The size a JPEG file declares in its frame header, read without
    // decoding anything, so a caller can refuse a picture before paying for
    // its pixels. Throws as Load does (ERR_IMG_DECODE when the header cannot
    // be read); no size limit is applied here.
    static void ReadJpegSize(const char* path, int& width, int& height);
    // The JPEG in m_pFile, from its start; false when the library reports an
    // error. Throws ERR_IMG_FORMAT and ERR_OUT_OF_MEMORY as Load does.
    bool ReadJpeg();
    // Encodes into m_pFile at m_nQuality; false when the library reports an error.
    bool WriteJpeg();

    // Negative becomes 50, above 100 becomes 100.
    void SetQuality(int q);
    // Resamples to w x h with a kind above. Nothing for an empty image; throws
    // ERR_INVALID_ARG for an unknown kind and ERR_IMG_SIZE for a side of 0 or
    // less or above the limits, before allocating; ERR_OUT_OF_MEMORY.
    void Resize(int w, int h, int kind);

    // Writes the picture file of a save code. False, creating nothing, for no
    // path, code 0, a code without a format, an empty image for a format other
    // than JPEG, or sides that the format's header fields cannot hold; false
    // too for a file that cannot be created. Throws ERR_IMG_WRITE when
    // writing, flushing or closing fails.
    bool Save(const char* path, int code);

    // Pieces of the picture file writers; each throws ERR_WRITE on failure.
    void PutByte(int value);
    void PutHexBytes(const char* hex);
    void PutLongBE(uint32_t value);
    void WriteTgaRleRow(const uint32_t* row, int bytesPerPixel);

private:
    // The resamplers fill dest (w x h) from the current pixels.
    void ResampleBicubic(uint32_t* dest, int w, int h) const;
    void ResampleBox(uint32_t* dest, int w, int h) const;
    void ResampleGaussian(uint32_t* dest, int w, int h, float sigma) const;

    // Throws ERR_IMG_SIZE unless w x h is a size the image may take.
    static void CheckSize(int w, int h);
    // A pixel array of count pixels, or ERR_OUT_OF_MEMORY.
    static uint32_t* NewPixels(int count);
    void Clear();
    void Adopt(uint32_t* pixels, int w, int h);
    // Every picture format but JPEG; rows in the order the code's sign gives.
    bool SaveOtherFormat(int code);
    // Whether Save may create the file: JPEG, or another known format whose
    // header fields can hold the image's sides (nothing for an empty image).
    bool CanSaveAs(int code) const;
};
