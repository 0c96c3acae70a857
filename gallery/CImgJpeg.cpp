// JPEG files through libjpeg (API 62): Load, ReadJpegSize, ReadJpeg, WriteJpeg
// and Save.
// Rules: (1) the library's error exit jumps back only into a C-style frame
// that holds no object with a destructor, so no C++ cleanup is ever skipped;
// (2) the picture's size is checked against the limits after the header and
// before anything is allocated; (3) a progressive picture stops at its
// MAX_SCANS + 1st scan; (4) the file is closed on every way out.
#include "CImg.h"

#include "FileSystem.h"

#include <csetjmp>
#include <new>

#include <jpeglib.h>

namespace
{

struct JpegError
{
    jpeg_error_mgr manager;   // first: the library sees only this part
    jmp_buf jump;
};

void ReturnToCaller(j_common_ptr info)
{
    longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Warnings (a premature end of data, for one) never stop decoding, and the
// library's texts do not reach the service's standard error.
void KeepQuiet(j_common_ptr) {}

void InstallErrorManager(JpegError* error)
{
    jpeg_std_error(&error->manager);
    error->manager.error_exit = ReturnToCaller;
    error->manager.output_message = KeepQuiet;
}

enum class Decoded
{
    Done,
    LibraryError,
    TooLarge,
    NoMemory,
};

// What the decoder hands back; it lives in the caller's frame.
struct DecodeState
{
    uint32_t* pixels;
    JSAMPROW* rows;
    int width;
    int height;
};

bool FitsLimits(JDIMENSION w, JDIMENSION h)
{
    return w > 0 && h > 0 && w <= static_cast<JDIMENSION>(CImg::MAX_SIDE) &&
           h <= static_cast<JDIMENSION>(CImg::MAX_SIDE) &&
           static_cast<long long>(w) * static_cast<long long>(h) <= CImg::MAX_PIXELS;
}

// Called as the library takes in its input: stops a picture with too many
// scans through the error exit.
void LimitScans(j_common_ptr common)
{
    if (reinterpret_cast<j_decompress_ptr>(common)->input_scan_number > CImg::MAX_SCANS)
        common->err->error_exit(common);
}

// C-style frame: everything that must survive the jump lives in *state.
Decoded DecodeJpeg(FILE* file, DecodeState* state)
{
    jpeg_decompress_struct info;
    JpegError error;
    InstallErrorManager(&error);
    info.err = &error.manager;
    jpeg_progress_mgr progress = {};
    progress.progress_monitor = LimitScans;
    if (setjmp(error.jump))
    {
        jpeg_destroy_decompress(&info);
        delete[] state->rows;
        delete[] state->pixels;
        state->rows = nullptr;
        state->pixels = nullptr;
        return Decoded::LibraryError;
    }
    jpeg_CreateDecompress(&info, JPEG_LIB_VERSION, sizeof(info));
    info.progress = &progress;
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    if (!FitsLimits(info.image_width, info.image_height))
    {
        jpeg_destroy_decompress(&info);
        return Decoded::TooLarge;
    }
    // Straight into the pixel rows, alpha filled with 255 by the library.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    if (!FitsLimits(info.output_width, info.output_height) || info.output_components != 4)
    {
        jpeg_destroy_decompress(&info);
        return Decoded::TooLarge;
    }
    state->pixels = new (std::nothrow) uint32_t[static_cast<size_t>(width) * height];
    state->rows = new (std::nothrow) JSAMPROW[static_cast<size_t>(height)];
    if (!state->pixels || !state->rows)
    {
        jpeg_destroy_decompress(&info);
        delete[] state->rows;
        delete[] state->pixels;
        state->rows = nullptr;
        state->pixels = nullptr;
        return Decoded::NoMemory;
    }
    // The first scanline is the picture's top row: the last memory row.
    for (int k = 0; k < height; k++)
        state->rows[k] = reinterpret_cast<JSAMPROW>(state->pixels + static_cast<size_t>(height - 1 - k) * width);
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, state->rows + info.output_scanline, info.output_height - info.output_scanline);
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    delete[] state->rows;
    state->rows = nullptr;
    state->width = width;
    state->height = height;
    return Decoded::Done;
}

// C-style frame, as DecodeJpeg: the frame header's size, nothing decoded.
bool ReadJpegHeader(FILE* file, JDIMENSION* width, JDIMENSION* height)
{
    jpeg_decompress_struct info;
    JpegError error;
    InstallErrorManager(&error);
    info.err = &error.manager;
    if (setjmp(error.jump))
    {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_CreateDecompress(&info, JPEG_LIB_VERSION, sizeof(info));
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    *width = info.image_width;
    *height = info.image_height;
    jpeg_destroy_decompress(&info);
    return true;
}

struct EncodeState
{
    JSAMPROW* rows;
};

// C-style frame, as DecodeJpeg.
bool EncodeJpeg(FILE* file, const uint32_t* pixels, int width, int height, int quality, EncodeState* state)
{
    jpeg_compress_struct info;
    JpegError error;
    InstallErrorManager(&error);
    info.err = &error.manager;
    if (setjmp(error.jump))
    {
        jpeg_destroy_compress(&info);
        delete[] state->rows;
        state->rows = nullptr;
        return false;
    }
    jpeg_CreateCompress(&info, JPEG_LIB_VERSION, sizeof(info));
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    // The pixels as they are; the library drops the alpha byte.
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    state->rows = new (std::nothrow) JSAMPROW[static_cast<size_t>(height > 0 ? height : 1)];
    if (!state->rows)
    {
        jpeg_destroy_compress(&info);
        return false;
    }
    // The picture's top row (the last memory row) is written first.
    for (int k = 0; k < height; k++)
        state->rows[k] = reinterpret_cast<JSAMPROW>(
            const_cast<uint32_t*>(pixels + static_cast<size_t>(height - 1 - k) * width));
    while (info.next_scanline < info.image_height)
        jpeg_write_scanlines(&info, state->rows + info.next_scanline, info.image_height - info.next_scanline);
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    delete[] state->rows;
    state->rows = nullptr;
    return true;
}

// Closes the image's file on every way out of Load and Save.
class FileCloser
{
public:
    explicit FileCloser(FILE*& file) : m_File(file) {}
    ~FileCloser()
    {
        if (m_File)
            fclose(m_File);
        m_File = nullptr;
    }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    FILE*& m_File;
};

// The file open at offset 0 once its signature says JPEG; throws as Load.
FILE* OpenJpegFile(const char* path)
{
    if (!path || !*path)
        throw ERR_INVALID_ARG;
    long long size = 0;
    FILE* file = FileSystem::OpenRegularFile(path, size);
    if (!file)
        throw ERR_IMG_OPEN;
    FileCloser closer(file);
    unsigned char signature[4];
    if (fread(signature, 1, sizeof(signature), file) != sizeof(signature))
        throw ERR_IMG_DECODE;
    if (fseek(file, 0, SEEK_SET) != 0)
        throw ERR_IMG_DECODE;
    if (signature[0] != 0xFF || signature[1] != 0xD8 || signature[2] != 0xFF)
        throw ERR_IMG_FORMAT;
    FILE* open = file;
    file = nullptr;   // the caller closes it now
    return open;
}

}   // namespace

void CImg::Load(const char* path)
{
    // A failed load leaves the image empty, whatever the failure.
    Clear();
    m_pFile = OpenJpegFile(path);
    FileCloser closer(m_pFile);
    if (!ReadJpeg())
        throw ERR_IMG_DECODE;
}

void CImg::ReadJpegSize(const char* path, int& width, int& height)
{
    FILE* file = OpenJpegFile(path);
    FileCloser closer(file);
    JDIMENSION w = 0;
    JDIMENSION h = 0;
    if (!ReadJpegHeader(file, &w, &h))
        throw ERR_IMG_DECODE;
    // The library allows no side above 65500, so both fit an int.
    width = static_cast<int>(w);
    height = static_cast<int>(h);
}

bool CImg::ReadJpeg()
{
    if (!m_pFile)
        return false;
    DecodeState state = {nullptr, nullptr, 0, 0};
    Decoded result = DecodeJpeg(m_pFile, &state);
    if (result == Decoded::TooLarge)
    {
        Clear();
        throw ERR_IMG_FORMAT;
    }
    if (result == Decoded::NoMemory)
    {
        Clear();
        throw ERR_OUT_OF_MEMORY;
    }
    if (result != Decoded::Done)
    {
        Clear();
        return false;
    }
    Adopt(state.pixels, state.width, state.height);
    return true;
}

bool CImg::WriteJpeg()
{
    if (!m_pFile)
        return false;
    EncodeState state = {nullptr};
    return EncodeJpeg(m_pFile, m_pPixels, m_nWidth, m_nHeight, m_nQuality, &state);
}

bool CImg::Save(const char* path, int code)
{
    if (!path || !*path || code == 0 || !CanSaveAs(code))
        return false;
    m_pFile = FileSystem::OpenFile(path, "wb");
    if (!m_pFile)
        return false;
    FileCloser closer(m_pFile);
    if (code == SAVE_JPEG || code == -SAVE_JPEG)
    {
        bool written = WriteJpeg();
        // The data must reach the file too: a full disk shows at the close.
        bool closed = fclose(m_pFile) == 0;
        m_pFile = nullptr;
        if (!written || !closed)
            throw ERR_IMG_WRITE;
        return true;
    }
    return SaveOtherFormat(code);
}
