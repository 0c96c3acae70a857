// JPEG files for the gallery tests, made and read with libjpeg directly, so
// that the image class is checked against the library and not against itself.
#pragma once

#include <cstdio>   // before jpeglib.h, which uses FILE and size_t
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace jpegtest
{

// Top-down rows of the given components (1 grey, 3 RGB, 4 CMYK).
struct Raster
{
    int width = 0;
    int height = 0;
    int components = 3;
    std::vector<unsigned char> bytes;

    unsigned char* At(int x, int y) { return &bytes[(static_cast<size_t>(y) * width + x) * components]; }
};

inline Raster Solid(int width, int height, int components, std::vector<unsigned char> value)
{
    Raster r;
    r.width = width;
    r.height = height;
    r.components = components;
    for (int i = 0; i < width * height; i++)
        r.bytes.insert(r.bytes.end(), value.begin(), value.end());
    return r;
}

// With scans set, a progressive file of exactly that many scans (at least
// one a component): first each component's DC, then single AC coefficients
// in successive approximation steps, as many as asked for.
inline void Write(const std::string& path, const Raster& raster, int quality = 100, int scans = 0)
{
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + path);
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = raster.width;
    info.image_height = raster.height;
    info.input_components = raster.components;
    info.in_color_space = raster.components == 1 ? JCS_GRAYSCALE : raster.components == 3 ? JCS_RGB : JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    std::vector<jpeg_scan_info> script;
    for (int c = 0; scans > 0 && c < raster.components; c++)
    {
        jpeg_scan_info dc = {};
        dc.comps_in_scan = 1;
        dc.component_index[0] = c;
        script.push_back(dc);
    }
    for (int c = 0; c < raster.components && static_cast<int>(script.size()) < scans; c++)
        for (int k = 1; k < 64 && static_cast<int>(script.size()) < scans; k++)
            for (int bit = 9; bit >= 0 && static_cast<int>(script.size()) < scans; bit--)
            {
                jpeg_scan_info ac = {};
                ac.comps_in_scan = 1;
                ac.component_index[0] = c;
                ac.Ss = ac.Se = k;
                ac.Ah = bit == 9 ? 0 : bit + 1;
                ac.Al = bit;
                script.push_back(ac);
            }
    if (scans > 0)
    {
        if (static_cast<int>(script.size()) != scans)
            throw std::runtime_error("cannot make that many scans");
        info.scan_info = script.data();
        info.num_scans = scans;
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = const_cast<unsigned char*>(&raster.bytes[info.next_scanline * raster.width * raster.components]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    fclose(file);
}

// Decodes a JPEG held in memory to top-down RGB rows.
inline Raster Read(const std::string& bytes)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    Raster r;
    r.width = info.output_width;
    r.height = info.output_height;
    r.components = 3;
    r.bytes.resize(static_cast<size_t>(r.width) * r.height * 3);
    while (info.output_scanline < info.output_height)
    {
        JSAMPROW row = &r.bytes[info.output_scanline * r.width * 3];
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return r;
}

// The quantisation table of a JPEG held in memory, to tell its quality.
inline std::vector<unsigned> LumaTable(const std::string& bytes)
{
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&info, TRUE);
    std::vector<unsigned> table;
    if (info.quant_tbl_ptrs[0])
        table.assign(info.quant_tbl_ptrs[0]->quantval, info.quant_tbl_ptrs[0]->quantval + DCTSIZE2);
    jpeg_destroy_decompress(&info);
    return table;
}

// The luminance table libjpeg writes for a quality.
inline std::vector<unsigned> LumaTableOfQuality(int quality)
{
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    info.in_color_space = JCS_RGB;
    info.input_components = 3;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    std::vector<unsigned> table(info.quant_tbl_ptrs[0]->quantval, info.quant_tbl_ptrs[0]->quantval + DCTSIZE2);
    jpeg_destroy_compress(&info);
    return table;
}

// Rewrites the size in the frame header of a JPEG held in memory.
inline std::string WithDeclaredSize(std::string bytes, int width, int height)
{
    for (size_t i = 2; i + 9 < bytes.size(); i++)
        if (static_cast<unsigned char>(bytes[i]) == 0xFF &&
            (static_cast<unsigned char>(bytes[i + 1]) == 0xC0 || static_cast<unsigned char>(bytes[i + 1]) == 0xC2))
        {
            bytes[i + 5] = static_cast<char>(height >> 8);
            bytes[i + 6] = static_cast<char>(height & 0xFF);
            bytes[i + 7] = static_cast<char>(width >> 8);
            bytes[i + 8] = static_cast<char>(width & 0xFF);
            return bytes;
        }
    throw std::runtime_error("no frame header");
}

}   // namespace jpegtest
