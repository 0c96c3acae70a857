// The gallery's upload pipeline on a 4000 x 3000 JPEG: decode, resize to
// 800 x 600 and 128 x 96 with the cubic B-spline, encode both at quality 90;
// beside ImageMagick's convert doing the same in the same run, one thread.
#include "CImg.h"
#include "ChildProcess.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace
{

const char* const IMAGEMAGICK = "/usr/bin/convert";

// A photo-like picture: smooth colour gradients with fine noise, at quality 90.
class Picture
{
public:
    Picture()
    {
        m_Dir = std::filesystem::temp_directory_path() / ("zarn-bench-" + std::to_string(std::random_device()()));
        std::filesystem::create_directories(m_Dir);
        m_Source = (m_Dir / "upload.jpg").string();
        Make(4000, 3000);
    }
    ~Picture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_Dir, ignored);
    }
    std::string Path(const char* name) const { return (m_Dir / name).string(); }
    const std::string& Source() const { return m_Source; }

private:
    void Make(int width, int height)
    {
        FILE* file = fopen(m_Source.c_str(), "wb");
        jpeg_compress_struct info;
        jpeg_error_mgr error;
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        jpeg_stdio_dest(&info, file);
        info.image_width = width;
        info.image_height = height;
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, 90, TRUE);
        jpeg_start_compress(&info, TRUE);
        std::mt19937 random(1);
        std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
        for (int y = 0; y < height; y++)
        {
            for (int x = 0; x < width; x++)
            {
                int noise = static_cast<int>(random() % 16);
                row[x * 3] = static_cast<unsigned char>((x * 255 / width + noise) & 0xFF);
                row[x * 3 + 1] = static_cast<unsigned char>((y * 255 / height + noise) & 0xFF);
                row[x * 3 + 2] = static_cast<unsigned char>(((x + y) % 256 + noise) & 0xFF);
            }
            JSAMPROW p = row.data();
            jpeg_write_scanlines(&info, &p, 1);
        }
        jpeg_finish_compress(&info);
        jpeg_destroy_compress(&info);
        fclose(file);
    }

    std::filesystem::path m_Dir;
    std::string m_Source;
};

Picture& SharedPicture()
{
    static Picture picture;
    return picture;
}

void BM_UploadPipeline(benchmark::State& state)
{
    Picture& picture = SharedPicture();
    const std::string big = picture.Path("big.jpg");
    const std::string thumb = picture.Path("thumb.jpg");
    for (auto _ : state)
    {
        CImg image;
        image.Load(picture.Source().c_str());
        image.Resize(800, 600, CImg::RESIZE_BICUBIC);
        image.SetQuality(90);
        image.Save(big.c_str(), CImg::SAVE_JPEG);
        image.Resize(128, 96, CImg::RESIZE_BICUBIC);
        image.SetQuality(90);
        image.Save(thumb.c_str(), CImg::SAVE_JPEG);
    }
}
BENCHMARK(BM_UploadPipeline)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

void BM_ImageMagickConvert(benchmark::State& state)
{
    Picture& picture = SharedPicture();
    if (!std::filesystem::exists(IMAGEMAGICK))
    {
        state.SkipWithError("ImageMagick's convert is not installed");
        return;
    }
    std::string command = std::string(IMAGEMAGICK) + " -limit thread 1 \"" + picture.Source() +
                          "\" -resize 800x600! -quality 90 -write \"" + picture.Path("im-big.jpg") +
                          "\" -resize 128x96! -quality 90 \"" + picture.Path("im-thumb.jpg") + "\"";
    for (auto _ : state)
    {
        ChildProcess child;
        ChildProcess::Options options;
        options.commandLine = command.c_str();
        options.input = ChildProcess::Stream::Null();
        if (child.Start(options) != ChildProcess::StartResult::Started ||
            child.Wait(-1) != ChildProcess::WaitResult::Exited || child.ExitCode() != 0)
        {
            state.SkipWithError("convert failed");
            return;
        }
    }
}
BENCHMARK(BM_ImageMagickConvert)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();

}   // namespace
